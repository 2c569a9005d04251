#pragma once
// The preview control: the prepared pages of a report one below the other (or two side by
// side), with zoom, page navigation, text search, printing, PDF export and the prepared-report
// files. Its commands raise Error; the window that holds it shows them.
//
// Keys: Page Down / Page Up the next or previous page, Ctrl+Home / Ctrl+End the first or last,
// "+" and "-" (with or without Ctrl) the next zoom step up or down.

#include <QAbstractScrollArea>
#include <QRectF>

#include <functional>

#include "platform/report/engine.h"

class QPrinter;

namespace report {

enum class ZoomMode { Percent, PageWidth, OnePage, TwoPages };

class Preview : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit Preview(QWidget* parent = nullptr);

  // The report whose prepared pages are shown, from its first page; the preview does not own
  // it. Without one the preview keeps a report of its own (for files opened in it).
  void setReport(Report* report);
  Report* report() const { return report_; }
  // Call after the report's pages changed.
  void refresh();

  int pageCount() const;
  int currentPage() const { return current_; }  // 0-based; 0 without pages
  void setCurrentPage(int page);
  void nextPage() { setCurrentPage(current_ + 1); }
  void priorPage() { setCurrentPage(current_ - 1); }

  ZoomMode zoomMode() const { return mode_; }
  double zoom() const;  // the percentage in effect
  void setZoom(double percent);
  void setZoomMode(ZoomMode mode);
  void zoomIn();
  void zoomOut();

  // Finds the text (without regard to case) in the text objects of the whole report: from the
  // page shown (after the match marked on it) to the end, then from the first page; shows and
  // marks it. False only when no text object holds it. Asked again, it walks every match in
  // order and comes round to the first.
  bool find(const QString& text);
  bool findNext();  // the last text again
  const QRectF& foundRect() const { return found_; }

  // Commands with the standard dialogs; tests replace the dialogs below. Saving writes the
  // prepared report or a PDF: an extension of one of the two typed by the user decides, else
  // the file type chosen in the dialog, whose extension is then added to the name.
  void openFile();
  void saveFile();
  void print();
  void exportToPdf();
  void askAndFind();

  // What a save dialog answered: the file as the user named it and the file type (one of the
  // offered name filters) chosen for it; an empty file: cancelled.
  struct SaveChoice {
    QString file;
    QString filter;
  };
  struct Dialogs {
    std::function<QString(QWidget*, const QString& filter)> openFile;
    std::function<SaveChoice(QWidget*, const QStringList& filters)> saveFile;
    std::function<bool(QWidget*, QPrinter&)> print;                 // false: cancelled
    std::function<QString(QWidget*, const QString& last)> findText;  // empty: cancelled
  };
  static void setDialogs(Dialogs dialogs);  // an empty member: the standard dialog

 signals:
  void pageChanged(int page, int count);
  void zoomChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  double pxPerMm() const;
  QRectF pageRect(int page) const;  // in content pixels
  void relayout();
  void updateCurrentFromScroll();
  const PreparedReport& pages() const;

  Report own_;
  Report* report_ = &own_;
  ZoomMode mode_ = ZoomMode::PageWidth;
  double percent_ = 100;
  int current_ = 0;
  QString findText_;
  int foundPage_ = -1;
  int foundObject_ = -1;
  QRectF found_;  // page millimetres of the last match
  bool scrolling_ = false;
  double maxWidth_ = 0, maxHeight_ = 0;  // mm: every page takes the room of the largest
};

}  // namespace report
