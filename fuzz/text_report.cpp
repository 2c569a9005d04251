// A text report (or a mail body) expanded as the program expands one: every bracketed marker
// replaced by its value's text. A marker may fail, which empties the result with the reason;
// it must never crash or hang.

#include "documents/kv_parse_text.h"
#include "documents/ub_word_document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  QString error;
  ParseText(
      QString::fromUtf8(fuzz::Bytes(data, size)), [](const QString& marker) { return fuzz::Calculator().Calc(marker); },
      &error);
  fuzz::EndRun();
  return 0;
}
