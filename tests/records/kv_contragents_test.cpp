/*
 * Tests the counterparty code in layers: composed texts and the search filter run as plain tables
 * of cases, then posting, reference counting and merging run on a real database, then the window
 * is driven as a user would drive it. One fixture opens the data module and sets the current user
 * for each test; the window fixture builds on it with a limited worker, an access check and
 * counterparties 5 and 6. Window steps run inside the scripted modal dialog, while the register or
 * pick call is still under way. Answers to questions are queued before the step that asks, and
 * results are then read back from the tables and the recorded messages.
 */
#include "records/kv_contragents.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTreeView>
#include <QTest>

#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "core/kv_users.h"
#include "core/helpers/ub_registry.h"
#include "platform/grid/grid_view.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// Typing as the keyboard does it, Cyrillic included (QTest's own typing knows only ASCII).
void typeText(QWidget* w, const QString& text) {
  // The key code is 0, so a receiver has only the event's text to go by. sendEvent delivers at
  // once, which lets a caller check the widget right after typing, with no event loop in between.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

// ---- composed texts

TEST(ContragentTexts, CompositionRules) {
  // Longer than the 255 characters a composed text may have. The two long cases expect the first
  // 254 characters and a closing '!', 255 in all.
  const QString a300(300, u'а');
  struct Case {
    const char* what;
    ContragentRecord in;
    // Holds only the columns a case cares about; columns left out are not compared with anything.
    ContragentRecord want;
  };
  // P_TYPE picks the rule: 0 is an organisation, 1 a sole trader, 2 a private person. An empty
  // passport still yields its fixed word with the spaces around it, and a private person gets no
  // DETAILS. Address parts are trimmed and empty ones skipped: " Москва ", "" and "Тверская, 1"
  // give "Москва, Тверская, 1". The bank follows the other requisites without a comma.
  const Case cases[] = {
      {"private person with only a name",
       {{"P_TYPE", 2}, {"NAME", "Иванов Иван Иванович"}},
       {{"NAME_G", "Иванов Иван Иванович"}, {"NAME_A", "Иванов Иван Иванович"}, {"PASSPORT", "  выдан "},
        {"FULL_ADDR", ""}, {"REAL_FULL_ADDR", ""}, {"DETAILS", QVariant()}}},
      {"private person keeps own name forms and gets the whole passport text",
       {{"P_TYPE", 2}, {"NAME", "Петров"}, {"NAME_G", "Петрова"}, {"NAME_A", ""}, {"PASSP_SER", " 4501 "},
        {"PASSP_NO", "123456"}, {"PASSP_GIV", "ОВД Арбат"}, {"PASSP_GIV_DATE", db::makeDateTime(QDate(2001, 3, 1))},
        {"REGION", " Москва "}, {"CITY", ""}, {"ADDR", "Тверская, 1"}},
       {{"NAME_G", "Петрова"}, {"NAME_A", "Петров"}, {"PASSPORT", "4501 123456 выдан ОВД Арбат 01.03.2001 г."},
        {"FULL_ADDR", "Москва, Тверская, 1"}}},
      {"organisation with only a bank",
       {{"P_TYPE", 0}, {"NAME", "ООО Ромашка"}, {"IN_BANK", "Альфа"}},
       {{"DETAILS", "в банке: Альфа"}, {"PASSPORT", ""}, {"NAME_G", ""}}},
      {"sole trader with INN and KPP only",
       {{"P_TYPE", 1}, {"NAME", "ИП Сидоров"}, {"INN", "7701"}, {"KPP", "7702"}},
       {{"DETAILS", "ИНН: 7701, КПП: 7702"}}},
      {"organisation with every requisite",
       {{"P_TYPE", 0}, {"NAME", "А"}, {"INN", "1"}, {"KPP", "2"}, {"RS", "3"}, {"KS", "4"}, {"BIK", "5"},
        {"IN_BANK", "Б"}, {"REAL_REGION", "Р"}, {"REAL_CITY", "Г"}, {"REAL_ADDR", "А"}},
       {{"DETAILS", "ИНН: 1, КПП: 2, РС: 3, КС: 4, БИК: 5 в банке: Б"}, {"REAL_FULL_ADDR", "Р, Г, А"}}},
      {"a composed address of 300 characters",
       {{"P_TYPE", 0}, {"NAME", "А"}, {"ADDR", a300}},
       {{"FULL_ADDR", a300.left(254) + u'!'}}},
      {"requisites over the limit",
       {{"P_TYPE", 0}, {"NAME", "А"}, {"IN_BANK", a300}},
       {{"DETAILS", (QStringLiteral("в банке: ") + a300).left(254) + u'!'}}},
  };
  const QStringList texts = {"NAME", "NAME_G", "NAME_A", "PASSPORT", "PASSP_SER", "INN", "COMMENT"};
  for (const Case& c : cases) {
    // The composer changes the record it is given, so it works on a copy of the constant case.
    ContragentRecord row = c.in;
    ComposeContragentTexts(row, texts);
    for (auto it = c.want.begin(); it != c.want.end(); ++it)
      EXPECT_EQ(row.value(it.key()), it.value()) << c.what << ": " << it.key().toStdString();
    // Every text column named ends up as text, never Null.
    for (const QString& t : texts) EXPECT_FALSE(db::isNull(row.value(t))) << c.what << ": " << t.toStdString();
  }
  // The boundary itself: exactly 255 characters pass unchanged, with no '!' put in.
  EXPECT_EQ(LimitComposedText(QString(255, u'x')), QString(255, u'x'));
  EXPECT_EQ(ContragentKindText(1), QStringLiteral("ИП"));
  EXPECT_THROW(ContragentKindText(3), std::runtime_error);
}

// ---- the search

TEST(ContragentSearch, FilterTable) {
  struct Case {
    QString text;
    int id;
    QString name;
    bool want;
  };
  // A text is looked for anywhere in the name, and digits may match the id as well. '*' stands for
  // any run of characters and '?' for exactly one: "р?ма" finds "Рома" and "Ромашка" but not
  // "Рма", where no letter is left for the '?'. Every other sign means itself.
  const Case cases[] = {
      {"", 1, "что угодно", true},
      {"12", 12, "Ромашка", true},         // by id
      {"12", 7, "Автоцентр 12 км", true},  // by name
      {"12", 7, "Ромашка", false},
      {"ромаШКА", 3, "ООО РОМАШКА", true},  // Cyrillic, case ignored
      {"ёлка", 3, "ЁЛКА-Авто", true},
      {"р*ка", 3, "ООО Ромашка", true},
      {"р?ма", 3, "ООО Ромашка", true},
      {"р?ма", 3, "ООО Рома", true},
      {"р?ма", 3, "ООО Рма", false},
      {"*", 3, "x", true},
      {"%", 3, "ООО Ромашка", false},  // no SQL wildcard
      {"%", 3, "Скидка 5%", true},
      {"_", 3, "ООО Ромашка", false},
      {"_", 3, "a_b", true},
      {"[", 3, "ООО [Ромашка]", true},
      {"[а-я]", 3, "ООО Ромашка", false},
      {".*", 3, "ООО Ромашка", false},  // a regular expression is text too
      {"О'Нил", 3, "ИП о'нил", true},
      {"О'Нил*'", 3, "ИП о'нил и 'сыновья'", true},
      {"\\", 3, "a\\b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContragentFilter(c.text).matches(c.id, c.name), c.want)
        << c.text.toStdString() << " / " << c.name.toStdString();
}

// ---- statements on a real database

class Contragents : public testing_support::DataModuleTest {
 protected:
  // The module is opened first because the helpers below all work through its connection. User 1
  // is the one the posting test later finds in EDITUSER.
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
  }
  // The access check and the current user outlive a fixture object. The window fixture installs
  // its check without a TearDown of its own, so it is taken off here, before the next test can
  // meet it.
  void TearDown() override {
    SetAccessCheck(nullptr);
    CurrentUserID = 0;
    closeDataModule();
  }
  db::Connection& c() { return db_.connection(); }
  int count(const QString& sql) { return c().scalar(sql).toInt(); }
  // Writes the row directly, without PostContragent, so neither its checks nor its composed texts
  // come into play. The default kind, 0, is an organisation.
  void addParty(int id, const QString& name, int kind = 0) {
    c().execute(QStringLiteral("INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (%1, '%2', %3)").arg(id).arg(name).arg(kind));
  }
  // The role is the name of the MAINBASE column that is to hold the party. A column name cannot be
  // a bound parameter, so it is put into the statement's text.
  void addCar(int id, const QString& role, int party) {
    c().execute(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, %1) "
                               "VALUES (%2, 0, 0, 0, 0, %3)")
                    .arg(role)
                    .arg(id)
                    .arg(party));
  }
  void addPayment(int id, int party) {
    c().execute(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR) VALUES (%1, 0, %2, 1)").arg(id).arg(party));
  }
  // The list as the register holds it.
  std::unique_ptr<db::Query> list() {
    auto q = std::make_unique<db::Query>(dm_->dbMain);
    q->setSql(QStringLiteral("select * from contragents order by id"));
    q->setUpdateTable(QStringLiteral("CONTRAGENTS"));
    // Runs when a row is appended, so a new row already has its starting values when a test begins
    // to fill it in.
    q->afterInsert = [](db::Query& l) { InitNewContragent(l); };
    q->open();
    return q;
  }
};

