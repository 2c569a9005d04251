/*
 * Works out what stands open between the firm and a car's buyer and supplier, proposes amounts for
 * new payments, and runs the commands that add, edit and delete payments. An add command takes the
 * car and its parties from qMainData, an edit or delete takes the payment id from the grid; the
 * ids go to a launcher in PaymentWindows, and afterwards the cars list and the balance labels are
 * refreshed. The amounts are read by SQL from MAINBASE and PAYMENTS, not from the shared datasets.
 * The add commands call ReopenDetails first, because they read qMainData right after it.
 */
#include "core/kv_main_payments.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "platform/db/db.h"
#include "platform/grid/grid_view.h"

namespace {
QString num(int n) { return QString::number(n); }
// Leaves the command by an exception, so the code after a refusal may rely on the id it tested
// being non-zero.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// The payments table does not repaint while a command changes its rows; it does again on
// every way out.
class PaintingSuspended {
 public:
  explicit PaintingSuspended(QWidget* w) : w_(w) { w_->setUpdatesEnabled(false); }
  // Painting is switched on whatever its state was before, so two of these must not be nested on
  // one widget: the inner one would end the outer one's pause.
  ~PaintingSuspended() { w_->setUpdatesEnabled(true); }

 private:
  QWidget* w_;
};

// Positive means money owed to the firm, negative money it owes. The sign is taken after rounding,
// so a remainder that rounds to zero gets neither suffix.
QString balanceText(double balance) {
  const double b = RoundMoney(balance);
  QString text = FormatMoney(b) + u' ' + NationalCurrencyName;
  if (b > 0) text += QStringLiteral(" (нам должны)");
  if (b < 0) text += QStringLiteral(" (мы должны)");
  return text;
}

int mainDataInt(const char* column) { return VarToIntDef(dmMain->qMainData.value(QString::fromLatin1(column))); }

// Record numbers start at 1. When no row has the id, the dataset is left on its last row; an empty
// one is not touched.
void locatePayment(int id) {
  db::Query& q = dmMain->qPayments;
  for (int r = 1; r <= q.recordCount(); ++r) {
    q.setRecNo(r);
    if (VarToIntDef(q.value(QStringLiteral("ID"))) == id) break;
  }
}

// After a payment was stored: the list, the details, and the payment current again.
void showStoredPayment(TfmMain& main, int id) {
  main.RefreshCars(false);
  dmMain->ReopenDetails();
  // Lets events queued by the refresh run before the payment is located; handled later, they could
  // move the current row away again.
  QCoreApplication::processEvents();
  locatePayment(id);
  main.gtvPayments->reload();
  main.gtvPayments->locate(id);
  UpdatePaymentBalances(main);
}
}  // namespace

// NaN and infinity are shown as zero.
QString FormatMoney(double amount) { return fmt::money(std::isfinite(amount) ? amount : 0); }

PaymentBalanceTexts PaymentBalances(int carID) {
  const QString car = num(carID);
  const QString from = QStringLiteral(" from mainbase where id=") + car;
  PaymentBalanceTexts t;
  if (GetSQLInt(QStringLiteral("select buyer_id") + from) != 0) {
    // Price less paid: a sale at 500000 with 300000 paid gives 200000, which the buyer still owes.
    const double balance =
        GetSQLFloat(QStringLiteral("select sale_price_nat") + from) -
        GetSQLFloat(
            QStringLiteral("select sum(pay_sum_nat) from payments where (is_payed=1) and (pay_dir=1) and (car_id=") +
            car + u')');
    t.buyer = QStringLiteral("Баланс с покупателем: ") + balanceText(balance);
  } else {
    t.buyer = QStringLiteral("Баланс с покупателем: нет");
  }
  if (GetSQLInt(QStringLiteral("select supplier_id") + from) != 0) {
    // Subtracted the other way round, so that the sign keeps its meaning: a purchase at 400000
    // with 250000 paid gives -150000, which the firm still owes.
    const double balance =
        GetSQLFloat(
            QStringLiteral("select sum(pay_sum_nat) from payments where (is_payed=1) and (pay_dir=-1) and (car_id=") +
            car + u')') -
        GetSQLFloat(QStringLiteral("select in_price_nat") + from);
    // Changes only the label; the sum is worked out alike for both.
    const bool commission = GetSQLInt(QStringLiteral("select is_used") + from) != 0;
    t.supplier = (commission ? QStringLiteral("Баланс с комитентом: ") : QStringLiteral("Баланс с поставщиком: ")) +
                 balanceText(balance);
  } else {
    t.supplier = QStringLiteral("Баланс с поставщиком: нет");
  }
  return t;
}

