#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "records/kv_counters.h"
#include "tests/support/dm_fixture.h"

namespace {

class Counters : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    CurrentUserID = 1;
    exec("DELETE FROM COUNTERS");  // the template's own counters
    exec("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('acts', 7)");
    exec("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('bills', 12)");
    TfrFormOK::setMessageHook([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
      errors_ << text;
    });
  }
  void TearDown() override {
    window_.reset();
    TfrFormOK::setMessageHook({});
    CurrentUserID = 0;
    closeDataModule();
  }
  void exec(const char* sql) { db_.connection().execute(QString::fromUtf8(sql)); }
  // NAME=COUNTER pairs by name, as the table holds them.
  QStringList stored() {
    db::Query q(db_.connection());
    q.setSql(QStringLiteral("SELECT NAME, COUNTER FROM COUNTERS ORDER BY NAME, COUNTER"));
    q.open();
    QStringList out;
    for (q.first(); !q.eof(); q.next()) out << q.value(0).toString() + u'=' + q.value(1).toString();
    return out;
  }
  TfmCounters& open() {
    window_ = std::make_unique<TfmCounters>();
    window_->show();
    return *window_;
  }
  int rowOf(const QString& name) {
    auto* g = window_->grCounters;
    for (int r = 0; r < g->rowCount(); ++r)
      if (g->item(r, 0)->text() == name) return r;
    return -1;
  }
  // The cell's editor (F2 opens it unless it is open already), the text typed into it, Enter:
  // as a user edits a cell.
  void typeInto(int row, int col, const QString& text) {
    auto* g = window_->grCounters;
    g->setFocus();
    if (g->currentRow() != row || g->currentColumn() != col) g->setCurrentCell(row, col);
    QCoreApplication::processEvents();
    if (!openEditor()) QTest::keyClick(g, Qt::Key_F2);
    QLineEdit* line = openEditor();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    // Character by character as the keyboard sends them, Cyrillic included.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(line, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits on a queued call
  }
  QLineEdit* openEditor() {
    for (auto* e : window_->grCounters->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }
  void clickOK() { QTest::mouseClick(window_->frFormOK1->btOK, Qt::LeftButton); }

  std::unique_ptr<TfmCounters> window_;
  QStringList errors_;
};

TEST_F(Counters, EditsInPlaceAreWrittenOnOKAndNoneOnCancel) {
  const QString name = QStringLiteral("Счёт д'Артаньяна");
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    TfmCounters& w = open();
    ASSERT_EQ(w.grCounters->rowCount(), 2);
    typeInto(rowOf("acts"), 0, name);
    typeInto(rowOf(name), 1, "41");
    if (ok) {
      clickOK();
      EXPECT_EQ(w.property("tag").toInt(), 1);
      EXPECT_EQ(stored(), (QStringList{"bills=12", name + "=41"}));
    } else {
      QTest::mouseClick(w.frFormOK1->btCancel, Qt::LeftButton);
      EXPECT_EQ(w.property("tag").toInt(), 0);
      EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12"}));
    }
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  }
}

TEST_F(Counters, DeletedAndAddedAgainUnderItsNameWritesBoth) {
  TfmCounters& w = open();
  w.grCounters->setCurrentCell(rowOf("bills"), 0);
  w.actDelete->trigger();
  EXPECT_EQ(w.grCounters->rowCount(), 1);
  w.actInsert->trigger();  // the new row's name is open for typing
  const int row = w.grCounters->rowCount() - 1;
  EXPECT_EQ(w.grCounters->item(row, 1)->data(Qt::EditRole).toInt(), 0);  // a new counter starts at 0
  typeInto(row, 0, "bills");
  clickOK();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=0"}));
}

