#pragma once
// The program's window for prepared reports: the report engine's preview control under a menu
// bar with open, save, print, page editing, search and the zoom list. One instance lives from
// the main window's first show to the end of the run; callers put the report's name into the
// caption and show it modally.

#include <QDialog>

#include "platform/report/engine.h"

class QAction;
class QComboBox;
class QLabel;
class QStatusBar;
class QToolBar;
class TubWindowState;

namespace report {
class Preview;
}

class TfmFRPreview : public QDialog {
  Q_OBJECT
 public:
  explicit TfmFRPreview(QWidget* parent = nullptr);
  ~TfmFRPreview() override;

  // The zoom list's items by position; 7 "По ширине" is the default.
  static const QStringList& ZoomItems();
  // Applies the zoom list's choice to the preview (no choice: 100 percent).
  void ApplyZoom();

  report::Preview* frPreview1 = nullptr;
  QToolBar* bmFRPreview = nullptr;  // the bar "Меню"
  QComboBox* cbZoom = nullptr;
  QStatusBar* sbMain = nullptr;
  QLabel* lbHelp = nullptr;
  TubWindowState* ubWindowState1 = nullptr;
  QAction *actOpen, *actSave, *avtPrint, *actFind, *actEdit, *actHelp;

  // Stored placement and zoom choice: section "frpreview2" of the layout store.
  void RestoreLayout();
  void SaveLayout();

  void done(int r) override;  // stores the layout

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void editPage();
};

// The one preview window of the run (nullptr before the main window's first show).
extern TfmFRPreview* fmFRPreview;
// Made at the main window's first show, bound to the report engine; freed at shutdown.
void CreateFRPreview(report::Report& frReport, QWidget* parent = nullptr);
void FreeFRPreview();

// Shows the report's prepared pages in the preview window modally under the caption.
void ShowPreparedReport(report::Report& frReport, const QString& caption);
