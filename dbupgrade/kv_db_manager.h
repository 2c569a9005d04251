#pragma once
// The database manager: the main window of the administrator mode. It keeps the list of known
// databases and does the administrative work on them: the connection test, a new database from
// the template, backups and restores, and the structure upgrade through the upgrade window.
// Local databases (the embedded engine) and server databases ("server:path") go through the
// same code; only the file copies need a file on this machine.

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/kv_dbpath.h"

class QLabel;
class QMenu;
class QProgressBar;

namespace grid {
class GridView;
}

// Where a new database goes: "base<k+1>/dilerix.gdb" in appDir, k being the highest number of
// the folders "base<number>" there (0 when none).
QString ProposeNewDatabasePath(const QString& appDir);

// The file name a backup of the database is offered under: the database's own file name, a
// blank and the date and time ("demo2 2026-03-14 09-05-07.gbk" for ".../demo2.gdb").
QString ProposeBackupName(const QString& connectionString, const QDateTime& now);

// The schema version that the version menu compares with: DB_VERSION of a 2004-family
// database; for the 7.x family -1 ("7.3.1.0") to -6 ("7.0.27.46") and -999 for an unknown
// text; -1 without either column. Opens and closes its own connection; raises when the
// database cannot be opened.
int DatabaseVersionOf(const QString& connectionString);

// Connections to the database other than the caller's own; raises when it cannot be opened.
int DatabaseAttachments(const QString& connectionString);

class TfmDBManager : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfmDBManager(QWidget* parent = nullptr);
  ~TfmDBManager() override;

  // The version menu's reading of the selected database; -1 after a connection error (shown).
  int GetDatabaseVersion(const QString& connectionString);
  // Upgrades the selected database to the target (999: the newest).
  void UpdateDatabase(int target);

  const DatabaseList& Databases() const { return list_; }
  int SelectedRow() const;
  void SelectRow(int row);
  // A backup, a restore or a copy is running: the commands wait and the window stays open.
  bool busy() const { return busy_; }

  // The file dialogs: (parent, save, folder, proposed file name, filters, filter chosen) -> the
  // chosen file, empty when cancelled. Tests put their own here; empty gives the dialogs back.
  using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& folder, const QString& proposed,
                                            const QStringList& filters, int filter)>;
  static void setFileChooser(FileChooser chooser);

  static QString HelpText();

  grid::GridView* gtvDB;
  QMenu* miActions;
  QMenu* miService;
  QMenu* miHelp;
  QMenu* miVersions;  // "Обновить до версии..."
  QMenu* pmGrid;
  QAction* actTest;
  QAction* actCreate;
  QAction* actUse;
  QAction* actEdit;
  QAction* actDel;
  QAction* actBackup;
  QAction* actRestore;
  QAction* actFind;
  QAction* actUpdate;
  QAction* actHelp;
  QList<QAction*> versionActions;  // 2004.0 to 2004.<SchemaVersion>, in order
  QLabel* lbWork;
  QProgressBar* pbWork;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildVersionMenu();
  void reloadGrid(int current);
  void saveList();
  const DatabaseEntry* selected() const;

  void actTestExecute();
  void actCreateExecute();
  void actUseExecute();
  void actEditExecute();
  void actDelExecute();
  void actBackupExecute();
  void actRestoreExecute();
  void actFindExecute();
  void versionExecute(int version);

  std::optional<int> readVersion(const QString& connectionString);
  // The version as readVersion has it, and whether an upgrade of the database was cut short.
  std::optional<int> readVersion(const QString& connectionString, bool& interrupted);
  // The selected database's version for an upgrade command, once a restore on it that did
  // not end is undone; none without a row or when it did not open (the error has been shown).
  std::optional<int> versionForUpgrade(bool& interrupted);
  void updateToLatest();
  // A restore over the database on a server that ended while the database was being
  // overwritten, known from this machine's journal or from its note on the server: the user is
  // offered its content from before back. False while the database still waits for it (or a
  // restore of it runs elsewhere). For a restore (`restoring`) a refusal lets it go on and give
  // the database a content of its own, and the content given back ends it.
  bool settleInterruptedReplace(const QString& connectionString, bool restoring = false);
  void settleAllInterruptedReplaces();
  void backupByService(const QString& connectionString, const QString& file);
  void backupByCopy(const QString& connectionString, const QString& file);
  void restoreByService(const QString& connectionString, const QString& file);
  void restoreByCopy(const QString& connectionString, const QString& file);
  // Runs work on a worker thread while the window goes on answering, with the progress shown;
  // what the work throws is thrown here.
  void runLong(const QString& what, const std::function<void()>& work);
  void showWorkLine(const QString& line);

  DatabaseList list_;
  bool busy_ = false;
  bool listUnreadable_ = false;
  bool shown_ = false;
};
