#pragma once
// Minimising one window of the program minimises the whole program: the other windows go
// down with it and come back up when it is restored. The window itself keeps the state it had
// before (a maximised window comes back maximised even when it was minimised by a call that
// dropped the flag).
//
// Placed on almost every window; it lives as a child of the window and watches its state
// changes, so nothing polls. Each time the window is shown it is fitted to the screen (see
// FitWindowToScreen), and keys meant for an open drop-down list stay with the list
// (InstallPopupKeyGuard).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QScreen;

// Brings a window wholly onto a screen: a window larger than the screen's free area shrinks to
// it (no further than its layout allows), a window off every screen, or partly off its screen,
// moves onto it. The screen is the one under most of the window; for a window on no screen,
// the screen of the window it belongs to, else the primary screen (the one the program started
// on). Windows carrying TubWindowState are fitted each time they are shown; a window without
// the component calls this after restoring a stored geometry.
void FitWindowToScreen(QWidget* window);
// Fits a window just shown once more when the window manager has framed it (a moment later,
// or seconds on a busy machine), should the frame, taller than the room kept for it, or a place
// of the manager's own choosing leave part of the window off the screen.
void FitWindowToScreenOnceFramed(QWidget* window);
// Puts back a geometry that saveGeometry() stored, fitted to the screen: Qt puts back the
// stored size as it was, even on a smaller screen than the one it was stored on. A window not
// shown yet is fitted as it is shown; one already on the screen, at once. False when the
// stored bytes are no geometry.
bool RestoreWindowGeometry(QWidget* window, const QByteArray& stored);
// A page of fields, for a tab, that scrolls when the window is lower than the page: its fields
// keep their height instead of being pressed into thin lines (a wrapped text, whose height
// depends on its width, is not counted in the window's least height), and a window fitted to a
// small screen stays usable.
QWidget* ScrollingPage(QWidget* page);
// The area a window of that screen may take (its free area, or all of it where the platform
// knows no free area).
QRect WindowArea(const QScreen* screen);

// Escape pressed while a drop-down list, calendar, completion list or menu is open closes that
// list alone. A window's own Escape command (Cancel in the footer) would otherwise take the key
// before the list sees it and close the window with the list. Installed once for the program;
// calling it again does nothing.
void InstallPopupKeyGuard();

class TubWindowState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool SyncMinimize READ SyncMinimize WRITE SetSyncMinimize)

 public:
  // The owner must be a window: "Need a TForm as owner!" (std::invalid_argument) otherwise.
  explicit TubWindowState(QWidget* owner);

  bool SyncMinimize() const { return syncMinimize_; }
  // Off: the window minimises by itself, as any window would.
  void SetSyncMinimize(bool on) { syncMinimize_ = on; }

  // The owner's state as last seen while it was not minimised.
  Qt::WindowStates lastState() const { return lastState_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void minimizeApplication();
  void restoreApplication();

  QWidget* owner_;
  Qt::WindowStates lastState_;
  bool restoring_ = true;
  bool shownBefore_ = false;
  bool syncMinimize_ = true;
  QList<QPointer<QWidget>> minimizedWithOwner_;
};
