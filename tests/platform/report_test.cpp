// The report engine: its two file formats, preparing pages over a real database, PDF export
// and the preview control driven by keys.

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>

#include "platform/expr/datasets.h"
#include "platform/report/barcode.h"
#include "platform/report/designer.h"
#include "platform/report/engine.h"
#include "platform/report/preview.h"
#include "platform/report/render.h"
#include "platform/report/report.h"
#include "tests/platform/report_layouts.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using report::Band;
using report::BandType;
using report::ObjectKind;
using report::ReportObject;

namespace {

ReportObject text(const QString& name, const QString& memo, double left = 0, double width = 100, double height = 5) {
  ReportObject o;
  o.name = name;
  o.text = memo;
  o.rect = QRectF(left, 0, width, height);
  return o;
}

using report_layouts::band;

// The texts of a page's text objects in the order they were placed.
QStringList texts(const report::PreparedPage& page) {
  QStringList out;
  for (const ReportObject& o : page.objects)
    if (o.kind == ObjectKind::Text) out << o.text;
  return out;
}

}  // namespace

TEST(ReportFormat, LayoutAndPreparedPagesSurviveTheirFiles) {
  report::Layout l;
  l.page = {148, 210, 5, 7, 9, 11};
  l.variables = {{" Dilerix", ""}, {"period_caption", "'с 01.01.2026 по 31.01.2026'"}};
  ReportObject t = text("Memo1", "Итого: [SUM] <&> 'кавычки' \"двойные\"\nвторая строка", 1.5, 60, 12);
  t.format = "#,##0.00";
  t.font = {"DejaVu Serif", 12.5, true, true, true};
  t.align = Qt::AlignRight | Qt::AlignVCenter;
  t.wordWrap = false;
  t.stretch = true;
  t.frame = report::FrameLeft | report::FrameBottom;
  t.lineWidth = 0.5;
  t.fillColor = QColor("#ffeecc");
  t.textColor = QColor("#112233");
  ReportObject pic;
  pic.kind = ObjectKind::Picture;
  pic.name = "Picture1";
  pic.rect = QRectF(0, 0, 20, 20);
  pic.picture = QByteArray("\x89PNG\r\n\x1a\n\0\x01\x02", 11);
  pic.keepAspect = false;
  ReportObject line;
  line.kind = ObjectKind::Line;
  line.rect = QRectF(0, 5, 100, -5);
  ReportObject rect;
  rect.kind = ObjectKind::Rectangle;
  rect.rect = QRectF(1, 1, 10, 10);
  ReportObject check;
  check.kind = ObjectKind::CheckBox;
  check.text = "[cars.\"PRICE\"] > 0";
  check.frame = report::FrameAll;
  ReportObject bar;
  bar.kind = ObjectKind::Barcode;
  bar.barcodeType = "ean13";
  bar.showText = false;
  bar.text = "[cars.\"CODE\"]";
  Band group = band(BandType::GroupHeader, "Group1", 8, {t});
  group.condition = "cars.\"MAKE\"";
  Band footer = band(BandType::GroupFooter, "GroupFooter1", 6);
  footer.group = "Group1";
  footer.newPage = true;
  footer.split = true;
  l.bands = {band(BandType::ReportTitle, "Title", 10, {pic, line, rect}),
             band(BandType::PageHeader, "Header", 5),
             group,
             band(BandType::MasterData, "Master", 7, {check, bar}, "cars"),
             band(BandType::DetailData, "Detail", 4, {}, "fmMail.opts"),
             footer,
             band(BandType::PageFooter, "Footer", 5),
             band(BandType::ReportSummary, "Summary", 5)};

  EXPECT_EQ(report::layoutFromXml(report::layoutToXml(l)), l);
  QTemporaryDir dir;
  const QString file = dir.filePath("Отчет.frf");
  report::saveLayout(l, file);
  EXPECT_EQ(report::loadLayout(file), l);

  report::PreparedReport p;
  p.pages.resize(2);
  p.pages[0].objects = {t, pic, check};
  p.pages[1].width = 297;
  p.pages[1].height = 210;
  p.pages[1].objects = {bar, line};
  report::savePrepared(p, dir.filePath("a.frp"));
  EXPECT_EQ(report::loadPrepared(dir.filePath("a.frp")), p);
}

