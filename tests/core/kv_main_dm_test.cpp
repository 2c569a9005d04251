#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

class StringLog : public SqlLogSink {
 public:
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
    dmMain = dm_;
    dm_->SetDBPath(db_.path());
    dm_->Connect();
  }
  void TearDown() override {
    delete dm_;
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
  EXPECT_EQ(CurrentDBUID.size(), 38);
  EXPECT_NE(CurrentDBUID, "{00000000-0000-0000-0000-000000000000}");
  const QString uid = CurrentDBUID;
  dm_->Disconnect();
  dm_->Connect();
  EXPECT_EQ(CurrentDBUID, uid);  // kept after the first connect

  // A probing connect does nothing after connecting.
  db_.connection().execute("UPDATE OPTIONS SET DB_UID='{00000000-0000-0000-0000-000000000000}'");
  dm_->Disconnect();
  dm_->dbMainTag = 1;
  dm_->Connect();
  EXPECT_EQ(GetSQLStr("SELECT DB_UID FROM OPTIONS"), "{00000000-0000-0000-0000-000000000000}");
  dm_->Disconnect();
  EXPECT_EQ(dm_->dbMainTag, 0);
}

TEST_F(DataModule, PoolOfFourQueries) {
  db::Query* q[4];
  for (auto& x : q) ASSERT_NE(x = dm_->GetQuery(), nullptr);
  EXPECT_EQ(dm_->GetQuery(), nullptr);
  EXPECT_EQ(messages_.texts(), QStringList{"Нет свободных TZQuery"});
  const int before = dm_->SQLCount;
  EXPECT_THROW(dm_->RunSQL("DELETE FROM WORKERS"), db::Error);  // nothing runs without a query
  EXPECT_EQ(dm_->SQLCount, before);
  EXPECT_EQ(db_.connection().scalar("SELECT COUNT(*) FROM WORKERS").toInt(), 1);
  dm_->FreeQuery(q[2]);
  EXPECT_NO_THROW(dm_->RunSQL("UPDATE WORKERS SET POST='x'"));
  for (int i : {0, 1, 3}) dm_->FreeQuery(q[i]);

  // A failed open gives its entry back.
  for (int i = 0; i < 6; ++i) EXPECT_THROW(dm_->GetQuery("SELECT NOPE FROM WORKERS", true), db::Error);
  db::Query* ok = dm_->GetQuery("SELECT COUNT(*) FROM WORKERS", true, true);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->value(0).toInt(), 1);
  dm_->FreeQuery(ok);
}

TEST_F(DataModule, RunSqlLogAndCount) {
  StringLog log;
  dm_->LogMemo = &log;
  const int before = dm_->SQLCount;
  dm_->RunSQL("UPDATE WORKERS\rSET POST='a'");
  dm_->RunSQL("UPDATE WORKERS SET PWD='secret'", true);
  EXPECT_THROW(dm_->RunSQL("UPDATE NOPE SET X=1"), db::Error);
  dm_->LogMemo = nullptr;
  EXPECT_EQ(dm_->SQLCount, before + 2);
  EXPECT_EQ(log.text_, "UPDATE WORKERS\r\nSET POST='a';\r\n\r\nUPDATE NOPE SET X=1;\r\n\r\n");
  EXPECT_FALSE(log.text_.contains("secret"));
}

TEST_F(DataModule, ValuesIdsAndLists) {
  EXPECT_EQ(GetSQLInt("SELECT ID FROM WORKERS WHERE ID=-1"), 0);
  EXPECT_EQ(GetSQLStr("SELECT NAME FROM WORKERS WHERE ID=-1"), "");
  EXPECT_THROW(GetSQLDate("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=-1"), db::Error);
  EXPECT_TRUE(ServerToday().isValid());
  EXPECT_TRUE(dm_->RecordExists("WORKERS", 1));
  EXPECT_FALSE(dm_->RecordExists("WORKERS", 999));
  EXPECT_TRUE(dm_->FieldExists("OPTIONS", "DB_UID"));
  EXPECT_FALSE(dm_->FieldExists("OPTIONS", "db_uid"));  // stored names are compared exactly
  EXPECT_EQ(dm_->GetDefaultID("DIR_CURR"), 810);
  const int a = NewID();
  EXPECT_GT(NewID(), a);

  db_.connection().execute("CREATE GENERATOR ZERO_GEN");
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
  EXPECT_EQ(l.strings, (QStringList{"Ангар [12]", "Основной [11]"}));
  EXPECT_EQ(l.ids, (QVector<int>{12, 11}));
  IdStrings& l2 = dm_->GetLookupList("SKLAD", "NAME", false, "ID > 11");
  EXPECT_EQ(&l, &l2);  // one shared list: the second call replaces the first's content
  EXPECT_EQ(l.strings, QStringList{"Ангар"});
  EXPECT_EQ(dm_->GetLookupList("ADVERTS", "NAME", false).count(), 0);
  // The default currency first; disabled ones left out.
  c.execute("UPDATE DIR_CURR SET IS_ENABLED=0 WHERE ID NOT IN (810, 840, 978)");
  EXPECT_EQ(dm_->GetLookupList("DIR_CURR", "ABBR", false).ids.first(), 810);
  EXPECT_EQ(dm_->GetLookupList("DIR_CURR", "ABBR", false).count(), 3);

  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (1, 'А', 'Тверь')");
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (2, 'Б', 'Тверь')");
  c.execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY) VALUES (3, 'В', 'Омск')");
  EXPECT_EQ(dm_->GetDistinctList("CONTRAGENTS", "CITY").strings, (QStringList{"Омск", "Тверь"}));
  EXPECT_EQ(dm_->GetDistinctValues("CONTRAGENTS", "CITY"), "Омск\r\nТверь\r\n");
  EXPECT_EQ(dm_->GetDuplicatesList("CONTRAGENTS", "CITY", "ID > 0"), "Тверь\r\n");
}

