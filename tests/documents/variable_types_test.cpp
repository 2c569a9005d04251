// Every type of definition variable through the documents and the reports window: the panel
// shows the stored initial value, the user's input reaches the template's expressions in a form
// the calculator reads, and the report's master query in a form the server reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "core/helpers/ub_shell.h"
#include "core/kv_globals.h"
#include "documents/kv_docs.h"
#include "documents/kv_report_funcs.h"
#include "documents/kv_reps.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "tests/platform/docx_fixture.h"
#include "tests/documents/documents_fixture.h"
#include "tests/support/dm_fixture.h"

using namespace docx_fixture;


namespace {

struct TypeCase {
  const char* type;
  const char* name;
  const char* defValue;  // DEF_VALUE
  const char* comboField;  // COMBO_FIELD (the items of a fixed list)
  const char* shown;     // what the panel shows first; "[x]" / "[ ]" for a check box
  const char* typed;     // what the user types over it; nullptr: left as shown
  const char* expr;      // how a template reads it
  const char* text;      // what the template shows
  const char* sql;       // how the master query reads it; nullptr: no placeholder
  const char* sqlText;   // what the query gives
};

// Shared by both windows unless the type belongs to one of them.
const TypeCase kCases[] = {
    {"string", "str", "'начало'", "", "начало", "O'Brien 100% %qty", "[str]", "O'Brien 100% %qty", "%str",
     "O'Brien 100% %qty"},
    {"date", "day", "", "", "", "05.03.2026", "[FORMATDATETIME('dd.mm.yyyy', day)] [YEAROF(day)] [LDATE(day)]",
     "05.03.2026 2026 05 марта 2026 г.", "CAST(%day AS DATE)", "05.03.2026"},
    {"integer", "qty", "7", "", "7", "42", "[qty + 1]", "43", "%qty + 1", "43"},
    {"float", "sum", "1234.5", "", "1\u00A0234,50", nullptr, "[FORMATFLOAT('0.00', sum * 2)]", "2469,00", "%sum * 2",
     "2469,00"},
    {"boolean", "yes", "True", "", "[x]", nullptr, "{band01 visible=[yes]}да{band01}[IF(yes, '+', '-')]", "да+",
     "%yes", "1"},
    {"boolean", "no", "False", "", "[ ]", nullptr, "{band02 visible=[no]}да{band02}[IF(no, '+', '-')]", "-", "%no",
     "0"},
    {"variable", "calc", "2 * 21", "", nullptr, nullptr, "[calc]", "42", nullptr, nullptr},
    {"counter", "num", "'не вызывается'", "", "", "Д-15", "[num]", "Д-15", nullptr, nullptr},
    {"list", "car", "'второй'", "первый;второй", "второй", nullptr, "[car]/[car_ii]/[car_id]", "второй/1/0",
     "%car || '/' || %car_ii || '/' || %car_id", "второй/1/0"},
};

bool inDocuments(const TypeCase& c) { return QLatin1String(c.type) != QLatin1String("list"); }
bool inReports(const TypeCase& c) { return QLatin1String(c.type) != QLatin1String("counter"); }

const QString kSep = QStringLiteral("¦");

void activate(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  QTest::qWait(10);
}

// The text of a filled document, one line per paragraph.
QString bodyText(const QString& file) {
  QString body = QString::fromUtf8(readZipPart(file, "word/document.xml"));
  body.replace(QStringLiteral("</w:p>"), QStringLiteral("\n"));
  body.remove(QRegularExpression("<[^>]*>"));
  body.replace("&amp;", "&").replace("&apos;", "'").replace("&#39;", "'").replace("&quot;", "\"");
  return body.trimmed();
}

// What the panel shows for a variable; nullptr when it has no input.
QString shownValue(QWidget* panel, const QString& name) {
  QWidget* w = panel->findChild<QWidget*>(QStringLiteral("var_") + name);
  if (!w) return QStringLiteral("<none>");
  if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? QStringLiteral("[x]") : QStringLiteral("[ ]");
  if (auto* s = qobject_cast<QSpinBox*>(w)) return s->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return QStringLiteral("<?>");
}

// Types over the input as a user does: focus, select everything, keys.
void typeInto(QWidget* panel, const QString& name, const QString& text) {
  QWidget* w = panel->findChild<QWidget*>(QStringLiteral("var_") + name);
  ASSERT_NE(w, nullptr) << name.toStdString();
  w->setFocus();
  QWidget* target = w;
  if (auto* s = qobject_cast<QSpinBox*>(w)) {
    s->selectAll();
    target = s->findChild<QLineEdit*>();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->selectAll();
  }
  // Key events that carry their text, Cyrillic included.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  }
  QTest::keyClick(w, Qt::Key_Tab);
}

class VariableTypes : public testing_support::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    exec("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL) "
         "VALUES (501, 0, 0, 0, 0, 'Лада Веста')");
  }
  void addVariable(const QString& table, const QString& owner, int ownerID, int id, const TypeCase& c) {
    db::Query q(db_.connection());
    q.setSql(QStringLiteral("INSERT INTO %1 (ID, %2, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE, COMBO_FIELD) "
                            "VALUES (:ID, :OWNER, :LABEL, :TYPE, :NAME, :DEF, :COMBO)")
                 .arg(table, owner));
    q.setParam("ID", id);
    q.setParam("OWNER", ownerID);
    q.setParam("LABEL", QStringLiteral("Поле %1").arg(QString::fromUtf8(c.name)));
    q.setParam("TYPE", QString::fromUtf8(c.type));
    q.setParam("NAME", QString::fromUtf8(c.name));
    q.setParam("DEF", QString::fromUtf8(c.defValue));
    q.setParam("COMBO", QString::fromUtf8(c.comboField));
    q.execute();
  }
  // Checks what the panel shows and types what the cases type.
  void fillPanel(QWidget* panel, bool (*used)(const TypeCase&)) {
    for (const TypeCase& c : kCases) {
      if (!used(c)) continue;
      SCOPED_TRACE(c.name);
      if (c.shown) EXPECT_EQ(shownValue(panel, c.name), QString::fromUtf8(c.shown));
      else EXPECT_EQ(shownValue(panel, c.name), QStringLiteral("<none>"));
    }
    for (const TypeCase& c : kCases)
      if (used(c) && c.typed) typeInto(panel, c.name, QString::fromUtf8(c.typed));
  }
  // Compares the parts of a result, one per case that the window knows.
  void expectParts(const QString& result, bool (*used)(const TypeCase&), bool sql) {
    const QStringList parts = result.split(kSep);
    int i = 0;
    for (const TypeCase& c : kCases) {
      if (!used(c) || (sql && !c.sql)) continue;
      SCOPED_TRACE(c.name);
      EXPECT_EQ(parts.value(i++).trimmed(), QString::fromUtf8(sql ? c.sqlText : c.text)) << result.toStdString();
    }
  }
};

