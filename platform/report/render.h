#pragma once
// Drawing prepared pages: on the screen, on a printer, into a PDF file.

#include <vector>

#include "platform/report/report.h"

class QPainter;
class QPrinter;

namespace report {

// Draws the page with its top left corner at the painter's origin, pxPerMm device pixels to
// the millimetre. The white paper itself is the caller's.
void renderPage(QPainter& painter, const PreparedPage& page, double pxPerMm);

// Pages from..to (1-based, inclusive; 0 for all) on an open printer set up by the caller.
void printReport(const PreparedReport& report, QPrinter& printer, int from = 0, int to = 0);

// Writes every page into a PDF file; raises Error when the file cannot be written.
void exportPdf(const PreparedReport& report, const QString& fileName);

// A text object's text cut into the lines renderPage draws within the object's width (wrapped
// unless the object says otherwise). A long text cut over many pages is measured a page at a
// time from where the last page ended, so each line is laid out about once, not once a page.
// Heights are in millimetres. Needs the application's fonts: Error when no QGuiApplication
// exists.
class TextLines {
 public:
  TextLines() = default;
  // The lines of the text from `from` on; with `within` (not negative), only as many as it takes
  // to know which of them fit in that height.
  TextLines(const ReportObject& object, const QString& text, qsizetype from = 0, double within = -1);
  int count() const { return static_cast<int>(lines_.size()); }
  // The length of the text of lines [0, line), counted from `from`: up to the last one's blanks
  // or line break.
  qsizetype end(int line) const { return line <= 0 ? 0 : lines_[static_cast<size_t>(line - 1)].end; }
  // The height that lines [from, to) take drawn on their own.
  double height(int from, int to) const;
  // The height of all the text from `from` on; when only part was measured, at least that
  // part's, which is more than `within`.
  double height() const { return height(0, count()); }
  // The most lines from `from` on (the index after the last) that fit in the height; `from`
  // when not even the first one does.
  int fitting(int from, double height) const;

 private:
  struct Line {
    qsizetype end;
    double height;  // units
    double before;  // units from the first line's top to this line's, whole units each step
    bool breaks;    // it ends with a line break
  };
  double units(int from, int to) const;

  std::vector<Line> lines_;
  double leading_ = 0, emptyLine_ = 0;
  bool complete_ = true;  // the lines reach the end of the text
};

// The height of the whole text.
double textHeight(const ReportObject& object, const QString& text);

}  // namespace report
