/*
 * Pins down the small helpers the program shares: text clean-up, hex and colour arithmetic,
 * switching widgets on and off, check lists kept as text, and opening files and folders. The pure
 * functions run through tables of inputs and wanted results. Widget tests sit on a fixture that
 * first makes the Qt application, and the shell tests build on that one, putting a recording shell
 * in place of the real one so that nothing is opened on the desktop.
 */
#include "core/helpers/kv_tools.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <stdexcept>

#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

using testing_support::RecordingShell;

namespace {

// Letters come out in upper case, and what is not a digit, a Latin letter or one of А..Я is
// dropped, so "№ 5, é" leaves "5".
TEST(KeyTexts, NormalizeKeyText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"х123ор-77", "Х123ОР77"}, {"ёлка", "ЛКА"},  // "Ё" lies outside А..Я
      {"abc xyz", "ABCXYZ"},     {"№ 5, é", "5"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeKeyText(QString::fromUtf8(c.in)), QString::fromUtf8(c.want)) << c.in;
}

// Leading spaces vanish, but a run at the end shrinks to one space: "a  " gives "a ". A tab is no
// space here and stays.
TEST(KeyTexts, CollapseSpaces) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  a   b", "a b"}, {"a  ", "a "}, {"   ", ""}, {"a b", "a b"}, {"\ta  b", "\ta b"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CollapseSpaces(QString::fromUtf8(c.in)), QString::fromUtf8(c.want)) << c.in;
}

// The last two digits decide first: 11 to 19 take "дней", so 111 does too. Otherwise the last
// digit does: 1 takes "день", 2 to 4 "дня", the rest "дней". The sign is ignored, which needs care
// as the C++ remainder of a negative number is negative.
TEST(KeyTexts, DaysWord) {
  struct Case {
    int n;
    const char* want;
  } cases[] = {
      {0, "дней"},   {1, "день"},   {2, "дня"},    {4, "дня"},   {5, "дней"},   {11, "дней"},
      {12, "дней"},  {19, "дней"},  {21, "день"},  {22, "дня"},  {25, "дней"},  {101, "день"},
      {111, "дней"}, {112, "дней"}, {1004, "дня"}, {-1, "день"}, {-12, "дней"},
  };
  for (const auto& c : cases) EXPECT_EQ(DaysWord(c.n), QString::fromUtf8(c.want)) << c.n;
}

// Three capitalised words make a person. Counting capitals would not be enough: "Фирма Иванов и
// Сын" has three of them as well, and so does the name with quotation marks.
TEST(KeyTexts, IsPersonName) {
  struct Case {
    const char* text;
    bool person;
  } cases[] = {
      {"Иванов Иван Иванович", true},
      {"Smith John Paul", true},
      {"Иванов Иван Иванович г.", false},
      {"ООО Иванов Иван Иванович", false},
      {"Иванов Иван Иванович РФ", false},
      {"Иванов Иван Иванович ч/з Петрова", false},
      {"Фирма Иванов и Сын", false},
      {"Иванов \"Иван\" Иванович", false},
      {"Иванов Иван", false},
      {"иванов иван иванович", false},
      {"Петров Пётр Ёлкин", false},  // "Ё" is not counted
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPersonName(QString::fromUtf8(c.text)), c.person) << c.text;
}

TEST(KeyTexts, Hex) {
  struct Digit {
    QChar c;
    int v;
  } digits[] = {{u'0', 0}, {u'9', 9}, {u'A', 10}, {u'F', 15}, {u'a', 10}, {u'f', 15}, {u'g', 0}, {u'Ф', 0}, {u' ', 0}};
  for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.v) << QString(d.c).toStdString();

  // The first digit counts sixteen and a missing second one is 0, so "7" is 7 * 16 = 112. Text
  // after the second digit is ignored: "1F00" is 16 + 15 = 31.
  struct Pair {
    const char* text;
    int v;
  } pairs[] = {{"FF", 255}, {"0a", 10}, {"A0", 160}, {"7", 112}, {"", 0}, {"zz", 0}, {"1F00", 31}};
  for (const auto& p : pairs) EXPECT_EQ(HexPairToByte(QString::fromLatin1(p.text)), p.v) << p.text;
}

