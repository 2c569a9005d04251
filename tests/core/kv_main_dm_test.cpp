/*
 * Checks the shared data module against real databases: what a connect reads, the query pool,
 * statement logging, list builders, rates, master and detail datasets, validation, backup, and the
 * splitting of database paths. The DataModule fixture creates a database, publishes the module
 * through the global dmMain, then sets the path and connects, in that order. Settings read on
 * connecting land in globals such as NationalCurrencyID and CurrentDBUID, so a test that changes
 * OPTIONS has to reconnect to see them. Test data goes in through db_.connection(), beside the
 * module's own connection, so what one side writes must be committed before the other reads it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_model.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

class StringLog : public SqlLogSink {
 public:
  // Adds nothing between the pieces, so the line ends and semicolons in the expected log are those
  // the module wrote.
  void appendText(const QString& text) override { text_ += text; }
  QString text_;
};

// A data module connected to a fresh database, with message boxes scripted.
class DataModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    dm_ = new TdmMain(true);
    // Set before Connect, so that anything run while connecting already finds the module through
    // the global.
    dmMain = dm_;
    dm_->SetDBPath(db_.path());
    dm_->Connect();
  }
  void TearDown() override {
    delete dm_;
    // Cleared after the delete: the global still points to the module while its destructor runs,
    // and no later test finds a dangling pointer.
    dmMain = nullptr;
    SetAppDirForTesting({});
  }
  TestDatabase db_;
  ScriptedMessages messages_;
  TdmMain* dm_ = nullptr;
};

}  // namespace

TEST_F(DataModule, AfterConnectReadsOptionsAndGivesTheDatabaseAnIdentity) {
  EXPECT_EQ(CurrentDBPath, db_.path());  // a local path has no host in front of it
  EXPECT_EQ(NationalCurrencyID, 810);
  EXPECT_FALSE(NationalCurrencyName.isEmpty());
  EXPECT_EQ(OptionDBVersion, 42);
  EXPECT_EQ(RateProcName(), "CR_CROSS");
  // A braced GUID text: 32 hex digits, 4 hyphens and 2 braces make 38.
  EXPECT_EQ(CurrentDBUID.size(), 38);
  EXPECT_NE(CurrentDBUID, "{00000000-0000-0000-0000-000000000000}");
  const QString uid = CurrentDBUID;
  dm_->Disconnect();
  dm_->Connect();
  // The same identity after a reconnect shows that it was stored in the database and not made up
  // anew for each connection.
  EXPECT_EQ(CurrentDBUID, uid);  // kept after the first connect

  // A probing connect does nothing after connecting.
  db_.connection().execute("UPDATE OPTIONS SET DB_UID='{00000000-0000-0000-0000-000000000000}'");
  dm_->Disconnect();
  // Set between Disconnect and Connect. The tag is back at 0 after the next Disconnect, as checked
  // below, so it has to be set again for each probing connect.
  dm_->dbMainTag = 1;
  dm_->Connect();
  EXPECT_EQ(GetSQLStr("SELECT DB_UID FROM OPTIONS"), "{00000000-0000-0000-0000-000000000000}");
  dm_->Disconnect();
  EXPECT_EQ(dm_->dbMainTag, 0);
}

TEST_F(DataModule, PoolOfFourQueries) {
  db::Query* q[4];
  // The assignment inside the macro fills the array through the reference while testing the
  // result, so q holds all four entries afterwards.
  for (auto& x : q) ASSERT_NE(x = dm_->GetQuery(), nullptr);
  EXPECT_EQ(dm_->GetQuery(), nullptr);
  EXPECT_EQ(messages_.texts(), QStringList{"Нет свободных TZQuery"});
  const int before = dm_->SQLCount;
  // RunSQL takes its query from the same pool. With none free it throws before the statement is
  // sent: the counter does not move and the one worker row is still there.
  EXPECT_THROW(dm_->RunSQL("DELETE FROM WORKERS"), db::Error);  // nothing runs without a query
  EXPECT_EQ(dm_->SQLCount, before);
  EXPECT_EQ(db_.connection().scalar("SELECT COUNT(*) FROM WORKERS").toInt(), 1);
  dm_->FreeQuery(q[2]);
  EXPECT_NO_THROW(dm_->RunSQL("UPDATE WORKERS SET POST='x'"));
  // Entry 2 was given back above, so only the other three are freed here.
  for (int i : {0, 1, 3}) dm_->FreeQuery(q[i]);

  // A failed open gives its entry back.
  for (int i = 0; i < 6; ++i) EXPECT_THROW(dm_->GetQuery("SELECT NOPE FROM WORKERS", true), db::Error);
  db::Query* ok = dm_->GetQuery("SELECT COUNT(*) FROM WORKERS", true, true);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->value(0).toInt(), 1);
  dm_->FreeQuery(ok);
}

// The three statements differ in what they leave behind. The first is logged and counted; the
// second, with true as its last argument, is counted but kept out of the log; the third fails, so
// it is logged but not counted. Hence before + 2, and two entries in the text.
TEST_F(DataModule, RunSqlLogAndCount) {
  StringLog log;
  dm_->LogMemo = &log;
  const int before = dm_->SQLCount;
  dm_->RunSQL("UPDATE WORKERS\rSET POST='a'");
  dm_->RunSQL("UPDATE WORKERS SET PWD='secret'", true);
  EXPECT_THROW(dm_->RunSQL("UPDATE NOPE SET X=1"), db::Error);
  // The log is a local that ends with this test, while the module lives until TearDown, so the
  // pointer must not stay behind.
  dm_->LogMemo = nullptr;
  EXPECT_EQ(dm_->SQLCount, before + 2);
  // A lone carriage return inside a statement is written as a full line break, and each entry ends
  // with a semicolon and an empty line.
  EXPECT_EQ(log.text_, "UPDATE WORKERS\r\nSET POST='a';\r\n\r\nUPDATE NOPE SET X=1;\r\n\r\n");
  EXPECT_FALSE(log.text_.contains("secret"));
}

TEST_F(DataModule, ValuesIdsAndLists) {
  EXPECT_EQ(GetSQLInt("SELECT ID FROM WORKERS WHERE ID=-1"), 0);
  EXPECT_EQ(GetSQLStr("SELECT NAME FROM WORKERS WHERE ID=-1"), "");
  // A number or a text has a value to stand for no row, 0 or an empty string; a date has none, so
  // the missing row is an error.
  EXPECT_THROW(GetSQLDate("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=-1"), db::Error);
  EXPECT_TRUE(ServerToday().isValid());
  EXPECT_TRUE(dm_->RecordExists("WORKERS", 1));
  EXPECT_FALSE(dm_->RecordExists("WORKERS", 999));
  EXPECT_TRUE(dm_->FieldExists("OPTIONS", "DB_UID"));
  EXPECT_FALSE(dm_->FieldExists("OPTIONS", "db_uid"));  // stored names are compared exactly
  EXPECT_EQ(dm_->GetDefaultID("DIR_CURR"), 810);
  const int a = NewID();
  // Only growth is checked, not a step of one: callers may rely on ids being new, not on their
  // being consecutive.
  EXPECT_GT(NewID(), a);

  db_.connection().execute("CREATE GENERATOR ZERO_GEN");
  // From -1 the next value is 0. NewID must refuse it, because 0 elsewhere means that there is no
  // id.
  db_.connection().execute("SET GENERATOR ZERO_GEN TO -1");
  try {
    NewID("ZERO_GEN");
    FAIL() << "an id of 0 was handed out";
  } catch (const db::Error& e) {
    EXPECT_EQ(e.message(), "Generator error\r\n\r\nZERO_GEN");
  }

  auto& c = db_.connection();
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (11, 'Основной')");
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (12, 'Ангар')");
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (13, '')");
  IdStrings& l = dm_->GetLookupList("SKLAD", "NAME", true);
  // True as the third argument adds the id in brackets to each text. The list is ordered by name,
  // not by id, and row 13 with its empty name is left out.
  EXPECT_EQ(l.strings, (QStringList{"Ангар [12]", "Основной [11]"}));
  EXPECT_EQ(l.ids, (QVector<int>{12, 11}));
  IdStrings& l2 = dm_->GetLookupList("SKLAD", "NAME", false, "ID > 11");
  EXPECT_EQ(&l, &l2);  // one shared list: the second call replaces the first's content
  // Read through the first reference: a caller that needs the earlier content must copy it before
  // asking for another list.
  EXPECT_EQ(l.strings, QStringList{"Ангар"});
  EXPECT_EQ(dm_->GetLookupList("ADVERTS", "NAME", false).count(), 0);
  // The default currency first; disabled ones left out.
  c.execute("UPDATE DIR_CURR SET IS_ENABLED=0 WHERE ID NOT IN (810, 840, 978)");
  // Each call fills the shared list again, so the id is taken from it at once. 810 leads because
  // it is the default currency.
  EXPECT_EQ(dm_->GetLookupList("DIR_CURR", "ABBR", false).ids.first(), 810);
  EXPECT_EQ(dm_->GetLookupList("DIR_CURR", "ABBR", false).count(), 3);

  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (1, 'А', 'Тверь')");
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (2, 'Б', 'Тверь')");
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (3, 'В', 'Омск')");
  EXPECT_EQ(dm_->GetDistinctList("CONTRAGENTS", "CITY").strings, (QStringList{"Омск", "Тверь"}));
  EXPECT_EQ(dm_->GetDistinctValues("CONTRAGENTS", "CITY"), "Омск\r\nТверь\r\n");
  // A value is listed once however often it repeats: Тверь stands in two rows, Омск in one and so
  // is missing. The line end also follows the last value.
  EXPECT_EQ(dm_->GetDuplicatesList("CONTRAGENTS", "CITY", "ID > 0"), "Тверь\r\n");
}

// The list builders on a column of every type, with values, with only empty values and Null,
// and on a table without rows: a text's empty value is '', a number's is 0, a date has none
// but Null; no comparison the engine refuses.
TEST_F(DataModule, ListBuildersTakeAColumnOfEveryType) {
  auto& c = db_.connection();
  c.execute("CREATE TABLE KINDS (ID INTEGER, VC VARCHAR(20), CH CHAR(5), SM SMALLINT, INTG INTEGER, "
            "DBL DOUBLE PRECISION, NUM NUMERIC(15,2), DT DATE, TX BLOB SUB_TYPE 1)");
  c.execute("CREATE TABLE NO_ROWS (ID INTEGER, VC VARCHAR(20), CH CHAR(5), SM SMALLINT, INTG INTEGER, "
            "DBL DOUBLE PRECISION, NUM NUMERIC(15,2), DT DATE, TX BLOB SUB_TYPE 1)");
  c.execute("CREATE TABLE ONLY_EMPTY (ID INTEGER, VC VARCHAR(20), SM SMALLINT, DBL DOUBLE PRECISION, DT DATE)");
  c.execute("INSERT INTO KINDS VALUES (1, 'b', 'b', 2, 2, 2.5, 2.5, '02.02.2020', 'b')");
  c.execute("INSERT INTO KINDS VALUES (2, 'a', 'a', 1, 1, 1.5, 1.25, '01.02.2020', 'a')");
  // Row 3 holds the empty value of each type and row 4 nothing but its id; neither may appear in a
  // list. Row 5 repeats row 1, which makes its values the duplicates.
  c.execute("INSERT INTO KINDS VALUES (3, '', '', 0, 0, 0, 0, NULL, '')");
  c.execute("INSERT INTO KINDS (ID) VALUES (4)");
  c.execute("INSERT INTO KINDS VALUES (5, 'b', 'b', 2, 2, 2.5, 2.5, '02.02.2020', 'b')");
  c.execute("INSERT INTO ONLY_EMPTY VALUES (1, '', 0, 0, NULL)");
  c.execute("INSERT INTO ONLY_EMPTY (ID) VALUES (2)");

  struct Case {
    const char* column;
    QStringList distinct;
    QString duplicate;
  };
  // The texts are compared as shown to the user: a decimal comma, no trailing zero for 2.50 in the
  // NUMERIC column, and no padding after the CHAR(5) values.
  const Case cases[] = {
      {"VC", {"a", "b"}, "b"},
      {"CH", {"a", "b"}, "b"},
      {"SM", {"1", "2"}, "2"},
      {"INTG", {"1", "2"}, "2"},
      {"DBL", {"1,5", "2,5"}, "2,5"},
      {"NUM", {"1,25", "2,5"}, "2,5"},
      {"DT", {"01.02.2020", "02.02.2020"}, "02.02.2020"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    const QString col = QLatin1String(k.column);
    EXPECT_EQ(dm_->GetDistinctList("KINDS", col).strings, k.distinct);
    EXPECT_EQ(dm_->GetDistinctValues("KINDS", col), k.distinct.join("\r\n") + "\r\n");
    EXPECT_EQ(dm_->GetDuplicatesList("KINDS", col, "ID > 0"), k.duplicate + "\r\n");
    IdStrings& lookup = dm_->GetLookupList("KINDS", col, false);
    // A lookup list has an entry for each row, not for each value: rows 1 and 5 both give the
    // larger value, so it stands twice. Row 2 holds the smaller one and comes first.
    EXPECT_EQ(lookup.strings, (QStringList{k.distinct[0], k.distinct[1], k.distinct[1]}));
    EXPECT_EQ(lookup.ids.first(), 2);
  }
  // A text blob takes the empty text's test too. (The engine groups and orders blobs by where
  // they are stored, so its "distinct" values may repeat; no list of the program is a blob's.)
  for (const QString& v : dm_->GetDistinctList("KINDS", "TX").strings)
    EXPECT_TRUE(v == "a" || v == "b") << v.toStdString();
  QStringList lookup = dm_->GetLookupList("KINDS", "TX", false).strings;
  // The order in which the engine returns blobs cannot be relied on, so the values are sorted here
  // before they are compared.
  lookup.sort();
  EXPECT_EQ(lookup, (QStringList{"a", "b", "b"}));

  // With no rows the joined texts must be wholly empty, without even a line end.
  for (const char* column : {"VC", "CH", "SM", "INTG", "DBL", "NUM", "DT", "TX"}) {
    SCOPED_TRACE(column);
    const QString col = QLatin1String(column);
    EXPECT_TRUE(dm_->GetDistinctList("NO_ROWS", col).strings.isEmpty());
    EXPECT_EQ(dm_->GetDistinctValues("NO_ROWS", col), "");
    EXPECT_EQ(dm_->GetDuplicatesList("NO_ROWS", col, "ID > 0"), "");
    EXPECT_EQ(dm_->GetLookupList("NO_ROWS", col, true).count(), 0);
  }
  for (const char* column : {"VC", "SM", "DBL", "DT"}) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(dm_->GetDistinctList("ONLY_EMPTY", QLatin1String(column)).strings.isEmpty());
    EXPECT_EQ(dm_->GetLookupList("ONLY_EMPTY", QLatin1String(column), false).count(), 0);
  }
  // Some failures might only show up as a message box, so the absence of messages is checked as
  // well.
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'\n').toStdString();
}

TEST_F(DataModule, CurrencyCodesAndRates) {
  // A currency is found by its digits or by its letters in either case; an empty code means the
  // national currency, and an unknown one gives 0.
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("840")), 840);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("usd")), 840);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("")), 810);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("XYZ")), 0);
  db_.connection().execute("INSERT INTO CR (IN_ID, OUT_ID, RATE, RATE_DATE) VALUES (840, 810, 90, '01.03.2026')");
  const QDateTime day = db::makeDateTime(QDate(2026, 3, 1));
  EXPECT_DOUBLE_EQ(dm_->GetRate(840, 810, day), 90);
  double rate = 0;
  // The second currency is not passed: the rate is against the national one, here 840 to 810, and
  // comes back through the argument.
  EXPECT_TRUE(GetCurrencyRate(840, rate, day));
  EXPECT_DOUBLE_EQ(rate, 90);
  // Without a stored rate: a warning, then the rate dialog; cancelling gives false.
  AskRateHook = [](int, const QDateTime&, double&) { return false; };
  // CR holds no row for 978, so the hook is asked, and its false becomes the result.
  EXPECT_FALSE(GetCurrencyRate(978, rate, day));
  EXPECT_TRUE(messages_.texts().contains("Курс валюты не найден.\r\n\r\nВведите курс вручную."));
  // The hook is a global; left set, it would answer for the tests that follow.
  AskRateHook = nullptr;
}

TEST_F(DataModule, SharedDatasetsFollowTheirMasters) {
  auto& c = db_.connection();
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (5, 'Покупатель')");
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, BUYER_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
            "VALUES (100, 1, 5, 0, 0, 0)");
  c.execute("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
            "VALUES (200, 100, 5, 1, 1000, 810, 1, 1)");
  dm_->selected.setSql("SELECT *\nFROM MAINDATA WHERE ID=100");
  dm_->selected.open();
  // Opening the master does not open its details; this call does, and it returns true for a
  // dataset that belongs to the selected cars.
  for (db::Query* q : {&dm_->buyer, &dm_->b_pm, &dm_->seller}) EXPECT_TRUE(dm_->PrepareSelectedDetail(*q));
  EXPECT_EQ(dm_->buyer.value("NAME").toString(), "Покупатель");
  EXPECT_EQ(dm_->b_pm.recordCount(), 1);
  EXPECT_TRUE(dm_->seller.isOpen());
  EXPECT_TRUE(dm_->seller.isEmpty());  // a Null id gives an open, empty detail
  EXPECT_EQ(dm_->DatasetByName("BUYER"), &dm_->buyer);
  EXPECT_EQ(dm_->DatasetByName("nothing"), nullptr);

  dm_->CurrentCarID = 100;
  // These details follow CurrentCarID and not the selected dataset, so the id has to be set before
  // they are reopened.
  dm_->ReopenDetails();
  EXPECT_EQ(dm_->qMainData.value("ID").toInt(), 100);
  ASSERT_EQ(dm_->qPayments.recordCount(), 1);
  // The inserted row has only CURR_ID; the name is supplied by the dataset's own query, and the
  // row can still be edited and posted.
  EXPECT_FALSE(dm_->qPayments.value("CURR_NAME").toString().isEmpty());
  dm_->qPayments.edit();
  dm_->qPayments.setValue("SUMM", 1500);
  dm_->qPayments.post();
  // Read over the test's own connection, which sees the new sum only once the post has been
  // committed.
  EXPECT_EQ(c.scalar("SELECT SUMM FROM PAYMENTS WHERE ID=200").toDouble(), 1500);
}

TEST_F(DataModule, DetailsOfSelectedFollowTheCurrentCarOnlyWhenRead) {
  auto& c = db_.connection();
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (5, 'Первый')");
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (6, 'Второй')");
  for (const char* car : {"100, 5", "101, 6", "102, 6"})
    c.execute(QStringLiteral("INSERT INTO MAINBASE (ID, BUYER_ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
                             "VALUES (%1, 1, 0, 0, 0)")
                  .arg(QLatin1String(car)));
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PRICE) VALUES (1, 101, 'Коврики', 10)");
  db::Query& s = dm_->selected;
  s.setSql("SELECT * FROM MAINDATA WHERE ID IN (100, 101, 102) ORDER BY ID");
  s.open();
  EXPECT_FALSE(dm_->buyer.isOpen());  // opening the master reads no detail
  // The detail must be prepared before each read; a bare read would give whatever row it was last
  // opened on.
  const auto buyerName = [&] {
    dm_->PrepareSelectedDetail(dm_->buyer);
    return dm_->buyer.value("NAME").toString();
  };
  EXPECT_EQ(buyerName(), "Первый");
  // On to car 101: buyer 6, and the only car of the three with a row in CAR_COMPLECT.
  s.next();
  EXPECT_EQ(buyerName(), "Второй");
  dm_->PrepareSelectedDetail(dm_->car_complect);
  EXPECT_EQ(dm_->car_complect.recordCount(), 1);

  // Moving through the master reads nothing; a detail whose key did not change (the next car has
  // the same buyer) is not read again either.
  const qint64 before = dm_->dbMain.nextTransaction();
  for (s.first(); !s.eof(); s.next()) {
  }
  // Record numbers start at 1, so this is car 102, whose buyer is 6 like that of car 101, the last
  // one prepared. The dataset already open is right for it.
  s.setRecNo(3);
  EXPECT_EQ(buyerName(), "Второй");
  EXPECT_EQ(dm_->dbMain.nextTransaction(), before);
  // Done after the transaction number is compared, because here the key has changed from 101 to
  // 102 and the detail has to be read again.
  dm_->PrepareSelectedDetail(dm_->car_complect);  // car 102 has no equipment
  EXPECT_EQ(dm_->car_complect.recordCount(), 0);

  // A new opening of the master reads the details afresh, even for the same keys.
  c.execute("UPDATE CONTRAGENTS SET NAME = 'Второй, новое имя' WHERE ID = 6");
  s.setRecNo(2);
  // The old name is expected: the key is still 6, so the open detail is kept although the row has
  // changed in the database.
  EXPECT_EQ(buyerName(), "Второй");
  s.close();
  s.open();
  s.setRecNo(2);
  EXPECT_EQ(buyerName(), "Второй, новое имя");

  // Switched off (a template being edited), the details stay as they are.
  dm_->SelectedDetailsEnabled = false;
  // Back to car 100, whose buyer is 5; with the details switched off, preparing must not follow
  // the move.
  s.first();
  EXPECT_EQ(buyerName(), "Второй, новое имя");
  dm_->SelectedDetailsEnabled = true;
  // No move is needed after switching on: the next preparation sees that the key differs and
  // catches up.
  EXPECT_EQ(buyerName(), "Первый");

  // A dataset that is no detail of the selected cars is refused with false, and the master does
  // not count as its own detail either.
  EXPECT_FALSE(dm_->PrepareSelectedDetail(dm_->qOptions));
  EXPECT_TRUE(dm_->IsSelectedDetail(dm_->c_pm));
  EXPECT_FALSE(dm_->IsSelectedDetail(s));
}

TEST_F(DataModule, SearchFilterOfTheCarsList) {
  auto& c = db_.connection();
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
            "VALUES (1, 0, 'ВАЗ-2107', 0, 0, 0)");
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
            "VALUES (2, 0, 'Нива', 0, 0, 0)");
  dm_->qCarsView.open();
  // Lower-case letters find ВАЗ-2107, so case is ignored for Cyrillic as well. The argument of the
  // filter is a record's number in the open dataset, counted from 0.
  dm_->SearchText = "ваз";
  EXPECT_TRUE(dm_->CarsViewFilterRecord(0));
  EXPECT_FALSE(dm_->CarsViewFilterRecord(1));
  dm_->SearchText.clear();
  // An empty search text lets through the record that was refused just before.
  EXPECT_TRUE(dm_->CarsViewFilterRecord(1));
}

TEST_F(DataModule, ValidateDbNumbersItsFindingsAndRepairs) {
  QString report;
  EXPECT_TRUE(dm_->ValidateDB(report));
  EXPECT_EQ(report, "Известных ошибок не обнаружено.");

  auto& c = db_.connection();
  // A sold car without a buyer, and a car in stock whose supplier id 0 is repaired to NULL.
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (9, 'Поставщик')");
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, SUPPLIER_ID, PAY_TYPE, PAY_WAIT_DATE, B_PAY_WAIT_DATE, "
            "IN_CALC_NSP, SALE_CALC_NSP) VALUES (1, 1, 9, 0, '01.01.2026', '01.01.2026', 0, 0)");
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, SUPPLIER_ID, PAY_TYPE, PAY_WAIT_DATE, "
            "IN_CALC_NSP, SALE_CALC_NSP) VALUES (2, 0, 0, 0, '01.01.2026', 0, 0)");
  // Repair and report go together: supplier 0 of car 2 becomes NULL, and the car is then still
  // counted as having neither supplier nor consignor, so the result is false although something
  // was repaired.
  EXPECT_FALSE(dm_->ValidateDB(report));
  // The numbers count the findings, not the checks made, and the text of the earlier run is
  // replaced, not added to.
  EXPECT_EQ(report,
            "1. Склад: в 1 записях не указан ни поставщик, ни комитент.\r"
            "2. Журнал: В 1 записях не указан покупатель.\r");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM MAINBASE WHERE SUPPLIER_ID = 0").toInt(), 0);
}

TEST_F(DataModule, BackupAndRestoreReportTheOutcome) {
  // The module lets go of the database first, so the backup works on a file it does not itself
  // hold open.
  dm_->Disconnect();
  const QString backup = db_.dir() + "/backup/x.gbk";
  EXPECT_TRUE(dm_->BackupDB(db_.path(), backup));
  const QString copy = db_.dir() + "/copy.gdb";
  EXPECT_TRUE(dm_->RestoreDB(backup, copy));
  {
    // The inner block closes the file before the restore reads it, so the shortened size is really
    // on disk.
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(f.size() / 3);
  }
  // Both failures come back as false and not as an exception: a backup cut to a third of its
  // length, and a database path that cannot be opened.
  EXPECT_FALSE(dm_->RestoreDB(backup, copy));
  EXPECT_FALSE(dm_->BackupDB("\\\\pipe\\C:\\x.gdb", backup));
}

TEST(DbPaths, KindsAndSplitting) {
  // Kind 0 is a host and a colon before the path, 1 a path starting with two backslashes and a
  // server, 2 a host and an @, 3 a local path, and -1 none of these. A single letter before a
  // colon is a drive only when a slash follows at once: C:/db/a.gdb is local and C:db is nothing,
  // while a:C:\x has a host called a.
  const struct {
    const char* s;
    int kind;
  } kinds[] = {{"a:C:\\x", 0},           {"\\\\s\\C:\\x", 1},        {"\\s:C:\\x", -1},  {"x:\\", 3},
               {"ab", -1},               {"server:C:\\db\\a.fdb", 0}, {"server@C:\\a", 2}, {"C:\\db\\a.fdb", 3},
               {"server:db", -1},        {"C:db", -1},               {"/srv/db/a.gdb", 3}, {"srv:/srv/a.gdb", 0},
               {"srv/3051:/srv/a.gdb", 0}, {"C:/db/a.gdb", 3},       {"\\s:/x", -1}};
  for (const auto& k : kinds) EXPECT_EQ(DBPathKind(k.s), k.kind) << k.s;

  QString server, path;
  SplitDBPath("srv:/srv/a.gdb", server, path);
  EXPECT_EQ(server, "srv");
  EXPECT_EQ(path, "/srv/a.gdb");
  SplitDBPath("C:\\db\\a.fdb", server, path);
  EXPECT_EQ(server, "");
  EXPECT_EQ(path, "C:\\db\\a.fdb");
  EXPECT_THROW(SplitDBPath("\\\\s\\C:\\x", server, path), db::Error);
  EXPECT_EQ(JoinDBPath("", "/a.gdb"), "/a.gdb");
  EXPECT_EQ(JoinDBPath("srv", "/a.gdb"), "srv:/a.gdb");

  // Never connected: splitting and joining paths needs no database.
  TdmMain dm(false);
  dm.SplitDBPath("\\\\s\\C:\\x", server, path);
  EXPECT_EQ(server, "127.0.0.1");
  EXPECT_EQ(path, "\\\\s\\C:\\x");
  dm.SetDBPath("srv:C:\\db\\a.fdb");
  EXPECT_EQ(dm.GetDBPath(), "srv:C:\\db\\a.fdb");
  dm.SetDBPath("/srv/db/a.gdb");
  EXPECT_EQ(dm.GetDBPath(), "/srv/db/a.gdb");  // the embedded engine, never "127.0.0.1"
}

TEST(DbTools, TaxesAndLegacyVersions) {
  EXPECT_EQ(OldVersionToDBVersion("7.2.1.0"), "7.1.2.3");
  EXPECT_EQ(OldVersionToDBVersion("7.3.4.0"), "7.3.1.0");
  EXPECT_EQ(OldVersionToDBVersion("7.2.1"), "6");
}

// ---- reconnecting

TEST_F(DataModule, ConnectingToAnotherDatabaseReadsItsSettingsAndData) {
  auto& c1 = db_.connection();
  c1.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
             "VALUES (1, 0, 'первая база', 0, 0, 0)");
  // Only the first database gets a car model, so an empty qDirCarList after the switch shows that
  // nothing was carried over.
  c1.execute("INSERT INTO DIR_CAR (ID, MARKA, MODEL) VALUES (1, 'ВАЗ', '2107')");
  ASSERT_EQ(NationalCurrencyID, 810);
  // Kept for the way back: the first database must show these same values again at the end.
  const QString uid1 = CurrentDBUID;
  const double nds1 = OptionNDS;

  // The same structure, other settings: another tax rate, transit period and rate procedure,
  // and dollars as the national currency.
  TestDatabase second;
  auto& c2 = second.connection();
  c2.execute("UPDATE OPTIONS SET NDS=18, NSP=5, TRANSIT_PERIOD=7, RATE_CALC_TYPE=0, SALE_CALC_NDS=0");
  // The old default is cleared first, so that 840 is the only default currency and the choice is
  // not left to row order.
  c2.execute("UPDATE DIR_CURR SET IS_DEFAULT=0");
  c2.execute("UPDATE DIR_CURR SET IS_DEFAULT=1 WHERE ID=840");
  c2.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
             "VALUES (7, 0, 'вторая база', 0, 0, 0)");
  const QString dollar = c2.scalar("SELECT SHORT1 FROM DIR_CURR WHERE ID=840").toString();
  ASSERT_FALSE(dollar.isEmpty());
  ASSERT_NE(dollar, NationalCurrencyName);

  // Every shared dataset that was open on the first database.
  std::vector<db::Query*> opened = {&dm_->qOptions, &dm_->qCurrList, &dm_->qCarsView, &dm_->qDirCarList,
                                    &dm_->qDirCarData, &dm_->qCounters, &dm_->qDocsInfo};
  for (db::Query* q : opened) {
    // Some of these may already be open from connecting, so only the closed ones are opened here.
    if (!q->isOpen()) q->open();
    ASSERT_TRUE(q->isOpen());
  }
  dm_->selected.setSql("SELECT *\nFROM MAINDATA WHERE ID=1");
  dm_->selected.open();
  dm_->CurrentCarID = 1;
  dm_->ReopenDetails();
  dm_->Disconnect();
  // Added after the loop above because these are not opened by a plain open(): the selected
  // dataset needs its statement first, and the others depend on a master or on CurrentCarID.
  opened.insert(opened.end(), {&dm_->selected, &dm_->buyer, &dm_->car_complect, &dm_->qMainData, &dm_->qPayments});
  for (db::Query* q : opened)
    EXPECT_FALSE(q->isOpen()) << q->sql().toStdString();

  dm_->SetDBPath(second.path());
  dm_->Connect();
  EXPECT_EQ(CurrentDBPath, second.path());
  EXPECT_DOUBLE_EQ(OptionNDS, 18);
  EXPECT_NE(OptionNDS, nds1);
  EXPECT_DOUBLE_EQ(OptionNSP, 5);
  EXPECT_EQ(OptionTransitPeriod, 7);
  EXPECT_EQ(OptionSaleCalcNDS, 0);
  EXPECT_EQ(OptionRateCalcType, 0);
  EXPECT_EQ(OptionDBVersion, 42);
  EXPECT_EQ(NationalCurrencyID, 840);
  EXPECT_EQ(NationalCurrencyName, dollar);
  EXPECT_EQ(CurrentDBUID.size(), 38);
  EXPECT_NE(CurrentDBUID, uid1);  // the second database got an identity of its own
  // The new identity is read back from the table, so it was written to the second database and
  // does not live only in the global.
  EXPECT_EQ(c2.scalar("SELECT DB_UID FROM OPTIONS").toString(), CurrentDBUID);

  // The shared datasets read the second database.
  EXPECT_DOUBLE_EQ(dm_->qOptions.value("NDS").toDouble(), 18);
  dm_->qCurrList.open();
  EXPECT_EQ(dm_->qCurrList.value("ID").toInt(), 840);  // the default currency comes first
  dm_->qCarsView.open();
  ASSERT_EQ(dm_->qCarsView.recordCount(), 1);
  EXPECT_EQ(dm_->qCarsView.value("MODEL").toString(), "вторая база");
  dm_->qDirCarList.open();
  EXPECT_TRUE(dm_->qDirCarList.isEmpty());
  // A null code is treated like an empty one and gives the national currency, which is now 840.
  EXPECT_EQ(dm_->CurrencyIdByCode(QString()), 840);

  // And back: the first database's own settings again.
  dm_->Disconnect();
  dm_->SetDBPath(db_.path());
  dm_->Connect();
  EXPECT_EQ(NationalCurrencyID, 810);
  EXPECT_DOUBLE_EQ(OptionNDS, nds1);
  EXPECT_EQ(CurrentDBUID, uid1);
}

// ---- shared datasets and texts

TEST_F(DataModule, ReportCountAndTheCarModelDetail) {
  auto& c = db_.connection();
  for (int id = 1; id <= 3; ++id)
    c.execute(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
                      "VALUES (%1, 1, 0, 0, 0)")
                  .arg(id));
  EXPECT_EQ(dm_->ReportRecordCount, 0);
  dm_->report.setSql("SELECT *\nFROM MAINDATA\nWHERE PLACE_ID=1");
  dm_->report.open();
  // The count is filled in by opening the dataset; the caller does no counting of its own.
  EXPECT_EQ(dm_->ReportRecordCount, 3);
  EXPECT_EQ(dm_->report.recNo(), 1);  // left on the first row
  dm_->report.close();
  dm_->report.setSql("SELECT *\nFROM MAINDATA\nWHERE PLACE_ID=2");
  dm_->report.open();
  // An opening without rows must set the count back to 0; the 3 of the previous report would
  // otherwise remain.
  EXPECT_EQ(dm_->ReportRecordCount, 0);

  c.execute("INSERT INTO DIR_CAR (ID, MARKA, MODEL, MAKE_VER) VALUES (1, 'ВАЗ', '2107', 'люкс')");
  c.execute("INSERT INTO DIR_CAR (ID, MARKA, MODEL, MAKE_VER) VALUES (2, 'ВАЗ', '2107', 'стандарт')");
  c.execute("INSERT INTO DIR_CAR (ID, MARKA, MODEL, MAKE_VER) VALUES (3, 'ГАЗ', '3110', '')");
  // Three rows make two entries here, since the list has one for each make and model. The two
  // versions of the 2107 are the detail rows of the first entry.
  dm_->qDirCarList.open();
  ASSERT_TRUE(dm_->qDirCarData.isOpen());  // opened with the list, for its first make and model
  EXPECT_EQ(dm_->qDirCarData.recordCount(), 2);
  dm_->qDirCarList.next();
  // Nothing is prepared by hand: this detail follows its list as soon as the list moves, unlike
  // the details of the selected dataset, which wait until they are asked for.
  EXPECT_EQ(dm_->qDirCarData.recordCount(), 1);
  EXPECT_EQ(dm_->qDirCarData.value("MARKA").toString(), "ГАЗ");
  dm_->qDirCarList.close();
  EXPECT_FALSE(dm_->qDirCarData.isOpen());
}

TEST_F(DataModule, CodedColumnsShowTheSharedTexts) {
  // The codes are the values stored in PAYMENTS, so renumbering them would change the meaning of
  // rows already written.
  EXPECT_EQ(TdmMain::edrMoneyType,
            (QMap<int, QString>{{0, "наличный"}, {1, "безналичный"}, {2, "вексель"}, {3, "прочее"}}));
  EXPECT_EQ(TdmMain::edrPaymentDirection, (QMap<int, QString>{{1, "Входящий"}, {-1, "Исходящий"}}));

  auto& c = db_.connection();
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (100, 1, 0, 0, 0)");
  c.execute("INSERT INTO PAYMENTS (ID, CAR_ID, PAY_DIR, MONEY_TYPE, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
            "VALUES (1, 100, 1, 2, 10, 810, 1, 1)");
  // The second payment uses the codes 0 and -1: a zero must be shown as its text and not taken for
  // an empty cell, and a negative code must be found as well.
  c.execute("INSERT INTO PAYMENTS (ID, CAR_ID, PAY_DIR, MONEY_TYPE, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
            "VALUES (2, 100, -1, 0, 10, 810, 1, 1)");
  dm_->CurrentCarID = 100;
  dm_->ReopenDetails();
  grid::GridView g;
  g.setColumns({"ID", "PAY_DIR", "MONEY_TYPE"});
  g.setVisibleColumns({"ID", "PAY_DIR", "MONEY_TYPE"});
  g.setCodeTexts("PAY_DIR", TdmMain::edrPaymentDirection);
  g.setCodeTexts("MONEY_TYPE", TdmMain::edrMoneyType);
  g.setQuery(&dm_->qPayments);
  // Finds the row by its id, because the order shown may differ from the order in the query. It
  // then reads the cell through the grid's model, which gives the text on screen, where g.value
  // gives the stored value. A missing row returns a readable mark, so the failing check says what
  // went wrong.
  auto text = [&](int id, const QString& column) {
    for (int r : g.model()->shownRows())
      if (g.value(r, "ID").toInt() == id)
        return g.model()->indexOfSourceRow(r, g.model()->columnIndex(column)).data().toString();
    return QStringLiteral("<no row>");
  };
  EXPECT_EQ(text(1, "PAY_DIR"), "Входящий");
  EXPECT_EQ(text(1, "MONEY_TYPE"), "вексель");
  EXPECT_EQ(text(2, "PAY_DIR"), "Исходящий");
  EXPECT_EQ(text(2, "MONEY_TYPE"), "наличный");
}
