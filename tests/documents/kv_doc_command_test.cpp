// The main window's "Документы" command: in the sold and reserve folders it works on one whole
// sale, tells the user with its own texts, and leaves no selection and no lock behind; it works
// only on cars the list shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <tuple>

#include "bench/data_gen.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "documents/kv_docs.h"
#include "platform/grid/card_view.h"
#include "platform/grid/grid_view.h"
#include "tests/support/main_window_fixture.h"

namespace {

using testing_support::pumpFor;
using testing_support::pumpUntil;

class DocumentsCommand : public testing_support::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    CurrentUserID = 1;
    for (auto [id, place, sale] : {std::tuple{1, 1, 500}, std::tuple{2, 1, 500}, std::tuple{3, 1, 501},
                                   std::tuple{4, 3, 600}, std::tuple{5, 3, 601}})
      db_.connection().execute(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, "
                                       "MARKA_MODEL, SALE_ID) VALUES (%1, %2, 0, 0, 0, 'Модель %1', %3)")
                                   .arg(id)
                                   .arg(place)
                                   .arg(sale));
  }
  TfmMain& open(int folder) {
    TfmMain& w = openMainWindow();
    w.SetFolder(folder);
    pumpFor(10);
    return w;
  }
  void pick(const QList<int>& rows) {
    QTreeView* view = w_->gtvCars->view();
    view->clearSelection();
    view->setCurrentIndex(view->model()->index(rows.first(), 0));
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }
};

TEST_F(DocumentsCommand, WorksOnOneWholeSaleWithItsOwnTexts) {
  const QString soldApart =
      "Выбранные автомобили продавались раздельно.\r\nПечать документов по автомобилям, проданным\r\nраздельно, "
      "невозможна.";
  const QString soldOneEnough =
      "Для печати документов по всем проданным\r\nвместе автомобилям достаточно выбрать только\r\nодин из них.";
  const QString reservedApart =
      "Выбранные автомобили резервировались раздельно.\r\nПечать документов по автомобилям, зарезервированным\r\n"
      "раздельно, невозможна.\r\nВерните сначала автомобили на склад.";
  struct Case {
    int folder;
    QList<int> rows;
    QString told;
    int windowCars;  // 0: no window
  } cases[] = {
      {1, {0, 2}, soldApart, 0},
      {1, {0, 1}, soldOneEnough, 2},
      {1, {0}, {}, 2},
      {3, {0, 1}, reservedApart, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("folder %1, %2 rows").arg(c.folder).arg(c.rows.size()).toStdString());
    TfmMain& w = open(c.folder);
    pick(c.rows);
    messages_.shown.clear();
    int shownWith = 0;
    ScriptedModal modal([&](QDialog& d) {
      if (qobject_cast<TfmDocs*>(&d)) shownWith = dmMain->selected.recordCount();
    });
    DocPrintExecute(&w);
    EXPECT_EQ(messages_.texts(), c.told.isEmpty() ? QStringList() : QStringList{c.told});
    EXPECT_EQ(shownWith, c.windowCars);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
    closeMainWindow();
  }
}

// ---- no car shown: a search that lets no row through, on a database as the program makes it

class NoCarShown : public testing_support::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    CurrentUserID = 1;
    bench::GenOptions options;
    options.cars = 80;
    options.seed = 48;
    bench::generate(db_.connection(), options);
  }
  // The window with "Документы" connected as the assembly connects it.
  TfmMain& open() {
    return openMainWindow([](TfmMain& w) { w.ConnectCommand(w.actDocPrint, [p = &w] { DocPrintExecute(p); }); });
  }
  // The card and the payments follow the current car once the list has rested.
  bool detailsFollow() {
    return pumpUntil([] {
      return !dmMain->tDetailReopen.isActive() && dmMain->qMainData.isOpen() &&
             (dmMain->qMainData.isEmpty() ? 0 : VarToIntDef(dmMain->qMainData.value("ID"))) == dmMain->CurrentCarID;
    });
  }
  // Ctrl+F, the text and Enter, typed into the window.
  void search(const QString& text) {
    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(w_->pnSearch->isVisible());
    QTest::keyClicks(QApplication::focusWidget(), text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }
  int shownId(int row) { return VarToIntDef(w_->gtvCars->value(row, "ID")); }
};

