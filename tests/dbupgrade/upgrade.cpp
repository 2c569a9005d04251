// The upgrade from version 0: the steps, the backup, the restore and the refusals.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <optional>

#include "dbupgrade/kv_update.h"
#include "platform/file/claim.h"
#include "tests/dbupgrade/version0_db.h"
#include "tests/support/test_db.h"

using namespace dbupgrade;

namespace {

using testing_support::version0Template;

// Gives each test its own copy of the version 0 database in a temporary folder, so steps can alter
// it freely. Tests drive an Upgrader through upgrade(), which reports into the lists and counters
// here, and then look at the result through value(), version() and hasColumn(). The logs are not
// cleared between runs, so a test with two runs sees the output of both.
struct UpgradeRun : ::testing::Test {
  QTemporaryDir dir;
  QString file;
  QString backups;
  QStringList info, monitor;
  std::map<QString, int> ticks;  // progress advances per step label
  QString stage;

  void SetUp() override {
    file = dir.filePath(QStringLiteral("base.gdb"));
    backups = dir.filePath(QStringLiteral("backups"));
    QDir().mkpath(backups);  // a server writes its backups only into an existing folder
    ASSERT_TRUE(QFile::copy(version0Template(), file));
    // QFile::copy carries the template's permissions over, so the copy is made writable here
    // whatever the template has.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  }
  // The path goes through connectionStringOf and the login comes from testCredentials, so the same
  // tests can run on a local file or through a server.
  db::ConnectParams params() const {
    const db::ServiceCredentials c = testing_support::testCredentials();
    return {testing_support::connectionStringOf(file), c.user, c.password};
  }
  // The callbacks capture the fixture, so an Upgrader holding this sink must not outlive the test.
  UpgradeSink sink() {
    UpgradeSink s;
    s.info = [this](const QString& l) { info << l; };
    s.monitor = [this](const QString& l) { monitor << l; };
    s.stage = [this](const QString& l) { stage = l; };
    s.progress = [this](int, int) {
      // The last word of the current stage text is the key, so a stage ending in " 2004.9" counts
      // under "2004.9". Progress reported before the first stage text is not counted.
      if (!stage.isEmpty()) ++ticks[stage.section(u' ', -1)];
    };
    return s;
  }
  // Every run is offered the same folder and the same backup name, so a second run in one test has
  // to find a different name by itself.
  RunResult upgrade(Upgrader& u, int target) {
    const Check c = u.check();
    return u.run(c, target, {backups, backups}, QStringLiteral("backup_test.gbk"));
  }
  // Connects for this one query only. A connection kept in the fixture would count as another user
  // of the database and make the next run refuse.
  QVariant value(const QString& sql) {
    db::Connection c;
    c.open(params());
    return c.scalar(sql);
  }
  int version() { return value(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(); }
  // The names are compared as the system tables store them, so table and column must be passed in
  // upper case.
  bool hasColumn(const QString& table, const QString& column) {
    return value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' AND "
                                "RDB$FIELD_NAME='%2'")
                     .arg(table, column))
               .toInt() > 0;
  }
  // Hidden files are left out and the names come sorted, so the result can be compared with a
  // fixed list.
  QStringList backupFiles() { return QDir(backups).entryList(QDir::Files); }
};

}  // namespace

TEST(UpgradeQueue, StepsFromTheVersionUpToTheTargetAndNoFurtherThanTheProgramCarries) {
  // A target past the last step is cut to what exists: from 10 to 999 gives steps 11 to 42, which
  // is 32. A target below the version, such as 10 to 5, gives an empty queue rather than an error.
  const struct {
    int version, target;
    int first, count;
  } cases[] = {{0, 999, 2004001, 42}, {0, 3, 2004001, 3}, {10, 999, 2004011, 32}, {10, 5, 0, 0}, {23, 24, 2004024, 1},
               {24, 999, 2004025, 18}};
  for (const auto& c : cases) {
    // buildQueue takes the version raised by 25, so database version 0 is passed as 25 and version
    // 10 as 35.
    const auto queue = buildQueue(c.version + 25, c.target);
    ASSERT_EQ(static_cast<int>(queue.size()), c.count) << c.version << " -> " << c.target;
    // front() on an empty queue is undefined, so the first code is compared only when steps are
    // expected.
    if (c.count) {
      EXPECT_EQ(queue.front().code, c.first);
    }
  }
  const auto all = buildQueue(25, 999);
  EXPECT_EQ(all.front().label, QStringLiteral("2004.1"));
  EXPECT_EQ(all.back().label, QStringLiteral("2004.42"));
  // Index 15 is step 2004.16, as the full queue starts at 2004.1.
  EXPECT_EQ(all[15].ticks, 43);
  EXPECT_EQ(stepLabel(800000), QStringLiteral("8.0.0.0"));
}

