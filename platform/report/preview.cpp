/*
 * Shows the prepared pages of a report in a scrollable view and carries out the commands on them:
 * opening, saving, printing, PDF export and text search. Page sizes in millimetres become content
 * pixels through zoom() and pxPerMm(); pageRect() places a page from these, and layout, scrolling,
 * painting and search results all rely on it. A change of pages or zoom goes through relayout()
 * first and then setCurrentPage(), because the scroll ranges must fit the new sizes before a page
 * can be scrolled to. While the code itself moves the scroll bars, scrolling_ keeps that movement
 * from choosing another current page.
 */
#include "platform/report/preview.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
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
// Must stay in ascending order: zoomIn takes the first larger step, zoomOut the first smaller one
// from the end.
const double kSteps[] = {10, 25, 50, 75, 100, 150, 200, 300, 400};
const QString kPreparedFilter = QStringLiteral("Готовый отчет (*.frp)");
const QString kPdfFilter = QStringLiteral("Документ PDF (*.pdf)");

// The extension a file type of a save dialog stands for: "pdf" of "Документ PDF (*.pdf)".
QString filterSuffix(const QString& filter) {
  // Takes the first pattern of the filter; a filter without "*.", or with "*.*", gives an empty
  // string.
  const qsizetype star = filter.indexOf(QStringLiteral("*."));
  if (star < 0) return {};
  qsizetype end = star + 2;
  while (end < filter.size() && filter[end].isLetterOrNumber()) ++end;
  return filter.mid(star + 2, end - star - 2).toLower();
}

// The file a save dialog's answer comes to: an extension of one of the offered file types,
// typed by the user, stays; any other name gets the extension of the chosen type.
QString typedOrChosenFile(const Preview::SaveChoice& choice, const QStringList& filters) {
  QString file = choice.file;
  if (file.isEmpty()) return file;
  // With the .frp type chosen, "sales.pdf" stays because pdf is on offer, while "report.v2"
  // becomes "report.v2.frp": v2 is no offered type, so it counts as part of the name.
  const QString typed = QFileInfo(file).suffix().toLower();
  if (!typed.isEmpty())
    for (const QString& f : filters)
      if (filterSuffix(f) == typed) return file;
  // A filter that was not offered falls back to the first in the list; with an empty list there is
  // no extension and the name is returned as it is.
  const QString chosen = filterSuffix(filters.contains(choice.filter) ? choice.filter : filters.value(0));
  if (chosen.isEmpty()) return file;
  while (file.endsWith(u'.')) file.chop(1);
  return file + u'.' + chosen;
}

// The name is completed before the dialog closes, so that the dialog asks before replacing
// the file that is actually written.
class SaveDialog : public QFileDialog {
 public:
  SaveDialog(QWidget* parent, const QStringList& filters) : QFileDialog(parent, QStringLiteral("Сохранить")), filters_(filters) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // the desktop's own dialog may not tell which file type was chosen
    setOption(QFileDialog::DontUseNativeDialog);
    setNameFilters(filters);
  }
  void accept() override {
    const QStringList files = selectedFiles();
    // A folder is left alone, since accepting it in a file dialog means entering it, not saving
    // under its name.
    if (!files.isEmpty() && !QFileInfo(files.first()).isDir()) {
      const QString file = typedOrChosenFile({files.first(), selectedNameFilter()}, filters_);
      if (file != files.first()) {
        selectFile(file);  // its folder; the name field keeps what is typed while it has the focus
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(QFileInfo(file).fileName());
      }
    }
    // Comes last, as the base class checks for an existing file here and has to see the completed
    // name.
    QFileDialog::accept();
  }

 private:
  QStringList filters_;
};

Preview::Dialogs standardDialogs() {
  return {
      [](QWidget* parent, const QString& filter) { return QFileDialog::getOpenFileName(parent, QStringLiteral("Открыть"), {}, filter); },
      [](QWidget* parent, const QStringList& filters) {
        SaveDialog dialog(parent, filters);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return Preview::SaveChoice{};
        return Preview::SaveChoice{dialog.selectedFiles().first(), dialog.selectedNameFilter()};
      },
      [](QWidget* parent, QPrinter& printer) {
        QPrintDialog dialog(&printer, parent);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage);
        // Depends on print() having called setFromTo with the page count before the dialog opens.
        dialog.setMinMax(1, printer.toPage());  // the preview puts its page count there
        return dialog.exec() == QDialog::Accepted;
      },
      [](QWidget* parent, const QString& last) {
        return QInputDialog::getText(parent, QStringLiteral("Найти"), QStringLiteral("Текст:"), QLineEdit::Normal, last);
      }};
}

// Shared by all previews and built at the first call, so replaced dialogs apply to existing
// previews too.
Preview::Dialogs& dialogs() {
  static Preview::Dialogs d = standardDialogs();
  return d;
}

}  // namespace

