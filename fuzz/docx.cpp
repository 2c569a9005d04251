// A .docx template filled as the documents window fills one: the package opened, the filling
// passes run over it (expressions, lists, groups, table bands, comments on errors, fields) and
// the document saved. A template may be refused with an error; a document the program wrote
// must open again.

#include <QFile>

#include "documents/ub_word_document.h"
#include "fuzz/fuzz_support.h"
#include "platform/wordproc/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  TubWordDocument& wd = fuzz::Calculator();
  wd.DocFileName = fuzz::WriteScratch(QStringLiteral("Шаблон.docx"), fuzz::Bytes(data, size));
  wd.DocFileNameOut = fuzz::ScratchPath(QStringLiteral("Документ.docx"));
  bool filled = false;
  try {
    filled = wd.Execute();
  } catch (const std::exception& e) {
    fuzz::Refused(e);
    // The user is shown the error; nothing is left under the output name.
    FUZZ_CHECK(!QFile::exists(wd.DocFileNameOut), QStringLiteral("a failed run left its document"));
  }
  if (filled) {
    try {
      wordproc::Document doc(wd.DocFileNameOut);
      doc.text();
      for (int t = 1; t <= doc.tableCount(); ++t)
        for (int r = 1; r <= doc.rowCount(t); ++r)
          for (int c = 1; c <= doc.columnCount(t); ++c)
            if (doc.hasCell(t, r, c)) doc.cellText(t, r, c);
    } catch (const std::exception& e) {
      fuzz::Fail("the filled document cannot be read again", QString::fromUtf8(e.what()));
    }
  }
  fuzz::EndRun();
  return 0;
}
