/*
 * Shows one record as a two-column table whose rows are field names. order_ holds the names met so
 * far in card order and hidden_ those switched off; the visible rows are order_ without the hidden
 * names and those that neither the source nor setRows() knows. rebuild() hands that list to the
 * model, puts the current row back, and refreshes the row heights and the customisation list. The
 * model stores names alone and asks the card for captions, values and formats as it paints, so a
 * new record needs only a repaint and new heights. Dragging, the actions and the customisation
 * list all end in moveRow() or setRowVisible(), the two methods that emit rowsChanged().
 */
#include "platform/grid/card_view.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QDataStream>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/grid/cell_delegate.h"

namespace grid {

namespace {

constexpr quint32 kCardMagic = 0x47435244;  // "GCRD"
constexpr quint16 kCardVersion = 1;
const QString kRowMime = QStringLiteral("application/x-card-row");
const QColor kCaptionBackground(0xF0, 0xF2, 0xF6);
const QColor kGreyText(0x90, 0x90, 0x90);

}  // namespace

namespace detail {

// The rows shown, caption and value; rows are dragged by name and dropped between others.
class CardModel : public QAbstractTableModel {
 public:
  explicit CardModel(CardView* card) : QAbstractTableModel(card), card_(card) {}

  void setRows(QStringList rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const QStringList& rows() const { return rows_; }
  // Reports both columns of every row as changed without a reset, so the selection and scroll
  // position survive. With no rows there is no valid index to report.
  void valuesChanged() {
    if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
  }

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const QString& field = rows_[index.row()];
    if (index.column() == 0) {
      switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // a long caption is cut at the caption width
          return card_->caption(field);
        case Qt::BackgroundRole:
          return kCaptionBackground;
        case Qt::TextAlignmentRole:
          return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
          return {};
      }
    }
    // From here on the column is the value. The format is looked up by field name for each call,
    // so a changed display takes effect at the next repaint.
    const ColumnFormat format = card_->formatOf(field);
    switch (role) {
      case Qt::DisplayRole:
        // A check box row has no text; its value goes out through CheckStateRole instead, and the
        // other displays give no check state.
        if (format.display == Display::CheckBox) return {};
        return card_->valueText(field);
      case Qt::CheckStateRole:
        if (format.display != Display::CheckBox) return {};
        return isChecked(card_->valueOf(field)) ? Qt::Checked : Qt::Unchecked;
      case Qt::ToolTipRole: {
        const QString text = card_->valueText(field);
        return text.isEmpty() ? QVariant() : QVariant(text);
      }
      case Qt::TextAlignmentRole:
        // Every value is left-aligned, numbers too: the card reads like a form.
        return int(Qt::AlignLeft | Qt::AlignVCenter);
      case Qt::ForegroundRole:
        // Grey wins over the link colour, so while the card is greyed a link is told apart only by
        // its underline.
        if (card_->isGreyed()) return kGreyText;
        if (format.display == Display::Hyperlink) return QColor(0, 0, 0xCC);
        return {};
      case Qt::FontRole:
        if (format.display == Display::Hyperlink) {
          QFont f;
          f.setUnderline(true);
          return f;
        }
        return {};
      default:
        return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // The invalid index stands for the table itself. It has to accept drops, or a row could be
    // dropped only onto another row and not between two or below the last.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override { return {kRowMime}; }

  // Carries the field name rather than a row number, so the drop finds the row by name wherever it
  // then stands. Selection is by single whole rows, so the first index speaks for all of them.
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(kRowMime, rows_.value(indexes.first().row()).toUtf8());
    return data;
  }

  // The target comes in three forms: between rows, `row` is the place to insert at; on a row,
  // `row` is -1 and the parent is that row; on empty space both are missing and the end is meant.
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent) override {
    if (action != Qt::MoveAction || !data->hasFormat(kRowMime)) return false;
    const QString field = QString::fromUtf8(data->data(kRowMime));
    const int from = rows_.indexOf(field);
    // A name this card does not show, such as one dragged from another card, is refused.
    if (from < 0) return false;
    int to = row >= 0 ? row : parent.isValid() ? parent.row() : int(rows_.size());
    // With A B C D, dropping A between C and D gives row 3; once A is out, that place is 2, and
    // the result is B C A D. Moving upwards needs no correction.
    if (from < to) --to;  // the dragged row leaves its old place first
    card_->moveRow(field, to);
    card_->setCurrentRow(field);
    // The move is done here; the view must not remove the dragged row afterwards.
    return false;
  }

