#include "documents/kv_report_file.h"

#include "core/kv_ui.h"
#include "documents/kv_fr_preview.h"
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
  report::Designer::setDialogs(std::move(d));
}
