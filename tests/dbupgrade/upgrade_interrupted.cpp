// An upgrade killed in the middle (kill -9 of dilerix-upgrade, and of the program during its
// upgrade window) is finished by the next run: the database goes back to the backup made
// before the interrupted run, named in the output, and is upgraded again, ending with the
// structure of a new database and the data of an upgrade that was never interrupted.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <set>

#include "dbupgrade/kv_schema_compare.h"
#include "dbupgrade/kv_update.h"
#include "dbupgrade/kv_update_window.h"
#include "tests/dbupgrade/version0_db.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

struct ToolRun {
  bool killed = false;
  int exitCode = -1;
  QString output;
};

// Runs the tool on the file; kills it (SIGKILL) as soon as its output holds `killAt`. A
// watchdog kills a run that takes longer than two minutes.
ToolRun runTool(const QString& home, const QStringList& args, const QString& killAt = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);  // the backups go to this home's data folder
  env.remove(QStringLiteral("ISC_USER"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(DILERIX_UPGRADE_TOOL), args);
  ToolRun run;
  const QDeadlineTimer watchdog(120000);
  while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
    p.waitForReadyRead(50);
    run.output += QString::fromUtf8(p.readAll());
    if (!killAt.isEmpty() && run.output.contains(killAt) && p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
      run.killed = true;
      return run;
    }
    if (watchdog.hasExpired()) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "the tool did not end within two minutes";
      return run;
    }
  }
  p.waitForFinished();
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return run;
}

// The last backup the run's output names ("* База данных зарезервирована в FILE").
QString backupNamed(const QString& output) {
  static const QRegularExpression made(QStringLiteral("\\* База данных зарезервирована в (\\S+)"));
  QString last;
  for (auto it = made.globalMatch(output); it.hasNext();) last = it.next().captured(1);
  return last;
}

std::unique_ptr<db::Connection> open(const QString& file) {
  auto c = std::make_unique<db::Connection>();
  c->open({file, QStringLiteral("SYSDBA"), {}});
  return c;
}

// Every row of every table, as texts per table.
std::map<QString, std::multiset<QString>> allRows(const QString& file) {
  db::Connection c;
  c.open({file, QStringLiteral("SYSDBA"), {}});
  db::Query tables(c);
  tables.setSql(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                               "AND RDB$VIEW_BLR IS NULL ORDER BY 1"));
  tables.open();
  std::map<QString, std::multiset<QString>> all;
  for (tables.first(); !tables.eof(); tables.next()) {
    const QString table = tables.value(0).toString();
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT * FROM ") + table);
    q.open();
    auto& rows = all[table];
    for (q.first(); !q.eof(); q.next()) {
      QStringList cells;
      for (int i = 0; i < q.fieldCount(); ++i)
        cells << (db::isNull(q.value(i)) ? QStringLiteral("<NULL>") : q.value(i).toString());
      rows.insert(cells.join(u'|'));
    }
  }
  return all;
}

class InterruptedUpgrade : public ::testing::Test {
 protected:
  QTemporaryDir home;
  QTemporaryDir dir;
  QString start(const QString& name) {
    const QString file = dir.filePath(name);
    QFile::copy(testing_support::version0Template(), file);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return file;
  }
};

}  // namespace

