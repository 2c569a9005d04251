// Every launcher against a real database under the offscreen platform: the window it opens
// through the scripted modal runner, what the user does there, and what the launcher answers.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "records/kv_bso.h"
#include "records/kv_curr.h"
#include "records/kv_dir_common.h"
#include "records/kv_launchers.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// Each test runs with its own data module, opened in SetUp and closed in TearDown. The user id is
// 1 and the national currency 810. The messages the launchers show are read back from messages_,
// which comes from the base class along with db_.
class Launchers : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    NationalCurrencyID = 810;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  db::Connection& c() { return db_.connection(); }
  // Goes through the action of the embedded button frame, so the window's own handling of OK takes
  // part in the result. The dialog must contain a TfrFormOK, because the found pointer is used
  // unchecked.
  static void ok(QDialog& d) { d.findChild<TfrFormOK*>()->actFormOK->trigger(); }
  static void cancel(QDialog& d) { d.findChild<TfrFormOK*>()->actFormCancel->trigger(); }
  // Turns a thrown std::exception into its text. An empty string means nothing was thrown, so
  // comparing with an expected message also fails when the call succeeds.
  static QString errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return QString::fromStdString(e.what());
    }
    return {};
  }
};

TEST_F(Launchers, DirectoryAndCurrencyPickers) {
  c().execute("INSERT INTO SKLAD (ID, NAME) VALUES (21, 'Основной')");
  QString opened;
  // The lambda plays the user while the launcher's window is open. A ScriptedModal declared
  // further down takes over for the launcher calls that follow it.
  ScriptedModal pick([&](QDialog& d) {
    opened = d.objectName();
    static_cast<TfmDirCommon&>(d).LocateID(21);
    ok(d);
  });
  EXPECT_EQ(ChooseFromDirCommon(1), 21);
  EXPECT_EQ(opened, "fmDirCommon");

  ScriptedModal currency([&](QDialog& d) {
    opened = d.objectName();
    // A failed ASSERT leaves only the lambda, so OK is not pressed and the check on the launcher's
    // answer fails as well.
    ASSERT_TRUE(static_cast<TfmCurr&>(d).LocateCurrency(978));
    ok(d);
  });
  EXPECT_EQ(ChooseCurrency(), 978);
  EXPECT_EQ(opened, "fmCurr");

  ScriptedModal none(cancel);
  EXPECT_EQ(ChooseFromDirCommon(1), -1);
  EXPECT_EQ(ChooseCurrency(), 0);
  // Starts at 5 so that the 0 expected after Cancel proves the launcher overwrote it.
  double rate = 5;
  EXPECT_FALSE(AskRate(840, rate, QDateTime(QDate(2024, 5, 6), QTime(0, 0))));
  EXPECT_EQ(rate, 0);
}

TEST_F(Launchers, RateEntryAnswersTheStoredRate) {
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmCurr&>(d);
    // The window has to be visible for the field to take focus. The typed text replaces the
    // selected one, and Tab leaves the field before OK, so 92,25 with a decimal comma comes back
    // as 92.25.
    d.show();
    w.edRate->setFocus();
    w.edRate->selectAll();
    QTest::keyClicks(w.edRate, "92,25");
    QTest::keyClick(w.edRate, Qt::Key_Tab);
    ok(d);
  });
  double rate = 0;
  EXPECT_TRUE(AskPairRate(840, 810, rate, QDateTime(QDate(2024, 5, 6), QTime(0, 0))));
  EXPECT_DOUBLE_EQ(rate, 92.25);

  // A window that fails inside gives False, shown, never thrown.
  ScriptedModal failing([](QDialog&) { throw std::runtime_error("сбой окна"); });
  EXPECT_FALSE(AskPairRate(978, 810, rate, QDateTime(QDate(2024, 5, 6), QTime(0, 0))));
  EXPECT_EQ(messages_.texts().value(0), "сбой окна");
}

TEST_F(Launchers, BlankPickersAnswerTheCurrentFreeBlank) {
  // Blank 1 has STATUS 1 and blank 2 has STATUS 0. Pressing OK without moving must therefore
  // answer number 000002.
  c().execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (1, '77 АВ 000001', 'справка-счет', 1)");
  c().execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (2, '77 АВ 000002', 'справка-счет', 0)");
  c().execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (3, '77 АВ 0003', 'транзитный номер', 0)");
  c().execute("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (4, '77 АВ 0004', 'транзитный номер', 0)");
  QString number = "x";
  int mode = -1;
  ScriptedModal pick([&](QDialog& d) {
    mode = static_cast<TfmBSO&>(d).PickMode;
    ok(d);
  });
  EXPECT_TRUE(ChoosePropDocBSO(number));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(number, "77 АВ 000002");

  ScriptedModal second([&](QDialog& d) {
    auto& w = static_cast<TfmBSO&>(d);
    mode = w.PickMode;
    // Moves off 0003, the first transit blank, so the answer shows that the launcher follows the
    // current row.
    ASSERT_TRUE(w.LocateNumber("77 АВ 0004"));
    ok(d);
  });
  EXPECT_TRUE(ChooseTransitBSO(number));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(number, "77 АВ 0004");

  // Cancel with a blank current: False and no number.
  ScriptedModal none([&](QDialog& d) {
    EXPECT_FALSE(static_cast<TfmBSO&>(d).CurrentNumber().isEmpty());
    cancel(d);
  });
  EXPECT_FALSE(ChoosePropDocBSO(number));
  EXPECT_TRUE(number.isEmpty());
  // The call above has already emptied the number, so it is filled again to show that this
  // launcher clears it too.
  number = "x";
  EXPECT_FALSE(ChooseTransitBSO(number));
  EXPECT_TRUE(number.isEmpty());
}