// One appended row goes through the whole test. Each refusal has to leave it in its inserting
// state, or the next step could not change NAME and post it again.
TEST_F(Contragents, EmptyNameAndRefusedDuplicateWriteNothing) {
  addParty(10, "ООО Ромашка");
  auto q = list();
  q->append();
  q->setValue("P_TYPE", 0);
  // A name of spaces alone counts as no name.
  q->setValue("NAME", "   ");
  EXPECT_FALSE(PostContragent(*q));
  EXPECT_EQ(messages_.texts(), QStringList{"Не указано название или Ф.И.О."});
  EXPECT_EQ(q->state(), db::DatasetState::Insert);  // the row stays in its editing state

  q->setValue("NAME", "ООО Ромашка");
  // The answer is queued before the post that asks for it. Cancel makes the post return false, and
  // the count stays at 1, the row added at the start.
  messages_.answers = {MsgAnswer::Cancel};
  EXPECT_FALSE(PostContragent(*q));
  EXPECT_EQ(messages_.texts().last(),
            "Контрагент с таким именем/названием уже существует.\r\n\r\nВсё равно сохранить?");
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS"), 1);

  // A name longer than the column is refused before the server sees it.
  q->setValue("NAME", QString(300, u'я'));
  EXPECT_THROW(PostContragent(*q), std::runtime_error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS"), 1);

  // An apostrophe is a letter like any other; the defaults and the composed texts are stored.
  q->setValue("NAME", "О'Нил и Ко");
  q->setValue("REGION", "Мос'ква");
  q->setValue("IN_BANK", "Банк 'Альфа'");
  // Read while the row is still unsaved: the id is there before the post, and the checks below
  // find the stored row by it.
  const int id = q->value("ID").toInt();
  EXPECT_TRUE(PostContragent(*q));
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT NAME FROM CONTRAGENTS WHERE ID=%1").arg(id)).toString(), "О'Нил и Ко");
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT FULL_ADDR FROM CONTRAGENTS WHERE ID=%1").arg(id)).toString(), "Мос'ква");
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT DETAILS FROM CONTRAGENTS WHERE ID=%1").arg(id)).toString(),
            "в банке: Банк 'Альфа'");
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT IS_ENABLED FROM CONTRAGENTS WHERE ID=%1").arg(id)).toInt(), 1);
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT EDITUSER FROM CONTRAGENTS WHERE ID=%1").arg(id)).toInt(), 1);
  // PHONE was never filled in, yet it is stored as an empty text; a Null would not equal this
  // value.
  EXPECT_EQ(c().scalar(QStringLiteral("SELECT PHONE FROM CONTRAGENTS WHERE ID=%1").arg(id)), QVariant(""));
}

