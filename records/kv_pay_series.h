#pragma once
// An instalment plan for a buyer: from a total, an optional first payment, a start date and a
// periodic amount or a number of payments, the dated amounts the user may still adjust. The
// dialog writes nothing; its caller stores the rows.

#include <QDate>
#include <QDialog>
#include <QString>
#include <vector>

#include "core/kv_main_payments.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;
class TfrFormOK;
class TubWindowState;

// What the series is computed from.
struct PaymentSeriesInput {
  QDate start;
  int period = 1;  // months between rows
  double total = 0;
  double first = 0;
  int basis = 1;  // 0 a periodic amount is given, 1 a number of payments
  int count = 12;
  double periodic = 0;
  bool separateRemainder = true;
};
// More rows than this are refused: a series so long is a typing error, not a plan.
constexpr int MaxPaymentSeriesRows = 1000;
// The series; raises the refusal's message (std::runtime_error) when an input is wrong. The
// start must lie between earliest and latest, both inclusive.
std::vector<PaymentSeriesRow> ComputePaymentSeries(const PaymentSeriesInput& in, const QDate& earliest,
                                                   const QDate& latest);

class TfmPaySeries : public QDialog {
  Q_OBJECT
 public:
  explicit TfmPaySeries(QWidget* parent = nullptr);
  ~TfmPaySeries() override;

  // Presets by the caller.
  void Preset(const QDateTime& start, double total, int currencyID);
  // Modal; True when closed with OK.
  bool Execute();
  // "Рассчитать": the series into the table; a refusal is shown and the rows stay.
  void btCalcClick();
  void FormOK();
  // The inputs as the editors hold them.
  PaymentSeriesInput Input() const;
  // The table as it stands, with the kind, currency and rate.
  PaymentSeries Result() const;
  // A row by hand, one period after the last (Insert in the table), and the current row
  // deleted (Ctrl+Delete).
  void AddRow();
  void DeleteRow();

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QDateEdit* edStart;
  QSpinBox* sePeriod;
  QLineEdit* edTotal;
  QLineEdit* edFirst;
  QComboBox* cbBasis;
  QSpinBox* seCount;
  QLineEdit* edPeriodic;
  QCheckBox* cbSeparate;
  QComboBox* cbMoneyType;
  QComboBox* cbCurr;
  QToolButton* btCurr;
  QLineEdit* edRate;
  QPushButton* btCalc;
  QLabel* lbOwed;  // shown when the buyer's payments already cover the price
  QTableWidget* tSeries;
  QPushButton* btAddRow;
  QPushButton* btDelRow;
  QLabel* lbCount;
  QLabel* lbSum;
  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;

 private:
  void fillCurrencies(int selectID);
  void currencyChanged();
  void basisChanged();
  void showRows(const std::vector<PaymentSeriesRow>& rows);
  void setRow(int row, const PaymentSeriesRow& values);
  void keepDateOrder(int row);
  void tableChanged();
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool nothingOwed_ = false;
};

// The dialog as the main window's series command runs it.
bool RunPaymentSeries(const QDateTime& start, double total, int currencyID, PaymentSeries& series);
