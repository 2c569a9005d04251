// The payment editor against a real database: the defaults a new payment gets, the rate as
// the currency and the date change, the refusals of OK in their order, and what is written.

#include "records/kv_pay_edit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_payments.h"
#include "records/kv_launchers.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// Drives the payment editor through its launchers, NewPayment and EditPayment, and checks both
// what the window shows and what is left in PAYMENTS. The launchers block while the dialog is
// open, so a test first sets up a ScriptedModal whose lambda plays the user, then calls the
// launcher, then reads the row back. Error texts reach errors_ through a message hook instead of a
// box, and both the script and the test body read that list. The fixture supplies car 100 and the
// parties and currencies that the cases rely on.
class PayEdit : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    // Every currency is switched off first, so that 810 is the only default and just 810, 840 and
    // 978 are enabled, whatever the database held before.
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0, IS_ENABLED=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1, IS_ENABLED=1 WHERE ID=810");
    exec("UPDATE DIR_CURR SET IS_ENABLED=1 WHERE ID IN (840, 978)");
    NationalCurrencyID = 810;
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Салон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    // Buyer 11, seller 12, supplier 13: money coming in runs from 11 to 12, money going out from
    // 12 to 13.
    exec(
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, BUYER_ID, SELLER_ID, "
        "SUPPLIER_ID) VALUES (100, 1, 0, 0, 0, 11, 12, 13)");
    today_ = ServerToday();
    // The hook captures this fixture, so TearDown has to clear it before the object goes.
    TfrFormOK::setMessageHook(
        [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { errors_ << text; });
  }
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  // Stores the price of one unit of the currency in 810. QString::arg writes the number with a
  // point in any locale, so 30.25 goes into the SQL as 30.25.
  void rate(int currency, const QDate& day, double r) {
    exec(QStringLiteral("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (%1, 810, '%2', %3)")
             .arg(currency)
             .arg(day.toString("dd.MM.yyyy"))
             .arg(r));
  }
  static void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    // Deleting separately lets an empty text clear the field too; typing alone would replace the
    // selection only once a first character came.
    QTest::keyClick(e, Qt::Key_Delete);
    // Character by character as the keyboard sends them, Cyrillic included.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  static void chooseCurrency(TfmPayEdit& w, const QString& abbr) {
    w.cbCurr->setFocus();
    // From the top of the list down, as the arrow keys walk it.
    while (w.cbCurr->currentIndex() > 0) QTest::keyClick(w.cbCurr, Qt::Key_Up);
    // The count bounds the walk, so an abbreviation missing from the list ends in the failed check
    // below and not in an endless loop.
    for (int i = 0; i < w.cbCurr->count() && w.cbCurr->currentText() != abbr; ++i)
      QTest::keyClick(w.cbCurr, Qt::Key_Down);
    ASSERT_EQ(w.cbCurr->currentText(), abbr);
  }
  static void clickOK(TfmPayEdit& w) { QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton); }

  QDateTime today_;
  QStringList errors_;
};

TEST_F(PayEdit, NewPaymentStartsByThePartysKindAndIsWrittenOnOK) {
  struct Case {
    int payer, payee, direction, moneyType, party;
  } cases[] = {
      {11, 12, 1, 0, 11},   // from a private person: cash
      {12, 13, -1, 1, 13},  // to an organisation: cashless
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    ScriptedModal run([&](QDialog& d) {
      auto& w = static_cast<TfmPayEdit&>(d);
      d.show();
      EXPECT_EQ(w.windowTitle(), "Платеж");
      EXPECT_EQ(w.pcMain->currentWidget(), w.tsPayment);
      EXPECT_EQ(w.edPayer->text(), c.payer == 11 ? "Иванов" : "Салон");
      EXPECT_EQ(w.edPayee->text(), c.payee == 12 ? "Салон" : "Завод");
      EXPECT_EQ(w.edDate->date(), today_.date());
      // The amount 1500.5 passed to NewPayment appears with a no-break space between thousands and
      // a decimal comma.
      EXPECT_EQ(w.edSumm->text(), QString("1") + QChar(0xA0) + "500,50");
      EXPECT_EQ(w.cbCurr->currentText(), "RUR");
      EXPECT_EQ(w.edRate->text(), "1");
      EXPECT_FALSE(w.edRate->isEnabled());
      EXPECT_EQ(w.edSummNat->text(), QString("1") + QChar(0xA0) + "500,50");
      EXPECT_EQ(w.cbMoneyType->currentIndex(), c.moneyType);
      EXPECT_FALSE(w.pcMain->isTabEnabled(w.pcMain->indexOf(w.tsBill)));
      EXPECT_TRUE(w.cbPayed->isChecked());
      type(w.edComment, "аванс");
      clickOK(w);
    });
    int id = 0;
    ASSERT_TRUE(NewPayment(100, c.payer, c.payee, id, 1500.5, c.direction));
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    PaymentRow r;
    ASSERT_TRUE(ReadPayment(id, r));
    // The row keeps the party on the other side from 12: the payer 11 for direction 1, the payee
    // 13 for direction -1.
    EXPECT_EQ(r.CONTRAGENT_ID, c.party);
    EXPECT_EQ(r.CAR_ID, 100);
    EXPECT_EQ(r.PAY_DIR, c.direction);
    EXPECT_EQ(r.PAYMENT_DATE.toDateTime().date(), today_.date());
    EXPECT_DOUBLE_EQ(r.SUMM, 1500.5);
    EXPECT_EQ(r.MONEY_TYPE, c.moneyType);
    EXPECT_EQ(r.IS_PAYED, 1);
    EXPECT_EQ(r.CURR_ID, 810);
    EXPECT_DOUBLE_EQ(r.CURR_RATE, 1);
    EXPECT_EQ(r.COMMENT, "аванс");
  }
}

