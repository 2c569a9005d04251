// The filling passes over small .docx templates written here, with datasets in memory.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <sys/resource.h>

#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "platform/file/save.h"
#include "platform/wordproc/document.h"
#include "tests/platform/docx_fixture.h"
#include "tests/support/fake_ui.h"

using namespace docx_fixture;

using testing_support::RecordingShell;

namespace {

class Rows : public expr::Dataset {
 public:
  Rows(QString field, QStringList values) : field_(std::move(field)), values_(std::move(values)) {}
  bool isOpen() const override { return true; }
  void first() override { at_ = 0; }
  void next() override {
    if (at_ < values_.size()) ++at_;
  }
  bool eof() const override { return at_ >= values_.size(); }
  int bookmark() const override { return at_ + 1; }
  void gotoBookmark(int b) override { at_ = b - 1; }
  bool hasField(const QString& name) const override { return name.compare(field_, Qt::CaseInsensitive) == 0; }
  expr::Value field(const QString& name) const override {
    if (!hasField(name)) throw expr::Error(QStringLiteral("Поле \"%1\" не найдено").arg(name));
    return at_ < values_.size() ? expr::Value::text(values_[at_]) : expr::Value();
  }

 private:
  QString field_;
  QStringList values_;
  int at_ = 0;
};

class Fill : public ::testing::Test {
 protected:
  void SetUp() override {
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("cars"), &cars_);
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("opts"), &opts_);
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("buyer"), &buyer_);
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("none"), &none_);
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("two"), &two_);
    wd_.Variables.Add(QStringLiteral("summa"), QStringLiteral("1234.5"));
    wd_.Variables.Add(QStringLiteral("blank"), QStringLiteral("''"));
    wd_.Variables.Add(QStringLiteral("hide"), QStringLiteral("0"));
  }
  QString templ(const QString& body) {
    const QString path = dir_.filePath(QStringLiteral("t.docx"));
    writeZip(path, package(body));
    return path;
  }

  QTemporaryDir dir_;
  expr::DatasetRegistry datasets_;
  Rows cars_{QStringLiteral("MODEL"), {QStringLiteral("Нива"), QStringLiteral("Веста"), QStringLiteral("Гранта")}};
  Rows opts_{QStringLiteral("NAME"), {QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3"), QStringLiteral("o4")}};
  Rows buyer_{QStringLiteral("NAME"), {QStringLiteral("[a|b] [SEL('x')] {band01}")}};
  Rows none_{QStringLiteral("X"), {}};
  Rows two_{QStringLiteral("N"), {QStringLiteral("a"), QStringLiteral("b")}};
  TubWordDocument wd_{QStringLiteral("dmMain"), datasets_};
};

QStringList column(wordproc::Document& doc, int table, int col) {
  QStringList out;
  for (int r = 1; r <= doc.rowCount(table); ++r) out << doc.cellText(table, r, col, false);
  return out;
}

}  // namespace

TEST(ListSeparator, Decoding) {
  EXPECT_EQ(DecodeListSeparator(QStringLiteral("%2C+")), QStringLiteral(", "));
  EXPECT_EQ(DecodeListSeparator(QStringLiteral("%%%5D%7C%0D%e0")), QStringLiteral("%]|\rа"));
  EXPECT_THROW(DecodeListSeparator(QStringLiteral("%2")), std::runtime_error);
  EXPECT_THROW(DecodeListSeparator(QStringLiteral("%zz")), std::runtime_error);
}

