/*
 * Runs the common directories window and its item dialog over six kinds of directory, each with
 * its own table, and checks the tables after each action. The kind is chosen in the tree, the list
 * shows its rows, and adding or editing opens the item dialog with the page of that kind. A table
 * of cases says how to fill the dialog for each kind, so one test takes them all through the same
 * life of a row. The other tests cover the rules of single kinds, such as rows in use and names
 * with commas, and the mode in which a row is picked.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "records/kv_dir_common.h"
#include "records/kv_dir_item_data.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

class DirCommon : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
  }
  void TearDown() override {
    // The window is destroyed before the data module closes, so it does not outlive the data it
    // shows.
    window_.reset();
    CurrentUserID = 0;
    closeDataModule();
  }
  // Browse mode, as the main window opens it, switched to a kind through the tree.
  TfmDirCommon& browse(int kind) {
    // Made at the first call and kept for the rest of the test, so later calls switch the kind in
    // the same window.
    if (!window_) {
      window_ = std::make_unique<TfmDirCommon>();
      window_->show();
    }
    // Kinds count from 1 and tree items from 0, so kind 3 is item 2; the tree must list the kinds
    // in numeric order.
    window_->tvKinds->setCurrentItem(window_->tvKinds->topLevelItem(kind - 1));
    return *window_;
  }
  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
  // Returns the first column of every record as text, in the order of the query.
  QStringList column(const QString& sql) {
    db::Query q(db_.connection());
    q.setSql(sql);
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next()) out << q.value(0).toString();
    return out;
  }
  QStringList shownColumn(int col = 0) {
    // Reads the model row by row, so the result has the order in which the list shows the rows.
    // Discounts have their name in column 1, hence the parameter.
    QStringList out;
    auto* m = window_->tvList->model();
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, col).data().toString();
    return out;
  }
  bool locate(const QString& table, const QString& where) {
    return window_->LocateID(scalar(QStringLiteral("SELECT ID FROM %1 WHERE %2").arg(table, where)).toInt());
  }
  // Takes one more column as "NAME=value" and splits it at the first equals sign: "STORAGE_ID=21"
  // gives the column STORAGE_ID and the value 21. The value goes into the SQL unquoted, so it has
  // to be a number or a ready literal.
  void addCar(int id, const QString& columnValues) {
    db_.connection().execute(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, %1)")
                                 .arg(columnValues.section(u'=', 0, 0)) +
                             QStringLiteral(" VALUES (%1, 0, 0, 0, 0, %2)").arg(id).arg(columnValues.section(u'=', 1)));
  }

  std::unique_ptr<TfmDirCommon> window_;
};

TfmDirItemData& itemDialog(QDialog& d) {
  auto* item = qobject_cast<TfmDirItemData*>(&d);
  EXPECT_NE(item, nullptr);
  return *item;
}

// One kind: how the item dialog is filled with a name, and where the name is read back.
struct KindCase {
  int kind;
  QString table;
  QString nameColumn;
  QString tabCaption;
  // Must fill the key field of the kind's page, as OK stays disabled without it.
  std::function<void(TfmDirItemData&, const QString&)> fill;
  // True for the tables in which a row can be made the default.
  bool flags;
};

// The cases stand in the order of their kinds, and other tests rely on it: index 1 is the engine
// and index 2 the discount. A new case belongs at the place of its number.
const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {1, "SKLAD", "NAME", "Склад", [](TfmDirItemData& d, const QString& n) { d.edString->setText(n); }, true},
      {2, "ENGINE", "MODEL", "Двигатель",
       [](TfmDirItemData& d, const QString& n) {
         // Feed and fuel type carry an apostrophe each, and the engine test compares these same
         // values, so a change here has to be made there too.
         d.edModel->setText(n);
         d.cbFeed->setEditText("инжектор'");
         d.edCylinders->setText("4");
         d.edValves->setText("16");
         d.edPower->setText("110 (81)");
         d.edVolume->setText("1598");
         d.cbFuelType->setEditText("бензин'");
       },
       false},
      {3, "DIR_DISCOUNTS", "NAME", "Скидка",
       [](TfmDirItemData& d, const QString& n) {
         d.edDiscName->setText(n);
         d.seDiscount->setValue(7.5);
       },
       true},
      {4, "ADVERTS", "NAME", "Реклама", [](TfmDirItemData& d, const QString& n) { d.edString->setText(n); }, true},
      {5, "COMPLECT", "NAME", "Комплектация", [](TfmDirItemData& d, const QString& n) { d.edString->setText(n); },
       false},
      {6, "DIR_COLORS", "NAME", "Цвет",
       [](TfmDirItemData& d, const QString& n) {
         // The code and the description contain apostrophes as well, so each text of the colour
         // has to be quoted properly on its way to the database.
         d.edColorCode->setText("0'1");
         d.edColorName->setText(n);
         d.edColorDesc->setText("металлик 'хамелеон'");
       },
       false},
  };
  return cases;
}

}  // namespace

// Takes one row of each kind from adding to deletion. The window is shared by the kinds, so the
// test also covers switching between them after the changes.
TEST_F(DirCommon, AddEditDefaultAndDeleteInEveryKindWithApostrophes) {
  for (const KindCase& k : kindCases()) {
    SCOPED_TRACE(k.table.toStdString());
    TfmDirCommon& w = browse(k.kind);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Общие справочники [ ") + DirKindInfoOf(k.kind).treeText + " ]");
    // The apostrophe would end an SQL literal if it were not doubled or passed as a parameter; the
    // kind's number tells the rows of the six rounds apart.
    const QString added = QStringLiteral("Д'Артаньян ") + QString::number(k.kind);
    const QString edited = QStringLiteral("О'Нил ") + QString::number(k.kind);
    const int before = scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(k.table)).toInt();

    // Add: the kind's page alone, OK only with the key field filled.
    QStringList tabs;
    // Starts as true, the opposite of what is expected, so the check fails if the script does not
    // run.
    bool okWhenEmpty = true;
    {
      // The script lives in its own block, so it is gone before the script for editing is set up.
      ScriptedModal modal([&](QDialog& d) {
        TfmDirItemData& dlg = itemDialog(d);
        // The dialog holds the pages of all kinds and hides the others, so only visible pages are
        // collected.
        for (int i = 0; i < dlg.pcMain->count(); ++i)
          if (dlg.pcMain->isTabVisible(i)) tabs << dlg.pcMain->tabText(i);
        okWhenEmpty = dlg.frFormOK1->actFormOK->isEnabled();
        k.fill(dlg, added);
        dlg.frFormOK1->actFormOK->trigger();
      });
      ASSERT_TRUE(w.actNew->isEnabled());
      w.actNew->trigger();
    }
    EXPECT_EQ(tabs, QStringList{k.tabCaption});
    EXPECT_FALSE(okWhenEmpty);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(k.table)).toInt(), before + 1);
    // The search doubles the apostrophe for its own literal, Д''Артаньян. It works on a copy,
    // because replace() changes the string in place and added is compared again later.
    const int id = scalar(QStringLiteral("SELECT ID FROM %1 WHERE %2='%3'")
                              .arg(k.table, k.nameColumn, QString(added).replace("'", "''")))
                       .toInt();
    ASSERT_GT(id, 3);  // from GET_ID, beyond the seed discounts
    EXPECT_EQ(VarToIntDef(w.CurrentID()), id);

    // Edit: the dialog comes filled from the row.
    QString shown;
    {
      ScriptedModal modal([&](QDialog& d) {
        TfmDirItemData& dlg = itemDialog(d);
        // The name is shown in a different editor for engines, discounts and colours; the other
        // three kinds share edString.
        shown = k.kind == 2   ? dlg.edModel->text()
                : k.kind == 3 ? dlg.edDiscName->text()
                : k.kind == 6 ? dlg.edColorName->text()
                              : dlg.edString->text();
        k.fill(dlg, edited);
        dlg.frFormOK1->actFormOK->trigger();
      });
      w.actEdit->trigger();
    }
    EXPECT_EQ(shown, added);
    EXPECT_EQ(scalar(QStringLiteral("SELECT %1 FROM %2 WHERE ID=%3").arg(k.nameColumn, k.table).arg(id)).toString(),
              edited);
    // After the list is read again the edited row is still current, even though its name, and
    // perhaps its place, has changed.
    EXPECT_EQ(VarToIntDef(w.CurrentID()), id);

    // Default: the only default row of its table.
    EXPECT_EQ(w.actSetDefault->isEnabled(), k.flags);
    if (k.flags) {
      w.actSetDefault->trigger();
      // The query returns every default row, so a single id also shows that the former default has
      // lost the flag.
      EXPECT_EQ(column(QStringLiteral("SELECT ID FROM %1 WHERE IS_DEFAULT=1").arg(k.table)),
                QStringList{QString::number(id)});
      EXPECT_EQ(VarToIntDef(w.CurrentID()), id);
      EXPECT_FALSE(w.actSetDefault->isEnabled());
      EXPECT_FALSE(w.actToggleEnabled->isEnabled());  // the default row cannot be forbidden
    }

    // Delete after the question.
    messages_.shown.clear();
    w.actDel->trigger();  // answered No
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ID=%2").arg(k.table).arg(id)).toInt(), 1);
    // The first request was declined and left the row in place; the queued Yes lets the second one
    // delete it.
    messages_.answers = {MsgAnswer::Yes};
    w.actDel->trigger();
    EXPECT_EQ(messages_.texts(), (QStringList{"Удалить запись?", "Удалить запись?"}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ID=%2").arg(k.table).arg(id)).toInt(), 0);
  }
}

// The drop-down of the dialog is filled from values already stored in the table, here the feed of
// one existing engine.
TEST_F(DirCommon, EngineValuesAndItsDropDowns) {
  db_.connection().execute("INSERT INTO ENGINE (ID, MODEL, FEED, FUELTYPE) VALUES (10, 'A', 'карбюратор', 'дизель')");
  TfmDirCommon& w = browse(2);
  QStringList feeds;
  ScriptedModal modal([&](QDialog& d) {
    TfmDirItemData& dlg = itemDialog(d);
    for (int i = 0; i < dlg.cbFeed->count(); ++i) feeds << dlg.cbFeed->itemText(i);
    kindCases()[1].fill(dlg, "ВАЗ-21126");
    dlg.frFormOK1->actFormOK->trigger();
  });
  w.actNew->trigger();
  EXPECT_EQ(feeds, QStringList{"карбюратор"});
  // In SQL, joining with a null gives null, so the full text appears only if all seven columns
  // were stored.
  EXPECT_EQ(column("SELECT MODEL || '|' || FEED || '|' || CYLINDERS || '|' || VALVES || '|' || POWER || '|' || VOLUME "
                   "|| '|' || FUELTYPE FROM ENGINE WHERE MODEL='ВАЗ-21126'"),
            QStringList{"ВАЗ-21126|инжектор'|4|16|110 (81)|1598|бензин'"});
}

// Covers the fractional percent, the place of the default row and the protection of the system
// row.
TEST_F(DirCommon, DiscountPercentAndTheSystemRow) {
  TfmDirCommon& w = browse(3);
  ScriptedModal modal([&](QDialog& d) {
    kindCases()[2].fill(itemDialog(d), "Весенняя");
    itemDialog(d).frFormOK1->actFormOK->trigger();
  });
  w.actNew->trigger();
  EXPECT_DOUBLE_EQ(scalar("SELECT DISCOUNT FROM DIR_DISCOUNTS WHERE NAME='Весенняя'").toDouble(), 7.5);
  // By name alone "Весенняя" would come before "Нет скидки", so the first place is due to the
  // default flag.
  EXPECT_EQ(shownColumn(1).first(), "Нет скидки");  // the default comes first

  // Row 0 is the system row: even after Yes to the question the deletion is refused and the row
  // stays.
  ASSERT_TRUE(w.LocateID(0));
  messages_.answers = {MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(messages_.texts().last(), "Попытка удаления системной записи.\r\n\r\nУдаление отменено");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM DIR_DISCOUNTS WHERE ID=0").toInt(), 1);
}

// A storage that cars refer to cannot be deleted. The window offers to forbid it instead, and a
// forbidden storage can be allowed again.
TEST_F(DirCommon, StorageInUseIsForbiddenInsteadOfDeleted) {
  auto& c = db_.connection();
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (20, 'Основной')");
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (21, 'Дальний')");
  addCar(100, "STORAGE_ID=21");
  TfmDirCommon& w = browse(1);
  ASSERT_TRUE(w.LocateID(21));
  // Two questions come in turn: Yes to deleting, then No to the offer of forbidding, which leaves
  // the row enabled.
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::No};
  w.actDel->trigger();  // forbidding declined
  EXPECT_EQ(scalar("SELECT IS_ENABLED FROM SKLAD WHERE ID=21").toInt(), 1);
  EXPECT_EQ(messages_.texts().last(), "Удаление данного склада невозможно,\rт.к. на него ссылаются другие записи "
                                      "(автомобили).\r\rЗапретить данный склад для приходования?");
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(scalar("SELECT IS_ENABLED FROM SKLAD WHERE ID=21").toInt(), 0);
  // The row stays, struck out and current; forbidden rows go last.
  EXPECT_EQ(VarToIntDef(w.CurrentID()), 21);
  EXPECT_TRUE(w.tvList->currentIndex().data(Qt::FontRole).value<QFont>().strikeOut());
  // By name "Дальний" would precede "Основной"; it is last because it is forbidden.
  EXPECT_EQ(shownColumn().last(), "Дальний");
  // A forbidden row cannot become the default; it can be allowed again.
  EXPECT_FALSE(w.actSetDefault->isEnabled());
  // One action serves both ways, and its caption names what it will do next to the current row.
  EXPECT_EQ(w.actToggleEnabled->text(), "Разрешить");
  w.actToggleEnabled->trigger();
  EXPECT_EQ(scalar("SELECT IS_ENABLED FROM SKLAD WHERE ID=21").toInt(), 1);
  EXPECT_EQ(w.actToggleEnabled->text(), "Запретить");
  EXPECT_TRUE(w.actSetDefault->isEnabled());
}

// An advert in use, unlike a storage, can be deleted after a second, warning question; the
// reference in the cars is then cleared.
TEST_F(DirCommon, AdvertInUseIsDeletedFromTheCarsToo) {
  auto& c = db_.connection();
  c.execute("INSERT INTO ADVERTS (ID, NAME) VALUES (30, 'Радио')");
  addCar(100, "ADVERT_ID=30");
  TfmDirCommon& w = browse(4);
  ASSERT_TRUE(w.LocateID(30));
  // Yes to deleting and No to the warning must leave the advert in its table.
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::No};
  w.actDel->trigger();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ADVERTS WHERE ID=30").toInt(), 1);
  EXPECT_EQ(messages_.shown.back().kind, MsgKind::Warning);
  messages_.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ADVERTS WHERE ID=30").toInt(), 0);
  EXPECT_TRUE(scalar("SELECT ADVERT_ID FROM MAINBASE WHERE ID=100").isNull());
}

// Car models keep their equipment as one text of names separated by commas, such as "ABS,
// Кондиционер", so a comma within a name would split it in two.
TEST_F(DirCommon, EquipmentNameWithACommaIsRefused) {
  db_.connection().execute("INSERT INTO COMPLECT (ID, NAME) VALUES (40, 'Люк')");
  TfmDirCommon& w = browse(5);
  ScriptedModal modal([&](QDialog& d) {
    itemDialog(d).edString->setText("Литые диски, R16");
    itemDialog(d).frFormOK1->actFormOK->trigger();
  });
  w.actEdit->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{"Название комплектации не должно содержать запятых"});
  EXPECT_EQ(column("SELECT NAME FROM COMPLECT"), QStringList{"Люк"});
  // The same script runs for a new row, and the comma is refused there as well: neither the table
  // nor the list gains a row.
  w.actNew->trigger();
  EXPECT_EQ(column("SELECT NAME FROM COMPLECT"), QStringList{"Люк"});
  EXPECT_EQ(shownColumn(), QStringList{"Люк"});
}

// Picking hides the tree and the status bar, shows the footer and answers the id of the chosen
// row. A forbidden row can be made current but not confirmed.
TEST_F(DirCommon, PickModeConfirmsOnlyAnEnabledRow) {
  auto& c = db_.connection();
  c.execute("INSERT INTO SKLAD (ID, NAME, IS_ENABLED) VALUES (20, 'Закрытый', 0)");
  c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (21, 'Открытый')");
  bool okOnForbidden = true;
  // Each flag starts as the opposite of the expected value, so a script that did not run would
  // fail the checks.
  bool treeShown = true, footerShown = false, statusShown = true;
  ScriptedModal modal([&](QDialog& d) {
    auto& w = static_cast<TfmDirCommon&>(d);
    treeShown = !w.tvKinds->isHidden();
    footerShown = !w.frFormOK1->isHidden();
    statusShown = !w.sbMain->isHidden();
    w.LocateID(20);
    okOnForbidden = w.frFormOK1->actFormOK->isEnabled();
    w.frFormOK1->actFormOK->trigger();  // nothing happens on a forbidden row
    w.LocateID(21);
    // The signal is emitted directly, which confirms the current row as a real double click would.
    w.tvList->doubleClicked(w.tvList->currentIndex());
  });
  EXPECT_EQ(ChooseFromDirCommon(1), 21);
  EXPECT_FALSE(okOnForbidden);
  EXPECT_FALSE(treeShown);
  EXPECT_TRUE(footerShown);
  EXPECT_FALSE(statusShown);

  ScriptedModal cancel([](QDialog& d) { static_cast<TfmDirCommon&>(d).frFormOK1->actFormCancel->trigger(); });
  // Cancel answers -1 and not 0, because 0 can be a real id, as that of the system discount.
  EXPECT_EQ(ChooseFromDirCommon(1), -1);

  // A table without the enabled flag: every row may be picked.
  c.execute("INSERT INTO DIR_COLORS (ID, CODE, NAME) VALUES (50, '001', 'Белый')");
  ScriptedModal pick([](QDialog& d) {
    auto& w = static_cast<TfmDirCommon&>(d);
    EXPECT_EQ(w.windowTitle(), "Общие справочники [ Цвета ]");
    // The only colour is current as soon as the window opens, so OK picks it without any
    // selection.
    w.frFormOK1->actFormOK->trigger();
  });
  EXPECT_EQ(ChooseFromDirCommon(6), 50);
}