 private:
  CardView* card_;
  QStringList rows_;
};

}  // namespace detail

// Rows are single-selection and not editable. The table moves rows by its own drag and drop, and
// the model turns each drop into moveRow(). The captions have a fixed width and the last column
// takes what is left, which is why updateRowHeights() works the value width out from the viewport.
CardView::CardView(QWidget* parent) : QWidget(parent) {
  model_ = new detail::CardModel(this);
  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setItemDelegate(new CellDelegate(table_));
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setShowGrid(false);  // the delegate draws the lines
  table_->setWordWrap(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setDragDropMode(QAbstractItemView::InternalMove);
  table_->setDragEnabled(true);
  table_->setDropIndicatorShown(true);
  table_->setDefaultDropAction(Qt::MoveAction);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->setColumnWidth(0, captionWidth_);
  // The value column changes width with the viewport, and wrapped text then needs other row
  // heights; see eventFilter().
  table_->viewport()->installEventFilter(this);
  connect(table_, &QWidget::customContextMenuRequested, this, &CardView::showMenu);
  // Only the row counts, so a double click on the caption opens the link too. Nothing happens
  // without a link function or when the address is blank after trimming.
  connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const QString field = model_->rows().value(index.row());
    if (formatOf(field).display != Display::Hyperlink || !link_) return;
    const QString address = valueOf(field).toString().trimmed();
    if (!address.isEmpty()) link_(address);
  });

  moveUp_ = new QAction(QStringLiteral("Вверх"), this);
  moveUp_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  // The keyboard focus is normally in the table, a child of the card, so the shortcut has to reach
  // from children as well.
  moveUp_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(moveUp_, &QAction::triggered, this, [this] { moveCurrentRow(-1); });
  moveDown_ = new QAction(QStringLiteral("Вниз"), this);
  moveDown_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
  moveDown_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(moveDown_, &QAction::triggered, this, [this] { moveCurrentRow(1); });
  // A shortcut works only for an action that belongs to a widget; the context menu merely borrows
  // these two.
  addAction(moveUp_);
  addAction(moveDown_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
}

// The customisation form is ours: it goes first, while the card it reports to is still whole.
CardView::~CardView() { delete customization_.data(); }

// ---- data

void CardView::setQuery(const db::Query* query) { setSource(std::make_shared<QuerySource>(query)); }

void CardView::setSource(std::shared_ptr<const RowSource> source) {
  source_ = std::move(source);
  reload();
}

// Rebuilds the name-to-column map, while order_ and hidden_ stay. A field that has left the source
// drops out of view but comes back in its old place and state when a later source brings it. When
// two columns share a name, the later one is shown.
void CardView::reload() {
  fields_.clear();
  const int n = source_ ? source_->columnCount() : 0;
  for (int f = 0; f < n; ++f) {
    const QString name = source_->columnName(f);
    fields_.insert(name, f);
    // Once setRows() has been called, fields new to the card start hidden; before that they start
    // visible.
    meet(name, !declaredMode_);
  }
  rebuild();
}

// The set of rows does not depend on the record, so only the values and their heights are
// refreshed.
void CardView::setRecord(int sourceRow) {
  record_ = sourceRow;
  refreshValues();
}

int CardView::fieldOf(const QString& field) const { return fields_.value(field, -1); }

// Gives an invalid value for a field the source does not have, which includes rows declared in
// setRows() but missing from the query.
QVariant CardView::valueOf(const QString& field) const {
  const int f = fieldOf(field);
  return f >= 0 && source_ ? source_->value(record_, f) : QVariant();
}

QString CardView::valueText(const QString& field) const {
  const int f = fieldOf(field);
  if (f < 0 || !source_) return {};
  return displayText(source_->value(record_, f), formatOf(field), false);
}

void CardView::refreshValues() {
  model_->valuesChanged();
  updateRowHeights();
}

// ---- rows

bool CardView::isKnown(const QString& field) const { return fields_.contains(field) || declared_.contains(field); }

