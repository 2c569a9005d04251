// A restore from a backup that ends too early, is empty or is no backup must fail within
// seconds, whatever the program's standard input is, and leave the database it was to replace
// as it was: the embedded engine asks for a backup's next volume on the process's own standard
// input, which, held open by a terminal or a pipe, would never end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

#include "platform/db/db.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

enum class Input { HeldOpenPipe, Terminal, NullDevice, Closed };

struct Cut {
  const char* name;
  qint64 bytes;  // kept from the start; negative: all but that many
};

struct Case {
  const char* name;
  Input input;
  Cut cut;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct ProbeRun {
  bool finished = false;  // false: still waiting when the watchdog killed it
  int exitCode = -1;
  int signal = 0;  // the signal that ended it
  std::chrono::milliseconds took{0};
};

// Runs the probe in a session of its own with the given standard input, never writing to it;
// a watchdog kills it after `limit`.
ProbeRun runProbe(Input input, const QString& backup, const QString& target, std::chrono::seconds limit) {
  Fd pipeRead, pipeWrite, master;
  QByteArray terminalName;
  if (input == Input::HeldOpenPipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    pipeRead.fd = fds[0];
    pipeWrite.fd = fds[1];  // held open by this process until the probe is done
  } else if (input == Input::Terminal) {
    master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return {};
    terminalName = ::ptsname(master.fd);
  }
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  const QByteArray probe = QByteArrayLiteral(RESTORE_PROBE);
  const QByteArray backupArg = QFile::encodeName(backup);
  const QByteArray targetArg = QFile::encodeName(target);
  char* const argv[] = {const_cast<char*>(probe.constData()), const_cast<char*>(backupArg.constData()),
                        const_cast<char*>(targetArg.constData()), nullptr};

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setsid();  // no controlling terminal but the one given here
    int in = -1;
    switch (input) {
      case Input::HeldOpenPipe: in = pipeRead.fd; break;
      case Input::NullDevice: in = ::open("/dev/null", O_RDONLY); break;
      case Input::Terminal:
        in = ::open(terminalName.constData(), O_RDWR);
        if (in >= 0) ::ioctl(in, TIOCSCTTY, 0);
        break;
      case Input::Closed: break;
    }
    const int out = ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    if (input == Input::Closed) {
      ::close(0);
    } else if (in < 0 || ::dup2(in, 0) < 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv);
    ::_exit(127);
  }

  ProbeRun run;
  int status = 0;
  const auto deadline = start + limit;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (run.finished && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

QByteArray digest(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result();
}

class RestoreInput : public testing::TestWithParam<Case> {};

TEST_P(RestoreInput, ADamagedBackupFailsWithinSecondsAndLeavesTheDatabaseAsItWas) {
  TestDatabase t;
  t.connection().execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  t.connection().close();
  const QString whole = t.dir() + "/whole.gbk";
  ASSERT_TRUE(db::backupDatabase(t.path(), whole, {}).ok);
  QFile in(whole);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  const Cut cut = GetParam().cut;
  const QString backup = t.dir() + "/cut.gbk";
  {
    QFile out(backup);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(cut.bytes >= 0 ? cut.bytes : bytes.size() + cut.bytes));
  }
  const QByteArray before = digest(t.file());

  const ProbeRun run = runProbe(GetParam().input, backup, t.path(), std::chrono::seconds(20));
  ASSERT_TRUE(run.finished) << "the restore waited for input";
  EXPECT_LT(run.took, std::chrono::seconds(5));
  EXPECT_EQ(run.exitCode, 1) << "signal " << run.signal;
  EXPECT_EQ(digest(t.file()), before);  // byte for byte the database it was to replace
  EXPECT_EQ(QDir(t.dir()).entryList({".*.restoring"}, QDir::Files | QDir::Hidden), QStringList{});
}

std::vector<Case> cases() {
  const std::pair<const char*, Input> inputs[] = {{"HeldOpenPipe", Input::HeldOpenPipe},
                                                  {"Terminal", Input::Terminal},
                                                  {"NullDevice", Input::NullDevice},
                                                  {"Closed", Input::Closed}};
  // The template's backup is some 130 KB: its half, its header alone, all but its last 4 KB,
  // and nothing at all.
  const Cut cuts[] = {{"Half", 64 * 1024}, {"HeaderOnly", 100}, {"AllBut4KB", -4096}, {"Empty", 0}};
  static std::vector<std::string> names;
  std::vector<Case> all;
  names.reserve(std::size(inputs) * std::size(cuts));
  for (const auto& [inputName, input] : inputs)
    for (const Cut& cut : cuts) {
      names.push_back(std::string(cut.name) + "With" + inputName);
      all.push_back({names.back().c_str(), input, cut});
    }
  return all;
}

INSTANTIATE_TEST_SUITE_P(DataModule, RestoreInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
