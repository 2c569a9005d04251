/*
 * Brings a database from its recorded version to a target version, or puts it back as it was when
 * a step fails. check() classifies the database without changing it and works out the step to
 * start from; run() takes that result, first finishes what an earlier interrupted restore or
 * upgrade left behind, then hands over to runSteps(). There the order is fixed: make sure nobody
 * else is connected, back up, write a note into the database, run the queued steps, drop the note.
 * The note is the state shared between runs: while it is there, check() reports an interrupted
 * upgrade and names the backup to go back to. Steps reach the database through one connection
 * owned by the Upgrader, which is closed around backup and restore.
 */
#include "dbupgrade/kv_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <optional>

#include "core/helpers/ub_registry.h"
#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_update_legacy.h"
#include "platform/file/claim.h"
#include "platform/file/save.h"

namespace dbupgrade {

namespace {
const QString kUpdateError = QStringLiteral("Ошибка автоматического обновления базы данных.\r\n\r\n");

// The names go into the query text as they are, so they must be spelled as the system tables store
// them, upper case for ordinary identifiers. A missing table gives a count of 0 just as a missing
// column does, so callers need no separate test for the table.
bool columnExists(db::Connection& c, const QString& table, const QString& column) {
  return c
             .scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' "
                                    "AND RDB$FIELD_NAME='%2'")
                         .arg(table, column))
             .toInt() > 0;
}

// The folder part of a path as the server sees it (either separator).
QString folderOf(const QString& path) {
  // Taking the later of the two separators handles mixed paths: "C:\data\base.fdb" gives
  // "C:\data". A path with no separator (-1) or only a leading one (0) gives an empty folder.
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return cut > 0 ? path.left(cut) : QString();
}

// An empty folder yields the bare name. The separator follows the folder's own style because the
// server may run another system than this machine: a backslash only if the folder has backslashes
// and no slash, otherwise a slash.
QString joinServerPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  const QChar sep = folder.contains(u'\\') && !folder.contains(u'/') ? u'\\' : u'/';
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

// The first of the names offered for "name" (as a claim on this machine is offered them) that
// the server has no file of in the folder: two runs started in the same second never write one
// backup.
QString freeServerFile(const db::ConnectParams& params, const QString& folder, const QString& name) {
  // Only the path part is replaced in the loop; the rest of the parsed location is kept, so each
  // candidate is looked for where the database itself is.
  db::Location at = db::parseLocation(params.database);
  const QFileInfo info(name);
  for (int n = 1; n < 1000; ++n) {
    at.path = joinServerPath(folder, file::numberedName(info.completeBaseName(), n, u'.' + info.suffix()));
    if (!db::serverFileExists(at.clientString(), {params.user, params.password})) return at.path;
  }
  return joinServerPath(folder, name);
}

// The version a check found, as the database records it: "2004.n" or the 7.x text.
QString versionLabel(const Check& c) {
  // restore() compares this text with what versionOf() reads from the restored copy, so both must
  // build it alike: version 12 gives "2004.12", a 7.x database gives its text unchanged.
  return c.legacyVersion.isEmpty() ? QStringLiteral("2004.") + QString::number(c.version) : c.legacyVersion;
}

// The note lives in the database's own description (RDB$DATABASE), which every database of
// either family has and no step touches; its text is ASCII, so any character set reads it.
const QByteArray kNoteHead = QByteArrayLiteral("dilerix-upgrade-in-progress");

// An empty result stands for no description, NULL or an unreadable one; readUpgradeNote() then
// finds no note.
QString description(db::Connection& c) {
  try {
    return c.scalar(QStringLiteral("SELECT RDB$DESCRIPTION FROM RDB$DATABASE")).toString();
  } catch (const db::Error&) {
    return {};  // a description this connection cannot read is nobody's note
  }
}

// Makes an SQL string literal by doubling the apostrophes inside: it's becomes 'it''s'.
QString sqlText(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("''"));
  return u'\'' + quoted + u'\'';
}

