#pragma once
// The edit dialog of one car model: works on the current row of dmMain->qDirCarData, which the
// caller has put into edit or insert state.

#include <QDialog>
#include <QMap>
#include <QString>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TfrFormOK;

class TfmDirCarEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirCarEdit(QWidget* parent = nullptr);

  // Mode 1: edit, 0: new. True for OK, with the editors' values in the row (not yet posted).
  bool Execute(int mode);
  // Fills the editors from the row (the loading flag set meanwhile).
  void Load(int mode);
  // The editors' values into the row; a date that is no date is refused.
  void Store();

  QComboBox* combo(const QString& field) const { return combos_.value(field); }
  QLineEdit* edApprDate;
  QLineEdit* edExternalLink;
  QPushButton* btOpenLink;
  QListWidget* clbComplect;
  TfrFormOK* frFormOK1;

 private:
  void complectChanged();
  void makeModelChanged();
  QMap<QString, QComboBox*> combos_;
  bool loading_ = false;
};
