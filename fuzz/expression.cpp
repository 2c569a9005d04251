// An expression evaluated by the program's calculator, as templates, reports, text reports,
// mail texts and the default values of definition variables are: the language's functions, the
// function library, the user functions, variables and datasets. An expression may fail with
// an error; it must never crash, hang or exhaust memory.

#include "documents/ub_word_document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  try {
    fuzz::Calculator().Calc(QString::fromUtf8(fuzz::Bytes(data, size))).toText();
  } catch (const std::exception& e) {
    fuzz::Refused(e);
  }
  fuzz::EndRun();
  return 0;
}
