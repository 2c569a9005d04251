// Start-up up to the point where the data module is connected: the application object, the
// start-up checks, the data module, the connection and its after-connect work.
//
//   startup_bench FILE [FILE...]      (e.g. build/bin/base0/dilerix.gdb and a generated database)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"

int main(int argc, char** argv) {
  QElapsedTimer total;
  total.start();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const qint64 appMs = total.elapsed();
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty()) {
    std::fprintf(stderr, "usage: startup_bench FILE [FILE...]\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  QTemporaryDir tmp;
  for (const QString& original : files) {
    // The after-connect work writes the database's identity: never into the file given.
    const QString f = tmp.filePath(QFileInfo(original).fileName());
    QFile::remove(f);
    if (!QFile::copy(original, f)) {
      std::fprintf(stderr, "cannot copy %s\n", qPrintable(original));
      return 1;
    }
    for (int run = 1; run <= 3; ++run) {
      QElapsedTimer t;
      t.start();
      auto* dm = new TdmMain(true);
      dmMain = dm;
      const qint64 created = t.elapsed();
      dm->SetDBPath(f);
      dm->Connect();
      const qint64 connected = t.elapsed();
      std::printf("%s run %d: data module %lld ms, connected with its after-connect work %lld ms (total %lld ms)\n",
                  qPrintable(f), run, static_cast<long long>(created), static_cast<long long>(connected - created),
                  static_cast<long long>(connected));
      delete dm;
      dmMain = nullptr;
    }
  }
  std::printf("application object: %lld ms\n", static_cast<long long>(appMs));
  return 0;
}
