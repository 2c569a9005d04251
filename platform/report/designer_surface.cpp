#include "platform/report/designer_surface.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/report/barcode.h"
#include "platform/report/render.h"

namespace report {

namespace {

constexpr double kCaption = 5;  // mm: the strip above a band that names it
constexpr double kGap = 2;      // mm between a band and the next caption
constexpr int kMargin = 24;     // px around the paper
constexpr int kRuler = 22;      // px
constexpr double kHandle = 6;   // px
constexpr double kTolerance = 4;  // px a click may miss a line or an edge by
const double kZoomSteps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b) {
  const QPointF d = b - a;
  const double len2 = d.x() * d.x() + d.y() * d.y();
  double t = len2 > 0 ? ((p - a).x() * d.x() + (p - a).y() * d.y()) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF q = a + t * d;
  return std::hypot(p.x() - q.x(), p.y() - q.y());
}

// What an object shows on the surface where its printed form needs data: a bar code with an
// expression shows a sample code.
ReportObject designForm(const ReportObject& o) {
  ReportObject d = o;
  if (o.kind == ObjectKind::Barcode) {
    bool drawable = !o.text.contains(u'[');
    if (drawable) try {
        barcodeModules(o.barcodeType, o.text.trimmed());
      } catch (const Error&) {
        drawable = false;
      }
    if (!drawable) d.text = o.barcodeType == u"ean13" ? QStringLiteral("460000000000") : QStringLiteral("0123456789");
  }
  return d;
}

bool showsItsOutline(const ReportObject& o) {
  switch (o.kind) {
    case ObjectKind::Text:
    case ObjectKind::CheckBox: return o.frame != FrameAll;
    case ObjectKind::Picture:
    case ObjectKind::Barcode: return true;
    default: return false;
  }
}

}  // namespace

// A ruler in millimetres beside the surface: the horizontal one from the bands' left edge,
// the vertical one from the top of each band.
class Ruler : public QWidget {
 public:
  Ruler(DesignSurface* surface, Qt::Orientation o) : QWidget(surface), s_(surface), o_(o) {
    setObjectName(o == Qt::Horizontal ? QStringLiteral("rulerH") : QStringLiteral("rulerV"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf2, 0xf2, 0xf2));
    p.setPen(QColor(0x9a, 0x9a, 0x9a));
    const double k = s_->pxPerMm();
    const QPointF origin = s_->origin();
    const Layout& l = s_->editor_.layout();
    QFont f = font();
    f.setPixelSize(9);
    p.setFont(f);
    const int every = k >= 3 ? 1 : k >= 0.8 ? 5 : 10;
    auto tick = [&](double at, int mm, bool horizontal) {
      if (mm % every != 0) return;
      const int len = mm % 10 == 0 ? 10 : mm % 5 == 0 ? 6 : 3;
      if (horizontal) {
        p.drawLine(QPointF(at, kRuler - len), QPointF(at, kRuler));
        if (mm % 10 == 0 && (k >= 1.5 || mm % 50 == 0)) p.drawText(QPointF(at + 2, 10), QString::number(mm / 10));
      } else {
        p.drawLine(QPointF(kRuler - len, at), QPointF(kRuler, at));
        if (mm % 10 == 0 && (k >= 1.5 || mm % 50 == 0)) p.drawText(QPointF(2, at + 10), QString::number(mm / 10));
      }
    };
    if (o_ == Qt::Horizontal) {
      const double zero = origin.x() + l.page.left * k;
      p.fillRect(QRectF(zero, 0, (l.page.width - l.page.left - l.page.right) * k, kRuler), Qt::white);
      for (int mm = static_cast<int>(-l.page.left); mm <= static_cast<int>(l.page.width - l.page.left); ++mm)
        tick(zero + mm * k, mm, true);
    } else {
      for (const DesignSurface::BandPlace& b : s_->places()) {
        const double top = origin.y() + b.bodyTop * k;
        if (top > height() || top + b.height * k < 0) continue;
        p.fillRect(QRectF(0, top, kRuler, b.height * k), Qt::white);
        for (int mm = 0; mm <= static_cast<int>(b.height); ++mm) tick(top + mm * k, mm, false);
      }
    }
  }

 private:
  DesignSurface* s_;
  Qt::Orientation o_;
};

