#pragma once
// Drawing prepared pages: on the screen, on a printer, into a PDF file.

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

// Measuring a text object's text as renderPage draws it within the object's width (wrapped
// unless the object says otherwise), in millimetres. Both need the application's fonts: Error
// when no QGuiApplication exists.
double textHeight(const ReportObject& object, const QString& text);
// The length of the text's first lines that fit in the height; 0 when not even the first does.
qsizetype fittingText(const ReportObject& object, const QString& text, double height);

}  // namespace report
