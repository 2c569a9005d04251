#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>

#include "platform/grid/card_view.h"
#include "platform/grid/grid_view.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using grid::CardView;
using grid::Display;
using grid::GridView;
using grid::SortColumn;
using grid::Summary;

namespace {

const QChar kNbsp(0x00A0);

struct CarRow {
  int id;
  QVariant marka;
  QVariant mileage;
  QVariant price;
  QVariant inDate;
  int isUsed;
  int payType;
  QVariant complect;
  QVariant link;
  QVariant color;
};

QVariant date(int y, int m, int d) { return db::makeDateTime(QDate(y, m, d)); }

// Values whose text order differs from their typed order, with Nulls, mixed case and ties.
const std::vector<CarRow> kCars = {
    {1, "Лада Веста", 100, 1234567.5, date(2024, 5, 2), 1, 0, "кондиционер\r\nABS", "https://example.com/car/1", "белый"},
    {2, "Киа Рио", 9, 800000.0, date(2023, 1, 10), 0, 1, {}, {}, "чёрный"},
    {3, "Лада Веста", {}, 950000.25, {}, 0, 2, {}, {}, "белый"},
    {4, "лада Гранта", 1000, {}, date(2023, 12, 31), 1, 3, {}, {}, "синий"},
    {5, "Киа Рио", 25, 700000.0, date(2024, 1, 15), 0, 0, {}, {}, {}},
    {6, "Audi A4", 9, 2500000.0, date(2022, 7, 7), 0, 1, {}, {}, "белый"},
};

const QStringList kAllColumns = {"ID",       "MARKA_MODEL", "MILEAGE",       "PRICE", "IN_DATE",
                                 "IS_USED",  "PAY_TYPE",    "COMPLECT",      "EXTERNAL_LINK", "COLOR"};

QString captionOf(const QString& field) {
  static const QHash<QString, QString> captions = {{"ID", "Код"},           {"MARKA_MODEL", "Марка, модель"},
                                                   {"MILEAGE", "Пробег"},   {"PRICE", "Цена"},
                                                   {"IN_DATE", "Дата прихода"}, {"COLOR", "Цвет"}};
  return captions.value(field);
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    auto& c = db_.connection();
    c.execute("CREATE TABLE GRID_CARS (ID INTEGER, MARKA_MODEL VARCHAR(60) CHARACTER SET WIN1251, MILEAGE INTEGER, "
              "PRICE NUMERIC(15,2), IN_DATE DATE, IS_USED SMALLINT, PAY_TYPE SMALLINT, "
              "COMPLECT BLOB SUB_TYPE 1 CHARACTER SET WIN1251, EXTERNAL_LINK VARCHAR(200) CHARACTER SET WIN1251, "
              "COLOR VARCHAR(30) CHARACTER SET WIN1251)");
    db::Query ins(c);
    ins.setSql("INSERT INTO GRID_CARS VALUES (:ID, :MM, :MI, :PR, :DT, :U, :PT, :CO, :LI, :CL)");
    for (const CarRow& r : kCars) {
      ins.setParam("ID", r.id);
      ins.setParam("MM", r.marka);
      ins.setParam("MI", r.mileage);
      ins.setParam("PR", r.price);
      ins.setParam("DT", r.inDate);
      ins.setParam("U", r.isUsed);
      ins.setParam("PT", r.payType);
      ins.setParam("CO", r.complect);
      ins.setParam("LI", r.link);
      ins.setParam("CL", r.color);
      ins.execute();
    }
    query_ = std::make_unique<db::Query>(c);
    open("SELECT * FROM GRID_CARS ORDER BY ID");
  }

  void open(const QString& sql) {
    query_->close();
    query_->setSql(sql);
    query_->open();
  }

  // A grid as a list window sets it up, shown so that the user can click it.
  std::unique_ptr<GridView> makeGrid() {
    auto g = std::make_unique<GridView>();
    g->setCaptionFunction(captionOf);
    g->setQuery(query_.get());
    g->setKeyField("ID");
    g->setColumnDisplay("PRICE", Display::Money);
    g->setColumnDisplay("IN_DATE", Display::Date);
    g->setFooterVisible(true);
    g->resize(1000, 400);
    g->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(g.get()));
    return g;
  }

  testing_support::TestDatabase db_;
  std::unique_ptr<db::Query> query_;
};

void clickHeader(GridView& g, const QString& column, Qt::KeyboardModifiers mods = {}) {
  QHeaderView* h = g.view()->header();
  const int logical = g.model()->columnIndex(column);
  ASSERT_FALSE(h->isSectionHidden(logical)) << column.toStdString();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, mods, QPoint(h->sectionViewportPosition(logical) + 8, h->height() / 2));
}

// Clicks the row of a car (by its ID) the way a user does, with Ctrl to add it to a selection.
void clickCar(GridView& g, int id, Qt::KeyboardModifiers mods = {}) {
  for (int r : g.model()->shownRows())
    if (g.value(r, "ID").toInt() == id) {
      const QModelIndex index = g.model()->indexOfSourceRow(r, g.model()->columnIndex("MARKA_MODEL"));
      g.view()->scrollTo(index);
      QTest::mouseClick(g.view()->viewport(), Qt::LeftButton, mods, g.view()->visualRect(index).center());
      return;
    }
  FAIL() << "no car " << id;
}

// The ID column as the user reads it from the top of the grid down, group rows skipped.
void collectIds(const QAbstractItemModel* m, const QModelIndex& parent, int idColumn, QList<int>& out) {
  for (int row = 0; row < m->rowCount(parent); ++row) {
    const QModelIndex index = m->index(row, 0, parent);
    if (m->hasChildren(index))
      collectIds(m, index, idColumn, out);
    else
      out << m->index(row, idColumn, parent).data().toInt();
  }
}

QList<int> idsInView(const GridView& g) {
  QList<int> ids;
  collectIds(g.view()->model(), {}, g.model()->columnIndex("ID"), ids);
  return ids;
}

QStringList topGroupTexts(const GridView& g) {
  QStringList texts;
  const QAbstractItemModel* m = g.view()->model();
  for (int row = 0; row < m->rowCount(); ++row) texts << m->index(row, 0).data().toString();
  return texts;
}

