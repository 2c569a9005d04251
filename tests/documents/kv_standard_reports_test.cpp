// The standard reports and exports that ship with the program: every definition file the
// upgrade installs reads into a database, every report's master query runs on the current
// structure and finds the rows of a small dealership, every report layout prepares over them,
// and every export stylesheet transforms the car XML.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include "bench/data_gen.h"
#include "core/helpers/ub_global_tools.h"
#include "documents/kv_car_xml.h"
#include "documents/kv_def_files.h"
#include "documents/kv_excel_events.h"
#include "documents/kv_export.h"
#include "documents/kv_report_funcs.h"
#include "documents/kv_reps.h"
#include "documents/ub_word_document.h"
#include "platform/codec/cp1251.h"
#include "platform/expr/datasets.h"
#include "platform/report/engine.h"
#include "platform/report/render.h"
#include "platform/sheet/workbook.h"
#include "tests/platform/docx_fixture.h"
#include "tests/support/dm_fixture.h"

namespace {

QVariant firstValue(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  q.first();
  return q.eof() ? QVariant() : q.value(0);
}

const QString kContent = QStringLiteral(DILERIX_CONTENT_DIR);
const QString kPacked = QStringLiteral(DILERIX_PACKED_CONTENT_DIR);

// The definition files of one kind in the order the upgrade reads their folders: the
// conversion first, then the steps by number.
QStringList definitionFiles(const QString& kind) {
  QDir root(kContent + QStringLiteral("/update/") + kind);
  QStringList steps = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(steps.begin(), steps.end(), [](const QString& a, const QString& b) {
    return a.section(u'.', 1).toInt() < b.section(u'.', 1).toInt();
  });
  QStringList files;
  for (const QString& step : steps) {
    QDir dir(root.filePath(step));
    for (const QString& f : dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name))
      files << dir.filePath(f);
  }
  return files;
}

// The pages of a report's layout over the open report query, as the reports window prepares
// them: the query as its "frdsReport", the generator's variables and the report functions.
report::PreparedReport preparePages(const report::Layout& layout, db::Query& report, const TubWordDocument& wd) {
  expr::DatasetRegistry datasets;
  expr::QueryDataset frds(report);
  datasets.add(QStringLiteral("dmMain"), QStringLiteral("frdsReport"), &frds);
  report::Environment env;
  env.datasets = &datasets;
  env.owner = QStringLiteral("dmMain");
  for (const TwdVariable& v : wd.Variables) env.variables.append({v.name, v.value});
  env.userFunction = frReportUserFunction;
  return report::prepare(layout, env);
}

class StandardReports : public testing_support::DataModuleTest {
 protected:
  void SetUp() override {
    openDataModule();
    docs_ = std::make_unique<TdmDocuments>(*dm_);  // the data module's datasets by name
    RegisterUBAddFunc();
  }
  void TearDown() override {
    UnregisterUBAddFunc();
    docs_.reset();
    closeDataModule();
  }

  std::unique_ptr<TdmDocuments> docs_;

  db::Connection& c() { return dm_->dbMain; }

