// The benchmark data set: what it writes must be a database the program could have written.

#include <gtest/gtest.h>

#include <QStringList>

#include "bench/data_gen.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// Serves both as the default size of a run and as the expected total, so the row counts and the
// fingerprint length follow it when it changes. The run has to stay big enough for five folders,
// unpaid payments and foreign currency payments to turn up.
constexpr int kCars = 300;

// Runs the generator on the caller's connection and hands back its summary. The fixed default seed
// makes a broken rule show up again on the next run with the same rows.
bench::GenSummary fill(db::Connection& c, std::uint64_t seed = 7, int cars = kCars) {
  bench::GenOptions o;
  o.cars = cars;
  o.seed = seed;
  o.commitEvery = 700;  // several commits even in a small run
  return bench::generate(c, o);
}

int count(db::Connection& c, const QString& sql) { return c.scalar(sql).toInt(); }

// Tables whose ID values must be unique across the whole group, not just within one table.
// expectConsistent builds a query on ID from each name, so a table added here needs a column of
// that name.
const char* kIdTables[] = {"MAINBASE", "CONTRAGENTS", "PAYMENTS", "CAR_COMPLECT", "CAR_CHARGES",
                           "STRICTDOCS", "SKLAD",       "ADVERTS",  "DIR_COLORS",   "COMPLECT",
                           "DIR_COMPLECT", "DIR_CHARGES", "ENGINE", "DIR_CAR"};

// Each statement counts the rows that break one rule of the program's data.
struct Rule {
  // Printed when the count is not zero, so it is worded as the fault that was found, not as the
  // rule.
  const char* name;
  // Must return a single number that is 0 when the rule holds. The text is read as UTF-8 because
  // one statement compares with a Cyrillic document type.
  const char* sql;
};