void UpdatePaymentBalances(TfmMain& main) {
  if (!dmMain || !dmMain->qCarsView.isOpen()) return;
  const PaymentBalanceTexts t = PaymentBalances(dmMain->CurrentCarID);
  main.lbBBalance->setText(t.buyer);
  main.lbPBalance->setText(t.supplier);
  main.lbBBalance->show();
  main.lbPBalance->show();
}

// Direction 1 takes the sale price and any other value the purchase price, while the sum filters
// on the direction as given. The result goes below zero once the payments exceed the price.
double ProposedPaymentAmount(int carID, int direction) {
  const QString car = num(carID);
  const QString price = direction == 1 ? QStringLiteral("SALE_PRICE_NAT") : QStringLiteral("IN_PRICE_NAT");
  return GetSQLFloat(QStringLiteral("SELECT ") + price + QStringLiteral(" FROM MAINBASE WHERE ID=") + car) -
         GetSQLFloat(QStringLiteral("SELECT SUM(PAY_SUM_NAT) FROM PAYMENTS WHERE (CAR_ID=") + car +
                     QStringLiteral(") AND (PAY_DIR=") + num(direction) + u')');
}

// Unlike ProposedPaymentAmount, this picks the payments by counterparty and not by direction.
double SeriesFullAmount(int carID, int buyerID) {
  const QString car = num(carID);
  return GetSQLFloat(QStringLiteral("select sale_price_nat from mainbase where id=") + car) -
         GetSQLFloat(QStringLiteral("select sum(pay_sum_nat) from payments where (car_id=") + car +
                     QStringLiteral(") and (contragent_id=") + num(buyerID) + u')');
}

// The negated comparison also catches NaN, for which a test for "<= 0" would be false.
int FirstRowWithoutAmount(const PaymentSeries& series) {
  for (std::size_t i = 0; i < series.rows.size(); ++i)
    if (!(series.rows[i].pay_summ > 0)) return static_cast<int>(i);
  return -1;
}

QString MissingAmountText(const PaymentSeriesRow& row) {
  return QStringLiteral("Введите сумму\r\n\r\nСумма платежа от %1 должна быть больше нуля.")
      .arg(fmt::date(row.pay_date));
}

void InsertPaymentSeries(int carID, int buyerID, const PaymentSeries& s) {
  // Checked over the whole series before the transaction starts, so a bad row in the middle costs
  // no insert.
  if (const int bad = FirstRowWithoutAmount(s); bad >= 0)
    throw std::runtime_error(MissingAmountText(s.rows[static_cast<std::size_t>(bad)]).toStdString());
  db::Transaction tr(dmMain->dbMain);
  for (const PaymentSeriesRow& row : s.rows)
    RunSQL(QStringLiteral("insert into payments(id,car_id,contragent_id,payment_date,summ,money_type,is_payed,curr_id,"
                          "curr_rate,pay_dir)\rvalues(gen_id(get_id,1),") +
           num(carID) + u',' + num(buyerID) + u',' + SqlDate(QDateTime(row.pay_date, QTime(0, 0))) + u',' +
           SqlFloat(row.pay_summ) + u',' + num(s.moneyType) + u',' + SqlInt(row.is_payed) + u',' + num(s.currencyID) +
           u',' + SqlFloat(s.rate) + QStringLiteral(",1)"));
  tr.commit();
}

