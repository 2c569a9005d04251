/*
 * Drives the car model directory and its edit dialog through their actions, keys and mouse, then
 * compares the DIR_CAR table with what was entered. The window keeps two linked lists: one of make
 * and model pairs, and one of the rows of the current pair. Each test sets up a ScriptedModal
 * before the action that opens a dialog, because the script has to run while the dialog is modal.
 * The first fixture starts from emptied tables and adds a few rows by hand; the second works on a
 * generated database, where masses and dates are filled.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "bench/data_gen.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "tests/support/recording_shell.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "platform/grid/grid_view.h"
#include "records/kv_dir_car.h"
#include "records/kv_dir_car_edit.h"
#include "tests/support/dm_fixture.h"

using testing_support::RecordingShell;

namespace {

// Sends each character as the text of a key event under Key_unknown, since Cyrillic letters have
// no Latin key code to click. An empty text sends no keys, so it selects the old contents but does
// not erase them.
void type(QWidget* editor, const QString& text) {
  editor->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
// Needs an editable combo box, as lineEdit() is null for any other. The selection makes the text
// replace the current value.
void typeCombo(QComboBox* combo, const QString& text) {
  combo->lineEdit()->selectAll();
  type(combo->lineEdit(), text);
}

class DirCar : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    // Both directories are emptied because the tests compare whole tables and exact row counts.
    exec("DELETE FROM DIR_CAR");
    exec("DELETE FROM COMPLECT");
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const QString& sql) { db_.connection().execute(sql); }
  // MARKA_MODEL is built as make, space, model, the form the edit dialog itself gives. The texts
  // go into the SQL as they are, so they must not contain apostrophes.
  void addModel(int id, const QString& marka, const QString& model, const QString& complect = {}) {
    exec(QStringLiteral("INSERT INTO DIR_CAR (ID, MARKA, MODEL, MARKA_MODEL, COMPLECT) VALUES (%1, '%2', '%3', '%2 %3', '%4')")
             .arg(id)
             .arg(marka, model, complect));
  }
  // Gives one string per record with the cells joined by "|". A null reads as an empty cell, so a
  // missing date after "Старое" gives "Старое|".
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
  // The make and model of the list's current row.
  QString currentPair(TfmDirCar& w) {
    // A list with no current row answers "-", which differs from "/", the answer for a row whose
    // make and model are both empty.
    const int row = w.gtvList->currentSourceRow();
    return row < 0 ? QStringLiteral("-")
                   : w.gtvList->value(row, "MARKA").toString() + u'/' + w.gtvList->value(row, "MODEL").toString();
  }
  // Searches the source rows of the list in turn and makes the first match current; false means
  // that the pair is not listed.
  bool selectPair(TfmDirCar& w, const QString& marka, const QString& model) {
    for (int r = 0; r < dm_->qDirCarList.recordCount(); ++r)
      if (w.gtvList->value(r, "MARKA").toString() == marka && w.gtvList->value(r, "MODEL").toString() == model)
        return w.gtvList->setCurrentSourceRow(r);
    return false;
  }
};

// OK without typing anything is accepted. The new row becomes current, and editing, disabled on
// the empty list, is enabled.
TEST_F(DirCar, AddingIntoAnEmptyListGivesAnEmptyMakeAndModel) {
  TfmDirCar w;
  w.Prepare(0);
  w.show();
  EXPECT_FALSE(w.actEdit->isEnabled());
  ScriptedModal modal([](QDialog& d) {
    auto* e = qobject_cast<TfmDirCarEdit*>(&d);
    ASSERT_NE(e, nullptr);
    // The joined name is make, space, model, so with both empty one space remains. The stored
    // record therefore reads "|| ": two empty cells and a space.
    EXPECT_EQ(e->combo("MARKA_MODEL")->currentText(), " ");
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
  });
  w.actAdd->trigger();
  EXPECT_EQ(rows("SELECT MARKA, MODEL, MARKA_MODEL FROM DIR_CAR"), QStringList{"|| "});
  EXPECT_EQ(currentPair(w), "/");
  EXPECT_TRUE(w.actEdit->isEnabled());
}

// The dialog opens with the make of the current row. Typing another make must put the new row in
// its own group and move both lists to it.
TEST_F(DirCar, ANewMakeTypedMovesTheRowToItsOwnGroupWithItsEquipment) {
  addModel(1, "Лада", "Веста");
  exec("INSERT INTO COMPLECT (ID, NAME) VALUES (1, 'ABS')");
  exec("INSERT INTO COMPLECT (ID, NAME) VALUES (2, 'Кондиционер')");
  TfmDirCar w;
  w.Prepare(0);
  w.show();
  ASSERT_TRUE(selectPair(w, "Лада", "Веста"));
  // The opening words take 15 characters, and 85 more make 100. The apostrophe in them also has to
  // survive being written to the database.
  const QString longModel = QStringLiteral("Газель д'Некст ") + QString(85, QChar(u'ю'));  // the column's full 100
  ScriptedModal modal([&](QDialog& d) {
    auto* e = qobject_cast<TfmDirCarEdit*>(&d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->combo("MARKA")->currentText(), "Лада");
    typeCombo(e->combo("MARKA"), "ГАЗ");
    typeCombo(e->combo("MODEL"), longModel);
    // The joined name follows the typing in both boxes, with no step to leave them first.
    EXPECT_EQ(e->combo("MARKA_MODEL")->currentText(), "ГАЗ " + longModel);
    typeCombo(e->combo("FULL_MASS"), "3500,5");
    type(e->edApprDate, "01.02.2020");
    ASSERT_EQ(e->clbComplect->count(), 2);
    // Space on the focused item ticks it, as the keyboard does.
    for (int i : {1, 0}) {
      // The second item is ticked before the first, so the stored "ABS, Кондиционер" shows that
      // the order comes from the list and not from the ticking.
      e->clbComplect->setCurrentRow(i);
      QTest::keyClick(e->clbComplect, Qt::Key_Space);
    }
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
  });
  w.actAdd->trigger();
  EXPECT_EQ(currentPair(w), "ГАЗ/" + longModel);
  const QStringList stored = rows("SELECT ID, MARKA_MODEL, FULL_MASS, APPR_DATE, COMPLECT FROM DIR_CAR WHERE MARKA='ГАЗ'");
  ASSERT_EQ(stored.size(), 1);
  // Sections 1 and 2 are the joined name and the mass. The mass was typed with a decimal comma and
  // comes back as the number 3500.5.
  EXPECT_EQ(stored[0].section(u'|', 1, 2), "ГАЗ " + longModel + "|3500.5");
  EXPECT_TRUE(stored[0].section(u'|', 3, 3).startsWith("2020-02-01"));
  EXPECT_EQ(stored[0].section(u'|', 4), "ABS, Кондиционер");  // in list order
  EXPECT_EQ(w.gtvDirCar->currentKey().toInt(), stored[0].section(u'|', 0, 0).toInt());
}

// Uses one opening of the dialog for two attempts: OK with an impossible date is refused, and OK
// with the date emptied is stored.
TEST_F(DirCar, EditKeepsTicksAddsUnknownNamesAndRefusesABadDate) {
  // "ABS" is in the COMPLECT directory and "Старое" is not. The dialog lists both, the directory's
  // names first and the unknown one after them, so saving does not lose it.
  addModel(1, "Лада", "Веста", "Старое, ABS");
  exec("INSERT INTO COMPLECT (ID, NAME) VALUES (1, 'ABS')");
  TfmDirCar w;
  w.Prepare(0);
  w.show();
  int step = 0;
  QStringList errors;
  // The hook collects the texts of the messages in place of a message box, which would otherwise
  // wait for an answer.
  TfrFormOK::setMessageHook([&](QWidget*, QMessageBox::Icon, const QString&, const QString& t) { errors << t; });
  ScriptedModal modal([&](QDialog& d) {
    auto* e = qobject_cast<TfmDirCarEdit*>(&d);
    ASSERT_NE(e, nullptr);
    ++step;
    ASSERT_EQ(e->clbComplect->count(), 2);
    EXPECT_EQ(e->clbComplect->item(0)->checkState(), Qt::Checked);  // ABS
    EXPECT_EQ(e->clbComplect->item(1)->text(), "Старое");
    e->clbComplect->item(0)->setCheckState(Qt::Unchecked);
    type(e->edApprDate, "31.02.2020");
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);  // refused: the dialog stays
    EXPECT_EQ(e->property("tag").toInt(), 0);
    type(e->edApprDate, "");
    // type() with an empty text only selects, so the editor is emptied here.
    e->edApprDate->clear();
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
  });
  w.actEdit->trigger();
  // The hook is set on the class and refers to the local errors list, so it has to be removed
  // before the test returns.
  TfrFormOK::setMessageHook({});
  EXPECT_EQ(step, 1);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains("31.02.2020"));
  // "ABS" was unticked and "Старое" left alone, so it alone remains; the empty date is stored as
  // null.
  EXPECT_EQ(rows("SELECT COMPLECT, APPR_DATE FROM DIR_CAR"), QStringList{"Старое|"});
}

// Follows the current row through deletions: to another model of the same make when the model has
// no rows left, and to the neighbouring row when it has.
TEST_F(DirCar, DeletingTheLastRowOfAModelMovesToAnotherModelOfTheMake) {
  addModel(1, "Лада", "Веста");
  addModel(2, "Лада", "Нива");
  addModel(3, "Лада", "Нива");
  addModel(4, "УАЗ", "Патриот");
  TfmDirCar w;
  w.Prepare(0);
  w.show();
  ASSERT_TRUE(selectPair(w, "Лада", "Веста"));
  // The answers are taken in order, one for each question: Cancel keeps the 4 rows, Yes deletes
  // row 1.
  messages_.answers = {MsgAnswer::Cancel, MsgAnswer::Yes};
  w.actDel->trigger();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM DIR_CAR"), QStringList{"4"});
  w.actDel->trigger();
  EXPECT_EQ(rows("SELECT ID FROM DIR_CAR ORDER BY ID"), (QStringList{"2", "3", "4"}));
  // Row 1 was the only "Веста", so its pair goes from the list; the next one is "Нива" of the same
  // make, not the other make.
  EXPECT_EQ(currentPair(w), "Лада/Нива");
  // One of two rows of a model: the model stays current.
  messages_.answers = {MsgAnswer::Yes};
  ASSERT_TRUE(w.gtvDirCar->locate(2));
  w.actDel->trigger();
  EXPECT_EQ(currentPair(w), "Лада/Нива");
  // Row 3 is the other "Нива", so the pair stays and its remaining row becomes current.
  EXPECT_EQ(w.gtvDirCar->currentKey().toInt(), 3);
  EXPECT_EQ(messages_.texts(), (QStringList{"Удалить запись?", "Удалить запись?", "Удалить запись?"}));
}

// In pick mode the directory window is itself the modal dialog, with the OK footer visible.
TEST_F(DirCar, PickModeAnswersTheChosenRow) {
  addModel(1, "Лада", "Веста");
  addModel(2, "УАЗ", "Патриот");
  TfmDirCar w;
  ScriptedModal modal([&](QDialog& d) {
    ASSERT_EQ(&d, &w);
    w.show();
    EXPECT_TRUE(w.frFormOK1->isVisible());
    ASSERT_TRUE(selectPair(w, "УАЗ", "Патриот"));
    QTest::keyClick(w.gtvDirCar->view(), Qt::Key_Return);  // as a double click on the row
  });
  EXPECT_TRUE(w.Execute(1));
  // Execute answers just yes or no; the caller reads the chosen row from the data module's query,
  // which stays on it.
  EXPECT_EQ(dm_->qDirCarData.value("ID").toInt(), 2);
}

TEST_F(DirCar, LinksOpenOnlyThroughTheShell) {
  RecordingShell shell;
  // The recording shell takes the calls, so no link is really opened. It is a local object and is
  // therefore unset before the test ends.
  Shell::setInstance(&shell);
  TfmDirCarEdit e;
  // The web address goes to the shell, while a file path and a javascript: address are each
  // refused with a message.
  for (const char* link : {"https://example.com/car?id=1", "/bin/sh", "javascript:alert(1)"}) {
    e.edExternalLink->setText(QString::fromLatin1(link));
    QTest::mouseClick(e.btOpenLink, Qt::LeftButton);
  }
  Shell::setInstance(nullptr);
  EXPECT_EQ(shell.openedTexts(), QStringList{"https://example.com/car?id=1"});
  EXPECT_EQ(messages_.shown.size(), 2u);  // the two refusals
}

// ---- on a generated database, where the masses and dates of the models are filled

class GeneratedDirCar : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    bench::GenOptions options;
    options.cars = 20;
    // The database is filled before the data module opens, so whatever the module reads on opening
    // already sees the 20 cars.
    bench::generate(db_.connection(), options);
    openDataModule();
    CurrentUserID = 1;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
};

// Ins, F2 and a double click on a row open the dialog, whose lists hold the directory's values
// (masses too), and OK writes the row.
TEST_F(GeneratedDirCar, AModelIsAddedAndEditedByKeysAndADoubleClick) {
  TfmDirCar w;
  w.Prepare(0);
  w.show();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  ASSERT_GT(dm_->qDirCarData.recordCount(), 0);
  const int id = dm_->qDirCarData.value("ID").toInt();
  const QString mass = VarToStr(scalar(QStringLiteral("SELECT FULL_MASS FROM DIR_CAR WHERE ID=%1").arg(id)));
  // An empty mass would make the search in the drop-down list prove nothing, so the generated row
  // must have one.
  ASSERT_FALSE(mass.isEmpty());
  const int rowsBefore = scalar("SELECT COUNT(*) FROM DIR_CAR").toInt();

  QStringList seen;
  // The script holds this by reference and runs for each opening of the dialog, so every step sets
  // the mass to type before it opens one.
  QString newMass;
  ScriptedModal modal([&](QDialog& d) {
    auto* e = qobject_cast<TfmDirCarEdit*>(&d);
    ASSERT_NE(e, nullptr);
    seen << e->combo("FULL_MASS")->currentText();
    EXPECT_GE(e->combo("FULL_MASS")->findText(mass), 0) << mass.toStdString();
    EXPECT_GT(e->combo("FREE_MASS")->count(), 0);
    EXPECT_GT(e->combo("FIRM")->count(), 0);
    typeCombo(e->combo("FULL_MASS"), newMass);
    QTest::mouseClick(e->frFormOK1->btOK, Qt::LeftButton);
  });

  newMass = QStringLiteral("2345,5");
  QTest::keyClick(w.gtvDirCar->view(), Qt::Key_F2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT FULL_MASS FROM DIR_CAR WHERE ID=%1").arg(id)).toDouble(), 2345.5);

  newMass = QStringLiteral("2400");
  QTreeView* view = w.gtvDirCar->view();
  // The row is made current again first, because the click position is taken from the view's
  // current index.
  ASSERT_TRUE(w.gtvDirCar->locate(id));
  const QPoint at = view->visualRect(view->currentIndex()).center();
  // A double click reaches the view as a click followed by a double click.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(scalar(QStringLiteral("SELECT FULL_MASS FROM DIR_CAR WHERE ID=%1").arg(id)).toDouble(), 2400.0);

  newMass = QStringLiteral("1999");
  QTest::keyClick(w.gtvDirCar->view(), Qt::Key_Insert);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM DIR_CAR").toInt(), rowsBefore + 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM DIR_CAR WHERE FULL_MASS=1999").toInt(), 1);

  // What the dialog showed at each opening: the generated mass, the value stored by the first
  // edit, and an empty box for the new row.
  EXPECT_EQ(seen, (QStringList{mass, "2345,5", ""}));
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'\n').toStdString();
}

// Every column of the tables whose values the program lists (texts, integers, fractions, money,
// dates, computed columns) goes through each list builder: no error, and no empty entry.
TEST_F(GeneratedDirCar, EveryListBuilderTakesEveryColumn) {
  for (const char* table : {"MAINBASE", "DIR_CAR", "DIR_COLORS", "CONTRAGENTS", "DOCS_INFO", "REPS_INFO", "ENGINE",
                            "DIR_COMPLECT", "COMPLECT", "WORKERS", "ADVERTS", "SKLAD", "DIR_CURR"}) {
    db::Query q(db_.connection());
    // The false condition returns no records, but the open query still describes its columns.
    q.setSql(QStringLiteral("SELECT * FROM %1 WHERE 1=0").arg(QLatin1String(table)));
    q.open();
    for (const db::Field& f : q.fields()) {
      // A binary value is no list entry: no caller asks for one.
      if (f.kind == db::FieldKind::BinaryBlob) continue;
      const QString where = QStringLiteral("%1.%2").arg(QLatin1String(table), f.name);
      try {
        for (const QString& v : dm_->GetDistinctList(QLatin1String(table), f.name).strings)
          EXPECT_FALSE(v.isEmpty()) << where.toStdString();
        const QString values = dm_->GetDistinctValues(QLatin1String(table), f.name);
        // The values come as one text with a line break between them, so an empty entry would show
        // as two breaks in a row or as one at the very start.
        EXPECT_FALSE(values.contains(QStringLiteral("\r\n\r\n")) || values.startsWith(QStringLiteral("\r\n")))
            << where.toStdString();
        // Called just to see that the column type raises no error; the condition 1=1 admits every
        // record.
        dm_->GetDuplicatesList(QLatin1String(table), f.name, QStringLiteral("1=1"));
        for (const QString& v : dm_->GetLookupList(QLatin1String(table), f.name, false).strings)
          EXPECT_FALSE(v.isEmpty()) << where.toStdString();
      } catch (const std::exception& e) {
        // Records the failure and goes on, so one run names every column that fails.
        ADD_FAILURE() << where.toStdString() << ": " << e.what();
        messages_.shown.clear();
      }
    }
  }
  EXPECT_EQ(dm_->GetMainbaseValues(QStringLiteral("FULL_MASS")), dm_->GetDistinctValues("MAINBASE", "FULL_MASS"));
  // Guards the comparison above, which two empty texts would also satisfy.
  EXPECT_FALSE(dm_->GetDistinctValues("MAINBASE", "FULL_MASS").isEmpty());
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'\n').toStdString();
}

}  // namespace
