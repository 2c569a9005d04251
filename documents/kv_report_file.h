#pragma once
// Report files (".frf" layouts, ".frp" prepared reports) as the start-up, the documents window
// and the reports window use them, through the data module's report engine.

#include <QList>
#include <QString>

#include <functional>

#include "core/kv_startup.h"
#include "platform/report/engine.h"

// Report-file mode of the start-up (its ReportFileHook): a layout opens in the designer, a
// prepared report in the preview window. Whatever fails ends the mode without a message.
void OpenReportFile(report::Report& frReport, ReportFileKind kind, const QString& fileName);

// Preparing a report file and showing it: the file is loaded, the variables join the report's
// dictionary, the report is prepared (once per record of perRecordDataset when it is given)
// and shown modally in the preview window under the caption. A failure of preparing is shown
// in an error box with the expression it names and the result is false; a file that cannot be
// read raises. The report is cleared afterwards in every case.
bool ShowReportFile(report::Report& frReport, const QString& fileName, const QList<report::Variable>& variables,
                    const QString& caption, const QString& perRecordDataset = {});

// Opens the designer on a report file (an empty report for an empty name) with the variables
// in its dictionary; openData opens the datasets its preview needs (the master query) and
// raises with the reason when it cannot. The report is cleared afterwards in every case.
void DesignReportFile(report::Report& frReport, const QString& fileName, const QList<report::Variable>& variables,
                      std::function<void()> openData = {});

// Routes the designer's questions and error boxes through the program's message seam; the
// assembly calls it once.
void InstallReportDialogs();
