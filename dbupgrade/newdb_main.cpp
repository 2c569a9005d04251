// dilerix-newdb FILE: creates a new database with the current structure.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "dbupgrade/kv_schema.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  QTextStream out(stdout);
  QStringList args = app.arguments().mid(1);
  const bool replace = args.removeAll(QStringLiteral("--replace")) > 0;
  if (args.size() != 1 || args[0].startsWith(u'-')) {
    err << "Использование: dilerix-newdb [--replace] ФАЙЛ\nСоздаёт новую базу данных версии "
        << dbupgrade::SchemaVersion << " (локальный путь или сервер:путь); --replace заменяет существующий файл.\n";
    return 2;
  }
  db::ConnectParams params;
  params.database = args[0];
  const db::Location loc = db::parseLocation(params.database);
  if (replace && loc.isLocal() && QFile::exists(loc.path) && !QFile::remove(loc.path)) {
    err << "Не удалось удалить " << loc.path << "\n";
    return 1;
  }
  params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  try {
    dbupgrade::createDatabase(params);
  } catch (const db::Error& e) {
    err << "Не удалось создать базу данных " << params.database << ":\n" << e.message() << "\n";
    return 1;
  }
  out << "Создана база данных " << params.database << " (версия " << dbupgrade::SchemaVersion << ")\n";
  return 0;
}
