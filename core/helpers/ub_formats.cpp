/*
 * Dates, times, numbers and money amounts are written and read here in one fixed Russian form. The
 * readers check the shape of a text with a pattern first, then its values, and return nothing
 * instead of throwing. parseDate builds on parseDateTime and parseAmount on parseNumber, while
 * toDays and fromDays convert through the same day zero.
 */
#include "core/helpers/ub_formats.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>

#include "platform/db/db.h"

namespace fmt {

QString date(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }
QString time(const QTime& t) { return t.toString(QStringLiteral("hh:mm:ss")); }
QString dateTime(const QDateTime& dt) { return date(dt.date()) + u' ' + time(dt.time()); }

std::optional<QDateTime> parseDateTime(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  int year = m.captured(3).toInt();
  if (m.captured(3).size() == 2) year += year < 50 ? 2000 : 1900;  // the two-digit century window
  const QDate d(year, m.captured(2).toInt(), m.captured(1).toInt());
  // The pattern checks digits only; a date such as 31.02.2000 is refused here.
  if (!d.isValid()) return std::nullopt;
  QTime t(0, 0);
  if (m.hasCaptured(4) && !m.captured(4).isEmpty()) {
    t = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!t.isValid()) return std::nullopt;
  }
  return db::makeDateTime(d, t);
}

std::optional<QDate> parseDate(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\s*\\d{1,2}\\.\\d{1,2}\\.(\\d{2}|\\d{4})\\s*$"));
  // parseDateTime would accept a time as well, so the narrower pattern has to run first.
  if (!re.match(text).hasMatch()) return std::nullopt;
  const auto dt = parseDateTime(text);
  if (!dt) return std::nullopt;
  return dt->date();
}

namespace {
const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

double toDays(const QDateTime& dt) {
  const double days = static_cast<double>(kDayZero.daysTo(dt.date()));
  const double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
  // Before day zero the fraction still counts forward from midnight, as in the earlier program.
  return days >= 0 ? days + frac : days - frac;
}

// The fraction is a time of day whatever the sign: -1.25 gives 29.12.1899 06:00, the inverse of
// toDays.
QDateTime fromDays(double days) {
  const double whole = std::trunc(days);
  const double frac = std::fabs(days - whole);
  const QDate d = kDayZero.addDays(static_cast<qint64>(whole));
  const int ms = static_cast<int>(std::llround(frac * kMsPerDay));
  // Rounding to milliseconds can reach a full day, which QTime cannot hold, so it carries into the
  // next day number away from zero.
  if (ms >= 86400000) return db::makeDateTime(d.addDays(days >= 0 ? 1 : -1));
  return db::makeDateTime(d, QTime::fromMSecsSinceStartOfDay(ms));
}

QString number(double v) {
  if (!std::isfinite(v)) return {};
  QString s = QString::number(v, 'g', 15);  // independent of the C library's locale
  s.replace(u'.', kDecimal);
  return s;
}

std::optional<double> parseNumber(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(\\d+(,\\d*)?|,\\d+)([eE][+-]?\\d+)?\\s*$"));
  if (!re.match(text).hasMatch()) return std::nullopt;
  QString s = text.trimmed();
  s.replace(kDecimal, u'.');
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

QString money(double v) {
  if (!std::isfinite(v)) return {};
  long double cents = std::round(static_cast<long double>(v) * 100.0L);
  // Tested after rounding, so -0.001 gives "0,00" without a minus.
  const bool negative = cents < 0;
  cents = std::fabs(cents);
  const long double whole = std::floor(cents / 100.0L);
  const int fraction = static_cast<int>(cents - whole * 100.0L);
  QString digits = QString::number(static_cast<double>(whole), 'f', 0);
  // From the right: 2462500 has seven digits, so separators go in at 4 and then at 1; i > 0
  // prevents a leading one.
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, kThousands);
  return (negative ? QStringLiteral("-") : QString()) + digits + kDecimal +
         QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
}

std::optional<double> parseAmount(const QString& text) {
  QString t = text.trimmed();
  // Blanks count only between digits: "1 000" is a thousand, "1 ,5" no amount at all.
  static const QRegularExpression grouped(QStringLiteral("^[+-]?\\d{1,3}([ \\x{00A0}]\\d{3})+([.,]\\d*)?$"));
  if (grouped.match(t).hasMatch()) {
    t.remove(u' ');
    t.remove(kThousands);
  }
  // Text whose blanks did not fit the pattern keeps them and is refused by parseNumber, as is
  // "1.000,50", which now holds two commas.
  t.replace(u'.', kDecimal);
  return parseNumber(t);
}

}  // namespace fmt
