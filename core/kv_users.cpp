/*
 * Decides whether the current worker may run a command, writes workers and their denials to the
 * database, and runs the window that edits both. The window reads two queries: qUsers feeds the
 * user list directly, and qRights is copied into a tree of places and their functions. A change of
 * user row updates the commands at once and starts a short timer, which then loads that user's
 * rights. Changes go to the database first and the affected query is read again, so the screen
 * shows what was stored. The data module must exist before the window is constructed, because both
 * queries are bound to its connection.
 */
#include "core/helpers/ubWindowState.h"
#include "core/kv_users.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <vector>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_ui.h"

// ---- the rights hook

QString AccessRefusalText(const QString& placeName, const QString& objectName, const QString& userName) {
  // The parts are separated by bare carriage returns, giving the place and object joined by a
  // backslash on the second line, then an empty line, then the user.
  return QStringLiteral("Отказано в доступе к:\r") + placeName + u'\\' + objectName +
         QStringLiteral("\r\rпользователю:\r") + userName;
}

// Returns quietly when the command is allowed and throws AccessDenied when it is not. The tag
// picks the rule: 0 is unrestricted, a negative tag is for administrators only, and a positive one
// is looked up in WP for the given place. For example, tag 100 passes without a query wherever it
// is used, while tag 101 in place 3 needs either an administrator or a non-zero PERMIT.
void CheckActionAccess(int tag, int place) {
  // The rules below are read from the database, so without a connection the check ends here and
  // the command goes on.
  if (!dmMain || !dmMain->Connected()) return;
  if (tag == 0) return;
  // Commands open to everybody need no question to the database.
  if (tag > 0 && (place <= 0 || tag <= 100)) return;
  const QString user = SqlInt(CurrentUserID);
  QVariant adminValue;
  GetSQLValue(QStringLiteral("SELECT IS_ADMINISTRATOR FROM WORKERS WHERE ID=") + user, adminValue);
  // A missing worker row leaves the value null, which counts as not being an administrator.
  const bool admin = !VarIsNull(adminValue) && VarToIntDef(adminValue) == 1;
  if (admin) return;
  // This must come after the administrator test and before the WP lookup, which is meant for
  // positive tags.
  if (tag < 0) throw AccessDenied(kAdminOnlyRefusal);

  // No WP row (an object missing from SEC_OBJ) reads as 0 and refuses like a denial.
  QVariant permit;
  GetSQLValue(QStringLiteral("SELECT PERMIT FROM WP WHERE (W_ID=") + user + QStringLiteral(") AND (PL_ID=") +
                  SqlInt(place) + QStringLiteral(") AND (SO_ID=") + SqlInt(tag) + u')',
              permit);
  if (VarToIntDef(permit) != 0) return;

  // The names serve the refusal text alone, so they are read only once the refusal is certain and
  // a permitted command does not pay for these queries.
  QString placeName = GetSQLStr(QStringLiteral("SELECT NAME FROM PLACES WHERE ID=") + SqlInt(place));
  if (placeName.isEmpty()) placeName = QStringLiteral("<место не определено>");
  // An object number is looked up together with its place, the same pair that the WP query uses.
  QString objectName = GetSQLStr(QStringLiteral("SELECT NAME FROM SEC_OBJ    WHERE (ID=") + SqlInt(tag) +
                                 QStringLiteral(") AND (PLACE_ID=") + SqlInt(place) + u')');
  if (objectName.isEmpty()) objectName = QStringLiteral("<объект не определен>");
  const QString userName = GetSQLStr(QStringLiteral("SELECT NAME FROM WORKERS WHERE ID=") + user);
  throw AccessDenied(AccessRefusalText(placeName, objectName, userName));
}

// Adapts the check to the AccessCheck signature. A refusal leaves as an exception carrying the
// full text, so the result is true whenever the function returns at all. A null action counts as
// tag 0 and passes.
bool CheckActionAccess(QAction* action, int place) {
  CheckActionAccess(action ? ObjectTag(action) : 0, place);
  return true;
}

