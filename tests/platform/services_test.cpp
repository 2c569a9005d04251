#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/db/db.h"
#include "tests/support/private_server.h"
#include "tests/support/test_db.h"

using testing_support::PrivateServer;
using testing_support::TestDatabase;

namespace {

using testing_support::workerNames;

db::ServiceCredentials credentials() { return testing_support::testCredentials(); }

// A copy of the template database in the folder, for a server of the test's own.
QString copyOfTemplate(const QTemporaryDir& dir, const QString& name) {
  const QString file = dir.filePath(name);
  QFile::copy(testing_support::templateDatabase(), file);
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  return file;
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

// A restore over a database on a server whose server dies in the middle: the database's content
// from before is kept on the server, named in the message, and put back by the next run.
TEST(ServerRestore, AServerKilledDuringTheRestoreGetsTheOldContentBackNextTime) {
  PrivateServer server;
  ASSERT_TRUE(server.started()) << server.error().toStdString();
  const db::ServiceCredentials cred = server.credentials();
  QTemporaryDir dir;
  const QString journal = dir.filePath("journal");

  const QString work = server.at(copyOfTemplate(dir, "work.gdb"));
  {
    db::Connection c;
    c.open({work, cred.user, cred.password});
    c.execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  }
  // The backup to restore holds enough rows for its restore to take a while.
  const QString big = server.at(copyOfTemplate(dir, "big.gdb"));
  {
    db::Connection c;
    c.open({big, cred.user, cred.password});
    c.execute("CREATE TABLE T_BULK (N INTEGER, S VARCHAR(100))");
    c.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 200000) DO BEGIN "
              "INSERT INTO T_BULK VALUES (::I, 'строка строка строка строка'); I = I + 1; END END");
  }
  const QString backup = dir.filePath("big.gbk");
  ASSERT_TRUE(db::backupDatabase(big, backup, cred).ok);

  // The server goes down while the database is being overwritten: after the scratch restore
  // that proves the backup, the second time the rows of the big table come in.
  int bulk = 0;
  bool killed = false;
  db::RestoreOptions o;
  o.journalFolder = journal;
  o.onLine = [&](const QString& line) {
    if (!line.contains("restoring data for table T_BULK") || ++bulk != 2) return;
    killed = server.kill();
  };
  const db::ServiceResult r = db::restoreDatabase(backup, work, cred, o);
  ASSERT_TRUE(killed) << server.error().toStdString();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.contentLost);
  ASSERT_FALSE(r.savedContent.isEmpty());
  EXPECT_TRUE(QFile::exists(r.savedContent));
  // The message names the backup holding the old content, in Russian, the client's words below.
  EXPECT_TRUE(r.error.contains("Оно сохранено на сервере в файле «" + r.savedContent + "»")) << r.error.toStdString();
  EXPECT_TRUE(r.error.contains("Соединение с сервером баз данных «127.0.0.1» прервалось")) << r.error.toStdString();
  ASSERT_EQ(db::interruptedReplaces(journal).size(), 1);

  ASSERT_TRUE(server.restart()) << server.error().toStdString();
  db::InterruptedReplace pending;
  ASSERT_TRUE(db::findInterruptedReplace(journal, work, pending));
  EXPECT_EQ(pending.saved, r.savedContent);
  EXPECT_EQ(pending.backup, backup);
  const db::ServiceResult back = db::undoInterruptedReplace(pending, cred);
  ASSERT_TRUE(back.ok) << back.error.toStdString();
  EXPECT_EQ(workerNames(work, cred), (QStringList{"Администратор", "Сидорова"}));
  db::Connection c;
  c.open({work, cred.user, cred.password});
  EXPECT_EQ(c.scalar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE").toInt(), 0);  // open to everyone again
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='T_BULK'").toInt(), 0);
  EXPECT_TRUE(db::interruptedReplaces(journal).isEmpty());
}

TEST(ServerRestore, ABackupThatCannotBeReadLeavesTheDatabaseAndSaysSoInRussian) {
  PrivateServer server;
  ASSERT_TRUE(server.started()) << server.error().toStdString();
  const db::ServiceCredentials cred = server.credentials();
  QTemporaryDir dir;
  const QString work = server.at(copyOfTemplate(dir, "work.gdb"));
  const QString backup = dir.filePath("a.gbk");
  ASSERT_TRUE(db::backupDatabase(work, backup, cred).ok);
  {
    db::Connection c;
    c.open({work, cred.user, cred.password});
    c.execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  }
  const struct {
    const char* name;
    qint64 keep;  // bytes of the backup kept; -1: other bytes altogether
    const char* lead;
  } cases[] = {
      {"half", 2, "неполна"},
      {"not a backup", -1, "не является резервной копией"},
  };
  QFile whole(backup);
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  for (const auto& c : cases) {
    const QString bad = dir.filePath(QString::fromLatin1(c.name) + ".gbk");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.keep < 0 ? QByteArray(4096, 'x') : bytes.left(bytes.size() / c.keep));
    f.close();
    const db::ServiceResult r = db::restoreDatabase(bad, work, cred);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.contentLost) << c.name;
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.lead))) << c.name << ": " << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(bad)) << c.name;
    EXPECT_EQ(workerNames(work, cred), (QStringList{"Администратор", "Сидорова"})) << c.name;
  }
}