TEST(ReportFormat, ShippedLayoutsReadAndSaveTheSame) {
  const QDir reps(QStringLiteral(DILERIX_CONTENT_DIR "/reps"));
  const QStringList files = reps.entryList({QStringLiteral("*.frf")}, QDir::Files);
  ASSERT_GT(files.size(), 10);
  for (const QString& name : files) {
    QFile f(reps.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    const report::Layout l = report::layoutFromXml(original);
    const QByteArray saved = report::layoutToXml(l);
    EXPECT_TRUE(report::layoutFromXml(saved) == l) << name.toStdString();
    // a layout that neither stretches nor splits is written as before
    for (const char* attribute : {"stretch=", "split="})
      EXPECT_EQ(saved.contains(attribute), original.contains(attribute)) << name.toStdString() << " " << attribute;
  }
}

// Lengths keep every digit they were read with: a file read and saved again is the same report.
TEST(ReportFormat, NumbersOfManyDigitsSurviveTheirFiles) {
  const QByteArray xml = "<prepared version=\"1\"><page width=\"210.123456789012345\" height=\"297\">"
                         "<line left=\"10\" top=\"20.000000000001\" width=\"190\" height=\"0\" "
                         "linewidth=\"0.88888888888888888888888885\" linecolor=\"#ff0000\"/></page></prepared>";
  const report::PreparedReport p = report::preparedFromXml(xml);
  ASSERT_EQ(p.pages.size(), 1u);
  EXPECT_EQ(p.pages[0].objects.at(0).lineWidth, 0.88888888888888888888888885);
  EXPECT_EQ(report::preparedFromXml(report::preparedToXml(p)), p);
  // Ordinary lengths are written as short as before.
  EXPECT_TRUE(report::preparedToXml(p).contains("left=\"10\" top=\"20.000000000001\" width=\"190\""));
}

// A small page whose file leaves its margins out takes as much of the default margins as it has
// room for, and the layout saved reads back.
TEST(ReportFormat, MarginsLeftOutFitASmallPage) {
  const report::Layout l = report::layoutFromXml("<report version=\"1\"><page width=\"12\" height=\"15\" top=\"2\"/></report>");
  EXPECT_EQ(l.page, (report::PageSetup{12, 15, 6, 2, 6, 7.5}));
  EXPECT_EQ(report::layoutFromXml(report::layoutToXml(l)), l);
}

// A colour keeps what the file can say: its alpha when not opaque, eight bits a channel.
TEST(ReportFormat, ColoursSurviveTheirFiles) {
  const QByteArray xml = "<prepared version=\"1\"><page width=\"210\" height=\"297\">"
                         "<line left=\"0\" top=\"0\" width=\"10\" height=\"0\" linecolor=\"#000008e8\"/>"
                         "<rect left=\"0\" top=\"0\" width=\"5\" height=\"5\" linecolor=\"#fff000fff\" fill=\"transparent\"/>"
                         "</page></prepared>";
  const report::PreparedReport p = report::preparedFromXml(xml);
  ASSERT_EQ(p.pages.at(0).objects.size(), 2u);
  EXPECT_EQ(p.pages[0].objects[0].lineColor.alpha(), 0);
  EXPECT_EQ(p.pages[0].objects[1].lineColor, QColor(255, 0, 255));
  EXPECT_EQ(report::preparedFromXml(report::preparedToXml(p)), p);
  EXPECT_TRUE(report::preparedToXml(p).contains("linecolor=\"#000008e8\""));
  EXPECT_TRUE(report::preparedToXml(p).contains("linecolor=\"#ff00ff\""));
}

// What a kind of object does not use is not read either, as no save would keep it.
TEST(ReportFormat, AttributesOfOtherKindsAreIgnored) {
  const QByteArray xml = "<prepared version=\"1\"><page width=\"210\" height=\"297\">"
                         "<rect left=\"1\" top=\"1\" width=\"5\" height=\"5\" frame=\"15\" font=\"Times\" halign=\"nowhere\">x</rect>"
                         "<picture left=\"1\" top=\"1\" width=\"5\" height=\"5\" linewidth=\"3\" type=\"qr\"></picture>"
                         "</page></prepared>";
  const report::PreparedReport p = report::preparedFromXml(xml);
  ASSERT_EQ(p.pages.at(0).objects.size(), 2u);
  const ReportObject& rect = p.pages[0].objects[0];
  EXPECT_EQ(rect.frame, 0);
  EXPECT_EQ(rect.font.family, QStringLiteral("Arial"));
  EXPECT_TRUE(rect.text.isEmpty());
  EXPECT_EQ(p.pages[0].objects[1].lineWidth, ReportObject().lineWidth);
  EXPECT_EQ(report::preparedFromXml(report::preparedToXml(p)), p);
}

TEST(ReportFormat, MalformedFilesAreRefusedWithoutExpandingAnything) {
  const char* layouts[] = {
      "",
      "not xml at all",
      "<report version=\"1\"><band type=\"MasterData\" name=\"M\">",  // cut short
      "<?xml version=\"1.0\"?><!DOCTYPE report [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
      "<report version=\"1\"><variable name=\"x\">&b;</variable></report>",
      "<?xml version=\"1.0\"?><!DOCTYPE report [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><report version=\"1\">&x;</report>",
      "<report version=\"1\"><variable name=\"x\">&undeclared;</variable></report>",
      "<prepared version=\"1\"/>",  // the other format
      "<report version=\"2\"/>",
      "<report version=\"1\"><script/></report>",
      "<report version=\"1\"><band type=\"Cross\" name=\"B\"/></report>",
      "<report version=\"1\"><band type=\"MasterData\" height=\"-3\"/></report>",
      "<report version=\"1\"><band type=\"MasterData\"><text width=\"1e308\"/></band></report>",
      "<report version=\"1\"><band type=\"MasterData\"><text bold=\"yes\"/></band></report>",
      "<report version=\"1\"><band type=\"MasterData\"><barcode type=\"qr\"/></band></report>",
      "<report version=\"1\"><band type=\"MasterData\"><picture>@@not base64@@</picture></band></report>",
      "<report version=\"1\"><band type=\"MasterData\"><text><b>x</b></text></band></report>",
      "<report version=\"1\">loose text</report>",
      "<report version=\"1\"/><report version=\"1\"/>",
      "<report version=\"1\"><variable name=\" \">1</variable></report>",
  };
  for (const char* xml : layouts) {
    try {
      report::layoutFromXml(QByteArray(xml));
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const report::Error& e) {
      EXPECT_TRUE(e.message().startsWith("Неверный формат файла отчета: ")) << xml << " -> " << e.message().toStdString();
    }
  }
  EXPECT_THROW(report::preparedFromXml("<report version=\"1\"/>"), report::Error);
  EXPECT_THROW(report::loadLayout("/nonexistent/a.frf"), report::Error);
}

TEST(ReportBarcode, CodesCarryTheirCheckDigits) {
  EXPECT_EQ(report::ean13Text("460123456789"), "4601234567893");
  EXPECT_EQ(report::barcodeModules("ean13", "4601234567893").size(), 95u);
  EXPECT_THROW(report::barcodeModules("ean13", "4601234567890"), report::Error);
  EXPECT_THROW(report::barcodeModules("ean13", "46012345678A"), report::Error);
  // start, one symbol per character (two digits per symbol in set C), check, stop
  EXPECT_EQ(report::barcodeModules("code128", "AB-1").size(), 11u * 6 + 13);
  EXPECT_EQ(report::barcodeModules("code128", "123456").size(), 11u * 5 + 13);
  EXPECT_THROW(report::barcodeModules("code128", "Нива"), report::Error);
}

// A master query with a detail query that follows its current record, as the data module
// links them, both registered among the data module's datasets.
class MasterDetailTest : public ::testing::Test {
 protected:
  void link(const QString& masterName, const char* masterSql, const char* detailSql) {
    master_.setSql(QString::fromUtf8(masterSql));
    master_.open();
    detail_.setSql(QString::fromUtf8(detailSql));
    master_.afterScroll = [this](db::Query& q) {
      detail_.close();
      detail_.setParam("ID", q.isEmpty() ? QVariant(0) : q.value("ID"));
      detail_.open();
    };
    master_.first();
    registry_.add("dmMain", masterName, &masterDs_);
    registry_.add("dmMain", "opts", &detailDs_);
    env_.datasets = &registry_;
    env_.owner = "dmMain";
  }

  testing_support::TestDatabase db_;
  db::Query master_{db_.connection()};
  db::Query detail_{db_.connection()};
  expr::QueryDataset masterDs_{master_};
  expr::QueryDataset detailDs_{detail_};
  expr::DatasetRegistry registry_;
  report::Environment env_;
};

class ReportOverDb : public MasterDetailTest {
 protected:
  void SetUp() override {
    link("cars",
         "select 1 as ID, cast('ВАЗ' as varchar(20)) as MAKE, cast('Нива' as varchar(20)) as NAME, "
         "cast(450000.5 as double precision) as PRICE from rdb$database "
         "union all select 2, 'ВАЗ', 'Веста', 900000 from rdb$database "
         "union all select 3, 'ГАЗ', 'Волга', 300000 from rdb$database "
         "union all select 4, 'УАЗ', 'Патриот', 1200000 from rdb$database",
         "select NAME from (select 1 as CAR_ID, cast('Люк' as varchar(20)) as NAME from rdb$database "
         "union all select 1, 'Фаркоп' from rdb$database union all select 3, 'Сигнализация' from rdb$database) "
         "where CAR_ID = :ID");
    env_.now = 46000.5;  // 09.12.2025 12:00
  }
};

TEST_F(ReportOverDb, MasterDetailAndGroupsGiveTheirTextsInOrder) {
  report::Layout l;
  l.variables = {{"title", "'Склад на ' + FORMATDATETIME('dd.mm.yyyy', DATE)"}};
  ReportObject price = text("Price", "[cars.\"PRICE\"]", 100, 40);
  price.format = "#,##0.00";
  Band group = band(BandType::GroupHeader, "GroupMake", 6, {text("MakeHead", "Марка: [cars.\"MAKE\"]")});
  group.condition = "[cars.\"MAKE\"]";
  Band groupFooter = band(BandType::GroupFooter, "GroupMakeFooter", 6, {text("MakeFoot", "Конец [cars.\"MAKE\"]")});
  groupFooter.group = "GroupMake";
  l.bands = {band(BandType::ReportTitle, "Title", 10, {text("Title", "[title]")}),
             band(BandType::PageHeader, "Header", 5, {text("PageNo", "Лист [PAGE#]")}),
             group,
             band(BandType::MasterData, "Master", 6, {text("Car", "[LINE#]. [cars.\"NAME\"]"), price}, "cars"),
             band(BandType::DetailData, "Detail", 5, {text("Opt", "- [opts.\"NAME\"] ([LINE#])")}, "opts"),
             groupFooter,
             band(BandType::ReportSummary, "Summary", 5, {text("End", "Всего машин: [DS_COUNT]")})};
  l.variables.append(report::Variable{"DS_COUNT", "4"});

  const report::PreparedReport p = report::prepare(l, env_);
  ASSERT_EQ(p.pages.size(), 1u);
  EXPECT_EQ(texts(p.pages[0]),
            QStringList({"Склад на 09.12.2025", "Лист 1",
                         "Марка: ВАЗ", "1. Нива", "450\u00a0000,50", "- Люк (1)", "- Фаркоп (2)",
                         "2. Веста", "900\u00a0000,00", "Конец ВАЗ",
                         "Марка: ГАЗ", "3. Волга", "300\u00a0000,00", "- Сигнализация (1)", "Конец ГАЗ",
                         "Марка: УАЗ", "4. Патриот", "1\u00a0200\u00a0000,00", "Конец УАЗ",
                         "Всего машин: 4"}));
  // objects stand on the page: the margin, then the bands one under the other
  EXPECT_EQ(p.pages[0].objects[0].rect, QRectF(10, 10, 100, 5));
  EXPECT_EQ(p.pages[0].objects[1].rect.top(), 20);
  EXPECT_EQ(p.pages[0].objects[2].rect.top(), 25);

  // the report once per car: each copy begins on its own page
  l.bands = {band(BandType::ReportTitle, "Title", 10, {text("Name", "[cars.\"NAME\"] [PAGE#]")})};
  report::PrepareOptions each;
  each.perRecordDataset = "cars";
  const report::PreparedReport copies = report::prepare(l, env_, each);
  ASSERT_EQ(copies.pages.size(), 4u);
  EXPECT_EQ(texts(copies.pages[3]), QStringList({"Патриот 1"}));
}

TEST_F(ReportOverDb, TotalPagesCountsThePagesOfTheFinishedReport) {
  report::Layout l;
  l.page = {100, 60, 5, 5, 5, 5};  // 50 mm of room: a 10 mm footer leaves four 10 mm records a page
  l.bands = {band(BandType::MasterData, "Master", 10, {text("Car", "[cars.\"NAME\"]")}, "cars"),
             band(BandType::PageFooter, "Footer", 10, {text("No", "Страница [PAGE#] из [TOTALPAGES]")}),
             band(BandType::ReportSummary, "Summary", 30, {text("End", "Конец")})};
  const report::PreparedReport p = report::prepare(l, env_);
  ASSERT_EQ(p.pages.size(), 2u);
  EXPECT_EQ(texts(p.pages[0]), QStringList({"Нива", "Веста", "Волга", "Патриот", "Страница 1 из 2"}));
  EXPECT_EQ(texts(p.pages[1]), QStringList({"Конец", "Страница 2 из 2"}));
  EXPECT_EQ(p.pages[1].objects.back().rect.top(), 45);  // the footer sits at the bottom margin
}

TEST_F(ReportOverDb, AFailingExpressionIsNamedToTheCaller) {
  report::Layout l;
  l.bands = {band(BandType::MasterData, "Master", 10, {text("Memo7", "Цена: [cars.\"PRICE\" * cars.\"NOSUCH\"] руб.")}, "cars")};
  try {
    report::prepare(l, env_);
    ADD_FAILURE() << "prepared";
  } catch (const report::Error& e) {
    EXPECT_EQ(e.expression(), "cars.\"PRICE\" * cars.\"NOSUCH\"");
    EXPECT_EQ(e.objectName(), "Memo7");
    EXPECT_TRUE(e.message().contains("cars.\"PRICE\" * cars.\"NOSUCH\"")) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains("Memo7")) << e.message().toStdString();
  }
  l.bands[0].objects[0].text = "[cars.\"NAME\"";
  EXPECT_THROW(report::prepare(l, env_), report::Error);
  l.bands[0].dataset = "nosuch";
  try {
    report::prepare(l, env_);
    ADD_FAILURE() << "prepared";
  } catch (const report::Error& e) {
    EXPECT_EQ(e.message(), "Неизвестный набор данных nosuch (полоса Master)");
  }
}

