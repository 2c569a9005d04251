// Databases of the 7.x family: the steps up to 7.3, the conversion into version 0 and the
// whole way to the current structure.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_schema_compare.h"
#include "dbupgrade/kv_update.h"
#include "dbupgrade/kv_update_legacy.h"
#include "tests/dbupgrade/legacy_db.h"
#include "tests/support/test_db.h"

using namespace dbupgrade;
using testing_support::LegacyVersion;

namespace {

// Each test gets a fresh fixture, and with it an empty folder and empty logs. The sink holds a
// pointer to the fixture, which is sound because an Upgrader local to a test body is destroyed
// before the fixture.
struct LegacyRun : ::testing::Test {
  // Must stay declared before backups, whose initialiser already calls dir.filePath().
  QTemporaryDir dir;
  QString backups = dir.filePath(QStringLiteral("backups"));
  QStringList info, monitor;
  std::map<QString, int> ticks;  // progress advances per step label
  // The last stage text reported. Its last word is taken as the step label, under which progress
  // calls are counted.
  QString stage;

  // Gives a test its own writable copy of the template and makes the backup folder. A second
  // database in the same test needs another name, since a file of the same name is replaced.
  QString copy(LegacyVersion v, const QString& name = QStringLiteral("base.gdb")) {
    const QString file = dir.filePath(name);
    // QFile::copy() does not overwrite, so a file left from an earlier pass would make it fail.
    QFile::remove(file);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(QFile::copy(testing_support::legacyTemplate(v), file));
    // The copy takes over the permissions of the template, so a read-only template would otherwise
    // give a database that cannot be upgraded.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    QDir().mkpath(backups);
    return file;
  }
  static db::ConnectParams params(const QString& file) {
    const db::ServiceCredentials c = testing_support::testCredentials();
    return {testing_support::connectionStringOf(file), c.user, c.password};
  }
  // Turns the callbacks of the upgrade into data that a test can check afterwards: two logs and a
  // count of progress calls.
  UpgradeSink sink() {
    UpgradeSink s;
    s.info = [this](const QString& l) { info << l; };
    s.monitor = [this](const QString& l) { monitor << l; };
    s.stage = [this](const QString& l) { stage = l; };
    s.progress = [this](int, int) {
      if (!stage.isEmpty()) ++ticks[stage.section(u' ', -1)];
    };
    return s;
  }
  // Takes the same way as a real upgrade: the result of check() is handed to run(). One folder
  // serves for both paths of the run.
  RunResult upgrade(Upgrader& u, int target) {
    const Check c = u.check();
    return u.run(c, target, {backups, backups}, QStringLiteral("backup_test.gbk"));
  }
  // Returned as std::string because GoogleTest can print that into a failure message.
  std::string log() const { return monitor.join(u'\n').toStdString(); }
};

// The first row, its columns joined by "|"; dates as dd.MM.yyyy, numbers without trailing zeros.
QString valueOf(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  // Told apart from "NULL", so a missing record cannot pass for an empty column.
  if (q.eof()) return QStringLiteral("no row");
  QStringList out;
  // Twelve significant digits are enough for the sums in use and hide binary noise: a stored 74.12
  // prints as 74.12 and not as 74.120000000000005.
  for (int i = 0; i < q.fieldCount(); ++i) {
    const QVariant v = q.value(i);
    if (db::isNull(v))
      out << QStringLiteral("NULL");
    else if (v.typeId() == QMetaType::QDateTime)
      out << v.toDateTime().date().toString(QStringLiteral("dd.MM.yyyy"));
    else if (v.typeId() == QMetaType::Double)
      out << QString::number(v.toDouble(), 'g', 12);
    else
      out << v.toString();
  }
  return out.join(u'|');
}

// Each row of the 7.x test databases reaches one rule of the conversion.
const struct {
  // Used only in the failure message, to say which rule was broken.
  const char* rule;
  // Only the first row is read, so a query should pick one record or return an aggregate.
  const char* query;
  // Written in the form valueOf() returns, so "31.5|252000" stands for two columns and "NULL" for
  // a null value.
  const char* expected;
} kRules[] = {
    {"organisation named by its full name, address from the organisation address",
     "SELECT ADDR FROM CONTRAGENTS WHERE ID=1", "г. Москва, ул. Цветочная, 5"},
    {"supplier", "SELECT C_TYPE FROM CONTRAGENTS WHERE ID=2", "2"},
    {"private person delivering a car is a committent", "SELECT C_TYPE FROM CONTRAGENTS WHERE ID=3", "3"},
    {"committent pays by commission", "SELECT PAY_TYPE FROM CONTRAGENTS WHERE ID=3", "2"},
    {"negative waiting days become 0", "SELECT PAY_WAIT_DAYS FROM CONTRAGENTS WHERE ID=3", "0"},
    {"supplier with waiting days pays later", "SELECT PAY_TYPE FROM CONTRAGENTS WHERE ID=2", "1"},
    {"name blanks collapsed", "SELECT NAME FROM CONTRAGENTS WHERE ID=4", "ИВАНОВ ИВАН"},
    {"inactive counterparty", "SELECT IS_ENABLED FROM CONTRAGENTS WHERE ID=4", "0"},
    {"date of issue taken out of the issuer", "SELECT PASSP_GIV, PASSP_GIV_DATE FROM CONTRAGENTS WHERE ID=4",
     "ОВД г. Москвы|12.03.2001"},
    {"issuer without a date unchanged", "SELECT PASSP_GIV, COALESCE(PASSP_GIV_DATE,'-') FROM CONTRAGENTS WHERE ID=5",
     "ОВД 5-е отд.|-"},
    {"short date of issue", "SELECT PASSP_GIV_DATE FROM CONTRAGENTS WHERE ID=8", "01.02.1999"},
    {"discount 0 becomes the gold card", "SELECT DISC_TYPE FROM CONTRAGENTS WHERE ID=1", "1"},
    {"discount 2 becomes the bronze card", "SELECT DISC_TYPE FROM CONTRAGENTS WHERE ID=2", "3"},
    {"unknown discount becomes none", "SELECT DISC_TYPE FROM CONTRAGENTS WHERE ID=3", "0"},
    {"duplicate private buyer merged", "SELECT COUNT(*) FROM CONTRAGENTS WHERE ID=6", "0"},
    {"duplicate organisation merged", "SELECT COUNT(*) FROM CONTRAGENTS WHERE ID=7", "0"},
    {"own firm from the options", "SELECT NAME, ADDR, C_TYPE FROM CONTRAGENTS WHERE C_TYPE=1",
     "ООО Автосалон|г. Москва, ул. Ленина, 1|1"},
    {"seller is the own firm", "SELECT COUNT(*) FROM MAINBASE WHERE SELLER_ID<>(SELECT ID FROM CONTRAGENTS WHERE C_TYPE=1)",
     "0"},
    {"representative of a supplier", "SELECT C_TYPE, PARENT_ID FROM CONTRAGENTS WHERE NAME='Сидоров Сидор'", "4|2"},
    {"representative of a committent", "SELECT C_TYPE FROM CONTRAGENTS WHERE NAME='Доверенный Дмитрий'", "5"},
    {"holder becomes a restored private buyer",
     "SELECT C.NAME, C.P_TYPE, C.ADDR, C.COMMENT FROM MAINBASE M JOIN CONTRAGENTS C ON "
     "C.ID=M.BUYER_ID WHERE M.ID=101",
     "Иванов Иван Иванович|2|г. Тула|Восстановлен при автоматическом обновлении"},
    {"same holder and passport: the same buyer",
     "SELECT COUNT(DISTINCT BUYER_ID) FROM MAINBASE WHERE ID IN (101,102)", "1"},
    {"holder through a representative: the organisation",
     "SELECT BUYER_ID FROM MAINBASE WHERE ID=103", "1"},
    {"holder through a representative: the representative",
     "SELECT C.NAME, C.PARENT_ID, C.C_TYPE FROM MAINBASE M JOIN CONTRAGENTS C ON C.ID=M.B_PROXY_ID "
     "WHERE M.ID=103",
     "Иванов Иван Иванович|1|4"},
    {"known organisation through its known representative",
     "SELECT M.BUYER_ID, C.NAME, C.PARENT_ID, (SELECT COUNT(*) FROM CONTRAGENTS X WHERE X.NAME=C.NAME) FROM MAINBASE M "
     "JOIN CONTRAGENTS C ON C.ID=M.B_PROXY_ID WHERE M.ID=108",
     "2|Сидоров Сидор|2|1"},
    {"organisation buyer pays cashless", "SELECT SUMM, MONEY_TYPE FROM PAYMENTS WHERE CAR_ID=108", "70000|1"},
    {"short person part: no split",
     "SELECT C.NAME, C.P_TYPE FROM MAINBASE M JOIN CONTRAGENTS C ON C.ID=M.BUYER_ID WHERE M.ID=104",
     "ООО Ромашка ч/з Петров|2"},
    {"reserved by a merged duplicate", "SELECT PLACE_ID, BUYER_ID FROM MAINBASE WHERE ID=105", "3|5"},
    {"reservation prepayment kept",
     "SELECT CONTRAGENT_ID, SUMM, MONEY_TYPE FROM PAYMENTS WHERE CAR_ID=105", "5|5000|1"},
    {"sold and reserved cars each have a sale", "SELECT COUNT(*) FROM SALES WHERE ID IS NOT NULL", "6"},
    {"no sale rows without an id", "SELECT COUNT(*) FROM SALES WHERE ID IS NULL", "0"},
    {"car from a committent is on commission",
     "SELECT COMMITTENT_ID, SUPPLIER_ID, IS_USED FROM MAINBASE WHERE ID=106", "3|0|1"},
    {"buyer payment carried over", "SELECT SUMM, MONEY_TYPE, COMMENT FROM PAYMENTS WHERE CAR_ID=101",
     "60000|0|аванс"},
    {"payment of a car without buyer not carried", "SELECT COUNT(*) FROM PAYMENTS WHERE COMMENT='без покупателя'", "0"},
    {"supplier payment tied by VIN",
     "SELECT SUMM, IS_CAR_PAYMENT FROM PAYMENTS WHERE CAR_ID=100 AND CONTRAGENT_ID=2 AND SUMM>0", "8000|1"},
    {"supplier refund", "SELECT IS_CAR_PAYMENT FROM PAYMENTS WHERE CAR_ID=100 AND SUMM<0", "0"},
    {"supplier payment without VIN not carried", "SELECT COUNT(*) FROM PAYMENTS WHERE COMMENT='Аванс без номера'", "0"},
    {"sale without payment gets a settlement row",
     "SELECT SUMM, MONEY_TYPE, COMMENT FROM PAYMENTS WHERE CAR_ID=102",
     "95000|0|покупка а.м. ВАЗ 2107, VIN XTA21060000000102"},
    {"sale with a payment gets none", "SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=101", "1"},
    {"commission settlement", "SELECT SUMM, MONEY_TYPE FROM PAYMENTS WHERE CAR_ID=106 AND CONTRAGENT_ID=3",
     "50000|0"},
    {"supply settlement of an organisation",
     "SELECT MONEY_TYPE, COMMENT FROM PAYMENTS WHERE CAR_ID=107",
     "1|поставка а.м. Volkswagen Golf, VIN WVWZZZ1JZ00000107"},
    {"purchase in dollars at the day's rate", "SELECT IN_PRICE_CURR_RATE, IN_PRICE_NAT FROM MAINBASE WHERE ID=100",
     "31.5|252000"},
    {"purchase in the national currency", "SELECT IN_PRICE_CURR_RATE FROM MAINBASE WHERE ID=101", "1"},
    {"no rate on the day", "SELECT IN_PRICE_CURR_RATE FROM MAINBASE WHERE ID=107", "0"},
    {"list price keeps the purchase currency", "SELECT OUT_PRICE, OUT_PRICE_CURR_ID FROM MAINBASE WHERE ID=100",
     "300000|2"},
    {"sale in the national currency", "SELECT SALE_PRICE, SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE "
                                      "FROM MAINBASE WHERE ID=102",
     "95000|1|1"},
    {"sales tax for private buyers", "SELECT SALE_CALC_NSP FROM MAINBASE WHERE ID=102", "1"},
    {"VAT rate from the options", "SELECT IN_NDS_RATE, SALE_NSP_RATE FROM MAINBASE WHERE ID=100", "18|0"},
    {"stored rate to 0.01", "SELECT RATE_VALUE FROM CURRENCYRATE WHERE RATE_DATE='02.03.2003'", "74.12"},
    {"rates against the national currency", "SELECT COUNT(*) FROM CURRENCYRATE WHERE OUT_ID=1", "2"},
    {"short names of the currencies", "SELECT SHORTNAME1 FROM CURRENCY WHERE ID=1", "руб."},
    {"two-digit year", "SELECT PROD_YEAR FROM MAINBASE WHERE ID=100", "1998"},
    {"four-digit year", "SELECT PROD_YEAR FROM MAINBASE WHERE ID=101", "2002"},
    {"year that is no year", "SELECT PROD_YEAR FROM MAINBASE WHERE ID=107", "NULL"},
    {"cylinders with a word after the number", "SELECT ENGINE_CYL, ENGINE_VALVES FROM MAINBASE WHERE ID=100", "4|8"},
    {"plain cylinders", "SELECT ENGINE_CYL FROM MAINBASE WHERE ID=101", "4"},
    {"mileage", "SELECT MILEAGE FROM MAINBASE WHERE ID=106", "90000"},
    {"make and model blanks", "SELECT MARKA, MODEL FROM MAINBASE WHERE ID=100", "ВАЗ|2106 люкс"},
    {"in the price list", "SELECT IN_PRICELIST FROM MAINBASE WHERE ID=100", "1"},
    {"invoice number", "SELECT INVOICE_N FROM MAINBASE WHERE ID=100", "Н-17"},
    {"property document", "SELECT PROP_DOC_NAME, PROP_DOC_N FROM MAINBASE WHERE ID=101", "справка-счет|000123"},
    {"missing chassis", "SELECT CHASSIS_N FROM MAINBASE WHERE ID=100", "-"},
    {"chassis kept", "SELECT CHASSIS_N FROM MAINBASE WHERE ID=102", "CH-102"},
    {"negative mass", "SELECT FULL_MASS FROM MAINBASE WHERE ID=100", "0"},
    {"equipment present", "SELECT IS_PRESENT, CHAR_LENGTH(COMMENT) FROM CAR_COMPLECT WHERE ID=1", "1|255"},
    {"equipment absent", "SELECT IS_PRESENT FROM CAR_COMPLECT WHERE ID=2", "0"},
    {"tuning", "SELECT PARTS_NO_OLD, GROUP_NAME FROM CAR_TUNING WHERE ID=1", "A1|Группа 1"},
    {"equipment generator", "SELECT GEN_ID(CAR_COMPLECT_ID,0) FROM RDB$DATABASE", "2"},
    {"warehouse out of use", "SELECT IS_ENABLED FROM SKLAD WHERE ID=2", "0"},
    {"default user", "SELECT IS_DEFAULT FROM WORKERS WHERE ID=1", "1"},
    {"administrator added, not default",
     "SELECT IS_ADMINISTRATOR, IS_DEFAULT, COALESCE(PWD,'-') FROM WORKERS WHERE NAME='Администратор'",
     "1|0|-"},
    {"advertising sources", "SELECT COUNT(*), GEN_ID(ADVERTS_ID,0) FROM ADVERTS", "2|2"},
    {"blank used", "SELECT STATUS, DOC_TYPE, USE_DATE FROM STRICTDOCS WHERE ID=1",
     "1|справка-счет|10.05.2003"},
    {"blank spoilt", "SELECT STATUS, DOC_TYPE FROM STRICTDOCS WHERE ID=2", "2|транзитный номер"},
    {"discount cards", "SELECT DISCOUNT FROM DIR_DISCOUNTS WHERE ID=1", "3"},
    {"missing discount counts 0", "SELECT DISCOUNT FROM DIR_DISCOUNTS WHERE ID=3", "0"},
    {"counters", "SELECT COUNT(*) FROM COUNTERS", "8"},
    {"rights seeded", "SELECT COUNT(*), (SELECT COUNT(*) FROM SEC_PLACES) FROM SEC_OBJ", "49|6"},
    {"country of addressed counterparties", "SELECT COUNTRY FROM CONTRAGENTS WHERE ID=2", "Россия"},
    {"version", "SELECT DB_VERSION FROM OPTIONS", "0"},
    {"view of the cars", "SELECT COUNT(*) FROM MAINDATA", "9"},
};

}  // namespace

