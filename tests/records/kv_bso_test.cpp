// The blanks against a real database: series numbers and their refusals, registering a series
// through the window as a user types it, overlapping series, the pick modes, status changes by
// number and kind, and deleting blanks in use.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "platform/grid/grid_view.h"
#include "records/kv_bso.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"

namespace {

// ---- series numbers, no database

struct SeriesCase {
  int kind;
  const char* series;
  int first;
  int count;
  QStringList numbers;  // empty: refused
  // Part of the refusal's text; read only for a case with no numbers.
  const char* message = "";
};

// A serial is padded to six digits for bkPropDoc and to four for bkTransit, and a batch runs from
// first to first + count - 1. So 9999 with a count of 2 ends at 10000, one past the last
// four-digit serial, and is refused, while a count of 1 is taken. The accepted series are two
// digits, a space and two letters or digits: 05 K7 passes, 77АВ without the space does not.
TEST(BsoSeries, NumbersAndRefusals) {
  const SeriesCase cases[] = {
      {bkPropDoc, "77 АВ", 999, 3, {"77 АВ 000999", "77 АВ 001000", "77 АВ 001001"}},
      {bkTransit, "77 АВ", 999, 3, {"77 АВ 0999", "77 АВ 1000", "77 АВ 1001"}},
      {bkTransit, "50 ау", 9999, 1, {"50 АУ 9999"}},  // letters are taken in upper case
      {bkPropDoc, "05 K7", 0, 1, {"05 K7 000000"}},
      {bkPropDoc, "77АВ", 1, 1, {}, "Неверная серия бланков"},
      {bkPropDoc, "7 АВВ", 1, 1, {}, "Неверная серия бланков"},
      {bkPropDoc, "77 А-", 1, 1, {}, "Неверная серия бланков"},
      {bkPropDoc, "77 А ", 1, 1, {}, "Неверная серия бланков"},
      {bkTransit, "77 АВ", 1, 0, {}, "Количество бланков должно быть от 1 до 10000."},
      {bkTransit, "77 АВ", 1, 100000, {}, "Количество бланков должно быть от 1 до 10000."},
      {bkPropDoc, "77 АВ", 1, 1000001, {}, "Количество бланков должно быть от 1 до 1000000."},
      {bkTransit, "77 АВ", 9999, 2, {}, "Последний номер серии: 10000."},
      {bkPropDoc, "77 АВ", 999999, 2, {}, "Последний номер серии: 1000000."},
      {bkPropDoc, "77 АВ", -1, 1, {}, "Номера бланков серии должны лежать в пределах от 000000 до 999999."},
  };
  for (const SeriesCase& c : cases) {
    BsoSeries s;
    s.kind = c.kind;
    s.series = QString::fromUtf8(c.series);
    s.first = c.first;
    s.count = c.count;
    if (c.numbers.isEmpty()) {
      try {
        BsoSeriesNumbers(s);
        ADD_FAILURE() << c.series << " " << c.first << " " << c.count << " was not refused";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(QString::fromUtf8(c.message))) << e.what();
      }
    } else {
      EXPECT_EQ(BsoSeriesNumbers(s), c.numbers) << c.series;
    }
  }
}

// ---- against the database

