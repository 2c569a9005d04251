#include "core/kv_help.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>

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
}

QString TfmHelp::text() const { return lbHelpView_->text(); }

int TfmHelp::scrollPosition() const { return scroll_->verticalScrollBar()->value(); }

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
}

TfmHelp* fmHelp() { return instance(); }

void ShowHelpText(const QString& html) {
  if (!instance()) instance() = new TfmHelp(QApplication::activeWindow());
  instance()->ShowHelp(html + QStringLiteral("<BR>"));
}
