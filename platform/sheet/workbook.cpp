/*
 * Reads and edits a spreadsheet package through libxml2 trees. A part is parsed on first use and
 * kept in docs, so later readers see earlier edits; changed parts are marked by touch, and save
 * serializes just those before the package is written. Sheets, charts and series are numbered from
 * 1, and sheetData checks and completes row and cell places before other code relies on them. The
 * public methods find nodes through Impl and change them with the xml helpers, which search by
 * local name and mostly accept a null node, so lookups can be chained.
 */
#include "platform/sheet/workbook.h"

#include <QFileInfo>

#include <libxml/parser.h>

#include <algorithm>
#include <cmath>

#include "platform/sheet/refs.h"
#include "platform/sheet/workbook_p.h"

namespace sheet {

namespace {

// Relationship types are compared with these as whole strings. The last constant is no type but
// the namespace in which sheets, drawings and charts carry their id attributes.
const char* const kRelOfficeDocument = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const char* const kRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char* const kRelSharedStrings = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
const char* const kRelDrawing = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
const char* const kRelChart = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
const char* const kRelCalcChain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QString str(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

}  // namespace

// ---- xml

namespace xml {

// A missing attribute gives a null string, so isEmpty() does not tell it from an empty one.
// libxml2 returns an allocated copy, which has to be freed here.
QString attr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, BAD_CAST name);
  QString s = str(v);
  xmlFree(v);
  return s;
}

void setAttr(xmlNodePtr n, const char* name, const QString& value) {
  xmlSetProp(n, BAD_CAST name, BAD_CAST value.toUtf8().constData());
}

void removeAttr(xmlNodePtr n, const char* name) {
  if (xmlAttrPtr a = xmlHasProp(n, BAD_CAST name)) xmlRemoveProp(a);
}

// Namespaces are ignored, so the prefix a file uses for its elements makes no difference.
bool is(xmlNodePtr n, const char* localName) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST localName);
}

// Looks at direct children alone and gives the first match; a null node gives null.
xmlNodePtr child(xmlNodePtr n, const char* localName) {
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (is(c, localName)) return c;
  return nullptr;
}

// The result is a snapshot, so a caller may unlink, free or insert nodes while walking it.
std::vector<xmlNodePtr> children(xmlNodePtr n, const char* localName) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (is(c, localName)) out.push_back(c);
  return out;
}

// Visits the tree in document order and also goes inside a match. Chart and series numbers depend
// on this order.
static void collect(xmlNodePtr n, const char* localName, std::vector<xmlNodePtr>& out) {
  for (xmlNodePtr c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (is(c, localName)) out.push_back(c);
    collect(c, localName, out);
  }
}

std::vector<xmlNodePtr> descendants(xmlNodePtr n, const char* localName) {
  std::vector<xmlNodePtr> out;
  if (n) collect(n, localName, out);
  return out;
}

QString text(xmlNodePtr n) {
  xmlChar* v = xmlNodeGetContent(n);
  QString s = str(v);
  xmlFree(v);
  return s;
}

// xmlNodeSetContent reads entity references in its argument, so a raw "A & B" has to be escaped
// first. Whatever the node held before is replaced.
void setText(xmlNodePtr n, const QString& text) {
  xmlChar* esc = xmlEncodeSpecialChars(n->doc, BAD_CAST text.toUtf8().constData());
  xmlNodeSetContent(n, esc);
  xmlFree(esc);
}

}  // namespace xml

// ---- values

bool cellPlace(xmlNodePtr c, int& row, int& col) {
  // Read straight from the attribute's bytes: this runs for every cell of a filled sheet.
  xmlAttrPtr a = xmlHasProp(c, BAD_CAST "r");
  // Takes the attribute's first text node without copying; an absent or empty attribute counts as
  // no place.
  const xmlChar* s = a && a->children ? a->children->content : nullptr;
  if (!s) return false;
  // At most three letters and seven digits: the sheet's bounds, read without overflow.
  int cc = 0, rr = 0, letters = 0, digits = 0;
  for (; *s >= 'A' && *s <= 'Z'; ++s)
    if (++letters > 3) return false;
    else cc = cc * 26 + (*s - 'A' + 1);
  // Letters are read in base 26 without a zero: AB is 1 * 26 + 2 = 28, and AB12 gives column 28,
  // row 12.
  for (; *s >= '0' && *s <= '9'; ++s)
    if (++digits > 7) return false;
    else rr = rr * 10 + (*s - '0');
  // Anything left over, such as the colon of a range, makes the place invalid, and so does a
  // missing letter or number part. row and col are written only past this line, so a failed call
  // leaves the caller's values alone.
  if (*s || !cc || !rr || cc > kMaxColumn || rr > kMaxRow) return false;
  row = rr;
  col = cc;
  return true;
}

