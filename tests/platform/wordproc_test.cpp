// The .docx engine on small packages written here.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/wordproc/document.h"
#include "tests/platform/docx_fixture.h"

using namespace docx_fixture;
using wordproc::Document;
using wordproc::Segment;

namespace {

// Gives each test a temporary directory of its own. A test builds a package with make, changes it
// through Document, writes it with saved, then checks either the raw XML from xmlOf or a second
// Document opened on the result.
class Docx : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const QString& name = QStringLiteral("t.docx")) const { return dir.filePath(name); }
  // Writes to the same t.docx on each call, so a test that needs two packages at once must name
  // the other file itself.
  QString make(const QString& body, bool withSettings = true) {
    writeZip(path(), package(body, withSettings));
    return path();
  }
  // The name is fixed too: a later call in the same test writes over out.docx, so XML of an
  // earlier save has to be read before the next one.
  QString saved(Document& doc) {
    const QString out = path(QStringLiteral("out.docx"));
    doc.save(out);
    return out;
  }
  static QString xmlOf(const QString& file, const QString& part = QStringLiteral("word/document.xml")) {
    return QString::fromUtf8(readZipPart(file, part));
  }
};

// A marker an editor split over runs, with a bookmark, a proofing mark, a hyperlink, a smart
// tag and a content control between the pieces.
const QString kSplitMarker =
    p(r(QStringLiteral("Покупатель: ")) + r(QStringLiteral("[buyer."), QStringLiteral("<w:b/>")) +
      QStringLiteral("<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:proofErr w:type=\"spellStart\"/>") +
      QStringLiteral("<w:hyperlink r:id=\"rId9\">%1</w:hyperlink>").arg(r(QStringLiteral("\"NA"))) +
      QStringLiteral("<w:smartTag w:uri=\"u\" w:element=\"e\">%1</w:smartTag>").arg(r(QStringLiteral("ME\""))) +
      QStringLiteral("<w:bookmarkEnd w:id=\"0\"/><w:sdt><w:sdtPr><w:id w:val=\"5\"/></w:sdtPr><w:sdtContent>%1</w:sdtContent></w:sdt>")
          .arg(r(QStringLiteral("]"))) +
      r(QStringLiteral(" конец")));

}  // namespace

// The marker lies in four runs of which only the first is bold. Paragraph text joins them across
// the hyperlink, smart tag and content control, and the replacement must cut through all of these
// without losing the bookmark that spans them.
TEST_F(Docx, SplitMarkerReadsAsOneAndTakesItsFirstCharacterFormatting) {
  Document doc(make(kSplitMarker));
  ASSERT_EQ(doc.paragraphCount(), 1);
  const QString text = doc.paragraphText(0);
  EXPECT_EQ(text, QStringLiteral("Покупатель: [buyer.\"NAME\"] конец"));
  // Offsets count characters of the joined text and the end is exclusive: the marker starts at 12,
  // after "Покупатель: ", and ends at 26.
  const int a = text.indexOf(QLatin1Char('[')), b = text.indexOf(QLatin1Char(']')) + 1;
  // Control characters in a value become structure: \t a tab, \v a line break, \f a page break,
  // and \r\n a single paragraph end. The text after the marker moves to the last new paragraph, so
  // " конец" follows "лист".
  doc.replace({0, a}, {0, b}, {Segment{QStringLiteral("Иванов\tИ.\vИ.\r\nвторой\fлист"), 0, {}}});
  ASSERT_EQ(doc.paragraphCount(), 2);
  EXPECT_EQ(doc.paragraphText(0), QStringLiteral("Покупатель: Иванов\tИ.\vИ."));
  EXPECT_EQ(doc.paragraphText(1), QStringLiteral("второй\fлист конец"));

  Document back(saved(doc));
  // The whole text closes each paragraph with \r, the last one included.
  EXPECT_EQ(back.text(), QStringLiteral("Покупатель: Иванов\tИ.\vИ.\rвторой\fлист конец\r"));
  const QString xml = xmlOf(path(QStringLiteral("out.docx")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Иванов</w:t><w:tab/>")))
      << qPrintable(xml);
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:bookmarkStart")) && xml.contains(QStringLiteral("<w:bookmarkEnd")));
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:br w:type=\"page\"/>")));
  EXPECT_FALSE(xml.contains(QStringLiteral("dilerix")));  // the in-memory value mark is not saved
  // Splitting the paragraph must not double the section properties of the body.
  EXPECT_EQ(xml.count(QStringLiteral("<w:sectPr>")), 1);
}

