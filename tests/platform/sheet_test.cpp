// Spreadsheet templates: the package, references, series, page headers and the filling.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/sheet/refs.h"
#include "platform/sheet/template_report.h"
#include "platform/sheet/workbook.h"
#include "tests/platform/xlsx_fixture.h"

using namespace sheet;
using namespace xlsx_fixture;

namespace {

class Records : public DataSource {
 public:
  explicit Records(int count, QString owned = QStringLiteral("ds.")) : count_(count), owned_(std::move(owned)) {}
  void first() override { at_ = 0; }
  void next() override { ++at_; }
  bool eof() const override { return at_ >= count_; }
  // Tells by prefix whether a field belongs to the record set: with the default "ds.", "ds.NAME"
  // is owned while "title" is not.
  bool owns(const QString& field) const override { return field.startsWith(owned_); }
  int at() const { return at_; }

 private:
  int count_;
  QString owned_;
  int at_ = 0;
};

// The callback keeps a reference to ds and asks for its position at each call, so one callback
// serves every record; ds must outlive it. At position 0 it gives "Авто 1" and 1000.5, at position
// 11 "Авто 12" and 12006. The "formula" field returns a text that looks like a formula, to prove
// that filling doesn't turn data into one. Other names get a heading.
FieldValue values(const Records& ds) {
  return [&ds](const QString& field) {
    if (field == QLatin1String("ds.NAME")) return Value::ofText(QStringLiteral("Авто %1").arg(ds.at() + 1));
    if (field == QLatin1String("ds.PRICE")) return Value::ofNumber(1000.5 * (ds.at() + 1));
    if (field == QLatin1String("formula")) return Value::ofText(QStringLiteral("=1+1"));
    return Value::ofText(QStringLiteral("Заголовок"));
  };
}

// A temporary folder with the fixture workbook already written to `in`; `out` is just a path until
// a test saves there. dir must stay the first member: the two paths are initialised from it in
// declaration order, and its destructor removes the folder.
struct Files {
  QTemporaryDir dir;
  QString in = dir.filePath(QStringLiteral("t.xlsx"));
  QString out = dir.filePath(QStringLiteral("out.xlsx"));
  Files() { writeZip(in, workbook()); }
};

}  // namespace

