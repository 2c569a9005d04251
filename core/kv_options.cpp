/*
 * Moves the program's settings between options.ini, the global variables the program works with,
 * the one-row OPTIONS table and the window that edits them all. Local values travel as one
 * LocalOptions struct: read from the file, applied to the globals, shown in the controls, gathered
 * from the controls again and written back. Global values go from the table to the controls, and
 * only edited columns return, in one UPDATE. The proxy and mail set-up functions read the globals,
 * so they see whatever was applied last. The connection test works on values passed to it instead,
 * which lets the window try a proxy before it is saved.
 */
#include "core/helpers/ubWindowState.h"
#include "core/kv_options.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"
#include "platform/crypto/crypto.h"
#include "platform/db/db.h"
#include "platform/ini/ini.h"

namespace {

const QString kSection = QStringLiteral("options");

// The key names are those of the files the earlier program wrote, "smpt" included.
namespace key {
// ReadLocalOptions and WriteLocalOptions share these names. Renaming one makes the value under the
// old name in existing files invisible, and the setting falls back to its default.
const QString backupFolder = QStringLiteral("backup_folder");
const QString docFolder = QStringLiteral("doc_folder");
const QString repFolder = QStringLiteral("rep_folder");
const QString tempFolder = QStringLiteral("temp_folder");
const QString exportsFolder = QStringLiteral("exports_folder");
const QString useDocTemp = QStringLiteral("use_doc_temp");
const QString useProxy = QStringLiteral("use_proxy");
const QString proxyServer = QStringLiteral("proxy_server");
const QString proxyPort = QStringLiteral("proxy_port");
const QString useAuth = QStringLiteral("use_auth");
const QString authLogin = QStringLiteral("auth_login");
const QString authPassword = QStringLiteral("auth_password");
const QString smtpServer = QStringLiteral("email_smpt_server");
const QString smtpPort = QStringLiteral("email_smtp_port");
const QString smtpUseAuth = QStringLiteral("email_smtp_use_auth");
const QString smtpLogin = QStringLiteral("email_smtp_login");
const QString smtpPassword = QStringLiteral("email_smtp_password");
const QString sendFreq = QStringLiteral("email_send_freq");
const QString testEmail = QStringLiteral("email_test_email");
const QString ratesBaseUrl = QStringLiteral("rates_base_url");
}  // namespace key

// Shown after every successful save, also when only local values were changed.
const QString kRestartWarning = QStringLiteral(
    "Для того, чтобы изменения в глобальных настройках\r\nначали действтовать, необходимо перезапустить все\r\n"
    "копии программы на всех компьютерах.");

// Both directions of the password protection derive their key here. A different phrase, code page
// or hash would leave the passwords already stored in options.ini unreadable, and ReadLocalOptions
// would then quietly load them as empty.
QByteArray passKey() {
  return crypto::lmdHash8(cp1251::encode(QString::fromUtf8(DILERIX_OPTIONS_PASS_PHRASE)));
}

// Wipes a byte buffer that held a password before it is released.
void wipe(QByteArray& bytes) {
  // The overwrite has to come before clear(), which only lets go of the memory. Pass a buffer that
  // no other QByteArray shares: fill() on a shared one detaches first and zeroes just the new
  // copy.
  bytes.fill('\0');
  bytes.clear();
}

}  // namespace

// ---- "options.ini"

QString LocalOptionsFile() { return GetAppDir() + QStringLiteral("/options.ini"); }

// Builds a fresh struct and touches no global, so a caller can drop the result. A new local
// setting needs a line here and in WriteLocalOptions, CurrentLocalOptions, ApplyLocalOptions,
// loadLocal and localFromControls; if one is forgotten, the value is lost somewhere on the round
// trip.
LocalOptions ReadLocalOptions(const QString& path) {
  const ini::IniFile f(path);
  const auto str = [&](const QString& k) { return f.readString(kSection, k); };
  // Only the text "1" switches an option on; a hand-written "true" or "yes" counts as off.
  const auto flag = [&](const QString& k) { return str(k) == QLatin1String("1"); };
  LocalOptions o;
  o.backupFolder = str(key::backupFolder);
  o.docFolder = str(key::docFolder);
  o.repFolder = str(key::repFolder);
  o.tempFolder = str(key::tempFolder);
  o.exportsFolder = str(key::exportsFolder);
  o.useDocTemp = flag(key::useDocTemp);
  o.useProxy = flag(key::useProxy);
  o.proxyServer = str(key::proxyServer);
  // 3128 here, 25 for the SMTP port and 20 for the sending rate are the fallbacks handed to
  // readInteger.
  o.proxyPort = f.readInteger(kSection, key::proxyPort, 3128);
  o.useProxyAuth = flag(key::useAuth);
  o.proxyLogin = str(key::authLogin);
  // Quiet decryption: a damaged password comes out empty and the user has to type it again, while
  // the rest of the file still loads.
  o.proxyPassword = DecryptOptionPassword(str(key::authPassword), true);
  o.smtpServer = str(key::smtpServer);
  o.smtpPort = f.readInteger(kSection, key::smtpPort, 25);
  o.smtpUseAuth = flag(key::smtpUseAuth);
  o.smtpLogin = str(key::smtpLogin);
  o.smtpPassword = DecryptOptionPassword(str(key::smtpPassword), true);
  o.emailSendFreq = f.readInteger(kSection, key::sendFreq, 20);
  o.emailTestAddress = str(key::testEmail);
  // A hand-edited file with an address that is no address falls back to the central bank.
  try {
    o.ratesBaseUrl = NormalizeRatesBaseUrl(str(key::ratesBaseUrl));
  } catch (const std::runtime_error&) {
    o.ratesBaseUrl.clear();
  }
  return o;
}

// Takes the passwords in clear and stores them encrypted. It does not check the rates address;
// localFromControls has normalised it by the time the window saves.
void WriteLocalOptions(const QString& path, const LocalOptions& o) {
  // The passwords first: a password the file cannot hold leaves the file untouched.
  const QString proxyPassword = EncryptOptionPassword(o.proxyPassword);
  const QString smtpPassword = EncryptOptionPassword(o.smtpPassword);
  // From here on only the ini object is involved, and save() comes once, after the last value.
  ini::IniFile f(path);
  f.writeString(kSection, key::backupFolder, o.backupFolder);
  f.writeString(kSection, key::docFolder, o.docFolder);
  f.writeString(kSection, key::repFolder, o.repFolder);
  f.writeString(kSection, key::tempFolder, o.tempFolder);
  f.writeString(kSection, key::exportsFolder, o.exportsFolder);
  f.writeBool(kSection, key::useDocTemp, o.useDocTemp);
  f.writeBool(kSection, key::useProxy, o.useProxy);
  f.writeString(kSection, key::proxyServer, o.proxyServer);
  f.writeInteger(kSection, key::proxyPort, o.proxyPort);
  f.writeBool(kSection, key::useAuth, o.useProxyAuth);
  f.writeString(kSection, key::authLogin, o.proxyLogin);
  f.writeString(kSection, key::authPassword, proxyPassword);
  f.writeString(kSection, key::smtpServer, o.smtpServer);
  f.writeInteger(kSection, key::smtpPort, o.smtpPort);
  f.writeBool(kSection, key::smtpUseAuth, o.smtpUseAuth);
  f.writeString(kSection, key::smtpLogin, o.smtpLogin);
  f.writeString(kSection, key::smtpPassword, smtpPassword);
  f.writeInteger(kSection, key::sendFreq, o.emailSendFreq);
  f.writeString(kSection, key::testEmail, o.emailTestAddress);
  f.writeString(kSection, key::ratesBaseUrl, o.ratesBaseUrl);
  f.save();
}

