/*
 * Checks how version data is found inside a file and turned into text and numbers. The record is
 * plain text: a magic prefix, key=value pairs split by semicolons, and a closing NUL. Two tests
 * read real binaries, and the rest plant records in generated files to control their position and
 * shape.
 */
#include "core/helpers/ub_ver_inf.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "tests/support/qt_print.h"

namespace {

TEST(VersionInfo, TheBuiltFunctionLibrary) {
  const TVersionInfo v(QStringLiteral(KORVOUDF_SO));
  EXPECT_EQ(v.GetFileVersion(), QStringLiteral("3.1.0.0"));
  EXPECT_EQ(v.GetFileVersionMS(), 0x00030001);
  EXPECT_EQ(v.GetLanguageKey(), QStringLiteral("041904E3"));
  EXPECT_EQ(v.GetStringValue(QStringLiteral("CompanyName")), QStringLiteral("Norvalis"));
  // The key is in lower case on purpose: lookup must not depend on letter case.
  EXPECT_EQ(v.GetStringValue(QStringLiteral("productname")), QStringLiteral("Dilerix"));
  EXPECT_FALSE(v.GetStringValue(QStringLiteral("FileDescription")).isEmpty());
  EXPECT_EQ(v.GetStringValue(QStringLiteral("Comments")), QString());
}

TEST(VersionInfo, TheProgramItself) {
  // On Linux this path leads to the running executable, so the test binary itself has to carry a
  // record.
  const TVersionInfo v(QStringLiteral("/proc/self/exe"));
  EXPECT_EQ(v.GetFileVersion(), QStringLiteral(DILERIX_VERSION));
  EXPECT_NE(v.GetFileVersionMS(), 0);
}

class VersionRecordTest : public ::testing::Test {
 protected:
  // Filler bytes with the record text (magic included) at the given offset.
  QString fileWith(const QByteArray& record, qsizetype at, qsizetype size) {
    // The zeros are all overwritten below with lower-case letters. The magic is in capitals, so
    // filler cannot imitate it, and without a NUL in the filler an unterminated record stays
    // unterminated to the end of the file.
    QByteArray bytes(size, '\0');
    auto* rng = QRandomGenerator::global();
    for (auto& b : bytes) b = static_cast<char>('a' + rng->bounded(26));  // no NUL, no magic
    // Overwrites in place, so the file keeps its size as long as at plus the record's length stays
    // within it. An empty record leaves pure filler.
    bytes.replace(at, record.size(), record);
    const QString path = dir_.filePath(QStringLiteral("lib%1.so").arg(++count_));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  static QByteArray record(const QByteArray& pairs, bool terminated = true) {
    QByteArray r = QByteArray("DILERIX-VERSIONINFO:") + pairs;
    if (terminated) r += '\0';
    return r;
  }
  QTemporaryDir dir_;
  int count_ = 0;
};

TEST_F(VersionRecordTest, FoundWhereverItLies) {
  const QByteArray r = record("FileVersion=3.1.0.7;LanguageKey=041904E3;ProductName=Dilerix");
  // The magic is 20 bytes long. A record at chunk - 5 is therefore cut after 5 bytes of magic, and
  // one at chunk - 25 is cut 5 bytes into the pairs.
  const qsizetype chunk = 64 * 1024;
  // At the start, cut by a chunk boundary inside the magic and inside the pairs, just past a
  // boundary, deep in a larger file, and at the very end.
  const qsizetype offsets[] = {0, chunk - 5, chunk - 25, chunk - 1, chunk + 3, 5 * chunk - 10, 6 * chunk - r.size()};
  for (const qsizetype at : offsets) {
    SCOPED_TRACE(at);
    const TVersionInfo v(fileWith(r, at, 6 * chunk));
    EXPECT_EQ(v.GetFileVersion(), QStringLiteral("3.1.0.7"));
    EXPECT_EQ(v.GetFileVersionMS(), 0x00030001);
    EXPECT_EQ(v.GetLanguageKey(), QStringLiteral("041904E3"));
  }
}

TEST_F(VersionRecordTest, RecordsOfEveryShape) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* version;
    qint32 ms;
    const char* language;
  } cases[] = {
      {"no record", {}, "", 0, ""},
      {"magic without an end", record("FileVersion=3.1.0.0", false), "", 0, ""},
      {"no FileVersion text", record("LanguageKey=041904E3;CompanyName=X"), "0.0.0.0", 0, "041904E3"},
      {"two numbers", record("FileVersion=12.34"), "12.34", 0x000C0022, ""},
      {"high major reads as a negative number", record("FileVersion=40000.1.0.0"), "40000.1.0.0",
       static_cast<qint32>(0x9C400001u), ""},
      {"not numbers", record("FileVersion=3.1 beta"), "3.1 beta", 0, ""},
      {"too many parts", record("FileVersion=1.2.3.4.5"), "1.2.3.4.5", 0, ""},
      {"out of range", record("FileVersion=70000.1"), "70000.1", 0, ""},
      {"pieces without a value", record(";;junk;FileVersion=2.0;"), "2.0", 0x00020000, ""},
      {"the first record counts", record("FileVersion=1.0") + record("FileVersion=9.0"), "1.0", 0x00010000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TVersionInfo v(fileWith(c.bytes, 1000, 200 * 1024));
    EXPECT_EQ(v.GetFileVersion(), QString::fromLatin1(c.version));
    EXPECT_EQ(v.GetFileVersionMS(), c.ms);
    EXPECT_EQ(v.GetLanguageKey(), QString::fromLatin1(c.language));
  }

  // A record far too long to be one is not taken.
  const TVersionInfo overlong(fileWith(record("FileVersion=1.0;Comments=" + QByteArray(10000, 'x')), 0, 20000));
  // The version stands at the very start and the record is terminated, yet nothing of it is used:
  // the length rules out the whole record.
  EXPECT_EQ(overlong.GetFileVersion(), QString());
}

// A missing file, a folder and an empty path must all behave like a file without a record: empty
// texts and 0, with no error to handle.
TEST_F(VersionRecordTest, FilesThatCannotBeRead) {
  for (const QString& path : {dir_.filePath(QStringLiteral("missing.dll")), dir_.path(), QString()}) {
    SCOPED_TRACE(path.toStdString());
    const TVersionInfo v(path);
    EXPECT_EQ(v.GetFileVersion(), QString());
    EXPECT_EQ(v.GetFileVersionMS(), 0);
    EXPECT_EQ(v.GetLanguageKey(), QString());
    EXPECT_EQ(v.GetStringValue(QStringLiteral("FileVersion")), QString());
  }
}

}  // namespace