DesignSurface::DesignSurface(LayoutEditor& editor, QWidget* parent) : QAbstractScrollArea(parent), editor_(editor) {
  setObjectName(QStringLiteral("sbDesign"));
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  setViewportMargins(kRuler, kRuler, 0, 0);
  hRuler_ = new Ruler(this, Qt::Horizontal);
  vRuler_ = new Ruler(this, Qt::Vertical);
  connect(&editor_, &LayoutEditor::changed, this, [this] {
    if (drag_ == Drag::None) frozen_.reset();
    if (inplace_ && !editor_.object(editing_)) finishEditing(false);
    updateScrollBars();
    viewport()->update();
    hRuler_->update();
    vRuler_->update();
  });
  connect(&editor_, &LayoutEditor::selectionChanged, viewport(), qOverload<>(&QWidget::update));
}

// ---- geometry

double DesignSurface::pxPerMm() const { return logicalDpiX() / 25.4 * zoom_ / 100.0; }

std::vector<DesignSurface::BandPlace> DesignSurface::places() const {
  const Layout& l = editor_.layout();
  if (frozen_ && frozen_->size() == l.bands.size()) return *frozen_;
  std::vector<BandPlace> out;
  double y = l.page.top;
  for (const Band& b : l.bands) {
    double depth = b.height;
    for (const ReportObject& o : b.objects) depth = std::max(depth, o.rect.normalized().bottom());
    out.push_back({y, y + kCaption, b.height, depth});
    y += kCaption + depth + kGap;
  }
  return out;
}

double DesignSurface::designHeight() const {
  const Layout& l = editor_.layout();
  double bottom = l.page.top;
  for (const BandPlace& b : places()) bottom = b.bodyTop + b.depth + kGap;
  return std::max(l.page.height, bottom + l.page.bottom);
}

QPointF DesignSurface::origin() const {
  const double paperWidth = editor_.layout().page.width * pxPerMm();
  const double left = std::max<double>(kMargin, (viewport()->width() - paperWidth) / 2);
  return QPointF(left - horizontalScrollBar()->value(), kMargin - verticalScrollBar()->value());
}

QPointF DesignSurface::toMm(const QPointF& px) const { return (px - origin()) / pxPerMm(); }

QRectF DesignSurface::toPx(const QRectF& mm) const {
  const double k = pxPerMm();
  return QRectF(origin() + mm.topLeft() * k, mm.size() * k);
}

QRectF DesignSurface::designRect(ObjectRef r) const {
  const Layout& l = editor_.layout();
  if (r.band < 0 || r.band >= static_cast<int>(l.bands.size())) return {};
  const auto& objects = l.bands[r.band].objects;
  if (r.index < 0 || r.index >= static_cast<int>(objects.size())) return {};
  const auto p = places();
  return objects[r.index].rect.translated(l.page.left, p[r.band].bodyTop);
}

QRectF DesignSurface::bandRect(int band) const {
  const auto p = places();
  if (band < 0 || band >= static_cast<int>(p.size())) return {};
  const Layout& l = editor_.layout();
  return toPx(QRectF(l.page.left, p[band].bodyTop, l.page.width - l.page.left - l.page.right, p[band].height));
}

QRectF DesignSurface::captionRect(int band) const {
  const auto p = places();
  if (band < 0 || band >= static_cast<int>(p.size())) return {};
  const Layout& l = editor_.layout();
  return toPx(QRectF(l.page.left, p[band].captionTop, l.page.width - l.page.left - l.page.right, kCaption));
}

QRectF DesignSurface::objectRect(ObjectRef r) const { return toPx(designRect(r)).normalized(); }

QPointF DesignSurface::toViewport(int band, const QPointF& mm) const {
  const auto p = places();
  if (band < 0 || band >= static_cast<int>(p.size())) return {};
  return origin() + QPointF(editor_.layout().page.left + mm.x(), p[band].bodyTop + mm.y()) * pxPerMm();
}

int DesignSurface::bandAtY(double y, bool bodyOnly) const {
  const auto p = places();
  for (int i = 0; i < static_cast<int>(p.size()); ++i) {
    const double from = bodyOnly ? p[i].bodyTop : p[i].captionTop;
    const double to = bodyOnly ? p[i].bodyTop + p[i].height : p[i].bodyTop + p[i].depth + kGap;
    if (y >= from && y < to) return i;
  }
  return -1;
}

std::vector<QPointF> DesignSurface::handles(const ReportObject& o, const QRectF& px) const {
  if (o.kind == ObjectKind::Line) {
    const QPointF a = px.topLeft();
    return {a, QPointF(), QPointF(), QPointF(), a + QPointF(px.width(), px.height())};
  }
  const QRectF r = px.normalized();
  return {r.topLeft(),     QPointF(r.center().x(), r.top()),    r.topRight(),
          QPointF(r.right(), r.center().y()), r.bottomRight(), QPointF(r.center().x(), r.bottom()),
          r.bottomLeft(),  QPointF(r.left(), r.center().y())};
}

