/*
 * Checks the plain-text support report, the window that shows and copies it, and the about window
 * whose links lead to that window and to the change history. Each test runs on a fresh fixture
 * that points the program folder at a test database's directory and publishes a data module
 * through the global dmMain, which the report depends on for its server section. Tests needing a
 * live database call connect() first; the one for an unreachable server only sets the path.
 * Dialogs are driven by callbacks registered before they open, and message boxes and opened links
 * are recorded for checking afterwards.
 */
#include "core/kv_about.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <memory>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_support_info.h"
#include "tests/support/fake_ui.h"
#include "tests/support/recording_shell.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::RecordingShell;
using testing_support::TestDatabase;

namespace {

// The fixture holds two routes to one database: db_ has its own connection for changing data
// behind the program's back, while dm_ is the data module the tested code uses. Nothing is
// connected through dm_ until a test calls connect().
class AboutAndSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    SetAppDirForTesting(db_.dir());
    dm_ = std::make_unique<TdmMain>(true);
    dmMain = dm_.get();
    CurrentDBName = "Рабочая база";
  }
  void TearDown() override {
    // The module is destroyed while dmMain still points at it and before db_ goes away, so its
    // connection ends while the database still exists. The global is cleared straight after,
    // leaving no dangling pointer for the next test.
    dm_.reset();
    dmMain = nullptr;
    CurrentDBName.clear();
    SetAppDirForTesting({});
  }
  void connect() {
    dm_->SetDBPath(db_.path());
    dm_->Connect();
  }
  // The lines of one section, by its heading.
  static QStringList section(const QStringList& report, const QString& heading) {
    // The heading must match a whole line. The result includes the heading itself and stops before
    // the next empty line, so index 1 is the first detail; an unknown heading gives an empty list,
    // which fails the size checks.
    const qsizetype start = report.indexOf(heading);
    if (start < 0) return {};
    QStringList lines;
    for (qsizetype i = start; i < report.size() && !report[i].isEmpty(); ++i) lines << report[i];
    return lines;
  }

  TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TdmMain> dm_;
};

// The order matters: the headings are compared as a list, so a swapped section fails just as a
// missing one does.
const QStringList kHeadings = {"ПРОГРАММА", "БАЗА ДАННЫХ", "ОПЕРАЦИОННАЯ СИСТЕМА", "СЕРВЕР Firebird SQL",
                               "КЛИЕНТ Firebird SQL"};

}  // namespace

// ---- the support report

TEST_F(AboutAndSupport, ReportWithTheServerAnswering) {
  connect();
  const QStringList report = SupportInfoReport();

  // Five sections in order, one empty line between them.
  QStringList headings;
  // A heading is the first line or one that follows an empty line. Two empty lines in a row would
  // put an empty string into the list and break the comparison.
  for (qsizetype i = 0; i < report.size(); ++i)
    if (i == 0 || report[i - 1].isEmpty()) headings << report[i];
  EXPECT_EQ(headings, kHeadings);
  // Five sections need four separators, so a trailing empty line would make five and fail. A null
  // QString compares equal to an empty one.
  EXPECT_EQ(report.count(QString()), 4);

  EXPECT_EQ(section(report, "ПРОГРАММА"),
            (QStringList{"ПРОГРАММА", "Название: Norvalis® Дилерикс", "Версия программы: 8.8.59.67",
                         "Путь: " + db_.dir()}));
  EXPECT_EQ(section(report, "БАЗА ДАННЫХ"), (QStringList{"БАЗА ДАННЫХ", "Название: Рабочая база", "Версия: 2004.42",
                                                          "Строка подключения: " + db_.path()}));

  const QStringList os = section(report, "ОПЕРАЦИОННАЯ СИСТЕМА");
  EXPECT_TRUE(os.filter(QRegularExpression("^Название и версия: .+")).size() == 1) << os.join('|').toStdString();
  // Sizes carry a decimal comma and exactly two digits, as in "512,00МБ"; a point in place of the
  // comma would not match.
  EXPECT_EQ(os.filter(QRegularExpression("^Память: \\d+,\\d\\dМБ$")).size(), 1) << os.join('|').toStdString();
  EXPECT_EQ(os.filter(QRegularExpression("^Диск: свободно \\d+,\\d\\dМБ из \\d+,\\d\\dМБ$")).size(), 1);
  EXPECT_EQ(os.filter(QRegularExpression("^Графика: \\d+x\\d+x\\d+bit$")).size(), 1);
  EXPECT_EQ(os.filter(QRegularExpression("^Библиотеки: Qt 6\\.")).size(), 1);

  const QStringList server = section(report, "СЕРВЕР Firebird SQL");
  // An assertion that stops the test, because the lines below index up to 3.
  ASSERT_EQ(server.size(), 4) << server.join('|').toStdString();
  EXPECT_EQ(server[1], "Сервер: встроенный");
  EXPECT_TRUE(server[2].startsWith("Путь установки на сервере: /"));
  EXPECT_TRUE(server[3].startsWith("Версия: ") && server[3].contains("Firebird"));

  const QStringList client = section(report, "КЛИЕНТ Firebird SQL");
  ASSERT_EQ(client.size(), 3) << client.join('|').toStdString();
  // The prefix length is taken from a QString, which counts 6 characters; the UTF-8 literal is 10
  // bytes long and would cut into the path.
  const QString library = client[1].mid(QString("Путь: ").size());
  EXPECT_TRUE(client[1].startsWith("Путь: /"));
  EXPECT_TRUE(QFileInfo(library).isFile()) << library.toStdString();
  EXPECT_TRUE(QFileInfo(library).fileName().contains("fbclient"));
  EXPECT_TRUE(client[2].startsWith("Версия клиента: ") && client[2].contains("3.0"));
}

