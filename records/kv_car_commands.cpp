/*
 * Carries out the delete, sale, move and return commands on the cars a user has selected in the
 * main window. The commands share one shape: ReopenDetails, a CarSelection that opens and locks
 * the cars, the questions or the sale window, the database work, then release() and a reload or
 * relocation of the list. The bulk statements find their cars through the user's USERSEL rows, so
 * they run before the selection is released. Returning a car to stock works from a list instead,
 * collected together with the user's answers before the transaction begins.
 */
#include "records/kv_car_commands.h"

#include <QCoreApplication>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"
#include "records/kv_bso.h"
#include "records/kv_launchers.h"
#include "records/kv_sale.h"

// Hook run at the end of CarSaleExecute, after a sale that closed with result 1 outside the
// journal folder. It may stay unset; the caller tests it first.
std::function<void()> AfterSaleDocumentsCommand;

namespace {

const QString kMainbase = QStringLiteral("MAINBASE");
const QString kPropDocName = QStringLiteral("справка-счет");

// The user's selected cars, as a sub-select.
QString userSelection() {
  // The text carries only the user's id. The rows are looked up when the statement runs, so it
  // acts on whatever USERSEL holds at that moment.
  return QStringLiteral("(SELECT SELID FROM USERSEL WHERE (RELATION_NAME='MAINBASE') AND (EDITUSER=") +
         SqlInt(CurrentUserID) + QStringLiteral("))");
}

void processPendingEvents() { QCoreApplication::processEvents(); }

// Turns the dialog's answer into a BsoStatus: 1 gives bsNew, 2 gives bsSpoiled. Anything else
// warns the user and gives -1, which setBlankStatus takes as "leave the blank alone". Cancelling
// here does not stop the return of the car itself.
int askBlank(const QString& number, int kind) {
  switch (AskBsoReplacement(number, TfmBSOSetStatus::NoNumber(kind))) {
    case 1:
      return bsNew;
    case 2:
      return bsSpoiled;
    default:
      ShowWarning(QStringLiteral("Действие над бланком отменено. Бланк останется\r\nиспользованным. Изменить статус "
                                 "бланка можно\r\nв справочнике по бланкам строгой отчетности."));
      return -1;
  }
}

void setBlankStatus(const QString& number, int status) {
  if (status < 0) return;
  RunSQL(QStringLiteral("UPDATE STRICTDOCS SET STATUS=") + SqlInt(status) + QStringLiteral(" WHERE NUMBER=") +
         SqlStr(number));
}

}  // namespace

// ---- the selection of a command

CarSelection::~CarSelection() {
  // An exception leaving a destructor would end the program, and this one also runs while a failed
  // command is unwinding.
  try {
    release();
  } catch (...) {
    // The database is out of reach: the locks die with the heartbeat.
  }
}

bool CarSelection::open() {
  // Set before the opening, so that an attempt that fails or throws is still released by the
  // destructor.
  held_ = true;
  return main_.OpenSelectedCars();
}

// A selection that was not opened counts as empty; the test for open comes first, so a closed
// query is not asked for its rows.
bool CarSelection::empty() const { return !dmMain->selected.isOpen() || dmMain->selected.isEmpty(); }

void CarSelection::release() {
  if (!held_) return;
  // Cleared before the calls below, so the destructor does nothing after an explicit release(),
  // nor does it repeat a release that threw.
  held_ = false;
  main_.ClearSelectedCars();
  // Cars locked beside the selection (the rest of a sale) go as well.
  UnlockRecords(kMainbase, 0);
}

// ---- the work of the commands

void DeleteSelectedCars() {
  const QString selection = userSelection();
  // A failure halfway must not leave cars without their payments or equipment.
  db::Transaction tr(dmMain->dbMain);
  // Equipment and payments refer to the car by CAR_ID, so they go before the MAINBASE rows; no
  // step leaves them pointing at a car already deleted.
  RunSQL(QStringLiteral("DELETE FROM CAR_COMPLECT WHERE CAR_ID  IN ") + selection);
  RunSQL(QStringLiteral("DELETE FROM PAYMENTS     WHERE CAR_ID  IN ") + selection);
  RunSQL(QStringLiteral("DELETE FROM MAINBASE     WHERE ID      IN ") + selection);
  tr.commit();
}

// Expects a storage id already checked by the caller and a selection still in place; a single
// UPDATE moves all the cars.
void MoveSelectedCars(int storageID) {
  RunSQL(QStringLiteral("UPDATE MAINBASE SET STORAGE_ID=") + SqlInt(storageID) + QStringLiteral(" WHERE ID IN ") +
         userSelection());
}