TEST_F(Contragents, CityProposalsAndMostFrequentCity) {
  // With no counterparties there is no city to offer; Null and an empty text are both accepted as
  // that answer.
  EXPECT_TRUE(db::isNull(MostFrequentCity()) || MostFrequentCity().toString().isEmpty());
  c().execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY, REGION, COUNTRY) VALUES (1, 'a', 'Тверь', 'Тверская обл.', 'Россия')");
  c().execute("INSERT INTO CONTRAGENTS (ID, NAME, CITY, REGION, COUNTRY) VALUES (2, 'b', 'Тверь', 'Тверская', 'РФ')");
  // The doubled apostrophe is SQL's way to write one, so the city stored is "Орёл'ск". Only the
  // REAL_ columns are filled, which makes this row findable by its actual address alone.
  c().execute("INSERT INTO CONTRAGENTS (ID, NAME, REAL_CITY, REAL_REGION, REAL_COUNTRY) "
              "VALUES (3, 'c', 'Орёл''ск', 'Орловская', 'Россия')");
  EXPECT_EQ(MostFrequentCity().toString(), "Тверь");
  QString country, region;
  ASSERT_TRUE(ProposeCityRegion("Тверь", country, region));
  EXPECT_EQ(country, "РФ");  // the latest row
  EXPECT_EQ(region, "Тверская");
  ASSERT_TRUE(ProposeCityRegion("Орёл'ск", country, region));  // from the actual addresses
  EXPECT_EQ(region, "Орловская");
  // The whole string is taken as the name of a city; no row has it, so there is nothing to
  // propose.
  EXPECT_FALSE(ProposeCityRegion("' OR 1=1 --", country, region));
}

