// The car card under the offscreen platform, and the main window's three card commands: what
// the user is asked, which tab a refusal opens, and what a cancelled new car or copy leaves.

#include "records/kv_car_data.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "bench/data_gen.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_view.h"
#include "records/kv_car_commands.h"
#include "records/kv_contragents.h"
#include "records/kv_dir_common.h"
#include "tests/support/fake_ui.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

// The main window on a fresh database with one complete stock car (50).
class CarCard : public testing_support::MainWindowTest {
 protected:
  // The rows go in before openMainWindow, so the window starts on a database that already holds
  // car 50 and the rows it points to: storage 1, supplier 13, seller 12 and currency 810.
  void SetUp() override {
    MainWindowTest::SetUp();
    // The flag is cleared on the whole table first, so that no currency besides 810 can be the
    // default.
    exec("UPDATE DIR_CURR SET IS_DEFAULT=0");
    exec("UPDATE DIR_CURR SET IS_DEFAULT=1 WHERE ID=810");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (12, 'Салон', 0)");
    exec("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (13, 'Завод', 0)");
    exec("INSERT INTO SKLAD (ID, NAME, IS_ENABLED) VALUES (1, 'Основной', 1)");
    // IS_AUTO=1 makes this the charge a new car starts with; the new-car test counts on finding
    // exactly one such row, and the copy test on finding none.
    exec("INSERT INTO DIR_CHARGES (ID, NAME, AMOUNT, IS_DAILY, IS_AUTO) VALUES (1, 'Стоянка', 100, 1, 1)");
    // Later checks lean on these values: the VIN XTA100 shows whether an edit or a copy touched
    // it, supplier 13 identifies the payment row of a copy, and MARKA_MODEL is left out of the
    // insert and is still expected to read as empty after a save.
    exec(
        "INSERT INTO MAINBASE (ID, MARKA, MODEL, PLACE_ID, IN_CALC_NSP, SALE_CALC_NSP, PAY_TYPE, PTS, VIN, BODY_N, "
        "ENGINE_N, CHASSIS_N, COLOR, PROD_YEAR, IN_DATE, STORAGE_ID, SUPPLIER_ID, SELLER_ID, IN_PRICE, "
        "IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, OUT_PRICE, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE) VALUES (50, "
        "'Лада', 'Гранта', 0, 0, 0, 2, '12 АБ 123456', 'XTA100', 'B100', 'E100', 'НЕТ', 'белый', 2020, "
        "'01.02.2024', 1, 13, 12, 500000, 810, 1, 600000, 810, 1)");
    CurrentUserID = 1;
    CurrentDBName = "Рабочая база";
    openMainWindow([](TfmMain&) { NationalCurrencyID = 810; });
    // The hook captures this fixture, so it is valid only as long as the fixture lives; TearDown
    // takes it out before anything else goes.
    TfrFormOK::setMessageHook(
        [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { footer_ << text; });
  }
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    MainWindowTest::TearDown();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  int count(const QString& sql) { return one(sql).toInt(); }
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it. The list is
  // refreshed first so that rows written by exec can be located.
  void goTo(int car) {
    w_->RefreshCars();
    ASSERT_TRUE(w_->LocateCar(car));
    // Locating a row does not make the car current at once, so events are pumped for up to 3
    // seconds until CurrentCarID follows. A timeout raises no failure here; it shows in the checks
    // of the calling test.
    QElapsedTimer t;
    t.start();
    while (dmMain->CurrentCarID != car && t.elapsed() < 3000) pumpFor(10);
    dmMain->ReopenDetails();
  }
  // Every row of every table that names the car.
  int rowsOf(int car) {
    // Counts cannot be negative, so a total of 0 means that each table is empty for this car; a
    // total above 0 does not say which table holds the rest.
    int n = count(QStringLiteral("SELECT COUNT(*) FROM MAINBASE WHERE ID=%1").arg(car));
    for (const char* t : {"CAR_COMPLECT", "CAR_CHARGES", "PAYMENTS", "DOCS"})
      n += count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CAR_ID=%2").arg(t).arg(car));
    // Matched by number alone, whatever TABLE_NAME says, so an ordinary lock and a new car's note
    // are both counted.
    return n + count(QStringLiteral("SELECT COUNT(*) FROM USERS_LOCKS WHERE RECORD_ID=%1").arg(car));
  }
  static void clickOK(TfmCarData& c) { QTest::mouseClick(c.frFormOK1->btOK, Qt::LeftButton); }
  static void clickCancel(TfmCarData& c) { QTest::mouseClick(c.frFormOK1->btCancel, Qt::LeftButton); }
  // Each letter travels as the text of the key event under Key_unknown, so Cyrillic needs no key
  // code. A combo box receives the text through its inner line edit, so it has to be an editable
  // one: otherwise lineEdit() is null.
  static void type(QWidget* editor, const QString& text) {
    QWidget* target = editor;
    if (auto* box = qobject_cast<QComboBox*>(editor)) target = box->lineEdit();
    target->setFocus();
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }

  QStringList footer_;
};

TEST_F(CarCard, ACopyOpensWithOKEnabledAndSavesAsItIs) {
  goTo(50);
  int copy = 0;
  bool okEnabled = false;
  // The script has to be in place before CarCopyExecute, which opens the card and comes back only
  // when the card is done. What the script sees leaves it through variables captured by reference.
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    copy = card.CarId;
    okEnabled = card.frFormOK1->btOK->isEnabled();
    // Queued before the click, because the question is asked and answered while the click is still
    // being handled.
    messages_.answers = {MsgAnswer::Yes};  // leave the passport numbers empty
    clickOK(card);
  });
  CarCopyExecute(w_.get());
  // The number starts at 0 and is set inside the script, so this also catches a card that never
  // opened.
  ASSERT_NE(copy, 0);
  EXPECT_TRUE(okEnabled);
  // value(0) gives an empty string when no message was shown, so a missing question fails the
  // check instead of reading past the list.
  EXPECT_TRUE(messages_.texts().value(0).startsWith("Не заполнены следующие поля:\r\n  ПТС\r\n  01. VIN"));
  const QString w = QStringLiteral(" FROM MAINBASE WHERE ID=%1").arg(copy);
  EXPECT_EQ(one("SELECT MODEL" + w).toString(), "Гранта");
  // toString turns NULL into an empty string too, so this accepts either form of empty.
  EXPECT_EQ(one("SELECT MARKA_MODEL" + w).toString(), "");
  EXPECT_EQ(one("SELECT STORAGE_ID" + w).toInt(), 1);
  // Model and storage come over from car 50, but its VIN XTA100 does not; that is why the question
  // about empty passport numbers had to be answered.
  EXPECT_EQ(one("SELECT VIN" + w).toString(), "");
  // A copy gets no automatic charges; its supplier row follows its settlement ("после прихода").
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CAR_CHARGES WHERE CAR_ID=%1").arg(copy)), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM PAYMENTS WHERE CAR_ID=%1 AND CONTRAGENT_ID=13").arg(copy)), 1);
  EXPECT_EQ(w_->CurrentCarId(), copy);
  // The whole table is counted, so a lock left on either the original or the copy would fail here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS"), 0);
}

