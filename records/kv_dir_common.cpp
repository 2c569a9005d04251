/*
 * Serves six small reference tables through one window. DirKindInfoOf describes each kind, and
 * free functions save, delete and flag the rows with SQL. The window lists the kinds in a tree and
 * shows the rows of the current one, held in qList, through ListModel. Choosing a node leads
 * through KindChanged to loadKind, which reruns the kind's query; the editing actions end in
 * loadKind too, passing the id to return to. Browse mode lets the user change kinds, while
 * SelectItem fixes one kind and returns the chosen id.
 */
#include "records/kv_dir_common.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "records/kv_dir_item_data.h"

// ---- kinds

const DirKindInfo& DirKindInfoOf(int kind) {
  // A kind is looked up by position, kind - 1, so the entries must stand in the numeric order of
  // the kinds: kind 3 takes the entry at index 2. Columns and captions pair up by position. The
  // last text names the tab of the plain one-string page; kinds with a page of their own leave it
  // empty.
  static const DirKindInfo kinds[] = {
      {dkSklad, QStringLiteral("Склады"), QStringLiteral("SKLAD"),
       QStringLiteral("SELECT * FROM SKLAD ORDER BY IS_ENABLED DESC, IS_DEFAULT DESC,NAME"), {QStringLiteral("NAME")},
       {QStringLiteral("Название")}, QStringLiteral("Склад")},
      {dkEngine, QStringLiteral("Двигатели"), QStringLiteral("ENGINE"), QStringLiteral("SELECT * FROM ENGINE ORDER BY MODEL"),
       {QStringLiteral("MODEL")}, {QStringLiteral("Модель")}, {}},
      {dkDiscounts, QStringLiteral("Скидки"), QStringLiteral("DIR_DISCOUNTS"),
       QStringLiteral("SELECT * FROM DIR_DISCOUNTS ORDER BY IS_ENABLED DESC, IS_DEFAULT DESC, DISCOUNT"),
       {QStringLiteral("DISCOUNT"), QStringLiteral("NAME")},
       {QStringLiteral("Скидка"), QStringLiteral("Название")},
       {}},
      {dkAdverts, QStringLiteral("Реклама"), QStringLiteral("ADVERTS"),
       QStringLiteral("SELECT * FROM ADVERTS ORDER BY IS_ENABLED DESC, IS_DEFAULT DESC,NAME"), {QStringLiteral("NAME")},
       {QStringLiteral("Название")}, QStringLiteral("Реклама")},
      {dkComplect, QStringLiteral("Комплектация"), QStringLiteral("COMPLECT"),
       QStringLiteral("SELECT * FROM COMPLECT ORDER BY NAME, ID"), {QStringLiteral("NAME")},
       {QStringLiteral("Название")}, QStringLiteral("Комплектация")},
      {dkColors, QStringLiteral("Цвета"), QStringLiteral("DIR_COLORS"),
       QStringLiteral("SELECT * FROM DIR_COLORS ORDER BY CODE, NAME, ID"),
       {QStringLiteral("CODE"), QStringLiteral("NAME")},
       {QStringLiteral("Код"), QStringLiteral("Название")},
       {}},
  };
  // Callers also rely on this check alone, calling the function before they change or ask
  // anything.
  if (kind < 1 || kind > 6) throw std::out_of_range("unknown directory kind");
  return kinds[kind - 1];
}

// ---- statements

namespace {
// An empty entry is written as empty text, never as NULL.
QString text(const QString& s) { return SqlStr(QVariant(s.isNull() ? QStringLiteral("") : s)); }

// The tables that carry the default and enabled flags.
QString flaggedTable(int kind) {
  // Kinds without the flag columns throw here, before a statement naming those columns can run.
  switch (kind) {
    case dkSklad:
    case dkDiscounts:
    case dkAdverts:
      return DirKindInfoOf(kind).table;
    default:
      throw std::invalid_argument("the directory has no default or enabled flags");
  }
}
}  // namespace

