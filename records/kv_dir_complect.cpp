/*
 * Shows the rows of one directory table in a grid, either for editing or for ticking rows to hand
 * back to the caller, and supplies the equipment directory as one such kind. Load copies a query
 * result into an in-memory table that the grid shares. Adding, editing and deleting go to the
 * database as SQL and come back through Reload, while marks live only in memory. The base window
 * drives each operation and leaves the starting values, the edit dialog and the insert and update
 * statements to the derived class. Execute sets the mode and loads the rows, so it has to come
 * before Rows, which after a confirmed pick returns just the marked ones.
 */
#include "records/kv_dir_complect.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_classes.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_model.h"
#include "platform/grid/grid_view.h"

// ---- the in-memory table

void DirRowsTable::Load(const QString& sql) {
  // Field positions are looked up once per load, not once per row. A column the query does not
  // return has position -1 and is filled with Null. MARK is set to 0 whatever the query holds, so
  // marks do not survive a reload.
  TdmMain::PooledQuery q(*dmMain, sql, true);
  rows_.clear();
  rows_.reserve(q->recordCount());
  std::vector<int> source;
  for (const Column& c : columns_) source.push_back(q->fieldIndex(c.name));
  for (int r = 0; r < q->recordCount(); ++r) {
    std::vector<QVariant> row;
    row.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c)
      row.push_back(columns_[c].name == QLatin1String("MARK") ? QVariant(0)
                    : source[c] < 0                           ? QVariant()
                                                              : q->valueAt(r, source[c]));
    rows_.push_back(std::move(row));
  }
}

// Out-of-range positions give an invalid QVariant, so a caller holding row -1 for "no current row"
// gets an empty value back.
QVariant DirRowsTable::value(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
  return rows_[row][column];
}

// An unknown column or a row out of range is ignored without notice. The change stays in memory
// and the database is not touched.
void DirRowsTable::setValue(int row, const QString& column, const QVariant& value) {
  const int c = columnIndex(column);
  if (row >= 0 && row < rowCount() && c >= 0) rows_[row][c] = value;
}

// The table must have an ID column. Null ids are passed over before the conversion to a number, so
// a row without an id matches nothing; -1 means not found.
int DirRowsTable::rowOfId(int id) const {
  const int c = columnIndex(QStringLiteral("ID"));
  for (int r = 0; r < rowCount(); ++r)
    if (!VarIsNull(rows_[r][c]) && VarToIntDef(rows_[r][c]) == id) return r;
  return -1;
}

// ---- the directory window

namespace {
QAction* makeAction(QWidget* owner, const char* name, const QString& text, const QKeySequence& key = {}) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  // Adding the action to the owner widget makes its shortcut work without the menu being opened.
  // The owner is also the action's parent and deletes it.
  owner->addAction(a);
  return a;
}
}  // namespace

