/*
 * Drives the OK, Cancel and Help footer TfrFormOK with simulated keys and clicks and checks how it
 * leaves its window: open or closed, with which result and which "tag" property. FooterTest puts
 * one validated editor above the footer and collects the footer's messages in shown_, so no
 * message box blocks a test. OK validates the editors, sets the tag to 1 and closes; Cancel sets
 * it to 0. Handlers given to the frame take the place of these steps and call them themselves. The
 * message hook and the application help are static, so TearDown clears both.
 */
#include "core/helpers/ubFormOK.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QMenu>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/kv_tools.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_print.h"

namespace {

// One message as the hook received it, kept for the test to examine.
struct Shown {
  QMessageBox::Icon icon;
  QString caption;
  QString text;
};

// A dialog as the program's dialogs are made: editors above, the footer at the bottom.
class FooterTest : public ::testing::Test {
 public:
  // The application object must exist before any widget. dialog_ is a member, so it is built with
  // the fixture, and the suite's set-up runs before that.
  static void SetUpTestSuite() { testing_support::qtApp(); }

  void SetUp() override {
    // The hook is static but captures this fixture, so it must be gone before the fixture is.
    TfrFormOK::setMessageHook([this](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text) {
      shown_.push_back({icon, caption, text});
    });
    auto* layout = new QVBoxLayout(&dialog_);
    amount_ = new QLineEdit(QStringLiteral("50"), &dialog_);
    // The range is 1 to 100, so the initial 50 is acceptable. setText() does not ask the
    // validator, which is how the tests get 500 and 0 into the editor.
    amount_->setValidator(new QIntValidator(1, 100, amount_));
    layout->addWidget(amount_);
    frame_ = new TfrFormOK(&dialog_);
    layout->addWidget(frame_);
    frame_->actFormOK->setEnabled(true);  // as the dialogs do in their own layout
  }
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    TfrFormOK::setApplicationHelp({});
  }

  // open() returns at once, where exec() would wait in its own event loop. Shortcuts need an
  // active window, hence the wait. A failed ASSERT here leaves only show(), not the test that
  // called it.
  void show() {
    dialog_.open();
    dialog_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
    amount_->setFocus();
  }

  // The dialog owns the editor and the frame as their parent; the two pointers below must not be
  // deleted.
  QDialog dialog_;
  QLineEdit* amount_ = nullptr;
  TfrFormOK* frame_ = nullptr;
  std::vector<Shown> shown_;
};

TEST_F(FooterTest, LayoutAndDefaults) {
  QDialog fresh;
  TfrFormOK frame(&fresh);
  // A plain QDialog has no such property: making the frame gives its window the tag 0, so a caller
  // that reads it before any button is pressed does not see an OK.
  EXPECT_EQ(fresh.property("tag"), QVariant(0));

  EXPECT_EQ(frame.actFormOK->text(), QStringLiteral("ОК"));
  EXPECT_EQ(frame.actFormOK->toolTip(), QStringLiteral("ОК"));
  EXPECT_FALSE(frame.actFormOK->isEnabled());
  // Return on the main keyboard and Enter on the keypad are different keys, so each needs a
  // shortcut of its own.
  EXPECT_EQ(frame.actFormOK->shortcuts(),
            (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}));
  EXPECT_EQ(frame.actFormCancel->text(), QStringLiteral("Отмена"));
  EXPECT_TRUE(frame.actFormCancel->isEnabled());
  EXPECT_EQ(frame.actFormCancel->shortcut(), QKeySequence(Qt::Key_Escape));
  EXPECT_EQ(frame.actHelp->text(), QStringLiteral("Справка"));
  EXPECT_EQ(frame.actHelp->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_FALSE(frame.actHelp->isEnabled());
  EXPECT_FALSE(frame.actHelp->isVisible());

  // The buttons follow their actions.
  EXPECT_EQ(frame.btOK->text(), QStringLiteral("ОК"));
  EXPECT_TRUE(frame.btOK->isDefault());
  EXPECT_FALSE(frame.btOK->isEnabled());
  // The dialog is never shown here, so isVisible() would be false for any child; isHidden() tells
  // whether the button itself was hidden.
  EXPECT_TRUE(frame.cxButton1->isHidden());
  frame.actFormOK->setText(QStringLiteral("Сохранить"));
  frame.actFormOK->setEnabled(true);
  // ShowAction both shows and enables the action, and the button follows in both.
  ShowAction(frame.actHelp);
  EXPECT_EQ(frame.btOK->text(), QStringLiteral("Сохранить"));
  EXPECT_TRUE(frame.btOK->isEnabled());
  EXPECT_FALSE(frame.cxButton1->isHidden());
  EXPECT_TRUE(frame.cxButton1->isEnabled());

  // Equal minimum and maximum keep the footer at 40 whatever the layout offers.
  EXPECT_EQ(frame.sbFoot->height(), 40);
  EXPECT_EQ(frame.sbFoot->minimumHeight(), 40);
  EXPECT_EQ(frame.sbFoot->maximumHeight(), 40);
  EXPECT_EQ(frame.sbFoot->palette().color(QPalette::Window), ScaleColor(frame.palette().color(QPalette::Button), 1.05));
}

