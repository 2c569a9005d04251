// Times the counterparty register on a database with many counterparties: opening the
// register (the list fetched, the grid filled, the window shown) and a search for a name
// fragment, each beside a plain program on the Firebird client's own interface
// (bench/raw_client) fetching the same rows in the same run. Prints the times and the ratios
// register/raw.
//
//   contragents_bench FILE [--count N]
//
// A local FILE that does not exist is made with a small realistic data set; the counterparties
// are then topped up to N (50000 by default) with generated organisations, sole traders and
// private persons.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/data_gen.h"
#include "bench/raw_client.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_startup.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/grid_view.h"
#include "records/kv_contragents.h"

namespace {

using bench::median;
using bench::timeMs;

constexpr int kRuns = 5;
const QString kListSql = QStringLiteral("select * from contragents order by id");

// Counterparties up to the wanted number, in one transaction.
void topUp(db::Connection& c, int wanted, QTextStream& err) {
  const int have = c.scalar(QStringLiteral("SELECT COUNT(*) FROM CONTRAGENTS")).toInt();
  if (have >= wanted) return;
  err << "Добавляются контрагенты: " << (wanted - have) << Qt::endl;
  static const char* const surnames[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Волков",
                                         "Соколов", "Лебедев", "Козлов", "Новиков", "Морозов", "Павлов", "Фёдоров"};
  static const char* const names[] = {"Иван", "Пётр", "Сергей", "Алексей", "Дмитрий", "Андрей", "Михаил", "Олег"};
  static const char* const words[] = {"Ромашка", "Автоцентр", "Транзит", "Север", "Меридиан", "Вектор", "Альянс",
                                      "Гарант", "Лидер", "Прогресс", "Сфера", "Форвард", "Орион", "Эталон"};
  static const char* const cities[] = {"Москва", "Тверь", "Тула", "Казань", "Самара", "Пермь", "Омск", "Рязань"};
  std::mt19937 rng(7);
  auto pick = [&](auto& list) { return QString::fromUtf8(list[rng() % std::size(list)]); };
  db::Transaction tr(c);
  db::Query q(c);
  q.setSql(QStringLiteral(
      "INSERT INTO CONTRAGENTS (ID, P_TYPE, NAME, NAME_G, NAME_A, CITY, REGION, ADDR, FULL_ADDR, INN, PHONE, EMAIL, "
      "MAIL_GROUP, IS_ENABLED) VALUES (GEN_ID(GET_ID, 1), :T, :N, :N, :N, :C, :R, :A, :F, :I, :P, :E, :M, 1)"));
  for (int i = have; i < wanted; ++i) {
    const int kind = static_cast<int>(rng() % 10) < 6 ? 2 : static_cast<int>(rng() % 2);
    QString name;
    if (kind == 2)
      name = pick(surnames) + u' ' + pick(names) + u' ' + pick(names) + QStringLiteral("ович");
    else
      name = (kind == 0 ? QStringLiteral("ООО «") : QStringLiteral("ИП «")) + pick(words) + u'-' +
             QString::number(i) + u'»';
    const QString city = pick(cities);
    const QString addr = QStringLiteral("ул. %1, д. %2").arg(pick(words)).arg(rng() % 200 + 1);
    q.setParam("T", kind);
    q.setParam("N", name);
    q.setParam("C", city);
    q.setParam("R", city + QStringLiteral(" обл."));
    q.setParam("A", addr);
    q.setParam("F", city + QStringLiteral(" обл., ") + city + QStringLiteral(", ") + addr);
    q.setParam("I", QString::number(7700000000LL + i));
    q.setParam("P", QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0')));
    q.setParam("E", QStringLiteral("c%1@example.ru").arg(i));
    q.setParam("M", i % 5 == 0 ? QStringLiteral("клиенты") : QString());
    q.execute();
  }
  tr.commit();
}

// Runs the register's steps where the modal loop would start.
class BenchRunner : public ModalRunner {
 public:
  std::function<void(QDialog&)> step;
  int run(QDialog& d) override {
    if (step) step(d);
    return 0;
  }
};

void line(const char* what, int rows, double window, double raw) {
  std::printf("%-40s %7d rows  register %8.1f ms  raw %8.1f ms  register/raw %5.2f\n", what, rows, window, raw,
              raw > 0 ? window / raw : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  RegistrySettings().clear();
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  QString file;
  int count = 50000;
  if (!bench::readArguments(args, file, {{QStringLiteral("--count"), &count}})) {
    std::fprintf(stderr, "usage: contragents_bench FILE [--count N]\n");
    return 2;
  }
  if (!CheckStartup({})) return 1;
  ReadConnectIni();

  const db::Location loc = db::parseLocation(file);
  try {
    const db::ConnectParams params{file, ConnectUser, ConnectPassword};
    if (loc.isLocal() && !QFileInfo::exists(loc.path)) {
      err << "Создаётся база данных " << file << Qt::endl;
      dbupgrade::createDatabase(params);
      db::Connection c;
      c.open(params);
      bench::GenOptions options;
      options.cars = 500;
      bench::generate(c, options);
    }
    db::Connection c;
    c.open(params);
    topUp(c, count, err);
  } catch (const std::exception& e) {
    err << "Ошибка: " << QString::fromUtf8(e.what()) << Qt::endl;
    return 1;
  }

  TdmMain dm(true);
  dmMain = &dm;
  dm.SetDBPath(file);
  dm.Connect();
  CurrentUserID = 1;
  db::Connection& c = dm.dbMain;
  rawfb::Connection rc({c.params().database.toStdString(), c.params().user.toStdString(),
                        c.params().password.toStdString()});
  const qint64 firstTransaction = c.nextTransaction();
  BenchRunner runner;
  ModalRunner::setInstance(&runner);

  // Opening: the window made, the list fetched and shown, as far as the modal loop.
  std::vector<double> open, rawOpen;
  int rows = 0;
  for (int i = 0; i < kRuns; ++i) {
    rawOpen.push_back(timeMs([&] { rc.read(cp1251::encode(kListSql).toStdString()); }));
    QElapsedTimer t;
    t.start();
    double shown = 0;
    runner.step = [&](QDialog& d) {
      d.show();
      QApplication::processEvents();
      shown = t.nsecsElapsed() / 1e6;
    };
    {
      TfmContragents w;
      w.ShowRegister();
      rows = w.gtvContragents->shownRowCount();
    }
    open.push_back(shown);
  }
  line("open the register", rows, median(open), median(rawOpen));
  // What the data-access layer alone takes for the same statement, and the lists the window fills.
  std::vector<double> layer, lists;
  for (int i = 0; i < kRuns; ++i) {
    db::Query q(c);
    q.setSql(kListSql);
    layer.push_back(timeMs([&] { q.open(); }));
    lists.push_back(timeMs([&] {
      for (const char* col : {"COUNTRY", "REGION", "CITY", "GOS_REG_GIV", "IN_BANK"})
        dm.GetDistinctList(QStringLiteral("CONTRAGENTS"), QLatin1String(col));
    }));
  }
  std::printf("  of which: layer fetch %.1f ms (layer/raw %.2f); the five distinct lists from the server would add %.1f ms\n", median(layer),
              median(layer) / median(rawOpen), median(lists));

  // A search for a name fragment against the statement that gives the same rows.
  const QString fragment = QStringLiteral("ромаш");
  const std::string rawSearch =
      cp1251::encode(QStringLiteral("select * from contragents where (name containing '%1') or (id=0) order by id")
                         .arg(fragment))
          .toStdString();
  std::vector<double> search, rawSearchMs;
  int found = 0;
  runner.step = [&](QDialog& d) {
    auto& w = static_cast<TfmContragents&>(d);
    d.show();
    for (int i = 0; i < kRuns; ++i) {
      rawSearchMs.push_back(timeMs([&] { rc.read(rawSearch); }));
      w.edSearch->clear();
      w.ApplySearch();
      search.push_back(timeMs([&] {
        w.edSearch->setText(fragment);
        w.ApplySearch();
        QApplication::processEvents();
      }));
      found = w.gtvContragents->shownRowCount();
    }
  };
  {
    TfmContragents w;
    w.ShowRegister();
  }
  line("search for a name fragment", found, median(search), median(rawSearchMs));
  std::printf("transactions started by the whole run (register and raw client): %lld\n",
              static_cast<long long>(c.nextTransaction() - firstTransaction));
  ModalRunner::setInstance(nullptr);
  dmMain = nullptr;
  return 0;
}
