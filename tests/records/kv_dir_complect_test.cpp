/*
 * Drives the equipment and charges windows against a test database with synthesised mouse and
 * keyboard events, then compares table contents, the focused row and the message texts. The
 * fixture empties both tables before each test, so ids and counts can be compared exactly. A modal
 * dialog holds up the call that opens it, so a ScriptedModal has to exist before the action is
 * triggered; its callback fills in the dialog and presses OK from inside. Answers to confirmation
 * questions are queued in messages_ beforehand for the same reason.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_view.h"
#include "records/kv_dir_charges.h"
#include "records/kv_dir_complect.h"
#include "tests/support/dm_fixture.h"

namespace {

// Types as the keyboard does, one character at a time, Cyrillic included.
void type(QWidget* editor, const QString& text) {
  editor->setFocus();
  // With the old text selected, the first character typed replaces it; without this the new text
  // would be inserted into the old.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
  // The letter travels as the event's text, so the key code can stay unknown and Cyrillic needs no
  // mapping to a key.
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

class DirRows : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    // CurrentUserID is a global that outlives the fixture, which is why TearDown sets it back to
    // 0.
    CurrentUserID = 1;
    exec("DELETE FROM DIR_COMPLECT");
    exec("DELETE FROM DIR_CHARGES");
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  // Gives one string per row with the cells joined by '|', e.g. "0|1" for two flags. A NULL and an
  // empty text both come out as an empty cell.
  QStringList rows(const QString& sql) {
    db::Query q(db_.connection());
    q.setSql(sql);
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next()) {
      QStringList cells;
      for (int c = 0; c < q.fieldCount(); ++c) cells << q.value(c).toString();
      out << cells.join(u'|');
    }
    return out;
  }
  // A left click on a cell of the source row, as the mouse gives it.
  void clickCell(TfmDirRows& w, int sourceRow, const QString& column) {
    // Making the source row current lets the view translate it through its sorting and grouping;
    // the cell is then found as a sibling in that same view row. A failed ASSERT here leaves only
    // this helper, not the calling test.
    ASSERT_TRUE(w.gvRows->setCurrentSourceRow(sourceRow));
    const QModelIndex current = w.gvRows->view()->currentIndex();
    const QModelIndex cell = current.sibling(current.row(), w.gvRows->model()->columnIndex(column));
    ASSERT_TRUE(cell.isValid());
    // The click goes to the viewport because visualRect() is in viewport coordinates and item
    // views take their mouse input there.
    QTest::mouseClick(w.gvRows->view()->viewport(), Qt::LeftButton, {}, w.gvRows->view()->visualRect(cell).center());
  }
};

// 11 characters plus 244 make 255; the apostrophe also shows that quotes in a name survive the way
// into SQL and back.
const QString kLongName = QStringLiteral("Д'Артаньян ") + QString(244, QChar(u'ж'));  // the column's full 255

TEST_F(DirRows, EquipmentAddEditDeleteOnTheTable) {
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME, PRICE) VALUES (1, 'Коврики', 'Салон', 10)"));
  TfmDirComplect w;
  w.show();
  ScriptedModal modal([&](QDialog& d) {
    if (auto* e = qobject_cast<TfmDirComplectEdit*>(&d)) {
      // A new item starts in the current row's group; an edited one shows the whole name.
      if (e->edName->text().isEmpty()) {
        EXPECT_EQ(e->cbGroup->currentText(), QStringLiteral("Салон"));
        type(e->edName, kLongName);
        type(e->edPrice, "1000000000000000");
      } else {
        EXPECT_EQ(e->edName->text(), kLongName);
        type(e->edComment, "o'k");
      }
      QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
    }
  });
  w.Reload();
  w.actAdd->trigger();
  // The id of the added row is not known in advance, so it is found as the one that is not 1.
  const int id = rows("SELECT ID FROM DIR_COMPLECT WHERE ID<>1").value(0).toInt();
  EXPECT_EQ(w.CurrentID().toInt(), id);  // the new row has the focus
  EXPECT_EQ(rows("SELECT NAME, GROUP_NAME, PRICE, COMMENT FROM DIR_COMPLECT WHERE ID<>1"),
            QStringList{kLongName + "|Салон|1e+15|"});
  w.actEdit->trigger();
  EXPECT_EQ(rows("SELECT NAME, PRICE, COMMENT FROM DIR_COMPLECT WHERE ID<>1"), QStringList{kLongName + "|1e+15|o'k"});

  // Delete: Cancel keeps the row, Yes deletes it and the first row takes the focus.
  messages_.answers = {MsgAnswer::Cancel, MsgAnswer::Yes};
  ASSERT_TRUE(w.gvRows->locate(1));
  w.actDel->trigger();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM DIR_COMPLECT"), QStringList{"2"});
  // Row 1 is not located again: the cancelled delete must have left the focus on it.
  w.actDel->trigger();
  EXPECT_EQ(rows("SELECT ID FROM DIR_COMPLECT"), QStringList{QString::number(id)});
  EXPECT_EQ(w.CurrentID().toInt(), id);
  EXPECT_EQ(messages_.texts(), (QStringList{"Удалить данное дополнительное оборудование из справочника?",
                                            "Удалить данное дополнительное оборудование из справочника?"}));
}

TEST_F(DirRows, DeleteFocusesTheRowAboveAsTheGroupedListShowsIt) {
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME) VALUES (5, 'Чехлы', 'Б')"));
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME) VALUES (10, 'Коврики', 'А')"));
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME) VALUES (20, 'Сетка', 'Б')"));
  TfmDirComplect w;
  w.show();
  w.Reload();
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
  // Shown: А: 10; Б: 5, 20.
  const std::pair<int, int> steps[] = {{20, 5}, {5, 10}, {10, 0}};
  for (const auto& [deleted, focused] : steps) {
    ASSERT_TRUE(w.gvRows->locate(deleted));
    w.actDel->trigger();
    EXPECT_EQ(w.CurrentID().toInt(), focused) << deleted;
  }
}

TEST_F(DirRows, EmptyListRefusesEditAndDeleteWithItsMessage) {
  // No ScriptedModal and no answers are set up, so each refusal has to come before a dialog or a
  // question would open.
  TfmDirComplect equipment;
  equipment.show();
  equipment.Reload();
  equipment.actEdit->trigger();
  equipment.actDel->trigger();
  TfmDirCharges charges;
  charges.show();
  charges.Reload();
  charges.actEdit->trigger();
  EXPECT_EQ(messages_.texts(), (QStringList{"Список дополнительного оборудования пуст",
                                            "Список дополнительного оборудования пуст", "Список расходов пуст"}));
}

TEST_F(DirRows, EquipmentPickHandsOverTheMarkedRowsOnly) {
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME, PRICE) VALUES (1, 'Коврики', 'Салон', 10)"));
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME, PRICE) VALUES (2, 'Чехлы', 'Салон', 20)"));
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME, PRICE) VALUES (3, 'Фаркоп', 'Кузов', 30)"));
  exec(QStringLiteral("INSERT INTO DIR_COMPLECT (ID, NAME, GROUP_NAME, PRICE) VALUES (4, 'Сетка', 'Кузов', 40)"));
  struct Case {
    const char* what;
    std::function<void(TfmDirComplect&)> mark;
    // Ids expected from Rows() once OK is pressed.
    QList<int> picked;
  };
  const Case cases[] = {
      {"nothing marked", [](TfmDirComplect&) {}, {}},
      {"a click on the mark, twice on another",
       [&](TfmDirComplect& w) {
         // Row 2 gets one click and stays marked; row 3 gets two, and the second takes the mark
         // off again.
         clickCell(w, w.Table().rowOfId(2), "MARK");
         clickCell(w, w.Table().rowOfId(3), "MARK");
         clickCell(w, w.Table().rowOfId(3), "MARK");
       },
       {2}},
      {"a group marked, one of it cleared by a click",
       [&](TfmDirComplect& w) {
         // Row 3 belongs to the group of 3 and 4, so both become marked and the click on 4 leaves
         // just 3.
         w.gvRows->locate(3);
         w.actSelectGroup->trigger();
         clickCell(w, w.Table().rowOfId(4), "MARK");
       },
       {3}},
      {"a group marked and cleared",
       [&](TfmDirComplect& w) {
         w.gvRows->locate(1);
         w.actSelectGroup->trigger();
         w.actDeselectGroup->trigger();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window per case keeps marks from carrying over into the next one.
    TfmDirComplect w;
    ScriptedModal modal([&](QDialog& d) {
      // Here the picking window is itself the modal dialog, so the script reacts to that one
      // alone.
      if (&d != &w) return;
      w.show();
      c.mark(w);
      QTest::mouseClick(w.frFormOK1->btOK, Qt::LeftButton);
    });
    // OK counts as accepted even with nothing marked; the result is then an empty list.
    EXPECT_TRUE(w.Execute(0));
    QList<int> picked;
    for (const QVariantMap& row : w.Rows()) picked << row.value("id").toInt();
    EXPECT_EQ(picked, c.picked);
  }
}

TEST_F(DirRows, ChargesFlagsGoInAndComeBack) {
  TfmDirCharges w;
  w.show();
  w.Reload();
  // Stays false unless the dialog opens a second time with both boxes ticked, so the later check
  // also proves that Enter opened it.
  bool seenTicked = false;
  ScriptedModal modal([&](QDialog& d) {
    auto* e = qobject_cast<TfmDirChargesEdit*>(&d);
    if (!e) return;
    if (e->edName->text().isEmpty()) {
      type(e->edName, QStringLiteral("Стоянка 'А'"));
      QTest::mouseClick(e->cbDaily, Qt::LeftButton);
      QTest::mouseClick(e->cbAuto, Qt::LeftButton);
      // Typed with a decimal comma, the amount is stored as the number 150.5.
      type(e->edAmount, "150,5");
    } else {
      seenTicked = e->cbDaily->isChecked() && e->cbAuto->isChecked();
      // Clearing one box alone must turn 1|1 into 0|1, which shows that the flags are saved
      // independently.
      QTest::mouseClick(e->cbDaily, Qt::LeftButton);
    }
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
  });
  w.actAdd->trigger();
  EXPECT_EQ(rows("SELECT NAME, IS_DAILY, IS_AUTO, AMOUNT FROM DIR_CHARGES"), QStringList{"Стоянка 'А'|1|1|150.5"});
  // Enter on the row (as a double click) in browse mode edits it.
  ASSERT_TRUE(w.gvRows->view()->currentIndex().isValid());
  QTest::keyClick(w.gvRows->view(), Qt::Key_Return);
  EXPECT_TRUE(seenTicked);
  EXPECT_EQ(rows("SELECT IS_DAILY, IS_AUTO FROM DIR_CHARGES"), QStringList{"0|1"});
  messages_.answers = {MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM DIR_CHARGES"), QStringList{"0"});
  EXPECT_EQ(messages_.texts(), QStringList{"Удалить данный расход из справочника?"});
}

}  // namespace