// An id of 0 means a new row. The id is returned in both cases, so the caller can find the row
// again after reloading the list.
int SaveDirItem(int kind, int id, const DirItemValues& v) {
  // Looked up first, so an unknown kind throws before an id is taken.
  const DirKindInfo& info = DirKindInfoOf(kind);
  // Equipment names are joined with ", " on the cars: a comma would split one name in two.
  if (kind == dkComplect && v.name.contains(u','))
    throw std::runtime_error(QStringLiteral("Название комплектации не должно содержать запятых").toStdString());
  const bool isNew = id == 0;
  // The id is drawn before the insert, which is why it can be returned without asking the database
  // for it.
  if (isNew) id = NewID();
  const QString sid = SqlInt(id);
  QString sql;
  switch (kind) {
    case dkSklad:
    case dkAdverts:
    case dkComplect:
      // The table name is filled in before the user's text is appended, so a "%1" typed into a
      // name is not taken for a placeholder.
      sql = isNew ? QStringLiteral("INSERT INTO %1 (ID,NAME) VALUES (").arg(info.table) + sid + u',' + text(v.name) + u')'
                  : QStringLiteral("UPDATE %1 SET NAME = ").arg(info.table) + text(v.name) +
                        QStringLiteral(" WHERE ID = ") + sid;
      break;
    case dkEngine: {
      // One list serves both statements. Its order must match the column list written out in the
      // insert below, because there the values are matched by position.
      const std::pair<const char*, QString> rest[] = {{"FEED", v.feed},     {"CYLINDERS", v.cylinders},
                                                      {"VALVES", v.valves}, {"POWER", v.power},
                                                      {"VOLUME", v.volume}, {"FUELTYPE", v.fuelType}};
      if (isNew) {
        sql = QStringLiteral("INSERT INTO ENGINE (ID,MODEL,FEED,CYLINDERS,VALVES,POWER,VOLUME,FUELTYPE) \rVALUES (") +
              sid + u',' + text(v.model);
        for (const auto& [column, value] : rest) sql += u',' + text(value);
        sql += u')';
      } else {
        sql = QStringLiteral("UPDATE ENGINE SET \r  MODEL = ") + text(v.model);
        for (const auto& [column, value] : rest)
          sql += QStringLiteral(",\r  ") + QString::fromLatin1(column) + QStringLiteral(" = ") + text(value);
        sql += QStringLiteral("\rWHERE ID = ") + sid;
      }
      break;
    }
    // The discount is written as a number through SqlFloat, not as quoted text like the other
    // entries.
    case dkDiscounts:
      sql = isNew ? QStringLiteral("INSERT INTO DIR_DISCOUNTS (ID,NAME,DISCOUNT) VALUES (") + sid + u',' + text(v.name) +
                        u',' + SqlFloat(v.discount) + u')'
                  : QStringLiteral("UPDATE DIR_DISCOUNTS SET \r  NAME = ") + text(v.name) +
                        QStringLiteral(",\r  DISCOUNT = ") + SqlFloat(v.discount) + QStringLiteral("\rWHERE ID=") + sid;
      break;
    case dkColors:
      sql = isNew ? QStringLiteral("INSERT INTO DIR_COLORS (ID, CODE, NAME, DESCRIPTION) VALUES (") + sid + u',' +
                        text(v.code) + u',' + text(v.name) + u',' + text(v.description) + u')'
                  : QStringLiteral("UPDATE DIR_COLORS SET CODE = ") + text(v.code) + QStringLiteral(",NAME = ") +
                        text(v.name) + QStringLiteral(",DESCRIPTION = ") + text(v.description) +
                        QStringLiteral("  WHERE ID = ") + sid;
      break;
  }
  RunSQL(sql);
  return id;
}

// Leaves at most one default row in the table: the flag is cleared everywhere, then set on the
// given id.
void SetDirItemDefault(int kind, int id) {
  const QString table = flaggedTable(kind);
  // Both or neither: a failure must not leave the table without its default row.
  db::Transaction tr(dmMain->dbMain);
  // This has to run first; after the other update it would clear the new default as well.
  RunSQL(QStringLiteral("UPDATE %1 SET IS_DEFAULT=0").arg(table));
  RunSQL(QStringLiteral("UPDATE %1 SET IS_DEFAULT=1 WHERE ID=").arg(table) + SqlInt(id));
  tr.commit();
}

