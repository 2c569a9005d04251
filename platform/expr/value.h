#pragma once
// The values that expressions of documents, reports, text reports and mail texts compute with,
// and the one table of their conversions and comparisons.
//
// Texts convert to numbers and dates in the program's fixed Russian formats whatever the
// machine's locale: "," as the decimal point, dates "dd.MM.yyyy" with an optional
// " hh:mm[:ss]". Dates are days since 30.12.1899, the fraction being the time of day.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <stdexcept>

namespace expr {

// Every failure of a conversion or an evaluation; the message is ready to show.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

enum class Type { Null, Boolean, Integer, Float, Date, Text };

class Value {
 public:
  Value() = default;  // Null
  static Value boolean(bool b);
  static Value integer(qint64 i);
  static Value number(double d);  // Float
  static Value date(double days);
  static Value text(const QString& s);

  // A database value: SQL NULL (an invalid QVariant) gives Null, QDateTime and QDate a Date.
  static Value fromVariant(const QVariant& v);
  QVariant toVariant() const;  // a Date gives a QDateTime (UTC wall clock)

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isNumeric() const { return type_ == Type::Integer || type_ == Type::Float || type_ == Type::Date; }

  // Strict conversions: Null and a text that is no number or date raise Error.
  bool toBool() const;       // numbers: non-zero; texts "True"/"False" in any case
  qint64 toInt() const;      // to the nearest integer, halves to the even neighbour
  double toFloat() const;    // a Boolean is 1 or 0, a Date its day number
  double toDate() const;     // a number is a day number; a text is read as a date
  QString toText() const;    // Null raises; see textOf for the lenient form

  // The raw payload, for callers that switched on type().
  bool rawBool() const { return b_; }
  qint64 rawInt() const { return i_; }
  double rawFloat() const { return d_; }
  const QString& rawText() const { return s_; }

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  qint64 i_ = 0;
  double d_ = 0;
  QString s_;
};

// Lenient conversions: Null and failures give the empty text or 0, never an error. A lenient
// number also takes "." as the decimal point and blanks as thousands separators.
QString textOf(const Value& v);
qint64 intOf(const Value& v);
double floatOf(const Value& v);

// Text forms, fixed Russian: 1234,5 (up to 15 significant digits); 05.03.2007 and, unless the
// time is midnight, " 14:30:00"; True/False.
QString floatText(double d);
QString dateText(double days);  // raises Error outside 01.01.0001 to 31.12.9999

// Readers of texts in the fixed formats; false when the text is not one.
bool parseNumber(const QString& text, double& out);  // strict: "," only
bool parseDate(const QString& text, double& out);     // dd.MM.yyyy [hh:mm[:ss]], yy: 1950-2049

qint64 roundHalfEven(double d);  // raises Error when it does not fit
bool validDate(double days);

// The comparison every operator and aggregate uses. Null equals Null and is below every other
// value; numbers, dates and Booleans compare as numbers; a text against a number is read as a
// number (Error when it is none); texts compare by their characters, case counting.
int compare(const Value& a, const Value& b);
bool equal(const Value& a, const Value& b);

}  // namespace expr