// Sales of two stores, grouped by store and within it by make. The north's GAZ sold nothing
// that has a price, and only some cars carry options.
class ReportTotals : public MasterDetailTest {
 protected:
  void SetUp() override {
    link("sales",
         "select 1 as ID, cast('Север' as varchar(20)) as STORE, cast('ВАЗ' as varchar(20)) as MAKE, "
         "cast('Нива' as varchar(20)) as NAME, cast(450000.5 as double precision) as PRICE, 1 as QTY from rdb$database "
         "union all select 2, 'Север', 'ВАЗ', 'Веста', 900000.25, 2 from rdb$database "
         "union all select 3, 'Север', 'ГАЗ', 'Волга', cast(null as double precision), 1 from rdb$database "
         "union all select 4, 'Юг', 'ВАЗ', 'Гранта', 0.1, 3 from rdb$database "
         "union all select 5, 'Юг', 'ВАЗ', 'Ларгус', 0.2, 1 from rdb$database "
         "union all select 6, 'Юг', 'УАЗ', 'Патриот', 1200000, 5 from rdb$database",
         "select COST from (select 1 as CAR_ID, cast(1000.5 as double precision) as COST from rdb$database "
         "union all select 1, 2000 from rdb$database union all select 6, 300 from rdb$database) where CAR_ID = :ID");
  }

  // Store and make groups with a footer each, the records with their options, and a summary.
  report::Layout layout(const QString& makeTotals, const QString& storeTotals, const QString& summary) {
    Band store = band(BandType::GroupHeader, "GroupStore", 5, {text("StoreHead", "[sales.\"STORE\"]")});
    store.condition = "sales.\"STORE\"";
    Band make = band(BandType::GroupHeader, "GroupMake", 5, {text("MakeHead", "[sales.\"MAKE\"]")});
    make.condition = "sales.\"MAKE\"";
    Band makeFoot = band(BandType::GroupFooter, "MakeFooter", 5, {text("MakeTotal", makeTotals)});
    makeFoot.group = "GroupMake";
    Band storeFoot = band(BandType::GroupFooter, "StoreFooter", 5, {text("StoreTotal", storeTotals)});
    storeFoot.group = "GroupStore";
    report::Layout l;
    l.page = {210, 1000, 10, 10, 10, 10};
    l.bands = {store, make, band(BandType::MasterData, "Master", 5, {}, "sales"), band(BandType::DetailData, "Options", 5, {}, "opts"),
               makeFoot, storeFoot, band(BandType::ReportSummary, "Summary", 5, {text("Total", summary)})};
    return l;
  }

