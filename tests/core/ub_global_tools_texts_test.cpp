/*
 * Tests helpers for texts, files, the settings store and Qt widgets, using real temporary folders
 * and real widgets. The text tests need no fixture; the others first prepare what the helpers
 * depend on, such as TMPDIR, the QSettings paths or the application object. raised() turns an
 * exception into its message so that the wording can be compared. readBytes() and writeBytes()
 * bypass the helpers under test, so the bytes on disk are checked independently.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "platform/codec/cp1251.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

// The marker sets a file that cannot be opened apart from an empty one, which gives no bytes.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// ASSERT_TRUE leaves only this function: after a failed open the failure is recorded, but the
// caller goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// The message of what the call raised, or "<nothing>".
template <class F>
QString raised(F&& call) {
  // Only exceptions derived from std::exception are turned into text; anything else passes through
  // to the caller. The message is decoded as UTF-8 because the expected texts are Russian.
  try {
    call();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<nothing>");
}

// Months count from 1, and a number outside 1 to 12 gives empty text in both grammatical cases
// instead of raising.
TEST(DatesAndTexts, MonthNames) {
  struct Case {
    int month;
    const char* nominative;
    const char* genitive;
  } cases[] = {{0, "", ""},
               {1, "январь", "января"},
               {3, "март", "марта"},
               {5, "май", "мая"},
               {8, "август", "августа"},
               {12, "декабрь", "декабря"},
               {13, "", ""},
               {-1, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.month);
    EXPECT_EQ(MonthName(c.month), QString::fromUtf8(c.nominative));
    EXPECT_EQ(MonthNameGen(c.month), QString::fromUtf8(c.genitive));
  }
}

TEST(DatesAndTexts, DateInWordsAndIdentityDocuments) {
  // The day is padded to two digits and the month stands in the genitive; an invalid date gives
  // empty text.
  EXPECT_EQ(DateInWords(QDate(2007, 1, 5)), QStringLiteral("05 января 2007 г."));
  EXPECT_EQ(DateInWords(QDate(1999, 12, 31)), QStringLiteral("31 декабря 1999 г."));
  EXPECT_EQ(DateInWords(QDate()), QString());

  const QString head = QStringLiteral("4501 123456 выдан ОВД р-на Арбат");
  struct Case {
    QDate issued;
    QString want;
  } cases[] = {{QDate(), head},
               {QDate(1899, 12, 30), head},  // the empty date of the date editors
               {QDate(2001, 3, 1), head + QStringLiteral(" 01.03.2001 г.")}};
  // Each part is trimmed before the parts are joined by single blanks, so " 4501" and "123456  "
  // become "4501 123456". Without a real date the text ends after the issuer.
  for (const auto& c : cases)
    EXPECT_EQ(IdentityDocText(QStringLiteral(" 4501"), QStringLiteral("123456  "), QStringLiteral("  ОВД р-на Арбат "),
                              c.issued),
              c.want);
}

// Labelled parts are joined by commas, but the bank name follows after a blank only. An empty part
// takes its label and separator with it, so a bank on its own starts the text directly.
TEST(DatesAndTexts, BankRequisites) {
  struct Case {
    QString inn, kpp, account, corr, bik, bank, want;
  } cases[] = {
      {"7701", "", "", "", "0445", "Альфа", "ИНН: 7701, БИК: 0445 в банке: Альфа"},
      {"7701", "", "", "", "0445", "", "ИНН: 7701, БИК: 0445"},
      {"1", "2", "3", "4", "5", "Б", "ИНН: 1, КПП: 2, РС: 3, КС: 4, БИК: 5 в банке: Б"},
      {"", "", "40702", "", "", "", "РС: 40702"},
      {"", "", "", "", "", "Альфа", "в банке: Альфа"},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BankRequisitesText(c.inn, c.kpp, c.account, c.corr, c.bik, c.bank), c.want);
}

// A part is trimmed first and judged empty afterwards, so one made of blanks leaves no stray
// separator.
TEST(DatesAndTexts, JoinNonEmpty) {
  EXPECT_EQ(JoinNonEmpty({QStringLiteral("  "), QStringLiteral("A"), QString()}, QStringLiteral(", ")),
            QStringLiteral("A"));
  EXPECT_EQ(JoinNonEmpty({QStringLiteral(" a "), QString(), QStringLiteral("b ")}, QStringLiteral("; ")),
            QStringLiteral("a; b"));
  EXPECT_EQ(JoinNonEmpty({}, QStringLiteral(", ")), QString());
}

// The separator follows the style of the path: a slash where the path already has one, otherwise a
// backslash, so docs gains a backslash and base/docs a slash. A single letter is taken for a drive
// and gains a colon too, while "C:" stays as it is. A path that already ends in a separator does
// not get a second one.
TEST(DatesAndTexts, AddPathDelimiter) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"C", "C:\\"},
      {"C:", "C:"},
      {"C:\\Docs", "C:\\Docs\\"},
      {"C:\\Docs\\", "C:\\Docs\\"},
      {"docs", "docs\\"},
      {"/srv/docs", "/srv/docs/"},
      {"/srv/docs/", "/srv/docs/"},
      {"/", "/"},
      {"base/docs", "base/docs/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddPathDelimiter(QString::fromUtf8(c.in)), QString::fromUtf8(c.want)) << c.in;
}

// ---- The private temporary folder

class TempDirTest : public ::testing::Test {
 protected:
  // TMPDIR is pointed into a folder of this test, so GetTempDir does not touch the user's real
  // one. The expected name ends in the effective user id, which gives each user of a machine a
  // separate folder.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    saved_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(root_.path()));
    expected_ = root_.path() + QStringLiteral("/dilerix-") + QString::number(geteuid());
  }
  void TearDown() override {
    // A null value means the variable was not set before, so it is removed again instead of being
    // left behind as an empty one.
    if (saved_.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", saved_);
  }
  QTemporaryDir root_;
  QByteArray saved_;
  QString expected_;
};

TEST_F(TempDirTest, MadePrivateAndReused) {
  ::umask(022);
  // Under the umask 022 set above, a folder made with the default mode would get 0755, so the 0700
  // expected below has to come from GetTempDir itself.
  const QString dir = GetTempDir();
  EXPECT_EQ(dir, expected_ + u'/');
  struct stat st {};
  // lstat does not follow a link, so the type and mode belong to the entry itself.
  ASSERT_EQ(::lstat(QFile::encodeName(expected_).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file placed between the two calls shows that the second one reuses the folder and neither
  // empties nor remakes it.
  writeBytes(dir + QStringLiteral("kept.txt"), "x");
  EXPECT_EQ(GetTempDir(), dir);
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("kept.txt")));
}

TEST_F(TempDirTest, RefusesAFolderOthersCouldUse) {
  const QByteArray path = QFile::encodeName(expected_);
  const QString elsewhere = root_.path() + QStringLiteral("/elsewhere");
  struct Case {
    const char* what;
    // Leaves something unacceptable at the expected path. chmod comes after mkdir because the
    // umask takes bits off the mode given to mkdir: under 022, a request for 0770 would give only
    // 0750.
    std::function<void()> prepare;
  } cases[] = {
      {"open to the group and others", [&] { ::mkdir(path.constData(), 0700), ::chmod(path.constData(), 0755); }},
      {"writable by the group", [&] { ::mkdir(path.constData(), 0700), ::chmod(path.constData(), 0770); }},
      {"a link to a private folder",
       [&] {
         // The target itself is private, so the link is the only ground for refusing.
         QDir().mkpath(elsewhere);
         ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
         ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
       }},
      {"a file", [&] { writeBytes(expected_, "x"); }},
      {"owned by another user",
       [&] {
         ::mkdir(path.constData(), 0700);
         // Only root can give a folder away. GTEST_SKIP leaves just the lambda and marks the whole
         // test as skipped, and IsSkipped() then stays true for later rows, so this case has to
         // remain the last.
         if (geteuid() != 0 || ::chown(path.constData(), 65534, 65534) != 0) GTEST_SKIP() << "needs root";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. QFile::remove takes away a file or the link itself, and
    // has no effect on a folder, which the next line deletes with its contents.
    QFile::remove(expected_);
    QDir(expected_).removeRecursively();
    c.prepare();
    if (IsSkipped()) continue;
    const QString message = raised([] { GetTempDir(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Временная папка"))) << message.toStdString();
    EXPECT_TRUE(message.contains(expected_)) << message.toStdString();
  }
}

// ---- Files

class FilesTest : public ::testing::Test {
 protected:
  QString file(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

// CR, LF and CR LF each count as one line end, so "a\n\r\n" holds two. A missing end is added to
// the last line, but empty text stays an empty file. The euro sign has a place in the code page,
// byte 0x88.
TEST_F(FilesTest, StrToFileWritesCp1251LinesEndedByCrLf) {
  struct Case {
    QString text;
    QByteArray bytes;
  } cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"a\n\r\n", "a\r\n\r\n"},
      {QStringLiteral("Привет, €"), "\xcf\xf0\xe8\xe2\xe5\xf2, \x88\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    StrToFile(c.text, file(QStringLiteral("out.txt")));
    EXPECT_EQ(readBytes(file(QStringLiteral("out.txt"))), c.bytes);
  }
}

TEST_F(FilesTest, StrToFileReplacesAndRefusesWhatItCannotWrite) {
  const QString out = file(QStringLiteral("out.txt"));
  // The second text is shorter, so bytes left over from the first would show up.
  StrToFile(QStringLiteral("a long first text"), out);
  StrToFile(QStringLiteral("short"), out);
  EXPECT_EQ(readBytes(out), "short\r\n");

  // A character outside the code page must not turn into "?" silently, nor spoil the old file.
  EXPECT_THROW(StrToFile(QStringLiteral("дом 中"), out), cp1251::UnmappableError);
  // The old text has to survive, so the conversion must succeed before the file is opened for
  // writing and truncated.
  EXPECT_EQ(readBytes(out), "short\r\n");

  // A missing folder is not created on the way; the call raises and names the full path.
  const QString noFolder = file(QStringLiteral("missing/out.txt"));
  const QString message = raised([&] { StrToFile(QStringLiteral("x"), noFolder); });
  EXPECT_TRUE(message.startsWith(QStringLiteral("Не удается создать файл"))) << message.toStdString();
  EXPECT_TRUE(message.contains(noFolder));
}

TEST_F(FilesTest, FileToStr) {
  // The length is given because of the zero byte: 3 letters, CR, LF, the zero and z make 7.
  // Reading changes neither the line ends nor the zero.
  writeBytes(file(QStringLiteral("in.txt")), QByteArray("\xcf\xf0\xe8\r\n\x00z", 7));
  EXPECT_EQ(FileToStr(file(QStringLiteral("in.txt"))), QString::fromUtf16(u"При\r\n\u0000z", 7));
  writeBytes(file(QStringLiteral("empty.txt")), "");
  EXPECT_EQ(FileToStr(file(QStringLiteral("empty.txt"))), QString());
  // Files of the system that claim no size are still read whole.
  EXPECT_TRUE(FileToStr(QStringLiteral("/proc/self/status")).contains(QStringLiteral("Name:")));

  const QString missing = file(QStringLiteral("missing.txt"));
  const QString message = raised([&] { FileToStr(missing); });
  EXPECT_TRUE(message.startsWith(QStringLiteral("Не удается открыть файл \"") + missing)) << message.toStdString();
  // A folder cannot be read as a file, so it raises as well and does not pass for an empty text.
  EXPECT_NE(raised([&] { FileToStr(dir_.path()); }), QStringLiteral("<nothing>"));
}

// ---- The settings store

class RegistryTest : public ::testing::Test {
 protected:
  // setPath affects only QSettings objects created after it, so it has to run before the first use
  // of the store. Both formats are redirected, which keeps the tests away from the user's own
  // settings.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_->path());
  }
  static QTemporaryDir* dir_;
  const QString key_ = QStringLiteral("Software\\Norvalis\\Dilerix\\80\\main_grid");
};
QTemporaryDir* RegistryTest::dir_ = nullptr;

TEST_F(RegistryTest, BinaryValuesRoundTripAndEmptyRemoves) {
  // The 13 bytes include a zero, a line end and values above 127, which a store treating them as
  // plain text could damage.
  const QByteArray layout("\x00\x01\xff layout\r\n\xcf", 13);
  StreamToRegistry(layout, key_, QStringLiteral("tv_12_3"));
  // Starting from "stale" shows that the call really fills the buffer; the empty results further
  // down rely on the same trick.
  QByteArray back = "stale";
  RegistryToStream(back, key_, QStringLiteral("tv_12_3"));
  EXPECT_EQ(back, layout);

  // Written through to the file, not only kept in memory.
  QString stored;
  // The settings file may lie in the folder itself or in the subfolder of the organisation, so
  // both are searched. Latin-1 maps every byte to a character, so the name can be found whatever
  // else the file holds.
  for (const QString& f : QDir(dir_->path()).entryList(QDir::Files | QDir::NoDotAndDotDot))
    stored += QString::fromLatin1(readBytes(dir_->filePath(f)));
  for (const QString& f : QDir(dir_->path() + QStringLiteral("/Norvalis")).entryList(QDir::Files))
    stored += QString::fromLatin1(readBytes(dir_->path() + QStringLiteral("/Norvalis/") + f));
  EXPECT_TRUE(stored.contains(QStringLiteral("tv_12_3"))) << stored.toStdString();

  // Storing an empty array deletes the value, so reading it afterwards gives the same empty buffer
  // as a name never written.
  StreamToRegistry(QByteArray(), key_, QStringLiteral("tv_12_3"));
  EXPECT_FALSE(RegistryRead(key_, QStringLiteral("tv_12_3")).isValid());
  back = "stale";
  RegistryToStream(back, key_, QStringLiteral("tv_12_3"));
  EXPECT_TRUE(back.isEmpty());

  back = "stale";
  RegistryToStream(back, key_, QStringLiteral("never_written"));
  EXPECT_TRUE(back.isEmpty());
}

// ---- Combo boxes, lists of ids and editors

class WidgetsTest : public ::testing::Test {
 protected:
  // Widgets can only be created once a QApplication exists.
  static void SetUpTestSuite() { testing_support::qtApp(); }
};

TEST_F(WidgetsTest, ComboIds) {
  QComboBox combo;
  combo.addItem(QStringLiteral("a"), 10);
  combo.addItem(QStringLiteral("b"), 20);
  combo.addItem(QStringLiteral("c"));  // no id
  combo.addItem(QStringLiteral("d"), 20);

  // The first match wins: 20 is found at 1, not at 3. An entry without data counts as id 0, and an
  // unknown id gives -1.
  struct Case {
    int id, index;
  } lookups[] = {{20, 1}, {10, 0}, {0, 2}, {99, -1}};
  for (const auto& c : lookups) EXPECT_EQ(IndexOfObjectID(&combo, c.id), c.index) << c.id;

  EXPECT_EQ(SafeObjectAt(&combo, 1), QVariant(20));
  for (int bad : {-1, 4, 100}) EXPECT_FALSE(SafeObjectAt(&combo, bad).isValid()) << bad;
  // The cast picks the combo box overload, since a bare nullptr has no type of its own.
  EXPECT_FALSE(SafeObjectAt(static_cast<const QComboBox*>(nullptr), 0).isValid());

  SetComboItemID(&combo, 20);
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(GetComboItemID(&combo), 20);
  // An unknown id clears the selection and does not keep the old one, and having no selection
  // reads back as 0.
  SetComboItemID(&combo, 99);
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(GetComboItemID(&combo), 0);

  IdStrings list;
  list.add(QStringLiteral("x"), 5);
  list.add(QStringLiteral("y"), 7);
  EXPECT_EQ(SafeObjectAt(list, 1), QVariant(7));
  EXPECT_FALSE(SafeObjectAt(list, 2).isValid());
  EXPECT_FALSE(SafeObjectAt(list, -1).isValid());
  EXPECT_EQ(IndexOfObjectID(list, 7), 1);
  EXPECT_EQ(IndexOfObjectID(list, 8), -1);
}

TEST_F(WidgetsTest, RecentEntriesBox) {
  QComboBox mru;
  mru.setEditable(true);
  mru.addItem(QStringLiteral("Москва"), 10);
  mru.addItem(QStringLiteral("Тверь"), 20);

  // The id is found by the typed text, not by the current index, which setEditText leaves alone.
  // The match is exact: another case or a trailing blank gives 0.
  struct Case {
    QString typed;
    int id;
  } cases[] = {{"Тверь", 20}, {"Москва", 10}, {"тверь", 0}, {"Тверь ", 0}, {"", 0}, {"Самара", 0}};
  for (const auto& c : cases) {
    mru.setEditText(c.typed);
    EXPECT_EQ(GetMRUItemID(&mru), c.id) << c.typed.toStdString();
  }

  SetMRUItemID(&mru, 20);
  EXPECT_EQ(mru.currentText(), QStringLiteral("Тверь"));
  // For an unknown id the text has to go along with the index, or the box would still show the
  // former entry.
  SetMRUItemID(&mru, 99);
  EXPECT_EQ(mru.currentIndex(), -1);
  EXPECT_EQ(mru.currentText(), QString());
}

// An editor of the kind the nullable date and number editors are.
class FakeEditor : public QWidget, public ValidatingEditor {
 public:
  FakeEditor(QWidget* parent, QString name, QStringList* log, QString error = {})
      : QWidget(parent), name_(std::move(name)), log_(log), error_(std::move(error)) {}
  // The name is logged before the error is thrown, so the log also records an editor that fails.
  void validate() override {
    *log_ << name_;
    if (!error_.isEmpty()) throw std::runtime_error(error_.toStdString());
  }

 private:
  QString name_;
  QStringList* log_;
  QString error_;
};

// The round goes depth first in order of creation: nested, inside the group box, comes before
// composite, which is a direct child of the window. The two fields holding 500 lie outside their
// range of 1 to 100, so the call would raise if either were checked.
TEST_F(WidgetsTest, ValidateFormEditsChecksEveryEditorInOrder) {
  QStringList log;
  QWidget window;
  auto* first = new FakeEditor(&window, QStringLiteral("first"), &log);
  auto* plain = new QLineEdit(QStringLiteral("anything"), &window);
  auto* box = new QGroupBox(&window);
  auto* number = new QLineEdit(QStringLiteral("50"), box);
  number->setValidator(new QIntValidator(1, 100, number));
  new FakeEditor(box, QStringLiteral("nested"), &log);
  // The line edit inside an editor is the editor's business.
  auto* composite = new FakeEditor(&window, QStringLiteral("composite"), &log);
  auto* inner = new QLineEdit(QStringLiteral("500"), composite);
  inner->setValidator(new QIntValidator(1, 100, inner));
  // Another window owned by this one is not part of it.
  auto* child = new QDialog(&window);
  auto* foreign = new QLineEdit(QStringLiteral("500"), child);
  foreign->setValidator(new QIntValidator(1, 100, foreign));
  (void)first;
  (void)plain;

  EXPECT_NO_THROW(ValidateFormEdits(&window));
  EXPECT_EQ(log, (QStringList{"first", "nested", "composite"}));

  // The first failure stops the round: nothing after it is asked.
  log.clear();
  // setText does not consult the validator, so a value out of range can be put in. number was
  // created before nested in the same box, so the log ends at first.
  number->setText(QStringLiteral("500"));
  const QString message = raised([&] { ValidateFormEdits(&window); });
  EXPECT_TRUE(message.contains(QStringLiteral("500"))) << message.toStdString();
  EXPECT_EQ(log, QStringList{"first"});

  log.clear();
  number->setText(QStringLiteral("-"));  // not yet a number: intermediate is not acceptable
  EXPECT_NE(raised([&] { ValidateFormEdits(&window); }), QStringLiteral("<nothing>"));
  // QIntValidator itself rates empty text as intermediate, so ValidateFormEdits has to let it pass
  // by a rule of its own.
  number->setText(QString());  // an optional number left empty
  EXPECT_EQ(raised([&] { ValidateFormEdits(&window); }), QStringLiteral("<nothing>"));

  // The message of an editor arrives unchanged, and the bad line edit created after it is not
  // reached; otherwise its own error would show.
  QStringList log2;
  QWidget second;
  new FakeEditor(&second, QStringLiteral("bad"), &log2, QStringLiteral("Введите курс валюты"));
  auto* later = new QLineEdit(QStringLiteral("500"), &second);
  later->setValidator(new QIntValidator(1, 100, later));
  EXPECT_EQ(raised([&] { ValidateFormEdits(&second); }), QStringLiteral("Введите курс валюты"));
}

// A wrong value the user cannot see or change does not hold the window: the hidden field of a
// choice not taken, a switched-off or read-only field, the page of a tab not offered. A page of
// a tab merely not in front is still checked: the user turns to it.
TEST_F(WidgetsTest, ValidateFormEditsLooksOnlyAtWhatTheUserCanReach) {
  QDialog window;
  auto* layout = new QVBoxLayout(&window);
  auto* tabs = new QTabWidget(&window);
  layout->addWidget(tabs);
  // Adds a field whose 500 breaks the range of 1 to 100. The parent needs a layout beforehand,
  // which is why page() and the inner box each get one.
  auto wrong = [](QWidget* parent) {
    auto* e = new QLineEdit(QStringLiteral("500"), parent);
    e->setValidator(new QIntValidator(1, 100, e));
    parent->layout()->addWidget(e);
    return e;
  };
  auto page = [&](const QString& caption) {
    auto* p = new QWidget;
    new QVBoxLayout(p);
    tabs->addTab(p, caption);
    return p;
  };
  QWidget* front = page(QStringLiteral("Основные"));
  QWidget* behind = page(QStringLiteral("Дополнительно"));
  QWidget* offered = page(QStringLiteral("Скрытая"));

  QLineEdit* onFront = wrong(front);
  QLineEdit* onBehind = wrong(behind);
  QLineEdit* onHidden = wrong(offered);
  // Tabs are numbered in the order of the page() calls, so 2 is the third one. Its field keeps 500
  // throughout.
  tabs->setTabVisible(2, false);
  auto* box = new QWidget(front);
  new QVBoxLayout(box);
  front->layout()->addWidget(box);
  QLineEdit* inHiddenBox = wrong(box);
  // hide() acts on the box, not on the field inside, so the check has to look at the parents of a
  // field as well.
  box->hide();
  QLineEdit* readOnly = wrong(front);
  readOnly->setReadOnly(true);
  QLineEdit* disabled = wrong(front);
  disabled->setEnabled(false);

  // Both states matter. Before show() no widget is visible, so testing visibility alone would skip
  // every field. Afterwards the page behind is not visible either, yet it must still be checked,
  // unlike the hidden box.
  for (bool shown : {false, true}) {
    if (shown) {
      window.show();
      QApplication::processEvents();
    }
    SCOPED_TRACE(shown ? "shown" : "not shown yet");
    // Only the two reachable fields are put right. The hidden, read-only and disabled ones still
    // hold 500, so "<nothing>" shows that they were passed over.
    for (QLineEdit* e : {onFront, onBehind}) e->setText(QStringLiteral("50"));
    EXPECT_EQ(raised([&] { ValidateFormEdits(&window); }), QStringLiteral("<nothing>"));
    onBehind->setText(QStringLiteral("500"));
    EXPECT_EQ(raised([&] { ValidateFormEdits(&window); }), QStringLiteral("Неверное значение \"500\""));
    // The page behind is made valid again so that the next error can only come from the front
    // page, where 0 lies below the minimum of 1.
    onBehind->setText(QStringLiteral("50"));
    onFront->setText(QStringLiteral("0"));
    EXPECT_EQ(raised([&] { ValidateFormEdits(&window); }), QStringLiteral("Неверное значение \"0\""));
  }
  (void)onHidden;
  (void)inHiddenBox;
}

}  // namespace