TEST_F(Docx, TypedValuesAreMaskedAndUntouchedPartsAreCopiedAsStored) {
  Document doc(make(p(r(QStringLiteral("[a]")))));
  // The value looks like a marker itself. Read with true, its five characters come back as five
  // value marks, so a search for markers passes over it while offsets still agree with the plain
  // text.
  doc.replace({0, 0}, {0, 3}, {Segment{QStringLiteral("[x|y]"), 0, {}}});
  EXPECT_EQ(doc.paragraphText(0), QStringLiteral("[x|y]"));
  EXPECT_EQ(doc.paragraphText(0, true), QString(5, Document::kValueMark));
  const QString out = saved(doc);
  EXPECT_EQ(Document(out).paragraphText(0, true), QStringLiteral("[x|y]"));  // a saved file is all template

  // Returns an entry's bytes as they lie in the archive. ZIP_FL_COMPRESSED skips inflation, which
  // is why the buffer takes comp_size and not the unpacked size; the comparison thus covers the
  // compressed form as well as the content.
  auto raw = [](const QString& file, const char* name) {
    int err = 0;
    zip_t* za = zip_open(file.toUtf8().constData(), ZIP_RDONLY, &err);
    zip_stat_t st;
    zip_stat(za, name, 0, &st);
    zip_file_t* f = zip_fopen(za, name, ZIP_FL_COMPRESSED);
    QByteArray data(st.comp_size, 0);
    zip_fread(f, data.data(), st.comp_size);
    zip_fclose(f);
    zip_close(za);
    return data;
  };
  for (const char* part : {"word/settings.xml", "_rels/.rels", "[Content_Types].xml"})
    EXPECT_EQ(raw(out, part), raw(path(), part)) << part;
}

// The generator fills its own copy of a template and saves it over itself: a filled document
// shorter than the template leaves nothing of the template's bytes behind.
TEST_F(Docx, SavedInPlaceOverItsOwnFileReadsAsSavedSafely) {
  QString body;
  for (int i = 0; i < 300; ++i) body += p(r(QStringLiteral("Абзац шаблона номер %1 с маркером [a]").arg(i)));
  const QString file = make(body);
  const qint64 before = QFileInfo(file).size();
  // Replaces everything from the start of the first paragraph to the end of the last, so 300
  // paragraphs become one. The last paragraph's length is its end offset.
  const auto shorten = [](Document& doc) {
    doc.replace({0, 0}, {doc.paragraphCount() - 1, static_cast<int>(doc.paragraphText(doc.paragraphCount() - 1).size())},
                {Segment{QStringLiteral("Заполнено"), 0, {}}});
  };
  // The reference goes to out.docx, which leaves the template file untouched for the second
  // document. The in-place save has to come last, since it destroys that template.
  Document safely(file);
  shorten(safely);
  const QString reference = saved(safely);
  Document inPlace(file);
  shorten(inPlace);
  inPlace.save(file, wordproc::Package::Write::InPlace);
  // Comparing sizes shows that the file was cut to its new length. Old bytes after the new end
  // would keep it at its former size.
  EXPECT_LT(QFileInfo(file).size(), before);
  Document back(file);
  EXPECT_EQ(back.text(), Document(reference).text());
  EXPECT_EQ(xmlOf(file), xmlOf(reference));
}

