// The currency dialog of the upgrade, as a user answers it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "core/helpers/ubFormOK.h"
#include "dbupgrade/kv_update_curr_dialog.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"

using dbupgrade::CurrencyChoice;
using dbupgrade::CurrencyMapRow;

namespace {
// The order matters as well as the ids: from an empty choice, two presses of Down pass USD and
// stop at EUR, which is 978.
const std::vector<CurrencyChoice> kChoices = {
    {840, QStringLiteral("USD Доллар США")}, {978, QStringLiteral("EUR Евро")}, {810, QStringLiteral("RUR Российский рубль")}};
}

TEST(UpdateCurrDialog, AsksUntilEveryOldCurrencyIsMappedOrTheUserCancels) {
  testing_support::qtApp();
  ScriptedMessages messages;
  // The first row is already mapped and the second has newId 0, which stands for no match, so the
  // dialog has one gap to ask about.
  const std::vector<CurrencyMapRow> start = {{810, QStringLiteral("РУБ"), 810}, {1, QStringLiteral("ДОЛ"), 0}};

  {  // Everything found by itself: no dialog.
    std::vector<CurrencyMapRow> rows = {{810, QStringLiteral("РУБ"), 810}};
    int shown = 0;
    ScriptedModal modal([&](QDialog&) { ++shown; });
    TfmUpdateCurr fm;
    EXPECT_TRUE(fm.Execute(rows, kChoices));
    EXPECT_EQ(shown, 0);
  }
  {  // OK with a gap: the error and the dialog again; then the second row gets the euro.
    std::vector<CurrencyMapRow> rows = start;
    int shown = 0;
    ScriptedModal modal([&](QDialog& d) {
      auto& fm = static_cast<TfmUpdateCurr&>(d);
      d.show();
      // The handler runs once per showing: the first time it presses OK with the gap open, the
      // second time it fills the gap.
      if (++shown == 1) {
        QTest::mouseClick(fm.frFormOK1->btOK, Qt::LeftButton);
        return;
      }
      fm.gtvCurr->view()->setFocus();
      QTest::keyClick(fm.gtvCurr->view(), Qt::Key_Down);
      // The combo box edits the current grid row, so the test stops here if the selection did not
      // reach the second row.
      ASSERT_EQ(fm.gtvCurr->currentSourceRow(), 1);
      fm.cbNewCurr->setFocus();
      QTest::keyClick(fm.cbNewCurr, Qt::Key_Down);  // USD
      QTest::keyClick(fm.cbNewCurr, Qt::Key_Down);  // EUR
      // The choice must appear in the grid at once, before OK.
      EXPECT_EQ(fm.gtvCurr->model()->index(1, 1).data().toString(), QStringLiteral("EUR Евро"));
      QTest::mouseClick(fm.frFormOK1->btOK, Qt::LeftButton);
    });
    TfmUpdateCurr fm;
    EXPECT_TRUE(fm.Execute(rows, kChoices));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Установите ВСЕ соответствия, либо отмените обновление")});
    EXPECT_EQ(rows[1].newId, 978);
    EXPECT_EQ(rows[0].newId, 810);
  }
  {  // Cancel: false, nothing taken over.
    std::vector<CurrencyMapRow> rows = start;
    ScriptedModal modal([&](QDialog& d) {
      d.show();
      QTest::keyClick(&d, Qt::Key_Escape);
    });
    TfmUpdateCurr fm;
    EXPECT_FALSE(fm.Execute(rows, kChoices));
    // The caller's rows are written only on success, so the gap is still 0 after a cancel.
    EXPECT_EQ(rows[1].newId, 0);
  }
}
