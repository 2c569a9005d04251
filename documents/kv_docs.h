#pragma once
// The documents window: the documents of the cars the user selected in the main window
// (contracts, invoices, acts), their variables with the values kept per car and document in
// DOCS, and printing through Word-processor (.docx), spreadsheet (.xlsx) and report templates.
// Also the main window's "Документы" and "Отчеты" commands.
//
// The values of a document are one small XML text, the same for every car of the selection,
// written for all of them in one transaction.

#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QTimer>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TfmMain;
class TubWindowState;
class TubWordDocument;

namespace report {
class Report;
}

// ---- what documents and reports share

// A text as the calculator's string literal: between apostrophes, apostrophes doubled.
QString CalcStringLiteral(const QString& text);
// A yes/no value as the calculator reads it.
QString CalcBoolean(bool value);

// The kind of a template by its file's extension: 0 Word, 1 spreadsheet, 2 report file,
// 6 text (only where withText), 3 anything else.
int TemplateIcon(const QString& filePath, bool withText = false);

// The tree's picture of a kind (TemplateIcon's number; 4 a closed group, 5 an open one).
QIcon DefinitionIcon(int kind);
// Shows the kind's picture on a node and keeps the number with it (Qt::UserRole + 1).
void SetNodeIcon(QTreeWidgetItem* item, int kind);
// Widens the tree's pane (the splitter's first) so that the longest name shows whole, up to
// half the splitter; never narrows it.
void FitTreePane(QSplitter* splitter, QTreeWidget* tree);

// The input of a "дробное число" variable: the number shown as "#,##0.00" (thousands grouped),
// typed as a plain number while it has the focus.
class FloatInput : public QLineEdit {
  Q_OBJECT
 public:
  explicit FloatInput(QWidget* parent = nullptr);
  void SetValue(double value);
  // The typed number; 0 when the text is no number. ok tells which.
  double Value(bool* ok = nullptr) const;

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  double value_ = 0;    // the number as given, which the shown two decimals may round
  bool typed_ = false;  // the text was typed since
};

// The width of a FloatInput: 77 pixels, or what a price of millions needs.
int FloatInputWidth(const QWidget* input);

// The template a stored path leads to, or empty after the user was told what is missing
// (notFoundPrefix and the stored path, or how to convert an old-format file).
QString FindTemplateFile(const QString& stored, bool reports, const QString& notFoundPrefix);

// Sets the variables every template of a definition sees first: " Dilerix", the definition's id
// and name (read from infoTable), the user's id, name and post and the database's path.
void SetCommonVariables(TubWordDocument& wd, int definitionID, const QString& infoTable);

// ---- the values of a document

struct DocVariable {
  int id = 0;
  QString name;   // VAR_NAME, trimmed
  QString label;  // FIELD_NAME, else the name, else "<Без имени>"
  QString type;   // FIELD_TYPE
  QString defValue;
};
// The variables of a document, ascending ID.
QList<DocVariable> ReadDocVariables(int docID);

// The data text of the panel's values: (name, kept text) in variable order.
QString BuildDocDataXML(const QList<QPair<QString, QString>>& values);
// The kept text of a variable; false when the element is missing or empty. Line feeds come
// back as CR LF.
bool DocDataValue(const QString& xml, const QString& name, QString& value);
// The stored data text of a car and document; empty when none.
QString LoadDocCarData(int carID, int docID);
// Replaces the stored data of every car by the text, all cars or none.
void SaveDocCarData(const QList<int>& carIDs, int docID, const QString& xml);
// The expression a template sees for a variable of the type with the kept text.
QString DocTemplateValue(const QString& type, const QString& text, const QString& defValue);
// Every variable of the document from the data text, after the common ones.
void SetDocVariables(TubWordDocument& wd, int docID, const QString& xml);

// ---- the window

class TfmDocs : public QDialog {
  Q_OBJECT
 public:
  // folder: the main window's current folder (0..4), whose documents are listed.
  explicit TfmDocs(int folder, QWidget* parent = nullptr);
  ~TfmDocs() override;

  static QString HelpText();

  int Folder;
  bool EditList = false;  // "Весь список"

  TubWindowState* ubWindowState1;
  QMenuBar* mmMain;
  QToolBar* tbMain;
  QSplitter* spMain;
  QTreeWidget* tvDocs;
  QWidget* pnCar;
  QComboBox* cbCar;
  QScrollArea* sbVars;
  QWidget* pnVars;
  QStatusBar* sbMain;
  QMenu* pmTree;
  QMenu* pmVar;
  QTimer tVarMenu;
  QAction *actPrint, *actNew, *actNewAsCopy, *actDel, *actFillDefaults, *actEditTemplate, *actEdit, *actImport,
      *actExport, *actShowCounters, *actEditList, *actMoveUp, *actMoveDown, *actHelp;

  void RefreshDocList();
  void BuildVarPanel();
  void ClearVarPanel();
  bool GetStoredValue(const QString& name, QString& value);
  QString BuildCarDataXML();
  void SaveCarData();
  void SetReportVariables();
  void LocateChosenCar();

  int SelectedDocID() const;  // 0 for a group node or none
  bool SelectDoc(int id);     // selects the document's node when listed
  // The input that carries the variable's id; nullptr when none.
  QWidget* VarInput(int id) const;

  void actPrintExecute();
  void actNewExecute();
  void actNewAsCopyExecute();
  void actDelExecute();
  void actFillDefaultsExecute();
  void actEditTemplateExecute();
  void actEditExecute();
  void actImportExecute();
  void actExportExecute();
  void actEditListExecute();
  void actMoveExecute(bool up);
  void CounterButtonClick(int varID);

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void nodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void updateDocActions(bool on);
  bool locateInfo(int id);
  QString layoutKey() const;

  bool refreshing_ = false;
  bool shown_ = false;
  bool treePaneChosen_ = false;  // the user's own width of the tree, kept from an earlier run
  QString lastData_;
  // What this window saved last: the cars are locked for the user while it is open, so nothing
  // but this window changes their stored values, and saving the same again changes nothing.
  struct Saved {
    int doc = 0;
    QList<int> cars;
    QString xml;
  } saved_;
  int menuVarID_ = 0;
  int panelDocID_ = 0;  // the document whose values the panel shows
  QList<DocVariable> vars_;
};

// ---- the main window's commands

// "Документы": the cars selected (a whole sale in the sold and reserve folders), the documents
// window on them, then the selection and the locks released.
void DocPrintExecute(TfmMain* main);
// "Отчеты": the reports window; afterwards the selection and every car lock of the user go.
void ShowReportsExecute(TfmMain* main);
