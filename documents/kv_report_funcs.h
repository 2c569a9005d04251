#pragma once
// What the program adds to the expression language of its templates, reports, text reports and
// mail texts: the function library TUBAddFunc (amounts, numbers, dates and periods in words,
// database look-ups, aggregates over datasets, conversions, PARSE) and the data module's user
// functions SPL, SPS and TEXTPRICE.
//
// The database functions run on the data module's connection, each on a query of its own, with
// every value bound as a parameter; without a data module their look-ups find nothing. Every argument a function takes is evaluated by it, once; the DS_ functions evaluate
// theirs once per record of the dataset the argument names.

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

#include "platform/expr/evaluator.h"

class TUBAddFunc : public expr::FunctionLibrary {
 public:
  // The 33 functions in their dispatch order, with their categories and descriptions.
  std::vector<expr::FunctionInfo> functions() const override;
};

// Registers the library with every evaluator of the process (once, however often called) and
// removes it again. Register before the first template or report is evaluated.
void RegisterUBAddFunc();
void UnregisterUBAddFunc();

// The data module's user functions SPL, SPS and TEXTPRICE, for Evaluator::userFunction.
// Other names leave the result untouched and give false.
bool frReportUserFunction(const QString& name, expr::Args& args, expr::Value& result);

// ---- the routines behind the functions, for callers outside an expression

// The first field of the first row (Null without rows or without a data module), the values
// bound to the statement's parameters in order of their names.
expr::Value SelectFirstValue(const QString& sql, const std::vector<std::pair<QString, QVariant>>& params = {});
// SEL: only a statement the server prepares as a SELECT runs (a selectable procedure is one).
expr::Value SelectOnly(const QString& sql);
// The stored value of a document variable for a car; Null when the car has no data for it.
expr::Value DocFieldValue(const QString& document, const QString& title, qint64 recordId);
// The text of the root's first child element whose name equals field regardless of case; ""
// when there is none. No DTD, entity or network is ever loaded.
QString XMLChildText(const QString& xml, const QString& field);
// The dataset that an aggregate's argument names, seen from the evaluator's owner.
expr::Dataset* FindAggregateDataSet(const expr::Evaluator& evaluator, const QString& expression);

expr::Value DataSetSum(expr::Args& args);
expr::Value DataSetAvg(expr::Args& args);
expr::Value DataSetCount(expr::Args& args);
expr::Value DataSetMin(expr::Args& args);
expr::Value DataSetMax(expr::Args& args);
