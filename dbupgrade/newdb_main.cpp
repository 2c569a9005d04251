// dilerix-newdb FILE: creates a new database with the current structure and the standard
// documents, reports and exports that an upgraded database holds.

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <algorithm>

#include "dbupgrade/kv_schema.h"
#include "documents/kv_def_files.h"

namespace {

// The standard definitions shipped in the program folder, installed as the upgrade installs
// them: step by step ("2004.0", "2004.1", ...), each file with Force, so that a later step's
// file replaces the definition of the same id that an earlier one brought. Returns the number
// of files read.
int installStandardDefinitions(db::Connection& connection, const QString& updateFolder, QTextStream& out) {
  struct StepFolder {
    int step;
    QString kind;
    QString path;
  };
  std::vector<StepFolder> folders;
  for (const QString& kind : {QStringLiteral("docs"), QStringLiteral("reps"), QStringLiteral("exports")}) {
    const QDir kindDir(updateFolder + u'/' + kind);
    for (const QString& name : kindDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool ok = false;
      const int step = name.startsWith(QLatin1String("2004.")) ? name.mid(5).toInt(&ok) : 0;
      // The conversion's reports carry no ids: they take new ones and step 2004.1 renumbers them
      // to their standard ids. A new database runs no steps, and the later folders ship those
      // reports with their ids, so the conversion's file would only add copies.
      if (ok && step == 0 && kind == QLatin1String("reps")) continue;
      if (ok) folders.push_back({step, kind, kindDir.filePath(name)});
    }
  }
  std::stable_sort(folders.begin(), folders.end(), [](const StepFolder& a, const StepFolder& b) { return a.step < b.step; });
  QCollator collator;
  int files = 0;
  for (const StepFolder& f : folders) {
    QStringList names = QDir(f.path).entryList({QStringLiteral("*.xml")}, QDir::Files);
    std::sort(names.begin(), names.end(), collator);
    for (const QString& name : names) {
      ImportDefinitionTemplate(connection, f.kind, QDir(f.path).filePath(name), {});
      ++files;
    }
  }
  out << "Установлено стандартных определений из " << files << " файлов (" << updateFolder << ")\n";
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  QTextStream out(stdout);
  QStringList args = app.arguments().mid(1);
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
    QString failure;
    try {
      db::Connection connection;
      connection.open(params);
      installStandardDefinitions(connection, QCoreApplication::applicationDirPath() + QStringLiteral("/update"), out);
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