TEST_F(AboutAndSupport, ReportWithoutAServerAnswerIsStillComplete) {
  // Nothing listens on port 1: the service client cannot attach.
  dm_->SetDBPath("127.0.0.1/1:/srv/db/dilerix.gdb");
  const QStringList report = SupportInfoReport();
  // The failed attach leaves the heading and one line in place of the details, and the sections
  // after it still have to follow.
  EXPECT_EQ(section(report, "СЕРВЕР Firebird SQL"), (QStringList{"СЕРВЕР Firebird SQL", "НЕ ОПРЕДЕЛЁН"}));
  EXPECT_EQ(section(report, "ПРОГРАММА").size(), 4);
  // The string comes from SetDBPath alone, as this test never connects the module.
  EXPECT_EQ(section(report, "БАЗА ДАННЫХ").last(), "Строка подключения: 127.0.0.1/1:/srv/db/dilerix.gdb");
  EXPECT_GE(section(report, "ОПЕРАЦИОННАЯ СИСТЕМА").size(), 4);
  EXPECT_EQ(section(report, "КЛИЕНТ Firebird SQL").size(), 3);
  QStringList headings;
  for (qsizetype i = 0; i < report.size(); ++i)
    if (i == 0 || report[i - 1].isEmpty()) headings << report[i];
  EXPECT_EQ(headings, kHeadings);

  // Without a data module at all the server is unknown too, and nothing throws.
  dmMain = nullptr;
  EXPECT_EQ(section(SupportInfoReport(), "СЕРВЕР Firebird SQL"), (QStringList{"СЕРВЕР Firebird SQL", "НЕ ОПРЕДЕЛЁН"}));
  // Put back so that teardown destroys the module with the global set, as in the other tests.
  dmMain = dm_.get();
}

TEST_F(AboutAndSupport, SupportWindowCopiesAndStaysOpenUntilClosed) {
  connect();
  bool ran = false;
  // The callback runs while ShowSupportInfo() has the dialog open, so the expectations inside
  // count only if it was called; the ran flag proves that at the end.
  ScriptedModal modal([&](QDialog& d) {
    ran = true;
    auto& fm = dynamic_cast<TfmSupportInfo&>(d);
    EXPECT_EQ(fm.windowTitle(), "Информация для техподдержки");
    // Free memory and disk change between two reports: compare the report's first line only.
    EXPECT_TRUE(fm.reInfo->toPlainText().startsWith(SupportInfoReport().value(0)));
    EXPECT_TRUE(fm.reInfo->isReadOnly());
    EXPECT_EQ(fm.reInfo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(fm.frFormOK1->btOK->text(), "Копировать");
    EXPECT_EQ(fm.frFormOK1->btCancel->text(), "Закрыть");

    bool finished = false;
    QObject::connect(&fm, &QDialog::finished, &fm, [&] { finished = true; });
    // Emptied first, so that text found later can only come from the copy action.
    QApplication::clipboard()->clear();
    fm.frFormOK1->actFormOK->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), fm.reInfo->toPlainText());
    // Copying must not leave the report highlighted for the user.
    EXPECT_FALSE(fm.reInfo->textCursor().hasSelection());
    EXPECT_EQ(fm.property("tag").toInt(), 0);
    EXPECT_FALSE(finished);  // still open

    fm.frFormOK1->actFormCancel->trigger();
    EXPECT_TRUE(finished);
    EXPECT_EQ(fm.result(), QDialog::Rejected);
  });
  TfmSupportInfo fm;
  fm.ShowSupportInfo();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(messages_.shown.empty());
}

// ---- the about window

