#pragma once
// The seams every window goes through: questions and messages, running commands (rights
// first, errors shown, never thrown through the event loop), modal windows with their Tag
// result, and the local clock. Tests replace each with a scripted stand-in.

#include <QDateTime>
#include <QKeySequence>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QObject;
class QWidget;

// ---- questions and messages

enum class MsgKind { Error, Warning, Information, Question };
// YesNoDefaultNo: Yes and No with No as the default button, for questions whose Yes cannot be
// undone.
enum class MsgButtons { Ok, YesNo, YesCancel, OkCancel, YesNoDefaultNo, YesNoCancel };
enum class MsgAnswer { Ok, Yes, No, Cancel };

class Messages {
 public:
  virtual ~Messages() = default;
  virtual MsgAnswer show(MsgKind kind, const QString& text, MsgButtons buttons, const QString& caption) = 0;

  // The one instance the program uses; tests install their own.
  static Messages& instance();
  static void setInstance(Messages* messages);  // nullptr restores the message boxes
};

// The Russian captions: "Ошибка", "Внимание", "Информация", "Подтверждение".
QString DefaultCaption(MsgKind kind);

// Error and warning boxes pass through it before they are shown: it may change their text and
// caption (an empty caption: the default one), or keep a box from being shown (false). Empty:
// every box as it is.
using MessageFilter = std::function<bool(MsgKind kind, QString& text, QString& caption)>;
void SetMessageFilter(MessageFilter filter);

void ShowError(const QString& text, const QString& caption = {});
void ShowWarning(const QString& text, const QString& caption = {});
void ShowInfo(const QString& text, const QString& caption = {});
bool AskYesNo(const QString& text, MsgKind kind = MsgKind::Question, const QString& caption = {}, bool defaultNo = false);
bool AskYesCancel(const QString& text, MsgKind kind = MsgKind::Question, const QString& caption = {});

// Message boxes with Russian buttons.
class BoxMessages : public Messages {
 public:
  MsgAnswer show(MsgKind kind, const QString& text, MsgButtons buttons, const QString& caption) override;
};

// ---- the application's exception handler

// Shows an exception in the error box: an access violation as "ACCESS VIOLATION\r\r" and
// its message, anything else by its message alone. The program goes on.
void AppException(const std::exception& e);
void AppExceptionUnknown();
// The message an exception shows, with the server's text for database errors.
QString ExceptionText(const std::exception& e);

// Runs f; any exception is shown by AppException and swallowed. True when f completed.
bool Guarded(const std::function<void()>& f);

// ---- commands

// The rights check that runs before every command: (action, place of its window) -> allowed.
// The place is the "tag" property of the window that owns the action (0 when none).
using AccessCheck = std::function<bool(QAction* action, int place)>;
void SetAccessCheck(AccessCheck check);

// The security-object number of an action and the place number of a window live in a
// "tag" property; a dialog, whose tag is its answer, keeps its place number in "place".
int ObjectTag(const QObject* object);
void SetObjectTag(QObject* object, int tag);

// A command of a window: its object name, caption and security object ("tag"). Its key, when it
// has one, works anywhere in the window, even before a menu takes the action in.
QAction* MakeAction(QWidget* owner, const char* name, const QString& text, int tag, const QKeySequence& key = {});

// Connects an action so that triggering it runs the rights check and then the handler,
// with every exception shown in the error box.
void ConnectAction(QAction* action, std::function<void()> handler);
// Runs an action's command now, through the same rights check and guard.
bool RunAction(QAction* action, const std::function<void()>& handler);

// ---- modal windows

// Shows a dialog modally and answers its Tag: 1 OK, 0 Cancel, 2 save-and-sell.
class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  virtual int run(QDialog& dialog) = 0;
  static ModalRunner& instance();
  static void setInstance(ModalRunner* runner);
};

int ShowModal(QDialog& dialog);

// ---- the local clock

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const;  // the workstation's own local time, as a plain wall clock
  static Clock& instance();
  static void setInstance(Clock* clock);
};

// ---- application-wide handlers

// Routes the dialog footers' message boxes into Messages and help requests with a context
// number into AppHelp. The data module installs them when it is created.
void InstallApplicationHandlers();
// A help request that has no text: "Справка не найдена" in the help window, and a line in
// the SQL log panel when there is one.
void AppHelp(int context);
