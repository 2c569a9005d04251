/*
 * Checks record locks between workstations and the selections a command works on, against a real
 * database. A lock is a row in USERS_LOCKS, and whether it counts depends on its owner's LOGGED_IN
 * and LAST_TIMESTAMP in WORKERS, so SetUp gives the three test users a fresh heartbeat before
 * anything is locked. The tests act as user 1001; a Workstation together with ActAs plays another
 * user by swapping the globals dmMain and CurrentUserID. Selections run from a Grid through
 * ItemViewSelection into USERSEL, and SelectionScope ties their release to a block. Results are
 * read straight from the tables through db_.connection(), not through the routines under test.
 */
#include <gtest/gtest.h>

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <optional>
#include <stdexcept>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// The same numbers stand as literals in the INSERTs of SetUp, in the race trigger and in several
// SQL texts below, so a change here has to be made there too.
constexpr int kMe = 1001;
constexpr int kPetrov = 1002;
constexpr int kSidorov = 1003;

// Another workstation: its own data module and connection. While an ActAs lives, the lock
// routines run as that workstation's user.
struct Workstation {
  explicit Workstation(const QString& path) : dm(false) {
    dm.dbMainTag = 1;  // no after-connect work: the settings belong to the first workstation
    dm.SetDBPath(path);
    dm.Connect();
  }
  TdmMain dm;
};

// Puts both globals back in the destructor, so an ASSERT that leaves the block early still
// restores the first user. It keeps a bare pointer into the Workstation, which must therefore
// outlive it, as in the tests where the Workstation is declared outside the block.
class ActAs {
 public:
  ActAs(Workstation& w, int user) : dm_(dmMain), user_(CurrentUserID) {
    dmMain = &w.dm;
    CurrentUserID = user;
  }
  ~ActAs() {
    dmMain = dm_;
    CurrentUserID = user_;
  }

 private:
  TdmMain* dm_;
  int user_;
};

class Locks : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    auto& c = db_.connection();
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1001, 'Иванов', 1)");
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1002, 'Петров', 1)");
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1003, 'Сидоров', 1)");
    // The rows above carry no LAST_TIMESTAMP, and an owner who never wrote one counts as not
    // alive. Without this step a lock of any of the three would be ignored.
    for (int id : {kMe, kPetrov, kSidorov}) heartbeat(id, 0);
    CurrentUserID = kMe;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }

  // The user's last heartbeat, so many seconds before the server's clock (empty: none).
  void heartbeat(int user, std::optional<double> secondsAgo, int loggedIn = 1) {
    auto& c = db_.connection();
    // The age is taken from the server's clock, the one the liveness check uses. A stamp made from
    // the local clock would move the 69/70 second limit by the difference between the two.
    const QDateTime now = c.scalar("SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE").toDateTime();
    db::Query q(c);
    q.setSql("UPDATE WORKERS SET LOGGED_IN=:L, LAST_TIMESTAMP=:T WHERE ID=:ID");
    q.setParam("L", loggedIn);
    // 69 becomes now minus 69000 ms, -5 becomes 5 seconds in the future, and an empty value is
    // bound as Null.
    q.setParam("T", secondsAgo ? QVariant(now.addMSecs(qint64(-*secondsAgo * 1000))) : QVariant());
    q.setParam("ID", user);
    q.execute();
  }
  // Writes the row directly, with no test for another holder, so it can build states LockRecord
  // would refuse, such as two users on one record.
  void lockAs(int user, const QString& table, int id) {
    db_.connection().execute(QString("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (%1, '%2', %3)")
                                 .arg(user)
                                 .arg(table)
                                 .arg(id));
  }
  // Returns the statement's value as a number, so it also reads a plain column, as with SELID
  // further down.
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }
  int locksOf(int user, const QString& table = "MAINBASE") {
    return count(QString("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=%1 AND TABLE_NAME='%2'").arg(user).arg(table));
  }
  int selectionOf(int user) {
    return count(QString("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=%1").arg(user));
  }
  // The statement built for a selection joins USERSEL to the cars, so a key without a car row
  // would be written and locked but bring back no record.
  void addCars(std::initializer_list<int> ids) {
    for (int id : ids)
      db_.connection().execute(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
                                       "VALUES (%1, 0, 0, 0, 0)")
                                   .arg(id));
  }

};

