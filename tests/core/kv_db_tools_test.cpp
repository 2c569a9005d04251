#include "core/kv_db_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "core/kv_globals.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_print.h"

namespace {

// The program folder is a private one; the credentials are put back after each test.
class ConnectSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SetAppDirForTesting(dir_.path());
    user_ = ConnectUser;
    password_ = ConnectPassword;
    ConnectUser = "last-user";
    ConnectPassword = "last-password";
  }
  void TearDown() override {
    ConnectUser = user_;
    ConnectPassword = password_;
    SkipUDFCheck = false;
    SetAppDirForTesting({});
  }
  QString ini() const { return dir_.path() + "/connect.ini"; }
  void writeIni(const QByteArray& bytes) {
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  QTemporaryDir dir_;
  QString user_, password_;
};

}  // namespace

TEST_F(ConnectSettings, ReadFromTheProgramFolderOrLeftAsTheyWere) {
  ReadConnectIni();  // no file: the last values stay in force
  EXPECT_EQ(ConnectUser, "last-user");
  EXPECT_EQ(ConnectPassword, "last-password");

  writeIni("[CONNECT]\r\nuser=MANAGER\r\npassword=p,1\r\n");
  ReadConnectIni();
  EXPECT_EQ(ConnectUser, "MANAGER");
  EXPECT_EQ(ConnectPassword, "p,1");

  writeIni("[OTHER]\r\nx=1\r\nnot a line of settings\r\n");  // readable: the defaults
  ReadConnectIni();
  EXPECT_EQ(ConnectUser, "sysdba");
  EXPECT_EQ(ConnectPassword, DILERIX_DEFAULT_DB_PASSWORD);
}

// A file that cannot be read is an error that names it, and changes nothing; the start-up
// check says so instead of "the server is not running".
TEST_F(ConnectSettings, UnreadableFileIsAnErrorNamingIt) {
  ASSERT_TRUE(QDir().mkpath(ini()));
  try {
    ReadConnectIni();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const QString text = QString::fromUtf8(e.what());
    EXPECT_TRUE(text.startsWith("Настройки подключения к серверу баз данных не прочитаны.\r\n")) << e.what();
    EXPECT_TRUE(text.contains(ini())) << e.what();
  }
  EXPECT_EQ(ConnectUser, "last-user");
  EXPECT_EQ(ConnectPassword, "last-password");

  ScriptedMessages messages;
  SkipUDFCheck = false;
  EXPECT_FALSE(CheckFirebirdAndUDF());
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_TRUE(messages.shown[0].text.startsWith("Ошибка чтения сведений о Firebird\r\rНастройки подключения"))
      << messages.shown[0].text.toStdString();
  EXPECT_TRUE(messages.shown[0].text.contains(ini()));
  QString root, error;
  EXPECT_FALSE(GetFirebirdRootDir(root, &error));
  EXPECT_TRUE(error.contains(ini())) << error.toStdString();
}