TEST_F(Contragents, EveryCarRoleAndPaymentsForbidDeletion) {
  const char* roles[] = {"BUYER_ID", "SELLER_ID", "SUPPLIER_ID", "B_PROXY_ID", "S_PROXY_ID", "P_PROXY_ID"};
  int car = 100;
  for (const char* role : roles) {
    // Each role gets a party of its own: car 101 names party 1101, car 102 names 1102, and so on
    // to 1106. A role left out of the count would therefore show as 0 for its party.
    const int party = ++car + 1000;
    addParty(party, "x");
    addCar(car, role, party);
    EXPECT_EQ(ContragentReferenceCount(party), 1) << role;
  }
  addParty(2000, "платит");
  addPayment(1, 2000);
  EXPECT_EQ(ContragentReferenceCount(2000), 1);
  addParty(3000, "свободен");
  EXPECT_EQ(ContragentReferenceCount(3000), 0);
}

TEST_F(Contragents, MergeFailingMidwayChangesNothing) {
  addParty(1, "Источник");
  addParty(2, "Цель");
  const char* roles[] = {"BUYER_ID", "SELLER_ID", "SUPPLIER_ID", "B_PROXY_ID", "S_PROXY_ID", "P_PROXY_ID"};
  int car = 10;
  // Cars 11 to 16 each name party 1 in a different role, which is where the 6 expected below comes
  // from.
  for (const char* role : roles) addCar(++car, role, 1);
  addPayment(1, 1);
  addPayment(2, 1);
  const QString refsOfSource =
      "SELECT COUNT(*) FROM MAINBASE WHERE BUYER_ID=1 OR SELLER_ID=1 OR SUPPLIER_ID=1 OR B_PROXY_ID=1 OR "
      "S_PROXY_ID=1 OR P_PROXY_ID=1";
  // The payments fail after every car has been re-pointed.
  c().execute("CREATE EXCEPTION E_MERGE_FAILS 'merge fails'");
  c().execute("CREATE TRIGGER PAYMENTS_MERGE_FAILS FOR PAYMENTS BEFORE UPDATE AS BEGIN EXCEPTION E_MERGE_FAILS; END");
  EXPECT_THROW(MergeContragents(1, 2), db::Error);
  // All six cars still name the source although their updates had already run: the failure undid
  // them, so cars, payments and the deletion succeed or fail together.
  EXPECT_EQ(count(refsOfSource), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE CONTRAGENT_ID=1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS"), 2);

  // Has to go before the successful merge below, which updates the same payments.
  c().execute("DROP TRIGGER PAYMENTS_MERGE_FAILS");
  EXPECT_FALSE(MergeContragents(1, 99));  // a target gone meanwhile receives nothing
  EXPECT_EQ(count(refsOfSource), 6);

  EXPECT_TRUE(MergeContragents(1, 2));
  EXPECT_EQ(count(refsOfSource), 0);
  // The test never fills COMMITTENT_ID itself; after the merge exactly one of the six cars must
  // carry the target there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAINBASE WHERE COMMITTENT_ID=2"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PAYMENTS WHERE CONTRAGENT_ID=2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS WHERE ID=1"), 0);
}

// ---- the window

class ContragentsWindow : public Contragents {
 protected:
  // The base part runs first, as the inserts need its open connection. The tests rely on the ids
  // given here: 5 is a private person, 6 an organisation, and 1001 a worker with a single
  // permission.
  void SetUp() override {
    Contragents::SetUp();
    c().execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1001, 'Петров', 1)");
    c().execute("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (1001, 101, 10)");
    SetAccessCheck([](QAction* a, int place) { return CheckActionAccess(a, place); });
    addParty(5, "Частник", 2);
    addParty(6, "ООО Ромашка", 0);
  }
  // Opens the register and runs the user's steps on it.
  void inRegister(const std::function<void(TfmContragents&)>& steps) {
    TfmContragents w;
    // Must exist before ShowRegister is called, because the steps run from inside that call. An
    // ASSERT that fails in the steps leaves only the steps; the rest of the test still runs.
    ScriptedModal modal([&](QDialog& d) {
      d.show();
      d.activateWindow();
      // Focus and key presses depend on the window being active, so the steps wait for it.
      EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
      steps(w);
      d.setProperty("tag", 0);
    });
    w.ShowRegister();
  }
  // Clicks the row of a counterparty in the list, as a user does.
  static void clickRow(TfmContragents& w, int id) {
    grid::GridView& g = *w.gtvContragents;
    for (int r : g.model()->shownRows())
      if (g.value(r, "ID").toInt() == id) {
        const QModelIndex index = g.model()->indexOfSourceRow(r, g.model()->columnIndex("NAME"));
        // Scrolled to first: the rectangle of a row out of sight lies outside the viewport, and a
        // click there would miss it.
        g.view()->scrollTo(index);
        QTest::mouseClick(g.view()->viewport(), Qt::LeftButton, {}, g.view()->visualRect(index).center());
        return;
      }
    ADD_FAILURE() << "no row " << id;
  }
  QString nameOf(int id) { return c().scalar(QStringLiteral("SELECT NAME FROM CONTRAGENTS WHERE ID=%1").arg(id)).toString(); }
};

