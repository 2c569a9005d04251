/*
 * Checks the list of databases at each stage: pairing lines into names and connection strings,
 * reading and writing the list file, editing one entry in its dialog, and wording a failed
 * connection. The file tests point the program folder at a temporary one and compare raw bytes,
 * built by a small encoder kept here. The editor tests set up a scripted action before calling
 * EditDBPath, since the dialog is modal and the action has to press its OK or Cancel. The program
 * folder, the message hook and the file chooser are set through free or static functions and
 * outlive a test, so the fixtures reset them in TearDown.
 */
#include "core/kv_dbpath.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "platform/db/db.h"
#include "platform/codec/cp1251.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stays in the
// namespace of DatabaseEntry; moved into the unnamed namespace below, it would no longer be found
// and entries would print as raw bytes.
void PrintTo(const DatabaseEntry& e, std::ostream* os) {
  *os << '{' << e.name.toStdString() << " | " << e.path.toStdString() << '}';
}

namespace {

// Does the conversion by hand instead of calling the program's codec, so an error in that codec
// cannot cancel itself out in the expected bytes.
QByteArray cp(const char* utf8) {
  // The test texts are written in UTF-8; the file holds Windows-1251.
  QByteArray out;
  const QString s = QString::fromUtf8(utf8);
  for (const QChar c : s) {
    const ushort u = c.unicode();
    // А to я form one unbroken run in both encodings, so an offset is enough: С is U+0421, giving
    // 0xC0 + 0x11 = 0xD1. Ё and ё lie outside that run and need their own branches. Any other
    // character fails the test instead of silently dropping a byte.
    if (u < 0x80)
      out += static_cast<char>(u);
    else if (u >= 0x0410 && u <= 0x044F)
      out += static_cast<char>(0xC0 + (u - 0x0410));
    else if (u == 0x0401)
      out += static_cast<char>(0xA8);
    else if (u == 0x0451)
      out += static_cast<char>(0xB8);
    else
      ADD_FAILURE() << "no byte for U+" << std::hex << u;
  }
  return out;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file, so a
// test that must tell them apart also has to check that the file exists.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The ASSERT leaves only this helper, not the test that called it: after a failed open the failure
// is recorded and the test goes on. The file is closed on return, so the bytes can be read back at
// once.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The two file names are spelled out here instead of being taken from DatabasesFileName and
// DatabasesCopyFileName, so a change of name in the program makes tests fail.
class DatabaseListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    ASSERT_TRUE(dir_.isValid());
    // WriteDatabaseList takes no path and works in the program folder, so this has to come before
    // a test writes anything.
    SetAppDirForTesting(dir_.path());
  }
  void TearDown() override { SetAppDirForTesting({}); }
  QString file() const { return dir_.path() + "/databases.txt"; }
  QString copy() const { return dir_.path() + "/Копия databases.txt"; }
  QTemporaryDir dir_;
};

}  // namespace