TEST_F(UpgradeRun, ZeroToTwentyFourConvertsTheDataAndKeepsAPrivateBackup) {
  {
    // The first run stops at version 8 so that the data can be edited before step 9 sees it. The
    // block ends this Upgrader before the edit opens its own connection.
    Upgrader u(params(), sink());
    const RunResult r = upgrade(u, 8);
    ASSERT_TRUE(r.ok) << r.message.toStdString() << "\n" << monitor.join(u'\n').toStdString();
    EXPECT_EQ(r.reachedVersion, 8);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    // Only the group and other bits are compared, since the owner's bits may vary; none of the
    // former may be set on a file holding the whole database.
    EXPECT_EQ(QFileInfo(r.backupFile).permissions() & others, QFile::Permissions());
    EXPECT_TRUE(QFileInfo(r.backupFile).permissions() & QFile::ReadOwner);
  }
  // Waiting dates after the sale: the buyers' unpaid remainders become planned payments.
  {
    db::Connection c;
    c.open(params());
    // Step 9 is the one that writes the planned payments, as the data loop test at the end runs it
    // alone. These dates therefore have to be in place before the second run.
    c.execute(QStringLiteral("UPDATE MAINBASE SET B_PAY_WAIT_DATE='20.05.2003' WHERE ID IN (101,103)"));
  }
  Upgrader u(params(), sink());
  const RunResult r = upgrade(u, 24);
  ASSERT_EQ(r.reachedVersion, 24) << r.message.toStdString() << "\n" << monitor.join(u'\n').toStdString();
  EXPECT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_EQ(version(), 24);

  for (int k = 1; k <= 24; ++k) {
    const QString label = QStringLiteral("2004.") + QString::number(k);
    if (k <= 8) continue;  // those ran in the first call
    // The ticks a step reports must equal the number announced for it, or the progress bar would
    // end short or overrun. A step that never reported is read as 0 by the map's operator[] and so
    // fails too, unless 0 was announced.
    EXPECT_EQ(ticks[label], ticks2004(k)) << label.toStdString();
  }
  // A NULL compared with <> is neither true nor false, so without the second condition rows with
  // no type would slip past the count.
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ITEM_TYPE<>'Автомобили' OR ITEM_TYPE IS NULL"))
                .toInt(),
            0);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM MAINDATA")).toInt(), 4);
  // Tuning rows of one name and group: one directory row at the highest price.
  EXPECT_EQ(value(QStringLiteral("SELECT PRICE FROM DIR_COMPLECT WHERE NAME='Спойлер'")).toDouble(), 20.0);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM DIR_COMPLECT WHERE NAME='Спойлер'")).toInt(), 1);
  EXPECT_EQ(value(QStringLiteral("SELECT CA_PRICE_NAT FROM MAINBASE WHERE ID=100")).toDouble(), 710.0);
  EXPECT_EQ(value(QStringLiteral("SELECT PL_COMPLECTAUTO FROM MAINBASE WHERE ID=100")).toString(),
            QStringLiteral("Кондиционер"));
  // 100000 sold, 60000 paid by a private buyer: 40000 in cash at the waiting date.
  EXPECT_EQ(value(QStringLiteral("SELECT SUMM FROM PAYMENTS WHERE CAR_ID=101 AND IS_PAYED=0")).toDouble(), 40000.0);
  EXPECT_EQ(value(QStringLiteral("SELECT MONEY_TYPE FROM PAYMENTS WHERE CAR_ID=101 AND IS_PAYED=0")).toInt(), 0);
  // The remainder of car 103 gets type 1, where the private buyer of car 101 gets 0 for cash.
  EXPECT_EQ(value(QStringLiteral("SELECT MONEY_TYPE FROM PAYMENTS WHERE CAR_ID=103 AND IS_PAYED=0")).toInt(), 1);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=0")).toInt(), 0);
  // Prices in the national currency in the guarded form; the committent moved to the supplier.
  EXPECT_EQ(value(QStringLiteral("SELECT IN_PRICE_NAT FROM MAINBASE WHERE ID=100")).toDouble(), 252000.0);
  EXPECT_EQ(value(QStringLiteral("SELECT SUPPLIER_ID FROM MAINBASE WHERE ID=102")).toInt(), 4);
  // The committent's id is copied, not taken away: both columns hold 4 afterwards.
  EXPECT_EQ(value(QStringLiteral("SELECT COMMITTENT_ID FROM MAINBASE WHERE ID=102")).toInt(), 4);
  EXPECT_EQ(value(QStringLiteral("SELECT BLADING_N FROM MAINBASE WHERE ID=100")).toString(), QStringLiteral("Н-17"));
  EXPECT_EQ(value(QStringLiteral("SELECT FULL_ADDR FROM CONTRAGENTS WHERE ID=1")).toString().isEmpty(), false);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM REPS_INFO WHERE ID IN (1,2)")).toInt(), 2);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM REP_FIELDS WHERE VAR_NAME='org'")).toInt(), 2);
  EXPECT_EQ(value(QStringLiteral("SELECT USE_DATE FROM STRICTDOCS WHERE NUMBER='000123'")).toDateTime().date(),
            QDate(2003, 5, 10));
  // The generator must stand above the ids already handed out in the old data, or new rows would
  // repeat them.
  EXPECT_GT(value(QStringLiteral("SELECT GEN_ID(GET_ID,0) FROM RDB$DATABASE")).toInt(), 3);
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM WORKERS_PERM WHERE WORKER_ID=2 AND SEC_OBJ_ID=110")).toInt(), 2)
      << "denied 102 in the stock folder and, copied, in the orders folder";
  // Each run keeps its own backup, under a name of its own though both were offered the same.
  EXPECT_EQ(backupFiles(), (QStringList{"backup_test.gbk", "backup_test_2.gbk"}));
  EXPECT_TRUE(monitor.contains(QStringLiteral("Обновление информации по платежам...")));

  // A target at the version the database has runs no step and changes nothing.
  Upgrader again(params(), sink());
  // Version and target are both 24, so the queue is empty; that counts as success, not as a
  // refusal.
  const RunResult r2 = upgrade(again, 24);
  EXPECT_TRUE(r2.ok) << r2.message.toStdString();
  EXPECT_EQ(version(), 24);
}

