// The car card under the offscreen platform, and the main window's three card commands: what
// the user is asked, which tab a refusal opens, and what a cancelled new car or copy leaves.

#include "records/kv_car_data.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "records/kv_car_commands.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

// The main window on a fresh database with one complete stock car (50).
class CarCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::qtApp();
  }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1 WHERE ID=810");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Салон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    exec("INSERT INTO SKLAD (ID, NAME, IS_ENABLED) VALUES (1, 'Основной', 1)");
    exec("INSERT INTO DIR_CHARGES (ID, NAME, AMOUNT, IS_DAILY, IS_AUTO) VALUES (1, 'Стоянка', 100, 1, 1)");
    exec(
        "INSERT INTO MAINBASE (ID, MARKA, MODEL, PLACE_ID, IN_CALC_NSP, SALE_CALC_NSP, PAY_TYPE, PTS, VIN, BODY_N, "
        "ENGINE_N, CHASSIS_N, COLOR, PROD_YEAR, IN_DATE, STORAGE_ID, SUPPLIER_ID, SELLER_ID, IN_PRICE, "
        "IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, OUT_PRICE, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE) VALUES (50, "
        "'Лада', 'Гранта', 0, 0, 0, 2, '12 АБ 123456', 'XTA100', 'B100', 'E100', 'НЕТ', 'белый', 2020, "
        "'01.02.2024', 1, 13, 12, 500000, 810, 1, 600000, 810, 1)");
    CurrentUserID = 1;
    CurrentDBName = "Рабочая база";
    w_ = std::make_unique<TfmMain>();
    dmMain->SetDBPath(db_.path());
    dmMain->Connect();
    NationalCurrencyID = 810;
    w_->resize(1100, 700);
    w_->show();
    pumpFor(20);
    TfrFormOK::setMessageHook(
        [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { footer_ << text; });
  }
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    w_->close();
    w_.reset();
    delete dmMain;
    dmMain = nullptr;
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  int count(const QString& sql) { return one(sql).toInt(); }
  void goTo(int car) {
    w_->RefreshCars();
    ASSERT_TRUE(w_->LocateCar(car));
    QElapsedTimer t;
    t.start();
    while (dmMain->CurrentCarID != car && t.elapsed() < 3000) pumpFor(10);
    dmMain->ReopenDetails();
  }
  // Every row of every table that names the car.
  int rowsOf(int car) {
    int n = count(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(car));
    for (const char* t : {"CAR_COMPLECT", "CAR_CHARGES", "PAYMENTS", "DOCS"})
      n += count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CAR_ID=%2").arg(t).arg(car));
    return n + count(QStringLiteral("SELECT COUNT(*) FROM USERS_LOCKS WHERE RECORD_ID=%1").arg(car));
  }
  static void clickOK(TfmCarData& c) { QTest::mouseClick(c.frFormOK1->btOK, Qt::LeftButton); }
  static void clickCancel(TfmCarData& c) { QTest::mouseClick(c.frFormOK1->btCancel, Qt::LeftButton); }
  static void type(QWidget* editor, const QString& text) {
    QWidget* target = editor;
    if (auto* box = qobject_cast<QComboBox*>(editor)) target = box->lineEdit();
    target->setFocus();
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }

  testing_support::TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TfmMain> w_;
  QStringList footer_;
};

TEST_F(CarCard, ACopyOpensWithOKEnabledAndSavesAsItIs) {
  goTo(50);
  int copy = 0;
  bool okEnabled = false;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    copy = card.CarId;
    okEnabled = card.frFormOK1->btOK->isEnabled();
    messages_.answers = {MsgAnswer::Yes};  // leave the passport numbers empty
    clickOK(card);
  });
  CarCopyExecute(w_.get());
  ASSERT_NE(copy, 0);
  EXPECT_TRUE(okEnabled);
  EXPECT_TRUE(messages_.texts().value(0).startsWith("Не заполнены следующие поля:\r\n  ПТС\r\n  01. VIN"));
  const QString w = QStringLiteral(" FROM MAINBASE WHERE ID=%1").arg(copy);
  EXPECT_EQ(one("SELECT MODEL" + w).toString(), "Гранта");
  EXPECT_EQ(one("SELECT MARKA_MODEL" + w).toString(), "");
  EXPECT_EQ(one("SELECT STORAGE_ID" + w).toInt(), 1);
  EXPECT_EQ(one("SELECT VIN" + w).toString(), "");
  // A copy gets no automatic charges; its supplier row follows its settlement ("после прихода").
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CAR_CHARGES WHERE CAR_ID=%1").arg(copy)), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=%1 AND CONTRAGENT_ID=13").arg(copy)), 1);
  EXPECT_EQ(w_->CurrentCarId(), copy);
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS"), 0);
}