QList<int> toInts(const QVariantList& values) {
  QList<int> out;
  for (const QVariant& v : values) out << v.toInt();
  return out;
}

QString cellText(const GridView& g, int id, const QString& column, int role = Qt::DisplayRole) {
  for (int r : g.model()->shownRows())
    if (g.value(r, "ID").toInt() == id)
      return g.model()->indexOfSourceRow(r, g.model()->columnIndex(column)).data(role).toString();
  return "<no row>";
}

}  // namespace

// ---- selection and sorting

TEST_F(GridTest, SelectedRowsComeInTheOrderTheViewShowsThem) {
  auto g = makeGrid();
  clickCar(*g, 1);
  clickCar(*g, 4, Qt::ControlModifier);
  clickCar(*g, 6, Qt::ControlModifier);
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({1, 4, 6}));
  EXPECT_EQ(g->currentKey().toInt(), 6);

  clickHeader(*g, "PRICE");  // Null, 700000, 800000, 950000.25, 1234567.5, 2500000
  EXPECT_EQ(idsInView(*g), QList<int>({4, 5, 2, 3, 1, 6}));
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({4, 1, 6}));
  EXPECT_EQ(g->currentKey().toInt(), 6) << "sorting keeps the current car";

  clickHeader(*g, "PRICE");
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({6, 1, 4}));

  // Grouped, the groups decide the order first.
  g->setGrouping({"MARKA_MODEL"});
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({6, 1, 4}));
  g->setSortColumns({{"MARKA_MODEL", Qt::DescendingOrder}, {"PRICE", Qt::AscendingOrder}});
  EXPECT_EQ(idsInView(*g), QList<int>({4, 3, 1, 5, 2, 6}));
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({4, 1, 6}));

  // Rows a filter takes out leave the selection, as they leave the view.
  g->setColumnFilter("COLOR", {"синий", "белый"});
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({4, 1, 6}));
  g->setColumnFilter("COLOR", {"белый"});
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({1, 6}));
  g->clearFilter();
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({1, 6}));
  EXPECT_EQ(g->selectedSourceRows(), QList<int>({0, 5}));
}

TEST_F(GridTest, HeaderClicksSortByTheTypedValueWithNullFirst) {
  struct Case {
    const char* column;
    QList<int> ascending;
    QList<int> descending;
  };
  const Case cases[] = {
      {"MILEAGE", {3, 2, 6, 5, 1, 4}, {4, 1, 5, 2, 6, 3}},      // 9 < 25 < 100 < 1000, ties in load order
      {"IN_DATE", {3, 6, 2, 4, 5, 1}, {1, 5, 4, 2, 6, 3}},      // by date, not by "dd.MM.yyyy" text
      {"PRICE", {4, 5, 2, 3, 1, 6}, {6, 1, 3, 2, 5, 4}},        // by amount, not by "1 234 567,50"
      {"MARKA_MODEL", {6, 2, 5, 1, 3, 4}, {4, 1, 3, 2, 5, 6}},  // case-insensitive: "лада Гранта" last
      {"COLOR", {5, 1, 3, 6, 4, 2}, {2, 4, 1, 3, 6, 5}},
  };
  auto g = makeGrid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    clickHeader(*g, c.column);
    EXPECT_EQ(idsInView(*g), c.ascending);
    clickHeader(*g, c.column);
    EXPECT_EQ(idsInView(*g), c.descending);
    EXPECT_EQ(g->sortColumns(), QList<SortColumn>({{c.column, Qt::DescendingOrder}}));
  }
  // Shift adds a second key, Ctrl takes a key out again.
  clickHeader(*g, "MARKA_MODEL");
  clickHeader(*g, "MILEAGE", Qt::ShiftModifier);
  EXPECT_EQ(idsInView(*g), QList<int>({6, 2, 5, 3, 1, 4}));
  clickHeader(*g, "MARKA_MODEL", Qt::ControlModifier);
  EXPECT_EQ(g->sortColumns(), QList<SortColumn>({{"MILEAGE", Qt::AscendingOrder}}));
}

// ---- filters and the footer

TEST_F(GridTest, FooterCountsOnlyTheRowsThatPassEveryFilter) {
  auto g = makeGrid();
  g->setSummary("PRICE", Summary::Sum);
  g->setSummary("ID", Summary::Count);
  g->setSummary("MILEAGE", Summary::Count);
  EXPECT_EQ(g->summaryText("PRICE"), QString("6") + kNbsp + "184" + kNbsp + "567,75");
  EXPECT_EQ(g->summaryText("ID"), "6");
  EXPECT_EQ(g->summaryText("MILEAGE"), "5") << "a count leaves Nulls out";

  // The user ticks "белый" in the drop-down of the colour column.
  g->showFilterPopup("COLOR");
  auto* popup = g->findChild<QWidget*>("gridFilterPopup");
  ASSERT_NE(popup, nullptr);
  auto* list = popup->findChild<QListWidget*>("filterValues");
  QStringList offered;
  for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
  EXPECT_EQ(offered, QStringList({"(Все)", "(Пустые)", "белый", "синий", "чёрный"}));
  list->findItems("белый", Qt::MatchExactly).first()->setCheckState(Qt::Checked);
  QTest::mouseClick(popup->findChild<QPushButton*>("filterOk"), Qt::LeftButton);

  EXPECT_EQ(g->columnFilterValues("COLOR"), QVariantList({"белый"}));
  EXPECT_EQ(g->shownRowCount(), 3);
  EXPECT_EQ(g->summaryText("PRICE"), QString("4") + kNbsp + "684" + kNbsp + "567,75");
  EXPECT_EQ(g->summaryText("ID"), "3");
  EXPECT_TRUE(g->findChild<QWidget*>("gridFilterBar")->isVisible());

  // "Contains" on another column narrows further, ignoring case.
  g->setColumnFilter("MARKA_MODEL", {}, "ВЕСТ");
  EXPECT_EQ(idsInView(*g), QList<int>({1, 3}));
  EXPECT_EQ(g->summaryText("PRICE"), QString("2") + kNbsp + "184" + kNbsp + "567,75");

  // The program's search box: a predicate over source rows.
  g->setRowFilter([&](int r) { return g->value(r, "ID").toInt() != 3; });
  EXPECT_EQ(idsInView(*g), QList<int>({1}));
  EXPECT_EQ(g->summaryText("PRICE"), QString("1") + kNbsp + "234" + kNbsp + "567,50");

  // "Contains" matches the text the user sees: a money column by its formatted amount.
  g->clearFilter();
  g->setRowFilter({});
  g->setColumnFilter("PRICE", {}, "567,");
  EXPECT_EQ(idsInView(*g), QList<int>({1}));
  // A Null chosen as "(Пустые)".
  g->setColumnFilter("PRICE", {});
  g->setColumnFilter("COLOR", {QVariant()});
  EXPECT_EQ(idsInView(*g), QList<int>({5}));
  EXPECT_EQ(g->summaryText("MILEAGE"), "1");
  g->clearFilter();
  EXPECT_EQ(g->shownRowCount(), 6);
  EXPECT_FALSE(g->findChild<QWidget*>("gridFilterBar")->isVisible());
}