const OneSaleTexts& OneSaleTexts::Sale() {
  // The texts go in by position: refusal and hint for sold cars, then refusal and hint for
  // reserved ones. The object is built on the first call, and the returned reference stays good
  // afterwards.
  static const OneSaleTexts t{
      QStringLiteral("Выбранные автомобили продавались раздельно.\r\nИнформация по продаже автомобилей, "
                     "проданных \r\nраздельно, доступна только через отчеты."),
      QStringLiteral("Для получения информации по всем проданным\r\nвместе автомобилям достаточно выбрать только"
                     "\r\nодин из них."),
      QStringLiteral("Выбранные автомобили резервировались раздельно.\r\nПродажа автомобилей, зарезервированных "
                     "раздельно,\r\nневозможна.\r\nДля продажи верните сначала автомобили на склад."),
      QStringLiteral("Для продажи зарезервированных вместе\r\nавтомобилей достаточно выбрать только\r\nодин из них.")};
  return t;
}

const OneSaleTexts& OneSaleTexts::Documents() {
  static const OneSaleTexts t{
      QStringLiteral("Выбранные автомобили продавались раздельно.\r\nПечать документов по автомобилям, "
                     "проданным\r\nраздельно, невозможна."),
      QStringLiteral("Для печати документов по всем проданным\r\nвместе автомобилям достаточно выбрать только"
                     "\r\nодин из них."),
      QStringLiteral("Выбранные автомобили резервировались раздельно.\r\nПечать документов по автомобилям, "
                     "зарезервированным\r\nраздельно, невозможна.\r\nВерните сначала автомобили на склад."),
      QStringLiteral("Для печати документов по всем зарезервированным\r\nвместе автомобилям достаточно выбрать "
                     "только\r\nодин из них.")};
  return t;
}

// Answers whether the selected cars may be handled as one sale. Outside the journal and reserve
// folders there is nothing to compare and the answer is true. SALE_ID values 7, 7, 9 bring the
// refusal and false; 7, 7 bring only the hint that one car would have been enough, and true. A
// single car passes silently, as does an empty selection.
bool CheckOneSale(db::Query& selected, int folder, const OneSaleTexts& texts) {
  if (folder != FolderJournal && folder != FolderReserve) return true;
  int count = 0;
  int first = 0;
  bool oneSale = true;
  for (selected.first(); !selected.eof(); selected.next()) {
    const int sale = VarToIntDef(selected.value(QStringLiteral("SALE_ID")));
    if (count++ == 0)
      first = sale;
    else if (sale != first)
      oneSale = false;
  }
  // The loop ran to the end; the query goes back to its first row for whoever reads it next.
  selected.first();
  const bool sold = folder == FolderJournal;
  if (!oneSale) {
    ShowInfo(sold ? texts.soldApart : texts.reservedApart);
    return false;
  }
  if (count > 1) ShowInfo(sold ? texts.soldTogether : texts.reservedTogether);
  return true;
}

// The check must see the cars as the user picked them, so it comes before OpenSaleCars widens the
// selection to the whole sale. In other folders the selection stays as it is.
bool PrepareSaleCars(TfmMain& main, const OneSaleTexts& texts) {
  const int folder = main.CurrentFolder;
  if (folder != FolderJournal && folder != FolderReserve) return true;
  if (!CheckOneSale(dmMain->selected, folder, texts)) return false;
  // The sale window always sees (and may change) the whole sale.
  return main.OpenSaleCars();
}

QList<CarReturn> AskCarReturns(db::Query& selected) {
  QList<CarReturn> cars;
  for (selected.first(); !selected.eof(); selected.next()) {
    CarReturn car;
    car.carID = VarToIntDef(selected.value(QStringLiteral("ID")));
    car.buyerID = VarToIntDef(selected.value(QStringLiteral("BUYER_ID")));
    // Only a document of exactly this name is treated as a numbered blank. For another one
    // propDocN stays empty, so no question is asked and no blank is updated.
    if (VarToStr(selected.value(QStringLiteral("PROP_DOC_NAME"))) == kPropDocName)
      car.propDocN = VarToStr(selected.value(QStringLiteral("PROP_DOC_N"))).trimmed();
    car.transitN = VarToStr(selected.value(QStringLiteral("TRANSIT_N"))).trimmed();
    cars << car;
  }
  selected.first();
  // Every question is asked before anything is written, so the writing runs in one piece.
  for (CarReturn& car : cars) {
    // A car can raise two questions, one for each blank it carries; a car without numbers raises
    // none.
    if (!car.propDocN.isEmpty()) car.propDocStatus = askBlank(car.propDocN, bkPropDoc);
    if (!car.transitN.isEmpty()) car.transitStatus = askBlank(car.transitN, bkTransit);
  }
  return cars;
}

