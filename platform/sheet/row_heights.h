#pragma once
// Rows whose wrapped texts need more than one line get the height those lines take. A
// spreadsheet program that opens the file keeps a row's stored height; without one, a long
// wrapped text in a filled row runs over the rows below it.

#include "platform/sheet/workbook_p.h"

namespace sheet {

// Rows first..last of the sheet; rows with a height of their own (customHeight) stay as they are.
void FitWrappedRows(Workbook::Impl& d, int sheet, int first, int last);

}  // namespace sheet
