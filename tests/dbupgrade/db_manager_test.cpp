// The database manager as the administrator uses it: the list, the connection test, a new
// database from the template, backups and restores, the version menu.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "core/kv_dbpath.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "dbupgrade/kv_db_manager.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::connectionStringOf;
using testing_support::overServer;
using testing_support::testCredentials;

namespace {

// Only the start of the message is fixed; details of the failure follow it, so the tests compare
// with startsWith.
const QString kConnectError = QStringLiteral("Ошибка подключения к базе данных\r\n\r\n");
// Also a prefix: the reason for the failure comes after it and differs from case to case.
const QString kRestoreFailed = QStringLiteral("Ошибка восстановления базы данных из резервной копии");

// Types text into a widget key by key, Cyrillic included.
void typeText(QWidget* w, const QString& text) {
  // The character travels in the event's text with no key code, and edit fields insert that text.
  // It replaces the current selection, so callers select the old content first when they want it
  // gone.
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of stopping the run.
QByteArray fileBytes(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test its own folder with a working database, a template under base0, a list of one
// entry and an open manager window. Tests trigger the window's actions, while the file chooser and
// the message boxes are replaced by recorders with prepared replies. The table T_MARK tells which
// state of the database is present after a restore.
class DBManager : public ::testing::Test {
 protected:
  // The order matters: the application folder is switched before the list is written, and the list
  // and the global data module are in place before the window is built.
  void SetUp() override {
    // Qt needs an application object before the first widget is created.
    testing_support::qtApp();
    db_.connection().execute(QStringLiteral("CREATE TABLE T_MARK (N INTEGER)"));
    // The row 1 belongs to the starting state. Tests add 2 or 3 after a backup, and a restore is
    // proved by their disappearance.
    db_.connection().execute(QStringLiteral("INSERT INTO T_MARK VALUES (1)"));
    db_.connection().close();  // the manager is alone with the database
    SetAppDirForTesting(db_.dir());
    QDir(db_.dir()).mkdir(QStringLiteral("base0"));
    ASSERT_TRUE(QFile::copy(testing_support::templateDatabase(), db_.dir() + QStringLiteral("/base0/dilerix.gdb")));
    WriteDatabaseList({{QStringLiteral("Рабочая"), db_.path()}});
    dm_ = std::make_unique<TdmMain>(false);
    // The global is a plain pointer and dm_ keeps ownership, so TearDown has to clear it.
    dmMain = dm_.get();
    // Records what the window asked for and answers at once with nextFile_, so no real dialog
    // waits for a user. The callback captures this fixture and must be removed before the fixture
    // goes away.
    TfmDBManager::setFileChooser([this](QWidget*, bool save, const QString& folder, const QString& proposed,
                                        const QStringList& filters, int filter) {
      chooser_.push_back({save, folder, proposed, filters, filter});
      return nextFile_;
    });
    fm_ = std::make_unique<TfmDBManager>();
    fm_->show();
  }
  // Takes things down in reverse: the window goes first, while the data module it works with still
  // exists, and the application folder is reset last.
  void TearDown() override {
    fm_.reset();
    TfmDBManager::setFileChooser({});
    dm_.reset();
    dmMain = nullptr;
    SetAppDirForTesting({});
  }

  // The user clicks the row in the list.
  void clickRow(int row) {
    // Sends a real click to the viewport, so selection goes through the view as it does for a
    // user. A failed ASSERT leaves only this helper, and the calling test goes on.
    QTreeView* view = fm_->gtvDB->view();
    const QModelIndex index = view->model()->index(row, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    ASSERT_EQ(fm_->SelectedRow(), row);
  }
  // Adds an entry through the list and selects it.
  void addEntry(const QString& path) {
    // Drives the path dialog that actUse opens. The entry is expected at the end of the list,
    // hence the click on the last row.
    fm_->SelectRow(0);
    ScriptedModal modal([&](QDialog& d) {
      auto& e = static_cast<TfmDBPath&>(d);
      typeText(e.edFile, path);
      // The tag is how the script reports that the dialog was accepted; the same value is set in
      // the other scripted dialogs here.
      SetObjectTag(&d, 1);
    });
    fm_->actUse->trigger();
    clickRow(int(fm_->Databases().size()) - 1);
  }
  QString file(const QString& name) const { return db_.dir() + u'/' + name; }
  // The backup a restore on a server made of the database's content before it.
  QString savedBeforeRestore() const {
    // The middle of the name varies, so the file is found by pattern. With no match or more than
    // one the result is empty, and the message comparison that uses it then fails.
    const QStringList saved = QDir(db_.dir()).entryList({QStringLiteral("test.gdb.before-restore.*.gbk")}, QDir::Files);
    return saved.size() == 1 ? file(saved.first()) : QString();
  }
  // Uses its own short-lived connection. One left open would make the next restore refuse the
  // database as in use.
  QList<int> marks() {
    db::Connection c;
    c.open(db_.params());
    QList<int> result;
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT N FROM T_MARK ORDER BY N"));
    q.open();
    for (q.first(); !q.eof(); q.next()) result << q.value(QStringLiteral("N")).toInt();
    return result;
  }
  // Changes the database behind the manager's back, again over a connection that ends with the
  // call.
  void mark(int n) {
    db::Connection c;
    c.open(db_.params());
    c.execute(QStringLiteral("INSERT INTO T_MARK VALUES (%1)").arg(n));
  }
  // Runs a command while a timer counts how often the event loop came round during it.
  int triggerCountingTicks(QAction* action) {
    // A timer with interval 0 fires on each pass of the event loop. Passes count only while the
    // window is busy, so time spent elsewhere in the command does not help. A result of 0 means
    // the work blocked the window from start to end.
    int ticks = 0;
    QTimer t;
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&] {
      if (fm_->busy()) ++ticks;
    });
    t.start();
    action->trigger();
    return ticks;
  }

  // One request to the file chooser, with the arguments exactly as the window passed them.
  struct Choice {
    bool save;
    QString folder, proposed;
    QStringList filters;
    int filter;
  };
  // Declared first and so destroyed last, after the objects that use its files.
  testing_support::TestDatabase db_;
  // Collects the messages shown and replies from its answers list in order. Tests clear the shown
  // ones before each command so that counts refer to that command alone.
  ScriptedMessages messages_;
  std::unique_ptr<TdmMain> dm_;
  std::unique_ptr<TfmDBManager> fm_;
  std::vector<Choice> chooser_;
  // The path the chooser returns next. A test sets it before triggering a backup or restore.
  QString nextFile_;
};

TEST_F(DBManager, ListCaptionAndVersionMenu) {
  EXPECT_TRUE(fm_->windowTitle().startsWith(QStringLiteral("Norvalis Дилерикс 2004 (")));
  EXPECT_TRUE(fm_->windowTitle().endsWith(QStringLiteral("/2004.42) - менеджер баз данных")));
  ASSERT_EQ(fm_->Databases().size(), 1);
  EXPECT_EQ(fm_->SelectedRow(), 0);
  // Versions 0 to 42 make 43 actions, so the index of an action equals its minor version. Later
  // tests rely on it when they write versionActions[m.version].
  ASSERT_EQ(fm_->versionActions.size(), 43);
  QStringList groups;
  for (QAction* a : fm_->miVersions->actions())
    if (a->menu()) groups << a->text();
  // The submenus take ten versions each: 43 actions give four full groups and a last one of three,
  // whose caption ends at the newest version and not at 49.
  EXPECT_EQ(groups, (QStringList{"2004.0 - 2004.9", "2004.10 - 2004.19", "2004.20 - 2004.29", "2004.30 - 2004.39",
                                 "2004.40 - 2004.42"}));
  EXPECT_EQ(fm_->versionActions.last()->text(), QStringLiteral("2004.42"));

  // Closing always writes the list and keeps the one before.
  QFile::remove(DatabasesCopyFileName());
  // The copy was removed just before, so finding it afterwards shows that this close made it.
  fm_->close();
  EXPECT_TRUE(QFileInfo::exists(DatabasesCopyFileName()));
  EXPECT_EQ(ReadDatabaseList().size(), 1);
}

// A list that is there but cannot be read (one of megabytes, say) is named, and closing the
// manager leaves it as it was instead of writing the empty grid over it.
TEST_F(DBManager, AListThatCannotBeReadIsLeftAsItIs) {
  // The fixture's window has already read the good list, so it is dropped and a new one is made
  // once the oversized file is in place.
  fm_.reset();
  const QByteArray entry = QByteArrayLiteral("Salon\r\n/srv/salon.gdb\r\n");
  // Each entry is 23 bytes and well formed, and the loop stops with the first one that passes the
  // limit. Size is therefore the only reason to refuse the file.
  QByteArray big;
  while (big.size() <= kMaxDatabaseListSize) big += entry;
  {
    // The inner scope closes the file, which flushes it before the new window reads it.
    QFile f(DatabasesFileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(big);
  }
  QFile::remove(DatabasesCopyFileName());
  fm_ = std::make_unique<TfmDBManager>();
  fm_->show();
  ASSERT_EQ(messages_.shown.size(), 1u) << messages_.texts().join(u'|').toStdString();
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
  EXPECT_TRUE(messages_.shown[0].text.contains(DatabasesFileName())) << messages_.shown[0].text.toStdString();
  EXPECT_TRUE(messages_.shown[0].text.endsWith(QStringLiteral("Список баз данных не будет сохранен при выходе.")));
  EXPECT_TRUE(fm_->Databases().isEmpty());
  fm_->close();
  // The full content is compared, since a rewritten list could still exist and look plausible.
  EXPECT_EQ(fileBytes(DatabasesFileName()), big);
  EXPECT_FALSE(QFileInfo::exists(DatabasesCopyFileName()));
}

TEST_F(DBManager, ConnectionTestAndVersionMenuAnswers) {
  // A database of a newer version, one of the 7.x family, one without OPTIONS, a missing file,
  // a file of random bytes.
  const QString newer = file(QStringLiteral("newer.gdb")), old = file(QStringLiteral("old.gdb")),
                alien = file(QStringLiteral("alien.gdb")), random = file(QStringLiteral("random.gdb"));
  // Both start as copies of the template at version 42 and are then altered one by one.
  for (const QString& f : {newer, old}) QFile::copy(testing_support::templateDatabase(), f);
  {
    db::Connection c;
    c.open({connectionStringOf(newer), testCredentials().user, testCredentials().password});
    c.execute(QStringLiteral("UPDATE OPTIONS SET DB_VERSION=43"));
    c.close();
    c.open({connectionStringOf(old), testCredentials().user, testCredentials().password});
    c.execute(QStringLiteral("ALTER TABLE OPTIONS ADD VERSIONQD VARCHAR(20)"));
    c.execute(QStringLiteral("UPDATE OPTIONS SET VERSIONQD='7.2.1.0'"));
    c.close();
    // A newly created database opens without trouble but has no OPTIONS table, which separates an
    // unknown database from a failed connection.
    c.create({connectionStringOf(alien), testCredentials().user, testCredentials().password});
    c.close();
    QFile r(random);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    // 64 KB of one repeated byte: big enough to be opened as a file, but without a database
    // header.
    r.write(QByteArray(65536, '\x5a'));
  }
  // Only the start and the end of each message are compared, because connection errors carry
  // engine text between them.
  const struct {
    QString path;
    MsgKind kind;
    QString start, end;
  } cases[] = {
      {db_.path(), MsgKind::Information, "Тест пройден.\r\nВерсия базы данных: 2004.42.\r\n\r\n",
       "Обновление не требуется."},
      {connectionStringOf(newer), MsgKind::Warning, "Тест пройден.\r\nВерсия базы данных: 2004.43.\r\n\r\n",
       "Требуется обновление."},
      {connectionStringOf(old), MsgKind::Warning, "Тест пройден.\r\nВерсия базы данных: 7.2.1.0.\r\n\r\n",
       "Требуется обновление."},
      {connectionStringOf(alien), MsgKind::Error, "Неизвестная база данных", "Неизвестная база данных"},
      {connectionStringOf(file("missing.gdb")), MsgKind::Error, kConnectError, "Проверьте правильность пути"},
      {connectionStringOf(random), MsgKind::Error, kConnectError, "Проверьте правильность пути"},
  };
  // Each round adds an entry, and the random file comes last. The connection error check further
  // down relies on that when it clicks the last row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    addEntry(c.path);
    messages_.shown.clear();
    fm_->actTest->trigger();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].kind, c.kind);
    EXPECT_TRUE(messages_.shown[0].text.startsWith(c.start)) << messages_.shown[0].text.toStdString();
    EXPECT_TRUE(messages_.shown[0].text.endsWith(c.end)) << messages_.shown[0].text.toStdString();
    // The test must not leave its connection open, or the manager itself would hold the database
    // in use.
    EXPECT_FALSE(dmMain->Connected());
  }

