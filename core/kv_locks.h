#pragma once
// Record locks between workstations and the per-user selection of records.
//
// Workstations coordinate edits only through the database: a row in USERS_LOCKS per held lock,
// judged alive by the owner's heartbeat (WORKERS.LAST_TIMESTAMP) against the SERVER's clock.
// Bulk commands write the grid's selection to USERSEL, locking every row, and read their rows
// through a SELECT over that selection. All statements run in autocommit.

#include <QList>
#include <QString>

class QAbstractItemView;

namespace db {
class Query;
}

// True when another user holds a live lock on the record. Unless silent, the user is told who
// holds it. Locks of an owner who is not logged in are deleted on the way.
bool IsRecordLocked(const QString& table, int id, bool silent);
// Takes the lock for the current user; true when the current user holds it afterwards.
bool LockRecord(const QString& table, int id);
// Deletes the current user's lock on one record, or on every record of the table when id is 0.
void UnlockRecords(const QString& table, int id);

// ---- records made for a window that has not saved them yet
//
// A new record that exists only for a window (a new car while its card is open) is noted under
// the current user, so that a program that ends with the window open leaves a note the next
// start acts on. The note is a USERS_LOCKS row under the table's name followed by "$NEW".
void NoteNewRecord(const QString& table, int id);
void ForgetNewRecord(const QString& table, int id);  // whoever noted it
// The records of the table noted new whose owner's program no longer runs: the current user's
// own (an earlier run of this user ended with the window open) and those of users logged out
// or without a live heartbeat.
QList<int> AbandonedNewRecords(const QString& table);

// A heartbeat this many whole seconds old (or older) no longer keeps its owner's locks alive.
constexpr int LockLifetimeSeconds = 70;

// ---- the selection

// What a grid offers to commands on its selected records.
class SelectionSource {
 public:
  virtual ~SelectionSource() = default;
  // The keys of the selected rows, in the order the view shows them. With no row selected the
  // focused row becomes the selection first, so the user sees what the command works on. A
  // view without rows gives an empty list.
  virtual QList<int> selectedIds() = 0;
};

// A Qt item view whose model holds each row's key in one column under one role. Rows whose key
// is empty (group rows of a grouped grid) are not records and are left out.
class ItemViewSelection : public SelectionSource {
 public:
  ItemViewSelection(QAbstractItemView* view, int keyColumn, int keyRole);
  QList<int> selectedIds() override;

 private:
  QAbstractItemView* view_;
  int keyColumn_;
  int keyRole_;
};

// Writes the view's selected rows to USERSEL for the table, locking each. On success sql is a
// SELECT over the selection from selectTable by keyField. One refused row cancels the whole
// selection: the user is told, no USERSEL row and no lock of the user on the table remain, sql
// is empty and the result false. Empty keyField means "ID"; empty selectTable means table.
bool SelectedToUserSel(SelectionSource& view, QString& sql, const QString& table,
                       const QString& keyField = QStringLiteral("ID"), const QString& selectTable = {});

// Selects, locks and (optionally) opens a dataset on the selection for one command, and on
// leaving the scope - by any path, exceptions included - closes that dataset and deletes the
// user's selection and every lock of the user on the table.
class SelectionScope {
 public:
  SelectionScope(SelectionSource& view, const QString& table, const QString& keyField = QStringLiteral("ID"),
                 const QString& selectTable = {}, db::Query* dataset = nullptr);
  ~SelectionScope();
  SelectionScope(const SelectionScope&) = delete;
  SelectionScope& operator=(const SelectionScope&) = delete;

  // The selection was written and locked (and the dataset opened on it).
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const QString& sql() const { return sql_; }

  // Releases now instead of at the end of the scope; a second call does nothing. Database
  // errors reach the caller here, while the destructor swallows them.
  void release();

 private:
  void releaseImpl();

  QString table_;
  db::Query* dataset_;
  QString sql_;
  bool ok_ = false;
  bool released_ = false;
};