TEST_F(ContragentsWindow, UserWithoutTheRightCannotEditOrMerge) {
  CurrentUserID = 1001;
  inRegister([&](TfmContragents& w) {
    // From here come three refused attempts in a fixed order: typing into the name, starting a
    // merge, adding an organisation. The messages are checked by that order after the window has
    // closed.
    ASSERT_TRUE(w.LocateID(5));
    auto* name = qobject_cast<QLineEdit*>(w.NameEditor(ckPrivatePerson));
    ASSERT_TRUE(name && name->isVisible());
    name->setFocus();
    typeText(name, "Х");
    EXPECT_FALSE(w.Editing());
    EXPECT_EQ(name->text(), "Частник");  // the editor shows the row again
    w.actUnion->trigger();
    EXPECT_FALSE(w.UnionMode);
    w.actAddOrg->trigger();
    EXPECT_FALSE(w.Editing());
  });
  // An ASSERT, because the lines below index into the list. It also shows that each attempt was
  // answered with one message, not several.
  ASSERT_EQ(messages_.shown.size(), 3u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith("Отказано в доступе"));
  EXPECT_EQ(messages_.shown[1].text, kAdminOnlyRefusal);
  EXPECT_EQ(nameOf(5), "Частник");
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS"), 2);
}

// The steps build on each other: 5 is renamed, refused deletion, then merged into 6, and 6 is
// deleted behind the window's back. That is why the table is empty at the end.
TEST_F(ContragentsWindow, EditSearchMergeAndARowDeletedElsewhere) {
  addCar(1, "BUYER_ID", 5);
  inRegister([&](TfmContragents& w) {
    // Typing edits the row; Ctrl+S saves it with its composed texts.
    ASSERT_TRUE(w.LocateID(5));
    auto* name = qobject_cast<QLineEdit*>(w.NameEditor(ckPrivatePerson));
    name->setFocus();
    // Puts the cursor at the end without selecting, so that the typed text is added to "Частник"
    // and does not replace it.
    name->end(false);
    typeText(name, " Иван");
    EXPECT_TRUE(w.Editing());
    EXPECT_TRUE(w.actSave->isVisible());
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(w.Editing());
    EXPECT_EQ(nameOf(5), "Частник Иван");
    EXPECT_EQ(c().scalar("SELECT NAME_G FROM CONTRAGENTS WHERE ID=5").toString(), "Частник Иван");

    // The search: Enter applies a one-character text at once, the id matches too.
    QTest::keyClicks(w.edSearch, "[");
    QTest::keyClick(w.edSearch, Qt::Key_Return);
    EXPECT_EQ(w.gtvContragents->shownRowCount(), 0);
    // Triggered while a search is applied, this action drops it: both rows are back and the field
    // is empty for the next text.
    w.actSearch->trigger();
    EXPECT_EQ(w.gtvContragents->shownRowCount(), 2);
    QTest::keyClicks(w.edSearch, "6");
    QTest::keyClick(w.edSearch, Qt::Key_Return);
    EXPECT_EQ(w.gtvContragents->shownRowCount(), 1);
    EXPECT_EQ(w.CurrentID(), 6);
    w.actSearch->trigger();

    // A car names 5: it cannot be deleted; merged into 6, it goes and the car follows.
    ASSERT_TRUE(w.LocateID(5));
    w.actDel->trigger();
    EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS WHERE ID=5"), 1);
    w.actUnion->trigger();
    EXPECT_TRUE(w.UnionMode);
    // The current row is still 5, the source of the merge itself. That is refused, but merge mode
    // stays on, so the user can go on to choose another row.
    messages_.answers = {MsgAnswer::Yes};
    w.actUnionOK->trigger();  // the same row
    EXPECT_TRUE(w.UnionMode);
    ASSERT_TRUE(w.LocateID(6));
    messages_.answers = {MsgAnswer::Yes};
    w.actUnionOK->trigger();
    EXPECT_FALSE(w.UnionMode);
    EXPECT_EQ(count("SELECT BUYER_ID FROM MAINBASE WHERE ID=1"), 6);
    EXPECT_EQ(w.CurrentID(), 6);

    // Another workstation deletes the row being edited: the save says so and writes nothing.
    auto* orgName = w.NameEditor(ckOrganisation);
    orgName->setFocus();
    typeText(orgName, "!");
    ASSERT_TRUE(w.Editing());
    c().execute("DELETE FROM CONTRAGENTS WHERE ID=6");
    w.actSave->trigger();
    // A save that fails keeps the row in editing with what was typed; only the cancel below ends
    // it.
    EXPECT_TRUE(w.Editing());
    w.actCancel->trigger();
    EXPECT_FALSE(w.Editing());
  });
  const QStringList texts = messages_.texts();
  EXPECT_TRUE(texts.contains("Данные по этому контрагенту используются\r\nв других частях программы.\r\n\r\nУдаление невозможно."));
  EXPECT_TRUE(texts.contains("Указан один и тот же контрагент\r\n\r\nОбъединение невозможно"));
  EXPECT_TRUE(texts.last().contains("удалили на другом рабочем месте")) << texts.last().toStdString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS"), 0);
}

