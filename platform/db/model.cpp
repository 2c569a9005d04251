/*
 * Answers Qt's views straight from the query and caches no rows, so a change in the dataset
 * reaches them as a model reset: through the query's rowChanged callback, or through reset().
 */
#include "platform/db/model.h"

namespace db {

DatasetModel::DatasetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DatasetModel::setQuery(Query* query) {
  beginResetModel();
  // The previous query's callback captures this model and would go on resetting it.
  if (query_) query_->rowChanged = nullptr;
  query_ = query;
  if (query_)
    query_->rowChanged = [this](int) {
      // A post may insert or remove a row: the cheap and always correct answer is a reset.
      beginResetModel();
      endResetModel();
    };
  endResetModel();
}

void DatasetModel::reset() {
  beginResetModel();
  endResetModel();
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and table cells have no children.
  if (parent.isValid() || !query_ || !query_->isOpen()) return 0;
  return query_->recordCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !query_ || !query_->isOpen()) return 0;
  return query_->fieldCount();
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
  if (!query_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return query_->valueAt(index.row(), index.column());
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers and sections past the last field get Qt's default, the section number plus one.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !query_ || section >= query_->fieldCount())
    return QAbstractTableModel::headerData(section, orientation, role);
  return query_->field(section).name;
}

}  // namespace db
