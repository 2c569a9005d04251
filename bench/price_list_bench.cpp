// Times the price list on a database with many cars: opening it (the list fetched, the grid
// filled, the window shown) beside a plain program on the Firebird client's own interface
// (bench/raw_client) fetching the same statement (the grid's columns only) in the same run.
// Prints the times, the ratio window/raw and how many transactions one opening started (the
// database's next transaction number before and after).
//
//   price_list_bench FILE [--cars N]
//
// A local FILE that does not exist is made with the realistic data set of N cars (100000 by
// default).

#include <QApplication>
#include <QElapsedTimer>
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
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/grid_view.h"
#include "records/kv_price_list.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 5;

// Runs the window's steps where the modal loop would start.
class BenchRunner : public ModalRunner {
 public:
  std::function<void(QDialog&)> step;
  int run(QDialog& d) override {
    if (step) step(d);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  RegistrySettings().clear();
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  QString file;
  int cars = 100000;
  if (!bench::readArguments(args, file, {{QStringLiteral("--cars"), &cars}})) {
    std::fprintf(stderr, "usage: price_list_bench FILE [--cars N]\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  ReadConnectIni();

  if (!bench::ensureGeneratedDatabase(file, ConnectUser, ConnectPassword, cars)) return 1;

  TdmMain dm(true);
  dmMain = &dm;
  dm.SetDBPath(file);
  dm.Connect();
  CurrentUserID = 1;
  db::Connection& c = dm.dbMain;
  rawfb::Connection rc({c.params().database.toStdString(), c.params().user.toStdString(),
                        c.params().password.toStdString()});
  BenchRunner runner;
  ModalRunner::setInstance(&runner);
  const std::string rawSql = cp1251::encode(PriceListSql()).toStdString();
  const int total = c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE")).toInt();

  std::vector<double> open, raw, layer;
  int rows = 0;
  qint64 rawTransactions = 0, windowTransactions = 0;
  for (int i = 0; i < kRuns; ++i) {
    qint64 before = c.nextTransaction();
    raw.push_back(timeMs([&] { rc.read(rawSql); }));
    rawTransactions = c.nextTransaction() - before;
    db::Query q(c);
    q.setSql(PriceListSql());
    layer.push_back(timeMs([&] { q.open(); }));
    QElapsedTimer t;
    t.start();
    double shown = 0;
    runner.step = [&](QDialog& d) {
      d.show();
      QApplication::processEvents();
      shown = t.nsecsElapsed() / 1e6;
    };
    {
      TfmPriceList w;
      before = c.nextTransaction();
      w.Execute();
      windowTransactions = c.nextTransaction() - before;
      rows = w.gtvPriceList->shownRowCount();
    }
    open.push_back(shown);
  }
  std::printf("engine: %s\n", rawfb::engineSetting().c_str());
  std::printf("%-28s %7d of %d cars, %d columns  window %8.1f ms  raw %8.1f ms  window/raw %5.2f\n",
              "open the price list", rows, total, static_cast<int>(PriceListColumns().size()), median(open),
              median(raw), median(raw) > 0 ? median(open) / median(raw) : 0.0);
  std::printf("  of which: layer fetch %.1f ms (layer/raw %.2f)\n", median(layer), median(layer) / median(raw));
  std::printf("  transactions started by one opening: window %lld, raw %lld\n",
              static_cast<long long>(windowTransactions), static_cast<long long>(rawTransactions));
  ModalRunner::setInstance(nullptr);
  dmMain = nullptr;
  return 0;
}
