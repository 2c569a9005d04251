#include "platform/report/preview.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "platform/report/render.h"

namespace report {

namespace {

constexpr int kGap = 10;  // pixels around and between pages
const double kSteps[] = {10, 25, 50, 75, 100, 150, 200, 300, 400};
const QString kPreparedFilter = QStringLiteral("Готовый отчет (*.frp)");

Preview::Dialogs& dialogs() {
  static Preview::Dialogs d{
      [](QWidget* parent, const QString& filter) { return QFileDialog::getOpenFileName(parent, QStringLiteral("Открыть"), {}, filter); },
      [](QWidget* parent, const QString& filter, const QString& suffix) {
        QFileDialog dialog(parent, QStringLiteral("Сохранить"), {}, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
      },
      [](QWidget* parent, QPrinter& printer) {
        QPrintDialog dialog(&printer, parent);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
        dialog.setMinMax(1, printer.toPage());  // the preview puts its page count there
        return dialog.exec() == QDialog::Accepted;
      },
      [](QWidget* parent) {
        return QInputDialog::getText(parent, QStringLiteral("Найти"), QStringLiteral("Текст:"));
      }};
  return d;
}

}  // namespace

void Preview::setDialogs(Dialogs d) {
  Dialogs& current = dialogs();
  if (d.openFile) current.openFile = std::move(d.openFile);
  if (d.saveFile) current.saveFile = std::move(d.saveFile);
  if (d.print) current.print = std::move(d.print);
  if (d.findText) current.findText = std::move(d.findText);
}

Preview::Preview(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("frPreview1"));
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
}

void Preview::setReport(Report* r) {
  report_ = r ? r : &own_;
  // a report set anew (even the same engine with new pages) starts at its first page
  current_ = 0;
  findText_.clear();
  horizontalScrollBar()->setValue(0);
  refresh();
}

const PreparedReport& Preview::pages() const { return report_->prepared; }
int Preview::pageCount() const { return static_cast<int>(pages().pages.size()); }

void Preview::refresh() {
  current_ = std::clamp(current_, 0, std::max(0, pageCount() - 1));
  foundPage_ = foundObject_ = -1;
  found_ = {};
  relayout();
  setCurrentPage(current_);
  viewport()->update();
}

double Preview::pxPerMm() const { return logicalDpiX() / 25.4 * zoom() / 100.0; }

double Preview::zoom() const {
  if (mode_ == ZoomMode::Percent || pageCount() == 0) return percent_;
  const PreparedPage& p = pages().pages[std::clamp(current_, 0, pageCount() - 1)];
  const double base = logicalDpiX() / 25.4;  // pixels per mm at 100 %
  const double w = viewport()->width() - 2 * kGap, h = viewport()->height() - 2 * kGap;
  const double byWidth = w / (p.width * base);
  double z = byWidth;
  if (mode_ == ZoomMode::OnePage) z = std::min(byWidth, h / (p.height * base));
  if (mode_ == ZoomMode::TwoPages) z = std::min((w - kGap) / (2 * p.width * base), h / (p.height * base));
  return std::max(1.0, z * 100);
}

void Preview::setZoom(double percent) {
  mode_ = ZoomMode::Percent;
  percent_ = std::clamp(percent, 5.0, 1000.0);
  const int page = current_;
  relayout();
  setCurrentPage(page);
  emit zoomChanged();
}

void Preview::setZoomMode(ZoomMode mode) {
  if (mode == ZoomMode::Percent) return setZoom(percent_);
  mode_ = mode;
  const int page = current_;
  relayout();
  setCurrentPage(page);
  emit zoomChanged();
}

void Preview::zoomIn() {
  const double z = zoom();
  for (double s : kSteps)
    if (s > z + 0.5) return setZoom(s);
}

void Preview::zoomOut() {
  const double z = zoom();
  for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it)
    if (*it < z - 0.5) return setZoom(*it);
}

QRectF Preview::pageRect(int page) const {
  const int columns = mode_ == ZoomMode::TwoPages ? 2 : 1;
  const double k = pxPerMm();
  const double maxW = maxWidth_ * k, maxH = maxHeight_ * k;
  const PreparedPage& p = pages().pages[page];
  const int row = page / columns, col = page % columns;
  const double contentW = columns * maxW + (columns + 1) * kGap;
  const double left = std::max(0.0, (viewport()->width() - contentW) / 2) + kGap + col * (maxW + kGap);
  return QRectF(left, kGap + row * (maxH + kGap), p.width * k, p.height * k);
}

void Preview::relayout() {
  maxWidth_ = maxHeight_ = 0;
  for (const PreparedPage& p : pages().pages) {
    maxWidth_ = std::max(maxWidth_, p.width);
    maxHeight_ = std::max(maxHeight_, p.height);
  }
  scrolling_ = true;
  if (pageCount() == 0) {
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
  } else {
    const QRectF last = pageRect(pageCount() - 1);
    double right = 0;
    for (int i = 0; i < std::min(2, pageCount()); ++i) right = std::max(right, pageRect(i).right());
    const int contentH = static_cast<int>(std::ceil(last.bottom() + kGap));
    const int contentW = static_cast<int>(std::ceil(right + kGap));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, contentH - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, contentW - viewport()->width()));
  }
  scrolling_ = false;
  viewport()->update();
}

