// The upgrade from version 24 to 42: the end state against a new database, the currency
// migration, and what the steps do with data they cannot take as it is.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "dbupgrade/kv_schema_compare.h"
#include "dbupgrade/kv_update.h"
#include "tests/dbupgrade/version0_db.h"
#include "tests/support/test_db.h"

using namespace dbupgrade;

namespace {

// The same server and login serve the upgrader and the direct connections of the tests, so both
// work on one file through one connection string.
db::ConnectParams paramsOf(const QString& file) {
  const db::ServiceCredentials c = testing_support::testCredentials();
  return {testing_support::connectionStringOf(file), c.user, c.password};
}

// Collects what an upgrade reports. The callbacks from sink() capture this object's address, so it
// has to stay alive and in place until the upgrade that uses them has ended.
struct RunLog {
  QStringList info, monitor;
  std::map<QString, int> ticks;
  // The text of the latest stage; its last word is the key under which progress is counted.
  QString stage;
  UpgradeSink sink() {
    UpgradeSink s;
    s.info = [this](const QString& l) { info << l; };
    s.monitor = [this](const QString& l) { monitor << l; };
    s.stage = [this](const QString& l) { stage = l; };
    // The two progress numbers are ignored and just the calls are counted. A stage text ending in
    // "2004.25" makes each following call add one to ticks["2004.25"]; calls before the first
    // stage are dropped.
    s.progress = [this](int, int) {
      if (!stage.isEmpty()) ++ticks[stage.section(u' ', -1)];
    };
    return s;
  }
  // Joins the monitor lines alone; the info lines are kept apart and are not searched by tests
  // that use log().
  QString log() const { return monitor.join(u'\n'); }
};

// Runs check() first because run() takes its result. The sink refers to the caller's log, which
// outlives the local upgrader. Without a mapper there is nobody to ask about currencies.
RunResult upgrade(const QString& file, int target, RunLog& run, const QString& backups, CurrencyMapper mapper = {}) {
  Upgrader u(paramsOf(file), run.sink());
  u.setCurrencyMapper(std::move(mapper));
  const Check c = u.check();
  return u.run(c, target, {backups, backups}, QStringLiteral("backup.gbk"));
}

// A database of version 24, made once from the version-0 one.
QString version24Template() {
  // Both statics are set up once, the folder before the path that needs it, and the folder is
  // removed at program exit. Tests must copy the returned file, not change it, since later tests
  // start from the same one.
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString f = dir.filePath(QStringLiteral("v24.gdb"));
    QFile::copy(testing_support::version0Template(), f);
    // QFile::copy also copies the permissions of its source, so write access for the owner is set
    // explicitly before the upgrade.
    QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner);
    RunLog run;
    const RunResult r = upgrade(f, 24, run, dir.path());
    // A fatal assertion needs a function returning void, and this lambda returns the path. The
    // failure is therefore recorded without leaving, in the test that first asks for the template.
    if (!r.ok) ADD_FAILURE() << r.message.toStdString() << "\n" << run.log().toStdString();
    return f;
  }();
  return path;
}

