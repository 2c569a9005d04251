// The currencies and rates against a real database: the national currency, the merge of
// downloaded rates, rate edits in the window (posted and dropped), rate entry and the rate
// dialog.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "platform/grid/grid_view.h"
#include "records/kv_curr.h"
#include "records/kv_curr_load.h"
#include "records/kv_curr_rate.h"
#include "records/kv_dx_period.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// Shared set-up for the currency tests. The program keeps its session in globals, so SetUp gives
// each test the same user, rate calculation type and national currency 810, and TearDown puts 810
// back because one test moves it to 840.
class Curr : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    // The data module opens first; ServerToday() below is called only once it is open.
    openDataModule();
    CurrentUserID = 1;
    OptionRateCalcType = 0;
    NationalCurrencyID = 810;
    today_ = ServerToday().date();
  }
  void TearDown() override {
    CurrentUserID = 0;
    NationalCurrencyID = 810;
    closeDataModule();
  }
  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  // Gives the SQL literal for midnight of the day, ready to be concatenated into a statement.
  static QString d(const QDate& day) { return SqlDate(QDateTime(day, QTime(0, 0))); }
  // The CR rows of the pair, "date rate/cb" each.
  QStringList crRows(int in, int out) {
    // The text shows the difference between a missing rate and a stored zero: "55,5/" has no
    // cb_rate, "40/0" has a zero one. The cut at 10 characters keeps dd.mm.yyyy and drops any time
    // part.
    db::Query q(db_.connection());
    q.setSql(QStringLiteral("select rate_date, rate, cb_rate from cr where in_id=%1 and out_id=%2 order by rate_date")
                 .arg(in)
                 .arg(out));
    q.open();
    QStringList rows;
    for (q.first(); !q.eof(); q.next())
      rows << VarToStr(VarToDateVar(q.value(0))).left(10) + u' ' + VarToStr(q.value(1)) + u'/' + VarToStr(q.value(2));
    return rows;
  }
  // Reads the list that MergeDownloadedRates works against. Both ends of the period are included,
  // and days without a CR row are listed too, which is how the merge test can fill an empty day.
  std::vector<ListedRate> listed(int in, int out, const QDate& d1, const QDate& d2) {
    db::Query q(dm_->dbMain);
    q.setSql(CurrRatesSql(in, out, QDateTime(d1, QTime(0, 0)), QDateTime(d2, QTime(0, 0))));
    q.open();
    std::vector<ListedRate> rows;
    for (q.first(); !q.eof(); q.next())
      rows.push_back({q.value("RATE_DATE").toDateTime().date(), q.value("RATE"), q.value("CB_RATE")});
    return rows;
  }
  // Types into an editor of the window as a user does.
  void typeRate(TfmCurr&, QLineEdit* editor, const QString& text, Qt::Key finish) {
    editor->setFocus();
    // Selecting first makes the typed text replace the old rate instead of joining it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    // The finishing key decides what becomes of the edit: Return posts it, Escape drops it, and
    // Tab leaves it pending in the window.
    QTest::keyClick(editor, finish);
  }
  QDate today_;
};

// One row in each of two tables is enough to refuse the change. The refusal leaves both the flag
// in DIR_CURR and the global untouched, and the same call passes once the tables are empty.
TEST_F(Curr, DefaultCurrencyIsRefusedNamingTheTablesInOrder) {
  // STRICTDOCS is filled before CAR_COMPLECT, the reverse of their order in the message, so the
  // expected order cannot come from the order of the inserts.
  exec("insert into strictdocs (id, number) values (1, 'A1')");
  exec("insert into car_complect (id, car_id, name) values (1, 1, 'x')");
  try {
    MakeDefaultCurrency(840);
    FAIL() << "not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "Нельзя изменять валюту по умолчанию для непустой\r\nбазы данных. Удалите сначала данные из следующих "
              "\r\nтаблиц:\r\n\r\n    - CAR_COMPLECT (Комплектация автомобиля)\r    - STRICTDOCS (Бланки строгой "
              "отчетности)\r");
  }
  // list() joins the ids with commas, so a bare "810" also shows that there is a single default
  // row; two would read like "810,840".
  EXPECT_EQ(scalar("select list(id) from dir_curr where is_default=1").toString(), "810");
  EXPECT_EQ(NationalCurrencyID, 810);

  exec("delete from strictdocs");
  exec("delete from car_complect");
  MakeDefaultCurrency(840);
  EXPECT_EQ(scalar("select list(id) from dir_curr where is_default=1").toString(), "840");
  EXPECT_EQ(NationalCurrencyID, 840);
  EXPECT_EQ(NationalCurrencyName, "долл.");
}

