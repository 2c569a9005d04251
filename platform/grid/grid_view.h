#pragma once
// The grid of every list window: a view over a dataset fetched in full, with multi-row
// selection, sorting by header clicks (by the typed value, Null first), column filters chosen
// from the distinct values or by a "contains" text, the owner's own row filter, footer sums and
// counts over the rows shown, grouping with counts, a column chooser, row styles, cell kinds
// (money, date, check box, code text, memo, hyperlink) and layouts stored as bytes.
//
// Columns are known by name. The owner may declare every column its source can have
// (setColumns) and load only some of them; a column the user brings into view that was not
// loaded makes the grid ask the owner to reload with the columns it needs (setReloadFunction),
// after which the owner calls reload().
//
// Rows are "source rows": row numbers of the dataset. Selections are reported in the order the
// view shows them, whatever the sorting, filtering and grouping.

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/grid/cell_format.h"
#include "platform/grid/grid_model.h"
#include "platform/grid/row_source.h"

class QLabel;
class QTreeView;
class QPoint;

namespace grid {

namespace detail {
class GridTree;
class GridHeader;
class GridFooter;
class BandBar;
class ColumnChooser;
}  // namespace detail

struct SortColumn {
  QString column;
  Qt::SortOrder order = Qt::AscendingOrder;
  bool operator==(const SortColumn&) const = default;
};

class GridView : public QWidget {
  Q_OBJECT
 public:
  enum LayoutPart { LayoutFilter = 0x1, LayoutSummaries = 0x2 };
  Q_DECLARE_FLAGS(LayoutParts, LayoutPart)

  using CaptionFunction = std::function<QString(const QString& column)>;
  using StyleFunction = std::function<void(int sourceRow, const QString& column, CellStyle& style)>;
  using LinkFunction = std::function<void(const QString& address)>;
  using ReloadFunction = std::function<void(const QStringList& columns)>;
  using RowFilter = std::function<bool(int sourceRow)>;

  explicit GridView(QWidget* parent = nullptr);
  ~GridView() override;

  // ---- data
  // The grid does not own the dataset; after the owner reopened it, call reload().
  void setQuery(const db::Query* query);
  void setSource(std::shared_ptr<const RowSource> source);
  void reload();
  // Every column the source can have, in their design order; they start hidden.
  void setColumns(const QStringList& names);
  QStringList columns() const;
  bool isColumnLoaded(const QString& column) const;
  // The visible and the grouped columns, in view order: what the owner has to load.
  QStringList neededColumns() const;
  void setKeyField(const QString& column);
  QString keyField() const { return keyField_; }
  QVariant value(int sourceRow, const QString& column) const;

  // ---- columns
  void setCaptionFunction(CaptionFunction fn);
  QString caption(const QString& column) const;
  void setColumnDisplay(const QString& column, Display display);
  void setCodeTexts(const QString& column, const QMap<int, QString>& texts);  // makes it a CodeText column
  // A money column shows the text of unitColumn of the same row after the amount.
  void setColumnUnit(const QString& column, const QString& unitColumn);
  Display columnDisplay(const QString& column) const;
  void setVisibleColumns(const QStringList& columns);  // in this order; every other column hidden
  QStringList visibleColumns() const;                   // in view order
  void setColumnVisible(const QString& column, bool visible);
  bool isColumnVisible(const QString& column) const;
  void setColumnWidth(const QString& column, int width);
  int columnWidth(const QString& column) const;
  void setAutoWidth(bool on);  // columns fill the width of the grid
  // With auto-width the column is never made narrower than width (a code or an abbreviation
  // that must stay whole), unless the user narrows it himself.
  void setColumnMinWidth(const QString& column, int width);
  bool autoWidth() const { return autoWidth_; }
  // Captions over groups of columns, in a row above the header; an empty list: none.
  struct Band {
    QString caption;
    QStringList columns;
  };
  void setBands(const QList<Band>& bands);
  QString bandOf(const QString& column) const;  // empty outside every band
  // The band's caption areas, in the grid's coordinates (one per run of adjacent columns).
  QList<QRect> bandRects(const QString& caption) const;
  void setHeaderVisible(bool on);
  void setFooterVisible(bool on);
  bool isFooterVisible() const;

  // ---- footer
  void setSummary(const QString& column, Summary summary);
  Summary summary(const QString& column) const;
  QVariant summaryValue(const QString& column) const;
  QString summaryText(const QString& column) const;  // as the footer shows it

  // ---- sorting and grouping
  void setSortColumns(const QList<SortColumn>& columns);
  QList<SortColumn> sortColumns() const;
  void setGrouping(const QStringList& columns);  // grouped columns leave the header
  QStringList grouping() const;
  void setGroupRowParts(bool caption, bool count);  // "Caption: value (N)" by default
  void expandAll();
  void collapseAll();