// A row seen for the first time joins the end of the card.
void CardView::meet(const QString& field, bool visible) {
  // `visible` counts only at the first meeting; a name already in the order keeps its place and
  // state, whoever names it again.
  if (order_.contains(field)) return;
  order_ << field;
  if (!visible) hidden_.insert(field);
}

// Works before or after the source is set. Fields of a source already there were met as visible,
// so those not named are hidden here; fields that come later are hidden by reload(), which looks
// at declaredMode_.
void CardView::setRows(const QStringList& fields) {
  declaredMode_ = true;
  declared_ = fields;
  for (const QString& f : fields) meet(f, true);
  for (auto it = fields_.constBegin(); it != fields_.constEnd(); ++it)
    if (!fields.contains(it.key())) hidden_.insert(it.key());
  rebuild();
}

QStringList CardView::rows() const {
  QStringList out;
  for (const QString& f : order_)
    if (isKnown(f)) out << f;
  return out;
}

// The named rows go to the front in the order given, and a name given twice counts once. With the
// order A B C D, asking for C, A gives C A B D with B and D hidden. A name not known yet is stored
// too and shows once a source brings it.
void CardView::setVisibleRows(const QStringList& fields) {
  QStringList shown;
  for (const QString& f : fields)
    if (!shown.contains(f)) shown << f;
  QStringList order = shown;
  for (const QString& f : std::as_const(order_))
    if (!shown.contains(f)) order << f;
  order_ = order;
  hidden_.clear();
  for (const QString& f : std::as_const(order_))
    if (!shown.contains(f)) hidden_.insert(f);
  rebuild();
}

QStringList CardView::visibleRows() const {
  QStringList out;
  for (const QString& f : order_)
    if (isKnown(f) && !hidden_.contains(f)) out << f;
  return out;
}

void CardView::setRowVisible(const QString& field, bool visible) {
  // Fields of the source and declared rows have been met already, so a name that is new here is
  // one the card cannot show yet. meet() records its state, and the next line returns without a
  // rebuild or a signal.
  meet(field, visible);
  if (visible == !hidden_.contains(field)) return;
  if (visible)
    hidden_.remove(field);
  else
    hidden_.insert(field);
  rebuild();
  emit rowsChanged();
}

bool CardView::isRowVisible(const QString& field) const { return isKnown(field) && !hidden_.contains(field); }

// `position` counts visible rows only and is clamped to them, so a place past the end means the
// last one. A hidden or unknown field, or a move to where the row already is, changes nothing and
// emits nothing.
void CardView::moveRow(const QString& field, int position) {
  QStringList visible = visibleRows();
  const int from = visible.indexOf(field);
  if (from < 0) return;
  position = std::clamp(position, 0, int(visible.size()) - 1);
  if (position == from) return;
  visible.move(from, position);
  // Visible rows take each other's places; hidden rows keep theirs, so showing one again
  // brings it back where it was.
  int next = 0;
  // The visible slots of the order are refilled from left to right. With A h B C, where h is
  // hidden, moving A to 2 makes the visible list B C A and the order B h C A. The list has exactly
  // one name for each such slot, so `next` cannot run past it.
  for (QString& f : order_)
    if (isKnown(f) && !hidden_.contains(f)) f = visible[next++];
  rebuild();
  emit rowsChanged();
}

// False when there is no current row or the step would leave the card: with three rows, moving the
// last one down gives 3, which is out of range.
bool CardView::moveCurrentRow(int delta) {
  const QString field = currentRow();
  if (field.isEmpty()) return false;
  const int from = visibleRows().indexOf(field);
  const int to = from + delta;
  if (to < 0 || to >= visibleRows().size()) return false;
  moveRow(field, to);
  setCurrentRow(field);
  return true;
}

// Without a current index the row is -1, and value() then gives an empty name, which callers take
// as no row.
QString CardView::currentRow() const { return model_->rows().value(table_->currentIndex().row()); }

void CardView::setCurrentRow(const QString& field) {
  const int row = model_->rows().indexOf(field);
  // The whole row is selected through its value cell. A field that is not shown leaves the current
  // row as it was.
  if (row >= 0) table_->setCurrentIndex(model_->index(row, 1));
}

