// Writes the seeds that the tests' fixtures give: small .docx and .xlsx templates that reach
// every part of the template language (expressions, lists, groups, table bands, fields, data
// bands, totals, charts, headers). Usage: fuzz_make_seeds FOLDER

#include <QDir>
#include <QString>

#include <cstdio>

#include "tests/platform/docx_fixture.h"
#include "tests/platform/xlsx_fixture.h"

using namespace docx_fixture;

namespace {

// Every run and paragraph is there for a shape of its own. The first marker, [buyer."NAME"], is
// split over two runs, with bold text in the first and a bookmark starting between them, so
// whoever reads it has to join text across runs. Bands appear paired, closed under another
// spelling ({band2} by {band02}) and never closed, and "[не" opens a bracket that ends only in the
// next paragraph. Tidying these strings loses the case.
QString docxBands() {
  return p(r(QStringLiteral("Покупатель: ")) + r(QStringLiteral("[buyer."), QStringLiteral("<w:b/>")) +
           QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"bm\"/>") + r(QStringLiteral("\"NAME\"]")) +
           QStringLiteral("<w:bookmarkEnd w:id=\"0\"/>")) +
         p(r(QStringLiteral("Сумма: [summa]; пусто: [blank]; ошибка: [nosuch]; пробел:[]."))) +
         p(r(QStringLiteral("Модели: [%2C+|selected.\"MODEL\"]; нет: [%2C+|report.\"X\"]"))) +
         p(r(QStringLiteral("{band1 visible=[hide]}скрыто{band1}{band2 visible=1=1}видно{band02}{band03 note}"))) +
         p(r(QStringLiteral("{band04 visible=0} без конца"))) + p(r(QStringLiteral("[не"))) + p(r(QStringLiteral("закрыт]"))) +
         p(r(QStringLiteral("До [T|selected.\"MODEL\"] после"))) +
         table(3, tr(tc(p(r(QStringLiteral("Модель")))) + tc(p({})) + tc(p(r(QStringLiteral("[summa]"))))) +
                      tr(tc(p(r(QStringLiteral("[T|selected.\"MODEL\"]")))) + tc(p(r(QStringLiteral("·")))) +
                         tc(p(r(QStringLiteral("[T|car_complect.\"NAME\"]"))))) +
                      tr(tc(p(r(QStringLiteral("Итого")))) + tc(p({})) + tc(p(r(QStringLiteral("[blank]")))))) +
         table(1, tr(tc(p(r(QStringLiteral("[F|car_complect.\"NAME\"]"))))) + tr(tc(p(r(QStringLiteral("x"))))) +
                      tr(tc(p(r(QStringLiteral("y")))))) +
         p(r(QStringLiteral("Поле ")) +
           QStringLiteral("<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"));
}

QString docxFunctions() {
  // The calls nest what the markers themselves use: PARSE takes a bracketed marker inside a
  // bracketed marker, and the XML given to GETFIELDFROMXML is written with entities for its angle
  // brackets.
  return p(r(QStringLiteral("[SUMMPROP(selected.\"OUT_PRICE\")] [LDATE(DATE)] [PERIODPROPLONG(45)] [GETFIELDFROMXML('&lt;r&gt;&lt;a&gt;1&lt;/a&gt;&lt;/r&gt;', 'a')] [IF(selected.\"YEAR\" > 2000, 'новый', 'старый')]"))) +
         p(r(QStringLiteral("[DS_SUM(selected.\"OUT_PRICE\")] [DS_COUNT(selected.\"ID\")] [COPY(buyer.\"NAME\", 1, 5)]"))) +
         p(r(QStringLiteral("[FORMATFLOAT('#,##0.00', 1234.5)] [FORMATDATETIME('dd.mm.yyyy', DATE)] [PARSE('[summa]')]"))) +
         p(r(QStringLiteral("{band1 visible=[selected.\"ID\"] > 0}[L|selected.\"MODEL\"]{band1}")));
}

// Turns an exception into a message and false, so that one seed that cannot be written does not
// stop the others.
bool write(const QString& path, const Parts& parts) {
  try {
    writeZip(path, parts);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
    return 2;
  }
  const QDir root(QString::fromLocal8Bit(argv[1]));
  // mkpath makes missing parents too and succeeds on a folder that exists, so the program can run
  // again over the same FOLDER.
  if (!root.mkpath(QStringLiteral("docx")) || !root.mkpath(QStringLiteral("xlsx"))) return 1;
  bool ok = write(root.filePath(QStringLiteral("docx/bands.docx")), package(docxBands()));
  // The call stands left of &&: with ok first, a failed seed would skip the writing of this one.
  ok = write(root.filePath(QStringLiteral("docx/functions.docx")), package(docxFunctions(), false)) && ok;

  // The tests' workbook with its fields over the report's dataset, as the program's templates
  // name them.
  Parts report = xlsx_fixture::workbook();
  // Bound by reference, so the replacements change the parts in report itself. The quotes are
  // written as &quot; because the data is XML already. No replacement yields text that a later one
  // looks for, so their order is free.
  for (auto& [name, data] : report) {
    data.replace("#ds.NAME", "#report.&quot;NAME&quot;");
    data.replace("#ds.PRICE", "#report.&quot;OUT_PRICE&quot;");
    data.replace("#formula", "#DS_SUM(report.&quot;OUT_PRICE&quot;)");
  }
  ok = write(root.filePath(QStringLiteral("xlsx/fixture.xlsx")), report) && ok;
  return ok ? 0 : 1;
}
