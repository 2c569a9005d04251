/*
 * Puts a table widget together from a model, a tree, its header, a footer, a band bar and a filter
 * bar, and turns program calls and user clicks into settings on the model. Callers name columns;
 * col() turns a name into the model's index, where a negative result means the column is not
 * known. Changes to sorting, grouping and filters go to the model first and are followed by one
 * commit(). Around a model reset, onAboutToReset notes the selection, current row and scroll
 * position and onReset puts them back. Widths meet in fitColumns, which uses fitting_ to tell its
 * own resizes from others.
 */
#include "platform/grid/grid_view.h"

#include <QDataStream>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/grid/cell_delegate.h"
#include "platform/grid/grid_parts.h"

namespace grid {

namespace {

constexpr quint32 kLayoutMagic = 0x474C4159;  // "GLAY"
constexpr quint16 kLayoutVersion = 1;
constexpr qint32 kMaxLayoutItems = 100000;   // a count above this is damage, not a layout

bool isIntegral(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// Key values are compared by value, whatever integer type the dataset gave them.
QString keyText(const QVariant& v) {
  // A null key gives the empty text, so two nulls compare equal here; locate() turns a null key
  // away before it gets this far.
  if (db::isNull(v)) return {};
  // All integer types go through one 64-bit form, so an Int 5 and a LongLong 5 both become "5" and
  // match.
  if (isIntegral(v)) return QString::number(v.toLongLong());
  // Seventeen significant digits keep any two different doubles apart, while a whole number still
  // prints plainly: 5.0 gives "5" and so matches an integer key of 5.
  if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 17);
  return v.toString();
}

// Keeps the list where it is sideways while its rows or columns change under it.
class SidewaysKeeper {
 public:
  // Reads the scroll position on construction and gives it back at the end of the scope. It
  // therefore has to be declared before the first change to rows or columns, and the tree must
  // outlive it.
  explicit SidewaysKeeper(detail::GridTree* tree) : tree_(tree), x_(tree->horizontalScrollBar()->value()) {}
  ~SidewaysKeeper() { tree_->restoreHorizontalPosition(x_); }
  SidewaysKeeper(const SidewaysKeeper&) = delete;
  SidewaysKeeper& operator=(const SidewaysKeeper&) = delete;

 private:
  detail::GridTree* tree_;
  int x_;
};

}  // namespace

// Builds the parts, then wires them. The order matters in places: the tree gets its header and
// model before the connections below, because setModel() creates the selection model they attach
// to, and the footer and band bar need the finished tree.
GridView::GridView(QWidget* parent) : QWidget(parent) {
  model_ = new GridModel(this);
  tree_ = new detail::GridTree(model_, this);
  header_ = new detail::GridHeader(model_, tree_);
  tree_->setHeader(header_);
  tree_->setModel(model_);
  auto* delegate = new CellDelegate(tree_);
  delegate->setStyleOf([this](const QModelIndex& index, CellStyle& style) { return model_->cellStyle(index, style); });
  tree_->setItemDelegate(delegate);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lets the tree take one row's height for all of them instead of measuring each row, which
  // matters for long lists.
  tree_->setUniformRowHeights(true);
  tree_->setAllColumnsShowFocus(true);
  // No branch column for a flat list; onReset switches the decoration on when the model has group
  // levels.
  tree_->setRootIsDecorated(false);
  tree_->setSortingEnabled(false);
  header_->setSectionsClickable(true);  // the tree's own sorting is off; the clicks are ours
  tree_->setExpandsOnDoubleClick(true);
  // Per pixel, the scroll bar's value is a distance and not a column number, so a position saved
  // before columns are hidden or moved still means the same place afterwards.
  tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  tree_->setIndentation(18);

  footer_ = new detail::GridFooter(this, model_, tree_);
  footer_->hide();

  filterBar_ = new QWidget(this);
  filterBar_->setObjectName(QStringLiteral("gridFilterBar"));
  auto* barLayout = new QHBoxLayout(filterBar_);
  barLayout->setContentsMargins(4, 2, 4, 2);
  auto* clear = new QToolButton(filterBar_);
  clear->setText(QStringLiteral("✕"));
  clear->setToolTip(QStringLiteral("Сбросить фильтр"));
  clear->setAutoRaise(true);
  connect(clear, &QToolButton::clicked, this, &GridView::clearFilter);
  filterLabel_ = new QLabel(filterBar_);
  // The label shows captions, filter values and typed text; as plain text, anything in them that
  // looks like markup is shown literally.
  filterLabel_->setTextFormat(Qt::PlainText);
  barLayout->addWidget(clear);
  barLayout->addWidget(filterLabel_, 1);
  filterBar_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bandBar_ = new detail::BandBar(model_, tree_, this);
  layout->addWidget(bandBar_);
  layout->addWidget(tree_, 1);
  layout->addWidget(footer_);
  layout->addWidget(filterBar_);

  // The tree connected itself to the model in setModel() above, and Qt calls slots in the order
  // they were connected. So by the time onReset runs, the tree has dealt with the reset itself and
  // its selection and open groups can be rebuilt.
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &GridView::onAboutToReset);
  connect(model_, &QAbstractItemModel::modelReset, this, &GridView::onReset);
  // New sums may be wider than the old ones, so the money columns are widened before the footer is
  // repainted.
  connect(model_, &GridModel::summariesChanged, this, [this] {
    widenMoneyColumns();
    footer_->update();
    emit summariesChanged();
  });
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &GridView::onCurrentChanged);
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &GridView::selectionChanged);
  connect(header_, &QHeaderView::sectionClicked, this, &GridView::onHeaderClicked);
  connect(header_, &QHeaderView::sectionResized, this, &GridView::onSectionResized);
  // The column drawn with the branches has to stay the leftmost visible one, and a move can change
  // which one that is.
  connect(header_, &QHeaderView::sectionMoved, this, [this] {
    updateTreePosition();
    footer_->update();
  });
  connect(header_, &QHeaderView::geometriesChanged, footer_, qOverload<>(&QWidget::update));
  // The band captions follow the header wherever it changes.
  connect(header_, &QHeaderView::geometriesChanged, bandBar_, qOverload<>(&QWidget::update));
  connect(header_, &QHeaderView::sectionResized, bandBar_, qOverload<>(&QWidget::update));
  connect(header_, &QHeaderView::sectionMoved, bandBar_, qOverload<>(&QWidget::update));
  connect(tree_->horizontalScrollBar(), &QScrollBar::valueChanged, bandBar_, qOverload<>(&QWidget::update));
  connect(header_, &QWidget::customContextMenuRequested, this, &GridView::showHeaderMenu);
  connect(header_, &detail::GridHeader::filterButtonClicked, this,
          [this](int logical) { showFilterPopup(model_->columnName(logical)); });
  connect(tree_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_, qOverload<>(&QWidget::update));
  connect(tree_, &detail::GridTree::viewportResized, this, [this] {
    fitColumns();
    footer_->update();
  });
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) { rememberExpansion(i, true); });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& i) { rememberExpansion(i, false); });
  // sourceRow() is negative where there is no data row behind the index, as for a group row; no
  // click is reported then.
  connect(tree_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    const int r = model_->sourceRow(index);
    if (r >= 0) emit rowClicked(r, model_->columnName(index.column()));
  });
  connect(tree_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const int r = model_->sourceRow(index);
    if (r < 0) return;  // a group row opens and closes by itself
    // A hyperlink cell with an address takes the double-click for itself: the address goes to the
    // link function and rowActivated is not emitted. A blank address, or one of spaces only, falls
    // through and activates the row as in other columns.
    if (model_->format(index.column()).display == Display::Hyperlink) {
      const QString address = model_->value(r, index.column()).toString().trimmed();
      if (!address.isEmpty()) {
        if (link_) link_(address);
        return;
      }
    }
    emit rowActivated(r);
  });
  connect(tree_, &detail::GridTree::enterPressed, this, [this](const QModelIndex& index) {
    const int r = model_->sourceRow(index);
    if (r >= 0) emit rowActivated(r);
  });
}

