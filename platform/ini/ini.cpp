#include "platform/ini/ini.h"

#include "platform/file/save.h"

#include "platform/codec/cp1251.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ini {

Error::Error(const QString& message, const QString& path)
    : std::runtime_error(message.toStdString()), message_(message), path_(path) {}

namespace {

const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// The blanks Windows trims around names and values; a stray CR of a damaged line ending
// counts among them.
bool isBlank(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

QString trimBlanks(QStringView s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && isBlank(s[from])) ++from;
  while (to > from && isBlank(s[to - 1])) --to;
  return s.sliced(from, to - from).toString();
}

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool hasMatchingQuotes(const QString& v) {
  return v.size() >= 2 && isQuote(v.front()) && v.back() == v.front();
}

QString unquote(const QString& v) { return hasMatchingQuotes(v) ? v.mid(1, v.size() - 2) : v; }

// What readString gives back must be what was written: blanks at the ends would be trimmed
// and a pair of quotes dropped, so such values travel inside one more pair of quotes.
QString quoteForWriting(const QString& v) {
  if (v.isEmpty()) return v;
  if (isBlank(v.front()) || isBlank(v.back()) || hasMatchingQuotes(v)) return u'"' + v + u'"';
  return v;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Case folding is what the case-insensitive comparison above compares, so two names are the
// same name exactly when their folded forms are equal.
bool addIfNew(QSet<QString>& seen, const QString& name) {
  const qsizetype before = seen.size();
  seen.insert(name.toCaseFolded());
  return seen.size() != before;
}

// Every line break ends a line: CR LF, LF and a lone CR alike. A final line break does not
// start another line.
QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.append(text.mid(start));
  return lines;
}

std::optional<int> parseInteger(const QString& text) {
  QStringView s(text);
  bool negative = false;
  if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-')) {
    negative = s[0] == u'-';
    s = s.sliced(1);
  }
  int base = 10;
  if (s.startsWith(u'$')) {
    base = 16;
    s = s.sliced(1);
  } else if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    s = s.sliced(2);
  }
  if (s.isEmpty()) return std::nullopt;
  // Delphi reads hexadecimal as the bits of a 32-bit integer: "$FFFFFFFF" is -1.
  const qint64 limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
  qint64 magnitude = 0;
  for (QChar c : s) {
    const int digit = c.unicode() < 0x80 ? QChar(c).digitValue() : -1;
    int d = digit;
    if (base == 16 && d < 0) {
      const char16_t u = c.unicode();
      if (u >= u'a' && u <= u'f') d = u - u'a' + 10;
      else if (u >= u'A' && u <= u'F') d = u - u'A' + 10;
    }
    if (d < 0 || d >= base) return std::nullopt;
    magnitude = magnitude * base + d;
    if (magnitude > limit) return std::nullopt;
  }
  if (base == 16) {
    quint32 bits = static_cast<quint32>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<int>(bits);
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

QString quoted(const QString& s) { return u'«' + s + u'»'; }

// Reads up to one byte more than `limit`, so that the caller sees a file beyond it.
QByteArray readAll(int fd, qint64 limit, bool& ok) {
  QByteArray bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      return {};
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  ok = true;
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------

IniFile::IniFile(const QString& path) : path_(path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return;
    const QString reason = err == EACCES || err == EPERM ? QStringLiteral("нет прав на чтение")
                                                         : QString::fromLocal8Bit(std::strerror(err));
    throw Error(QStringLiteral("Не удалось прочитать файл %1: %2.").arg(quoted(path), reason), path);
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  int err = errno;
  QByteArray bytes;
  if (ok && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error(QStringLiteral("Не удалось прочитать файл %1: это папка, а не файл.").arg(quoted(path)), path);
  }
  // A file of settings is a few hundred bytes; one of megabytes is no such file, and reading it
  // would keep the program busy for minutes. It is refused and left as it is.
  const auto tooLarge = [&](qint64 size) {
    ::close(fd);
    throw Error(QStringLiteral("Файл %1 не прочитан: он слишком велик (%2 КБ), файл настроек не может быть больше "
                               "%3 КБ. Файл оставлен как есть.")
                    .arg(quoted(path))
                    .arg((size + 1023) / 1024)
                    .arg(kMaxFileSize / 1024),
                path);
  };
  if (ok && S_ISREG(st.st_mode) && st.st_size > kMaxFileSize) tooLarge(st.st_size);
  if (ok) {
    bytes = readAll(fd, kMaxFileSize, ok);
    err = errno;
    if (ok && bytes.size() > kMaxFileSize) tooLarge(bytes.size());
  }
  ::close(fd);
  if (!ok) {
    throw Error(QStringLiteral("Не удалось прочитать файл %1: %2.")
                    .arg(quoted(path), QString::fromLocal8Bit(std::strerror(err))),
                path);
  }

  const QString text = bytes.startsWith(kUtf8Bom) ? QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3)
                                                 : cp1251::decode(bytes);
  const QStringList lines = splitLines(text);
  lines_.reserve(static_cast<size_t>(lines.size()));
  for (const QString& line : lines) lines_.push_back(parseLine(line));
}

IniFile::Line IniFile::parseLine(const QString& text) {
  Line line;
  line.text = text;
  const QString t = trimBlanks(text);
  if (t.startsWith(u';')) {
    line.kind = Line::Kind::Comment;
  } else if (t.startsWith(u'[')) {
    // The last "]" closes the name, as Windows reads it; without one the line means nothing.
    const qsizetype close = t.lastIndexOf(u']');
    if (close > 0) {
      line.kind = Line::Kind::Section;
      line.name = trimBlanks(QStringView(t).sliced(1, close - 1));
    }
  } else {
    const qsizetype eq = t.indexOf(u'=');
    if (eq > 0) {
      line.kind = Line::Kind::Key;
      line.name = trimBlanks(QStringView(t).first(eq));
      line.value = trimBlanks(QStringView(t).sliced(eq + 1));
    }
  }
  return line;
}

IniFile::Range IniFile::findSection(const QString& section) const {
  Range r;
  const qsizetype n = static_cast<qsizetype>(lines_.size());
  for (qsizetype i = 0; i < n; ++i) {
    const Line& l = lines_[static_cast<size_t>(i)];
    if (l.kind != Line::Kind::Section) continue;
    if (r.header >= 0) {
      r.end = i;
      return r;
    }
    if (sameName(l.name, section)) r.header = i;
  }
  if (r.header >= 0) r.end = n;
  return r;
}

std::vector<IniFile::Range> IniFile::allSections(const QString& section) const {
  std::vector<Range> ranges;
  const qsizetype n = static_cast<qsizetype>(lines_.size());
  for (qsizetype i = 0; i < n; ++i) {
    const Line& l = lines_[static_cast<size_t>(i)];
    if (l.kind != Line::Kind::Section) continue;
    if (!ranges.empty() && ranges.back().end < 0) ranges.back().end = i;
    if (sameName(l.name, section)) ranges.push_back(Range{i, -1});
  }
  if (!ranges.empty() && ranges.back().end < 0) ranges.back().end = n;
  return ranges;
}

qsizetype IniFile::findKey(const Range& range, const QString& key) const {
  if (range.header < 0) return -1;
  for (qsizetype i = range.header + 1; i < range.end; ++i) {
    const Line& l = lines_[static_cast<size_t>(i)];
    if (l.kind == Line::Kind::Key && sameName(l.name, key)) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
  const qsizetype k = findKey(findSection(trimBlanks(section)), trimBlanks(key));
  return k < 0 ? defaultValue : unquote(lines_[static_cast<size_t>(k)].value);
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
  return parseInteger(readString(section, key)).value_or(defaultValue);
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
  const std::optional<int> v = parseInteger(readString(section, key));
  return v ? *v != 0 : defaultValue;
}

bool IniFile::sectionExists(const QString& section) const {
  const Range r = findSection(trimBlanks(section));
  if (r.header < 0) return false;
  for (qsizetype i = r.header + 1; i < r.end; ++i)
    if (lines_[static_cast<size_t>(i)].kind == Line::Kind::Key) return true;
  return false;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
  return findKey(findSection(trimBlanks(section)), trimBlanks(key)) >= 0;
}

QStringList IniFile::sections() const {
  QStringList names;
  QSet<QString> seen;  // folded names: one look-up per line, not a scan of the list
  for (const Line& l : lines_)
    if (l.kind == Line::Kind::Section && addIfNew(seen, l.name)) names.append(l.name);
  return names;
}

QStringList IniFile::keys(const QString& section) const {
  QStringList names;
  const Range r = findSection(trimBlanks(section));
  if (r.header < 0) return names;
  QSet<QString> seen;
  for (qsizetype i = r.header + 1; i < r.end; ++i) {
    const Line& l = lines_[static_cast<size_t>(i)];
    if (l.kind == Line::Kind::Key && addIfNew(seen, l.name)) names.append(l.name);
  }
  return names;
}

// ---------------------------------------------------------------------------------------

void IniFile::writeString(const QString& sectionName, const QString& keyName, const QString& value) {
  const QString section = trimBlanks(sectionName);
  const QString key = trimBlanks(keyName);
  auto refuse = [&](const QString& reason) {
    throw Error(QStringLiteral("Не удалось записать параметр %1 раздела [%2] в файл %3: %4.")
                    .arg(quoted(key), section, quoted(path_), reason),
                path_);
  };
  auto hasBreak = [](const QString& s) {
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(u'\0'));
  };
  if (section.isEmpty()) refuse(QStringLiteral("не указано имя раздела"));
  if (hasBreak(section)) refuse(QStringLiteral("имя раздела содержит перевод строки"));
  if (key.isEmpty()) refuse(QStringLiteral("не указано имя параметра"));
  if (hasBreak(key)) refuse(QStringLiteral("имя параметра содержит перевод строки"));
  if (key.contains(u'=')) refuse(QStringLiteral("имя параметра содержит знак «=»"));
  if (key.startsWith(u';') || key.startsWith(u'['))
    refuse(QStringLiteral("имя параметра не может начинаться с «;» или «[»"));
  if (hasBreak(value)) refuse(QStringLiteral("значение содержит перевод строки"));
  for (const QString* s : {&section, &key, &value}) {
    if (const auto at = cp1251::firstUnmappable(*s)) {
      const QChar c = (*s)[*at];
      refuse(QStringLiteral("символа %1 (U+%2) нет в кодировке Windows-1251")
                 .arg(quoted(QString(c)), QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
    }
  }

  const QString stored = quoteForWriting(value);
  const Range r = findSection(section);
  if (r.header < 0) {
    if (!lines_.empty() && !trimBlanks(lines_.back().text).isEmpty()) lines_.push_back(parseLine(QString()));
    lines_.push_back(parseLine(u'[' + section + u']'));
    lines_.push_back(parseLine(key + u'=' + stored));
    modified_ = true;
    return;
  }
  const qsizetype k = findKey(r, key);
  if (k >= 0) {
    Line& line = lines_[static_cast<size_t>(k)];
    if (line.value == stored) return;
    line = parseLine(line.name + u'=' + stored);
  } else {
    // After the section's last key: comments and blank lines that follow it usually belong
    // to the next section.
    qsizetype at = r.header + 1;
    for (qsizetype i = r.header + 1; i < r.end; ++i)
      if (lines_[static_cast<size_t>(i)].kind == Line::Kind::Key) at = i + 1;
    lines_.insert(lines_.begin() + at, parseLine(key + u'=' + stored));
  }
  modified_ = true;
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
  writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
  writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::deleteKey(const QString& section, const QString& key) {
  const QString k = trimBlanks(key);
  const std::vector<Range> ranges = allSections(trimBlanks(section));
  // From the last range back, so that the earlier positions stay valid.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    for (qsizetype i = r->end - 1; i > r->header; --i) {
      const Line& l = lines_[static_cast<size_t>(i)];
      if (l.kind == Line::Kind::Key && sameName(l.name, k)) {
        lines_.erase(lines_.begin() + i);
        modified_ = true;
      }
    }
  }
}

void IniFile::eraseSection(const QString& section) {
  const std::vector<Range> ranges = allSections(trimBlanks(section));
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    lines_.erase(lines_.begin() + r->header, lines_.begin() + r->end);
    modified_ = true;
  }
}

// ---------------------------------------------------------------------------------------

void IniFile::save() {
  QByteArray content;
  for (const Line& line : lines_) {
    // Only a file read as UTF-8 can hold such a character; the lines written were checked.
    if (const auto at = cp1251::firstUnmappable(line.text)) {
      throw Error(file::saveFailure(path_, QStringLiteral("в нём есть символ %1, которого нет в кодировке Windows-1251")
                                         .arg(quoted(QString(line.text[*at])))),
                  path_);
    }
    content += cp1251::encode(line.text);
    content += "\r\n";
  }
  // A first line that begins with "п»ї" gives the bytes of the UTF-8 byte-order mark, and the
  // file would be read back as UTF-8. A blank line before it, which means nothing to any
  // reader, keeps it Windows-1251.
  if (content.startsWith(kUtf8Bom)) content.prepend("\r\n");

  try {
    file::saveWhole(path_, content);
  } catch (const file::Error& e) {
    throw Error(e.message(), path_);
  }
  modified_ = false;
}

}  // namespace ini