// Flips the flag from the value the caller passes, without reading the row again: 1 becomes 0, and
// a value that does not read as 1 becomes 1.
void ToggleDirItemEnabled(int kind, int id, const QVariant& isEnabled) {
  const QString table = flaggedTable(kind);
  RunSQL(QStringLiteral("UPDATE %1 SET IS_ENABLED=%2 WHERE ID=").arg(table).arg(VarToIntDef(isEnabled) == 1 ? 0 : 1) +
         SqlInt(id));
}

// True means the table was changed and the list needs reloading, which includes a storage place
// that was only forbidden. False means the user declined or the row may not be deleted.
bool DeleteDirItem(int kind, int id) {
  // Called for its range check alone, so an unknown kind throws before the user is asked.
  DirKindInfoOf(kind);
  if (!AskYesNo(QStringLiteral("Удалить запись?"))) return false;
  const QString sid = SqlInt(id);
  switch (kind) {
    case dkSklad:
      // A storage place that cars still refer to is kept, and the user is offered to forbid it
      // instead, so the cars' STORAGE_ID keeps pointing at an existing row.
      if (GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE (STORAGE_ID = ") + sid + u')') < 1) {
        RunSQL(QStringLiteral("DELETE FROM SKLAD WHERE ID = ") + sid);
        return true;
      }
      if (!AskYesNo(QStringLiteral("Удаление данного склада невозможно,\rт.к. на него ссылаются другие записи "
                                   "(автомобили).\r\rЗапретить данный склад для приходования?")))
        return false;
      RunSQL(QStringLiteral("UPDATE SKLAD SET IS_ENABLED=0 WHERE ID = ") + sid);
      return true;
    case dkEngine:
      RunSQL(QStringLiteral("DELETE FROM ENGINE WHERE ID = ") + sid);
      return true;
    case dkDiscounts:
      // Discounts with ids below 1 are system rows and stay.
      if (id < 1) {
        ShowError(QStringLiteral("Попытка удаления системной записи.\r\n\r\nУдаление отменено"));
        return false;
      }
      RunSQL(QStringLiteral("DELETE FROM DIR_DISCOUNTS WHERE ID = ") + sid);
      return true;
    case dkAdverts: {
      // The count is tested first, so the second question appears only when at least one car uses
      // the advert.
      if (GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE ADVERT_ID=") + sid) > 0 &&
          !AskYesNo(QStringLiteral("Информация по рекламе используется.\r\nУдаление приведет к удалению этой рекламы "
                                   "из отчетов\r\nпо рекламе.\r\n\r\nВсе равно удалить?"),
                    MsgKind::Warning))
        return false;
      // The cars must not keep pointing at an advert that is gone.
      db::Transaction tr(dmMain->dbMain);
      RunSQL(QStringLiteral("DELETE FROM ADVERTS WHERE ID = ") + sid);
      RunSQL(QStringLiteral("UPDATE MAINBASE SET ADVERT_ID=NULL WHERE ADVERT_ID = ") + sid);
      tr.commit();
      return true;
    }
    case dkComplect:
      RunSQL(QStringLiteral("DELETE FROM COMPLECT WHERE ID = ") + sid);
      return true;
    case dkColors:
      RunSQL(QStringLiteral("DELETE FROM DIR_COLORS WHERE ID = ") + sid);
      return true;
  }
  return false;
}

// ---- the window

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_dir_common2"); }

// Adding the action to the owner makes its shortcut work in the whole window, independent of the
// menus that show it. The owner is also its parent and deletes it.
QAction* makeAction(QWidget* owner, const char* name, const QString& text, const QKeySequence& key = {},
                    const QString& hint = {}) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  if (!hint.isEmpty()) {
    a->setToolTip(hint);
    a->setStatusTip(hint);
  }
  owner->addAction(a);
  return a;
}
}  // namespace

