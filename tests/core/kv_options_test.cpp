/*
 * Checks how settings travel between their two stores, options.ini for one workplace and the
 * OPTIONS table for the shared ones, and the code that uses them. The lower layers come first:
 * password protection, reading and writing the file, then the proxy, mail and connection test code
 * fed from the loaded values. The window tests then drive TfmOptions with real clicks and keys and
 * compare the database row, the file and the process values afterwards. Local settings are
 * process-wide state, so both fixtures save them in SetUp, point the application folder at a
 * temporary one and put everything back in TearDown. A scripted dialog must be set up before
 * ShowOptions is called, because that call returns only when the dialog has closed.
 */
#include "core/kv_options.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/helpers/ubFormOK.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "platform/codec/cp1251.h"
#include "platform/ini/ini.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// Compared for equality with the single message a successful save shows, so line breaks and
// spelling have to match the shown text exactly.
const QString kRestartWarning = QStringLiteral(
    "Для того, чтобы изменения в глобальных настройках\r\nначали действтовать, необходимо перезапустить все\r\n"
    "копии программы на всех компьютерах.");

// A file that cannot be opened gives the same empty result as an empty one; tests that care about
// the difference ask QFile::exists instead.
QByteArray readBytes(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates, so a second call in one test replaces the whole content. A failed ASSERT leaves only
// this function, and the calling test runs on.
void writeBytes(const QString& file, const QByteArray& bytes) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The keys of section "options" as they stand in the file, in file order.
QStringList keysOnDisk(const QString& file) {
  // Sections are not told apart: each line with an equals sign counts, and the key is what stands
  // before the first one, so "proxy_port=8080" gives "proxy_port". That makes the list meaningful
  // only for a file whose sole section is "options".
  QStringList keys;
  const QStringList lines = cp1251::decode(readBytes(file)).split(QStringLiteral("\r\n"));
  for (const QString& line : lines)
    if (line.contains(QLatin1Char('='))) keys << line.section(QLatin1Char('='), 0, 0);
  return keys;
}

// Compared as a list, so order and spelling both count, including "email_smpt_server" as it stands
// on disk. A new setting needs its key here at the place where the writer puts it.
const QStringList kAllKeys = {
    "backup_folder",      "doc_folder",       "rep_folder",          "temp_folder",         "exports_folder",
    "use_doc_temp",       "use_proxy",        "proxy_server",        "proxy_port",          "use_auth",
    "auth_login",         "auth_password",    "email_smpt_server",   "email_smtp_port",     "email_smtp_use_auth",
    "email_smtp_login",   "email_smtp_password", "email_send_freq",  "email_test_email",    "rates_base_url"};

// Values chosen to be hard for an INI file: separators, quotes, outer blanks and Cyrillic. All
// characters must exist in code page 1251, which the file is written in. The rates address already
// has its scheme and final slash, because reading normalizes it and the round trip would otherwise
// not compare equal.
LocalOptions sample() {
  LocalOptions o;
  o.backupFolder = QStringLiteral("/srv/копии, ежедневные");
  o.docFolder = QStringLiteral("/srv/шаблоны;старые");
  // Only the first equals sign of a line separates key and value, so the one inside this path must
  // survive.
  o.repFolder = QStringLiteral("C:\\Отчёты=2008");
  // Outer blanks belong to this value and must come back, although the blank in "use_auth= 1" is
  // ignored on reading.
  o.tempFolder = QStringLiteral("  /tmp/с пробелами  ");
  // The quotes are part of the value and must not be taken off as if they merely enclosed it.
  o.exportsFolder = QStringLiteral("\"в кавычках\"");
  o.useDocTemp = true;
  o.useProxy = true;
  o.proxyServer = QStringLiteral("proxy.local");
  o.proxyPort = 8080;
  o.useProxyAuth = true;
  o.proxyLogin = QStringLiteral("Иванов");
  o.proxyPassword = QStringLiteral("пар;оль=1,2");
  o.smtpServer = QStringLiteral("smtp.example.ru");
  o.smtpPort = 587;
  o.smtpUseAuth = true;
  o.smtpLogin = QStringLiteral("почта@example.ru");
  o.smtpPassword = QStringLiteral("секрет");
  o.emailSendFreq = 7;
  o.emailTestAddress = QStringLiteral("test@example.ru");
  o.ratesBaseUrl = QStringLiteral("https://rates.example.ru/tsv/cb/");
  return o;
}

// A one-request HTTP server on 127.0.0.1: it answers 200 and keeps the request it got.
class LocalHttpServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once even if the thread has not reached accept yet; the connection waits in the queue.
  LocalHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port stays 0 and the system picks a free one. Tests can then run side by side
    // without fighting over a fixed number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    // The chosen port is known only after bind, so it is read back from the socket.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, in the constructor body: serve() uses fd_ and request_, and request_ is
    // declared after thread_ but is already constructed by now.
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing, because the thread may still be waiting on the socket. If no client ever
  // came, this takes until the poll in serve() gives up.
  ~LocalHttpServer() {
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Valid after the client finished.
  const QByteArray& request() const { return request_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    // The limit of 15 seconds keeps a test whose client never connects from hanging for good in
    // the destructor's join.
    if (::poll(&p, 1, 15000) <= 0) return;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // A request may arrive in several pieces, so it is collected until the blank line that ends
    // the headers. A body would not be waited for; the GET requests sent here have none. A closed
    // or failed connection ends the loop with what has come so far.
    while (!request_.contains("\r\n\r\n")) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, n);
    }
    // Content-Length 2 matches the body "ok". The send below takes sizeof minus 1 to leave out the
    // literal's terminating zero.
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(c, answer, sizeof answer - 1, 0);
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Filled by the serving thread without a lock. The answer is sent after the last append, so a
  // client that has received it finds the request complete.
  QByteArray request_;
};

