#pragma once
// Minimising one window of the program minimises the whole program: the other windows go
// down with it and come back up when it is restored. The window itself keeps the state it had
// before (a maximised window comes back maximised even when it was minimised by a call that
// dropped the flag).
//
// Placed on almost every window; it lives as a child of the window and watches its state
// changes, so nothing polls.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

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
  bool syncMinimize_ = true;
  QList<QPointer<QWidget>> minimizedWithOwner_;
};
