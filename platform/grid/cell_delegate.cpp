/*
 * Draws one cell at a time on top of the standard item delegate. paint copies the view's option
 * and fills the copy through initStyleOption, where the owner's style function has its say after
 * the model's roles. The widget's style then draws the result, with a separate path for check
 * boxes. The grid lines go on last, so no cell background covers them.
 */
#include "platform/grid/cell_delegate.h"

#include <QApplication>
#include <QPainter>

namespace grid {

CellDelegate::CellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QColor CellDelegate::gridLineColor() { return QColor(0xD8, 0xDC, 0xE2); }

void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  CellStyle style;
  if (!styleOf_ || !styleOf_(index, style)) return;
  if (style.bold || style.italic || style.strikeOut) {
    // Combined by OR with the font the model gave: the owner can add bold, italic or strike-out
    // here but cannot take them away.
    option->font.setBold(option->font.bold() || style.bold);
    option->font.setItalic(option->font.italic() || style.italic);
    option->font.setStrikeOut(option->font.strikeOut() || style.strikeOut);
    // The metrics belong to a font, so they have to follow the change.
    option->fontMetrics = QFontMetrics(option->font);
  }
  if (style.foreground.isValid()) option->palette.setColor(QPalette::Text, style.foreground);
  if (style.background.isValid()) option->backgroundBrush = style.background;
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
    // A check box stands for a stored 1/0, drawn the same whatever the row's state: centred in a
    // grid column, at the left of a card value.
    const Qt::CheckState state = opt.checkState;
    // With the indicator and the text removed, this pass leaves the place of the box free.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    QStyleOptionViewItem box(opt);
    // The flag goes back on in the copy, because the style works out an indicator rectangle only
    // for an option that has one.
    box.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect indicator = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &box, widget);
    QRect r(QPoint(0, 0), indicator.size());
    r.moveCenter(opt.rect.center());
    if (opt.displayAlignment & Qt::AlignLeft) r.moveLeft(opt.rect.left() + 4);
    box.rect = r;
    box.state = (opt.state & ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange)) |
                (state == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
  } else {
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }
  if (gridLines_) {
    painter->save();
    painter->setPen(gridLineColor());
    painter->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
    painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
    painter->restore();
  }
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // A font 16 pixels high gives a row of at least 22.
  s.setHeight(std::max(s.height(), option.fontMetrics.height() + 6));
  return s;
}

}  // namespace grid
