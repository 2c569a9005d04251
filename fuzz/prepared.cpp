// A prepared report (".frp") read, written and read again, as the preview opens and saves one.
// A file may be refused with a message; a report the program read must be written so that it
// reads back as the same pages.

#include "fuzz/fuzz_support.h"
#include "platform/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::ReadWriteRead(fuzz::Bytes(data, size), QStringLiteral("Отчет.frp"), QStringLiteral("Копия.frp"), &report::loadPrepared,
                      &report::savePrepared, &report::preparedToXml, "a prepared report read cannot be written and read again");
  return 0;
}