// Googletest builds a new fixture for each test, so the folder and the log start empty. Within one
// test the log keeps growing over several upgrades unless it is reset.
struct LateUpgrade : ::testing::Test {
  QTemporaryDir dir;
  QString file;
  RunLog run;
  void start(const QString& from) {
    file = dir.filePath(QStringLiteral("base.gdb"));
    // QFile::copy refuses to overwrite, and the tests that loop over cases call start() again in
    // the same folder. Without the removal their second case would fail here.
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(from, file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  }
  RunResult upgradeTo(int target, CurrencyMapper mapper = {}) {
    return upgrade(file, target, run, dir.path(), std::move(mapper));
  }
  // Runs the statements in order on a connection that lives just for this call, so it is gone
  // before an upgrade starts. The texts hold Cyrillic letters, hence the conversion from UTF-8.
  void exec(std::initializer_list<const char*> statements) {
    db::Connection c;
    c.open(paramsOf(file));
    for (const char* s : statements) c.execute(QString::fromUtf8(s));
  }
  // Connects anew for each value, so the answer comes from what is stored in the file and no
  // connection is kept when start() replaces it.
  QVariant value(const QString& sql) {
    db::Connection c;
    c.open(paramsOf(file));
    return c.scalar(sql);
  }
  int version() { return value(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(); }
};

// Every row of a query as one text per row, sorted.
std::multiset<QString> rowsOf(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  std::multiset<QString> rows;
  for (q.first(); !q.eof(); q.next()) {
    QStringList cells;
    // NULL gets its own text so that it differs from an empty string. The multiset makes the order
    // of the rows irrelevant but still counts duplicates.
    for (int i = 0; i < q.fieldCount(); ++i) cells << (db::isNull(q.value(i)) ? QStringLiteral("<NULL>") : q.value(i).toString());
    rows.insert(cells.join(u'|'));
  }
  return rows;
}

}  // namespace

// The one test here that goes through the steps from version 0 in a single run. The target 999
// lies beyond the last step, and the run is expected to end at 42.
TEST_F(LateUpgrade, FromVersionZeroTheDatabaseEndsAsANewOne) {
  start(testing_support::version0Template());
  const RunResult r = upgradeTo(999);
  ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << run.log().toStdString();
  EXPECT_EQ(version(), 42);
  // The number of progress calls of a step has to equal what ticks2004() announces. A step that
  // never reported reads as 0 here, because operator[] creates the missing entry.
  for (int k = 25; k <= 42; ++k) {
    const QString label = QStringLiteral("2004.") + QString::number(k);
    EXPECT_EQ(run.ticks[label], ticks2004(k)) << label.toStdString();
  }

  testing_support::TestDatabase fresh;
  db::Connection upgraded;
  upgraded.open(paramsOf(file));
  // The comparison returns a list of differences, so an empty list means equal structures.
  EXPECT_EQ(compareDatabases(upgraded, fresh.connection()), QStringList());
  // The seed rows a new database has, the same in the upgraded one.
  for (const char* sql : {"SELECT ID, NAME, USE_DOC, USE_SEC FROM PLACES", "SELECT ID, PLACE_ID, NAME, NEED_ONE FROM SEC_OBJ",
                          "SELECT * FROM DIR_CURR"}) {
    // Whole row sets are compared, so a row too many in the upgraded database fails as well as a
    // missing or changed one.
    EXPECT_EQ(rowsOf(upgraded, QString::fromUtf8(sql)), rowsOf(fresh.connection(), QString::fromUtf8(sql))) << sql;
  }
  // The ID is left out of the comparison, and COALESCE makes a NULL password equal to an empty
  // one.
  const QString seedUsers = QStringLiteral(
      "SELECT NAME, POST, COALESCE(PWD,''), IS_ADMINISTRATOR, IS_ENABLED, IS_DEFAULT, LOGGED_IN FROM WORKERS");
  // Unlike the seed tables above, users are checked one way: each seed user must occur exactly
  // once, while the users that came with the old database may stand beside them.
  for (const QString& seed : rowsOf(fresh.connection(), seedUsers))
    EXPECT_EQ(rowsOf(upgraded, seedUsers).count(seed), 1u) << seed.toStdString();

  // The data came along: rates by currency code, prices with their short names, directions.
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT RATE FROM CR WHERE IN_ID=840 AND OUT_ID=810 AND RATE_DATE='01.03.2003'"))
                .toDouble(),
            31.5);
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT IN_PRICE_CURR_SHORTNAME1 FROM MAINDATA WHERE ID=100")).toString(),
            QStringLiteral("долл."));
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINDATA")).toInt(), 4);
  // Payment direction 1 means that the contragent pays, -1 that he is paid.
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT PAY_DIR FROM PAYMENTS WHERE ID=1")).toInt(), 1);
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT PAY_DIR FROM PAYMENTS WHERE ID=2")).toInt(), -1);
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT RATE FROM CR_DEF(840, '01.03.2003', '01.03.2003')")).toDouble(), 31.5);
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT MARKA_MODEL FROM MAINBASE WHERE ID=102")).toString(),
            QStringLiteral("Volkswagen Golf"));
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT FULL_ADDR FROM CONTRAGENTS WHERE ID=1")).toString(),
            QStringLiteral("Московская обл., Химки, ул. Ленина, 1"));
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE PLACE_ID=0 AND SALE_DATE IS NOT NULL")).toInt(), 0);
  // Sold on 10.05.2003 without any transit data: the default period of 20 days.
  EXPECT_EQ(upgraded.scalar(QStringLiteral("SELECT TRANSIT_DATE2 FROM MAINBASE WHERE ID=101")).toDateTime().date(),
            QDate(2003, 5, 30));
  const qint64 top = upgraded.scalar(QStringLiteral("SELECT MAX(ID) FROM MAINBASE")).toLongLong();
  // GEN_ID with a step of 0 reads the generator without moving it. It must lie above the greatest
  // ID in use, or the next new record could get an ID that exists already.
  EXPECT_GT(upgraded.scalar(QStringLiteral("SELECT GEN_ID(GET_ID,0) FROM RDB$DATABASE")).toLongLong(), top);
}

