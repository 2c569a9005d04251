/*
 * Checks how the program starts: which mode the first command-line parameter selects, what marker
 * files and connect.ini add, where the folders lie, and how the server's libraries are brought up
 * to date. Results travel through process-wide globals, so the fixture clears the mode flags
 * around each test and points the program folder at a temporary one. CheckStartup has to run
 * before RunReportFileMode, which takes no arguments and works from what CheckStartup left behind.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_startup.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

// reset() covers the mode flags and the report name alone. A test that changes another global,
// such as DocFolder or ReportFileHook, has to put it back itself, or the next test starts with it.
class Startup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
  void SetUp() override {
    SetAppDirForTesting(dir_.path());
    reset();
  }
  void TearDown() override {
    SetAppDirForTesting({});
    reset();
  }
  static void reset() {
    AdminMode = SkipUDFCheck = DocTestRunMode = AutoLoginMode = ReportFileMode = DebugMode = false;
    ReportFileName.clear();
  }
  // A failed ASSERT_TRUE leaves this helper but not the calling test, which goes on.
  void touch(const QString& name) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir dir_;
  ScriptedMessages messages_;
};

struct Flags {
  bool admin, skip, docTest, autoLogin, report;
};

Flags flags() { return {AdminMode, SkipUDFCheck, DocTestRunMode, AutoLoginMode, ReportFileMode}; }

}  // namespace

TEST_F(Startup, FirstParameterSetsTheFlags) {
  touch("report.frp");
  touch("report.txt");
  const QString frp = dir_.filePath("report.frp");
  // DocTestSwitch() turns on two flags, docTest and autoLogin. A report path counts when the file
  // exists, so missing.frp sets nothing; an unknown parameter is ignored and CheckStartup still
  // returns true.
  const struct {
    QStringList args;
    Flags want;
  } cases[] = {
      {{}, {false, false, false, false, false}},
      {{"admin"}, {true, false, false, false, false}},
      {{"-admin"}, {true, false, false, false, false}},
      {{"/admin"}, {true, false, false, false, false}},
      {{"ADMIN"}, {false, false, false, false, false}},  // compared exactly
      {{"client", frp}, {false, true, false, false, false}},  // the second parameter is ignored
      {{"/client"}, {false, true, false, false, false}},
      {{AutoLoginSwitch()}, {false, false, false, true, false}},
      {{DocTestSwitch()}, {false, false, true, true, false}},
      {{frp}, {false, false, false, false, true}},
      {{dir_.filePath("missing.frp")}, {false, false, false, false, false}},
      {{" admin"}, {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    reset();
    ASSERT_TRUE(CheckStartup(c.args));
    const Flags f = flags();
    EXPECT_EQ(f.admin, c.want.admin);
    EXPECT_EQ(f.skip, c.want.skip);
    EXPECT_EQ(f.docTest, c.want.docTest);
    EXPECT_EQ(f.autoLogin, c.want.autoLogin);
    EXPECT_EQ(f.report, c.want.report);
  }
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(Startup, MarkerFilesCountOnlyWithAParameter) {
  touch("ignore_udf.txt");
  ASSERT_TRUE(CheckStartup({}));
  EXPECT_FALSE(SkipUDFCheck);  // no parameter: the server check runs
  reset();
  ASSERT_TRUE(CheckStartup({"admin"}));
  EXPECT_TRUE(AdminMode);
  EXPECT_TRUE(SkipUDFCheck);
  // A file named like a hidden switch is no report file: the switch wins.
  touch(AutoLoginSwitch());
  reset();
  ASSERT_TRUE(CheckStartup({AutoLoginSwitch()}));
  EXPECT_TRUE(AutoLoginMode);
  EXPECT_FALSE(ReportFileMode);
}

TEST_F(Startup, ReportFilesByExtension) {
  QStringList opened;
  ReportFileHook = [&](ReportFileKind kind, const QString& path) {
    opened << (kind == ReportFileKind::Layout ? "design " : "preview ") + QFileInfo(path).fileName();
  };
  for (const char* name : {"a.frp", "b.FRF", "c.txt"}) {
    touch(name);
    reset();
    ASSERT_TRUE(CheckStartup({dir_.filePath(name)}));
    ASSERT_TRUE(ReportFileMode);
    RunReportFileMode();
  }
  ReportFileHook = nullptr;
  // The extension is matched without regard to case: b.FRF opens as a layout. c.txt does enter
  // report mode, but is turned down there with a message and does not reach the hook.
  EXPECT_EQ(opened, (QStringList{"preview a.frp", "design b.FRF"}));
  EXPECT_EQ(messages_.texts(), QStringList{"Неверный формат файла"});

  // Without a report engine the mode says so instead of ending without a word.
  reset();
  ASSERT_TRUE(CheckStartup({dir_.filePath("a.frp")}));
  RunReportFileMode();
  // The messages were not cleared, so index 0 is still the one about c.txt and this is the second.
  EXPECT_EQ(messages_.texts().value(1), "Файлы отчетов в этой версии программы не открываются.");
}

TEST_F(Startup, FoldersAndNames) {
  EXPECT_EQ(GetDocsDir(), dir_.path() + "/docs");
  EXPECT_EQ(GetBackupDir(), dir_.path() + "/backup");
  // A configured folder comes back with a closing separator, which the default above lacks: a
  // slash is added to /srv/docs, a path ending in a backslash stays, and a lone letter becomes a
  // drive root.
  DocFolder = "/srv/docs";
  EXPECT_EQ(GetDocsDir(), "/srv/docs/");
  DocFolder = "D:\\Docs\\";
  EXPECT_EQ(GetDocsDir(), "D:\\Docs\\");
  DocFolder = "D";
  EXPECT_EQ(GetDocsDir(), "D:\\");
  DocFolder.clear();
  EXPECT_EQ(GetRegistryPath(), "Software\\Norvalis\\Dilerix\\80");
  EXPECT_EQ(GetVersionText(), "8.8.59.67");
  EXPECT_FALSE(GetWinTempDir().endsWith('/'));
}

TEST_F(Startup, ConnectIniGivesTheCredentials) {
  ConnectUser = "SYSDBA";
  ReadConnectIni();  // no file: nothing changes
  EXPECT_EQ(ConnectUser, "SYSDBA");
  QFile f(dir_.filePath("connect.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The password holds characters an ini reader may take for a comment, a list or a second key, so
  // the check passes only if everything after the first equals sign is kept.
  f.write("[CONNECT]\r\nuser=dealer\r\npassword=p;a,s=s\r\n");
  f.close();
  ReadConnectIni();
  EXPECT_EQ(ConnectUser, "dealer");
  EXPECT_EQ(ConnectPassword, "p;a,s=s");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("[CONNECT]\r\n");
  f.close();
  ReadConnectIni();
  // A file without the keys brings the defaults back in place of dealer, unlike a missing file,
  // which leaves the values alone.
  EXPECT_EQ(ConnectUser, "sysdba");
  EXPECT_EQ(ConnectPassword, DILERIX_DEFAULT_DB_PASSWORD);
}

TEST_F(Startup, ServerLibrariesAreInstalledWhereMissingOrOld) {
  // A program folder with the current libraries, and a server folder with an old one.
  const QString app = dir_.filePath("app");
  const QString udf = dir_.filePath("udf");
  QDir().mkpath(app);
  QDir().mkpath(udf);
  for (const char* n : {"korvoudf.so", "korvoudf.dll", "xpath.so", "xpath.dll"})
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVOUDF_DIR "/") + n, app + "/" + n));
  QFile old(udf + "/korvoudf.dll");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // The length is given because of the zero byte after junk, where QByteArray would otherwise
  // stop: 4 + 1 + 40 = 45 bytes.
  old.write(QByteArray("junk\0DILERIX-VERSIONINFO:FileVersion=3.0.0.9;", 45));
  old.close();
  EXPECT_TRUE(CheckUDFFolder(udf, app));
  for (const char* n : {"korvoudf.so", "korvoudf.dll", "xpath.so", "xpath.dll"}) {
    QFile a(app + "/" + n), b(udf + "/" + n);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << n;
    EXPECT_EQ(a.readAll(), b.readAll()) << n;
  }
  // A current library is left alone.
  QFile::remove(app + "/korvoudf.dll");
  EXPECT_TRUE(CheckUDFFolder(udf, app));
  EXPECT_TRUE(messages_.shown.empty());

  // Nowhere to copy to: said clearly.
  EXPECT_FALSE(CheckUDFFolder(dir_.filePath("no/such/folder"), app));
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.contains("install-udf.sh"));
}