// Environment variables set for one test and put back afterwards.
class ScopedEnv {
 public:
  // The old value is copied before the change, since the pointer from getenv need not stay valid
  // after setenv. A variable that was not set is kept as nullopt, which differs from one set to an
  // empty text.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // Undone backwards, so that a name set twice ends with its first saved value. Going from A to
    // B to C saves A, then B; restoring B first and A last gives A again.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  // One entry for each set() call, in call order; the destructor depends on that order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The protected passwords

TEST(OptionPassword, RoundTripKeepsLengthRule) {
  struct Case {
    QString plain;
    int stored;  // Base64 characters: one block per 8 bytes, plus the final block
  };
  // In code page 1251 a letter is one byte. Seven bytes fit into the final block beside its count
  // byte: 8 bytes, 12 Base64 characters. With eight, a full block goes first and a final one with
  // count 0 follows: 16 bytes, 24 characters. Fifteen make 8 + 7, again two blocks, and an empty
  // password is the final block alone.
  const Case cases[] = {
      {QString(), 12},
      {QStringLiteral("Пароль7"), 12},
      {QStringLiteral("Пароль78"), 24},
      {QStringLiteral("ПарольПароль123"), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain.size());
    const QString stored = EncryptOptionPassword(c.plain);
    EXPECT_EQ(stored.size(), c.stored);
    // Every string contains the empty one, so this check would fail for the empty password without
    // saying anything about it.
    if (!c.plain.isEmpty()) {
      EXPECT_FALSE(stored.contains(c.plain));
    }
    EXPECT_EQ(EncryptOptionPassword(c.plain), stored);  // no random part: saving twice writes the same
    // The second argument decides only what a damaged value does; a valid one must read the same
    // both ways.
    EXPECT_EQ(DecryptOptionPassword(stored, false), c.plain);
    EXPECT_EQ(DecryptOptionPassword(stored, true), c.plain);
  }
}

TEST(OptionPassword, KnownFormUnderTheDefaultPassPhrase) {
  // The texts below hold for one pass phrase only, so a build with another skips the test instead
  // of failing it.
  if (QStringLiteral(DILERIX_OPTIONS_PASS_PHRASE) != QStringLiteral("TestPassPhrase"))
    GTEST_SKIP() << "the build has a pass phrase of its own";
  // Fixed texts pin the stored form itself. A round trip alone would still pass if both directions
  // changed together, and passwords already saved in files would then no longer be readable.
  EXPECT_EQ(EncryptOptionPassword(QStringLiteral("secret7")), "Gkp78D5qXrE=");
  EXPECT_EQ(EncryptOptionPassword(QStringLiteral("Пароль")), "w0EpmAnQZQI=");
  // Twenty-four characters with two padding signs are 16 bytes: one full block for the eight
  // letters and a final block that counts 0.
  EXPECT_EQ(DecryptOptionPassword(QStringLiteral("2nfI3kb1Pv7xs7BHiZmuns=="), false), "password");
}

namespace {
// One enciphered block whose last plain byte is 8: a value no save can have written.
QString lastBlockCountingEight() {
  // The eight characters fill the first block and leave the count to a second one. Keeping only
  // the first 8 bytes makes the reader take the character 8 for the final count, though at most 7
  // bytes can stand before it.
  const QByteArray two = QByteArray::fromBase64(EncryptOptionPassword(QStringLiteral("1234567\x08")).toLatin1());
  return QString::fromLatin1(two.left(8).toBase64());
}
}  // namespace

TEST(OptionPassword, DamagedValuesReadAsEmptyOrFail) {
  // Six letters make one block, 12 characters. Cutting 4 of them below leaves 8 characters, or 6
  // bytes, which is no whole block.
  const QString valid = EncryptOptionPassword(QStringLiteral("secret"));
  const QString damaged[] = {
      QString(),                            // empty value
      QStringLiteral("secret"),             // a plain password someone typed in
      QStringLiteral("AAAA"),               // three bytes: not whole blocks
      valid.left(valid.size() - 4),         // cut short
      QStringLiteral("Пароль=="),           // not Base64 at all
      lastBlockCountingEight(),             // whole blocks, but a final count above 7
  };
  for (const QString& d : damaged) {
    SCOPED_TRACE(d.toStdString());
    // With true a damaged value counts as no password, with false it throws. Loading the file
    // needs the first behaviour, so that one bad password does not stop the other settings from
    // being read.
    EXPECT_EQ(DecryptOptionPassword(d, true), QString());
    EXPECT_THROW(DecryptOptionPassword(d, false), std::exception);
  }
  // A password the Windows code page cannot hold is refused rather than stored changed.
  EXPECT_THROW(EncryptOptionPassword(QStringLiteral("日本")), std::exception);
}

// ---------------------------------------------------------------------------------------
// "options.ini"

class OptionsFile : public ::testing::Test {
 protected:
  // The settings are saved before anything touches them, and from here on the application folder
  // is the temporary one. Without the second step LoadLocalOptions would look for options.ini
  // elsewhere.
  void SetUp() override {
    saved_ = CurrentLocalOptions();
    SetAppDirForTesting(dir_.path());
  }
  // Runs while dir_ still exists. The folder override has to go, since dir_ removes its folder
  // right after and later tests must not look there.
  void TearDown() override {
    ApplyLocalOptions(saved_);
    SetAppDirForTesting({});
  }
  // Builds the path only. The file is missing until a test writes it, which is how the case
  // without a file is tested.
  QString file() const { return dir_.filePath(QStringLiteral("options.ini")); }