TEST(Colours, ScaleColor) {
  // Channels are scaled, rounded and held within 0 to 255: 250 * 1.05 = 262.5 becomes 255, while
  // 2.5 rounds to 2 and 3.5 to 4. Alpha is not scaled. The HSV row also needs an RGB result, since
  // QColor compares the colour model too.
  struct Case {
    QColor in;
    double factor;
    QColor want;
  } cases[] = {
      {QColor(250, 100, 0), 1.05, QColor(255, 105, 0)},  {QColor(100, 200, 255), 0.97, QColor(97, 194, 247)},
      {QColor(5, 7, 9), 0.5, QColor(2, 4, 4)},  // halves to the even neighbour
      {QColor(10, 20, 30), 0.0, QColor(0, 0, 0)},        {QColor(10, 20, 30), -1.0, QColor(0, 0, 0)},
      {QColor(1, 2, 3, 128), 2.0, QColor(2, 4, 6, 128)}, {QColor::fromHsv(0, 255, 200), 1.0, QColor(200, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleColor(c.in, c.factor), c.want) << c.in.name().toStdString();
  EXPECT_FALSE(ScaleColor(QColor(), 1.05).isValid());
}

class ControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
};

TEST_F(ControlsTest, ActionsAndControlsOnAndOff) {
  QAction action;
  HideAction(&action);
  EXPECT_FALSE(action.isEnabled());
  EXPECT_FALSE(action.isVisible());
  ShowAction(&action);
  EXPECT_TRUE(action.isEnabled());
  EXPECT_TRUE(action.isVisible());

  QWidget window;
  auto* control = new QLineEdit(&window);
  // A child of a hidden window is never visible, so without this the last check could not pass.
  window.show();
  HideControl(control);
  EXPECT_FALSE(control->isEnabled());
  EXPECT_FALSE(control->isVisible());
  SetControlOn(control, true);
  EXPECT_TRUE(control->isEnabled());
  EXPECT_TRUE(control->isVisible());
}

TEST_F(ControlsTest, GroupBoxesAndPanels) {
  QWidget window;
  auto* outside = new QLineEdit(&window);
  auto* box = new QGroupBox(&window);
  auto* first = new QLineEdit(box);
  auto* second = new QLabel(box);
  auto* inner = new QWidget(box);
  auto* deep = new QLineEdit(inner);

  // Children switched off one by one come back on with the box; what is elsewhere stays.
  first->setEnabled(false);
  deep->setEnabled(false);
  outside->setEnabled(false);
  SetGroupBoxEnabled(&window, box, true);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(first->isEnabled());
  EXPECT_TRUE(second->isEnabled());
  EXPECT_FALSE(deep->isEnabled()) << "only the box's own children are touched";
  EXPECT_FALSE(outside->isEnabled());

  SetGroupBoxEnabled(&window, box, false);
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(first->testAttribute(Qt::WA_Disabled));
  EXPECT_TRUE(inner->testAttribute(Qt::WA_Disabled));

  // From a component index on: widgets before it keep their own setting.
  const QList<QWidget*> all = window.findChildren<QWidget*>();
  const int secondIndex = static_cast<int>(all.indexOf(second));
  ASSERT_GT(secondIndex, all.indexOf(first));
  // The index counts in findChildren order, where a parent precedes its children. The box
  // therefore lies before secondIndex, yet is switched on: the index limits the children, not the
  // box.
  EnablePanel(&window, box, secondIndex);
  EXPECT_TRUE(box->isEnabled());
  // With the box on again, first can be off only by its own setting, so SetGroupBoxEnabled had
  // switched the children off themselves and not just the box.
  EXPECT_FALSE(first->isEnabled());
  EXPECT_TRUE(second->isEnabled());
  EXPECT_TRUE(inner->isEnabled());
  DisablePanel(&window, box, 0);
  EXPECT_FALSE(box->isEnabled());
  EnablePanel(&window, box, 0);
  EXPECT_TRUE(first->isEnabled());
}

TEST_F(ControlsTest, CheckLists) {
  QListWidget list;
  for (const char* name : {"A", "B", "C"}) {
    auto* item = new QListWidgetItem(QString::fromLatin1(name), &list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  list.item(1)->setCheckState(Qt::Checked);

  CheckListFromText(QStringLiteral("C,  Литой диск "), &list);
  ASSERT_EQ(list.count(), 4);
  EXPECT_EQ(list.item(3)->text(), QStringLiteral("Литой диск"));
  EXPECT_TRUE(list.item(3)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_EQ(list.item(0)->checkState(), Qt::Unchecked);
  // The order is the list's, not the text's. B was ticked beforehand and is still here: reading a
  // text adds ticks and missing items but clears nothing.
  EXPECT_EQ(CheckListToText(&list), QStringLiteral("B, C, Литой диск"));

  // What CheckListToText wrote comes back the same.
  QListWidget copy;
  CheckListFromText(CheckListToText(&list), &copy);
  EXPECT_EQ(CheckListToText(&copy), CheckListToText(&list));

  for (const char* nothing : {"", "   "}) {
    CheckListFromText(QString::fromLatin1(nothing), &list);
    EXPECT_EQ(list.count(), 4) << "an empty text names no item";
  }
  // Unlike a text that is blank as a whole, a gap between two commas does name an item, one with
  // an empty text, which is added and ticked.
  CheckListFromText(QStringLiteral("A,,B"), &list);
  ASSERT_EQ(list.count(), 5);
  EXPECT_EQ(list.item(4)->text(), QString());
  EXPECT_EQ(list.item(4)->checkState(), Qt::Checked);

  QListWidget none;
  EXPECT_EQ(CheckListToText(&none), QString());
}

// Records what would be opened instead of opening it.
class ShellRunTest : public ControlsTest {
 protected:
  void SetUp() override { Shell::setInstance(&shell_); }
  // Runs before shell_ is destroyed, so the global instance does not outlive the object it points
  // to.
  void TearDown() override { Shell::setInstance(nullptr); }
  RecordingShell shell_;
  QTemporaryDir dir_;
};

TEST_F(ShellRunTest, OpensThroughTheShell) {
  QFile doc(dir_.filePath(QStringLiteral("отчет.txt")));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.close();
  // canonicalFilePath() is empty for a missing file, so the document has to exist by now.
  const QUrl docUrl = QUrl::fromLocalFile(QFileInfo(doc.fileName()).canonicalFilePath());

  // An opened target gives 42, a missing file 2, and parameters or a program 5 without reaching
  // the shell. A shell that declines gives 31, checked at the end.
  struct Case {
    const char* what;
    QString file, parameters, folder;
    int result;
    bool opens;
  } cases[] = {
      {"relative to the folder", "отчет.txt", "", dir_.path(), 42, true},
      {"absolute", doc.fileName(), "", "", 42, true},
      {"an address ignores the folder", "https://example.com/", "", dir_.path(), 42, true},
      {"parameters would make a command line", "отчет.txt", "/p", dir_.path(), 5, false},
      {"missing", "нет.txt", "", dir_.path(), 2, false},
      {"a program", "/bin/sh", "", "", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.opened.clear();
    EXPECT_EQ(ShellRun(c.file, c.parameters, c.folder), c.result);
    EXPECT_EQ(shell_.opened.size(), c.opens ? 1 : 0);
  }
  shell_.opened.clear();
  // The loop compared just the number of openings; this run checks which address was opened.
  ShellRun(QStringLiteral("отчет.txt"), QString(), dir_.path());
  ASSERT_EQ(shell_.opened.size(), 1);
  EXPECT_EQ(shell_.opened[0], docUrl);

  shell_.answer = false;
  EXPECT_EQ(ShellRun(doc.fileName(), QString(), QString()), 31);
}

TEST_F(ShellRunTest, OpenInExplorerOpensTheFolderOrSaysWhy) {
  OpenInExplorer(dir_.path());
  ASSERT_EQ(shell_.opened.size(), 1);
  EXPECT_EQ(shell_.opened[0], QUrl::fromLocalFile(QFileInfo(dir_.path()).canonicalFilePath()));

  const QString missing = dir_.filePath(QStringLiteral("нет"));
  try {
    OpenInExplorer(missing);
    // Reached only when nothing was thrown; an exception of another type would escape the catch
    // and fail the test as well.
    ADD_FAILURE() << "a missing folder must be reported";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(missing)) << e.what();
  }
}

}  // namespace