TEST_F(Counters, AFailureMidwayWritesNothingAndKeepsTheWindowWithItsChanges) {
  TfmCounters& w = open();
  typeInto(rowOf("acts"), 1, "100");  // an update that runs before the failing insert
  w.grCounters->setCurrentCell(rowOf("bills"), 0);
  w.actDelete->trigger();
  w.actInsert->trigger();
  const int row = w.grCounters->rowCount() - 1;
  typeInto(row, 0, QStringLiteral("Счёт ☺"));  // a sign the database's code page lacks: the insert fails
  clickOK();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12"}));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.grCounters->rowCount(), 2);

  // Mended, the same changes go in whole.
  typeInto(row, 0, QString(50, QChar(u'я')));
  clickOK();
  EXPECT_EQ(errors_.size(), 1);
  EXPECT_EQ(stored(), (QStringList{"acts=100", QString(50, QChar(u'я')) + "=0"}));
}

// The name's editor takes as many characters as the column holds, the length the server gives;
// a longer name set otherwise is refused with a message before anything is written.
TEST_F(Counters, ANameIsNoLongerThanItsColumn) {
  TfmCounters& w = open();
  EXPECT_EQ(w.Cache.NameLength(), 50);
  w.actInsert->trigger();
  const int row = w.grCounters->rowCount() - 1;
  typeInto(row, 0, QString(60, QChar(u'я')));
  EXPECT_EQ(w.grCounters->item(row, 0)->text(), QString(50, QChar(u'я')));
  clickOK();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join(u'\n').toStdString();
  EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12", QString(50, QChar(u'я')) + "=0"}));

  CountersCache cache;
  cache.Load();
  cache.Rows()[0].name = QString(51, QChar(u'ю'));
  try {
    cache.Apply();
    ADD_FAILURE() << "a name longer than its column was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Имя счетчика \"") + QString(51, QChar(u'ю')) +
                                                QStringLiteral("\" длиннее 50 символов"));
  }
  EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12", QString(50, QChar(u'я')) + "=0"}));
}

TEST_F(Counters, AValueThatIsNoIntegerIsRefusedBeforeAnythingIsWritten) {
  CountersCache cache;
  cache.Load();
  for (const char* bad : {"abc", "1.5", "", "99999999999"}) {
    SCOPED_TRACE(bad);
    cache.Rows()[0].counter = 5;
    cache.Rows()[1].counter = QString::fromLatin1(bad);
    EXPECT_THROW(cache.Apply(), std::runtime_error);
    EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12"}));
  }
}

TEST_F(Counters, ACounterSetBackToZeroGivesNumberOneNext) {
  open();
  typeInto(rowOf("bills"), 1, "0");
  clickOK();
  EXPECT_EQ(db_.connection().scalar("SELECT COUNTER FROM GEN_COUNTER('bills')").toInt(), 1);
}

// The help window over the counters: its keys (Escape, F1, and Ins or Del, which the list
// would take) close or stay with the help alone; the window keeps its new row and saves it.
TEST_F(Counters, KeysInTheHelpWindowLeaveTheWindowAndItsNewRow) {
  TfmCounters& w = open();
  // As the program runs it: modal, so that the help window is lent to it.
  w.hide();
  w.setWindowModality(Qt::ApplicationModal);
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.actInsert->trigger();
  const int row = w.grCounters->rowCount() - 1;
  typeInto(row, 0, "orders");
  ASSERT_EQ(w.grCounters->rowCount(), 3);
  for (Qt::Key key : {Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Escape, Qt::Key_F1}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    w.grCounters->setFocus();
    QTest::keyClick(w.grCounters, Qt::Key_F1);
    TfmHelp* help = fmHelp();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    // A tool window counts as active with its window: the keyboard is the help window's only
    // once the platform has handed it over.
    help->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([help] { return QApplication::activeWindow() == help; }));
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(help->isVisible(), key == Qt::Key_Insert || key == Qt::Key_Delete);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.grCounters->rowCount(), 3);
    help->close();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  clickOK();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  EXPECT_EQ(stored(), (QStringList{"acts=7", "bills=12", "orders=0"}));
}

}  // namespace
