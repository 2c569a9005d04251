#pragma once
// The version of a program file. Our own program's version is compiled in. The server
// function libraries carry a version record in their bytes: the NUL-terminated ASCII text
// "DILERIX-VERSIONINFO:" followed by key=value pairs separated by ";" (FileVersion,
// LanguageKey, CompanyName, FileDescription, ProductName). The file is scanned, never loaded:
// the start-up check inspects libraries that it must not run.
//
// A file without a record, or one that cannot be read, answers empty text and 0.

#include <QMap>
#include <QString>
#include <array>

class TVersionInfo {
 public:
  explicit TVersionInfo(const QString& fileName);

  QString GetLanguageKey() const;                     // "041904E3"
  QString GetStringValue(const QString& name) const;  // names compared without letter case
  // Major in the high word, minor in the low word, as a signed 32-bit number.
  qint32 GetFileVersionMS() const;
  // The FileVersion text; without one, "major.minor.release.build" of the record's numbers.
  QString GetFileVersion() const;

 private:
  void load();
  void parse(const QByteArray& record);

  QString fileName_;
  bool valid_ = false;
  QMap<QString, QString> values_;  // by key in lower case
  std::array<quint16, 4> version_{};
};
