/*
 * Builds a new database by running an SQL script held as a resource, one statement at a time. The
 * script text is cut into statements that carry their section and starting line, so a failed
 * statement can be reported by its place in the script. After the last statement the GET_ID
 * generator is moved past the ids already stored, which needs the tables and seed rows to exist.
 * Creating a whole database wraps these steps and drops the result when one of them throws.
 */
#include "dbupgrade/kv_schema.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace dbupgrade {

namespace {

QString trimmedRight(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].isSpace()) --n;
  return s.left(n);
}

// The line without a trailing "--" comment that stands outside quotes, blanks on the right cut.
QString withoutTrailingComment(const QString& line) {
  // A null quote means outside quotes. While one kind is open the other is plain text, so the
  // dashes in '"--' do not start a comment.
  QChar quote;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u'-' && i + 1 < line.size() && line[i + 1] == u'-') {
      return trimmedRight(line.left(i));
    }
  }
  return trimmedRight(line);
}

}  // namespace

std::vector<ScriptStatement> parseScript(const QString& text) {
  static const QRegularExpression sectionRe(QStringLiteral("^--\\s*\\[section\\s+([^\\]]+)\\]\\s*$"));
  static const QRegularExpression setTermRe(QStringLiteral("^SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
  std::vector<ScriptStatement> out;
  QString section;
  QString terminator = QStringLiteral(";");
  QString current;
  int startLine = 0;
  const QStringList lines = text.split(u'\n');
  for (int n = 0; n < lines.size(); ++n) {
    QString line = lines[n];
    if (line.endsWith(u'\r')) line.chop(1);
    const QString trimmed = line.trimmed();
    // Blank and "--" lines are skipped only between statements; inside one they stay, as part of a
    // procedure body.
    if (current.isEmpty()) {
      if (trimmed.isEmpty()) continue;
      if (trimmed.startsWith(QLatin1String("--"))) {
        const auto m = sectionRe.match(trimmed);
        if (m.hasMatch()) section = m.captured(1).trimmed();
        continue;
      }
      startLine = n + 1;
    }
    const QString code = withoutTrailingComment(line);
    // A statement ends where a line ends with the terminator (a comment may follow it).
    const bool ends = code.endsWith(terminator);
    if (!current.isEmpty()) current += u'\n';
    // The last line loses its trailing comment so that chop below removes exactly the terminator.
    current += ends ? code : line;
    if (ends) {
      QString stmt = current.trimmed();
      stmt.chop(terminator.size());
      stmt = stmt.trimmed();
      current.clear();
      const auto m = setTermRe.match(stmt);
      if (m.hasMatch()) {
        // "SET TERM ^ ;" reaches this point as "SET TERM ^" and makes "^" the terminator, so the
        // ";" inside a body no longer ends the statement. It is not passed on as a statement.
        terminator = m.captured(1);
        continue;
      }
      if (!stmt.isEmpty()) out.push_back({section, stmt, startLine});
    }
  }
  // A last statement without a terminator still counts.
  if (!current.trimmed().isEmpty()) out.push_back({section, current.trimmed(), startLine});
  return out;
}

QString schemaScript() {
  QFile f(QStringLiteral(":/dbupgrade/schema.sql"));
  if (!f.open(QIODevice::ReadOnly)) throw db::Error(QStringLiteral("Не найден сценарий структуры базы данных"));
  return QString::fromUtf8(f.readAll());
}

namespace {

// Tables whose ids are fixed codes or come from generators of their own.
bool servedByGetId(const QString& table) {
  static const QStringList own = {QStringLiteral("DIR_CURR"),  QStringLiteral("PLACES"),
                                  QStringLiteral("SEC_OBJ"),   QStringLiteral("DOCS_INFO"),
                                  QStringLiteral("REPS_INFO"), QStringLiteral("EXPORTS"),
                                  QStringLiteral("DOC_FIELDS"), QStringLiteral("REP_FIELDS")};
  return !own.contains(table);
}

// With 120 as the highest seed ID and the generator at 0, it is set to 120, and the next step of
// one gives 121.
void startGetIdAboveSeed(db::Connection& c) {
  db::Query tables(c);
  tables.setSql(QStringLiteral(
      "SELECT TRIM(RF.RDB$RELATION_NAME) FROM RDB$RELATION_FIELDS RF "
      "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
      "WHERE RF.RDB$FIELD_NAME = 'ID' AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL"));
  tables.open();
  qint64 top = 0;
  for (tables.first(); !tables.eof(); tables.next()) {
    const QString t = tables.value(0).toString();
    if (!servedByGetId(t)) continue;
    const QVariant m = c.scalar(QStringLiteral("SELECT MAX(ID) FROM %1").arg(t));
    // MAX over an empty table is NULL and leaves top alone.
    if (!db::isNull(m)) top = std::max(top, m.toLongLong());
  }
  // A step of 0 reads the generator without moving it; below it is only ever raised.
  const qint64 now = c.scalar(QStringLiteral("SELECT GEN_ID(GET_ID, 0) FROM RDB$DATABASE")).toLongLong();
  if (top > now) c.execute(QStringLiteral("SET GENERATOR GET_ID TO %1").arg(top));
}

}  // namespace

void createSchema(db::Connection& connection, const SchemaProgress& progress) {
  const auto statements = parseScript(schemaScript());
  const int total = static_cast<int>(statements.size());
  int done = 0;
  for (const auto& s : statements) {
    try {
      connection.execute(s.sql);
    } catch (const db::Error& e) {
      throw db::Error(QStringLiteral("Ошибка создания структуры базы данных (раздел «%1», строка %2 сценария):\n%3")
                          .arg(s.section)
                          .arg(s.line)
                          .arg(e.message()),
                      e.sqlCode(), e.gdsCode(), s.sql);
    }
    ++done;
    // Called after the statement has run, so done goes from 1 to total.
    if (progress) progress(done, total, s.section);
  }
  startGetIdAboveSeed(connection);
}

void createDatabase(const db::ConnectParams& params, const SchemaProgress& progress) {
  const db::Location loc = db::parseLocation(params.database);
  // Only a local path can be looked up here; a server path goes straight to create.
  if (loc.isLocal() && QFileInfo::exists(loc.path))
    throw db::Error(QStringLiteral("Файл %1 уже существует").arg(loc.path));
  db::Connection c;
  c.create(params);
  try {
    createSchema(c, progress);
    c.close();
  } catch (...) {
    // Dropping needs the open connection, so it comes first. If it fails, the connection is closed
    // before the local file is removed. The last throw passes on the first error, not the one from
    // the cleanup.
    try {
      c.dropDatabase();
    } catch (...) {
      c.close();
      if (loc.isLocal()) QFile::remove(loc.path);
    }
    throw;
  }
}

}  // namespace dbupgrade