GridView::~GridView() = default;

QTreeView* GridView::view() const { return tree_; }
QWidget* GridView::footer() const { return footer_; }

// ---- data

void GridView::setQuery(const db::Query* query) { setSource(std::make_shared<QuerySource>(query)); }

// The grid shares ownership of the source and keeps it in source_, so that reload() can hand the
// same one to the model again.
void GridView::setSource(std::shared_ptr<const RowSource> source) {
  source_ = std::move(source);
  model_->setSource(source_);
}

void GridView::reload() { model_->setSource(source_); }

void GridView::setColumns(const QStringList& names) {
  // The flag goes up before the columns are added, because initNewColumns reads it: once columns
  // are declared, newly met ones start hidden and wait to be shown by name.
  declared_ = true;
  model_->addColumns(names);
}

QStringList GridView::columns() const {
  QStringList names;
  for (int c = 0; c < model_->columnCount(); ++c) names << model_->columnName(c);
  return names;
}

bool GridView::isColumnLoaded(const QString& column) const {
  const int c = col(column);
  return c >= 0 && model_->isLoaded(c);
}

// Lists what the rows must be read with: the visible columns in view order, then the group
// columns, which grouping usually hides but which still sort the rows into groups, then unit
// columns. Names already in the list are not repeated, so a visible unit column appears once.
QStringList GridView::neededColumns() const {
  QStringList names = visibleColumns();
  for (int c : model_->groupColumns())
    if (!names.contains(model_->columnName(c))) names << model_->columnName(c);
  // An amount shown with its unit needs the unit's column read, shown or not.
  for (const QString& name : visibleColumns()) {
    const QString unit = model_->format(col(name)).unitColumn;
    const int u = unit.isEmpty() ? -1 : col(unit);
    if (u >= 0 && !names.contains(model_->columnName(u))) names << model_->columnName(u);
  }
  return names;
}

void GridView::setKeyField(const QString& column) {
  keyField_ = column;
  // If the column is unknown or not loaded yet nothing is prepared here; onReset does it once the
  // column is there.
  const int key = keyColumn();
  if (key >= 0) model_->prepareColumn(key);
}

// Gives -1 when no key field is set, when its column is unknown and when it is not loaded. Callers
// take all three as "no key" and do without keys.
int GridView::keyColumn() const {
  if (keyField_.isEmpty()) return -1;
  const int c = col(keyField_);
  return c >= 0 && model_->isLoaded(c) ? c : -1;
}

QVariant GridView::value(int sourceRow, const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->value(sourceRow, c) : QVariant();
}

// ---- resets: the selection, the current row and the open groups survive them

void GridView::onAboutToReset() {
  // Kept apart from SidewaysKeeper, since the reset begins and ends in two separate calls and no
  // local object spans both.
  resetScroll_ = tree_->horizontalScrollBar()->value();
  kept_ = Kept{};
  // The generation tells onReset whether the source row numbers noted below still mean the same
  // rows or have to be found again by key.
  kept_.generation = model_->generation();
  const QList<int> rows = selectedSourceRows();
  kept_.rows.assign(rows.begin(), rows.end());
  kept_.current = currentSourceRow();
  const int key = keyColumn();
  if (key >= 0) {
    // From the key cache: the owner may have reopened the dataset already.
    for (int r : kept_.rows) kept_.keys << model_->cachedValue(r, key);
    if (kept_.current >= 0) kept_.currentKey = model_->cachedValue(kept_.current, key);
  }
}