  // The 7.x family gets a negative code, so it cannot be mistaken for a version number from 0 to
  // 42.
  EXPECT_EQ(fm_->GetDatabaseVersion(connectionStringOf(old)), -2);
  // The chosen version is compared with the stored one: 42 against 42 is the same, 41 against 42
  // and 42 against 43 are lower, and each ends with a refusal. The 7.x database has no comparable
  // number, so even version 0 leads to the question.
  const struct {
    QString path;
    int version;
    QString answer;
  } menu[] = {
      {db_.path(), 42, "База данных не обновлена.\r\n\r\nВерсия базы данных совпадает с версией обновления."},
      {db_.path(), 41, "База данных не обновлена.\r\n\r\nВерсия обновления меньше версии базы данных."},
      {connectionStringOf(newer), 42, "База данных не обновлена.\r\n\r\nВерсия обновления меньше версии базы данных."},
      {connectionStringOf(old), 0, "Обновить до версии 2004.0?"},  // answered Cancel: nothing runs
  };
  for (const auto& m : menu) {
    SCOPED_TRACE(m.version);
    // Rows are found by path. Where a path stands in the list more than once, the last match stays
    // selected and gives the same answer.
    for (int i = 0; i < fm_->Databases().size(); ++i)
      if (fm_->Databases()[i].path == m.path) clickRow(i);
    messages_.shown.clear();
    fm_->versionActions[m.version]->trigger();
    EXPECT_EQ(messages_.texts(), QStringList{m.answer});
  }
  // An unknown 7.x version.
  {
    db::Connection c;
    c.open({connectionStringOf(old), testCredentials().user, testCredentials().password});
    c.execute(QStringLiteral("UPDATE OPTIONS SET VERSIONQD='6.5'"));
  }
  // The 7.x database is still selected from the last menu case. Its VERSIONQD is now one the
  // upgrade does not recognise, so the refusal comes without a question first.
  messages_.shown.clear();
  fm_->versionActions[0]->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("Обновление не выполнено.")));

  // A connection error ends the command: no question to upgrade a database that does not open.
  clickRow(int(fm_->Databases().size()) - 1);  // the random bytes
  messages_.shown.clear();
  // Both ways to start an upgrade, the version menu and the update command, must stop after the
  // one connection message.
  fm_->versionActions[5]->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(kConnectError));
  messages_.shown.clear();
  fm_->actUpdate->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(kConnectError));

  // The newest version needs nothing: no window, and the user is told so.
  clickRow(0);
  // Counts dialogs opened by the update command, so an upgrade window that appeared for a current
  // database would be noticed.
  int windows = 0;
  ScriptedModal modal([&](QDialog&) { ++windows; });
  messages_.shown.clear();
  fm_->actUpdate->trigger();
  EXPECT_EQ(windows, 0);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Information);
  EXPECT_EQ(messages_.shown[0].text,
            "База данных не обновлена.\r\n\r\nВерсия базы данных 2004.42 — последняя, обновление не требуется.");
}

