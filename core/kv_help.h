#pragma once
// The one shared help window: a small tool window that shows a window's help text and
// disappears as soon as it loses the focus.

#include <QWidget>

class QLabel;
class QScrollArea;
class QStatusBar;

class TfmHelp : public QWidget {
  Q_OBJECT
 public:
  explicit TfmHelp(QWidget* parent = nullptr);

  void ShowHelp(const QString& html);
  QString text() const;
  int scrollPosition() const;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void saveGeometryToStorage();
  void restoreGeometryFromStorage();

  QScrollArea* scroll_;
  QLabel* lbHelpView_;
  QStatusBar* status_;
};

// The shared instance, created on first use; nullptr before that.
TfmHelp* fmHelp();
// Shows a text in the shared help window ("<BR>" is appended).
void ShowHelpText(const QString& html);
