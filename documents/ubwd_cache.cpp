/*
 * Stores the cell grid scanned from a template's tables as XML files beside the template, and
 * reads it back. The file name carries the checksum of the cache's own bytes, while the root
 * element carries the template's checksum and the caller's groups text; LoadTemplateCache uses
 * them to tell a damaged file, a changed template and another state apart. StoreTemplateCache
 * writes what serialise produces, and parseCache must accept that same form. A cache failure is
 * reported as false, so callers have to be able to work without one.
 */
#include "documents/ubwd_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <stdexcept>

#include "platform/expr/crc32.h"
#include "platform/file/save.h"

namespace {

const QString kSuffix = QStringLiteral(".cache.xml");
constexpr int kDigits = 8;
// A cache is a few kilobytes; anything far larger is no cache of ours.
constexpr qint64 kMaxCacheBytes = 64 * 1024 * 1024;
// Counted over all tables of one file, so that a small but repetitive document cannot fill the
// memory with cells.
constexpr int kMaxCells = 4 * 1024 * 1024;
// States of one template kept side by side: a template has few conditional groups that differ
// from one car to the next.
constexpr int kMaxStates = 8;

// Only these kinds keep their text in the cache; for the others the kind alone is stored and the
// text comes back empty.
bool isBand(quint8 kind) { return kind == kCellBandT || kind == kCellBandF; }

// The CRC-32 of the template file's bytes; empty when it cannot be read.
QString templateCrc(const QString& templateFile) {
  QFile file(templateFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  try {
    // A read error raised while the checksum is taken becomes the same empty result as a file that
    // cannot be opened, and both callers then give up.
    return expr::CRC32Hex(expr::CRC32Stream(file, -1));
  } catch (const std::exception&) {
    return {};
  }
}

// The cache files of a template, by the name's shape alone; symbolic links are not followed.
QStringList cacheFiles(const QString& templateFile) {
  const QFileInfo info(templateFile);
  const QString prefix = info.fileName() + u'.';
  QStringList out;
  const QDir dir = info.absoluteDir();
  for (const QString& name : dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
    // The exact length matters because prefixes overlap: for a template "a", the file
    // "a.docx.12345678.cache.xml" also begins with "a.", but has 25 characters where 2 + 8 + 10 =
    // 20 are expected.
    if (name.size() == prefix.size() + kDigits + kSuffix.size() && name.startsWith(prefix) && name.endsWith(kSuffix))
      out << dir.filePath(name);
  }
  return out;
}

// The grid of a cache document; false when the text is not a well-formed cache.
bool parseCache(const QByteArray& bytes, QString& crc, QString& groups, TwdGrid& grid) {
  QXmlStreamReader xml(bytes);
  if (!xml.readNextStartElement() || xml.name() != u"tables") return false;
  crc = xml.attributes().value(QLatin1String("crc")).toString();
  groups = xml.attributes().value(QLatin1String("groups")).toString();
  int cells = 0;
  // Filled apart from the result, so grid stays untouched when a later element proves wrong; crc
  // and groups may have been set by then.
  TwdGrid out;
  while (xml.readNextStartElement()) {
    if (xml.name() != u"table") return false;
    TwdTableGrid table;
    while (xml.readNextStartElement()) {
      if (xml.name() != u"row") return false;
      std::vector<TwdCell> row;
      while (xml.readNextStartElement()) {
        if (xml.name() != u"cell") return false;
        bool ok = false;
        const int kind = xml.attributes().value(QLatin1String("ctype")).toInt(&ok);
        // The kind is checked before the cast to quint8, which could otherwise fold a large number
        // into a valid kind.
        if (!ok || kind < kCellBandT || kind > kCellBandF || ++cells > kMaxCells) return false;
        // Also moves the reader to the end of the cell, so the loop goes on with the next one. A
        // nested element counts as an error.
        const QString text = xml.readElementText();
        if (xml.hasError()) return false;
        TwdCell cell;
        cell.kind = static_cast<quint8>(kind);
        if (isBand(cell.kind)) cell.text = expr::UrlDecode(text);
        row.push_back(std::move(cell));
      }
      // The first row sets the width and the rest must match it: a row of three cells followed by
      // one of two is rejected. TwdTableGrid::at relies on this, as it checks columns against a
      // single width.
      const int columns = static_cast<int>(row.size());
      if (table.rows == 0) table.columns = columns;
      else if (columns != table.columns) return false;
      table.cells.push_back(std::move(row));
      ++table.rows;
    }
    if (table.rows == 0) table.columns = 0;
    out.push_back(std::move(table));
  }
  // The loops end in the same way at a closing tag and at broken XML, so only this test catches a
  // file that was cut short.
  if (xml.hasError()) return false;
  grid = std::move(out);
  return true;
}

// The output depends on the arguments alone, so storing the same state twice gives the same bytes
// and therefore the same file name.
QByteArray serialise(const QString& crc, const QString& groups, const TwdGrid& grid) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("tables"));
  xml.writeAttribute(QStringLiteral("crc"), crc);
  xml.writeAttribute(QStringLiteral("groups"), groups);
  for (const TwdTableGrid& table : grid) {
    xml.writeStartElement(QStringLiteral("table"));
    for (int r = 1; r <= table.rows; ++r) {
      xml.writeStartElement(QStringLiteral("row"));
      for (int c = 1; c <= table.columns; ++c) {
        const TwdCell& cell = table.at(r, c);
        xml.writeStartElement(QStringLiteral("cell"));
        xml.writeAttribute(QStringLiteral("ctype"), QString::number(cell.kind));
        // parseCache decodes this again; a change to the encoding has to be made on both sides.
        xml.writeCharacters(isBand(cell.kind) ? expr::UrlEncode(cell.text) : QString());
        xml.writeEndElement();
      }
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return bytes;
}

}  // namespace

// ---- the grid

TwdTableGrid::TwdTableGrid(int rowCount, int columnCount)
    : rows(rowCount), columns(columnCount), cells(static_cast<std::size_t>(rowCount), std::vector<TwdCell>(columnCount)) {}

// Rows and columns count from 1, so at(1, 1) is cells[0][0]. The check throws std::out_of_range
// before the vectors are indexed.
TwdCell& TwdTableGrid::at(int row, int column) {
  check(row, column);
  return cells[row - 1][column - 1];
}

const TwdCell& TwdTableGrid::at(int row, int column) const {
  check(row, column);
  return cells[row - 1][column - 1];
}

void TwdTableGrid::check(int row, int column) const {
  if (row < 1 || row > rows || column < 1 || column > columns)
    throw std::out_of_range("table cell outside the grid");
}

// Row 0 puts the new row first and the last row number appends it. With three rows,
// InsertRowAfter(1) makes the new row number 2 and the old rows 2 and 3 become 3 and 4.
void TwdTableGrid::InsertRowAfter(int row) {
  if (row < 0 || row > rows) throw std::out_of_range("table row outside the grid");
  TwdCell inserted;
  inserted.kind = kCellInserted;
  cells.insert(cells.begin() + row, std::vector<TwdCell>(columns, inserted));
  ++rows;
}

QString TrimCellText(const QString& text) {
  qsizetype b = 0, e = text.size();
  // Covers control characters and Unicode spaces such as the no-break space. Only the ends are
  // trimmed, and a text made of nothing else becomes empty.
  auto junk = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; };
  while (b < e && junk(text[b])) ++b;
  while (e > b && junk(text[e - 1])) --e;
  return text.mid(b, e - b);
}

