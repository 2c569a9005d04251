#include "core/helpers/ubWindowState.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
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

// Keys go to the open list before any command of the window behind it sees them.
class PopupKeyGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride || !QApplication::activePopupWidget()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    // Accepted, the override tells the shortcut map the key is taken: it goes on to the list.
    event->accept();
    return true;
  }
};

// The room the window manager's frame takes around a window it has not framed yet: a title
// bar and thin borders.
constexpr QMargins kAssumedFrame(4, 30, 4, 4);

QScreen* screenOf(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(frame);
    const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    if (area > bestArea) {
      best = s;
      bestArea = area;
    }
  }
  if (best) return best;
  if (const QWidget* parent = window->parentWidget())
    if (QScreen* s = parent->window()->screen()) return s;
  return QGuiApplication::primaryScreen();
}

QSize leastSize(QWidget* window) {
  // Activated, the layout also sets the window's own least size.
  QSize least;
  if (QLayout* l = window->layout()) {
    l->activate();
    least = l->totalMinimumSize();
  }
  return least.expandedTo(window->minimumSize());
}

// A drop-down list sized by its longest item (a counterparty's full name, say) can make its
// window wider than the screen. Such boxes take the width their column gives them instead; the
// open list still shows whole items.
void narrowLongBoxes(QWidget* window) {
  constexpr int kWide = 240;
  bool narrowed = false;
  for (QComboBox* box : window->findChildren<QComboBox*>()) {
    if (box->sizeAdjustPolicy() == QComboBox::AdjustToMinimumContentsLengthWithIcon) continue;
    if (box->sizeHint().width() <= kWide) continue;
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
    // The box keeps the least size it worked out before; a change of style makes it start over.
    QEvent restyled(QEvent::StyleChange);
    QCoreApplication::sendEvent(box, &restyled);
    if (QAbstractItemView* list = box->view())
      list->setMinimumWidth(qMin(list->sizeHintForColumn(0) + 24, WindowArea(screenOf(window)).width() / 2));
    narrowed = true;
  }
  // Every layout works its sizes out again, those of pages out of sight too: the sizes each
  // keeps of its widgets go, then its own.
  if (!narrowed) return;
  for (QWidget* w : window->findChildren<QWidget*>()) w->updateGeometry();
  for (QLayout* l : window->findChildren<QLayout*>()) l->invalidate();
}


}  // namespace

QRect WindowArea(const QScreen* screen) {
  if (!screen) return {};
  const QRect free = screen->availableGeometry();
  return free.isValid() ? free : screen->geometry();
}

void FitWindowToScreen(QWidget* window) {
  if (!window || !window->isWindow()) return;
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QRect area = WindowArea(screenOf(window));
  if (area.isEmpty()) return;
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  // Until the window manager has framed the window its frame is unknown: room is kept for one.
  if (frame.isNull() && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip &&
      !(window->windowFlags() & Qt::FramelessWindowHint))
    frame = kAssumedFrame;
  const QSize room = area.marginsRemoved(frame).size();
  // The layout, once active, holds the window to its least size: the size is read after that.
  if (leastSize(window).width() > room.width()) {
    narrowLongBoxes(window);
    leastSize(window);
  }
  QRect client = window->geometry();
  if (client.width() > room.width() || client.height() > room.height()) {
    // A layout that cannot shrink so far keeps its minimum; the window still starts on the
    // screen, with its top left corner in sight.
    client.setSize(client.size().boundedTo(room).expandedTo(leastSize(window)));
  }
  // A window never placed is placed by the window manager, which keeps it on the screen.
  if (!window->testAttribute(Qt::WA_Moved)) {
    if (client.size() != window->size()) window->resize(client.size());
    return;
  }
  // A framed window's position is that of its frame. Until the window manager has framed it,
  // the platform takes the place for the window's inside: the frame stands above and to the left.
  const bool framedYet = window->frameGeometry() != window->geometry();
  const QPoint inside = framedYet ? QPoint() : QPoint(frame.left(), frame.top());
  const QPoint placed = window->pos() - inside;
  QRect framed(placed, client.size().grownBy(frame));
  if (framed.right() > area.right()) framed.moveRight(area.right());
  if (framed.bottom() > area.bottom()) framed.moveBottom(area.bottom());
  if (framed.left() < area.left()) framed.moveLeft(area.left());
  if (framed.top() < area.top()) framed.moveTop(area.top());
  if (client.size() != window->size()) window->resize(client.size());
  if (framed.topLeft() != placed) window->move(framed.topLeft() + inside);
}

// A window manager places and sizes a shown window when it gets round to it, sometimes seconds
// later on a busy machine; a window it leaves with its foot off the screen is fitted again once it
// stands framed there. Without a window manager no frame ever comes: the watch ends after 3 s.
void FitWindowToScreenOnceFramed(QWidget* window) {
  auto* timer = new QTimer(window);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, window, [window, timer, ticks = 0]() mutable {
    const bool framed = window->frameGeometry() != window->geometry();
    if (!framed && ++ticks < 30) return;
    timer->deleteLater();
    if (!framed || !window->isVisible()) return;
    const QRect area = WindowArea(screenOf(window));
    if (!area.isEmpty() && !area.contains(window->frameGeometry())) FitWindowToScreen(window);
  });
  timer->start();
}

QWidget* ScrollingPage(QWidget* page) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(page);
  return area;
}

bool RestoreWindowGeometry(QWidget* window, const QByteArray& stored) {
  if (!window || stored.isEmpty() || !window->restoreGeometry(stored)) return false;
  // A shown window takes the stored place only when the window manager has moved it there,
  // which the window's geometry does not show yet: it is fitted then too.
  if (window->isVisible()) {
    FitWindowToScreen(window);
    FitWindowToScreenOnceFramed(window);
  }
  return true;
}

void InstallPopupKeyGuard() {
  static QPointer<PopupKeyGuard> guard;
  if (guard || !qApp) return;
  guard = new PopupKeyGuard(qApp);
  qApp->installEventFilter(guard);
}

TubWindowState::TubWindowState(QWidget* owner) : QObject(requireWindow(owner)), owner_(owner) {
  lastState_ = owner_->windowState() & ~kTransient;
  owner_->installEventFilter(this);
  InstallPopupKeyGuard();
  restoring_ = false;
}

bool TubWindowState::eventFilter(QObject* watched, QEvent* event) {
  // Fitted before the platform makes the window, so that it is made in its place (a window
  // moved once it exists is placed by its inside, its frame left off the screen); shown again
  // later, it is fitted where it stands.
  if (watched == owner_ && (event->type() == QEvent::Polish || (event->type() == QEvent::Show && shownBefore_)))
    FitWindowToScreen(owner_);
  // A window manager may place a new window by its own rule (a cascade below the windows
  // before it) and leave its foot off the screen.
  if (watched == owner_ && event->type() == QEvent::Show && !shownBefore_) FitWindowToScreenOnceFramed(owner_);
  if (watched == owner_ && event->type() == QEvent::Show) shownBefore_ = true;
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
