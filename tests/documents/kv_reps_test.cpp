// The reports window on a real database: the master query gets the period and the variables in
// place of its placeholders, runs only as a SELECT, and a text template is expanded per record.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QToolButton>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_globals.h"
#include "documents/kv_report_funcs.h"
#include "core/helpers/ubFormOK.h"
#include "documents/kv_rep_props.h"
#include "documents/kv_reps.h"
#include "documents/kv_result.h"
#include "documents/ub_word_document.h"
#include "records/kv_dx_period.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "platform/sheet/workbook.h"
#include "tests/platform/xlsx_fixture.h"
#include "tests/support/dm_fixture.h"

#include <QUrl>
#include <tuple>

#include <QTableWidget>

using testing_support::RecordingShell;

namespace {

void activate(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  QTest::qWait(10);
}

class Reports : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    CurrentUserID = 1;
    RegisterUBAddFunc();
    docs_ = std::make_unique<TdmDocuments>(*dm_, frReportUserFunction);
    QDir().mkpath(GetRepsDir());
    writeFile(QDir(GetRepsDir()).filePath("ids.txt"), "[report.\"ID\"];");
    for (auto [id, day] : {std::pair{601, 5}, std::pair{602, 20}, std::pair{603, 28}})
      exec(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, SALE_DATE) "
                   "VALUES (%1, 1, 0, 0, 0, '%2.11.2026')")
               .arg(id)
               .arg(day));
  }
  void TearDown() override {
    docs_.reset();
    DataModuleTest::TearDown();
  }
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
  void addReport(int id, const QString& sql) {
    db::Query q(db_.connection());
    q.setSql("INSERT INTO REPS_INFO (ID, NAME, FILE_PATH, IS_ENABLED, SQL) VALUES (:ID, :N, 'ids.txt', 1, :S)");
    q.setParam("ID", id);
    q.setParam("N", QString("Отчет %1").arg(id));
    q.setParam("S", sql);
    q.execute();
  }
  // Opens the window, picks the report with the mouse and presses Ctrl+P; what the result
  // window was given to show.
  QString print(TfmReps& w, int id, const std::function<void(TfmReps&)>& before = {}) {
    activate(w);
    const auto found = w.tvReps->findItems(QString("Отчет %1").arg(id), Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1);
    if (found.isEmpty()) return {};
    QTest::mouseClick(w.tvReps->viewport(), Qt::LeftButton, {}, w.tvReps->visualItemRect(found[0]).center());
    if (before) before(w);
    QString shown;
    ScriptedModal modal([&](QDialog& d) {
      if (auto* r = qobject_cast<TfmResult*>(&d)) shown = r->mResult->toPlainText();
    });
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    return shown;
  }

  std::unique_ptr<TdmDocuments> docs_;
};

// Statements that change data are refused before they run, whatever their form.
TEST_F(Reports, MasterQueryOtherThanSelectIsRefusedAndWritesNothing) {
  const QStringList statements = {
      "UPDATE WORKERS SET POST='взлом'",
      "DELETE FROM MAINBASE",
      "EXECUTE BLOCK AS BEGIN UPDATE WORKERS SET POST='взлом'; END",
      "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (699, 0, 0, 0, 0)",
  };
  int id = 50001;
  for (const QString& sql : statements) {
    SCOPED_TRACE(sql.toStdString());
    addReport(id, sql);
    messages_.shown.clear();
    TfmReps w;
    EXPECT_EQ(print(w, id), QString());
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.contains("SELECT")) << messages_.shown[0].text.toStdString();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM MAINBASE").toInt(), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS WHERE POST='взлом'").toInt(), 0);
    EXPECT_FALSE(dmMain->report.isOpen());
    ++id;
  }
}

TEST_F(Reports, PeriodPlaceholdersAreBoundAndTextTemplateRunsPerRecord) {
  addReport(50101,
            "SELECT ID FROM MAINBASE WHERE (SALE_DATE %period_filter) AND (SALE_DATE >= %period_date1) "
            "AND (SALE_DATE <= %period_date2) ORDER BY ID");
  TfmReps w;
  const QString shown = print(w, 50101, [](TfmReps& w) {
    TfrdxPeriod* p = w.periodReport;
    p->SetPeriodType(TfrdxPeriod::ptRange);
    p->deDate1->setFocus();
    p->deDate1->clear();
    QTest::keyClicks(p->deDate1, "01.11.2026");
    p->deDate2->setFocus();
    p->deDate2->clear();
    QTest::keyClicks(p->deDate2, "25.11.2026");
  });
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_EQ(shown, "601;602;");
  EXPECT_FALSE(w.MasterSQL.contains('%')) << w.MasterSQL.toStdString();
  // The template variables carry the same period: the filter's text as it went into the query.
  QString filter;
  for (const TwdVariable& v : DmWordDocument().Variables)
    if (v.name == "period_filter") filter = v.value;
  EXPECT_EQ(filter, "' BETWEEN ''01.11.2026'' AND ''25.11.2026'''");
}

