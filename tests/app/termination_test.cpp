// The real program, started as a user starts it, ended by a signal at chosen moments of its run:
// it ends within seconds, a logged-in run ends as "Выход" does, and the database opens at once
// afterwards, for the next run of the program and for any other program on the machine.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <pthread.h>

#include "app/termination.h"
#include "core/kv_dbpath.h"
#include "core/kv_ending.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// A program folder of its own: the program, its list of databases, and the marker that skips the
// server check (the function libraries are installed system-wide for the tests).
struct ProgramFolder {
  explicit ProgramFolder(const QString& database) {
    EXPECT_TRUE(QFile::copy(QStringLiteral(DILERIX_PROGRAM), dir.filePath("dilerix")));
    QFile::setPermissions(dir.filePath("dilerix"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile marker(dir.filePath("ignore_udf"));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
    WriteDatabaseList({{QStringLiteral("Тестовая"), database}}, dir.filePath("databases.txt"));
  }
  QString program() const { return dir.filePath("dilerix"); }
  QString path(const QString& name) const { return dir.filePath(name); }
  QProcessEnvironment environment(const QString& platform) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("TMPDIR", temp.path());  // the run's private folder and its lock are its own
    return env;
  }
  QTemporaryDir dir;
  QTemporaryDir home;
  QTemporaryDir temp;
};

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(50);
  }
  return true;
}

// Another program opens the database at once: the engine's machine-wide lock is free. Empty when
// it did, else what went wrong.
QString opensAtOnce(const TestDatabase& db) {
  const QString isql = QStandardPaths::findExecutable("isql-fb");
  if (isql.isEmpty()) return {};  // the connection of the test itself has shown it
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  const db::ConnectParams params = db.params();
  QStringList arguments{"-q", "-user", params.user};
  if (!params.password.isEmpty()) arguments << "-password" << params.password;
  p.start(isql, arguments << db.file());
  if (!p.waitForStarted(5000)) return "isql-fb did not start";
  p.write("SELECT COUNT(*) FROM WORKERS;\n");
  p.closeWriteChannel();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished();
    return "isql-fb waited for more than 5 s";
  }
  const QString out = QString::fromLocal8Bit(p.readAll());
  return p.exitCode() == 0 && out.contains("COUNT") ? QString() : out;
}

// The process handles the three signals itself (its handlers are installed).
bool takesTheSignals(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    const quint64 caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    const quint64 ours = (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1));
    return (caught & ours) == ours;
  }
  return false;
}

int otherAttachments(db::Connection& c) {
  return c
      .scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
              "AND MON$SYSTEM_FLAG = 0")
      .toInt();
}

bool loggedInAndBeating(db::Connection& c) {
  return c.scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1 AND LOGGED_IN=1 AND LAST_TIMESTAMP IS NOT NULL").toInt() ==
         1;
}

// A moment of the run at which the signal comes.
struct Moment {
  const char* what = "";
  QStringList arguments = {};
  std::function<void(ProgramFolder&, TestDatabase&)> prepare = {};  // before the start
  std::function<bool(ProgramFolder&, TestDatabase&)> reached = {};   // polled until the moment has come
  int settleMs = 0;                                              // then this long before the signal
  bool signalsBlockedAtStart = false;  // the signal is sent at once and waits for the program to take it
  bool loggedIn = false;               // the run has a user to mark logged out
  std::function<void(ProgramFolder&, TestDatabase&)> check = {};    // after the end
};

