#include "core/helpers/ubWindowState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>

#include "tests/support/qt_app.h"

namespace {

bool minimized(const QWidget& w) { return w.windowState() & Qt::WindowMinimized; }

class WindowStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }

  void SetUp() override {
    main_.show();
    other_.show();
  }
  // The platform may answer a state change later; what counts is the state after that.
  static void settle() { QApplication::processEvents(); }

  QWidget main_;
  QWidget other_;
};

TEST_F(WindowStateTest, OwnerMustBeAWindow) {
  auto* inner = new QWidget(&main_);
  try {
    TubWindowState state(inner);
    ADD_FAILURE() << "a component on a widget inside a window must not be made";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Need a TForm as owner!");
  }
  EXPECT_THROW(TubWindowState{nullptr}, std::invalid_argument);

  auto* state = new TubWindowState(&main_);
  EXPECT_TRUE(state->SyncMinimize());
  EXPECT_EQ(state->property("SyncMinimize"), QVariant(true));
  EXPECT_EQ(state->parent(), &main_);
}

TEST_F(WindowStateTest, MinimisingOneWindowTakesTheProgramDownAndBack) {
  QWidget hidden;  // not shown: stays as it is
  QWidget alreadyDown;
  alreadyDown.show();
  alreadyDown.setWindowState(Qt::WindowMinimized);
  auto* state = new TubWindowState(&main_);

  main_.setWindowState(Qt::WindowMaximized);
  settle();
  EXPECT_EQ(state->lastState(), Qt::WindowMaximized);

  // Minimised by a call that drops the maximised flag: it still comes back maximised.
  main_.setWindowState(Qt::WindowMinimized);
  settle();
  EXPECT_TRUE(minimized(main_));
  EXPECT_TRUE(main_.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(minimized(other_));
  EXPECT_FALSE(minimized(hidden));
  EXPECT_FALSE(hidden.isVisible());

  main_.setWindowState(main_.windowState() & ~Qt::WindowMinimized);
  settle();
  EXPECT_EQ(main_.windowState(), Qt::WindowMaximized);
  EXPECT_FALSE(minimized(other_));
  EXPECT_TRUE(minimized(alreadyDown)) << "a window the user had minimised himself stays so";
}

TEST_F(WindowStateTest, WindowsWithTheirOwnComponentFollowWithoutLooping) {
  auto* mainState = new TubWindowState(&main_);
  new TubWindowState(&other_);
  QDialog dialog(&main_);
  new TubWindowState(&dialog);
  dialog.show();
  (void)mainState;

  dialog.showMinimized();
  settle();
  EXPECT_TRUE(minimized(dialog));
  EXPECT_TRUE(minimized(main_));
  EXPECT_TRUE(minimized(other_));

  dialog.showNormal();
  settle();
  EXPECT_FALSE(minimized(dialog));
  EXPECT_FALSE(minimized(main_));
  EXPECT_FALSE(minimized(other_));
}

TEST_F(WindowStateTest, WithoutSyncTheWindowMinimisesAlone) {
  auto* state = new TubWindowState(&main_);
  state->SetSyncMinimize(false);
  main_.showMinimized();
  settle();
  EXPECT_TRUE(minimized(main_));
  EXPECT_FALSE(minimized(other_));

  main_.showNormal();
  state->SetSyncMinimize(true);
  main_.showMinimized();
  settle();
  EXPECT_TRUE(minimized(other_));
}

TEST_F(WindowStateTest, TheStateIsFollowedWhileNotMinimised) {
  auto* state = new TubWindowState(&main_);
  EXPECT_EQ(state->lastState(), Qt::WindowNoState);
  main_.showFullScreen();
  settle();
  EXPECT_EQ(state->lastState(), Qt::WindowFullScreen);
  main_.showNormal();
  settle();
  EXPECT_EQ(state->lastState(), Qt::WindowNoState);
  main_.showMinimized();
  settle();
  EXPECT_EQ(state->lastState(), Qt::WindowNoState);
}

}  // namespace