TEST_F(UpgradeRun, AFailingStepRestoresTheDatabaseAndKeepsTheNamedBackup) {
  Upgrader u(params(), sink());
  // Steps 2004.1 to 2004.4 complete before the failure, so there are finished changes to undo and
  // not just an open transaction.
  u.failAtStep(2004005);
  const RunResult r = upgrade(u, 24);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(version(), 0);
  // BLADING_N is added on the way to version 2, so its absence shows that the tables themselves
  // went back, not merely the version number.
  EXPECT_FALSE(hasColumn(QStringLiteral("MAINBASE"), QStringLiteral("BLADING_N"))) << "step 2004.2 undone";
  EXPECT_TRUE(hasColumn(QStringLiteral("MAINBASE"), QStringLiteral("COMMITTENT_ID")));
  EXPECT_TRUE(QFileInfo::exists(r.backupFile));
  // The user must be able to find the backup from the message alone.
  EXPECT_TRUE(r.message.contains(r.backupFile)) << r.message.toStdString();
  // Neither the restore's scratch copy nor the note of a run in progress is left behind.
  EXPECT_EQ(QFileInfo(file).dir().entryList({QStringLiteral(".*.restoring")}, QDir::Files | QDir::Hidden), QStringList());
  db::Connection c;
  c.open(params());
  dbupgrade::UpgradeNote note;
  // A false return means that no note was found. One left behind would make the restored database
  // look like an upgrade still in progress.
  EXPECT_FALSE(dbupgrade::readUpgradeNote(c, note));
  const QStringList expected = {QStringLiteral("Обновление до версии 2004.4 выполнено"),
                                QStringLiteral("Ошибка обновления до версии 2004.5"),
                                QStringLiteral("База данных восстановлена из ") + r.backupFile};
  // Only the last three lines are compared, because the earlier ones tell of the backup and of the
  // steps before: last success, failure, restore, in that order.
  EXPECT_EQ(info.mid(info.size() - 3), expected);
  EXPECT_TRUE(monitor.contains(QStringLiteral("-----------------ОШИБКА-----------------")));
}

