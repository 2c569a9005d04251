/*
 * Drives the login dialog against a throwaway database and checks what a user would notice: the
 * lists offered, the messages shown, whether the dialog closes, and what ends up in the WORKERS
 * row. The fixture sets up program-wide state (the data module, the current user and database, the
 * hooks for rights and the database manager), and a test then opens a dialog, types into it and
 * presses its button. Message boxes are recorded and answered from a script, so nothing waits for
 * a person. Since that state is global, it is reset around each test, and the dialog has to go
 * before the data module.
 */
#include "core/kv_access.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QTemporaryDir>
#include <memory>

#include <unistd.h>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_users.h"
#include "platform/codec/cp1251.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// The expected texts are compared whole, line breaks included. The version messages break lines
// with CR LF while the lock message below uses a lone CR, so the two styles can't be unified here
// without failing the comparisons.
const QString kOlder = QStringLiteral(
    "Версия базы данных меньше версии, с которой может\r\nработать данная версия программы.\r\nОбновите базу данных.");
const QString kConnectCaption = QStringLiteral("Ошибка подключения к базе данных\r\n\r\n");
const QString kConnectError = kConnectCaption + QStringLiteral("Возможно не запущен Firebird\r\n\r\n");

// How the login's message on a database that does not open begins: over the network the server
// may not be running; a local database is opened inside the program, and what failed is the file.
QString connectErrorStart(const QString& connectionString) {
  // Kind 3 is a local database. Both results begin with the same caption, so the shorter one would
  // also match a network failure; the longer one is demanded where the server hint belongs.
  return DBPathKind(connectionString) == 3 ? kConnectCaption : kConnectError;
}
const QString kNewer = QStringLiteral(
    "Версия базы данных больше версии, с которой может\r\nработать данная версия программы.\r\nОбновите программу.");

// Builds the whole refusal, so that a test can compare by equality: stillWorking(40) ends in
// "через 40 сек.".
QString stillWorking(int seconds) {
  return QStringLiteral(
             "Указанный пользователь уже работает с программой,\rлибо произошла блокировка пользователя в "
             "результате\rаппаратного или программного сбоя.\rВ случае сбоя автоматическая разблокировка "
             "произойдет\rчерез ") +
         QString::number(seconds) + QStringLiteral(" сек.");
}

// Gathers the SQL log in memory. The data module keeps a plain pointer to it, so a test that
// attaches a local one has to set LogMemo back to null before the log goes out of scope.
class StringLog : public SqlLogSink {
 public:
  void appendText(const QString& text) override { text_ += text; }
  QString text_;
};