// Blank lines, including those of spaces and tabs, are skipped wherever they stand; the lines left
// pair up as name, then connection string. A name at the end without its string is dropped, so
// "Салон, srv:/db/a.gdb, Тест" gives one entry. Spaces around a line that is not blank belong to
// the value.
TEST(DatabaseListParse, ReadingRules) {
  struct Case {
    const char* what;
    QString text;
    DatabaseList expected;
  };
  const DatabaseEntry a{"Салон", "srv:/db/a.gdb"};
  const DatabaseEntry b{"Тест", "/srv/b.fdb"};
  const Case cases[] = {
      {"two entries", "Салон\r\nsrv:/db/a.gdb\r\nТест\r\n/srv/b.fdb\r\n", {a, b}},
      {"no line end after the last line", "Салон\r\nsrv:/db/a.gdb\r\nТест\r\n/srv/b.fdb", {a, b}},
      {"blank line between two entries", "Салон\r\nsrv:/db/a.gdb\r\n\r\nТест\r\n/srv/b.fdb\r\n", {a, b}},
      {"blank lines before a name and before a connection string",
       "\r\n   \r\nСалон\r\n\t \r\n\r\nsrv:/db/a.gdb\r\n \r\nТест\r\n/srv/b.fdb\r\n\r\n",
       {a, b}},
      {"the last name has no connection string", "Салон\r\nsrv:/db/a.gdb\r\nТест\r\n", {a}},
      {"the last name is followed by blank lines only", "Салон\r\nsrv:/db/a.gdb\r\nТест\r\n  \r\n\r\n", {a}},
      {"one name alone", "Салон", {}},
      {"empty file", "", {}},
      {"blank lines only", "\r\n \r\n", {}},
      {"lines are kept untrimmed", "  Салон  \r\n srv:/db/a.gdb\r\n", {{"  Салон  ", " srv:/db/a.gdb"}}},
      {"lone LF and lone CR end lines too", "Салон\nsrv:/db/a.gdb\rТест\r\n/srv/b.fdb", {a, b}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDatabaseList(c.text), c.expected) << c.what;
}

TEST_F(DatabaseListFile, ReadsWindows1251) {
  writeBytes(file(), cp("Салон на Ленина\r\nserver:C:\\Базы\\dilerix.gdb\r\n\r\nЁлка\r\n/srv/ёлка.fdb\r\n"));
  const DatabaseList list = ReadDatabaseList(file());
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0], (DatabaseEntry{"Салон на Ленина", "server:C:\\Базы\\dilerix.gdb"}));
  EXPECT_EQ(list[1], (DatabaseEntry{"Ёлка", "/srv/ёлка.fdb"}));
  EXPECT_EQ(DatabasesFileName(), file());
  // A missing file is an error, not an empty list, so the caller can tell the two apart.
  EXPECT_THROW(ReadDatabaseList(dir_.path() + "/missing.txt"), std::runtime_error);
}

// An editor may save the list as UTF-8 with a byte-order mark: the names are read as UTF-8,
// and the list is written back in Windows-1251 as before. Without the mark, bytes that happen
// to form UTF-8 are still Windows-1251.
// The login probes every entry of the list: a file of megabytes would keep it busy for hours. It
// is refused with its name and left as it is.
TEST_F(DatabaseListFile, ListsBeyondTheLimitAreRefused) {
  // One entry takes 19 bytes: five letters, ten characters of path and two line ends of two bytes
  // each.
  const QByteArray entry = cp("Салон\r\n/srv/a.gdb\r\n");
  QByteArray atLimit;
  while (atLimit.size() + entry.size() <= kMaxDatabaseListSize) atLimit += entry;
  // Fills the file to exactly the limit. The filler is shorter than one entry and reads as blank
  // lines, so it adds nothing to the list, and the integer division below still gives the number
  // of entries.
  atLimit += QByteArray(kMaxDatabaseListSize - atLimit.size(), '\n');
  writeBytes(file(), atLimit);
  EXPECT_EQ(ReadDatabaseList(file()).size(), atLimit.size() / entry.size());

  // One entry more puts the file 19 bytes over the limit, and the whole list is refused instead of
  // being cut at the limit.
  writeBytes(file(), atLimit + entry);
  try {
    ReadDatabaseList(file());
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Файл \"" + file() + "\" не прочитан: он слишком велик"))
        << e.what();
  }
  EXPECT_EQ(readBytes(file()), atLimit + entry);
}

TEST_F(DatabaseListFile, ReadsUtf8WithAByteOrderMarkAndWritesWindows1251) {
  // The text mixes CR LF with a lone LF and has no line end at its close; writing it back below
  // makes each line end CR LF.
  writeBytes(file(), "\xEF\xBB\xBF" + QStringLiteral("Салон на Ленина\r\n/srv/ёлка.fdb\r\nТест\nsrv:/db/b.gdb")
                                         .toUtf8());
  const DatabaseList expected{{"Салон на Ленина", "/srv/ёлка.fdb"}, {"Тест", "srv:/db/b.gdb"}};
  ASSERT_EQ(ReadDatabaseList(file()), expected);

  WriteDatabaseList(ReadDatabaseList(file()));
  EXPECT_EQ(readBytes(file()), cp("Салон на Ленина\r\n/srv/ёлка.fdb\r\nТест\r\nsrv:/db/b.gdb\r\n"));
  EXPECT_EQ(ReadDatabaseList(file()), expected);

  // The same kind of text without the mark: each Cyrillic letter is two bytes in UTF-8, so the
  // five-letter name comes back as ten Windows-1251 characters.
  writeBytes(file(), QStringLiteral("Салон\r\n/srv/a.gdb\r\n").toUtf8());
  EXPECT_EQ(ReadDatabaseList(file()), (DatabaseList{{cp1251::decode(QStringLiteral("Салон").toUtf8()), "/srv/a.gdb"}}));
}

