// Every window of the program that carries the window-state component takes the whole program
// down when it is minimised, and brings it back when it is restored.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/helpers/ubWindowState.h"
#include "core/kv_about.h"
#include "core/kv_access.h"
#include "core/kv_dbpath.h"
#include "core/kv_options.h"
#include "core/kv_support_info.h"
#include "core/kv_users.h"
#include "records/kv_dir_common.h"
#include "records/kv_dir_item_data.h"
#include "tests/support/dm_fixture.h"

namespace {

// Qt keeps the window state as a set of flags, so the minimised bit is tested on its own: a window
// can be minimised and maximised at the same time.
bool minimized(const QWidget& w) { return w.windowState() & Qt::WindowMinimized; }

// The base SetUp makes the QApplication that a QWidget cannot be constructed without, and sets
// dmMain before any window is built.
class WindowsMinimise : public testing_support::DataModuleTest {};

// Gives back a factory, not a window, so each window is built on its own turn of the loop and
// destroyed before the next one.
template <class W>
std::function<std::unique_ptr<QWidget>()> make() {
  return [] {
    auto w = std::make_unique<W>();
    // The test sees just a QWidget and finds the component by object name, so the name must lead
    // to the same object as the member.
    EXPECT_EQ(w->ubWindowState1, w->template findChild<TubWindowState*>("ubWindowState1"));
    return std::unique_ptr<QWidget>(std::move(w));
  };
}

}  // namespace

TEST_F(WindowsMinimise, EveryWindowWithTheComponentTakesTheProgramDown) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
  } windows[] = {
      {"login", make<TfmAccess>()},         {"settings", make<TfmOptions>()},
      {"users", make<TfmUsers>()},          {"about", make<TfmAbout>()},
      {"support", make<TfmSupportInfo>()},  {"directories", make<TfmDirCommon>()},
      {"directory item", make<TfmDirItemData>()}, {"database path", make<TfmDBPath>()},
  };
  QWidget other;  // another window of the program, e.g. the main window
  other.show();
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    std::unique_ptr<QWidget> window = w.make();
    auto* state = window->findChild<TubWindowState*>(QStringLiteral("ubWindowState1"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->parent(), window.get());
    EXPECT_TRUE(state->SyncMinimize());
    window->show();
    // State changes can reach the windows as events, so pending ones are run before each check.
    QApplication::processEvents();

    window->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(minimized(*window));
    // The test never minimises this window itself; the change has to come from the other one.
    EXPECT_TRUE(minimized(other));

    window->showNormal();
    QApplication::processEvents();
    EXPECT_FALSE(minimized(*window));
    EXPECT_FALSE(minimized(other));
    window->hide();
  }
}