// Gives an empty array both for an empty file and for one that can't be opened, so a caller that
// must tell them apart has to check first.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Types into a widget key by key, as a user does.
void typeText(QWidget* w, const QString& text) {
  w->setFocus();
  for (const QChar c : text) {
    // The key code is 0 and the character travels as the event's text, which is what a line edit
    // inserts; this way Cyrillic letters need no key mapping. sendEvent delivers at once, so the
    // text is in the widget when the function returns.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

// Keeps the event loop turning so that timers can fire, until the condition holds or the time is
// up. It doesn't report which of the two happened, so the caller has to check the condition again
// afterwards.
void waitFor(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A data module as the start-up makes it, over a fresh database, with the program folder
// holding a one-entry "databases.txt" and the user's settings in a private folder.
class LoginDialog : public ::testing::Test {
 protected:
  // Runs once for the suite. The paths come first because QSettings::setPath has no effect on
  // settings objects that already exist; set later, the tests could read and write the real user's
  // settings.
  static void SetUpTestSuite() {
    settings_ = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_->path());
    testing_support::qtApp();
  }

  void SetUp() override {
    // The program folder is the test database's own folder, which is why a test can put a
    // "connect.ini" into db_.dir() and have the login find it.
    SetAppDirForTesting(db_.dir());
    // The settings folder is shared by the whole suite and a successful login stores its choice
    // there. Without this removal a test would open on the database and user of the one before it.
    RegistrySettings().remove(QStringLiteral("80/access"));
    dm_ = new TdmMain(true);
    // The dialog reaches the data module through this global, so it has to be set before a dialog
    // is opened.
    dmMain = dm_;
    AutoLoginMode = false;
    CurrentUserID = 0;
    CurrentDBName.clear();
    CurrentDBPath.clear();
    // Stands in for launching the manager: it counts the call and answers starterWorks_, so a test
    // can play a start that fails. It captures the fixture, so it must not outlive it.
    DatabaseManagerStarter = [this] {
      ++managerStarts_;
      return managerStarts_ > 0 && starterWorks_;
    };
    // No rights hook by default; the tests about rights install their own.
    SetAccessCheck({});
    WriteDatabaseList({{"Рабочая", db_.path()}});
    // The three users cover the cases the tests need: 20 has a hashed password, 21 a plain one as
    // stored, and 22 is disabled. The administrator with ID 1 is not inserted here; he is already
    // in the test database.
    exec("INSERT INTO WORKERS (ID, NAME, PWD, IS_ADMINISTRATOR, IS_ENABLED, IS_DEFAULT, LOGGED_IN) "
         "VALUES (20, 'Кассир', '" + HashUserPassword("секрет") + "', 0, 1, 0, 0)");
    exec("INSERT INTO WORKERS (ID, NAME, PWD, IS_ADMINISTRATOR, IS_ENABLED, IS_DEFAULT, LOGGED_IN) "
         "VALUES (21, 'Бухгалтер', 'старый', 0, 1, 0, 0)");
    exec("INSERT INTO WORKERS (ID, NAME, PWD, IS_ADMINISTRATOR, IS_ENABLED, IS_DEFAULT, LOGGED_IN) "
         "VALUES (22, 'Уволенный', '', 0, 0, 0, 0)");
  }

  void TearDown() override {
    // The dialog goes first because it works with the data module deleted on the next line. The
    // hooks are emptied after that, since they may hold references to this fixture or to a
    // finished test's locals.
    fm_.reset();
    delete dm_;
    dmMain = nullptr;
    DatabaseManagerStarter = {};
    SetAccessCheck({});
    AutoLoginMode = false;
    SetAppDirForTesting({});
  }

  // These helpers use the test database's own connection rather than the dialog's data module, so
  // a check reads what was really stored and also works while the program is not connected.
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant value(const QString& sql) { return db_.connection().scalar(sql); }
  int loggedIn(int id) { return value("SELECT LOGGED_IN FROM WORKERS WHERE ID=" + QString::number(id)).toInt(); }

  // The dialog shown, its first-show work done.
  TfmAccess& open() {
    // The new dialog is built before the old one is destroyed, and then replaces it. A reference
    // from an earlier open() is dead from here on, so a test that opens twice has to go on with
    // the second reference.
    fm_ = std::make_unique<TfmAccess>();
    fm_->show();
    // Lets work queued by the first show run, so the lists are filled and any message is recorded
    // before the test looks.
    QCoreApplication::processEvents();
    return *fm_;
  }

  // Reads the texts in display order, so a comparison checks the sorting as well as the content.
  QStringList items(QComboBox* c) {
    QStringList l;
    for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
    return l;
  }

  // Chooses the user and types the password, then presses "Вход".
  void logIn(TfmAccess& fm, const QString& user, const QString& password) {
    // A failed ASSERT here leaves only this helper, not the test that called it; the test's later
    // checks then fail as well, and the user's name in the message tells why.
    const int i = fm.cbWorker->findText(user);
    ASSERT_GE(i, 0) << user.toStdString();
    fm.cbWorker->setCurrentIndex(i);
    // Typing appends to what is there, so text left from an earlier attempt would spoil the
    // password.
    fm.edPassword->clear();
    typeText(fm.edPassword, password);
    // click() does nothing on a disabled button, so a test that gets a login through this helper
    // has also shown that the button was enabled.
    fm.frFormOK1->btOK->click();
  }

  // Both halves are needed. A dialog closed to start the database manager is hidden too, but its
  // tag is 0, and an open dialog carries kPlace; only a finished login leaves 1.
  bool loggedInDialog(const TfmAccess& fm) const { return fm.property("tag").toInt() == 1 && !fm.isVisible(); }

  // Static because SetUpTestSuite runs before a fixture object exists; the other members are made
  // anew for each test.
  static QTemporaryDir* settings_;
  TestDatabase db_;
  TdmMain* dm_ = nullptr;
  ScriptedMessages messages_;
  std::unique_ptr<TfmAccess> fm_;
  int managerStarts_ = 0;
  bool starterWorks_ = true;
};
QTemporaryDir* LoginDialog::settings_ = nullptr;

}  // namespace

TEST_F(LoginDialog, ProbesEveryDatabaseAndMarksTheUnreachableOnes) {
  const QString missing = db_.at("missing.gdb");
  WriteDatabaseList({{"Пропавшая", missing}, {"Рабочая", db_.path()}, {"Копия", db_.path()}});
  TfmAccess& fm = open();

  EXPECT_EQ(fm.windowTitle(), "Вход в программу");
  // The mark is part of the displayed text only. The connection strings in the next check stay as
  // they were written in the list, in the same order.
  EXPECT_EQ(items(fm.cbDatabase), (QStringList{"[недоступна] Пропавшая", "Рабочая", "Копия"}));
  EXPECT_EQ(fm.ConnectionStrings(), (QStringList{missing, db_.path(), db_.path()}));
  // The item's data is its index into ConnectionStrings(), which is how a choice leads to a
  // connection whatever its text says.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fm.cbDatabase->itemData(i).toInt(), i);
  // The probes say nothing; the chosen database that cannot be opened says why, in the
  // server's words after the program's own line.
  ASSERT_EQ(messages_.shown.size(), 1u) << messages_.texts().join("|").toStdString();
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
  // The recorded text is checked by its start and by the file name, since what lies between comes
  // from the database library and may vary.
  EXPECT_TRUE(messages_.shown[0].text.startsWith(connectErrorStart(missing))) << messages_.shown[0].text.toStdString();
  EXPECT_TRUE(messages_.shown[0].text.contains(QFileInfo(missing).fileName())) << messages_.shown[0].text.toStdString();
  if (DBPathKind(missing) == 3) {
    EXPECT_TRUE(messages_.shown[0].text.startsWith(kConnectCaption + "Не удается открыть файл базы данных «" + missing +
                                                   "».\r\n\r\n"))
        << messages_.shown[0].text.toStdString();
  }

  // The stored choice is item 0, the unreachable one: nothing to log in to.
  EXPECT_EQ(fm.cbDatabase->currentIndex(), 0);
  EXPECT_EQ(fm.cbDatabase->toolTip(), missing);
  // The connection failed, so there are no users, and everything that depends on one is disabled
  // together.
  EXPECT_EQ(fm.cbWorker->count(), 0);
  EXPECT_FALSE(fm.cbWorker->isEnabled());
  EXPECT_FALSE(fm.edPassword->isEnabled());
  EXPECT_FALSE(fm.frFormOK1->btOK->isEnabled());
  EXPECT_EQ(CurrentUserID, 0);

  // A reachable database: connected as a probe, its enabled users listed, the default first.
  fm.cbDatabase->setCurrentIndex(1);
  EXPECT_EQ(fm.cbDatabase->toolTip(), db_.path());
  EXPECT_TRUE(dm_->Connected());
  // Tag 1 marks a connection made just to look. After a real login it is 0 and CurrentDBPath is
  // filled in.
  EXPECT_EQ(dm_->dbMainTag, 1);
  EXPECT_TRUE(CurrentDBPath.isEmpty());  // no after-connect work for a probe
  // The default user leads and the others follow by name. "Уволенный" is missing because his
  // IS_ENABLED is 0.
  EXPECT_EQ(items(fm.cbWorker), (QStringList{"Администратор", "Бухгалтер", "Кассир"}));
  EXPECT_TRUE(fm.cbWorker->isEnabled());
  EXPECT_TRUE(fm.edPassword->isEnabled());
  EXPECT_TRUE(fm.frFormOK1->btOK->isEnabled());
  // CurrentUserID follows the selection, not the login: it is already 1 here for the
  // administrator, becomes 20 on choosing item 2, and goes back to 0 when the list is emptied
  // below.
  EXPECT_EQ(CurrentUserID, 1);
  fm.cbWorker->setCurrentIndex(2);
  EXPECT_EQ(CurrentUserID, 20);

  // The unreachable item still refers to its own connection string.
  EXPECT_EQ(messages_.shown.size(), 1u);
  // Choosing it again tries to connect again, hence exactly one more message, and what the
  // reachable database had filled in is cleared.
  fm.cbDatabase->setCurrentIndex(0);
  EXPECT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(fm.cbDatabase->toolTip(), missing);
  EXPECT_EQ(fm.cbWorker->count(), 0);
  EXPECT_EQ(CurrentUserID, 0);
  EXPECT_FALSE(fm.frFormOK1->btOK->isEnabled());
}

TEST_F(LoginDialog, NoListToChooseFrom) {
  // One row is one answer to the offer to start the manager. endsRun tells whether the dialog
  // should close by itself, which happens only if the user agrees and the start succeeds.
  struct Case {
    const char* what;
    bool fileExists;
    MsgAnswer answer;
    bool starterWorks;
    QStringList messages;
    bool endsRun;
  };
  const QString missing = "Отсутствует информация по базам данных.\r\n\r\nЗапустить Менеджер баз данных?";
  const QString empty = "Список баз данных пуст.\r\n\r\nЗапустить Менеджер баз данных?";
  const QString noList = "Ошибка создания списка баз данных";
  // The list error comes last whenever the dialog stays open without a list. So a refused offer
  // gives two messages, a failed start gives three, and a successful start only the question.
  const Case cases[] = {
      {"missing file, cancel", false, MsgAnswer::Cancel, true, {missing, noList}, false},
      {"missing file, start the manager", false, MsgAnswer::Yes, true, {missing}, true},
      {"missing file, the manager does not start", false, MsgAnswer::Yes, false,
       {missing, "Не удалось запустить Менеджер баз данных", noList}, false},
      {"empty file, cancel", true, MsgAnswer::Cancel, true, {empty, noList}, false},
      {"empty file, start the manager", true, MsgAnswer::Yes, true, {empty}, true},
  };
  for (const Case& c : cases) {
    // The file from the previous row is removed first, because "missing" and "empty" lead to
    // different questions.
    QFile::remove(DatabasesFileName());
    if (c.fileExists) WriteDatabaseList({});
    messages_.shown.clear();
    messages_.answers = {c.answer};
    managerStarts_ = 0;
    starterWorks_ = c.starterWorks;
    TfmAccess& fm = open();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages_.texts(), c.messages) << c.what;
    EXPECT_EQ(managerStarts_, c.answer == MsgAnswer::Yes ? 1 : 0) << c.what;
    EXPECT_EQ(fm.isVisible(), !c.endsRun) << c.what;
    // kPlace is the tag of a dialog still waiting for input. A run ended by starting the manager
    // leaves 0, which the program must not take for a login.
    EXPECT_EQ(fm.property("tag").toInt(), c.endsRun ? 0 : TfmAccess::kPlace) << c.what;
    EXPECT_EQ(fm.cbDatabase->count(), 0);
    EXPECT_FALSE(fm.frFormOK1->btOK->isEnabled());
    fm.close();
  }
}

