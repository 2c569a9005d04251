// The main window's commands on selected cars on a real database: what delete, move, return to
// stock and sale leave in the database, that a failure halfway leaves nothing half-done, and that
// the selection and the locks are gone however a command ends.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <tuple>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_view.h"
#include "records/kv_bso.h"
#include "records/kv_car_commands.h"
#include "records/kv_dir_common.h"
#include "records/kv_sale.h"
#include "tests/support/main_window_fixture.h"

namespace {

using testing_support::pumpFor;

constexpr int kAdmin = 1;
constexpr int kPetrov = 1002;
constexpr int kBuyer = 11;
constexpr int kSupplier = 13;

const QString kDeleteQuestion = "Удалить выбранные записи и всю связанную с ними\r\nинформацию?";
const QString kReturnWarning =
    "При возврате автомобиля будет удалена вся информация по продаже этих\r\nавтомобилей, данные по документам и "
    "информация о платежах покупателей.\r\nПродолжить?";
const QString kBlankKept =
    "Действие над бланком отменено. Бланк останется\r\nиспользованным. Изменить статус бланка можно\r\nв "
    "справочнике по бланкам строгой отчетности.";
const QString kLockedByPetrov = "Запись заблокирована пользователем:\r\n  Петров";
const QString kSelectionRefused = "Среди выбранных записей есть заблокированные\r\n\r\nПродолжение операции невозможно";

class CarCommands : public testing_support::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    exec("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1002, 'Петров', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    exec("INSERT INTO DOCS_INFO (ID, NAME, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, SHOW_IN_RESERVE) "
         "VALUES (1, 'Договор', 0, 1, 0, 0)");
    exec("INSERT INTO DOCS_INFO (ID, NAME, SHOW_IN_STORE, SHOW_IN_JOURNAL, SHOW_IN_ORDERS, SHOW_IN_RESERVE) "
         "VALUES (2, 'Приходный ордер', 1, 0, 0, 0)");
    CurrentUserID = kAdmin;
    CurrentDBName = "Рабочая база";
  }

  // The main window with the commands connected as the program connects them, on a folder.
  TfmMain& open(int folder) {
    TfmMain& w = openMainWindow([](TfmMain& m) {
      TfmMain* w = &m;
      w->ConnectCommand(w->actCarDel, [w] { CarDelExecute(w); });
      w->ConnectCommand(w->actCarSale, [w] { CarSaleExecute(w); });
      w->ConnectCommand(w->actCarMove, [w] { CarMoveExecute(w); });
      w->ConnectCommand(w->actCarReturn, [w] { CarReturnExecute(w); });
    });
    w.SetFolder(folder);
    pumpFor(10);
    return w;
  }

  void exec(const QString& sql) { db_.connection().execute(sql); }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }
  QList<int> ids(const QString& sql) {
    db::Query q(db_.connection());
    q.setSql(sql);
    q.open();
    QList<int> r;
    for (q.first(); !q.eof(); q.next()) r << q.value(0).toInt();
    std::sort(r.begin(), r.end());
    return r;
  }

  // A car whose model names sort as its ids do, so the list shows them in id order. Sold and
  // reserved cars have the buyer.
  void addCar(int id, int place, int saleId = 0, const QString& propDoc = {}, const QString& transit = {}) {
    db::Query q(db_.connection());
    q.setSql("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, SALE_ID, "
             "BUYER_ID, SUPPLIER_ID, SALE_DATE, PROP_DOC_NAME, PROP_DOC_N, TRANSIT_N, SALE_PRICE) "
             "VALUES (:ID, :P, 0, 0, 0, :M, :S, :B, 13, :D, :PDN, :PD, :T, 1000)");
    const bool sold = place == 1 || place == 3;
    q.setParam("ID", id);
    q.setParam("P", place);
    q.setParam("M", QString("Модель %1").arg(id));
    q.setParam("S", saleId ? QVariant(saleId) : QVariant());
    q.setParam("B", sold ? QVariant(kBuyer) : QVariant());
    q.setParam("D", sold ? QVariant(QDateTime(QDate(2026, 12, 1), QTime())) : QVariant());
    q.setParam("PDN", propDoc.isEmpty() ? QVariant() : QVariant(QString("справка-счет")));
    q.setParam("PD", propDoc.isEmpty() ? QVariant() : QVariant(propDoc));
    q.setParam("T", transit.isEmpty() ? QVariant() : QVariant(transit));
    q.execute();
  }
  // Equipment, a buyer's and a supplier's payment, and a stored document of each kind.
  void addDetails(int car) {
    exec(QString("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, DO_SYNC) VALUES (%1, %2, 'Коврики', 0)")
             .arg(car * 10)
             .arg(car));
    for (auto [n, who, dir] : {std::tuple{1, kBuyer, 1}, std::tuple{2, kSupplier, -1}})
      exec(QString("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, "
                   "CURR_RATE, IS_PAYED, MONEY_TYPE) VALUES (%1, %2, %3, %4, '01.12.2026', 100, 810, 1, 1, 0)")
               .arg(car * 10 + n)
               .arg(car)
               .arg(who)
               .arg(dir));
    for (int doc : {1, 2}) exec(QString("INSERT INTO DOCS (CAR_ID, DOC_ID) VALUES (%1, %2)").arg(car).arg(doc));
  }
  void addBlank(const QString& number, const QString& type) {
    db::Query q(db_.connection());
    q.setSql("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (GEN_ID(GET_ID, 1), :N, :T, 1)");
    q.setParam("N", number);
    q.setParam("T", type);
    q.execute();
  }
  int blankStatus(const QString& number) {
    return count("SELECT STATUS FROM STRICTDOCS WHERE NUMBER=" + SqlStr(number));
  }
  // Rows the failure check compares before and after.
  QString snapshot() {
    QStringList parts;
    for (const char* sql : {"SELECT ID FROM MAINBASE", "SELECT ID FROM CAR_COMPLECT", "SELECT ID FROM PAYMENTS",
                            "SELECT CAR_ID * 10 + DOC_ID FROM DOCS", "SELECT ID * 10 + STATUS FROM STRICTDOCS",
                            "SELECT ID * 10 + PLACE_ID FROM MAINBASE", "SELECT ID FROM MAINBASE WHERE BUYER_ID IS NULL"})
      parts << QString::number(ids(sql).size()) + ":" + [&] {
        QStringList s;
        for (int i : ids(sql)) s << QString::number(i);
        return s.join(',');
      }();
    return parts.join('|');
  }
  // A failure in the last table a command writes, as a broken trigger or a lost connection
  // would give.
  void failOn(const QString& event) {
    exec("CREATE EXCEPTION E_MIDWAY 'сбой посреди команды'");
    exec("CREATE TRIGGER MAINBASE_MIDWAY FOR MAINBASE ACTIVE BEFORE " + event + " POSITION 99 AS BEGIN "
         "EXCEPTION E_MIDWAY; END");
  }

  // The user selects these rows of the list (0 the first), as with Ctrl and the mouse.
  void pick(const QList<int>& rows) {
    QTreeView* view = w_->gtvCars->view();
    view->clearSelection();
    view->setCurrentIndex(view->model()->index(rows.first(), 0));
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Nothing of a command may stay behind: the user's selection and every car lock.
  void expectReleased() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
    EXPECT_FALSE(dmMain->selected.isOpen());
  }
  int locksOf(int user) { return count(QString("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=%1").arg(user)); }
  QStringList errors() const {
    QStringList e;
    for (const auto& m : messages_.shown)
      if (m.kind == MsgKind::Error) e << m.text;
    return e;
  }
  // Another workstation: Petrov's program with a data module and a connection of its own and a
  // fresh heartbeat; while act() runs, the program's routines run there as Petrov.
  struct Workstation {
    explicit Workstation(const QString& path) : dm(false) {
      dm.dbMainTag = 1;
      dm.SetDBPath(path);
      dm.Connect();
      dm.RunSQL("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=CAST('NOW' AS TIMESTAMP) WHERE ID=1002");
    }
    template <typename F>
    auto act(F f) {
      TdmMain* const mine = dmMain;
      dmMain = &dm;
      CurrentUserID = kPetrov;
      struct Back {
        TdmMain* dm;
        ~Back() {
          dmMain = dm;
          CurrentUserID = kAdmin;
        }
      } back{mine};
      return f();
    }
    TdmMain dm;
  };
  // This workstation's heartbeat, which keeps its locks alive for the other one.
  void heartbeat() { exec("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=CAST('NOW' AS TIMESTAMP) WHERE ID=1"); }
};