TEST_F(PayEdit, MissingPartiesAndCancelWriteNothing) {
  int id = 5;
  ScriptedModal never([](QDialog&) { ADD_FAILURE() << "no window for a missing party"; });
  // Gives an empty string when nothing is thrown, so a launcher that accepts a missing party fails
  // the comparison with the message.
  const auto errorOf = [](const std::function<void()>& f) -> QString {
    try {
      f();
    } catch (const std::exception& e) {
      return QString::fromStdString(e.what());
    }
    return {};
  };
  EXPECT_EQ(errorOf([&] { NewPayment(100, 0, 12, id, 10, 1); }), "Не указан контрагент-плетельщик");
  EXPECT_EQ(errorOf([&] { NewPayment(100, 11, 0, id, 10, 1); }), "Не указан контрагент-получатель");

  ScriptedModal cancel([](QDialog& d) { static_cast<TfmPayEdit&>(d).frFormOK1->actFormCancel->trigger(); });
  ASSERT_FALSE(NewPayment(100, 11, 12, id, 10, 1));
  EXPECT_GT(id, 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 0);
  // The generator moved on: the next payment gets another id.
  EXPECT_GT(NewID(), id);
}

TEST_F(PayEdit, RefusalsInTheirOrderThenTheRateOfTheDay) {
  const QDate day = today_.date();
  rate(840, day, 30.25);
  rate(840, day.addDays(-1), 29.5);
  int id = 0;
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPayEdit&>(d);
    d.show();
    // Clears the list before the click, so the comparison demands exactly one message from this
    // OK, and the window must still be open afterwards.
    const auto refusedWith = [&](const QString& text) {
      errors_.clear();
      clickOK(w);
      EXPECT_EQ(errors_, QStringList{text});
      EXPECT_TRUE(w.isVisible());
    };
    // The minimum date counts as no date. The amount is wrong as well, yet only the date is
    // reported, which shows that the date is checked first.
    w.edDate->setDate(w.edDate->minimumDate());
    type(w.edSumm, "0");
    refusedWith("Введите дату");
    w.edDate->setFocus();
    w.edDate->setDate(day);
    for (const char* bad : {"0", "-5", "abc", ""}) {
      SCOPED_TRACE(bad);
      type(w.edSumm, QString::fromUtf8(bad));
      refusedWith("Введите сумму");
    }
    type(w.edSumm, "100.5");  // a point is read as the decimal comma

    // A currency without a rate for the day gives rate 0, refused.
    chooseCurrency(w, "EUR");
    EXPECT_EQ(w.edRate->text(), "0");
    EXPECT_TRUE(w.edRate->isEnabled());
    EXPECT_EQ(w.edSummNat->text(), "0,00");
    refusedWith("Введите курс валюты");

    // The rate follows the currency and the day.
    chooseCurrency(w, "USD");
    EXPECT_EQ(w.edRate->text(), "30,25");
    // 100.5 * 30.25 = 3040.125, and the half kopeck is rounded up to 3 040,13.
    EXPECT_EQ(w.edSummNat->text(), "3" + QString(QChar(0xA0)) + "040,13");
    w.edDate->setDate(day.addDays(-1));
    EXPECT_EQ(w.edRate->text(), "29,5");
    chooseCurrency(w, "RUR");
    EXPECT_EQ(w.edRate->text(), "1");
    EXPECT_FALSE(w.edRate->isEnabled());
    chooseCurrency(w, "USD");
    // A typed rate replaces the day's 29,5, and the national sum follows it: 100.5 * 31 = 3115,50.
    type(w.edRate, "31");
    EXPECT_EQ(w.edSummNat->text(), "3" + QString(QChar(0xA0)) + "115,50");

    // A bill of exchange opens its tab.
    w.cbMoneyType->setFocus();
    // A payment from a private person starts at index 0, cash, so two steps down reach index 2,
    // the value later read from MONEY_TYPE.
    QTest::keyClick(w.cbMoneyType, Qt::Key_Down);
    QTest::keyClick(w.cbMoneyType, Qt::Key_Down);
    EXPECT_EQ(w.cbMoneyType->currentText(), "вексель");
    EXPECT_TRUE(w.pcMain->isTabEnabled(w.pcMain->indexOf(w.tsBill)));
    type(w.edVSer, "АБ");
    type(w.edVNo, "123456");
    errors_.clear();
    clickOK(w);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  });
  // The proposed amount is 0 because the script types its own.
  ASSERT_TRUE(NewPayment(100, 11, 12, id, 0, 1));
  PaymentRow r;
  ASSERT_TRUE(ReadPayment(id, r));
  EXPECT_EQ(r.PAYMENT_DATE.toDateTime().date(), day.addDays(-1));
  EXPECT_DOUBLE_EQ(r.SUMM, 100.5);
  EXPECT_EQ(r.CURR_ID, 840);
  EXPECT_DOUBLE_EQ(r.CURR_RATE, 31);
  EXPECT_EQ(r.MONEY_TYPE, 2);
  EXPECT_EQ(r.V_SER, "АБ");
  EXPECT_EQ(r.V_NO, "123456");
  EXPECT_DOUBLE_EQ(one(QStringLiteral("SELECT PAY_SUM_NAT FROM PAYMENTS WHERE ID=%1").arg(id)).toDouble(), 3115.5);
}