// NOT EXISTS counts a NULL reference as well as a dangling one: with BUYER_ID NULL the subquery
// matches nothing and the car is counted. COUNT(DISTINCT ...) skips NULLs, so a sale where one car
// lacks a buyer is caught by the first rule, not by the one on mixed sales. COALESCE lets a car
// without equipment or charges compare 0 with 0. SALE_DATE < IN_DATE is unknown for a car with no
// sale date, so unsold cars pass.
const Rule kRules[] = {
    {"sold or reserved car without an existing buyer",
     "SELECT COUNT(*) FROM MAINBASE M WHERE M.PLACE_ID IN (1,3) "
     "AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.BUYER_ID)"},
    {"sold or reserved car without a selling organisation",
     "SELECT COUNT(*) FROM MAINBASE M WHERE M.PLACE_ID IN (1,3) "
     "AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.SELLER_ID AND C.P_TYPE < 2)"},
    {"sold or reserved car without sale id or sale date",
     "SELECT COUNT(*) FROM MAINBASE WHERE PLACE_ID IN (1,3) AND (COALESCE(SALE_ID, 0) = 0 OR SALE_DATE IS NULL)"},
    {"cars of one sale with different buyers, sellers, dates or folders",
     "SELECT COUNT(*) FROM (SELECT SALE_ID FROM MAINBASE WHERE SALE_ID IS NOT NULL GROUP BY SALE_ID "
     "HAVING COUNT(DISTINCT BUYER_ID) > 1 OR COUNT(DISTINCT SELLER_ID) > 1 OR COUNT(DISTINCT SALE_DATE) > 1 "
     "OR COUNT(DISTINCT PLACE_ID) > 1)"},
    {"car in stock, sold or reserved without supplier or committent",
     "SELECT COUNT(*) FROM MAINBASE M WHERE M.PLACE_ID IN (0,1,3) "
     "AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.SUPPLIER_ID)"},
    {"car in stock, sold or reserved without a warehouse",
     "SELECT COUNT(*) FROM MAINBASE M WHERE M.PLACE_ID IN (0,1,3) "
     "AND NOT EXISTS (SELECT 1 FROM SKLAD S WHERE S.ID = M.STORAGE_ID)"},
    {"car sold before it arrived", "SELECT COUNT(*) FROM MAINBASE WHERE SALE_DATE < IN_DATE"},
    {"representative on a car who does not act for that party",
     "SELECT COUNT(*) FROM MAINBASE M WHERE "
     "(M.B_PROXY_ID > 0 AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.B_PROXY_ID "
     "AND C.PARENT_ID = M.BUYER_ID)) OR "
     "(M.S_PROXY_ID > 0 AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.S_PROXY_ID "
     "AND C.PARENT_ID = M.SELLER_ID)) OR "
     "(M.P_PROXY_ID > 0 AND NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = M.P_PROXY_ID "
     "AND C.PARENT_ID = M.SUPPLIER_ID))"},
    {"payment of a car that does not exist",
     "SELECT COUNT(*) FROM PAYMENTS P WHERE NOT EXISTS (SELECT 1 FROM MAINBASE M WHERE M.ID = P.CAR_ID)"},
    {"payment of a counterparty that does not exist",
     "SELECT COUNT(*) FROM PAYMENTS P WHERE NOT EXISTS (SELECT 1 FROM CONTRAGENTS C WHERE C.ID = P.CONTRAGENT_ID)"},
    {"incoming payment not from the car's buyer",
     "SELECT COUNT(*) FROM PAYMENTS P WHERE P.PAY_DIR = 1 "
     "AND NOT EXISTS (SELECT 1 FROM MAINBASE M WHERE M.ID = P.CAR_ID AND M.BUYER_ID = P.CONTRAGENT_ID)"},
    {"outgoing payment not to the car's supplier or committent",
     "SELECT COUNT(*) FROM PAYMENTS P WHERE P.PAY_DIR = -1 "
     "AND NOT EXISTS (SELECT 1 FROM MAINBASE M WHERE M.ID = P.CAR_ID AND M.SUPPLIER_ID = P.CONTRAGENT_ID)"},
    {"payment direction other than 1 and -1", "SELECT COUNT(*) FROM PAYMENTS WHERE PAY_DIR NOT IN (1, -1)"},
    {"payment in a currency of no directory row",
     "SELECT COUNT(*) FROM PAYMENTS P WHERE NOT EXISTS (SELECT 1 FROM DIR_CURR D WHERE D.ID = P.CURR_ID)"},
    {"equipment of a car that does not exist",
     "SELECT COUNT(*) FROM CAR_COMPLECT E WHERE NOT EXISTS (SELECT 1 FROM MAINBASE M WHERE M.ID = E.CAR_ID)"},
    {"charge of a car that does not exist",
     "SELECT COUNT(*) FROM CAR_CHARGES E WHERE NOT EXISTS (SELECT 1 FROM MAINBASE M WHERE M.ID = E.CAR_ID)"},
    {"stored equipment value differs from the equipment rows",
     "SELECT COUNT(*) FROM MAINBASE M WHERE ABS(COALESCE(M.CA_PRICE_NAT, 0) - "
     "COALESCE((SELECT SUM(E.PRICE * E.PARTS_COUNT) FROM CAR_COMPLECT E WHERE E.CAR_ID = M.ID), 0)) > 0.005"},
    {"stored charges differ from the charge rows",
     "SELECT COUNT(*) FROM MAINBASE M WHERE "
     "ABS(COALESCE(M.CHARGES, 0) - COALESCE((SELECT SUM(E.AMOUNT) FROM CAR_CHARGES E "
     "WHERE E.CAR_ID = M.ID AND E.IS_DAILY <> 1), 0)) > 0.005 OR "
     "ABS(COALESCE(M.DAY_CHARGES, 0) - COALESCE((SELECT SUM(E.AMOUNT) FROM CAR_CHARGES E "
     "WHERE E.CAR_ID = M.ID AND E.IS_DAILY = 1), 0)) > 0.005"},
    {"purchase in a foreign currency at a rate other than the day's stored one",
     "SELECT COUNT(*) FROM MAINBASE M WHERE M.IN_PRICE_CURR_ID <> 810 AND NOT EXISTS (SELECT 1 FROM CR "
     "WHERE CR.IN_ID = M.IN_PRICE_CURR_ID AND CR.OUT_ID = 810 AND CR.RATE_DATE = M.IN_DATE "
     "AND ABS(CR.RATE - M.IN_PRICE_CURR_RATE) < 0.00001)"},
    {"two rates for one pair and day",
     "SELECT COUNT(*) FROM (SELECT IN_ID FROM CR GROUP BY IN_ID, OUT_ID, RATE_DATE HAVING COUNT(*) > 1)"},
    {"VIN that is not 17 characters without I, O and Q",
     "SELECT COUNT(*) FROM MAINBASE WHERE VIN <> '' AND NOT (VIN SIMILAR TO '[A-HJ-NPR-Z0-9]{17}')"},
    {"VIN, engine number or vehicle passport on two cars",
     "SELECT (SELECT COUNT(*) FROM (SELECT VIN FROM MAINBASE WHERE VIN <> '' GROUP BY VIN HAVING COUNT(*) > 1)) + "
     "(SELECT COUNT(*) FROM (SELECT ENGINE_N FROM MAINBASE WHERE ENGINE_N <> '' GROUP BY ENGINE_N "
     "HAVING COUNT(*) > 1)) + "
     "(SELECT COUNT(*) FROM (SELECT PTS FROM MAINBASE WHERE PTS <> '' GROUP BY PTS HAVING COUNT(*) > 1)) "
     "FROM RDB$DATABASE"},
    {"blank on a car that is missing, of another kind, not used or used on another day",
     "SELECT COUNT(*) FROM MAINBASE M WHERE "
     "(COALESCE(M.PROP_DOC_N, '') <> '' AND NOT EXISTS (SELECT 1 FROM STRICTDOCS S WHERE S.NUMBER = M.PROP_DOC_N "
     "AND S.DOC_TYPE = M.PROP_DOC_NAME AND S.STATUS = 1 AND S.USE_DATE = M.SALE_DATE)) OR "
     "(COALESCE(M.TRANSIT_N, '') <> '' AND NOT EXISTS (SELECT 1 FROM STRICTDOCS S WHERE S.NUMBER = M.TRANSIT_N "
     "AND S.DOC_TYPE = 'транзитный номер' AND S.STATUS = 1 AND S.USE_DATE = M.SALE_DATE))"},
    {"blank marked used that no car carries",
     "SELECT COUNT(*) FROM STRICTDOCS S WHERE S.STATUS = 1 AND NOT EXISTS (SELECT 1 FROM MAINBASE M "
     "WHERE M.PROP_DOC_N = S.NUMBER OR M.TRANSIT_N = S.NUMBER)"},
    {"blank number twice", "SELECT COUNT(*) FROM (SELECT NUMBER FROM STRICTDOCS GROUP BY NUMBER HAVING COUNT(*) > 1)"},
    {"counterparty without a name", "SELECT COUNT(*) FROM CONTRAGENTS WHERE COALESCE(NAME, '') = ''"},
    {"representative of something other than an existing organisation",
     "SELECT COUNT(*) FROM CONTRAGENTS C WHERE C.PARENT_ID > 0 AND NOT EXISTS "
     "(SELECT 1 FROM CONTRAGENTS O WHERE O.ID = C.PARENT_ID AND O.P_TYPE < 2)"},
};

