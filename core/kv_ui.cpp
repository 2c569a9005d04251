/*
 * Holds the program's common ways of talking to the user and of running commands: message boxes,
 * error reporting, actions, modal windows and the clock. Messages, ModalRunner and Clock share one
 * pattern, a built-in object that is used until setInstance puts another in its place. A command
 * goes from the action's signal through RunAction, which asks the access check and then calls the
 * handler inside Guarded, so that a failure ends as a message on screen. The replaceable parts are
 * plain shared state without locks.
 */
#include "core/kv_ui.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <limits>

#include "platform/db/db.h"

// ---- messages

namespace {
// Returns a reference to the pointer itself, so that setInstance can assign through it. Being a
// static inside a function, it is ready even when called while other globals are still being
// built.
Messages*& installedMessages() {
  static Messages* m = nullptr;
  return m;
}
}  // namespace

Messages& Messages::instance() {
  static BoxMessages boxes;
  Messages* m = installedMessages();
  return m ? *m : boxes;
}

// Only the pointer is kept: the object stays the caller's and must live as long as it is
// installed. Null brings back the built-in boxes.
void Messages::setInstance(Messages* messages) { installedMessages() = messages; }

QString DefaultCaption(MsgKind kind) {
  switch (kind) {
    case MsgKind::Error:
      return QStringLiteral("Ошибка");
    case MsgKind::Warning:
      return QStringLiteral("Внимание");
    case MsgKind::Information:
      return QStringLiteral("Информация");
    case MsgKind::Question:
      return QStringLiteral("Подтверждение");
  }
  return {};
}

namespace {
QString captionOr(MsgKind kind, const QString& caption) { return caption.isEmpty() ? DefaultCaption(kind) : caption; }
}  // namespace

namespace {
MessageFilter& messageFilter() {
  static MessageFilter f;
  return f;
}

// Only errors and warnings come this way; ShowInfo and the questions go straight to Messages. The
// filter works on copies, so the caller's strings stay as they were, and a false answer drops the
// message. The default caption is chosen after the filter, so a caption it leaves empty is still
// filled in.
void showFiltered(MsgKind kind, const QString& text, const QString& caption) {
  QString t = text;
  QString c = caption;
  if (messageFilter() && !messageFilter()(kind, t, c)) return;
  Messages::instance().show(kind, t, MsgButtons::Ok, captionOr(kind, c));
}
}  // namespace

void SetMessageFilter(MessageFilter filter) { messageFilter() = std::move(filter); }

void ShowError(const QString& text, const QString& caption) { showFiltered(MsgKind::Error, text, caption); }
void ShowWarning(const QString& text, const QString& caption) { showFiltered(MsgKind::Warning, text, caption); }
void ShowInfo(const QString& text, const QString& caption) {
  Messages::instance().show(MsgKind::Information, text, MsgButtons::Ok, captionOr(MsgKind::Information, caption));
}
// Any answer other than Yes, closing the box included, counts as a refusal.
bool AskYesNo(const QString& text, MsgKind kind, const QString& caption, bool defaultNo) {
  return Messages::instance().show(kind, text, defaultNo ? MsgButtons::YesNoDefaultNo : MsgButtons::YesNo,
                                   captionOr(kind, caption)) == MsgAnswer::Yes;
}
bool AskYesCancel(const QString& text, MsgKind kind, const QString& caption) {
  return Messages::instance().show(kind, text, MsgButtons::YesCancel, captionOr(kind, caption)) == MsgAnswer::Yes;
}

MsgAnswer BoxMessages::show(MsgKind kind, const QString& text, MsgButtons buttons, const QString& caption) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(caption);
  // The program writes "\r\n" and lone "\r" as line breaks, as its messages always have.
  QString t = text;
  // The pair must go first: were the lone "\r" replaced before it, "a\r\nb" would get two line
  // breaks instead of one.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(u'\r', u'\n');
  box.setText(t);
  switch (kind) {
    case MsgKind::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MsgKind::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MsgKind::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MsgKind::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  // Buttons that the chosen set lacks stay null. A Cancel button is not remembered, as it is
  // recognised below by being none of these three.
  QPushButton* ok = nullptr;
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  switch (buttons) {
    case MsgButtons::Ok:
      ok = box.addButton(QStringLiteral("ОК"), QMessageBox::AcceptRole);
      break;
    case MsgButtons::OkCancel:
      ok = box.addButton(QStringLiteral("ОК"), QMessageBox::AcceptRole);
      box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
      break;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo:
      yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
      no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
      box.setDefaultButton(buttons == MsgButtons::YesNo ? yes : no);
      break;
    case MsgButtons::YesCancel:
      yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
      box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
      break;
    case MsgButtons::YesNoCancel:
      yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
      no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
      box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
      break;
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The test of clicked for null matters: in a box with only OK, yes is null too, and a box closed
  // without a button would otherwise compare equal and answer Yes.
  if (clicked && clicked == yes) return MsgAnswer::Yes;
  if (clicked && clicked == no) return MsgAnswer::No;
  if (clicked && clicked == ok) return MsgAnswer::Ok;
  // Reached by Cancel or when no button was clicked. A yes/no question has no Cancel to answer
  // with, so it becomes No, and a plain message counts as acknowledged.
  if (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo) return MsgAnswer::No;
  return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
}

// ---- exceptions

QString ExceptionText(const std::exception& e) {
  // A database error carries its own text, which is taken directly; for other exceptions what() is
  // read as UTF-8.
  if (const auto* d = dynamic_cast<const db::Error*>(&e)) return d->message();
  return QString::fromUtf8(e.what());
}

void AppException(const std::exception& e) { ShowError(ExceptionText(e)); }

void AppExceptionUnknown() { ShowError(QStringLiteral("Неизвестная ошибка")); }

// True only when f ran to its end. Exceptions from f stop here, after being shown, so a caller
// that must know about a failure has to look at the result.
bool Guarded(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    AppException(e);
  } catch (...) {
    AppExceptionUnknown();
  }
  return false;
}

