#pragma once
// INI files shared with the earlier Windows program ("connect.ini", "options.ini"), read and
// written the way GetPrivateProfileString / WritePrivateProfileString and Delphi's TIniFile
// treat them. QSettings is no use here: it rewrites commas and writes UTF-8.
//
// The file is Windows-1251 with CR LF line ends. A file that starts with a UTF-8 byte-order
// mark (an editor saved it so) is read as UTF-8 and written back in Windows-1251.
//
// Reading:
// - "[name]" opens a section; "key=value" is a key of the section above it. Sections and
//   keys match case-insensitively (Cyrillic included) and keep the spelling of the file.
// - Blanks around section names, keys and values do not count. One pair of matching quotes
//   ("..." or '...') around a value is dropped, as Windows drops it.
// - Lines whose first non-blank character is ";" are comments. Anything else that is not a
//   section or a key (a line without "=", "[name" without "]", keys before the first
//   section) is kept in the file and otherwise ignored.
// - With a key or section twice, the first one wins.
//
// Writing changes the object in memory; save() writes the whole file. Everything the file
// had (comments, blank and unknown lines, other sections, the order of keys) stays as it
// was, except the lines written: a changed key is rewritten in place, a new key goes after
// the last key of its section, a new section at the end of the file.
//
// Not thread-safe; give each thread its own object.

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace ini {

// A read or save failure, or a value the file cannot hold. The message is Russian, names
// the file and says what went wrong.
class Error : public std::runtime_error {
 public:
  Error(const QString& message, const QString& path);

  const QString& message() const { return message_; }
  const QString& path() const { return path_; }

 private:
  QString message_;
  QString path_;
};

class IniFile {
 public:
  // A larger file is refused as unreadable (and so never written over).
  static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

  // Reads the file now. A missing file gives an empty set; a file that exists but cannot be
  // read throws, so that a later save() cannot replace it with an empty one.
  explicit IniFile(const QString& path);

  const QString& path() const { return path_; }

  // The default comes back only when the key is missing; "key=" gives "".
  QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
  // Decimal, or hexadecimal as "$1F" / "0x1F"; anything else, or a number outside int,
  // gives the default.
  int readInteger(const QString& section, const QString& key, int defaultValue) const;
  // A number: non-zero is true. Anything else gives the default.
  bool readBool(const QString& section, const QString& key, bool defaultValue) const;

  // Throws Error, leaving the object unchanged, when the section, key or value cannot be
  // written: a character outside Windows-1251, a line break, a key with "=" or an empty
  // name. A value with blanks at its ends, or with matching quotes around it, is written
  // inside one more pair of quotes, so that it reads back exactly as written.
  void writeString(const QString& section, const QString& key, const QString& value);
  void writeInteger(const QString& section, const QString& key, int value);
  void writeBool(const QString& section, const QString& key, bool value);  // "1" / "0"

  void deleteKey(const QString& section, const QString& key);  // every copy of the key
  void eraseSection(const QString& section);  // every copy of the section, with all its lines

  // As Delphi has it: a section exists when it has at least one key.
  bool sectionExists(const QString& section) const;
  bool valueExists(const QString& section, const QString& key) const;
  QStringList sections() const;                     // file order, each name once
  QStringList keys(const QString& section) const;   // file order, each key once

  bool isModified() const { return modified_; }

  // Writes the whole file into a temporary file beside it, flushes it to disk, then renames
  // it over the file, so that a failure at any point leaves the old file as it was. The new
  // file keeps the old one's permissions. Throws Error.
  void save();

 private:
  // A line of the file as it stood (or as it was written), with what it means.
  struct Line {
    enum class Kind { Other, Comment, Section, Key };
    QString text;
    Kind kind = Kind::Other;
    QString name;   // section or key, trimmed
    QString value;  // a key's value, trimmed, quotes still on
  };

  struct Range {
    qsizetype header = -1;  // -1: no such section
    qsizetype end = 0;      // one past its last line
  };

  static Line parseLine(const QString& text);
  Range findSection(const QString& section) const;
  std::vector<Range> allSections(const QString& section) const;
  qsizetype findKey(const Range& range, const QString& key) const;

  QString path_;
  std::vector<Line> lines_;
  bool modified_ = false;
};

}  // namespace ini
