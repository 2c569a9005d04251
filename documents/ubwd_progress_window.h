#pragma once
// The window that shows a generator run's steps and lets the user cancel it.

#include <QDialog>
#include <QElapsedTimer>

#include "documents/ubwd_progress.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

class TfmProgress : public QDialog, public TubwdProgress {
  Q_OBJECT
 public:
  explicit TfmProgress(QWidget* parent = nullptr);

  // The window shows at the first step after this long since the first Start(): a run (or a
  // batch of runs) that ends sooner shows none.
  static constexpr qint64 kShowAfterMs = 300;

  void Start(int steps) override;
  void Step(const QString& caption) override;
  bool Cancelled() override;
  void Finish() override;

  QLabel* lbWait;
  QLabel* lbAction;
  QProgressBar* pbWD;
  QPushButton* btCancel;
  QAction* actCancel;

 protected:
  void reject() override;  // Esc and the window's close ask to cancel; the run closes the window
  void closeEvent(QCloseEvent* event) override;

 private:
  void showStep();

  bool cancelled_ = false;
  // A run of many documents steps hundreds of times a second: the window shows the latest step
  // a few times a second instead of painting every one.
  int step_ = 0;
  int steps_ = 12;
  QString caption_;
  QElapsedTimer shown_;
  QElapsedTimer asked_;  // when Cancelled() last let the window take the user's input
  QElapsedTimer begun_;  // since the first Start() after the window was last finished
};