  QTemporaryDir dir_;
  LocalOptions saved_;
};

TEST_F(OptionsFile, RoundTripWritesEveryKeyAsTheEarlierProgramNamedIt) {
  const LocalOptions o = sample();
  WriteLocalOptions(file(), o);
  EXPECT_EQ(ReadLocalOptions(file()), o);

  const QByteArray bytes = readBytes(file());
  EXPECT_TRUE(bytes.startsWith("[options]\r\n"));
  EXPECT_FALSE(bytes.contains("\n\n"));
  // Equal counts mean that each line feed has a carriage return before it, so no bare line feeds
  // are written.
  EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
  EXPECT_EQ(keysOnDisk(file()), kAllKeys);

  const QString text = cp1251::decode(bytes);
  // The line breaks on both sides make this match a whole line: the key has no prefix and the
  // value stands without quotes, semicolon included.
  EXPECT_TRUE(text.contains(QStringLiteral("\r\ndoc_folder=/srv/шаблоны;старые\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nuse_proxy=1\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nproxy_port=8080\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nemail_smpt_server=smtp.example.ru\r\n")));
  // The passwords are on disk only in their protected form.
  EXPECT_FALSE(text.contains(o.proxyPassword));
  EXPECT_FALSE(text.contains(o.smtpPassword));
  // Enciphering the same password twice gives the same text, so the stored line can be predicted
  // here.
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nauth_password=") + EncryptOptionPassword(o.proxyPassword) + "\r\n"));

  // All keys are written on every save, the switches as "0" when off.
  LocalOptions off;
  // Saved over the file of the first half, so switches that stood at "1" must really be turned to
  // "0" and filled values emptied.
  WriteLocalOptions(file(), off);
  EXPECT_EQ(keysOnDisk(file()), kAllKeys);
  EXPECT_EQ(ReadLocalOptions(file()), off);
  EXPECT_TRUE(cp1251::decode(readBytes(file())).contains(QStringLiteral("\r\nuse_doc_temp=0\r\n")));
}

TEST_F(OptionsFile, SavingKeepsWhatElseTheFileHolds) {
  // The section and one of its keys stand in capitals, with a comment, another section and an
  // unknown key around them. A save has to leave all of that in place and still read back as the
  // new values, so names are matched regardless of case.
  writeBytes(file(), cp1251::encode(QStringLiteral(
                         "; настройки рабочего места\r\n[other]\r\nx=1\r\n[OPTIONS]\r\nUSE_PROXY=1\r\nextra=оставить\r\n")));
  WriteLocalOptions(file(), sample());
  const QString text = cp1251::decode(readBytes(file()));
  EXPECT_TRUE(text.startsWith(QStringLiteral("; настройки рабочего места\r\n[other]\r\nx=1\r\n[OPTIONS]\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nextra=оставить\r\n")));
  EXPECT_EQ(ReadLocalOptions(file()), sample());
}

TEST_F(OptionsFile, MissingOrOddValuesGiveTheDefaults) {
  // A missing file is the normal state of a fresh workplace and gives the defaults, not an error.
  EXPECT_EQ(ReadLocalOptions(file()), LocalOptions{});  // no file
  // The same keys under another section must not be picked up.
  writeBytes(file(), "[other]\r\nuse_proxy=1\r\nproxy_port=1\r\n");
  const LocalOptions none = ReadLocalOptions(file());  // no section
  EXPECT_EQ(none, LocalOptions{});
  EXPECT_EQ(none.proxyPort, 3128);
  EXPECT_EQ(none.smtpPort, 25);
  EXPECT_EQ(none.emailSendFreq, 20);

  writeBytes(file(),
             "[options]\r\nuse_proxy=yes\r\nuse_doc_temp=true\r\nuse_auth= 1\r\nproxy_port=abc\r\n"
             "email_smtp_port=\r\nemail_send_freq=$1E\r\nauth_password=garbage!\r\nemail_smtp_password=\r\n"
             "\x01\x02\xFF\xFE binary junk\r\n[options\r\nproxy_server=srv\r\n");
  const LocalOptions odd = ReadLocalOptions(file());
  // Only "1" turns a switch on; "yes" and "true" read as off.
  EXPECT_FALSE(odd.useProxy);
  EXPECT_FALSE(odd.useDocTemp);
  EXPECT_TRUE(odd.useProxyAuth);  // blanks around a value do not count
  EXPECT_EQ(odd.proxyPort, 3128);
  EXPECT_EQ(odd.smtpPort, 25);
  // The dollar sign marks a hexadecimal number: $1E is 1 * 16 + 14 = 30. Text that is no number,
  // such as "abc", gives the default instead.
  EXPECT_EQ(odd.emailSendFreq, 30);
  // A value that cannot be deciphered becomes an empty password and the rest of the file is still
  // loaded.
  EXPECT_EQ(odd.proxyPassword, QString());
  EXPECT_EQ(odd.smtpPassword, QString());
  // This key follows the junk line and a section header without its closing bracket. It still
  // counts as part of "options", so such lines are skipped without ending the section.
  EXPECT_EQ(odd.proxyServer, "srv");

  // A port out of range is read as it stands; the window's editor keeps it within 0..65535.
  writeBytes(file(), "[options]\r\nproxy_port=70000\r\nemail_smtp_port=-5\r\n");
  EXPECT_EQ(ReadLocalOptions(file()).proxyPort, 70000);
  EXPECT_EQ(ReadLocalOptions(file()).smtpPort, -5);
}

// A settings file that cannot be read (a folder of that name, a file of megabytes that no settings
// file is) changes nothing, is named with the reason, and is never written over.
TEST_F(OptionsFile, UnreadableFileChangesNothing) {
  // The reason is the part of the message that tells the cases apart; make() puts the unreadable
  // thing in the place of options.ini.
  struct Case {
    const char* what;
    std::function<void()> make;
    QString reason;
  };
  const Case cases[] = {
      {"a folder of that name", [&] { ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("options.ini"))); },
       QStringLiteral("это папка, а не файл")},
      {"fifty megabytes",
       [&] {
         QFile f(file());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(50 * 1024 * 1024, 'x'));
       },
       QStringLiteral("он слишком велик")},
  };
  testing_support::qtApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before may have left a file or a folder. Each of the two calls removes one kind
    // and does nothing to the other.
    QFile::remove(file());
    QDir(file()).removeRecursively();
    c.make();
    const qint64 size = QFileInfo(file()).size();
    // The values in force differ from the defaults, so a failed load that reset them would show up
    // in the comparison below.
    ApplyLocalOptions(sample());
    // With false the module leaves the loading to the caller, who gets the exception; with true,
    // further down, it loads at creation and turns the error into a message.
    TdmMain dm(false);
    EXPECT_THROW(dm.LoadLocalOptions(), ini::Error);
    EXPECT_EQ(CurrentLocalOptions(), sample());
    // Writing must refuse as well. Otherwise saving the defaults would replace a file whose
    // content could not be read first; the unchanged size shows that it did not.
    EXPECT_THROW(WriteLocalOptions(file(), LocalOptions{}), ini::Error);
    EXPECT_EQ(QFileInfo(file()).size(), size);

    // The data module reports it at creation and goes on with the values in force.
    ScriptedMessages messages;
    { TdmMain withWindow(true); }
    ASSERT_EQ(messages.texts().size(), 1);
    const QString text = messages.texts().first();
    EXPECT_TRUE(text.startsWith("Ошибка загрузки настроек из файла options.ini\r\n\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(file()) && text.contains(c.reason)) << text.toStdString();
    EXPECT_EQ(CurrentLocalOptions(), sample());
  }
}

TEST_F(OptionsFile, LoadLocalOptionsFillsTheProcessValues) {
  WriteLocalOptions(file(), sample());
  // Back to the defaults after writing, so that the values found below can only have come from the
  // file.
  ApplyLocalOptions(LocalOptions{});
  TdmMain dm(false);
  dm.LoadLocalOptions();
  EXPECT_EQ(CurrentLocalOptions(), sample());
  // The separate global variables are filled too, the password in its plain form.
  EXPECT_EQ(ProxyPassword, sample().proxyPassword);
  EXPECT_EQ(SmtpServer, "smtp.example.ru");
}

// ---------------------------------------------------------------------------------------
// The network clients

