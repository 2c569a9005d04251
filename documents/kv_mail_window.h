#pragma once
// Mailing to counterparties: a plain-text message made from a template, whose bracketed
// expressions are evaluated per recipient over the counterparty list `ca`, sent to a test
// address, to the chosen counterparty or to everyone in the list at a limited rate, with a
// log of every step.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "documents/kv_mail.h"
#include "documents/ub_word_document.h"
#include "platform/db/db.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QWidget;
class TubWindowState;
namespace grid {
class GridView;
}

// The marker of a mail template file (root attribute data_type).
inline const QString kMailTemplateDataType = QStringLiteral("{45112C90-DDC1-4C6A-B0C6-ECD93F3DF116}");

// Milliseconds between two messages at freq messages a minute (0 or less: 600), at least 10.
int MailSendInterval(int freq);

// The last day a month (1 to 12) may have in a birthday filter: 29 for February.
int BirthdayDayLimit(int month);

class TfmMail : public QDialog {
  Q_OBJECT
 public:
  enum class Filter { All, Group, Birthday };

  explicit TfmMail(QWidget* parent = nullptr);
  ~TfmMail() override;

  // False, without showing anything, when no counterparty has a mailing group; otherwise the
  // window modally, then True.
  bool ShowMailing();
  // Opens the list: the first group chosen, the filter as it stands. Part of ShowMailing;
  // false when there is no group.
  bool Prepare();

  void UpdatePreview();
  bool PrepareMessage();
  static bool IsValidEMail(const QString& text);

  void actSendTestExecute();
  void actSendSelectedExecute();
  void actSendAllExecute();
  void actOpenExecute();
  void actSaveAsExecute();
  void actStopExecute();
  void actHelpExecute();

  void ApplyFilter();
  Filter CurrentFilter() const;

  // The template file dialogs: (window, save) -> the chosen file, empty when cancelled. Tests put
  // their own in; an empty function brings the real ones back.
  using FileDialog = std::function<QString(QWidget* parent, bool save)>;
  static void setFileDialog(FileDialog dialog);

  static QString HelpText();
  static QString DefaultTemplate();

  TubWindowState* ubWindowState1;
  QMenuBar* mmMain;
  QAction* actOpen;
  QAction* actSaveAs;
  QAction* actSendTest;
  QAction* actSendSelected;
  QAction* actSendAll;
  QAction* actHelp;
  QAction* actStop;

  QSplitter* spMain;
  QWidget* pnList;
  QRadioButton* rbAll;
  QRadioButton* rbGroup;
  QRadioButton* rbBirthday;
  QComboBox* cbGroup;
  QSpinBox* seDay1;
  QComboBox* cbMonth1;
  QSpinBox* seDay2;
  QComboBox* cbMonth2;
  grid::GridView* gtvCA;

  QTabWidget* pcMain;
  QWidget* tsTemplate;
  QWidget* tsPreview;
  QWidget* tsLog;
  QLineEdit* edFromEMail;
  QLineEdit* edFromName;
  QLineEdit* edSubject;
  QPlainTextEdit* mTemplate;
  QPlainTextEdit* mPreview;
  QPlainTextEdit* mLog;
  QProgressBar* pbSend;
  QPushButton* btStop;

  db::Query ca;
  TubWordDocument wd1{QStringLiteral("fmMail")};
  MailMessage msg1;

 public slots:
  void done(int result) override;

 private:
  struct Stopped {};
  void log(const QString& line);
  void startLog();
  void checkStop(SmtpClient& client);
  bool setupSmtp(std::unique_ptr<SmtpClient>& client);
  bool connectSmtp(SmtpClient& client);
  // True when the letter went out.
  bool sendTo(SmtpClient& client, const QString& address);
  void setRunning(bool running);
  void monthChanged(QComboBox* month, QSpinBox* day);
  void currentChanged(int sourceRow);
  void loadLayout();
  void saveLayout();

  bool stop_ = false;
  bool filling_ = false;
};
