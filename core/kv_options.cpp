#include <QFileInfo>

#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "platform/ini/ini.h"

void TdmMain::LoadLocalOptions() {
  const ini::IniFile f(GetAppDir() + QStringLiteral("/options.ini"));
  const QString s = QStringLiteral("options");
  auto str = [&](const char* key) { return f.readString(s, QString::fromLatin1(key)); };
  auto flag = [&](const char* key) { return str(key) == QLatin1String("1"); };
  BackupFolder = str("backup_folder");
  DocFolder = str("doc_folder");
  RepFolder = str("rep_folder");
  TempFolder = str("temp_folder");
  ExportsFolder = str("exports_folder");
  UseDocTemp = flag("use_doc_temp");
  UseProxy = flag("use_proxy");
  ProxyServer = str("proxy_server");
  ProxyPort = f.readInteger(s, QStringLiteral("proxy_port"), 3128);
  UseProxyAuth = flag("use_auth");
  ProxyLogin = str("auth_login");
  SmtpServer = str("email_smpt_server");
  SmtpPort = f.readInteger(s, QStringLiteral("email_smtp_port"), 25);
  SmtpUseAuth = flag("email_smtp_use_auth");
  SmtpLogin = str("email_smtp_login");
  EmailSendFreq = f.readInteger(s, QStringLiteral("email_send_freq"), 20);
  EmailTestAddress = str("email_test_email");
  // The two protected passwords are read by the settings code that holds their cipher.
  if (LoadProtectedPasswords) LoadProtectedPasswords(f);
}

std::function<void(const ini::IniFile&)> LoadProtectedPasswords;