// Two ways in which the list exists but can't be used: a folder in its place, and a file above the
// size limit. Either way there should be two messages, an empty list and an unchanged file.
TEST_F(LoginDialog, UnreadableListIsReported) {
  struct Case {
    const char* what;
    std::function<void()> make;
    QString names;  // what the message says of the file
    // The usual heading; the oversized file gives its own. The folder's row leaves names empty, so
    // the check for it holds for any text and the heading and path checks carry that row.
    QString heading = "Файл занят или поврежден.";
  };
  // Entries enough for hours of probes, written as the list's own lines.
  const QByteArray entry = cp1251::encode("База " + QString(40, u'x') + "\r\n" + db_.at("missing.gdb") + "\r\n");
  const Case cases[] = {
      {"a folder where the file should be", [] { ASSERT_TRUE(QDir().mkpath(DatabasesFileName())); }, {}},
      {"a list far beyond any real one",
       [&] {
         QFile f(DatabasesFileName());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // Writes whole entries until the total is past the limit. With a limit of 100 and entries
         // of 30 bytes it would write four: at 90 the condition still holds, and the file ends at
         // 120.
         for (qint64 written = 0; written <= kMaxDatabaseListSize; written += entry.size()) f.write(entry);
       },
       "не прочитан: он слишком велик", "Файл слишком велик."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(DatabasesFileName());
    // QFile::remove doesn't delete a folder, so the folder left by the first row needs its own
    // removal before the next row can create a file there.
    QDir(DatabasesFileName()).removeRecursively();
    c.make();
    // Stays empty for the folder, which turns off the comparison at the end of the loop for that
    // row.
    const QByteArray before = QFileInfo(DatabasesFileName()).isFile() ? readFile(DatabasesFileName()) : QByteArray();
    messages_.shown.clear();
    QElapsedTimer t;
    t.start();
    TfmAccess& fm = open();
    // The limit is generous for a loaded machine but far below what probing thousands of entries
    // would take, so it tells a list rejected by its size from one that was worked through.
    EXPECT_LT(t.elapsed(), 5000) << "the entries were probed";
    ASSERT_EQ(messages_.shown.size(), 2u);
    const QString text = messages_.shown[0].text;
    EXPECT_TRUE(text.startsWith("Ошибка чтения из файла databases.txt. \r" + c.heading + "\r\r")) << text.toStdString();
    EXPECT_TRUE(text.contains(DatabasesFileName())) << text.toStdString();
    EXPECT_TRUE(text.contains(c.names)) << text.toStdString();
    EXPECT_EQ(messages_.shown[1].text, "Ошибка создания списка баз данных");
    EXPECT_TRUE(fm.isVisible());
    EXPECT_EQ(fm.cbDatabase->count(), 0);
    fm.close();
    if (!before.isEmpty()) {
      EXPECT_EQ(readFile(DatabasesFileName()), before) << "the file was touched";
    }
  }
}

// A "connect.ini" that is there but cannot be read is not passed over for the built-in
// credentials: the user is told which file it is.
TEST_F(LoginDialog, UnreadableConnectSettingsAreReportedByName) {
  // The database itself is in order here. It is shown as unreachable purely because the connection
  // settings beside it can't be read.
  const QString ini = db_.dir() + "/connect.ini";
  const struct {
    const char* what;
    bool folder;
  } cases[] = {{"a folder of that name", true}, {"a file without the right to read it", false}};
  for (const auto& c : cases) {
    QFile::remove(ini);
    QDir(ini).removeRecursively();
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(ini));
    } else {
      // Permissions don't stop root, so the file would be read and the expected failure would not
      // occur.
      if (::geteuid() == 0) continue;  // root reads any file
      QFile f(ini);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("[CONNECT]\r\nuser=SYSDBA\r\npassword=x\r\n");
      f.close();
      // The content is well formed; the read right is taken away after writing, so the only thing
      // wrong with the file is access to it.
      ASSERT_TRUE(f.setPermissions(QFileDevice::WriteOwner));
    }
    messages_.shown.clear();
    TfmAccess& fm = open();
    EXPECT_EQ(items(fm.cbDatabase), QStringList{"[недоступна] Рабочая"}) << c.what;
    ASSERT_EQ(messages_.shown.size(), 1u) << c.what;
    const QString text = messages_.shown[0].text;
    EXPECT_TRUE(text.startsWith(connectErrorStart(db_.path()))) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\n\r\nНастройки подключения к серверу баз данных не прочитаны.\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(ini)) << text.toStdString();
    EXPECT_FALSE(fm.frFormOK1->btOK->isEnabled());
    fm.close();
    QFile(ini).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
}