// The kind's columns; forbidden rows struck out, the default row bold.
class TfmDirCommon::ListModel : public QAbstractTableModel {
 public:
  ListModel(db::Query& q, QObject* parent) : QAbstractTableModel(parent), q_(q) {}
  // The columns change inside a model reset, so the view drops its old indexes and headers
  // together. loadKind calls this while the query is closed, when the row count is 0.
  void setColumns(const QStringList& columns, const QStringList& captions) {
    beginResetModel();
    columns_ = columns;
    captions_ = captions;
    endResetModel();
  }
  // The query does not notify the model, so it has to be reset after the query is closed or
  // opened; otherwise the view keeps the old row count.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The table is flat: a valid parent has no children. A closed query counts as an empty list.
    return parent.isValid() || !q_.isOpen() ? 0 : q_.recordCount();
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section >= captions_.size()) return {};
    return captions_.at(section);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // The row is checked against the query again, since an index may be older than the rows now
    // loaded.
    if (!index.isValid() || !q_.isOpen() || index.row() >= q_.recordCount()) return {};
    const int row = index.row();
    if (role == Qt::DisplayRole) return VarToStr(value(row, columns_.value(index.column())));
    if (role == Qt::TextAlignmentRole && columns_.value(index.column()) == QLatin1String("DISCOUNT"))
      return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::FontRole) {
      QFont f;
      // The field check comes first because not all tables have these flags: an absent column must
      // not be read as 0 and strike out the whole list.
      f.setStrikeOut(q_.hasField(QStringLiteral("IS_ENABLED")) && VarToIntDef(value(row, QStringLiteral("IS_ENABLED"))) == 0);
      f.setBold(q_.hasField(QStringLiteral("IS_DEFAULT")) && VarToIntDef(value(row, QStringLiteral("IS_DEFAULT"))) == 1);
      return f;
    }
    return {};
  }

 private:
  // Gives an empty value for a column the current table lacks, instead of asking the query for
  // index -1.
  QVariant value(int row, const QString& field) const {
    const int col = q_.fieldIndex(field);
    return col < 0 ? QVariant() : q_.valueAt(row, col);
  }
  db::Query& q_;
  QStringList columns_;
  QStringList captions_;
};

QString TfmDirCommon::HelpText() {
  return QStringLiteral(
      "<b>Общие справочники</b><br>"
      "Значения по-умолчанию (выделены <b>жирным</b> шрифтом) идут первыми в списках выбора.<br>"
      "Запрещенные значения (<s>зачеркнуты</s>) в списках выбора не показываются.");
}