DesignSurface::Hit DesignSurface::hitTest(const QPointF& px) const {
  Hit h;
  const Layout& l = editor_.layout();
  const double k = pxPerMm();
  const QPointF mm = toMm(px);
  const double tol = kTolerance / k;
  for (const ObjectRef& r : editor_.selection().objects) {
    const auto& o = l.bands[r.band].objects[r.index];
    const auto hs = handles(o, toPx(designRect(r)));
    for (int i = 0; i < static_cast<int>(hs.size()); ++i) {
      if (o.kind == ObjectKind::Line && i != 0 && i != 4) continue;
      if (std::abs(px.x() - hs[i].x()) <= kHandle / 2 + 1 && std::abs(px.y() - hs[i].y()) <= kHandle / 2 + 1) {
        h.kind = Hit::Handle;
        h.object = r;
        h.band = r.band;
        h.handle = i;
        return h;
      }
    }
  }
  const auto p = places();
  // the strip just under a band's lower edge: free even where cells fill the band
  for (int b = 0; b < static_cast<int>(p.size()); ++b) {
    const double edge = p[b].bodyTop + p[b].height;
    if (mm.y() >= edge - 1 / k && mm.y() <= edge + tol && mm.x() >= 0 && mm.x() <= l.page.width) {
      h.kind = Hit::Edge;
      h.band = b;
      return h;
    }
  }
  for (int b = static_cast<int>(l.bands.size()) - 1; b >= 0; --b) {
    const auto& objects = l.bands[b].objects;
    for (int i = static_cast<int>(objects.size()) - 1; i >= 0; --i) {
      const QRectF r = objects[i].rect.translated(l.page.left, p[b].bodyTop);
      const bool hit = objects[i].kind == ObjectKind::Line
                           ? distanceToSegment(mm, r.topLeft(), r.topLeft() + QPointF(r.width(), r.height())) <= tol
                           : r.normalized().adjusted(-0.5 / k, -0.5 / k, 0.5 / k, 0.5 / k).contains(mm);
      if (hit) {
        h.kind = Hit::Object;
        h.object = {b, i};
        h.band = b;
        return h;
      }
    }
  }
  const int band = bandAtY(mm.y(), false);
  if (band >= 0 && mm.x() >= 0 && mm.x() <= l.page.width) {
    h.band = band;
    h.kind = mm.y() < p[band].bodyTop ? Hit::Caption : mm.y() < p[band].bodyTop + p[band].height ? Hit::Body : Hit::Paper;
    return h;
  }
  if (QRectF(0, 0, l.page.width, designHeight()).contains(mm)) h.kind = Hit::Paper;
  return h;
}

void DesignSurface::updateScrollBars() {
  const double k = pxPerMm();
  const int w = static_cast<int>(std::ceil(editor_.layout().page.width * k)) + 2 * kMargin;
  const int h = static_cast<int>(std::ceil(designHeight() * k)) + 2 * kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, w - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setRange(0, std::max(0, h - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(20);
}

void DesignSurface::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  const QRect v = viewport()->geometry();
  hRuler_->setGeometry(v.left(), v.top() - kRuler, v.width(), kRuler);
  vRuler_->setGeometry(v.left() - kRuler, v.top(), kRuler, v.height());
  updateScrollBars();
  placeEditor();
}

void DesignSurface::scrollContentsBy(int, int) {
  viewport()->update();
  hRuler_->update();
  vRuler_->update();
  placeEditor();
}

void DesignSurface::setZoom(double percent) {
  percent = std::clamp(percent, 10.0, 800.0);
  if (percent == zoom_) return;
  zoom_ = percent;
  updateScrollBars();
  viewport()->update();
  hRuler_->update();
  vRuler_->update();
  placeEditor();
  emit zoomChanged(zoom_);
}

void DesignSurface::zoomIn() {
  for (double s : kZoomSteps)
    if (s > zoom_ + 0.5) return setZoom(s);
}

void DesignSurface::zoomOut() {
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < zoom_ - 0.5) return setZoom(*it);
}

double DesignSurface::pageWidthZoom() const {
  const double base = logicalDpiX() / 25.4;
  return std::max(10.0, (viewport()->width() - 2.0 * kMargin) / (editor_.layout().page.width * base) * 100);
}

