// The upgrade window as the start-up opens it.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>

#include "core/kv_ending.h"
#include "dbupgrade/kv_update_window.h"
#include "tests/dbupgrade/version0_db.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

TEST(UpdateWindow, RunsOnceShownKeepsItsWindowWhileRunningAndReportsTheEnd) {
  testing_support::qtApp();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("base.gdb"));
  ASSERT_TRUE(QFile::copy(testing_support::version0Template(), file));
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);

  ScriptedMessages messages;
  bool sawRunning = false, hiddenWhileRunning = false;
  int shown = 0;
  QString backup;
  ScriptedModal modal([&](QDialog& d) {
    ++shown;
    auto& fm = static_cast<TfmUpdate&>(d);
    d.show();
    // The user tries to close the window, by its close box and by Esc, while the run goes on.
    QTimer user;
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, &fm, [&] {
      if (!fm.running()) return;
      sawRunning = true;
      fm.close();
      QTest::keyClick(&fm, Qt::Key_Escape);
      if (!fm.isVisible()) hiddenWhileRunning = true;
    });
    user.start();
    const QDeadlineTimer deadline(120000);
    while (messages.shown.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    user.stop();
    EXPECT_EQ(fm.pbUpdate->value(), fm.pbUpdate->maximum());
    EXPECT_EQ(fm.pbUpdate->maximum(), 7 + 6 + 2);
    EXPECT_EQ(fm.lbWhatDo->text(), QStringLiteral("Обновление выполнено"));
    EXPECT_TRUE(fm.mUpdateInfo->toPlainText().contains(QStringLiteral("Обновление до версии 2004.3 выполнено")));
    EXPECT_TRUE(fm.mSQLMonitor->toPlainText().contains(
        QStringLiteral("CREATE INDEX IDX_MAINBASE_IN_PRICE_CURR_ID ON MAINBASE (IN_PRICE_CURR_ID);")));
    EXPECT_TRUE(fm.isVisible());
    // The backup went to the user's own data folder: named in the stage lines, kept, private.
    const QString saved = QStringLiteral("База данных зарезервирована в ");
    for (const QString& line : fm.mUpdateInfo->toPlainText().split(u'\n'))
      if (line.startsWith(saved)) backup = line.mid(saved.size());
    fm.close();  // the run is over: now it closes
    EXPECT_FALSE(fm.isVisible());
  });

  EXPECT_TRUE(dbupgrade::CheckAndUpdate(file, 3));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(sawRunning);
  EXPECT_FALSE(hiddenWhileRunning);
  EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Обновление выполнено")});
  db::Connection c;
  c.open({file, QStringLiteral("SYSDBA"), {}});
  EXPECT_EQ(c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(), 3);
  ASSERT_TRUE(QFileInfo::exists(backup)) << backup.toStdString();
  EXPECT_TRUE(backup.startsWith(dbupgrade::defaultLocalBackupFolder()));
  EXPECT_FALSE(QFileInfo(backup).permissions() & (QFile::ReadGroup | QFile::ReadOther));
  QFile::remove(backup);
}

TEST(UpdateWindow, ACurrentDatabaseOpensNoWindow) {
  testing_support::qtApp();
  testing_support::TestDatabase base;
  base.connection().close();
  ScriptedMessages messages;
  int shown = 0;
  ScriptedModal modal([&](QDialog&) { ++shown; });
  EXPECT_TRUE(dbupgrade::CheckAndUpdate(base.path(), 999));
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(messages.shown.empty());
}

// A signal during the upgrade leaves it where it stands, at once: the process ends with a line
// naming the work, and the database opens at once afterwards (the next run finishes the upgrade).
TEST(UpdateWindow, ASignalLeavesTheUpgradeAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::qtApp();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("base.gdb"));
  ASSERT_TRUE(QFile::copy(testing_support::version0Template(), file));
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EXIT(
      {
        ScriptedMessages messages;
        ScriptedModal modal([&](QDialog& d) {
          auto& fm = static_cast<TfmUpdate&>(d);
          d.show();
          QTimer signal;
          signal.setInterval(0);
          QObject::connect(&signal, &QTimer::timeout, &fm, [&] {
            if (fm.running() && fm.pbUpdate->value() >= 3) RequestEndingFromSignal(SIGTERM);
          });
          signal.start();
          const QDeadlineTimer deadline(120000);
          while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        });
        dbupgrade::CheckAndUpdate(file, 3);
        std::_Exit(3);  // the upgrade ran to its end
      },
      ::testing::ExitedWithCode(0), "по сигналу 15 .*«обновление базы данных»");
  db::Connection c;
  c.open({file, QStringLiteral("SYSDBA"), {}});
  EXPECT_LT(c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toInt(), 3);
}