// "п»ї" is how Windows-1251 reads the UTF-8 byte-order mark: a first name that begins with it
// must not turn the whole list into UTF-8 when it is read back.
TEST_F(DatabaseListFile, AFirstNameLikeAByteOrderMarkReadsBackAsItself) {
  const DatabaseList list{{QStringLiteral("п»їСалон"), "/srv/a.gdb"}, {QStringLiteral("Ёлка"), "/srv/ёлка.fdb"}};
  WriteDatabaseList(list);
  // The three characters are the bytes EF BB BF in Windows-1251. An empty line written first moves
  // them away from the start of the file, where they would count as a mark, and the reader skips
  // that line like any blank one.
  EXPECT_EQ(readBytes(file()), "\r\n\xEF\xBB\xBF" + cp("Салон\r\n/srv/a.gdb\r\nЁлка\r\n/srv/ёлка.fdb\r\n"));
  EXPECT_EQ(ReadDatabaseList(file()), list);
  // A mark somewhere else needs nothing.
  const DatabaseList second{{QStringLiteral("Салон"), "/srv/a.gdb"}, {QStringLiteral("п»ї"), "/srv/b.gdb"}};
  WriteDatabaseList(second);
  EXPECT_EQ(readBytes(file()), cp("Салон\r\n/srv/a.gdb\r\n") + "\xEF\xBB\xBF" + cp("\r\n/srv/b.gdb\r\n"));
  EXPECT_EQ(ReadDatabaseList(file()), second);
}

TEST_F(DatabaseListFile, WritesPairsInWindows1251WithCrLfAndKeepsTheCopy) {
  const QByteArray before = cp("Старая\r\n/srv/old.gdb\r\n");
  writeBytes(file(), before);
  // The copy starts with other content, which shows that a write replaces an existing copy with
  // the list that was in force just before.
  writeBytes(copy(), "an older copy");

  WriteDatabaseList({{"Салон", "srv:/db/a.gdb"}, {"Ёлка", "/srv/ёлка.fdb"}});

  EXPECT_EQ(readBytes(file()), cp("Салон\r\nsrv:/db/a.gdb\r\nЁлка\r\n/srv/ёлка.fdb\r\n"));
  EXPECT_EQ(readBytes(copy()), before);
  EXPECT_EQ(DatabasesCopyFileName(), copy());
  // What was written reads back as the same list.
  EXPECT_EQ(ReadDatabaseList(file()), (DatabaseList{{"Салон", "srv:/db/a.gdb"}, {"Ёлка", "/srv/ёлка.fdb"}}));

  // An empty list gives an empty file; the copy now holds the list written above.
  WriteDatabaseList({});
  EXPECT_EQ(readBytes(file()), QByteArray());
  EXPECT_EQ(readBytes(copy()), cp("Салон\r\nsrv:/db/a.gdb\r\nЁлка\r\n/srv/ёлка.fdb\r\n"));
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(DatabaseListFile, FirstWriteMakesNoCopy) {
  WriteDatabaseList({{"Салон", "/srv/a.gdb"}});
  EXPECT_EQ(readBytes(file()), cp("Салон\r\n/srv/a.gdb\r\n"));
  EXPECT_FALSE(QFile::exists(copy()));
}

// Each of these lists would be lost or misread if written. A path holding "/srv/a.gdb\n/srv/b.gdb"
// would become two lines, and the second would be read as the name of the next entry. One bad
// entry refuses the whole list, even after a good one, and neither the file nor its copy is
// touched.
TEST_F(DatabaseListFile, AFailedWriteLeavesTheListAndItsCopyAsTheyWere) {
  const QByteArray before = cp("Салон\r\n/srv/a.gdb\r\n");
  writeBytes(file(), before);
  writeBytes(copy(), "copy");
  const DatabaseList refused[] = {
      {{"Салон", "/srv/a.gdb"}, {"Euro € ok, but 中", "/srv/b.gdb"}},  // outside the code page
      {{"   ", "/srv/a.gdb"}},                                        // would be skipped on reading
      {{"Салон", ""}},
      {{"Две\r\nстроки", "/srv/a.gdb"}},
      {{"Салон", "/srv/a.gdb\n/srv/b.gdb"}},
  };
  for (const DatabaseList& list : refused) {
    EXPECT_THROW(WriteDatabaseList(list), std::runtime_error) << list.first().name.toStdString();
    EXPECT_EQ(readBytes(file()), before);
    EXPECT_EQ(readBytes(copy()), QByteArray("copy"));
  }
}

TEST_F(DatabaseListFile, TheNewListReplacesTheOldFileWholeInsteadOfOverwritingIt) {
  const QByteArray before = cp("Салон\r\n/srv/a.gdb\r\n");
  writeBytes(file(), before);
  // A reader that has the old file open keeps reading the old list to its end: the new text
  // went to another file that took the name, so no moment existed with a cut-off list.
  QFile old(file());
  // The old file has to be opened before the write, as the handle then stays with the old content.
  // This relies on a system that lets a name pass to a new file while the old one is open, as
  // Linux does.
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  WriteDatabaseList({{"Новая", "/srv/new.gdb"}, {"Вторая", "/srv/second.gdb"}});
  EXPECT_EQ(old.readAll(), before);
  EXPECT_EQ(readBytes(file()), cp("Новая\r\n/srv/new.gdb\r\nВторая\r\n/srv/second.gdb\r\n"));
}

// ---- the editor

namespace {

class DatabasePathEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    // The hook captures this fixture, so it must be cleared in TearDown; left in place, it would
    // write into a destroyed object during a later test.
    TfrFormOK::setMessageHook([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
      frameMessages_ << text;
    });
  }
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    TfmDBPath::setFileChooser({});
  }
  ScriptedMessages messages_;
  QStringList frameMessages_;
};

}  // namespace

