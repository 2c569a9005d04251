#pragma once
// The rate of one currency against the national currency at one date: the dialog that asks
// for it and may store it, and the one writer of rows of CR that every window uses.

#include <QDateTime>
#include <QDialog>
#include <QVariant>

class QCheckBox;
class QLineEdit;
class TfrFormOK;
class TubWindowState;

// Writes the rate of a pair and day. The pair and day get one row whatever happened before:
// an existing row is updated, a missing one inserted, by one UPDATE OR INSERT ... MATCHING;
// writers of the same currency are serialised on its DIR_CURR row, so that two workstations
// storing the same day at once cannot leave two rows. A rate or official rate that is an
// invalid QVariant is written as NULL.
void StoreRate(int inID, int outID, const QDateTime& day, const QVariant& rate, const QVariant& cbRate);
// The same for the working rate alone: an existing row keeps its official rate, a new row
// gets 0 for it.
void StoreWorkingRate(int inID, int outID, const QDateTime& day, double rate);

class TfmCurrRate : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCurrRate(QWidget* parent = nullptr);

  // Shows rate for the currency at the date; True with the rate to use in rate.
  bool Execute(int currencyID, double& rate, const QDateTime& date);

  // OK of the footer: a negative or zero rate is refused.
  void FormOK();
  // The rate as typed ("," or "." as the decimal point); false when it is no number.
  bool EnteredRate(double& rate) const;

  TubWindowState* ubWindowState1;
  QLineEdit* edCurr;
  QLineEdit* edRate;
  QLineEdit* edDate;
  QCheckBox* cbSave;
  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;
};

// The rate dialog as the car-record tools ask for it (CurrRateDialogHook).
bool AskCurrRate(int currencyID, double& rate, const QDateTime& date);
