#pragma once
// A realistic data set for a version-42 database: cars in every folder with their equipment,
// charges, payments and blanks, the counterparties behind them, exchange rates and the small
// directories the car card offers. Benchmarks and tests fill databases with it; the result
// depends only on the seed and on what the database held before.

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace bench {

struct GenOptions {
  int cars = 1000;
  std::uint64_t seed = 1;
  // The last day of the generated history. Fixed rather than the clock's date, so that a seed
  // gives the same data on every day it is run.
  QDate today = QDate(2025, 11, 28);
  int years = 6;  // how far the history reaches back
  // Rows written between commits. Every commit costs the engine more than a longer
  // transaction does; the bound only keeps a failed run from losing everything.
  int commitEvery = 100000;
  // Progress lines (Russian, one line each) while the rows are written.
  std::function<void(const QString&)> progress;
};

struct GenSummary {
  std::vector<std::pair<QString, qint64>> rows;  // table and rows written, in writing order
  double seconds = 0;

  qint64 rowsOf(const QString& table) const;
  qint64 total() const;
};

// Adds the data to an open version-42 database. Refuses any other schema version with
// std::runtime_error before it writes anything; database failures come as db::Error. The
// directories (warehouses, adverts, colours, models, engines, equipment, charges) are filled
// only while they are empty, so a second run adds cars without doubling them.
GenSummary generate(db::Connection& connection, const GenOptions& options);

}  // namespace bench
