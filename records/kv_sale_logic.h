#pragma once
// What the sale window does, without the window: the cars of a sale with their cached per-car
// edits, the proposed prices, the sales tax on the prices, the blanks put on and taken off the
// cars, the checks and the statements of OK and Cancel. Everything OK writes goes in one
// transaction, so a refused or failed sale leaves the database as it was.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <utility>
#include <vector>

// The folders the window works in: a new sale or reservation of stock cars, the data of a
// sale, a reservation (to change, or to sell).
enum SaleFolder { SaleFromStock = 0, SaleSold = 1, SaleReserve = 3 };

// The paper whose number is a strict-accountability blank.
extern const QString PropDocBlankName;  // "справка-счет"
extern const QString TransitBlankName;  // "транзитный номер"
// Placeholders for "no blank put on" in the replacement dialog.
extern const QString PropDocNoBlank;  // "-- -- ------"
extern const QString TransitNoBlank;  // "-- -- ----"

// The per-car columns the window keeps for each car and writes back by the car's id.
const QStringList& SaleCarColumns();

// One car of the sale: its MAINDATA row as read and the edits kept for it.
struct SaleCar {
  QVariantMap row;    // column (upper case) -> value as read
  QVariantMap edits;  // the cached per-car edits, by column

  int id() const;
  QVariant value(const QString& column) const;
  QString text(const QString& column) const;
  double number(const QString& column) const;
  int integer(const QString& column) const;
  void set(const QString& column, const QVariant& v);
  bool changed() const { return !edits.isEmpty(); }
};

// The cars of the selection's SELECT (the data module's "selected" statement), in its order.
std::vector<SaleCar> LoadSaleCars(const QString& sql);

// ---- proposals of a new sale

// Every car that adds its equipment to a list price in a foreign currency needs that
// currency's rate at the sale date; false when one is still missing after asking the user.
bool SaleRatesAvailable(const std::vector<SaleCar>& cars, const QDateTime& saleDate);
// The proposed sale price, currency, rate and transit date of every car.
void ProposeSalePrices(std::vector<SaleCar>& cars, const QDateTime& saleDate, int transitPeriod);
// Sets every car's transit date to the day so many days after the sale date.
void SetTransitDates(std::vector<SaleCar>& cars, const QDateTime& saleDate, int transitPeriod);

// ---- the sales tax on the prices

struct NspState {
  int mode = 0;                // 0 none, 1 extract, 2 add: what the prices follow now
  bool pricesInclude = false;  // the prices were raised by the added tax
};
// The user chose a sales-tax mode (-1 none chosen, 0 "нет", 1 "выделить", 2 "добавить"). The
// tax is added to the prices once, only for a sale and only after the user agreed, and
// divided out again when another mode is chosen. Returns the mode the box is to show.
int ApplyNspChoice(std::vector<SaleCar>& cars, NspState& state, int choice, bool reservation, double nspRate);

// ---- blanks on a car (the blank's status is written at once; the number goes to the cache)

enum class BlankKind { PropDoc, Transit };
// Picks a free blank for the car; the blank it replaces is freed or spoiled as the user says.
// False when nothing changed.
bool PickSaleBlank(SaleCar& car, BlankKind kind);
// Takes the blank off the car. For a paper other than the blank paper the number is a plain
// text and is only emptied. False when nothing changed.
bool ClearSaleBlank(SaleCar& car, BlankKind kind, bool paperIsBlank);

// ---- OK and Cancel

// What the window's common editors hold.
struct SaleHeader {
  int folder = SaleFromStock;
  bool reservation = false;
  QVariant saleDate;   // a date, or Null
  QVariant reserveTo;  // a date and time, or Null
  bool wholeSale = false;
  QString propDocName;
  int workerID = 0;
  int advertID = 0;
  int calcNds = 0;
  int calcNsp = 0;
  int payKind = 0;  // 0 the whole sum, 1 no payment, 2 prepayment
  int moneyType = 1;
  double prepayment = 0;
  bool credit = false;
  int sellerID = 0, sellerProxyID = 0;
  QString sellerReason;
  int buyerID = 0, buyerProxyID = 0;
  QString buyerReason;
  int oldBuyerID = 0;  // folders 1 and 3: the buyer the sale had
  double nspRate = 0, ndsRate = 0;
};

// The checks of OK, each raised with its message: the sale date (not after today, the
// workstation's date), the seller, the buyer.
void CheckSaleHeader(const SaleHeader& h, const QDate& today);
// The common sale data every car of the sale gets, with its sale id and its new place: each
// column with its value as an SQL literal.
std::vector<std::pair<QString, QString>> CommonSaleValues(const SaleHeader& h, int saleID);

// OK: the checks and questions, then every statement in one transaction: each car's cached
// edits with the common data (one statement per car, by its id), the blanks' use date, the old
// buyer's payments, the new payment rows. Inside the transaction the cars must still be where
// the window found them, else nothing is written. Raises the refusals; false when the user
// stopped at a question.
bool SaveSale(SaleHeader& h, std::vector<SaleCar>& cars, const QDate& today);
// Cancel: in a new sale the blanks go back to the free ones and leave the cars; then the
// cars' cached edits are written. One transaction.
void CancelSale(const SaleHeader& h, std::vector<SaleCar>& cars);

// Raised when a car of the sale was sold, reserved or returned by another workstation while
// the window was open.
extern const QString SaleCarsChangedMessage;
