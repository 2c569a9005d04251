// Times the sale of many selected stock cars at once, beside a plain program on the Firebird
// client's own interface (bench/raw_client) in the same run:
//   - the sale: every statement the sale window's OK writes, in one transaction: each car's own
//     values with the common sale data (one statement per car, by its id, which also locks the
//     row and checks the car is still in stock), the buyer's and the supplier's payment rows;
//   - the baseline: the raw client's UPDATE of the same rows with the common sale data,
//     addressed by their ids;
//   - for the record, the former common statement "... WHERE ID IN (SELECT SELID FROM USERSEL
//     ...)", which Firebird 3 answers by reading all of MAINBASE, through the raw client.
// Prints the medians, the ratios to the baseline, how many transactions one run of each started
// (the database's next transaction number before and after) and whether the sale changed
// exactly the rows the baseline changes. The cars are put back as they were after every run,
// outside the timing.
//
//   sale_bench FILE [--cars N] [--sell M]
//
// A local FILE that does not exist is made with the realistic data set of N cars (100000 by
// default); M cars are sold at once (200 by default).

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "bench/data_gen.h"
#include "bench/raw_client.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"
#include "records/kv_sale_logic.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 5;

// A question during the sale (a car without a list price has nothing to pay) is answered at
// once instead of waiting for a user.
class Answering : public Messages {
 public:
  int shown = 0;
  MsgAnswer show(MsgKind, const QString&, MsgButtons buttons, const QString&) override {
    ++shown;
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
  }
};

