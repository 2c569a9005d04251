#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_ui.h"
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

// Files with the mistakes of a hand edit are refused whole, before anything is written, with a
// message naming the file, the item and the element: what the properties dialogs refuse (no
// name, a variable without a name) and every value its column cannot take.
TEST_F(DefinitionFiles, BrokenFilesAreRefusedNamingTheFileTheItemAndTheElement) {
  makeStandardDocument();
  const QString good = "<document><info><NAME>Первый</NAME></info></document>";
  struct Case {
    DefinitionKind kind;
    QByteArray xml;
    QString where;  // between the file's line and the last one
  };
  const Case cases[] = {
      {DefinitionKind::Documents,
       "<documents>" + good.toUtf8() + "<document><info><NAME>  </NAME></info></document></documents>",
       "Документ без названия (№ 2 в файле), элемент <NAME>: не указано название документа."},
      {DefinitionKind::Documents, "<documents><document><fields/></document></documents>",
       "Документ без названия (№ 1 в файле), элемент <NAME>: не указано название документа."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME></info><fields><field><VAR_NAME>d1</VAR_NAME></field>"
       "<field><VAR_NAME> </VAR_NAME><FIELD_NAME>Дата</FIELD_NAME></field></fields></document></documents>",
       "Документ «Договор» (№ 1 в файле), переменная № 2, элемент <VAR_NAME>: пустые имена переменных недопустимы."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME></info><fields><field><FIELD_NAME>Дата</FIELD_NAME></field>"
       "</fields></document></documents>",
       "Документ «Договор» (№ 1 в файле), переменная № 1, элемент <VAR_NAME>: пустые имена переменных недопустимы."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME><is_single>да</is_single></info></document></documents>",
       "Документ «Договор» (№ 1 в файле), элемент <is_single>: значение «да» недопустимо, допустимы только 0 и 1."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME><SHOW_IN_STORE/></info></document></documents>",
       "Документ «Договор» (№ 1 в файле), элемент <SHOW_IN_STORE>: значение не указано, допустимы только 0 и 1."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME><SHOW_IN_ORDERS>2</SHOW_IN_ORDERS></info></document>"
       "</documents>",
       "Документ «Договор» (№ 1 в файле), элемент <SHOW_IN_ORDERS>: значение «2» недопустимо, допустимы только 0 и 1."},
      {DefinitionKind::Documents,
       "<documents><document><info><NAME>Договор</NAME></info><fields><field><VAR_NAME>d1</VAR_NAME>"
       "<FIELD_TYPE>слишком-длинный-тип-переменной</FIELD_TYPE></field></fields></document></documents>",
       "Документ «Договор» (№ 1 в файле), переменная «d1» (№ 1), элемент <FIELD_TYPE>: текст из 30 символов длиннее "
       "допустимых 25."},
      {DefinitionKind::Reports,
       "<reports><report><info><NAME>" + QByteArray("Отчёт").repeated(21) + "</NAME></info></report></reports>",
       "Отчет «" + QString("Отчёт").repeated(21) +
           "» (№ 1 в файле), элемент <NAME>: текст из 105 символов длиннее допустимых 100."},
      {DefinitionKind::Reports,
       "<reports><report><info><NAME>Продажи</NAME><IS_ENABLED>yes</IS_ENABLED></info></report></reports>",
       "Отчет «Продажи» (№ 1 в файле), элемент <IS_ENABLED>: значение «yes» недопустимо, допустимы только 0 и 1."},
      {DefinitionKind::Reports,
       "<reports><report><info><NAME>Продажи</NAME><COMMENT>Итог ☺</COMMENT></info></report></reports>",
       "Отчет «Продажи» (№ 1 в файле), элемент <COMMENT>: знак «☺» не может быть сохранён в базе данных (кодировка "
       "Windows-1251)."},
      {DefinitionKind::Reports, "<reports><report><info><NAME/></info></report></reports>",
       "Отчет без названия (№ 1 в файле), элемент <NAME>: не указано название отчета."},
      {DefinitionKind::Exports,
       "<exports><export><info><NAME>Выгрузка</NAME><OUT_TYPE>xml</OUT_TYPE></info></export></exports>",
       "Шаблон экспорта «Выгрузка» (№ 1 в файле), элемент <OUT_TYPE>: значение «xml» не является целым числом."},
      {DefinitionKind::Exports,
       "<exports><export><info><NAME>Выгрузка</NAME><SOURCE_ID>99999999999</SOURCE_ID></info></export></exports>",
       "Шаблон экспорта «Выгрузка» (№ 1 в файле), элемент <SOURCE_ID>: значение «99999999999» вне пределов от "
       "-2147483648 до 2147483647."},
      {DefinitionKind::Exports,
       "<exports><export><info><NAME>Выгрузка</NAME><IS_XML_RESULT></IS_XML_RESULT></info></export></exports>",
       "Шаблон экспорта «Выгрузка» (№ 1 в файле), элемент <IS_XML_RESULT>: значение не указано, допустимы только 0 "
       "и 1."},
      {DefinitionKind::Exports, "<exports><export><info><OUT_TYPE>1</OUT_TYPE></info></export></exports>",
       "Шаблон экспорта без названия (№ 1 в файле), элемент <NAME>: не указано название шаблона экспорта."},
  };
  const auto counts = [&] {
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(count("SELECT COUNT(*) FROM DOCS_INFO"))
        .arg(count("SELECT COUNT(*) FROM DOC_FIELDS"))
        .arg(count("SELECT COUNT(*) FROM REPS_INFO"))
        .arg(count("SELECT COUNT(*) FROM REP_FIELDS"))
        .arg(count("SELECT COUNT(*) FROM EXPORTS"));
  };
  const QString before = counts();
  int n = 0;
  for (const Case& k : cases) {
    const QString name = QStringLiteral("broken%1.xml").arg(++n);
    SCOPED_TRACE(name.toStdString());
    write(name, k.xml);
    try {
      switch (k.kind) {
        case DefinitionKind::Documents:
          ImportDocuments(*dm_, file(name), false);
          break;
        case DefinitionKind::Reports:
          ImportReports(*dm_, file(name), false);
          break;
        case DefinitionKind::Exports:
          ImportExports(*dm_, file(name), false);
          break;
      }
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionText(e), "Файл " + file(name) + " не импортирован.\r\n\r\n" + k.where +
                                      "\r\n\r\nИз этого файла ничего не импортировано.");
    }
    EXPECT_EQ(counts(), before);
  }
  EXPECT_TRUE(messages_.shown.empty()) << messages_.texts().join(u'\n').toStdString();
}

