#pragma once
// A test with the program's data module connected to a fresh database, message boxes
// scripted and the program folder in the database's private folder.

#include <gtest/gtest.h>

#include <memory>

#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace testing_support {

class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { openDataModule(); }
  void TearDown() override { closeDataModule(); }

  void openDataModule() {
    qtApp();
    SetAppDirForTesting(db_.dir());
    dm_ = std::make_unique<TdmMain>(true);
    dmMain = dm_.get();
    dm_->SetDBPath(db_.path());
    dm_->Connect();
  }
  void closeDataModule() {
    dm_.reset();
    dmMain = nullptr;
    SetAppDirForTesting({});
  }

  TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TdmMain> dm_;
};

}  // namespace testing_support
