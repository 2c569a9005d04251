#pragma once
// The structure of a database read from its system tables, and the comparison of two such
// structures: the proof that an upgraded database equals a new one, and the database check.
//
// Only user objects count; what the engine makes for itself (system tables, the RDB$n
// domains behind columns declared with a direct type, the triggers behind CHECK
// constraints) never shows as a difference of its own. A column is compared by what it
// resolves to: its type, character set, collation, NOT NULL and default, whether they come
// from the column or from its domain.
//
// Source texts (procedures, triggers, views, CHECK, defaults, computed columns) are compared
// after normalizeSource(), so a body stored with other line breaks, indentation or letter
// case compares equal.

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace dbupgrade {

// In the order the differences are reported.
enum class SchemaObjectKind { Domain, Generator, Function, Table, Column, View, Index, Procedure, Trigger };

enum class SchemaAspect {
  Presence,          // "есть" where the object exists, empty where it does not
  Type,              // resolved type: "VARCHAR(255)", "NUMERIC(15,2)", "BLOB SUB_TYPE 1"
  CharacterSet,
  Collation,
  Domain,            // a column's user domain; empty for an RDB$n one
  NotNull,           // "да" / "нет"
  Default,           // normalised "DEFAULT ..." text, empty without one
  Computed,          // normalised expression of a computed column
  Check,             // a domain's CHECK; for a table, its CHECK constraints, sorted, "; " between
  Columns,           // of a view or an index, in order, ", " between
  Source,            // normalised body of a view, procedure, trigger or function
  Table,             // of an index or a trigger
  Unique,            // "да" / "нет"
  Direction,         // "по возрастанию" / "по убыванию"
  Expression,        // of an expression index
  InputParameters,   // "NAME TYPE, ..." in order
  OutputParameters,
  EntryPoint,
  Module,
  Arguments,         // "TYPE MECHANISM, ..." in order
  Result,
  TriggerType,       // "AFTER UPDATE", "BEFORE INSERT OR UPDATE", "ON CONNECT"
  Position,
  Active,            // "да" / "нет"
};

struct SchemaObjectKey {
  SchemaObjectKind kind;
  QString name;  // a column as "TABLE.COLUMN"
  bool operator==(const SchemaObjectKey& o) const { return kind == o.kind && name == o.name; }
  bool operator<(const SchemaObjectKey& o) const { return kind != o.kind ? kind < o.kind : name < o.name; }
};

struct SchemaObject {
  // The table (or view) a column, index or trigger belongs to: when the owner is missing
  // from a database, only the owner is reported.
  std::optional<SchemaObjectKey> owner;
  std::map<SchemaAspect, QString> aspects;  // an aspect left out reads as empty

  QString aspect(SchemaAspect a) const;
};

struct SchemaSnapshot {
  std::map<SchemaObjectKey, SchemaObject> objects;

  bool contains(SchemaObjectKind kind, const QString& name) const { return objects.count({kind, name}) != 0; }
  const SchemaObject* find(SchemaObjectKind kind, const QString& name) const;
};

struct SchemaDifference {
  SchemaObjectKind kind;
  QString name;
  SchemaAspect aspect;
  QString inA;  // the value in the first database; for Presence "есть" or empty
  QString inB;

  QString text() const;  // one Russian line
};

// Reads the structure with a handful of queries. Outside a transaction of the caller it
// reads in one snapshot transaction, so that the parts agree with one another.
SchemaSnapshot readSchema(db::Connection& connection);

// Every difference, in the order of SchemaObjectKind, then by name and aspect.
std::vector<SchemaDifference> compareSchemas(const SchemaSnapshot& a, const SchemaSnapshot& b);

// The differences as lines; an empty list means the structures are the same.
QStringList compareDatabases(db::Connection& a, db::Connection& b);

// Runs of blanks and line breaks dropped (one blank kept between two words or two operator
// characters, where dropping it would join them), letters outside '...' and "..." in upper
// case. Quoted text stays as it is.
QString normalizeSource(const QString& text);

QString schemaObjectKindName(SchemaObjectKind kind);
QString schemaAspectName(SchemaAspect aspect);

}  // namespace dbupgrade