  void importAll() {
    for (const QString& kind : {QStringLiteral("reps"), QStringLiteral("exports")}) {
      const QStringList files = definitionFiles(kind);
      ASSERT_FALSE(files.isEmpty()) << kind.toStdString();
      for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_NO_THROW(ImportDefinitionFile(c(), kind == u"reps" ? DefinitionKind::Reports : DefinitionKind::Exports,
                                             file, true));
      }
    }
  }

  // A dealership in 2026: a car in stock, one on order, one reserved, a car of its own and a
  // commission car sold, their payments, charges and the blanks used for them.
  void fillDealership() {
    const char* statements[] = {
        "INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (1, 'ООО Автосалон', 0)",
        "INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE, PHONE, CITY, FULL_ADDR) "
        "VALUES (2, 'Иванов Иван Иванович', 2, '+7 846 111-22-33', 'Самара', 'Самара, ул. Ленина, 1')",
        "INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (3, 'ЗАО Автоимпорт', 0)",
        "INSERT INTO CONTRAGENTS (ID, NAME, P_TYPE) VALUES (4, 'Петров Петр Петрович', 2)",
        "INSERT INTO SKLAD (ID, NAME) VALUES (1, 'Основной склад')",
        "INSERT INTO WORKERS (ID, NAME) VALUES (1, 'Сидоров С.С.')",
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA, MODEL, MARKA_MODEL, "
        "VIN, PROD_YEAR, COLOR, STORAGE_ID, SUPPLIER_ID, IN_DATE, IN_PRICE, IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, "
        "OUT_PRICE, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE, IN_PRICELIST) VALUES (10, 0, 1, 0, 0, 0, 'LADA', 'Vesta', "
        "'LADA Vesta', 'XTA00000000000010', 2025, 'белый', 1, 3, '10.02.2026', 900000, 643, 1, 1100000, 643, 1, 1)",
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA, MODEL, MARKA_MODEL, "
        "VIN, PROD_YEAR, COLOR, STORAGE_ID, SUPPLIER_ID, SELLER_ID, BUYER_ID, WORKER_ID, IN_DATE, SALE_DATE, IN_PRICE, "
        "IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, SALE_PRICE, SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE, PROP_DOC_NAME, "
        "PROP_DOC_N) VALUES (11, 1, 1, 0, 0, 0, 'LADA', 'Granta', 'LADA Granta', 'XTA00000000000011', 2025, 'серый', "
        "1, 3, 1, 2, 1, '05.01.2026', '20.03.2026', 700000, 643, 1, 850000, 643, 1, 'справка-счет', '000101')",
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA, MODEL, MARKA_MODEL, "
        "VIN, PROD_YEAR, SUPPLIER_ID, SELLER_ID, BUYER_ID, WORKER_ID, IN_DATE, SALE_DATE, IN_PRICE, IN_PRICE_CURR_ID, "
        "IN_PRICE_CURR_RATE, SALE_PRICE, SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE) VALUES (12, 1, 2, 0, 0, 1, "
        "'Toyota', 'Camry', 'Toyota Camry', 'JTN00000000000012', 2019, 4, 1, 2, 1, '01.02.2026', '01.04.2026', "
        "1500000, 643, 1, 1650000, 643, 1)",
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA, MODEL, MARKA_MODEL, "
        "VIN, STORAGE_ID, SUPPLIER_ID, OUT_PRICE, OUT_PRICE_CURR_ID, OUT_PRICE_CURR_RATE, IN_PRICELIST) VALUES (13, 2, "
        "1, 0, 0, 0, 'Kia', 'Rio', 'Kia Rio', 'Z9400000000000013', 1, 3, 1300000, 643, 1, 1)",
        "INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA, MODEL, MARKA_MODEL, "
        "VIN, STORAGE_ID, SUPPLIER_ID, BUYER_ID, IN_DATE, IN_PRICE, IN_PRICE_CURR_ID, IN_PRICE_CURR_RATE, SALE_PRICE, "
        "SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE) VALUES (14, 3, 1, 0, 0, 0, 'LADA', 'Niva', 'LADA Niva', "
        "'XTA00000000000014', 1, 3, 2, '01.03.2026', 800000, 643, 1, 950000, 643, 1)",
        "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED, "
        "MONEY_TYPE, COMMENT) VALUES (21, 11, 2, 1, '20.03.2026', 500000, 643, 1, 1, 0, 'первый взнос')",
        "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED, "
        "MONEY_TYPE) VALUES (22, 11, 3, -1, '25.03.2026', 300000, 643, 1, 1, 1)",
        "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED, "
        "MONEY_TYPE) VALUES (23, 12, 4, -1, '05.04.2026', 1000000, 643, 1, 1, 0)",
        "INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, CURR_RATE, IS_PAYED, "
        "MONEY_TYPE) VALUES (24, 14, 2, 1, '15.03.2026', 300000, 643, 1, 0, 0)",
        "INSERT INTO CAR_CHARGES (ID, CAR_ID, NAME, AMOUNT, IS_DAILY) VALUES (31, 11, 'Предпродажная подготовка', 5000, 0)",
        "INSERT INTO CAR_CHARGES (ID, CAR_ID, NAME, AMOUNT, IS_DAILY) VALUES (32, 11, 'Хранение', 100, 1)",
        "INSERT INTO CAR_COMPLECT (ID, CAR_ID, NAME, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC) "
        "VALUES (41, 10, 'Коврики салона', 1, 3000, 1, 0)",
        "INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS, USE_DATE, PRICE_IN) "
        "VALUES (51, '000101', 'справка-счет', 1, '20.03.2026', 50)",
        "INSERT INTO STRICTDOCS (ID, NUMBER, DOC_TYPE, STATUS, USE_DATE, PRICE_IN, COMMENT) "
        "VALUES (52, '000102', 'справка-счет', 2, '25.03.2026', 50, 'испорчен при заполнении')",
    };
    for (const char* s : statements) c().execute(QString::fromUtf8(s));
  }

  // What a user leaves in the inputs: the seller, the only storage, the first item of a fixed
  // list, the initial texts, every box ticked.
  QList<RepVarValue> inputs(int repID) {
    db::Query q(c());
    q.setSql(QStringLiteral("SELECT * FROM REP_FIELDS WHERE REP_ID = %1 ORDER BY ID").arg(repID));
    q.open();
    QList<RepVarValue> values;
    for (q.first(); !q.eof(); q.next()) {
      RepVarValue v;
      v.id = q.value(QStringLiteral("ID")).toInt();
      v.name = q.value(QStringLiteral("VAR_NAME")).toString().trimmed();
      v.type = q.value(QStringLiteral("FIELD_TYPE")).toString();
      v.defValue = q.value(QStringLiteral("DEF_VALUE")).toString();
      v.hasInput = v.type != u"variable";
      const QString table = q.value(QStringLiteral("COMBO_TABLE")).toString().toLower();
      QString def = v.defValue;
      if (def.startsWith(u'\'') && def.endsWith(u'\'') && def.size() >= 2) def = def.mid(1, def.size() - 2);
      if (v.type == u"list") {
        if (table == u"ca_v") {
          v.listID = 1;
          v.text = QStringLiteral("ООО Автосалон");
        } else if (table.startsWith(u"sklad")) {
          v.listID = 1;
          v.text = QStringLiteral("Основной склад");
        } else {
          EXPECT_TRUE(table.isEmpty()) << v.name.toStdString();
          v.text = q.value(QStringLiteral("COMBO_FIELD")).toString().section(u';', 0, 0);
        }
        v.listIndex = 0;
      } else if (v.type == u"boolean") {
        v.checked = true;
      } else {
        v.text = def;
      }
      values << v;
    }
    return values;
  }

  // The standard definitions as a new database holds them: each once, under its standard id.
  void installAsNewDatabase() { ASSERT_GT(InstallStandardDefinitions(c(), kPacked + QStringLiteral("/update")), 0); }

  // The rows a standard report's master query finds, with the inputs a user leaves.
  std::vector<std::pair<int, double>> reportRows(const QString& name, const QString& value) {
    const int id = firstValue(c(), QStringLiteral("SELECT ID FROM REPS_INFO WHERE NAME = '%1'").arg(name)).toInt();
    EXPECT_GT(id, 0) << name.toStdString();
    TubWordDocument wd(QStringLiteral("dmMain"));
    const QString sql = BuildReportQuery(wd, id, firstValue(c(), QStringLiteral("SELECT SQL FROM REPS_INFO WHERE ID = %1").arg(id)).toString(),
                                         RepPeriod{}, inputs(id));
    db::Query& report = dm_->report;
    OpenReportQuery(report, sql);
    std::vector<std::pair<int, double>> rows;
    for (report.first(); !report.eof(); report.next())
      rows.push_back({report.value(QStringLiteral("ID")).toInt(), value.isEmpty() ? 0 : report.value(value).toDouble()});
    report.close();
    return rows;
  }
};

