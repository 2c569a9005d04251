/*
 * Shows a catalogue of cars in two linked grids, where the make and model chosen on the left
 * decide which records appear on the right, and lets the user add, edit, delete or pick a record.
 * Both grids read datasets of the data module, so the grid's row and the dataset's record have to
 * be kept in step; rows count from 0 and records from 1. A move in the list goes through
 * ListRowChanged, which brings the right side up to date. A completed add, edit or delete ends in
 * Relocate, which reopens the list and finds the place again. Prepare sets the mode and loads the
 * rows before the window is shown.
 */
#include "records/kv_dir_car.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "records/kv_dir_car_edit.h"

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\dircar"); }
QString gridKey() { return GetRegistryPath() + QStringLiteral("\\grids\\fmDirCar\\gtvDirCar"); }

// The columns shown on the right, in their order before a saved layout is restored. MARKA and
// MODEL are missing because the list already shows them; the constructor adds them as known but
// hidden columns.
const QStringList kDataColumns = {
    "MARKA_MODEL", "MAKE_VER", "COMPLECT_N", "COMPLECT",  "APPR_N",    "COUNTRY",  "FIRM",          "FULL_MASS", "FREE_MASS",
    "CATEGORY",    "DRIVE",    "TRANSM_TYPE", "BODY_TYPE", "APPR_DATE", "APPR_GIV", "EXTERNAL_LINK", "ECO_CLASS"};

// Finds the caption whatever the case of the column name; a column without an entry is shown under
// its own name.
QString dataCaption(const QString& column) {
  static const QMap<QString, QString> captions = {
      {"MARKA_MODEL", "Марка, модель"}, {"MAKE_VER", "Вариант"},   {"COMPLECT_N", "№ комплектации"},
      {"COMPLECT", "Комплектация"},     {"APPR_N", "Одобр. типа"}, {"COUNTRY", "Страна"},
      {"FIRM", "Изготовитель"},         {"FULL_MASS", "РММ"},      {"FREE_MASS", "МБН"},
      {"CATEGORY", "Категория"},        {"DRIVE", "Привод"},       {"TRANSM_TYPE", "КПП"},
      {"BODY_TYPE", "Тип ТС"},          {"APPR_DATE", "Когда выдано"}, {"APPR_GIV", "Кем выдано"},
      {"EXTERNAL_LINK", "Описание, фото"}, {"ECO_CLASS", "Эколог. класс"}, {"MARKA", "Марка"}, {"MODEL", "Модель"}};
  return captions.value(column.toUpper(), column);
}

// The action is added to the window itself, not just to a menu, so that its shortcut works
// whichever control of the window has the focus.
QAction* makeAction(QWidget* owner, const char* name, const QString& text, const QKeySequence& key) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  a->setShortcut(key);
  a->setShortcutContext(Qt::WindowShortcut);
  owner->addAction(a);
  return a;
}
}  // namespace

