/*
 * Keeps six shared edit actions in step with whichever text editor has the focus, and carries them
 * out there. A focus change goes through follow(), which finds the editor with EditTargetOf, moves
 * the signal connections to it and calls UpdateActions; selection, text, undo and clipboard
 * changes lead to UpdateActions too. A triggered action first passes ready(), which judges the
 * state once more, and then calls the matching operation on the editor. The state they share is
 * target_, a guarded pointer that turns null when the editor is destroyed.
 */
#include "core/kv_edit_actions.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <stdexcept>

#include "core/kv_ui.h"

QWidget* EditTargetOf(QWidget* focus) {
  if (!focus) return nullptr;
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
    return focus;
  // A combo box that is not editable has no line editor, so it gives no target even while it holds
  // the focus.
  if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable() ? combo->lineEdit() : nullptr;
  // QAbstractSpinBox keeps its lineEdit() protected, so the editor is looked up as a direct child
  // instead.
  if (qobject_cast<QAbstractSpinBox*>(focus)) return focus->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  return nullptr;
}

namespace {

// The owner deletes the action as its QObject child. It starts disabled, so its shortcut does
// nothing until UpdateActions has found something for it to act on.
QAction* makeAction(QObject* owner, const char* name, const QString& text, const QKeySequence& key) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  a->setShortcut(key);
  a->setEnabled(false);
  return a;
}

// Only text counts: with nothing but a picture on the clipboard, Paste stays disabled.
bool clipboardHasText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasText();
}

}  // namespace

TCommonEditActions::TCommonEditActions(QObject* parent) : QObject(parent) {
  // Actions and the focus exist only in the widget application.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw std::logic_error("the edit commands need the widget application");
  setObjectName(QStringLiteral("alCommon"));
  EditCut = makeAction(this, "EditCut1", QStringLiteral("Вырезать"), QKeySequence(Qt::CTRL | Qt::Key_X));
  EditCopy = makeAction(this, "EditCopy1", QStringLiteral("Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C));
  EditPaste = makeAction(this, "EditPaste1", QStringLiteral("Вставить"), QKeySequence(Qt::CTRL | Qt::Key_V));
  EditSelectAll = makeAction(this, "EditSelectAll1", QStringLiteral("Выделить все"), QKeySequence(Qt::CTRL | Qt::Key_A));
  EditUndo = makeAction(this, "EditUndo1", QStringLiteral("Отменить"), QKeySequence(Qt::CTRL | Qt::Key_Z));
  EditDelete = makeAction(this, "EditDelete1", QStringLiteral("Удалить"), QKeySequence(Qt::Key_Delete));
  ConnectAction(EditCut, [this] { cut(); });
  ConnectAction(EditCopy, [this] { copy(); });
  ConnectAction(EditPaste, [this] { paste(); });
  ConnectAction(EditSelectAll, [this] { selectAll(); });
  ConnectAction(EditUndo, [this] { undo(); });
  ConnectAction(EditDelete, [this] { remove(); });

  // The connections are made after the six actions exist, because UpdateActions dereferences all
  // of them.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
  // focusChanged reports later changes only; an editor that already has the focus is picked up
  // here.
  follow(QApplication::focusWidget());
}

// The connected lambdas call UpdateActions, which reads target_. ~QObject would cut these
// connections as well, but only after target_ and the list itself have been destroyed.
TCommonEditActions::~TCommonEditActions() {
  for (const auto& c : std::as_const(targetConnections_)) disconnect(c);
}

QList<QAction*> TCommonEditActions::actions() const {
  return {EditCut, EditCopy, EditPaste, EditSelectAll, EditUndo, EditDelete};
}

// Connections are rebuilt only when the editor really changes. If the old editor was destroyed,
// target_ is already null and Qt has dropped its connections; disconnecting such leftovers is
// harmless.
void TCommonEditActions::follow(QWidget* focus) {
  QWidget* editor = EditTargetOf(focus);
  if (editor != target_) {
    for (const auto& c : std::as_const(targetConnections_)) disconnect(c);
    targetConnections_.clear();
    target_ = editor;
    auto update = [this] { UpdateActions(); };
    if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      // QLineEdit has no undoAvailable signal, so textChanged has to stand in for it.
      targetConnections_ << connect(e, &QLineEdit::selectionChanged, this, update)
                         << connect(e, &QLineEdit::textChanged, this, update);
    } else if (auto* e = qobject_cast<QTextEdit*>(editor)) {
      targetConnections_ << connect(e, &QTextEdit::selectionChanged, this, update)
                         << connect(e, &QTextEdit::textChanged, this, update)
                         << connect(e, &QTextEdit::undoAvailable, this, update);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(editor)) {
      targetConnections_ << connect(e, &QPlainTextEdit::selectionChanged, this, update)
                         << connect(e, &QPlainTextEdit::textChanged, this, update)
                         << connect(e, &QPlainTextEdit::undoAvailable, this, update);
    }
  }
  // Runs even when the editor is the same, since its read-only or enabled state may have changed
  // without any of the connected signals.
  UpdateActions();
}

void TCommonEditActions::UpdateActions() {
  // These defaults describe having no editor: with target_ null no branch below runs and all six
  // actions end up disabled.
  bool selection = false, readOnly = true, hasText = false, canUndo = false, secret = false;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) {
    selection = e->hasSelectedText();
    readOnly = e->isReadOnly();
    hasText = !e->text().isEmpty();
    canUndo = e->isUndoAvailable();
    // A password never leaves its editor.
    secret = e->echoMode() != QLineEdit::Normal;
  } else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) {
    selection = e->textCursor().hasSelection();
    readOnly = e->isReadOnly();
    hasText = !e->document()->isEmpty();
    canUndo = e->document()->isUndoAvailable();
  } else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) {
    selection = e->textCursor().hasSelection();
    readOnly = e->isReadOnly();
    hasText = !e->document()->isEmpty();
    canUndo = e->document()->isUndoAvailable();
  }
  // The null test comes first and protects the call to isEnabled().
  const bool editable = target_ && !readOnly && target_->isEnabled();
  // For example, a read-only editor with a selection offers only Copy and Select All. A password
  // field with part of its text selected refuses Cut and Copy but still allows Delete and Select
  // All, and Paste if the clipboard has text.
  EditCut->setEnabled(editable && selection && !secret);
  EditCopy->setEnabled(target_ && selection && !secret);
  EditPaste->setEnabled(editable && clipboardHasText());
  EditSelectAll->setEnabled(target_ && hasText);
  EditUndo->setEnabled(editable && canUndo);
  EditDelete->setEnabled(editable && selection);
}

