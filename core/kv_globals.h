#pragma once
// Process-wide values of the program: start-up flags, the environment, the current user and
// database, the settings read from "options.ini" and from OPTIONS.

#include <QString>

// ---- start-up flags (set once by CheckStartup)
extern bool AdminMode;
extern bool SkipUDFCheck;
extern bool DocTestRunMode;
extern bool AutoLoginMode;
extern bool ReportFileMode;
extern bool DebugMode;
extern QString ReportFileName;

// ---- environment
extern const QString ProgramVersion;  // "8.8.59.67"
extern const QString ProductName;     // "Дилерикс"
extern const QString MakerName;       // "Norvalis"
extern const QString RegistryBase;    // "Software\Norvalis\Dilerix"
extern const int RegistryVersion;     // 80

// ---- the session
extern int CurrentUserID;
extern QString CurrentDBName;
extern QString CurrentDBPath;
extern QString CurrentDBUID;       // "<нет>" until a database is connected
extern int NationalCurrencyID;     // 810 at load
extern QString NationalCurrencyName;

// ---- database credentials from "connect.ini"
extern QString ConnectUser;
extern QString ConnectPassword;

// ---- local settings ("options.ini")
extern QString BackupFolder, DocFolder, RepFolder, TempFolder, ExportsFolder;
extern bool UseDocTemp;
extern bool UseProxy;
extern QString ProxyServer;
extern int ProxyPort;
extern bool UseProxyAuth;
extern QString ProxyLogin, ProxyPassword;
extern QString SmtpServer;
extern int SmtpPort;
extern bool SmtpUseAuth;
extern QString SmtpLogin, SmtpPassword;
extern int EmailSendFreq;
extern QString EmailTestAddress;
// The ".tsv" exchange-rate service chosen in the settings; empty: the central bank's service.
extern QString RatesBaseURL;

// ---- global settings (OPTIONS)
extern double OptionNDS, OptionNSP;
extern int OptionTransitPeriod;
extern int OptionInCalcNDS, OptionSaleCalcNDS, OptionInCalcNSP, OptionSaleCalcNSP;
extern int OptionDBVersion;
extern QString OptionDBUID;
extern int OptionRateCalcType;

// "CR_DIRECT", "CR_CROSS" or "CR_MIX" by OptionRateCalcType; empty for any other value.
QString RateProcName();

// ---- folders
// The folder of the program file, without a trailing separator. Tests may point it elsewhere.
QString GetAppDir();
void SetAppDirForTesting(const QString& dir);
QString GetBackupDir();
QString GetDocsDir();
QString GetRepsDir();
QString GetWorkTempDir();
QString GetExportsDir();
QString GetRegistryPath();  // "Software\Norvalis\Dilerix\80"
QString GetWinTempDir();    // the system's temporary folder, no trailing separator
QString GetVersionText();   // ProgramVersion with every ".0" replaced by "."