// The first and last paragraphs are joined when a range crosses them. In the text A{xy, middle,
// cell, z}B the range starts at offset 1 of paragraph 0 and ends at offset 2 of paragraph 3, which
// leaves A and B in one paragraph.
TEST_F(Docx, RangeOverParagraphsDropsWhatLiesBetween) {
  const QString body = p(r(QStringLiteral("A{x")) + r(QStringLiteral("y"))) + p(r(QStringLiteral("middle"))) +
                       table(1, tr(tc(p(r(QStringLiteral("cell")))))) + p(r(QStringLiteral("z}B")));
  Document doc(make(body));
  const QString text = doc.text();
  const int a = text.indexOf(QLatin1Char('{')), b = text.indexOf(QLatin1Char('}')) + 1;
  // pos turns an offset in the whole text, where a paragraph end counts as one character, into a
  // paragraph and an offset within it. An empty list of segments only deletes.
  doc.replace(doc.pos(a), doc.pos(b), {});
  EXPECT_EQ(doc.text(), QStringLiteral("AB\r"));
  EXPECT_EQ(doc.tableCount(), 0);

  // A cell typed over whole: a table within it goes, the cell still ends with a paragraph.
  Document cell(make(table(1, tr(tc(p(r(QStringLiteral("a"))) + table(1, tr(tc(p(r(QStringLiteral("in")))))) +
                                    p(r(QStringLiteral("b"))))))));
  // Table, row and column all count from 1, unlike paragraphs, which count from 0.
  cell.setCell(1, 1, 1, {Segment{QStringLiteral("v"), 0, {}}});
  const QString xml = xmlOf(saved(cell));
  // Only the outer table may remain.
  EXPECT_EQ(xml.count(QStringLiteral("<w:tbl>")), 1);
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:t xml:space=\"preserve\">v</w:t></w:r></w:p></w:tc>"))) << qPrintable(xml);
}

// Cells are numbered by their order in the row, not by grid column. Row 2 has a cell two columns
// wide and one more, so its cells are 1 and 2 although the table has three columns.
TEST_F(Docx, TablesWithMergedCellsAndRowCopies) {
  const QString merged = QStringLiteral("<w:gridSpan w:val=\"2\"/>");
  const QString rows =
      tr(tc(p(r(QStringLiteral(" [T|ds.\"A\"] ")))) + tc(p(r(QStringLiteral("x"), QStringLiteral("<w:i/>")))) +
         tc(p(QStringLiteral("<w:bookmarkStart w:id=\"1\" w:name=\"m\"/><w:bookmarkEnd w:id=\"1\"/>")))) +
      tr(tc(p(r(QStringLiteral("wide"))), merged) + tc(p(r(QStringLiteral("c"))))) +
      tr(tc(p(r(QStringLiteral("top"))), QStringLiteral("<w:vMerge w:val=\"restart\"/>")) + tc(p({})) + tc(p({}))) +
      tr(tc(p({}), QStringLiteral("<w:vMerge/>")) + tc(p({})) + tc(p({})));
  Document doc(make(table(3, rows)));
  ASSERT_EQ(doc.tableCount(), 1);
  EXPECT_EQ(doc.rowCount(1), 4);
  EXPECT_EQ(doc.columnCount(1), 3);
  // The spaces around the marker in the source cell are not part of the cell text.
  EXPECT_EQ(doc.cellText(1, 1, 1), QStringLiteral("[T|ds.\"A\"]"));
  EXPECT_TRUE(doc.hasCell(1, 2, 2));
  EXPECT_FALSE(doc.hasCell(1, 2, 3));  // the short row
  EXPECT_TRUE(doc.hasCell(1, 3, 1));
  EXPECT_FALSE(doc.hasCell(1, 4, 1));  // covered by the merge above

  // The copy goes directly below its source, so the former row 2 becomes row 3 and the copy is
  // reached as row 2.
  doc.copyRow(1, 1);
  EXPECT_EQ(doc.rowCount(1), 5);
  EXPECT_EQ(doc.cellText(1, 2, 1), QStringLiteral("[T|ds.\"A\"]"));
  // Each row is changed in a different cell, to show that they share nothing: the copy gets a
  // value where the source keeps its marker, and the source is emptied where the copy keeps its x.
  doc.setCell(1, 2, 1, {Segment{QStringLiteral("1"), 0, {}}});
  doc.setCell(1, 1, 2, {Segment{QString(), 0, {}}});
  const QString out = saved(doc);
  Document back(out);
  EXPECT_EQ(back.cellText(1, 1, 1), QStringLiteral("[T|ds.\"A\"]"));
  EXPECT_EQ(back.cellText(1, 2, 1), QStringLiteral("1"));
  EXPECT_EQ(back.cellText(1, 2, 2), QStringLiteral("x"));
  EXPECT_EQ(back.cellText(1, 1, 2), QString());
  const QString xml = xmlOf(out);
  EXPECT_EQ(xml.count(QStringLiteral("<w:i/>")), 1);  // the copy kept the formatting, the emptied cell lost its run
  EXPECT_EQ(xml.count(QStringLiteral("<w:bookmarkStart")), 1);  // not duplicated by the copy
}

