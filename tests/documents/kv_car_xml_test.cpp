#include <gtest/gtest.h>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "documents/kv_car_xml.h"
#include "tests/support/dm_fixture.h"

namespace {

class FixedSelection : public SelectionSource {
 public:
  explicit FixedSelection(QList<int> ids) : ids_(std::move(ids)) {}
  QList<int> selectedIds() override { return ids_; }

 private:
  QList<int> ids_;
};

class CarXml : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    auto& c = db_.connection();
    c.execute("INSERT INTO WORKERS (ID, NAME, POST, PWD, IS_ADMINISTRATOR, LOGGED_IN) "
              "VALUES (1001, 'Иванов', 'Менеджер', 'A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6', 1, 1)");
    c.execute("INSERT INTO CONTRAGENTS (ID, NAME, INN, DISC_TYPE, EDITUSER, PARENT_ID) VALUES (301, 'ООО Ромашка', '7701', 5, 1001, 9)");
    c.execute("INSERT INTO CONTRAGENTS (ID, NAME) VALUES (302, 'Петров П.П.')");
    c.execute("INSERT INTO DIR_DISCOUNTS (ID, NAME, DISCOUNT) VALUES (5, 'Постоянный', 3.5)");
    c.execute("INSERT INTO SKLAD (ID, NAME) VALUES (2, 'Основной склад')");
    c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, VIN, BUYER_ID, B_PROXY_ID, WORKER_ID, STORAGE_ID, SALE_PRICE, "
              "SALE_PRICE_CURR_ID, COMMENT) VALUES (11, 1, 0, 0, 0, 'XTA11', 301, 302, 1001, 2, 1500.5, 810, '')");
    c.execute("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, VIN) VALUES (12, 0, 0, 0, 0, 'XTA12')");
    c.execute("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, SUMM, COMMENT) VALUES (71, 11, 301, 1, 100, 'аванс')");
    c.execute("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, SUMM, COMMENT) VALUES (72, 11, 301, 1, 200, 'остаток')");
    c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, EDIT_LINK) VALUES (81, 11, 'Коврики', 1, 50, 3)");
    CurrentUserID = 1001;
  }
  void TearDown() override {
    CurrentUserID = 0;
    closeDataModule();
  }
};

TEST_F(CarXml, TwoSelectedCarsInSelectionOrderLocksReleasedNoSecrets) {
  FixedSelection selection({12, 11});
  const QByteArray bytes = ExportCarsXML(selection);
  const QString xml = QString::fromUtf8(bytes);
  ASSERT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes.constData();
  EXPECT_TRUE(xml.contains(QStringLiteral("<exp db_version=\"2004.42\" data_type=\"cars\" db_uid=\"") + CurrentDBUID + u'"'))
      << bytes.constData();
  const qsizetype second = xml.indexOf(QStringLiteral("<car id=\"11\">"));
  EXPECT_GT(second, xml.indexOf(QStringLiteral("<car id=\"12\">")));
  EXPECT_EQ(xml.count(QStringLiteral("<car ")), 2);

  const QString car11 = xml.mid(second);
  EXPECT_TRUE(car11.contains(QStringLiteral("<buyer id=\"301\">")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<disc id=\"5\">")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<discount>3,5</discount>")));
  EXPECT_EQ(car11.count(QStringLiteral("<payments>")), 1);
  EXPECT_TRUE(car11.contains(QStringLiteral("<comment>аванс</comment>")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<b_proxy id=\"302\">")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<sale_price>1500,5</sale_price>")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<sale_price_curr id=\"810\">")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<storage id=\"2\">\n      <name>Основной склад</name>")));
  EXPECT_TRUE(car11.contains(QStringLiteral("<complect_item id=\"81\">")));
  EXPECT_FALSE(car11.contains(QStringLiteral("<edit_link>")));
  EXPECT_FALSE(xml.contains(QStringLiteral("<parent_id>")));
  EXPECT_FALSE(xml.contains(QStringLiteral("<comment/>")));  // the empty comment of the car
  EXPECT_FALSE(xml.mid(0, second).contains(QStringLiteral("<buyer")));
  EXPECT_FALSE(xml.mid(0, second).contains(QStringLiteral("<complect")));

  // The worker by id and name, nothing else of the user.
  EXPECT_TRUE(car11.contains(QStringLiteral("<worker id=\"1001\">\n      <name>Иванов</name>\n    </worker>")));
  EXPECT_FALSE(xml.contains(QStringLiteral("A1B2C3D4")));
  EXPECT_FALSE(xml.contains(QStringLiteral("Менеджер")));

  // The cars are free for other workstations again, and the selection is gone.
  auto& c = db_.connection();
  EXPECT_EQ(VarToIntDef(c.scalar("SELECT COUNT(*) FROM USERS_LOCKS")), 0);
  EXPECT_EQ(VarToIntDef(c.scalar("SELECT COUNT(*) FROM USERSEL")), 0);
}

}  // namespace
