// Filling templates as large as a user's: a .docx of many paragraphs with two markers each, a
// .docx table band over many records and an .xlsx band over many records. Each is filled at
// half and at full size, so that the growth shows whether the time is linear in the template's
// size (twice the size: twice the time); beside each, the baseline: the filled file read and
// written again with libzip alone, the least any filler must do to produce it.
//
//   fill_bench [PARAGRAPHS [DOCX_ROWS [XLSX_ROWS]]]   (defaults 20000, 2000, 20000)
//
// The records come from memory, so that the figures are the filler's own: the benchmark opens
// no database and starts no transaction. The generator runs with its template cache on, as the
// data module's does; the first run of each template writes the cache, the others read it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/bench_support.h"
#include "documents/kv_excel_events.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "tests/platform/docx_fixture.h"

using namespace docx_fixture;

namespace {

// Records in memory with the fields NAME, VIN and PRICE.
class Records : public expr::Dataset {
 public:
  explicit Records(int count) : count_(count) {}
  bool isOpen() const override { return true; }
  void first() override { at_ = 0; }
  void next() override {
    if (at_ < count_) ++at_;
  }
  bool eof() const override { return at_ >= count_; }
  int bookmark() const override { return at_ + 1; }
  void gotoBookmark(int b) override { at_ = b - 1; }
  bool hasField(const QString& name) const override {
    const QString n = name.toUpper();
    return n == QLatin1String("NAME") || n == QLatin1String("VIN") || n == QLatin1String("PRICE");
  }
  expr::Value field(const QString& name) const override {
    const QString n = name.toUpper();
    const int k = at_ < count_ ? at_ : 0;
    if (n == QLatin1String("NAME")) return expr::Value::text(QStringLiteral("Лада Веста SW Cross %1").arg(k + 1));
    if (n == QLatin1String("VIN")) return expr::Value::text(QStringLiteral("XTA%1").arg(k, 14, 10, QLatin1Char('0')));
    if (n == QLatin1String("PRICE")) return expr::Value::number(1250000.0 + 1000.0 * k);
    throw expr::Error(QStringLiteral("Поле \"%1\" не найдено").arg(name));
  }
  int at() const { return at_; }

