// Times the grid on a car list the size of a large dealership: loading the rows into the
// grid, sorting by a text and by a money column, a "contains" filter, grouping and footer sums.
//
//   grid_bench [--rows N] [FILE]
//
// FILE is a database filled by dilerix-gen; the grid gets the first N cars of MAINDATA with
// the columns of a typical car list. Without FILE the grid gets N made-up rows of the same
// shape. N is 100000 unless told.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/db.h"
#include "platform/grid/grid_view.h"

namespace {

// The order here is shared: syntheticRows() pairs each name with a kind and a row value by
// position, and the database branch joins the same list into its SELECT. A column added, dropped
// or moved must change in all three places.
const QStringList kColumns = {"ID",       "MARKA_MODEL", "MAKE_VER", "PROD_YEAR", "COLOR",    "VIN",
                              "BODY_N",   "ENGINE_N",    "IN_DATE",  "IN_PRICE",  "OUT_PRICE", "P_NAME",
                              "ST_NAME",  "PAY_TYPE",    "PAY_WAIT_DATE", "COMMENT"};

// Builds the made-up rows. Each row is a braced list, which C++ evaluates left to right, so the
// random draws inside it follow the column order, and inserting a draw changes the values that
// come after it.
std::shared_ptr<grid::MemorySource> syntheticRows(int n) {
  auto src = std::make_shared<grid::MemorySource>();
  using K = db::FieldKind;
  // One kind per name in kColumns, sixteen of each. The loop below indexes this array by column
  // number without a bounds check of its own.
  const K kinds[] = {K::Integer, K::Text, K::Text, K::Integer, K::Text,     K::Text, K::Text, K::Text,
                     K::DateTime, K::Float, K::Float, K::Text,  K::Text,     K::Integer, K::DateTime, K::Text};
  for (int c = 0; c < kColumns.size(); ++c) src->addColumn(kColumns[c], kinds[c]);
  const QStringList models = {"Лада Веста", "Лада Гранта", "Лада Нива", "Киа Рио", "Киа Сид", "Хёндэ Солярис",
                              "Хёндэ Крета", "Шкода Октавия", "Шкода Рапид", "Фольксваген Поло", "Рено Логан",
                              "Рено Дастер", "Тойота Камри", "Тойота РАВ4", "Ниссан Кашкай", "Мазда 6"};
  const QStringList colors = {"белый", "чёрный", "серебристый", "серый", "красный", "синий", "зелёный", "бежевый"};
  const QStringList firms = {"ООО «Автоимпорт»", "АО «Лада-Центр»", "ООО «Киа Моторс Рус»", "ИП Петров",
                             "ООО «Регион-Авто»", "ЗАО «Восток»"};
  const QStringList stores = {"Основной склад", "Площадка 2", "Шоурум", "Транзит"};
  // The fixed seed gives the same sequence on each run, so times of two runs are taken on the same
  // data.
  QRandomGenerator rnd(42);
  src->reserve(n);
  const QDate first(2019, 1, 1);
  for (int i = 0; i < n; ++i) {
    // bounded(2500) yields 0 to 2499, so the dates run from 2019-01-01 to 2025-11-04.
    const QDate in = first.addDays(rnd.bounded(2500));
    // Gives 500000.00 to 4499999.99: a whole part below 4500000 plus 0 to 99 hundredths.
    const double price = 500000 + rnd.bounded(4000000) + rnd.bounded(100) / 100.0;
    // About one row in five has a null OUT_PRICE and one in three a null PAY_WAIT_DATE, so sorts
    // and sums meet nulls too. VIN is a prefix of three letters plus fourteen zero-padded digits,
    // seventeen characters in all. PAY_TYPE stays within 0 to 3, the codes main() gives texts for.
    std::vector<QVariant> row = {
        i + 1,
        models[rnd.bounded(models.size())],
        QStringLiteral("комплектация %1").arg(rnd.bounded(12)),
        2015 + rnd.bounded(11),
        colors[rnd.bounded(colors.size())],
        QStringLiteral("XTA%1").arg(quint64(rnd.generate64() % 100000000000000ULL), 14, 10, QChar(u'0')),
        QStringLiteral("%1").arg(rnd.bounded(100000000), 9, 10, QChar(u'0')),
        QStringLiteral("E%1").arg(rnd.bounded(10000000)),
        db::makeDateTime(in),
        price,
        rnd.bounded(5) == 0 ? QVariant() : QVariant(price * 1.12),
        firms[rnd.bounded(firms.size())],
        stores[rnd.bounded(stores.size())],
        rnd.bounded(4),
        rnd.bounded(3) == 0 ? QVariant() : QVariant(db::makeDateTime(in.addDays(30))),
        rnd.bounded(10) == 0 ? QStringLiteral("Требует предпродажной подготовки") : QString(),
    };
    src->addRow(std::move(row));
  }
  return src;
}

// Starts on construction and is never stopped, so one timer can be read several times for running
// totals.
struct Timer {
  QElapsedTimer t;
  Timer() { t.start(); }
  // Divides nanoseconds by 1e6 to keep fractions: 1500000 ns gives 1.5 ms.
  double ms() const { return t.nsecsElapsed() / 1e6; }
};

void report(const char* what, double ms, int shown) {
  std::printf("  %-48s %9.1f ms   (%d rows shown)\n", what, ms, shown);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin in the constructor. Without a
  // display or an explicit choice, the offscreen plugin lets the run go ahead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int rows = 100000;
  QString file;
  // Asked of the application rather than argv, since Qt has by then taken out the options it
  // handles itself.
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    // A trailing "--rows" with no number after it fails this test and falls into the next branch,
    // which prints the usage.
    if (args[i] == "--rows" && i + 1 < args.size()) {
      rows = args[++i].toInt();
    } else if (args[i].startsWith('-')) {
      std::fprintf(stderr, "usage: grid_bench [--rows N] [FILE]\n");
      return 2;
    } else {
      file = args[i];
    }
  }