TEST_F(OptionsFile, HttpProxyFollowsTheSwitches) {
  struct Case {
    bool useProxy, useAuth;
    QString host, user, password;
    bool basicAuth;
  };
  // Authentication counts only while the proxy itself is on: the first row has it switched on and
  // still expects nothing to be passed.
  const Case cases[] = {
      {false, true, {}, {}, {}, false},
      {true, false, "proxy.local", {}, {}, false},
      {true, true, "proxy.local", "Иванов", "пар;оль=1,2", true},
  };
  for (const Case& c : cases) {
    // The trace number is the proxy switch times 2 plus the authentication switch: 1, 2 and 3 for
    // the three rows.
    SCOPED_TRACE(c.useProxy * 2 + c.useAuth);
    // sample() has a login and password in every round, so empty ones in the result are the work
    // of the switches and not of empty settings.
    LocalOptions o = sample();
    o.useProxy = c.useProxy;
    o.useProxyAuth = c.useAuth;
    ApplyLocalOptions(o);
    // Starts with values from an earlier use. Those that do not apply must be cleared, not just
    // left alone, or an old login would go to the new proxy.
    HttpProxySettings proxy{"left.over", 1, true, "old", "old"};
    SetupHTTPProxy(proxy);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.useProxy ? 8080 : 0);
    EXPECT_EQ(proxy.basicAuth, c.basicAuth);
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST_F(OptionsFile, SmtpFollowsTheSwitch) {
  LocalOptions o = sample();
  ApplyLocalOptions(o);
  SmtpSettings smtp;
  EXPECT_TRUE(SetupSmtp(smtp));
  EXPECT_EQ(smtp.auth, SmtpSettings::Auth::Default);
  EXPECT_EQ(smtp.user, o.smtpLogin);
  EXPECT_EQ(smtp.password, o.smtpPassword);
  EXPECT_EQ(smtp.host, "smtp.example.ru");
  EXPECT_EQ(smtp.port, 587);

  o.smtpUseAuth = false;
  ApplyLocalOptions(o);
  EXPECT_TRUE(SetupSmtp(smtp));  // the same client again: the old login must go
  EXPECT_EQ(smtp.auth, SmtpSettings::Auth::None);
  EXPECT_EQ(smtp.user, QString());
  EXPECT_EQ(smtp.password, QString());
}

TEST(ConnectionTest, ClosedPortFails) {
  QString error;
  // Nothing is expected to listen on port 1, so the connection is refused quickly and without
  // leaving the machine.
  EXPECT_FALSE(TestHttpConnection({}, QStringLiteral("http://127.0.0.1:1/"), error, 5));
  EXPECT_FALSE(error.isEmpty());
  // Through a proxy on a closed port: the proxy is asked, never the address itself.
  error.clear();
  EXPECT_FALSE(TestHttpConnection({"127.0.0.1", 1, false, {}, {}}, QStringLiteral("http://dilerix.invalid/"), error, 5));
  EXPECT_FALSE(error.isEmpty());
}

// What went wrong is said in Russian, naming the server, or the proxy where the proxy failed;
// the library's words stay below for whoever looks further.
TEST(ConnectionTest, FailuresAreToldInRussianFirst) {
  const QString url = QStringLiteral("https://www.cbr.ru/scripts/XML_valFull.asp");
  const HttpProxySettings direct;
  const HttpProxySettings proxy{"proxy.local", 3128, false, {}, {}};
  // The code picks the sentence, and the proxy settings decide whom it names: 7 blames the server
  // when there is no proxy and otherwise the proxy with its port. A code without a sentence of its
  // own, here 999, gets the general one. Where the library says nothing, as with 56, no blank line
  // is left hanging at the end.
  struct Case {
    int code;
    const HttpProxySettings* proxy;
    QString words;
    QString text;
  } cases[] = {
      {6, &direct, "Could not resolve host: www.cbr.ru",
       "Не удалось найти сервер www.cbr.ru: его имя не удалось перевести в адрес. Проверьте подключение к Интернету и "
       "настройки DNS.\r\n\r\nCould not resolve host: www.cbr.ru"},
      {5, &proxy, "Could not resolve proxy: proxy.local",
       "Не удалось найти прокси-сервер proxy.local. Проверьте настройки прокси-сервера.\r\n\r\n"
       "Could not resolve proxy: proxy.local"},
      {7, &direct, "Failed to connect", "Не удалось соединиться с сервером www.cbr.ru. Проверьте подключение к "
                                        "Интернету; возможно, соединение запрещено сетевым экраном.\r\n\r\nFailed to connect"},
      {7, &proxy, "Failed to connect", "Не удалось соединиться с прокси-сервером proxy.local:3128. Проверьте настройки "
                                       "прокси-сервера.\r\n\r\nFailed to connect"},
      {60, &direct, "SSL certificate problem",
       "Сертификат сервера www.cbr.ru не прошёл проверку: защищённое соединение не установлено.\r\n\r\n"
       "SSL certificate problem"},
      {56, &direct, "", "Соединение с сервером www.cbr.ru прервано."},
      {999, &direct, "Something else", "Ошибка соединения с сервером www.cbr.ru.\r\n\r\nSomething else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(HttpFailureText(c.code, url, *c.proxy, c.words), c.text);
  }
}

TEST(ConnectionTest, ProxyOffIgnoresTheEnvironment) {
  ScopedEnv env;
  // Both variables lead to a closed port. A client that followed them would fail, so success shows
  // that a proxy switched off in the settings stays off whatever the environment says.
  env.set("http_proxy", "http://127.0.0.1:1");
  env.set("ALL_PROXY", "http://127.0.0.1:1");
  env.set("no_proxy", "");
  LocalHttpServer server;
  QString error;
  EXPECT_TRUE(TestHttpConnection({}, QStringLiteral("http://127.0.0.1:%1/page").arg(server.port()), error, 5))
      << error.toStdString();
  // A direct request names only the path; one sent through a proxy carries the whole address, as
  // the next test expects.
  EXPECT_TRUE(server.request().startsWith("GET /page HTTP/1.1\r\n"));
}

TEST(ConnectionTest, ProxyOnSendsEverythingThroughItWithBasicAuth) {
  ScopedEnv env;
  // The star exempts all hosts from proxying for clients that obey this variable. The proxy from
  // the settings has to be used all the same.
  env.set("no_proxy", "*");
  LocalHttpServer proxy;
  QString error;
  const HttpProxySettings settings{"127.0.0.1", proxy.port(), true, "Иванов", "пароль"};
  EXPECT_TRUE(TestHttpConnection(settings, QStringLiteral("http://dilerix.invalid/check"), error, 5))
      << error.toStdString();
  // Names under ".invalid" do not resolve, so the request can only have arrived because the name
  // was left to the proxy.
  EXPECT_TRUE(proxy.request().startsWith("GET http://dilerix.invalid/check HTTP/1.1\r\n"));
  // The login and password are turned into code page 1251 bytes before Base64; encoding them as
  // UTF-8 would give a different header.
  const QByteArray credentials = (cp1251::encode(QStringLiteral("Иванов:пароль"))).toBase64();
  EXPECT_TRUE(proxy.request().contains("Proxy-Authorization: Basic " + credentials + "\r\n"));
}

// ---------------------------------------------------------------------------------------
// OPTIONS and the settings window

namespace {

class OptionsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
  // The order matters. Defaults and the application folder come first because creating the data
  // module loads options.ini from that folder, and dmMain is set before the database is opened, as
  // the program's functions reach the module through it.
  void SetUp() override {
    saved_ = CurrentLocalOptions();
    ApplyLocalOptions(LocalOptions{});
    SetAppDirForTesting(db_.dir());
    dm_ = new TdmMain(true);
    dmMain = dm_;
    dm_->SetDBPath(db_.path());
    dm_->Connect();
    // Gives the row known values, so each test can tell a changed column from an untouched one.
    db_.connection().execute(
        "UPDATE OPTIONS SET NDS=18, NSP=5, TRANSIT_PERIOD=20, IN_CALC_NDS=0, SALE_CALC_NDS=1, IN_CALC_NSP=0, "
        "SALE_CALC_NSP=1, RATE_CALC_TYPE=1, SHOW_UA_PROPS=0, AUTO_UPDATE_OUT_CURR_RATE=0");
    // Messages from the preparation are dropped, so tests can count from zero.
    messages_.shown.clear();
  }
  // The folder browser hook is static and may hold references to a finished test's local
  // variables, so it goes first. The module is deleted while db_ still exists, as members are
  // destroyed only after TearDown.
  void TearDown() override {
    TfmOptions::setFolderBrowser({});
    delete dm_;
    dmMain = nullptr;
    ApplyLocalOptions(saved_);
    SetAppDirForTesting({});
  }
  QString iniFile() const { return QDir(db_.dir()).filePath(QStringLiteral("options.ini")); }
  // A column name cannot be bound as a parameter, so it is pasted into the statement; callers pass
  // fixed names only. The value is asked for on the test database's own connection and not taken
  // from the data module.
  QVariant option(const char* column) {
    return db_.connection().scalar(QStringLiteral("SELECT %1 FROM OPTIONS").arg(QLatin1String(column)));
  }
  // The window on screen, as the user has it.
  static void showForUser(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  // A check box is clicked on its box, a button in its middle.
  static void click(QAbstractButton* b) {
    // A check box can be much wider than its sign and text, and a click in its empty middle may
    // not toggle it. Eight pixels from the left edge hits the box itself.
    const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
    QTest::mouseClick(b, Qt::LeftButton, {}, box ? QPoint(8, b->height() / 2) : b->rect().center());
  }
  // Replaces the old text: everything is selected and deleted first, so an empty text simply
  // clears the editor. The editor must be enabled, since a disabled one ignores keys.
  static void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    // keyClicks knows only ASCII; each character goes as the text of its own key press.
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }

  // Declared first and so destroyed last, after everything that may still refer to the database.
  TestDatabase db_;
  ScriptedMessages messages_;
  TdmMain* dm_ = nullptr;
  LocalOptions saved_;
};

}  // namespace

TEST_F(OptionsWindow, UpdateOptionsRowChangesExactlyOneRow) {
  // Column names and values come in as pairs and go out in one update; values are given as text
  // and converted by the database.
  UpdateOptionsRow({{"NDS", "20"}, {"TRANSIT_PERIOD", "30"}});
  EXPECT_EQ(option("NDS").toDouble(), 20.0);
  EXPECT_EQ(option("TRANSIT_PERIOD").toInt(), 30);

  // A second row: nothing is kept.
  db_.connection().execute("INSERT INTO OPTIONS (NDS, AUTO_UPDATE_OUT_CURR_RATE) VALUES (7, 0)");
  // The update would hit two rows, which is refused and undone: the count below finds 99 in
  // neither of them.
  EXPECT_THROW(UpdateOptionsRow({{"NDS", "99"}}), std::exception);
  EXPECT_EQ(GetSQLInt("SELECT COUNT(*) FROM OPTIONS WHERE NDS=99"), 0);

  // No row at all.
  db_.connection().execute("DELETE FROM OPTIONS");
  // Changing no row is an error as well, so a save cannot silently come to nothing.
  EXPECT_THROW(UpdateOptionsRow({{"NDS", "99"}}), std::exception);
}

TEST_F(OptionsWindow, OpensOnTheFirstPagesWithBothStoresShown) {
  // Written after the data module was created, so the process still holds the defaults. What the
  // editors show below is therefore read from the file when the window is built.
  WriteLocalOptions(iniFile(), sample());
  TfmOptions f;
  EXPECT_EQ(f.windowTitle(), "Параметры");
  EXPECT_EQ(f.pcMain->tabText(f.pcMain->currentIndex()), "Глобальные");
  EXPECT_EQ(f.pcGlobal->tabText(f.pcGlobal->currentIndex()), "Общие");
  EXPECT_EQ(f.pcLocal->tabText(f.pcLocal->currentIndex()), "Папки");
  EXPECT_EQ(f.pcMain->tabText(1), "Локальные");
  EXPECT_EQ(f.pcGlobal->tabText(1), "Налоги");
  EXPECT_EQ(f.frFormOK1->btOK->text(), "Сохранить");
  // The window has not been shown, so plain isVisible() would be false; this asks whether the
  // button would appear along with it.
  EXPECT_TRUE(f.frFormOK1->cxButton1->isVisibleTo(&f));

  // From here the values come from the OPTIONS row set up by the fixture, and further down from
  // the file.
  EXPECT_EQ(f.seTransitPeriod->value(), 20);
  EXPECT_EQ(f.cbRateCalcType->currentText(), "через нац. валюту");
  EXPECT_DOUBLE_EQ(f.seNDS->value(), 18.0);
  EXPECT_EQ(f.cbSaleCalcNDS->currentText(), "выделять");
  // Sales offer one choice more than purchases for this tax; index 2, saved in a later test,
  // exists only here.
  EXPECT_EQ(f.cbSaleCalcNSP->count(), 3);
  EXPECT_EQ(f.cbInCalcNSP->count(), 2);

  EXPECT_EQ(f.edDocFolder->text(), "/srv/шаблоны;старые");
  EXPECT_EQ(f.edTempFolder->text(), "  /tmp/с пробелами  ");
  EXPECT_TRUE(f.cbUseDocTemp->isChecked());
  EXPECT_EQ(f.edProxyServer->text(), "proxy.local");
  EXPECT_EQ(f.seProxyPort->value(), 8080);
  EXPECT_EQ(f.edAuthPassword->text(), sample().proxyPassword);
  EXPECT_EQ(f.edAuthPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.edSMTPPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.edSMTPPort->value(), 587);
  EXPECT_EQ(f.edFreq->value(), 7);
  EXPECT_EQ(f.edTestEMail->text(), "test@example.ru");
  EXPECT_TRUE(dm_->qOptions.isOpen());
}

TEST_F(OptionsWindow, SwitchesEnableTheirGroups) {
  TfmOptions f;
  showForUser(f);
  // The first two are the switches to set, the last three the expected enabled states.
  struct Case {
    bool proxy, auth;
    bool proxyGroup, authBox, authGroup;
  };
  const Case cases[] = {
      {false, false, false, false, false},
      {false, true, false, false, false},
      {true, false, true, true, false},
      {true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy * 2 + c.auth);
    // Authentication first: while the proxy box is cleared it is disabled and cannot be clicked.
    if (f.cbUseProxy->isChecked() != true) click(f.cbUseProxy);
    // Clicked only if the state differs, since a click toggles. The state left by the previous row
    // is the starting point here.
    if (f.cbUseAuth->isChecked() != c.auth) click(f.cbUseAuth);
    if (f.cbUseProxy->isChecked() != c.proxy) click(f.cbUseProxy);
    EXPECT_EQ(f.gbProxy->isEnabled(), c.proxyGroup);
    EXPECT_EQ(f.cbUseAuth->isEnabled(), c.authBox);
    EXPECT_EQ(f.gbAuth->isEnabled(), c.authGroup);
  }
  // On first, then off, so both directions are seen whatever state the box starts in.
  for (bool on : {true, false}) {
    if (f.cbSMTPAuth->isChecked() != on) click(f.cbSMTPAuth);
    EXPECT_EQ(f.lbSMTPLogin->isEnabled(), on);
    EXPECT_EQ(f.edSMTPLogin->isEnabled(), on);
    EXPECT_EQ(f.lbSMTPPassword->isEnabled(), on);
    EXPECT_EQ(f.edSMTPPassword->isEnabled(), on);
  }
}

TEST_F(OptionsWindow, SaveWritesBothStores) {
  db_.connection().execute("UPDATE OPTIONS SET NSP=NULL");  // untouched columns stay as they are
  // Runs inside ShowOptions once the dialog is up. The lambda has to close the dialog, or
  // ShowOptions would not return.
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
    // "Глобальные"
    f.seTransitPeriod->setValue(45);
    f.cbRateCalcType->setCurrentIndex(2);
    // The fixture stored 0, so a single click means 1.
    click(f.cbShowUAProps);
    f.pcGlobal->setCurrentIndex(1);
    f.seNDS->setValue(20);
    f.cbSaleCalcNSP->setCurrentIndex(2);
    // "Локальные"
    f.pcMain->setCurrentIndex(1);
    type(f.edDocFolder, QStringLiteral("/srv/шаблоны,новые;2=3"));
    click(f.cbUseDocTemp);
    f.pcLocal->setCurrentIndex(1);
    // Comes before the proxy fields, because their group is disabled until the box is ticked. The
    // same holds for the two authentication boxes further down and their logins.
    click(f.cbUseProxy);
    type(f.edProxyServer, QStringLiteral("proxy.local"));
    f.seProxyPort->setValue(8080);
    click(f.cbUseAuth);
    type(f.edAuthUsername, QStringLiteral("Петров"));
    // Eight characters, the length at which the protected form grows to a second block.
    type(f.edAuthPassword, QStringLiteral("пароль8!"));
    f.pcLocal->setCurrentIndex(2);
    type(f.edSMTPServer, QStringLiteral("smtp.local"));
    f.edSMTPPort->setValue(465);
    click(f.cbSMTPAuth);
    type(f.edSMTPLogin, QStringLiteral("user"));
    type(f.edSMTPPassword, QStringLiteral("секрет"));
    f.edFreq->setValue(12);
    type(f.edTestEMail, QStringLiteral("t@local"));
    // Blanks around it and no final slash: it must be stored trimmed and with the slash, as
    // checked below.
    type(f.edRatesBaseUrl, QStringLiteral(" https://rates.local/tsv/cb "));
    click(f.frFormOK1->btOK);
  });
  // The result is 1 after a save and 0 after a cancel.
  EXPECT_EQ(ShowOptions(), 1);
  EXPECT_EQ(messages_.texts(), QStringList{kRestartWarning});

  EXPECT_EQ(option("TRANSIT_PERIOD").toInt(), 45);
  EXPECT_EQ(option("RATE_CALC_TYPE").toInt(), 2);
  EXPECT_EQ(option("SHOW_UA_PROPS").toInt(), 1);
  EXPECT_DOUBLE_EQ(option("NDS").toDouble(), 20.0);
  EXPECT_EQ(option("SALE_CALC_NSP").toInt(), 2);
  // NULL comes back as an invalid value, so the untouched column was not turned into 0 by the
  // save.
  EXPECT_FALSE(option("NSP").isValid());
  EXPECT_EQ(option("IN_CALC_NDS").toInt(), 0);
  EXPECT_EQ(OptionRateCalcType, 2);  // read again after the window closed
  EXPECT_DOUBLE_EQ(OptionNDS, 20.0);

  EXPECT_EQ(keysOnDisk(iniFile()), kAllKeys);
  const LocalOptions o = ReadLocalOptions(iniFile());
  EXPECT_EQ(o.docFolder, "/srv/шаблоны,новые;2=3");
  EXPECT_TRUE(o.useDocTemp);
  EXPECT_TRUE(o.useProxy);
  EXPECT_EQ(o.proxyServer, "proxy.local");
  EXPECT_EQ(o.proxyPort, 8080);
  EXPECT_TRUE(o.useProxyAuth);
  EXPECT_EQ(o.proxyLogin, "Петров");
  EXPECT_EQ(o.proxyPassword, "пароль8!");
  EXPECT_EQ(o.smtpServer, "smtp.local");
  EXPECT_EQ(o.smtpPort, 465);
  EXPECT_TRUE(o.smtpUseAuth);
  EXPECT_EQ(o.smtpLogin, "user");
  EXPECT_EQ(o.smtpPassword, "секрет");
  EXPECT_EQ(o.emailSendFreq, 12);
  EXPECT_EQ(o.emailTestAddress, "t@local");
  EXPECT_EQ(o.ratesBaseUrl, "https://rates.local/tsv/cb/");
  EXPECT_EQ(RatesBaseURL, "https://rates.local/tsv/cb/");
  EXPECT_FALSE(cp1251::decode(readBytes(iniFile())).contains(QStringLiteral("пароль8!")));
  // Saving has to reload the process values too, so the running program works with what the file
  // now says.
  EXPECT_EQ(CurrentLocalOptions(), o);  // the process values were reloaded
}