// Runs the same three downloaded days over the same stored rows twice, first keeping the stored
// rates and then overwriting them.
TEST_F(Curr, MergeKeepsOrOverwritesStoredRates) {
  const QDate d1(2024, 1, 10), d2(2024, 1, 11), d3(2024, 1, 12);
  // In each row 39 is the value for cb_rate and 40 the one for rate, so a merged day reads 40/39
  // in crRows, which prints rate first.
  const std::vector<CurrLoadRow> downloaded = {{d1, 39, 40}, {d2, 39, 40}, {d3, 39, 40}};
  struct Case {
    bool overwrite;
    QStringList expected;
  };
  const Case cases[] = {
      // Stored values above 0 stay, each rate on its own; empty days are filled.
      {false, {"10.01.2024 30/29", "11.01.2024 40/39", "12.01.2024 40/39"}},
      {true, {"10.01.2024 40/39", "11.01.2024 40/39", "12.01.2024 40/39"}},
  };
  for (const Case& c : cases) {
    exec("delete from cr");
    // The first day has both rates, the second has a row with 0 and null, and the third has no
    // row. Without overwriting, the first stays 30/29, while the second counts as empty and
    // becomes 40/39, as does the third.
    exec("insert into cr (in_id, out_id, rate_date, rate, cb_rate) values (840, 810, " + d(d1) + ", 30, 29)");
    exec("insert into cr (in_id, out_id, rate_date, rate, cb_rate) values (840, 810, " + d(d2) + ", 0, null)");
    // The list is read again for each case, after the inserts, because the merge judges the stored
    // rates by what the list holds.
    MergeDownloadedRates(840, 810, listed(840, 810, d1, d3), downloaded, c.overwrite);
    EXPECT_EQ(crRows(840, 810), c.expected) << c.overwrite;
  }
  // A downloaded day outside the list: refused, the days merged before it stay.
  exec("delete from cr");
  try {
    // The list ends at the second day while the download has three, so the error comes on the
    // third, after two days have been written.
    MergeDownloadedRates(840, 810, listed(840, 810, d1, d2), downloaded, true);
    FAIL() << "not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка загрузки курса валюты");
  }
  EXPECT_EQ(crRows(840, 810), (QStringList{"10.01.2024 40/39", "11.01.2024 40/39"}));
}

// Three writes for one day end in one row: 30,5 with no cb_rate, then 31,5/31, then the working
// rate alone, which gives 32/31 and leaves the 31 in place.
TEST_F(Curr, StoreRateNeverWritesASecondRowForADay) {
  const QDateTime day(QDate(2024, 3, 1), QTime(0, 0));
  StoreRate(840, 810, day, 30.5, QVariant());
  StoreRate(840, 810, day, 31.5, 31);
  StoreWorkingRate(840, 810, day, 32);
  EXPECT_EQ(crRows(840, 810), QStringList{"01.03.2024 32/31"});
  // With no row for the day, StoreWorkingRate inserts one and cb_rate becomes 0, not blank.
  StoreWorkingRate(978, 810, day, 40);
  EXPECT_EQ(crRows(978, 810), QStringList{"01.03.2024 40/0"});
}

// Walks one rate through the three ends an edit can have: dropped with Esc, posted with Enter, and
// left pending until OK closes the window.
TEST_F(Curr, RateEditsInTheWindowArePostedOrDropped) {
  // The reverse rate makes today's 840 -> 810 row show 25 without a row of its own.
  exec("insert into cr (in_id, out_id, rate_date, rate, cb_rate) values (810, 840, " + d(today_) + ", 0.04, null)");
  // The script is set up before the window and runs inside its modal Execute. A failed ASSERT in
  // it leaves the lambda, not the whole test.
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmCurr&>(dialog);
    dialog.show();
    ASSERT_TRUE(w.LocateCurrency(840));
    ASSERT_EQ(w.OutCurrencyID(), 810);
    // The stored 810 -> 840 rate is 0.04, and 1 / 0.04 = 25.
    ASSERT_EQ(VarToFloatDef(w.CurrentRate("RATE")), 25);
    ASSERT_EQ(w.edRate->text(), "25,0000");

    // Typed and dropped with Esc: nothing is written, the reverse rate still shows.
    typeRate(w, w.edRate, "55", Qt::Key_Escape);
    EXPECT_FALSE(w.RateEditing());
    EXPECT_EQ(w.edRate->text(), "25,0000");
    EXPECT_TRUE(crRows(840, 810).isEmpty());

    // Typed and posted with Enter: one row, then the same row changed.
    typeRate(w, w.edRate, "55,5", Qt::Key_Return);
    // Only the edited rate gets a value; cb_rate stays blank until its own editor is posted.
    EXPECT_EQ(crRows(840, 810), QStringList{fmt::date(today_) + " 55,5/"});
    typeRate(w, w.edCbRate, "54", Qt::Key_Return);
    EXPECT_EQ(crRows(840, 810), QStringList{fmt::date(today_) + " 55,5/54"});
    EXPECT_EQ(VarToFloatDef(w.CurrentRate("IS_AUTO")), 0);

    // An edit left pending is posted when the window closes.
    typeRate(w, w.edRate, "56", Qt::Key_Tab);
    // Tab moves the focus on but does not post, so the edit is still open when OK is triggered.
    EXPECT_TRUE(w.RateEditing());
    w.frFormOK1->actFormOK->trigger();
  });
  TfmCurr w;
  EXPECT_EQ(w.Execute(1), 840);
  EXPECT_EQ(crRows(840, 810), QStringList{fmt::date(today_) + " 56/54"});
  // The reverse row and the edited one make 2, so the three posts of the day have shared a single
  // row.
  EXPECT_EQ(scalar("select count(*) from cr").toInt(), 2);
}

