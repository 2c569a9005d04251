// dilerix-newdb FILE: creates a new database with the current structure and the standard
// documents, reports and exports that an upgraded database holds.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "dbupgrade/kv_schema.h"
#include "platform/db/client.h"
#include "documents/kv_def_files.h"

// Takes the flags out of the command line, creates the database at the one path left over, then
// opens it again to install the definitions from the update folder beside the program, unless
// --bare is given. Both steps share one ConnectParams, and loc tells whether the path is a local
// file that can be deleted here. The exit code is 0 for success, 1 for a failed step and 2 for a
// wrong command line.
int main(int argc, char** argv) {
  db::LeaveTerminationSignalsToTheSystem();
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  QTextStream out(stdout);
  QStringList args = app.arguments().mid(1);
  // removeAll drops a flag wherever it stands and however often, so exactly one path must remain;
  // a misspelt flag stays in the list and leads to the usage text.
  const bool replace = args.removeAll(QStringLiteral("--replace")) > 0;
  const bool bare = args.removeAll(QStringLiteral("--bare")) > 0;
  if (args.size() != 1 || args[0].startsWith(u'-')) {
    err << "Использование: dilerix-newdb [--replace] [--bare] ФАЙЛ\nСоздаёт новую базу данных версии "
        << dbupgrade::SchemaVersion << " (локальный путь или сервер:путь) со стандартными документами, отчётами и "
        << "шаблонами экспорта из папки update программы; --replace заменяет существующий файл, --bare создаёт базу "
        << "без них.\n";
    return 2;
  }
  db::ConnectParams params;
  params.database = args[0];
  const db::Location loc = db::parseLocation(params.database);
  // QFile::remove fails on a missing file, hence the exists test: --replace with no old file goes
  // straight on to the creation.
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
  if (!bare) {
    // Declared outside the try block: the connection is already destroyed when the file is deleted
    // below.
    QString failure;
    try {
      db::Connection connection;
      connection.open(params);
      const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/update");
      const int files = InstallStandardDefinitions(connection, folder);
      out << "Установлено стандартных определений из " << files << " файлов (" << folder << ")\n";
      connection.close();
    } catch (const db::Error& e) {
      failure = e.message();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
      // A database without its standard definitions is not what was asked for: none is left.
      if (loc.isLocal()) QFile::remove(loc.path);
      err << "Не удалось установить стандартные определения в " << params.database << ":\n" << failure << "\n";
      return 1;
    }
  }
  out << "Создана база данных " << params.database << " (версия " << dbupgrade::SchemaVersion << ")\n";
  return 0;
}
