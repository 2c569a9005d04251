#pragma once
// The upgrade of a database's structure to the version this program works with: recognising
// the database, the queue of steps, the backup, the steps with their statement log, and the
// restore when a step fails. No window here: the window and the command-line tool both drive
// an Upgrader and show what it reports.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/db.h"

namespace dbupgrade {

// What the upgrade shows while it works. Every member may be empty.
struct UpgradeSink {
  std::function<void(const QString&)> monitor;  // statements, loop lines, error and warning blocks
  std::function<void(const QString&)> info;     // one line per stage
  std::function<void(const QString&)> stage;    // what is being done now
  std::function<void(int position, int maximum)> progress;
  std::function<void()> idle;  // lets the caller's event loop breathe
};

// The last step this program carries.
constexpr int LastStepAvailable = 42;

// The currency migration of step 2004.25: one row per old currency. newId 0 is "not mapped".
struct CurrencyMapRow {
  int oldId = 0;
  QString code;  // the old currency's CODE
  int newId = 0;  // a DIR_CURR.ID
};
struct CurrencyChoice {
  int id = 0;
  QString text;  // ABBR, a blank and NAME
};
// Asked when the proposed mapping leaves a currency unmapped: completes `rows` and returns
// true, or returns false when the user cancels.
using CurrencyMapper = std::function<bool(std::vector<CurrencyMapRow>& rows, const std::vector<CurrencyChoice>& choices)>;

struct QueuedStep {
  int code = 0;
  QString label;
  int ticks = 0;
};

QString stepLabel(int code);
// Steps queued for a run from startIndex up to the target version, in order; only steps this
// program carries are queued.
std::vector<QueuedStep> buildQueue(int startIndex, int target);

enum class Verdict {
  Current,      // nothing to do
  NeedsUpdate,  // the steps from startIndex on
  Refused,      // the database is left as it is; message says why (may be empty)
};

struct Check {
  Verdict verdict = Verdict::Refused;
  int startIndex = 0;
  int version = -1;  // DB_VERSION of a 2004-family database
  QString legacyVersion;  // VERSIONQD of a 7.x database
  QString message;
  // An earlier run ended in the middle of the steps: the backup it made before the first step,
  // which the run restores before it upgrades again. version/legacyVersion are the ones that
  // run started from.
  QString interruptedBackup;
  // A restore over the database on a server ended while the database was being overwritten:
  // the run puts back the content saved before it first.
  QString pendingReplace;
};

// What an upgrade run notes in the database while its steps run: the version it started from
// and its backup. The note goes when the run ends, by success or by the restore of the backup.
struct UpgradeNote {
  QString from;    // "2004.n" or the 7.x version text
  QString backup;  // the backup made before the first step
};
// The note of a run that never ended; false when the database carries none.
bool readUpgradeNote(db::Connection& connection, UpgradeNote& note);

// Where backups go: the embedded engine's to the user's own data folder; a server's to the
// given folder on the server (empty: the database's own folder there).
struct BackupPlace {
  QString localFolder;   // empty: the user's data folder
  QString serverFolder;  // empty: beside the database
};

QString defaultLocalBackupFolder();

struct RunResult {
  bool ok = false;
  int reachedVersion = -1;  // DB_VERSION after the run
  QString backupFile;       // kept in every case
  QString message;          // why it failed, or what remains to be done
  QString failedStep;       // the label of the step that failed (the database was then restored)
};

class Upgrader {
 public:
  Upgrader(db::ConnectParams params, UpgradeSink sink = {});
  ~Upgrader();
  Upgrader(const Upgrader&) = delete;
  Upgrader& operator=(const Upgrader&) = delete;

  // Reads the family and version of the database; opens and closes its own connection.
  Check check();
  // Backs up, runs the queued steps, restores the backup when one fails. The connection is
  // closed afterwards in every case. `backupName` is the file name without folder.
  RunResult run(const Check& check, int target, const BackupPlace& place, const QString& backupName);

  // The folder of template files ("update/<kind>/<version>/<file>") and what installs one.
  // Without an importer, or without the file, a template is skipped with a warning.
  // Installs one shipped definition file; the log receives the reader's lines for the monitor.
  using TemplateImporter = std::function<void(db::Connection&, const QString& kind, const QString& file,
                                              const std::function<void(const QString&)>& log)>;
  void setTemplates(const QString& folder, TemplateImporter importer);
  // Who completes the currency mapping; without one an incomplete mapping cancels the step.
  void setCurrencyMapper(CurrencyMapper mapper) { currencyMapper_ = std::move(mapper); }
  const CurrencyMapper& currencyMapper() const { return currencyMapper_; }

  // For the window's speed label.
  qint64 statementCount() const { return statements_; }
  bool running() const { return running_; }

  // ---- what the steps use
  db::Connection& connection() { return *connection_; }
  // Runs one statement in autocommit (or in the loop's transaction), echoing it unless noLog.
  void runSql(const QString& sql, bool noLog = false);
  QVariant value(const QString& sql);
  void stepProgress();
  int progressPosition() const { return position_; }
  void setDBVersion(int version);
  void reconnect();
  void logLine(const QString& text);
  void logError(const QString& text);
  void logWarning(const QString& text);
  void importTemplate(const QString& kind, const QString& version, const QString& fileName);

  // Testing seams: a step code whose run throws after its statements (a failure midway), and
  // a look at the backup file before it is checked.
  void failAtStep(int code) { failAt_ = code; }
  void onBackupWritten(std::function<void(const QString& file)> f) { onBackupWritten_ = std::move(f); }

 private:
  bool runStep(int code);
  bool backup(const QString& file, QString& error);
  bool restore(const QString& file, const Check& before, QString& error);
  RunResult runSteps(const Check& check, int target, const BackupPlace& place, const QString& backupName,
                     const QString& backupMade);
  bool writeNote(const UpgradeNote& note, QString& error);
  bool dropNote(QString& error);
  void open();
  void close();
  void say(const std::function<void(const QString&)>& f, const QString& text);

  db::ConnectParams params_;
  UpgradeSink sink_;
  std::unique_ptr<db::Connection> connection_;
  QString templateFolder_;
  TemplateImporter importer_;
  CurrencyMapper currencyMapper_;
  qint64 statements_ = 0;
  int position_ = 0;
  int maximum_ = 0;
  int failAt_ = 0;
  std::function<void(const QString&)> onBackupWritten_;
  bool running_ = false;
  QString previousDescription_;  // the database's own description, given back with the note
};

// Runs step 2004.k on the upgrader's connection; false when the program has no such step.
bool runStep2004(Upgrader& u, int k);
// Steps 2004.25 to 2004.42.
bool runLaterStep2004(Upgrader& u, int k);
int ticks2004(int k);

// Counts connections to the database other than `connection`'s own.
int otherAttachments(db::Connection& connection);

}  // namespace dbupgrade
