/*
 * Checks the services that sit on the main window: the heartbeat, the clock panel, the rate
 * updates, the menu commands, the database check and the anonymiser. The services reach the window
 * through hooks, and the fixture's hooks record each call and take their answers from members a
 * test can replace at any moment. Timer slots and commands are mostly called directly, and results
 * are read from the database, the recorded messages and the recorded shell. Times written to the
 * database are compared with the server's clock, not the workstation's. One test does without the
 * fixture and runs its own server, so that it can kill and restart it.
 */
#include "core/kv_main_service.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "records/kv_dldb_tools.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/private_server.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

using testing_support::RecordingShell;

namespace {

// The SQL texts below spell the same id out as 1001, so both have to change together.
constexpr int kMe = 1001;

const QString kClockRefused =
    "Время с сервером не синхронизировано.\r\nЭто может привести к ошибкам в программе.";
const QString kDailyQuestion =
    "Требуется автоматическое обновление курсов валют\r\nотпускных цен в соотвествии с параметрами программы"
    "\r\n\r\nВыполнить сейчас?";
const QString kRatesUpdated = "Обновление курсов валют отпускных цен прошло успешно";

// Installs itself as the process-wide clock for its lifetime, and time moves only through set().
// The destructor clears the instance whichever clock is installed, so two of these must not
// overlap.
class FixedClock : public Clock {
 public:
  explicit FixedClock(QDateTime t) : t_(std::move(t)) { Clock::setInstance(this); }
  ~FixedClock() override { Clock::setInstance(nullptr); }
  QDateTime now() const override { return t_; }
  void set(QDateTime t) { t_ = std::move(t); }

 private:
  QDateTime t_;
};

// A main window stand-in with the services on it, over a fresh database.
class MainServices : public testing_support::DataModuleTest {
 protected:
  // The WORKERS row has to exist before the heartbeat can update it. It starts logged out and
  // without a timestamp, so whatever a heartbeat writes is visible.
  void SetUp() override {
    openDataModule();
    db_.connection().execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1001, 'Иванов', 0)");
    CurrentUserID = kMe;

    window_ = std::make_unique<QMainWindow>();
    TMainServices::Hooks hooks;
    hooks.setClockPanelText = [this](const QString& t) { panel_ << t; };
    hooks.refreshCars = [this](bool all) { refreshes_ << all; };
    // The lambda looks at openSelected_ when it is called, as the clock check and the
    // recalculation do with theirs, so a test can swap the behaviour after the services are built.
    // Without a function the selection counts as not made.
    hooks.openSelectedCars = [this] { return openSelected_ ? openSelected_() : false; };
    hooks.clearSelectedCars = [this] {
      ++clears_;
      return true;
    };
    // Captures the timer state and the stored timestamp at the moment of the question, before
    // answering. It may use services_, although that is assigned after the hooks, because it runs
    // only later.
    hooks.checkServerClock = [this] {
      ++clockChecks_;
      timerRunningDuringCheck_ = services_->tWorkerLastTimeStamp.isActive();
      timestampAtCheck_ = lastTimestamp();
      return clockCheck_();
    };
    hooks.recalcOutPriceRates = [this](int car, QString& message) {
      recalcCars_ << car;
      return recalc_(car, message);
    };
    services_ = new TMainServices(window_.get(), hooks);
  }
  // The window goes first, while the database that the hooks query is still open. The two global
  // hooks are cleared so that nothing set by one test reaches the next.
  void TearDown() override {
    window_.reset();
    ServerClockCheckHook = nullptr;
    OutPriceRatesHook = nullptr;
    CurrentUserID = 0;
    closeDataModule();
  }

  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
  // No value means the column is NULL, that is, no heartbeat has been written yet.
  std::optional<QDateTime> lastTimestamp() {
    const QVariant v = scalar("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=1001");
    if (db::isNull(v)) return std::nullopt;
    return v.toDateTime();
  }
  // Asks the server, so that comparisons with written timestamps do not depend on the clock of the
  // test machine.
  QDateTime serverNow() { return scalar("SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE").toDateTime(); }
  QDate serverToday() { return scalar("SELECT CAST('TODAY' AS DATE) FROM RDB$DATABASE").toDateTime().date(); }

  // The price rate starts at 1, so a recalculated rate such as 92.5 stands out.
  void addCar(int id, int place, int currency, int fixed) {
    db_.connection().execute(QString("INSERT INTO MAINBASE (ID, PLACE_ID, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE, "
                                     "IS_CURR_FIXED, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) "
                                     "VALUES (%1, %2, %3, 1, %4, 0, 0, 0)")
                                 .arg(id)
                                 .arg(place)
                                 .arg(currency)
                                 .arg(fixed));
  }

  std::unique_ptr<QMainWindow> window_;
  TMainServices* services_ = nullptr;

  QStringList panel_;
  QList<bool> refreshes_;
  int clears_ = 0;
  int clockChecks_ = 0;
  // Starts as true, so finding false later proves that the check ran and saw the timer stopped.
  bool timerRunningDuringCheck_ = true;
  std::optional<QDateTime> timestampAtCheck_;
  std::function<bool()> clockCheck_ = [] { return true; };
  std::function<bool()> openSelected_;
  QList<int> recalcCars_;
  std::function<bool(int, QString&)> recalc_ = [](int, QString&) { return true; };
};

}  // namespace

// ---- the heartbeat

