// The program's entry: checks, run mode, the objects that live for the whole run, the login,
// the message loop, and everything taken down again in order.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/assembly.h"
#include "app/session.h"
#include "app/termination.h"
#include "core/kv_about.h"
#include "core/kv_db_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_ending.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_update_window.h"
#include "documents/kv_def_files.h"
#include "documents/kv_fr_preview.h"
#include "documents/kv_report_file.h"
#include "platform/db/client.h"

namespace {

void freeDataModule() {
  delete dmMain;
  dmMain = nullptr;
}

void armWatchdogAtExit() { ArmEndingWatchdog(kEndingSeconds); }

// The engine, loaded by the first attachment, registers exit handlers of its own; ours run
// before them. Whichever way the process exits from now on, the watchdog watches the end.
void shutdownClientAtExit() {
  db::ShutdownClientAtExit();
  static bool armed = false;
  if (!armed) std::atexit(armWatchdogAtExit);
  armed = true;
}

// A run told to end after the login but before the main window took over: the user is marked
// logged out as the main window's closing would do.
void logOutQuietly() {
  if (!dmMain || CurrentUserID == 0) return;
  Guarded([] {
    if (!dmMain->Connected()) dmMain->Connect();
    dmMain->RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=") + QString::number(CurrentUserID));
  });
}

int runNormalWork(bool alone) {
  DebugMode = DebugMarkerExists();

  ProgramAssembly program;
  try {
    program = AssembleProgram();
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка запуска\r\n\r\n") + ExceptionText(e));
    freeDataModule();
    return 1;
  }
  TfmMain* main = program.main;
  // From here on the run takes its objects down in one order, whatever ends it.
  const auto end = [&main](int rc) {
    ArmEndingWatchdog(kEndingSeconds);
    SetTerminationAction({});
    delete fmAbout;
    fmAbout = nullptr;
    FreeFRPreview();
    delete main;
    freeDataModule();
    return rc;
  };
  if (!main) return end(1);  // the data module could not be created; the message has been shown

  // The folders are known now that the data module has read the local settings.
  if (alone) Guarded([] { RemoveLeftovers(); });
  ShareProgramRun();

  // A signal ends the run as "Выход" does: the main window's closing drops the user's locks and
  // marks the user logged out. Before the window is shown there is nothing to undo.
  SetTerminationAction([] {
    if (fmMain && fmMain->isVisible()) fmMain->close();
  });
  if (EndingRequested()) return end(0);

  if (!RunLogin()) return end(0);
  shutdownClientAtExit();  // the engine is loaded by now
  if (EndingRequested()) {
    logOutQuietly();
    return end(0);
  }
  const QString path = dmMain->GetDBPath();
  dmMain->Disconnect();
  if (!CheckAndUpdate(path, 999)) {
    if (EndingRequested()) {
      logOutQuietly();
      return end(0);
    }
    ShowError(QStringLiteral("Ошибка обновления базы данных"));
    return end(1);
  }
  if (!dmMain->Connected()) {
    try {
      dmMain->Connect();
    } catch (const std::exception& e) {
      ShowError(ConnectErrorText(path, e));
      return end(1);
    }
  }
  if (EndingRequested()) {
    logOutQuietly();
    return end(0);
  }

  fmAbout = new TfmAbout;
  main->show();
  const int rc = EndingRequested() ? 0 : QApplication::exec();
  if (main->isVisible()) main->close();
  return end(rc);
}

int run(QApplication& app) {
  if (!CheckStartup(app.arguments().mid(1))) return 1;
  if (EndingRequested()) return 0;
  // The upgrade, at start-up and in the database manager, installs the shipped definitions.
  dbupgrade::SetTemplateImporter(ImportDefinitionTemplate);

  if (ReportFileMode) {
    TdmMain holder(false);  // nothing connects in this mode
    report::Report frReport;
    InstallReportDialogs();
    ReportFileHook = [&frReport](ReportFileKind kind, const QString& file) { OpenReportFile(frReport, kind, file); };
    if (!EndingRequested()) RunReportFileMode();
    ArmEndingWatchdog(kEndingSeconds);
    FreeFRPreview();
    return 0;
  }

  // Leftovers of interrupted runs are removed only while no other run may be writing them.
  const bool alone = LockProgramRun();
  if (!SkipUDFCheck) {
    if (!CheckFirebirdAndUDF()) return 1;
    shutdownClientAtExit();  // the check loaded the engine
  }
  if (EndingRequested()) return 0;

  if (AdminMode) return RunDatabaseManager(alone);
  return runNormalWork(alone);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a signal at any moment from here on ends the run in order.
  InitEndingWatchdog();
  OwnTerminationSignals();
  QApplication app(argc, argv);
  StartTerminationHandling();
  QApplication::setApplicationName(QStringLiteral("Norvalis Дилерикс"));
  // Qt's own editors and calendars (date fields, number spinners, month names) speak Russian
  // whatever the system locale; the program's own texts use its fixed formats anyway.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Qt's own dialogs (file choosers, standard buttons) speak Russian too.
  QTranslator qtTranslator;
  if (qtTranslator.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTranslator);

  int rc = 1;
  // Whatever escapes the start, the login, the upgrade or the report-file mode is shown to the
  // user, and the program ends with a failure status rather than an abort without a word.
  try {
    rc = run(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ExceptionText(e).toLocal8Bit().constData());
    Guarded([&e] { ShowError(ExceptionText(e)); });
    rc = 1;
  } catch (...) {
    std::fprintf(stderr, "Неизвестная ошибка\n");
    Guarded([] { ShowError(QStringLiteral("Неизвестная ошибка")); });
    rc = 1;
  }
  ArmEndingWatchdog(kEndingSeconds);
  db::ShutdownClient();
  return rc;
}
