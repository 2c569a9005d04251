#pragma once
// A fresh database of the current schema in a private temporary folder, for one test.
//
// A test program runs its databases on the embedded engine, or, when it runs with
// DILERIX_TEST_TARGET=server, over TCP through the private Firebird server that scripts/test.sh
// starts (scripts/test-server.sh), named by DILERIX_TEST_SERVER ("127.0.0.1/port") and
// DILERIX_TEST_SERVER_PASSWORD. Without that server such a run skips every test. The server runs
// as the same user on the same machine, so the database files are in the same folders either way.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "platform/db/db.h"
#include "tests/support/qt_print.h"

namespace testing_support {

// The tests of this run go to the test server.
bool overServer();
// The test server's address ("127.0.0.1/port"), empty when none is running.
QString testServer();
// The credentials the databases of this run are opened with.
db::ServiceCredentials testCredentials();
// How this run's tests open a database file: the file itself, or the server and the file.
QString connectionStringOf(const QString& file);

class TestDatabase {
 public:
  TestDatabase();  // a copy of the template database, opened
  ~TestDatabase();

  db::Connection& connection() { return *connection_; }
  // The connection string of the database (the file itself on the embedded engine).
  const QString& path() const { return path_; }
  // The database file on disk.
  const QString& file() const { return file_; }
  // Its folder; over the server it also holds the "connect.ini" with the server's password, so
  // that a data module with this folder as its program folder logs in to the server.
  QString dir() const { return dir_.path(); }
  // A connection string for another database in the folder.
  QString at(const QString& fileName) const { return connectionStringOf(dir_.filePath(fileName)); }
  db::ConnectParams params() const;

 private:
  QTemporaryDir dir_;
  QString file_;
  QString path_;
  std::unique_ptr<db::Connection> connection_;
};

// The names of the WORKERS of the database, by ID: what a backup, restore or copy must keep.
QStringList workerNames(const QString& database, const db::ServiceCredentials& cred = testCredentials());

// The template the test run made, or one made now when a test binary runs on its own.
QString templateDatabase();

}  // namespace testing_support
