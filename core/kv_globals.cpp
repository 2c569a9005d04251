/*
 * Holds program-wide settings with their starting values and derives folder paths, the registry
 * path and a few texts from them. The variables are plain globals without locking, and the
 * functions read them at each call, so a changed setting shows in the next result.
 */
#include "core/kv_globals.h"

#include <QCoreApplication>
#include <QDir>

#include "core/helpers/ub_global_tools.h"

bool AdminMode = false;
bool SkipUDFCheck = false;
bool DocTestRunMode = false;
bool AutoLoginMode = false;
bool ReportFileMode = false;
bool DebugMode = false;
QString ReportFileName;

// A const at namespace scope is private to its file unless an extern declaration comes before it.
const QString ProgramVersion = QStringLiteral("8.8.59.67");
const QString ProductName = QStringLiteral("Дилерикс");
const QString MakerName = QStringLiteral("Norvalis");
const QString RegistryBase = QStringLiteral("Software\\Norvalis\\Dilerix");
const int RegistryVersion = 80;

int CurrentUserID = 0;
QString CurrentDBName;
QString CurrentDBPath;
QString CurrentDBUID = QStringLiteral("<нет>");
int NationalCurrencyID = 810;
QString NationalCurrencyName;

QString ConnectUser = QStringLiteral("SYSDBA");
// QStringLiteral is built at compile time, so the macro must expand to a string literal.
QString ConnectPassword = QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD);

// An empty folder setting means the default subfolder of the program folder; see configuredOr.
QString BackupFolder, DocFolder, RepFolder, TempFolder, ExportsFolder;
bool UseDocTemp = false;
bool UseProxy = false;
QString ProxyServer;
int ProxyPort = 3128;
bool UseProxyAuth = false;
QString ProxyLogin, ProxyPassword;
QString SmtpServer;
int SmtpPort = 25;
bool SmtpUseAuth = false;
QString SmtpLogin, SmtpPassword;
int EmailSendFreq = 20;
QString EmailTestAddress;
QString RatesBaseURL;

double OptionNDS = 0, OptionNSP = 0;
int OptionTransitPeriod = 0;
int OptionInCalcNDS = 0, OptionSaleCalcNDS = 0, OptionInCalcNSP = 0, OptionSaleCalcNSP = 0;
int OptionDBVersion = 0;
QString OptionDBUID;
int OptionRateCalcType = 0;

// Any type outside 0 to 2 gives an empty name, which callers have to expect.
QString RateProcName() {
  switch (OptionRateCalcType) {
    case 0:
      return QStringLiteral("CR_DIRECT");
    case 1:
      return QStringLiteral("CR_CROSS");
    case 2:
      return QStringLiteral("CR_MIX");
    default:
      return {};
  }
}

namespace {
// Being a function-local static, the string is created on first use and does not depend on the
// initialisation order of globals.
QString& appDirOverride() {
  static QString dir;
  return dir;
}

// With the program in /opt/app and no setting, "backup" gives /opt/app/backup. The folder is only
// named here, not created.
QString configuredOr(const QString& configured, const QString& sub) {
  if (!configured.isEmpty()) return AddPathDelimiter(configured);
  return GetAppDir() + u'/' + sub;
}
}  // namespace

// A test override is returned exactly as it was set. Otherwise trailing slashes are cut, but a
// lone "/" is kept.
QString GetAppDir() {
  if (!appDirOverride().isEmpty()) return appDirOverride();
  QString dir = QCoreApplication::applicationDirPath();
  while (dir.size() > 1 && dir.endsWith(u'/')) dir.chop(1);
  return dir;
}

// Passing an empty string brings the real program folder back.
void SetAppDirForTesting(const QString& dir) { appDirOverride() = dir; }

QString GetBackupDir() { return configuredOr(BackupFolder, QStringLiteral("backup")); }
QString GetDocsDir() { return configuredOr(DocFolder, QStringLiteral("docs")); }
QString GetRepsDir() { return configuredOr(RepFolder, QStringLiteral("reps")); }
QString GetWorkTempDir() { return configuredOr(TempFolder, QStringLiteral("temp")); }
QString GetExportsDir() { return configuredOr(ExportsFolder, QStringLiteral("exports")); }

// With the present version number the path ends in "\80".
QString GetRegistryPath() { return RegistryBase + u'\\' + QString::number(RegistryVersion); }

QString GetWinTempDir() {
  QString dir = QDir::tempPath();
  // Drops one trailing separator of either kind, so "/tmp/" becomes "/tmp", while a single "/"
  // stays.
  if (dir.size() > 1 && (dir.endsWith(u'/') || dir.endsWith(u'\\'))) dir.chop(1);
  return dir;
}

QString GetVersionText() {
  QString v = ProgramVersion;
  // Works on a copy and turns "8.08" into "8.8"; the present version contains no ".0" and comes
  // out unchanged.
  v.replace(QLatin1String(".0"), QLatin1String("."));
  return v;
}
