/*
 * Draws and handles input for the pieces around a tree view of grid rows: the tree itself, its
 * header, a footer of summaries, a bar of bands over the header, a popup for one column's filter
 * and a list for choosing columns. They take values, captions, sort keys and filters from the
 * shared GridModel, and the footer and band bar take their horizontal geometry from the tree's
 * header, so both line up with the columns as they are moved, resized or scrolled. What the user
 * does leaves as a signal, through the onApply callback or as a call to GridView; nothing here
 * changes the model directly. The popup and the chooser hold ticks locally and hand them over when
 * confirmed or closed.
 */
#include "platform/grid/grid_parts.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "platform/grid/cell_delegate.h"
#include "platform/grid/grid_view.h"

namespace grid::detail {

namespace {

const QColor kGroupBackground(0xEC, 0xEF, 0xF4);
const QColor kGlyph(0x50, 0x5A, 0x6A);
const QColor kActiveFilter(0x1F, 0x5F, 0xBF);

// The point is halfway along the top edge for up and along the bottom edge otherwise. Without
// filled the painter's current brush is left as it is, so the caller decides what the inside looks
// like. The save and restore keep the antialiasing, pen and brush from leaking into the caller's
// later drawing.
void drawTriangle(QPainter* p, const QRect& r, bool up, const QColor& color, bool filled) {
  QPainterPath path;
  if (up) {
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.right(), r.bottom());
    path.lineTo((r.left() + r.right()) / 2.0, r.top());
  } else {
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo((r.left() + r.right()) / 2.0, r.bottom());
  }
  path.closeSubpath();
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(color);
  if (filled) p->setBrush(color);
  p->drawPath(path);
  p->restore();
}

}  // namespace

// ---- GridTree

GridTree::GridTree(GridModel* model, QWidget* parent) : QTreeView(parent), model_(model) {}

// Walks the sections in visual order, as the user may have dragged them, and returns a logical
// index; -1 when every column is hidden.
int GridTree::firstVisibleColumn() const {
  const QHeaderView* h = header();
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    if (!h->isSectionHidden(logical)) return logical;
  }
  return -1;
}

// A scroll bar clamps a value to its range, and the range is only right once the pending layout
// has run and the geometries are updated. Setting x before those two calls could cut it short.
// When both the wanted and the present position are 0 the forced layout is skipped.
void GridTree::restoreHorizontalPosition(int x) {
  if (x == 0 && horizontalScrollBar()->value() == 0) return;
  executeDelayedItemsLayout();
  updateGeometries();
  horizontalScrollBar()->setValue(x);
}

// The base class also scrolls sideways to bring the index's column into view. The horizontal
// position is saved first and put back last, so only the vertical position changes.
void GridTree::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const int x = horizontalScrollBar()->value();
  QTreeView::scrollTo(index, hint);
  // The first row of a group is read under its group's heading: show that too. Here rather than
  // where a row is made current, as the view scrolls to its current row again when first shown.
  if (hint == EnsureVisible && index.row() == 0 && index.parent().isValid())
    QTreeView::scrollTo(index.parent(), hint);
  horizontalScrollBar()->setValue(x);
}

