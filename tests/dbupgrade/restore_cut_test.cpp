// A restore over a database on a server, cut short by the server dying at each stage of it, seen
// afterwards from other workstations: another program folder and another home folder, so nothing
// of the machine that ran the restore helps them. A database left without its content is told so
// at their login, with where its content from before is kept; their database manager offers it
// back and puts it back, or restores it again without a backup of the empty database taking the
// place of the content kept. A restore cut short before it touched the database leaves it as it was,
// and the files it left on the server go with the next look of a manager; files of any other
// naming stay.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "core/kv_dbpath.h"
#include "platform/db/db.h"
#include "tests/support/private_server.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::PrivateServer;

namespace {

using testing_support::workerNames;

struct Shown {
  QString kind;
  QString text;
};

struct StationRun {
  bool ended = false;  // false: the watchdog ended it
  QList<Shown> shown;
  QStringList users;  // a login's list of users
  bool attached = false;  // ... and whether it still holds the database
};

// A workstation of its own: its program folder lists the database, its home folder is empty.
struct Station {
  Station(const QString& database, const QString& password) {
    WriteDatabaseList({{QStringLiteral("Серверная"), database}}, folder.filePath("databases.txt"));
    QFile ini(folder.filePath("connect.ini"));
    if (ini.open(QIODevice::WriteOnly)) ini.write("[CONNECT]\r\nuser=SYSDBA\r\npassword=" + password.toLatin1() + "\r\n");
  }
  StationRun run(const char* mode, const QString& backup = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QString::fromLatin1(mode), folder.path()};
    if (!backup.isEmpty()) arguments << backup;
    p.start(QStringLiteral(STATION_PROBE), arguments);
    StationRun r;
    r.ended = p.waitForFinished(90000);
    if (!r.ended) {
      p.kill();
      p.waitForFinished();
    }
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
      if (line.startsWith("users:")) {
        r.users = line.mid(6).split(u',', Qt::SkipEmptyParts);
        continue;
      }
      if (line.startsWith("attached:")) {
        r.attached = line.mid(9) == "yes";
        continue;
      }
      r.shown << Shown{line.section(u'\t', 0, 0), line.section(u'\t', 1).replace("\\n", "\n")};
    }
    return r;
  }
  QTemporaryDir folder;
  QTemporaryDir home;
};

QString joined(const QList<Shown>& shown) {
  QStringList l;
  for (const Shown& s : shown) l << s.kind + ": " + s.text;
  return l.join("\n----\n");
}

}  // namespace