// A cell typed over again (a band's row copied from the filled one above and given its own
// value) saves as the same cell typed once over its marker: the run keeps its formatting and
// takes the value's animation, and a value that is more than plain text is typed in full.
TEST_F(Docx, ACellTypedOverAgainSavesAsTheCellTypedOnce) {
  const QString templ = table(1, tr(tc(p(r(QStringLiteral("[T|ds.\"A\"]"), QStringLiteral("<w:b/><w:sz w:val=\"18\"/>"))))));
  // The saved XML of a cell, comment numbers aside.
  const auto cellXml = [&](Document& doc, int row) {
    // Comment numbers depend on how many comments were made before. The retyped cell may follow a
    // commented one while the cell typed once does not, so the numbers are made equal before
    // comparing.
    QString xml = xmlOf(saved(doc));
    xml.replace(QRegularExpression(QStringLiteral("w:id=\"[0-9]+\"")), QStringLiteral("w:id=\"N\""));
    QStringList cells;
    // The lazy match ends at the first closing cell tag, which is right only while the template
    // has no table inside a cell. With one column, the n-th cell is also the cell of row n.
    for (auto it = QRegularExpression(QStringLiteral("<w:tc>.*?</w:tc>")).globalMatch(xml); it.hasNext();)
      cells << it.next().captured(0);
    return row <= cells.size() ? cells[row - 1] : QString();
  };
  // The earlier content is either a plain run or one with an animation and a comment. Neither may
  // leave a trace in the copied cell once it is typed over.
  const QList<Segment> before[] = {
      {Segment{QStringLiteral("первое"), 0, {}}},
      {Segment{QStringLiteral("ОШИБКА"), 5, QStringLiteral("нет поля")}},
  };
  // The first value is plain text, the next two add an animation and then a comment as well. The
  // others need a tab, a second paragraph, no text at all or two segments, and so do not fit into
  // one run's text.
  const QList<Segment> values[] = {
      {Segment{QStringLiteral("Лада Веста, VIN XTA123"), 0, {}}},
      {Segment{QStringLiteral("мигает"), 3, {}}},
      {Segment{QStringLiteral("ОШИБКА"), 5, QStringLiteral("нет поля")}},
      {Segment{QStringLiteral("с\tтабуляцией"), 0, {}}},
      {Segment{QStringLiteral("две\r\nстроки"), 0, {}}},
      {Segment{QString(), 0, {}}},
      {Segment{QStringLiteral("из "), 0, {}}, Segment{QStringLiteral("двух"), 0, {}}},
  };
  for (const QList<Segment>& first : before)
    for (const QList<Segment>& value : values) {
      SCOPED_TRACE((first.front().text + QStringLiteral(" -> ") + value.front().text).toStdString());
      Document again(make(templ));
      // The order is that of filling a band: type the row, copy it, then type over the copy. The
      // result in row 2 is compared with row 1 of a fresh document that got the value directly.
      again.setCell(1, 1, 1, first);
      again.copyRow(1, 1);
      again.setCell(1, 2, 1, value);
      Document once(make(templ));
      once.setCell(1, 1, 1, value);
      EXPECT_EQ(cellXml(again, 2).toStdString(), cellXml(once, 1).toStdString());
      EXPECT_EQ(again.cellText(1, 2, 1, false), once.cellText(1, 1, 1, false));
    }
}