// Goes just from 24 to 25, so the results are those of the currency step alone. The old data is
// arranged so that a rewrite in the wrong order, or a rate copied twice, gives a different number.
TEST_F(LateUpgrade, TheCurrencyMappingRewritesEveryOldIdOnceAndCopiesOneRatePerPairAndDay) {
  start(version24Template());
  exec({// 1 -> 840 and 840 -> 978: a chain the rewrite must not follow.
        "INSERT INTO CURRENCY (ID,CODE,NAME,IS_DEFAULT) VALUES (1,'ДОЛ','Доллар',0)",
        "UPDATE CURRENCY SET CODE='EBP' WHERE ID=840",
        // A second rouble: found by its abbreviation, merged with the first.
        "INSERT INTO CURRENCY (ID,CODE,NAME,IS_DEFAULT) VALUES (2,'RUR','Рубль РФ',0)",
        "UPDATE MAINBASE SET IN_PRICE_CURR_ID=1 WHERE ID=102", "UPDATE PAYMENTS SET CURR_ID=1 WHERE ID=1",
        "UPDATE PAYMENTS SET CURR_ID=840 WHERE ID=2",
        // Three rates of one pair and day, a rate with a time of day, a rate between the roubles.
        "INSERT INTO CURRENCYRATE (IN_ID,OUT_ID,RATE_DATE,RATE_VALUE) VALUES (840,810,'01.03.2003 10:00',32)",
        "INSERT INTO CURRENCYRATE (IN_ID,OUT_ID,RATE_DATE,RATE_VALUE) VALUES (840,810,'01.03.2003 12:30',33)",
        "INSERT INTO CURRENCYRATE (IN_ID,OUT_ID,RATE_DATE,RATE_VALUE) VALUES (1,810,'02.03.2003 15:45',30)",
        "INSERT INTO CURRENCYRATE (IN_ID,OUT_ID,RATE_DATE,RATE_VALUE) VALUES (2,810,'03.03.2003',1)"});
  std::map<int, std::pair<QString, int>> asked;
  std::vector<CurrencyChoice> offered;
  const RunResult r = upgradeTo(25, [&](std::vector<CurrencyMapRow>& rows, const std::vector<CurrencyChoice>& choices) {
    offered = choices;
    for (CurrencyMapRow& row : rows) {
      // The proposal has to be noted before the lines below overwrite newId, otherwise the test
      // would compare its own answers.
      asked[row.oldId] = {row.code, row.newId};
      if (row.oldId == 1) row.newId = 840;
      if (row.oldId == 840) row.newId = 978;
    }
    return true;
  });
  ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << run.log().toStdString();
  // A proposal of 0 means that no new currency was found. Old ID 840 now has the code EBP and gets
  // 0, which shows that an equal number is not enough; RUR and РУБ both lead to 810.
  const std::map<int, std::pair<QString, int>> proposed = {{810, {QStringLiteral("РУБ"), 810}},
                                                           {840, {QStringLiteral("EBP"), 0}},
                                                           {1, {QStringLiteral("ДОЛ"), 0}},
                                                           {2, {QStringLiteral("RUR"), 810}}};
  EXPECT_EQ(asked, proposed);
  // Fatal, because the next lines index into the list.
  ASSERT_EQ(offered.size(), 185u);
  EXPECT_EQ(offered[0].text, QStringLiteral("USD Доллар США")) << "the enabled currencies first, by name";
  EXPECT_EQ(offered[1].id, 978);
  EXPECT_EQ(offered[2].id, 810);

  // Car 102 had currency 1 and must end at 840; following the chain would give 978. Cars and
  // payments that had 840 end at 978. Of the rates of 978 to 810 on 01.03.2003 the latest, 33 at
  // 12:30, stays. Together with the rate of 02.03.2003 that makes two rows.
  const struct {
    const char* sql;
    int expected;
  } ids[] = {{"SELECT IN_PRICE_CURR_ID FROM MAINBASE WHERE ID=102", 840},
             {"SELECT IN_PRICE_CURR_ID FROM MAINBASE WHERE ID=100", 978},
             {"SELECT OUT_PRICE_CURR_ID FROM MAINBASE WHERE ID=100", 978},
             {"SELECT SALE_PRICE_CURR_ID FROM MAINBASE WHERE ID=101", 810},
             {"SELECT CURR_ID FROM PAYMENTS WHERE ID=1", 840},
             {"SELECT CURR_ID FROM PAYMENTS WHERE ID=2", 978},
             {"SELECT COUNT(*) FROM CR", 2},
             {"SELECT RATE FROM CR WHERE IN_ID=978 AND OUT_ID=810 AND RATE_DATE='01.03.2003'", 33},
             {"SELECT RATE FROM CR WHERE IN_ID=840 AND OUT_ID=810 AND RATE_DATE='02.03.2003'", 30}};
  for (const auto& c : ids) EXPECT_EQ(value(QString::fromUtf8(c.sql)).toInt(), c.expected) << c.sql;
  const QString log = run.log();
  EXPECT_TRUE(log.contains(QStringLiteral("Старые валюты 810,2 сопоставлены одной валюте 810"))) << log.toStdString();
  // Two of the three rates of that day give way to the one of 12:30, so the message comes twice.
  EXPECT_EQ(log.count(QStringLiteral("уже есть более поздний")), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("978 -> 810 на 01.03.2003 10:00:00: 32")));
  EXPECT_TRUE(log.contains(QStringLiteral("валюта к самой себе")));
  // The three are the rates of 10:00, 12:30 and 15:45, counted before duplicates are dropped.
  EXPECT_TRUE(log.contains(QStringLiteral("У 3 курсов отброшено время суток")));
}

