#pragma once
// The rows a grid shows, in the order it shows them: the source's rows filtered, sorted and,
// when grouped, arranged under group rows. Every column keeps a cache of typed sort keys (the
// rank of each row's value among the column's distinct values), so that sorting, filtering and
// grouping compare integers and never format a cell.
//
// Columns are appended and never removed or reordered, so a header keeps its sections across
// resets: a column the source did not load stays, empty, until a reload brings it.
//
// Changes of sorting, grouping and filters take effect at commit(), in one model reset.

#include <QAbstractItemModel>
#include <QColor>
#include <QItemSelection>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/grid/cell_format.h"
#include "platform/grid/row_source.h"

namespace grid {

struct CellStyle {
  QColor foreground;  // invalid: the usual colour
  QColor background;
  bool bold = false;
  bool italic = false;
  bool strikeOut = false;
};

class GridModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Role { SourceRowRole = Qt::UserRole + 1, GroupRole, ValueRole };

  explicit GridModel(QObject* parent = nullptr);
  ~GridModel() override;

  // ---- data and columns
  void setSource(std::shared_ptr<const RowSource> source);  // also "the source reloaded"
  const RowSource* source() const { return source_.get(); }
  quint64 generation() const { return generation_; }  // grows with every new set of rows
  void addColumns(const QStringList& names);           // columns the source may load later
  int columnIndex(const QString& name) const;          // -1 when unknown
  QString columnName(int column) const { return columns_.at(column).name; }
  bool isLoaded(int column) const { return columns_.at(column).field >= 0; }
  db::FieldKind columnKind(int column) const { return columns_.at(column).kind; }
  void setCaptionFunction(std::function<QString(const QString&)> fn);
  QString caption(int column) const;
  void setFormat(int column, const ColumnFormat& format);
  const ColumnFormat& format(int column) const { return columns_.at(column).format; }
  void setStyleFunction(std::function<void(int sourceRow, const QString& column, CellStyle&)> fn);
  bool cellStyle(const QModelIndex& index, CellStyle& style) const;

  // ---- summaries, computed over the rows shown
  void setSummary(int column, Summary summary);
  Summary summary(int column) const { return columns_.at(column).summary; }
  QVariant summaryValue(int column) const;
  QString summaryText(int column) const;

  // ---- sorting, grouping, filters (applied by commit())
  using SortKeys = std::vector<std::pair<int, Qt::SortOrder>>;
  void setSortKeys(SortKeys keys);
  const SortKeys& sortKeys() const { return sortKeys_; }
  void setGroupColumns(std::vector<int> columns);
  const std::vector<int>& groupColumns() const { return wantedGroups_; }
  void setGroupRowParts(bool caption, bool count);
  // Values chosen from the distinct ones (an invalid QVariant stands for Null; an empty list
  // means no choice) and a "contains" text; a row passes when it matches both.
  void setColumnFilter(int column, const QVariantList& values, const QString& contains);
  QVariantList filterValues(int column) const { return columns_.at(column).filterValues; }
  QString filterText(int column) const { return columns_.at(column).filterText; }
  bool hasColumnFilter() const;
  void setRowFilter(std::function<bool(int sourceRow)> filter);
  void invalidateFilter();
  void commit();

  // ---- what the view shows
  const std::vector<int>& shownRows() const { return rows_; }  // source rows in view order
  int sourceRowCount() const { return static_cast<int>(position_.size()); }  // as the model last saw it
  int sourceRow(const QModelIndex& index) const;               // -1 for a group row
  QModelIndex indexOfSourceRow(int sourceRow, int column = 0) const;
  bool isGroup(const QModelIndex& index) const;
  int groupOf(const QModelIndex& index) const;  // the group a group row stands for, or -1
  int groupDepth() const { return static_cast<int>(groupColumns_.size()); }
  int groupCount() const { return static_cast<int>(groups_.size()); }
  QModelIndex groupIndex(int group) const;
  int groupRowCount(int group) const { return groups_.at(group).last - groups_.at(group).first; }
  QString groupPath(int group) const;  // the values from the top down, to recognise it again
  QString groupText(int group) const;
  // A selection of the given source rows (marked by index) as contiguous ranges of the view.
  QItemSelection selectionOf(const std::vector<char>& marked) const;

  QVariant value(int sourceRow, int column) const;
  // The value as the column's cache holds it: still the old rows' value while the owner has
  // already reopened the dataset and not yet told the grid.
  QVariant cachedValue(int sourceRow, int column) const;
  void prepareColumn(int column) const;  // builds the sort-key cache now
  QVariantList distinctValues(int column) const;  // sorted, Null first when there is one
  QString valueText(int column, const QVariant& value) const;
  // The text a row's cell shows: its value's text, and the unit of a money column.
  QString cellText(int sourceRow, int column) const;
  QString unitText(int sourceRow, int column) const;  // empty without a unit

  // ---- QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void summariesChanged();

 private:
  struct ColumnIndex;
  struct Column {
    QString name;
    int field = -1;  // in the source; -1 while the source has not loaded it
    db::FieldKind kind = db::FieldKind::Other;
    ColumnFormat format;
    Summary summary = Summary::None;
    QVariantList filterValues;
    QString filterText;
    mutable std::unique_ptr<ColumnIndex> index;

    Column();
    Column(Column&&) noexcept;
    Column& operator=(Column&&) noexcept;
    ~Column();
  };
  struct Group {
    int parent = -1;  // -1 at the top
    int level = 0;
    int first = 0;    // its rows are rows_[first, last)
    int last = 0;
    int row = 0;      // its row under its parent
    std::vector<int> children;  // subgroups; empty at the last level
  };

  ColumnIndex& columnIndexCache(int column) const;
  void bindColumns();
  void buildOrder();
  void buildFilter();
  void buildGroups();
  void buildGroupLevel(int parent, int level, int first, int last, std::vector<int>& out);
  void computeSummaries();

  std::shared_ptr<const RowSource> source_;
  std::vector<Column> columns_;
  quint64 generation_ = 0;
  std::function<QString(const QString&)> captionFn_;
  std::function<void(int, const QString&, CellStyle&)> styleFn_;
  std::function<bool(int)> rowFilter_;

  SortKeys sortKeys_;
  std::vector<int> wantedGroups_;
  std::vector<int> groupColumns_;  // the grouping the rows are arranged by now; wantedGroups_ at commit()
  bool groupCaption_ = true;
  bool groupCount_ = true;
  bool orderDirty_ = true;
  bool filterDirty_ = true;

  std::vector<int> ordered_;  // every source row, sorted
  std::vector<int> rows_;     // the rows that pass, in view order
  std::vector<int> position_;  // source row -> index in rows_, -1 when filtered out
  std::vector<Group> groups_;
  std::vector<int> topGroups_;
  std::vector<int> leafGroups_;  // last-level groups in view order
  std::vector<QVariant> summaries_;
};

}  // namespace grid
