// Start-up of the program. The main window, the login and the database manager are not
// there yet: for now the program makes sure its working database exists and says where.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "dbupgrade/kv_schema.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Дилерикс"));

  const QString appDir = QCoreApplication::applicationDirPath();
  const QString dbFile = QDir(appDir).filePath(QStringLiteral("base1/dilerix.gdb"));
  db::ConnectParams params;
  params.database = dbFile;
  params.password = QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD);

  QString text;
  try {
    bool created = false;
    if (!QFileInfo::exists(dbFile)) {
      QDir().mkpath(QFileInfo(dbFile).absolutePath());
      dbupgrade::createDatabase(params);
      created = true;
    }
    db::Connection c;
    c.open(params);
    const int version = c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt();
    const int users = c.scalar(QStringLiteral("SELECT COUNT(*) FROM WORKERS")).toInt();
    text = QStringLiteral("%1 рабочая база данных:\n%2\n\nВерсия структуры: %3\nПользователей: %4")
               .arg(created ? QStringLiteral("Создана") : QStringLiteral("Открыта"), dbFile)
               .arg(version)
               .arg(users);
  } catch (const db::Error& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось открыть рабочую базу данных %1\n\n%2").arg(dbFile, e.message()));
    return 1;
  }
  QMessageBox::information(nullptr, QStringLiteral("Информация"), text);
  return 0;
}