// Three ways to leave old currency 1 without a counterpart. Each must stop at step 2004.25 with
// the database still usable as version 24.
TEST_F(LateUpgrade, AnIncompleteMappingLeavesTheDatabaseAtVersion24) {
  const struct {
    const char* what;
    bool withMapper;
    bool answer;
  } cases[] = {{"nobody to ask", false, false}, {"cancelled", true, false}, {"OK with a gap", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(version24Template());
    exec({"INSERT INTO CURRENCY (ID,CODE,NAME,IS_DEFAULT) VALUES (1,'ДОЛ','Доллар',0)",
          "UPDATE MAINBASE SET IN_PRICE_CURR_ID=1 WHERE ID=102"});
    // start() replaces the file but not the log. Without this reset the message of an earlier case
    // would satisfy the check of a later one.
    run = {};
    CurrencyMapper mapper;
    // The mapper never touches the rows, so in the "OK with a gap" case it agrees while currency 1
    // still has no new ID.
    if (c.withMapper) mapper = [&](std::vector<CurrencyMapRow>&, const std::vector<CurrencyChoice>&) { return c.answer; };
    const RunResult r = upgradeTo(999, mapper);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedStep, QStringLiteral("2004.25"));
    EXPECT_EQ(version(), 24);
    EXPECT_TRUE(run.log().contains(QStringLiteral("Не указаны соответствия валют")));
    // The new currency table must not exist and the car must keep its old currency ID: nothing of
    // the failed step may stay behind.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='DIR_CURR'")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT IN_PRICE_CURR_ID FROM MAINBASE WHERE ID=102")).toInt(), 1);
  }
}

