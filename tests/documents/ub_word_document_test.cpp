// The document generator: output names, the run with its steps and cancel, the calculator
// over variables and datasets of a real database, and hostile expressions.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "core/kv_ending.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_progress_window.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"

using testing_support::DataModuleTest;

using testing_support::RecordingShell;

namespace {

// The captions the fixture's filler reports, in order. `Execute` reports two steps of its own
// before them, which makes the eleven that the cancel test counts on.
const QStringList kPasses{QStringLiteral("Педварительная подготовка"), QStringLiteral("Поиск групп"),
                          QStringLiteral("Обработка строковых данных"), QStringLiteral("Поиск таблиц, создание схемы"),
                          QStringLiteral("Определение наборов данных"), QStringLiteral("Обработка табличных данных"),
                          QStringLiteral("Сборка мусора"), QStringLiteral("Обновление полей"),
                          QStringLiteral("Сохранение докумена")};

// A file that can't be opened gives a marker text, so a comparison fails visibly and a missing
// file is not taken for an empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and the
// calling test runs on.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Kept outside the progress object, which is handed to the generator as a unique_ptr, so the tests
// can still read the record after the run.
struct Recorder {
  QStringList steps;
  int cancelAfter = -1;  // cancel once this many steps have been shown
  bool finished = false;
};

class FakeProgress : public TubwdProgress {
 public:
  explicit FakeProgress(Recorder& r) : r_(r) {}
  // Only the finished flag is reset. Steps pile up over several runs until a test assigns a new
  // Recorder.
  void Start(int) override { r_.finished = false; }
  void Step(const QString& caption) override { r_.steps << caption; }
  // A negative limit never cancels. With a limit of 2 the answer turns true as soon as the second
  // caption is recorded.
  bool Cancelled() override { return r_.cancelAfter >= 0 && r_.steps.size() >= r_.cancelAfter; }
  void Finish() override { r_.finished = true; }

 private:
  Recorder& r_;
};

// A run over a template in a private folder, with a filler that shows the nine passes and
// appends the value of "who" to the copy it is given.
class GeneratorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    ASSERT_TRUE(dir_.isValid());
    templ_ = dir_.filePath(QStringLiteral("Договор.docx"));
    write(templ_, "template");
    // The filler is static, so it serves every generator, and this one captures the fixture.
    // TearDown has to clear it before the fixture goes.
    TubWordDocument::SetFiller([this](TubWordDocument& g, const QString& file) {
      EXPECT_EQ(g.TemplateFile(), templ_);
      // The filler must work on a temporary copy and not under the final name, so a run that is
      // broken off leaves the earlier output alone.
      EXPECT_NE(file, g.OutputFileName());
      for (const QString& caption : kPasses) g.StepProgress(caption);
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::Append));
      f.write("|" + g.Calc(QStringLiteral("who")).toText().toUtf8());
    });
    gen_.DocFileName = templ_;
    gen_.ShowWordAfter = false;
    // A variable's value is itself an expression. The inner quotes make it a string; without them
    // the calculator would look for a variable of that name.
    gen_.Variables.Add(QStringLiteral("who"), QStringLiteral("'Иванов'"));
    gen_.MakeProgress = [this] { return std::make_unique<FakeProgress>(rec_); };
  }
  void TearDown() override { TubWordDocument::SetFiller({}); }

  // Hidden files are listed too, so a leftover working copy shows up even if its name begins with
  // a dot. Sorting by name makes the lists comparable.
  QStringList filesIn(const QString& folder) const {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir dir_;
  QString templ_;
  ScriptedMessages messages_;
  Recorder rec_;
  TubWordDocument gen_{QStringLiteral("fmTest")};
};

