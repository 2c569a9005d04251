// What the car card decides and writes, against a real database: the checks in their order
// with their texts and tabs, the purchase taxes, the settlement, and what one save writes where.

#include "records/kv_car_data_logic.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <functional>

#include "core/helpers/ubFormOK.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "records/kv_car_rows.h"
#include "tests/support/dm_fixture.h"

namespace {

// Feeds card values to the check, tax, settlement and save functions, and reads what a save left
// in the tables back with plain SQL. Each CarLogic test starts from one complete stock car, row
// 50, and one blank new car whose id is in car_. valid() describes that blank car as a card with
// nothing to object to; a test alters only the fields it is about and then calls the function in
// question. The saves also take the former supplier and buyer and the fate of their payments. The
// last test stands outside the fixture and works the equipment and charge dialogs through scripted
// modal handlers.
class CarLogic : public testing_support::DataModuleTest {
 protected:
  // The data module has to be open before anything else here, since the inserts, InsertNewCar and
  // ServerToday all work on its database.
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    // Currency 810 counts as the national one, so the prices in valid() need no exchange rate,
    // while the case with currency 840 does.
    NationalCurrencyID = 810;
    // The expected tax figures rest on these rates: 20 percent VAT and 5 percent sales tax.
    exec("UPDATE OPTIONS SET NDS=20, NSP=5");
    // Party type 2 is a private person and type 0 an organisation. The proxy check for commission
    // cars depends on that difference, so 11 and 13 are not interchangeable as suppliers.
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (11, 'Иванов', 2)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Салон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    // Car 50 owns the four numbers that the duplicate cases collide with. Changing one here means
    // changing the texts expected in those cases.
    exec(
        "INSERT INTO MAINBASE (ID, MARKA, MODEL, PLACE_ID, IN_CALC_NSP, SALE_CALC_NSP, PAY_TYPE, PTS, VIN, BODY_N, "
        "ENGINE_N) VALUES (50, 'Лада', 'Гранта', 0, 0, 0, 0, '12 АБ 123456', 'XTA100', 'B100', 'E100')");
    car_ = InsertNewCar();
    // The date comes from the server rather than the local clock, so the dates in the cards agree
    // with the day the database works by.
    today_ = ServerToday().date();
  }
  // The user id is a global that outlives the fixture object, so it is put back to 0 for whatever
  // test runs next.
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  // Gives the single value of a query. A NULL column turns into an empty string or 0 when
  // converted, which is how the tests below recognise an unset text.
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  int count(const QString& sql) { return one(sql).toInt(); }

  // A stock car that passes every check.
  CarCardValues valid() const {
    // The PTS, VIN, body and engine numbers differ from those of car 50, so no duplicate is
    // reported until a case copies one over.
    CarCardValues v;
    v.carId = car_;
    // "НЕТ" is a filled-in chassis number as far as the checks go; only a blank one is listed
    // among the empty fields.
    v.texts = {{"MODEL", "Веста"},   {"MARKA", "Лада"},    {"PTS", "63 ОА 654321"}, {"VIN", "XTA200"},
               {"ENGINE_N", "E200"}, {"CHASSIS_N", "НЕТ"}, {"BODY_N", "B200"},      {"COLOR", "белый"}};
    v.dates = {{"IN_DATE", today_}};
    v.prodYear = 2020;
    v.place = CarPlaceStock;
    v.storageId = 1;
    v.supplierId = 13;
    v.sellerId = 12;
    v.inCurrId = v.outCurrId = 810;
    v.inPrice = 1000000;
    v.outPrice = 1200000;
    // Settlement after arrival needs no PAY_WAIT_DATE, which is why the dates above hold the
    // arrival alone.
    v.payType = PayAfterArrival;
    return v;
  }

  int car_ = 0;
  QDate today_;
};

