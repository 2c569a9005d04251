/*
 * Turns raw field values into display strings. displayText is the way in: it settles Null first,
 * then picks a formatter by the column's display kind and otherwise falls back to defaultText,
 * which goes by the value's own type. The small formatters keep no state and can be called on
 * their own.
 */
#include "platform/grid/cell_format.h"

#include <cmath>

namespace grid {

QString moneyText(double value) {
  QString digits = QString::number(std::fabs(value), 'f', 2);
  // The sign is decided after rounding, so -0.004 gives "0,00" and not "-0,00".
  const bool negative = value < 0 && digits != QLatin1String("0.00");
  const qsizetype point = digits.indexOf(u'.');
  QString out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (negative) out += u'-';
  for (qsizetype i = 0; i < point; ++i) {
    // Digits are counted from the point: in "1234567" separators go before i = 1 and i = 4. The
    // test i > 0 keeps one from leading "123456".
    if (i > 0 && (point - i) % 3 == 0) out += QChar(0x00A0);
    out += digits[i];
  }
  out += u',';
  out += QStringView(digits).mid(point + 1);
  return out;
}

QString dateText(const QDate& date) {
  if (!date.isValid()) return {};
  return QStringLiteral("%1.%2.%3")
      .arg(date.day(), 2, 10, QChar(u'0'))
      .arg(date.month(), 2, 10, QChar(u'0'))
      .arg(date.year(), 4, 10, QChar(u'0'));
}

QString numberText(double value) {
  // Fifteen digits hide binary noise: 0.1 + 0.2 gives "0,3".
  QString s = QString::number(value, 'g', 15);
  s.replace(u'.', u',');
  return s;
}

QString dateTimeText(const QDateTime& dt) {
  if (!dt.isValid()) return {};
  const QTime t = dt.time();
  if (t == QTime(0, 0)) return dateText(dt.date());
  return dateText(dt.date()) + QStringLiteral(" %1:%2:%3")
                                   .arg(t.hour(), 2, 10, QChar(u'0'))
                                   .arg(t.minute(), 2, 10, QChar(u'0'))
                                   .arg(t.second(), 2, 10, QChar(u'0'));
}

bool isNumericKind(db::FieldKind kind) {
  return kind == db::FieldKind::Integer || kind == db::FieldKind::BigInt || kind == db::FieldKind::Float;
}

bool isChecked(const QVariant& value) {
  if (db::isNull(value)) return false;
  bool ok = false;
  // Text that reads as a number counts too, so "1" is ticked, while text that does not convert is
  // unticked.
  const double d = value.toDouble(&ok);
  return ok && d != 0;
}

namespace {

QString defaultText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return numberText(value.toDouble());
    case QMetaType::QDateTime:
      return dateTimeText(value.toDateTime());
    case QMetaType::QDate:
      return dateText(value.toDate());
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("Да") : QStringLiteral("Нет");
    case QMetaType::QByteArray:
      return {};  // binary data has no text to show
    default:
      return value.toString();
  }
}

QString oneLine(QString text) {
  // The pair goes first; otherwise one "\r\n" would leave two blanks.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(u'\r', u' ');
  text.replace(u'\n', u' ');
  return text;
}

}  // namespace

QString displayText(const QVariant& value, const ColumnFormat& format, bool singleLine) {
  if (db::isNull(value)) return {};
  switch (format.display) {
    case Display::Money: {
      bool ok = false;
      const double d = value.toDouble(&ok);
      // A value that does not convert to a number keeps its ordinary text instead of turning into
      // "0,00".
      return ok ? moneyText(d) : defaultText(value);
    }
    case Display::Date:
      if (value.typeId() == QMetaType::QDateTime) return dateText(value.toDateTime().date());
      if (value.typeId() == QMetaType::QDate) return dateText(value.toDate());
      return defaultText(value);
    case Display::CheckBox:
      return isChecked(value) ? QStringLiteral("Да") : QStringLiteral("Нет");
    case Display::CodeText: {
      // Like the image combo box it stands for: a code without a text shows nothing.
      bool ok = false;
      const double d = value.toDouble(&ok);
      if (!ok) return {};
      // A code held as floating point works too: 2.0 finds the text of code 2. An unknown code
      // gives an empty string.
      return format.codeTexts.value(static_cast<int>(std::lround(d)));
    }
    case Display::Memo:
      return singleLine ? oneLine(value.toString()) : value.toString();
    case Display::Hyperlink:
      return value.toString();
    case Display::Default:
      break;
  }
  return defaultText(value);
}

}  // namespace grid
