#pragma once
// The data module's spreadsheet-template report dmMain.er1 and its three events: every field
// of a template is an expression of the program's calculator, charts that show one field cell
// are stretched over the rows the build wrote, and page headers and footers may hold
// expressions.

#include <QString>

#include <functional>
#include <vector>

#include "platform/expr/datasets.h"
#include "platform/expr/value.h"
#include "platform/sheet/template_report.h"

class TubWordDocument;

// One chart series of the template: sheet, chart on the sheet and series in the chart, each
// counted from 1; marked when its values show a single field cell.
struct TkvMarkedSeries {
  int Sheet = 0;
  int Chart = 0;
  int Series = 0;
  bool Marked = false;
};

class TdmExcelReport {
 public:
  using CalcFunc = std::function<expr::Value(const QString& text)>;
  // The dataset whose record a field text reads; nullptr when none.
  using DatasetOfFunc = std::function<expr::Dataset*(const QString& field)>;

  TdmExcelReport(CalcFunc calc, DatasetOfFunc datasetOf);
  // Over the generator's calculator and its dataset lookup (dmMain.wd1).
  explicit TdmExcelReport(TubWordDocument& calculator);

  // Fills the template from the dataset into outputFile. The template path may name a ".xls"
  // file: the ".xlsx" beside it is used, and without one the user is told to convert it.
  sheet::FillResult Build(const QString& templateFile, expr::Dataset* dataset, const QString& outputFile);


  // ---- the component's events
  sheet::Value er1GetFieldValue(const QString& field);
  void er1BeforeBuild(sheet::Workbook& workbook);
  void er1AfterBuild(sheet::Workbook& workbook, const sheet::FillResult& built);

  sheet::TemplateReport er1;
  std::vector<TkvMarkedSeries> MarkedSeries;

 private:
  CalcFunc calc_;
  DatasetOfFunc datasetOf_;
};
