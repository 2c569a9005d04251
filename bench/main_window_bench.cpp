// Times the main window's car list against the same statement fetched by a plain program on
// the Firebird client's own interface (bench/raw_client) and by our data-access layer alone, on
// the same database over the same kind of connection in the same run: opening the stock folder
// and the journal with the default layout and with every column, switching through the
// folders, and a search for a VIN fragment. Prints the ratios window/raw and layer/raw, the
// memory the process holds (VmRSS) after each step and the heap each list takes.
//
//   main_window_bench FILE [--cars N]
//
// A local FILE that does not exist is made and filled with N cars (100000 by default).

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "bench/data_gen.h"
#include "bench/raw_client.h"
#include "platform/codec/cp1251.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "dbupgrade/kv_schema.h"
#include "platform/grid/grid_view.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 3;

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* name) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(name) + ':';
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Kilobytes the heap has handed out and not taken back: unlike RSS it falls when a list is
// freed, so the difference before and after loading a list is the list's own memory.
long heapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// The statement alone, prepared, run and every row fetched: by the raw client, and into a
// dataset of our layer.
struct Fetch {
  double raw = 0;
  double layer = 0;
};

Fetch fetchMs(rawfb::Connection& rc, db::Connection& c, const QString& sql, int runs = kRuns) {
  const std::string rawSql = cp1251::encode(sql).toStdString();
  std::vector<double> raw, layer;
  for (int i = 0; i < runs; ++i) {
    raw.push_back(timeMs([&] { rc.read(rawSql); }));
    db::Query q(c);
    q.setSql(sql);
    layer.push_back(timeMs([&] { q.open(); }));
  }
  return {median(raw), median(layer)};
}

void line(const char* what, int rows, double window, const Fetch& f) {
  std::printf("%-44s %7d rows  window %8.1f ms  layer %8.1f ms  raw %8.1f ms  window/raw %5.2f  layer/raw %5.2f  "
              "RSS %6ld MB\n",
              what, rows, window, f.layer, f.raw, f.raw > 0 ? window / f.raw : 0.0, f.raw > 0 ? f.layer / f.raw : 0.0,
              statusKb("VmRSS") / 1024);
  std::fflush(stdout);
}

