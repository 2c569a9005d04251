#pragma once
// A test of the program's main window on a fresh database: a home, settings and a program
// folder of the test's own, message boxes scripted, and the window made as the program makes
// it, with its data module.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace testing_support {

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    qtApp();
  }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
  }
  void TearDown() override {
    closeMainWindow();
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }

  // The window and its data module, connected to the test's database; beforeShow connects what
  // the test needs (commands, say) before the window shows.
  TfmMain& openMainWindow(const std::function<void(TfmMain&)>& beforeShow = {}) {
    w_ = std::make_unique<TfmMain>();
    dmMain->SetDBPath(db_.path());
    dmMain->Connect();
    if (beforeShow) beforeShow(*w_);
    w_->resize(1100, 700);
    w_->show();
    pumpFor(20);
    return *w_;
  }
  void closeMainWindow() {
    if (!w_) return;
    w_->close();
    w_.reset();
    delete dmMain;
    dmMain = nullptr;
  }

  TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TfmMain> w_;
};

}  // namespace testing_support
