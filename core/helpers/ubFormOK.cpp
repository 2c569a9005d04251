/*
 * Gives a window a footer with OK, Cancel and Help, and closes the window with the answer. Three
 * actions hold the texts, keys and states; the buttons only mirror them. A click or a key triggers
 * an action, which goes through run: it calls the window's own handler if one is set, else the
 * standard method, and turns an exception into an error box. The help handler and the message hook
 * are shared by every footer in the program.
 */
#include "core/helpers/ubFormOK.h"

#include <QLabel>

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"

namespace {

std::function<void(int)>& applicationHelp() {
  static std::function<void(int)> handler;
  return handler;
}

TfrFormOK::MessageHook& messageHook() {
  static TfrFormOK::MessageHook hook;
  return hook;
}

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  if (messageHook()) {
    messageHook()(parent, icon, caption, text);
    return;
  }
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

// Called while the base class is being initialised, so a wrong owner throws before any part of the
// footer exists.
QWidget* requireWindow(QWidget* owner) {
  if (!owner || !owner->isWindow()) throw std::invalid_argument("TfrFormOK: the owner must be a window");
  return owner;
}

// A push button that shows and runs an action, as the buttons of the earlier frame did.
void bindButton(QPushButton* button, QAction* action) {
  const auto sync = [button, action] {
    button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  };
  // QAction::changed reports later changes only, so the present state is copied once by hand. The
  // button is the context of the connection, which therefore ends with the button.
  sync();
  QObject::connect(action, &QAction::changed, button, sync);
  QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
}

QAction* makeAction(QWidget* frame, const QString& name, const QString& text, const QList<QKeySequence>& keys) {
  auto* a = new QAction(text, frame);
  a->setObjectName(name);
  a->setToolTip(text);
  a->setShortcuts(keys);
  // The keys work anywhere in the dialog, not only when the footer has the focus.
  a->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only for an action added to a widget, and the buttons are not given the
  // action itself, so without this call the keys would do nothing.
  frame->addAction(a);
  return a;
}

}  // namespace

