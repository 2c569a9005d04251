// The table scan's cache beside a template: what is stored comes back for the same template
// bytes and group outcomes, a changed template finds nothing and loses its caches, and a cache
// that cannot be written or read changes nothing.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include "documents/ubwd_cache.h"

namespace {

TwdGrid sampleGrid() {
  TwdTableGrid t(2, 3);
  const QString texts[2][3] = {{QStringLiteral("Марка"), QStringLiteral("[T|cars.\"NAME\"]"), QStringLiteral("[F|cars.\"PRICE\" + ' 100%']")},
                               {QStringLiteral("[a]"), {}, QStringLiteral("[T|x]")}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      t.at(r, c).text = texts[r - 1][c - 1];
      t.at(r, c).kind = CellKindOf(texts[r - 1][c - 1]);
    }
  t.at(2, 2).kind = kCellMissing;
  return {t, TwdTableGrid(0, 0), TwdTableGrid(1, 1)};
}

class TemplateCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    templ_ = dir_.filePath(QStringLiteral("Договор [1].docx"));
    writeTemplate("template bytes");
  }
  void writeTemplate(const QByteArray& bytes) {
    QFile f(templ_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QStringList caches() const {
    return QDir(dir_.path()).entryList({QStringLiteral("*.cache.xml")}, QDir::Files | QDir::Hidden);
  }
  QTemporaryDir dir_;
  QString templ_;
};

TEST_F(TemplateCache, RoundTripKeyedByTheTemplateAndItsGroups) {
  const TwdGrid grid = sampleGrid();
  TwdGrid read;
  EXPECT_FALSE(LoadTemplateCache(templ_, {}, read));
  ASSERT_TRUE(StoreTemplateCache(templ_, {}, grid));
  ASSERT_EQ(caches().size(), 1);
  EXPECT_TRUE(caches()[0].contains(QRegularExpression(QStringLiteral("^Договор \\[1\\]\\.docx\\.[0-9A-F]{8}\\.cache\\.xml$"))))
      << caches()[0].toStdString();

  ASSERT_TRUE(LoadTemplateCache(templ_, {}, read));
  ASSERT_EQ(read.size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    ASSERT_EQ(read[i].rows, grid[i].rows);
    ASSERT_EQ(read[i].columns, grid[i].columns);
    for (int r = 1; r <= grid[i].rows; ++r)
      for (int c = 1; c <= grid[i].columns; ++c) {
        const TwdCell& want = grid[i].at(r, c);
        EXPECT_EQ(read[i].at(r, c).kind, want.kind);
        // Only band cells keep their text.
        EXPECT_EQ(read[i].at(r, c).text, want.kind == kCellBandT || want.kind == kCellBandF ? want.text : QString());
      }
  }
  EXPECT_EQ(read[0].at(1, 3).text, QStringLiteral("[F|cars.\"PRICE\" + ' 100%']"));

  // Other group outcomes are another state of the same template: kept side by side.
  const TwdGrid fewer = {grid[0]};
  EXPECT_FALSE(LoadTemplateCache(templ_, QStringLiteral("01-"), read));
  EXPECT_EQ(caches().size(), 1);
  ASSERT_TRUE(StoreTemplateCache(templ_, QStringLiteral("01-"), fewer));
  EXPECT_EQ(caches().size(), 2);
  ASSERT_TRUE(LoadTemplateCache(templ_, QStringLiteral("01-"), read));
  EXPECT_EQ(read.size(), 1u);
  ASSERT_TRUE(LoadTemplateCache(templ_, {}, read));
  EXPECT_EQ(read.size(), grid.size());

  // A grid that does not fit the document at hand is dropped.
  EXPECT_FALSE(LoadTemplateCache(templ_, QStringLiteral("01-"), read, [](const TwdGrid&) { return false; }));
  EXPECT_EQ(caches().size(), 1);

  // The template changed by one byte: nothing found, and its caches go.
  writeTemplate("template bytes!");
  EXPECT_FALSE(LoadTemplateCache(templ_, {}, read));
  EXPECT_TRUE(caches().isEmpty());

  // Many states of one template: the oldest give way.
  for (int k = 0; k < 12; ++k) ASSERT_TRUE(StoreTemplateCache(templ_, QString::number(k) + u'+', {TwdTableGrid(1, k + 1)}));
  EXPECT_LE(caches().size(), 8);
  EXPECT_TRUE(LoadTemplateCache(templ_, QStringLiteral("11+"), read));
}

TEST_F(TemplateCache, DamagedOrForeignFilesAreIgnored) {
  const TwdGrid grid = sampleGrid();
  const QString groups = QStringLiteral("03+");
  ASSERT_TRUE(StoreTemplateCache(templ_, groups, grid));
  const QString good = dir_.filePath(caches()[0]);
  QFile f(good);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  const QString digits = caches()[0].section(u'.', -3, -3);

  auto put = [&](const QString& name, const QByteArray& content) {
    QFile out(dir_.filePath(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  };
  TwdGrid read;
  // A cache edited by hand no longer matches its name; one named in lower case never does.
  QByteArray edited = bytes;
  edited.replace("ctype=\"1\"", "ctype=\"2\"");
  ASSERT_NE(edited, bytes);
  put(QFileInfo(good).fileName(), edited);
  EXPECT_FALSE(LoadTemplateCache(templ_, groups, read));
  EXPECT_TRUE(caches().isEmpty());
  if (digits != digits.toLower()) {
    put(QFileInfo(templ_).fileName() + u'.' + digits.toLower() + QStringLiteral(".cache.xml"), bytes);
    EXPECT_FALSE(LoadTemplateCache(templ_, groups, read));
    EXPECT_TRUE(caches().isEmpty());
  }

  // Not XML, cut short, rows of unequal length, an unknown kind: skipped, never read.
  const QByteArray broken[] = {QByteArray("\x00\xff garbage", 10), bytes.left(bytes.size() / 2),
                               "<tables crc=\"x\"><table><row><cell ctype=\"1\"/></row><row/></table></tables>",
                               "<tables><table><row><cell ctype=\"9\"/></row></table></tables>"};
  int n = 0;
  for (const QByteArray& b : broken) put(QFileInfo(templ_).fileName() + QStringLiteral(".0000000%1.cache.xml").arg(n++), b);
  EXPECT_FALSE(LoadTemplateCache(templ_, groups, read));
  ASSERT_TRUE(StoreTemplateCache(templ_, groups, grid));
  EXPECT_TRUE(LoadTemplateCache(templ_, groups, read));
  EXPECT_EQ(read.size(), grid.size());
}

TEST_F(TemplateCache, AFolderThatCannotBeWrittenKeepsNoCache) {
  QString templ = templ_;
  ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::ExeOwner));
  // The superuser writes anywhere a mode forbids; a folder of the process table refuses even him.
  if (::access(QFile::encodeName(dir_.path()).constData(), W_OK) == 0) templ = QStringLiteral("/proc/Договор.docx");
  TwdGrid read;
  EXPECT_FALSE(StoreTemplateCache(templ, {}, sampleGrid()));
  EXPECT_FALSE(LoadTemplateCache(templ, {}, read));
  QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_TRUE(caches().isEmpty());
}

TEST(TableScan, KindsTrimAndInsertedRows) {
  struct {
    const char* text;
    quint8 kind;
  } cases[] = {{"[T|a.\"B\"]", kCellBandT}, {"[F|a.\"B\"]", kCellBandF}, {"[x]", kCellMarker},
               {"[T|]", kCellBandT},         {"[T|", kCellText},          {"text", kCellText},
               {"", kCellText},              {"[t|a]", kCellMarker}};
  for (const auto& c : cases) EXPECT_EQ(CellKindOf(QString::fromUtf8(c.text)), c.kind) << c.text;
  EXPECT_EQ(TrimCellText(QStringLiteral(" \t[T|x] \r\a")), QStringLiteral("[T|x]"));

  TwdTableGrid t(2, 2);
  t.at(2, 1).text = QStringLiteral("below");
  t.InsertRowAfter(1);
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.at(2, 1).kind, kCellInserted);
  EXPECT_EQ(t.at(2, 2).kind, kCellInserted);
  EXPECT_EQ(t.at(3, 1).text, QStringLiteral("below"));
  EXPECT_THROW(t.at(4, 1), std::out_of_range);
}

}  // namespace