TEST_F(MainServices, HeartbeatWritesOnlyAfterTheClockCheckAccepted) {
  // A date far in the past makes a written heartbeat impossible to confuse with an untouched row.
  const QDateTime old = db::makeDateTime(QDate(2000, 1, 1), QTime(12, 0));
  db_.connection().execute("UPDATE WORKERS SET LAST_TIMESTAMP='01.01.2000 12:00:00' WHERE ID=1001");

  // Not shown yet: nothing at all, not even the clock question.
  services_->RunHeartbeat();
  EXPECT_EQ(clockChecks_, 0);
  EXPECT_EQ(lastTimestamp(), old);

  window_->show();
  services_->RunHeartbeat();
  ASSERT_EQ(clockChecks_, 1);
  EXPECT_FALSE(timerRunningDuringCheck_);  // no tick piles up behind a clock question
  EXPECT_EQ(timestampAtCheck_, old);       // nothing written before the check answered
  const auto written = lastTimestamp();
  ASSERT_TRUE(written);
  // Reading the server's time back takes a moment, so five seconds of difference are allowed in
  // either direction.
  EXPECT_LE(std::llabs(written->secsTo(serverNow())), 5);
  // SetUp stored 0, so the heartbeat marks the user as logged in together with the timestamp.
  EXPECT_EQ(scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1001").toInt(), 1);
  EXPECT_EQ(services_->lbWLTS->text(), "Last user timestamp: " + fmt::dateTime(*written));
  EXPECT_TRUE(services_->tWorkerLastTimeStamp.isActive());
  EXPECT_EQ(services_->tWorkerLastTimeStamp.interval(), 60000);
  EXPECT_TRUE(messages_.shown.empty());

  // Refused: the clock message, and no heartbeat, so the locks age out for others.
  db_.connection().execute("UPDATE WORKERS SET LAST_TIMESTAMP='01.01.2000 12:00:00', LOGGED_IN=0 WHERE ID=1001");
  clockCheck_ = [] { return false; };
  // Calls the timer's slot directly instead of waiting for two intervals of 60000 ms.
  for (int tick = 0; tick < 2; ++tick) services_->tWorkerLastTimeStampTimer();
  EXPECT_EQ(lastTimestamp(), old);
  EXPECT_EQ(scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1001").toInt(), 0);
  ASSERT_EQ(messages_.shown.size(), 2u);  // every tick tells the user again
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
  EXPECT_EQ(messages_.shown[0].text, kClockRefused);
  EXPECT_TRUE(services_->tWorkerLastTimeStamp.isActive());
}

TEST_F(MainServices, HeartbeatSurvivesALostConnection) {
  window_->show();
  // The stubbed clock check still accepts, so the tick gets as far as the database statement, and
  // that is what fails.
  dm_->Disconnect();

  // The clock is fine but the statement cannot run: ignored, no message, the timer goes on.
  EXPECT_NO_THROW(services_->tWorkerLastTimeStampTimer());
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(services_->tWorkerLastTimeStamp.isActive());

  // The real check cannot read the server's time either: it says nothing of the time.
  clockCheck_ = [] { return CheckServerClock(); };
  EXPECT_NO_THROW(services_->tWorkerLastTimeStampTimer());
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join('|').toStdString();
  EXPECT_TRUE(services_->tWorkerLastTimeStamp.isActive());

  // Back online, the next tick writes again.
  dm_->Connect();
  // Back to the stub, so this tick tests the write and not the comparison of the clocks.
  clockCheck_ = [] { return true; };
  services_->tWorkerLastTimeStampTimer();
  const auto written = lastTimestamp();
  ASSERT_TRUE(written);
  EXPECT_LE(std::llabs(written->secsTo(serverNow())), 5);
}

// A workstation whose server goes away: the heartbeat's clock check cannot read the server's time
// and says nothing of the time, whichever way the server is gone; once it is back, the next tick
// compares the clocks and writes the heartbeat again.
TEST(HeartbeatWithoutTheServer, TheClockCheckSaysNothingOfTheTime) {
  // Without the fixture the test builds everything itself: the application, a private server, a
  // database copied from the template and a data module connected to it.
  testing_support::qtApp();
  testing_support::PrivateServer server;
  ASSERT_TRUE(server.started()) << server.error().toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath("work.gdb");
  ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), file));
  // QFile::copy carries the permissions of the template over, and the server has to write to the
  // copy.
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  // The connection settings are in place before the application directory is switched and before
  // the data module is created and connected.
  QFile ini(dir.filePath("connect.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[CONNECT]\r\nuser=SYSDBA\r\npassword=" + server.credentials().password.toLatin1() + "\r\n");
  ini.close();
  SetAppDirForTesting(dir.path());
  ScriptedMessages messages;
  auto dm = std::make_unique<TdmMain>(true);
  // The fixture normally takes care of this global. Here it is set by hand before the first
  // statement is run and cleared again at the end.
  dmMain = dm.get();
  dm->SetDBPath(server.at(file));
  dm->Connect();
  RunSQL("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1001, 'Иванов', 1)");
  CurrentUserID = kMe;
  // Far behind the server's clock: a check that could read the server's time would ask.
  FixedClock clock(QDateTime::currentDateTime().addSecs(-3600));
  QMainWindow window;
  window.show();
  TMainServices::Hooks hooks;
  // Uses the real check, because the point is what it says when it cannot read the server's time.
  hooks.checkServerClock = [] { return CheckServerClock(); };
  auto* services = new TMainServices(&window, hooks);

  // The order matters: the second case does nothing itself and relies on the server killed by the
  // first one, so it covers a tick that starts with the connection already lost.
  const struct {
    const char* how;
    std::function<bool()> away;
  } cases[] = {
      {"the server killed under the connection", [&] { return server.kill(); }},
      {"the server still down at the next tick", [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(c.away()) << server.error().toStdString();
    messages.shown.clear();
    EXPECT_NO_THROW(services->tWorkerLastTimeStampTimer());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(services->tWorkerLastTimeStamp.isActive());
  }

  // Back: the clocks are compared again, and the question is about the time.
  ASSERT_TRUE(server.restart()) << server.error().toStdString();
  messages.shown.clear();
  // The clock is an hour behind, so the check asks about it. Answering No makes it refuse, which
  // gives two messages: the question, then the refusal from the heartbeat.
  messages.answers = {MsgAnswer::No};
  services->tWorkerLastTimeStampTimer();
  ASSERT_EQ(messages.texts().size(), 2) << messages.texts().join('|').toStdString();
  EXPECT_TRUE(messages.texts()[0].startsWith("Для правильного функционирования функции блокировки"));
  EXPECT_EQ(messages.texts()[1], kClockRefused);

  // The services go before the data module they write through. The globals are then put back, so
  // later tests do not inherit this user or the temporary directory.
  delete services;
  dm.reset();
  dmMain = nullptr;
  CurrentUserID = 0;
  SetAppDirForTesting({});
}

TEST_F(MainServices, HeartbeatWithoutAClockCheckWritesNothing) {
  // Replaces the fixture's window to get services with no hooks at all. With nothing to confirm
  // the clock, the heartbeat must not write, yet its timer keeps running.
  window_.reset();
  window_ = std::make_unique<QMainWindow>();
  auto* bare = new TMainServices(window_.get(), {});
  window_->show();
  bare->RunHeartbeat();
  EXPECT_FALSE(lastTimestamp());
  EXPECT_TRUE(bare->tWorkerLastTimeStamp.isActive());

  // The start-up's hook is the fallback.
  ServerClockCheckHook = [] { return true; };
  // The hook is looked up on each heartbeat, since setting it after the services were built is
  // enough. TearDown clears it.
  bare->RunHeartbeat();
  EXPECT_TRUE(lastTimestamp());
}

// ---- the status-bar clock

TEST_F(MainServices, ClockPanelFollowsTheTimeAndTheWindowState) {
  // Seconds are not shown, so 09:07:30 reads 09:07. In a normal window the text ends in six
  // blanks, in a maximised or minimised one in a single blank.
  FixedClock clock(db::makeDateTime(QDate(2007, 1, 5), QTime(9, 7, 30)));
  window_->resize(800, 600);
  window_->showNormal();
  services_->tNowTimer();
  ASSERT_FALSE(panel_.isEmpty());
  EXPECT_EQ(panel_.last(), "05 января 2007 г. 09:07      ");
  // The same text is not written again.
  const qsizetype writes = panel_.size();
  services_->tNowTimer();
  services_->tNowTimer();
  EXPECT_EQ(panel_.size(), writes);

  clock.set(db::makeDateTime(QDate(2007, 1, 5), QTime(9, 8, 1)));
  window_->resize(900, 600);  // a resize redraws without waiting for the timer
  // Lets a resize event that is still queued arrive before the panel is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(panel_.last(), "05 января 2007 г. 09:08      ");

  window_->setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(panel_.last(), "05 января 2007 г. 09:08 ");  // no run of five blanks
  window_->setWindowState(Qt::WindowMinimized);
  services_->tNowTimer();
  EXPECT_EQ(panel_.last(), "05 января 2007 г. 09:08 ");
  window_->setWindowState(Qt::WindowNoState);
  EXPECT_EQ(panel_.last(), "05 января 2007 г. 09:08      ");
  EXPECT_EQ(services_->tNow.interval(), 500);
  EXPECT_TRUE(services_->tNow.isActive());
}

// ---- the document test run

TEST_F(MainServices, DocumentTestRunFiresOnceAndOnlyInItsMode) {
  // The fixture's hooks have no showDocuments, so the services are built again with one that
  // counts.
  window_.reset();
  window_ = std::make_unique<QMainWindow>();
  int documents = 0;
  TMainServices::Hooks hooks;
  hooks.showDocuments = [&] { ++documents; };
  auto* s = new TMainServices(window_.get(), hooks);
  EXPECT_FALSE(s->tDocTestRun.isActive());
  s->StartDocTestRun();
  EXPECT_FALSE(s->tDocTestRun.isActive());

  DocTestRunMode = true;
  s->StartDocTestRun();
  // The flag matters when the run is started, not when the timer fires: it is already off again
  // while the test waits, and the documents are still shown. Clearing it at once also keeps the
  // global from leaking into other tests.
  DocTestRunMode = false;
  ASSERT_TRUE(s->tDocTestRun.isActive());
  EXPECT_EQ(s->tDocTestRun.interval(), 250);
  // 1500 ms is six intervals of 250 ms, so a timer that repeated would be caught by the count.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(documents, 1);
  EXPECT_FALSE(s->tDocTestRun.isActive());
}

// ---- the daily update of list-price rates

TEST_F(MainServices, DailyRateOfferOnlyWhenAllThreeConditionsHold) {
  enum class Last { Yesterday, Today, Never };
  struct Case {
    const char* name;
    int autoUpdate;
    Last last;
    int place;
    int currency;
    int fixed;
    bool offered;
  };
  // Each refused row breaks one condition and leaves the others met, so a wrong offer points to
  // the condition that was missed. The two offered rows cover places 0 and 4, and a last update
  // both yesterday and never.
  const Case cases[] = {
      {"stock car in dollars", 1, Last::Yesterday, 0, 840, 0, true},
      {"catalogue car, never updated", 1, Last::Never, 4, 978, 0, true},
      {"automatic update switched off", 0, Last::Yesterday, 0, 840, 0, false},
      {"already updated today", 1, Last::Today, 0, 840, 0, false},
      {"every foreign rate fixed", 1, Last::Yesterday, 0, 840, 1, false},
      {"foreign car only in the sold folder", 1, Last::Yesterday, 1, 840, 0, false},
      {"ordered car in dollars", 1, Last::Yesterday, 2, 840, 0, false},
      {"stock car in roubles", 1, Last::Yesterday, 0, 810, 0, false},
  };
  // "Today" is the server's date, so the cases hold even if the test machine is in another day.
  const QDate today = serverToday();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One car at a time, so an earlier case cannot satisfy the condition on foreign currency for a
    // later one.
    db_.connection().execute("DELETE FROM MAINBASE");
    addCar(1, c.place, c.currency, c.fixed);
    // Never becomes a bare NULL, while dates are put in quotes, because the text is pasted into
    // the statement as it is.
    const QString last = c.last == Last::Never ? "NULL"
                         : c.last == Last::Today ? "'" + fmt::date(today) + "'"
                                                 : "'" + fmt::date(today.addDays(-1)) + "'";
    db_.connection().execute(
        QString("UPDATE OPTIONS SET AUTO_UPDATE_OUT_CURR_RATE=%1, OUT_CURR_RATE_UPDATE_DATE=%2").arg(c.autoUpdate).arg(last));
    // Remembers the date to show that a declined offer leaves it alone. Otherwise the user would
    // not be asked again that day.
    const QVariant before = scalar("SELECT OUT_CURR_RATE_UPDATE_DATE FROM OPTIONS");
    messages_.shown.clear();
    recalcCars_.clear();

    services_->OfferDailyRateUpdate();  // the user answers Cancel

    EXPECT_EQ(messages_.texts(), c.offered ? QStringList{kDailyQuestion} : QStringList{});
    if (c.offered) {
      EXPECT_EQ(messages_.shown[0].kind, MsgKind::Question);
    }
    EXPECT_TRUE(recalcCars_.isEmpty());
    EXPECT_EQ(scalar("SELECT OUT_CURR_RATE_UPDATE_DATE FROM OPTIONS"), before);  // asked again next time
    EXPECT_TRUE(refreshes_.isEmpty());
  }
}

TEST_F(MainServices, DailyRateUpdateWritesTheDateOnlyAfterSuccess) {
  // The car is in stock, priced in dollars and not fixed, and no update date is stored, so the
  // offer must come.
  addCar(1, 0, 840, 0);
  db_.connection().execute("UPDATE OPTIONS SET AUTO_UPDATE_OUT_CURR_RATE=1, OUT_CURR_RATE_UPDATE_DATE=NULL");

  // A failure reports the reason and leaves the date, so the offer comes again.
  recalc_ = [](int, QString& m) {
    m = "Курс одной из валют не задан. Операция остановлена.";
    return false;
  };
  messages_.answers = {MsgAnswer::Yes};
  services_->OfferDailyRateUpdate();
  // The daily update makes a single call with car 0, which stands for all cars, rather than one
  // call per car.
  EXPECT_EQ(recalcCars_, QList<int>{0});
  EXPECT_EQ(messages_.texts(),
            (QStringList{kDailyQuestion, "Ошибка при обновлении курсов валют отпускных цен.\r\n\r\n"
                                         "Курс одной из валют не задан. Операция остановлена."}));
  EXPECT_EQ(messages_.shown[1].kind, MsgKind::Error);
  EXPECT_TRUE(db::isNull(scalar("SELECT OUT_CURR_RATE_UPDATE_DATE FROM OPTIONS")));
  EXPECT_TRUE(refreshes_.isEmpty());

  // With the real routine and a rate for today: the cars follow, the date is written, the
  // list refreshed without all columns.
  OutPriceRatesHook = RecalcOutPriceRates;
  // Goes through the global hook, so the real routine runs while the fixture still records the car
  // ids.
  recalc_ = [](int car, QString& m) { return OutPriceRatesHook(car, m); };
  const QDate today = serverToday();
  // A rate dated with the server's day: 92.5 roubles per dollar. The car starts at 1 and must end
  // at 92.5.
  db_.connection().execute(
      QString("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (840, 810, '%1', 92.5)").arg(fmt::date(today)));
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  services_->OfferDailyRateUpdate();
  EXPECT_EQ(messages_.texts(), (QStringList{kDailyQuestion, kRatesUpdated}));
  EXPECT_DOUBLE_EQ(scalar("SELECT OUT_PRICE_CURR_RATE FROM MAINBASE WHERE ID=1").toDouble(), 92.5);
  EXPECT_EQ(scalar("SELECT OUT_CURR_RATE_UPDATE_DATE FROM OPTIONS").toDateTime().date(), today);
  EXPECT_EQ(refreshes_, QList<bool>{false});

  // Done for today: not offered again.
  messages_.shown.clear();
  services_->OfferDailyRateUpdate();
  EXPECT_TRUE(messages_.shown.empty());
}

// ---- the rate commands

TEST_F(MainServices, RateCommandsAskFirstAndTheCarCommandStopsAtTheFirstFailure) {
  // Three equal cars, so a difference in how they are treated can come only from the scripted
  // failure.
  for (int id : {1, 2, 3}) addCar(id, 0, 840, 0);
  db_.connection().execute("UPDATE OPTIONS SET OUT_CURR_RATE_UPDATE_DATE=NULL");

  // All cars: Cancel does nothing; Yes updates, refreshes and leaves the daily date alone.
  services_->actUpdateAllOutPricesCurrRatesExecute();
  EXPECT_TRUE(recalcCars_.isEmpty());
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Warning);
  EXPECT_TRUE(messages_.shown[0].text.startsWith("Будут обновлены все курсы валют отпускных цен на\r\n"));
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  services_->actUpdateAllOutPricesCurrRatesExecute();
  EXPECT_EQ(recalcCars_, QList<int>{0});
  EXPECT_EQ(messages_.texts().last(), kRatesUpdated);
  EXPECT_EQ(refreshes_, QList<bool>{false});
  // The date belongs to the daily offer. A manual update that wrote it would suppress that offer
  // for the day.
  EXPECT_TRUE(db::isNull(scalar("SELECT OUT_CURR_RATE_UPDATE_DATE FROM OPTIONS")));

  // Chosen cars: the selection holds three cars; the second fails and the third is not tried.
  openSelected_ = [this] {
    // Stands in for the user's selection: it takes a lock on each chosen car and opens the dataset
    // the command walks through. ORDER BY fixes the sequence, so the stop at car 2 is predictable.
    for (int id : {1, 2, 3})
      db_.connection().execute(
          QString("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1001, 'MAINBASE', %1)").arg(id));
    dm_->selected.setSql("SELECT * FROM MAINDATA WHERE ID IN (1, 2, 3) ORDER BY ID");
    dm_->selected.open();
    return true;
  };
  recalc_ = [](int car, QString& m) {
    // The id is recorded before this function runs, so the failing car 2 appears in the list and
    // the untried car 3 does not.
    if (car != 2) return true;
    m = "Запись заблокирована другим пользователем";
    return false;
  };
  recalcCars_.clear();
  refreshes_.clear();
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  services_->actUpdateOutPriceCurrRateExecute();
  EXPECT_EQ(recalcCars_, (QList<int>{1, 2}));
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith("Будут обновлены курсы валют отпускных цен для\r\n"));
  EXPECT_EQ(messages_.shown[1].text,
            "Ошибка обновления курса валюты отпускной цены\r\nдля одного из выбранных автомобилей.\r\n\r\n"
            "Запись заблокирована другим пользователем");
  // Afterwards: selection cleared, every car lock of the user dropped, list refreshed.
  EXPECT_EQ(clears_, 1);
  // The lock on car 3 must go as well, although the command never reached it. Left behind, it
  // would keep the record locked.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1001").toInt(), 0);
  EXPECT_EQ(refreshes_, QList<bool>{false});

  // Declined: the selection is not even made.
  recalcCars_.clear();
  messages_.shown.clear();
  services_->actUpdateOutPriceCurrRateExecute();
  EXPECT_TRUE(recalcCars_.isEmpty());
  // Still 1 from the earlier run, so declining neither selected nor cleared anything.
  EXPECT_EQ(clears_, 1);
}

