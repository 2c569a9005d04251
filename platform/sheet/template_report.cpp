/*
 * Fills a spreadsheet template by editing the workbook's XML trees in place. For each sheet, fill
 * collects the field cells, derives the band from the fields the dataset owns, reads the records
 * into memory and then changes the rows. The order matters: shared formulas are split while their
 * cells still have template places, the band is repeated, outside references follow, and the
 * band's values go in after that. Band holds the row arithmetic these steps share. Build wraps
 * this in opening the template, the two events and saving.
 */
#include "platform/sheet/template_report.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include "platform/sheet/refs.h"
#include "platform/sheet/row_heights.h"
#include "platform/sheet/workbook_p.h"

namespace sheet {

namespace {

int rowOf(xmlNodePtr row) { return xml::attr(row, "r").toInt(); }

// cellPlace writes its results only on success, so an unreadable place leaves the CellRef as it
// was built. sheetData has already checked the places of cells reached through it.
CellRef cellOf(xmlNodePtr c) {
  CellRef at;
  cellPlace(c, at.row, at.col);
  return at;
}

void setCellPlace(xmlNodePtr c, int row, int col) { xml::setAttr(c, "r", columnName(col) + QString::number(row)); }

// Cells must be renumbered together with their row, because sheetData takes a cell that names
// another row for damage. Columns stay: moving row 8 to 10 turns C8 into C10.
void moveRow(xmlNodePtr row, int to) {
  xml::setAttr(row, "r", QString::number(to));
  for (xmlNodePtr c : xml::children(row, "c")) setCellPlace(c, to, cellOf(c).col);
}

// What filling one sheet's band does to rows: first..last repeated copies times.
struct Band {
  QString sheet;
  // Rows count from 1, so first == 0 means that the sheet has no band.
  int first = 0;
  int last = 0;
  int copies = 1;
  int height() const { return last - first + 1; }
  // The template's own rows serve as the first copy: a band 5..6 with 3 copies adds (3 - 1) * 2 =
  // 4 rows.
  int inserted() const { return (copies - 1) * height(); }

