// Times the standard report "Состояние склада" on a database with many cars: its master query
// fetched, the report prepared from its layout and its pages written to PDF, beside a plain
// program on the Firebird client's own interface (bench/raw_client) fetching the same statement
// in the same run. Prints the times, the ratio (prepare + PDF) / raw fetch and the
// transactions it started.
//
//   report_bench FILE [--cars N] [--runs R] [--pdf OUT.pdf]
//
// A local FILE that does not exist is made with the realistic data set of N cars (100000 by
// default). --pdf keeps the PDF of the last run to look at.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "bench/raw_client.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/expr/datasets.h"
#include "platform/report/engine.h"
#include "platform/report/render.h"

namespace {

using bench::median;
using bench::timeMs;

const QString kContent = QStringLiteral(DILERIX_CONTENT_DIR);

// The master query as the reports window runs it with the inputs a user leaves: every storage,
// reserved cars included.
QString masterSql() {
  QFile f(kContent + QStringLiteral("/update/reps/2004.31/Состояние склада.xml"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader r(&f);
  while (!r.atEnd())
    if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"SQL") {
      QString sql = r.readElementText();
      sql.replace(QStringLiteral("%with_reserve"), QStringLiteral("1"));
      sql.replace(QStringLiteral("%storage_id"), QStringLiteral("0"));
      return sql;
    }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString file, keepPdf;
  int cars = 100000, runs = 3;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--cars") && i + 1 < args.size())
      cars = args[++i].toInt();
    else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
      runs = args[++i].toInt();
    else if (args[i] == QLatin1String("--pdf") && i + 1 < args.size())
      keepPdf = args[++i];
    else if (file.isEmpty())
      file = args[i];
  }
  if (file.isEmpty() || cars <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: report_bench FILE [--cars N] [--runs R] [--pdf OUT.pdf]\n");
    return 2;
  }
  db::ConnectParams params;
  params.database = file;
  params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
  params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  if (!bench::ensureGeneratedDatabase(file, params.user, params.password, cars)) return 1;

  const QString sql = masterSql();
  if (sql.isEmpty()) {
    std::fprintf(stderr, "the definition of the report is not found in %s\n", qPrintable(kContent));
    return 1;
  }
  const report::Layout layout = report::loadLayout(kContent + QStringLiteral("/reps/Состояние склада.frf"));

  db::Connection c;
  c.open(params);
  rawfb::Connection rc({file.toStdString(), params.user.toStdString(), params.password.toStdString()});
  const std::string rawSql = cp1251::encode(sql).toStdString();
  QTemporaryDir dir;
  const QString pdf = keepPdf.isEmpty() ? dir.filePath(QStringLiteral("report.pdf")) : keepPdf;

  std::vector<double> raw, fetch, prepare, write;
  size_t rows = 0, pages = 0;
  int transactions = 0;
  for (int i = 0; i < runs; ++i) {
    raw.push_back(timeMs([&] { rows = rc.read(rawSql).rows; }));
    db::Query q(c);
    q.setSql(sql);
    fetch.push_back(timeMs([&] {
      // one read-only unit of work: the whole result is fetched inside it
      db::Transaction t(c, db::Isolation::Snapshot);
      ++transactions;
      q.open();
      t.commit();
    }));
    expr::QueryDataset ds(q);
    expr::DatasetRegistry registry;
    registry.add(QStringLiteral("dmMain"), QStringLiteral("frdsReport"), &ds);
    report::Environment env;
    env.datasets = &registry;
    env.owner = QStringLiteral("dmMain");
    report::PreparedReport prepared;
    prepare.push_back(timeMs([&] { prepared = report::prepare(layout, env); }));
    pages = prepared.pages.size();
    write.push_back(timeMs([&] { report::exportPdf(prepared, pdf); }));
  }
  const double base = median(raw);
  const double work = median(prepare) + median(write);
  std::printf("%-40s %zu rows, %zu pages\n", "Состояние склада", rows, pages);
  std::printf("  raw client fetch     %9.1f ms\n", base);
  std::printf("  our fetch            %9.1f ms  (fetch/raw %5.2f)\n", median(fetch), base > 0 ? median(fetch) / base : 0.0);
  std::printf("  prepare              %9.1f ms\n", median(prepare));
  std::printf("  PDF                  %9.1f ms  (%lld bytes)\n", median(write), static_cast<long long>(QFileInfo(pdf).size()));
  std::printf("  prepare + PDF        %9.1f ms  (prepare+PDF)/raw fetch %5.2f, /our fetch %5.2f\n", work, base > 0 ? work / base : 0.0,
              median(fetch) > 0 ? work / median(fetch) : 0.0);
  std::printf("  transactions started: %d by the layer (one per fetch), %d by the raw client\n", transactions, runs);
  return 0;
}
