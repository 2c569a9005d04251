// The documents window and the document properties dialog on a real database: what a user types
// for a car is kept per car and comes back, a .docx template is filled with the car's values,
// and a properties save that fails leaves neither the definition nor its variables.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_globals.h"
#include "documents/kv_doc_props.h"
#include "documents/kv_docs.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "tests/platform/docx_fixture.h"
#include "tests/documents/documents_fixture.h"
#include "tests/support/dm_fixture.h"

using namespace docx_fixture;


namespace {

// Keys typed one by one into whatever has the focus, as a user types them.
void typeText(const QString& text) {
  for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1() ? c.toLatin1() : 'x');
}

void activate(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  QTest::qWait(10);
}

class Documents : public testing_support::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    exec("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, BODY_N) "
         "VALUES (501, 0, 0, 0, 0, 'Лада Веста', 'XTA501')");
  }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }
  void selectCars(const QString& ids) {
    dmMain->selected.close();
    dmMain->selected.setSql("SELECT * FROM MAINDATA WHERE ID IN (" + ids + ") ORDER BY ID");
    dmMain->selected.open();
  }
};

TEST_F(Documents, PrintsDocxWithTheCarsValuesAndKeepsThemPerCar) {
  exec("INSERT INTO DOCS_INFO (ID, NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, "
       "SHOW_IN_RESERVE) VALUES (20001, 'Договор', 'contract.doc', 1, 1, 0, 0, 0)");
  exec("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) "
       "VALUES (1, 20001, 'Покупатель', 'string', 'buyer_name', '''nobody''')");
  exec("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) "
       "VALUES (2, 20001, 'Кол-во', 'integer', 'qty', '1')");
  // The stored ".doc" name leads to the ".docx" beside it.
  writeZip(QDir(GetDocsDir()).filePath("contract.docx"),
           package(p(r("Авто: [selected.\"MARKA_MODEL\"]; покупатель: [buyer_name]; штук: [qty]"))));
  selectCars("501");

  {
    TfmDocs w(0);
    activate(w);
    clickNode(w.tvDocs, "Договор");
    QLineEdit* buyer = w.findChild<QLineEdit*>("var_buyer_name");
    ASSERT_NE(buyer, nullptr);
    EXPECT_EQ(buyer->text(), "nobody");  // the initial value, not stored yet
    buyer->setFocus();
    buyer->selectAll();
    QTest::keyClicks(buyer, "O'Brien & Co");
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
    w.close();
  }

  // One file per car, named with the car's id, handed to the desktop.
  const QString out = QDir(GetWorkTempDir()).filePath("contract_501.docx");
  ASSERT_TRUE(QFileInfo::exists(out));
  ASSERT_EQ(shell_.opened.size(), 1);
  QString body = QString::fromUtf8(readZipPart(out, "word/document.xml"));
  body = body.remove(QRegularExpression("<[^>]*>")).trimmed();
  EXPECT_EQ(body, "Авто: Лада Веста; покупатель: O'Brien &amp; Co; штук: 1");

  // The values are the car's: stored, read back, and shown again by the next window.
  QString kept;
  ASSERT_TRUE(DocDataValue(LoadDocCarData(501, 20001), "buyer_name", kept));
  EXPECT_EQ(kept, "O'Brien & Co");
  ASSERT_TRUE(DocDataValue(LoadDocCarData(501, 20001), "qty", kept));
  EXPECT_EQ(kept, "1");
  TfmDocs again(0);
  activate(again);
  clickNode(again.tvDocs, "Договор");
  QLineEdit* buyer = again.findChild<QLineEdit*>("var_buyer_name");
  ASSERT_NE(buyer, nullptr);
  EXPECT_EQ(buyer->text(), "O'Brien & Co");
  EXPECT_NE(buyer->palette().color(QPalette::Text), QColor(Qt::blue));
}

