/*
 * Answers questions about a table's columns and cells for two kinds of source: QuerySource passes
 * each call on to the query it points to, while MemorySource looks in its own vectors.
 */
#include "platform/grid/row_source.h"

namespace grid {

int RowSource::columnIndex(const QString& name) const {
  const int n = columnCount();
  for (int i = 0; i < n; ++i)
    if (columnName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

int QuerySource::rowCount() const { return query_ && query_->isOpen() ? query_->recordCount() : 0; }

int QuerySource::columnCount() const { return query_ && query_->isOpen() ? query_->fieldCount() : 0; }

// Needs an open query; columnIndex() keeps to that, since columnCount() is 0 for a null or closed
// one.
QString QuerySource::columnName(int column) const { return query_->field(column).name; }

db::FieldKind QuerySource::columnKind(int column) const { return query_->field(column).kind; }

QVariant QuerySource::value(int row, int column) const {
  return query_ && query_->isOpen() ? query_->valueAt(row, column) : QVariant();
}

void MemorySource::addColumn(const QString& name, db::FieldKind kind) {
  names_.push_back(name);
  kinds_.push_back(kind);
}

void MemorySource::addRow(std::vector<QVariant> values) {
  // Pads a short row with invalid values and cuts a long one. Columns come first: value() checks
  // against names_, not the row's length.
  values.resize(names_.size());
  rows_.push_back(std::move(values));
}

QVariant MemorySource::value(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  return rows_[row][column];
}

}  // namespace grid