// The table is held by a shared pointer because the grid is given it as its source as well.
TfmDirRows::TfmDirRows(const DirRowsKind& kind, QWidget* parent)
    : QDialog(parent), kind_(kind), table_(std::make_shared<DirRowsTable>(kind.columns)) {
  setObjectName(kind.objectName);
  setWindowTitle(kind.caption);
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  ubWindowState1 = new TubWindowState(this);

  actAdd = makeAction(this, "actAdd", QStringLiteral("Добавить"), QKeySequence(Qt::Key_Insert));
  actEdit = makeAction(this, "actEdit", QStringLiteral("Изменить"), QKeySequence(Qt::Key_F2));
  actDel = makeAction(this, "actDel", QStringLiteral("Удалить"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
  ConnectAction(actAdd, [this] { actAddExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  // These two actions are made only for a grouped kind, which is why Execute tests actSelectGroup
  // before touching the pair.
  if (kind.grouped) {
    actSelectGroup = makeAction(this, "actSelectGroup", QStringLiteral("Отметить группу"));
    actDeselectGroup = makeAction(this, "actDeselectGroup", QStringLiteral("Очистить группу"));
    ConnectAction(actSelectGroup, [this] { actSelectGroupExecute(1); });
    ConnectAction(actDeselectGroup, [this] { actSelectGroupExecute(0); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mbMain = new QMenuBar(this);
  QMenu* record = mbMain->addMenu(QStringLiteral("Запись"));
  record->addActions({actAdd, actEdit, actDel});
  pmGrid = new QMenu(this);
  pmGrid->addActions({actAdd, actEdit, actDel});
  if (kind.grouped) {
    record->addSeparator();
    record->addActions({actSelectGroup, actDeselectGroup});
    pmGrid->addSeparator();
    pmGrid->addActions({actSelectGroup, actDeselectGroup});
  }
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(kind.helpText, this);
  layout->addWidget(pnHelp);

  gvRows = new grid::GridView(this);
  gvRows->setObjectName(QStringLiteral("gvRows"));
  QStringList names;
  for (const auto& c : kind.columns) names << c.name;
  gvRows->setColumns(names);
  // The captions keep their own copy: the grid may still ask for them while the window is
  // being taken down, when its members are gone.
  gvRows->setCaptionFunction([columns = kind.columns, captions = kind.captions](const QString& column) {
    // Captions belong to columns by position, and names are compared without regard to case. For
    // equipment, "price" matches column 4, so caption 4, "Цена", is returned. A column not in the
    // list shows its own name.
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name.compare(column, Qt::CaseInsensitive) == 0) return captions.value(int(i));
    return column;
  });
  for (const QString& c : kind.checks) gvRows->setColumnDisplay(c, grid::Display::CheckBox);
  for (const QString& c : kind.money) gvRows->setColumnDisplay(c, grid::Display::Money);
  gvRows->setColumnDisplay(QStringLiteral("MARK"), grid::Display::CheckBox);
  gvRows->setKeyField(QStringLiteral("ID"));
  gvRows->setSource(table_);
  // Columns left out here are still in the table: ID stays the key for locating rows and
  // GROUP_NAME still feeds the grouping.
  gvRows->setVisibleColumns(kind.shown);
  // Names are long ("Сигнализация StarLine A93 с автозапуском"): they get the room.
  gvRows->setColumnWidth(QStringLiteral("NAME"), 280);
  gvRows->setColumnWidth(QStringLiteral("COMMENT"), 180);
  if (kind.grouped) {
    gvRows->setGrouping({QStringLiteral("GROUP_NAME")});
    gvRows->setGroupRowParts(false, false);
  }
  // The view reports the menu position in viewport coordinates, so the viewport does the
  // conversion to screen coordinates.
  gvRows->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gvRows->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrid->popup(gvRows->view()->viewport()->mapToGlobal(p)); });
  connect(gvRows, &grid::GridView::rowClicked, this, [this](int row, const QString& column) {
    // rowActivated passes no column, so the last clicked one is kept for it. Without this a double
    // click on the mark cell would toggle the mark once for the click and again for the
    // activation.
    lastClicked_ = column;
    if (markVisible() && column.compare(QLatin1String("MARK"), Qt::CaseInsensitive) == 0)
      Guarded([&] { ToggleMark(row); });
  });
  connect(gvRows, &grid::GridView::rowActivated, this, [this](int row) {
    Guarded([&] {
      if (!markVisible())
        actEdit->trigger();
      else if (lastClicked_.compare(QLatin1String("MARK"), Qt::CaseInsensitive) != 0)
        ToggleMark(row);  // a click on the mark cell has toggled it already
    });
  });
  layout->addWidget(gvRows, 1);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { OKExecute(); });
  layout->addWidget(frFormOK1);
  sbMain = new QStatusBar(this);
  layout->addWidget(sbMain);

  // The default size stands unless a valid rectangle was stored. The saved grid layout is restored
  // last, over the widths and grouping set above; Execute decides later whether MARK is visible,
  // whatever the layout says.
  resize(720, 480);
  const QString key = GetRegistryPath() + u'\\' + kind.storageSection;
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  const QByteArray layoutBytes = RegistryRead(key, QStringLiteral("grid")).toByteArray();
  if (!layoutBytes.isEmpty()) gvRows->restoreLayout(layoutBytes);
}

TfmDirRows::~TfmDirRows() = default;

// Accepting and rejecting both end here, so the geometry and grid layout are kept either way. They
// are written before QDialog::done, which hides the window and would make isVisible false.
void TfmDirRows::done(int result) {
  if (isVisible()) {
    const QString key = GetRegistryPath() + u'\\' + kind_.storageSection;
    RegistryWrite(key, QStringLiteral("geometry"), geometry());
    RegistryWrite(key, QStringLiteral("grid"), gvRows->saveLayout());
  }
  QDialog::done(result);
}

bool TfmDirRows::markVisible() const { return !browse_; }

// Flag 1 is browse mode: no marks, no group actions, no OK panel, but a status bar with the row
// count. Any other flag is pick mode. True means the dialog ended with result 1.
bool TfmDirRows::Execute(int flag) {
  browse_ = flag == 1;
  gvRows->setColumnVisible(QStringLiteral("MARK"), !browse_);
  if (actSelectGroup) {
    actSelectGroup->setVisible(!browse_);
    actDeselectGroup->setVisible(!browse_);
  }
  frFormOK1->setVisible(!browse_);
  frFormOK1->setEnabled(!browse_);
  // The OK action is disabled as well as hidden, because OKExecute removes unmarked rows and a
  // browsed list starts with none marked.
  frFormOK1->actFormOK->setEnabled(!browse_);
  sbMain->setVisible(browse_);
  Reload();
  return ShowModal(*this) == 1;
}

// The table is loaded before the grid is told to reload, since the grid reads from it. A focusId
// of 0, or an id no longer present, falls back to the first row, but only when the grid has no
// current row of its own.
void TfmDirRows::Reload(int focusId) {
  table_->Load(kind_.sql);
  gvRows->reload();
  if (focusId == 0 || !gvRows->locate(focusId)) {
    if (table_->rowCount() > 0 && gvRows->currentSourceRow() < 0) gvRows->setCurrentSourceRow(0);
  }
  sbMain->showMessage(QStringLiteral("Записей: %1").arg(table_->rowCount()));
}

int TfmDirRows::CurrentRow() const { return gvRows->currentSourceRow(); }

QVariant TfmDirRows::CurrentID() const {
  const int row = CurrentRow();
  return row < 0 ? QVariant() : table_->value(row, QStringLiteral("ID"));
}

// Takes a row number of the table, not a position in the view. The mark flips by 1 - value, so 0
// becomes 1 and 1 becomes 0. The id is used to bring the focus back after the grid reloads.
void TfmDirRows::ToggleMark(int sourceRow) {
  if (sourceRow < 0 || sourceRow >= table_->rowCount()) return;
  table_->setValue(sourceRow, QStringLiteral("MARK"), 1 - VarToIntDef(table_->value(sourceRow, QStringLiteral("MARK"))));
  const QVariant id = table_->value(sourceRow, QStringLiteral("ID"));
  gvRows->reload();
  gvRows->locate(id);
}

// Sets the same mark on the rows whose group text equals the current row's, with case and spaces
// counting. Without a current row there is no group to take, so nothing happens.
void TfmDirRows::actSelectGroupExecute(int mark) {
  const int current = CurrentRow();
  if (current < 0) return;
  const QVariant id = CurrentID();
  const QString group = VarToStr(table_->value(current, QStringLiteral("GROUP_NAME")));
  for (int r = 0; r < table_->rowCount(); ++r)
    if (VarToStr(table_->value(r, QStringLiteral("GROUP_NAME"))) == group) table_->setValue(r, QStringLiteral("MARK"), mark);
  gvRows->reload();
  gvRows->locate(id);
}

// Leaves just the marked rows in memory for Rows to return; the database is not changed. The loop
// runs backwards because a removal shifts the rows after it: going forwards, removing row 1 would
// move row 2 into its place and skip it.
void TfmDirRows::OKExecute() {
  for (int r = table_->rowCount() - 1; r >= 0; --r)
    if (VarToIntDef(table_->value(r, QStringLiteral("MARK"))) != 1) table_->removeRow(r);
  gvRows->reload();
  frFormOK1->actFormOKExecute();
}

// Keys are lower case because the edit dialog and the SQL builders ask for "name", "group_name"
// and so on. Clearing first keeps values of an earlier row out of the record.
void TfmDirRows::loadRecord(int row, TubXMLRecord& record) const {
  record.Clear();
  for (int c = 0; c < table_->columnCount(); ++c)
    record.SetValue(table_->columnName(c).toLower(), VarToStr(table_->value(row, c)));
}

// Unlike loadRecord, this keeps the values as variants and does not turn them into text; the keys
// are lower case here too. After OKExecute with nothing marked the result is empty.
std::vector<QVariantMap> TfmDirRows::Rows() const {
  std::vector<QVariantMap> rows;
  for (int r = 0; r < table_->rowCount(); ++r) {
    QVariantMap row;
    for (int c = 0; c < table_->columnCount(); ++c) row.insert(table_->columnName(c).toLower(), table_->value(r, c));
    rows.push_back(row);
  }
  return rows;
}

void TfmDirRows::actAddExecute() {
  TubXMLRecord record;
  // prepareNewRecord reads the current row, so it is called only when there is one. Otherwise the
  // dialog gets an empty record and leaves its fields blank.
  if (table_->rowCount() > 0 && CurrentRow() >= 0) prepareNewRecord(record);
  if (!runEditDialog(record)) return;
  // The id is taken only after the dialog is confirmed, so a cancelled one uses up no id. Reload
  // then puts the focus on the new row.
  const int id = NewID();
  RunSQL(insertSql(id, record));
  Reload(id);
}

void TfmDirRows::actEditExecute() {
  const int row = CurrentRow();
  if (table_->rowCount() == 0 || row < 0) {
    ShowError(kind_.emptyMessage);
    return;
  }
  TubXMLRecord record;
  loadRecord(row, record);
  if (!runEditDialog(record)) return;
  // The id is read before Reload replaces the rows, since the row number may point to another
  // record afterwards.
  const int id = VarToIntDef(table_->value(row, QStringLiteral("ID")));
  RunSQL(updateSql(id, record));
  Reload(id);
}

void TfmDirRows::actDelExecute() {
  const int row = CurrentRow();
  if (table_->rowCount() == 0 || row < 0) {
    ShowError(kind_.emptyMessage);
    return;
  }
  if (!AskYesCancel(kind_.deleteQuestion)) return;
  const int id = VarToIntDef(table_->value(row, QStringLiteral("ID")));
  // The row is deleted in the database only; the table and the view still show it until Reload.
  // The search for a neighbour below depends on that.
  RunSQL(QStringLiteral("delete from %1 where id=").arg(kind_.table) + SqlInt(id));
  // The row above in the view keeps the focus; without one, the row that becomes the first.
  const auto neighbour = [this](bool above) {
    QTreeView* view = gvRows->view();
    QModelIndex i = view->currentIndex();
    // Group header lines have no source row and give a negative number, so the walk steps over
    // them. With open groups holding A, B and then C, going up from C passes C's header and stops
    // at B.
    do {
      i = above ? view->indexAbove(i) : view->indexBelow(i);
    } while (i.isValid() && gvRows->model()->sourceRow(i) < 0);
    return i.isValid() ? gvRows->model()->sourceRow(i) : -1;
  };
  int next = neighbour(true);
  if (next < 0) next = neighbour(false);
  // The focus is passed on as an id because row numbers shift once the deleted row is gone. If it
  // was the only row, next is -1 and the focus is 0, meaning no particular row.
  const int focus = next < 0 ? 0 : VarToIntDef(table_->value(next, QStringLiteral("ID")));
  Reload(focus);
}

// ---- equipment

const DirRowsKind& TfmDirComplect::Kind() {
  using K = db::FieldKind;
  // Built once, on the first call, and filled by position, so the values must follow the field
  // order of DirRowsKind. The captions run parallel to the columns: a new column needs its caption
  // at the same place in the list.
  static const DirRowsKind kind{
      QStringLiteral("fmDirComplect"),
      QStringLiteral("Дополнительное оборудование"),
      QStringLiteral("dir_complect"),
      QStringLiteral("select *\rfrom dir_complect\rorder by id"),
      QStringLiteral("dir_complect"),
      // Names are held at the table's full width: a cut name would go back cut on the next edit.
      {{QStringLiteral("ID"), K::Integer, 0},
       {QStringLiteral("GROUP_NAME"), K::Text, 100},
       {QStringLiteral("MARK"), K::Integer, 0},
       {QStringLiteral("NAME"), K::Text, 255},
       {QStringLiteral("PRICE"), K::Float, 0},
       {QStringLiteral("COMMENT"), K::Text, 255}},
      {QStringLiteral("Код"), QStringLiteral("Группа"), QStringLiteral("Отметка"), QStringLiteral("Название"),
       QStringLiteral("Цена"), QStringLiteral("Комментарий")},
      {QStringLiteral("MARK"), QStringLiteral("NAME"), QStringLiteral("PRICE"), QStringLiteral("COMMENT")},
      {},
      {QStringLiteral("PRICE")},
      true,
      QStringLiteral("Список дополнительного оборудования пуст"),
      QStringLiteral("Удалить данное дополнительное оборудование из справочника?"),
      QStringLiteral("<b>Дополнительное оборудование</b><br>Оборудование, которое можно добавить к автомобилю "
                     "в его карточке.")};
  return kind;
}

TfmDirComplect::TfmDirComplect(QWidget* parent) : TfmDirRows(Kind(), parent) {}

// A new item starts in the group of the current row, which the caller has checked to exist.
void TfmDirComplect::prepareNewRecord(TubXMLRecord& record) {
  record.SetValue(QStringLiteral("group_name"), VarToStr(table_->value(CurrentRow(), QStringLiteral("GROUP_NAME"))));
}

bool TfmDirComplect::runEditDialog(TubXMLRecord& record) {
  TfmDirComplectEdit dialog(this);
  return dialog.Execute(record);
}

// The values must stay in the order of the column list, where price comes last. The price arrives
// as text from the dialog and is converted to a number here. MARK is left out, as it belongs to
// the window and not to the stored row.
QString TfmDirComplect::insertSql(int id, TubXMLRecord& r) {
  return QStringLiteral("insert into dir_complect(id, name, group_name, comment, price)\rvalues(") + SqlInt(id) +
         QStringLiteral(", ") + SqlStr(r.GetValue(QStringLiteral("name"))) + QStringLiteral(", ") +
         SqlStr(r.GetValue(QStringLiteral("group_name"))) + QStringLiteral(", ") +
         SqlStr(r.GetValue(QStringLiteral("comment"))) + QStringLiteral(", ") +
         SqlFloat(VarToFloatLoose(r.GetValue(QStringLiteral("price")))) + u')';
}

// Writes all four fields whether or not they changed, so the record has to be complete;
// actEditExecute fills it from the row before the dialog opens.
QString TfmDirComplect::updateSql(int id, TubXMLRecord& r) {
  return QStringLiteral("update dir_complect set\rname=") + SqlStr(r.GetValue(QStringLiteral("name"))) +
         QStringLiteral(",\rgroup_name=") + SqlStr(r.GetValue(QStringLiteral("group_name"))) +
         QStringLiteral(",\rprice=") + SqlFloat(VarToFloatLoose(r.GetValue(QStringLiteral("price")))) +
         QStringLiteral(",\rcomment=") + SqlStr(r.GetValue(QStringLiteral("comment"))) + QStringLiteral("\rwhere id=") +
         SqlInt(id);
}

TfmDirComplectEdit::TfmDirComplectEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDirComplectEdit"));
  setWindowTitle(QStringLiteral("Дополнительное оборудование"));
  setProperty("tag", 0);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  // The length limits of the name, group and comment fields, 255, 100 and 255, match the column
  // widths in Kind and should be changed together with them.
  edName->setMaxLength(255);
  cbGroup = new QComboBox(this);
  cbGroup->setObjectName(QStringLiteral("cbGroup"));
  cbGroup->setEditable(true);
  cbGroup->lineEdit()->setMaxLength(100);
  cbGroup->addItems(dmMain->GetDistinctList(QStringLiteral("dir_complect"), QStringLiteral("group_name")).strings);
  // Filling an empty combo box selects its first entry, so the text is cleared; otherwise a new
  // item would start in whichever group comes first.
  cbGroup->setEditText({});
  edPrice = new QLineEdit(this);
  edPrice->setObjectName(QStringLiteral("edPrice"));
  edComment = new QLineEdit(this);
  edComment->setObjectName(QStringLiteral("edComment"));
  edComment->setMaxLength(255);
  form->addRow(QStringLiteral("Название"), edName);
  form->addRow(QStringLiteral("Группа"), cbGroup);
  form->addRow(QStringLiteral("Цена"), edPrice);
  form->addRow(QStringLiteral("Комментарий"), edComment);
  layout->addLayout(form);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
  const QString key = GetRegistryPath() + QStringLiteral("\\fm_dir_complect_edit");
  const QPoint pos = RegistryRead(key, QStringLiteral("pos")).toPoint();
  // With nothing stored the point is null, and the dialog keeps its default placement.
  if (!pos.isNull()) move(pos);
  resize(420, sizeHint().height());
}

// The record is both input and output. It is written only after OK, so a cancelled dialog leaves
// the caller's values as they were, while the window position is saved in either case. The price
// is passed back as typed.
bool TfmDirComplectEdit::Execute(TubXMLRecord& record) {
  if (!record.IsEmpty()) {
    edName->setText(record.GetValue(QStringLiteral("name")));
    cbGroup->setEditText(record.GetValue(QStringLiteral("group_name")));
    edPrice->setText(record.GetValue(QStringLiteral("price")));
    edComment->setText(record.GetValue(QStringLiteral("comment")));
  }
  const bool ok = ShowModal(*this) == 1;
  RegistryWrite(GetRegistryPath() + QStringLiteral("\\fm_dir_complect_edit"), QStringLiteral("pos"), pos());
  if (!ok) return false;
  record.SetValue(QStringLiteral("name"), edName->text());
  record.SetValue(QStringLiteral("group_name"), cbGroup->currentText());
  record.SetValue(QStringLiteral("price"), edPrice->text());
  record.SetValue(QStringLiteral("comment"), edComment->text());
  return true;
}

// Opens the directory in browse mode and returns when it is closed. Without a parent the active
// window is used, which may be null. The unique_ptr destroys the window on return, so it does not
// stay on as a child of its parent.
void ShowDirComplect(QWidget* parent) {
  auto window = std::make_unique<TfmDirComplect>(parent ? parent : QApplication::activeWindow());
  window->Execute(1);
}
