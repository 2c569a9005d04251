#pragma once
// The designer's drawing surface: the page at scale with its bands one under another (each
// under a caption strip naming it), every object drawn as it prints, rulers in millimetres.
//
// An object that reaches below its band (a layout written elsewhere, a band made lower) prints
// there, over whatever follows; the surface shows it in a hatched strip under the band's lower
// edge, so that nothing prints that cannot be seen and clicked here.
//
// Mouse: a click selects (Ctrl or Shift adds or takes away), a drag on empty paper draws a
// rubber band, a drag on an object moves the selection (into another band when it is dropped
// there), the handles resize, the lower edge of a band changes its height; with a kind chosen
// in the palette a drag draws a new object. A double click edits a text in place (Ctrl+Enter
// or a click elsewhere keeps the text, Escape drops it). Ctrl+wheel zooms.
// Keys: arrows move the selection by a grid step (Ctrl: a tenth of a millimetre), Shift+arrows
// change its size, Enter edits a text in place, Escape drops the drag, the tool or the choice.

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QPointer>

#include <optional>

#include "platform/report/designer_edit.h"

namespace report {

class DesignSurface : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DesignSurface(LayoutEditor& editor, QWidget* parent = nullptr);

  // The kind a drag draws; none: the pointer.
  void setTool(std::optional<ObjectKind> kind);
  std::optional<ObjectKind> tool() const { return tool_; }

  double zoom() const { return zoom_; }  // percent
  void setZoom(double percent);
  void zoomIn();
  void zoomOut();
  // The zoom at which the page's width fills the surface.
  double pageWidthZoom() const;

  // Where things are on the viewport now, in its pixels (for the window and for tests).
  QRectF bandRect(int band) const;     // the band's body, below its caption
  QRectF captionRect(int band) const;  // its caption strip
  QRectF objectRect(ObjectRef r) const;
  QPointF toViewport(int band, const QPointF& mm) const;  // a place in band millimetres
  void ensureVisible(ObjectRef r);

  // In-place editing of a text object's memo.
  void editText(ObjectRef r);
  void finishEditing(bool keep);
  QPlainTextEdit* textEditor() const { return inplace_; }
  // After the editor closed, so the window can give the dictionary's target back.
  bool editing() const { return inplace_ != nullptr; }

 signals:
  void zoomChanged(double percent);
  void wheelZoomed();  // the user zoomed with Ctrl+wheel
  void toolFinished();  // a new object is drawn: the pointer is back
  void contextMenuWanted(const QPoint& globalPos);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class Ruler;
  struct BandPlace {
    double captionTop = 0;  // design mm from the paper's top edge
    double bodyTop = 0;
    double height = 0;
    double depth = 0;  // down to the lowest object's bottom when it lies below the band's edge
  };
  // what lies under a point
  struct Hit {
    enum Kind { Nothing, Paper, Caption, Body, Edge, Object, Handle } kind = Nothing;
    int band = -1;
    ObjectRef object;
    int handle = -1;  // 0..7 clockwise from the top left; a line: 0 its start, 4 its end
  };
  enum class Drag { None, Pending, Move, Resize, BandHeight, Rubber, Create };

  std::vector<BandPlace> places() const;
  double designHeight() const;
  double pxPerMm() const;
  QPointF origin() const;  // the paper's top left corner on the viewport
  QPointF toMm(const QPointF& px) const;
  QRectF toPx(const QRectF& mm) const;
  QRectF designRect(ObjectRef r) const;  // design mm
  int bandAtY(double mmY, bool bodyOnly) const;
  Hit hitTest(const QPointF& px) const;
  std::vector<QPointF> handles(const ReportObject& o, const QRectF& px) const;
  void updateScrollBars();
  void updateCursor(const QPointF& px);
  void placeEditor();
  void paintBand(QPainter& p, int band, const BandPlace& place);
  void paintRulers();
  void dropIntoBandBelow();

  LayoutEditor& editor_;
  std::optional<ObjectKind> tool_;
  double zoom_ = 100;
  QWidget* hRuler_ = nullptr;
  QWidget* vRuler_ = nullptr;

  // the drag under way
  Drag drag_ = Drag::None;
  Hit pressed_;
  QPointF pressPx_, nowPx_;
  Qt::KeyboardModifiers pressMods_;
  bool checkpointed_ = false;
  bool wasSelected_ = false;
  std::vector<std::pair<ObjectRef, QRectF>> originals_;  // band millimetres at the press
  // The bands' places at the press, while objects move or change size: a band's hatched strip
  // must not grow under the mouse and push the bands below away from it.
  std::optional<std::vector<BandPlace>> frozen_;
  double originalHeight_ = 0;

  QPointer<QPlainTextEdit> inplace_;
  ObjectRef editing_;
};

}  // namespace report
