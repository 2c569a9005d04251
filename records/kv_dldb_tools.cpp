#include "records/kv_dldb_tools.h"

#include <QList>
#include <cstdlib>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"

std::function<bool(const QDateTime&)> SetLocalClockHook;
std::function<bool(int, double&, const QDateTime&)> CurrRateDialogHook;

namespace {

const QString kMainbase = QStringLiteral("MAINBASE");

TdmMain& dm() {
  if (!dmMain) throw db::Error(QStringLiteral("Модуль данных не создан"));
  return *dmMain;
}

QString num(int n) { return QString::number(n); }

// Releases the current user's MAINBASE locks (one car, or all with id 0) when the routine
// leaves by an exception; on the ordinary paths release() is called and its errors are seen.
class LockRelease {
 public:
  explicit LockRelease(int id) : id_(id) {}
  ~LockRelease() {
    if (done_) return;
    try {
      UnlockRecords(kMainbase, id_);
    } catch (...) {
      // Already unwinding: the locks die with the heartbeat.
    }
  }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;
  void release() {
    done_ = true;
    UnlockRecords(kMainbase, id_);
  }

 private:
  int id_;
  bool done_ = false;
};

int foreignStockLocks() {
  return GetSQLInt(QStringLiteral("select count(*) from users_locks ul left join mainbase m on m.id=ul.record_id "
                                  "where (ul.user_id<>") +
                   num(CurrentUserID) +
                   QStringLiteral(") and (ul.table_name='MAINBASE') and (m.place_id in (0,4)) and (m.is_curr_fixed=0)"));
}

// The rate of the currency at the date; when none is stored the user may enter one. 0 when
// there is still none.
double RateOrAsk(int currency, const QDateTime& date) {
  const QString d = SqlDate(date);
  const double rate =
      GetSQLFloat(QStringLiteral("select rate from cr_def(") + num(currency) + QStringLiteral(", ") + d +
                  QStringLiteral(", ") + d + u')');
  if (rate != 0) return rate;
  const QString text = QStringLiteral("Не указан курс для валюты ") +
                       GetSQLStr(QStringLiteral("select abbr from dir_curr where id=") + num(currency)) +
                       QStringLiteral(" (") +
                       GetSQLStr(QStringLiteral("select name from dir_curr where id=") + num(currency)) +
                       QStringLiteral(")\r\n\r\nУказать курс?");
  if (!AskYesCancel(text)) return 0;
  double entered = 0;
  if (!CurrRateDialogHook || !CurrRateDialogHook(currency, entered, date)) return 0;
  return entered;
}

}  // namespace

// ---- equipment

QString CarComplectNames(int carID) {
  TdmMain::PooledQuery q(dm(),
                         QStringLiteral("SELECT NAME FROM CAR_COMPLECT WHERE (IS_PRESENT=1) AND (CAR_ID=") + num(carID) +
                             QStringLiteral(") ORDER BY NAME"),
                         true);
  QStringList names;
  for (q->first(); !q->eof(); q->next()) names << VarToStr(q->value(0));
  QString text = names.join(QStringLiteral(", "));
  // The text goes into a 255-character column (PL_COMPLECTAUTO).
  if (text.size() > 255) text = text.left(252) + QStringLiteral("...");
  return text;
}

double CarComplectSum(int carID) {
  TdmMain::PooledQuery q(dm(), QStringLiteral("select summ from car_complect where car_id=") + num(carID) +
                                   QStringLiteral(" order by id"),
                         true);
  double sum = 0;
  for (q->first(); !q->eof(); q->next()) sum += VarToFloatDef(q->value(0));
  return sum;
}

// ---- the clock

bool CheckServerClock() {
  // A server that cannot be reached says nothing of the time: its error goes to the caller, who
  // tells of the lost connection (or keeps quiet) instead of calling the clocks unsynchronised.
  const QDateTime server = ServerNow();
  const qint64 seconds = std::llabs(Clock::instance().now().msecsTo(server)) / 1000;
  if (seconds <= 60) return true;
  if (fmt::toDays(server) == 0) return false;
  if (!AskYesNo(QStringLiteral("Для правильного функционирования функции блокировки\r"
                               "необходимо, чтобы системное время на всех компьютерах,\r"
                               "где программа Дилерикс работает с данной базой данных,\r"
                               "различалось не более, чем на 1 мин.\r\r"
                               "Синхронизировать время с сервером сейчас?"),
                MsgKind::Warning))
    return false;
  bool set = false;
  try {
    const QDateTime now = GetSQLDateTime(QStringLiteral("SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE"));
    set = SetLocalClockHook ? SetLocalClockHook(now) : dm().SetPCTime(now);
  } catch (const std::exception&) {
    set = false;
  }
  // A clock the system would not let us set is not synchronised, whatever the user answered.
  if (!set) ShowError(QStringLiteral("Ошибка синхронизации времени"));
  return set;
}

// ---- list-price rates

bool LockStockCars() {
  if (foreignStockLocks() > 0) return false;
  RunSQL(QStringLiteral("insert into users_locks(user_id, table_name, record_id)\rselect ") + num(CurrentUserID) +
         QStringLiteral(", 'MAINBASE', id from mainbase\rwhere (place_id in (0,4)) and (is_curr_fixed=0)"));
  return foreignStockLocks() == 0;
}

bool RecalcOutPriceRates(int carID, QString& message) {
  message.clear();
  const QDateTime today = ServerToday();

  if (carID != 0) {
    // Set up before the lock is taken: a refused lock may still have left our row behind.
    LockRelease lock(carID);
    if (!LockRecord(kMainbase, carID)) {
      message = QStringLiteral("Запись заблокирована другим пользователем");
      lock.release();
      return false;
    }
    const int currency =
        GetSQLInt(QStringLiteral("select out_price_curr_id from mainbase where id=") + num(carID));
    const double rate = RateOrAsk(currency, today);
    if (rate > 0)
      RunSQL(QStringLiteral("update mainbase set out_price_curr_rate=") + SqlFloat(rate) + QStringLiteral(" where (id=") +
             num(carID) + u')');
    else
      message = QStringLiteral("Курс одной валюты не задан. Операция остановлена.");
    lock.release();
    return rate > 0;
  }

  LockRelease locks(0);
  if (!LockStockCars()) {
    message = QStringLiteral("Одна или несколько записей на складе или в каталоге\r"
                             "заблокированы другими пользователеми");
    locks.release();
    return false;
  }
  QList<int> currencies;
  {
    // Read before any question is asked: no pooled query is held across a user interaction.
    TdmMain::PooledQuery q(dm(),
                           QStringLiteral("select out_price_curr_id from mainbase where (place_id in (0, 4)) and "
                                          "(is_curr_fixed=0) group by 1 order by 1"),
                           true);
    for (q->first(); !q->eof(); q->next())
      if (!VarIsNull(q->value(0))) currencies << VarToIntDef(q->value(0));
  }
  for (const int currency : currencies) {
    const double rate = RateOrAsk(currency, today);
    if (!(rate > 0)) {
      message = QStringLiteral("Курс одной из валют не задан. Операция остановлена.");
      locks.release();
      return false;
    }
    RunSQL(QStringLiteral("update mainbase set out_price_curr_rate=") + SqlFloat(rate) +
           QStringLiteral(" where (place_id in (0, 4)) and (out_price_curr_id=") + num(currency) +
           QStringLiteral(") and (is_curr_fixed=0)"));
  }
  locks.release();
  return true;
}

bool RecalcAllOutPriceRates(QString& message) { return RecalcOutPriceRates(0, message); }
