// Restores a backup file over a database on the embedded engine, as a program of its own, so
// that a test can choose its standard input and give up on it if it waits.
// Usage: restore_probe BACKUP DATABASE. Exit code 0: restored, 1: refused (the reason on stdout).

#include <cstdio>

#include "platform/db/client.h"
#include "platform/db/db.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: restore_probe BACKUP DATABASE\n");
    return 2;
  }
  const db::ServiceResult r =
      db::restoreDatabase(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), {});
  std::printf("%s\n", r.error.toUtf8().constData());
  std::fflush(stdout);
  db::ShutdownClient();
  return r.ok ? 0 : 1;
}
