// The payment calendar: the statements it builds (the filter, the period shortcuts, a
// selection beyond the server's IN-list limit), and the window on a real database.

#include "records/kv_pay_sched.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "platform/grid/grid_view.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

const QString kBase =
    "select p.*, c.name as contragent, m.marka_model || ', кузов №' || m.body_n as car, (1-is_payed)*2 + 1 as "
    "options, 0 as event_type\rfrom payments p\rleft join contragents c on c.id=p.contragent_id\rleft join mainbase m "
    "on m.id=p.car_id";

TEST(PaySchedSql, FilterAndStatements) {
  EXPECT_EQ(PaySchedIdList({}), "0");
  EXPECT_EQ(PaySchedIdList({1, 22, 333}), "1,22,333");
  // Past 100 characters every comma breaks the line.
  QList<int> many;
  for (int i = 0; i < 30; ++i) many << 100000 + i;
  const QStringList lines = PaySchedIdList(many).split('\r');
  EXPECT_GT(lines[0].size(), 100);
  EXPECT_LT(lines[0].size(), 110);
  EXPECT_EQ(lines.size(), 31 - lines[0].count(','));  // the first line ends with its comma
  EXPECT_EQ(lines.back(), "100029");

  struct Case {
    bool selected;
    QList<int> ids;
    bool paid;
    QString filter;
  } cases[] = {
      {false, {}, true, ""},
      {false, {5}, false, "where (p.is_payed = 0)"},
      {true, {}, true, "where (p.contragent_id in (0))\r"},
      {true, {7, 9}, false, "where (p.contragent_id in (7,9))\r and (p.is_payed = 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PaySchedFilter(c.selected, c.ids, c.paid), c.filter);

  EXPECT_EQ(PaySchedAllSql(""), kBase + "\r\r order by p.id");
  EXPECT_EQ(
      PaySchedPeriodSql("where (p.is_payed = 0)", QDate(2025, 1, 1), QDate(2025, 1, 9)),
      kBase + "\rwhere (p.is_payed = 0)\r and (payment_date between '01.01.2025' and '09.01.2025')\r order by p.id");
  EXPECT_EQ(PaySchedPeriodSql("", QDate(2025, 1, 1), QDate(2025, 1, 1)),
            kBase + "\r\rwhere (payment_date between '01.01.2025' and '01.01.2025')\r order by p.id");
}

TEST(PaySchedSql, PeriodShortcuts) {
  struct Case {
    int kind;
    QDate today, first, last;
  } cases[] = {
      {0, QDate(2025, 3, 12), QDate(2025, 3, 12), QDate(2025, 3, 12)},
      {1, QDate(2025, 3, 12), QDate(2025, 3, 10), QDate(2025, 3, 16)},  // a Wednesday: Monday to Sunday
      {1, QDate(2025, 3, 16), QDate(2025, 3, 10), QDate(2025, 3, 16)},  // a Sunday ends its week
      {1, QDate(2025, 1, 1), QDate(2024, 12, 30), QDate(2025, 1, 5)},
      {2, QDate(2024, 2, 10), QDate(2024, 2, 1), QDate(2024, 2, 29)},
      {2, QDate(2025, 12, 31), QDate(2025, 12, 1), QDate(2025, 12, 31)},
  };
  for (const auto& c : cases) {
    QDate first, last;
    PaySchedPeriod(c.kind, c.today, first, last);
    EXPECT_EQ(first, c.first) << c.kind;
    EXPECT_EQ(last, c.last) << c.kind;
  }
}

TEST(PaySchedSql, LargeSelectionsSplitTheInList) {
  QList<int> ids;
  for (int i = 1; i <= 3001; ++i) ids << i;
  const QString f = PaySchedFilter(true, ids, true);
  EXPECT_TRUE(f.startsWith("where ((p.contragent_id in (1,2,")) << f.left(60).toStdString();
  EXPECT_EQ(f.count("p.contragent_id in ("), 3);
  EXPECT_TRUE(f.endsWith(")\ror (p.contragent_id in (3001)))\r")) << f.right(60).toStdString();
}

class PaySched : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    RegistrySettings().clear();
    CurrentUserID = 1;
    today_ = ServerToday().date();
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Петров', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Сидоров', 2)");
    exec(
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, BODY_N) "
        "VALUES (100, 1, 0, 0, 0, 'ВАЗ 2107', 'B123')");
    // Ivanov: paid on the 1st, unpaid on the 5th; Petrov: unpaid on the 9th and the 20th.
    pay(1, 11, 1, 1);
    pay(2, 11, 5, 0);
    pay(3, 12, 9, 0);
    pay(4, 12, 20, 0);
    pay(5, 13, 1, 1);
  }
  void TearDown() override {
    window_.reset();
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QDate day(int d) const { return QDate(today_.year(), today_.month(), d); }
  void pay(int id, int party, int d, int payed) {
    exec(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, "
                        "CURR_RATE, IS_PAYED, MONEY_TYPE) VALUES (%1, 100, %2, 1, '%3', 10, 810, 1, %4, 0)")
             .arg(id)
             .arg(party)
             .arg(day(d).toString("dd.MM.yyyy"))
             .arg(payed));
  }
  TfmPaySched& open() {
    window_ = std::make_unique<TfmPaySched>();
    window_->show();
    QCoreApplication::processEvents();
    return *window_;
  }
  QList<int> shownIds() {
    QList<int> ids;
    for (int r = 0; r < window_->qPeriod.recordCount(); ++r) ids << window_->qPeriod.valueAt(r, 0).toInt();
    return ids;
  }
  // Clicks the day of the shown month in the calendar, as the user does.
  void clickDay(int d, Qt::KeyboardModifiers mods = {}) {
    auto* view = window_->dnMain->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* m = view->model();
    // Below the row of weekday names (the calendar shows no week numbers), the first cell with
    // the number, row by row, is in the month itself for days below 23.
    for (int r = 0; r < m->rowCount(); ++r)
      for (int c = 0; c < m->columnCount(); ++c) {
        const QModelIndex i = m->index(r, c);
        if (m->data(i).toString() == QString::number(d) && r > 0) {
          QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(i).center());
          return;
        }
      }
    FAIL() << "no day " << d;
  }

  QDate today_;
  std::unique_ptr<TfmPaySched> window_;
};

