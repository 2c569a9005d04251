// The main window's payments tab on a real database: the balance texts, the amounts the
// payment commands propose, the refusals, and the rows the commands leave behind.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_payments.h"
#include "platform/grid/grid_view.h"
#include "records/kv_launchers.h"
#include "records/kv_pay_edit.h"
#include "records/kv_pay_series.h"
#include "tests/support/main_window_fixture.h"

namespace {

using testing_support::pumpFor;

const QString nb = QString(QChar(0xA0));

class PayMain : public testing_support::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1, SHORT1='руб.' WHERE ID=810");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Салон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    CurrentUserID = 1;
    CurrentDBName = "Рабочая база";
    openMainWindow([this](TfmMain& w) {
      ConnectPaymentCommands(
          w, {NewPayment,
              EditPayment,
              DeletePayment,
              [this](const QDateTime& start, double full, int currency, PaymentSeries& s) {
                if (seriesDialog_) return RunPaymentSeries(start, full, currency, s);
                seriesAsked_ = {start.date().toString("dd.MM.yyyy"), QString::number(full), QString::number(currency)};
                s = series_;
                return seriesOK_;
              },
              {}});
    });
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  // A car in a folder with its parties (0 for none) and its prices in roubles.
  void addCar(int id, int place, int buyer, int supplier, double sale, double in, int used = 0) {
    exec(QStringLiteral(
             "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, BUYER_ID, "
             "SELLER_ID, SUPPLIER_ID, SALE_PRICE, SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE, IN_PRICE, "
             "IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, IS_USED) VALUES (%1, %2, 0, 0, 0, %3, 12, %4, %5, 810, 1, "
             "%6, 810, 1, %7)")
             .arg(id)
             .arg(place)
             .arg(buyer ? QString::number(buyer) : "NULL")
             .arg(supplier ? QString::number(supplier) : "NULL")
             .arg(sale, 0, 'f', 2)
             .arg(in, 0, 'f', 2)
             .arg(used));
  }
  void addPayment(int id, int car, int dir, double summ, int curr, double rate, int payed) {
    exec(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, "
                        "CURR_RATE, IS_PAYED, MONEY_TYPE) VALUES (%1, %2, %3, %4, '01.02.2024', %5, %6, %7, %8, 0)")
             .arg(id)
             .arg(car)
             .arg(dir == 1 ? 11 : 13)
             .arg(dir)
             .arg(summ)
             .arg(curr)
             .arg(rate)
             .arg(payed));
  }
  // The car current in the list with its details read, as after the user moved to it.
  void goTo(int car) {
    w_->RefreshCars();
    ASSERT_TRUE(w_->LocateCar(car));
    QElapsedTimer t;
    t.start();
    while (dmMain->CurrentCarID != car && t.elapsed() < 3000) pumpFor(10);
    ASSERT_EQ(dmMain->CurrentCarID, car);
    dmMain->ReopenDetails();
    pumpFor(10);
  }
  QStringList errors() {
    QStringList e;
    for (const auto& m : messages_.shown)
      if (m.kind == MsgKind::Error) e << m.text;
    return e;
  }

  PaymentSeries series_;
  bool seriesOK_ = false;
  bool seriesDialog_ = false;  // the series dialog itself, driven by a ScriptedModal
  QStringList seriesAsked_;
};