// ---- users

namespace {
// The holder is created on first use, so it exists whenever SetWorkerDialog is called, even during
// static initialization. It stays an empty function until then, and both actNewExecute and
// actEditExecute test for that.
WorkerDialog& workerDialog() {
  static WorkerDialog dialog;
  return dialog;
}
}  // namespace

// The window reaches the worker dialog only through this function, which receives a WorkerEntry to
// fill in and answers false when the user cancels.
void SetWorkerDialog(WorkerDialog dialog) { workerDialog() = std::move(dialog); }

// Hashes the password, takes a new ID and inserts the row. The ID is returned so that the caller
// can place the cursor on the new worker after reloading the list.
int AddWorker(const WorkerEntry& entry) {
  // A password that cannot be kept is refused before anything is spent or written.
  const QString pwd = HashUserPassword(entry.password);
  const int id = NewID();
  // The statement carries the password hash: it stays out of the SQL log.
  RunSQL(QStringLiteral("INSERT INTO WORKERS (ID,NAME,POST,PWD,IS_ADMINISTRATOR) VALUES (") + SqlInt(id) + u',' +
             SqlStr(entry.name) + u',' + SqlStr(entry.post) + u',' + SqlStr(pwd) +
             u',' + SqlInt(entry.isAdministrator ? 1 : 0) + u')',
         true);
  return id;
}

// Updates one worker in a single statement. An empty password means "leave it as it is": PWD is
// then left out of the statement, so the stored hash survives an edit of the name or post.
void ChangeWorker(int id, const WorkerEntry& entry) {
  const bool withPassword = !entry.password.isEmpty();
  QString sql = QStringLiteral("UPDATE WORKERS SET NAME=") + SqlStr(entry.name) + QStringLiteral(",POST=") +
                SqlStr(entry.post);
  if (withPassword) sql += QStringLiteral(",PWD=") + SqlStr(HashUserPassword(entry.password));
  sql += QStringLiteral(",IS_ADMINISTRATOR=") + SqlInt(entry.isAdministrator ? 1 : 0) + QStringLiteral(" WHERE ID=") +
         SqlInt(id);
  // The statement is kept out of the SQL log only when it contains a password hash; other edits
  // are logged as usual.
  RunSQL(sql, withPassword);
}

int AdministratorCount() { return GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM WORKERS WHERE IS_ADMINISTRATOR=1")); }

// Flips one right. The permitted argument is the state before the change: a row in WORKERS_PERM is
// a denial, so true ends with one row and false ends with none. Deleting first also means that
// repeating a call with true cannot pile up duplicate rows.
void ToggleWorkerRight(int workerId, int placeId, int objectId, bool permitted) {
  const QString u = SqlInt(workerId), p = SqlInt(placeId), o = SqlInt(objectId);
  // Delete and insert together, so a failure never leaves a half-made denial.
  db::Transaction tr(dmMain->dbMain);
  RunSQL(QStringLiteral("DELETE FROM WORKERS_PERM WHERE (WORKER_ID=") + u + QStringLiteral(") AND (PLACE_ID=") + p +
         QStringLiteral(") AND (SEC_OBJ_ID=") + o + u')');
  if (permitted)
    RunSQL(QStringLiteral("INSERT INTO WORKERS_PERM(WORKER_ID,PLACE_ID,SEC_OBJ_ID) \rVALUES(") + u + u',' + p + u',' +
           o + u')');
  tr.commit();
}

// ---- the users window

namespace {
// The constructor reads the window layout under this key and done() writes it, so both must keep
// using the same one.
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\users"); }

// Each right in the tree carries its place and object numbers under these roles. Clicks, searches
// and the comparison with a fresh query rely on them, since the visible names need not be unique.
constexpr int kPlaceRole = Qt::UserRole + 1;
constexpr int kObjectRole = Qt::UserRole + 2;

QAction* makeAction(QWidget* owner, const char* name, const QString& text, const QKeySequence& key = {}) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  // Adding the action to the window itself makes its shortcut work even when no menu or toolbar
  // holds it.
  owner->addAction(a);
  return a;
}
}  // namespace