TEST_F(PayEdit, EditShowsTheCarsPartiesAndWritesOnlyOnOK) {
  // Party 999 differs from the car's parties and the money type is NULL, so the window can be seen
  // to take its names from the car and to refuse OK until a type is chosen.
  exec(
      "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, "
      "IS_PAYED, MONEY_TYPE, COMMENT) VALUES (7, 100, 999, -1, '01.03.2024', 250, 840, 30, 0, NULL, 'старый')");
  ScriptedModal cancel([&](QDialog& d) {
    auto& w = static_cast<TfmPayEdit&>(d);
    d.show();
    // An outgoing payment: from the car's seller to its supplier, whatever the row names.
    EXPECT_EQ(w.edPayer->text(), "Салон");
    EXPECT_EQ(w.edPayee->text(), "Завод");
    EXPECT_EQ(w.cbCurr->currentText(), "USD");
    EXPECT_EQ(w.edRate->text(), "30");  // as stored, not the day's rate
    // An existing payment opens with its rate locked even in dollars, whereas choosing a foreign
    // currency in a new one unlocks it.
    EXPECT_FALSE(w.edRate->isEnabled());
    EXPECT_EQ(w.edSummNat->text(), "7" + QString(QChar(0xA0)) + "500,00");
    EXPECT_FALSE(w.cbPayed->isChecked());
    type(w.edComment, "новый");
    clickOK(w);
    EXPECT_EQ(errors_, QStringList{"Укажите вид оплаты"});
    // The refused OK left the dialog open, so the script has to close it or EditPayment would not
    // return.
    w.frFormOK1->actFormCancel->trigger();
  });
  EXPECT_FALSE(EditPayment(7));
  EXPECT_EQ(one("SELECT COMMENT FROM PAYMENTS WHERE ID=7").toString(), "старый");

  ScriptedModal ok([&](QDialog& d) {
    auto& w = static_cast<TfmPayEdit&>(d);
    d.show();
    type(w.edComment, "новый");
    w.cbMoneyType->setFocus();
    QTest::keyClick(w.cbMoneyType, Qt::Key_Down);
    // Clicks near the left edge, where the box is drawn, because the middle of a wide check box
    // can lie beyond its label and toggle nothing.
    QTest::mouseClick(w.cbPayed, Qt::LeftButton, {}, QPoint(5, w.cbPayed->height() / 2));
    clickOK(w);
  });
  EXPECT_TRUE(EditPayment(7));
  PaymentRow r;
  ASSERT_TRUE(ReadPayment(7, r));
  EXPECT_EQ(r.COMMENT, "новый");
  EXPECT_EQ(r.IS_PAYED, 1);
  // Saving keeps the stored party, although the window showed the car's supplier as the payee.
  EXPECT_EQ(r.CONTRAGENT_ID, 999);
  EXPECT_DOUBLE_EQ(r.CURR_RATE, 30);
  EXPECT_EQ(r.PAYMENT_DATE.toDateTime().date(), QDate(2024, 3, 1));
}

TEST(FormatMoney, Texts) {
  EXPECT_EQ(FormatMoney(0), "0,00");
  // The minus sign must survive even though the whole part is zero.
  EXPECT_EQ(FormatMoney(-0.5), "-0,50");
  EXPECT_EQ(FormatMoney(1234567.891), "1" + QString(QChar(0xA0)) + "234" + QChar(0xA0) + "567,89");
}

}  // namespace
