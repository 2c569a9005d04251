#pragma once
// The properties dialog of a document definition (DOCS_INFO with its variables in DOC_FIELDS),
// and the machinery it shares with its twin for reports: the variables held back in the
// dialog, their clipboard form and the save of the definition row together with its variables.
//
// The definition row and its variables are written in one transaction on OK: a save that
// fails halfway leaves the database as it was, never a definition without its variables nor
// variables without their definition.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "documents/kv_def_files.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTableWidget;
class TfrFormOK;
class TubWindowState;

namespace db {
class Query;
}

// One variable of a definition as the dialog holds it; storedID is Null for a row added in
// the dialog, whose id is taken from the generator all the same.
struct DefVariable {
  QVariant storedID;
  int id = 0;
  QString varName, fieldName, fieldType, defValue, comboTable, comboField, comboFilter;
};

// The seven texts of a variable, joined by single carriage returns.
QString VariableClipboardText(const DefVariable& v);
// False ("Неверный формат данных") unless the text is exactly seven pieces.
bool ParseVariableClipboardText(const QString& text, DefVariable& v);

// The type codes a definition's variables may have, with the captions the dialog shows.
QList<QPair<QString, QString>> DefVariableTypes(DefinitionKind kind);

// The variables of one definition, held back until Save writes them.
class DefVariablesCache {
 public:
  explicit DefVariablesCache(DefinitionKind kind) : kind_(kind) {}
  // Reads the stored variables of the definition, ascending ID.
  void Load(int definitionID);
  std::vector<DefVariable>& Rows() { return rows_; }
  const std::vector<DefVariable>& Rows() const { return rows_; }
  // A new row of type "string" at the end, its id from the variables' generator; its index.
  int Add();
  int Add(const DefVariable& from);  // a pasted variable, with a new id
  void Remove(int row);
  // The first row whose trimmed name is empty; -1 when every row has a name.
  int FirstEmptyName() const;

  // Writes the definition's row (inserted when info is inserting, else updated, from its
  // current values) and then the variables' deletes, updates and inserts, all in one
  // transaction. Any failure rolls all of it back and reaches the caller; the dataset stays
  // in its state.
  void Save(db::Query& info);

  const QString& InfoTable() const;
  const QString& FieldsTable() const;

 private:
  DefinitionKind kind_;
  std::vector<DefVariable> rows_;
  std::vector<int> deleted_;
};

// The dialog of both kinds; the report dialog (kv_rep_props.h) is this one for reports.
class TDefParams : public QDialog {
  Q_OBJECT
 public:
  // info: the definition's dataset, its current row being inserted or edited.
  TDefParams(DefinitionKind kind, db::Query& info, QWidget* parent = nullptr);
  ~TDefParams() override;

  int Mode = 0;  // 0 new, 1 edit

  static QString HelpText(DefinitionKind kind);

  TubWindowState* ubWindowState1;
  QComboBox* cbGroup;
  QLineEdit* edName;
  QLineEdit* edFilePath;
  QAction* actBrowse;
  QCheckBox* chSingle = nullptr;      // documents
  QCheckBox* chStore = nullptr;       // documents
  QCheckBox* chJournal = nullptr;     // documents
  QCheckBox* chReserve = nullptr;     // documents
  QCheckBox* chOrders = nullptr;      // documents
  QCheckBox* chEnabled = nullptr;     // reports
  QPlainTextEdit* mSQL = nullptr;     // reports
  QLineEdit* edComment;
  QTableWidget* grVars;
  QMenu* pmVars;
  QAction *actNew, *actDel, *actCopyRecord, *actPasteRecord;
  TfrFormOK* frFormOK1;

  DefVariablesCache Cache;

  void actNewExecute();
  void actDelExecute();
  void actCopyRecordExecute();
  void actPasteRecordExecute();
  void actBrowseExecute();
  void OKExecute();
  void CancelExecute();

  // The browse dialog: (window, start folder, filter) -> the chosen file, empty when none.
  using OpenDialog = std::function<QString(QWidget*, const QString& folder, const QString& filter)>;
  static void setOpenDialog(OpenDialog dialog);

  // The file path stored for a chosen file: the name alone directly in folder, else as chosen.
  static QString StoredTemplatePath(const QString& chosen, const QString& folder);

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  void fillGrid();
  void gridToCache();
  void updateActions();
  QString layoutKey() const;

  DefinitionKind kind_;
  db::Query& info_;
  bool shown_ = false;
};

class TfmDocParams : public TDefParams {
  Q_OBJECT
 public:
  explicit TfmDocParams(db::Query& info, QWidget* parent = nullptr)
      : TDefParams(DefinitionKind::Documents, info, parent) {}
};
