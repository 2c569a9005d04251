#include "app/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "core/kv_ui.h"

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signal = 0;

void onSignal(int sig) {
  // Only what is safe inside a signal handler: the event loop reads the byte.
  g_signal = sig;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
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

}  // namespace

void InstallTerminationHandlers(std::function<void()> handler) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &byte, 1);
    notifier->setEnabled(false);  // one ending is enough
    static UnattendedMessages unattended;
    static UnattendedModal unattendedModal;
    Messages::setInstance(&unattended);
    ModalRunner::setInstance(&unattendedModal);
    Guarded(handler);
    QCoreApplication::exit(0);
  });
  TakeOverTerminationSignals();
}

void TakeOverTerminationSignals() {
  if (g_pipe[1] < 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

int TerminationSignal() { return g_signal; }
