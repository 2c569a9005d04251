#pragma once
// Settings of the program. Global settings are the one row of OPTIONS, the same for every
// workstation; local settings are "options.ini" in the program folder, one per workstation.
// Both are copied into the process-wide values of kv_globals.h. Here: the local file with
// its two protected passwords, what the HTTP and SMTP clients take from it, and the
// administrators' window that edits both stores.

#include <QDialog>
#include <QString>

#include <functional>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TfrFormOK;

// ---- "options.ini"

// Everything the file holds, with the defaults of a file that lacks a key.
struct LocalOptions {
  QString backupFolder, docFolder, repFolder, tempFolder, exportsFolder;
  bool useDocTemp = false;
  bool useProxy = false;
  QString proxyServer;
  int proxyPort = 3128;
  bool useProxyAuth = false;
  QString proxyLogin, proxyPassword;
  QString smtpServer;
  int smtpPort = 25;
  bool smtpUseAuth = false;
  QString smtpLogin, smtpPassword;
  int emailSendFreq = 20;
  QString emailTestAddress;
  // The exchange-rate service that serves "<address><code>.tsv"; empty: the central bank's.
  QString ratesBaseUrl;

  bool operator==(const LocalOptions&) const = default;
};

// The program folder's "options.ini".
QString LocalOptionsFile();

// A missing file reads as all defaults; a password that does not decipher as empty text.
// A file that exists but cannot be read throws ini::Error.
LocalOptions ReadLocalOptions(const QString& path);
// Writes every key of section "options" (passwords protected, booleans "1"/"0") and keeps
// whatever else the file holds. Throws ini::Error (the file stays as it was) or the
// cipher's error for a password with a character outside Windows-1251.
void WriteLocalOptions(const QString& path, const LocalOptions& options);

// The process-wide values of kv_globals.h as one set, and back.
LocalOptions CurrentLocalOptions();
void ApplyLocalOptions(const LocalOptions& options);

// ---- the protected passwords

// The protected form written to the file: DES under the installation's pass phrase, Base64.
QString EncryptOptionPassword(const QString& text);
// The plain form. With Quiet a value that does not decipher gives empty text; without it
// the error propagates for the caller to show.
QString DecryptOptionPassword(const QString& text, bool Quiet);

// ---- what the network clients take from the local settings

// Proxy of an HTTP client. An empty host means no proxy at all, whatever the environment
// (http_proxy and the like) says.
struct HttpProxySettings {
  QString host;
  int port = 0;
  bool basicAuth = false;
  QString user;
  QString password;
};

// Clears the proxy, then sets it from UseProxy, ProxyServer, ProxyPort, UseProxyAuth,
// ProxyLogin and ProxyPassword.
void SetupHTTPProxy(HttpProxySettings& proxy);

// Gives a libcurl handle (CURL*) the proxy: only these settings decide, so without a proxy
// host no proxy is used, whatever http_proxy and the like of the environment say. Returns the
// CURLcode of the first option that failed, 0 when all were taken.
int ApplyHttpProxy(void* curl, const HttpProxySettings& proxy);

struct SmtpSettings {
  enum class Auth { None, Default };
  Auth auth = Auth::None;
  QString user;
  QString password;
  QString host;
  int port = 25;
};

// Sets the mail server from SmtpServer, SmtpPort, SmtpUseAuth, SmtpLogin and SmtpPassword;
// without authentication the user name and password are cleared.
bool SetupSmtp(SmtpSettings& smtp);

// A transfer to url that libcurl ended with curlCode, told as the user reads it: a Russian
// sentence naming the server (or the proxy, where the proxy is what failed) first, the
// library's own words (libraryWords) on a line of their own below it.
QString HttpFailureText(int curlCode, const QString& url, const HttpProxySettings& proxy, const QString& libraryWords);

// Fetches an address through the proxy settings with a short timeout. False with the
// error text (HttpFailureText) when no answer came or the server answered with an error status.
bool TestHttpConnection(const HttpProxySettings& proxy, const QString& url, QString& error, int timeoutSeconds = 10);

// The public page the connection test fetches (a setting of the build).
QString ConnectionTestAddress();