TEST_F(MainServices, ActionsCarryTheirTagsKeysAndCaptions) {
  struct Expect {
    QAction* action;
    const char* caption;
    int tag;
  };
  const Expect expected[] = {
      {services_->actUpdateAllOutPricesCurrRates, "Обновить все курсы валют отпускных цен", 102},
      {services_->actUpdateOutPriceCurrRate, "Обновить курс валюты отпускной цены", 102},
      {services_->actHelp, "Справка", 0},
      {services_->actManual, "Руководство пользователя", 0},
      {services_->actSupportInfo, "Информация для техподдержки", 0},
      {services_->actAbout, "О программе...", 0},
      {services_->actExit, "Выход", 0},
      {services_->actCheckDB, "Проверка базы данных", -1},
      {services_->actDistortData, "Distort data", -1},
  };
  // The caption also names the row in a failure report. Captions are compared exactly, including
  // the dots of "О программе...".
  for (const auto& e : expected) {
    SCOPED_TRACE(e.caption);
    EXPECT_EQ(e.action->text(), QString::fromUtf8(e.caption));
    EXPECT_EQ(ObjectTag(e.action), e.tag);
  }
  EXPECT_EQ(services_->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
  // The database check ships hidden and off.
  EXPECT_FALSE(services_->actCheckDB->isVisible());
  EXPECT_FALSE(services_->actCheckDB->isEnabled());
}

TEST_F(MainServices, ManualAndMailGoThroughTheShell) {
  // Collects the addresses the services ask to open, so no viewer or mail program starts during
  // the test.
  RecordingShell shell{true};
  const QString manual = db_.dir() + "/Руководство пользователя.pdf";
  services_->actManualExecute();  // not there yet: said so, nothing opened
  EXPECT_TRUE(shell.opened.isEmpty());
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.contains("Руководство пользователя.pdf"));
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("%PDF-1.4\n");
  f.close();
  services_->actManualExecute();
  ASSERT_EQ(shell.opened.size(), 1);
  // The temporary directory may be reached through a symbolic link, so the comparison uses the
  // resolved path.
  EXPECT_EQ(shell.opened[0].toLocalFile(), QFileInfo(manual).canonicalFilePath());

  services_->actMailTo->trigger();
  // The list still holds the manual from above, so the mail address is the second entry.
  ASSERT_EQ(shell.opened.size(), 2);
  EXPECT_EQ(shell.opened[1].scheme(), "mailto");
  EXPECT_EQ(shell.opened[1].path(), "support@example.com");
  // The Cyrillic text and the blanks travel percent-encoded in the link. Full decoding gives back
  // the subject as the user sees it.
  EXPECT_EQ(QUrlQuery(shell.opened[1]).queryItemValue("subject", QUrl::FullyDecoded), "Дилерикс, версия 8.8.59.67");
}

