#pragma once
// One payment of a car: a new one from the main window's payment commands or an existing one
// to change. A payment belongs to a car and to one outside party: the buyer for an incoming
// payment (direction 1), the supplier or committent for an outgoing one (-1).

#include <QDateTime>
#include <QDialog>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTabWidget;
class TfrFormOK;
class TubWindowState;

// The columns of one PAYMENTS row as the editor writes them.
struct PaymentRow {
  int ID = 0;
  int CONTRAGENT_ID = 0;
  int CAR_ID = 0;
  QVariant PAYMENT_DATE;
  double SUMM = 0;
  int MONEY_TYPE = 0;
  QString V_SER, V_NO, V_TYPE, V_DATE_OUT, COMMENT;
  int IS_PAYED = 1;
  int CURR_ID = 0;
  double CURR_RATE = 1;
  int PAY_DIR = 1;
  bool operator==(const PaymentRow&) const = default;
};

// Reads a payment; false when there is none with the id.
bool ReadPayment(int id, PaymentRow& row);
// Writes it by its ID: an insert of a new row, else an update naming every column.
void WritePayment(const PaymentRow& row, bool inserting);
// An editor's text as a number: "," or "." as the decimal point, blanks around allowed and
// between groups of thousands ("2 462 500,00"); an unreadable text is 0.
double ReadEditorNumber(const QString& text);

class TfmPayEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmPayEdit(QWidget* parent = nullptr);
  ~TfmPayEdit() override;

  // A new payment of the car from payer to payee; newID gets the new payment's id at once,
  // whatever the outcome. True when closed with OK and the row was written.
  bool ExecuteNew(int carID, int payerID, int payeeID, int direction, double amount, int& newID);
  // An existing payment; True when closed with OK.
  bool ExecuteEdit(int paymentID);

  // OK of the footer: the checks in their order, then the footer closes the window.
  void FormOK();
  // The row as the editors hold it now.
  PaymentRow EditedRow() const;

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QTabWidget* pcMain;
  QWidget* tsPayment;
  QWidget* tsBill;
  QLineEdit* edPayer;
  QLineEdit* edPayee;
  QDateEdit* edDate;
  QLineEdit* edSumm;
  QComboBox* cbCurr;
  QLineEdit* edRate;
  QLineEdit* edSummNat;
  QComboBox* cbMoneyType;
  QLineEdit* edComment;
  QCheckBox* cbPayed;
  QLineEdit* edVSer;
  QLineEdit* edVNo;
  QLineEdit* edVType;
  QLineEdit* edVDateOut;
  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;

 private:
  void fillCurrencies();
  void showRow(const PaymentRow& row);
  void currencyOrDateChanged();
  void amountChanged();
  void moneyTypeChanged();
  QVariant dateValue() const;
  bool execute(bool inserting);

  PaymentRow row_;  // the row as loaded
  bool loading_ = false;
};
