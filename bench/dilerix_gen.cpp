// dilerix-gen FILE --cars N [--seed S]: fills a database with a realistic data set (see
// bench/data_gen.h); a local FILE that does not exist is created with the current structure.

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

#include "bench/data_gen.h"
#include "dbupgrade/kv_schema.h"

namespace {

int usage(QTextStream& err) {
  err << "Использование: dilerix-gen ФАЙЛ --cars N [--seed S]\n"
         "Заполняет базу данных версии "
      << dbupgrade::SchemaVersion
      << " автомобилями, контрагентами, платежами и курсами валют;\n"
         "несуществующий локальный файл создаётся.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream err(stderr);
  QTextStream out(stdout);

  const QStringList args = app.arguments().mid(1);
  QString file;
  bench::GenOptions options;
  bool haveCars = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    bool ok = true;
    if (a == QLatin1String("--cars") && i + 1 < args.size()) {
      options.cars = args[++i].toInt(&ok);
      ok = ok && options.cars > 0;
      haveCars = true;
    } else if (a == QLatin1String("--seed") && i + 1 < args.size()) {
      options.seed = args[++i].toULongLong(&ok);
    } else if (!a.startsWith(u'-') && file.isEmpty()) {
      file = a;
    } else {
      ok = false;
    }
    if (!ok) return usage(err);
  }
  if (file.isEmpty() || !haveCars) return usage(err);

  db::ConnectParams params;
  params.database = file;
  params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  options.progress = [&err](const QString& line) { err << line << Qt::endl; };

  try {
    const db::Location loc = db::parseLocation(file);
    if (loc.isLocal() && !QFileInfo::exists(loc.path)) {
      err << "Создаётся база данных " << file << Qt::endl;
      dbupgrade::createDatabase(params);
    }
    db::Connection connection;
    connection.open(params);
    const bench::GenSummary s = bench::generate(connection, options);
    connection.close();
    out << "Таблица               строк\n";
    for (const auto& [table, rows] : s.rows)
      out << table.leftJustified(20) << QString::number(rows).rightJustified(8) << "\n";
    out << "Всего" << QString::number(s.total()).rightJustified(23) << "\n";
    out << "Время: " << QString::number(s.seconds, 'f', 1).replace(u'.', u',') << " с\n";
  } catch (const db::Error& e) {
    err << "Ошибка базы данных: " << e.message() << Qt::endl;
    return 1;
  } catch (const std::exception& e) {
    err << "Ошибка: " << QString::fromUtf8(e.what()) << Qt::endl;
    return 1;
  }
  return 0;
}
