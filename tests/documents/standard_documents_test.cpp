// The standard documents shipped with the program (bin/update/docs, bin/docs): every file a
// step reads is there and imports, every template opens, a contract filled for a real car
// leaves nothing of the template language behind, and a new database holds them.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "bench/data_gen.h"
#include "documents/kv_def_files.h"
#include "documents/kv_docs.h"
#include "documents/kv_report_funcs.h"
#include "documents/ub_word_document.h"
#include "documents/ubwd_fill.h"
#include "platform/expr/evaluator.h"
#include "platform/wordproc/document.h"
#include "platform/wordproc/package.h"
#include "tests/support/dm_fixture.h"

using testing_support::DataModuleTest;
using testing_support::TestDatabase;

namespace {

const QString kProgram = QStringLiteral(DILERIX_PROGRAM_FOLDER);

// The files the upgrade steps read, folder by folder, as the steps name them.
const std::vector<std::pair<const char*, std::vector<const char*>>> kStepFiles = {
    {"2004.0", {"default_documents.xml"}},
    {"2004.3", {"Справка-счет(трактор).xml"}},
    {"2004.5",
     {"Договор комиссии.xml", "Договор купли-продажи (АвтоВАЗ).xml", "Накладная.xml", "Счет.xml", "Счет-фактура.xml"}},
    {"2004.10", {"Справка-счет.xml"}},
    {"2004.21", {"Заявление в ГАИ(орг.).xml", "Справка-счет(трактор).xml"}},
    {"2004.25", {"Ценник.xml"}},
    {"2004.27", {"Договор комиссии.xml", "Договор купли-продажи (АвтоВАЗ).xml", "Договор купли-продажи (вариант 01).xml"}},
    {"2004.28", {"Накладная.xml"}},
    {"2004.34", {"ТРАНЗИТ.xml"}},
    {"2004.38", {"Накладная ТОРГ-12.xml", "Счет-фактура.xml", "Договор купли-продажи.xml"}},
    {"2004.40", {"Счет на оплату.xml", "Счет на предоплату.xml"}},
    {"2004.41", {"Бланк ОСАГО.xml"}},
    {"2004.42", {"Ценник (комплектация).xml", "Ценник (полный).xml", "Ценник (только цена).xml"}},
};

QString stepFile(const char* step, const char* name) {
  return kProgram + QStringLiteral("/update/docs/") + QString::fromUtf8(step) + u'/' + QString::fromUtf8(name);
}

int count(db::Connection& c, const QString& sql) { return c.scalar(sql).toInt(); }

// What of the template language a filled document must not show.
QString leftovers(const QString& text) {
  static const QRegularExpression marks(QStringLiteral(R"([\[\]]|\{band|ОШИБКА)"));
  QStringList found;
  auto it = marks.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    found << text.mid(std::max<qsizetype>(0, m.capturedStart() - 40), 80);
  }
  return found.join(QStringLiteral(" | "));
}

// The messages of the expressions that failed: the generator attaches each as a comment, also
// where the error text itself is a blank (in a table cell).
QString failures(const QString& file) {
  wordproc::Package package(file);
  const QString part = QStringLiteral("word/comments.xml");
  if (!package.contains(part)) return {};
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  return QString::fromUtf8(package.read(part)).replace(tags, QStringLiteral(" ")).simplified();
}

}  // namespace

