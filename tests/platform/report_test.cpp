// The report engine: its two file formats, preparing pages over a real database, PDF export
// and the preview control driven by keys.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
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

class ReportOverDb : public ::testing::Test {
 protected:
  void SetUp() override {
    cars_.setSql(
        "select 1 as ID, cast('ВАЗ' as varchar(20)) as MAKE, cast('Нива' as varchar(20)) as NAME, "
        "cast(450000.5 as double precision) as PRICE from rdb$database "
        "union all select 2, 'ВАЗ', 'Веста', 900000 from rdb$database "
        "union all select 3, 'ГАЗ', 'Волга', 300000 from rdb$database "
        "union all select 4, 'УАЗ', 'Патриот', 1200000 from rdb$database");
    cars_.open();
    opts_.setSql(
        "select NAME from (select 1 as CAR_ID, cast('Люк' as varchar(20)) as NAME from rdb$database "
        "union all select 1, 'Фаркоп' from rdb$database union all select 3, 'Сигнализация' from rdb$database) "
        "where CAR_ID = :ID");
    // the options follow the current car, as the data module links its detail queries
    cars_.afterScroll = [this](db::Query& q) {
      opts_.close();
      opts_.setParam("ID", q.isEmpty() ? QVariant(0) : q.value("ID"));
      opts_.open();
    };
    cars_.first();
    registry_.add("dmMain", "cars", &carsDs_);
    registry_.add("dmMain", "opts", &optsDs_);
    env_.datasets = &registry_;
    env_.owner = "dmMain";
    env_.now = 46000.5;  // 09.12.2025 12:00
  }

  testing_support::TestDatabase db_;
  db::Query cars_{db_.connection()};
  db::Query opts_{db_.connection()};
  expr::QueryDataset carsDs_{cars_};
  expr::QueryDataset optsDs_{opts_};
  expr::DatasetRegistry registry_;
  report::Environment env_;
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
  EXPECT_FALSE(preview.findNext());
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
