// A prepared report (".frp") read, written and read again, as the preview opens and saves one.
// A file may be refused with a message; a report the program read must be written so that it
// reads back as the same pages.

#include "fuzz/fuzz_support.h"
#include "platform/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QString path = fuzz::WriteScratch(QStringLiteral("Отчет.frp"), fuzz::Bytes(data, size));
  report::PreparedReport prepared;
  try {
    prepared = report::loadPrepared(path);
  } catch (const std::exception& e) {
    fuzz::Refused(e);
    fuzz::EndRun();
    return 0;
  }
  const QString copy = fuzz::ScratchPath(QStringLiteral("Копия.frp"));
  try {
    report::savePrepared(prepared, copy);
    FUZZ_CHECK(report::loadPrepared(copy) == prepared, QString::fromUtf8(report::preparedToXml(prepared)));
  } catch (const std::exception& e) {
    fuzz::Fail("a prepared report read cannot be written and read again", QString::fromUtf8(e.what()));
  }
  fuzz::EndRun();
  return 0;
}