TEST_F(OptionsWindow, AWrongRatesAddressSavesNothing) {
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
    f.seNDS->setValue(25);
    f.pcMain->setCurrentIndex(1);
    f.pcLocal->setCurrentIndex(1);
    // An address without its scheme, which NormalizeRatesBaseUrl refuses.
    type(f.edRatesBaseUrl, QStringLiteral("rates.local/tsv/cb/"));
    click(f.frFormOK1->btOK);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.startsWith("Неверный адрес сервиса курсов валют")) << messages_.shown[0].text.toStdString();
    // The tag is still 0, so the dialog has not been finished by the refused save and the user can
    // correct the field.
    EXPECT_EQ(d.property("tag").toInt(), 0);
    // Emptied: the central bank again.
    type(f.edRatesBaseUrl, QString());
    click(f.frFormOK1->btOK);
  });
  EXPECT_EQ(ShowOptions(), 1);
  EXPECT_EQ(ReadLocalOptions(iniFile()).ratesBaseUrl, "");
  // The tax edited before the refused attempt was kept in the window and goes out with the second
  // save.
  EXPECT_DOUBLE_EQ(option("NDS").toDouble(), 25.0);
}

TEST(RatesAddress, TheSettingKeepsOnlyServiceAddresses) {
  // Blanks are trimmed, a missing final slash is added, and blanks alone count as no address. A
  // port is allowed.
  const std::pair<QString, QString> good[] = {
      {"", ""},
      {"  ", ""},
      {"https://rates.example.ru/tsv/cb/", "https://rates.example.ru/tsv/cb/"},
      {" http://10.0.0.5:8080/tsv/cb ", "http://10.0.0.5:8080/tsv/cb/"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(NormalizeRatesBaseUrl(in), out) << in.toStdString();
  // Each one breaks a single rule: no scheme, a scheme other than http or https, no host, or a
  // query after the path.
  for (const QString bad : {"rates.example.ru/tsv/", "ftp://rates.example.ru/", "file:///etc/", "https:///tsv/",
                            "https://rates.example.ru/tsv/?x=1", "javascript:alert(1)"})
    EXPECT_THROW(NormalizeRatesBaseUrl(bad), std::runtime_error) << bad.toStdString();
}

TEST_F(OptionsFile, AHandEditedRatesAddressThatIsNoAddressReadsAsNone) {
  // Reading is milder than NormalizeRatesBaseUrl, which throws: a wrong address in the file counts
  // as none, so the other settings still load. A good one gets its final slash here too.
  writeBytes(file(), "[options]\r\nrates_base_url=ftp://x/\r\n");
  EXPECT_EQ(ReadLocalOptions(file()).ratesBaseUrl, "");
  writeBytes(file(), "[options]\r\nrates_base_url=https://r.local/tsv/cb\r\n");
  EXPECT_EQ(ReadLocalOptions(file()).ratesBaseUrl, "https://r.local/tsv/cb/");
}

TEST_F(OptionsWindow, OutOfRangePortIsKeptWithinTheEditor) {
  writeBytes(iniFile(), "[options]\r\nproxy_port=70000\r\n");
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
    // The editor cuts 70000 down to its upper limit. Saving without touching the field then writes
    // 65535 back, so the file is corrected by the save.
    EXPECT_EQ(f.seProxyPort->value(), 65535);
    click(f.frFormOK1->btOK);
  });
  EXPECT_EQ(ShowOptions(), 1);
  EXPECT_EQ(ReadLocalOptions(iniFile()).proxyPort, 65535);
}