// Ordinary rows go to the base class. A group row is painted as one band over the whole viewport
// width, starting at 0 whatever the horizontal scroll, with its text running across the columns
// instead of being cut into cells.
void GridTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!model_->isGroup(index)) {
    QTreeView::drawRow(painter, option, index);
    return;
  }
  const QRect full(0, option.rect.y(), viewport()->width(), option.rect.height());
  const bool selected = selectionModel() && selectionModel()->isSelected(index);
  painter->fillRect(full, selected ? option.palette.brush(QPalette::Highlight) : QBrush(kGroupBackground));
  int depth = 0;
  // Depth is the number of ancestors: 0 for a top group. With a decorated root and an indentation
  // of 20, a group one level down gets (1 + 1) * 20 = 40 pixels, which is where its branch marks
  // are drawn.
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
  const int first = firstVisibleColumn();
  const int x = first >= 0 ? header()->sectionViewportPosition(first) : 0;
  const int indent = (depth + (rootIsDecorated() ? 1 : 0)) * indentation();
  drawBranches(painter, QRect(x, option.rect.y(), indent, option.rect.height()), index);
  // The text stays in sight when the list is scrolled past the first column.
  const int left = std::max(x + indent + 3, 3);
  // With the first column scrolled to x = -200 and an indent of 40, x + indent + 3 is -157, so
  // left becomes 3 and the text starts at the viewport's edge. The width leaves a similar margin
  // on the right, and the text is elided to it.
  const QRect textRect(left, option.rect.y(), full.right() - left - 3, option.rect.height());
  painter->save();
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
  painter->setPen(CellDelegate::gridLineColor());
  painter->drawLine(full.bottomLeft(), full.bottomRight());
  if (index == currentIndex() && hasFocus()) {
    painter->setPen(QPen(option.palette.color(QPalette::Highlight).darker(130), 1, Qt::DotLine));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // hence the shrinking by one to stay inside the row.
    painter->drawRect(full.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}

// Return toggles a group row and reports any other current row through enterPressed. The event is
// accepted even without a current index, so neither the base class nor a parent widget acts on the
// key as well.
void GridTree::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && model_->isGroup(current)) {
      // The tree keeps its expanded state by the index in column 0, while the current index may be
      // in another column.
      setExpanded(current.siblingAtColumn(0), !isExpanded(current.siblingAtColumn(0)));
    } else if (current.isValid()) {
      emit enterPressed(current);
    }
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void GridTree::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so that whoever receives the signal finds the new geometry in
  // place.
  QTreeView::resizeEvent(event);
  emit viewportResized();
}

// ---- GridHeader

GridHeader::GridHeader(GridModel* model, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), model_(model) {
  setSectionsMovable(true);
  setFirstSectionMovable(true);
  setSectionsClickable(true);
  setHighlightSections(false);
  // The style's own indicator stays off because paintSection() draws an arrow for each column
  // among the sort keys.
  setSortIndicatorShown(false);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Without tracking, move events come only while a button is held, and the hover state behind the
  // filter button would not follow the mouse.
  setMouseTracking(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

// In viewport coordinates, used for both painting and hit testing so that the two agree. For a
// section at x = 100 that is 80 wide the button starts at 100 + 80 - 13 - 3 = 164, leaving three
// pixels free at the right edge.
QRect GridHeader::filterButtonRect(int logical) const {
  const int x = sectionViewportPosition(logical);
  const int w = sectionSize(logical);
  const int size = 13;
  return QRect(x + w - size - 3, (height() - size) / 2, size, size);
}

// Works from the right edge inwards: the filter button, then the sort arrow, then the label in
// what is left. The variable right holds the edge still free after each glyph, so an absent glyph
// leaves its space to the label.
void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const {
  if (!rect.isValid()) return;
  painter->save();
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.rect = rect;
  opt.section = logical;
  opt.sortIndicator = QStyleOptionHeader::None;
  opt.position = QStyleOptionHeader::Middle;
  if (hover_ == logical) opt.state |= QStyle::State_MouseOver;
  style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);

  int right = rect.right() - 3;
  const bool filtered = !model_->filterValues(logical).isEmpty() || !model_->filterText(logical).isEmpty();
  if (filtered || hover_ == logical) {
    // The rectangle to paint in need not be the section's place in the viewport: for a dragged
    // section Qt paints into a pixmap at the origin. A section at 200 painted at 0 has its button
    // shifted by -200.
    const QRect button = filterButtonRect(logical).translated(rect.x() - sectionViewportPosition(logical), 0);
    if (hover_ == logical) {
      painter->setPen(kGlyph.lighter(170));
      painter->drawRect(button.adjusted(0, 0, -1, -1));
    }
    drawTriangle(painter, button.adjusted(3, 4, -3, -4), false, filtered ? kActiveFilter : kGlyph, filtered);
    right = button.left() - 2;
  }
  // A column can be any of several sort keys, so the whole list is searched. The arrow points up
  // for ascending, and its place in the list is not shown.
  const auto& keys = model_->sortKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].first == logical) {
      const QRect arrow(right - 8, rect.center().y() - 3, 8, 6);
      drawTriangle(painter, arrow, keys[i].second == Qt::AscendingOrder, kGlyph, true);
      right = arrow.left() - 3;
      break;
    }
  // The label goes left of the glyphs, drawn by the style as any header label.
  opt.rect = QRect(rect.left() + 4, rect.top(), std::max(0, right - rect.left() - 4), rect.height());
  opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  opt.text = fontMetrics().elidedText(model_->headerData(logical, Qt::Horizontal).toString(), Qt::ElideRight,
                                      opt.rect.width());
  style()->drawControl(QStyle::CE_HeaderLabel, &opt, painter, this);
  painter->restore();
}