TEST_F(MainServices, ManualWithoutAProgramForPdfSaysWhereItsFileIs) {
  RecordingShell shell{true};
  // First way to fail: no program for the file at all, so the shell is not even asked to open it.
  shell.programs = false;
  const QString manual = db_.dir() + "/Руководство пользователя.pdf";
  QFile f(manual);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("%PDF-1.4\n");
  f.close();
  services_->actManualExecute();
  EXPECT_TRUE(shell.opened.isEmpty());
  // A desktop that could start nothing for it says as much.
  shell.programs = true;
  // Second way to fail: a program is there, but starting it fails. The user gets the same warning
  // with the path of the file.
  shell.answer = false;
  services_->actManualExecute();
  const QString told =
      "Не найдена программа для открытия файлов PDF.\r\n\r\nРуководство пользователя находится в файле\r\n" + manual;
  ASSERT_EQ(messages_.shown.size(), 2u);
  for (const auto& shown : messages_.shown) {
    EXPECT_EQ(shown.kind, MsgKind::Warning);
    EXPECT_EQ(shown.text, told);
  }
}

TEST_F(MainServices, ExitClosesTheWindowWithTagZero) {
  window_->show();
  // A tag other than zero beforehand, so that the zero found later must come from the exit
  // command.
  SetObjectTag(window_.get(), 2);
  services_->actExitExecute();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(ObjectTag(window_.get()), 0);
}

