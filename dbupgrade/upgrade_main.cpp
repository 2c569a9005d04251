// dilerix-upgrade FILE [--to VERSION] [--currency-map FILE | --accept-proposed-currencies]:
// brings a database's structure up to date without windows.

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include "dbupgrade/kv_schema.h"
#include "platform/db/client.h"
#include "dbupgrade/kv_update.h"
#include "dbupgrade/kv_update_curr.h"
#include "documents/kv_def_files.h"

namespace {

// Parses the options, asks an Upgrader for the state of the database and runs it once or twice,
// with version 24 as the dividing point because the next step needs a currency mapping. The sink
// carries the upgrader's reports to stdout, while refusals and errors go to stderr. The mapper has
// to be set before the run that crosses 24, and the state is checked again between the two runs.
// The result is the exit code, which main returns after shutting the database client down.
int run(QCoreApplication& app) {
  QTextStream err(stderr);
  QTextStream out(stdout);
  QStringList args = app.arguments().mid(1);
  int target = 999;
  bool usage = false;
  QString mapFile;
  const qsizetype map = args.indexOf(QStringLiteral("--currency-map"));
  if (map >= 0) {
    // The option needs a value after it. For the arguments "base --currency-map", map is 1 and the
    // size 2, so usage is set and only one element is removed; otherwise the option and its value
    // go together. Each option is removed once parsed, so what remains in the end is the path.
    usage = map + 1 >= args.size();
    if (!usage) mapFile = args[map + 1];
    args.remove(map, std::min<qsizetype>(2, args.size() - map));
  }
  const bool acceptProposed = args.removeAll(QStringLiteral("--accept-proposed-currencies")) > 0;
  const qsizetype to = args.indexOf(QStringLiteral("--to"));
  if (to >= 0) {
    bool ok = false;
    // A missing value leaves ok false, and so does text that is no number, for which toInt returns
    // 0; the sign test alone would let the latter through.
    target = to + 1 < args.size() ? args[to + 1].toInt(&ok) : -1;
    usage = usage || !ok || target < 0;
    args.remove(to, std::min<qsizetype>(2, args.size() - to));
  }
  // A map file and the blanket acceptance are two different answers to the same question, so
  // giving both is a usage error.
  usage = usage || (acceptProposed && !mapFile.isEmpty());
  if (usage || args.size() != 1 || args[0].startsWith(u'-')) {
    err << "Использование: dilerix-upgrade ФАЙЛ [--to ВЕРСИЯ] [--currency-map ФАЙЛ | --accept-proposed-currencies]\n"
           "Обновляет структуру базы данных (локальный путь или сервер:путь) до версии 2004.ВЕРСИЯ "
           "(по умолчанию до последней).\n"
           "Шаг 2004.25 переводит старые валюты в справочник валют по кодам ISO 4217: --currency-map берет "
           "соответствия из файла (в строке: старый_код новая_валюта, новая валюта - числовой код или "
           "буквенное обозначение; валюты, которых нет в файле, получают предложенное соответствие), "
           "--accept-proposed-currencies принимает предложенные. Без них обновление останавливается на версии 2004.24.\n"
           "Код выхода: 0 - выполнено, 1 - ошибка (база данных осталась прежней), "
           "3 - обновлено не до конца (остановлено на версии 2004.24: не даны соответствия валют).\n";
    return 2;
  }
  db::ConnectParams params;
  params.database = args[0];
  params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));

  dbupgrade::UpgradeSink sink;
  // Every line goes out at once: whoever watches the run through a pipe sees where it is.
  sink.monitor = [&](const QString& line) { out << line << '\n' << Qt::flush; };
  sink.info = [&](const QString& line) { out << "* " << line << '\n' << Qt::flush; };
  sink.progress = [&](int position, int maximum) { out << "[" << position << "/" << maximum << "]\n" << Qt::flush; };
  // The sink's lambdas hold out by reference; out is declared earlier and so outlives the
  // upgrader.
  dbupgrade::Upgrader upgrader(params, sink);
  upgrader.setTemplates(QCoreApplication::applicationDirPath() + QStringLiteral("/update"), ImportDefinitionTemplate);
  try {
    const dbupgrade::Check check = upgrader.check();
    if (check.verdict == dbupgrade::Verdict::Current) {
      out << "Структура базы данных уже текущая (версия " << dbupgrade::SchemaVersion << ")\n";
      return 0;
    }
    if (check.verdict == dbupgrade::Verdict::Refused) {
      err << (check.message.isEmpty() ? QStringLiteral("Ошибка обновления базы данных") : check.message) << '\n';
      return 1;
    }
    const QString name = QStringLiteral("backup_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")) +
                         QStringLiteral(".gbk");
    // The currency mapping of step 2004.25 needs someone to agree to it. Without an answer the
    // run stops before that step; with one, a run from below 24 goes in two parts, so that a
    // refused mapping leaves the database at 24 and not where it began.
    const bool mapping = acceptProposed || !mapFile.isEmpty();
    // Returning false refuses the mapping. A map file is applied to the rows first; with
    // --accept-proposed-currencies the rows are taken as they arrive. In both cases each row must
    // end with a positive newId.
    upgrader.setCurrencyMapper([&](std::vector<dbupgrade::CurrencyMapRow>& rows,
                                   const std::vector<dbupgrade::CurrencyChoice>& choices) {
      QString why;
      if (!mapFile.isEmpty() && !dbupgrade::applyCurrencyMapFile(mapFile, rows, choices, why)) {
        err << why << '\n';
        return false;
      }
      // The gaps are collected before refusing, so that one run names all the currencies still to
      // be mapped.
      QStringList missing;
      for (const auto& row : rows)
        if (row.newId <= 0) missing << QStringLiteral("%1 (%2)").arg(row.oldId).arg(row.code);
      if (!missing.isEmpty()) {
        err << "Не указаны соответствия старых валют: " << missing.join(QStringLiteral(", ")) << '\n';
        return false;
      }
      return true;
    });
    // Without --to the target is 999, which this brings down to SchemaVersion; --to 20 stays 20.
    const int wanted = std::min(target, dbupgrade::SchemaVersion);
    const int beforeCurrencies = 24;
    dbupgrade::Check current = check;
    // From version 20 with no --to, the first run ends at 24 and the second goes on from there. A
    // database already at 24, or --to 24, needs no split.
    if (current.version < beforeCurrencies && wanted > beforeCurrencies) {
      const dbupgrade::RunResult first = upgrader.run(current, beforeCurrencies, {}, name);
      out.flush();
      if (!first.ok) {
        err << first.message << '\n';
        return first.reachedVersion > check.version ? 3 : 1;
      }
      // The second run must start from the state the first one left, not from the check made at
      // the beginning.
      current = upgrader.check();
    }
    if (current.version >= beforeCurrencies && current.version < wanted && !mapping) {
      err << "База данных версии 2004." << current.version
          << ". Шаг 2004.25 переводит старые валюты в справочник валют: укажите соответствия "
             "(--currency-map ФАЙЛ) или примите предложенные (--accept-proposed-currencies).\n";
      return 3;
    }
    // Covers a target that is already reached, such as --to 20 on a database at 24: nothing runs
    // and the exit code is 0.
    if (current.verdict != dbupgrade::Verdict::NeedsUpdate || current.version >= wanted) return 0;
    // After a first part, the second run gets a name of its own, ending in _2004.24.gbk, so that
    // the two runs do not share one file name.
    const QString second = current.version == check.version ? name : QString(name).replace(QStringLiteral(".gbk"), QStringLiteral("_2004.24.gbk"));
    const dbupgrade::RunResult r = upgrader.run(current, target, {}, second);
    out.flush();
    if (r.ok) return 0;
    err << r.message << '\n';
    // The comparison is with the version found at the start, not with current. If the first part
    // went from 20 to 24 and the second fails with reachedVersion 24, the code is 3; the same
    // failure on a database that began at 24 gives 1.
    return r.reachedVersion > check.version ? 3 : 1;
  } catch (const db::Error& e) {
    err << "Не удалось открыть базу данных " << params.database << ":\n" << e.message() << '\n';
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  db::LeaveTerminationSignalsToTheSystem();
  QCoreApplication app(argc, argv);
  // The Upgrader is local to run and is destroyed when run returns, so the client is not shut down
  // underneath it. Database objects created here in main would still be alive at that point.
  const int rc = run(app);
  // The engine is shut down before the exit handlers run, while everything it uses is there.
  db::ShutdownClient();
  return rc;
}
