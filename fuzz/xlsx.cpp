// A .xlsx template filled as reports and documents fill one: the package opened, every field
// evaluated by the program's calculator, the data band written per record of the report's
// dataset, totals, charts, headers and footers, and the workbook saved. A template may be
// refused with an error; a workbook the program wrote must open again.

#include <QFile>

#include "documents/kv_excel_events.h"
#include "fuzz/fuzz_support.h"
#include "platform/sheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  static TdmExcelReport report(fuzz::Calculator());
  const QString templ = fuzz::WriteScratch(QStringLiteral("Шаблон.xlsx"), fuzz::Bytes(data, size));
  const QString out = fuzz::ScratchPath(QStringLiteral("Отчет.xlsx"));
  bool built = false;
  try {
    fuzz::MainDataset().first();
    report.Build(templ, &fuzz::MainDataset(), out);
    built = true;
  } catch (const std::exception& e) {
    fuzz::Refused(e);
  }
  if (built) {
    try {
      sheet::Workbook book(out);
      for (int s = 1; s <= book.sheetCount(); ++s) {
        book.sheetName(s);
        for (int r = 1; r <= 8; ++r)
          for (int c = 1; c <= 6; ++c) book.cellText(s, r, c);
        for (int chart = 1; chart <= book.chartCount(s); ++chart)
          for (int series = 1; series <= book.seriesCount(s, chart); ++series) book.seriesFormula(s, chart, series);
        book.headerFooter(s, sheet::HeaderPart::CenterHeader);
      }
    } catch (const std::exception& e) {
      fuzz::Fail("the filled workbook cannot be read again", QString::fromUtf8(e.what()));
    }
  } else {
    FUZZ_CHECK(!QFile::exists(out), QStringLiteral("a failed build left its workbook"));
  }
  fuzz::EndRun();
  return 0;
}
