// The schema's own logic on a real database: the computed amounts of cars, payments and
// equipment, the four rate procedures, the document counters and the two views the program
// reads cars and counterparties through.

#include <gtest/gtest.h>

#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_db.h"

// Readable values in failure messages (found by argument-dependent lookup, so not in a namespace).
inline void PrintTo(const QVariant& v, std::ostream* os) {
  // The type name is printed with the value because two variants can read alike and still differ
  // in type; a NULL gets a word of its own, as its text would be empty.
  if (db::isNull(v))
    *os << "NULL";
  else
    *os << v.typeName() << ' ' << v.toString().toStdString();
}

using testing_support::TestDatabase;

namespace {

using Num = std::optional<double>;  // nullopt: SQL NULL
// Short enough for the case tables, and converts to Num wherever a table cell stands for SQL NULL.
constexpr std::nullopt_t kNull = std::nullopt;

// An absent number becomes an invalid QVariant, which the inserts below bind to store NULL rather
// than 0.
QVariant var(const Num& n) { return n ? QVariant(*n) : QVariant(); }

using Params = std::vector<std::pair<QString, QVariant>>;

// Each parameter is bound once by name, even when the statement mentions it several times, as :P
// does in the MAINBASE insert.
void exec(db::Connection& c, const QString& sql, const Params& params = {}) {
  db::Query q(c);
  q.setSql(sql);
  for (const auto& [name, value] : params) q.setParam(name, value);
  q.execute();
}

// Rates are stored per day without a time of day; every test works around one such day.
QDateTime day(int offset = 0) { return db::makeDateTime(QDate(2024, 3, 15).addDays(offset)); }

// The tolerance is relative above 1 and absolute below it: an expected 30000 allows an error of
// 0.00003, an expected 0 only 1e-9. An ASSERT here leaves just this helper, so the calling test
// goes on to its next column.
void expectNum(const QVariant& v, const Num& expected, const QString& what) {
  if (!expected) {
    EXPECT_TRUE(db::isNull(v)) << what.toStdString() << " is " << v.toString().toStdString() << ", not NULL";
    // Without this return the lines below would dereference an empty optional.
    return;
  }
  ASSERT_FALSE(db::isNull(v)) << what.toStdString() << " is NULL";
  EXPECT_NEAR(v.toDouble(), *expected, 1e-9 * std::max(1.0, std::abs(*expected))) << what.toStdString();
}

// Keeps the order of the result set, so comparing against a fixed list checks the position of each
// column as well as its presence.
QStringList fieldNames(const db::Query& q) {
  QStringList names;
  for (const auto& f : q.fields()) names << f.name;
  return names;
}

// Gives every stored column of one row a value of its own, so that a view column wired to
// the wrong table column cannot go unnoticed. Flags (the 0/1 domain) can only be set to 1.
void fillDistinct(db::Connection& c, const QString& table, int id, int seed) {
  // Columns declared with the flag domain are looked up by name in the system tables, because the
  // field kind of a result set does not tell a flag from an ordinary number.
  QSet<QString> flags;
  {
    db::Query q(c);
    // Firebird pads system names with blanks; without TRIM the names would not match those tested
    // by flags.contains() below.
    q.setSql("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
             "WHERE RDB$RELATION_NAME = :T AND RDB$FIELD_SOURCE = 'MY$BOOLEAN'");
    q.setParam("T", table);
    q.open();
    for (q.first(); !q.eof(); q.next()) flags << q.value(0).toString();
  }
  db::Query shape(c);
  // The condition is false for every row, so the query delivers the column names and kinds without
  // reading any data.
  shape.setSql(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(table));
  shape.open();

  QStringList sets;
  Params params{{"ID", id}};
  int n = seed;
  // A computed column cannot be assigned in an UPDATE, so the list comes from writableColumns and
  // not from SELECT *.
  for (const QString& col : c.writableColumns(table)) {
    // ID selects the row in the WHERE clause and is already in the parameters; changing it would
    // also break the links the tests build on it.
    if (col == "ID") continue;
    const int i = shape.fieldIndex(col);
    if (i < 0) continue;
    // The counter moves for each column found, whatever its kind, so no two columns share a
    // number. With seed 1000 a text column in first place gets "v1001" and a float column after it
    // 1002.25.
    ++n;
    QVariant v;
    // Flags must be tested before the kinds: treated as a plain number, a flag would receive n,
    // which is outside 0 and 1.
    if (flags.contains(col))
      v = 1;
    else if (shape.field(i).kind == db::FieldKind::Integer)
      v = n;
    else if (shape.field(i).kind == db::FieldKind::Float)
      v = n + 0.25;
    else if (shape.field(i).kind == db::FieldKind::Text)
      v = QStringLiteral("v%1").arg(n);
    else if (shape.field(i).kind == db::FieldKind::DateTime)
      v = day(n);
    else
      continue;
    // The column name doubles as the parameter name, so the SET list and the parameters stay in
    // step; a column of an unhandled kind is skipped before either is extended.
    sets << QStringLiteral("%1 = :%1").arg(col);
    params.emplace_back(col, v);
  }
  // At least one column must have been given a value, otherwise the SET list would be empty and
  // the statement invalid.
  exec(c, QStringLiteral("UPDATE %1 SET %2 WHERE ID = :ID").arg(table, sets.join(", ")), params);
}

// ---------------------------------------------------------------------------------------
// Computed amounts

struct PriceCase {
  const char* what;
  Num price, rate;
  // The modes 1 and 2 are both expected to take the tax out of the price; 0 leaves it at zero.
  int calcNsp;
  Num nspRate;
  int calcNds;
  Num ndsRate;
  // Plain doubles, not Num: the computed amounts are expected to be 0, never NULL, even when the
  // price or the currency rate is missing.
  double nat, nsp, nds, withoutTaxes;
};

TEST(ComputedAmounts, CarPricesAndTaxesInNationalCurrency) {
  // A contained tax is amount * rate / (100 + rate), rounded to two digits. At currency rate 30
  // the price is 30000; sales tax is 30000 * 5 / 105 = 1428.57; VAT is taken from the remaining
  // 28571.43, * 18 / 118 = 4358.35; 24213.08 is left. A rate of -100 would make the divisor zero,
  // and that tax is expected to be 0. The value 2.125 is exact in binary, so the rounding cases
  // start from a true half.
  const PriceCase cases[] = {
      {"sales tax contained", 1000, 1, 1, 5, 0, 18, 1000, 47.62, 0, 952.38},
      {"sales tax added to the price is taken out the same way", 1000, 1, 2, 5, 0, 18, 1000, 47.62, 0, 952.38},
      {"no sales tax", 1000, 1, 0, 5, 0, 18, 1000, 0, 0, 1000},
      {"VAT contained", 1180, 1, 0, 5, 1, 18, 1180, 0, 180, 1000},
      {"VAT on what remains after sales tax, at a currency rate", 1000, 30, 1, 5, 1, 18, 30000, 1428.57, 4358.35,
       24213.08},
      {"no price", kNull, 30, 1, 5, 1, 18, 0, 0, 0, 0},
      {"no currency rate", 1000, kNull, 1, 5, 1, 18, 0, 0, 0, 0},
      {"no tax rates", 1000, 2, 1, kNull, 1, kNull, 2000, 0, 0, 2000},
      {"sales-tax rate -100", 1180, 1, 1, -100, 1, 18, 1180, 0, 180, 1000},
      {"VAT rate -100", 1000, 1, 1, 5, 1, -100, 1000, 47.62, 0, 952.38},
      {"half a kopeck rounds up", 2.125, 1, 0, 0, 0, 0, 2.13, 0, 0, 2.13},
      {"half a kopeck of a negative price rounds down", -2.125, 1, 0, 0, 0, 0, -2.13, 0, 0, -2.13},
  };
  TestDatabase t;
  auto& c = t.connection();
  // IDs rise in the order of the cases, and the ORDER BY ID below relies on this to pair each row
  // with its case.
  int id = 1000;
  for (const auto& k : cases) {
    // The same figures go into the purchase, sale and list price: their expressions are one rule.
    exec(c,
         "INSERT INTO MAINBASE (ID, PAY_TYPE, "
         "IN_PRICE, IN_PRICE_CURR_RATE, IN_CALC_NSP, IN_NSP_RATE, IN_CALC_NDS, IN_NDS_RATE, "
         "SALE_PRICE, SALE_PRICE_CURR_RATE, SALE_CALC_NSP, SALE_NSP_RATE, SALE_CALC_NDS, SALE_NDS_RATE, "
         "OUT_PRICE, OUT_PRICE_CURR_RATE) "
         "VALUES (:ID, 0, :P, :R, :NSPM, :NSP, :NDSM, :NDS, :P, :R, :NSPM, :NSP, :NDSM, :NDS, :P, :R)",
         {{"ID", ++id},
          {"P", var(k.price)},
          {"R", var(k.rate)},
          {"NSPM", k.calcNsp},
          {"NSP", var(k.nspRate)},
          {"NDSM", k.calcNds},
          {"NDS", var(k.ndsRate)}});
  }

  // Reading the whole table and the view at once: one bad row (a division by zero, say)
  // would make the car list unreadable for everybody.
  for (const QString source : {"MAINBASE", "MAINDATA"}) {
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(source));
    // The division errors of computed columns would surface while the rows are read, so the open
    // itself is part of what is tested.
    ASSERT_NO_THROW(q.open()) << source.toStdString();
    // Has to stop the test on a mismatch: the loop below steps through rows and cases together,
    // and a missing or extra row would compare every later case with the wrong figures.
    ASSERT_EQ(q.recordCount(), static_cast<int>(std::size(cases)));
    for (const auto& k : cases) {
      SCOPED_TRACE(source.toStdString() + ": " + k.what);
      // Purchase and sale have the same set of columns under different prefixes; the list price
      // has no taxes and is checked on its own below.
      for (const QString side : {"IN_", "SALE_"}) {
        expectNum(q.value(side + "PRICE_NAT"), k.nat, side + "PRICE_NAT");
        expectNum(q.value(side + "NSP_NAT"), k.nsp, side + "NSP_NAT");
        expectNum(q.value(side + "NDS_NAT"), k.nds, side + "NDS_NAT");
        expectNum(q.value(side + "PRICE_WO_TAXES_NAT"), k.withoutTaxes, side + "PRICE_WO_TAXES_NAT");
      }
      expectNum(q.value("OUT_PRICE_NAT"), k.nat, "OUT_PRICE_NAT");
      // One step per case keeps the row aligned with k.
      q.next();
    }
  }
}

