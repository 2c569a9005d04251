#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QThread>
#include <QTimer>
#include <ctime>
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

// The workstation's clock reads the local wall time as the system tells it, to the millisecond
// of the moment asked, in the zone of the system (one with daylight saving among them); a
// change of the zone is followed within a second.
TEST(WorkstationClock, ReadsTheLocalWallTime) {
  const QByteArray zone = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    qputenv("TZ", tz);
    tzset();
    QThread::msleep(static_cast<unsigned long>(1005 - QDateTime::currentMSecsSinceEpoch() % 1000));
    for (int i = 0; i < 3; ++i) {
      const QDateTime before = QDateTime::currentDateTime();
      const QDateTime now = Clock().now();
      const QDateTime after = QDateTime::currentDateTime();
      // The wall time as a plain value: the local date and time under a zone that has no rules.
      const auto wall = [](const QDateTime& t) { return QDateTime(t.date(), t.time(), Qt::UTC); };
      EXPECT_EQ(now.timeSpec(), Qt::UTC) << tz;
      EXPECT_LE(wall(before), now) << tz;
      EXPECT_GE(wall(after), now) << tz;
    }
  }
  hadZone ? qputenv("TZ", zone) : qunsetenv("TZ");
  tzset();
}
