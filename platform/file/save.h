#pragma once
// Writing a whole file so that it is either complete or not written at all.
//
// QSaveFile is no use for this: with the text in its buffer, it reports success for a file the
// full disk left empty, and the failures it does report it calls "Unknown error".

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

#include <sys/types.h>

namespace file {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message, const QString& reason = {});
  const QString& message() const { return message_; }
  // The reason alone ("на диске не хватает места"), for a caller that tells it in words of its own.
  const QString& reason() const { return reason_; }

 private:
  QString message_;
  QString reason_;
};

// Writes `bytes` to `path` whole or not at all: into a new file beside it, flushed to the disk,
// that replaces the file in one rename. Through a link, the file it points at is replaced; the
// old file's permissions (and, as root, its owner) pass to the new one. A failure leaves the old
// file as it was and nothing beside it, and throws Error: "Не удалось сохранить файл «shown»: "
// and the reason, in Russian where a user can act on it (no room on the disk, no right to write,
// no such folder), the system's own words otherwise. `shown` names the file in the message
// (empty: `path`).
void saveWhole(const QString& path, const QByteArray& bytes, const QString& shown = {});

// Writes `bytes` straight into `path`, not synced: for a scratch copy that its caller renames
// into place itself. Failures throw Error as saveWhole's do.
void writeInPlace(const QString& path, const QByteArray& bytes, const QString& shown = {});

// "Не удалось сохранить файл «path»: reason."
QString saveFailure(const QString& path, const QString& reason);

// Why writing a file in `folder` failed with the system's error `err`, as the messages above say
// it: in Russian where a user can act on it ("на диске не хватает места"), the system's own
// words and the code otherwise.
QString failureReason(int err, const QString& folder);

// Every write of this layer goes through the system's write(2) unless a test puts a stand-in
// here, to make a write fail as a full disk would; empty gives the system's own back.
using WriteCall = std::function<ssize_t(int fd, const void* data, size_t size)>;
void setWriteCallForTesting(WriteCall call);

}  // namespace file
