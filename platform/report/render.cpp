#include "platform/report/render.h"

#include <QFile>
#include <QGuiApplication>
#include <QTextLayout>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>

#include "platform/report/barcode.h"
#include "platform/report/pdf.h"
#include "platform/report/render_p.h"

namespace report {

namespace detail {

QFont font(const Font& f, double pointsToUnits) {
  QFont q(f.family);
  q.setPixelSize(std::max(1, qRound(f.size * pointsToUnits)));
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

QString laidText(QString text) {
  for (QChar& c : text) {
    if (c == u'\r' || c == u'\t')
      c = u' ';
    else if (c == u'\n')
      c = QChar::LineSeparator;
  }
  return text;
}

QTextOption laidOption(int flags) {
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment((flags & Qt::AlignJustify) ? Qt::AlignJustify : Qt::AlignLeft);
  return option;
}

double oneLineWidth(const QFontMetricsF& metrics, std::vector<float>& advances, const QString& text) {
  double width = 0;
  for (QChar c : text) {
    if (c.unicode() >= kMeasured || c == u'\n' || c == u'\t') return -1;
    float& a = advances[c.unicode()];
    if (a < 0) a = static_cast<float>(metrics.horizontalAdvance(c));
    width += a;
  }
  return width;
}

BarcodeShown barcodeShown(const ReportObject& o) {
  BarcodeShown shown{{}, o.text};
  try {
    shown.modules = barcodeModules(o.barcodeType, o.text);
    if (o.barcodeType == u"ean13") shown.caption = ean13Text(o.text);
  } catch (const Error&) {
    return {};
  }
  return shown;
}

void gatherFrame(std::vector<FrameLines>& frames, const ReportObject& o, const QRectF& r) {
  if (!o.frame) return;
  const double width = std::max(0.01, o.lineWidth) * kUnit;
  FrameLines* f = nullptr;
  for (FrameLines& x : frames)
    if (x.color == o.lineColor && x.width == width) f = &x;
  if (!f) f = &frames.emplace_back(FrameLines{o.lineColor, width, {}});
  if (o.frame & FrameLeft) f->lines.emplace_back(r.topLeft(), r.bottomLeft());
  if (o.frame & FrameTop) f->lines.emplace_back(r.topLeft(), r.topRight());
  if (o.frame & FrameRight) f->lines.emplace_back(r.topRight(), r.bottomRight());
  if (o.frame & FrameBottom) f->lines.emplace_back(r.bottomLeft(), r.bottomRight());
}

std::vector<QLineF> joinedLines(std::vector<QLineF> lines) {
  constexpr double kSame = 0.01;  // units
  std::vector<QLineF> out;
  std::vector<std::array<double, 3>> horizontal, vertical;  // {position, from, to}
  for (const QLineF& l : lines) {
    if (std::fabs(l.y1() - l.y2()) < kSame)
      horizontal.push_back({l.y1(), std::min(l.x1(), l.x2()), std::max(l.x1(), l.x2())});
    else if (std::fabs(l.x1() - l.x2()) < kSame)
      vertical.push_back({l.x1(), std::min(l.y1(), l.y2()), std::max(l.y1(), l.y2())});
    else
      out.push_back(l);
  }
  auto merge = [&](std::vector<std::array<double, 3>>& v, bool across) {
    std::sort(v.begin(), v.end());
    for (size_t i = 0; i < v.size();) {
      std::array<double, 3> run = v[i];
      size_t j = i + 1;
      while (j < v.size() && std::fabs(v[j][0] - run[0]) < kSame && v[j][1] <= run[2] + kSame) run[2] = std::max(run[2], v[j++][2]);
      out.push_back(across ? QLineF(run[1], run[0], run[2], run[0]) : QLineF(run[0], run[1], run[0], run[2]));
      i = j;
    }
  };
  merge(horizontal, true);
  merge(vertical, false);
  return out;
}

}  // namespace detail

namespace {

using namespace detail;

QPen pen(const ReportObject& o) {
  QPen p(o.lineColor);
  p.setWidthF(std::max(0.01, o.lineWidth) * kUnit);
  p.setCapStyle(Qt::FlatCap);
  return p;
}

// Draws pages object by object. A report of many pages draws the same few fonts and frames
// thousands of times, so the painter's state changes only when an object needs another one, a
// text is clipped to its object only when it may run out of it, and the frames of a page are
// drawn together at its end (before anything that could cover them), every border once.
class PageDrawer {
 public:
  explicit PageDrawer(QPainter& painter) : p_(painter) {}

  void page(const PreparedPage& page, double pxPerMm) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setRenderHint(QPainter::TextAntialiasing, true);
    p_.scale(pxPerMm / kUnit, pxPerMm / kUnit);
    font_ = nullptr;
    textColor_ = QColor();
    for (const ReportObject& o : page.objects) draw(o);
    drawFrames();
    p_.restore();
  }

