#include "documents/ubwd_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <stdexcept>

#include "platform/expr/crc32.h"

namespace {

const QString kSuffix = QStringLiteral(".cache.xml");
constexpr int kDigits = 8;
// A cache is a few kilobytes; anything far larger is no cache of ours.
constexpr qint64 kMaxCacheBytes = 64 * 1024 * 1024;
constexpr int kMaxCells = 4 * 1024 * 1024;

bool isBand(quint8 kind) { return kind == kCellBandT || kind == kCellBandF; }

QString keyCrc(const QByteArray& documentPart) { return expr::CRC32Hex(expr::CRC32(documentPart)); }

// The cache files of a template, by the name's shape alone; symbolic links are not followed.
QStringList cacheFiles(const QString& templateFile) {
  const QFileInfo info(templateFile);
  const QString prefix = info.fileName() + u'.';
  QStringList out;
  const QDir dir = info.absoluteDir();
  for (const QString& name : dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
    if (name.size() == prefix.size() + kDigits + kSuffix.size() && name.startsWith(prefix) && name.endsWith(kSuffix))
      out << dir.filePath(name);
  }
  return out;
}

// The grid of a cache document; false when the text is not a well-formed cache.
bool parseCache(const QByteArray& bytes, QString& crc, QString& size, TwdGrid& grid) {
  QXmlStreamReader xml(bytes);
  if (!xml.readNextStartElement() || xml.name() != u"tables") return false;
  crc = xml.attributes().value(QLatin1String("crc")).toString();
  size = xml.attributes().value(QLatin1String("size")).toString();
  int cells = 0;
  TwdGrid out;
  while (xml.readNextStartElement()) {
    if (xml.name() != u"table") return false;
    TwdTableGrid table;
    while (xml.readNextStartElement()) {
      if (xml.name() != u"row") return false;
      int columns = 0;
      while (xml.readNextStartElement()) {
        if (xml.name() != u"cell") return false;
        bool ok = false;
        const int kind = xml.attributes().value(QLatin1String("ctype")).toInt(&ok);
        if (!ok || kind < kCellBandT || kind > kCellBandF || ++cells > kMaxCells) return false;
        const QString text = xml.readElementText();
        if (xml.hasError()) return false;
        TwdCell cell;
        cell.kind = static_cast<quint8>(kind);
        if (isBand(cell.kind)) cell.text = expr::UrlDecode(text);
        table.cells.push_back(std::move(cell));
        ++columns;
      }
      if (table.rows == 0) table.columns = columns;
      else if (columns != table.columns) return false;
      ++table.rows;
    }
    if (table.rows == 0) table.columns = 0;
    out.push_back(std::move(table));
  }
  if (xml.hasError()) return false;
  grid = std::move(out);
  return true;
}

QByteArray serialise(const QString& crc, qsizetype size, const TwdGrid& grid) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("tables"));
  xml.writeAttribute(QStringLiteral("crc"), crc);
  xml.writeAttribute(QStringLiteral("size"), QString::number(size));
  for (const TwdTableGrid& table : grid) {
    xml.writeStartElement(QStringLiteral("table"));
    for (int r = 1; r <= table.rows; ++r) {
      xml.writeStartElement(QStringLiteral("row"));
      for (int c = 1; c <= table.columns; ++c) {
        const TwdCell& cell = table.at(r, c);
        xml.writeStartElement(QStringLiteral("cell"));
        xml.writeAttribute(QStringLiteral("ctype"), QString::number(cell.kind));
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
    : rows(rowCount), columns(columnCount), cells(static_cast<std::size_t>(rowCount) * columnCount) {}

std::size_t TwdTableGrid::index(int row, int column) const {
  if (row < 1 || row > rows || column < 1 || column > columns)
    throw std::out_of_range("table cell outside the grid");
  return static_cast<std::size_t>(row - 1) * columns + (column - 1);
}

void TwdTableGrid::InsertRowAfter(int row) {
  if (row < 0 || row > rows) throw std::out_of_range("table row outside the grid");
  TwdCell inserted;
  inserted.kind = kCellInserted;
  cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(row) * columns, columns, inserted);
  ++rows;
}

QString TrimCellText(const QString& text) {
  qsizetype b = 0, e = text.size();
  auto junk = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; };
  while (b < e && junk(text[b])) ++b;
  while (e > b && junk(text[e - 1])) --e;
  return text.mid(b, e - b);
}

quint8 CellKindOf(const QString& t) {
  if (!t.startsWith(u'[') || !t.endsWith(u']')) return kCellText;
  if (t.size() >= 4 && t.startsWith(QLatin1String("[T|"))) return kCellBandT;
  if (t.size() >= 4 && t.startsWith(QLatin1String("[F|"))) return kCellBandF;
  return kCellMarker;
}

// ---- the cache file

bool LoadTemplateCache(const QString& templateFile, const QByteArray& documentPart, TwdGrid& grid) {
  try {
    const QString crc = keyCrc(documentPart);
    const QString size = QString::number(documentPart.size());
    for (const QString& path : cacheFiles(templateFile)) {
      QFile file(path);
      if (file.size() > kMaxCacheBytes || !file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.readAll();
      file.close();
      QString fileCrc, fileSize;
      TwdGrid read;
      if (!parseCache(bytes, fileCrc, fileSize, read)) continue;
      // Another state of the document, or bytes that are not what the name says: not ours to keep.
      const QString named = path.mid(path.size() - kSuffix.size() - kDigits, kDigits);
      if (fileCrc != crc || fileSize != size || expr::CRC32Hex(expr::CRC32(bytes)) != named) {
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

bool StoreTemplateCache(const QString& templateFile, const QByteArray& documentPart, const TwdGrid& grid) {
  try {
    const QByteArray bytes = serialise(keyCrc(documentPart), documentPart.size(), grid);
    const QFileInfo info(templateFile);
    QSaveFile file(info.absoluteFilePath() + u'.' + expr::CRC32Hex(expr::CRC32(bytes)) + kSuffix);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
      file.cancelWriting();
      return false;
    }
    return file.commit();
  } catch (const std::exception&) {
    return false;
  }
}
