// How a run ends: the watchdog that ends a process whose end does not finish in time, the lock
// every run holds, and the leftovers of interrupted runs that the next run removes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_ending.h"
#include "core/kv_globals.h"
#include "core/kv_startup.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

// An end that does not finish in time: one line in the log, and the process is gone.
TEST(EndingWatchdog, EndsAProcessThatDoesNotEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InitEndingWatchdog();
        ArmEndingWatchdog(1);
        for (;;) ::pause();  // stuck, as in an engine call that never returns
      },
      ::testing::ExitedWithCode(1), "процесс завершен принудительно");
}

TEST(EndingWatchdog, LaterCallsOnlyBringTheMomentCloser) {
  ResetEndingForTesting();
  EXPECT_LT(EndingWatchdogSecondsLeftForTesting(), 0);  // not armed
  EXPECT_FALSE(EndingRequested());

  // A signal gives the whole end its time; closing the session leaves a short time for the rest.
  RequestEndingFromSignal(SIGHUP);
  EXPECT_EQ(EndingSignal(), SIGHUP);
  EXPECT_NEAR(EndingWatchdogSecondsLeftForTesting(), kEndingSeconds, 0.5);
  ArmEndingWatchdog(kUnwindingSeconds);
  EXPECT_NEAR(EndingWatchdogSecondsLeftForTesting(), kUnwindingSeconds, 0.5);
  ArmEndingWatchdog(kEndingSeconds);
  RequestEndingFromSignal(SIGTERM);
  EXPECT_NEAR(EndingWatchdogSecondsLeftForTesting(), kUnwindingSeconds, 0.5);
  EXPECT_EQ(EndingSignal(), SIGHUP);  // the first signal is the one that ended the run
  ResetEndingForTesting();
}

// Work inside the engine that cannot be stopped (a backup, a restore, an upgrade) is left where it
// stands: a signal during it ends the process within the short time, with status 0 and a line
// naming the work, even when nothing looks at the flag; outside such work the whole time holds.
TEST(EndingWatchdog, ASignalLeavesWorkThatCannotStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InitEndingWatchdog();
        const LeavableWork work("восстановление базы данных");
        RequestEndingFromSignal(SIGTERM);
        for (;;) ::pause();  // inside the engine's call
      },
      ::testing::ExitedWithCode(0), "по сигналу 15 .*«восстановление базы данных»");
  EXPECT_EXIT(
      {
        const LeavableWork work("резервирование");
        RequestEndingFromSignal(SIGINT);
        LeaveWorkIfEnding("резервирование");  // between two statements
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "по сигналу 2 .*«резервирование»");

  ResetEndingForTesting();
  {
    const LeavableWork work("резервирование");
    LeaveWorkIfEnding("резервирование");  // no signal: the work goes on
    RequestEndingFromSignal(SIGTERM);
    EXPECT_NEAR(EndingWatchdogSecondsLeftForTesting(), kLeavingSeconds, 0.5);
    ResetEndingForTesting();
  }
  RequestEndingFromSignal(SIGTERM);
  EXPECT_NEAR(EndingWatchdogSecondsLeftForTesting(), kEndingSeconds, 0.5);
  ResetEndingForTesting();
}

// A program folder and a private temporary folder of its own, with a list of databases.
class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp_.path().toLocal8Bit());
    SetAppDirForTesting(app_.path());
    BackupFolder.clear();
    TempFolder.clear();
    ASSERT_TRUE(QDir().mkpath(GetBackupDir()));
    ASSERT_TRUE(QDir().mkpath(GetWorkTempDir()));
    ASSERT_TRUE(QDir().mkpath(dbs_.filePath("sub")));
    WriteDatabaseList({{"Рабочая", dbs_.filePath("work.gdb")},
                       {"На сервере", "server:" + dbs_.filePath("remote.gdb")},
                       {"Вторая", dbs_.filePath("sub/second.fdb")}});
  }
  void TearDown() override {
    SetAppDirForTesting({});
    qputenv("TMPDIR", savedTmp_);
  }
  static void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  }
  // A process id that no process has now.
  static qint64 endedProcess() {
    QProcess p;
    p.start("true");
    p.waitForFinished();
    return p.processId() ? p.processId() : 999999;
  }

  QByteArray savedTmp_;
  QTemporaryDir app_, tmp_, dbs_;
};