// A one-per-car document for the four cars of a sale, printed without the working folder:
// four files, each with its own car, none overwritten; a file still open in an office program
// is left alone and the new one takes the next free name.
TEST_F(Documents, EachCarOfASaleGetsItsOwnFile) {
  UseDocTemp = false;
  QTemporaryDir tmp;
  // The program's private temporary folder lies under the system's, here a folder of the test.
  struct TmpDir {
    QByteArray old = qgetenv("TMPDIR");
    bool had = qEnvironmentVariableIsSet("TMPDIR");
    ~TmpDir() { had ? qputenv("TMPDIR", old) : qunsetenv("TMPDIR"); }
  } restore;
  qputenv("TMPDIR", tmp.path().toLocal8Bit());
  exec("INSERT INTO DOCS_INFO (ID, NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, "
       "SHOW_IN_RESERVE) VALUES (20002, 'Договор', 'contract.docx', 1, 0, 1, 0, 0)");
  writeZip(QDir(GetDocsDir()).filePath("contract.docx"), package(p(r("VIN [selected.\"VIN\"]"))));
  for (int id : {511, 512, 513, 514})
    exec(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, SALE_ID, VIN) "
                 "VALUES (%1, 1, 0, 0, 0, 77, 'VIN%1')").arg(id));
  selectCars("511,512,513,514");
  const auto print = [this] {
    TfmDocs w(1);
    activate(w);
    clickNode(w.tvDocs, "Договор");
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
    w.close();
  };
  print();
  const QString folder = GetTempDir();
  EXPECT_TRUE(folder.startsWith(tmp.path()));
  ASSERT_EQ(shell_.opened.size(), 4);
  // A file made as any other new file is: the same permissions as a workbook the program writes.
  const QString probe = QDir(folder).filePath("probe");
  QFile f(probe);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  for (int id : {511, 512, 513, 514}) {
    const QString out = QDir(folder).filePath(QString("contract_%1.docx").arg(id));
    EXPECT_EQ(shell_.opened[id - 511].toLocalFile(), out);
    QString body = QString::fromUtf8(readZipPart(out, "word/document.xml")).remove(QRegularExpression("<[^>]*>"));
    EXPECT_EQ(body.trimmed(), QString("VIN VIN%1").arg(id));
    EXPECT_EQ(QFileInfo(out).permissions(), QFileInfo(probe).permissions()) << out.toStdString();
  }
  // The first contract is open in an office program: printing again leaves it as it is.
  const QString first = QDir(folder).filePath("contract_511.docx");
  const QByteArray before = readZipPart(first, "word/document.xml");
  QFile lock(QDir(folder).filePath(".~lock.contract_511.docx#"));
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  lock.close();
  exec("UPDATE MAINBASE SET VIN='NEW511' WHERE ID=511");
  selectCars("511,512,513,514");
  shell_.opened.clear();
  print();
  ASSERT_EQ(shell_.opened.size(), 4);
  EXPECT_EQ(shell_.opened[0].toLocalFile(), QDir(folder).filePath("contract_511 (2).docx"));
  EXPECT_EQ(readZipPart(first, "word/document.xml"), before);
  EXPECT_TRUE(QString::fromUtf8(readZipPart(shell_.opened[0].toLocalFile(), "word/document.xml")).contains("NEW511"));
}