 private:
  struct FontInfo {
    Font font;
    QFont qfont;
    QFontMetricsF metrics;
    double lineHeight;
    std::vector<float> advances;  // per character below kMeasured; negative: not measured yet
  };

  void draw(const ReportObject& o) {
    const QRectF r = units(o.rect);
    switch (o.kind) {
      case ObjectKind::Text: {
        if (o.fillColor.isValid()) p_.fillRect(r, o.fillColor);
        drawText(o, r);
        gatherFrame(frames_, o, r);
        return;
      }
      case ObjectKind::CheckBox:
        if (o.fillColor.isValid()) p_.fillRect(r, o.fillColor);
        gatherFrame(frames_, o, r);
        if (o.text == u"1") {
          drawFrames();
          QPen cross = pen(o);
          cross.setWidthF(std::max(cross.widthF(), 0.3 * kUnit));
          setPen(cross);
          const QRectF c = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
          p_.drawLine(c.topLeft(), c.bottomRight());
          p_.drawLine(c.topRight(), c.bottomLeft());
        }
        return;
      default: break;
    }
    // what may cover a frame comes after it
    drawFrames();
    switch (o.kind) {
      case ObjectKind::Picture: {
        QImage image;
        if (!image.loadFromData(o.picture)) break;
        QRectF target = r;
        if (o.keepAspect && image.width() > 0 && image.height() > 0) {
          const QSizeF s = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatio);
          target = QRectF(r.topLeft(), s);
        }
        p_.drawImage(target, image);
        break;
      }
      case ObjectKind::Line:
        setPen(pen(o));
        p_.drawLine(r.topLeft(), r.topLeft() + QPointF(r.width(), r.height()));
        break;
      case ObjectKind::Rectangle:
        if (o.fillColor.isValid()) p_.fillRect(r, o.fillColor);
        setPen(pen(o));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(r);
        break;
      case ObjectKind::Barcode: drawBarcode(o, r); break;
      default: break;
    }
  }

  void setPen(const QPen& pen) {
    p_.setPen(pen);
    textColor_ = QColor();
  }

  FontInfo& fontInfo(const Font& f) {
    for (FontInfo& i : fonts_)
      if (i.font == f) return i;
    const QFont q = font(f, kPointsToUnits);
    const QFontMetricsF m(q);
    fonts_.push_back(FontInfo{f, q, m, m.height(), std::vector<float>(kMeasured, -1.f)});
    return fonts_.back();
  }

  void drawText(const ReportObject& o, const QRectF& r) {
    if (o.text.isEmpty()) return;
    FontInfo& info = fontInfo(o.font);
    if (font_ != &info) {
      p_.setFont(info.qfont);
      font_ = &info;
    }
    if (textColor_ != o.textColor) {
      p_.setPen(o.textColor);
      textColor_ = o.textColor;
    }
    const QRectF inner = r.adjusted(kTextPadding * kUnit, 0, -kTextPadding * kUnit, 0);
    const double width = oneLineWidth(info.metrics, info.advances, o.text);
    if (surelyInside(width, info.lineHeight, r, inner)) {
      p_.drawText(inner, textFlags(o), o.text);
      return;
    }
    p_.save();
    p_.setClipRect(r);
    p_.drawText(inner, textFlags(o), o.text);
    p_.restore();
  }

  void drawFrames() {
    for (FrameLines& f : frames_) {
      if (f.lines.empty()) continue;
      QPen pen(f.color);
      pen.setWidthF(f.width);
      pen.setCapStyle(Qt::FlatCap);
      setPen(pen);
      const std::vector<QLineF> lines = joinedLines(std::move(f.lines));
      p_.drawLines(lines.data(), static_cast<int>(lines.size()));
      f.lines.clear();
    }
  }

  void drawBarcode(const ReportObject& o, const QRectF& r) {
    const auto [modules, caption] = barcodeShown(o);
    if (modules.empty()) return;
    QRectF bars = r;
    const QFont f = font(o.font, kPointsToUnits);
    if (o.showText) bars.setHeight(std::max(0.0, r.height() - QFontMetricsF(f).height()));
    const double w = r.width() / static_cast<double>(modules.size());
    // sharp bars: a scanner reads edges, not shades of grey
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing, false);
    for (size_t i = 0; i < modules.size(); ++i)
      if (modules[i]) p_.fillRect(QRectF(r.left() + i * w, bars.top(), w, bars.height()), o.lineColor);
    p_.restore();
    if (o.showText) {
      p_.setFont(f);
      font_ = nullptr;
      setPen(QPen(o.textColor));
      p_.drawText(QRectF(r.left(), bars.bottom(), r.width(), r.height() - bars.height()), Qt::AlignHCenter | Qt::AlignTop, caption);
    }
  }

