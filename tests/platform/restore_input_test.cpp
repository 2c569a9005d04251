// A restore from a backup that ends too early must fail at once, whatever the program's standard
// input is: the embedded engine would otherwise ask for the next volume there and wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "platform/db/db.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

enum class Input { HeldOpenPipe, NullDevice, Terminal };

struct InputCase {
  const char* name;
  Input input;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Closes a descriptor when the test is done with it.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct ProbeRun {
  bool finished = false;  // false: it was still waiting when the watchdog killed it
  int exitCode = -1;
  QString output;
};

// Runs the restore probe in a new session with the given standard input, never writing to it,
// and kills it after `limit`.
ProbeRun runProbe(Input input, const QString& backup, const QString& target, const QString& outFile,
                  std::chrono::seconds limit) {
  Fd pipeRead, pipeWrite, master;
  QByteArray terminalName;
  if (input == Input::HeldOpenPipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    pipeRead.fd = fds[0];
    pipeWrite.fd = fds[1];
  } else if (input == Input::Terminal) {
    master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return {};
    terminalName = ::ptsname(master.fd);
  }
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  const QByteArray probe = QByteArrayLiteral(RESTORE_PROBE);
  const QByteArray backupArg = QFile::encodeName(backup);
  const QByteArray targetArg = QFile::encodeName(target);
  const QByteArray out = QFile::encodeName(outFile);
  char* const argv[] = {const_cast<char*>(probe.constData()), const_cast<char*>(backupArg.constData()),
                        const_cast<char*>(targetArg.constData()), nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setsid();  // no controlling terminal but the one given here
    int in = -1;
    if (input == Input::HeldOpenPipe) {
      in = pipeRead.fd;
    } else if (input == Input::NullDevice) {
      in = ::open("/dev/null", O_RDONLY);
    } else {
      in = ::open(terminalName.constData(), O_RDWR);
      if (in >= 0) ::ioctl(in, TIOCSCTTY, 0);
    }
    const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0) ::_exit(126);
    ::execv(argv[0], argv);
    ::_exit(127);
  }

  ProbeRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  QFile f(outFile);
  if (f.open(QIODevice::ReadOnly)) run.output = QString::fromUtf8(f.readAll()).trimmed();
  return run;
}

int workerCount(const QString& path) {
  db::Connection c;
  c.open({path, "SYSDBA", ""});
  return c.scalar("SELECT COUNT(*) FROM WORKERS").toInt();
}

class RestoreInput : public testing::TestWithParam<InputCase> {};

TEST_P(RestoreInput, TruncatedBackupFailsAtOnceAndLeavesTheDatabase) {
  if (testing_support::overServer()) GTEST_SKIP() << "the embedded engine's own input only";
  TestDatabase t;
  t.connection().execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  t.connection().close();
  const QString backup = t.dir() + "/a.gbk";
  ASSERT_TRUE(db::backupDatabase(t.path(), backup, {}).ok);
  {
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() * 2 / 3));
  }

  const ProbeRun run = runProbe(GetParam().input, backup, t.path(), t.dir() + "/probe.txt", std::chrono::seconds(60));
  ASSERT_TRUE(run.finished) << "the restore waited for input";
  EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
  EXPECT_FALSE(run.output.isEmpty());
  EXPECT_EQ(workerCount(t.path()), 2);  // the database it was to replace is untouched
  EXPECT_FALSE(QFileInfo::exists(t.path() + ".restoring"));
}

INSTANTIATE_TEST_SUITE_P(Services, RestoreInput,
                         testing::Values(InputCase{"HeldOpenPipe", Input::HeldOpenPipe},
                                         InputCase{"NullDevice", Input::NullDevice},
                                         InputCase{"Terminal", Input::Terminal}),
                         [](const testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

}  // namespace
