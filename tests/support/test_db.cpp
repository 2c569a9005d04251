#include "tests/support/test_db.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "dbupgrade/kv_schema.h"

namespace testing_support {

QString templateDatabase() {
  static QString path = [] {
    const QString made = QStringLiteral(DILERIX_TEST_TEMPLATE);
    if (QFileInfo::exists(made)) return made;
    static QTemporaryDir own;
    const QString p = own.filePath(QStringLiteral("template.gdb"));
    db::ConnectParams params;
    params.database = p;
    dbupgrade::createDatabase(params);
    return p;
  }();
  return path;
}

TestDatabase::TestDatabase() {
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
  path_ = dir_.filePath(QStringLiteral("test.gdb"));
  if (!QFile::copy(templateDatabase(), path_)) throw std::runtime_error("cannot copy the template database");
  QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  connection_ = std::make_unique<db::Connection>();
  connection_->open(params());
}

TestDatabase::~TestDatabase() { connection_.reset(); }

db::ConnectParams TestDatabase::params() const {
  db::ConnectParams p;
  p.database = path_;
  return p;
}

}  // namespace testing_support