void AddCarPayment(TfmMain& main, const PaymentWindows& windows, int direction) {
  dmMain->ReopenDetails();
  if (dmMain->qMainData.isEmpty()) return;
  const int car = mainDataInt("ID");
  int payer = 0, payee = 0;
  if (direction == 1) {
    payer = mainDataInt("BUYER_ID");
    payee = mainDataInt("SELLER_ID");
    if (payer == 0) refuse("Не указан покупатель");
    if (payee == 0) refuse("Не указан продавец");
  } else {
    payer = mainDataInt("SELLER_ID");
    payee = mainDataInt("SUPPLIER_ID");
    if (payer == 0) refuse("Не указан продавец");
    if (payee == 0) refuse("Не указан поставщик/комитент");
  }
  const double amount = ProposedPaymentAmount(car, direction);
  int id = 0;
  bool stored = false;
  {
    // The pause ends with the window, so the table paints again before showStoredPayment reloads
    // it.
    PaintingSuspended quiet(main.gtvPayments);
    stored = windows.newPayment(car, payer, payee, id, amount, direction);
  }
  if (stored) showStoredPayment(main, id);
}

void AddBuyerPaymentSeries(TfmMain& main, const PaymentWindows& windows) {
  dmMain->ReopenDetails();
  if (dmMain->qMainData.isEmpty()) return;
  const int car = mainDataInt("ID");
  const int buyer = mainDataInt("BUYER_ID");
  if (buyer == 0) refuse("Не указан покупатель");
  // Refreshes on every way out from here: OK, cancel or a failed insert. It is declared before the
  // painting pause and therefore destroyed after it, when the table paints again. Errors are
  // swallowed, since an exception leaving a destructor would end the program.
  struct RefreshAfter {
    TfmMain& main;
    ~RefreshAfter() {
      try {
        main.RefreshCars(false);
        UpdatePaymentBalances(main);
      } catch (...) {
      }
    }
  } refresh{main};
  PaintingSuspended quiet(main.gtvPayments);
  PaymentSeries series;
  if (windows.series(ServerToday(), SeriesFullAmount(car, buyer), NationalCurrencyID, series))
    InsertPaymentSeries(car, buyer, series);
}

int CurrentPaymentID(TfmMain& main) {
  const int row = main.gtvPayments->currentSourceRow();
  return row >= 0 ? VarToIntDef(main.gtvPayments->value(row, QStringLiteral("ID"))) : 0;
}

void EditCurrentPayment(TfmMain& main, const PaymentWindows& windows) {
  const int id = CurrentPaymentID(main);
  if (id == 0) refuse("Не выбран платеж");
  bool changed = false;
  {
    PaintingSuspended quiet(main.gtvPayments);
    changed = windows.editPayment(id);
  }
  if (changed) showStoredPayment(main, id);
}

void DeleteCurrentPayment(TfmMain& main, const PaymentWindows& windows) {
  const int id = CurrentPaymentID(main);
  // Unlike the edit command, this one ends silently without a current payment.
  if (id == 0) return;
  if (windows.deletePayment(id)) {
    main.RefreshCars(false);
    dmMain->ReopenDetails();
    main.gtvPayments->reload();
    UpdatePaymentBalances(main);
  }
}

void ConnectPaymentCommands(TfmMain& main, PaymentWindows windows) {
  // The handlers outlive this call, so they share one copy of the launchers. The window is held by
  // plain pointer and must outlive its connections.
  auto w = std::make_shared<PaymentWindows>(std::move(windows));
  TfmMain* m = &main;
  if (w->newPayment) {
    main.ConnectCommand(main.actBPayAdd, [m, w] { AddCarPayment(*m, *w, 1); });
    main.ConnectCommand(main.actPPayAdd, [m, w] { AddCarPayment(*m, *w, -1); });
  }
  if (w->series) main.ConnectCommand(main.actBPayAddSeries, [m, w] { AddBuyerPaymentSeries(*m, *w); });
  if (w->editPayment) {
    main.ConnectCommand(main.actPayEdit, [m, w] { EditCurrentPayment(*m, *w); });
    // Goes through the action, so a double click obeys its enabled state and runs the same handler
    // as the command.
    QObject::connect(main.gtvPayments, &grid::GridView::rowActivated, main.actPayEdit, [m] {
      if (m->actPayEdit->isEnabled()) m->actPayEdit->trigger();
    });
  }
  if (w->deletePayment) main.ConnectCommand(main.actPayDel, [m, w] { DeleteCurrentPayment(*m, *w); });
  if (w->schedule) main.ConnectCommand(main.actPaySched, [w] { w->schedule(); });
}
