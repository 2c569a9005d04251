#pragma once
// The Firebird client as a whole, beyond single connections.

namespace db {

// The client installs handlers of its own for SIGINT and SIGTERM the first time anything is
// attached, and they shut the engine down at once, under whatever the program is doing then.
// This makes the client install them now, without opening anything and without starting the
// embedded engine, so that handlers the program installs afterwards replace them for the rest of
// the run (the client installs its handlers only once).
void InstallClientSignalHandlers();

// For the console tools: the client's handlers are installed and replaced at once by the
// system's default action, so a termination signal ends the tool where it stands, as kill -9
// would, and never inside an engine shutdown that keeps the engine's machine-wide lock. The next
// run finishes or undoes what the tool left.
void LeaveTerminationSignalsToTheSystem();

// Shuts the client down: every attachment and service of this process is closed and the
// embedded engine's threads end. Nothing can be opened afterwards. Safe to call more than once.
void ShutdownClient();

// Told by the services when an embedded service (a backup, a restore run by the engine inside
// this process) has given its last line: ShutdownClient() gives its thread time to leave the
// engine before the engine is unloaded.
void NoteEmbeddedServiceEnded();

// Arranges that the client is shut down when the process exits by any path that runs exit
// handlers (the end of main, exit() called by a library when the display goes away). Call it
// after the first attachment: the engine, loaded then, registers its own exit handlers, and
// ours must run before them, or its threads meet its already destroyed objects.
void ShutdownClientAtExit();

}  // namespace db
