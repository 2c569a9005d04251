/*
 * Shows a text in a modal dialog from which it can be saved, printed or mailed. ShowResult builds
 * the window, Execute puts the text into mResult, and the save, print and send commands read it
 * back from there when they run, so changes the user made in the box go along. A saved file and a
 * mail attachment get their bytes from the same two helpers, ResultFileBytes and writeFile. The
 * constructor restores position and fields from the registry as its last step, and done() stores
 * them again.
 */
#include "documents/kv_result.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_options.h"
#include "core/kv_ui.h"
#include "documents/kv_mail.h"
#include "platform/codec/cp1251.h"
#include "platform/file/save.h"

namespace {

QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\result"); }

// The slot is a local static, built on the first call, so a replacement can be set before any
// window exists. It is shared by all windows and stays in force until it is set again.
TfmResult::SaveDialog& saveDialogSlot() {
  static TfmResult::SaveDialog dialog;
  return dialog;
}

// Returns an empty string when the user cancels, which actSaveExecute takes as "do nothing". The
// default suffix is added only to a name typed without one: "report" becomes "report.txt", while
// "report.log" stays.
QString runSaveDialog(QWidget* parent, const QString& proposed) {
  if (saveDialogSlot()) return saveDialogSlot()(parent, proposed);
  QFileDialog d(parent);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setNameFilters({QStringLiteral("Текстовые документы (*.txt)"), QStringLiteral("Все файлы (*.*)")});
  d.setDefaultSuffix(QStringLiteral("txt"));
  if (!proposed.isEmpty()) d.selectFile(proposed);
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}

TfmResult::PrintDialog& printDialogSlot() {
  static TfmResult::PrintDialog dialog;
  return dialog;
}

bool runPrintDialog(QWidget* parent, QPrinter& printer) {
  if (printDialogSlot()) return printDialogSlot()(parent, printer);
  QPrintDialog d(&printer, parent);
  return d.exec() == QDialog::Accepted;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  // Whole or not at all, with the reason: the buffered writer reports a full disk as success.
  try {
    file::saveWhole(path, bytes);
  } catch (const file::Error& e) {
    // Callers get the same exception type that actSendExecute throws for its own input checks.
    // toStdString encodes the message as UTF-8.
    throw std::runtime_error(e.message().toStdString());
  }
}

QString trimmedError(const MailError& e) { return e.text().trimmed(); }

}  // namespace

// Folds every kind of line end to LF, completes the last line, then expands LF to CR LF. For
// example "a\r\nb\rc" becomes "a\nb\nc", then "a\nb\nc\n", and is encoded as "a\r\nb\r\nc\r\n". An
// empty text gives no bytes at all rather than a single line end.
QByteArray ResultFileBytes(const QString& text) {
  if (text.isEmpty()) return {};
  QString s = text;
  // Pairs must go before lone CRs; in the other order each CR LF would turn into two line ends.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(u'\r', u'\n');
  if (!s.endsWith(u'\n')) s += u'\n';
  s.replace(u'\n', QLatin1String("\r\n"));
  return cp1251::encodeLossy(s);
}

void TfmResult::setSaveDialog(SaveDialog dialog) { saveDialogSlot() = std::move(dialog); }
void TfmResult::setPrintDialog(PrintDialog dialog) { printDialogSlot() = std::move(dialog); }

QString TfmResult::HelpText() {
  return QStringLiteral(
      "<B>Отправка</B><BR>Для корректной работы функции отправки результата на E-Mail необходимо настроить "
      "параметры сервера исходящей почты в общих параметрах программы.<BR>");
}