  // The declaration order matters: locals are destroyed in reverse, so the grid goes first, then
  // the source, the query and last the connection it reads through.
  std::unique_ptr<db::Connection> connection;
  std::unique_ptr<db::Query> query;
  std::shared_ptr<grid::RowSource> source;
  if (!file.isEmpty()) {
    // Only a local path can be checked on disk. A server location goes straight to open(), where a
    // failure arrives as db::Error.
    if (db::parseLocation(file).isLocal() && !QFileInfo::exists(db::parseLocation(file).path)) {
      std::fprintf(stderr, "%s: no such database (make one with dilerix-gen FILE --cars %d)\n", qPrintable(file), rows);
      return 1;
    }
    try {
      connection = std::make_unique<db::Connection>();
      db::ConnectParams params;
      params.database = file;
      params.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
      params.password = qEnvironmentVariable("ISC_PASSWORD", QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
      connection->open(params);
      query = std::make_unique<db::Query>(*connection);
      // FIRST applies after ORDER BY, so the rows are the N lowest IDs.
      query->setSql(QStringLiteral("SELECT FIRST %1 %2 FROM MAINDATA ORDER BY ID").arg(rows).arg(kColumns.join(',')));
      // Taken before the timer starts. The difference also counts transactions other clients start
      // meanwhile.
      const qint64 before = connection->nextTransaction();
      Timer t;
      query->open();
      std::printf("%d cars read from %s in %.0f ms, %lld transaction(s) started\n", query->recordCount(),
                  qPrintable(file), t.ms(), static_cast<long long>(connection->nextTransaction() - before));
    } catch (const db::Error& e) {
      std::fprintf(stderr, "%s\n", qPrintable(e.message()));
      return 1;
    }
    // The source gets a bare pointer, so ownership stays with main() and the query must live as
    // long as the source is used.
    source = std::make_shared<grid::QuerySource>(query.get());
  } else {
    Timer t;
    source = syntheticRows(rows);
    std::printf("%d made-up cars in %.0f ms\n", rows, t.ms());
  }
  std::printf("%d rows x %d columns\n\n", source->rowCount(), source->columnCount());

  grid::GridView g;
  g.setColumnDisplay("IN_PRICE", grid::Display::Money);
  g.setColumnDisplay("OUT_PRICE", grid::Display::Money);
  g.setColumnDisplay("IN_DATE", grid::Display::Date);
  g.setColumnDisplay("PAY_WAIT_DATE", grid::Display::Date);
  g.setCodeTexts("PAY_TYPE", {{0, "после прихода"}, {1, "отсрочка до..."}, {2, "после продажи"}, {3, "нет"}});
  g.setKeyField("ID");
  g.setFooterVisible(true);
  g.resize(1280, 800);
  // Shown, with its events handled, before any timing, so the cost of the first window does not
  // count as loading.
  g.show();
  app.processEvents();
  auto shown = [&] { return g.shownRowCount(); };
  // grab() renders the viewport at once, so painting falls inside the measured time instead of
  // waiting for an event loop that never runs here.
  auto paint = [&] { g.view()->viewport()->grab(); };

  {
    Timer t;
    g.setSource(source);
    // Read before painting; the same timer is read again afterwards, so the second figure includes
    // the first.
    const double reset = t.ms();
    paint();
    report("load the rows (model reset)", reset, shown());
    report("load the rows and paint the first screen", t.ms(), shown());
  }
  // Runs one step, paints and reports the total. The steps share one grid and each starts from the
  // state the previous ones left, so reordering them changes what is measured.
  auto timed = [&](const char* what, const std::function<void()>& step) {
    Timer t;
    step();
    paint();
    report(what, t.ms(), shown());
  };
  timed("sort by MARKA_MODEL (text), first time", [&] { g.setSortColumns({{"MARKA_MODEL", Qt::AscendingOrder}}); });
  timed("sort by MARKA_MODEL descending (keys cached)", [&] { g.setSortColumns({{"MARKA_MODEL", Qt::DescendingOrder}}); });
  timed("sort by VIN (text, all distinct), first time", [&] { g.setSortColumns({{"VIN", Qt::AscendingOrder}}); });
  timed("sort by IN_PRICE (money), first time", [&] { g.setSortColumns({{"IN_PRICE", Qt::AscendingOrder}}); });
  timed("sort by IN_PRICE descending (keys cached)", [&] { g.setSortColumns({{"IN_PRICE", Qt::DescendingOrder}}); });
  timed("sort by MARKA_MODEL, then IN_DATE", [&] {
    g.setSortColumns({{"MARKA_MODEL", Qt::AscendingOrder}, {"IN_DATE", Qt::DescendingOrder}});
  });
  // These summaries stay set for the rest of the run, through the filters and groupings below.
  timed("footer: sums of two prices, count of ID", [&] {
    g.setSummary("IN_PRICE", grid::Summary::Sum);
    g.setSummary("OUT_PRICE", grid::Summary::Sum);
    g.setSummary("ID", grid::Summary::Count);
  });
  std::printf("  %-48s %s\n", "  footer IN_PRICE", g.summaryText("IN_PRICE").toUtf8().constData());
  timed("filter: MARKA_MODEL contains \"ве\"", [&] { g.setColumnFilter("MARKA_MODEL", {}, QStringLiteral("ве")); });
  // The MARKA_MODEL filter is still set, so this adds a second condition to it.
  timed("filter: VIN contains \"77\" as well", [&] { g.setColumnFilter("VIN", {}, QStringLiteral("77")); });
  timed("filter: cleared", [&] { g.clearFilter(); });
  // Collected outside the timer and after the filters are cleared; mid() copes with fewer than two
  // values.
  const QVariantList colors = g.distinctValues("COLOR").mid(0, 2);
  timed("filter: two COLOR values chosen", [&] { g.setColumnFilter("COLOR", colors); });
  g.clearFilter();
  int searched = 0;
  timed("search: row filter over 5 loaded text columns", [&] {
    const QStringList cols = {"MARKA_MODEL", "COLOR", "VIN", "P_NAME", "COMMENT"};
    g.setRowFilter([&](int r) {
      ++searched;
      // Stops at the first matching column, so a row without a match costs five lookups. In the
      // made-up data only "Лада Веста" matches, about one row in sixteen.
      for (const QString& c : cols)
        if (g.value(r, c).toString().contains(QStringLiteral("вест"), Qt::CaseInsensitive)) return true;
      return false;
    });
  });
  g.setRowFilter({});
  timed("group by MARKA_MODEL (groups open)", [&] { g.setGrouping({"MARKA_MODEL"}); });
  timed("group by MARKA_MODEL, COLOR (groups open)", [&] { g.setGrouping({"MARKA_MODEL", "COLOR"}); });
  // The MARKA_MODEL and COLOR grouping from the step before is still in force.
  timed("sort inside the groups by IN_PRICE", [&] { g.setSortColumns({{"IN_PRICE", Qt::AscendingOrder}}); });
  timed("group by ST_NAME, groups closed", [&] {
    g.collapseAll();
    g.setGrouping({"ST_NAME"});
  });
  timed("ungroup", [&] { g.setGrouping({}); });
  // Selecting is left out of the time; only the sort with everything selected is measured.
  g.selectAll();
  timed("select all, then sort (selection kept)", [&] { g.setSortColumns({{"PROD_YEAR", Qt::AscendingOrder}}); });
  {
    Timer t;
    const QList<int> selected = g.selectedSourceRows();
    // Here the last figure is the number of selected rows, not the rows shown.
    report("selected rows in view order", t.ms(), int(selected.size()));
  }
  {
    Timer t;
    const QByteArray layout = g.saveLayout();
    g.restoreLayout(layout);
    paint();
    report("save and restore the layout", t.ms(), shown());
  }
  return 0;
}