// The added width makes room beside the label for the glyphs drawn by paintSection(), so that
// fitting a column to its contents takes them into account. The minimum height follows the font.
QSize GridHeader::sectionSizeFromContents(int logical) const {
  QSize s = QHeaderView::sectionSizeFromContents(logical);
  s.setWidth(s.width() + 28);
  s.setHeight(std::max(s.height(), fontMetrics().height() + 8));
  return s;
}

void GridHeader::mousePressEvent(QMouseEvent* event) {
  // The header's click signals carry no keyboard modifiers, so they are kept here and refreshed on
  // release, before the base class sends its signals.
  modifiers_ = event->modifiers();
  const QPoint pos = event->position().toPoint();
  const int logical = logicalIndexAt(pos);
  // A left press on the filter button never reaches the base class, so it cannot start a click, a
  // move or a resize of the section. Its release has to be swallowed too, and the flag is set
  // before the signal so that it holds whatever the receiver does.
  if (event->button() == Qt::LeftButton && logical >= 0 && filterButtonRect(logical).contains(pos)) {
    swallowRelease_ = true;
    event->accept();
    emit filterButtonClicked(logical);
    return;
  }
  // Clears a flag left over from a press on the filter button whose release did not arrive here,
  // for instance because a popup took it. Otherwise the release of this press would be lost.
  swallowRelease_ = false;
  mousePressed_ = true;
  QHeaderView::mousePressEvent(event);
}

void GridHeader::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressed_ = true;  // a double click on a section edge fits the column to its contents
  QHeaderView::mouseDoubleClickEvent(event);
  mousePressed_ = false;
}

void GridHeader::mouseReleaseEvent(QMouseEvent* event) {
  modifiers_ = event->modifiers();
  if (swallowRelease_) {
    swallowRelease_ = false;
    event->accept();
    return;
  }
  QHeaderView::mouseReleaseEvent(event);
  // Reset only after the base class has run, so the flag is still true during the signals it sends
  // on release.
  mousePressed_ = false;
}

void GridHeader::mouseMoveEvent(QMouseEvent* event) {
  const int logical = logicalIndexAt(event->position().toPoint());
  // Repaints only when the mouse enters another section, not on every move. Past the last section
  // the index is -1, the same value that leaveEvent() sets, and no section shows as hovered.
  if (logical != hover_) {
    hover_ = logical;
    viewport()->update();
  }
  QHeaderView::mouseMoveEvent(event);
}

void GridHeader::leaveEvent(QEvent* event) {
  hover_ = -1;
  viewport()->update();
  QHeaderView::leaveEvent(event);
}

// ---- GridFooter

GridFooter::GridFooter(GridView* grid, GridModel* model, QTreeView* tree)
    : QWidget(grid), grid_(grid), model_(model), tree_(tree) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize GridFooter::sizeHint() const { return QSize(100, fontMetrics().height() + 10); }

// The distance from this widget's left edge to the tree's viewport, taken through global
// coordinates so that frames and layouts between them do not matter. With the viewport at global x
// 312 and the footer at 300 it is 12. Adding it turns a header position into a footer position.
int GridFooter::viewportOffset() const {
  return tree_->viewport()->mapToGlobal(QPoint(0, 0)).x() - mapToGlobal(QPoint(0, 0)).x();
}

QRect GridFooter::cellRect(int logical) const {
  const QHeaderView* h = tree_->header();
  return QRect(viewportOffset() + h->sectionViewportPosition(logical), 2, h->sectionSize(logical), height() - 4);
}

void GridFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const int offset = viewportOffset();
  // Clipping to the viewport's width keeps a cell that is partly scrolled out from being drawn
  // beyond the edges of the list.
  p.setClipRect(QRect(offset, 0, tree_->viewport()->width(), height()));
  const QHeaderView* h = tree_->header();
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    if (h->isSectionHidden(logical)) continue;
    const QRect cell = cellRect(logical).adjusted(1, 0, -2, 0);
    // Cells wholly out of sight are skipped before their summary text is asked for.
    if (cell.right() < offset || cell.left() > offset + tree_->viewport()->width()) continue;
    const QString text = model_->summaryText(logical);
    if (text.isEmpty()) continue;
    p.setPen(CellDelegate::gridLineColor().darker(115));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRect(cell.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Text));
    // The text is right-aligned with four pixels free on each side, hence the width less 8 for
    // eliding. A text that is too long loses its beginning and keeps its end.
    p.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
               fontMetrics().elidedText(text, Qt::ElideLeft, cell.width() - 8));
  }
}

void GridFooter::contextMenuEvent(QContextMenuEvent* event) {
  // The reverse of the shift in cellRect(): the click is brought into header coordinates. A click
  // beside the columns gives -1 and opens no menu.
  const int logical = tree_->header()->logicalIndexAt(event->pos().x() - viewportOffset());
  if (logical < 0) return;
  const Summary current = model_->summary(logical);
  QMenu menu(this);
  // Each entry is ticked when it matches the summary in force. The choice goes through the grid
  // view rather than straight to the model. The inner lambda copies the column and kind, since it
  // outlives this helper's parameters.
  auto add = [&](const QString& text, Summary kind, bool enabled) {
    QAction* a = menu.addAction(text);
    a->setCheckable(true);
    a->setChecked(current == kind);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, this, [this, logical, kind] { grid_->userSetSummary(logical, kind); });
  };
  add(QStringLiteral("Сумма"), Summary::Sum, isNumericKind(model_->columnKind(logical)));
  add(QStringLiteral("Количество"), Summary::Count, true);
  add(QStringLiteral("Нет"), Summary::None, true);
  menu.exec(event->globalPos());
}

// ---- BandBar

BandBar::BandBar(GridModel* model, QTreeView* tree, QWidget* parent) : QWidget(parent), model_(model), tree_(tree) {
  setObjectName(QStringLiteral("gridBandBar"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Stays hidden until setBands() receives at least one band.
  hide();
}

void BandBar::setBands(const QList<Band>& bands) {
  bands_ = bands;
  setVisible(!bands_.isEmpty());
  update();
}

// Names are compared without regard to case. When a column is listed in several bands the first
// band wins; a column in none gives an empty string.
QString BandBar::bandOf(const QString& column) const {
  for (const Band& b : bands_)
    for (const QString& c : b.columns)
      if (c.compare(column, Qt::CaseInsensitive) == 0) return b.caption;
  return {};
}

QSize BandBar::sizeHint() const { return QSize(100, tree_->header()->sizeHint().height()); }

int BandBar::viewportOffset() const {
  return tree_->viewport()->mapToGlobal(QPoint(0, 0)).x() - mapToGlobal(QPoint(0, 0)).x();
}

// One rectangle for each unbroken run of the band's columns in visual order. With A, B, X, C each
// 50 wide, nothing scrolled and a band of A, B and C, the result spans 0 to 100 and 150 to 200,
// from the viewport's left edge. Hidden columns are passed over without breaking a run. A band
// number out of range gives an empty list.
QList<QRect> BandBar::bandRects(int band) const {
  QList<QRect> rects;
  if (band < 0 || band >= bands_.size()) return rects;
  const QHeaderView* h = tree_->header();
  const Band& b = bands_.at(band);
  const int offset = viewportOffset();
  QRect run;
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    if (h->isSectionHidden(logical)) continue;
    bool member = false;
    for (const QString& c : b.columns) member = member || c.compare(model_->columnName(logical), Qt::CaseInsensitive) == 0;
    if (!member) {
      if (run.isValid()) rects << run;
      run = QRect();
      continue;
    }
    const QRect cell(offset + h->sectionViewportPosition(logical), 0, h->sectionSize(logical), height());
    run = run.isValid() ? run.united(cell) : cell;
  }
  // A run that reaches the last column has no outsider after it to close it, so it is added here.
  if (run.isValid()) rects << run;
  return rects;
}

void BandBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const int offset = viewportOffset();
  p.setClipRect(QRect(offset, 0, tree_->viewport()->width(), height()));
  for (int b = 0; b < bands_.size(); ++b) {
    // A band split by a foreign column gets its caption in each of its pieces, elided to that
    // piece's width.
    for (const QRect& r : bandRects(b)) {
      QStyleOptionHeader option;
      option.initFrom(this);
      option.rect = r;
      option.text = fontMetrics().elidedText(bands_.at(b).caption, Qt::ElideRight, r.width() - 8);
      option.textAlignment = Qt::AlignCenter;
      option.position = QStyleOptionHeader::Middle;
      option.orientation = Qt::Horizontal;
      style()->drawControl(QStyle::CE_Header, &option, &p, this);
    }
  }
}

