#include "core/kv_locks.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <vector>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"

namespace {

QString userText() { return QString::number(CurrentUserID); }

// Every user who holds a lock on the record besides the current one, in the order the server
// gives them.
QList<int> otherOwners(const QString& table, int id) {
  if (!dmMain) throw db::Error(QStringLiteral("Модуль данных не создан"));
  QList<int> owners;
  TdmMain::PooledQuery q(*dmMain,
                         QStringLiteral("select user_id from users_locks where (table_name=") + SqlStr(table) +
                             QStringLiteral(") and (record_id=") + QString::number(id) +
                             QStringLiteral(") and (user_id<>") + userText() + QStringLiteral(")"),
                         true);
  for (q->first(); !q->eof(); q->next()) {
    const int owner = VarToIntDef(q->value(0));
    if (owner != 0 && !owners.contains(owner)) owners << owner;
  }
  return owners;
}

// The owner's program runs and has written a heartbeat less than LockLifetimeSeconds ago by the
// server's clock. A heartbeat in the server's future or never written keeps nothing alive.
bool heartbeatAlive(int owner) {
  QVariant value;
  GetSQLValue(QStringLiteral("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=") + QString::number(owner), value);
  QDateTime last;
  if (!VarToDateTime(value, last) || fmt::toDays(last) == 0) return false;
  const qint64 ms = last.msecsTo(ServerNow());
  return ms >= 0 && ms / 1000 < LockLifetimeSeconds;
}

QString deleteSelectionSql(const QString& table) {
  return QStringLiteral("DELETE FROM USERSEL WHERE (EDITUSER=") + userText() + QStringLiteral(") AND (RELATION_NAME=") +
         SqlStr(table) + QStringLiteral(")");
}

QString dropTableLocksSql(const QString& table) {
  return QStringLiteral("delete from users_locks where (user_id=") + userText() + QStringLiteral(") and (table_name=") +
         SqlStr(table) + QStringLiteral(")");
}

// A cancelled selection must not leave anything behind that other workstations would honour
// or that a later command would read as selected.
void dropSelectionAndLocks(const QString& table) {
  RunSQL(dropTableLocksSql(table));
  RunSQL(deleteSelectionSql(table));
}

}  // namespace

// ---- locks

bool IsRecordLocked(const QString& table, int id, bool silent) {
  // A stale lock stays in place beside a live one taken later, so every other owner is judged,
  // not only the first row found: otherwise a crashed workstation's row could hide a live lock.
  for (const int owner : otherOwners(table, id)) {
    if (GetSQLInt(QStringLiteral("SELECT LOGGED_IN FROM WORKERS WHERE ID=") + QString::number(owner)) != 1) {
      RunSQL(QStringLiteral("delete from users_locks where user_id=") + QString::number(owner));
      continue;
    }
    if (!heartbeatAlive(owner)) continue;
    if (!silent)
      ShowWarning(QStringLiteral("Запись заблокирована пользователем:\r\n  ") +
                  GetSQLStr(QStringLiteral("SELECT NAME FROM WORKERS WHERE ID=") + QString::number(owner)));
    return true;
  }
  return false;
}

bool LockRecord(const QString& table, int id) {
  if (IsRecordLocked(table, id, false)) return false;
  const QString t = SqlStr(table);
  const QString n = QString::number(id);
  RunSQL(QStringLiteral("delete from users_locks where (table_name=") + t + QStringLiteral(") and (user_id=") + userText() +
         QStringLiteral(") and (record_id=") + n + QStringLiteral(")"));
  RunSQL(QStringLiteral("insert into users_locks(table_name, user_id, record_id)\rvalues(") + t + u',' + userText() + u',' +
         n + u')');
  // Someone may have locked the record between the test and the insert.
  return !IsRecordLocked(table, id, true);
}

void UnlockRecords(const QString& table, int id) {
  QString sql = QStringLiteral("delete from users_locks where (table_name=") + SqlStr(table) +
                QStringLiteral(") and (user_id=") + userText() + u')';
  if (id != 0) sql += QStringLiteral(" and (record_id=") + QString::number(id) + u')';
  RunSQL(sql);
}

// ---- records made for a window

namespace {
QString noteTable(const QString& table) { return SqlStr(table + QStringLiteral("$NEW")); }
}  // namespace

void NoteNewRecord(const QString& table, int id) {
  RunSQL(QStringLiteral("insert into users_locks(table_name, user_id, record_id)\rvalues(") + noteTable(table) + u',' +
         userText() + u',' + QString::number(id) + u')');
}

void ForgetNewRecord(const QString& table, int id) {
  RunSQL(QStringLiteral("delete from users_locks where (table_name=") + noteTable(table) +
         QStringLiteral(") and (record_id=") + QString::number(id) + u')');
}

QList<int> AbandonedNewRecords(const QString& table) {
  if (!dmMain) throw db::Error(QStringLiteral("Модуль данных не создан"));
  std::vector<std::pair<int, int>> notes;  // owner, record
  {
    TdmMain::PooledQuery q(*dmMain,
                           QStringLiteral("select user_id, record_id from users_locks where table_name=") +
                               noteTable(table),
                           true);
    for (q->first(); !q->eof(); q->next()) notes.emplace_back(VarToIntDef(q->value(0)), VarToIntDef(q->value(1)));
  }
  QList<int> abandoned;
  for (const auto& [owner, id] : notes) {
    const bool running =
        owner != CurrentUserID &&
        GetSQLInt(QStringLiteral("SELECT LOGGED_IN FROM WORKERS WHERE ID=") + QString::number(owner)) == 1 &&
        heartbeatAlive(owner);
    if (!running && !abandoned.contains(id)) abandoned << id;
  }
  return abandoned;
}

