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

// ---- runs and what interrupted runs leave behind

// Every run of the program holds a lock shared with the user's other runs for its whole life.
// True when no other run of this user is under way: the lock is then held alone until
// ShareProgramRun, so that no run starts writing what RemoveLeftovers is about to remove.
bool LockProgramRun();
void ShareProgramRun();

// The name pattern (for QTemporaryFile) of a document's working copy, made beside the output
// file and renamed over it once filled: ".~" + the output's base name + "." + this process's id
// + ".XXXXXX." + the output's suffix. The process id tells a leftover from the copy of a run
// still under way.
QString DocumentWorkingCopyPattern(const QString& outputFile);

// Removes what interrupted runs left behind, only files of the program's own naming: a backup's
// hidden ".NAME.part" in the backup folder, a restore's "NAME.restoring" and ".NAME.restoring"
// beside the local databases of the list, and the working copies of documents whose run has
// ended in the documents' working folders; none that a process holds open. Call it only when
// LockProgramRun said this run is alone, after the local settings (the folders) have been read.
// Answers the files removed.
QStringList RemoveLeftovers();
