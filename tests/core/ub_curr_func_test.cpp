/*
 * Checks how sums of money are put into Russian words, from a whole amount down to one group of
 * three digits. Helpers build sets of word forms by hand, and expectLong runs a table of amounts
 * through MoneyToWords with one such set. NumberToWords and TriadToWords are also tried directly,
 * on plain numbers and digits. The last tests pass a currency id instead of a set, so the forms
 * come from the database. Blanks in the expected texts count, the double ones included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/helpers/ub_curr_func.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_db.h"

namespace {

// The masculine set. The one, two and five forms follow the number: 1 рубль, 2 рубля, 5 рублей.
// Fields ending in 1 name the main unit, those ending in 2 its hundredth part, and gen1 is the
// gender code of the main unit.
CurrencyWordForms roubles() {
  CurrencyWordForms f;
  f.one1 = QStringLiteral("рубль");
  f.two1 = QStringLiteral("рубля");
  f.five1 = QStringLiteral("рублей");
  f.one2 = QStringLiteral("копейка");
  f.two2 = QStringLiteral("копейки");
  f.five2 = QStringLiteral("копеек");
  f.short1 = QStringLiteral("руб.");
  f.short2 = QStringLiteral("коп.");
  f.gen1 = 0;
  return f;
}

CurrencyWordForms hryvnias() {  // a feminine unit
  // Only the main unit is replaced, so the expected texts of this set still speak of kopecks.
  CurrencyWordForms f = roubles();
  f.one1 = QStringLiteral("гривна");
  f.two1 = QStringLiteral("гривны");
  f.five1 = QStringLiteral("гривен");
  f.short1 = QStringLiteral("грн.");
  f.gen1 = 1;
  return f;
}

CurrencyWordForms pesos() {  // a neuter unit
  CurrencyWordForms f;
  // All three forms are equal, so only the numeral can show the gender: одно песо against один
  // рубль.
  f.one1 = f.two1 = f.five1 = QStringLiteral("песо");
  f.one2 = f.two2 = f.five2 = QStringLiteral("сентаво");
  f.short1 = QStringLiteral("песо");
  f.short2 = QStringLiteral("с.");
  f.gen1 = 2;
  return f;
}

struct Case {
  long double amount;
  const char* want;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong rows, each with
// its amount.
void expectLong(const CurrencyWordForms& forms, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(MoneyToWords(forms, true, c.amount), QString::fromUtf8(c.want)) << static_cast<double>(c.amount);
}

}  // namespace

// The unit follows the last two digits: 21 gives рубль and 22 рубля, but 11, 12 and 14 give
// рублей; kopecks obey the same rule. A hundreds, tens or scale word brings its own trailing
// blank, which meets the blank before the unit. Hence two blanks after Двадцать, Сто or Одна
// тысяча, but one after Десять or Двадцать один. Groups of zeros are silent.
TEST(MoneyToWords, RoublesLongForm) {
  // The largest amount needs its L suffix: doubles just below 1e15 lie 0.125 apart, so
  // 999999999999999.99 would turn into 1e15, which has no words.
  expectLong(roubles(), {
      {1234.56, "Одна тысяча двести тридцать четыре рубля 56 копеек"},
      {0, "Ноль рублей 00 копеек"},
      {0.5, "Ноль рублей 50 копеек"},
      {21.01, "Двадцать один рубль 01 копейка"},
      {1, "Один рубль 00 копеек"},
      {2, "Два рубля 00 копеек"},
      {4, "Четыре рубля 00 копеек"},
      {5, "Пять рублей 00 копеек"},
      {10, "Десять рублей 00 копеек"},  // a teen: no trailing blank
      {11, "Одиннадцать рублей 00 копеек"},
      {12, "Двенадцать рублей 00 копеек"},
      {14, "Четырнадцать рублей 00 копеек"},
      {20, "Двадцать  рублей 00 копеек"},
      {22, "Двадцать два рубля 00 копеек"},
      {100, "Сто  рублей 00 копеек"},
      {101, "Сто один рубль 00 копеек"},
      {111, "Сто одиннадцать рублей 00 копеек"},
      {112.02, "Сто двенадцать рублей 02 копейки"},
      {0.11, "Ноль рублей 11 копеек"},
      {0.14, "Ноль рублей 14 копеек"},
      {0.21, "Ноль рублей 21 копейка"},
      {0.24, "Ноль рублей 24 копейки"},
      {1000, "Одна тысяча  рублей 00 копеек"},
      {2000, "Две тысячи  рублей 00 копеек"},
      {3001, "Три тысячи один рубль 00 копеек"},
      {5000, "Пять тысяч  рублей 00 копеек"},
      {11000, "Одиннадцать тысяч  рублей 00 копеек"},
      {14000, "Четырнадцать тысяч  рублей 00 копеек"},
      {21000, "Двадцать одна тысяча  рублей 00 копеек"},
      {1000000, "Один миллион  рублей 00 копеек"},
      {1001000, "Один миллион одна тысяча  рублей 00 копеек"},
      {2000000, "Два миллиона  рублей 00 копеек"},
      {5000000, "Пять миллионов  рублей 00 копеек"},
      {11000000, "Одиннадцать миллионов  рублей 00 копеек"},
      {21000000, "Двадцать один миллион  рублей 00 копеек"},
      {1000000000, "Один миллиард  рублей 00 копеек"},
      {3000000000.0L, "Три миллиарда  рублей 00 копеек"},
      {12000000000.0L, "Двенадцать миллиардов  рублей 00 копеек"},
      {2147483648.0L, "Два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок "
                      "восемь рублей 00 копеек"},
      {1e12L, "Один триллион  рублей 00 копеек"},
      {4e12L, "Четыре триллиона  рублей 00 копеек"},
      {999999999999999.99L,
       "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто девять "
       "миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
  });
}

// The first three amounts are exact in binary, so they test the tie rule itself: 12.5 goes to 12,
// 37.5 to 38 and 62.5 to 62. 99.999 becomes 100.00, so rounding has to come before the split into
// roubles and kopecks.
TEST(MoneyToWords, RoundsKopecksHalfToEven) {
  expectLong(roubles(), {
      {0.125, "Ноль рублей 12 копеек"},
      {0.375, "Ноль рублей 38 копеек"},
      {0.625, "Ноль рублей 62 копейки"},
      // Stored a hair below the half, as the amount arrives from a double.
      {0.995, "Ноль рублей 99 копеек"},
      {1.005, "Один рубль 00 копеек"},
      {99.999, "Сто  рублей 00 копеек"},
  });
}

TEST(MoneyToWords, NegativeAmounts) {
  expectLong(roubles(), {
      {-1, "Минус один рубль 00 копеек"},
      {-2, "Минус два рубля 00 копеек"},
      {-1234.56, "Минус одна тысяча двести тридцать четыре рубля 56 копеек"},
      {-0.5, "Минус ноль рублей 50 копеек"},
      {-0.01, "Минус ноль рублей 01 копейка"},
      {-0.99, "Минус ноль рублей 99 копеек"},
      {-2147483648.0L, "Минус два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот "
                       "сорок восемь рублей 00 копеек"},
      {-0.004, "Ноль рублей 00 копеек"},  // rounds to nothing: no sign
      {-0.0, "Ноль рублей 00 копеек"},
  });
}

// The gender of the currency reaches only the last three digits. Тысяча is feminine and миллион
// masculine whatever the currency, so 2000000 gives Два миллиона even for the feminine unit.
TEST(MoneyToWords, GenderOfTheCurrencyAgreesTheLastGroupOnly) {
  expectLong(hryvnias(), {
      {1, "Одна гривна 00 копеек"},
      {2, "Две гривны 00 копеек"},
      {5, "Пять гривен 00 копеек"},
      {21.01, "Двадцать одна гривна 01 копейка"},
      {1001, "Одна тысяча одна гривна 00 копеек"},
      {1000000, "Один миллион  гривен 00 копеек"},
      {2000000, "Два миллиона  гривен 00 копеек"},
      {1000000001, "Один миллиард одна гривна 00 копеек"},
      {2000000002, "Два миллиарда две гривны 00 копеек"},
      {1e12L, "Один триллион  гривен 00 копеек"},
  });
  // The neuter differs from the masculine in 1 only: одно песо, but два песо. 1000 keeps Одна,
  // because that numeral belongs to тысяча.
  expectLong(pesos(), {
      {1, "Одно песо 00 сентаво"},
      {2, "Два песо 00 сентаво"},
      {1000, "Одна тысяча  песо 00 сентаво"},
      {2002, "Две тысячи два песо 00 сентаво"},
      {1000001, "Один миллион одно песо 00 сентаво"},
  });
}

// The abbreviations stay the same for every number, yet the numeral still agrees with gen1: 21 in
// the feminine set gives Двадцать одна грн.
TEST(MoneyToWords, ShortForm) {
  const struct {
    CurrencyWordForms forms;
    long double amount;
    const char* want;
  } cases[] = {
      {roubles(), 100, "Сто  руб. 00 коп."},
      {roubles(), 1, "Один руб. 00 коп."},
      {roubles(), 1234.56, "Одна тысяча двести тридцать четыре руб. 56 коп."},
      {roubles(), 0.01, "Ноль руб. 01 коп."},
      {roubles(), -0.5, "Минус ноль руб. 50 коп."},
      {hryvnias(), 21, "Двадцать одна грн. 00 коп."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MoneyToWords(c.forms, false, c.amount), QString::fromUtf8(c.want)) << c.want;
}

// 999999999999999.999L lies under the limit as given but rounds up to 1e15, so the range must hold
// for the rounded value. NaN fails every ordered comparison, so a check for "too large" alone
// would let it through.
TEST(MoneyToWords, AmountsWithoutWordsRaise) {
  for (long double a : {1e15L, -1e15L, 999999999999999.999L, 1e30L, std::numeric_limits<long double>::infinity(),
                        -std::numeric_limits<long double>::infinity(), std::numeric_limits<long double>::quiet_NaN()})
    EXPECT_THROW(MoneyToWords(roubles(), true, a), std::out_of_range) << static_cast<double>(a);
}

// A number on its own comes in lower case; the capital letter appears only in sums. A scale word
// at the end keeps its trailing blank here too.
TEST(NumberToWords, Steps) {
  EXPECT_EQ(NumberToWords(0, WordGender::Feminine), QStringLiteral("ноль"));
  EXPECT_EQ(NumberToWords(-5, WordGender::Masculine), QStringLiteral("минус пять"));
  EXPECT_EQ(NumberToWords(-1, WordGender::Feminine), QStringLiteral("минус одна"));
  EXPECT_EQ(NumberToWords(1000000, WordGender::Neuter), QStringLiteral("один миллион "));
  // 26 characters cover the three words of the leading group: 9 + 1 + 9 + 1 + 6.
  EXPECT_EQ(NumberToWords(kMaxWordsNumber, WordGender::Masculine).left(26), QStringLiteral("девятьсот девяносто девять"));
  EXPECT_THROW(NumberToWords(kMaxWordsNumber + 1, WordGender::Masculine), std::out_of_range);
  // The smallest qint64 has no positive counterpart, so it must be turned away before the sign is
  // taken off.
  EXPECT_THROW(NumberToWords(std::numeric_limits<qint64>::min(), WordGender::Masculine), std::out_of_range);

  // The arguments are the hundreds, tens and ones digits. A tens digit of 1 merges with the ones
  // into a single word without a trailing blank: 9, 1, 9 ends in девятнадцать.
  EXPECT_EQ(TriadToWords(0, 1, 0, WordGender::Masculine), QStringLiteral("десять"));
  EXPECT_EQ(TriadToWords(1, 0, 0, WordGender::Masculine), QStringLiteral("сто "));
  EXPECT_EQ(TriadToWords(2, 4, 0, WordGender::Masculine), QStringLiteral("двести сорок "));
  EXPECT_EQ(TriadToWords(0, 2, 1, WordGender::Feminine), QStringLiteral("двадцать одна"));
  EXPECT_EQ(TriadToWords(9, 1, 9, WordGender::Neuter), QStringLiteral("девятьсот девятнадцать"));
  EXPECT_EQ(TriadToWords(0, 0, 0, WordGender::Neuter), QString());
  EXPECT_THROW(TriadToWords(0, 10, 0, WordGender::Neuter), std::out_of_range);

  EXPECT_EQ(WordGenderFromCode(0), WordGender::Masculine);
  EXPECT_EQ(WordGenderFromCode(1), WordGender::Feminine);
  EXPECT_EQ(WordGenderFromCode(2), WordGender::Neuter);
  // An unknown code does not raise; it counts as neuter.
  EXPECT_EQ(WordGenderFromCode(7), WordGender::Neuter);
}

// The word forms come from DIR_CURR as the schema seeds it and as users edit it.
class MoneyToWordsDb : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
};

// Missing forms are empty, but the blanks around them stay: 1 gives "Один", two blanks, "00" and a
// blank. 1000000 has three blanks in the middle, the extra one coming from the scale word.
TEST_F(MoneyToWordsDb, SeededCurrencies) {
  auto& c = db.connection();
  const struct {
    int id;
    bool longForm;
    long double amount;
    const char* want;
  } cases[] = {
      {810, true, 1234.56, "Одна тысяча двести тридцать четыре рубля 56 копеек"},
      {810, false, 100, "Сто  руб. 00 коп."},
      {840, true, 21.01, "Двадцать один доллар 01 цент"},
      {840, true, 3.02, "Три доллара 02 цента"},
      {840, false, 11.5, "Одиннадцать долл. 50 ц."},
      {978, true, 5, "Пять евро 00 центов"},
      {978, true, 1, "Один евро 00 центов"},
      // A seeded currency without word forms, and one that does not exist: the number alone.
      {4, true, 1, "Один  00 "},
      {12345, true, 2.5, "Два  50 "},
      {12345, false, 1000000, "Один миллион   00 "},
  };
  for (const auto& k : cases)
    EXPECT_EQ(MoneyToWords(c, k.id, k.longForm, k.amount), QString::fromUtf8(k.want)) << k.id << " " << k.want;
}

// The updates must come before the calls, which look the row up by id. The numerals show that gen1
// is read from the table: одна гривна for code 1, одно песо for code 2.
TEST_F(MoneyToWordsDb, GenderAndFormsAsEdited) {
  auto& c = db.connection();
  c.execute(QStringLiteral("update dir_curr set one1 = 'гривна', two1 = 'гривны', five1 = 'гривен', gen1 = 1, "
                           "one2 = 'копейка', two2 = 'копейки', five2 = 'копеек', short1 = 'грн.', short2 = 'коп.' "
                           "where id = 980"));
  c.execute(QStringLiteral("update dir_curr set one1 = 'песо', two1 = 'песо', five1 = 'песо', gen1 = 2, "
                           "one2 = 'сентаво', two2 = 'сентаво', five2 = 'сентаво' where id = 32"));
  EXPECT_EQ(MoneyToWords(c, 980, true, 1000001.01), QStringLiteral("Один миллион одна гривна 01 копейка"));
  EXPECT_EQ(MoneyToWords(c, 980, false, 22), QStringLiteral("Двадцать две грн. 00 коп."));
  EXPECT_EQ(MoneyToWords(c, 32, true, 1), QStringLiteral("Одно песо 00 сентаво"));

  const CurrencyWordForms f = ReadCurrencyWordForms(c, 980);
  EXPECT_EQ(f.five1, QStringLiteral("гривен"));
  EXPECT_EQ(f.short2, QStringLiteral("коп."));
  EXPECT_EQ(f.gen1, 1);
}