// A failure while a checked file is written (the table refuses a row) names the item and the
// items of the file imported before it, which stay; the files chosen before and after it in the
// window are named too.
TEST_F(DefinitionFiles, AFailureWhileWritingNamesWhatWasImported) {
  c().execute("ALTER TABLE DOCS_INFO ADD CONSTRAINT TEST_NO_FORBIDDEN CHECK (NAME <> 'Запрещённый')");
  write("a.xml", "<documents><document><info><NAME>Раньше</NAME></info></document></documents>");
  write("b.xml",
        "<documents><document><info><NAME>Первый</NAME></info></document>"
        "<document><info><NAME>Запрещённый</NAME></info></document>"
        "<document><info><NAME>Третий</NAME></info></document></documents>");
  write("c.xml", "<documents><document><info><NAME>Позже</NAME></info></document></documents>");
  try {
    ImportDefinitionFiles(*dm_, DefinitionKind::Documents, {file("a.xml"), file("b.xml"), file("c.xml")});
    ADD_FAILURE() << "imported";
  } catch (const db::Error& e) {
    const QString text = e.message();
    EXPECT_TRUE(text.startsWith("Ошибка импорта файла " + file("b.xml") +
                                "\r\n\r\nДокумент «Запрещённый» (№ 2 в файле) не импортирован:\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("TEST_NO_FORBIDDEN")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\r\n\r\nИмпортированы до ошибки: «Первый».\r\n\r\nФайлы, импортированные до него: "
                              "a.xml.\r\nНе импортированы: c.xml."))
        << text.toStdString();
  }
  db::Query q(c());
  q.setSql("SELECT NAME FROM DOCS_INFO ORDER BY NAME");
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  EXPECT_EQ(names, (QStringList{"Первый", "Раньше"}));

  // A refused file among several: the files before it stay imported, those after it are not read.
  write("d.xml", "<documents><document><info><NAME>Тоже</NAME></info><fields><field/></fields></document></documents>");
  try {
    ImportDefinitionFiles(*dm_, DefinitionKind::Documents, {file("d.xml"), file("c.xml")});
    ADD_FAILURE() << "imported";
  } catch (const std::exception& e) {
    EXPECT_EQ(ExceptionText(e), "Файл " + file("d.xml") + " не импортирован.\r\n\r\nДокумент «Тоже» (№ 1 в файле), "
                                "переменная № 1, элемент <VAR_NAME>: пустые имена переменных недопустимы.\r\n\r\n"
                                "Из этого файла ничего не импортировано.\r\n\r\nНе импортированы: c.xml.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCS_INFO"), 2);

  // One file alone: its own message, nothing about other files.
  try {
    ImportDefinitionFiles(*dm_, DefinitionKind::Documents, {file("b.xml")});
    ADD_FAILURE() << "imported";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().endsWith("\r\n\r\nИмпортированы до ошибки: «Первый».")) << e.message().toStdString();
  }
}

}  // namespace
