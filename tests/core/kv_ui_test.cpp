#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTimer>
#include <stdexcept>

#include "core/kv_help.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {
class Seams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
  void TearDown() override { SetAccessCheck(nullptr); }
  ScriptedMessages messages_;
};
}  // namespace

TEST_F(Seams, CommandsRunAfterTheRightsCheckAndErrorsAreShown) {
  QMainWindow window;
  SetObjectTag(&window, 2);
  auto* sell = new QAction(QStringLiteral("Продать"), &window);
  SetObjectTag(sell, 104);
  auto* broken = new QAction(QStringLiteral("Сломано"), &window);
  SetObjectTag(broken, 105);

  QList<std::pair<int, int>> asked;
  SetAccessCheck([&](QAction* a, int place) {
    asked << std::pair{ObjectTag(a), place};
    return ObjectTag(a) != 104;
  });
  int sold = 0;
  ConnectAction(sell, [&] { ++sold; });
  ConnectAction(broken, [] { throw db::Error(QStringLiteral("нарушено ограничение")); });

  sell->trigger();  // refused: the handler never runs
  EXPECT_EQ(sold, 0);
  broken->trigger();  // runs, throws; the error is shown and the program goes on
  EXPECT_EQ(messages_.texts(), QStringList{"нарушено ограничение"});
  EXPECT_EQ(messages_.shown[0].caption, "Ошибка");
  EXPECT_EQ(asked, (QList<std::pair<int, int>>{{104, 2}, {105, 2}}));

  // Timer slots go through the same guard.
  bool after = false;
  QTimer::singleShot(0, [&] { Guarded([] { throw std::runtime_error("сбой таймера"); }); after = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(after);
  EXPECT_EQ(messages_.texts().last(), "сбой таймера");
}

TEST_F(Seams, ModalWindowsAnswerTheirTag) {
  QDialog dialog;
  ScriptedModal modal([](QDialog& d) { d.setProperty("tag", 2); });
  EXPECT_EQ(ShowModal(dialog), 2);
}

TEST_F(Seams, QuestionsTakeTheScriptedAnswer) {
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::No};
  EXPECT_TRUE(AskYesNo("Удалить?"));
  EXPECT_FALSE(AskYesNo("Точно?"));
  EXPECT_FALSE(AskYesCancel("Без ответа?"));  // nothing scripted: the safe answer
  EXPECT_EQ(messages_.shown[0].caption, "Подтверждение");
}

TEST_F(Seams, OneHelpWindowShowsTheLatestText) {
  QWidget owner;
  owner.show();
  ShowHelpText(QStringLiteral("<b>Первая</b>"));
  TfmHelp* first = fmHelp();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->text().contains("Первая"));
  ShowHelpText(QStringLiteral("Вторая"));
  EXPECT_EQ(fmHelp(), first);  // no second window
  EXPECT_EQ(first->text(), "Вторая<BR>");
  EXPECT_EQ(first->scrollPosition(), 0);
  EXPECT_EQ(first->windowTitle(), "Справка");
  first->hide();
  EXPECT_TRUE(first->text().isEmpty());  // a stale text is never shown again
}
