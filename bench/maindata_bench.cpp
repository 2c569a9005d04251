// Times the car list of the stock folder: the statement the main window sends for its visible
// columns, fetched in full through our data-access layer, against the same statement run by
// isql-fb (output thrown away) on the same database in the same run.
//
//   maindata_bench FILE      (a database filled by dilerix-gen, e.g. with 100000 cars)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/db/db.h"

namespace {

constexpr int kRuns = 3;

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

  int rows = 0, columns = 0;
  std::vector<double> warm, cold;
  try {
    // Warm: one connection, the list reopened as "Обновить" does.
    {
      db::Connection c;
      c.open(params);
      std::printf("cars: %d in all, %d in stock\n",
                  c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE")).toInt(),
                  c.scalar(QStringLiteral("SELECT COUNT(ID) FROM MAINDATA WHERE (PLACE_ID=0)")).toInt());
      db::Query q(c);
      q.setSql(sql);
      q.open();  // not timed: brings the pages into the cache
      for (int i = 0; i < kRuns; ++i) {
        q.close();
        QElapsedTimer t;
        t.start();
        q.open();
        warm.push_back(t.nsecsElapsed() / 1e9);
      }
      rows = q.recordCount();
      columns = q.fieldCount();
    }
    // Cold: connect, prepare, fetch, disconnect, as each isql run must.
    for (int i = 0; i < kRuns; ++i) {
      QElapsedTimer t;
      t.start();
      db::Connection c;
      c.open(params);
      db::Query q(c);
      q.setSql(sql);
      q.open();
      c.close();
      cold.push_back(t.nsecsElapsed() / 1e9);
    }
  } catch (const db::Error& e) {
    std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
    return 1;
  }
  const Stats lw = stats(warm), lc = stats(cold);
  std::printf("statement: %s\n", QString(sql).replace(u'\r', u' ').toLocal8Bit().constData());
  std::printf("layer, open on a connection:    %d rows x %d columns, best %.3f s, median %.3f s\n", rows, columns,
              lw.best, lw.median);
  std::printf("layer, connect + open + close:  best %.3f s, median %.3f s\n", lc.best, lc.median);

  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) {
    std::printf("isql-fb not found: no comparison\n");
    return 0;
  }
  QTemporaryDir dir;
  auto script = [&](const QString& name, const QString& statement) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    QString text = QStringLiteral("CONNECT '%1' USER '%2' PASSWORD '%3';\n%4;\nQUIT;\n")
                       .arg(file, params.user, params.password, QString(statement).replace(u'\r', u'\n'));
    f.write(text.toLocal8Bit());
    return path;
  };
  const QString listScript = script(QStringLiteral("list.sql"), sql);
  const QString emptyScript = script(QStringLiteral("connect.sql"), QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
  auto run = [&](const QString& path) {
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/null"));
    QElapsedTimer t;
    t.start();
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-sql_dialect"), QStringLiteral("1"), QStringLiteral("-ch"),
                   QStringLiteral("WIN1251"), QStringLiteral("-i"), path});
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
    return s;
  };
  run(listScript);  // not timed, as above
  std::vector<double> full, bare;
  for (int i = 0; i < kRuns; ++i) {
    full.push_back(run(listScript));
    bare.push_back(run(emptyScript));
  }
  const Stats is = stats(full), ib = stats(bare);
  std::printf("isql-fb, whole run:             best %.3f s, median %.3f s\n", is.best, is.median);
  std::printf("isql-fb, start and connect only: best %.3f s, median %.3f s\n", ib.best, ib.median);
  const double isqlNet = std::max(1e-6, is.median - ib.median);
  std::printf("ratio layer/isql: connect+open / whole run %.2f; open / run less its start-up %.2f\n",
              lc.median / is.median, lw.median / isqlNet);
  return 0;
}
