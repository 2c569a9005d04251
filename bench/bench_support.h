#pragma once
// What the benchmarks share: timing, the median of runs, and a generated database made when the
// file named does not exist yet.

#include <QString>
#include <QStringList>
#include <utility>
#include <functional>
#include <vector>

namespace bench {

double median(std::vector<double> times);
// Milliseconds that f takes.
double timeMs(const std::function<void()>& f);

// Reads "FILE [--name N]..." into `file` and the numbers named in `numbers`; false when the file
// is missing or a number is not positive (the caller prints its usage).
bool readArguments(const QStringList& args, QString& file, const std::vector<std::pair<QString, int*>>& numbers);

// Makes a database at the local path with `cars` generated cars unless the file exists; the
// progress goes to standard error. False (the message written) when that failed; a half-made
// file is removed.
bool ensureGeneratedDatabase(const QString& file, const QString& user, const QString& password, int cars);

}  // namespace bench