void DesignSurface::ensureVisible(ObjectRef r) {
  const QRectF px = objectRect(r);
  if (px.isNull()) return;
  const QRectF v = viewport()->rect();
  if (px.top() < v.top() || px.bottom() > v.bottom())
    verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(px.top() - v.height() / 3));
  if (px.left() < v.left() || px.right() > v.right())
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + static_cast<int>(px.left() - kMargin));
}

void DesignSurface::setTool(std::optional<ObjectKind> kind) {
  tool_ = kind;
  viewport()->setCursor(kind ? Qt::CrossCursor : Qt::ArrowCursor);
}

// ---- painting

void DesignSurface::paintBand(QPainter& p, int band, const BandPlace& place) {
  const Layout& l = editor_.layout();
  const Band& b = l.bands[band];
  const double k = pxPerMm();
  const double width = l.page.width - l.page.left - l.page.right;
  const QRectF caption = toPx(QRectF(l.page.left, place.captionTop, width, kCaption));
  const bool chosen = editor_.selection().kind == DesignSelection::Kind::Band && editor_.selection().band == band;
  p.fillRect(caption, chosen ? QColor(0xa9, 0xc4, 0xe8) : QColor(0xe3, 0xea, 0xf3));
  QFont f = font();
  f.setPixelSize(std::clamp(static_cast<int>(caption.height() * 0.6), 6, 13));
  p.setFont(f);
  p.setPen(QColor(0x33, 0x44, 0x66));
  QString title = bandTypeCaption(b.type) + QStringLiteral(": ") + b.name;
  if (!b.dataset.isEmpty()) title += QStringLiteral(" [") + b.dataset + u']';
  if (!b.condition.isEmpty()) title += QStringLiteral(" — ") + b.condition;
  p.drawText(caption.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, title);

  const QRectF body = toPx(QRectF(l.page.left, place.bodyTop, width, place.height));
  if (place.depth > place.height) {
    // below the edge: what lies here prints over the bands that follow
    const QRectF below = toPx(QRectF(l.page.left, place.bodyTop + place.height, width, place.depth - place.height));
    p.fillRect(below, QColor(0xfb, 0xee, 0xee));
    p.fillRect(below, QBrush(QColor(0xe8, 0xb0, 0xb0), Qt::BDiagPattern));
  }
  if (editor_.options.showGrid && editor_.options.grid > 0) {
    double step = editor_.options.grid;
    while (step * k < 6) step *= 5;
    p.setPen(QColor(0xc8, 0xc8, 0xc8));
    QVector<QPointF> dots;
    for (double y = 0; y <= place.height + 1e-9; y += step)
      for (double x = 0; x <= width + 1e-9; x += step) dots << QPointF(body.left() + x * k, body.top() + y * k);
    p.drawPoints(dots);
  }
  QPen edge(QColor(0x7a, 0x90, 0xb0));
  edge.setStyle(Qt::DashLine);
  p.setPen(edge);
  p.drawLine(QPointF(toPx(QRectF(0, 0, 1, 1)).left(), body.bottom()), QPointF(toPx(QRectF(l.page.width, 0, 1, 1)).left(), body.bottom()));

  PreparedPage drawn;
  for (const ReportObject& o : b.objects) {
    ReportObject d = designForm(o);
    d.rect.translate(l.page.left, place.bodyTop);
    drawn.objects.push_back(std::move(d));
  }
  p.save();
  p.translate(origin());
  renderPage(p, drawn, k);
  p.restore();
  QPen outline(QColor(0xa0, 0xa0, 0xa0));
  outline.setStyle(Qt::DotLine);
  p.setPen(outline);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < static_cast<int>(b.objects.size()); ++i) {
    const ReportObject& o = b.objects[i];
    if (!showsItsOutline(o)) continue;
    const QRectF r = objectRect({band, i});
    p.drawRect(r);
    if (o.kind == ObjectKind::Picture && QImage::fromData(o.picture).isNull()) {
      p.drawLine(r.topLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomLeft());
    }
  }
}

