// The series of a batch of blanks typed on a Latin keyboard layout, as the series dialog takes it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include "records/kv_bso.h"
#include "tests/support/qt_app.h"

namespace {

// Latin letters become the Cyrillic capitals that look like them, and the space after the digits
// comes in by itself: 77ab reads back as 77 АВ. The s of 77s has no such twin, so it adds nothing
// and brings up a hint.
TEST(BsoSeriesInput, TheSeriesTypedOnALatinLayout) {
  testing_support::qtApp();
  struct Case {
    const char* typed;
    QString series;
    bool hinted;
  } cases[] = {
      {"77ab", QStringLiteral("77 АВ"), false},
      {"50KX", QStringLiteral("50 КХ"), false},
      {"77a1", QStringLiteral("77 А1"), false},
      {"77s", QStringLiteral("77 "), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TfmBSOAddSeries dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.edSeries->setFocus();
    dialog.edSeries->setCursorPosition(0);
    // The keys go to the window and reach the editor through its focus, set above.
    for (const char* k = c.typed; *k; ++k) QTest::keyClick(dialog.windowHandle(), *k);
    EXPECT_EQ(dialog.Series().series.trimmed(), c.series.trimmed());
    EXPECT_EQ(dialog.frFormOK1->lbStatus->text().isEmpty(), !c.hinted) << dialog.frFormOK1->lbStatus->text().toStdString();
  }
}

}  // namespace