void ReturnCarsToStock(const QList<CarReturn>& cars) {
  // A failure halfway must not leave a car in the sold folder without its buyer's payments or
  // its documents.
  db::Transaction tr(dmMain->dbMain);
  for (const CarReturn& car : cars) {
    const QString id = SqlInt(car.carID);
    // Removes the payments of this car's buyer only; those of other parties for the same car stay.
    // The buyer's id was read beforehand, as the UPDATE below clears it from the car.
    RunSQL(QStringLiteral("DELETE FROM PAYMENTS WHERE (CONTRAGENT_ID=") + SqlInt(car.buyerID) +
           QStringLiteral(") AND (CAR_ID=") + id + u')');
    // Deletes a document when the two flags of its docs_info entry add up to more than 0: 1 and 0
    // give 1 and it goes, 0 and 0 keep it. Without a docs_info row the sum is NULL, the comparison
    // is not true, and the document stays.
    RunSQL(QStringLiteral("delete from docs d where (d.car_id=") + id +
           QStringLiteral(") and ((select min(di.show_in_journal) + min(di.show_in_reserve) from docs_info di where "
                          "di.id=d.doc_id) > 0)"));
    // The numbers come from the list, not from the car, whose own copies are cleared by the next
    // statement.
    if (!car.propDocN.isEmpty()) setBlankStatus(car.propDocN, car.propDocStatus);
    if (!car.transitN.isEmpty()) setBlankStatus(car.transitN, car.transitStatus);
    RunSQL(QStringLiteral("UPDATE MAINBASE SET BUYER_ID=NULL, B_PROXY_ID=NULL, SALE_DATE=NULL, PROP_DOC_NAME=NULL, "
                          "PROP_DOC_N=NULL, TRANSIT_N=NULL, TRANSIT_DATE2=NULL WHERE ID=") +
           id);
    RunSQL(QStringLiteral("UPDATE MAINBASE SET PLACE_ID=0 WHERE ID=") + id);
  }
  tr.commit();
}

// ---- the commands

void CarDelExecute(TfmMain* main) {
  dmMain->ReopenDetails();
  CarSelection selection(*main);
  // On this and the other early returns the destructor of selection clears the selection and the
  // locks.
  if (!selection.open() || selection.empty()) return;
  if (!AskYesNo(QStringLiteral("Удалить выбранные записи и всю связанную с ними\r\nинформацию?"))) return;
  DeleteSelectedCars();
  selection.release();
  main->RefreshCars(false);
}

void CarSaleExecute(TfmMain* main) {
  dmMain->ReopenDetails();
  CarSelection selection(*main);
  if (!selection.open() || selection.empty()) return;
  if (!PrepareSaleCars(*main)) return;
  // Kept from before the sale window, since the test after the sale asks where the cars came from.
  const int folder = main->CurrentFolder;
  const int result = ExecuteSale(main, folder);
  selection.release();
  // Read before the refresh: a car that has just been sold may no longer be in the folder shown,
  // and the current row would then be another one.
  const int id = main->CurrentCarId();
  main->RefreshCars(false);  // keeps the current car where it still is
  dmMain->ReopenDetails();
  processPendingEvents();
  if (result == 1 && folder != FolderJournal) {
    // The cars have moved to the sold or reserve folder: follow them there.
    main->LocateCar(id, 1);
    processPendingEvents();
    if (AfterSaleDocumentsCommand) AfterSaleDocumentsCommand();
  }
}

void CarMoveExecute(TfmMain* main) {
  dmMain->ReopenDetails();
  CarSelection selection(*main);
  if (!selection.open() || selection.empty()) return;
  const int storage = ChooseFromDirCommon(1);
  // Zero or a negative answer means no storage was chosen, and nothing is written.
  if (storage <= 0) return;
  MoveSelectedCars(storage);
  selection.release();
  main->RefreshCars(false);
}

void CarReturnExecute(TfmMain* main) {
  if (!AskYesCancel(QStringLiteral("При возврате автомобиля будет удалена вся информация по продаже этих\r\n"
                                   "автомобилей, данные по документам и информация о платежах покупателей.\r\n"
                                   "Продолжить?"),
                    MsgKind::Warning))
    return;
  dmMain->ReopenDetails();
  CarSelection selection(*main);
  if (!selection.open() || selection.empty()) return;
  // The argument is evaluated first, so all the dialogs are closed before ReturnCarsToStock opens
  // its transaction.
  ReturnCarsToStock(AskCarReturns(dmMain->selected));
  // The id is taken while the selection is still held, then used to find the car again after the
  // release.
  const int current = main->CurrentCarId();
  selection.release();
  main->LocateCar(current, 0);
}
