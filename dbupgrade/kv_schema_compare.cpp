/*
 * Reads the structure of a database from the Firebird system tables into a snapshot and lists how
 * two snapshots differ. Each object is stored under its kind and name as a set of text aspects, so
 * the comparison is plain string equality, and whatever depends on history or layout has to be
 * evened out while reading. The relations are read first, because later steps must know which
 * names are views and which tables exist. The two snapshots are then walked side by side in key
 * order, and each difference can be turned into a line of Russian text for the user.
 */
#include "dbupgrade/kv_schema_compare.h"

#include <cstdlib>
#include <functional>
#include <set>

namespace dbupgrade {

namespace {

// These values are both compared and shown, so each flag aspect must use the same pair on both
// sides.
const QString Yes = QStringLiteral("да");
const QString No = QStringLiteral("нет");

// ---------------------------------------------------------------------------------------
// Source texts

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Two signs that read as one token when nothing stands between them (two quoted texts
// side by side would read as one with a quote inside).
bool formsToken(QChar a, QChar b) {
  // The pairs cover signs that mean something else once joined: "< =" must not become "<=", nor "/
  // *" open a comment.
  static const QStringList pairs = {"--", "/*", "*/", "<=", ">=", "<>", "!=", "||", "^=",
                                    "~=", "!<", "!>", "^<", "^>", "~<", "~>", "::", ":=",
                                    "''", "\"\""};
  return pairs.contains(QString(a) + b);
}

}  // namespace

// Reduces a source text to a form in which layout and letter case outside quotes do not count: "a
// = b  and c" and "A=B AND C" both give "A=B AND C". Quoted text is kept exactly. Comments stay in
// the result, in upper case, so a changed comment is a difference. The result serves comparison
// and is not meant to be run.
QString normalizeSource(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A blank is only remembered here; whether it is written is decided when the next sign is known.
  // Blanks at the start and end therefore vanish, and a run of them counts as one.
  bool blank = false;
  // A blank survives only where dropping it would glue two words ("END IF") or two signs
  // ("- -" is not the comment "--") into one.
  auto put = [&](QChar c) {
    if (blank && !out.isEmpty()) {
      const QChar prev = out.back();
      if ((isWordChar(prev) && isWordChar(c)) || formsToken(prev, c)) out += u' ';
    }
    blank = false;
    out += c;
  };
  auto putCode = [&](QChar c) {
    if (c.isSpace())
      blank = true;
    else
      put(c.toUpper());
  };
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    const QChar next = i + 1 < n ? text[i + 1] : QChar();
    // The opening quote goes through put, so a blank before it is settled first: 'a' 'b' keeps its
    // blank and does not turn into 'a''b'. What follows is appended directly, with case and blanks
    // untouched.
    if (c == u'\'' || c == u'"') {
      put(c);
      // A doubled quote inside stays part of the text.
      for (++i; i < n; ++i) {
        out += text[i];
        if (text[i] != c) continue;
        // In 'it''s' the first inner quote is followed by another, so both are copied and the text
        // goes on. A single quote ends it, with i left on that quote for the outer loop to step
        // past. A text that is never closed runs to the end.
        if (i + 1 < n && text[i + 1] == c) {
          out += text[++i];
          continue;
        }
        break;
      }
    } else if (c == u'-' && next == u'-') {
      // A quote sign in a comment opens nothing.
      for (; i < n && text[i] != u'\n'; ++i) putCode(text[i]);
      // The loop stops on the line break, which the outer loop then skips, so the break is
      // recorded here as a blank. Otherwise the last word of the comment would join the first word
      // of the next line.
      blank = true;
    } else if (c == u'/' && next == u'*') {
      const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      for (; i < stop; ++i) putCode(text[i]);
      // The inner loop ends one past the comment and the outer loop adds one more; without this
      // step a character would be lost.
      --i;
    } else {
      putCode(c);
    }
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------
// Types as RDB$FIELDS (and RDB$FUNCTION_ARGUMENTS) hold them. Every query that reads a type
// names its columns FIELD_TYPE, FIELD_SUB_TYPE, FIELD_LENGTH, FIELD_SCALE, FIELD_PRECISION,
// CHARACTERS, CHARSET and, where it matters, COLLATION_NAME.

QString str(const db::Query& q, const char* field) { return q.value(QString::fromLatin1(field)).toString().trimmed(); }
// A value that does not convert to a number reads as 0, so flags are tested against 1. Where NULL
// must be told from 0, isNullField is used.
int num(const db::Query& q, const char* field) { return q.value(QString::fromLatin1(field)).toInt(); }
bool isNullField(const db::Query& q, const char* field) { return db::isNull(q.value(QString::fromLatin1(field))); }

// The types for which a character set matters: CHAR, VARCHAR, CSTRING and a BLOB of sub-type 1,
// which is text. For other types the set is not compared.
bool isTextType(const db::Query& q) {
  const int type = num(q, "FIELD_TYPE");
  return type == 14 || type == 37 || type == 40 || (type == 261 && num(q, "FIELD_SUB_TYPE") == 1);
}

// Rebuilds a declaration from the type codes. Types that return inside the switch are complete;
// those that only set base may still turn out to be NUMERIC or DECIMAL, which the engine keeps in
// a number type with a scale.
QString typeText(const db::Query& q) {
  const int type = num(q, "FIELD_TYPE");
  const int sub = num(q, "FIELD_SUB_TYPE");
  const int scale = num(q, "FIELD_SCALE");
  // The stored length is in bytes, while a declaration counts characters: VARCHAR(20) in UTF8 has
  // length 80 and 20 characters. The byte length is used only where no character count is stored.
  const int length = isNullField(q, "CHARACTERS") ? num(q, "FIELD_LENGTH") : num(q, "CHARACTERS");
  QString base;
  switch (type) {
    case 7: base = QStringLiteral("SMALLINT"); break;
    case 8: base = QStringLiteral("INTEGER"); break;
    case 9: base = QStringLiteral("QUAD"); break;
    case 10: base = QStringLiteral("FLOAT"); break;
    case 11: base = QStringLiteral("D_FLOAT"); break;
    case 12: return QStringLiteral("DATE");
    case 13: return QStringLiteral("TIME");
    case 14: return QStringLiteral("CHAR(%1)").arg(length);
    case 16: base = QStringLiteral("BIGINT"); break;
    case 23: return QStringLiteral("BOOLEAN");
    case 27: base = QStringLiteral("DOUBLE PRECISION"); break;
    // What dialect 1 calls DATE.
    case 35: return QStringLiteral("TIMESTAMP");
    case 37: return QStringLiteral("VARCHAR(%1)").arg(length);
    case 40: return QStringLiteral("CSTRING(%1)").arg(length);
    case 45: return QStringLiteral("BLOB_ID");
    case 261: return QStringLiteral("BLOB SUB_TYPE %1").arg(sub);
    // An unlisted type keeps its code, so two different unlisted types still compare as different.
    default: return QStringLiteral("тип %1").arg(type);
  }
  const bool integral = type == 7 || type == 8 || type == 16;
  // A scale of 0 is not enough to call it a plain integer: NUMERIC(9,0) is an INTEGER with
  // sub-type 1, and only the sub-type tells them apart.
  if (scale == 0 && !(integral && (sub == 1 || sub == 2))) return base;
  // The scale is stored negative. A BIGINT with sub-type 1, precision 15 and scale -2 gives
  // "NUMERIC(15,2)"; the same precision and scale in a double gives "NUMERIC(15,2) (DOUBLE
  // PRECISION)".
  QString t = QStringLiteral("%1(%2,%3)")
                  .arg(sub == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC"))
                  .arg(num(q, "FIELD_PRECISION"))
                  .arg(-scale);
  // Dialect 1 keeps a wide NUMERIC in a double: the same declaration, other arithmetic.
  if (!integral || sub == 0) t += QStringLiteral(" (%1)").arg(base);
  return t;
}

// The type with its character set, for parameter and argument lists.
QString typeWithCharset(const db::Query& q) {
  QString t = typeText(q);
  const QString cs = str(q, "CHARSET");
  if (isTextType(q) && !cs.isEmpty()) t += QStringLiteral(" CHARACTER SET ") + cs;
  return t;
}

// Character set and collation are stored for text types alone. On other types the aspects are
// absent, which the comparison reads as empty, so a column changed from CHAR to INTEGER differs in
// its character set as well as its type. With withCollation the query must also select
// COLLATION_NAME.
void putType(const db::Query& q, SchemaObject& o, bool withCollation) {
  o.aspects[SchemaAspect::Type] = typeText(q);
  if (!isTextType(q)) return;
  o.aspects[SchemaAspect::CharacterSet] = str(q, "CHARSET");
  if (withCollation) o.aspects[SchemaAspect::Collation] = str(q, "COLLATION_NAME");
}

// The list relies on the aliases F for RDB$FIELDS and CS for RDB$CHARACTER_SETS, so a query that
// takes it in must join both under these names.
const char* const TypeColumns =
    "F.RDB$FIELD_TYPE AS FIELD_TYPE, F.RDB$FIELD_SUB_TYPE AS FIELD_SUB_TYPE, "
    "F.RDB$FIELD_LENGTH AS FIELD_LENGTH, F.RDB$FIELD_SCALE AS FIELD_SCALE, "
    "F.RDB$FIELD_PRECISION AS FIELD_PRECISION, F.RDB$CHARACTER_LENGTH AS CHARACTERS, "
    "CS.RDB$CHARACTER_SET_NAME AS CHARSET";

// Gives the words that follow an argument's type, or nothing for NULL and for the default ways of
// passing. The sign is separate from the mechanism: a negative value adds FREE_IT, so -1 gives
// "FREE_IT" and -2 gives "BY DESCRIPTOR FREE_IT".
QString mechanismText(const QVariant& v) {
  if (db::isNull(v)) return {};
  const int m = v.toInt();
  QString t;
  switch (std::abs(m)) {
    case 0: t = QStringLiteral("BY VALUE"); break;
    // By reference, and a BLOB's own structure: what a declaration gets without a word.
    case 1:
    case 3: break;
    case 2: t = QStringLiteral("BY DESCRIPTOR"); break;
    case 4: t = QStringLiteral("BY SCALAR_ARRAY"); break;
    case 5: t = QStringLiteral("NULL"); break;
    default: t = QStringLiteral("MECHANISM %1").arg(std::abs(m)); break;
  }
  if (m < 0) t += t.isEmpty() ? QStringLiteral("FREE_IT") : QStringLiteral(" FREE_IT");
  return t;
}

// Turns the packed trigger type into words. The two high bits must be tested first, since below
// them the number is read in a different way.
QString triggerTypeText(qint64 type) {
  constexpr qint64 DbTrigger = 8192;
  constexpr qint64 DdlTrigger = 16384;
  // The events of a DDL trigger are not spelled out; the number is enough to tell two of them
  // apart.
  if ((type & DdlTrigger) != 0) return QStringLiteral("DDL %1").arg(type);
  if ((type & DbTrigger) != 0) {
    static const char* const events[] = {"ON CONNECT", "ON DISCONNECT", "ON TRANSACTION START",
                                         "ON TRANSACTION COMMIT", "ON TRANSACTION ROLLBACK"};
    // With the marking bit removed the rest is an index: 8193 leaves 1, which is ON DISCONNECT. A
    // rest outside the five names, such as 5 from 8197, is shown as the full number.
    const qint64 e = type & ~DbTrigger;
    return e >= 0 && e < 5 ? QString::fromLatin1(events[e]) : QStringLiteral("DB %1").arg(type);
  }
  // Up to three events in two-bit slots above the BEFORE/AFTER bit, as the engine packs them.
  const qint64 v = type + 1;
  QStringList events;
  for (int slot = 1; slot <= 3; ++slot) {
    // Type 17 gives v = 18, binary 10010. The lowest bit is 0, so BEFORE; slot 1 holds 1 and slot
    // 2 holds 2, which makes "BEFORE INSERT OR UPDATE". Type 114 gives 115, with the lowest bit
    // set and 1, 2 and 3 in the slots: AFTER with all three events.
    switch ((v >> (slot * 2 - 1)) & 3) {
      case 1: events << QStringLiteral("INSERT"); break;
      case 2: events << QStringLiteral("UPDATE"); break;
      case 3: events << QStringLiteral("DELETE"); break;
      default: break;
    }
  }
  if (events.isEmpty()) return QString::number(type);
  return ((v & 1) ? QStringLiteral("AFTER ") : QStringLiteral("BEFORE ")) + events.join(QStringLiteral(" OR "));
}

// ---------------------------------------------------------------------------------------
// Reading

void forEachRow(db::Connection& c, const QString& sql, const std::function<void(const db::Query&)>& f) {
  // The callback gets the query itself, standing on the current row, so it must take what it needs
  // before it returns.
  db::Query q(c);
  q.setSql(sql);
  q.open();
  for (q.first(); !q.eof(); q.next()) f(q);
}

// Puts the shared type columns in place of %1. The SQL passed in must contain that mark and no
// other percent sign followed by a digit.
QString withTypeColumns(const char* sql) { return QString::fromLatin1(sql).arg(QString::fromLatin1(TypeColumns)); }

// Fills one snapshot from one connection, a kind of object at a time. It holds references to both,
// so it must not outlive them; readSchema uses it as a temporary.
class SchemaReader {
 public:
  SchemaReader(db::Connection& c, SchemaSnapshot& s) : c_(c), s_(s) {}

  void run() {
    // Must stay first. The later steps ask views_ whether a name is a view, and readChecks adds
    // its texts only to tables already in the snapshot.
    readRelations();
    readColumns();
    readChecks();
    readDomains();
    readGenerators();
    readIndexes();
    readProcedures();
    readFunctions();
    readTriggers();
  }

 private:
  // Creates the entry when it is absent and otherwise returns the one there, so several steps can
  // add aspects to one object. For a table or a generator the bare call is enough to record that
  // it exists.
  SchemaObject& put(SchemaObjectKind kind, const QString& name) { return s_.objects[{kind, name}]; }

  // A name not in views_ is taken for a table. An empty name, as for a database trigger, which
  // belongs to no relation, gives no owner.
  std::optional<SchemaObjectKey> ownerOf(const QString& relation) const {
    if (relation.isEmpty()) return std::nullopt;
    return SchemaObjectKey{views_.count(relation) ? SchemaObjectKind::View : SchemaObjectKind::Table, relation};
  }

  void readRelations() {
    forEachRow(c_,
               QStringLiteral("SELECT R.RDB$RELATION_NAME AS NAME, IIF(R.RDB$VIEW_BLR IS NULL, 0, 1) AS IS_VIEW, "
                              "R.RDB$VIEW_SOURCE AS SRC FROM RDB$RELATIONS R "
                              "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0"),
               [&](const db::Query& q) {
                 const QString name = str(q, "NAME");
                 if (num(q, "IS_VIEW") == 1) {
                   views_.insert(name);
                   put(SchemaObjectKind::View, name).aspects[SchemaAspect::Source] = normalizeSource(str(q, "SRC"));
                 } else {
                   put(SchemaObjectKind::Table, name);
                 }
               });
  }

  void readColumns() {
    // View columns are collected by view and joined after the query. The ORDER BY on the field
    // position is what gives them their order.
    std::map<QString, QStringList> viewColumns;
    forEachRow(
        c_,
        withTypeColumns(
            "SELECT RF.RDB$RELATION_NAME AS REL, RF.RDB$FIELD_NAME AS NAME, RF.RDB$FIELD_SOURCE AS DOMAIN_NAME, "
            "RF.RDB$NULL_FLAG AS COLUMN_NOT_NULL, F.RDB$NULL_FLAG AS DOMAIN_NOT_NULL, "
            "RF.RDB$DEFAULT_SOURCE AS COLUMN_DEFAULT, F.RDB$DEFAULT_SOURCE AS DOMAIN_DEFAULT, "
            "F.RDB$COMPUTED_SOURCE AS COMPUTED_SRC, CO.RDB$COLLATION_NAME AS COLLATION_NAME, %1 "
            "FROM RDB$RELATION_FIELDS RF "
            "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
            "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
            "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
            "LEFT JOIN RDB$COLLATIONS CO ON CO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
            "  AND CO.RDB$COLLATION_ID = COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID, 0) "
            "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
            "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION"),
        [&](const db::Query& q) {
          const QString rel = str(q, "REL");
          const QString name = str(q, "NAME");
          // A view's columns follow from its text and its tables; their order is its own.
          if (views_.count(rel)) {
            viewColumns[rel] << name;
            return;
          }
          // The key holds the table name too, since column names repeat between tables. The
          // position of a table column is not stored, so tables that differ only in column order
          // compare as equal.
          SchemaObject& o = put(SchemaObjectKind::Column, rel + u'.' + name);
          // With the owner set, a table missing on one side is reported once and not again for
          // each of its columns.
          o.owner = SchemaObjectKey{SchemaObjectKind::Table, rel};
          putType(q, o, true);
          const QString domain = str(q, "DOMAIN_NAME");
          // A column declared without a domain gets one named RDB$ and a number by the engine. The
          // number differs between databases with the same structure, so it is left out.
          o.aspects[SchemaAspect::Domain] = domain.startsWith(QLatin1String("RDB$")) ? QString() : domain;
          // NOT NULL can be declared on the column or come from its domain; either one binds the
          // column.
          o.aspects[SchemaAspect::NotNull] =
              num(q, "COLUMN_NOT_NULL") == 1 || num(q, "DOMAIN_NOT_NULL") == 1 ? Yes : No;
          // The column's own default overrides that of the domain, as it does in the engine.
          const QString own = str(q, "COLUMN_DEFAULT");
          o.aspects[SchemaAspect::Default] = normalizeSource(own.isEmpty() ? str(q, "DOMAIN_DEFAULT") : own);
          o.aspects[SchemaAspect::Computed] = normalizeSource(str(q, "COMPUTED_SRC"));
        });
    for (const auto& [view, columns] : viewColumns)
      put(SchemaObjectKind::View, view).aspects[SchemaAspect::Columns] = columns.join(QStringLiteral(", "));
  }

  // CHECK constraints get names like INTEG_12 from the engine, so a table's constraints are
  // compared as the sorted list of their texts.
  void readChecks() {
    // The engine keeps a CHECK as two triggers with the same text, one for insert and one for
    // update. The condition on type 1 takes the insert one, so a constraint is not listed twice.
    std::map<QString, QStringList> checks;
    forEachRow(c_,
               QStringLiteral("SELECT RC.RDB$RELATION_NAME AS REL, T.RDB$TRIGGER_SOURCE AS SRC "
                              "FROM RDB$RELATION_CONSTRAINTS RC "
                              "JOIN RDB$CHECK_CONSTRAINTS CC ON CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
                              "JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME "
                              "WHERE RC.RDB$CONSTRAINT_TYPE = 'CHECK' AND T.RDB$TRIGGER_TYPE = 1"),
               [&](const db::Query& q) { checks[str(q, "REL")] << normalizeSource(str(q, "SRC")); });
    for (auto& [table, list] : checks) {
      auto it = s_.objects.find({SchemaObjectKind::Table, table});
      // Looking the table up, and not calling put, keeps relations that readRelations left out
      // from entering the snapshot here.
      if (it == s_.objects.end()) continue;
      // The rows come in no fixed order, so without sorting the same constraints could give two
      // different texts.
      list.sort();
      it->second.aspects[SchemaAspect::Check] = list.join(QStringLiteral("; "));
    }
  }

  void readDomains() {
    forEachRow(c_,
               withTypeColumns("SELECT F.RDB$FIELD_NAME AS NAME, F.RDB$NULL_FLAG AS NOT_NULL, "
                               "F.RDB$DEFAULT_SOURCE AS DEF, F.RDB$VALIDATION_SOURCE AS CHK, "
                               "CO.RDB$COLLATION_NAME AS COLLATION_NAME, %1 "
                               "FROM RDB$FIELDS F "
                               "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                               "LEFT JOIN RDB$COLLATIONS CO ON CO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                               "  AND CO.RDB$COLLATION_ID = COALESCE(F.RDB$COLLATION_ID, 0) "
                               "WHERE COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 "
                               "AND F.RDB$FIELD_NAME NOT STARTING WITH 'RDB$'"),
               [&](const db::Query& q) {
                 // Domains named RDB$ are excluded by the query: they belong to single columns or
                 // parameters, whose types are read where they are used.
                 SchemaObject& o = put(SchemaObjectKind::Domain, str(q, "NAME"));
                 putType(q, o, true);
                 o.aspects[SchemaAspect::NotNull] = num(q, "NOT_NULL") == 1 ? Yes : No;
                 o.aspects[SchemaAspect::Default] = normalizeSource(str(q, "DEF"));
                 o.aspects[SchemaAspect::Check] = normalizeSource(str(q, "CHK"));
               });
  }

  void readGenerators() {
    forEachRow(c_,
               QStringLiteral("SELECT RDB$GENERATOR_NAME AS NAME FROM RDB$GENERATORS "
                              "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"),
               [&](const db::Query& q) { put(SchemaObjectKind::Generator, str(q, "NAME")); });
  }

  void readIndexes() {
    // One index gathered from several rows, as the query returns a row for each of its columns.
    struct Index {
      QString name, table, expression;
      bool unique = false, descending = false;
      QStringList columns;
    };
    std::vector<Index> indexes;
    forEachRow(c_,
               QStringLiteral("SELECT I.RDB$INDEX_NAME AS NAME, I.RDB$RELATION_NAME AS REL, "
                              "I.RDB$UNIQUE_FLAG AS UNIQ, I.RDB$INDEX_TYPE AS DESCENDING, "
                              "I.RDB$EXPRESSION_SOURCE AS EXPR, S.RDB$FIELD_NAME AS FIELD "
                              "FROM RDB$INDICES I "
                              "LEFT JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                              "WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 "
                              "ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION"),
               [&](const db::Query& q) {
                 const QString name = str(q, "NAME");
                 // The rows are sorted by index name, so a new name means a new index, and columns
                 // are always added to the last entry. Without that order one index would be split
                 // into several.
                 if (indexes.empty() || indexes.back().name != name) {
                   indexes.push_back({name, str(q, "REL"), normalizeSource(str(q, "EXPR")),
                                      num(q, "UNIQ") == 1, num(q, "DESCENDING") == 1, {}});
                 }
                 const QString field = str(q, "FIELD");
                 // An index on an expression has no segments; the LEFT JOIN still returns one row
                 // for it, with an empty field.
                 if (!field.isEmpty()) indexes.back().columns << field;
               });
    std::map<QString, int> autoNames;
    for (const Index& i : indexes) {
      const QString columns = i.columns.join(QStringLiteral(", "));
      QString key = i.name;
      // Indexes of constraints are named RDB$PRIMARY7, RDB$FOREIGN12 by the engine, the number
      // depending on history: they are known by the kind of name, the table and the columns.
      if (key.startsWith(QLatin1String("RDB$"))) {
        QString prefix = key;
        while (!prefix.isEmpty() && prefix.back().isDigit()) prefix.chop(1);
        // RDB$PRIMARY7 on column ID of table T becomes "RDB$PRIMARY T(ID)", which is the same in a
        // database where the number is 12.
        key = QStringLiteral("%1 %2(%3)").arg(prefix, i.table, columns);
        // Two such indexes of one kind may cover the same columns of a table. The second gets "
        // #2", as with equal keys it would overwrite the first and its absence on one side would
        // go unseen.
        const int seen = ++autoNames[key];
        if (seen > 1) key += QStringLiteral(" #%1").arg(seen);
      }
      SchemaObject& o = put(SchemaObjectKind::Index, key);
      o.owner = ownerOf(i.table);
      o.aspects[SchemaAspect::Table] = i.table;
      o.aspects[SchemaAspect::Columns] = columns;
      o.aspects[SchemaAspect::Expression] = i.expression;
      o.aspects[SchemaAspect::Unique] = i.unique ? Yes : No;
      o.aspects[SchemaAspect::Direction] =
          i.descending ? QStringLiteral("по убыванию") : QStringLiteral("по возрастанию");
    }
  }

  void readProcedures() {
    forEachRow(c_,
               QStringLiteral("SELECT P.RDB$PROCEDURE_NAME AS NAME, P.RDB$PROCEDURE_SOURCE AS SRC "
                              "FROM RDB$PROCEDURES P "
                              "WHERE COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0 AND P.RDB$PACKAGE_NAME IS NULL"),
               [&](const db::Query& q) {
                 put(SchemaObjectKind::Procedure, str(q, "NAME")).aspects[SchemaAspect::Source] =
                     normalizeSource(str(q, "SRC"));
               });
    // Keyed by procedure and direction, true standing for output. The parameter number in the
    // ORDER BY keeps each list in declared order, so reordered parameters show as a difference.
    std::map<std::pair<QString, bool>, QStringList> params;
    forEachRow(c_,
               withTypeColumns("SELECT PP.RDB$PROCEDURE_NAME AS PROC, PP.RDB$PARAMETER_NAME AS NAME, "
                               "PP.RDB$PARAMETER_TYPE AS DIR, %1 "
                               "FROM RDB$PROCEDURE_PARAMETERS PP "
                               "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = PP.RDB$FIELD_SOURCE "
                               "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                               "WHERE PP.RDB$PACKAGE_NAME IS NULL "
                               "ORDER BY PP.RDB$PROCEDURE_NAME, PP.RDB$PARAMETER_TYPE, PP.RDB$PARAMETER_NUMBER"),
               [&](const db::Query& q) {
                 params[{str(q, "PROC"), num(q, "DIR") == 1}] << str(q, "NAME") + u' ' + typeWithCharset(q);
               });
    for (const auto& [key, list] : params) {
      auto it = s_.objects.find({SchemaObjectKind::Procedure, key.first});
      if (it == s_.objects.end()) continue;
      it->second.aspects[key.second ? SchemaAspect::OutputParameters : SchemaAspect::InputParameters] =
          list.join(QStringLiteral(", "));
    }
  }

  void readFunctions() {
    // Filled by the first query and needed by the second, which must know which position holds the
    // result.
    std::map<QString, int> returnArgument;
    forEachRow(c_,
               QStringLiteral("SELECT F.RDB$FUNCTION_NAME AS NAME, F.RDB$MODULE_NAME AS MODULE, "
                              "F.RDB$ENTRYPOINT AS ENTRY, F.RDB$RETURN_ARGUMENT AS RET, "
                              "F.RDB$FUNCTION_SOURCE AS SRC FROM RDB$FUNCTIONS F "
                              "WHERE COALESCE(F.RDB$SYSTEM_FLAG, 0) = 0 AND F.RDB$PACKAGE_NAME IS NULL"),
               [&](const db::Query& q) {
                 const QString name = str(q, "NAME");
                 SchemaObject& o = put(SchemaObjectKind::Function, name);
                 o.aspects[SchemaAspect::Module] = str(q, "MODULE");
                 o.aspects[SchemaAspect::EntryPoint] = str(q, "ENTRY");
                 o.aspects[SchemaAspect::Source] = normalizeSource(str(q, "SRC"));
                 const int ret = num(q, "RET");
                 returnArgument[name] = ret;
                 // A value other than 0 means that the function returns its result through that
                 // parameter. The parameter itself stays in the argument list.
                 if (ret != 0) o.aspects[SchemaAspect::Result] = QStringLiteral("PARAMETER %1").arg(ret);
               });
    // Arguments of an external function carry their type themselves; those of a PSQL
    // function name a domain.
    std::map<QString, QStringList> arguments;
    // COALESCE takes the domain's type where the argument names one and the argument's own columns
    // otherwise, so both kinds of function go through typeWithCharset.
    forEachRow(c_,
               QStringLiteral(
                   "SELECT A.RDB$FUNCTION_NAME AS FUNC, A.RDB$ARGUMENT_POSITION AS POS, "
                   "A.RDB$MECHANISM AS MECH, A.RDB$ARGUMENT_NAME AS ARG_NAME, "
                   "COALESCE(F.RDB$FIELD_TYPE, A.RDB$FIELD_TYPE) AS FIELD_TYPE, "
                   "COALESCE(F.RDB$FIELD_SUB_TYPE, A.RDB$FIELD_SUB_TYPE) AS FIELD_SUB_TYPE, "
                   "COALESCE(F.RDB$FIELD_LENGTH, A.RDB$FIELD_LENGTH) AS FIELD_LENGTH, "
                   "COALESCE(F.RDB$FIELD_SCALE, A.RDB$FIELD_SCALE) AS FIELD_SCALE, "
                   "COALESCE(F.RDB$FIELD_PRECISION, A.RDB$FIELD_PRECISION) AS FIELD_PRECISION, "
                   "COALESCE(F.RDB$CHARACTER_LENGTH, A.RDB$CHARACTER_LENGTH) AS CHARACTERS, "
                   "CS.RDB$CHARACTER_SET_NAME AS CHARSET "
                   "FROM RDB$FUNCTION_ARGUMENTS A "
                   "LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = A.RDB$FIELD_SOURCE "
                   "LEFT JOIN RDB$CHARACTER_SETS CS "
                   "  ON CS.RDB$CHARACTER_SET_ID = COALESCE(F.RDB$CHARACTER_SET_ID, A.RDB$CHARACTER_SET_ID) "
                   "WHERE A.RDB$PACKAGE_NAME IS NULL "
                   "ORDER BY A.RDB$FUNCTION_NAME, A.RDB$ARGUMENT_POSITION"),
               [&](const db::Query& q) {
                 const QString func = str(q, "FUNC");
                 auto it = s_.objects.find({SchemaObjectKind::Function, func});
                 if (it == s_.objects.end()) return;
                 QString text = typeWithCharset(q);
                 const QString argName = str(q, "ARG_NAME");
                 if (!argName.isEmpty()) text = argName + u' ' + text;
                 const QString mechanism = mechanismText(q.value(QStringLiteral("MECH")));
                 if (!mechanism.isEmpty()) text += u' ' + mechanism;
                 // With a return argument of 0 and positions 0, 1 and 2, position 0 becomes the
                 // result and the other two the arguments. With a return argument of 2 every row
                 // goes to the arguments.
                 if (num(q, "POS") == 0 && returnArgument[func] == 0)
                   it->second.aspects[SchemaAspect::Result] = text;
                 else
                   arguments[func] << text;
               });
    // Indexing creates nothing new here: a name gets into arguments only after its function was
    // found in the snapshot.
    for (const auto& [func, list] : arguments)
      s_.objects[{SchemaObjectKind::Function, func}].aspects[SchemaAspect::Arguments] =
          list.join(QStringLiteral(", "));
  }

  void readTriggers() {
    forEachRow(c_,
               QStringLiteral("SELECT T.RDB$TRIGGER_NAME AS NAME, T.RDB$RELATION_NAME AS REL, "
                              "T.RDB$TRIGGER_TYPE AS TTYPE, T.RDB$TRIGGER_SEQUENCE AS SEQ, "
                              "T.RDB$TRIGGER_INACTIVE AS INACTIVE, T.RDB$TRIGGER_SOURCE AS SRC "
                              "FROM RDB$TRIGGERS T WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0"),
               [&](const db::Query& q) {
                 const QString rel = str(q, "REL");
                 SchemaObject& o = put(SchemaObjectKind::Trigger, str(q, "NAME"));
                 // The trigger goes with its table or view: when that is missing on the other
                 // side, the trigger is not reported separately.
                 o.owner = ownerOf(rel);
                 o.aspects[SchemaAspect::Table] = rel;
                 o.aspects[SchemaAspect::TriggerType] =
                     triggerTypeText(q.value(QStringLiteral("TTYPE")).toLongLong());
                 o.aspects[SchemaAspect::Position] = QString::number(num(q, "SEQ"));
                 // The column stores the opposite, 1 for inactive, so the answer is turned round.
                 o.aspects[SchemaAspect::Active] = num(q, "INACTIVE") == 1 ? No : Yes;
                 o.aspects[SchemaAspect::Source] = normalizeSource(str(q, "SRC"));
               });
  }

  db::Connection& c_;
  SchemaSnapshot& s_;
  // Names of the views, filled by readRelations and only read after that.
  std::set<QString> views_;
};

// Compares two objects that share a key and adds one difference for each aspect whose texts are
// not equal.
void addAspectDifferences(const SchemaObjectKey& key, const SchemaObject& a, const SchemaObject& b,
                          std::vector<SchemaDifference>& out) {
  // The aspects of both sides are united, so one stored on a single side is compared too. It meets
  // an empty text on the other, which means that absent and empty count as equal.
  std::set<SchemaAspect> aspects;
  for (const auto& [aspect, value] : a.aspects) aspects.insert(aspect);
  for (const auto& [aspect, value] : b.aspects) aspects.insert(aspect);
  for (SchemaAspect aspect : aspects) {
    const QString va = a.aspect(aspect);
    const QString vb = b.aspect(aspect);
    if (va != vb) out.push_back({key.kind, key.name, aspect, va, vb});
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

QString SchemaObject::aspect(SchemaAspect a) const {
  const auto it = aspects.find(a);
  return it == aspects.end() ? QString() : it->second;
}

const SchemaObject* SchemaSnapshot::find(SchemaObjectKind kind, const QString& name) const {
  // The pointer leads into the snapshot and is valid only as long as the snapshot is; null means
  // there is no such object.
  const auto it = objects.find({kind, name});
  return it == objects.end() ? nullptr : &it->second;
}

SchemaSnapshot readSchema(db::Connection& connection) {
  std::optional<db::Transaction> transaction;
  // The structure is read by many queries, and a snapshot transaction lets them all see one state
  // even while another connection alters it. When the caller already has a transaction open, that
  // one is used, with the isolation it was started with.
  if (!connection.inTransaction()) transaction.emplace(connection, db::Isolation::Snapshot);
  SchemaSnapshot snapshot;
  SchemaReader(connection, snapshot).run();
  return snapshot;  // the reading transaction, if ours, rolls back: it changed nothing
}

// Both maps are sorted by the same key, so one pass over the two finds what is on one side only
// and what is on both. The differences come out in key order.
std::vector<SchemaDifference> compareSchemas(const SchemaSnapshot& a, const SchemaSnapshot& b) {
  std::vector<SchemaDifference> out;
  const QString present = QStringLiteral("есть");
  // An object that exists on one side only, unless it goes with an owner missing there too.
  auto onlyIn = [&](const SchemaObjectKey& key, const SchemaObject& o, const SchemaSnapshot& own,
                    const SchemaSnapshot& other, bool inA) {
    // If table T is only in the first database, its columns, indexes and triggers are passed over
    // and T alone is reported. If T is in both, a column missing on one side is reported. The
    // owner must be in the object's own snapshot, or nothing would stand for it in the result.
    if (o.owner && own.objects.count(*o.owner) && !other.objects.count(*o.owner)) return;
    out.push_back({key.kind, key.name, SchemaAspect::Presence, inA ? present : QString(), inA ? QString() : present});
  };
  auto ia = a.objects.begin();
  auto ib = b.objects.begin();
  while (ia != a.objects.end() || ib != b.objects.end()) {
    // The smaller key has no partner on the other side, and only its iterator moves. Once one map
    // has ended, what is left of the other is handled the same way. Equal keys fall to the last
    // branch, where both move.
    if (ib == b.objects.end() || (ia != a.objects.end() && ia->first < ib->first)) {
      onlyIn(ia->first, ia->second, a, b, true);
      ++ia;
    } else if (ia == a.objects.end() || ib->first < ia->first) {
      onlyIn(ib->first, ib->second, b, a, false);
      ++ib;
    } else {
      addAspectDifferences(ia->first, ia->second, ib->second, out);
      ++ia;
      ++ib;
    }
  }
  return out;
}

// The two databases are read one after the other, not at a common moment. The list is empty when
// no difference was found.
QStringList compareDatabases(db::Connection& a, db::Connection& b) {
  const SchemaSnapshot sa = readSchema(a);
  const SchemaSnapshot sb = readSchema(b);
  QStringList lines;
  for (const SchemaDifference& d : compareSchemas(sa, sb)) lines << d.text();
  return lines;
}

// The switch has no default, so a compiler can warn about a kind added without a name; a value
// outside the list gives an empty text.
QString schemaObjectKindName(SchemaObjectKind kind) {
  switch (kind) {
    case SchemaObjectKind::Domain: return QStringLiteral("Домен");
    case SchemaObjectKind::Generator: return QStringLiteral("Генератор");
    case SchemaObjectKind::Function: return QStringLiteral("Функция");
    case SchemaObjectKind::Table: return QStringLiteral("Таблица");
    case SchemaObjectKind::Column: return QStringLiteral("Столбец");
    case SchemaObjectKind::View: return QStringLiteral("Представление");
    case SchemaObjectKind::Index: return QStringLiteral("Индекс");
    case SchemaObjectKind::Procedure: return QStringLiteral("Процедура");
    case SchemaObjectKind::Trigger: return QStringLiteral("Триггер");
  }
  return {};
}

// These names stand in the middle of the line built by SchemaDifference::text, hence the small
// letters. A new aspect needs an entry here, or its line would lack the name.
QString schemaAspectName(SchemaAspect aspect) {
  switch (aspect) {
    case SchemaAspect::Presence: return QStringLiteral("наличие");
    case SchemaAspect::Type: return QStringLiteral("тип");
    case SchemaAspect::CharacterSet: return QStringLiteral("набор символов");
    case SchemaAspect::Collation: return QStringLiteral("порядок сортировки");
    case SchemaAspect::Domain: return QStringLiteral("домен");
    case SchemaAspect::NotNull: return QStringLiteral("NOT NULL");
    case SchemaAspect::Default: return QStringLiteral("значение по умолчанию");
    case SchemaAspect::Computed: return QStringLiteral("вычисляемое выражение");
    case SchemaAspect::Check: return QStringLiteral("ограничение CHECK");
    case SchemaAspect::Columns: return QStringLiteral("столбцы");
    case SchemaAspect::Source: return QStringLiteral("текст");
    case SchemaAspect::Table: return QStringLiteral("таблица");
    case SchemaAspect::Unique: return QStringLiteral("уникальность");
    case SchemaAspect::Direction: return QStringLiteral("направление");
    case SchemaAspect::Expression: return QStringLiteral("выражение");
    case SchemaAspect::InputParameters: return QStringLiteral("входные параметры");
    case SchemaAspect::OutputParameters: return QStringLiteral("выходные параметры");
    case SchemaAspect::EntryPoint: return QStringLiteral("точка входа");
    case SchemaAspect::Module: return QStringLiteral("модуль");
    case SchemaAspect::Arguments: return QStringLiteral("аргументы");
    case SchemaAspect::Result: return QStringLiteral("результат");
    case SchemaAspect::TriggerType: return QStringLiteral("срабатывание");
    case SchemaAspect::Position: return QStringLiteral("позиция");
    case SchemaAspect::Active: return QStringLiteral("активен");
  }
  return {};
}

QString SchemaDifference::text() const {
  const QString object = schemaObjectKindName(kind) + u' ' + name;
  // For presence exactly one side holds a text, so an empty inA means that the object is in the
  // second database only.
  if (aspect == SchemaAspect::Presence)
    return object + (inA.isEmpty() ? QStringLiteral(" есть только во второй базе")
                                   : QStringLiteral(" есть только в первой базе"));
  // Bodies are long; the line only says which one differs.
  if (aspect == SchemaAspect::Source) return object + QStringLiteral(": текст отличается");
  // An empty value is shown as a bare word, while the flag value No appears in quotation marks, so
  // "not set" and "set to no" can be told apart.
  auto value = [](const QString& v) { return v.isEmpty() ? QStringLiteral("нет") : QStringLiteral("«%1»").arg(v); };
  // The four texts are put in by a single arg call, so a percent mark with a digit inside a
  // default or a CHECK is not taken for a placeholder. An INTEGER against a BIGINT shows both
  // types, first database first.
  return QStringLiteral("%1: %2 в первой базе %3, во второй %4").arg(object, schemaAspectName(aspect), value(inA), value(inB));
}

}  // namespace dbupgrade