TEST_F(AboutAndSupport, AboutTextMarksAForeignDatabaseVersion) {
  connect();
  struct Case {
    const char* name;
    int version;  // 0: no connection
    const char* shown;
    bool marked;
  };
  // Version 42 is the accepted one and shows unmarked; 41 shows as "2004.41" with the error mark.
  // The case without a connection has to stay last, since nothing reconnects the module within the
  // loop.
  const Case cases[] = {
      {"current", 42, "2004.42", false},
      {"older", 41, "2004.41", true},
      {"unreadable", 0, "2004.-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version is changed through the fixture's connection after the module has connected, so
    // the text must reflect the current value and not one remembered from connecting.
    if (c.version)
      db_.connection().execute(QString("UPDATE OPTIONS SET DB_VERSION=%1").arg(c.version));
    else
      dm_->Disconnect();
    const QString text = TfmAbout::AboutText();
    EXPECT_TRUE(text.contains(QString("<td>%1").arg(c.shown))) << text.toStdString();
    EXPECT_EQ(text.contains("<font color=\"#ff0000\">- ошибка</font>"), c.marked);
    EXPECT_TRUE(text.contains("<a href=\"file://" + db_.dir() + "/history.html\">8.8.59.67</a>"));
    EXPECT_TRUE(text.contains("<a href=\"support_info\">Информация для техподдержки...</a>"));
  }
}

// The version links to the history of changes that the build puts in the program folder; the
// link opens it through the shell without a word.
TEST_F(AboutAndSupport, TheVersionLinksToTheShippedHistory) {
  connect();
  // Replaces the folder chosen in SetUp, because the history page lies in the built program's
  // folder and not beside the test database.
  SetAppDirForTesting(QStringLiteral(DILERIX_PROGRAM_FOLDER));
  RecordingShell shell(true);
  TfmAbout about;
  about.ShowAbout();
  const QRegularExpressionMatch m =
      QRegularExpression("<a href=\"([^\"]+)\">8\\.8\\.59\\.67</a>").match(about.lbAbout->text());
  ASSERT_TRUE(m.hasMatch()) << about.lbAbout->text().toStdString();
  // Emitting the signal with the captured href stands for a click on the link.
  emit about.lbAbout->linkActivated(m.captured(1));
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'\n').toStdString();
  ASSERT_EQ(shell.opened.size(), 1);
  QFile history(shell.opened[0].toLocalFile());
  // Canonical paths ignore symbolic links and relative parts, but are empty for a missing file, so
  // two missing files would compare equal; opening the file below rules that out.
  EXPECT_EQ(QFileInfo(history).canonicalFilePath(),
            QFileInfo(QStringLiteral(DILERIX_PROGRAM_FOLDER "/history.html")).canonicalFilePath());
  ASSERT_TRUE(history.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(history.readAll());
  EXPECT_TRUE(text.contains("<meta charset=\"utf-8\">"));
  EXPECT_TRUE(text.contains("история изменений"));
}

TEST_F(AboutAndSupport, AboutWindowWithAndWithoutItsPicture) {
  connect();
  TfmAbout withPicture;
  EXPECT_EQ(fmAbout, &withPicture);
  EXPECT_TRUE(withPicture.hasPicture());
  EXPECT_EQ(withPicture.size(), QSize(358, 278));
  // Asks whether the label would show if its window did. The window is not shown yet, so
  // isVisible() would be false whatever the label's own state.
  EXPECT_FALSE(withPicture.lbOnBadSplash->isVisibleTo(&withPicture));
  EXPECT_TRUE(withPicture.windowFlags() & Qt::FramelessWindowHint);

  // A picture that cannot be loaded switches the window to its text label, and it must still work
  // as an about window.
  TfmAbout without(nullptr, ":/no-such-picture");
  EXPECT_FALSE(without.hasPicture());
  EXPECT_TRUE(without.lbOnBadSplash->isVisibleTo(&without));
  EXPECT_TRUE(without.lbOnBadSplash->text().contains("Дилерикс 2004"));
  without.ShowAbout();
  EXPECT_TRUE(without.isVisible());
  EXPECT_TRUE(without.shownAsAbout());
  EXPECT_TRUE(without.lbAbout->text().contains("2004.42"));
  // The support link is shown whole, not cut by the label's edge.
  EXPECT_LE(without.lbAbout->sizeHint().width(), without.lbAbout->width());
  const QImage shot = without.grab().toImage();
  // Samples points near opposite corners, so a background painted over only part of the window is
  // caught.
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(350, 270), QColor(Qt::white));
}

TEST_F(AboutAndSupport, AboutWindowHidesOnItsKeys) {
  connect();
  TfmAbout about;
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    // Shown again on each pass, because the previous key has hidden it.
    about.ShowAbout();
    ASSERT_TRUE(about.isVisible());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Delivered directly to the window and handled before the call returns, so neither keyboard
    // focus nor a running event loop is needed.
    QApplication::sendEvent(&about, &press);
    EXPECT_FALSE(about.isVisible());
  }
  // Another key leaves it shown.
  about.ShowAbout();
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(&about, &other);
  EXPECT_TRUE(about.isVisible());
}

TEST_F(AboutAndSupport, SupportLinkOpensTheSupportWindow) {
  connect();
  TfmAbout about;
  about.ShowAbout();
  int shown = 0;
  // Registered before the link is activated, since the support window opens during that signal.
  ScriptedModal modal([&](QDialog& d) {
    ++shown;
    EXPECT_NE(dynamic_cast<TfmSupportInfo*>(&d), nullptr);
  });
  emit about.lbAbout->linkActivated("support_info");
  EXPECT_EQ(shown, 1);
  // The about window has to be gone once the support window has closed, not left lying over the
  // program.
  EXPECT_FALSE(about.isVisible());
  EXPECT_TRUE(messages_.shown.empty());
}
