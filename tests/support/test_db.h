#pragma once
// A fresh database of the current schema in a private temporary folder, for one test.

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "platform/db/db.h"
#include "tests/support/qt_print.h"

namespace testing_support {

class TestDatabase {
 public:
  TestDatabase();  // a copy of the template database, opened
  ~TestDatabase();

  db::Connection& connection() { return *connection_; }
  const QString& path() const { return path_; }
  QString dir() const { return dir_.path(); }
  db::ConnectParams params() const;

 private:
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<db::Connection> connection_;
};

// The template the test run made, or one made now when a test binary runs on its own.
QString templateDatabase();

}  // namespace testing_support