TEST_F(LateUpgrade, DataTheStepsCannotTakeAsItIsIsDecidedAndLogged) {
  // Each case changes a version 24 database with `prepare`, then checks the integer results of the
  // queries in `expect` and looks for `logged` as a part of the log.
  const struct {
    const char* what;
    std::vector<const char*> prepare;
    std::vector<std::pair<const char*, int>> expect;
    const char* logged;
  } cases[] = {
      {"a payment to neither party of its car, every user disabled",
       {"INSERT INTO PAYMENTS (ID,CAR_ID,CONTRAGENT_ID,PAYMENT_DATE,SUMM,CURR_ID,CURR_RATE,IS_PAYED) "
        "VALUES (50,100,6,'01.06.2003',10,810,1,1)",
        "INSERT INTO PAYMENTS (ID,CAR_ID,CONTRAGENT_ID,PAYMENT_DATE,SUMM,CURR_ID,CURR_RATE,IS_PAYED) "
        "VALUES (51,102,2,'01.06.2003',10,810,1,1)",
        "UPDATE WORKERS SET IS_ENABLED=0"},
       {{"SELECT PAY_DIR FROM PAYMENTS WHERE ID=50", 1},  // a buyer elsewhere: pays
        {"SELECT PAY_DIR FROM PAYMENTS WHERE ID=51", -1},  // a supplier elsewhere: is paid
        {"SELECT COUNT(*) FROM PAYMENTS WHERE PAY_DIR IS NULL", 0},
        {"SELECT IS_ENABLED FROM WORKERS WHERE ID=1", 1},
        {"SELECT IS_ENABLED FROM WORKERS WHERE ID=2", 0}},
       "Платежи, контрагент которых не покупатель и не поставщик автомобиля: 50 (автомобиль 100, контрагент 6), "
       "51 (автомобиль 102, контрагент 2)"},
      {"every user disabled and no administrator",
       {"UPDATE WORKERS SET IS_ENABLED=0, IS_ADMINISTRATOR=0"},
       {{"SELECT COUNT(*) FROM WORKERS WHERE IS_ENABLED=1", 0}},
       "Администраторов нет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(version24Template());
    {
      // exec() takes an initializer list and cannot be given a vector, so the statements run here.
      // The inner block ends the connection before the upgrade starts.
      db::Connection conn;
      conn.open(paramsOf(file));
      for (const char* sql : c.prepare) conn.execute(QString::fromUtf8(sql));
    }
    run = {};
    // No mapper is needed: these cases add no currency, and those of the template are matched by
    // the proposals.
    const RunResult r = upgradeTo(36);
    ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << run.log().toStdString();
    for (const auto& [sql, expected] : c.expect) EXPECT_EQ(value(QString::fromUtf8(sql)).toInt(), expected) << sql;
    EXPECT_TRUE(run.log().contains(QString::fromUtf8(c.logged))) << run.log().toStdString();
    // The message appears once in both cases, also where there is no administrator to enable and
    // the users stay disabled.
    EXPECT_EQ(run.log().count(QStringLiteral("Отсутствуют включенные пользователи. Будут включены все администраторы.")), 1);
  }
}

// Runs the tool three times on one file. The first two runs must leave it at version 24, since the
// next one starts from there.
TEST_F(LateUpgrade, TheCommandLineToolTakesTheMappingFromAFileOrStopsAt24) {
  start(version24Template());
  exec({"INSERT INTO CURRENCY (ID,CODE,NAME,IS_DEFAULT) VALUES (1,'ДОЛ','Доллар',0)",
        "UPDATE MAINBASE SET IN_PRICE_CURR_ID=1 WHERE ID=102"});
  auto tool = [&](QStringList args, QString* err) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // The Firebird client takes ISC_USER as the default login, so a value from the developer's
    // shell could change the outcome.
    env.remove(QStringLiteral("ISC_USER"));
    env.insert(QStringLiteral("ISC_PASSWORD"), QString());
    // Keeps the tool's data folder inside the temporary folder, so the test writes nothing to the
    // real home and it is removed with the fixture.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DILERIX_UPGRADE_TOOL), QStringList{file} + args);
    EXPECT_TRUE(p.waitForFinished(300000));
    *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
  };
  QString err;
  // Without any currency option the tool ends with code 3 and names the option that is needed.
  EXPECT_EQ(tool({}, &err), 3);
  EXPECT_TRUE(err.contains(QStringLiteral("--currency-map"))) << err.toStdString();
  EXPECT_EQ(version(), 24);

  // Accepting the proposals is not enough here, as ДОЛ has none. The step fails, which gives code
  // 1 instead of 3, and the message lists the old ID with its code.
  EXPECT_EQ(tool({QStringLiteral("--accept-proposed-currencies"), QStringLiteral("--to"), QStringLiteral("25")}, &err), 1);
  EXPECT_TRUE(err.contains(QStringLiteral("Не указаны соответствия старых валют: 1 (ДОЛ)"))) << err.toStdString();
  EXPECT_EQ(version(), 24);

  const QString map = dir.filePath(QStringLiteral("currencies.txt"));
  {
    QFile f(map);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Shows the accepted forms: a comment line, a currency code after a space, and a number after
    // an equals sign. Old currency 810 is not listed and the run still succeeds. Leaving the block
    // closes the file, so its content is written before the tool reads it.
    f.write("# old id, new currency\n1 USD\n840 = 840\n");
  }
  EXPECT_EQ(tool({QStringLiteral("--currency-map"), map}, &err), 0) << err.toStdString();
  EXPECT_EQ(version(), 42);
  EXPECT_EQ(value(QStringLiteral("SELECT IN_PRICE_CURR_ID FROM MAINBASE WHERE ID=102")).toInt(), 840);
}