TEST_F(VariableTypes, DocumentsWindow) {
  exec("INSERT INTO DOCS_INFO (ID, NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, "
       "SHOW_IN_RESERVE) VALUES (20001, 'Все типы', 'types.docx', 1, 1, 0, 0, 0)");
  QStringList exprs;
  int id = 1;
  for (const TypeCase& c : kCases) {
    if (!inDocuments(c)) continue;
    addVariable("DOC_FIELDS", "DOC_ID", 20001, id++, c);
    exprs << QString::fromUtf8(c.expr);
  }
  writeZip(QDir(GetDocsDir()).filePath("types.docx"), package(p(r(exprs.join(kSep).toHtmlEscaped()))));
  dmMain->selected.setSql("SELECT * FROM MAINDATA WHERE ID=501");
  dmMain->selected.open();

  TfmDocs w(0);
  activate(w);
  clickNode(w.tvDocs, "Все типы");
  fillPanel(w.pnVars, inDocuments);
  QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  ASSERT_EQ(shell_.opened.size(), 1);
  const QString out = shell_.opened[0].toLocalFile();
  EXPECT_EQ(readZipPart(out, "word/comments.xml"), QByteArray());  // no expression failed
  expectParts(bodyText(out), inDocuments, false);
}

TEST_F(VariableTypes, ReportsWindow) {
  QStringList exprs, columns;
  int id = 1;
  for (const TypeCase& c : kCases) {
    if (!inReports(c)) continue;
    addVariable("REP_FIELDS", "REP_ID", 50001, id++, c);
    exprs << QString::fromUtf8(c.expr);
    if (c.sql) columns << QStringLiteral("(%1) AS C%2").arg(QString::fromUtf8(c.sql)).arg(columns.size());
  }
  // The template prints the variables, then the query's columns.
  QStringList fields;
  for (int i = 0; i < columns.size(); ++i) fields << QStringLiteral("[report.\"C%1\"]").arg(i);
  fields[1] = QStringLiteral("[FORMATDATETIME('dd.mm.yyyy', report.\"C1\")]");
  fields[3] = QStringLiteral("[FORMATFLOAT('0.00', report.\"C3\")]");
  writeZip(QDir(GetRepsDir()).filePath("types.docx"),
           package(p(r(exprs.join(kSep).toHtmlEscaped())) + p(r(fields.join(kSep).toHtmlEscaped()))));
  db::Query q(db_.connection());
  q.setSql("INSERT INTO REPS_INFO (ID, NAME, FILE_PATH, IS_ENABLED, SQL) VALUES (50001, 'Все типы', 'types.docx', 1, :S)");
  q.setParam("S", QStringLiteral("SELECT ") + columns.join(u',') + QStringLiteral(" FROM RDB$DATABASE"));
  q.execute();

  TfmReps w;
  activate(w);
  clickNode(w.tvReps, "Все типы");
  fillPanel(w.pnVars, inReports);
  QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  ASSERT_EQ(shell_.opened.size(), 1);
  const QString out = shell_.opened[0].toLocalFile();
  EXPECT_EQ(readZipPart(out, "word/comments.xml"), QByteArray());
  const QStringList lines = bodyText(out).split(u'\n');
  ASSERT_EQ(lines.size(), 2);
  expectParts(lines[0], inReports, false);
  expectParts(lines[1], inReports, true);
}

}  // namespace
