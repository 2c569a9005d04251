#pragma once
// What drawing pages on a painter and writing them into a PDF file share, so that both put every
// object in the same place: the page's size, the drawing unit, the fonts and flags of text
// objects, and the frames of a page joined into lines.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPageLayout>
#include <QRectF>
#include <QTextOption>

#include <vector>

#include "platform/report/report.h"

namespace report::detail {

// Drawing happens in tenths of a millimetre, so that fonts are sized in whole units and
// hinting has room to work at every zoom.
constexpr double kUnit = 10;
constexpr double kPointsToUnits = 25.4 / 72.0 * kUnit;
constexpr double kTextPadding = 0.5;  // mm, left and right of a text

// The page as printers and Qt's own PDF device take it: a standard size (A4) in its whole
// points, another rounded to whole points, turned when it is wider than high.
QPageLayout pageLayoutOf(const PreparedPage& page);

inline QRectF units(const QRectF& mm) { return QRectF(mm.x() * kUnit, mm.y() * kUnit, mm.width() * kUnit, mm.height() * kUnit); }

QFont font(const Font& f, double pointsToUnits);
inline int textFlags(const ReportObject& o) { return o.align | (o.wordWrap ? Qt::TextWordWrap : 0); }

// A text and the options of its lines as QPainter::drawText lays them out: returns and tabs
// as blanks, line breaks as breaks within the one paragraph, left to right, justified or else
// from the left (drawText moves each line to its alignment afterwards).
QString laidText(QString text);
QTextOption laidOption(int flags);

// Characters below this (Latin and Cyrillic) have their advances kept per font.
constexpr char16_t kMeasured = 0x500;
// The text's width when it surely stands on one line: the sum of its characters' advances, each
// measured once into `advances` (kMeasured of them, negative until measured); -1 when it may
// take more lines or holds another character.
double oneLineWidth(const QFontMetricsF& metrics, std::vector<float>& advances, const QString& text);

// A text surely stands inside its object, so needs no clipping, when it is one line (its width
// the sum of its characters', -1 when that is not known) with room to spare: kerning and
// shaping may widen a line a little beyond the sum of its characters.
inline bool surelyInside(double oneLineWidth, double lineHeight, const QRectF& r, const QRectF& inner) {
  return oneLineWidth >= 0 && oneLineWidth * 1.02 + 1 <= inner.width() && lineHeight <= r.height() + 1e-6;
}

// What a barcode object shows: its modules and the text under them. No modules when the code
// cannot be drawn: it was refused while preparing, and a hand-made page is drawn without it.
struct BarcodeShown {
  std::vector<bool> modules;
  QString caption;
};
BarcodeShown barcodeShown(const ReportObject& o);

// Borders that neighbouring objects share, or that continue each other along a row or a
// column, become one line each.
std::vector<QLineF> joinedLines(std::vector<QLineF> lines);

// The frame lines of a page by colour and width, so that each set is drawn at once, joined.
struct FrameLines {
  QColor color;
  double width;
  std::vector<QLineF> lines;
};
void gatherFrame(std::vector<FrameLines>& frames, const ReportObject& o, const QRectF& r);

}  // namespace report::detail