// ---- the database check

TEST_F(MainServices, DatabaseCheckWritesItsReportInThePrivateTemporaryFolder) {
  // Points the system's temporary directory at a private one, so the test can check where the
  // report lands. The old value is kept and put back at the end.
  QTemporaryDir systemTemp;
  const QByteArray savedTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(systemTemp.path()));
  RecordingShell shell{true};

  // A clean database: the text in an information box, no file.
  services_->actCheckDBExecute();
  EXPECT_EQ(messages_.texts(), QStringList{"Известных ошибок не обнаружено."});
  // The folder is asked for after TMPDIR was changed. The file name is appended directly, so the
  // returned path has to end in a separator.
  const QString report = GetTempDir() + "dilerix_db_errors.txt";
  EXPECT_FALSE(QFileInfo::exists(report));
  EXPECT_TRUE(shell.opened.isEmpty());

  // Two stock cars with neither supplier nor committent.
  addCar(1, 0, 810, 0);
  // Both cars have the same fault and are reported as one numbered line with a count of 2, not as
  // two lines.
  addCar(2, 0, 810, 0);
  messages_.shown.clear();
  services_->actCheckDBExecute();
  EXPECT_TRUE(messages_.shown.empty());
  ASSERT_TRUE(QFileInfo::exists(report));
  EXPECT_TRUE(report.startsWith(systemTemp.path() + "/dilerix-"));
  // The report must sit in the program's own subfolder, not directly in the shared temporary
  // directory.
  EXPECT_FALSE(QFileInfo::exists(systemTemp.path() + "/dilerix_db_errors.txt"));
  // The result has to be empty: neither the group nor others have any right on the folder, since
  // the report describes the contents of the database.
  EXPECT_EQ(QFileInfo(QFileInfo(report).path()).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                 QFile::ExeOther),
            QFile::Permissions{});

  const QString text = FileToStr(report);
  const QString head = "В результате проверки БД " + CurrentDBPath + " выявлены следующие ошибки:\r\n\r\n1. ";
  EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
  EXPECT_TRUE(text.contains("Склад: в 2 записях не указан ни поставщик, ни комитент.\r\n"));
  const QString rule = "\r\n\r\n" + QString(61, '_') + "\r\nДата и время проверки: ";
  // indexOf gives -1 when the closing line is missing, which the next check catches before the
  // position is used to cut out the time.
  const qsizetype at = text.indexOf(rule);
  ASSERT_GT(at, 0);
  const auto checkedAt = fmt::parseDateTime(text.mid(at + rule.size()).trimmed());
  ASSERT_TRUE(checkedAt);
  EXPECT_LE(std::llabs(checkedAt->secsTo(serverNow())), 5);
  ASSERT_EQ(shell.opened.size(), 1);
  EXPECT_EQ(shell.opened[0].toLocalFile(), QFileInfo(report).canonicalFilePath());

  // A second check replaces the file.
  db_.connection().execute("DELETE FROM MAINBASE WHERE ID=2");
  // With one car left the count must drop to 1, and the old count must be gone, so the file is
  // overwritten and not appended to.
  services_->actCheckDBExecute();
  EXPECT_TRUE(FileToStr(report).contains("Склад: в 1 записях"));
  EXPECT_FALSE(FileToStr(report).contains("в 2 записях"));

  // A null value means the variable was not set at all. It is then removed again, because setting
  // it to an empty text would not be the same.
  if (savedTmp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", savedTmp);
}

