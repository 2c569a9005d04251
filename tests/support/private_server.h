#pragma once
// A Firebird server of one test's own (scripts/test-server.sh), for tests that stop it under
// the program's feet: killed as a crash would end it, started again on the same port.

#include <QString>
#include <QTemporaryDir>

#include "platform/db/db.h"

namespace testing_support {

class PrivateServer {
 public:
  PrivateServer();  // starts it; started() tells whether that worked
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool started() const { return !address_.isEmpty(); }
  const QString& error() const { return error_; }
  // "127.0.0.1/port"
  const QString& address() const { return address_; }
  db::ServiceCredentials credentials() const { return {QStringLiteral("SYSDBA"), password_}; }
  // The connection string of a file on this machine, through this server.
  QString at(const QString& file) const { return address_ + u':' + file; }

  bool kill();     // SIGKILL, at once
  bool restart();  // the same port and password

 private:
  bool script(const QString& command);

  QTemporaryDir dir_;
  QString address_;
  QString password_;
  QString error_;
};

}  // namespace testing_support