TEST(ComputedAmounts, PaymentInNationalCurrencyAndPaidPart) {
  // The paid flag decides only PAYED_SUM_NAT; the full amount is expected either way. A missing
  // amount or rate counts as 0. For the rounding, 10.25 * 0.5 = 5.125, again an exact half,
  // becomes 5.13, and -5.125 becomes -5.13.
  const struct {
    const char* what;
    Num summ, rate;
    int payed;
    double sumNat, payedNat;
  } cases[] = {
      {"paid", 100, 30.5, 1, 3050, 3050},
      {"planned", 100, 30.5, 0, 3050, 0},
      {"no amount", kNull, 30.5, 1, 0, 0},
      {"no rate", 100, kNull, 1, 0, 0},
      {"half a kopeck rounds away from zero", 10.25, 0.5, 1, 5.13, 5.13},
      {"the same below zero", -10.25, 0.5, 1, -5.13, -5.13},
  };
  TestDatabase t;
  auto& c = t.connection();
  int id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The test creates no car for CAR_ID 1: the amounts depend only on figures in the payment row
    // itself.
    exec(c,
         "INSERT INTO PAYMENTS (ID, CAR_ID, PAY_DIR, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
         "VALUES (:ID, 1, 1, :S, 840, :R, :PAID)",
         {{"ID", ++id}, {"S", var(k.summ)}, {"R", var(k.rate)}, {"PAID", k.payed}});
    db::Query q(c);
    q.setSql("SELECT PAY_SUM_NAT, PAYED_SUM_NAT FROM PAYMENTS WHERE ID = :ID");
    q.setParam("ID", id);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    expectNum(q.value("PAY_SUM_NAT"), k.sumNat, "PAY_SUM_NAT");
    expectNum(q.value("PAYED_SUM_NAT"), k.payedNat, "PAYED_SUM_NAT");
  }
}

