#pragma once
// A thin layer over the Firebird client's object interface: connection, statements with
// named parameters, datasets fetched in full, editable datasets, transactions and services.
//
// Every value crosses the layer as a QVariant. SQL NULL is an invalid QVariant (QVariant()).
// Columns come back as: SMALLINT/INTEGER -> int, BIGINT -> qlonglong, NUMERIC/DECIMAL with a
// scale and FLOAT/DOUBLE -> double, CHAR/VARCHAR and text BLOB -> QString, binary BLOB ->
// QByteArray, DATE/TIMESTAMP -> QDateTime, BOOLEAN -> bool.
//
// Timestamps carry no time zone in the database; they come back as QDateTime with Qt::UTC
// as a plain "wall clock" value, so that no local-time rule (a daylight-saving gap, say) can
// move them. A QDateTime handed in is written by its date() and time(), whatever its time zone.
//
// Text travels in Windows-1251, the database's character set; text that the code page
// cannot hold is refused before it reaches the server.

#include <QByteArray>
#include <QList>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Firebird {
class ITransaction;
}

namespace db {

namespace detail {
class RowStore;
}

// ---------------------------------------------------------------------------------------
// Errors

class Error : public std::runtime_error {
 public:
  Error(const QString& message, int sqlCode = 0, std::intptr_t gdsCode = 0, const QString& statement = {},
        bool lockConflict = false, bool connectionLost = false, bool requestNotSent = false, bool damaged = false);

  const QString& message() const { return message_; }  // the server's formatted message
  int sqlCode() const { return sqlCode_; }
  std::intptr_t gdsCode() const { return gdsCode_; }  // first error code of the status vector
  const QString& statement() const { return statement_; }
  // Another transaction holds the record: the wait for it timed out or ended in a conflict.
  bool isLockConflict() const { return lockConflict_; }
  // The connection to the server broke (the server stopped, the network went away): the
  // attachment is dead and the statement did not run.
  bool isConnectionLost() const { return connectionLost_; }
  // ... and broke before the request was written to it: the server never saw the statement.
  bool requestNotSent() const { return requestNotSent_; }
  // The engine found the database file damaged: a page of the wrong type or that looks
  // encrypted, a checksum, a consistency check, a header no version of the engine writes.
  bool isDamage() const { return damaged_; }

 private:
  QString message_;
  int sqlCode_;
  std::intptr_t gdsCode_;
  QString statement_;
  bool lockConflict_;
  bool connectionLost_;
  bool requestNotSent_;
  bool damaged_;
};

// Whether an engine writes, or may come to write, database files of this major version of the
// on-disk structure: 8 to 13 are InterBase's and Firebird's, up to 16 those to come. Any other
// in a file's header is damage, not a database of another version.
bool knownOdsMajor(int major);

// Called with every error of a damaged database (Error::isDamage) the layer raises, from the
// thread that raises it; empty: none. The program tells the user once, whatever the statement.
using DamageListener = std::function<void(const Error&)>;
void setDamageListener(DamageListener listener);

inline bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

// A QDateTime as this layer hands it out (see the note at the top).
QDateTime makeDateTime(const QDate& date, const QTime& time = QTime(0, 0));

// ---------------------------------------------------------------------------------------
// Where a database lies.
//
// "/srv/db/a.fdb" or "C:\db\a.gdb" (no host): a file opened by the embedded engine.
// "host:path" and "host/port:path": a Firebird server.

struct Location {
  QString host;  // empty: embedded
  int port = 0;  // 0: the server's default
  QString path;

  bool isLocal() const { return host.isEmpty(); }
  QString clientString() const;   // what the client library attaches to
  QString serviceManager() const;  // "service_mgr" or "host[/port]:service_mgr"
};

Location parseLocation(const QString& connectionString);

// ---------------------------------------------------------------------------------------
// Statements: ":name" parameters, "::" for a literal colon.

struct ParsedSql {
  QString text;            // what the server receives: "?" for each parameter
  QStringList positions;   // parameter name (upper case) for every "?", in order
};

// Parameters are found outside quotes ('..' and "..", both literals in dialect 1) and
// comments; names are case-insensitive. Outside quotes "::" becomes ":".
ParsedSql parseSql(const QString& sql);

class Connection;
class Query;

// ---------------------------------------------------------------------------------------
// Transactions

enum class Isolation { ReadCommitted, Snapshot };

// An explicit transaction: statements of the connection run in it while it lives. It
// commits only when asked and rolls back when it unwinds without a commit.
class Transaction {
 public:
  explicit Transaction(Connection& connection, Isolation isolation = Isolation::ReadCommitted);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  void rollback();
  bool isActive() const;