void DesignSurface::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const Layout& l = editor_.layout();
  const QRectF paper = toPx(QRectF(0, 0, l.page.width, designHeight()));
  p.fillRect(paper.translated(3, 3), QColor(0x50, 0x50, 0x50));
  p.fillRect(paper, Qt::white);
  QPen margin(QColor(0xd0, 0xd0, 0xd0));
  margin.setStyle(Qt::DashLine);
  p.setPen(margin);
  const double k = pxPerMm();
  p.drawLine(QPointF(paper.left() + l.page.left * k, paper.top()), QPointF(paper.left() + l.page.left * k, paper.bottom()));
  p.drawLine(QPointF(paper.right() - l.page.right * k, paper.top()), QPointF(paper.right() - l.page.right * k, paper.bottom()));
  p.drawLine(QPointF(paper.left(), paper.top() + l.page.top * k), QPointF(paper.right(), paper.top() + l.page.top * k));

  const auto places = this->places();
  for (int b = 0; b < static_cast<int>(places.size()); ++b) paintBand(p, b, places[b]);

  // the choice
  const auto& chosen = editor_.selection().objects;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const ReportObject* o = editor_.object(chosen[i]);
    if (!o) continue;
    const QRectF r = toPx(designRect(chosen[i]));
    QPen frame(QColor(0x20, 0x60, 0xc0));
    frame.setStyle(Qt::DashLine);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    if (o->kind != ObjectKind::Line) p.drawRect(r.normalized());
    p.setPen(QColor(0x20, 0x60, 0xc0));
    p.setBrush(i == 0 ? QColor(0x20, 0x60, 0xc0) : QColor(Qt::white));
    const auto hs = handles(*o, r);
    for (int h = 0; h < static_cast<int>(hs.size()); ++h) {
      if (o->kind == ObjectKind::Line && h != 0 && h != 4) continue;
      p.drawRect(QRectF(hs[h].x() - kHandle / 2, hs[h].y() - kHandle / 2, kHandle, kHandle));
    }
  }
  if ((drag_ == Drag::Rubber || drag_ == Drag::Create) && pressPx_ != nowPx_) {
    QPen rubber(drag_ == Drag::Create ? QColor(0x20, 0x60, 0xc0) : QColor(0x40, 0x40, 0x40));
    rubber.setStyle(Qt::DashLine);
    p.setPen(rubber);
    p.setBrush(drag_ == Drag::Rubber ? QColor(0x20, 0x60, 0xc0, 30) : QColor(Qt::transparent));
    if (drag_ == Drag::Create && tool_ == ObjectKind::Line)
      p.drawLine(pressPx_, nowPx_);
    else
      p.drawRect(QRectF(pressPx_, nowPx_).normalized());
  }
}

// ---- the mouse

void DesignSurface::updateCursor(const QPointF& px) {
  if (tool_) return;
  const Hit h = hitTest(px);
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (h.kind == Hit::Edge) shape = Qt::SizeVerCursor;
  if (h.kind == Hit::Object && editor_.isSelected(h.object)) shape = Qt::SizeAllCursor;
  if (h.kind == Hit::Handle) {
    static const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                             Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
    shape = shapes[h.handle];
  }
  viewport()->setCursor(shape);
}

void DesignSurface::mousePressEvent(QMouseEvent* e) {
  if (inplace_) finishEditing(true);
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  pressPx_ = nowPx_ = e->position();
  pressMods_ = e->modifiers();
  frozen_.reset();
  pressed_ = hitTest(pressPx_);
  checkpointed_ = false;
  originals_.clear();
  drag_ = Drag::None;
  if (tool_) {
    if (bandAtY(toMm(pressPx_).y(), false) >= 0) drag_ = Drag::Create;
    return;
  }
  const bool adding = pressMods_ & (Qt::ControlModifier | Qt::ShiftModifier);
  switch (pressed_.kind) {
    case Hit::Handle:
      drag_ = Drag::Resize;
      originals_.push_back({pressed_.object, editor_.object(pressed_.object)->rect});
      frozen_ = places();
      break;
    case Hit::Edge:
      drag_ = Drag::BandHeight;
      originalHeight_ = editor_.layout().bands[pressed_.band].height;
      editor_.select(DesignSelection::ofBand(pressed_.band));
      break;
    case Hit::Object: {
      wasSelected_ = editor_.isSelected(pressed_.object);
      DesignSelection s = editor_.selection();
      if (adding && wasSelected_) {
        std::erase(s.objects, pressed_.object);
        if (s.objects.empty()) s = DesignSelection::ofBand(pressed_.band);
        editor_.select(s);
        return;
      }
      if (adding) {
        s.kind = DesignSelection::Kind::Objects;
        s.objects.push_back(pressed_.object);
      } else if (!wasSelected_) {
        s = DesignSelection::ofObjects({pressed_.object});
      }
      s.band = pressed_.band;
      editor_.select(s);
      for (const ObjectRef& r : editor_.selection().objects) originals_.push_back({r, editor_.object(r)->rect});
      drag_ = Drag::Move;
      frozen_ = places();
      break;
    }
    default: drag_ = Drag::Rubber; break;
  }
}