// Rebuilds the view's state in a fixed order: new columns get their sections first, the kept rows
// are translated to new row numbers, groups are opened, then selection and current row are set,
// and widths come last. The scroll position follows the widths, because they decide how far the
// list can scroll.
void GridView::onReset() {
  initNewColumns();
  const int key = keyColumn();
  if (key >= 0) model_->prepareColumn(key);
  std::vector<int> rows;
  int current = -1;
  // Three cases. In the same generation (a new sort or filter, say) the row numbers are used as
  // they are. In a new one the rows are looked up by key. Without a key column neither applies and
  // selection and current row are dropped.
  if (model_->generation() == kept_.generation) {
    rows = std::move(kept_.rows);
    current = kept_.current;
  } else if (key >= 0 && (!kept_.keys.isEmpty() || kept_.currentKey.isValid())) {
    QHash<QString, int> byKey;
    const int n = model_->sourceRowCount();
    byKey.reserve(n);
    // Where a key occurs twice, the later insert replaces the earlier, so the last row with that
    // key is the one found.
    for (int r = 0; r < n; ++r) byKey.insert(keyText(model_->cachedValue(r, key)), r);
    for (const QVariant& k : std::as_const(kept_.keys)) {
      // A key the new rows no longer have gives -1 and drops out of the selection.
      const int r = byKey.value(keyText(k), -1);
      if (r >= 0) rows.push_back(r);
    }
    if (kept_.currentKey.isValid()) current = byKey.value(keyText(kept_.currentKey), -1);
  }
  kept_ = Kept{};

  tree_->setRootIsDecorated(model_->groupDepth() > 0);
  applyExpansion();
  QItemSelectionModel* sm = tree_->selectionModel();
  if (!rows.empty()) {
    // One flag per source row, the form selectionOf() takes. The range check below skips row
    // numbers beyond the present row count.
    std::vector<char> marked(model_->sourceRowCount(), 0);
    for (int r : rows)
      if (r >= 0 && r < static_cast<int>(marked.size())) marked[r] = 1;
    sm->select(model_->selectionOf(marked), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  if (current >= 0) {
    const QModelIndex index = model_->indexOfSourceRow(current);
    // Set quietly, so that a reset does not select the row or open a group the user had closed.
    if (index.isValid()) setCurrentQuietly(index);
  }
  updateTreePosition();
  sizeShownColumns();
  tree_->restoreHorizontalPosition(resetScroll_);
  footer_->update();
  updateFilterBar();
  // Queued, so the chooser's list is rebuilt only after this reset, and the call that caused it,
  // have returned to the event loop.
  if (chooser_) QMetaObject::invokeMethod(chooser_, &detail::ColumnChooser::refresh, Qt::QueuedConnection);
  // Called by hand because the row under the focus may be another one although the selection model
  // reports no change; onCurrentChanged itself drops the call when row and generation are both as
  // before.
  onCurrentChanged();
}

void GridView::initNewColumns() {
  const int count = model_->columnCount();
  // knownColumns_ is how many columns have been set up so far, so a column is initialised once and
  // later resets skip it. This relies on new columns being added at the end and the old ones
  // keeping their index.
  for (int c = knownColumns_; c < count; ++c) {
    const QString name = model_->columnName(c);
    // The test must come before the resize below. Resizing reports to onSectionResized, which
    // stores the width in widths_, and after that the column would look as if the program had
    // given it a width and would not be sized by its contents.
    if (!widths_.contains(name)) autoSized_.insert(name);
    header_->resizeSection(c, widths_.value(name, defaultWidth(c)));
    if (declared_) header_->hideSection(c);
    const QString key = name.toUpper();
    // Settings made before the column existed wait under its upper-case name; take() removes them
    // as they are applied, so they are used once.
    if (pendingFormats_.contains(key)) model_->setFormat(c, pendingFormats_.take(key));
    if (pendingSummaries_.contains(key)) model_->setSummary(c, pendingSummaries_.take(key));
  }
  knownColumns_ = std::max(knownColumns_, count);
}

int GridView::defaultWidth(int column) const {
  const int text = header_->fontMetrics().horizontalAdvance(model_->caption(column));
  // Caption plus 36 pixels, kept between 60 and 240: a caption 100 pixels wide gives 136, one of
  // 10 gives 60 and one of 300 gives 240.
  return std::clamp(text + 36, 60, 240);
}

// The caption or the widest of a sample of values spread over the rows, whichever is wider.
int GridView::contentWidth(int column) const {
  const QFontMetrics fm(tree_->font());
  int width = defaultWidth(column);
  const int n = model_->sourceRowCount();
  // A check box has no text to measure, so the caption alone decides.
  if (model_->format(column).display == Display::CheckBox) return width;
  // Spreads about 200 samples over the rows: 1000 rows give a step of 5 and 200 samples, while 150
  // rows give 0, raised to 1, so that all are read. Just below a multiple the sample is larger:
  // 399 rows still have a step of 1.
  const int step = std::max(1, n / 200);
  // Measuring a text shapes it, which costs more than the rest of the window's set-up; a
  // column repeats its values (makes, colours, years), each of which is measured once.
  QSet<QString> measured;
  for (int r = 0; r < n; r += step) {
    QString text = model_->cellText(r, column);
    if (measured.contains(text)) continue;
    width = std::max(width, fm.horizontalAdvance(text) + 14);
    measured.insert(std::move(text));
  }
  // One long text may not take over the grid: 320 is the limit here. Wide amounts are not held by
  // it, since sizeShownColumns takes the larger of this and moneyWidth.
  return std::min(width, 320);
}

// Sizes a column by its contents once, the first time it is visible, loaded and has rows. Until
// then its name stays in autoSized_, so a column shown much later still gets its turn.
void GridView::sizeShownColumns() {
  if (!autoSized_.isEmpty() && model_->sourceRowCount() > 0) {
    for (int c = 0; c < model_->columnCount(); ++c) {
      const QString name = model_->columnName(c);
      if (header_->isSectionHidden(c) || !model_->isLoaded(c) || !autoSized_.contains(name)) continue;
      autoSized_.remove(name);
      header_->resizeSection(c, std::max(contentWidth(c), moneyWidth(c)));
    }
  }
  widenMoneyColumns();
  fitColumns();
}

// An amount cut short reads as another amount: a money column is at least as wide as its
// caption, its widest value and its footer sum, unless the user made it narrower himself.
int GridView::moneyWidth(int column) const {
  // Zero stands for "no demand", so callers can put the result into std::max without asking what
  // kind of column it is.
  if (column < 0 || model_->format(column).display != Display::Money || !model_->isLoaded(column)) return 0;
  auto cached = moneyWidths_.constFind(column);
  int values = 0;
  // Finding the extremes means reading all the rows, so the result is kept per column and holds as
  // long as the generation does.
  if (cached != moneyWidths_.constEnd() && cached->first == model_->generation()) {
    values = cached->second;
  } else {
    // The widest amount is the largest or the most negative one.
    const int n = model_->sourceRowCount();
    bool any = false;
    double low = 0, high = 0;
    const bool units = !model_->format(column).unitColumn.isEmpty();
    QSet<QString> unitTexts;
    for (int r = 0; r < n; ++r) {
      const QVariant v = model_->value(r, column);
      // Nulls and values that do not convert to a number have no part in the extremes.
      if (db::isNull(v)) continue;
      bool ok = false;
      const double d = v.toDouble(&ok);
      if (!ok) continue;
      if (!any || d < low) low = d;
      if (!any || d > high) high = d;
      any = true;
      if (units) unitTexts.insert(model_->unitText(r, column));
    }
    if (any) {
      const QFontMetrics fm(tree_->font());
      values = std::max(fm.horizontalAdvance(moneyText(low)), fm.horizontalAdvance(moneyText(high))) + 14;
      // The widest amount beside the widest unit: no amount is cut to make room for its currency.
      int unit = 0;
      for (const QString& u : std::as_const(unitTexts))
        if (!u.isEmpty()) unit = std::max(unit, fm.horizontalAdvance(u' ' + u));
      values += unit;
    }
    // Only the width of the amounts and units is kept. Caption, footer sum and indentation can
    // change without a new generation and are added afresh below.
    moneyWidths_.insert(column, {model_->generation(), values});
  }
  int width = std::max(defaultWidth(column), values);
  // The sum counts only while the footer is shown, which is why setFooterVisible asks for the
  // widths again when it turns the footer on.
  if (!footer_->isHidden()) {
    const QString sum = model_->summaryText(column);
    if (!sum.isEmpty()) width = std::max(width, footer_->fontMetrics().horizontalAdvance(sum) + 14);
  }
  // The first visible column also holds the tree's indentation. At 18 pixels a level and two group
  // levels it needs 18 * (2 + 1) = 54 pixels more.
  if (model_->groupDepth() > 0 && column == tree_->firstVisibleColumn())
    width += tree_->indentation() * (model_->groupDepth() + 1);
  return width;
}

int GridView::columnFloor(int column) const {
  constexpr int kMinWidth = 16;
  const QString name = model_->columnName(column);
  // A width the user dragged outranks the demands of amounts and set minimums; only the 16 pixels
  // remain, so that the column can still be seen and grabbed.
  if (userSized_.contains(name)) return kMinWidth;
  return std::max({kMinWidth, moneyWidth(column), minWidths_.value(name)});
}

void GridView::setColumnMinWidth(const QString& column, int width) {
  const int c = col(column);
  // An unknown column is stored under the name given, and columnFloor finds it later if the
  // model's name is spelled the same way.
  minWidths_.insert(c >= 0 ? model_->columnName(c) : column, width);
  fitColumns();
}

void GridView::widenMoneyColumns() {
  // With auto-width, widening one column must take the room from others, and fitColumns already
  // respects the same floors. Otherwise the loop below only widens and leaves the neighbours as
  // they are.
  if (autoWidth_) {
    fitColumns();
    return;
  }
  for (int c = 0; c < model_->columnCount(); ++c) {
    if (header_->isSectionHidden(c) || model_->format(c).display != Display::Money) continue;
    const int need = columnFloor(c);
    if (header_->sectionSize(c) < need) header_->resizeSection(c, need);
  }
}

void GridView::onCurrentChanged() {
  const int r = currentSourceRow();
  // The row number alone is not enough: row 3 after new data is another row than row 3 before, so
  // a changed generation is reported even when the number is equal.
  if (r == lastCurrent_ && model_->generation() == lastGeneration_) return;
  lastCurrent_ = r;
  lastGeneration_ = model_->generation();
  emit currentRowChanged(r);
}

// Called after sort keys, groups or filters were set on the model, so that several settings lead
// to one pass over the rows. The header is repainted because it shows sort directions and filter
// buttons.
void GridView::commit() {
  model_->commit();
  header_->viewport()->update();
}

void GridView::focusFirstRowIfNone() {
  if (tree_->currentIndex().isValid() || model_->shownRows().empty()) return;
  setCurrentQuietly(model_->indexOfSourceRow(model_->shownRows().front()));
}

// Moves the focus without selecting. The view would open the row's group to show it; a group
// the user closed stays closed.
void GridView::setCurrentQuietly(const QModelIndex& index) {
  // With auto-scroll on, the view scrolls to a new current index by itself, and a tree opens the
  // parents on the way there.
  tree_->setAutoScroll(false);
  tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  tree_->setAutoScroll(true);
  // Walks up through the parents and stops at the first closed one. The list scrolls to the row
  // only when all of them are open.
  bool open = true;
  for (QModelIndex p = index.parent(); p.isValid() && open; p = p.parent()) open = tree_->isExpanded(p);
  if (open) tree_->scrollTo(index);
}

// ---- columns

void GridView::setCaptionFunction(CaptionFunction fn) {
  model_->setCaptionFunction(std::move(fn));
  // Columns declared before their captions took the width of their names: they take that of
  // their captions now, as they would have had the captions come first.
  const bool wasFitting = std::exchange(fitting_, true);
  for (int c = 0; c < model_->columnCount(); ++c) {
    const QString name = model_->columnName(c);
    if (!autoSized_.contains(name)) continue;
    widths_.insert(name, defaultWidth(c));
    header_->resizeSection(c, widths_.value(name));
  }
  fitting_ = wasFitting;
  fitColumns();
  header_->viewport()->update();
  if (chooser_) chooser_->refresh();
}

QString GridView::caption(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->caption(c) : column;
}

void GridView::setColumnDisplay(const QString& column, Display display) {
  const int c = col(column);
  if (c < 0) {
    // The pending entry is created on first use and changed in place, so a display and a unit set
    // separately for the same unknown column end up in one format.
    pendingFormats_[column.toUpper()].display = display;
    return;
  }
  ColumnFormat format = model_->format(c);
  format.display = display;
  model_->setFormat(c, format);
  if (!model_->filterText(c).isEmpty()) commit();
  if (display == Display::Money) widenMoneyColumns();
  tree_->viewport()->update();
  footer_->update();
}

void GridView::setColumnUnit(const QString& column, const QString& unitColumn) {
  const int c = col(column);
  if (c < 0) {
    pendingFormats_[column.toUpper()].unitColumn = unitColumn;
    return;
  }
  ColumnFormat format = model_->format(c);
  format.unitColumn = unitColumn;
  model_->setFormat(c, format);
  // The kept width includes the widest unit text, and changing the unit column does not change the
  // generation, so the entry has to be dropped by hand.
  moneyWidths_.remove(c);
  widenMoneyColumns();
  tree_->viewport()->update();
}

void GridView::setCodeTexts(const QString& column, const QMap<int, QString>& texts) {
  const int c = col(column);
  if (c < 0) {
    pendingFormats_[column.toUpper()] = ColumnFormat{Display::CodeText, texts, {}};
    return;
  }
  ColumnFormat format = model_->format(c);
  format.display = Display::CodeText;
  format.codeTexts = texts;
  model_->setFormat(c, format);
  if (!model_->filterText(c).isEmpty()) commit();
  tree_->viewport()->update();
}

Display GridView::columnDisplay(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->format(c).display : pendingFormats_.value(column.toUpper()).display;
}

// Shows exactly the named columns, in the order given. Unknown and repeated names are skipped, and
// an empty list hides all columns.
void GridView::setVisibleColumns(const QStringList& columns) {
  const SidewaysKeeper keep(tree_);
  QList<int> shown;
  for (const QString& name : columns) {
    const int c = col(name);
    if (c >= 0 && !shown.contains(c)) shown << c;
  }
  // Each column is moved to its place from the left, so places already filled are not disturbed.
  // With A B C D and the list C, A: C moves from 2 to 0, giving C A B D, and A already stands at
  // 1; then B and D are hidden.
  for (int target = 0; target < shown.size(); ++target) {
    const int c = shown[target];
    if (header_->isSectionHidden(c)) header_->showSection(c);
    // The column is now shown on request, so ungrouping has no claim on it any more.
    hiddenByGroup_.remove(model_->columnName(c));
    const int from = header_->visualIndex(c);
    if (from != target) header_->moveSection(from, target);
  }
  for (int c = 0; c < header_->count(); ++c)
    if (!shown.contains(c) && !header_->isSectionHidden(c)) header_->hideSection(c);
  updateTreePosition();
  sizeShownColumns();
  fitColumns();
  footer_->update();
}

QStringList GridView::visibleColumns() const {
  QStringList names;
  for (int v = 0; v < header_->count(); ++v) {
    const int c = header_->logicalIndex(v);
    if (!header_->isSectionHidden(c)) names << model_->columnName(c);
  }
  return names;
}

void GridView::setColumnVisible(const QString& column, bool visible) {
  const int c = col(column);
  // Leaving early when nothing changes avoids new widths and repaints. Unlike showOrHideColumn,
  // this one leaves a shown column at its old place.
  if (c < 0 || visible == !header_->isSectionHidden(c)) return;
  const SidewaysKeeper keep(tree_);
  header_->setSectionHidden(c, !visible);
  if (visible) hiddenByGroup_.remove(column);
  updateTreePosition();
  sizeShownColumns();
  fitColumns();
  footer_->update();
}

bool GridView::isColumnVisible(const QString& column) const {
  const int c = col(column);
  return c >= 0 && !header_->isSectionHidden(c);
}

void GridView::userSetColumnVisible(const QString& column, bool visible) { userSetColumnsVisible({{column, visible}}); }

void GridView::userSetColumnsVisible(const QList<std::pair<QString, bool>>& changes) {
  const SidewaysKeeper keep(tree_);
  bool unloaded = false;
  // The call stands left of || on purpose: the other way round, it would be skipped for the
  // columns after the first unloaded one.
  for (const auto& [column, visible] : changes) unloaded = showOrHideColumn(column, visible) || unloaded;
  updateTreePosition();
  sizeShownColumns();
  fitColumns();
  footer_->update();
  // Asked once, after all changes, so the list holds the final set of columns and the rows are
  // read one time.
  if (unloaded && reload_) reload_(neededColumns());
}

bool GridView::showOrHideColumn(const QString& column, bool visible) {
  const int c = col(column);
  if (c < 0) return false;
  if (visible && header_->isSectionHidden(c)) {
    // A column brought into view joins the end of the visible ones.
    header_->showSection(c);
    hiddenByGroup_.remove(column);
    // Finds the view position of the last visible column other than this one; it stays -1 when
    // this is the only visible one, and then no move is needed.
    int last = -1;
    for (int v = 0; v < header_->count(); ++v) {
      const int l = header_->logicalIndex(v);
      if (l != c && !header_->isSectionHidden(l)) last = v;
    }
    const int from = header_->visualIndex(c);
    // Taking a column out shifts those to its right one place left. With the last visible at 3, a
    // column from place 1 goes to 3, as that one slides to 2, while a column from place 5 goes to
    // 4.
    if (last >= 0) header_->moveSection(from, from < last ? last : last + 1);
  } else if (!visible && !header_->isSectionHidden(c)) {
    header_->hideSection(c);
  }
  return visible && !model_->isLoaded(c);
}

void GridView::setColumnWidth(const QString& column, int width) {
  const int c = col(column);
  if (width <= 0) return;
  // The name is stored even when the column is not known yet; initNewColumns picks the width up
  // from there.
  widths_.insert(c >= 0 ? model_->columnName(c) : column, width);
  autoSized_.remove(c >= 0 ? model_->columnName(c) : column);
  if (c >= 0) header_->resizeSection(c, width);
}

int GridView::columnWidth(const QString& column) const {
  const int c = col(column);
  if (c < 0) return 0;
  // A hidden section reports size 0, so its width comes from widths_. saveLayout depends on this
  // to write a usable width for hidden columns.
  if (!header_->isSectionHidden(c)) return header_->sectionSize(c);
  return widths_.value(model_->columnName(c), defaultWidth(c));
}

void GridView::onSectionResized(int logical, int, int newSize) {
  // The widths the columns share the grid by are the ones the program, the user or the
  // contents gave them, never the shares of the moment: a grid squeezed once (a window still
  // being laid out) would otherwise keep the squeezed proportions for good.
  if (newSize > 0 && !fitting_) widths_.insert(model_->columnName(logical), newSize);
  // Hiding a section also arrives here, with a new size of 0, and must not count as a width. A
  // resize while the mouse is down on the header is taken as the user's own.
  const bool byUser = header_->isMousePressed() && newSize > 0;
  if (byUser) {
    autoSized_.remove(model_->columnName(logical));
    userSized_.insert(model_->columnName(logical));
  }
  // The fitting_ test ends the recursion: fitColumns resizes sections, and those resizes come back
  // to this method.
  if (autoWidth_ && !fitting_ && newSize > 0) {
    fitColumns(logical);
    // What the user sees after his own resize is the layout to keep sharing by.
    if (byUser)
      for (int c = 0; c < header_->count(); ++c)
        if (!header_->isSectionHidden(c)) widths_.insert(model_->columnName(c), header_->sectionSize(c));
  }
  footer_->update();
}

int GridView::preferredWidth(int column) const {
  // At least 1, so that a column still free always adds to the total the shares are divided by.
  return std::max(1, widths_.value(model_->columnName(column), header_->sectionSize(column)));
}

void GridView::setAutoWidth(bool on) {
  autoWidth_ = on;
  tree_->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  fitColumns();
}

// With auto-width the visible columns share the width of the rows in proportion to their
// widths, none narrower than its minimum; a column the user resizes keeps its new width and
// the columns right of it share what is left.
void GridView::fitColumns(int resized) {
  if (!autoWidth_ || fitting_) return;
  std::vector<int> visible;
  for (int v = 0; v < header_->count(); ++v) {
    const int c = header_->logicalIndex(v);
    if (!header_->isSectionHidden(c)) visible.push_back(c);
  }
  if (visible.empty()) return;
  const int available = tree_->viewport()->width();
  // Before the first layout the viewport may have no width, and sharing out nothing would press
  // all columns to their floors. The viewportResized signal brings another call later.
  if (available <= 0) return;
  fitting_ = true;
  size_t from = 0;
  int room = available;
  if (resized >= 0) {
    auto it = std::find(visible.begin(), visible.end(), resized);
    if (it != visible.end()) {
      // Sharing starts after the resized column. It and those left of it keep their sizes, which
      // are taken off the room.
      from = static_cast<size_t>(it - visible.begin()) + 1;
      for (size_t i = 0; i < from; ++i) room -= header_->sectionSize(visible[i]);
      if (from == visible.size()) {
        // The last column was resized: it takes exactly what is left.
        header_->resizeSection(resized, std::max(columnFloor(resized), header_->sectionSize(resized) + room));
        fitting_ = false;
        return;
      }
    }
  }
  // Shares in proportion; a column whose share falls below its minimum gets the minimum and
  // the others share the rest again.
  const size_t count = visible.size() - from;
  // -1 marks a column still sharing; any other value is a fixed floor. There is at least one
  // column here, because the case of the last one resized has returned above.
  std::vector<int> width(count, -1);
  // Example: room 300, preferred widths 100, 100 and 400, floors 80, 16 and 16. The shares are 50,
  // 50 and 200, so the first is fixed at 80. The second pass shares 220 in the ratio 100 to 400,
  // giving 44 and 176, and nothing changes. A pass that goes on fixes at least one column, so the
  // loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    int left = room;
    qint64 total = 0;
    for (size_t i = 0; i < count; ++i) {
      if (width[i] >= 0)
        left -= width[i];
      else
        total += preferredWidth(visible[from + i]);
    }
    if (total == 0) break;
    for (size_t i = 0; i < count; ++i) {
      if (width[i] >= 0) continue;
      const int c = visible[from + i];
      // Multiplied in 64 bits before dividing, so that wide columns do not overflow an int. A
      // negative rest counts as 0 and sends the column to its floor.
      const qint64 share = static_cast<qint64>(preferredWidth(c)) * std::max(0, left) / total;
      if (share < columnFloor(c)) {
        width[i] = columnFloor(c);
        changed = true;
      }
    }
  }
  int used = 0;
  for (size_t i = 0; i < count; ++i)
    if (width[i] >= 0) used += width[i];
  qint64 total = 0;
  // The last free column takes what the others leave, so the pixels lost in rounding down are not
  // left as a gap: 100 shared by three equal columns gives 33, 33 and 34.
  size_t lastFree = count;
  for (size_t i = 0; i < count; ++i)
    if (width[i] < 0) {
      total += preferredWidth(visible[from + i]);
      lastFree = i;
    }
  const int left = room - used;
  int given = 0;
  for (size_t i = 0; i < count; ++i) {
    if (width[i] >= 0) continue;
    const int c = visible[from + i];
    width[i] = i == lastFree ? left - given
                             : static_cast<int>(static_cast<qint64>(preferredWidth(c)) * left / total);
    width[i] = std::max(columnFloor(c), width[i]);
    given += width[i];
  }
  // If the floors together exceed the room, the subtraction below gives less than the last column
  // already has, so it keeps its floor and the columns run past the edge.
  if (lastFree == count) {
    // Every column is at its minimum: the last one takes what is left over, if anything.
    width[count - 1] = std::max(width[count - 1], room - (used - width[count - 1]));
  }
  // fitting_ is still set here, so these resizes are not stored as preferred widths; the flag is
  // cleared only afterwards.
  for (size_t i = 0; i < count; ++i) header_->resizeSection(visible[from + i], width[i]);
  fitting_ = false;
}

void GridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  footer_->update();
}

