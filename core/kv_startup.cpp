#include "core/kv_startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"

QString DocTestSwitch() { return QStringLiteral(DILERIX_DOC_TEST_SWITCH); }
QString AutoLoginSwitch() { return QStringLiteral(DILERIX_AUTO_LOGIN_SWITCH); }

bool DebugMarkerExists() { return QFileInfo::exists(GetAppDir() + QStringLiteral("/admin.norvalis")); }

bool CheckStartup(const QStringList& arguments) {
  // The program reads and writes numbers and dates in its own fixed formats; the check
  // proves those formats work whatever the system's regional settings are.
  if (!fmt::parseNumber(QStringLiteral("1,5")) || !fmt::parseDateTime(QStringLiteral("31.12.2000 23:59:59"))) {
    ShowError(QStringLiteral("Региональные установки операционной системы не соответствуют\r\nтребованиям программы "
                             "Дилерикс.\r\n\r\nУстановите в качестве основного языка русский или украинский."));
    return false;
  }
  try {
    if (arguments.isEmpty()) return true;
    const QString p = arguments.first();
    const QString app = GetAppDir();
    AdminMode = p == QLatin1String("admin") || p == QLatin1String("-admin") || p == QLatin1String("/admin");
    if (p == QLatin1String("client") || p == QLatin1String("-client") || p == QLatin1String("/client"))
      SkipUDFCheck = true;
    else
      SkipUDFCheck = QFileInfo::exists(app + QStringLiteral("/ignore_udf")) ||
                     QFileInfo::exists(app + QStringLiteral("/ignore_udf.txt"));
    DocTestRunMode = p == DocTestSwitch();
    AutoLoginMode = p == AutoLoginSwitch() || DocTestRunMode;
    if (!AdminMode && !SkipUDFCheck && !AutoLoginMode && QFileInfo(p).isFile()) {
      ReportFileMode = true;
      ReportFileName = p;
    }
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка в строке параметров"));
    return false;
  }
  return true;
}

std::function<void(ReportFileKind, const QString&)> ReportFileHook;

void RunReportFileMode() {
  const QString ext = QFileInfo(ReportFileName).suffix().toUpper();
  const bool layout = ext == QLatin1String("FRF");
  if (!layout && ext != QLatin1String("FRP")) {
    ShowError(QStringLiteral("Неверный формат файла"));
    return;
  }
  // A version without the report engine says so rather than ending without a word.
  if (!ReportFileHook) {
    ShowError(QStringLiteral("Файлы отчетов в этой версии программы не открываются."));
    return;
  }
  if (!layout) {
    ReportFileHook(ReportFileKind::Prepared, ReportFileName);
    return;
  }
  // Errors while loading or designing a layout end the mode quietly.
  try {
    ReportFileHook(ReportFileKind::Layout, ReportFileName);
  } catch (...) {
  }
}

// ---- runs and their leftovers

namespace {
int g_runLock = -1;

int flockRetrying(int fd, int operation) {
  int r;
  do r = ::flock(fd, operation);
  while (r != 0 && errno == EINTR);
  return r;
}

// Whether a process this user may look into holds the file open: a backup or a restore of a
// program that does not take the run lock (the upgrade tool) is writing it right now.
bool openByAnyProcess(const struct stat& file) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool open = false;
  while (!open) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) continue;  // another user's process, or gone
    while (const dirent* fd = ::readdir(dir)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fds + '/' + fd->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
        open = true;
        break;
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return open;
}

// A regular file (not a link, not a folder) that nobody holds open is removed; anything else of
// that name is left.
void removeFile(const QString& path, QStringList& removed) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (openByAnyProcess(st)) return;
  if (::unlink(native.constData()) == 0) removed << path;
}

bool processAlive(qint64 pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
}  // namespace

bool LockProgramRun() {
  if (g_runLock >= 0) return false;
  QString folder;
  try {
    folder = GetTempDir();
  } catch (const std::exception&) {
    return false;  // no private folder: nothing is removed, nothing is held
  }
  const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("dilerix.run")));
  // Not inherited by the programs this run starts: the database manager started from the login
  // outlives it.
  g_runLock = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (g_runLock < 0) return false;
  if (flockRetrying(g_runLock, LOCK_EX | LOCK_NB) == 0) return true;
  flockRetrying(g_runLock, LOCK_SH);  // waits only while another run removes its leftovers
  return false;
}

void ShareProgramRun() {
  if (g_runLock >= 0) flockRetrying(g_runLock, LOCK_SH);
}

QString DocumentWorkingCopyPattern(const QString& outputFile) {
  const QFileInfo out(outputFile);
  return out.absolutePath() + QStringLiteral("/.~") + out.completeBaseName() + u'.' +
         QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".XXXXXX.") + out.suffix();
}

QStringList RemoveLeftovers() {
  QStringList removed;

  // A backup is written under a hidden name beside the chosen file and renamed when complete.
  static const QRegularExpression backupPart(QStringLiteral("^\\..+\\.(gbk|gdb|fdb)\\.part$"),
                                             QRegularExpression::CaseInsensitiveOption);
  const QDir backups(GetBackupDir());
  for (const QString& name : backups.entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (backupPart.match(name).hasMatch()) removeFile(backups.filePath(name), removed);

  // A restore is written beside the database it replaces and renamed over it when proven.
  DatabaseList list;
  try {
    if (QFileInfo::exists(DatabasesFileName())) list = ReadDatabaseList();
  } catch (const std::exception&) {
    // The login and the manager say what is wrong with the list.
  }
  for (const DatabaseEntry& e : list) {
    if (DBPathKind(e.path) != 3) continue;  // a server's files are the server's
    const QFileInfo db(e.path);
    if (db.fileName().isEmpty()) continue;
    const QDir folder = db.absoluteDir();
    removeFile(folder.filePath(db.fileName() + QStringLiteral(".restoring")), removed);
    removeFile(folder.filePath(u'.' + db.fileName() + QStringLiteral(".restoring")), removed);
  }

  // A document is filled in a working copy beside its output; the copy names the process.
  static const QRegularExpression workingCopy(QStringLiteral("^\\.~.*\\.(\\d+)\\.[A-Za-z0-9]{6}\\.[^.]*$"));
  QStringList folders{GetWorkTempDir()};
  try {
    folders << GetTempDir();
  } catch (const std::exception&) {
  }
  for (const QString& f : folders) {
    const QDir dir(f);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
      const auto m = workingCopy.match(name);
      if (m.hasMatch() && !processAlive(m.captured(1).toLongLong())) removeFile(dir.filePath(name), removed);
    }
  }
  return removed;
}