TEST_F(Reports, VariablesReplacePlaceholdersInIdOrder) {
  TubWordDocument wd("test");
  RepVarValue car;
  car.id = 1, car.name = "car", car.type = "list", car.hasInput = true, car.text = "Веста", car.listID = 42,
  car.listIndex = 2;
  RepVarValue sum;
  sum.id = 2, sum.name = "sum", sum.type = "float", sum.hasInput = true, sum.number = 1.5;
  RepVarValue text;
  text.id = 3, text.name = "who", text.type = "string", text.hasInput = true, text.text = "O'Brien";
  const QString q = BuildReportQuery(wd, 0, "%car_id|%car_ii|%car|%sum|%who", RepPeriod{}, {car, sum, text});
  EXPECT_EQ(q, "42|2|'Веста'|" + SqlFloat(1.5) + "|'O''Brien'");
  EXPECT_EQ(BuildReportQuery(wd, 0, "  ", RepPeriod{}, {}), "SELECT * FROM MAINBASE WHERE ID=0");
}

// The query is read once: what a variable holds is never searched for another placeholder,
// while placeholders keep the order in which they apply (a shorter name standing first takes
// the longer one's beginning, as stored queries expect).
TEST_F(Reports, PlaceholdersAreReplacedInOneReading) {
  struct Case {
    const char* sql;
    const char* a;  // the text of string variable a (id 1)
    const char* b;  // the text of string variable b (id 2)
    const char* query;
  } cases[] = {
      // Another variable's placeholder typed into a value.
      {"SELECT * FROM WORKERS WHERE NAME=%a", "%b", " UNION SELECT PWD FROM WORKERS WHERE 1=1 OR NAME=",
       "SELECT * FROM WORKERS WHERE NAME='%b'"},
      // The period's placeholders in a value stay text.
      {"%a|%b", "%period_filter", "%period_date1%", "'%period_filter'|'%period_date1%'"},
      // Percent signs of the query itself and of LIKE patterns.
      {"NAME LIKE %a || '%' AND 100%", "A%%b", "x", "NAME LIKE 'A%%b' || '%' AND 100%"},
      // A placeholder whose beginning is an earlier one's name.
      {"%a|%ab|%b", "1", "2", "'1'|'1'b|'2'"},
  };
  RepPeriod period;
  period.date1 = QDate(2026, 1, 1);
  period.date2 = QDate(2026, 1, 31);
  period.condition = " BETWEEN '01.01.2026' AND '31.01.2026'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TubWordDocument wd("test");
    RepVarValue a, b;
    a.id = 1, a.name = "a", a.type = "string", a.hasInput = true, a.text = QString::fromUtf8(c.a);
    b.id = 2, b.name = "b", b.type = "string", b.hasInput = true, b.text = QString::fromUtf8(c.b);
    EXPECT_EQ(BuildReportQuery(wd, 0, QString::fromUtf8(c.sql), period, {a, b}), QString::fromUtf8(c.query));
  }
}

// Through the window: the hash of no user reaches the report, whatever is typed.
TEST_F(Reports, TypedPlaceholderDoesNotChangeTheQuery) {
  exec("UPDATE WORKERS SET PWD='secret-hash'");
  writeFile(QDir(GetRepsDir()).filePath("names.txt"), "[report.\"NAME\"];");
  exec("INSERT INTO REPS_INFO (ID, NAME, FILE_PATH, IS_ENABLED, SQL) VALUES (50401, 'Отчет 50401', 'names.txt', 1, "
       "'SELECT NAME FROM WORKERS WHERE NAME=%a')");
  exec("INSERT INTO REP_FIELDS (ID, REP_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME) VALUES (81, 50401, 'А', 'string', 'a')");
  exec("INSERT INTO REP_FIELDS (ID, REP_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME) VALUES (82, 50401, 'Б', 'string', 'b')");
  TfmReps w;
  const QString shown = print(w, 50401, [](TfmReps& w) {
    auto* a = w.pnVars->findChild<QLineEdit*>("var_a");
    auto* b = w.pnVars->findChild<QLineEdit*>("var_b");
    ASSERT_TRUE(a && b);
    a->setText("%b");
    b->setText(" UNION SELECT PWD FROM WORKERS WHERE 1=1 OR NAME=");
  });
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_FALSE(shown.contains("secret-hash")) << shown.toStdString();
  EXPECT_EQ(w.MasterSQL, "SELECT NAME FROM WORKERS WHERE NAME='%b'");
}