// The period of the rates refuses an impossible date when the user leaves its editor, as the
// reports window refuses it, and the rates list keeps the period it shows meanwhile instead of
// going empty.
TEST_F(Curr, AnImpossibleDateInThePeriodIsRefusedAndTheRatesStay) {
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmCurr&>(dialog);
    dialog.show();
    // Leaving the editor must raise a real focus change, so the window is made active and pending
    // events are handled before anything is typed.
    dialog.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(w.LocateCurrency(840));
    ASSERT_EQ(VarToDateVar(w.CurrentRate("RATE_DATE")).toDateTime().date(), today_);

    TPeriodDateEdit* first = w.frPeriod->deDate1;
    first->setFocus();
    first->selectAll();
    QTest::keyClicks(first, "31.02.2026");
    w.PollPeriod();  // what the timer runs while the user types
    EXPECT_EQ(VarToDateVar(w.CurrentRate("RATE_DATE")).toDateTime().date(), today_);
    // The period still covers just today, hence one row.
    EXPECT_EQ(w.gvRates->model()->rowCount(), 1);
    // A half-typed date is no reason for a message; the refusal waits until the editor is left.
    EXPECT_TRUE(messages_.shown.empty());

    QTest::keyClick(first, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(messages_.texts(), QStringList{"Поле \"Период: с\" содержит неверную дату: 31.02.2026\r\n\r\n"
                                             "Введите дату в виде дд.мм.гггг, например 01.01.2024."});
    // The refusal returns the focus to the wrong date, so Tab does not get the user past it.
    EXPECT_EQ(QApplication::focusWidget(), first);
    w.PollPeriod();
    EXPECT_EQ(w.gvRates->model()->rowCount(), 1);

    // Mended, the list follows the new period.
    first->selectAll();
    // The end of the period stays today, so starting 3 days earlier lists 4 days, both ends
    // counted. The poll applies the date while the editor still has the focus.
    QTest::keyClicks(first, fmt::date(today_.addDays(-3)));
    w.PollPeriod();
    EXPECT_EQ(w.gvRates->model()->rowCount(), 4);
    w.frFormOK1->actFormOK->trigger();
  });
  TfmCurr w;
  EXPECT_EQ(w.Execute(1), 840);
}

// Covers the two refusals, disabling the default currency and picking a disabled one, and then the
// way back: enable the row and pick it.
TEST_F(Curr, EnableDisableAndPickRefusesADisabledCurrency) {
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmCurr&>(dialog);
    dialog.show();
    ASSERT_TRUE(w.LocateCurrency(810));
    w.actDisable->trigger();
    EXPECT_EQ(messages_.texts().value(0), "Действие не применимо к валюте по умолчанию");
    ASSERT_TRUE(w.LocateCurrency(978));
    w.actDisable->trigger();
    EXPECT_EQ(scalar("select is_enabled from dir_curr where id=978").toInt(), 0);
    ASSERT_TRUE(w.LocateCurrency(978));
    // The refused OK leaves the window open, which is why the script can go on and enable the row.
    w.frFormOK1->actFormOK->trigger();
    EXPECT_EQ(messages_.texts().value(1), "Выбор отключенной валюты невозможен");
    w.actEnable->trigger();
    EXPECT_EQ(scalar("select is_enabled from dir_curr where id=978").toInt(), 1);
    // A word form typed in the settings is written when the row is left.
    w.edFields.value("SHORT1")->setFocus();
    // Nothing is selected beforehand, so the Latin e is added after the Cyrillic word: "евро"
    // becomes "евроe".
    QTest::keyClicks(w.edFields.value("SHORT1"), "e");
    // Moving to another currency is what posts the word form; no Enter or Tab is sent.
    w.LocateCurrency(840);
    EXPECT_EQ(scalar("select short1 from dir_curr where id=978").toString(), "евроe");
    w.LocateCurrency(978);
    w.frFormOK1->actFormOK->trigger();
  });
  TfmCurr w;
  EXPECT_EQ(w.Execute(1), 978);
}

