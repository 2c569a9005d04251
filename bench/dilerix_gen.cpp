// dilerix-gen FILE --cars N [--seed S]: fills a database with a realistic data set (see
// bench/data_gen.h); a local FILE that does not exist is created with the current structure and
// the standard documents, reports and exports, as dilerix-newdb makes it.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <firebird/Interface.h>

#include <exception>
#include <stdexcept>

#include "bench/data_gen.h"
#include "dbupgrade/kv_schema.h"
#include "platform/db/client.h"
#include "documents/kv_def_files.h"

namespace {

int usage(QTextStream& err) {
  err << "Использование: dilerix-gen ФАЙЛ --cars N [--seed S]\n"
         "Заполняет базу данных версии "
      << dbupgrade::SchemaVersion
      << " автомобилями, контрагентами, платежами и курсами валют;\n"
         "несуществующий локальный файл создаётся со стандартными документами, отчётами\n"
         "и шаблонами экспорта.\n";
  return 2;
}

// With forced writes the engine waits for the disk at every page it writes, which makes a bulk
// load several times slower. A database this tool has just made is filled without them and gets
// them back afterwards; a database that existed before keeps its setting throughout.
void setForcedWrites(const db::ConnectParams& params, bool on) {
  using namespace Firebird;
  IMaster* master = fb_get_master_interface();
  ThrowStatusWrapper st(master->getStatus());
  IProvider* provider = master->getDispatcher();
  IXpbBuilder* dpb = nullptr;
  QString error;
  try {
    dpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, params.user.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_password, params.password.toUtf8().constData());
    dpb->insertInt(&st, isc_dpb_force_write, on ? 1 : 0);
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    const QByteArray name = db::parseLocation(params.database).clientString().toUtf8();
    IAttachment* att = provider->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    att->detach(&st);
  } catch (const FbException& e) {
    char text[1024];
    master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    error = QString::fromUtf8(text);
  }
  if (dpb) dpb->dispose();
  provider->release();
  st.dispose();
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
  db::LeaveTerminationSignalsToTheSystem();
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

  const db::Location loc = db::parseLocation(file);
  bool created = false, unforced = false;
  try {
    if (loc.isLocal() && !QFileInfo::exists(loc.path)) {
      err << "Создаётся база данных " << file << Qt::endl;
      dbupgrade::createDatabase(params);
      created = true;
      try {
        setForcedWrites(params, false);
        unforced = true;
      } catch (const std::exception& e) {
        err << "Принудительная запись не отключена, заполнение будет медленнее: " << QString::fromUtf8(e.what())
            << Qt::endl;
      }
    }
    db::Connection connection;
    connection.open(params);
    if (created) {
      // A demonstration database shows the documents and reports windows as a new one does.
      const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/update");
      if (InstallStandardDefinitions(connection, folder) == 0)
        throw std::runtime_error(
            QStringLiteral("Стандартные документы и отчеты не найдены в папке %1").arg(folder).toStdString());
      err << "Установлены стандартные документы, отчеты и шаблоны экспорта" << Qt::endl;
    }
    const bench::GenSummary s = bench::generate(connection, options);
    connection.close();
    out << "Таблица               строк\n";
    for (const auto& [table, rows] : s.rows)
      out << table.leftJustified(20) << QString::number(rows).rightJustified(8) << "\n";
    out << "Всего" << QString::number(s.total()).rightJustified(23) << "\n";
    out << "Время: " << QString::number(s.seconds, 'f', 1).replace(u'.', u',') << " с\n";
  } catch (const std::exception& e) {
    const db::Error* dbError = dynamic_cast<const db::Error*>(&e);
    err << (dbError ? "Ошибка базы данных: " + dbError->message() : "Ошибка: " + QString::fromUtf8(e.what()))
        << Qt::endl;
    // A half-filled database that this run made is of no use to anyone.
    if (created && QFile::remove(loc.path)) err << "Файл " << loc.path << " удалён" << Qt::endl;
    return 1;
  }
  if (unforced) {
    try {
      setForcedWrites(params, true);
    } catch (const std::exception& e) {
      err << "Не удалось снова включить принудительную запись (gfix -write sync " << file
          << "): " << QString::fromUtf8(e.what()) << Qt::endl;
      return 1;
    }
  }
  return 0;
}
