// The real program, started as a user starts it, ended by a signal: it ends as "Выход" does.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "core/kv_dbpath.h"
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
  QProcessEnvironment environment(const QString& platform) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("QT_QPA_PLATFORM", platform);
    return env;
  }
  QTemporaryDir dir;
  QTemporaryDir home;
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

}  // namespace

TEST(Termination, SignalsEndTheRunAsExitDoes) {
  testing_support::qtApp();
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TestDatabase db;
    ProgramFolder folder(db.path());
    QProcess program;
    program.setProcessEnvironment(folder.environment("offscreen"));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(folder.program(), {QStringLiteral(DILERIX_AUTO_LOGIN_SWITCH)});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Logged in and shown: the first heartbeat marks the administrator logged in.
    auto& c = db.connection();
    ASSERT_TRUE(waitFor(
        [&] {
          return c.scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1 AND LOGGED_IN=1 AND LAST_TIMESTAMP IS NOT NULL")
                     .toInt() == 1;
        },
        30000));
    c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 77)");

    ::kill(static_cast<pid_t>(program.processId()), sig);
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program stayed up";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(c.scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1").toInt(), 0);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1").toInt(), 0);
  }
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
    program.start(folder.program(), {QStringLiteral(DILERIX_AUTO_LOGIN_SWITCH)});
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