TEST(StandardDocuments, EveryStepFileImportsAndItsTemplatesOpen) {
  TestDatabase db;
  db::Connection& c = db.connection();
  QSet<int> ids;
  for (const auto& [step, files] : kStepFiles) {
    for (const char* name : files) {
      const QString file = stepFile(step, name);
      SCOPED_TRACE(file.toStdString());
      ASSERT_TRUE(QFile::exists(file));
      const int before = count(c, QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO"));
      ASSERT_NO_THROW(ImportDefinitionFile(c, DefinitionKind::Documents, file, true));
      // Standard ids only: a file that is read again replaces, never adds.
      EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO WHERE ID NOT BETWEEN 1 AND 9999")), 0);
      EXPECT_GE(count(c, QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO")), before);
    }
  }
  db::Query q(c);
  q.setSql(QStringLiteral("SELECT ID, NAME, FILE_PATH FROM DOCS_INFO ORDER BY ID"));
  q.open();
  int rows = 0;
  for (q.first(); !q.eof(); q.next(), ++rows) {
    const QString name = q.value(QStringLiteral("NAME")).toString();
    SCOPED_TRACE(name.toStdString());
    const int id = q.value(QStringLiteral("ID")).toInt();
    const QString path = kProgram + QStringLiteral("/docs/") + q.value(QStringLiteral("FILE_PATH")).toString();
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    wordproc::Document doc(path);
    EXPECT_GT(doc.paragraphCount(), 3);
    // Every variable the template names is one of the document's or one the window sets.
    QSet<QString> known{QStringLiteral("dilerix_doc_id"), QStringLiteral("dilerix_doc"), QStringLiteral("dilerix_worker_id"),
                        QStringLiteral("dilerix_worker"), QStringLiteral("dilerix_worker_post"), QStringLiteral("dilerix_db_path")};
    db::Query f(c);
    f.setSql(QStringLiteral("SELECT VAR_NAME FROM DOC_FIELDS WHERE DOC_ID=%1").arg(id));
    f.open();
    for (f.first(); !f.eof(); f.next()) known << f.value(QStringLiteral("VAR_NAME")).toString();
    static const QRegularExpression bare(QStringLiteral(R"(\[(?:[TF]\|)?([a-z_][a-z0-9_]*)\])"));
    auto it = bare.globalMatch(doc.text());
    while (it.hasNext()) {
      const auto m = it.next();
      EXPECT_TRUE(known.contains(m.captured(1))) << m.captured(0).toStdString();
    }
  }
  EXPECT_EQ(rows, 22);
}

// Filling through the program's generator with the data module over generated data: the values
// as the documents window keeps them, the common variables, the report functions.
class StandardFill : public DataModuleTest {
 protected:
  void SetUp() override {
    // The data first, then the data module, which reads what was committed before it connected.
    bench::GenOptions options;
    options.cars = 60;
    bench::generate(db_.connection(), options);
    for (const auto& [step, files] : kStepFiles)
      for (const char* name : files)
        ImportDefinitionFile(db_.connection(), DefinitionKind::Documents, stepFile(step, name), true);
    openDataModule();
    RegisterUBAddFunc();
    docs_ = std::make_unique<TdmDocuments>(*dm_, frReportUserFunction);
  }
  void TearDown() override {
    docs_.reset();
    closeDataModule();
  }

  int firstCar(const QString& condition) {
    return db_.connection()
        .scalar(QStringLiteral("SELECT FIRST 1 M.ID FROM MAINBASE M LEFT JOIN CONTRAGENTS C ON C.ID=M.BUYER_ID "
                               "WHERE %1 ORDER BY M.ID").arg(condition))
        .toInt();
  }
  QString value(const QString& sql) { return db_.connection().scalar(sql).toString(); }

  // Fills document docID for the cars and returns the file.
  QString fill(int docID, const QList<int>& cars) {
    QStringList ids;
    for (int id : cars) ids << QString::number(id);
    dm_->selected.close();
    dm_->selected.setSql(QStringLiteral("SELECT * FROM MAINDATA WHERE ID IN (%1) ORDER BY ID").arg(ids.join(u',')));
    dm_->selected.open();
    dm_->selected.last();
    TubWordDocument& wd = DmWordDocument();
    QList<QPair<QString, QString>> values;
    for (const DocVariable& v : ReadDocVariables(docID)) {
      if (v.type == u"variable") continue;
      QString text;
      if (v.type == u"counter") {
        text = QStringLiteral("15");
      } else if (v.type == u"date") {
        text = QDate(2026, 3, 5).toString(QStringLiteral("dd.MM.yyyy"));
      } else {
        try {
          text = wd.Calc(v.defValue).toText();
        } catch (const std::exception&) {
          // As on the window's panel: an initial value that fails is empty.
        }
      }
      values << qMakePair(v.name, text);
    }
    SetCommonVariables(wd, docID, QStringLiteral("DOCS_INFO"));
    SetDocVariables(wd, docID, BuildDocDataXML(values));
    const QString file = dir_.filePath(QStringLiteral("doc%1.docx").arg(docID));
    QFile::remove(file);
    const QString templ = value(QStringLiteral("SELECT FILE_PATH FROM DOCS_INFO WHERE ID=%1").arg(docID));
    if (!QFile::copy(kProgram + QStringLiteral("/docs/") + templ, file)) throw std::runtime_error("no template");
    FillWordTemplate(wd, file);
    return file;
  }

  QTemporaryDir dir_;
  std::unique_ptr<TdmDocuments> docs_;
};

// The contract of sale for sold cars, a private buyer and an organisation: every marker, group
// and band is resolved, and the car's and the parties' data are in it.
TEST_F(StandardFill, ASoldCarGivesACompleteContract) {
  for (int buyerType : {2, 0}) {
    SCOPED_TRACE(testing::Message() << "buyer type " << buyerType);
    const int car = firstCar(
        QStringLiteral("M.PLACE_ID=1 AND M.SELLER_ID IS NOT NULL AND M.SALE_PRICE_NAT>0 AND C.P_TYPE=%1").arg(buyerType));
    ASSERT_GT(car, 0);
    const QString file = fill(1, {car});
    EXPECT_EQ(failures(file), QString());
    wordproc::Document doc(file);
    const QString text = doc.text();
    EXPECT_EQ(leftovers(text), QString());
    EXPECT_TRUE(text.contains(QStringLiteral("№ 15")));
    EXPECT_TRUE(text.contains(QStringLiteral("05 марта 2026 г.")));
    for (const QString& v : {value(QStringLiteral("SELECT VIN FROM MAINBASE WHERE ID=%1").arg(car)),
                             value(QStringLiteral("SELECT MARKA_MODEL FROM MAINBASE WHERE ID=%1").arg(car)),
                             value(QStringLiteral("SELECT C.NAME FROM MAINBASE M JOIN CONTRAGENTS C ON C.ID=M.BUYER_ID WHERE M.ID=%1").arg(car)),
                             value(QStringLiteral("SELECT C.NAME FROM MAINBASE M JOIN CONTRAGENTS C ON C.ID=M.SELLER_ID WHERE M.ID=%1").arg(car))})
      EXPECT_TRUE(text.contains(v)) << v.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" коп.)")));  // the price in words
    // Only the buyer's words of its own kind stay.
    EXPECT_EQ(text.contains(QStringLiteral("гражданин(ка)")), buyerType == 2);
  }
}