QString numberText(double d) { return QString::number(d, 'g', QLocale::FloatingPointShortest); }

// Replaces what the cell holds and keeps the rest, such as its style and an extLst. A formula in
// the cell is lost.
void writeCellValue(xmlNodePtr c, const Value& v) {
  for (xmlNodePtr k = c->children; k;) {
    // Fetched before the node may be freed, since k->next would then be gone.
    xmlNodePtr next = k->next;
    if (xml::is(k, "f") || xml::is(k, "v") || xml::is(k, "is")) {
      xmlUnlinkNode(k);
      xmlFreeNode(k);
    }
    k = next;
  }
  // These attributes describe the old value; left in place, they would make a new number be read
  // as text, for instance.
  xml::removeAttr(c, "t");
  xml::removeAttr(c, "vm");
  xml::removeAttr(c, "cm");
  // xmlNewChild appends at the end, behind a kept extLst, so the new node is moved to the front
  // when it is not alone.
  auto first = [&](xmlNodePtr node) {
    // f, v and is come before extLst.
    if (c->children && c->children != node) {
      xmlUnlinkNode(node);
      xmlAddPrevSibling(c->children, node);
    }
  };
  switch (v.kind) {
    case Value::Kind::Empty:
      // The old content is already gone, so an Empty value leaves a blank cell with its style.
      return;
    case Value::Kind::Number:
    case Value::Kind::Date:
    case Value::Kind::Boolean: {
      if (!std::isfinite(v.number)) return;  // no cell can hold it
      // A date goes in as a plain number, and its look comes from the cell's style. A Boolean
      // needs its type, or it would show as a number.
      if (v.kind == Value::Kind::Boolean) xml::setAttr(c, "t", QStringLiteral("b"));
      xmlNodePtr val = xmlNewChild(c, c->ns, BAD_CAST "v", nullptr);
      xml::setText(val, numberText(v.number));
      first(val);
      return;
    }
    case Value::Kind::Text: {
      // The text is stored in the cell itself, so the shared string table needs no change.
      xml::setAttr(c, "t", QStringLiteral("inlineStr"));
      xmlNodePtr is = xmlNewChild(c, c->ns, BAD_CAST "is", nullptr);
      xmlNodePtr t = xmlNewChild(is, c->ns, BAD_CAST "t", nullptr);
      // Characters XML 1.0 cannot carry are left out rather than making the part unreadable.
      // The word processor's non-breaking hyphen (code 30) has no place in a sheet's text: it
      // becomes the non-breaking hyphen of Unicode, so the hyphen stays and still does not break.
      QString clean;
      clean.reserve(v.text.size());
      for (QChar ch : v.text) {
        if (ch.unicode() == 0x1E)
          clean += QChar(0x2011);
        else if (ch.unicode() >= 0x20 || ch == u'\t' || ch == u'\n' || ch == u'\r')
          clean += ch;
      }
      xml::setText(t, clean);
      // Without this mark, readers may drop blanks at the ends of the text.
      xmlNodeSetSpacePreserve(t, 1);
      first(is);
      return;
    }
  }
}

// ---- header and footer sections

HeaderSection HeaderSection::split(const QString& s) {
  // Takes formatting codes off the front until plain text, a field or "&&" begins. For
  // &"Arial,Bold"&12Sales && Co the codes are &"Arial,Bold"&12 and the text is Sales & Co.
  HeaderSection out;
  qsizetype i = 0;
  while (i + 1 < s.size() && s[i] == u'&' && s[i + 1] != u'&') {
    const QChar k = s[i + 1];
    qsizetype e = i + 2;
    if (k == u'"') {  // &"Font,Style"
      const qsizetype close = s.indexOf(u'"', i + 2);
      // An unclosed quote takes in the rest of the string.
      e = close < 0 ? s.size() : close + 1;
    } else if (k.isDigit()) {  // &12
      while (e < s.size() && s[e].isDigit()) ++e;
    } else if (k == u'K') {  // &KRRGGBB
      // The colour code is eight characters long: the ampersand, the K and six digits.
      e = qMin<qsizetype>(s.size(), i + 8);
    } else if (QStringLiteral("BIUSEXYOH").contains(k)) {
    } else {
      break;  // a field such as &P or &D is the text itself
    }
    i = e;
  }
  out.codes = s.left(i);
  out.text = s.mid(i);
  out.text.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return out;
}