// ---- delete

TEST_F(CarCommands, DeleteRemovesExactlyTheSelectedCarsWithTheirEquipmentAndPayments) {
  for (int car : {1, 2, 3}) {
    addCar(car, 0);
    addDetails(car);
  }
  TfmMain& w = open(0);
  pick({0, 2});

  // "Нет": nothing goes, and the selection goes all the same.
  messages_.answers = {MsgAnswer::No};
  w.actCarDel->trigger();
  ASSERT_EQ(messages_.texts(), QStringList{kDeleteQuestion});
  EXPECT_EQ(ids("SELECT ID FROM MAINBASE"), (QList<int>{1, 2, 3}));
  expectReleased();

  messages_.answers = {MsgAnswer::Yes};
  pick({0, 2});
  w.actCarDel->trigger();
  EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
  EXPECT_EQ(ids("SELECT ID FROM MAINBASE"), QList<int>{2});
  EXPECT_EQ(ids("SELECT CAR_ID FROM CAR_COMPLECT"), QList<int>{2});
  EXPECT_EQ(ids("SELECT CAR_ID FROM PAYMENTS"), (QList<int>{2, 2}));
  EXPECT_EQ(w.gtvCars->shownRowCount(), 1);
  expectReleased();
}

TEST_F(CarCommands, DeleteFailingHalfwayChangesNothing) {
  for (int car : {1, 2}) {
    addCar(car, 0);
    addDetails(car);
  }
  failOn("DELETE");
  const QString before = snapshot();
  TfmMain& w = open(0);
  pick({0, 1});
  messages_.answers = {MsgAnswer::Yes};
  w.actCarDel->trigger();
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors().first().contains("сбой посреди команды")) << errors().first().toStdString();
  EXPECT_EQ(snapshot(), before);
  expectReleased();
}