// A copied row is the row without what must stay unique in a document (bookmarks, comment marks
// and references, the ids of paragraphs and content controls), whatever it holds: runs with
// their formatting, a hyperlink, a content control, a table within a cell, an element that
// declares a namespace of its own.
TEST_F(Docx, ACopiedRowIsTheRowWithoutWhatMustStayUnique) {
  // The relationship id of the hyperlink is not among the unique ones: both rows may point to the
  // same target, so the copy must keep it.
  const QString cells[] = {
      tc(QStringLiteral("<w:p w:paraId=\"1A2B3C4D\" w:textId=\"77AA88BB\">") +
         r(QStringLiteral(" [T|ds.\"A\"] "), QStringLiteral("<w:b/><w:color w:val=\"FF0000\"/>")) + QStringLiteral("</w:p>")),
      tc(p(QStringLiteral("<w:bookmarkStart w:id=\"3\" w:name=\"m\"/>") + r(QStringLiteral("a")) +
           QStringLiteral("<w:bookmarkEnd w:id=\"3\"/><w:commentRangeStart w:id=\"4\"/>") + r(QStringLiteral("b")) +
           QStringLiteral("<w:commentRangeEnd w:id=\"4\"/><w:r><w:commentReference w:id=\"4\"/></w:r>") +
           QStringLiteral("<w:hyperlink r:id=\"rId9\">%1</w:hyperlink>").arg(r(QStringLiteral("link"))))),
      tc(QStringLiteral("<w:sdt><w:sdtPr><w:alias w:val=\"x\"/><w:id w:val=\"5\"/></w:sdtPr><w:sdtContent>%1</w:sdtContent></w:sdt>")
             .arg(p(r(QStringLiteral("in control"))))),
      tc(table(1, tr(tc(p(r(QStringLiteral("inner")))))) + p({})),
  };
  // The row as copyRow must leave it: unique marks and ids gone.
  const auto withoutUnique = [](QString xml) {
    // The patterns take the space before an attribute too, so that a paragraph without its ids
    // reads as a plain tag. A run that holds only a comment reference goes as a whole, since an
    // empty run would otherwise stay behind.
    for (const char* re : {"<w:bookmark(Start|End)[^>]*/>", "<w:commentRange(Start|End)[^>]*/>",
                           "<w:r><w:commentReference[^>]*/></w:r>", " w(14)?:(paraId|textId)=\"[^\"]*\"",
                           "<w:id w:val=\"5\"/>"})
      xml.remove(QRegularExpression(QString::fromLatin1(re)));
    return xml;
  };
  for (bool ownNamespace : {false, true}) {
    SCOPED_TRACE(ownNamespace);
    QString row = cells[0] + cells[1] + cells[2] + cells[3];
    // An element that declares a namespace: the copy is libxml2's own, tidied the same way.
    if (ownNamespace)
      row += tc(QStringLiteral("<w:p w14:paraId=\"2B3C4D5E\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">"
                               "<w:r><x:tag xmlns:x=\"urn:x\" x:k=\"v\"/><w:t>x</w:t></w:r></w:p>"));
    Document doc(make(table(ownNamespace ? 5 : 4, tr(row))));
    doc.copyRow(1, 1);
    const QString xml = xmlOf(saved(doc));
    const int first = xml.indexOf(QStringLiteral("<w:tr>"));
    // The nested table has a row tag of its own, so the search first moves past "inner" and the
    // row end after it. The next row start is then the copy, and not the row inside the cell.
    const int second = xml.indexOf(QStringLiteral("<w:tr>"), xml.indexOf(QStringLiteral("</w:tr>"), xml.indexOf(QStringLiteral("inner"), first)));
    ASSERT_GT(first, 0);
    // Without a copy the search gives -1, and the slices below would be meaningless.
    ASSERT_GT(second, first);
    const QString original = xml.mid(first, second - first);
    // The copy is the last row in the document, so the last row end closes it; 7 is the length of
    // that closing tag.
    const QString copy = xml.mid(second, xml.lastIndexOf(QStringLiteral("</w:tr>")) + 7 - second);
    EXPECT_EQ(copy.toStdString(), withoutUnique(original).toStdString());
    EXPECT_EQ(xml.count(QStringLiteral("<w:bookmarkStart")), 1);
    EXPECT_EQ(xml.count(QStringLiteral("<w:commentReference")), 1);
    // Only the source row keeps paragraph ids: one in its first cell, and a second in the cell
    // that declares its namespace.
    EXPECT_EQ(xml.count(QStringLiteral(":paraId")), ownNamespace ? 2 : 1);
    Document back(saved(doc));
    EXPECT_EQ(back.rowCount(1), 2);
    EXPECT_EQ(back.cellText(1, 2, 1), QStringLiteral("[T|ds.\"A\"]"));
    // The text of the runs and of the hyperlink is joined, and the comment reference between them
    // adds nothing.
    EXPECT_EQ(back.cellText(1, 2, 2), QStringLiteral("ablink"));
  }
}

