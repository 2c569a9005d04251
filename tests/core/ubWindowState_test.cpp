#include "core/helpers/ubWindowState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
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
