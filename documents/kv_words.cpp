/*
 * Spells numbers, money amounts, dates and periods in Russian and Ukrainian. A number is checked
 * and split by digitsOf; the Ukrainian words are then put together here from groups of three
 * digits, the Russian ones by the shared NumberToWords. Amounts and periods build on these number
 * words. The language pairs are thin wrappers that pass a flag to one common function, and the
 * plain period and date-time texts are the NB texts with their non-breaking blanks replaced.
 */
#include "documents/kv_words.h"

#include <QDate>

#include <array>
#include <cmath>

#include "core/helpers/ub_curr_func.h"

namespace {

constexpr QChar kNbsp(0x00A0);

// Ukrainian words with the Latin i, as the earlier program wrote them.
const std::array<const char16_t*, 10> kHundredsUA = {u"",         u"сто ",      u"двiстi ",  u"триста ",
                                                     u"чотириста ", u"п'ятсот ", u"шiстсот ", u"сiмсот ",
                                                     u"вiсiмсот ", u"дев'ятсот "};
// Entries 0 and 1 are empty: zero tens have no word, and a ten is spelled together with its unit
// from kTeensUA.
const std::array<const char16_t*, 10> kTensUA = {u"",          u"",          u"двадцять ", u"тридцять ",
                                                 u"сорок ",    u"п'ятдесят ", u"шiстдесят ", u"сiмдесят ",
                                                 u"вiсiмдесят ", u"дев'яносто "};
// Teens and units carry no trailing blank, unlike hundreds and tens. NumberToWordsUA relies on
// this when it cuts letters off the end of a group.
const std::array<const char16_t*, 10> kTeensUA = {u"десять",      u"одинадцять",  u"дванадцять", u"тринадцять",
                                                  u"чотирнадцять", u"п'ятнадцять", u"шiстнадцять", u"сiмнадцять",
                                                  u"вiсiмнадцять", u"дев'ятнадцять"};
const std::array<const char16_t*, 10> kUnitsUA = {u"",     u"один", u"два",  u"три",   u"чотири",
                                                  u"п'ять", u"шiсть", u"сiм", u"вiсiм", u"дев'ять"};

// The digits index the word tables directly, so anything outside 0..9 must stop here.
void checkDigits(int h, int t, int u) {
  for (int d : {h, t, u})
    if (d < 0 || d > 9) throw expr::Error(QStringLiteral("Неверная цифра %1").arg(d));
}

// The number's twelve digits, billions first.
std::array<int, 12> digitsOf(qint64 n) {
  if (n < 0) throw expr::Error(QStringLiteral("Отрицательное число нельзя записать прописью"));
  if (n >= kWordsLimit)
    throw expr::Error(QStringLiteral("Число %1 слишком велико для записи прописью (не более 999 999 999 999)").arg(n));
  std::array<int, 12> d{};
  // Fills from the right, leaving zeros in front: 1234567 puts 1 into d[5] and 7 into d[11].
  // Billions therefore start at index 0, millions at 3, thousands at 6 and the last group at 9.
  for (int i = 11; i >= 0; --i) {
    d[i] = static_cast<int>(n % 10);
    n /= 10;
  }
  return d;
}

QString two(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString firstUpper(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

// Works in whole hundredths: 2000.5 becomes 200050, which splits into 2000 for the words and 50
// for the two digits.
QString amountInWords(double amount, const QString& mainUnit, const QString& fractionUnit, bool ukrainian) {
  if (!std::isfinite(amount)) throw expr::Error(QStringLiteral("Сумма не является числом"));
  // Checked before the multiplication, so the hundredths fit easily into 64 bits. An amount just
  // under the limit that rounds up to it passes here and is refused by digitsOf.
  if (std::fabs(amount) >= static_cast<double>(kWordsLimit))
    throw expr::Error(QStringLiteral("Сумма слишком велика для записи прописью (не более 999 999 999 999,99)"));
  const qint64 total = expr::roundHalfEven(amount * 100);
  // The sign is tested after rounding: -0.004 rounds to zero and is accepted, -0.01 is refused.
  if (total < 0) throw expr::Error(QStringLiteral("Отрицательную сумму нельзя записать прописью"));
  const qint64 whole = total / 100;
  const qint64 cents = total - whole * 100;
  const QString words = ukrainian ? NumberToWordsUA(whole) : NumberToWordsRU(whole);
  return firstUpper(words) + u' ' + mainUnit + u' ' + two(cents) + u' ' + fractionUnit;
}

QDate dateOfDay(double days) {
  if (!expr::validDate(days)) throw expr::Error(QStringLiteral("Неверная дата"));
  // Day 0 is 30 December 1899, and the time of day is cut off: 1.75 gives 31 December 1899.
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::trunc(days)));
}

QString longDate(const expr::Value& v, bool ukrainian) {
  const double days = v.toDate();
  // Only an exact zero gives the blank form; a fraction such as 0.5 goes on to dateOfDay.
  if (days == 0)
    return ukrainian ? QStringLiteral("«____» ______________ 20___ р.") : QStringLiteral("«____» ______________ 20___ г.");
  const QDate d = dateOfDay(days);
  return two(d.day()) + u' ' + (ukrainian ? MonthGenitiveUA(d.month()) : MonthGenitiveRU(d.month())) + u' ' +
         QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) +
         (ukrainian ? QStringLiteral(" р.") : QStringLiteral(" г."));
}

