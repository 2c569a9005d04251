#pragma once
// Export through XSLT: a definition in EXPORTS takes an XML source (the car XML of the cars
// selected in the main window, or the result of another export), transforms it with an XSLT
// file and writes the result to a file. Exports chain: one whose source is another export runs
// that one first.
//
// Stylesheets come from users and other databases, so the processor runs locked down: it may
// read files (document() over lookup files next to the stylesheet), but never write a file,
// create a folder or reach the network, and no parser loads a DTD or an external entity.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "platform/db/db.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QSplitter;
class QToolButton;
class TubWindowState;
namespace grid {
class GridView;
}

// ---- the transformation

// The result of one stylesheet over one source. An XML result is the document's own text in
// the encoding its output declares; a text result (HTML, say) is Windows-1251 text without an
// XML declaration, its characters outside the code page written as character references
// (&#NNNN;), its charset declaration naming windows-1251. Errors of the stylesheet, of the
// transformation, or a refused write or network access raise std::runtime_error with the
// processor's messages; nothing is written anywhere.
QByteArray TransformXml(const QByteArray& source, const QString& sourceBase, const QString& xsltFile, bool xmlResult);

// A source taken as it is: an XML result is the text itself (checked to be well formed); a
// text result is the document written as Windows-1251 text as above.
QByteArray UntransformedResult(const QByteArray& source, bool xmlResult);

// ---- running exports

class ExportRunner {
 public:
  // The car XML of the selected cars; empty when no car could be taken.
  using CarsXmlSource = std::function<QByteArray()>;
  // The file to write when the export names none; empty when the user cancelled.
  using FileChooser = std::function<QString()>;

  ExportRunner(db::Connection& connection, CarsXmlSource carsXml);

  // One export and its sources. An empty result with stopped() set ends the run without a
  // file: no car could be taken, or an XSLT file is not there (the user has been told).
  // A chain that comes back to an export already entered raises.
  QByteArray RunExport(int id);
  bool stopped() const { return stopped_; }

  // The whole run of one export: its result written to OUT_FILE (relative names in the
  // exports folder) or the chosen file, through a temporary file and a rename, then opened
  // when the export asks for it, otherwise the user is told where it was written. The written
  // file; empty when nothing was written.
  QString Execute(int id, const FileChooser& chooseFile);

 private:
  db::Connection& connection_;
  CarsXmlSource carsXml_;
  QString chain_;
  bool stopped_ = false;
};

// Where an export's output file lies: a relative name (Windows separators too) in the
// exports folder.
QString ExportOutputPath(const QString& outFile);

// ---- the window

class TfmExport : public QDialog {
  Q_OBJECT
 public:
  explicit TfmExport(QWidget* parent = nullptr);
  ~TfmExport() override;

  // The car XML of the main window's selected cars; the program sets it once.
  static void SetCarsXmlSource(ExportRunner::CarsXmlSource source);
  // File dialogs (open: the XSL field, "Открыть"; save: the output file field, "Сохранить" and
  // an export without output file). Tests put a scripted chooser here; empty: the desktop's
  // dialogs. Answers a path, or empty for Cancel.
  enum class FileDialogKind { OpenXsl, ChooseOutFile, OpenDefinition, SaveDefinition, SaveResult };
  using FileChooser = std::function<QString(QWidget* parent, FileDialogKind kind, const QString& start)>;
  static void SetFileChooser(FileChooser chooser);

  // Creates the window, shows it modally and frees it.
  static void Execute(QWidget* parent = nullptr);

  static QString HelpText();

  db::Query qExports;
  db::Query qSources;

  TubWindowState* ubWindowState1;
  QMenuBar* mbMain;
  QLabel* pnHelp;
  QSplitter* splitter;
  grid::GridView* gvExports;
  QLineEdit* edName;
  QComboBox* cbSource;
  QLineEdit* edXslt;
  QToolButton* btXsltChoose;
  QToolButton* btXsltEdit;
  QComboBox* cbOutType;
  QLineEdit* edOutFile;
  QToolButton* btOutFileChoose;
  QCheckBox* cbXmlResult;
  QCheckBox* cbOpenAfter;

  QAction *actAdd, *actImport, *actExport, *actDel, *actDoExport, *actHelp;

  void actAddExecute();
  void actImportExecute();
  void actExportExecute();
  void actDelExecute();
  void actDoExportExecute();
  void actHelpExecute();
  void XsltChooseExecute();
  void XsltEditExecute();
  void OutFileChooseExecute();

  // Writes the editors' values to the current row when they differ from it; an empty name is
  // refused ("Ошибка сохранения информации..."), keeping the editors as they are. True when
  // nothing is left pending.
  bool PostPending();
  // Reopens the list (and the source list) and makes the export current again.
  void OpenList(int locateId);
  int CurrentId() const;

 public slots:
  void done(int result) override;

 private:
  void showRow();
  void updateActions();
  bool editorsDiffer() const;
  QString chooseFile(FileDialogKind kind, const QString& start);
  bool filling_ = false;
  int shownId_ = 0;
};
