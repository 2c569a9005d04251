#include "documents/kv_excel_events.h"

#include <QFileInfo>
#include <QStringList>

#include <optional>

#include "documents/kv_template_path.h"
#include "documents/ub_word_document.h"
#include "platform/sheet/refs.h"

namespace {

// The records of a dataset as the template component reads them; a field belongs to the
// band when the calculator would read it from this dataset.
class BandSource : public sheet::DataSource {
 public:
  BandSource(expr::Dataset& ds, const TdmExcelReport::DatasetOfFunc& datasetOf) : ds_(ds), datasetOf_(datasetOf) {}
  void first() override { ds_.first(); }
  void next() override { ds_.next(); }
  bool eof() const override { return ds_.eof(); }
  bool owns(const QString& field) const override { return datasetOf_ && datasetOf_(field) == &ds_; }

 private:
  expr::Dataset& ds_;
  const TdmExcelReport::DatasetOfFunc& datasetOf_;
};

sheet::Value toCell(const expr::Value& v) {
  switch (v.type()) {
    case expr::Type::Null: return {};
    case expr::Type::Boolean: return sheet::Value::ofBool(v.rawBool());
    case expr::Type::Integer: return sheet::Value::ofNumber(double(v.rawInt()));
    case expr::Type::Float: return sheet::Value::ofNumber(v.rawFloat());
    case expr::Type::Date: return sheet::Value::ofDate(v.rawFloat());
    case expr::Type::Text: return sheet::Value::ofText(v.rawText());
  }
  return {};
}

// A series formula's prefix up to its first "(" and the four parts between it and the
// closing ")": name, categories, values, order.
struct SeriesParts {
  QString prefix;
  QStringList parts;
};

SeriesParts splitSeries(const QString& formula) {
  SeriesParts out;
  const qsizetype open = formula.indexOf(u'(');
  out.prefix = formula.left(open + 1);
  out.parts = formula.mid(open + 1).chopped(formula.isEmpty() ? 0 : 1).split(u';');
  return out;
}

// A part that is one cell (no ":") with a row and a column; none otherwise.
std::optional<sheet::Ref> singleCell(const QString& part) {
  if (part.contains(u':')) return std::nullopt;
  auto ref = sheet::parseRef(part.trimmed());
  if (!ref || ref->first.row == 0 || ref->first.col == 0) return std::nullopt;
  return ref;
}

}  // namespace

TdmExcelReport::TdmExcelReport(CalcFunc calc, DatasetOfFunc datasetOf)
    : calc_(std::move(calc)), datasetOf_(std::move(datasetOf)) {
  er1.OnGetFieldValue = [this](const QString& field) { return er1GetFieldValue(field); };
  er1.OnBeforeBuild = [this](sheet::Workbook& wb) { er1BeforeBuild(wb); };
  er1.OnAfterBuild = [this](sheet::Workbook& wb, const sheet::FillResult& built) { er1AfterBuild(wb, built); };
}

TdmExcelReport::TdmExcelReport(TubWordDocument& calculator)
    : TdmExcelReport([&calculator](const QString& text) { return calculator.Calc(text); },
                     [&calculator](const QString& field) { return calculator.FindDataSetByRef(field); }) {}

sheet::FillResult TdmExcelReport::Build(const QString& templateFile, expr::Dataset* dataset, const QString& outputFile) {
  const QString resolved = ModernTemplateName(templateFile);
  // An old-format template alone is not read: the user is told to convert it.
  if (resolved != templateFile && !QFileInfo(resolved).isFile() && QFileInfo(templateFile).isFile())
    throw sheet::Error(MissingTemplateMessage(templateFile, resolved));
  std::optional<BandSource> source;
  if (dataset) source.emplace(*dataset, datasetOf_);
  er1.Template = resolved;
  er1.DataSet = source ? &*source : nullptr;
  struct Reset {
    sheet::TemplateReport& r;
    ~Reset() { r.DataSet = nullptr; }
  } reset{er1};
  return er1.Build(outputFile);
}

sheet::Value TdmExcelReport::er1GetFieldValue(const QString& field) { return toCell(calc_(field)); }

void TdmExcelReport::er1BeforeBuild(sheet::Workbook& workbook) {
  MarkedSeries.clear();
  for (int s = 1; s <= workbook.sheetCount(); ++s)
    for (int c = 1; c <= workbook.chartCount(s); ++c)
      for (int n = 1; n <= workbook.seriesCount(s, c); ++n) {
        TkvMarkedSeries entry{s, c, n, false};
        const SeriesParts f = splitSeries(workbook.seriesFormula(s, c, n));
        if (f.parts.size() >= 3)
          if (auto cell = singleCell(f.parts[2])) {
            const int sheet = workbook.sheetIndex(cell->sheetName());
            entry.Marked = sheet > 0 && workbook.cellText(sheet, cell->first.row, cell->first.col).startsWith(u'#');
          }
        MarkedSeries.push_back(entry);
      }
}

void TdmExcelReport::er1AfterBuild(sheet::Workbook& workbook, const sheet::FillResult& built) {
  // Stretched by the records this build wrote: a count kept from an earlier opening of some
  // dataset would be another report's.
  const int count = built.records;
  for (const TkvMarkedSeries& e : MarkedSeries) {
    if (!e.Marked || count < 1) continue;
    SeriesParts f = splitSeries(workbook.seriesFormula(e.Sheet, e.Chart, e.Series));
    if (f.parts.size() < 4) continue;
    bool changed = false;
    for (int k : {1, 2}) {
      auto cell = singleCell(f.parts[k]);
      if (!cell) continue;
      cell->range = true;
      cell->last = cell->first;
      cell->last.row = cell->first.row + count - 1;
      f.parts[k] = sheet::refText(*cell);
      changed = true;
    }
    if (changed) workbook.setSeriesFormula(e.Sheet, e.Chart, e.Series, f.prefix + f.parts.join(u';') + u')');
  }
  using HP = sheet::HeaderPart;
  for (HP part : {HP::LeftHeader, HP::CenterHeader, HP::RightHeader, HP::LeftFooter, HP::CenterFooter, HP::RightFooter}) {
    // The text begins after the section's font codes, which stay.
    sheet::HeaderSection section = sheet::HeaderSection::split(workbook.headerFooter(built.reportSheet, part));
    if (!section.text.startsWith(u'#')) continue;
    section.text = expr::textOf(calc_(section.text.mid(1)));
    workbook.setHeaderFooter(built.reportSheet, part, section.join());
  }
}
