#pragma once

// The footer of every dialog: OK, Cancel and Help. The dialog's answer lives in its "tag"
// property: 0 from creation (and after Cancel, Esc or the window's close button), 1 after OK.
// Callers read it after the modal loop.
//
// The dialog places the frame at the bottom of its layout. In its own layout a dialog may
// enable OK, rename it, show and enable Help, and give any of the three its own handler; a
// handler of its own for OK runs its checks first and then calls actFormOKExecute().
// Whatever a handler raises is shown in an error box and leaves the dialog open.
//
// The footer is the dialog's status line too: the status tips of the dialog's widgets (a
// field's hint, say) show in it beside the help button.

class QLabel;

#include <QFrame>
#include <QMessageBox>
#include <functional>

class QAction;
class QPushButton;

class TfrFormOK : public QFrame {
  Q_OBJECT

 public:
  // The owner must be a window (std::invalid_argument otherwise).
  explicit TfrFormOK(QWidget* owner);

  // OK: every editor of the owner validates its input (ValidateFormEdits); when all are
  // valid, tag 1 and the dialog closes (accepted). The first failure propagates.
  void actFormOKExecute();
  // Cancel: tag 0 and the dialog closes (rejected).
  void actFormCancelExecute();
  // Help: the owner's help context (its "helpContext" property) goes to the application's
  // help handler; without one, "Справки нет".
  void actHelpExecute();

  // A dialog's own handlers; an empty function puts the frame's own back.
  void setOKHandler(std::function<void()> handler) { onOK_ = std::move(handler); }
  void setCancelHandler(std::function<void()> handler) { onCancel_ = std::move(handler); }
  void setHelpHandler(std::function<void()> handler) { onHelp_ = std::move(handler); }

  QWidget* ownerWindow() const { return owner_; }

  // The application's help handler for a help context number, installed by the data module.
  static void setApplicationHelp(std::function<void(int)> handler);

  // Where the frame's message boxes go; tests capture them. An empty function restores
  // the message boxes.
  using MessageHook =
      std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)>;
  static void setMessageHook(MessageHook hook);

  QFrame* sbFoot;
  QWidget* gbFootHelp;
  QWidget* gbFootResult;
  QPushButton* cxButton1;
  QLabel* lbStatus;
  QPushButton* btOK;
  QPushButton* btCancel;

  QAction* actFormOK;
  QAction* actFormCancel;
  QAction* actHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void run(const std::function<void()>& own, void (TfrFormOK::*standard)());
  void closeOwner(int tag);

  QWidget* owner_;
  std::function<void()> onOK_;
  std::function<void()> onCancel_;
  std::function<void()> onHelp_;
};

// The yellow help panel that every window carries above its content, holding its HTML help.
QLabel* MakeHelpPanel(const QString& html, QWidget* parent);