TEST_F(GeneratorRun, OutputNames) {
  // The rows cover prefix + base name + suffix + ".docx" in the temporary folder, a folder that
  // already ends in a slash, and a base name with a dot, where "a.b.docx" loses only its last
  // extension. An explicit output name overrides all the other parts, and an empty folder falls
  // back to `GetTempDir()`.
  struct Case {
    QString out, tempDir, templ, prefix, suffix, expected;
  } cases[] = {
      {{}, QStringLiteral("/d"), QStringLiteral("/t/Договор.docx"), {}, QStringLiteral("_15"), QStringLiteral("/d/Договор_15.docx")},
      {{}, QStringLiteral("/d/"), QStringLiteral("/t/Договор.doc"), QStringLiteral("p_"), {}, QStringLiteral("/d/p_Договор.docx")},
      {{}, QStringLiteral("/d"), QStringLiteral("/t/a.b.docx"), {}, QStringLiteral("_1"), QStringLiteral("/d/a.b_1.docx")},
      {QStringLiteral("/x/Готов.docx"), QStringLiteral("/d"), QStringLiteral("/t/Договор.docx"), QStringLiteral("p_"),
       QStringLiteral("_15"), QStringLiteral("/x/Готов.docx")},
      {{}, {}, QStringLiteral("/t/Счет.docx"), {}, {}, GetTempDir() + QStringLiteral("Счет.docx")},
  };
  for (const Case& c : cases) {
    gen_.DocFileNameOut = c.out;
    gen_.TempDir = c.tempDir;
    gen_.DocFileName = c.templ;
    gen_.TempFilePrefix = c.prefix;
    gen_.TempFileSuffix = c.suffix;
    EXPECT_EQ(gen_.OutputFileName(), c.expected) << c.templ.toStdString();
  }
  // Documents land in this folder by default, so neither the group nor others may have any right
  // on it.
  EXPECT_EQ(QFile::permissions(GetTempDir()) & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
            QFile::Permissions());
}

TEST_F(GeneratorRun, FillsACopyAndHandsItToTheDesktop) {
  RecordingShell shell;
  Shell::setInstance(&shell);
  const QString out = dir_.filePath(QStringLiteral("out"));  // missing: made, one level
  gen_.TempDir = out;
  gen_.TempFileSuffix = QStringLiteral("_15");
  gen_.ShowWordAfter = true;
  const bool ok = gen_.Execute();
  // Reset before the first ASSERT, which may leave the test while the global pointer still refers
  // to the local shell.
  Shell::setInstance(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(readAll(out + QStringLiteral("/Договор_15.docx")), QByteArray("template|") + QStringLiteral("Иванов").toUtf8());
  EXPECT_EQ(filesIn(out), QStringList{QStringLiteral("Договор_15.docx")});  // no temporary copy left
  EXPECT_EQ(readAll(templ_), "template");
  EXPECT_EQ(rec_.steps, QStringList({QStringLiteral("Копирование шаблона"), QStringLiteral("Открытие шаблона")}) + kPasses);
  // The progress range is sized by this constant, so a run must not report more steps than it
  // allows.
  EXPECT_LE(rec_.steps.size(), TubWordDocument::kProgressSteps);
  EXPECT_TRUE(rec_.finished);
  ASSERT_EQ(shell.opened.size(), 1);
  EXPECT_EQ(shell.opened[0].toLocalFile(), out + QStringLiteral("/Договор_15.docx"));
  EXPECT_TRUE(messages_.shown.empty());

  // A stored ".doc" name finds the ".docx" beside it and replaces the earlier output.
  gen_.DocFileName = dir_.filePath(QStringLiteral("Договор.doc"));
  // Emptied first, so that `who` has only its new value.
  gen_.Variables = {};
  gen_.Variables.Add(QStringLiteral("who"), QStringLiteral("'Петров'"));
  gen_.ShowWordAfter = false;
  ASSERT_TRUE(gen_.Execute());
  // The result holds "template|" once and nothing of the first run: each run starts from a fresh
  // copy of the template, not from the earlier output.
  EXPECT_EQ(readAll(out + QStringLiteral("/Договор_15.docx")), QByteArray("template|") + QStringLiteral("Петров").toUtf8());
}

TEST_F(GeneratorRun, FailuresBeforeAndDuringTheCopy) {
  bool filled = false;
  // Replaces the fixture's filler to show whether a run got as far as filling. It refers to a
  // local variable, so it must be removed before the test returns.
  TubWordDocument::SetFiller([&](TubWordDocument&, const QString&) { filled = true; });
  gen_.TempDir = dir_.filePath(QStringLiteral("out"));

  // A missing template, and below it a ".doc" with no ".docx" beside it, are reported by a message
  // and a false result, not by an exception.
  gen_.DocFileName = dir_.filePath(QStringLiteral("Нет.docx"));
  EXPECT_FALSE(gen_.Execute());
  write(dir_.filePath(QStringLiteral("Старый.doc")), "doc");
  gen_.DocFileName = dir_.filePath(QStringLiteral("Старый.doc"));
  EXPECT_FALSE(gen_.Execute());
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Файл ") + dir_.filePath(QStringLiteral("Нет.docx")) + QStringLiteral(" не найден"));
  EXPECT_TRUE(messages_.shown[1].text.contains(QStringLiteral(".docx"))) << messages_.shown[1].text.toStdString();
  // Both refusals come before any work: no output folder was made and no progress step shown.
  EXPECT_FALSE(QDir(gen_.TempDir).exists());
  EXPECT_TRUE(rec_.steps.isEmpty());

  // A folder whose parent is missing is not made: the copy fails.
  gen_.DocFileName = templ_;
  gen_.TempDir = dir_.filePath(QStringLiteral("no/such"));
  try {
    gen_.Execute();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Ошибка копирования во временный файл"))) << e.what();
  }
  // The progress is finished on the error path too; otherwise a real window would stay open after
  // a failed copy.
  EXPECT_TRUE(rec_.finished);
  EXPECT_FALSE(filled);

  // Nor is the template itself ever the output.
  gen_.TempDir = dir_.path();
  // With no prefix, suffix or explicit name, the template's own folder gives an output path equal
  // to the template's. The run has to refuse before it writes.
  EXPECT_THROW(gen_.Execute(), std::runtime_error);
  EXPECT_EQ(readAll(templ_), "template");
  EXPECT_FALSE(filled);

  // The folder is still the template's own, so the error about the missing filler has to come
  // before the one about the output name.
  TubWordDocument::SetFiller({});
  try {
    gen_.Execute();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("не подключено"))) << e.what();
  }
}