TEST_F(Fill, ExpressionsListsGroupsAndBands) {
  const QString body =
      // A marker split over runs by an editor, with a bookmark between; its value holds markers.
      p(r(QStringLiteral("Покупатель: ")) + r(QStringLiteral("[buyer."), QStringLiteral("<w:b/>")) +
        QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"bm\"/>") + r(QStringLiteral("\"NAME\"]")) +
        QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>")) +
      p(r(QStringLiteral("Сумма: [summa]; пусто: [blank]; ошибка: [nosuch]; пробел:[]."))) +
      p(r(QStringLiteral("Модели: [%2C+|cars.\"MODEL\"]; нет: [%2C+|none.\"X\"]"))) +
      p(r(QStringLiteral("{band1 visible=[hide]}скрыто{band1}{band2 visible=1=1}видно{band02}{band03 note}"))) +
      p(r(QStringLiteral("{band04 visible=0} без конца"))) +
      p(r(QStringLiteral("[не"))) + p(r(QStringLiteral("закрыт]"))) +
      p(r(QStringLiteral("До [T|cars.\"MODEL\"] после"))) +
      table(3, tr(tc(p(r(QStringLiteral("Модель")))) + tc(p({})) + tc(p(r(QStringLiteral("[summa]"))))) +
                   tr(tc(p(r(QStringLiteral("[T|cars.\"MODEL\"]")))) + tc(p(r(QStringLiteral("·")))) +
                      tc(p(r(QStringLiteral("[T|two.\"N\"]"))))) +
                   tr(tc(p(r(QStringLiteral("Итого")))) + tc(p({})) + tc(p(r(QStringLiteral("[blank]")))))) +
      table(1, tr(tc(p(r(QStringLiteral("[F|opts.\"NAME\"]"))))) + tr(tc(p(r(QStringLiteral("x"))))) +
                   tr(tc(p(r(QStringLiteral("y")))))) +
      // Two bands of one table: the rows the first inserts move the second down.
      table(1, tr(tc(p(r(QStringLiteral("[T|cars.\"MODEL\"]"))))) + tr(tc(p(r(QStringLiteral("между"))))) +
                   tr(tc(p(r(QStringLiteral("[T|opts.\"NAME\"]")))))) +
      p(r(QStringLiteral("Поле ")) + QStringLiteral("<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"));
  const QString file = templ(body);
  FillWordTemplate(wd_, file);

  wordproc::Document doc(file);
  EXPECT_EQ(doc.paragraphText(0), QStringLiteral("Покупатель: [a|b] [SEL('x')] {band01}"));
  EXPECT_EQ(doc.paragraphText(1), QStringLiteral("Сумма: 1234,5; пусто: __________; ошибка: ОШИБКА; пробел: ."));
  EXPECT_EQ(doc.paragraphText(2), QStringLiteral("Модели: Нива, Веста, Гранта; нет: -"));
  EXPECT_EQ(doc.paragraphText(3), QStringLiteral("видно{band03 note}"));
  EXPECT_EQ(doc.paragraphText(4), QStringLiteral("{band04 visible=0} без конца"));
  EXPECT_EQ(doc.paragraphText(5), QStringLiteral("[не"));
  EXPECT_EQ(doc.paragraphText(6), QStringLiteral("закрыт]"));
  EXPECT_EQ(doc.paragraphText(7), QStringLiteral("До "));
  ASSERT_EQ(doc.tableCount(), 4);
  EXPECT_EQ(column(doc, 1, 1), QStringList({QStringLiteral("Нива"), QStringLiteral("Веста"), QStringLiteral("Гранта")}));
  EXPECT_EQ(doc.paragraphText(11), QStringLiteral(" после"));
  // Two bands in one row: the second fills the rows the first inserted, the rest goes.
  EXPECT_EQ(column(doc, 2, 1), QStringList({QStringLiteral("Модель"), QStringLiteral("Нива"), QStringLiteral("Веста"),
                                             QStringLiteral("Гранта"), QStringLiteral("Итого")}));
  EXPECT_EQ(column(doc, 2, 3), QStringList({QStringLiteral("1234,5"), QStringLiteral("a"), QStringLiteral("b"),
                                             QStringLiteral("-"), QStringLiteral("-")}));
  // An F band fills the rows below before it inserts.
  EXPECT_EQ(column(doc, 3, 1), QStringList({QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3"), QStringLiteral("o4")}));
  EXPECT_EQ(column(doc, 4, 1), QStringList({QStringLiteral("Нива"), QStringLiteral("Веста"), QStringLiteral("Гранта"),
                                             QStringLiteral("между"), QStringLiteral("o1"), QStringLiteral("o2"),
                                             QStringLiteral("o3"), QStringLiteral("o4")}));
  const QString xml = QString::fromUtf8(readZipPart(file, QStringLiteral("word/document.xml")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">[a|b]")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:effect w:val=\"antsRed\"/></w:rPr><w:t xml:space=\"preserve\">ОШИБКА")));
  EXPECT_TRUE(QString::fromUtf8(readZipPart(file, QStringLiteral("word/comments.xml"))).contains(QStringLiteral("nosuch")));
  EXPECT_TRUE(QString::fromUtf8(readZipPart(file, QStringLiteral("word/settings.xml"))).contains(QStringLiteral("<w:updateFields w:val=\"true\"/>")));
}

// NB() keeps its words together: the blank becomes a non-breaking blank and the hyphen Word's
// non-breaking hyphen, an element of its own in the package, which a template may hold as well.
TEST_F(Fill, NonBreakingTextKeepsItsHyphenAsTheWordProcessorsOwn) {
  RegisterUBAddFunc();
  const QString file = templ(p(r(QStringLiteral("Город: [NB('Санкт-Петербург')], [NB('a b-c')]."))) +
                             table(1, tr(tc(p(r(QStringLiteral("[NB('Ростов-на-Дону')]")))))) +
                             p(r(QStringLiteral("Шаблон: Санкт")) + QStringLiteral("<w:r><w:noBreakHyphen/></w:r>") +
                               r(QStringLiteral("Петербург, [NB('x")) +
                               QStringLiteral("<w:r><w:noBreakHyphen/></w:r>") + r(QStringLiteral("y')]"))));
  FillWordTemplate(wd_, file);
  UnregisterUBAddFunc();

  const QChar nbHyphen(0x1E), nbsp(0xA0);
  wordproc::Document doc(file);
  EXPECT_EQ(doc.paragraphText(0),
            QStringLiteral("Город: Санкт") + nbHyphen + QStringLiteral("Петербург, a") + nbsp + QStringLiteral("b") +
                nbHyphen + QStringLiteral("c."));
  EXPECT_EQ(doc.cellText(1, 1, 1, false), QStringLiteral("Ростов") + nbHyphen + QStringLiteral("на") + nbHyphen +
                                              QStringLiteral("Дону"));
  // One typed into the template reads as such, inside a marker too.
  EXPECT_EQ(doc.paragraphText(2), QStringLiteral("Шаблон: Санкт") + nbHyphen + QStringLiteral("Петербург, x") +
                                      nbHyphen + QStringLiteral("y"));
  // In the package: w:noBreakHyphen, and no character XML cannot carry.
  const QString xml = QString::fromUtf8(readZipPart(file, QStringLiteral("word/document.xml")));
  EXPECT_EQ(xml.count(QStringLiteral("<w:noBreakHyphen/>")), 6) << xml.toStdString();
  EXPECT_FALSE(xml.contains(nbHyphen));
  EXPECT_FALSE(xml.contains(QStringLiteral("СанктПетербург")));
  EXPECT_TRUE(xml.contains(QStringLiteral("a") + nbsp + QStringLiteral("b")));
}

TEST_F(Fill, ARunThatFailsOpensNothing) {
  ScriptedMessages messages;
  RecordingShell shell;
  Shell::setInstance(&shell);
  TubWordDocument::SetFiller(FillWordTemplate);
  wd_.DocFileName = templ(p(r(QStringLiteral("{band1 visible=[nosuch]}a{band1} [summa]"))));
  wd_.TempDir = dir_.filePath(QStringLiteral("out"));
  EXPECT_THROW(wd_.Execute(), expr::Error);
  EXPECT_TRUE(QDir(wd_.TempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(shell.opened.isEmpty());

  // A template that is no package: the message names the template, not the working copy.
  wd_.DocFileName = dir_.filePath(QStringLiteral("Договор.docx"));
  QFile bad(wd_.DocFileName);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("PK not really");
  bad.close();
  try {
    wd_.Execute();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Файл Договор.docx повреждён"))) << e.what();
  }
  EXPECT_TRUE(QDir(wd_.TempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(shell.opened.isEmpty());

  // With the table scan kept beside the template, a second run gives the same document.
  wd_.DocFileName = templ(p(r(QStringLiteral("[summa]"))) +
                          table(1, tr(tc(p(r(QStringLiteral("[T|cars.\"MODEL\"]")))))));
  wd_.UseCache = true;
  ASSERT_TRUE(wd_.Execute());
  ASSERT_TRUE(wd_.Execute());
  ASSERT_EQ(shell.opened.size(), 2);
  EXPECT_EQ(shell.opened[0], shell.opened[1]);
  EXPECT_EQ(wordproc::Document(shell.opened[1].toLocalFile()).text(), QStringLiteral("1234,5\rНива\rВеста\rГранта\r"));
  EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("*.cache.xml")}).size(), 1);
  Shell::setInstance(nullptr);
  TubWordDocument::SetFiller({});
}

// The table scan is kept beside the template for whichever car the template is filled for: a
// run for another car finds it and writes nothing; a group that hides a table makes a state of
// its own; a changed template starts afresh.
TEST_F(Fill, TheTemplateCacheServesEveryCarAndAHitWritesNothing) {
  TubWordDocument::SetFiller(FillWordTemplate);
  wd_.ShowWordAfter = false;
  wd_.UseCache = true;
  wd_.TempDir = dir_.filePath(QStringLiteral("out"));
  const QString body = p(r(QStringLiteral("Покупатель: [buyer.\"NAME\"]"))) + p(r(QStringLiteral("{band1 visible=[hide]}"))) +
                       table(1, tr(tc(p(r(QStringLiteral("скрытая [buyer.\"NAME\"]")))))) + p(r(QStringLiteral("{band1}"))) +
                       table(2, tr(tc(p(r(QStringLiteral("[T|cars.\"MODEL\"]")))) + tc(p(r(QStringLiteral("[summa]"))))));
  wd_.DocFileName = templ(body);
  auto caches = [&] {
    QMap<QString, QDateTime> out;
    for (const QFileInfo& f : QDir(dir_.path()).entryInfoList({QStringLiteral("*.cache.xml")}, QDir::Files | QDir::Hidden))
      out.insert(f.fileName(), f.lastModified());
    return out;
  };
  auto age = [&] {  // every cache file made an hour old, so that a rewrite shows
    for (const QString& name : caches().keys()) {
      QFile f(dir_.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
  };
  auto run = [&](const QString& buyer) {
    Rows b{QStringLiteral("NAME"), {buyer}};
    datasets_.remove(QStringLiteral("dmMain"), QStringLiteral("buyer"));
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("buyer"), &b);
    EXPECT_TRUE(wd_.Execute());
    datasets_.remove(QStringLiteral("dmMain"), QStringLiteral("buyer"));
    datasets_.add(QStringLiteral("dmMain"), QStringLiteral("buyer"), &buyer_);
    return wordproc::Document(wd_.OutputFileName()).text();
  };

  EXPECT_EQ(run(QStringLiteral("Иванов")), QStringLiteral("Покупатель: Иванов\r\rНива\r1234,5\rВеста\r1234,5\rГранта\r1234,5\r"));
  const auto first = caches();
  ASSERT_EQ(first.size(), 1);
  age();
  const auto aged = caches();
  EXPECT_EQ(run(QStringLiteral("Петров")), QStringLiteral("Покупатель: Петров\r\rНива\r1234,5\rВеста\r1234,5\rГранта\r1234,5\r"));
  EXPECT_EQ(caches(), aged);

  // The group shown keeps a table the other state lost: a cache of its own, then a hit.
  wd_.Variables.Add(QStringLiteral("hide"), QStringLiteral("1"));
  const QString shown = QStringLiteral("Покупатель: Сидоров\r\rскрытая Сидоров\r\rНива\r1234,5\rВеста\r1234,5\rГранта\r1234,5\r");
  EXPECT_EQ(run(QStringLiteral("Сидоров")), shown);
  EXPECT_EQ(caches().size(), 2);
  age();
  const auto both = caches();
  EXPECT_EQ(run(QStringLiteral("Сидоров")), shown);
  wd_.Variables.pop_back();
  EXPECT_EQ(run(QStringLiteral("Кузнецов")), QStringLiteral("Покупатель: Кузнецов\r\rНива\r1234,5\rВеста\r1234,5\rГранта\r1234,5\r"));
  EXPECT_EQ(caches(), both);

  // A changed template: its old caches go, one new is kept.
  wd_.DocFileName = templ(body + p(r(QStringLiteral("конец"))));
  EXPECT_TRUE(run(QStringLiteral("Иванов")).endsWith(QStringLiteral("конец\r")));
  EXPECT_EQ(caches().size(), 1);
  EXPECT_FALSE(caches().contains(first.firstKey()));

  // A template without table bands keeps no cache.
  wd_.DocFileName = dir_.filePath(QStringLiteral("без таблиц.docx"));
  writeZip(wd_.DocFileName, package(p(r(QStringLiteral("Покупатель: [buyer.\"NAME\"]")))));
  EXPECT_EQ(run(QStringLiteral("Иванов")), QStringLiteral("Покупатель: Иванов\r"));
  EXPECT_EQ(caches().size(), 1);
  TubWordDocument::SetFiller({});
}

// A document that cannot be written (a full disk, a file-size limit) says so, naming the document
// the user asked for rather than the template or the working copy, with the reason: never an
// empty document reported as made.
TEST_F(Fill, ADocumentThatCannotBeWrittenSaysWhyAndNamesIt) {
  ScriptedMessages messages;
  RecordingShell shell;
  Shell::setInstance(&shell);
  TubWordDocument::SetFiller(FillWordTemplate);
  // Rows of text that does not pack small: the document grows well beyond its template.
  QStringList many;
  quint32 seed = 7;
  for (int i = 0; i < 400; ++i) {
    QString line;
    for (int k = 0; k < 60; ++k) {
      seed = seed * 1103515245u + 12345u;
      line += QChar(u'А' + int((seed >> 16) % 32));
    }
    many << line;
  }
  Rows big(QStringLiteral("T"), many);
  datasets_.add(QStringLiteral("dmMain"), QStringLiteral("big"), &big);
  wd_.DocFileName = templ(table(1, tr(tc(p(r(QStringLiteral("[T|big.\"T\"]")))))));
  wd_.TempDir = dir_.filePath(QStringLiteral("out"));
  const QString output = wd_.OutputFileName();

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(QFileInfo(wd_.DocFileName).size()) + 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  QString message;
  try {
    wd_.Execute();
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(message, QStringLiteral("Не удалось сохранить файл «%1»: файл превысил допустимый размер.").arg(output));
  EXPECT_TRUE(QDir(wd_.TempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(shell.opened.isEmpty());

  // Once the disk allows, the same run makes the document.
  wd_.Execute();
  EXPECT_GT(QFileInfo(output).size(), small.rlim_cur);
}

// A full disk, as the file layer meets it (a write failing with ENOSPC), at each write of a run:
// the message says there is no room and names the output as what it is, the document's own file
// or a temporary one; nothing is left under the output name or beside it, and an earlier
// document of that name stays as it was.
TEST_F(Fill, AFullDiskSaysSoAndNamesTheDocumentsFile) {
  ScriptedMessages messages;
  RecordingShell shell;
  Shell::setInstance(&shell);
  TubWordDocument::SetFiller(FillWordTemplate);
  wd_.DocFileName = templ(p(r(QStringLiteral("Сумма: [summa]"))));
  const QString chosen = dir_.filePath(QStringLiteral("out/out.docx"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(chosen).absolutePath()));
  const struct {
    const char* what;
    bool chosenOutput;  // false: the generated name in the temporary folder
    int failingWrite;   // the write that meets the full disk, counted from 1
    const char* lead;   // the message's beginning, before the output's name
    const char* after;  // what follows the name
  } cases[] = {
      {"the template's copy, into the chosen file", true, 1, "Ошибка копирования шаблона в файл документа ",
       ": на диске не хватает места"},
      {"the template's copy, into the temporary folder", false, 1, "Ошибка копирования во временный файл ",
       ": на диске не хватает места"},
      {"the filled document", true, 2, "Не удалось сохранить файл «", "»: на диске не хватает места."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wd_.DocFileNameOut = c.chosenOutput ? chosen : QString();
    wd_.TempDir = dir_.filePath(QStringLiteral("out"));
    const QString output = c.chosenOutput ? chosen : wd_.OutputFileName();
    QFile earlier(output);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    int writes = 0;
    file::setWriteCallForTesting([&](int fd, const void* data, size_t size) -> ssize_t {
      if (++writes == c.failingWrite) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    });
    QString message;
    try {
      wd_.Execute();
    } catch (const std::exception& e) {
      message = QString::fromUtf8(e.what());
    }
    file::setWriteCallForTesting({});

    EXPECT_EQ(message, QString::fromUtf8(c.lead) + output + QString::fromUtf8(c.after));
    EXPECT_FALSE(message.contains(QStringLiteral("Unknown error")));
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
    EXPECT_EQ(QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(output).fileName()});
    EXPECT_TRUE(shell.opened.isEmpty());
    QFile::remove(output);
  }
  TubWordDocument::SetFiller({});
}
