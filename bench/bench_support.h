#pragma once
// What the benchmarks share: timing, the median of runs, and a generated database made when the
// file named does not exist yet.

#include <QString>
#include <functional>
#include <vector>

namespace bench {

double median(std::vector<double> times);
// Milliseconds that f takes.
double timeMs(const std::function<void()>& f);

// Makes a database at the local path with `cars` generated cars unless the file exists; the
// progress goes to standard error. False (the message written) when that failed; a half-made
// file is removed.
bool ensureGeneratedDatabase(const QString& file, const QString& user, const QString& password, int cars);

}  // namespace bench
