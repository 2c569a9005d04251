// The period frame: the dates, the condition and the caption of every period kind, set as a
// user sets them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>

#include "records/kv_dx_period.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"

namespace {

// Keeps one visible period frame per test and offers typing into its date editors and reading its
// answer.
class Period : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is created.
    testing_support::qtApp();
    frame_ = std::make_unique<TfrdxPeriod>();
    // Children of a hidden widget report isVisible() as false, so the frame has to be shown for
    // the visibility checks to mean anything.
    frame_->show();
  }
  void type(QLineEdit* editor, const QString& text) {
    editor->setFocus();
    editor->selectAll();
    // Deleting first lets an empty text clear the field; keyClicks() with no characters would
    // leave the old date in place.
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
  }
  // Returns the condition first, although the frame's call takes the caption first. It also checks
  // that GetCondition() alone gives the same condition.
  std::pair<QString, QString> answer() {
    QString caption, condition;
    frame_->GetConditionAndCaption(caption, condition);
    EXPECT_EQ(frame_->GetCondition(), condition);
    return {condition, caption};
  }
  std::unique_ptr<TfrdxPeriod> frame_;
};

TEST_F(Period, EveryKindGivesItsConditionAndCaption) {
  struct Case {
    TfrdxPeriod::PeriodType type;
    QString date1, date2;
    int month;  // 0: none chosen
    int year;   // 0: empty
    // The condition starts with a space and has no column name, so it can follow one directly.
    QString condition, caption;
    // An invalid QVariant stands for an open end of the period.
    QVariant first, last;
  };
  const auto day = [](int y, int m, int d) { return QVariant(QDateTime(QDate(y, m, d), QTime(0, 0))); };
  // An end left empty opens the range on that side, and with both empty the condition is IS NOT
  // NULL and the caption "-". A month runs to its real last day: February 2024 ends on the 29th. A
  // month without a year limits nothing.
  const Case cases[] = {
      {TfrdxPeriod::ptRange, "01.03.2024", "15.03.2024", 0, 0, " BETWEEN '01.03.2024' AND '15.03.2024'",
       " с 01.03.2024 по 15.03.2024", day(2024, 3, 1), day(2024, 3, 15)},
      {TfrdxPeriod::ptRange, "01.03.2024", "", 0, 0, " >= '01.03.2024'", " с 01.03.2024", day(2024, 3, 1), {}},
      {TfrdxPeriod::ptRange, "", "15.03.2024", 0, 0, " <= '15.03.2024'", "по 15.03.2024", {}, day(2024, 3, 15)},
      {TfrdxPeriod::ptRange, "", "", 0, 0, " IS NOT NULL", "-", {}, {}},
      {TfrdxPeriod::ptDay, "07.11.2023", "31.12.2023", 0, 0, " = '07.11.2023'", "07.11.2023", day(2023, 11, 7),
       day(2023, 11, 7)},
      {TfrdxPeriod::ptDay, "", "31.12.2023", 0, 0, " IS NOT NULL", "-", {}, {}},
      {TfrdxPeriod::ptMonth, "", "", 2, 2024, " BETWEEN '01.02.2024' AND '29.02.2024'", "февраль 2024 г.",
       day(2024, 2, 1), day(2024, 2, 29)},
      {TfrdxPeriod::ptMonth, "", "", 12, 2023, " BETWEEN '01.12.2023' AND '31.12.2023'", "декабрь 2023 г.",
       day(2023, 12, 1), day(2023, 12, 31)},
      {TfrdxPeriod::ptMonth, "", "", 4, 0, " IS NOT NULL", "-", {}, {}},
      {TfrdxPeriod::ptYear, "", "", 0, 2023, " BETWEEN '01.01.2023' AND '31.12.2023'", "2023 г.", day(2023, 1, 1),
       day(2023, 12, 31)},
      {TfrdxPeriod::ptYear, "", "", 0, 0, " IS NOT NULL", "-", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    // The kind is set first because it decides which date editors are visible below.
    frame_->cbPeriodType->setCurrentIndex(c.type);
    frame_->SetMonth(c.month);
    frame_->SetYear(c.year);
    if (frame_->deDate1->isVisible()) type(frame_->deDate1, c.date1);
    // For ptDay the second editor is hidden, so the case's second date is not typed and both ends
    // come from the first.
    if (frame_->deDate2->isVisible()) type(frame_->deDate2, c.date2);
    const auto [condition, caption] = answer();
    EXPECT_EQ(condition, c.condition);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(frame_->GetDate1(), c.first);
    EXPECT_EQ(frame_->GetDate2(), c.last);
  }
}

TEST_F(Period, AMonthWithoutAChoiceAnswersForTheYearAndSwitches) {
  frame_->cbPeriodType->setCurrentIndex(TfrdxPeriod::ptMonth);
  // With month 0 the year alone decides, so 2022 gives the whole year; the kind then stands at
  // ptYear, which callers reading it afterwards have to expect.
  frame_->SetMonth(0);
  frame_->SetYear(2022);
  const auto [condition, caption] = answer();
  EXPECT_EQ(condition, " BETWEEN '01.01.2022' AND '31.12.2022'");
  EXPECT_EQ(caption, "2022 г.");
  EXPECT_EQ(frame_->cbPeriodType->currentIndex(), TfrdxPeriod::ptYear);
}

TEST_F(Period, VisibilityFollowsTheKind) {
  struct Shown {
    bool date1, date2, month, year;
  };
  // Indexed by position in the combo box: range, day, month, year.
  const Shown shown[] = {{true, true, false, false}, {true, false, false, false}, {false, false, true, true},
                         {false, false, false, true}};
  for (int kind = 0; kind < 4; ++kind) {
    frame_->cbPeriodType->setCurrentIndex(kind);
    EXPECT_EQ(frame_->deDate1->isVisible(), shown[kind].date1) << kind;
    EXPECT_EQ(frame_->deDate2->isVisible(), shown[kind].date2) << kind;
    EXPECT_EQ(frame_->cbMonth->isVisible(), shown[kind].month) << kind;
    EXPECT_EQ(frame_->seYear->isVisible(), shown[kind].year) << kind;
  }
  EXPECT_GE(frame_->minimumWidth(), 260);
}

// A date the calendar lacks is refused as the reports window refuses it: when the user leaves
// the editor (Enter, or Tab to another control), with the field and the text named and the
// focus back on the date; the owner's check says the same, and until it is mended the frame
// does not count as filled in. A date not shown by the period type is not looked at.
TEST_F(Period, AnImpossibleDateIsRefusedWhereItIsTyped) {
  ScriptedMessages messages;
  // A focus widget is reported only for the active window, so the frame is activated and the
  // events are run before keys are sent.
  frame_->activateWindow();
  QApplication::processEvents();
  const QString advice = QStringLiteral("\r\n\r\nВведите дату в виде дд.мм.гггг, например 01.01.2024.");

  frame_->SetPeriodType(TfrdxPeriod::ptRange);
  type(frame_->deDate1, "31.02.2026");
  // This check is silent: the list compared below holds just the one message caused by Tab.
  EXPECT_FALSE(frame_->InputsAcceptable());
  QTest::keyClick(frame_->deDate1, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_EQ(messages.texts(), QStringList{"Поле \"Период: с\" содержит неверную дату: 31.02.2026" + advice});
  EXPECT_EQ(QApplication::focusWidget(), frame_->deDate1);
  // The wrong text is left selected, so typing again replaces it.
  EXPECT_EQ(frame_->deDate1->selectedText(), "31.02.2026");

  // The first date is mended before the second is spoiled, so leaving it adds no message and the
  // count below is two.
  type(frame_->deDate1, "28.02.2026");
  type(frame_->deDate2, "30.02.2026");
  QTest::keyClick(frame_->deDate2, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].text, "Поле \"Период: по\" содержит неверную дату: 30.02.2026" + advice);

  frame_->SetCaption(QStringLiteral("Отчетный период"));
  // Unlike InputsAcceptable(), this check shows the message, and its field name now starts with
  // the caption just set.
  EXPECT_FALSE(frame_->CheckInputs());
  ASSERT_EQ(messages.shown.size(), 3u);
  EXPECT_EQ(messages.shown[2].text, "Поле \"Отчетный период: по\" содержит неверную дату: 30.02.2026" + advice);

  // One day shows the first date alone; a month and a year show no date.
  frame_->SetPeriodType(TfrdxPeriod::ptDay);
  // The first editor still holds 28.02.2026, which is valid; the wrong second date is hidden and
  // no longer counts.
  EXPECT_TRUE(frame_->InputsAcceptable());
  EXPECT_TRUE(frame_->CheckInputs());
  // 2025 is not a leap year, so February ends on the 28th.
  type(frame_->deDate1, "29.02.2025");
  EXPECT_FALSE(frame_->CheckInputs());
  EXPECT_EQ(messages.shown.back().text, "Поле \"Отчетный период: день\" содержит неверную дату: 29.02.2025" + advice);
  frame_->SetPeriodType(TfrdxPeriod::ptYear);
  // The wrong date is still in the hidden editor; an unchanged count shows that it is passed over
  // in silence.
  const size_t shown = messages.shown.size();
  EXPECT_TRUE(frame_->InputsAcceptable());
  EXPECT_TRUE(frame_->CheckInputs());
  EXPECT_EQ(messages.shown.size(), shown);

  frame_->SetPeriodType(TfrdxPeriod::ptDay);
  // 2024 is a leap year, so this date exists and Tab leaves the editor without a message.
  type(frame_->deDate1, "29.02.2024");
  QTest::keyClick(frame_->deDate1, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_TRUE(frame_->InputsAcceptable());
  EXPECT_EQ(messages.shown.size(), shown);
}

}  // namespace