// ---- grouping

TEST_F(GridTest, GroupRowsShowValueAndCountOfTheRowsShown) {
  auto g = makeGrid();
  g->setGrouping({"MARKA_MODEL"});
  EXPECT_EQ(topGroupTexts(*g), QStringList({"Марка, модель: Audi A4 (1)", "Марка, модель: Киа Рио (2)",
                                            "Марка, модель: Лада Веста (2)", "Марка, модель: лада Гранта (1)"}));
  EXPECT_FALSE(g->isColumnVisible("MARKA_MODEL")) << "a grouped column leaves the header";
  EXPECT_EQ(g->neededColumns().last(), "MARKA_MODEL") << "but it must still be loaded";

  // Two levels: colour groups under each model, Null first.
  g->setGrouping({"MARKA_MODEL", "COLOR"});
  const QAbstractItemModel* m = g->view()->model();
  const QModelIndex kia = m->index(1, 0);
  ASSERT_EQ(m->rowCount(kia), 2);
  EXPECT_EQ(m->index(0, 0, kia).data().toString(), "Цвет:  (1)");
  EXPECT_EQ(m->index(1, 0, kia).data().toString(), "Цвет: чёрный (1)");
  EXPECT_EQ(idsInView(*g), QList<int>({6, 5, 2, 1, 3, 4}));

  // Counts follow the filter.
  g->setGrouping({"MARKA_MODEL"});
  g->setColumnFilter("COLOR", {"белый"});
  EXPECT_EQ(topGroupTexts(*g), QStringList({"Марка, модель: Audi A4 (1)", "Марка, модель: Лада Веста (2)"}));
  g->clearFilter();

  // A group the user closed stays closed when the rows are sorted again.
  g->view()->collapse(m->index(2, 0));
  clickHeader(*g, "PRICE");
  EXPECT_FALSE(g->view()->isExpanded(m->index(2, 0)));
  EXPECT_TRUE(g->view()->isExpanded(m->index(1, 0)));

  // The users' rights list shows the value alone.
  g->setGroupRowParts(false, false);
  EXPECT_EQ(m->index(0, 0).data().toString(), "Audi A4");

  // Ungrouping brings the column back into the header.
  g->setGrouping({});
  EXPECT_TRUE(g->isColumnVisible("MARKA_MODEL"));
  EXPECT_EQ(g->view()->model()->rowCount(), 6);
}

// A list made current on its first row before its window shows (the car models' directory does
// so) opens with that row's group heading in sight, not scrolled just past it.
TEST_F(GridTest, TheFirstRowOfAGroupOpensUnderItsHeading) {
  GridView g;
  g.setQuery(query_.get());
  g.setKeyField("ID");
  g.setGrouping({"MARKA_MODEL"});
  g.setGroupRowParts(false, false);
  g.reload();
  const QModelIndex audi = g.view()->model()->index(0, 0);
  ASSERT_EQ(audi.data().toString(), "Audi A4");
  ASSERT_TRUE(g.locate(6));
  ASSERT_EQ(g.view()->currentIndex().parent(), audi);
  g.resize(300, 90);
  g.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
  QCoreApplication::processEvents();
  EXPECT_GE(g.view()->visualRect(audi).top(), 0) << "the heading is scrolled out of sight";
  EXPECT_TRUE(g.view()->viewport()->rect().contains(g.view()->visualRect(g.view()->currentIndex())));
}

// ---- layouts

TEST_F(GridTest, LayoutRoundTripRestoresColumnsSortingGroupingFilterAndSummaries) {
  auto a = makeGrid();
  a->setVisibleColumns({"MARKA_MODEL", "PRICE", "IN_DATE", "ID"});
  a->setColumnWidth("PRICE", 140);
  a->setColumnWidth("COLOR", 77);  // hidden, yet remembered
  a->setSortColumns({{"IN_DATE", Qt::DescendingOrder}, {"MILEAGE", Qt::AscendingOrder}});
  a->setGrouping({"COLOR"});
  a->setColumnFilter("MARKA_MODEL", {"Лада Веста", "Киа Рио"}, "а");
  a->setSummary("PRICE", Summary::Sum);
  a->setSummary("ID", Summary::Count);
  const QByteArray full = a->saveLayout();
  const QByteArray bare = a->saveLayout({});

  auto b = makeGrid();
  ASSERT_TRUE(b->restoreLayout(full));
  EXPECT_EQ(b->visibleColumns(), QStringList({"MARKA_MODEL", "PRICE", "IN_DATE", "ID"}));
  EXPECT_EQ(b->columnWidth("PRICE"), 140);
  EXPECT_EQ(b->columnWidth("COLOR"), 77);
  EXPECT_EQ(b->sortColumns(), a->sortColumns());
  EXPECT_EQ(b->grouping(), QStringList({"COLOR"}));
  EXPECT_EQ(b->columnFilterValues("MARKA_MODEL"), QVariantList({"Лада Веста", "Киа Рио"}));
  EXPECT_EQ(b->columnFilterText("MARKA_MODEL"), "а");
  EXPECT_EQ(b->summary("PRICE"), Summary::Sum);
  EXPECT_EQ(idsInView(*b), idsInView(*a));
  EXPECT_EQ(topGroupTexts(*b), topGroupTexts(*a));
  EXPECT_EQ(b->summaryText("PRICE"), a->summaryText("PRICE"));
  EXPECT_EQ(b->saveLayout(), full) << "a restored layout stores the same bytes";

  // Ungrouping a restored layout brings the grouped column back.
  b->setGrouping({});
  EXPECT_TRUE(b->isColumnVisible("COLOR"));

  // Without filter and summaries the layout leaves those of the grid alone.
  auto c = makeGrid();
  c->setColumnFilter("COLOR", {"синий"});
  c->setSummary("MILEAGE", Summary::Sum);
  ASSERT_TRUE(c->restoreLayout(bare));
  EXPECT_EQ(c->visibleColumns(), QStringList({"MARKA_MODEL", "PRICE", "IN_DATE", "ID"}));
  EXPECT_EQ(c->columnFilterValues("COLOR"), QVariantList({"синий"}));
  EXPECT_EQ(c->summary("MILEAGE"), Summary::Sum);
  EXPECT_EQ(c->summary("PRICE"), Summary::None);
  EXPECT_EQ(idsInView(*c), QList<int>({4}));
}