// The flag in a finding separates a refusal (false) from a question the user may answer to go on
// (true). The tab says which page of the card the finding belongs to.
TEST_F(CarLogic, ChecksInTheirOrderWithTheirTextsAndTabs) {
  const CarCheckFinding noStorage{false, "Не указан склад", CarTabDocs};
  const QString dupVin = "Автомобиль с VIN XTA100 уже был приходован ранее\r\n\r\nПродолжить?";
  struct Case {
    const char* name;
    // The change is applied to a fresh copy of valid(), so a case lists only its differences and
    // cases cannot affect one another.
    std::function<void(CarCardValues&)> change;
    std::vector<CarCheckFinding> expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](CarCardValues&) {}, {}},
      {"model blank",
       [](CarCardValues& v) { v.texts["MODEL"] = "  "; },
       {{false, "Не указана модель автомобиля", CarTabPts1}}},
      {"no location",
       [](CarCardValues& v) { v.place = CarPlaceNone; },
       {{false, "Не указано расположение", CarTabPts1}}},
      {"no storage", [](CarCardValues& v) { v.storageId = 0; }, {noStorage}},
      {"no supplier",
       [](CarCardValues& v) { v.supplierId = 0; },
       {{false, "Не указан ни поставщик, ни комитент", CarTabDocs}}},
      {"ordered car needs nothing of stock",
       [](CarCardValues& v) {
         // The place alone lifts the requirements: storage, supplier, dates and every text but the
         // model are emptied, and still nothing is found.
         v.place = CarPlaceOrders;
         v.storageId = v.supplierId = 0;
         v.texts = {{"MODEL", "Веста"}};
         v.dates.clear();
       },
       {}},
      {"commission without seller",
       [](CarCardValues& v) {
         // A used car is a commission car here. valid() already names a seller, so it must be
         // zeroed to bring up this finding and not the one about the proxy.
         v.isUsed = true;
         v.sellerId = 0;
       },
       {{false, "Для комиссионного автомобиля должен быть указан комиссионер", CarTabDocs}}},
      {"commission, organisation without proxy",
       [](CarCardValues& v) { v.isUsed = true; },
       {{false, "Не указано доверенное лицо комитента", CarTabDocs}}},
      {"commission, private person needs no proxy",
       [](CarCardValues& v) {
         v.isUsed = true;
         // Supplier 11 is a private person. With supplier 13 from valid() the same card is
         // refused, as the case before shows.
         v.supplierId = 11;
       },
       {}},
      {"settlement date missing",
       [](CarCardValues& v) { v.payType = PayOnDate; },
       {{false, "Не указана дата отсрочки расчета с поставщиком", CarTabDocs}}},
      {"settlement date before arrival",
       [this](CarCardValues& v) {
         v.payType = PayOnDate;
         // The arrival date is today, so yesterday is the nearest date that is too early.
         v.dates["PAY_WAIT_DATE"] = today_.addDays(-1);
       },
       {{false, "Неверно указана дата отсрочки расчета с поставщиком\r\rДата должна быть не ранее даты прихода",
         CarTabDocs}}},
      {"year after next",
       [this](CarCardValues& v) { v.prodYear = today_.year() + 2; },
       {{false, "Неверно указан год изготовления", CarTabPts1}}},
      {"negative price",
       [](CarCardValues& v) { v.outPrice = -1; },
       {{false, "Цена не может быть отрицательной", CarTabDocs}}},
      {"price of 1e15", [](CarCardValues& v) { v.inPrice = 1e15; }, {{false, "Слишком большая цена", CarTabDocs}}},
      {"foreign currency at rate 0",
       [](CarCardValues& v) {
         // Both fields matter: a rate of 0 is refused because the currency is no longer the
         // national 810.
         v.inCurrId = 840;
         v.inRate = 0;
       },
       {{false, "Не указан курс валюты", CarTabDocs}}},
      {"VIN of another car", [](CarCardValues& v) { v.texts["VIN"] = " XTA100 "; }, {{true, dupVin, CarTabPts1}}},
      {"all four numbers of another car",
       [](CarCardValues& v) {
         // All four numbers match car 50, giving four separate questions in the fixed order PTS,
         // VIN, body, engine.
         v.texts["PTS"] = "12 АБ 123456";
         v.texts["VIN"] = "XTA100";
         v.texts["BODY_N"] = "B100";
         v.texts["ENGINE_N"] = "E100";
       },
       {{true, "Автомобиль с ПТС 12 АБ 123456 уже был приходован ранее\r\n\r\nПродолжить?", CarTabPts1},
        {true, dupVin, CarTabPts1},
        {true, "Автомобиль с номером кузова B100 уже был приходован ранее\r\n\r\nПродолжить?", CarTabPts1},
        {true, "Автомобиль с номером двигателя E100 уже был приходован ранее\r\n\r\nПродолжить?", CarTabPts1}}},
      {"the car's own numbers do not count",
       [](CarCardValues& v) {
         // The card now stands for car 50 itself, so finding XTA100 in that row is no duplicate.
         // The search has to leave out the row with the card's own id.
         v.carId = 50;
         v.texts["VIN"] = "XTA100";
       },
       {}},
      {"empty passport of a stock car, then a duplicate first",
       [](CarCardValues& v) {
         // The model must stay, because a blank one is a refusal. The VIN stays as the duplicate,
         // so neither appears in the list of empty fields.
         v.texts = {{"MODEL", "Веста"}, {"VIN", "XTA100"}};
         v.dates.clear();
         // The year 1900 counts as not filled in, so it shows up as field 05 in the list instead
         // of as a wrong year.
         v.prodYear = 1900;
       },
       {{true, dupVin, CarTabPts1},
        {true,
         "Не заполнены следующие поля:\r\n  ПТС\r\n  02. Марка\r\n  05. Год изготовления\r\n  06. № двигателя\r\n"
         "  07. Шасси №\r\n  08. Кузов №\r\n  09. Цвет кузова\r\n  Дата прихода\r\nОставить их пустыми?",
         CarTabPts1}}},
  };
  for (const Case& c : cases) {
    CarCardValues v = valid();
    c.change(v);
    // Whole vectors are compared, so an extra finding, a missing one or a different order fails
    // the case named in the message.
    EXPECT_EQ(CarChecks(v, today_), c.expected) << c.name;
  }
}