TEST(ComputedAmounts, EquipmentSumsPresentAndAbsent) {
  // The sum is count * price, 2 * 150.5 = 301, and the flag sends it to exactly one of the two
  // partial columns while the other shows 0. A missing factor makes all three 0, not NULL.
  const struct {
    const char* what;
    Num count, price;
    int present;
    double summ, summPresent, summAbsent;
  } cases[] = {
      {"installed", 2, 150.5, 1, 301, 301, 0},
      {"not installed", 2, 150.5, 0, 301, 0, 301},
      {"no quantity", kNull, 150.5, 1, 0, 0, 0},
      {"no price", 3, kNull, 0, 0, 0, 0},
  };
  TestDatabase t;
  auto& c = t.connection();
  int id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    exec(c,
         "INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
         "VALUES (:ID, 1, 'Сигнализация', :N, :P, :PRESENT, 1)",
         {{"ID", ++id}, {"N", var(k.count)}, {"P", var(k.price)}, {"PRESENT", k.present}});
    // Each row is read back by its own ID, so rows left by earlier cases do not matter.
    db::Query q(c);
    q.setSql("SELECT SUMM, SUMM_PRESENT, SUMM_ABSENT FROM CAR_COMPLECT WHERE ID = :ID");
    q.setParam("ID", id);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    expectNum(q.value("SUMM"), k.summ, "SUMM");
    expectNum(q.value("SUMM_PRESENT"), k.summPresent, "SUMM_PRESENT");
    expectNum(q.value("SUMM_ABSENT"), k.summAbsent, "SUMM_ABSENT");
  }
}

// ---------------------------------------------------------------------------------------
// Rate procedures. 810 is the national currency of a fresh database; 840 USD, 978 EUR.

struct StoredRate {
  // One unit of `in` costs `rate` units of `out`: {840, 810, 30, 29.5} means 30 of 810 for one
  // 840.
  int in, out;
  // The two rates are independent, and either may be NULL in a stored row.
  Num rate, cb;
};

// The default date is the day rateOn() asks for when it is given no offset, so tests with a single
// day can leave it out on both sides.
void storeRate(db::Connection& c, const StoredRate& r, const QDateTime& when = day()) {
  exec(c, "INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE, CB_RATE) VALUES (:I, :O, :D, :R, :CB)",
       {{"I", r.in}, {"O", r.out}, {"D", when}, {"R", var(r.rate)}, {"CB", var(r.cb)}});
}

// CR_DEF prices a currency in the national one; the others take the pair.
void prepareRateCall(db::Query& q, const QString& columns, const QString& procedure, int in, int out,
                     const QDateTime& from, const QDateTime& to) {
  // CR_DEF takes three arguments and has no :O placeholder, so the second currency must be neither
  // listed nor bound for it.
  const bool def = procedure == "CR_DEF";
  q.setSql(QStringLiteral("SELECT %1 FROM %2(%3)")
               .arg(columns, procedure, def ? QStringLiteral(":I, :D1, :D2") : QStringLiteral(":I, :O, :D1, :D2")));
  q.setParam("I", in);
  if (!def) q.setParam("O", out);
  q.setParam("D1", from);
  q.setParam("D2", to);
}

struct RateRow {
  // Variants keep NULL apart from 0, which the tests must tell from each other in every one of
  // these columns.
  QVariant outId, rate, cbRate, isAuto;
};

RateRow rateOn(db::Connection& c, const QString& procedure, int in, int out, int dayOffset = 0) {
  db::Query q(c);
  // The same day as start and end makes a period of one day, hence the single row expected below.
  // The column order must match the indexes used in the return statement.
  prepareRateCall(q, "OUT_ID, RATE, CB_RATE, IS_AUTO", procedure, in, out, day(dayOffset), day(dayOffset));
  q.open();
  // An ASSERT cannot be used in a function that returns a value. The failure is recorded here, and
  // the empty RateRow then only prevents reading a row that is not there.
  EXPECT_EQ(q.recordCount(), 1) << procedure.toStdString();
  if (q.isEmpty()) return {};
  return {q.value(0), q.value(1), q.value(2), q.value(3)};
}

const char* const kRateProcedures[] = {"CR_DEF", "CR_DIRECT", "CR_CROSS", "CR_MIX"};