// Covers values taken from stored documents: with and without an XML declaration, with spaces
// around the text, and a document that is not XML at all.
TEST_F(LateUpgrade, StoredDocumentValuesAreReadFromTheXmlItself) {
  start(version24Template());
  exec({"INSERT INTO DOCS_INFO (ID,NAME,SHOW_IN_STORE,SHOW_IN_JOURNAL,SHOW_IN_ORDERS,SHOW_IN_RESERVE) "
        "VALUES (20,'Договор комиссии',1,1,1,1)",
        "INSERT INTO DOCS (CAR_ID,DOC_ID,XML_DATA) VALUES (102,20,'<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<data><c_proxy> № 5 от 01.02.2003 </c_proxy></data>')",
        "INSERT INTO DOCS (CAR_ID,DOC_ID,XML_DATA) VALUES (100,20,'<data><c_proxy>№ 0000 от 2003 г.</c_proxy></data>')",
        "INSERT INTO DOCS (CAR_ID,DOC_ID,XML_DATA) VALUES (101,20,'no xml')",
        "INSERT INTO DOCS (CAR_ID,DOC_ID,XML_DATA) VALUES (103,15,'<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<data><tr_d1>01.06.2003</tr_d1><tr_d2>15.06.2003</tr_d2></data>')"});
  // The text 'no xml' must not make a step fail; the run has to succeed before the values are
  // looked at.
  const RunResult r = upgradeTo(34);
  ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << run.log().toStdString();
  EXPECT_EQ(value(QStringLiteral("SELECT P_REASON FROM MAINBASE WHERE ID=102")).toString(),
            QStringLiteral("доверенности № 5 от 01.02.2003"));
  // The number 0000 without a full date does not count as a reason, so the field stays NULL, as it
  // does for the unreadable document of car 101.
  EXPECT_TRUE(db::isNull(value(QStringLiteral("SELECT P_REASON FROM MAINBASE WHERE ID=100"))));
  EXPECT_TRUE(db::isNull(value(QStringLiteral("SELECT P_REASON FROM MAINBASE WHERE ID=101"))));
  // Car 103 takes the end date from tr_d2 of its document. Car 101 has no such date and gets its
  // sale date of 10.05.2003 plus 20 days, 30.05.2003.
  EXPECT_EQ(value(QStringLiteral("SELECT TRANSIT_DATE2 FROM MAINBASE WHERE ID=103")).toDateTime().date(), QDate(2003, 6, 15));
  EXPECT_EQ(value(QStringLiteral("SELECT TRANSIT_DATE2 FROM MAINBASE WHERE ID=101")).toDateTime().date(), QDate(2003, 5, 30));
  EXPECT_TRUE(run.log().contains(QStringLiteral("Обновление информации по доверенностям...")));
}
