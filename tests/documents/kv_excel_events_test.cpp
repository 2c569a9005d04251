// The spreadsheet-template report's events over a template with a band, a chart and headers.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "documents/kv_excel_events.h"
#include "tests/platform/xlsx_fixture.h"

using namespace xlsx_fixture;

namespace {

// A dataset of count_ records without stored data: the value of a field is the record's number
// from 1. The position at_ is public because the text callback in Build reads it directly.
class Cars : public expr::Dataset {
 public:
  explicit Cars(int count) : count_(count) {}
  bool isOpen() const override { return true; }
  void first() override { at_ = 0, eof_ = count_ == 0; }
  // With 12 records the twelfth call leaves at_ at 11 and sets eof_, so a text evaluated after the
  // loop still gets the last record's values.
  void next() override {  // past the last record it stays on it
    if (at_ + 1 < count_) ++at_;
    else eof_ = true;
  }
  bool eof() const override { return eof_; }
  int bookmark() const override { return at_; }
  void gotoBookmark(int b) override { at_ = b; }
  bool hasField(const QString&) const override { return true; }
  expr::Value field(const QString&) const override { return expr::Value::integer(at_ + 1); }
  int at_ = 0;

 private:
  int count_;
  bool eof_ = false;
};

// Members are initialized in the order they are declared: in and out are built from dir, so dir
// has to stay first. The callbacks hold this and read cars.at_ when they are called, so each text
// follows the record the report stands on.
struct Build {
  QTemporaryDir dir;
  QString in = dir.filePath(QStringLiteral("t.xlsx"));
  QString out = dir.filePath(QStringLiteral("out.xlsx"));
  Cars cars{12};
  TdmExcelReport report{[this](const QString& text) {
                          if (text == QLatin1String("title")) return expr::Value::text(QStringLiteral("Продажи & склад"));
                          if (text == QLatin1String("formula")) return expr::Value::text(QStringLiteral("=1+1"));
                          if (text == QLatin1String("ds.PRICE")) return expr::Value::number(100.25 * (cars.at_ + 1));
                          return expr::Value::text(QStringLiteral("Авто %1").arg(cars.at_ + 1));
                        },
                        [this](const QString& field) -> expr::Dataset* {
                          // The prefix of the field decides its dataset; a field without "ds."
                          // gets null, meaning it belongs to no dataset.
                          return field.startsWith(QLatin1String("ds.")) ? &cars : nullptr;
                        }};
  Build() { writeZip(in, workbook()); }
};

}  // namespace

TEST(KvExcelEvents, ChartsStretchOverTheWrittenRowsAndHeadersTakeValues) {
  Build run;
  const sheet::FillResult built = run.report.Build(run.in, &run.cars, run.out);
  EXPECT_EQ(built.records, 12);
  ASSERT_EQ(run.report.MarkedSeries.size(), 2u);
  EXPECT_TRUE(run.report.MarkedSeries[0].Marked);
  EXPECT_FALSE(run.report.MarkedSeries[1].Marked);  // its values are a range already

  sheet::Workbook wb(run.out);
  // The series points at the band's row 5 in the template; 12 records fill rows 5 to 5 + 12 - 1 =
  // 16, and the name in A4 stays.
  EXPECT_EQ(wb.seriesFormula(1, 1, 1), QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$A$5:$A$16;Sheet1!$B$5:$B$16;1)"));
  EXPECT_EQ(wb.seriesFormula(1, 1, 2), QStringLiteral("=SERIES(Sheet1!$A$4;Sheet1!$B$1:$C$1;Sheet1!$B$2:$C$2;2)"));
  EXPECT_EQ(wb.cellText(1, 16, 1), QStringLiteral("Авто 12"));
  // 100.25 * 12 = 1203, the price of the last record.
  EXPECT_EQ(wb.cellText(1, 16, 2), QStringLiteral("1203"));
  EXPECT_EQ(wb.cellText(1, 1, 3), QStringLiteral("=1+1"));  // a value, never a formula
  EXPECT_EQ(wb.cellFormula(1, 1, 3), QString());
  // In a header "&" starts a code, so the one that comes from a value is doubled, while the
  // template's own codes such as &P and the font stay single.
  EXPECT_EQ(wb.headerFooter(1, sheet::HeaderPart::LeftHeader), QStringLiteral("Продажи && склад"));
  EXPECT_EQ(wb.headerFooter(1, sheet::HeaderPart::CenterHeader), QStringLiteral("&\"Arial,Bold\"&12Авто 12"));
  EXPECT_EQ(wb.headerFooter(1, sheet::HeaderPart::RightHeader), QStringLiteral("План && факт"));
  EXPECT_EQ(wb.headerFooter(1, sheet::HeaderPart::CenterFooter), QStringLiteral("Стр. &P"));
}

TEST(KvExcelEvents, OldFormatTemplateAsksForConversion) {
  Build run;
  const QString xls = run.dir.filePath(QStringLiteral("old.xls"));
  QFile f(xls);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("\xD0\xCF\x11\xE0");
  f.close();
  try {
    run.report.Build(xls, &run.cars, run.out);
    ADD_FAILURE() << "an .xls template was read";
  } catch (const sheet::Error& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral(".xlsx"))) << e.message().toStdString();
  }
  // The copy is old.xlsx beside old.xls. The same call with the .xls path now succeeds, so the
  // converted neighbour is read in its place.
  QFile::copy(run.in, xls + u'x');
  EXPECT_EQ(run.report.Build(xls, &run.cars, run.out).records, 12);
}