// What the database records as its version: "2004.n" or the 7.x text.
QString versionOf(const QString& connectionString, const db::ConnectParams& params) {
  // Uses a connection of its own, because restore() calls this for a copy while the Upgrader's
  // connection is closed.
  db::Connection c;
  c.open({connectionString, params.user, params.password});
  // VERSIONQD is present only in the 7.x family, so it decides which column to read; asking for a
  // column that does not exist would be an SQL error.
  if (columnExists(c, QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD")))
    return c.scalar(QStringLiteral("SELECT VERSIONQD FROM OPTIONS")).toString();
  const QVariant v = c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS"));
  // A NULL version reads as "2004.-1".
  return QStringLiteral("2004.") + (db::isNull(v) ? QStringLiteral("-1") : v.toString());
}
}  // namespace

// Returns true only when the first line is exactly the note's head and both values are there, so
// an ordinary description is not mistaken for a note. The output is cleared once the head matches
// and may be partly filled when the result is false.
bool readUpgradeNote(db::Connection& connection, UpgradeNote& note) {
  const QByteArray text = description(connection).toLatin1();
  const QList<QByteArray> lines = text.split('\n');
  if (lines.isEmpty() || lines.first() != kNoteHead) return false;
  note = {};
  for (const QByteArray& line : lines) {
    // Splitting at the first "=" is enough, since writeNote() percent-encodes the values and no
    // "=" or line break can occur inside them. The head line has no "=" and is skipped here.
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
    if (line.startsWith("from=")) note.from = value;
    if (line.startsWith("backup=")) note.backup = value;
  }
  return !note.from.isEmpty() && !note.backup.isEmpty();
}

// The 2004 codes are 2004000 plus the version, so 2004012 gives "2004.12"; the 7.x codes follow no
// such rule and are listed one by one.
QString stepLabel(int code) {
  switch (code) {
    case 703: return QStringLiteral("7.3");
    case 710100: return QStringLiteral("7.1.1.0");
    case 710101: return QStringLiteral("7.1.1.1");
    case 710202: return QStringLiteral("7.1.2.2");
    case 710203: return QStringLiteral("7.1.2.3");
    case 800000: return QStringLiteral("8.0.0.0");
    default: return QStringLiteral("2004.") + QString::number(code - 2004000);
  }
}

// Start index and target use different scales. A 2004.n database starts at n + 25, past the limit
// of 24 that the last legacy entry has, so it gets no 7.x step. Targets below 0 name stages of the
// 7.x family, and 0 is the converted database before step 2004.1.
std::vector<QueuedStep> buildQueue(int startIndex, int target) {
  std::vector<QueuedStep> queue;
  // The 7.x steps and the conversion: position limit and target threshold of each.
  const int legacy[][3] = {{710100, 19, -5}, {710101, 20, -4}, {710202, 21, -3},
                           {710203, 22, -2}, {703, 23, -1},    {LegacyConversionCode, 24, 0}};
  // A step is queued if the database has not passed it and the target reaches it. With start index
  // 21 and target -2 the entries 710202 (21, -3) and 710203 (22, -2) are taken; 19 and 20 lie
  // behind, and -1 and 0 lie beyond the target.
  for (const auto& l : legacy)
    if (startIndex > 0 && startIndex <= l[1] && target >= l[2]) queue.push_back({l[0], stepLabel(l[0]), legacyTicks(l[0])});
  for (int k = 1; k <= LastStepAvailable; ++k) {
    // For version 10 the start index is 35: k = 10 is skipped because 35 > 34, and k = 11 is the
    // first taken because 35 is not above 35. The target itself is included.
    if (startIndex > 24 + k || target < k) continue;
    const int code = 2004000 + k;
    queue.push_back({code, stepLabel(code), ticks2004(k)});
  }
  return queue;
}

QString defaultLocalBackupFolder() { return UserDataFolder() + QStringLiteral("/backup"); }

// Leaves out this connection and the engine's own system attachments, so 0 means that no other
// user connection is reported.
int otherAttachments(db::Connection& connection) {
  return connection
      .scalar(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS "
                             "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0"))
      .toInt();
}