// Checks where the queue starts for a version text and how long it then is. With target 0 the
// number of steps is 25 minus the start: 25 - 19 = 6, 25 - 21 = 4, 25 - 24 = 1.
TEST(LegacyQueue, StartPositionsAndSteps) {
  const struct {
    const char* text;
    // 0 means that the version is not known and has no queue.
    int start;
    int steps;
  } cases[] = {{"7.0.27.46", 19, 6}, {"7.1.0.0", 19, 6}, {"7.1.1.2", 21, 4}, {"7.2.1.0", 23, 2}, {"7.3.4.0", 24, 1},
               {"7.4.0.0", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(legacyStartIndex(QString::fromLatin1(c.text)), c.start) << c.text;
    if (!c.start) continue;
    const auto queue = buildQueue(c.start, 0);
    // ASSERT, because back() below must not be called on an empty queue.
    ASSERT_EQ(static_cast<int>(queue.size()), c.steps) << c.text;
    EXPECT_EQ(queue.back().label, QStringLiteral("8.0.0.0"));
    // A target far beyond the last version is cut to what exists, so the queue grows by
    // LastStepAvailable and not by 999.
    EXPECT_EQ(buildQueue(c.start, 999).size(), queue.size() + LastStepAvailable);
  }
  int ticks = 0;
  for (const auto& s : buildQueue(19, 0)) ticks += s.ticks;
  // Six addends for the six steps, 248 in all. Only the total is checked here;
  // ConversionRulesFromBothVersions compares each step's share with the calls really made.
  EXPECT_EQ(ticks, 7 + 27 + 5 + 2 + 11 + 196);
}

// The five steps make of a 7.0.27.46 database exactly what version 7.3.1.0 wrote.
TEST_F(LegacyRun, TheSmallStepsReachTheStructureOfSevenThree) {
  const QString file = copy(LegacyVersion::V7_0_27_46);
  Upgrader u(params(file), sink());
  // run() is not used here, so the connection that the steps work on has to be opened first.
  u.reconnect();
  // The order counts, as each step expects the structure left by the one before. ASSERT stops at
  // the first failure, since later results would mean nothing.
  for (int code : {710100, 710101, 710202, 710203, 703}) {
    const int before = u.progressPosition();
    ASSERT_TRUE(runLegacyStep(u, code)) << code;
    (void)before;
  }
  db::Connection& c = u.connection();
  EXPECT_EQ(valueOf(c, QStringLiteral("SELECT VERSIONQD FROM OPTIONS")), QStringLiteral("7.3.1.0"));
  // The 7.0 database starts with «старый адрес» in this column, so the value can only have come
  // from ADDRESSOFORG.
  EXPECT_EQ(valueOf(c, QStringLiteral("SELECT ADDRESS FROM BUYER WHERE ID=1")), QStringLiteral("г. Москва, ул. Цветочная, 5"));
  // The sum checks both new columns at once: if either were NULL, the result would be NULL and not
  // 2.
  EXPECT_EQ(valueOf(c, QStringLiteral("SELECT ZX + ZY FROM PRINTPARAMS WHERE ID=6")), QStringLiteral("2"));
  db::Connection other;
  // The second name matters: with the default one, copy() would try to replace the database that
  // the Upgrader still has open.
  other.open(params(copy(LegacyVersion::V7_3_1_0, QStringLiteral("seven-three.gdb"))));
  // An empty list means no differences; on failure GoogleTest prints the ones found.
  EXPECT_EQ(compareDatabases(c, other), QStringList());
}

TEST_F(LegacyRun, ConversionRulesFromBothVersions) {
  for (const LegacyVersion v : {LegacyVersion::V7_0_27_46, LegacyVersion::V7_3_1_0}) {
    const QString file = copy(v);
    // Otherwise the second pass could find its expected messages among those of the first.
    monitor.clear();
    {
      // The inner block ends the Upgrader before the file is opened again to read the result.
      Upgrader u(params(file), sink());
      const RunResult r = upgrade(u, 0);
      ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << log();
      EXPECT_EQ(r.reachedVersion, 0);
    }
    // Each step advances the progress as often as its share of the bar.
    for (const QueuedStep& step : buildQueue(v == LegacyVersion::V7_0_27_46 ? 19 : 24, 0))
      EXPECT_EQ(ticks[step.label], step.ticks) << step.label.toStdString();
    ticks.clear();
    db::Connection c;
    c.open(params(file));
    // EXPECT lets the loop go on after a failure, so one run reports every broken rule.
    for (const auto& rule : kRules)
      EXPECT_EQ(valueOf(c, QString::fromUtf8(rule.query)), QString::fromUtf8(rule.expected)) << rule.rule;
    // What did not convert is named in the log.
    const QString all = monitor.join(u'\n');
    // These need only occur somewhere in the joined log. Apart from the year 98, which is
    // converted and still reported, they concern values or objects that could not be carried over
    // in full.
    for (const char* mark : {"ID=100: из значения «4 цил.»", "ID=100: год выпуска «98» записан как 1998",
                             "ID=107: год выпуска «abc» не распознан", "Платеж покупателя ID=3",
                             "Платеж поставщику ID=3", "Представление V_HOLDERS", "Триггер CLIENTMONEY_BI"})
      EXPECT_TRUE(all.contains(QString::fromUtf8(mark))) << mark;
    // Stricter than the search above: QStringList::contains() needs an entry equal to the whole
    // text.
    for (const char* topic : {"контрагентам", "ценам", "платежам", "комплектации", "тюнингу"})
      EXPECT_TRUE(monitor.contains(QStringLiteral("Обновление информации по %1...").arg(QString::fromUtf8(topic))));
    // Closed before the removal, because some platforms refuse to delete a file that is open.
    c.close();
    QFile::remove(file);
  }
}

// Converted and upgraded, a 7.0.27.46 database has the structure of a new one.
TEST_F(LegacyRun, AllTheWayToTheCurrentStructure) {
  const QString file = copy(LegacyVersion::V7_0_27_46);
  {
    Upgrader u(params(file), sink());
    // Answers false and leaves the rows as they were offered, so the run needs no user and must
    // succeed without a mapping made by hand.
    u.setCurrencyMapper([](std::vector<CurrencyMapRow>&, const std::vector<CurrencyChoice>&) { return false; });
    const RunResult r = upgrade(u, 999);
    ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << log();
    // The target was 999, yet the version reported must be the one really reached.
    EXPECT_EQ(r.reachedVersion, SchemaVersion);
  }
  db::Connection c;
  c.open(params(file));
  testing_support::TestDatabase fresh;
  // This compares structure only and would not notice lost rows, hence the queries that follow.
  EXPECT_EQ(compareDatabases(c, fresh.connection()), QStringList());
  // Values from the old database that must survive the conversion and all later steps. The query
  // with SUMM=60000 in its condition asks only whether that payment is still there; another
  // payment for the car would not make it fail.
  const struct {
    const char* query;
    const char* expected;
  } carried[] = {
      {"SELECT NAME FROM CONTRAGENTS WHERE ID=4", "ИВАНОВ ИВАН"},
      {"SELECT C.NAME FROM MAINBASE M JOIN CONTRAGENTS C ON C.ID=M.BUYER_ID WHERE M.ID=102", "Иванов Иван Иванович"},
      {"SELECT IN_PRICE, IN_PRICE_NAT FROM MAINBASE WHERE ID=100", "8000|252000"},
      {"SELECT SALE_PRICE_NAT FROM MAINBASE WHERE ID=102", "95000"},
      {"SELECT SUMM FROM PAYMENTS WHERE CAR_ID=101 AND CONTRAGENT_ID=(SELECT BUYER_ID FROM MAINBASE WHERE ID=101) "
       "AND SUMM=60000",
       "60000"},
      {"SELECT SUMM FROM PAYMENTS WHERE CAR_ID=105 AND CONTRAGENT_ID=5", "5000"},
  };
  for (const auto& r : carried) EXPECT_EQ(valueOf(c, QString::fromUtf8(r.query)), QString::fromUtf8(r.expected)) << r.query;
}

// Makes the conversion fail after the small steps have succeeded and checks that the database
// returns to its state before the first step, not to 7.3.
TEST_F(LegacyRun, AFailureInTheConversionRestoresTheSevenXDatabase) {
  const QString file = copy(LegacyVersion::V7_0_27_46);
  const QString templates = dir.filePath(QStringLiteral("update"));
  QDir().mkpath(templates + QStringLiteral("/docs/2004.0"));
  // Opening and closing leaves an empty file. Its content does not matter, because the loader set
  // below throws without reading it.
  QFile f(templates + QStringLiteral("/docs/2004.0/default_documents.xml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  Upgrader u(params(file), sink());
  // Stands in for the template loader and throws the text that the log has to repeat.
  u.setTemplates(templates, [](db::Connection&, const QString&, const QString&, const auto&) {
    throw db::Error(QStringLiteral("шаблон не читается"));
  });
  const RunResult r = upgrade(u, 999);
  EXPECT_FALSE(r.ok);
  // Everything before the conversion went through, so this step is the one to be named.
  EXPECT_EQ(r.failedStep, QStringLiteral("8.0.0.0"));
  const QString all = monitor.join(u'\n');
  EXPECT_TRUE(all.contains(QStringLiteral("шаблон не читается\r\rКод ошибки: 80:"))) << log();
  EXPECT_TRUE(all.contains(QStringLiteral("\rMAINBASE_ID=108"))) << "the last sold car the holders gave";
  // The small steps are reported as done although the restore then takes them back as well.
  EXPECT_TRUE(info.contains(QStringLiteral("Обновление до версии 7.3 выполнено")));
  EXPECT_TRUE(info.contains(QStringLiteral("База данных восстановлена из ") + r.backupFile));
  db::Connection c;
  c.open(params(file));
  EXPECT_EQ(valueOf(c, QStringLiteral("SELECT VERSIONQD FROM OPTIONS")), QStringLiteral("7.0.27.46"));
  db::Connection original;
  // A new copy of the template under another name serves as the untouched original.
  original.open(params(copy(LegacyVersion::V7_0_27_46, QStringLiteral("original.gdb"))));
  // The version text alone would not show columns left behind by the small steps.
  EXPECT_EQ(compareDatabases(c, original), QStringList());
}

TEST_F(LegacyRun, UnknownSevenXVersionsAreRefused) {
  const QString file = copy(LegacyVersion::V7_0_27_46);
  const struct {
    const char* version;
    const char* expect;  // nullptr: refused without a message
  } cases[] = {{"7.4.0.0", "Неизвестная версия базы данных\r\n\r\nОбновление отменено"}, {"8.1", nullptr}, {"", nullptr}};
  // One file serves all cases, since each pass overwrites the version text first.
  for (const auto& c : cases) {
    {
      // The block closes this connection before the Upgrader looks at the file.
      db::Connection conn;
      conn.open(params(file));
      // No WHERE is needed, as OPTIONS holds a single row.
      conn.execute(QStringLiteral("UPDATE OPTIONS SET VERSIONQD='%1'").arg(QLatin1String(c.version)));
    }
    Upgrader u(params(file), sink());
    const Check check = u.check();
    EXPECT_EQ(check.verdict, Verdict::Refused) << c.version;
    // In Qt a null and an empty QString compare equal, so both forms of "no message" pass.
    EXPECT_EQ(check.message, c.expect ? QString::fromUtf8(c.expect) : QString()) << c.version;
  }
}
