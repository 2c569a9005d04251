// The preview window with its stored zoom choice, and the report files as the start-up and the
// report windows open them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "documents/kv_fr_preview.h"
#include "documents/kv_report_file.h"
#include "platform/report/designer.h"
#include "platform/report/preview.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"

namespace {

report::PreparedReport pages(int n) {
  report::PreparedReport p;
  for (int i = 1; i <= n; ++i) {
    report::PreparedPage page;
    report::ReportObject o;
    o.text = QStringLiteral("Лист %1").arg(i);
    o.rect = QRectF(10, 10, 50, 6);
    page.objects.push_back(o);
    p.pages.push_back(page);
  }
  return p;
}

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    RegistrySettings().remove(RegistryGroup(GetRegistryPath() + "\\frpreview2"));
  }
  void TearDown() override { FreeFRPreview(); }

  ScriptedMessages messages_;
  report::Report frReport_;
};

}  // namespace

TEST_F(PreviewWindow, ZoomChoiceIsStoredAndKeysTurnPages) {
  frReport_.prepared = pages(3);
  CreateFRPreview(frReport_);
  struct Seen {
    report::ZoomMode mode;
    double zoom;
    int pageAfterKeys;
    int index;
  };
  std::vector<Seen> seen;
  int chooseIndex = -2;  // -2: leave the choice alone
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmFRPreview&>(d);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.actHelp->isEnabled());
    QTest::keyClick(w.frPreview1, Qt::Key_F1);  // hidden help: nothing opens, nothing is said
    QTest::keyClick(w.frPreview1, Qt::Key_PageDown);
    QTest::keyClick(w.frPreview1, Qt::Key_PageDown);
    seen.push_back({w.frPreview1->zoomMode(), w.frPreview1->zoom(), w.frPreview1->currentPage(), w.cbZoom->currentIndex()});
    if (chooseIndex != -2) w.cbZoom->setCurrentIndex(chooseIndex);
    w.done(0);
  });

  chooseIndex = 9;  // "Две страницы"
  ShowPreparedReport(frReport_, "Склад (просмотр)");
  EXPECT_EQ(fmFRPreview->windowTitle(), "Склад (просмотр)");
  chooseIndex = -1;  // no choice
  ShowPreparedReport(frReport_, "Склад (просмотр)");
  chooseIndex = -2;
  ShowPreparedReport(frReport_, "Склад (просмотр)");

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].mode, report::ZoomMode::PageWidth);  // the default item
  EXPECT_EQ(seen[0].index, 7);
  EXPECT_EQ(seen[0].pageAfterKeys, 2);
  EXPECT_EQ(seen[1].mode, report::ZoomMode::TwoPages);  // restored from the store
  EXPECT_EQ(seen[2].mode, report::ZoomMode::Percent);
  EXPECT_EQ(seen[2].zoom, 100);
  EXPECT_EQ(seen[2].index, -1);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(PreviewWindow, ReportFilesOpenByTheirExtension) {
  QTemporaryDir dir;
  report::savePrepared(pages(2), dir.filePath("склад.frp"));
  report::Layout layout;
  report::Band b;
  b.name = "Title";
  b.type = report::BandType::ReportTitle;
  report::ReportObject o;
  o.name = "Memo1";
  o.text = "[period_caption] [1 div 0]";
  b.objects.push_back(o);
  layout.bands.push_back(b);
  report::saveLayout(layout, dir.filePath("Склад.FRF"));
  QFile::copy(dir.filePath("склад.frp"), dir.filePath("readme.txt"));

  QStringList windows;
  int shownPages = -1;
  ScriptedModal modal([&](QDialog& d) {
    windows << d.objectName();
    if (auto* w = qobject_cast<TfmFRPreview*>(&d)) shownPages = w->frPreview1->pageCount();
    d.done(0);
  });
  // the start-up's report-file mode through its hook, as the assembly sets it
  ReportFileHook = [this](ReportFileKind kind, const QString& file) { OpenReportFile(frReport_, kind, file); };
  ReportFileName = dir.filePath("склад.frp");
  RunReportFileMode();
  EXPECT_EQ(shownPages, 2);
  for (const char* name : {"Склад.FRF", "readme.txt", "испорчен.frf"}) {  // the last one cannot be read
    ReportFileName = dir.filePath(name);
    RunReportFileMode();
  }
  ReportFileHook = nullptr;
  EXPECT_EQ(windows, QStringList({"fmFRPreview", "frDesigner"}));
  EXPECT_EQ(messages_.texts(), QStringList({"Неверный формат файла"}));

  // a report window's run: the failing expression is named in the error box, nothing is shown
  messages_.shown.clear();
  windows.clear();
  EXPECT_FALSE(ShowReportFile(frReport_, dir.filePath("Склад.FRF"), {{"period_caption", "'январь'"}}, "Склад (просмотр)"));
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.contains("1 div 0")) << messages_.shown[0].text.toStdString();
  EXPECT_TRUE(windows.isEmpty());
  EXPECT_TRUE(frReport_.layout.bands.empty());  // cleared afterwards
  EXPECT_TRUE(frReport_.environment.variables.isEmpty());

  layout.bands[0].objects[0].text = "[period_caption]";
  report::saveLayout(layout, dir.filePath("Склад.FRF"));
  EXPECT_TRUE(ShowReportFile(frReport_, dir.filePath("Склад.FRF"), {{"period_caption", "'январь'"}}, "Склад (просмотр)"));
  EXPECT_EQ(shownPages, 1);
}

// The one preview window shows report after report: each opens at its first page, wherever the
// user left the one before.
TEST_F(PreviewWindow, EveryNewReportOpensAtItsFirstPage) {
  CreateFRPreview(frReport_);
  std::vector<int> opened;
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmFRPreview&>(d);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    opened.push_back(w.frPreview1->currentPage());
    EXPECT_EQ(w.frPreview1->verticalScrollBar()->value(), 0);
    QTest::keyClick(w.frPreview1, Qt::Key_End, Qt::ControlModifier);  // read to the end
    w.done(0);
  });
  for (int count : {49, 12, 3}) {
    frReport_.prepared = pages(count);
    ShowPreparedReport(frReport_, "Склад (просмотр)");
  }
  EXPECT_EQ(opened, std::vector<int>({0, 0, 0}));
}
