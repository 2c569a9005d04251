/*
 * Compares the price list window with a selection worked out independently of it. The test fills a
 * database with generated cars, adds four of its own at the edges of the rule, and collects the
 * expected codes straight from MAINBASE. The window is then prepared and shown, and its query,
 * grid, footer count, captions and column set are checked against that set and against a full
 * select from the maindata view. The cars have to be in the database before the window is
 * prepared.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QTreeView>

#include "bench/data_gen.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_view.h"
#include "records/kv_price_list.h"
#include "tests/support/dm_fixture.h"

namespace {

class PriceList : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  // The price is text put into the statement unquoted, so a test can write 1e15 as a literal. The
  // doubled apostrophe in the model is SQL escaping: the stored name is Д'Артаньян, which is
  // compared later.
  void addCar(int id, int place, int inPriceList, const QString& price) {
    db_.connection().execute(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, IN_PRICELIST, OUT_PRICE, MARKA, MODEL, "
                                            "PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP) VALUES (%1, %2, %3, %4, "
                                            "'Лада', 'Д''Артаньян', 0, 0, 0)")
                                 .arg(id)
                                 .arg(place)
                                 .arg(inPriceList)
                                 .arg(price));
  }
};

TEST_F(PriceList, ListsTheUnsoldCarsMarkedForItOnAGeneratedDatabase) {
  bench::GenOptions options;
  options.cars = 300;
  bench::generate(db_.connection(), options);
  // The hand-made part: what must and must not be listed.
  addCar(900001, 1, 1, "100");     // sold: never listed
  addCar(900002, 4, 1, "1e15");    // a catalogue item
  addCar(900003, 0, 0, "200");     // not marked
  addCar(900004, 3, 1, "300.25");  // reserved

  // Expected, from the cars table itself rather than the view the window reads.
  QSet<int> expected;
  db::Query q(db_.connection());
  q.setSql(QStringLiteral("SELECT ID, PLACE_ID, IN_PRICELIST FROM MAINBASE"));
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    const int place = q.value(1).toInt();
    // Of the hand-made cars, 900002 (place 4) and 900004 (place 3) pass. 900001 fails on its
    // place, 1, and 900003 on its mark, 0.
    if ((place == 0 || place == 2 || place == 3 || place == 4) && q.value(2).toInt() == 1) expected << q.value(0).toInt();
  }
  ASSERT_GT(expected.size(), 10);  // the generated data offers cars in the list at all
  ASSERT_LT(expected.size(), 304);

  TfmPriceList w;
  w.Prepare();
  w.show();
  QSet<int> listed;
  for (int r = 0; r < w.qPriceList.recordCount(); ++r) listed << w.gtvPriceList->value(r, "ID").toInt();
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.contains(900001));
  EXPECT_FALSE(listed.contains(900003));
  EXPECT_EQ(w.gtvPriceList->shownRowCount(), expected.size());
  EXPECT_EQ(w.gtvPriceList->summaryValue("ID").toInt(), expected.size());  // the footer's count

  // Locating the car makes it the grid's current row. The row number and the view's current index
  // read below both depend on that.
  ASSERT_TRUE(w.gtvPriceList->locate(900002));
  const int row = w.gtvPriceList->currentSourceRow();
  EXPECT_EQ(w.gtvPriceList->model()->data(w.gtvPriceList->view()->currentIndex().siblingAtColumn(
                                              w.gtvPriceList->model()->columnIndex("PLACE_ID"))),
            QStringLiteral("Каталог"));
  // Exact comparison works here because a double holds 1e15 without rounding.
  EXPECT_EQ(w.gtvPriceList->value(row, "OUT_PRICE").toDouble(), 1e15);
  EXPECT_EQ(w.gtvPriceList->value(row, "MODEL").toString(), QStringLiteral("Д'Артаньян"));

  // The list reads its grid's columns only, and the same rows in the same order as the whole
  // view gives them under the list's condition.
  QStringList read;
  for (const db::Field& f : w.qPriceList.fields()) read << f.name;
  EXPECT_EQ(read, PriceListColumns());
  db::Query whole(db_.connection());
  whole.setSql(QStringLiteral("select *\nfrom maindata\nwhere (place_id in (0, 2, 3, 4))\nand (in_pricelist=1)"));
  whole.open();
  // The loop below reads both queries by the same row number, so differing counts must stop the
  // test first. Columns are found by name since the two statements return different sets of them.
  ASSERT_EQ(whole.recordCount(), w.qPriceList.recordCount());
  for (int r = 0; r < whole.recordCount(); ++r)
    for (const QString& column : PriceListColumns())
      ASSERT_EQ(whole.valueAt(r, whole.fieldIndex(column)), w.qPriceList.valueAt(r, w.qPriceList.fieldIndex(column)))
          << r << " " << column.toStdString();

  EXPECT_EQ(w.gtvPriceList->visibleColumns(), PriceListColumns());
  EXPECT_EQ(w.gtvPriceList->caption("ID"), QStringLiteral("Код"));
  EXPECT_EQ(w.gtvPriceList->caption("PLACE_ID"), QStringLiteral("Код места"));
  EXPECT_EQ(w.gtvPriceList->caption("IS_USED"), QStringLiteral("Комиссия"));
}

}  // namespace
