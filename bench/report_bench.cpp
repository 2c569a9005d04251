// Times the standard report "Состояние склада" on a database with many cars: its master query
// fetched, the report prepared from its layout and its pages written to PDF, beside a plain
// program on the Firebird client's own interface (bench/raw_client) fetching the same statement
// in the same run. Prints the times, the ratio (prepare + PDF) / raw fetch and the
// transactions it started.
//
// Then a text that stretches over many pages, of 20, 80 and 320 KB, on a small page and on A4:
// the time to prepare (cut it into pages) and to write it, which should grow with the text's
// length, not with its square.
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
#include <cstring>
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

// One record with one long text, as a memo field of the database gives it.
class OneText : public expr::Dataset {
 public:
  explicit OneText(QString text) : text_(std::move(text)) {}
  bool isOpen() const override { return true; }
  void first() override { eof_ = false; }
  void next() override { eof_ = true; }
  bool eof() const override { return eof_; }
  int bookmark() const override { return 0; }
  void gotoBookmark(int) override { eof_ = false; }
  bool hasField(const QString& name) const override { return name.compare(QLatin1String("TEXT"), Qt::CaseInsensitive) == 0; }
  expr::Value field(const QString&) const override { return expr::Value::text(text_); }

 private:
  QString text_;
  bool eof_ = false;
};

// Paragraphs of words that wrap over several lines, with blank lines between some of them:
// `kilobytes` of UTF-8.
QString longText(qsizetype kilobytes) {
  static const char* const words[] = {"автомобиль", "продан", "покупателю", "по", "договору", "с", "рассрочкой", "платежа",
                                      "VIN", "XTA210990Y1234567", "и", "комплектация", "уточнена", "2024", "года"};
  QString text;
  qsizetype bytes = 0;
  for (int n = 1; bytes < kilobytes * 1024; ++n) {
    const char* word = words[(n * 7 + n / 3) % 15];
    text += QString::fromUtf8(word);
    const char* gap = n % 97 == 0 ? "\n\n" : n % 13 == 0 ? "\n" : " ";
    text += QLatin1String(gap);
    bytes += static_cast<qsizetype>(std::strlen(word) + std::strlen(gap));
  }
  return text;
}

report::Layout longTextLayout(double width, double height) {
  report::Layout l;
  l.page = {width, height, 10, 10, 10, 10};
  report::Band b;
  b.type = report::BandType::MasterData;
  b.name = QStringLiteral("Text");
  b.height = 10;
  b.dataset = QStringLiteral("frdsText");
  b.split = true;
  report::ReportObject memo;
  memo.name = QStringLiteral("Memo");
  memo.rect = QRectF(0, 0, width - 20, 10);
  memo.text = QStringLiteral("[frdsText.\"TEXT\"]");
  memo.stretch = true;
  b.objects = {memo};
  l.bands = {b};
  return l;
}

void longTexts(int runs) {
  std::printf("\nA stretching text over pages (the time should grow with the text, not with its square)\n");
  const struct {
    const char* name;
    double width, height;
  } pages[] = {{"small page 100x70 mm", 100, 70}, {"A4", 210, 297}};
  for (const auto& page : pages) {
    const report::Layout layout = longTextLayout(page.width, page.height);
    for (const int kb : {20, 80, 320}) {
      OneText ds(longText(kb));
      expr::DatasetRegistry registry;
      registry.add(QStringLiteral("dmMain"), QStringLiteral("frdsText"), &ds);
      report::Environment env;
      env.datasets = &registry;
      env.owner = QStringLiteral("dmMain");
      QTemporaryDir dir;
      std::vector<double> prepare, write;
      size_t pagesMade = 0;
      for (int i = 0; i < runs; ++i) {
        report::PreparedReport prepared;
        prepare.push_back(timeMs([&] { prepared = report::prepare(layout, env); }));
        pagesMade = prepared.pages.size();
        write.push_back(timeMs([&] { report::exportPdf(prepared, dir.filePath(QStringLiteral("text.pdf"))); }));
      }
      std::printf("  %-22s %4d KB %6zu pages: prepare %8.1f ms (%6.2f ms per 10 KB), PDF %8.1f ms\n", page.name, kb, pagesMade,
                  median(prepare), median(prepare) * 10 / kb, median(write));
    }
  }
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
  longTexts(runs);
  return 0;
}
