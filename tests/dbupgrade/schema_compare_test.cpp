/*
 * Pins down when two database schemas count as equal and how a difference is worded. The tests run
 * DDL on one or both of two TestDatabase objects, read each into a snapshot keyed by kind and
 * name, and compare the snapshots, either as SchemaDifference records or, through
 * compareDatabases, as Russian sentences. Source text is compared in a normalized form, which the
 * first test checks on plain strings without a database. The expected values rest on the schema
 * TestDatabase starts with, so a change to that schema can require changes here.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dbupgrade/kv_schema_compare.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace dbupgrade {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SchemaDifference. Both values are printed as well, since text() can leave them out, as it does
// for a changed trigger body.
void PrintTo(const SchemaDifference& d, std::ostream* os) {
  *os << d.text().toStdString() << " [" << d.inA.toStdString() << " | " << d.inB.toStdString() << "]";
}
}  // namespace dbupgrade

using namespace dbupgrade;

namespace {

// Statements run in list order, which the cases that drop an object and then create it again
// depend on. An empty list leaves the database as it was built.
void run(db::Connection& c, const std::vector<const char*>& statements) {
  for (const char* sql : statements) c.execute(QString::fromUtf8(sql));
}

// The stored body of GEN_COUNTER; "::" reaches the server as ":".
const char* const GenCounterBody =
    "AS\n"
    "BEGIN\n"
    "  UPDATE COUNTERS C SET C.COUNTER = C.COUNTER + 1 WHERE C.NAME = ::COUNTER_NAME;\n"
    "  COUNTER = NULL;\n"
    "  SELECT MIN(C.COUNTER) FROM COUNTERS C WHERE C.NAME = ::COUNTER_NAME INTO ::COUNTER;\n"
    "  SUSPEND;\n"
    "END";

}  // namespace

// The rule under test: a blank survives only where removing it would change the tokens, and
// letters are upper-cased outside single quotes.
TEST(NormalizeSource, BlanksAndCaseOutsideQuotesOnly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"SELECT  A\n\tFROM T", "select a from t", true},
      {"WHERE (A = :B)", "where(a=:b)", true},
      {"BEGIN\r\n  EXIT;\r\nEND", "begin exit; end", true},
      {"POST_EVENT 'Options'", "POST_EVENT 'OPTIONS'", false},  // quoted text keeps its case
      {"X = 'a  b'", "X = 'a b'", false},                       // and its blanks
      {"X = \"a  b\"", "x=\"a  b\"", true},
      {"END IF", "ENDIF", false},      // two words stay two
      {"A - -B", "A --B", false},      // not a comment
      {"A < = B", "A <= B", false},
      {"'a' 'b'", "'a''b'", false},    // two texts are not one with a quote inside
      {"ПРОВЕРКА", "проверка", true},  // Cyrillic identifiers too
  };
  // Only equality of the two results is checked here, so the rows say which texts coincide and not
  // what the normal form looks like. The exact form is pinned by the two checks after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(normalizeSource(QString::fromUtf8(c.a)) == normalizeSource(QString::fromUtf8(c.b)), c.same);
  }
  // A quote sign in a comment opens no text: what follows is still upper-cased.
  EXPECT_EQ(normalizeSource("-- it's\nselect x"), "--IT'S SELECT X");
  // The doubled quote does not end the text, so its two blanks and its lower case stay. After the
  // closing quote the blank before AND goes, because a quote and a word cannot run together, while
  // the one between AND and Y stays.
  EXPECT_EQ(normalizeSource("x = 'it''s  so' and y"), "X='it''s  so'AND Y");
}

// The first comparison reads one database twice, the second reads two built separately. A value
// that varies from one creation to the next would show only in the second.
TEST(SchemaCompare, FreshDatabasesAreEqual) {
  TestDatabase a;
  TestDatabase b;
  EXPECT_EQ(compareDatabases(a.connection(), a.connection()), QStringList());
  EXPECT_EQ(compareDatabases(a.connection(), b.connection()), QStringList());

  // Inside the caller's transaction the snapshot reads in it.
  db::Transaction t(b.connection());
  // The test opens a transaction on b alone, so reading with and without one must give the same
  // snapshot. t is declared after b and is therefore destroyed before it.
  EXPECT_TRUE(compareSchemas(readSchema(a.connection()), readSchema(b.connection())).empty());
}

TEST(SchemaCompare, SnapshotResolvesUserObjectsAndLeavesSystemOnesOut) {
  TestDatabase t;
  const SchemaSnapshot s = readSchema(t.connection());
  using K = SchemaObjectKind;
  using A = SchemaAspect;
  // Columns are looked up as TABLE.COLUMN, other objects by their bare name. Source values are in
  // normalized form: in the CHECK of MY$BOOLEAN no blanks remain around OR, since parentheses
  // already separate it.
  const struct {
    K kind;
    const char* name;
    A aspect;
    const char* value;
  } expected[] = {
      {K::Column, "WORKERS.PWD", A::Type, "VARCHAR(32)"},
      {K::Column, "WORKERS.PWD", A::CharacterSet, "WIN1251"},
      {K::Column, "WORKERS.PWD", A::Collation, "PXW_CYRL"},
      {K::Column, "WORKERS.PWD", A::Domain, ""},  // an RDB$n domain is no name of its own
      {K::Column, "WORKERS.POST", A::Domain, "MY$VC255"},
      {K::Column, "WORKERS.POST", A::Type, "VARCHAR(255)"},
      {K::Column, "WORKERS.ID", A::NotNull, "да"},
      {K::Column, "WORKERS.IS_ENABLED", A::Default, "DEFAULT 1"},  // the column's over the domain's
      {K::Column, "WORKERS.IS_DEFAULT", A::Default, "DEFAULT 0"},  // the domain's
      {K::Column, "WORKERS.IS_DEFAULT", A::NotNull, "да"},         // from the domain
      {K::Column, "WORKERS.LAST_TIMESTAMP", A::Type, "TIMESTAMP"},
      {K::Column, "DOCS.XML_DATA", A::Type, "BLOB SUB_TYPE 0"},
      {K::Column, "MAINBASE.COMMITTENT_ID", A::Computed, "(SUPPLIER_ID)"},
      {K::Domain, "MY$BOOLEAN", A::Check, "CHECK((VALUE=0)OR(VALUE=1))"},
      {K::Domain, "MY$TEXTBLOB", A::Type, "BLOB SUB_TYPE 1"},
      {K::Index, "IDX_CAR_COMPLECT_ID", A::Unique, "да"},
      {K::Index, "IDX_CR_RATE_DATE", A::Table, "CR"},
      {K::Procedure, "WP", A::OutputParameters, "W_ID INTEGER, PL_ID INTEGER, SO_ID INTEGER, PERMIT INTEGER"},
      {K::Procedure, "GEN_COUNTER", A::InputParameters, "COUNTER_NAME VARCHAR(50) CHARACTER SET WIN1251"},
      {K::Function, "R100", A::Arguments, "DOUBLE PRECISION"},
      {K::Function, "R100", A::Result, "DOUBLE PRECISION BY VALUE"},
      {K::Function, "CAFULLADDR", A::Result, "CSTRING(255) CHARACTER SET WIN1251 FREE_IT"},
      {K::Function, "XPATH", A::Result, "PARAMETER 3"},
      {K::Function, "XPATH", A::Module, "xpath.dll"},
      {K::Trigger, "OPTIONS_AU", A::TriggerType, "AFTER UPDATE"},
      {K::Trigger, "OPTIONS_AU", A::Table, "OPTIONS"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name) + " / " + schemaAspectName(e.aspect).toStdString());
    const SchemaObject* o = s.find(e.kind, QString::fromUtf8(e.name));
    // Ends the whole test at the first object not found, because the next line dereferences the
    // pointer.
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->aspect(e.aspect), QString::fromUtf8(e.value));
  }
  // A view must be filed under View alone; listing it as a table too would report one change
  // twice.
  EXPECT_TRUE(s.contains(K::View, "MAINDATA"));
  EXPECT_TRUE(s.contains(K::Table, "MAINBASE"));
  EXPECT_FALSE(s.contains(K::Table, "MAINDATA"));

  // The exact set catches a generator too many as well as one missing, and being sorted it does
  // not depend on the order of the snapshot.
  std::set<QString> generators;
  for (const auto& [key, object] : s.objects) {
    EXPECT_FALSE(key.name.startsWith("RDB$") || key.name.startsWith("MON$") || key.name.startsWith("SEC$"))
        << key.name.toStdString();
    if (key.kind == K::Generator) generators.insert(key.name);
  }
  EXPECT_EQ(generators, (std::set<QString>{"DOCS_INFO_ID", "DOC_FIELDS_ID", "EXPORTS_ID", "GEN1", "GET_ID",
                                           "REPS_INFO_ID", "REP_FIELDS_ID"}));
}

TEST(SchemaCompare, EachSingleChangeIsOneDifference) {
  using K = SchemaObjectKind;
  using A = SchemaAspect;
  // The body is the stored one, so the parameter's length, 60 instead of 50, is all that differs.
  // With another body the case would yield a second difference, for the source.
  const QString genCounterWith60 =
      QStringLiteral("ALTER PROCEDURE GEN_COUNTER (COUNTER_NAME VARCHAR(60) CHARACTER SET WIN1251) "
                     "RETURNS (COUNTER INTEGER) ") +
      GenCounterBody;
  // Kept in a named variable because the table below stores only a pointer into its bytes, which
  // must stay valid until the loop ends.
  const QByteArray genCounterWith60Utf8 = genCounterWith60.toUtf8();
  const struct {
    const char* what;
    std::vector<const char*> inA;
    std::vector<const char*> inB;
    K kind;
    const char* name;
    A aspect;
    // The procedure body case passes nullptr here and pins only the new body. That value, BEGIN
    // COUNTER=0;SUSPEND;END, shows that the leading AS is not part of the compared source.
    const char* valueA;  // nullptr: not checked
    const char* valueB;
  } cases[] = {
      {"column type", {}, {"ALTER TABLE WORKERS ALTER PWD TYPE VARCHAR(40)"},
       K::Column, "WORKERS.PWD", A::Type, "VARCHAR(32)", "VARCHAR(40)"},
      {"column default", {}, {"ALTER TABLE SEC_OBJ ALTER NEED_ONE SET DEFAULT 2"},
       K::Column, "SEC_OBJ.NEED_ONE", A::Default, "DEFAULT 1", "DEFAULT 2"},
      {"NOT NULL dropped", {}, {"ALTER TABLE WORKERS ALTER ID DROP NOT NULL"},
       K::Column, "WORKERS.ID", A::NotNull, "да", "нет"},
      {"table CHECK added", {}, {"ALTER TABLE WORKERS ADD CHECK (ID > 0)"},
       K::Table, "WORKERS", A::Check, "", "CHECK(ID>0)"},
      {"index dropped", {}, {"DROP INDEX IDX_WORKERS_ID"},
       K::Index, "IDX_WORKERS_ID", A::Presence, "есть", ""},
      {"index made descending", {},
       {"DROP INDEX IDX_CR_RATE_DATE", "CREATE DESCENDING INDEX IDX_CR_RATE_DATE ON CR (RATE_DATE)"},
       K::Index, "IDX_CR_RATE_DATE", A::Direction, "по возрастанию", "по убыванию"},
      {"generator added", {}, {"CREATE GENERATOR GEN_EXTRA"},
       K::Generator, "GEN_EXTRA", A::Presence, "", "есть"},
      {"procedure body", {},
       {"ALTER PROCEDURE GEN_COUNTER (COUNTER_NAME VARCHAR(50) CHARACTER SET WIN1251) "
        "RETURNS (COUNTER INTEGER) AS BEGIN COUNTER = 0; SUSPEND; END"},
       K::Procedure, "GEN_COUNTER", A::Source, nullptr, "BEGIN COUNTER=0;SUSPEND;END"},
      {"procedure parameter", {}, {genCounterWith60Utf8.constData()},
       K::Procedure, "GEN_COUNTER", A::InputParameters, "COUNTER_NAME VARCHAR(50) CHARACTER SET WIN1251",
       "COUNTER_NAME VARCHAR(60) CHARACTER SET WIN1251"},
      {"view column order",
       {"CREATE VIEW PERM_V (WORKER, OBJ) AS SELECT WORKER_ID, SEC_OBJ_ID FROM WORKERS_PERM"},
       {"CREATE VIEW PERM_V (OBJ, WORKER) AS SELECT WORKER_ID, SEC_OBJ_ID FROM WORKERS_PERM"},
       K::View, "PERM_V", A::Columns, "WORKER, OBJ", "OBJ, WORKER"},
      {"trigger made inactive", {}, {"ALTER TRIGGER OPTIONS_AU INACTIVE"},
       K::Trigger, "OPTIONS_AU", A::Active, "да", "нет"},
      {"function entry point", {},
       {"DROP EXTERNAL FUNCTION LDATE",
        "DECLARE EXTERNAL FUNCTION LDATE DATE, CSTRING(255) RETURNS PARAMETER 2 "
        "ENTRY_POINT 'LDate2' MODULE_NAME 'korvoudf.dll'"},
       K::Function, "LDATE", A::EntryPoint, "LDate", "LDate2"},
      {"domain CHECK", {},
       {"ALTER DOMAIN MY$BOOLEAN DROP CONSTRAINT", "ALTER DOMAIN MY$BOOLEAN ADD CHECK (VALUE IN (0, 1, 2))"},
       K::Domain, "MY$BOOLEAN", A::Check, "CHECK((VALUE=0)OR(VALUE=1))", "CHECK(VALUE IN(0,1,2))"},
  };
  // Each case gets a new pair of databases, so no change carries over into the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase a;
    TestDatabase b;
    // Only the view case changes the first database. Its two views have the same SELECT and
    // swapped column names, which leaves the column order as the sole difference.
    run(a.connection(), c.inA);
    run(b.connection(), c.inB);
    const auto diffs = compareSchemas(readSchema(a.connection()), readSchema(b.connection()));
    // Guards diffs[0] and also proves that a change has no side effects: an index dropped and
    // created again as descending differs in direction alone, not in presence.
    ASSERT_EQ(diffs.size(), 1u) << ::testing::PrintToString(diffs);
    const SchemaDifference& d = diffs[0];
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.name, QString::fromUtf8(c.name));
    EXPECT_EQ(d.aspect, c.aspect);
    if (c.valueA) {
      EXPECT_EQ(d.inA, QString::fromUtf8(c.valueA));
    }
    if (c.valueB) {
      EXPECT_EQ(d.inB, QString::fromUtf8(c.valueB));
    }
  }
}

// One ALTER gives two lines, as type and domain are separate aspects of a column. The domains
// themselves are unchanged, so neither is reported.
TEST(SchemaCompare, ColumnMovedToAnotherDomainReportsThatColumnOnly) {
  TestDatabase a;
  TestDatabase b;
  b.connection().execute("ALTER TABLE WORKERS ALTER NAME TYPE MY$VC200");
  // The lists are compared in order, so the type line has to come before the domain line.
  EXPECT_EQ(compareDatabases(a.connection(), b.connection()),
            QStringList({"Столбец WORKERS.NAME: тип в первой базе «VARCHAR(100)», во второй «VARCHAR(200)»",
                         "Столбец WORKERS.NAME: домен в первой базе «MY$VC100», во второй «MY$VC200»"}));
}

// Dropping the table takes its columns and indexes with it, yet the report must hold a single line
// for the table.
TEST(SchemaCompare, MissingTableIsReportedWithoutItsColumnsAndIndexes) {
  TestDatabase a;
  TestDatabase b;
  b.connection().execute("DROP TABLE USERSEL");
  EXPECT_EQ(compareDatabases(a.connection(), b.connection()),
            QStringList({"Таблица USERSEL есть только в первой базе"}));
  // With the arguments swapped the same table is named as present only in the second database, so
  // the wording follows argument order.
  EXPECT_EQ(compareDatabases(b.connection(), a.connection()),
            QStringList({"Таблица USERSEL есть только во второй базе"}));
}

TEST(SchemaCompare, BodiesRewrittenInOtherLayoutAndCaseAreEqual) {
  TestDatabase a;
  TestDatabase b;
  auto& c = b.connection();
  // The unquoted lower-case names are folded to upper case by the server, and normalization takes
  // care of the body: c.counter=c.counter+1 equals the stored text with blanks around its signs.
  c.execute("alter procedure gen_counter (counter_name varchar(50) character set win1251) "
            "returns (counter integer) as begin "
            "update counters c set c.counter=c.counter+1 where c.name=::counter_name; counter=null; "
            "select min(c.counter) from counters c where c.name=::counter_name into ::counter; suspend; end");
  // No table, event or state is given, so the trigger keeps those and only its body is replaced.
  c.execute("ALTER TRIGGER OPTIONS_AU AS\n\n  begin\n\tpost_event 'OPTIONS' ;\n  end");
  EXPECT_EQ(compareDatabases(a.connection(), b.connection()), QStringList());

  // Text in quotes is no layout.
  c.execute("ALTER TRIGGER OPTIONS_AU AS BEGIN POST_EVENT 'options'; END");
  // GEN_COUNTER is still in its rewritten layout here, so the single line also confirms that it
  // goes on counting as equal.
  EXPECT_EQ(compareDatabases(a.connection(), b.connection()), QStringList({"Триггер OPTIONS_AU: текст отличается"}));
}