  // The texts of the named objects in the order they print.
  QStringList printed(const report::Layout& l, const QStringList& names) {
    QStringList out;
    for (const report::PreparedPage& page : report::prepare(l, env_).pages)
      for (const ReportObject& o : page.objects)
        if (names.contains(o.name)) out << o.name + ": " + o.text;
    return out;
  }

};

TEST_F(ReportTotals, FootersTotalTheirOwnGroupAndTheSummaryTheWholeReport) {
  const report::Layout l = layout(
      "[SUM(sales.\"PRICE\")] | [COUNT()] | [COUNT(sales.\"PRICE\")] | [AVG(sales.\"PRICE\")] | [MIN(sales.\"PRICE\")] | "
      "[MAX(sales.\"NAME\")] | [SUM(sales.\"QTY\")] | [SUM(opts.\"COST\", Options)] | [COUNT(Options)]",
      "[SUM(sales.\"PRICE\")] | [COUNT(Master)] | [AVG(sales.\"QTY\")] | [MAX(sales.\"PRICE\", Master)]",
      "[SUM(sales.\"PRICE\")] | [COUNT(Master)] | [COUNT(sales.\"PRICE\")] | [MIN(sales.\"NAME\")] | [SUM(opts.\"COST\", Options)] | "
      "[MIN(3, 7)] [MAX(sales.\"QTY\", 4)]");
  EXPECT_EQ(printed(l, {"MakeTotal", "StoreTotal", "Total"}),
            QStringList({
                "MakeTotal: 1350000,75 | 2 | 2 | 675000,375 | 450000,5 | Нива | 3 | 3000,5 | 2",
                // a group whose prices are all missing: nothing to add, average or compare
                "MakeTotal: 0 | 1 | 0 |  |  | Волга | 1 | 0 | 0",
                "StoreTotal: 1350000,75 | 3 | 1,33333333333333 | 900000,25",
                "MakeTotal: 0,3 | 2 | 2 | 0,15 | 0,1 | Ларгус | 4 | 0 | 0",
                "MakeTotal: 1200000 | 1 | 1 | 1200000 | 1200000 | Патриот | 5 | 300 | 1",
                "StoreTotal: 1200000,3 | 3 | 3 | 1200000",
                // the language's own MIN and MAX of two values stay as they were
                "Total: 2550001,05 | 6 | 5 | Веста | 3300,5 | 3 5",
            }));

  // formats as any field: money to the kopeck, whatever the sum of binary fractions gives
  report::Layout money = layout("[SUM(sales.\"PRICE\")]", "", "[SUM(sales.\"PRICE\")]");
  money.bands[4].objects[0].format = "#,##0.00";
  money.bands[6].objects[0].format = "#,##0.00";
  EXPECT_EQ(printed(money, {"MakeTotal", "Total"}),
            QStringList({"MakeTotal: 1\u00a0350\u00a0000,75", "MakeTotal: 0,00", "MakeTotal: 0,30", "MakeTotal: 1\u00a0200\u00a0000,00",
                         "Total: 2\u00a0550\u00a0001,05"}));
}

TEST_F(ReportTotals, AVariableOfTheLayoutMayHoldATotal) {
  // each footer that names the variable has a total of its own
  report::Layout l = layout("[made]", "", "[made]");
  l.variables = {{"made", "COUNT(Master)"}};
  EXPECT_EQ(printed(l, {"MakeTotal", "Total"}), QStringList({"MakeTotal: 2", "MakeTotal: 1", "MakeTotal: 2", "MakeTotal: 1", "Total: 6"}));
}

// A value with the word processor's non-breaking hyphen (code 30, as NB() gives it) prints its
// hyphen: the page gets Unicode's non-breaking hyphen, which every font draws.
TEST_F(ReportTotals, TheWordProcessorsNonBreakingHyphenPrintsAsAHyphen) {
  report::Layout l = layout("", "", "[city], Санкт-Петербург");
  l.variables = {{"city", QStringLiteral("'Санкт") + QChar(0x1E) + QStringLiteral("Петербург'")}};
  EXPECT_EQ(printed(l, {"Total"}),
            QStringList({QStringLiteral("Total: Санкт") + QChar(0x2011) + QStringLiteral("Петербург, Санкт-Петербург")}));
}

TEST_F(ReportTotals, ARunningTotalAndNoRecordsAtAll) {
  // the flag 2 carries a total on across groups
  const report::Layout l = layout("[SUM(sales.\"QTY\")] / [SUM(sales.\"QTY\", Master, 2)]", "", "[COUNT()]");
  EXPECT_EQ(printed(l, {"MakeTotal"}),
            QStringList({"MakeTotal: 3 / 3", "MakeTotal: 1 / 4", "MakeTotal: 4 / 8", "MakeTotal: 5 / 13"}));

  master_.close();
  master_.setSql("select * from (" + master_.sql() + ") where ID < 0");
  master_.open();
  report::Layout none = layout("[SUM(sales.\"PRICE\")]", "", "[SUM(sales.\"PRICE\")] [COUNT(Master)] [AVG(sales.\"PRICE\")] [MAX(sales.\"NAME\")].");
  EXPECT_EQ(printed(none, {"MakeTotal", "Total"}), QStringList({"Total: 0 0  ."}));
}

