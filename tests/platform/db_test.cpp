#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "tests/support/test_db.h"

using testing_support::TestDatabase;

namespace {

int count(db::Connection& c, const QString& sql) { return c.scalar(sql).toInt(); }

}  // namespace

TEST(Db, ServerFunctionsRoundHalvesAwayFromZeroAndCountNullAsZero) {
  TestDatabase t;
  db::Query q(t.connection());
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
  c.execute("CREATE PROCEDURE COLON_PROBE (COUNTER_NAME VARCHAR(20)) RETURNS (N INTEGER) AS "
            "BEGIN SELECT COUNT(*) FROM WORKERS WHERE NAME=::COUNTER_NAME INTO ::N; SUSPEND; END");
  const QString source =
      c.scalar("SELECT RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='COLON_PROBE'").toString();
  EXPECT_TRUE(source.contains("NAME=:COUNTER_NAME")) << source.toStdString();
  EXPECT_FALSE(source.contains("::"));
  EXPECT_EQ(count(c, "SELECT N FROM COLON_PROBE('Администратор')"), 1);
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
  const QDateTime stamp = db::makeDateTime(QDate(2026, 3, 29), QTime(2, 30, 15, 120));
  QByteArray binary("\x00\x01\xff\x98", 4);
  ins.setParam("s", 7);
  ins.setParam("i", -123456);
  ins.setParam("d", 1.0 / 3);
  ins.setParam("n", 12.34);
  ins.setParam("v", QStringLiteral("Ёлка"));
  ins.setParam("c", "ab");
  ins.setParam("t", stamp);
  ins.setParam("b", QString(70000, QChar(u'ж')));
  ins.setParam("x", binary);
  EXPECT_EQ(ins.execute(), 1);
  ins.clearParams();  // every value Null
  EXPECT_EQ(ins.execute(), 1);

  db::Query q(c);
  q.setSql("SELECT * FROM KINDS ORDER BY S NULLS LAST");
  q.open();
  ASSERT_EQ(q.recordCount(), 2);
  EXPECT_EQ(q.value("S").typeId(), QMetaType::Int);
  EXPECT_EQ(q.value("s").toInt(), 7);
  EXPECT_EQ(q.value("I").toInt(), -123456);
  EXPECT_DOUBLE_EQ(q.value("D").toDouble(), 1.0 / 3);
  EXPECT_EQ(q.field(q.fieldIndex("N")).kind, db::FieldKind::Float);
  EXPECT_DOUBLE_EQ(q.value("N").toDouble(), 12.34);
  EXPECT_EQ(q.value("V").toString(), QStringLiteral("Ёлка"));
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
  const QString text = QStringLiteral("О'Брайен «Ёж» №5 €") + QChar(0x0098) + QStringLiteral("’");
  db::Query ins(c);
  ins.setSql("INSERT INTO TXT (V, B) VALUES (:v, :b)");
  ins.setParam("v", text);
  ins.setParam("b", text);
  ins.execute();
  // The same text as a literal, apostrophe doubled.
  QString literal = text;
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
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM TXT WHERE V = '" + literal + "'"), 2);
}

TEST(Db, TextOutsideTheCodePageIsRefusedBeforeTheServer) {
  TestDatabase t;
  auto& c = t.connection();
  db::Query q(c);
  q.setSql("UPDATE WORKERS SET NAME = :n");
  q.setParam("n", QStringLiteral("日本"));
  try {
    q.execute();
    FAIL() << "no error";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains("Windows-1251")) << e.message().toStdString();
  }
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
    EXPECT_EQ(e.sqlCode(), -206);
    EXPECT_EQ(e.statement(), bad);
    EXPECT_FALSE(e.isLockConflict());
  }
  // The dialect-1 DATE warning is no error.
  EXPECT_TRUE(c.scalar("SELECT CAST('TODAY' AS DATE) FROM RDB$DATABASE").toDateTime().isValid());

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
  p.write(("create database '" + path + "' user 'SYSDBA';\n").toUtf8());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  db::Connection c;
  try {
    c.open({path, "SYSDBA", ""});
    FAIL() << "opened a dialect-3 database";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.message().contains("диалект")) << e.message().toStdString();
  }
  EXPECT_FALSE(c.isOpen());
}

