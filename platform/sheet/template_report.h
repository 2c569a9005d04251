#pragma once
// Spreadsheet templates filled from a dataset, written as a new workbook.
//
// The template language:
// - A field is a cell whose text begins with "#"; the text after it (the field text) is handed
//   to the field-value function and the cell gets the value: a number, a date (a serial number
//   under the cell's own style), a Boolean or a text. A text is always written as a text, also
//   when it begins with "=". Fields may stand on any sheet.
// - The data band is the rows of a sheet from the first to the last one holding a field that
//   the dataset owns (DataSource::owns). The band is written once per record, one copy under
//   the other, with its fields evaluated on that record; rows below it move down. Without
//   records the band is written once with its fields empty. Fields outside the band are
//   evaluated on the first record.
// - Formulas inside the band are copied the way the spreadsheet copies a row: relative row
//   references move with the copy, absolute ones stay.
// - Totals are formulas of the template outside the band: a range that ends in the band's last
//   row (=SUM(C5:C5), =SUM(C4:C5)) is widened to the last written row, so it covers every
//   record. Every other reference to a row below the band moves with that row, in formulas of
//   every sheet, defined names (print areas), charts, merged cells, conditional formats, data
//   validations and pictures.
// - Formulas lose their last values, and the workbook asks for a full recalculation when it
//   opens.

#include <QString>

#include <functional>

#include "platform/sheet/workbook.h"

namespace sheet {

class TemplateReport {
 public:
  QString Template;              // the .xlsx template
  DataSource* DataSet = nullptr;  // none: fields only, no band
  FieldValue OnGetFieldValue;
  // On the template as read, before it is filled.
  std::function<void(Workbook& workbook)> OnBeforeBuild;
  // On the filled workbook, before it is saved.
  std::function<void(Workbook& workbook, const FillResult& built)> OnAfterBuild;

  // Fills the template into outputFile; raises Error (a missing template, a damaged package,
  // a band that does not fit on the sheet) and whatever the events raise.
  FillResult Build(const QString& outputFile);
};

}  // namespace sheet
