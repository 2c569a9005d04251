#include "app/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "dbupgrade/kv_schema.h"

namespace {
QString defaultDatabase() { return GetAppDir() + QStringLiteral("/base1/dilerix.gdb"); }

// A new working database is a copy of the template the build made, or made afresh.
void ensureDefaultDatabase() {
  const QString path = defaultDatabase();
  if (QFileInfo::exists(path)) return;
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QString tpl = GetAppDir() + QStringLiteral("/base0/dilerix.gdb");
  if (QFileInfo::exists(tpl) && QFile::copy(tpl, path)) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return;
  }
  ReadConnectIni();
  dbupgrade::createDatabase({path, ConnectUser, ConnectPassword});
}
}  // namespace

bool RunLogin() {
  // Until the login dialog exists: the working database in the program folder and the
  // user it proposes (the default, enabled user).
  try {
    ensureDefaultDatabase();
    dmMain->SetDBPath(defaultDatabase());
    dmMain->Connect();
    CurrentDBName = QStringLiteral("Рабочая база данных");
    CurrentUserID = GetSQLInt(QStringLiteral(
        "SELECT FIRST 1 ID FROM WORKERS WHERE IS_ENABLED=1 ORDER BY IS_DEFAULT DESC, IS_ADMINISTRATOR DESC, ID"));
    RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=CAST('NOW' AS TIMESTAMP) WHERE ID=") +
           QString::number(CurrentUserID));
    return CurrentUserID != 0;
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка подключения к базе данных\r\n\r\n") + ExceptionText(e));
    return false;
  }
}

bool CheckAndUpdate(const QString& connectionString, int targetVersion) {
  Q_UNUSED(targetVersion);
  // Until the upgrade exists, only a database of the current version is accepted.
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

int RunDatabaseManager() {
  ShowInfo(QStringLiteral("Менеджер баз данных в этой версии программы недоступен."));
  return 0;
}

AccessCheck DefaultAccessCheck() {
  // Every user may run every command until the rights of users are kept.
  return [](QAction*, int) { return true; };
}
