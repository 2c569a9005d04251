#include "app/assembly.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "app/session.h"
#include "core/kv_db_tools.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_payments.h"
#include "core/kv_main_service.h"
#include "core/kv_options.h"
#include "core/kv_ui.h"
#include "core/kv_users.h"
#include "documents/kv_car_xml.h"
#include "documents/kv_docs.h"
#include "documents/kv_export.h"
#include "documents/kv_fr_preview.h"
#include "documents/kv_mail_window.h"
#include "documents/kv_report_file.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "records/kv_bso.h"
#include "records/kv_car_commands.h"
#include "records/kv_contragents.h"
#include "records/kv_counters.h"
#include "records/kv_curr.h"
#include "records/kv_curr_rate.h"
#include "records/kv_dir_car.h"
#include "records/kv_dir_charges.h"
#include "records/kv_dir_common.h"
#include "records/kv_dir_complect.h"
#include "records/kv_dir_item_data.h"
#include "records/kv_dldb_tools.h"
#include "records/kv_launchers.h"
#include "records/kv_pay_sched.h"
#include "records/kv_pay_series.h"
#include "records/kv_price_list.h"

namespace {

// The timers, heartbeat and service commands live beside the main window; its menu commands
// and first-show steps reach them here.
TMainServices* AttachMainServices(TfmMain* main) {
  TMainServices::Hooks hooks;
  hooks.setClockPanelText = [main](const QString& text) { main->statusPanel(3)->setText(text); };
  hooks.refreshCars = [main](bool allColumns) { main->RefreshCars(allColumns); };
  hooks.openSelectedCars = [main] { return main->OpenSelectedCars(); };
  hooks.clearSelectedCars = [main] { return main->ClearSelectedCars(); };
  hooks.helpText = [] { return TfmMain::HelpText(); };
  hooks.showDocuments = [main] { main->actDocPrint->trigger(); };
  // The service writes into the window's own debug panel: there is one, the one the user sees.
  TMainServices::DebugPanel panel;
  panel.panel = main->pnDebug;
  panel.filter = main->lbFilter;
  panel.heartbeat = main->lbWLTS;
  panel.carId = main->lbID;
  panel.bar = main->lyDebugBar;
  auto* s = new TMainServices(main, hooks, nullptr, &panel);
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
  main->mnHelp->addSeparator();
  main->mnHelp->addActions({s->actWebSite, s->actWebSite2, s->actMailTo});
  main->service.heartbeat = [s] { s->RunHeartbeat(); };
  main->service.offerDailyRateUpdate = [s] { s->OfferDailyRateUpdate(); };
  main->service.startDocTestRun = [s] { s->StartDocTestRun(); };
  return s;
}

// The commands of the main window whose windows this version has and that live outside core.
void ConnectWindows(TfmMain* main) {
  main->ConnectCommand(main->actCarNew, [main] { CarNewExecute(main); });
  main->service.dropAbandonedRecords = [] { DropAbandonedNewCars(); };
  main->ConnectCommand(main->actCarCopy, [main] { CarCopyExecute(main); });
  main->ConnectCommand(main->actCarEdit, [main] { CarEditExecute(main); });
  main->ConnectCommand(main->actCarDel, [main] { CarDelExecute(main); });
  main->ConnectCommand(main->actCarSale, [main] { CarSaleExecute(main); });
  main->ConnectCommand(main->actCarMove, [main] { CarMoveExecute(main); });
  main->ConnectCommand(main->actCarReturn, [main] { CarReturnExecute(main); });
  // The export takes and drops its own selection of cars for the car XML.
  TfmExport::SetCarsXmlSource([main] { return ExportCarsXML(main->CarsSelection()); });
  main->ConnectCommand(main->actCarExport, [main] { TfmExport::Execute(main); });
  main->ConnectCommand(main->actDocPrint, [main] { DocPrintExecute(main); });
  main->ConnectCommand(main->actShowReports, [main] { ShowReportsExecute(main); });
  main->ConnectCommand(main->actMail, [main] {
    TfmMail fm(main);
    if (!fm.ShowMailing())
      ShowError(QStringLiteral("Не определена ни одна группа рассылки.\r\n\r\nУкажите для соответствующих клиентов адрес "
                               "\r\nE-Mail и группу рассылки."));
  });
  // After a sale the documents of the sale are offered through the command, so that the rights
  // check stands before them too.
  AfterSaleDocumentsCommand = [main] { main->actDocPrint->trigger(); };
  QObject::connect(main, &QObject::destroyed, [] { AfterSaleDocumentsCommand = nullptr; });
  main->ConnectCommand(main->actServiceOptions, [main] { ShowOptions(main); });
  main->ConnectCommand(main->actServiceUsers, [main] {
    TfmUsers fm(main);
    ShowModal(fm);
  });
  main->ConnectCommand(main->actDirCommon, [main] {
    TfmDirCommon fm(main);
    fm.ShowAll = 1;
    ShowModal(fm);
  });
  // Names shown in the car list may have changed in the register.
  main->ConnectCommand(main->actDirContra, [main] {
    ShowContragentsRegister(main);
    main->RefreshCars(false);
  });
  main->ConnectCommand(main->actDirBSO, [main] {
    TfmBSO fm(main);
    fm.PickMode = 0;  // the register
    fm.Execute();
  });
  main->ConnectCommand(main->actDirCars, [main] { ShowDirCar(main); });
  main->ConnectCommand(main->actDirComplect, [main] { ShowDirComplect(main); });
  main->ConnectCommand(main->actDirCharges, [main] { ShowDirCharges(main); });
  main->ConnectCommand(main->actDocCounters, [] { ShowCounters(); });
  // The price list stays out of the menus, as it always was; the command exists for code.
  main->ConnectCommand(main->actCarPriceList, [main] { ShowPriceList(main); });
  main->ConnectCommand(main->actCurr, [main] {
    TfmCurr fm(main);
    fm.Execute(0);  // browse mode
  });
  // The payments tab: the payment editor through its launchers, the series, the calendar.
  ConnectPaymentCommands(*main, {NewPayment, EditPayment, DeletePayment, RunPaymentSeries, [main] { ShowPaySched(main); }});
}

}  // namespace