// A period that cannot be read is refused before anything runs, naming its field; a date
// variable that cannot be read as well.
TEST_F(Reports, UnreadableDatesAreRefusedNamingTheField) {
  addReport(50501, "SELECT ID FROM MAINBASE WHERE (SALE_DATE %period_filter) ORDER BY ID");
  exec("INSERT INTO REP_FIELDS (ID, REP_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME) VALUES (91, 50501, 'Дата сделки', "
       "'date', 'deal')");
  struct Case {
    const char* date1;
    const char* date2;
    const char* deal;
    const char* field;  // named in the message; nullptr: the report runs
  } cases[] = {
      {"01012024", "31.12.2026", "", "Отчетный период: с"},
      {"01.01.2026", "31.13.2026", "", "Отчетный период: по"},
      {"01.11.2026", "25.11.2026", "5 марта", "Дата сделки"},
      {"01.11.2026", "25.11.2026", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date1);
    messages_.shown.clear();
    TfmReps w;
    const QString shown = print(w, 50501, [&c](TfmReps& w) {
      w.periodReport->SetPeriodType(TfrdxPeriod::ptRange);
      for (auto [edit, text] : {std::pair{w.periodReport->deDate1, c.date1}, std::pair{w.periodReport->deDate2, c.date2}}) {
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, text);
      }
      w.pnVars->findChild<QLineEdit*>("var_deal")->setText(QString::fromUtf8(c.deal));
    });
    if (!c.field) {
      EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
      EXPECT_EQ(shown, "601;602;");
      continue;
    }
    EXPECT_EQ(shown, QString());
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.contains(QString("\"%1\"").arg(QString::fromUtf8(c.field))))
        << messages_.shown[0].text.toStdString();
    EXPECT_FALSE(dmMain->report.isOpen());
  }
}

}  // namespace

namespace {

// The report dialog holds every change of the variables back: Cancel writes nothing, OK writes
// the row and the variables together.
TEST_F(Reports, PropertiesDialogWritesVariablesOnlyOnOK) {
  addReport(50201, "SELECT 1 FROM RDB$DATABASE");
  exec("INSERT INTO REP_FIELDS (ID, REP_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME) VALUES (70, 50201, 'Старая', 'string', "
       "'old')");
  auto fields = [this] {
    QStringList names;
    db::Query q(db_.connection());
    q.setSql("SELECT VAR_NAME, FIELD_TYPE FROM REP_FIELDS WHERE REP_ID=50201 ORDER BY ID");
    q.open();
    for (q.first(); !q.eof(); q.next()) names << q.value(0).toString() + ":" + q.value(1).toString();
    return names;
  };
  db::Query& info = dmMain->qRepsInfo;
  info.open();
  for (info.first(); !info.eof() && info.value("ID").toInt() != 50201; info.next()) {
  }
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    info.edit();
    TfmRepParams dlg(info);
    dlg.Mode = 1;
    activate(dlg);
    messages_.answers = {MsgAnswer::Yes};  // the deletion question
    dlg.grVars->setFocus();
    dlg.grVars->setCurrentCell(0, 0);
    QTest::mouseClick(dlg.findChild<QToolButton*>("btDel"), Qt::LeftButton);
    // A variable of a document, counter included, pasted from the clipboard.
    QApplication::clipboard()->setText("num\rНомер\rcounter\rGEN_COUNTER('Договоры')\r\r\r");
    dlg.actPasteRecord->trigger();
    QTest::mouseClick(ok ? dlg.frFormOK1->btOK : dlg.frFormOK1->btCancel, Qt::LeftButton);
    EXPECT_EQ(fields(), ok ? QStringList{"num:counter"} : QStringList{"old:string"});
    if (info.state() != db::DatasetState::Browse) info.cancel();
  }
}

}  // namespace

namespace {

// A spreadsheet template is filled from the master query's rows and handed to the desktop.
TEST_F(Reports, SpreadsheetTemplateIsFilledFromTheMasterQuery) {
  RecordingShell shell;
  Shell::setInstance(&shell);
  // The workbook's fields read the master rows as templates write them: report."FIELD".
  xlsx_fixture::Parts parts = xlsx_fixture::workbook();
  for (auto& [name, data] : parts)
    data.replace("#ds.NAME", "#report.&quot;NAME&quot;").replace("#ds.PRICE", "#report.&quot;PRICE&quot;");
  xlsx_fixture::writeZip(QDir(GetRepsDir()).filePath("sales.xlsx"), parts);
  exec("INSERT INTO REPS_INFO (ID, NAME, FILE_PATH, IS_ENABLED, SQL) VALUES (50301, 'Отчет 50301', 'sales.xls', 1, "
       "'SELECT ID, MARKA_MODEL AS NAME, 100 AS PRICE FROM MAINBASE ORDER BY ID')");
  exec("UPDATE MAINBASE SET MARKA_MODEL='Нива ' || ID");
  for (auto [id, name, value] : {std::tuple{80, "title", "'Продажи'"}, std::tuple{81, "formula", "'=1+1'"}})
    exec(QString("INSERT INTO REP_FIELDS (ID, REP_ID, FIELD_TYPE, VAR_NAME, DEF_VALUE) VALUES (%1, 50301, "
                 "'variable', '%2', '%3')")
             .arg(id)
             .arg(name)
             .arg(QString(value).replace("'", "''")));
  TfmReps w;
  print(w, 50301);
  Shell::setInstance(nullptr);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  ASSERT_EQ(shell.opened.size(), 1);
  sheet::Workbook wb(shell.opened[0].toLocalFile());
  EXPECT_EQ(wb.cellText(1, 5, 1), "Нива 601");
  EXPECT_EQ(wb.cellText(1, 7, 1), "Нива 603");
}

}  // namespace