// A server that refuses the user or password of "connect.ini" is quoted, not guessed at.
TEST_F(LoginDialog, RefusedLoginShowsTheServersWords) {
  // The password is checked by a server. A local database is opened inside the program, where a
  // wrong password would not be refused, so the test is skipped without one.
  if (testing_support::testServer().isEmpty())
    GTEST_SKIP() << "needs the private Firebird server of scripts/test.sh (DILERIX_TEST_SERVER)";
  QFile f(db_.dir() + "/connect.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("[CONNECT]\r\nuser=SYSDBA\r\npassword=wrong-password\r\n");
  f.close();
  // Server, colon and file make a network connection string, so the same database file that is
  // normally opened locally now goes through the server's login.
  WriteDatabaseList({{"На сервере", testing_support::testServer() + ':' + db_.file()}});
  TfmAccess& fm = open();
  EXPECT_EQ(items(fm.cbDatabase), QStringList{"[недоступна] На сервере"});
  ASSERT_EQ(messages_.shown.size(), 1u) << messages_.texts().join("|").toStdString();
  EXPECT_TRUE(messages_.shown[0].text.startsWith(kConnectError)) << messages_.shown[0].text.toStdString();
  // Firebird's own sentence, expected unchanged after the program's caption.
  EXPECT_TRUE(messages_.shown[0].text.contains("Your user name and password are not defined"))
      << messages_.shown[0].text.toStdString();
}

TEST_F(LoginDialog, DatabaseButtonStartsTheManagerAndEndsTheRun) {
  TfmAccess& fm = open();
  messages_.answers = {MsgAnswer::Cancel};
  fm.btDatabaseManager->click();
  EXPECT_EQ(messages_.texts(), QStringList{"Запустить Менеджер баз данных?"});
  EXPECT_EQ(managerStarts_, 0);
  EXPECT_TRUE(fm.isVisible());

  messages_.answers = {MsgAnswer::Yes};
  fm.btDatabaseManager->click();
  EXPECT_EQ(managerStarts_, 1);
  EXPECT_FALSE(fm.isVisible());
  // The dialog is hidden as after a login, so the tag is what keeps the caller from going on as if
  // someone had logged in.
  EXPECT_NE(fm.property("tag").toInt(), 1);
}

TEST_F(LoginDialog, OnlyTheProgramsSchemaVersionIsAdmitted) {
  struct Case {
    QString version;
    QString message;  // empty: logged in
  };
  // Version 42 is the one admitted. 41 is older and 43 newer, and both NULL and 0 count as older,
  // so a database without a usable version is refused too.
  const Case cases[] = {{"41", kOlder}, {"NULL", kOlder}, {"0", kOlder}, {"43", kNewer}, {"42", ""}};
  for (const Case& c : cases) {
    exec("UPDATE OPTIONS SET DB_VERSION=" + c.version);
    // Starts each round from a cleared mark, so that a 0 after a refusal means this attempt did
    // not set it.
    exec("UPDATE WORKERS SET LOGGED_IN=0");
    messages_.shown.clear();
    TfmAccess& fm = open();
    logIn(fm, "Администратор", "");
    if (c.message.isEmpty()) {
      EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
      EXPECT_TRUE(loggedInDialog(fm));
      EXPECT_EQ(loggedIn(1), 1);
    } else {
      EXPECT_EQ(messages_.texts(), QStringList{c.message}) << c.version.toStdString();
      EXPECT_TRUE(fm.isVisible());
      // The version is judged before the user is marked, so a refusal leaves no mark that would
      // hold up the next login.
      EXPECT_EQ(loggedIn(1), 0) << c.version.toStdString();
    }
  }
}

// A user marked as logged in is refused while his last heartbeat is less than 70 seconds old. The
// refusal gives the rest of that time: 70 - 67 = 3 and 70 - 30 = 40, while at exactly 70 nothing
// is left and the login goes through.
TEST_F(LoginDialog, SecondLoginOfAUserWhoseHeartbeatIsFresh) {
  struct Case {
    const char* what;
    int loggedInMark;
    QString lastTimestamp;  // SQL in server time
    int secondsLeft;        // of the lock, as the refusal says; 0: logged in
  };
  // The time is computed by the server when the UPDATE runs, so the age doesn't depend on the
  // clock or time zone of the machine running the test.
  const QString ago = "DATEADD(%1 SECOND TO CAST('NOW' AS TIMESTAMP))";
  const Case cases[] = {
      {"logged in elsewhere, heartbeat 67 s ago", 1, ago.arg(-67), 3},
      {"crashed 30 s ago", 1, ago.arg(-30), 40},
      {"heartbeat 70 s ago", 1, ago.arg(-70), 0},
      {"heartbeat in the server's future", 1, ago.arg(100), 0},
      {"never wrote a heartbeat", 1, "NULL", 0},
      {"heartbeat of the empty date", 1, "'30.12.1899'", 0},
      {"logged out with a fresh heartbeat (this workstation's own last run)", 0, ago.arg(-5), 0},
  };
  for (const Case& c : cases) {
    // The timestamp is inserted as SQL text, not as a quoted value, which lets one column of the
    // table hold an expression, NULL or a literal that brings its own quotes.
    exec(QString("UPDATE WORKERS SET LOGGED_IN=%1, LAST_TIMESTAMP=%2 WHERE ID=20").arg(c.loggedInMark).arg(c.lastTimestamp));
    messages_.shown.clear();
    int clockChecks = 0;
    TfmAccess& fm = open();
    // Replaces the dialog's clock check after opening and before the login, so the result doesn't
    // depend on real clocks and the calls can be counted.
    fm.CheckClock = [&] {
      ++clockChecks;
      return true;
    };
    logIn(fm, "Кассир", "секрет");
    // The count equals the mark: one check when LOGGED_IN is 1, none when it is 0. An unmarked
    // user is let in even with a heartbeat 5 seconds old.
    EXPECT_EQ(clockChecks, c.loggedInMark) << c.what;  // only judged when marked logged in
    if (c.secondsLeft == 0) {
      EXPECT_TRUE(messages_.shown.empty()) << c.what << ": " << messages_.texts().join("|").toStdString();
      EXPECT_TRUE(loggedInDialog(fm)) << c.what;
      EXPECT_EQ(loggedIn(20), 1);
    } else {
      // The seconds left count from the heartbeat to the check: the test's own steps, slow
      // on a loaded machine, may take up to two of them.
      const QStringList texts = messages_.texts();
      // For a heartbeat 67 seconds old the accepted answers are 3, 2 and 1. The wait can only
      // shrink between the UPDATE and the check, so a larger number is an error.
      EXPECT_TRUE(texts.size() == 1 && (texts[0] == stillWorking(c.secondsLeft) ||
                                        texts[0] == stillWorking(c.secondsLeft - 1) ||
                                        texts[0] == stillWorking(c.secondsLeft - 2)))
          << c.what << ": " << texts.join("|").toStdString();
      EXPECT_TRUE(fm.isVisible()) << c.what;
    }
  }
}

TEST_F(LoginDialog, RefusedClockCheckEndsTheAttemptSilently) {
  // A heartbeat 300 seconds old is well past the 70 second lock and would let the user in, so the
  // refused clock check is the one thing that can stop this login.
  exec("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=DATEADD(-300 SECOND TO CAST('NOW' AS TIMESTAMP)) WHERE ID=20");
  TfmAccess& fm = open();
  fm.CheckClock = [] { return false; };
  logIn(fm, "Кассир", "секрет");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(fm.isVisible());
  // The dialog is as before the attempt and can be used again.
  EXPECT_EQ(fm.property("tag").toInt(), TfmAccess::kPlace);
}

TEST_F(LoginDialog, WrongPasswordFlashesThreeTimesThenSaysSo) {
  TfmAccess& fm = open();
  // Five attempts cross the threshold. The first three only flash, the fourth and fifth also show
  // the message, and the counter stops at 3 instead of running on.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    messages_.shown.clear();
    logIn(fm, "Кассир", "неверно");
    // Checked directly after the click, before the event loop can run the timer that restores the
    // colour.
    EXPECT_EQ(fm.edPassword->palette().color(QPalette::Base), QColor(Qt::red)) << attempt;
    EXPECT_TRUE(fm.edPassword->text().isEmpty());
    EXPECT_TRUE(fm.isVisible());
    EXPECT_EQ(fm.FailedAttempts(), std::min(attempt, 3));
    if (attempt <= 3)
      EXPECT_TRUE(messages_.shown.empty()) << attempt;
    else
      EXPECT_EQ(messages_.texts(), QStringList{"Неверный пароль"}) << attempt;
  }
  // The edit goes back to its own colour.
  waitFor([&] { return fm.edPassword->palette().color(QPalette::Base) != QColor(Qt::red); }, 1000);
  // waitFor returns the same way on a timeout, so the colour is checked once more here.
  EXPECT_NE(fm.edPassword->palette().color(QPalette::Base), QColor(Qt::red));
  EXPECT_EQ(loggedIn(20), 0);

  messages_.shown.clear();
  // Reaching the limit of three doesn't lock the user out; the right password still works in the
  // same dialog.
  logIn(fm, "Кассир", "секрет");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(loggedInDialog(fm));
  EXPECT_EQ(loggedIn(20), 1);
}

