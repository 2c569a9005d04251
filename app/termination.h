#pragma once
// Ending the program from outside: SIGTERM (a shutdown of the system or a "kill"), SIGHUP (the
// terminal went away) and SIGINT (Ctrl+C in the terminal that started it) end the run as the
// "Выход" command does, so the user's locks are dropped and the user is marked logged out, at
// any moment of the run and within a few seconds.

#include <functional>

// Takes the three signals for the program, for the whole run. Called first thing in main(),
// before the toolkit starts and before the database client is used: the client's own handlers,
// which shut the embedded engine down at once under whatever the program is doing, are made to
// install themselves now and replaced for good. A signal that comes before the event loop runs
// is kept and acted on at its first turn; long steps outside the loop look at EndingRequested().
void OwnTerminationSignals();

// Once the application object exists. When a signal has come, at the next turn of the event loop
// every question is answered by its default button unseen and every modal window closes at once
// (nobody is there to answer), the current action runs, every running event loop is told to end,
// and what is left of the run has a few seconds to take its objects down.
void StartTerminationHandling();

// What the current stage of the run does when a signal asks it to end: close the main window as
// "Выход" does, close the database manager... Empty: only the event loops end.
void SetTerminationAction(std::function<void()> action);
