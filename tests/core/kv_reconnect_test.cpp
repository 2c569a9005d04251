// The program's connection to a server that is stopped and started again while the user is
// logged in: while the server is away every command says so in Russian, the client's words
// below; once it is back the next command works without a restart, and the user's locks, the
// heartbeat and the logged-in mark go on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_service.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/private_server.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

constexpr int kMe = 1001;
constexpr int kOther = 1002;

// What a command meets, as the "Ошибка" box would show it; empty when it worked.
QString failureOf(const std::function<void()>& command) {
  try {
    command();
    return {};
  } catch (const db::Error& e) {
    return e.message();
  }
}

// A copy of the template database in the folder, and the program's "connect.ini" for the server.
QString serverDatabase(const QTemporaryDir& dir, const testing_support::PrivateServer& server) {
  const QString file = dir.filePath("work.gdb");
  QFile::copy(testing_support::templateDatabase(), file);
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  QFile ini(dir.filePath("connect.ini"));
  if (ini.open(QIODevice::WriteOnly))
    ini.write("[CONNECT]\r\nuser=SYSDBA\r\npassword=" + server.credentials().password.toLatin1() + "\r\n");
  return server.at(file);
}

// A logged-in program's database on a private server of the test's own.
class Reconnect : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    database = serverDatabase(dir, server);
    SetAppDirForTesting(dir.path());
  }
  void TearDown() override {
    dmMain = nullptr;
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }

  testing_support::PrivateServer server;
  QTemporaryDir dir;
  QString database;
  ScriptedMessages messages;
};

}  // namespace

TEST_F(Reconnect, AServerRestartedUnderALoggedInUser) {
  auto dm = std::make_unique<TdmMain>(true);
  dmMain = dm.get();
  dm->SetDBPath(database);
  dm->Connect();
  RunSQL("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1001, 'Иванов', 0)");
  RunSQL("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1002, 'Петров', 1)");
  RunSQL("INSERT INTO MAINBASE (ID, MARKA, MODEL, PLACE_ID, IN_CALC_NSP, SALE_CALC_NSP, PAY_TYPE) "
         "VALUES (50, 'Лада', 'Веста', 0, 0, 0, 0)");
  CurrentUserID = kMe;
  QMainWindow window;
  window.show();
  TMainServices::Hooks hooks;
  hooks.checkServerClock = [] { return true; };
  auto* services = new TMainServices(&window, hooks);
  services->RunHeartbeat();
  ASSERT_EQ(GetSQLInt("SELECT LOGGED_IN FROM WORKERS WHERE ID=1001"), 1);
  ASSERT_TRUE(LockRecord("MAINBASE", 50));

  ASSERT_TRUE(server.kill()) << server.error().toStdString();
  // The first command after the loss, and every one while the server is away.
  const QString lost = QStringLiteral("Соединение с сервером баз данных «127.0.0.1» потеряно");
  for (const auto& command : std::vector<std::function<void()>>{
           [] { GetSQLInt("SELECT COUNT(*) FROM MAINBASE"); },
           [] { RunSQL("UPDATE MAINBASE SET COLOR='синий' WHERE ID=50"); },
           [] { dmMain->qCarsView.close(), dmMain->qCarsView.open(); }}) {
    const QString text = failureOf(command);
    EXPECT_TRUE(text.startsWith(lost)) << text.toStdString();
    // The client's own words below the Russian ones.
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n"))) << text.toStdString();
    EXPECT_GT(text.section(QStringLiteral("\n\n"), -1).size(), 5) << text.toStdString();
  }
  services->RunHeartbeat();  // a tick while the server is away passes quietly
  EXPECT_TRUE(dm->Connected());

  ASSERT_TRUE(server.restart()) << server.error().toStdString();
  // The next command works, a write as well as "Обновить".
  EXPECT_EQ(failureOf([] { RunSQL("UPDATE MAINBASE SET COLOR='синий' WHERE ID=50"); }), QString());
  EXPECT_EQ(failureOf([] { dmMain->qCarsView.close(), dmMain->qCarsView.open(); }), QString());
  EXPECT_EQ(dm->qCarsView.recordCount(), 1);
  // The heartbeat goes on...
  RunSQL("UPDATE WORKERS SET LAST_TIMESTAMP=NULL WHERE ID=1001");
  services->RunHeartbeat();
  EXPECT_FALSE(db::isNull([] {
    QVariant v;
    GetSQLValue("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=1001", v);
    return v;
  }()));
  EXPECT_EQ(GetSQLInt("SELECT LOGGED_IN FROM WORKERS WHERE ID=1001"), 1);
  // ... and keeps the lock alive for the other workstation.
  CurrentUserID = kOther;
  EXPECT_TRUE(IsRecordLocked("MAINBASE", 50, true));
  CurrentUserID = kMe;

  // A restart nobody noticed: the first command after it, a write, works at once.
  ASSERT_TRUE(server.kill() && server.restart()) << server.error().toStdString();
  EXPECT_EQ(failureOf([] { UnlockRecords("MAINBASE", 50); }), QString());
  EXPECT_EQ(GetSQLInt("SELECT COUNT(*) FROM USERS_LOCKS"), 0);

  delete services;
  dm.reset();
}

// "Обновить" in the main window while the server is away and once it is back.
TEST_F(Reconnect, TheCarListIsReadAgainAfterAServerRestart) {
  CurrentUserID = 1;
  auto w = std::make_unique<TfmMain>();
  dmMain->SetDBPath(database);
  dmMain->Connect();
  for (int id : {50, 51})
    RunSQL(QStringLiteral("INSERT INTO MAINBASE (ID, MARKA, MODEL, PLACE_ID, IN_CALC_NSP, SALE_CALC_NSP, PAY_TYPE) "
                          "VALUES (%1, 'Лада', 'Веста', 0, 0, 0, 0)")
               .arg(id));
  w->resize(1100, 700);
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto refresh = [&] {
    QTest::keyClick(w.get(), Qt::Key_F5);
    QApplication::processEvents();
  };
  refresh();
  ASSERT_EQ(w->gtvCars->model()->shownRows().size(), 2u);

  ASSERT_TRUE(server.kill()) << server.error().toStdString();
  messages.shown.clear();
  refresh();
  ASSERT_EQ(messages.texts().size(), 1);
  EXPECT_TRUE(messages.texts().front().contains(QStringLiteral("Соединение с сервером баз данных «127.0.0.1» потеряно")))
      << messages.texts().front().toStdString();
  // No blank rows under the old count while there is nothing to show.
  EXPECT_TRUE(w->gtvCars->model()->shownRows().empty());
  EXPECT_EQ(w->statusPanel(0)->text().trimmed(), QStringLiteral("Всего: 0"));

  ASSERT_TRUE(server.restart()) << server.error().toStdString();
  messages.shown.clear();
  refresh();
  EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
  EXPECT_EQ(w->gtvCars->model()->shownRows().size(), 2u);
  EXPECT_EQ(w->statusPanel(0)->text().trimmed(), QStringLiteral("Всего: 2"));

  w->close();
  w.reset();
  delete dmMain;
}