TEST_F(OptionsWindow, FailedOptionsSaveKeepsTheWindowOpen) {
  struct Case {
    const char* name;
    std::vector<QString> setup;
    QString shown;  // part of the error text
  };
  // The rounds build on each other: the second row from the first case is still there in the
  // second. The trigger raises its error before the update is done, so its text is shown and not
  // the row count.
  const Case cases[] = {
      {"second row", {"INSERT INTO OPTIONS (NDS, AUTO_UPDATE_OUT_CURR_RATE) VALUES (7, 0)"}, "изменено строк: 2"},
      {"server refuses",
       {"CREATE EXCEPTION E_OPTIONS_LOCKED 'Настройки заблокированы'",
        "CREATE TRIGGER T_OPTIONS_LOCKED FOR OPTIONS BEFORE UPDATE AS BEGIN EXCEPTION E_OPTIONS_LOCKED; END"},
       "Настройки заблокированы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& sql : c.setup) db_.connection().execute(sql);
    messages_.shown.clear();
    ScriptedModal modal([&](QDialog& d) {
      auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
      f.seNDS->setValue(25);
      type(f.edDocFolder, QStringLiteral("/srv/docs"));
      click(f.frFormOK1->btOK);
      // Still open, the edits in place, nothing written to the file.
      ASSERT_EQ(messages_.shown.size(), 1u);
      EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
      EXPECT_TRUE(messages_.shown[0].text.contains(c.shown)) << messages_.shown[0].text.toStdString();
      EXPECT_EQ(d.property("tag").toInt(), 0);
      EXPECT_NE(d.result(), QDialog::Accepted);
      EXPECT_DOUBLE_EQ(f.seNDS->value(), 25.0);
      // The database comes first in a save. When it refuses, the file must not have been written,
      // or the two stores would hold halves of different edits.
      EXPECT_FALSE(QFile::exists(iniFile()));
      click(f.frFormOK1->btCancel);
    });
    EXPECT_EQ(ShowOptions(), 0);
    // Also covers the first case, where the update reached both rows before it was undone.
    EXPECT_EQ(GetSQLInt("SELECT COUNT(*) FROM OPTIONS WHERE NDS=25"), 0);
  }
}

TEST_F(OptionsWindow, UnwritableSettingsFileIsShownAndTheWindowStaysOpen) {
  // A folder with the file's name makes options.ini impossible to read or write on any account,
  // even one that ignores file permissions.
  ASSERT_TRUE(QDir(db_.dir()).mkdir(QStringLiteral("options.ini")));
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
    messages_.shown.clear();  // opening reported the unreadable file already
    type(f.edDocFolder, QStringLiteral("/srv/docs"));
    click(f.frFormOK1->btOK);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
    EXPECT_EQ(d.property("tag").toInt(), 0);
    click(f.frFormOK1->btCancel);
  });
  EXPECT_EQ(ShowOptions(), 0);
  EXPECT_TRUE(QFileInfo(iniFile()).isDir());
}

