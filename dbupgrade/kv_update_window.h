#pragma once
// The window of the structure upgrade: what is being done, the stage lines, the progress bar,
// the statements per second and the live statement log. The work itself is the Upgrader's.

#include <QDialog>
#include <memory>

#include "dbupgrade/kv_update.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class TubWindowState;

class TfmUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit TfmUpdate(QWidget* parent = nullptr);
  ~TfmUpdate() override;

  // True when the database is usable by this program afterwards (already current, or
  // upgraded). Shows the window only when there is something to do.
  bool CheckAndUpdate(const QString& dbPath, int target);

  QLabel* lbWhatDo;
  QLabel* Label1;
  QPlainTextEdit* mUpdateInfo;
  QLabel* Label2;
  QLabel* lbSpeed;
  QProgressBar* pbUpdate;
  QPlainTextEdit* mSQLMonitor;
  QTimer* tSpeed;
  TubWindowState* ubWindowState1;

  QString BackupFileName;
  bool running() const { return upgrader_ && upgrader_->running(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc closes the window only when no run is in progress

 private:
  void run();
  void tSpeedTimer();

  std::unique_ptr<dbupgrade::Upgrader> upgrader_;
  dbupgrade::Check check_;
  int target_ = 999;
  bool started_ = false;
  qint64 speedReference_ = 0;
};

// The one entry of the upgrade for the start-up and the database manager: target 999 is the
// newest version, 0 to 42 a chosen one. The caller closes its own connection to the database
// first (nobody else may be attached while the structure changes).
namespace dbupgrade {
bool CheckAndUpdate(const QString& connectionString, int targetVersion);
// What installs the standard templates of the steps ("docs", "reps", "exports"), read from the
// program folder's "update" folder; set by the program's assembly. Without it they are skipped.
void SetTemplateImporter(Upgrader::TemplateImporter importer);
}