// ---- the view adapter

ItemViewSelection::ItemViewSelection(QAbstractItemView* view, int keyColumn, int keyRole)
    : view_(view), keyColumn_(keyColumn), keyRole_(keyRole) {}

namespace {
// Rows from the top level down: sorting these paths gives the order the view shows.
std::vector<int> rowPath(QModelIndex index) {
  std::vector<int> path;
  for (; index.isValid(); index = index.parent()) path.insert(path.begin(), index.row());
  return path;
}

bool rowHidden(const QAbstractItemView* view, const QModelIndex& index) {
  if (const auto* table = qobject_cast<const QTableView*>(view)) return table->isRowHidden(index.row());
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->isRowHidden(index.row(), index.parent());
  return false;
}
}  // namespace

QList<int> ItemViewSelection::selectedIds() {
  QList<int> ids;
  if (!view_) return ids;
  QAbstractItemModel* model = view_->model();
  if (!model || model->rowCount() == 0) return ids;
  QItemSelectionModel* selection = view_->selectionModel();

  QModelIndexList indexes;
  if (selection) indexes = selection->selectedIndexes();
  if (indexes.isEmpty()) {
    // A dataset always has a current row; a view may have none yet: then it is the first one.
    QModelIndex focused = view_->currentIndex();
    if (!focused.isValid()) focused = model->index(0, keyColumn_);
    if (selection) selection->select(focused, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    indexes = {focused};
  }

  std::vector<std::pair<std::vector<int>, QModelIndex>> rows;
  for (const QModelIndex& index : indexes) {
    if (rowHidden(view_, index)) continue;
    const QModelIndex key = index.siblingAtColumn(keyColumn_);
    rows.emplace_back(rowPath(key), key);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             rows.end());
  for (const auto& row : rows) {
    const QVariant value = row.second.data(keyRole_);
    if (VarIsNull(value)) continue;
    ids << VarToIntDef(value);
  }
  return ids;
}

// ---- the selection

bool SelectedToUserSel(SelectionSource& view, QString& sql, const QString& table, const QString& keyField,
                       const QString& selectTable) {
  const QString key = keyField.isEmpty() ? QStringLiteral("ID") : keyField;
  const QString from = selectTable.isEmpty() ? table : selectTable;
  const QString t = SqlStr(table);
  sql.clear();
  try {
    RunSQL(deleteSelectionSql(table));
    bool result = true;
    for (const int id : view.selectedIds()) {
      if (!LockRecord(table, id)) {
        result = false;
        break;
      }
      RunSQL(QStringLiteral("INSERT INTO USERSEL(RELATION_NAME, EDITUSER, SELID) VALUES (") + t + u',' + userText() +
             u',' + QString::number(id) + u')');
    }
    if (result) {
      // Driven by the user's USERSEL rows, each row found by its key: Firebird 3 turns
      // "key IN (SELECT SELID ...)" into a test per row of the whole table (every car of the
      // view read, with its sub-selects, to return a few). The grouping keeps a key written
      // twice to one row, as IN did.
      sql = QStringLiteral("SELECT R.* FROM (SELECT SELID\r               FROM USERSEL\r               WHERE (RELATION_NAME=") +
            t + QStringLiteral(")\r               AND (EDITUSER=") + userText() +
            QStringLiteral(") GROUP BY SELID) S\rJOIN ") + from + QStringLiteral(" R ON R.") + key +
            QStringLiteral("=S.SELID");
      return true;
    }
    ShowError(QStringLiteral("Среди выбранных записей есть заблокированные\r\n\r\nПродолжение операции невозможно"));
    dropSelectionAndLocks(table);
    return false;
  } catch (const std::exception&) {
    sql.clear();
    ShowError(QStringLiteral("Ошибка создания запроса по выбранным записям"));
    try {
      dropSelectionAndLocks(table);
    } catch (const std::exception&) {
      // The database is out of reach: the locks die with the heartbeat.
    }
    return false;
  }
}

// ---- the scope of one command

SelectionScope::SelectionScope(SelectionSource& view, const QString& table, const QString& keyField,
                               const QString& selectTable, db::Query* dataset)
    : table_(table), dataset_(dataset) {
  ok_ = SelectedToUserSel(view, sql_, table, keyField, selectTable);
  if (!ok_ || !dataset_) return;
  try {
    dataset_->close();
    dataset_->setSql(sql_);
    dataset_->open();
    dataset_->first();
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    ok_ = false;
    try {
      releaseImpl();
    } catch (...) {
    }
    throw;
  }
}

SelectionScope::~SelectionScope() {
  try {
    release();
  } catch (...) {
    // Nothing may leave a destructor; locks that could not be dropped die with the heartbeat.
  }
}

void SelectionScope::release() {
  if (released_) return;
  released_ = true;
  releaseImpl();
}

void SelectionScope::releaseImpl() {
  released_ = true;
  if (dataset_) {
    dataset_->close();
    dataset_->setSql({});
  }
  // Both statements run even when the first fails; the first error is passed on.
  std::exception_ptr error;
  try {
    RunSQL(deleteSelectionSql(table_));
  } catch (...) {
    error = std::current_exception();
  }
  try {
    UnlockRecords(table_, 0);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}