TEST_F(ReportTotals, ATotalWhereItCannotBeIsNamedWithItsObject) {
  struct Case {
    const char* where;  // the band the text goes into
    const char* memo;
    const char* message;
  } cases[] = {
      {"Master", "[SUM(sales.\"PRICE\")]", "только в подвале группы, подвале отчета или нижнем колонтитуле"},
      {"Summary", "[SUM(sales.\"PRICE\", Nowhere)]", "не найдена полоса Nowhere"},
      {"Summary", "[SUM(sales.\"PRICE\", GroupMake)]", "GroupMake ею не является"},
      {"Summary", "[SUM(sales.\"PRICE\", Master, x)]", "Неверные флаги итога SUM"},
      {"Summary", "[AVG()]", "не указано выражение"},
      {"Summary", "[SUM(sales.\"NAME\")]", "итог по полосе Master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memo);
    report::Layout l = layout("", "", "");
    l.findBand(c.where)->objects = {text("Memo5", c.memo)};
    try {
      report::prepare(l, env_);
      ADD_FAILURE() << "prepared";
    } catch (const report::Error& e) {
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
      if (QByteArray(c.message) != "итог по полосе Master") {
        EXPECT_EQ(e.objectName(), "Memo5");
      }
    }
  }
}

TEST_F(ReportOverDb, APageFooterTotalsItsPageAndCarriesTheRunningTotal) {
  report::Layout l;
  l.page = {100, 60, 5, 5, 5, 5};  // 40 mm above the footer: two 15 mm records a page
  ReportObject total = text("Sum", "[SUM(cars.\"PRICE\")] из [SUM(cars.\"PRICE\", Master, 2)]");
  total.format = "#,##0.00";
  l.bands = {band(BandType::MasterData, "Master", 15, {text("Car", "[cars.\"NAME\"]")}, "cars"),
             band(BandType::PageFooter, "Footer", 10, {total, text("No", "стр. [PAGE#] из [TOTALPAGES]")})};
  const report::PreparedReport p = report::prepare(l, env_);
  ASSERT_EQ(p.pages.size(), 2u);
  EXPECT_EQ(texts(p.pages[0]), QStringList({"Нива", "Веста", "1\u00a0350\u00a0000,50 из 1\u00a0350\u00a0000,50", "стр. 1 из 2"}));
  EXPECT_EQ(texts(p.pages[1]), QStringList({"Волга", "Патриот", "1\u00a0500\u00a0000,00 из 2\u00a0850\u00a0000,50", "стр. 2 из 2"}));
}

TEST_F(ReportOverDb, ATextIsEvaluatedOnceThoughItsBandMovesOrThePagesAreCounted) {
  testing_support::qtApp();
  // a function that counts, as a document counter does
  int ticks = 0;
  env_.userFunction = [&ticks](const QString& name, expr::Args&, expr::Value& result) {
    if (name != "TICK") return false;
    result = expr::Value::integer(++ticks);
    return true;
  };
  report::Layout l;
  l.page = {100, 60, 5, 5, 5, 5};
  ReportObject note = text("Note", "[cars.\"NAME\"]", 0, 40, 5);
  note.stretch = true;
  l.bands = {band(BandType::MasterData, "Master", 15, {note, text("Tick", "[TICK()]", 40, 20)}, "cars"),
             band(BandType::PageFooter, "Footer", 10, {text("No", "[PAGE#] из [TOTALPAGES]")})};
  const report::PreparedReport p = report::prepare(l, env_);
  ASSERT_EQ(p.pages.size(), 2u);
  EXPECT_EQ(texts(p.pages[0]), QStringList({"Нива", "1", "Веста", "2", "1 из 2"}));
  EXPECT_EQ(texts(p.pages[1]), QStringList({"Волга", "3", "Патриот", "4", "2 из 2"}));
  EXPECT_EQ(ticks, 4);
}

namespace {

// A remark long enough to wrap over many lines of a 40 mm column.
QString remark(int words) {
  QStringList w;
  for (int i = 1; i <= words; ++i) w << QStringLiteral("слово%1").arg(i);
  return w.join(u' ');
}

// The first (or the last) object of that name on the page.
const ReportObject* named(const report::PreparedPage& page, const QString& name, bool last = false) {
  const ReportObject* found = nullptr;
  for (const ReportObject& o : page.objects)
    if (o.name == name && (!found || last)) found = &o;
  return found;
}

}  // namespace

TEST_F(ReportOverDb, AStretchingTextGrowsItsRowAndMovesWhatIsBelow) {
  testing_support::qtApp();
  report::Layout l;
  l.page = {100, 200, 5, 5, 5, 5};
  ReportObject note = text("Note", "[IF(cars.\"ID\" = 2, '" + remark(30) + "', 'коротко')]", 0, 40, 5);
  note.stretch = true;
  note.frame = report::FrameAll;
  ReportObject name = text("Name", "[cars.\"NAME\"]", 40, 30, 5);
  name.stretch = true;  // one row with the note: as high as the note
  ReportObject fixed = text("Fixed", "[cars.\"ID\"]", 70, 20, 5);
  ReportObject under = text("Under", "под заметкой", 0, 40, 3);
  under.rect.moveTop(6);
  l.bands = {band(BandType::MasterData, "Master", 10, {note, name, fixed, under}, "cars")};
  const report::PreparedReport p = report::prepare(l, env_);
  ASSERT_EQ(p.pages.size(), 1u);
  const auto& objects = p.pages[0].objects;
  ASSERT_EQ(objects.size(), 16u);
  // the short notes fit: the rows keep their design
  EXPECT_EQ(objects[0].rect, QRectF(5, 5, 40, 5));
  EXPECT_EQ(objects[3].rect, QRectF(5, 11, 40, 3));
  const ReportObject& longNote = objects[4];
  // its lines and the room its design leaves around one line
  const double need = report::textHeight(longNote, longNote.text) + 5 - report::textHeight(longNote, "X");
  ASSERT_GT(need, 20);
  EXPECT_EQ(longNote.rect, QRectF(5, 15, 40, need));
  EXPECT_EQ(objects[5].rect, QRectF(45, 15, 30, need));  // the row's other stretching text
  EXPECT_EQ(objects[6].rect, QRectF(75, 15, 20, 5));     // a text that does not stretch keeps its height
  EXPECT_DOUBLE_EQ(objects[7].rect.top(), 15 + 6 + need - 5);
  // the band grew by as much: the next record follows it
  EXPECT_DOUBLE_EQ(objects[8].rect.top(), 15 + 10 + need - 5);
  for (const ReportObject& o : objects) EXPECT_FALSE(o.stretch);
}

TEST_F(ReportOverDb, AStretchedBandMovesToTheNextPageWholeOrSplitsBetweenLines) {
  testing_support::qtApp();
  report::Layout l;
  l.page = {100, 120, 5, 5, 5, 5};  // 100 mm above the footer
  ReportObject note = text("Note", "[IF(cars.\"ID\" = 3, '" + remark(30) + "', cars.\"NAME\")]", 0, 40, 5);
  note.stretch = true;
  note.frame = report::FrameAll;
  ReportObject side = text("Side", "[cars.\"NAME\"]", 40, 40, 5);
  side.stretch = true;
  side.frame = report::FrameAll;
  ReportObject under = text("Under", "конец [cars.\"NAME\"]", 0, 80, 4);
  under.rect.moveTop(5);
  Band master = band(BandType::MasterData, "Master", 9, {note, side, under}, "cars");
  l.bands = {band(BandType::ReportTitle, "Title", 60, {text("Title", "Заголовок")}), master,
             band(BandType::PageFooter, "Footer", 10, {text("No", "[PAGE#] из [TOTALPAGES]")})};
  const double limit = 120 - 5 - 10;

  // whole: the third car's record does not fit under the title and the two before it
  const report::PreparedReport whole = report::prepare(l, env_);
  ASSERT_GE(whole.pages.size(), 2u);
  EXPECT_EQ(texts(whole.pages[0]), QStringList({"Заголовок", "Нива", "Нива", "конец Нива", "Веста", "Веста", "конец Веста",
                                                QStringLiteral("1 из %1").arg(whole.pages.size())}));
  const ReportObject* moved = named(whole.pages[1], "Note");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->rect.top(), 5);
  EXPECT_EQ(moved->text, remark(30));
  EXPECT_DOUBLE_EQ(named(whole.pages[1], "Under")->rect.top(), 5 + moved->rect.height());

  // split: as many lines as fit stay under the two records, the rest follow on the next page
  l.bands[1].split = true;
  const report::PreparedReport split = report::prepare(l, env_);
  ASSERT_GE(split.pages.size(), 2u);
  const ReportObject* first = named(split.pages[0], "Note", true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rect.top(), 5 + 60 + 9 + 9);
  EXPECT_LE(first->rect.bottom(), limit + 1e-9);
  EXPECT_GT(first->rect.bottom(), limit - 6);  // not a line's height left unused
  EXPECT_LE(report::textHeight(*first, first->text), first->rect.height() + 1e-9) << "its lines are not cut off";
  EXPECT_EQ(named(split.pages[0], "Side", true)->rect, QRectF(45, first->rect.top(), 40, first->rect.height()));
  EXPECT_EQ(named(split.pages[0], "Under", true)->text, "конец Веста");
  const ReportObject* rest = named(split.pages[1], "Note");
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->rect.top(), 5);
  EXPECT_EQ((first->text + u' ' + rest->text).simplified(), remark(30)) << "no word lost or repeated";
  EXPECT_EQ(named(split.pages[1], "Side")->text, "");
  EXPECT_EQ(named(split.pages[1], "Side")->rect.height(), rest->rect.height());
  EXPECT_DOUBLE_EQ(named(split.pages[1], "Under")->rect.top(), 5 + rest->rect.height());
  EXPECT_EQ(texts(split.pages[1]).mid(3, 3), QStringList({"Патриот", "Патриот", "конец Патриот"}));
  // the page count of the first pass is the pages there are
  EXPECT_EQ(split.pages.back().objects.back().text, QStringLiteral("%1 из %1").arg(split.pages.size()));

  // a record higher than a page is split even unmarked: nothing is lost past the page's end
  l.bands[1].split = false;
  l.bands[1].objects[0].text = remark(400);
  const report::PreparedReport tall = report::prepare(l, env_);
  QString all;
  for (const report::PreparedPage& page : tall.pages)
    for (const ReportObject& o : page.objects)
      if (o.name == "Note") {
        EXPECT_LE(o.rect.bottom(), limit + 1e-9);
        if (o.text.startsWith("слово1 ")) all += u'\n';
        all += u' ' + o.text;
      }
  EXPECT_EQ(all.count(u'\n'), 4) << "each car's record starts the text anew";
  EXPECT_EQ(all.split(u'\n', Qt::SkipEmptyParts).first().simplified(), remark(400));
}

