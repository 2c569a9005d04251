/*
 * Amounts and whole numbers become Russian words here. MoneyToWords first rounds the amount to
 * whole kopecks, then splits them into a whole part and two digits of kopecks, so that the later
 * work is on integers. NumberToWords cuts the whole part into groups of three digits, TriadToWords
 * words a group from the constant tables, and the ending functions decline the group name. In the
 * long form agreedForm then picks the unit names. Digits or amounts out of range end in
 * std::out_of_range.
 */
#include "core/helpers/ub_curr_func.h"


#include <array>
#include <cmath>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"
#include "platform/db/db.h"

namespace {

// Indexed by the digit. Entry 0 is empty and has no blank, so a zero digit leaves no trace in the
// text.
const std::array<const char*, 10> kHundreds = {"",         "сто ",      "двести ",   "триста ",    "четыреста ",
                                               "пятьсот ", "шестьсот ", "семьсот ", "восемьсот ", "девятьсот "};
// The tens digit 1 is read with the teens below.
const std::array<const char*, 10> kTens = {"",           "",           "двадцать ",   "тридцать ",   "сорок ",
                                           "пятьдесят ", "шестьдесят ", "семьдесят ", "восемьдесят ", "девяносто "};
const std::array<const char*, 10> kTeens = {"десять",      "одиннадцать", "двенадцать",   "тринадцать",
                                            "четырнадцать", "пятнадцать",  "шестнадцать",  "семнадцать",
                                            "восемнадцать", "девятнадцать"};
// Entries 1 and 2 are empty because unitWord answers those digits by gender before it reads this
// table.
const std::array<const char*, 10> kUnits = {"", "", "", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"};

QString unitWord(int digit, WordGender gender) {
  if (digit == 1) {
    switch (gender) {
      case WordGender::Masculine: return QStringLiteral("один");
      case WordGender::Feminine: return QStringLiteral("одна");
      case WordGender::Neuter: return QStringLiteral("одно");
    }
  }
  if (digit == 2) return gender == WordGender::Feminine ? QStringLiteral("две") : QStringLiteral("два");
  return QString::fromUtf8(kUnits[digit]);
}

void checkDigit(int d) {
  if (d < 0 || d > 9) throw std::out_of_range("digit outside 0..9");
}

// A group above the thousands: "миллион", "миллиона", "миллионов".
QString bigGroupEnding(int tens, int units) {
  // Testing the tens digit keeps 11 to 14 out: 21 gives "миллион", 11 gives "миллионов".
  if (tens != 1 && units == 1) return {};
  if (tens != 1 && units >= 2 && units <= 4) return QStringLiteral("а");
  return QStringLiteral("ов");
}

// The stem is "тысяч", so an empty ending is itself the form for 0, 5 to 9 and the teens: 21
// "тысяча", 22 "тысячи", 12 "тысяч".
QString thousandsEnding(int tens, int units) {
  if (tens != 1 && units == 1) return QStringLiteral("а");
  if (tens != 1 && units >= 2 && units <= 4) return QStringLiteral("и");
  return {};
}

// The form of a unit name after the number n (n >= 0).
const QString& agreedForm(qint64 n, const QString& one, const QString& two, const QString& five) {
  const qint64 r100 = n % 100;
  const qint64 r10 = n % 10;
  // The teens must be caught before the last digit is looked at: 111 has r100 = 11 and takes five,
  // 121 has r100 = 21 and goes on to one.
  if (r100 >= 5 && r100 <= 20) return five;
  if (r10 == 1) return one;
  if (r10 >= 2 && r10 <= 4) return two;
  return five;
}

[[noreturn]] void tooLarge() {
  throw std::out_of_range(QStringLiteral("Сумма слишком велика для записи прописью").toStdString());
}

// Kopecks of the amount, halves to the even neighbour. Done in extended precision, as the
// amount arrives, so that 1234.56 (stored as 1234.5599999…) still gives 123456.
qint64 roundToKopecks(long double amount) {
  // NaN compares false with everything, so it would slip past the limit below and reach the
  // integer cast.
  if (!std::isfinite(amount)) throw std::out_of_range(QStringLiteral("Сумма не является числом").toStdString());
  const long double x = amount * 100.0L;
  constexpr long double kLimit = (kMaxWordsNumber + 1) * 100.0L;
  // An amount just under the limit may still round up to it; NumberToWords refuses that one.
  if (std::fabs(x) >= kLimit) tooLarge();
  // floor goes down for negative amounts too, so diff is never negative: -12.5 gives r = -13, odd,
  // and moves to -12; 12.5 gives r = 12, even, and stays.
  long double r = std::floor(x);
  const long double diff = x - r;
  if (diff > 0.5L || (diff == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1.0L;
  return static_cast<qint64>(r);
}

}  // namespace

WordGender WordGenderFromCode(int gen1) {
  switch (gen1) {
    case 0: return WordGender::Masculine;
    case 1: return WordGender::Feminine;
    default: return WordGender::Neuter;
  }
}

CurrencyWordForms ReadCurrencyWordForms(db::Connection& connection, int currencyID) {
  db::Query q(connection);
  q.setSql(QStringLiteral(
      "select one1, two1, five1, one2, two2, five2, short1, short2, gen1 from dir_curr where id = :id"));
  q.setParam(QStringLiteral("id"), currencyID);
  q.open();
  CurrencyWordForms f;
  if (q.isEmpty()) return f;
  q.first();
  // Columns are read by position, so these indexes must follow the order of the select list.
  f.one1 = VarToStr(q.value(0));
  f.two1 = VarToStr(q.value(1));
  f.five1 = VarToStr(q.value(2));
  f.one2 = VarToStr(q.value(3));
  f.two2 = VarToStr(q.value(4));
  f.five2 = VarToStr(q.value(5));
  f.short1 = VarToStr(q.value(6));
  f.short2 = VarToStr(q.value(7));
  f.gen1 = VarToIntDef(q.value(8));
  return f;
}

QString TriadToWords(int hundreds, int tens, int units, WordGender gender) {
  checkDigit(hundreds);
  checkDigit(tens);
  checkDigit(units);
  QString s = QString::fromUtf8(kHundreds[hundreds]);
  if (tens == 1) {
    s += QString::fromUtf8(kTeens[units]);
  } else {
    s += QString::fromUtf8(kTens[tens]);
    s += unitWord(units, gender);
  }
  return s;
}

QString NumberToWords(qint64 n, WordGender gender) {
  // Besides the range of the words, this guarantees that -n cannot overflow and that fifteen
  // digits are enough.
  if (n < -kMaxWordsNumber || n > kMaxWordsNumber) tooLarge();
  QString s;
  if (n < 0) {
    n = -n;
    s = QStringLiteral("минус ");
  }
  if (n == 0) return s + QStringLiteral("ноль");

  // Fifteen digits, five groups of three from the trillions down.
  int d[15];
  // Filled from the right with leading zeros: 1234 puts 1 in d[11] and 2, 3, 4 in d[12] to d[14].
  for (int i = 14; i >= 0; --i) {
    d[i] = static_cast<int>(n % 10);
    n /= 10;
  }
  static const char* const kBig[] = {"триллион", "миллиард", "миллион"};
  for (int g = 0; g < 3; ++g) {
    const int h = d[g * 3], t = d[g * 3 + 1], u = d[g * 3 + 2];
    // Without this, a zero group would still write its name, and 5000000000 would gain a stray
    // "миллионов".
    if (h == 0 && t == 0 && u == 0) continue;
    // "один миллион" for every currency: the group names are masculine nouns.
    s += TriadToWords(h, t, u, WordGender::Masculine) + u' ' + QString::fromUtf8(kBig[g]) + bigGroupEnding(t, u) +
         u' ';
  }
  if (d[9] != 0 || d[10] != 0 || d[11] != 0) {
    s += TriadToWords(d[9], d[10], d[11], WordGender::Feminine) + QStringLiteral(" тысяч") +
         thousandsEnding(d[10], d[11]) + u' ';
  }
  s += TriadToWords(d[12], d[13], d[14], gender);
  return s;
}

QString MoneyToWords(const CurrencyWordForms& forms, bool longForm, long double amount) {
  const qint64 total = roundToKopecks(amount);
  // Taken after rounding, so -0.004 becomes zero kopecks and gets no minus.
  const bool negative = total < 0;
  const qint64 magnitude = negative ? -total : total;
  const qint64 whole = magnitude / 100;
  const qint64 cents = magnitude % 100;

  // The sign is written apart from the number so that -0.50 keeps it ("Минус ноль ...").
  QString words = (negative ? QStringLiteral("минус ") : QString()) +
                  NumberToWords(whole, WordGenderFromCode(forms.gen1));
  words[0] = words[0].toUpper();

  // The unit names agree with the number as written, whatever its sign.
  const QString& main = longForm ? agreedForm(whole, forms.one1, forms.two1, forms.five1) : forms.short1;
  const QString& fraction = longForm ? agreedForm(cents, forms.one2, forms.two2, forms.five2) : forms.short2;
  return words + u' ' + main + u' ' + QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0')) + u' ' + fraction;
}

QString MoneyToWords(db::Connection& connection, int currencyID, bool longForm, long double amount) {
  return MoneyToWords(ReadCurrencyWordForms(connection, currencyID), longForm, amount);
}