// Widgets are created first and loadLayout runs at the end, because it writes into the inputs and
// may replace the default size. Qt parents own the children, so the destructor has nothing to
// free.
TfmResult::TfmResult(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmResult"));
  setWindowTitle(QStringLiteral("Результат"));
  setProperty("tag", 0);
  // Set here, before the window is shown, because setWindowFlags hides a window that is already
  // visible.
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  ubWindowState1 = new TubWindowState(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  actSave = MakeAction(this, "actSave", QStringLiteral("Сохранить"), 0);
  actPrint = MakeAction(this, "actPrint", QStringLiteral("Печать"), 0);
  actSend = MakeAction(this, "actSend", QStringLiteral("Отправить"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  mmMain = new QMenuBar(this);
  mmMain->setObjectName(QStringLiteral("mmMain"));
  // Keeps the bar inside the window on every platform; the corner widget below needs a bar that is
  // drawn there.
  mmMain->setNativeMenuBar(false);
  mmMain->addAction(actSave);
  mmMain->addAction(actPrint);
  mmMain->addAction(actSend);
  // "Справка" stands apart at the right end of the bar.
  auto* helpBar = new QMenuBar(mmMain);
  helpBar->setNativeMenuBar(false);
  helpBar->addAction(actHelp);
  mmMain->setCornerWidget(helpBar, Qt::TopRightCorner);
  layout->setMenuBar(mmMain);

  pcResult = new QTabWidget(this);
  pcResult->setObjectName(QStringLiteral("pcResult"));
  // Created without a parent: addTab hands the page to the tab widget, which owns it from then on.
  // The same goes for tsSend.
  tsView = new QWidget;
  tsView->setObjectName(QStringLiteral("tsView"));
  auto* view = new QVBoxLayout(tsView);
  mResult = new QPlainTextEdit(tsView);
  mResult->setObjectName(QStringLiteral("mResult"));
  // Long report lines stay whole and scroll sideways, so columns laid out with blanks keep their
  // alignment in the fixed-width font.
  mResult->setLineWrapMode(QPlainTextEdit::NoWrap);
  mResult->setTabChangesFocus(false);
  mResult->setFont(QFont(QStringLiteral("Monospace")));
  view->addWidget(mResult);
  pcResult->addTab(tsView, QStringLiteral("Просмотр"));

  tsSend = new QWidget;
  tsSend->setObjectName(QStringLiteral("tsSend"));
  auto* send = new QVBoxLayout(tsSend);
  auto* form = new QFormLayout;
  // Appends a row at the current end of the form, so the order of the calls is the order of the
  // rows on screen.
  const auto line = [&](const char* name, const QString& caption) {
    auto* e = new QLineEdit(tsSend);
    e->setObjectName(QLatin1String(name));
    form->addRow(caption, e);
    return e;
  };
  edTo = line("edTo", QStringLiteral("Кому"));
  edSubject = line("edSubject", QStringLiteral("Тема"));
  mBody = new QPlainTextEdit(tsSend);
  mBody->setObjectName(QStringLiteral("mBody"));
  mBody->setTabChangesFocus(false);
  form->addRow(QStringLiteral("Сообщение"), mBody);
  chAttach = new QCheckBox(QStringLiteral("Отправить результат как вложение"), tsSend);
  chAttach->setObjectName(QStringLiteral("chAttach"));
  chAttach->setChecked(true);
  form->addRow(QString(), chAttach);
  edFileName = line("edFileName", QStringLiteral("Имя файла"));
  edFromEMail = line("edFromEMail", QStringLiteral("От (адрес)"));
  edFromName = line("edFromName", QStringLiteral("От (имя)"));
  send->addLayout(form);
  // Created hidden; actHelpExecute takes its text from this label, so a change to the label's text
  // changes the help too.
  lbHelp = new QLabel(HelpText(), tsSend);
  lbHelp->setObjectName(QStringLiteral("lbHelp"));
  lbHelp->setWordWrap(true);
  lbHelp->setStyleSheet(QStringLiteral("background: #ffffe1; padding: 4px;"));
  lbHelp->setVisible(false);
  send->addWidget(lbHelp);
  pcResult->addTab(tsSend, QStringLiteral("Параметры отправки"));
  layout->addWidget(pcResult, 1);

  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  ConnectAction(actSave, [this] { actSaveExecute(); });
  ConnectAction(actPrint, [this] { actPrintExecute(); });
  ConnectAction(actSend, [this] { actSendExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });
  // The inputs follow the box only once the user clicked it, as they always did.
  connect(chAttach, &QCheckBox::clicked, this, [this] { chAttachClick(); });

  pcResult->setCurrentWidget(tsView);
  resize(700, 500);
  loadLayout();
}

TfmResult::~TfmResult() = default;

// Missing entries do no harm: without a valid rectangle the size set by the constructor stays, and
// the texts come out empty. Recipient and subject are not stored, so both start blank in a new
// window.
void TfmResult::loadLayout() {
  const QString key = layoutKey();
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  // The rectangle is set before maximising, so that leaving the maximised state returns to it.
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(key, QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  // setChecked does not emit clicked, so restoring the box does not run chAttachClick.
  chAttach->setChecked(RegistryRead(key, QStringLiteral("attach"), true).toBool());
  edFileName->setText(RegistryRead(key, QStringLiteral("file_name")).toString());
  edFromEMail->setText(RegistryRead(key, QStringLiteral("from_email")).toString());
  edFromName->setText(RegistryRead(key, QStringLiteral("from_name")).toString());
  mBody->setPlainText(RegistryRead(key, QStringLiteral("body")).toString());
  lastSaveFile_ = RegistryRead(key, QStringLiteral("save_file")).toString();
}

void TfmResult::saveLayout() {
  const QString key = layoutKey();
  RegistryWrite(key, QStringLiteral("maximized"), isMaximized());
  // While the window is maximised or minimised its rectangle is not the normal one, so the entry
  // stored earlier is kept.
  if (!isMaximized() && !isMinimized()) RegistryWrite(key, QStringLiteral("geometry"), geometry());
  // An empty value would remove the entry, and a missing entry means ticked.
  RegistryWrite(key, QStringLiteral("attach"), chAttach->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
  RegistryWrite(key, QStringLiteral("file_name"), edFileName->text());
  RegistryWrite(key, QStringLiteral("from_email"), edFromEMail->text());
  RegistryWrite(key, QStringLiteral("from_name"), edFromName->text());
  RegistryWrite(key, QStringLiteral("body"), mBody->toPlainText());
  RegistryWrite(key, QStringLiteral("save_file"), lastSaveFile_);
}

// QDialog leads accept, reject and closing the window through done, which makes this the one place
// to store the layout. It is written before the base class hides the window.
void TfmResult::done(int result) {
  Guarded([this] { saveLayout(); });
  QDialog::done(result);
}

// The result is true however the window was closed; the dialog's own result code is not passed on.
bool TfmResult::Execute(const QString& text) {
  mResult->setPlainText(text);
  ShowModal(*this);
  return true;
}

// Both inputs matter only with an attachment. Without one, actSendExecute sends the result text
// itself as the message and reads neither the typed body nor the file name for it.
void TfmResult::chAttachClick() {
  mBody->setEnabled(chAttach->isChecked());
  edFileName->setEnabled(chAttach->isChecked());
}

void TfmResult::actSaveExecute() {
  const QString file = runSaveDialog(this, lastSaveFile_);
  if (file.isEmpty()) return;
  writeFile(file, ResultFileBytes(mResult->toPlainText()));
  // Reached only when the write succeeded: if writeFile throws, the next dialog still proposes the
  // previous file. saveLayout keeps the path for later windows.
  lastSaveFile_ = file;
}

// Prints through a separate document with the font and text of mResult. That document has no page
// size, so print splits it into the printer's pages, and since the NoWrap setting belongs to the
// widget, long lines wrap at the page width.
void TfmResult::actPrintExecute() {
  QPrinter printer;
  printer.setDocName(QStringLiteral("Отчёт"));
  if (!runPrintDialog(this, printer)) return;
  QTextDocument doc;
  doc.setDefaultFont(mResult->font());
  doc.setPlainText(mResult->toPlainText());
  doc.print(&printer);
}

void TfmResult::actHelpExecute() { ShowHelpText(lbHelp->text()); }

// Input errors are thrown before anything is written or sent, while mail errors from connecting
// and sending are shown here. The order is: check the input, ask the user, write the attachment,
// connect, send.
void TfmResult::actSendExecute() {
  const QString to = edTo->text().trimmed();
  if (to.isEmpty()) throw std::runtime_error("Не указан адрес получателя (поле \"Кому\")");
  const bool attach = chAttach->isChecked();
  // Only a name: a path typed here must not place the file outside the temporary folder.
  const QString fileName = AttachmentBaseName(edFileName->text());
  // An empty name matters only with an attachment; without one the field may stay blank.
  if (attach && fileName.isEmpty()) throw std::runtime_error("Не указано имя файла вложения");
  if (!AskYesCancel(QStringLiteral("Отправить сообщение на адрес <%1>?").arg(to))) return;

  SmtpSettings server;
  SetupSmtp(server);
  MailMessage message;
  message.subject = edSubject->text();
  message.fromAddress = edFromEMail->text().trimmed();
  message.fromName = edFromName->text();
  message.to = to;
  if (attach) {
    message.body = mBody->toPlainText();
    // The message carries only the path, so the file has to exist before Send. Writing it ahead of
    // Connect also means that a disk error ends the command before the server is contacted.
    const QString path = GetWinTempDir() + u'/' + fileName;
    writeFile(path, ResultFileBytes(mResult->toPlainText()));
    message.attachments.push_back({path});
  } else {
    message.body = mResult->toPlainText();
  }

  SmtpClient client(server);
  try {
    // Connecting has its own try block so that the user can tell an unreachable server from a
    // message that failed to go out.
    client.Connect();
  } catch (const MailError& e) {
    ShowInfo(QStringLiteral("Ошибка соединения с сервером исходящей почты (SMTP)\r\r") + trimmedError(e));
    return;
  }
  try {
    client.Send(message);
    client.Disconnect();
    ShowInfo(QStringLiteral("Отправка на адрес <%1> выполнена").arg(to));
  } catch (const MailError& e) {
    client.Disconnect();
    ShowInfo(QStringLiteral("Ошибка отправки на адрес <%1>\r\r").arg(to) + trimmedError(e));
  }
}

bool ShowResult(const QString& text, QWidget* parent) {
  // Without a parent the active window is used, which may be null; the dialog is then a window of
  // its own. The unique_ptr frees it even when Execute throws.
  auto window = std::make_unique<TfmResult>(parent ? parent : QApplication::activeWindow());
  return window->Execute(text);
}