TfrFormOK::TfrFormOK(QWidget* owner) : QFrame(requireWindow(owner)), owner_(owner) {
  setObjectName(QStringLiteral("frFormOK1"));
  if (!owner_->property("tag").isValid()) owner_->setProperty("tag", 0);
  // Escape in an open list of the dialog closes the list, not the dialog.
  InstallPopupKeyGuard();

  actFormOK = makeAction(this, QStringLiteral("actFormOK"), QStringLiteral("ОК"),
                         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  // OK stays disabled until the action is enabled; the button follows through bindButton, so
  // switch the action and not the button.
  actFormOK->setEnabled(false);
  actFormCancel =
      makeAction(this, QStringLiteral("actFormCancel"), QStringLiteral("Отмена"), {QKeySequence(Qt::Key_Escape)});
  actHelp = makeAction(this, QStringLiteral("actHelp"), QStringLiteral("Справка"), {QKeySequence(Qt::Key_F1)});
  actHelp->setToolTip(QString());
  actHelp->setEnabled(false);
  actHelp->setVisible(false);

  // The lambda reads onOK_ when the action fires, so a handler set after construction still takes
  // effect.
  connect(actFormOK, &QAction::triggered, this, [this] { run(onOK_, &TfrFormOK::actFormOKExecute); });
  connect(actFormCancel, &QAction::triggered, this, [this] { run(onCancel_, &TfrFormOK::actFormCancelExecute); });
  connect(actHelp, &QAction::triggered, this, [this] { run(onHelp_, &TfrFormOK::actHelpExecute); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  sbFoot = new QFrame(this);
  sbFoot->setObjectName(QStringLiteral("sbFoot"));
  sbFoot->setFixedHeight(40);
  sbFoot->setFrameShape(QFrame::StyledPanel);
  QPalette pal = sbFoot->palette();
  pal.setColor(QPalette::Window, ScaleColor(pal.color(QPalette::Button), 1.05));
  sbFoot->setPalette(pal);
  sbFoot->setAutoFillBackground(true);
  outer->addWidget(sbFoot);

  auto* row = new QHBoxLayout(sbFoot);
  row->setContentsMargins(4, 2, 4, 2);
  gbFootHelp = new QWidget(sbFoot);
  gbFootHelp->setObjectName(QStringLiteral("gbFootHelp"));
  auto* helpRow = new QHBoxLayout(gbFootHelp);
  helpRow->setContentsMargins(0, 0, 0, 0);
  cxButton1 = new QPushButton(gbFootHelp);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  // A button in a dialog is auto-default unless told otherwise and would take over Enter when
  // focused. Help and Cancel give this up, so Enter stays with btOK.
  cxButton1->setAutoDefault(false);
  helpRow->addWidget(cxButton1);
  lbStatus = new QLabel(gbFootHelp);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setWordWrap(true);
  // A long hint must not widen the dialog.
  lbStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  helpRow->addWidget(lbStatus, 1);
  row->addWidget(gbFootHelp, 1);

  gbFootResult = new QWidget(sbFoot);
  gbFootResult->setObjectName(QStringLiteral("gbFootResult"));
  auto* resultRow = new QHBoxLayout(gbFootResult);
  resultRow->setContentsMargins(0, 0, 0, 0);
  btOK = new QPushButton(gbFootResult);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new QPushButton(gbFootResult);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setAutoDefault(false);
  resultRow->addWidget(btOK);
  resultRow->addWidget(btCancel);
  row->addWidget(gbFootResult);

  bindButton(cxButton1, actHelp);
  bindButton(btOK, actFormOK);
  bindButton(btCancel, actFormCancel);
  // Installed last, since eventFilter writes to lbStatus, which must exist by then.
  owner_->installEventFilter(this);
}

bool TfrFormOK::eventFilter(QObject* watched, QEvent* event) {
  if (watched == owner_ && event->type() == QEvent::StatusTip) {
    lbStatus->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

// The window's own handler replaces the standard method and is not followed by it, so an own OK
// handler has to do its own checking and closing.
void TfrFormOK::run(const std::function<void()>& own, void (TfrFormOK::*standard)()) {
  // No exception may leave the event loop: the error box stands in for the application's
  // exception handler, and the dialog stays as it was.
  try {
    if (own)
      own();
    else
      (this->*standard)();
  } catch (const std::exception& e) {
    showMessage(owner_, QMessageBox::Critical, QStringLiteral("Ошибка"), QString::fromUtf8(e.what()));
  }
}

void TfrFormOK::closeOwner(int tag) {
  // The tag is set before closing, so code that runs during the closing already sees the answer.
  // For a window that is not a QDialog the tag is the only record of it: 1 for OK, 0 for Cancel.
  owner_->setProperty("tag", tag);
  if (auto* dialog = qobject_cast<QDialog*>(owner_))
    dialog->done(tag == 1 ? QDialog::Accepted : QDialog::Rejected);
  else
    owner_->close();
}

void TfrFormOK::actFormOKExecute() {
  // An exception from this check skips closeOwner: run shows its text, and the window stays open
  // with its tag unchanged.
  ValidateFormEdits(owner_);
  closeOwner(1);
}

void TfrFormOK::actFormCancelExecute() { closeOwner(0); }

void TfrFormOK::actHelpExecute() {
  // A window without the property gives 0, which counts as having no help.
  const int context = owner_->property("helpContext").toInt();
  if (context > 0 && applicationHelp()) {
    applicationHelp()(context);
    return;
  }
  showMessage(owner_, QMessageBox::Information, QStringLiteral("Информация"), QStringLiteral("Справки нет"));
}

void TfrFormOK::setApplicationHelp(std::function<void(int)> handler) { applicationHelp() = std::move(handler); }

// An empty hook brings the ordinary message box back.
void TfrFormOK::setMessageHook(MessageHook hook) { messageHook() = std::move(hook); }

QLabel* MakeHelpPanel(const QString& html, QWidget* parent) {
  auto* panel = new QLabel(html, parent);
  panel->setObjectName(QStringLiteral("pnHelp"));
  panel->setWordWrap(true);
  // The text is always read as HTML, so a caller must escape a literal "<" or "&".
  panel->setTextFormat(Qt::RichText);
  panel->setMargin(6);
  // Both colours are fixed together; otherwise a dark theme's light text would land on this pale
  // background.
  panel->setStyleSheet(QStringLiteral("QLabel { background-color: #FFFFE1; color: black; }"));
  return panel;
}
