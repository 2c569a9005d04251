// The main window's "Документы" command: in the sold and reserve folders it works on one whole
// sale, tells the user with its own texts, and leaves no selection and no lock behind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <tuple>

#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "documents/kv_docs.h"
#include "platform/grid/grid_view.h"
#include "tests/support/fake_ui.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

namespace {

using testing_support::pumpFor;
using testing_support::testHome;

class DocumentsCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("HOME", testHome().path().toLocal8Bit());
    testing_support::qtApp();
  }
  void SetUp() override {
    SetAppDirForTesting(db_.dir());
    RegistrySettings().clear();
    CurrentUserID = 1;
    for (auto [id, place, sale] : {std::tuple{1, 1, 500}, std::tuple{2, 1, 500}, std::tuple{3, 1, 501},
                                   std::tuple{4, 3, 600}, std::tuple{5, 3, 601}})
      db_.connection().execute(QString("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, "
                                       "MARKA_MODEL, SALE_ID) VALUES (%1, %2, 0, 0, 0, 'Модель %1', %3)")
                                   .arg(id)
                                   .arg(place)
                                   .arg(sale));
  }
  void TearDown() override {
    closeMain();
    CurrentUserID = 0;
    SetAppDirForTesting({});
  }
  void closeMain() {
    if (!w_) return;
    w_->close();
    w_.reset();
    delete dmMain;
    dmMain = nullptr;
  }
  TfmMain& open(int folder) {
    w_ = std::make_unique<TfmMain>();
    dmMain->SetDBPath(db_.path());
    dmMain->Connect();
    w_->resize(1100, 700);
    w_->show();
    pumpFor(20);
    w_->SetFolder(folder);
    pumpFor(10);
    return *w_;
  }
  void pick(const QList<int>& rows) {
    QTreeView* view = w_->gtvCars->view();
    view->clearSelection();
    view->setCurrentIndex(view->model()->index(rows.first(), 0));
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  int count(const QString& sql) { return db_.connection().scalar(sql).toInt(); }

  testing_support::TestDatabase db_;
  ScriptedMessages messages_;
  std::unique_ptr<TfmMain> w_;
};

TEST_F(DocumentsCommand, WorksOnOneWholeSaleWithItsOwnTexts) {
  const QString soldApart =
      "Выбранные автомобили продавались раздельно.\r\nПечать документов по автомобилям, проданным\r\nраздельно, "
      "невозможна.";
  const QString soldOneEnough =
      "Для печати документов по всем проданным\r\nвместе автомобилям достаточно выбрать только\r\nодин из них.";
  const QString reservedApart =
      "Выбранные автомобили резервировались раздельно.\r\nПечать документов по автомобилям, зарезервированным\r\n"
      "раздельно, невозможна.\r\nВерните сначала автомобили на склад.";
  struct Case {
    int folder;
    QList<int> rows;
    QString told;
    int windowCars;  // 0: no window
  } cases[] = {
      {1, {0, 2}, soldApart, 0},
      {1, {0, 1}, soldOneEnough, 2},
      {1, {0}, {}, 2},
      {3, {0, 1}, reservedApart, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("folder %1, %2 rows").arg(c.folder).arg(c.rows.size()).toStdString());
    TfmMain& w = open(c.folder);
    pick(c.rows);
    messages_.shown.clear();
    int shownWith = 0;
    ScriptedModal modal([&](QDialog& d) {
      if (qobject_cast<TfmDocs*>(&d)) shownWith = dmMain->selected.recordCount();
    });
    DocPrintExecute(&w);
    EXPECT_EQ(messages_.texts(), c.told.isEmpty() ? QStringList() : QStringList{c.told});
    EXPECT_EQ(shownWith, c.windowCars);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERSEL WHERE EDITUSER=1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM USERS_LOCKS WHERE USER_ID=1"), 0);
    closeMain();
  }
}

}  // namespace
