#pragma once
// The result window: a plain text the program produced (a text report above all), to read,
// save as a text file, print, or send by e-mail as the message or as a text attachment.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPrinter;
class QStatusBar;
class QTabWidget;
class QWidget;
class TubWindowState;

// The text as the earlier program wrote text files: Windows-1251, every line ended by CR LF
// (the last one too); characters outside the code page become "?".
QByteArray ResultFileBytes(const QString& text);

class TfmResult : public QDialog {
  Q_OBJECT
 public:
  explicit TfmResult(QWidget* parent = nullptr);
  ~TfmResult() override;

  // Shows the text modally; True when the window closed.
  bool Execute(const QString& text);

  void actSaveExecute();
  void actPrintExecute();
  void actSendExecute();
  void actHelpExecute();
  void chAttachClick();

  // The save dialog: (window, proposed file) -> the chosen file, empty when cancelled. Tests put
  // their own in; an empty function brings the real one back.
  using SaveDialog = std::function<QString(QWidget* parent, const QString& proposed)>;
  static void setSaveDialog(SaveDialog dialog);
  // The print dialog: (window, printer) -> True when the user confirmed it.
  using PrintDialog = std::function<bool(QWidget* parent, QPrinter& printer)>;
  static void setPrintDialog(PrintDialog dialog);

  static QString HelpText();

  TubWindowState* ubWindowState1;
  QMenuBar* mmMain;
  QAction* actSave;
  QAction* actPrint;
  QAction* actSend;
  QAction* actHelp;
  QTabWidget* pcResult;
  QWidget* tsView;
  QWidget* tsSend;
  QPlainTextEdit* mResult;
  QLineEdit* edTo;
  QLineEdit* edSubject;
  QPlainTextEdit* mBody;
  QCheckBox* chAttach;
  QLineEdit* edFileName;
  QLineEdit* edFromEMail;
  QLineEdit* edFromName;
  QLabel* lbHelp;
  QStatusBar* sbMain;

 public slots:
  void done(int result) override;

 private:
  void loadLayout();
  void saveLayout();
  QString lastSaveFile_;
};

// Creates the result window, shows the text and frees the window; what Execute returned.
bool ShowResult(const QString& text, QWidget* parent = nullptr);