TEST_F(PayMain, BalanceTexts) {
  addCar(1, 1, 11, 13, 1000, 500);  // buyer paid in full (in two currencies), supplier overpaid
  addPayment(101, 1, 1, 700, 810, 1, 1);
  addPayment(102, 1, 1, 10, 840, 30, 1);
  addPayment(103, 1, 1, 999, 810, 1, 0);  // planned: no part of a balance
  addPayment(104, 1, -1, 600, 810, 1, 1);
  addCar(2, 1, 11, 13, 1234567.5, 2000, 1);  // on commission, nothing paid
  addPayment(201, 2, 1, 0.4, 810, 1, 1);
  addCar(3, 0, 0, 0, 0, 0);  // no parties
  struct Case {
    int car;
    QString buyer, supplier;
  } cases[] = {
      {1, "Баланс с покупателем: 0,00 руб.", "Баланс с поставщиком: 100,00 руб. (нам должны)"},
      {2, "Баланс с покупателем: 1" + nb + "234" + nb + "567,10 руб. (нам должны)",
       "Баланс с комитентом: -2" + nb + "000,00 руб. (мы должны)"},
      {3, "Баланс с покупателем: нет", "Баланс с поставщиком: нет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.car);
    const PaymentBalanceTexts t = PaymentBalances(c.car);
    EXPECT_EQ(t.buyer, c.buyer);
    EXPECT_EQ(t.supplier, c.supplier);
  }
  // The labels follow the current car.
  goTo(1);
  EXPECT_EQ(w_->lbBBalance->text(), cases[0].buyer);
  EXPECT_EQ(w_->lbPBalance->text(), cases[0].supplier);
  EXPECT_FALSE(w_->lbBBalance->isHidden());
  goTo(3);
  EXPECT_EQ(w_->lbBBalance->text(), cases[2].buyer);
}

TEST_F(PayMain, NewPaymentsProposeTheRestInRoublesAndBecomeCurrent) {
  addCar(1, 1, 11, 13, 1000, 800);
  addPayment(101, 1, 1, 200, 810, 1, 1);
  addPayment(102, 1, 1, 10, 840, 30, 0);  // planned, in dollars: 300 roubles
  addPayment(103, 1, -1, 100, 810, 1, 1);
  EXPECT_DOUBLE_EQ(ProposedPaymentAmount(1, 1), 500);
  EXPECT_DOUBLE_EQ(ProposedPaymentAmount(1, -1), 700);
  goTo(1);
  QString proposed, payer, payee;
  ScriptedModal ok([&](QDialog& d) {
    auto& e = static_cast<TfmPayEdit&>(d);
    proposed = e.edSumm->text();
    payer = e.edPayer->text();
    payee = e.edPayee->text();
    QTest::mouseClick(e.frFormOK1->btOK, Qt::LeftButton);
  });
  w_->actBPayAdd->trigger();
  EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
  EXPECT_EQ(proposed, "500,00");  // as every amount is shown
  EXPECT_EQ(payer, "Иванов");
  EXPECT_EQ(payee, "Салон");
  const int id = one("SELECT ID FROM PAYMENTS WHERE CAR_ID=1 AND ID NOT IN (101, 102, 103)").toInt();
  EXPECT_NE(id, 0);
  EXPECT_EQ(CurrentPaymentID(*w_), id);
  EXPECT_EQ(w_->lbBBalance->text(), "Баланс с покупателем: 300,00 руб. (нам должны)");

  w_->actPPayAdd->trigger();
  EXPECT_EQ(proposed, "700,00");
  EXPECT_EQ(payer, "Салон");
  EXPECT_EQ(payee, "Завод");
  EXPECT_EQ(w_->lbPBalance->text(), "Баланс с поставщиком: 0,00 руб.");
}

TEST_F(PayMain, MissingPartiesAndPaymentAreRefused) {
  addCar(1, 1, 0, 0, 1000, 800);
  goTo(1);
  ScriptedModal never([](QDialog&) { ADD_FAILURE() << "no window without the parties"; });
  for (QAction* a : {w_->actBPayAdd, w_->actPPayAdd, w_->actBPayAddSeries}) a->trigger();
  EXPECT_EQ(errors(), (QStringList{"Не указан покупатель", "Не указан поставщик/комитент", "Не указан покупатель"}));
  messages_.shown.clear();
  w_->actPayEdit->setEnabled(true);  // as if a row had been current
  w_->actPayEdit->trigger();
  EXPECT_EQ(errors(), QStringList{"Не выбран платеж"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 0);
}

TEST_F(PayMain, EditDeleteAndSeries) {
  addCar(1, 1, 11, 13, 1000, 800);
  addPayment(101, 1, 1, 200, 810, 1, 0);
  goTo(1);
  ASSERT_TRUE(w_->gtvPayments->locate(101));
  ScriptedModal ok([&](QDialog& d) {
    auto& e = static_cast<TfmPayEdit&>(d);
    e.cbPayed->setChecked(true);
    QTest::mouseClick(e.frFormOK1->btOK, Qt::LeftButton);
  });
  w_->actPayEdit->trigger();
  EXPECT_EQ(one("SELECT IS_PAYED FROM PAYMENTS WHERE ID=101").toInt(), 1);
  EXPECT_EQ(CurrentPaymentID(*w_), 101);
  EXPECT_EQ(w_->lbBBalance->text(), "Баланс с покупателем: 800,00 руб. (нам должны)");

  // The series: Cancel writes nothing; OK writes every row in order with the dialog's terms.
  w_->actBPayAddSeries->trigger();
  EXPECT_EQ(seriesAsked_[1], "800");
  EXPECT_EQ(seriesAsked_[2], "810");
  series_ = {1, 840, 30.5, {{QDate(2024, 3, 1), 10, 1}, {QDate(2024, 4, 1), 16.25, 0}}};
  seriesOK_ = true;
  w_->actBPayAddSeries->trigger();
  db::Query q(db_.connection());
  q.setSql(
      "SELECT PAYMENT_DATE, SUMM, MONEY_TYPE, IS_PAYED, CURR_ID, CURR_RATE, PAY_DIR, CONTRAGENT_ID FROM PAYMENTS "
      "WHERE ID<>101 ORDER BY ID");
  q.open();
  QStringList rows;
  for (q.first(); !q.eof(); q.next()) {
    QStringList r;
    for (int i = 0; i < q.fieldCount(); ++i)
      r << (i == 0 ? q.value(i).toDateTime().toString("dd.MM.yyyy") : q.value(i).toString());
    rows << r.join(' ');
  }
  EXPECT_EQ(rows, (QStringList{"01.03.2024 10 1 1 840 30.5 1 11", "01.04.2024 16.25 1 0 840 30.5 1 11"}));

  // Delete asks first; "Нет" keeps the payment.
  ASSERT_TRUE(w_->gtvPayments->locate(101));
  messages_.answers = {MsgAnswer::No};
  w_->actPayDel->trigger();
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS WHERE ID=101").toInt(), 1);
  ASSERT_TRUE(w_->gtvPayments->locate(101));
  messages_.answers = {MsgAnswer::Yes};
  w_->actPayDel->trigger();
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS WHERE ID=101").toInt(), 0);
  EXPECT_EQ(w_->lbBBalance->text(), "Баланс с покупателем: 695,00 руб. (нам должны)");
}

}  // namespace

namespace {

TEST_F(PayMain, ASeriesIsWrittenWholeOrNotAtAll) {
  addCar(1, 1, 11, 13, 1000, 800);
  // The second row breaks the paid flag's domain: the first must not stay behind.
  PaymentSeries broken{0, 810, 1, {{QDate(2024, 3, 1), 10, 1}, {QDate(2024, 4, 1), 20, 2}}};
  EXPECT_ANY_THROW(InsertPaymentSeries(1, 11, broken));
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 0);
  broken.rows[1].is_payed = 0;
  InsertPaymentSeries(1, 11, broken);
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 2);
}

}  // namespace