// The rows of true references move by 100 and the rest of the formula must come back letter for
// letter. The look-alikes are the risk: LOG10 reads like a cell name, "B5" in quotes is text, E3
// in 1.5E3 is an exponent, and A:A has no row to move. A doubled quote inside a sheet name must
// not end the name early.
TEST(SheetRefs, FormulasKeepTextsAndFunctionsAndFindEveryReference) {
  struct Case {
    const char* formula;
    const char* expected;  // every row + 100
  };
  const Case cases[] = {
      {"SUM(B5:B5)+$C$2", "SUM(B105:B105)+$C$102"},
      {"LOG10(A1)&\"B5\"", "LOG10(A101)&\"B5\""},
      {"'Мой лист'!B5*Sheet2!$A1", "'Мой лист'!B105*Sheet2!$A101"},
      {"Table1[Col1]+A:A+1.5E3", "Table1[Col1]+A:A+1.5E3"},
      {"'It''s'!C3:D4", "'It''s'!C103:D104"},
  };
  for (const Case& c : cases) {
    const QString got = rewriteRefs(QString::fromUtf8(c.formula), [](Ref& r) {
      r.first.row += 100;
      r.last.row += 100;
      return true;
    });
    EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.formula;
  }
  // parseRef takes a text that is one reference from end to end. The sheet name comes back with
  // its doubled quote undone, and column C counts as 3. A trailing "+1", or letters with no row as
  // in "SUM", gives no result.
  auto r = parseRef(QStringLiteral("'It''s'!$C$12"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sheetName(), QStringLiteral("It's"));
  EXPECT_EQ(r->first.row, 12);
  EXPECT_EQ(r->first.col, 3);
  EXPECT_FALSE(parseRef(QStringLiteral("Sheet1!$C$12+1")));
  EXPECT_FALSE(parseRef(QStringLiteral("SUM")));
}

TEST(SheetHeader, SectionsKeepTheirCodesAndTheOtherSections) {
  // split() takes the leading font and size codes off the front and undoubles "&&" in what is
  // left. &P and &N are content, not formatting, so they stay in the text.
  const HeaderSection s = HeaderSection::split(QStringLiteral("&\"Arial,Bold\"&12#a && b"));
  EXPECT_EQ(s.codes, QStringLiteral("&\"Arial,Bold\"&12"));
  EXPECT_EQ(s.text, QStringLiteral("#a & b"));
  EXPECT_EQ(HeaderSection::split(QStringLiteral("&P из &N")).text, QStringLiteral("&P из &N"));

  Files f;
  Workbook wb(f.in);
  // Unlike HeaderSection::split, headerFooter gives a section as stored, codes and doubled
  // ampersands included; a section that isn't there reads as an empty string.
  EXPECT_EQ(wb.headerFooter(1, HeaderPart::LeftHeader), QStringLiteral("#title"));
  EXPECT_EQ(wb.headerFooter(1, HeaderPart::RightHeader), QStringLiteral("План && факт"));
  EXPECT_EQ(wb.headerFooter(1, HeaderPart::CenterFooter), QStringLiteral("Стр. &P"));
  EXPECT_EQ(wb.headerFooter(1, HeaderPart::LeftFooter), QString());
  // The three writes share one header and one footer string with sections the test doesn't set, so
  // the checks after reopening also prove that those neighbours survive being put together again.
  wb.setHeaderFooter(1, HeaderPart::CenterHeader, QStringLiteral("&\"Arial,Bold\"&12Итог"));
  wb.setHeaderFooter(1, HeaderPart::RightFooter, QStringLiteral("&D"));
  wb.setHeaderFooter(1, HeaderPart::LeftFooter, QString(300, u'&'));  // over the program's bound
  wb.save(f.out);
  Workbook back(f.out);
  EXPECT_EQ(back.headerFooter(1, HeaderPart::LeftHeader), QStringLiteral("#title"));
  EXPECT_EQ(back.headerFooter(1, HeaderPart::CenterHeader), QStringLiteral("&\"Arial,Bold\"&12Итог"));
  EXPECT_EQ(back.headerFooter(1, HeaderPart::RightHeader), QStringLiteral("План && факт"));
  EXPECT_EQ(back.headerFooter(1, HeaderPart::CenterFooter), QStringLiteral("Стр. &P"));
  EXPECT_EQ(back.headerFooter(1, HeaderPart::RightFooter), QStringLiteral("&D"));
  const QString cut = back.headerFooter(1, HeaderPart::LeftFooter);
  // The 300 ampersands are 150 escaped pairs. Cutting at an odd length would leave a lone "&" that
  // joins with whatever follows it and changes the next section's meaning.
  EXPECT_EQ(cut.size() % 2, 0);
  // The whole footer has to fit in 255 characters. The 8 stands for the three section marks &L, &C
  // and &R (6) and the right section "&D" (2); with the 7 of "Стр. &P" that leaves at most 240 for
  // the cut text. The lower bound of 200 below checks that no more is dropped than needed.
  EXPECT_LE(cut.size() + back.headerFooter(1, HeaderPart::CenterFooter).size() + 8, 255);
  EXPECT_GT(cut.size(), 200);
}

TEST(SheetWorkbook, CellsAndSeriesReadAndWrite) {
  Files f;
  Workbook wb(f.in);
  // Sheets are numbered from 1 and found without regard to case, Cyrillic included; 0 means there
  // is no such sheet.
  EXPECT_EQ(wb.sheetIndex(QStringLiteral("sheet1")), 1);
  EXPECT_EQ(wb.sheetIndex(QStringLiteral("СВОД")), 2);
  EXPECT_EQ(wb.sheetIndex(QStringLiteral("Лист2")), 0);
  // Cells are addressed as sheet, row, column, so (1, 5, 1) is A5.
  EXPECT_EQ(wb.cellText(1, 5, 1), QStringLiteral("#ds.NAME"));
  EXPECT_EQ(wb.cellText(1, 2, 2), QStringLiteral("10"));
  ASSERT_EQ(wb.chartCount(1), 1);
  ASSERT_EQ(wb.seriesCount(1, 1), 2);
  EXPECT_EQ(wb.seriesFormula(1, 1, 1), QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$A$5;Sheet1!$B$5;1)"));
  wb.setSeriesFormula(1, 1, 1, QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$A$5:$A$9;Sheet1!$B$5:$B$9;1)"));
  // Data stays data: a text with "=" is no formula; a new cell lands in row order.
  wb.setCell(1, 3, 2, Value::ofText(QStringLiteral("=1+1")));
  // A3 is set after B3 on purpose: the later cell has to go in front of the earlier one. The date
  // is stored as its serial number and reads back as "45000".
  wb.setCell(1, 3, 1, Value::ofDate(45000));
  wb.save(f.out);
  Workbook back(f.out);
  EXPECT_EQ(back.seriesFormula(1, 1, 1), QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$A$5:$A$9;Sheet1!$B$5:$B$9;1)"));
  EXPECT_EQ(back.cellText(1, 3, 2), QStringLiteral("=1+1"));
  EXPECT_EQ(back.cellFormula(1, 3, 2), QString());
  EXPECT_EQ(back.cellText(1, 3, 1), QStringLiteral("45000"));
  const QString sheet = QString::fromUtf8(readZipPart(f.out, QStringLiteral("xl/worksheets/sheet1.xml")));
  // The order is checked in the raw XML because reading through Workbook wouldn't show it, and the
  // format wants rows and cells in ascending order.
  EXPECT_LT(sheet.indexOf(QLatin1String("<row r=\"2\"")), sheet.indexOf(QLatin1String("<row r=\"3\"")));
  EXPECT_LT(sheet.indexOf(QLatin1String("<row r=\"3\"")), sheet.indexOf(QLatin1String("<row r=\"4\"")));
  EXPECT_LT(sheet.indexOf(QLatin1String("<c r=\"A3\"")), sheet.indexOf(QLatin1String("<c r=\"B3\"")));
  // The changed series lost its cached points; the other kept them.
  const QByteArray chart = readZipPart(f.out, QStringLiteral("xl/charts/chart1.xml"));
  EXPECT_EQ(chart.count("<c:numCache>"), 1);
}

// The band is row 5, the totals row 6 and the last text row 8. Twelve records add eleven rows, so
// the band fills rows 5 to 16, the totals land in row 17 and the last text in row 19. The numbers
// below follow from that shift.
TEST(SheetTemplate, BandRepeatsPerRecordAndEverythingBelowFollows) {
  Files f;
  Records ds(12);
  TemplateReport report;
  report.Template = f.in;
  report.DataSet = &ds;
  report.OnGetFieldValue = values(ds);
  const FillResult built = report.Build(f.out);
  EXPECT_EQ(built.reportSheet, 1);
  EXPECT_EQ(built.records, 12);

  Workbook wb(f.out);
  EXPECT_EQ(wb.cellText(1, 1, 2), QStringLiteral("Заголовок"));
  EXPECT_EQ(wb.cellText(1, 1, 3), QStringLiteral("=1+1"));
  EXPECT_EQ(wb.cellFormula(1, 1, 3), QString());
  // Each copy takes its own record's values, and its relative formula points at its own row: B5*2
  // in row 5 becomes B16*2 in row 16.
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(wb.cellText(1, 5 + k, 1), QStringLiteral("Авто %1").arg(k + 1));
    EXPECT_EQ(wb.cellText(1, 5 + k, 2), QString::number(1000.5 * (k + 1)));
    EXPECT_EQ(wb.cellFormula(1, 5 + k, 3), QStringLiteral("B%1*2").arg(5 + k));
    EXPECT_EQ(wb.cellText(1, 5 + k, 4), QStringLiteral("x"));
  }
  EXPECT_EQ(wb.cellText(1, 17, 1), QStringLiteral("Итого"));
  // A range that covers the band grows with it instead of moving: B5:B5 becomes B5:B16.
  EXPECT_EQ(wb.cellFormula(1, 17, 2), QStringLiteral("SUM(B5:B16)"));
  // A reference to the totals row moves from B6 to B17, while $B$2 lies above the band and stays.
  EXPECT_EQ(wb.cellFormula(1, 17, 3), QStringLiteral("B17+$B$2"));
  EXPECT_EQ(wb.cellFormula(1, 17, 4), QStringLiteral("C17+1"));  // shared formulas written out
  EXPECT_EQ(wb.cellFormula(1, 17, 5), QStringLiteral("D17+1"));
  // Formulas on other sheets follow too, but just in their references to the filled sheet:
  // 'Свод'!B1 is unchanged.
  EXPECT_EQ(wb.cellFormula(2, 1, 1), QStringLiteral("SUM(Sheet1!B5:B16)+Sheet1!C17+'Свод'!B1"));
  EXPECT_EQ(wb.cellText(1, 19, 1), QStringLiteral("конец"));
  // The chart's cells did not move; the filler leaves stretching them to its caller.
  EXPECT_EQ(wb.seriesFormula(1, 1, 1), QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$A$5;Sheet1!$B$5;1)"));

  const QString sheet = QString::fromUtf8(readZipPart(f.out, QStringLiteral("xl/worksheets/sheet1.xml")));
  EXPECT_TRUE(sheet.contains(QLatin1String("<dimension ref=\"A1:E19\"/>")));
  // Row 16 is the last copy of the band and has the band's height; row 19 is the old row 8, which
  // took its own height of 30 along.
  EXPECT_TRUE(sheet.contains(QLatin1String("<row r=\"16\" ht=\"20\" customHeight=\"1\"")));
  EXPECT_TRUE(sheet.contains(QLatin1String("<row r=\"19\" ht=\"30\" customHeight=\"1\"")));
  EXPECT_TRUE(sheet.contains(QLatin1String("<mergeCell ref=\"D16:E16\"/>")));
  EXPECT_TRUE(sheet.contains(QLatin1String("<mergeCell ref=\"A19:C19\"/>")));
  // Twelve copies of the band's merged D:E cells and the one merge moved down to row 19 make 13.
  EXPECT_TRUE(sheet.contains(QLatin1String("<mergeCells count=\"13\">")));
  // The twelfth price, 1000.5 * 12, written as a number and with the cell's style kept.
  EXPECT_TRUE(sheet.contains(QLatin1String("<c r=\"B16\" s=\"1\"><v>12006</v></c>")));
  EXPECT_FALSE(sheet.contains(QLatin1String("<f>B6+$B$2</f><v>")));  // moved formulas keep no value
  int last = 0;  // rows in ascending order
  // The 8 is the length of the searched text, so mid() starts at the row number. Three characters
  // are enough for numbers up to 999, and section() cuts off the closing quote of shorter ones.
  for (qsizetype at = sheet.indexOf(QLatin1String("<row r=\"")); at >= 0; at = sheet.indexOf(QLatin1String("<row r=\""), at + 1)) {
    const int r = sheet.mid(at + 8, 3).section(u'"', 0, 0).toInt();
    EXPECT_GT(r, last);
    last = r;
  }
  const QString wbXml = QString::fromUtf8(readZipPart(f.out, QStringLiteral("xl/workbook.xml")));
  EXPECT_TRUE(wbXml.contains(QLatin1String("Sheet1!$A$1:$E$17")));
  // Moved formulas carry no stored results, so the workbook has to ask for a full calculation when
  // it is opened.
  EXPECT_TRUE(wbXml.contains(QLatin1String("fullCalcOnLoad=\"1\"")));
  // The table spans its heading in row 4 and the twelve records; its filter must name the same
  // range.
  EXPECT_TRUE(readZipPart(f.out, QStringLiteral("xl/tables/table1.xml")).contains("ref=\"A4:C16\"><autoFilter ref=\"A4:C16\"/>"));
  // Drawing anchors count rows from 0, so this is the sheet's row 21.
  EXPECT_TRUE(QString::fromUtf8(readZipPart(f.out, QStringLiteral("xl/drawings/drawing1.xml"))).contains(QLatin1String("<xdr:row>20</xdr:row>")));
  // The calculation chain is gone with every mention of it.
  EXPECT_TRUE(readZipPart(f.out, QStringLiteral("xl/calcChain.xml")).isEmpty());
  EXPECT_FALSE(readZipPart(f.out, QStringLiteral("[Content_Types].xml")).contains("calcChain"));
  EXPECT_FALSE(readZipPart(f.out, QStringLiteral("xl/_rels/workbook.xml.rels")).contains("calcChain"));
  // Parts the filling did not change are the template's bytes.
  const Parts parts = workbook();
  // An unchanged shared string table also means that the filled-in texts are held in the sheet
  // itself and not added to that table.
  for (const char* name : {"xl/sharedStrings.xml", "xl/styles.xml", "xl/charts/chart1.xml", "_rels/.rels"})
    EXPECT_EQ(readZipPart(f.out, QString::fromLatin1(name)), part(parts, QString::fromLatin1(name))) << name;
}

