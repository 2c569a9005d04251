#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/db/db.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

db::ServiceCredentials credentials() { return testing_support::testCredentials(); }

QStringList workerNames(const QString& path) {
  db::Connection c;
  c.open({path, credentials().user, credentials().password});
  db::Query q(c);
  q.setSql("SELECT NAME FROM WORKERS ORDER BY ID");
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  return names;
}

}  // namespace

TEST(Services, BackupThenRestoreToANewFileGivesTheSameRows) {
  TestDatabase t;
  t.connection().execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  t.connection().close();
  const QString backup = t.dir() + "/copies/a.gbk";  // the folder is made on the way
  // A server writes the file itself and makes no folders of the workstation's.
  if (testing_support::overServer()) QDir().mkpath(t.dir() + "/copies");
  QStringList lines;
  const auto b = db::backupDatabase(t.path(), backup, credentials(), [&](const QString& l) { lines << l; });
  ASSERT_TRUE(b.ok) << b.error.toStdString();
  EXPECT_FALSE(lines.isEmpty());
  EXPECT_GT(QFileInfo(backup).size(), 0);

  const QString restored = t.at("restored.gdb");
  const auto r = db::restoreDatabase(backup, restored, credentials());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(workerNames(restored), (QStringList{QStringLiteral("Администратор"), QStringLiteral("Сидорова")}));

  // Restoring over an existing database replaces it.
  {
    db::Connection c;
    c.open({restored, credentials().user, credentials().password});
    c.execute("DELETE FROM WORKERS");
  }
  const auto again = db::restoreDatabase(backup, restored, credentials());
  ASSERT_TRUE(again.ok) << again.error.toStdString();
  EXPECT_EQ(workerNames(restored).size(), 2);
  EXPECT_FALSE(QFileInfo::exists(t.dir() + "/restored.gdb.restoring"));
}

TEST(Services, RestoreFromATruncatedBackupFailsAndLeavesTheDatabaseIntact) {
  TestDatabase t;
  t.connection().close();
  const QString backup = t.dir() + "/a.gbk";
  ASSERT_TRUE(db::backupDatabase(t.path(), backup, credentials()).ok);
  {
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
  }
  const auto r = db::restoreDatabase(backup, t.path(), credentials());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_EQ(workerNames(t.path()), QStringList{QStringLiteral("Администратор")});
  EXPECT_FALSE(QFileInfo::exists(t.file() + ".restoring"));

  EXPECT_FALSE(db::restoreDatabase(backup, t.at("fresh.gdb"), credentials()).ok);
  EXPECT_FALSE(QFileInfo::exists(t.dir() + "/fresh.gdb"));  // no half-restored file is left
}

TEST(Services, RestoreRefusesToReplaceADatabaseInUse) {
  TestDatabase t;
  const QString backup = t.dir() + "/a.gbk";
  ASSERT_TRUE(db::backupDatabase(t.path(), backup, credentials()).ok);
  t.connection().execute("INSERT INTO WORKERS (ID, NAME) VALUES (78, 'X')");  // still attached
  const auto r = db::restoreDatabase(backup, t.path(), credentials());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(t.connection().scalar("SELECT COUNT(*) FROM WORKERS").toInt(), 2);
}

TEST(Services, MissingFilesFailHonestly) {
  TestDatabase t;
  EXPECT_FALSE(db::backupDatabase(t.at("none.gdb"), t.dir() + "/x.gbk", credentials()).ok);
  const auto r = db::restoreDatabase(t.dir() + "/none.gbk", t.at("y.gdb"), credentials());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
}

TEST(Services, ServerVersionAndRootFolder) {
  const db::ServerInfo info =
      db::serverInfo(testing_support::overServer() ? testing_support::testServer() : QString(), credentials());
  EXPECT_TRUE(info.version.contains("Firebird")) << info.version.toStdString();
  EXPECT_FALSE(info.rootDir.isEmpty());
  EXPECT_FALSE(info.rootDir.endsWith('/'));
}
