// "databases.txt" read by the login and the database manager, and written back by the manager
// when it closes. Reading never fails on content; a list the file cannot hold is refused with
// an error before anything is touched; what was written must read back as the same list, and
// the file that was there is kept as "Копия databases.txt".

#include <QFile>

#include "core/kv_dbpath.h"
#include "fuzz/fuzz_support.h"

namespace {

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString describe(const DatabaseList& list) {
  QString s;
  for (const DatabaseEntry& e : list) s += e.name.left(100) + QStringLiteral(" | ") + e.path.left(100) + u'\n';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QByteArray bytes = fuzz::Bytes(data, size);
  const QString path = fuzz::WriteScratch(QStringLiteral("databases.txt"), bytes);
  const DatabaseList list = ReadDatabaseList(path);
  try {
    WriteDatabaseList(list, path);
  } catch (const std::runtime_error& e) {
    fuzz::Refused(e);
    FUZZ_CHECK(fileBytes(path) == bytes, QStringLiteral("a refused list changed the file"));
    fuzz::EndRun();
    return 0;
  }
  FUZZ_CHECK(fileBytes(fuzz::ScratchPath(QStringLiteral("Копия databases.txt"))) == bytes,
             QStringLiteral("the copy is not the file that was there"));
  const DatabaseList again = ReadDatabaseList(path);
  FUZZ_CHECK(again == list, describe(list) + QStringLiteral("---\n") + describe(again));
  fuzz::EndRun();
  return 0;
}
