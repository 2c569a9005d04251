#pragma once
// A read-only Qt table model over an open dataset, for list windows.

#include <QAbstractTableModel>

#include "platform/db/db.h"

namespace db {

class DatasetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit DatasetModel(QObject* parent = nullptr);

  // The model does not own the query; call reset() after the query was (re)opened or closed.
  void setQuery(Query* query);
  Query* query() const { return query_; }
  void reset();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  Query* query_ = nullptr;
};

}  // namespace db