TEST_F(DataModule, CurrencyCodesAndRates) {
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("840")), 840);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("usd")), 840);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("")), 810);
  EXPECT_EQ(dm_->CurrencyIdByCode(QString("XYZ")), 0);
  db_.connection().execute("INSERT INTO CR (IN_ID, OUT_ID, RATE, RATE_DATE) VALUES (840, 810, 90, '01.03.2026')");
  const QDateTime day = db::makeDateTime(QDate(2026, 3, 1));
  EXPECT_DOUBLE_EQ(dm_->GetRate(840, 810, day), 90);
  double rate = 0;
  EXPECT_TRUE(GetCurrencyRate(840, rate, day));
  EXPECT_DOUBLE_EQ(rate, 90);
  // Without a stored rate: a warning, then the rate dialog; cancelling gives false.
  AskRateHook = [](int, const QDateTime&, double&) { return false; };
  EXPECT_FALSE(GetCurrencyRate(978, rate, day));
  EXPECT_TRUE(messages_.texts().contains("Курс валюты не найден.\r\n\r\nВведите курс вручную."));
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
  EXPECT_EQ(dm_->buyer.value("NAME").toString(), "Покупатель");
  EXPECT_EQ(dm_->b_pm.recordCount(), 1);
  EXPECT_TRUE(dm_->seller.isOpen());
  EXPECT_TRUE(dm_->seller.isEmpty());  // a Null id gives an open, empty detail
  EXPECT_EQ(dm_->DatasetByName("BUYER"), &dm_->buyer);
  EXPECT_EQ(dm_->DatasetByName("nothing"), nullptr);

  dm_->CurrentCarID = 100;
  dm_->ReopenDetails();
  EXPECT_EQ(dm_->qMainData.value("ID").toInt(), 100);
  ASSERT_EQ(dm_->qPayments.recordCount(), 1);
  EXPECT_FALSE(dm_->qPayments.value("CURR_NAME").toString().isEmpty());
  dm_->qPayments.edit();
  dm_->qPayments.setValue("SUMM", 1500);
  dm_->qPayments.post();
  EXPECT_EQ(c.scalar("SELECT SUMM FROM PAYMENTS WHERE ID=200").toDouble(), 1500);
}

TEST_F(DataModule, SearchFilterOfTheCarsList) {
  auto& c = db_.connection();
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
            "VALUES (1, 0, 'ВАЗ-2107', 0, 0, 0)");
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, MODEL, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
            "VALUES (2, 0, 'Нива', 0, 0, 0)");
  dm_->qCarsView.open();
  dm_->SearchText = "ваз";
  EXPECT_TRUE(dm_->CarsViewFilterRecord(0));
  EXPECT_FALSE(dm_->CarsViewFilterRecord(1));
  dm_->SearchText.clear();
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
  EXPECT_FALSE(dm_->ValidateDB(report));
  EXPECT_EQ(report,
            "1. Склад: в 1 записях не указан ни поставщик, ни комитент.\r"
            "2. Журнал: В 1 записях не указан покупатель.\r");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM MAINBASE WHERE SUPPLIER_ID = 0").toInt(), 0);
}

TEST_F(DataModule, BackupAndRestoreReportTheOutcome) {
  dm_->Disconnect();
  const QString backup = db_.dir() + "/backup/x.gbk";
  EXPECT_TRUE(dm_->BackupDB(db_.path(), backup));
  const QString copy = db_.dir() + "/copy.gdb";
  EXPECT_TRUE(dm_->RestoreDB(backup, copy));
  {
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(f.size() / 3);
  }
  EXPECT_FALSE(dm_->RestoreDB(backup, copy));
  EXPECT_FALSE(dm_->BackupDB("\\\\pipe\\C:\\x.gdb", backup));
}

TEST(DbPaths, KindsAndSplitting) {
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