QString HeaderSection::join() const {
  // Works on a copy, so text itself stays unescaped: Sales & Co is written as Sales && Co.
  QString t = text;
  return codes + t.replace(QStringLiteral("&"), QStringLiteral("&&"));
}

namespace {

constexpr int kMaxHeaderLength = 255;

struct Sections {
  QString part[3];  // left, centre, right
};

// Cuts a whole header at &L, &C and &R. "&LDraft&CPage &P" gives "Draft" on the left and "Page &P"
// in the centre. A section code met again adds to the same section.
Sections splitSections(const QString& s) {
  Sections out;
  int cur = 1;  // text before any code belongs to the centre
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) {
      const QChar k = s[i + 1];
      if (k == u'L' || k == u'C' || k == u'R') {
        cur = k == u'L' ? 0 : k == u'C' ? 1 : 2;
        ++i;
        continue;
      }
      if (k == u'"') {  // a font name may hold any letter
        const qsizetype close = s.indexOf(u'"', i + 2);
        const qsizetype e = close < 0 ? s.size() : close + 1;
        out.part[cur] += s.mid(i, e - i);
        i = e - 1;
        continue;
      }
      // The pair is taken over as a whole, so in "&&L" the L is not mistaken for a section code.
      out.part[cur] += s.mid(i, 2);
      ++i;
      continue;
    }
    // A lone ampersand at the very end also lands here.
    out.part[cur] += s[i];
  }
  return out;
}

// The centre gets its code even if the source had none, so text cannot slip into another section.
// Three empty sections give an empty string.
QString joinSections(const Sections& s) {
  QString out;
  const char* codes[3] = {"&L", "&C", "&R"};
  for (int k = 0; k < 3; ++k)
    if (!s.part[k].isEmpty()) out += QLatin1String(codes[k]) + s.part[k];
  return out;
}

}  // namespace

// ---- Impl

Workbook::Impl::~Impl() {
  // Every node pointer handed out by Impl points into these trees and dies with them.
  for (xmlDocPtr x : docs) xmlFreeDoc(x);
}

// The returned tree belongs to docs and must not be freed by the caller. Since it stays cached,
// node pointers hold until Impl goes, unless the node itself is freed.
xmlDocPtr Workbook::Impl::doc(const QString& part) {
  auto it = docs.constFind(part);
  if (it != docs.constEnd()) return *it;
  const QByteArray data = pkg.read(part);
  xmlDocPtr x = xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Only trees with a root element enter the cache, so callers use the root without a check.
  if (!x || !xmlDocGetRootElement(x)) {
    if (x) xmlFreeDoc(x);
    throw pkg.damaged(QStringLiteral("часть %1 не разбирается").arg(part));
  }
  docs.insert(part, x);
  return x;
}

// Maps a relationship id to its type and the target part. An empty part name asks for the
// relationships of the package itself; a part without any gives an empty map.
QHash<QString, QPair<QString, QString>> Workbook::Impl::relationships(const QString& part) {
  QHash<QString, QPair<QString, QString>> out;
  const QString rels = Package::relsPartOf(part);
  if (!pkg.contains(rels)) return out;
  for (xmlNodePtr n : xml::children(xmlDocGetRootElement(doc(rels)), "Relationship")) {
    // External targets are addresses outside the package, not parts that could be read.
    if (xml::attr(n, "TargetMode") == QLatin1String("External")) continue;
    // Targets may be relative, so they are resolved against the part that names them.
    out.insert(xml::attr(n, "Id"), {xml::attr(n, "Type"), Package::resolve(part, xml::attr(n, "Target"))});
  }
  return out;
}

SheetEntry& Workbook::Impl::entry(int sheet) {
  if (sheet < 1 || sheet > int(sheets.size()))
    throw Error(QStringLiteral("В книге нет листа номер %1").arg(sheet));
  // Sheet numbers start at 1, the vector at 0.
  return sheets[sheet - 1];
}

