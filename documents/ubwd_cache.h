#pragma once
// The table scan of a template and its cache file beside the template.
//
// The scan: for every table of the document, in document order and numbered from 1, a grid
// of rows x columns cells (the table's row and column counts), each with its kind and its
// trimmed text. Bands, the runs of adjacent band cells of one row, are formed from it.
//
// The cache: a scan is reused only for the very document it was made of. It is keyed by the
// document as it stands when the scan runs (the serialised main part at that moment: its
// CRC-32 and its size), not by the template file: the passes before the scan remove
// conditional groups and turn band markers in running text into tables, so one template
// gives differently numbered tables from one run to the next.
//
// File: the template's full name, ".", the CRC-32 of the file's own bytes in eight upper-case
// hexadecimal digits, ".cache.xml"; UTF-8 XML, root <tables crc="KEY" size="BYTES">, one
// <table> per table, one <row> per grid row, one <cell ctype="K"> per column holding the
// URL-encoded text of band cells (kinds 0 and 5) and nothing for the others. A file whose
// name does not match its bytes, or that belongs to another state of the document, is deleted
// when met, so a template keeps at most one cache. A cache that cannot be read is skipped; one
// that cannot be written (a read-only templates folder) is simply not kept.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

enum TwdCellKind : quint8 {
  kCellBandT = 0,     // trimmed text starts with "[T|" and ends with "]"
  kCellText = 1,      // plain text
  kCellMarker = 2,    // any other text that starts with "[" and ends with "]"
  kCellInserted = 3,  // a cell of a row that the generator inserted
  kCellMissing = 4,   // a cell the document does not have (merged or missing cells)
  kCellBandF = 5,     // trimmed text starts with "[F|" and ends with "]"
};

struct TwdCell {
  quint8 kind = kCellText;
  QString text;  // trimmed; empty for kinds 3 and 4, and, read from a cache, for all but 0 and 5
};

// One table's grid, rows and columns numbered from 1.
struct TwdTableGrid {
  int rows = 0;
  int columns = 0;
  std::vector<TwdCell> cells;  // row by row

  TwdTableGrid() = default;
  TwdTableGrid(int rowCount, int columnCount);
  TwdCell& at(int row, int column) { return cells[index(row, column)]; }
  const TwdCell& at(int row, int column) const { return cells[index(row, column)]; }
  // A row after row (0: before the first), every cell of kind 3; the rows below move down.
  void InsertRowAfter(int row);

 private:
  std::size_t index(int row, int column) const;  // std::out_of_range outside the grid
};

using TwdGrid = std::vector<TwdTableGrid>;  // tables in document order

// A cell's text with leading and trailing blanks and control characters (the end-of-cell
// mark among them) removed.
QString TrimCellText(const QString& text);
// The kind of a cell by its trimmed text (0, 1, 2 or 5).
quint8 CellKindOf(const QString& trimmedText);

// The grid stored for this state of the document. documentPart: the serialised main part
// of the document as it stands when the scan would run. False when there is no valid cache;
// never raises.
bool LoadTemplateCache(const QString& templateFile, const QByteArray& documentPart, TwdGrid& grid);
// Keeps the grid for this state of the document. False when it could not be written; never
// raises.
bool StoreTemplateCache(const QString& templateFile, const QByteArray& documentPart, const TwdGrid& grid);