TEST_F(LoginDialog, DisabledUsersAreNotOffered) {
  TfmAccess& fm = open();
  EXPECT_EQ(fm.cbWorker->findText("Уволенный"), -1);
  EXPECT_EQ(fm.cbWorker->itemText(0), "Администратор");  // the default user first

  // Nor can the automatic login reach one by name.
  exec("UPDATE WORKERS SET IS_ENABLED=0 WHERE ID=1");
  // A new dialog is needed because the list of users was read before the administrator was
  // disabled. It replaces the first, so fm must not be used after this.
  TfmAccess& again = open();
  EXPECT_EQ(again.cbWorker->findText("Администратор"), -1);
  // Calls the automatic login's step directly rather than waiting for its timer. It looks for the
  // administrator in the list, where he is no longer offered.
  again.Timer1Timer();
  EXPECT_NE(again.cbWorker->currentText(), "Администратор");
  EXPECT_EQ(loggedIn(1), 0);
}

TEST_F(LoginDialog, PlainStoredPasswordBecomesTheHashedForm) {
  StringLog log;
  // Attached before the dialog opens, so the log covers the connection and the login from their
  // first statement.
  dm_->LogMemo = &log;
  TfmAccess& fm = open();

  logIn(fm, "Бухгалтер", "Старый");  // case matters
  // A failed attempt must leave the stored value alone; converting it here would lock in a
  // password the user doesn't have.
  EXPECT_EQ(value("SELECT PWD FROM WORKERS WHERE ID=21").toString(), "старый");
  EXPECT_EQ(fm.FailedAttempts(), 1);

  logIn(fm, "Бухгалтер", "старый");
  ASSERT_TRUE(loggedInDialog(fm)) << messages_.texts().join("|").toStdString();
  const QString stored = value("SELECT PWD FROM WORKERS WHERE ID=21").toString();
  // The plain form is replaced as part of the successful login, while the typed password is still
  // known. The two checks after it show that the hashed form still tells upper from lower case.
  EXPECT_TRUE(IsHashedPassword(stored)) << stored.toStdString();
  EXPECT_EQ(stored.size(), 32);
  EXPECT_TRUE(CheckUserPassword(stored, "старый"));
  EXPECT_FALSE(CheckUserPassword(stored, "Старый"));

  // Neither the password nor its stored form reaches the SQL log; the login mark does.
  EXPECT_TRUE(log.text_.contains("UPDATE WORKERS SET LOGGED_IN=1 WHERE ID=21")) << log.text_.toStdString();
  EXPECT_FALSE(log.text_.contains("PWD", Qt::CaseInsensitive));
  // The stored form is searched for as well, because a statement could carry the value without
  // naming the column.
  EXPECT_FALSE(log.text_.contains(stored));
  EXPECT_FALSE(log.text_.contains("старый"));
  // The log is a local of this test and the data module lives until TearDown, so it has to be
  // detached before the function ends.
  dm_->LogMemo = nullptr;

  // The same password still works against the hashed form, which stays as it is.
  exec("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=21");
  // The mark was cleared first, since the heartbeat lock could otherwise refuse the same user a
  // second login.
  TfmAccess& again = open();
  logIn(again, "Бухгалтер", "старый");
  EXPECT_TRUE(loggedInDialog(again));
  EXPECT_EQ(value("SELECT PWD FROM WORKERS WHERE ID=21").toString(), stored);
}