// ---- return to stock

TEST_F(CarCommands, ReturnToStockAsksForEachBlankAndTakesTheSaleAway) {
  addCar(1, 1, 500, "77 АВ 000123", "77 АВ 0456");
  addCar(2, 1, 500);
  addCar(3, 1, 501, "77 АВ 000124");
  for (int car : {1, 2, 3}) addDetails(car);
  addBlank("77 АВ 000123", "справка-счет");
  addBlank("77 АВ 0456", "транзитный номер");
  addBlank("77 АВ 000124", "справка-счет");
  TfmMain& w = open(1);

  struct Asked {
    QString oldNumber, newNumber;
  };
  std::vector<Asked> asked;
  std::deque<int> choices;  // 0 cancel, 1 free the blank, 2 spoil it
  ScriptedModal modal([&](QDialog& d) {
    auto* dialog = qobject_cast<TfmBSOSetStatus*>(&d);
    ASSERT_NE(dialog, nullptr) << d.objectName().toStdString();
    asked.push_back({dialog->OldNumber, dialog->NewNumber});
    const int choice = choices.front();
    choices.pop_front();
    if (choice == 0) return;
    (choice == 1 ? dialog->rbReturn : dialog->rbSpoil)->setChecked(true);
    QTest::mouseClick(dialog->frFormOK1->btOK, Qt::LeftButton);
  });

  // "Отмена" to the warning: nothing is asked or changed.
  pick({0, 1, 2});
  const QString before = snapshot();
  w.actCarReturn->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{kReturnWarning});
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(snapshot(), before);

  // A car without blanks: no dialog.
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  pick({1});
  w.actCarReturn->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{kReturnWarning});
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(count("SELECT PLACE_ID FROM MAINBASE WHERE ID=2"), 0);
  expectReleased();

  // Both blanks of one car, one of the other: a dialog for each; the cancelled one stays used.
  w.SetFolder(1);
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  choices = {1, 2, 0};
  pick({0, 1});
  w.actCarReturn->trigger();
  EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].oldNumber, "77 АВ 000123");
  EXPECT_EQ(asked[0].newNumber, "-- -- ------");
  EXPECT_EQ(asked[1].oldNumber, "77 АВ 0456");
  EXPECT_EQ(asked[1].newNumber, "-- -- ----");
  EXPECT_EQ(asked[2].oldNumber, "77 АВ 000124");
  EXPECT_EQ(messages_.texts(), (QStringList{kReturnWarning, kBlankKept}));
  EXPECT_EQ(blankStatus("77 АВ 000123"), 0);
  EXPECT_EQ(blankStatus("77 АВ 0456"), 2);
  EXPECT_EQ(blankStatus("77 АВ 000124"), 1);

  // The sale data, the buyer's payments and the documents of the sale go; the rest stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE PLACE_ID=0 AND BUYER_ID IS NULL AND SALE_DATE IS NULL "
                  "AND PROP_DOC_NAME IS NULL AND PROP_DOC_N IS NULL AND TRANSIT_N IS NULL"),
            3);
  EXPECT_EQ(ids("SELECT SALE_ID FROM MAINBASE"), (QList<int>{500, 500, 501}));
  EXPECT_EQ(ids("SELECT ID FROM PAYMENTS"), (QList<int>{12, 22, 32}));
  EXPECT_EQ(ids("SELECT CAR_ID FROM DOCS"), (QList<int>{1, 2, 3}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS WHERE DOC_ID=1"), 0);
  expectReleased();
  // The list follows the cars to stock.
  EXPECT_EQ(w.CurrentFolder, 0);
}

TEST_F(CarCommands, ReturnToStockFailingHalfwayChangesNothing) {
  addCar(1, 3, 500, "77 АВ 000123", "77 АВ 0456");
  addCar(2, 3, 500);
  for (int car : {1, 2}) addDetails(car);
  addBlank("77 АВ 000123", "справка-счет");
  addBlank("77 АВ 0456", "транзитный номер");
  failOn("UPDATE");
  const QString before = snapshot();
  TfmMain& w = open(3);
  int dialogs = 0;
  ScriptedModal modal([&](QDialog& d) {
    auto& dialog = static_cast<TfmBSOSetStatus&>(d);
    ++dialogs;
    dialog.rbSpoil->setChecked(true);
    QTest::mouseClick(dialog.frFormOK1->btOK, Qt::LeftButton);
  });
  messages_.answers = {MsgAnswer::Yes};
  pick({0, 1});
  w.actCarReturn->trigger();
  EXPECT_EQ(dialogs, 2);
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors().first().contains("сбой посреди команды")) << errors().first().toStdString();
  EXPECT_EQ(snapshot(), before);
  expectReleased();
}

