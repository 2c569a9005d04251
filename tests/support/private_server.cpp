/*
 * Runs a Firebird server for one test by calling an external script with a command and a folder.
 * The constructor starts the server and reads its address and password from the script's output;
 * kill, restart and the destructor go through one helper that reuses the same folder. Failures
 * leave their text in error_, and an empty address means that the server did not start.
 */
#include "tests/support/private_server.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace testing_support {

namespace {
// The script removes its folder on stop: it gets a folder inside ours.
QString serverFolder(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("server")); }
}  // namespace

PrivateServer::PrivateServer() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return;
  }
  QProcess p;
  p.start(QStringLiteral(DILERIX_TEST_SERVER_SCRIPT), {QStringLiteral("start"), serverFolder(dir_)});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    error_ = QString::fromUtf8(p.readAllStandardError());
    return;
  }
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  const QRegularExpression server(QStringLiteral("DILERIX_TEST_SERVER=(\\S+)"));
  const QRegularExpression password(QStringLiteral("DILERIX_TEST_SERVER_PASSWORD=(\\S+)"));
  const auto s = server.match(out);
  const auto w = password.match(out);
  // Both values are needed before either is stored, so a partial answer leaves started() false and
  // the whole output becomes the error text.
  if (!s.hasMatch() || !w.hasMatch()) {
    error_ = out;
    return;
  }
  address_ = s.captured(1);
  password_ = w.captured(1);
}

PrivateServer::~PrivateServer() {
  // This runs before dir_ is destroyed and its folder removed. Without the server's folder there
  // is nothing to stop.
  if (QFileInfo::exists(serverFolder(dir_))) script(QStringLiteral("stop"));
}

bool PrivateServer::script(const QString& command) {
  QProcess p;
  p.start(QStringLiteral(DILERIX_TEST_SERVER_SCRIPT), {command, serverFolder(dir_)});
  const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!ok) error_ = QString::fromUtf8(p.readAllStandardError());
  return ok;
}

bool PrivateServer::kill() { return script(QStringLiteral("kill")); }

bool PrivateServer::restart() { return script(QStringLiteral("restart")); }

}  // namespace testing_support