void GridView::updateTreePosition() {
  // The tree position is the column that carries indentation and branch markers. If it stayed on a
  // column that was hidden or moved away, the groups would lose their open and close markers or
  // show them in mid-row.
  const int first = tree_->firstVisibleColumn();
  if (first >= 0 && tree_->treePosition() != first) tree_->setTreePosition(first);
}

void GridView::setBands(const QList<Band>& bands) {
  QList<detail::BandBar::Band> own;
  for (const Band& b : bands) own.push_back({b.caption, b.columns});
  bandBar_->setBands(own);
}

QString GridView::bandOf(const QString& column) const { return bandBar_->bandOf(column); }

QList<QRect> GridView::bandRects(const QString& caption) const {
  QList<QRect> rects;
  const auto& bands = bandBar_->bands();
  // Several bands may share a caption, so all of them are searched. The rectangles are moved from
  // the bar's coordinates to the grid's.
  for (int b = 0; b < bands.size(); ++b)
    if (bands.at(b).caption == caption)
      for (const QRect& r : bandBar_->bandRects(b)) rects << r.translated(bandBar_->pos());
  return rects;
}

void GridView::setHeaderVisible(bool on) {
  tree_->setHeaderHidden(!on);
  bandBar_->setVisible(on && !bandBar_->bands().isEmpty());
}

