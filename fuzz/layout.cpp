// A report layout (".frf") read, written and read again, as the reports window and the
// designer do. A file may be refused with a message; a layout the program read must be written
// so that it reads back as the same layout.

#include "fuzz/fuzz_support.h"
#include "platform/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QString path = fuzz::WriteScratch(QStringLiteral("Отчет.frf"), fuzz::Bytes(data, size));
  report::Layout layout;
  try {
    layout = report::loadLayout(path);
  } catch (const std::exception& e) {
    fuzz::Refused(e);
    fuzz::EndRun();
    return 0;
  }
  const QString copy = fuzz::ScratchPath(QStringLiteral("Копия.frf"));
  try {
    report::saveLayout(layout, copy);
    FUZZ_CHECK(report::loadLayout(copy) == layout, QString::fromUtf8(report::layoutToXml(layout)));
  } catch (const std::exception& e) {
    fuzz::Fail("a layout read cannot be written and read again", QString::fromUtf8(e.what()));
  }
  fuzz::EndRun();
  return 0;
}
