#pragma once
// The designer's editing of a layout, apart from any window: what is selected, the changes the
// user makes (move, resize, align, add, delete, copy and paste), and undo and redo of every
// one of them. Each change is one step of the undo history; the surface and the property form
// both go through here.

#include <QObject>
#include <QRectF>

#include <vector>

#include "platform/report/report.h"

namespace report {

struct ObjectRef {
  int band = -1;
  int index = -1;
  bool operator==(const ObjectRef&) const = default;
  auto operator<=>(const ObjectRef&) const = default;
};

// What the user has chosen: objects (the first is the one alignment follows), else a band, a
// variable, the variables' heading or the page.
struct DesignSelection {
  enum class Kind { Page, Variables, Variable, Band, Objects };
  Kind kind = Kind::Page;
  int band = -1;      // Band: the band; Objects: the band last clicked, where a paste goes
  int variable = -1;  // Variable
  std::vector<ObjectRef> objects;
  bool operator==(const DesignSelection&) const = default;

  static DesignSelection page() { return {}; }
  static DesignSelection ofBand(int b) { return {Kind::Band, b, -1, {}}; }
  static DesignSelection ofVariable(int v) { return {Kind::Variable, -1, v, {}}; }
  static DesignSelection variables() { return {Kind::Variables, -1, -1, {}}; }
  static DesignSelection ofObjects(std::vector<ObjectRef> objects);
};

// The grid of the surface; the designer keeps them between runs.
struct DesignOptions {
  bool showGrid = true;
  bool snap = true;
  double grid = 1;  // mm
  bool operator==(const DesignOptions&) const = default;
};

enum class Alignment { Left, Right, Top, Bottom, HCenter, VCenter, SameWidth, SameHeight };

class LayoutEditor : public QObject {
  Q_OBJECT
 public:
  explicit LayoutEditor(Layout& layout, QObject* parent = nullptr);

  Layout& layout() { return layout_; }
  const Layout& layout() const { return layout_; }
  const DesignSelection& selection() const { return selection_; }
  void select(DesignSelection s);
  // The band a paste or a new object goes to: the chosen band or the band last clicked.
  int currentBand() const;
  bool isSelected(ObjectRef r) const;
  ReportObject* object(ObjectRef r);
  DesignOptions options;

  // A change: checkpoint() before it (a merge key joins it to the step before with the same
  // key, so typing into one property is one step), commit() after it; dropCheckpoint() when it
  // did not happen after all.
  void checkpoint(const QString& mergeKey = {});
  void dropCheckpoint();
  void commit();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void undo();
  void redo();
  // Starts the history anew from the layout as it is (a file just opened).
  void reset();
  void markSaved();
  bool modified() const { return layout_ != saved_; }

  double snap(double mm) const;
  // Whole changes, each one undo step; they act on the selection.
  void moveSelection(double dx, double dy);
  void resizeSelection(double dw, double dh);
  void align(Alignment a);
  void deleteSelection();
  QByteArray copySelection() const;  // the clipboard's bytes; empty without objects
  // Puts the objects of copied bytes into the current band (objects copied from several bands
  // go back to bands of their names where the layout has them) and selects them.
  void paste(const QByteArray& copied);
  ObjectRef addObject(int band, ObjectKind kind, const QRectF& rect);
  int addBand(BandType type);
  void addVariable();
  void moveCurrent(int delta);  // the chosen band, object or variable one place up or down

  static const QString& mimeType();
  // A name of the stem no band or object of the layout carries yet: Memo1, Memo2, ...
  static QString freeName(const Layout& l, const QString& stem);

 signals:
  void changed();           // the layout changed (after commit, undo or redo)
  void selectionChanged();

 private:
  struct Step {
    Layout layout;
    DesignSelection selection;
  };
  void restore(Step& from, std::vector<Step>& to);
  void setSelection(DesignSelection s, bool always = false);

  Layout& layout_;
  DesignSelection selection_;
  std::vector<Step> undo_, redo_;
  QString mergeKey_;
  Layout saved_;
};

}  // namespace report