// Names and last activity; administrators red, disabled users struck out, users at work bold.
class TfmUsers::UsersModel : public QAbstractTableModel {
 public:
  // The model keeps a reference to the query and no copy of its rows, so the query must outlive
  // any use of the model, and reset() must follow each close or open.
  UsersModel(db::Query& q, QObject* parent) : QAbstractTableModel(parent), q_(q) {}
  // The query has already changed when this is called; the reset only makes the views forget their
  // old rows. It also clears the current row, which is why openUsers selects one again afterwards.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent has no children because the table is flat, and a closed query counts as an
    // empty list.
    return parent.isValid() || !q_.isOpen() ? 0 : q_.recordCount();
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Пользователь") : QStringLiteral("Последняя активность");
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || !q_.isOpen()) return {};
    const int row = index.row();
    switch (role) {
      case Qt::DisplayRole:
        return VarToStr(value(row, index.column() == 0 ? "NAME" : "LAST_TIMESTAMP"));
      case Qt::ForegroundRole:
        if (VarToIntDef(value(row, "IS_ADMINISTRATOR")) == 1) return QColor(Qt::red);
        return {};
      case Qt::FontRole: {
        QFont f;
        // Any value other than 1, null included, is drawn as disabled.
        f.setStrikeOut(VarToIntDef(value(row, "IS_ENABLED")) != 1);
        f.setBold(VarToIntDef(value(row, "LOGGED_IN")) == 1);
        return f;
      }
      default:
        return {};
    }
  }

 private:
  // A column missing from the result gives an empty value, so the cell stays blank.
  QVariant value(int row, const char* field) const {
    const int col = q_.fieldIndex(QString::fromLatin1(field));
    return col < 0 ? QVariant() : q_.valueAt(row, col);
  }
  db::Query& q_;
};

QString TfmUsers::HelpText() {
  return QStringLiteral(
      "<b>Пользователи и права доступа</b><br>"
      "В списке пользователей <font color=red>красным</font> выделены администраторы, "
      "<s>зачеркнуты</s> пользователи, которым запрещен вход в программу, "
      "<b>жирным</b> шрифтом &mdash; пользователи, работающие с программой в данный момент.<br>"
      "Если программа пользователя завершилась аварийно, его отметка о работе и блокировки записей снимаются "
      "автоматически через некоторое время. Команда <b>Очистить</b> снимает их сразу вместе с блокировками "
      "записей этого пользователя.<br>"
      "Справа перечислены функции программы; снимите отметку, чтобы запретить пользователю функцию. "
      "Пользователю, который должен только просматривать данные, запретите все функции, кроме входа в "
      "программу.<br>"
      "Администраторам доступны все функции программы.");
}

