#pragma once
// The one way a window reaches another subsystem's pick or entry window: each function creates
// the window, puts it into its mode, shows it through ShowModal, copies the answer out and
// frees the window on every path. No caller touches another window's fields.
//
// A launcher whose window this version does not have raises "Окно «...» в этой версии
// программы недоступно".

#include <QDateTime>
#include <QString>
#include <functional>

// The common directory of the kind (1 storage places ... 6 colours) in pick mode: the chosen
// row's id; -1 when the window was not confirmed.
int ChooseFromDirCommon(int kind);
// The currency window in pick mode: the chosen ID after OK, else 0.
int ChooseCurrency();
// Rate entry for the pair and the day; an exception inside gives False.
bool AskPairRate(int fromID, int toID, double& rate, const QDateTime& date);
// AskPairRate against the national currency.
bool AskRate(int currencyID, double& rate, const QDateTime& date);

// The document counters window, modal.
void ShowCounters();
// Shows the counters window; the assembly sets it once the window exists.
extern std::function<void()> ShowCountersWindow;

// The register of blanks picking a free "справка-счет" blank, resp. a free transit number:
// True after OK, with the blank's number in number; otherwise False and number empty.
bool ChoosePropDocBSO(QString& number);
bool ChooseTransitBSO(QString& number);
// The replacement dialog for a blank taken off a car (newNumber: the one put on, or the
// placeholder of a blank only removed): 0 cancelled, 1 free the old blank, 2 spoil it.
int AskBsoReplacement(const QString& oldNumber, const QString& newNumber);

// The payment editor: a new payment (direction 1 from the buyer, -1 to the supplier or
// committent), True when one was stored, its id in newPaymentID; or an existing one, True when
// it was changed.
bool NewPayment(int carID, int payerID, int payeeID, int& newPaymentID, double amount, int direction);
bool EditPayment(int paymentID);
// Asks "Удалить платеж?" and deletes the payment on Yes: True when deleted.
bool DeletePayment(int paymentID);
