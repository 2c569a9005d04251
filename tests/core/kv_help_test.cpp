// The shared help window on a small screen (1024x768): its first show, from the main window or
// from a modal dialog, and a place stored on a bigger screen, leave the whole window, status
// line and size grip included, on the screen.

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTemporaryDir>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "tests/support/qt_app.h"

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

constexpr QSize kScreen(1024, 768);

class HelpWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::smallScreen(kScreen);
    testing_support::qtApp();
  }
  void SetUp() override { RegistrySettings().clear(); }
  void TearDown() override {
    // Each case is a first show: the window is made anew.
    delete fmHelp();
    RegistrySettings().clear();
  }

  // The help window wholly on the screen, with room for a window manager's frame around it,
  // and its foot (status line and size grip) in sight.
  static void fits(TfmHelp* help) {
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    const QRect area = WindowArea(QGuiApplication::primaryScreen());
    const QRect window = help->frameGeometry();
    EXPECT_TRUE(area.contains(window)) << window.x() << "," << window.y() << " " << window.width() << "x"
                                       << window.height();
    EXPECT_LE(help->height(), area.height() - 34);
    auto* status = help->findChild<QStatusBar*>();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    const QRect foot(status->mapTo(help, QPoint(0, 0)), status->size());
    EXPECT_TRUE(help->rect().contains(foot));
    auto* grip = help->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(grip->isVisible());
  }
};

TEST_F(HelpWindow, FirstShowFitsTheScreen) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->size(), kScreen);
  QWidget main;
  main.resize(kScreen - QSize(20, 60));
  main.show();
  ShowHelpText(QStringLiteral("<b>Главное окно</b><br>") + QStringLiteral("Строка справки.<br>").repeated(80));
  pumpFor(20);
  fits(fmHelp());
}

TEST_F(HelpWindow, FirstShowOverAModalDialogFitsTheScreen) {
  QDialog dialog;
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.resize(560, 560);
  dialog.show();
  pumpFor(20);
  ShowHelpText(QStringLiteral("Параметры программы"));
  pumpFor(20);
  fits(fmHelp());
  EXPECT_EQ(fmHelp()->parentWidget(), &dialog);
}

// A place and size kept from a bigger screen: the window comes back shorter and higher up.
TEST_F(HelpWindow, APlaceStoredOnABiggerScreenIsFittedAtFirstShow) {
  for (const QRect stored : {QRect(700, 500, 400, 900), QRect(900, 700, 360, 280), QRect(-50, 740, 360, 600)}) {
    SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(stored.x()).arg(stored.y()).arg(stored.width()).arg(stored.height()).toStdString());
    RegistryWrite(GetRegistryPath() + QStringLiteral("\\fm_help"), QStringLiteral("geometry"), stored);
    ShowHelpText(QStringLiteral("Справка"));
    pumpFor(20);
    fits(fmHelp());
    delete fmHelp();
  }
}

}  // namespace
