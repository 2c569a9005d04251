#pragma once
// How a run ends when it is told to from outside (SIGTERM, SIGHUP, SIGINT) or decides to end
// itself, and the watchdog that ends the process when the orderly end does not finish in time.
//
// The embedded database engine holds a lock shared by the whole machine while it starts and shuts
// down; a process stuck in an engine call at its end would stall every program on the machine
// that opens a local database. The watchdog makes sure no process of ours outlives its end by
// more than a few seconds, whatever call it is stuck in.

// The checking build (sanitizers) runs several times slower and checks for leaks at exit: its time
// limits are that much longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEndingTimeScale = 4;
#else
constexpr int kEndingTimeScale = 1;
#endif
// The seconds an orderly end may take from the moment the run decided to end.
constexpr int kEndingSeconds = 15 * kEndingTimeScale;
// The seconds left for taking the objects down once the user's session has been closed after a
// signal: what remains is detaching from the databases and freeing memory.
constexpr int kUnwindingSeconds = 3 * kEndingTimeScale;

// The termination signal that asked the run to end; 0 while none did.
int EndingSignal();
bool EndingRequested();

// Starts the watchdog's thread, idle until the run decides to end. Called once, early in main(),
// before any signal handler that may arm it is installed.
void InitEndingWatchdog();

// Records that a signal asked the run to end and arms the watchdog for kEndingSeconds. Safe in a
// signal handler.
void RequestEndingFromSignal(int sig);

// Arms the watchdog: unless the process has ended within `seconds` from now, it writes one line to
// the standard error stream (the program's log under a desktop session) and ends the process.
// A later call can only bring the moment closer. Without InitEndingWatchdog it does nothing.
void ArmEndingWatchdog(int seconds);

// Work inside the engine that cannot be stopped part way (a backup, a restore, an upgrade) is left
// where it stands once a signal has asked the run to end: the process ends with status 0 after
// one line in the log naming the work, and the next run removes or finishes what the work left.
// While one of these lives, a signal gives the run kLeavingSeconds to close its windows (keeping
// the list of databases, say) before the watchdog leaves the work; `what` (UTF-8) must outlive it.
class LeavableWork {
 public:
  explicit LeavableWork(const char* what);
  ~LeavableWork();
  LeavableWork(const LeavableWork&) = delete;
  LeavableWork& operator=(const LeavableWork&) = delete;

 private:
  const char* outer_;
};
constexpr int kLeavingSeconds = 2 * kEndingTimeScale;

// Leaves the work at once when a signal has come (see LeavableWork); nothing otherwise.
void LeaveWorkIfEnding(const char* what);

// Tests only: the watchdog's moment, in seconds from now (negative: not armed).
double EndingWatchdogSecondsLeftForTesting();
void ResetEndingForTesting();
