#pragma once
// The report designer: a window over a report's layout with the drawing surface in the middle
// (the page at scale, its bands and objects as they print; see designer_surface.h), a palette
// of the object kinds beside it, the property form of the selection on the right, the tree of
// the page, variables, bands and objects as a navigator and the expression dictionary on the
// left, and a preview tab that shows the layout prepared over the report's current data.
//
// Every change is one undo step (Ctrl+Z, Ctrl+Y); Ctrl+C, Ctrl+X, Ctrl+V and Del work on the
// selection; F5 prepares the preview. Layout files open and save in the layout format; a file
// saved unchanged keeps its bytes.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

#include "platform/report/designer_edit.h"
#include "platform/report/engine.h"

class QAction;
class QActionGroup;
class QComboBox;
class QFormLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace report {

class DesignSurface;
class Preview;

class Designer : public QDialog {
  Q_OBJECT
 public:
  // The designer edits report.layout in place.
  explicit Designer(Report& report, QWidget* parent = nullptr);
  ~Designer() override;

  LayoutEditor& editor() { return *editor_; }
  DesignSurface* surface() const { return surface_; }
  QTreeWidget* tree() const { return tree_; }
  // The program's variables, the built-in names and the registered functions by category; a
  // double click puts the name into the text editor that had the focus last (a property's or
  // the surface's in-place editor).
  QTreeWidget* dictionary() const { return dictionary_; }
  void insertIntoEditor(const QString& name, bool function);
  QTabWidget* tabs() const { return tabs_; }
  Preview* preview() const { return preview_; }
  // Under the preview: the first error of preparing, or the note that data is missing.
  QLabel* previewError() const { return error_; }
  bool modified() const;

  // Opens the datasets the preview needs when they are closed (the caller's master query);
  // raises with a reason the note shows when it cannot. Without it, or when it fails, the data
  // bands of the preview print empty and one note under it names the datasets.
  std::function<void()> openData;
  // The program's variables are not at hand (a layout opened as a file): a variable the
  // preview does not know prints empty and the note names it, instead of failing the preview.
  bool missingVariablesEmpty = false;

  // Selects a band, or an object of it (object >= 0).
  void selectBand(int band, int object = -1);
  void addBand(BandType type);
  // A new object of the kind at the top left corner of the chosen band.
  void addObject(ObjectKind kind);
  void addVariable();
  void removeCurrent();
  void moveCurrent(int delta);
  // Prepares the layout over the report's data now and shows the preview tab; a failure is
  // named under the preview.
  void refreshPreview();
  void openLayout();
  bool saveLayout(bool askName = false);

  // The dialogs the designer asks; tests replace them. askSave answers 1 save, 0 discard,
  // -1 cancel; runDialog shows a dialog of the designer modally (true: accepted).
  struct Dialogs {
    std::function<QString(QWidget*)> openFile;
    std::function<QString(QWidget*)> saveFile;
    std::function<int(QWidget*)> askSave;
    std::function<void(QWidget*, const QString&)> showError;
    std::function<bool(QDialog&)> runDialog;
  };
  static void setDialogs(Dialogs dialogs);
  // Where the grid settings live between runs.
  static void setOptionsStore(std::function<DesignOptions()> load, std::function<void(const DesignOptions&)> save);

  QAction *actOpen, *actSave, *actSaveAs, *actUndo, *actRedo, *actCut, *actCopy, *actPaste, *actDelete, *actSelectAll,
      *actAddVariable, *actUp, *actDown, *actPreview, *actSnap, *actSettings;
  QAction *actAlignLeft, *actAlignRight, *actAlignTop, *actAlignBottom, *actAlignHCenter, *actAlignVCenter, *actSameWidth,
      *actSameHeight;
  QAction* actPointer;  // the palette: the pointer, then one action per object kind
  QComboBox* cbZoom = nullptr;

 protected:
  void reject() override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  enum ItemKind { PageItem, VariablesItem, VariableItem, BandItem, ObjectItem };
  QAction* action(const char* name, const QString& text, std::function<void()> f, const QKeySequence& key = {});
  void buildActions();
  void rebuildTree();
  void syncTreeSelection();
  void treeSelectionChanged();
  void fillDictionary();
  void showProperties();
  void updateCaptions();
  void layoutChanged();
  void updateActions();
  void updateTitle();
  void guarded(const std::function<void()>& f);
  void copy();
  void paste();
  void showSettings();
  void applyZoomChoice();
  void previewShown();
  void rememberBaseline();

  Report& report_;
  std::unique_ptr<LayoutEditor> editor_;
  DesignSurface* surface_ = nullptr;
  QActionGroup* palette_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* dictionary_ = nullptr;
  QPointer<QWidget> lastEditor_;
  QScrollArea* scroll_ = nullptr;
  QWidget* form_ = nullptr;
  QFormLayout* formLayout_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  Preview* preview_ = nullptr;
  QLabel* error_ = nullptr;
  QTimer* timer_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  bool building_ = false;     // the tree or the form is being filled
  bool formEditing_ = false;  // a change comes from the property form, which stays as it is
  bool stale_ = true;         // the preview shows an older layout
  qint64 lastCost_ = -1;
  bool shown_ = false;
  bool fitWidth_ = false;  // the zoom follows the page's width      // ms the last preparation took; -1 none yet
  // The file as it was read or written, for saving an unchanged layout byte for byte.
  QByteArray baselineBytes_;
  Layout baselineLayout_;
};

}  // namespace report