// Expects trimmed text, since the first and last characters decide. "[T|x]" and "[F|x]" are bands,
// "[x]" and the lower-case "[t|x]" are markers, and "[T|x" without its closing bracket is plain
// text.
quint8 CellKindOf(const QString& t) {
  if (!t.startsWith(u'[') || !t.endsWith(u']')) return kCellText;
  if (t.size() >= 4 && t.startsWith(QLatin1String("[T|"))) return kCellBandT;
  if (t.size() >= 4 && t.startsWith(QLatin1String("[F|"))) return kCellBandF;
  return kCellMarker;
}

// ---- the cache file

bool LoadTemplateCache(const QString& templateFile, const QString& groups, TwdGrid& grid,
                       const std::function<bool(const TwdGrid&)>& fits) {
  // Each candidate has to pass all the tests below, and grid is assigned only for the one that
  // does.
  try {
    const QString crc = templateCrc(templateFile);
    if (crc.isEmpty()) return false;
    for (const QString& path : cacheFiles(templateFile)) {
      QFile file(path);
      // A file that is too large, cannot be opened or does not parse is passed over and left on
      // disk; only one that parsed and then failed a check is deleted.
      if (file.size() > kMaxCacheBytes || !file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.readAll();
      file.close();
      QString fileCrc, fileGroups;
      TwdGrid read;
      if (!parseCache(bytes, fileCrc, fileGroups, read)) continue;
      // A changed template, or bytes that are not what the name says: not ours to keep.
      const QString named = path.mid(path.size() - kSuffix.size() - kDigits, kDigits);
      if (fileCrc != crc || expr::CRC32Hex(expr::CRC32(bytes)) != named) {
        QFile::remove(path);
        continue;
      }
      if (fileGroups != groups) continue;  // another state of the same template
      // Without a fits function the grid is accepted as read. A grid that fails it is deleted, so
      // that it is not tried again on each load.
      if (fits && !fits(read)) {
        QFile::remove(path);
        continue;
      }
      grid = std::move(read);
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool StoreTemplateCache(const QString& templateFile, const QString& groups, const TwdGrid& grid) {
  try {
    const QString crc = templateCrc(templateFile);
    if (crc.isEmpty()) return false;
    const QByteArray bytes = serialise(crc, groups, grid);
    const QFileInfo info(templateFile);
    const QString path = info.absoluteFilePath() + u'.' + expr::CRC32Hex(expr::CRC32(bytes)) + kSuffix;
    // The oldest states give way to the new one.
    QFileInfoList others;
    // A file with the new name is left out of the count, as it will be overwritten and takes no
    // extra place.
    for (const QString& other : cacheFiles(templateFile))
      if (QFileInfo(other).fileName() != QFileInfo(path).fileName()) others << QFileInfo(other);
    std::sort(others.begin(), others.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    // Leaves room for the new file: with eight others only the oldest goes, with ten the three
    // oldest, so seven remain and the new one makes eight. With seven or fewer nothing is removed.
    for (qsizetype i = 0; i + kMaxStates <= others.size(); ++i) QFile::remove(others[i].absoluteFilePath());
    // Whole or not at all: the buffered writer reports a full disk as success.
    file::saveWhole(path, bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
