// The payment series: the computation as a table of cases, the refusals (every input ends),
// and the dialog driven as a user drives it, down to the rows the caller receives.

#include "records/kv_pay_series.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

QString describe(const std::vector<PaymentSeriesRow>& rows) {
  QStringList out;
  for (const auto& r : rows)
    out << r.pay_date.toString("dd.MM.yy") + u' ' + QString::number(r.pay_summ, 'f', 2) + (r.is_payed ? "+" : "");
  return out.join(", ");
}

QString refusalOf(const PaymentSeriesInput& in) {
  try {
    ComputePaymentSeries(in, QDate(2020, 1, 1), QDate(2030, 1, 1));
  } catch (const std::runtime_error& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

PaymentSeriesInput input(double total, double first, int basis, int countOrPeriodic, bool separate = true) {
  PaymentSeriesInput in;
  in.start = QDate(2025, 1, 10);
  in.total = total;
  in.first = first;
  in.basis = basis;
  if (basis == 1)
    in.count = countOrPeriodic;
  else
    in.periodic = countOrPeriodic;
  in.separateRemainder = separate;
  return in;
}

TEST(PaymentSeriesComputation, Cases) {
  struct Case {
    PaymentSeriesInput in;
    QString rows;
  } cases[] = {
      {input(1000, 100, 1, 4), "10.01.25 100.00+, 10.02.25 300.00, 10.03.25 300.00, 10.04.25 300.00"},
      {input(1000, 0, 1, 3), "10.01.25 333.33+, 10.02.25 333.33, 10.03.25 333.33, 10.04.25 0.01"},
      {input(1000, 0, 1, 3, false), "10.01.25 333.33+, 10.02.25 333.33, 10.03.25 333.34"},
      {input(1000, 0, 0, 400), "10.01.25 400.00+, 10.02.25 400.00, 10.03.25 200.00"},
      {input(1000, 0, 0, 400, false), "10.01.25 400.00+, 10.02.25 600.00"},
      // A first payment that is the whole: one row.
      {input(1000, 1000, 0, 400), "10.01.25 1000.00+"},
      {input(1000, 1000, 1, 5), "10.01.25 1000.00+"},
      // A periodic amount above what is left: the rest one period later, or added to the first.
      {input(1000, 900, 0, 400), "10.01.25 900.00+, 10.02.25 100.00"},
      {input(1000, 900, 0, 400, false), "10.01.25 1000.00+"},
      // Halves of a cent go to the even neighbour: 0.125 -> 0.12.
      {input(0.25, 0, 1, 2), "10.01.25 0.12+, 10.02.25 0.12, 10.03.25 0.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.toStdString());
    EXPECT_EQ(describe(ComputePaymentSeries(c.in, QDate(2020, 1, 1), QDate(2030, 1, 1))), c.rows);
  }
  // Twelve payments with a first payment: the first and eleven periodic rows.
  EXPECT_EQ(ComputePaymentSeries(input(1200, 100, 1, 12), {}, QDate(2030, 1, 1)).size(), 12u);
  // Calendar months from the start, the day clipped to the month's end; every second month.
  auto in = input(300, 0, 1, 3);
  in.start = QDate(2024, 1, 31);
  in.period = 1;
  EXPECT_EQ(describe(ComputePaymentSeries(in, {}, QDate(2030, 1, 1))),
            "31.01.24 100.00+, 29.02.24 100.00, 31.03.24 100.00");
  in.period = 2;
  EXPECT_EQ(describe(ComputePaymentSeries(in, {}, QDate(2030, 1, 1))),
            "31.01.24 100.00+, 31.03.24 100.00, 31.05.24 100.00");
}

TEST(PaymentSeriesComputation, RefusalsAllEnd) {
  const QString tooMany = "Слишком много платежей: больше 1000";
  struct Case {
    PaymentSeriesInput in;
    QString message;
  } cases[] = {
      {input(0, 0, 1, 3), "Неверное значение общей суммы"},
      {input(100, 200, 1, 3), "Неверное значение первого взноса\r\n\r\nПервый взнос не может превышать общую сумму"},
      {input(-100, 0, 1, 3), "Неверное значение общей суммы"},  // an overpaid buyer's total
      {input(100, -10, 1, 3), "Неверное значение первого взноса"},
      {input(100, 0, 1, 0), "Неверное значение количества проплат"},
      {input(100, 10, 1, 1), "Неверное значение количества проплат\r\n\r\nПервый взнос - одна из оплат"},
      {input(100, 0, 0, 0), "Неверное значение суммы период. взноса"},
      {input(100, 0, 0, -5), "Неверное значение суммы период. взноса"},
      {input(1000000, 0, 0, 1), tooMany},   // a million rows
      {input(1e12, 0, 1, 100), QString()},  // large, yet a hundred rows: fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    EXPECT_EQ(refusalOf(c.in), c.message);
  }
  auto tiny = input(1e9, 0, 0, 1);
  tiny.periodic = 1e-300;
  EXPECT_EQ(refusalOf(tiny), tooMany);
  auto early = input(100, 0, 1, 3);
  early.start = QDate(2019, 12, 31);
  EXPECT_EQ(refusalOf(early), "Неверная дата начала серии");
  early.start = QDate(2030, 1, 2);
  EXPECT_EQ(refusalOf(early), "Неверная дата начала серии");
  early.start = QDate(2030, 1, 1);  // both bounds inclusive
  EXPECT_EQ(refusalOf(early), "");
}

class PaySeriesWindow : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    RegistrySettings().clear();  // the count and period of an earlier test
    CurrentUserID = 1;
    NationalCurrencyID = 810;
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1 WHERE ID=810");
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  static void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
};

TEST_F(PaySeriesWindow, ComputedRowsReachTheCaller) {
  exec("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (840, 810, '10.01.2025', 90.5)");
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPaySeries&>(d);
    d.show();
    EXPECT_EQ(w.windowTitle(), "Добавить серию платежей");
    EXPECT_EQ(w.edTotal->text(), QString::fromUtf8("1\u00A0000,00"));
    EXPECT_FALSE(w.lbOwed->isVisible());
    EXPECT_EQ(w.edStart->date(), QDate(2025, 1, 10));
    EXPECT_FALSE(w.frFormOK1->actFormOK->isEnabled());
    EXPECT_FALSE(w.edRate->isEnabled());
    // The count of payments: three.
    w.seCount->setFocus();
    w.seCount->selectAll();
    QTest::keyClicks(w.seCount, "3");
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    EXPECT_EQ(w.tSeries->rowCount(), 4);
    EXPECT_EQ(w.lbCount->text(), "Кол-во: 4");
    EXPECT_EQ(w.lbSum->text(), QString::fromUtf8("1\u00A0000,00"));
    // A wrong input is refused and the rows stay.
    type(w.edFirst, "2000");
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    EXPECT_EQ(messages_.texts().value(0),
              "Неверное значение первого взноса\r\n\r\nПервый взнос не может превышать общую сумму");
    EXPECT_EQ(w.tSeries->rowCount(), 4);
    type(w.edFirst, "100");
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    EXPECT_EQ(w.tSeries->rowCount(), 3);  // the first payment and two of 450
    EXPECT_TRUE(w.frFormOK1->actFormOK->isEnabled());
    // The user changes the last amount in the grid.
    w.tSeries->item(2, 1)->setData(Qt::EditRole, 451.5);
    EXPECT_EQ(w.lbSum->text(), QString::fromUtf8("1\u00A0001,50"));
    EXPECT_EQ(w.tSeries->item(1, 1)->data(Qt::DisplayRole).toDouble(), 450);
    // Dollars: the day's rate comes in and may be changed.
    w.cbCurr->setCurrentIndex(w.cbCurr->findData(840));
    EXPECT_EQ(w.edRate->text(), "90,5");
    EXPECT_TRUE(w.edRate->isEnabled());
    w.cbMoneyType->setCurrentIndex(1);
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
  });
  PaymentSeries s;
  ASSERT_TRUE(RunPaymentSeries(QDateTime(QDate(2025, 1, 10), QTime(0, 0)), 1000, 810, s));
  EXPECT_EQ(s.moneyType, 1);
  EXPECT_EQ(s.currencyID, 840);
  EXPECT_DOUBLE_EQ(s.rate, 90.5);
  EXPECT_EQ(describe(s.rows), "10.01.25 100.00+, 10.02.25 450.00, 10.03.25 451.50");
}