Upgrader::Upgrader(db::ConnectParams params, UpgradeSink sink)
    : params_(std::move(params)), sink_(std::move(sink)), connection_(std::make_unique<db::Connection>()) {}

// Relies on close() letting no exception out, since one leaving a destructor would end the
// program.
Upgrader::~Upgrader() { close(); }

void Upgrader::setTemplates(const QString& folder, TemplateImporter importer) {
  templateFolder_ = folder;
  importer_ = std::move(importer);
}

// Every callback of the sink is optional; an empty std::function would throw when called.
void Upgrader::say(const std::function<void(const QString&)>& f, const QString& text) {
  if (f) f(text);
}

// Does nothing on an open connection, so it can be called wherever one is needed without knowing
// whether a step or a restore closed it.
void Upgrader::open() {
  if (!connection_->isOpen()) connection_->open(params_);
}

// Errors are swallowed because this also runs in destructors and in the guards of check() and
// run(), where a failure to close must not hide the result already reached.
void Upgrader::close() {
  try {
    if (connection_->isOpen()) connection_->close();
  } catch (...) {
  }
}

void Upgrader::reconnect() {
  close();
  open();
}

// The tests run from the least usable state to the most ordinary: unfinished replace, maintenance
// mode, upgrade note, version columns. The note has to come before the version columns, because a
// database stopped between steps may hold columns and a version that describe neither state. Early
// returns with no message leave the verdict as Check initialises it.
Check Upgrader::check() {
  Check result;
  // A restore over the database on a server that never ended: what the database holds now is
  // neither its content nor the backup's.
  db::InterruptedReplace pending;
  switch (db::findUnfinishedReplace(ReplaceJournalFolder(), params_.database, {params_.user, params_.password},
                                    pending)) {
    case db::ReplaceState::Running:
      // Until it overwrites the database, a restore run elsewhere leaves it as it is: the
      // database itself says below whether it can be worked with.
      break;
    case db::ReplaceState::Waiting:
      if (pending.saved.isEmpty()) break;  // nothing to put back: the maintenance mode below tells
      // No version is filled in: the database is not opened here, and run() calls check() again
      // after the old content is back.
      result.verdict = Verdict::NeedsUpdate;
      result.pendingReplace = pending.saved;
      return result;
    case db::ReplaceState::None:
      break;
  }
  open();
  // Closes the connection on every return below and on an exception, so check() leaves no
  // attachment of its own behind.
  struct Closer {
    Upgrader* u;
    ~Closer() { u->close(); }
  } closer{this};
  db::Connection& c = *connection_;
  // gbak keeps a database it restores in single-user maintenance until the end: one left so
  // was cut short, and holds only part of the backup.
  if (c.scalar(QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")).toInt() != 0) {
    result.message = kUpdateError + QStringLiteral("База данных находится в режиме обслуживания: по-видимому, её "
                                                   "восстановление из резервной копии было прервано.\r\nВосстановите "
                                                   "базу данных из резервной копии в менеджере баз данных.");
    return result;
  }
  UpgradeNote note;
  if (readUpgradeNote(c, note)) {
    result.verdict = Verdict::NeedsUpdate;
    result.interruptedBackup = note.backup;
    // The start index comes from the version in the note, not from the tables, because the steps
    // will run on the restored backup. "2004.12" loses its first five characters and gives version
    // 12, start index 37.
    if (note.from.startsWith(QLatin1String("2004."))) {
      result.version = note.from.mid(5).toInt();
      result.startIndex = result.version + 25;
    } else {
      result.legacyVersion = note.from;
      result.startIndex = legacyStartIndex(note.from);
    }
    return result;
  }
  if (columnExists(c, QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD"))) {
    // A database with both version columns fits neither family, so no version is taken from it.
    if (columnExists(c, QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION"))) return result;
    const QString text = c.scalar(QStringLiteral("SELECT VERSIONQD FROM OPTIONS")).toString();
    if (text.isEmpty() || !text.startsWith(u'7')) return result;
    // The 7.x family is converted only on the server's own disk.
    if (!db::parseLocation(params_.database).isLocal()) {
      result.message = kUpdateError + QStringLiteral("Обновление базы данных по сети невозможно,\r\nобновите базу "
                                                     "данных локально на сервере.");
      return result;
    }
    // An index of 0 means that the version text is not one the 7.x steps know; buildQueue()
    // likewise takes no legacy step for 0.
    result.startIndex = legacyStartIndex(text);
    if (result.startIndex == 0) {
      result.message = QStringLiteral("Неизвестная версия базы данных\r\n\r\nОбновление отменено");
      return result;
    }
    result.legacyVersion = text;
    result.verdict = Verdict::NeedsUpdate;
    return result;
  }
  const QString unknown = kUpdateError + QStringLiteral("Неизвестная версия базы данных.");
  if (!columnExists(c, QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION"))) {
    result.message = unknown;
    return result;
  }
  // Starts as false so that a NULL version, which never reaches toInt(), is refused along with
  // text that is not a number.
  bool ok = false;
  const QVariant v = c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS"));
  const int version = db::isNull(v) ? -1 : v.toString().trimmed().toInt(&ok);
  // A negative version belongs to no family: nothing is known of its structure.
  if (!ok || version < 0) {
    result.message = unknown;
    return result;
  }
  result.version = version;
  if (version > SchemaVersion) {
    result.message = kUpdateError + QStringLiteral("Версия базы данных выше версии, с которой работает\r\n"
                                                   "данная версия программы. Обновите программу.");
    return result;
  }
  if (version == SchemaVersion) {
    result.verdict = Verdict::Current;
    return result;
  }
  result.verdict = Verdict::NeedsUpdate;
  // Version n continues with step n + 1, whose limit in buildQueue() is 24 + (n + 1), hence n +
  // 25.
  result.startIndex = version + 25;
  return result;
}

void Upgrader::logLine(const QString& text) { say(sink_.monitor, text); }

void Upgrader::logError(const QString& text) {
  say(sink_.monitor, QStringLiteral("-----------------ОШИБКА-----------------"));
  say(sink_.monitor, text);
  say(sink_.monitor, QStringLiteral("----------------------------------------"));
}

void Upgrader::logWarning(const QString& text) {
  say(sink_.monitor, QStringLiteral("----------------ВНИМАНИЕ----------------"));
  say(sink_.monitor, text);
  say(sink_.monitor, QStringLiteral("----------------------------------------"));
}

// The statement is logged before it runs, so that when it fails the monitor already shows which
// one it was. The counter goes up only after success; an exception from execute() passes through
// the step to runStep().
void Upgrader::runSql(const QString& sql, bool noLog) {
  if (!noLog && sink_.monitor) {
    QString shown = sql;
    // Pairs are replaced before single carriage returns; the other way round each CRLF would
    // become two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    sink_.monitor(shown + u';');
    sink_.monitor(QString());
  }
  if (sink_.idle) sink_.idle();
  connection_->execute(sql);
  ++statements_;
}

QVariant Upgrader::value(const QString& sql) { return connection_->scalar(sql); }

void Upgrader::stepProgress() {
  // The position stops at the maximum, so a step that reports more ticks than it was queued with
  // cannot push the progress past its end.
  if (position_ < maximum_) ++position_;
  if (sink_.progress) sink_.progress(position_, maximum_);
  if (sink_.idle) sink_.idle();
}

void Upgrader::setDBVersion(int version) {
  runSql(QStringLiteral("UPDATE OPTIONS SET DB_VERSION=") + QString::number(version));
}

// A missing importer or file is only a warning, but an exception from the importer itself is not
// caught here and makes the step fail in runStep().
void Upgrader::importTemplate(const QString& kind, const QString& version, const QString& fileName) {
  const QString file = templateFolder_ + u'/' + kind + u'/' + version + u'/' + fileName;
  // The standard templates do not ship with this program: a step goes on without them.
  QString why;
  if (!importer_)
    why = QStringLiteral("загрузка шаблонов недоступна");
  else if (templateFolder_.isEmpty() || !QFileInfo::exists(file))
    why = QStringLiteral("файла нет");
  if (!why.isEmpty()) {
    logWarning(QStringLiteral("Шаблон %1 не установлен: %2").arg(file, why));
    return;
  }
  importer_(*connection_, kind, file, [this](const QString& line) { logLine(line); });
}

// Turns standard exceptions into false, so runSteps() gets to its restore instead of being left by
// an exception. A step that returns false itself is treated the same way, but nothing is logged
// here for it.
bool Upgrader::runStep(int code) {
  try {
    const bool legacy = isLegacyStep(code);
    if (!legacy && (code < 2004001 || code > 2004000 + LastStepAvailable))
      throw db::Error(QStringLiteral("Шаг обновления ") + stepLabel(code) + QStringLiteral(" отсутствует"));
    const bool done = legacy ? runLegacyStep(*this, code) : runStep2004(*this, code - 2004000);
    // Thrown after the step's work is done, so the forced failure exercises the restore on a
    // database that really has been changed.
    if (failAt_ == code) throw db::Error(QStringLiteral("Проверочный сбой шага ") + stepLabel(code));
    return done;
  } catch (const std::exception& e) {
    // db::Error carries its text as a QString; for other exceptions what() is taken to be in the
    // local 8-bit encoding.
    const auto* dbe = dynamic_cast<const db::Error*>(&e);
    logError(dbe ? dbe->message() : QString::fromLocal8Bit(e.what()));
    return false;
  }
}

// Success needs more than the service reporting no error: it must also name a positive size, and
// for a local database the file must have exactly that size. For a remote server only the reported
// size can be checked, since the file is not on this machine.
bool Upgrader::backup(const QString& file, QString& error) {
  const db::Location loc = db::parseLocation(params_.database);
  if (loc.isLocal()) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
      error = QStringLiteral("Не удалось создать папку ") + folder;
      return false;
    }
    // The backup holds the whole database, so a local folder, and the file further down, are
    // limited to their owner.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const db::ServiceResult r = db::backupDatabase(params_.database, file, {params_.user, params_.password});
  if (!r.ok) {
    error = r.error;
    return false;
  }
  // Called before the size check, so whatever the hook does to the file is still seen by the
  // comparison below.
  if (onBackupWritten_) onBackupWritten_(file);
  // The closing line names the bytes written: the file on disk must hold them all.
  static const QRegularExpression written(QStringLiteral("(\\d+)\\s+bytes written"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Stays at -1 when no line matches; if several do, the last one counts.
  qint64 reported = -1;
  for (const QString& line : r.lines) {
    const auto m = written.match(line);
    if (m.hasMatch()) reported = m.captured(1).toLongLong();
  }
  if (reported <= 0) {
    error = QStringLiteral("Служба резервного копирования не сообщила размер файла ") + file;
    return false;
  }
  if (loc.isLocal()) {
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const qint64 size = QFileInfo(file).size();
    if (size != reported) {
      error = QStringLiteral("Размер файла резервной копии %1 (%2 байт) не совпадает с записанным (%3 байт)")
                  .arg(file)
                  .arg(size)
                  .arg(reported);
      return false;
    }
  }
  return true;
}

// The version expected is the one the run started from, not the one reached so far, because the
// backup was made before the first step.
bool Upgrader::restore(const QString& file, const Check& before, QString& error) {
  const QString expectedVersion = versionLabel(before);
  close();
  db::RestoreOptions o;
  o.journalFolder = ReplaceJournalFolder();
  // Only a copy that opens and holds the version the run started from takes the database's
  // place.
  o.accept = [&](const QString& copy) -> QString {
    // An empty string accepts the copy; other text is the reason for refusing it. A copy that
    // cannot be opened is turned into such a reason too, so no db::Error leaves the callback.
    try {
      const QString version = versionOf(copy, params_);
      if (version == expectedVersion) return {};
      return QStringLiteral("Восстановленная база данных имеет версию %1, ожидалась %2").arg(version, expectedVersion);
    } catch (const db::Error& e) {
      return QStringLiteral("Восстановленная база данных не открывается: ") + e.message();
    }
  };
  const db::ServiceResult r = db::restoreDatabase(file, params_.database, {params_.user, params_.password}, o);
  if (!r.ok) error = r.error;
  return r.ok;
}

// Must run after the backup is finished: the backup then holds no note, and a database restored
// from it is not taken for an interrupted one again.
bool Upgrader::writeNote(const UpgradeNote& note, QString& error) {
  try {
    // Kept in memory for dropNote(), because COMMENT ON DATABASE replaces the whole description.
    previousDescription_ = description(*connection_);
    // Percent-encoding keeps the text ASCII and each value on one line: "C:\b c" is stored as
    // "C%3A%5Cb%20c", which readUpgradeNote() decodes.
    const QByteArray text = kNoteHead + "\nfrom=" + note.from.toUtf8().toPercentEncoding() + "\nbackup=" +
                            note.backup.toUtf8().toPercentEncoding();
    connection_->execute(QStringLiteral("COMMENT ON DATABASE IS ") + sqlText(QString::fromLatin1(text)));
    return true;
  } catch (const db::Error& e) {
    error = e.message();
    return false;
  }
}

bool Upgrader::dropNote(QString& error) {
  try {
    // The steps may have left the connection closed.
    open();
    connection_->execute(QStringLiteral("COMMENT ON DATABASE IS ") +
                         (previousDescription_.isEmpty() ? QStringLiteral("NULL") : sqlText(previousDescription_)));
    return true;
  } catch (const db::Error& e) {
    error = e.message();
    return false;
  }
}

// Recovers in two stages before upgrading: first an unfinished replace of the database file, then
// an unfinished upgrade. Each stage ends with a new check(), since the version and start index
// passed in described a database that has since been replaced.
RunResult Upgrader::run(const Check& check, int target, const BackupPlace& place, const QString& backupName) {
  if (check.verdict != Verdict::NeedsUpdate) return runSteps(check, target, place, backupName, {});
  running_ = true;
  struct Done {
    Upgrader* u;
    // Runs on every way out below, including the early returns of runSteps(), which may leave the
    // connection open.
    ~Done() {
      u->running_ = false;
      u->close();
    }
  } done{this};
  Check current = check;
  RunResult result;
  result.reachedVersion = check.version;
  if (!current.pendingReplace.isEmpty()) {
    // Looked up again rather than taken from the check, because the state may have changed since;
    // if nothing is waiting any more, the new check below decides.
    db::InterruptedReplace pending;
    if (db::findUnfinishedReplace(ReplaceJournalFolder(), params_.database, {params_.user, params_.password},
                                  pending) == db::ReplaceState::Waiting &&
        !pending.saved.isEmpty()) {
      say(sink_.info, QStringLiteral("Восстановление базы данных было прервано; возвращается её прежнее содержимое из ") +
                          pending.saved);
      close();
      const db::ServiceResult r = db::undoInterruptedReplace(pending, {params_.user, params_.password});
      if (!r.ok) {
        result.message = r.error;
        return result;
      }
      say(sink_.info, QStringLiteral("Прежнее содержимое базы данных возвращено из ") + pending.saved);
    }
    // The content put back may itself carry an upgrade note, for example when the restore after a
    // failed step was cut short. This check then fills interruptedBackup and the next block deals
    // with it. The parameter hides the method's name, hence this->.
    current = this->check();
    result.reachedVersion = current.version;
    if (current.verdict != Verdict::NeedsUpdate) {
      result.ok = current.verdict == Verdict::Current;
      result.message = current.message;
      return result;
    }
  }
  QString backupMade;
  if (!current.interruptedBackup.isEmpty()) {
    // The half-done steps cannot be run again: the database goes back to the backup made
    // before them, and is upgraded again from there.
    backupMade = current.interruptedBackup;
    say(sink_.info, QStringLiteral("Обновление базы данных с версии %1 было прервано. База данных восстанавливается "
                                   "из резервной копии %2, сделанной перед ним.")
                        .arg(versionLabel(current), backupMade));
    QString error;
    if (!restore(backupMade, current, error)) {
      say(sink_.info, QStringLiteral("Ошибка при восстановлении базы данных!"));
      logError(error);
      result.backupFile = backupMade;
      result.message = QStringLiteral("Обновление базы данных с версии %1 было прервано, и восстановить её из "
                                      "резервной копии не удалось.\r\nФайл резервной копии: %2\r\n\r\n%3")
                           .arg(versionLabel(current), backupMade, error);
      return result;
    }
    say(sink_.info, QStringLiteral("База данных восстановлена из ") + backupMade);
    // The restored database has its original description back, so this check reads the version
    // from its tables and not from a note.
    current = this->check();
    result.reachedVersion = current.version;
    if (current.verdict != Verdict::NeedsUpdate) {
      result.ok = current.verdict == Verdict::Current;
      result.message = current.message;
      result.backupFile = backupMade;
      return result;
    }
  }
  return runSteps(current, target, place, backupName, backupMade);
}

// backupMade is empty on an ordinary run; otherwise it names the backup just restored by run(),
// and no new one is made. Past the verdict test, ok becomes true only at the very end, so each
// earlier return reports a failure with its message.
RunResult Upgrader::runSteps(const Check& check, int target, const BackupPlace& place, const QString& backupName,
                             const QString& backupMade) {
  RunResult result;
  result.reachedVersion = check.version;
  if (check.verdict != Verdict::NeedsUpdate) {
    result.ok = check.verdict == Verdict::Current;
    result.message = check.message;
    return result;
  }
  statements_ = 0;

  const std::vector<QueuedStep> queue = buildQueue(check.startIndex, target);
  if (queue.empty() && check.version < std::min(target, SchemaVersion)) {
    // Nothing this program carries would change the database: it is not even backed up.
    result.message = QStringLiteral("Шаги обновления 2004.%1–2004.%2 в этой версии программы отсутствуют; "
                                    "база данных версии 2004.%3 оставлена без изменений.")
                         .arg(check.version + 1)
                         .arg(SchemaVersion)
                         .arg(check.version);
    return result;
  }
  maximum_ = 0;
  // The bar spans the ticks of all queued steps together: three steps of 5, 10 and 5 ticks give a
  // maximum of 20.
  for (const QueuedStep& s : queue) maximum_ += s.ticks;
  position_ = 0;
  if (sink_.progress) sink_.progress(0, maximum_);

  // Nobody else may work with the database while its structure changes under them.
  try {
    open();
    // Counted before the backup, so nothing is written while others are still working with the
    // database.
    const int others = otherAttachments(*connection_);
    if (others > 0) {
      result.message = QStringLiteral("База данных открыта на других рабочих местах (подключений: %1).\r\n"
                                      "Обновление возможно, только когда с базой данных никто не работает.")
                           .arg(others);
      return result;
    }
    close();
  } catch (const db::Error& e) {
    result.message = e.message();
    return result;
  }

  QString error;
  if (!backupMade.isEmpty()) {
    // The database is what this backup holds: a backup of it now would only be a second copy.
    result.backupFile = backupMade;
  } else {
    // Another run started in the same second gets the same name: each run takes a free one.
    std::optional<file::NameClaim> claim;
    const db::Location loc = db::parseLocation(params_.database);
    if (loc.isLocal()) {
      // Without a chosen folder a local backup goes to the user's data folder, while one on a
      // remote server goes next to the database file, as seen by the server.
      const QString folder = place.localFolder.isEmpty() ? defaultLocalBackupFolder() : place.localFolder;
      try {
        if (!QDir().mkpath(folder)) throw file::Error(QStringLiteral("Не удалось создать папку ") + folder);
        file::removeAbandonedClaims(folder, {QStringLiteral("backup_*.gbk")});
        claim.emplace(folder, QFileInfo(backupName).completeBaseName(), u'.' + QFileInfo(backupName).suffix());
        result.backupFile = claim->path();
      } catch (const file::Error& e) {
        result.message = QStringLiteral("Ошибка резервирования базы данных перед \r\nавтоматическим обновлением\r\n\r\n") +
                         e.message();
        return result;
      }
    } else {
      const QString folder = place.serverFolder.isEmpty() ? folderOf(loc.path) : place.serverFolder;
      result.backupFile = freeServerFile(params_, folder, backupName);
    }
    if (!backup(result.backupFile, error)) {
      result.message = QStringLiteral("Ошибка резервирования базы данных перед \r\nавтоматическим обновлением\r\n\r\n") +
                       error + QStringLiteral("\r\nФайл резервной копии: ") + result.backupFile;
      return result;
    }
    // The name is kept only once backup() has confirmed the file; the failure return above leaves
    // the claim without keep().
    if (claim) claim->keep();
    say(sink_.info, QStringLiteral("База данных зарезервирована в ") + result.backupFile);
  }

  try {
    open();
  } catch (const db::Error& e) {
    result.message = e.message() + QStringLiteral("\r\nФайл резервной копии: ") + result.backupFile;
    return result;
  }
  // From here on the database is between versions until the run ends: the note tells the next
  // run which backup holds it as it was.
  if (!writeNote({versionLabel(check), result.backupFile}, error)) {
    result.message = QStringLiteral("Ошибка обновления базы данных: не удалось начать обновление.\r\n\r\n") + error;
    return result;
  }
  for (const QueuedStep& step : queue) {
    say(sink_.stage, QStringLiteral("Идет обновление до версии ") + step.label);
    if (runStep(step.code)) {
      // Maps the step code back to a version: 2004012 gives 12 and the conversion gives 0. The
      // other 7.x steps leave the value alone, as they have no 2004 number.
      if (step.code > 2004000)
        result.reachedVersion = step.code - 2004000;
      else if (step.code == LegacyConversionCode)
        result.reachedVersion = 0;
      say(sink_.info, QStringLiteral("Обновление до версии ") + step.label + QStringLiteral(" выполнено"));
      continue;
    }
    result.failedStep = step.label;
    say(sink_.info, QStringLiteral("Ошибка обновления до версии ") + step.label);
    QString restoreError;
    // The remaining steps are not tried after a failure, as each builds on the one before. The
    // note is not dropped here: a restored database comes from a backup without it, and if the
    // restore fails the note still names the backup for the next run.
    if (restore(result.backupFile, check, restoreError)) {
      result.reachedVersion = check.version;
      say(sink_.info, QStringLiteral("База данных восстановлена из ") + result.backupFile);
      result.message = QStringLiteral("Ошибка обновления до версии %1. База данных восстановлена из %2")
                           .arg(step.label, result.backupFile);
    } else {
      say(sink_.info, QStringLiteral("Ошибка при восстановлении базы данных!"));
      logError(restoreError);
      result.message = QStringLiteral("Ошибка обновления до версии %1. Ошибка при восстановлении базы данных: %2\r\n"
                                      "Файл резервной копии: %3")
                           .arg(step.label, restoreError, result.backupFile);
    }
    return result;
  }
  // Until the note goes, the next run takes the database for one left between versions.
  if (!dropNote(error)) {
    result.message = QStringLiteral("Обновление выполнено, но завершить его не удалось: %1\r\nПри следующем запуске "
                                    "обновление будет выполнено заново из резервной копии %2.")
                         .arg(error, result.backupFile);
    return result;
  }
  // A target above SchemaVersion does not count as unreached. If the target is 50 and the steps
  // end at 48, the work up to 48 stays in place, but the result is not ok.
  const int wanted = std::min(target, SchemaVersion);
  if (result.reachedVersion < wanted) {
    // The later steps are not part of this program yet: say so instead of pretending.
    result.message = QStringLiteral("База данных обновлена до версии 2004.%1. Шаги обновления 2004.%2–2004.%3 "
                                    "в этой версии программы отсутствуют; программа работает с версией %3.\r\n"
                                    "Файл резервной копии: %4")
                         .arg(result.reachedVersion)
                         .arg(result.reachedVersion + 1)
                         .arg(SchemaVersion)
                         .arg(result.backupFile);
    say(sink_.info, result.message);
    return result;
  }
  result.ok = true;
  say(sink_.stage, QStringLiteral("Обновление выполнено"));
  say(sink_.info, QStringLiteral("Обновление выполнено"));
  return result;
}

}  // namespace dbupgrade
