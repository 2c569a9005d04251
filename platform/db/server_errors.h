#pragma once
// Internal: attaching to a database server, and what a workstation is told when the server
// cannot be reached or refuses it.

#include <firebird/Interface.h>

#include "platform/db/db.h"
#include "platform/db/fbapi.h"

namespace db::fb {

// A server that accepts the connection but never answers (a stopped process, another program
// on the port) would keep the workstation waiting for minutes without this limit.
constexpr int kConnectTimeoutSeconds = 10;

// Raises a failed attachment to a server (a database or its service manager) as an Error
// whose message names the server and says what to check, with the client's own words below.
// Failures of the embedded engine, and those without a clearer explanation, are raised as
// raise() does.
[[noreturn]] void raiseConnectError(const Firebird::FbException& e, const Location& where);

// Runs an attachment and turns a client error into db::Error as above.
template <class F>
auto guardedConnect(const Location& where, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Firebird::FbException& e) {
    raiseConnectError(e, where);
  }
}

}  // namespace db::fb