// Builds the widgets and sets the query texts but opens nothing; the first showEvent loads the
// list.
TfmUsers::TfmUsers(QWidget* parent)
    : QDialog(parent), qUsers(dmMain->dbMain), qRights(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmUsers"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Пользователи"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

  actNew = makeAction(this, "actNew", QStringLiteral("Добавить"));
  actEdit = makeAction(this, "actEdit", QStringLiteral("Изменить"));
  actDel = makeAction(this, "actDel", QStringLiteral("Удалить"));
  actToggleEnable = makeAction(this, "actToggleEnable", QStringLiteral("Отключить"));
  actClearWrongLocks = makeAction(this, "actClearWrongLocks", QStringLiteral("Очистить"));
  actRefresh = makeAction(this, "actRefresh", QStringLiteral("Обновить"), QKeySequence(Qt::Key_F5));
  actHelp = makeAction(this, "actHelp", QStringLiteral("Справка"), QKeySequence(Qt::Key_F1));
  ConnectAction(actNew, [this] { actNewExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actToggleEnable, [this] { actToggleEnableExecute(); });
  ConnectAction(actClearWrongLocks, [this] { actClearWrongLocksExecute(); });
  ConnectAction(actRefresh, [this] { actRefreshExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  tbMain = new QToolBar(this);
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (QAction* a : {actNew, actEdit, actDel, actToggleEnable, actClearWrongLocks, actRefresh}) tbMain->addAction(a);
  tbMain->addSeparator();
  tbMain->addAction(actHelp);
  layout->addWidget(tbMain);

  pmUsers = new QMenu(this);
  pmUsers->setObjectName(QStringLiteral("pmUsers"));
  for (QAction* a : {actNew, actEdit, actDel}) pmUsers->addAction(a);
  pmUsers->addSeparator();
  for (QAction* a : {actToggleEnable, actClearWrongLocks}) pmUsers->addAction(a);
  pmUsers->addSeparator();
  for (QAction* a : {actRefresh, actHelp}) pmUsers->addAction(a);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  layout->addWidget(splitter, 1);

  tvUsers = new QTableView(splitter);
  tvUsers->setObjectName(QStringLiteral("tvUsers"));
  usersModel_ = new UsersModel(qUsers, this);
  tvUsers->setModel(usersModel_);
  tvUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvUsers->setSelectionMode(QAbstractItemView::SingleSelection);
  tvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvUsers->verticalHeader()->hide();
  tvUsers->verticalHeader()->setDefaultSectionSize(tvUsers->fontMetrics().height() + 6);
  tvUsers->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  tvUsers->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tvUsers->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in viewport coordinates, so it is the viewport, not the table with its
  // header, that must map it to the screen.
  connect(tvUsers, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmUsers->popup(tvUsers->viewport()->mapToGlobal(p)); });
  // Triggering the action instead of calling its handler keeps the rights check and the guard, and
  // does nothing while the action is disabled.
  connect(tvUsers, &QAbstractItemView::doubleClicked, this, [this] { actEdit->trigger(); });
  // The selection model is created by setModel, so this connection has to come after it and would
  // be lost if another model were set.
  connect(tvUsers->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guarded([this] { UsersRowChanged(); }); });

  pnRights = new QStackedWidget(splitter);
  pnRights->setObjectName(QStringLiteral("pnRights"));
  tvRights = new QTreeView(pnRights);
  tvRights->setObjectName(QStringLiteral("tvRights"));
  rightsModel_ = new QStandardItemModel(this);
  tvRights->setModel(rightsModel_);
  tvRights->setHeaderHidden(true);
  tvRights->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvRights->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvRights->setSelectionMode(QAbstractItemView::SingleSelection);
  tvRights->setUniformRowHeights(true);
  connect(tvRights, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { Guarded([&] { RightsRowClicked(index); }); });
  lbAdministrator = new QLabel(QStringLiteral("Пользователь является администратором"), pnRights);
  lbAdministrator->setObjectName(QStringLiteral("lbAdministrator"));
  lbAdministrator->setAlignment(Qt::AlignCenter);
  lbAdministrator->setWordWrap(true);
  pnRights->addWidget(tvRights);
  pnRights->addWidget(lbAdministrator);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);

  // Each start() begins the 250 ms wait again, so running through the list with the arrow keys
  // loads rights once. With row changes at 0, 100 and 200 ms, the timer fires at about 450 ms.
  tRights.setSingleShot(true);
  tRights.setInterval(250);
  connect(&tRights, &QTimer::timeout, this, [this] { Guarded([this] { tRightsTimer(); }); });

  qUsers.setSql(QStringLiteral("SELECT *\r\nFROM WORKERS\r\nORDER BY IS_ENABLED DESC, IS_ADMINISTRATOR DESC, NAME"));
  // The order by place name keeps the rights of one place together, which fillRights needs to
  // build its groups. The left joins keep a right in the list even when its place or object has no
  // matching row.
  qRights.setSql(QStringLiteral(
      "SELECT\r\n  PL.NAME AS PL_NAME,\r\n  SO.NAME AS SO_NAME,\r\n  WP.PERMIT AS PERMIT,\r\n  SO.ID AS SO_ID,\r\n"
      "  PL.ID AS PL_ID\r\nFROM WP\r\nLEFT JOIN SEC_OBJ SO ON (SO.ID=WP.SO_ID) AND (SO.PLACE_ID=WP.PL_ID)\r\n"
      "LEFT JOIN PLACES PL ON (PL.ID=WP.PL_ID)\r\nWHERE W_ID=:ID\r\nORDER BY PL.NAME, SO.NAME"));

  resize(780, 580);
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  // With nothing stored, the rectangle is invalid and the default size set above stays.
  if (stored.isValid()) setGeometry(stored);
  const QByteArray split = RegistryRead(storageKey(), QStringLiteral("splitter")).toByteArray();
  if (!split.isEmpty()) splitter->restoreState(split);
}