TEST(CutRestore, EveryWorkstationTellsItAndAnyManagerPutsTheContentBack) {
  testing_support::qtApp();
  PrivateServer server;
  ASSERT_TRUE(server.started()) << server.error().toStdString();
  const db::ServiceCredentials cred = server.credentials();
  QTemporaryDir dir;

  // The database as it is before any restore: rows enough for each stage to take a moment, and a
  // user the backup to restore does not have.
  const QString base = dir.filePath("base.gdb");
  ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), base));
  QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner);
  const QString backup = dir.filePath("restore.gbk");
  {
    db::Connection c;
    c.open({server.at(base), cred.user, cred.password});
    c.execute("CREATE TABLE T_BULK (N INTEGER, S VARCHAR(100))");
    c.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 200000) DO BEGIN "
              "INSERT INTO T_BULK VALUES (::I, 'строка строка строка строка'); I = I + 1; END END");
    c.close();
    ASSERT_TRUE(db::backupDatabase(server.at(base), backup, cred).ok);
    c.open({server.at(base), cred.user, cred.password});
    c.execute("INSERT INTO WORKERS (ID, NAME) VALUES (77, 'Сидорова')");
  }
  const QStringList before{"Администратор", "Сидорова"};

  const struct {
    const char* stage;
    const char* line;  // the service's line at which the server dies
    int time;          // ... the time it is given
    bool waits;        // the database was being overwritten
    bool again;        // the second manager restores it again instead of taking the content back
  } cases[] = {
      {"proving the backup in a scratch copy", "restoring data for table T_BULK", 1, false, false},
      {"saving the content on the server", "writing data for table T_BULK", 1, false, false},
      {"overwriting the database", "restoring data for table T_BULK", 2, true, false},
      {"overwriting the database, restored again", "restoring data for table T_BULK", 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    const QString file = dir.filePath("work.gdb");
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(base, file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const QString work = server.at(file);
    // Files beside the database of names the restore does not give its own.
    const QStringList others{file + ".restoring.keep", file + ".before-restore.mine.gbk", file + ".restore-note.txt"};
    for (const QString& o : others) {
      QFile f(o);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("not the restore's");
    }

    // The first manager's restore, and the server dying under it.
    QTemporaryDir home;
    db::RestoreOptions o;
    o.journalFolder = home.filePath("journal");
    int seen = 0;
    bool killed = false;
    o.onLine = [&](const QString& line) {
      if (!killed && line.contains(QLatin1String(c.line)) && ++seen == c.time) killed = server.kill();
    };
    const db::ServiceResult cut = db::restoreDatabase(backup, work, cred, o);
    ASSERT_TRUE(killed) << server.error().toStdString();
    EXPECT_FALSE(cut.ok);
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    const QStringList saved = QDir(dir.path()).entryList({"work.gdb.before-restore.20*.gbk"}, QDir::Files);

    // Another workstation's login.
    Station login(work, cred.password);
    const StationRun atLogin = login.run("login");
    ASSERT_TRUE(atLogin.ended) << "the login did not end";
    if (c.waits) {
      ASSERT_EQ(saved.size(), 1) << saved.join(' ').toStdString();
      ASSERT_EQ(atLogin.shown.size(), 1) << joined(atLogin.shown).toStdString();
      EXPECT_EQ(atLogin.shown[0].kind, "error");
      const QString text = atLogin.shown[0].text;
      EXPECT_TRUE(text.startsWith("Восстановление базы данных «Серверная» из резервной копии было прервано"))
          << text.toStdString();
      EXPECT_TRUE(text.contains("сохранено на сервере в файле\n" + dir.filePath(saved[0]) + "\n")) << text.toStdString();
      EXPECT_TRUE(text.contains("Менеджер баз данных")) << text.toStdString();
      EXPECT_TRUE(atLogin.users.isEmpty());
      // The database admits one attachment until it has its content: the login lets it go.
      EXPECT_FALSE(atLogin.attached);
    } else {
      EXPECT_TRUE(atLogin.shown.isEmpty()) << joined(atLogin.shown).toStdString();
      EXPECT_EQ(atLogin.users, before);
    }

    // Another workstation's database manager: its connection test, or a restore.
    Station manager(work, cred.password);
    const StationRun atManager = manager.run(c.again ? "restore" : "test", c.again ? backup : QString());
    ASSERT_TRUE(atManager.ended) << "the manager did not end";
    const QString all = joined(atManager.shown);
    if (c.again) {
      // The loss warning, the offer declined, the restore done: the content kept is named.
      ASSERT_EQ(atManager.shown.size(), 3) << all.toStdString();
      EXPECT_TRUE(atManager.shown[1].text.contains(dir.filePath(saved[0]))) << all.toStdString();
      EXPECT_TRUE(atManager.shown[1].text.contains("восстановить базу данных заново")) << all.toStdString();
      EXPECT_TRUE(atManager.shown[2].text.startsWith("База данных восстановлена из файла\n\n" + backup +
                                                    "\n\nПрежнее содержимое базы данных сохранено на сервере в файле\n" +
                                                    dir.filePath(saved[0])))
          << all.toStdString();
    } else if (c.waits) {
      ASSERT_EQ(atManager.shown.size(), 3) << all.toStdString();
      EXPECT_EQ(atManager.shown[0].kind, "warning");
      EXPECT_TRUE(atManager.shown[0].text.contains("было прервано")) << all.toStdString();
      EXPECT_TRUE(atManager.shown[0].text.contains(dir.filePath(saved[0]))) << all.toStdString();
      EXPECT_TRUE(atManager.shown[0].text.endsWith("Вернуть прежнее содержимое базы данных из этого файла?"))
          << all.toStdString();
      EXPECT_EQ(atManager.shown[1].kind, "information");
      EXPECT_TRUE(atManager.shown[1].text.contains("возвращено из файла")) << all.toStdString();
    } else {
      ASSERT_EQ(atManager.shown.size(), 1) << all.toStdString();
    }
    if (!c.again) {
      EXPECT_TRUE(atManager.shown.last().text.startsWith("Тест пройден.")) << all.toStdString();
    }

    // The content from before (or the backup's), open to everyone; what the restore left is gone,
    // the content it saved is kept, and files of other names are as they were.
    EXPECT_EQ(workerNames(work, cred), c.again ? QStringList{"Администратор"} : before);
    {
      db::Connection check;
      check.open({work, cred.user, cred.password});
      EXPECT_EQ(check.scalar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE").toInt(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(file + ".restoring"));
    EXPECT_FALSE(QFileInfo::exists(file + ".restore-note"));
    EXPECT_EQ(QDir(dir.path()).entryList({"work.gdb.before-restore.20*.gbk"}, QDir::Files).size(), c.waits ? 1 : 0);
    for (const QString& other : others) {
      QFile f(other);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << other.toStdString();
      EXPECT_EQ(f.readAll(), "not the restore's");
    }
    // The first manager's own note is of a database that has its content again: nothing waits.
    db::InterruptedReplace pending;
    EXPECT_EQ(db::findUnfinishedReplace(o.journalFolder, work, cred, pending), db::ReplaceState::None);
    EXPECT_TRUE(db::interruptedReplaces(o.journalFolder).isEmpty());
    for (const QString& s : QDir(dir.path()).entryList({"work.gdb.before-restore.*"}, QDir::Files))
      if (!others.contains(dir.filePath(s))) QFile::remove(dir.filePath(s));
  }
}
