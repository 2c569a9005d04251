#pragma once
// The calculator of documents, reports, text reports and mail texts: the report engine's
// expression language over named variables, datasets and function libraries.
//
//   'text' (apostrophes doubled inside)   12  1.5   (expr)  [expr]
//   variable   ds."FIELD"   form.ds."FIELD"   NAME(arg, arg, arg)
//   unary - +   * / div mod   + -   = <> < > <= >=   not   and   or   (loosest last)
//
// Function arguments reach the function as expressions it evaluates when and as often as it
// wants, so IF evaluates one branch only and an aggregate evaluates its argument per record.
// Variables hold expression texts, evaluated where they are named.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/expr/datasets.h"
#include "platform/expr/value.h"

namespace expr {

class Evaluator;
struct Node;

// The arguments of one call (at most three).
class Args {
 public:
  Args(Evaluator& ev, const std::vector<const Node*>& nodes) : ev_(ev), nodes_(nodes) {}
  int count() const { return static_cast<int>(nodes_.size()); }
  Value value(int i) const;   // evaluates argument i; a missing argument raises Error
  QString text(int i) const;  // argument i as written; "" when missing
  Evaluator& evaluator() const { return ev_; }

 private:
  Evaluator& ev_;
  const std::vector<const Node*>& nodes_;
};

using Function = std::function<Value(Args&)>;

struct FunctionInfo {
  QString name;  // upper case
  QString category;
  QString description;
  Function call;
};

// A named set of functions, registered once for every evaluator of the process.
class FunctionLibrary {
 public:
  virtual ~FunctionLibrary() = default;
  virtual std::vector<FunctionInfo> functions() const = 0;
};

// Libraries are consulted in the order of registration; the standard functions come first.
// The registry is process-wide and unguarded: register and evaluate in one thread.
void registerLibrary(std::shared_ptr<FunctionLibrary> library);
void unregisterLibrary(const FunctionLibrary* library);
const FunctionInfo* findFunction(const QString& upperName);
// Every registered function once, in the order the calculator consults them: the designer's
// list of functions by category.
std::vector<FunctionInfo> registeredFunctions();

// Functions of the language itself: IF, STR, INT, FRAC, ROUND, COPY, POS, LENGTH, UPPERCASE,
// LOWERCASE, TRIM, MIN, MAX, DAYOF, MONTHOF, YEAROF, FORMATFLOAT, FORMATDATETIME.
std::shared_ptr<FunctionLibrary> standardLibrary();

// The Delphi-style format texts of FORMATFLOAT ("#,##0.00": "," groups thousands with a
// non-breaking blank, "." is written ",") and FORMATDATETIME (d dd m mm mmmm yy yyyy h hh n nn
// s ss, quoted literals), in the fixed Russian forms.
QString formatFloat(const QString& format, double value);
QString formatDateTime(const QString& format, double days);
class Evaluator {
 public:
  // owner: the name under which ds."FIELD" finds ds in the registry.
  explicit Evaluator(DatasetRegistry* datasets = nullptr, QString owner = {});
  ~Evaluator();

  void setOwner(const QString& owner);
  const QString& owner() const { return owner_; }
  void setDatasets(DatasetRegistry* datasets) { datasets_ = datasets; }
  DatasetRegistry* datasets() const { return datasets_; }

  // Variables: name -> expression text; names without regard to case.
  void setVariable(const QString& name, const QString& expression);
  void clearVariables();
  bool hasVariable(const QString& name) const;
  // The built-in names TRUE and FALSE give the yes/no values, unless a variable has that name.
  // The built-in names DATE and TIME give this moment (a day number), fixed when the caller
  // prepares an evaluation; the constructor sets the workstation's present time.
  void setNow(double days) { now_ = days; }

  // Names no library knows: (upper-case name, arguments, result) -> true when answered.
  std::function<bool(const QString&, Args&, Value&)> userFunction;
  // Asked before the libraries, for a caller that gives some calls a meaning of its own (the
  // report engine's totals): the same contract as userFunction.
  std::function<bool(const QString&, Args&, Value&)> functionOverride;

  // The calls of the named functions (upper case) that a text makes, as calc() would read it,
  // also through the variables it names: each with its name and its arguments as written, the
  // texts that Args::text gives when the call runs. Calls inside those calls are not looked
  // into. A text that does not parse makes none: calc() reports it.
  struct CallSite {
    QString name;
    QStringList args;
  };
  std::vector<CallSite> callsIn(const QString& text, const QSet<QString>& names);

  // The value of a text: a variable of that exact name, or else the text as an expression.
  // An empty text gives Null. Failures raise Error naming the expression.
  Value calc(const QString& text);
  // The text as an expression.
  Value evaluate(const QString& expression);

  // The dataset that ds or form.ds names from this evaluator; nullptr when none.
  Dataset* findDataset(const QString& reference) const;

 private:
  friend class Args;
  friend struct Node;
  struct Compiled;
  std::shared_ptr<const Compiled> compile(const QString& expression);
  Value eval(const Node* n);
  Value variable(const QString& upperName);
  Value field(const Node* n);
  Value call(const Node* n);
  void collectCalls(const Node* n, const QSet<QString>& names, QStringList& seenVariables, std::vector<CallSite>& out);
  void collectCallsOfText(const QString& text, const QSet<QString>& names, QStringList& seenVariables,
                          std::vector<CallSite>& out);

  DatasetRegistry* datasets_ = nullptr;
  QString owner_;
  QString ownerUpper_;
  QHash<QString, QString> variables_;  // upper-case name -> expression
  QStringList active_;                 // variables being evaluated, to stop a cycle
  double now_ = 0;
  int depth_ = 0;                      // nested evaluations (variables, PARSE-like functions)
  QHash<QString, std::shared_ptr<const Compiled>> cache_;
  quint64 libraryGeneration_ = 0;
};

// A text as the expression language's literal: 'it''s'.
QString quoted(const QString& text);

}  // namespace expr
