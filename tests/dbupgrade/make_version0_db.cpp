// make_version0_db FILE: the database of version 0 that the upgrade tests start from.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "tests/dbupgrade/version0_db.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 1) {
    err << "usage: make_version0_db FILE\n";
    return 2;
  }
  QFile::remove(args[0]);
  try {
    testing_support::makeVersion0Database({args[0], QStringLiteral("SYSDBA"), {}});
  } catch (const db::Error& e) {
    err << e.message() << "\n";
    QFile::remove(args[0]);
    return 1;
  }
  return 0;
}