TEST_F(StandardReports, DefinitionsInstallAndEveryReportFindsTheDealershipsRows) {
  importAll();
  fillDealership();

  // Standard ids: the later files replace the conversion's reports under their own ids.
  EXPECT_EQ(firstValue(c(), QStringLiteral("SELECT COUNT(*) FROM EXPORTS WHERE ID BETWEEN 1 AND 9999")).toInt(), 2);
  db::Query reps(c());
  reps.setSql(QStringLiteral("SELECT ID, NAME, FILE_PATH, SQL FROM REPS_INFO WHERE ID BETWEEN 1 AND 9999 ORDER BY ID"));
  reps.open();
  struct Rep {
    int id;
    QString name, file, sql;
  };
  std::vector<Rep> list;
  for (reps.first(); !reps.eof(); reps.next())
    list.push_back({reps.value(0).toInt(), reps.value(1).toString(), reps.value(2).toString(), reps.value(3).toString()});
  EXPECT_EQ(list.size(), 23u);
  QSet<QString> names;
  for (const Rep& r : list) names.insert(r.name);
  EXPECT_EQ(names.size(), int(list.size())) << "a report name stands twice";

  RepPeriod period;
  period.date1 = QDate(2026, 1, 1);
  period.date2 = QDate(2026, 12, 31);
  period.condition = QStringLiteral(" BETWEEN ") + SqlDate(period.date1) + QStringLiteral(" AND ") + SqlDate(period.date2);
  period.caption = QStringLiteral(" с 01.01.2026 по 31.12.2026");

  for (const Rep& r : list) {
    SCOPED_TRACE(r.name.toStdString());
    TubWordDocument wd(QStringLiteral("dmMain"));
    const QString sql = BuildReportQuery(wd, r.id, r.sql, period, inputs(r.id));
    EXPECT_FALSE(sql.contains(u'%')) << sql.toStdString();
    db::Query& report = dm_->report;
    ASSERT_NO_THROW(OpenReportQuery(report, sql)) << sql.toStdString();
    int rows = 0;
    for (report.first(); !report.eof(); report.next()) ++rows;
    EXPECT_GT(rows, 0);

    if (r.file.endsWith(QLatin1String(".xlsx"))) {
      // One row per record under the captions, the report's name at the top.
      QTemporaryDir out;
      TdmExcelReport er1(wd);
      sheet::FillResult built;
      ASSERT_NO_THROW(built = er1.Build(kPacked + QStringLiteral("/reps/") + r.file,
                                        AppDatasets().find(QStringLiteral("dmMain"), QStringLiteral("report")),
                                        out.filePath(QStringLiteral("out.xlsx"))));
      EXPECT_EQ(built.records, rows);
      sheet::Workbook book(out.filePath(QStringLiteral("out.xlsx")));
      EXPECT_EQ(book.cellText(1, 1, 1), r.name);
      report.first();
      EXPECT_EQ(book.cellText(1, 5, 2), report.value(QStringLiteral("MARKA_MODEL")).toString());
      report.close();
      continue;
    }
    ASSERT_TRUE(r.file.endsWith(QLatin1String(".frf"))) << r.file.toStdString();
    report::Layout layout;
    ASSERT_NO_THROW(layout = report::loadLayout(kContent + QStringLiteral("/reps/") + r.file));
    report::PreparedReport pages;
    try {
      pages = preparePages(layout, report, wd);
    } catch (const report::Error& e) {
      ADD_FAILURE() << e.message().toStdString() << " in " << e.objectName().toStdString() << ": "
                    << e.expression().toStdString();
    }
    ASSERT_FALSE(pages.pages.empty());
    QString shown;
    for (const auto& page : pages.pages)
      for (const report::ReportObject& o : page.objects) shown += o.text + u'\n';
    // The records reach the pages: the first record's car, or blank, is printed.
    report.first();
    const QString key = report.hasField(QStringLiteral("MARKA_MODEL")) ? QStringLiteral("MARKA_MODEL") : QStringLiteral("NUMBER");
    EXPECT_TRUE(shown.contains(report.value(key).toString())) << shown.toStdString();
    report.close();
  }
}

