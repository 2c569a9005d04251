// The program's entry: checks, run mode, the objects that live for the whole run, the login,
// the message loop, and everything taken down again in order.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "app/assembly.h"
#include "app/session.h"
#include "app/termination.h"
#include "core/kv_about.h"
#include "core/kv_db_tools.h"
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

int runNormalWork() {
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
  if (!main) {
    freeDataModule();
    return 1;  // the data module could not be created; the message has been shown
  }
  // A signal ends the run as "Выход" does: the main window's closing drops the user's locks
  // and marks the user logged out. Before the window is shown there is nothing to undo.
  InstallTerminationHandlers([] {
    if (fmMain && fmMain->isVisible()) fmMain->close();
  });

  if (!RunLogin()) {
    delete main;
    freeDataModule();
    return 0;
  }
  db::ShutdownClientAtExit();  // the engine is loaded by now
  TakeOverTerminationSignals();
  if (TerminationSignal()) {
    delete main;
    freeDataModule();
    return 0;
  }
  const QString path = dmMain->GetDBPath();
  dmMain->Disconnect();
  if (!CheckAndUpdate(path, 999)) {
    ShowError(QStringLiteral("Ошибка обновления базы данных"));
    delete main;
    freeDataModule();
    return 1;
  }
  if (!dmMain->Connected()) {
    try {
      dmMain->Connect();
    } catch (const std::exception& e) {
      ShowError(QStringLiteral("Ошибка подключения к базе данных\r\n\r\nВозможно не запущен Firebird\r\n\r\n") +
                ExceptionText(e));
      delete main;
      freeDataModule();
      return 1;
    }
  }

  fmAbout = new TfmAbout;
  main->show();
  const int rc = TerminationSignal() ? 0 : QApplication::exec();
  if (TerminationSignal() && main->isVisible()) main->close();
  delete fmAbout;
  fmAbout = nullptr;
  FreeFRPreview();
  delete main;
  freeDataModule();
  return rc;
}

int run(QApplication& app) {
  if (!CheckStartup(app.arguments().mid(1))) return 1;
  // The upgrade, at start-up and in the database manager, installs the shipped definitions.
  dbupgrade::SetTemplateImporter(ImportDefinitionTemplate);

  if (ReportFileMode) {
    TdmMain holder(false);  // nothing connects in this mode
    report::Report frReport;
    InstallReportDialogs();
    ReportFileHook = [&frReport](ReportFileKind kind, const QString& file) { OpenReportFile(frReport, kind, file); };
    RunReportFileMode();
    FreeFRPreview();
    return 0;
  }

  if (!SkipUDFCheck) {
    if (!CheckFirebirdAndUDF()) return 1;
    db::ShutdownClientAtExit();  // the check loaded the engine
  }

  if (AdminMode) return RunDatabaseManager();
  return runNormalWork();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
  db::ShutdownClient();
  return rc;
}
