/*
 * Runs the windows for blanks and payments and hands their answers back as plain values. Those
 * windows live in a unique_ptr for one call, with the active window as parent, so they are gone
 * when the function returns or throws. The counters window is reached through a function object
 * set from outside, and deleting a payment takes only a question and one statement.
 */
#include "records/kv_launchers.h"

#include <QApplication>
#include <memory>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_ui.h"
#include "records/kv_bso.h"
#include "records/kv_pay_edit.h"

// ChooseFromDirCommon lives beside its window in kv_dir_common.cpp, ChooseCurrency, AskPairRate
// and AskRate beside theirs in kv_curr.cpp.

namespace {
[[noreturn]] void notAvailable(const QString& window) {
  throw std::runtime_error(
      (QStringLiteral("Окно «") + window + QStringLiteral("» в этой версии программы недоступно")).toStdString());
}

bool chooseBlank(int pickMode, QString& number) {
  number.clear();
  // The window is freed on every path; the number is read before that.
  auto window = std::make_unique<TfmBSO>(QApplication::activeWindow());
  window->PickMode = pickMode;
  if (window->Execute() != 1) return false;
  number = window->CurrentNumber();
  return true;
}
}  // namespace

std::function<void()> ShowCountersWindow;

void ShowCounters() {
  // Calling an empty std::function would throw bad_function_call, so a readable error is raised
  // first.
  if (!ShowCountersWindow) notAvailable(QStringLiteral("Счетчики"));
  ShowCountersWindow();
}

bool ChoosePropDocBSO(QString& number) { return chooseBlank(1, number); }

bool ChooseTransitBSO(QString& number) { return chooseBlank(2, number); }

int AskBsoReplacement(const QString& oldNumber, const QString& newNumber) {
  auto dialog = std::make_unique<TfmBSOSetStatus>(QApplication::activeWindow());
  dialog->OldNumber = oldNumber;
  dialog->NewNumber = newNumber;
  return dialog->Execute();
}

bool NewPayment(int carID, int payerID, int payeeID, int& newPaymentID, double amount, int direction) {
  newPaymentID = 0;
  auto window = std::make_unique<TfmPayEdit>(QApplication::activeWindow());
  // ExecuteNew takes the direction before the amount, the reverse of this function; swapped, the
  // two numbers would convert silently. It fills newPaymentID before the window is shown, so only
  // the answer true says that a payment was stored.
  return window->ExecuteNew(carID, payerID, payeeID, direction, amount, newPaymentID);
}

bool EditPayment(int paymentID) {
  auto window = std::make_unique<TfmPayEdit>(QApplication::activeWindow());
  return window->ExecuteEdit(paymentID);
}

bool DeletePayment(int paymentID) {
  if (!AskYesNo(QStringLiteral("Удалить платеж?"))) return false;
  RunSQL(QStringLiteral("DELETE FROM PAYMENTS WHERE ID=") + SqlInt(paymentID));
  return true;
}