TEST_F(DatabasePathEditor, ExistingTcpStringIsSplitAndJoinedBack) {
  QString seen;
  // The action runs while EditDBPath has its dialog open, so it has to be in place before that
  // call. It ends by triggering OK, which closes the dialog and lets the call return.
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmDBPath&>(d);
    EXPECT_EQ(fm.windowTitle(), "База данных");
    EXPECT_EQ(fm.edName->text(), "Салон");
    EXPECT_EQ(fm.cbProt->currentIndex(), 1);
    EXPECT_EQ(fm.cbProt->currentText(), "TCP/IP");
    EXPECT_EQ(fm.edServer->text(), "srv/3051");
    EXPECT_EQ(fm.edFile->text(), "/data/a.fdb");
    EXPECT_TRUE(fm.edServer->isEnabled());
    EXPECT_FALSE(fm.btFile->isEnabled());
    EXPECT_EQ(fm.mPath->toPlainText(), "srv/3051:/data/a.fdb");
    // Changing the server rebuilds the joined string at once, before OK; the value is kept and
    // compared after the dialog has gone.
    fm.edServer->setText("db.local");
    seen = fm.mPath->toPlainText();
    fm.frFormOK1->actFormOK->trigger();
  });
  QString name = "Салон", path = "srv/3051:/data/a.fdb";
  ASSERT_TRUE(EditDBPath(true, name, path));
  EXPECT_EQ(seen, "db.local:/data/a.fdb");
  EXPECT_EQ(name, "Салон");
  EXPECT_EQ(path, "db.local:/data/a.fdb");
  EXPECT_TRUE(messages_.shown.empty());
}

// With the local protocol the server part is left out of the result: "srv:/data/a.fdb" becomes
// "/data/a.fdb". The server field and the file button swap their enabled states.
TEST_F(DatabasePathEditor, SwitchingToLocalGivesTheFileAlone) {
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmDBPath&>(d);
    fm.cbProt->setCurrentIndex(0);
    EXPECT_FALSE(fm.edServer->isEnabled());
    EXPECT_TRUE(fm.btFile->isEnabled());
    EXPECT_EQ(fm.mPath->toPlainText(), "/data/a.fdb");
    fm.frFormOK1->actFormOK->trigger();
  });
  QString name = "Салон", path = "srv:/data/a.fdb";
  ASSERT_TRUE(EditDBPath(true, name, path));
  EXPECT_EQ(path, "/data/a.fdb");
}

