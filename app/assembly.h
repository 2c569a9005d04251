#pragma once
// The program put together: the main window with the data module it creates, the rights check
// that runs before every command, the service object with the timers and service commands, the
// hooks of the car-record tools, and the commands whose windows live in libraries above core.
// main() and the tests build the program through this one function, so a window that a menu
// should open but nothing connects shows up in a test, not in the hands of a user.

class TfmMain;
class TMainServices;

struct ProgramAssembly {
  TfmMain* main = nullptr;          // nullptr when the data module could not be created
  TMainServices* services = nullptr;  // owned by the main window
};

// Creates and wires the main window. The caller owns the main window; the data module
// (dmMain) is owned by the application object. On failure the message has been shown.
ProgramAssembly AssembleProgram();
