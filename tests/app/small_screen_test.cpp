// The program on a small screen (1024x768), on a generated database: every window a command of
// the main window opens, and every window those open in turn, fits the screen; what cannot fit
// scrolls inside its page, no field pressed flat; a size stored on a larger screen is fitted.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QScreen>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "app/assembly.h"
#include "core/kv_about.h"
#include "core/kv_access.h"
#include "core/kv_dbpath.h"
#include "core/kv_help.h"
#include "core/kv_options.h"
#include "core/kv_support_info.h"
#include "core/kv_users.h"
#include "dbupgrade/kv_db_manager.h"
#include "dbupgrade/kv_update_curr_dialog.h"
#include "dbupgrade/kv_update_window.h"
#include "documents/kv_docs.h"
#include "documents/kv_export.h"
#include "documents/kv_fr_preview.h"
#include "documents/kv_mail_window.h"
#include "documents/kv_reps.h"
#include "documents/kv_result.h"
#include "documents/ubwd_progress_window.h"
#include "platform/report/designer.h"
#include "records/kv_bso.h"
#include "records/kv_car_data.h"
#include "records/kv_car_rows.h"
#include "records/kv_contragents.h"
#include "records/kv_counters.h"
#include "records/kv_curr.h"
#include "records/kv_curr_load.h"
#include "records/kv_curr_rate.h"
#include "records/kv_dir_car.h"
#include "records/kv_dir_car_edit.h"
#include "records/kv_dir_charges.h"
#include "records/kv_dir_common.h"
#include "records/kv_dir_complect.h"
#include "records/kv_dir_item_data.h"
#include "records/kv_pay_edit.h"
#include "records/kv_pay_sched.h"
#include "records/kv_pay_series.h"
#include "records/kv_price_list.h"
#include "records/kv_sale.h"
#include "bench/data_gen.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_about.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

constexpr QSize kScreen(1024, 768);

class SmallScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::smallScreen(kScreen);
    testing_support::qtApp();
  }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
    bench::GenOptions options;
    options.cars = 150;
    bench::generate(db_.connection(), options);
    // Real names run long: a list sized by its longest entry would push its page off the screen.
    const QString longName = QStringLiteral("Общество с ограниченной ответственностью «Торговый дом "
                                            "Северо-Западной автомобильной компании» (филиал в Санкт-Петербурге)");
    for (int type : {0, 2})
      db_.connection().execute(
          QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (GEN_ID(GET_ID, 1), '%1', %2)")
              .arg(longName)
              .arg(type));
    db_.connection().execute(
        QStringLiteral("INSERT INTO SKLAD (ID, NAME, IS_ENABLED) VALUES (GEN_ID(GET_ID, 1), '%1', 1)").arg(longName));
  }
  void TearDown() override {
    if (program_.main) {
      program_.main->close();
      delete fmAbout;
      fmAbout = nullptr;
      delete program_.main;
      program_ = {};
      delete dmMain;
      dmMain = nullptr;
    }
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }
  TfmMain& start() {
    program_ = AssembleProgram();
    CurrentUserID = 1;
    CurrentDBName = QStringLiteral("Рабочая база");
    dmMain->SetDBPath(db_.path());
    dmMain->Connect();
    fmAbout = new TfmAbout;
    program_.main->show();
    pumpFor(30);
    return *program_.main;
  }
  // Where the window is, as "name: x,y wxh".
  static std::string where(const QWidget& w) {
    const QRect r = w.frameGeometry();
    return QStringLiteral("%1 \"%2\": %3,%4 %5x%6 (least %7x%8)")
        .arg(QString::fromLatin1(w.metaObject()->className()), w.windowTitle())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(w.minimumSizeHint().width())
        .arg(w.minimumSizeHint().height())
        .toStdString();
  }

  testing_support::TestDatabase db_;
  ScriptedMessages messages_;
  ProgramAssembly program_;
};

TEST_F(SmallScreen, EveryWindowFits) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->size(), kScreen);
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  QStringList opened;
  ScriptedModal modal([&](QDialog& d) {
    opened << QString::fromLatin1(d.metaObject()->className());
    d.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(d.frameGeometry())) << where(d);
    // A page of fields scrolls down when it must, never sideways.
    for (QTabWidget* tabs : d.findChildren<QTabWidget*>()) {
      if (!tabs->isVisible()) continue;
      for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) continue;
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        for (QScrollArea* page : tabs->widget(i)->findChildren<QScrollArea*>())
          EXPECT_FALSE(page->isVisible() && page->horizontalScrollBar()->isVisible())
              << where(d) << ", tab \"" << tabs->tabText(i).toStdString() << "\"";
        // ... and never presses its fields into thin lines, or its texts into fewer lines
        // than they take.
        for (QWidget* field : tabs->widget(i)->findChildren<QWidget*>()) {
          // The line inside a drop-down list or a spin box is the box's own business.
          if (!field->isVisible() || qobject_cast<QComboBox*>(field->parentWidget()) ||
              qobject_cast<QAbstractSpinBox*>(field->parentWidget()))
            continue;
          const auto* label = qobject_cast<QLabel*>(field);
          if (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSpinBox*>(field)) {
            EXPECT_GE(field->height(), field->minimumSizeHint().height())
                << where(d) << ", tab \"" << tabs->tabText(i).toStdString() << "\": "
                << field->metaObject()->className() << " " << field->objectName().toStdString();
          } else if (label && label->wordWrap() && !label->text().isEmpty()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << where(d) << ", tab \"" << tabs->tabText(i).toStdString() << "\": " << label->text().toStdString();
          }
        }
      }
    }
    d.hide();
    d.setProperty("tag", 0);
  });
  TfmMain& w = start();
  EXPECT_TRUE(area.contains(w.frameGeometry())) << where(w);
  w.RefreshCars();
  for (QAction* a : w.findChildren<QAction*>()) {
    if (!TfmMain::HasCommand(a) || !a->isVisible() || !a->isEnabled()) continue;
    if (a->objectName() == QLatin1String("actSystemExit")) continue;
    a->trigger();
    pumpFor(5);
  }
  // The windows with the most to show were among them.
  for (const char* big : {"TfmCarData", "TfmSale", "TfmContragents", "TfmDocs", "TfmOptions"})
    EXPECT_TRUE(opened.contains(QLatin1String(big))) << big;
}

