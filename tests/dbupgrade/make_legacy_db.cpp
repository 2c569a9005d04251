// make_legacy_db FOLDER: the 7.x databases the conversion tests start from.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "tests/dbupgrade/legacy_db.h"

// Rebuilds two database files in the given folder, one per server version listed, and stops at the
// first db::Error. The exit code is 2 for a wrong argument count, 1 for a failed build and 0 once
// both are made.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 1) {
    err << "usage: make_legacy_db FOLDER\n";
    return 2;
  }
  QDir().mkpath(args[0]);
  using testing_support::LegacyVersion;
  for (const auto& [name, version] : {std::pair{"legacy70.gdb", LegacyVersion::V7_0_27_46},
                                      std::pair{"legacy73.gdb", LegacyVersion::V7_3_1_0}}) {
    const QString file = QDir(args[0]).filePath(QLatin1String(name));
    QFile::remove(file);
    try {
      testing_support::makeLegacyDatabase({file, QStringLiteral("SYSDBA"), {}}, version);
    } catch (const db::Error& e) {
      err << file << ": " << e.message() << "\n";
      // A partly built file must not pass for a finished one.
      QFile::remove(file);
      return 1;
    }
  }
  return 0;
}