// ---- long stretching texts

namespace {

// Numbered words in paragraphs of `words` words each, the paragraphs separated by `gap`.
QString paragraphs(int count, int words, const QString& gap) {
  QString out;
  for (int p = 1; p <= count; ++p) {
    for (int w = 1; w <= words; ++w) {
      out += QStringLiteral("абзац%1слово%2").arg(p).arg(w);
      if (w < words) out += u' ';
    }
    if (p < count) out += gap;
  }
  return out;
}

// The font of a text object as the painter draws it.
QFontMetricsF drawnMetrics(const ReportObject& o) {
  QFont f(o.font.family);
  f.setPixelSize(std::max(1, qRound(o.font.size * 25.4 / 72 * 10)));
  f.setBold(o.font.bold);
  f.setItalic(o.font.italic);
  return QFontMetricsF(f);
}

}  // namespace

TEST(ReportLongText, LinesAreMeasuredAsTheTextIsDrawn) {
  testing_support::qtApp();
  const struct {
    QString text;
    QString family;
    double width;
    bool wrap;
  } cases[] = {
      {paragraphs(6, 25, "\n"), "Arial", 50, true},
      {paragraphs(5, 20, "\n\n\n") + "\n", "DejaVu Sans", 40, true},
      {paragraphs(4, 30, "\r\n") + "\tконец\n", "DejaVu Serif", 70, true},
      {"одна строка", "Arial", 30, true},
      {paragraphs(8, 3, "\n"), "Arial", 20, false},
  };
  for (const auto& c : cases) {
    ReportObject o = text("Long", c.text, 0, c.width);
    o.font.family = c.family;
    o.wordWrap = c.wrap;
    const QFontMetricsF m = drawnMetrics(o);
    // the height of a part of the text as Qt measures what drawText draws
    auto drawn = [&](const QString& part) {
      return part.isEmpty() ? 0.0 : m.boundingRect(QRectF(0, 0, (c.width - 1) * 10, 1e7), o.align | (o.wordWrap ? Qt::TextWordWrap : 0), part).height() / 10;
    };
    const report::TextLines lines(o, c.text);
    ASSERT_GT(lines.count(), 0);
    EXPECT_EQ(lines.end(lines.count()), c.text.size());
    for (int k = 0; k <= lines.count(); ++k) {
      const qsizetype at = lines.end(k);
      SCOPED_TRACE(QStringLiteral("%1 lines of %2 in %3").arg(k).arg(lines.count()).arg(c.family).toStdString());
      EXPECT_DOUBLE_EQ(lines.height(0, k), drawn(c.text.left(at)));
      const report::TextLines rest(o, c.text, at);
      EXPECT_DOUBLE_EQ(rest.height(), drawn(c.text.mid(at)));
      // what a page of some height takes from here, measured only as far as that page needs
      for (const double room : {3.0, 11.0, 26.5}) {
        const report::TextLines page(o, c.text, at, room);
        const int fit = page.fitting(0, room);
        EXPECT_EQ(page.end(fit), rest.end(rest.fitting(0, room)));
        EXPECT_LE(drawn(c.text.mid(at, page.end(fit))), room + 1e-9);
        if (at + page.end(fit) < c.text.size()) {
          EXPECT_GT(page.height(), room) << "a page that ends the text early says so";
        }
      }
    }
  }
}

TEST(ReportLongText, ATextCutOverPagesKeepsEveryLineInOrderOnce) {
  testing_support::qtApp();
  const QString texts[] = {
      paragraphs(40, 12, "\n"),                          // paragraphs of several lines: cuts inside them
      paragraphs(30, 9, "\n\n") + "\n",                  // blank lines between, a break at the end
      paragraphs(25, 15, "\r\n\r\n\r\n"),                // Windows line ends, several blank lines
      QStringLiteral("\n\n") + paragraphs(3, 200, "\n"), // blank lines first, then long paragraphs
  };
  for (const bool split : {true, false})
    for (const QString& original : texts) {
      report::Layout l;
      l.page = {90, 70, 5, 5, 5, 5};
      ReportObject memo = text("Long", original, 0, 60, 5);
      memo.stretch = true;
      ReportObject after = text("After", "после", 0, 60, 4);
      after.rect.moveTop(5);
      Band b = band(BandType::MasterData, "Master", 9, {memo, after});
      b.split = split;
      l.bands = {band(BandType::ReportTitle, "Title", 20, {text("Title", "Заголовок")}), b};
      const report::PreparedReport prepared = report::prepare(l, report::Environment());
      ASSERT_GT(prepared.pages.size(), 5u);
      QStringList pieces;
      for (const report::PreparedPage& page : prepared.pages)
        for (const ReportObject& o : page.objects)
          if (o.name == "Long") {
            pieces << o.text;
            EXPECT_LE(o.rect.bottom(), 70 - 5 + 1e-9);
            EXPECT_LE(report::textHeight(o, o.text), o.rect.height() + 1e-9) << "no line of it is cut off";
          }
      // each piece continues where the one before ended, but for the line break between them
      qsizetype at = 0;
      for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !original.mid(at).startsWith(pieces[i]) && original.mid(at).startsWith(u'\n')) ++at;
        ASSERT_TRUE(original.mid(at).startsWith(pieces[i])) << "piece " << i << " of " << pieces.size() << ": " << pieces[i].left(60).toStdString();
        at += pieces[i].size();
      }
      EXPECT_EQ(at, original.size()) << "every line once, none left out";
      const ReportObject& last = prepared.pages.back().objects.back();
      EXPECT_EQ(last.text, "после");
    }
}