TEST_F(NoCarShown, AnEmptySearchLeavesNoCurrentCarAndTheDocumentsOnNoCar) {
  TfmMain& w = open();
  for (int folder : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(QString("folder %1").arg(folder).toStdString());
    w.SetFolder(folder);
    ASSERT_TRUE(detailsFollow());
    ASSERT_GT(w.gtvCars->shownRowCount(), 0) << "the generated database fills every folder";
    const int before = dmMain->CurrentCarID;
    ASSERT_NE(before, 0);
    EXPECT_FALSE(w.gcvCarInfo->valueText("MARKA_MODEL").isEmpty());

    search("%");
    EXPECT_EQ(w.statusPanel(1)->text(), "Показано: 0");
    ASSERT_TRUE(detailsFollow());
    EXPECT_EQ(dmMain->CurrentCarID, 0);
    EXPECT_EQ(w.CurrentCarId(), 0);
    EXPECT_TRUE(dmMain->qMainData.isEmpty());
    EXPECT_TRUE(w.gcvCarInfo->valueText("MARKA_MODEL").isEmpty());
    EXPECT_TRUE(w.gcvCarInfo->valueText("VIN").isEmpty());
    EXPECT_EQ(w.gtvPayments->shownRowCount(), 0);
    EXPECT_TRUE(w.actDocPrint->isEnabled()) << "the definitions stay reachable";

    // F7 opens the documents window on no car: nothing selected, nothing locked.
    int shown = 0;
    int cars = -1;
    ScriptedModal modal([&](QDialog& d) {
      if (qobject_cast<TfmDocs*>(&d)) {
        ++shown;
        cars = dmMain->selected.isOpen() ? dmMain->selected.recordCount() : 0;
        EXPECT_EQ(count("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=1"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
      }
    });
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(cars, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join('|').toStdString();

    // The search ended, the list's car is current again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(detailsFollow());
    EXPECT_NE(dmMain->CurrentCarID, 0);
    EXPECT_TRUE(w.actDocPrint->isEnabled());
  }
}

TEST_F(NoCarShown, ASearchThatHidesTheCurrentCarMakesAShownOneCurrent) {
  TfmMain& w = open();
  w.SetFolder(1);
  ASSERT_TRUE(detailsFollow());
  const auto& rows = w.gtvCars->model()->shownRows();
  ASSERT_GE(rows.size(), 2u);
  const int hidden = shownId(rows.front());
  ASSERT_EQ(dmMain->CurrentCarID, hidden);
  // The body number of another sold car: the search shows that car, not the current one.
  int other = 0;
  QString body;
  for (auto it = rows.rbegin(); it != rows.rend() && body.isEmpty(); ++it) {
    body = VarToStr(w.gtvCars->value(*it, "BODY_N")).trimmed();
    other = shownId(*it);
  }
  ASSERT_FALSE(body.isEmpty());
  ASSERT_NE(other, hidden);
  search(body);
  QList<int> shown;
  for (int r : w.gtvCars->model()->shownRows()) shown << shownId(r);
  ASSERT_TRUE(shown.contains(other));
  ASSERT_FALSE(shown.contains(hidden));
  ASSERT_TRUE(detailsFollow());
  EXPECT_TRUE(shown.contains(dmMain->CurrentCarID));
  EXPECT_EQ(dmMain->CurrentCarID, w.CurrentCarId());
  EXPECT_EQ(VarToIntDef(dmMain->qMainData.value("ID")), dmMain->CurrentCarID);

  // The documents are those of the car shown as current, and of its sale.
  const int current = dmMain->CurrentCarID;
  QList<int> cars;
  ScriptedModal modal([&](QDialog& d) {
    if (!qobject_cast<TfmDocs*>(&d)) return;
    db::Query& s = dmMain->selected;
    for (s.first(); !s.eof(); s.next()) cars << VarToIntDef(s.value("ID"));
  });
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7);
  const int sale = count(QString("SELECT SALE_ID FROM MAINBASE WHERE ID=%1").arg(current));
  QList<int> sold;
  {
    db::Query q(db_.connection());
    q.setSql(QString("SELECT ID FROM MAINBASE WHERE SALE_ID=%1").arg(sale));
    q.open();
    for (q.first(); !q.eof(); q.next()) sold << VarToIntDef(q.value("ID"));
  }
  std::sort(cars.begin(), cars.end());
  std::sort(sold.begin(), sold.end());
  EXPECT_EQ(cars, sold);
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);

  // A filter of the grid's own that lets no row through leaves no car either.
  w.gtvCars->setColumnFilter("MARKA_MODEL", {}, "нет такой марки");
  ASSERT_EQ(w.gtvCars->shownRowCount(), 0);
  ASSERT_TRUE(detailsFollow());
  EXPECT_EQ(dmMain->CurrentCarID, 0);
  EXPECT_FALSE(w.actCarSale->isEnabled());
}

}  // namespace