TEST_F(Docx, CommentsPartIsAddedWithItsRelationshipAndType) {
  Document doc(make(p(r(QStringLiteral("[bad]"))) + p(r(QStringLiteral("f")) + QStringLiteral("<w:fldSimple w:instr=\" PAGE \"/>"))));
  // Besides its text a segment carries an animation number and a comment. Here 5 is saved as the
  // antsRed effect, and the comment needs a part that the package must be given, with a
  // relationship and a content type, for it to be found.
  doc.replace({0, 0}, {0, 5}, {Segment{QStringLiteral("ОШИБКА"), 5, QStringLiteral("Неизвестная переменная <bad> & \"x\"")}});
  ASSERT_TRUE(doc.hasFields());
  doc.markFieldsForUpdate();
  const QString out = saved(doc);
  const QString comments = xmlOf(out, QStringLiteral("word/comments.xml"));
  EXPECT_TRUE(comments.contains(QStringLiteral("w:id=\"0\""))) << qPrintable(comments);
  // Angle brackets and the ampersand must be escaped in the XML, while quotes may stand as they
  // are in element text.
  EXPECT_TRUE(comments.contains(QStringLiteral("Неизвестная переменная &lt;bad&gt; &amp; \"x\"")));
  EXPECT_TRUE(xmlOf(out, QStringLiteral("word/_rels/document.xml.rels"))
                  .contains(QStringLiteral("relationships/comments\" Target=\"comments.xml\"")));
  EXPECT_TRUE(xmlOf(out, QStringLiteral("[Content_Types].xml"))
                  .contains(QStringLiteral("PartName=\"/word/comments.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"")));
  const QString xml = xmlOf(out);
  // The range marks enclose exactly the typed run, and the reference follows in a run of its own.
  // All three carry the id of the entry in the comments part.
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:commentRangeStart w:id=\"0\"/><w:r><w:rPr><w:effect w:val=\"antsRed\"/></w:rPr><w:t xml:space=\"preserve\">ОШИБКА</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>")))
      << qPrintable(xml);
  // The settings schema fixes the order of its elements, so updateFields has to go before compat
  // and cannot simply be appended.
  EXPECT_TRUE(xmlOf(out, QStringLiteral("word/settings.xml"))
                  .contains(QStringLiteral("<w:defaultTabStop w:val=\"708\"/><w:updateFields w:val=\"true\"/><w:compat/>")));

  // A second run on the saved file numbers its comments after the first.
  Document again(out);
  again.replace({1, 0}, {1, 1}, {Segment{QStringLiteral("E"), 5, QStringLiteral("second")}});
  const QString out2 = path(QStringLiteral("out2.docx"));
  again.save(out2);
  EXPECT_TRUE(xmlOf(out2, QStringLiteral("word/comments.xml")).contains(QStringLiteral("w:id=\"1\"")));
  // The second comment joins the existing part, so no second relationship to it may appear.
  EXPECT_EQ(xmlOf(out2, QStringLiteral("word/_rels/document.xml.rels")).count(QStringLiteral("Target=\"comments")), 1);
}

TEST_F(Docx, MarkerInRunningTextBecomesOneCellTable) {
  Document doc(make(p(r(QStringLiteral("До [T|ds.\"A\"] после")))));
  const QString text = doc.paragraphText(0);
  // The marker takes characters 3 to 13 of the paragraph. The paragraph is split around the new
  // table, and the spaces next to the marker stay with the text on either side.
  doc.convertToTable(0, text.indexOf(QLatin1Char('[')), text.indexOf(QLatin1Char(']')) + 1);
  EXPECT_EQ(doc.tableCount(), 1);
  EXPECT_EQ(doc.cellText(1, 1, 1), QStringLiteral("[T|ds.\"A\"]"));
  EXPECT_EQ(doc.text(), QStringLiteral("До \r[T|ds.\"A\"]\r после\r"));
  const QString xml = xmlOf(saved(doc));
  EXPECT_TRUE(xml.contains(QStringLiteral("<w:gridCol w:w=\"9355\"/>"))) << qPrintable(xml);
  EXPECT_TRUE(xml.contains(QStringLiteral("</w:tbl><w:p><w:r><w:t xml:space=\"preserve\"> после")));
}