// With no records the band isn't removed, only its field cells are emptied. The totals stay in row
// 6 and still have B5 to sum, and the last text stays in row 8.
TEST(SheetTemplate, NoRecordsKeepsOneEmptyBand) {
  Files f;
  Records ds(0);
  TemplateReport report;
  report.Template = f.in;
  report.DataSet = &ds;
  report.OnGetFieldValue = values(ds);
  EXPECT_EQ(report.Build(f.out).records, 0);
  Workbook wb(f.out);
  EXPECT_EQ(wb.cellText(1, 5, 1), QString());
  EXPECT_EQ(wb.cellFormula(1, 6, 2), QStringLiteral("SUM(B5:B5)"));
  EXPECT_EQ(wb.cellText(1, 8, 1), QStringLiteral("конец"));
}

TEST(SheetPackage, DamagedPackagesAreRefused) {
  QTemporaryDir dir;
  // Opening and a first cell read are both inside the try, so a refusal at either point counts.
  // Only an Error whose message says the file is damaged passes; a workbook that reads normally
  // falls through to the failure at the end.
  auto refused = [&](const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    try {
      Workbook wb(path);
      wb.cellText(1, 1, 1);
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains(QStringLiteral("повреждён"))) << e.message().toStdString();
      return;
    }
    ADD_FAILURE() << name.toStdString() << " was accepted";
  };
  refused(QStringLiteral("garbage.xlsx"), QByteArray("это не книга").repeated(50));
  Files f;
  QFile good(f.in);
  good.open(QIODevice::ReadOnly);
  const QByteArray whole = good.readAll();
  // A zip archive keeps its directory at the end, so half the file has lost the list of its parts.
  refused(QStringLiteral("truncated.xlsx"), whole.left(whole.size() / 2));
  // A sheet that unpacks beyond the bound: a few hundred kilobytes packed.
  Parts bomb = workbook();
  // One byte over the limit, so the check is made right at its edge; a run of equal bytes packs
  // very small.
  for (auto& [name, data] : bomb)
    if (name == QLatin1String("xl/worksheets/sheet1.xml")) data = QByteArray(Package::kMaxPartSize + 1, ' ');
  const QString bombPath = dir.filePath(QStringLiteral("bomb.xlsx"));
  writeZip(bombPath, bomb);
  QFile packed(bombPath);
  packed.open(QIODevice::ReadOnly);
  refused(QStringLiteral("bomb2.xlsx"), packed.readAll());
}