TEST_F(CarLogic, TaxesSettlementAndEngineText) {
  // Sales tax first, VAT out of what is left after it.
  struct Tax {
    double amount;
    bool nsp, nds;
    double expNsp, expNds;
  };
  // For 1260 with both taxes, the sales tax is 1260 * 5 / 105 = 60. That leaves 1200, and the VAT
  // in it is 1200 * 20 / 120 = 200. Taking VAT first would give 210.
  for (const Tax& t : {Tax{1200, false, true, 0, 200}, Tax{1050, true, false, 50, 0}, Tax{1260, true, true, 60, 200},
                       Tax{1000, false, false, 0, 0}}) {
    const PurchaseTaxes r = ComputePurchaseTaxes(t.amount, t.nsp, t.nds);
    EXPECT_DOUBLE_EQ(r.nsp, t.expNsp) << t.amount;
    EXPECT_DOUBLE_EQ(r.nds, t.expNds) << t.amount;
  }
  const QDate in(2024, 3, 1), due(2024, 4, 1);
  struct Settle {
    int chosen;
    int payType;
    QDate waitDate;
    bool row;
    int payed;
    QDate rowDate;
  };
  // A supplier payment row is planned only for the first two choices: paid and dated by arrival,
  // or unpaid and dated by the due date. No choice at all (-1) is stored as PayNone is, with type
  // 3. Settlement after sale leaves the waiting date empty.
  for (const Settle& s : {Settle{PayAfterArrival, 0, in, true, 1, in}, Settle{PayOnDate, 1, due, true, 0, due},
                          Settle{PayAfterSale, 2, {}, false, 0, {}}, Settle{PayNone, 3, in, false, 0, {}},
                          Settle{-1, 3, in, false, 0, {}}}) {
    const SettlementColumns c = SettlementToWrite(s.chosen, in, due);
    EXPECT_EQ(c.payType, s.payType) << s.chosen;
    EXPECT_EQ(c.payWaitDate, s.waitDate) << s.chosen;
    const SupplierPaymentPlan p = SupplierPayment(s.chosen, in, due);
    EXPECT_EQ(p.write, s.row) << s.chosen;
    if (p.write) {
      EXPECT_EQ(p.isPayed, s.payed) << s.chosen;
      EXPECT_EQ(p.date, s.rowDate) << s.chosen;
    }
  }
  // The three arguments show a precedence: a ready text in the first wins outright, otherwise the
  // second is joined with the power, and without the second the result is empty even if the power
  // is known.
  EXPECT_EQ(PlEngineText("", "2.0", "150"), "2.0 (150л.с.)");
  // The part in brackets is dropped but the space before it survives, hence "150 л.с." here and
  // "150л.с." above.
  EXPECT_EQ(PlEngineText("", "2.0", "150 (110 кВт)"), "2.0 (150 л.с.)");
  EXPECT_EQ(PlEngineText("1.6 MPI", "2.0", "150"), "1.6 MPI");
  EXPECT_EQ(PlEngineText("", "", "150"), "");
}