void GridView::setFooterVisible(bool on) {
  footer_->setVisible(on);
  if (on) widenMoneyColumns();
}

// Asks isHidden() and not isVisible(), which would also be false while the window around the grid
// is not shown yet.
bool GridView::isFooterVisible() const { return !footer_->isHidden(); }

// ---- footer

void GridView::setSummary(const QString& column, Summary summary) {
  const int c = col(column);
  if (c >= 0)
    model_->setSummary(c, summary);
  else
    pendingSummaries_.insert(column.toUpper(), summary);
}

void GridView::userSetSummary(int column, Summary summary) { model_->setSummary(column, summary); }

Summary GridView::summary(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->summary(c) : Summary::None;
}

QVariant GridView::summaryValue(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->summaryValue(c) : QVariant();
}

QString GridView::summaryText(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->summaryText(c) : QString();
}

// ---- sorting

void GridView::setSortColumns(const QList<SortColumn>& columns) {
  GridModel::SortKeys keys;
  for (const SortColumn& s : columns) {
    // Unknown columns are dropped, and of a column named twice the first mention counts.
    const int c = col(s.column);
    if (c >= 0 && std::none_of(keys.begin(), keys.end(), [c](const auto& k) { return k.first == c; }))
      keys.emplace_back(c, s.order);
  }
  model_->setSortKeys(std::move(keys));
  commit();
}

