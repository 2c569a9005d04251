#pragma once
// How a cell of a grid or a value of the card turns into text. The formats are the program's
// fixed Russian ones and never follow the machine's locale: money "#,##0.00" with "," for the
// decimal point and U+00A0 between thousands, dates "dd.MM.yyyy".

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>

#include "platform/db/db.h"

namespace grid {

// The kind of editor a column stands for; it decides the text, the alignment and the painting.
enum class Display {
  Default,    // the value as its type shows it
  Money,      // "#,##0.00"
  Date,       // "dd.MM.yyyy", the time of day dropped
  CheckBox,   // 1/0 as a read-only check box
  CodeText,   // a code shown by its text (a map from code to text)
  Memo,       // multi-line text on one line in the grid, the whole text in a tooltip
  Hyperlink,  // an address the owner opens
};

enum class Summary { None, Sum, Count };

struct ColumnFormat {
  Display display = Display::Default;
  QMap<int, QString> codeTexts;  // for CodeText
  // For Money: the column whose text names the amount's unit (a currency), shown after the
  // amount in the same row: "12 500,00 EUR". Empty: the amount alone.
  QString unitColumn;
};

QString moneyText(double value);          // 1 234 567,50
QString dateText(const QDate& date);      // 31.12.2000
QString numberText(double value);         // up to 15 significant digits, "," as the point
QString dateTimeText(const QDateTime& dt);  // the date, and " hh:mm:ss" unless it is midnight

bool isNumericKind(db::FieldKind kind);
// True for a value that a check box shows ticked: any number other than 0.
bool isChecked(const QVariant& value);

// The text of a value; Null gives "". With singleLine, line breaks of a memo become blanks,
// as a grid row has room for one line only. A check box gives "Да"/"Нет" where text is
// needed (filter lists, group rows); the cell itself paints a box.
QString displayText(const QVariant& value, const ColumnFormat& format, bool singleLine = true);

}  // namespace grid
