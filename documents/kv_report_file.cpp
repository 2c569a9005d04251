#include "documents/kv_report_file.h"

#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"
#include "documents/kv_fr_preview.h"
#include "documents/kv_report_funcs.h"
#include "platform/report/designer.h"

namespace {

// Clears the engine when the caller's use of it ends, however it ends.
class ClearAfter {
 public:
  explicit ClearAfter(report::Report& r) : r_(r) {}
  ~ClearAfter() { r_.clear(); }

 private:
  report::Report& r_;
};

void design(report::Report& frReport, std::function<void()> openData = {}, bool standalone = false) {
  report::Designer designer(frReport);
  designer.openData = std::move(openData);
  designer.missingVariablesEmpty = standalone;
  ShowModal(designer);
}

}  // namespace

void OpenReportFile(report::Report& frReport, ReportFileKind kind, const QString& fileName) {
  try {
    if (kind == ReportFileKind::Layout) {
      frReport.loadFromFile(fileName);
      // the data module's function library serves the layout here too
      RegisterUBAddFunc();
      frReport.environment.userFunction = frReportUserFunction;
      // nothing connects in this mode: the preview says so and prints the data bands empty
      design(frReport, [] { throw report::Error(QStringLiteral("шаблон открыт как файл, без подключения к базе данных")); }, true);
    } else {
      frReport.loadPreparedReport(fileName);
      ShowPreparedReport(frReport, QStringLiteral("Предварительный просмотр"));
    }
  } catch (...) {
  }
}

bool ShowReportFile(report::Report& frReport, const QString& fileName, const QList<report::Variable>& variables,
                    const QString& caption, const QString& perRecordDataset) {
  ClearAfter clear(frReport);
  frReport.options.perRecordDataset = perRecordDataset;
  frReport.loadFromFile(fileName);
  frReport.environment.variables = variables;
  try {
    frReport.prepareReport();
  } catch (const report::Error& e) {
    ShowError(e.message());
    return false;
  }
  ShowPreparedReport(frReport, caption);
  return true;
}

void DesignReportFile(report::Report& frReport, const QString& fileName, const QList<report::Variable>& variables,
                      std::function<void()> openData) {
  ClearAfter clear(frReport);
  if (!fileName.isEmpty()) frReport.loadFromFile(fileName);
  frReport.environment.variables = variables;
  design(frReport, std::move(openData));
}

void InstallReportDialogs() {
  report::Designer::Dialogs d;
  d.askSave = [](QWidget*) {
    const MsgAnswer a = Messages::instance().show(MsgKind::Question, QStringLiteral("Сохранить изменения шаблона?"),
                                                  MsgButtons::YesNoCancel, DefaultCaption(MsgKind::Question));
    return a == MsgAnswer::Yes ? 1 : a == MsgAnswer::No ? 0 : -1;
  };
  d.showError = [](QWidget*, const QString& text) { ShowError(text); };
  d.runDialog = [](QDialog& dialog) { return ShowModal(dialog) == 1; };
  report::Designer::setDialogs(std::move(d));
  // the grid of the designer, per user beside the other window layouts
  report::Designer::setOptionsStore(
      [] {
        const QString key = GetRegistryPath() + QStringLiteral("\\frdesigner");
        report::DesignOptions o;
        o.showGrid = RegistryRead(key, QStringLiteral("ShowGrid"), o.showGrid).toBool();
        o.snap = RegistryRead(key, QStringLiteral("Snap"), o.snap).toBool();
        bool ok = false;
        const double grid = RegistryRead(key, QStringLiteral("Grid"), o.grid).toDouble(&ok);
        if (ok && grid >= 0.5 && grid <= 50) o.grid = grid;
        return o;
      },
      [](const report::DesignOptions& o) {
        const QString key = GetRegistryPath() + QStringLiteral("\\frdesigner");
        RegistryWrite(key, QStringLiteral("ShowGrid"), o.showGrid);
        RegistryWrite(key, QStringLiteral("Snap"), o.snap);
        RegistryWrite(key, QStringLiteral("Grid"), o.grid);
      });
}