TfmUsers::~TfmUsers() { tRights.stop(); }

void TfmUsers::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can be shown more than once, but the list loads on the first show only. The flag is
  // set before loading, so a failed load is not repeated at each show; the refresh command can
  // still retry it.
  if (opened_) return;
  opened_ = true;
  Guarded([this] { openUsers(0); });
}

// The layout must be saved before QDialog::done, which hides the window. Stopping the timer keeps
// a pending rights load from running after the window has closed.
void TfmUsers::done(int result) {
  if (isVisible()) {
    RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
    RegistryWrite(storageKey(), QStringLiteral("splitter"), splitter->saveState());
  }
  tRights.stop();
  QDialog::done(result);
}

// Reads a column of the selected user from the open query. With no current row the index gives row
// -1, and that case, a closed query, a row past the end and an unknown column all yield an empty
// value, so callers need no checks of their own.
QVariant TfmUsers::currentValue(const char* field) const {
  const int row = tvUsers->currentIndex().row();
  if (row < 0 || !qUsers.isOpen() || row >= qUsers.recordCount()) return {};
  const int col = qUsers.fieldIndex(QString::fromLatin1(field));
  return col < 0 ? QVariant() : qUsers.valueAt(row, col);
}

// Zero means that no user is selected, and the commands test for it before they act.
int TfmUsers::CurrentWorkerID() const { return VarToIntDef(currentValue("ID")); }

// Searches the loaded rows from the top and makes the match current. It returns false, leaving the
// selection alone, when the ID is not in the list.
bool TfmUsers::LocateWorker(int id) {
  const int col = qUsers.fieldIndex(QStringLiteral("ID"));
  for (int row = 0; col >= 0 && row < qUsers.recordCount(); ++row) {
    if (VarToIntDef(qUsers.valueAt(row, col)) == id) {
      tvUsers->setCurrentIndex(usersModel_->index(row, 0));
      tvUsers->scrollTo(usersModel_->index(row, 0));
      return true;
    }
  }
  return false;
}

// Reloads the list and selects the worker with locateId; 0 asks for no particular one. The model
// is reset after the close as well as after the open, so the table never asks for rows that are
// gone.
void TfmUsers::openUsers(int locateId) {
  opened_ = true;
  qUsers.close();
  usersModel_->reset();
  try {
    qUsers.open();
  } catch (...) {
    // After a failed open, the empty list and the disabled commands are brought into line before
    // the error goes on to the caller's guard.
    usersModel_->reset();
    UsersRowChanged();
    throw;
  }
  usersModel_->reset();
  // The first row is the fallback both for a zero locateId and for a worker no longer in the list.
  if (!(locateId && LocateWorker(locateId)) && qUsers.recordCount() > 0)
    tvUsers->setCurrentIndex(usersModel_->index(0, 0));
  // A model reset clears the current row without a row-change signal, so an empty list would
  // otherwise keep the previous user's commands enabled. When a row was selected just above, this
  // call merely repeats the update and restarts the timer.
  UsersRowChanged();
}