// ---- the anonymiser

TEST(AnonymisedNumberTest, ReplacesTheTailOrTheWholeText) {
  // The last width characters give way to the value, padded with zeros. In the first case 17
  // characters less 6 leave "XTA21099012", and 42 becomes "000042". A text no longer than the
  // width is replaced whole, and a value with too many digits keeps its first ones: 12345 at width
  // 4 gives "1234".
  struct Case {
    const char* old;
    qint64 value;
    int width;
    const char* result;
  };
  const Case cases[] = {
      {"XTA21099012345678", 42, 6, "XTA21099012000042"},
      {"", 42, 6, "000042"},        // an empty number becomes the digits alone
      {"AB1", 7, 6, "000007"},      // shorter than six: replaced whole
      {"123456", 7, 6, "000007"},   // exactly six
      {"ТР1234", 1234567, 6, "123456"},  // more digits: the first six
      {"АВ'12345", 9, 4, "АВ'10009"},
      {"001234", 5, 4, "000005"},
      {"12", 12345, 4, "1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    EXPECT_EQ(AnonymisedNumber(QString::fromUtf8(c.old), c.value, c.width), QString::fromUtf8(c.result));
  }
}

namespace {

// Adds two cars, three blanks and two counterparties to the fixture. Their fields cover the
// awkward inputs: NULL, empty, very short, and with an apostrophe.
class Anonymiser : public MainServices {
 protected:
  void SetUp() override {
    MainServices::SetUp();
    auto& c = db_.connection();
    c.execute(
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, VIN, PTS, ENGINE_N, CHASSIS_N, "
        "FRAME_N, TRANSM_N, BRIDGE_N, PLANT_N, GTD, TRANSIT_N, PROP_DOC_NAME, PROP_DOC_N, BODY_N) VALUES (1, 0, 0, 0, "
        "0, 'XTA210990Y1234567', '77ТА123456', NULL, 'AB12', 'Ф''Р12345', '', 'МОСТ987654', NULL, "
        "'10130010/010105/0001234', '001234', 'справка-счет', 'АА 000123', 'КУЗОВ')");
    c.execute(
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, VIN, PTS, ENGINE_N, TRANSIT_N, "
        "PROP_DOC_NAME, PROP_DOC_N) VALUES (2, 1, 0, 0, 0, '123', NULL, 'E1', NULL, 'ПТС', 'ZZ999999')");
    // Blanks 1 and 2 carry the same numbers as car 1, so car and register can be checked for
    // staying in step. The document types here start with a capital, unlike "справка-счет" in the
    // car, and the pair must still match.
    c.execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE) VALUES (1, '001234', 'Транзитный номер')");
    c.execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE) VALUES (2, 'АА 000123', 'Справка-счет')");
    c.execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE) VALUES (3, 'ZZ999999', 'ПТС')");
    c.execute(
        "INSERT INTO CONTRAGENTS (ID, NAME, NAME_G, NAME_A, INN, COMMENT, BIRTHDAY, PASSP_NO, DIRECTOR, LIC_NO, "
        "ADDR) VALUES (10, 'Сидорова Анна Петровна', 'Сидоровой Анны Петровны', 'Сидорову Анну Петровну', "
        "'500100732259', 'постоянный клиент', '01.02.1980', '654321', NULL, NULL, 'ул. Ленина, 5')");
    c.execute(
        "INSERT INTO CONTRAGENTS (ID, NAME, INN, DIRECTOR, DIRECTOR_G, LIC_NO, BOOKKEEPER, ADDR) VALUES (11, "
        "'ООО \"Ромашка\"', '7701234567', 'Петров П.П.', 'Петрова П.П.', 'Л-17', NULL, 'пр. Мира, 1')");
    // The next value drawn is 101, which makes every new number in the test predictable.
    c.execute("SET GENERATOR GEN1 TO 100");
  }
  QString car(int id, const char* column) {
    return scalar(QString("SELECT %1 FROM MAINBASE WHERE ID=%2").arg(column).arg(id)).toString();
  }
  // Returns the variant itself, so a test can tell NULL from an empty text. car() gives an empty
  // string for both.
  QVariant ca(int id, const char* column) {
    return scalar(QString("SELECT %1 FROM CONTRAGENTS WHERE ID=%2").arg(column).arg(id));
  }
  QString blank(int id) { return scalar(QString("SELECT NUMBER FROM STRICTDOCS WHERE ID=%1").arg(id)).toString(); }
};

}  // namespace