// Builds the widgets and restores their stored layout but loads no rows. The mode is not known
// yet; prepare reads ShowAll and DirKind later.
TfmDirCommon::TfmDirCommon(QWidget* parent) : QDialog(parent), qList(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmDirCommon"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Общие справочники"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

  actNew = makeAction(this, "actNew", QStringLiteral("Добавить"), QKeySequence(Qt::CTRL | Qt::Key_N));
  actEdit = makeAction(this, "actEdit", QStringLiteral("Изменить"), QKeySequence(Qt::CTRL | Qt::Key_E));
  actDel = makeAction(this, "actDel", QStringLiteral("Удалить"), QKeySequence(Qt::CTRL | Qt::Key_D));
  actSetDefault = makeAction(this, "actSetDefault", QStringLiteral("По-умолчанию"), {},
                             QStringLiteral("Установить значение по-умолчанию"));
  actToggleEnabled = makeAction(this, "actToggleEnabled", QStringLiteral("Запретить"), {},
                                QStringLiteral("Разрешить / запретить использование записи"));
  actHelp = makeAction(this, "actHelp", QStringLiteral("Справка"), QKeySequence(Qt::Key_F1));
  ConnectAction(actNew, [this] { actNewExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actSetDefault, [this] { actSetDefaultExecute(); });
  ConnectAction(actToggleEnabled, [this] { actToggleEnabledExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });
  // They stay off until a kind is loaded and ListRowChanged decides which of them apply; help
  // remains available.
  for (QAction* a : {actNew, actEdit, actDel, actSetDefault, actToggleEnabled}) a->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  mbMain = new QMenuBar(this);
  mbMain->setObjectName(QStringLiteral("mbMain"));
  QMenu* record = mbMain->addMenu(QStringLiteral("Запись"));
  for (QAction* a : {actNew, actEdit, actDel}) record->addAction(a);
  record->addSeparator();
  record->addAction(actSetDefault);
  record->addAction(actToggleEnabled);
  mbMain->addAction(actHelp);
  layout->setMenuBar(mbMain);

  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  layout->addWidget(splitter, 1);

  tvKinds = new QTreeWidget(splitter);
  tvKinds->setObjectName(QStringLiteral("tvKinds"));
  tvKinds->setHeaderHidden(true);
  tvKinds->setRootIsDecorated(false);
  // The node carries its kind number in the user role; KindChanged and selectTreeKind read that,
  // not the caption.
  for (int kind = 1; kind <= 6; ++kind) {
    auto* node = new QTreeWidgetItem(tvKinds, QStringList{DirKindInfoOf(kind).treeText});
    node->setData(0, Qt::UserRole, kind);
  }

  tvList = new QTableView(splitter);
  tvList->setObjectName(QStringLiteral("tvList"));
  model_ = new ListModel(qList, this);
  tvList->setModel(model_);
  tvList->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvList->setSelectionMode(QAbstractItemView::SingleSelection);
  tvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvList->verticalHeader()->hide();
  tvList->verticalHeader()->setDefaultSectionSize(tvList->fontMetrics().height() + 6);
  tvList->horizontalHeader()->setStretchLastSection(true);
  tvList->setContextMenuPolicy(Qt::CustomContextMenu);
  pmList = new QMenu(this);
  pmList->setObjectName(QStringLiteral("pmList"));
  // These are the same action objects as in the menu bar, so enabling one or changing its text
  // shows in both places.
  for (QAction* a : {actNew, actEdit, actDel}) pmList->addAction(a);
  pmList->addSeparator();
  pmList->addAction(actSetDefault);
  pmList->addAction(actToggleEnabled);
  connect(tvList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmList->popup(tvList->viewport()->mapToGlobal(p)); });
  // A double click edits the row in browse mode and means OK in pick mode.
  connect(tvList, &QAbstractItemView::doubleClicked, this, [this] {
    if (ShowAll)
      actEdit->trigger();
    else
      frFormOK1->actFormOK->trigger();
  });
  // The selection model is created by setModel, so this connection must come after it and be made
  // again if the model is ever replaced.
  connect(tvList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guarded([this] { ListRowChanged(); }); });
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({150, 400});

  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  frFormOK1->setVisible(false);

  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  // Connected after the tree and the list are filled in, so KindChanged cannot run on a half-built
  // window.
  connect(tvKinds, &QTreeWidget::currentItemChanged, this, [this] { Guarded([this] { KindChanged(); }); });

  resize(620, 440);
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  // A missing value gives an invalid rectangle and the default size stays. The maximized state is
  // applied on top, so restoring the window returns it to this rectangle.
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(storageKey(), QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  const QByteArray split = RegistryRead(storageKey(), QStringLiteral("splitter")).toByteArray();
  if (!split.isEmpty()) splitter->restoreState(split);
}

// The list's model reads qList, which as a member dies before the children: the model must go
// first, or the view, hidden by the dialog's own destructor, asks a dead query for its rows.
TfmDirCommon::~TfmDirCommon() { delete model_; }

// A window can receive show events repeatedly; the flag makes the loading happen once. After
// SelectItem it is already set, so the rows are not loaded a second time.
void TfmDirCommon::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!prepared_) Guarded([this] { prepare(); });
}

// Arranges the window for its mode and loads the first rows. Browse shows the tree and status bar
// and starts at kind 1; picking shows the OK bar and goes to DirKind.
void TfmDirCommon::prepare() {
  // Set before loading, so a failed load is not repeated at the next show event.
  prepared_ = true;
  const bool browse = ShowAll != 0;
  tvKinds->setVisible(browse);
  sbMain->setVisible(browse);
  frFormOK1->setVisible(!browse);
  selectTreeKind(browse ? 1 : DirKind);
}