TEST_F(StandardReports, ExportsTransformTheCarXml) {
  importAll();
  fillDealership();
  // Every car's record names a committent (its supplier); car 12 is on commission. Car 13 is
  // priced in the directory's rouble of code RUR.
  c().execute(QStringLiteral("UPDATE MAINBASE SET OUT_PRICE_CURR_ID = 810 WHERE ID = 13"));
  const QByteArray source = CarsXmlDocument({10, 11, 12, 13});
  ASSERT_FALSE(source.isEmpty());
  db::Query q(c());
  q.setSql(QStringLiteral("SELECT ID, XSLT_FILE, IS_XML_RESULT FROM EXPORTS ORDER BY ID"));
  q.open();
  QMap<int, QByteArray> results;
  for (q.first(); !q.eof(); q.next()) {
    const QString xsl = kContent + QStringLiteral("/exports/") + q.value(1).toString();
    SCOPED_TRACE(xsl.toStdString());
    ASSERT_TRUE(QFileInfo(xsl).isFile());
    try {
      results[q.value(0).toInt()] = TransformXml(source, {}, xsl, q.value(2).toInt() == 1);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  ASSERT_EQ(results.size(), 2);
  // The full information: an HTML page in the workstation's code page with every car.
  const QString html = QString::fromLocal8Bit(results[1]);
  const QByteArray html1251 = results[1];
  EXPECT_TRUE(html1251.contains("charset=windows-1251"));
  for (const char* vin : {"XTA00000000000010", "XTA00000000000011", "Z9400000000000013"})
    EXPECT_TRUE(html1251.contains(vin)) << vin;
  // The portal's offers: the cars for sale only, the sold one left out.
  const QString offers = QString::fromUtf8(results[2]);
  EXPECT_TRUE(offers.contains(QStringLiteral("<vin>XTA00000000000010</vin>")));
  EXPECT_TRUE(offers.contains(QStringLiteral("<vin>Z9400000000000013</vin>")));
  EXPECT_TRUE(offers.contains(QStringLiteral("<item>Коврики салона</item>")));
  EXPECT_FALSE(offers.contains(QStringLiteral("XTA00000000000011")));
  EXPECT_TRUE(offers.contains(QStringLiteral("<state>в пути</state>")));
  // The portal reads the codes in force: the rouble as RUB, also where the directory keeps RUR.
  EXPECT_EQ(offers.count(QStringLiteral("currency=\"RUB\"")), 2) << offers.toStdString();
  EXPECT_FALSE(offers.contains(QStringLiteral("RUR")));
  // Only the commission car names its committent; the others their supplier.
  const QString page = cp1251::decode(html1251);
  EXPECT_EQ(page.count(QStringLiteral("<h3>Комитент</h3>")), 1);
  EXPECT_EQ(page.count(QStringLiteral("<h3>Поставщик</h3>")), 3);
}

TEST_F(StandardReports, ConversionReportsTakeTheFirstIdsInOrder) {
  // The conversion installs its reports under new ids in file order; the first upgrade step
  // then numbers them from 1, which the later files' standard ids continue.
  c().execute(QStringLiteral("SET GENERATOR REPS_INFO_ID TO 10000"));
  ImportDefinitionFile(c(), DefinitionKind::Reports, kContent + QStringLiteral("/update/reps/2004.0/default_reports.xml"), true);
  const QStringList expected = {QStringLiteral("Реализация"), QStringLiteral("Отчет по прибыли"),
                                QStringLiteral("Отчет по движению товара"), QStringLiteral("Состояние склада"),
                                QStringLiteral("Прайс-лист (общий)"), QStringLiteral("Прайс-лист (по складу)")};
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_EQ(firstValue(c(), QStringLiteral("SELECT NAME FROM REPS_INFO WHERE ID = %1").arg(10001 + i)).toString(),
              expected[i]);
  // The same reports in the later files keep those numbers.
  for (const QString& file : definitionFiles(QStringLiteral("reps"))) {
    if (file.contains(QLatin1String("/2004.0/"))) continue;
    const int pos = expected.indexOf(QFileInfo(file).completeBaseName());
    if (pos < 0) continue;
    SCOPED_TRACE(file.toStdString());
    ImportDefinitionFile(c(), DefinitionKind::Reports, file, true);
    EXPECT_EQ(firstValue(c(), QStringLiteral("SELECT NAME FROM REPS_INFO WHERE ID = %1").arg(pos + 1)).toString(),
              expected[pos]);
  }
}

TEST(StandardReportFiles, EarlyStepsFitTheColumnsOfTheirVersion) {
  // Until the query became a text blob (step 15) it was a text of 1024 characters, and the
  // list source of a variable one of 50 until step 11: a longer value fails the step.
  for (const QString& file : definitionFiles(QStringLiteral("reps"))) {
    const int step = QFileInfo(file).dir().dirName().section(u'.', 1).toInt();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      const QString name = xml.name().toString();
      if (name != u"SQL" && name != u"COMBO_FIELD") continue;
      const QString value = xml.readElementText().replace(u'\n', QStringLiteral("\r\n"));
      if (name == u"SQL" && step < 15) {
        EXPECT_LE(value.size(), 1024) << file.toStdString();
      }
      if (name == u"COMBO_FIELD" && step < 11) {
        EXPECT_LE(value.size(), 50) << file.toStdString();
      }
    }
    EXPECT_FALSE(xml.hasError()) << file.toStdString();
  }
}


// "Состояние склада" offers every warehouse first and chooses it; the reserve is counted in, as
// the definition's initial value says.
TEST_F(StandardReports, StockReportStartsWithEveryWarehouse) {
  installAsNewDatabase();
  fillDealership();
  c().execute(QStringLiteral("INSERT INTO SKLAD (ID, NAME) VALUES (2, 'Площадка')"));
  c().execute(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, "
                             "MARKA_MODEL, STORAGE_ID, IN_DATE) VALUES (15, 0, 1, 0, 0, 0, 'Kia Ceed', 2, '01.03.2026')"));
  CurrentUserID = 1;
  TfmReps w;
  w.show();
  const auto found = w.tvReps->findItems(QStringLiteral("Состояние склада"), Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  w.tvReps->setCurrentItem(found[0]);
  auto* storage = w.pnVars->findChild<QComboBox*>(QStringLiteral("var_storage"));
  auto* reserve = w.pnVars->findChild<QCheckBox*>(QStringLiteral("var_with_reserve"));
  ASSERT_TRUE(storage && reserve);
  EXPECT_EQ(storage->count(), 3);
  EXPECT_EQ(storage->currentText(), QStringLiteral("<все склады>"));
  EXPECT_EQ(storage->currentIndex(), 0);
  EXPECT_TRUE(reserve->isChecked());
  const auto cars = [&] {
    w.SetReportVariables();
    db::Query& report = dm_->report;
    OpenReportQuery(report, w.MasterSQL);
    QList<int> ids;
    for (report.first(); !report.eof(); report.next()) ids << report.value(QStringLiteral("ID")).toInt();
    report.close();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(cars(), (QList<int>{10, 14, 15}));  // both warehouses, the reserved car too
  storage->setCurrentIndex(storage->findText(QStringLiteral("Площадка")));
  EXPECT_EQ(cars(), QList<int>{15});
  reserve->setChecked(false);
  storage->setCurrentIndex(0);
  EXPECT_EQ(cars(), (QList<int>{10, 15}));
}

// The kopeck that converting a price and its payments in another currency leaves is no debt;
// two kopecks are.
TEST_F(StandardReports, DebtsReportsLeaveOutTheRoundingKopeck) {
  installAsNewDatabase();
  fillDealership();
  c().execute(QStringLiteral("INSERT INTO DIR_CURR (ID, ABBR, NAME, IS_ENABLED, IS_DEFAULT) VALUES (840, 'USD', 'Доллар', 1, 0)"));
  struct Sale {
    int car;
    double price;
    int curr;
    double rate;
    std::vector<double> paid;
  } sales[] = {
      {16, 333.33, 840, 93.175, {111.11, 111.11, 111.11}},  // 31 058,02 due, 31 058,01 paid
      {17, 1000.02, 643, 1, {1000}},
      {18, 1000, 643, 1, {1000}},
  };
  int payment = 100;
  for (const Sale& sale : sales) {
    c().execute(QStringLiteral("INSERT INTO MAINBASE (ID, PLACE_ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP, IS_USED, MARKA_MODEL, "
                               "BUYER_ID, SALE_DATE, SALE_PRICE, SALE_PRICE_CURR_ID, SALE_PRICE_CURR_RATE) VALUES (%1, 1, 1, 0, 0, "
                               "0, 'Авто', 2, '01.04.2026', %2, %3, %4)")
                    .arg(sale.car)
                    .arg(sale.price, 0, 'f', 2)
                    .arg(sale.curr)
                    .arg(sale.rate, 0, 'f', 3));
    for (double sum : sale.paid)
      c().execute(QStringLiteral("INSERT INTO PAYMENTS (ID, CAR_ID, CONTRAGENT_ID, PAY_DIR, PAYMENT_DATE, SUMM, CURR_ID, "
                                 "CURR_RATE, IS_PAYED, MONEY_TYPE) VALUES (%1, %2, 2, 1, '01.04.2026', %3, %4, %5, 1, 0)")
                      .arg(payment++)
                      .arg(sale.car)
                      .arg(sum, 0, 'f', 2)
                      .arg(sale.curr)
                      .arg(sale.rate, 0, 'f', 3));
  }
  QList<int> debtors;
  for (const auto& [id, debt] : reportRows(QStringLiteral("Отчет по долгам покупателей"), QStringLiteral("DEBT_NAT"))) {
    debtors << id;
    EXPECT_GT(debt, 0.015) << id;
  }
  EXPECT_TRUE(debtors.contains(17));
  EXPECT_FALSE(debtors.contains(16));
  EXPECT_FALSE(debtors.contains(18));
  EXPECT_TRUE(debtors.contains(14));  // the reserved car's unpaid 300 000 stays
}

// The price list: a long equipment text gets the row height its lines need, and the total's
// caption has room of its own.
TEST_F(StandardReports, PriceListRowsFitTheirText) {
  installAsNewDatabase();
  fillDealership();
  c().execute(QStringLiteral("UPDATE MAINBASE SET PL_COMPLECTAUTO = 'Коврики в салон, коврик в багажник, сигнализация "
                             "StarLine A93, тонировка задних стекол, защита картера, брызговики' WHERE ID = 13"));
  const int id = firstValue(c(), QStringLiteral("SELECT ID FROM REPS_INFO WHERE NAME = 'Прайс-лист (общий)'")).toInt();
  TubWordDocument wd(QStringLiteral("dmMain"));
  OpenReportQuery(dm_->report, BuildReportQuery(wd, id, firstValue(c(), QStringLiteral("SELECT SQL FROM REPS_INFO WHERE ID = %1").arg(id)).toString(),
                                                 RepPeriod{}, inputs(id)));
  QTemporaryDir out;
  TdmExcelReport er1(wd);
  const sheet::FillResult built = er1.Build(kPacked + QStringLiteral("/reps/Прайс-лист (общий).xlsx"),
                                            AppDatasets().find(QStringLiteral("dmMain"), QStringLiteral("report")),
                                            out.filePath(QStringLiteral("out.xlsx")));
  dm_->report.close();
  ASSERT_EQ(built.records, 2);
  sheet::Workbook book(out.filePath(QStringLiteral("out.xlsx")));
  int longRow = 0;
  for (int r = 5; r <= 6; ++r)
    if (book.cellText(1, r, 9).contains(QStringLiteral("StarLine"))) longRow = r;
  ASSERT_GT(longRow, 0);
  EXPECT_EQ(book.cellText(1, 7, 2), QStringLiteral("Всего:"));
  EXPECT_EQ(book.cellFormula(1, 7, 3), QStringLiteral("COUNTA(B5:B6)"));
  // The sheet's rows as written: the long text's row is three lines high at least, the other
  // keeps the sheet's own height.
  const QString xml = QString::fromUtf8(docx_fixture::readZipPart(out.filePath(QStringLiteral("out.xlsx")), QStringLiteral("xl/worksheets/sheet1.xml")));
  const QRegularExpression row(QStringLiteral("<row r=\"(\\d+)\"( ht=\"([0-9.]+)\" customHeight=\"1\")?"));
  QMap<int, double> heights;
  for (auto it = row.globalMatch(xml); it.hasNext();) {
    const auto m = it.next();
    heights[m.captured(1).toInt()] = m.captured(3).toDouble();
  }
  EXPECT_GE(heights.value(longRow), 3 * 12.75) << xml.toStdString();
  EXPECT_EQ(heights.value(longRow == 5 ? 6 : 5), 0.0);
}

// "Отчет АвтоВАЗ" on its defaults over the demonstration data, where the make is spelled
// "ЛАДА", and over cars spelled "LADA": either spelling finds both, another make finds neither.
// Every VIN and body number (17 characters) prints whole in its column, as does every other
// text of the report.
TEST_F(StandardReports, AvtoVazReportFindsLadaInEitherSpellingAndPrintsEveryNumberWhole) {
  bench::GenOptions options;
  options.cars = 400;
  bench::generate(c(), options);
  installAsNewDatabase();
  const QString name = QStringLiteral("Отчет АвтоВАЗ");
  const int id = firstValue(c(), QStringLiteral("SELECT ID FROM REPS_INFO WHERE NAME = '%1'").arg(name)).toInt();
  ASSERT_GT(id, 0);
  const QString sql = firstValue(c(), QStringLiteral("SELECT SQL FROM REPS_INFO WHERE ID = %1").arg(id)).toString();
  RepPeriod period;
  period.date1 = QDate(2000, 1, 1);
  period.date2 = QDate(2030, 12, 31);
  period.condition = QStringLiteral(" BETWEEN ") + SqlDate(period.date1) + QStringLiteral(" AND ") + SqlDate(period.date2);
  auto makes = [&](const QString& make) {
    QList<RepVarValue> values = inputs(id);
    if (!make.isNull())
      for (RepVarValue& v : values)
        if (v.name == u"marka") v.text = make;
    TubWordDocument wd(QStringLiteral("dmMain"));
    db::Query& report = dm_->report;
    OpenReportQuery(report, BuildReportQuery(wd, id, sql, period, values));
    QMap<QString, int> found;
    for (report.first(); !report.eof(); report.next()) ++found[report.value(QStringLiteral("MARKA_MODEL")).toString().section(u' ', 0, 0)];
    report.close();
    return found;
  };
  const int sold = firstValue(c(), QStringLiteral("SELECT COUNT(*) FROM MAINDATA WHERE PLACE_ID = 1 AND MARKA = 'ЛАДА'")).toInt();
  ASSERT_GT(sold, 20);
  EXPECT_EQ(makes({}), (QMap<QString, int>{{QStringLiteral("ЛАДА"), sold}}));  // the default, 'LADA'

  // a dealership that writes the make in Latin letters
  c().execute(QStringLiteral("UPDATE MAINBASE SET MARKA = 'LADA', MARKA_MODEL = 'LADA ' || MODEL "
                             "WHERE PLACE_ID = 1 AND MARKA = 'ЛАДА' AND MOD(ID, 2) = 0"));
  const int latin = firstValue(c(), QStringLiteral("SELECT COUNT(*) FROM MAINDATA WHERE PLACE_ID = 1 AND MARKA = 'LADA'")).toInt();
  ASSERT_GT(latin, 0);
  const QMap<QString, int> both{{QStringLiteral("ЛАДА"), sold - latin}, {QStringLiteral("LADA"), latin}};
  EXPECT_EQ(makes({}), both);
  EXPECT_EQ(makes(QStringLiteral("Лада")), both);
  const QMap<QString, int> kia = makes(QStringLiteral("Kia"));
  EXPECT_EQ(kia.keys(), QStringList{QStringLiteral("Kia")});

  // the pages of the default run
  TubWordDocument wd(QStringLiteral("dmMain"));
  db::Query& report = dm_->report;
  OpenReportQuery(report, BuildReportQuery(wd, id, sql, period, inputs(id)));
  report::Layout layout = report::loadLayout(kContent + QStringLiteral("/reps/Отчет АвтоВАЗ.frf"));
  report::PreparedReport pages;
  ASSERT_NO_THROW(pages = preparePages(layout, report, wd));
  report.close();
  int numbers = 0;
  for (const report::PreparedPage& page : pages.pages)
    for (const report::ReportObject& o : page.objects) {
      if (o.kind != report::ObjectKind::Text || o.text.isEmpty()) continue;
      // measured as the pages are drawn: in tenths of a millimetre, inside half a millimetre each side
      QFont f(o.font.family);
      f.setPixelSize(qRound(o.font.size * 25.4 / 72 * 10));
      f.setBold(o.font.bold);
      f.setItalic(o.font.italic);
      const QFontMetricsF metrics(f);
      for (const QString& word : o.text.split(u' ', Qt::SkipEmptyParts))
        EXPECT_LE(metrics.horizontalAdvance(word) / 10, o.rect.width() - 1) << word.toStdString() << " in " << o.rect.width() << " mm";
      EXPECT_LE(report::textHeight(o, o.text), o.rect.height() + 1e-6) << o.text.toStdString();
      static const QRegularExpression vin(QStringLiteral("^[A-Z0-9]{17}$"));
      if (vin.match(o.text).hasMatch()) ++numbers;
    }
  EXPECT_GE(numbers, 2 * (sold - 1)) << "the VINs and body numbers of the cars sold";
}

}  // namespace