void CardView::rebuild() {
  // Read before the model is reset, because the reset clears the current index and the row numbers
  // may shift. The row is found again by name; if it has just been hidden, no row is current.
  const QString current = currentRow();
  model_->setRows(visibleRows());
  if (!current.isEmpty()) setCurrentRow(current);
  updateRowHeights();
  refreshCustomization();
}

// ---- look

void CardView::setCaptionFunction(CaptionFunction fn) {
  // Both places that show captions, the table and an open customisation list, are refreshed.
  // Captions do not affect the row heights.
  captionFn_ = std::move(fn);
  model_->valuesChanged();
  refreshCustomization();
}

QString CardView::caption(const QString& field) const {
  if (captionFn_) {
    const QString c = captionFn_(field);
    // An empty answer means the function has no caption for this field, and the field name is
    // shown instead.
    if (!c.isEmpty()) return c;
  }
  return field;
}

// Formats are kept by name apart from the rows, so they can be set before the source has the
// field. Heights are refreshed too, as the new display may give a longer or shorter text.
void CardView::setRowDisplay(const QString& field, Display display) {
  formats_[field].display = display;
  refreshValues();
}

void CardView::setCodeTexts(const QString& field, const QMap<int, QString>& texts) {
  ColumnFormat& f = formats_[field];
  f.display = Display::CodeText;
  f.codeTexts = texts;
  refreshValues();
}

void CardView::setCaptionWidth(int width) {
  captionWidth_ = std::max(20, width);
  table_->setColumnWidth(0, captionWidth_);
  updateRowHeights();
}

void CardView::setMaxLines(int lines) {
  // At least one line, because updateRowHeights() clamps between 1 and this number, and std::clamp
  // needs its bounds in order.
  maxLines_ = std::max(1, lines);
  updateRowHeights();
}

void CardView::setGreyed(bool greyed) {
  if (greyed_ == greyed) return;
  greyed_ = greyed;
  // Only colours change, so the row heights stay as they are.
  model_->valuesChanged();
}

// A value gets the lines its text needs at the width of the value column, up to maxLines.
void CardView::updateRowHeights() {
  const QFontMetrics fm(table_->font());
  // The 8 pixels are set aside from the text width, and the floor of 20 keeps wrapping possible
  // when the viewport is narrower than the captions.
  const int width = std::max(20, table_->viewport()->width() - captionWidth_ - 8);
  const int line = fm.lineSpacing();
  const QStringList& rows = model_->rows();
  for (int r = 0; r < rows.size(); ++r) {
    int lines = 1;
    const QString text = formatOf(rows[r]).display == Display::CheckBox ? QString() : valueText(rows[r]);
    if (!text.isEmpty()) {
      // The rectangle is in effect unlimited in height, so the full wrapped text is measured
      // before the limit is applied.
      const QRect bounds = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
      // Rounds up to whole lines: with a line spacing of 16, a text 40 high gives (40 + 15) / 16 =
      // 3 lines, and so a row of 3 * 16 + 6 = 54 pixels.
      lines = std::clamp((bounds.height() + line - 1) / line, 1, maxLines_);
    }
    table_->setRowHeight(r, lines * line + 6);
  }
}

bool CardView::eventFilter(QObject* watched, QEvent* event) {
  // The event is only watched; it goes on to the viewport as usual.
  if (watched == table_->viewport() && event->type() == QEvent::Resize) updateRowHeights();
  return QWidget::eventFilter(watched, event);
}

// ---- layout
//
// Format (QDataStream, Qt 6.0 encoding): magic "GCRD", version, then every row in card order
// with its name and whether it is shown.

QByteArray CardView::saveLayout() const {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << kCardMagic << kCardVersion << qint32(order_.size());
  for (const QString& f : order_) out << f << !hidden_.contains(f);
  return bytes;
}