TEST_F(ContragentsWindow, PickModeSearchKeysFilterAndOnlyTheListPicks) {
  addParty(7, "ООО Ромашка-2", 0);
  addParty(8, "Иванов", 2);
  TfmContragents w;
  ScriptedModal modal([&](QDialog& d) {
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    // Enter in the search applies it and picks nothing: the window stays.
    w.edSearch->setFocus();
    // "ромаш" is in the names of 6 and 7, hence two rows. With "ка-" typed after it, only "ООО
    // Ромашка-2" still matches.
    typeText(w.edSearch, "ромаш");
    QTest::keyClick(w.edSearch, Qt::Key_Return);
    EXPECT_EQ(w.gtvContragents->shownRowCount(), 2);
    EXPECT_TRUE(d.isVisible());
    // A tag of 0 means nothing was picked, and a result of 0 that the dialog has not been closed
    // with an answer.
    EXPECT_EQ(d.property("tag").toInt(), 0);
    EXPECT_EQ(d.result(), 0);
    // Typing on starts the timer, which applies it too.
    typeText(w.edSearch, "ка-");
    // The timer applies the text a little later, so the count is polled until it is 1; a plain
    // comparison could still see the two rows.
    QTRY_COMPARE(w.gtvContragents->shownRowCount(), 1);
    EXPECT_EQ(w.CurrentID(), 7);
    // Enter on the keypad too.
    QTest::keyClick(w.edSearch, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(d.property("tag").toInt(), 0);
    // Enter in the list is the pick.
    w.gtvContragents->view()->setFocus();
    QTest::keyClick(w.gtvContragents->view(), Qt::Key_Return);
    EXPECT_EQ(d.property("tag").toInt(), 1);
  });
  // Goes in as the counterparty chosen so far and comes out as the one picked.
  int id = 6;
  EXPECT_TRUE(w.SelectContragent(id)) << messages_.texts().join("|").toStdString();
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(ContragentsWindow, TheNameColumnIsTheWideOne) {
  addParty(7, "Общество с ограниченной ответственностью «Автоцентр Северо-Запад»", 0);
  // Stored widths would override the defaults that the first opening is meant to show.
  RegistrySettings().clear();
  double share = 0;
  inRegister([&](TfmContragents& w) {
    const int code = w.gtvContragents->columnWidth("ID");
    const int name = w.gtvContragents->columnWidth("NAME");
    EXPECT_LE(code, 90);
    EXPECT_GE(name, 2 * code);
    EXPECT_GE(name, 200);
    // The user drags the border between the two captions to the right and closes the window.
    QHeaderView* header = w.gtvContragents->view()->header();
    // The last pixel of the first caption, where the header takes a press as the start of a
    // resize. Dragging 60 pixels has to widen the column by more than 40, which leaves room for
    // rounding and the drag threshold.
    const int border = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, y));
    QTest::mouseMove(header->viewport(), QPoint(border + 60, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 60, y));
    const double wider = w.gtvContragents->columnWidth("ID");
    EXPECT_GT(wider, code + 40);
    // Kept as a share of both columns, not in pixels, so that the second opening can be compared
    // even if the list is then of another width. It is declared outside the steps because each
    // opening builds a new window.
    share = wider / (wider + w.gtvContragents->columnWidth("NAME"));
    QTest::keyClick(&w, Qt::Key_Escape);
  });
  // His widths come back the next time, sharing the list's width as he left them.
  inRegister([&](TfmContragents& w) {
    const double code = w.gtvContragents->columnWidth("ID");
    const double name = w.gtvContragents->columnWidth("NAME");
    EXPECT_NEAR(code / (code + name), share, 0.02) << code << " " << name;
  });
  // Another user has widths of his own.
  CurrentUserID += 1;
  // The first user's widened column must not show here: this user has stored nothing and gets the
  // narrow default.
  inRegister([&](TfmContragents& w) { EXPECT_LE(w.gtvContragents->columnWidth("ID"), 90); });
  CurrentUserID -= 1;
}