ProgramAssembly AssembleProgram() {
  ProgramAssembly program;
  auto* main = new TfmMain;
  if (!main->created()) {
    delete main;
    return program;
  }
  SetAccessCheck(DefaultAccessCheck());
  InstallWorkerDialog();  // the users window edits a user through the directory item dialog
  // The heartbeat and the rate commands of the main window run the car-record tools.
  ServerClockCheckHook = [] { return CheckServerClock(); };
  OutPriceRatesHook = [](int carID, QString& message) { return RecalcOutPriceRates(carID, message); };
  // A rate missing during a list-price update or a conversion is asked of the user.
  CurrRateDialogHook = [](int currencyID, double& rate, const QDateTime& date) {
    return AskCurrRate(currencyID, rate, date);
  };
  AskRateHook = [](int currencyID, const QDateTime& date, double& rate) { return AskRate(currencyID, rate, date); };
  ShowCountersWindow = [] { ExecuteCounters(QApplication::activeWindow()); };
  // Templates, reports and text reports share the report functions and the data module's
  // generator; the generator lives as long as the main window, which goes before the data module.
  RegisterUBAddFunc();
  TubWordDocument::SetFiller(FillWordTemplate);
  auto* documents = new TdmDocuments(*dmMain, frReportUserFunction);
  InstallReportDialogs();
  main->service.createReportPreview = [] { CreateFRPreview(DmReport()); };
  QObject::connect(main, &QObject::destroyed, [documents] {
    FreeFRPreview();
    delete documents;
  });
  program.services = AttachMainServices(main);
  ConnectWindows(main);
  program.main = main;
  return program;
}