TEST_F(GeneratorRun, CancelAtAChosenStepLeavesTheEarlierOutput) {
  const QString out = dir_.filePath(QStringLiteral("Договор.docx.out"));
  write(out, "earlier");
  gen_.DocFileNameOut = out;
  // After the copy, after opening, inside the passes, after the last pass (before the rename).
  for (int cancelAfter : {1, 2, 5, 11}) {
    // The captions of the previous round would otherwise count towards the new limit and cancel
    // too early.
    rec_ = {};
    rec_.cancelAfter = cancelAfter;
    try {
      gen_.Execute();
      ADD_FAILURE() << "no cancel after " << cancelAfter;
    } catch (const EWDStop& e) {
      EXPECT_STREQ(e.what(), "Создание документа отменено");
    }
    // The run stops at the step where the cancel is noticed. With a limit of 5 that is two steps
    // of `Execute` and three passes, and no sixth caption follows.
    EXPECT_EQ(rec_.steps.size(), cancelAfter);
    EXPECT_TRUE(rec_.finished);
    EXPECT_EQ(readAll(out), "earlier") << cancelAfter;
    // Only the template and the earlier output remain, so the working copy was deleted at
    // whichever step the cancel came.
    EXPECT_EQ(filesIn(dir_.path()), QStringList({QStringLiteral("Договор.docx"), QStringLiteral("Договор.docx.out")}))
        << cancelAfter;
  }
  // Outside a run there is nothing to cancel.
  EXPECT_NO_THROW(gen_.CheckCancel());
}

