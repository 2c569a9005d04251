/*
 * Holds one tagged value and turns it from any type into another. Database variants enter through
 * fromVariant and leave through toVariant; texts enter through parseNumber and parseDate and leave
 * through floatText and dateText. The strict member conversions raise Error, and the lenient free
 * functions build on them and fall back to zero or an empty text. Comparison picks a common form
 * for the two operands and uses the strict conversions, so it can raise too. Float and Date share
 * one double payload, so a date is just a day number until validDate checks it.
 */
#include "platform/expr/value.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <charconv>
#include <cmath>
#include <limits>

namespace expr {

namespace {

const QDate kDayZero(1899, 12, 30);
// A double, so that dividing a count of milliseconds by it keeps the fraction.
constexpr double kMsPerDay = 86400000.0;
// 01.01.0001 and 31.12.9999 as day numbers.
constexpr double kMinDate = -693593.0;
// The bound is exclusive because the last day still has times of day, such as 2958465.75.
constexpr double kMaxDate = 2958466.0;  // exclusive: the end of 31.12.9999

QString typeName(Type t) {
  switch (t) {
    case Type::Null: return QStringLiteral("Null");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::Integer: return QStringLiteral("Integer");
    case Type::Float: return QStringLiteral("Float");
    case Type::Date: return QStringLiteral("Date");
    case Type::Text: return QStringLiteral("Text");
  }
  return {};
}

// Being noreturn, it lets callers end a switch case or a whole function without a return value.
// Only a text is shown with its content, cut to 100 characters; other values are named by type.
[[noreturn]] void cannotConvert(const Value& v, Type to) {
  QString shown = v.type() == Type::Text ? QStringLiteral("'") + v.rawText().left(100) + QStringLiteral("'")
                                          : typeName(v.type());
  // The two-argument arg() substitutes both places in one pass, so a "%2" inside the shown text
  // stays as it is.
  throw Error(QStringLiteral("Не удается преобразовать %1 в %2").arg(shown, typeName(to)));
}

// Accepts ASCII digits only and refuses an empty part, which is how parseDate rejects "5..2007" or
// "14:".
bool isDigits(QStringView s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A number "[+-]digits[,digits][e[+-]digits]" with the given point; blanks around it allowed.
bool readNumber(QStringView s, QChar point, double& out) {
  s = s.trimmed();
  if (s.isEmpty()) return false;
  // The text is rewritten into the form from_chars reads: with "," as the point, " -1234,5e2 "
  // becomes "-1234.5e2" and gives -123450. The result is assigned only on success, so a caller's
  // variable keeps its value on failure.
  QByteArray buf;
  buf.reserve(s.size());
  qsizetype i = 0;
  if (s[i] == u'+' || s[i] == u'-') buf += char(s[i++].unicode());
  bool digits = false;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') { buf += char(s[i++].unicode()); digits = true; }
  if (i < s.size() && s[i] == point) {
    buf += '.';
    ++i;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') { buf += char(s[i++].unicode()); digits = true; }
  }
  // One digit on either side of the point is enough: ",5" and "5," are numbers, "," alone is not.
  if (!digits) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    buf += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) buf += char(s[i++].unicode());
    bool exp = false;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') { buf += char(s[i++].unicode()); exp = true; }
    if (!exp) return false;
  }
  if (i != s.size()) return false;
  // from_chars follows no locale, unlike strtod under a Russian LC_NUMERIC.
  double v = 0;
  const char* b = buf.constData();
  // from_chars accepts a leading minus but not a plus.
  if (*b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, buf.constData() + buf.size(), v);
  if (ec != std::errc() || end != buf.constData() + buf.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

// toStdString encodes as UTF-8, which message() decodes again; the two must stay in step.
Error::Error(const QString& message) : std::runtime_error(message.toStdString()) {}

Value Value::boolean(bool b) { Value v; v.type_ = Type::Boolean; v.b_ = b; return v; }
Value Value::integer(qint64 i) { Value v; v.type_ = Type::Integer; v.i_ = i; return v; }
Value Value::number(double d) { Value v; v.type_ = Type::Float; v.d_ = d; return v; }
// Nothing is checked here: a day number out of range is stored and raises only when it is
// converted to a date, a variant or a text.
Value Value::date(double days) { Value v; v.type_ = Type::Date; v.d_ = days; return v; }
Value Value::text(const QString& s) { Value v; v.type_ = Type::Text; v.s_ = s; return v; }

Value Value::fromVariant(const QVariant& v) {
  // A typed variant that is null must be caught before the switch, which would turn it into 0 or
  // an empty text.
  if (!v.isValid() || v.isNull()) return {};
  switch (v.typeId()) {
    case QMetaType::Bool: return boolean(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
      return integer(v.toLongLong());
    case QMetaType::ULongLong: {
      const auto u = v.toULongLong();
      // Values above the qint64 maximum become a Float, losing exact digits but not wrapping to a
      // negative number.
      if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return number(double(u));
      return integer(static_cast<qint64>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return number(v.toDouble());
    case QMetaType::QDate:
      return date(double(kDayZero.daysTo(v.toDate())));
    case QMetaType::QDateTime: {
      const QDateTime dt = v.toDateTime();
      const double days = double(kDayZero.daysTo(dt.date()));
      const double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
      // The fraction is the time of day on both sides of day zero, so before it the fraction is
      // subtracted: 29.12.1899 06:00 is day -1 and gives -1.25. toVariant undoes this with trunc
      // and fabs.
      return date(days >= 0 ? days + frac : days - frac);
    }
    default:
      return text(v.toString());
  }
}

QVariant Value::toVariant() const {
  switch (type_) {
    case Type::Null: return {};
    case Type::Boolean: return b_;
    case Type::Integer: return i_;
    case Type::Float: return d_;
    case Type::Text: return s_;
    case Type::Date: {
      // Checked first because the casts below need a finite number in range.
      if (!validDate(d_)) cannotConvert(*this, Type::Date);
      const double whole = std::trunc(d_);
      const double frac = std::fabs(d_ - whole);
      const QDate d = kDayZero.addDays(static_cast<qint64>(whole));
      const int ms = static_cast<int>(std::llround(frac * kMsPerDay));
      // Rounding can reach a full day, which QTime cannot hold: 39146.9999999999 rounds to
      // 86400000 ms and becomes midnight of day 39147.
      if (ms >= 86400000) return QDateTime(d.addDays(d_ >= 0 ? 1 : -1), QTime(0, 0), Qt::UTC);
      return QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms), Qt::UTC);
    }
  }
  return {};
}

bool Value::toBool() const {
  switch (type_) {
    case Type::Boolean: return b_;
    case Type::Integer: return i_ != 0;
    case Type::Float:
    case Type::Date: return d_ != 0;
    case Type::Text:
      if (s_.compare(u"true", Qt::CaseInsensitive) == 0) return true;
      if (s_.compare(u"false", Qt::CaseInsensitive) == 0) return false;
      {
        // Any other text counts by its number: "0,0" is false, "5" is true, and "yes" raises.
        double d = 0;
        if (parseNumber(s_, d)) return d != 0;
      }
      break;
    case Type::Null: break;
  }
  cannotConvert(*this, Type::Boolean);
}

qint64 roundHalfEven(double d) {
  // As a double the upper literal is 2 to the 63rd, one past the largest qint64, hence >=; the
  // lower limit is exactly representable and allowed.
  if (!std::isfinite(d) || d >= 9223372036854775807.0 || d < -9223372036854775808.0)
    throw Error(QStringLiteral("Число %1 вне диапазона целых").arg(floatText(d)));
  const double fl = std::floor(d);
  const double diff = d - fl;
  double r = fl;
  if (diff > 0.5) r = fl + 1;
  else if (diff == 0.5) r = std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
  return static_cast<qint64>(r);
}

qint64 Value::toInt() const {
  switch (type_) {
    case Type::Boolean: return b_ ? 1 : 0;
    case Type::Integer: return i_;
    case Type::Float:
    // A date rounds to the nearest day, so a time after noon moves on: 39146.75 gives 39147.
    case Type::Date: return roundHalfEven(d_);
    case Type::Text: {
      double d = 0;
      if (parseNumber(s_, d)) return roundHalfEven(d);
      break;
    }
    case Type::Null: break;
  }
  cannotConvert(*this, Type::Integer);
}

double Value::toFloat() const {
  switch (type_) {
    case Type::Boolean: return b_ ? 1 : 0;
    case Type::Integer: return double(i_);
    case Type::Float:
    case Type::Date: return d_;
    case Type::Text: {
      double d = 0;
      if (parseNumber(s_, d)) return d;
      break;
    }
    case Type::Null: break;
  }
  cannotConvert(*this, Type::Float);
}

double Value::toDate() const {
  double d = 0;
  switch (type_) {
    case Type::Integer: d = double(i_); break;
    case Type::Float:
    case Type::Date: d = d_; break;
    case Type::Text:
      if (!parseDate(s_, d)) cannotConvert(*this, Type::Date);
      break;
    // Null and Boolean have no reading as a date.
    default: cannotConvert(*this, Type::Date);
  }
  // Numbers and dates arrive unchecked, so the range is enforced here for every source.
  if (!validDate(d)) throw Error(QStringLiteral("Неверная дата: %1").arg(floatText(d)));
  return d;
}

QString Value::toText() const {
  switch (type_) {
    case Type::Null: cannotConvert(*this, Type::Text);
    case Type::Boolean: return b_ ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Integer: return QString::number(i_);
    case Type::Float: return floatText(d_);
    case Type::Date: return dateText(d_);
    case Type::Text: return s_;
  }
  return {};
}

QString textOf(const Value& v) {
  if (v.isNull()) return {};
  try {
    return v.toText();
  } catch (const Error&) {
    return {};
  }
}

double floatOf(const Value& v) {
  if (v.isNull()) return 0;
  if (v.type() == Type::Text) {
    double d = 0;
    if (parseNumber(v.rawText(), d)) return d;
    // Second try after the strict reading: "1 234.5" becomes "1234,5". "1.234,5" becomes
    // "1,234,5", which has two points and gives 0.
    QString t = v.rawText();
    t.remove(u' ');
    t.remove(QChar(0x00A0));
    t.replace(u'.', u',');
    return readNumber(t, u',', d) ? d : 0;
  }
  return v.toFloat();
}

qint64 intOf(const Value& v) {
  if (v.isNull()) return 0;
  try {
    // Texts go through floatOf to get the lenient reading, so "1 234,5" gives 1234. A number too
    // large for qint64 raises in roundHalfEven and ends as 0.
    if (v.type() == Type::Text) return roundHalfEven(floatOf(v));
    return v.toInt();
  } catch (const Error&) {
    return 0;
  }
}

QString floatText(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? QStringLiteral("NAN") : (d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
  // Fifteen digits hide binary noise, so 0.1 + 0.2 shows as "0,3". From 1e15 on a Float appears
  // with an exponent, which parseNumber can read back.
  QString s = QString::number(d, 'g', 15);
  s.replace(u'.', u',');
  return s;
}

bool validDate(double days) { return std::isfinite(days) && days >= kMinDate && days < kMaxDate; }

QString dateText(double days) {
  if (!validDate(days)) throw Error(QStringLiteral("Неверная дата: %1").arg(floatText(days)));
  const QDateTime dt = Value::date(days).toVariant().toDateTime();
  QString s = dt.date().toString(QStringLiteral("dd.MM.yyyy"));
  if (dt.time() != QTime(0, 0)) s += u' ' + dt.time().toString(QStringLiteral("hh:mm:ss"));
  return s;
}

bool parseNumber(const QString& text, double& out) { return readNumber(text, u',', out); }

bool parseDate(const QString& text, double& out) {
  // d.M.yyyy or d.M.yy, then optionally blanks and h:m or h:m:s.
  const QStringView s = QStringView(text).trimmed();
  // Empty parts are skipped, so several blanks may separate date and time.
  const auto parts = s.split(u' ', Qt::SkipEmptyParts);
  if (parts.isEmpty() || parts.size() > 2) return false;
  const auto dmy = parts[0].split(u'.');
  if (dmy.size() != 3 || !isDigits(dmy[0]) || !isDigits(dmy[1]) || !isDigits(dmy[2])) return false;
  if (dmy[0].size() > 2 || dmy[1].size() > 2 || (dmy[2].size() != 2 && dmy[2].size() != 4)) return false;
  int year = dmy[2].toInt();
  // 49 gives 2049, 50 gives 1950.
  if (dmy[2].size() == 2) year += year < 50 ? 2000 : 1900;
  const QDate d(year, dmy[1].toInt(), dmy[0].toInt());
  // QDate knows the calendar, so 31.02.2007 fails here although its digits are well formed.
  if (!d.isValid()) return false;
  QTime t(0, 0);
  if (parts.size() == 2) {
    const auto hms = parts[1].split(u':');
    if (hms.size() < 2 || hms.size() > 3) return false;
    for (const auto& p : hms)
      if (!isDigits(p) || p.size() > 2) return false;
    t = QTime(hms[0].toInt(), hms[1].toInt(), hms.size() == 3 ? hms[2].toInt() : 0);
    if (!t.isValid()) return false;
  }
  // Going through fromVariant keeps one encoding for parsed and database dates: "05.03.2007 14:30"
  // gives about 39146.6042.
  out = Value::fromVariant(QDateTime(d, t, Qt::UTC)).rawFloat();
  return true;
}

namespace {
int sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
}  // namespace

int compare(const Value& a, const Value& b) {
  // Settling Null first keeps it away from the strict conversions below, which would raise.
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
  if (a.type() == Type::Text && b.type() == Type::Text) {
    const int c = a.rawText().compare(b.rawText(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Integers compare as integers because doubles cannot tell neighbours apart beyond 2 to the
  // 53rd.
  if (a.type() == Type::Integer && b.type() == Type::Integer)
    return a.rawInt() < b.rawInt() ? -1 : (a.rawInt() > b.rawInt() ? 1 : 0);
  // A date against a text reads the text as a date.
  if (a.type() == Type::Date && b.type() == Type::Text) return sign(a.rawFloat() - b.toDate());
  if (a.type() == Type::Text && b.type() == Type::Date) return sign(a.toDate() - b.rawFloat());
  // Mixed types meet as doubles: the text "5" equals the Integer 5, while a Boolean against the
  // text "True" raises, since toFloat reads texts only as numbers.
  return sign(a.toFloat() - b.toFloat());
}

bool equal(const Value& a, const Value& b) { return compare(a, b) == 0; }

}  // namespace expr
