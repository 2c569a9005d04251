#pragma once
// A zip package of the Office Open XML kind: its parts are read on demand with a bound on
// their unpacked size (a small file may unpack to gigabytes), changed or added in memory, and
// written back with every part that was not changed copied as it was.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace wordproc {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

class Package {
 public:
  // Bounds of what is read: the package file, one part, all parts read together.
  static constexpr qint64 kMaxFileSize = 256LL << 20;
  static constexpr qint64 kMaxPartSize = 32LL << 20;
  static constexpr qint64 kMaxReadTotal = 128LL << 20;

  // Raises Error naming the file when it cannot be read or is no zip package. displayName:
  // the name messages give the file (a working copy is named after its original); empty: the
  // file's own name.
  explicit Package(const QString& path, const QString& displayName = {});
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const QString& path() const { return path_; }
  const QString& name() const { return name_; }
  // Part names are as stored in the zip, without a leading "/".
  bool contains(const QString& name) const;
  // The part as it is now (changed or as stored); raises Error when missing or too large.
  QByteArray read(const QString& name);
  void write(const QString& name, const QByteArray& data);
  bool changed() const { return !changed_.isEmpty(); }

  // How save() writes. Safely: whole or not at all, through a temporary file beside path, synced
  // to disk and renamed over it, so that a failure leaves the file that was there. InPlace:
  // straight into path, not synced, for a scratch copy that the caller renames into place itself
  // (a run of many documents would otherwise wait for the disk once for each).
  enum class Write { Safely, InPlace };
  // Parts not written are copied without repacking. Messages name `shownAs` when given (the
  // document a working copy becomes).
  void save(const QString& path, Write how = Write::Safely, const QString& shownAs = {});

  // Office Open XML package structure.
  // The target of a relationship of the given type from the part (empty: the package); "".
  QString relationshipTarget(const QString& sourcePart, const QString& type);
  // Adds a relationship and returns its id.
  QString addRelationship(const QString& sourcePart, const QString& type, const QString& target);
  // Registers a part's content type in "[Content_Types].xml" unless it is there.
  void addContentType(const QString& partName, const QString& contentType);
  static QString relsPartOf(const QString& part);
  // A relationship target resolved against the folder of its source part.
  static QString resolve(const QString& sourcePart, const QString& target);

 private:
  QString path_;
  QString name_;
  QByteArray file_;
  void* zip_ = nullptr;  // zip_t over file_
  QHash<QString, QByteArray> changed_;
  qint64 readTotal_ = 0;
};

}  // namespace wordproc