TEST_F(UpgradeRun, ATruncatedBackupStopsBeforeAnyStep) {
  Upgrader u(params(), sink());
  // The hook runs between writing the backup and the first step, so halving the file here imitates
  // a disk that ran full. The ASSERT leaves only the lambda, not the test.
  u.onBackupWritten([](const QString& f) {
    QFile backup(f);
    ASSERT_TRUE(backup.open(QIODevice::ReadWrite));
    backup.resize(backup.size() / 2);
  });
  const RunResult r = upgrade(u, 24);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.contains(r.backupFile)) << r.message.toStdString();
  EXPECT_EQ(version(), 0);
  EXPECT_FALSE(hasColumn(QStringLiteral("MAINBASE"), QStringLiteral("BLADING_N")));
  // No step reported any progress, which together with the version and the missing column shows
  // that the run ended before the queue was started.
  EXPECT_TRUE(ticks.empty());
}

TEST_F(UpgradeRun, RefusedWhileAnotherConnectionIsAttached) {
  // This connection has to stay open across the whole run; it is what the run must notice.
  db::Connection other;
  other.open(params());
  Upgrader u(params(), sink());
  const RunResult r = upgrade(u, 24);
  EXPECT_FALSE(r.ok);
  // The wording depends on how many others are attached and where, so either form will do.
  EXPECT_TRUE(r.message.contains(QStringLiteral("другом")) || r.message.contains(QStringLiteral("других")));
  EXPECT_EQ(other.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(), 0);
  // The refusal comes before the backup, so no file is left for a run that never began.
  EXPECT_TRUE(backupFiles().isEmpty());
}

TEST_F(UpgradeRun, AnUnknownVersionIsRefusedAndLeftUntouched) {
  const struct {
    const char* prepare;
    const char* expect;
  } cases[] = {{"UPDATE OPTIONS SET DB_VERSION=-1", "Неизвестная версия"},
               {"UPDATE OPTIONS SET DB_VERSION=NULL", "Неизвестная версия"},
               {"UPDATE OPTIONS SET DB_VERSION=43", "Обновите программу"},
               {"ALTER TABLE OPTIONS DROP DB_VERSION", "Неизвестная версия"}};
  for (const auto& c : cases) {
    // Each case changes the database for good, so the next one starts from a new copy of the
    // template.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::copy(version0Template(), file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    {
      db::Connection conn;
      conn.open(params());
      conn.execute(QString::fromUtf8(c.prepare));
    }
    // A coarse fingerprint in the form columns/indices/rows: a step that adds a field or an index,
    // or a change in the number of cars, alters the string.
    const QString state = QStringLiteral("SELECT (SELECT COUNT(*) FROM RDB$RELATION_FIELDS) || '/' || "
                                         "(SELECT COUNT(*) FROM RDB$INDICES) || '/' || (SELECT COUNT(*) FROM MAINBASE) "
                                         "FROM RDB$DATABASE");
    // Taken after the preparing statement, so that the dropped column of the last case is part of
    // the starting state.
    const QString before = value(state).toString();
    Upgrader u(params(), sink());
    const Check check = u.check();
    EXPECT_EQ(check.verdict, Verdict::Refused) << c.prepare;
    EXPECT_TRUE(check.message.contains(QString::fromUtf8(c.expect))) << c.prepare;
    // The refused check is passed on deliberately: run() itself must honour the verdict and not
    // rely on its caller to stop.
    const RunResult r = u.run(check, 999, {backups, backups}, QStringLiteral("b.gbk"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(value(state).toString(), before) << c.prepare;
    EXPECT_TRUE(backupFiles().isEmpty());
  }
}

TEST_F(UpgradeRun, TheCommandLineToolUpgradesAndReportsFailures) {
  QProcess tool;
  // ISC_USER and ISC_PASSWORD are login defaults read by the Firebird client. They are overridden
  // so that the settings of whoever runs the tests do not decide how the tool logs in.
  tool.setProcessEnvironment([this] {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ISC_USER"));
    env.insert(QStringLiteral("ISC_PASSWORD"), QString());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));  // its backups go there
    return env;
  }());
  tool.start(QStringLiteral(DILERIX_UPGRADE_TOOL), {file, QStringLiteral("--to"), QStringLiteral("2")});
  ASSERT_TRUE(tool.waitForFinished(120000));
  const QString out = QString::fromUtf8(tool.readAllStandardOutput());
  EXPECT_EQ(tool.exitCode(), 0) << QString::fromUtf8(tool.readAllStandardError()).toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("ALTER TABLE MAINBASE ADD BLADING_N MY$VC25;"))) << out.toStdString();
  // The ticks of the first two steps, 7 + 6 = 13; the window test goes one step further and
  // expects 7 + 6 + 2. The last line must reach the full count.
  EXPECT_TRUE(out.contains(QStringLiteral("[13/13]")));
  EXPECT_EQ(version(), 2);

  {
    db::Connection c;
    c.open(params());
    c.execute(QStringLiteral("UPDATE OPTIONS SET DB_VERSION=99"));
  }
  // The same QProcess is started again and keeps the environment set above. Without --to the tool
  // aims at the newest version, yet 99 is beyond it.
  tool.start(QStringLiteral(DILERIX_UPGRADE_TOOL), {file});
  ASSERT_TRUE(tool.waitForFinished(120000));
  // A refusal gives exit code 1 and its text on the error stream, so scripts can tell it from the
  // normal output.
  EXPECT_EQ(tool.exitCode(), 1);
  EXPECT_TRUE(QString::fromUtf8(tool.readAllStandardError()).contains(QStringLiteral("Обновите программу")));
  EXPECT_EQ(version(), 99);
}