TEST_F(CarCard, CancelAsksOnlyAfterAChange) {
  goTo(50);
  int finished = 0;
  ScriptedModal unchanged([&](QDialog& d) {
    QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
    clickCancel(dynamic_cast<TfmCarData&>(d));
  });
  CarEditExecute(w_.get());
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(messages_.shown.empty());

  finished = 0;
  ScriptedModal changed([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
    type(card.textEditor("VIN"), "Ж");
    clickCancel(card);  // answered Cancel: the card stays open
    EXPECT_EQ(finished, 0);
    messages_.answers = {MsgAnswer::Yes};
    clickCancel(card);
  });
  CarEditExecute(w_.get());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(messages_.texts(), QStringList({"Все изменения будут потеряны\r\n\r\nПродолжить?",
                                            "Все изменения будут потеряны\r\n\r\nПродолжить?"}));
  EXPECT_EQ(one("SELECT VIN FROM MAINBASE WHERE ID=50").toString(), "XTA100");
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS"), 0);
}

TEST_F(CarCard, ACancelledNewCarLeavesNothingAndARefusalOpensItsTab) {
  int car = 0;
  int tab = -1;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    car = card.CarId;
    EXPECT_FALSE(card.frFormOK1->btOK->isEnabled());
    EXPECT_EQ(card.charges().rows.size(), 1u);  // the automatic charge
    ComplectRow r{0, "Сигнализация", "", "", "", 1, 100, true, {}};
    InsertCarComplect(car, r);  // as the equipment grid writes it
    card.pcMain->setCurrentIndex(0);
    type(card.textEditor("MODEL"), "Веста");
    clickOK(card);  // no storage chosen
    tab = card.pcMain->currentIndex();
    messages_.answers = {MsgAnswer::Yes};
    clickCancel(card);
  });
  CarNewExecute(w_.get());
  ASSERT_NE(car, 0);
  EXPECT_EQ(messages_.texts().value(0), "Не указан склад");
  EXPECT_EQ(tab, CarTabDocs);
  EXPECT_EQ(rowsOf(car), 0);
}

TEST_F(CarCard, ACancelledCopyLeavesNothingAndTheOriginalIsCurrentAgain) {
  goTo(50);
  int copy = 0;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    copy = card.CarId;
    messages_.answers = {MsgAnswer::Yes};
    clickCancel(card);
  });
  CarCopyExecute(w_.get());
  ASSERT_NE(copy, 0);
  EXPECT_EQ(rowsOf(copy), 0);
  EXPECT_EQ(w_->CurrentCarId(), 50);
}

TEST_F(CarCard, ACarLockedElsewhereOpensNoCard) {
  exec("INSERT INTO WORKERS (ID, NAME, LOGGED_IN, LAST_TIMESTAMP) VALUES (7, 'Петров', 1, CURRENT_TIMESTAMP)");
  exec("INSERT INTO USERS_LOCKS (TABLE_NAME, USER_ID, RECORD_ID) VALUES ('MAINBASE', 7, 50)");
  goTo(50);
  bool opened = false;
  ScriptedModal modal([&](QDialog&) { opened = true; });
  CarEditExecute(w_.get());
  EXPECT_FALSE(opened);
  EXPECT_EQ(messages_.texts(), QStringList({"Запись заблокирована пользователем:\r\n  Петров"}));
}

TEST_F(CarCard, SellAfterSavingAnswersTwoAndOnlyFromStock) {
  int result = -1;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    EXPECT_TRUE(card.actSaleAfter->isEnabled());
    card.cbPlace->setCurrentIndex(card.cbPlace->findText("Заказы"));
    EXPECT_FALSE(card.actSaleAfter->isEnabled());
    card.cbPlace->setCurrentIndex(card.cbPlace->findText("Склад"));
    card.actSaleAfter->trigger();
    result = d.property("tag").toInt();
  });
  ExecuteCarData(nullptr, 50, 2, 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(one("SELECT PAY_TYPE FROM MAINBASE WHERE ID=50").toInt(), 2);
  EXPECT_EQ(one("SELECT MARKA_MODEL FROM MAINBASE WHERE ID=50").toString(), "");
}

}  // namespace
