/*
 * Passes values through two XML holders and reads them back: TubXMLRecord, one row of named
 * values, and TubXMLTable, a list of rows. A record keeps each value in a child element, in the
 * order the names were first used, and its text spells the UTF-8 bytes of a value as Windows-1251
 * characters, which loading undoes. Round trips go through GetXML with LoadXML and through
 * SaveToFile with LoadFromFile. Damaged content makes a load return false and leaves the record
 * empty, while a file that cannot be opened or written throws. The last tests fill both holders
 * from a db::Query.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "core/helpers/ub_classes.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "tests/support/qt_print.h"
#include "tests/support/test_db.h"

namespace {

// GetXML() of a record without values, line by line. Comparing the whole list shows that nothing
// was left behind.
const QStringList kEmptyRecord = {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
                                  QStringLiteral("<RECORD/>")};

// Joins the names in document order, so one comparison checks the set and the order. Stray
// whitespace between elements would show too, since libxml2 names such nodes "text".
QString childNames(xmlNodePtr root) {
  QStringList names;
  for (xmlNodePtr c = root->children; c; c = c->next)
    names << QString::fromUtf8(reinterpret_cast<const char*>(c->name));
  return names.join(u',');
}

// Values that must come back exactly, through the XML text and through a file.
const QString kValues[] = {
    QString(),
    QStringLiteral("Иванов"),
    QStringLiteral("Привет"),
    QStringLiteral("ИИИ"),  // 0xD0 0x98 in UTF-8: the byte Windows-1251 leaves unassigned
    QStringLiteral("ЁЖЗЩЪЫЬЭЮЯ ёжзщъыьэюя №€«»"),
    QStringLiteral("O'Brien"),
    QStringLiteral("\"в кавычках\""),
    QStringLiteral("<&> &amp; ]]> <![CDATA[x]]>"),
    QStringLiteral("31.12.2000"),
    QStringLiteral("31.12.2000 15:30:05"),
    QStringLiteral("-1234,56"),
    QStringLiteral("ivanov@mail.ru"),
    QStringLiteral("строка 1\r\nстрока 2\rстрока 3\nстрока 4\tтаб"),
    QStringLiteral("  пробелы по краям  "),
    QStringLiteral(" "),
    QStringLiteral("日本 😀"),
};

}  // namespace

TEST(TubXMLRecord, EmptyStateAndAccess) {
  TubXMLRecord r;
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(r.GetXML(), kEmptyRecord);
  ASSERT_NE(r.GetRoot(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.GetRoot()->name), "RECORD");

  // Qt compares a null and an empty string as equal, so the checks against QString() accept
  // either.
  EXPECT_EQ(r.GetValue(QStringLiteral("Missing")), QString());
  EXPECT_FALSE(r.IsEmpty());  // asking created the element
  EXPECT_EQ(childNames(r.GetRoot()), QStringLiteral("missing"));

  // Names are folded to lower case: PRICE becomes price, and Name and name are one element.
  r.SetValue(QStringLiteral("Name"), QStringLiteral("Иванов"));
  r.SetValue(QStringLiteral("PRICE"), QStringLiteral("10"));
  r.SetValue(QStringLiteral("name"), QStringLiteral("Петров"));  // replaces, keeps the place
  EXPECT_EQ(r.GetValue(QStringLiteral("NAME")), QStringLiteral("Петров"));
  EXPECT_EQ(childNames(r.GetRoot()), QStringLiteral("missing,name,price"));

  r.Clear();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(r.GetXML(), kEmptyRecord);
}

TEST(TubXMLRecord, ValuesSurviveTextAndFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("record.xml"));
  for (const QString& v : kValues) {
    TubXMLRecord w;
    w.SetValue(QStringLiteral("value"), v);
    // A second element behind the value shows whether markup inside the value, such as "]]>",
    // spilled over into what follows.
    w.SetValue(QStringLiteral("after"), QStringLiteral("x"));
    EXPECT_EQ(w.GetValue(QStringLiteral("value")), v);

    TubXMLRecord fromText;
    // XML parsers turn a bare \r into \n, so the values with mixed line breaks test that the text
    // carries them in a form that survives.
    ASSERT_TRUE(fromText.LoadXML(w.GetXML().join(u'\n'))) << v.toStdString();
    EXPECT_EQ(fromText.GetValue(QStringLiteral("value")), v);
    EXPECT_EQ(fromText.GetValue(QStringLiteral("after")), QStringLiteral("x")) << v.toStdString();

    w.SaveToFile(file);
    TubXMLRecord fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(file)) << v.toStdString();
    EXPECT_EQ(fromFile.GetValue(QStringLiteral("value")), v);
    // Equal text after the reload means that loading added no whitespace nodes and changed no
    // value.
    EXPECT_EQ(fromFile.GetXML(), w.GetXML()) << v.toStdString();
  }
}

TEST(TubXMLRecord, StoredForm) {
  TubXMLRecord r;
  r.SetValue(QStringLiteral("greeting"), QStringLiteral("Привет"));
  r.SetValue(QStringLiteral("mail"), QStringLiteral("a.b@c.ru"));
  r.SetValue(QStringLiteral("date"), QStringLiteral("01.02.2003"));
  r.SetValue(QStringLiteral("sum"), QStringLiteral("<1,5&2>"));

  // The twelve Windows-1251 characters of the UTF-8 bytes of "Привет".
  const QString stored = cp1251::decode(QStringLiteral("Привет").toUtf8());
  // Two characters for each of the six letters: П is D0 9F in UTF-8, and those bytes read as "Рџ"
  // in Windows-1251.
  ASSERT_EQ(stored.size(), 12);
  EXPECT_EQ(stored, QStringLiteral("РџСЂРёРІРµС‚"));

  // Plain ASCII values look the same in the stored form; only markup characters are escaped.
  const QString xml = r.GetXML().join(u'\n');
  EXPECT_TRUE(xml.contains(QStringLiteral("<greeting>") + stored + QStringLiteral("</greeting>"))) << xml.toStdString();
  EXPECT_TRUE(xml.contains(u"<mail>a.b@c.ru</mail>"));
  EXPECT_TRUE(xml.contains(u"<date>01.02.2003</date>"));
  EXPECT_TRUE(xml.contains(u"<sum>&lt;1,5&amp;2&gt;</sum>"));

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("r.xml"));
  r.SaveToFile(file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The file has one element to a line, with \r\n between them.
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RECORD>\r\n"));
  // On disk the stored form is encoded in UTF-8 once more, so the UTF-8 bytes of the word itself
  // do not occur in the file.
  EXPECT_TRUE(bytes.contains("<greeting>" + stored.toUtf8() + "</greeting>"));
  EXPECT_FALSE(bytes.contains(QStringLiteral("Привет").toUtf8()));
}

TEST(TubXMLRecord, ReadsFilesOfEitherForm) {
  // As the earlier program wrote them, and with plain text typed into the file by hand.
  const QString stored = cp1251::decode(QStringLiteral("Привет").toUtf8());
  // The two forms can be told apart: plain Привет is CF F0 E8 E2 E5 F2 in Windows-1251, which is
  // not valid UTF-8, and 日本 has no Windows-1251 form at all. Whitespace inside a value is kept. In
  // the last case the declaration names another encoding and ends in a lone \r, and the text still
  // loads.
  const struct {
    QString text;
    QString want;
  } cases[] = {
      {QStringLiteral("<RECORD><v>") + stored + QStringLiteral("</v></RECORD>"), QStringLiteral("Привет")},
      {QStringLiteral("<RECORD><v>Привет</v></RECORD>"), QStringLiteral("Привет")},
      {QStringLiteral("<RECORD><v>日本</v></RECORD>"), QStringLiteral("日本")},
      {QStringLiteral("<RECORD>\n  <v>\n    a\n  </v>\n</RECORD>"), QStringLiteral("\n    a\n  ")},
      {QStringLiteral("<RECORD><v><![CDATA[<&>]]></v></RECORD>"), QStringLiteral("<&>")},
      {QStringLiteral("<RECORD><v>&#1055;&amp;&quot;</v></RECORD>"), QStringLiteral("П&\"")},
      {QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r<RECORD><v>b</v></RECORD>"),
       QStringLiteral("b")},
  };
  for (const auto& c : cases) {
    TubXMLRecord r;
    ASSERT_TRUE(r.LoadXML(c.text)) << c.text.toStdString();
    // The elements are named v; asking for V finds them, as names are folded on reading too.
    EXPECT_EQ(r.GetValue(QStringLiteral("V")), c.want);
  }

  // A file with a Windows-1251 declaration is read in its own code page.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("ansi.xml"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Here each letter is a single byte, so the file reads correctly only if its declaration is
  // followed.
  f.write("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<RECORD><v>" +
          cp1251::encode(QStringLiteral("Привет")) + "</v></RECORD>\r\n");
  f.close();
  TubXMLRecord r;
  ASSERT_TRUE(r.LoadFromFile(file));
  EXPECT_EQ(r.GetValue(QStringLiteral("v")), QStringLiteral("Привет"));
}

TEST(TubXMLRecord, DamagedInputLeavesItEmpty) {
  // Besides broken markup, the list has a second root, an undefined entity, a control character
  // that XML 1.0 forbids, and three documents with a DOCTYPE. The one with an external DTD has a
  // well-formed empty root, so the DOCTYPE alone is the reason to refuse it. In the last, a is 10
  // characters, b 100, c 1,000 and d 10,000, so the value would grow to 40,000.
  const QString cases[] = {
      QString(),
      QStringLiteral("не XML"),
      QStringLiteral("<RECORD>"),
      QStringLiteral("<RECORD><a></RECORD>"),
      QStringLiteral("<RECORD><a>&bogus;</a></RECORD>"),
      QStringLiteral("<RECORD/><RECORD/>"),
      QStringLiteral("<RECORD><a>\x01</a></RECORD>"),
      QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><RECORD><a>&x;</a></RECORD>"),
      QStringLiteral("<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><RECORD/>"),
      QStringLiteral("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                     "]><RECORD><a>&d;&d;&d;&d;</a></RECORD>"),
  };
  for (const QString& text : cases) {
    TubXMLRecord r;
    // The old value shows that a failed load empties the record and does not keep what was there.
    r.SetValue(QStringLiteral("old"), QStringLiteral("value"));
    EXPECT_FALSE(r.LoadXML(text)) << text.toStdString();
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_EQ(r.GetXML(), kEmptyRecord);
  }
}

TEST(TubXMLRecord, FilesThatCannotBeRead) {
  QTemporaryDir dir;
  TubXMLRecord r;
  r.SetValue(QStringLiteral("old"), QStringLiteral("value"));
  // The two failures differ for the caller: a file that cannot be opened throws before the record
  // is touched, while a file that opens but holds damaged XML returns false and empties the
  // record.
  EXPECT_THROW(r.LoadFromFile(dir.filePath(QStringLiteral("нет такого.xml"))), std::runtime_error);
  EXPECT_EQ(r.GetValue(QStringLiteral("old")), QStringLiteral("value"));  // untouched

  const QString damaged = dir.filePath(QStringLiteral("damaged.xml"));
  QFile f(damaged);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<RECORD><a>обрыв");
  // Closing writes out what QFile still buffers; the load below opens the file on its own.
  f.close();
  EXPECT_FALSE(r.LoadFromFile(damaged));
  EXPECT_TRUE(r.IsEmpty());

  // Missing folders are not created on the way.
  EXPECT_THROW(r.SaveToFile(dir.filePath(QStringLiteral("нет/такой/папки.xml"))), std::runtime_error);
}

TEST(TubXMLRecord, NamesAndCharactersXmlCannotHold) {
  TubXMLRecord r;
  // None of these can name an XML element, though MY$ID would do as a column name in the database.
  // The name is checked before an element is made, so the record stays empty.
  for (const QString& bad : {QString(), QStringLiteral("1abc"), QStringLiteral("a b"), QStringLiteral("MY$ID"),
                             QStringLiteral("<x>")})
    EXPECT_THROW(r.SetValue(bad, QStringLiteral("v")), std::invalid_argument) << bad.toStdString();
  EXPECT_TRUE(r.IsEmpty());

  // Control characters cannot travel in XML 1.0: they are left out, the rest stays readable.
  r.SetValue(QStringLiteral("v"), QStringLiteral("a\x01") + QChar(0xD800) + QStringLiteral("b\x1F"));
  TubXMLRecord back;
  ASSERT_TRUE(back.LoadXML(r.GetXML().join(u'\n')));
  EXPECT_EQ(back.GetValue(QStringLiteral("v")), QStringLiteral("ab"));
}

// One limit for text and file: what SaveToFile writes, both loads read; what is longer,
// neither reads and SaveToFile refuses. Used to be a 10 MB text refused by LoadXML only.
TEST(TubXMLRecord, TextAndFileShareOneSizeLimit) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("big.xml"));
  // Builds the layout that SaveToFile writes, around a value of one-byte characters, so the size
  // of the document is the overhead plus the length of the value.
  auto document = [](const QByteArray& value) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RECORD>\r\n  <v>") + value +
           QByteArray("</v>\r\n</RECORD>\r\n");
  };
  // The bytes around the value, 72 in this layout; taking them off the limit gives a document of
  // exactly the permitted size.
  const qsizetype overhead = document({}).size();
  const struct {
    const char* what;
    QByteArray bytes;
    bool readable;
  } cases[] = {
      {"at the limit", document(QByteArray(kXmlRecordMaxBytes - overhead, 'a')), true},
      {"one byte over", document(QByteArray(kXmlRecordMaxBytes - overhead + 1, 'a')), false},
      {"12 MB", document(QByteArray(12'000'000, 'a')), false},
  };
  for (const auto& c : cases) {
    TubXMLRecord fromText;
    // The same bytes go in as text and as a file, and both loads must give the same answer.
    EXPECT_EQ(fromText.LoadXML(QString::fromUtf8(c.bytes)), c.readable) << c.what;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    TubXMLRecord fromFile;
    EXPECT_EQ(fromFile.LoadFromFile(file), c.readable) << c.what;
    if (c.readable) {
      // The whole value arrived; nothing was cut off at the limit.
      EXPECT_EQ(fromFile.GetValue(QStringLiteral("v")).size(), c.bytes.size() - overhead);
    }
  }

  // A file in the Windows code page at the limit, of the characters that take three bytes in
  // UTF-8: the parser's own limits lie beyond it.
  const QByteArray ansiHead = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<RECORD><v>";
  const QByteArray ansiTail = "</v></RECORD>\r\n";
  QFile ansi(file);
  ASSERT_TRUE(ansi.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The byte 0x85 is "…" in Windows-1251, three bytes in UTF-8. The file is exactly at the limit
  // while its content decodes to nearly three times as much, so the limit has to be measured on
  // the file's own bytes.
  ansi.write(ansiHead + QByteArray(kXmlRecordMaxBytes - ansiHead.size() - ansiTail.size(), '\x85') + ansiTail);
  ansi.close();
  TubXMLRecord fromAnsi;
  EXPECT_TRUE(fromAnsi.LoadFromFile(file));

  // What SaveToFile writes reads back both ways; a record beyond the limit is not written.
  TubXMLRecord w;
  const QString cyrillic = QString(300'000, QChar(u'Ж'));  // four bytes each in the stored form
  w.SetValue(QStringLiteral("v"), cyrillic);
  w.SaveToFile(file);
  TubXMLRecord r1, r2;
  ASSERT_TRUE(r1.LoadFromFile(file));
  EXPECT_EQ(r1.GetValue(QStringLiteral("v")), cyrillic);
  ASSERT_TRUE(r2.LoadXML(w.GetXML().join(u'\n')));
  EXPECT_EQ(r2.GetValue(QStringLiteral("v")), cyrillic);

  // Even at four bytes a letter this value comes within three bytes of the limit, and the markup
  // around it goes over. The refusal has to come before the old file is truncated.
  w.SetValue(QStringLiteral("v"), QString(kXmlRecordMaxBytes / 4, QChar(u'Ж')));
  EXPECT_THROW(w.SaveToFile(file), std::runtime_error);
  EXPECT_EQ(r1.LoadFromFile(file), true);  // the file it would have replaced is still there
}

TEST(TubXMLRecord, RootAttributes) {
  // The mail window marks its template files with an attribute of the root.
  const QString kind = QStringLiteral("{45112C90-DDC1-4C6A-B0C6-ECD93F3DF116}");
  TubXMLRecord w;
  // An attribute of the root is kept apart from the values: it travels with the text, and an
  // absent one reads as an empty string.
  SetXmlNodeAttribute(w.GetRoot(), QStringLiteral("data_type"), kind);
  w.SetValue(QStringLiteral("subject"), QStringLiteral("Новости"));
  TubXMLRecord r;
  ASSERT_TRUE(r.LoadXML(w.GetXML().join(u'\n')));
  EXPECT_EQ(XmlNodeAttribute(r.GetRoot(), QStringLiteral("data_type")), kind);
  EXPECT_EQ(XmlNodeAttribute(r.GetRoot(), QStringLiteral("other")), QString());
  EXPECT_EQ(r.GetValue(QStringLiteral("subject")), QStringLiteral("Новости"));
}

TEST(TubXMLTable, EmptyAndRows) {
  TubXMLTable t;
  EXPECT_EQ(t.Count(), 0);
  // An index outside the table throws, a negative one included, so callers check Count() first;
  // there is no null row to test for.
  EXPECT_THROW(t.GetRow(0), std::out_of_range);
  EXPECT_THROW(t.GetValue(-1, QStringLiteral("id")), std::out_of_range);
}

class XmlWithDatabase : public ::testing::Test {
 protected:
  // The member shares its name with the namespace. db::Connection below still compiles, because a
  // name before :: is looked up only among namespaces and types.
  testing_support::TestDatabase db;
  db::Connection& c() { return db.connection(); }
};

TEST_F(XmlWithDatabase, RecordFromDatasetRow) {
  db::Query q(c());
  // One column for each kind of field. RDB$DATABASE has a single row, so the query yields exactly
  // one record without any data of its own. The engine folds the unquoted aliases to upper case,
  // and the record turns them back to lower case.
  q.setSql(QStringLiteral(
      "select 42 as i, cast(12345678901 as numeric(18, 0)) as big, cast(1.5 as double precision) as f, "
      "cast(-0.25 as numeric(15, 2)) as n, cast('31.12.2000' as date) as d, "
      "cast('31.12.2000 15:30:05' as timestamp) as ts, cast(null as varchar(10)) as nul, "
      "cast('Иванов O''Brien <&> \"x\"' as varchar(60)) as t, "
      "cast('строка 1' || ascii_char(13) || ascii_char(10) || 'строка 2' as blob sub_type text) as memo "
      "from rdb$database"));
  q.open();
  TubXMLRecord r;
  r.LoadFromDataSet(q, true);
  EXPECT_EQ(childNames(r.GetRoot()), QStringLiteral("i,big,f,n,d,ts,nul,t,memo"));

  TubXMLRecord back;  // and through the text the dialogs and files see
  ASSERT_TRUE(back.LoadXML(r.GetXML().join(u'\n')));
  // Values are kept as display text: a decimal comma, dates as day.month.year, NULL as an empty
  // string. The value of big does not fit in 32 bits and must keep all its digits.
  const struct {
    const char* name;
    QString want;
  } cases[] = {
      {"i", QStringLiteral("42")},
      {"big", QStringLiteral("12345678901")},
      {"f", QStringLiteral("1,5")},
      {"n", QStringLiteral("-0,25")},
      {"d", QStringLiteral("31.12.2000")},
      {"ts", QStringLiteral("31.12.2000 15:30:05")},
      {"nul", QString()},
      {"t", QStringLiteral("Иванов O'Brien <&> \"x\"")},
      {"memo", QStringLiteral("строка 1\r\nстрока 2")},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(r.GetValue(QString::fromLatin1(k.name)), k.want) << k.name;
    EXPECT_EQ(back.GetValue(QString::fromLatin1(k.name)), k.want) << k.name;
  }
}

TEST_F(XmlWithDatabase, RecordLeavesOutReadOnlyFields) {
  c().execute(QStringLiteral(
      "insert into car_complect (id, car_id, name, parts_count, price, is_present, do_sync, mod_date) "
      "values (1, 7, 'Коврики', 2, 1500.5, 1, 0, '01.02.2003')"));
  db::Query q(c());
  q.setSql(QStringLiteral(
      "select cc.id, cc.name, cc.parts_count, cc.price, cc.summ, cc.mod_date, cc.price * 2 as twice, "
      "(select first 1 d.abbr from dir_curr d where d.id = 810) as curr from car_complect cc"));
  q.setUpdateTable(QStringLiteral("CAR_COMPLECT"));
  q.open();

  TubXMLRecord all;
  all.LoadFromDataSet(q, true);
  EXPECT_EQ(childNames(all.GetRoot()), QStringLiteral("id,name,parts_count,price,summ,mod_date,twice,curr"));
  // The insert gives no summ; the value agrees with 2 parts at 1500.5.
  EXPECT_EQ(all.GetValue(QStringLiteral("summ")), QStringLiteral("3001"));
  EXPECT_EQ(all.GetValue(QStringLiteral("curr")), QStringLiteral("RUR"));

  // With false only the fields that can be written back remain: summ, the expression twice and the
  // subselect curr drop out. The stale value shows that loading replaces the content of a record
  // and does not add to it.
  TubXMLRecord writable;
  writable.SetValue(QStringLiteral("stale"), QStringLiteral("x"));
  writable.LoadFromDataSet(q, false);
  EXPECT_EQ(childNames(writable.GetRoot()), QStringLiteral("id,name,parts_count,price,mod_date"));
  EXPECT_EQ(writable.GetValue(QStringLiteral("name")), QStringLiteral("Коврики"));
  EXPECT_EQ(writable.GetValue(QStringLiteral("price")), QStringLiteral("1500,5"));
  EXPECT_EQ(writable.GetValue(QStringLiteral("mod_date")), QStringLiteral("01.02.2003"));

  q.close();
  // A closed dataset throws, but unlike a missing file it leaves the record emptied: the old
  // values are gone when the caller catches the exception.
  EXPECT_THROW(writable.LoadFromDataSet(q, true), std::runtime_error);
  EXPECT_TRUE(writable.IsEmpty());
}

TEST_F(XmlWithDatabase, TableFromDataset) {
  c().execute(QStringLiteral(
      "insert into dir_complect (id, name, comment) values (1, 'Коврики', 'O''Brien <&> \"x\"')"));
  c().execute(QStringLiteral("insert into dir_complect (id, name) values (2, 'Сигнализация')"));
  c().execute(QStringLiteral("insert into dir_complect (id, name, comment) values (3, 'Диски', '')"));
  db::Query q(c());
  q.setSql(QStringLiteral("select id, name, comment from dir_complect order by id"));
  q.open();
  q.setRecNo(2);
  // Attached after setRecNo, so that move is not counted. Loading has to visit all three rows, yet
  // it must come back to row 2 without waking handlers that react to a change of row.
  int scrolls = 0;
  q.afterScroll = [&](db::Query&) { ++scrolls; };

  TubXMLTable t;
  t.LoadFromMemData(q);
  ASSERT_EQ(t.Count(), 3);
  EXPECT_EQ(q.recNo(), 2);  // the dataset stays on its row
  EXPECT_EQ(scrolls, 0);
  // A table's rows are elements named record in lower case, while the root of a TubXMLRecord is
  // RECORD.
  EXPECT_STREQ(reinterpret_cast<const char*>(t.GetRow(2)->name), "record");
  // Rows count from 0 and their values are attributes. Names are case-sensitive here, unlike in
  // TubXMLRecord, so NAME finds nothing. NULL and an absent attribute both read as an empty
  // string.
  const struct {
    int row;
    const char* name;
    QString want;
  } cases[] = {
      {0, "id", QStringLiteral("1")},
      {0, "name", QStringLiteral("Коврики")},
      {0, "comment", QStringLiteral("O'Brien <&> \"x\"")},
      {1, "comment", QString()},  // Null
      {2, "id", QStringLiteral("3")},
      {2, "name", QStringLiteral("Диски")},
      {2, "price", QString()},  // no such attribute
      {2, "NAME", QString()},   // names are used as given
  };
  for (const auto& k : cases) EXPECT_EQ(t.GetValue(k.row, QString::fromLatin1(k.name)), k.want) << k.row << k.name;
  // Three rows have the indexes 0 to 2, so 3 is the first one beyond the end.
  EXPECT_THROW(t.GetValue(3, QStringLiteral("id")), std::out_of_range);

  // No id is negative, so this dataset is open but has no rows; loading it must drop the three
  // rows from before.
  q.setSql(QStringLiteral("select id, name from dir_complect where id < 0"));
  q.open();
  t.LoadFromMemData(q);
  EXPECT_EQ(t.Count(), 0);

  q.close();
  // Caught by hand because the text matters too: a heading, two \r and the reason. FAIL() ends the
  // test if nothing was thrown.
  try {
    t.LoadFromMemData(q);
    FAIL() << "a closed dataset was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Ошибка загрузки данных в XMLTable\r\rНабор данных не активен"));
  }
  EXPECT_EQ(t.Count(), 0);
}