// A sheet whose places cannot be trusted is refused, naming the file, the sheet and the row,
// before anything is written: cells that name another row than the one holding them (the
// shipped price list with the cells of its band row renamed), and places beyond the sheet's
// bounds however many digits they have.
TEST(SheetTemplate, PlacesOfAnotherRowOrBeyondTheSheetAreRefused) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out.xlsx"));
  // Builds a report from the given parts and returns the refusal's message. Success returns
  // "(accepted)", which matches no expected message, so a wrongly accepted file shows up in the
  // comparison. The cases share one output path: once any of them wrote a file, the existence
  // checks after it would fail too.
  auto refusal = [&](const QString& file, const Parts& parts, const QString& owned = QStringLiteral("ds.")) -> QString {
    writeZip(file, parts);
    Records ds(3, owned);
    TemplateReport report;
    report.Template = file;
    report.DataSet = &ds;
    report.OnGetFieldValue = [](const QString&) { return Value::ofText(QStringLiteral("x")); };
    try {
      report.Build(out);
    } catch (const Error& e) {
      return e.message();
    }
    return QStringLiteral("(accepted)");
  };

  // The shipped price list, its band row's cells renamed A3...
  Parts price;
  // The price list is stored as a folder of unpacked parts; they are gathered here, one altered on
  // the way, and zipped by refusal().
  const QDir src(QStringLiteral(DILERIX_CONTENT_DIR "/reps/Прайс-лист (общий).xlsx.src"));
  for (const QString& name : {QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                              QStringLiteral("xl/workbook.xml"), QStringLiteral("xl/_rels/workbook.xml.rels"),
                              QStringLiteral("xl/styles.xml"), QStringLiteral("xl/worksheets/sheet1.xml")}) {
    QFile f(src.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QByteArray data = f.readAll();
    if (name.endsWith(QLatin1String("sheet1.xml"))) {
      // Only the text of row 5 is cut out and changed. The pattern needs a column letter before
      // the 5, so A5 becomes A3 while the row's own r="5" stays, which produces the contradiction
      // under test.
      const qsizetype from = data.indexOf("<row r=\"5\""), to = data.indexOf("</row>", from);
      ASSERT_GT(from, 0);
      QByteArray row = data.mid(from, to - from);
      for (char col = 'A'; col <= 'Z'; ++col)
        row.replace(QByteArray("r=\"") + col + "5\"", QByteArray("r=\"") + col + "3\"");
      data.replace(from, to - from, row);
    }
    price.append({name, data});
  }
  // This list's band fields begin with "report.", so the record set must own that prefix in place
  // of "ds.".
  EXPECT_EQ(refusal(dir.filePath(QStringLiteral("Прайс-лист (общий).xlsx")), price, QStringLiteral("report.")),
            QStringLiteral("Файл \"Прайс-лист (общий).xlsx\" повреждён или не является книгой Excel (.xlsx): на листе "
                           "\"Прайс-лист\" в строке 5 ячейка A3 относится к другой строке"));
  EXPECT_FALSE(QFile::exists(out));

  struct Case {
    const char* from;
    const char* to;
    const char* why;
  };
  // The values sit just past a limit or overflow a number type: 2147483649 is 2^31 + 1, the twenty
  // nines don't fit 64 bits, XFE follows the last column XFD, and 1048577 follows the last row
  // 1048576. The long run of A's does the same to the column number. A9 in the last case is a
  // valid place, but in the wrong row.
  const Case cases[] = {
      {"<c r=\"A5\"", "<c r=\"A2147483649\"", "в строке 5 неверная ссылка на ячейку \"A2147483649\""},
      {"<c r=\"B5\"", "<c r=\"B99999999999999999999\"", "в строке 5 неверная ссылка на ячейку \"B99999999999999999999\""},
      {"<c r=\"E5\"", "<c r=\"XFE5\"", "в строке 5 неверная ссылка на ячейку \"XFE5\""},
      {"<c r=\"E5\"", "<c r=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA5\"",
       "в строке 5 неверная ссылка на ячейку \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA5\""},
      {"<c r=\"A5\"", "<c r=\"A1048577\"", "в строке 5 неверная ссылка на ячейку \"A1048577\""},
      {"<row r=\"8\"", "<row r=\"2147483649\"", "неверный номер строки \"2147483649\""},
      {"<row r=\"8\"", "<row r=\"-3\"", "неверный номер строки \"-3\""},
      {"<c r=\"A8\"", "<c r=\"A9\"", "в строке 8 ячейка A9 относится к другой строке"},
  };
  for (const Case& c : cases) {
    Parts parts = workbook();
    for (auto& [name, data] : parts)
      if (name == QLatin1String("xl/worksheets/sheet1.xml")) {
        // Without this check a changed fixture would make replace() do nothing, and the case would
        // test a sound sheet.
        ASSERT_TRUE(data.contains(c.from)) << c.from;
        data.replace(c.from, c.to);
      }
    EXPECT_EQ(refusal(dir.filePath(QStringLiteral("t.xlsx")), parts),
              QStringLiteral("Файл \"t.xlsx\" повреждён или не является книгой Excel (.xlsx): на листе \"Sheet1\" ") +
                  QString::fromUtf8(c.why))
        << c.to;
    EXPECT_FALSE(QFile::exists(out));
  }
}