TEST_F(Launchers, ReplacementDialogAnswersTheChoice) {
  QString text;
  ScriptedModal keep([&](QDialog& d) {
    auto& w = static_cast<TfmBSOSetStatus&>(d);
    EXPECT_EQ(d.windowTitle(), "Замена бланка");
    EXPECT_TRUE(w.rbReturn->isChecked());
    text = w.lbText->text();
    ok(d);
  });
  // Leaving the preselected rbReturn alone answers 1, rbSpoil answers 2 below, and Cancel answers
  // 0.
  EXPECT_EQ(AskBsoReplacement("77 АВ 000001", TfmBSOSetStatus::NoNumber(bkPropDoc)), 1);
  EXPECT_EQ(text,
            "Вы заменили бланк <b><font color=\"#FF0000\">77 АВ 000001</font></b> на <b><font "
            "color=\"#FF0000\">-- -- ------</font></b>.<br><br>Выберите действие над заменямым бланком:");

  ScriptedModal spoil([&](QDialog& d) {
    auto& w = static_cast<TfmBSOSetStatus&>(d);
    d.show();
    // Clicks near the left edge, because the centre of a stretched radio button can lie outside
    // its indicator and label, where a click does nothing.
    QTest::mouseClick(w.rbSpoil, Qt::LeftButton, {}, QPoint(5, w.rbSpoil->height() / 2));
    EXPECT_TRUE(w.rbSpoil->isChecked());
    EXPECT_FALSE(w.rbReturn->isChecked());
    ok(d);
  });
  EXPECT_EQ(AskBsoReplacement("77 АВ 0001", "77 АВ 0002"), 2);

  ScriptedModal none(cancel);
  EXPECT_EQ(AskBsoReplacement("77 АВ 0001", TfmBSOSetStatus::NoNumber(bkTransit)), 0);
}

TEST_F(Launchers, PaymentEditorOpensAndTheCountersHookRuns) {
  int paymentID = 0;
  QString opened;
  ScriptedModal none([&](QDialog& d) {
    opened = d.objectName();
    cancel(d);
  });
  EXPECT_FALSE(NewPayment(1, 2, 3, paymentID, 100, 1));
  EXPECT_EQ(opened, "fmPayEdit");
  EXPECT_GT(paymentID, 0);  // the id is handed back, yet names no row
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM PAYMENTS").toInt(), 0);
  // The table was just found empty, so code 1 cannot exist and the editor must throw.
  EXPECT_EQ(errorOf([] { EditPayment(1); }), "Платёж с кодом 1 не найден");

  ShowCountersWindow = nullptr;
  EXPECT_EQ(errorOf([] { ShowCounters(); }), "Окно «Счетчики» в этой версии программы недоступно");
  int shown = 0;
  ShowCountersWindow = [&] { ++shown; };
  ShowCounters();
  // The hook is global and its lambda refers to a local counter, so it must be cleared before the
  // test returns.
  ShowCountersWindow = nullptr;
  EXPECT_EQ(shown, 1);
}

TEST_F(Launchers, DeletePaymentAsksFirst) {
  c().execute("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR) VALUES (5, 0, 0, 1)");
  c().execute("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR) VALUES (6, 0, 0, 1)");
  messages_.answers = {MsgAnswer::No};
  EXPECT_FALSE(DeletePayment(5));
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM PAYMENTS").toInt(), 2);
  messages_.answers = {MsgAnswer::Yes};
  EXPECT_TRUE(DeletePayment(5));
  // LIST joins the remaining ids, so "6" proves both that payment 5 is gone and that its neighbour
  // stayed.
  EXPECT_EQ(c().scalar("SELECT LIST(ID) FROM PAYMENTS").toString(), "6");
  // The list has grown over both calls, one question for each.
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].text, "Удалить платеж?");
  EXPECT_EQ(messages_.shown[0].buttons, MsgButtons::YesNo);
}

}  // namespace
