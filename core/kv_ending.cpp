/*
 * Records the first termination signal and runs a thread that ends the process when a deadline
 * passes. Signal handlers and ordinary code both lower g_deadline through armAt and post g_wake;
 * the watch thread reads the deadline again after each wake and calls endNow once it is reached.
 * InitEndingWatchdog must have succeeded for a deadline to be enforced.
 */
#include "core/kv_ending.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

// Later than any real deadline, so the first armAt always replaces it.
constexpr std::int64_t kNotArmed = INT64_MAX;
constexpr std::int64_t kNsPerSecond = 1000000000;

// Lock-free atomics only: the signal handler writes them.
std::atomic<int> g_signal{0};
std::atomic<std::int64_t> g_deadline{kNotArmed};  // on the monotonic clock, in nanoseconds
// Set only once g_wake is initialised; armAt must not post the semaphore before that.
std::atomic<bool> g_started{false};
std::atomic<const char*> g_leavable{nullptr};  // the work a signal leaves where it stands
sem_t g_wake;

std::int64_t nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Only lowers the deadline: with 15 s left, arming 3 s takes effect, while the reverse changes
// nothing. A failed exchange reloads current, so a racing earlier deadline wins.
void armAt(std::int64_t deadline) {
  std::int64_t current = g_deadline.load();
  while (deadline < current && !g_deadline.compare_exchange_weak(current, deadline)) {
  }
  if (g_started.load()) ::sem_post(&g_wake);
}

[[noreturn]] void leave(const char* what) {
  char line[512];
  // snprintf returns the length the full text would have had, so the write below is capped at what
  // fits in the buffer.
  const int n = std::snprintf(line, sizeof line,
                              "Дилерикс (процесс %d): по сигналу %d работа завершена, не дожидаясь конца операции "
                              "«%s»; незавершенное уберет или закончит следующий запуск.\n",
                              static_cast<int>(::getpid()), g_signal.load(), what);
  if (n > 0) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1));
  }
  // The engine's threads are inside the work: no exit handler may wait for them.
  ::_exit(0);
}

[[noreturn]] void endNow() {
  // Without a signal, a deadline the run set itself ends with status 1 even while leavable work is
  // registered.
  if (const char* what = g_leavable.load(); what && g_signal.load() != 0) leave(what);
  char line[256];
  const int sig = g_signal.load();
  const int n = sig ? std::snprintf(line, sizeof line,
                                    "Дилерикс (процесс %d): работа не завершилась за отведенное время после сигнала "
                                    "%d; процесс завершен принудительно.\n",
                                    static_cast<int>(::getpid()), sig)
                    : std::snprintf(line, sizeof line,
                                    "Дилерикс (процесс %d): работа не завершилась за %d с; процесс завершен "
                                    "принудительно.\n",
                                    static_cast<int>(::getpid()), kEndingSeconds);
  if (n > 0) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(n));
  }
  // No exit handlers: they are what may be stuck. The kernel releases the engine's file locks
  // with the process.
  ::_exit(1);
}

void watch() {
  for (;;) {
    const std::int64_t deadline = g_deadline.load();
    if (deadline == kNotArmed) {
      // A signal handler can interrupt the wait with EINTR; only a real post goes on to read the
      // deadline again.
      while (::sem_wait(&g_wake) != 0 && errno == EINTR) {
      }
      continue;
    }
    if (deadline <= nowNs()) endNow();
    // Splits nanoseconds for timespec: 12500000000 becomes 12 s and 500000000 ns.
    const timespec until{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
    ::sem_clockwait(&g_wake, CLOCK_MONOTONIC, &until);  // woken early when the moment comes closer
  }
}

}  // namespace

int EndingSignal() { return g_signal.load(); }

bool EndingRequested() { return g_signal.load() != 0; }

void InitEndingWatchdog() {
  if (g_started.load()) return;
  if (::sem_init(&g_wake, 0, 0) != 0) return;
  std::thread(watch).detach();
  g_started.store(true);
  // A deadline armed before g_started was set posted nothing, so the thread is woken for it here.
  if (g_deadline.load() != kNotArmed) ::sem_post(&g_wake);
}

// The first signal's number is kept. A repeated signal can still shorten the wait: after one at 0
// s (limit 15 s), another at 5 s during leavable work moves the end to 7 s, at time scale 1.
void RequestEndingFromSignal(int sig) {
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig);
  armAt(nowNs() + (g_leavable.load() ? kLeavingSeconds : kEndingSeconds) * kNsPerSecond);
}

void ArmEndingWatchdog(int seconds) { armAt(nowNs() + static_cast<std::int64_t>(seconds) * kNsPerSecond); }

// Remembers the work registered before it, so nested objects must be destroyed in reverse order,
// as scopes do.
LeavableWork::LeavableWork(const char* what) : outer_(g_leavable.exchange(what)) {}

LeavableWork::~LeavableWork() { g_leavable.store(outer_); }

void LeaveWorkIfEnding(const char* what) {
  if (g_signal.load() != 0) leave(what);
}

double EndingWatchdogSecondsLeftForTesting() {
  const std::int64_t deadline = g_deadline.load();
  if (deadline == kNotArmed) return -1;
  return static_cast<double>(deadline - nowNs()) / kNsPerSecond;
}

// The thread keeps running; if it was waiting for an old deadline, it wakes, finds kNotArmed and
// goes idle.
void ResetEndingForTesting() {
  g_signal.store(0);
  g_leavable.store(nullptr);
  g_deadline.store(kNotArmed);
}
