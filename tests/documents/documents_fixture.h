#pragma once
// The documents set-up of the window tests: the data module on a fresh database, the program's
// functions and filler registered, the documents module made, the shell recording what is handed
// to the desktop and the documents' folders in place.

#include <QDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "core/kv_globals.h"
#include "documents/kv_docs.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/recording_shell.h"

namespace testing_support {

class DocumentsTest : public DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    CurrentUserID = 1;
    UseDocTemp = true;
    RegisterUBAddFunc();
    TubWordDocument::SetFiller(FillWordTemplate);
    docs_ = std::make_unique<TdmDocuments>(*dm_, frReportUserFunction);
    Shell::setInstance(&shell_);
    QDir().mkpath(GetDocsDir());
    QDir().mkpath(GetRepsDir());
    QDir().mkpath(GetWorkTempDir());
  }
  void TearDown() override {
    Shell::setInstance(nullptr);
    docs_.reset();
    TubWordDocument::SetFiller({});
    UseDocTemp = false;
    DataModuleTest::TearDown();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  // Clicks the tree's one node of that text.
  void clickNode(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
  }

  std::unique_ptr<TdmDocuments> docs_;
  RecordingShell shell_;
};

}  // namespace testing_support
