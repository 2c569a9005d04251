// A report layout (".frf") read, written and read again, as the reports window and the
// designer do. A file may be refused with a message; a layout the program read must be written
// so that it reads back as the same layout.

#include "fuzz/fuzz_support.h"
#include "platform/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::ReadWriteRead(fuzz::Bytes(data, size), QStringLiteral("Отчет.frf"), QStringLiteral("Копия.frf"), &report::loadLayout,
                      &report::saveLayout, &report::layoutToXml, "a layout read cannot be written and read again");
  return 0;
}