// Every standard document for cars that suit it: nothing of the template language is left, and
// the bands give one row per car or per item of equipment.
TEST_F(StandardFill, EveryDocumentFillsCompletely) {
  const QString sold = QStringLiteral("M.PLACE_ID=1 AND M.SELLER_ID IS NOT NULL AND M.SALE_PRICE_NAT>0 AND C.P_TYPE=0");
  const int car = firstCar(sold + QStringLiteral(" AND EXISTS (SELECT 1 FROM CAR_COMPLECT E WHERE E.CAR_ID=M.ID)"));
  const int second = firstCar(sold + QStringLiteral(" AND M.ID>%1").arg(car));
  const int commission = firstCar(QStringLiteral("M.COMMITTENT_ID IS NOT NULL AND M.SELLER_ID IS NOT NULL"));
  const int supplied = firstCar(QStringLiteral("M.SUPPLIER_ID IS NOT NULL AND M.SELLER_ID IS NOT NULL"));
  ASSERT_GT(car, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(commission, 0);
  ASSERT_GT(supplied, 0);
  db::Query q(db_.connection());
  q.setSql(QStringLiteral("SELECT ID, NAME, IS_SINGLE FROM DOCS_INFO ORDER BY ID"));
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    const int id = q.value(QStringLiteral("ID")).toInt();
    const QString name = q.value(QStringLiteral("NAME")).toString();
    SCOPED_TRACE(name.toStdString());
    const bool single = q.value(QStringLiteral("IS_SINGLE")).toInt() == 1;
    QList<int> cars{car};
    if (!single) cars << second;
    else if (name.startsWith(QStringLiteral("Договор комиссии")) || name.startsWith(QStringLiteral("Акт оценки")))
      cars = {commission};
    else if (name.startsWith(QStringLiteral("Договор поставки")))
      cars = {supplied};
    const QString file = fill(id, cars);
    EXPECT_EQ(failures(file), QString());
    wordproc::Document doc(file);
    EXPECT_EQ(leftovers(doc.text()), QString());
    EXPECT_TRUE(doc.text().contains(value(QStringLiteral("SELECT MARKA_MODEL FROM MAINBASE WHERE ID=%1").arg(cars.last()))));
    if (!single) {
      // The second car has its own row.
      EXPECT_TRUE(doc.text().contains(value(QStringLiteral("SELECT VIN FROM MAINBASE WHERE ID=%1").arg(second))));
    }
  }
}