TEST_F(GridTest, LayoutNamingColumnsThatNoLongerExistIsRestored) {
  open("SELECT G.*, 1 AS OLD_COLUMN FROM GRID_CARS G ORDER BY ID");
  auto a = makeGrid();
  a->setVisibleColumns({"OLD_COLUMN", "MARKA_MODEL", "PRICE"});
  a->setSortColumns({{"OLD_COLUMN", Qt::AscendingOrder}, {"PRICE", Qt::DescendingOrder}});
  a->setGrouping({"OLD_COLUMN", "COLOR"});
  a->setColumnFilter("OLD_COLUMN", {1});
  a->setSummary("OLD_COLUMN", Summary::Sum);
  const QByteArray layout = a->saveLayout();
  a.reset();

  open("SELECT * FROM GRID_CARS ORDER BY ID");
  auto b = makeGrid();
  ASSERT_TRUE(b->restoreLayout(layout));
  EXPECT_EQ(b->visibleColumns(), QStringList({"MARKA_MODEL", "PRICE"}));
  EXPECT_EQ(b->sortColumns(), QList<SortColumn>({{"PRICE", Qt::DescendingOrder}}));
  EXPECT_EQ(b->grouping(), QStringList({"COLOR"}));
  EXPECT_EQ(b->shownRowCount(), 6);

  // Bytes that are no layout change nothing.
  const QByteArray before = b->saveLayout();
  for (const QByteArray& junk : {QByteArray(), QByteArray("not a layout"), layout.left(layout.size() / 2)}) {
    EXPECT_FALSE(b->restoreLayout(junk));
    EXPECT_EQ(b->saveLayout(), before);
  }
}

// ---- columns loaded on demand