QList<SortColumn> GridView::sortColumns() const {
  QList<SortColumn> out;
  for (const auto& k : model_->sortKeys()) out.append({model_->columnName(k.first), k.second});
  return out;
}

// A click sorts by the column alone (again: the other way round); Shift adds the column to
// the sorting or turns it round there; Ctrl takes it out. Grouped columns keep their order.
void GridView::onHeaderClicked(int logical) {
  // sectionClicked carries no modifier keys, so they are asked from the header, which holds them
  // for the click.
  const Qt::KeyboardModifiers mods = header_->clickModifiers();
  GridModel::SortKeys keys = model_->sortKeys();
  auto it = std::find_if(keys.begin(), keys.end(), [logical](const auto& k) { return k.first == logical; });
  if (mods & Qt::ControlModifier) {
    if (it == keys.end()) return;
    keys.erase(it);
  } else if (mods & Qt::ShiftModifier) {
    if (it != keys.end())
      it->second = it->second == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
      keys.emplace_back(logical, Qt::AscendingOrder);
  } else {
    Qt::SortOrder order = Qt::AscendingOrder;
    // A plain click throws out the sort keys of ungrouped columns and keeps those of grouped ones,
    // which stay in front and hold the groups in order.
    const auto& groups = model_->groupColumns();
    GridModel::SortKeys own;
    for (const auto& k : keys)
      if (std::find(groups.begin(), groups.end(), k.first) != groups.end()) own.push_back(k);
    // Turns to descending only when the clicked column is ascending and is the one ungrouped key.
    // Sorted by A alone, a click on A turns it round; sorted by A and B, the same click leaves A
    // ascending and drops B.
    if (it != keys.end() && it->second == Qt::AscendingOrder &&
        std::count_if(keys.begin(), keys.end(),
                      [&](const auto& k) { return std::find(groups.begin(), groups.end(), k.first) == groups.end(); }) == 1)
      order = Qt::DescendingOrder;
    own.emplace_back(logical, order);
    keys = std::move(own);
  }
  model_->setSortKeys(std::move(keys));
  commit();
}

// ---- grouping

void GridView::applyGrouping(const QStringList& columns) {
  std::vector<int> groups;
  for (const QString& name : columns) {
    const int c = col(name);
    if (c >= 0 && std::find(groups.begin(), groups.end(), c) == groups.end()) groups.push_back(c);
  }
  // A copy and not a reference, as the old columns are still compared after the new list is made.
  const std::vector<int> old = model_->groupColumns();
  // A column leaving the grouping comes back into view only if grouping had hidden it; one hidden
  // by other means stays hidden. The remove() in the condition also clears the mark.
  for (int c : old)
    if (std::find(groups.begin(), groups.end(), c) == groups.end() && hiddenByGroup_.remove(model_->columnName(c)))
      header_->showSection(c);
  for (int c : groups)
    if (std::find(old.begin(), old.end(), c) == old.end() && !header_->isSectionHidden(c)) {
      header_->hideSection(c);
      hiddenByGroup_.insert(model_->columnName(c));
    }
  // The exceptions are group paths built on the old columns and do not carry over to other groups.
  // The same grouping set again keeps them.
  if (groups != old) expansionExceptions_.clear();
  // No commit here: setGrouping and restoreLayout do that themselves, the latter after more
  // changes.
  model_->setGroupColumns(std::move(groups));
}

void GridView::setGrouping(const QStringList& columns) {
  const SidewaysKeeper keep(tree_);
  applyGrouping(columns);
  commit();
  updateTreePosition();
  fitColumns();
}

QStringList GridView::grouping() const {
  QStringList names;
  for (int c : model_->groupColumns()) names << model_->columnName(c);
  return names;
}

void GridView::setGroupRowParts(bool caption, bool count) {
  model_->setGroupRowParts(caption, count);
  tree_->viewport()->update();
}

void GridView::applyExpansion() {
  if (model_->groupDepth() == 0) return;
  // Opening groups makes the tree emit the signals a user's click would; the flag stops
  // rememberExpansion from recording them as exceptions.
  applyingExpansion_ = true;
  // Groups are opened here but not closed by default, so with a default of closed the tree must
  // already be collapsed, as it is after a reset.
  if (expandByDefault_) tree_->expandAll();
  if (!expansionExceptions_.isEmpty())
    for (int g = 0; g < model_->groupCount(); ++g)
      if (expansionExceptions_.contains(model_->groupPath(g)))
        tree_->setExpanded(model_->groupIndex(g), !expandByDefault_);
  applyingExpansion_ = false;
}

void GridView::rememberExpansion(const QModelIndex& index, bool expanded) {
  if (applyingExpansion_) return;
  const int g = model_->groupOf(index);
  if (g < 0) return;
  const QString path = model_->groupPath(g);
  // Only departures from the default are stored. With groups open by default, closing one adds its
  // path and opening it again removes it, so groups that appear later simply follow the default.
  if (expanded == expandByDefault_)
    expansionExceptions_.remove(path);
  else
    expansionExceptions_.insert(path);
}

void GridView::expandAll() {
  expandByDefault_ = true;
  expansionExceptions_.clear();
  applyExpansion();
}

void GridView::collapseAll() {
  expandByDefault_ = false;
  expansionExceptions_.clear();
  // applyExpansion does not close groups, so this is done directly, under the same flag.
  applyingExpansion_ = true;
  tree_->collapseAll();
  applyingExpansion_ = false;
}

// ---- filters

void GridView::setColumnFilter(const QString& column, const QVariantList& values, const QString& contains) {
  const int c = col(column);
  if (c < 0) return;
  model_->setColumnFilter(c, values, contains);
  filterEdited();
}

QVariantList GridView::columnFilterValues(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->filterValues(c) : QVariantList();
}

QString GridView::columnFilterText(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->filterText(c) : QString();
}

void GridView::clearFilter() {
  // Only columns that have a filter are touched, and the rows are filtered once, after the loop.
  for (int c = 0; c < model_->columnCount(); ++c)
    if (!model_->filterValues(c).isEmpty() || !model_->filterText(c).isEmpty()) model_->setColumnFilter(c, {}, {});
  filterEdited();
}

