/*
 * Builds a complete xlsx package in memory as a list of part names and bytes. workbook() writes
 * each part as literal XML, with namespaces and chart series filled in by QString::arg, and part()
 * finds one again by its name. The parts refer to each other by relationship id, by string and
 * style index and by cell address, so a change to one part often needs a matching change in
 * another. The list is made new on each call, so a caller may alter its own.
 */
#pragma once
// A small workbook written by tests: a sheet with a data band in row 5, a total under it, a
// chart over the band, page header texts, a table and a merged cell over the band, a shared formula under it, a second sheet that
// reads the band and a calculation chain.

#include <QByteArray>
#include <QString>

#include "tests/platform/docx_fixture.h"

namespace xlsx_fixture {

using docx_fixture::Parts;
using docx_fixture::readZipPart;
using docx_fixture::writeZip;

inline const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace bound to the r: prefix, and, with a suffix such as /worksheet, as
// the type of a relationship. The relationship files have another default namespace, written out
// in full.
inline const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The body goes out as UTF-8 to agree with the declaration, which matters for the Cyrillic names
// and texts. Nothing is escaped, so a body must already be well-formed XML.
inline QByteArray xml(const QString& body) { return QByteArray(kHead) + body.toUtf8(); }

// Shared strings, by index.
inline const char* kStrings[] = {"Отчёт", "#title", "#ds.NAME", "#ds.PRICE", "Итого", "#formula", "Цена"};

// One chart series whose name, categories and values are cell formulas such as Sheet1!$A$5. The
// index is also the order, so it has to differ between the series of a chart. The cached value is
// a fixed 0, not a reading of the cells.
inline QString chartSeries(int idx, const QString& name, const QString& cat, const QString& val) {
  // The first arg fills both %1 markers; the second takes %2 to %4 in one pass, so a percent sign
  // in a formula is not taken for a marker.
  return QStringLiteral(
             "<c:ser><c:idx val=\"%1\"/><c:order val=\"%1\"/><c:tx><c:strRef><c:f>%2</c:f></c:strRef></c:tx>"
             "<c:cat><c:strRef><c:f>%3</c:f></c:strRef></c:cat>"
             "<c:val><c:numRef><c:f>%4</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/>"
             "<c:pt idx=\"0\"><c:v>0</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>")
      .arg(idx)
      .arg(name, cat, val);
}

// Row 5 is tied to the formulas in different ways: C5 lies in the band, B6 sums a range that is
// just the band, C6 mixes the relative B6 with the absolute $B$2, and E6 has no text of its own.
// E6 takes the shared formula of D6 moved one column right, so C6+1 becomes D6+1; the cached
// values follow, 10 in C6, 11 in D6 and 12 in E6. The merge A8:C8 and the height of row 8 lie
// below the band.
inline Parts workbook() {
  Parts parts;
  // Common front of the content types. Each part below except the relationship files has an
  // Override, since the default for the xml extension says no more than application/xml.
  const QString ct = QStringLiteral("application/vnd.openxmlformats-officedocument.");
  parts.append({"[Content_Types].xml",
                xml(QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                                   "<Override PartName=\"/xl/workbook.xml\" ContentType=\"%1spreadsheetml.sheet.main+xml\"/>"
                                   "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"%1spreadsheetml.worksheet+xml\"/>"
                                   "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"%1spreadsheetml.worksheet+xml\"/>"
                                   "<Override PartName=\"/xl/tables/table1.xml\" ContentType=\"%1spreadsheetml.table+xml\"/>"
                                   "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"%1spreadsheetml.sharedStrings+xml\"/>"
                                   "<Override PartName=\"/xl/styles.xml\" ContentType=\"%1spreadsheetml.styles+xml\"/>"
                                   "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"%1spreadsheetml.calcChain+xml\"/>"
                                   "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"%1drawing+xml\"/>"
                                   "<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"%1drawingml.chart+xml\"/>"
                                   "</Types>")
                        .arg(ct))});
  parts.append({"_rels/.rels",
                xml(QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                   "</Relationships>")
                        .arg(kRel))});
  // The r:id values must match the workbook relationships, rId1 and rId5. localSheetId counts from
  // 0, unlike sheetId, so the print area belongs to Sheet1; it takes in the band and the total but
  // ends before row 8.
  parts.append({"xl/workbook.xml",
                xml(QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                                   "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Свод\" sheetId=\"2\" r:id=\"rId5\"/></sheets>"
                                   "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Sheet1!$A$1:$E$6</definedName>"
                                   "</definedNames><calcPr calcId=\"191029\"/></workbook>")
                        .arg(kMain, kRel))});
  // Targets are relative to the xl folder. The sheets are reached by id; strings, styles and
  // calculation chain are found by relationship type, as the workbook part does not name rId2 to
  // rId4.
  parts.append({"xl/_rels/workbook.xml.rels",
                xml(QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                   "<Relationship Id=\"rId2\" Type=\"%1/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                   "<Relationship Id=\"rId3\" Type=\"%1/styles\" Target=\"styles.xml\"/>"
                                   "<Relationship Id=\"rId4\" Type=\"%1/calcChain\" Target=\"calcChain.xml\"/>"
                                   "<Relationship Id=\"rId5\" Type=\"%1/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                                   "</Relationships>")
                        .arg(kRel))});
  QString strings;
  // The position in kStrings is the index a cell of type s stores: A5 holds 2 and reads #ds.NAME,
  // B5 holds 3 and reads #ds.PRICE. A new string belongs at the end, or the cells with later
  // indexes would change their texts.
  for (const char* s : kStrings) strings += QStringLiteral("<si><t>%1</t></si>").arg(QString::fromUtf8(s));
  // Both counts are written by hand and agree with the seven distinct entries of kStrings, each
  // used by one cell; a new string means changing them too.
  parts.append({"xl/sharedStrings.xml", xml(QStringLiteral("<sst xmlns=\"%1\" count=\"7\" uniqueCount=\"7\">%2</sst>").arg(kMain, strings))});
  // Cell style 1 differs from style 0 in its number format and is the one B5 asks for, so the band
  // has a cell whose style can be told from the default. The empty numFmts element is cut out of
  // the finished text.
  parts.append({"xl/styles.xml",
                xml(QStringLiteral("<styleSheet xmlns=\"%1\"><numFmts count=\"0\"/><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                                   "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                                   "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                                   "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                                   "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                                   "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                                   "</styleSheet>")
                        .arg(kMain).replace(QStringLiteral("<numFmts count=\"0\"/>"), QString()))});
  // The chain lists formula cells by address, C5 in the band and B6 in the total. Rows added to
  // the band move the total, and these addresses stay behind unless they are changed too.
  parts.append({"xl/calcChain.xml", xml(QStringLiteral("<calcChain xmlns=\"%1\"><c r=\"C5\" i=\"1\"/><c r=\"B6\"/></calcChain>").arg(kMain))});
  // Row 5 is the band: name, price, a formula and a merged pair; row 6 holds the total.
  parts.append({"xl/worksheets/sheet1.xml",
                xml(QStringLiteral(
                        "<worksheet xmlns=\"%1\" xmlns:r=\"%2\"><dimension ref=\"A1:E8\"/><sheetData>"
                        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>5</v></c></row>"
                        "<row r=\"2\"><c r=\"B2\"><v>10</v></c><c r=\"C2\"><v>20</v></c></row>"
                        "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>6</v></c><c r=\"B4\" t=\"inlineStr\"><is><t>B</t></is></c>"
                        "<c r=\"C4\" t=\"inlineStr\"><is><t>C</t></is></c></row>"
                        "<row r=\"5\" ht=\"20\" customHeight=\"1\"><c r=\"A5\" t=\"s\"><v>2</v></c><c r=\"B5\" s=\"1\" t=\"s\"><v>3</v></c>"
                        "<c r=\"C5\"><f>B5*2</f><v>0</v></c><c r=\"D5\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"E5\"/></row>"
                        "<row r=\"6\"><c r=\"A6\" t=\"s\"><v>4</v></c><c r=\"B6\"><f>SUM(B5:B5)</f><v>0</v></c>"
                        "<c r=\"C6\"><f>B6+$B$2</f><v>10</v></c><c r=\"D6\"><f t=\"shared\" ref=\"D6:E6\" si=\"0\">C6+1</f><v>11</v></c>"
                        "<c r=\"E6\"><f t=\"shared\" si=\"0\"/><v>12</v></c></row>"
                        "<row r=\"8\" ht=\"30\" customHeight=\"1\"><c r=\"A8\" t=\"inlineStr\"><is><t>конец</t></is></c></row>"
                        "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"D5:E5\"/><mergeCell ref=\"A8:C8\"/></mergeCells>"
                        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
                        "<headerFooter><oddHeader>&amp;L#title&amp;C&amp;\"Arial,Bold\"&amp;12#ds.NAME&amp;RПлан &amp;&amp; факт</oddHeader>"
                        "<oddFooter>&amp;CСтр. &amp;P</oddFooter></headerFooter>"
                        "<drawing r:id=\"rId1\"/><tableParts count=\"1\"><tablePart r:id=\"rId2\"/></tableParts></worksheet>")
                        .arg(kMain, kRel))});
  // Another sheet sums the band and reads the total.
  parts.append({"xl/worksheets/sheet2.xml",
                xml(QStringLiteral("<worksheet xmlns=\"%1\"><dimension ref=\"A1\"/><sheetData><row r=\"1\"><c r=\"A1\">"
                                   "<f>SUM(Sheet1!B5:B5)+Sheet1!C6+'Свод'!B1</f><v>30</v></c></row></sheetData></worksheet>")
                        .arg(kMain))});
  // Ids are local to a relationship file, so rId1 is the drawing here and a sheet in the
  // workbook's file. The table behind rId2 repeats its header row as column names: Цена, B and C
  // have to equal the cells A4 to C4, the first of which is string 6.
  parts.append({"xl/worksheets/_rels/sheet1.xml.rels",
                xml(QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"%1/drawing\" Target=\"../drawings/drawing1.xml\"/>"
                                   "<Relationship Id=\"rId2\" Type=\"%1/table\" Target=\"../tables/table1.xml\"/>"
                                   "</Relationships>")
                        .arg(kRel))});
  // A table over the header and the band.
  parts.append({"xl/tables/table1.xml",
                xml(QStringLiteral("<table xmlns=\"%1\" id=\"1\" name=\"Cars\" displayName=\"Cars\" ref=\"A4:C5\">"
                                   "<autoFilter ref=\"A4:C5\"/><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Цена\"/>"
                                   "<tableColumn id=\"2\" name=\"B\"/><tableColumn id=\"3\" name=\"C\"/></tableColumns>"
                                   "<tableStyleInfo name=\"TableStyleMedium2\" showFirstColumn=\"0\" showLastColumn=\"0\" "
                                   "showRowStripes=\"1\" showColumnStripes=\"0\"/></table>")
                        .arg(kMain))});
  // Anchor columns and rows count from 0, so column 0, row 9 to column 6, row 24 runs from the
  // corner of A10 to the corner of G25, below the last filled row, 8. Like the cells there, the
  // anchor has to move if rows are added above.
  parts.append({"xl/drawings/drawing1.xml",
                xml(QStringLiteral(
                        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:twoCellAnchor>"
                        "<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>9</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
                        "<xdr:to><xdr:col>6</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>24</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>"
                        "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Диаграмма 1\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
                        "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic>"
                        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
                        "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"%1\" r:id=\"rId1\"/>"
                        "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>")
                        .arg(kRel))});
  parts.append({"xl/drawings/_rels/drawing1.xml.rels",
                xml(QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"%1/chart\" Target=\"../charts/chart1.xml\"/>"
                                   "</Relationships>")
                        .arg(kRel))});
  // The first series takes its category from A5 and its value from B5, inside the band; the second
  // reads B1:C1 and B2:C2 above it, with the values 10 and 20, and has no reason to change when
  // the band grows. The two axes name each other in crossAx, and the bar chart lists both.
  parts.append({"xl/charts/chart1.xml",
                xml(QStringLiteral("<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                                   "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"%1\">"
                                   "<c:chart><c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>"
                                   "<c:varyColors val=\"0\"/>%2%3<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
                                   "<c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
                                   "<c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx>"
                                   "<c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
                                   "<c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea></c:chart></c:chartSpace>")
                        .arg(kRel,
                             chartSeries(0, QStringLiteral("Sheet1!$A$4"), QStringLiteral("Sheet1!$A$5"), QStringLiteral("Sheet1!$B$5")),
                             chartSeries(1, QStringLiteral("Sheet1!$A$4"), QStringLiteral("Sheet1!$B$1:$C$1"),
                                         QStringLiteral("Sheet1!$B$2:$C$2"))))});
  return parts;
}

inline QByteArray part(const Parts& parts, const QString& name) {
  for (const auto& [n, data] : parts)
    if (n == name) return data;
  // An absent part gives the same empty array as a part with no bytes, so a test that expects a
  // text to be missing should first make sure the part is there.
  return {};
}

}  // namespace xlsx_fixture
