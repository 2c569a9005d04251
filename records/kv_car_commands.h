#pragma once
// The car commands of the main window. Each works on the main window's current car or on its
// selection (SelectionScope through TfmMain::OpenSelectedCars) and releases the selection and
// the locks on every path.

#include <QList>
#include <QString>
#include <functional>

class TfmMain;

namespace db {
class Query;
}

// "Добавить", "Добавить такой же", "Изменить": the car card on a new car, a copy, the current car.
void CarNewExecute(TfmMain* main);
// Removes the new cars whose card an earlier run left open when it ended (killed, the machine
// gone): run at the start, before the list is read.
void DropAbandonedNewCars();
void CarCopyExecute(TfmMain* main);
void CarEditExecute(TfmMain* main);
// "Удалить", "Продать"/"Продажа"/"Резерв", "Переместить", "Вернуть на склад".
void CarDelExecute(TfmMain* main);
void CarSaleExecute(TfmMain* main);
void CarMoveExecute(TfmMain* main);
void CarReturnExecute(TfmMain* main);

// The documents command that follows a confirmed sale, on the cars of the sale; the program's
// assembly points it at the documents window's command (a library above this one).
extern std::function<void()> AfterSaleDocumentsCommand;

// ---- the work of the commands, on the user's selection (USERSEL and dmMain->selected)

// Deletes the selected cars with their equipment and payments: all of them or nothing.
void DeleteSelectedCars();
// Puts the selected cars into the storage place.
void MoveSelectedCars(int storageID);

// What the one-sale test tells, per command: cars of different sales (the command ends) and
// several cars of one sale (it goes on), in the sold and in the reserve folder.
struct OneSaleTexts {
  QString soldApart, soldTogether, reservedApart, reservedTogether;
  static const OneSaleTexts& Sale();
  static const OneSaleTexts& Documents();
};

// The sold and reserve folders act on one whole sale: false (the user has been told) when the
// cars of `selected` belong to different sales; several cars of one sale are told that one is
// enough. Other folders always pass.
bool CheckOneSale(db::Query& selected, int folder, const OneSaleTexts& texts = OneSaleTexts::Sale());
// The one-sale test, then `selected` widened to the whole sale with every car of it locked;
// false when the command has to end.
bool PrepareSaleCars(TfmMain& main, const OneSaleTexts& texts = OneSaleTexts::Sale());

// The selection and the car locks of one command: taken by open(), given up by release() or,
// whatever way the command ends, when the command's scope is left.
class CarSelection {
 public:
  explicit CarSelection(TfmMain& main) : main_(main) {}
  ~CarSelection();
  CarSelection(const CarSelection&) = delete;
  CarSelection& operator=(const CarSelection&) = delete;

  // Selects and locks the chosen cars; false when that was refused. With no car chosen and none
  // shown (a search that found nothing) it holds no car: see `empty`.
  bool open();
  bool empty() const;
  void release();

 private:
  TfmMain& main_;
  bool held_ = false;
};

// One car going back to stock, with what becomes of its blanks.
struct CarReturn {
  int carID = 0;
  int buyerID = 0;          // the buyer whose payments of the car go; 0 without one
  QString propDocN;         // the "справка-счет" taken off; empty for none
  int propDocStatus = -1;   // the blank's new STATUS: 0 free, 2 spoiled, -1 stays used
  QString transitN;         // the transit number taken off; empty for none
  int transitStatus = -1;
};
// Reads the cars of `selected` in its order and asks the replacement dialog for each blank.
QList<CarReturn> AskCarReturns(db::Query& selected);
// Takes the cars back to stock: the buyer's payments, the sale's documents and the sale data
// go, the blanks get their new status. All of it or nothing.
void ReturnCarsToStock(const QList<CarReturn>& cars);
