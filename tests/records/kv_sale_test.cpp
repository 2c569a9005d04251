// The sale window and its logic against a real database: the proposed prices, the sales tax
// added once, the refusals that write nothing, the common statement over exactly the selection,
// the payments, the blanks freed by Cancel and two workstations selling the same car.

#include "records/kv_sale.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "core/helpers/ubFormOK.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "records/kv_bso.h"
#include "records/kv_contragents.h"
#include "records/kv_sale_logic.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// A selection with a fixed list of ids, in place of the one a grid would give. The fixture keeps
// it in a member because the SelectionScope built on it must not outlive it.
class Ids : public SelectionSource {
 public:
  explicit Ids(QList<int> ids) : ids_(std::move(ids)) {}
  QList<int> selectedIds() override { return ids_; }

 private:
  QList<int> ids_;
};

// Another workstation: its own data module and connection; while an ActAs lives the program's
// routines run as that workstation's user.
struct Workstation {
  // Opens a second connection to the same database, so what it does runs in transactions apart
  // from the fixture's. The path has to be set before Connect.
  explicit Workstation(const QString& path) : dm(false) {
    dm.dbMainTag = 1;
    dm.SetDBPath(path);
    dm.Connect();
  }
  TdmMain dm;
};

// Swaps the two globals that say whose data module and whose user the program works with, and puts
// the former ones back on leaving the block. Guards that overlap must end in reverse order, or a
// stale pair is restored.
class ActAs {
 public:
  ActAs(TdmMain& dm, int user) : dm_(dmMain), user_(CurrentUserID) {
    dmMain = &dm;
    CurrentUserID = user;
  }
  ~ActAs() {
    dmMain = dm_;
    CurrentUserID = user_;
  }

 private:
  TdmMain* dm_;
  int user_;
};

