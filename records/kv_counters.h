#pragma once
// The counters window: the named counters document numbers are drawn from. Changes stay in
// the window until OK writes all of them in one transaction; Cancel writes none.

#include <QDialog>
#include <QString>
#include <QVariant>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTableWidget;
class QToolBar;
class TfrFormOK;
class TubWindowState;

// One counter as the window holds it. storedName is Null for a row added in the window.
struct CounterRow {
  QVariant storedName;
  QString name;
  QVariant counter;  // what the user typed; checked to be an integer when saved
};

// The cached changes of the counters, written by Apply.
class CountersCache {
 public:
  // Reads every counter through the data module's counters query (reopened).
  void Load();
  std::vector<CounterRow>& Rows() { return rows_; }
  const std::vector<CounterRow>& Rows() const { return rows_; }
  // A new row with the value 0 at the end; its index.
  int Add();
  void Remove(int row);
  // Deletes, updates and inserts in one transaction: a failure on any of them leaves the
  // table as it was and the cache as it is. A value that is no integer, or a name longer
  // than the column, is refused before anything is written.
  void Apply();
  // The longest name the table takes (read with the counters); 0 before Load.
  int NameLength() const { return nameLength_; }

 private:
  std::vector<CounterRow> rows_;
  int nameLength_ = 0;
  std::vector<QString> deleted_;  // stored names of the rows removed
};

class TfmCounters : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCounters(QWidget* parent = nullptr);
  ~TfmCounters() override;

  static QString HelpText();

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QToolBar* tbMain;
  QTableWidget* grCounters;
  QMenu* pmCounters;
  TfrFormOK* frFormOK1;
  QAction* actInsert;
  QAction* actDelete;

  CountersCache Cache;

  void actInsertExecute();
  void actDeleteExecute();
  // The footer's OK and Cancel.
  void OKExecute();
  void CancelExecute();
  // Rebuilds the grid from the cache.
  void FillGrid();

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void commitEditor();
  void readGrid();
  bool filling_ = false;
};

// Opens the counters window modally and frees it; the window's answer (1 after OK).
int ExecuteCounters(QWidget* parent = nullptr);