namespace {

// A geometry stored on a bigger screen, or on a screen no longer there, is fitted to the screen
// the window opens on: larger than the free area it shrinks to it, off it it moves onto it; a
// window that fits stays where it was put.
TEST(WindowFit, AStoredGeometryIsFittedToTheScreen) {
  testing_support::qtApp();
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  ASSERT_FALSE(area.isEmpty());
  struct Case {
    const char* what;
    QRect stored;
    bool keeps;
  } cases[] = {
      {"larger than the screen", QRect(area.topLeft() + QPoint(10, 40), area.size() * 2), false},
      {"on a screen to the left", QRect(-3000, 100, 400, 300), false},
      {"below the screen", QRect(50, area.bottom() + 500, 400, 300), false},
      {"partly off to the right", QRect(area.right() - 100, 100, 400, 300), false},
      {"inside", QRect(area.topLeft() + QPoint(20, 60), QSize(300, 200)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDialog dialog;
    new TubWindowState(&dialog);
    dialog.setGeometry(c.stored);
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(dialog.frameGeometry()))
        << "area " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    if (c.keeps) {
      EXPECT_EQ(dialog.geometry(), c.stored);
    } else {
      EXPECT_LE(dialog.width(), c.stored.width());
      EXPECT_LE(dialog.height(), c.stored.height());
    }
  }
}

// A geometry stored by saveGeometry() on a larger screen and put back once the window is up
// (as the main window puts its own back) is fitted at once: Qt alone keeps the stored size.
TEST(WindowFit, AStoredGeometryPutBackOnAShownWindowIsFitted) {
  testing_support::qtApp();
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  QWidget big;
  big.setGeometry(QRect(area.topLeft() + QPoint(30, 40), area.size() + QSize(300, 200)));
  const QByteArray stored = big.saveGeometry();
  QDialog dialog;
  new TubWindowState(&dialog);
  dialog.resize(300, 200);
  dialog.show();
  QApplication::processEvents();
  ASSERT_TRUE(RestoreWindowGeometry(&dialog, stored));
  EXPECT_TRUE(area.contains(dialog.frameGeometry()));
  EXPECT_LT(dialog.width(), big.width());
  EXPECT_FALSE(RestoreWindowGeometry(&dialog, QByteArray("no geometry")));
}

// A window opened again where its last opening left it stays there: no opening moves it on,
// though the first had to lift it for its frame. Fitted before the platform makes it, as each
// opening is, the window's frame is not known yet.
TEST(WindowFit, APlaceKeptFromOneOpeningToTheNextStaysPut) {
  testing_support::qtApp();
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  QRect stored(area.left() + 37, area.top() + 60, 300, area.height() - 20);
  QRect first;
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(opening);
    QDialog dialog;
    dialog.setGeometry(stored);
    FitWindowToScreen(&dialog);
    stored = dialog.geometry();
    EXPECT_TRUE(area.contains(stored));
    if (opening == 0)
      first = stored;
    else
      EXPECT_EQ(stored, first);
  }
  EXPECT_EQ(first.left(), area.left() + 37);
  EXPECT_LT(first.height(), area.height() - 20);
}

// A window whose layout cannot shrink to the screen keeps its minimum and opens with its top
// left corner in sight.
TEST(WindowFit, AWindowThatCannotShrinkStartsInSight) {
  testing_support::qtApp();
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  QDialog dialog;
  new TubWindowState(&dialog);
  auto* layout = new QVBoxLayout(&dialog);
  auto* big = new QWidget(&dialog);
  big->setMinimumSize(area.width() + 200, 100);
  layout->addWidget(big);
  dialog.setGeometry(QRect(-500, -500, area.width() + 300, 300));
  dialog.show();
  QApplication::processEvents();
  EXPECT_GE(dialog.width(), area.width() + 200);
  EXPECT_TRUE(area.contains(dialog.frameGeometry().topLeft()));
}

}  // namespace