// The database has to come from outside the program, so the test needs the isql tool and a local
// file.
TEST_F(DBManager, DatabaseOfAnotherDialectFailsTheTest) {
  if (overServer()) GTEST_SKIP() << "made by the embedded engine";
  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) GTEST_SKIP() << "isql-fb is not installed";
  const QString path = file(QStringLiteral("dialect3.fdb"));
  QProcess p;
  // isql creates databases in SQL dialect 3 unless told otherwise.
  p.start(isql, {QStringLiteral("-q")});
  p.write(("create database '" + path + "' user 'SYSDBA';\n").toUtf8());
  // End of input is what makes isql finish. Without it the wait below would run into its 30
  // seconds.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  addEntry(path);
  fm_->actTest->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(kConnectError));
  EXPECT_TRUE(messages_.shown[0].text.contains(QStringLiteral("диалект")));
}

TEST_F(DBManager, NewDatabaseFromTheTemplate) {
  // The proposed folder is one above the highest number in use: base0 and base7 exist, so base8 is
  // offered and the gap from 1 to 6 is not filled. The folder basement has no number after "base"
  // and must not disturb the search.
  QDir(db_.dir()).mkdir(QStringLiteral("base7"));
  QDir(db_.dir()).mkdir(QStringLiteral("basement"));
  const QString expected = file(QStringLiteral("base8/dilerix.gdb"));
  QString proposed;
  QString path;
  // The same script serves each later actCreate. While path is empty the proposed file is kept;
  // once the loop below sets it, it replaces the proposal.
  ScriptedModal modal([&](QDialog& d) {
    auto& e = static_cast<TfmDBPath&>(d);
    proposed = e.edFile->text();
    e.edName->selectAll();
    typeText(e.edName, QStringLiteral("Филиал"));
    if (!path.isEmpty()) e.edFile->setText(path);
    SetObjectTag(&d, 1);
  });
  fm_->actCreate->trigger();
  EXPECT_EQ(proposed, expected);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'|').toStdString();
  ASSERT_EQ(fm_->Databases().size(), 2);
  EXPECT_EQ(fm_->Databases()[1], (DatabaseEntry{QStringLiteral("Филиал"), expected}));
  EXPECT_EQ(fm_->SelectedRow(), 1);
  // The version comes from the template, which shows that the new file is a usable copy and not an
  // empty database.
  EXPECT_EQ(DatabaseVersionOf(connectionStringOf(expected)), 42);

  // Refused: a file that exists (it may be a database), a server path, a folder that cannot be
  // written.
  // Folders nobody can write, root included.
  const QString readOnly = QStringLiteral("/proc/dilerix-test");
  const struct {
    QString path, message;
  } refused[] = {
      {expected, "Файл " + expected + " уже существует.\r\n\r\nУкажите для новой базы данных другой файл."},
      {"127.0.0.1:/tmp/x.gdb", "Базу данных можно создать только локально"},
      {readOnly + "/dilerix.gdb",
       "Ошибка создания базы данных.\r\nПроверьте путь до базы данных и настройки\r\nбезопасности для рабочей "
       "папки Дилерикса."},
  };
  // A refusal must give exactly one message and leave the list at two entries, so a failed
  // creation adds no row.
  for (const auto& r : refused) {
    messages_.shown.clear();
    path = r.path;
    fm_->actCreate->trigger();
    EXPECT_EQ(messages_.texts(), QStringList{r.message});
    EXPECT_EQ(fm_->Databases().size(), 2);
  }
  EXPECT_EQ(DatabaseVersionOf(connectionStringOf(expected)), 42);  // the existing one was kept
}

