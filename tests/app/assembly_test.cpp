// The program as main() puts it together, on a real database: every command the main window
// shows runs, its window opens through the modal factory, the rights check stands in front of
// each, F1 shows the window's help, and the debug panel is the one the user sees.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <map>
#include <memory>

#include "app/assembly.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "core/kv_about.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_service.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

using testing_support::RecordingShell;

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

constexpr int kAdmin = 1;
constexpr int kSeller = 1002;

class Assembly : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::qtApp();
  }

  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
    db_.connection().execute("INSERT INTO WORKERS (ID, NAME) VALUES (1002, 'Петров')");
    // The seller may not open the common directories in the main window.
    db_.connection().execute("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (1002, 204, 2)");
  }

  void TearDown() override {
    close();
    DebugMode = false;
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }

  // What main() does after a successful login, with the login's result given.
  TfmMain& start(int user) {
    program_ = AssembleProgram();
    EXPECT_NE(program_.main, nullptr);
    CurrentUserID = user;
    CurrentDBName = QStringLiteral("Рабочая база");
    dmMain->SetDBPath(db_.path());
    dmMain->Connect();
    fmAbout = new TfmAbout;
    program_.main->resize(1100, 700);
    program_.main->show();
    pumpFor(30);
    return *program_.main;
  }

  void close() {
    if (!program_.main) return;
    program_.main->close();
    delete fmAbout;
    fmAbout = nullptr;
    delete program_.main;
    program_ = {};
    delete dmMain;
    dmMain = nullptr;
  }

  // The commands the window shows, by name.
  std::map<QString, QAction*> shownCommands(TfmMain& w) {
    std::map<QString, QAction*> commands;
    for (QAction* a : w.findChildren<QAction*>())
      if (TfmMain::HasCommand(a) && a->isVisible()) commands[a->objectName()] = a;
    return commands;
  }

  TestDatabase db_;
  ScriptedMessages messages_;
  RecordingShell shell_{true};
  ProgramAssembly program_;
};

}  // namespace