// Everything is read into local variables first, and the card is changed only when the last row
// has been read, so cut or foreign bytes leave it as it was. rowsChanged() is not emitted.
bool CardView::restoreLayout(const QByteArray& layout) {
  QDataStream in(layout);
  // Has to match the version set in saveLayout(), as it governs how the stream encodes its values.
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  quint16 version = 0;
  qint32 count = 0;
  in >> magic >> version >> count;
  // The limit on the count is checked before the loop, so damaged bytes cannot ask for a huge or
  // negative number of rows.
  if (in.status() != QDataStream::Ok || magic != kCardMagic || version != kCardVersion || count < 0 || count > 100000)
    return false;
  QStringList order;
  QSet<QString> hidden;
  for (qint32 i = 0; i < count; ++i) {
    QString field;
    bool visible = false;
    in >> field >> visible;
    if (in.status() != QDataStream::Ok) return false;
    // A name stored twice keeps its first place and state; a second entry would give the card two
    // rows for one field.
    if (order.contains(field)) continue;
    order << field;
    if (!visible) hidden.insert(field);
  }
  // Rows the layout does not name (new since it was stored) keep their state, behind it.
  for (const QString& f : std::as_const(order_))
    if (!order.contains(f)) {
      // For a card with A B C and a layout naming B, then A as hidden, the order becomes B A C: A
      // is hidden and C stays as it was.
      order << f;
      if (hidden_.contains(f)) hidden.insert(f);
    }
  order_ = order;
  hidden_ = hidden;
  rebuild();
  return true;
}

// ---- customisation

void CardView::showMenu(const QPoint& pos) {
  QMenu menu(this);
  const QString field = currentRow();
  // The menu shows the same action objects that the shortcuts use, so they are switched off here
  // where the current row cannot move further.
  moveUp_->setEnabled(!field.isEmpty() && visibleRows().indexOf(field) > 0);
  moveDown_->setEnabled(!field.isEmpty() && visibleRows().indexOf(field) < visibleRows().size() - 1);
  menu.addAction(moveUp_);
  menu.addAction(moveDown_);
  // The name is captured by value, so the row to hide is fixed when the menu opens.
  if (!field.isEmpty())
    menu.addAction(QStringLiteral("Скрыть строку"), this, [this, field] { setRowVisible(field, false); });
  menu.addSeparator();
  menu.addAction(QStringLiteral("Настройка..."), this, &CardView::showCustomization);
  menu.exec(table_->viewport()->mapToGlobal(pos));
  // exec() returns once the menu is closed. A disabled action ignores its shortcut, so both go
  // back on; at the ends of the card moveCurrentRow() itself refuses the move.
  moveUp_->setEnabled(true);
  moveDown_->setEnabled(true);
}

void CardView::showCustomization() {
  // The dialog deletes itself when closed, and the QPointer then becomes null, so the next call
  // builds a new one. While it is open, the same dialog is refreshed and raised.
  if (!customization_) {
    auto* dialog = new QDialog(this, Qt::Tool);
    dialog->setObjectName(QStringLiteral("cardCustomization"));
    dialog->setWindowTitle(QStringLiteral("Настройка карточки"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Отметьте строки, которые нужно показать:"), dialog));
    customizationList_ = new QListWidget(dialog);
    customizationList_->setObjectName(QStringLiteral("cardCustomizationList"));
    layout->addWidget(customizationList_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    connect(customizationList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
      const QString field = item->data(Qt::UserRole).toString();
      const bool visible = item->checkState() == Qt::Checked;
      // Shown later: the list is refilled by the change and the item must outlive its signal.
      QMetaObject::invokeMethod(this, [this, field, visible] { setRowVisible(field, visible); }, Qt::QueuedConnection);
    });
    // The list goes with its dialog but is held by a plain pointer. Cleared here, it tells
    // refreshCustomization() that there is nothing to fill.
    connect(dialog, &QObject::destroyed, this, [this] { customizationList_ = nullptr; });
    dialog->resize(300, 460);
    customization_ = dialog;
  }
  refreshCustomization();
  customization_->show();
  customization_->raise();
}

// Refills the list from the card's state after each rebuild, so rows hidden or moved elsewhere
// show up in an open dialog. Without a dialog it does nothing.
void CardView::refreshCustomization() {
  if (!customizationList_) return;
  // Setting up the items would otherwise emit itemChanged, and each one would queue a
  // setRowVisible() as if the user had ticked it.
  const QSignalBlocker block(customizationList_);
  customizationList_->clear();
  for (const QString& f : rows()) {
    auto* item = new QListWidgetItem(caption(f), customizationList_);
    // The text is a caption, which may differ from the field name, so the name travels with the
    // item for the itemChanged handler.
    item->setData(Qt::UserRole, f);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(hidden_.contains(f) ? Qt::Unchecked : Qt::Checked);
  }
}

}  // namespace grid