// The reverse of ApplyLocalOptions: a snapshot of the values in force, with the passwords in
// clear. Changing the returned struct has no effect until it is applied.
LocalOptions CurrentLocalOptions() {
  LocalOptions o;
  o.backupFolder = BackupFolder;
  o.docFolder = DocFolder;
  o.repFolder = RepFolder;
  o.tempFolder = TempFolder;
  o.exportsFolder = ExportsFolder;
  o.useDocTemp = UseDocTemp;
  o.useProxy = UseProxy;
  o.proxyServer = ProxyServer;
  o.proxyPort = ProxyPort;
  o.useProxyAuth = UseProxyAuth;
  o.proxyLogin = ProxyLogin;
  o.proxyPassword = ProxyPassword;
  o.smtpServer = SmtpServer;
  o.smtpPort = SmtpPort;
  o.smtpUseAuth = SmtpUseAuth;
  o.smtpLogin = SmtpLogin;
  o.smtpPassword = SmtpPassword;
  o.emailSendFreq = EmailSendFreq;
  o.emailTestAddress = EmailTestAddress;
  o.ratesBaseUrl = RatesBaseURL;
  return o;
}

// Plain assignments without checks, so the struct must already hold valid values. SetupHTTPProxy
// and SetupSmtp use the new values from their next call on.
void ApplyLocalOptions(const LocalOptions& o) {
  BackupFolder = o.backupFolder;
  DocFolder = o.docFolder;
  RepFolder = o.repFolder;
  TempFolder = o.tempFolder;
  ExportsFolder = o.exportsFolder;
  UseDocTemp = o.useDocTemp;
  UseProxy = o.useProxy;
  ProxyServer = o.proxyServer;
  ProxyPort = o.proxyPort;
  UseProxyAuth = o.useProxyAuth;
  ProxyLogin = o.proxyLogin;
  ProxyPassword = o.proxyPassword;
  SmtpServer = o.smtpServer;
  SmtpPort = o.smtpPort;
  SmtpUseAuth = o.smtpUseAuth;
  SmtpLogin = o.smtpLogin;
  SmtpPassword = o.smtpPassword;
  EmailSendFreq = o.emailSendFreq;
  EmailTestAddress = o.emailTestAddress;
  RatesBaseURL = o.ratesBaseUrl;
}

// Returns the address in the one form the settings hold: either empty, or http/https with a host
// and a closing slash. An address ending in "/tsv/cb" comes back ending in "/tsv/cb/"; one with
// another scheme, without a host, or with a query or fragment throws std::runtime_error with a
// message meant for the user.
QString NormalizeRatesBaseUrl(const QString& address) {
  QString a = address.trimmed();
  // Blank input is valid: an empty address selects the central bank's service. Input of spaces
  // alone ends here too, because the text is trimmed first.
  if (a.isEmpty()) return a;
  // Strict mode reports a malformed address as invalid, where Qt's tolerant mode would silently
  // repair some mistakes.
  const QUrl url(a, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty() || url.hasQuery() || url.hasFragment())
    throw std::runtime_error(QStringLiteral("Неверный адрес сервиса курсов валют: \"%1\".\r\n"
                                            "Адрес начинается с http:// или https:// и имя сервера, например "
                                            "https://rates.example.ru/tsv/cb/.\r\n"
                                            "Оставьте поле пустым, чтобы загружать курсы Банка России.")
                                 .arg(a.left(100))
                                 .toStdString());
  // The slash goes to the very end of the text, which is one reason a query or fragment is refused
  // above: after "?a=1" it would become part of the query instead of the path.
  if (!a.endsWith(u'/')) a += u'/';
  return a;
}

// The whole file is read before any value changes, so a file that cannot be read leaves the
// values in force as they were.
void TdmMain::LoadLocalOptions() { ApplyLocalOptions(ReadLocalOptions(LocalOptionsFile())); }

// ---- the protected passwords

QString EncryptOptionPassword(const QString& text) {
  // The same refusal as for the users' passwords: a lost character would change the password.
  RequireCodePagePassword(text, true);
  // The text becomes code-page bytes, then DES cipher, then Base64, which is plain ASCII and so
  // fits an ini value. DecryptOptionPassword undoes the steps in reverse order; change both
  // together.
  QByteArray plain = cp1251::encode(text);
  const QByteArray cipher = crypto::desEncryptStream(plain, passKey());
  // The clear bytes are needed only for the encryption, so they are zeroed as soon as the cipher
  // exists.
  wipe(plain);
  return QString::fromLatin1(crypto::base64Encode(cipher));
}

// Undoes EncryptOptionPassword. With Quiet set, a failure in the Base64, the cipher or the
// decoding gives an empty string, which the caller cannot tell from an empty password; without it
// the original exception goes on to the caller.
QString DecryptOptionPassword(const QString& text, bool Quiet) {
  try {
    // A character outside Latin-1 becomes "?", which Base64 refuses like any other stranger.
    QByteArray plain = crypto::desDecryptStream(crypto::base64Decode(text.toLatin1()), passKey());
    const QString result = cp1251::decode(plain);
    wipe(plain);
    return result;
  } catch (const std::exception&) {
    if (Quiet) return {};
    throw;
  }
}

// ---- network clients

void SetupHTTPProxy(HttpProxySettings& proxy) {
  // The full reset clears host, user and password left from an earlier use of the same struct.
  // With the proxy switched off the host stays at its default, and ApplyHttpProxy takes an empty
  // host to mean a direct connection.
  proxy = HttpProxySettings{};
  if (!UseProxy) {
    proxy.basicAuth = false;
    return;
  }
  proxy.host = ProxyServer;
  proxy.port = ProxyPort;
  proxy.basicAuth = UseProxyAuth;
  // Login and password are handed over only when authorisation is on, even if the settings still
  // hold them from before.
  if (proxy.basicAuth) {
    proxy.user = ProxyLogin;
    proxy.password = ProxyPassword;
  }
}