xmlNodePtr Workbook::Impl::sheetData(int sheet) {
  SheetEntry& e = entry(sheet);
  xmlNodePtr data = xml::child(xmlDocGetRootElement(doc(e.part)), "sheetData");
  if (!data) throw pkg.damaged(QStringLiteral("в части %1 нет данных листа").arg(e.part));
  // The pass below runs once per sheet. The places it fills in do not mark the part as changed, so
  // a sheet that is merely read is not rewritten on save.
  if (e.placed) return data;
  // Rows and cells may leave out their place; they follow the one before. A place outside the
  // sheet, or a cell that names another row than the one holding it, makes the sheet unusable:
  // everything that moves rows goes by these places.
  int row = 0;
  for (xmlNodePtr r : xml::children(data, "row")) {
    const QString rr = xml::attr(r, "r");
    if (rr.isEmpty()) {
      if (row >= kMaxRow) throw pkg.damaged(QStringLiteral("на листе \"%1\" строк больше, чем вмещает лист").arg(e.name));
      // A row without a number that follows row 4 becomes row 5.
      xml::setAttr(r, "r", QString::number(++row));
    } else {
      bool ok = false;
      row = rr.toInt(&ok);
      if (!ok || row < 1 || row > kMaxRow)
        throw pkg.damaged(QStringLiteral("на листе \"%1\" неверный номер строки \"%2\"").arg(e.name, rr));
    }
    int col = 0;
    for (xmlNodePtr c : xml::children(r, "c")) {
      const QString cr = xml::attr(c, "r");
      if (cr.isEmpty()) {
        if (col >= kMaxColumn)
          throw pkg.damaged(QStringLiteral("на листе \"%1\" в строке %2 ячеек больше, чем вмещает лист").arg(e.name).arg(row));
        ++col;
        xml::setAttr(c, "r", columnName(col) + QString::number(row));
        continue;
      }
      int cellRow = 0;
      // The column goes straight into col, so a following cell without a place continues from it:
      // after C4 comes D4.
      if (!cellPlace(c, cellRow, col))
        throw pkg.damaged(
            QStringLiteral("на листе \"%1\" в строке %2 неверная ссылка на ячейку \"%3\"").arg(e.name).arg(row).arg(cr));
      if (cellRow != row)
        throw pkg.damaged(
            QStringLiteral("на листе \"%1\" в строке %2 ячейка %3 относится к другой строке").arg(e.name).arg(row).arg(cr));
    }
  }
  // Set only when the whole sheet has passed, so a damaged one is not taken for checked on a later
  // call.
  e.placed = true;
  return data;
}

// Finds a cell, or with create makes the missing row and cell in their sorted places. Without
// create, a missing cell gives null and the tree is unchanged. Marking the part as changed is left
// to the caller.
xmlNodePtr Workbook::Impl::cell(int sheet, int row, int col, bool create) {
  xmlNodePtr data = sheetData(sheet);
  xmlNodePtr rowNode = nullptr;
  xmlNodePtr after = nullptr;
  for (xmlNodePtr r : xml::children(data, "row")) {
    const int rr = xml::attr(r, "r").toInt();
    if (rr == row) {
      rowNode = r;
      break;
    }
    // Rows are taken to ascend, so the search ends at the first larger number, and after is then
    // the row to insert behind.
    if (rr > row) break;
    after = r;
  }
  if (!rowNode) {
    if (!create) return nullptr;
    rowNode = xmlNewNode(data->ns, BAD_CAST "row");
    xml::setAttr(rowNode, "r", QString::number(row));
    if (after) xmlAddNextSibling(after, rowNode);
    else if (data->children) xmlAddPrevSibling(data->children, rowNode);
    else xmlAddChild(data, rowNode);
  }
  xmlNodePtr before = nullptr;
  for (xmlNodePtr c : xml::children(rowNode, "c")) {
    int rr = 0, cc = 0;
    cellPlace(c, rr, cc);
    if (cc == col) return c;
    if (cc > col) {
      before = c;
      break;
    }
  }
  if (!create) return nullptr;
  xmlNodePtr c = xmlNewNode(rowNode->ns, BAD_CAST "c");
  xml::setAttr(c, "r", columnName(col) + QString::number(row));
  if (before) xmlAddPrevSibling(before, c);
  else xmlAddChild(rowNode, c);
  xml::removeAttr(rowNode, "spans");  // a hint only, and now maybe wrong
  return c;
}