  // A reference without a prefix belongs to the sheet of the formula holding it, so the caller
  // passes that sheet's name.
  bool names(const Ref& r, const QString& ownSheet) const {
    const QString s = r.prefix.isEmpty() ? ownSheet : r.sheetName();
    return s.compare(sheet, Qt::CaseInsensitive) == 0;
  }
  // A reference from outside the band: rows below it move, a range ending in its last row
  // grows over every copy.
  bool outside(Ref& r, const QString& ownSheet) const {
    if (!inserted() || !names(r, ownSheet)) return false;
    CellRef& a = r.first;
    CellRef& b = r.last;
    const int oldA = a.row, oldB = b.row;
    // With band 5..5 and 3 copies, inserted() is 2: C4:C5 becomes C4:C7, while C5:C9 becomes
    // C5:C11 because only its end lies below the band. A single C5 stays on the first copy. The
    // ends may be written in either order, so the lower one is moved.
    const bool grows = r.range && std::max(a.row, b.row) == last && std::min(a.row, b.row) <= last;
    if (grows) {
      (a.row > b.row ? a : b).row += inserted();
    } else {
      if (a.row > last) a.row += inserted();
      if (r.range && b.row > last) b.row += inserted();
    }
    // For a single cell, last mirrors first, so both ends agree whatever the caller reads.
    if (!r.range) b = a;
    return a.row != oldA || b.row != oldB;
  }
  // A reference in the k-th copy of a formula of the band.
  bool inside(Ref& r, const QString& ownSheet, int k) const {
    const bool own = names(r, ownSheet);
    // Two shifts add up. In band 5..6 with 3 copies, copy k = 1 turns C5 into C7 and leaves $C$5
    // alone. C10 lies below the band, so it goes to C14 with its row and then to C16 with the
    // copy; $C$10 stops at C14. The second shift also applies to relative rows on other sheets.
    auto move = [&](CellRef& c) {
      const int old = c.row;
      if (own && c.row > last) c.row += inserted();
      if (!c.absRow) c.row += k * height();
      return c.row != old;
    };
    bool changed = move(r.first);
    // move stands before the || so that the second end is shifted even when the first has already
    // changed.
    if (r.range) changed = move(r.last) || changed;
    else r.last = r.first;
    return changed;
  }
};

// Gives back the original string unless a callback reported a change, so callers can compare old
// and new text to decide whether a part needs touching.
QString rewrite(const QString& text, const std::function<bool(Ref&)>& fn) {
  bool any = false;
  QString out = rewriteRefs(text, [&](Ref& r) {
    const bool c = fn(r);
    any = any || c;
    return c;
  });
  return any ? out : text;
}

// A list of places ("A1 B2:C3") as sqref and ref attributes hold them.
void rewriteList(xmlNodePtr n, const char* attrName, const std::function<bool(Ref&)>& fn) {
  const QString old = xml::attr(n, attrName);
  if (old.isEmpty()) return;
  QStringList items = old.split(u' ', Qt::SkipEmptyParts);
  for (QString& item : items) item = rewrite(item, fn);
  const QString now = items.join(u' ');
  if (now != old) xml::setAttr(n, attrName, now);
}

// Shared formulas keep their text in one cell; the others are derived from it by their
// place. Rows that move break that derivation, so every cell gets its own formula.
void unshareFormulas(Workbook::Impl& d, int sheet) {
  xmlNodePtr data = d.sheetData(sheet);
  struct Master {
    CellRef at;
    QString text;
  };
  QHash<QString, Master> masters;
  // Cells are gathered in a first pass and rewritten in a second, so a master may stand anywhere
  // among its dependents and its text is saved before its own cell is overwritten.
  std::vector<std::pair<xmlNodePtr, CellRef>> shared;
  for (xmlNodePtr row : xml::children(data, "row"))
    for (xmlNodePtr c : xml::children(row, "c")) {
      xmlNodePtr f = xml::child(c, "f");
      if (!f || xml::attr(f, "t") != QLatin1String("shared")) continue;
      const QString text = xml::text(f);
      if (!text.isEmpty() && !xml::attr(f, "ref").isEmpty()) masters.insert(xml::attr(f, "si"), {cellOf(c), text});
      shared.push_back({f, cellOf(c)});
    }
  for (auto [f, at] : shared) {
    auto it = masters.constFind(xml::attr(f, "si"));
    // Without a master's text there is nothing to derive from, and the cell keeps its shared
    // attributes.
    if (it == masters.constEnd()) continue;
    // If C5 is the master with A5*$B$1, cell C7 has dr = 2 and dc = 0 and gets A7*$B$1. The master
    // itself has 0 and 0 and keeps its text.
    const int dr = at.row - it->at.row, dc = at.col - it->at.col;
    const QString text = rewrite(it->text, [&](Ref& r) {
      for (CellRef* c : {&r.first, &r.last}) {
        if (!c->absRow) c->row += dr;
        if (!c->absCol) c->col += dc;
      }
      return dr != 0 || dc != 0;
    });
    // With these gone the cell holds an ordinary formula; a leftover si would still tie it to the
    // group.
    for (const char* a : {"t", "si", "ref"}) xml::removeAttr(f, a);
    xml::setText(f, text);
    d.touch(d.entry(sheet).part);
  }
}

// Everything of the workbook that points at rows of the band's sheet, outside the band itself.
void followBand(Workbook::Impl& d, int bandSheet, const Band& band) {
  // Runs after repeatBand: the rows of the band's sheet already carry their final numbers, while
  // references outside the band still carry those of the template.
  for (int s = 1; s <= int(d.sheets.size()); ++s) {
    const QString name = d.entry(s).name;
    auto fn = [&](Ref& r) { return band.outside(r, name); };
    for (xmlNodePtr row : xml::children(d.sheetData(s), "row")) {
      const int rr = rowOf(row);
      // These rows are the band and its copies, whose formulas repeatBand has already put through
      // Band::inside. Rewriting them again would shift them twice.
      if (s == bandSheet && rr >= band.first && rr <= band.last + band.inserted()) continue;
      for (xmlNodePtr c : xml::children(row, "c")) {
        xmlNodePtr f = xml::child(c, "f");
        if (!f) continue;
        const QString old = xml::text(f);
        const QString now = rewrite(old, fn);
        if (now != old) {
          xml::setText(f, now);
          d.touch(d.entry(s).part);
        }
        // A formula's ref attribute names cells of its own sheet, so it needs changing on the
        // band's sheet alone.
        if (s == bandSheet) rewriteList(f, "ref", fn);
      }
    }
    // Charts of every sheet may show the band's sheet.
    d.mapCharts(s);
    for (const QString& part : d.entry(s).charts) {
      for (xmlNodePtr f : xml::descendants(xmlDocGetRootElement(d.doc(part)), "f")) {
        const QString old = xml::text(f);
        const QString now = rewrite(old, fn);
        if (now == old) continue;
        xml::setText(f, now);
        // The cached points belong to the old range, so they go once the reference changes.
        for (const char* cache : {"numCache", "strCache", "multiLvlStrCache"})
          if (xmlNodePtr c = xml::child(f->parent, cache)) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
          }
        d.touch(part);
      }
    }
  }
  // Defined names: print areas, titles and the user's names.
  xmlNodePtr names = xml::child(xmlDocGetRootElement(d.doc(d.workbookPart)), "definedNames");
  for (xmlNodePtr n : xml::children(names, "definedName")) {
    const QString old = xml::text(n);
    // No owning sheet is passed for a name, so a reference without a prefix is left as it is.
    const QString now = rewrite(old, [&](Ref& r) { return !r.prefix.isEmpty() && band.outside(r, QString()); });
    if (now != old) {
      xml::setText(n, now);
      d.touch(d.workbookPart);
    }
  }
  // The band's own sheet: merged cells, formats, validations, links, filter, pictures.
  const QString part = d.entry(bandSheet).part;
  xmlNodePtr ws = xmlDocGetRootElement(d.doc(part));
  auto own = [&](Ref& r) { return band.outside(r, band.sheet); };
  if (xmlNodePtr merges = xml::child(ws, "mergeCells")) {
    std::vector<xmlNodePtr> list = xml::children(merges, "mergeCell");
    for (xmlNodePtr m : list) {
      auto r = parseRef(xml::attr(m, "ref"));
      // An area wholly inside the band is repeated with it: A5:B5 in band 5..5 with 3 copies adds
      // A6:B6 and A7:B7. Any other area follows the rules for outside references, so A4:A5 grows
      // to A4:A7. The list was taken beforehand, so the added nodes are not visited.
      if (r && r->first.row >= band.first && r->last.row <= band.last) {
        for (int k = 1; k < band.copies; ++k) {
          Ref copy = *r;
          copy.first.row += k * band.height();
          copy.last.row += k * band.height();
          xmlNodePtr n = xmlNewChild(merges, merges->ns, BAD_CAST "mergeCell", nullptr);
          xml::setAttr(n, "ref", refText(copy));
        }
      } else {
        rewriteList(m, "ref", own);
      }
    }
    xml::setAttr(merges, "count", QString::number(xml::children(merges, "mergeCell").size()));
  }
  for (xmlNodePtr n : xml::children(ws, "conditionalFormatting")) rewriteList(n, "sqref", own);
  for (xmlNodePtr n : xml::children(xml::child(ws, "dataValidations"), "dataValidation")) rewriteList(n, "sqref", own);
  for (xmlNodePtr n : xml::children(xml::child(ws, "hyperlinks"), "hyperlink")) rewriteList(n, "ref", own);
  if (xmlNodePtr n = xml::child(ws, "autoFilter")) rewriteList(n, "ref", own);
  // Tables over the band grow with it.
  for (const auto& [type, target] : d.relationships(part)) {
    if (!type.endsWith(QLatin1String("/table"))) continue;
    xmlNodePtr table = xmlDocGetRootElement(d.doc(target));
    const QString before = xml::attr(table, "ref");
    rewriteList(table, "ref", own);
    if (xmlNodePtr filter = xml::child(table, "autoFilter")) rewriteList(filter, "ref", own);
    if (xml::attr(table, "ref") != before) d.touch(target);
  }
  // Fills in the entry's drawing, read on the next line; once a sheet is mapped, the call returns
  // at once.
  d.mapCharts(bandSheet);
  const QString drawing = d.entry(bandSheet).drawing;
  if (!drawing.isEmpty()) {
    for (const char* edge : {"from", "to"})
      for (xmlNodePtr e : xml::descendants(xmlDocGetRootElement(d.doc(drawing)), edge)) {
        xmlNodePtr row = xml::child(e, "row");
        if (!row) continue;
        bool ok = false;
        // A stored 7 means row 8; below band 5..5 with 2 inserted rows it becomes 9. The two edges
        // are handled separately, so a picture that starts in the band and ends below it
        // stretches.
        const qint64 r = xml::text(row).toLongLong(&ok) + 1;  // counted from 0 there
        if (ok && r > band.last && r <= kMaxRow) {
          xml::setText(row, QString::number(r - 1 + band.inserted()));
          d.touch(drawing);
        }
      }
  }
}

// Repeats the band's rows; the copies are written right under the band.
void repeatBand(Workbook::Impl& d, int sheet, const Band& band) {
  xmlNodePtr data = d.sheetData(sheet);
  const QString name = band.sheet;
  std::vector<xmlNodePtr> rows;
  for (xmlNodePtr row : xml::children(data, "row")) {
    const int r = rowOf(row);
    if (r > band.last) moveRow(row, r + band.inserted());
    else if (r >= band.first) rows.push_back(row);
  }
  std::vector<xmlNodePtr> originals;
  // Clean copies are taken before the band's own formulas are rewritten. Copying the rewritten
  // rows would add inserted() a second time to references below the band.
  for (xmlNodePtr row : rows) originals.push_back(xmlDocCopyNode(row, data->doc, 1));
  auto formulas = [&](xmlNodePtr row, int k) {
    for (xmlNodePtr c : xml::children(row, "c"))
      if (xmlNodePtr f = xml::child(c, "f")) {
        auto fn = [&](Ref& r) { return band.inside(r, name, k); };
        xml::setText(f, rewrite(xml::text(f), fn));
        rewriteList(f, "ref", fn);
      }
  };
  for (xmlNodePtr row : rows) formulas(row, 0);
  // Must come before rows.back(), which needs at least one row. Nothing leaks here, since
  // originals is empty whenever rows is.
  if (rows.empty()) throw d.pkg.damaged(QStringLiteral("на листе \"%1\" нет строк %2-%3").arg(name).arg(band.first).arg(band.last));
  // Each new row is linked behind the previous one, which keeps the rows ascending; Impl::cell
  // relies on that order when it searches.
  xmlNodePtr after = rows.back();
  for (int k = 1; k < band.copies; ++k)
    for (xmlNodePtr original : originals) {
      xmlNodePtr copy = xmlDocCopyNode(original, data->doc, 1);
      moveRow(copy, rowOf(original) + k * band.height());
      formulas(copy, k);
      xmlAddNextSibling(after, copy);
      // The copy declared the sheet's namespace for itself; in place that is redundant.
      xmlDOMWrapReconcileNamespaces(nullptr, copy, 1);  // 1: remove redundant declarations
      after = copy;
    }
  // These were never linked into the tree, so freeing the document would not reach them.
  for (xmlNodePtr original : originals) xmlFreeNode(original);
}

// Formulas keep no last value: the spreadsheet program shows a stored value without
// recalculating, and after filling every stored value may be wrong.
void forgetFormulaValues(Workbook::Impl& d) {
  for (int s = 1; s <= int(d.sheets.size()); ++s)
    for (xmlNodePtr row : xml::children(d.sheetData(s), "row"))
      for (xmlNodePtr c : xml::children(row, "c")) {
        if (!xml::child(c, "f")) continue;
        if (xmlNodePtr v = xml::child(c, "v")) {
          xmlUnlinkNode(v);
          xmlFreeNode(v);
          d.touch(d.entry(s).part);
        }
        // The type described the value just removed. Left in place, it would declare a kind for a
        // value that is no longer there.
        const QString t = xml::attr(c, "t");
        if (t == QLatin1String("str") || t == QLatin1String("b") || t == QLatin1String("e") || t == QLatin1String("n"))
          xml::removeAttr(c, "t");
      }
  xmlNodePtr wb = xmlDocGetRootElement(d.doc(d.workbookPart));
  xmlNodePtr calc = xml::child(wb, "calcPr");
  if (!calc) {
    calc = xmlNewNode(wb->ns, BAD_CAST "calcPr");
    // The children of the workbook element have a fixed order, and these come after calcPr. The
    // new element goes before the first of them found, or at the end.
    static const char* later[] = {"oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes",
                                  "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
    xmlNodePtr before = nullptr;
    for (xmlNodePtr k = wb->children; k && !before; k = k->next)
      for (const char* n : later)
        if (xml::is(k, n)) before = k;
    if (before) xmlAddPrevSibling(before, calc);
    else xmlAddChild(wb, calc);
  }
  xml::setAttr(calc, "fullCalcOnLoad", QStringLiteral("1"));
  d.touch(d.workbookPart);
  // The calculation chain lists formula cells by place, and the places may have changed.
  d.dropCalcChain();
}

}  // namespace

FillResult Workbook::fill(const FieldValue& value, DataSource* data) {
  if (!value) throw Error(QStringLiteral("Не задано вычисление полей шаблона"));
  FillResult result;
  bool reportSheetFound = false;
  bool filled = false;
  bool unshared = false;
  for (int s = 1; s <= sheetCount(); ++s) {
    struct Field {
      xmlNodePtr cell;
      CellRef at;
      QString text;
    };
    // Fields are collected before anything is written, because the band's extent is known only
    // once the whole sheet has been read. The node pointers stay valid: writing a value replaces a
    // cell's children, not the cell.
    std::vector<Field> fields;
    for (xmlNodePtr row : xml::children(d->sheetData(s), "row"))
      for (xmlNodePtr c : xml::children(row, "c")) {
        const QString t = xml::attr(c, "t");
        if (t != QLatin1String("s") && t != QLatin1String("inlineStr")) continue;
        const QString text = d->cellText(c);
        if (text.startsWith(u'#')) fields.push_back({c, cellOf(c), text.mid(1)});
      }
    if (fields.empty()) continue;
    filled = true;
    d->touch(d->entry(s).part);
    Band band;
    band.sheet = sheetName(s);
    if (data)
      for (const Field& f : fields)
        if (data->owns(f.text)) {
          // Owned fields in rows 7 and 5 give the band 5..7; a row between them belongs to it even
          // without a field.
          band.first = band.first ? std::min(band.first, f.at.row) : f.at.row;
          band.last = std::max(band.last, f.at.row);
        }
    auto inBand = [&](const Field& f) { return band.first && f.at.row >= band.first && f.at.row <= band.last; };
    // Rewinds for every sheet with fields, since a band on an earlier sheet leaves the dataset at
    // its end.
    if (data) data->first();
    for (const Field& f : fields)
      if (!inBand(f)) writeCellValue(f.cell, value(f.text));
    // A band can be found only when data is set, so data may be used freely below.
    if (!band.first) continue;

    // Every record is read before the sheet changes, so an error leaves nothing half-moved.
    std::vector<const Field*> bandFields;
    // Three column letters reach at most 18278, so keys cannot collide: offset 1, column 3 gives
    // 100003.
    QHash<qint64, int> slot;  // (row offset in the band, column) -> index in a record
    for (const Field& f : fields)
      if (inBand(f)) {
        slot.insert(qint64(f.at.row - band.first) * 100000 + f.at.col, int(bandFields.size()));
        bandFields.push_back(&f);
      }
    std::vector<std::vector<Value>> records;
    for (data->first(); !data->eof(); data->next()) {
      std::vector<Value> rec;
      rec.reserve(bandFields.size());
      for (const Field* f : bandFields) rec.push_back(value(f->text));
      records.push_back(std::move(rec));
      // Checked while reading, so a huge dataset stops early instead of filling memory first.
      if (qint64(records.size()) * band.height() > kMaxRow)
        throw Error(QStringLiteral("Отчёт не помещается на лист \"%1\": записей больше, чем строк листа").arg(band.sheet));
    }
    // Without records the band still stands once, and inserted() is 0.
    band.copies = std::max<int>(1, int(records.size()));
    int lastRow = 0;
    for (xmlNodePtr row : xml::children(d->sheetData(s), "row")) lastRow = std::max(lastRow, rowOf(row));
    // Counts the rows outside the band too: they need room when they move down.
    if (lastRow + band.inserted() > kMaxRow)
      throw Error(QStringLiteral("Отчёт не помещается на лист \"%1\": записей больше, чем строк листа").arg(band.sheet));

    // Done for all sheets, once, and before any row moves, because the derivation goes by the
    // cells' original places.
    if (band.inserted() && !unshared) {
      for (int k = 1; k <= sheetCount(); ++k) unshareFormulas(*d, k);
      unshared = true;
    }
    repeatBand(*d, s, band);
    followBand(*d, s, band);
    // The values, copy by copy.
    for (xmlNodePtr row : xml::children(d->sheetData(s), "row")) {
      const int r = rowOf(row);
      if (r < band.first || r >= band.first + band.copies * band.height()) continue;
      // In band 5..6, row 9 gives k = 2 and offset 0: the first row of the third copy.
      const int k = (r - band.first) / band.height();
      const int offset = (r - band.first) % band.height();
      for (xmlNodePtr c : xml::children(row, "c")) {
        auto it = slot.constFind(qint64(offset) * 100000 + cellOf(c).col);
        if (it == slot.constEnd()) continue;
        writeCellValue(c, records.empty() ? Value{} : records[k][*it]);
      }
    }
    // Comes after the values, because the heights are measured from the written texts.
    FitWrappedRows(*d, s, band.first, band.first + band.copies * band.height() - 1);
    // The result describes the first sheet that has a band; later ones are filled but not
    // reported.
    if (!reportSheetFound) {
      reportSheetFound = true;
      result.reportSheet = s;
      result.records = int(records.size());
    }
  }
  if (filled) forgetFormulaValues(*d);
  return result;
}

FillResult TemplateReport::Build(const QString& outputFile) {
  // A directory of that name is refused as well.
  if (!QFileInfo(Template).isFile()) throw Error(QStringLiteral("Не найден файл шаблона %1").arg(Template));
  Workbook workbook(Template);
  if (OnBeforeBuild) OnBeforeBuild(workbook);
  const FillResult built = workbook.fill(OnGetFieldValue, DataSet);
  if (OnAfterBuild) OnAfterBuild(workbook, built);
  // Saving comes last, so an error in filling or in an event leaves outputFile unwritten by this
  // call.
  workbook.save(outputFile);
  return built;
}

}  // namespace sheet
