#include "core/helpers/ub_ver_inf.h"

#include <QFile>
#include <QFileInfo>

#ifndef DILERIX_VERSION
#error "DILERIX_VERSION must come from the build"
#endif

namespace {

constexpr qint64 kChunk = 64 * 1024;
// A record is a few hundred bytes; a magic without a NUL within this is not a record.
constexpr qsizetype kMaxRecord = 4096;

// Built at run time so that our own binaries do not carry the magic where a scan could take it
// for a record.
QByteArray magic() { return QByteArray("DILERIX-VERSIONINFO") + ':'; }

bool isOwnProgram(const QString& fileName) {
  const QString own = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString given = QFileInfo(fileName).canonicalFilePath();
  return !own.isEmpty() && own == given;
}

}  // namespace

TVersionInfo::TVersionInfo(const QString& fileName) : fileName_(fileName) { load(); }

void TVersionInfo::load() {
  valid_ = false;
  if (fileName_.isEmpty()) return;
  if (isOwnProgram(fileName_)) {
    parse("FileVersion=" DILERIX_VERSION ";LanguageKey=041904E3;CompanyName=Norvalis;ProductName=Dilerix");
    valid_ = true;
    return;
  }
  if (!QFileInfo(fileName_).isFile()) return;
  QFile f(fileName_);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray m = magic();
  QByteArray window;  // the unsearched tail of the previous chunk, then the new chunk
  for (;;) {
    const QByteArray chunk = f.read(kChunk);
    if (chunk.isEmpty()) return;
    window += chunk;
    const qsizetype at = window.indexOf(m);
    if (at >= 0) {
      QByteArray record = window.mid(at + m.size());
      while (!record.contains('\0') && record.size() <= kMaxRecord) {
        const QByteArray more = f.read(kMaxRecord);
        if (more.isEmpty()) break;
        record += more;
      }
      const qsizetype end = record.indexOf('\0');
      if (end < 0 || end > kMaxRecord) return;
      parse(record.left(end));
      valid_ = true;
      return;
    }
    // Keep just enough to find a magic that the chunk boundary cut in two.
    window = window.right(m.size() - 1);
  }
}

void TVersionInfo::parse(const QByteArray& record) {
  for (const QByteArray& pair : record.split(';')) {
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0) continue;
    const QString key = QString::fromLatin1(pair.left(eq)).trimmed().toLower();
    if (!values_.contains(key)) values_.insert(key, QString::fromLatin1(pair.mid(eq + 1)));
  }
  // The numbers of the version come from its text: "3.1.0.0"; a text that is not such a
  // version leaves them 0.
  const QStringList parts = values_.value(QStringLiteral("fileversion")).split(u'.');
  if (parts.size() > 4) return;
  std::array<quint16, 4> v{};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    const uint n = parts[i].trimmed().toUInt(&ok);
    if (!ok || n > 0xFFFF) return;
    v[i] = static_cast<quint16>(n);
  }
  version_ = v;
}

QString TVersionInfo::GetLanguageKey() const { return GetStringValue(QStringLiteral("LanguageKey")); }

QString TVersionInfo::GetStringValue(const QString& name) const {
  return valid_ ? values_.value(name.toLower()) : QString();
}

qint32 TVersionInfo::GetFileVersionMS() const {
  if (!valid_) return 0;
  return static_cast<qint32>(static_cast<quint32>(version_[0]) << 16 | version_[1]);
}

QString TVersionInfo::GetFileVersion() const {
  const QString text = GetStringValue(QStringLiteral("FileVersion"));
  if (!text.isEmpty() || !valid_) return text;
  return QStringLiteral("%1.%2.%3.%4").arg(version_[0]).arg(version_[1]).arg(version_[2]).arg(version_[3]);
}