TEST_F(OptionsWindow, CancelWritesNothing) {
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    showForUser(f);
    f.seNDS->setValue(30);
    type(f.edDocFolder, QStringLiteral("/srv/docs"));
    // Escape has to act like the cancel button, closing the window and its dataset at once.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(dm_->qOptions.isOpen());
  });
  EXPECT_EQ(ShowOptions(), 0);
  EXPECT_DOUBLE_EQ(option("NDS").toDouble(), 18.0);
  EXPECT_FALSE(QFile::exists(iniFile()));
  // No question about the lost edits and no restart warning either.
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(OptionsWindow, FolderButtonStartsInTheFolderThatHoldsTheText) {
  // Cuts after the last separator, slash or backslash. A text that already ends in one is kept
  // whole, so "/srv/docs/" starts in that folder itself.
  EXPECT_EQ(TfmOptions::FolderBrowserStart(QStringLiteral("/srv/docs")), "/srv/");
  EXPECT_EQ(TfmOptions::FolderBrowserStart(QStringLiteral("/srv/docs/")), "/srv/docs/");
  EXPECT_EQ(TfmOptions::FolderBrowserStart(QStringLiteral("C:\\Docs\\Шаблоны")), "C:\\Docs\\");
  EXPECT_EQ(TfmOptions::FolderBrowserStart(QString()), QString());

  TfmOptions f;
  showForUser(f);
  QStringList starts;
  QString answer = QStringLiteral("/srv/новая");
  // Stands in for the system's folder dialog. It holds answer by reference, so changing the
  // variable later changes what the next click gets.
  TfmOptions::setFolderBrowser([&](QWidget*, const QString& start) {
    starts << start;
    return answer;
  });
  f.edRepFolder->setText(QStringLiteral("/srv/reps"));
  // Found by object name, which is the editor's name with "Button" added.
  auto* button = f.findChild<QPushButton*>(QStringLiteral("edRepFolderButton"));
  ASSERT_NE(button, nullptr);
  click(button);
  EXPECT_EQ(f.edRepFolder->text(), "/srv/новая");
  answer.clear();  // the user cancelled the browser
  click(button);
  EXPECT_EQ(f.edRepFolder->text(), "/srv/новая");
  // The second start comes from "/srv/новая", the text after the first choice, and its holding
  // folder is again "/srv/".
  EXPECT_EQ(starts, (QStringList{"/srv/", "/srv/"}));
}