 private:
  int count_;
  int at_ = 0;
};

// The baseline: every part of the file read and written into a new package with libzip.
void rewriteWithLibzip(const QString& from, const QString& to) {
  int err = 0;
  zip_t* in = zip_open(QFile::encodeName(from).constData(), ZIP_RDONLY, &err);
  if (!in) throw std::runtime_error("zip_open");
  Parts parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(in, i, 0, &st);
    QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(in, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    parts.append({QString::fromUtf8(st.name), data});
  }
  zip_close(in);
  writeZip(to, parts);
}

const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Paragraphs of running text, each with a field of the current car and a variable.
QString paragraphsTemplate(const QString& folder, int paragraphs) {
  QString body;
  body.reserve(paragraphs * 160);
  for (int i = 1; i <= paragraphs; ++i)
    body += p(r(QStringLiteral("%1. Автомобиль [cars.&quot;NAME&quot;] продаётся по цене [FORMATFLOAT('#,##0.00', "
                               "summa)] руб.")
                    .arg(i)));
  const QString path = QDir(folder).filePath(QStringLiteral("Абзацы %1.docx").arg(paragraphs));
  writeZip(path, package(body, false));
  return path;
}

// A table with a heading row, one T band row of four columns and a total row.
QString bandTemplate(const QString& folder, int rows) {
  auto cell = [](const QString& text) { return tc(p(text.isEmpty() ? QString() : r(text))); };
  const QString body =
      p(r(QStringLiteral("Перечень автомобилей на [DATE]"))) +
      table(4, tr(cell(QStringLiteral("Модель")) + cell(QStringLiteral("VIN")) + cell(QStringLiteral("Цена")) +
                  cell(QStringLiteral("С НДС"))) +
                   tr(cell(QStringLiteral("[T|cars.&quot;NAME&quot;]")) + cell(QStringLiteral("[T|cars.&quot;VIN&quot;]")) +
                      cell(QStringLiteral("[T|FORMATFLOAT('#,##0.00', cars.&quot;PRICE&quot;)]")) +
                      cell(QStringLiteral("[T|FORMATFLOAT('#,##0.00', cars.&quot;PRICE&quot; * 1.2)]"))) +
                   tr(cell(QStringLiteral("Итого")) + cell({}) + cell(QStringLiteral("[summa]")) + cell({})));
  const QString path = QDir(folder).filePath(QStringLiteral("Таблица %1.docx").arg(rows));
  writeZip(path, package(body, false));
  return path;
}

// A sheet with a title, a heading, a band row of four fields and a formula, and a total.
QString sheetTemplate(const QString& folder) {
  const QString main = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
  const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
  const QString ct = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.");
  auto text = [](const QString& ref, const QString& s) {
    return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, s);
  };
  const QString sheet =
      QStringLiteral("<worksheet xmlns=\"%1\"><dimension ref=\"A1:F6\"/><sheetData>"
                     "<row r=\"1\">%2</row><row r=\"3\">%3</row><row r=\"4\">%4</row>"
                     "<row r=\"6\">%5<c r=\"E6\"><f>SUM(E4:E4)</f></c></row></sheetData></worksheet>")
          .arg(main, text(QStringLiteral("A1"), QStringLiteral("#'Склад на ' + FORMATDATETIME('dd.mm.yyyy', DATE)")),
               text(QStringLiteral("B3"), QStringLiteral("Модель")) + text(QStringLiteral("C3"), QStringLiteral("VIN")) +
                   text(QStringLiteral("D3"), QStringLiteral("Цена")) + text(QStringLiteral("E3"), QStringLiteral("С НДС")),
               text(QStringLiteral("A4"), QStringLiteral("#COPY(cars.\"NAME\", 1, 4)")) +
                   text(QStringLiteral("B4"), QStringLiteral("#cars.\"NAME\"")) +
                   text(QStringLiteral("C4"), QStringLiteral("#cars.\"VIN\"")) +
                   text(QStringLiteral("D4"), QStringLiteral("#cars.\"PRICE\"")) + QStringLiteral("<c r=\"E4\"><f>D4*1.2</f></c>") +
                   text(QStringLiteral("F4"), QStringLiteral("#summa")),
               text(QStringLiteral("A6"), QStringLiteral("Итого")));
  const Parts parts = {
      {QStringLiteral("[Content_Types].xml"),
       (QString::fromLatin1(kXmlHead) +
        QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"%1sheet.main+xml\"/>"
                       "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"%1worksheet+xml\"/></Types>")
            .arg(ct))
           .toUtf8()},
      {QStringLiteral("_rels/.rels"),
       (QString::fromLatin1(kXmlHead) +
        QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")
            .arg(rel))
           .toUtf8()},
      {QStringLiteral("xl/workbook.xml"),
       (QString::fromLatin1(kXmlHead) +
        QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"Склад\" sheetId=\"1\" r:id=\"rId1\"/>"
                       "</sheets></workbook>")
            .arg(main, rel))
           .toUtf8()},
      {QStringLiteral("xl/_rels/workbook.xml.rels"),
       (QString::fromLatin1(kXmlHead) +
        QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")
            .arg(rel))
           .toUtf8()},
      {QStringLiteral("xl/worksheets/sheet1.xml"), (QString::fromLatin1(kXmlHead) + sheet).toUtf8()},
  };
  const QString path = QDir(folder).filePath(QStringLiteral("Склад.xlsx"));
  writeZip(path, parts);
  return path;
}

struct Measure {
  double first = 0;   // the first run (for a .docx with bands: the one that writes the cache)
  double median = 0;  // of the runs after it
  double baseline = 0;
};