TEST_F(CarLogic, OneSaveWritesTheCarItsSumsChargesAndTheSupplierRowOnce) {
  exec(QStringLiteral("INSERT INTO CAR_CHARGES (ID, CAR_ID, NAME, AMOUNT, IS_DAILY) VALUES (901, %1, 'Стоянка', 10, 1)")
           .arg(car_));
  exec(QStringLiteral("INSERT INTO CAR_CHARGES (ID, CAR_ID, NAME, AMOUNT, IS_DAILY) VALUES (902, %1, 'Мойка', 5, 0)")
           .arg(car_));
  // The two rows differ in presence to tell the totals apart. The price sum takes both, 2 * 1500 +
  // 1 * 700 = 3700, while the text of PL_COMPLECTAUTO names only the equipment that is present.
  ComplectRow present{0, "Сигнализация", "", "", "", 2, 1500, true, {}};
  ComplectRow absent{0, "Коврики", "", "", "", 1, 700, false, QDate(2024, 5, 6)};
  InsertCarComplect(car_, present);
  InsertCarComplect(car_, absent);

  CarCardValues v = valid();
  // Nine characters forty times make 360, more than the widest limit checked, 255. The apostrophe
  // would break any statement that pasted the text in unquoted.
  const QString longText = QString("О'Брайен ").repeated(40);  // past every column's width
  v.texts["MODEL"] = longText;
  v.texts["COMMENT"] = longText;
  v.texts["PTS_SPEC_NOTES"] = longText;
  v.texts["MARKA"] = "Лада";
  v.complect = "Кондиционер, Люк";
  v.payType = PayAfterArrival;
  CarChargesEdit charges{ReadCarCharges(car_), {}};
  charges.rows.at(0).amount = 12;            // the daily one changed
  // The id is taken before the row is erased; afterwards position 1 no longer holds the deleted
  // charge. The save learns of a deletion from this list, so the row has to be both listed here
  // and removed from rows.
  charges.deleted << charges.rows.at(1).id;  // the one-off one deleted
  charges.rows.erase(charges.rows.begin() + 1);
  // Id 0 marks a row not yet in the database, so the save inserts it, whereas the row with id 901
  // is updated in place.
  charges.rows.push_back({0, "Доставка", "", 300, 0});  // a new one-off one
  // The two zeros are the former supplier and buyer. There were none, so no earlier payments need
  // a fate and the last list is empty.
  SaveCar(v, charges, 0, 0, {});

  const QString w = QStringLiteral(" FROM MAINBASE WHERE ID=%1").arg(car_);
  EXPECT_EQ(one("SELECT MODEL" + w).toString(), longText.left(100));
  EXPECT_EQ(one("SELECT COMMENT" + w).toString(), longText.left(255));
  EXPECT_EQ(one("SELECT PTS_SPEC_NOTES" + w).toString(), longText.left(100));
  EXPECT_EQ(one("SELECT PLACE_ID" + w).toInt(), 0);
  EXPECT_EQ(one("SELECT PAY_TYPE" + w).toInt(), 0);
  EXPECT_EQ(one("SELECT PAY_WAIT_DATE" + w).toDate(), today_);
  EXPECT_EQ(one("SELECT COMPLECT" + w).toString(), "Кондиционер, Люк");
  EXPECT_DOUBLE_EQ(one("SELECT CA_PRICE_NAT" + w).toDouble(), 3700);
  EXPECT_EQ(one("SELECT PL_COMPLECTAUTO" + w).toString(), "Сигнализация");
  // The sums follow the edited list: the new one-off 300 without the deleted 5, and the daily 12
  // in place of 10.
  EXPECT_DOUBLE_EQ(one("SELECT CHARGES" + w).toDouble(), 300);
  EXPECT_DOUBLE_EQ(one("SELECT DAY_CHARGES" + w).toDouble(), 12);
  EXPECT_DOUBLE_EQ(one("SELECT IN_NDS_RATE" + w).toDouble(), 20);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CAR_CHARGES WHERE CAR_ID=%1").arg(car_)), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CAR_CHARGES WHERE ID=902"), 0);
  EXPECT_DOUBLE_EQ(one("SELECT AMOUNT FROM CAR_CHARGES WHERE ID=901").toDouble(), 12);

  const QString p = QStringLiteral(" FROM PAYMENTS WHERE CAR_ID=%1").arg(car_);
  ASSERT_EQ(count("SELECT COUNT(*)" + p), 1);
  // The comment carries the model as cut to its column, 100 characters, not the full text of the
  // card.
  EXPECT_EQ(one("SELECT COMMENT" + p).toString(), "поставка а.м. Лада " + longText.left(100) + ", VIN XTA200");
  EXPECT_EQ(one("SELECT IS_PAYED" + p).toInt(), 1);
  EXPECT_EQ(one("SELECT CONTRAGENT_ID" + p).toInt(), 13);
  EXPECT_EQ(one("SELECT MONEY_TYPE" + p).toInt(), 1);
  EXPECT_EQ(one("SELECT PAY_DIR" + p).toInt(), -1);
  // The supplier's row is an outgoing payment, direction -1, for the whole purchase price. It is
  // already paid and dated today because settlement is on arrival.
  EXPECT_DOUBLE_EQ(one("SELECT SUMM" + p).toDouble(), 1000000);
  EXPECT_EQ(one("SELECT PAYMENT_DATE" + p).toDate(), today_);

  // Later saves, whatever the settlement, add no second row for the same supplier.
  v.payType = PayOnDate;
  v.dates["PAY_WAIT_DATE"] = today_.addDays(10);
  // The former supplier is now 13, the same as in the card, so this is no change of party. The
  // charges are read again because the first save gave the new one its id.
  SaveCar(v, CarChargesEdit{ReadCarCharges(car_), {}}, 13, 0, {});
  EXPECT_EQ(count("SELECT COUNT(*)" + p), 1);
}