namespace {

// A row of the series whose amount is 0 or below is no payment: OK refuses it with the payment
// editor's own message, naming the row's date, and the dialog stays open; nothing reaches
// PAYMENTS until every row has an amount.
TEST_F(PayMain, ASeriesRowWithoutAnAmountIsRefused) {
  addCar(1, 1, 11, 13, 900, 800);
  goTo(1);
  seriesDialog_ = true;
  QStringList refusals;
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPaySeries&>(d);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    w.edStart->setDate(QDate(2024, 3, 1));
    w.seCount->setValue(3);
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    ASSERT_EQ(w.tSeries->rowCount(), 3);  // 300 on 01.03, 01.04 and 01.05
    // The amount of a cell typed as the user types it; OK pressed while the cell is still being
    // edited (Ctrl+Enter) or after it was left (a click on the button).
    const auto typeAmount = [&](int row, const char* text) {
      // The main window behind takes the activation back on the offscreen platform.
      QApplication::setActiveWindow(&d);
      w.tSeries->setFocus();
      w.tSeries->setCurrentCell(row, 1);
      QTest::keyClick(w.tSeries, Qt::Key_F2);
      QWidget* editor = QApplication::focusWidget();
      ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, text);
    };
    const auto refused = [&](const char* how) {
      SCOPED_TRACE(how);
      ASSERT_EQ(messages_.shown.size(), 1u);
      EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
      refusals << messages_.shown[0].text;
      messages_.shown.clear();
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(w.tSeries->currentRow(), 1);  // the row to mend is the current one
      EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 0);
    };
    typeAmount(1, "-5000");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    refused("a negative amount, OK while typing");
    EXPECT_DOUBLE_EQ(w.tSeries->item(1, 1)->data(Qt::EditRole).toDouble(), -5000);
    typeAmount(1, "0");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
    refused("a zero amount");
    typeAmount(1, "250");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
  });
  w_->actBPayAddSeries->trigger();
  const QString refusal = "Введите сумму\r\n\r\nСумма платежа от 01.04.2024 должна быть больше нуля.";
  EXPECT_EQ(refusals, (QStringList{refusal, refusal}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 3);
  EXPECT_EQ(one("SELECT SUM(SUMM) FROM PAYMENTS").toDouble(), 850);
  EXPECT_EQ(one("SELECT MIN(SUMM) FROM PAYMENTS").toDouble(), 250);

  // Rows handed over by any other way are refused as well, before anything is written.
  try {
    InsertPaymentSeries(1, 11, {0, 810, 1, {{QDate(2024, 6, 1), 10, 0}, {QDate(2024, 7, 1), 0, 0}}});
    ADD_FAILURE() << "a row without an amount was written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromStdString(e.what()), "Введите сумму\r\n\r\nСумма платежа от 01.07.2024 должна быть больше нуля.");
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM PAYMENTS").toInt(), 3);
}

}  // namespace