// Prepares the parties, currencies and today's dollar rate that the sale tests share. A test
// usually adds cars with car(), locks them with select(), takes prices from proposed(), and saves
// with header() or drives the window.
class Sale : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    // Every currency is switched off first, so only 810 and 840 remain enabled. A test that needs
    // another one enables it itself.
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0, IS_ENABLED=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1, IS_ENABLED=1 WHERE ID=810");
    exec("UPDATE DIR_CURR SET IS_ENABLED=1 WHERE ID=840");
    NationalCurrencyID = 810;
    OptionTransitPeriod = 20;
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (10, 'Автосалон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Покупатель', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    // The date comes from the server and must be known before rate() is called, since rate()
    // stores it as the day of the rate.
    today_ = ServerToday().date();
    rate(840, 30);
    TfrFormOK::setMessageHook(
        [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { errors_ << text; });
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it is removed before the fixture goes. The
    // selection is then released while the data module is still open, because the scope works on a
    // query that belongs to it.
    TfrFormOK::setMessageHook({});
    scope_.reset();
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  int count(const QString& sql) { return one(sql).toInt(); }
  void rate(int currency, double r) {
    exec(QStringLiteral("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (%1, 810, '%2', %3)")
             .arg(currency)
             .arg(today_.toString("dd.MM.yyyy"))
             .arg(r));
  }
  // A stock car (unless place says otherwise) with the extra columns and values given.
  void car(int id, double outPrice, int currency, const QString& columns = {}, const QString& values = {},
           int place = 0) {
    // Extra columns and values must be passed as matching lists; each gets its leading comma only
    // when it is not empty. The id is used twice, so car 121 has the number VIN121, which the
    // messages and payment comments repeat.
    exec(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, VIN, "
                        "OUT_PRICE, OUT_PRICE_CURR_ID%1) VALUES (%2, %3, 0, 0, 0, 'Лада Веста', 'VIN%2', %4, %5%6)")
             .arg(columns.isEmpty() ? QString() : u',' + columns)
             .arg(id)
             .arg(place)
             .arg(outPrice)
             .arg(currency)
             .arg(values.isEmpty() ? QString() : u',' + values));
  }
  // Selects and locks the cars as the main window does, "selected" opened on them.
  void select(QList<int> ids) {
    // The old scope is dropped before its source is replaced, as it was built on that source. Only
    // then are the new cars selected.
    scope_.reset();
    ids_ = std::make_unique<Ids>(std::move(ids));
    scope_ = std::make_unique<SelectionScope>(*ids_, "MAINBASE", "ID", "MAINDATA", &dmMain->selected);
    ASSERT_TRUE(scope_->ok());
  }
  // A header that SaveSale accepts as it stands: seller 10, private buyer 11, today's date, full
  // payment. A test changes just the field it is about, so a refusal can be traced to that field.
  SaleHeader header(int folder = SaleFromStock) const {
    SaleHeader h;
    h.folder = folder;
    h.saleDate = QDateTime(today_, QTime(0, 0));
    h.sellerID = 10;
    h.buyerID = 11;
    h.workerID = 1;
    h.payKind = 0;
    h.moneyType = 0;
    h.ndsRate = 20;
    h.propDocName = PropDocBlankName;
    return h;
  }
  // Needs select() first, as it reads the cars through the statement of the open selection. The
  // proposed prices exist only in the returned rows until SaveSale writes them.
  std::vector<SaleCar> proposed() {
    auto cars = LoadSaleCars(dmMain->selected.sql());
    ProposeSalePrices(cars, QDateTime(today_, QTime(0, 0)), OptionTransitPeriod);
    return cars;
  }
  // Gives the text of the exception, or an empty string when the call went through, so one
  // comparison checks both that a refusal happened and its wording.
  static QString errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }
  // Picks an entry by keys as a user does: up to the top, then down until the text begins as
  // asked. The number of steps down is limited by the number of entries, so an absent name ends in
  // a failed assertion and not in an endless loop.
  static void choose(QComboBox* box, const QString& text) {
    box->setFocus();
    while (box->currentIndex() > 0) QTest::keyClick(box, Qt::Key_Up);
    for (int i = 0; i < box->count() && !box->currentText().startsWith(text); ++i) QTest::keyClick(box, Qt::Key_Down);
    ASSERT_TRUE(box->currentText().startsWith(text)) << text.toStdString();
  }
  // Empties the field, then sends each character as the text of a key event, with no key code of
  // its own, so any letter can be typed and not only those with a known key.
  static void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }

  QDate today_;
  QStringList errors_;
  std::unique_ptr<Ids> ids_;
  std::unique_ptr<SelectionScope> scope_;
};

// Two mats at 1500 roubles make 3000. Car 101 is priced in roubles: 1000000 + 3000 = 1003000. Car
// 102 is in dollars at 30: 3000 / 30 = 100, so 10100. Car 103 is not marked for the addition and
// stays at 10000. Car 104 has no list price, which gives 0, and its fixed rate is the list price's
// 28, not the 99 already stored for the sale.
TEST_F(Sale, ProposedPricesAddTheEquipmentInTheListPricesCurrency) {
  car(101, 1000000, 810, "ADD_CA_PRICE", "1");
  car(102, 10000, 840, "ADD_CA_PRICE", "1");
  car(103, 10000, 840, "ADD_CA_PRICE", "0");
  car(104, 500, 840, "IS_CURR_FIXED, OUT_PRICE_CURR_RATE, SALE_PRICE_CURR_RATE", "1, 28, 99");
  // car() writes a price every time, so the empty one has to be set afterwards.
  exec("UPDATE MAINBASE SET OUT_PRICE=NULL WHERE ID=104");
  for (int id : {101, 102, 103})
    exec(QString("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
                 "VALUES (%1, %2, 'Коврики', 2, 1500, %3, 1)")
             .arg(id * 10)
             .arg(id)
             .arg(id == 102 ? 0 : 1));  // absent equipment counts too
  select({101, 102, 103, 104});
  auto cars = LoadSaleCars(dmMain->selected.sql());
  ASSERT_TRUE(SaleRatesAvailable(cars, QDateTime(today_, QTime(0, 0))));
  ProposeSalePrices(cars, QDateTime(today_, QTime(0, 0)), 20);
  struct Expected {
    int id;
    double price;
    int currency;
    double rate;
  } expected[] = {{101, 1003000, 810, 1}, {102, 10100, 840, 0}, {103, 10000, 840, 0}, {104, 0, 840, 28}};
  ASSERT_EQ(cars.size(), 4u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    // Cars are looked up by id, since the order in which the selection returns them is not part of
    // what is checked.
    const auto it = std::find_if(cars.begin(), cars.end(), [&](const SaleCar& c) { return c.id() == e.id; });
    ASSERT_NE(it, cars.end());
    EXPECT_DOUBLE_EQ(it->number("SALE_PRICE"), e.price);
    EXPECT_EQ(it->integer("SALE_PRICE_CURR_ID"), e.currency);
    EXPECT_DOUBLE_EQ(it->number("SALE_PRICE_CURR_RATE"), e.rate);
    EXPECT_EQ(it->value("TRANSIT_DATE2").toDateTime().date(), today_.addDays(20));
  }
  // Proposals are the window's until it closes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE SALE_PRICE IS NOT NULL"), 0);
}