// ---- move

TEST_F(CarCommands, MoveChangesTheStorageOfTheSelectedCarsOnlyWhenOneIsChosen) {
  for (int car : {1, 2, 3}) addCar(car, 0);
  exec("INSERT INTO SKLAD (ID, NAME, IS_ENABLED) VALUES (70, 'Площадка', 1)");
  TfmMain& w = open(0);
  int shown = 0;
  bool choose = false;
  ScriptedModal modal([&](QDialog& d) {
    auto& dir = static_cast<TfmDirCommon&>(d);
    ++shown;
    EXPECT_EQ(dir.DirKind, 1);
    if (!choose) return;
    ASSERT_TRUE(dir.LocateID(70));
    QTest::mouseClick(dir.frFormOK1->btOK, Qt::LeftButton);
  });

  pick({0, 2});
  w.actCarMove->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE STORAGE_ID IS NOT NULL"), 0);
  expectReleased();

  choose = true;
  pick({0, 2});
  w.actCarMove->trigger();
  EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
  EXPECT_EQ(ids("SELECT ID FROM MAINBASE WHERE STORAGE_ID=70"), (QList<int>{1, 3}));
  expectReleased();
}

// ---- sale

TEST_F(CarCommands, SaleInSoldAndReserveFoldersWorksOnOneWholeSale) {
  addCar(1, 1, 500);
  addCar(2, 1, 500);
  addCar(3, 1, 500);
  addCar(4, 1, 501);
  addCar(5, 3, 600);
  addCar(6, 3, 600);
  addCar(7, 3, 601);
  const QString soldApart =
      "Выбранные автомобили продавались раздельно.\r\nИнформация по продаже автомобилей, проданных \r\nраздельно, "
      "доступна только через отчеты.";
  const QString soldOneEnough =
      "Для получения информации по всем проданным\r\nвместе автомобилям достаточно выбрать только\r\nодин из них.";
  const QString reservedApart =
      "Выбранные автомобили резервировались раздельно.\r\nПродажа автомобилей, зарезервированных раздельно,\r\n"
      "невозможна.\r\nДля продажи верните сначала автомобили на склад.";
  const QString reservedOneEnough =
      "Для продажи зарезервированных вместе\r\nавтомобилей достаточно выбрать только\r\nодин из них.";
  struct Case {
    int folder;
    QList<int> rows;
    QStringList told;
    QList<int> saleCars;  // empty: the command ends
  } cases[] = {
      {1, {0, 3}, {soldApart}, {}},
      {1, {0, 1}, {soldOneEnough}, {1, 2, 3}},
      {1, {1}, {}, {1, 2, 3}},
      {3, {0, 2}, {reservedApart}, {}},
      {3, {0, 1}, {reservedOneEnough}, {5, 6}},
      {3, {1}, {}, {5, 6}},
  };
  TfmMain& w = open(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("folder %1, rows %2").arg(c.folder).arg(c.rows.size()).toStdString());
    w.SetFolder(c.folder);
    // The cars the sale window would get, and what the user holds meanwhile.
    pick(c.rows);
    messages_.shown.clear();
    ASSERT_TRUE(w.OpenSelectedCars());
    const bool goesOn = PrepareSaleCars(w);
    EXPECT_EQ(messages_.texts(), c.told);
    EXPECT_EQ(goesOn, !c.saleCars.isEmpty());
    if (goesOn) {
      QList<int> cars;
      db::Query& s = dmMain->selected;
      for (s.first(); !s.eof(); s.next()) cars << VarToIntDef(s.value("ID"));
      std::sort(cars.begin(), cars.end());
      EXPECT_EQ(cars, c.saleCars);
      EXPECT_EQ(ids("SELECT RECORD_ID FROM USERS_LOCKS WHERE USER_ID=1"), c.saleCars);
    }
    w.ClearSelectedCars();
    UnlockRecords("MAINBASE", 0);

    // The command itself: the same messages, the sale window on the whole sale or none at all,
    // nothing held after.
    QList<int> windowCars;
    ScriptedModal modal([&](QDialog& d) {
      auto* sale = qobject_cast<TfmSale*>(&d);
      ASSERT_NE(sale, nullptr) << d.objectName().toStdString();
      EXPECT_EQ(sale->Folder, c.folder);
      for (const SaleCar& car : sale->Cars()) windowCars << car.id();
    });
    pick(c.rows);
    messages_.shown.clear();
    w.actCarSale->trigger();
    EXPECT_EQ(messages_.texts(), c.told);
    std::sort(windowCars.begin(), windowCars.end());
    EXPECT_EQ(windowCars, c.saleCars);
    expectReleased();
  }
}