  // ---- filters
  // values: chosen among distinctValues() (an invalid QVariant for Null), empty for no choice.
  void setColumnFilter(const QString& column, const QVariantList& values, const QString& contains = {});
  QVariantList columnFilterValues(const QString& column) const;
  QString columnFilterText(const QString& column) const;
  void clearFilter();
  bool hasFilter() const;
  QVariantList distinctValues(const QString& column) const;
  // The owner's filter, asked for every source row; call refilter() when its answer changes.
  void setRowFilter(RowFilter filter);
  void refilter();
  int shownRowCount() const;  // rows that pass the filters

  // ---- selection and the current row
  QList<int> selectedSourceRows() const;  // in view order
  QVariantList selectedKeys() const;      // the key column of those rows
  int currentSourceRow() const;           // -1 on a group row or without rows
  QVariant currentKey() const;
  bool setCurrentSourceRow(int sourceRow);  // focuses, selects and shows it
  bool locate(const QVariant& key);
  void selectAll();
  void clearSelection();

  // ---- the owner's hooks
  void setStyleFunction(StyleFunction fn);
  void setEvenRowColor(const QColor& color);  // an invalid colour: no colouring
  void setLinkFunction(LinkFunction fn);
  void setReloadFunction(ReloadFunction fn);

  // ---- layouts
  QByteArray saveLayout(LayoutParts parts = LayoutParts(LayoutFilter | LayoutSummaries)) const;
  // Columns the grid does not know are skipped. False, with nothing changed, for bytes that
  // are no layout of this grid.
  bool restoreLayout(const QByteArray& layout);

  // ---- user commands
  void showColumnChooser();
  void showFilterPopup(const QString& column);

  QTreeView* view() const;
  GridModel* model() const { return model_; }
  QWidget* footer() const;

 signals:
  void currentRowChanged(int sourceRow);
  void selectionChanged();
  void rowActivated(int sourceRow);  // double click or Enter on a row
  void rowClicked(int sourceRow, const QString& column);
  void filterChanged();
  void summariesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class detail::ColumnChooser;
  friend class detail::GridFooter;

  struct Kept {
    quint64 generation = 0;
    std::vector<int> rows;
    int current = -1;
    QVariantList keys;
    QVariant currentKey;
  };

  int col(const QString& name) const { return model_->columnIndex(name); }
  int keyColumn() const;
  void commit();
  void onAboutToReset();
  void onReset();
  void onCurrentChanged();
  void onHeaderClicked(int logical);
  void onSectionResized(int logical, int oldSize, int newSize);
  void showHeaderMenu(const QPoint& pos);
  void applyGrouping(const QStringList& columns);
  void applyExpansion();
  void rememberExpansion(const QModelIndex& index, bool expanded);
  void userSetColumnVisible(const QString& column, bool visible);
  // Several columns shown or hidden at once, in this order; the owner reloads at most once.
  void userSetColumnsVisible(const QList<std::pair<QString, bool>>& changes);
  // Shows or hides one column without laying the grid out again; true when it was shown and
  // its source did not load it.
  bool showOrHideColumn(const QString& column, bool visible);
  void userSetSummary(int column, Summary summary);
  void filterEdited();
  void fitColumns(int resized = -1);
  void updateTreePosition();
  void updateFilterBar();
  int defaultWidth(int column) const;
  int contentWidth(int column) const;
  int moneyWidth(int column) const;
  int columnFloor(int column) const;
  int preferredWidth(int column) const;  // what the column shares the grid's width by
  void widenMoneyColumns();
  void sizeShownColumns();
  void initNewColumns();
  void focusFirstRowIfNone();
  void setCurrentQuietly(const QModelIndex& index);

  GridModel* model_;
  detail::GridTree* tree_;
  detail::GridHeader* header_;
  detail::GridFooter* footer_;
  detail::BandBar* bandBar_;
  QWidget* filterBar_;
  QLabel* filterLabel_;
  QPointer<detail::ColumnChooser> chooser_;

  std::shared_ptr<const RowSource> source_;
  QString keyField_;
  bool declared_ = false;
  int knownColumns_ = 0;
  bool autoWidth_ = false;
  bool fitting_ = false;
  QHash<QString, int> widths_;
  // Columns still at the width the grid chose; the first time one is shown with rows it
  // takes the width of its caption and contents. Widths the user or a layout sets stay, except
  // that a money column is never left too narrow for its amounts by anyone but the user.
  QSet<QString> autoSized_;
  QSet<QString> userSized_;  // resized by the user's own hand
  QHash<QString, int> minWidths_;
  mutable QHash<int, std::pair<quint64, int>> moneyWidths_;  // column -> generation, width of its amounts
  int resetScroll_ = 0;
  // Settings made before the source brought the column, given to it when it comes.
  QHash<QString, ColumnFormat> pendingFormats_;
  QHash<QString, Summary> pendingSummaries_;
  QSet<QString> hiddenByGroup_;
  LinkFunction link_;
  ReloadFunction reload_;

  bool expandByDefault_ = true;
  QSet<QString> expansionExceptions_;  // group paths whose state differs from the default
  bool applyingExpansion_ = false;

  Kept kept_;
  int lastCurrent_ = -1;
  quint64 lastGeneration_ = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(GridView::LayoutParts)

}  // namespace grid