TEST_F(Anonymiser, RewritesNumbersQuotedAndReplacesPrivateData) {
  // Declined: nothing changes, but the list is refreshed all the same.
  services_->actDistortData->trigger();
  EXPECT_EQ(messages_.shown.at(0).kind, MsgKind::Warning);
  EXPECT_EQ(messages_.shown.at(0).text, "Все данные будут необратимо искажены или уничтожены!\r\rПродолжить?");
  EXPECT_EQ(car(1, "VIN"), "XTA210990Y1234567");
  EXPECT_EQ(refreshes_, QList<bool>{false});

  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  services_->actDistortData->trigger();
  EXPECT_EQ(messages_.texts(), (QStringList{messages_.shown.at(0).text, "Готово"}));
  EXPECT_EQ(refreshes_, (QList<bool>{false, false}));

  // Numbers drawn from GEN1 in order: VIN, PTS, ENGINE_N, then the long ones, then the blanks.
  EXPECT_EQ(car(1, "VIN"), "XTA210990Y1000101");
  // Ten characters less six leave "77ТА", and the second number drawn, 102, fills the tail as
  // "000102".
  EXPECT_EQ(car(1, "PTS"), "77ТА000102");
  EXPECT_EQ(car(1, "ENGINE_N"), "000103");  // an empty number gets the digits alone
  EXPECT_EQ(car(1, "CHASSIS_N"), "AB12");   // four characters or fewer stay
  EXPECT_EQ(car(1, "FRAME_N"), "Ф'000104");  // an apostrophe travels quoted
  // An empty field stays empty and uses up no number, so BRIDGE_N gets 105, right after the 104 of
  // FRAME_N.
  EXPECT_EQ(car(1, "TRANSM_N"), "");
  EXPECT_EQ(car(1, "BRIDGE_N"), "МОСТ000105");
  // Only the last six characters change. The final group has seven digits, so its leading zero
  // stays and 106 gives "0000106".
  EXPECT_EQ(car(1, "GTD"), "10130010/010105/0000106");
  // Blank numbers keep their leading zeros, in the car and in the blanks register alike.
  EXPECT_EQ(car(1, "TRANSIT_N"), "000107");
  EXPECT_EQ(blank(1), "000107");
  EXPECT_EQ(car(1, "PROP_DOC_N"), "АА 000108");
  EXPECT_EQ(blank(2), "АА 000108");
  // Car 1 used up 101 to 108, so car 2 goes on with 109. Its VIN "123" is shorter than six
  // characters and is replaced whole.
  EXPECT_EQ(car(2, "VIN"), "000109");
  EXPECT_EQ(car(2, "PTS"), "000110");
  EXPECT_EQ(car(2, "ENGINE_N"), "000111");
  EXPECT_EQ(car(2, "PROP_DOC_N"), "ZZ999999");  // not a "справка-счет"
  EXPECT_EQ(blank(3), "ZZ999999");
  // The body number draws no value of its own but takes over the new VIN, even where it was empty
  // before.
  EXPECT_EQ(car(1, "BODY_N"), car(1, "VIN"));
  EXPECT_EQ(car(2, "BODY_N"), car(2, "VIN"));

  // Counterparties: the private person's names replaced, the organisation's kept.
  const QString person = ca(10, "NAME").toString();
  // The replacement must still read as a person's name, so that code which tells people from
  // organisations keeps treating the row as a person.
  EXPECT_TRUE(IsPersonName(person)) << person.toStdString();
  for (const char* column : {"NAME", "NAME_G", "NAME_A"})
    EXPECT_FALSE(ca(10, column).toString().contains("Сидоров")) << column;
  EXPECT_EQ(ca(11, "NAME").toString(), "ООО \"Ромашка\"");
  for (int id : {10, 11}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ca(id, "INN").toString(), "7700000000");
    EXPECT_EQ(ca(id, "PASSP_NO").toString(), "000000");
    EXPECT_EQ(ca(id, "ADDR").toString(), "ул. Примерная, д. 1");
    EXPECT_EQ(ca(id, "COMMENT").toString(), "");
    EXPECT_TRUE(db::isNull(ca(id, "BIRTHDAY")));
    EXPECT_EQ(ca(id, "PASSP_GIV_DATE").toDateTime().date(), QDate(2000, 1, 1));
    // The details text must be built from the new values. It is recomputed here from the row's own
    // columns, so an old account number left in it would show up.
    EXPECT_EQ(ca(id, "DETAILS").toString(),
              BankRequisitesText(ca(id, "INN").toString(), ca(id, "KPP").toString(), ca(id, "RS").toString(),
                                 ca(id, "KS").toString(), ca(id, "BIK").toString(), ca(id, "IN_BANK").toString()));
  }
  // Placeholders only where there was something.
  EXPECT_TRUE(db::isNull(ca(10, "DIRECTOR")));
  EXPECT_TRUE(db::isNull(ca(10, "LIC_NO")));
  // The organisation keeps its name, but its director is a person, so the name is replaced in both
  // grammatical cases.
  EXPECT_FALSE(ca(11, "DIRECTOR").toString().contains("Петров"));
  EXPECT_FALSE(ca(11, "DIRECTOR_G").toString().contains("Петров"));
  EXPECT_FALSE(db::isNull(ca(11, "LIC_NO")));
  EXPECT_NE(ca(11, "LIC_NO").toString(), "Л-17");
  EXPECT_TRUE(db::isNull(ca(11, "BOOKKEEPER")));
}

