#include "documents/ubwd_progress_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/kv_ending.h"
#include "core/kv_ui.h"

TfmProgress::TfmProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("fmProgress"));
  setWindowTitle(QStringLiteral("Создание документа"));
  // The windows that start a run are modal themselves; only a modal window of its own takes
  // input above them, and it keeps the caller from acting while the run goes on.
  setWindowModality(Qt::ApplicationModal);

  lbWait = new QLabel(QStringLiteral("Подождите, идет обработка данных..."), this);
  lbWait->setObjectName(QStringLiteral("lbWait"));
  lbAction = new QLabel(QStringLiteral("Текущая операция"), this);
  lbAction->setObjectName(QStringLiteral("lbAction"));
  pbWD = new QProgressBar(this);
  pbWD->setObjectName(QStringLiteral("pbWD"));
  pbWD->setRange(0, 12);
  pbWD->setValue(0);
  pbWD->setTextVisible(false);
  actCancel = MakeAction(this, "actCancel", QStringLiteral("Отмена"), 0, QKeySequence(Qt::Key_Escape));
  ConnectAction(actCancel, [this] { cancelled_ = true; });
  btCancel = new QPushButton(actCancel->text(), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setAutoDefault(false);
  connect(btCancel, &QPushButton::clicked, actCancel, &QAction::trigger);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbWait);
  layout->addWidget(lbAction);
  layout->addWidget(pbWD);
  layout->addWidget(btCancel, 0, Qt::AlignHCenter);
  setMinimumWidth(360);
}

void TfmProgress::Start(int steps) {
  // The bar follows at the next step shown: a progress bar paints itself at once when told,
  // and a batch of documents starts hundreds of runs a second.
  cancelled_ = false;
  step_ = 0;
  steps_ = steps;
  if (!begun_.isValid()) begun_.start();
}

void TfmProgress::Step(const QString& caption) {
  step_ = std::min(step_ + 1, steps_);
  caption_ = caption;
  if (!isVisible()) {
    // A document made in a moment shows no window that would only flash.
    if (begun_.isValid() && begun_.elapsed() < kShowAfterMs) return;
    showStep();
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    show();
    repaint();
    return;
  }
  constexpr qint64 kShowEveryMs = 100;
  if (shown_.isValid() && shown_.elapsed() < kShowEveryMs) return;
  showStep();
  repaint();
}

void TfmProgress::showStep() {
  if (pbWD->maximum() != steps_) pbWD->setRange(0, steps_);
  pbWD->setValue(step_);
  lbAction->setText(caption_);
  shown_.start();
}

bool TfmProgress::Cancelled() {
  // Asked for every field filled: the user's click or Esc is taken a few times a second, often
  // enough to answer at once, instead of running the event loop thousands of times a run.
  constexpr qint64 kInputEveryMs = 50;
  if (!asked_.isValid() || asked_.elapsed() >= kInputEveryMs) {
    QCoreApplication::processEvents();
    asked_.start();
  }
  // A run told to end from outside stops as the user's cancel stops it, and removes its copy.
  return cancelled_ || EndingRequested();
}

void TfmProgress::Finish() {
  hide();
  begun_.invalidate();
}

void TfmProgress::reject() { actCancel->trigger(); }

void TfmProgress::closeEvent(QCloseEvent* event) {
  event->ignore();
  actCancel->trigger();
}