// Judges the database as it stands, whatever number of runs filled it. EXPECT is used throughout,
// so one broken rule does not hide the next.
void expectConsistent(db::Connection& c) {
  for (const Rule& r : kRules) EXPECT_EQ(count(c, QString::fromUtf8(r.sql)), 0) << r.name;

  // Every id of every table comes from one generator, which stays above them all.
  const int top = count(c, QStringLiteral("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE"));
  // Gathers one SELECT per table for the check across tables at the end.
  QStringList all;
  for (const char* t : kIdTables) {
    const QString table = QString::fromLatin1(t);
    // The inner query gives one row per repeated id, so ids 5, 5, 7 yield a count of 1 and a table
    // of distinct ids yields 0.
    EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM (SELECT ID FROM %1 GROUP BY ID HAVING COUNT(*) > 1)")
                           .arg(table)),
              0)
        << table.toStdString() << ": an id twice";
    // GEN_ID with a step of 0 reads the generator without moving it. The comparison is strict:
    // with a highest id of 900 the generator must stand at 901 or more. An empty table counts as
    // 0.
    EXPECT_LT(count(c, QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM %1").arg(table)), top) << table.toStdString();
    all << QStringLiteral("SELECT ID FROM %1").arg(table);
  }
  // Sale ids share the number range of the row ids, but several cars may carry the same one.
  // Without DISTINCT two cars of one sale would look like an id drawn twice, and without the NULL
  // filter the unsold cars would form a repeated group of their own.
  all << QStringLiteral("SELECT DISTINCT SALE_ID FROM MAINBASE WHERE SALE_ID IS NOT NULL");
  EXPECT_LT(count(c, QStringLiteral("SELECT COALESCE(MAX(SALE_ID), 0) FROM MAINBASE")), top);
  // The parts are joined with UNION ALL because a plain UNION would remove the very duplicates
  // being counted. A car and a payment that both have id 57 form a group of two and fail here.
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM (SELECT ID FROM (%1) GROUP BY ID HAVING COUNT(*) > 1)")
                         .arg(all.join(QStringLiteral(" UNION ALL ")))),
            0)
      << "an id drawn for two rows of different tables";
}