TEST_F(ContragentsWindow, ADuplicateNameIsToldOnce) {
  inRegister([&](TfmContragents& w) {
    // Typed and left for the list: the save asks, nothing else is said.
    w.actAddOrg->trigger();
    QWidget* name = w.NameEditor(ckOrganisation);
    ASSERT_TRUE(name->hasFocus());
    typeText(name, "ООО Ромашка");
    messages_.answers = {MsgAnswer::Cancel};
    // The click takes the focus from the name and moves to another row at once, which could tell
    // of the duplicate twice. Only the save's question may appear, and its Cancel keeps the new
    // row in editing.
    clickRow(w, 5);
    EXPECT_EQ(messages_.texts(),
              QStringList{"Контрагент с таким именем/названием уже существует.\r\n\r\nВсё равно сохранить?"});
    EXPECT_TRUE(w.Editing());
    w.actCancel->trigger();

    // Typed and left for the next field: the user is told there and then; the save asks once more.
    messages_.shown.clear();
    w.actAddOrg->trigger();
    name = w.NameEditor(ckOrganisation);
    typeText(name, "ООО Ромашка");
    QWidget* next = w.Editor(ckOrganisation, "COUNTRY");
    next->setFocus();
    EXPECT_EQ(messages_.texts(), QStringList{"Контрагент с таким именем/названием уже существует."});
    messages_.answers = {MsgAnswer::Yes};
    w.actSave->trigger();
    EXPECT_FALSE(w.Editing());
    // Two messages in this second round: the notice on leaving the field, then the question of the
    // save, answered Yes.
    EXPECT_EQ(messages_.shown.size(), 2u);
  });
  // Counterparty 6 and the row saved with Yes; the attempt that was cancelled left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM CONTRAGENTS WHERE NAME='ООО Ромашка'"), 2);
}

