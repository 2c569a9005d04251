#pragma once
// What the car card decides and writes, apart from its window: the checks before saving, the
// prices with their taxes, the settlement with the supplier and its payment row, the car's
// equipment rows (written at once) and charges (kept until the card is saved), and the one
// transaction that saves the card.

#include <QDate>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

// The card's tabs, in their order on the window.
enum CarTab { CarTabPts1 = 0, CarTabPts2 = 1, CarTabDocs = 2, CarTabComplect = 3, CarTabCharges = 4 };

// PLACE_ID values the card can give.
enum CarPlace { CarPlaceNone = -1, CarPlaceStock = 0, CarPlaceOrders = 2, CarPlaceCatalogue = 4 };

// Settlement with the supplier (PAY_TYPE); -1: no item chosen.
enum CarPayType { PayAfterArrival = 0, PayOnDate = 1, PayAfterSale = 2, PayNone = 3 };

// The card's values as its editors hold them.
struct CarCardValues {
  int carId = 0;
  int editMode = 1;              // 1 new, 2 edit, 3 copy
  QMap<QString, QString> texts;  // text columns by name, as typed
  QMap<QString, QDate> dates;    // date columns by name; a null date is empty
  int prodYear = 0, engineCyl = 0, engineValves = 0;
  double fullMass = 0, freeMass = 0, mileage = 0;
  int supplierId = 0, pProxyId = 0, buyerId = 0, bProxyId = 0, sellerId = 0, sProxyId = 0, storageId = 0;
  int place = CarPlaceStock;
  bool placeEnabled = true;  // PLACE_ID is written only while the location can be chosen
  bool isUsed = false, addCaPrice = false, inPriceList = false, isCurrFixed = false;
  double inPrice = 0, inRate = 1, outPrice = 0, outRate = 1;
  int inCurrId = 0, outCurrId = 0;
  bool inCalcNsp = false, inCalcNds = false;
  int payType = -1;
  QString plEngine;  // the engine text picked from the directory or loaded
  QString complect;  // the ticked equipment items, ", " between
  // Columns that were empty (NULL) when the card was loaded and that the user left as they
  // were: they are written as NULL again, never as the 0, "" or default their editors show.
  QSet<QString> leftNull;

  QString text(const QString& column) const { return texts.value(column); }
  QDate date(const QString& column) const { return dates.value(column); }
};

// One finding of the checks: a refusal ends the saving; a question lets the user go on (Yes)
// or stop (Cancel).
struct CarCheckFinding {
  bool question = false;
  QString text;
  int tab = CarTabPts1;
  bool operator==(const CarCheckFinding&) const = default;
};

// Prices beyond this are typing errors: they would not survive the sums in cents.
constexpr double kCarMaxPrice = 1e12;

// The checks in their order, up to and including the first refusal. today bounds the
// production year (next year at most).
std::vector<CarCheckFinding> CarChecks(const CarCardValues& v, const QDate& today);

// ---- prices

// Price times rate in national money, to the cent.
double NationalAmount(double price, double rate);
struct PurchaseTaxes {
  double nsp = 0;
  double nds = 0;
};
// Sales tax first, VAT out of what is left after it.
PurchaseTaxes ComputePurchaseTaxes(double amountNat, bool withNsp, bool withNds);

// PL_ENGINE: the picked or stored engine text, else "model (power up to its '(' л.с.)".
QString PlEngineText(const QString& plEngine, const QString& engineModel, const QString& power);

// ---- settlement with the supplier

struct SettlementColumns {
  int payType = PayNone;
  QDate payWaitDate;  // null: NULL
};
SettlementColumns SettlementToWrite(int chosen, const QDate& arrival, const QDate& settlementDate);

// The supplier's payment row the settlement asks for.
struct SupplierPaymentPlan {
  bool write = false;
  int isPayed = 0;
  QDate date;
};
SupplierPaymentPlan SupplierPayment(int payType, const QDate& arrival, const QDate& settlementDate);

// ---- payments of a supplier or buyer that changed

enum class PaymentsFate { Keep, Move, Delete };
struct PartyChangeQuestion {
  bool supplier = true;
  QString text;
  PaymentsFate onYes = PaymentsFate::Keep;
  PaymentsFate onNo = PaymentsFate::Keep;
};
// The questions to ask before saving (none when the old party had no payments of the car).
std::vector<PartyChangeQuestion> PartyChangeQuestions(int carId, int oldSupplier, int supplier, int oldBuyer,
                                                      int buyer);
struct PartyDecisions {
  PaymentsFate supplier = PaymentsFate::Keep;
  PaymentsFate buyer = PaymentsFate::Keep;
};

// ---- equipment and charges rows

struct ComplectRow {
  int id = 0;
  QString name, comment, oldPartN, newPartN;
  double partsCount = 1, price = 0;
  bool isPresent = true;
  QDate modDate;
};
std::vector<ComplectRow> ReadCarComplect(int carId);
// The equipment grid writes each change at once; InsertCarComplect gives the row its id.
void InsertCarComplect(int carId, ComplectRow& row);
void UpdateCarComplect(const ComplectRow& row);
void DeleteCarComplect(int id);

struct ChargeRow {
  int id = 0;
  QString name, comment;
  double amount = 0;
  int isDaily = 0;
};
std::vector<ChargeRow> ReadCarCharges(int carId);

// Charges as the card holds them until saving: the rows shown, and the ids of stored rows
// the user deleted. A row with id 0 is new.
struct CarChargesEdit {
  std::vector<ChargeRow> rows;
  QList<int> deleted;
};

// Every DIR_CHARGES row marked automatic becomes a charge of the car (a new car only).
void AddAutoCharges(int carId);

// ---- the car rows themselves

// A new empty car in stock; its id.
int InsertNewCar();
// A copy of the car without its identifying numbers, sale data, equipment or charges; its id.
int InsertCarCopy(int sourceId);
// Removes the car and everything written for it, in one transaction.
void DeleteCarEverywhere(int carId);

// The width of a text column the card writes (255 for one it does not know).
int CarTextWidth(const QString& column);

// The car's own columns with their literals, in the order of the UPDATE. A number typed into a
// text field (cylinders, valves, masses) that holds nothing is NULL.
std::vector<std::pair<QString, QString>> CarUpdateColumns(const CarCardValues& v);
// The columns of nullColumns (NULL when loaded) whose value the user has not changed between
// the values as loaded and now; COMPLECT (the equipment text) counts as one of them. Columns
// the saving fills by its own rules (the tax rates of the day, the settlement, the location)
// are never among them.
QSet<QString> CarColumnsLeftNull(const CarCardValues& loaded, const CarCardValues& now,
                                 const QSet<QString>& nullColumns);
// The UPDATE of the car's own columns; the columns of v.leftNull are written as NULL.
QString CarUpdateSql(const CarCardValues& v);

// Saves the card in one transaction: the car's columns, its equipment text and sums, the
// charges, the payments of a changed supplier or buyer, and the supplier's payment row.
void SaveCar(const CarCardValues& v, const CarChargesEdit& charges, int oldSupplierId, int oldBuyerId,
             const PartyDecisions& decisions);
