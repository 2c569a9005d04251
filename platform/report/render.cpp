#include "platform/report/render.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>

#include "platform/report/barcode.h"

namespace report {

namespace {

// Drawing happens in tenths of a millimetre, so that fonts are sized in whole units and
// hinting has room to work at every zoom.
constexpr double kUnit = 10;

QRectF units(const QRectF& mm) { return QRectF(mm.x() * kUnit, mm.y() * kUnit, mm.width() * kUnit, mm.height() * kUnit); }

QPen pen(const ReportObject& o) {
  QPen p(o.lineColor);
  p.setWidthF(std::max(0.01, o.lineWidth) * kUnit);
  p.setCapStyle(Qt::FlatCap);
  return p;
}

QFont font(const Font& f, double pointsToUnits) {
  QFont q(f.family);
  q.setPixelSize(std::max(1, qRound(f.size * pointsToUnits)));
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

void drawFrame(QPainter& p, const ReportObject& o, const QRectF& r) {
  if (!o.frame) return;
  p.setPen(pen(o));
  if (o.frame & FrameLeft) p.drawLine(r.topLeft(), r.bottomLeft());
  if (o.frame & FrameTop) p.drawLine(r.topLeft(), r.topRight());
  if (o.frame & FrameRight) p.drawLine(r.topRight(), r.bottomRight());
  if (o.frame & FrameBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void drawObject(QPainter& p, const ReportObject& o) {
  const double pointsToUnits = 25.4 / 72.0 * kUnit;
  const QRectF r = units(o.rect);
  switch (o.kind) {
    case ObjectKind::Text: {
      if (o.fillColor.isValid()) p.fillRect(r, o.fillColor);
      p.setFont(font(o.font, pointsToUnits));
      p.setPen(o.textColor);
      const QRectF inner = r.adjusted(0.5 * kUnit, 0, -0.5 * kUnit, 0);
      p.save();
      p.setClipRect(r);
      p.drawText(inner, o.align | (o.wordWrap ? Qt::TextWordWrap : 0), o.text);
      p.restore();
      drawFrame(p, o, r);
      break;
    }
    case ObjectKind::Picture: {
      QImage image;
      if (!image.loadFromData(o.picture)) break;
      QRectF target = r;
      if (o.keepAspect && image.width() > 0 && image.height() > 0) {
        const QSizeF s = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatio);
        target = QRectF(r.topLeft(), s);
      }
      p.drawImage(target, image);
      break;
    }
    case ObjectKind::Line:
      p.setPen(pen(o));
      p.drawLine(r.topLeft(), r.topLeft() + QPointF(r.width(), r.height()));
      break;
    case ObjectKind::Rectangle:
      if (o.fillColor.isValid()) p.fillRect(r, o.fillColor);
      p.setPen(pen(o));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r);
      break;
    case ObjectKind::CheckBox: {
      if (o.fillColor.isValid()) p.fillRect(r, o.fillColor);
      drawFrame(p, o, r);
      if (o.text == u"1") {
        QPen cross = pen(o);
        cross.setWidthF(std::max(cross.widthF(), 0.3 * kUnit));
        p.setPen(cross);
        const QRectF c = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
        p.drawLine(c.topLeft(), c.bottomRight());
        p.drawLine(c.topRight(), c.bottomLeft());
      }
      break;
    }
    case ObjectKind::Barcode: {
      std::vector<bool> modules;
      QString caption = o.text;
      try {
        modules = barcodeModules(o.barcodeType, o.text);
        if (o.barcodeType == u"ean13") caption = ean13Text(o.text);
      } catch (const Error&) {
        break;  // refused while preparing; a hand-made page is drawn without it
      }
      if (modules.empty()) break;
      QRectF bars = r;
      const QFont f = font(o.font, pointsToUnits);
      if (o.showText) bars.setHeight(std::max(0.0, r.height() - QFontMetricsF(f).height()));
      const double w = r.width() / static_cast<double>(modules.size());
      // sharp bars: a scanner reads edges, not shades of grey
      p.save();
      p.setRenderHint(QPainter::Antialiasing, false);
      for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i]) p.fillRect(QRectF(r.left() + i * w, bars.top(), w, bars.height()), o.lineColor);
      p.restore();
      if (o.showText) {
        p.setFont(f);
        p.setPen(o.textColor);
        p.drawText(QRectF(r.left(), bars.bottom(), r.width(), r.height() - bars.height()), Qt::AlignHCenter | Qt::AlignTop, caption);
      }
      break;
    }
  }
}

}  // namespace

void renderPage(QPainter& painter, const PreparedPage& page, double pxPerMm) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.scale(pxPerMm / kUnit, pxPerMm / kUnit);
  for (const ReportObject& o : page.objects) drawObject(painter, o);
  painter.restore();
}

namespace {

QPageLayout pageLayoutOf(const PreparedPage& page) {
  const bool landscape = page.width > page.height;
  const QSizeF portrait = landscape ? QSizeF(page.height, page.width) : QSizeF(page.width, page.height);
  return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

}  // namespace

void printReport(const PreparedReport& report, QPrinter& printer, int from, int to) {
  const int count = static_cast<int>(report.pages.size());
  if (from <= 0) from = 1;
  if (to <= 0 || to > count) to = count;
  if (from > to) return;
  printer.setFullPage(true);
  printer.setPageLayout(pageLayoutOf(report.pages[from - 1]));
  QPainter painter;
  if (!painter.begin(&printer)) throw Error(QStringLiteral("Не удалось начать печать"));
  for (int i = from; i <= to; ++i) {
    if (i > from) {
      printer.setPageLayout(pageLayoutOf(report.pages[i - 1]));
      printer.newPage();
    }
    renderPage(painter, report.pages[i - 1], printer.resolution() / 25.4);
  }
  painter.end();
}

void exportPdf(const PreparedReport& report, const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) throw Error(QStringLiteral("Не удалось записать файл %1").arg(fileName));
  {
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("Дилерикс"));
    writer.setResolution(600);
    if (!report.pages.empty()) writer.setPageLayout(pageLayoutOf(report.pages.front()));
    QPainter painter;
    if (!painter.begin(&writer)) throw Error(QStringLiteral("Не удалось записать файл %1").arg(fileName));
    for (size_t i = 0; i < report.pages.size(); ++i) {
      if (i > 0) {
        writer.setPageLayout(pageLayoutOf(report.pages[i]));
        writer.newPage();
      }
      renderPage(painter, report.pages[i], writer.resolution() / 25.4);
    }
    painter.end();
  }
  if (file.error() != QFileDevice::NoError) throw Error(QStringLiteral("Не удалось записать файл %1").arg(fileName));
}

}  // namespace report
