/*
 * Edits the table of named counters through an in-memory copy, so nothing reaches the database
 * until OK. Each showing of the window loads the cache and fills the grid from it; an edited cell
 * is copied back into the cache, and OK writes deletes, updates and inserts in one transaction.
 * Grid rows and cache rows are matched by index alone, so adding or removing a cache row must be
 * followed by a refill. Insert, delete and OK first commit the open cell editor, whose text is
 * otherwise in neither place.
 */
#include "records/kv_counters.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"

// ---- the cache

void CountersCache::Load() {
  db::Query& q = dmMain->qCounters;
  q.close();
  q.open();
  rows_.clear();
  // Pending deletes of an abandoned edit must not survive into the next OK.
  deleted_.clear();
  const int nameCol = q.fieldIndex(QStringLiteral("NAME"));
  const int counterCol = q.fieldIndex(QStringLiteral("COUNTER"));
  // As long as the column takes, as the server describes it.
  nameLength_ = nameCol < 0 ? 0 : static_cast<int>(q.field(nameCol).length);
  rows_.reserve(q.recordCount());
  for (int r = 0; r < q.recordCount(); ++r) {
    const QString name = VarToStr(q.valueAt(r, nameCol));
    // The name goes in twice: storedName stays as the key of the database row, while name follows
    // the edits.
    rows_.push_back({name, name, VarToIntDef(q.valueAt(r, counterCol))});
  }
}

// The new row has a Null storedName, which is how Apply tells an insert from an update. The index
// returned is also its grid row after a refill.
int CountersCache::Add() {
  rows_.push_back({QVariant(), QString(), 0});
  return static_cast<int>(rows_.size()) - 1;
}

// An index out of range is ignored. The delete is queued under the stored name: a counter loaded
// as "A", renamed to "B" and then removed deletes "A". A row added since the last load or save has
// nothing to delete and just leaves the list.
void CountersCache::Remove(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!rows_[row].storedName.isNull()) deleted_.push_back(rows_[row].storedName.toString());
  rows_.erase(rows_.begin() + row);
}

namespace {
// The value as the integer column takes it, or an error naming the counter.
int counterValue(const CounterRow& row) {
  // Parsed through 64 bits so that a number too big for the column is told from a good one: " 12 "
  // gives 12, while an empty text, "1.5" and 3000000000 all raise the error.
  bool ok = false;
  const qlonglong v = row.counter.toString().trimmed().toLongLong(&ok);
  if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw std::runtime_error(QStringLiteral("Значение счетчика \"%1\" должно быть целым числом").arg(row.name).toStdString());
  return static_cast<int>(v);
}
}  // namespace

void CountersCache::Apply() {
  // Every row is checked before the transaction starts, so a bad name or value stops the save with
  // nothing written. values runs parallel to rows_.
  std::vector<int> values;
  values.reserve(rows_.size());
  for (const CounterRow& row : rows_) {
    if (nameLength_ > 0 && row.name.size() > nameLength_)
      throw std::runtime_error(QStringLiteral("Имя счетчика \"%1\" длиннее %2 символов")
                                   .arg(row.name)
                                   .arg(nameLength_)
                                   .toStdString());
    values.push_back(counterValue(row));
  }

  db::Transaction tr(dmMain->dbMain);
  // Deletes first, so that a counter deleted and added again under its name is written as both.
  for (const QString& name : deleted_) RunSQL(QStringLiteral("DELETE FROM COUNTERS WHERE NAME=") + SqlStr(name));
  // Existing rows are found by their stored name, so renaming "A" to "B" sets NAME to "B" where it
  // is "A". Unchanged rows are written too.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CounterRow& row = rows_[i];
    if (row.storedName.isNull()) continue;
    RunSQL(QStringLiteral("UPDATE COUNTERS SET NAME=") + SqlStr(row.name) + QStringLiteral(", COUNTER=") +
           SqlInt(values[i]) + QStringLiteral(" WHERE NAME=") + SqlStr(row.storedName));
  }
  // Inserts come after the updates so that a new counter can take a name just freed by a rename.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CounterRow& row = rows_[i];
    if (!row.storedName.isNull()) continue;
    RunSQL(QStringLiteral("INSERT INTO COUNTERS (NAME, COUNTER) VALUES (") + SqlStr(row.name) + QStringLiteral(", ") +
           SqlInt(values[i]) + u')');
  }
  tr.commit();
  // The cache changes only after the commit, so a failed save keeps its pending deletes and stored
  // names for another try. From here on the added rows count as stored, and a second Apply would
  // update them.
  deleted_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].storedName = rows_[i].name;
    rows_[i].counter = values[i];
  }
}

// ---- the window

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_counters2"); }
enum { colName = 0, colCounter = 1 };

// The name's editor takes no more characters than the column holds.
class NameDelegate : public QStyledItemDelegate {
 public:
  // Keeps a reference to the cache and not the length itself, which is unknown until Load runs at
  // the first showing.
  NameDelegate(const CountersCache& cache, QObject* parent) : QStyledItemDelegate(parent), cache_(cache) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // A length of 0 means unknown and sets no limit; passed on, it would let no character in.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && cache_.NameLength() > 0)
      line->setMaxLength(cache_.NameLength());
    return editor;
  }

 private:
  const CountersCache& cache_;
};
}  // namespace

QString TfmCounters::HelpText() {
  return QStringLiteral("Счётчики испоьзуются для автоматической нумерации документов.");
}