// Fills in the server, the port and the login from the values in force, and returns true on every
// path. Unlike SetupHTTPProxy it does not reset the struct, so other fields keep what the caller
// put there.
bool SetupSmtp(SmtpSettings& smtp) {
  if (SmtpUseAuth) {
    smtp.auth = SmtpSettings::Auth::Default;
    smtp.user = SmtpLogin;
    smtp.password = SmtpPassword;
  } else {
    smtp.auth = SmtpSettings::Auth::None;
    // The caller's struct may have been used with a login before; without the clearing, the old
    // name and password would stay in it although authorisation is off.
    smtp.user.clear();
    smtp.password.clear();
  }
  smtp.host = SmtpServer;
  smtp.port = SmtpPort;
  return true;
}

QString ConnectionTestAddress() { return QString::fromUtf8(DILERIX_CONNECTION_TEST_URL); }

namespace {

// libcurl treats any return value other than the number of bytes offered as a write error and
// aborts the transfer, so the whole size is reported as consumed. With no callback set, libcurl
// would print the body to standard output.
std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The initialiser of a function-local static runs once, even if several threads arrive together,
// so this can be called before every transfer. Its result is not examined; a failure shows up
// later, when the handle is created.
void initCurl() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// Sets the proxy options on an existing easy handle and returns the first CURLcode that was not
// CURLE_OK, as an int. Call it before the transfer starts; the other options of the handle are
// left alone.
int ApplyHttpProxy(void* curl, const HttpProxySettings& proxy) {
  CURL* c = static_cast<CURL*>(curl);
  CURLcode rc = CURLE_OK;
  // After the first failure the remaining calls do nothing, so rc keeps the original error.
  // curl_easy_setopt is variadic and converts nothing: numbers must arrive as long, hence the
  // casts at the calls below.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_NOPROXY, "");
  // libcurl would otherwise take a proxy, and exceptions from it, out of environment variables.
  // The empty texts override both: an empty NOPROXY means no host bypasses the proxy, and an empty
  // PROXY means a direct connection. The program's own settings therefore decide alone.
  if (proxy.host.isEmpty()) {
    set(CURLOPT_PROXY, "");
    return rc;
  }
  // libcurl copies the texts it is given.
  const QByteArray host = proxy.host.toUtf8();
  // Proxy credentials go out in the Windows code page, as the earlier program sent them.
  QByteArray user = cp1251::encodeLossy(proxy.user);
  QByteArray password = cp1251::encodeLossy(proxy.password);
  set(CURLOPT_PROXY, host.constData());
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  set(CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
  // Without authorisation no name or password reaches the handle, whatever the struct contains.
  if (proxy.basicAuth) {
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_PROXYUSERNAME, user.constData());
    set(CURLOPT_PROXYPASSWORD, password.constData());
  }
  // libcurl has its own copies by now, so the buffers can be wiped. This point is reached after a
  // failed option too, because the helper above skips calls instead of returning early.
  wipe(user);
  wipe(password);
  return rc;
}

// Turns a CURLcode into a sentence for the user that names the server or proxy concerned, and adds
// the library's own words after an empty line if there are any. It only builds text, so it can
// serve any transfer whose address and proxy are known.
QString HttpFailureText(int curlCode, const QString& url, const HttpProxySettings& proxy, const QString& libraryWords) {
  const QUrl address(url);
  // Messages name just the host. If the address is so malformed that no host can be found in it,
  // the whole text is quoted instead.
  const QString server = address.host().isEmpty() ? url : address.host();
  // Host "proxy" with port 3128 gives "proxy:3128"; with port 0 it gives "proxy".
  const QString proxyServer =
      proxy.host + (proxy.port > 0 ? QStringLiteral(":") + QString::number(proxy.port) : QString());
  // Decides who is blamed for a refused connection: with a proxy in use the first connection goes
  // to the proxy, so the target server may be perfectly reachable.
  const bool viaProxy = !proxy.host.isEmpty();
  QString sentence;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      sentence = QStringLiteral("Неверный адрес: %1. Проверьте адрес в настройках.").arg(url);
      break;
    // Only the host is named here, since the failure was in looking up the name and the port
    // played no part.
    case CURLE_COULDNT_RESOLVE_PROXY:
      sentence = QStringLiteral("Не удалось найти прокси-сервер %1. Проверьте настройки прокси-сервера.").arg(proxy.host);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      sentence = QStringLiteral("Не удалось найти сервер %1: его имя не удалось перевести в адрес. Проверьте "
                                "подключение к Интернету и настройки DNS.")
                     .arg(server);
      break;
    case CURLE_COULDNT_CONNECT:
      sentence = viaProxy ? QStringLiteral("Не удалось соединиться с прокси-сервером %1. Проверьте настройки "
                                           "прокси-сервера.")
                                .arg(proxyServer)
                          : QStringLiteral("Не удалось соединиться с сервером %1. Проверьте подключение к Интернету; "
                                           "возможно, соединение запрещено сетевым экраном.")
                                .arg(server);
      break;
    // These codes concern the certificate or the store it is checked against. A handshake that
    // fails for another reason arrives as CURLE_SSL_CONNECT_ERROR below and gets its own sentence.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      sentence = QStringLiteral("Сертификат сервера %1 не прошёл проверку: защищённое соединение не установлено.")
                     .arg(server);
      break;
    case CURLE_SSL_CONNECT_ERROR:
      sentence = QStringLiteral("Не удалось установить защищённое соединение с сервером %1.").arg(server);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      sentence = QStringLiteral("Сервер %1 не ответил за отведённое время.").arg(server);
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      sentence = QStringLiteral("Сервер %1 перенаправляет запрос слишком много раз.").arg(server);
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      sentence = QStringLiteral("Соединение с сервером %1 прервано.").arg(server);
      break;
    // libcurl returns this code only if CURLOPT_FAILONERROR is set, as TestHttpConnection does.
    // The HTTP status is not in the sentence; it can appear in the library's words.
    case CURLE_HTTP_RETURNED_ERROR:
      sentence = QStringLiteral("Сервер %1 ответил ошибкой.").arg(server);
      break;
    // Any other code gets a general sentence, and the library's words added below carry the
    // detail.
    default:
      sentence = QStringLiteral("Ошибка соединения с сервером %1.").arg(server);
      break;
  }
  const QString words = libraryWords.trimmed();
  return words.isEmpty() ? sentence : sentence + QStringLiteral("\r\n\r\n") + words;
}

// Fetches the address once and reports whether that worked. It blocks the calling thread for the
// length of the transfer, at most timeoutSeconds when that is above zero. The error text is
// written only on failure, so a caller must not read it after a success.
bool TestHttpConnection(const HttpProxySettings& proxy, const QString& url, QString& error, int timeoutSeconds) {
  initCurl();
  // The handle is released on every way out. The deleter is not called for null, so the check that
  // follows can simply return.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) {
    error = QStringLiteral("Не удалось создать HTTP-клиент");
    return false;
  }
  CURL* c = handle.get();
  // Starts out zeroed so that an empty buffer after a failure means libcurl left no details; the
  // general text for the code is used then.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const QByteArray address = url.toUtf8();

  CURLcode rc = CURLE_OK;
  // Works like the helper in ApplyHttpProxy: the first failing option stops the rest and becomes
  // the result.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_URL, address.constData());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
  set(CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_WRITEFUNCTION, &discardBody);
  // Redirects are not followed, because the options above do not ask for it: a 3xx answer counts
  // as a success, while FAILONERROR turns statuses from 400 up into failures. Being answered at
  // all is what the test is about, so the body is thrown away.
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(ApplyHttpProxy(c, proxy));
  if (rc == CURLE_OK) rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return true;
  error = HttpFailureText(rc, url, proxy,
                          errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer) : QString::fromLatin1(curl_easy_strerror(rc)));
  return false;
}