// The address of a ".tsv" rates service as the settings keep it: trimmed, http or https with
// a host, ending in "/". Empty stays empty (the central bank's service). Anything else is
// refused with a Russian message (std::runtime_error).
QString NormalizeRatesBaseUrl(const QString& address);

// ---- OPTIONS

// Writes column values (SQL literals) into the one row of OPTIONS in one transaction. Unless
// exactly one row changed, nothing is kept and an error is thrown.
void UpdateOptionsRow(const std::vector<std::pair<QString, QString>>& assignments);

// ---- the settings window

class TubWindowState;
class TfmOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfmOptions(QWidget* parent = nullptr);

  // Save: the changed global values go into OPTIONS, every local value into "options.ini",
  // the local values are reloaded, the restart warning is shown and the window closes with
  // tag 1. Any failure is shown and the window stays open.
  void actSaveExecute();
  // The connection test with the proxy values as they stand in the editors.
  void btTestConnectionClick();
  // The help text in the shared help window.
  void actHelpExecute();

  // The folder the browser of a folder editor starts in: the one that holds its text.
  static QString FolderBrowserStart(const QString& text);

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QTabWidget* pcMain;
  QTabWidget* pcGlobal;
  QTabWidget* pcLocal;
  QLabel* pnHelp;

  // "Глобальные"
  QSpinBox* seTransitPeriod;
  QComboBox* cbRateCalcType;
  QCheckBox* cbShowUAProps;
  QCheckBox* cbAutoUpdateOutCurrRate;
  QDoubleSpinBox* seNDS;
  QDoubleSpinBox* seNSP;
  QComboBox* cbInCalcNDS;
  QComboBox* cbSaleCalcNDS;
  QComboBox* cbInCalcNSP;
  QComboBox* cbSaleCalcNSP;

  // "Локальные"
  QLineEdit* edBackupFolder;
  QLineEdit* edDocFolder;
  QLineEdit* edRepFolder;
  QLineEdit* edTempFolder;
  QLineEdit* edExportsFolder;
  QCheckBox* cbUseDocTemp;
  QCheckBox* cbUseProxy;
  QGroupBox* gbProxy;
  QLineEdit* edProxyServer;
  QSpinBox* seProxyPort;
  QCheckBox* cbUseAuth;
  QGroupBox* gbAuth;
  QLineEdit* edAuthUsername;
  QLineEdit* edAuthPassword;
  QPushButton* btTestConnection;
  QLineEdit* edSMTPServer;
  QSpinBox* edSMTPPort;
  QCheckBox* cbSMTPAuth;
  QLabel* lbSMTPLogin;
  QLineEdit* edSMTPLogin;
  QLabel* lbSMTPPassword;
  QLineEdit* edSMTPPassword;
  QSpinBox* edFreq;
  QLineEdit* edTestEMail;
  QLineEdit* edRatesBaseUrl;

  TfrFormOK* frFormOK1;

  // The folder browser behind the folder editors' buttons: (window, start) -> the chosen
  // folder, empty when none was chosen. Tests put their own in.
  using FolderBrowser = std::function<QString(QWidget* parent, const QString& start)>;
  static void setFolderBrowser(FolderBrowser browser);

  // The page that holds the help text, shown in the help window.
  static QString HelpText();

 public slots:
  void done(int result) override;

 private:
  QWidget* buildGlobalGeneral();
  QWidget* buildGlobalTaxes();
  QWidget* buildFolders();
  QWidget* buildProxy();
  QWidget* buildMail();
  QLineEdit* addFolderRow(QGridLayout* grid, int row, const QString& caption, const QString& name);

  void loadLocal();
  void loadGlobal();
  void watchGlobalEdits();
  LocalOptions localFromControls() const;
  std::vector<std::pair<QString, QString>> changedGlobals() const;

  void cbUseProxyChange();
  void cbUseAuthChange();
  void cbSMTPAuthChange();

  std::set<QString> editedColumns_;
};

// The administrators' "Параметры" command: the window modally, then the global settings
// are read again whatever the answer. Returns the window's tag.
int ShowOptions(QWidget* parent = nullptr);