// The equipment is priced in roubles and the car in currency 978, so proposing a price means
// dividing by a rate. With no rate or a rate of 0 that cannot be done: ExecuteSale returns 0
// before any window opens, and the car keeps its place and its empty price.
TEST_F(Sale, MissingOrZeroRateCancelsTheSaleAtOpening) {
  car(111, 10000, 978, "ADD_CA_PRICE", "1");
  exec("UPDATE DIR_CURR SET IS_ENABLED=1 WHERE ID=978");
  exec(
      "INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
      "VALUES (1, 111, 'Коврики', 1, 3000, 1, 1)");
  select({111});
  for (const char* stored : {"none", "zero"}) {
    SCOPED_TRACE(stored);
    // The rate row stays once it is written, so the pass without a rate has to come first.
    if (QString(stored) == "zero") rate(978, 0);
    messages_.shown.clear();
    ScriptedModal never([](QDialog&) { FAIL() << "the window must not open"; });
    EXPECT_EQ(ExecuteSale(nullptr, SaleFromStock), 0);
    EXPECT_EQ(messages_.texts().value(0), "Курс валюты не найден.\r\n\r\nВведите курс вручную.");
    EXPECT_EQ(messages_.texts().value(1), "Продажа отменена");
    EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=111 AND PLACE_ID=0 AND SALE_PRICE IS NULL"), 1);
  }
}

// Works on rows in memory only. At 5 percent, 1000 becomes 1050 and 2000 becomes 2100. NspState
// goes from call to call and remembers whether the prices already hold the tax; without it the
// second call would add 5 percent again and give 1102.5.
TEST_F(Sale, SalesTaxIsAddedOnceOnlyToASaleAndDividedOutAgain) {
  std::vector<SaleCar> cars(2);
  cars[0].row = {{"ID", 1}, {"SALE_PRICE", 1000.0}};
  cars[1].row = {{"ID", 2}, {"SALE_PRICE", 2000.0}};
  NspState s;
  const auto prices = [&] { return std::pair{cars[0].number("SALE_PRICE"), cars[1].number("SALE_PRICE")}; };

  messages_.answers = {MsgAnswer::Yes};
  EXPECT_EQ(ApplyNspChoice(cars, s, 2, false, 5), 2);
  EXPECT_EQ(messages_.texts(), QStringList{"Добавить к ценам налог с продаж?"});
  EXPECT_DOUBLE_EQ(prices().first, 1050);
  EXPECT_DOUBLE_EQ(prices().second, 2100);
  EXPECT_EQ(ApplyNspChoice(cars, s, 2, false, 5), 2);  // already in the prices: no question, no change
  EXPECT_EQ(messages_.shown.size(), 1u);
  EXPECT_DOUBLE_EQ(prices().first, 1050);

  EXPECT_EQ(ApplyNspChoice(cars, s, 1, false, 5), 1);
  // Dividing the tax out again may leave a rounding remainder in a double, hence the tolerance.
  EXPECT_NEAR(prices().first, 1000, 1e-9);
  EXPECT_NEAR(prices().second, 2000, 1e-9);
  EXPECT_EQ(s.mode, 1);
  EXPECT_FALSE(s.pricesInclude);

  // A cancelled question returns 0 and leaves the prices alone. The reservation call after it
  // returns 0 as well but asks nothing, so the count of messages stays at two.
  messages_.answers = {MsgAnswer::Cancel};
  EXPECT_EQ(ApplyNspChoice(cars, s, 2, false, 5), 0);
  EXPECT_NEAR(prices().first, 1000, 1e-9);
  EXPECT_EQ(ApplyNspChoice(cars, s, 2, true, 5), 0);  // a reservation: reset without asking
  EXPECT_EQ(messages_.shown.size(), 2u);
  EXPECT_NEAR(prices().second, 2000, 1e-9);
}