namespace {

report::PreparedReport threePages() {
  report::PreparedReport p;
  for (int i = 1; i <= 3; ++i) {
    report::PreparedPage page;
    ReportObject o = text("T", QStringLiteral("Страница %1").arg(i), 10, 100, 10);
    o.rect.moveTop(10 + 20 * i);
    page.objects.push_back(o);
    ReportObject b;
    b.kind = ObjectKind::Barcode;
    b.text = "4601234567893";
    b.barcodeType = "ean13";
    b.rect = QRectF(10, 100, 40, 20);
    page.objects.push_back(b);
    p.pages.push_back(page);
  }
  p.pages[2].objects[0].text = "Итого по складу";
  return p;
}

}  // namespace

TEST(ReportOutput, PdfExportWritesEveryPage) {
  testing_support::qtApp();
  QTemporaryDir dir;
  const QString file = dir.filePath("отчет.pdf");
  report::exportPdf(threePages(), file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray pdf = f.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF-"));
  EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "), 3);
  EXPECT_THROW(report::exportPdf(threePages(), dir.filePath("нет/такой/папки.pdf")), report::Error);

  // the preview's print command with the range the user chose (a PDF printer stands in)
  const QString printed = dir.filePath("printed.pdf");
  report::Preview::setDialogs({{}, {}, [&](QWidget*, QPrinter& printer) {
                                 EXPECT_EQ(printer.toPage(), 3);
                                 printer.setOutputFormat(QPrinter::PdfFormat);
                                 printer.setOutputFileName(printed);
                                 printer.setPrintRange(QPrinter::PageRange);
                                 printer.setFromTo(2, 3);
                                 return true;
                               },
                               {}});
  report::Report r;
  r.prepared = threePages();
  report::Preview preview;
  preview.setReport(&r);
  preview.print();
  QFile printedFile(printed);
  ASSERT_TRUE(printedFile.open(QIODevice::ReadOnly));
  const QByteArray out = printedFile.readAll();
  EXPECT_EQ(out.count("/Type /Page\n") + out.count("/Type /Page\r") + out.count("/Type /Page "), 2);
}

namespace {

// Runs a tool of poppler (an independent reader of PDF files); its standard output, or a failure
// of the test when it does not finish within a minute.
QByteArray poppler(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << tool.toStdString() << " does not start (scripts/setup.sh installs poppler-utils)";
    return {};
  }
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << tool.toStdString() << " did not finish";
    return {};
  }
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

QImage rasterized(const QString& pdf, int page, const QString& prefix) {
  poppler("pdftoppm", {"-r", "300", "-f", QString::number(page), "-l", QString::number(page), "-singlefile", "-png", pdf, prefix});
  return QImage(prefix + ".png").convertToFormat(QImage::Format_Grayscale8);
}

// The box of dark pixels within a rectangle (mm) of a page drawn at 300 dpi.
QRect inkWithin(const QImage& image, const QRectF& mm) {
  const double px = 300 / 25.4;
  const QRect area = QRect(QPoint(int(mm.left() * px) - 2, int(mm.top() * px) - 2), QPoint(int(mm.right() * px) + 2, int(mm.bottom() * px) + 2)) & image.rect();
  QRect ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = area.left(); x <= area.right(); ++x)
      if (line[x] < 128) ink |= QRect(x, y, 1, 1);
  }
  return ink;
}

// Pages of texts in the forms reports use: every alignment, wrapped and not, running out of
// their object, with blank lines and breaks, in a font that kerns and joins letters and one that
// does not, with every other kind of object between them.
report::PreparedReport textForms() {
  const QString samples[] = {QStringLiteral("Простой текст"), QStringLiteral("office fi AVATAR To Wa «Ёж» №5"),
                             QStringLiteral("Длинный текст, который не помещается в одну строку и переносится по словам"),
                             QStringLiteral("Строка\nвторая строка\n\nпосле пустой"), QStringLiteral("1\u00a0234\u00a0567,89"),
                             QStringLiteral("Оченьдлинноесловобезпробеловкотороенепомещается")};
  const int aligns[] = {Qt::AlignLeft | Qt::AlignTop, Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignBottom,
                        Qt::AlignJustify | Qt::AlignTop};
  report::PreparedReport out;
  for (const char* family : {"Arial", "DejaVu Sans"}) {
    report::PreparedPage page;
    double y = 10;
    int k = 0;
    for (const QString& s : samples) {
      for (int a = 0; a < 4; ++a, ++k) {
        ReportObject o = text(QStringLiteral("T%1").arg(k), s, 10 + a * 48, 44, 16);
        o.rect.moveTop(y);
        o.align = aligns[a];
        o.wordWrap = k % 3 != 2;
        o.font.family = QString::fromLatin1(family);
        o.font.size = 8 + k % 3;
        o.font.bold = k % 5 == 1;
        o.font.italic = k % 7 == 3;
        o.font.underline = k % 11 == 4;
        if (k % 4 == 1) o.fillColor = QColor(225, 235, 250);
        page.objects.push_back(o);
      }
      y += 20;
    }
    ReportObject line;
    line.kind = ObjectKind::Line;
    line.rect = QRectF(10, y + 5, 100, 10);
    page.objects.push_back(line);
    ReportObject box;
    box.kind = ObjectKind::CheckBox;
    box.rect = QRectF(120, y + 5, 8, 8);
    box.text = "1";
    box.frame = report::FrameAll;
    page.objects.push_back(box);
    ReportObject code;
    code.kind = ObjectKind::Barcode;
    code.rect = QRectF(140, y + 5, 50, 20);
    code.text = "4600000000008";
    code.barcodeType = "ean13";
    page.objects.push_back(code);
    out.pages.push_back(page);
  }
  return out;
}

}  // namespace