TEST_F(FooterTest, OwnerMustBeAWindow) {
  QWidget window;
  auto* inner = new QWidget(&window);
  EXPECT_THROW(TfrFormOK{inner}, std::invalid_argument);
  EXPECT_THROW(TfrFormOK{nullptr}, std::invalid_argument);
  // The refused frame must not stay behind as a child of the widget.
  EXPECT_TRUE(inner->children().isEmpty());
}

TEST_F(FooterTest, OkWithValidEditorsClosesWithTag1) {
  struct Case {
    const char* how;
    std::function<void(FooterTest&)> act;
  } cases[] = {
      {"Ctrl+Return", [](FooterTest& t) { QTest::keyClick(t.amount_, Qt::Key_Return, Qt::ControlModifier); }},
      {"Ctrl+Enter",
       [](FooterTest& t) { QTest::keyClick(t.amount_, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier); }},
      {"the button", [](FooterTest& t) { QTest::mouseClick(t.frame_->btOK, Qt::LeftButton); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The same dialog serves all cases, and the one before left the tag at 1.
    dialog_.setProperty("tag", 0);
    show();
    c.act(*this);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.property("tag"), QVariant(1));
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_TRUE(shown_.empty());
  }
}

TEST_F(FooterTest, OkWithAnInvalidEditorKeepsTheDialogOpenThenEscCancels) {
  show();
  amount_->setText(QStringLiteral("500"));
  QTest::keyClick(amount_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(dialog_.property("tag"), QVariant(0));
  // An ASSERT, because the lines below read shown_[0].
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(shown_[0].caption, QStringLiteral("Ошибка"));
  EXPECT_TRUE(shown_[0].text.contains(QStringLiteral("500"))) << shown_[0].text.toStdString();

  // Cancel does not validate: the editor still holds 500 and the dialog closes all the same.
  QTest::keyClick(amount_, Qt::Key_Escape);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.property("tag"), QVariant(0));
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
}

// Escape pressed in an open drop-down list, calendar or menu of the dialog closes that alone; the
// next Escape cancels the dialog. The key travels as a user's key does: to the window that has
// it, through the shortcut map.
TEST_F(FooterTest, EscapeInAnOpenListClosesOnlyTheList) {
  auto* choice = new QComboBox(&dialog_);
  choice->addItems({QStringLiteral("после прихода"), QStringLiteral("дата...")});
  auto* typed = new QComboBox(&dialog_);
  typed->setEditable(true);
  typed->addItems({QStringLiteral("Москва"), QStringLiteral("Тверь")});
  auto* date = new QDateEdit(&dialog_);
  date->setCalendarPopup(true);
  auto* menuOwner = new QLineEdit(&dialog_);
  for (QWidget* w : std::initializer_list<QWidget*>{choice, typed, date, menuOwner}) dialog_.layout()->addWidget(w);
  QMenu menu(menuOwner);
  menu.addAction(QStringLiteral("Очистить все"));

  // Opens the popup of a combo box or date editor and returns what the application reports as the
  // active popup, null if none came up. The events are processed first so that the popup has time
  // to appear.
  auto popupOf = [](QWidget* w) -> QWidget* {
    if (auto* box = qobject_cast<QComboBox*>(w)) {
      box->showPopup();
    } else if (auto* d = qobject_cast<QDateEdit*>(w)) {
      QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(d->width() - 6, d->height() / 2));  // its arrow
    }
    QApplication::processEvents();
    return QApplication::activePopupWidget();
  };
  struct Case {
    const char* what;
    std::function<QWidget*()> open;
  } cases[] = {
      {"a list", [&] { return popupOf(choice); }},
      {"the list of a typed box", [&] { return popupOf(typed); }},
      {"a calendar", [&] { return popupOf(date); }},
      {"a menu",
       [&] {
         menu.popup(menuOwner->mapToGlobal(QPoint(0, 0)));
         QApplication::processEvents();
         return QApplication::activePopupWidget();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_.setProperty("tag", 0);
    show();
    QWidget* popup = c.open();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->windowHandle(), nullptr);
    // The key goes to the popup's window rather than to a widget; a widget would get it directly,
    // past the route described above.
    QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(dialog_.isVisible());

    // With the popup gone, the same key sent to the dialog's own window must reach Cancel.
    QTest::keyClick(dialog_.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.property("tag"), QVariant(0));
  }
}

TEST_F(FooterTest, CancelAndClosingNeverGiveOne) {
  // Esc must reach the Cancel action (where dialogs hang their own steps), not only the
  // dialog's own reaction to the key.
  int cancels = 0;
  // A handler replaces the frame's own step, so it has to call actFormCancelExecute() itself or
  // the dialog would stay open.
  frame_->setCancelHandler([&] {
    ++cancels;
    frame_->actFormCancelExecute();
  });
  struct Case {
    const char* how;
    std::function<void(FooterTest&)> act;
    int cancels;
  } cases[] = {
      {"Esc", [](FooterTest& t) { QTest::keyClick(t.amount_, Qt::Key_Escape); }, 1},
      {"the button", [](FooterTest& t) { QTest::mouseClick(t.frame_->btCancel, Qt::LeftButton); }, 1},
      {"the window's close button", [](FooterTest& t) { t.dialog_.close(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    dialog_.setProperty("tag", 1);  // left from an earlier run of the dialog
    cancels = 0;
    show();
    c.act(*this);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(cancels, c.cancels);
    // The Cancel step takes the tag from 1 to 0; where that step does not run, the tag is not
    // asked about.
    if (c.cancels) {
      EXPECT_EQ(dialog_.property("tag"), QVariant(0));
    }
  }
  // The handler refers to a local of this test, and the frame outlives it.
  frame_->setCancelHandler({});

  // OK as the frame comes (disabled) does nothing.
  frame_->actFormOK->setEnabled(false);
  show();
  QTest::keyClick(amount_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_TRUE(shown_.empty());
}

TEST_F(FooterTest, DialogsOwnOkRunsItsChecksFirst) {
  bool rateEntered = false;
  // The handler stands in for the frame's OK step. Throwing refuses: the text of the exception is
  // shown as a message and the dialog stays open. Calling actFormOKExecute() goes on to validation
  // and closing.
  frame_->setOKHandler([&] {
    if (!rateEntered) throw std::runtime_error("Введите курс валюты");
    frame_->actFormOKExecute();
  });
  show();
  QTest::keyClick(amount_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog_.isVisible());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, QStringLiteral("Введите курс валюты"));

  // The frame's own step still validates the editors.
  rateEntered = true;
  // 0 is below the minimum of 1, so this time the handler passes and the validation refuses, which
  // gives the second message.
  amount_->setText(QStringLiteral("0"));
  QTest::keyClick(amount_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(shown_.size(), 2u);

  amount_->setText(QStringLiteral("7"));
  QTest::keyClick(amount_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.property("tag"), QVariant(1));
}

TEST_F(FooterTest, Help) {
  // The help action comes hidden and disabled, and F1 would do nothing without this.
  ShowAction(frame_->actHelp);
  show();

  QTest::keyClick(amount_, Qt::Key_F1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].icon, QMessageBox::Information);
  EXPECT_EQ(shown_[0].text, QStringLiteral("Справки нет"));

  // Help is looked for in order: the frame's own handler, then the application help, then the
  // message that there is none. The application help gets the window's helpContext, here 7.
  std::vector<int> asked;
  TfrFormOK::setApplicationHelp([&](int context) { asked.push_back(context); });
  dialog_.setProperty("helpContext", 7);
  QTest::mouseClick(frame_->cxButton1, Qt::LeftButton);
  EXPECT_EQ(asked, std::vector<int>{7});
  EXPECT_EQ(shown_.size(), 1u);

  int own = 0;
  // Once the frame has its own handler, the application help is no longer asked: asked keeps its
  // single entry.
  frame_->setHelpHandler([&] { ++own; });
  QTest::keyClick(amount_, Qt::Key_F1);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(FooterTest, AWindowThatIsNotADialogIsClosed) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* frame = new TfrFormOK(&window);
  layout->addWidget(frame);
  frame->actFormOK->setEnabled(true);
  window.show();
  // Triggering the action directly needs no active window. A plain widget has no accept() and no
  // result, so the closing and the tag of 1 are all its caller can go by.
  frame->actFormOK->trigger();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.property("tag"), QVariant(1));
}

}  // namespace
