// A program killed while a new car's card is open leaves an empty car in "Склад"; the next start
// removes it (with its equipment and charges) before the list is read, and only such cars: a car
// whose card saved it, and the open card of another user who is still working, stay.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <cstdio>

#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "records/kv_car_commands.h"
#include "records/kv_car_data.h"
#include "records/kv_car_data_logic.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

using testing_support::pumpFor;

const char* const kChildDatabase = "DILERIX_KILLED_CARD_DATABASE";

// The program's main window as the start shows it, with the start's clean-up connected as the
// assembly connects it.
std::unique_ptr<TfmMain> startProgram(const QString& database, const QString& appDir) {
  SetAppDirForTesting(appDir);
  CurrentUserID = 1;
  CurrentDBName = QStringLiteral("Рабочая база");
  auto w = std::make_unique<TfmMain>();
  w->service.dropAbandonedRecords = [] { DropAbandonedNewCars(); };
  dmMain->SetDBPath(database);
  dmMain->Connect();
  w->resize(1000, 700);
  w->show();
  pumpFor(20);
  return w;
}

void stopProgram(std::unique_ptr<TfmMain>& w) {
  w->close();
  w.reset();
  delete dmMain;
  dmMain = nullptr;
  CurrentUserID = 0;
  SetAppDirForTesting({});
}

}  // namespace

// Run by the test below as a program of its own: opens a new car's card, adds a line of
// equipment as the user would, says so and waits to be killed.
TEST(KilledCard, ChildOpensANewCarCard) {
  const QString database = qEnvironmentVariable(kChildDatabase);
  if (database.isEmpty()) GTEST_SKIP() << "run by KilledCard.TheNextStartRemovesTheEmptyCar";
  testing_support::qtApp();
  ScriptedMessages messages;
  auto w = startProgram(database, qEnvironmentVariable("DILERIX_KILLED_CARD_APPDIR"));
  ScriptedModal modal([&](QDialog& d) {
    d.show();
    const int car = dynamic_cast<TfmCarData&>(d).CarId;
    ComplectRow r{0, "Сигнализация", "", "", "", 1, 100, true, {}};
    InsertCarComplect(car, r);
    std::printf("CARD-OPEN %d\n", car);
    std::fflush(stdout);
    for (;;) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  });
  CarNewExecute(w.get());
  ADD_FAILURE() << "the card came back";
}

TEST(KilledCard, TheNextStartRemovesTheEmptyCar) {
  testing_support::qtApp();
  testing_support::TestDatabase db;
  auto& c = db.connection();
  c.execute("INSERT INTO DIR_CHARGES (ID, NAME, AMOUNT, IS_DAILY, IS_AUTO) VALUES (1, 'Стоянка', 100, 1, 1)");
  c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN, LAST_TIMESTAMP) VALUES (7, 'Петров', 1, CURRENT_TIMESTAMP)");
  c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (8, 'Сидоров', 0)");
  c.close();

  // The program, killed with the card open.
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildDatabase, db.path());
  env.insert(QStringLiteral("DILERIX_KILLED_CARD_APPDIR"), db.dir());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KilledCard.ChildOpensANewCarCard")});
  QString out;
  const QDeadlineTimer watchdog(60000);
  while (!out.contains(QStringLiteral("CARD-OPEN")) && child.state() != QProcess::NotRunning && !watchdog.hasExpired()) {
    child.waitForReadyRead(100);
    out += QString::fromUtf8(child.readAllStandardOutput());
  }
  child.kill();
  child.waitForFinished();
  const int killed = out.section(QStringLiteral("CARD-OPEN "), 1).section(u'\n', 0, 0).trimmed().toInt();
  ASSERT_GT(killed, 0) << out.toStdString() << child.readAllStandardError().toStdString();

  c.open(db.params());
  const QString where = QStringLiteral(" WHERE CAR_ID=%1").arg(killed);
  ASSERT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(killed)).toInt(), 1);
  ASSERT_EQ(c.scalar("SELECT COUNT(*) FROM CAR_COMPLECT" + where).toInt(), 1);
  ASSERT_EQ(c.scalar("SELECT COUNT(*) FROM CAR_CHARGES" + where).toInt(), 1);

  // Beside it, notes a run can leave (the car, whose note, saved or not).
  const struct {
    int car;
    int owner;
    bool saved;
    bool stays;
  } others[] = {
      {61, 1, true, true},    // saved by its card just before the end: kept
      {62, 7, false, true},   // another user's card, still open and working: kept
      {63, 8, false, false},  // another user who is logged out: removed
  };
  for (const auto& o : others) {
    c.execute(QStringLiteral("INSERT INTO MAINBASE (ID,MARKA,MODEL,PLACE_ID,IN_CALC_NSP,SALE_CALC_NSP,PAY_TYPE,IN_NDS_RATE) "
                             "VALUES (%1,'%2','',0,0,0,0,%3)")
                  .arg(o.car)
                  .arg(o.saved ? "Лада" : "")
                  .arg(o.saved ? "20" : "NULL"));
    c.execute(QStringLiteral("INSERT INTO USERS_LOCKS (TABLE_NAME, USER_ID, RECORD_ID) VALUES ('MAINBASE$NEW', %1, %2)")
                  .arg(o.owner)
                  .arg(o.car));
  }
  c.close();

  ScriptedMessages messages;
  auto w = startProgram(db.path(), db.dir());
  EXPECT_TRUE(messages.shown.empty()) << messages.texts().join(u'\n').toStdString();
  stopProgram(w);

  c.open(db.params());
  EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(killed)).toInt(), 0);
  for (const char* table : {"CAR_COMPLECT", "CAR_CHARGES", "PAYMENTS"})
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table) + where).toInt(), 0) << table;
  EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM USERS_LOCKS WHERE RECORD_ID=%1").arg(killed)).toInt(), 0);
  for (const auto& o : others) {
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(o.car)).toInt(), o.stays ? 1 : 0)
        << o.car;
    // A note goes with its car, or when the car is saved; the working user's note stays.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM USERS_LOCKS WHERE TABLE_NAME='MAINBASE$NEW' AND RECORD_ID=%1")
                           .arg(o.car))
                  .toInt(),
              o.owner == 7 ? 1 : 0)
        << o.car;
  }
}

TEST(KilledCard, ASavedOrCancelledNewCarLeavesNoNote) {
  testing_support::qtApp();
  testing_support::TestDatabase db;
  db.connection().close();
  ScriptedMessages messages;
  auto w = startProgram(db.path(), db.dir());
  int car = 0;
  ScriptedModal modal([&](QDialog& d) {
    car = dynamic_cast<TfmCarData&>(d).CarId;
    d.setProperty("tag", 0);
  });
  CarNewExecute(w.get());
  stopProgram(w);
  ASSERT_GT(car, 0);
  db::Connection c;
  c.open(db.params());
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM USERS_LOCKS").toInt(), 0);
  EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(car)).toInt(), 0);
}