// ---- OPTIONS

void UpdateOptionsRow(const std::vector<std::pair<QString, QString>>& assignments) {
  // Each pair is a column name and a finished SQL literal, and both are pasted into the statement
  // as they are: {NDS, 20} and {NSP, 5} give "UPDATE OPTIONS SET NDS=20, NSP=5". Callers must
  // therefore pass fixed names and values already formatted as SQL. An empty list returns before
  // the database is touched, so saving only local values is fine.
  if (assignments.empty()) return;
  QString sql = QStringLiteral("UPDATE OPTIONS SET ");
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) sql += QStringLiteral(", ");
    sql += assignments[i].first + QLatin1Char('=') + assignments[i].second;
  }
  // The table has no key: a second row, or none, would make the statement write the wrong
  // thing, so it runs in a transaction that is kept only when it changed one row.
  db::Transaction transaction(dmMain->dbMain);
  // Declared outside the inner block because the count outlives the query: the block ends the
  // query's life before the transaction is committed or abandoned.
  int changed = 0;
  {
    TdmMain::PooledQuery q(*dmMain, sql);
    changed = q->execute();
  }
  if (changed != 1)
    throw std::runtime_error(QStringLiteral("Глобальные настройки не сохранены: таблица OPTIONS должна содержать "
                                            "одну строку, а изменено строк: %1.")
                                 .arg(changed)
                                 .toStdString());
  // Reached only with exactly one changed row. The exception above leaves the function without
  // this call, for an empty table (0) as for a doubled row (2).
  transaction.commit();
}

// ---- the settings window

namespace {

// One replacement for the system's folder dialog, shared by every settings window. It starts out
// empty, and addFolderRow then uses QFileDialog. Keeping it inside the function creates it on
// first use, whatever the initialisation order of other static objects.
TfmOptions::FolderBrowser& folderBrowser() {
  static TfmOptions::FolderBrowser browser;
  return browser;
}

// The constructor reads the window's geometry under this key and done() writes it, so both must
// use the same one.
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\options2"); }

const QString kTaxModes[] = {QStringLiteral("не учитывать"), QStringLiteral("выделять")};

// The item data 0, 1 and 2 is what gets stored in the OPTIONS columns, so new modes may be
// appended but the existing numbers must keep their meaning.
QComboBox* modeCombo(QWidget* parent, const QString& name, bool withAdd) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItem(kTaxModes[0], 0);
  c->addItem(kTaxModes[1], 1);
  if (withAdd) c->addItem(QStringLiteral("добавлять"), 2);
  return c;
}

QLabel* label(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

// QSpinBox silently limits a value to its range: a stored port of 70000 shows as 65535. For a
// local setting the limited value is then saved with the rest; for a global one it is written only
// if the user edits the field.
QSpinBox* spin(QWidget* parent, const QString& name, int min, int max) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  return s;
}

// The Russian locale shows a decimal comma, so 18.5 appears as "18,50 %". Values are rounded to
// two decimals on display: 7.126 becomes 7,13. As with the other global fields, the rounded figure
// goes to the database only after an edit.
QDoubleSpinBox* rateSpin(QWidget* parent, const QString& name) {
  auto* s = new QDoubleSpinBox(parent);
  s->setObjectName(name);
  s->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  s->setRange(0, 100);
  s->setDecimals(2);
  s->setSuffix(QStringLiteral(" %"));
  return s;
}

// Gives an invalid QVariant if the query is closed, has no rows or lacks the column, so the window
// still opens on an empty OPTIONS table or one without a newer column. VarToIntDef and
// VarToFloatDef turn that into a number.
QVariant columnValue(const db::Query& q, const char* column) {
  const QString name = QString::fromLatin1(column);
  if (!q.isOpen() || q.isEmpty() || !q.hasField(name)) return {};
  return q.value(name);
}

}  // namespace

// Affects all settings windows, including those already open, since the browser is looked up at
// each click. Passing an empty function brings the system dialog back.
void TfmOptions::setFolderBrowser(FolderBrowser browser) { folderBrowser() = std::move(browser); }

QString TfmOptions::HelpText() {
  return QStringLiteral(
      "<b>Параметры программы</b><br>"
      "<b>Локальные</b> настройки хранятся в файле <b>options.ini</b> в рабочей папке программы и действуют "
      "только на этом компьютере.<br>"
      "<b>Глобальные</b> настройки хранятся в базе данных и одинаковы для всех копий программы, которые с ней "
      "работают.<br>"
      "Параметры сервера исходящей почты (SMTP) узнайте у администратора сети или у своего провайдера.<br>"
      "Ограничение количества писем в минуту нужно для серверов, которые ограничивают скорость отправки.");
}

// The order matters. The build functions create the controls, the connections and the loading need
// them to exist, and the watching of global edits starts only after loading.
TfmOptions::TfmOptions(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmOptions"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Параметры"));
  setProperty("tag", 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(8, 8, 8, 8);
  pcMain = new QTabWidget(body);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  bodyLayout->addWidget(pcMain);
  layout->addWidget(body, 1);

  pcGlobal = new QTabWidget;
  pcGlobal->setObjectName(QStringLiteral("pcGlobal"));
  // The inner tab sets have no parent yet; they get one when the loop below places them in the
  // pages of pcMain.
  pcGlobal->addTab(ScrollingPage(buildGlobalGeneral()), QStringLiteral("Общие"));
  pcGlobal->addTab(ScrollingPage(buildGlobalTaxes()), QStringLiteral("Налоги"));
  pcLocal = new QTabWidget;
  pcLocal->setObjectName(QStringLiteral("pcLocal"));
  pcLocal->addTab(ScrollingPage(buildFolders()), QStringLiteral("Папки"));
  pcLocal->addTab(ScrollingPage(buildProxy()), QStringLiteral("Прокси-сервер"));
  pcLocal->addTab(ScrollingPage(buildMail()), QStringLiteral("Почта"));
  for (QTabWidget* inner : {pcGlobal, pcLocal}) {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(6, 6, 6, 6);
    l->addWidget(inner);
    pcMain->addTab(page, inner == pcGlobal ? QStringLiteral("Глобальные") : QStringLiteral("Локальные"));
  }
  pcMain->setCurrentIndex(0);
  pcGlobal->setCurrentIndex(0);
  pcLocal->setCurrentIndex(0);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setText(QStringLiteral("Сохранить"));
  frFormOK1->actFormOK->setToolTip(QStringLiteral("Сохранить"));
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  // The handler saves instead of closing. actSaveExecute itself calls the panel's actFormOKExecute
  // as its last step, so a failed save never gets that far.
  frFormOK1->setOKHandler([this] { actSaveExecute(); });
  frFormOK1->setHelpHandler([this] { actHelpExecute(); });
  layout->addWidget(frFormOK1);

  // Connected before the values are loaded, so the check boxes already switch their dependent
  // fields while loadLocal fills them in.
  connect(cbUseProxy, &QCheckBox::toggled, this, [this] { cbUseProxyChange(); });
  connect(cbUseAuth, &QCheckBox::toggled, this, [this] { cbUseAuthChange(); });
  connect(cbSMTPAuth, &QCheckBox::toggled, this, [this] { cbSMTPAuthChange(); });
  connect(btTestConnection, &QPushButton::clicked, this, [this] { Guarded([this] { btTestConnectionClick(); }); });

  // With nothing stored, the empty variant turns into a null rectangle, which is not valid, and
  // the default size applies.
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid())
    setGeometry(stored);
  else
    resize(640, 680);  // the proxy page whole under the help text

  // watchGlobalEdits must stay last: setting the controls emits the same signals as the user's
  // hand, and watching earlier would mark loaded values as edited and write them back on the next
  // save.
  loadLocal();
  loadGlobal();
  watchGlobalEdits();
}

