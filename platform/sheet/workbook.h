#pragma once
// A workbook (.xlsx) read, changed and written directly: worksheets by name, cell values, the
// charts' series, the page header and footer texts, and the filling of a template.
//
// Sheets, charts, series, rows and columns are counted from 1. Values written into cells are
// data: a text that begins with "=" stays a text, numbers stay numbers, a date is its serial
// number (days since 30.12.1899) under the cell's own style.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/sheet/package.h"

namespace sheet {

struct Value {
  enum class Kind { Empty, Number, Date, Boolean, Text };
  Kind kind = Kind::Empty;
  double number = 0;  // Number, Date (serial), Boolean (1 or 0)
  QString text;
  static Value ofNumber(double d) { return {Kind::Number, d, {}}; }
  static Value ofDate(double serial) { return {Kind::Date, serial, {}}; }
  static Value ofBool(bool b) { return {Kind::Boolean, b ? 1.0 : 0.0, {}}; }
  static Value ofText(const QString& s) { return {Kind::Text, 0, s}; }
};

// The six texts of a sheet's page header and footer.
enum class HeaderPart { LeftHeader, CenterHeader, RightHeader, LeftFooter, CenterFooter, RightFooter };

// A section of a header or footer begins with formatting codes (&"Arial,Bold", &12, &B and the
// like); the text after them is what the user typed, with "&" doubled.
struct HeaderSection {
  QString codes;
  QString text;  // "&&" made "&"
  static HeaderSection split(const QString& section);
  QString join() const;  // codes and text, "&" doubled again
};

// What a template is filled from: the records of the data band, and which field texts belong
// to them.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void first() = 0;
  virtual void next() = 0;
  virtual bool eof() const = 0;
  // True when the field text reads the current record, so that its row repeats per record.
  virtual bool owns(const QString& field) const = 0;
};

// The value of a field text (the text after "#").
using FieldValue = std::function<Value(const QString& field)>;

struct FillResult {
  int reportSheet = 1;  // the sheet of the data band; the first sheet when there is none
  int records = 0;      // the records the band was written for
};

class Workbook {
 public:
  // Raises Error when the file is no workbook or is damaged.
  explicit Workbook(const QString& path);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  int sheetCount() const;
  QString sheetName(int sheet) const;
  int sheetIndex(const QString& name) const;  // without letter case; 0 when none

  // The cell's text as stored: a string, the digits of a number, a formula's last value.
  QString cellText(int sheet, int row, int col);
  QString cellFormula(int sheet, int row, int col);  // without "="; empty when none
  void setCell(int sheet, int row, int col, const Value& value);

  // Charts in the order of their drawing, series in the order of their chart. A series
  // formula is "=SERIES(" name ";" categories ";" values ";" order ")" with A1 references
  // (Sheet1!$B$5); writing one changes the references that differ.
  int chartCount(int sheet);
  int seriesCount(int sheet, int chart);
  QString seriesFormula(int sheet, int chart, int series);
  void setSeriesFormula(int sheet, int chart, int series, const QString& formula);

  // A section of the odd-page header or footer, formatting codes included.
  QString headerFooter(int sheet, HeaderPart part);
  void setHeaderFooter(int sheet, HeaderPart part, const QString& section);

  // Fills the template's fields (cells whose text begins with "#") on every sheet; see
  // template_report.h for the template language.
  FillResult fill(const FieldValue& value, DataSource* data);

  // Writes through a temporary file and a rename; parts not changed are copied as stored.
  void save(const QString& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace sheet