TEST_F(Assembly, EveryShownCommandOfTheAdministratorRuns) {
  QStringList opened;
  ScriptedModal modal([&](QDialog& d) {
    opened << QString::fromLatin1(d.metaObject()->className());
    d.setProperty("tag", 0);
  });
  TfmMain& w = start(kAdmin);
  auto commands = shownCommands(w);
  QFile manual(db_.dir() + "/Руководство пользователя.pdf");
  ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
  manual.write("%PDF-1.4\n");
  manual.close();

  // The mailing window opens once a counterparty belongs to a mailing group.
  db_.connection().execute(
      "INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE, EMAIL, MAIL_GROUP) VALUES (501, 'Иванов', 2, 'ivanov@example.com', 'Клиенты')");

  // The windows this version has are reached from the menus.
  const std::map<QString, QString> windows = {{"actServiceOptions", "TfmOptions"},
                                              {"actCarNew", "TfmCarData"},
                                              {"actCarExport", "TfmExport"},
                                              {"actShowReports", "TfmReps"},
                                              {"actMail", "TfmMail"},
                                              {"actServiceUsers", "TfmUsers"},
                                              {"actDirCommon", "TfmDirCommon"},
                                              {"actCurr", "TfmCurr"},
                                              {"actDirContra", "TfmContragents"},
                                              {"actDirBSO", "TfmBSO"},
                                              {"actDirCars", "TfmDirCar"},
                                              {"actDirComplect", "TfmDirComplect"},
                                              {"actDirCharges", "TfmDirCharges"},
                                              {"actDocCounters", "TfmCounters"},
                                              {"actPaySched", "TfmPaySched"},
                                              {"actSupportInfo", "TfmSupportInfo"}};
  for (const auto& [name, window] : windows) {
    ASSERT_TRUE(commands.count(name)) << name.toStdString();
    QAction* a = commands[name];
    EXPECT_TRUE(a->isEnabled()) << name.toStdString();
    opened.clear();
    a->trigger();
    EXPECT_EQ(opened, QStringList{window}) << name.toStdString();
  }

  // The price list stays out of the menus but its command opens it.
  EXPECT_FALSE(w.actCarPriceList->isVisible());
  opened.clear();
  w.actCarPriceList->setEnabled(true);
  w.actCarPriceList->trigger();
  EXPECT_EQ(opened, QStringList{"TfmPriceList"});

  // Every other shown command runs without an error: its question is answered by its
  // default button, its window is closed by the scripted user.
  commands.erase("actSystemExit");
  for (const auto& [name, a] : commands) {
    if (!a->isEnabled()) continue;  // waits for a current car, a row...
    messages_.shown.clear();
    a->trigger();
    pumpFor(5);
    for (const auto& m : messages_.shown)
      EXPECT_NE(m.kind, MsgKind::Error) << name.toStdString() << ": " << m.text.toStdString();
  }
  EXPECT_TRUE(fmAbout->isVisible());
  EXPECT_FALSE(shell_.openedTexts().filter("Руководство пользователя.pdf").isEmpty());

  // Menus hold no command that has no window yet: nothing sits there greyed without a reason.
  for (QAction* top : w.menuBar()->actions()) {
    if (!top->isVisible() || !top->menu()) continue;
    for (QAction* a : top->menu()->actions()) {
      if (!a->isVisible() || a->isSeparator() || a->menu()) continue;
      EXPECT_TRUE(a->isEnabled() || TfmMain::HasCommand(a)) << a->text().toStdString();
    }
  }

  // "Выход" closes the window.
  w.actSystemExit->trigger();
  pumpFor(10);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(db_.connection().scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1").toInt(), 0);
}

TEST_F(Assembly, RightsStandBeforeEveryCommand) {
  QStringList opened;
  ScriptedModal modal([&](QDialog& d) { opened << QString::fromLatin1(d.metaObject()->className()); });
  TfmMain& w = start(kSeller);
  // Administrators' commands are out of the seller's sight.
  EXPECT_FALSE(w.actServiceOptions->isVisible());
  EXPECT_FALSE(w.actServiceUsers->isVisible());
  EXPECT_FALSE(program_.services->btDistortData->isVisible());
  // Through the dispatcher, the refusal names the place, the command and the user.
  w.actDirCommon->trigger();
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_FALSE(messages_.shown.empty());
  EXPECT_TRUE(messages_.shown.back().text.startsWith("Отказано в доступе к:")) << messages_.shown.back().text.toStdString();
  EXPECT_TRUE(messages_.shown.back().text.contains("Петров"));
  // Even a command hidden from the seller refuses when something triggers it.
  messages_.shown.clear();
  w.actServiceUsers->setEnabled(true);
  w.actServiceUsers->trigger();
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_FALSE(messages_.shown.empty());
  EXPECT_TRUE(messages_.shown.back().text.contains("только для администраторов"));
}

TEST_F(Assembly, F1ShowsTheMainWindowsHelp) {
  TfmMain& w = start(kAdmin);
  w.activateWindow();
  QTest::keyClick(&w, Qt::Key_F1);
  pumpFor(10);
  ASSERT_NE(fmHelp(), nullptr);
  EXPECT_TRUE(fmHelp()->text().contains("Главное окно")) << fmHelp()->text().toStdString();
}

TEST_F(Assembly, OneDebugPanelWithTheAnonymiserButton) {
  DebugMode = true;
  TfmMain& w = start(kAdmin);
  auto panels = w.findChildren<QWidget*>("pnDebug");
  ASSERT_EQ(panels.size(), 1);
  EXPECT_TRUE(panels.front()->isVisible());
  QPushButton* button = panels.front()->findChild<QPushButton*>("btDistortData");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  // Only on the panel, never in a menu.
  for (QMenu* m : w.findChildren<QMenu*>())
    EXPECT_FALSE(m->actions().contains(program_.services->actDistortData)) << m->title().toStdString();
  // The heartbeat of the first show is on the label the user sees.
  EXPECT_TRUE(w.lbWLTS->text().startsWith("Last user timestamp: ")) << w.lbWLTS->text().toStdString();

  // The warning defaults to "Нет", and "Нет" changes nothing.
  db_.connection().execute(
      "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, VIN) VALUES (7, 0, 0, 0, 0, "
      "'XTA21099012345678')");
  messages_.shown.clear();
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_FALSE(messages_.shown.empty());
  EXPECT_EQ(messages_.shown.front().text, "Все данные будут необратимо искажены или уничтожены!\r\rПродолжить?");
  EXPECT_EQ(messages_.shown.front().buttons, MsgButtons::YesNoDefaultNo);
  EXPECT_EQ(db_.connection().scalar("SELECT VIN FROM MAINBASE WHERE ID=7").toString(), "XTA21099012345678");
}

TEST_F(Assembly, TheCarListShowsACounterpartyRenamedInTheRegister) {
  db_.connection().execute("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (501, 'Иванов', 2)");
  db_.connection().execute(
      "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, BUYER_ID) VALUES (7, 0, 0, 0, 0, 501)");
  TfmMain& w = start(kAdmin);
  w.actViewStorage->trigger();
  w.gtvCars->setColumnVisible(QStringLiteral("B_NAME"), true);
  w.RefreshCars(true);
  pumpFor(10);
  const auto buyerShown = [&w] {
    const auto& rows = w.gtvCars->model()->shownRows();
    return rows.empty() ? QStringLiteral("<none>") : w.gtvCars->value(rows.front(), QStringLiteral("B_NAME")).toString();
  };
  ASSERT_EQ(buyerShown(), "Иванов");
  // The user renames the buyer in the register and closes it.
  ScriptedModal modal([&](QDialog& d) {
    EXPECT_STREQ(d.metaObject()->className(), "TfmContragents");
    db_.connection().execute("UPDATE CONTRAGENTS SET NAME='Иванов Пётр' WHERE ID=501");
    d.setProperty("tag", 0);
  });
  w.actDirContra->trigger();
  EXPECT_EQ(buyerShown(), "Иванов Пётр");
}

TEST_F(Assembly, ADialogsHelpRequestIsNotBlockedByTheDialog) {
  start(kAdmin);
  QDialog dialog;
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  pumpFor(10);
  ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
  ShowHelpText(QStringLiteral("Справка диалога"));
  ASSERT_NE(fmHelp(), nullptr);
  EXPECT_TRUE(fmHelp()->isVisible());
  // Windows outside the running modal dialog are blocked; the help window lives inside it.
  EXPECT_EQ(fmHelp()->parentWidget(), &dialog);
  dialog.hide();
  pumpFor(10);
  // Given back to the application when the dialog goes, so it survives the dialog.
  EXPECT_EQ(fmHelp()->parentWidget(), nullptr);
}