QWidget* TfmOptions::buildGlobalGeneral() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  seTransitPeriod = spin(page, QStringLiteral("seTransitPeriod"), 0, 3650);
  auto* days = new QHBoxLayout;
  days->addWidget(seTransitPeriod);
  days->addWidget(new QLabel(QStringLiteral("дней"), page));
  days->addStretch();
  grid->addWidget(label(QStringLiteral("Срок действия знаков ТРАНЗИТ"), seTransitPeriod, page), 0, 0);
  grid->addLayout(days, 0, 1);

  // The item data is the number stored in RATE_CALC_TYPE; the order on screen may change, the
  // numbers may not.
  cbRateCalcType = new QComboBox(page);
  cbRateCalcType->setObjectName(QStringLiteral("cbRateCalcType"));
  cbRateCalcType->addItem(QStringLiteral("прямой курс"), 0);
  cbRateCalcType->addItem(QStringLiteral("через нац. валюту"), 1);
  cbRateCalcType->addItem(QStringLiteral("смешанный"), 2);
  grid->addWidget(label(QStringLiteral("Расчет кросс-курсов валют"), cbRateCalcType, page), 1, 0);
  grid->addWidget(cbRateCalcType, 1, 1);

  cbShowUAProps = new QCheckBox(QStringLiteral("Отображать украинские реквизиты"), page);
  cbShowUAProps->setObjectName(QStringLiteral("cbShowUAProps"));
  grid->addWidget(cbShowUAProps, 2, 0, 1, 2);
  cbAutoUpdateOutCurrRate =
      new QCheckBox(QStringLiteral("Автоматическое обновление курсов валют отпускных цен"), page);
  cbAutoUpdateOutCurrRate->setObjectName(QStringLiteral("cbAutoUpdateOutCurrRate"));
  grid->addWidget(cbAutoUpdateOutCurrRate, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The empty row below the last control takes up the spare height, which keeps the fields
  // together at the top.
  grid->setRowStretch(4, 1);
  return page;
}

QWidget* TfmOptions::buildGlobalTaxes() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  // Lays out one tax as a box with its rate and its two modes. The controls are created on the
  // page and move into the box here, so they are destroyed with it.
  const auto group = [page, l](const QString& title, const QString& rateCaption, QDoubleSpinBox* rate, QComboBox* in,
                               QComboBox* sale) {
    auto* g = new QGroupBox(title, page);
    auto* grid = new QGridLayout(g);
    rate->setParent(g);
    in->setParent(g);
    sale->setParent(g);
    grid->addWidget(label(rateCaption, rate, g), 0, 0);
    grid->addWidget(rate, 0, 1);
    grid->addWidget(label(QStringLiteral("при приходе"), in, g), 1, 0);
    grid->addWidget(in, 1, 1);
    grid->addWidget(label(QStringLiteral("при расходе"), sale, g), 2, 0);
    grid->addWidget(sale, 2, 1);
    grid->setColumnStretch(2, 1);
    l->addWidget(g);
  };
  seNDS = rateSpin(page, QStringLiteral("seNDS"));
  cbInCalcNDS = modeCombo(page, QStringLiteral("cbInCalcNDS"), false);
  cbSaleCalcNDS = modeCombo(page, QStringLiteral("cbSaleCalcNDS"), false);
  group(QStringLiteral("НДС"), QStringLiteral("Ставка НДС"), seNDS, cbInCalcNDS, cbSaleCalcNDS);
  seNSP = rateSpin(page, QStringLiteral("seNSP"));
  cbInCalcNSP = modeCombo(page, QStringLiteral("cbInCalcNSP"), false);
  // Only this combo offers the third mode, which adds the tax on top; the other three stop at 0
  // and 1.
  cbSaleCalcNSP = modeCombo(page, QStringLiteral("cbSaleCalcNSP"), true);
  group(QStringLiteral("НсП"), QStringLiteral("Ставка НсП"), seNSP, cbInCalcNSP, cbSaleCalcNSP);
  l->addStretch();
  return page;
}

// Adds a caption, a path field and a browse button in one grid row and returns the field. The grid
// must already sit on a widget, because that widget is taken as the parent. The path is not
// checked: it is kept as typed, even if no such folder exists.
QLineEdit* TfmOptions::addFolderRow(QGridLayout* grid, int row, const QString& caption, const QString& name) {
  QWidget* page = grid->parentWidget();
  auto* edit = new QLineEdit(page);
  edit->setObjectName(name);
  auto* button = new QPushButton(QStringLiteral("..."), page);
  button->setObjectName(name + QStringLiteral("Button"));
  // Buttons in a QDialog are auto-default unless told otherwise, and pressing Enter in a path
  // field could then open the folder dialog.
  button->setAutoDefault(false);
  button->setFixedWidth(32);
  grid->addWidget(label(caption, edit, page), row, 0);
  grid->addWidget(edit, row, 1);
  grid->addWidget(button, row, 2);
  connect(button, &QPushButton::clicked, this, [this, edit] {
    Guarded([this, edit] {
      const QString start = FolderBrowserStart(edit->text());
      const QString chosen = folderBrowser()
                                 ? folderBrowser()(this, start)
                                 : QFileDialog::getExistingDirectory(this, QStringLiteral("Выбор папки"), start);
      // An empty answer means the user cancelled, and the old path stays.
      if (!chosen.isEmpty()) edit->setText(chosen);
    });
  });
  return edit;
}