const QString kLockedByPetrov = "Запись заблокирована пользователем:\r\n  Петров";
const QString kSelectionRefused = "Среди выбранных записей есть заблокированные\r\n\r\nПродолжение операции невозможно";

// A grid: one row per key in column 1 (UserRole), a caption in column 0.
struct Grid {
  explicit Grid(std::initializer_list<QVariant> keys) {
    for (const QVariant& k : keys) {
      // An invalid key makes a group row: a caption, and a key cell that holds nothing.
      auto* caption = new QStandardItem(k.isValid() ? k.toString() : QString("группа"));
      auto* key = new QStandardItem;
      key->setData(k, Qt::UserRole);
      model.appendRow({caption, key});
    }
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  void select(int row) {
    // The index is in column 0; the Rows flag extends it over the whole row, including the key
    // cell in column 1.
    view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The order of these members matters: source keeps the address of view, and view shows model, so
  // they are built in this order and destroyed in the reverse one.
  QStandardItemModel model;
  QTableView view;
  ItemViewSelection source{&view, 1, Qt::UserRole};
};

}  // namespace

TEST_F(Locks, OwnLockNeverCountsAndRelockKeepsOneRow) {
  ASSERT_TRUE(LockRecord("MAINBASE", 7));
  ASSERT_TRUE(LockRecord("MAINBASE", 7));
  EXPECT_EQ(locksOf(kMe), 1);
  EXPECT_FALSE(IsRecordLocked("MAINBASE", 7, false));
  EXPECT_TRUE(messages_.shown.empty());

  // For the other workstation it is locked, and its attempt leaves no row of its own.
  Workstation petrov(db_.path());
  {
    ActAs as(petrov, kPetrov);
    // Asked silently, so the single message expected at the end can come only from the LockRecord
    // call after it.
    EXPECT_TRUE(IsRecordLocked("MAINBASE", 7, true));
    EXPECT_FALSE(LockRecord("MAINBASE", 7));
  }
  EXPECT_EQ(locksOf(kPetrov), 0);
  EXPECT_EQ(messages_.texts(), QStringList{"Запись заблокирована пользователем:\r\n  Иванов"});
}

TEST_F(Locks, LivenessOfTheOwnersHeartbeatByTheServersClock) {
  struct Case {
    const char* name;
    std::optional<double> secondsAgo;
    int loggedIn;
    bool locked;
  };
  // A heartbeat holds from 0 up to, but not including, 70 seconds: 69 still locks, with a second
  // to spare for the test itself, 70 does not, and a stamp ahead of the clock is not taken as
  // fresh. LOGGED_IN is 1 in all the rows, so the stamp alone decides.
  const Case cases[] = {
      {"fresh", 0, 1, true},
      {"69 s old", 69, 1, true},
      {"70 s old", 70, 1, false},
      {"in the future", -5, 1, false},
      {"never written", std::nullopt, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.connection().execute("DELETE FROM USERS_LOCKS");
    messages_.shown.clear();
    lockAs(kPetrov, "MAINBASE", 5);
    heartbeat(kPetrov, c.secondsAgo, c.loggedIn);
    EXPECT_EQ(IsRecordLocked("MAINBASE", 5, false), c.locked);
    EXPECT_EQ(messages_.texts(), c.locked ? QStringList{kLockedByPetrov} : QStringList{});
    EXPECT_EQ(locksOf(kPetrov), 1);  // a stale lock of a logged-in owner is left in place
    EXPECT_EQ(IsRecordLocked("MAINBASE", 5, true), c.locked);
    // The messages were not cleared between the two calls: the 1 is the first call's message, and
    // a 2 would mean the silent call spoke.
    EXPECT_EQ(messages_.shown.size(), c.locked ? 1u : 0u);  // silent
  }
}

TEST_F(Locks, LoggedOutOwnersLocksAreDroppedEverywhere) {
  lockAs(kPetrov, "MAINBASE", 5);
  lockAs(kPetrov, "MAINBASE", 6);
  lockAs(kPetrov, "CONTRAGENTS", 9);
  lockAs(kSidorov, "MAINBASE", 6);
  // The heartbeat is fresh and only LOGGED_IN is 0, so the flag alone condemns the locks. Asking
  // about record 5 then removes all three of Petrov's rows, in both tables, while Sidorov's on
  // record 6 stays.
  heartbeat(kPetrov, 0, 0);
  EXPECT_FALSE(IsRecordLocked("MAINBASE", 5, false));
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1002"), 0);
  EXPECT_EQ(locksOf(kSidorov), 1);
}

TEST_F(Locks, StaleLockDoesNotHideALiveOneBesideIt) {
  // Petrov's workstation crashed holding the record; Sidorov locked it after that.
  lockAs(kPetrov, "MAINBASE", 5);
  heartbeat(kPetrov, 300);
  Workstation sidorov(db_.path());
  {
    ActAs as(sidorov, kSidorov);
    ASSERT_TRUE(LockRecord("MAINBASE", 5));
  }
  // Sidorov's lock was granted beside the stale row, not in place of it. Record 5 now has two
  // rows, and the check must look past the dead one to find the live one.
  EXPECT_EQ(locksOf(kPetrov), 1);
  EXPECT_FALSE(LockRecord("MAINBASE", 5));
  EXPECT_EQ(messages_.texts(), QStringList{"Запись заблокирована пользователем:\r\n  Сидоров"});
  EXPECT_EQ(locksOf(kMe), 0);

  // Once Sidorov's heartbeat stops too, the record can be taken.
  heartbeat(kSidorov, 70);
  EXPECT_TRUE(LockRecord("MAINBASE", 5));
}

// The trigger answers user 1001's insert with a row for user 1002, whose heartbeat is fresh. The
// test before the insert finds nothing and the one after it finds a live holder. The condition on
// USER_ID keeps the trigger's own insert from setting it off again.
TEST_F(Locks, LockTakenAtTheSameInstantIsNotBelievedHeld) {
  // Petrov's insert lands between our test and our insert.
  db_.connection().execute(
      "CREATE TRIGGER T_RACE FOR USERS_LOCKS AFTER INSERT AS BEGIN "
      "IF (NEW.USER_ID = 1001) THEN INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) "
      "VALUES (1002, NEW.TABLE_NAME, NEW.RECORD_ID); END");
  EXPECT_FALSE(LockRecord("MAINBASE", 5));
  EXPECT_TRUE(messages_.shown.empty());  // the re-test is silent
  EXPECT_EQ(locksOf(kMe), 1);            // our row stays; the caller releases it
}

TEST_F(Locks, UnlockOneRecordOrTheWholeTable) {
  for (int id : {1, 2, 3}) ASSERT_TRUE(LockRecord("MAINBASE", id));
  ASSERT_TRUE(LockRecord("CONTRAGENTS", 1));
  lockAs(kPetrov, "MAINBASE", 9);
  UnlockRecords("MAINBASE", 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1001 AND TABLE_NAME='MAINBASE' AND RECORD_ID=2"), 0);
  EXPECT_EQ(locksOf(kMe), 2);
  // An id of 0 means all of the current user's locks in that table: here records 1 and 3, with 2
  // already gone. Other tables and other users' rows are not touched.
  UnlockRecords("MAINBASE", 0);
  EXPECT_EQ(locksOf(kMe), 0);
  EXPECT_EQ(locksOf(kMe, "CONTRAGENTS"), 1);
  EXPECT_EQ(locksOf(kPetrov), 1);
}

TEST_F(Locks, SelectionIsWrittenLockedAndReadOnceEachInViewOrder) {
  addCars({10, 20, 30, 40});
  // The view sorts descending through a proxy, and one row is a group row without a key.
  Grid grid{10, 20, QVariant(), 30, 40};
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&grid.model);
  proxy.setSortRole(Qt::UserRole);
  proxy.sort(1, Qt::DescendingOrder);
  // Setting a model gives the view a new selection model, so the selection has to be made after
  // this, with the proxy's indexes.
  grid.view.setModel(&proxy);
  ItemViewSelection source(&grid.view, 1, Qt::UserRole);
  // The group row is selected too, since its missing key reads as 0 and not 30; it must then drop
  // out of the ids.
  for (int row = 0; row < proxy.rowCount(); ++row)  // 40, 20, 10 and the group row
    if (proxy.index(row, 1).data(Qt::UserRole).toInt() != 30)
      grid.view.selectionModel()->select(proxy.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(source.selectedIds(), (QList<int>{40, 20, 10}));

  // A lock from before the selection. It makes the count below 4 (99, 40, 20 and 10): a selection
  // that succeeds leaves earlier locks alone.
  lockAs(kMe, "MAINBASE", 99);
  QString sql;
  ASSERT_TRUE(SelectedToUserSel(source, sql, "MAINBASE", "ID", "MAINDATA"));
  EXPECT_EQ(sql,
            "SELECT R.* FROM (SELECT SELID\r               FROM USERSEL\r"
            "               WHERE (RELATION_NAME='MAINBASE')\r               AND (EDITUSER=1001) GROUP BY SELID) S\r"
            "JOIN MAINDATA R ON R.ID=S.SELID");
  db::Query sel(db_.connection());
  sel.setSql("SELECT SELID FROM USERSEL WHERE EDITUSER=1001 AND RELATION_NAME='MAINBASE'");
  sel.open();
  QList<int> written;
  for (sel.first(); !sel.eof(); sel.next()) written << sel.value(0).toInt();
  EXPECT_EQ(written, (QList<int>{40, 20, 10}));
  EXPECT_EQ(locksOf(kMe), 4);

  // A key written twice is still read once.
  db_.connection().execute("INSERT INTO USERSEL (RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE', 1001, 20)");
  db::Query cars(db_.connection());
  cars.setSql(sql);
  cars.open();
  // USERSEL now holds four rows, 20 twice; the GROUP BY SELID in the statement brings them down to
  // three cars.
  EXPECT_EQ(cars.recordCount(), 3);

  // The next selection replaces this one.
  Grid one{30};
  one.select(0);
  ASSERT_TRUE(SelectedToUserSel(one.source, sql, "MAINBASE", "", ""));
  // With the key and relation left empty, the statement falls back to ID and to the locked table
  // itself.
  EXPECT_TRUE(sql.endsWith("\rJOIN MAINBASE R ON R.ID=S.SELID"));
  EXPECT_EQ(selectionOf(kMe), 1);
}

TEST_F(Locks, WithoutSelectionTheFocusedRowIsTaken) {
  Grid grid{10, 20, 30};
  grid.view.setCurrentIndex(grid.model.index(1, 0));
  // Making a row current also selects it in this mode. Clearing the selection leaves the row
  // current but unselected, the state this case needs.
  grid.view.selectionModel()->clearSelection();
  QString sql;
  ASSERT_TRUE(SelectedToUserSel(grid.source, sql, "MAINBASE"));
  EXPECT_EQ(count("SELECT SELID FROM USERSEL WHERE EDITUSER=1001"), 20);
  EXPECT_TRUE(grid.view.selectionModel()->isRowSelected(1, {}));  // the user sees what was taken

  // An empty grid: the old selection is gone, nothing new, and the statement reads nothing.
  Grid empty{};
  ASSERT_TRUE(SelectedToUserSel(empty.source, sql, "MAINBASE"));
  EXPECT_EQ(selectionOf(kMe), 0);
  EXPECT_FALSE(sql.isEmpty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM (" + QString(sql).replace('\r', ' ') + ")"), 0);
}

TEST_F(Locks, OneRefusedRowCancelsTheWholeSelectionAndLeavesNothing) {
  Grid grid{10, 20, 30};
  // Row 10 comes before the refused 20, so its lock may already be written when the refusal comes;
  // the zero count below covers it and the older lock on 77.
  for (int row : {0, 1, 2}) grid.select(row);
  lockAs(kPetrov, "MAINBASE", 20);
  ASSERT_TRUE(LockRecord("MAINBASE", 77));     // taken before: dropped too
  ASSERT_TRUE(LockRecord("CONTRAGENTS", 1));  // another table: kept
  // Starts non-empty, so the check below proves that a refusal clears the statement and does not
  // just leave it alone.
  QString sql = "old";
  EXPECT_FALSE(SelectedToUserSel(grid.source, sql, "MAINBASE", "ID", "MAINDATA"));
  EXPECT_TRUE(sql.isEmpty());
  EXPECT_EQ(messages_.texts(), (QStringList{kLockedByPetrov, kSelectionRefused}));
  EXPECT_EQ(messages_.shown[1].kind, MsgKind::Error);
  EXPECT_EQ(locksOf(kMe), 0);
  EXPECT_EQ(selectionOf(kMe), 0);
  EXPECT_EQ(locksOf(kMe, "CONTRAGENTS"), 1);
  EXPECT_EQ(locksOf(kPetrov), 1);
}

TEST_F(Locks, DatabaseErrorInsideTheSelectionIsReportedAndCleanedUp) {
  Grid grid{10, 20};
  for (int row : {0, 1}) grid.select(row);
  // A table name longer than the lock column: the first lock row cannot be written.
  const QString tooLong(60, u'X');
  QString sql = "old";
  // The database error does not reach the caller as an exception: it becomes a message and a false
  // result, with the statement cleared.
  EXPECT_FALSE(SelectedToUserSel(grid.source, sql, tooLong));
  EXPECT_TRUE(sql.isEmpty());
  EXPECT_EQ(messages_.texts(), QStringList{"Ошибка создания запроса по выбранным записям"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS"), 0);
}

TEST_F(Locks, ScopeReleasesSelectionLocksAndDatasetOnEveryPath) {
  addCars({10, 20, 30});
  Grid grid{10, 20, 30};
  grid.select(0);
  grid.select(2);
  try {
    SelectionScope scope(grid.source, "MAINBASE", "ID", "MAINDATA", &dm_->selected);
    ASSERT_TRUE(scope.ok());
    EXPECT_EQ(dm_->selected.recordCount(), 2);
    EXPECT_EQ(dm_->selected.value("ID").toInt(), 10);
    EXPECT_EQ(locksOf(kMe), 2);
    EXPECT_EQ(selectionOf(kMe), 2);
    // Leaves the block by an exception, so the scope's destructor has to clean up before the
    // handler is reached.
    throw std::runtime_error("the command failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(locksOf(kMe), 0);
  EXPECT_EQ(selectionOf(kMe), 0);
  EXPECT_FALSE(dm_->selected.isOpen());
  EXPECT_TRUE(dm_->selected.sql().isEmpty());

  // Refused: nothing to work on, nothing left.
  lockAs(kPetrov, "MAINBASE", 30);
  {
    SelectionScope scope(grid.source, "MAINBASE", "ID", "MAINDATA", &dm_->selected);
    EXPECT_FALSE(scope);
    EXPECT_TRUE(scope.sql().isEmpty());
    EXPECT_FALSE(dm_->selected.isOpen());
  }
  EXPECT_EQ(locksOf(kMe), 0);
  EXPECT_EQ(selectionOf(kMe), 0);

  // Released early by the command itself; the end of the scope does nothing more.
  db_.connection().execute("DELETE FROM USERS_LOCKS");
  {
    // Petrov's lock on 30 was deleted just above; with it in place this selection would be refused
    // again.
    SelectionScope scope(grid.source, "MAINBASE");
    ASSERT_TRUE(scope);
    scope.release();
    EXPECT_EQ(locksOf(kMe), 0);
    // Record 10 was part of the selection, so a second release at the end of the block would
    // remove this lock and the count after it would be 0.
    ASSERT_TRUE(LockRecord("MAINBASE", 10));  // a lock taken after release stays
  }
  EXPECT_EQ(locksOf(kMe), 1);
}