 private:
  Connection& connection_;
  bool active_ = false;
};

// Reads of one unit of work (a document or report run, a window's refresh) share one read-only
// read-committed transaction while a ReadScope lives on the connection, instead of a transaction
// of their own each (every transaction start writes the database header). Being read committed,
// each read still sees everything committed before it ran. Scopes nest: the outermost ends the
// transaction. Statements that write keep their own transactions, and reads inside an explicit
// Transaction keep running in it. A select that turns out to write (a selectable procedure that
// changes data) is refused by the read-only transaction before it changes anything and runs
// again in a transaction of its own.
class ReadScope {
 public:
  explicit ReadScope(Connection& connection);
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Connection& connection_;
};

// ---------------------------------------------------------------------------------------
// Connection

struct ConnectParams {
  QString database;  // a connection string, as parseLocation() reads it
  QString user = QStringLiteral("SYSDBA");
  QString password;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Attaches with lc_ctype WIN1251 and SQL dialect 1; a database of another dialect is refused.
  //
  // A connection to a server stays open when the server goes away under it: the statement
  // that meets the broken connection fails (a read is tried once more on a new attachment
  // first), and the next statement attaches again, so that the program goes on once the
  // server is back. A transaction that was open is lost with the connection: its statements
  // and its commit fail until it ends.
  void open(const ConnectParams& params);
  // Creates a new database file: dialect 1, default character set WIN1251.
  void create(const ConnectParams& params, int pageSize = 8192);
  void close();
  bool isOpen() const;
  // Deletes the attached database (which must not be in use by anyone else).
  void dropDatabase();

  const ConnectParams& params() const { return params_; }

  // Runs one statement that returns no rows (or one, such as EXECUTE PROCEDURE).
  // Returns the number of rows it inserted, updated or deleted.
  int execute(const QString& sql);
  // The first column of the first row, or Null without rows.
  QVariant scalar(const QString& sql);

  // A wait for a record locked by another transaction ends after this many seconds with
  // an error, so that a workstation never hangs on another one's lock.
  void setLockTimeout(int seconds) { lockTimeout_ = seconds; }
  int lockTimeout() const { return lockTimeout_; }

  bool inTransaction() const;
  bool inReadScope() const;

  // The number the next transaction started on the database will get (the database header's),
  // read without starting one: the difference of two readings is how many transactions were
  // started in between, by anyone.
  qint64 nextTransaction();

  // Called after every successful open() / create() and after close() of an open connection.
  std::function<void()> afterConnect;
  std::function<void()> afterDisconnect;

  // Columns of a table that can be written (stored, not computed), upper case; cached.
  const QStringList& writableColumns(const QString& table);

  struct Impl;
  Impl& impl() { return *d_; }

 private:
  friend class Transaction;
  friend class ReadScope;
  friend class Query;
  // Attaches again when the server went away under the attachment; raises when it cannot.
  void reattachIfLost();
  // The error is the connection to the server breaking: the dead attachment is let go and true
  // returned; otherwise false and nothing changes.
  bool dropIfLost(const Error& e);
  // The error to raise for a statement that met a broken connection and was not run again.
  Error lostError(const Error& e) const;
  // Runs `run`. When the server went away under it, `run` goes once more on a new attachment
  // where `repeatable` says the first run cannot have changed anything, and the loss is raised
  // otherwise.
  void onServer(const std::function<void()>& run, const std::function<bool(const Error&)>& repeatable);
  std::unique_ptr<Impl> d_;
  ConnectParams params_;
  int lockTimeout_ = 5;
};

// ---------------------------------------------------------------------------------------
// Query: a statement and, after open(), the whole result held in memory.

enum class FieldKind { Integer, BigInt, Float, Text, TextBlob, BinaryBlob, DateTime, Boolean, Other };

struct Field {
  QString name;      // alias as the server reports it (upper case unless quoted)
  QString relation;  // table of the column, when it is a plain column
  QString column;    // its name in that table
  FieldKind kind = FieldKind::Other;
  unsigned sqlType = 0;
  int scale = 0;
  unsigned length = 0;
};

enum class DatasetState { Inactive, Browse, Edit, Insert };

// What a statement does, as the server prepared it. A selectable procedure is a Select.
enum class StatementKind { Select, SelectForUpdate, Insert, Update, Delete, ExecProcedure, Ddl, Other };

class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection& connection() { return connection_; }

