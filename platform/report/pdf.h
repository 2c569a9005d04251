#pragma once
// Prepared pages as a PDF document of our own making. A report of many pages draws the same few
// fonts and frames thousands of times; a general-purpose PDF painter lays out and writes every
// glyph on its own and costs several times the reading of the report's data, so the pages are
// written here directly: every text of one font in one string, every font embedded once with
// only the glyphs the pages use. Texts stand where the painter puts them (renderPage), to the
// 1/64 of a drawing unit: the same lines, the same breaks, the same alignment and clipping.

#include <QIODevice>

#include "platform/report/report.h"

namespace report {

// Writes the pages into dev; false when the device refused to take them. Needs the
// application's fonts (a QGuiApplication).
bool writePdf(const PreparedReport& report, QIODevice& dev);

}  // namespace report