// The main window left at 1200x766 on a larger screen comes back on this one within it: the
// stored size is fitted to the screen it is shown on, its right edge and status line in sight.
// It is fitted as it is put back, not only once a window manager has framed it, which may come
// late after a long first showing (or, between timers, not in time for a later look).
TEST_F(SmallScreen, TheMainWindowStoredOnALargerScreenFits) {
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  QWidget stored;
  stored.setGeometry(40, 30, 1200, 766);
  RegistryWrite(GetRegistryPath() + QStringLiteral("\\main"), QStringLiteral("Geometry"), stored.saveGeometry());
  TfmMain& w = start();
  for (const char* when : {"as shown", "a while later"}) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(area.contains(w.frameGeometry())) << where(w);
    EXPECT_LE(w.width(), area.width());
    EXPECT_LE(w.height(), area.height());
    pumpFor(400);
  }
}

// Windows opened from other windows, and the windows around the main one, each made as its
// opener makes it: even at its smallest none needs more than the screen.
TEST_F(SmallScreen, EveryWindowCanBeAsSmallAsTheScreen) {
  const QRect area = WindowArea(QGuiApplication::primaryScreen());
  // Room for the window manager's frame.
  const QSize room = area.size() - QSize(8, 34);
  start();
  report::Report report;
  using Make = std::function<QWidget*()>;
  const std::map<QString, Make> windows = {
      {"TfmAbout", [] { return new TfmAbout; }},
      {"TfmAccess", [] { return new TfmAccess; }},
      {"TfmBSO", [] { return new TfmBSO; }},
      {"TfmBSOAddSeries", [] { return new TfmBSOAddSeries; }},
      {"TfmBSOEdit", [] { return new TfmBSOEdit; }},
      {"TfmBSOSetStatus", [] { return new TfmBSOSetStatus; }},
      {"TfmCA", [] { return new TfmCA; }},
      {"TfmCarData", [] { return new TfmCarData; }},
      {"TfmChargesEdit", [] { return new TfmChargesEdit; }},
      {"TfmComplectEdit", [] { return new TfmComplectEdit; }},
      {"TfmContragents", [] { return new TfmContragents; }},
      {"TfmCounters", [] { return new TfmCounters; }},
      {"TfmCurr", [] { return new TfmCurr; }},
      {"TfmCurrLoad", [] { return new TfmCurrLoad; }},
      {"TfmCurrRate", [] { return new TfmCurrRate; }},
      {"TfmDBManager", [] { return new TfmDBManager; }},
      {"TfmDBPath", [] { return new TfmDBPath; }},
      {"TfmDirCar", [] { return new TfmDirCar; }},
      {"TfmDirCarEdit", [] { return new TfmDirCarEdit; }},
      {"TfmDirCharges", [] { return new TfmDirCharges; }},
      {"TfmDirChargesEdit", [] { return new TfmDirChargesEdit; }},
      {"TfmDirCommon", [] { return new TfmDirCommon; }},
      {"TfmDirComplect", [] { return new TfmDirComplect; }},
      {"TfmDirComplectEdit", [] { return new TfmDirComplectEdit; }},
      {"TfmDirItemData", [] { return new TfmDirItemData; }},
      {"TfmDocs", [] { return new TfmDocs(0); }},
      {"TfmExport", [] { return new TfmExport; }},
      {"TfmFRPreview", [] { return new TfmFRPreview; }},
      {"TfmHelp", [] { return new TfmHelp; }},
      {"TfmMail", [] { return new TfmMail; }},
      {"TfmOptions", [] { return new TfmOptions; }},
      {"TfmPayEdit", [] { return new TfmPayEdit; }},
      {"TfmPaySched", [] { return new TfmPaySched; }},
      {"TfmPaySeries", [] { return new TfmPaySeries; }},
      {"TfmPriceList", [] { return new TfmPriceList; }},
      {"TfmProgress", [] { return new TfmProgress; }},
      {"TfmReps", [] { return new TfmReps; }},
      {"TfmResult", [] { return new TfmResult; }},
      {"TfmSale", [] { return new TfmSale; }},
      {"TfmSupportInfo", [] { return new TfmSupportInfo; }},
      {"TfmUpdate", [] { return new TfmUpdate; }},
      {"TfmUpdateCurr", [] { return new TfmUpdateCurr; }},
      {"TfmUsers", [] { return new TfmUsers; }},
      {"report::Designer", [&report] { return new report::Designer(report); }},
  };
  for (const auto& [name, make] : windows) {
    SCOPED_TRACE(name.toStdString());
    std::unique_ptr<QWidget> w(make());
    w->show();
    QApplication::processEvents();
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_LE(least.width(), room.width()) << where(*w);
    EXPECT_LE(least.height(), room.height()) << where(*w);
    w->hide();
  }
}

}  // namespace
