/*
 * Exercises ini::IniFile against real files in a temporary folder: how it parses lines, looks
 * names up, edits them and saves the result. A test usually puts exact bytes on disk, constructs
 * an IniFile (which reads the file and may throw ini::Error), edits it in memory, calls save() and
 * compares the bytes on disk. Edits reach the file only through save(), so many tests read back
 * with a second IniFile to prove that the file holds them and not just the object. The later tests
 * make save() fail in different ways and check that the old content stays and no stray file is
 * left beside it.
 */
#include <gtest/gtest.h>

#include "platform/codec/cp1251.h"
#include "platform/ini/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Googletest builds a new fixture object for each test, so each test gets its own folder and no
// settings file carries over from one test to the next.
class IniTest : public ::testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("options.ini")) const { return dir_.filePath(name); }

  // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper: the
  // failure is recorded, but the calling test runs on.
  static void writeBytes(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // A file that cannot be opened gives an empty array, the same as an empty file. Tests that care
  // about the difference have to check existence separately.
  static QByteArray readBytes(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }
  // The file as the Windows program would have written it: the text in CP1251.
  void writeText(const QString& text) { writeBytes(path(), cp1251::encode(text)); }
  QByteArray fileBytes() const { return readBytes(path()); }

  // Hidden and System are included so that a temporary file with a leading dot or a broken link
  // left by a save also shows up. Comparing with the single name "options.ini" then proves that
  // nothing was left behind.
  QStringList folderEntries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  // QTemporaryDir removes the folder and its content when destroyed, so the folder has to be
  // writable again by the end of a test.
  QTemporaryDir dir_;
};

// Most values need no help, but a few would change if written bare, since reading trims blanks and
// drops one matching pair of outer quotes: 'x' would come back as x. Those have to be protected on
// writing. A lone quote is no pair and reads back as it is.
TEST_F(IniTest, ValuesSurviveARoundTripVerbatim) {
  const struct {
    QString key;
    QString value;
  } cases[] = {
      {QStringLiteral("list"), QStringLiteral("a,b,,c")},
      {QStringLiteral("semi"), QStringLiteral("x;y ; z")},
      {QStringLiteral("eq"), QStringLiteral("k=v=w")},
      {QStringLiteral("doc_folder"), QStringLiteral("C:\\Документы, отчёты\\№ 5")},
      {QStringLiteral("email_smpt_server"), QStringLiteral("smtp.mail.ru:587")},
      {QStringLiteral("proxy_password"), QStringLiteral("q83vEjRWeJA=")},
      {QStringLiteral("inner_quotes"), QStringLiteral("say \"hi\" now")},
      {QStringLiteral("quoted"), QStringLiteral("\"ООО \"Ромашка\"\"")},
      {QStringLiteral("single"), QStringLiteral("'x'")},
      {QStringLiteral("lone_quote"), QStringLiteral("\"")},
      {QStringLiteral("blanks"), QStringLiteral("  padded\t")},
      {QStringLiteral("empty"), QString()},
      {QStringLiteral("Ключ"), QStringLiteral("Значение ёЁ")},
  };
  {
    // The inner scope ends this object before the file is opened again, so the values below can
    // only come from disk.
    ini::IniFile f(path());
    for (const auto& c : cases) f.writeString(QStringLiteral("options"), c.key, c.value);
    f.save();
    EXPECT_FALSE(f.isModified());
  }
  const ini::IniFile f(path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    // The default "<missing>" separates a key stored with an empty value from a key that is
    // absent: "empty" has to give an empty string here, not the default.
    EXPECT_EQ(f.readString(QStringLiteral("options"), c.key, QStringLiteral("<missing>")), c.value);
  }
  // Plain values go to the file as they are, without quoting or escaping.
  const QByteArray bytes = fileBytes();
  // The line breaks on both sides make each match a whole line, so added quotes or blanks would
  // fail. The section header stands first in the file, so even the first key has a break before
  // it.
  for (const char* line : {"\r\nlist=a,b,,c\r\n", "\r\nsemi=x;y ; z\r\n", "\r\neq=k=v=w\r\n", "\r\nempty=\r\n",
                           "\r\ninner_quotes=say \"hi\" now\r\n"})
    EXPECT_TRUE(bytes.contains(line)) << line;
}