TEST_F(ContragentsWindow, MergeModeIsShownAndTheQuestionNamesBoth) {
  addCar(1, "SELLER_ID", 5);
  inRegister([&](TfmContragents& w) {
    EXPECT_FALSE(w.pnUnion->isVisible());
    ASSERT_TRUE(w.LocateID(5));
    w.actUnion->trigger();
    ASSERT_TRUE(w.UnionMode);
    EXPECT_TRUE(w.pnUnion->isVisible());
    EXPECT_TRUE(w.lbUnion->text().contains("«Частник» (код 5)")) << w.lbUnion->text().toStdString();
    ASSERT_TRUE(w.LocateID(6));
    messages_.answers = {MsgAnswer::Cancel};
    w.actUnionOK->trigger();
    EXPECT_EQ(messages_.texts().last(),
              "Объединить контрагентов?\r\n\r\nБудет удалён: «Частник» (код 5)\r\nОстанется: «ООО Ромашка» (код 6)"
              "\r\n\r\nАвтомобили и платежи удаляемого контрагента перейдут к оставшемуся.");
    // Unlike choosing the same row twice, which keeps merge mode on, a refused question ends it,
    // and the car still names 5.
    EXPECT_FALSE(w.UnionMode) << "Cancel leaves merge mode";
    EXPECT_FALSE(w.pnUnion->isVisible());
  });
  EXPECT_EQ(count("SELECT SELLER_ID FROM MAINBASE WHERE ID=1"), 5);
  // With no such row there is no name to show, so the title is the code alone.
  EXPECT_EQ(ContragentTitle(99), "код 99");
}

TEST_F(ContragentsWindow, PickModeAnswersTheChosenRow) {
  TfmContragents w;
  ScriptedModal modal([&](QDialog& d) {
    d.show();
    // The window opens on the row whose id was passed in.
    EXPECT_EQ(w.CurrentID(), 6);
    ASSERT_TRUE(w.LocateID(5));
    // Sets what Enter in the list sets, so the call returns true with the row that is current at
    // that moment.
    d.setProperty("tag", 1);
  });
  int id = 6;
  EXPECT_TRUE(w.SelectContragent(id));
  EXPECT_EQ(id, 5);
}

}  // namespace
