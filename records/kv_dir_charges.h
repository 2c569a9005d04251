#pragma once
// The charges directory, the twin of the equipment directory (kv_dir_complect.h).

#include "records/kv_dir_complect.h"

class TfmDirCharges : public TfmDirRows {
  Q_OBJECT
 public:
  explicit TfmDirCharges(QWidget* parent = nullptr);
  static const DirRowsKind& Kind();

 protected:
  bool runEditDialog(TubXMLRecord& record) override;
  QString insertSql(int id, TubXMLRecord& record) override;
  QString updateSql(int id, TubXMLRecord& record) override;
};

class TfmDirChargesEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirChargesEdit(QWidget* parent = nullptr);
  // Fills the fields from the record when it is not empty; on OK writes them back. True for OK.
  bool Execute(TubXMLRecord& record);

  QLineEdit* edName;
  QCheckBox* cbDaily;
  QCheckBox* cbAuto;
  QLineEdit* edAmount;
  QLineEdit* edComment;
  TfrFormOK* frFormOK1;
};

// Opens the charges directory in browse mode.
void ShowDirCharges(QWidget* parent = nullptr);
