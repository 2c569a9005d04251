#pragma once
// The widgets the grid is built from. Internal to platform/grid.

#include <QDialog>
#include <QList>
#include <QFrame>
#include <QHeaderView>
#include <QTreeView>

#include <functional>
#include <utility>

#include "platform/grid/grid_model.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace grid {

class GridView;

namespace detail {

// The tree behind the grid: flat rows, or group rows with their rows beneath. Group rows are
// painted across the whole width with the group's text.
class GridTree : public QTreeView {
  Q_OBJECT
 public:
  GridTree(GridModel* model, QWidget* parent);
  int firstVisibleColumn() const;
  // Brings the horizontal position back once pending layout work is done: a change of rows or
  // columns must not move the list sideways.
  void restoreHorizontalPosition(int x);
  // Rows are shown by scrolling up and down only; the columns stay where the user put them.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  void enterPressed(const QModelIndex& index);
  void viewportResized();

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  GridModel* model_;
};

// Column headers that show the sort direction of every sorted column and a filter button.
class GridHeader : public QHeaderView {
  Q_OBJECT
 public:
  GridHeader(GridModel* model, QWidget* parent);
  Qt::KeyboardModifiers clickModifiers() const { return modifiers_; }
  bool isMousePressed() const { return mousePressed_; }  // a resize now is the user's
  QRect filterButtonRect(int logical) const;  // in the header's viewport

 signals:
  void filterButtonClicked(int logical);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
  QSize sectionSizeFromContents(int logical) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  GridModel* model_;
  int hover_ = -1;
  bool swallowRelease_ = false;
  bool mousePressed_ = false;
  Qt::KeyboardModifiers modifiers_;
};

// The footer under the rows: one cell per visible column, aligned with the header.
class GridFooter : public QWidget {
  Q_OBJECT
 public:
  GridFooter(GridView* grid, GridModel* model, QTreeView* tree);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QRect cellRect(int logical) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int viewportOffset() const;
  GridView* grid_;
  GridModel* model_;
  QTreeView* tree_;
};

// Captions over groups of columns ("bands"), aligned with the header above it. A band spans
// its visible columns; where the user moved a column away, each run of them gets the caption.
class BandBar : public QWidget {
  Q_OBJECT
 public:
  struct Band {
    QString caption;
    QStringList columns;
  };
  BandBar(GridModel* model, QTreeView* tree, QWidget* parent);
  void setBands(const QList<Band>& bands);
  const QList<Band>& bands() const { return bands_; }
  // The caption over a column, empty when no band holds it.
  QString bandOf(const QString& column) const;
  // Where the band's runs stand, in the bar's coordinates (for tests and painting).
  QList<QRect> bandRects(int band) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int viewportOffset() const;
  GridModel* model_;
  QTreeView* tree_;
  QList<Band> bands_;
};

// The drop-down of a column filter: the distinct values to tick and a "contains" text.
class FilterPopup : public QFrame {
  Q_OBJECT
 public:
  FilterPopup(GridModel* model, int column, QWidget* parent);
  std::function<void(const QVariantList& values, const QString& contains)> onApply;
  QListWidget* list() const { return list_; }
  QLineEdit* containsEdit() const { return contains_; }
  void apply();

 private:
  void itemChanged(QListWidgetItem* item);
  QListWidget* list_;
  QLineEdit* contains_;
  QVariantList values_;
  bool updating_ = false;
};

// The list of every column of the source, ticked where the column is shown. The ticks go to
// the grid together when the list is closed: a column the source did not load makes the grid
// read its rows again, once for all of them rather than once a tick.
class ColumnChooser : public QDialog {
  Q_OBJECT
 public:
  explicit ColumnChooser(GridView* grid);
  void refresh();
  QListWidget* list() const { return list_; }
  // Gives the grid the ticks made since the last time; nothing when there are none.
  void apply();
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  GridView* grid_;
  QListWidget* list_;
  bool updating_ = false;
  // The ticks not yet applied, in the order they were made: column, shown.
  QList<std::pair<QString, bool>> ticked_;
};

}  // namespace detail
}  // namespace grid