QWidget* TfmOptions::buildFolders() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  edBackupFolder = addFolderRow(grid, 0, QStringLiteral("Резервные копии базы данных"), QStringLiteral("edBackupFolder"));
  edDocFolder = addFolderRow(grid, 1, QStringLiteral("Шаблоны документов"), QStringLiteral("edDocFolder"));
  edRepFolder = addFolderRow(grid, 2, QStringLiteral("Шаблоны отчетов"), QStringLiteral("edRepFolder"));
  edTempFolder = addFolderRow(grid, 3, QStringLiteral("Временная папка"), QStringLiteral("edTempFolder"));
  edExportsFolder = addFolderRow(grid, 4, QStringLiteral("Файлы экспорта"), QStringLiteral("edExportsFolder"));
  cbUseDocTemp = new QCheckBox(QStringLiteral("Сохранять документы во временной папке"), page);
  cbUseDocTemp->setObjectName(QStringLiteral("cbUseDocTemp"));
  grid->addWidget(cbUseDocTemp, 5, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(6, 1);
  return page;
}

// The authorisation check box and its box stand beside the proxy box, not inside it, so
// cbUseProxyChange has to switch each of them. The rates address is left out of that: it applies
// with or without a proxy.
QWidget* TfmOptions::buildProxy() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  cbUseProxy = new QCheckBox(QStringLiteral("Использовать прокси-сервер"), page);
  cbUseProxy->setObjectName(QStringLiteral("cbUseProxy"));
  l->addWidget(cbUseProxy);

  gbProxy = new QGroupBox(QStringLiteral("Параметры прокси-сервера"), page);
  gbProxy->setObjectName(QStringLiteral("gbProxy"));
  auto* pg = new QGridLayout(gbProxy);
  edProxyServer = new QLineEdit(gbProxy);
  edProxyServer->setObjectName(QStringLiteral("edProxyServer"));
  seProxyPort = spin(gbProxy, QStringLiteral("seProxyPort"), 0, 65535);
  pg->addWidget(label(QStringLiteral("Сервер"), edProxyServer, gbProxy), 0, 0);
  pg->addWidget(edProxyServer, 0, 1);
  pg->addWidget(label(QStringLiteral("Порт"), seProxyPort, gbProxy), 0, 2);
  pg->addWidget(seProxyPort, 0, 3);
  pg->setColumnStretch(1, 1);
  l->addWidget(gbProxy);

  cbUseAuth = new QCheckBox(QStringLiteral("Использовать авторизацию"), page);
  cbUseAuth->setObjectName(QStringLiteral("cbUseAuth"));
  l->addWidget(cbUseAuth);

  gbAuth = new QGroupBox(QStringLiteral("Параметры авторизации"), page);
  gbAuth->setObjectName(QStringLiteral("gbAuth"));
  auto* ag = new QGridLayout(gbAuth);
  edAuthUsername = new QLineEdit(gbAuth);
  edAuthUsername->setObjectName(QStringLiteral("edAuthUsername"));
  edAuthPassword = new QLineEdit(gbAuth);
  edAuthPassword->setObjectName(QStringLiteral("edAuthPassword"));
  edAuthPassword->setEchoMode(QLineEdit::Password);
  ag->addWidget(label(QStringLiteral("Пользователь"), edAuthUsername, gbAuth), 0, 0);
  ag->addWidget(edAuthUsername, 0, 1);
  ag->addWidget(label(QStringLiteral("Пароль"), edAuthPassword, gbAuth), 1, 0);
  ag->addWidget(edAuthPassword, 1, 1);
  l->addWidget(gbAuth);

  // The rates download goes through the same proxy: its address belongs here.
  auto* gbRates = new QGroupBox(QStringLiteral("Загрузка курсов валют"), page);
  gbRates->setObjectName(QStringLiteral("gbRates"));
  auto* rg = new QGridLayout(gbRates);
  edRatesBaseUrl = new QLineEdit(gbRates);
  edRatesBaseUrl->setObjectName(QStringLiteral("edRatesBaseUrl"));
  edRatesBaseUrl->setPlaceholderText(QStringLiteral("официальные курсы Банка России (www.cbr.ru)"));
  rg->addWidget(label(QStringLiteral("Адрес сервиса (.tsv)"), edRatesBaseUrl, gbRates), 0, 0);
  rg->addWidget(edRatesBaseUrl, 0, 1);
  auto* ratesHint = new QLabel(QStringLiteral("Пусто — курсы загружаются с сервиса Банка России. Адрес сервиса, "
                                              "отдающего файлы «код_валюты.tsv», например "
                                              "https://rates.example.ru/tsv/cb/, заменяет его."),
                               gbRates);
  ratesHint->setWordWrap(true);
  rg->addWidget(ratesHint, 1, 0, 1, 2);
  rg->setColumnStretch(1, 1);
  l->addWidget(gbRates);

  btTestConnection = new QPushButton(QStringLiteral("Проверить"), page);
  btTestConnection->setObjectName(QStringLiteral("btTestConnection"));
  // As with the folder buttons, Enter in one of the fields must not start a connection test.
  btTestConnection->setAutoDefault(false);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btTestConnection);
  l->addLayout(row);
  l->addStretch();
  return page;
}

QWidget* TfmOptions::buildMail() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  auto* server = new QGroupBox(QStringLiteral("Сервер исходящей почты (SMTP)"), page);
  auto* sg = new QGridLayout(server);
  edSMTPServer = new QLineEdit(server);
  edSMTPServer->setObjectName(QStringLiteral("edSMTPServer"));
  edSMTPPort = spin(server, QStringLiteral("edSMTPPort"), 0, 65535);
  sg->addWidget(label(QStringLiteral("Сервер"), edSMTPServer, server), 0, 0);
  sg->addWidget(edSMTPServer, 0, 1);
  sg->addWidget(label(QStringLiteral("Порт"), edSMTPPort, server), 0, 2);
  sg->addWidget(edSMTPPort, 0, 3);
  cbSMTPAuth = new QCheckBox(QStringLiteral("Требуется авторизация"), server);
  cbSMTPAuth->setObjectName(QStringLiteral("cbSMTPAuth"));
  sg->addWidget(cbSMTPAuth, 1, 0, 1, 4);
  edSMTPLogin = new QLineEdit(server);
  edSMTPLogin->setObjectName(QStringLiteral("edSMTPLogin"));
  // The two captions are kept as members because cbSMTPAuthChange greys them together with their
  // fields.
  lbSMTPLogin = label(QStringLiteral("Пользователь"), edSMTPLogin, server);
  lbSMTPLogin->setObjectName(QStringLiteral("lbSMTPLogin"));
  edSMTPPassword = new QLineEdit(server);
  edSMTPPassword->setObjectName(QStringLiteral("edSMTPPassword"));
  edSMTPPassword->setEchoMode(QLineEdit::Password);
  lbSMTPPassword = label(QStringLiteral("Пароль"), edSMTPPassword, server);
  lbSMTPPassword->setObjectName(QStringLiteral("lbSMTPPassword"));
  sg->addWidget(lbSMTPLogin, 2, 0);
  sg->addWidget(edSMTPLogin, 2, 1, 1, 3);
  sg->addWidget(lbSMTPPassword, 3, 0);
  sg->addWidget(edSMTPPassword, 3, 1, 1, 3);
  sg->setColumnStretch(1, 1);
  l->addWidget(server);

  auto* sending = new QGroupBox(QStringLiteral("Рассылка"), page);
  auto* mg = new QGridLayout(sending);
  edFreq = spin(sending, QStringLiteral("edFreq"), 0, 6000);
  edTestEMail = new QLineEdit(sending);
  edTestEMail->setObjectName(QStringLiteral("edTestEMail"));
  mg->addWidget(label(QStringLiteral("Макс. к-во в минуту"), edFreq, sending), 0, 0);
  mg->addWidget(edFreq, 0, 1, Qt::AlignLeft);
  mg->addWidget(label(QStringLiteral("Адрес для проверки"), edTestEMail, sending), 1, 0);
  mg->addWidget(edTestEMail, 1, 1);
  mg->setColumnStretch(1, 1);
  l->addWidget(sending);
  l->addStretch();
  return page;
}