TfmCounters::TfmCounters(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmCounters"));
  setWindowTitle(QStringLiteral("Счетчики"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);

  actInsert = new QAction(QStringLiteral("Добавить"), this);
  actInsert->setObjectName(QStringLiteral("actInsert"));
  actInsert->setShortcut(QKeySequence(Qt::Key_Insert));
  actInsert->setShortcutContext(Qt::WindowShortcut);
  actDelete = new QAction(QStringLiteral("Удалить"), this);
  actDelete->setObjectName(QStringLiteral("actDelete"));
  actDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  actDelete->setShortcutContext(Qt::WindowShortcut);
  addActions({actInsert, actDelete});
  ConnectAction(actInsert, [this] { actInsertExecute(); });
  ConnectAction(actDelete, [this] { actDeleteExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);
  tbMain = new QToolBar(this);
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbMain->addActions({actInsert, actDelete});
  layout->addWidget(tbMain);

  // Counters are edited in place, a thing the shared grid does not do; two columns need no more.
  grCounters = new QTableWidget(0, 2, this);
  grCounters->setObjectName(QStringLiteral("grCounters"));
  grCounters->setHorizontalHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Значение")});
  grCounters->verticalHeader()->hide();
  grCounters->horizontalHeader()->setStretchLastSection(true);
  grCounters->setColumnWidth(colName, 220);
  grCounters->setItemDelegateForColumn(colName, new NameDelegate(Cache, grCounters));
  grCounters->setSelectionBehavior(QAbstractItemView::SelectRows);
  grCounters->setSelectionMode(QAbstractItemView::SingleSelection);
  grCounters->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
  grCounters->setContextMenuPolicy(Qt::CustomContextMenu);
  pmCounters = new QMenu(this);
  pmCounters->addActions({actInsert, actDelete});
  connect(grCounters, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmCounters->popup(grCounters->viewport()->mapToGlobal(p)); });
  // Filling the grid fires this signal too. With rows A, B, C and A removed, putting B into the
  // first row would read the old B of the second row back over C in the cache.
  connect(grCounters, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) {
    if (!filling_) readGrid();
  });
  layout->addWidget(grCounters, 1);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { OKExecute(); });
  frFormOK1->setCancelHandler([this] { CancelExecute(); });
  frFormOK1->setHelpHandler([this] { ShowHelpText(pnHelp->text()); });
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  layout->addWidget(frFormOK1);

  resize(380, 360);
  // Without a stored geometry the rectangle is invalid and the default size stays.
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
}

TfmCounters::~TfmCounters() = default;

void TfmCounters::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Whatever was left unsaved from before is dropped.
  Guarded([this] {
    Cache.Load();
    FillGrid();
  });
}

void TfmCounters::done(int result) {
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  QDialog::done(result);
}

void TfmCounters::FillGrid() {
  filling_ = true;
  // Taken before the row count changes, since shrinking the grid can move the current cell.
  const int current = grCounters->currentRow();
  grCounters->setRowCount(static_cast<int>(Cache.Rows().size()));
  for (int r = 0; r < grCounters->rowCount(); ++r) {
    const CounterRow& row = Cache.Rows()[r];
    grCounters->setItem(r, colName, new QTableWidgetItem(row.name));
    auto* value = new QTableWidgetItem;
    // An integer makes the cell's editor a spin box.
    bool isInt = false;
    // A value that is no integer is shown as it stands, and Apply reports it.
    const int v = row.counter.toInt(&isInt);
    value->setData(Qt::EditRole, isInt ? QVariant(v) : row.counter);
    grCounters->setItem(r, colCounter, value);
  }
  // Deleting the last of three rows leaves current at 2, which is cut to 1; no current row (-1)
  // becomes the first.
  if (grCounters->rowCount() > 0)
    grCounters->setCurrentCell(qBound(0, current, grCounters->rowCount() - 1), colName);
  filling_ = false;
}

// Copies the whole grid into the cache by index, stopping at the shorter of the two. storedName is
// left alone, so a rename can still find its row.
void TfmCounters::readGrid() {
  auto& rows = Cache.Rows();
  for (int r = 0; r < grCounters->rowCount() && r < static_cast<int>(rows.size()); ++r) {
    if (auto* it = grCounters->item(r, colName)) rows[r].name = it->text();
    if (auto* it = grCounters->item(r, colCounter)) rows[r].counter = it->data(Qt::EditRole);
  }
}

void TfmCounters::commitEditor() {
  // Leaving the cell commits what its editor holds.
  const QModelIndex current = grCounters->currentIndex();
  grCounters->setCurrentIndex(QModelIndex());
  readGrid();
  // The delete command asks for the current row next and would get -1 without this.
  if (current.isValid()) grCounters->setCurrentIndex(current);
}

void TfmCounters::actInsertExecute() {
  commitEditor();
  // The editor was committed before this because the refill replaces every cell with what the
  // cache holds.
  const int row = Cache.Add();
  FillGrid();
  grCounters->setCurrentCell(row, colName);
  grCounters->editItem(grCounters->item(row, colName));
}

void TfmCounters::actDeleteExecute() {
  commitEditor();
  const int row = grCounters->currentRow();
  if (row < 0) return;
  Cache.Remove(row);
  FillGrid();
}

void TfmCounters::OKExecute() {
  commitEditor();
  Cache.Apply();  // a failure keeps the window open with its changes
  frFormOK1->actFormOKExecute();
}

void TfmCounters::CancelExecute() {
  // Closes an open cell editor. Its text may reach the cache, but Apply is not called and the next
  // showing loads the rows again.
  grCounters->setCurrentIndex(QModelIndex());
  frFormOK1->actFormCancelExecute();
}

// Builds a new window for each call and destroys it on return; without a parent it belongs to the
// active window.
int ExecuteCounters(QWidget* parent) {
  auto window = std::make_unique<TfmCounters>(parent ? parent : QApplication::activeWindow());
  return ShowModal(*window);
}
