/*
 * Exercises the database layer against a live Firebird database: parameters and text conversion,
 * errors, transactions and read scopes, dataset navigation and editing, and failed connections.
 * Apart from the unreachable-server test, each test builds its own TestDatabase and leans on the
 * rows it starts with, such as the one worker with ID 1, so a change to those rows changes
 * expected counts. Several tests open a second connection or process, because what was committed
 * can be proved only from outside the connection that wrote it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>

#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

// A Null result counts as 0, but a statement that fails throws db::Error, so a zero here does not
// hide a failed query.
int count(db::Connection& c, const QString& sql) { return c.scalar(sql).toInt(); }

}  // namespace

TEST(Db, ServerFunctionsRoundHalvesAwayFromZeroAndCountNullAsZero) {
  TestDatabase t;
  db::Query q(t.connection());
  // 2.125 has an exact binary form, so it is a true half and goes outward to 2.13 and -2.13. The
  // double nearest to 1.005 lies slightly below it, hence 1.00.
  q.setSql("SELECT R100(MD(NULL, 2)), R100(2.125), R100(-2.125), R100(1.005), MD(1.5, 4), R100(NULL) "
           "FROM RDB$DATABASE");
  q.open();
  EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 0.0);
  EXPECT_FALSE(db::isNull(q.value(0)));
  EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 2.13);
  EXPECT_DOUBLE_EQ(q.value(2).toDouble(), -2.13);
  EXPECT_DOUBLE_EQ(q.value(3).toDouble(), 1.00);
  EXPECT_DOUBLE_EQ(q.value(4).toDouble(), 6.0);
  EXPECT_DOUBLE_EQ(q.value(5).toDouble(), 0.0);
}

TEST(Db, DoubleColonReachesTheServerAsOneAndQuotedColonsStay) {
  TestDatabase t;
  auto& c = t.connection();
  // In this layer's SQL a single colon starts a named parameter, so a procedure's variables are
  // written with two: ::N arrives at the server as :N.
  c.execute("CREATE PROCEDURE COLON_PROBE (COUNTER_NAME VARCHAR(20)) RETURNS (N INTEGER) AS "
            "BEGIN SELECT COUNT(*) FROM WORKERS WHERE NAME=::COUNTER_NAME INTO ::N; SUSPEND; END");
  // The system table keeps the source as the server received it, which shows the text after the
  // colons were processed.
  const QString source =
      c.scalar("SELECT RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='COLON_PROBE'").toString();
  EXPECT_TRUE(source.contains("NAME=:COUNTER_NAME")) << source.toStdString();
  EXPECT_FALSE(source.contains("::"));
  EXPECT_EQ(count(c, "SELECT N FROM COLON_PROBE('Администратор')"), 1);
  // Inside quotes neither form is touched: one colon does not start a parameter and two are not
  // merged.
  EXPECT_EQ(c.scalar("SELECT ':x' || '::y' FROM RDB$DATABASE").toString(), ":x::y");
}

TEST(Db, NamedParametersOfEveryKind) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute("CREATE TABLE KINDS (S SMALLINT, I INTEGER, D DOUBLE PRECISION, N NUMERIC(4,2), "
            "V VARCHAR(40) CHARACTER SET WIN1251, C CHAR(5) CHARACTER SET WIN1251, T DATE, "
            "B BLOB SUB_TYPE 1 CHARACTER SET WIN1251, X BLOB SUB_TYPE 0)");
  db::Query ins(c);
  ins.setSql("INSERT INTO KINDS VALUES (:s, :i, :d, :n, :v, :c, :t, :b, :x)");
  // Central European clocks skip the hour after 02:00 on this night, so a value taken through such
  // a local time zone would come back shifted.
  const QDateTime stamp = db::makeDateTime(QDate(2026, 3, 29), QTime(2, 30, 15, 120));
  // The explicit length is needed because the data begins with a zero byte, at which a plain C
  // string would end.
  QByteArray binary("\x00\x01\xff\x98", 4);
  ins.setParam("s", 7);
  ins.setParam("i", -123456);
  ins.setParam("d", 1.0 / 3);
  ins.setParam("n", 12.34);
  ins.setParam("v", QStringLiteral("Ёлка"));
  ins.setParam("c", "ab");
  ins.setParam("t", stamp);
  // 70000 one-byte characters exceed the 65535 bytes a single blob segment can hold, so the text
  // has to be written and read in pieces.
  ins.setParam("b", QString(70000, QChar(u'ж')));
  ins.setParam("x", binary);
  EXPECT_EQ(ins.execute(), 1);
  // The statement stays as it is and is run again, which adds a second row made wholly of Nulls.
  ins.clearParams();  // every value Null
  EXPECT_EQ(ins.execute(), 1);

  db::Query q(c);
  // NULLS LAST fixes the order: the filled row is first and the row of Nulls second, as the checks
  // below assume.
  q.setSql("SELECT * FROM KINDS ORDER BY S NULLS LAST");
  q.open();
  ASSERT_EQ(q.recordCount(), 2);
  EXPECT_EQ(q.value("S").typeId(), QMetaType::Int);
  // Field names are found whatever their case: S above and s here reach the same column.
  EXPECT_EQ(q.value("s").toInt(), 7);
  EXPECT_EQ(q.value("I").toInt(), -123456);
  EXPECT_DOUBLE_EQ(q.value("D").toDouble(), 1.0 / 3);
  EXPECT_EQ(q.field(q.fieldIndex("N")).kind, db::FieldKind::Float);
  EXPECT_DOUBLE_EQ(q.value("N").toDouble(), 12.34);
  EXPECT_EQ(q.value("V").toString(), QStringLiteral("Ёлка"));
  // The server pads a CHAR(5) value with blanks; the dataset gives it back without them.
  EXPECT_EQ(q.value("C").toString(), "ab");
  EXPECT_EQ(q.value("T").toDateTime(), stamp);
  EXPECT_EQ(q.value("B").toString(), QString(70000, QChar(u'ж')));
  EXPECT_EQ(q.value("X").toByteArray(), binary);
  q.next();
  for (int i = 0; i < q.fieldCount(); ++i) EXPECT_TRUE(db::isNull(q.value(i))) << i;
}

TEST(Db, CyrillicApostrophesAnd0x98RoundTripThroughVarcharAndBlob) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute("CREATE TABLE TXT (V VARCHAR(100) CHARACTER SET WIN1251 COLLATE PXW_CYRL, "
            "B BLOB SUB_TYPE 1 SEGMENT SIZE 1 CHARACTER SET WIN1251)");
  // Byte 0x98 has no printable character in the page, and the codec carries it as U+0098, so it
  // has to survive the whole trip like any other character.
  const QString text = QStringLiteral("О'Брайен «Ёж» №5 €") + QChar(0x0098) + QStringLiteral("’");
  db::Query ins(c);
  ins.setSql("INSERT INTO TXT (V, B) VALUES (:v, :b)");
  ins.setParam("v", text);
  ins.setParam("b", text);
  ins.execute();
  // The same text as a literal, apostrophe doubled.
  QString literal = text;
  // Doubling comes before the text is put between quotes; a lone apostrophe would end the literal
  // early.
  literal.replace("'", "''");
  c.execute("INSERT INTO TXT (V, B) VALUES ('" + literal + "', '" + literal + "')");
  db::Query q(c);
  q.setSql("SELECT V, B FROM TXT");
  q.open();
  ASSERT_EQ(q.recordCount(), 2);
  for (q.first(); !q.eof(); q.next()) {
    EXPECT_EQ(q.value("V").toString(), text);
    EXPECT_EQ(q.value("B").toString(), text);
  }
  // The comparison runs on the server, so 2 means that the parameter and the literal stored equal
  // text, which reading both back through the same decoder would not prove alone.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM TXT WHERE V = '" + literal + "'"), 2);
}

TEST(Db, TextOutsideTheCodePageIsRefusedBeforeTheServer) {
  TestDatabase t;
  auto& c = t.connection();
  db::Query q(c);
  // There is no WHERE, so if the statement did reach the server the worker's name would change,
  // and the last check of this test would show it.
  q.setSql("UPDATE WORKERS SET NAME = :n");
  q.setParam("n", QStringLiteral("日本"));
  try {
    q.execute();
    FAIL() << "no error";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains("Windows-1251")) << e.message().toStdString();
  }
  // The statement's own text is converted too, so a literal meets the same refusal as a parameter.
  EXPECT_THROW(c.execute(QStringLiteral("UPDATE WORKERS SET NAME = '✓'")), db::Error);
  EXPECT_EQ(c.scalar("SELECT NAME FROM WORKERS").toString(), QStringLiteral("Администратор"));
}

TEST(Db, ErrorsCarryTheServerMessageCodeAndStatement) {
  TestDatabase t;
  auto& c = t.connection();
  const QString bad = "SELECT NO_SUCH_COLUMN FROM WORKERS";
  try {
    c.scalar(bad);
    FAIL() << "no error";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains("NO_SUCH_COLUMN")) << e.message().toStdString();
    // -206 is Firebird's SQL code for an unknown column; the code, the message and the statement
    // text travel together in one exception.
    EXPECT_EQ(e.sqlCode(), -206);
    EXPECT_EQ(e.statement(), bad);
    EXPECT_FALSE(e.isLockConflict());
  }
  // The dialect-1 DATE warning is no error.
  EXPECT_TRUE(c.scalar("SELECT CAST('TODAY' AS DATE) FROM RDB$DATABASE").toDateTime().isValid());

  // One Connection serves both failed attempts: a failed open must leave it closed, so that it can
  // be opened again.
  db::Connection other;
  try {
    other.open({t.dir() + "/missing/none.gdb", "SYSDBA", ""});
    FAIL() << "opened a missing file";
  } catch (const db::Error& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
  EXPECT_FALSE(other.isOpen());

  // A server that does not answer: nothing listens on port 1 here.
  try {
    other.open({"127.0.0.1/1:/srv/none.fdb", "SYSDBA", "x"});
    FAIL() << "connected to nothing";
  } catch (const db::Error& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
  EXPECT_FALSE(other.isOpen());
}

TEST(Db, DatabaseOfAnotherDialectIsRefused) {
  TestDatabase t;
  const QString path = t.dir() + "/dialect3.fdb";
  const QString isql = QStandardPaths::findExecutable("isql-fb");
  if (isql.isEmpty()) GTEST_SKIP() << "isql-fb is not installed";
  QProcess p;
  p.start(isql, {"-q"});
  // isql creates databases in dialect 3 unless told otherwise. Closing its input afterwards is
  // what lets it finish, so that the file exists before the connection tries it.
  p.write(("create database '" + path + "' user 'SYSDBA';\n").toUtf8());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  db::Connection c;
  try {
    const db::ServiceCredentials cred = testing_support::testCredentials();
    c.open({testing_support::connectionStringOf(path), cred.user, cred.password});
    FAIL() << "opened a dialect-3 database";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains("диалект")) << e.message().toStdString();
  }
  // The database can be reached and the credentials are right, so the refusal comes from the
  // dialect; the connection must not stay open after it.
  EXPECT_FALSE(c.isOpen());
}

TEST(Db, TransactionThatFailsHalfwayLeavesNothing) {
  TestDatabase t;
  auto& c = t.connection();
  try {
    // The transaction lives inside the try block, so unwinding destroys it before the handler
    // runs. That destructor rolls back, and the checks after the handler depend on it.
    db::Transaction tr(c);
    c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 10)");
    c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 11)");
    c.execute("INSERT INTO NO_SUCH_TABLE VALUES (1)");
    tr.commit();
    FAIL() << "no error";
  } catch (const db::Error&) {
  }
  EXPECT_FALSE(c.inTransaction());
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM USERS_LOCKS"), 0);

  {
    // The same connection goes on after the failure, and this time the commit makes the row stay.
    db::Transaction tr(c);
    c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 12)");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM USERS_LOCKS"), 1);  // seen inside
    tr.commit();
  }
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM USERS_LOCKS"), 1);
}

TEST(Db, ReadsOfAScopeShareOneReadOnlyTransactionAndSeeEveryCommit) {
  TestDatabase t;
  auto& c = t.connection();
  db::Connection other;
  other.open(t.params());
  c.execute("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('n', 1)");

  // Outside a scope every read starts a transaction of its own.
  qint64 before = c.nextTransaction();
  for (int i = 0; i < 3; ++i) count(c, "SELECT COUNT(*) FROM WORKERS");
  // The difference is the number of transactions started in between. It works as a measure because
  // asking for the next number does not use one up: three reads give exactly 3.
  EXPECT_EQ(c.nextTransaction() - before, 3);

  before = c.nextTransaction();
  {
    db::ReadScope reads(c);
    EXPECT_TRUE(c.inReadScope());
    for (int i = 0; i < 5; ++i) count(c, "SELECT COUNT(*) FROM WORKERS");
    {
      // A nested scope joins the outer one instead of starting its own transaction, so five counts
      // and this query together still cost one.
      db::ReadScope nested(c);
      db::Query q(c);
      q.setSql("SELECT ID FROM PLACES ORDER BY ID");
      q.open();
      EXPECT_GT(q.recordCount(), 0);
    }
    EXPECT_EQ(c.nextTransaction() - before, 1);

    // Read committed: what another connection commits meanwhile is seen by the next read.
    other.execute("UPDATE WORKERS SET POST = 'from the other' WHERE ID = 1");
    // A snapshot transaction would still show the old value here, since the shared transaction
    // began before the other connection's update.
    EXPECT_EQ(c.scalar("SELECT POST FROM WORKERS WHERE ID = 1").toString(), "from the other");

    // A write commits on its own, at once.
    c.execute("UPDATE WORKERS SET POST = 'mine' WHERE ID = 1");
    // Seen from outside while the scope is still open, so the write did not wait for the scope to
    // end.
    EXPECT_EQ(other.scalar("SELECT POST FROM WORKERS WHERE ID = 1").toString(), "mine");

    // A select that writes (a selectable procedure) and a locking select run in transactions
    // of their own, and what they did stays.
    EXPECT_EQ(c.scalar("SELECT COUNTER FROM GEN_COUNTER('n')").toInt(), 2);
    // The second connection sees the raised counter, so the procedure's write was committed and
    // not left pending in the scope.
    EXPECT_EQ(other.scalar("SELECT COUNTER FROM COUNTERS WHERE NAME = 'n'").toInt(), 2);
    EXPECT_EQ(c.scalar("SELECT ID FROM WORKERS WHERE ID = 1 WITH LOCK").toInt(), 1);

    // Inside an explicit transaction reads run in it and see its own writes.
    {
      // It leaves its block without a commit and is rolled back, so the next read finds the
      // earlier value 'mine' again.
      db::Transaction tr(c);
      c.execute("UPDATE WORKERS SET POST = 'not yet' WHERE ID = 1");
      EXPECT_EQ(c.scalar("SELECT POST FROM WORKERS WHERE ID = 1").toString(), "not yet");
    }
    EXPECT_EQ(c.scalar("SELECT POST FROM WORKERS WHERE ID = 1").toString(), "mine");

    // Closing the connection ends the shared transaction; the scope goes on after a reconnect.
    c.close();
    // The scope object outlives the closed connection. The next read must start a new shared
    // transaction and not use the one that ended with the close.
    c.open(t.params());
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM WORKERS"), 1);
  }
  EXPECT_FALSE(c.inReadScope());
  // The scope's end ends its transaction: the connection holds none.
  const int self = count(c, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  // The other connection asks, so the transaction of the question itself is not counted among
  // those of the connection under test.
  EXPECT_EQ(count(other, QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = %1").arg(self)),
            0);
  {
    // The counterpart of the zero above: within a scope the same question finds one transaction,
    // so the monitoring query does notice one that is held.
    db::ReadScope reads(c);
    count(c, "SELECT COUNT(*) FROM WORKERS");
    EXPECT_EQ(
        count(other, QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = %1").arg(self)), 1);
  }
}

// Values from RETURNING or from a procedure are read by position after execute. The checks use one
// Query throughout, so each run must replace what the run before it returned.
TEST(Db, ExecuteGivesBackWhatTheStatementReturns) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute("INSERT INTO COUNTERS (NAME, COUNTER) VALUES ('r', 7)");
  db::Query q(c);
  q.setSql("UPDATE COUNTERS SET COUNTER = COUNTER + 1 WHERE NAME = :N RETURNING COUNTER, NAME");
  q.setParam("N", "r");
  EXPECT_EQ(q.execute(), 1);
  EXPECT_EQ(q.returned(0).toInt(), 8);
  EXPECT_EQ(q.returned(1).toString(), "r");
  q.setParam("N", "none");
  // No row matches, so the 8 from the first run must be gone. A position beyond the returned
  // columns gives Null too, not an error.
  EXPECT_EQ(q.execute(), 0);
  EXPECT_TRUE(db::isNull(q.returned(0)));  // no row: Null
  EXPECT_TRUE(db::isNull(q.returned(5)));
  // The counter stood at 8 after the update, so the procedure returns 9.
  q.setSql("EXECUTE PROCEDURE GEN_COUNTER('r')");
  q.execute();
  EXPECT_EQ(q.returned(0).toInt(), 9);
}

TEST(Db, LockHeldByAnotherConnectionIsAClearErrorAfterAShortWait) {
  TestDatabase t;
  db::Connection second;
  second.open(t.params());
  // The lock's holder lives in this same thread and cannot let go while the second connection
  // waits, so an unlimited wait would hang the test. The limit has to be set before the
  // conflicting update.
  second.setLockTimeout(1);
  db::Transaction holder(t.connection());
  t.connection().execute("UPDATE WORKERS SET POST = 'a' WHERE ID = 1");
  try {
    second.execute("UPDATE WORKERS SET POST = 'b' WHERE ID = 1");
    FAIL() << "no conflict";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.isLockConflict()) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains("другом рабочем месте"));
  }
  // Once the lock is gone the same statement succeeds on the same connection, so the conflict did
  // not spoil it.
  holder.rollback();
  EXPECT_EQ(second.execute("UPDATE WORKERS SET POST = 'b' WHERE ID = 1"), 1);
}

TEST(Db, DatasetNavigation) {
  TestDatabase t;
  db::Query q(t.connection());
  q.setSql("SELECT ID, NAME FROM PLACES WHERE ID < :top ORDER BY ID");
  // Parameter names ignore case as field names do: :top is set here as TOP and later as top.
  q.setParam("TOP", 8);
  q.open();
  ASSERT_EQ(q.recordCount(), 3);
  EXPECT_EQ(q.recNo(), 1);
  EXPECT_FALSE(q.eof());
  QList<int> seen;
  for (q.first(); !q.eof(); q.next()) seen << q.value("ID").toInt();
  EXPECT_EQ(seen, (QList<int>{2, 6, 7}));
  // Running past the end sets eof but leaves the position on the last row. That is why prior()
  // goes to 6 and not to 7.
  EXPECT_EQ(q.recNo(), 3);
  q.prior();
  EXPECT_EQ(q.value("ID").toInt(), 6);
  q.first();
  // Stepping back from the first row sets bof and stays there, so the values of row 2 can still be
  // read.
  q.prior();
  EXPECT_TRUE(q.bof());
  EXPECT_EQ(q.value("ID").toInt(), 2);
  q.last();
  EXPECT_EQ(q.value("NAME").toString(), QStringLiteral("Отчеты"));
  // Record numbers count from 1, with 0 for an empty dataset, while valueAt in the tests below
  // counts rows from 0.
  q.setRecNo(2);
  EXPECT_EQ(q.value(0).toInt(), 6);

  q.close();
  // A changed parameter takes effect at the next open. No ID lies below 0, so the set is empty:
  // eof and bof hold together and a known field reads as Null, while an unknown one still throws.
  q.setParam("top", 0);
  q.open();
  EXPECT_TRUE(q.isEmpty());
  EXPECT_TRUE(q.eof());
  EXPECT_TRUE(q.bof());
  EXPECT_EQ(q.recNo(), 0);
  EXPECT_TRUE(db::isNull(q.value("ID")));
  EXPECT_THROW(q.value("NOPE"), db::Error);
}

TEST(Db, EditableDatasetWritesByIdAndReadsBackDefaults) {
  TestDatabase t;
  auto& c = t.connection();
  db::Query q(c);
  q.setSql("SELECT * FROM WORKERS ORDER BY ID");
  // Edits are written to this table, and the row is found by its ID, so the select has to bring
  // that column along.
  q.setUpdateTable("WORKERS");
  // Runs when append starts the new row and gives it its key before the caller sets the other
  // fields. Without an ID, post could not find the row again to read back the defaults.
  q.afterInsert = [](db::Query& d) { d.setValue("ID", 500); };
  q.open();
  q.append();
  q.setValue("NAME", QStringLiteral("Петров"));
  q.post();
  EXPECT_EQ(q.recordCount(), 2);
  EXPECT_EQ(q.value("ID").toInt(), 500);
  EXPECT_EQ(q.value("IS_ENABLED").toInt(), 1);  // the column's default, read back
  EXPECT_EQ(q.value("IS_ADMINISTRATOR").toInt(), 0);

  q.edit();
  q.setValue("POST", QStringLiteral("Менеджер"));
  q.post();
  EXPECT_EQ(c.scalar("SELECT POST FROM WORKERS WHERE ID = 500").toString(), QStringLiteral("Менеджер"));
  // The neighbouring row is unchanged, so the update was limited to the edited row's ID.
  EXPECT_EQ(c.scalar("SELECT NAME FROM WORKERS WHERE ID = 1").toString(), QStringLiteral("Администратор"));

  q.edit();
  q.setValue("POST", "x");
  q.cancel();
  EXPECT_EQ(q.value("POST").toString(), QStringLiteral("Менеджер"));

  q.edit();
  q.setValue("IS_ENABLED", 5);  // refused by the domain's check: nothing changes
  EXPECT_THROW(q.post(), db::Error);
  // Drops the refused 5 before the row is removed; the stored value is still 1.
  q.cancel();
  EXPECT_EQ(c.scalar("SELECT IS_ENABLED FROM WORKERS WHERE ID = 500").toInt(), 1);

  q.remove();
  EXPECT_EQ(q.recordCount(), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM WORKERS WHERE ID = 500"), 0);

  // A row removed elsewhere cannot be edited silently.
  c.execute("DELETE FROM WORKERS WHERE ID = 1");
  // first() moves within the rows already loaded, so the deleted worker is still there to edit.
  // The update then touches no row, and post must report this as an error instead of passing as
  // done.
  q.first();
  q.edit();
  q.setValue("POST", "y");
  EXPECT_THROW(q.post(), db::Error);
}

// A statement runs again and again with values of other kinds and lengths than the first
// ones: each row keeps exactly what it was given.
TEST(Db, ARepeatedStatementTakesValuesOfChangingKindsAndLengths) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute("CREATE TABLE MIX (K INTEGER, V VARCHAR(300) CHARACTER SET WIN1251, C CHAR(4) CHARACTER SET WIN1251, "
            "N NUMERIC(9,2), T TIMESTAMP)");
  db::Query ins(c);
  // Prepared once and run for all the rows, so whatever was set up for one row's values has to
  // suit the next row's as well.
  ins.setSql("INSERT INTO MIX VALUES (:k, :v, :c, :n, :t)");
  const QDateTime stamp = db::makeDateTime(QDate(1899, 12, 30), QTime(23, 59, 59, 990));
  struct Row {
    QVariant v, c, n, t;
  };
  // From the first row to the second, V grows from 1 to 300 characters and C turns from text to
  // bytes, so room measured for the first values would not do. Nulls then come between filled
  // rows, which shows whether an old value stays behind.
  const std::vector<Row> rows = {
      {QStringLiteral("ж"), "ab", 1, stamp},
      {QString(300, QChar(u'я')), QByteArray("wxyz"), 2.5, QDate(2026, 2, 28)},  // longer than the column's text
      {QVariant(), QVariant(), QVariant(), QVariant()},
      {42, 7, QStringLiteral("3.25"), QTime(12, 0)},  // another kind in every column
      {QString(), QString(""), 1.005, QVariant()},
      {QString(150, QChar(u'Ё')), "", -9999999.99, stamp}};
  for (size_t k = 0; k < rows.size(); ++k) {
    ins.setParam("K", static_cast<int>(k));
    ins.setParam("V", rows[k].v);
    ins.setParam("C", rows[k].c);
    ins.setParam("N", rows[k].n);
    ins.setParam("T", rows[k].t);
    EXPECT_EQ(ins.execute(), 1) << k;
  }
  // Too long for the column: the server's error, and the statement still works afterwards.
  ins.setParam("V", QString(301, QChar(u'ы')));
  EXPECT_THROW(ins.execute(), db::Error);
  // K and V alone are set again. C, N and T keep what the last row of the loop gave them, which is
  // why row 6 is expected with an empty C, -9999999.99 and the stamp.
  ins.setParam("K", 99);
  ins.setParam("V", "short");
  EXPECT_EQ(ins.execute(), 1);

  db::Query q(c);
  q.setSql("SELECT V, C, N, T FROM MIX ORDER BY K");
  q.open();
  // Six rows from the loop and one added after the error; the refused insert left nothing.
  ASSERT_EQ(q.recordCount(), 7);
  auto expectRow = [&](int r, const QVariant& v, const QVariant& ch, const QVariant& n, const QVariant& ts) {
    EXPECT_EQ(q.valueAt(r, 0), v) << r;
    EXPECT_EQ(q.valueAt(r, 1), ch) << r;
    EXPECT_EQ(q.valueAt(r, 2), n) << r;
    EXPECT_EQ(q.valueAt(r, 3), ts) << r;
  };
  expectRow(0, QStringLiteral("ж"), QStringLiteral("ab"), 1.0, stamp);
  expectRow(1, QString(300, QChar(u'я')), QStringLiteral("wxyz"), 2.5, db::makeDateTime(QDate(2026, 2, 28)));
  expectRow(2, QVariant(), QVariant(), QVariant(), QVariant());
  // Each value takes the column's kind: the number 42 becomes text, the text 3.25 a number, and a
  // bare time is placed on 30 December 1899.
  expectRow(3, QStringLiteral("42"), QStringLiteral("7"), 3.25, db::makeDateTime(QDate(1899, 12, 30), QTime(12, 0)));
  // A null QString is stored as empty text, not as Null; Null needs an empty QVariant, as in row
  // 2. The value 1.005 is kept with the column's two decimals, as 1.01.
  expectRow(4, QString(""), QString(""), 1.01, QVariant());
  expectRow(5, QString(150, QChar(u'Ё')), QString(""), -9999999.99, stamp);
  expectRow(6, QStringLiteral("short"), QStringLiteral(""), -9999999.99, stamp);
}

// A single-row insert is counted without asking the server: the count must be the one the
// server gives, whatever triggers and views do, and every other statement still asks it.
TEST(Db, RowCountsOfInsertsAreTheServersOwn) {
  TestDatabase t;
  auto& c = t.connection();
  // The trigger on A adds two rows to B for each insert, so a count that included trigger work
  // would give 3 instead of 1.
  c.execute("CREATE TABLE A (X INTEGER, Y VARCHAR(10))");
  c.execute("CREATE TABLE B (X INTEGER)");
  c.execute("CREATE VIEW PLAIN_V (X) AS SELECT X FROM A");
  c.execute("CREATE VIEW TRIG_V (X) AS SELECT X FROM A");
  c.execute("CREATE TRIGGER A_BI FOR A BEFORE INSERT AS BEGIN INSERT INTO B VALUES (NEW.X); "
            "INSERT INTO B VALUES (NEW.X); END");
  c.execute("CREATE TRIGGER TRIG_V_BI FOR TRIG_V BEFORE INSERT AS BEGIN IF (NEW.X > 100) THEN "
            "INSERT INTO B VALUES (NEW.X); END");
  // The order matters, as the statements share their tables. After the first four inserts B holds
  // 1, 1, 2, 2, two Nulls, 3 and 3. The select from A adds one more 1 and one more 2, so X = 1
  // stands in three rows, and both the matching update and the delete count 3.
  const std::vector<std::pair<QString, int>> cases = {
      {"INSERT INTO A VALUES (1, 'a')", 1},            // its trigger writes two more rows elsewhere
      {"/* note */ insert into A (X, Y) -- the columns\n values (2, ')(')", 1},
      {"INSERT INTO A DEFAULT VALUES", 1},
      {"INSERT INTO PLAIN_V VALUES (3)", 1},
      {"INSERT INTO TRIG_V VALUES (4)", 1},  // the view's trigger writes nothing, and the server counts one
      {"INSERT INTO B SELECT X FROM A WHERE X IN (1, 2)", 2},
      {"INSERT INTO B SELECT X FROM A WHERE X < 0", 0},
      {"UPDATE OR INSERT INTO B (X) VALUES (1) MATCHING (X)", 3},
      {"DELETE FROM B WHERE X = 1", 3},
  };
  for (const auto& [sql, rows] : cases) {
    db::Query q(c);
    q.setSql(sql);
    EXPECT_EQ(q.execute(), rows) << sql.toStdString();
  }
  // Three direct inserts and the one through PLAIN_V. The insert through TRIG_V leaves A alone,
  // because a view's own trigger takes the place of the automatic write.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM A"), 4);
}