TEST_F(PaySeriesWindow, ACurrencyWithoutARateIsRefusedOnOK) {
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPaySeries&>(d);
    d.show();
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    w.cbCurr->setCurrentIndex(w.cbCurr->findData(978));
    EXPECT_EQ(w.edRate->text(), "");
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
    EXPECT_EQ(messages_.texts(), QStringList{"Введите курс валюты"});
    EXPECT_TRUE(w.isVisible());
    // Back to roubles: the rate is 1 on OK.
    w.cbCurr->setCurrentIndex(w.cbCurr->findData(810));
    w.edRate->clear();
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
  });
  PaymentSeries s;
  ASSERT_TRUE(RunPaymentSeries(QDateTime(QDate(2025, 1, 10), QTime(0, 0)), 1200, 810, s));
  EXPECT_DOUBLE_EQ(s.rate, 1);
  EXPECT_EQ(s.rows.size(), 12u);
}

TEST_F(PaySeriesWindow, AnOverpaidBuyerOwesNothing) {
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPaySeries&>(d);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    // Paid 25 000 more than the price: nothing to spread, never a negative total.
    EXPECT_EQ(w.edTotal->text(), "0,00");
    EXPECT_TRUE(w.lbOwed->isVisible());
    EXPECT_EQ(w.lbOwed->text(), "Покупатель ничего не должен: его платежи уже покрывают цену продажи автомобиля.");
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    EXPECT_EQ(messages_.texts(),
              QStringList{"Неверное значение общей суммы\r\n\r\nПокупатель ничего не должен: его платежи уже "
                          "покрывают цену продажи автомобиля."});
    EXPECT_EQ(w.tSeries->rowCount(), 0);
    EXPECT_FALSE(w.frFormOK1->actFormOK->isEnabled());
    // The user may still plan payments of an amount he types.
    type(w.edTotal, "3000");
    w.seCount->setValue(3);
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    EXPECT_EQ(w.tSeries->rowCount(), 3);
    w.tSeries->setFocus();  // the typed total is shown as every amount is
    EXPECT_EQ(w.edTotal->text(), QString::fromUtf8("3\u00A0000,00"));
    d.setProperty("tag", 0);
  });
  PaymentSeries s;
  EXPECT_FALSE(RunPaymentSeries(QDateTime(QDate(2025, 1, 10), QTime(0, 0)), -25000, 810, s));
}