TEST_F(DBManager, BackupAndRestoreRoundTripKeepTheWindowAnswering) {
  nextFile_ = file(QStringLiteral("copy.gbk"));
  // The backup runs inside trigger, so the messages and the file are complete when the call
  // returns.
  const int backupTicks = triggerCountingTicks(fm_->actBackup);
  ASSERT_EQ(messages_.texts(), QStringList{"Резервная копия сохранена в файл\r\n\r\n" + nextFile_ +
                                           "\r\n\r\nОткрыть файл протокола резервирования?"});
  EXPECT_GT(backupTicks, 0);
  EXPECT_FALSE(fm_->busy());
  ASSERT_EQ(chooser_.size(), 1u);
  EXPECT_TRUE(chooser_[0].save);
  EXPECT_EQ(chooser_[0].folder, GetBackupDir());
  EXPECT_TRUE(QDir(GetBackupDir()).exists());
  // The backup is offered under the database's own name ("test.gdb" here).
  EXPECT_TRUE(chooser_[0].proposed.startsWith(QStringLiteral("test 20"))) << chooser_[0].proposed.toStdString();
  // On a server only the backup format is offered. A local database can also be copied as a plain
  // file, which adds the second filter.
  EXPECT_EQ(chooser_[0].filters.size(), overServer() ? 1 : 2);
  // The line comes at the end of a verbose backup, so finding it means the log was written through
  // to the finish.
  EXPECT_TRUE(fileBytes(GetAppDir() + "/backup_log.txt").contains("closing file, committing, and finishing"));

  // Added after the backup was taken: the database now holds 1 and 2, and only a real restore
  // brings it back to 1.
  mark(2);
  messages_.shown.clear();
  // Yes confirms the warning about overwriting, and No declines to open the log.
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::No};
  const int restoreTicks = triggerCountingTicks(fm_->actRestore);
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Warning);
  // On a server the database's content from before the restore stays in a backup beside it.
  const QString savedBefore =
      overServer() ? QStringLiteral("\r\n\r\nПрежнее содержимое базы данных сохранено на сервере в файле\r\n") +
                         savedBeforeRestore()
                   : QString();
  EXPECT_EQ(messages_.shown[1].text, "База данных восстановлена из файла\r\n\r\n" + nextFile_ + savedBefore +
                                         "\r\n\r\nОткрыть файл протокола восстановления?");
  EXPECT_GT(restoreTicks, 0);
  EXPECT_EQ(marks(), QList<int>{1});
  EXPECT_EQ(chooser_[1].filter, overServer() ? 0 : 2);

  if (overServer()) return;  // file copies need the file on this machine
  // A copy of the file, which is never written over an existing one.
  nextFile_ = file(QStringLiteral("copy.gdb"));
  messages_.shown.clear();
  // The chooser returns nothing but a path, so the extension .gdb is what turns the backup into a
  // file copy. The message then has no question about a log.
  fm_->actBackup->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{"Резервная копия сохранена в файл \r\n\r\n" + nextFile_});
  messages_.shown.clear();
  // The same target once more: the copy from the step before now exists and must be refused.
  fm_->actBackup->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("Указанный файл резервной копии уже существует.")));
  // The copy holds only row 1, so the new 3 has to vanish with the restore.
  mark(3);
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  fm_->actRestore->trigger();
  // value(1) gives an empty string when a second message is absent, so the comparison fails
  // cleanly instead of reading past the list.
  EXPECT_EQ(messages_.texts().value(1), "База данных восстановлена из файла\r\n\r\n" + nextFile_);
  EXPECT_EQ(marks(), QList<int>{1});
  // Work files have names that begin with a dot, which QDir lists only with the Hidden flag. None
  // may remain after a successful copy or restore.
  EXPECT_EQ(QDir(db_.dir()).entryList({".*.restoring", ".*.part"}, QDir::Files | QDir::Hidden), QStringList{});
}