TEST_F(IniTest, FileIsWrittenInCp1251WithCrLf) {
  ini::IniFile f(path());
  f.writeString(QStringLiteral("Настройки"), QStringLiteral("Путь"), QStringLiteral("Мои документы"));
  f.writeInteger(QStringLiteral("Настройки"), QStringLiteral("Число"), -15);
  f.writeBool(QStringLiteral("CONNECT"), QStringLiteral("save"), true);
  f.writeBool(QStringLiteral("CONNECT"), QStringLiteral("off"), false);
  f.save();
  // The expected text is spelled out as bytes, so it does not depend on cp1251::encode: a mistake
  // shared by encoder and decoder would pass a round trip but not this. It also fixes the layout:
  // no blanks around "=", flags as 1 and 0, and one empty line before a second section but none
  // before the first.
  const QByteArray expected = "[\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8]\r\n"  // [Настройки]
                              "\xCF\xF3\xF2\xFC=\xCC\xEE\xE8 \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\r\n"
                              "\xD7\xE8\xF1\xEB\xEE=-15\r\n"
                              "\r\n"
                              "[CONNECT]\r\n"
                              "save=1\r\n"
                              "off=0\r\n";
  EXPECT_EQ(fileBytes(), expected);
}

// "п»ї" is how Windows-1251 reads the UTF-8 byte-order mark. A file read as UTF-8 whose first
// line begins with it is saved so that it still reads as the same lines.
TEST_F(IniTest, AFirstLineLikeAByteOrderMarkReadsBackAsItself) {
  // The real byte-order mark comes first and marks the file as UTF-8. The characters "п»ї" after
  // it are ordinary text, so the first line does not start with "[" and opens no section, which is
  // why "options" is not listed below.
  writeBytes(path(), "\xEF\xBB\xBF" + QStringLiteral("п»ї[options]\r\n[Раздел]\r\nключ=значение\r\n").toUtf8());
  {
    ini::IniFile f(path());
    EXPECT_EQ(f.sections(), QStringList{QStringLiteral("Раздел")});
    f.writeString(QStringLiteral("Раздел"), QStringLiteral("ключ"), QStringLiteral("другое"));
    f.save();
  }
  // In CP1251 "п»ї" becomes EF BB BF, exactly the UTF-8 mark. At the very start of the file those
  // bytes would make the next read take CP1251 text for UTF-8. The empty line put in front moves
  // them away from the start, at the cost of one harmless extra line.
  EXPECT_EQ(fileBytes(), "\r\n\xEF\xBB\xBF" + cp1251::encode(QStringLiteral("[options]\r\n[Раздел]\r\nключ=другое\r\n")));
  const ini::IniFile f(path());
  EXPECT_EQ(f.sections(), QStringList{QStringLiteral("Раздел")});
  EXPECT_EQ(f.readString(QStringLiteral("Раздел"), QStringLiteral("ключ")), QStringLiteral("другое"));
}