// ---- FilterPopup

FilterPopup::FilterPopup(GridModel* model, int column, QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("gridFilterPopup"));
  // The popup deletes itself once closed, so a pointer to it must not be kept beyond that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* containsRow = new QHBoxLayout;
  containsRow->addWidget(new QLabel(QStringLiteral("Содержит:"), this));
  contains_ = new QLineEdit(model->filterText(column), this);
  contains_->setObjectName(QStringLiteral("filterContains"));
  contains_->setClearButtonEnabled(true);
  containsRow->addWidget(contains_);
  layout->addLayout(containsRow);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("filterValues"));
  list_->setUniformItemSizes(true);
  // The list below holds one row more than values_: row 0 is the "all" entry, and row i stands for
  // values_[i - 1]. apply() relies on this, so neither may be reordered alone.
  values_ = model->distinctValues(column);
  const QVariantList chosen = model->filterValues(column);
  // Ticks are restored by comparing display texts, so distinct values that read the same are all
  // ticked. Null is entered as a single control character, which keeps it apart from a value whose
  // text is empty.
  QSet<QString> chosenTexts;  // the chosen values were found by their display text before
  for (const QVariant& v : chosen) chosenTexts.insert(db::isNull(v) ? QString(QChar(1)) : model->valueText(column, v));
  auto* all = new QListWidgetItem(QStringLiteral("(Все)"), list_);
  all->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  all->setCheckState(Qt::Unchecked);
  for (const QVariant& v : values_) {
    const bool null = db::isNull(v);
    const QString text = null ? QStringLiteral("(Пустые)") : model->valueText(column, v);
    auto* item = new QListWidgetItem(text, list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(chosenTexts.contains(null ? QString(QChar(1)) : text) ? Qt::Checked : Qt::Unchecked);
  }
  // Connected only after the list is filled, so that setting the first ticks does not run
  // itemChanged().
  connect(list_, &QListWidget::itemChanged, this, &FilterPopup::itemChanged);
  layout->addWidget(list_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("filterOk"));
  ok->setDefault(true);
  QPushButton* clear = buttons->addButton(QStringLiteral("Очистить"), QDialogButtonBox::ResetRole);
  buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  connect(ok, &QPushButton::clicked, this, &FilterPopup::apply);
  // Passes an empty choice and an empty text, which drops both parts of the column's filter,
  // whatever is ticked or typed at the moment.
  connect(clear, &QPushButton::clicked, this, [this] {
    if (onApply) onApply({}, {});
    close();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &FilterPopup::close);
  connect(contains_, &QLineEdit::returnPressed, this, &FilterPopup::apply);
  layout->addWidget(buttons);
  resize(280, 340);
}

// Setting a check state sends this signal again, and updating_ stops that recursion. The first row
// hands its state to all others; a change in any other row recomputes the first, which is ticked
// only while all the rest are.
void FilterPopup::itemChanged(QListWidgetItem* item) {
  if (updating_) return;
  updating_ = true;
  if (list_->row(item) == 0) {
    for (int i = 1; i < list_->count(); ++i) list_->item(i)->setCheckState(item->checkState());
  } else {
    bool every = true;
    for (int i = 1; i < list_->count() && every; ++i) every = list_->item(i)->checkState() == Qt::Checked;
    list_->item(0)->setCheckState(every ? Qt::Checked : Qt::Unchecked);
  }
  updating_ = false;
}

void FilterPopup::apply() {
  QVariantList values;
  for (int i = 1; i < list_->count(); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) values.append(values_[i - 1]);
  // With five values and all five ticked the list is emptied, which the model takes as no choice
  // at all. Values that first appear after a reload then pass too, which a list of the five would
  // not allow. Ticking nothing has the same effect.
  if (values.size() == values_.size()) values.clear();  // everything ticked chooses nothing out
  if (onApply) onApply(values, contains_->text());
  close();
}

// ---- ColumnChooser

ColumnChooser::ColumnChooser(GridView* grid) : QDialog(grid, Qt::Tool), grid_(grid) {
  setObjectName(QStringLiteral("columnChooser"));
  setWindowTitle(QStringLiteral("Выбор столбцов"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      QStringLiteral("Отметьте столбцы, которые нужно показать. Список покажет их, когда это окно будет закрыто."),
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("columnChooserList"));
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  layout->addWidget(buttons);
  // A tick is only recorded here, by column name; the grid hears of it in apply(). Changes made by
  // refresh() itself are ignored through updating_.
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (updating_) return;
    const QString name = item->data(Qt::UserRole).toString();
    // A column ticked again goes to the end, with its last tick.
    ticked_.removeIf([&](const std::pair<QString, bool>& tick) { return tick.first == name; });
    // Ticking A on, B on and then A off leaves B on, A off: one entry for each column, in the
    // order of the last ticks.
    ticked_.append({name, item->checkState() == Qt::Checked});
  });
  resize(300, 460);
  // Called last, as it needs the list to exist.
  refresh();
}