// Returns the part of a path up to and including its last separator, of either kind, as the folder
// to start browsing from. "C:\Data\docs" gives "C:\Data\", a path that ends in a separator comes
// back whole, and "docs" gives an empty string.
QString TfmOptions::FolderBrowserStart(const QString& text) {
  // lastIndexOf gives -1 for a missing separator, so the larger of the two is the last one
  // present, and it is negative only if there is none.
  const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  return cut < 0 ? QString() : text.left(cut + 1);
}

// Opening the window rereads options.ini into the global variables, so changes made to the file by
// hand come into force at that moment, even if the user then cancels.
void TfmOptions::loadLocal() {
  // A file that cannot be read is reported; the window then shows the values in force.
  Guarded([] { dmMain->LoadLocalOptions(); });
  edBackupFolder->setText(BackupFolder);
  edDocFolder->setText(DocFolder);
  edRepFolder->setText(RepFolder);
  edTempFolder->setText(TempFolder);
  edExportsFolder->setText(ExportsFolder);
  cbUseDocTemp->setChecked(UseDocTemp);
  cbUseProxy->setChecked(UseProxy);
  edProxyServer->setText(ProxyServer);
  seProxyPort->setValue(ProxyPort);
  cbUseAuth->setChecked(UseProxyAuth);
  edAuthUsername->setText(ProxyLogin);
  edAuthPassword->setText(ProxyPassword);
  edSMTPServer->setText(SmtpServer);
  edSMTPPort->setValue(SmtpPort);
  cbSMTPAuth->setChecked(SmtpUseAuth);
  edSMTPLogin->setText(SmtpLogin);
  edSMTPPassword->setText(SmtpPassword);
  edFreq->setValue(EmailSendFreq);
  edTestEMail->setText(EmailTestAddress);
  edRatesBaseUrl->setText(RatesBaseURL);
  // toggled is not emitted when setChecked leaves the state as it was. A proxy that is off and
  // stays off would trigger nothing, and its fields would remain enabled without these direct
  // calls. cbUseProxyChange covers the authorisation box as well.
  cbUseProxyChange();
  cbSMTPAuthChange();
}

void TfmOptions::loadGlobal() {
  // Read afresh, so that the window shows what another administrator may have saved since.
  db::Query& q = dmMain->qOptions;
  // The query may still be open from an earlier use; closing it makes open() run it again. It
  // stays open until a save or done() closes it.
  q.close();
  q.open();
  q.first();
  seTransitPeriod->setValue(VarToIntDef(columnValue(q, "TRANSIT_PERIOD")));
  SetComboItemID(cbRateCalcType, VarToIntDef(columnValue(q, "RATE_CALC_TYPE")));
  // Only 1 ticks the box. A Null shows as unticked and stays Null in the table unless the user
  // toggles it.
  cbShowUAProps->setChecked(VarToIntDef(columnValue(q, "SHOW_UA_PROPS")) == 1);
  cbAutoUpdateOutCurrRate->setChecked(VarToIntDef(columnValue(q, "AUTO_UPDATE_OUT_CURR_RATE")) == 1);
  seNDS->setValue(VarToFloatDef(columnValue(q, "NDS")));
  seNSP->setValue(VarToFloatDef(columnValue(q, "NSP")));
  SetComboItemID(cbInCalcNDS, VarToIntDef(columnValue(q, "IN_CALC_NDS")));
  SetComboItemID(cbSaleCalcNDS, VarToIntDef(columnValue(q, "SALE_CALC_NDS")));
  SetComboItemID(cbInCalcNSP, VarToIntDef(columnValue(q, "IN_CALC_NSP")));
  SetComboItemID(cbSaleCalcNSP, VarToIntDef(columnValue(q, "SALE_CALC_NSP")));
}

// Only the columns the user changed are written, as a data-bound row would post them:
// values the window merely showed (a Null read as 0, say) stay as they are.
void TfmOptions::watchGlobalEdits() {
  // Builds a slot that ignores the signal's value and only records the column. The pointer is
  // stored, not the text, so the argument must be a string literal. Setting a field back to its
  // old value does not remove the mark; the column is then written with the same value again.
  const auto mark = [this](const char* column) {
    return [this, column] { editedColumns_.insert(QString::fromLatin1(column)); };
  };
  connect(seTransitPeriod, &QSpinBox::valueChanged, this, mark("TRANSIT_PERIOD"));
  connect(cbRateCalcType, &QComboBox::currentIndexChanged, this, mark("RATE_CALC_TYPE"));
  connect(cbShowUAProps, &QCheckBox::toggled, this, mark("SHOW_UA_PROPS"));
  connect(cbAutoUpdateOutCurrRate, &QCheckBox::toggled, this, mark("AUTO_UPDATE_OUT_CURR_RATE"));
  connect(seNDS, &QDoubleSpinBox::valueChanged, this, mark("NDS"));
  connect(seNSP, &QDoubleSpinBox::valueChanged, this, mark("NSP"));
  connect(cbInCalcNDS, &QComboBox::currentIndexChanged, this, mark("IN_CALC_NDS"));
  connect(cbSaleCalcNDS, &QComboBox::currentIndexChanged, this, mark("SALE_CALC_NDS"));
  connect(cbInCalcNSP, &QComboBox::currentIndexChanged, this, mark("IN_CALC_NSP"));
  connect(cbSaleCalcNSP, &QComboBox::currentIndexChanged, this, mark("SALE_CALC_NSP"));
}

