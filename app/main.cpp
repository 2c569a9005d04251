// The program's entry: checks, run mode, the objects that live for the whole run, the login,
// the message loop, and everything taken down again in order.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/session.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "core/kv_about.h"
#include "core/kv_main_service.h"
#include "records/kv_dir_item_data.h"
#include "records/kv_dldb_tools.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Norvalis Дилерикс"));
  QApplication::setApplicationDisplayName(QStringLiteral("Norvalis Дилерикс"));
  // Qt's own dialogs (file choosers, standard buttons) speak Russian too.
  QTranslator qtTranslator;
  if (qtTranslator.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTranslator);

  if (!CheckStartup(app.arguments().mid(1))) return 1;

  if (ReportFileMode) {
    TdmMain holder(false);  // holds the report engine; nothing connects in this mode
    RunReportFileMode();
    return 0;
  }

  if (!SkipUDFCheck && !CheckFirebirdAndUDF()) return 1;

  if (AdminMode) {
    QApplication::setApplicationDisplayName(QStringLiteral("Дилерикс 2004 - менеджер баз данных"));
    return RunDatabaseManager();
  }

  DebugMode = DebugMarkerExists();

  auto* main = new TfmMain;
  if (!main->created()) {
    delete main;
    return 1;
  }
  SetAccessCheck(DefaultAccessCheck());
  InstallWorkerDialog();  // the users window edits a user through the directory item dialog
  // The heartbeat and the rate commands of the main window run the car-record tools.
  ServerClockCheckHook = [] { return CheckServerClock(); };
  OutPriceRatesHook = [](int carID, QString& message) { return RecalcOutPriceRates(carID, message); };

  if (!RunLogin()) {
    delete main;
    delete dmMain;
    dmMain = nullptr;
    return 0;
  }
  const QString path = dmMain->GetDBPath();
  dmMain->Disconnect();
  if (!CheckAndUpdate(path, 999)) {
    ShowError(QStringLiteral("Ошибка обновления базы данных"));
    delete main;
    delete dmMain;
    return 1;
  }
  if (!dmMain->Connected()) {
    try {
      dmMain->Connect();
    } catch (const std::exception&) {
      ShowError(QStringLiteral("Ошибка подключения к базе данных\r\n\r\nВозможно не запущен Firebird"));
      delete main;
      delete dmMain;
      return 1;
    }
  }

  fmAbout = new TfmAbout;
  main->show();
  const int rc = QApplication::exec();
  delete fmAbout;
  fmAbout = nullptr;
  delete main;
  delete dmMain;
  dmMain = nullptr;
  return rc;
}
