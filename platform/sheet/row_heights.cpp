#include "platform/sheet/row_heights.h"

#include "platform/sheet/refs.h"

#include <algorithm>
#include <cmath>

namespace sheet {

namespace {

struct Look {
  bool wrap = false;
  double fontSize = 11;
};

// The wrap flag and the font size of every cell format, by its index.
std::vector<Look> cellLooks(Workbook::Impl& d, double& defaultFontSize) {
  std::vector<Look> looks;
  QString stylesPart;
  for (const auto& [type, target] : d.relationships(d.workbookPart))
    if (type.endsWith(QLatin1String("/styles"))) stylesPart = target;
  if (stylesPart.isEmpty()) return looks;
  xmlNodePtr root = xmlDocGetRootElement(d.doc(stylesPart));
  std::vector<double> sizes;
  for (xmlNodePtr f : xml::children(xml::child(root, "fonts"), "font")) {
    bool ok = false;
    const double sz = xml::attr(xml::child(f, "sz"), "val").toDouble(&ok);
    sizes.push_back(ok && sz > 0 ? sz : 11);
  }
  defaultFontSize = sizes.empty() ? 11 : sizes.front();
  for (xmlNodePtr xf : xml::children(xml::child(root, "cellXfs"), "xf")) {
    Look look;
    const QString wrap = xml::attr(xml::child(xf, "alignment"), "wrapText");
    look.wrap = wrap == QLatin1String("1") || wrap == QLatin1String("true");
    const int font = xml::attr(xf, "fontId").toInt();
    look.fontSize = font >= 0 && font < int(sizes.size()) ? sizes[font] : defaultFontSize;
    looks.push_back(look);
  }
  return looks;
}

// Column widths in characters of the default font, as <cols> gives them.
struct Columns {
  double fallback = 8.43;
  std::vector<std::pair<std::pair<int, int>, double>> spans;
  double width(int col) const {
    for (const auto& [span, w] : spans)
      if (col >= span.first && col <= span.second) return w;
    return fallback;
  }
};

// The lines a text takes in a column of that many characters, words kept whole where they fit.
// Widths are reckoned in digit widths: blanks are narrower, capitals wider.
int linesOf(const QString& text, double columnChars) {
  const auto charWidth = [](QChar c) { return c.isSpace() ? 0.5 : c.isUpper() ? 1.2 : 0.95; };
  int lines = 0;
  for (const QString& paragraph : text.split(u'\n')) {
    ++lines;
    double used = 0;
    for (const QString& word : paragraph.split(u' ')) {
      double w = 0;
      for (QChar c : word) w += charWidth(c);
      const double needed = used > 0 ? used + charWidth(u' ') + w : w;
      if (needed <= columnChars) {
        used = needed;
        continue;
      }
      if (used > 0) ++lines;
      // A word longer than the column is broken over as many lines as it needs.
      while (w > columnChars) {
        ++lines;
        w -= columnChars;
      }
      used = w;
    }
  }
  return lines;
}

}  // namespace

void FitWrappedRows(Workbook::Impl& d, int sheet, int first, int last) {
  double defaultFontSize = 11;
  const std::vector<Look> looks = cellLooks(d, defaultFontSize);
  if (looks.empty()) return;
  xmlNodePtr ws = xmlDocGetRootElement(d.doc(d.entry(sheet).part));
  Columns columns;
  if (xmlNodePtr format = xml::child(ws, "sheetFormatPr")) {
    bool ok = false;
    const double w = xml::attr(format, "defaultColWidth").toDouble(&ok);
    if (ok && w > 0) columns.fallback = w;
  }
  for (xmlNodePtr col : xml::children(xml::child(ws, "cols"), "col"))
    columns.spans.push_back({{xml::attr(col, "min").toInt(), xml::attr(col, "max").toInt()}, xml::attr(col, "width").toDouble()});
  // A cell of a merged area shares its width and height with others: it is left alone.
  std::vector<Ref> merged;
  for (xmlNodePtr m : xml::children(xml::child(ws, "mergeCells"), "mergeCell"))
    if (const auto ref = parseRef(xml::attr(m, "ref"))) merged.push_back(*ref);
  const auto inMerged = [&merged](int row, int col) {
    return std::any_of(merged.begin(), merged.end(), [&](const Ref& m) {
      return row >= std::min(m.first.row, m.last.row) && row <= std::max(m.first.row, m.last.row) &&
             col >= std::min(m.first.col, m.last.col) && col <= std::max(m.first.col, m.last.col);
    });
  };
  for (xmlNodePtr row : xml::children(d.sheetData(sheet), "row")) {
    const int r = xml::attr(row, "r").toInt();
    if (r < first || r > last) continue;
    const QString custom = xml::attr(row, "customHeight");
    if (custom == QLatin1String("1") || custom == QLatin1String("true")) continue;
    double height = 0;
    for (xmlNodePtr c : xml::children(row, "c")) {
      const int s = xml::attr(c, "s").toInt();
      if (s < 0 || s >= int(looks.size()) || !looks[s].wrap) continue;
      const QString t = xml::attr(c, "t");
      if (t != QLatin1String("s") && t != QLatin1String("inlineStr") && t != QLatin1String("str")) continue;
      const QString text = d.cellText(c);
      if (text.isEmpty()) continue;
      int cr = 0, cc = 0;
      if (!cellPlace(c, cr, cc) || inMerged(cr, cc)) continue;
      const Look& look = looks[s];
      // The column's characters are those of the default font; a larger font fits fewer.
      const double chars = std::max(1.0, (columns.width(cc) - 0.7) * defaultFontSize / look.fontSize);
      const int lines = linesOf(text, chars);
      if (lines > 1) height = std::max(height, lines * look.fontSize * 1.275 + 1.5);
    }
    if (height <= 0) continue;
    xml::setAttr(row, "ht", QString::number(std::ceil(height * 4) / 4, 'f', 2));
    xml::setAttr(row, "customHeight", QStringLiteral("1"));
  }
  d.touch(d.entry(sheet).part);
}

}  // namespace sheet