TEST_F(Sale, RefusedInputWritesNothing) {
  car(121, 1000, 840);
  select({121});
  struct Case {
    const char* message;
    std::function<void(SaleHeader&, std::vector<SaleCar>&)> spoil;
  } cases[] = {
      {"Дата продажи не может указывать на будущее",
       [&](SaleHeader& h, auto&) { h.saleDate = QDateTime(today_.addDays(1), QTime(0, 0)); }},
      {"Не указана дата продажи", [](SaleHeader& h, auto&) { h.saleDate = QVariant(); }},
      {"Не указан продавец", [](SaleHeader& h, auto&) { h.sellerID = 0; }},
      {"Не указан покупатель", [](SaleHeader& h, auto&) { h.buyerID = 0; }},
      {"Введите курс валюты\r\n\r\nЛада Веста, VIN VIN121", [](SaleHeader&, auto&) {}},  // proposed rate 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The proposals are made anew for each case, so nothing spoiled in one case reaches the next.
    auto cars = proposed();
    // The dollar car is proposed with rate 0, which is itself refused. The other cases get a rate
    // of 30 so that their own error is the one reported; the last keeps the 0 it is about.
    if (QString(c.message) != QString(cases[4].message)) cars[0].set("SALE_PRICE_CURR_RATE", 30.0);
    SaleHeader h = header();
    c.spoil(h, cars);
    EXPECT_EQ(errorOf([&] { SaveSale(h, cars, today_); }), c.message);
    // The car must still be in stock, without a sale number, price or buyer: a refusal that came
    // after some of the writing would show here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=121 AND PLACE_ID=0 AND SALE_ID IS NULL "
                    "AND SALE_PRICE IS NULL AND BUYER_ID IS NULL"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS"), 0);
  }
}

