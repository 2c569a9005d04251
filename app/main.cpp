// The program's entry: checks, run mode, the objects that live for the whole run, the login,
// the message loop, and everything taken down again in order.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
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

namespace {

// The timers, heartbeat and service commands live beside the main window; its menu commands
// and first-show steps reach them here.
void AttachMainServices(TfmMain* main) {
  TMainServices::Hooks hooks;
  hooks.setClockPanelText = [main](const QString& text) { main->statusPanel(3)->setText(text); };
  hooks.refreshCars = [main](bool allColumns) { main->RefreshCars(allColumns); };
  hooks.openSelectedCars = [main] { return main->OpenSelectedCars(); };
  hooks.clearSelectedCars = [main] { return main->ClearSelectedCars(); };
  auto* s = new TMainServices(main, hooks);
  // The window's own actions carry the menus and keys; the service's copies leave the window
  // so that F1 and the others have one owner each.
  for (QAction* a : {s->actHelp, s->actManual, s->actSupportInfo, s->actAbout, s->actExit,
                     s->actUpdateOutPriceCurrRate, s->actUpdateAllOutPricesCurrRates, s->actCheckDB}) {
    main->removeAction(a);
    a->setShortcut({});
  }
  main->ConnectCommand(main->actHelp, [s] { s->actHelpExecute(); });
  main->ConnectCommand(main->actManual, [s] { s->actManualExecute(); });
  main->ConnectCommand(main->actSupportInfo, [s] { s->actSupportInfoExecute(); });
  main->ConnectCommand(main->actSystemAbout, [s] { s->actAboutExecute(); });
  main->ConnectCommand(main->actSystemExit, [s] { s->actExitExecute(); });
  main->ConnectCommand(main->actUpdateOutPriceCurrRate, [s] { s->actUpdateOutPriceCurrRateExecute(); });
  main->ConnectCommand(main->actUpdateAllOutPricesCurrRates, [s] { s->actUpdateAllOutPricesCurrRatesExecute(); });
  main->ConnectCommand(main->actValidateDB, [s] { s->actCheckDBExecute(); });
  main->actValidateDB->setVisible(false);  // reachable from code only, as it always was
  main->mnService->addAction(s->actDistortData);
  main->mnHelp->addSeparator();
  main->mnHelp->addActions({s->actWebSite, s->actWebSite2, s->actMailTo});
  main->service.heartbeat = [s] { s->RunHeartbeat(); };
  main->service.offerDailyRateUpdate = [s] { s->OfferDailyRateUpdate(); };
  main->service.startDocTestRun = [s] { s->StartDocTestRun(); };
}

}  // namespace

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
  AttachMainServices(main);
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
