/*
 * Exercises the access rights of workers on a test database: what CheckActionAccess decides for a
 * tag and a place, how the hook given to SetAccessCheck stops a command, which rows
 * ToggleWorkerRight leaves, and how AddWorker and ChangeWorker store a password. The Rights
 * fixture opens the data module and adds an ordinary worker beside the seed administrator. Who is
 * asking is shared state, so a test sets CurrentUserID before it asks, and TearDown resets it. A
 * denial is a row in WORKERS_PERM; a registered object without such a row is permitted.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_users.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

constexpr int kAdmin = 1;  // the seed administrator
constexpr int kPetrov = 1001;
constexpr int kObject = 150;  // an object of our own in the main window's place

class StringLog : public SqlLogSink {
 public:
  void appendText(const QString& text) override { text_ += text; }
  QString text_;
};

class Rights : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    // IS_ADMINISTRATOR is not given here; the tests rely on worker 1001 being an ordinary user.
    db_.connection().execute("INSERT INTO WORKERS (ID, NAME, POST) VALUES (1001, 'Петров', 'продавец')");
  }
  void TearDown() override {
    // The hook and the current user outlive the fixture object. A hook left in place would go on
    // judging the commands of later tests, so both are reset even after a failed test.
    SetAccessCheck(nullptr);
    CurrentUserID = 0;
    closeDataModule();
  }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }

};

// What the hook says: empty when allowed, the refusal text otherwise.
QString decide(int tag, int place) {
  // Only AccessDenied counts as an answer; another exception escapes and fails the test.
  try {
    CheckActionAccess(tag, place);
    return {};
  } catch (const AccessDenied& e) {
    return QString::fromUtf8(e.what());
  }
}

// How object 150 stands in the database: registered without a denial, registered with one, or
// absent from SEC_OBJ.
enum class Sec { Permitted, Denied, NoObject };

}  // namespace

TEST_F(Rights, DecisionForEveryKindOfUserTagPlaceAndPermit) {
  // The first part is the name of place 2, the rest is SEC_OBJ.NAME, which has a backslash of its
  // own.
  const QString denied =
      QStringLiteral("Отказано в доступе к:\rГлавное окно\\Автомобиль\\Проверка\r\rпользователю:\rПетров");
  const QString noObject =
      QStringLiteral("Отказано в доступе к:\rГлавное окно\\<объект не определен>\r\rпользователю:\rПетров");
  // Two users, three states of the object, four tags and two places make 48 decisions.
  for (const bool admin : {true, false}) {
    for (const Sec sec : {Sec::Permitted, Sec::Denied, Sec::NoObject}) {
      auto& c = db_.connection();
      // Each round starts clean; otherwise the object added for Permitted would still be there for
      // NoObject.
      c.execute("DELETE FROM SEC_OBJ WHERE ID=150");
      c.execute("DELETE FROM WORKERS_PERM");
      if (sec != Sec::NoObject)
        c.execute("INSERT INTO SEC_OBJ (ID, PLACE_ID, NAME) VALUES (150, 2, 'Автомобиль\\Проверка')");
      // The denial is there for both users: an administrator ignores it.
      if (sec == Sec::Denied)
        for (int w : {kAdmin, kPetrov})
          c.execute(QStringLiteral("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (%1, 150, 2)")
                        .arg(w));
      CurrentUserID = admin ? kAdmin : kPetrov;
      for (const int tag : {-1, 0, 50, kObject}) {
        for (const int place : {0, 2}) {
          SCOPED_TRACE(testing::Message() << "admin " << admin << " sec " << int(sec) << " tag " << tag << " place "
                                          << place);
          // Only two cases refuse an ordinary user: a negative tag at either place, and tag 150 at
          // place 2 when it is denied or not registered. Tag 150 at place 0 passes even while its
          // denial row exists.
          QString expected;
          if (!admin && tag < 0) expected = kAdminOnlyRefusal;
          if (!admin && tag == kObject && place == 2 && sec != Sec::Permitted)
            expected = sec == Sec::Denied ? denied : noObject;
          EXPECT_EQ(decide(tag, place), expected);
        }
      }
    }
  }
}

TEST_F(Rights, UnknownPlaceIsNamedAndNoConnectionAllowsEverything) {
  CurrentUserID = kPetrov;
  EXPECT_EQ(decide(101, 5),
            QStringLiteral("Отказано в доступе к:\r<место не определено>\\<объект не определен>\r\rпользователю:\rПетров"));
  // A seed object of the login dialog, permitted for a user without denials.
  EXPECT_EQ(decide(101, 8), QString());
  // Worker 1001 is still the current user, yet without a connection even a negative tag passes.
  dm_->Disconnect();
  EXPECT_EQ(decide(-1, 2), QString());
  EXPECT_EQ(decide(999, 2), QString());
}

TEST_F(Rights, RefusedCommandIsShownAndItsHandlerDoesNotRun) {
  db_.connection().execute("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (1001, 104, 2)");
  CurrentUserID = kPetrov;
  // The lambda picks the overload that takes the action itself; decide() uses the one that takes a
  // bare tag.
  SetAccessCheck([](QAction* a, int place) { return CheckActionAccess(a, place); });
  QMainWindow window;
  // The window's tag is the place and an action's tag is the object, so sell is judged as object
  // 104 in place 2.
  SetObjectTag(&window, 2);
  auto* sell = new QAction(QStringLiteral("Продать"), &window);
  SetObjectTag(sell, 104);
  auto* move = new QAction(QStringLiteral("Переместить"), &window);
  SetObjectTag(move, 105);
  auto* service = new QAction(QStringLiteral("Пользователи"), &window);
  SetObjectTag(service, -1);
  int ran = 0;
  // One counter serves all three handlers: it must stay 0 through both refusals and then count
  // only the permitted runs.
  for (QAction* a : {sell, move, service}) ConnectAction(a, [&] { ++ran; });

  sell->trigger();
  service->trigger();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(messages_.texts(),
            (QStringList{QStringLiteral("Отказано в доступе к:\rГлавное окно\\Автомобиль\\Продать\r\rпользователю:\rПетров"),
                         kAdminOnlyRefusal}));
  move->trigger();
  EXPECT_EQ(ran, 1);

  // The hook reads WP every time: a right given back counts at the next command.
  ToggleWorkerRight(kPetrov, 2, 104, false);
  sell->trigger();
  EXPECT_EQ(ran, 2);
}

TEST_F(Rights, TogglingARightTwiceLeavesNoDenial) {
  ToggleWorkerRight(kPetrov, 2, 104, true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM WORKERS_PERM WHERE WORKER_ID=1001 AND PLACE_ID=2 AND SEC_OBJ_ID=104"), 1);
  // WP gives the right as it is read for a decision: PERMIT is 0 once the denial row exists.
  EXPECT_EQ(count("SELECT PERMIT FROM WP WHERE W_ID=1001 AND PL_ID=2 AND SO_ID=104"), 0);
  ToggleWorkerRight(kPetrov, 2, 104, true);  // a second denial does not double the row
  EXPECT_EQ(count("SELECT COUNT(*) FROM WORKERS_PERM"), 1);
  // Giving the right back deletes the row; no row with a permission is written in its place.
  ToggleWorkerRight(kPetrov, 2, 104, false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM WORKERS_PERM"), 0);
}

TEST_F(Rights, PasswordsAreStoredHashedAndNeverLogged) {
  StringLog log;
  // The sink is a local, while the data module is closed only in TearDown, so the pointer has to
  // be taken back before this test ends.
  dm_->LogMemo = &log;
  WorkerEntry entry;
  // The apostrophes in the name and the password would break a statement that pasted them in
  // unquoted.
  entry.name = QStringLiteral("О'Брайен");
  entry.post = QStringLiteral("менеджер");
  entry.password = QStringLiteral("тайна'1");
  entry.isAdministrator = true;
  const int id = AddWorker(entry);
  const QString stored =
      db_.connection().scalar(QStringLiteral("SELECT PWD FROM WORKERS WHERE ID=%1").arg(id)).toString();
  EXPECT_EQ(stored.size(), 32);
  EXPECT_TRUE(stored.startsWith(u'$'));
  EXPECT_TRUE(CheckUserPassword(stored, entry.password));
  EXPECT_EQ(db_.connection().scalar(QStringLiteral("SELECT NAME FROM WORKERS WHERE ID=%1").arg(id)).toString(),
            entry.name);
  EXPECT_EQ(count(QStringLiteral("SELECT IS_ADMINISTRATOR FROM WORKERS WHERE ID=%1").arg(id)), 1);

  // Without a typed password the stored one stays, and the statement may be logged.
  entry.password.clear();
  entry.post = QStringLiteral("директор");
  ChangeWorker(id, entry);
  EXPECT_EQ(db_.connection().scalar(QStringLiteral("SELECT PWD FROM WORKERS WHERE ID=%1").arg(id)).toString(), stored);
  // This also proves that the log is attached; without it the checks below for absent text would
  // pass on an empty log.
  EXPECT_TRUE(log.text_.contains("директор"));

  entry.password = QStringLiteral("новый");
  ChangeWorker(id, entry);
  const QString changed =
      db_.connection().scalar(QStringLiteral("SELECT PWD FROM WORKERS WHERE ID=%1").arg(id)).toString();
  EXPECT_NE(changed, stored);
  EXPECT_TRUE(CheckUserPassword(changed, QStringLiteral("новый")));
  dm_->LogMemo = nullptr;

  EXPECT_FALSE(log.text_.contains("PWD"));
  // The twelve characters after the '$' are enough to find the stored value even if the log had
  // cut it short.
  EXPECT_FALSE(log.text_.contains(stored.mid(1, 12)));
  EXPECT_FALSE(log.text_.contains(changed.mid(1, 12)));
  // The seed administrator and the one added here; both calls of ChangeWorker passed
  // isAdministrator as true again.
  EXPECT_EQ(AdministratorCount(), 2);
}