TEST(RateProcedures, RateOfADayByEachRule) {
  // A reverse rate is inverted: 1 / 0.04 = 25. At 0.0000001 and below it counts as missing, while
  // 0.0000002 still gives 5000000. A cross rate divides the two national prices, 40 / 30 for 978
  // in 840. Where a row is stored for the pair, CR_DEF, CR_DIRECT and CR_MIX take it even if its
  // rate is NULL.
  const struct {
    const char* what;
    const char* procedure;
    int in, out;  // CR_DEF reads only the first
    std::vector<StoredRate> stored;
    Num rate, cb;
    // 0 only when the figures come straight from a stored row of the pair. CR_CROSS is expected to
    // report 1 even where its result equals a stored rate, as from 840 into 810.
    int isAuto;
  } cases[] = {
      {"national currency in itself, whatever is stored", "CR_DEF", 810, 0, {{810, 810, 5, 7}}, 1, 1, 1},
      {"stored rate", "CR_DEF", 840, 0, {{840, 810, 30, 29.5}}, 30, 29.5, 0},
      {"a stored row without a rate still wins over the reverse one",
       "CR_DEF", 840, 0, {{840, 810, kNull, 29}, {810, 840, 0.04, kNull}}, kNull, 29, 0},
      {"reverse rate; its official rate is not the pair's", "CR_DEF", 840, 0, {{810, 840, 0.04, 0.05}}, 25, kNull, 1},
      {"nothing for this currency", "CR_DEF", 978, 0, {{840, 810, 30, 29}}, kNull, kNull, 1},

      {"same currency", "CR_DIRECT", 840, 840, {}, 1, 1, 1},
      {"stored pair", "CR_DIRECT", 978, 840, {{978, 840, 1.1, 1.09}}, 1.1, 1.09, 0},
      {"reverse of the pair", "CR_DIRECT", 840, 810, {{810, 840, 0.04, kNull}}, 25, kNull, 1},
      {"reverse rate 0", "CR_DIRECT", 840, 810, {{810, 840, 0, 0.04}}, kNull, kNull, 1},
      {"reverse rate at the threshold", "CR_DIRECT", 840, 810, {{810, 840, 0.0000001, kNull}}, kNull, kNull, 1},
      {"reverse rate just above the threshold", "CR_DIRECT", 840, 810, {{810, 840, 0.0000002, kNull}}, 5000000,
       kNull, 1},
      {"reverse row without a rate", "CR_DIRECT", 840, 810, {{810, 840, kNull, 0.04}}, kNull, kNull, 1},
      {"no way through the national currency", "CR_DIRECT", 978, 840, {{840, 810, 30, 30}, {978, 810, 40, 40}},
       kNull, kNull, 1},

      {"same currency", "CR_CROSS", 978, 978, {}, 1, 1, 1},
      {"through the national currency", "CR_CROSS", 978, 840, {{840, 810, 30, kNull}, {978, 810, 40, kNull}},
       40.0 / 30.0, kNull, 1},
      {"a stored pair is not used, its official rate is shown", "CR_CROSS", 978, 840,
       {{840, 810, 30, kNull}, {978, 810, 40, kNull}, {978, 840, 1.5, 1.45}}, 40.0 / 30.0, 1.45, 1},
      {"a side reached through its reverse rate", "CR_CROSS", 978, 840, {{840, 810, 30, kNull}, {810, 978, 0.025, kNull}},
       40.0 / 30.0, kNull, 1},
      {"into the national currency", "CR_CROSS", 840, 810, {{840, 810, 30, 29.5}}, 30, 29.5, 1},
      {"one side missing clears the official rate too", "CR_CROSS", 978, 840,
       {{840, 810, 30, kNull}, {978, 840, 1.5, 1.45}}, kNull, kNull, 1},
      {"a zero rate on one side", "CR_CROSS", 978, 840, {{840, 810, 0, kNull}, {978, 810, 40, kNull}}, kNull, kNull, 1},

      {"same currency", "CR_MIX", 840, 840, {}, 1, 1, 1},
      {"stored pair first", "CR_MIX", 978, 840,
       {{840, 810, 30, kNull}, {978, 810, 40, kNull}, {978, 840, 1.5, 1.45}}, 1.5, 1.45, 0},
      {"a stored pair without a rate still wins", "CR_MIX", 978, 840,
       {{840, 810, 30, kNull}, {978, 810, 40, kNull}, {978, 840, kNull, 1.45}}, kNull, 1.45, 0},
      {"otherwise through the national currency", "CR_MIX", 978, 840, {{840, 810, 30, kNull}, {978, 810, 40, kNull}},
       40.0 / 30.0, kNull, 1},
      {"the reverse of the pair is not tried", "CR_MIX", 978, 840, {{840, 978, 0.8, kNull}}, kNull, kNull, 1},
  };
  TestDatabase t;
  auto& c = t.connection();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.procedure) + ": " + k.what);
    // All cases share one database and one day. Rows left from the case before would supply rates
    // the case does not list, or duplicate a pair, which makes the procedures fail.
    c.execute("DELETE FROM CR");
    for (const auto& r : k.stored) storeRate(c, r);
    const RateRow row = rateOn(c, k.procedure, k.in, k.out);
    expectNum(row.rate, k.rate, "RATE");
    expectNum(row.cbRate, k.cb, "CB_RATE");
    // Compared as a variant, so a NULL flag fails too instead of passing for 0.
    EXPECT_EQ(row.isAuto, QVariant(k.isAuto));
  }
}

TEST(RateProcedures, NationalCurrencyIsTheLowestDefaultOne) {
  TestDatabase t;
  auto& c = t.connection();
  // No rate is stored yet: the row still names the national currency although it has no price to
  // show.
  EXPECT_EQ(rateOn(c, "CR_DEF", 840, 0).outId, QVariant(810));

  // Two currencies are flagged and 810 is not, so the result must come from the lower flagged ID,
  // 840, and not from a fixed 810.
  c.execute("UPDATE DIR_CURR SET IS_DEFAULT = CASE WHEN ID IN (840, 978) THEN 1 ELSE 0 END");
  storeRate(c, {978, 840, 1.1, kNull});
  // With 840 as the national currency, the stored pair 978 to 840 is exactly what CR_DEF looks
  // for, so its rate 1.1 comes back unchanged.
  RateRow row = rateOn(c, "CR_DEF", 978, 0);
  EXPECT_EQ(row.outId, QVariant(840));
  expectNum(row.rate, 1.1, "RATE in the lowest default currency");

  // Without any national currency nothing is priced through it, while a stored pair still counts.
  c.execute("UPDATE DIR_CURR SET IS_DEFAULT = 0");
  // These two rows would give 40 / 30 for 978 in 840 if 810 still served as the middle currency,
  // so a NULL below proves that it does not.
  storeRate(c, {840, 810, 30, kNull});
  storeRate(c, {978, 810, 40, kNull});
  row = rateOn(c, "CR_DEF", 840, 0);
  EXPECT_TRUE(db::isNull(row.outId));
  expectNum(row.rate, kNull, "CR_DEF without a national currency");
  // Even the price of 810 in itself is no longer 1, because that rule holds only for a currency
  // flagged as national.
  expectNum(rateOn(c, "CR_DEF", 810, 0).rate, kNull, "CR_DEF of the former national currency");
  expectNum(rateOn(c, "CR_CROSS", 978, 840).rate, kNull, "CR_CROSS without a national currency");
  // Only the opposite direction, 978 to 840, is stored; CR_MIX does not invert it, and the way
  // through a national currency is closed.
  expectNum(rateOn(c, "CR_MIX", 840, 978).rate, kNull, "CR_MIX without a stored pair");
  expectNum(rateOn(c, "CR_MIX", 978, 840).rate, 1.1, "CR_MIX with a stored pair");
  expectNum(rateOn(c, "CR_DIRECT", 840, 810).rate, 30, "CR_DIRECT");
}

TEST(RateProcedures, OneRowPerDayForAtMostTenYears) {
  const struct {
    // Both ends count, so days 0 to 3650 make 3651 rows. One day more gives no rows at all rather
    // than a shortened list, and so does a period that ends before it starts.
    int from, to, rows;
  } periods[] = {{0, 0, 1}, {0, 3650, 3651}, {0, 3651, 0}, {1, 0, 0}};
  TestDatabase t;
  auto& c = t.connection();
  for (const char* procedure : kRateProcedures) {
    for (const auto& p : periods) {
      SCOPED_TRACE(std::string(procedure) + " from day " + std::to_string(p.from) + " to " + std::to_string(p.to));
      db::Query q(c);
      // No rates are stored in this test: a day yields its row even when there is no rate to show.
      prepareRateCall(q, "RATE_DATE", procedure, 840, 978, day(p.from), day(p.to));
      q.open();
      ASSERT_EQ(q.recordCount(), p.rows);
      for (int i = 0; i < q.recordCount(); ++i) {
        // Rows must come in date order without gaps. The loop stops at the first wrong one, since
        // a single shift would otherwise report thousands of failures.
        if (q.valueAt(i, 0) != QVariant(day(p.from + i))) {
          ADD_FAILURE() << "row " << i << " is for " << q.valueAt(i, 0).toString().toStdString();
          break;
        }
      }
    }
  }
}