TEST_F(IniTest, LookupIgnoresCaseAndKeepsTheFileSpelling) {
  writeText(QStringLiteral("[CONNECT]\r\nuser=SYSDBA\r\n[Параметры]\r\nПуть=C:\\\r\nЁлка=1\r\n"));
  ini::IniFile f(path());
  // Case folding has to cover Cyrillic, including Ё, which lies outside the contiguous А-Я range
  // in CP1251. The last row also shows that blanks around the requested names are trimmed before
  // the comparison.
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {{u"connect", u"USER", u"SYSDBA"}, {u"Connect", u"uSeR", u"SYSDBA"},
               {u"ПАРАМЕТРЫ", u"путь", u"C:\\"},  {u"параметры", u"ПуТь", u"C:\\"},
               {u"параметры", u"ёлка", u"1"},      {u"  параметры ", u" ЁЛКА\t", u"1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.section).toStdString() + "/" + QString::fromUtf16(c.key).toStdString());
    EXPECT_EQ(f.readString(QString::fromUtf16(c.section), QString::fromUtf16(c.key)), QString::fromUtf16(c.value));
    EXPECT_TRUE(f.valueExists(QString::fromUtf16(c.section), QString::fromUtf16(c.key)));
  }
  EXPECT_FALSE(f.valueExists(QStringLiteral("connect"), QStringLiteral("password")));

  // A write with another spelling changes the key in place and keeps its spelling.
  f.writeString(QStringLiteral("ПАРАМЕТРЫ"), QStringLiteral("ПУТЬ"), QStringLiteral("D:\\"));
  f.save();
  EXPECT_EQ(fileBytes(), cp1251::encode(QStringLiteral("[CONNECT]\r\nuser=SYSDBA\r\n[Параметры]\r\nПуть=D:\\\r\nЁлка=1\r\n")));
  EXPECT_EQ(ini::IniFile(path()).sections(), QStringList({QStringLiteral("CONNECT"), QStringLiteral("Параметры")}));
}

TEST_F(IniTest, WritingKeepsEverythingElseOfTheFile) {
  // The input uses bare LF throughout, while the expected output has CR LF on each line: a save
  // writes all lines anew with one kind of break but leaves their text alone.
  writeBytes(path(), cp1251::encode(QStringLiteral(
                         "; настройки программы\n"
                         "orphan=before any section\n"
                         "[options]\n"
                         "doc_folder = C:\\Docs \n"
                         "; the proxy\n"
                         "proxy_server=proxy:3128\n"
                         "garbage line without equals\n"
                         "\n"
                         "; about the next section\n"
                         "[Other]\n"
                         "a=1\n"
                         "[Empty]")));  // no final line break
  ini::IniFile f(path());
  // The calls cover the different places a write can land: an existing key, a new key in a filled
  // section, a new key in a section with only a header, and a section that does not exist yet.
  f.writeString(QStringLiteral("options"), QStringLiteral("proxy_server"), QStringLiteral("10.0.0.1:8080"));
  f.writeString(QStringLiteral("options"), QStringLiteral("proxy_port"), QStringLiteral("8080"));
  f.writeString(QStringLiteral("Empty"), QStringLiteral("k"), QStringLiteral("v"));
  f.writeString(QStringLiteral("Новый"), QStringLiteral("x"), QStringLiteral("y"));
  // Writing the value a key already has leaves its line, spacing and all, as it was.
  f.writeString(QStringLiteral("options"), QStringLiteral("doc_folder"), QStringLiteral("C:\\Docs"));
  f.save();
  // A new key goes right after the last key of its section, so proxy_port follows proxy_server.
  // Appending at the end of the section instead would put it below the comment that introduces
  // [Other]. In [Empty] the key follows the header, which first has to get its missing line break.
  EXPECT_EQ(fileBytes(), cp1251::encode(QStringLiteral(
                             "; настройки программы\r\n"
                             "orphan=before any section\r\n"
                             "[options]\r\n"
                             "doc_folder = C:\\Docs \r\n"
                             "; the proxy\r\n"
                             "proxy_server=10.0.0.1:8080\r\n"
                             "proxy_port=8080\r\n"
                             "garbage line without equals\r\n"
                             "\r\n"
                             "; about the next section\r\n"
                             "[Other]\r\n"
                             "a=1\r\n"
                             "[Empty]\r\n"
                             "k=v\r\n"
                             "\r\n"
                             "[Новый]\r\n"
                             "x=y\r\n")));
}

TEST_F(IniTest, EveryLineEndingReadsTheSame) {
  // The same two keys in different encodings and line breaks. "Да" is C4 E0 in CP1251 and D0 94 D0
  // B0 in UTF-8; the byte-order mark tells the reader which one applies.
  const QByteArray variants[] = {
      "[s]\r\na=1\r\nb=\xC4\xE0\r\n",  // CR LF, CP1251 "Да"
      "[s]\na=1\nb=\xC4\xE0\n",
      "[s]\na=1\r\nb=\xC4\xE0",  // mixed, no final line break
      "[s]\ra=1\rb=\xC4\xE0\r",
      "\xEF\xBB\xBF[s]\r\na=1\r\nb=\xD0\x94\xD0\xB0\r\n",  // UTF-8 with a byte-order mark
  };
  for (const QByteArray& bytes : variants) {
    SCOPED_TRACE(bytes.toHex(' ').toStdString());
    writeBytes(path(), bytes);
    ini::IniFile f(path());
    EXPECT_EQ(f.keys(QStringLiteral("s")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(f.readInteger(QStringLiteral("s"), QStringLiteral("a"), 0), 1);
    EXPECT_EQ(f.readString(QStringLiteral("s"), QStringLiteral("b")), QStringLiteral("Да"));
    // Nothing was changed, yet save() still writes: the LF, CR and UTF-8 variants all end up as
    // CP1251 with CR LF and a final break. The mark is dropped, as it would no longer be true of
    // the content.
    f.save();
    EXPECT_EQ(fileBytes(), QByteArray("[s]\r\na=1\r\nb=\xC4\xE0\r\n"));
  }
}

TEST_F(IniTest, BlanksAndQuotesAroundValuesAreDropped) {
  // Blanks are trimmed first, then one pair of quotes is dropped if the same quote stands at both
  // ends. So "a"b" gives a"b, and blanks inside the quotes survive. An open quote, a mixed pair or
  // a single quote character stays part of the value. Only the first "=" separates key and value,
  // and a ";" after it starts no comment.
  const struct {
    const char* line;
    const char16_t* value;
  } cases[] = {
      {"k=plain", u"plain"},
      {"  k  =  spaced out  ", u"spaced out"},
      {"\tk\t=\tv\t", u"v"},
      {"k=\"  kept blanks  \"", u"  kept blanks  "},
      {"k='single'", u"single"},
      {"k=\"a\"b\"", u"a\"b"},
      {"k=\"open", u"\"open"},
      {"k='mixed\"", u"'mixed\""},
      {"k=\"\"", u""},
      {"k=\"", u"\""},
      {"k=", u""},
      {"k=a=b=c", u"a=b=c"},
      {"k=1,2;3", u"1,2;3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The header "[ options ]" is found as "options", so blanks inside the brackets are trimmed as
    // well.
    writeBytes(path(), QByteArray("[ options ]\r\n") + c.line + "\r\n");
    const ini::IniFile f(path());
    EXPECT_EQ(f.readString(QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("<default>")),
              QString::fromUtf16(c.value));
  }
}

TEST_F(IniTest, FirstKeyAndFirstSectionWin) {
  // Holds a repeated key inside [s] and a second copy of the section in another case. Reads see
  // the first of each; the copies are not merged, so "only" counts as absent although the later
  // [S] has it.
  writeText(QStringLiteral("[s]\r\nk=first\r\nK=second\r\n[t]\r\nx=1\r\n[S]\r\nk=third\r\nonly=later\r\n"));
  ini::IniFile f(path());
  EXPECT_EQ(f.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("first"));
  EXPECT_FALSE(f.valueExists(QStringLiteral("s"), QStringLiteral("only")));
  EXPECT_EQ(f.sections(), QStringList({QStringLiteral("s"), QStringLiteral("t")}));
  EXPECT_EQ(f.keys(QStringLiteral("s")), QStringList({QStringLiteral("k")}));

  f.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("new"));
  // The key is added to the first [s], where reads look, and the "only=later" of the second copy
  // is left untouched.
  f.writeString(QStringLiteral("s"), QStringLiteral("only"), QStringLiteral("now"));
  EXPECT_EQ(f.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("new"));
  EXPECT_EQ(f.readString(QStringLiteral("s"), QStringLiteral("only")), QStringLiteral("now"));

  // A deleted key must not come back from a copy further down.
  f.deleteKey(QStringLiteral("S"), QStringLiteral("K"));
  EXPECT_FALSE(f.valueExists(QStringLiteral("s"), QStringLiteral("k")));
  f.save();
  // The delete removed k=new, K=second and also k=third from the later [S]. Removing just the
  // first match would have made "second" the value of k.
  EXPECT_EQ(fileBytes(), QByteArray("[s]\r\nonly=now\r\n[t]\r\nx=1\r\n[S]\r\nonly=later\r\n"));

  // Erasing has to take both copies too. If just the first went, the later [S] would become the
  // first match and the section would reappear with only=later.
  f.eraseSection(QStringLiteral("s"));
  f.save();
  EXPECT_EQ(fileBytes(), QByteArray("[t]\r\nx=1\r\n"));
}

TEST_F(IniTest, SectionsAndKeysAreListedInFileOrder) {
  writeText(QStringLiteral("[b]\r\nz=1\r\n; y=0\r\ny=2\r\n[a]\r\n[c]\r\nq=\r\n"));
  ini::IniFile f(path());
  EXPECT_EQ(f.sections(), QStringList({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
  EXPECT_EQ(f.keys(QStringLiteral("B")), QStringList({QStringLiteral("z"), QStringLiteral("y")}));
  EXPECT_TRUE(f.keys(QStringLiteral("a")).isEmpty());
  EXPECT_TRUE(f.keys(QStringLiteral("missing")).isEmpty());
  // As TIniFile has it, a section without keys does not exist; one with an empty value does.
  EXPECT_TRUE(f.sectionExists(QStringLiteral("b")));
  // [a] is listed by sections() but does not exist for sectionExists(), so the two must not be
  // used in place of each other.
  EXPECT_FALSE(f.sectionExists(QStringLiteral("a")));
  EXPECT_TRUE(f.sectionExists(QStringLiteral("C")));
  EXPECT_FALSE(f.sectionExists(QStringLiteral("missing")));
  // The default is for absent keys only; "q=" is present, so its empty value is returned.
  EXPECT_EQ(f.readString(QStringLiteral("c"), QStringLiteral("q"), QStringLiteral("default")), QString());
  // A commented-out key is no key.
  EXPECT_EQ(f.readString(QStringLiteral("b"), QStringLiteral("; y")), QString());
}

// A large file: each name once in first-occurrence order, repeats in any case (Cyrillic
// included) dropped. Listing it used to take quadratic time.
TEST_F(IniTest, LargeFilesListEachSectionAndKeyOnce) {
  // The counts are large enough for a listing that compares each name with all earlier ones to
  // become noticeably slow, yet the text still has to fit within kMaxFileSize or the constructor
  // would refuse it.
  constexpr int kKeys = 80000;
  constexpr int kSections = 20000;
  QString text = QStringLiteral("[Ключи]\r\n");
  QStringList expectedKeys;
  for (int i = 0; i < kKeys; ++i) {
    const QString name = QStringLiteral("Параметр%1").arg(i);
    expectedKeys << name;
    text += name + QStringLiteral("=%1\r\n").arg(i);
    // Each third key is repeated in capitals with another value, so a case-sensitive duplicate
    // check would list it twice.
    if (i % 3 == 0) text += name.toUpper() + QStringLiteral("=repeat\r\n");
  }
  QStringList expectedSections{QStringLiteral("Ключи")};
  for (int i = 0; i < kSections; ++i) {
    const QString name = QStringLiteral("Раздел%1").arg(i);
    expectedSections << name;
    text += u'[' + name + QStringLiteral("]\r\nk=1\r\n");
    if (i % 2 == 0) text += u'[' + name.toLower() + QStringLiteral("]\r\nk=2\r\n");
  }
  text += QStringLiteral("[КЛЮЧИ]\r\nлишний=1\r\n");  // a second copy of the section is not read
  writeText(text);

  ini::IniFile f(path());
  EXPECT_EQ(f.keys(QStringLiteral("ключи")), expectedKeys);
  EXPECT_EQ(f.sections(), expectedSections);
  // 79998 is divisible by 3, so the file also holds "ПАРАМЕТР79998=repeat" in exactly the spelling
  // asked for. The answer must still be the first occurrence, 79998.
  EXPECT_EQ(f.readString(QStringLiteral("ключи"), QStringLiteral("ПАРАМЕТР79998")), QStringLiteral("79998"));
}

// A settings file of megabytes is no settings file: reading it would keep the program busy for
// minutes. It is refused with its name, never read in part, and never written over.
TEST_F(IniTest, FilesBeyondTheLimitAreRefusedAndLeftAsTheyAre) {
  const QByteArray line = cp1251::encode(QStringLiteral("параметр=значение\r\n"));
  QByteArray atLimit = "[options]\r\n";
  while (atLimit.size() + line.size() <= ini::IniFile::kMaxFileSize) atLimit += line;
  // The loop stops when another whole line, 19 bytes in CP1251, no longer fits. Spaces fill the
  // rest, so the file is exactly at the limit, and the check below proves that this size is still
  // accepted.
  atLimit += QByteArray(ini::IniFile::kMaxFileSize - atLimit.size(), ' ');
  ASSERT_EQ(atLimit.size(), ini::IniFile::kMaxFileSize);
  writeBytes(path(), atLimit);
  EXPECT_EQ(ini::IniFile(path()).readString(QStringLiteral("options"), QStringLiteral("параметр")),
            QStringLiteral("значение"));

  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // The lambdas run one at a time inside the loop, because they all put their file at the same
  // path.
  const Case cases[] = {
      {"one byte beyond", [&] { writeBytes(path(), atLimit + "x"); }},
      {"fifty megabytes", [&] { writeBytes(path(), QByteArray(50 * 1024 * 1024, 'x')); }},
      {"a device without end", [&] {
         // The link needs a free name, as QFile::link does not replace an existing file. /dev/zero
         // reports a size of 0 but delivers bytes forever, so checking the reported size is not
         // enough: the reading itself has to be bounded.
         QFile::remove(path());
         ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Reading through the link would not end, so no content is taken for it and the comparison
    // below is skipped.
    const QByteArray before = QFileInfo(path()).isSymLink() ? QByteArray() : fileBytes();
    try {
      ini::IniFile f(path());
      // A non-fatal failure, so the remaining cases still run and the file is still removed at the
      // end of the pass.
      ADD_FAILURE() << "read";
    } catch (const ini::Error& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("«") + path() + QStringLiteral("» не прочитан: он слишком велик")))
          << e.message().toStdString();
      EXPECT_EQ(e.path(), path());
    }
    if (!before.isEmpty()) {
      EXPECT_EQ(fileBytes(), before);
    }
    // For a symbolic link this removes the link and not the device behind it.
    QFile::remove(path());
  }
}

TEST_F(IniTest, NumbersAndFlags) {
  // Text that is no complete integer gives the default: "12abc" and "1.5" are not cut to 12 and 1.
  // Hexadecimal is taken as a 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out
  // of range and gives 7. With true as the flag default, false can come only from a stored 0.
  const struct {
    const char* stored;
    // A 7 in this column marks text that does not parse; no row stores a real 7.
    int integer;  // read with default 7
    bool flag;    // read with default true
  } cases[] = {
      {"0", 0, false},          {"1", 1, true},           {"-1", -1, true},
      {"+42", 42, true},        {"2", 2, true},           {"\"5\"", 5, true},
      {"$1F", 31, true},        {"0x1f", 31, true},       {"$FFFFFFFF", -1, true},
      {"2147483647", 2147483647, true}, {"-2147483648", -2147483647 - 1, true},
      {"2147483648", 7, true},  {"12abc", 7, true},       {"true", 7, true},
      {"", 7, true},            {"1.5", 7, true},         {"- 1", 7, true},
      {"$", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    writeBytes(path(), QByteArray("[n]\r\nv=") + c.stored + "\r\n");
    const ini::IniFile f(path());
    EXPECT_EQ(f.readInteger(QStringLiteral("n"), QStringLiteral("v"), 7), c.integer);
    EXPECT_EQ(f.readBool(QStringLiteral("n"), QStringLiteral("v"), true), c.flag);
    EXPECT_FALSE(f.readBool(QStringLiteral("n"), QStringLiteral("missing"), false));
  }
}

TEST_F(IniTest, MissingFileIsAnEmptySet) {
  // A file that does not exist is no error for the constructor, and each read then gives its
  // default. That differs from something that exists but cannot be read, which throws.
  ini::IniFile f(path(QStringLiteral("connect.ini")));
  EXPECT_TRUE(f.sections().isEmpty());
  EXPECT_EQ(f.readString(QStringLiteral("CONNECT"), QStringLiteral("user"), QStringLiteral("SYSDBA")),
            QStringLiteral("SYSDBA"));
  EXPECT_EQ(f.readInteger(QStringLiteral("CONNECT"), QStringLiteral("port"), 3050), 3050);
  EXPECT_FALSE(f.sectionExists(QStringLiteral("CONNECT")));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("connect.ini"))));  // reading creates nothing

  f.writeString(QStringLiteral("CONNECT"), QStringLiteral("user"), QStringLiteral("ivanov"));
  f.save();
  EXPECT_EQ(readBytes(path(QStringLiteral("connect.ini"))), QByteArray("[CONNECT]\r\nuser=ivanov\r\n"));
}

TEST_F(IniTest, DamagedContentIsReadAndKept) {
  QByteArray garbage;
  // CR and LF are left out because they would split the line and come back as CR LF. The rest
  // includes 0x98, to which Windows-1251 assigns no character, so the bytes survive only if
  // decoding and encoding keep it as well.
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n') garbage.append(static_cast<char>(b));
  // The part with \x00 is a QByteArrayLiteral because it keeps its full length; a plain string
  // literal converted to QByteArray would end at the zero byte and lose the [last] section.
  const QByteArray original = "[ok]\r\n"
                              "a=1\r\n" +
                              garbage +
                              QByteArrayLiteral("\r\n"
                                                "line without equals\r\n"
                                                "=no key\r\n"
                                                "[broken section\r\n"
                                                "b=2\r\n"
                                                "[]\r\n"
                                                "\x00\x01=\xFF\xFE\r\n"
                                                "[last]\r\n"
                                                "c=3\r\n");
  writeBytes(path(), original);
  ini::IniFile f(path());
  EXPECT_EQ(f.readInteger(QStringLiteral("ok"), QStringLiteral("a"), 0), 1);
  // "[broken section" opens nothing: the keys after it stay in the section above.
  EXPECT_EQ(f.readInteger(QStringLiteral("ok"), QStringLiteral("b"), 0), 2);
  EXPECT_EQ(f.readInteger(QStringLiteral("last"), QStringLiteral("c"), 0), 3);
  EXPECT_FALSE(f.valueExists(QStringLiteral("broken section"), QStringLiteral("b")));

  // The damaged lines come back byte for byte; only what was written changes.
  f.writeString(QStringLiteral("last"), QStringLiteral("c"), QStringLiteral("4"));
  f.save();
  QByteArray expected = original;
  // "c=3" occurs once in the data, so the replacement touches just the line that was written.
  expected.replace("c=3", "c=4");
  EXPECT_EQ(fileBytes(), expected);
}

TEST_F(IniTest, UnwritableValuesAreRefusedAndChangeNothing) {
  writeText(QStringLiteral("[options]\r\nk=old\r\n"));
  ini::IniFile f(path());
  // Each row breaks one rule: a character outside Windows-1251, a line break that would split the
  // entry, "=" in a key, which would move the boundary to the value, a leading ";" that would turn
  // the key into a comment, or a name that is empty once trimmed.
  const struct {
    QString section;
    QString key;
    QString value;
    const char* reason;  // a part of the message
  } cases[] = {
      {QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("цена 5 ¥"), "Windows-1251"},
      {QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("😀"), "Windows-1251"},
      {QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("two\r\nlines"), "перевод строки"},
      {QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("lf\nonly"), "перевод строки"},
      {QStringLiteral("options"), QStringLiteral("a=b"), QStringLiteral("v"), "«=»"},
      {QStringLiteral("options"), QStringLiteral(";k"), QStringLiteral("v"), "«;»"},
      {QStringLiteral("options"), QStringLiteral("  "), QStringLiteral("v"), "имя параметра"},
      {QString(), QStringLiteral("k"), QStringLiteral("v"), "имя раздела"},
      {QStringLiteral("a\nb"), QStringLiteral("k"), QStringLiteral("v"), "перевод строки"},
      {QStringLiteral("Ω"), QStringLiteral("k"), QStringLiteral("v"), "Windows-1251"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      // The refusal comes from the write and not from save(), so bad data does not enter the
      // object. That is why it is still unmodified after the loop and k still reads "old".
      f.writeString(c.section, c.key, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const ini::Error& e) {
      EXPECT_TRUE(e.message().contains(path())) << e.what();
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.reason))) << e.what();
      EXPECT_EQ(e.path(), path());
    }
  }
  EXPECT_FALSE(f.isModified());
  EXPECT_EQ(f.readString(QStringLiteral("options"), QStringLiteral("k")), QStringLiteral("old"));
}

TEST_F(IniTest, ExistingFileThatCannotBeReadIsAnError) {
  // A folder takes the place of the file: the path exists, so it must not be treated as a missing
  // file with no settings.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("options.ini")));
  try {
    ini::IniFile f(path());
    FAIL() << "a folder was read as a file";
  } catch (const ini::Error& e) {
    EXPECT_TRUE(e.message().contains(path())) << e.what();
  }
}

// ---- saving: never a truncated or half-written file

TEST_F(IniTest, SaveIntoAMissingFolderNamesTheFileAndTheFolder) {
  const QString file = dir_.filePath(QStringLiteral("no/such/options.ini"));
  // Construction succeeds even though the folders are absent, since the file simply does not
  // exist; the problem shows only in save(), which does not create folders.
  ini::IniFile f(file);
  f.writeString(QStringLiteral("options"), QStringLiteral("k"), QStringLiteral("v"));
  try {
    f.save();
    FAIL() << "saved into a missing folder";
  } catch (const ini::Error& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не удалось сохранить файл «%1»").arg(file))) << e.what();
    EXPECT_TRUE(e.message().contains(QStringLiteral("не существует"))) << e.what();
  }
  // A failed save must not clear the flag, or the caller would believe that the changes are on
  // disk.
  EXPECT_TRUE(f.isModified());
}

// Starts from a file with known content, so that after a failed save the test can demand exactly
// the same bytes.
class IniSaveFailure : public IniTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 200; ++i) original_ += "key" + QByteArray::number(i) + "=\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n";
    original_.prepend("; keep me\r\n[options]\r\n");
    writeBytes(path(), original_);
  }
  // Changes every key, so that a save has a full file to write.
  ini::IniFile changed() {
    // Each new value is longer than the old one, so the file grows from 3312 to 5202 bytes, which
    // the file-size test relies on.
    ini::IniFile f(path());
    for (int i = 0; i < 200; ++i)
      f.writeString(QStringLiteral("options"), QStringLiteral("key%1").arg(i), QStringLiteral("новое значение %1").arg(i));
    return f;
  }
  void expectSaveFails(ini::IniFile& f, const QString& reason) {
    try {
      f.save();
      ADD_FAILURE() << "save succeeded";
    } catch (const ini::Error& e) {
      EXPECT_TRUE(e.message().contains(path())) << e.what();
      EXPECT_TRUE(e.message().contains(reason)) << e.what();
    }
  }

  QByteArray original_;
};