class Bso : public testing_support::DataModuleTest {
 protected:
  // The user id is a global, so TearDown puts it back to 0 and a later test does not inherit it.
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  db::Connection& c() { return db_.connection(); }
  // "number type status" of every blank, by number and type.
  QStringList blanks() {
    // Numbers are compared as text, so the two kinds mix: 77 АВ 001001 sorts before 77 АВ 0999, as
    // the second digit of the serial, 0 against 9, decides. DOC_TYPE settles the order where both
    // kinds hold the same number.
    db::Query q(c());
    q.setSql("SELECT NUMBER, DOC_TYPE, STATUS FROM STRICTDOCS ORDER BY NUMBER, DOC_TYPE");
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next())
      out << q.value(0).toString() + " " + q.value(1).toString() + " " + q.value(2).toString();
    return out;
  }
  // Writes a row straight into the table, past the checks of AddBsoSeries, so a test can set up
  // any status and a number of either length for either kind. The number is put between quotes as
  // it is and must hold no apostrophe.
  void blank(int id, const QString& number, int kind, int status) {
    c().execute(QString("INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS) VALUES (%1, '%2', '%3', %4)")
                    .arg(id)
                    .arg(number, BsoDocType(kind))
                    .arg(status));
  }
  // Goes by the rows the grid shows, in its order, so unlike blanks() it reflects what the tab or
  // the pick mode leaves out.
  static QStringList shownNumbers(TfmBSO& w) {
    QStringList out;
    for (int row : w.gvBSO->model()->shownRows()) out << w.gvBSO->value(row, "NUMBER").toString();
    return out;
  }
  // Clicks the row of a blank the way a user does, with Ctrl to add it to a selection.
  static void clickNumber(TfmBSO& w, const QString& number, Qt::KeyboardModifiers mods = {}) {
    grid::GridView& g = *w.gvBSO;
    for (int r : g.model()->shownRows())
      if (g.value(r, "NUMBER").toString() == number) {
        const QModelIndex index = g.model()->indexOfSourceRow(r, g.model()->columnIndex("NUMBER"));
        // A row out of sight has its rectangle outside the viewport, and the click would miss it.
        g.view()->scrollTo(index);
        QTest::mouseClick(g.view()->viewport(), Qt::LeftButton, mods, g.view()->visualRect(index).center());
        return;
      }
    ADD_FAILURE() << "no blank " << number.toStdString();
  }
  // Typed key by key; letters beyond ASCII go as the key events a Russian layout sends.
  static void typeText(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
      if (ch.unicode() < 128) {
        QTest::keyClicks(w, QString(ch));
        continue;
      }
      // Qt's key codes for letters are those of the capitals: а is sent with key 0x410, the code
      // of А, and with the small letter as its text.
      const int key = ch.toUpper().unicode();
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(w, &press);
      QApplication::sendEvent(w, &release);
    }
  }
  // The series dialog as a user fills it: the series typed, the first number and the count
  // typed over the spin editors' text, then OK.
  static void typeSeries(QDialog& d, const QString& series, const QString& first, const QString& count) {
    auto& s = dynamic_cast<TfmBSOAddSeries&>(d);
    d.show();
    s.edSeries->setFocus();
    s.edSeries->home(false);
    typeText(s.edSeries, series);
    // Each number replaces the editor's text; without selectAll the digits would go in beside the
    // old ones. Tab then takes the focus away, which makes the spin box settle what was typed
    // before OK is triggered.
    for (auto [spin, text] : {std::pair{s.seFirst, first}, std::pair{s.seCount, count}}) {
      spin->setFocus();
      spin->selectAll();
      QTest::keyClicks(spin, text);
      QTest::keyClick(spin, Qt::Key_Tab);
    }
    s.frFormOK1->actFormOK->trigger();
  }
};

TEST_F(Bso, SeriesTypedInTheRegisterIsAddedOnItsTab) {
  TfmBSO w;
  w.show();
  // Opened as a register, the window has its status bar and no OK and Cancel; the pick modes have
  // it the other way round.
  EXPECT_TRUE(w.frFormOK1->isHidden());
  EXPECT_FALSE(w.sbMain->isHidden());
  int kindAsked = -1;
  ScriptedModal modal([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Бланки");
    kindAsked = static_cast<TfmBSOAddSeries&>(d).seFirst->text().size();  // the serial's digits
    typeSeries(d, "77ав", "999", "3");
  });
  w.actAdd->trigger();
  EXPECT_EQ(kindAsked, 6);
  EXPECT_EQ(shownNumbers(w), (QStringList{"77 АВ 000999", "77 АВ 001000", "77 АВ 001001"}));
  EXPECT_EQ(w.CurrentNumber(), "77 АВ 000999");

  // The transit tab, chosen by a click, adds four-digit numbers of its own kind.
  QTest::mouseClick(w.tcKind, Qt::LeftButton, {}, w.tcKind->tabRect(1).center());
  ASSERT_EQ(w.ActiveKind(), bkTransit);
  EXPECT_TRUE(shownNumbers(w).isEmpty());
  // The first script is still in scope; the one made last answers the next dialog.
  ScriptedModal transit([&](QDialog& d) {
    kindAsked = static_cast<TfmBSOAddSeries&>(d).seFirst->text().size();
    typeSeries(d, "77ав", "999", "3");
  });
  w.actAdd->trigger();
  EXPECT_EQ(kindAsked, 4);
  EXPECT_EQ(shownNumbers(w), (QStringList{"77 АВ 0999", "77 АВ 1000", "77 АВ 1001"}));
  EXPECT_EQ(blanks(), (QStringList{"77 АВ 000999 справка-счет 0", "77 АВ 001000 справка-счет 0",
                                   "77 АВ 001001 справка-счет 0", "77 АВ 0999 транзитный номер 0",
                                   "77 АВ 1000 транзитный номер 0", "77 АВ 1001 транзитный номер 0"}));
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join("|").toStdString();
}

