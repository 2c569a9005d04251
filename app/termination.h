#pragma once
// Ending the program from outside: SIGTERM (a shutdown of the system or a "kill"), SIGHUP (the
// terminal went away) and SIGINT (Ctrl+C in the terminal that started it) end the run as the
// "Выход" command does, so the user's locks are dropped and the user is marked logged out.

#include <functional>

// Installs the handlers. When a signal arrives, onSignal runs in the user-interface thread at the
// next turn of the event loop, with every question answered by its default button unseen (nobody
// is there to answer it), and then every event loop is told to end.
void InstallTerminationHandlers(std::function<void()> onSignal);

// The Firebird client installs handlers of its own for SIGTERM and SIGINT when it first opens a
// database, and they shut every connection down at once, before the program could drop its locks
// and mark the user logged out. Call this after the first connection to take the signals back;
// the program shuts the client down itself when it ends.
void TakeOverTerminationSignals();

// The signal that ended the run, 0 when none did.
int TerminationSignal();
