#pragma once
// What every fuzz target shares: the Qt application, a private scratch folder, message boxes
// that answer by themselves, datasets that answer every field, and the check that ends a run
// with a report when a parser breaks a promise.
//
// A target is one function, LLVMFuzzerTestOneInput, called once per input; it never writes
// outside the scratch folder and ends every input with EndRun.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "platform/expr/datasets.h"

class TubWordDocument;

namespace fuzz {

// Once per process: the application object (offscreen), the scratch folder as the current
// folder, the silent message boxes and modal windows.
void Init();

// The private folder of this process (on a memory file system when there is one).
const QString& ScratchDir();
QString ScratchPath(const QString& name);
// Writes the bytes into the scratch folder under name and gives the path.
QString WriteScratch(const QString& name, const QByteArray& bytes);
// Ends one input: removes everything in the scratch folder except the names given, and forgets
// the messages shown.
void EndRun(const QStringList& keep = {});
// The names in the scratch folder (hidden ones too), sorted.
QStringList ScratchEntries();

inline QByteArray Bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A broken promise: prints what and why and ends the process as a crash, which the fuzzer
// records with the input.
[[noreturn]] void Fail(const char* what, const QString& detail = {});

// An input the code refused with an error, as it should refuse what it cannot use. With
// DILERIX_FUZZ_VERBOSE set the message is printed, to see what a corpus reaches.
void Refused(const std::exception& e);

// Every dataset name the program's templates and reports reach (the data module's datasets)
// answers every field, over three records whose values vary in kind: texts with Cyrillic,
// brackets and quotes, numbers, dates and Nulls.
class AnyFields : public expr::Dataset {
 public:
  static constexpr int kRecords = 3;
  bool isOpen() const override { return true; }
  void first() override { at_ = 0; }
  void next() override {
    if (at_ < kRecords) ++at_;
  }
  bool eof() const override { return at_ >= kRecords; }
  int bookmark() const override { return at_ + 1; }
  void gotoBookmark(int bookmark) override { at_ = bookmark - 1; }
  bool hasField(const QString&) const override { return true; }
  expr::Value field(const QString& name) const override;

 private:
  int at_ = 0;
};

// Registers an AnyFields of its own under every dataset name of the data module ("dmMain").
void RegisterAnyDatasets(expr::DatasetRegistry& registry);
// The one named "report", the master dataset of reports and spreadsheet templates.
AnyFields& MainDataset();

// The data module's generator as the program sets it up, over these datasets: the function
// library, the user functions SPL, SPS and TEXTPRICE, the filling passes, the variables the
// documents and reports windows set and a few of a definition's own (storage, title, summa...).
// Generated files go to the scratch folder; nothing is shown.
TubWordDocument& Calculator();

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                 \
  do {                                           \
    if (!(cond)) ::fuzz::Fail(#cond, (detail));  \
  } while (0)

namespace fuzz {

// One input as a file under name, read by load and refused or not; what was read must be saved
// under copyName and read back as the same (toXml shows it when not). Ends the input.
template <class T>
void ReadWriteRead(const QByteArray& bytes, const QString& name, const QString& copyName, T (*load)(const QString&),
                   void (*save)(const T&, const QString&), QByteArray (*toXml)(const T&), const char* what) {
  const QString path = WriteScratch(name, bytes);
  T read;
  try {
    read = load(path);
  } catch (const std::exception& e) {
    Refused(e);
    EndRun();
    return;
  }
  const QString copy = ScratchPath(copyName);
  try {
    save(read, copy);
    FUZZ_CHECK(load(copy) == read, QString::fromUtf8(toXml(read)));
  } catch (const std::exception& e) {
    Fail(what, QString::fromUtf8(e.what()));
  }
  EndRun();
}

}  // namespace fuzz