Measure measure(const std::function<QString()>& fill, int runs) {
  Measure m;
  QString out;
  m.first = bench::timeMs([&] { out = fill(); });
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(bench::timeMs([&] { out = fill(); }));
  m.median = bench::median(times);
  std::vector<double> base;
  for (int i = 0; i < runs; ++i) base.push_back(bench::timeMs([&] { rewriteWithLibzip(out, out + QStringLiteral(".zip")); }));
  m.baseline = bench::median(base);
  QFile::remove(out + QStringLiteral(".zip"));
  return m;
}

void print(const char* what, int half, int full, const Measure& a, const Measure& b) {
  std::printf("%s\n", what);
  for (const auto& [n, m] : {std::pair<int, const Measure&>{half, a}, {full, b}})
    std::printf("  %6d: first run %8.1f ms, median %8.1f ms; libzip rewrite of the result %7.1f ms; filling/rewrite %5.1fx\n",
                n, m.first, m.median, m.baseline, m.median / m.baseline);
  std::printf("  growth for twice the size: %.2fx (2.00 is linear)\n", b.median / a.median);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int paragraphs = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int docxRows = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int xlsxRows = argc > 3 ? std::atoi(argv[3]) : 20000;
  constexpr int kRuns = 5;
  QTemporaryDir dir;
  if (!dir.isValid() || paragraphs < 2 || docxRows < 2 || xlsxRows < 2) {
    std::fprintf(stderr, "usage: fill_bench [PARAGRAPHS [DOCX_ROWS [XLSX_ROWS]]]\n");
    return 2;
  }

  expr::DatasetRegistry datasets;
  Records one(1);
  TubWordDocument::SetFiller(FillWordTemplate);
  TubWordDocument wd(QStringLiteral("dmMain"), datasets);
  wd.UseCache = true;
  wd.ShowWordAfter = false;
  wd.Variables.Add(QStringLiteral("summa"), QStringLiteral("1234567.89"));
  auto fillDocx = [&](const QString& templ, Records& records) {
    datasets.remove(QStringLiteral("dmMain"), QStringLiteral("cars"));
    datasets.add(QStringLiteral("dmMain"), QStringLiteral("cars"), &records);
    records.first();
    wd.DocFileName = templ;
    wd.DocFileNameOut = templ + QStringLiteral(".out.docx");
    if (!wd.Execute()) throw std::runtime_error("no document");
    return wd.DocFileNameOut;
  };

  try {
    std::printf("Filling templates; records in memory, transactions started: 0 (no database is opened)\n\n");
    Measure p[2], t[2], x[2];
    const int pSizes[2] = {paragraphs / 2, paragraphs};
    const int tSizes[2] = {docxRows / 2, docxRows};
    const int xSizes[2] = {xlsxRows / 2, xlsxRows};
    for (int k = 0; k < 2; ++k) {
      const QString templ = paragraphsTemplate(dir.path(), pSizes[k]);
      p[k] = measure([&] { return fillDocx(templ, one); }, kRuns);
    }
    print(".docx, paragraphs with two markers each", pSizes[0], pSizes[1], p[0], p[1]);
    for (int k = 0; k < 2; ++k) {
      const QString templ = bandTemplate(dir.path(), tSizes[k]);
      Records cars(tSizes[k]);
      t[k] = measure([&] { return fillDocx(templ, cars); }, kRuns);
    }
    print(".docx, table band rows of four cells", tSizes[0], tSizes[1], t[0], t[1]);
    const QString sheetTempl = sheetTemplate(dir.path());
    for (int k = 0; k < 2; ++k) {
      Records cars(xSizes[k]);
      datasets.remove(QStringLiteral("dmMain"), QStringLiteral("cars"));
      datasets.add(QStringLiteral("dmMain"), QStringLiteral("cars"), &cars);
      TdmExcelReport er(wd);
      x[k] = measure(
          [&] {
            const QString out = sheetTempl + QStringLiteral(".out.xlsx");
            er.Build(sheetTempl, &cars, out);
            return out;
          },
          kRuns);
    }
    print(".xlsx, band rows of five fields and a formula", xSizes[0], xSizes[1], x[0], x[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