// Rate entry reuses the currency window with the currency and the pair locked and the period set
// to one day, so the typed rate can belong only to what the caller asked for.
TEST_F(Curr, RateEntryReturnsTheRateTheProcedureGives) {
  const QDateTime day(QDate(2024, 5, 6), QTime(0, 0));
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmCurr&>(dialog);
    dialog.show();
    EXPECT_FALSE(w.gvCurr->isEnabled());
    EXPECT_FALSE(w.cbOutCurr->isEnabled());
    EXPECT_EQ(w.frPeriod->periodType(), TfrdxPeriod::ptDay);
    // The edit is still pending after Tab; OK posts it, and AskRate then hands back 92.25.
    typeRate(w, w.edRate, "92,25", Qt::Key_Tab);
    w.frFormOK1->actFormOK->trigger();
  });
  double rate = 0;
  EXPECT_TRUE(AskRate(840, rate, day));
  EXPECT_DOUBLE_EQ(rate, 92.25);
  EXPECT_EQ(crRows(840, 810), QStringList{"06.05.2024 92,25/"});

  // Cancelled with no rate for the day: False.
  ScriptedModal cancel([&](QDialog& dialog) { static_cast<TfmCurr&>(dialog).frFormOK1->actFormCancel->trigger(); });
  // Starts from 1 so that the 0 afterwards shows the call clearing the rate when it is cancelled.
  rate = 1;
  EXPECT_FALSE(AskPairRate(978, 810, rate, day));
  EXPECT_EQ(rate, 0);
}

// The dialog checks the text on OK and stays open on a bad rate. Cancelling it is not final
// either: a rate already stored for the day is offered to the user.
TEST_F(Curr, RateDialogRefusesBadRatesAndOffersAStoredOne) {
  const QDateTime day(QDate(2024, 5, 6), QTime(0, 0));
  ScriptedModal modal([&](QDialog& dialog) {
    auto& w = static_cast<TfmCurrRate&>(dialog);
    EXPECT_EQ(w.edCurr->text(), "USD (Доллар США)");
    EXPECT_EQ(w.edDate->text(), "06.05.2024");
    for (const char* bad : {"0", "-3", ""}) {
      w.edRate->setText(QString::fromLatin1(bad));
      w.frFormOK1->actFormOK->trigger();
      // The tag is still 0 while the dialog has not been accepted.
      EXPECT_EQ(w.property("tag").toInt(), 0) << bad;
    }
    w.edRate->setText("91,5");
    w.frFormOK1->actFormOK->trigger();
  });
  double rate = 0;
  EXPECT_TRUE(AskCurrRate(840, rate, day));
  EXPECT_DOUBLE_EQ(rate, 91.5);
  EXPECT_EQ(messages_.texts(), (QStringList{"Курс не задан", "Курс не может быть отрицательным", "Курс не задан"}));
  // Unlike an edit in the currency window, which leaves cb_rate blank, this dialog stores 0 there.
  EXPECT_EQ(crRows(840, 810), QStringList{"06.05.2024 91,5/0"});

  // Cancelled while a rate is stored: it is offered, and Yes takes it.
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  ScriptedModal cancel([&](QDialog& dialog) { static_cast<TfmCurrRate&>(dialog).frFormOK1->actFormCancel->trigger(); });
  // The caller's 90 differs from the stored 91.5. Yes makes the call succeed in spite of Cancel
  // and replaces 90 with 91.5, while the CR row stays as it was.
  rate = 90;
  EXPECT_TRUE(AskCurrRate(840, rate, day));
  EXPECT_DOUBLE_EQ(rate, 91.5);
  EXPECT_EQ(messages_.texts().value(0),
            "Курс валюты уже указан и сохранён другим\r\nпользователем.\r\n\r\nСохраненный курс: 91.5\r\nВаш курс: "
            "90\r\n\r\nИспользовать сохранённый курс?");
  EXPECT_EQ(crRows(840, 810), QStringList{"06.05.2024 91,5/0"});
}

}  // namespace
