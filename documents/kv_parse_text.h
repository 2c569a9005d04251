#pragma once
// Text reports: plain text with expressions in square brackets, each replaced by the text of
// its value.
//
// A marker is "[", one character other than "[", as few characters as possible (line breaks
// included), one character other than "]", and "]": it holds at least two characters, so [x]
// stays as it is, and [a][b] is one marker. The marker, brackets included, is evaluated.

#include <QString>

#include <functional>

#include "platform/expr/value.h"

// Evaluates one marker, brackets included; raises on failure.
using TextCalc = std::function<expr::Value(const QString& marker)>;

// The text with every marker replaced by its value's text, evaluated by the data module's
// generator (DmWordDocument). Any failure, a Null value included, gives an empty text.
QString ParseText(const QString& text);

// The same with another calculator; error, when given, receives the failure's message (and
// is cleared on success).
QString ParseText(const QString& text, const TextCalc& calc, QString* error = nullptr);
