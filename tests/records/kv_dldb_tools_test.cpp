/*
 * Checks a car's equipment summary, the comparison of the workstation clock with the server's, and
 * the refresh of list-price currency rates, all against a test database. The fixture signs in one
 * worker beside a second one, and its helpers write cars, rates and locks straight into the
 * tables. The clock setter and the rate dialog are replaced through global hooks, which TearDown
 * clears together with the user id. The rate tests follow one path: lock the cars, find or ask for
 * each currency's rate, update MAINBASE, release the locks. Lock counts are therefore compared
 * after success, refusal and exception alike.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "records/kv_dldb_tools.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// Some SQL texts below repeat these ids as literals, so both have to change together.
constexpr int kMe = 1001;
constexpr int kPetrov = 1002;

// Replaces the global clock for as long as the object lives. Two must not overlap: the inner
// destructor would set the instance to nullptr while the outer one still counts on being used.
class FixedClock : public Clock {
 public:
  explicit FixedClock(QDateTime t) : t_(std::move(t)) { Clock::setInstance(this); }
  ~FixedClock() override { Clock::setInstance(nullptr); }
  QDateTime now() const override { return t_; }

 private:
  QDateTime t_;
};

class CarTools : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    auto& c = db_.connection();
    // Both workers are logged in with a fresh timestamp, so their locks count as those of live
    // users until a test changes that.
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN, LAST_TIMESTAMP) "
              "VALUES (1001, 'Иванов', 1, CAST('NOW' AS TIMESTAMP))");
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN, LAST_TIMESTAMP) "
              "VALUES (1002, 'Петров', 1, CAST('NOW' AS TIMESTAMP))");
    CurrentUserID = kMe;
  }
  void TearDown() override {
    // The hooks hold lambdas that capture locals of the test body by reference; left in place,
    // they would refer to variables that no longer exist.
    SetLocalClockHook = nullptr;
    CurrRateDialogHook = nullptr;
    CurrentUserID = 0;
    closeDataModule();
  }

  QDateTime serverNow() {
    // RDB$DATABASE holds exactly one row, so the query yields a single value.
    return db_.connection().scalar("SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE").toDateTime();
  }
  // Today by the server's calendar, as text fit for a SQL literal; setRate() dates its rates with
  // it, whatever the workstation clock says.
  QString today() {
    return db_.connection().scalar("SELECT CAST('TODAY' AS DATE) FROM RDB$DATABASE").toDateTime().toString("dd.MM.yyyy");
  }
  // An empty currency is stored as NULL. The default rate 5 differs from the rates the tests set,
  // so reading 5 later means the car was not updated. Note that the rate fills %4 and the fixed
  // flag %5, the reverse of the parameter order.
  void addCar(int id, int place, std::optional<int> currency, int fixed = 0, double rate = 5) {
    db_.connection().execute(
        QString("INSERT INTO MAINBASE (ID, PLACE_ID, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE, IS_CURR_FIXED, "
                "PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (%1, %2, %3, %4, %5, 0, 0, 0)")
            .arg(id)
            .arg(place)
            .arg(currency ? QString::number(*currency) : QString("NULL"))
            .arg(rate)
            .arg(fixed));
  }
  // Stores today's rate of the currency against 810, the national one.
  void setRate(int currency, double rate) {
    db_.connection().execute(QString("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (%1, 810, '%2', %3)")
                                 .arg(currency)
                                 .arg(today())
                                 .arg(rate));
  }
  double rateOf(int car) {
    return db_.connection().scalar(QString("SELECT OUT_PRICE_CURR_RATE FROM MAINBASE WHERE ID=%1").arg(car)).toDouble();
  }
  // Writes the lock row directly, without LockRecord(), so that a lock can be held in another
  // user's name.
  void lockAs(int user, int car) {
    db_.connection().execute(
        QString("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (%1, 'MAINBASE', %2)").arg(user).arg(car));
  }
  // Counts this user's locks on all tables, so one left over anywhere shows up.
  int myLocks() {
    return db_.connection().scalar("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1001").toInt();
  }

};

QString missingRateQuestion(const QString& abbr, const QString& name) {
  return "Не указан курс для валюты " + abbr + " (" + name + ")\r\n\r\nУказать курс?";
}

}  // namespace

// ---- equipment

TEST_F(CarTools, EquipmentNamesCountPresentItemsAndTheSumCountsAll) {
  auto& c = db_.connection();
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
            "VALUES (1, 7, 'Сигнализация', 2, 100, 1, 0)");
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
            "VALUES (2, 7, 'Коврики', 1, 50.5, 1, 0)");
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
            "VALUES (3, 7, 'Фаркоп', 1, 300, 0, 0)");
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
            "VALUES (4, 7, 'Аптечка', NULL, NULL, 1, 0)");
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
            "VALUES (5, 8, 'Чужое', 1, 1000, 1, 0)");
  // Names come in alphabetical order, not by id, and the absent item 3 is left out. An item
  // without count or price is still named.
  EXPECT_EQ(CarComplectNames(7), "Аптечка, Коврики, Сигнализация");
  // 2 * 100 + 50.5 + 300 = 550.5: the count multiplies the price, the absent item is included, and
  // the one with NULLs adds nothing.
  EXPECT_DOUBLE_EQ(CarComplectSum(7), 550.5);
  EXPECT_EQ(CarComplectNames(9), "");
  EXPECT_DOUBLE_EQ(CarComplectSum(9), 0);

  // 30 present items of 10 characters: 358 characters in all, cut to 255.
  QString full;
  for (int i = 0; i < 30; ++i) {
    // Padding to four digits makes alphabetical order equal to the order of insertion, so the
    // expected text can be built in the same loop.
    const QString name = QString("Деталь%1").arg(i, 4, 10, QChar('0'));
    c.execute(QString("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, IS_PRESENT, DO_SYNC) VALUES (%1, 20, '%2', 1, 0)")
                  .arg(100 + i)
                  .arg(name));
    full += (i ? ", " : "") + name;
  }
  const QString text = CarComplectNames(20);
  EXPECT_EQ(text.size(), 255);
  // 252 characters of the full text plus three dots give exactly 255.
  EXPECT_EQ(text, full.left(252) + "...");
}

// ---- the clock

TEST_F(CarTools, ClockCheckAsksBeyondSixtySecondsAndNeverReportsAFailedSettingAsSuccess) {
  struct Case {
    const char* name;
    int offsetSeconds;  // the workstation's clock against the server's
    // Empty when the difference is small enough that no question may appear.
    std::optional<MsgAnswer> answer;
    std::optional<bool> setter;  // empty: the setter throws
    bool result;
    QStringList errors;
  };
  const QString question =
      "Для правильного функционирования функции блокировки\rнеобходимо, чтобы системное время на всех компьютерах,\r"
      "где программа Дилерикс работает с данной базой данных,\rразличалось не более, чем на 1 мин.\r\r"
      "Синхронизировать время с сервером сейчас?";
  const Case cases[] = {
      {"60 s behind", -60, std::nullopt, true, true, {}},
      {"61 s behind, declined", -61, MsgAnswer::No, true, false, {}},
      {"an hour ahead, set", 3600, MsgAnswer::Yes, true, true, {}},
      {"setting refused", -120, MsgAnswer::Yes, false, false, {"Ошибка синхронизации времени"}},
      {"setting failed", -120, MsgAnswer::Yes, std::nullopt, false, {"Ошибка синхронизации времени"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.shown.clear();
    if (c.answer) messages_.answers = {*c.answer};
    std::optional<QDateTime> setTo;
    SetLocalClockHook = [&](const QDateTime& t) {
      // Recorded before the throw, so even a failing setter shows that the attempt was made and
      // with which time.
      setTo = t;
      if (!c.setter) throw std::runtime_error("clock_settime");
      return *c.setter;
    };
    // Behind: the server moves on while we check, so only whole seconds past the offset count.
    const QDateTime server = serverNow();
    // Ahead, the gap shrinks as the server moves on, so half a second is added to keep it at the
    // full offset. Behind, -60 may grow to 60.2 s, which still counts as 60 and asks nothing,
    // while 61 does ask.
    FixedClock clock(c.offsetSeconds < 0 ? server.addSecs(c.offsetSeconds)
                                         : server.addSecs(c.offsetSeconds).addMSecs(500));
    EXPECT_EQ(CheckServerClock(), c.result);

    QStringList asked, errors;
    // The question arrives as a warning and a failed setting as an error, so the two are compared
    // separately.
    for (const auto& s : messages_.shown) (s.kind == MsgKind::Error ? errors : asked) << s.text;
    EXPECT_EQ(asked, c.answer ? QStringList{question} : QStringList{});
    if (c.answer) {
      EXPECT_EQ(messages_.shown.front().kind, MsgKind::Warning);
    }
    EXPECT_EQ(errors, c.errors);
    // Without an answer the comparison with Yes is false, so this also covers the case where
    // nothing is asked.
    EXPECT_EQ(setTo.has_value(), c.answer == MsgAnswer::Yes);
    if (setTo) {
      // Two seconds allow for the time the check itself takes; the workstation's own time would be
      // at least two minutes off.
      EXPECT_LE(std::abs(setTo->secsTo(serverNow())), 2);  // the server's time, not ours
    }
  }
}

// Without the server there is no time to compare: the error goes to the caller, and nothing is
// said of the clocks.
TEST_F(CarTools, ClockCheckWithoutTheServerRaisesAndSaysNothingOfTheTime) {
  // An hour behind would certainly bring up the question if the times were compared. The server
  // time has to be read before the connection is closed.
  FixedClock clock(serverNow().addSecs(-3600));
  dm_->Disconnect();
  EXPECT_THROW(CheckServerClock(), std::exception);
  EXPECT_TRUE(messages_.shown.empty());
}

// ---- list-price rates

TEST_F(CarTools, StockLocksIgnoreFixedRateAndSoldCars) {
  addCar(1, 0, 840);
  addCar(2, 4, 978);
  addCar(3, 0, 840, 1);  // fixed rate
  addCar(4, 1, 840);     // sold
  // These locks sit on the fixed-rate car and the sold one, neither of which needs locking, so
  // they must not stand in the way.
  lockAs(kPetrov, 3);
  lockAs(kPetrov, 4);
  ASSERT_TRUE(LockStockCars());
  EXPECT_EQ(db_.connection().scalar("SELECT LIST(RECORD_ID) FROM (SELECT RECORD_ID FROM USERS_LOCKS "
                                    "WHERE USER_ID=1001 AND TABLE_NAME='MAINBASE' ORDER BY RECORD_ID)")
                .toString(),
            "1,2");
  // Clears the locks of both users, so the second half starts from none.
  db_.connection().execute("DELETE FROM USERS_LOCKS");

  // Any other user's lock on a car that follows the rate refuses, alive or not.
  lockAs(kPetrov, 2);
  db_.connection().execute("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=1002");
  EXPECT_FALSE(LockStockCars());
  // Car 1 was free, yet no lock on it may remain after the refusal.
  EXPECT_EQ(myLocks(), 0);
}

TEST_F(CarTools, AllRatesGoInCurrencyOrderAndStopAtTheFirstMissing) {
  // Cars are added out of currency order, so a run in order of car id would give different results
  // below.
  addCar(1, 0, 978);
  addCar(2, 4, 840);
  addCar(3, 0, 826);
  addCar(4, 0, 840, 1);  // fixed: never touched by the update of all
  addCar(5, 1, 840);     // sold
  addCar(6, 0, 810);     // national currency: rate 1
  addCar(7, 0, std::nullopt);
  setRate(826, 110);
  setRate(978, 100);
  ASSERT_TRUE(LockRecord("MAINBASE", 5));  // held before: released at the end too

  // The second of the foreign currencies has no rate and the user gives none.
  QList<int> dialogs;
  // Returning false with rate 0 plays a user who closes the dialog without a rate; the list
  // records which currencies were asked for.
  CurrRateDialogHook = [&](int currency, double& rate, const QDateTime&) {
    dialogs << currency;
    rate = 0;
    return false;
  };
  // Yes only agrees to enter a rate; the refusal then comes from the dialog hook.
  messages_.answers = {MsgAnswer::Yes};
  // The old text shows that each call writes the message itself, and empties it on success.
  QString message = "old";
  EXPECT_FALSE(RecalcAllOutPriceRates(message));
  EXPECT_EQ(message, "Курс одной из валют не задан. Операция остановлена.");
  EXPECT_EQ(messages_.texts(), QStringList{missingRateQuestion("USD", "Доллар США")});
  EXPECT_EQ(dialogs, QList<int>{840});
  // Stopping does not undo what is already done: cars 6 and 3 keep their new rates, while 2 and 1
  // still hold 5.
  EXPECT_DOUBLE_EQ(rateOf(6), 1);    // 810 comes first
  EXPECT_DOUBLE_EQ(rateOf(3), 110);  // then 826
  EXPECT_DOUBLE_EQ(rateOf(2), 5);    // 840 stopped the run
  EXPECT_DOUBLE_EQ(rateOf(1), 5);    // 978 never reached
  EXPECT_EQ(myLocks(), 0);

  // With the rate entered in the dialog the run completes.
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  CurrRateDialogHook = [&](int, double& rate, const QDateTime& date) {
    EXPECT_EQ(date.toString("dd.MM.yyyy"), today());
    rate = 90;
    return true;
  };
  message = "old";
  EXPECT_TRUE(RecalcAllOutPriceRates(message));
  EXPECT_TRUE(message.isEmpty());
  EXPECT_DOUBLE_EQ(rateOf(2), 90);
  EXPECT_DOUBLE_EQ(rateOf(1), 100);
  EXPECT_DOUBLE_EQ(rateOf(4), 5);
  EXPECT_DOUBLE_EQ(rateOf(5), 5);
  EXPECT_EQ(myLocks(), 0);

  // Another user's lock on a car that follows the rate refuses the whole run.
  lockAs(kPetrov, 1);
  // The earlier run released this lock, so it is taken again to show that a refusal releases it
  // too.
  ASSERT_TRUE(LockRecord("MAINBASE", 5));
  EXPECT_FALSE(RecalcAllOutPriceRates(message));
  EXPECT_EQ(message, "Одна или несколько записей на складе или в каталоге\rзаблокированы другими пользователеми");
  EXPECT_EQ(myLocks(), 0);
}

TEST_F(CarTools, OneCarRateIgnoresTheFixedTickAndReleasesItsLock) {
  // The rate is marked as fixed, which keeps a car out of the update of all but not out of this
  // update of one.
  addCar(1, 0, 840, 1);
  setRate(840, 91.5);
  QString message = "old";
  ASSERT_TRUE(RecalcOutPriceRates(1, message));
  EXPECT_TRUE(message.isEmpty());
  EXPECT_DOUBLE_EQ(rateOf(1), 91.5);
  EXPECT_EQ(myLocks(), 0);

  // No rate and the question cancelled.
  addCar(2, 0, 978);
  // No answer is queued and no dialog hook is set: the run has to end at the question.
  EXPECT_FALSE(RecalcOutPriceRates(2, message));
  EXPECT_EQ(message, "Курс одной валюты не задан. Операция остановлена.");
  EXPECT_EQ(messages_.texts(), QStringList{missingRateQuestion("EUR", "Евро")});
  EXPECT_DOUBLE_EQ(rateOf(2), 5);
  EXPECT_EQ(myLocks(), 0);

  // Locked by a live other user.
  messages_.shown.clear();
  lockAs(kPetrov, 1);
  EXPECT_FALSE(RecalcOutPriceRates(1, message));
  // The caller gets a general text, while the message shown to the user names the holder of the
  // lock.
  EXPECT_EQ(message, "Запись заблокирована другим пользователем");
  EXPECT_EQ(messages_.texts(), QStringList{"Запись заблокирована пользователем:\r\n  Петров"});
  EXPECT_EQ(myLocks(), 0);
}

TEST_F(CarTools, LocksAreReleasedWhenTheUpdateFails) {
  addCar(1, 0, 826);
  addCar(2, 0, 840);
  setRate(826, 110);
  setRate(840, 90);
  // The update of the second currency's cars fails in the database.
  db_.connection().execute("CREATE EXCEPTION E_TEST 'no'");
  // The trigger rejects currency 840 alone, so the 826 update goes through first and the error
  // strikes in mid-run, with locks held. Unless they are released on the way out of the exception,
  // both cars would stay locked.
  db_.connection().execute(
      "CREATE TRIGGER T_FAIL FOR MAINBASE BEFORE UPDATE AS BEGIN "
      "IF (NEW.OUT_PRICE_CURR_ID = 840) THEN EXCEPTION E_TEST; END");
  QString message;
  EXPECT_THROW(RecalcAllOutPriceRates(message), db::Error);
  EXPECT_EQ(myLocks(), 0);
  // Car 2 is in currency 840, so the path for a single car meets the same error.
  EXPECT_THROW(RecalcOutPriceRates(2, message), db::Error);
  EXPECT_EQ(myLocks(), 0);
}
