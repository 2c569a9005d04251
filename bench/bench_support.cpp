/*
 * Times code, reduces repeated timings to one figure, and prepares the arguments and database a
 * benchmark starts from. Bad arguments and failed generation come back as false, while an
 * exception from the timed function passes through to the caller.
 */
#include "bench/bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <exception>

#include "bench/data_gen.h"
#include "dbupgrade/kv_schema.h"
#include "platform/db/db.h"

namespace bench {

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle: {1, 2, 3,
// 4} yields 3.
double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double timeMs(const std::function<void()>& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.nsecsElapsed() / 1e6;
}

bool ensureGeneratedDatabase(const QString& file, const QString& user, const QString& password, int cars) {
  QTextStream err(stderr);
  const db::Location loc = db::parseLocation(file);
  // A server location or an existing file is accepted unopened, so its car count may differ from
  // `cars`.
  if (!loc.isLocal() || QFileInfo::exists(loc.path)) return true;
  err << "Создаётся база данных " << file << " на " << cars << " автомобилей" << Qt::endl;
  try {
    const db::ConnectParams params{file, user, password};
    dbupgrade::createDatabase(params);
    db::Connection c;
    c.open(params);
    GenOptions options;
    options.cars = cars;
    options.progress = [&err](const QString& text) { err << text << Qt::endl; };
    generate(c, options);
    return true;
  } catch (const std::exception& e) {
    // Unwinding has already destroyed the connection here.
    QFile::remove(loc.path);
    err << "Ошибка: " << QString::fromUtf8(e.what()) << Qt::endl;
    return false;
  }
}

bool readArguments(const QStringList& args, QString& file, const std::vector<std::pair<QString, int*>>& numbers) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    bool named = false;
    for (const auto& [name, value] : numbers)
      if (args[i] == name && i + 1 < args.size()) {
        *value = args[++i].toInt();
        named = true;
        break;
      }
    if (!named && file.isEmpty()) file = args[i];
  }
  if (file.isEmpty()) return false;
  // Text that is not a number became 0 in toInt(), so it is refused here too.
  for (const auto& number : numbers)
    if (*number.second <= 0) return false;
  return true;
}

}  // namespace bench