// Anything that is not a TCP string is shown whole in the file field as a local path, with the
// default server disabled. The colon in "C:\Базы" does not make C a server. A form the editor does
// not support gives one message, yet OK still hands the string back unchanged.
TEST_F(DatabasePathEditor, ExistingStringsOfOtherKinds) {
  struct Case {
    QString path;
    bool formatError;
  };
  const Case cases[] = {
      {"/srv/dilerix.gdb", false},
      {"C:\\Базы\\dilerix.gdb", false},
      {"\\\\server\\C:\\db\\a.gdb", true},  // named pipes
      {"server@C:\\db\\a.gdb", true},       // SPX
      {"ab", true},                         // invalid
  };
  for (const Case& c : cases) {
    // The recorder belongs to the fixture and lives through the loop, so messages of the previous
    // case have to be dropped first.
    messages_.shown.clear();
    ScriptedModal modal([&](QDialog& d) {
      auto& fm = static_cast<TfmDBPath&>(d);
      EXPECT_EQ(fm.cbProt->currentIndex(), 0) << c.path.toStdString();
      EXPECT_EQ(fm.edServer->text(), "127.0.0.1") << c.path.toStdString();
      EXPECT_FALSE(fm.edServer->isEnabled());
      EXPECT_EQ(fm.edFile->text(), c.path);
      EXPECT_EQ(fm.mPath->toPlainText(), c.path);
      fm.frFormOK1->actFormOK->trigger();
    });
    QString name = "Салон", path = c.path;
    ASSERT_TRUE(EditDBPath(true, name, path));
    EXPECT_EQ(path, c.path);
    if (c.formatError)
      EXPECT_EQ(messages_.texts(), QStringList{"Неверный формат пути до базы данных\r\r" + c.path});
    else
      EXPECT_TRUE(messages_.shown.empty()) << c.path.toStdString();
  }
}

// With false as the first argument the incoming name is ignored and replaced by a default one,
// while the incoming path fills the file field.
TEST_F(DatabasePathEditor, NewEntryTakesOnlyTheFile) {
  ScriptedModal modal([&](QDialog& d) {
    auto& fm = static_cast<TfmDBPath&>(d);
    EXPECT_EQ(fm.edName->text(), "Новая база данных");
    EXPECT_EQ(fm.cbProt->currentIndex(), 0);
    EXPECT_EQ(fm.edServer->text(), "127.0.0.1");
    EXPECT_EQ(fm.edFile->text(), "/opt/dilerix/base2/dilerix.gdb");
    fm.frFormOK1->actFormOK->trigger();
  });
  QString name = "ignored", path = "/opt/dilerix/base2/dilerix.gdb";
  ASSERT_TRUE(EditDBPath(false, name, path));
  EXPECT_EQ(name, "Новая база данных");
  EXPECT_EQ(path, "/opt/dilerix/base2/dilerix.gdb");
}

TEST_F(DatabasePathEditor, BlankNameOrFileKeepsTheEditorOpen) {
  struct Case {
    QString name, file, message;
  };
  const Case cases[] = {
      {"   ", "/srv/a.gdb", "Не указано имя базы данных"},
      {"", "/srv/a.gdb", "Не указано имя базы данных"},
      {"Салон", "  ", "Не указан файл базы данных"},
  };
  for (const Case& c : cases) {
    messages_.shown.clear();
    // These starting values differ from the expected ones, so the checks below fail if the action
    // never runs.
    int tagAfterOK = -1;
    bool visibleAfterOK = false;
    ScriptedModal modal([&](QDialog& d) {
      auto& fm = static_cast<TfmDBPath&>(d);
      fm.show();
      fm.edName->setText(c.name);
      fm.edFile->setText(c.file);
      fm.frFormOK1->actFormOK->trigger();
      tagAfterOK = fm.property("tag").toInt();
      visibleAfterOK = fm.isVisible();
      // The refused OK leaves the dialog open, so the action has to cancel it for EditDBPath to
      // return, here with false.
      fm.frFormOK1->actFormCancel->trigger();
    });
    QString name = "x", path = "/srv/x.gdb";
    EXPECT_FALSE(EditDBPath(true, name, path));
    EXPECT_EQ(messages_.texts(), QStringList{c.message});
    EXPECT_EQ(tagAfterOK, 0);
    EXPECT_TRUE(visibleAfterOK);
    EXPECT_EQ(name, "x");  // a cancelled editor gives nothing back
    EXPECT_EQ(path, "/srv/x.gdb");
  }
}