TEST(ReportOutput, ThePdfShowsEveryTextWhereThePainterDrawsIt) {
  testing_support::qtApp();
  QTemporaryDir dir;
  const report::PreparedReport pages = textForms();
  const QString ours = dir.filePath("ours.pdf"), painted = dir.filePath("painted.pdf");
  report::exportPdf(pages, ours);
  {
    // the painter on Qt's own PDF device, as printing to a file draws the pages
    QPdfWriter writer(painted);
    writer.setResolution(600);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(210, 297), QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    for (size_t i = 0; i < pages.pages.size(); ++i) {
      if (i > 0) writer.newPage();
      report::renderPage(painter, pages.pages[i], writer.resolution() / 25.4);
    }
  }
  EXPECT_EQ(poppler("pdfinfo", {ours}).contains("Pages:           2"), true);
  for (int p = 1; p <= 2; ++p) {
    const QImage a = rasterized(ours, p, dir.filePath(QStringLiteral("ours%1").arg(p)));
    const QImage b = rasterized(painted, p, dir.filePath(QStringLiteral("painted%1").arg(p)));
    ASSERT_EQ(a.size(), b.size());
    for (const ReportObject& o : pages.pages[size_t(p - 1)].objects) {
      const QRect mine = inkWithin(a, o.rect), theirs = inkWithin(b, o.rect);
      SCOPED_TRACE(QStringLiteral("page %1, %2 \"%3\"").arg(p).arg(o.name, o.text.left(30)).toStdString());
      ASSERT_FALSE(theirs.isEmpty());
      EXPECT_LE(std::abs(mine.left() - theirs.left()), 1);
      EXPECT_LE(std::abs(mine.right() - theirs.right()), 1);
      EXPECT_LE(std::abs(mine.top() - theirs.top()), 1);
      EXPECT_LE(std::abs(mine.bottom() - theirs.bottom()), 1);
    }
  }
  // its text reads back as it was given, ligatures and all, in the order drawn
  const QString read = QString::fromUtf8(poppler("pdftotext", {"-raw", "-f", "1", "-l", "1", ours, "-"}));
  EXPECT_TRUE(read.contains(QStringLiteral("office fi AVATAR To Wa «Ёж» №5"))) << read.toStdString();
  EXPECT_TRUE(read.contains(QStringLiteral("1\u00a0234\u00a0567,89")) || read.contains(QStringLiteral("1 234 567,89"))) << read.toStdString();
  EXPECT_LT(read.indexOf(QStringLiteral("после пустой")), read.indexOf(QStringLiteral("Оченьдлинное")));
}

TEST(ReportOutput, PreviewTurnsPagesAndZoomsByKeysAndFindsText) {
  testing_support::qtApp();
  report::Report r;
  r.prepared = threePages();
  report::Preview preview;
  preview.resize(800, 600);
  preview.setReport(&r);
  preview.show();
  preview.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  EXPECT_EQ(preview.zoomMode(), report::ZoomMode::PageWidth);
  EXPECT_EQ(preview.pageCount(), 3);

  QTest::keyClick(&preview, Qt::Key_PageDown);
  EXPECT_EQ(preview.currentPage(), 1);
  QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(preview.currentPage(), 2);
  QTest::keyClick(&preview, Qt::Key_PageDown);
  EXPECT_EQ(preview.currentPage(), 2);
  QTest::keyClick(&preview, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(preview.currentPage(), 0);

  preview.setZoom(100);
  QTest::keyClick(&preview, Qt::Key_Plus);
  EXPECT_EQ(preview.zoom(), 150);
  QTest::keyClick(&preview, Qt::Key_Minus);
  QTest::keyClick(&preview, Qt::Key_Minus);
  EXPECT_EQ(preview.zoom(), 75);
  preview.setZoomMode(report::ZoomMode::TwoPages);
  EXPECT_LT(preview.zoom(), 75);  // two A4 pages side by side fit 800x600

  EXPECT_TRUE(preview.find("итого"));
  EXPECT_EQ(preview.currentPage(), 2);
  EXPECT_TRUE(preview.findNext());  // the only match, found again round the report
  EXPECT_EQ(preview.currentPage(), 2);
  EXPECT_FALSE(preview.find("нет такого"));
}

TEST(ReportDesigner, EditsTheLayoutThroughItsTreeAndFormWithALivePreview) {
  testing_support::qtApp();
  QTemporaryDir dir;
  QString savedTo;
  report::Designer::setDialogs({{}, [&](QWidget*) { return savedTo = dir.filePath("new.frf"); }, [](QWidget*) { return 0; },
                                [](QWidget*, const QString& text) { ADD_FAILURE() << text.toStdString(); }, {}});
  report::Report r;
  r.environment.variables = {{"who", "'Иванов'"}};
  r.layout.bands = {band(BandType::ReportTitle, "Title", 10, {text("Memo1", "Привет")})};
  report::Designer d(r);
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  QTest::keyClick(&d, Qt::Key_F5);
  EXPECT_EQ(texts(d.preview()->report()->prepared.pages.at(0)), QStringList({"Привет"}));

  d.selectBand(0, 0);
  auto* edit = d.findChild<QPlainTextEdit*>("edText");
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "To: [who]");
  EXPECT_EQ(r.layout.bands[0].objects[0].text, "To: [who]");
  EXPECT_TRUE(d.tree()->currentItem()->text(0).contains("To: [who]"));
  QTest::keyClick(&d, Qt::Key_F5);
  EXPECT_EQ(texts(d.preview()->report()->prepared.pages.at(0)), QStringList({"To: Иванов"}));
  EXPECT_TRUE(r.prepared.pages.empty());  // the designer's preview is its own

  QTest::keyClicks(edit, " [nosuch]");
  d.refreshPreview();
  EXPECT_TRUE(d.previewError()->text().contains("nosuch", Qt::CaseInsensitive)) << d.previewError()->text().toStdString();

  // the dictionary lists the program's variables and the functions; a double click types one in
  const auto who = d.dictionary()->findItems("who", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(who.size(), 1);
  EXPECT_EQ(d.dictionary()->findItems("FORMATFLOAT(<Формат>, <Число>)", Qt::MatchStartsWith | Qt::MatchRecursive).size(), 1)
      << "the standard functions by their descriptions";
  d.selectBand(0, 0);
  edit = d.findChild<QPlainTextEdit*>("edText");
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }));
  QTest::mouseClick(edit->viewport(), Qt::LeftButton);
  ASSERT_TRUE(edit->hasFocus());
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  const QPoint at = d.dictionary()->visualItemRect(who[0]).center();
  QTest::mouseClick(d.dictionary()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(d.dictionary()->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(r.layout.bands[0].objects[0].text, "[who]");

  d.addBand(BandType::ReportSummary);
  d.addObject(ObjectKind::Barcode);
  ASSERT_EQ(r.layout.bands.size(), 2u);
  EXPECT_EQ(r.layout.bands[1].type, BandType::ReportSummary);
  EXPECT_EQ(r.layout.bands[1].objects.at(0).name, "Barcode1");
  d.removeCurrent();
  EXPECT_TRUE(r.layout.bands[1].objects.empty());

  EXPECT_TRUE(d.modified());
  QTest::keyClick(&d, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(d.modified());
  EXPECT_EQ(report::loadLayout(savedTo), r.layout);
}