  // Setting different SQL closes the dataset. Parameter values are kept for names that
  // the new text has too.
  void setSql(const QString& sql);
  const QString& sql() const { return sql_; }

  QStringList paramNames() const;  // distinct, upper case, in order of first use
  void setParam(const QString& name, const QVariant& value);
  QVariant param(const QString& name) const;
  void clearParams();

  // Prepares the statement (when not yet) without running it, so that a caller can refuse a
  // kind of statement before it has any effect.
  StatementKind statementKind();

  // Runs the statement; returns the rows it inserted, updated or deleted.
  int execute();
  // After execute() of a statement that gives back one row (EXECUTE PROCEDURE, UPDATE ...
  // RETURNING): its values by position; Null when it gave none.
  QVariant returned(int index) const;
  // Runs a select and fetches every row.
  void open();
  void close();
  bool isOpen() const { return state_ != DatasetState::Inactive; }
  // close() and open() again, keeping the current row number where possible.
  void refresh();
  // The rows were read by the unit of work that is running (the ReadScope now open on the
  // connection) and no statement that may write has run on the connection since: reading
  // them again would give what the unit of work already holds.
  bool readByThisReadScope() const;
  // While set, the rows stand for the database as their holder needs them, whatever ran since
  // they were read: datasets over the query that are asked to reopen keep them (the documents
  // window prints the cars it was opened with and shows). Off by default.
  bool keepRows = false;

  // Navigation
  int recordCount() const;
  bool isEmpty() const { return recordCount() == 0; }
  void first();
  void last();
  void next();
  void prior();
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  int recNo() const { return isEmpty() ? 0 : row_ + 1; }  // 1-based; 0 when empty
  void setRecNo(int recNo);

  // Fields
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  const Field& field(int index) const { return fields_.at(index); }
  const std::vector<Field>& fields() const { return fields_; }
  int fieldIndex(const QString& name) const;  // -1 when there is none; case-insensitive
  bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
  QVariant value(int index) const;
  QVariant value(const QString& name) const;  // throws Error for an unknown field
  QVariant valueAt(int row, int column) const;

  // Editing: rows are written to one table by a key column.
  void setUpdateTable(const QString& table, const QString& keyField = QStringLiteral("ID"));
  const QString& updateTable() const { return updateTable_; }
  DatasetState state() const { return state_; }
  void edit();
  void insert();   // a new row after the current one
  void append();   // a new row at the end
  void setValue(const QString& name, const QVariant& value);
  void post();
  void cancel();
  void remove();   // deletes the current row from the table and from the dataset

  // Called after insert()/append() has made the new row, before the caller fills it.
  std::function<void(Query&)> afterInsert;
  // Called whenever the current row may have changed.
  std::function<void(Query&)> afterScroll;
  // Called when open() or refresh() has fetched the rows, before the first afterScroll.
  std::function<void(Query&)> afterOpen;
  // Called after every row that open() or refresh() fetches, so that a long read can show that
  // it is at work; it must not use the connection.
  std::function<void()> whileFetching;

  // Changes of rows held in memory (by the model, say) after every successful post or remove.
  std::function<void(int row)> rowChanged;

 private:
  struct Prepared;
  friend class Connection;

  void checkRunnable() const;
  void runSelectOnce();
  int executeOnce();
  void prepare(Firebird::ITransaction* transaction);
  void releaseStatement();
  void runSelect();
  void setRow(int row);
  void notifyScroll();
  int writeRow(bool inserting);

  Connection& connection_;
  QString sql_;
  ParsedSql parsed_;
  std::vector<std::pair<QString, QVariant>> params_;
  size_t paramHint_ = 0;  // where setParam() looks first
  std::unique_ptr<Prepared> prepared_;

  std::vector<Field> fields_;
  mutable QHash<QString, int> fieldIndexes_;  // names asked for, as asked -> index; -1: none
  std::unique_ptr<detail::RowStore> rows_;  // the fetched rows; none while closed
  std::vector<QVariant> returned_;          // what the last execute() gave back
  int row_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  DatasetState state_ = DatasetState::Inactive;
  quint64 readInScope_ = 0;     // the ReadScope whose transaction read the rows; 0: none
  quint64 unsharedAtRead_ = 0;  // the connection's statements outside it, then

  QString updateTable_;
  QString keyField_ = QStringLiteral("ID");
  std::vector<QVariant> editBuffer_;
  std::vector<bool> modified_;
  int editRow_ = -1;
};