void ColumnChooser::apply() {
  // The pending ticks are taken out before the grid is called. Closing the window can run apply()
  // from both closeEvent() and done(), and the second call then finds nothing to send.
  const QList<std::pair<QString, bool>> changes = std::exchange(ticked_, {});
  if (!changes.isEmpty()) grid_->userSetColumnsVisible(changes);
}

// Every way of closing the list (its button, Escape, the window's own close, the owner closing
// it) gives the grid what was ticked.
void ColumnChooser::done(int result) {
  // Before the base class, which hides the dialog and lets it be deleted.
  apply();
  QDialog::done(result);
}

void ColumnChooser::closeEvent(QCloseEvent* event) {
  apply();
  QDialog::closeEvent(event);
}

// Brings the list in line with the grid's columns, captions and visibility while keeping ticks not
// yet applied. The flag marks the changes made here as not the user's and turns away a nested
// call.
void ColumnChooser::refresh() {
  if (updating_) return;
  updating_ = true;
  struct Entry {
    QString caption;
    QString name;
  };
  std::vector<Entry> entries;
  // A column of a band is named with its band: "Номер" alone could be any of several.
  for (const QString& name : grid_->columns()) {
    const QString band = grid_->bandOf(name);
    entries.push_back({band.isEmpty() ? grid_->caption(name) : band + QStringLiteral(": ") + grid_->caption(name), name});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int c = a.caption.compare(b.caption, Qt::CaseInsensitive);
    // Equal captions are ordered by name, so the same columns always come out in the same order.
    // The comparison by position below depends on that.
    return c != 0 ? c < 0 : a.name < b.name;
  });
  bool same = list_->count() == static_cast<int>(entries.size());
  for (int i = 0; same && i < list_->count(); ++i) same = list_->item(i)->data(Qt::UserRole).toString() == entries[i].name;
  if (!same) {
    // Rebuilt only when the columns themselves changed: the item being ticked must outlive
    // the signal it sends.
    list_->clear();
    for (const Entry& e : entries) {
      auto* item = new QListWidgetItem(e.caption, list_);
      item->setData(Qt::UserRole, e.name);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      if (e.caption != e.name) item->setToolTip(e.name);
    }
  }
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    // From here row i and entries[i] are the same column, whether or not the list was rebuilt. The
    // text is set in both cases, since a caption or band may change without altering the order.
    item->setText(entries[i].caption);
    // A tick not yet applied stays as the user left it.
    const auto tick = std::find_if(ticked_.cbegin(), ticked_.cend(),
                                   [&](const std::pair<QString, bool>& t) { return t.first == entries[i].name; });
    const bool shown = tick != ticked_.cend() ? tick->second : grid_->isColumnVisible(entries[i].name);
    item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
  }
  updating_ = false;
}

}  // namespace grid::detail