TEST_F(CarLogic, AFailedSaveLeavesNothingWritten) {
  CarCardValues v = valid();
  v.supplierId = 0;  // a stock car without supplier is refused after the first statements
  v.texts["MODEL"] = "Новая";
  CarChargesEdit charges;
  charges.rows.push_back({0, "Доставка", "", 300, 0});
  // The charge and the new model are in the card so that both tables have something to roll back.
  // The empty model and the zero count below show that the save is one transaction.
  EXPECT_THROW(SaveCar(v, charges, 0, 0, {}), std::runtime_error);
  EXPECT_EQ(one(QStringLiteral("SELECT MODEL FROM MAINBASE WHERE ID=%1").arg(car_)).toString(), "");
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CAR_CHARGES WHERE CAR_ID=%1").arg(car_)), 0);
}

TEST_F(CarLogic, ChangedSupplierAndBuyerMoveOrDeleteTheirPayments) {
  // The payments differ only in id and party, so what happens to each depends on whose it is.
  auto pay = [this](int id, int party) {
    exec(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, SUMM, IS_PAYED) VALUES (%1, %2, %3, "
                        "-1, 1, 1)")
             .arg(id)
             .arg(car_)
             .arg(party));
  };
  pay(801, 12);
  pay(802, 11);
  // The arguments after the car are the former and new supplier, then the former and new buyer.
  // Here 12 becomes 13 and buyer 11 becomes nobody, which gives two questions, supplier first.
  const auto q = PartyChangeQuestions(car_, 12, 13, 11, 0);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_TRUE(q[0].text.startsWith("Изменен поставщик или комитент."));
  EXPECT_EQ(q[0].onYes, PaymentsFate::Move);
  EXPECT_EQ(q[0].onNo, PaymentsFate::Delete);
  EXPECT_TRUE(q[1].text.startsWith("Удален покупатель."));
  // Refusing means different things: for a replaced supplier "no" deletes the payments, for a
  // removed buyer it keeps them.
  EXPECT_EQ(q[1].onNo, PaymentsFate::Keep);
  EXPECT_TRUE(PartyChangeQuestions(car_, 13, 13, 0, 0).empty());

  CarCardValues v = valid();
  // Settlement after sale writes no supplier row of its own, so the single payment counted at the
  // end can only be the moved one.
  v.payType = PayAfterSale;
  // The fates stand in the order of the questions, supplier then buyer. Swapping them would delete
  // payment 801 and move 802.
  SaveCar(v, {}, 12, 11, {PaymentsFate::Move, PaymentsFate::Delete});
  EXPECT_EQ(one("SELECT CONTRAGENT_ID FROM PAYMENTS WHERE ID=801").toInt(), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE ID=802"), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=%1").arg(car_)), 1);
}

