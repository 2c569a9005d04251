#pragma once
// Strict-accountability blanks: the register of "справка-счет" blanks and transit-number
// blanks (browse, or pick a free blank of one kind), the dialog that describes a series of new
// blanks, and the dialog that asks what becomes of a blank taken off a car.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/db/db.h"

class QAction;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabBar;
class QToolBar;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
}

// ---- kinds and states

// Kind 0 "справка-счет" (six-digit serial), kind 1 "транзитный номер" (four digits).
enum BsoKind { bkPropDoc = 0, bkTransit = 1 };
enum BsoStatus { bsNew = 0, bsUsed = 1, bsSpoiled = 2 };

// The DOC_TYPE text of a kind; anything but 0 and 1 throws std::out_of_range.
QString BsoDocType(int kind);
int BsoSerialDigits(int kind);
// The largest series one dialog may add.
int BsoMaxCount(int kind);
// "новый", "использован", "испорчен".
QString BsoStatusText(int status);

// ---- the statements of the register, each usable without it

// The list of one kind; with freeOnly only the blanks still free.
QString BsoListSql(int kind, bool freeOnly);

// A series of new blanks as the dialog describes it.
struct BsoSeries {
  int kind = bkPropDoc;
  QString series;  // "77 АВ"
  int first = 0;
  int count = 1;
  double price = 0;
  QString invoiceN;
  QVariant invoiceDate;  // Null: none
};

// The numbers of the series, in order. A series that is not two digits, a blank and two
// letters or digits, a count outside 1 and BsoMaxCount, or a last serial that does not fit
// its digits is refused with its message; letters are taken in upper case.
QStringList BsoSeriesNumbers(const BsoSeries& s);
// Registers the series in one transaction: all of its blanks or, on any failure, none. A
// series with a number already registered for the kind is refused before anything is written.
// Answers the number of blanks added.
int AddBsoSeries(const BsoSeries& s);

// A blank as the register edits it.
struct BsoRow {
  QString number;
  int status = bsNew;
  QVariant useDate;  // Null: none
  double price = 0;
  QString invoiceN;
  QVariant invoiceDate;  // Null: none
  QString comment;
};
// Writes the edited blank of that id at once. A number that another blank of the kind
// already has, or an empty one, is refused.
void SaveBsoRow(int id, int kind, const BsoRow& row);

// Sets the state of the blank of that number and kind; a blank of the other kind with the
// same number stays as it is.
void SetBsoStatus(const QString& number, int kind, int status);
// Raises the refusal when a car carries the blank of that number and kind.
void CheckBsoDeletable(const QString& number, int kind);

// ---- the register

class TfmBSO : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBSO(QWidget* parent = nullptr);
  ~TfmBSO() override;

  // 0 register, 1 pick a free "справка-счет", 2 pick a free transit number; set before Execute.
  int PickMode = 0;

  // Shows the window modally in its mode and answers its Tag (1 after OK in pick modes).
  int Execute();

  void actAddExecute();
  void actDelExecute();
  // Edits the current blank ("Изменить").
  void EditCurrent();
  void actHelpExecute();

  // Reloads the list of the active tab, staying on the current blank where it still is.
  void LoadList();
  // The kind of the active tab.
  int ActiveKind() const;
  void SetActiveKind(int kind);
  // The number of the current blank; empty without one.
  QString CurrentNumber() const;
  bool LocateNumber(const QString& number);
  static QString HelpText();

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QToolBar* tbMain;
  QMenu* pmList;  // the list's pop-up menu
  QTabBar* tcKind;
  grid::GridView* gvBSO;
  TfrFormOK* frFormOK1;
  QStatusBar* sbMain;

  QAction* actAdd;
  QAction* actEdit;  // the current blank in its editor (also Enter and a double click in the register)
  QAction* actDel;
  QAction* actHelp;

  db::Query qBSO;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void prepare();
  void updateOK();

  bool prepared_ = false;
  bool loading_ = false;
};

// ---- the series dialog

class TfmBSOAddSeries : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBSOAddSeries(QWidget* parent = nullptr);

  // kind 0 "справка-счет", 1 transit number; True when closed with OK.
  bool Execute(int kind);
  // The series as the editors describe it.
  BsoSeries Series() const;

  QLabel* pnHelp;
  QLineEdit* edSeries;
  QSpinBox* seFirst;
  QSpinBox* seCount;
  QDoubleSpinBox* sePrice;
  QLineEdit* edInvoiceN;
  QDateEdit* deInvoiceDate;
  TfrFormOK* frFormOK1;

 private:
  int kind_ = bkPropDoc;
};

// ---- the editor of one blank of the register

class TfmBSOEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBSOEdit(QWidget* parent = nullptr);

  // True when closed with OK; row then holds the edited values.
  bool Execute(BsoRow& row);

  QLineEdit* edNumber;
  QComboBox* cbStatus;
  QDateEdit* deUseDate;
  QLineEdit* edComment;
  QDoubleSpinBox* sePrice;
  QLineEdit* edInvoiceN;
  QDateEdit* deInvoiceDate;
  TfrFormOK* frFormOK1;
};

// ---- the replacement dialog

class TfmBSOSetStatus : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBSOSetStatus(QWidget* parent = nullptr);

  QString OldNumber;
  QString NewNumber;

  // Shows the dialog for OldNumber and NewNumber: 0 cancelled, 1 free the old blank, 2 spoil it.
  int Execute();
  // The placeholder for a blank only removed: "-- -- ------" or "-- -- ----".
  static QString NoNumber(int kind);

  QLabel* lbText;
  QRadioButton* rbReturn;
  QRadioButton* rbSpoil;
  TfrFormOK* frFormOK1;

 private:
  void updateOK();
};