// A text comes out whole even if it is split into formatted runs. A number or Boolean comes out as
// stored, so true reads as 1.
QString Workbook::Impl::cellText(xmlNodePtr c) const {
  if (!c) return {};
  const QString t = xml::attr(c, "t");
  if (t == QLatin1String("inlineStr")) {
    QString s;
    xmlNodePtr is = xml::child(c, "is");
    for (xmlNodePtr k = is ? is->children : nullptr; k; k = k->next) {
      if (xml::is(k, "t")) s += xml::text(k);
      else if (xml::is(k, "r")) s += xml::text(xml::child(k, "t"));
    }
    return s;
  }
  const QString v = xml::text(xml::child(c, "v"));
  if (t == QLatin1String("s")) {
    bool ok = false;
    const int k = v.toInt(&ok);
    // An index that is no number or lies outside the table gives an empty text instead of an
    // error.
    return ok && k >= 0 && k < shared.size() ? shared[k] : QString();
  }
  return v;
}

void Workbook::Impl::mapCharts(int sheet) {
  SheetEntry& e = entry(sheet);
  if (e.chartsMapped) return;
  // Set at the start, so a sheet without a drawing is not searched again on later calls.
  e.chartsMapped = true;
  const auto rels = relationships(e.part);
  xmlNodePtr drawing = xml::child(xmlDocGetRootElement(doc(e.part)), "drawing");
  // The id is looked up by namespace, not by prefix, as files may bind any prefix to it.
  xmlChar* drawingId = drawing ? xmlGetNsProp(drawing, BAD_CAST "id", BAD_CAST kRelNs) : nullptr;
  const QString rid = str(drawingId);
  xmlFree(drawingId);
  if (rid.isEmpty() || !rels.contains(rid) || rels[rid].first != QLatin1String(kRelDrawing)) return;
  e.drawing = rels[rid].second;
  const auto drels = relationships(e.drawing);
  for (xmlNodePtr c : xml::descendants(xmlDocGetRootElement(doc(e.drawing)), "chart")) {
    xmlChar* id = xmlGetNsProp(c, BAD_CAST "id", BAD_CAST kRelNs);
    const QString cid = str(id);
    xmlFree(id);
    // Charts are numbered in the order the drawing lists them.
    if (drels.contains(cid) && drels[cid].first == QLatin1String(kRelChart)) e.charts.append(drels[cid].second);
  }
}

// Series count through the whole chart in document order, so a chart that combines bars and lines
// has one numbering. part receives the chart's part name, which a caller that edits the series has
// to touch.
xmlNodePtr Workbook::Impl::series(int sheet, int chart, int number, QString* part) {
  mapCharts(sheet);
  const SheetEntry& e = entry(sheet);
  if (chart < 1 || chart > e.charts.size()) throw Error(QStringLiteral("На листе %1 нет диаграммы номер %2").arg(e.name).arg(chart));
  const auto all = xml::descendants(xmlDocGetRootElement(doc(e.charts[chart - 1])), "ser");
  if (number < 1 || number > int(all.size()))
    throw Error(QStringLiteral("В диаграмме %1 листа %2 нет ряда номер %3").arg(chart).arg(e.name).arg(number));
  if (part) *part = e.charts[chart - 1];
  return all[number - 1];
}

void Workbook::Impl::dropCalcChain() {
  const QString rels = Package::relsPartOf(workbookPart);
  if (!pkg.contains(rels)) return;
  for (xmlNodePtr n : xml::children(xmlDocGetRootElement(doc(rels)), "Relationship")) {
    if (xml::attr(n, "Type") != QLatin1String(kRelCalcChain)) continue;
    // The target is read before the node that holds it is freed.
    const QString target = Package::resolve(workbookPart, xml::attr(n, "Target"));
    xmlUnlinkNode(n);
    xmlFreeNode(n);
    touch(rels);
    pkg.remove(target);
    // The relationship, the part and its content type entry go together; otherwise the package
    // would still declare a part it no longer has.
    xmlNodePtr types = xmlDocGetRootElement(doc(QStringLiteral("[Content_Types].xml")));
    for (xmlNodePtr o : xml::children(types, "Override")) {
      // Part names in the content types start with a slash, so one is put before the target.
      if (xml::attr(o, "PartName").compare(u'/' + target, Qt::CaseInsensitive) == 0) {
        xmlUnlinkNode(o);
        xmlFreeNode(o);
        touch(QStringLiteral("[Content_Types].xml"));
      }
    }
  }
}