TEST_F(Docx, BrokenPackagesAreRefusedWithAClearMessage) {
  // A part that unpacks far beyond its bound.
  Parts bomb = package(p(r(QStringLiteral("x"))));
  // One byte past the bound. Index 2 is the part whose w:document tag is edited in the next case,
  // so it depends on the order in which package lists its parts.
  bomb[2].second = QByteArray(wordproc::Package::kMaxPartSize + 1, ' ');
  writeZip(path(QStringLiteral("bomb.docx")), bomb);
  // Caught by hand and not with EXPECT_THROW because the message is checked as well as the type.
  try {
    Document doc(path(QStringLiteral("bomb.docx")));
    FAIL() << "opened";
  } catch (const wordproc::Error& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("слишком велика"))) << qPrintable(e.message());
  }
  // A part with a document type (entities that expand without bound).
  Parts laughs = package(p(r(QStringLiteral("&a;"))));
  laughs[2].second.replace("<w:document", "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaa\">]><w:document");
  writeZip(path(QStringLiteral("laughs.docx")), laughs);
  EXPECT_THROW({ Document doc(path(QStringLiteral("laughs.docx"))); }, wordproc::Error);
  // A package cut short.
  QFile f(make(p(r(QStringLiteral("x")))));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A zip archive keeps its directory at the end, so the first half has entries but no list of
  // them.
  const QByteArray half = f.readAll().left(f.size() / 2);
  QFile cut(path(QStringLiteral("cut.docx")));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(half);
  // Closing flushes the bytes to disk before the document opens the file by name.
  cut.close();
  try {
    Document doc(cut.fileName());
    FAIL() << "opened";
  } catch (const wordproc::Error& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("повреждён"))) << qPrintable(e.message());
  }
}

// After every kind of change the document reads as it does when opened anew from what it
// saves: values over several lines, a range over paragraphs and a table, a marker made a
// table, a cell typed over, a row copied, text inside a content control. Saving keeps the
// typed values masked for the changes that follow.
TEST_F(Docx, AfterEveryChangeTheDocumentReadsAsWhatItSaves) {
  const QString body = p(r(QStringLiteral("a [x] b"))) + p(r(QStringLiteral("{g"))) +
                       table(2, tr(tc(p(r(QStringLiteral("t1")))) + tc(p(r(QStringLiteral("t2")))))) + p(r(QStringLiteral("g}"))) +
                       p(r(QStringLiteral("c [T|ds.\"A\"] d"))) +
                       table(1, tr(tc(p(r(QStringLiteral("[y]"))) + p(r(QStringLiteral("z")))))) +
                       QStringLiteral("<w:sdt><w:sdtContent>%1</w:sdtContent></w:sdt>").arg(p(r(QStringLiteral("in [w]")))) +
                       p(r(QStringLiteral("end")));
  Document doc(make(body));
  // Compares the document in memory with a fresh one opened on its saved file: text, which
  // paragraphs lie in tables, and the number of tables and rows. The text is taken before the
  // save, and the same document then goes on to the next step, so errors in its bookkeeping would
  // add up and show.
  auto check = [&](const char* step) {
    const QString text = doc.text();
    QList<bool> inTable;
    for (int i = 0; i < doc.paragraphCount(); ++i) inTable << doc.inTable(i);
    Document back(saved(doc));
    EXPECT_EQ(text.toStdString(), back.text().toStdString()) << step;
    QList<bool> backInTable;
    for (int i = 0; i < back.paragraphCount(); ++i) backInTable << back.inTable(i);
    EXPECT_EQ(inTable, backInTable) << step;
    EXPECT_EQ(doc.tableCount(), back.tableCount()) << step;
    for (int t = 1; t <= doc.tableCount(); ++t) EXPECT_EQ(doc.rowCount(t), back.rowCount(t)) << step;
  };
  // Finds the text anew for each step, since a change moves what follows it and makes earlier
  // positions stale.
  auto span = [&](const QString& what) {
    const int a = doc.text().indexOf(what);
    EXPECT_GE(a, 0) << what.toStdString();
    return std::pair{doc.pos(a), doc.pos(a + what.size())};
  };

  auto [x0, x1] = span(QStringLiteral("[x]"));
  doc.replace(x0, x1, {Segment{QStringLiteral("1\r\n2\n3"), 0, {}}});
  check("lines");
  // Both \r\n and \n end a paragraph, so the value fills three of them. Its characters are masked
  // but its paragraph ends are not, and this still holds after the save inside check.
  EXPECT_TRUE(doc.text(true).contains(QStringLiteral("a %1\r%1\r%1 b").arg(Document::kValueMark)));

  const int g0 = doc.text().indexOf(QStringLiteral("{g")), g1 = doc.text().indexOf(QStringLiteral("g}")) + 2;
  // The range holds the two-column table, so of the two tables only the one with [y] is left.
  doc.replace(doc.pos(g0), doc.pos(g1), {});
  check("range");
  EXPECT_EQ(doc.tableCount(), 1);

  auto [m0, m1] = span(QStringLiteral("[T|ds.\"A\"]"));
  doc.convertToTable(m0.para, m0.offset, m1.offset);
  check("marker");
  // Tables are numbered in document order. The new one stands before the table with [y], which
  // therefore becomes number 2 in the steps below.
  ASSERT_EQ(doc.tableCount(), 2);
  EXPECT_EQ(doc.cellText(1, 1, 1), QStringLiteral("[T|ds.\"A\"]"));

  // The cell held two paragraphs, [y] and z, and both give way to the two lines of the value.
  doc.setCell(2, 1, 1, {Segment{QStringLiteral("v\r\nw"), 0, {}}});
  check("cell");
  doc.copyRow(2, 1);
  check("row");
  EXPECT_EQ(doc.cellText(2, 2, 1, false), QStringLiteral("v\rw"));

  auto [w0, w1] = span(QStringLiteral("[w]"));
  doc.replace(w0, w1, {Segment{QStringLiteral("значение"), 0, {}}});
  check("content control");
  EXPECT_TRUE(doc.text().endsWith(QStringLiteral("in значение\rend\r")));
}

