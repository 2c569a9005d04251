#pragma once
// The shared edit commands of the program ("Вырезать", "Копировать", "Вставить", "Выделить все",
// "Отменить", "Удалить"). Windows put them on their menus and toolbars; each acts on the text
// editor that has the focus, in whichever window it is, and is enabled only when it can do
// something there.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QAction;

class TCommonEditActions : public QObject {
  Q_OBJECT
 public:
  explicit TCommonEditActions(QObject* parent = nullptr);
  ~TCommonEditActions() override;

  QAction* EditCut;        // "Вырезать", Ctrl+X
  QAction* EditCopy;       // "Копировать", Ctrl+C
  QAction* EditPaste;      // "Вставить", Ctrl+V
  QAction* EditSelectAll;  // "Выделить все", Ctrl+A
  QAction* EditUndo;       // "Отменить", Ctrl+Z
  QAction* EditDelete;     // "Удалить", Del: removes the selected text

  QList<QAction*> actions() const;
  // The editor the commands act on now; nullptr when the focus is on anything else.
  QWidget* target() const { return target_; }
  // Enables each command by the state of the focused editor and of the clipboard.
  void UpdateActions();

 private:
  void follow(QWidget* focus);
  bool ready(QAction* action);
  void cut();
  void copy();
  void paste();
  void selectAll();
  void undo();
  void remove();

  QPointer<QWidget> target_;
  QList<QMetaObject::Connection> targetConnections_;
};

// The text editor behind a focused widget: a line, text or plain-text editor itself, or the
// line editor of a spin box or an editable combo box; nullptr for anything else.
QWidget* EditTargetOf(QWidget* focus);
