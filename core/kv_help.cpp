#include "core/kv_help.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"

namespace {
QPointer<TfmHelp>& instance() {
  static QPointer<TfmHelp> w;
  return w;
}
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_help"); }
}  // namespace

TfmHelp::TfmHelp(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("fmHelp"));
  setWindowTitle(QStringLiteral("Справка"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  lbHelpView_ = new QLabel(scroll_);
  lbHelpView_->setObjectName(QStringLiteral("lbHelpView"));
  lbHelpView_->setTextFormat(Qt::RichText);
  lbHelpView_->setWordWrap(true);
  lbHelpView_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbHelpView_->setMargin(5);
  lbHelpView_->setFont(QFont(QStringLiteral("Verdana")));
  // Help texts may carry links; they open nothing by themselves.
  lbHelpView_->setOpenExternalLinks(false);
  scroll_->setWidget(lbHelpView_);
  layout->addWidget(scroll_);
  status_ = new QStatusBar(this);
  status_->setSizeGripEnabled(true);
  status_->showMessage(MakerName + u' ' + ProductName + QStringLiteral(", версия ") + GetVersionText());
  layout->addWidget(status_);
  resize(360, 280);
  restoreGeometryFromStorage();
}

void TfmHelp::ShowHelp(const QString& html) {
  lbHelpView_->setText(html);
  scroll_->verticalScrollBar()->setValue(0);
  restoreGeometryFromStorage();
  show();
  raise();
  activateWindow();
  // Without a TubWindowState the help window asks for it itself, at each showing: its foot with
  // the status line and the size grip must not stay below the screen.
  FitWindowToScreenOnceFramed(this);
}

QString TfmHelp::text() const { return lbHelpView_->text(); }

int TfmHelp::scrollPosition() const { return scroll_->verticalScrollBar()->value(); }

bool TfmHelp::event(QEvent* e) {
  // Lent to a modal dialog, the help window is that dialog's tool window, and the dialog's
  // keys stay live in it: Escape would cancel the dialog (its edits lost), F1 ask for help
  // again, Ins or Del change its list unseen. A key pressed in the help window is the help
  // window's: it is claimed before any shortcut runs.
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void TfmHelp::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_F1:
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Up:
      scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->value() - 10);
      return;
    case Qt::Key_Down:
      scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->value() + 10);
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TfmHelp::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
    saveGeometryToStorage();
    hide();
  }
}

void TfmHelp::hideEvent(QHideEvent* e) {
  saveGeometryToStorage();
  lbHelpView_->clear();  // a stale text is never shown again
  QWidget::hideEvent(e);
}

void TfmHelp::saveGeometryToStorage() {
  RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
}

void TfmHelp::restoreGeometryFromStorage() {
  const QRect r = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (r.isValid() && r.width() > 50 && r.height() > 50) setGeometry(r);
  // The stored place may lie on a larger screen, or on one no longer there.
  FitWindowToScreen(this);
}

TfmHelp* fmHelp() { return instance(); }

namespace {
// The help window belongs to the application, not to the window that asked first. While a
// modal dialog runs, every other window is blocked, so the help window lends itself to that
// dialog for as long as the dialog is shown and is given back when the dialog hides.
class ModalHost : public QObject {
 public:
  explicit ModalHost(TfmHelp* help) : QObject(help), help_(help) {}
  void attach(QWidget* modal) {
    if (modal == host_) return;
    if (host_) host_->removeEventFilter(this);
    host_ = modal;
    const bool visible = help_->isVisible();
    const QRect geometry = help_->geometry();
    help_->setParent(modal, Qt::Tool);
    help_->setGeometry(geometry);
    if (visible) help_->show();
    if (host_) host_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
      help_->hide();
      attach(nullptr);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TfmHelp* help_;
  QPointer<QWidget> host_;
};

ModalHost* modalHost(TfmHelp* help) {
  for (QObject* child : help->children())
    if (auto* host = dynamic_cast<ModalHost*>(child)) return host;
  return new ModalHost(help);
}
}  // namespace

void ShowHelpText(const QString& html) {
  if (!instance()) instance() = new TfmHelp(nullptr);
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == instance()) modal = nullptr;
  modalHost(instance())->attach(modal);
  instance()->ShowHelp(html + QStringLiteral("<BR>"));
}