TEST_F(LoginDialog, SuccessLeavesTheSessionReady) {
  // Four locks, of which the login should remove two: those of user 20 on MAINBASE. His lock on
  // another table and another user's lock on MAINBASE must survive, which shows that both
  // conditions are applied.
  exec("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (20, 'MAINBASE', 5)");
  exec("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (20, 'MAINBASE', 6)");
  exec("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (20, 'DIR_CURR', 7)");
  exec("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 8)");
  // The working database is put second so that the stored choice can be told from the default,
  // which would be item 0.
  WriteDatabaseList({{"Пропавшая", db_.at("missing.gdb")}, {"Рабочая", db_.path()}});

  TfmAccess& fm = open();
  fm.cbDatabase->setCurrentIndex(1);
  logIn(fm, "Кассир", "секрет");
  ASSERT_TRUE(loggedInDialog(fm)) << messages_.texts().join("|").toStdString();

  EXPECT_EQ(CurrentUserID, 20);
  EXPECT_EQ(CurrentDBName, "Рабочая");
  EXPECT_TRUE(dm_->Connected());
  // The probe connection had tag 1; 0 shows that the program has moved on to its real connection.
  EXPECT_EQ(dm_->dbMainTag, 0);
  EXPECT_EQ(CurrentDBPath, db_.path());  // the full after-connect work ran
  EXPECT_EQ(NationalCurrencyID, 810);
  EXPECT_EQ(loggedIn(20), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=20 AND TABLE_NAME='MAINBASE'").toInt(), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=20 AND TABLE_NAME='DIR_CURR'").toInt(), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1").toInt(), 1);

  // The next login offers the same database and user.
  TfmAccess& again = open();
  // Neither value is what a first login shows: that would be item 0 and the administrator, so both
  // must come from the stored choice.
  EXPECT_EQ(again.cbDatabase->currentIndex(), 1);
  EXPECT_EQ(again.cbWorker->currentText(), "Кассир");
  EXPECT_EQ(CurrentUserID, 20);
}