// The restore's own file dialog, as the user meets it: the backups and database files of the
// backup folder are there to pick.
TEST_F(DBManager, TheRestoreDialogListsTheBackupsOfTheFolder) {
  if (overServer()) GTEST_SKIP() << "the database files are offered for a local database only";
  QDir().mkpath(GetBackupDir());
  // Three names match the dialog's filter. The text file is there to be left out.
  for (const char* name : {"a.gbk", "b.gdb", "c.fdb", "notes.txt"}) {
    QFile f(GetBackupDir() + u'/' + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Removes the recorder so that the command opens its real dialog.
  TfmDBManager::setFileChooser({});
  messages_.answers = {MsgAnswer::Yes};
  QStringList listed;
  bool seen = false;
  // Runs inside the dialog's own event loop, because trigger does not return until the dialog
  // closes. If the dialog is not up yet, the function schedules itself again after 20 ms, which is
  // why it is a named std::function.
  std::function<void()> look = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* list = dialog ? dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
    if (!list) {
      QTimer::singleShot(20, look);
      return;
    }
    seen = true;
    // Limits the wait for the three files to 3 seconds. After that the list is compared as it is,
    // so a missing file fails the test instead of hanging it.
    QElapsedTimer t;
    t.start();
    // The folder is read in the background: its files come in a moment after the dialog shows.
    while (list->model()->rowCount(list->rootIndex()) < 3 && t.elapsed() < 3000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
      listed << list->model()->index(r, 0, list->rootIndex()).data().toString();
    // Closing the dialog lets trigger return. Rejecting it chooses no file, so no restore starts.
    dialog->reject();
  };
  QTimer::singleShot(0, look);
  fm_->actRestore->trigger();
  ASSERT_TRUE(seen);
  // The order in the view is of no interest here, only the set of names.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"a.gbk", "b.gdb", "c.fdb"}));
}

TEST_F(DBManager, ABadBackupOrABusyDatabaseLeavesTheDatabaseAsItWas) {
  nextFile_ = file(QStringLiteral("good.gbk"));
  fm_->actBackup->trigger();
  QFile good(nextFile_);
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray bytes = good.readAll();
  // Writes a file into the test folder and returns its full name. The file closes on return,
  // before the manager opens it.
  auto write = [&](const QString& name, const QByteArray& content) {
    QFile f(file(name));
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return f.fileName();
  };
  QByteArray noise(200000, '\0');
  // A fixed formula in place of random numbers keeps the noise the same in each run: it starts 13,
  // 151, 38 and stays below 251.
  for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
  // The truncated file begins as a valid backup, so its fault shows only partway through the
  // restore. The noise fails at the start, and the last name has no file behind it.
  QStringList bad{write(QStringLiteral("truncated.gbk"), bytes.left(bytes.size() / 2)),
                  write(QStringLiteral("noise.gbk"), noise), file(QStringLiteral("missing.gbk"))};
  if (!overServer()) bad << write(QStringLiteral("noise.gdb"), noise) << write(QStringLiteral("text.gdb"), "hello");
  // Added after the good backup. Rows 1 and 2 afterwards mean the database was left alone, while
  // row 1 alone would mean that something was restored.
  mark(2);
  for (const QString& f : bad) {
    SCOPED_TRACE(f.toStdString());
    nextFile_ = f;
    messages_.shown.clear();
    messages_.answers = {MsgAnswer::Yes};
    fm_->actRestore->trigger();
    // The first message is the confirmation, the second the failure.
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(messages_.shown[1].kind, MsgKind::Error);
    EXPECT_TRUE(messages_.shown[1].text.startsWith(kRestoreFailed)) << messages_.shown[1].text.toStdString();
    EXPECT_EQ(marks(), (QList<int>{1, 2}));
  }

  // Someone works with the database: nothing is replaced.
  db::Connection other;
  other.open(db_.params());
  QStringList good2{file(QStringLiteral("good.gbk"))};
  // A file copy is refused while someone is connected, so the connection is closed for the time of
  // the backup and opened again before the restores.
  if (!overServer()) {
    nextFile_ = file(QStringLiteral("good.gdb"));
    other.close();
    messages_.shown.clear();
    fm_->actBackup->trigger();
    other.open(db_.params());
    good2 << nextFile_;
  }
  // Both files are good, which leaves the open connection as the only cause of the refusal.
  for (const QString& f : good2) {
    SCOPED_TRACE(f.toStdString());
    nextFile_ = f;
    messages_.shown.clear();
    messages_.answers = {MsgAnswer::Yes};
    fm_->actRestore->trigger();
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_TRUE(messages_.shown[1].text.startsWith(kRestoreFailed));
    EXPECT_TRUE(messages_.shown[1].text.contains(QStringLiteral("открыта на другом рабочем месте")));
  }
  // A copy of a database in use may be torn: refused too.
  if (!overServer()) {
    nextFile_ = file(QStringLiteral("busy.gdb"));
    messages_.shown.clear();
    fm_->actBackup->trigger();
    EXPECT_TRUE(messages_.texts().value(0).contains(QStringLiteral("открыта на другом рабочем месте")));
    // The refusal must come before the target is created, so no partial copy is left under the
    // chosen name.
    EXPECT_FALSE(QFileInfo::exists(nextFile_));
  }
  other.close();
  // Read after the other connection has closed: neither the refused restores nor the refused copy
  // changed the rows.
  EXPECT_EQ(marks(), (QList<int>{1, 2}));

  // A backup into a folder that cannot be written.
  nextFile_ = QStringLiteral("/proc/dilerix-test.gbk");
  // Nobody can create files under /proc, so the backup fails even when the tests run as root.
  messages_.shown.clear();
  fm_->actBackup->trigger();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("Ошибка создания резервной копии")));
  EXPECT_FALSE(QFileInfo::exists(nextFile_));
}

