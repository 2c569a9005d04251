#include "core/helpers/ub_global_tools.h"

#include <QDateTime>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/helpers/ub_formats.h"
#include "platform/db/db.h"

bool VarIsNull(const QVariant& v) { return db::isNull(v); }

namespace {

bool isNumeric(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

bool isText(const QVariant& v) {
  return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QChar;
}

bool isDate(const QVariant& v) { return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate; }

// Banker's rounding, as the earlier program's Variant conversion to an integer.
bool roundToInt(double d, int& out) {
  if (!std::isfinite(d)) return false;
  const double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(r);
  return true;
}

}  // namespace

bool VarToFloat(const QVariant& v, double& out) {
  if (VarIsNull(v)) return false;
  if (v.typeId() == QMetaType::Bool) {
    out = v.toBool() ? -1 : 0;  // a true Boolean is -1 as a number, as it was in the earlier program
    return true;
  }
  if (isNumeric(v)) {
    out = v.toDouble();
    return std::isfinite(out);
  }
  if (isDate(v)) {
    QDateTime dt;
    if (!VarToDateTime(v, dt)) return false;
    out = fmt::toDays(dt);
    return true;
  }
  if (isText(v)) {
    const auto n = fmt::parseNumber(v.toString());
    if (n) {
      out = *n;
      return true;
    }
    // A date typed as text converts to its day number, as a Variant would.
    const auto dt = fmt::parseDateTime(v.toString());
    if (!dt) return false;
    out = fmt::toDays(*dt);
    return true;
  }
  return false;
}

bool VarToInt(const QVariant& v, int& out) {
  double d = 0;
  if (!VarToFloat(v, d)) return false;
  return roundToInt(d, out);
}

bool VarToDateTime(const QVariant& v, QDateTime& out) {
  if (VarIsNull(v)) return false;
  if (v.typeId() == QMetaType::QDateTime) {
    const QDateTime dt = v.toDateTime();
    if (!dt.isValid()) return false;
    out = db::makeDateTime(dt.date(), dt.time());
    return true;
  }
  if (v.typeId() == QMetaType::QDate) {
    if (!v.toDate().isValid()) return false;
    out = db::makeDateTime(v.toDate());
    return true;
  }
  if (isNumeric(v)) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 2958466) return false;  // beyond 31.12.9999
    out = fmt::fromDays(d);
    return true;
  }
  if (isText(v)) {
    const auto dt = fmt::parseDateTime(v.toString());
    if (!dt) return false;
    out = *dt;
    return true;
  }
  return false;
}

QString VarToStr(const QVariant& v) {
  if (VarIsNull(v)) return {};
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) return fmt::number(v.toDouble());
  if (isNumeric(v)) return QString::number(v.toLongLong());
  if (isDate(v)) {
    QDateTime dt;
    if (!VarToDateTime(v, dt)) return {};
    return dt.time() == QTime(0, 0) ? fmt::date(dt.date()) : fmt::dateTime(dt);
  }
  return v.toString();
}

// ---- SQL literals

QString EscapeSqlQuotes(const QString& text) {
  QString s = text;
  s.replace(u'\'', QLatin1String("''"));
  return s;
}

QString SqlStr(const QVariant& v) {
  if (VarIsNull(v)) return QStringLiteral("NULL");
  return u'\'' + EscapeSqlQuotes(VarToStr(v)) + u'\'';
}

QString SqlInt(const QVariant& v) {
  int i = 0;
  if (!VarToInt(v, i)) return QStringLiteral("NULL");
  return QString::number(i);
}

QString SqlFloat(const QVariant& v) {
  double d = 0;
  if (!VarToFloat(v, d)) return QStringLiteral("NULL");
  if (d == 0) d = 0;  // no "-0"
  // One digit, 14 decimals, a 4-digit exponent; a blank in place of the plus sign.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14E", std::fabs(d));
  QString mant = QString::fromLatin1(buf);
  const qsizetype e = mant.indexOf(u'E');
  const int exp = mant.mid(e + 1).toInt();
  mant.truncate(e);
  return (d < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + mant + u'E' + (exp < 0 ? u'-' : u'+') +
         QStringLiteral("%1").arg(std::abs(exp), 4, 10, QLatin1Char('0'));
}

QString SqlBool(const QVariant& v) {
  if (VarIsNull(v)) return QStringLiteral("NULL");
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (isText(v)) {
    const QString t = v.toString().trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return QStringLiteral("1");
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return QStringLiteral("0");
  }
  double d = 0;
  if (!VarToFloat(v, d)) return QStringLiteral("NULL");
  return d != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

QString SqlDate(const QVariant& v) {
  QDateTime dt;
  if (!VarToDateTime(v, dt)) return QStringLiteral("NULL");
  if (fmt::toDays(dt) == 0) return QStringLiteral("NULL");  // the empty date of the date editors
  return u'\'' + fmt::date(dt.date()) + u'\'';
}

QString SqlDateTime(const QVariant& v) {
  QDateTime dt;
  if (!VarToDateTime(v, dt)) return QStringLiteral("NULL");
  if (dt.time() == QTime(0, 0)) return u'\'' + fmt::date(dt.date()) + u'\'';
  return u'\'' + fmt::dateTime(dt) + u'\'';
}

// ---- Variant conversions

int VarToIntDef(const QVariant& v) {
  int i = 0;
  return VarToInt(v, i) ? i : 0;
}

int VarToIDDef(const QVariant& v) { return VarToIntDef(v); }

double VarToFloatDef(const QVariant& v) {
  double d = 0;
  return VarToFloat(v, d) ? d : 0;
}

double VarToFloatLoose(const QVariant& v) {
  double d = 0;
  if (VarToFloat(v, d)) return d;
  if (VarIsNull(v)) return 0;
  QString t = VarToStr(v);
  t.replace(u'.', fmt::kDecimal);
  const auto n = fmt::parseNumber(t);
  return n ? *n : 0;
}

QVariant VarToDateVar(const QVariant& v) {
  if (VarIsNull(v)) return {};
  if (const auto d = fmt::parseDate(VarToStr(v))) return db::makeDateTime(*d);
  // Taken as a number, written as a date and read back: the time of day is dropped.
  double days = 0;
  if (!VarToFloat(v, days) || std::fabs(days) > 2958466) return {};
  return db::makeDateTime(fmt::fromDays(days).date());
}

bool IsIntegerStr(const QString& text) {
  bool ok = false;
  text.toInt(&ok, 10);
  return ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
}

double RoundMoney(double x) {
  // In 80-bit arithmetic, as the earlier program computed: 1.005 gives 1.00, 0.125 gives 0.13.
  const long double ax = std::fabs(static_cast<long double>(x));
  const long double r = std::trunc(ax * 100.0L + 0.5L) / 100.0L;
  const double out = static_cast<double>(x < 0 ? -r : r);
  return out == 0 ? 0.0 : out;
}