void DesignSurface::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ == Drag::None) {
    updateCursor(e->position());
    return;
  }
  nowPx_ = e->position();
  const bool started = (nowPx_ - pressPx_).manhattanLength() >= 3;
  if (!started && !checkpointed_) return;
  const double k = pxPerMm();
  const double dx = (nowPx_.x() - pressPx_.x()) / k, dy = (nowPx_.y() - pressPx_.y()) / k;
  auto begin = [this] {
    if (!checkpointed_) editor_.checkpoint();
    checkpointed_ = true;
  };
  switch (drag_) {
    case Drag::Move: {
      // the grabbed object lands on the grid; the others keep their distance to it
      QRectF grabbed;
      for (const auto& [r, rect] : originals_)
        if (r == pressed_.object) grabbed = rect;
      const double mx = editor_.snap(grabbed.left() + dx) - grabbed.left();
      const double my = editor_.snap(grabbed.top() + dy) - grabbed.top();
      begin();
      for (const auto& [r, rect] : originals_)
        if (ReportObject* o = editor_.object(r)) o->rect.moveTopLeft(rect.topLeft() + QPointF(mx, my));
      break;
    }
    case Drag::Resize: {
      ReportObject* o = editor_.object(originals_.front().first);
      if (!o) break;
      const QRectF from = originals_.front().second;
      const int h = pressed_.handle;
      QRectF to;
      if (o->kind == ObjectKind::Line) {
        QPointF a = from.topLeft(), b = from.topLeft() + QPointF(from.width(), from.height());
        QPointF& moved = h == 0 ? a : b;
        moved = QPointF(editor_.snap(moved.x() + dx), editor_.snap(moved.y() + dy));
        to = QRectF(a, QSizeF(b.x() - a.x(), b.y() - a.y()));
      } else {
        const QRectF n = from.normalized();
        double left = n.left(), top = n.top(), right = n.right(), bottom = n.bottom();
        if (h == 0 || h == 6 || h == 7) left = std::min(editor_.snap(left + dx), right);
        if (h == 2 || h == 3 || h == 4) right = std::max(editor_.snap(right + dx), left);
        if (h == 0 || h == 1 || h == 2) top = std::min(editor_.snap(top + dy), bottom);
        if (h == 4 || h == 5 || h == 6) bottom = std::max(editor_.snap(bottom + dy), top);
        to = QRectF(QPointF(left, top), QPointF(right, bottom));
      }
      begin();
      o->rect = to;
      break;
    }
    case Drag::BandHeight:
      begin();
      editor_.layout().bands[pressed_.band].height = std::max(0.0, editor_.snap(originalHeight_ + dy));
      updateScrollBars();
      vRuler_->update();
      break;
    default: break;
  }
  viewport()->update();
}

// Objects dropped with their top on another band go into it (all from one band only: a choice
// over several bands keeps its bands).
void DesignSurface::dropIntoBandBelow() {
  int from = -1;
  for (const auto& [r, rect] : originals_) {
    if (from >= 0 && r.band != from) return;
    from = r.band;
  }
  if (from < 0) return;
  const auto p = places();
  const QRectF grabbed = designRect(pressed_.object).normalized();
  const int target = bandAtY(grabbed.top(), false);
  if (target < 0 || target == from) return;
  Layout& l = editor_.layout();
  const double shift = p[from].bodyTop - p[target].bodyTop;
  std::vector<ObjectRef> refs;
  for (const auto& [r, rect] : originals_) refs.push_back(r);
  std::sort(refs.rbegin(), refs.rend());
  std::vector<ReportObject> moving;
  for (const ObjectRef& r : refs) {
    ReportObject o = l.bands[from].objects[r.index];
    o.rect.translate(0, shift);
    if (o.rect.normalized().top() < 0) o.rect.translate(0, -o.rect.normalized().top());
    o.rect.moveTop(editor_.snap(o.rect.top()));
    moving.insert(moving.begin(), std::move(o));
    l.bands[from].objects.erase(l.bands[from].objects.begin() + r.index);
  }
  std::vector<ObjectRef> now;
  for (ReportObject& o : moving) {
    l.bands[target].objects.push_back(std::move(o));
    now.push_back({target, static_cast<int>(l.bands[target].objects.size()) - 1});
  }
  DesignSelection s = DesignSelection::ofObjects(std::move(now));
  s.band = target;
  editor_.select(s);
}