TEST_F(DBManager, DoubleClickEditsAndDeleteKeepsTheFile) {
  QTreeView* view = fm_->gtvDB->view();
  // The cell's place is taken before the clicks, and both of them use the same point.
  const QRect cell = view->visualRect(view->model()->index(0, 0));
  ScriptedModal modal([&](QDialog& d) {
    auto& e = static_cast<TfmDBPath&>(d);
    EXPECT_EQ(e.edName->text(), QStringLiteral("Рабочая"));
    e.edName->selectAll();
    typeText(e.edName, QStringLiteral("Основная"));
    SetObjectTag(&d, 1);
  });
  // A double click reaches the view as a click followed by a double click.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  // The edit dialog opens and is answered inside this call, so the new name can be checked right
  // after it. The list still has one entry, as editing changes the row in place.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(fm_->Databases().size(), 1);
  EXPECT_EQ(fm_->Databases()[0].name, QStringLiteral("Основная"));
  messages_.answers = {MsgAnswer::Yes};
  fm_->actDel->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Удалить выбранную базу данных из списка?")});
  EXPECT_TRUE(fm_->Databases().isEmpty());
  // Deleting removes the entry from the list only; the database file stays on disk.
  EXPECT_TRUE(QFileInfo::exists(db_.file()));
}

}  // namespace