// The tree shows each kind's picture; a fractional number is shown with its thousands grouped,
// typed as a plain number, and kept as the number typed.
TEST_F(Documents, TreeIconsAndGroupedNumbers) {
  struct Doc {
    int id;
    const char* name;
    const char* group;
    const char* file;
  } docs[] = {{20011, "Word", "Группа", "a.docx"}, {20012, "Таблица", "Группа", "b.xlsx"},
              {20013, "Отчет", "Группа", "c.frf"}, {20014, "Прочее", "", "d.pdf"}};
  for (const Doc& d : docs)
    exec(QString("INSERT INTO DOCS_INFO (ID, NAME, GROUP_NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, "
                 "SHOW_IN_ORDERS, SHOW_IN_RESERVE) VALUES (%1, '%2', '%3', '%4', 1, 1, 0, 0, 0)")
             .arg(d.id)
             .arg(QString::fromUtf8(d.name), QString::fromUtf8(d.group), QString::fromUtf8(d.file)));
  exec("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) "
       "VALUES (5, 20011, 'Сумма', 'float', 'amount', '1234567.891')");
  selectCars("501");
  TfmDocs w(0);
  activate(w);
  QSet<QString> pictures;
  for (const Doc& d : docs) {
    const auto found = w.tvDocs->findItems(QString::fromUtf8(d.name), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(found[0]->icon(0).isNull()) << d.name;
    EXPECT_EQ(found[0]->icon(0).name(), DefinitionIcon(TemplateIcon(QString::fromUtf8(d.file))).name()) << d.name;
    pictures.insert(found[0]->icon(0).name());
  }
  EXPECT_EQ(pictures.size(), 4);  // one picture per kind, from the desktop's theme
  QTreeWidgetItem* group = w.tvDocs->findItems("Группа", Qt::MatchExactly)[0];
  EXPECT_EQ(group->icon(0).name(), DefinitionIcon(5).name());  // open
  group->setExpanded(false);
  EXPECT_EQ(group->icon(0).name(), DefinitionIcon(4).name());
  EXPECT_NE(DefinitionIcon(4).name(), DefinitionIcon(5).name());
  group->setExpanded(true);

  clickNode(w.tvDocs, "Word");
  auto* amount = w.findChild<QLineEdit*>("var_amount");
  ASSERT_NE(amount, nullptr);
  EXPECT_EQ(amount->text(), QString("1\u00A0234\u00A0567,89"));
  EXPECT_GE(amount->width(), amount->fontMetrics().horizontalAdvance(amount->text()));
  amount->setFocus();
  EXPECT_EQ(amount->text(), QString("1234567,891"));  // as given, not as rounded for the eye
  amount->selectAll();
  QTest::keyClicks(amount, "2500,5");
  QTest::keyClick(amount, Qt::Key_Tab);
  EXPECT_EQ(amount->text(), QString("2\u00A0500,50"));
  w.SaveCarData();
  QString kept;
  ASSERT_TRUE(DocDataValue(LoadDocCarData(501, 20011), "amount", kept));
  EXPECT_EQ(kept, "2500,5");
}

// A list marker and a table band read their dataset anew: a closed one is opened, an open one
// shows rows written since it was opened.
TEST_F(Documents, ListsAndBandsReopenTheirDataset) {
  exec("INSERT INTO SKLAD (ID, NAME) VALUES (1, 'Первый')");
  exec("INSERT INTO SKLAD (ID, NAME) VALUES (2, 'Второй')");
  db::Query& report = dmMain->report;
  report.close();
  report.setSql("SELECT NAME FROM SKLAD ORDER BY ID");
  const QString body = p(r("Склады: [%2C+|report.\"NAME\"]")) + table(1, tr(tc(p(r("[T|report.\"NAME\"]")))));
  const auto fill = [&](const QString& name) {
    const QString file = QDir(GetWorkTempDir()).filePath(name);
    writeZip(file, package(body));
    TubWordDocument& wd = DmWordDocument();
    wd.Variables.clear();
    FillWordTemplate(wd, file);
    QString text = QString::fromUtf8(readZipPart(file, "word/document.xml"));
    text.replace("</w:p>", "\n").remove(QRegularExpression("<[^>]*>"));
    return text.trimmed();
  };
  EXPECT_EQ(fill("closed.docx"), "Склады: Первый, Второй\nПервый\nВторой");
  report.open();
  exec("INSERT INTO SKLAD (ID, NAME) VALUES (3, 'Третий')");
  EXPECT_EQ(fill("open.docx"), "Склады: Первый, Второй, Третий\nПервый\nВторой\nТретий");
  report.close();
}

// A document for several cars: its band lists the cars as the window was opened with them, and
// the values kept for the cars are written when they changed, not again for every print.
TEST_F(Documents, APrintWritesTheValuesOnceAndItsBandTakesTheWindowsCars) {
  exec("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, BODY_N) "
       "VALUES (502, 0, 0, 0, 0, 'Киа Рио', 'KIA502')");
  exec("INSERT INTO DOCS_INFO (ID, NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, "
       "SHOW_IN_RESERVE) VALUES (20003, 'Накладная', 'list.docx', 0, 1, 0, 0, 0)");
  exec("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) "
       "VALUES (3, 20003, 'Кому', 'string', 'whom', '''склад''')");
  exec("CREATE GENERATOR G_DOCS_WRITTEN");
  exec("CREATE TRIGGER DOCS_WRITTEN FOR DOCS ACTIVE AFTER INSERT AS DECLARE I INTEGER; "
       "BEGIN I = GEN_ID(G_DOCS_WRITTEN, 1); END");
  const auto written = [this] { return count("SELECT GEN_ID(G_DOCS_WRITTEN, 0) FROM RDB$DATABASE"); };
  writeZip(QDir(GetDocsDir()).filePath("list.docx"),
           package(p(r("Кому: [whom]")) + table(1, tr(tc(p(r("[T|selected.\"BODY_N\"]")))))));
  selectCars("501,502");
  TfmDocs w(0);
  activate(w);
  clickNode(w.tvDocs, "Накладная");
  // Changed elsewhere after the window was opened: the window and its documents show the cars as
  // they were read for it.
  exec("UPDATE MAINBASE SET BODY_N='CHANGED' WHERE ID=502");
  const auto print = [&] {
    shell_.opened.clear();
    w.actPrint->trigger();
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
    if (shell_.opened.size() != 1) return QString();
    QString text = QString::fromUtf8(readZipPart(shell_.opened[0].toLocalFile(), "word/document.xml"));
    text.replace("</w:p>", "\n").remove(QRegularExpression("<[^>]*>"));
    return text.trimmed();
  };
  EXPECT_EQ(print(), "Кому: склад\nXTA501\nKIA502");
  EXPECT_EQ(written(), 2);
  EXPECT_EQ(print(), "Кому: склад\nXTA501\nKIA502");
  EXPECT_EQ(written(), 2) << "the same values again write nothing";

  // Values typed anew are written; so are those that "Заполнить начальными значениями" dropped.
  QLineEdit* whom = w.findChild<QLineEdit*>("var_whom");
  ASSERT_NE(whom, nullptr);
  activate(w);
  whom->setFocus();
  whom->selectAll();
  QTest::keyClicks(whom, "Shop No 2");
  EXPECT_EQ(print(), "Кому: Shop No 2\nXTA501\nKIA502");
  EXPECT_EQ(written(), 4);
  messages_.answers.push_back(MsgAnswer::Yes);
  w.actFillDefaults->trigger();
  messages_.shown.clear();
  EXPECT_EQ(print(), "Кому: склад\nXTA501\nKIA502");
  EXPECT_EQ(written(), 6);
  QString kept;
  for (int car : {501, 502}) {
    ASSERT_TRUE(DocDataValue(LoadDocCarData(car, 20003), "whom", kept)) << car;
    EXPECT_EQ(kept, "склад");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS WHERE DOC_ID=20003"), 2);
  w.close();
}

TEST_F(Documents, SavedValuesAreOneForAllSelectedCarsInOneGo) {
  exec("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (502, 0, 0, 0, 0)");
  const QString xml = BuildDocDataXML({{"a", "x\ny"}, {"b", ""}});
  SaveDocCarData({501, 502}, 7, xml);
  for (int car : {501, 502}) {
    QString v;
    EXPECT_TRUE(DocDataValue(LoadDocCarData(car, 7), "a", v));
    EXPECT_EQ(v, "x\r\ny");
    EXPECT_FALSE(DocDataValue(LoadDocCarData(car, 7), "b", v));  // empty counts as not stored
  }
  // A car that cannot be written stops the whole save: the others keep their old values.
  exec("CREATE EXCEPTION E_DOCS 'сбой'");
  exec("CREATE TRIGGER DOCS_FAIL FOR DOCS ACTIVE BEFORE INSERT AS BEGIN IF (NEW.CAR_ID = 502) THEN EXCEPTION E_DOCS; "
       "END");
  EXPECT_ANY_THROW(SaveDocCarData({501, 502}, 7, BuildDocDataXML({{"a", "new"}})));
  QString v;
  EXPECT_TRUE(DocDataValue(LoadDocCarData(501, 7), "a", v));
  EXPECT_EQ(v, "x\r\ny");
}

// The properties dialog of a new document, driven with the keyboard and the mouse; the step
// presses OK, and Cancel when OK left the dialog open.
struct PropsCase {
  const char* varName;
  bool saved;
};

class DocumentProps : public Documents, public ::testing::WithParamInterface<PropsCase> {};

TEST_P(DocumentProps, DefinitionAndVariablesAreSavedTogetherOrNotAtAll) {
  const PropsCase c = GetParam();
  dmMain->qDocsInfo.open();
  db::Query& q = dmMain->qDocsInfo;
  q.append();
  q.setValue("ID", 30001);
  TfmDocParams dlg(q);
  dlg.Mode = 0;
  activate(dlg);
  dlg.edName->setFocus();
  QTest::keyClicks(dlg.edName, "Acts");
  QTest::mouseClick(dlg.findChild<QToolButton*>("btNew"), Qt::LeftButton);
  ASSERT_EQ(dlg.grVars->rowCount(), 1);
  dlg.grVars->setFocus();
  dlg.grVars->setCurrentCell(0, 0);
  QTest::keyClick(dlg.grVars, Qt::Key_F2);
  typeText(c.varName);
  QTest::mouseClick(dlg.frFormOK1->btOK, Qt::LeftButton);
  if (dlg.isVisible()) QTest::mouseClick(dlg.frFormOK1->btCancel, Qt::LeftButton);

  EXPECT_EQ(dlg.property("tag").toInt(), c.saved ? 1 : 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO WHERE ID=30001"), c.saved ? 1 : 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_FIELDS WHERE DOC_ID=30001"), c.saved ? 1 : 0);
  if (!c.saved) {
    EXPECT_FALSE(messages_.shown.empty());
  }
  q.cancel();
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentProps,
                         ::testing::Values(PropsCase{"price", true},
                                           // Longer than the column holds: the variable's insert fails
                                           // after the definition's row was written.
                                           PropsCase{"a123456789012345678901234567890123456789012345678901234", false}));

TEST(VariableClipboard, SevenPiecesExactly) {
  DefVariable v{QVariant(), 0, "sum", "Сумма", "float", "1+1", "", "", ""};
  DefVariable back;
  ASSERT_TRUE(ParseVariableClipboardText(VariableClipboardText(v), back));
  EXPECT_EQ(VariableClipboardText(back), VariableClipboardText(v));
  EXPECT_EQ(VariableClipboardText(v).count('\r'), 6);
  EXPECT_FALSE(ParseVariableClipboardText("a\rb\rc\rd\re\rf", back));
  EXPECT_FALSE(ParseVariableClipboardText("a\rb\rc\rd\re\rf\rg\rh", back));
}

}  // namespace