// The columns a sale changes, saved before the runs and written back after each.
const QStringList kRestored = {
    "PLACE_ID",      "SALE_ID",       "SALE_DATE",     "SALE_PRICE",    "SALE_PRICE_CURR_ID", "SALE_PRICE_CURR_RATE",
    "TRANSIT_N",     "TRANSIT_DATE2", "SELLER_ID",     "S_PROXY_ID",    "S_REASON",           "BUYER_ID",
    "B_PROXY_ID",    "B_REASON",      "SALE_NSP_RATE", "SALE_CALC_NSP", "SALE_NDS_RATE",      "SALE_CALC_NDS",
    "PROP_DOC_NAME", "PROP_DOC_N",    "IS_WHOLE_SALE", "ADVERT_ID",     "WORKER_ID",          "IS_CREDIT",
    "RESERVE_TO",    "PAY_WAIT_DATE"};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  RegistrySettings().clear();
  const QStringList args = app.arguments().mid(1);
  QString file;
  int cars = 100000, sell = 200;
  if (!bench::readArguments(args, file, {{QStringLiteral("--cars"), &cars}, {QStringLiteral("--sell"), &sell}})) {
    std::fprintf(stderr, "usage: sale_bench FILE [--cars N] [--sell M]\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  ReadConnectIni();
  if (!bench::ensureGeneratedDatabase(file, ConnectUser, ConnectPassword, cars)) return 1;

  Answering answering;
  Messages::setInstance(&answering);
  TdmMain dm(true);
  dmMain = &dm;
  dm.SetDBPath(file);
  dm.Connect();
  CurrentUserID = 1;
  db::Connection& c = dm.dbMain;
  rawfb::Connection rc(
      {c.params().database.toStdString(), c.params().user.toStdString(), c.params().password.toStdString()});
  const int total = c.scalar(QStringLiteral("SELECT COUNT(*) FROM MAINBASE")).toInt();

  // The cars: stock cars priced in the national currency, so that no rate is asked for.
  QList<int> ids;
  {
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT FIRST %1 ID FROM MAINBASE WHERE PLACE_ID=0 AND OUT_PRICE_CURR_ID=%2 ORDER BY ID")
                 .arg(sell)
                 .arg(NationalCurrencyID));
    q.open();
    for (q.first(); !q.eof(); q.next()) ids << q.value(0).toInt();
  }
  if (ids.isEmpty()) {
    std::fprintf(stderr, "no stock cars in the national currency\n");
    return 1;
  }
  const int seller = c.scalar(QStringLiteral("SELECT FIRST 1 ID FROM CONTRAGENTS WHERE P_TYPE<2 ORDER BY ID")).toInt();
  const int buyer = c.scalar(QStringLiteral("SELECT FIRST 1 ID FROM CONTRAGENTS WHERE P_TYPE=2 ORDER BY ID")).toInt();
  QStringList idTexts;
  for (int id : ids) idTexts << QString::number(id);
  const QString idList = idTexts.join(u',');

  // What the rows hold now, to put back after every run.
  std::vector<std::vector<QVariant>> saved;
  {
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT ID, ") + kRestored.join(QStringLiteral(", ")) +
             QStringLiteral(" FROM MAINBASE WHERE ID IN (") + idList + u')');
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      std::vector<QVariant> row;
      for (int i = 0; i <= kRestored.size(); ++i) row.push_back(q.value(i));
      saved.push_back(std::move(row));
    }
  }
  const int lastPayment = c.scalar(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM PAYMENTS")).toInt();
  const auto restore = [&] {
    db::Transaction t(c);
    db::Query q(c);
    QStringList sets;
    for (const QString& column : kRestored) sets << column + QStringLiteral("=:") + column;
    q.setSql(QStringLiteral("UPDATE MAINBASE SET ") + sets.join(QStringLiteral(", ")) +
             QStringLiteral(" WHERE ID=:ID"));
    for (const auto& row : saved) {
      q.setParam(QStringLiteral("ID"), row[0]);
      for (int i = 0; i < kRestored.size(); ++i) q.setParam(kRestored[i], row[i + 1]);
      q.execute();
    }
    c.execute(QStringLiteral("DELETE FROM PAYMENTS WHERE ID>") + QString::number(lastPayment) +
              QStringLiteral(" AND CAR_ID IN (") + idList + u')');
    t.commit();
  };

  // The selection, as the main window writes it before the window opens.
  dm.RunSQL(QStringLiteral("DELETE FROM USERSEL WHERE (EDITUSER=1) AND (RELATION_NAME='MAINBASE')"), true);
  for (int id : ids)
    dm.RunSQL(QStringLiteral("INSERT INTO USERSEL(RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE',1,%1)").arg(id),
              true);
  const QString selectedSql = QStringLiteral(
      "SELECT * FROM MAINDATA\rWHERE ID IN (SELECT SELID\r               FROM USERSEL\r"
      "               WHERE (RELATION_NAME='MAINBASE')\r               AND (EDITUSER=1) GROUP BY SELID)");

  SaleHeader h;
  h.folder = SaleFromStock;
  h.saleDate = QVariant(ServerToday());
  h.sellerID = seller;
  h.buyerID = buyer;
  h.workerID = 1;
  h.payKind = 0;
  h.moneyType = 0;
  h.propDocName = PropDocBlankName;
  h.ndsRate = OptionNDS;
  h.nspRate = OptionNSP;
  // A sale id no car has, so that the rows a statement changed can be told afterwards.
  const int mark = 2000000001;
  QStringList sets;
  for (const auto& [column, value] : CommonSaleValues(h, mark)) sets << column + u'=' + value;
  const QString assignments = QStringLiteral("UPDATE MAINBASE SET\r") + sets.join(QStringLiteral(",\r"));
  const std::string rawByIds =
      cp1251::encode(assignments + QStringLiteral("\rWHERE ID IN (") + idList + u')').toStdString();
  const std::string rawFormer =
      cp1251::encode(assignments + QStringLiteral("\rWHERE ID IN (SELECT SELID\r             FROM USERSEL\r"
                                                  "             WHERE (RELATION_NAME='MAINBASE')\r"
                                                  "             AND (EDITUSER=1))"))
          .toStdString();
  const auto changedRows = [&](int saleID) {
    QStringList changed;
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT ID FROM MAINBASE WHERE SALE_ID=%1 ORDER BY ID").arg(saleID));
    q.open();
    for (q.first(); !q.eof(); q.next()) changed << q.value(0).toString();
    return changed;
  };

  // Each piece: its times and the transactions one run of it started.
  struct Piece {
    std::vector<double> ms;
    qint64 transactions = 0;
    void run(db::Connection& c, const std::function<void()>& f) {
      const qint64 before = c.nextTransaction();
      ms.push_back(timeMs(f));
      transactions = c.nextTransaction() - before;
    }
  };
  Piece sale, rawIds, former;
  QStringList saleRows, rawRows;
  for (int i = 0; i < kRuns; ++i) {
    auto sold = LoadSaleCars(selectedSql);
    ProposeSalePrices(sold, h.saleDate.toDateTime(), OptionTransitPeriod);
    SaleHeader run = h;
    sale.run(c, [&] { SaveSale(run, sold, h.saleDate.toDateTime().date()); });
    if (i == 0) saleRows = changedRows(sold.empty() ? 0 : sold.front().integer(QStringLiteral("SALE_ID")));
    restore();
    rawIds.run(c, [&] { rc.execute(rawByIds); });
    if (i == 0) rawRows = changedRows(mark);
    restore();
    former.run(c, [&] { rc.execute(rawFormer); });
    restore();
  }
  const double base = median(rawIds.ms);
  const auto line = [&](const char* what, const Piece& p, const char* ratio) {
    std::printf("  %-62s %8.1f ms %4lld tx", what, median(p.ms), static_cast<long long>(p.transactions));
    if (ratio) std::printf("  %s %5.2f", ratio, base > 0 ? median(p.ms) / base : 0.0);
    std::printf("\n");
  };
  std::printf("engine: %s\n", rawfb::engineSetting().c_str());
  std::printf("sell %d cars of %d at once (medians of %d runs; transactions one run started)\n",
              static_cast<int>(ids.size()), total, kRuns);
  line("the sale: every statement of OK, one transaction, our layer", sale, "sale/baseline  ");
  line("baseline: UPDATE of the same rows by their ids, raw client", rawIds, nullptr);
  line("former common statement WHERE ID IN (SELECT SELID ...), raw", former, "former/baseline");
  std::printf("  the sale changed exactly the rows the baseline changes: %s (%d rows)\n",
              saleRows == rawRows && saleRows.size() == static_cast<qsizetype>(ids.size()) ? "yes" : "NO",
              static_cast<int>(saleRows.size()));
  dm.RunSQL(QStringLiteral("DELETE FROM USERSEL WHERE (EDITUSER=1) AND (RELATION_NAME='MAINBASE')"), true);
  dmMain = nullptr;
  Messages::setInstance(nullptr);
  return 0;
}
