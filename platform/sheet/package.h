#pragma once
// The zip package of a workbook: parts read on demand with a bound on their unpacked size (a
// small file may unpack to gigabytes), changed, added or removed in memory, and written back
// with every part left alone copied as it was stored.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <stdexcept>

namespace sheet {

// Every failure of reading, filling or writing a workbook; the message is ready to show.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

class Package {
 public:
  static constexpr qint64 kMaxFileSize = 256LL << 20;
  static constexpr qint64 kMaxPartSize = 64LL << 20;
  static constexpr qint64 kMaxReadTotal = 256LL << 20;

  // Raises Error naming the file when it cannot be read or is no zip package.
  explicit Package(const QString& path);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const QString& path() const { return path_; }
  // Part names as stored in the zip, without a leading "/".
  bool contains(const QString& name) const;
  // The part as it is now; raises Error when it is missing, too large or damaged.
  QByteArray read(const QString& name);
  void write(const QString& name, const QByteArray& data);
  void remove(const QString& name);

  // Writes through a temporary file beside path and a rename: a failure leaves what was there.
  void save(const QString& path);

  // An error about this package's content, naming the file.
  Error damaged(const QString& why) const;

  static QString relsPartOf(const QString& part);
  // A relationship target resolved against the folder of its source part.
  static QString resolve(const QString& sourcePart, const QString& target);

 private:
  QString path_;
  QByteArray file_;
  void* zip_ = nullptr;  // zip_t over file_
  QHash<QString, QByteArray> changed_;
  QSet<QString> removed_;
  qint64 readTotal_ = 0;
};

}  // namespace sheet