TEST(RateProcedures, EachDayTakesOnlyTheRateOfThatDay) {
  TestDatabase t;
  auto& c = t.connection();
  // Day 1 is left without a proper rate between two days that have one, so a rate carried over
  // from either neighbour would show.
  storeRate(c, {840, 810, 30, kNull}, day(0));
  storeRate(c, {840, 810, 31, kNull}, day(2));
  // A rate stored with a time of day belongs to no day: days are compared exactly.
  storeRate(c, {840, 810, 99, kNull}, db::makeDateTime(day(1).date(), QTime(12, 0)));
  for (const char* procedure : kRateProcedures) {
    SCOPED_TRACE(procedure);
    db::Query q(c);
    // All four procedures can be held to the same figures here: for 840 into 810 the stored pair
    // and the way through the national currency both give the stored rate, as 810 in itself costs
    // 1.
    prepareRateCall(q, "RATE", procedure, 840, 810, day(0), day(2));
    q.open();
    ASSERT_EQ(q.recordCount(), 3);
    expectNum(q.valueAt(0, 0), 30, "first day");
    expectNum(q.valueAt(1, 0), kNull, "day without a rate (no carrying forward)");
    expectNum(q.valueAt(2, 0), 31, "third day");
  }
}

TEST(RateProcedures, TwoRowsForOnePairAndDayAreAnError) {
  TestDatabase t;
  auto& c = t.connection();
  // The table accepts both rows, so it is left to the procedures to refuse an ambiguous rate
  // instead of picking one of the two.
  storeRate(c, {840, 810, 30, 30});
  storeRate(c, {840, 810, 31, 31});
  for (const char* procedure : kRateProcedures) {
    db::Query q(c);
    prepareRateCall(q, "RATE", procedure, 840, 810, day(), day());
    // The error is expected from open() itself, so a caller learns of the duplicate before it
    // reads any rate.
    EXPECT_THROW(q.open(), db::Error) << procedure;
  }
}

// ---------------------------------------------------------------------------------------
// Document counters

QVariant draw(db::Connection& c, const QString& name) {
  // The SELECT itself advances the counter: each open() uses up a number, and reopening such a
  // query to refresh it would skip one.
  db::Query q(c);
  q.setSql("SELECT COUNTER FROM GEN_COUNTER(:NAME)");
  q.setParam("NAME", name);
  q.open();
  // One row is expected for an unknown name as well; it then holds NULL.
  EXPECT_EQ(q.recordCount(), 1) << name.toStdString();
  return q.isEmpty() ? QVariant() : q.value(0);
}

TEST(GenCounter, NumbersInSequencePerCounter) {
  TestDatabase t;
  auto& c = t.connection();
  // The test inserts no counters of its own for these names, so a fresh database must already hold
  // them. The stored figure is the last number given out, not the next one.
  EXPECT_EQ(draw(c, "счет"), QVariant(1));
  EXPECT_EQ(draw(c, "счет"), QVariant(2));
  EXPECT_EQ(draw(c, "накладная"), QVariant(1));
  // This name begins with that of another counter already at 2, so a match by prefix would show up
  // as a wrong number.
  EXPECT_EQ(draw(c, "счет-фактура"), QVariant(1));
  EXPECT_EQ(draw(c, "счет"), QVariant(3));

  // The number belongs to the caller's transaction and comes back when it is rolled back.
  {
    db::Transaction tr(c);
    // Inside the transaction the number looks final; the same 4 is drawn again below once the
    // rollback has returned it.
    EXPECT_EQ(draw(c, "счет"), QVariant(4));
    tr.rollback();
  }
  EXPECT_EQ(draw(c, "счет"), QVariant(4));

  // A name without a row gives NULL and creates no counter.
  const QVariant rows = c.scalar("SELECT COUNT(*) FROM COUNTERS");
  EXPECT_TRUE(db::isNull(draw(c, "нет такого")));
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM COUNTERS"), rows);

  // No key forbids two rows of one name: both advance and the lower number is returned.
  c.execute("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('дубль', 5)");
  c.execute("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('дубль', 2)");
  // The rows go from 5 to 6 and from 2 to 3; the smaller result is returned, and the maximum of 6
  // checked next shows that the other row moved too.
  EXPECT_EQ(draw(c, "дубль"), QVariant(3));
  EXPECT_EQ(c.scalar("SELECT MAX(COUNTER) FROM COUNTERS WHERE NAME = 'дубль'"), QVariant(6));
}