// Sets the commands to suit the selected user, then schedules the rights load. An ordinary user
// who is not at work can be edited, deleted and switched; an administrator cannot be switched on
// or off.
void TfmUsers::UsersRowChanged() {
  const bool hasRow = CurrentWorkerID() != 0;
  const bool admin = VarToIntDef(currentValue("IS_ADMINISTRATOR")) == 1;
  const bool loggedIn = VarToIntDef(currentValue("LOGGED_IN")) == 1;
  actEdit->setEnabled(hasRow);
  if (admin || !hasRow) {
    actToggleEnable->setEnabled(false);
  } else {
    actToggleEnable->setEnabled(true);
    // The caption names what the command will do, the opposite of the current state.
    actToggleEnable->setText(VarToIntDef(currentValue("IS_ENABLED")) == 1 ? QStringLiteral("Запретить")
                                                                         : QStringLiteral("Разрешить"));
  }
  // This block comes last for a reason: for a user at work it overrides the switch enabled above
  // and also blocks deletion.
  if (loggedIn) {
    actToggleEnable->setEnabled(false);
    actDel->setEnabled(false);
  } else {
    actDel->setEnabled(hasRow);
  }
  // Clearing the marks of the user who is running this window is not offered.
  actClearWrongLocks->setEnabled(hasRow && CurrentWorkerID() != CurrentUserID);
  tRights.start();
}

// Loads the rights of the selected user once the selection has settled. The old tree is emptied
// first, so a failed query leaves no rights of the previous user on the screen.
void TfmUsers::tRightsTimer() {
  tRights.stop();
  qRights.close();
  rightsModel_->clear();
  const int id = CurrentWorkerID();
  if (!id || VarToIntDef(currentValue("IS_ADMINISTRATOR")) == 1) {
    tvRights->setEnabled(false);
    // An administrator gets the label instead of the tree, and no selection gives an empty,
    // disabled tree. The cast is needed because the two widgets have different pointer types.
    pnRights->setCurrentWidget(id ? static_cast<QWidget*>(lbAdministrator) : tvRights);
    return;
  }
  tvRights->setEnabled(true);
  pnRights->setCurrentWidget(tvRights);
  qRights.setParam(QStringLiteral("ID"), id);
  qRights.open();
  fillRights();
}

// Rebuilds the tree from qRights, starting a new bold heading whenever the place name changes from
// one row to the next. Places that share a name fall under one heading, but each right keeps its
// own place number.
void TfmUsers::fillRights() {
  rightsModel_->clear();
  QStandardItem* group = nullptr;
  QString groupName;
  for (int row = 0; row < qRights.recordCount(); ++row) {
    const auto v = [&](const char* f) { return qRights.valueAt(row, qRights.fieldIndex(QString::fromLatin1(f))); };
    const QString place = VarToStr(v("PL_NAME"));
    // The test for a null group covers a first row with an empty place name, which would otherwise
    // equal the initial groupName and leave no heading to append to.
    if (!group || place != groupName) {
      groupName = place;
      group = new QStandardItem(place);
      // A heading cannot be selected and carries no tick.
      group->setFlags(Qt::ItemIsEnabled);
      QFont f = group->font();
      f.setBold(true);
      group->setFont(f);
      rightsModel_->appendRow(group);
    }
    auto* item = new QStandardItem(VarToStr(v("SO_NAME")));
    // The item is not user-checkable, so the view does not flip the tick itself; the tick changes
    // only after the database has been written and read again.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(VarToIntDef(v("PERMIT")) == 1 ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    item->setData(VarToIntDef(v("PL_ID")), kPlaceRole);
    item->setData(VarToIntDef(v("SO_ID")), kObjectRole);
    group->appendRow(item);
  }
  tvRights->expandAll();
}

void TfmUsers::RightsRowClicked(const QModelIndex& index) {
  // Only rights have a parent, so a click on a place heading ends here.
  if (!index.isValid() || !index.parent().isValid() || !tvRights->isEnabled()) return;
  const int worker = CurrentWorkerID();
  if (!worker) return;
  const int place = index.data(kPlaceRole).toInt();
  const int object = index.data(kObjectRole).toInt();
  // This is the tick as it stood before the click, which is what ToggleWorkerRight expects: a
  // ticked right becomes denied, and an unticked one is allowed again.
  const bool permitted = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  ToggleWorkerRight(worker, place, object, permitted);
  // Redrawn in one go so the list does not flicker.
  tvRights->setUpdatesEnabled(false);
  try {
    reloadRights(worker, place, object);
  } catch (...) {
    // Without this the tree would stay frozen after a failed reload.
    tvRights->setUpdatesEnabled(true);
    throw;
  }
  tvRights->setUpdatesEnabled(true);
}