TEST_F(OptionsWindow, ConnectionTestUsesTheEditorsAsTheyStand) {
  TfmOptions f;
  showForUser(f);
  click(f.cbUseProxy);
  type(f.edProxyServer, QStringLiteral("127.0.0.1"));
  f.seProxyPort->setValue(1);
  // The fields have not been saved, so the failure at port 1 shows that the test reads the editors
  // and not the stored settings.
  click(f.btTestConnection);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
  // Russian first, naming the proxy that failed; the library's words below.
  const QString refusal = QStringLiteral("Не удалось соединиться с прокси-сервером 127.0.0.1:1. Проверьте настройки "
                                         "прокси-сервера.\r\n\r\n");
  EXPECT_TRUE(messages_.shown[0].text.startsWith(refusal)) << messages_.shown[0].text.toStdString();
  // Longer than the Russian part alone, so the library's own words follow it.
  EXPECT_GT(messages_.shown[0].text.size(), refusal.size());

  LocalHttpServer proxy;
  f.seProxyPort->setValue(proxy.port());
  click(f.btTestConnection);
  // The list is not cleared in between: the earlier error stays at index 0 and the new message is
  // at 1.
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[1].kind, MsgKind::Information);
  EXPECT_EQ(messages_.shown[1].text, "Тест соединения пройден успешно");
  // The whole address in the request line shows that the request went through the proxy.
  EXPECT_TRUE(proxy.request().startsWith("GET " + ConnectionTestAddress().toUtf8()));
  EXPECT_FALSE(QFile::exists(iniFile()));  // nothing saved by a test
}

TEST_F(OptionsWindow, HelpShowsTheWindowsText) {
  TfmOptions f;
  showForUser(f);
  EXPECT_TRUE(f.pnHelp->text().contains("options.ini"));
  click(f.frFormOK1->cxButton1);
  ASSERT_NE(fmHelp(), nullptr);
  EXPECT_TRUE(fmHelp()->text().contains("options.ini"));
  EXPECT_TRUE(fmHelp()->text().contains(QStringLiteral("в минуту")));
}

// The help window over the settings dialog: its keys close the help alone; the dialog stays
// with the change the user made and saves it.
TEST_F(OptionsWindow, EscapeAndF1InTheHelpWindowLeaveTheDialogAndItsEdit) {
  ScriptedModal modal([&](QDialog& d) {
    auto& f = static_cast<TfmOptions&>(d);
    // As the program runs it: modal, so that the help window is lent to it.
    f.setWindowModality(Qt::ApplicationModal);
    showForUser(f);
    // Key presses below go to the application's focus widget, which exists only while one of its
    // windows is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.seTransitPeriod->setFocus();
    f.seTransitPeriod->selectAll();
    // Typing over the selection replaces the old 20, leaving an edit that is not saved yet.
    QTest::keyClicks(f.seTransitPeriod, "45");
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_F1}) {
      SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "F1");
      // F1 opens the help in both rounds; in the second, the same key pressed inside the help
      // window must close it again.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
      TfmHelp* help = fmHelp();
      ASSERT_NE(help, nullptr);
      ASSERT_TRUE(help->isVisible());
      // A tool window counts as active with its dialog: the keyboard is the help window's only
      // once the platform has handed it over.
      help->activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([help] { return QApplication::activeWindow() == help; }));
      QTest::keyClick(QApplication::focusWidget(), key);
      EXPECT_FALSE(help->isVisible());
      EXPECT_TRUE(f.isVisible());
      EXPECT_EQ(f.seTransitPeriod->value(), 45);
      // The keyboard goes back to the dialog, so the F1 of the next round reaches it.
      f.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    }
    click(f.frFormOK1->btOK);
  });
  // Had Escape gone through to the dialog, it would have cancelled and the result would be 0.
  EXPECT_EQ(ShowOptions(), 1);
  EXPECT_EQ(option("TRANSIT_PERIOD").toInt(), 45);
}
