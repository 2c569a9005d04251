// The data module's restore of a backup over a database on the embedded engine, as a program of
// its own, so that a test can choose its standard input and give up on it if it waits.
// Usage: restore_probe BACKUP DATABASE. Exit code 0: restored, 1: refused.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "core/kv_main_dm.h"
#include "platform/db/client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: restore_probe BACKUP DATABASE\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  int rc = 1;
  {
    TdmMain dm(false);
    rc = dm.RestoreDB(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  }
  // The engine is shut down while everything it uses is still there; the exit handlers, the
  // engine's own among them, have nothing left to do and are not run (the answer is the exit
  // code, not how the engine's libraries take leave of the process).
  db::ShutdownClient();
  std::fflush(nullptr);
  std::_Exit(rc);
}
