#pragma once
// The reports window: report definitions (REPS_INFO with their variables in REP_FIELDS), the
// period, the variables' inputs, the master query with its placeholders, and the report made
// through a Word-processor, spreadsheet, report-file or text template.
//
// The master query runs as the user wrote it, but only as a query: a statement that the server
// prepares as anything other than a SELECT is refused before it runs.

#include <QDate>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QVariant>

class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TfrdxPeriod;
class TubWindowState;
class TubWordDocument;

namespace db {
class Query;
}

// The period the frame gives.
struct RepPeriod {
  QVariant date1, date2;  // dates, or Null
  QString condition;      // TfrdxPeriod::GetCondition
  QString caption;        // TfrdxPeriod::GetConditionAndCaption's caption
};

// One variable of a report with what its input holds.
struct RepVarValue {
  int id = 0;
  QString name;  // VAR_NAME, trimmed
  QString type;  // FIELD_TYPE
  QString defValue;
  bool hasInput = false;
  QString text;       // string, list: the shown text
  QVariant date;      // date: a date or Null
  qint64 integer = 0;
  double number = 0;  // float
  bool checked = false;
  int listID = 0;      // list: the chosen item's row id (0 none)
  int listIndex = -1;  // list: the chosen item's position (-1 none)
};

// The text with every placeholder replaced in one reading: at each "%" the first placeholder of
// the list that stands there gives its text. What was put in is never read again, so a value
// that holds "%" or another placeholder stays as it was typed.
QString ReplacePlaceholders(const QString& text, const QList<QPair<QString, QString>>& placeholders);

// Sets the report's variables in wd (the common ones first) and answers the master query with
// every placeholder of the period and the variables replaced; an empty query becomes the one
// that selects no car.
QString BuildReportQuery(TubWordDocument& wd, int repID, const QString& sql, const RepPeriod& period,
                         const QList<RepVarValue>& values);

// Gives the query to the dataset and opens it, after the server prepared it as a SELECT;
// any other statement is refused (std::runtime_error) before it has run.
void OpenReportQuery(db::Query& report, const QString& sql);

class TfmReps : public QDialog {
  Q_OBJECT
 public:
  explicit TfmReps(QWidget* parent = nullptr);
  ~TfmReps() override;

  static QString HelpText();

  bool EditList = false;
  QString MasterSQL;  // the query being prepared

  TubWindowState* ubWindowState1;
  QMenuBar* mmMain;
  QToolBar* tbMain;
  QSplitter* spMain;
  QTreeWidget* tvReps;
  QScrollArea* sbVars;
  QWidget* pnVars;
  TfrdxPeriod* periodReport;
  QStatusBar* sbMain;
  QMenu* pmTree;
  QMenu* pmVar;
  QTimer tVarMenu;
  QAction *actPrint, *actNew, *actNewAsCopy, *actDel, *actEditTemplate, *actEdit, *actImport, *actExport,
      *actShowCounters, *actEditList, *actMoveUp, *actMoveDown, *actHelp;

  void RefreshRepList();
  void BuildVarPanel();
  void ClearVarPanel();
  void SetReportVariables();
  // The period and the date inputs can be read; otherwise the user is told which is wrong.
  bool CheckInputs();
  int SelectedRepID() const;
  bool SelectRep(int id);
  QWidget* VarInput(int id) const;

  void actPrintExecute();
  void actEditTemplateExecute();
  void actNewExecute();
  void actEditExecute();
  void actNewAsCopyExecute();
  void actDelExecute();
  void actMoveExecute(bool up);
  void actImportExecute();
  void actExportExecute();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateRepActions(bool on);
  bool locateInfo(int id);
  QString layoutKey() const;
  void restorePeriod();
  void storePeriod();

  bool refreshing_ = false;
  bool shown_ = false;
  bool treePaneChosen_ = false;  // the user's own width of the tree, kept from an earlier run
  int menuVarID_ = 0;
  struct PanelVar {
    int id;
    QString name, type, defValue;
  };
  QList<PanelVar> vars_;
};