// A change that cannot be made (its comment needs a comments part that is damaged) leaves the
// document as it was, and the document stays usable.
TEST_F(Docx, AChangeThatFailsLeavesTheDocumentAsItWas) {
  const QString commentsRel = QStringLiteral(
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
      "Target=\"comments.xml\"/></Relationships>");
  // The part named here gets the content given, and the message is what the change must then
  // report. It names the file without its directory.
  struct Case {
    QString part;
    QByteArray content;
    QString message;
  } cases[] = {
      {QStringLiteral("word/comments.xml"), "<w:comments", QStringLiteral("Файл t.docx повреждён: часть word/comments.xml не разбирается")},
      {QStringLiteral("word/_rels/document.xml.rels"), "<Relationships",
       QStringLiteral("Файл t.docx повреждён или не является документом Office Open XML (часть "
                      "word/_rels/document.xml.rels не разбирается)")},
  };
  for (const Case& c : cases) {
    // The marker's run has properties of its own: the change copies them before it fails.
    Parts parts = package(p(r(QStringLiteral("Сумма: [bad] руб."), QStringLiteral("<w:b/>"))) + p(r(QStringLiteral("дальше"))));
    // The new relationship text ends with the closing tag it replaces, so the XML stays well
    // formed. This comes before the damage is written, because in the second case that same part
    // is overwritten.
    for (auto& [name, data] : parts)
      if (name == QLatin1String("word/_rels/document.xml.rels")) data.replace("</Relationships>", commentsRel.toUtf8());
    // Appended empty, so that the loop below finds the part by name and can fill it in the first
    // case.
    parts.append({QStringLiteral("word/comments.xml"), QByteArray()});
    for (auto& [name, data] : parts)
      if (name == c.part) data = c.content;
    writeZip(path(), parts);
    // Stands outside the try: a damaged comments part or relationship list must not keep the
    // document from opening, and the error is due only when a change needs them.
    Document doc(path());
    try {
      doc.replace({0, 7}, {0, 12}, {Segment{QStringLiteral("ОШИБКА"), 5, QStringLiteral("Неизвестная переменная BAD")}});
      ADD_FAILURE() << "no error";
    } catch (const wordproc::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(doc.text(), QStringLiteral("Сумма: [bad] руб.\rдальше\r"));
    // The same offsets, 7 to 12, still fit because nothing moved. This value has no comment, so
    // the damaged part is not needed and the change succeeds.
    doc.replace({0, 7}, {0, 12}, {Segment{QStringLiteral("100"), 0, {}}});
    EXPECT_EQ(Document(saved(doc)).text(), QStringLiteral("Сумма: 100 руб.\rдальше\r"));
    // Reads the file that the line above has just saved. An empty run would be a remnant of the
    // failed change, invisible in the text but present in the XML.
    EXPECT_FALSE(xmlOf(path(QStringLiteral("out.docx"))).contains(QStringLiteral("<w:r/>")));
  }
}