void DesignSurface::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || drag_ == Drag::None) return;
  const Drag drag = drag_;
  drag_ = Drag::None;
  nowPx_ = e->position();
  const bool started = (nowPx_ - pressPx_).manhattanLength() >= 3;
  switch (drag) {
    case Drag::Move:
      if (checkpointed_) {
        dropIntoBandBelow();  // where the user saw the bands
        editor_.commit();
      } else if (wasSelected_ && !(pressMods_ & (Qt::ControlModifier | Qt::ShiftModifier))) {
        DesignSelection s = DesignSelection::ofObjects({pressed_.object});
        editor_.select(s);
      }
      break;
    case Drag::Resize:
    case Drag::BandHeight:
      if (checkpointed_) editor_.commit();
      break;
    case Drag::Rubber: {
      const bool adding = pressMods_ & (Qt::ControlModifier | Qt::ShiftModifier);
      if (!started) {
        if (!adding) editor_.select(pressed_.band >= 0 ? DesignSelection::ofBand(pressed_.band) : DesignSelection::page());
        break;
      }
      const QRectF area = QRectF(toMm(pressPx_), toMm(nowPx_)).normalized();
      DesignSelection s = adding ? editor_.selection() : DesignSelection{};
      std::vector<ObjectRef> found = adding ? s.objects : std::vector<ObjectRef>{};
      const Layout& l = editor_.layout();
      for (int b = 0; b < static_cast<int>(l.bands.size()); ++b)
        for (int i = 0; i < static_cast<int>(l.bands[b].objects.size()); ++i) {
          const QRectF r = designRect({b, i}).normalized();
          // a line without height or width still counts when the band crosses it
          if (area.intersects(r) || (area.contains(r.topLeft()) && area.contains(r.bottomRight())))
            if (std::find(found.begin(), found.end(), ObjectRef{b, i}) == found.end()) found.push_back({b, i});
        }
      if (found.empty()) {
        if (!adding) editor_.select(pressed_.band >= 0 ? DesignSelection::ofBand(pressed_.band) : DesignSelection::page());
        break;
      }
      s = DesignSelection::ofObjects(std::move(found));
      if (pressed_.band >= 0) s.band = pressed_.band;
      editor_.select(s);
      break;
    }
    case Drag::Create: {
      const QPointF a = toMm(pressPx_), b = toMm(nowPx_);
      const int band = bandAtY(a.y(), false);
      if (band < 0 || !tool_) break;
      const ObjectKind kind = *tool_;
      const auto p = places();
      const double left = editor_.layout().page.left;
      const QPointF start(editor_.snap(a.x() - left), std::max(0.0, editor_.snap(a.y() - p[band].bodyTop)));
      const QPointF end(editor_.snap(b.x() - left), editor_.snap(b.y() - p[band].bodyTop));
      QRectF rect;
      if (kind == ObjectKind::Line) {
        rect = QRectF(start, QSizeF(end.x() - start.x(), end.y() - start.y()));
        if (!started || (rect.width() == 0 && rect.height() == 0)) rect = QRectF(start, QSizeF(50, 0));
      } else {
        rect = QRectF(start, QPointF(std::max(start.x(), end.x()), std::max(start.y(), end.y())));
        if (!started || rect.width() < 1 || rect.height() < 1) {
          QSizeF size(40, 5);
          if (kind == ObjectKind::Picture) size = QSizeF(30, 20);
          if (kind == ObjectKind::Rectangle) size = QSizeF(30, 10);
          if (kind == ObjectKind::CheckBox) size = QSizeF(5, 5);
          if (kind == ObjectKind::Barcode) size = QSizeF(40, 15);
          rect = QRectF(start, size);
        }
      }
      const ObjectRef made = editor_.addObject(band, kind, rect);
      setTool(std::nullopt);
      emit toolFinished();
      if (kind == ObjectKind::Text) editText(made);
      break;
    }
    default: break;
  }
  if (frozen_) {
    frozen_.reset();
    updateScrollBars();
  }
  viewport()->update();
}

void DesignSurface::mouseDoubleClickEvent(QMouseEvent* e) {
  const Hit h = hitTest(e->position());
  if (e->button() == Qt::LeftButton && h.kind == Hit::Object && !tool_) {
    const ReportObject* o = editor_.object(h.object);
    if (o && o->kind == ObjectKind::Text) {
      editor_.select(DesignSelection::ofObjects({h.object}));
      editText(h.object);
      return;
    }
  }
  mousePressEvent(e);
}

