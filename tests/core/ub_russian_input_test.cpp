// Fields that hold Russian letters, typed on a Latin keyboard layout: letters that look like
// Russian ones become those, others are refused with the field's hint in the status line.

#include "core/helpers/ub_russian_input.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTest>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "tests/support/qt_app.h"

namespace {

TEST(RussianInput, LookalikeLetters) {
  const QString latin = QStringLiteral("ABEKMHOPCTYXabekmhopctyx");
  const QString russian = QStringLiteral("АВЕКМНОРСТУХавекмнорстух");
  for (int i = 0; i < latin.size(); ++i)
    EXPECT_EQ(RussianLookalike(latin.at(i)), russian.at(i)) << latin.at(i).toLatin1();
  for (QChar c : QStringLiteral("DFGIJLNQRSUVWZdfgijlnqrsuvwz"))
    EXPECT_TRUE(RussianLookalike(c).isNull()) << c.toLatin1();
  // Everything else stays as it is: Russian letters, digits, blanks, signs.
  for (QChar c : QStringLiteral("АбЖя0 9-.")) EXPECT_EQ(RussianLookalike(c), c);
}

// Typed as a Latin layout types: key by key, to the window that has the keyboard.
void typeOnLatinLayout(QWidget* window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(window->windowHandle(), *c);
}

TEST(RussianInput, APassportNumberTypedOnALatinLayout) {
  testing_support::qtApp();
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* pts = new QLineEdit(&dialog);
  pts->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("(\\d{2}\\s[а-яА-ЯёЁ0-9]{2}\\s\\d{6})?")), pts));
  const QString hint = QStringLiteral("Номер ПТС должен указываться в формате ЦЦ ББ ЦЦЦЦЦЦ");
  InstallRussianInput(pts, hint);
  layout->addWidget(pts);
  auto* footer = new TfrFormOK(&dialog);
  layout->addWidget(footer);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  pts->setFocus();

  struct Case {
    const char* typed;
    QString shown;
    bool hinted;
  } cases[] = {
      {"77 AB 123456", QStringLiteral("77 АВ 123456"), false},
      {"77 ox 123456", QStringLiteral("77 ох 123456"), false},
      {"77 D", QStringLiteral("77 "), true},
      {"77 AF", QStringLiteral("77 А"), true},
      {"12 K9 000001", QStringLiteral("12 К9 000001"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    pts->clear();
    footer->lbStatus->clear();
    typeOnLatinLayout(&dialog, c.typed);
    EXPECT_EQ(pts->text(), c.shown);
    EXPECT_EQ(footer->lbStatus->text(), c.hinted ? hint : QString());
  }
  // The hint goes with the next key the field takes.
  pts->clear();
  typeOnLatinLayout(&dialog, "7D");
  EXPECT_EQ(footer->lbStatus->text(), hint);
  typeOnLatinLayout(&dialog, "7");
  EXPECT_EQ(footer->lbStatus->text(), QString());
  EXPECT_EQ(pts->text(), QStringLiteral("77"));
}

}  // namespace
