#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/helpers/ub_global_tools.h"
#include "documents/kv_def_files.h"
#include "platform/db/db.h"
#include "tests/support/dm_fixture.h"

namespace {

class DefinitionFiles : public testing_support::DataModuleTest {
 protected:
  db::Connection& c() { return db_.connection(); }
  QString file(const QString& name) { return QDir(db_.dir()).filePath(name); }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  int count(const QString& sql) { return VarToIntDef(c().scalar(sql)); }
  QVariant value(const QString& sql) { return c().scalar(sql); }

  // Document 12 with two variables and a stored per-car value.
  void makeStandardDocument() {
    c().execute("INSERT INTO DOCS_INFO (ID, NAME, GROUP_NAME, FILE_PATH, IS_SINGLE, SHOW_IN_STORE, SHOW_IN_JOURNAL, "
                "SHOW_IN_ORDERS, SHOW_IN_RESERVE, COMMENT) VALUES (12, 'Договор', 'Продажа', 'dog.doc', 0, 1, 0, 1, 0, NULL)");
    c().execute("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) VALUES "
                "(501, 12, 'Дата', 'date', 'd1', 'DATE')");
    c().execute("INSERT INTO DOC_FIELDS (ID, DOC_ID, FIELD_NAME, FIELD_TYPE, VAR_NAME, DEF_VALUE) VALUES "
                "(502, 12, 'Номер', 'counter', 'n1', 'GEN_COUNTER(''счет'')')");
    c().execute("INSERT INTO DOCS (CAR_ID, DOC_ID, XML_DATA) VALUES (7, 12, '<r/>')");
  }
};

TEST_F(DefinitionFiles, StandardDocumentRoundTripAndReplaceRule) {
  makeStandardDocument();
  const QByteArray bytes = DefinitionFileBytes(c(), DefinitionKind::Documents, 12);
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes.constData();
  EXPECT_TRUE(bytes.contains("<ID>12</ID>"));
  EXPECT_TRUE(bytes.contains("<COMMENT/>"));
  EXPECT_FALSE(bytes.contains("<DOC_ID>"));
  EXPECT_EQ(bytes.count("<field>"), 2);
  WriteDefinitionFile(c(), DefinitionKind::Documents, 12, file("d12.xml"));

  // Without Force the user is asked; No adds the file's definition beside the existing one.
  messages_.answers = {MsgAnswer::No};
  ImportDocuments(*dm_, file("d12.xml"), false);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("Документ с ID=12 уже существует\r\n\r\nЗаменить")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO WHERE NAME='Договор'"), 2);
  const int added = count("SELECT MAX(ID) FROM DOCS_INFO");
  EXPECT_GE(added, 10000);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DOC_FIELDS WHERE DOC_ID=%1").arg(added)), 2);
  EXPECT_EQ(value(QStringLiteral("SELECT DEF_VALUE FROM DOC_FIELDS WHERE DOC_ID=%1 AND VAR_NAME='n1'").arg(added)).toString(),
            QStringLiteral("GEN_COUNTER('счет')"));
  EXPECT_EQ(count(QStringLiteral("SELECT SHOW_IN_JOURNAL FROM DOCS_INFO WHERE ID=%1").arg(added)), 0);
  EXPECT_TRUE(db::isNull(value(QStringLiteral("SELECT COMMENT FROM DOCS_INFO WHERE ID=%1").arg(added))));

  // Yes replaces definition and variables, under the same id; the per-car values stay.
  c().execute("UPDATE DOCS_INFO SET NAME='Старый' WHERE ID=12");
  messages_.answers = {MsgAnswer::Yes};
  ImportDocuments(*dm_, file("d12.xml"), false);
  EXPECT_EQ(value("SELECT NAME FROM DOCS_INFO WHERE ID=12").toString(), QStringLiteral("Договор"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_FIELDS WHERE DOC_ID=12"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_FIELDS WHERE ID IN (501, 502)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS WHERE DOC_ID=12"), 1);

  // Force replaces silently.
  messages_.shown.clear();
  c().execute("UPDATE DOCS_INFO SET NAME='Старый' WHERE ID=12");
  ImportDocuments(*dm_, file("d12.xml"), true);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(value("SELECT NAME FROM DOCS_INFO WHERE ID=12").toString(), QStringLiteral("Договор"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO WHERE NAME='Договор'"), 2);

  // A definition made by a user is written without ID and always read as a new one.
  const QByteArray userFile = DefinitionFileBytes(c(), DefinitionKind::Documents, added);
  EXPECT_FALSE(userFile.contains("<ID>"));
}

TEST_F(DefinitionFiles, ReportQueryLinesUnknownElementsAndSeveralItems) {
  c().execute("INSERT INTO REPS_INFO (ID, NAME, IS_ENABLED, SQL) VALUES (20001, 'Продажи', 1, "
              "'SELECT *' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'FROM MAINDATA')");
  WriteDefinitionFile(c(), DefinitionKind::Reports, 20001, file("r.xml"));
  ImportReports(*dm_, file("r.xml"), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM REPS_INFO"), 2);
  const int id = count("SELECT ID FROM REPS_INFO WHERE ID<>20001");
  EXPECT_GE(id, 10000);
  EXPECT_EQ(value(QStringLiteral("SELECT SQL FROM REPS_INFO WHERE ID=%1").arg(id)).toString(),
            QStringLiteral("SELECT *\r\nFROM MAINDATA"));

  // Two items, an element that is no column, an empty comment, a missing fields element, a
  // bad ID: everything but the bad parts is taken.
  write("two.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><documents>"
        "<document><info><ID>abc</ID><NAME>Первый</NAME><NO_SUCH>1</NO_SUCH><COMMENT></COMMENT></info></document>"
        "<other/>"
        "<document><info><NAME>Второй</NAME></info><fields><x><VAR_NAME>v</VAR_NAME><DOC_ID>5</DOC_ID></x></fields></document>"
        "</documents>");
  ImportDocuments(*dm_, file("two.xml"), false);
  ASSERT_EQ(messages_.texts(), QStringList{QStringLiteral("Неверный ID документа в файле-источнике")});
  const int first = count("SELECT ID FROM DOCS_INFO WHERE NAME='Первый'");
  const int second = count("SELECT ID FROM DOCS_INFO WHERE NAME='Второй'");
  EXPECT_GE(first, 10000);
  EXPECT_GT(second, first);
  EXPECT_TRUE(db::isNull(value(QStringLiteral("SELECT COMMENT FROM DOCS_INFO WHERE ID=%1").arg(first))));
  EXPECT_EQ(count(QStringLiteral("SELECT SHOW_IN_STORE FROM DOCS_INFO WHERE ID=%1").arg(first)), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DOC_FIELDS WHERE DOC_ID=%1").arg(first)), 0);
  EXPECT_EQ(value(QStringLiteral("SELECT FIELD_TYPE FROM DOC_FIELDS WHERE DOC_ID=%1").arg(second)).toString(),
            QStringLiteral("string"));

  // Standard exports keep their id; the upgrade's entry replaces with Force and logs.
  write("e.xml", "<exports><export><info><ID>3</ID><NAME>Прайс</NAME><SOURCE_ID>0</SOURCE_ID>"
                 "<IS_XML_RESULT>0</IS_XML_RESULT></info></export></exports>");
  QStringList log;
  ImportDefinitionTemplate(c(), QStringLiteral("exports"), file("e.xml"), [&](const QString& l) { log << l; });
  ImportDefinitionTemplate(c(), QStringLiteral("exports"), file("e.xml"), [&](const QString& l) { log << l; });
  EXPECT_EQ(count("SELECT COUNT(*) FROM EXPORTS WHERE ID=3"), 1);
  EXPECT_EQ(log.value(0), QStringLiteral("Импорт свойств экспорта ") + file("e.xml"));
  EXPECT_EQ(messages_.shown.size(), 1u);
}

TEST_F(DefinitionFiles, FailedDefinitionWritesNothingAndKeepsTheOldOne) {
  makeStandardDocument();
  // The second variable's type is longer than its column: the whole definition fails.
  write("bad.xml",
        "<documents><document><info><ID>12</ID><NAME>Новый</NAME></info><fields>"
        "<field><VAR_NAME>a</VAR_NAME></field>"
        "<field><VAR_NAME>b</VAR_NAME><FIELD_TYPE>слишком-длинный-тип-переменной-xx</FIELD_TYPE></field>"
        "</fields></document></documents>");
  EXPECT_ANY_THROW(ImportDocuments(*dm_, file("bad.xml"), true));
  EXPECT_EQ(value("SELECT NAME FROM DOCS_INFO WHERE ID=12").toString(), QStringLiteral("Договор"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_FIELDS"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOC_FIELDS WHERE VAR_NAME='a'"), 0);

  // Damaged files and files with a document type declaration are refused before any write.
  write("broken.xml", "<documents><document>");
  EXPECT_ANY_THROW(ImportDocuments(*dm_, file("broken.xml"), true));
  write("dtd.xml", "<!DOCTYPE documents [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<documents><document><info><NAME>&x;</NAME></info></document></documents>");
  EXPECT_ANY_THROW(ImportDocuments(*dm_, file("dtd.xml"), true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO"), 1);
}

}  // namespace
