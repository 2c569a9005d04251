#pragma once
// The table scan of a template and its cache file beside the template.
//
// The scan: for every table of the document, in document order and numbered from 1, a grid
// of rows x columns cells (the table's row and column counts), each with its kind and its
// trimmed text. Bands, the runs of adjacent band cells of one row, are formed from it.
//
// The cache: the scan of a template is kept in a file beside it and read instead of scanning
// again while the template stays unchanged byte for byte, whichever car or cars it is filled
// for. It is keyed by the template's CRC-32 and by the outcomes of the template's conditional
// groups, which alone decide, before the scan, which tables the document still holds (a hidden
// group takes its tables with it); the values typed before the scan change no table. Band
// markers in running text become tables the same way in every run.
//
// File: the template's full name, ".", the CRC-32 of the file's own bytes in eight upper-case
// hexadecimal digits, ".cache.xml"; UTF-8 XML, root <tables crc="TEMPLATE CRC" groups="...">,
// one <table> per table, one <row> per grid row, one <cell ctype="K"> per column holding the
// URL-encoded text of band cells (kinds 0 and 5) and nothing for the others. A file of another
// state of the template (other group outcomes) is kept for that state, up to a few states per
// template, the oldest giving way; one whose template changed, or whose name does not match
// its bytes, is deleted when met. A cache that cannot be
// read is skipped; one that cannot be written (a read-only templates folder) is simply not
// kept. Reading a valid cache writes nothing.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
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
  std::vector<std::vector<TwdCell>> cells;  // by row; a row inserted moves only the rows' handles

  TwdTableGrid() = default;
  TwdTableGrid(int rowCount, int columnCount);
  TwdCell& at(int row, int column);  // std::out_of_range outside the grid
  const TwdCell& at(int row, int column) const;
  // A row after row (0: before the first), every cell of kind 3; the rows below move down.
  void InsertRowAfter(int row);

 private:
  void check(int row, int column) const;
};

using TwdGrid = std::vector<TwdTableGrid>;  // tables in document order

// A cell's text with leading and trailing blanks and control characters (the end-of-cell
// mark among them) removed.
QString TrimCellText(const QString& text);
// The kind of a cell by its trimmed text (0, 1, 2 or 5).
quint8 CellKindOf(const QString& trimmedText);

// groups: the outcomes of the template's conditional groups in the order the run decided them,
// as the filler writes them down ("01+02-": group 01 shown, group 02 hidden).

// The grid stored for this template and these group outcomes. fits: whether a stored grid
// matches the document at hand; one that does not is deleted. False when there is no valid
// cache; never raises.
bool LoadTemplateCache(const QString& templateFile, const QString& groups, TwdGrid& grid,
                       const std::function<bool(const TwdGrid&)>& fits = {});
// Keeps the grid for this template and these group outcomes. False when it could not be
// written; never raises.
bool StoreTemplateCache(const QString& templateFile, const QString& groups, const TwdGrid& grid);