bool GridView::hasFilter() const { return model_->hasColumnFilter(); }

// The order counts: commit() settles which rows are shown, the focus then goes to the first of
// them if nothing is current, and listeners hear of the change when the grid is finished.
void GridView::filterEdited() {
  commit();
  focusFirstRowIfNone();
  updateFilterBar();
  emit filterChanged();
}

QVariantList GridView::distinctValues(const QString& column) const {
  const int c = col(column);
  return c >= 0 ? model_->distinctValues(c) : QVariantList();
}

void GridView::setRowFilter(RowFilter filter) {
  model_->setRowFilter(std::move(filter));
  commit();
  focusFirstRowIfNone();
}

void GridView::refilter() {
  // For a row filter whose function is the same but whose answers have changed: the function
  // cannot show this to the model, so the earlier result has to be discarded first.
  model_->invalidateFilter();
  commit();
  focusFirstRowIfNone();
}

int GridView::shownRowCount() const { return static_cast<int>(model_->shownRows().size()); }

void GridView::updateFilterBar() {
  QStringList parts;
  for (int c = 0; c < model_->columnCount(); ++c) {
    const QVariantList values = model_->filterValues(c);
    const QString text = model_->filterText(c);
    if (values.isEmpty() && text.isEmpty()) continue;
    QStringList conditions;
    if (!values.isEmpty()) {
      QStringList shown;
      for (const QVariant& v : values) {
        // Five values are written out and further ones become a single ellipsis, so seven chosen
        // values show as five and "…".
        if (shown.size() == 5) {
          shown << QStringLiteral("…");
          break;
        }
        shown << (db::isNull(v) ? QStringLiteral("(Пустые)") : model_->valueText(c, v));
      }
      conditions << QStringLiteral("= ") + shown.join(QStringLiteral(", "));
    }
    if (!text.isEmpty()) conditions << QStringLiteral("содержит «%1»").arg(text);
    parts << QStringLiteral("[%1] %2").arg(model_->caption(c), conditions.join(QStringLiteral(" и ")));
  }
  filterLabel_->setText(parts.join(QStringLiteral("  и  ")));
  filterBar_->setVisible(!parts.isEmpty());
}

void GridView::showFilterPopup(const QString& column) {
  const int c = col(column);
  if (c < 0) return;
  auto* popup = new detail::FilterPopup(model_, c, this);
  // The column is captured by name, so the index is looked up again when the filter is applied.
  popup->onApply = [this, column](const QVariantList& values, const QString& contains) {
    setColumnFilter(column, values, contains);
  };
  // For a column scrolled partly out on the left the position is negative; the popup then opens at
  // the header's left edge.
  const int x = std::max(0, header_->sectionViewportPosition(c));
  popup->move(header_->mapToGlobal(QPoint(x, header_->height())));
  popup->show();
  popup->containsEdit()->setFocus();
}

// ---- selection and the current row

QList<int> GridView::selectedSourceRows() const {
  const QItemSelection selection = tree_->selectionModel()->selection();
  const int n = model_->sourceRowCount();
  std::vector<char> marked(n, 0);
  bool any = false;
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      // Selected group rows have no source row and fall out here. The parent is needed because row
      // numbers start again at 0 within each group.
      const int r = model_->sourceRow(model_->index(row, 0, range.parent()));
      if (r >= 0 && r < n) marked[r] = any = true;
    }
  }
  QList<int> rows;
  if (!any) return rows;
  for (int r : model_->shownRows())
    if (marked[r]) rows.append(r);
  return rows;
}

QVariantList GridView::selectedKeys() const {
  QVariantList keys;
  const int key = keyColumn();
  if (key < 0) return keys;
  for (int r : selectedSourceRows()) keys << model_->value(r, key);
  return keys;
}

int GridView::currentSourceRow() const { return model_->sourceRow(tree_->currentIndex()); }

QVariant GridView::currentKey() const {
  const int key = keyColumn();
  const int r = currentSourceRow();
  return key >= 0 && r >= 0 ? model_->value(r, key) : QVariant();
}

bool GridView::setCurrentSourceRow(int sourceRow) {
  const QModelIndex index = model_->indexOfSourceRow(sourceRow);
  if (!index.isValid()) return false;
  // Unlike setCurrentQuietly, this opens the groups around the row. The tree reports it as
  // expanded, so rememberExpansion keeps those groups open over later resets.
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
  return true;
}

bool GridView::locate(const QVariant& key) {
  // Fails for a null key and when the grid has no usable key column. Otherwise the first row with
  // an equal key text is taken, and the result is false if that row has no place in the list at
  // present.
  const int kc = keyColumn();
  if (kc < 0 || db::isNull(key)) return false;
  const QString wanted = keyText(key);
  const int n = model_->sourceRowCount();
  for (int r = 0; r < n; ++r)
    if (keyText(model_->cachedValue(r, kc)) == wanted) return setCurrentSourceRow(r);
  return false;
}

void GridView::selectAll() { tree_->selectAll(); }

void GridView::clearSelection() { tree_->clearSelection(); }

// ---- hooks

void GridView::setStyleFunction(StyleFunction fn) {
  model_->setStyleFunction(std::move(fn));
  tree_->viewport()->update();
}

void GridView::setEvenRowColor(const QColor& color) {
  // An invalid colour switches the striping off and leaves the palette as it was.
  if (color.isValid()) {
    QPalette pal = tree_->palette();
    pal.setColor(QPalette::AlternateBase, color);
    tree_->setPalette(pal);
  }
  tree_->setAlternatingRowColors(color.isValid());
}

void GridView::setLinkFunction(LinkFunction fn) { link_ = std::move(fn); }

void GridView::setReloadFunction(ReloadFunction fn) { reload_ = std::move(fn); }

// ---- layouts
//
// Format (QDataStream, Qt 6.0 encoding): magic "GLAY", version, the parts it carries; every
// column in view order with its name, visibility and width, then per part its summary kind
// and its filter (contains text and chosen values, each with a Null flag); the sort columns
// with their direction; the group columns.

QByteArray GridView::saveLayout(LayoutParts parts) const {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // Fixes the encoding of strings and variants, so that a layout written under one Qt version
  // reads the same under another; restoreLayout must set the same value.
  out.setVersion(QDataStream::Qt_6_0);
  out << kLayoutMagic << kLayoutVersion << quint8(int(parts));
  out << qint32(header_->count());
  for (int v = 0; v < header_->count(); ++v) {
    const int c = header_->logicalIndex(v);
    const QString name = model_->columnName(c);
    out << name << !header_->isSectionHidden(c) << qint32(columnWidth(name));
    if (parts & LayoutSummaries) out << qint8(model_->summary(c));
    if (parts & LayoutFilter) {
      const QVariantList values = model_->filterValues(c);
      out << model_->filterText(c) << qint32(values.size());
      for (const QVariant& value : values) {
        const bool null = db::isNull(value);
        out << null;
        if (!null) out << value;
      }
    }
  }
  const auto& keys = model_->sortKeys();
  out << qint32(keys.size());
  // Columns are written by name, not by index, so a layout still fits when the source delivers its
  // columns in another order.
  for (const auto& k : keys) out << model_->columnName(k.first) << qint8(k.second);
  const auto& groups = model_->groupColumns();
  out << qint32(groups.size());
  for (int c : groups) out << model_->columnName(c);
  return bytes;
}

