/*
 * Saves bytes to a file through raw system calls, so that each failure still has its errno when it
 * becomes a message. saveWhole() fills a temporary file, flushes and closes it, and only then
 * renames it over the target; writeInPlace() opens the target itself. Both send their bytes
 * through writeAll() and report through fail(), which turns errno into a reason and throws Error.
 */
#include "platform/file/save.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file {

namespace {

QString quoted(const QString& s) { return u'«' + s + u'»'; }

// A static inside a function is built on first use, so the hook exists whenever it is first set or
// asked for. While it is empty, writeAll() calls the system's write.
WriteCall& writeCall() {
  static WriteCall call;
  return call;
}

// The system's own texts are English here; the ones a user can act on are said in Russian.
QString systemReason(int err, const QString& folder) {
  switch (err) {
    case ENOENT: return QStringLiteral("папка %1 не существует").arg(quoted(folder));
    case ENOTDIR: return QStringLiteral("путь к папке %1 проходит через файл").arg(quoted(folder));
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на запись в папку %1").arg(quoted(folder));
    case EROFS: return QStringLiteral("папка %1 доступна только для чтения").arg(quoted(folder));
    case ENOSPC:
    case EDQUOT: return QStringLiteral("на диске не хватает места");
    case EFBIG: return QStringLiteral("файл превысил допустимый размер");
    case EISDIR: return QStringLiteral("на месте файла находится папка");
    default:
      return QStringLiteral("%1 (код %2)").arg(QString::fromLocal8Bit(std::strerror(err))).arg(err);
  }
}

// write may take fewer bytes than offered: if 4 of 10 go, p moves on by 4 and the loop offers the
// other 6. On false, errno still holds the cause, so callers must read it before any other call.
// Empty input succeeds without a write.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = writeCall() ? writeCall()(fd, p, static_cast<size_t>(left)) : ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

[[noreturn]] void fail(const QString& named, int err, const QString& folder) {
  const QString reason = systemReason(err, folder);
  throw Error(saveFailure(named, reason), reason);
}

}  // namespace

// what() carries the message as UTF-8, while message() and reason() keep the QString forms.
Error::Error(const QString& message, const QString& reason)
    : std::runtime_error(message.toStdString()), message_(message), reason_(reason) {}

QString failureReason(int err, const QString& folder) { return systemReason(err, folder); }

void setWriteCallForTesting(WriteCall call) { writeCall() = std::move(call); }

QString saveFailure(const QString& path, const QString& reason) {
  return QStringLiteral("Не удалось сохранить файл %1: %2.").arg(quoted(path), reason);
}

void saveWhole(const QString& path, const QByteArray& bytes, const QString& shown) {
  const QString named = shown.isEmpty() ? path : shown;
  // Through a link, the file it points at is the one to replace, not the link.
  QString target = path;
  const QFileInfo info(path);
  if (info.isSymLink() && info.exists()) target = info.canonicalFilePath();
  const QFileInfo targetInfo(target);
  const QString folder = targetInfo.absolutePath();

  const QByteArray nativeTarget = QFile::encodeName(target);
  struct stat old {};
  const bool existed = ::stat(nativeTarget.constData(), &old) == 0;

  QByteArray nativeTemp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    const QString temp = folder + QStringLiteral("/.") + targetInfo.fileName() + u'.' +
                         QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp");
    nativeTemp = QFile::encodeName(temp);
    fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another random try; any other error would come back each
    // time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail(named, errno, folder);

  // The error comes in by value, so close and unlink cannot overwrite the errno being reported.
  auto abandon = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(nativeTemp.constData());
    fail(named, err, folder);
  };
  // A folder's mode is not copied; the rename onto it fails later and gives the EISDIR message.
  if (existed && !S_ISDIR(old.st_mode)) {
    // Whoever could read or write the old file keeps that right; owners change only as root.
    ::fchmod(fd, old.st_mode & 07777);
    [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
  }
  if (!writeAll(fd, bytes)) abandon(errno);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) abandon(errno);
  const int closed = ::close(fd);
  // Cleared before the result is looked at, so that abandon() does not close the descriptor twice.
  fd = -1;
  if (closed != 0) abandon(errno);
  if (::rename(nativeTemp.constData(), nativeTarget.constData()) != 0) abandon(errno);

  // The rename itself is durable only once the folder is flushed; a failure here leaves a
  // complete file either way, so it is not reported.
  const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

void writeInPlace(const QString& path, const QByteArray& bytes, const QString& shown) {
  const QString named = shown.isEmpty() ? path : shown;
  const QString folder = QFileInfo(path).absolutePath();
  // Opening already empties an existing file, so a failure after this point does not bring its old
  // content back.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(named, errno, folder);
  if (!writeAll(fd, bytes)) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(fd);
    fail(named, err, folder);
  }
  if (::close(fd) != 0) fail(named, errno, folder);
}

}  // namespace file