// Price tags: the list price in roubles, whatever currency the car is priced in, the car's
// equipment, and its additional equipment only where it has some.
TEST_F(StandardFill, PriceTagsShowTheRoublePriceAndTheEquipment) {
  const QString stock = QStringLiteral("M.PLACE_ID=0 AND M.OUT_PRICE_CURR_ID=840 AND M.COMPLECT<>''");
  const QString extras = QStringLiteral(" AND EXISTS (SELECT 1 FROM CAR_COMPLECT E WHERE E.CAR_ID=M.ID)");
  const int equipped = firstCar(stock + extras);
  const int plain = firstCar(QStringLiteral("M.PLACE_ID=0 AND M.COMPLECT<>'' AND NOT") + extras.mid(4));
  ASSERT_GT(equipped, 0);
  ASSERT_GT(plain, 0);
  const QString suffix = value(QStringLiteral("SELECT SUFFIX FROM DIR_CURR WHERE ID=(SELECT MIN(ID) FROM DIR_CURR WHERE IS_DEFAULT=1)"));
  for (const char* tag : {"Ценник", "Ценник (комплектация)", "Ценник (полный)", "Ценник (только цена)"}) {
    const int doc = value(QStringLiteral("SELECT ID FROM DOCS_INFO WHERE NAME='%1'").arg(QString::fromUtf8(tag))).toInt();
    ASSERT_GT(doc, 0) << tag;
    const bool listsEquipment = QString::fromUtf8(tag).contains(QStringLiteral("комплектация")) ||
                                QString::fromUtf8(tag).contains(QStringLiteral("полный"));
    for (int car : {equipped, plain}) {
      SCOPED_TRACE(testing::Message() << tag << ", car " << car);
      const QString file = fill(doc, {car});
      EXPECT_EQ(failures(file), QString());
      const QString text = wordproc::Document(file).text();
      EXPECT_EQ(leftovers(text), QString());
      const double price = value(QStringLiteral("SELECT OUT_PRICE_NAT FROM MAINDATA WHERE ID=%1").arg(car)).toDouble();
      EXPECT_TRUE(text.contains(expr::formatFloat(QStringLiteral(",0.00"), price) + suffix)) << text.toStdString();
      EXPECT_FALSE(text.contains(u'$'));
      if (!listsEquipment) continue;
      EXPECT_TRUE(text.contains(value(QStringLiteral("SELECT COMPLECT FROM MAINBASE WHERE ID=%1").arg(car))));
      db::Query items(db_.connection());
      items.setSql(QStringLiteral("SELECT NAME FROM CAR_COMPLECT WHERE CAR_ID=%1").arg(car));
      items.open();
      for (items.first(); !items.eof(); items.next()) EXPECT_TRUE(text.contains(items.value(0).toString()));
      EXPECT_EQ(text.contains(QStringLiteral("Дополнительное оборудование")), car == equipped);
    }
  }
}

