#pragma once
// The support information: a plain-text report about the program, the database, the
// operating system and the Firebird server and client, which the user copies and sends to
// support. Every section catches its own errors and writes its fallback line instead, so the
// report is always complete and always shown.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class TfrFormOK;

// The report's lines in order; an empty line separates the sections.
QStringList SupportInfoReport();

class TubWindowState;
class TfmSupportInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSupportInfo(QWidget* parent = nullptr);

  // Builds the report and shows the window modally; the caller frees the window afterwards.
  void ShowSupportInfo();
  // "Копировать": the whole report to the clipboard; the window stays open.
  void CopyReport();

  QPlainTextEdit* reInfo;
  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  TfrFormOK* frFormOK1;
};