TEST_F(CarLogic, AGivenUpCarLeavesNoRowInAnyTable) {
  exec("INSERT INTO DIR_CHARGES (ID, NAME, AMOUNT, IS_DAILY, IS_AUTO) VALUES (1, 'Стоянка', 100, 1, 1)");
  exec("INSERT INTO DIR_CHARGES (ID, NAME, AMOUNT, IS_DAILY, IS_AUTO) VALUES (2, 'Мойка', 50, 0, 0)");
  // Only directory charge 1 is marked automatic, so one row is expected although the directory
  // holds two.
  AddAutoCharges(car_);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CAR_CHARGES WHERE CAR_ID=%1").arg(car_)), 1);
  ComplectRow r{0, "Сигнализация", "", "", "", 1, 100, true, {}};
  InsertCarComplect(car_, r);
  // A copy takes over the description but not the VIN, which belongs to one car and would
  // otherwise be reported as a duplicate.
  const int copy = InsertCarCopy(50);
  EXPECT_EQ(one(QStringLiteral("SELECT MODEL FROM MAINBASE WHERE ID=%1").arg(copy)).toString(), "Гранта");
  EXPECT_EQ(one(QStringLiteral("SELECT VIN FROM MAINBASE WHERE ID=%1").arg(copy)).toString(), "");
  // Both a car with charge and equipment rows and a copied one are removed, and the child tables
  // are checked along with the car itself.
  for (int id : {car_, copy}) {
    DeleteCarEverywhere(id);
    for (const char* t : {"CAR_COMPLECT", "CAR_CHARGES", "PAYMENTS"})
      EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CAR_ID=%2").arg(t).arg(id)), 0) << t;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(id)), 0);
  }
}

TEST(CarRows, TheEquipmentRowTravelsInAndOutAsItsRecord) {
  testing_support::qtApp();
  TfmComplectEdit empty;
  // A handler has to exist before Execute, which blocks until the dialog closes. All three live to
  // the end of the test, and the newest one is expected to answer; an older one would meet the
  // wrong dialog or the wrong values.
  ScriptedModal untick([](QDialog& d) {
    auto& e = dynamic_cast<TfmComplectEdit&>(d);
    // An empty record opens with a count of 1 and the presence box ticked, so unticking it proves
    // that the edited state, not the default, is written back.
    EXPECT_EQ(e.edCount->value(), 1);
    EXPECT_TRUE(e.cbPresent->isChecked());
    e.cbPresent->setChecked(false);
    e.frFormOK1->actFormOKExecute();
  });
  ASSERT_TRUE(empty.Execute());
  EXPECT_EQ(empty.Record.GetValue("parts_count"), "1");
  EXPECT_EQ(empty.Record.GetValue("is_present"), "0");
  EXPECT_EQ(empty.Record.GetValue("mod_date"), "");

  TfmComplectEdit dated;
  dated.Record.SetValue("name", "Люк");
  dated.Record.SetValue("price", "1500.5");
  dated.Record.SetValue("is_present", "1");
  dated.Record.SetValue("mod_date", "05.06.2024");
  ScriptedModal clear([](QDialog& d) {
    auto& e = dynamic_cast<TfmComplectEdit&>(d);
    EXPECT_EQ(e.edModDate->date(), QDate(2024, 6, 5));
    // The date field cannot be blank, so its minimum date stands for "no date" and comes back as
    // an empty string.
    e.edModDate->setDate(e.edModDate->minimumDate());
    e.frFormOK1->actFormOKExecute();
  });
  ASSERT_TRUE(dated.Execute());
  EXPECT_EQ(dated.Record.GetValue("mod_date"), "");
  // The price is compared as a number because the dialog may write its text differently from how
  // it came in.
  EXPECT_EQ(RecordNumber(dated.Record.GetValue("price")), 1500.5);

  TfmChargesEdit charge;
  charge.Record.SetValue("name", "Мойка");
  charge.Record.SetValue("amount", "12,5");
  charge.Record.SetValue("is_daily", "0");
  ScriptedModal cancel([](QDialog& d) { dynamic_cast<TfmChargesEdit&>(d).frFormOK1->actFormCancelExecute(); });
  EXPECT_FALSE(charge.Execute());
  // After a cancel the record keeps its text to the letter, decimal comma included, so nothing may
  // be written to it before the dialog is confirmed.
  EXPECT_EQ(charge.Record.GetValue("amount"), "12,5");
}

}  // namespace