// Works in two halves: the whole layout is read into local variables first and only then applied.
// Each "return false" lies in the first half, so a damaged layout leaves the grid as it was.
bool GridView::restoreLayout(const QByteArray& layout) {
  struct Column {
    QString name;
    bool visible = false;
    qint32 width = 0;
    qint8 summary = 0;
    QString filterText;
    QVariantList filterValues;
  };
  QDataStream in(layout);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  quint16 version = 0;
  quint8 partBits = 0;
  in >> magic >> version >> partBits;
  if (in.status() != QDataStream::Ok || magic != kLayoutMagic || version != kLayoutVersion) return false;
  const LayoutParts parts = LayoutParts(int(partBits));
  qint32 count = 0;
  in >> count;
  // Checked before the count is used as a size, so that a damaged number cannot ask for a huge or
  // negative allocation.
  if (count < 0 || count > kMaxLayoutItems) return false;
  std::vector<Column> stored(count);
  for (Column& c : stored) {
    in >> c.name >> c.visible >> c.width;
    if (parts & LayoutSummaries) in >> c.summary;
    if (parts & LayoutFilter) {
      qint32 n = 0;
      in >> c.filterText >> n;
      if (n < 0 || n > kMaxLayoutItems) return false;
      // The loop also ends when the stream fails, so a short layout that claims many values does
      // not add empty ones up to the claimed number.
      for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        bool null = false;
        QVariant v;
        in >> null;
        if (!null) in >> v;
        c.filterValues << v;
      }
    }
    if (in.status() != QDataStream::Ok) return false;
  }
  QList<SortColumn> sort;
  qint32 sortCount = 0;
  in >> sortCount;
  if (sortCount < 0 || sortCount > kMaxLayoutItems) return false;
  for (qint32 i = 0; i < sortCount; ++i) {
    QString name;
    qint8 order = 0;
    in >> name >> order;
    sort.append({name, order == Qt::DescendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder});
  }
  QStringList groups;
  qint32 groupCount = 0;
  in >> groupCount;
  if (groupCount < 0 || groupCount > kMaxLayoutItems) return false;
  for (qint32 i = 0; i < groupCount; ++i) {
    QString name;
    in >> name;
    groups << name;
  }
  // The loops for sorting and groups do not check the stream themselves; a failed QDataStream
  // keeps its status, so one test here covers both.
  if (in.status() != QDataStream::Ok) return false;

  const SidewaysKeeper keep(tree_);
  // Grouping first: it hides and shows columns, and the stored visibility has the last word.
  applyGrouping(groups);
  // Marks all restored group columns as hidden by grouping, even one that was hidden already, so
  // that ungrouping brings them back into view.
  hiddenByGroup_.clear();
  for (int c : model_->groupColumns()) hiddenByGroup_.insert(model_->columnName(c));
  GridModel::SortKeys keys;
  for (const SortColumn& s : sort) {
    const int c = col(s.column);
    if (c >= 0 && std::none_of(keys.begin(), keys.end(), [c](const auto& k) { return k.first == c; }))
      keys.emplace_back(c, s.order);
  }
  model_->setSortKeys(std::move(keys));

  // Cleared for all columns first, so that a column the layout does not mention does not keep an
  // old filter.
  if (parts & LayoutFilter)
    for (int c = 0; c < model_->columnCount(); ++c) model_->setColumnFilter(c, {}, {});
  // Counts only columns the grid still has. If A, X and B are stored and X is gone, A goes to
  // place 0 and B to 1, without a hole.
  int target = 0;
  for (const Column& s : stored) {
    const int c = col(s.name);
    if (c < 0) continue;  // a column this grid no longer has
    const int from = header_->visualIndex(c);
    if (from != target) header_->moveSection(from, target);
    ++target;
    if (s.width > 0) {
      widths_.insert(model_->columnName(c), s.width);
      autoSized_.remove(model_->columnName(c));
      header_->resizeSection(c, s.width);
    }
    header_->setSectionHidden(c, !s.visible);
    // A stored kind other than sum or count becomes None, so an unknown number does not reach the
    // model.
    if (parts & LayoutSummaries)
      model_->setSummary(c, s.summary == int(Summary::Sum)     ? Summary::Sum
                            : s.summary == int(Summary::Count) ? Summary::Count
                                                               : Summary::None);
    if (parts & LayoutFilter) model_->setColumnFilter(c, s.filterValues, s.filterText);
  }
  // One commit for grouping, sorting and filters together, after which there are shown rows for
  // focusFirstRowIfNone to choose from.
  commit();
  updateTreePosition();
  fitColumns();
  footer_->update();
  focusFirstRowIfNone();
  if (parts & LayoutFilter) emit filterChanged();
  return true;
}

// ---- user commands

void GridView::showColumnChooser() {
  // Created on first use and kept; refresh() brings its list up to date each time it is opened.
  if (!chooser_) chooser_ = new detail::ColumnChooser(this);
  chooser_->refresh();
  chooser_->show();
  chooser_->raise();
}

void GridView::showHeaderMenu(const QPoint& pos) {
  // Negative to the right of the last column; the menu then leaves out the entries that concern a
  // single column.
  const int c = header_->logicalIndexAt(pos);
  QMenu menu(this);
  if (c >= 0) {
    const QString name = model_->columnName(c);
    menu.addAction(QStringLiteral("Сортировать по возрастанию"), this,
                   [this, name] { setSortColumns({{name, Qt::AscendingOrder}}); });
    menu.addAction(QStringLiteral("Сортировать по убыванию"), this,
                   [this, name] { setSortColumns({{name, Qt::DescendingOrder}}); });
    const auto& keys = model_->sortKeys();
    if (std::any_of(keys.begin(), keys.end(), [c](const auto& k) { return k.first == c; }))
      menu.addAction(QStringLiteral("Отменить сортировку"), this, [this, c] {
        // Takes the keys afresh and removes this column alone, so the others keep their order and
        // direction.
        GridModel::SortKeys rest = model_->sortKeys();
        rest.erase(std::remove_if(rest.begin(), rest.end(), [c](const auto& k) { return k.first == c; }), rest.end());
        model_->setSortKeys(std::move(rest));
        commit();
      });
    menu.addSeparator();
    // The name goes to the end of the present grouping and so becomes its innermost level.
    menu.addAction(QStringLiteral("Группировать по этому столбцу"), this,
                   [this, name] { setGrouping(grouping() << name); });
  }
  if (!model_->groupColumns().empty()) {
    for (const QString& g : grouping())
      menu.addAction(QStringLiteral("Убрать группировку по «%1»").arg(caption(g)), this, [this, g] {
        QStringList rest = grouping();
        rest.removeAll(g);
        setGrouping(rest);
      });
  }
  menu.addSeparator();
  if (c >= 0) {
    const QString name = model_->columnName(c);
    menu.addAction(QStringLiteral("Фильтр..."), this, [this, name] { showFilterPopup(name); });
  }
  if (hasFilter()) menu.addAction(QStringLiteral("Сбросить фильтр"), this, &GridView::clearFilter);
  menu.addSeparator();
  if (c >= 0) {
    const QString name = model_->columnName(c);
    menu.addAction(QStringLiteral("Скрыть столбец"), this, [this, name] { userSetColumnVisible(name, false); });
  }
  menu.addAction(QStringLiteral("Выбор столбцов..."), this, &GridView::showColumnChooser);
  menu.exec(header_->mapToGlobal(pos));
}

}  // namespace grid