// Reads the rights again after a change. If the list has kept its shape only the ticks are
// updated; otherwise the tree is rebuilt and scrolled back to its former position.
void TfmUsers::reloadRights(int worker, int placeId, int objectId) {
  // The rows must not move under the mouse: the next click lands where the user aimed.
  QScrollBar* bar = tvRights->verticalScrollBar();
  const int top = bar->value();
  qRights.close();
  qRights.setParam(QStringLiteral("ID"), worker);
  qRights.open();
  if (!updateRightTicks()) {
    fillRights();
    // The layout has to be done now, because the scroll bar would limit the saved position to its
    // outdated range.
    tvRights->doItemsLayout();
    bar->setValue(top);
  }
  const QModelIndex target = findRight(placeId, objectId);
  // The right may be absent from the fresh result, and then there is nothing to select.
  if (!target.isValid()) return;
  tvRights->setCurrentIndex(target);
  // EnsureVisible scrolls only when the row is out of view, so a row that was just clicked
  // normally stays in place.
  tvRights->scrollTo(target, QAbstractItemView::EnsureVisible);
  tvRights->setFocus();
}

// Updates the ticks in place when the tree still matches the query row for row. All rows are
// compared before any tick is touched, so a false result leaves the tree unchanged for the
// rebuild.
bool TfmUsers::updateRightTicks() {
  // Flattening the groups in order undoes the grouping of fillRights, so items[n] corresponds to
  // query row n.
  std::vector<QStandardItem*> items;
  for (int g = 0; g < rightsModel_->rowCount(); ++g) {
    QStandardItem* group = rightsModel_->item(g);
    for (int r = 0; r < group->rowCount(); ++r) items.push_back(group->child(r));
  }
  // Equal counts are also what makes indexing items by query row valid in both loops below.
  if (static_cast<int>(items.size()) != qRights.recordCount()) return false;
  const int plName = qRights.fieldIndex(QStringLiteral("PL_NAME"));
  const int plId = qRights.fieldIndex(QStringLiteral("PL_ID"));
  const int soId = qRights.fieldIndex(QStringLiteral("SO_ID"));
  const int soName = qRights.fieldIndex(QStringLiteral("SO_NAME"));
  const int permit = qRights.fieldIndex(QStringLiteral("PERMIT"));
  // The same rights in the same order under the same places, or the list is built anew.
  for (int row = 0; row < qRights.recordCount(); ++row) {
    const QStandardItem* item = items[row];
    if (item->data(kPlaceRole).toInt() != VarToIntDef(qRights.valueAt(row, plId)) ||
        item->data(kObjectRole).toInt() != VarToIntDef(qRights.valueAt(row, soId)) ||
        item->text() != VarToStr(qRights.valueAt(row, soName)) ||
        item->parent()->text() != VarToStr(qRights.valueAt(row, plName)))
      return false;
  }
  for (int row = 0; row < qRights.recordCount(); ++row) {
    const Qt::CheckState state = VarToIntDef(qRights.valueAt(row, permit)) == 1 ? Qt::Checked : Qt::Unchecked;
    // Setting a tick notifies the view, so unchanged ones are skipped; one click normally redraws
    // a single row.
    if (items[row]->checkState() != state) items[row]->setCheckState(state);
  }
  return true;
}