TEST_F(CarCard, CancelAsksOnlyAfterAChange) {
  goTo(50);
  int finished = 0;
  ScriptedModal unchanged([&](QDialog& d) {
    // The counter is declared outside the script and outlives the dialog, so the signal can safely
    // write to it by reference even as the card closes.
    QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
    clickCancel(dynamic_cast<TfmCarData&>(d));
  });
  CarEditExecute(w_.get());
  EXPECT_EQ(finished, 1);
  // This also prepares the last comparison: texts() covers the whole test, so the two questions
  // expected there must both come from the second card.
  EXPECT_TRUE(messages_.shown.empty());

  finished = 0;
  ScriptedModal changed([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
    // One letter is enough to count as a change. The first Cancel then has no answer queued and is
    // taken as Cancel; the second finds Yes and closes the card, which makes two questions and one
    // finish.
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
    // Unlike a copy, a new car has nothing to save yet. OK becomes usable once MODEL is typed
    // below, and that has to come first, since a click on a disabled button does nothing.
    EXPECT_FALSE(card.frFormOK1->btOK->isEnabled());
    EXPECT_EQ(card.charges().rows.size(), 1u);  // the automatic charge
    ComplectRow r{0, "Сигнализация", "", "", "", 1, 100, true, {}};
    // The row goes straight to the database, past the card's fields, so Cancel has to delete
    // stored data and not merely forget what was typed.
    InsertCarComplect(car, r);  // as the equipment grid writes it
    // Start from the first tab, so that the tab read after the click is the one the refusal opened
    // and not where the card happened to stand.
    card.pcMain->setCurrentIndex(0);
    type(card.textEditor("MODEL"), "Веста");
    clickOK(card);  // no storage chosen
    tab = card.pcMain->currentIndex();
    // Queued only after the refused OK, so that the message about the storage cannot use up the
    // answer meant for the Cancel question.
    messages_.answers = {MsgAnswer::Yes};
    clickCancel(card);
  });
  CarNewExecute(w_.get());
  ASSERT_NE(car, 0);
  EXPECT_EQ(messages_.texts().value(0), "Не указан склад");
  EXPECT_EQ(tab, CarTabDocs);
  // Covers the car itself, the equipment line inserted by the script, the automatic charge and any
  // lock or note.
  EXPECT_EQ(rowsOf(car), 0);
}

