#include "app/session.h"
#include "app/termination.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "core/kv_access.h"
#include "core/kv_db_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_ending.h"
#include "core/kv_startup.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_users.h"
#include "dbupgrade/kv_db_manager.h"
#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_update_window.h"
#include "platform/file/save.h"
#include "records/kv_dldb_tools.h"

namespace {
QString defaultDatabase() { return GetAppDir() + QStringLiteral("/base1/dilerix.gdb"); }

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// A new working database is a copy of the template the build made, or made afresh. What fails is
// said with the file and the system's words (a program folder the user may not write to, a full
// disk).
void ensureDefaultDatabase() {
  const QString path = defaultDatabase();
  if (QFileInfo::exists(path)) return;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir() && ::mkdir(QFile::encodeName(folder).constData(), 0777) != 0)
    fail(QStringLiteral("Не удается создать папку «%1».\r\n\r\n%2")
             .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
  const QString tpl = GetAppDir() + QStringLiteral("/base0/dilerix.gdb");
  QFile source(tpl);
  if (source.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
      fail(QStringLiteral("Не удается прочитать шаблон базы данных «%1».\r\n\r\n%2").arg(tpl, source.errorString()));
    try {
      file::saveWhole(path, bytes);
    } catch (const file::Error& e) {
      fail(e.message());
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return;
  }
  ReadConnectIni();
  dbupgrade::createDatabase({path, ConnectUser, ConnectPassword});
}

void ensureDefaultDatabaseList() {
  if (QFileInfo::exists(DatabasesFileName())) return;
  ensureDefaultDatabase();
  WriteDatabaseList({{QStringLiteral("Рабочая база данных"), defaultDatabase()}});
}
}  // namespace

bool RunLogin() {
  // A first start on this machine finds no list of databases: the working database in the
  // program folder becomes its one entry, so that the program starts without the manager.
  try {
    ensureDefaultDatabaseList();
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка создания рабочей базы данных\r\n\r\n") + ExceptionText(e));
  }
  TfmAccess fm;
  fm.CheckClock = [] { return CheckServerClock(); };
  return ShowModal(fm) == 1 && dmMain->Connected();
}

bool CheckAndUpdate(const QString& connectionString, int targetVersion) {
  if (!dbupgrade::CheckAndUpdate(connectionString, targetVersion)) return false;
  // The program works only on the structure it was built for, whatever the upgrade reached.
  ReadConnectIni();
  db::Connection probe;
  probe.open({connectionString, ConnectUser, ConnectPassword});
  const int version = probe.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt();
  if (version == dbupgrade::SchemaVersion) return true;
  ShowError(QStringLiteral("Версия структуры базы данных %1, программа работает с версией %2.")
                .arg(version)
                .arg(dbupgrade::SchemaVersion));
  return false;
}

int RunDatabaseManager(bool alone) {
  // The manager is the main window; the data module, made after it, only lends its connection.
  TfmDBManager fm;
  // A signal closes the manager as its own "Выход" does, which keeps the list of databases.
  SetTerminationAction([&fm] { fm.close(); });
  dmMain = new TdmMain(false, qApp);
  // The folders are known now that the data module has read the local settings.
  if (alone) Guarded([] { RemoveLeftovers(); });
  ShareProgramRun();
  int rc = 0;
  if (!EndingRequested()) {
    fm.show();
    rc = QApplication::exec();
  }
  ArmEndingWatchdog(kEndingSeconds);
  SetTerminationAction({});
  delete dmMain;
  dmMain = nullptr;
  return rc;
}

AccessCheck DefaultAccessCheck() {
  // A refusal is thrown with its text: the dispatcher shows it and the command does not run.
  return [](QAction* action, int place) { return CheckActionAccess(action, place); };
}
