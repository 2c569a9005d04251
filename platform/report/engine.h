#pragma once
// Preparing a report: the layout's bands run over their datasets and become finished pages.
//
// Texts of text objects hold [expression] parts in the calculator's language; besides the
// variables and datasets below they may name DATE, TIME, PAGE# (the page's number), LINE#
// (the record's number within its band) and TOTALPAGES (the number of pages, which costs a
// first pass that only counts pages; it is made only when the layout names it), and in
// footers the totals below.
//
// Data bands call first() and next() on their datasets; a detail dataset that must follow its
// master reopens itself when the master moves (db::Query::afterScroll) or when it is next read
// after that (expr::QueryDataset's beforeUse), as the caller links it.

#include <QList>
#include <QString>

#include <functional>

#include "platform/expr/evaluator.h"
#include "platform/report/report.h"

namespace report {

// What the program lends a report: its datasets, its variables and its own functions.
struct Environment {
  expr::DatasetRegistry* datasets = nullptr;
  QString owner;               // bare dataset names are looked up among this owner's
  QList<Variable> variables;   // over the layout's own variables of the same name
  std::function<bool(const QString&, expr::Args&, expr::Value&)> userFunction;
  double now = 0;              // the moment DATE and TIME give; 0: the present
};

struct PrepareOptions {
  // Build the whole report once per record of this dataset (one copy per record, each with
  // its own page numbers); empty builds one report.
  QString perRecordDataset;
};

// Failures raise Error: an expression that fails names itself and its object, an unknown
// dataset names its band.
PreparedReport prepare(const Layout& layout, const Environment& env, const PrepareOptions& options = {});

// The totals a group footer, the report summary and the page footer may print, for the
// designer's dictionary: SUM, AVG, MIN and MAX of an expression and COUNT of the records over a
// data band (the group's or the first master band when none is named) since the group began,
// over the whole report, or over the page; a third argument 2 keeps a running total instead.
// MIN and MAX with two values that are not a band stay the language's own.
std::vector<expr::FunctionInfo> totalFunctions();

// The value of a memo text: every [expression] replaced by its value in the display format.
QString expandText(expr::Evaluator& ev, const QString& text, const QString& format);

// A value as a text object shows it: FORMATFLOAT's format for numbers and FORMATDATETIME's for
// dates when a format is given, else the plain text form.
QString displayText(const expr::Value& value, const QString& format);

// The engine object the program keeps: a layout, the pages prepared from it, and what the
// program lends it. A preview shows its prepared pages.
class Report {
 public:
  Layout layout;
  PreparedReport prepared;
  Environment environment;
  PrepareOptions options;
  QString fileName;  // the layout's file, empty for a new one

  void loadFromFile(const QString& file);  // the layout; the prepared pages go
  void saveToFile(const QString& file);
  void loadPreparedReport(const QString& file);
  void savePreparedReport(const QString& file) const;
  // Prepares the layout; on failure the prepared pages are empty and Error is raised.
  void prepareReport();
  // Back to an empty layout, no pages and no variables; the datasets stay.
  void clear();
};

}  // namespace report