void DesignSurface::contextMenuEvent(QContextMenuEvent* e) {
  const Hit h = hitTest(e->pos());
  if (h.kind == Hit::Object && !editor_.isSelected(h.object)) editor_.select(DesignSelection::ofObjects({h.object}));
  else if ((h.kind == Hit::Body || h.kind == Hit::Caption) && editor_.selection().objects.empty())
    editor_.select(DesignSelection::ofBand(h.band));
  emit contextMenuWanted(e->globalPos());
}

void DesignSurface::wheelEvent(QWheelEvent* e) {
  if (e->modifiers() & Qt::ControlModifier) {
    if (e->angleDelta().y() > 0) zoomIn();
    else if (e->angleDelta().y() < 0) zoomOut();
    emit wheelZoomed();
    e->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(e);
}

// ---- keys

void DesignSurface::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  double dx = 0, dy = 0;
  switch (e->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (editor_.selection().objects.size() == 1) {
        const ReportObject* o = editor_.object(editor_.selection().objects.front());
        if (o && o->kind == ObjectKind::Text) return editText(editor_.selection().objects.front());
      }
      break;
    case Qt::Key_Escape:
      if (drag_ != Drag::None) {
        for (const auto& [r, rect] : originals_)
          if (ReportObject* o = editor_.object(r)) o->rect = rect;
        if (drag_ == Drag::BandHeight) editor_.layout().bands[pressed_.band].height = originalHeight_;
        if (checkpointed_) editor_.dropCheckpoint();
        drag_ = Drag::None;
        frozen_.reset();
        updateScrollBars();
        viewport()->update();
        return;
      }
      if (tool_) {
        setTool(std::nullopt);
        emit toolFinished();
        return;
      }
      if (!editor_.selection().objects.empty()) {
        editor_.select(DesignSelection::ofBand(editor_.selection().band));
        return;
      }
      break;
    default: break;
  }
  if ((dx != 0 || dy != 0) && !editor_.selection().objects.empty()) {
    const double step = ctrl ? 0.1 : editor_.options.snap && editor_.options.grid > 0 ? editor_.options.grid : 1;
    if (shift)
      editor_.resizeSelection(dx * step, dy * step);
    else
      editor_.moveSelection(dx * step, dy * step);
    ensureVisible(editor_.selection().objects.front());
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

// ---- editing a text in place

void DesignSurface::editText(ObjectRef r) {
  finishEditing(true);
  const ReportObject* o = editor_.object(r);
  if (!o || o->kind != ObjectKind::Text) return;
  ensureVisible(r);
  editing_ = r;
  inplace_ = new QPlainTextEdit(viewport());
  inplace_->setObjectName(QStringLiteral("edInplace"));
  inplace_->setPlainText(o->text);
  inplace_->setTabChangesFocus(true);
  inplace_->setToolTip(QStringLiteral("Ctrl+Enter - готово, Esc - отмена; двойной щелчок в словаре вставляет выражение"));
  QFont f(o->font.family);
  f.setPixelSize(std::max(9, static_cast<int>(o->font.size * 25.4 / 72 * pxPerMm())));
  f.setBold(o->font.bold);
  f.setItalic(o->font.italic);
  inplace_->setFont(f);
  inplace_->installEventFilter(this);
  placeEditor();
  inplace_->show();
  inplace_->setFocus(Qt::OtherFocusReason);
  inplace_->moveCursor(QTextCursor::End);
}

void DesignSurface::placeEditor() {
  if (!inplace_) return;
  QRectF r = objectRect(editing_);
  r.setWidth(std::max(r.width(), 180.0));
  r.setHeight(std::max(r.height(), 56.0));
  inplace_->setGeometry(r.toAlignedRect());
}

void DesignSurface::finishEditing(bool keep) {
  if (!inplace_) return;
  QPlainTextEdit* e = inplace_;
  inplace_ = nullptr;
  const QString text = e->toPlainText();
  e->removeEventFilter(this);
  e->hide();
  e->deleteLater();
  setFocus(Qt::OtherFocusReason);
  ReportObject* o = editor_.object(editing_);
  if (!keep || !o || o->text == text) return;
  editor_.checkpoint();
  o->text = text;
  editor_.commit();
}

bool DesignSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == inplace_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Escape) {
      finishEditing(false);
      return true;
    }
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier)) {
      finishEditing(true);
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace report
