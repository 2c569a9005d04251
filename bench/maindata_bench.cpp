// Times the car list of the stock folder: the statement the main window sends for its visible
// columns, fetched in full through our data-access layer, against the same statement run on
// the same database in the same run by a plain program on the Firebird client's own interface
// (bench/raw_client), over the same kind of connection. Prints the times and the ratios
// layer/raw.
//
//   maindata_bench FILE      (a database filled by dilerix-gen, e.g. with 100000 cars; a local
//                             file for the embedded engine or "host/port:path" for a server)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/raw_client.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"

namespace {

constexpr int kRuns = 5;

// The visible columns of a typical stock list, then what the window adds to every list:
// the currency names of shown prices and the four key columns.
QString carListSql() {
  const QStringList visible = {"MARKA_MODEL", "MAKE_VER", "PROD_YEAR", "COLOR",   "VIN",
                               "BODY_N",      "ENGINE_N", "IN_DATE",   "IN_PRICE", "OUT_PRICE",
                               "P_NAME",      "ST_NAME",  "PAY_TYPE",  "PAY_WAIT_DATE", "COMMENT"};
  const QStringList added = {"IN_PRICE_CURR_SHORTNAME1", "OUT_PRICE_CURR_SHORTNAME1", "ID", "SALE_ID", "BUYER_ID",
                             "SUPPLIER_ID"};
  return QStringLiteral("SELECT %1\rFROM MAINDATA\rWHERE (PLACE_ID=0)\rAND 0=0\rORDER BY ID")
      .arg((visible + added).join(u','));
}

struct Stats {
  double best = 0;
  double median = 0;
};

Stats stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: maindata_bench FILE\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  const db::Location loc = db::parseLocation(file);
  if (loc.isLocal() && !QFileInfo::exists(loc.path)) {
    std::fprintf(stderr, "%s: no such database (make one with dilerix-gen FILE --cars 100000)\n", argv[1]);
    return 1;
  }
  db::ConnectParams params;
  params.database = file;
  params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  const QString sql = carListSql();

  const rawfb::ConnectParams rawParams{file.toStdString(), params.user.toStdString(), params.password.toStdString()};
  const std::string rawSql = cp1251::encode(sql).toStdString();

  auto timed = [](const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
  };
  int rows = 0, columns = 0;
  std::vector<double> layerWarm, layerValues, rawWarm, layerCold, rawCold;
  // Transactions one read started (the database's next transaction number before and after).
  qint64 rawTx = 0, layerTx = 0;
  try {
    db::Connection c;
    c.open(params);
    rawfb::Connection rc(rawParams);
    std::printf("engine: %s\n", rawfb::engineSetting().c_str());
    std::printf("cars: %d in all, %d in stock\n", c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE")).toInt(),
                c.scalar(QStringLiteral("SELECT COUNT(ID) FROM MAINDATA WHERE (PLACE_ID=0)")).toInt());
    rc.read(rawSql);  // not timed: brings the pages into the cache
    // On an open connection, each side in turn: the statement prepared, run and fetched in
    // full (the layer's dataset, then every value of it taken once as a list does).
    for (int i = 0; i < kRuns; ++i) {
      rawfb::ReadResult seen;
      qint64 before = c.nextTransaction();
      rawWarm.push_back(timed([&] { seen = rc.read(rawSql); }));
      rawTx = c.nextTransaction() - before;
      db::Query q(c);
      q.setSql(sql);
      before = c.nextTransaction();
      QElapsedTimer t;
      t.start();
      q.open();
      layerWarm.push_back(t.nsecsElapsed() / 1e9);
      layerTx = c.nextTransaction() - before;
      std::size_t nulls = 0;
      for (int r = 0; r < q.recordCount(); ++r)
        for (int k = 0; k < q.fieldCount(); ++k) nulls += db::isNull(q.valueAt(r, k));
      layerValues.push_back(t.nsecsElapsed() / 1e9);
      rows = q.recordCount();
      columns = q.fieldCount();
      if (static_cast<std::size_t>(rows) != seen.rows || nulls != seen.nulls)
        std::fprintf(stderr, "the two reads differ: layer %d rows, %zu nulls; raw %zu rows, %zu nulls\n", rows, nulls,
                     seen.rows, seen.nulls);
    }
    // Connect, prepare, fetch, disconnect.
    for (int i = 0; i < kRuns; ++i) {
      rawCold.push_back(timed([&] {
        rawfb::Connection cc(rawParams);
        cc.read(rawSql);
      }));
      layerCold.push_back(timed([&] {
        db::Connection cc;
        cc.open(params);
        db::Query q(cc);
        q.setSql(sql);
        q.open();
        cc.close();
      }));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const Stats lw = stats(layerWarm), lv = stats(layerValues), rw = stats(rawWarm), lc = stats(layerCold),
              rcs = stats(rawCold);
  std::printf("statement: %s\n", QString(sql).replace(u'\r', u' ').toLocal8Bit().constData());
  std::printf("%d rows x %d columns, median of %d runs (best in brackets)\n", rows, columns, kRuns);
  std::printf("on a connection:        raw %.3f s (%.3f)  layer open %.3f s (%.3f)  ratio layer/raw %.2f\n", rw.median,
              rw.best, lw.median, lw.best, lw.median / rw.median);
  std::printf("  and every value read:                      layer %.3f s (%.3f)  ratio layer/raw %.2f\n", lv.median,
              lv.best, lv.median / rw.median);
  std::printf("connect, open, close:   raw %.3f s (%.3f)  layer      %.3f s (%.3f)  ratio layer/raw %.2f\n",
              rcs.median, rcs.best, lc.median, lc.best, lc.median / rcs.median);
  std::printf("transactions one read started: raw %lld, layer %lld\n", static_cast<long long>(rawTx),
              static_cast<long long>(layerTx));
  return 0;
}
