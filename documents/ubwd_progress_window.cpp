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
  cancelled_ = false;
  pbWD->setRange(0, steps);
  pbWD->setValue(0);
}

void TfmProgress::Step(const QString& caption) {
  if (!isVisible()) {
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    show();
  }
  pbWD->setValue(std::min(pbWD->value() + 1, pbWD->maximum()));
  lbAction->setText(caption);
  repaint();
}

bool TfmProgress::Cancelled() {
  QCoreApplication::processEvents();
  // A run told to end from outside stops as the user's cancel stops it, and removes its copy.
  return cancelled_ || EndingRequested();
}

void TfmProgress::Finish() { hide(); }

void TfmProgress::reject() { actCancel->trigger(); }

void TfmProgress::closeEvent(QCloseEvent* event) {
  event->ignore();
  actCancel->trigger();
}