TEST_F(Bso, BadSeriesKeepsTheDialogOpenAndWritesNothing) {
  TfmBSO w;
  w.show();
  bool stayedOpen = false;
  ScriptedModal modal([&](QDialog& d) {
    typeSeries(d, "77", "1", "1");  // the letters missing
    // A tag of 0 alone would prove little, as a property that was never set also reads as 0, so
    // the dialog must be visible as well.
    stayedOpen = d.property("tag").toInt() == 0 && d.isVisible();
    static_cast<TfmBSOAddSeries&>(d).frFormOK1->actFormCancel->trigger();
  });
  w.actAdd->trigger();
  EXPECT_TRUE(stayedOpen);
  // value(0) gives an empty text when no message came, which fails the check instead of reading
  // past the end of the list.
  EXPECT_TRUE(messages_.texts().value(0).startsWith("Неверная серия бланков")) << messages_.texts().value(0).toStdString();
  EXPECT_TRUE(blanks().isEmpty());
}

TEST_F(Bso, OverlappingSeriesIsRefusedWholeAndALargeOneGoesInAtOnce) {
  BsoSeries s;
  s.kind = bkPropDoc;
  s.series = "77 АВ";
  s.first = 999;
  s.count = 3;
  s.price = 12.5;
  s.invoiceN = "Н-15";
  s.invoiceDate = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
  EXPECT_EQ(AddBsoSeries(s), 3);
  // Price and invoice are stored with each blank of the batch; the date text reads day first, 1
  // March 2024.
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS WHERE PRICE_IN=12.5 AND INVOICE_N='Н-15' "
                       "AND INVOICE_DATE='01.03.2024' AND STATUS=0")
                .toInt(),
            3);

  // 001001 is taken: nothing of 000995..001004 is written, through the window as well.
  TfmBSO w;
  w.show();
  ScriptedModal modal([&](QDialog& d) { typeSeries(d, "77АВ", "995", "10"); });
  w.actAdd->trigger();
  // Of the ten numbers asked for, 000999 to 001001 are taken, which gives the 3 and the first
  // number in the text. The seven free ones are not added either.
  EXPECT_EQ(messages_.texts().value(0),
            "Бланки с такими номерами уже зарегистрированы (3 шт.), первый из них: 77 АВ 000999.\r\nСерия не добавлена.");
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS").toInt(), 3);

  // The same serials of the other kind or of another series are no overlap.
  s.kind = bkTransit;
  s.first = 999;
  EXPECT_EQ(AddBsoSeries(s), 3);
  s.kind = bkPropDoc;
  s.series = "77 АС";
  s.first = 1;
  s.count = 700;
  EXPECT_EQ(AddBsoSeries(s), 700);
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS WHERE NUMBER STARTING WITH '77 АС '").toInt(), 700);
  // 3 + 3 + 700 rows and as many different ids, so no two batches share one.
  EXPECT_EQ(c().scalar("SELECT COUNT(DISTINCT ID) FROM STRICTDOCS").toInt(), 706);

  // Too many in one go: refused before anything is written.
  s.kind = bkTransit;
  s.series = "99 ХХ";
  s.first = 0;
  s.count = 100000;
  EXPECT_THROW(AddBsoSeries(s), std::runtime_error);
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS").toInt(), 706);
}

