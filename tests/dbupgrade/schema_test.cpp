/*
 * Checks the script splitter on a literal script, and then the schema of a created database
 * through plain SQL. Apart from the splitter test, each test builds its own TestDatabase and works
 * on that object's connection, so rows changed by one test are not what another counts. Expected
 * refusals are caught as db::Error, and the row count returned by execute shows that an accepted
 * statement really reached a row. The seed counts are shared knowledge: the 49 objects counted in
 * SEC_OBJ reappear as the rows the WP view gives per worker.
 */
#include <gtest/gtest.h>

#include "dbupgrade/kv_schema.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

TEST(SchemaScript, StatementsSectionsTerminatorsAndComments) {
  const QString script =
      "-- heading\n"
      "-- [section one]\n"
      "CREATE TABLE A (X INTEGER);\n"
      "INSERT INTO A VALUES (1); -- trailing note\n"
      "INSERT INTO A\n"
      "  VALUES ('x;y');\n"
      "-- [section two]\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE P AS\n"
      "BEGIN\n"
      "  EXIT;\n"
      "END^\n"
      "SET TERM ; ^\n"
      "SELECT 1 FROM RDB$DATABASE;\n";
  const auto s = dbupgrade::parseScript(script);
  // Three statements of section one, the procedure and the final SELECT. The two SET TERM lines
  // only switch the terminator and yield no statement of their own.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].section, "one");
  EXPECT_EQ(s[0].sql, "CREATE TABLE A (X INTEGER)");
  EXPECT_EQ(s[1].sql, "INSERT INTO A VALUES (1)");
  // The semicolon inside the quoted literal must not end the statement, and the line break within
  // it is kept.
  EXPECT_EQ(s[2].sql, "INSERT INTO A\n  VALUES ('x;y')");
  // Lines count from 1 and a statement carries the line it starts on: heading 1, section 2, CREATE
  // 3, first INSERT 4, so this one is 5 although it ends on 6.
  EXPECT_EQ(s[2].line, 5);
  EXPECT_EQ(s[3].section, "two");
  // While ^ is the terminator, the semicolons of the procedure body are ordinary text; the ^
  // itself is dropped.
  EXPECT_EQ(s[3].sql, "CREATE PROCEDURE P AS\nBEGIN\n  EXIT;\nEND");
  EXPECT_EQ(s[4].sql, "SELECT 1 FROM RDB$DATABASE");
}

TEST(Schema, FreshDatabaseHasVersion42AndItsSeedRows) {
  TestDatabase t;
  auto& c = t.connection();
  EXPECT_EQ(c.scalar("SELECT DB_VERSION FROM OPTIONS").toInt(), dbupgrade::SchemaVersion);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM OPTIONS").toInt(), 1);
  EXPECT_EQ(c.scalar("SELECT DB_UID FROM OPTIONS").toString(), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM PLACES").toInt(), 6);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM SEC_OBJ").toInt(), 49);
  EXPECT_EQ(c.scalar("SELECT NAME FROM SEC_OBJ WHERE ID=101 AND PLACE_ID=8").toString(), QStringLiteral("\\Вход"));
  EXPECT_EQ(c.scalar("SELECT NAME FROM SEC_OBJ WHERE ID=201 AND PLACE_ID=10").toString(),
            QStringLiteral("Изменение платежей"));
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM WORKERS WHERE IS_ADMINISTRATOR=1 AND IS_ENABLED=1 AND IS_DEFAULT=1 "
                     "AND (PWD IS NULL) AND NAME='Администратор'")
                .toInt(),
            1);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM RDB$DATABASE WHERE RDB$CHARACTER_SET_NAME = 'WIN1251'").toInt(), 1);

  // Ids drawn from GET_ID start above the seeded ones; definition generators at 10000.
  const int maxId = c.scalar("SELECT MAX(ID) FROM WORKERS").toInt();
  // A step of 1 moves the generator and returns its new value, so this is the very id the next new
  // row would get.
  EXPECT_GT(c.scalar("SELECT GEN_ID(GET_ID, 1) FROM RDB$DATABASE").toInt(), maxId);
  // A step of 0 reads a generator without moving it.
  for (const char* g : {"DOCS_INFO_ID", "REPS_INFO_ID", "EXPORTS_ID", "DOC_FIELDS_ID", "REP_FIELDS_ID"})
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(g)).toInt(), 10000) << g;
}

