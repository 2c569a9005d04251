#pragma once
// The item dialog of the small directories: one page per kind of row (a single text, an
// engine, a discount, a colour, a user). Only the page in use is visible, and the dialog
// sizes itself to it. Callers make a page current, call ShowItemTab, fill the fields, show
// the dialog modally and read the fields when it closed with tag 1.

#include <QDialog>

#include "core/kv_users.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class TfrFormOK;

class TubWindowState;
class TfmDirItemData : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirItemData(QWidget* parent = nullptr);

  // Shows the page the caller made current (and no other), fills the engine lists on the
  // engine page and sizes the dialog to the page.
  void ShowItemTab();
  void FitToTab();

  // OK: on the user page the two password entries must match.
  void actFormOKExecute();

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QTabWidget* pcMain;

  QWidget* tsString;
  QLabel* lbString;
  QLineEdit* edString;

  QWidget* tsEngine;
  QLineEdit* edModel;
  QComboBox* cbFeed;
  QLineEdit* edCylinders;
  QLineEdit* edValves;
  QLineEdit* edPower;
  QLineEdit* edVolume;
  QComboBox* cbFuelType;

  QWidget* tsDiscount;
  QLineEdit* edDiscName;
  QDoubleSpinBox* seDiscount;

  QWidget* tsColor;
  QLineEdit* edColorCode;
  QLineEdit* edColorName;
  QLineEdit* edColorDesc;

  QWidget* tsWorker;
  QLineEdit* edWorkerName;
  QLineEdit* edPost;
  QLineEdit* edPassword;
  QLineEdit* edCheck;
  QCheckBox* cbAdmin;

  TfrFormOK* frFormOK1;

 public slots:
  void done(int result) override;

 private:
  void updateOK();
};

// The user page for the users window: name, post, administrator box as the entry gives them,
// both password entries empty. True when confirmed; the entry then holds what was typed.
bool EditWorkerInItemDialog(WorkerEntry& entry);
// Makes the users window edit users through the page above.
void InstallWorkerDialog();
