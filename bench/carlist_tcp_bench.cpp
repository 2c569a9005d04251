// Times the main window's car list over TCP, as a workstation of a dealership with one database
// server sees it: each folder opened with the default layout through a Firebird server, beside the
// same statement run by the plain client program (bench/raw_client) over TCP to the same server,
// in the same run. Prints the ratio of the two for every folder.
//
//   carlist_tcp_bench FILE [--server HOST/PORT] [--cars N]
//
// FILE is the database file on this machine; a file that does not exist is made and filled with
// N cars (100000 by default). The server is the private test server of scripts/test-server.sh
// unless --server names another: its address and password come from DILERIX_TEST_SERVER and
// DILERIX_TEST_SERVER_PASSWORD (a given --server takes the password from ISC_PASSWORD), e.g.
//
//   eval "$(scripts/test-server.sh start /tmp/fbserver)"
//   build/bench/carlist_tcp_bench /tmp/cars.gdb
//   scripts/test-server.sh stop /tmp/fbserver

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "bench/data_gen.h"
#include "bench/raw_client.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "dbupgrade/kv_schema.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/grid_view.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Layouts and window places the run writes stay out of the user's own settings.
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  RegistrySettings().clear();
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  QString file;
  QString server = qEnvironmentVariable("DILERIX_TEST_SERVER");
  QString password = qEnvironmentVariable("DILERIX_TEST_SERVER_PASSWORD");
  int cars = 100000;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--cars") && i + 1 < args.size()) {
      cars = args[++i].toInt();
    } else if (args[i] == QLatin1String("--server") && i + 1 < args.size()) {
      server = args[++i];
      password = qEnvironmentVariable("ISC_PASSWORD");
    } else if (file.isEmpty()) {
      file = args[i];
    }
  }
  if (file.isEmpty() || cars <= 0 || server.isEmpty()) {
    std::fprintf(stderr,
                 "usage: carlist_tcp_bench FILE [--server HOST/PORT] [--cars N]\n"
                 "(without --server: DILERIX_TEST_SERVER and DILERIX_TEST_SERVER_PASSWORD, "
                 "as scripts/test-server.sh prints them)\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  file = QFileInfo(file).absoluteFilePath();

  if (!bench::ensureGeneratedDatabase(file, QStringLiteral("SYSDBA"), QString(), cars)) return 1;

  // Both sides reach the file through the server only.
  const QString onServer = server + u':' + file;
  ConnectUser = QStringLiteral("SYSDBA");
  ConnectPassword = password;
  TfmMain w;
  if (!w.created()) return 1;
  dmMain->SetDBPath(onServer);
  ConnectUser = QStringLiteral("SYSDBA");  // no "connect.ini" beside the benchmark: the server's password
  ConnectPassword = password;
  try {
    dmMain->Connect();
  } catch (const std::exception& e) {
    err << "Ошибка: " << QString::fromUtf8(e.what()) << Qt::endl;
    return 1;
  }
  CurrentUserID = 1;
  CurrentDBName = QStringLiteral("bench");
  w.resize(1280, 860);
  w.show();

  std::unique_ptr<rawfb::Connection> raw;
  try {
    raw = std::make_unique<rawfb::Connection>(
        rawfb::ConnectParams{onServer.toStdString(), "SYSDBA", password.toStdString()});
  } catch (const std::exception& e) {
    err << "Ошибка: " << QString::fromUtf8(e.what()) << Qt::endl;
    return 1;
  }

  const qint64 firstTransaction = raw->nextTransaction();
  std::printf("database %s over TCP; median of %d runs each\n\n", qPrintable(onServer), kRuns);
  std::printf("%-12s %8s %12s %12s %7s\n", "folder", "rows", "window, ms", "raw TCP, ms", "ratio");
  const QStringList defaultLayout = w.gtvCars->visibleColumns();
  double worst = 0;
  for (int folder : {FolderStorage, FolderJournal, FolderOrders, FolderReserve, FolderCatalogue}) {
    // The window: switching to the folder from another one loads its whole list (the catalogue
    // itself is reached from the stock folder).
    const int other = folder == FolderCatalogue ? FolderStorage : FolderCatalogue;
    std::vector<double> window;
    for (int i = 0; i < kRuns; ++i) {
      w.SetFolder(other);
      window.push_back(timeMs([&] { w.SetFolder(folder); }));
    }
    const int rows = w.gtvCars->shownRowCount();

    // The same statement through the plain client: prepared, run, every row fetched and converted.
    const std::string sql = cp1251::encode(CarsViewSql(folder, CarsColumnList(defaultLayout))).toStdString();
    std::vector<double> plain;
    std::size_t rawRows = 0;
    for (int i = 0; i < kRuns; ++i) plain.push_back(timeMs([&] { rawRows = raw->read(sql).rows; }));

    const double ratio = median(plain) > 0 ? median(window) / median(plain) : 0;
    worst = std::max(worst, ratio);
    std::printf("%-12s %8d %12.1f %12.1f %7.2f%s\n", qPrintable(FolderCaption(folder)), rows, median(window),
                median(plain), ratio, static_cast<std::size_t>(rows) == rawRows ? "" : "  (row counts differ!)");
    std::fflush(stdout);
  }
  std::printf("\nhighest ratio %.2f (aim: 1.20 or below)\n", worst);
  std::printf("transactions started by the whole run (window and raw client): %lld\n",
              static_cast<long long>(raw->nextTransaction() - firstTransaction));
  w.close();
  return 0;
}