void endAtMoment(const Moment& m, int sig) {
  SCOPED_TRACE(m.what);
  SCOPED_TRACE(sig);
  TestDatabase db;
  ProgramFolder folder(db.path());
  auto& c = db.connection();
  c.execute("UPDATE WORKERS SET LOGGED_IN=0, LAST_TIMESTAMP=NULL WHERE ID=1");
  if (m.prepare) m.prepare(folder, db);

  QProcess program;
  program.setProcessEnvironment(folder.environment("offscreen"));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.setWorkingDirectory(folder.dir.path());
  if (m.signalsBlockedAtStart)
    program.setChildProcessModifier([] {
      sigset_t s;
      sigemptyset(&s);
      for (int n : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&s, n);
      pthread_sigmask(SIG_BLOCK, &s, nullptr);
    });
  program.start(folder.program(), m.arguments);
  ASSERT_TRUE(program.waitForStarted(10000));
  if (!m.signalsBlockedAtStart) {
    ASSERT_TRUE(waitFor([&] { return takesTheSignals(program.processId()); }, 30000)) << "the program never took the signals";
  }
  if (m.reached) {
    ASSERT_TRUE(waitFor([&] { return m.reached(folder, db); }, 30000)) << "the moment never came";
  }
  if (m.settleMs) QThread::msleep(static_cast<unsigned long>(m.settleMs));
  if (m.loggedIn) c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 77)");

  QElapsedTimer ending;
  ending.start();
  ::kill(static_cast<pid_t>(program.processId()), sig);
  const bool ended = program.waitForFinished(10000 * kEndingTimeScale);
  const qint64 took = ending.elapsed();
  if (!ended) {
    program.kill();
    program.waitForFinished();
  }
  ASSERT_TRUE(ended) << "the program stayed up";
  EXPECT_LT(took, 5000 * kEndingTimeScale) << "the end took " << took << " ms";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(opensAtOnce(db), QString()) << "the database did not open at once afterwards";
  EXPECT_EQ(c.scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1").toInt(), 0);
  if (m.loggedIn) {
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1").toInt(), 0);
  }
  if (m.check) m.check(folder, db);
}

const QString kAutoLogin = QStringLiteral(DILERIX_AUTO_LOGIN_SWITCH);
const QString kDocTestRun = QStringLiteral(DILERIX_DOC_TEST_SWITCH);

}  // namespace

// The database client installs handlers of its own for SIGTERM and SIGINT at its first attachment,
// and they shut the engine down at once, under whatever the program is doing: a detach racing that
// shutdown never returned. The program takes the signals before the client is first used, and
// keeps them through attachments and services; a signal leaves its connections working until the
// program ends them itself.
TEST(Termination, TheClientNeverHandlesTheSignals) {
  OwnTerminationSignals();
  struct sigaction before[3];
  const int taken[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(taken[i], nullptr, &before[i]);

  TestDatabase db;
  QTemporaryDir dir;
  const db::ServiceResult backup =
      db::backupDatabase(db.path(), dir.filePath("copy.gbk"), testing_support::testCredentials());
  ASSERT_TRUE(backup.ok) << backup.error.toStdString();
  for (int i = 0; i < 3; ++i) {
    struct sigaction now;
    sigaction(taken[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << taken[i];
  }

  for (int sig : {SIGTERM, SIGINT}) {
    ::raise(sig);
    QThread::msleep(300);  // what the client's handler would have done by now
    EXPECT_EQ(db.connection().scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1").toInt(), 1) << "signal " << sig;
  }
  EXPECT_EQ(EndingSignal(), SIGTERM);
  ResetEndingForTesting();
}

TEST(Termination, SignalBeforeTheFirstWindow) {
  testing_support::qtApp();
  const Moment m{.what = "before the first window", .arguments = {kAutoLogin}, .signalsBlockedAtStart = true};
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) endAtMoment(m, sig);
}

TEST(Termination, SignalAtTheLogin) {
  testing_support::qtApp();
  // The login connects to the chosen database and waits for the user.
  const Moment m{.what = "at the login",
                 .reached = [](ProgramFolder&, TestDatabase& db) { return otherAttachments(db.connection()) > 0; },
                 .settleMs = 500};
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) endAtMoment(m, sig);

  // The next start of the program gets in at once.
  TestDatabase db;
  ProgramFolder folder(db.path());
  QProcess program;
  program.setProcessEnvironment(folder.environment("offscreen"));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(folder.program());
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(waitFor([&] { return otherAttachments(db.connection()) > 0; }, 30000));
  QThread::msleep(500);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(5000 * kEndingTimeScale));
  program.start(folder.program(), {kAutoLogin});
  ASSERT_TRUE(program.waitForStarted(10000));
  EXPECT_TRUE(waitFor([&] { return loggedInAndBeating(db.connection()); }, 15000)) << "the next run did not get in";
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  EXPECT_TRUE(program.waitForFinished(5000 * kEndingTimeScale));
}

TEST(Termination, SignalsEndTheRunAsExitDoes) {
  testing_support::qtApp();
  const Moment m{.what = "logged in",
                 .arguments = {kAutoLogin},
                 .reached = [](ProgramFolder&, TestDatabase& db) { return loggedInAndBeating(db.connection()); },
                 .loggedIn = true};
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) endAtMoment(m, sig);
}