void Workbook::Impl::updateDimension(int sheet) {
  xmlNodePtr ws = xmlDocGetRootElement(doc(entry(sheet).part));
  xmlNodePtr dim = xml::child(ws, "dimension");
  if (!dim) return;
  // Zero means that no cell has been seen. Cells without a value count too, since they may carry a
  // style.
  int r1 = 0, r2 = 0, c1 = 0, c2 = 0;
  for (xmlNodePtr row : xml::children(sheetData(sheet), "row"))
    for (xmlNodePtr c : xml::children(row, "c")) {
      CellRef at;
      if (!cellPlace(c, at.row, at.col)) continue;
      r1 = r1 ? std::min(r1, at.row) : at.row;
      c1 = c1 ? std::min(c1, at.col) : at.col;
      r2 = std::max(r2, at.row);
      c2 = std::max(c2, at.col);
    }
  const QString a = r1 ? columnName(c1) + QString::number(r1) : QStringLiteral("A1");
  const QString b = columnName(c2) + QString::number(r2);
  // B2 and D7 as outermost cells give "B2:D7", a single cell gives "B2", and a sheet without cells
  // gives "A1".
  xml::setAttr(dim, "ref", r1 && (r1 != r2 || c1 != c2) ? a + u':' + b : a);
}

// ---- Workbook

Workbook::Workbook(const QString& path) : d(std::make_unique<Impl>(path)) {
  // The main part is found through the package's relationships, so its path inside the package is
  // not assumed.
  const auto root = d->relationships(QString());
  for (const auto& [type, target] : root)
    if (type == QLatin1String(kRelOfficeDocument)) d->workbookPart = target;
  if (d->workbookPart.isEmpty() || !d->pkg.contains(d->workbookPart))
    throw d->pkg.damaged(QStringLiteral("не найдена книга"));
  const auto rels = d->relationships(d->workbookPart);
  xmlNodePtr sheets = xml::child(xmlDocGetRootElement(d->doc(d->workbookPart)), "sheets");
  for (xmlNodePtr s : xml::children(sheets, "sheet")) {
    xmlChar* id = xmlGetNsProp(s, BAD_CAST "id", BAD_CAST kRelNs);
    const QString rid = str(id);
    xmlFree(id);
    // Skipped sheets get no number, so a sheet's number may differ from its tab position.
    if (!rels.contains(rid) || rels[rid].first != QLatin1String(kRelWorksheet)) continue;  // chart sheets
    SheetEntry e;
    e.name = xml::attr(s, "name");
    e.part = rels[rid].second;
    d->sheets.push_back(e);
  }
  if (d->sheets.empty()) throw d->pkg.damaged(QStringLiteral("в книге нет листов"));
  for (const auto& [type, target] : rels) {
    if (type != QLatin1String(kRelSharedStrings)) continue;
    for (xmlNodePtr si : xml::children(xmlDocGetRootElement(d->doc(target)), "si")) {
      QString s;
      for (xmlNodePtr k = si->children; k; k = k->next) {
        if (xml::is(k, "t")) s += xml::text(k);
        else if (xml::is(k, "r")) s += xml::text(xml::child(k, "t"));
      }
      // An item without text still takes its place in the list, because cells refer to shared
      // strings by position.
      d->shared.append(s);
    }
  }
}

// Defined here, where Impl is complete, because deleting it through the pointer needs the full
// type.
Workbook::~Workbook() = default;

int Workbook::sheetCount() const { return int(d->sheets.size()); }
QString Workbook::sheetName(int sheet) const { return d->entry(sheet).name; }

