#pragma once
// Numbers, amounts, dates and periods in Russian and Ukrainian words, as templates and reports
// print them. The texts keep the blanks the earlier program wrote (hundreds and tens words carry
// a trailing blank, every group word is followed by one), so documents filled by either program
// look alike: 20 reads "двадцать " and 2000 roubles "Две тысячи  руб. 00 коп.".
//
// The Ukrainian number words are written with the Latin letter i, as the earlier program wrote
// them; the Ukrainian month names use the Cyrillic і.
//
// Failures raise expr::Error with a message ready to show.

#include <QString>
#include <QtGlobal>

#include "platform/expr/value.h"

// The words cover the whole numbers below this; larger ones raise a clear error rather than
// come out as wrong words.
constexpr qint64 kWordsLimit = 1'000'000'000'000LL;

// Digits 0..9 of a three-digit group.
QString TriadToWordsRU(int hundreds, int tens, int units);
QString TriadToWordsUA(int hundreds, int tens, int units);
// 0 <= n < kWordsLimit, lower case; 0 gives "ноль" / "нуль".
QString NumberToWordsRU(qint64 n);
QString NumberToWordsUA(qint64 n);

QString MonthGenitiveRU(int month);  // "января"; empty outside 1..12
QString MonthGenitiveUA(int month);  // "січня"; empty outside 1..12

// "05 марта 2007 г." / "05 березня 2007 р." of a day number or a date text; the day number 0
// gives the blank form to be filled in by hand. Null raises.
QString LongDateRU(const expr::Value& date);
QString LongDateUA(const expr::Value& date);

// The amount rounded to kopecks (halves to the even neighbour); a negative amount raises.
QString AmountInWordsRUB(double amount);  // "Одна тысяча ... руб. 56 коп."
QString AmountInWordsCurr(double amount, const QString& mainUnit, const QString& fractionUnit);
QString AmountInWordsCurrUA(double amount, const QString& mainUnit, const QString& fractionUnit);

// Words of the value as an integer; a negative value or one that is no number gives "".
QString IntegerInWordsRU(const expr::Value& n);
QString IntegerInWordsUA(const expr::Value& n);

// Blanks become non-breaking blanks and "-" Word's non-breaking hyphen (code 30).
QString MakeNonBreaking(const QString& text);
inline constexpr char16_t kNonBreakingHyphen = 0x1E;

// Type 0 years, 1 months, 2 weeks, 3 days, 4 hours, 5 minutes, 6 seconds, in the form that
// agrees with n; "" for another type and for a negative n that is no multiple of 10.
QString PeriodUnitName(qint64 n, qint64 type);

// A number of days with a fraction: "1 сут. 12 ч. 00 мин." and "один сутки двенадцать часов
// ноль минут"; the NB forms join each number to its unit with a non-breaking blank.
QString PeriodShortNB(double days);
QString PeriodShort(double days);
QString PeriodLongNB(double days);
QString PeriodLong(double days);

// "05 марта 2007 г. 14 ч. 30 мин."; the NB form keeps the date and each number with its unit
// on one line.
QString LongDateTimeNB(double days);
QString LongDateTime(double days);