// Reduces the data to one text line per car, in id order, so two databases can be compared as
// lists. The LEFT JOIN keeps cars without a buyer, and the payments are folded into their number
// and sum. The id is part of the line, so equal lists also mean that ids were drawn in the same
// order.
QStringList fingerprint(db::Connection& c) {
  db::Query q(c);
  q.setSql(QStringLiteral(
      "SELECT M.ID, M.PLACE_ID, M.VIN, M.MARKA_MODEL, M.COLOR, M.IN_DATE, M.IN_PRICE, M.SALE_DATE, B.NAME, "
      "(SELECT COUNT(*) || '/' || SUM(P.SUMM) FROM PAYMENTS P WHERE P.CAR_ID = M.ID) "
      "FROM MAINBASE M LEFT JOIN CONTRAGENTS B ON B.ID = M.BUYER_ID ORDER BY M.ID"));
  q.open();
  QStringList rows;
  for (q.first(); !q.eof(); q.next()) {
    QStringList row;
    for (int i = 0; i < q.fieldCount(); ++i) row << q.value(i).toString();
    rows << row.join(u'|');
  }
  return rows;
}

TEST(DataGen, FillsEveryFolderAndTheCarListReadsEveryCar) {
  TestDatabase t;
  auto& c = t.connection();
  const bench::GenSummary s = fill(c);

  // The summary tells the truth about a database that held none of these rows before.
  for (const auto& [table, rows] : s.rows) {
    if (table == QLatin1String("COUNTERS")) continue;  // updated, not inserted
    EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), rows) << table.toStdString();
  }
  EXPECT_EQ(s.rowsOf(QStringLiteral("MAINBASE")), kCars);
  // A loose lower bound, 150 for 300 cars, because the exact number of payments depends on the
  // draws.
  EXPECT_GT(s.rowsOf(QStringLiteral("PAYMENTS")), kCars / 2);

  db::Query q(c);
  q.setSql(QStringLiteral("SELECT * FROM MAINDATA"));
  q.open();
  // MAINDATA must give one row per car. A lookup that lost a car or matched two rows for it would
  // move the count away from 300.
  EXPECT_EQ(q.recordCount(), kCars);
  // Pins the width of MAINDATA, so an added or lost column fails here even when the rows are
  // right.
  EXPECT_EQ(q.fieldCount(), 145);

  // Sorting by the count puts the largest folder first, which is the record read right after open.
  q.setSql(QStringLiteral("SELECT PLACE_ID, COUNT(*) FROM MAINBASE GROUP BY PLACE_ID ORDER BY 2 DESC"));
  q.open();
  // GROUP BY returns no row for an empty folder, so five rows mean five filled folders. ASSERT
  // stops the test before values are read from a result of another shape.
  ASSERT_EQ(q.recordCount(), 5);
  EXPECT_EQ(q.value(0).toInt(), 1) << "the sold folder is the largest";
  for (q.first(); !q.eof(); q.next()) EXPECT_GT(q.value(1).toInt(), 0) << "folder " << q.value(0).toInt();

  // The list shows its counterparty, warehouse and currency texts, and the buyer's open debts.
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM MAINDATA WHERE PLACE_ID IN (1,3) "
                                    "AND (B_NAME IS NULL OR S_NAME IS NULL OR P_NAME IS NULL OR ST_NAME IS NULL "
                                    "OR SALE_PRICE_CURR_SHORTNAME1 IS NULL)")),
            0);
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM MAINDATA WHERE PLACE_ID = 3 AND B_PAY_WAIT_DATE IS NOT NULL")),
            0);
  // These checks ask for one row at least, not for an exact number: they show that the variety
  // exists, while how much of it there is depends on the seed.
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM CONTRAGENTS WHERE P_TYPE = 0")), 0);
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM CONTRAGENTS WHERE P_TYPE = 2")), 0);
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE IS_PAYED = 0")), 0);
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE CURR_ID <> 810")), 0);
}

