#pragma once
// The two row editors of the car card's grids: a row of additional equipment and a charge.
// They never touch the database: the row comes in and goes out as the dialog's XML record,
// one element per column in lower case.

#include <QDialog>

#include "core/helpers/ub_classes.h"

class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class TfrFormOK;
class TubWindowState;

class TfmComplectEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmComplectEdit(QWidget* parent = nullptr);
  ~TfmComplectEdit() override;
  // Fills the editors from Record when it has values, shows the dialog; on OK writes every
  // value back into Record and answers True. Cancel leaves Record as it was.
  bool Execute();

  TubXMLRecord Record;
  TubWindowState* ubWindowState1;
  QLineEdit* edName;
  QDoubleSpinBox* edCount;
  QLineEdit* edPrice;
  QCheckBox* cbPresent;
  QDateEdit* edModDate;
  QLineEdit* edOldPartN;
  QLineEdit* edNewPartN;
  QPlainTextEdit* mmComment;
  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;
};

class TfmChargesEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmChargesEdit(QWidget* parent = nullptr);
  ~TfmChargesEdit() override;
  bool Execute();

  TubXMLRecord Record;
  TubWindowState* ubWindowState1;
  QLineEdit* edName;
  QLineEdit* edAmount;
  QCheckBox* cbDaily;
  QPlainTextEdit* mmComment;
  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;
};

// A number kept as text in a record: "." or "," as the decimal point; anything else is 0.
double RecordNumber(const QString& text);
// A date kept as text in a record ("dd.MM.yyyy"); empty or unreadable is a null date.
QDate RecordDate(const QString& text);
QString RecordDateText(const QDate& date);
