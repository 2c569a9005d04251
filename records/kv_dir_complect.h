#pragma once
// The additional-equipment directory and, in kv_dir_charges.h, its twin the charges directory:
// each copies its whole table into memory, shows it on the grid, edits rows through a short
// dialog and, in pick mode, lets the user mark rows; after OK the marked rows are what is left
// in memory for the caller.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

#include "platform/grid/row_source.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QStatusBar;
class TfrFormOK;
class TubWindowState;
class TubXMLRecord;
namespace grid {
class GridView;
}

// The in-memory table of a directory: the columns it declares, rows that can change.
class DirRowsTable final : public grid::RowSource {
 public:
  struct Column {
    QString name;
    db::FieldKind kind;
    int width;  // texts are held up to this many characters; 0 for other kinds
  };
  explicit DirRowsTable(std::vector<Column> columns) : columns_(std::move(columns)) {}
  // Every row of the statement, MARK 0.
  void Load(const QString& sql);
  int rowCount() const override { return static_cast<int>(rows_.size()); }
  int columnCount() const override { return static_cast<int>(columns_.size()); }
  QString columnName(int column) const override { return columns_.at(column).name; }
  db::FieldKind columnKind(int column) const override { return columns_.at(column).kind; }
  QVariant value(int row, int column) const override;
  QVariant value(int row, const QString& column) const { return value(row, columnIndex(column)); }
  void setValue(int row, const QString& column, const QVariant& value);
  void removeRow(int row) { rows_.erase(rows_.begin() + row); }
  int rowOfId(int id) const;  // -1 when absent

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<QVariant>> rows_;
};

// What differs between the two directories.
struct DirRowsKind {
  QString objectName, caption, storageSection, sql, table;
  std::vector<DirRowsTable::Column> columns;
  QStringList captions;  // of the columns, in order
  QStringList shown;     // grid columns in order
  QStringList checks;    // shown as check boxes
  QStringList money;     // shown as "0.00"
  bool grouped = false;  // by GROUP_NAME
  QString emptyMessage, deleteQuestion, helpText;
};

class TfmDirRows : public QDialog {
  Q_OBJECT
 public:
  ~TfmDirRows() override;

  // Flag 1: browse mode; flag 0: pick mode with marks and the footer. True for OK.
  bool Execute(int flag);

  void actAddExecute();
  void actEditExecute();
  void actDelExecute();
  void actSelectGroupExecute(int mark);
  // OK in pick mode: every unmarked row leaves the in-memory table.
  void OKExecute();
  void ToggleMark(int sourceRow);
  // Reads the table again and focuses the id (0: the first row).
  void Reload(int focusId = 0);
  int CurrentRow() const;
  QVariant CurrentID() const;

  // The rows left after OK in pick mode (all rows otherwise), with lower-case field names.
  std::vector<QVariantMap> Rows() const;
  const DirRowsTable& Table() const { return *table_; }

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QMenuBar* mbMain;
  QMenu* pmGrid;
  grid::GridView* gvRows;
  QStatusBar* sbMain;
  TfrFormOK* frFormOK1;
  QAction* actAdd;
  QAction* actEdit;
  QAction* actDel;
  QAction* actSelectGroup = nullptr;
  QAction* actDeselectGroup = nullptr;

 public slots:
  void done(int result) override;

 protected:
  TfmDirRows(const DirRowsKind& kind, QWidget* parent);
  // The directory's own parts: the dialog and the statements.
  virtual bool runEditDialog(TubXMLRecord& record) = 0;
  virtual QString insertSql(int id, TubXMLRecord& record) = 0;
  virtual QString updateSql(int id, TubXMLRecord& record) = 0;
  virtual void prepareNewRecord(TubXMLRecord&) {}
  void loadRecord(int row, TubXMLRecord& record) const;

  const DirRowsKind& kind_;
  std::shared_ptr<DirRowsTable> table_;

 private:
  bool markVisible() const;
  QString lastClicked_;
  bool browse_ = true;
};

class TfmDirComplect : public TfmDirRows {
  Q_OBJECT
 public:
  explicit TfmDirComplect(QWidget* parent = nullptr);
  static const DirRowsKind& Kind();

 protected:
  bool runEditDialog(TubXMLRecord& record) override;
  QString insertSql(int id, TubXMLRecord& record) override;
  QString updateSql(int id, TubXMLRecord& record) override;
  void prepareNewRecord(TubXMLRecord& record) override;
};

class TfmDirComplectEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirComplectEdit(QWidget* parent = nullptr);
  // Fills the fields from the record when it is not empty; on OK writes them back. True for OK.
  bool Execute(TubXMLRecord& record);

  QLineEdit* edName;
  QComboBox* cbGroup;
  QLineEdit* edPrice;
  QLineEdit* edComment;
  TfrFormOK* frFormOK1;
};

// Opens the equipment directory in browse mode.
void ShowDirComplect(QWidget* parent = nullptr);