TEST(Termination, SignalWithAModalWindowOpen) {
  testing_support::qtApp();
  // The documents' test run opens the documents window over the main window.
  const Moment m{.what = "documents window open",
                 .arguments = {kDocTestRun},
                 .reached = [](ProgramFolder&, TestDatabase& db) { return loggedInAndBeating(db.connection()); },
                 .settleMs = 1500,
                 .loggedIn = true};
  endAtMoment(m, SIGTERM);
}

// The login's message box waits for its "OK": a database of another program comes first in the
// list. The signal answers it unseen and the run ends.
TEST(Termination, SignalWithAMessageOpen) {
  testing_support::qtApp();
  const Moment m{.what = "message at the login",
                 .prepare =
                     [](ProgramFolder& f, TestDatabase& db) {
                       db::Connection other;
                       other.create({f.path("other.fdb"), QStringLiteral("SYSDBA"), {}});
                       other.close();
                       WriteDatabaseList({{QStringLiteral("Чужая"), f.path("other.fdb")},
                                          {QStringLiteral("Тестовая"), db.path()}},
                                         f.path("databases.txt"));
                     },
                 .settleMs = 2500,
                 .check = [](ProgramFolder& f, TestDatabase&) {
                   db::Connection other;
                   other.open({f.path("other.fdb"), QStringLiteral("SYSDBA"), {}});
                   EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM RDB$DATABASE").toInt(), 1);
                 }};
  for (int sig : {SIGTERM, SIGHUP}) endAtMoment(m, sig);
}

TEST(Termination, SignalInTheDatabaseManager) {
  testing_support::qtApp();
  // The manager removes what interrupted runs left just before it shows: a backup's hidden
  // working file tells when it is up. Closed by the signal, it keeps its list as its "Выход" does.
  const auto part = [](ProgramFolder& f) { return f.path("backup/.dilerix 2024-01-01 10-00-00.gbk.part"); };
  const Moment m{.what = "database manager",
                 .arguments = {"/admin"},
                 .prepare =
                     [&part](ProgramFolder& f, TestDatabase&) {
                       ASSERT_TRUE(QDir().mkpath(f.path("backup")));
                       QFile leftover(part(f));
                       ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
                     },
                 .reached = [&part](ProgramFolder& f, TestDatabase&) { return !QFileInfo::exists(part(f)); },
                 .settleMs = 500,
                 .check = [](ProgramFolder& f, TestDatabase& db) {
                   EXPECT_TRUE(QFileInfo::exists(f.path("Копия databases.txt")));
                   EXPECT_EQ(ReadDatabaseList(f.path("databases.txt")),
                             (DatabaseList{{QStringLiteral("Тестовая"), db.path()}}));
                 }};
  for (int sig : {SIGINT, SIGTERM}) endAtMoment(m, sig);
}

TEST(Termination, SignalInReportFileMode) {
  testing_support::qtApp();
  // A report layout given on the command line opens in the designer; nothing connects.
  const Moment m{.what = "report-file mode",
                 .arguments = {"report.frf"},
                 .prepare =
                     [](ProgramFolder& f, TestDatabase&) {
                       const QString layout =
                           QFileInfo(QStringLiteral(DILERIX_PROGRAM)).dir().filePath("reps/Состояние склада.frf");
                       ASSERT_TRUE(QFile::copy(layout, f.path("report.frf")));
                     },
                 .settleMs = 1500};
  endAtMoment(m, SIGHUP);
}

// The display going away ends the program through the toolkit's own exit; the database engine
// must be shut down before the exit handlers destroy what its threads still use.
TEST(Termination, LosingTheDisplayEndsWithoutACrash) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  testing_support::qtApp();
  TestDatabase db;
  ProgramFolder folder(db.path());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    QProcess server;
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24"});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return server.waitForReadyRead(100) || server.bytesAvailable() > 0; }, 10000));
    const QString display = ":" + QString::fromLatin1(server.readAll()).trimmed();

    QProcess program;
    QProcessEnvironment env = folder.environment("xcb");
    env.insert("DISPLAY", display);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(folder.program(), {kAutoLogin});
    ASSERT_TRUE(program.waitForStarted(10000));
    auto& c = db.connection();
    c.execute("UPDATE WORKERS SET LAST_TIMESTAMP=NULL WHERE ID=1");
    ASSERT_TRUE(waitFor(
        [&] { return c.scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1 AND LAST_TIMESTAMP IS NOT NULL").toInt() == 1; },
        30000));
    server.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    server.waitForFinished(5000);
  }
}
