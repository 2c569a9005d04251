// Start-up to the main window shown with its car list, offscreen, each run a fresh process:
// the application object, the start-up checks, the main window and its data module, the
// connection with its after-connect work, and the first show, which loads the car list. The
// same car-list statement is timed, each run again in a fresh process, by a plain program on
// the Firebird client's own interface (bench/raw_client: load, connect, fetch) and by our
// data-access layer alone (connect, fetch), on the same database over the same kind of
// connection. Prints the times and the ratios layer/raw and window/raw.
//
//   startup_bench FILE [FILE...]      (e.g. build/bin/base0/dilerix.gdb and a generated database;
//                                      a local file or "host/port:path")
//
// The after-connect work and the first show write into the database (its identity, the user's
// locks): a local file is copied first and the copy is used. The window runs without the
// service hooks (timers, the daily rate offer), which would wait for a user.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/raw_client.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "platform/codec/cp1251.h"
#include "platform/db/client.h"
#include "platform/db/db.h"
#include "platform/grid/grid_view.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 5;

QElapsedTimer& sinceStart() {
  static QElapsedTimer t;
  return t;
}

// The program's own start-up, up to the window shown. Prints "shown MS ROWS" and the list's
// statement on the next line.
int windowChild(const QString& file) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);  // layouts the run writes stay out of the user's settings
  int argc = 1;
  char name[] = "startup_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  RegistrySettings().clear();
  const qint64 appMs = sinceStart().elapsed();
  if (!CheckStartup({})) return 1;
  ReadConnectIni();
  auto* w = new TfmMain;
  if (!w->created()) return 1;
  const qint64 createdMs = sinceStart().elapsed();
  dmMain->SetDBPath(file);
  dmMain->Connect();
  CurrentUserID = 1;
  CurrentDBName = QStringLiteral("bench");
  const qint64 connectedMs = sinceStart().elapsed();
  w->resize(1280, 860);
  w->show();
  QApplication::processEvents();  // the first paint
  const qint64 shownMs = sinceStart().elapsed();
  std::printf("shown %lld %d %lld %lld %lld\n", static_cast<long long>(shownMs), w->gtvCars->shownRowCount(),
              static_cast<long long>(appMs), static_cast<long long>(createdMs), static_cast<long long>(connectedMs));
  std::printf("%s\n", QString(dmMain->qCarsView.sql()).replace(u'\r', u' ').replace(u'\n', u' ').toUtf8().constData());
  std::fflush(stdout);
  delete w;
  delete dmMain;
  dmMain = nullptr;
  db::ShutdownClient();
  return 0;
}

// Connect and fetch the statement, as a fresh process: by the raw client or by our layer.
int fetchChild(bool raw, const QString& file, const QString& sql) {
  try {
    const QString user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
    const QString password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
    std::size_t rows = 0;
    if (raw) {
      rawfb::Connection c({file.toStdString(), user.toStdString(), password.toStdString()});
      rows = c.read(cp1251::encode(sql).toStdString()).rows;
    } else {
      db::Connection c;
      c.open({file, user, password});
      db::Query q(c);
      q.setSql(sql);
      q.open();
      rows = static_cast<std::size_t>(q.recordCount());
    }
    std::printf("shown %lld %zu\n", static_cast<long long>(sinceStart().elapsed()), rows);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  db::ShutdownClient();
  return 0;
}

// The database's next transaction number, read between two runs by an attachment of its own
// that starts none (the embedded engine lets one process at a time open the file).
qint64 nextTransactionOf(const QString& file) {
  const QString user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  const QString password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  rawfb::Connection c({file.toStdString(), user.toStdString(), password.toStdString()});
  return c.nextTransaction();
}

struct Run {
  double ms = 0;  // from the process's start to its "shown" line
  QStringList fields;
  QString statement;
};

// Runs this program in a child mode and times it from its start to the line it prints.
Run spawn(const QStringList& args) {
  Run r;
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  p.start(QCoreApplication::applicationFilePath(), args);
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(600000)) out += p.readAllStandardOutput();
  r.ms = t.nsecsElapsed() / 1e6;
  p.waitForFinished(-1);
  out += p.readAllStandardOutput();
  const QList<QByteArray> lines = out.split('\n');
  if (!lines.value(0).startsWith("shown ")) {
    std::fprintf(stderr, "%s failed\n", qPrintable(args.join(u' ')));
    r.ms = -1;
    return r;
  }
  r.fields = QString::fromUtf8(lines[0]).split(u' ').mid(1);
  r.statement = QString::fromUtf8(lines.value(1));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  sinceStart().start();
  if (argc >= 3 && !std::strcmp(argv[1], "--window")) return windowChild(QString::fromLocal8Bit(argv[2]));
  if (argc >= 4 && (!std::strcmp(argv[1], "--raw") || !std::strcmp(argv[1], "--layer")))
    return fetchChild(!std::strcmp(argv[1], "--raw"), QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));

  QCoreApplication app(argc, argv);
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty()) {
    std::fprintf(stderr, "usage: startup_bench FILE [FILE...]\n");
    return 2;
  }
  std::printf("engine: %s\n", rawfb::engineSetting().c_str());
  QTemporaryDir tmp;
  for (const QString& original : files) {
    QString f = original;
    if (db::parseLocation(original).isLocal()) {
      f = tmp.filePath(QFileInfo(original).fileName());
      QFile::remove(f);
      if (!QFile::copy(original, f)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(original));
        return 1;
      }
    }
    std::vector<double> window, raw, layer;
    QString statement;
    int rows = 0;
    qint64 windowTx = 0;
    for (int run = 1; run <= kRuns; ++run) {
      const qint64 before = nextTransactionOf(f);
      const Run w = spawn({QStringLiteral("--window"), f});
      if (w.ms < 0) return 1;
      windowTx = nextTransactionOf(f) - before;
      statement = w.statement;
      rows = w.fields.value(1).toInt();
      std::printf("%s run %d: window shown %.0f ms (in the process: application object %s ms, window and data "
                  "module %s ms, connected %s ms, shown %s ms), %d cars in the list\n",
                  qPrintable(original), run, w.ms, qPrintable(w.fields.value(2)), qPrintable(w.fields.value(3)),
                  qPrintable(w.fields.value(4)), qPrintable(w.fields.value(0)), rows);
      window.push_back(w.ms);
      // The two fetching programs in turn, so that neither always follows the window's run.
      Run r, l;
      if (run % 2) {
        r = spawn({QStringLiteral("--raw"), f, statement});
        l = spawn({QStringLiteral("--layer"), f, statement});
      } else {
        l = spawn({QStringLiteral("--layer"), f, statement});
        r = spawn({QStringLiteral("--raw"), f, statement});
      }
      if (r.ms < 0 || l.ms < 0) return 1;
      std::printf("%s run %d: raw client %.0f ms, layer %.0f ms\n", qPrintable(original), run, r.ms, l.ms);
      raw.push_back(r.ms);
      layer.push_back(l.ms);
    }
    const double mw = median(window), mr = median(raw), ml = median(layer);
    std::printf("%s: the list's statement: %s\n", qPrintable(original), qPrintable(statement));
    std::printf("%s: medians of %d runs: raw client (start, connect, fetch) %.0f ms, layer %.0f ms, window %.0f ms; "
                "ratio layer/raw %.2f, window/raw %.2f\n",
                qPrintable(original), kRuns, mr, ml, mw, ml / mr, mw / mr);
    std::printf("%s: transactions one start-up of the program started: %lld\n\n", qPrintable(original),
                static_cast<long long>(windowTx));
  }
  return 0;
}