// A wrapped text that needs several lines gives its row the height of those lines; a short one
// and a row with a height of its own keep theirs.
TEST(SheetTemplate, WrappedTextsGetTheHeightTheyNeed) {
  // The fixture is altered in two parts: a third cell style, index 2, that wraps text, and a
  // column A of width 12 whose band cell uses that style. The band row also loses its fixed
  // height, since a row with one isn't fitted.
  Parts parts = workbook();
  for (auto& [name, data] : parts) {
    if (name == QLatin1String("xl/styles.xml"))
      data.replace("<cellXfs count=\"2\">", "<cellXfs count=\"3\">")
          .replace("</cellXfs>", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                                 "applyAlignment=\"1\"><alignment wrapText=\"1\"/></xf></cellXfs>");
    if (name == QLatin1String("xl/worksheets/sheet1.xml"))
      data.replace("<sheetData>", "<cols><col min=\"1\" max=\"1\" width=\"12\" customWidth=\"1\"/></cols><sheetData>")
          .replace("<row r=\"5\" ht=\"20\" customHeight=\"1\"><c r=\"A5\" t=\"s\">", "<row r=\"5\"><c r=\"A5\" s=\"2\" t=\"s\">");
  }
  QTemporaryDir dir;
  const QString in = dir.filePath(QStringLiteral("t.xlsx")), out = dir.filePath(QStringLiteral("out.xlsx"));
  writeZip(in, parts);
  Records ds(3);
  const QStringList names = {QStringLiteral("Нива"),
                             QStringLiteral("Коврики в салон, коврик в багажник, сигнализация, тонировка задних стекол"),
                             QStringLiteral("Строка\nдругая строка\nтретья")};
  TemplateReport report;
  report.Template = in;
  report.DataSet = &ds;
  // Only the name is replaced, picked by the record's position; other fields go on to values().
  // Records 0, 1 and 2 land in rows 5, 6 and 7.
  report.OnGetFieldValue = [&](const QString& field) {
    return field == QLatin1String("ds.NAME") ? Value::ofText(names[ds.at()]) : values(ds)(field);
  };
  report.Build(out);
  const QString sheet = QString::fromUtf8(readZipPart(out, QStringLiteral("xl/worksheets/sheet1.xml")));
  // Reads the height from the row's opening tag, 0 if it has none. It relies on ht standing before
  // customHeight, because the end of that name would match the search as well.
  const auto height = [&sheet](int row) {
    const qsizetype at = sheet.indexOf(QStringLiteral("<row r=\"%1\"").arg(row));
    const QString head = sheet.mid(at, sheet.indexOf(u'>', at) - at);
    const qsizetype ht = head.indexOf(QLatin1String("ht=\""));
    return ht < 0 ? 0.0 : head.mid(ht + 4).section(u'"', 0, 0).toDouble();
  };
  EXPECT_EQ(height(5), 0.0);   // one line: the sheet's own height
  // The second name has 73 characters, so at 12 to a line it needs six lines or more; at 11 * 1.2
  // = 13.2 each that is at least 79.2.
  EXPECT_GE(height(6), 11 * 1.2 * 6);  // about seventy letters in a column of twelve
  EXPECT_TRUE(sheet.contains(QLatin1String("<row r=\"6\" ht=\"")));
  EXPECT_GE(height(7), 11 * 1.2 * 3);  // three lines of its own
  // The upper bound, 59.2, catches a row made much taller than its three lines.
  EXPECT_LT(height(7), 11 * 1.3 * 4 + 2);
  // Three records add two rows, so the old row 8 is now row 10.
  EXPECT_EQ(height(10), 30.0);  // the last row keeps its height
}

// The word processor's non-breaking hyphen (code 30, as NB() gives it) has no place in a sheet:
// it is written as Unicode's non-breaking hyphen, so the hyphen is neither lost nor broken at.
TEST(SheetWorkbook, NonBreakingHyphenOfTheWordProcessorKeepsItsHyphen) {
  Files f;
  Workbook wb(f.in);
  // Three special characters in one text: code 30 is replaced, the no-break space is kept, and
  // code 1, which XML 1.0 can't hold, is dropped.
  wb.setCell(1, 3, 2, Value::ofText(QStringLiteral("Санкт\x1eПетербург") + QChar(0xA0) + QStringLiteral("1\x01")));
  wb.save(f.out);
  Workbook back(f.out);
  EXPECT_EQ(back.cellText(1, 3, 2), QStringLiteral("Санкт") + QChar(0x2011) + QStringLiteral("Петербург") + QChar(0xA0) +
                                        QStringLiteral("1"));
}