struct KillCase {
  const char* name;
  QStringList killAt;  // one kill per run, in order; then a run to the end
  bool noted;          // the steps had begun: the next run restores the interrupted run's backup
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledUpgrade : public InterruptedUpgrade, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledUpgrade, IsFinishedByTheNextRun) {
  const KillCase& c = GetParam();
  const QStringList all{QStringLiteral("--accept-proposed-currencies")};
  const QString file = start(QStringLiteral("base.gdb"));
  QString interruptedBackup;
  for (const QString& at : c.killAt) {
    const ToolRun killed = runTool(home.path(), QStringList{file} + all, at);
    ASSERT_TRUE(killed.killed) << killed.output.right(2000).toStdString();
    const QString made = backupNamed(killed.output);
    if (!made.isEmpty()) interruptedBackup = made;
  }
  const ToolRun next = runTool(home.path(), QStringList{file} + all);
  ASSERT_EQ(next.exitCode, 0) << next.output.right(3000).toStdString();
  if (c.noted) {
    // The backup of the interrupted run is the one restored, and the output names it; the
    // half-done database is not backed up before that.
    ASSERT_FALSE(interruptedBackup.isEmpty());
    const qsizetype restored = next.output.indexOf(QStringLiteral("База данных восстановлена из ") + interruptedBackup);
    EXPECT_GE(restored, 0) << next.output.left(2000).toStdString();
    const qsizetype made = next.output.indexOf(QStringLiteral("База данных зарезервирована в "));
    EXPECT_TRUE(made < 0 || made > restored);
  }
  auto upgraded = open(file);
  EXPECT_EQ(upgraded->scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(), 42);
  EXPECT_TRUE(db::isNull(upgraded->scalar(QStringLiteral("SELECT RDB$DESCRIPTION FROM RDB$DATABASE"))));
  testing_support::TestDatabase fresh;
  EXPECT_EQ(dbupgrade::compareDatabases(*upgraded, fresh.connection()), QStringList());
  upgraded.reset();
  // The data of an upgrade that nobody interrupted.
  const auto expected = allRows(QStringLiteral(DILERIX_TEST_UPGRADED_REFERENCE));
  const auto rows = allRows(file);
  ASSERT_FALSE(expected.empty());
  for (const auto& [table, want] : expected) EXPECT_EQ(rows.at(table), want) << table.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tool, KilledUpgrade,
    ::testing::Values(KillCase{"DuringTheBackup", {QStringLiteral("[0/")}, false},
                      KillCase{"InsideAnEarlyStep", {QStringLiteral("CREATE INDEX IDX_MAINBASE_IN_PRICE_CURR_ID")}, true},
                      // The statement of the report: half of step 33 done, which cannot run twice.
                      KillCase{"InsideStep33", {QStringLiteral("CREATE DOMAIN MY$DATETIME AS DATE;")}, true},
                      KillCase{"AndAgainWhileTheNextRunRestores",
                               {QStringLiteral("Обновление до версии 2004.10 выполнено"),
                                QStringLiteral("восстанавливается из резервной копии")},
                               true}),
    [](const ::testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

TEST_F(InterruptedUpgrade, TheUpgradeWindowFinishesARunKilledMidway) {
  testing_support::qtApp();
  const QString file = start(QStringLiteral("base.gdb"));
  const ToolRun killed =
      runTool(home.path(), {file, QStringLiteral("--to"), QStringLiteral("10")},
              QStringLiteral("Обновление до версии 2004.5 выполнено"));
  ASSERT_TRUE(killed.killed);
  const QString backup = backupNamed(killed.output);
  ASSERT_FALSE(backup.isEmpty());

  ScriptedMessages messages;
  QString info;
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmUpdate&>(d);
    d.show();
    const QDeadlineTimer deadline(120000);
    while (messages.shown.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    info = fm.mUpdateInfo->toPlainText();
    fm.close();
  });
  EXPECT_TRUE(dbupgrade::CheckAndUpdate(file, 10));
  EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Обновление выполнено")});
  EXPECT_TRUE(info.contains(QStringLiteral("База данных восстановлена из ") + backup)) << info.toStdString();
  EXPECT_FALSE(info.contains(QStringLiteral("База данных зарезервирована в "))) << info.toStdString();
  auto c = open(file);
  EXPECT_EQ(c->scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(), 10);
  EXPECT_TRUE(db::isNull(c->scalar(QStringLiteral("SELECT RDB$DESCRIPTION FROM RDB$DATABASE"))));
}
