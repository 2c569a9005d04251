#pragma once
// The main window. Its car list, folders and commands grow on this frame; what is here is
// its part in start-up and shutdown: it creates the data module, drops the user's stale
// locks when first shown, keeps the SQL log panel in debug mode, and on closing releases
// the user's locks, marks the user logged out and writes the log.

#include <QMainWindow>

#include "core/kv_main_dm.h"

class QLabel;
class QPlainTextEdit;
class QSplitter;

class TfmMain : public QMainWindow, public SqlLogSink {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // The debug-mode log panel (SQL log of the data module).
  QPlainTextEdit* mLog() const { return mLog_; }
  void appendText(const QString& text) override;

  // The folder shown: the PLACE_ID of its cars; -1 before the first switch.
  int CurrentFolder = -1;

  // True when the data module could be created.
  bool created() const { return created_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void firstShow();
  void dropUserLocks();

  bool created_ = false;
  bool shown_ = false;
  QSplitter* splitter_ = nullptr;
  QLabel* body_ = nullptr;
  QPlainTextEdit* mLog_ = nullptr;
};

extern TfmMain* fmMain;