TEST_F(Bso, ASeriesFailingMidwayLeavesNoBlankBehind) {
  c().execute("CREATE EXCEPTION E_BSO_TEST 'refused'");
  // The trigger refuses the 450th of 600 rows. A batch that was not undone as a whole would leave
  // the rows written before it, and the count of 0 below shows that none stay.
  c().execute("CREATE TRIGGER T_BSO_TEST FOR STRICTDOCS BEFORE INSERT AS BEGIN "
              "IF (NEW.NUMBER = '12 КМ 000450') THEN EXCEPTION E_BSO_TEST; END");
  BsoSeries s;
  // The kind is left at its default, whose numbers have the six digits the trigger looks for.
  s.series = "12 КМ";
  s.first = 1;
  s.count = 600;
  EXPECT_THROW(AddBsoSeries(s), std::exception);
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS").toInt(), 0);
  // Starts one past the refused number, with the trigger still in place: 451 + 600 - 1 = 1050.
  // That it succeeds also shows the failed attempt left the connection usable.
  s.first = 451;
  EXPECT_EQ(AddBsoSeries(s), 600);
  EXPECT_EQ(c().scalar("SELECT MIN(NUMBER) || '..' || MAX(NUMBER) FROM STRICTDOCS").toString(), "12 КМ 000451..12 КМ 001050");
}

TEST_F(Bso, PickModeListsOnlyFreeBlanksOfItsKind) {
  // One blank in each status, of which the list should keep the new one, and a free one of the
  // other kind, which must not be offered.
  blank(1, "77 АВ 000001", bkPropDoc, bsNew);
  blank(2, "77 АВ 000002", bkPropDoc, bsUsed);
  blank(3, "77 АВ 000003", bkPropDoc, bsSpoiled);
  blank(4, "77 АВ 0004", bkTransit, bsNew);
  {
    TfmBSO w;
    // Set before Execute, which shows the window; mode 1 is for bkPropDoc and mode 2 for
    // bkTransit.
    w.PickMode = 1;
    ScriptedModal modal([&](QDialog&) {
      // The kind is also the index of its tab.
      EXPECT_FALSE(w.tcKind->isTabVisible(bkTransit));
      EXPECT_TRUE(w.tcKind->isTabVisible(bkPropDoc));
      EXPECT_FALSE(w.frFormOK1->isHidden());
      EXPECT_TRUE(w.sbMain->isHidden());
      EXPECT_EQ(shownNumbers(w), QStringList{"77 АВ 000001"});
      EXPECT_TRUE(w.frFormOK1->actFormOK->isEnabled());
      emit w.gvBSO->rowActivated(w.gvBSO->currentSourceRow());  // a double click picks the row
    });
    // 1 says a blank was picked, and its number is read from CurrentNumber afterwards; the 0
    // further down says none was.
    EXPECT_EQ(w.Execute(), 1);
    EXPECT_EQ(w.CurrentNumber(), "77 АВ 000001");
  }
  // No free transit number: OK stays disabled and does nothing.
  c().execute("UPDATE STRICTDOCS SET STATUS=1 WHERE ID=4");
  TfmBSO w;
  w.PickMode = 2;
  ScriptedModal modal([&](QDialog&) {
    EXPECT_FALSE(w.tcKind->isTabVisible(bkPropDoc));
    EXPECT_EQ(w.ActiveKind(), bkTransit);
    EXPECT_TRUE(shownNumbers(w).isEmpty());
    EXPECT_FALSE(w.frFormOK1->actFormOK->isEnabled());
    // Triggering a disabled action has no effect, so Execute must not report a pick.
    w.frFormOK1->actFormOK->trigger();
  });
  EXPECT_EQ(w.Execute(), 0);
}

TEST_F(Bso, StatusChangeLeavesTheOtherKindAlone) {
  // Numbers of the two kinds are told apart by their length, but a register may hold a
  // number of either kind.
  blank(1, "77 АВ 000999", bkPropDoc, bsUsed);
  // The same number under both kinds. SetBsoStatus has to match on number and kind together; by
  // number alone each call would change both rows. In the texts below 0 is bsNew, 1 bsUsed and 2
  // bsSpoiled.
  blank(2, "77 АВ 000999", bkTransit, bsUsed);
  SetBsoStatus("77 АВ 000999", bkTransit, bsSpoiled);
  EXPECT_EQ(blanks(), (QStringList{"77 АВ 000999 справка-счет 1", "77 АВ 000999 транзитный номер 2"}));
  SetBsoStatus("77 АВ 000999", bkPropDoc, bsNew);
  EXPECT_EQ(blanks(), (QStringList{"77 АВ 000999 справка-счет 0", "77 АВ 000999 транзитный номер 2"}));
}