TEST_F(PaySched, DaysFiltersAndPeriods) {
  TfmPaySched& w = open();
  EXPECT_EQ(w.windowTitle(), "График платежей");
  EXPECT_EQ(w.FirstDate, today_);
  EXPECT_EQ(w.LastDate, today_);
  // Unpaid only at start: paid days are not marked.
  EXPECT_EQ(w.PaymentDays, (QSet<QDate>{day(5), day(9), day(20)}));
  EXPECT_FALSE(w.lvContragents->isEnabled());
  // Sidorov has no debts; the others are drawn red.
  ASSERT_EQ(w.lvContragents->count(), 3);
  for (int r = 0; r < 3; ++r) {
    const auto* it = w.lvContragents->item(r);
    EXPECT_EQ(it->foreground().color() == Qt::red, it->text() != "Сидоров") << it->text().toStdString();
  }

  clickDay(1);
  clickDay(5, Qt::ControlModifier);
  clickDay(9, Qt::ControlModifier);
  EXPECT_EQ(w.FirstDate, day(1));
  EXPECT_EQ(w.LastDate, day(9));
  EXPECT_EQ(shownIds(), (QList<int>{2, 3}));
  QTest::mouseClick(w.cbShowPaid, Qt::LeftButton, {}, QPoint(5, w.cbShowPaid->height() / 2));
  EXPECT_EQ(shownIds(), (QList<int>{1, 2, 3, 5}));
  EXPECT_TRUE(w.PaymentDays.contains(day(1)));

  w.actMonth->trigger();
  EXPECT_EQ(w.FirstDate, day(1));
  EXPECT_EQ(w.LastDate, day(1).addMonths(1).addDays(-1));
  EXPECT_EQ(shownIds(), (QList<int>{1, 2, 3, 4, 5}));
  w.actToday->trigger();
  EXPECT_EQ(w.FirstDate, today_);
  EXPECT_EQ(w.LastDate, today_);

  // Chosen counterparties only; none chosen shows nothing.
  w.actMonth->trigger();
  w.rbSelected->click();
  EXPECT_TRUE(w.lvContragents->isEnabled());
  EXPECT_TRUE(shownIds().isEmpty());
  // The search finds Petrov and goes on past him to the next match, round to the first.
  w.edSearch->setText("ОВ");
  w.btFind->click();
  EXPECT_EQ(w.lvContragents->currentItem()->text(), "Иванов");
  w.btFind->click();
  EXPECT_EQ(w.lvContragents->currentItem()->text(), "Петров");
  w.btFind->click();
  w.btFind->click();
  EXPECT_EQ(w.lvContragents->currentItem()->text(), "Иванов");
  w.lvContragents->currentItem()->setSelected(true);
  EXPECT_EQ(shownIds(), (QList<int>{1, 2}));
}

TEST_F(PaySched, AnyNumberOfChosenCounterparties) {
  // More than the server takes in one IN list, and more than one statement could name at all.
  constexpr int n = 10000;
  // Names sort before the three of the fixture so that their rows come first.
  db::Transaction tr(db_.connection());
  for (int i = 0; i < n; ++i)
    exec(QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (%1, 'А%2', 0)").arg(100000 + i).arg(i));
  for (int i = 0; i < n; ++i)
    exec(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, "
                        "CURR_RATE, IS_PAYED, MONEY_TYPE) VALUES (%1, 100, %2, 1, '%3', 1, 810, 1, 0, 0)")
             .arg(200000 + i)
             .arg(100000 + i)
             .arg(day(2).toString("dd.MM.yyyy")));
  tr.commit();
  TfmPaySched& w = open();
  w.actMonth->trigger();
  w.rbSelected->click();
  ASSERT_EQ(w.lvContragents->count(), n + 3);
  w.lvContragents->selectAll();
  for (const char* name : {"Иванов", "Петров", "Сидоров"})
    w.lvContragents->findItems(QString::fromUtf8(name), Qt::MatchExactly).front()->setSelected(false);
  EXPECT_EQ(w.SelectedContragents().size(), n);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join('|').toStdString();
  // Only the chosen counterparties' payments are listed and marked.
  EXPECT_EQ(w.gPaySched->shownRowCount(), n);
  for (int r : w.gPaySched->model()->shownRows()) EXPECT_GE(w.gPaySched->value(r, "ID").toInt(), 200000);
  EXPECT_TRUE(w.PaymentDays.contains(day(2)));
}

}  // namespace