TEST_F(Sale, SaleTouchesExactlyTheSelectedCarsAndWritesThePayments) {
  struct Case {
    int payKind;
    int buyerRows;
  } cases[] = {{0, 2}, {1, 0}};  // "вся сумма", "нет оплаты"
  int base = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payKind);
    // Payments of the previous pass would spoil the counts. Cars need no such cleaning, since base
    // moves on by 10 and each pass has its own: 201 to 203, then 211 to 213.
    exec("DELETE FROM PAYMENTS");
    car(base + 1, 1000000, 810, "SUPPLIER_ID, IN_PRICE, IN_PRICE_CURR_RATE", "13, 800000, 1");
    exec(QString("UPDATE MAINBASE SET PAY_TYPE=2 WHERE ID=%1").arg(base + 1));
    car(base + 2, 1500000, 810);
    car(base + 3, 900000, 810);
    // The other car is in another user's selection and in ours for another table.
    exec(QString("INSERT INTO USERSEL (RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE', 2, %1)").arg(base + 3));
    exec(QString("INSERT INTO USERSEL (RELATION_NAME, EDITUSER, SELID) VALUES ('CONTRAGENTS', 1, %1)").arg(base + 3));
    // Car base + 3 stays out of our selection, although rows naming it exist under user 2 and
    // under another table. A statement that matched on the id alone would sell it too.
    select({base + 1, base + 2});
    // A car in the selection twice is still sold once.
    exec(QString("INSERT INTO USERSEL (RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE', 1, %1)").arg(base + 2));
    auto cars = proposed();
    SaleHeader h = header();
    h.payKind = c.payKind;
    ASSERT_TRUE(SaveSale(h, cars, today_));

    const QString ids = QString("(%1, %2)").arg(base + 1).arg(base + 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID IN " + ids +
                    " AND PLACE_ID=1 AND BUYER_ID=11 AND SELLER_ID=10 AND WORKER_ID=1 AND RESERVE_TO IS NULL"),
              2);
    // Both cars of one sale share a single new sale number.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT SALE_ID) FROM MAINBASE WHERE SALE_ID>0 AND ID IN " + ids), 1);
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1 AND PLACE_ID=0 AND SALE_ID IS NULL AND "
                            "BUYER_ID IS NULL")
                        .arg(base + 3)),
              1);
    EXPECT_EQ(one(QString("SELECT SALE_PRICE FROM MAINBASE WHERE ID=%1").arg(base + 2)).toDouble(), 1500000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE PAY_DIR=1 AND CONTRAGENT_ID=11 AND IS_PAYED=1 AND "
                    "CURR_ID=810 AND MONEY_TYPE=0"),
              c.buyerRows);
    if (c.buyerRows) {
      EXPECT_EQ(
          one(QString("SELECT COMMENT || '|' || CAST(SUMM AS INTEGER) FROM PAYMENTS WHERE PAY_DIR=1 AND CAR_ID=%1")
                  .arg(base + 2))
              .toString(),
          QString("оплата а.м. Лада Веста, VIN VIN%1|1500000").arg(base + 2));
    }
    // The car settled with its supplier after the sale gets the supplier's paid row.
    EXPECT_EQ(
        one(QString(
                "SELECT CONTRAGENT_ID || '|' || CAST(SUMM AS INTEGER) || '|' || CURR_ID || '|' || MONEY_TYPE || '|' || "
                "COMMENT FROM PAYMENTS WHERE PAY_DIR=-1 AND CAR_ID=%1")
                .arg(base + 1))
            .toString(),
        QString("13|800000|810|1|поставка а.м. Лада Веста, VIN VIN%1").arg(base + 1));
    // The supplier's row does not depend on how the buyer pays: there is one in both passes, for
    // the only car with PAY_TYPE 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE PAY_DIR=-1"), 1);
    EXPECT_EQ(one(QString("SELECT PAY_WAIT_DATE FROM MAINBASE WHERE ID=%1").arg(base + 1)).toDateTime().date(), today_);
    base += 10;
  }
}