TEST_F(CarCard, ACancelledCopyLeavesNothingAndTheOriginalIsCurrentAgain) {
  goTo(50);
  int copy = 0;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    copy = card.CarId;
    // Nothing is typed here, but a copy opens with OK already enabled, so Cancel may ask about
    // losing it; Yes lets the card close.
    messages_.answers = {MsgAnswer::Yes};
    clickCancel(card);
  });
  CarCopyExecute(w_.get());
  ASSERT_NE(copy, 0);
  EXPECT_EQ(rowsOf(copy), 0);
  EXPECT_EQ(w_->CurrentCarId(), 50);
}

TEST_F(CarCard, ACarLockedElsewhereOpensNoCard) {
  // User 7 is logged in with a fresh timestamp and differs from CurrentUserID 1, so the lock
  // belongs to somebody else who is still working. The name in the message is found through
  // USER_ID 7.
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
    // The action follows the place as it is chosen, before any save. The place must be set back to
    // "Склад" before trigger(), because triggering a disabled action does nothing.
    card.cbPlace->setCurrentIndex(card.cbPlace->findText("Заказы"));
    EXPECT_FALSE(card.actSaleAfter->isEnabled());
    card.cbPlace->setCurrentIndex(card.cbPlace->findText("Склад"));
    card.actSaleAfter->trigger();
    // The card leaves its answer in the "tag" property: 2 for saving and going on to the sale,
    // where a plain OK leaves 1 and a cancel 0.
    result = d.property("tag").toInt();
  });
  // The third argument is the mode: 2 edits an existing car, 1 opens the card of a new one.
  ExecuteCarData(nullptr, 50, 2, 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(one("SELECT PAY_TYPE FROM MAINBASE WHERE ID=50").toInt(), 2);
  EXPECT_EQ(one("SELECT MARKA_MODEL FROM MAINBASE WHERE ID=50").toString(), "");
}

// ---- the card on a generated database, where most optional columns are empty

class GeneratedCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::qtApp();
  }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
    bench::GenOptions options;
    options.cars = 120;
    bench::generate(db_.connection(), options);
    CurrentUserID = 1;
    // dm_ owns the data module and the global dmMain merely points at it. The path has to be set
    // before Connect, and the currency is read only after the generator has filled the tables.
    dm_ = std::make_unique<TdmMain>(true);
    dmMain = dm_.get();
    dm_->SetDBPath(db_.path());
    dm_->Connect();
    NationalCurrencyID = one("SELECT FIRST 1 ID FROM DIR_CURR WHERE IS_DEFAULT=1").toInt();
    TfrFormOK::setMessageHook(
        [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { footer_ << text; });
  }
  // The global is cleared right after the module is destroyed, so that later code finds null and
  // not a dangling pointer.
  void TearDown() override {
    TfrFormOK::setMessageHook({});
    dm_.reset();
    dmMain = nullptr;
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }
  QVariant one(const QString& sql) { return db_.connection().scalar(sql); }
  // The car's whole row, column by column.
  QMap<QString, QVariant> row(int car) {
    // SELECT * keeps the comparison complete by itself: a column added to the table is picked up
    // without a change here.
    db::Query q(db_.connection());
    q.setSql(QStringLiteral("SELECT * FROM MAINBASE WHERE ID=%1").arg(car));
    q.open();
    QMap<QString, QVariant> r;
    for (const db::Field& f : q.fields()) r.insert(f.name, q.value(f.name));
    return r;
  }
  // The card shown as a user meets it; the other windows it opens go to `other`.
  static void asUser(QDialog& d) {
    // The window must be shown before clickAt is used, since windowHandle() is null until the
    // native window exists, and events are processed so that the layout is settled before points
    // are mapped.
    d.show();
    d.activateWindow();
    QApplication::processEvents();
  }
  // A click as the mouse gives it: to the window, which hands it to the widget under the point.
  static void clickAt(QWidget* w, const QPoint& at) {
    // The click reaches whatever lies at that point, so a widget on a hidden tab cannot be hit:
    // bring its tab to the front first. clickOK and clickCancel above send to the button directly
    // and have no such need.
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), at));
  }
  static void click(QWidget* w) { clickAt(w, QPoint(w->width() / 2, w->height() / 2)); }

  testing_support::TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TdmMain> dm_;
  QStringList footer_;
};

// "..." beside a counterparty box opens the register; any row and OK choose it, though the
// counterparty's optional numbers (days of deferment...) are empty.
TEST_F(GeneratedCard, ACounterpartyIsPickedFromTheRegister) {
  const int car = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 ORDER BY ID").toInt();
  ASSERT_GT(car, 0);
  // Holds the newest counterparty of each type with no deferment days. A type without one is
  // skipped, but at least two are needed, so that a later pick has to replace an earlier one.
  QList<int> wanted;
  for (int type : {0, 1, 2}) {
    const int id =
        one(QStringLiteral("SELECT FIRST 1 ID FROM CONTRAGENTS WHERE PAY_WAIT_DAYS IS NULL AND P_TYPE=%1 ORDER BY ID DESC")
                .arg(type))
            .toInt();
    if (id > 0) wanted << id;
  }
  ASSERT_GE(wanted.size(), 2);
  QList<int> chosen;
  int nested = 0;
  // One script serves both windows: it runs for the card, and again, nested inside the card's
  // click, for each register the card opens. The type of the dialog tells them apart.
  ScriptedModal modal([&](QDialog& d) {
    if (auto* reg = dynamic_cast<TfmContragents*>(&d)) {
      ++nested;
      asUser(d);
      // chosen grows only after the register has closed, so its size is the index of the pick in
      // progress: 0 during the first, 1 during the second.
      EXPECT_TRUE(reg->LocateID(wanted.at(chosen.size())));
      click(reg->frFormOK1->btOK);
      EXPECT_FALSE(d.isVisible()) << "the register stays open: " << footer_.join(" | ").toStdString();
      return;
    }
    auto& card = dynamic_cast<TfmCarData&>(d);
    asUser(d);
    card.pcMain->setCurrentWidget(card.tsDocs);
    for (int i = 0; i < wanted.size(); ++i) {
      click(card.findChild<QPushButton*>(QStringLiteral("btBuyer")));
      chosen << GetComboItemID(card.cbBuyer);
    }
    messages_.answers = {MsgAnswer::Yes};
    click(card.frFormOK1->btCancel);
  });
  ExecuteCarData(nullptr, car, 2, 0);
  EXPECT_EQ(nested, wanted.size());
  EXPECT_EQ(chosen, wanted);
  EXPECT_TRUE(footer_.isEmpty()) << footer_.join(" | ").toStdString();
}

