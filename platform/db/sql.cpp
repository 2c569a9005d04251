/*
 * Carries database errors as exceptions, splits connection strings into host, port and path, and
 * rewrites named SQL parameters as positional ones. parseLocation fills a Location, from which
 * clientString and serviceManager assemble strings again. parseSql works apart from these, in one
 * left-to-right pass that yields the rewritten text and a matching list of names. No state is kept
 * between calls.
 */
#include "platform/db/db.h"

namespace db {

Error::Error(const QString& message, int sqlCode, std::intptr_t gdsCode, const QString& statement,
             bool lockConflict, bool connectionLost, bool requestNotSent, bool damaged)
    : std::runtime_error(message.toStdString()),
      message_(message),
      sqlCode_(sqlCode),
      gdsCode_(gdsCode),
      statement_(statement),
      lockConflict_(lockConflict),
      connectionLost_(connectionLost),
      requestNotSent_(requestNotSent),
      damaged_(damaged) {}

// UTC has no daylight saving jumps, so a wall-clock time is never shifted or made invalid by the
// machine's time zone.
QDateTime makeDateTime(const QDate& date, const QTime& time) { return QDateTime(date, time, Qt::UTC); }

// ---------------------------------------------------------------------------------------

namespace {

// A Windows drive path: a letter, ":" and a separator ("C:\db\a.gdb", "c:/db").
bool isDrivePath(const QString& s) {
  return s.size() >= 3 && s[0].isLetter() && s[0].unicode() < 0x80 && s[1] == u':' &&
         (s[2] == u'\\' || s[2] == u'/');
}

}  // namespace

Location parseLocation(const QString& connectionString) {
  Location loc;
  const QString s = connectionString.trimmed();
  // Drive paths must be caught before the colon search, or "C:\db\a.gdb" would be split into host
  // "C" and path "\db\a.gdb".
  if (s.isEmpty() || s.startsWith(u'/') || isDrivePath(s) || s.startsWith(u'.')) {
    loc.path = s;
    return loc;
  }
  // Only the first colon separates, so "srv/3051:C:\db\a.gdb" gives host "srv", port 3051 and path
  // "C:\db\a.gdb".
  const qsizetype colon = s.indexOf(u':');
  if (colon <= 0) {  // a bare file name, or an alias of the embedded engine
    loc.path = s;
    return loc;
  }
  QString host = s.left(colon);
  loc.path = s.mid(colon + 1);
  const qsizetype slash = host.indexOf(u'/');
  if (slash >= 0) {
    bool ok = false;
    const int port = host.mid(slash + 1).toInt(&ok);
    // A port that is not a number from 1 to 65535 leaves loc.port at its default, while the slash
    // part is still cut from the host.
    if (ok && port > 0 && port < 65536) loc.port = port;
    host = host.left(slash);
  }
  loc.host = host;
  return loc;
}

QString Location::clientString() const {
  if (isLocal()) return path;
  QString h = host;
  // Port 0 means none was given, so no "/port" is written.
  if (port) h += u'/' + QString::number(port);
  return h + u':' + path;
}

QString Location::serviceManager() const {
  if (isLocal()) return QStringLiteral("service_mgr");
  QString h = host;
  if (port) h += u'/' + QString::number(port);
  return h + QStringLiteral(":service_mgr");
}

// ---------------------------------------------------------------------------------------

namespace {

bool isNameStart(QChar c) { return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_'); }
bool isNameChar(QChar c) { return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_' || c == u'$'); }

}  // namespace

// Each use of a name adds its own entry, so the nth entry of positions belongs to the nth marker
// written here: "a = :id or b = :id" becomes "a = ? or b = ?" with ID, ID. Names are upper-cased;
// literals and comments are copied untouched.
ParsedSql parseSql(const QString& sql) {
  ParsedSql out;
  out.text.reserve(sql.size());
  const qsizetype n = sql.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = sql[i];
    if (c == u'\'' || c == u'"') {
      // A literal runs to the next lone quote of its kind; a doubled one stays inside.
      qsizetype j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unclosed literal runs to the end of the text.
      const qsizetype end = j < n ? j + 1 : n;
      out.text += QStringView(sql).mid(i, end - i);
      i = end;
    } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
      qsizetype j = sql.indexOf(u'\n', i);
      if (j < 0) j = n;
      out.text += QStringView(sql).mid(i, j - i);
      // The newline is left for the next pass, which copies it.
      i = j;
    } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      qsizetype j = sql.indexOf(QStringLiteral("*/"), i + 2);
      j = j < 0 ? n : j + 2;
      out.text += QStringView(sql).mid(i, j - i);
      i = j;
    } else if (c == u':') {
      // A doubled colon yields one plain colon, so "::x" becomes ":x" and no parameter.
      if (i + 1 < n && sql[i + 1] == u':') {
        out.text += u':';
        i += 2;
      } else if (i + 1 < n && isNameStart(sql[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && isNameChar(sql[j])) ++j;
        out.positions << sql.mid(i + 1, j - i - 1).toUpper();
        out.text += u'?';
        i = j;
      } else {
        out.text += c;
        ++i;
      }
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

}  // namespace db