TEST(DataGen, KeepsTheRulesOfTheProgramsData) {
  TestDatabase t;
  fill(t.connection());
  expectConsistent(t.connection());
}

// Both runs use seed 7 on purpose. A second run that merely replayed its draws would repeat VINs,
// engine numbers and passports, which expectConsistent at the end would report.
TEST(DataGen, SecondRunAddsCarsWithoutDoublingDirectoriesNumbersOrSellers) {
  TestDatabase t;
  auto& c = t.connection();
  fill(c, 7);
  const int warehouses = count(c, QStringLiteral("SELECT COUNT(*) FROM SKLAD"));
  const int rates = count(c, QStringLiteral("SELECT COUNT(*) FROM CR"));
  // The second run is smaller, so the expected total is 300 + 120 = 420 cars, while warehouses and
  // rates must stay at the counts taken before it.
  const bench::GenSummary second = fill(c, 7, 120);

  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM MAINBASE")), kCars + 120);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM SKLAD")), warehouses);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM CR")), rates);
  // The summary has to agree with the table: no rate inserted means 0 reported, not the number of
  // rates looked up.
  EXPECT_EQ(second.rowsOf(QStringLiteral("CR")), 0);
  EXPECT_EQ(count(c, QString::fromUtf8("SELECT COUNT(*) FROM CONTRAGENTS WHERE NAME = 'ООО \"Автоцентр Жигули\"'")), 1);
  expectConsistent(c);
}

TEST(DataGen, SameSeedGivesTheSameDataAnotherSeedOther) {
  // Three separate databases, because a second run in the same one would continue from higher ids
  // and could not match the first.
  TestDatabase a, b, other;
  fill(a.connection(), 11);
  fill(b.connection(), 11);
  fill(other.connection(), 12);
  const QStringList first = fingerprint(a.connection());
  // Guards the comparison below, since two empty lists would also be equal.
  ASSERT_EQ(first.size(), kCars);
  EXPECT_EQ(first, fingerprint(b.connection()));
  EXPECT_NE(first, fingerprint(other.connection()));
}

// The generator is compared along with the tables because Firebird generators stand outside
// transactions: a rollback would empty the tables again but leave the drawn ids spent. An
// unchanged value shows that the refusal came before the first draw.
TEST(DataGen, RefusesADatabaseOfAnotherVersionBeforeWritingAnything) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute(QStringLiteral("UPDATE OPTIONS SET DB_VERSION = 41"));
  const int top = count(c, QStringLiteral("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE"));
  EXPECT_THROW(fill(c), std::runtime_error);
  EXPECT_EQ(count(c, QStringLiteral("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE")), top);
  for (const char* table : {"MAINBASE", "CONTRAGENTS", "CR", "SKLAD"})
    EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;
}

}  // namespace
