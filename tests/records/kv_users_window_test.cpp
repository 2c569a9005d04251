/*
 * Drives the users window against a test database and checks what it shows, asks and writes. The
 * fixture puts three workers in place and then opens the window; the tests trigger its actions or
 * send it mouse events, and a scripted handler fills in the modal item dialog while the triggering
 * call is still running. Results are read back by SQL, from the widgets and from the recorded
 * messages. Actions on a worker need that worker selected first, and rows changed directly by SQL
 * need a refresh before the user list is relied on.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "core/helpers/ubFormOK.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_users.h"
#include "records/kv_dir_item_data.h"
#include "tests/support/dm_fixture.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// Worker 1 is already in the database, since SetUp() updates that row and inserts the other two.
// The values must match the ids written out in the SQL texts of the tests.
constexpr int kAdmin = 1;
constexpr int kPetrov = 1001;
constexpr int kSidorov = 1002;

// Gathers the logged SQL in one string, so a test can search it for text that must not be there.
// Pieces are joined without separators.
class StringLog : public SqlLogSink {
 public:
  void appendText(const QString& text) override { text_ += text; }
  QString text_;
};

class UsersWindow : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    auto& c = db_.connection();
    c.execute("UPDATE WORKERS SET LOGGED_IN=1 WHERE ID=1");
    // The stored password is a plain marker word, not the '$' form the dialog writes, so any
    // rewriting of PWD shows in a comparison.
    c.execute("INSERT INTO WORKERS (ID, NAME, POST, PWD) VALUES (1001, 'Петров', 'продавец', 'старый')");
    c.execute("INSERT INTO WORKERS (ID, NAME, LOGGED_IN) VALUES (1002, 'Сидоров', 1)");
    CurrentUserID = kAdmin;
    InstallWorkerDialog();
    // The rows are written before the window is built, as several tests look for them in its list
    // without a refresh.
    window_ = std::make_unique<TfmUsers>();
    window_->show();
  }
  void TearDown() override {
    // The window goes first, while the data module it was opened on is still there; the rest is
    // undone after it.
    window_.reset();
    SetWorkerDialog(nullptr);
    CurrentUserID = 0;
    closeDataModule();
  }
  QVariant scalar(const QString& sql) { return db_.connection().scalar(sql); }
  // Makes the worker current and runs the timer's handler directly, so the rights list and the
  // actions can be checked at once, without waiting. ASSERT_TRUE leaves only this helper when the
  // worker is not found; the calling test goes on.
  void select(int id) {
    ASSERT_TRUE(window_->LocateWorker(id));
    window_->tRightsTimer();  // what the 250 ms timer runs
  }
  // Looks the right up by its texts in the two-level model, place first and then object. The
  // result is an invalid index when there is no such row. Call it again after a click instead of
  // keeping the old index, because a rebuilt list makes earlier indexes stale.
  QModelIndex rightsRow(const QString& place, const QString& object) {
    auto* m = window_->tvRights->model();
    for (int g = 0; g < m->rowCount(); ++g) {
      const QModelIndex group = m->index(g, 0);
      if (group.data().toString() != place) continue;
      for (int r = 0; r < m->rowCount(group); ++r)
        if (m->index(r, 0, group).data().toString() == object) return m->index(r, 0, group);
    }
    return {};
  }
  // A left click on the row, as the mouse gives it.
  void click(const QModelIndex& index) {
    QTreeView* tv = window_->tvRights;
    // The row must be scrolled into view first: visualRect() is in viewport coordinates, and the
    // centre of a hidden row would not be a point the mouse can hit.
    tv->scrollTo(index);
    const QPoint p = tv->visualRect(index).center();
    QMouseEvent press(QEvent::MouseButtonPress, p, tv->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The button state of a release is the state after the event, hence NoButton here and
    // LeftButton in the press.
    QMouseEvent release(QEvent::MouseButtonRelease, p, tv->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(tv->viewport(), &press);
    QCoreApplication::sendEvent(tv->viewport(), &release);
  }

  std::unique_ptr<TfmUsers> window_;
};

TfmDirItemData& itemDialog(QDialog& d) {
  auto* item = qobject_cast<TfmDirItemData*>(&d);
  EXPECT_NE(item, nullptr);
  return *item;
}

}  // namespace

// Every text typed here contains an apostrophe, so a value pasted unescaped into a statement would
// break it or be stored wrongly.
TEST_F(UsersWindow, NewUserThroughTheItemDialogKeepsThePasswordOutOfTheLog) {
  StringLog log;
  dm_->LogMemo = &log;
  // Starts as true while false is expected, so the test also fails if the dialog script never
  // runs.
  bool okWithoutName = true;
  QStringList visibleTabs;
  ScriptedModal modal([&](QDialog& d) {
    TfmDirItemData& dlg = itemDialog(d);
    for (int i = 0; i < dlg.pcMain->count(); ++i)
      if (dlg.pcMain->isTabVisible(i)) visibleTabs << dlg.pcMain->tabText(i);
    // Read before a name is typed, as an empty name is what must keep OK disabled.
    okWithoutName = dlg.frFormOK1->actFormOK->isEnabled();
    EXPECT_EQ(dlg.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.edCheck->echoMode(), QLineEdit::Password);
    dlg.edWorkerName->setText(QStringLiteral("Д'Артаньян"));
    dlg.edPost->setText(QStringLiteral("мушкетёр'с"));
    dlg.edPassword->setText(QStringLiteral("пароль'1"));
    dlg.edCheck->setText(QStringLiteral("пароль'2"));
    dlg.frFormOK1->actFormOK->trigger();  // the entries differ: the dialog stays open
    // A tag still at 0 shows that the dialog was not accepted.
    EXPECT_EQ(d.property("tag").toInt(), 0);
    dlg.edCheck->setText(QStringLiteral("пароль'1"));
    dlg.frFormOK1->actFormOK->trigger();
  });
  window_->actNew->trigger();
  // The log is a local object, so it is detached before it goes out of scope. Detaching here also
  // keeps the SELECTs below, which name WORKERS, from reaching it.
  dm_->LogMemo = nullptr;

  EXPECT_EQ(visibleTabs, QStringList{"Исполнитель"});
  EXPECT_FALSE(okWithoutName);
  EXPECT_EQ(messages_.texts(), QStringList{"Пароли не совпадают"});
  // The doubled apostrophe is the SQL spelling of a single one, so this finds the name exactly as
  // typed.
  const int id = scalar("SELECT ID FROM WORKERS WHERE NAME='Д''Артаньян'").toInt();
  ASSERT_GT(id, 0);
  EXPECT_EQ(window_->CurrentWorkerID(), id);
  const QString stored = scalar(QStringLiteral("SELECT PWD FROM WORKERS WHERE ID=%1").arg(id)).toString();
  EXPECT_EQ(stored.size(), 32);
  EXPECT_TRUE(stored.startsWith(u'$'));
  EXPECT_TRUE(CheckUserPassword(stored, QStringLiteral("пароль'1")));
  EXPECT_EQ(scalar(QStringLiteral("SELECT POST FROM WORKERS WHERE ID=%1").arg(id)).toString(), "мушкетёр'с");
  EXPECT_EQ(scalar(QStringLiteral("SELECT IS_ADMINISTRATOR FROM WORKERS WHERE ID=%1").arg(id)).toInt(), 0);
  EXPECT_FALSE(log.text_.contains("WORKERS"));
  // Ten characters after the leading '$' are enough to recognise the stored value, even if only a
  // part of it had been logged.
  EXPECT_FALSE(log.text_.contains(stored.mid(1, 10)));
}

TEST_F(UsersWindow, EditKeepsAnEmptyPasswordAndTheLastAdministratorKeepsTheRight) {
  // A user: fields come filled, password entries empty; no password typed keeps the stored one.
  select(kPetrov);
  ScriptedModal keep([&](QDialog& d) {
    TfmDirItemData& dlg = itemDialog(d);
    EXPECT_EQ(dlg.edWorkerName->text(), "Петров");
    EXPECT_EQ(dlg.edPost->text(), "продавец");
    EXPECT_TRUE(dlg.edPassword->text().isEmpty());
    EXPECT_TRUE(dlg.cbAdmin->isEnabled());
    // The changed name proves that the row was really saved; an untouched PWD would mean nothing
    // if no update had taken place.
    dlg.edWorkerName->setText(QStringLiteral("Петров-О'Коннор"));
    dlg.frFormOK1->actFormOK->trigger();
  });
  window_->actEdit->trigger();
  EXPECT_EQ(scalar("SELECT NAME FROM WORKERS WHERE ID=1001").toString(), "Петров-О'Коннор");
  EXPECT_EQ(scalar("SELECT PWD FROM WORKERS WHERE ID=1001").toString(), "старый");
  EXPECT_EQ(window_->CurrentWorkerID(), kPetrov);

  // The only administrator cannot clear his own box.
  const auto adminBox = [&](int id, bool clear, bool& enabled) {
    select(id);
    ScriptedModal modal([&](QDialog& d) {
      TfmDirItemData& dlg = itemDialog(d);
      EXPECT_TRUE(dlg.cbAdmin->isChecked());
      enabled = dlg.cbAdmin->isEnabled();
      // setChecked() also works on a disabled box. The first call therefore checks more than the
      // greyed box: the right must still be stored after the box was cleared from code.
      if (clear) dlg.cbAdmin->setChecked(false);
      dlg.frFormOK1->actFormOK->trigger();
    });
    window_->actEdit->trigger();
  };
  bool enabled = true;
  adminBox(kAdmin, true, enabled);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(scalar("SELECT IS_ADMINISTRATOR FROM WORKERS WHERE ID=1").toInt(), 1);

  // With two administrators either may give the right up.
  db_.connection().execute("UPDATE WORKERS SET IS_ADMINISTRATOR=1 WHERE ID=1001");
  // The second administrator was added behind the window's back, so the list is reloaded before
  // the dialog is opened again.
  window_->actRefresh->trigger();
  adminBox(kAdmin, true, enabled);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(scalar("SELECT IS_ADMINISTRATOR FROM WORKERS WHERE ID=1").toInt(), 0);
  // Only looks, without clearing. Worker 1 has just given the right up, so of the two
  // administrators 1001 is left and his box must be locked.
  adminBox(kPetrov, false, enabled);
  EXPECT_FALSE(enabled);  // now the last one
}

TEST_F(UsersWindow, UserReferencedByCarsIsNotDeleted) {
  auto& c = db_.connection();
  // This car row points to worker 1001 through WORKER_ID, which is what must stop his deletion.
  c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, WORKER_ID) "
            "VALUES (100, 0, 0, 0, 0, 1001)");
  c.execute("INSERT INTO WORKERS (ID, NAME) VALUES (1003, 'Новиков')");
  window_->actRefresh->trigger();

  select(kPetrov);
  // The action stays enabled for a worker in use; the refusal comes when it is triggered. The
  // exact one-element message list below also shows that no confirmation was asked first.
  ASSERT_TRUE(window_->actDel->isEnabled());
  window_->actDel->trigger();
  EXPECT_EQ(messages_.texts(), QStringList{"Данные по исполнителю используются в других\r\nчастях программы\r\n\r\n"
                                           "Удаление отменено"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1001").toInt(), 1);

  // Drops the refusal, so that the list compared at the end holds just the two questions.
  messages_.shown.clear();
  select(1003);
  window_->actDel->trigger();  // answered No
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1003").toInt(), 1);
  // Queues Yes for the next question. The worker is still selected after the No, so the action is
  // triggered again without a new select().
  messages_.answers = {MsgAnswer::Yes};
  window_->actDel->trigger();
  EXPECT_EQ(messages_.texts(), (QStringList{"Удалить исполнителя?", "Удалить исполнителя?"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS WHERE ID=1003").toInt(), 0);
}

// WORKERS_PERM holds refusals, not grants: a right without a row is checked. Here 0 rows means
// checked, the first click adds the row (1001, 2, 104) and unchecks it, and the second removes
// that row and checks it again.
TEST_F(UsersWindow, ClickingARightTogglesItAndKeepsTheRow) {
  select(kPetrov);
  EXPECT_TRUE(window_->tvRights->isEnabled());
  EXPECT_EQ(window_->pnRights->currentWidget(), window_->tvRights);
  auto* m = window_->tvRights->model();
  QStringList places;
  for (int g = 0; g < m->rowCount(); ++g) places << m->index(g, 0).data().toString();
  EXPECT_EQ(places, (QStringList{"Вход в программу", "Главное окно", "Документы", "Отчеты", "Справочник контрагентов",
                                 "Экспорт информации"}));

  const QString place = QStringLiteral("Главное окно");
  const QString object = QStringLiteral("Автомобиль\\Продать");
  QModelIndex row = rightsRow(place, object);
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), Qt::Checked);

  click(row);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS_PERM WHERE WORKER_ID=1001 AND PLACE_ID=2 AND SEC_OBJ_ID=104").toInt(), 1);
  row = rightsRow(place, object);
  EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(window_->tvRights->currentIndex(), row);

  click(row);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS_PERM").toInt(), 0);
  EXPECT_EQ(rightsRow(place, object).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // A group row is no right.
  click(m->index(1, 0));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS_PERM").toInt(), 0);

  // An administrator has no rights to give or take.
  select(kAdmin);
  EXPECT_FALSE(window_->tvRights->isEnabled());
  EXPECT_EQ(window_->pnRights->currentWidget(), window_->lbAdministrator);
  EXPECT_EQ(window_->lbAdministrator->text(), "Пользователь является администратором");
}

// The rights do not move under the mouse: in a list scrolled down to "Документы", a click
// toggles the right under the mouse, the same right stays there, current and at the same scroll
// position, and a second click there toggles it back. Ten rights clicked in a row are the ten
// the mouse was on.
TEST_F(UsersWindow, ARightToggledInAScrolledListStaysUnderTheMouse) {
  // The small size makes the list overflow, and processing the events lets the layout settle
  // before the scroll bar's range is read.
  window_->resize(700, 420);
  QApplication::processEvents();
  select(kPetrov);
  QTreeView* tv = window_->tvRights;
  QScrollBar* bar = tv->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list must be longer than the window";
  // Names the right under a point as "place\object". Texts are compared instead of indexes because
  // they stay comparable after the list is rebuilt, and the query further down builds the same
  // form.
  const auto rightAt = [&](const QPoint& p) {
    const QModelIndex i = tv->indexAt(p);
    return i.parent().data().toString() + u'\\' + i.data().toString();
  };
  const auto denied = [&] { return scalar("SELECT COUNT(*) FROM WORKERS_PERM WHERE WORKER_ID=1001").toInt(); };

  // Scrolled as by the scroll bar, so that "Документы" opens the visible part.
  QModelIndex documents;
  for (int g = 0; g < tv->model()->rowCount(); ++g)
    if (tv->model()->index(g, 0).data().toString() == QStringLiteral("Документы")) documents = tv->model()->index(g, 0);
  ASSERT_TRUE(documents.isValid());
  tv->scrollTo(documents, QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  const int top = bar->value();
  // With the list at its very top, a jump back to the top after a click would go unnoticed.
  ASSERT_GT(top, 0);

  const QModelIndex aimed = tv->model()->index(2, 0, documents);
  const QPoint p = tv->visualRect(aimed).center();
  const int rowHeight = tv->visualRect(aimed).height();
  ASSERT_GT(rowHeight, 0);
  const QString right = rightAt(p);
  ASSERT_TRUE(right.startsWith(QStringLiteral("Документы\\"))) << right.toStdString();
  QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(denied(), 1);
  EXPECT_EQ(rightAt(p), right);
  EXPECT_EQ(bar->value(), top);
  EXPECT_EQ(tv->currentIndex(), tv->indexAt(p));
  EXPECT_EQ(tv->indexAt(p).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(denied(), 0);
  EXPECT_EQ(rightAt(p), right);
  EXPECT_EQ(tv->indexAt(p).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // Ten rights down the visible part of the list, one click each.
  QStringList clicked;
  // Walks down the rows by their centres. With a row height of 20 the points are y = 10, 30, 50
  // and so on; the first one falls on the "Документы" row itself and is skipped without counting.
  // The loop also ends at the bottom of the viewport, so the count is asserted afterwards.
  for (int y = rowHeight / 2; clicked.size() < 10 && y < tv->viewport()->height(); y += rowHeight) {
    const QPoint at(p.x(), y);
    const QModelIndex i = tv->indexAt(at);
    if (!i.isValid() || !i.parent().isValid()) continue;  // a place's own row is no right
    clicked << rightAt(at);
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(rightAt(at), clicked.last());
  }
  ASSERT_EQ(clicked.size(), 10);
  EXPECT_EQ(bar->value(), top);
  db::Query q(db_.connection());
  // The join uses both the object and the place, so each refusal is matched to the right within
  // its own place. '\\' in the C++ text is one backslash in SQL, giving the same form as
  // rightAt().
  q.setSql("SELECT PL.NAME || '\\' || SO.NAME FROM WORKERS_PERM WP JOIN SEC_OBJ SO ON SO.ID=WP.SEC_OBJ_ID AND "
           "SO.PLACE_ID=WP.PLACE_ID JOIN PLACES PL ON PL.ID=WP.PLACE_ID WHERE WP.WORKER_ID=1001");
  q.open();
  QStringList stored;
  for (q.first(); !q.eof(); q.next()) stored << q.value(0).toString();
  // The query has no ORDER BY, and the clicks follow the screen order. Sorting both lists leaves
  // only their contents to compare, so a missing, extra or wrong right still shows.
  stored.sort();
  clicked.sort();
  EXPECT_EQ(stored, clicked);

  // A right added meanwhile (by an upgrade, say) below the visible part: the list is built
  // anew, and what the mouse is on stays where it was.
  db_.connection().execute("INSERT INTO SEC_OBJ (ID, PLACE_ID, NAME) VALUES (999, 9, 'Яяя')");
  const QString under = rightAt(p);
  QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(rightAt(p), under);
  EXPECT_EQ(bar->value(), top);
  EXPECT_EQ(tv->currentIndex(), tv->indexAt(p));
  // Still six places: the new right joined an existing one and added no group.
  EXPECT_EQ(tv->model()->rowCount(), 6);
}

TEST_F(UsersWindow, RowStatesEnableDisableAndClear) {
  auto* model = window_->tvUsers->model();
  // Searches by name on each call, so the checks do not depend on the order of the rows or on
  // their staying in place after a reload.
  const auto rowOf = [&](const QString& name) {
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toString() == name) return r;
    return -1;
  };
  // Administrators red, users at work bold.
  EXPECT_EQ(model->index(rowOf("Администратор"), 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_TRUE(model->index(rowOf("Сидоров"), 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model->index(rowOf("Петров"), 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Пользователь");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Последняя активность");

  select(kAdmin);
  EXPECT_FALSE(window_->actToggleEnable->isEnabled());
  EXPECT_FALSE(window_->actDel->isEnabled());              // logged in
  EXPECT_FALSE(window_->actClearWrongLocks->isEnabled());  // the user of this workstation

  select(kPetrov);
  EXPECT_TRUE(window_->actToggleEnable->isEnabled());
  // The caption names what the next trigger will do, not the present state: "Запретить" while
  // IS_ENABLED is 1, "Разрешить" once it is 0.
  EXPECT_EQ(window_->actToggleEnable->text(), "Запретить");
  window_->actToggleEnable->trigger();
  EXPECT_EQ(scalar("SELECT IS_ENABLED FROM WORKERS WHERE ID=1001").toInt(), 0);
  EXPECT_EQ(window_->CurrentWorkerID(), kPetrov);
  EXPECT_EQ(window_->actToggleEnable->text(), "Разрешить");
  EXPECT_TRUE(model->index(rowOf("Петров"), 0).data(Qt::FontRole).value<QFont>().strikeOut());
  window_->actToggleEnable->trigger();
  EXPECT_EQ(scalar("SELECT IS_ENABLED FROM WORKERS WHERE ID=1001").toInt(), 1);

  // Someone whose program ended without logging out: clearing takes his locks and mark.
  auto& c = db_.connection();
  // One lock for each of two users. The count going from 2 to 1 shows that clearing does not
  // simply empty the table.
  c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1002, 'MAINBASE', 5)");
  c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1001, 'MAINBASE', 6)");
  select(kSidorov);
  // This worker is no administrator, so being logged in is enough to disable both actions. Once
  // the mark is cleared, deletion becomes available without selecting him again.
  EXPECT_FALSE(window_->actToggleEnable->isEnabled());
  EXPECT_FALSE(window_->actDel->isEnabled());
  ASSERT_TRUE(window_->actClearWrongLocks->isEnabled());
  window_->actClearWrongLocks->trigger();  // answered No
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM USERS_LOCKS").toInt(), 2);
  EXPECT_EQ(messages_.shown.back().kind, MsgKind::Warning);
  messages_.answers = {MsgAnswer::Yes};
  window_->actClearWrongLocks->trigger();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM USERS_LOCKS").toInt(), 1);
  EXPECT_EQ(scalar("SELECT LOGGED_IN FROM WORKERS WHERE ID=1002").toInt(), 0);
  EXPECT_EQ(window_->CurrentWorkerID(), kSidorov);
  EXPECT_TRUE(window_->actDel->isEnabled());
}

TEST_F(UsersWindow, PasswordOutsideTheCodePageIsRefusedAndNothingIsWritten) {
  const QString refusal =
      QStringLiteral("В пароле есть знак, которого нет в кодировке Windows-1251. Пароль не сохранён.");
  const int before = scalar("SELECT COUNT(*) FROM WORKERS").toInt();
  // Starts at -1, so that 0 can only come from the dialog script and not from a script that never
  // ran.
  int tagAfterRefusal = -1;
  ScriptedModal modal([&](QDialog& d) {
    TfmDirItemData& dlg = itemDialog(d);
    dlg.edWorkerName->setText(QStringLiteral("Кузнецов"));
    dlg.edPassword->setText(QStringLiteral("ключ✓"));
    dlg.edCheck->setText(QStringLiteral("ключ✓"));
    dlg.frFormOK1->actFormOK->trigger();  // refused: the dialog stays open
    tagAfterRefusal = d.property("tag").toInt();
    dlg.edPassword->setText(QStringLiteral("ключ"));
    dlg.edCheck->setText(QStringLiteral("ключ"));
    dlg.frFormOK1->actFormOK->trigger();
  });
  window_->actNew->trigger();
  EXPECT_EQ(tagAfterRefusal, 0);
  EXPECT_EQ(messages_.texts(), QStringList{refusal});
  // OK was pressed twice but one row was added, so the refused attempt left nothing behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS").toInt(), before + 1);
  const QString stored = scalar("SELECT PWD FROM WORKERS WHERE NAME='Кузнецов'").toString();
  EXPECT_TRUE(CheckUserPassword(stored, QStringLiteral("ключ")));
  // Guards against a lossy conversion, in which a character unknown to the code page turns into
  // '?' and the altered password is accepted.
  EXPECT_FALSE(CheckUserPassword(stored, QStringLiteral("ключ?")));

  // The statements refuse it as well, whoever calls them: nothing is written.
  WorkerEntry entry;
  // The name differs from the stored one too, so a partial update that skipped only the password
  // would be seen in NAME.
  entry.name = QStringLiteral("Кузнецов");
  entry.password = QStringLiteral("ключ★");
  // A try block is used instead of EXPECT_THROW because the message is checked as well: it must be
  // the same text the dialog shows.
  try {
    ChangeWorker(kPetrov, entry);
    ADD_FAILURE() << "changed";
  } catch (const PasswordCharsetError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), refusal);
  }
  EXPECT_EQ(scalar("SELECT PWD FROM WORKERS WHERE ID=1001").toString(), "старый");
  EXPECT_EQ(scalar("SELECT NAME FROM WORKERS WHERE ID=1001").toString(), "Петров");
  // GEN_ID with a step of 0 reads the generator without advancing it. Generators are not rolled
  // back with a transaction, so an equal value afterwards shows that the password was refused
  // before an id was taken.
  const int generator = scalar("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE").toInt();
  EXPECT_THROW(AddWorker(entry), PasswordCharsetError);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM WORKERS").toInt(), before + 1);
  EXPECT_EQ(scalar("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE").toInt(), generator);  // no id spent
}