TEST_F(CarCommands, SaleOfTheChosenCarsEvenWhenTheCurrentRowIsAnother) {
  addCar(1, 1, 500);
  addCar(2, 1, 500);
  addCar(3, 1, 501);
  TfmMain& w = open(1);
  // The user chose the first car, then moved to the third with Ctrl held, choosing nothing more.
  pick({0});
  QTreeView* view = w.gtvCars->view();
  view->selectionModel()->setCurrentIndex(view->model()->index(2, 0), QItemSelectionModel::NoUpdate);
  pumpFor(20);
  ASSERT_EQ(w.CurrentCarId(), 3);
  QList<int> windowCars;
  ScriptedModal modal([&](QDialog& d) {
    for (const SaleCar& car : static_cast<TfmSale&>(d).Cars()) windowCars << car.id();
  });
  w.actCarSale->trigger();
  std::sort(windowCars.begin(), windowCars.end());
  EXPECT_EQ(windowCars, (QList<int>{1, 2}));
  expectReleased();
}

TEST_F(CarCommands, TwoWorkstationsCannotSellTheSameCars) {
  addCar(1, 0);
  addCar(5, 3, 600);
  addCar(6, 3, 600);
  exec("UPDATE MAINBASE SET OUT_PRICE=1000, OUT_PRICE_CURR_ID=810");
  TfmMain& w = open(0);
  Workstation petrov(db_.path());
  heartbeat();
  int windows = 0;
  ScriptedModal none([&](QDialog&) { ++windows; });

  // Petrov is selling the stock car: the sale here is refused before any window opens.
  ASSERT_TRUE(petrov.act([] { return LockRecord("MAINBASE", 1); }));
  pick({0});
  w.actCarSale->trigger();
  EXPECT_EQ(messages_.texts(), (QStringList{kLockedByPetrov, kSelectionRefused}));
  EXPECT_EQ(windows, 0);
  expectReleased();
  EXPECT_EQ(locksOf(kPetrov), 1);

  // Petrov holds the other car of a reservation: the car chosen here is free, the sale is not.
  ASSERT_TRUE(petrov.act([] { return LockRecord("MAINBASE", 6); }));
  w.SetFolder(3);
  pick({0});
  messages_.shown.clear();
  w.actCarSale->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{kLockedByPetrov});
  EXPECT_EQ(windows, 0);
  expectReleased();
  petrov.act([] { UnlockRecords("MAINBASE", 0); });

  // The other way round: while the sale window is open here, Petrov cannot take the car, nor
  // the other car of the reservation that was not chosen; once it closes he can.
  messages_.shown.clear();
  pick({0});
  bool petrovRefused = false;
  ScriptedModal sale([&](QDialog& d) {
    ++windows;
    EXPECT_TRUE(qobject_cast<TfmSale*>(&d)) << d.objectName().toStdString();
    petrovRefused = petrov.act([] { return !LockRecord("MAINBASE", 5) && !LockRecord("MAINBASE", 6); });
  });
  w.actCarSale->trigger();
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(petrovRefused);
  EXPECT_EQ(messages_.texts(), (QStringList{"Запись заблокирована пользователем:\r\n  Администратор",
                                            "Запись заблокирована пользователем:\r\n  Администратор"}));
  expectReleased();
  EXPECT_TRUE(petrov.act([] { return LockRecord("MAINBASE", 5); }));
}

