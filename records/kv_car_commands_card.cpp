// "Добавить", "Добавить такой же" and "Изменить": the car card on a new car, a copy of the
// current car, the current car.
#include <QPointer>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_locks.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "records/kv_car_commands.h"
#include "records/kv_car_data.h"
#include "records/kv_car_data_logic.h"

namespace {

const QString kMainbase = QStringLiteral("MAINBASE");

// The car's lock, dropped on every way out of the command.
class CarLock {
 public:
  explicit CarLock(int id) : id_(id) {}
  ~CarLock() {
    try {
      UnlockRecords(kMainbase, id_);
    } catch (...) {
    }
  }
  CarLock(const CarLock&) = delete;
  CarLock& operator=(const CarLock&) = delete;

 private:
  int id_;
};

// The car table stays disabled while a command works on its current car.
class TableOff {
 public:
  explicit TableOff(TfmMain* main) : table_(main->gtvCars) {
    if (table_) table_->setEnabled(false);
  }
  ~TableOff() {
    if (table_) table_->setEnabled(true);
  }
  TableOff(const TableOff&) = delete;
  TableOff& operator=(const TableOff&) = delete;

 private:
  QPointer<QWidget> table_;
};

// A car given up must not stay behind, whatever went wrong.
void dropCar(int id) {
  try {
    DeleteCarEverywhere(id);
  } catch (...) {
  }
}

// After the card saved the car: show it and, for the sale result, sell it.
void afterSaved(TfmMain* main, int id, int result) {
  main->RefreshCars();
  bool found = main->LocateCar(id, 1);
  if (result != 2) return;
  if (!found) found = main->LocateCar(id, 2);
  if (found)
    CarSaleExecute(main);
  else
    ShowError(QStringLiteral("Ошибка позиционирования на запись"));
}

// The note of a new car goes when the command is done with it, on every path.
class NewCarNote {
 public:
  explicit NewCarNote(int id) : id_(id) {}
  ~NewCarNote() { forget(); }
  void forget() {
    if (!id_) return;
    try {
      ForgetNewRecord(kMainbase, std::exchange(id_, 0));
    } catch (...) {
    }
  }
  NewCarNote(const NewCarNote&) = delete;
  NewCarNote& operator=(const NewCarNote&) = delete;

 private:
  int id_;
};

}  // namespace

void CarNewExecute(TfmMain* main) {
  const int folder = main->CurrentFolder;
  int id = 0;
  {
    // The empty car and its note stand or fall together: a program that ends while the card
    // is open leaves a car the next start knows to remove.
    db::Transaction tr(dmMain->dbMain);
    id = InsertNewCar();
    NoteNewRecord(kMainbase, id);
    tr.commit();
  }
  NewCarNote note(id);
  int result = 0;
  try {
    CarLock lock(id);
    if (!LockRecord(kMainbase, id)) {
      dropCar(id);
      return;
    }
    dmMain->ReopenDetails();
    result = ExecuteCarData(main, id, 1, folder);
  } catch (...) {
    dropCar(id);
    throw;
  }
  if (result == 0) {
    DeleteCarEverywhere(id);
    note.forget();
    main->RefreshCars();
    return;
  }
  note.forget();
  afterSaved(main, id, result);
}

void DropAbandonedNewCars() {
  for (const int id : AbandonedNewRecords(kMainbase)) {
    // Only a car its card never saved goes: the card's save writes the VAT rate, which the
    // empty new car lacks. A car saved just before the end keeps its data.
    if (GetSQLInt(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE (ID=%1) AND (IN_NDS_RATE IS NULL)").arg(id)) > 0) {
      DeleteCarEverywhere(id);
      RunSQL(QStringLiteral("delete from users_locks where (table_name=%1) and (record_id=%2)").arg(SqlStr(kMainbase)).arg(id));
    }
    ForgetNewRecord(kMainbase, id);
  }
}

void CarCopyExecute(TfmMain* main) {
  TableOff off(main);
  dmMain->ReopenDetails();
  const int source = main->CurrentCarId();
  if (source == 0) return;
  const int id = InsertCarCopy(source);
  int result = 0;
  try {
    CarLock lock(id);
    main->RefreshCars();
    main->LocateCar(id, 2);
    dmMain->ReopenDetails();
    if (!LockRecord(kMainbase, id)) {
      dropCar(id);
      main->RefreshCars();
      main->LocateCar(source, 0);
      return;
    }
    result = ExecuteCarData(main, id, 3);
  } catch (...) {
    dropCar(id);
    throw;
  }
  if (result == 0) {
    DeleteCarEverywhere(id);
    main->RefreshCars();
    main->LocateCar(source, 0);
    return;
  }
  afterSaved(main, id, result);
}

void CarEditExecute(TfmMain* main) {
  int result = 0;
  int id = 0;
  {
    TableOff off(main);
    dmMain->ReopenDetails();
    id = main->CurrentCarId();
    if (id == 0) return;
    if (!LockRecord(kMainbase, id)) return;
    CarLock lock(id);
    result = ExecuteCarData(main, id, 2);
  }
  if (result != 0) afterSaved(main, id, result);
}