// The reserve already carries sale number 900, and selling it keeps that number. Car 302 has
// PAY_TYPE 2 and a supplier, yet no supplier payment appears: the only row in PAYMENTS is still
// the one put in by hand for car 301.
TEST_F(Sale, SellingTheReserveWritesNoPaymentsAndABuyerChangeAsksPerCarWithPayments) {
  for (int id : {301, 302})
    car(id, 1000, 810, "SALE_ID, BUYER_ID, SELLER_ID, RESERVE_TO, SUPPLIER_ID", "900, 11, 10, '01.01.2030', 13", 3);
  exec("UPDATE MAINBASE SET PAY_TYPE=2 WHERE ID=302");
  exec("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, SUMM, IS_PAYED) VALUES (1, 301, 11, 1, 500, 1)");
  select({301, 302});
  auto cars = LoadSaleCars(dmMain->selected.sql());
  SaleHeader h = header(SaleReserve);
  h.payKind = 1;
  // The old buyer equals the new one here, so nothing is asked. In the second save they are 11 and
  // 12, which raises the question about moving payments.
  h.oldBuyerID = 11;
  ASSERT_TRUE(SaveSale(h, cars, today_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE SALE_ID=900 AND PLACE_ID=1 AND RESERVE_TO IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS"), 1);
  EXPECT_TRUE(messages_.shown.empty());

  // The sold cars get another buyer: asked once, for the car with the old buyer's payments.
  scope_.reset();
  select({301, 302});
  cars = LoadSaleCars(dmMain->selected.sql());
  h = header(SaleSold);
  h.buyerID = 12;
  h.buyerProxyID = 11;
  h.oldBuyerID = 11;
  messages_.answers = {MsgAnswer::Yes};
  ASSERT_TRUE(SaveSale(h, cars, today_));
  EXPECT_EQ(messages_.shown.size(), 1u);
  // The answer was yes, so the existing payment itself passes to buyer 12; no second one is
  // written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE ID=1 AND CONTRAGENT_ID=12"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE SALE_ID=900 AND PLACE_ID=1 AND BUYER_ID=12"), 2);
}

TEST_F(Sale, CancelFreesTheBlanksPickedForANewSale) {
  car(401, 1000, 810);
  car(402, 2000, 810);
  exec("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (1, '77 АВ 000001', 'справка-счет', 0)");
  exec("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (2, '77 АВ 0001', 'транзитный номер', 0)");
  select({401, 402});
  // The window is created directly and filled by FormShow, without ExecuteSale, so the test can
  // look at its state both before and after Cancel.
  TfmSale w;
  w.Folder = SaleFromStock;
  ASSERT_TRUE(w.FormShow());
  EXPECT_EQ(w.cbPayKind->count(), 2);  // no prepayment for two cars
  w.show();
  w.pcMain->setCurrentWidget(w.tsCars);
  {
    ScriptedModal pick([](QDialog& d) {
      ASSERT_EQ(d.objectName(), "fmBSO");
      d.findChild<TfrFormOK*>()->actFormOK->trigger();
    });
    QTest::mouseClick(w.btPropDocPick, Qt::LeftButton);
    QTest::mouseClick(w.btTransitPick, Qt::LeftButton);
  }
  EXPECT_EQ(w.edPropDocN->text(), "77 АВ 000001");
  EXPECT_EQ(w.edTransitN->text(), "77 АВ 0001");
  EXPECT_FALSE(w.cbPropDocName->isEnabled());
  // Picking marks the blanks as taken in the database at once, while the window is still open.
  // Cancel therefore has to undo something already stored, not just forget it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM STRICTDOCS WHERE STATUS=1"), 2);

  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.property("tag").toInt(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM STRICTDOCS WHERE STATUS=0 AND USE_DATE IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID IN (401, 402) AND PLACE_ID=0 AND "
                  "COALESCE(PROP_DOC_N, '')='' AND COALESCE(TRANSIT_N, '')=''"),
            2);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

TEST_F(Sale, MainPathByKeysRefusesTomorrowThenSells) {
  car(501, 1000000, 810);
  exec("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (1, '77 АВ 000001', 'справка-счет', 0)");
  select({501});
  int rounds = 0;
  // The same handler serves the sale window and the blank register opened from it, told apart by
  // object name. The register's branch returns early, so rounds counts sale windows only.
  ScriptedModal run([&](QDialog& d) {
    if (d.objectName() == "fmBSO") {
      d.findChild<TfrFormOK*>()->actFormOK->trigger();
      return;
    }
    auto& w = static_cast<TfmSale&>(d);
    ++rounds;
    d.show();
    d.activateWindow();
    // Keys reach the fields only when the window is active, so the test waits for that before
    // sending any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    EXPECT_EQ(w.windowTitle(), "Продажа");
    EXPECT_EQ(w.cbPayKind->count(), 3);  // one car: a prepayment may be taken
    w.pcMain->setCurrentWidget(w.tsContragents);
    choose(w.cbSeller, "Автосалон");
    choose(w.cbBuyer, "Иванов");
    EXPECT_EQ(w.cbMoneyType->currentIndex(), 0);  // a private buyer pays cash
    w.pcMain->setCurrentWidget(w.tsCars);
    // Replaces the proposed 1000000. The typed 950000 must later turn up both as the car's sale
    // price and as the buyer's payment.
    type(w.edSalePrice, "950000");
    QTest::mouseClick(w.btPropDocPick, Qt::LeftButton);

    w.pcMain->setCurrentWidget(w.tsCommon);
    w.edSaleDate->setFocus();
    QTest::keyClick(w.edSaleDate, Qt::Key_Up);  // the day after
    EXPECT_EQ(w.edSaleDate->date(), today_.addDays(1));
    // Ctrl+Enter confirms the window. With tomorrow's date it has to stay open and write nothing,
    // so that the date can be put back and the same window confirmed again.
    QTest::keyClick(w.edSaleDate, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(errors_, QStringList{"Дата продажи не может указывать на будущее"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE PLACE_ID=1"), 0);

    w.edSaleDate->setFocus();
    QTest::keyClick(w.edSaleDate, Qt::Key_Down);
    QTest::keyClick(w.edSaleDate, Qt::Key_Return, Qt::ControlModifier);
  });
  EXPECT_EQ(ExecuteSale(nullptr, SaleFromStock), 1);
  EXPECT_EQ(rounds, 1);
  // The date was changed twice, a day forward and a day back, and each change asks once.
  EXPECT_EQ(messages_.texts().count("Пересчитать срок действия транзитов?"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=501 AND PLACE_ID=1 AND SALE_PRICE=950000 AND BUYER_ID=11 "
                  "AND SELLER_ID=10 AND WORKER_ID=1 AND SALE_ID>0 AND PROP_DOC_NAME='справка-счет' AND "
                  "PROP_DOC_N='77 АВ 000001'"),
            1);
  EXPECT_EQ(one("SELECT USE_DATE FROM STRICTDOCS WHERE ID=1").toDateTime().date(), today_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=501 AND CONTRAGENT_ID=11 AND SUMM=950000 AND "
                  "MONEY_TYPE=0 AND PAY_DIR=1"),
            1);
}

TEST_F(Sale, SecondWorkstationSellingTheSameCarIsRefused) {
  exec("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (2, 'Петров', 1)");
  car(601, 1000, 810);
  car(602, 2000, 810);
  Workstation petrov(db_.path());
  // In the second half Petrov meets a row held by an unfinished transaction. The short lock
  // timeout turns that wait into a quick error instead of a test that hangs.
  petrov.dm.dbMain.setLockTimeout(1);
  // Both workstations have the window open on the car (Petrov's lock died with his heartbeat).
  const auto petrovOpens = [&](int id) {
    ActAs as(petrov.dm, 2);
    petrov.dm.RunSQL(
        QString("INSERT INTO USERSEL (RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE', 2, %1)").arg(id));
    auto cars = LoadSaleCars(QString("SELECT * FROM MAINDATA WHERE ID=%1").arg(id));
    ProposeSalePrices(cars, QDateTime(today_, QTime(0, 0)), 20);
    return cars;
  };
  // SaveSale runs through Petrov's own connection because the guard swaps the data module for the
  // length of the call. The result is the refusal text, or an empty string had the sale gone
  // through.
  const auto petrovSells = [&](std::vector<SaleCar>& cars) {
    ActAs as(petrov.dm, 2);
    SaleHeader h = header();
    h.buyerID = 12;
    h.buyerProxyID = 11;
    return errorOf([&] { SaveSale(h, cars, today_); });
  };

  // Petrov reads the car before the first user sells it, so his rows are out of date when he
  // saves. Loading them after the sale would not test the conflict.
  auto petrovCars = petrovOpens(601);
  select({601});
  auto mine = proposed();
  SaleHeader h = header();
  ASSERT_TRUE(SaveSale(h, mine, today_));
  EXPECT_EQ(petrovSells(petrovCars), SaleCarsChangedMessage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=601 AND BUYER_ID=11"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE CONTRAGENT_ID=12"), 0);

  // The first one's sale is still being written when the second commits.
  petrovCars = petrovOpens(602);
  {
    // This transaction is never committed, so leaving the block rolls it back. Car 602 therefore
    // ends up in stock with no buyer: Petrov was refused and the first sale did not take place
    // either.
    db::Transaction first(dm_->dbMain);
    dm_->dbMain.execute("UPDATE MAINBASE SET PLACE_ID=1 WHERE ID=602");
    EXPECT_EQ(petrovSells(petrovCars), SaleCarsChangedMessage);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=602 AND PLACE_ID=0 AND BUYER_ID IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE CONTRAGENT_ID=12"), 0);
}

}  // namespace

namespace {

// A counterparty of a kind a box does not take, picked from the register, is not dropped in
// silence: the box keeps the one chosen before and the user is told what the box takes.
TEST_F(Sale, AWrongKindPickKeepsTheChosenPartyAndSaysWhy) {
  car(701, 1000, 810);
  select({701});
  // A second private person, so that the buyer's proxy (14) differs from the seller's (11) and the
  // final check can tell the two columns apart.
  exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (14, 'Петров', 2)");
  // Shared by the pick helper and the dialog handler. It must be set before the button is clicked,
  // because the click opens the register and the handler reads the value while the click is still
  // being processed.
  int picked = 0;  // the row the register answers with
  ScriptedModal run([&](QDialog& d) {
    if (auto* reg = dynamic_cast<TfmContragents*>(&d)) {
      d.show();
      ASSERT_TRUE(reg->LocateID(picked));
      QTest::mouseClick(reg->frFormOK1->btOK, Qt::LeftButton);
      return;
    }
    auto& w = static_cast<TfmSale&>(d);
    d.show();
    w.pcMain->setCurrentWidget(w.tsContragents);
    const auto pick = [&](QToolButton* button, int id) {
      picked = id;
      messages_.shown.clear();
      QTest::mouseClick(button, Qt::LeftButton);
    };
    const auto chosen = [](QComboBox* box) { return box->currentData().toInt(); };
    choose(w.cbSeller, "Автосалон");
    struct Case {
      const char* what;
      QToolButton* button;
      QComboBox* box;
      int wrong;    // a counterparty of a kind the box does not take
      int right;    // one it takes
      QString says;
    } cases[] = {
        {"a private person as the seller", w.btSeller, w.cbSeller, 11, 13,
         "В поле «Продавец» можно выбрать только организацию или индивидуального предпринимателя.\r\n\r\n"
         "«Иванов» — частное лицо."},
        {"an organisation as the seller's proxy", w.btSProxy, w.cbSProxy, 12, 11,
         "В поле «дов. лицо продавца» можно выбрать только частное лицо.\r\n\r\n«Покупатель» — организация."},
        {"an organisation as the buyer's proxy", w.btBProxy, w.cbBProxy, 13, 14,
         "В поле «дов. лицо покупателя» можно выбрать только частное лицо.\r\n\r\n«Завод» — организация."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Remembered before the wrong pick, since the box may hold a party, as the seller's does, or
      // nothing yet.
      const int before = chosen(c.box);
      pick(c.button, c.wrong);
      EXPECT_EQ(chosen(c.box), before) << "what was chosen stays";
      ASSERT_EQ(messages_.shown.size(), 1u);
      EXPECT_EQ(messages_.shown[0].kind, MsgKind::Warning);
      EXPECT_EQ(messages_.shown[0].text, c.says);
      // One of the kind it takes is taken without a word; a wrong one after it leaves it.
      pick(c.button, c.right);
      EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
      EXPECT_EQ(chosen(c.box), c.right);
      // The wrong pick is repeated over a choice made from the register, so keeping the former
      // party is checked for that way of choosing as well.
      pick(c.button, c.wrong);
      EXPECT_EQ(chosen(c.box), c.right);
    }
    // The buyer takes every kind.
    for (int id : {11, 12}) {
      pick(w.btBuyer, id);
      EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join("|").toStdString();
      EXPECT_EQ(chosen(w.cbBuyer), id);
    }
    QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
  });
  EXPECT_EQ(ExecuteSale(nullptr, SaleFromStock), 1);
  // The saved car holds the last accepted pick of each box: seller 13, his proxy 11, buyer 12, who
  // came second in the loop, and the buyer's proxy 14. None of the refused picks got through.
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE ID=701 AND SELLER_ID=13 AND S_PROXY_ID=11 AND BUYER_ID=12 "
                  "AND B_PROXY_ID=14 AND PLACE_ID=1"),
            1);
}

}  // namespace
