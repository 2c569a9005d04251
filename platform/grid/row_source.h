#pragma once
// What a grid or a card reads: rows of typed values with named columns. A dataset fetched in
// full (db::Query) is the usual source; an in-memory table serves tools that make their rows
// themselves.

#include <QString>
#include <QVariant>

#include <vector>

#include "platform/db/db.h"

namespace grid {

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int rowCount() const = 0;
  virtual int columnCount() const = 0;
  virtual QString columnName(int column) const = 0;
  virtual db::FieldKind columnKind(int column) const = 0;
  // Null (an invalid QVariant) outside the rows and columns.
  virtual QVariant value(int row, int column) const = 0;

  int columnIndex(const QString& name) const;  // case-insensitive; -1 when absent
};

// A dataset the owner keeps and reopens; a closed one has no rows and no columns.
class QuerySource final : public RowSource {
 public:
  explicit QuerySource(const db::Query* query) : query_(query) {}
  int rowCount() const override;
  int columnCount() const override;
  QString columnName(int column) const override;
  db::FieldKind columnKind(int column) const override;
  QVariant value(int row, int column) const override;
  const db::Query* query() const { return query_; }

 private:
  const db::Query* query_;
};

class MemorySource final : public RowSource {
 public:
  void addColumn(const QString& name, db::FieldKind kind);
  void addRow(std::vector<QVariant> values);  // one value per column, in column order
  void reserve(int rows) { rows_.reserve(rows); }

  int rowCount() const override { return static_cast<int>(rows_.size()); }
  int columnCount() const override { return static_cast<int>(names_.size()); }
  QString columnName(int column) const override { return names_.at(column); }
  db::FieldKind columnKind(int column) const override { return kinds_.at(column); }
  QVariant value(int row, int column) const override;

 private:
  std::vector<QString> names_;
  std::vector<db::FieldKind> kinds_;
  std::vector<std::vector<QVariant>> rows_;
};

}  // namespace grid