// Runs started in the same second are given the same backup name: each backup gets a name of
// its own, whatever holds the first one, and an empty name a killed run left goes (on this
// machine; a server's files are only asked after).
TEST_F(UpgradeRun, BackupsOfRunsInOneSecondGetNamesOfTheirOwn) {
  // The last case is where the two columns differ: on this machine the empty leftover is replaced
  // and its name used again, while through a server it can only be seen to exist, so the run moves
  // on to the next name.
  const struct {
    const char* what;
    QByteArray existing;  // what "backup_test.gbk" holds before the run
    bool claimed;         // a run that is still going holds it
    const char* local;    // the backup the run makes, on this machine
    const char* server;   // ... and through a server
  } cases[] = {
      {"a backup made under the name", "an earlier backup", false, "backup_test_2.gbk", "backup_test_2.gbk"},
      {"a run that took the name and is writing", {}, true, "backup_test_2.gbk", "backup_test_2.gbk"},
      {"an empty name a killed run left", "", false, "backup_test.gbk", "backup_test_2.gbk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Backups of the previous case would occupy the names this one expects, so the folder is
    // emptied and made again.
    QDir(backups).removeRecursively();
    QDir().mkpath(backups);
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(version0Template(), file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    // Lives until the end of the loop pass, so the claim is still held while the run picks its
    // name and during the checks after it.
    std::optional<file::NameClaim> other;
    if (c.claimed) {
      other.emplace(backups, QStringLiteral("backup_test"), QStringLiteral(".gbk"));
    } else {
      QFile f(backups + QStringLiteral("/backup_test.gbk"));
      // Opening for writing creates the file even when nothing is written, which gives the empty
      // leftover of the third case.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.existing);
    }
    Upgrader u(params(), sink());
    const RunResult r = upgrade(u, 1);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const QString expected = QString::fromLatin1(testing_support::overServer() ? c.server : c.local);
    EXPECT_EQ(QFileInfo(r.backupFile).fileName(), expected);
    EXPECT_GT(QFileInfo(r.backupFile).size(), 0);
    // Only the first case has contents to compare: the earlier backup must survive byte for byte.
    if (!c.existing.isEmpty()) {
      QFile earlier(backups + QStringLiteral("/backup_test.gbk"));
      ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
      EXPECT_EQ(earlier.readAll(), c.existing);
    }
    // The first name stays taken in every case: by the earlier backup, by the run still holding
    // it (its claim is its own to give back), by this run's backup, or, on a server, by the empty
    // file the killed run left there.
    EXPECT_TRUE(QFileInfo::exists(backups + QStringLiteral("/backup_test.gbk")));
    // Hidden helper files made while a name was being taken must be gone when the run ends.
    EXPECT_TRUE(QDir(backups).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

// The tool twice at once, on two databases, with one backup folder: both runs back up and
// upgrade.
TEST_F(UpgradeRun, TwoToolRunsAtOnceBothBackUp) {
  // Two runs on one database would refuse each other as foreign connections, so the second tool
  // gets its own copy and only the backup folder is shared.
  const QString second = dir.filePath(QStringLiteral("second.gdb"));
  ASSERT_TRUE(QFile::copy(version0Template(), second));
  QFile::setPermissions(second, QFile::ReadOwner | QFile::WriteOwner);
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ISC_USER"));
  env.insert(QStringLiteral("ISC_PASSWORD"), QString());
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
  QProcess a, b;
  for (QProcess* p : {&a, &b}) p->setProcessEnvironment(env);
  // Started one right after the other, the two are likely to fall in the same second and so to
  // want the same backup name.
  a.start(QStringLiteral(DILERIX_UPGRADE_TOOL), {file, QStringLiteral("--to"), QStringLiteral("1")});
  b.start(QStringLiteral(DILERIX_UPGRADE_TOOL), {second, QStringLiteral("--to"), QStringLiteral("1")});
  for (QProcess* p : {&a, &b}) {
    if (!p->waitForFinished(120000)) {
      // A tool that hangs is ended and recorded as a failure, and the loop still goes on to the
      // other, so neither is left running on files the fixture is about to delete.
      p->kill();
      p->waitForFinished();
      ADD_FAILURE() << "the tool did not end";
    }
    EXPECT_EQ(p->exitCode(), 0) << QString::fromUtf8(p->readAllStandardError()).toStdString();
  }
  const QStringList made =
      QDir(dir.filePath(QStringLiteral("data/dilerix/backup"))).entryList({QStringLiteral("backup_*.gbk")}, QDir::Files);
  // Two files mean two different names: had one run written over the other's backup, only one
  // would be found.
  EXPECT_EQ(made.size(), 2) << made.join(u' ').toStdString();
}

TEST_F(UpgradeRun, ADataLoopThatFailsIsRolledBack) {
  {
    Upgrader u(params(), sink());
    // Step 9 expects a database at version 8, so the earlier steps are run in the normal way
    // first.
    ASSERT_TRUE(upgrade(u, 8).ok);
  }
  {
    db::Connection c;
    c.open(params());
    c.execute(QStringLiteral("UPDATE MAINBASE SET B_PAY_WAIT_DATE='20.05.2003' WHERE ID IN (101,103)"));
    // The exception must exist before the trigger that names it can be created.
    c.execute(QStringLiteral("CREATE EXCEPTION E_TEST 'refused'"));
    // Refuses only car 103, so the loop gets one payment written, for car 101, before it fails in
    // the middle.
    c.execute(QStringLiteral("CREATE TRIGGER T_TEST FOR PAYMENTS BEFORE INSERT AS BEGIN "
                             "IF (NEW.CAR_ID = 103) THEN EXCEPTION E_TEST; END"));
  }
  Upgrader u(params(), sink());
  // Opens the Upgrader's own connection, as the step is called directly and neither check() nor
  // run() has done so. It also leaves out the restore that run() makes after a failure, so only
  // the step's own rollback is tested.
  u.reconnect();
  EXPECT_THROW(runStep2004(u, 9), db::Error);
  // The step must end its transaction before the error leaves it, or the half-written payments
  // would stay pending on this connection.
  EXPECT_FALSE(u.connection().inTransaction());
  // Closed before counting, so that the query below reads on a new connection and sees only what
  // was committed.
  u.connection().close();
  EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE IS_PAYED=0")).toInt(), 0)
      << "the row of car 101, written before the failure, is not committed";
}
