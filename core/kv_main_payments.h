#pragma once
// The main window's payments tab: the balance texts of the current car, the amounts its
// payment commands propose, and the commands themselves. The payment windows live above core:
// the assembly hands their launchers in (PaymentWindows).

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

class TfmMain;

// An amount as "#,##0.00" with the program's fixed separators: "1 234,50" (U+00A0 between
// thousands), "-0,50".
QString FormatMoney(double amount);

// The two balance labels of a car: with the buyer and with the supplier or committent.
// Only paid payments count, in the national currency.
struct PaymentBalanceTexts {
  QString buyer;
  QString supplier;
};
PaymentBalanceTexts PaymentBalances(int carID);
// Writes them into the main window's labels while its car list is open.
void UpdatePaymentBalances(TfmMain& main);

// What a new payment of the direction proposes: the car's national price (sale price for 1,
// purchase price for -1) less every payment of that direction already there, paid or
// planned, each in the national currency.
double ProposedPaymentAmount(int carID, int direction);
// What a buyer's series starts from: the sale price less the buyer's payments of the car.
double SeriesFullAmount(int carID, int buyerID);

// One row of a payment series as the series dialog computed it.
struct PaymentSeriesRow {
  QDate pay_date;
  double pay_summ = 0;
  int is_payed = 0;
};
struct PaymentSeries {
  int moneyType = 0;
  int currencyID = 0;
  double rate = 1;
  std::vector<PaymentSeriesRow> rows;
};
// The first row whose amount is not above zero, or -1. Such a row is no payment: the payment
// editor refuses it, and so does the series.
int FirstRowWithoutAmount(const PaymentSeries& series);
// The payment editor's refusal of such a row, naming the row by its date.
QString MissingAmountText(const PaymentSeriesRow& row);
// Inserts the series as the buyer's payments of the car, all or none; a row without an amount
// raises MissingAmountText and nothing is written.
void InsertPaymentSeries(int carID, int buyerID, const PaymentSeries& series);

// The windows the payment commands open.
struct PaymentWindows {
  std::function<bool(int carID, int payerID, int payeeID, int& newID, double amount, int direction)> newPayment;
  std::function<bool(int paymentID)> editPayment;
  std::function<bool(int paymentID)> deletePayment;
  // The series dialog: start date, full amount and currency in, the series out; True on OK.
  std::function<bool(const QDateTime& start, double fullAmount, int currencyID, PaymentSeries& series)> series;
  std::function<void()> schedule;
};

// The commands; each raises its message when a party or a payment is missing.
void AddCarPayment(TfmMain& main, const PaymentWindows& windows, int direction);
void AddBuyerPaymentSeries(TfmMain& main, const PaymentWindows& windows);
void EditCurrentPayment(TfmMain& main, const PaymentWindows& windows);
void DeleteCurrentPayment(TfmMain& main, const PaymentWindows& windows);
// The id of the payment current in the payments table; 0 without one.
int CurrentPaymentID(TfmMain& main);
// Connects the main window's payment commands to the windows it has (an empty function
// leaves its command out) and a double click on a payment to "Изменить".
void ConnectPaymentCommands(TfmMain& main, PaymentWindows windows);
