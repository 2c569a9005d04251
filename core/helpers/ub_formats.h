#pragma once
// The program's fixed Russian formats, independent of the machine's locale: decimal ",",
// thousands separator U+00A0, dates "dd.MM.yyyy", times "hh:mm:ss". Dates as numbers are
// days since 30.12.1899, the form the earlier program computed with.

#include <QDateTime>
#include <QString>
#include <optional>

namespace fmt {

constexpr QChar kDecimal = u',';
constexpr QChar kThousands = QChar(0x00A0);

QString date(const QDate& d);            // 31.12.2000
QString time(const QTime& t);            // 23:59:59
QString dateTime(const QDateTime& dt);   // 31.12.2000 23:59:59

// "31.12.2000", also with a time "31.12.2000 23:59[:59]"; the year may have two digits.
std::optional<QDateTime> parseDateTime(const QString& text);
std::optional<QDate> parseDate(const QString& text);  // a date alone, nothing after it

// Days since 30.12.1899 (with the time of day as the fraction) and back.
double toDays(const QDateTime& dt);
QDateTime fromDays(double days);

// A number as the earlier program printed it with its default float form: up to 15
// significant digits, "," as the decimal separator, no thousands separator.
QString number(double v);
// Reads "1,5", "-2", " 3 " (blanks around allowed); "." is not a decimal separator here.
std::optional<double> parseNumber(const QString& text);

// An amount of money as every window and list shows it: rounded to kopecks (halves away from
// zero), U+00A0 between thousands, two decimals: "2 462 500,00", "-0,50". Not a finite
// number: "".
QString money(double v);
// An amount as a user types or reads it: blanks and U+00A0 between the digits are ignored,
// "," or "." is the decimal point ("2 462 500,00", "2462500.5", "-10"). Nothing for any other
// text, an empty one included.
std::optional<double> parseAmount(const QString& text);

}  // namespace fmt