// Saving an edited car writes back what the user changed; every other column keeps its value,
// and a column that was empty (NULL) stays empty rather than becoming 0 or "".
TEST_F(GeneratedCard, AnEditedCarKeepsWhatTheUserDidNotTouch) {
  const int car = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 ORDER BY ID").toInt();
  ASSERT_GT(car, 0);
  // Columns a real card often leaves empty, emptied here too.
  db_.connection().execute(QStringLiteral(
      "UPDATE MAINBASE SET ENGINE_CYL=NULL, ENGINE_VALVES=NULL, FULL_MASS=NULL, FREE_MASS=NULL, MILEAGE=NULL, "
      "PROD_YEAR=NULL, CATEGORY=NULL, ITEM_TYPE=NULL, P_PROXY_ID=NULL, S_PROXY_ID=NULL, B_PROXY_ID=NULL, "
      "BUYER_ID=NULL, COMPLECT=NULL, OWNER=NULL WHERE ID=%1")
                               .arg(car));
  // Taken after the UPDATE, so the emptied columns count as the state to be kept.
  const auto before = row(car);
  int empty = 0;
  for (const QVariant& v : before) empty += VarIsNull(v) ? 1 : 0;
  // The UPDATE empties 14 columns, so at least 17 more must be empty from the generator; this
  // keeps the test from passing on a car that is mostly filled in.
  ASSERT_GT(empty, 30);
  int tag = -1;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    asUser(d);
    EXPECT_EQ(card.textOf("ENGINE_CYL"), "");
    card.pcMain->setCurrentWidget(card.tsPts2);
    auto* comment = qobject_cast<QLineEdit*>(card.textEditor("COMMENT"));
    comment->setFocus();
    // Moves the cursor to the end without selecting, so that "!" is appended and does not replace
    // a selected text.
    comment->end(false);
    QTest::keyClicks(comment, "!");
    // Saving a sparsely filled car may ask more than one question, so several answers are queued;
    // how many are used is not checked.
    messages_.answers = {MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
    click(card.frFormOK1->btOK);
    tag = d.property("tag").toInt();
  });
  ExecuteCarData(nullptr, car, 2, 0);
  ASSERT_EQ(tag, 1) << messages_.texts().join(" | ").toStdString();
  const auto after = row(car);
  EXPECT_EQ(after.value("COMMENT").toString(), VarToStr(before.value("COMMENT")) + "!");
  // Filled by the saving itself: the tax rates of the day, sums and texts made from the rows.
  const QSet<QString> recomputed = {"COMMENT", "IN_NSP_RATE", "IN_NDS_RATE", "CA_PRICE_NAT", "PL_COMPLECTAUTO",
                                    "CHARGES", "DAY_CHARGES"};
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (recomputed.contains(it.key())) continue;
    const QVariant now = after.value(it.key());
    // Emptiness is compared before the text, because as text NULL and "" would look alike and a
    // column turned from one into the other would go unnoticed.
    EXPECT_EQ(VarIsNull(now), VarIsNull(it.value())) << it.key().toStdString();
    if (!VarIsNull(now)) {
      EXPECT_EQ(VarToStr(now), VarToStr(it.value())) << it.key().toStdString();
    }
  }
}