// Fills the gaps with standard dialogs, so the commands can call any member without testing it.
// Members left empty return to the standard even if an earlier call had replaced them.
void Preview::setDialogs(Dialogs d) {
  const Dialogs standard = standardDialogs();
  dialogs() = {d.openFile ? std::move(d.openFile) : standard.openFile, d.saveFile ? std::move(d.saveFile) : standard.saveFile,
               d.print ? std::move(d.print) : standard.print, d.findText ? std::move(d.findText) : standard.findText};
}

Preview::Preview(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("frPreview1"));
  setFocusPolicy(Qt::StrongFocus);
  // With both bars permanently shown, the viewport keeps its size when the scroll ranges change,
  // so a fitted zoom does not alter its own basis.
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
  // Keeps the page shown if it still exists, else the last one. The inner max keeps the upper
  // bound at 0 for an empty report, as clamp needs bounds in order.
  current_ = std::clamp(current_, 0, std::max(0, pageCount() - 1));
  // The match is stored as indexes into the old pages, which may now name other objects or none.
  foundPage_ = foundObject_ = -1;
  found_ = {};
  relayout();
  setCurrentPage(current_);
  viewport()->update();
}

// At 96 dpi and 100 % this is 96 / 25.4, about 3.78 pixels per millimetre.
double Preview::pxPerMm() const { return logicalDpiX() / 25.4 * zoom() / 100.0; }

// In the fit modes the result is worked out anew from the viewport and the current page. For a
// page 210 mm wide at 96 dpi, a viewport of 814 pixels leaves 794 between the gaps, and 794 /
// 793.7 gives about 100 %.
double Preview::zoom() const {
  if (mode_ == ZoomMode::Percent || pageCount() == 0) return percent_;
  const PreparedPage& p = pages().pages[std::clamp(current_, 0, pageCount() - 1)];
  const double base = logicalDpiX() / 25.4;  // pixels per mm at 100 %
  const double w = viewport()->width() - 2 * kGap, h = viewport()->height() - 2 * kGap;
  const double byWidth = w / (p.width * base);
  double z = byWidth;
  if (mode_ == ZoomMode::OnePage) z = std::min(byWidth, h / (p.height * base));
  // Two pages side by side need three gaps; w has already lost the outer two.
  if (mode_ == ZoomMode::TwoPages) z = std::min((w - kGap) / (2 * p.width * base), h / (p.height * base));
  // A viewport smaller than its gaps would give a zero or negative zoom; 1 % is the floor.
  return std::max(1.0, z * 100);
}

// Leaves any fit mode. The old scroll value would point to another place after the content has
// grown or shrunk, so the view returns to the top of the current page.
void Preview::setZoom(double percent) {
  mode_ = ZoomMode::Percent;
  percent_ = std::clamp(percent, 5.0, 1000.0);
  const int page = current_;
  relayout();
  setCurrentPage(page);
  emit zoomChanged();
}

void Preview::setZoomMode(ZoomMode mode) {
  // Returns to the last percentage set explicitly, not to the one a fit mode has just produced.
  if (mode == ZoomMode::Percent) return setZoom(percent_);
  mode_ = mode;
  const int page = current_;
  relayout();
  setCurrentPage(page);
  emit zoomChanged();
}

// Starts from the zoom in effect, so it also steps on from a fit mode. The margin of 0.5 skips a
// step that would hardly show: from 99.8 % it goes to 150, not 100. Above the last step nothing
// happens.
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

// Needs a valid page index and the maximum sizes from relayout(). Cells are as large as the
// largest page, which keeps rows and columns aligned. With two columns, page 3 lies in row 1,
// column 1.
QRectF Preview::pageRect(int page) const {
  const int columns = mode_ == ZoomMode::TwoPages ? 2 : 1;
  const double k = pxPerMm();
  const double maxW = maxWidth_ * k, maxH = maxHeight_ * k;
  const PreparedPage& p = pages().pages[page];
  const int row = page / columns, col = page % columns;
  const double contentW = columns * maxW + (columns + 1) * kGap;
  // Content narrower than the viewport is centred; wider content starts at the left gap and is
  // scrolled.
  const double left = std::max(0.0, (viewport()->width() - contentW) / 2) + kGap + col * (maxW + kGap);
  return QRectF(left, kGap + row * (maxH + kGap), p.width * k, p.height * k);
}