// ---------------------------------------------------------------------------------------
// Services: backup, restore, server information.

struct ServiceCredentials {
  QString user = QStringLiteral("SYSDBA");
  QString password;
};

struct ServiceResult {
  bool ok = false;
  // Why it failed: what happened, in Russian, with the server's own words below.
  QString error;
  QStringList lines;  // the service's output
  // A restore over a database on a server: the file on the server that holds the database's
  // content from before the restore (kept in every case once it was written).
  QString savedContent;
  // A failed restore over a database on a server could not put the saved content back: the
  // database holds neither, and the replacement stays noted for undoInterruptedReplace().
  bool contentLost = false;
};

using LineCallback = std::function<void(const QString&)>;

struct RestoreOptions {
  int pageSize = 8192;
  int buffers = 3000;
  bool replace = true;  // an existing database of that name is replaced
  LineCallback onLine;
  // Looks at the restored copy (its connection string) before it takes the database's place:
  // an empty answer accepts it, any other is the reason for refusing it.
  std::function<QString(const QString& copy)> accept;
  // Where a replacement on a server notes itself while the database is being overwritten, so
  // that a run that ends in the middle is undone by the next one. Empty: no note is kept.
  QString journalFolder;
};

// Whether a file is at the path on the server ("host:path"; a path alone on this machine): asked by
// attaching to it, so any file counts, a database or not. A server that cannot be asked answers yes.
bool serverFileExists(const QString& connectionString, const ServiceCredentials& credentials);

// Both read the service's output to its end before they return, and report a failure that
// the service only printed as a failure. A backup on this machine is written under a hidden
// name beside the file (".NAME.part") and takes its name only when it is complete.
ServiceResult backupDatabase(const QString& connectionString, const QString& backupFile,
                             const ServiceCredentials& credentials, const LineCallback& onLine = {});
// A restore never loses the database it replaces. On this machine it restores beside the file
// (".NAME.restoring") and swaps only after success. On a server it proves the backup by a
// restore under a scratch name first, then saves the database's current content in a backup
// beside it on the server, restores in place, and puts the saved content back when that fails.
ServiceResult restoreDatabase(const QString& backupFile, const QString& connectionString,
                              const ServiceCredentials& credentials, const RestoreOptions& options = {});

// A replacement on a server that ended while the database was being overwritten.
//
// The run notes itself twice: in the journal folder of the machine that runs it, and beside the
// database on the server ("<path>.restore-note", a small database of its own that the run stays
// attached to while it lasts), so that any machine can tell a database left waiting for its
// content and where that content is kept. Its other files there are "<path>.restoring" (the copy
// that proves the backup) and "<path>.before-restore.<stamp>.gbk" (the content from before).
struct InterruptedReplace {
  QString database;  // the connection string
  QString saved;     // the backup of its content from before, on the server (empty: not known)
  QString backup;    // what was being restored
  QString note;      // the note in the journal folder (empty: known from the server alone)
  QString started;   // when the replacement began, "dd.MM.yyyy hh:mm:ss" (empty: not known)
};
QList<InterruptedReplace> interruptedReplaces(const QString& journalFolder);
// The one of the database in this machine's journal, when there is one.
bool findInterruptedReplace(const QString& journalFolder, const QString& connectionString, InterruptedReplace& found);

enum class ReplaceState {
  None,     // nothing waits
  Waiting,  // the database was being overwritten and never got its content
  Running,  // a replacement of it is going on now, from this or another machine
};
// Asks this machine's journal and the database's server whether the database waits for the
// content a replacement cut short was to give it. A database that opens for everyone waits for
// nothing. With `tidy`, the notes saying otherwise go, and so does what a replacement cut short
// before it touched the database left beside it on the server (its scratch copy, the part of the
// backup of the content it was writing); never a file of another naming, and nothing of a
// replacement that runs.
ReplaceState findUnfinishedReplace(const QString& journalFolder, const QString& connectionString,
                                   const ServiceCredentials& credentials, InterruptedReplace& found, bool tidy = true);
// Puts the saved content back and drops the notes; they stay when that fails.
ServiceResult undoInterruptedReplace(const InterruptedReplace& replace, const ServiceCredentials& credentials,
                                     const LineCallback& onLine = {});

struct ServerInfo {
  QString version;   // e.g. "LI-V3.0.11.33637 Firebird 3.0"
  QString rootDir;   // the server's installation folder, without a trailing separator
};

ServerInfo serverInfo(const QString& host, const ServiceCredentials& credentials);

}  // namespace db