// The layout is stored while the window is still visible, before the base class hides it.
void TfmDirCommon::done(int result) {
  if (isVisible()) {
    RegistryWrite(storageKey(), QStringLiteral("maximized"), isMaximized());
    // The size of a maximized window is not stored, so the last normal geometry survives.
    if (!isMaximized()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
    // In pick mode the tree is hidden, and saving the splitter then would spoil the division used
    // for browsing.
    if (ShowAll) RegistryWrite(storageKey(), QStringLiteral("splitter"), splitter->saveState());
  }
  QDialog::done(result);
}

// Returns the id of the chosen row, or -1 when the window was cancelled or no row was current.
int TfmDirCommon::SelectItem(int kind) {
  DirKindInfoOf(kind);
  ShowAll = 0;
  DirKind = kind;
  // The mode fields must be set before this call, which reads them; the rows are then in place
  // when the window appears.
  prepare();
  if (ShowModal(*this) != 1) return -1;
  const QVariant id = CurrentID();
  return VarIsNull(id) ? -1 : VarToIntDef(id);
}

// Makes the kind's node current, which loads its rows through the tree's signal. A kind without a
// node changes nothing.
void TfmDirCommon::selectTreeKind(int kind) {
  for (int i = 0; i < tvKinds->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = tvKinds->topLevelItem(i);
    if (node->data(0, Qt::UserRole).toInt() != kind) continue;
    // Setting the current item again would send no signal, so the load is started by hand.
    if (tvKinds->currentItem() == node)
      KindChanged();  // the same node: load it all the same
    else
      tvKinds->setCurrentItem(node);
    return;
  }
}

void TfmDirCommon::KindChanged() {
  QTreeWidgetItem* node = tvKinds->currentItem();
  int kind = node ? node->data(0, Qt::UserRole).toInt() : 0;
  // With DirKind 4 and the tree on node 1, this selects node 4; the signal calls the method again,
  // the kinds now match, and that second pass loads the rows.
  if (!ShowAll && kind != DirKind) {
    // Pick mode serves one kind only.
    selectTreeKind(DirKind);
    return;
  }
  if (!kind) return;
  setWindowTitle(QStringLiteral("Общие справочники [ ") + node->text(0) + QStringLiteral(" ]"));
  loadKind(kind, {});
}

// Reruns the query of the kind and makes the row with the given id current. Without an id, or when
// the row is gone, the first row is taken; an empty list has no current row.
void TfmDirCommon::loadKind(int kind, const QVariant& locateId) {
  const DirKindInfo& info = DirKindInfoOf(kind);
  // A new kind brings other columns, so the query is closed before its text and the model's
  // columns are replaced. For the same kind closing and resetting are enough.
  if (kind != kind_) {
    qList.close();
    kind_ = kind;
    qList.setSql(info.sql);
    model_->setColumns(info.columns, info.captions);
  } else {
    qList.close();
    model_->reset();
  }
  try {
    qList.open();
  } catch (...) {
    // After a failed open the view must show an empty list and the actions must match it, before
    // the error goes on to the caller.
    model_->reset();
    ListRowChanged();
    throw;
  }
  // The second reset announces the rows just opened. It also clears the current index, so a row
  // has to be chosen again below.
  model_->reset();
  if (!(!VarIsNull(locateId) && LocateID(VarToIntDef(locateId))) && qList.recordCount() > 0)
    tvList->setCurrentIndex(model_->index(0, 0));
  // Called directly because a reset clears the current row without a signal, and an empty list
  // sets no row that would send one.
  ListRowChanged();
}

// Reads from the row selected in the view, not from a cursor of the query. No row, a closed query
// and an absent column all give an empty value, which callers test for or convert.
QVariant TfmDirCommon::CurrentValue(const QString& field) const {
  const int row = tvList->currentIndex().row();
  if (row < 0 || !qList.isOpen() || row >= qList.recordCount()) return {};
  const int col = qList.fieldIndex(field);
  return col < 0 ? QVariant() : qList.valueAt(row, col);
}

QVariant TfmDirCommon::CurrentID() const { return CurrentValue(QStringLiteral("ID")); }

bool TfmDirCommon::LocateID(int id) {
  const int col = qList.fieldIndex(QStringLiteral("ID"));
  for (int row = 0; col >= 0 && row < qList.recordCount(); ++row) {
    // The Null test keeps a row without an id from matching through its converted number.
    if (VarToIntDef(qList.valueAt(row, col)) == id && !VarIsNull(qList.valueAt(row, col))) {
      tvList->setCurrentIndex(model_->index(row, 0));
      tvList->scrollTo(model_->index(row, 0));
      return true;
    }
  }
  return false;
}

// Sets the actions from the current row's flags. An enabled default row can be picked but neither
// forbidden nor made default again. A forbidden row can only be allowed, not picked or made
// default. In tables without flags both flag actions are off and a selected row can be picked.
void TfmDirCommon::ListRowChanged() {
  const bool open = kind_ != 0 && qList.isOpen();
  const bool hasRow = open && tvList->currentIndex().isValid();
  // Adding needs just a chosen kind, so it also works on an empty list.
  actNew->setEnabled(kind_ != 0);
  actEdit->setEnabled(open && !qList.isEmpty());
  actDel->setEnabled(open && !qList.isEmpty());

  const bool hasEnabled = open && TdmMain::HasField(qList, QStringLiteral("IS_ENABLED"));
  const bool hasDefault = open && TdmMain::HasField(qList, QStringLiteral("IS_DEFAULT"));
  const bool enabled = VarToIntDef(CurrentValue(QStringLiteral("IS_ENABLED"))) == 1;
  const bool isDefault = VarToIntDef(CurrentValue(QStringLiteral("IS_DEFAULT"))) == 1;

  if (!hasEnabled || !hasRow) {
    actToggleEnabled->setEnabled(false);
  } else if (!enabled) {
    actToggleEnabled->setEnabled(true);
    actToggleEnabled->setText(QStringLiteral("Разрешить"));
  } else if (hasDefault && isDefault) {
    // The default row must stay usable, so another default has to be set before this one can be
    // forbidden.
    actToggleEnabled->setEnabled(false);
  } else {
    actToggleEnabled->setEnabled(true);
    actToggleEnabled->setText(QStringLiteral("Запретить"));
  }
  actSetDefault->setEnabled(hasRow && hasDefault && !isDefault && (enabled || !hasEnabled));
  frFormOK1->actFormOK->setEnabled(hasRow && (enabled || !hasEnabled));
}

// One path serves adding and editing: choose the page, fill it, show it, collect the values, save
// and reload. The separate switches over the kind must agree on the page and its fields.
void TfmDirCommon::editItem(bool isNew) {
  const int kind = kind_;
  if (!kind) return;
  // Remains 0 for a new item, which tells SaveDirItem to insert.
  int id = 0;
  if (!isNew) {
    const QVariant current = CurrentID();
    if (VarIsNull(current)) return;
    id = VarToIntDef(current);
  }
  // Gives empty text for a new item, so the filling code below needs no separate branch for it.
  const auto value = [&](const char* field) { return isNew ? QString() : VarToStr(CurrentValue(QString::fromLatin1(field))); };

  TfmDirItemData dialog(this);
  switch (kind) {
    case dkEngine:
      dialog.pcMain->setCurrentWidget(dialog.tsEngine);
      break;
    case dkDiscounts:
      dialog.pcMain->setCurrentWidget(dialog.tsDiscount);
      break;
    case dkColors:
      dialog.pcMain->setCurrentWidget(dialog.tsColor);
      break;
    default:
      dialog.pcMain->setCurrentWidget(dialog.tsString);
      // The one-string page is shared by several kinds, so its tab takes the word of the current
      // one.
      dialog.pcMain->setTabText(dialog.pcMain->indexOf(dialog.tsString), DirKindInfoOf(kind).word);
      break;
  }
  dialog.ShowItemTab();
  switch (kind) {
    case dkEngine:
      dialog.edModel->setText(value("MODEL"));
      dialog.cbFeed->setEditText(value("FEED"));
      dialog.edCylinders->setText(value("CYLINDERS"));
      dialog.edValves->setText(value("VALVES"));
      dialog.edPower->setText(value("POWER"));
      dialog.edVolume->setText(value("VOLUME"));
      dialog.cbFuelType->setEditText(value("FUELTYPE"));
      break;
    case dkDiscounts:
      dialog.edDiscName->setText(value("NAME"));
      dialog.seDiscount->setValue(isNew ? 0.0 : VarToFloatDef(CurrentValue(QStringLiteral("DISCOUNT"))));
      break;
    case dkColors:
      dialog.edColorCode->setText(value("CODE"));
      dialog.edColorName->setText(value("NAME"));
      dialog.edColorDesc->setText(value("DESCRIPTION"));
      break;
    default:
      dialog.edString->setText(value("NAME"));
      break;
  }
  if (ShowModal(dialog) != 1) return;

  // Only the members belonging to this kind are filled; SaveDirItem reads no others for it.
  DirItemValues v;
  switch (kind) {
    case dkEngine:
      v.model = dialog.edModel->text();
      v.feed = dialog.cbFeed->currentText();
      v.cylinders = dialog.edCylinders->text();
      v.valves = dialog.edValves->text();
      v.power = dialog.edPower->text();
      v.volume = dialog.edVolume->text();
      v.fuelType = dialog.cbFuelType->currentText();
      break;
    case dkDiscounts:
      v.name = dialog.edDiscName->text();
      v.discount = dialog.seDiscount->value();
      break;
    case dkColors:
      v.code = dialog.edColorCode->text();
      v.name = dialog.edColorName->text();
      v.description = dialog.edColorDesc->text();
      break;
    default:
      v.name = dialog.edString->text();
      break;
  }
  // For a new item the returned id replaces the 0, so the reload can land on the inserted row.
  id = SaveDirItem(kind, id, v);
  loadKind(kind, id);
}

void TfmDirCommon::actNewExecute() { editItem(true); }

void TfmDirCommon::actEditExecute() { editItem(false); }

void TfmDirCommon::actDelExecute() {
  const QVariant current = CurrentID();
  if (!kind_ || VarIsNull(current)) {
    ShowError(QStringLiteral("Ошибка удаления записи.\r\n\r\nПопробуйте открыть справочник заново\r\nи повторить удаление"));
    return;
  }
  const int id = VarToIntDef(current);
  if (!DeleteDirItem(kind_, id)) return;
  // The old id is passed on purpose: a storage place that was only forbidden is found again, while
  // after a real deletion the search fails and the first row becomes current.
  loadKind(kind_, id);
}

void TfmDirCommon::actSetDefaultExecute() {
  const QVariant current = CurrentID();
  if (VarIsNull(current)) return;
  const int id = VarToIntDef(current);
  SetDirItemDefault(kind_, id);
  // The query sorts by the enabled and default flags, so the row can move; seeking its id keeps it
  // selected.
  loadKind(kind_, id);
}

void TfmDirCommon::actToggleEnabledExecute() {
  const QVariant current = CurrentID();
  if (VarIsNull(current)) return;
  const int id = VarToIntDef(current);
  // The flag is taken from the loaded list, so the change matches the text the action was showing.
  ToggleDirItemEnabled(kind_, id, CurrentValue(QStringLiteral("IS_ENABLED")));
  loadKind(kind_, id);
}

void TfmDirCommon::actHelpExecute() { ShowHelpText(pnHelp->text()); }

int ChooseFromDirCommon(int kind) {
  // The window is freed on every path, an exception inside included.
  auto window = std::make_unique<TfmDirCommon>(QApplication::activeWindow());
  // Gives the id of the picked row or -1; the window is already destroyed when the caller receives
  // it.
  return window->SelectItem(kind);
}