  QPainter& p_;
  std::list<FontInfo> fonts_;  // stable addresses
  const FontInfo* font_ = nullptr;  // the painter's font
  QColor textColor_;                // the painter's pen when it is a text's
  std::vector<FrameLines> frames_;
};

}  // namespace

void renderPage(QPainter& painter, const PreparedPage& page, double pxPerMm) {
  PageDrawer(painter).page(page, pxPerMm);
}

QPageLayout detail::pageLayoutOf(const PreparedPage& page) {
  const bool landscape = page.width > page.height;
  const QSizeF portrait = landscape ? QSizeF(page.height, page.width) : QSizeF(page.width, page.height);
  return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

namespace {

bool sameSize(const PreparedPage& a, const PreparedPage& b) { return a.width == b.width && a.height == b.height; }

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
  PageDrawer drawer(painter);
  for (int i = from; i <= to; ++i) {
    if (i > from) {
      if (!sameSize(report.pages[i - 1], report.pages[i - 2])) printer.setPageLayout(pageLayoutOf(report.pages[i - 1]));
      printer.newPage();
    }
    drawer.page(report.pages[i - 1], printer.resolution() / 25.4);
  }
  painter.end();
}

void exportPdf(const PreparedReport& report, const QString& fileName) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw Error(QStringLiteral("Запись PDF требует графического режима программы"));
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || !writePdf(report, file) || !file.flush() || file.error() != QFileDevice::NoError)
    throw Error(QStringLiteral("Не удалось записать файл %1").arg(fileName));
}

namespace {

void needFonts() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw Error(QStringLiteral("Растягивание текста требует графического режима программы"));
}

// Units: the width inside the padding.
double innerWidth(const ReportObject& o) { return std::max(0.0, (o.rect.width() - 2 * kTextPadding) * kUnit); }

}  // namespace

// The lines are those of QPainter::drawText in the object (renderPage): returns and tabs as
// blanks, wrapping at the width inside the padding. The height of some lines drawn on their own
// is what drawText gives them: each line begins at a whole unit, the font's leading after the
// line before; a text that ends with a line break has an empty line after it.
TextLines::TextLines(const ReportObject& object, const QString& text, qsizetype from, double within) {
  needFonts();
  const qsizetype size = text.size() - std::max<qsizetype>(0, from);
  if (size <= 0) return;
  const QFont f = font(object.font, kPointsToUnits);
  const QFontMetricsF metrics(f);
  leading_ = metrics.leading();
  emptyLine_ = metrics.ascent() + metrics.descent();
  const QTextOption option = laidOption(object.align);
  const double width = object.wordWrap ? innerWidth(object) : double(0x01000000);
  // A part of the text at a time, larger until its lines are more than the height asked for;
  // the first guess is what that height holds in lines of letters half an em wide, and more.
  qsizetype part = size;
  if (within >= 0) {
    const double em = std::max(1, f.pixelSize());
    const double lines = within * kUnit / std::max(1.0, metrics.lineSpacing()) + 4;
    part = std::clamp<qsizetype>(static_cast<qsizetype>(lines * (std::min(width, 1e5) / (0.5 * em) + 1) * 1.5), 256, size);
  }
  for (;; part = std::min(size, part * 2)) {
    const QString laid = laidText(text.mid(from, part));
    QTextLayout layout(laid, f);
    layout.setTextOption(option);
    lines_.clear();
    layout.beginLayout();
    double before = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      const qsizetype end = line.textStart() + line.textLength();
      const double high = line.ascent() + line.descent();
      lines_.push_back({end, high, before, end > 0 && laid[end - 1] == QChar::LineSeparator});
      before += std::ceil(high + leading_);
    }
    layout.endLayout();
    complete_ = part >= size;
    if (complete_) return;
    // the last two lines may break otherwise with the words that follow
    lines_.resize(lines_.size() > 2 ? lines_.size() - 2 : 0);
    if (units(0, count()) > within * kUnit + 1e-6) return;
  }
}

double TextLines::units(int from, int to) const {
  if (end(to) <= end(from)) return 0;  // no text: nothing to draw
  const Line& last = lines_[static_cast<size_t>(to - 1)];
  double h = last.before - lines_[static_cast<size_t>(from)].before + last.height;
  // the empty line after a break that ends the part (the whole text has it as a line of its own)
  if ((to < count() || !complete_) && last.breaks) h = std::ceil(h + leading_) + emptyLine_;
  return h;
}

double TextLines::height(int from, int to) const { return units(from, to) / kUnit; }

int TextLines::fitting(int from, double height) const {
  const double limit = height * kUnit + 1e-6;
  int to = from;
  while (to < count() && units(from, to + 1) <= limit) ++to;
  return to;
}

double textHeight(const ReportObject& object, const QString& text) { return TextLines(object, text).height(); }

}  // namespace report