QString integerInWords(const expr::Value& v, bool ukrainian) {
  qint64 n = 0;
  // Only the conversion is inside the try. A number of kWordsLimit or more converts well and then
  // raises from the words function instead of giving an empty text.
  try {
    n = v.toInt();
  } catch (const expr::Error&) {
    return {};
  }
  if (n < 0) return {};
  return ukrainian ? NumberToWordsUA(n) : NumberToWordsRU(n);
}

// Whole days, hours and minutes of a span; the span is rounded to the millisecond first, so
// that 1.9999999999 is two days rather than one day and 24 hours.
struct Span {
  // Carries the sign of the span, while hours and minutes come from its absolute value: -1.5 gives
  // -1, 12 and 0.
  qint64 days;
  int hours;
  int minutes;
};

Span spanOf(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e12) throw expr::Error(QStringLiteral("Неверный период"));
  constexpr qint64 kDay = 86'400'000;
  // For 1.5 this is 129,600,000 ms: one day and a rest of 43,200,000, which is 12 hours and 0
  // minutes. Seconds left over are dropped, not rounded up.
  const qint64 ms = std::llround(std::fabs(x) * kDay);
  const qint64 time = ms % kDay;
  return {(x < 0 ? -1 : 1) * (ms / kDay), static_cast<int>(time / 3'600'000), static_cast<int>(time % 3'600'000 / 60'000)};
}

QString plain(QString s) { return s.replace(kNbsp, u' '); }

}  // namespace

QString TriadToWordsRU(int hundreds, int tens, int units) {
  checkDigits(hundreds, tens, units);
  return TriadToWords(hundreds, tens, units, WordGender::Masculine);
}

QString TriadToWordsUA(int hundreds, int tens, int units) {
  checkDigits(hundreds, tens, units);
  QString s = QString::fromUtf16(kHundredsUA[hundreds]);
  // With one ten, the unit picks the whole word: 3, 1, 5 gives "триста п'ятнадцять". A group
  // ending in zero, such as 3, 2, 0, keeps the blank after its tens word, and three zeros give an
  // empty text.
  if (tens == 1) return s + QString::fromUtf16(kTeensUA[units]);
  return s + QString::fromUtf16(kTensUA[tens]) + QString::fromUtf16(kUnitsUA[units]);
}

QString NumberToWordsRU(qint64 n) {
  digitsOf(n);  // the same limits as the Ukrainian words
  return NumberToWords(n, WordGender::Masculine);
}

QString NumberToWordsUA(qint64 n) {
  const std::array<int, 12> d = digitsOf(n);
  if (n == 0) return QStringLiteral("нуль");
  QString s;
  // Adds the group of three digits starting at the given index, or nothing when it is all zeros.
  // The ending follows the last digit unless the group ends in a teen: 21 gives "мiльйон", 22
  // "мiльйони", 25 and 11 "мiльйонiв".
  auto big = [&](int at, const QString& word) {
    const int t = d[at + 1], u = d[at + 2];
    if (d[at] == 0 && t == 0 && u == 0) return;
    QString ending = QStringLiteral("iв");
    if (t != 1 && u == 1) ending.clear();
    else if (t != 1 && u >= 2 && u <= 4) ending = QStringLiteral("и");
    s += TriadToWordsUA(d[at], t, u) + u' ' + word + ending + u' ';
  };
  big(0, QStringLiteral("мiльярд"));
  big(3, QStringLiteral("мiльйон"));
  // Thousands are handled apart from big because the noun is feminine, which changes the words for
  // one and two as well as the ending.
  const int t = d[7], u = d[8];
  if (d[6] != 0 || t != 0 || u != 0) {
    QString triad = TriadToWordsUA(d[6], t, u);
    QString ending;
    if (t != 1 && u == 1) {
      // Turns a final "один" into "одна", so 21000 reads "двадцять одна тисяча "; the branch below
      // turns "два" into "двi" in the same way.
      triad = triad.left(triad.size() - 2) + QStringLiteral("на");
      ending = QStringLiteral("а");
    } else if (t != 1 && u == 2) {
      triad = triad.left(triad.size() - 1) + u'i';
      ending = QStringLiteral("i");
    } else if (t != 1 && (u == 3 || u == 4)) {
      ending = QStringLiteral("и");
    }
    s += triad + QStringLiteral(" тисяч") + ending + u' ';
  }
  // The last group may be empty, and the text then ends with the blank after the group word: 2000
  // gives "двi тисячi ".
  return s + TriadToWordsUA(d[9], d[10], d[11]);
}