// Enough rows to fill many blocks of the dataset's storage, then rows written, inserted and
// removed in the middle: every value stays with its row.
TEST(Db, ALongDatasetKeepsEveryValueInItsRowThroughEdits) {
  TestDatabase t;
  auto& c = t.connection();
  c.execute("CREATE TABLE LONGLIST (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40) CHARACTER SET WIN1251, "
            "PRICE NUMERIC(15,2), BORN DATE, NOTE BLOB SUB_TYPE 1 CHARACTER SET WIN1251, FLAG SMALLINT)");
  constexpr int kRows = 2000;
  auto name = [](int i) { return QStringLiteral("Ряд %1").arg(i); };
  {
    // One transaction around the loop, so the 2000 inserts are committed together and not one by
    // one.
    db::Transaction tr(c);
    db::Query ins(c);
    ins.setSql("INSERT INTO LONGLIST VALUES (:id, :name, :price, :born, :note, :flag)");
    for (int i = 1; i <= kRows; ++i) {
      ins.setParam("ID", i);
      // Nulls in every tenth name and long notes in every hundredth row make rows differ in shape,
      // so a value that slips to a neighbour is noticed.
      ins.setParam("NAME", i % 10 == 0 ? QVariant() : QVariant(name(i)));
      ins.setParam("PRICE", i * 1.25);
      ins.setParam("BORN", QDate(2000, 1, 1).addDays(i));
      ins.setParam("NOTE", i % 100 == 0 ? QVariant(QString(5000, QChar(u'щ'))) : QVariant());
      ins.setParam("FLAG", i % 2);
      ins.execute();
    }
    tr.commit();
  }
  db::Query q(c);
  q.setSql("SELECT * FROM LONGLIST ORDER BY ID");
  q.setUpdateTable("LONGLIST");
  q.open();
  ASSERT_EQ(q.recordCount(), kRows);
  // Works out what a row should hold from its ID alone, so rows can be checked at any position
  // after edits. The ASSERT leaves just this lambda: the other rows are still checked.
  auto expectStored = [&](int row, int id) {
    ASSERT_EQ(q.valueAt(row, 0), QVariant(id)) << row;
    EXPECT_EQ(q.valueAt(row, 1), id % 10 == 0 ? QVariant() : QVariant(name(id))) << row;
    EXPECT_EQ(q.valueAt(row, 2), QVariant(id * 1.25)) << row;
    EXPECT_EQ(q.valueAt(row, 3), QVariant(db::makeDateTime(QDate(2000, 1, 1).addDays(id)))) << row;
    EXPECT_EQ(q.valueAt(row, 4), id % 100 == 0 ? QVariant(QString(5000, QChar(u'щ'))) : QVariant()) << row;
    EXPECT_EQ(q.valueAt(row, 5), QVariant(id % 2)) << row;
  };
  for (int r = 0; r < kRows; ++r) expectStored(r, r + 1);

  // The edits go from the back to the front. Each insert or removal shifts only the rows behind
  // it, so record numbers 1000, 500 and 3 still match the IDs when their turn comes.
  q.setRecNo(1000);  // ID 1000
  q.edit();
  q.setValue("NAME", QStringLiteral("Изменён"));
  q.post();
  q.setRecNo(500);  // ID 500, then a new row before it
  q.insert();
  q.setValue("ID", 5000);
  q.setValue("NAME", QStringLiteral("Новый"));
  q.post();
  q.setRecNo(3);  // ID 3
  q.remove();

  // One row came and one went, so the count is unchanged while the rows between them are shifted.
  ASSERT_EQ(q.recordCount(), kRows);
  expectStored(0, 1);
  expectStored(1, 2);
  // With ID 3 gone, index 2 holds ID 4 and index 497 holds ID 499. The new row follows at 498, and
  // from 499 on the insert and the removal cancel out: index 499 holds ID 500.
  for (int r = 2; r < 498; ++r) expectStored(r, r + 2);
  EXPECT_EQ(q.valueAt(498, 0).toInt(), 5000);
  EXPECT_EQ(q.valueAt(498, 1).toString(), QStringLiteral("Новый"));
  for (int r = 499; r < 998; ++r) expectStored(r, r + 1);
  EXPECT_EQ(q.valueAt(998, 0).toInt(), 999);
  EXPECT_EQ(q.valueAt(999, 1).toString(), QStringLiteral("Изменён"));
  EXPECT_EQ(q.valueAt(999, 0).toInt(), 1000);
  for (int r = 1000; r < kRows; ++r) expectStored(r, r + 1);
  EXPECT_EQ(c.scalar("SELECT NAME FROM LONGLIST WHERE ID = 1000").toString(), QStringLiteral("Изменён"));

  // Refresh runs the query again, so the new row moves to the end by its ID of 5000. ID 3 stays
  // absent, which leaves ID 4 at index 2.
  q.refresh();
  ASSERT_EQ(q.recordCount(), kRows);
  expectStored(2, 4);
}