void Preview::relayout() {
  maxWidth_ = maxHeight_ = 0;
  for (const PreparedPage& p : pages().pages) {
    maxWidth_ = std::max(maxWidth_, p.width);
    maxHeight_ = std::max(maxHeight_, p.height);
  }
  // Setting a range can shift the scroll value and so call scrollContentsBy; without the flag that
  // would change current_, from which the fit modes take their zoom.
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

// Out-of-range pages are clamped, so nextPage on the last page stays there. pageChanged is emitted
// even if the page is the same, and as (0, 0) without pages.
void Preview::setCurrentPage(int page) {
  const int count = pageCount();
  if (count == 0) {
    current_ = 0;
    emit pageChanged(0, 0);
    return;
  }
  current_ = std::clamp(page, 0, count - 1);
  // Near the end the bar may stop short of the page's top; the flag keeps the requested page
  // current instead of one guessed from the scroll position.
  scrolling_ = true;
  verticalScrollBar()->setValue(static_cast<int>(pageRect(current_).top() - kGap));
  scrolling_ = false;
  viewport()->update();
  emit pageChanged(current_, count);
}

void Preview::updateCurrentFromScroll() {
  const int count = pageCount();
  if (count == 0) return;
  // The current page is the last one that begins above a line a third down the view. With a scroll
  // value of 1000 and a height of 600, a page starting at 1190 already counts.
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
  // A fitted zoom has changed with the viewport, so the page is scrolled to again; at a fixed
  // percentage the reader's position is kept.
  if (mode_ != ZoomMode::Percent) setCurrentPage(page);
}

void Preview::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  // Turns content pixels into viewport pixels: scrolled by 500, a page at 510 is drawn at 10.
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const QRectF visible = QRectF(viewport()->rect()).translated(-offset);
  const double k = pxPerMm();
  for (int i = 0; i < pageCount(); ++i) {
    const QRectF r = pageRect(i);
    if (!r.intersects(visible)) continue;
    const QRectF onScreen = r.translated(offset);
    p.fillRect(onScreen.translated(3, 3), Qt::darkGray);
    p.fillRect(onScreen, Qt::white);
    // Translation and clipping belong to this page alone; without the restore below, the next page
    // would be shifted and cut by them.
    p.save();
    p.translate(onScreen.topLeft());
    p.setClipRect(QRectF(QPointF(0, 0), onScreen.size()));
    renderPage(p, pages().pages[i], k);
    // Drawn over the finished page and half transparent, so the text stays readable. found_ is in
    // millimetres and follows the zoom through k.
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
  if (text.isEmpty() || pageCount() == 0) return false;
  findText_ = text;
  // Every text object of the report in order, once round: from the page shown (after the
  // match marked on it), to the end, then from the first page.
  std::vector<std::pair<int, int>> order;
  for (int page = 0; page < pageCount(); ++page)
    for (int object = 0; object < static_cast<int>(pages().pages[page].objects.size()); ++object)
      order.emplace_back(page, object);
  if (order.empty()) return false;
  // With a match marked on object 5 of current page 2, the search starts at (2, 6); if the mark is
  // on another page, it starts at (2, 0).
  const auto from = std::find_if(order.begin(), order.end(), [&](const std::pair<int, int>& at) {
    return at.first > current_ || (at.first == current_ && (foundPage_ != current_ || at.second > foundObject_));
  });
  // If nothing follows, start equals the size and the modulo below wraps it to the first object.
  // The marked match itself is tried last, so a single match is found again.
  const size_t start = static_cast<size_t>(from - order.begin());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto [page, object] = order[(start + i) % order.size()];
    const ReportObject& o = pages().pages[page].objects[object];
    if (o.kind != ObjectKind::Text || !o.text.contains(text, Qt::CaseInsensitive)) continue;
    foundPage_ = page;
    foundObject_ = object;
    found_ = o.rect;
    setCurrentPage(page);
    // the match a third down the view; the page stays the current one wherever that scrolls
    const double k = pxPerMm();
    scrolling_ = true;
    verticalScrollBar()->setValue(static_cast<int>(pageRect(page).top() + o.rect.top() * k - viewport()->height() / 3));
    scrolling_ = false;
    viewport()->update();
    return true;
  }
  return false;
}

bool Preview::findNext() { return find(findText_); }

void Preview::askAndFind() {
  const QString text = dialogs().findText(this, findText_);
  if (text.isEmpty()) return;
  if (find(text)) return;
  // Reached only when a text was entered and not found; a cancelled dialog has returned above.
  throw Error(QStringLiteral("Текст \"%1\" не найден").arg(text));
}

void Preview::openFile() {
  const QString file = dialogs().openFile(this, kPreparedFilter);
  if (file.isEmpty()) return;
  report_->loadPreparedReport(file);
  // refresh() keeps the current page, so a newly loaded report has to be sent to its first page
  // here.
  current_ = 0;
  refresh();
}

void Preview::saveFile() {
  if (pageCount() == 0) return;
  const QStringList filters = {kPreparedFilter, kPdfFilter};
  // Completed here as well, since a replaced dialog may return the bare name; a name already
  // completed passes through unchanged.
  const QString file = typedOrChosenFile(dialogs().saveFile(this, filters), filters);
  if (file.isEmpty()) return;
  if (QFileInfo(file).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
    exportPdf(pages(), file);
  else
    report_->savePreparedReport(file);
}

void Preview::exportToPdf() {
  if (pageCount() == 0) return;
  // With PDF as the sole type, "a.frp" is exported as "a.frp.pdf".
  const QStringList filters = {kPdfFilter};
  const QString file = typedOrChosenFile(dialogs().saveFile(this, filters), filters);
  if (!file.isEmpty()) exportPdf(pages(), file);
}

void Preview::print() {
  if (pageCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setFromTo(1, pageCount());
  if (!dialogs().print(this, printer)) return;
  // Both stay 0 unless a range or the current page was chosen. Printer pages count from 1,
  // current_ from 0.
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
