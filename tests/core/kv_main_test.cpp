/*
 * Drives the car dealer's main window and its list statement against a test database: tests insert
 * cars, workers, locks and payments by SQL, open the window, then act through actions, keys and
 * clicks. What comes back is read from the grid model, the card, the status panels, the SQL last
 * sent by dmMain->qCarsView, and the lock and selection tables. The window, dmMain and globals
 * such as CurrentUserID are shared state, so data and globals a test needs at opening must be set
 * before openWindow. Rows added later appear in the list after the next read. Two tests at the top
 * need no window and check captions and SQL building alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStyle>
#include <QUrl>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "platform/grid/card_view.h"
#include "platform/grid/grid_view.h"
#include "tests/support/main_window_fixture.h"

using testing_support::TestDatabase;

using testing_support::RecordingShell;

namespace {

using testing_support::pumpFor;
using testing_support::pumpUntil;

constexpr int kAdmin = 1;  // the administrator of a new database
// The ID of the first worker SetUp inserts. Raw SQL further down repeats the number as a literal,
// so the two must change together.
constexpr int kPetrov = 1002;

// Six columns the default layout shows, then what the statement needs besides: IN_PRICE brings in
// IN_PRICE_CURR_SHORTNAME1, and the four keys from ID to SUPPLIER_ID close the list. Order
// matters, since tests compare it as one string.
const QString kDefaultFields =
    "MARKA_MODEL,PROD_YEAR,COLOR,BODY_N,IN_PRICE,IN_DATE,IN_PRICE_CURR_SHORTNAME1,ID,SALE_ID,BUYER_ID,SUPPLIER_ID";

QStringList fieldNames(const db::Query& q) {
  // Keeps the order of the result's fields, so the joined names can be compared directly with the
  // select list that asked for them.
  QStringList names;
  for (const db::Field& f : q.fields()) names << f.name;
  return names;
}

// The column list of the statement the window sent for its list.
QString selectList(const QString& sql) {
  // "SELECT " is 7 characters long, so the list starts at index 7. For "SELECT ID\rFROM MAINDATA"
  // the search gives 9 and mid(7, 2) returns "ID". A statement without the marker gives -1 and so
  // an empty string.
  const int from = sql.indexOf("\rFROM MAINDATA");
  return from > 7 ? sql.mid(7, from - 7) : QString();
}

// Fixture for the window tests. Its helpers reach the window through w_, so openWindow has to come
// before shownIds, chooseColumn, activate or typeSearch; addCar, count and alive need the database
// alone.
class MainWindow : public testing_support::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    auto& c = db_.connection();
    // Both workers are entered as logged in but without a LAST_TIMESTAMP. A test that needs one of
    // them to count as running calls alive(), which sets the flag and a fresh time together.
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1002, 'Петров', 1)");
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1003, 'Сидоров', 1)");
    // The short names the card prints after a price: currency 840, which addCar uses for the
    // purchase price, shows as "долл." and 810 as "руб.".
    c.execute("UPDATE DIR_CURR SET SHORT1='руб.' WHERE ID=810");
    c.execute("UPDATE DIR_CURR SET SHORT1='долл.' WHERE ID=840");
    // These are globals and outlive a test, so they are set afresh each time. The database name
    // turns up in the third status panel, as in "Рабочая база : Администратор".
    CurrentUserID = kAdmin;
    CurrentDBName = "Рабочая база";
  }

  // The main window as the program makes it for the user, in place of one that is open.
  TfmMain& openWindow(int user = kAdmin) {
    // The old window is closed before CurrentUserID changes, because closing does work for the
    // current user, such as dropping locks and logging out. A reference returned by an earlier
    // call belongs to the closed window and must not be used again.
    closeMainWindow();
    CurrentUserID = user;
    return openMainWindow();
  }

  // Writes straight to MAINBASE, past the window, while the list reads MAINDATA. A car added while
  // the window is open is therefore not listed until the next read.
  void addCar(int id, int place, const QString& model, const QString& color = {}, int saleId = 0,
              const QString& body = {}) {
    db::Query q(db_.connection());
    q.setSql("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, MARKA_MODEL, COLOR, "
             "SALE_ID, BODY_N, IN_PRICE, IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, BUYER_ID) "
             "VALUES (:ID, :P, 0, 0, 0, :M, :C, :S, :B, 1000, 840, 90, :BUYER)");
    q.setParam("ID", id);
    q.setParam("P", place);
    q.setParam("M", model);
    // An empty colour, like an empty body number below, is stored as NULL and not as an empty
    // string.
    q.setParam("C", color.isEmpty() ? QVariant() : QVariant(color));
    q.setParam("S", saleId);
    q.setParam("B", body.isEmpty() ? QVariant() : QVariant(body));
    // Cars in places 1 and 3 get buyer 5000, the others none. The due-date test relies on the
    // number, because its payments name the same CONTRAGENT_ID.
    q.setParam("BUYER", place == 1 || place == 3 ? QVariant(5000) : QVariant());
    q.execute();
  }

  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }

  QList<int> shownIds() {
    QList<int> ids;
    // shownRows yields source rows in the order they are displayed, after sorting and searching.
    // Comparing the resulting list therefore checks order as well as content.
    for (int r : w_->gtvCars->model()->shownRows()) ids << VarToIntDef(w_->gtvCars->value(r, "ID"));
    return ids;
  }

  // Ticks a column in the grid's column chooser and closes it, as the user does.
  void chooseColumn(const QString& column, bool shown) {
    w_->actColumnsCustomize->trigger();
    // The chooser is found by its object name once the action has opened it. A failed ASSERT here
    // leaves this helper alone; the calling test carries on.
    QListWidget* list = w_->gtvCars->findChild<QListWidget*>("columnChooserList");
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == column) {
        list->item(i)->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
        // Closing is what applies the ticks: the grid changes its columns and the list is read
        // again then, not at the tick itself. The short pump afterwards lets that work finish
        // before the caller looks.
        w_->gtvCars->findChild<QWidget*>("columnChooser")->close();
        pumpFor(20);
        return;
      }
    FAIL() << "no column " << column.toStdString() << " in the chooser";
  }

  // Keys reach whatever has the focus, as from the keyboard: the window must be the active one.
  static QWidget* focused() {
    QWidget* focus = QApplication::focusWidget();
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer. After a failure the caller still receives null.
    EXPECT_NE(focus, nullptr) << "nothing has the keyboard focus";
    return focus;
  }

  static void typeText(const QString& text) {
    for (QChar ch : text) {
      // Qt's key codes for Latin letters and digits equal their upper-case character codes, so 'a'
      // becomes Qt::Key_A; other letters use their upper-case code the same way. An apostrophe or
      // a space goes out as Key_unknown.
      const Qt::Key key = ch.isLetterOrNumber() ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown;
      // The character itself travels as the event's text, which keeps the case and the Cyrillic
      // letters as given. The focus is looked up again for each character, so typing follows it if
      // it moves.
      QTest::sendKeyEvent(QTest::Click, focused(), key, QString(ch), Qt::NoModifier);
    }
  }

  // Ctrl+F, the text and Enter (or another key), typed into the window.
  void typeSearch(const QString& text, Qt::Key key = Qt::Key_Return) {
    activate();
    // Ctrl+F goes to whatever has the focus now. The later focused() calls ask again, because
    // opening the panel moves the focus into the search box.
    QTest::keyClick(focused(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(w_->pnSearch->isVisible());
    typeText(text);
    QTest::keyClick(focused(), key);
  }

  void activate() {
    w_->activateWindow();
    // Without an active window QApplication::focusWidget() returns null and the key helpers would
    // have no target, so the wait has to succeed before anything is typed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
  }

  // Another user's program, alive: logged in with a fresh heartbeat.
  void alive(int user) {
    db::Query q(db_.connection());
    // 'NOW' is evaluated by the database server, so the heartbeat carries the server's time and
    // not that of the test process.
    q.setSql("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=CAST('NOW' AS TIMESTAMP) WHERE ID=:ID");
    q.setParam("ID", user);
    q.execute();
  }
};

}  // namespace

// ---- captions and the statement, without the window

TEST(MainCars, EveryColumnOfTheViewHasItsCaption) {
  // The list the grid offers is the view's own, column for column.
  TestDatabase db;
  QStringList viewColumns;
  db::Query q(db.connection());
  // Firebird pads system names with blanks, hence TRIM. Ordering by RDB$FIELD_POSITION gives the
  // columns as the view declares them, and the comparison below is sensitive to that order.
  q.setSql("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='MAINDATA' "
           "ORDER BY RDB$FIELD_POSITION");
  q.open();
  for (q.first(); !q.eof(); q.next()) viewColumns << q.value(0).toString();
  EXPECT_EQ(MainDataColumns(), viewColumns);
  for (const QString& c : MainDataColumns()) EXPECT_FALSE(GetColumnCaption(c).isEmpty()) << c.toStdString();

  // Captions are compared whole, including the trailing space of the IN_PRICE one. The last two
  // entries show that an unknown name, or a known one in the wrong case, gives an empty caption
  // and no error.
  const std::vector<std::pair<QString, QString>> telling = {
      {"ID", "Код"},
      {"IS_USED", "Комиссия"},
      {"IS_WHOLE_SALE", "Опт."},
      {"FULL_MASS", "РММ"},
      {"FREE_MASS", "МБН"},
      {"IN_PRICE", "Вх.цена в валюте "},
      {"IN_NSP_RATE", "Вх.цена: ставка НсП,%"},
      {"OUT_PRICE", "Отп.цена: в валюте"},
      {"SALE_PRICE_NAT", "Прод.цена: в нац. валюте"},
      {"PLACE_ID", "Код места"},
      {"PAY_TYPE", "Расчет с пост."},
      {"PAY_WAIT_DATE", "Расчет с пост. до"},
      {"B_PAY_WAIT_DATE", "Расчет с покуп. до"},
      {"DO_SYNC", "Синхронизировать"},
      {"EXTERNAL_LINK", "Ссылка на описание, фото"},
      {"ST_NAME", "Склад"},
      {"CA_PRICE_NAT", "Стоимость доп. оборуд."},  // the first of its two entries
      {"MONEY_TYPE", "Вид оплаты"},                // in the table though not in the view
      {"id", ""},                                  // compared exactly
      {"NO_SUCH_FIELD", ""},
  };
  for (const auto& [field, caption] : telling) EXPECT_EQ(GetColumnCaption(field), caption) << field.toStdString();
  EXPECT_EQ(TfmMain::GetColumnCaption("ST_NAME"), "Склад");
}

// The shown columns come first in their own order, then the currency name for each kind of price
// present, then the four keys, each skipped if already there. With SALE_PRICE, OUT_PRICE_NAT and
// ID shown, ID is not repeated, and the OUT currency precedes the SALE one although SALE_PRICE was
// listed first.
TEST(MainCars, ColumnListAddsCurrencyNamesAndKeysOnce) {
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{"MARKA_MODEL"}, "MARKA_MODEL,ID,SALE_ID,BUYER_ID,SUPPLIER_ID"},
      {{"IN_PRICE_NAT"}, "IN_PRICE_NAT,IN_PRICE_CURR_SHORTNAME1,ID,SALE_ID,BUYER_ID,SUPPLIER_ID"},
      {{"SALE_PRICE", "OUT_PRICE_NAT", "ID"},
       "SALE_PRICE,OUT_PRICE_NAT,ID,OUT_PRICE_CURR_SHORTNAME1,SALE_PRICE_CURR_SHORTNAME1,SALE_ID,BUYER_ID,SUPPLIER_ID"},
      // Present means present as a whole name: SALE_ID_X is not SALE_ID.
      {{"BUYER_ID", "SUPPLIER_ID"}, "BUYER_ID,SUPPLIER_ID,ID,SALE_ID"},
      {{}, "ID,SALE_ID,BUYER_ID,SUPPLIER_ID"},
  };
  for (const auto& [shown, expected] : cases) EXPECT_EQ(CarsColumnList(shown), expected) << shown.join(',').toStdString();
  // The folder number is used as PLACE_ID. "0=0" holds for each row, so this statement returns the
  // folder whole. The parts are separated by a bare \r, which selectList relies on.
  EXPECT_EQ(CarsViewSql(3, "ID"), "SELECT ID\rFROM MAINDATA\rWHERE (PLACE_ID=3)\rAND 0=0\rORDER BY ID");
  EXPECT_EQ(CarsViewFallbackSql(4), "SELECT *\rFROM MAINDATA\rWHERE (PLACE_ID=4)\rORDER BY ID");
}

// ---- folders

TEST_F(MainWindow, FolderSwitchLoadsOnlyTheShownColumnsOfItsLayout) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  addCar(201, 1, "Skoda Octavia", {}, 70);
  TfmMain& w = openWindow();
  // One query object serves the folders in turn, so its sql() and fields describe the latest read.
  // That lets the reference stay in use across the switches below.
  db::Query& cars = dmMain->qCarsView;

  EXPECT_EQ(w.CurrentFolder, 0);
  EXPECT_EQ(selectList(cars.sql()), kDefaultFields);
  EXPECT_EQ(fieldNames(cars).join(','), kDefaultFields);
  EXPECT_EQ(cars.sql(), "SELECT " + kDefaultFields + "\rFROM MAINDATA\rWHERE (PLACE_ID=0)\rAND 0=0\rORDER BY ID");
  // The statement orders by ID, yet Kia Rio (102) stands before Lada Vesta (101): the visible
  // order comes from the grid's sorting and not from the SQL.
  EXPECT_EQ(shownIds(), (QList<int>{102, 101}));  // sorted by make and model
  EXPECT_EQ(w.statusPanel(0)->text(), " Всего: 2");
  EXPECT_EQ(w.statusPanel(2)->text(), "Рабочая база : Администратор");

  // A column the user brings into view is loaded with it, and only it.
  chooseColumn("PAY_WAIT_DATE", true);
  // A newly shown column goes after the visible ones but before the currency name and the keys,
  // because those are appended when the statement is built.
  EXPECT_TRUE(selectList(cars.sql()).startsWith(
      "MARKA_MODEL,PROD_YEAR,COLOR,BODY_N,IN_PRICE,IN_DATE,PAY_WAIT_DATE,IN_PRICE_CURR_SHORTNAME1,ID,"))
      << cars.sql().toStdString();
  EXPECT_TRUE(cars.hasField("PAY_WAIT_DATE"));
  EXPECT_FALSE(cars.hasField("VIN"));
  chooseColumn("IN_PRICE", false);
  chooseColumn("IN_PRICE_NAT", true);
  // With IN_PRICE hidden, IN_PRICE_NAT still needs the same currency name, so
  // IN_PRICE_CURR_SHORTNAME1 stays and appears once.
  EXPECT_EQ(selectList(cars.sql()),
            "MARKA_MODEL,PROD_YEAR,COLOR,BODY_N,IN_DATE,PAY_WAIT_DATE,IN_PRICE_NAT,IN_PRICE_CURR_SHORTNAME1,ID,SALE_ID,"
            "BUYER_ID,SUPPLIER_ID");

  // Another folder has its own layout; the first keeps the one the user made.
  w.actViewJournal->trigger();
  EXPECT_EQ(w.CurrentFolder, 1);
  EXPECT_TRUE(w.actViewJournal->isChecked());
  EXPECT_EQ(cars.sql(), "SELECT " + kDefaultFields + "\rFROM MAINDATA\rWHERE (PLACE_ID=1)\rAND 0=0\rORDER BY ID");
  EXPECT_EQ(shownIds(), QList<int>{201});
  w.actViewStorage->trigger();
  // Coming back to folder 0 brings its columns into the statement again, although the journal was
  // read with the default ones in between.
  EXPECT_TRUE(cars.hasField("PAY_WAIT_DATE"));
  EXPECT_TRUE(cars.hasField("IN_PRICE_NAT"));
  EXPECT_FALSE(cars.hasField("IN_PRICE"));

  // The folder already shown is not even refreshed; "Обновить" is.
  addCar(103, 0, "Haval Jolion");
  w.actViewStorage->trigger();
  w.SetFolder(0);
  w.SetFolder(7);
  // Car 103 is already in the database, so a count of 2 proves that none of the three calls read
  // the list. SetFolder(7) names no existing folder and is ignored in the same way.
  EXPECT_EQ(shownIds().size(), 2);
  w.actViewRefresh->trigger();
  EXPECT_EQ(shownIds().size(), 3);
  EXPECT_EQ(w.statusPanel(0)->text(), " Всего: 3");
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(MainWindow, CatalogueFolderHidesPaymentsAndNamesItselfInTheCaption) {
  addCar(401, 4, "Chery Tiggo 7");
  TfmMain& w = openWindow();
  // The page about to be hidden is made the current one on purpose, so the switch has to move the
  // user to another page, here tsDetails.
  w.pcLeft->setCurrentWidget(w.tsPayments);
  w.actViewCat->trigger();
  EXPECT_FALSE(w.pcLeft->isTabVisible(w.pcLeft->indexOf(w.tsPayments)));
  EXPECT_EQ(w.pcLeft->currentWidget(), w.tsDetails);
  EXPECT_EQ(w.windowTitle(), "Norvalis Дилерикс Каталог");
  // Each folder remembers its page: the stock folder comes back with its payments.
  w.actViewStorage->trigger();
  EXPECT_TRUE(w.pcLeft->isTabVisible(w.pcLeft->indexOf(w.tsPayments)));
  EXPECT_EQ(w.pcLeft->currentWidget(), w.tsPayments);
  // The stock folder adds no name of its own to the title; the space that would precede the name
  // remains.
  EXPECT_EQ(w.windowTitle(), "Norvalis Дилерикс ");
}

TEST_F(MainWindow, ActionsFollowTheFolderAndItsRows) {
  // Folders 0, 1, 3 and 4 get one car each and folder 2 none, which makes folder 2 the empty case
  // in the table below.
  addCar(101, 0, "Lada Vesta");
  addCar(201, 1, "Kia Rio", {}, 70);
  addCar(301, 3, "Kia Ceed", {}, 71);
  addCar(401, 4, "Chery Tiggo 7");
  TfmMain& w = openWindow();
  // A command whose window this version does not have stays out of sight, never greyed.
  EXPECT_FALSE(w.actCarNew->isVisible());
  EXPECT_FALSE(w.actCarEdit->isVisible());
  int edits = 0;
  // A command stays hidden until something is connected to it, so each gets an empty handler. What
  // remains visible or hidden afterwards is decided by the folder and its rows.
  for (QAction* a : {w.actCarNew, w.actCarCopy, w.actCarMove, w.actBPayAdd, w.actPayDel, w.actCarSale,
                     w.actCarReturn, w.actCarDel})
    w.ConnectCommand(a, [] {});
  w.ConnectCommand(w.actCarEdit, [&] { ++edits; });
  w.UpdateActions();
  // rows stands for the commands that need just a current car: edit, copy, move, adding and
  // deleting a payment. sale, ret and del depend on the folder as well.
  struct Case {
    int folder;
    bool rows;
    bool sale, ret, del;
    QString saleCaption;
  };
  // Read by folder: 1 allows sale and return but no deletion, 4 deletion but neither sale nor
  // return, 3 all three, and 0 sale and deletion without return. Folder 2 has no rows, so just
  // "new" is left there.
  const std::vector<Case> cases = {
      {0, true, true, false, true, "Продать"},   {1, true, true, true, false, "Продажа"},
      {2, false, false, false, false, "Продажа"}, {3, true, true, true, true, "Продать"},
      {4, true, false, false, true, "Продать"},
  };
  for (const Case& c : cases) {
    // The window already stands in folder 0, so the first call changes nothing and the first case
    // checks the state UpdateActions left behind.
    w.SetFolder(c.folder);
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(w.actCarEdit->isVisible(), c.rows);
    EXPECT_EQ(w.actCarEdit->isEnabled(), c.rows);
    EXPECT_EQ(w.actCarCopy->isVisible(), c.rows);
    EXPECT_EQ(w.actCarMove->isVisible(), c.rows);
    EXPECT_EQ(w.actBPayAdd->isVisible(), c.rows);
    EXPECT_EQ(w.actPayDel->isVisible(), c.rows);
    EXPECT_EQ(w.actCarSale->isVisible(), c.sale);
    EXPECT_EQ(w.actCarReturn->isVisible(), c.ret);
    EXPECT_EQ(w.actCarDel->isVisible(), c.del);
    EXPECT_EQ(w.actCarSale->text(), c.saleCaption);
    EXPECT_TRUE(w.actCarNew->isVisible());
  }
  w.SetFolder(0);
  EXPECT_TRUE(w.actCarEdit->isEnabled());
  // Enter in the list runs "Изменить".
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w.gtvCars->view(), &enter);
  EXPECT_EQ(edits, 1);
  w.SetFolder(2);
  // Leaving for the empty folder 2 must disable the command as well as hide it, or Enter could
  // still run it without a car.
  EXPECT_FALSE(w.actCarEdit->isEnabled());
}

// ---- search

TEST_F(MainWindow, SearchFindsCyrillicInAnyCaseAndApostrophes) {
  // The matches are spread over make, colour and body number, in mixed case and with apostrophes,
  // so a search that compared one column or exact case would miss some.
  addCar(101, 0, "ВАЗ-2107 Жигули", "белый");
  addCar(102, 0, "Лада Granta", "сине-зелёный 'Океан'");
  addCar(103, 0, "Kia Rio", "ЗЕЛЁНЫЙ", 0, "XW8-О'БРАЙЕН");
  addCar(104, 0, "Renault Logan", "серый");
  TfmMain& w = openWindow();
  // The loop checks that this action follows the number of cars found. Without a handler it would
  // be hidden whatever the search gave.
  w.ConnectCommand(w.actCarEdit, [] {});

  struct Case {
    QString text;
    QList<int> ids;  // in the order the list shows them
  };
  // "зелёный" matches the colour of 103 and 102, and Kia sorts before Лада, hence that order. The
  // text with OR 1=1 must be treated as plain text: it finds no car and raises no message.
  const std::vector<Case> cases = {
      {"ваз", {101}},
      {"лАдА", {102}},
      {"зелёный", {103, 102}},
      {"'океан'", {102}},
      {"о'брайен", {103}},
      {"' OR 1=1 --", {}},
      {"нет такого", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Nothing is cleared between cases, so each search has to start from the whole folder. If it
    // narrowed the previous result, "лАдА" would find nothing after "ваз".
    typeSearch(c.text);
    EXPECT_EQ(dmMain->SearchText, c.text);
    EXPECT_EQ(shownIds(), c.ids);
    EXPECT_TRUE(w.edSearch->currentText().isEmpty());  // the edit is cleared for the next one
    EXPECT_EQ(w.edSearch->itemText(0), c.text);        // and remembers it first
    EXPECT_EQ(w.windowTitle(), "Norvalis Дилерикс  [ поиск: " + c.text + " ]");
    // The first panel counts the folder and the second what the search left: for "зелёный" they
    // say 4 and 2.
    EXPECT_EQ(w.statusPanel(0)->text(), " Всего: 4");
    EXPECT_EQ(w.statusPanel(1)->text(), QString("Показано: %1").arg(c.ids.size()));
    EXPECT_EQ(w.actCarEdit->isVisible(), !c.ids.isEmpty());
  }
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join('|').toStdString();

  // Matching cells are painted; the others are not.
  typeSearch("зелёный");
  // The list now shows 103 and then 102, so the last shown row is the source row of car 102, whose
  // colour matches while its make does not.
  const int row102 = w.gtvCars->model()->shownRows().back();
  const int colour = w.gtvCars->model()->columnIndex("COLOR");
  const int model = w.gtvCars->model()->columnIndex("MARKA_MODEL");
  // cellStyle fills in the style it is given. A default QColor is invalid, which is how an
  // unpainted background can be told from a painted one.
  grid::CellStyle hit, miss;
  w.gtvCars->model()->cellStyle(w.gtvCars->model()->indexOfSourceRow(row102, colour), hit);
  w.gtvCars->model()->cellStyle(w.gtvCars->model()->indexOfSourceRow(row102, model), miss);
  EXPECT_EQ(hit.background, QColor(0xA6, 0xCA, 0xF0));
  EXPECT_FALSE(miss.background.isValid());

  // Escape ends the search and hides the panel; an empty "Найти" ends it too.
  activate();
  w.actSearchPanel->trigger();
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_TRUE(dmMain->SearchText.isEmpty());
  EXPECT_FALSE(w.pnSearch->isVisible());
  EXPECT_EQ(shownIds().size(), 4);
  typeSearch("ваз");
  // Searching for nothing while "ваз" is in force is the second way to end a search; all four cars
  // have to return.
  typeSearch("");
  EXPECT_TRUE(dmMain->SearchText.isEmpty());
  EXPECT_EQ(shownIds().size(), 4);
  EXPECT_EQ(w.windowTitle(), "Norvalis Дилерикс ");
}

TEST_F(MainWindow, SearchBoxAnswersTheKeyboardAlone) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  addCar(103, 0, "Kia Ceed");
  // addCar does not set a VIN, so the numbers are written here, before the window makes its first
  // read.
  db_.connection().execute("UPDATE MAINBASE SET VIN='XTA21700080123456' WHERE ID=101");
  db_.connection().execute("UPDATE MAINBASE SET VIN='Z94CB41AAGR323344' WHERE ID=102");
  db_.connection().execute("UPDATE MAINBASE SET VIN='XWEH2512BL0002317' WHERE ID=103");
  TfmMain& w = openWindow();
  // VIN is not among the default columns, so the list does not hold it until it is ticked.
  chooseColumn("VIN", true);

  // Ctrl+F, a piece of a VIN and Enter, typed into whatever has the focus.
  typeSearch("a2170");
  EXPECT_EQ(dmMain->SearchText, "a2170");
  // "a2170" occurs in XTA21700080123456 alone, in capitals there, so just car 101 is left.
  EXPECT_EQ(shownIds(), QList<int>{101});
  EXPECT_TRUE(w.pnSearch->isVisible());
  EXPECT_TRUE(w.edSearch->currentText().isEmpty());
  EXPECT_TRUE(w.edSearch->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == w.edSearch)
      << "the box keeps the focus for the next search";
  // Typed without another Ctrl+F, which works if the box kept the focus and was emptied; otherwise
  // the search would be for "a2170x". An x occurs in the VINs of 101 and 103 but not of 102, and
  // Kia Ceed sorts before Lada Vesta.
  typeText("x");
  QTest::keyClick(focused(), Qt::Key_Enter);  // the key of the number pad does the same
  EXPECT_EQ(shownIds(), (QList<int>{103, 101}));

  // Escape ends the search, hides the panel and gives the focus back to the list.
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_TRUE(dmMain->SearchText.isEmpty());
  EXPECT_FALSE(w.pnSearch->isVisible());
  EXPECT_EQ(shownIds().size(), 3);
  EXPECT_EQ(QApplication::focusWidget(), w.gtvCars->view());
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join('|').toStdString();
}

// ---- the list on the screen

TEST_F(MainWindow, FolderSwitchAndSortingKeepTheListWhereItIsSideways) {
  // Even numbers go to folder 0 and odd ones to folder 1, 15 cars each, the odd ones with a sale
  // of their own: i = 3 gives car 103 in folder 1 with sale 503. Both folders thus have rows to
  // show.
  for (int i = 0; i < 30; ++i) addCar(100 + i, i % 2, QString("Модель %1").arg(i), "белый", i % 2 ? 500 + i : 0);
  TfmMain& w = openWindow();
  w.resize(760, 600);
  pumpFor(20);
  QTreeView* list = w.gtvCars->view();
  QScrollBar* sideways = list->horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 60) << "the list must be wider than the window for this test";
  // A position away from both ends, so that a jump to the start or to the far end would be
  // noticed. A maximum of 100 gives 70; the check above keeps the value below the maximum.
  sideways->setValue(sideways->maximum() / 2 + 20);
  const int x = sideways->value();

  w.actViewJournal->trigger();
  EXPECT_EQ(sideways->value(), x);
  w.actViewStorage->trigger();
  EXPECT_EQ(sideways->value(), x);
  w.actViewRefresh->trigger();
  EXPECT_EQ(sideways->value(), x);

  // A click on a header sorts the column under the pointer, which stays there.
  QHeaderView* header = list->header();
  const int inDate = w.gtvCars->model()->columnIndex("IN_DATE");
  // A section that begins left of the visible part has a negative position, so it is clamped to 0.
  // Ten pixels further in keeps the click off the edge where a drag resizes the column; the next
  // line makes sure the point is still inside IN_DATE.
  const QPoint at(std::max(0, header->sectionViewportPosition(inDate)) + 10, header->height() / 2);
  ASSERT_EQ(header->logicalIndexAt(at), inDate);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(w.gtvCars->sortColumns().value(0).column, "IN_DATE");
  EXPECT_EQ(sideways->value(), x);
  EXPECT_EQ(header->logicalIndexAt(at), inDate);
  // Moving down the list with the keyboard does not move it sideways either.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(sideways->value(), x);
}

TEST_F(MainWindow, PaymentsShowTheirWholeSums) {
  addCar(101, 0, "Lada Vesta");
  db::Query q(db_.connection());
  q.setSql("INSERT INTO PAYMENTS (ID, CAR_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED) "
           "VALUES (:ID, 101, :DIR, '01.03.2024', :SUMM, 840, 90.55, 1)");
  // The sums run from two digits to seven with kopecks and the directions differ, so column widths
  // have to suit the longest text and not the first row.
  for (const auto& [id, dir, sum] : {std::tuple{1, 1, 2487300.5}, {2, -1, 1999999.99}, {3, 1, 12.0}}) {
    q.setParam("ID", id);
    q.setParam("DIR", dir);
    q.setParam("SUMM", sum);
    q.execute();
  }
  TfmMain& w = openWindow();
  // The payments page is brought to the front and events are pumped before measuring, so that the
  // widths compared are those of a page laid out on the screen.
  w.pcLeft->setCurrentWidget(w.tsPayments);
  pumpFor(20);
  grid::GridView* payments = w.gtvPayments;
  ASSERT_EQ(payments->shownRowCount(), 3);
  // Nothing is cut, sums, dates and directions alike; a narrow tab scrolls sideways instead.
  for (const char* column : {"PAY_DIR", "PAYMENT_DATE", "PAY_SUM_NAT"}) {
    const int c = payments->model()->columnIndex(column);
    for (int r : payments->model()->shownRows()) {
      const QModelIndex cell = payments->model()->indexOfSourceRow(r, c);
      SCOPED_TRACE(cell.data().toString().toStdString());
      // sizeHintForIndex is the width the cell's text needs and sectionSize the width it has; a
      // need above that would mean a cut value.
      EXPECT_LE(payments->view()->sizeHintForIndex(cell).width(), payments->view()->header()->sectionSize(c));
    }
  }
}

// ---- locating a car

TEST_F(MainWindow, LocateCarSwitchesFolderAndSurvivesACarDeletedElsewhere) {
  addCar(101, 0, "Lada Vesta", "белый");
  addCar(102, 0, "Kia Rio", "красный");
  addCar(201, 2, "Skoda Octavia", "белый");
  TfmMain& w = openWindow();

  // The window stands in folder 0 and the car in folder 2, so finding it takes a folder switch as
  // well as a move within the list.
  EXPECT_TRUE(w.LocateCar(201));
  EXPECT_EQ(w.CurrentFolder, 2);
  EXPECT_EQ(w.CurrentCarId(), 201);

  // Another workstation deletes the car while this one still lists it.
  db_.connection().execute("DELETE FROM MAINBASE WHERE ID=201");
  // The row is still on the screen but gone from the database. The call reports failure without a
  // message and leaves the window in folder 0, not in the folder of the missing car.
  EXPECT_FALSE(w.LocateCar(201));
  EXPECT_EQ(w.CurrentFolder, 0);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(w.LocateCar(0));
  EXPECT_FALSE(w.LocateCar(-5, 1));

  // Modes: 0 leaves a search that hides the car, 1 drops it when the car is hidden, 2 first.
  struct Case {
    int mode;
    QString search;
    bool found;
    bool searchKept;
  };
  // Car 101 is white, so "красный" hides it and "белый" does not. Mode 1 gives up the search just
  // in the first situation; mode 2 gives it up even though the car was visible.
  const std::vector<Case> cases = {
      {0, "красный", false, true}, {1, "красный", true, false}, {1, "белый", true, true}, {2, "белый", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // SearchText is set directly, without the search box, so the list has to be read again before
    // LocateCar meets the search in force.
    dmMain->SearchText = c.search;
    w.RefreshCars();
    EXPECT_EQ(w.LocateCar(101, c.mode), c.found);
    EXPECT_EQ(dmMain->SearchText.isEmpty(), !c.searchKept);
    if (c.found) {
      EXPECT_EQ(w.CurrentCarId(), 101);
    }
  }
}

// ---- the list while it reads

TEST_F(MainWindow, TenColumnsTickedInTheChooserAreReadOnceWhenItCloses) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  TfmMain& w = openWindow();
  int reads = 0;
  // Set after the window is open, so the first read of the list is not counted and reads starts
  // from 0 for the chooser.
  dmMain->qCarsView.afterOpen = [&](db::Query&) { ++reads; };
  w.actColumnsCustomize->trigger();
  auto* chooser = w.gtvCars->findChild<QDialog*>("columnChooser");
  ASSERT_NE(chooser, nullptr);
  auto* list = chooser->findChild<QListWidget*>("columnChooserList");
  ASSERT_NE(list, nullptr);
  // None of the ten is in the default layout, so each tick turns a column on and each would be a
  // reason to read the list.
  const QStringList ten = {"VIN",       "ENGINE_N", "PTS",    "MILEAGE", "IN_PRICE_NAT",
                           "OUT_PRICE", "SALE_DATE", "B_NAME", "P_NAME",  "COMMENT"};
  for (const QString& column : ten) {
    int row = -1;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == column) row = i;
    ASSERT_GE(row, 0) << column.toStdString();
    list->setCurrentRow(row);
    // Space toggles the current item as it does for a user. The pump after it gives a read that
    // was merely postponed the chance to run, which makes the count of 0 below meaningful.
    QTest::keyClick(list, Qt::Key_Space);
    pumpFor(5);
  }
  EXPECT_EQ(reads, 0) << "the list is not read while the user ticks";
  EXPECT_FALSE(w.gtvCars->isColumnVisible("VIN"));

  QPushButton* close = chooser->findChild<QPushButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "Закрыть");
  QTest::mouseClick(close, Qt::LeftButton);
  pumpFor(20);
  // Ten columns changed but one read was made, and the checks below confirm that this one read
  // brought all ten fields.
  EXPECT_EQ(reads, 1);
  for (const QString& column : ten) {
    EXPECT_TRUE(w.gtvCars->isColumnVisible(column)) << column.toStdString();
    EXPECT_TRUE(dmMain->qCarsView.hasField(column)) << column.toStdString();
  }
  EXPECT_EQ(shownIds().size(), 2);
}

TEST_F(MainWindow, ALongReadOfTheListShowsTheWaitCursorAndDropsTheInputGivenMeanwhile) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  TfmMain& w = openWindow();
  int edits = 0;
  w.ConnectCommand(w.actCarEdit, [&] { ++edits; });
  // Empty until the query opens. A refresh that never read the list would leave it empty and fail
  // the comparisons below, since an empty optional equals no cursor shape.
  std::optional<Qt::CursorShape> during;
  // Runs while the read is still going on, the moment at which the cursor matters. No override
  // cursor is recorded as the arrow, so the two cases can be compared as plain shapes.
  dmMain->qCarsView.afterOpen = [&](db::Query&) {
    const QCursor* c = QGuiApplication::overrideCursor();
    during = c ? c->shape() : Qt::ArrowCursor;
  };
  // The threshold is set through a static call and would carry over into later tests, so it is put
  // back to -1 however this test ends.
  const auto restore = qScopeGuard([] { SlowReadWait::setThresholdForTesting(-1); });
  QWidget* view = w.gtvCars->view();
  // "Обновить", with Enter (which edits the current car) pressed while the list is read: the
  // key waits in the queue until the read is over, as the window system keeps it.
  auto refreshWithEnterPressed = [&] {
    during.reset();
    // postEvent queues the key and takes ownership of it, whereas sendEvent would deliver it at
    // once, before the refresh had begun.
    QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    w.actViewRefresh->trigger();
    pumpFor(20);
  };

  // A quick read shows nothing, and the key acts once it is over.
  refreshWithEnterPressed();
  EXPECT_EQ(during, Qt::ArrowCursor);
  EXPECT_EQ(edits, 1);

  // A read that takes longer than its time: the wait cursor while it reads, and the key dropped.
  SlowReadWait::setThresholdForTesting(0);
  refreshWithEnterPressed();
  EXPECT_EQ(during, Qt::WaitCursor);
  // Still 1 from the quick read: the Enter queued before this refresh was thrown away and not
  // merely delayed. The override cursor must be gone as well.
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(shownIds().size(), 2);

  // What the user does afterwards acts as ever.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(edits, 2);
}

// ---- layouts

TEST_F(MainWindow, LayoutsBelongToTheirUserAndFolder) {
  addCar(101, 0, "Lada Vesta");
  addCar(201, 1, "Kia Rio", {}, 70);
  {
    TfmMain& w = openWindow(kAdmin);
    chooseColumn("VIN", true);
    chooseColumn("BODY_N", false);
    // VIN is shown in the list but hidden in the card, which shows that the two layouts are kept
    // apart.
    w.gcvCarInfo->setRowVisible("VIN", false);
    closeMainWindow();
  }
  const QString key = GetRegistryPath() + "\\main_grid";
  // The names end in the user's ID and the folder: "tv_1_0" holds the list layout of user 1 in
  // folder 0 and "cv_1_0" the card's. They are looked for after the window has closed.
  EXPECT_TRUE(RegistryRead(key, "tv_1_0").isValid());
  EXPECT_TRUE(RegistryRead(key, "cv_1_0").isValid());
  EXPECT_FALSE(RegistryRead(key, "tv_1_2").isValid());  // a folder never shown has none

  // Another user on the same workstation sees the program's own layout.
  TfmMain& other = openWindow(kPetrov);
  EXPECT_EQ(selectList(dmMain->qCarsView.sql()), kDefaultFields);
  EXPECT_TRUE(other.gcvCarInfo->isRowVisible("VIN"));
  // Hidden by the second user so that the administrator's layout can be checked for it later:
  // COLOR must still be visible there.
  chooseColumn("COLOR", false);
  closeMainWindow();

  TfmMain& again = openWindow(kAdmin);
  EXPECT_TRUE(again.gtvCars->isColumnVisible("VIN"));
  EXPECT_FALSE(again.gtvCars->isColumnVisible("BODY_N"));
  EXPECT_TRUE(again.gtvCars->isColumnVisible("COLOR"));
  // The restored layout has to reach the statement too, not just the headers: VIN is loaded again
  // and BODY_N is left out.
  EXPECT_TRUE(dmMain->qCarsView.hasField("VIN"));
  EXPECT_FALSE(dmMain->qCarsView.hasField("BODY_N"));
  EXPECT_FALSE(again.gcvCarInfo->isRowVisible("VIN"));
  again.actViewJournal->trigger();
  // The administrator changed folder 0 alone, so the journal still starts with the default
  // columns.
  EXPECT_EQ(selectList(dmMain->qCarsView.sql()), kDefaultFields);
}

TEST_F(MainWindow, StoredLayoutNamingAColumnThatNoLongerExists) {
  addCar(101, 0, "Lada Vesta");
  addCar(201, 1, "Kia Rio", {}, 70);
  const QString key = GetRegistryPath() + "\\main_grid";
  {
    // Layouts written by a program that knew a column this one does not.
    grid::GridView table;
    table.setColumns(MainDataColumns() + QStringList{"OLD_COLUMN"});
    table.setVisibleColumns({"MARKA_MODEL", "OLD_COLUMN", "VIN"});
    StreamToRegistry(table.saveLayout(), key, "tv_1_0");
    grid::CardView card;
    card.setRows({"MARKA_MODEL", "OLD_ROW", "VIN"});
    StreamToRegistry(card.saveLayout(), key, "cv_1_0");
    // Bytes that are no layout at all.
    StreamToRegistry(QByteArray("damaged layout bytes"), key, "tv_1_1");
    // The length is given explicitly so that exactly these two bytes are stored, without relying
    // on a terminating zero.
    StreamToRegistry(QByteArray("\x01\x02", 2), key, "cv_1_1");
  }
  TfmMain& w = openWindow();
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join('|').toStdString();
  // The unknown column is left out and the remaining ones keep their order; the layout is not
  // discarded as a whole.
  EXPECT_EQ(w.gtvCars->visibleColumns(), (QStringList{"MARKA_MODEL", "VIN"}));
  // The unknown name must not reach the statement either, because the database would refuse to
  // read a column the view lacks.
  EXPECT_EQ(selectList(dmMain->qCarsView.sql()), "MARKA_MODEL,VIN,ID,SALE_ID,BUYER_ID,SUPPLIER_ID");
  EXPECT_EQ(shownIds(), QList<int>{101});
  EXPECT_FALSE(w.gcvCarInfo->visibleRows().contains("OLD_ROW"));
  EXPECT_TRUE(w.gcvCarInfo->isRowVisible("VIN"));

  w.actViewJournal->trigger();
  // Bytes that cannot be read as a layout give the default columns, and the card falls back
  // likewise. The user gets no message about it.
  EXPECT_EQ(selectList(dmMain->qCarsView.sql()), kDefaultFields);
  EXPECT_EQ(shownIds(), QList<int>{201});
  EXPECT_TRUE(w.gcvCarInfo->isRowVisible("COMPLECT"));
  EXPECT_TRUE(messages_.shown.empty());
}

// ---- the cars commands work on

TEST_F(MainWindow, SelectedCarsGoToUserselLockedAndAreReleased) {
  for (int id : {101, 102, 103}) addCar(id, 0, QString("Модель %1").arg(id));
  // Cars 201 and 202 belong to sale 77 and 203 to sale 78, so opening a sale whole must bring in
  // the second car but not the third.
  addCar(201, 1, "Kia Rio", {}, 77);
  addCar(202, 1, "Kia Ceed", {}, 77);
  addCar(203, 1, "Kia Soul", {}, 78);
  TfmMain& w = openWindow();
  // USERSEL holds the cars chosen for a command and USERS_LOCKS the records held. They are counted
  // per user, so another user's rows cannot hide a mistake in one's own.
  auto selectionOf = [&](int user) {
    return count(QString("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=%1 AND RELATION_NAME='MAINBASE'").arg(user));
  };
  auto locksOf = [&](int user) {
    return count(QString("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=%1 AND TABLE_NAME='MAINBASE'").arg(user));
  };
  auto selectedIds = [&] {
    QList<int> ids;
    db::Query& s = dmMain->selected;
    for (s.first(); !s.eof(); s.next()) ids << VarToIntDef(s.value("ID"));
    // Sorted because the order in which the chosen cars are read is not what these checks are
    // about.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The user picks the third and the first car of the list.
  auto pick = [&](QList<int> rows) {
    // Rows are positions in the view, not IDs. The makes end in the ID and the list is sorted by
    // make, so positions 0, 1 and 2 are cars 101, 102 and 103.
    QTreeView* view = w.gtvCars->view();
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };

  pick({2, 0});
  ASSERT_TRUE(w.OpenSelectedCars());
  EXPECT_EQ(selectionOf(kAdmin), 2);
  EXPECT_EQ(locksOf(kAdmin), 2);
  EXPECT_EQ(selectedIds(), (QList<int>{101, 103}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1 AND RECORD_ID=102"), 0);
  // Clearing undoes all that opening did: the selection rows, the locks and the open query.
  ASSERT_TRUE(w.ClearSelectedCars());
  EXPECT_EQ(selectionOf(kAdmin), 0);
  EXPECT_EQ(locksOf(kAdmin), 0);
  EXPECT_FALSE(dmMain->selected.isOpen());

  // Nothing selected: the current car.
  w.gtvCars->view()->clearSelection();
  ASSERT_TRUE(w.OpenSelectedCars());
  EXPECT_EQ(selectedIds(), QList<int>{w.CurrentCarId()});
  EXPECT_EQ(locksOf(kAdmin), 1);

  // A car locked by a live user refuses the whole selection, and the one held before goes too.
  alive(kPetrov);
  db_.connection().execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1002, 'MAINBASE', 102)");
  pick({0, 1, 2});
  EXPECT_FALSE(w.OpenSelectedCars());
  EXPECT_EQ(messages_.texts(), (QStringList{"Запись заблокирована пользователем:\r\n  Петров",
                                            "Среди выбранных записей есть заблокированные\r\n\r\n"
                                            "Продолжение операции невозможно"}));
  // Cars 101 and 103 were free, yet they must not stay locked once 102 is refused: the selection
  // is taken whole or not at all.
  EXPECT_EQ(locksOf(kAdmin), 0);
  EXPECT_EQ(locksOf(kPetrov), 1);
  EXPECT_EQ(selectionOf(kAdmin), 0);
  EXPECT_FALSE(dmMain->selected.isOpen());

  // In the journal a sale is opened whole from one of its cars.
  w.actViewJournal->trigger();
  ASSERT_TRUE(w.LocateCar(202));
  w.gtvCars->view()->clearSelection();
  // OpenSaleCars extends a selection that is already open, so the chosen car is opened first.
  // Starting from 202, sale 77 adds 201.
  ASSERT_TRUE(w.OpenSelectedCars());
  ASSERT_TRUE(w.OpenSaleCars());
  EXPECT_EQ(selectedIds(), (QList<int>{201, 202}));
  // The car of the sale that was not chosen is held as well.
  EXPECT_EQ(locksOf(kAdmin), 2);

  // Closing the window drops every lock of the user and marks the user logged out.
  db_.connection().execute("UPDATE WORKERS SET LOGGED_IN=1 WHERE ID=1");
  closeMainWindow();
  EXPECT_EQ(locksOf(kAdmin), 0);
  EXPECT_EQ(selectionOf(kAdmin), 0);
  EXPECT_EQ(count("SELECT LOGGED_IN FROM WORKERS WHERE ID=1"), 0);
  EXPECT_EQ(locksOf(kPetrov), 1);
}

// ---- first show, the card and the painting

TEST_F(MainWindow, FirstShowDropsStaleLocksAndReturnsToTheLastCar) {
  addCar(101, 0, "Lada Vesta");
  addCar(301, 3, "Kia Ceed", {}, 71);
  // Both locks are there before the window opens. The user's own, as if left from an earlier run,
  // is to go at first show; Petrov's must stay.
  db_.connection().execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 101)");
  db_.connection().execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1002, 'MAINBASE', 301)");
  {
    TfmMain& w = openWindow();
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1002"), 1);
    EXPECT_EQ(w.CurrentFolder, 0);
    // Car 301 is current when the window closes, and it lies outside folder 0. The next window
    // therefore has to find both the folder and the car again.
    ASSERT_TRUE(w.LocateCar(301));
    closeMainWindow();
  }
  TfmMain& w = openWindow();
  EXPECT_EQ(w.CurrentFolder, 3);
  EXPECT_EQ(w.CurrentCarId(), 301);
  EXPECT_EQ(dmMain->CurrentCarID, 301);
  EXPECT_EQ(w.gcvCarInfo->valueText("MARKA_MODEL"), "Kia Ceed");
}

TEST_F(MainWindow, CardGreysWhileTheDetailsWaitAndShowsPricesWithTheirCurrency) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  db_.connection().execute("UPDATE MAINBASE SET OUT_PRICE=2500.5, OUT_PRICE_CURR_ID=810, OUT_PRICE_CURR_RATE=1, "
                           "CA_PRICE_NAT=15000 WHERE ID=101");
  TfmMain& w = openWindow();
  ASSERT_TRUE(w.LocateCar(102));
  // Waits until the details of 102 have arrived, so that the card has a known old content before
  // the next move.
  pumpUntil([&] { return !w.gcvCarInfo->isGreyed(); });
  EXPECT_EQ(w.gcvCarInfo->valueText("MARKA_MODEL"), "Kia Rio");

  ASSERT_TRUE(w.LocateCar(101));
  // Nothing is pumped between the move and these two checks: the pause before the details are
  // loaded runs on events, and pumping could let it end.
  EXPECT_TRUE(w.gcvCarInfo->isGreyed());
  EXPECT_EQ(w.gcvCarInfo->valueText("MARKA_MODEL"), "Kia Rio");  // the old car until the pause
  ASSERT_TRUE(pumpUntil([&] { return !w.gcvCarInfo->isGreyed(); }));
  EXPECT_EQ(w.gcvCarInfo->valueText("MARKA_MODEL"), "Lada Vesta");
  // Prices have two decimals, a comma and a no-break space between thousands, followed by the
  // short name of their own currency: 1000 in currency 840 becomes "1 000,00 долл.".
  EXPECT_EQ(w.gcvCarInfo->valueText("IN_PRICE"), QString("1\u00A0000,00 долл."));
  EXPECT_EQ(w.gcvCarInfo->valueText("OUT_PRICE"), QString("2\u00A0500,50 руб."));
  EXPECT_EQ(w.gcvCarInfo->valueText("CA_PRICE_NAT"), QString("15\u00A0000,00 руб."));
  // A price that was never entered shows as empty text, not as zero with a currency.
  EXPECT_EQ(w.gcvCarInfo->valueText("SALE_PRICE"), "");
}

TEST_F(MainWindow, DueDatesArePaintedRedAndTodayBold) {
  // Cars in place 1 get buyer 5000, the one the payments below name. Each has a sale of its own,
  // 171 for car 101, so no due date is shared between them.
  for (int id : {101, 102, 103, 104}) addCar(id, 1, QString("Модель %1").arg(id), {}, 70 + id);
  // Unpaid payments of the buyer: yesterday, today, tomorrow; none for the last car.
  const QStringList days = {"'YESTERDAY'", "'TODAY'", "'TOMORROW'"};
  for (int i = 0; i < 3; ++i)
    db_.connection().execute(QString("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAYMENT_DATE, SUMM, IS_PAYED, "
                                     "CURR_ID, CURR_RATE, PAY_DIR) VALUES (%1, %2, 5000, CAST(%3 AS DATE), 100, 0, 810, 1, 1)")
                                 .arg(900 + i)
                                 .arg(101 + i)
                                 .arg(days[i]));
  TfmMain& w = openWindow();
  w.actViewJournal->trigger();
  chooseColumn("B_PAY_WAIT_DATE", true);
  grid::GridModel* m = w.gtvCars->model();
  const int column = m->columnIndex("B_PAY_WAIT_DATE");
  struct Case {
    int id;
    bool red, bold;
  };
  // Red marks what is due today or earlier and bold today alone: 101 is red, 102 red and bold,
  // while 103, due tomorrow, and 104, without a payment, stay plain.
  for (const Case& c : {Case{101, true, false}, Case{102, true, true}, Case{103, false, false}, Case{104, false, false}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(w.LocateCar(c.id));
    grid::CellStyle style;
    m->cellStyle(m->indexOfSourceRow(w.gtvCars->currentSourceRow(), column), style);
    EXPECT_EQ(style.foreground == QColor(Qt::red), c.red);
    EXPECT_EQ(style.bold, c.bold);
  }
}

// ---- links, look and feel, debug mode, rights

TEST_F(MainWindow, LinksOfTheListGoThroughTheShellOnly) {
  addCar(101, 0, "Lada Vesta");
  addCar(102, 0, "Kia Rio");
  addCar(103, 0, "Haval Jolion");
  db_.connection().execute("UPDATE MAINBASE SET EXTERNAL_LINK='https://example.com/cars/101' WHERE ID=101");
  db_.connection().execute("UPDATE MAINBASE SET EXTERNAL_LINK='file:///bin/sh' WHERE ID=102");
  // Set up before the window opens, it records the links handed to the shell, so the test can
  // check them by text and number.
  RecordingShell shell{true};
  TfmMain& w = openWindow();
  int edits = 0;
  w.ConnectCommand(w.actCarEdit, [&] { ++edits; });
  chooseColumn("EXTERNAL_LINK", true);
  grid::GridModel* m = w.gtvCars->model();
  auto doubleClick = [&](int id) {
    // LocateCar makes the car current first, because the row for the click is taken from
    // currentSourceRow. The signal is then emitted directly, so the cell need not be scrolled into
    // view.
    ASSERT_TRUE(w.LocateCar(id));
    emit w.gtvCars->view()->doubleClicked(
        m->indexOfSourceRow(w.gtvCars->currentSourceRow(), m->columnIndex("EXTERNAL_LINK")));
  };
  doubleClick(101);
  EXPECT_EQ(shell.openedTexts(), QStringList{"https://example.com/cars/101"});
  EXPECT_EQ(edits, 0);
  doubleClick(102);  // a program is never started from a cell
  EXPECT_EQ(shell.opened.size(), 1);
  // The file link is refused with an error message and nothing more reaches the shell. The edit
  // count of 1 at the end shows that this click did not open the car for editing either.
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MsgKind::Error);
  doubleClick(103);  // no link: the car is edited
  EXPECT_EQ(edits, 1);
}

TEST_F(MainWindow, LookAndFeelIsAppliedRememberedAndColoursEvenRows) {
  addCar(101, 0, "Lada Vesta");
  TfmMain& w = openWindow();
  // The index into actLook is the same number that lookAndFeelTag keeps, which is how the next
  // window knows which entry to tick.
  w.actLook[2]->trigger();  // "Простой"
  EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
  EXPECT_EQ(dmMain->lookAndFeelTag, 2);
  EXPECT_TRUE(w.actLook[2]->isChecked());
  const QColor base = QApplication::palette().color(QPalette::Base);
  // Even rows are the base colour with each channel cut by 3 percent and rounded: white, 255,
  // gives 247.35 and so 247.
  EXPECT_EQ(dmMain->stEven, QColor(qRound(base.red() * 0.97), qRound(base.green() * 0.97), qRound(base.blue() * 0.97)));
  EXPECT_EQ(w.gtvCars->view()->palette().color(QPalette::AlternateBase), dmMain->stEven);
  w.actLook[1]->trigger();  // "Office 2003"
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  closeMainWindow();
  // The next run starts with the look chosen last.
  TfmMain& again = openWindow();
  EXPECT_EQ(dmMain->lookAndFeelTag, 1);
  EXPECT_TRUE(again.actLook[1]->isChecked());
  // The style belongs to the QApplication and outlives the window, so the look chosen last here
  // stays in force after the test.
  again.actLook[4]->trigger();
}

TEST_F(MainWindow, DebugModeLogsStatementsAndWritesTheLogOnClosing) {
  addCar(101, 0, "Lada Vesta");
  // Set before the window opens, since the debug panel is checked right after the first show. The
  // guard clears the global again even if an ASSERT ends the test early.
  DebugMode = true;
  const auto reset = qScopeGuard([] { DebugMode = false; });
  TfmMain& w = openWindow();
  EXPECT_TRUE(w.pnDebug->isVisible());
  EXPECT_EQ(w.lbFilter->text(), "0=0");
  ASSERT_TRUE(w.OpenSelectedCars());
  // With nothing selected the current car is taken, so the logged statement carries user 1 and car
  // 101.
  EXPECT_TRUE(w.mLog()->toPlainText().contains(
      "INSERT INTO USERSEL(RELATION_NAME, EDITUSER, SELID) VALUES ('MAINBASE',1,101);"));
  closeMainWindow();
  // The log is read after closing, which is when it is written, and without text mode, so that the
  // \r\n pairs between statements are compared as they are in the file.
  QFile log(db_.dir() + "/Log0.txt");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray bytes = log.readAll();
  EXPECT_TRUE(bytes.contains("VALUES ('MAINBASE',1,101);\r\n\r\n"));
  // Matching both statements in one string also fixes their order: the locks are released before
  // the user is marked as logged out.
  EXPECT_TRUE(bytes.contains("delete from users_locks where user_id=1;\r\n\r\nUPDATE WORKERS SET LOGGED_IN=0 WHERE ID=1;"));
}

TEST_F(MainWindow, AdministratorOnlyCommandsAreHiddenFromOtherUsers) {
  TfmMain& admin = openWindow(kAdmin);
  // Commands without a handler are hidden from everybody, so both are connected first. Only then
  // does their visibility say something about rights.
  for (QAction* a : {admin.actServiceOptions, admin.actServiceUsers}) admin.ConnectCommand(a, [] {});
  EXPECT_TRUE(admin.actServiceOptions->isVisible());
  EXPECT_TRUE(admin.actServiceUsers->isVisible());
  EXPECT_FALSE(admin.actValidateDB->isVisible());  // hidden for everyone
  EXPECT_EQ(admin.pnDebug->isVisible(), false);
  TfmMain& user = openWindow(kPetrov);
  // A command connected after the first show stays hidden from a user it is not for.
  for (QAction* a : {user.actServiceOptions, user.actServiceUsers, user.actViewRefresh}) user.ConnectCommand(a, [] {});
  EXPECT_FALSE(user.actServiceOptions->isVisible());
  EXPECT_FALSE(user.actServiceUsers->isVisible());
  EXPECT_TRUE(user.actViewRefresh->isVisible());
  EXPECT_EQ(user.statusPanel(2)->text(), "Рабочая база : Петров");
}