TEST_F(LoginDialog, RightsHookDecidesBeforeAnythingElse) {
  QList<std::pair<int, int>> asked;  // (action tag, place)
  int asUser = -1;
  // Refuses everything and records what it was asked. CurrentUserID is read inside the hook
  // because the rights belong to the user being checked at that moment.
  SetAccessCheck([&](QAction* action, int place) {
    asked.append({action->property("tag").toInt(), place});
    asUser = CurrentUserID;
    return false;
  });
  // Its script runs once ShowModal starts the dialog, so it has to exist before that call. The
  // dialog arrives as a plain QDialog and is cast back to reach its controls.
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmAccess&>(d);
    fm.show();
    QCoreApplication::processEvents();
    logIn(fm, "Кассир", "секрет");
  });
  // Built here and not by open(), because this test needs the modal run and open() would already
  // have shown the dialog.
  TfmAccess fm;
  EXPECT_NE(ShowModal(fm), 1);
  // Tested as "Вход" of the login's place, for the chosen user, even though the modal run
  // cleared the dialog's Tag.
  EXPECT_EQ(asked, (QList<std::pair<int, int>>{{101, 8}}));
  // The chosen user is current before the hook is asked, though he has not logged in yet.
  EXPECT_EQ(asUser, 20);
  EXPECT_EQ(loggedIn(20), 0);
  EXPECT_EQ(fm.FailedAttempts(), 0);  // the password was not even looked at
}

TEST_F(LoginDialog, UserDeniedTheLoginRightStaysOut) {
  // Uses the program's own rights check, where the test above only recorded the question.
  SetAccessCheck([](QAction* action, int place) { return CheckActionAccess(action, place); });
  // A row in this table takes a right away: user 20 is refused action 101 at place 8, and user 21,
  // who has no row, gets in below.
  exec("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (20, 101, 8)");
  TfmAccess& fm = open();
  logIn(fm, "Кассир", "секрет");
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith("Отказано в доступе к:\rВход в программу"))
      << messages_.shown[0].text.toStdString();
  EXPECT_TRUE(fm.isVisible());
  EXPECT_EQ(loggedIn(20), 0);

  // Another user of the same database is let in.
  messages_.shown.clear();
  // The same dialog goes on after the refusal, so the first user's denial must not stick to it.
  logIn(fm, "Бухгалтер", "старый");
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
  EXPECT_TRUE(loggedInDialog(fm));
}

