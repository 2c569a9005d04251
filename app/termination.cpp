#include "app/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/kv_ending.h"
#include "core/kv_ui.h"
#include "platform/db/client.h"

namespace {

int g_pipe[2] = {-1, -1};

std::function<void()>& action() {
  static std::function<void()> a;
  return a;
}

void onSignal(int sig) {
  // Only what is safe inside a signal handler: the flag, the watchdog, and a byte for the loop.
  const int savedErrno = errno;
  RequestEndingFromSignal(sig);
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = savedErrno;
}

// Answers every question with what its default button would give, without showing it.
class UnattendedMessages : public Messages {
 public:
  MsgAnswer show(MsgKind, const QString&, MsgButtons buttons, const QString&) override {
    switch (buttons) {
      case MsgButtons::Ok:
        return MsgAnswer::Ok;
      case MsgButtons::YesNo:
      case MsgButtons::YesNoDefaultNo:
        return MsgAnswer::No;
      default:
        return MsgAnswer::Cancel;
    }
  }
};

// Closes every modal window it is given at once: after the signal no window waits for a user.
class UnattendedModal : public ModalRunner {
 public:
  int run(QDialog&) override { return 0; }
};

void endRun() {
  static UnattendedMessages unattended;
  static UnattendedModal unattendedModal;
  Messages::setInstance(&unattended);
  ModalRunner::setInstance(&unattendedModal);
  if (action()) Guarded(action());
  QCoreApplication::exit(0);
  // The session is closed: taking the objects down must not take long.
  ArmEndingWatchdog(kUnwindingSeconds);
}

}  // namespace

void OwnTerminationSignals() {
  if (g_pipe[1] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
  db::InstallClientSignalHandlers();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t ours;
  sigemptyset(&ours);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&ours, sig);
  }
  // A program started with them blocked (some launchers do) would never hear them; one that
  // came before this point is acted on now.
  pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

void StartTerminationHandling() {
  if (g_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);  // one ending is enough
    endRun();
  });
}

void SetTerminationAction(std::function<void()> a) { action() = std::move(a); }