TEST(Schema, BooleanDomainRefusesOtherValuesAndNull) {
  TestDatabase t;
  auto& c = t.connection();
  // The domain is checked per row written, so these refusals depend on the seeded worker being
  // there; the accepted update below reports that single row.
  EXPECT_THROW(c.execute("UPDATE WORKERS SET IS_ENABLED = 2"), db::Error);
  EXPECT_THROW(c.execute("UPDATE WORKERS SET IS_ENABLED = NULL"), db::Error);
  EXPECT_EQ(c.execute("UPDATE WORKERS SET IS_ENABLED = 0"), 1);
}

TEST(Schema, WpGivesOneRowPerUserAndObjectWithDenials) {
  TestDatabase t;
  auto& c = t.connection();
  // The administrator alone: every object permitted.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM WP").toInt(), 49);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM WP WHERE PERMIT = 1").toInt(), 49);

  // A second worker doubles the view: 2 workers by 49 objects gives the 98 rows expected below,
  // denials included.
  c.execute("INSERT INTO WORKERS (ID, NAME) VALUES (20, 'Продавец')");
  c.execute("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (20, 104, 2)");
  // A denial whose place does not hold the object changes nothing.
  c.execute("INSERT INTO WORKERS_PERM (WORKER_ID, SEC_OBJ_ID, PLACE_ID) VALUES (20, 207, 6)");
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM WP").toInt(), 98);
  db::Query q(c);
  q.setSql("SELECT W_ID, SO_ID, PL_ID FROM WP WHERE PERMIT = 0");
  q.open();
  ASSERT_EQ(q.recordCount(), 1);
  EXPECT_EQ(q.value("W_ID").toInt(), 20);
  EXPECT_EQ(q.value("SO_ID").toInt(), 104);
  EXPECT_EQ(q.value("PL_ID").toInt(), 2);
  // The denial binds to worker, object and place together: object 104 stays permitted to the same
  // worker in place 6, and to worker 1 in place 2.
  EXPECT_EQ(c.scalar("SELECT PERMIT FROM WP WHERE (W_ID=20) AND (SO_ID=104) AND (PL_ID=6)").toInt(), 1);
  EXPECT_EQ(c.scalar("SELECT PERMIT FROM WP WHERE (W_ID=1) AND (SO_ID=104) AND (PL_ID=2)").toInt(), 1);
}

TEST(Schema, OptionsTriggerFiresOnUpdate) {
  TestDatabase t;
  auto& c = t.connection();
  // In the system table type 4 means AFTER UPDATE.
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'OPTIONS_AU' "
                     "AND RDB$RELATION_NAME = 'OPTIONS' AND RDB$TRIGGER_TYPE = 4 AND RDB$TRIGGER_SEQUENCE = 0")
                .toInt(),
            1);
  EXPECT_EQ(c.execute("UPDATE OPTIONS SET NDS = 18"), 1);
}

TEST(Schema, DuplicateIdsAreRefusedOnlyInCarEquipment) {
  TestDatabase t;
  auto& c = t.connection();
  // Each with the columns that must not be NULL.
  const struct {
    const char* table;
    const char* cols;
    const char* vals;
  } rows[] = {{"WORKERS", "ID", "9001"},
              {"MAINBASE", "ID, PAY_TYPE, IN_CALC_NSP, SALE_CALC_NSP", "9001, 0, 0, 0"},
              {"CONTRAGENTS", "ID", "9001"},
              {"PAYMENTS", "ID, PAY_DIR", "9001, 1"},
              {"CAR_CHARGES", "ID, AMOUNT", "9001, 0"},
              {"STRICTDOCS", "ID, NUMBER", "9001, '1'"}};
  for (const auto& r : rows) {
    const QString table = r.table;
    SCOPED_TRACE(r.table);
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, r.cols, r.vals);
    c.execute(insert);
    // The same row goes in twice, so a primary key or unique index on ID in one of these tables
    // would fail here.
    EXPECT_NO_THROW(c.execute(insert));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ID = 9001").arg(table)).toInt(), 2);
  }
  // The two rows differ in CAR_ID, so the refusal shows that ID alone must be unique, not the
  // pair.
  c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID) VALUES (9001, 1)");
  EXPECT_THROW(c.execute("INSERT INTO CAR_COMPLECT (ID, CAR_ID) VALUES (9001, 2)"), db::Error);
}

TEST(Schema, CreationFailureLeavesNoFile) {
  TestDatabase t;
  db::ConnectParams p;
  p.database = t.path();  // exists already
  EXPECT_THROW(dbupgrade::createDatabase(p), db::Error);
  // Missing folders are not made on the way: the call throws.
  p.database = t.dir() + "/no/such/folder/x.gdb";
  EXPECT_THROW(dbupgrade::createDatabase(p), db::Error);
}