TEST_F(Leftovers, OnlyFilesOfTheProgramsOwnNamingGo) {
  const QString backup = GetBackupDir() + '/';
  const QString work = GetWorkTempDir() + '/';
  const QString priv = GetTempDir() + '/';
  const QString dead = QString::number(endedProcess());
  const QString alive = QString::number(QCoreApplication::applicationPid());
  struct Case {
    QString path;
    bool goes;
  };
  const Case cases[] = {
      // a killed backup's hidden working file, of a copy the backup dialog offers, nobody writing it
      {backup + ".dilerix 2024-05-01 10-00-00.gbk.part", true},
      {backup + ".copy.GDB.part", true},
      {backup + "dilerix.gbk.part", false},  // not hidden: not the backup's naming
      {backup + ".film.mkv.part", false},    // a download of another program
      {backup + "dilerix 2024-05-01 10-00-00.gbk", false},
      // a killed restore's working file beside a local database of the list
      {dbs_.filePath("work.gdb.restoring"), true},
      {dbs_.filePath(".work.gdb.restoring"), true},
      {dbs_.filePath("sub/second.fdb.restoring"), true},
      {dbs_.filePath("other.gdb.restoring"), false},  // no database of the list
      {dbs_.filePath("remote.gdb.restoring"), false},  // the server's file, not ours
      {dbs_.filePath("work.gdb"), false},
      // a document's working copy whose run has ended; one of a run under way stays
      {work + ".~Договор купли-продажи." + dead + ".aB3xY9.docx", true},
      {priv + ".~Счет." + dead + ".Q1w2E3.xlsx", true},
      {work + ".~Договор." + alive + ".aB3xY9.docx", false},
      {work + ".~Договор.aB3xY9.docx", false},  // names no process
      {work + "~Договор." + dead + ".aB3xY9.docx", false},
      {work + "Договор.docx", false},
  };
  for (const Case& c : cases) touch(c.path);
  // One that a process holds open is being written now, by a run that takes no lock.
  const QString busy = backup + ".upgrade 2024-05-01.gbk.part";
  touch(busy);
  QFile writing(busy);
  ASSERT_TRUE(writing.open(QIODevice::Append));
  // A folder or a link of such a name is nobody's leftover file.
  ASSERT_TRUE(QDir().mkpath(backup + ".folder.gbk.part"));
  ASSERT_TRUE(QFile::link(dbs_.filePath("work.gdb"), work + ".~Ссылка." + dead + ".aB3xY9.docx"));

  const QStringList removed = RemoveLeftovers();
  for (const Case& c : cases) EXPECT_EQ(!QFileInfo::exists(c.path), c.goes) << c.path.toStdString();
  EXPECT_EQ(removed.size(), std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.goes; }));
  EXPECT_TRUE(QFileInfo(backup + ".folder.gbk.part").isDir());
  EXPECT_TRUE(QFileInfo(work + ".~Ссылка." + dead + ".aB3xY9.docx").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(dbs_.filePath("work.gdb")));
  EXPECT_TRUE(QFileInfo::exists(busy));
  writing.close();
  EXPECT_EQ(RemoveLeftovers(), QStringList{busy});
}

TEST_F(Leftovers, TheWorkingCopyNamesItsProcess) {
  const QString pattern = DocumentWorkingCopyPattern(GetWorkTempDir() + "/Договор.docx");
  EXPECT_EQ(pattern, GetWorkTempDir() + "/.~Договор." + QString::number(QCoreApplication::applicationPid()) +
                         ".XXXXXX.docx");
}

// A run holds its lock for its whole life; while another run holds it, nothing is removed.
TEST_F(Leftovers, OnlyARunAloneRemovesThem) {
  const QByteArray lockFile = QFile::encodeName(GetTempDir() + "/dilerix.run");
  const int other = ::open(lockFile.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_SH), 0);  // another run under way
  EXPECT_FALSE(LockProgramRun());
  ::close(other);

  const int next = ::open(lockFile.constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(next, 0);
  EXPECT_NE(::flock(next, LOCK_EX | LOCK_NB), 0) << "the run does not hold its lock";
  EXPECT_EQ(::flock(next, LOCK_SH | LOCK_NB), 0) << "runs share it";
  ::close(next);
}

}  // namespace