// Gives the number from 1 that the other methods expect, or 0 for an unknown name.
int Workbook::sheetIndex(const QString& name) const {
  for (size_t i = 0; i < d->sheets.size(); ++i)
    if (d->sheets[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i) + 1;
  return 0;
}

QString Workbook::cellText(int sheet, int row, int col) { return d->cellText(d->cell(sheet, row, col, false)); }

// Returns the formula as the cell stores it. A dependent of a shared formula stores no text of its
// own and gives an empty string.
QString Workbook::cellFormula(int sheet, int row, int col) {
  xmlNodePtr c = d->cell(sheet, row, col, false);
  return c ? xml::text(xml::child(c, "f")) : QString();
}

void Workbook::setCell(int sheet, int row, int col, const Value& value) {
  // Checked before the lookup, which would otherwise create a row or cell outside the sheet.
  if (row < 1 || row > kMaxRow || col < 1 || col > kMaxColumn) throw Error(QStringLiteral("Нет ячейки (%1, %2)").arg(row).arg(col));
  writeCellValue(d->cell(sheet, row, col, true), value);
  d->touch(d->entry(sheet).part);
}

int Workbook::chartCount(int sheet) {
  d->mapCharts(sheet);
  return d->entry(sheet).charts.size();
}

int Workbook::seriesCount(int sheet, int chart) {
  d->mapCharts(sheet);
  const SheetEntry& e = d->entry(sheet);
  // An unknown chart has 0 series here, whereas the methods that go through Impl::series raise an
  // error for it.
  if (chart < 1 || chart > e.charts.size()) return 0;
  return int(xml::descendants(xmlDocGetRootElement(d->doc(e.charts[chart - 1])), "ser").size());
}

namespace {

// The reference holder of a series part: c:tx, c:cat (c:xVal), c:val (c:yVal).
xmlNodePtr seriesPart(xmlNodePtr ser, int k) {
  // Scatter charts name their values xVal and yVal instead of cat and val, so both names are
  // tried.
  static const char* names[3][2] = {{"tx", "tx"}, {"cat", "xVal"}, {"val", "yVal"}};
  xmlNodePtr p = xml::child(ser, names[k][0]);
  return p ? p : xml::child(ser, names[k][1]);
}

// A holder with literal values has no reference node and gives null, which xml::child accepts.
xmlNodePtr refNode(xmlNodePtr holder) {
  for (xmlNodePtr k = holder ? holder->children : nullptr; k; k = k->next)
    if (xml::is(k, "strRef") || xml::is(k, "numRef") || xml::is(k, "multiLvlStrRef")) return k;
  return nullptr;
}

// Splits at ";" outside quotes.
QStringList splitArgs(const QString& s) {
  QStringList out;
  QString cur;
  bool quoted = false;
  QChar q;
  for (QChar ch : s) {
    if (quoted) {
      if (ch == q) quoted = false;
    } else if (ch == u'\'' || ch == u'"') {
      quoted = true;
      q = ch;
    } else if (ch == u';') {
      out.append(cur);
      cur.clear();
      continue;
    }
    cur += ch;
  }
  out.append(cur);
  return out;
}

}  // namespace

QString Workbook::seriesFormula(int sheet, int chart, int number) {
  xmlNodePtr ser = d->series(sheet, chart, number);
  QString parts[3];
  for (int k = 0; k < 3; ++k) {
    // A part with no reference stays empty between its semicolons, except a literal series name,
    // which is shown in quotes.
    xmlNodePtr holder = seriesPart(ser, k);
    if (xmlNodePtr ref = refNode(holder)) parts[k] = xml::text(xml::child(ref, "f"));
    else if (k == 0 && xml::child(holder, "v")) parts[k] = u'"' + xml::text(xml::child(holder, "v")) + u'"';
  }
  xmlNodePtr order = xml::child(ser, "order");
  // The stored order counts from 0, the formula's last argument from 1.
  const QString ord = order ? QString::number(xml::attr(order, "val").toInt() + 1) : QString();
  return QStringLiteral("=SERIES(%1;%2;%3;%4)").arg(parts[0], parts[1], parts[2], ord);
}

void Workbook::setSeriesFormula(int sheet, int chart, int number, const QString& formula) {
  QString part;
  xmlNodePtr ser = d->series(sheet, chart, number, &part);
  const qsizetype open = formula.indexOf(u'(');
  if (open < 0 || !formula.endsWith(u')')) throw Error(QStringLiteral("Неверная формула ряда: %1").arg(formula));
  // Leaves out both brackets: for "=SERIES(a;b;c;1)" open is 7 and the length 16 - 7 - 2 = 7,
  // which is a;b;c;1.
  const QStringList args = splitArgs(formula.mid(open + 1, formula.size() - open - 2));
  // Name, categories and values are taken in that order; a fourth argument, the plot order, is
  // ignored, and missing ones change nothing.
  for (int k = 0; k < 3 && k < args.size(); ++k) {
    xmlNodePtr ref = refNode(seriesPart(ser, k));
    xmlNodePtr f = xml::child(ref, "f");
    // A part that has no reference yet gets none, and an empty argument keeps the present one.
    if (!f || xml::text(f) == args[k] || args[k].isEmpty()) continue;
    xml::setText(f, args[k]);
    // The cached points are of the old range; the program reads the cells anew without them.
    for (const char* cache : {"numCache", "strCache", "multiLvlStrCache"})
      if (xmlNodePtr c = xml::child(ref, cache)) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
    d->touch(part);
  }
}

namespace {

// Values below 3 belong to the header, the others to the footer, and the remainder by 3 picks
// left, centre or right: 4 is the footer's centre.
const char* headerElement(HeaderPart part) {
  return int(part) < 3 ? "oddHeader" : "oddFooter";
}

}  // namespace

QString Workbook::headerFooter(int sheet, HeaderPart part) {
  xmlNodePtr hf = xml::child(xmlDocGetRootElement(d->doc(d->entry(sheet).part)), "headerFooter");
  xmlNodePtr el = xml::child(hf, headerElement(part));
  return el ? splitSections(xml::text(el)).part[int(part) % 3] : QString();
}

void Workbook::setHeaderFooter(int sheet, HeaderPart part, const QString& section) {
  const QString sheetPart = d->entry(sheet).part;
  xmlNodePtr ws = xmlDocGetRootElement(d->doc(sheetPart));
  xmlNodePtr hf = xml::child(ws, "headerFooter");
  if (!hf) {
    // Clearing a section that does not exist must not add an element to the sheet.
    if (section.isEmpty()) return;
    // Its place among the sheet's elements is fixed: before whatever follows it.
    static const char* after[] = {"rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors",
                                  "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture",
                                  "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};
    hf = xmlNewNode(ws->ns, BAD_CAST "headerFooter");
    xmlNodePtr before = nullptr;
    for (xmlNodePtr k = ws->children; k && !before; k = k->next)
      for (const char* name : after)
        if (xml::is(k, name)) {
          before = k;
          break;
        }
    if (before) xmlAddPrevSibling(before, hf);
    else xmlAddChild(ws, hf);
  }
  const char* name = headerElement(part);
  xmlNodePtr el = xml::child(hf, name);
  if (!el) {
    el = xmlNewNode(hf->ns, BAD_CAST name);
    // oddHeader comes before oddFooter and both before the even and first-page texts.
    xmlNodePtr footer = xml::child(hf, "oddFooter");
    if (int(part) < 3 && footer) xmlAddPrevSibling(footer, el);
    else if (hf->children && int(part) < 3) xmlAddPrevSibling(hf->children, el);
    else if (xmlNodePtr header = xml::child(hf, "oddHeader")) xmlAddNextSibling(header, el);
    else if (hf->children) xmlAddPrevSibling(hf->children, el);
    else xmlAddChild(hf, el);
  }
  // The other two sections are read back and written again unchanged; a newly made element yields
  // three empty ones.
  Sections s = splitSections(xml::text(el));
  s.part[int(part) % 3] = section;
  // Excel refuses a header or footer over 255 characters: the new section gives way.
  QString& mine = s.part[int(part) % 3];
  // The limit counts the joined string, with section codes and the other sections included. Only
  // the new section is cut, and the loop ends once that is empty.
  while (joinSections(s).size() > kMaxHeaderLength && !mine.isEmpty()) {
    mine.chop(1);
    qsizetype amps = 0;  // never end on half of "&&" or a lone code
    while (amps < mine.size() && mine[mine.size() - 1 - amps] == u'&') ++amps;
    // An odd run of ampersands at the end means a pair was split: cutting "A&&B" gives "A&&", and
    // the next cut gives "A&", which is shortened to "A".
    if (amps % 2) mine.chop(1);
  }
  xml::setText(el, joinSections(s));
  d->touch(sheetPart);
}

void Workbook::save(const QString& path) {
  // Has to precede the loop below, because it edits the trees that are serialized there.
  for (int s = 1; s <= sheetCount(); ++s)
    if (d->dirty.contains(d->entry(s).part)) d->updateDimension(s);
  for (const QString& part : d->dirty) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(d->docs.value(part), &mem, &size, "UTF-8");
    // QByteArray copies the bytes, so libxml2's buffer can be freed right after.
    d->pkg.write(part, QByteArray(reinterpret_cast<const char*>(mem), size));
    xmlFree(mem);
  }
  d->pkg.save(path);
}

}  // namespace sheet