TEST_F(IniSaveFailure, ReadOnlyFolderLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ini::IniFile f = changed();
  // The file itself stays writable, but the folder accepts no new entries. A save that overwrote
  // the file in place would succeed here; one that first writes a new file beside it fails before
  // touching the old one. The mode is set back afterwards so that the folder can be deleted.
  ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
  expectSaveFails(f, QStringLiteral("нет прав на запись"));
  ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  EXPECT_EQ(fileBytes(), original_);
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("options.ini")});
}

TEST_F(IniSaveFailure, WriteFailingHalfWayLeavesTheOldFile) {
  // A file-size limit binds root too: the new content stops part-way through.
  ini::IniFile f = changed();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error that save() can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The limit is 3412 bytes and the new content needs 5202, so writing starts normally and breaks
  // off part-way. Only the soft limit is lowered, because an unprivileged process can raise that
  // again but not the hard one.
  small.rlim_cur = static_cast<rlim_t>(original_.size()) + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  expectSaveFails(f, QStringLiteral("размер"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit is lifted before the default handling returns, so no later write can kill the test
  // program.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(fileBytes(), original_);
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("options.ini")});

  // The object still holds the changes and saves them once the disk allows.
  f.save();
  EXPECT_EQ(ini::IniFile(path()).readString(QStringLiteral("options"), QStringLiteral("key199")),
            QStringLiteral("новое значение 199"));
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("options.ini")});
}