// The typical request: stock cars selected in the list are sold in the sale window, move to the
// sold folder with their payments, and nothing of the command stays held.
TEST_F(CarCommands, SellingSelectedStockCarsByKeys) {
  exec("UPDATE DIR_CURR SET IS_DEFAULT=0");
  exec("UPDATE DIR_CURR SET IS_DEFAULT=1, IS_ENABLED=1 WHERE ID=810");
  exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (10, 'Автосалон', 0)");
  for (int car : {1, 2, 3}) addCar(car, 0);
  exec("UPDATE MAINBASE SET OUT_PRICE=1000 * ID, OUT_PRICE_CURR_ID=810, SALE_PRICE=NULL");
  TfmMain& w = open(0);
  QStringList heldWhileOpen;
  ScriptedModal sale([&](QDialog& d) {
    auto* s = qobject_cast<TfmSale*>(&d);
    ASSERT_NE(s, nullptr) << d.objectName().toStdString();
    heldWhileOpen << QString::number(locksOf(kAdmin)) << QString::number(s->Cars().size());
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    pumpFor(50);  // the main window's own activation may still be on its way
    s->pcMain->setCurrentWidget(s->tsContragents);
    for (auto [box, name] : {std::pair{s->cbSeller, QString("Автосалон")}, std::pair{s->cbBuyer, QString("Иванов")}}) {
      box->setFocus();
      while (box->currentIndex() > 0) QTest::keyClick(box, Qt::Key_Up);
      for (int i = 0; i < box->count() && !box->currentText().startsWith(name); ++i) QTest::keyClick(box, Qt::Key_Down);
      ASSERT_TRUE(box->currentText().startsWith(name));
    }
    s->pcMain->setCurrentWidget(s->tsCommon);
    s->edSaleDate->setFocus();
    QTest::keyClick(s->edSaleDate, Qt::Key_Return, Qt::ControlModifier);
  });
  bool documentsRan = false;
  AfterSaleDocumentsCommand = [&] {
    documentsRan = true;
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
  };
  pick({0, 2});
  w.actCarSale->trigger();
  AfterSaleDocumentsCommand = {};

  EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
  EXPECT_EQ(heldWhileOpen, (QStringList{"2", "2"}));
  EXPECT_EQ(ids("SELECT ID FROM MAINBASE WHERE PLACE_ID=1 AND BUYER_ID=11 AND SELLER_ID=10"), (QList<int>{1, 3}));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT SALE_ID) FROM MAINBASE WHERE ID IN (1, 3) AND SALE_ID > 0"), 1);
  EXPECT_EQ(count("SELECT PLACE_ID FROM MAINBASE WHERE ID=2"), 0);
  EXPECT_EQ(ids("SELECT CAR_ID FROM PAYMENTS WHERE CONTRAGENT_ID=11 AND PAY_DIR=1"), (QList<int>{1, 3}));
  EXPECT_EQ(count("SELECT SUM(SUMM) FROM PAYMENTS WHERE CONTRAGENT_ID=11"), 4000);
  // The list has followed the cars to the sold folder; the documents came next.
  EXPECT_EQ(w.CurrentFolder, 1);
  EXPECT_TRUE(documentsRan);
  expectReleased();
}

}  // namespace
