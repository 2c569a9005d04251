// The report designer as the program opens it: from the reports window's "Изменить шаблон" its
// preview shows the report's rows from the finished master query; as a report file without the
// program it shows the title and headers with one note on the missing data.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include "core/kv_globals.h"
#include "documents/kv_report_file.h"
#include "documents/kv_report_funcs.h"
#include "documents/kv_reps.h"
#include "documents/ub_word_document.h"
#include "platform/report/designer.h"
#include "platform/report/preview.h"
#include "tests/support/dm_fixture.h"

namespace {

QStringList texts(const report::PreparedReport& r) {
  QStringList out;
  for (const auto& p : r.pages)
    for (const report::ReportObject& o : p.objects)
      if (o.kind == report::ObjectKind::Text) out << o.text;
  return out;
}

report::ReportObject text(const QString& memo, double left) {
  report::ReportObject o;
  o.name = QStringLiteral("Memo%1").arg(left);
  o.text = memo;
  o.rect = QRectF(left, 0, 40, 6);
  return o;
}

// The title names the period, the header its column, the data band the master query's ids, the
// summary counts them with a function of the program's library.
report::Layout carsLayout() {
  report::Layout l;
  report::Band title, header, data, summary;
  title.type = report::BandType::ReportTitle;
  title.name = "Title";
  title.objects = {text("Машины [period_caption]", 0)};
  header.type = report::BandType::PageHeader;
  header.name = "Header";
  header.objects = {text("Номер", 0)};
  data.type = report::BandType::MasterData;
  data.name = "MasterData1";
  data.dataset = "frdsReport";
  data.objects = {text("[frdsReport.\"ID\"]", 0)};
  summary.type = report::BandType::ReportSummary;
  summary.name = "Summary";
  summary.objects = {text("Итого: [DS_COUNT(frdsReport.\"ID\")]", 0)};
  l.bands = {title, header, data, summary};
  return l;
}

class ReportDesigner : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    CurrentUserID = 1;
    RegisterUBAddFunc();
    docs_ = std::make_unique<TdmDocuments>(*dm_, frReportUserFunction);
    QDir().mkpath(GetRepsDir());
    report::saveLayout(carsLayout(), QDir(GetRepsDir()).filePath("Машины.frf"));
    for (int id : {601, 602, 603})
      db_.connection().execute(
          QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (%1, 0, 0, 0, 0)").arg(id));
    db_.connection().execute(
        "INSERT INTO REPS_INFO (ID, NAME, FILE_PATH, IS_ENABLED, SQL) VALUES (50401, 'Машины', 'Машины.frf', 1, "
        "'SELECT ID FROM MAINBASE ORDER BY ID')");
  }
  void TearDown() override {
    docs_.reset();
    DataModuleTest::TearDown();
  }

  // What the designer's preview showed after F5, and the note under it.
  struct Seen {
    QStringList texts;
    QString note;
  };
  Seen previewIn(QDialog& d) {
    auto* designer = qobject_cast<report::Designer*>(&d);
    EXPECT_NE(designer, nullptr);
    if (!designer) return {};
    designer->show();
    QApplication::setActiveWindow(designer);
    EXPECT_TRUE(QTest::qWaitForWindowActive(designer));
    QTest::keyClick(designer, Qt::Key_F5);
    Seen seen{texts(designer->preview()->report()->prepared), designer->previewError()->text()};
    designer->done(0);
    return seen;
  }

  // Opens the reports window, picks the report with the mouse and presses F3: what the
  // designer's preview showed.
  Seen editTemplate() {
    TfmReps w;
    w.show();
    QApplication::setActiveWindow(&w);
    const auto found = w.tvReps->findItems("Машины", Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1);
    if (found.isEmpty()) return {};
    QTest::mouseClick(w.tvReps->viewport(), Qt::LeftButton, {}, w.tvReps->visualItemRect(found[0]).center());
    Seen seen;
    ScriptedModal modal([&](QDialog& d) { seen = previewIn(d); });
    QTest::keyClick(&w, Qt::Key_F3);
    return seen;
  }

  std::unique_ptr<TdmDocuments> docs_;
};

}  // namespace

TEST_F(ReportDesigner, FromTheReportsWindowThePreviewShowsTheMasterQuerysRows) {
  Seen seen = editTemplate();
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  EXPECT_TRUE(seen.note.isEmpty()) << seen.note.toStdString();
  ASSERT_GE(seen.texts.size(), 6) << seen.texts.join(" | ").toStdString();
  EXPECT_TRUE(seen.texts[0].startsWith("Машины ")) << seen.texts[0].toStdString();
  EXPECT_EQ(seen.texts.mid(1), QStringList({"Номер", "601", "602", "603", "Итого: 3"}));
  // afterwards the master dataset is closed and the engine empty again
  EXPECT_FALSE(dmMain->report.isOpen());
  EXPECT_TRUE(DmReport().layout.bands.empty());
  EXPECT_TRUE(DmReport().environment.variables.isEmpty());

  // a master query that cannot run: the preview names its error and still shows title and header
  db_.connection().execute("UPDATE REPS_INFO SET SQL='SELECT NOSUCH FROM MAINBASE' WHERE ID=50401");
  seen = editTemplate();
  EXPECT_TRUE(seen.note.contains("frdsReport")) << seen.note.toStdString();
  EXPECT_TRUE(seen.note.contains("NOSUCH", Qt::CaseInsensitive)) << seen.note.toStdString();
  EXPECT_EQ(seen.texts.mid(1), QStringList({"Номер", "Итого: 0"}));
  EXPECT_FALSE(dmMain->report.isOpen());
}

TEST_F(ReportDesigner, AsAReportFileTheTitleAndHeadersShowWithOneNote) {
  report::Report frReport;
  Seen seen;
  ScriptedModal modal([&](QDialog& d) { seen = previewIn(d); });
  OpenReportFile(frReport, ReportFileKind::Layout, QDir(GetRepsDir()).filePath("Машины.frf"));
  EXPECT_EQ(seen.texts, QStringList({"Машины ", "Номер", "Итого: 0"}));
  EXPECT_TRUE(seen.note.contains("набор данных frdsReport")) << seen.note.toStdString();
  EXPECT_TRUE(seen.note.contains("без подключения к базе данных")) << seen.note.toStdString();
  EXPECT_TRUE(seen.note.contains("PERIOD_CAPTION")) << seen.note.toStdString();
}
