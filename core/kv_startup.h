#pragma once
// The start-up checks and the command line.

#include <QString>
#include <QStringList>
#include <functional>

// Checks the number and date formats the program relies on and reads the first command-line
// parameter (arguments without the program name) into the start-up flags. False: the
// program must end; the message has been shown.
bool CheckStartup(const QStringList& arguments);

// The debug-mode marker "admin.norvalis" in the program folder.
bool DebugMarkerExists();

// Report-file mode: opens a ".frf" layout in the designer or shows a ".frp" prepared report;
// any other file gets "Неверный формат файла". The report engine plugs in through the hook.
enum class ReportFileKind { Layout, Prepared };
extern std::function<void(ReportFileKind kind, const QString& path)> ReportFileHook;
void RunReportFileMode();

// The values of the two hidden switches of the build.
QString DocTestSwitch();
QString AutoLoginSwitch();