// Clicking into the fields, opening their lists and closing them with Escape changes nothing:
// OK stays disabled and Cancel closes without a question. Escape in an open list closes the
// list, not the card.
TEST_F(GeneratedCard, LookingAroundIsNoChange) {
  const int stockCar = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 ORDER BY ID").toInt();
  // Inserted directly, without the command that would clean up after a cancelled card, so the test
  // removes the car itself at the end.
  const int newCar = InsertNewCar();
  for (auto [car, mode] : {std::pair{stockCar, 2}, std::pair{newCar, 1}}) {
    SCOPED_TRACE(mode == 1 ? "new car" : "edited car");
    // The messages are shared by both passes; without this a question from the first would be
    // blamed on the second.
    messages_.shown.clear();
    int finished = 0;
    ScriptedModal modal([&](QDialog& d) {
      auto& card = dynamic_cast<TfmCarData&>(d);
      QObject::connect(&d, &QDialog::finished, [&] { ++finished; });
      asUser(d);
      for (int tab = 0; tab < card.pcMain->count(); ++tab) {
        card.pcMain->setCurrentIndex(tab);
        QApplication::processEvents();
        // The search is recursive, so it also returns the inner parts of composite fields, which
        // are sorted out below.
        for (QWidget* w : card.pcMain->widget(tab)->findChildren<QWidget*>()) {
          if (!w->isVisible() || !w->isEnabled()) continue;
          const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w);
          // The line edit inside a spin box is skipped because the box itself is visited. The one
          // inside an editable combo box stays in and is clicked in its own right.
          if (!field || qobject_cast<QLineEdit*>(w->parentWidget()) ||
              qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
          // Where a user clicks into a field: on its text.
          clickAt(w, QPoint(qMin(12, w->width() / 4), w->height() / 2));
          // A click on the text need not open the list, so it is opened explicitly. If nothing
          // pops up, activePopupWidget() is null and no Escape is sent, which could otherwise
          // reach the card.
          if (auto* box = qobject_cast<QComboBox*>(w)) box->showPopup();
          QApplication::processEvents();
          if (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
          QApplication::processEvents();
          EXPECT_TRUE(d.isVisible()) << w->objectName().toStdString();
          EXPECT_FALSE(card.Modified) << w->objectName().toStdString();
          // Reset after a failure, so that each field is judged alone and one culprit does not
          // make all the following ones fail.
          if (card.Modified) card.Modified = false;
        }
      }
      EXPECT_FALSE(card.frFormOK1->btOK->isEnabled());
      click(card.frFormOK1->btCancel);
    });
    ExecuteCarData(nullptr, car, mode, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
  }
  DeleteCarEverywhere(newCar);
}

// A year the card does not accept is kept as typed and refused with the card's own message; the
// arrows stop at next year.
TEST_F(GeneratedCard, AYearBeyondNextYearIsRefusedNotCut) {
  const int car = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 ORDER BY ID").toInt();
  // Taken from the database server's date, not the local clock. With a server year of 2030 the
  // limit would be 2031.
  const int nextYear = ServerToday().date().year() + 1;
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    asUser(d);
    card.pcMain->setCurrentWidget(card.tsPts1);
    card.edProdYear->setFocus();
    // Selects the present year so that the digits replace it instead of being added to it.
    QTest::keyClick(card.edProdYear, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(card.edProdYear, "9999");
    EXPECT_EQ(card.edProdYear->text(), "9999");
    // Moves away from the year's tab, so that finding tsPts1 in front afterwards proves that the
    // refusal opened it.
    card.pcMain->setCurrentWidget(card.tsDocs);
    click(card.frFormOK1->btOK);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(card.pcMain->currentWidget(), card.tsPts1);
    EXPECT_EQ(card.edProdYear->value(), 9999);

    // One step below the limit: the first Up reaches next year and the second must leave it there.
    card.edProdYear->setValue(nextYear - 1);
    QTest::keyClick(card.edProdYear, Qt::Key_Up);
    QTest::keyClick(card.edProdYear, Qt::Key_Up);
    EXPECT_EQ(card.edProdYear->value(), nextYear);
    messages_.answers = {MsgAnswer::Yes};
    click(card.frFormOK1->btCancel);
  });
  ExecuteCarData(nullptr, car, 2, 0);
  EXPECT_EQ(messages_.texts().value(0), "Неверно указан год изготовления");
  EXPECT_NE(one(QStringLiteral("SELECT PROD_YEAR FROM MAINBASE WHERE ID=%1").arg(car)).toInt(), 9999);
}

// "Выбрать склад" in the menu and the button beside the storage open the storages; cancelled,
// the storage stays as it was. The footer offers "Справка", which shows the tab's help.
TEST_F(GeneratedCard, StorageCommandAndHelpInTheFooter) {
  // A car with a storage is needed, since "unchanged" would prove little if the box had been empty
  // from the start.
  const int car = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 AND STORAGE_ID IS NOT NULL ORDER BY ID").toInt();
  const int storage = one(QStringLiteral("SELECT STORAGE_ID FROM MAINBASE WHERE ID=%1").arg(car)).toInt();
  int directories = 0;
  ScriptedModal modal([&](QDialog& d) {
    if (dynamic_cast<TfmDirCommon*>(&d)) {
      ++directories;
      // Tag 0 stands for a cancelled directory. The menu command and the button each open one,
      // which gives the 2 counted at the end.
      d.setProperty("tag", 0);
      return;
    }
    auto& card = dynamic_cast<TfmCarData&>(d);
    asUser(d);
    QStringList menu;
    for (QAction* top : card.mbMain->actions())
      if (top->menu() && top->text() == "Действие")
        for (QAction* a : top->menu()->actions()) menu << a->text();
    EXPECT_EQ(menu, QStringList({"Продать", "Выбрать склад"}));
    card.actChooseStorage->trigger();
    EXPECT_EQ(card.pcMain->currentWidget(), card.tsDocs);
    click(card.btStorage);
    EXPECT_EQ(GetComboItemID(card.cbStorage), storage);
    EXPECT_FALSE(card.Modified);

    EXPECT_TRUE(card.frFormOK1->cxButton1->isVisible());
    EXPECT_TRUE(card.frFormOK1->cxButton1->isEnabled());
    EXPECT_EQ(card.frFormOK1->cxButton1->text(), "Справка");
    click(card.frFormOK1->cxButton1);
    // ASSERT here ends the script alone, before the null window is used; the checks after
    // ExecuteCarData still run.
    ASSERT_NE(fmHelp(), nullptr);
    EXPECT_TRUE(fmHelp()->text().contains("ПСА - приемо-сдаточный акт")) << fmHelp()->text().toStdString();
    fmHelp()->hide();
    // No answer is queued: with nothing changed, Cancel has to close the card without a question.
    click(card.frFormOK1->btCancel);
  });
  ExecuteCarData(nullptr, car, 2, 0);
  EXPECT_EQ(directories, 2);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(" | ").toStdString();
}

// The passport number typed on a Latin keyboard layout: Latin letters that look like Russian
// ones are the Russian ones; another letter is refused and the footer says what the field takes.
TEST_F(GeneratedCard, ThePassportNumberOnALatinLayout) {
  const int car = one("SELECT FIRST 1 ID FROM MAINBASE WHERE PLACE_ID=0 ORDER BY ID").toInt();
  ScriptedModal modal([&](QDialog& d) {
    auto& card = dynamic_cast<TfmCarData&>(d);
    asUser(d);
    card.pcMain->setCurrentWidget(card.tsPts1);
    // The keys below go to the window, which passes them to the widget with the focus, so the
    // field has to be clicked first.
    click(card.edPts);
    card.edPts->selectAll();
    // Typed in lower case on purpose: "a" and "b" must arrive as the capital Russian "А" and "В",
    // while digits and spaces pass unchanged.
    for (const char* c = "77 ab 123456"; *c; ++c) QTest::keyClick(d.windowHandle(), *c);
    EXPECT_EQ(card.textOf("PTS"), "77 АВ 123456");
    EXPECT_EQ(card.frFormOK1->lbStatus->text(), "");
    card.edPts->clear();
    // "W" has no Russian look-alike, so it is dropped and "77 " remains, with the space that was
    // typed before it.
    for (const char* c = "77 W"; *c; ++c) QTest::keyClick(d.windowHandle(), *c);
    EXPECT_EQ(card.textOf("PTS"), "77 ");
    EXPECT_TRUE(card.frFormOK1->lbStatus->text().startsWith("Номер ПТС должен указываться в формате ЦЦ ББ ЦЦЦЦЦЦ"))
        << card.frFormOK1->lbStatus->text().toStdString();
    messages_.answers = {MsgAnswer::Yes};
    click(card.frFormOK1->btCancel);
  });
  ExecuteCarData(nullptr, car, 2, 0);
}

}  // namespace
