#include "core/helpers/ubWindowState.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <stdexcept>
#include <utility>

namespace {

// Set while one component takes the program's windows down, so that the components of those
// windows do not start taking the program down again from inside.
bool applicationMinimizing = false;

QWidget* requireWindow(QWidget* owner) {
  if (!owner || !owner->isWindow()) throw std::invalid_argument("Need a TForm as owner!");
  return owner;
}

constexpr Qt::WindowStates kTransient = Qt::WindowMinimized | Qt::WindowActive;

// Windows that the user sees as windows of the program, not menus, tips or splash screens.
bool isProgramWindow(const QWidget* w) {
  switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
      return true;
    default:
      return false;
  }
}

}  // namespace

TubWindowState::TubWindowState(QWidget* owner) : QObject(requireWindow(owner)), owner_(owner) {
  lastState_ = owner_->windowState() & ~kTransient;
  owner_->installEventFilter(this);
  restoring_ = false;
}

bool TubWindowState::eventFilter(QObject* watched, QEvent* event) {
  if (watched != owner_ || event->type() != QEvent::WindowStateChange || restoring_) return false;
  const Qt::WindowStates now = owner_->windowState();
  const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
  if (!(now & Qt::WindowMinimized)) {
    lastState_ = now & ~kTransient;
    if (before & Qt::WindowMinimized) restoreApplication();
  } else if (syncMinimize_ && !(before & Qt::WindowMinimized)) {
    minimizeApplication();
  }
  return false;
}

void TubWindowState::minimizeApplication() {
  restoring_ = true;
  // The window goes down in the state it had, so that restoring it brings that state back.
  if (owner_->windowState() != (lastState_ | Qt::WindowMinimized))
    owner_->setWindowState(lastState_ | Qt::WindowMinimized);
  if (!applicationMinimizing) {
    applicationMinimizing = true;
    minimizedWithOwner_.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == owner_ || !w->isVisible() || !isProgramWindow(w) || (w->windowState() & Qt::WindowMinimized)) continue;
      minimizedWithOwner_ << w;
      w->setWindowState(w->windowState() | Qt::WindowMinimized);
    }
    applicationMinimizing = false;
  }
  restoring_ = false;
}

void TubWindowState::restoreApplication() {
  const auto windows = std::exchange(minimizedWithOwner_, {});
  for (const QPointer<QWidget>& w : windows)
    if (w && (w->windowState() & Qt::WindowMinimized)) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}
