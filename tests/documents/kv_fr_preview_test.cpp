// The preview window with its stored zoom choice, and the report files as the start-up and the
// report windows open them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <deque>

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

namespace {

// A stock report: on every page a few lines with a VIN each.
report::PreparedReport stockPages(const std::vector<std::vector<QString>>& lines) {
  report::PreparedReport p;
  for (const auto& pageLines : lines) {
    report::PreparedPage page;
    for (size_t i = 0; i < pageLines.size(); ++i) {
      report::ReportObject o;
      o.text = pageLines[i];
      o.rect = QRectF(10, 20 + 8.0 * i, 150, 6);
      page.objects.push_back(o);
    }
    p.pages.push_back(page);
  }
  return p;
}

void clickCommand(TfmFRPreview& w, QAction* action) {
  QTest::mouseClick(w.bmFRPreview->widgetForAction(action), Qt::LeftButton);
}

}  // namespace

// The search looks through the whole report from the page shown, comes round to the first
// page, and walks every match in order; "not found" only for a text that is nowhere.
TEST_F(PreviewWindow, SearchGoesRoundTheWholeReport) {
  frReport_.prepared = stockPages({{"XTA210990Y2765432 Лада 2109", "Z94CB41AAGR323020 Hyundai Solaris", "Итого по странице"},
                                   {"WVWZZZ1KZ6W000001 Volkswagen Golf", "XW8ZZZ61ZDG000002 Skoda Octavia"},
                                   {"XTA217030B0123456 Лада Приора", "KNAFE221295000003 Kia Cerato", "XTA111730A0654321 лада Калина"},
                                   {"JTDBT923X71000004 Toyota Yaris"},
                                   {"XTA219010E0765432 Лада Гранта", "Итого по складу"}});
  std::deque<QString> typed;
  QStringList offered;  // what the search dialog proposed each time
  report::Preview::setDialogs({{}, {}, {}, [&](QWidget*, const QString& last) {
                                 offered << last;
                                 const QString t = typed.front();
                                 typed.pop_front();
                                 return t;
                               }});
  struct Found {
    int page;
    double top;
    bool operator==(const Found&) const = default;
  };
  std::vector<Found> found;
  QStringList messagesAfter;
  CreateFRPreview(frReport_);
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmFRPreview&>(d);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto find = [&](const QString& text) {
      typed.push_back(text);
      clickCommand(w, w.actFind);
      found.push_back({w.frPreview1->currentPage(), w.frPreview1->foundRect().top()});
      messagesAfter << messages_.texts().join(u'|');
    };
    // a VIN of the first page, looked for from the last
    QTest::keyClick(w.frPreview1, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(w.frPreview1->currentPage(), 4);
    find("z94cb41aagr323020");
    // every "Лада" in order, after the match on the page shown, and round again
    for (int i = 0; i < 5; ++i) find("Лада");
    // from the page the user turned to
    QTest::keyClick(w.frPreview1, Qt::Key_PageDown);
    QTest::keyClick(w.frPreview1, Qt::Key_PageDown);
    find("Лада");
    // a text that is nowhere: said, and the page stays
    find("XTA000000");
    w.done(0);
  });
  ShowPreparedReport(frReport_, "Состояние склада");
  report::Preview::setDialogs({});

  EXPECT_EQ(found, (std::vector<Found>{{0, 28}, {2, 20}, {2, 36}, {4, 20}, {0, 20}, {2, 20}, {4, 20}, {4, 20}}));
  EXPECT_EQ(offered, (QStringList{"", "z94cb41aagr323020", "Лада", "Лада", "Лада", "Лада", "Лада", "Лада"}));
  EXPECT_EQ(messagesAfter.mid(0, 7), QStringList(7, QString()));
  EXPECT_EQ(messages_.texts(), QStringList{QStringLiteral("Текст \"XTA000000\" не найден")});
}

