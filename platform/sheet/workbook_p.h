#pragma once
// The inside of a Workbook, shared by its reading and its filling.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <libxml/tree.h>

#include <vector>

#include "platform/sheet/package.h"
#include "platform/sheet/refs.h"
#include "platform/sheet/workbook.h"

namespace sheet {

namespace xml {
QString attr(xmlNodePtr n, const char* name);
void setAttr(xmlNodePtr n, const char* name, const QString& value);
void removeAttr(xmlNodePtr n, const char* name);
bool is(xmlNodePtr n, const char* localName);
xmlNodePtr child(xmlNodePtr n, const char* localName);
std::vector<xmlNodePtr> children(xmlNodePtr n, const char* localName);
// Every element of that local name under n, in document order.
std::vector<xmlNodePtr> descendants(xmlNodePtr n, const char* localName);
QString text(xmlNodePtr n);
void setText(xmlNodePtr n, const QString& text);
}  // namespace xml

struct SheetEntry {
  QString name;
  QString part;
  bool chartsMapped = false;
  bool placed = false;   // every row and cell carries its place
  QString drawing;       // the drawing part; empty when none
  QStringList charts;    // chart parts in the drawing's order
};

struct Workbook::Impl {
  explicit Impl(const QString& path) : pkg(path) {}
  ~Impl();

  Package pkg;
  QString workbookPart;
  std::vector<SheetEntry> sheets;
  QStringList shared;
  QHash<QString, xmlDocPtr> docs;
  QSet<QString> dirty;

  xmlDocPtr doc(const QString& part);  // parsed once, kept; raises Error when damaged
  void touch(const QString& part) { dirty.insert(part); }
  // Relationships of a part: id -> (type, resolved target); external ones left out.
  QHash<QString, QPair<QString, QString>> relationships(const QString& part);

  SheetEntry& entry(int sheet);
  xmlNodePtr sheetData(int sheet);
  // The cell element, created in order when create is set; nullptr when missing.
  xmlNodePtr cell(int sheet, int row, int col, bool create);
  QString cellText(xmlNodePtr c) const;
  void mapCharts(int sheet);
  xmlNodePtr series(int sheet, int chart, int series, QString* part = nullptr);

  // The sheet's used range in its dimension element, when it has one.
  void updateDimension(int sheet);
  // Drops the calculation chain: it lists formula cells by place, and Excel rebuilds it.
  void dropCalcChain();
};

// The place of a cell element from its "r" attribute; false when it has none or it lies
// outside the sheet.
bool cellPlace(xmlNodePtr c, int& row, int& col);

void writeCellValue(xmlNodePtr c, const Value& v);
QString numberText(double d);

}  // namespace sheet