// Every command calls this before touching the editor. A true result also means target_ is not
// null, as no action is enabled without a target.
bool TCommonEditActions::ready(QAction* action) {
  // A shortcut or a menu may come before the editor's own signals: judge the state afresh.
  UpdateActions();
  return action->isEnabled();
}

void TCommonEditActions::cut() {
  if (!ready(EditCut)) return;
  // The three editor classes share no base class that declares these operations, so each command
  // picks the type by cast.
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) e->cut();
  else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) e->cut();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) e->cut();
}

void TCommonEditActions::copy() {
  if (!ready(EditCopy)) return;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) e->copy();
  else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) e->copy();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) e->copy();
}

// The clipboard must hold text for all three editor kinds; what exactly is inserted is then up to
// the editor's own paste().
void TCommonEditActions::paste() {
  if (!ready(EditPaste)) return;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) e->paste();
  else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) e->paste();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) e->paste();
}

// Needs some text but not an editable widget, so read-only text can be selected and then copied.
void TCommonEditActions::selectAll() {
  if (!ready(EditSelectAll)) return;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) e->selectAll();
  else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) e->selectAll();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) e->selectAll();
}

void TCommonEditActions::undo() {
  if (!ready(EditUndo)) return;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) e->undo();
  else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) e->undo();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) e->undo();
}

// Unlike cut(), this leaves the clipboard alone, which is why it is allowed in password fields.
// ready() demands a selection; without one, del() would remove the character after the cursor.
void TCommonEditActions::remove() {
  if (!ready(EditDelete)) return;
  if (auto* e = qobject_cast<QLineEdit*>(target_.data())) {
    e->del();  // with a selection: the selection only
  } else if (auto* e = qobject_cast<QTextEdit*>(target_.data())) {
    // textCursor() returns a copy. Removing text through it changes the document at once, and
    // setTextCursor then hands the editor the cursor with its selection gone.
    QTextCursor c = e->textCursor();
    c.removeSelectedText();
    e->setTextCursor(c);
  } else if (auto* e = qobject_cast<QPlainTextEdit*>(target_.data())) {
    QTextCursor c = e->textCursor();
    c.removeSelectedText();
    e->setTextCursor(c);
  }
}
