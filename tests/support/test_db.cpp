/*
 * Gives each test its own database by copying a template file into a temporary folder and opening
 * the copy. Environment variables choose between the embedded engine and a server over TCP, and
 * that choice decides the connection string, the credentials and whether a connect.ini is written.
 * The template is found or built once per process, on first use. A server run that names no server
 * is skipped before any test opens a database.
 */
#include "tests/support/test_db.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "dbupgrade/kv_schema.h"

namespace testing_support {

namespace {

// A run over the server without a server skips everything, with the reason, instead of
// failing on connections that cannot be made.
class ServerRunEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (overServer() && testServer().isEmpty())
      GTEST_SKIP() << "DILERIX_TEST_SERVER is not set: the tests over TCP need the private Firebird server "
                      "that scripts/test.sh starts (scripts/test-server.sh)";
  }
};

// Registration has to happen before the tests run, so it is done while statics are initialised.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const serverRunEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerRunEnvironment);

}  // namespace

bool overServer() { return qEnvironmentVariable("DILERIX_TEST_TARGET") == QLatin1String("server"); }

QString testServer() { return qEnvironmentVariable("DILERIX_TEST_SERVER"); }

db::ServiceCredentials testCredentials() {
  db::ServiceCredentials c;
  if (overServer()) c.password = qEnvironmentVariable("DILERIX_TEST_SERVER_PASSWORD");
  return c;
}

QString connectionStringOf(const QString& file) {
  // The server resolves the path in its own process, where a path relative to the test's working
  // directory would mean something else.
  return overServer() ? testServer() + u':' + QFileInfo(file).absoluteFilePath() : file;
}

QString templateDatabase() {
  static QString path = [] {
    const QString made = QStringLiteral(DILERIX_TEST_TEMPLATE);
    if (QFileInfo::exists(made)) return made;
    // Static, so that the folder and the template in it outlive this lambda and serve every later
    // copy.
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
  file_ = dir_.filePath(QStringLiteral("test.gdb"));
  path_ = connectionStringOf(file_);
  if (!QFile::copy(templateDatabase(), file_)) throw std::runtime_error("cannot copy the template database");
  // QFile::copy carries the source's permissions over, so a read-only template would otherwise
  // give a database that cannot be written.
  QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
  if (overServer()) {
    QFile ini(dir_.filePath(QStringLiteral("connect.ini")));
    if (!ini.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write connect.ini");
    const db::ServiceCredentials c = testCredentials();
    ini.write("[CONNECT]\r\nuser=" + c.user.toLatin1() + "\r\npassword=" + c.password.toLatin1() + "\r\n");
  }
  connection_ = std::make_unique<db::Connection>();
  connection_->open(params());
}

// The connection is closed before dir_ removes the folder that holds the open file.
TestDatabase::~TestDatabase() { connection_.reset(); }

db::ConnectParams TestDatabase::params() const {
  db::ConnectParams p;
  p.database = path_;
  const db::ServiceCredentials c = testCredentials();
  p.user = c.user;
  p.password = c.password;
  return p;
}

QStringList workerNames(const QString& database, const db::ServiceCredentials& cred) {
  db::Connection c;
  c.open({database, cred.user, cred.password});
  db::Query q(c);
  q.setSql("SELECT NAME FROM WORKERS ORDER BY ID");
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  return names;
}

}  // namespace testing_support