TEST_F(DatabasePathEditor, FileButtonStartsInTheCurrentFilesFolder) {
  QTemporaryDir dir;
  // Starts as a value the chooser would not be given, so an empty folder seen later is known to
  // have come from the click.
  QString folderSeen = "unset";
  TfmDBPath::setFileChooser([&](QWidget*, const QString& folder, const QString&) {
    folderSeen = folder;
    return dir.path() + "/chosen.fdb";
  });
  TfmDBPath fm;
  // The form is filled directly, without EditDBPath, so no modal loop runs and the button can be
  // clicked from the test itself.
  fm.Setup(true, "Салон", dir.path() + "/current.gdb");
  fm.btFile->click();
  EXPECT_EQ(folderSeen, dir.path());
  EXPECT_EQ(fm.edFile->text(), dir.path() + "/chosen.fdb");
  EXPECT_EQ(fm.mPath->toPlainText(), dir.path() + "/chosen.fdb");

  // A folder that does not exist is not offered.
  fm.edFile->setText("/no/such/folder/a.gdb");
  // The chooser is still called, but with an empty folder, because the one in the field does not
  // exist.
  fm.btFile->click();
  EXPECT_EQ(folderSeen, "");

  // Cancelling the file dialog keeps the file.
  TfmDBPath::setFileChooser([](QWidget*, const QString&, const QString&) { return QString(); });
  fm.edFile->setText("/srv/keep.gdb");
  fm.btFile->click();
  EXPECT_EQ(fm.edFile->text(), "/srv/keep.gdb");
}

// A database that does not open is explained by where it is: over the network the server may not
// be running; a local database is opened by the engine inside the program, so the file is named
// and what is wrong with it said, with the engine's own words below.
TEST(ConnectionErrors, SayWhatFailedWithTheFile) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing.gdb");
  const QString text = dir.filePath("notes.gdb");
  // The file exists and can be read but holds nothing of a database, which separates "not a
  // database" from "cannot be opened" in the cases below.
  writeBytes(text, QByteArray(64 * 1024, 'x'));
  struct Case {
    QString path;
    QString says;
    QString engineSays;
  };
  const Case cases[] = {
      {missing, "Не удается открыть файл базы данных «" + missing + "».", "No such file or directory"},
      {text, "Файл «" + text + "» не является базой данных Firebird.", "is not a valid database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    try {
      db::Connection conn;
      // No server is named in these paths, so the open goes to the local file and must throw; the
      // error is then turned into the text under test.
      conn.open({c.path, "SYSDBA", {}});
      ADD_FAILURE() << "opened";
    } catch (const db::Error& e) {
      const QString message = ConnectErrorText(c.path, e);
      EXPECT_TRUE(message.startsWith("Ошибка подключения к базе данных\r\n\r\n" + c.says + "\r\n\r\n"))
          << message.toStdString();
      EXPECT_TRUE(message.contains(c.engineSays)) << message.toStdString();
      EXPECT_FALSE(message.contains("Возможно не запущен Firebird")) << message.toStdString();
    }
  }
  // Nothing is connected here: the server prefix in the path alone selects the wording about
  // Firebird not running, and the error's own text follows it.
  const QString onServer = ConnectErrorText("server:/srv/db.gdb", std::runtime_error("Нет связи"));
  EXPECT_EQ(onServer, "Ошибка подключения к базе данных\r\n\r\nВозможно не запущен Firebird\r\n\r\nНет связи");
}
