#pragma once
// Cell references of the A1 kind as formulas, defined names and chart series write them:
// B5, $B$5, Sheet1!$B$5:$B$16, 'Лист 1'!C3.

#include <QString>

#include <functional>
#include <optional>

namespace sheet {

// The bounds of a sheet.
constexpr int kMaxRow = 1048576;
constexpr int kMaxColumn = 16384;

struct CellRef {
  int row = 0;  // from 1
  int col = 0;  // from 1
  bool absRow = false;
  bool absCol = false;
};

struct Ref {
  QString prefix;  // the sheet as written, "!" included; empty: the formula's own sheet
  CellRef first;
  CellRef last;    // equal to first unless range
  bool range = false;
  QString sheetName() const;  // the prefix without quotes and "!"
};

QString columnName(int col);         // 1 -> "A", 27 -> "AA"
int columnNumber(const QString& s);  // "AA" -> 27; 0 when it is no column
QString cellName(const CellRef& c);  // "$B$5"
QString refText(const Ref& r);

// The whole text read as one reference; none when it is something else.
std::optional<Ref> parseRef(const QString& text);

// Every cell or range reference of a formula, outside texts and brackets, handed to fn; where
// fn returns true the reference is written anew from what fn left in it.
QString rewriteRefs(const QString& formula, const std::function<bool(Ref&)>& fn);

}  // namespace sheet