// Both numbers must match, as an object is identified together with its place. An invalid index
// means that the right is not in the tree.
QModelIndex TfmUsers::findRight(int placeId, int objectId) const {
  for (int g = 0; g < rightsModel_->rowCount(); ++g) {
    const QStandardItem* group = rightsModel_->item(g);
    for (int r = 0; r < group->rowCount(); ++r) {
      const QStandardItem* item = group->child(r);
      if (item->data(kPlaceRole).toInt() == placeId && item->data(kObjectRole).toInt() == objectId)
        return item->index();
    }
  }
  return {};
}

void TfmUsers::actNewExecute() {
  // The exception reaches the guard set up by ConnectAction and appears in the error box.
  if (!workerDialog()) throw std::logic_error("Окно данных пользователя не подключено");
  WorkerEntry entry;
  if (!workerDialog()(entry)) return;
  const int id = AddWorker(entry);
  openUsers(id);
}

void TfmUsers::actEditExecute() {
  const int id = CurrentWorkerID();
  if (!id) return;
  if (!workerDialog()) throw std::logic_error("Окно данных пользователя не подключено");
  // The password is not filled in from the database. If the dialog leaves it empty, ChangeWorker
  // keeps the stored one.
  WorkerEntry entry;
  entry.name = VarToStr(currentValue("NAME"));
  entry.post = VarToStr(currentValue("POST"));
  entry.isAdministrator = VarToIntDef(currentValue("IS_ADMINISTRATOR")) == 1;
  // Marks the administrator flag as fixed when this is the last administrator: a count of 1 sets
  // it, a count of 2 does not. The count is queried only when the edited user is an administrator.
  entry.administratorFixed = entry.isAdministrator && AdministratorCount() <= 1;
  if (!workerDialog()(entry)) return;
  ChangeWorker(id, entry);
  openUsers(id);
}

void TfmUsers::actDelExecute() {
  const int id = CurrentWorkerID();
  if (!id) return;
  // A worker referred to by MAINBASE records is not deleted; the check runs before the question,
  // so the user is not asked to confirm something that will be refused.
  if (GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE WORKER_ID=") + SqlInt(id)) > 0) {
    ShowWarning(QStringLiteral("Данные по исполнителю используются в других\r\nчастях программы\r\n\r\nУдаление отменено"));
    return;
  }
  if (!AskYesNo(QStringLiteral("Удалить исполнителя?"))) return;
  RunSQL(QStringLiteral("DELETE FROM WORKERS WHERE ID=") + SqlInt(id));
  openUsers(0);
}

void TfmUsers::actToggleEnableExecute() {
  const int id = CurrentWorkerID();
  if (!id) return;
  const int enabled = VarToIntDef(currentValue("IS_ENABLED"));
  // Subtracting from 1 swaps the two states: 1 becomes 0 and 0 becomes 1.
  RunSQL(QStringLiteral("UPDATE WORKERS SET IS_ENABLED=") + SqlInt(1 - enabled) + QStringLiteral(" WHERE ID=") +
         SqlInt(id));
  openUsers(id);
}

void TfmUsers::actClearWrongLocksExecute() {
  const int id = CurrentWorkerID();
  if (!id) return;
  if (!AskYesNo(QStringLiteral("Если пользователь в данный момент работает\r\nс программой, то очистка его действий "
                               "приведет\r\nк некорректной работе его копии программы\r\nдо момента его повторного "
                               "входа в прогамму.\r\n\r\nПродолжить очистку?"),
                MsgKind::Warning))
    return;
  {
    // The locks and the at-work mark are cleared together or not at all. The enclosing block ends
    // the transaction object before the list is read again.
    db::Transaction tr(dmMain->dbMain);
    RunSQL(QStringLiteral("DELETE FROM USERS_LOCKS WHERE USER_ID=") + SqlInt(id));
    RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=") + SqlInt(id));
    tr.commit();
  }
  // The list shows the user at work in bold: show the change at once.
  openUsers(id);
}

// Passing the current ID keeps the cursor on the same user even if the new order moves the row.
void TfmUsers::actRefreshExecute() { openUsers(CurrentWorkerID()); }

// The text comes from the panel at the top of the window, so both places show the same help.
void TfmUsers::actHelpExecute() { ShowHelpText(pnHelp->text()); }
