#include "core/kv_startup.h"

#include <QFileInfo>

#include "core/helpers/ub_formats.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"

QString DocTestSwitch() { return QStringLiteral(DILERIX_DOC_TEST_SWITCH); }
QString AutoLoginSwitch() { return QStringLiteral(DILERIX_AUTO_LOGIN_SWITCH); }

bool DebugMarkerExists() { return QFileInfo::exists(GetAppDir() + QStringLiteral("/admin.norvalis")); }

bool CheckStartup(const QStringList& arguments) {
  // The program reads and writes numbers and dates in its own fixed formats; the check
  // proves those formats work whatever the system's regional settings are.
  if (!fmt::parseNumber(QStringLiteral("1,5")) || !fmt::parseDateTime(QStringLiteral("31.12.2000 23:59:59"))) {
    ShowError(QStringLiteral("Региональные установки операционной системы не соответствуют\r\nтребованиям программы "
                             "Дилерикс.\r\n\r\nУстановите в качестве основного языка русский или украинский."));
    return false;
  }
  try {
    if (arguments.isEmpty()) return true;
    const QString p = arguments.first();
    const QString app = GetAppDir();
    AdminMode = p == QLatin1String("admin") || p == QLatin1String("-admin") || p == QLatin1String("/admin");
    if (p == QLatin1String("client") || p == QLatin1String("-client") || p == QLatin1String("/client"))
      SkipUDFCheck = true;
    else
      SkipUDFCheck = QFileInfo::exists(app + QStringLiteral("/ignore_udf")) ||
                     QFileInfo::exists(app + QStringLiteral("/ignore_udf.txt"));
    DocTestRunMode = p == DocTestSwitch();
    AutoLoginMode = p == AutoLoginSwitch() || DocTestRunMode;
    if (!AdminMode && !SkipUDFCheck && !AutoLoginMode && QFileInfo(p).isFile()) {
      ReportFileMode = true;
      ReportFileName = p;
    }
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка в строке параметров"));
    return false;
  }
  return true;
}

std::function<void(ReportFileKind, const QString&)> ReportFileHook;

void RunReportFileMode() {
  const QString ext = QFileInfo(ReportFileName).suffix().toUpper();
  const bool layout = ext == QLatin1String("FRF");
  if (!layout && ext != QLatin1String("FRP")) {
    ShowError(QStringLiteral("Неверный формат файла"));
    return;
  }
  // A version without the report engine says so rather than ending without a word.
  if (!ReportFileHook) {
    ShowError(QStringLiteral("Файлы отчетов в этой версии программы не открываются."));
    return;
  }
  if (!layout) {
    ReportFileHook(ReportFileKind::Prepared, ReportFileName);
    return;
  }
  // Errors while loading or designing a layout end the mode quietly.
  try {
    ReportFileHook(ReportFileKind::Layout, ReportFileName);
  } catch (...) {
  }
}