// "Сохранить" writes what the chosen file type says, and names the file after it; an extension
// the user typed for one of the two types is taken as it stands.
TEST_F(PreviewWindow, SaveWritesTheChosenFileTypeUnderItsExtension) {
  QTemporaryDir dir;
  const QString pdf = QStringLiteral("Документ PDF (*.pdf)"), frp = QStringLiteral("Готовый отчет (*.frp)");
  struct Case {
    QString typed, filter, written;
    QByteArray head;
  };
  const std::vector<Case> cases = {
      {"склад", pdf, "склад.pdf", "%PDF"},
      {"склад 2.pdf", frp, "склад 2.pdf", "%PDF"},
      {"склад.2025", pdf, "склад.2025.pdf", "%PDF"},
      {"готовый", frp, "готовый.frp", "<?xml"},
      {"готовый 2.FRP", pdf, "готовый 2.FRP", "<?xml"},
  };
  frReport_.prepared = stockPages({{"XTA210990Y2765432 Лада 2109"}, {"Итого по складу"}});
  QStringList offeredTypes;
  size_t next = 0;
  report::Preview::setDialogs({{}, [&](QWidget*, const QStringList& filters) {
                                 offeredTypes = filters;
                                 const Case& c = cases[next++];
                                 return report::Preview::SaveChoice{dir.filePath(c.typed), c.filter};
                               },
                               {}, {}});
  CreateFRPreview(frReport_);
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmFRPreview&>(d);
    w.show();
    for (size_t i = 0; i < cases.size(); ++i) clickCommand(w, w.actSave);
    w.done(0);
  });
  ShowPreparedReport(frReport_, "Состояние склада");
  report::Preview::setDialogs({});

  EXPECT_EQ(offeredTypes, (QStringList{frp, pdf}));
  QStringList expected;
  for (const Case& c : cases) {
    expected << c.written;
    QFile f(dir.filePath(c.written));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.written.toStdString();
    EXPECT_TRUE(f.readAll().startsWith(c.head)) << c.written.toStdString();
  }
  expected.sort();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
  EXPECT_EQ(report::loadPrepared(dir.filePath("готовый.frp")).pages.size(), 2u);
  EXPECT_TRUE(messages_.shown.empty());
}

// The desktop's save dialog: the PDF type chosen and a name typed without extension write a
// PDF; the dialog asks before replacing that file, not the name as typed.
TEST_F(PreviewWindow, TheSaveDialogAsksBeforeReplacingTheFileItWrites) {
  QTemporaryDir dir;
  frReport_.prepared = stockPages({{"XTA210990Y2765432 Лада 2109"}});
  report::Preview::setDialogs({});
  CreateFRPreview(frReport_);
  int dialogs = 0;
  QStringList questions;
  // the user: the PDF type, "склад", Enter; a question about replacing a file is answered No
  // and the dialog then cancelled
  QObject pending;  // the steps still waiting end with the test
  std::function<void()> answerQuestion = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return QTimer::singleShot(20, &pending, answerQuestion);
    questions << box->text();
    box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
  };
  std::function<void()> useDialog = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    auto* types = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) : nullptr;
    if (!name || !types) return QTimer::singleShot(20, &pending, useDialog);
    ++dialogs;
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->setDirectory(dir.path());
    types->setCurrentIndex(types->findText(QStringLiteral("Документ PDF (*.pdf)")));
    QApplication::setActiveWindow(dialog);
    name->setFocus();  // typed there, as the user does
    ASSERT_TRUE(name->hasFocus());
    name->setText(QStringLiteral("склад"));
    const bool replacing = QFile::exists(dir.filePath("склад.pdf"));
    if (replacing) QTimer::singleShot(0, &pending, answerQuestion);
    QTest::keyClick(name, Qt::Key_Return);
    if (replacing) {
      EXPECT_TRUE(dialog->isVisible());  // "No": the dialog stays for another name
      dialog->reject();
    }
  };
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmFRPreview&>(d);
    w.show();
    for (int i = 0; i < 2; ++i) {
      QTimer::singleShot(0, &pending, useDialog);
      clickCommand(w, w.actSave);
    }
    w.done(0);
  });
  QFile::remove(dir.filePath("склад.pdf"));
  ShowPreparedReport(frReport_, "Состояние склада");

  EXPECT_EQ(dialogs, 2);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains("склад.pdf")) << questions[0].toStdString();
  QFile f(dir.filePath("склад.pdf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("%PDF"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"склад.pdf"});
  EXPECT_TRUE(messages_.shown.empty());
}