TEST(GenCounter, TwoWorkstationsNeverGetTheSameNumber) {
  TestDatabase t;
  const QString name = QStringLiteral("договор поставки");
  // Two connections of their own, so that each can hold a transaction and wait for the other's
  // lock; each is used by one thread at a time.
  db::Connection first, second;
  first.open(t.params());
  second.open(t.params());
  // One second: the hold times of 200 and 1800 ms are chosen to lie on either side of it, so
  // change them together.
  first.setLockTimeout(1);
  second.setLockTimeout(1);

  // The first workstation holds its draw open for a while: shorter than the second one's lock
  // wait (it then commits while the second waits) and longer (the second's wait runs out).
  for (const int holdMs : {200, 1800}) {
    SCOPED_TRACE("first holds its transaction for " + std::to_string(holdMs) + " ms");
    // The thread writes the three variables below; the test reads them only after join(), so they
    // need no lock.
    int firstNumber = 0;
    std::optional<int> secondNumber;
    bool conflict = false;
    QString otherError;
    {
      db::Transaction tr(first);
      // Must come before the thread starts: the first connection then already holds the counter
      // row when the second asks for it.
      firstNumber = draw(first, name).toInt();
      std::thread other([&] {
        try {
          db::Transaction tr2(second);
          const QVariant v = draw(second, name);
          // The number is recorded only after the commit has succeeded, so a value in secondNumber
          // means a number really taken.
          tr2.commit();
          secondNumber = v.toInt();
        } catch (const db::Error& e) {
          // The exception must be caught inside the thread, since one leaving its function would
          // end the whole program. The kind of error is kept for the check after the join.
          conflict = e.isLockConflict();
          otherError = e.message();
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      // Has to precede the join: with the order reversed the second draw would wait for a lock
      // that is released only after it has finished, and the short hold would run into the timeout
      // as well.
      tr.commit();
      other.join();
    }
    if (!secondNumber) {
      // A lock conflict is an accepted outcome, as the second workstation can simply draw again;
      // any other error fails the test.
      ASSERT_TRUE(conflict) << "not a conflict the caller could retry: " << otherError.toStdString();
      // The first transaction has ended by now, so this draw meets no lock and sees the committed
      // number.
      db::Transaction retry(second);
      secondNumber = draw(second, name).toInt();
      retry.commit();
    } else {
      // A draw that succeeded is accepted only for the 200 ms hold; after 1800 ms it would mean
      // that the one-second limit did not apply.
      EXPECT_LT(holdMs, 1000) << "the second draw should have given up waiting";
    }
    // Neither a repeated number nor a gap is allowed, whichever way the second one was drawn: if
    // the first got 1, the second must get 2, and the stored counter must stand at 2.
    EXPECT_EQ(*secondNumber, firstNumber + 1);
    EXPECT_EQ(t.connection().scalar("SELECT COUNTER FROM COUNTERS WHERE NAME = 'договор поставки'"),
              QVariant(firstNumber + 1));
  }
}

// ---------------------------------------------------------------------------------------
// Views

const QStringList kMaindataColumns = {
    "PAY_TYPE", "PAY_WAIT_DATE", "B_PAY_WAIT_DATE", "PARTS_N", "VIN", "MAKE_VER", "PROD_YEAR", "PL_ENGINE",
    "PLANT_N", "CATEGORY", "IS_USED", "COMPLECT_N", "PL_COMPLECT_AUTO", "TRANSM_N", "TRANSM_TYPE", "BODY_N",
    "MARKA_MODEL", "MARKA", "FREE_MASS", "MODEL", "BRIDGE_N", "DRIVE", "MILEAGE", "FIRM", "FRAME_N", "FULL_MASS",
    "EXPORT_COUNTRY", "COUNTRY", "BODY_TYPE", "COLOR", "CHASSIS_N", "IN_PRICELIST", "IN_PRICE_WO_TAXES_NAT",
    "IN_PRICE", "IN_PRICE_NAT", "IN_PRICE_CURR_SHORTNAME1", "IN_PRICE_CURR_ID", "IN_PRICE_CURR_RATE",
    "IN_CALC_NDS", "IN_CALC_NSP", "IN_NDS_RATE", "IN_NSP_RATE", "IN_NDS_NAT", "IN_NSP_NAT", "GTD", "IN_DATE",
    "SALE_DATE", "RESERVE_DATE", "ENGINE_VALVES", "ENGINE_CYL", "ENGINE_MODEL", "ENGINE_POWER", "ENGINE_N",
    "ENGINE_VOL", "ENGINE_FEED", "ENGINE_TYPE", "PROP_DOC_NAME", "PROP_DOC_N", "COMMENT", "C_PROXY_ID",
    "B_PROXY_ID", "WORKER_ID", "COMMITTENT_ID", "PLACE_ID", "BUYER_ID", "SUPPLIER_ID", "SELLER_ID", "SALE_ID",
    "ADVERT_ID", "STORAGE_ID", "ID", "C_FULL_ADDR", "C_COMMENT", "C_P_TYPE", "C_NAME", "APPR_DATE", "APPR_GIV",
    "APPR_N", "IS_WHOLE_SALE", "OUT_PRICE", "OUT_PRICE_CURR_SHORTNAME1", "OUT_PRICE_CURR_ID", "B_FULL_ADDR",
    "B_DISC_TYPE", "B_COMMENT", "B_P_TYPE", "B_NAME", "P_FULL_ADDR", "P_COMMENT", "P_NAME", "BLADING_DATE",
    "BLADING_N", "S_COMMENT", "S_NAME", "PSA_DATE", "PSA_N", "PTS_GIV_ORG_ADDR", "PTS_GIV_DATE", "PTS_GIV_ORG",
    "PTS", "PTS_SPEC_NOTES", "CHARGES", "DISC_RATE", "ST_NAME", "DAY_CHARGES", "INVOICE_DATE", "INVOICE_N",
    "CUSTOMS_LIMITS", "TRANSIT_N", "TRANSIT_DATE2", "SALE_PRICE_WO_TAXES_NAT", "SALE_PRICE", "SALE_PRICE_NAT",
    "SALE_PRICE_CURR_SHORTNAME1", "SALE_PRICE_CURR_ID", "SALE_PRICE_CURR_RATE", "SALE_CALC_NDS", "SALE_CALC_NSP",
    "SALE_NDS_RATE", "SALE_NSP_RATE", "SALE_NDS_NAT", "SALE_NSP_NAT", "S_PROXY_ID", "P_PROXY_ID", "OWNER",
    "OWNER_ADDR", "S_REASON", "P_REASON", "B_REASON", "COMPLECT", "DO_SYNC", "CA_PRICE_NAT", "ADD_CA_PRICE",
    "COLOR_CODE", "COLOR_DESC", "ITEM_TYPE", "IS_CREDIT", "SUPPLIER_CAR_ID", "EXTERNAL_LINK", "RESERVE_TO",
    "OUT_PRICE_CURR_RATE", "IS_CURR_FIXED", "OUT_PRICE_NAT", "ECO_CLASS", "B_PHONE"};

// The order is that of the view and is compared as such; the car counts are listed apart because
// they have no column of the same name in CONTRAGENTS to compare with.
const QStringList kCounterpartyColumns = {
    "ID", "PASSP_SER", "PASSP_NO", "PASSP_GIV", "PHONE", "RS", "KS", "BIK", "IN_BANK", "INN", "OKPO", "OKONH",
    "COMMENT", "DISC_CARD_NO", "DISC_TYPE", "PAY_WAIT_DAYS", "LIC_IP_NO", "BIRTHDAY", "NAME", "LIC_NO", "LIC_GIV",
    "LIC_DATE_1", "LIC_DATE_2", "BOOKKEEPER", "DIRECTOR", "P_TYPE", "PS_CERT_NO", "KPP", "MFO", "NDS_CERT_NO",
    "REG_CERT_NO", "ID_CODE", "PARENT_ID", "PASSP_GIV_DATE", "COUNTRY", "POSTAL_INDEX", "REAL_COUNTRY",
    "REAL_POSTAL_INDEX", "IS_ENABLED", "NAME_G", "NAME_A", "EDITUSER", "PAY_TYPE", "DIRECTOR_G", "SEX", "ADDR",
    "REGION", "CITY", "REAL_ADDR", "REAL_REGION", "REAL_CITY", "FULL_ADDR", "REAL_FULL_ADDR", "POST", "POST_G",
    "POST_A", "EMAIL", "GOS_REG_N", "GOS_REG_DATE", "GOS_REG_GIV", "BIRTH_PLACE", "MAIL_GROUP", "PASSPORT",
    "DETAILS"};

const QStringList kCarCountColumns = {"AS_BUYER_COUNT",   "AS_SELLER_COUNT",  "AS_SUPPLIER_COUNT",
                                      "AS_B_PROXY_COUNT", "AS_P_PROXY_COUNT", "AS_S_PROXY_COUNT"};

// All texts derive from the name and ID, so a view column that shows another party, or another
// field of the same party, gives a different value.
struct Party {
  int id;
  int type;
  QString name;
  QString comment() const { return name + " (комментарий)"; }
  QString address() const { return name + " (адрес)"; }
  QString phone() const { return "+7 " + QString::number(id); }
  // Varies from party to party within 0 to 3: the buyers 200 to 204 get 0, 1, 2, 3 and 0.
  int discount() const { return id % 4; }
};

void addParty(db::Connection& c, const Party& p) {
  exec(c,
       "INSERT INTO CONTRAGENTS (ID, P_TYPE, NAME, COMMENT, FULL_ADDR, DISC_TYPE, PHONE) "
       "VALUES (:ID, :T, :N, :C, :A, :D, :PH)",
       {{"ID", p.id}, {"T", p.type}, {"N", p.name}, {"C", p.comment()}, {"A", p.address()}, {"D", p.discount()},
        {"PH", p.phone()}});
}

void addPayment(db::Connection& c, int car, int party, int dayOffset, int payed) {
  // Static, so IDs stay unique over all calls in the process without the callers passing one.
  static int id = 5000;
  exec(c,
       "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
       "VALUES (:ID, :CAR, :CA, 1, :D, 100, 810, 1, :PAID)",
       {{"ID", ++id}, {"CAR", car}, {"CA", party}, {"D", day(dayOffset)}, {"PAID", payed}});
}

TEST(Maindata, EveryColumnInOrderForACarInEachFolder) {
  TestDatabase t;
  auto& c = t.connection();
  {
    db::Query q(c);
    // The table is still empty, but an open query describes its columns even without rows.
    q.setSql("SELECT * FROM MAINDATA");
    q.open();
    EXPECT_EQ(fieldNames(q), kMaindataColumns);
  }

  for (int folder = 0; folder <= 4; ++folder) {
    // Cars, suppliers, buyers, sellers and warehouses have separate ID ranges, so a lookup through
    // the wrong key finds nothing instead of a plausible row.
    const int car = 10 + folder;
    const Party supplier{100 + folder, 0, "Поставщик " + QString::number(folder)};
    const Party buyer{200 + folder, 2, "Покупатель " + QString::number(folder)};
    const Party seller{300 + folder, 1, "Продавец " + QString::number(folder)};
    const int store = 400 + folder;
    const QString storeName = "Склад " + QString::number(folder);
    for (const Party& p : {supplier, buyer, seller}) addParty(c, p);
    exec(c, "INSERT INTO SKLAD (ID, NAME) VALUES (:ID, :N)", {{"ID", store}, {"N", storeName}});

    // Inserts only a minimal row; fillDistinct() then updates it and therefore needs it to exist.
    exec(c, "INSERT INTO MAINBASE (ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (:ID, 0, 0, 0)", {{"ID", car}});
    // Seeds lie 1000 apart, so the generated numbers of one car do not run into those of the next.
    fillDistinct(c, "MAINBASE", car, 1000 * (folder + 1));
    // Must follow fillDistinct(), which has filled these keys with arbitrary numbers; only now do
    // they point to the parties, the warehouse and the currencies. Three different currencies keep
    // the short names apart.
    exec(c,
         "UPDATE MAINBASE SET PLACE_ID = :F, SUPPLIER_ID = :P, BUYER_ID = :B, SELLER_ID = :S, STORAGE_ID = :ST, "
         "IN_PRICE_CURR_ID = 840, OUT_PRICE_CURR_ID = 978, SALE_PRICE_CURR_ID = 810 WHERE ID = :ID",
         {{"F", folder}, {"P", supplier.id}, {"B", buyer.id}, {"S", seller.id}, {"ST", store}, {"ID", car}});

    // The waiting dates: the latest unpaid payment of the supplier, and of the buyer.
    addPayment(c, car, supplier.id, folder + 5, 0);
    // For folder 2 the expected dates are day 12 for the supplier and day 22 for the buyer. The
    // later paid ones, days 32 and 42, must be ignored, and so must the seller's unpaid payment on
    // day 52, which belongs to neither party.
    addPayment(c, car, supplier.id, folder + 10, 0);
    addPayment(c, car, supplier.id, folder + 30, 1);
    addPayment(c, car, buyer.id, folder + 20, 0);
    addPayment(c, car, buyer.id, folder + 40, 1);
    addPayment(c, car, seller.id, folder + 50, 0);

    // Columns the view takes from other tables or works out itself; a column not listed here must
    // equal the one in MAINBASE. The C_ and P_ columns both show the supplier.
    const QHash<QString, QVariant> lookups = {
        {"PAY_WAIT_DATE", day(folder + 10)},
        {"B_PAY_WAIT_DATE", day(folder + 20)},
        {"IN_PRICE_CURR_SHORTNAME1", QStringLiteral("долл.")},
        {"OUT_PRICE_CURR_SHORTNAME1", QStringLiteral("евро")},
        {"SALE_PRICE_CURR_SHORTNAME1", QStringLiteral("руб.")},
        {"C_FULL_ADDR", supplier.address()},
        {"C_COMMENT", supplier.comment()},
        {"C_P_TYPE", supplier.type},
        {"C_NAME", supplier.name},
        {"B_FULL_ADDR", buyer.address()},
        {"B_DISC_TYPE", buyer.discount()},
        {"B_COMMENT", buyer.comment()},
        {"B_P_TYPE", buyer.type},
        {"B_NAME", buyer.name},
        {"B_PHONE", buyer.phone()},
        {"P_FULL_ADDR", supplier.address()},
        {"P_COMMENT", supplier.comment()},
        {"P_NAME", supplier.name},
        {"S_COMMENT", seller.comment()},
        {"S_NAME", seller.name},
        {"ST_NAME", storeName},
    };

    db::Query base(c), view(c);
    base.setSql("SELECT * FROM MAINBASE WHERE ID = :ID");
    base.setParam("ID", car);
    base.open();
    view.setSql("SELECT * FROM MAINDATA WHERE ID = :ID");
    view.setParam("ID", car);
    view.open();
    ASSERT_EQ(view.recordCount(), 1);
    EXPECT_EQ(view.value("PLACE_ID"), QVariant(folder));
    // Runs over the fields the view really has, so a newly added column is checked against
    // MAINBASE unless it is entered in lookups.
    for (const auto& f : view.fields()) {
      SCOPED_TRACE("folder " + std::to_string(folder) + ", " + f.name.toStdString());
      const QVariant shown = view.value(f.name);
      if (lookups.contains(f.name)) {
        EXPECT_EQ(shown, lookups.value(f.name));
      } else {
        // The one column the view shows under a name different from that in the table.
        const QString column = f.name == "PL_COMPLECT_AUTO" ? QStringLiteral("PL_COMPLECTAUTO") : f.name;
        EXPECT_EQ(shown, base.value(column));
        // Two NULLs would compare equal and hide a wrong source, so each column must also carry a
        // value.
        EXPECT_FALSE(db::isNull(shown));
      }
    }
  }

  // Paying the supplier clears the waiting date at once, whatever the stored column holds.
  c.execute("UPDATE PAYMENTS SET IS_PAYED = 1 WHERE CONTRAGENT_ID BETWEEN 100 AND 104");
  db::Query q(c);
  // The third column is the date stored in MAINBASE, still filled by fillDistinct(). It must stay
  // set while the view shows NULL, which proves that the view does not read it.
  q.setSql("SELECT M.PAY_WAIT_DATE, M.B_PAY_WAIT_DATE, B.PAY_WAIT_DATE FROM MAINDATA M "
           "JOIN MAINBASE B ON B.ID = M.ID ORDER BY M.ID");
  q.open();
  ASSERT_EQ(q.recordCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("folder " + std::to_string(i));
    EXPECT_TRUE(db::isNull(q.valueAt(i, 0)));
    // The update touched suppliers only, so the buyers' dates remain.
    EXPECT_EQ(q.valueAt(i, 1), QVariant(day(i + 20)));
    EXPECT_FALSE(db::isNull(q.valueAt(i, 2)));
  }

  // A warehouse id entered twice must not make the whole car list unreadable.
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (400, 'Склад 0, второй')");
  // Counting ST_NAME, not rows, makes the database look up the warehouse of each car, including
  // the car in folder 0 whose warehouse 400 now exists twice.
  EXPECT_EQ(c.scalar("SELECT COUNT(ST_NAME) FROM MAINDATA"), QVariant(5));
}

TEST(CaV, EveryCounterpartyColumnInOrderAndCarsPerRole) {
  TestDatabase t;
  auto& c = t.connection();
  // The first party gets all columns and cars; the second keeps nothing but its ID and shows the
  // result for a counterparty without cars.
  const int party = 900, other = 901;
  c.execute("INSERT INTO CONTRAGENTS (ID) VALUES (900)");
  c.execute("INSERT INTO CONTRAGENTS (ID) VALUES (901)");
  fillDistinct(c, "CONTRAGENTS", party, 100);

  // The counterparty holds each role on a different number of cars (1 to 6), so two count
  // columns swapped cannot both come out right.
  const char* const roles[] = {"BUYER_ID", "SELLER_ID", "SUPPLIER_ID", "B_PROXY_ID", "P_PROXY_ID", "S_PROXY_ID"};
  for (int car = 1; car <= 6; ++car) {
    exec(c, "INSERT INTO MAINBASE (ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (:ID, 0, 0, 0)", {{"ID", car}});
    // Role r goes to cars 1 to r + 1: only car 1 has the party as buyer, while all six have it as
    // S_PROXY_ID.
    for (int r = 0; r < 6; ++r)
      if (car <= r + 1)
        exec(c, QStringLiteral("UPDATE MAINBASE SET %1 = :P WHERE ID = :ID").arg(roles[r]),
             {{"P", party}, {"ID", car}});
  }

  db::Query base(c), view(c);
  base.setSql("SELECT * FROM CONTRAGENTS WHERE ID = :ID");
  base.setParam("ID", party);
  base.open();
  view.setSql("SELECT * FROM CA_V WHERE ID = :ID");
  view.setParam("ID", party);
  view.open();
  ASSERT_EQ(view.recordCount(), 1);
  // The counts must follow directly after the counterparty's own columns, with nothing in between.
  EXPECT_EQ(fieldNames(view), kCounterpartyColumns + kCarCountColumns);
  for (const QString& col : kCounterpartyColumns) {
    SCOPED_TRACE(col.toStdString());
    EXPECT_EQ(view.value(col), base.value(col));
    // Guards against a comparison of NULL with NULL; fillDistinct() has to have reached each of
    // these columns.
    EXPECT_FALSE(db::isNull(view.value(col)));
  }
  // Index r expects r + 1 cars, from 1 for the buyer up to 6 for the last role.
  for (int r = 0; r < 6; ++r) EXPECT_EQ(view.value(kCarCountColumns[r]), QVariant(r + 1)) << kCarCountColumns[r].toStdString();

  // The query is closed before it is run again with the other ID, so the rows of the first party
  // are gone.
  view.close();
  view.setParam("ID", other);
  view.open();
  ASSERT_EQ(view.recordCount(), 1);
  // A party without cars must still have its row, with each count 0 and not NULL.
  for (const QString& col : kCarCountColumns) EXPECT_EQ(view.value(col), QVariant(0)) << col.toStdString();
}

}  // namespace