TEST_F(Bso, ADoubleClickInTheRegisterEditsTheBlank) {
  blank(1, "77 АВ 000001", bkPropDoc, bsUsed);
  blank(2, "77 АВ 000002", bkPropDoc, bsNew);
  // Same number as blank 1 but the other kind: an edit saved by number alone would change this row
  // too, and the check of its STATUS below would catch it.
  blank(3, "77 АВ 000001", bkTransit, bsUsed);
  TfmBSO w;
  w.show();
  ScriptedModal modal([&](QDialog& d) {
    auto& e = dynamic_cast<TfmBSOEdit&>(d);
    EXPECT_EQ(e.edNumber->text(), "77 АВ 000001");
    EXPECT_EQ(e.cbStatus->currentText(), "использован");
    d.show();
    e.cbStatus->setFocus();
    QTest::keyClick(e.cbStatus, Qt::Key_Down);  // "испорчен"
    e.edComment->setFocus();
    QTest::keyClicks(e.edComment, "torn");
    e.frFormOK1->actFormOK->trigger();
  });
  clickNumber(w, "77 АВ 000001");
  const QModelIndex at = w.gvBSO->view()->currentIndex();
  QTest::mouseDClick(w.gvBSO->view()->viewport(), Qt::LeftButton, {}, w.gvBSO->view()->visualRect(at).center());
  EXPECT_EQ(c().scalar("SELECT STATUS || ' ' || COMMENT FROM STRICTDOCS WHERE ID=1").toString(), "2 torn");
  EXPECT_EQ(c().scalar("SELECT STATUS FROM STRICTDOCS WHERE ID=3").toInt(), bsUsed);

  // A number another blank of the kind has is refused.
  ScriptedModal clash([&](QDialog& d) {
    auto& e = dynamic_cast<TfmBSOEdit&>(d);
    e.edNumber->setText("77 АВ 000002");
    e.frFormOK1->actFormOK->trigger();
  });
  clickNumber(w, "77 АВ 000001");
  QTest::mouseDClick(w.gvBSO->view()->viewport(), Qt::LeftButton, {},
                     w.gvBSO->view()->visualRect(w.gvBSO->view()->currentIndex()).center());
  // The list is compared as a whole, so it also shows that the first edit raised no message.
  EXPECT_EQ(messages_.texts(), QStringList{"Бланк с номером 77 АВ 000002 уже зарегистрирован"});
  EXPECT_EQ(blanks(), (QStringList{"77 АВ 000001 справка-счет 2", "77 АВ 000001 транзитный номер 1",
                                   "77 АВ 000002 справка-счет 0"}));
}

TEST_F(Bso, TheEditCommandIsInTheMenusAndOnEnter) {
  blank(1, "77 АВ 000001", bkPropDoc, bsNew);
  blank(2, "77 АВ 000002", bkPropDoc, bsNew);
  TfmBSO w;
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QStringList edited;
  ScriptedModal modal([&](QDialog& d) {
    auto& e = dynamic_cast<TfmBSOEdit&>(d);
    edited << e.edNumber->text();
    // One script serves all three edits, and the number is the count so far. Blank 1 is edited
    // first and third and ends with 3; blank 2 is edited second and ends with 2.
    e.edComment->setText(QStringLiteral("правка %1").arg(edited.size()));
    e.frFormOK1->actFormOK->trigger();
  });
  // The tool bar and the list's pop-up menu hold it beside "Добавить" and "Удалить".
  EXPECT_TRUE(w.tbMain->actions().contains(w.actEdit));
  EXPECT_EQ(w.pmList->actions(), (QList<QAction*>{w.actAdd, w.actEdit, w.actDel}));
  EXPECT_EQ(w.actEdit->text(), "Изменить");
  clickNumber(w, "77 АВ 000001");
  w.actEdit->trigger();
  // Enter on the current row.
  clickNumber(w, "77 АВ 000002");
  QTest::keyClick(w.gvBSO->view(), Qt::Key_Return);
  // F4, the key of "Изменить" in the main window too.
  clickNumber(w, "77 АВ 000001");
  QTest::keyClick(w.gvBSO->view(), Qt::Key_F4);
  EXPECT_EQ(edited, (QStringList{"77 АВ 000001", "77 АВ 000002", "77 АВ 000001"}));
  EXPECT_EQ(c().scalar("SELECT COMMENT FROM STRICTDOCS WHERE ID=1").toString(), "правка 3");
  EXPECT_EQ(c().scalar("SELECT COMMENT FROM STRICTDOCS WHERE ID=2").toString(), "правка 2");
  // An empty list has nothing to edit.
  w.SetActiveKind(bkTransit);
  EXPECT_FALSE(w.actEdit->isEnabled());
}

