#pragma once
// The report designer: a window over a report's layout that lists the page, the variables and
// the bands with their objects in a tree, edits the chosen item's properties and expressions,
// adds, removes and reorders bands and objects, opens and saves layout files, and keeps a
// preview of the layout prepared over the report's current data beside it. It edits values,
// not drawings: places and sizes are typed in millimetres.

#include <QDialog>
#include <QPointer>

#include <functional>

#include "platform/report/engine.h"

class QFormLayout;
class QLabel;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

namespace report {

class Preview;

class Designer : public QDialog {
  Q_OBJECT
 public:
  // The designer edits report.layout in place.
  explicit Designer(Report& report, QWidget* parent = nullptr);

  QTreeWidget* tree() const { return tree_; }
  // The program's variables, the built-in names and the registered functions by category; a
  // double click puts the name into the property editor that had the focus last.
  QTreeWidget* dictionary() const { return dictionary_; }
  void insertIntoEditor(const QString& name, bool function);
  Preview* preview() const { return preview_; }
  QLabel* previewError() const { return error_; }
  bool modified() const { return modified_; }

  // Selects the tree item of a band, or of an object of it (object >= 0).
  void selectBand(int band, int object = -1);
  void addBand(BandType type);
  void addObject(ObjectKind kind);
  void addVariable();
  void removeCurrent();
  void moveCurrent(int delta);
  // Prepares the layout over the report's data now; a failure is shown under the preview.
  void refreshPreview();
  void openLayout();
  bool saveLayout(bool askName = false);

  // The dialogs the designer asks; tests replace them. askSave answers 1 save, 0 discard,
  // -1 cancel.
  struct Dialogs {
    std::function<QString(QWidget*)> openFile;
    std::function<QString(QWidget*)> saveFile;
    std::function<int(QWidget*)> askSave;
    std::function<void(QWidget*, const QString&)> showError;
  };
  static void setDialogs(Dialogs dialogs);

  QAction *actOpen, *actSave, *actSaveAs, *actAddVariable, *actDelete, *actUp, *actDown, *actPreview;

 protected:
  void reject() override;

 private:
  enum ItemKind { PageItem, VariablesItem, VariableItem, BandItem, ObjectItem };
  void rebuildTree(int kind, int band, int index);
  void fillDictionary();
  void showProperties();
  void changed();
  void guarded(const std::function<void()>& f);

  // Editors of the property form, each writing through its setter at once.
  void addLine(const QString& label, const QString& key, const QString& value, std::function<void(const QString&)> set);
  void addText(const QString& label, const QString& key, const QString& value, std::function<void(const QString&)> set);
  void addNumber(const QString& label, const QString& key, double value, double min, double max, std::function<void(double)> set);
  void addCheck(const QString& label, const QString& key, bool value, std::function<void(bool)> set);
  void addChoice(const QString& label, const QString& key, const QStringList& items, int index, std::function<void(int)> set);
  void objectProperties(ReportObject& o);

  Report& report_;
  QToolBar* bar_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* dictionary_ = nullptr;
  QPointer<QWidget> lastEditor_;
  QWidget* form_ = nullptr;
  QFormLayout* formLayout_ = nullptr;
  Preview* preview_ = nullptr;
  QLabel* error_ = nullptr;
  QTimer* timer_ = nullptr;
  bool modified_ = false;
  bool building_ = false;
};

}  // namespace report