// ---- commands

namespace {
AccessCheck& accessCheck() {
  static AccessCheck check;
  return check;
}

// Climbs from the action's parent to the first widget and asks that widget's window. For example,
// a window with "place" 12 and tag 1 gives 12, and without "place" it gives 1. An action with no
// widget above it gives 0.
int placeOf(QAction* action) {
  // The window that owns the action carries the place number.
  for (QObject* o = action->parent(); o; o = o->parent()) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      // A dialog's tag holds its answer and is reset by ShowModal: such a window keeps its
      // place number in "place".
      const QVariant place = w->window()->property("place");
      return place.isValid() ? place.toInt() : ObjectTag(w->window());
    }
  }
  return 0;
}
}  // namespace

void SetAccessCheck(AccessCheck check) { accessCheck() = std::move(check); }

// A property that was never set converts to 0, so a missing tag and a tag of 0 look the same.
int ObjectTag(const QObject* object) { return object ? object->property("tag").toInt() : 0; }

void SetObjectTag(QObject* object, int tag) { object->setProperty("tag", tag); }

// The access check runs inside Guarded too, so an exception from it is shown and the handler is
// not called. False means refused or failed; ran is set last so that a handler that throws does
// not count.
bool RunAction(QAction* action, const std::function<void()>& handler) {
  bool ran = false;
  Guarded([&] {
    if (accessCheck() && !accessCheck()(action, placeOf(action))) return;
    handler();
    ran = true;
  });
  return ran;
}

QAction* MakeAction(QWidget* owner, const char* name, const QString& text, int tag, const QKeySequence& key) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  SetObjectTag(a, tag);
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  // Qt activates a shortcut only for an action that has been added to a widget; having the owner
  // as parent is not enough.
  owner->addAction(a);
  return a;
}

void ConnectAction(QAction* action, std::function<void()> handler) {
  // The action is also the context object, so the connection ends with it and the captured pointer
  // is not used after its deletion.
  QObject::connect(action, &QAction::triggered, action, [action, handler = std::move(handler)] {
    RunAction(action, handler);
  });
}

// ---- modal windows

namespace {
class ExecRunner : public ModalRunner {
 public:
  // The result of exec() is ignored: a window gives its answer through its tag.
  int run(QDialog& dialog) override {
    dialog.exec();
    return dialog.property("tag").toInt();
  }
};
ModalRunner*& installedRunner() {
  static ModalRunner* r = nullptr;
  return r;
}
}  // namespace

ModalRunner& ModalRunner::instance() {
  static ExecRunner exec;
  ModalRunner* r = installedRunner();
  return r ? *r : exec;
}

void ModalRunner::setInstance(ModalRunner* runner) { installedRunner() = runner; }

// The tag is cleared first, so that a window shown again cannot return its previous answer; one
// closed without setting a tag gives 0.
int ShowModal(QDialog& dialog) {
  dialog.setProperty("tag", 0);
  return ModalRunner::instance().run(dialog);
}

// ---- clock

QDateTime Clock::now() const {
  // The local time is the moment moved by the zone's offset. Finding the offset takes the
  // system's zone rules, which cost a hundred times more than the rest (and a document asks
  // the time for every value it types); the offset changes only at a whole second, so it is
  // looked up once a second.
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  // Each thread keeps its own second and offset, so no lock is needed. The starting value cannot
  // equal a real second, which makes the first call look the offset up.
  thread_local qint64 second = std::numeric_limits<qint64>::min();
  thread_local int offset = 0;
  if (ms / 1000 != second) {
    second = ms / 1000;
    offset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
  }
  // The result is marked UTC but its fields show local time: with an offset of 7200 seconds, 10:00
  // UTC comes out as 12:00. Converting it to local time again would add the offset twice.
  return QDateTime::fromMSecsSinceEpoch(ms + qint64(offset) * 1000, Qt::UTC);
}

namespace {
Clock*& installedClock() {
  static Clock* c = nullptr;
  return c;
}
}  // namespace

Clock& Clock::instance() {
  static Clock system;
  Clock* c = installedClock();
  return c ? *c : system;
}

void Clock::setInstance(Clock* clock) { installedClock() = clock; }

// ---- application-wide handlers

#include "core/helpers/ubFormOK.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"

void AppHelp(int context) {
  ShowHelpText(QStringLiteral("<B>Справка не найдена</B>"));
  if (dmMain && dmMain->LogMemo)
    dmMain->LogMemo->appendText(QStringLiteral("Ошибка! Не найден раздел справки №%1\r\n").arg(context));
}

void InstallApplicationHandlers() {
  // Icons other than Critical and Warning, a question among them, become Information. These
  // messages bypass the message filter, and their caption is passed on even when empty.
  TfrFormOK::setMessageHook([](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    const MsgKind kind = icon == QMessageBox::Critical  ? MsgKind::Error
                         : icon == QMessageBox::Warning ? MsgKind::Warning
                                                        : MsgKind::Information;
    Messages::instance().show(kind, text, MsgButtons::Ok, caption);
  });
  TfrFormOK::setApplicationHelp([](int context) { AppHelp(context); });
}