TEST_F(Bso, TheColumnsStandInTheirBands) {
  blank(1, "77 АВ 000001", bkPropDoc, bsNew);
  TfmBSO w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (const char* c : {"NUMBER", "STATUS", "USE_DATE", "COMMENT", "PRICE_IN"}) EXPECT_EQ(w.gvBSO->bandOf(c), "Бланк") << c;
  for (const char* c : {"INVOICE_N", "INVOICE_DATE"}) EXPECT_EQ(w.gvBSO->bandOf(c), "Накладная") << c;
  EXPECT_EQ(w.gvBSO->caption("INVOICE_N"), "Номер");
  EXPECT_EQ(w.gvBSO->caption("INVOICE_DATE"), "Дата");
  // One rectangle for each band means that its columns stand in one unbroken run; the asserts also
  // guard the [0] below.
  ASSERT_EQ(w.gvBSO->bandRects("Бланк").size(), 1);
  ASSERT_EQ(w.gvBSO->bandRects("Накладная").size(), 1);
  // QRect::right() is the last pixel inside, left + width - 1: a band from 0 with a width of 300
  // ends at 299, and the next must start at 300.
  EXPECT_EQ(w.gvBSO->bandRects("Бланк")[0].right() + 1, w.gvBSO->bandRects("Накладная")[0].left());
}

TEST_F(Bso, ABlankOnACarCannotBeDeleted) {
  blank(1, "77 АВ 000001", bkPropDoc, bsNew);
  blank(2, "77 АВ 000002", bkPropDoc, bsUsed);
  blank(3, "77 АВ 0002", bkTransit, bsUsed);
  // One car holds blanks 2 and 3, each in its own column, PROP_DOC_N and TRANSIT_N. Blank 1 is
  // free.
  c().execute("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, PROP_DOC_NAME, PROP_DOC_N, "
              "TRANSIT_N) VALUES (10, 1, 0, 0, 0, 'справка-счет', '77 АВ 000002', '77 АВ 0002')");
  TfmBSO w;
  w.show();
  w.gvBSO->setFocus();
  clickNumber(w, "77 АВ 000001");
  clickNumber(w, "77 АВ 000002", Qt::ControlModifier);
  messages_.answers = {MsgAnswer::No};
  w.actDel->trigger();
  EXPECT_EQ(c().scalar("SELECT COUNT(*) FROM STRICTDOCS").toInt(), 3);

  // Ctrl+A in the grid takes every blank of the tab.
  clickNumber(w, "77 АВ 000002");
  QTest::keyClick(w.gvBSO->view(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(w.gvBSO->selectedSourceRows().size(), 2);
  // Drops the question recorded in the first round, so that the texts below start with the new
  // one.
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(messages_.texts(), (QStringList{"Удалить выбранные бланки?",
                                            "Бланк с номером 77 АВ 000002 используется\r\nв других частях "
                                            "программы.\r\nУдаление невозможно."}));
  // Deleting is not all or nothing, unlike adding a series: the free blank 000001 is gone, though
  // the other selected one was refused.
  EXPECT_EQ(blanks(), (QStringList{"77 АВ 000002 справка-счет 1", "77 АВ 0002 транзитный номер 1"}));
  EXPECT_EQ(shownNumbers(w), QStringList{"77 АВ 000002"});

  // The transit tab checks the cars' transit numbers.
  w.SetActiveKind(bkTransit);
  clickNumber(w, "77 АВ 0002");
  messages_.shown.clear();
  messages_.answers = {MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(messages_.texts().value(1),
            "Бланк с номером 77 АВ 0002 используется\r\nв других частях программы.\r\nУдаление невозможно.");
  // With the car's reference gone the same blank can be deleted, which shows that the refusal came
  // from MAINBASE and not from the blank's status, which is still used.
  c().execute("UPDATE MAINBASE SET TRANSIT_N=NULL");
  messages_.answers = {MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(blanks(), QStringList{"77 АВ 000002 справка-счет 1"});
}

}  // namespace