// Formats every column as an SQL literal, then keeps those marked by watchGlobalEdits. The names
// must match the ones used there letter for letter, or an edit is dropped without a message. If
// only the VAT rate was changed, the result is the single pair for NDS.
std::vector<std::pair<QString, QString>> TfmOptions::changedGlobals() const {
  // A combo without a selection, index -1, is written as NULL; it has no item number to store.
  const auto combo = [](const QComboBox* c) { return c->currentIndex() < 0 ? QStringLiteral("NULL") : SqlInt(GetComboItemID(c)); };
  const std::vector<std::pair<QString, QString>> all = {
      {QStringLiteral("TRANSIT_PERIOD"), SqlInt(seTransitPeriod->value())},
      {QStringLiteral("RATE_CALC_TYPE"), combo(cbRateCalcType)},
      {QStringLiteral("SHOW_UA_PROPS"), SqlBool(cbShowUAProps->isChecked())},
      {QStringLiteral("AUTO_UPDATE_OUT_CURR_RATE"), SqlBool(cbAutoUpdateOutCurrRate->isChecked())},
      {QStringLiteral("NDS"), SqlFloat(seNDS->value())},
      {QStringLiteral("NSP"), SqlFloat(seNSP->value())},
      {QStringLiteral("IN_CALC_NDS"), combo(cbInCalcNDS)},
      {QStringLiteral("SALE_CALC_NDS"), combo(cbSaleCalcNDS)},
      {QStringLiteral("IN_CALC_NSP"), combo(cbInCalcNSP)},
      {QStringLiteral("SALE_CALC_NSP"), combo(cbSaleCalcNSP)},
  };
  std::vector<std::pair<QString, QString>> changed;
  for (const auto& a : all)
    if (editedColumns_.count(a.first)) changed.push_back(a);
  return changed;
}

// Collects all local settings, including those in greyed-out fields, so a login survives while its
// option is off. The struct goes to the file as a whole, with no track of which values changed.
LocalOptions TfmOptions::localFromControls() const {
  LocalOptions o;
  o.backupFolder = edBackupFolder->text();
  o.docFolder = edDocFolder->text();
  o.repFolder = edRepFolder->text();
  o.tempFolder = edTempFolder->text();
  o.exportsFolder = edExportsFolder->text();
  o.useDocTemp = cbUseDocTemp->isChecked();
  o.useProxy = cbUseProxy->isChecked();
  o.proxyServer = edProxyServer->text();
  o.proxyPort = seProxyPort->value();
  o.useProxyAuth = cbUseAuth->isChecked();
  o.proxyLogin = edAuthUsername->text();
  o.proxyPassword = edAuthPassword->text();
  o.smtpServer = edSMTPServer->text();
  o.smtpPort = edSMTPPort->value();
  o.smtpUseAuth = cbSMTPAuth->isChecked();
  o.smtpLogin = edSMTPLogin->text();
  o.smtpPassword = edSMTPPassword->text();
  o.emailSendFreq = edFreq->value();
  o.emailTestAddress = edTestEMail->text();
  // The one step here that refuses input: a wrong address throws, which is why actSaveExecute
  // calls this function before it writes anything.
  o.ratesBaseUrl = NormalizeRatesBaseUrl(edRatesBaseUrl->text());
  return o;
}

void TfmOptions::cbUseProxyChange() {
  const bool on = cbUseProxy->isChecked();
  gbProxy->setEnabled(on);
  cbUseAuth->setEnabled(on);
  // With the proxy off, the login box is disabled whatever cbUseAuth says. The tick itself is left
  // as it is, so turning the proxy on again brings the earlier state back.
  if (on)
    cbUseAuthChange();
  else
    gbAuth->setEnabled(false);
}

void TfmOptions::cbUseAuthChange() { gbAuth->setEnabled(cbUseProxy->isChecked() && cbUseAuth->isChecked()); }

void TfmOptions::cbSMTPAuthChange() {
  const bool on = cbSMTPAuth->isChecked();
  // The casts give the braced list a single element type; labels and line edits mixed together
  // would not compile in this loop.
  for (QWidget* w : {static_cast<QWidget*>(lbSMTPLogin), static_cast<QWidget*>(edSMTPLogin),
                     static_cast<QWidget*>(lbSMTPPassword), static_cast<QWidget*>(edSMTPPassword)})
    w->setEnabled(on);
}

// Tests what is typed in the window, not what is saved, so a proxy can be tried and then
// cancelled. Without a proxy the struct keeps its defaults and the test connects directly. The
// address fetched is the fixed test address, not the rates address entered on the same page.
void TfmOptions::btTestConnectionClick() {
  HttpProxySettings proxy;
  if (cbUseProxy->isChecked()) {
    proxy.host = edProxyServer->text();
    proxy.port = seProxyPort->value();
    proxy.basicAuth = cbUseAuth->isChecked();
    if (proxy.basicAuth) {
      proxy.user = edAuthUsername->text();
      proxy.password = edAuthPassword->text();
    }
  }
  QString error;
  // The test runs in this thread, so the window does not react until it ends. The cursor is
  // restored before the message appears, or the user would face the message box with a wait
  // cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = TestHttpConnection(proxy, ConnectionTestAddress(), error);
  QApplication::restoreOverrideCursor();
  if (ok)
    ShowInfo(QStringLiteral("Тест соединения пройден успешно"));
  else
    ShowError(error);
}

void TfmOptions::actSaveExecute() {
  Guarded([this] {
    // A global value that was not saved is reported and the window stays open with the
    // edits, rather than warning about a restart for values that never reached the database.
    // The local values are checked first, so that a wrong one saves nothing at all.
    const LocalOptions local = localFromControls();
    // Commits the global values on its own, before the file is written. If it throws, options.ini
    // has not been touched.
    UpdateOptionsRow(changedGlobals());
    // Cleared only after the commit. If writing the file fails next, a second attempt finds no
    // marked columns, leaves the table alone and repeats just the local part.
    editedColumns_.clear();
    // The rows read when the window opened are out of date after the update.
    dmMain->qOptions.close();
    WriteLocalOptions(LocalOptionsFile(), local);
    // Reads the file back instead of applying the struct directly, so the values in force are the
    // ones the next start will read.
    dmMain->LoadLocalOptions();
    ShowWarning(kRestartWarning);
    frFormOK1->actFormOKExecute();
  });
}

void TfmOptions::actHelpExecute() { ShowHelpText(pnHelp->text()); }

// QDialog sends both accepting and rejecting through here, so the geometry is kept after a cancel
// too. A window that was never shown does not overwrite the stored geometry. The check on dmMain
// allows for the data module being gone already.
void TfmOptions::done(int result) {
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  if (dmMain) dmMain->qOptions.close();
  QDialog::done(result);
}

// Shows the window modally and returns what ShowModal gave. The inner block destroys the form
// before the global options are read again, and that happens after a cancel as well, so this copy
// of the program also picks up values saved elsewhere in the meantime.
int ShowOptions(QWidget* parent) {
  int tag = 0;
  {
    TfmOptions form(parent);
    tag = ShowModal(form);
  }
  dmMain->LoadGlobalOptions();
  return tag;
}
