#pragma once
// The window that shows a generator run's steps and lets the user cancel it.

#include <QDialog>

#include "documents/ubwd_progress.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

class TfmProgress : public QDialog, public TubwdProgress {
  Q_OBJECT
 public:
  explicit TfmProgress(QWidget* parent = nullptr);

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
  bool cancelled_ = false;
};