TEST_F(GridTest, TheColumnChooserGivesItsTicksToTheGridWhenItIsClosedWithOneReload) {
  open("SELECT MARKA_MODEL, ID FROM GRID_CARS ORDER BY ID");
  auto g = makeGrid();
  g->setColumns(kAllColumns);
  g->setVisibleColumns({"MARKA_MODEL"});
  QList<QStringList> asked;
  g->setReloadFunction([&](const QStringList& columns) {
    asked << columns;
    open("SELECT " + (columns.contains("ID") ? columns : columns + QStringList{"ID"}).join(",") +
         " FROM GRID_CARS ORDER BY ID");
    g->reload();
  });
  clickCar(*g, 4);

  // The user ticks with the keyboard: a row of the list, then the space bar.
  QListWidget* list = nullptr;
  auto tick = [&](const QString& column) {
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == column) {
        list->setCurrentRow(i);
        QTest::keyClick(list, Qt::Key_Space);
        QCoreApplication::processEvents();
        return;
      }
    ADD_FAILURE() << "no column " << column.toStdString();
  };
  auto openChooser = [&] {
    g->showColumnChooser();
    auto* chooser = g->findChild<QDialog*>("columnChooser");
    EXPECT_NE(chooser, nullptr);
    list = chooser ? chooser->findChild<QListWidget*>("columnChooserList") : nullptr;
    return chooser;
  };
  QDialog* chooser = openChooser();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), kAllColumns.size()) << "every column of the source is offered";

  // Every column the grid did not show, then one of them again: the grid stays as it was.
  const QStringList hidden = {"ID", "MILEAGE", "PRICE", "IN_DATE", "IS_USED", "PAY_TYPE", "COMPLECT", "EXTERNAL_LINK", "COLOR"};
  for (const QString& c : hidden) tick(c);
  tick("MILEAGE");
  EXPECT_TRUE(asked.isEmpty()) << "no read while the user ticks";
  EXPECT_EQ(g->visibleColumns(), QStringList({"MARKA_MODEL"}));
  EXPECT_EQ(list->findItems("Цвет", Qt::MatchExactly).first()->checkState(), Qt::Checked);
  EXPECT_EQ(list->findItems("Пробег", Qt::MatchExactly).first()->checkState(), Qt::Unchecked);

  // Closing gives the ticks to the grid in the order they were made, with one read.
  QTest::mouseClick(chooser->findChild<QPushButton*>(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_EQ(asked.size(), 1);
  const QStringList shown = {"MARKA_MODEL", "ID", "PRICE", "IN_DATE", "IS_USED", "PAY_TYPE", "COMPLECT", "EXTERNAL_LINK", "COLOR"};
  EXPECT_EQ(asked[0], shown);
  EXPECT_EQ(g->visibleColumns(), shown);
  EXPECT_TRUE(g->isColumnLoaded("COLOR"));
  EXPECT_EQ(cellText(*g, 2, "COLOR"), "чёрный");
  EXPECT_EQ(toInts(g->selectedKeys()), QList<int>({4})) << "the reload keeps the selected car";
  EXPECT_EQ(g->currentKey().toInt(), 4);

  // Columns hidden, and Escape to close: the grid follows without a read. Nothing ticked: no
  // read either.
  chooser = openChooser();
  ASSERT_NE(list, nullptr);
  tick("COLOR");
  tick("PRICE");
  EXPECT_EQ(g->visibleColumns(), shown);
  QTest::keyClick(list, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(asked.size(), 1);
  QStringList now = shown;
  now.removeAll("COLOR");
  now.removeAll("PRICE");
  EXPECT_EQ(g->visibleColumns(), now);
  chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  chooser->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(asked.size(), 1);
}

// ---- cells

TEST_F(GridTest, CellsShowTheirKindsInTheFixedRussianFormats) {
  auto g = makeGrid();
  g->setColumnDisplay("IS_USED", Display::CheckBox);
  g->setCodeTexts("PAY_TYPE", {{0, "после прихода"}, {1, "отсрочка до..."}, {2, "после продажи"}});
  g->setColumnDisplay("COMPLECT", Display::Memo);
  g->setColumnDisplay("EXTERNAL_LINK", Display::Hyperlink);
  struct Case {
    int id;
    const char* column;
    int role;
    QString text;
  };
  const Case cases[] = {
      {1, "PRICE", Qt::DisplayRole, QString("1") + kNbsp + "234" + kNbsp + "567,50"},
      {2, "PRICE", Qt::DisplayRole, QString("800") + kNbsp + "000,00"},
      {4, "PRICE", Qt::DisplayRole, ""},
      {1, "IN_DATE", Qt::DisplayRole, "02.05.2024"},
      {3, "IN_DATE", Qt::DisplayRole, ""},
      {1, "MILEAGE", Qt::DisplayRole, "100"},
      {1, "IS_USED", Qt::DisplayRole, ""},
      {1, "IS_USED", Qt::CheckStateRole, QString::number(Qt::Checked)},
      {2, "IS_USED", Qt::CheckStateRole, QString::number(Qt::Unchecked)},
      {2, "PAY_TYPE", Qt::DisplayRole, "отсрочка до..."},
      {4, "PAY_TYPE", Qt::DisplayRole, ""},  // a code without a text
      {1, "COMPLECT", Qt::DisplayRole, "кондиционер ABS"},
      {1, "COMPLECT", Qt::ToolTipRole, "кондиционер\r\nABS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " of car " + std::to_string(c.id));
    EXPECT_EQ(cellText(*g, c.id, c.column, c.role), c.text);
  }

  // Set up before the rows come, as a window does when it is made.
  GridView early;
  early.setColumnDisplay("PRICE", Display::Money);
  early.setSummary("PRICE", Summary::Sum);
  early.setQuery(query_.get());
  EXPECT_EQ(cellText(early, 2, "PRICE"), QString("800") + kNbsp + "000,00");
  EXPECT_EQ(early.summaryText("PRICE"), QString("6") + kNbsp + "184" + kNbsp + "567,75");

  struct Money {
    double value;
    QString text;
  };
  for (const Money& m : {Money{1234567.5, QString("1") + kNbsp + "234" + kNbsp + "567,50"},
                         Money{-1234.5, QString("-1") + kNbsp + "234,50"}, Money{-0.001, "0,00"},
                         Money{1000, QString("1") + kNbsp + "000,00"}, Money{0.5, "0,50"}})
    EXPECT_EQ(grid::moneyText(m.value), m.text) << m.value;
  EXPECT_EQ(grid::displayText(db::makeDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), {}),
            "03.02.2001 04:05:06");
  EXPECT_EQ(grid::displayText(db::makeDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
                              {Display::Date, {}, {}}),
            "03.02.2001");
}

TEST_F(GridTest, DoubleClickOpensALinkOrActivatesTheRow) {
  auto g = makeGrid();
  g->setColumnDisplay("EXTERNAL_LINK", Display::Hyperlink);
  QStringList opened;
  QList<int> activated;
  g->setLinkFunction([&](const QString& address) { opened << address; });
  QObject::connect(g.get(), &GridView::rowActivated, [&](int r) { activated << g->value(r, "ID").toInt(); });
  auto doubleClick = [&](int id, const QString& column) {
    const QModelIndex index = g->model()->indexOfSourceRow(id - 1, g->model()->columnIndex(column));
    g->view()->scrollTo(index);
    const QPoint at = g->view()->visualRect(index).center();
    // A double click reaches the view as a click followed by a double click.
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(g->view()->viewport(), Qt::LeftButton, {}, at);
  };
  doubleClick(1, "EXTERNAL_LINK");
  doubleClick(2, "EXTERNAL_LINK");  // an empty link edits the car instead
  doubleClick(3, "COLOR");
  EXPECT_EQ(opened, QStringList({"https://example.com/car/1"}));
  EXPECT_EQ(activated, QList<int>({2, 3}));
  clickCar(*g, 5);
  QTest::keyClick(g->view(), Qt::Key_Return);
  EXPECT_EQ(activated, QList<int>({2, 3, 5}));
}

TEST_F(GridTest, AutoWidthFillsTheGridAndFollowsItsSize) {
  auto g = makeGrid();
  g->setVisibleColumns({"MARKA_MODEL", "PRICE", "COLOR"});
  auto total = [&] {
    int sum = 0;
    for (const QString& c : g->visibleColumns()) sum += g->columnWidth(c);
    return sum;
  };
  g->setAutoWidth(true);
  EXPECT_EQ(total(), g->view()->viewport()->width());
  g->resize(700, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(total(), g->view()->viewport()->width());
  g->setAutoWidth(false);
  g->setColumnWidth("PRICE", 50);
  EXPECT_LT(total(), g->view()->viewport()->width());
}

// Captions stay whole: a column declared before its caption takes the caption's width once the
// caption comes (an empty list has no values to size it by), and a column given a least width
// keeps it while auto-width shares a narrow grid.
TEST_F(GridTest, CaptionsAndShortCodesStayWhole) {
  GridView g;
  g.setColumns({"PAY_DIR", "CAR", "NAME"});
  g.setCaptionFunction([](const QString& c) {
    return c == "PAY_DIR" ? QString("Направление") : c == "CAR" ? QString("Автомобиль") : QString("Название");
  });
  g.setVisibleColumns({"PAY_DIR", "CAR", "NAME"});
  for (const char* c : {"PAY_DIR", "CAR"})  // the caption and room for the sort mark
    EXPECT_GE(g.columnWidth(c), g.view()->header()->fontMetrics().horizontalAdvance(g.caption(c)) + 24) << c;

  GridView list;
  list.setColumns({"ID", "ABBR", "NAME"});
  list.setVisibleColumns({"ID", "ABBR", "NAME"});
  list.setColumnWidth("ID", 50);
  list.setColumnWidth("ABBR", 50);
  list.setColumnWidth("NAME", 400);
  list.setAutoWidth(true);
  list.setColumnMinWidth("ID", 46);
  list.setColumnMinWidth("ABBR", 46);
  list.resize(240, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_GE(list.columnWidth("ID"), 46);
  EXPECT_GE(list.columnWidth("ABBR"), 46);
  EXPECT_EQ(list.columnWidth("ID") + list.columnWidth("ABBR") + list.columnWidth("NAME"),
            list.view()->viewport()->width());
}

// ---- scrolling sideways, header clicks and column widths

// A list wider than the grid, its columns out of their design order and some of them hidden.
class WideGridTest : public GridTest {
 protected:
  std::unique_ptr<GridView> makeWideGrid() {
    auto g = std::make_unique<GridView>();
    g->setColumns(kAllColumns);
    g->setCaptionFunction(captionOf);
    g->setQuery(query_.get());
    g->setKeyField("ID");
    g->setColumnDisplay("PRICE", Display::Money);
    g->setColumnDisplay("IN_DATE", Display::Date);
    g->setVisibleColumns({"COLOR", "PRICE", "MARKA_MODEL", "MILEAGE", "IN_DATE", "EXTERNAL_LINK", "ID"});
    g->setFooterVisible(true);
    g->resize(360, 300);
    g->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(g.get()));
    g->setCurrentSourceRow(2);
    return g;
  }

  static QScrollBar* sideways(const GridView& g) { return g.view()->horizontalScrollBar(); }

  // Scrolls the list so that the column starts a little way into the rows; the first one is
  // scrolled partly out of sight instead.
  static void scrollToColumn(GridView& g, const QString& column) {
    const int at = g.view()->header()->sectionPosition(g.model()->columnIndex(column));
    sideways(g)->setValue(at >= 30 ? at - 30 : at + 20);
    QCoreApplication::processEvents();
  }
};

TEST_F(WideGridTest, ListStaysWhereItIsSidewaysAndAHeaderClickSortsTheColumnUnderThePointer) {
  auto g = makeWideGrid();
  QHeaderView* h = g->view()->header();
  ASSERT_GT(sideways(*g)->maximum(), 100);
  struct Case {
    QStringList grouping;
    const char* column;
  };
  const Case cases[] = {
      {{}, "MILEAGE"},         {{}, "IN_DATE"},
      {{}, "ID"},              {{"MARKA_MODEL"}, "IN_DATE"},  // grouped: the column left the header
      {{"COLOR"}, "MILEAGE"},  // grouped by the first column: the tree moves to the next one
      {{"COLOR"}, "PRICE"},    // the tree's column itself, half out of sight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + (" grouped by " + c.grouping.join(',')).toStdString());
    g->setGrouping(c.grouping);
    scrollToColumn(*g, c.column);
    const int x = sideways(*g)->value();
    ASSERT_GT(x, 0);
    const int logical = g->model()->columnIndex(c.column);
    const QPoint at(std::max(h->sectionViewportPosition(logical), 0) + 12, h->height() / 2);
    ASSERT_EQ(h->logicalIndexAt(at), logical);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(g->sortColumns().last(), SortColumn({c.column, Qt::AscendingOrder}));
    EXPECT_EQ(sideways(*g)->value(), x);
    EXPECT_EQ(h->logicalIndexAt(at), logical) << "the column stays under the pointer";
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(g->sortColumns().last(), SortColumn({c.column, Qt::DescendingOrder}));
    EXPECT_EQ(sideways(*g)->value(), x);
  }
  g->setGrouping({});

  // Nor do reloads, moving to a row, changes of columns or a stored layout move it.
  scrollToColumn(*g, "IN_DATE");
  const int x = sideways(*g)->value();
  const QByteArray layout = g->saveLayout();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"reload", [&] { g->reload(); }},
      {"current row", [&] { g->setCurrentSourceRow(5); }},
      {"column shown", [&] { g->setColumnVisible("PAY_TYPE", true); }},
      {"column hidden", [&] { g->setColumnVisible("PAY_TYPE", false); }},
      {"columns reordered", [&] { g->setVisibleColumns({"PRICE", "COLOR", "MARKA_MODEL", "MILEAGE", "IN_DATE",
                                                        "EXTERNAL_LINK", "ID"}); }},
      {"layout", [&] { ASSERT_TRUE(g->restoreLayout(layout)); }},
      {"key down", [&] { QTest::keyClick(g->view(), Qt::Key_Down); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    QCoreApplication::processEvents();
    EXPECT_EQ(sideways(*g)->value(), x);
  }
}

TEST_F(WideGridTest, GroupRowsKeepTheirTextInSightWhenScrolledSideways) {
  auto g = makeWideGrid();
  g->setGrouping({"MARKA_MODEL"});
  QTreeView* t = g->view();
  const QModelIndex group = t->model()->index(0, 0);
  ASSERT_TRUE(g->model()->isGroup(group));
  // Dark pixels in the left part of the first group row: its text.
  auto inkOfGroupText = [&] {
    QCoreApplication::processEvents();
    const QImage shot = t->viewport()->grab().toImage();
    const QRect row = t->visualRect(group);
    int ink = 0;
    for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
      for (int x = 0; x < std::min(shot.width(), 200); ++x) ink += qGray(shot.pixel(x, y)) < 110;
    return ink;
  };
  EXPECT_GT(inkOfGroupText(), 40);
  sideways(*g)->setValue(sideways(*g)->maximum());
  EXPECT_GT(inkOfGroupText(), 40) << "the group's text went out of sight with the first column";
}

TEST_F(WideGridTest, MoneyColumnsAreWideEnoughForTheirAmountsAndTheirSum) {
  auto g = makeWideGrid();
  g->setSummary("PRICE", Summary::Sum);
  const int price = g->model()->columnIndex("PRICE");
  QHeaderView* h = g->view()->header();
  auto fits = [&] {
    for (int r : g->model()->shownRows()) {
      const QModelIndex cell = g->model()->indexOfSourceRow(r, price);
      if (g->view()->sizeHintForIndex(cell).width() > h->sectionSize(price)) return false;
    }
    const QString sum = g->summaryText("PRICE");  // painted with 5 pixels of frame and 4 of margin a side
    return !sum.isEmpty() && g->footer()->fontMetrics().horizontalAdvance(sum) + 11 <= h->sectionSize(price);
  };
  EXPECT_TRUE(fits());
  // A width the program gives is widened where the amounts need more...
  g->setColumnWidth("PRICE", 40);
  g->reload();
  EXPECT_TRUE(fits());
  // ...and so are the shares of a grid whose columns fill its width.
  g->setAutoWidth(true);
  EXPECT_TRUE(fits());
  int total = 0;
  for (const QString& c : g->visibleColumns()) total += g->columnWidth(c);
  EXPECT_EQ(total, g->view()->viewport()->width()) << "the other columns give way";
  g->resize(900, 300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(fits());
  // Bigger amounts after a reload widen it again.
  g->setAutoWidth(false);
  g->setColumnWidth("PRICE", 40);
  open("SELECT ID, MARKA_MODEL, MILEAGE, PRICE * 1000 AS PRICE, IN_DATE, IS_USED, PAY_TYPE, COMPLECT, "
       "EXTERNAL_LINK, COLOR FROM GRID_CARS ORDER BY ID");
  g->reload();
  EXPECT_TRUE(fits());
}

TEST_F(WideGridTest, AmountsCarryTheirUnitAndStayWholeBesideIt) {
  auto g = makeWideGrid();
  // The colour stands in for the name of a price's currency.
  g->setColumnUnit("PRICE", "COLOR");
  EXPECT_EQ(cellText(*g, 2, "PRICE"), QString("800") + kNbsp + "000,00 чёрный");
  EXPECT_EQ(cellText(*g, 5, "PRICE"), QString("700") + kNbsp + "000,00") << "no unit: the amount alone";
  EXPECT_EQ(cellText(*g, 4, "PRICE"), "") << "no amount: no unit either";
  // A list that reads only what it shows reads the unit of a shown amount too.
  g->setVisibleColumns({"ID", "PRICE"});
  EXPECT_TRUE(g->neededColumns().contains("COLOR"));
  g->setVisibleColumns({"ID", "MILEAGE"});
  EXPECT_FALSE(g->neededColumns().contains("COLOR"));
  g->setVisibleColumns({"COLOR", "PRICE", "MARKA_MODEL", "MILEAGE", "IN_DATE", "EXTERNAL_LINK", "ID"});
  // Sorting and sums still go by the amount.
  g->setSortColumns({{"PRICE", Qt::DescendingOrder}});
  EXPECT_EQ(g->value(g->model()->shownRows().front(), "ID").toInt(), 6);
  const int price = g->model()->columnIndex("PRICE");
  g->setColumnWidth("PRICE", 40);
  g->reload();
  for (int r : g->model()->shownRows())
    EXPECT_LE(g->view()->sizeHintForIndex(g->model()->indexOfSourceRow(r, price)).width(),
              g->view()->header()->sectionSize(price));
}

TEST_F(WideGridTest, BandCaptionsStandOverTheirColumnsWhereverTheyGo) {
  auto g = makeWideGrid();
  g->setVisibleColumns({"ID", "MARKA_MODEL", "COLOR", "PRICE", "IN_DATE", "MILEAGE"});
  g->setBands({{"Машина", {"MARKA_MODEL", "COLOR"}}, {"Приход", {"PRICE", "IN_DATE"}}});
  QCoreApplication::processEvents();
  QHeaderView* h = g->view()->header();
  const auto span = [&](const QString& first, const QString& last) {
    const int a = g->model()->columnIndex(first), b = g->model()->columnIndex(last);
    const int x = h->mapTo(g.get(), QPoint(h->sectionViewportPosition(a), 0)).x();
    return std::make_pair(x, h->mapTo(g.get(), QPoint(h->sectionViewportPosition(b) + h->sectionSize(b), 0)).x());
  };
  const auto rects = [&](const QString& band) {
    QList<std::pair<int, int>> out;
    for (const QRect& r : g->bandRects(band)) {
      EXPECT_LT(r.bottom(), h->mapTo(g.get(), QPoint(0, 0)).y()) << "above the header";
      out << std::make_pair(r.left(), r.right() + 1);
    }
    return out;
  };
  EXPECT_EQ(rects("Машина"), (QList<std::pair<int, int>>{span("MARKA_MODEL", "COLOR")}));
  EXPECT_EQ(rects("Приход"), (QList<std::pair<int, int>>{span("PRICE", "IN_DATE")}));
  EXPECT_EQ(g->bandOf("IN_DATE"), "Приход");
  EXPECT_EQ(g->bandOf("ID"), "");

  // Scrolled sideways, the captions go with their columns.
  g->view()->horizontalScrollBar()->setValue(60);
  QCoreApplication::processEvents();
  EXPECT_EQ(rects("Приход"), (QList<std::pair<int, int>>{span("PRICE", "IN_DATE")}));
  g->view()->horizontalScrollBar()->setValue(0);

  // A column moved out of its band's run splits the caption in two; one hidden narrows it.
  g->setVisibleColumns({"ID", "MARKA_MODEL", "PRICE", "COLOR", "IN_DATE", "MILEAGE"});
  QCoreApplication::processEvents();
  EXPECT_EQ(rects("Машина"), (QList<std::pair<int, int>>{span("MARKA_MODEL", "MARKA_MODEL"), span("COLOR", "COLOR")}));
  g->setColumnVisible("IN_DATE", false);
  EXPECT_EQ(rects("Приход"), (QList<std::pair<int, int>>{span("PRICE", "PRICE")}));

  // The column chooser names a column with its band.
  g->showColumnChooser();
  auto* chooser = g->findChild<QListWidget*>();
  ASSERT_TRUE(chooser);
  QStringList names;
  for (int i = 0; i < chooser->count(); ++i) names << chooser->item(i)->text();
  EXPECT_TRUE(names.contains("Приход: Цена")) << names.join('|').toStdString();
  EXPECT_TRUE(names.contains("Код"));
}

// ---- the card

class CardTest : public GridTest {
 protected:
  std::unique_ptr<CardView> makeCard() {
    open("SELECT * FROM GRID_CARS WHERE ID=1");
    auto card = std::make_unique<CardView>();
    card->setCaptionFunction(captionOf);
    card->setRows(kAllColumns);
    card->setVisibleRows({"MARKA_MODEL", "COLOR", "PRICE", "IN_DATE", "COMPLECT"});
    card->setRowDisplay("PRICE", Display::Money);
    card->setRowDisplay("IN_DATE", Display::Date);
    card->setRowDisplay("COMPLECT", Display::Memo);
    card->setQuery(query_.get());
    card->resize(286, 400);
    card->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    return card;
  }
};

TEST_F(CardTest, RowsAreHiddenMovedAndKeptInTheCardLayout) {
  auto card = makeCard();
  EXPECT_EQ(card->valueText("PRICE"), QString("1") + kNbsp + "234" + kNbsp + "567,50");
  EXPECT_EQ(card->valueText("IN_DATE"), "02.05.2024");

  // The user unticks "Цвет" in the customisation list.
  card->showCustomization();
  auto* list = card->findChild<QListWidget*>("cardCustomizationList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), kAllColumns.size());
  list->findItems("Цвет", Qt::MatchExactly).first()->setCheckState(Qt::Unchecked);
  QCoreApplication::processEvents();
  EXPECT_EQ(card->visibleRows(), QStringList({"MARKA_MODEL", "PRICE", "IN_DATE", "COMPLECT"}));

  // Moves: the up action on the current row, and a drag dropped below another row.
  card->setCurrentRow("PRICE");
  card->moveUpAction()->trigger();
  EXPECT_EQ(card->visibleRows(), QStringList({"PRICE", "MARKA_MODEL", "IN_DATE", "COMPLECT"}));
  EXPECT_EQ(card->currentRow(), "PRICE");
  QAbstractItemModel* m = card->view()->model();
  std::unique_ptr<QMimeData> dragged(m->mimeData({m->index(0, 0)}));
  m->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, {});  // dropped between IN_DATE and COMPLECT
  EXPECT_EQ(card->visibleRows(), QStringList({"MARKA_MODEL", "IN_DATE", "PRICE", "COMPLECT"}));
  EXPECT_EQ(m->index(2, 0).data().toString(), "Цена");

  const QByteArray layout = card->saveLayout();
  auto other = makeCard();
  ASSERT_TRUE(other->restoreLayout(layout));
  EXPECT_EQ(other->visibleRows(), card->visibleRows());
  EXPECT_FALSE(other->isRowVisible("COLOR"));
  // Shown again, a hidden row comes back where it was.
  other->setRowVisible("COLOR", true);
  EXPECT_EQ(other->visibleRows(), QStringList({"MARKA_MODEL", "COLOR", "IN_DATE", "PRICE", "COMPLECT"}));

  EXPECT_FALSE(other->restoreLayout("junk"));
  EXPECT_EQ(other->visibleRows(), QStringList({"MARKA_MODEL", "COLOR", "IN_DATE", "PRICE", "COMPLECT"}));
}

TEST_F(CardTest, LayoutWithRowsTheSourceLacksIsRestoredAndThoseRowsWait) {
  auto card = makeCard();
  // A layout of a later program version naming a row this card does not have.
  QByteArray layout;
  {
    auto donor = std::make_unique<CardView>();
    donor->setRows(kAllColumns + QStringList{"NEW_ROW"});
    donor->setVisibleRows({"NEW_ROW", "PRICE", "ID"});
    layout = donor->saveLayout();
  }
  ASSERT_TRUE(card->restoreLayout(layout));
  EXPECT_EQ(card->visibleRows(), QStringList({"PRICE", "ID"}));
  open("SELECT G.*, 'x' AS NEW_ROW FROM GRID_CARS G WHERE ID=1");
  card->reload();
  EXPECT_EQ(card->visibleRows(), QStringList({"NEW_ROW", "PRICE", "ID"}));
}

TEST_F(CardTest, ValuesTakeTheLinesTheyNeedUpToTheLimitAndGreyWhileReloading) {
  auto card = makeCard();
  const QTableView* t = card->view();
  const int oneLine = t->rowHeight(card->visibleRows().indexOf("MARKA_MODEL"));
  const int twoLines = t->rowHeight(card->visibleRows().indexOf("COMPLECT"));
  EXPECT_GT(twoLines, oneLine);

  db_.connection().execute("UPDATE GRID_CARS SET COMPLECT='" + QString("строка\n").repeated(20) + "' WHERE ID=1");
  query_->refresh();
  card->reload();
  const int capped = t->rowHeight(card->visibleRows().indexOf("COMPLECT"));
  card->setMaxLines(10);
  EXPECT_GT(t->rowHeight(card->visibleRows().indexOf("COMPLECT")), capped);
  EXPECT_EQ(capped - 6, 5 * (oneLine - 6));

  const QModelIndex price = t->model()->index(card->visibleRows().indexOf("PRICE"), 1);
  EXPECT_FALSE(price.data(Qt::ForegroundRole).isValid());
  card->setGreyed(true);
  EXPECT_TRUE(price.data(Qt::ForegroundRole).isValid());
  card->setGreyed(false);
  EXPECT_FALSE(price.data(Qt::ForegroundRole).isValid());
}

TEST_F(CardTest, ClosingTheCardWithItsCustomisationOpen) {
  auto card = makeCard();
  card->showCustomization();
  QPointer<QDialog> dialog = card->findChild<QDialog*>("cardCustomization");
  ASSERT_TRUE(dialog);
  // The form must go while the card is still whole: what it tells the card on its way out
  // would otherwise land in a card that is no more.
  bool cardWhole = false;
  QObject::connect(dialog, &QObject::destroyed,
                   [&, c = card.get()] { cardWhole = qobject_cast<CardView*>(static_cast<QObject*>(c)) != nullptr; });
  card.reset();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_TRUE(cardWhole);

  // Closed by the user first, the form is made anew the next time.
  card = makeCard();
  card->showCustomization();
  card->findChild<QDialog*>("cardCustomization")->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(card->findChild<QDialog*>("cardCustomization"), nullptr);
  card->showCustomization();
  auto* list = card->findChild<QListWidget*>("cardCustomizationList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), kAllColumns.size());
  card.reset();
}
