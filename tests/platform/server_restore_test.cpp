// A restore over a database on a server whose server dies in the middle: the database's content
// from before is kept on the server, named in the message, and put back by the next run.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/db/db.h"
#include "tests/support/private_server.h"
#include "tests/support/test_db.h"

using testing_support::PrivateServer;

namespace {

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

QString copyOfTemplate(const QTemporaryDir& dir, const QString& name) {
  const QString file = dir.filePath(name);
  QFile::copy(testing_support::templateDatabase(), file);
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  return file;
}

}  // namespace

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