QString MonthGenitiveRU(int month) {
  static const char16_t* const names[] = {u"января", u"февраля",  u"марта",    u"апреля",  u"мая",    u"июня",
                                          u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
  return month >= 1 && month <= 12 ? QString::fromUtf16(names[month - 1]) : QString();
}

QString MonthGenitiveUA(int month) {
  static const char16_t* const names[] = {u"січня", u"лютого", u"березня", u"квітня",  u"травня",    u"червня",
                                          u"липня", u"серпня", u"вересня", u"жовтня", u"листопада", u"грудня"};
  return month >= 1 && month <= 12 ? QString::fromUtf16(names[month - 1]) : QString();
}

QString LongDateRU(const expr::Value& date) { return longDate(date, false); }
QString LongDateUA(const expr::Value& date) { return longDate(date, true); }

QString AmountInWordsRUB(double amount) {
  return amountInWords(amount, QStringLiteral("руб."), QStringLiteral("коп."), false);
}
QString AmountInWordsCurr(double amount, const QString& mainUnit, const QString& fractionUnit) {
  return amountInWords(amount, mainUnit, fractionUnit, false);
}
QString AmountInWordsCurrUA(double amount, const QString& mainUnit, const QString& fractionUnit) {
  return amountInWords(amount, mainUnit, fractionUnit, true);
}

QString IntegerInWordsRU(const expr::Value& n) { return integerInWords(n, false); }
QString IntegerInWordsUA(const expr::Value& n) { return integerInWords(n, true); }

QString MakeNonBreaking(const QString& text) {
  QString s = text;
  s.replace(u' ', kNbsp);
  s.replace(u'-', QChar(kNonBreakingHyphen));
  return s;
}

QString PeriodUnitName(qint64 n, qint64 type) {
  static const char16_t* const forms[7][3] = {
      {u"год", u"года", u"лет"},          {u"месяц", u"месяца", u"месяцев"},    {u"неделя", u"недели", u"недель"},
      {u"сутки", u"суток", u"суток"},     {u"час", u"часа", u"часов"},          {u"минута", u"минуты", u"минут"},
      {u"секунда", u"секунды", u"секунд"}};
  // Also keeps the index inside the table of seven units.
  if (type < 0 || type > 6) return {};
  // Remainders keep the sign of n, so a negative n agrees with no form but the last.
  const qint64 r100 = n % 100, r10 = n % 10;
  int form = -1;
  // The teens must be tested before the last digit: 111 leaves 11 and takes the third form, "лет",
  // although it ends in 1, while 21 takes "год".
  if (r100 >= 10 && r100 <= 19) form = 2;
  else if (r10 == 1) form = 0;
  else if (r10 >= 2 && r10 <= 4) form = 1;
  else if (r10 == 0 || (r10 >= 5 && r10 <= 9)) form = 2;
  return form < 0 ? QString() : QString::fromUtf16(forms[type][form]);
}

QString PeriodShortNB(double days) {
  const Span s = spanOf(days);
  return QString::number(s.days) + kNbsp + QStringLiteral("сут. ") + two(s.hours) + kNbsp + QStringLiteral("ч. ") +
         two(s.minutes) + kNbsp + QStringLiteral("мин.");
}
QString PeriodShort(double days) { return plain(PeriodShortNB(days)); }

QString PeriodLongNB(double days) {
  const Span s = spanOf(days);
  auto part = [](qint64 n, int type) {
    return IntegerInWordsRU(expr::Value::integer(n)) + kNbsp + PeriodUnitName(n, type);
  };
  // The numbers 3, 4 and 5 select days, hours and minutes in PeriodUnitName. The number words are
  // masculine whatever the unit.
  return part(s.days, 3) + u' ' + part(s.hours, 4) + u' ' + part(s.minutes, 5);
}
QString PeriodLong(double days) { return plain(PeriodLongNB(days)); }

QString LongDateTimeNB(double days) {
  const Span s = spanOf(days);
  // Only the whole days reach LongDateRU, so a value under one day prints the blank date form
  // followed by its time: 0.5 ends in "12 ч. 00 мин.".
  return MakeNonBreaking(LongDateRU(expr::Value::date(static_cast<double>(s.days)))) + u' ' + two(s.hours) + kNbsp +
         QStringLiteral("ч. ") + two(s.minutes) + kNbsp + QStringLiteral("мин.");
}
QString LongDateTime(double days) { return plain(LongDateTimeNB(days)); }