TEST_F(IniSaveFailure, RenameOverAFolderFailsCleanly) {
  ini::IniFile f = changed();
  // The file is replaced by a folder after it was read: the final rename cannot succeed.
  ASSERT_TRUE(QFile::remove(path()));
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("options.ini")));
  // The inner file makes the folder non-empty and shows whether a failed save removed or emptied
  // it.
  writeBytes(dir_.filePath(QStringLiteral("options.ini/inside.txt")), "untouched");
  expectSaveFails(f, QStringLiteral("папка"));
  EXPECT_EQ(readBytes(dir_.filePath(QStringLiteral("options.ini/inside.txt"))), QByteArray("untouched"));
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("options.ini")});
}

TEST_F(IniSaveFailure, SaveKeepsPermissionsAndFollowsLinks) {
  const QByteArray native = QFile::encodeName(path());
  ASSERT_EQ(::chmod(native.constData(), 0640), 0);
  const QString link = path(QStringLiteral("link.ini"));
  ASSERT_TRUE(QFile::link(path(), link));

  // Opened through the link on purpose: renaming a new file over the link's own name would replace
  // the link and leave the real file with the old value. The save has to resolve the link first.
  ini::IniFile f(link);
  f.writeString(QStringLiteral("options"), QStringLiteral("key0"), QStringLiteral("через ссылку"));
  f.save();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(ini::IniFile(path()).readString(QStringLiteral("options"), QStringLiteral("key0")),
            QStringLiteral("через ссылку"));
  struct stat st {};
  ASSERT_EQ(::stat(native.constData(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions. A save that puts a new file in
  // place of the old one has to carry the mode over, or 0640 would become whatever the new file
  // was created with.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
