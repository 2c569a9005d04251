#include "platform/file/claim.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/save.h"

namespace file {

namespace {

bool sameEmptyFile(int fd, const QByteArray& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino && named.st_size == 0;
}

}  // namespace

QString numberedName(const QString& stem, int n, const QString& suffix) {
  return n == 1 ? stem + suffix : QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(suffix);
}

NameClaim::NameClaim(const QString& folder, const QString& stem, const QString& suffix) {
  const QDir dir(folder);
  // The file is made and locked under a name of its own first, and appears under the name taken
  // only locked: a run tidying the folder never finds it unheld.
  const QString scratch = dir.filePath(QStringLiteral(".%1%2.claim.%3").arg(stem, suffix).arg(::getpid()));
  const QByteArray nativeScratch = QFile::encodeName(scratch);
  ::unlink(nativeScratch.constData());
  const int fd = ::open(nativeScratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const QString reason = failureReason(errno, folder);
    throw Error(saveFailure(dir.filePath(stem + suffix), reason), reason);
  }
  ::flock(fd, LOCK_EX | LOCK_NB);
  int err = 0;
  for (int n = 1; n < 1000; ++n) {
    const QString path = dir.filePath(numberedName(stem, n, suffix));
    if (::link(nativeScratch.constData(), QFile::encodeName(path).constData()) == 0) {
      ::unlink(nativeScratch.constData());
      path_ = path;
      fd_ = fd;
      return;
    }
    err = errno;
    if (err == EEXIST) continue;
    if (err != EPERM && err != EOPNOTSUPP) break;
    // A file system without hard links: the name is made at once, and locked a moment later.
    const int direct = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (direct < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    ::flock(direct, LOCK_EX | LOCK_NB);
    ::unlink(nativeScratch.constData());
    ::close(fd);
    path_ = path;
    fd_ = direct;
    return;
  }
  ::unlink(nativeScratch.constData());
  ::close(fd);
  const QString reason = err == EEXIST ? QStringLiteral("все имена заняты") : failureReason(err, folder);
  throw Error(saveFailure(dir.filePath(stem + suffix), reason), reason);
}

NameClaim::~NameClaim() {
  if (fd_ < 0) return;
  // Only the empty file this claim made goes; one written under the name in the meantime stays.
  const QByteArray native = QFile::encodeName(path_);
  if (sameEmptyFile(fd_, native)) ::unlink(native.constData());
  ::close(fd_);
}

void NameClaim::keep() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

QStringList removeAbandonedClaims(const QString& folder, const QStringList& patterns) {
  QStringList removed;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden)) {
    const QString path = dir.filePath(name);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // Held by a claim that lives: its run is still going to write it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameEmptyFile(fd, native) && ::unlink(native.constData()) == 0)
      removed << path;
    ::close(fd);
  }
  return removed;
}

}  // namespace file
