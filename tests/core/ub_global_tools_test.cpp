/*
 * Pins down the exact text and rounding of the helpers that turn loosely typed values into SQL
 * literals, numbers, dates and money strings. The table of literals runs once for each listed
 * locale, while the other tests need no set-up. Bad input is tried as well and ends as NULL, zero,
 * an empty optional or empty text, not as an exception. Dates given as numbers count days from
 * 30.12.1899, with the time of day as the fraction.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <QLocale>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "platform/db/db.h"
#include "tests/support/qt_print.h"

namespace {
QDateTime dt(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return db::makeDateTime(QDate(y, m, d), QTime(h, mi, s));
}
}  // namespace

// The literals must not depend on the machine's locale: the same table under several.
class SqlLiterals : public ::testing::TestWithParam<QLocale::Language> {
 protected:
  // The default locale is shared by the whole process, so TearDown puts the C locale back for the
  // tests that follow.
  void SetUp() override { QLocale::setDefault(QLocale(GetParam())); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

INSTANTIATE_TEST_SUITE_P(Locales, SqlLiterals,
                         ::testing::Values(QLocale::Russian, QLocale::English, QLocale::German, QLocale::C));

// The table is built inside the body so that the calls run after SetUp has set the locale. SqlInt
// sends halves to the even neighbour: 2.5 gives 2, 3.5 gives 4. SqlFloat keeps a place for the
// sign, so 1.5 starts with a blank. Zero is no date for SqlDate but a real day for SqlDateTime,
// which leaves out a time of midnight.
TEST_P(SqlLiterals, Table) {
  struct Case {
    const char* what;
    QString got;
    QString want;
  } cases[] = {
      {"SqlStr apostrophe", SqlStr(QStringLiteral("O'Brien")), "'O''Brien'"},
      {"SqlStr empty", SqlStr(QString("")), "''"},
      {"SqlStr null", SqlStr(QVariant()), "NULL"},
      {"SqlStr int", SqlStr(5), "'5'"},
      {"SqlStr float", SqlStr(1.5), "'1,5'"},
      {"SqlInt 2.5", SqlInt(2.5), "2"},
      {"SqlInt 3.5", SqlInt(3.5), "4"},
      {"SqlInt -2.5", SqlInt(-2.5), "-2"},
      {"SqlInt text", SqlInt(QStringLiteral("12")), "12"},
      {"SqlInt no number", SqlInt(QStringLiteral("abc")), "NULL"},
      {"SqlInt out of range", SqlInt(1e12), "NULL"},
      {"SqlInt null", SqlInt(QVariant()), "NULL"},
      {"SqlFloat 1.5", SqlFloat(1.5), " 1.50000000000000E+0000"},
      {"SqlFloat -0.25", SqlFloat(-0.25), "-2.50000000000000E-0001"},
      {"SqlFloat 0", SqlFloat(0.0), " 0.00000000000000E+0000"},
      {"SqlFloat big", SqlFloat(1234567.891), " 1.23456789100000E+0006"},
      {"SqlFloat text", SqlFloat(QStringLiteral("2,5")), " 2.50000000000000E+0000"},
      {"SqlFloat bad", SqlFloat(QStringLiteral("x")), "NULL"},
      {"SqlBool 0", SqlBool(0), "0"},
      {"SqlBool -1", SqlBool(-1), "1"},
      {"SqlBool true", SqlBool(true), "1"},
      {"SqlBool null", SqlBool(QVariant()), "NULL"},
      {"SqlDate 0", SqlDate(0), "NULL"},
      {"SqlDate empty", SqlDate(QString()), "NULL"},
      {"SqlDate with time", SqlDate(dt(2000, 12, 31, 15, 30)), "'31.12.2000'"},
      {"SqlDate text", SqlDate(QStringLiteral("01.02.2003")), "'01.02.2003'"},
      {"SqlDate days", SqlDate(36891.5), "'31.12.2000'"},
      {"SqlDateTime midnight", SqlDateTime(dt(2000, 12, 31)), "'31.12.2000'"},
      {"SqlDateTime time", SqlDateTime(dt(2000, 12, 31, 15, 30, 5)), "'31.12.2000 15:30:05'"},
      {"SqlDateTime zero", SqlDateTime(0), "'30.12.1899'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(VariantConversions, NeverRaise) {
  EXPECT_EQ(VarToIntDef(QVariant()), 0);
  EXPECT_EQ(VarToIntDef(QString("")), 0);
  EXPECT_EQ(VarToIntDef(QStringLiteral("x")), 0);
  EXPECT_EQ(VarToIntDef(QStringLiteral("42")), 42);
  EXPECT_EQ(VarToIntDef(2.5), 2);
  EXPECT_EQ(VarToIntDef(3.5), 4);
  // 5e10 is beyond the range of int and gives the default, not a wrapped number.
  EXPECT_EQ(VarToIntDef(5e10), 0);
  EXPECT_EQ(VarToIDDef(QVariant(qlonglong(810))), 810);
  EXPECT_DOUBLE_EQ(VarToFloatDef(QStringLiteral("1,5")), 1.5);
  EXPECT_DOUBLE_EQ(VarToFloatDef(QStringLiteral("1.5")), 0);  // the decimal separator is ","
  EXPECT_DOUBLE_EQ(VarToFloatLoose(QStringLiteral("1.5")), 1.5);
  EXPECT_DOUBLE_EQ(VarToFloatLoose(QStringLiteral("1.5.3")), 0);
  EXPECT_DOUBLE_EQ(VarToFloatLoose(QVariant()), 0);
  EXPECT_TRUE(VarIsNull(VarToDateVar(QVariant())));
  EXPECT_EQ(VarToDateVar(QStringLiteral("31.12.2000")).toDateTime(), dt(2000, 12, 31));
  EXPECT_EQ(VarToDateVar(dt(2000, 12, 31, 15, 30)).toDateTime(), dt(2000, 12, 31));
  // The time is cut off: .75 stands for 18:00, and the result is midnight of the same day.
  EXPECT_EQ(VarToDateVar(36891.75).toDateTime(), dt(2000, 12, 31));
  EXPECT_TRUE(VarIsNull(VarToDateVar(QStringLiteral("завтра"))));
  EXPECT_TRUE(IsIntegerStr("-12"));
  EXPECT_FALSE(IsIntegerStr("1,2"));
  EXPECT_FALSE(IsIntegerStr(""));
  EXPECT_FALSE(IsIntegerStr(" 1"));
}

// Ties move away from zero, unlike in MoneyToWords: 0.125 gives 0.13 here and 12 kopecks there.
// 1.005 is stored just below the tie, so it goes down.
TEST(RoundMoney, HalvesAwayFromZero) {
  const struct {
    double in, out;
  } cases[] = {{2.5, 2.5}, {0.125, 0.13}, {-0.125, -0.13}, {-0.004, 0}, {2.125, 2.13}, {1.005, 1.00}, {0, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundMoney(c.in), c.out) << c.in;
}

// 36891 days after 30.12.1899 is 31.12.2000, and .5 adds twelve hours. parseNumber drops outer
// blanks but refuses one between digits, which parseAmount accepts.
TEST(Formats, DaysSince1899) {
  EXPECT_DOUBLE_EQ(fmt::toDays(dt(1899, 12, 30)), 0);
  EXPECT_DOUBLE_EQ(fmt::toDays(dt(2000, 12, 31, 12)), 36891.5);
  EXPECT_EQ(fmt::fromDays(36891.5), dt(2000, 12, 31, 12));
  EXPECT_EQ(fmt::number(1234.5), "1234,5");
  EXPECT_EQ(fmt::parseNumber(" -1,25 "), -1.25);
  EXPECT_FALSE(fmt::parseNumber("1 000").has_value());
}

// Thousands are shown with a no-break space; typed text may use that or a plain blank, and a comma
// or a point. Three digits must follow a blank inside the number: "1 000.5" is read, "1 00" and
// "12 ,5" are not.
TEST(Formats, MoneyAsEveryListShowsItAndAsUsersTypeIt) {
  const QString nb(QChar(0x00A0));
  struct Shown {
    double value;
    QString text;
  };
  for (const Shown& c : {Shown{2462500, "2" + nb + "462" + nb + "500,00"}, Shown{410416.666, "410" + nb + "416,67"},
                         Shown{-1234.5, "-1" + nb + "234,50"}, Shown{0.005, "0,01"}, Shown{-0.004, "0,00"},
                         Shown{12, "12,00"}, Shown{1e15, "1" + nb + "000" + nb + "000" + nb + "000" + nb + "000" + nb + "000,00"}})
    EXPECT_EQ(fmt::money(c.value), c.text) << c.value;
  EXPECT_EQ(fmt::money(std::numeric_limits<double>::infinity()), "");

  struct Typed {
    QString text;
    std::optional<double> value;
  };
  // These values are exact in binary, so plain equality of the optionals is enough.
  for (const Typed& c : {Typed{"2" + nb + "462" + nb + "500,00", 2462500}, Typed{"2 462 500", 2462500},
                         Typed{"2462500.5", 2462500.5}, Typed{" -10,25 ", -10.25}, Typed{"1 000.5", 1000.5},
                         Typed{"1 00", std::nullopt}, Typed{"12 ,5", std::nullopt}, Typed{"", std::nullopt},
                         Typed{"abc", std::nullopt}, Typed{"1,2,3", std::nullopt}})
    EXPECT_EQ(fmt::parseAmount(c.text), c.value) << c.text.toStdString();
}
