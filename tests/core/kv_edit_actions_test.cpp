#include "core/kv_edit_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/kv_main_dm.h"
#include "tests/support/qt_app.h"

namespace {

// A window with the shared commands on its toolbar and a few editors, as a window of the
// program puts them.
class EditActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::qtApp(); }
  void SetUp() override {
    QGuiApplication::clipboard()->clear();
    dm_ = std::make_unique<TdmMain>(false);
    al_ = dm_->alCommon;
    ASSERT_NE(al_, nullptr);
    auto* layout = new QVBoxLayout(&window_);
    toolbar_ = new QToolBar(&window_);
    for (QAction* a : al_->actions()) toolbar_->addAction(a);
    layout->addWidget(toolbar_);
    line_ = new QLineEdit(&window_);
    memo_ = new QPlainTextEdit(&window_);
    readOnly_ = new QLineEdit(QStringLiteral("только чтение"), &window_);
    readOnly_->setReadOnly(true);
    password_ = new QLineEdit(&window_);
    password_->setEchoMode(QLineEdit::Password);
    button_ = new QPushButton(QStringLiteral("Кнопка"), &window_);
    spin_ = new QSpinBox(&window_);
    combo_ = new QComboBox(&window_);
    combo_->setEditable(true);
    for (QWidget* w : std::initializer_list<QWidget*>{line_, memo_, readOnly_, password_, button_, spin_, combo_})
      layout->addWidget(w);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }
  void focus(QWidget* w) {
    w->setFocus();
    QApplication::processEvents();
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now == w || w->isAncestorOf(now));  // or the focus proxy inside it
  }
  // A click on the command's toolbar button, as the mouse gives it: the focus stays in the editor.
  void click(QAction* a) {
    QWidget* button = toolbar_->widgetForAction(a);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Types the text into the focused widget, key by key (Cyrillic has no key code of its own).
  static void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(w, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(w, &release);
    }
  }
  QString clipboard() const { return QGuiApplication::clipboard()->text(); }

  std::unique_ptr<TdmMain> dm_;
  TCommonEditActions* al_ = nullptr;
  QWidget window_;
  QToolBar* toolbar_;
  QLineEdit* line_;
  QPlainTextEdit* memo_;
  QLineEdit* readOnly_;
  QLineEdit* password_;
  QPushButton* button_;
  QSpinBox* spin_;
  QComboBox* combo_;
};

}  // namespace

TEST_F(EditActions, CaptionsAndKeys) {
  const struct {
    QAction* action;
    const char* text;
    QKeySequence key;
  } expected[] = {{al_->EditCut, "Вырезать", QKeySequence("Ctrl+X")},
                  {al_->EditCopy, "Копировать", QKeySequence("Ctrl+C")},
                  {al_->EditPaste, "Вставить", QKeySequence("Ctrl+V")},
                  {al_->EditSelectAll, "Выделить все", QKeySequence("Ctrl+A")},
                  {al_->EditUndo, "Отменить", QKeySequence("Ctrl+Z")},
                  {al_->EditDelete, "Удалить", QKeySequence("Del")}};
  ASSERT_EQ(al_->actions().size(), 6);
  for (const auto& e : expected) {
    EXPECT_EQ(e.action->text(), QString::fromUtf8(e.text));
    EXPECT_EQ(e.action->shortcut(), e.key) << e.text;
  }
}

TEST_F(EditActions, CommandsWorkOnTheFocusedEditorThroughTheClipboard) {
  focus(line_);
  type(line_, QStringLiteral("Ладога 2107"));
  EXPECT_FALSE(al_->EditCopy->isEnabled());  // nothing selected yet
  EXPECT_TRUE(al_->EditSelectAll->isEnabled());

  click(al_->EditSelectAll);
  EXPECT_EQ(QApplication::focusWidget(), line_);
  EXPECT_EQ(line_->selectedText(), "Ладога 2107");
  click(al_->EditCopy);
  EXPECT_EQ(clipboard(), "Ладога 2107");

  // Into the other editor, at its cursor.
  focus(memo_);
  type(memo_, QStringLiteral("Модель: "));
  EXPECT_TRUE(al_->EditPaste->isEnabled());
  click(al_->EditPaste);
  EXPECT_EQ(memo_->toPlainText(), "Модель: Ладога 2107");

  // Cut a word, undo it, delete it for good.
  line_->setFocus();
  QApplication::processEvents();
  line_->setSelection(0, 7);  // "Ладога "
  click(al_->EditCut);
  EXPECT_EQ(line_->text(), "2107");
  EXPECT_EQ(clipboard(), "Ладога ");
  ASSERT_TRUE(al_->EditUndo->isEnabled());
  click(al_->EditUndo);
  EXPECT_EQ(line_->text(), "Ладога 2107");
  line_->setSelection(6, 5);  // " 2107"
  click(al_->EditDelete);
  EXPECT_EQ(line_->text(), "Ладога");
  EXPECT_EQ(clipboard(), "Ладога ");  // deleting does not touch the clipboard

  // The line editors inside a spin box and an editable combo box count as editors too.
  focus(spin_);
  EXPECT_NE(al_->target(), nullptr);
  QGuiApplication::clipboard()->setText(QStringLiteral("42"));
  click(al_->EditSelectAll);
  click(al_->EditPaste);
  EXPECT_EQ(spin_->value(), 42);
  focus(combo_);
  EXPECT_EQ(al_->target(), combo_->lineEdit());
}

TEST_F(EditActions, EnabledOnlyWhereTheyCanAct) {
  QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));
  const auto states = [&] {
    QString s;
    for (QAction* a : al_->actions()) s += a->isEnabled() ? '1' : '0';
    return s;  // cut, copy, paste, select all, undo, delete
  };

  focus(button_);
  EXPECT_EQ(al_->target(), nullptr);
  EXPECT_EQ(states(), "000000");
  click(al_->EditPaste);  // nothing to paste into: nothing happens
  EXPECT_TRUE(line_->text().isEmpty());

  focus(line_);
  EXPECT_EQ(states(), "001000");
  type(line_, QStringLiteral("текст"));
  EXPECT_EQ(states(), "001110");
  line_->selectAll();
  EXPECT_EQ(states(), "111111");

  // Read-only: only what does not change the text.
  focus(readOnly_);
  readOnly_->selectAll();
  EXPECT_EQ(states(), "010100");

  // A password is never copied out of its editor.
  focus(password_);
  type(password_, QStringLiteral("секрет"));
  password_->selectAll();
  EXPECT_EQ(states(), "001111");
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(states(), "000111");
}