TfmDirCar::TfmDirCar(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDirCar"));
  setWindowTitle(QStringLiteral("Справочник автомобилей"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  ubWindowState1 = new TubWindowState(this);

  actAdd = makeAction(this, "actAdd", QStringLiteral("Добавить"), QKeySequence(Qt::Key_Insert));
  actEdit = makeAction(this, "actEdit", QStringLiteral("Изменить"), QKeySequence(Qt::Key_F2));
  actDel = makeAction(this, "actDel", QStringLiteral("Удалить"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
  ConnectAction(actAdd, [this] { actAddExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mbMain = new QMenuBar(this);
  mbMain->addMenu(QStringLiteral("Запись"))->addActions({actAdd, actEdit, actDel});
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(QStringLiteral("<b>Справочник автомобилей</b><br>Типовые описания автомобилей, из которых "
                                        "карточка автомобиля берет данные нового автомобиля."),
                         this);
  layout->addWidget(pnHelp);

  splitter = new QSplitter(Qt::Horizontal, this);
  layout->addWidget(splitter, 1);

  gtvList = new grid::GridView(splitter);
  gtvList->setObjectName(QStringLiteral("gtvList"));
  gtvList->setColumns({QStringLiteral("MARKA"), QStringLiteral("MODEL")});
  // The make appears as a group row and not as a column, so the one visible column is headed for
  // both.
  gtvList->setCaptionFunction([](const QString& c) {
    return c.compare(QLatin1String("MODEL"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Марка и модель") : dataCaption(c);
  });
  gtvList->setQuery(&dmMain->qDirCarList);
  gtvList->setVisibleColumns({QStringLiteral("MODEL")});
  gtvList->setGrouping({QStringLiteral("MARKA")});
  gtvList->setGroupRowParts(false, false);
  gtvList->setSortColumns({{QStringLiteral("MODEL"), Qt::AscendingOrder}});
  gtvList->setAutoWidth(true);
  connect(gtvList, &grid::GridView::currentRowChanged, this, [this] {
    // Relocate raises following_ while it rebuilds the list. Without the test, each row passed on
    // the way would reopen the records on the right.
    if (!following_) Guarded([this] { ListRowChanged(); });
  });

  gtvDirCar = new grid::GridView(splitter);
  gtvDirCar->setObjectName(QStringLiteral("gtvDirCar"));
  QStringList all = kDataColumns;
  all << QStringLiteral("MARKA") << QStringLiteral("MODEL");
  gtvDirCar->setColumns(all);
  gtvDirCar->setCaptionFunction(dataCaption);
  gtvDirCar->setQuery(&dmMain->qDirCarData);
  gtvDirCar->setKeyField(QStringLiteral("ID"));
  gtvDirCar->setVisibleColumns(kDataColumns);
  gtvDirCar->setColumnDisplay(QStringLiteral("EXTERNAL_LINK"), grid::Display::Hyperlink);
  gtvDirCar->setColumnDisplay(QStringLiteral("APPR_DATE"), grid::Display::Date);
  gtvDirCar->setLinkFunction([](const QString& address) {
    // Links come from the database: the shell opens only addresses and harmless files.
    const Shell::Result result = Shell::instance().open(address.trimmed());
    if (result != Shell::Result::Opened) ShowError(Shell::message(result, address.trimmed()));
  });
  gtvDirCar->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  pmData = new QMenu(this);
  pmData->addActions({actAdd, actEdit, actDel});
  // The signal of a scroll area gives its point in viewport coordinates, so the viewport does the
  // mapping; mapping from the view would shift the menu by the height of the header.
  connect(gtvDirCar->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmData->popup(gtvDirCar->view()->viewport()->mapToGlobal(p)); });
  connect(gtvDirCar, &grid::GridView::currentRowChanged, this, [this](int row) {
    // Keeps the dataset on the record under the grid's cursor. Row -1 means no current row and
    // leaves the dataset where it is.
    if (row >= 0) dmMain->qDirCarData.setRecNo(row + 1);
  });
  // Activating a row accepts it when the window was opened to pick, and edits it when it was
  // opened to browse.
  connect(gtvDirCar, &grid::GridView::rowActivated, this, [this] {
    if (pick_)
      frFormOK1->actFormOK->trigger();
    else
      actEdit->trigger();
  });
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);

  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  sbMain = new QStatusBar(this);
  layout->addWidget(sbMain);

  // Defaults come first and stored values replace them. The order matters: the geometry is set
  // before the maximized state, so that leaving that state returns to it, and before the list
  // width, which is subtracted from the window's width. A window 1000 wide with a list of 250
  // leaves 750 for the records.
  resize(900, 520);
  splitter->setSizes({220, 680});
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(storageKey(), QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  const int listWidth = RegistryRead(storageKey(), QStringLiteral("list_width")).toInt();
  if (listWidth > 0) splitter->setSizes({listWidth, width() - listWidth});
  const QByteArray grid = RegistryRead(gridKey(), QStringLiteral("layout")).toByteArray();
  if (!grid.isEmpty()) gtvDirCar->restoreLayout(grid);
}

// The grids read the data module's datasets, which outlive the window; they are let go first.
TfmDirCar::~TfmDirCar() {
  gtvDirCar->setQuery(nullptr);
  gtvList->setQuery(nullptr);
}

void TfmDirCar::done(int result) {
  // Has to come before QDialog::done, which hides the window. A window that was never shown saves
  // nothing, so its defaults cannot replace the user's layout.
  if (isVisible()) {
    RegistryWrite(storageKey(), QStringLiteral("maximized"), isMaximized());
    // The geometry of a maximized window is not stored; the last normal one stays for the next
    // opening.
    if (!isMaximized()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
    RegistryWrite(storageKey(), QStringLiteral("list_width"), splitter->sizes().value(0));
    RegistryWrite(gridKey(), QStringLiteral("layout"), gtvDirCar->saveLayout());
  }
  QDialog::done(result);
}

// Mode 1 picks a record and shows the OK footer; the mode 0 of ShowDirCar browses and shows the
// status bar with the record count instead. Relocate gets no names here, so it usually settles on
// the first row.
void TfmDirCar::Prepare(int mode) {
  pick_ = mode;
  frFormOK1->setVisible(mode == 1);
  frFormOK1->actFormOK->setEnabled(mode == 1);
  sbMain->setVisible(mode != 1);
  Relocate({}, {}, {});
}

bool TfmDirCar::Execute(int mode) {
  Prepare(mode);
  return ShowModal(*this) == 1;
}

// Makes the records on the right follow the current list row: grid row 4 becomes record 5, and the
// scroll handler opens that model's records. Without a current row the records are closed, so that
// none of a former model stay on show.
void TfmDirCar::ListRowChanged() {
  db::Query& data = dmMain->qDirCarData;
  const int row = gtvList->currentSourceRow();
  if (row >= 0) {
    dmMain->qDirCarList.setRecNo(row + 1);
    // The list's scroll handler reopens the rows of the model; a repeated row reopens them too.
    if (!data.isOpen()) dmMain->qDirCarList.afterScroll(dmMain->qDirCarList);
  } else {
    data.close();
  }
  // Comes after the dataset was reopened or closed, because the grid takes its rows from it.
  gtvDirCar->reload();
  if (!data.isEmpty()) gtvDirCar->setCurrentSourceRow(0);
  UpdateActions();
}

// isEmpty is asked only of an open dataset. Adding is left enabled, since a first record can be
// made in an empty catalogue.
void TfmDirCar::UpdateActions() {
  const bool hasRows = dmMain->qDirCarData.isOpen() && !dmMain->qDirCarData.isEmpty();
  actEdit->setEnabled(hasRows);
  actDel->setEnabled(hasRows);
  sbMain->showMessage(QStringLiteral("Записей: %1").arg(hasRows ? dmMain->qDirCarData.recordCount() : 0));
}

// Looks for the exact make and model, then for the first row of the make, and then falls back to
// the first row if the grid has none current. With rows (A,1), (A,2), (B,1), the pair (B,1) gives
// row 2, while (A,3) gives row 0. The list is reopened first because an edit may have brought in a
// new pair or removed the last record of one.
void TfmDirCar::Relocate(const QString& marka, const QString& model, const QVariant& id) {
  DirCarListQuery& list = dmMain->qDirCarList;
  // Silences the list's row signal until the final row is set; the single ListRowChanged below
  // then does the work once.
  following_ = true;
  list.close();
  list.open();
  int pairRow = -1, makeRow = -1;
  const int cMarka = list.fieldIndex(QStringLiteral("MARKA"));
  const int cModel = list.fieldIndex(QStringLiteral("MODEL"));
  for (int r = 0; r < list.recordCount(); ++r) {
    if (VarToStr(list.valueAt(r, cMarka)) != marka) continue;
    if (makeRow < 0) makeRow = r;
    if (VarToStr(list.valueAt(r, cModel)) == model) pairRow = r;
  }
  gtvList->reload();
  const int row = pairRow >= 0 ? pairRow : makeRow;
  if (row >= 0)
    gtvList->setCurrentSourceRow(row);
  else if (list.recordCount() > 0 && gtvList->currentSourceRow() < 0)
    gtvList->setCurrentSourceRow(0);
  following_ = false;
  dmMain->qDirCarData.close();  // reopened for the row now current, whichever it is
  ListRowChanged();
  // Must follow ListRowChanged, which loads the records and puts the cursor on the first of them.
  if (!VarIsNull(id)) gtvDirCar->locate(id);
}

// The caller has already put the record into its adding or editing state; mode is 0 for a new
// record and 1 for an existing one. False means the dialog was cancelled and the pending changes
// dropped. A failed post throws, so the caller's Relocate is not reached.
bool TfmDirCar::editRow(int mode) {
  db::Query& q = dmMain->qDirCarData;
  TfmDirCarEdit dialog(this);
  if (!dialog.Execute(mode)) {
    q.cancel();
    return false;
  }
  q.post();  // a failure leaves the row in its editing state and reaches the error box
  return true;
}

void TfmDirCar::actAddExecute() {
  db::Query& q = dmMain->qDirCarData;
  const int row = gtvList->currentSourceRow();
  const QString marka = row >= 0 ? VarToStr(dmMain->qDirCarList.valueAt(row, dmMain->qDirCarList.fieldIndex("MARKA"))) : QString();
  const QString model = row >= 0 ? VarToStr(dmMain->qDirCarList.valueAt(row, dmMain->qDirCarList.fieldIndex("MODEL"))) : QString();
  // Without a current list row the records are closed, and a closed dataset cannot take a new one.
  // It is opened with empty names here.
  if (!q.isOpen()) {
    q.setParam(QStringLiteral("marka"), marka);
    q.setParam(QStringLiteral("model"), model);
    q.open();
  }
  q.append();
  // The key is drawn before the dialog opens, so Relocate can find the new record by it
  // afterwards.
  const int id = NewID();
  q.setValue(QStringLiteral("ID"), id);
  q.setValue(QStringLiteral("MARKA"), marka);
  q.setValue(QStringLiteral("MODEL"), model);
  q.setValue(QStringLiteral("MARKA_MODEL"), marka + u' ' + model);
  if (!editRow(0)) {
    // Nothing was stored, so the list need not be reopened; refreshing the records is enough.
    ListRowChanged();
    return;
  }
  // The names are read back from the record, not taken from the locals, because the dialog may
  // have changed them and the record then belongs under another list row.
  Relocate(VarToStr(q.value(QStringLiteral("MARKA"))), VarToStr(q.value(QStringLiteral("MODEL"))), id);
}

void TfmDirCar::actEditExecute() {
  db::Query& q = dmMain->qDirCarData;
  if (!q.isOpen() || q.isEmpty()) return;
  const int row = gtvDirCar->currentSourceRow();
  // Edits the record under the grid's cursor, wherever the dataset stood before.
  if (row >= 0) q.setRecNo(row + 1);
  const QVariant id = q.value(QStringLiteral("ID"));
  q.edit();
  editRow(1);
  // Runs after a cancelled edit too, when the record holds its old names again. The names are
  // copied out before Relocate closes the dataset.
  Relocate(VarToStr(q.value(QStringLiteral("MARKA"))), VarToStr(q.value(QStringLiteral("MODEL"))), id);
}

void TfmDirCar::actDelExecute() {
  db::Query& q = dmMain->qDirCarData;
  if (!q.isOpen() || q.isEmpty()) return;
  if (!AskYesCancel(QStringLiteral("Удалить запись?"))) return;
  const int row = gtvDirCar->currentSourceRow();
  if (row >= 0) q.setRecNo(row + 1);
  // Read before the removal, after which the dataset no longer stands on this record. If the model
  // has left the list, Relocate goes to the first row of the same make.
  const QString marka = VarToStr(q.value(QStringLiteral("MARKA")));
  const QString model = VarToStr(q.value(QStringLiteral("MODEL")));
  q.remove();
  Relocate(marka, model);
}

void ShowDirCar(QWidget* parent) {
  auto window = std::make_unique<TfmDirCar>(parent ? parent : QApplication::activeWindow());
  window->Execute(0);
}