TEST(Db, TransactionThatFailsHalfwayLeavesNothing) {
  TestDatabase t;
  auto& c = t.connection();
  try {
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
    db::Transaction tr(c);
    c.execute("INSERT INTO USERS_LOCKS (USER_ID, TABLE_NAME, RECORD_ID) VALUES (1, 'MAINBASE', 12)");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM USERS_LOCKS"), 1);  // seen inside
    tr.commit();
  }
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM USERS_LOCKS"), 1);
}

TEST(Db, LockHeldByAnotherConnectionIsAClearErrorAfterAShortWait) {
  TestDatabase t;
  db::Connection second;
  second.open(t.params());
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
  holder.rollback();
  EXPECT_EQ(second.execute("UPDATE WORKERS SET POST = 'b' WHERE ID = 1"), 1);
}

TEST(Db, DatasetNavigation) {
  TestDatabase t;
  db::Query q(t.connection());
  q.setSql("SELECT ID, NAME FROM PLACES WHERE ID < :top ORDER BY ID");
  q.setParam("TOP", 8);
  q.open();
  ASSERT_EQ(q.recordCount(), 3);
  EXPECT_EQ(q.recNo(), 1);
  EXPECT_FALSE(q.eof());
  QList<int> seen;
  for (q.first(); !q.eof(); q.next()) seen << q.value("ID").toInt();
  EXPECT_EQ(seen, (QList<int>{2, 6, 7}));
  EXPECT_EQ(q.recNo(), 3);
  q.prior();
  EXPECT_EQ(q.value("ID").toInt(), 6);
  q.first();
  q.prior();
  EXPECT_TRUE(q.bof());
  EXPECT_EQ(q.value("ID").toInt(), 2);
  q.last();
  EXPECT_EQ(q.value("NAME").toString(), QStringLiteral("Отчеты"));
  q.setRecNo(2);
  EXPECT_EQ(q.value(0).toInt(), 6);

  q.close();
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
  q.setUpdateTable("WORKERS");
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
  EXPECT_EQ(c.scalar("SELECT NAME FROM WORKERS WHERE ID = 1").toString(), QStringLiteral("Администратор"));

  q.edit();
  q.setValue("POST", "x");
  q.cancel();
  EXPECT_EQ(q.value("POST").toString(), QStringLiteral("Менеджер"));

  q.edit();
  q.setValue("IS_ENABLED", 5);  // refused by the domain's check: nothing changes
  EXPECT_THROW(q.post(), db::Error);
  q.cancel();
  EXPECT_EQ(c.scalar("SELECT IS_ENABLED FROM WORKERS WHERE ID = 500").toInt(), 1);

  q.remove();
  EXPECT_EQ(q.recordCount(), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM WORKERS WHERE ID = 500"), 0);

  // A row removed elsewhere cannot be edited silently.
  c.execute("DELETE FROM WORKERS WHERE ID = 1");
  q.first();
  q.edit();
  q.setValue("POST", "y");
  EXPECT_THROW(q.post(), db::Error);
}

TEST(Db, TwoProcessesOpenTheSameLocalDatabase) {
  TestDatabase t;
  const QString isql = QStandardPaths::findExecutable("isql-fb");
  if (isql.isEmpty()) GTEST_SKIP() << "isql-fb is not installed";
  db::Transaction tr(t.connection());
  t.connection().execute("UPDATE OPTIONS SET TRANSIT_PERIOD = 30");
  QProcess p;
  p.start(isql, {"-q", "-user", "SYSDBA", t.path()});
  p.write("select 'WORKERS=' || count(*) from workers;\n");
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_TRUE(out.contains("WORKERS=1")) << out.toStdString();
  tr.commit();
}