int rowsShown(TfmMain& w) { return w.gtvCars->shownRowCount(); }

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
  int cars = 100000;
  if (!bench::readArguments(args, file, {{QStringLiteral("--cars"), &cars}})) {
    std::fprintf(stderr, "usage: main_window_bench FILE [--cars N]\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  ReadConnectIni();

  if (!bench::ensureGeneratedDatabase(file, ConnectUser, ConnectPassword, cars)) return 1;

  const long rssStart = statusKb("VmRSS");
  TfmMain w;
  if (!w.created()) return 1;
  dmMain->SetDBPath(file);
  dmMain->Connect();
  db::Connection& c = dmMain->dbMain;
  // The raw client on the same database, logged in as the data module is.
  rawfb::Connection rc({c.params().database.toStdString(), c.params().user.toStdString(),
                        c.params().password.toStdString()});
  const qint64 firstTransaction = c.nextTransaction();
  CurrentUserID = 1;
  CurrentDBName = QStringLiteral("bench");
  w.resize(1280, 860);
  const double firstShow = timeMs([&] { w.show(); });
  std::printf("engine: %s\n", rawfb::engineSetting().c_str());
  std::printf("database %s; first show (stock folder, default layout) %.1f ms; RSS before the window %ld MB\n\n",
              qPrintable(file), firstShow, rssStart / 1024);

  const QStringList defaultLayout = w.gtvCars->visibleColumns();
  auto openFolder = [&](int folder, bool allColumns) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      w.SetFolder(FolderCatalogue);  // the smallest folder: the switch below loads the whole list
      times.push_back(timeMs([&] {
        w.SetFolder(folder);
        if (allColumns) w.RefreshCars(true);
      }));
    }
    return median(times);
  };

  for (int folder : {FolderStorage, FolderJournal}) {
    const double window = openFolder(folder, false);
    const QString sql = CarsViewSql(folder, CarsColumnList(defaultLayout));
    const Fetch raw = fetchMs(rc, c, sql);
    line(qPrintable(QStringLiteral("open %1, default layout").arg(FolderCaption(folder))), rowsShown(w), window, raw);
    w.SetFolder(FolderCatalogue);
    const long before = heapKb();
    w.SetFolder(folder);
    const long after = heapKb();
    if (rowsShown(w) > 0)
      std::printf("  memory of the list, default layout: %ld MB for %d cars, about %ld MB per 100000 cars\n",
                  (after - before) / 1024, rowsShown(w), (after - before) * 100000 / rowsShown(w) / 1024);
  }
  for (int folder : {FolderStorage, FolderJournal}) {
    // Every column, as the whole view reads it: its computed tax columns make this slow, so
    // it is run once.
    w.SetFolder(folder);
    const long before = heapKb();
    const double window = timeMs([&] { w.RefreshCars(true); });
    const long after = heapKb();
    const Fetch raw = fetchMs(rc, c, CarsViewSql(folder, QStringLiteral("*")), 1);
    line(qPrintable(QStringLiteral("refresh %1, all columns").arg(FolderCaption(folder))), rowsShown(w), window, raw);
    if (rowsShown(w) > 0)
      std::printf("  memory of the list with all columns: %ld MB more for %d cars, about %ld MB per 100000 cars\n",
                  (after - before) / 1024, rowsShown(w), (after - before) * 100000 / rowsShown(w) / 1024);
    w.RefreshCars(false);
  }

  std::printf("\nfolder switches, default layout:\n");
  int from = FolderCatalogue;
  w.SetFolder(from);
  for (int to : {FolderStorage, FolderJournal, FolderOrders, FolderReserve, FolderCatalogue, FolderJournal}) {
    const double window = timeMs([&] { w.SetFolder(to); });
    const Fetch raw = fetchMs(rc, c, CarsViewSql(to, CarsColumnList(defaultLayout)));
    line(qPrintable(QStringLiteral("%1 -> %2").arg(FolderCaption(from), FolderCaption(to))), rowsShown(w), window, raw);
    from = to;
  }

  std::printf("\nsearch:\n");
  for (int folder : {FolderStorage, FolderJournal}) {
    w.SetFolder(folder);
    // A fragment of a real VIN from the middle of the folder.
    const QString vin = c.scalar(QStringLiteral("SELECT FIRST 1 SKIP %1 VIN FROM MAINBASE WHERE PLACE_ID=%2 ORDER BY ID")
                                     .arg(dmMain->qCarsView.recordCount() / 2)
                                     .arg(folder))
                            .toString();
    const QString fragment = vin.mid(9, 8).toLower();
    // The search reads what the list loaded: with the default layout the VIN is not among it.
    w.gtvCars->setColumnVisible(QStringLiteral("VIN"), true);
    w.RefreshCars(false);
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      dmMain->SearchText.clear();
      w.RefreshCars(false);
      times.push_back(timeMs([&] {
        w.ShowSearchPanel();
        w.edSearch->setEditText(fragment);
        w.Search();
      }));
    }
    const Fetch raw = fetchMs(rc, c, dmMain->qCarsView.sql());
    line(qPrintable(QStringLiteral("search \"%1\" in %2 (VIN shown)").arg(fragment, FolderCaption(folder))),
         rowsShown(w), median(times), raw);
    w.CancelSearch();
    w.gtvCars->setColumnVisible(QStringLiteral("VIN"), false);
  }

  {
    // The whole register at once in a dataset of our layer: the memory of 100000 cars.
    const long before = heapKb();
    db::Query all(c);
    all.setSql(CarsViewSql(-1, CarsColumnList(defaultLayout)).replace(QStringLiteral("(PLACE_ID=-1)"),
                                                                      QStringLiteral("(PLACE_ID>=0)")));
    const double ms = timeMs([&] { all.open(); });
    std::printf("\nlayer's dataset of the whole register, default columns: %d rows, %.1f ms, %ld MB of heap; RSS %ld MB\n",
                all.recordCount(), ms, (heapKb() - before) / 1024, statusKb("VmRSS") / 1024);
  }
  std::printf("peak RSS (VmHWM) %ld MB\n", statusKb("VmHWM") / 1024);
  std::printf("transactions started by the whole run (window and raw client): %lld\n",
              static_cast<long long>(c.nextTransaction() - firstTransaction));
  w.close();
  return 0;
}
