/*
 * Checks, from tables of inputs, how SQL text and database locations are parsed. parseSql turns a
 * :name outside quotes and comments into ? and lists the names by position, while ::name loses one
 * colon and stays in the text. parseLocation splits a location into host, port and path, and the
 * result builds the service manager and client strings from them.
 */
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "tests/support/qt_print.h"

TEST(ParseSql, ParametersColonsQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* text;
    // One upper-cased entry per ?, in order and with repeats: :id and :Id give ID twice.
    QStringList names;
  } cases[] = {
      {"SELECT * FROM T WHERE ID=:id AND X=:Id", "SELECT * FROM T WHERE ID=? AND X=?", {"ID", "ID"}},
      {"WHERE NAME=::COUNTER_NAME", "WHERE NAME=:COUNTER_NAME", {}},
      {"SELECT ':x', \":y\" FROM R WHERE A=:a", "SELECT ':x', \":y\" FROM R WHERE A=?", {"A"}},
      {"SELECT 'it''s :x' FROM R", "SELECT 'it''s :x' FROM R", {}},
      {"SELECT '::' FROM R", "SELECT '::' FROM R", {}},
      {"-- :a\nSELECT 1 /* :b */ FROM R WHERE C = :c", "-- :a\nSELECT 1 /* :b */ FROM R WHERE C = ?", {"C"}},
      {"INTO ::OUT_ID, ::X$1", "INTO :OUT_ID, :X$1", {}},
      {"SELECT A FROM R WHERE B = : C", "SELECT A FROM R WHERE B = : C", {}},
      {"UPDATE T SET A=:p1,B=:p_2", "UPDATE T SET A=?,B=?", {"P1", "P_2"}},
      {"SELECT 'open", "SELECT 'open", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const db::ParsedSql p = db::parseSql(QString::fromUtf8(c.sql));
    EXPECT_EQ(p.text, QString::fromUtf8(c.text));
    EXPECT_EQ(p.positions, c.names);
  }
}

TEST(ParseLocation, LocalFilesAndServers) {
  // A single letter before a colon is a drive unless a drive path follows it: C:\db\a.gdb has no
  // host, while a:C:\x is on host a.
  struct Case {
    const char* in;
    const char* host;
    // 0 when the text names no port.
    int port;
    const char* path;
  } cases[] = {
      {"/srv/db/dilerix.gdb", "", 0, "/srv/db/dilerix.gdb"},
      {"C:\\db\\a.gdb", "", 0, "C:\\db\\a.gdb"},
      {"c:/db/a.gdb", "", 0, "c:/db/a.gdb"},
      {"server:C:\\db\\a.gdb", "server", 0, "C:\\db\\a.gdb"},
      {"192.168.1.5:/srv/a.fdb", "192.168.1.5", 0, "/srv/a.fdb"},
      {"srv/3051:/srv/a.fdb", "srv", 3051, "/srv/a.fdb"},
      {"a:C:\\x", "a", 0, "C:\\x"},
      {"/srv/odd:name.fdb", "", 0, "/srv/odd:name.fdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const db::Location l = db::parseLocation(QString::fromUtf8(c.in));
    EXPECT_EQ(l.host, QString::fromUtf8(c.host));
    EXPECT_EQ(l.port, c.port);
    EXPECT_EQ(l.path, QString::fromUtf8(c.path));
  }
  EXPECT_EQ(db::parseLocation("srv/3051:/a.fdb").serviceManager(), "srv/3051:service_mgr");
  EXPECT_EQ(db::parseLocation("/a.fdb").serviceManager(), "service_mgr");
  EXPECT_EQ(db::parseLocation("srv/3051:/a.fdb").clientString(), "srv/3051:/a.fdb");
}
