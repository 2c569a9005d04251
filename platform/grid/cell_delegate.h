#pragma once
// Paints the cells of grids and cards: the model's roles give text, alignment, check state and
// link look; the owner's style (bold, struck out, colours) comes through a function; a check
// box is painted centred and never edited; thin lines separate the cells.

#include <QStyledItemDelegate>

#include <functional>

#include "platform/grid/grid_model.h"

namespace grid {

class CellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using StyleOf = std::function<bool(const QModelIndex&, CellStyle&)>;

  explicit CellDelegate(QObject* parent = nullptr);
  void setStyleOf(StyleOf fn) { styleOf_ = std::move(fn); }
  void setGridLines(bool on) { gridLines_ = on; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Cells are never edited in place.
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }

  static QColor gridLineColor();

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  StyleOf styleOf_;
  bool gridLines_ = true;
};

}  // namespace grid