TEST_F(GeneratorRun, ProgressWindowCancelsOnEscAndOnTheButton) {
  for (bool byKey : {true, false}) {
    TfmProgress w;
    w.Start(TubWordDocument::kProgressSteps);
    // A run that ends in a moment shows nothing; one that goes on shows its window.
    w.Step(QStringLiteral("Педварительная подготовка"));
    EXPECT_FALSE(w.isVisible());
    // Waits a little past the delay, so the next step is certain to fall after it.
    QTest::qWait(TfmProgress::kShowAfterMs + 20);
    // A second Start sets the count back, so the bar shows 1 below, but it does not begin the
    // delay again: the window is visible right after the next step.
    w.Start(TubWordDocument::kProgressSteps);  // the next run of a batch counts from the first
    w.Step(QStringLiteral("Копирование шаблона"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Создание документа"));
    EXPECT_EQ(w.lbAction->text(), QStringLiteral("Копирование шаблона"));
    EXPECT_EQ(w.pbWD->value(), 1);
    EXPECT_FALSE(w.Cancelled());
    if (byKey) {
      w.activateWindow();
      QTest::keyClick(&w, Qt::Key_Escape);
    } else {
      QTest::mouseClick(w.btCancel, Qt::LeftButton);
    }
    EXPECT_TRUE(w.Cancelled()) << byKey;
    EXPECT_TRUE(w.isVisible());  // the run hides it
    w.Finish();
    EXPECT_FALSE(w.isVisible());
  }
}

// A signal that ends the program stops a run in the progress window as the cancel button does:
// the working copy goes, the earlier output stays.
TEST_F(GeneratorRun, TerminationSignalCancelsTheRun) {
  const QString out = dir_.filePath(QStringLiteral("Договор.docx.out"));
  write(out, "earlier");
  gen_.DocFileNameOut = out;
  // The real window is used here because the fake one answers `Cancelled` from its step count
  // alone.
  gen_.MakeProgress = [] { return std::make_unique<TfmProgress>(); };
  TubWordDocument::SetFiller([](TubWordDocument& g, const QString&) {
    g.StepProgress(kPasses[0]);
    // Calls the request function directly, so no signal is raised and the test process itself goes
    // on. One of the steps that follow must then throw.
    RequestEndingFromSignal(SIGTERM);  // as the signal handler does
    for (const QString& caption : kPasses) g.StepProgress(caption);
  });
  EXPECT_THROW(gen_.Execute(), EWDStop);
  // The request outlives the generator's run, so it is withdrawn before later tests start runs of
  // their own.
  ResetEndingForTesting();
  EXPECT_EQ(readAll(out), "earlier");
  EXPECT_EQ(filesIn(dir_.path()), QStringList({QStringLiteral("Договор.docx"), QStringLiteral("Договор.docx.out")}));
}

// ---- the calculator

TEST(GeneratorCalc, BadInputEndsInAnErrorNamingTheExpression) {
  // An empty registry of its own keeps datasets registered elsewhere out of reach, so any dataset
  // reference here must fail.
  expr::DatasetRegistry none;
  TubWordDocument gen(QStringLiteral("fmTest"), none);
  // `a` and `b` refer to each other. Evaluation has to notice the cycle and end in an error
  // instead of recursing without limit.
  gen.Variables.Add(QStringLiteral("a"), QStringLiteral("b + 1"));
  gen.Variables.Add(QStringLiteral("b"), QStringLiteral("a + 1"));
  // A string of 1,048,576 characters followed by a "+" with no right operand: a syntax error at
  // the end of a very long text.
  const QString huge = QStringLiteral("'") + QString(1 << 20, u'x') + QStringLiteral("' +");
  // 100,000 open brackets test that nesting ends in an ordinary error and does not exhaust the
  // stack.
  const QString deep = QString(100000, u'(') + QStringLiteral("1");
  const QString cases[] = {QStringLiteral("(1 + 2"), QStringLiteral("[1 + 2"), QStringLiteral("'open"),
                           QStringLiteral("ds.\"OPEN"), QStringLiteral("NOSUCH(1)"), QStringLiteral("nosuch + 1"),
                           QStringLiteral("a"), huge, deep, QStringLiteral("nosuch.\"F\"")};
  for (const QString& text : cases) {
    try {
      gen.Calc(text);
      ADD_FAILURE() << "no error for " << text.left(40).toStdString();
    } catch (const expr::Error& e) {
      // Only the first 30 characters are looked for, since a message under 1000 characters can't
      // quote the huge inputs whole. For `a` the check is waived.
      const QString head = text.left(30);
      EXPECT_TRUE(e.message().contains(head) || text == u"a") << e.message().left(300).toStdString();
      EXPECT_LT(e.message().size(), 1000);
    }
  }
}

class GeneratorData : public DataModuleTest {};

TEST_F(GeneratorData, VariablesFieldsAndUserFunctions) {
  // Returning false tells the calculator that the name is not one of these functions. TWICE(21)
  // gives 42.
  TdmDocuments docs(*dm_, [](const QString& name, expr::Args& args, expr::Value& result) {
    if (name != u"TWICE") return false;
    result = expr::Value::integer(args.value(0).toInt() * 2);
    return true;
  });
  TubWordDocument& wd = DmWordDocument();
  // The accessor returns the generator inside `docs`, so the reference is good only while `docs`
  // lives.
  EXPECT_EQ(&wd, &docs.wd1);
  EXPECT_TRUE(wd.UseCache);
  EXPECT_EQ(wd.DataSet(), &dm_->selected);

  dm_->RunSQL(QStringLiteral("INSERT INTO DIR_CURR (ID, ABBR, NAME) VALUES (9001, 'TST', 'Тестовая ''валюта''')"));
  // Ordered by ID, so the cursor starts on 643, the rouble, and one `next()` moves it to the test
  // currency 9001.
  dm_->selected.setSql(QStringLiteral("SELECT ID, ABBR, NAME FROM DIR_CURR WHERE ID IN (643, 9001) ORDER BY ID"));
  dm_->selected.open();

  EXPECT_TRUE(wd.Calc({}).isNull());
  wd.Variables.Add(QStringLiteral("who"), QStringLiteral("'Иванов'"));
  // Combines a string, another variable and a field of the current row. On the first row it gives
  // "Г-н " + "Иванов" + ", " + "RUB".
  wd.Variables.Add(QStringLiteral("greeting"), QStringLiteral("'Г-н ' + who + ', ' + selected.\"ABBR\""));
  EXPECT_EQ(wd.Calc(QStringLiteral("greeting")).toText(), QStringLiteral("Г-н Иванов, RUB"));
  dm_->selected.next();
  EXPECT_EQ(wd.Calc(QStringLiteral("[selected.\"NAME\"]")).toText(), QStringLiteral("Тестовая 'валюта'"));
  // The form name in front of the dataset is optional for its own generator, and brackets may
  // enclose just a part of an expression: 9001 + 42 = 9043.
  EXPECT_EQ(wd.Calc(QStringLiteral("[dmMain.selected.\"ID\"] + TWICE(21)")).toInt(), 9001 + 42);
  wd.Variables.clear();
  EXPECT_THROW(wd.Calc(QStringLiteral("who")), expr::Error);

  // A second generator on another owner: its own main dataset, the data module's by form name.
  {
    db::Query ca(dm_->dbMain);
    ca.setSql(QStringLiteral("SELECT ABBR AS EMAIL FROM DIR_CURR WHERE ID = 9001"));
    ca.open();
    // No registry is passed, unlike in the calculator test above, so this generator and the data
    // module's can reach each other's datasets.
    TubWordDocument mail(QStringLiteral("fmMail"));
    mail.SetDataSet(&ca, QStringLiteral("ca"));
    EXPECT_EQ(mail.Calc(QStringLiteral("[ca.\"EMAIL\"]")).toText(), QStringLiteral("TST"));
    EXPECT_EQ(mail.Calc(QStringLiteral("dmMain.selected.\"ABBR\"")).toText(), QStringLiteral("TST"));
    // A dataset name without a form name is looked up under the generator's own owner, here
    // fmMail, which has no `selected`.
    EXPECT_THROW(mail.Calc(QStringLiteral("selected.\"ABBR\"")), expr::Error);
    EXPECT_THROW(mail.Calc(QStringLiteral("TWICE(1)")), expr::Error);  // no user functions of its own

    EXPECT_NE(wd.FindDataSetByRef(QStringLiteral("[fmMail.ca.\"EMAIL\"]")), nullptr);
    EXPECT_NE(mail.FindDataSetByRef(QStringLiteral("[dmMain.selected.\"ID\"]")), nullptr);
    EXPECT_NE(wd.FindDataSetByRef(QStringLiteral("[selected.\"NAME\"]")), nullptr);
    EXPECT_EQ(mail.FindDataSetByRef(QStringLiteral("[selected.\"NAME\"]")), nullptr);
    EXPECT_EQ(wd.FindDataSetByRef(QStringLiteral("[nosuch.\"X\"]")), nullptr);
    // A reference needs its brackets and the quoted field name. Other text gives null, not an
    // exception.
    EXPECT_EQ(wd.FindDataSetByRef(QStringLiteral("selected.NAME")), nullptr);
  }
  // The second generator went out of scope with the block, and its dataset is no longer found
  // under its name.
  EXPECT_EQ(FindDataSetByRef(QStringLiteral("[fmMail.ca.\"EMAIL\"]"), QStringLiteral("dmMain")), nullptr);
}

TEST_F(GeneratorData, DetailsFollowTheCurrentCarAndAnAggregatesWalkLeavesThemAsTheyWere) {
  RegisterUBAddFunc();
  // Unregisters the global functions even if the test is left early. Declared before `docs`, it is
  // destroyed after it, so the functions outlast the generator that uses them.
  struct Unregister {
    ~Unregister() { UnregisterUBAddFunc(); }
  } unregister;
  TdmDocuments docs(*dm_);
  TubWordDocument& wd = DmWordDocument();
  dm_->RunSQL(QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (5, 'Первый')"));
  dm_->RunSQL(QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (6, 'Второй')"));
  // Each string fills three columns at once: car 100 has buyer 5 and price 1000, car 101 has buyer
  // 6 and price 2000.
  for (const char* car : {"100, 5, 1000", "101, 6, 2000"})
    dm_->RunSQL(QStringLiteral("INSERT INTO MAINBASE (ID, BUYER_ID, SALE_PRICE, PLACE_ID, PAY_TYPE, IN_CALC_NSP, "
                               "SALE_CALC_NSP) VALUES (%1, 1, 0, 0, 0)")
                    .arg(QLatin1String(car)));
  db::Query& s = dm_->selected;
  s.setSql(QStringLiteral("SELECT * FROM MAINDATA WHERE ID IN (100, 101) ORDER BY ID"));
  s.open();
  EXPECT_EQ(wd.Calc(QStringLiteral("buyer.\"NAME\"")).toText(), QStringLiteral("Первый"));
  s.next();
  EXPECT_EQ(wd.Calc(QStringLiteral("[dmMain.buyer.\"NAME\"]")).toText(), QStringLiteral("Второй"));

  // Aggregates over `selected` walk it and come back: nothing is read, the details stay.
  const qint64 before = dm_->dbMain.nextTransaction();
  EXPECT_EQ(wd.Calc(QStringLiteral("DS_SUM(selected.\"SALE_PRICE\")")).toFloat(), 3000);
  EXPECT_EQ(wd.Calc(QStringLiteral("DS_COUNT(selected.\"ID\")")).toInt(), 2);
  EXPECT_EQ(wd.Calc(QStringLiteral("DS_MAX(selected.\"SALE_PRICE\")")).toFloat(), 2000);
  // The cursor is back on the second car, where it stood before the aggregates walked the rows.
  EXPECT_EQ(s.recNo(), 2);
  EXPECT_EQ(wd.Calc(QStringLiteral("buyer.\"NAME\"")).toText(), QStringLiteral("Второй"));
  // An unchanged next transaction number shows that the aggregates and the detail lookup after
  // them started no transaction.
  EXPECT_EQ(dm_->dbMain.nextTransaction(), before);

  // An aggregate that reads a detail sees each car's own; afterwards the current car's again.
  EXPECT_EQ(wd.Calc(QStringLiteral("DS_MIN(selected.\"ID\" * 0 + buyer.\"ID\")")).toInt(), 5);
  // The product with 0 brings `selected` into the expression without changing the value: 100 * 0 +
  // 5 = 5 for the first car, 101 * 0 + 6 = 6 for the second. If the details stayed with the
  // current car, the minimum above would be 6 as well.
  EXPECT_EQ(wd.Calc(QStringLiteral("DS_MAX(selected.\"ID\" * 0 + buyer.\"ID\")")).toInt(), 6);
  EXPECT_EQ(s.recNo(), 2);
  EXPECT_EQ(wd.Calc(QStringLiteral("buyer.\"NAME\"")).toText(), QStringLiteral("Второй"));
}

TEST_F(GeneratorData, NoDataModuleGeneratorOutsideItsLife) {
  { TdmDocuments docs(*dm_); }
  // Once the owner is destroyed the accessor throws instead of returning a reference to a dead
  // generator, and the lookup below finds no dataset under dmMain.
  EXPECT_THROW(DmWordDocument(), std::logic_error);
  EXPECT_EQ(FindDataSetByRef(QStringLiteral("[selected.\"ID\"]"), QStringLiteral("dmMain")), nullptr);
}

}  // namespace