// A database nobody can log in to says so when it is chosen, naming it, rather than leaving an
// empty list of users and a disabled "Вход" without a word.
TEST_F(LoginDialog, DatabaseWithoutUsersToLogInSaysSo) {
  struct Case {
    const char* what;
    // Each row damages its own separate database, so the one from the fixture stays usable as the
    // first item.
    std::function<void(TestDatabase&)> make;  // over a database of the current structure
    QString says;                             // %1: the display name, %2: the connection string
  };
  const QString foreign = "База данных «%1» не является базой данных программы Дилерикс.\r\n\r\n%2";
  const Case cases[] = {
      {"an empty database of another program",
       [](TestDatabase& d) {
         d.connection().close();
         QFile::remove(d.file());
         db::Connection c;
         c.create(d.params());
       },
       foreign},
      {"another program's table of workers, no settings of ours",
       [](TestDatabase& d) {
         d.connection().execute("ALTER TABLE WORKERS DROP IS_ENABLED");
         d.connection().execute("DROP TABLE OPTIONS");
       },
       foreign},
      {"an earlier structure of this program",
       [](TestDatabase& d) {
         d.connection().execute("ALTER TABLE WORKERS DROP IS_ENABLED");
         d.connection().execute("UPDATE OPTIONS SET DB_VERSION=12");
       },
       "Версия базы данных «%1» меньше версии, с которой может\r\nработать данная версия программы.\r\n"
       "Обновите базу данных в Менеджере баз данных."},
      {"the current structure without the users' enabled mark",
       [](TestDatabase& d) { d.connection().execute("ALTER TABLE WORKERS DROP IS_ENABLED"); },
       "В базе данных «%1» нет списка пользователей программы Дилерикс.\r\n\r\n%2"},
      {"every user disabled", [](TestDatabase& d) { d.connection().execute("UPDATE WORKERS SET IS_ENABLED=0"); },
       "В базе данных «%1» нет пользователей, которым разрешен вход в программу."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase other;
    c.make(other);
    WriteDatabaseList({{"Рабочая", db_.path()}, {"Чужая", other.path()}});
    RegistrySettings().remove(QStringLiteral("80/access"));  // the login opens on the first
    messages_.shown.clear();
    TfmAccess& fm = open();
    EXPECT_EQ(items(fm.cbDatabase), (QStringList{"Рабочая", "Чужая"}));
    // The probes reached both databases, and a database without usable users isn't reported until
    // someone chooses it.
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
    fm.cbDatabase->setCurrentIndex(1);
    // The connection itself succeeds, so the message must come from the search for users and not
    // from a failed connection.
    EXPECT_TRUE(dm_->Connected());
    EXPECT_EQ(fm.cbWorker->count(), 0);
    EXPECT_FALSE(fm.cbWorker->isEnabled());
    EXPECT_FALSE(fm.frFormOK1->btOK->isEnabled());
    ASSERT_EQ(messages_.shown.size(), 1u) << messages_.texts().join("|").toStdString();
    EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
    // Both values are filled in by one call, so a percent sign in the path would not be taken for
    // a placeholder. Texts without %2 simply leave the path out.
    EXPECT_EQ(messages_.shown[0].text, QString(c.says).arg("Чужая", other.path()));
    fm.frFormOK1->actFormOK->trigger();  // disabled: nothing happens
    fm.actOKExecute();                   // and run anyway: nothing happens either
    EXPECT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(fm.isVisible());
    fm.close();
    // The data module is still connected to the database that is destroyed at the end of this
    // round, so it has to let go first.
    dm_->Disconnect();
  }
}

TEST_F(LoginDialog, AutomaticLoginOfTheTestModes) {
  struct Case {
    const char* what;
    QString adminPassword;  // SQL
    bool logsIn;
  };
  const Case cases[] = {
      {"empty administrator password", "NULL", true},
      {"non-empty administrator password fails like a wrong one", "'admin'", false},
  };
  for (const Case& c : cases) {
    // The password is pasted in as SQL, so the row can say NULL or a quoted literal. The mark is
    // cleared as well, because the first round logs the administrator in.
    exec("UPDATE WORKERS SET LOGGED_IN=0, PWD=" + c.adminPassword + " WHERE ID=1");
    // The stored choice points at another user; the automatic login picks the administrator.
    RegistryWrite(GetRegistryPath() + "\\access", "cbWorker.Tag", 20);
    AutoLoginMode = true;
    messages_.shown.clear();
    TfmAccess& fm = open();
    // Straight after opening the stored user is still selected; the switch to the administrator
    // comes when the timer fires.
    EXPECT_EQ(fm.cbWorker->currentText(), "Кассир");
    // Ends on either outcome, a closed dialog or a counted failure, so both rows can share the
    // checks that follow.
    waitFor([&] { return !fm.isVisible() || fm.FailedAttempts() > 0; });
    EXPECT_EQ(fm.cbWorker->currentText(), "Администратор") << c.what;
    EXPECT_EQ(loggedInDialog(fm), c.logsIn) << c.what;
    EXPECT_EQ(loggedIn(1), c.logsIn ? 1 : 0) << c.what;
    EXPECT_EQ(fm.FailedAttempts(), c.logsIn ? 0 : 1) << c.what;
    EXPECT_TRUE(messages_.shown.empty()) << c.what;
    // The automatic login is tried once. If the timer kept running after a failure, it would keep
    // failing and take the choice of user away from whoever sits at the dialog.
    EXPECT_FALSE(fm.Timer1.isActive());
  }
}

TEST_F(LoginDialog, UserChoosesTypesAndPressesEnter) {
  WriteDatabaseList({{"Пропавшая", db_.at("missing.gdb")}, {"Рабочая", db_.path()}});
  // The whole path as the program runs it: the dialog opens on an unreachable database, the user
  // picks another, then a name, types the password and presses the button, all inside the modal
  // run.
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmAccess&>(d);
    fm.show();
    // The first-show work fills the lists, so it has to finish before an item can be chosen.
    QCoreApplication::processEvents();
    fm.cbDatabase->setCurrentIndex(1);
    fm.cbWorker->setCurrentIndex(fm.cbWorker->findText("Кассир"));
    typeText(fm.edPassword, "секрет");
    EXPECT_EQ(fm.edPassword->echoMode(), QLineEdit::Password);
    fm.frFormOK1->btOK->click();
  });
  TfmAccess fm;
  fm.CheckClock = [] { return true; };
  // The modal result of a login is 1, the same value the other tests read from the dialog's tag.
  EXPECT_EQ(ShowModal(fm), 1);
  EXPECT_EQ(loggedIn(20), 1);
  EXPECT_EQ(CurrentUserID, 20);
  EXPECT_EQ(CurrentDBName, "Рабочая");
  // Only why the database the dialog opened on could not be reached.
  ASSERT_EQ(messages_.shown.size(), 1u) << messages_.texts().join("|").toStdString();
  EXPECT_TRUE(messages_.shown[0].text.startsWith(connectErrorStart(db_.at("missing.gdb"))));
}

TEST_F(LoginDialog, PasswordWithACharacterOutsideTheCodePageIsRefused) {
  // What a password with such a character used to be stored as: the character read as "?".
  exec("UPDATE WORKERS SET PWD='" + HashUserPassword("секрет?") + "' WHERE ID=20");
  TfmAccess& fm = open();
  // Encoded to Windows-1251, the star would turn into "?" and match the hash stored above, so a
  // different password would open the account. The login has to refuse before it compares.
  logIn(fm, "Кассир", QStringLiteral("секрет★"));
  EXPECT_EQ(messages_.texts(), QStringList{"В пароле есть знак, которого нет в кодировке Windows-1251."});
  EXPECT_TRUE(fm.isVisible());
  EXPECT_EQ(loggedIn(20), 0);

  messages_.shown.clear();
  // The refusal depends on the typed character and not on the stored value: a real question mark
  // is in the code page and logs in.
  logIn(fm, "Кассир", "секрет?");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(loggedInDialog(fm));
}