TEST_F(Anonymiser, AFailureOnTheWayLeavesEverythingAsItWas) {
  // The counterparties are written last: a refusal there must take back the cars and blanks too.
  db_.connection().execute("CREATE EXCEPTION E_NO_DISTORT 'Изменение контрагентов запрещено'");
  // Makes any update of a counterparty fail with a known text, which the error box must then pass
  // on to the user.
  db_.connection().execute(
      "CREATE TRIGGER CONTRAGENTS_NO_DISTORT FOR CONTRAGENTS BEFORE UPDATE AS BEGIN EXCEPTION E_NO_DISTORT; END");
  messages_.answers = {MsgAnswer::Yes};
  services_->actDistortData->trigger();

  // The warning and the error, without the closing "Готово".
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[1].kind, MsgKind::Error);
  EXPECT_TRUE(messages_.shown[1].text.contains("Изменение контрагентов запрещено")) << messages_.shown[1].text.toStdString();
  EXPECT_EQ(car(1, "VIN"), "XTA210990Y1234567");
  EXPECT_EQ(car(1, "BODY_N"), "КУЗОВ");
  EXPECT_EQ(car(1, "TRANSIT_N"), "001234");
  // The register is checked along with the car, since a rollback of just one of them would leave
  // their numbers out of step.
  EXPECT_EQ(blank(1), "001234");
  EXPECT_EQ(blank(2), "АА 000123");
  EXPECT_EQ(ca(10, "NAME").toString(), "Сидорова Анна Петровна");
  EXPECT_EQ(refreshes_, QList<bool>{false});
  // A transaction left open would keep its record locks and get in the way of the statements that
  // follow.
  EXPECT_FALSE(dm_->dbMain.inTransaction());
  // The heartbeat is back after the failure.
  EXPECT_TRUE(services_->tWorkerLastTimeStamp.isActive());
}
