#pragma once
// The version-42 structure of a new database, from the SQL script kept as a resource.

#include <QString>
#include <functional>
#include <vector>

#include "platform/db/db.h"

namespace dbupgrade {

// The schema version this program works with (OPTIONS.DB_VERSION).
constexpr int SchemaVersion = 42;

struct ScriptStatement {
  QString section;
  QString sql;
  int line = 0;  // where the statement starts in the script, for error messages
};

// Splits a script into statements: ";" ends a statement, or the terminator set by
// "SET TERM x ;" as in isql; "--" lines are comments; "-- [section NAME]" opens a section.
std::vector<ScriptStatement> parseScript(const QString& text);

// The script of the current schema.
QString schemaScript();

using SchemaProgress = std::function<void(int done, int total, const QString& section)>;

// Creates every object and seed row of the current schema in an empty database, one
// statement at a time, and starts GET_ID above every id the seed rows hold.
void createSchema(db::Connection& connection, const SchemaProgress& progress = {});

// Creates a new database file with the current schema. A failure removes the unfinished
// file, so that no half-made database is ever left behind.
void createDatabase(const db::ConnectParams& params, const SchemaProgress& progress = {});

}  // namespace dbupgrade