// The invoice's column captions break between words: the longest word of every caption fits its
// column (bold 7-point letters, at most 84 twips each, and the cell's margins).
TEST_F(StandardFill, InvoiceCaptionsFitTheirColumns) {
  const QString file = fill(value(QStringLiteral("SELECT ID FROM DOCS_INFO WHERE NAME='Счет-фактура'")).toInt(),
                            {firstCar(QStringLiteral("M.PLACE_ID=1 AND M.SELLER_ID IS NOT NULL AND C.P_TYPE=0"))});
  const QString xml = QString::fromUtf8(wordproc::Package(file).read(QStringLiteral("word/document.xml")));
  const qsizetype table = xml.indexOf(QStringLiteral("<w:tbl>"));
  const QString header = xml.mid(table, xml.indexOf(QStringLiteral("</w:tr>"), table) - table);
  static const QRegularExpression cell(QStringLiteral("<w:tc>.*?</w:tc>"), QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression width(QStringLiteral("<w:tcW w:w=\"(\\d+)\""));
  static const QRegularExpression size(QStringLiteral("<w:sz w:val=\"(\\d+)\""));
  static const QRegularExpression text(QStringLiteral("<w:t[^>]*>([^<]*)</w:t>"));
  int cells = 0;
  for (auto it = cell.globalMatch(header); it.hasNext(); ++cells) {
    const QString c = it.next().captured(0);
    const int twips = width.match(c).captured(1).toInt();
    EXPECT_LE(size.match(c).captured(1).toInt(), 14);
    QString words;
    for (auto t = text.globalMatch(c); t.hasNext();) words += t.next().captured(1) + u' ';
    // A hyphen the caption writes ("Коли-чество") is a place to break as well.
    static const QRegularExpression breaks(QStringLiteral(" |(?<=-)"));
    for (const QString& word : words.split(breaks, Qt::SkipEmptyParts))
      EXPECT_LE(word.size() * 84 + 114, twips) << word.toStdString();
  }
  EXPECT_EQ(cells, 13);
}

// A new database from the tool that makes one and from the tool that fills a demonstration
// database: both hold the standard documents, reports and exports.
class NewDatabase : public ::testing::TestWithParam<bool> {};

TEST_P(NewDatabase, HoldsTheStandardDocuments) {
  const bool generated = GetParam();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("new.gdb"));
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ISC_USER"));
  tool.setProcessEnvironment(env);
  if (generated)
    tool.start(QStringLiteral(DILERIX_GEN), {file, QStringLiteral("--cars"), QStringLiteral("20")});
  else
    tool.start(QStringLiteral(DILERIX_NEWDB), {file});
  ASSERT_TRUE(tool.waitForFinished(120000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  db::Connection c;
  db::ConnectParams p;
  p.database = file;
  const db::ServiceCredentials credentials = testing_support::testCredentials();
  p.user = credentials.user;
  p.password = credentials.password;
  c.open(p);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO WHERE ID BETWEEN 1 AND 22")), 22);
  EXPECT_EQ(c.scalar(QStringLiteral("SELECT NAME FROM DOCS_INFO WHERE ID=1")).toString(), QStringLiteral("Договор купли-продажи"));
  // The contract as the last step that ships it left it, with its variables.
  EXPECT_GT(count(c, QStringLiteral("SELECT COUNT(*) FROM DOC_FIELDS WHERE DOC_ID=1")), 5);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM DOCS_INFO")), 22);
  // Every standard report and export once, under its standard id.
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM REPS_INFO")),
            count(c, QStringLiteral("SELECT COUNT(DISTINCT NAME) FROM REPS_INFO")));
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM REPS_INFO WHERE ID NOT BETWEEN 1 AND 9999")), 0);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM REPS_INFO")), 23);
  EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM EXPORTS")), 2);
  c.close();
}

INSTANTIATE_TEST_SUITE_P(Tools, NewDatabase, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Generated" : "New"; });