TEST_F(PaySeriesWindow, RowsAddedByHandStayInDateOrderAndPaidIsATick) {
  ScriptedModal run([&](QDialog& d) {
    auto& w = static_cast<TfmPaySeries&>(d);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    w.seCount->setValue(2);
    QTest::mouseClick(w.btCalc, Qt::LeftButton);
    ASSERT_EQ(w.tSeries->rowCount(), 2);  // 10.01 and 10.02, 600 each
    // "Оплачено" is a check box: the first row ticked, a click on the second ticks it.
    EXPECT_EQ(w.tSeries->item(0, 2)->checkState(), Qt::Checked);
    EXPECT_EQ(w.tSeries->item(1, 2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(w.tSeries->item(1, 2)->text(), "");
    // A row by the key: one period after the last, its amount edited at once.
    w.tSeries->setFocus();
    QTest::keyClick(w.tSeries, Qt::Key_Insert);
    ASSERT_EQ(w.tSeries->rowCount(), 3);
    EXPECT_EQ(w.tSeries->item(2, 0)->data(Qt::EditRole).toDate(), QDate(2025, 3, 10));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClicks(editor, "150,5");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the cell takes the amount once the key is handled
    EXPECT_DOUBLE_EQ(w.tSeries->item(2, 1)->data(Qt::EditRole).toDouble(), 150.5);
    EXPECT_EQ(w.lbCount->text(), "Кол-во: 3");
    EXPECT_EQ(w.lbSum->text(), QString::fromUtf8("1\u00A0350,50"));
    // Its date moved before the others: the row goes to its place.
    w.tSeries->item(2, 0)->setData(Qt::EditRole, QDate(2025, 1, 5));
    EXPECT_EQ(w.tSeries->item(0, 0)->data(Qt::EditRole).toDate(), QDate(2025, 1, 5));
    EXPECT_DOUBLE_EQ(w.tSeries->item(0, 1)->data(Qt::EditRole).toDouble(), 150.5);
    EXPECT_EQ(w.tSeries->currentRow(), 0);
    // A row by the button, then the current row deleted by Ctrl+Delete.
    QTest::mouseClick(w.btAddRow, Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_EQ(w.tSeries->rowCount(), 4);
    w.tSeries->setCurrentCell(3, 0);
    QTest::keyClick(w.tSeries, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(w.tSeries->rowCount(), 3);
    w.tSeries->item(2, 2)->setCheckState(Qt::Checked);
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
  });
  PaymentSeries s;
  ASSERT_TRUE(RunPaymentSeries(QDateTime(QDate(2025, 1, 10), QTime(0, 0)), 1200, 810, s));
  EXPECT_EQ(describe(s.rows), "05.01.25 150.50, 10.01.25 600.00+, 10.02.25 600.00+");
}

}  // namespace