TEST(Db, TwoProcessesOpenTheSameLocalDatabase) {
  if (testing_support::overServer()) GTEST_SKIP() << "a local database only";
  TestDatabase t;
  const QString isql = QStandardPaths::findExecutable("isql-fb");
  if (isql.isEmpty()) GTEST_SKIP() << "isql-fb is not installed";
  // Kept open with an uncommitted write while the second process connects and reads, so an engine
  // that took the file for itself would fail here.
  db::Transaction tr(t.connection());
  t.connection().execute("UPDATE OPTIONS SET TRANSIT_PERIOD = 30");
  QProcess p;
  p.start(isql, {"-q", "-user", "SYSDBA", t.path()});
  p.write("select 'WORKERS=' || count(*) from workers;\n");
  // The end of its input makes isql leave; otherwise the wait below would run to its limit.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  // Both streams are joined so that a failed check prints isql's own error message as well.
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_TRUE(out.contains("WORKERS=1")) << out.toStdString();
  tr.commit();
}

namespace {

// A port on which the connection is taken but never answered, as by a stopped server or another
// program: the kernel completes the handshake for a listening socket nobody accepts on.
class SilentPort {
 public:
  // The address starts zeroed, so the port is 0 and the kernel picks a free one; getsockname then
  // tells which. The descriptor stays open for the object's life, because closing it would turn
  // silence into a refusal.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Returns the message of an open that is expected to fail. Should it succeed, ADD_FAILURE marks
// the test and the empty result makes the caller's text check fail too; a fatal assertion cannot
// be used in a function that returns a value.
QString openError(const db::ConnectParams& p) {
  db::Connection c;
  try {
    c.open(p);
  } catch (const db::Error& e) {
    EXPECT_FALSE(c.isOpen());
    return e.message();
  }
  ADD_FAILURE() << "connected to " << p.database.toStdString();
  return {};
}

}  // namespace

TEST(DbServer, UnreachableServerIsNamedAndNeverWaitedForLong) {
  if (testing_support::overServer()) GTEST_SKIP() << "needs no server: runs with the embedded tests";
  // Nothing listens on port 1: refused at once.
  const QString refused = openError({"127.0.0.1/1:/srv/none.fdb", "SYSDBA", "x"});
  EXPECT_TRUE(refused.contains(QStringLiteral("Сервер баз данных «127.0.0.1» не принимает подключения на порту 1")))
      << refused.toStdString();

  // Taken but never answered: given up after the connect time-out.
  SilentPort silent;
  // The object above must outlive this call. The handshake succeeds, so the attempt gets past
  // connecting and ends by the time-out, which has its own wording apart from a refusal.
  const QString mute = openError({QStringLiteral("127.0.0.1/%1:/srv/none.fdb").arg(silent.port()), "SYSDBA", "x"});
  EXPECT_TRUE(mute.contains(QStringLiteral("Сервер баз данных «127.0.0.1» не ответил на подключение к порту %1")
                                .arg(silent.port())))
      << mute.toStdString();

  // The service manager of such a server fails the same way.
  const auto b = db::backupDatabase("127.0.0.1/1:/srv/none.fdb", "/tmp/none.gbk", {"SYSDBA", "x"});
  // A backup reports failure in its result instead of throwing, so both the flag and the text are
  // checked.
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(b.error.contains(QStringLiteral("«127.0.0.1»"))) << b.error.toStdString();
}

TEST(DbServer, WrongPasswordAndAPathTheServerCannotSeeNameTheServer) {
  const QString server = testing_support::testServer();
  if (server.isEmpty()) GTEST_SKIP() << "DILERIX_TEST_SERVER is not set: no test server (scripts/test.sh starts one)";
  TestDatabase t;
  // The fixture's own connection is closed, but the object must stay alive: the last step opens
  // the same database again.
  t.connection().close();
  const QString onServer = server + ':' + t.file();
  // The server setting may carry a port after a slash, and the messages name the host alone: from
  // db1/3051 the check takes db1.
  const QString host = server.section('/', 0, 0);

  const QString wrong = openError({onServer, "SYSDBA", "not-the-password"});
  EXPECT_TRUE(wrong.contains(QStringLiteral("Сервер баз данных «%1» не принял имя пользователя или пароль").arg(host)))
      << wrong.toStdString();
  // The message must also name the settings file in which the user can correct the password.
  EXPECT_TRUE(wrong.contains("connect.ini"));

  const db::ServiceCredentials cred{"SYSDBA", qEnvironmentVariable("DILERIX_TEST_SERVER_PASSWORD")};
  // The credentials are right here, so the failure can only come from the path, and the text must
  // name the file and not the password.
  const QString unseen = openError({server + ":/no/such/folder/a.gdb", cred.user, cred.password});
  EXPECT_TRUE(unseen.contains(QStringLiteral("Сервер баз данных «%1» не может открыть файл «/no/such/folder/a.gdb»")
                                  .arg(host)))
      << unseen.toStdString();

  // The service manager refuses a wrong password in the same words.
  try {
    // Unlike a backup, this call throws db::Error when the server refuses it.
    db::serverInfo(server, {"SYSDBA", "not-the-password"});
    FAIL() << "the service manager took a wrong password";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("не принял имя пользователя или пароль"))) << e.message().toStdString();
  }

  // With the right password the same database opens.
  db::Connection c;
  // Shows that the refusals above were due to the password and the path, not to the server or the
  // database.
  c.open({onServer, cred.user, cred.password});
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM WORKERS").toInt(), 1);
}