void Preview::setCurrentPage(int page) {
  const int count = pageCount();
  if (count == 0) {
    current_ = 0;
    emit pageChanged(0, 0);
    return;
  }
  current_ = std::clamp(page, 0, count - 1);
  scrolling_ = true;
  verticalScrollBar()->setValue(static_cast<int>(pageRect(current_).top() - kGap));
  scrolling_ = false;
  viewport()->update();
  emit pageChanged(current_, count);
}

void Preview::updateCurrentFromScroll() {
  const int count = pageCount();
  if (count == 0) return;
  const double y = verticalScrollBar()->value() + viewport()->height() / 3.0;
  int page = 0;
  for (int i = 0; i < count; ++i)
    if (pageRect(i).top() - kGap <= y) page = i;
  if (page != current_) {
    current_ = page;
    emit pageChanged(current_, count);
  }
}

void Preview::scrollContentsBy(int, int) {
  if (!scrolling_) updateCurrentFromScroll();
  viewport()->update();
}

void Preview::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  const int page = current_;
  relayout();
  if (mode_ != ZoomMode::Percent) setCurrentPage(page);
}

void Preview::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const QRectF visible = QRectF(viewport()->rect()).translated(-offset);
  const double k = pxPerMm();
  for (int i = 0; i < pageCount(); ++i) {
    const QRectF r = pageRect(i);
    if (!r.intersects(visible)) continue;
    const QRectF onScreen = r.translated(offset);
    p.fillRect(onScreen.translated(3, 3), Qt::darkGray);
    p.fillRect(onScreen, Qt::white);
    p.save();
    p.translate(onScreen.topLeft());
    p.setClipRect(QRectF(QPointF(0, 0), onScreen.size()));
    renderPage(p, pages().pages[i], k);
    if (i == foundPage_ && found_.isValid()) {
      QColor mark(Qt::yellow);
      mark.setAlpha(110);
      p.fillRect(QRectF(found_.x() * k, found_.y() * k, found_.width() * k, found_.height() * k), mark);
    }
    p.restore();
  }
}

void Preview::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_PageDown: nextPage(); return;
    case Qt::Key_PageUp: priorPage(); return;
    case Qt::Key_Home:
      if (ctrl) return setCurrentPage(0);
      break;
    case Qt::Key_End:
      if (ctrl) return setCurrentPage(pageCount() - 1);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomIn(); return;
    case Qt::Key_Minus: zoomOut(); return;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

bool Preview::find(const QString& text) {
  findText_ = text;
  foundPage_ = current_;
  foundObject_ = -1;
  return findNext();
}

bool Preview::findNext() {
  if (findText_.isEmpty() || pageCount() == 0) return false;
  int page = std::max(0, foundPage_);
  int object = foundObject_ + 1;
  for (; page < pageCount(); ++page, object = 0) {
    const auto& objects = pages().pages[page].objects;
    for (; object < static_cast<int>(objects.size()); ++object) {
      const ReportObject& o = objects[object];
      if (o.kind == ObjectKind::Text && o.text.contains(findText_, Qt::CaseInsensitive)) {
        foundPage_ = page;
        foundObject_ = object;
        found_ = o.rect;
        setCurrentPage(page);
        const double k = pxPerMm();
        verticalScrollBar()->setValue(static_cast<int>(pageRect(page).top() + o.rect.top() * k - viewport()->height() / 3));
        viewport()->update();
        return true;
      }
    }
  }
  return false;
}

void Preview::askAndFind() {
  const QString text = dialogs().findText(this);
  if (text.isEmpty()) return;
  if (text.compare(findText_, Qt::CaseInsensitive) == 0 && foundObject_ >= 0 ? findNext() : find(text)) return;
  throw Error(QStringLiteral("Текст \"%1\" не найден").arg(text));
}

void Preview::openFile() {
  const QString file = dialogs().openFile(this, kPreparedFilter);
  if (file.isEmpty()) return;
  report_->loadPreparedReport(file);
  current_ = 0;
  refresh();
}

void Preview::saveFile() {
  if (pageCount() == 0) return;
  const QString file = dialogs().saveFile(this, kPreparedFilter + QStringLiteral(";;Документ PDF (*.pdf)"), QStringLiteral("frp"));
  if (file.isEmpty()) return;
  if (file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
    exportPdf(pages(), file);
  else
    report_->savePreparedReport(file);
}

void Preview::exportToPdf() {
  if (pageCount() == 0) return;
  const QString file = dialogs().saveFile(this, QStringLiteral("Документ PDF (*.pdf)"), QStringLiteral("pdf"));
  if (!file.isEmpty()) exportPdf(pages(), file);
}

void Preview::print() {
  if (pageCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setFromTo(1, pageCount());
  if (!dialogs().print(this, printer)) return;
  int from = 0, to = 0;
  if (printer.printRange() == QPrinter::PageRange) {
    from = printer.fromPage();
    to = printer.toPage();
  } else if (printer.printRange() == QPrinter::CurrentPage) {
    from = to = current_ + 1;
  }
  printReport(pages(), printer, from, to);
}

}  // namespace report
