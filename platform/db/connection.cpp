#include <ibase.h>

#include <QHash>
#include <QSet>
#include <cmath>
#include <cstring>
#include <mutex>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/db/fbapi.h"
#include "platform/db/messages.h"
#include "platform/db/server_errors.h"

using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IBlob;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;

namespace db {

// ---------------------------------------------------------------------------------------
// Connection internals

struct Connection::Impl {
  IAttachment* attachment = nullptr;
  ITransaction* explicitTransaction = nullptr;
  ITransaction* readTransaction = nullptr;  // shared by the reads while a ReadScope lives
  int readScopes = 0;
  quint64 readScopeSerial = 0;  // bumped when an outermost ReadScope begins
  // Statements run outside the reads' shared transaction, each of which may have written.
  quint64 unsharedStatements = 0;
  quint64 generation = 0;  // bumped by every attach and detach: prepared statements die with it
  QSet<Query*> queries;
  QHash<QString, QStringList> writable;
  fb::Status status;  // for the calls of a running statement, which a bulk write makes by the thousand
  // The server went away under the attachment, which was let go: the next statement attaches
  // again. transactionLost: an explicit transaction was open then, and is gone.
  bool lost = false;
  bool transactionLost = false;
};

namespace {

using detail::encodeSql;

// readOnly: a read-only read-committed transaction, which never waits for a lock and which the
// engine marks committed at its start, so that it holds back no garbage collection however
// long it lives.
ITransaction* startTransaction(IAttachment* att, Isolation isolation, int lockTimeout, bool readOnly = false) {
  fb::Status st;
  IXpbBuilder* tpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&st, readOnly ? isc_tpb_read : isc_tpb_write);
  if (isolation == Isolation::ReadCommitted || readOnly) {
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
  } else {
    tpb->insertTag(&st, isc_tpb_concurrency);
  }
  tpb->insertTag(&st, readOnly ? isc_tpb_nowait : isc_tpb_wait);
  if (!readOnly && lockTimeout > 0) tpb->insertInt(&st, isc_tpb_lock_timeout, lockTimeout);
  ITransaction* tra = nullptr;
  try {
    tra = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
  } catch (...) {
    tpb->dispose();
    throw;
  }
  tpb->dispose();
  return tra;
}

// Ends the reads' shared transaction, whatever state the connection is in.
void endSharedRead(Connection::Impl& c) {
  ITransaction* tra = std::exchange(c.readTransaction, nullptr);
  if (!tra) return;
  try {
    fb::Status st;
    tra->commit(&st);
  } catch (...) {
    tra->release();  // the connection is gone: so is the transaction, but not its handle
  }
}

// The transaction a statement runs in: the connection's explicit one; for a read inside a
// ReadScope, the scope's shared read transaction; otherwise one of its own that commits when
// the statement succeeded (autocommit).
class StatementTransaction {
 public:
  StatementTransaction(Connection::Impl& c, int lockTimeout, bool read = false) : lockTimeout_(lockTimeout) {
    if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
    if (c.explicitTransaction) {
      tra_ = c.explicitTransaction;
    } else if (read && c.readScopes > 0) {
      if (!c.readTransaction)
        c.readTransaction =
            fb::guarded({}, [&] { return startTransaction(c.attachment, Isolation::ReadCommitted, 0, true); });
      tra_ = c.readTransaction;
      shared_ = true;
    } else {
      startOwn(c);
    }
    if (!shared_) ++c.unsharedStatements;
  }
  ~StatementTransaction() { rollbackOwn(); }
  ITransaction* get() const { return tra_; }
  bool shared() const { return shared_; }
  // A statement that may write leaves the shared read transaction for one of its own.
  void leaveShared(Connection::Impl& c) {
    if (!shared_) return;
    shared_ = false;
    tra_ = nullptr;
    startOwn(c);
    ++c.unsharedStatements;
  }
  void commit(const QString& statement) {
    if (!own_) return;
    fb::guarded(statement, [&] {
      fb::Status st;
      tra_->commit(&st);
    });
    tra_ = nullptr;
  }

 private:
  void startOwn(Connection::Impl& c) {
    tra_ = fb::guarded({}, [&] { return startTransaction(c.attachment, Isolation::ReadCommitted, lockTimeout_); });
    own_ = true;
  }
  void rollbackOwn() {
    if (own_ && tra_) {
      try {
        fb::Status st;
        tra_->rollback(&st);
      } catch (...) {
        tra_->release();
      }
    }
  }

  ITransaction* tra_ = nullptr;
  int lockTimeout_;
  bool own_ = false;
  bool shared_ = false;
};

void attachInfoDialect(IAttachment* att, int& dialect) {
  fb::Status st;
  const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char buf[32] = {};
  att->getInfo(&st, sizeof items, items, sizeof buf, buf);
  dialect = 0;
  if (buf[0] == isc_info_db_sql_dialect) {
    const int len = static_cast<int>(isc_portable_integer(buf + 1, 2));
    dialect = static_cast<int>(isc_portable_integer(buf + 3, static_cast<short>(len)));
  }
}

}  // namespace

namespace {
// The rows of a list live in large blocks. Freed, they went back to the system and the next
// opening faulted them in again page by page: a fifth of the time of opening a list of twenty
// thousand cars. The heap keeps that much freed memory for the next list instead; untouched,
// the padding costs no memory.
void keepFreedListMemory() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TOP_PAD, 64 << 20); });
#endif
}
}  // namespace

Connection::Connection() : d_(std::make_unique<Impl>()) { keepFreedListMemory(); }

Connection::~Connection() {
  try {
    close();
  } catch (...) {
  }
}

bool Connection::isOpen() const { return d_->attachment != nullptr || d_->lost; }

bool Connection::inTransaction() const { return d_->explicitTransaction != nullptr; }

bool Connection::inReadScope() const { return d_->readScopes > 0; }

qint64 Connection::nextTransaction() {
  if (!d_->attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
  qint64 next = 0;
  fb::guarded({}, [&] {
    fb::Status st;
    const unsigned char items[] = {isc_info_next_transaction, isc_info_end};
    unsigned char buf[32] = {};
    d_->attachment->getInfo(&st, sizeof items, items, sizeof buf, buf);
    if (buf[0] == isc_info_next_transaction) {
      const auto len = static_cast<short>(isc_portable_integer(buf + 1, 2));
      next = isc_portable_integer(buf + 3, len);
    }
  });
  return next;
}

namespace {

void detachQuietly(IAttachment* att) {
  fb::Status st;
  try {
    att->detach(&st);
  } catch (...) {
    att->release();  // the attachment is gone either way; its handle must not leak
  }
}

// Attaches to, or creates, a database: the parameter block both share, and what only a new
// database needs.
IAttachment* attach(const ConnectParams& params, bool createNew, int pageSize) {
  const Location loc = parseLocation(params.database);
  if (loc.path.isEmpty()) throw Error(QStringLiteral("Не указан путь к базе данных"));
  return fb::guardedConnect(loc, [&] {
    fb::Status st;
    IXpbBuilder* dpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    IAttachment* a = nullptr;
    try {
      dpb->insertString(&st, isc_dpb_user_name, fb::toClient(params.user).constData());
      dpb->insertString(&st, isc_dpb_password, fb::toClient(params.password).constData());
      dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
      dpb->insertInt(&st, isc_dpb_sql_dialect, 1);
      if (!loc.isLocal()) dpb->insertInt(&st, isc_dpb_connect_timeout, fb::kConnectTimeoutSeconds);
      if (createNew) {
        dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, 1);
        dpb->insertString(&st, isc_dpb_set_db_charset, "WIN1251");
        dpb->insertInt(&st, isc_dpb_page_size, pageSize);
      }
      dpb->insertTag(&st, isc_dpb_utf8_filename);
      const QByteArray name = loc.clientString().toUtf8();
      a = createNew ? fb::provider()->createDatabase(&st, name.constData(), dpb->getBufferLength(&st),
                                                     dpb->getBuffer(&st))
                    : fb::provider()->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st),
                                                     dpb->getBuffer(&st));
    } catch (...) {
      dpb->dispose();
      throw;
    }
    dpb->dispose();
    return a;
  });
}

}  // namespace

void Connection::open(const ConnectParams& params) {
  close();
  IAttachment* att = attach(params, false, 0);
  int dialect = 0;
  try {
    fb::guarded({}, [&] { attachInfoDialect(att, dialect); });
  } catch (...) {
    detachQuietly(att);
    throw;
  }
  if (dialect != 1) {
    detachQuietly(att);
    throw Error(QStringLiteral("База данных «%1» создана в диалекте SQL %2; программа работает только с базами "
                               "диалекта 1.")
                    .arg(params.database)
                    .arg(dialect));
  }
  d_->attachment = att;
  ++d_->generation;
  d_->writable.clear();
  d_->lost = d_->transactionLost = false;
  params_ = params;
  if (afterConnect) afterConnect();
}

void Connection::create(const ConnectParams& params, int pageSize) {
  close();
  d_->attachment = attach(params, true, pageSize);
  ++d_->generation;
  d_->writable.clear();
  d_->lost = d_->transactionLost = false;
  params_ = params;
  if (afterConnect) afterConnect();
}

void Connection::close() {
  if (!d_->attachment) {
    if (!d_->lost) return;
    // Closing a connection whose server went away forgets it.
    d_->lost = d_->transactionLost = false;
    if (afterDisconnect) afterDisconnect();
    return;
  }
  for (Query* q : std::as_const(d_->queries)) q->releaseStatement();
  endSharedRead(*d_);
  if (d_->explicitTransaction) {
    try {
      fb::Status st;
      d_->explicitTransaction->rollback(&st);
    } catch (...) {
      d_->explicitTransaction->release();
    }
    d_->explicitTransaction = nullptr;
  }
  IAttachment* att = std::exchange(d_->attachment, nullptr);
  ++d_->generation;
  detachQuietly(att);
  if (afterDisconnect) afterDisconnect();
}

void Connection::dropDatabase() {
  reattachIfLost();
  if (!d_->attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
  for (Query* q : std::as_const(d_->queries)) q->releaseStatement();
  endSharedRead(*d_);
  if (d_->explicitTransaction) {
    try {
      fb::Status st;
      d_->explicitTransaction->rollback(&st);
    } catch (...) {
      d_->explicitTransaction->release();
    }
    d_->explicitTransaction = nullptr;
  }
  fb::guarded({}, [&] {
    fb::Status st;
    d_->attachment->dropDatabase(&st);
  });
  d_->attachment = nullptr;
  ++d_->generation;
  if (afterDisconnect) afterDisconnect();
}

int Connection::execute(const QString& sql) {
  Query q(*this);
  q.setSql(sql);
  return q.execute();
}

QVariant Connection::scalar(const QString& sql) {
  Query q(*this);
  q.setSql(sql);
  q.open();
  if (q.isEmpty() || q.fieldCount() == 0) return {};
  return q.value(0);
}

const QStringList& Connection::writableColumns(const QString& table) {
  const QString key = table.toUpper();
  auto it = d_->writable.find(key);
  if (it != d_->writable.end()) return *it;
  Query q(*this);
  q.setSql(QStringLiteral(
      "SELECT TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      "WHERE RF.RDB$RELATION_NAME = :T AND F.RDB$COMPUTED_BLR IS NULL "
      "ORDER BY RF.RDB$FIELD_POSITION"));
  q.setParam(QStringLiteral("T"), key);
  q.open();
  QStringList cols;
  for (q.first(); !q.eof(); q.next()) cols << q.value(0).toString();
  return *d_->writable.insert(key, cols);
}

// ---- a server that goes away

namespace {
QString serverOf(const ConnectParams& params) { return parseLocation(params.database).host; }
}  // namespace

bool Connection::dropIfLost(const Error& e) {
  if (!e.isConnectionLost() || !d_->attachment || parseLocation(params_.database).isLocal()) return false;
  // Every handle on the dead attachment is let go; none of them can reach the server again.
  for (Query* q : std::as_const(d_->queries)) q->releaseStatement();
  if (d_->explicitTransaction) {
    d_->explicitTransaction->release();
    d_->explicitTransaction = nullptr;
    d_->transactionLost = true;
  }
  // The reads' shared transaction went with the server; the next read of the scope starts one
  // on the new attachment (reads are repeated, so nothing is lost with it).
  if (ITransaction* shared = std::exchange(d_->readTransaction, nullptr)) shared->release();
  IAttachment* att = std::exchange(d_->attachment, nullptr);
  ++d_->generation;
  detachQuietly(att);
  d_->lost = true;
  return true;
}

Error Connection::lostError(const Error& e) const {
  const QString lead =
      d_->transactionLost
          ? QStringLiteral("Соединение с сервером баз данных «%1» потеряно во время изменения данных: изменения не "
                           "сохранены. Повторите команду.")
          : QStringLiteral("Соединение с сервером баз данных «%1» потеряно, команда не выполнена. При следующей команде "
                           "программа подключится к серверу снова.");
  const QString words = e.message().trimmed();
  return Error(lead.arg(serverOf(params_)) + (words.isEmpty() ? QString() : QStringLiteral("\n\n") + words),
               e.sqlCode(), e.gdsCode(), e.statement(), false, true);
}

void Connection::onServer(const std::function<void()>& run, const std::function<bool(const Error&)>& repeatable) {
  reattachIfLost();
  try {
    run();
    return;
  } catch (const Error& e) {
    if (!dropIfLost(e)) throw;
    if (d_->transactionLost || !repeatable(e)) throw lostError(e);
  }
  reattachIfLost();
  try {
    run();
  } catch (const Error& again) {
    if (!dropIfLost(again)) throw;
    throw lostError(again);
  }
}

void Connection::reattachIfLost() {
  if (d_->attachment || !d_->lost) return;
  if (d_->transactionLost) throw lostError(Error(QString()));
  IAttachment* att = nullptr;
  try {
    att = attach(params_, false, 0);
  } catch (const Error& e) {
    throw Error(QStringLiteral("Соединение с сервером баз данных «%1» потеряно, и подключиться к нему снова не удалось. "
                               "Повторите действие, когда сервер будет доступен.")
                        .arg(serverOf(params_)) +
                    QStringLiteral("\n\n") + e.message(),
                e.sqlCode(), e.gdsCode(), {}, false, true);
  }
  // The same database as before: what the program read after the first connect still holds.
  d_->attachment = att;
  ++d_->generation;
  d_->lost = false;
}

// ---------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& connection, Isolation isolation) : connection_(connection) {
  auto& c = connection_.impl();
  if (c.explicitTransaction || c.transactionLost) throw Error(QStringLiteral("Транзакция уже начата"));
  // Nothing has been done yet: on a server that came back, the transaction starts anew.
  connection_.onServer(
      [&] {
        if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
        c.explicitTransaction =
            fb::guarded({}, [&] { return startTransaction(c.attachment, isolation, connection_.lockTimeout()); });
      },
      [](const Error&) { return true; });
  active_ = true;
}

Transaction::~Transaction() {
  if (!active_) return;
  try {
    rollback();
  } catch (...) {
  }
}

bool Transaction::isActive() const { return active_; }

void Transaction::commit() {
  if (!active_) throw Error(QStringLiteral("Транзакция уже завершена"));
  auto& c = connection_.impl();
  if (!c.explicitTransaction) {
    if (c.transactionLost) throw connection_.lostError(Error(QString()));
    throw Error(QStringLiteral("Нет подключения к базе данных"));
  }
  try {
    fb::guarded({}, [&] {
      fb::Status st;
      c.explicitTransaction->commit(&st);
    });
  } catch (const Error& e) {
    if (!connection_.dropIfLost(e)) throw;
    throw connection_.lostError(e);
  }
  c.explicitTransaction = nullptr;
  active_ = false;
}

void Transaction::rollback() {
  if (!active_) return;
  auto& c = connection_.impl();
  active_ = false;
  c.transactionLost = false;  // a transaction lost with the connection ends here
  ITransaction* tra = std::exchange(c.explicitTransaction, nullptr);
  if (!tra) return;  // the connection was closed, which rolled it back
  try {
    fb::Status st;
    tra->rollback(&st);
  } catch (const FbException& e) {
    tra->release();
    try {
      fb::raise(e);
    } catch (const Error& err) {
      // The server that went away took the transaction with it.
      if (connection_.dropIfLost(err)) {
        c.transactionLost = false;
        return;
      }
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------
// ReadScope

ReadScope::ReadScope(Connection& connection) : connection_(connection) {
  auto& c = connection_.impl();
  if (c.readScopes++ == 0) ++c.readScopeSerial;
}

ReadScope::~ReadScope() {
  auto& c = connection_.impl();
  if (--c.readScopes == 0) endSharedRead(c);
}

// ---------------------------------------------------------------------------------------
// Query

struct Query::Prepared {
  IStatement* statement = nullptr;
  IMessageMetadata* input = nullptr;
  IMessageMetadata* output = nullptr;
  unsigned type = 0;
  bool oneRow = false;  // writes one row whenever it succeeds
  quint64 generation = 0;
  // Described once, used by every run of the statement.
  detail::InputMessage in;
  std::vector<Field> fields;
  std::vector<detail::OutColumn> columns;
  std::vector<unsigned char> out;

  ~Prepared() {
    if (input) input->release();
    if (output) output->release();
    if (statement) {
      try {
        fb::Status st;
        statement->free(&st);
      } catch (...) {
        statement->release();
      }
    }
  }
};

Query::Query(Connection& connection) : connection_(connection) { connection_.impl().queries.insert(this); }

Query::~Query() {
  connection_.impl().queries.remove(this);
  releaseStatement();
}

void Query::releaseStatement() { prepared_.reset(); }

void Query::setSql(const QString& sql) {
  if (sql == sql_) return;
  close();
  releaseStatement();
  sql_ = sql;
  parsed_ = parseSql(sql);
  // Values of names the new text no longer has would be dead weight; drop them.
  std::vector<std::pair<QString, QVariant>> kept;
  for (auto& p : params_)
    if (parsed_.positions.contains(p.first)) kept.push_back(std::move(p));
  params_ = std::move(kept);
}

QStringList Query::paramNames() const {
  QStringList names;
  for (const QString& n : parsed_.positions)
    if (!names.contains(n)) names << n;
  return names;
}

namespace {

// Parameter names are kept in upper case. Callers mostly write them so already, and such a
// name is used as it is, without a converted copy for every value of a bulk write.
bool needsUpper(const QString& name) {
  for (const QChar ch : name)
    if (ch.unicode() >= 0x80 || (ch >= u'a' && ch <= u'z')) return true;
  return false;
}

}  // namespace

void Query::setParam(const QString& name, const QVariant& value) {
  QString converted;
  const QString* key = &name;
  if (needsUpper(name)) {
    converted = name.toUpper();
    key = &converted;
  }
  // A bulk write sets the same names in the same order row after row: the name after the
  // one found last is tried first.
  // A name given as the same string (a literal, or one kept by the caller) shares its text
  // with the name stored: no comparison is needed.
  const size_t n = params_.size();
  if (paramHint_ < n) {
    const QString& hinted = params_[paramHint_].first;
    if ((hinted.constData() == key->constData() && hinted.size() == key->size()) || hinted == *key) {
      params_[paramHint_++].second = value;
      return;
    }
  }
  for (size_t at = 0; at < n; ++at)
    if (params_[at].first == *key) {
      params_[at].second = value;
      paramHint_ = at + 1;
      return;
    }
  params_.emplace_back(*key, value);
}

QVariant Query::param(const QString& name) const {
  const QString key = needsUpper(name) ? name.toUpper() : name;
  for (const auto& p : params_)
    if (p.first == key) return p.second;
  return {};
}

void Query::clearParams() { params_.clear(); }

void Query::prepare(ITransaction* tra) {
  auto& c = connection_.impl();
  if (prepared_ && prepared_->generation == c.generation) return;
  prepared_.reset();
  const QByteArray text = encodeSql(parsed_.text, sql_);
  auto p = std::make_unique<Prepared>();
  fb::guarded(sql_, [&] {
    detail::Status* st = c.status.get();
    p->statement = c.attachment->prepare(st, tra, static_cast<unsigned>(text.size()), text.constData(), 1,
                                         IStatement::PREPARE_PREFETCH_METADATA);
    p->type = p->statement->getType(st);
    p->oneRow = p->type == isc_info_sql_stmt_insert && detail::insertsOneRow(parsed_.text);
    p->input = p->statement->getInputMetadata(st);
    p->output = p->statement->getOutputMetadata(st);
    p->in.describe(p->input, st);
    detail::describeOutput(p->output, st, p->fields, p->columns);
    p->out.assign(p->output->getMessageLength(st), 0);
  });
  p->generation = c.generation;
  prepared_ = std::move(p);
}

void Query::checkRunnable() const {
  auto& c = connection_.impl();
  if (prepared_ && prepared_->generation == c.generation) return;
  if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"), 0, 0, sql_);
  if (sql_.trimmed().isEmpty()) throw Error(QStringLiteral("Текст запроса пуст"));
}

StatementKind Query::statementKind() {
  auto& c = connection_.impl();
  // Preparing changes nothing: on a server that came back it is simply done again.
  connection_.onServer(
      [&] {
        checkRunnable();
        StatementTransaction tra(c, connection_.lockTimeout(), true);
        prepare(tra.get());
        tra.commit(sql_);
      },
      [](const Error&) { return true; });
  switch (prepared_->type) {
    case isc_info_sql_stmt_select: return StatementKind::Select;
    case isc_info_sql_stmt_select_for_upd: return StatementKind::SelectForUpdate;
    case isc_info_sql_stmt_insert: return StatementKind::Insert;
    case isc_info_sql_stmt_update: return StatementKind::Update;
    case isc_info_sql_stmt_delete: return StatementKind::Delete;
    case isc_info_sql_stmt_exec_procedure: return StatementKind::ExecProcedure;
    case isc_info_sql_stmt_ddl: return StatementKind::Ddl;
    default: return StatementKind::Other;
  }
}

QVariant Query::returned(int index) const {
  return index >= 0 && index < static_cast<int>(returned_.size()) ? returned_[index] : QVariant();
}

int Query::execute() {
  returned_.clear();
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) cancel();
  // A statement the server may have run is never run twice: the user repeats the command. One
  // the broken connection never carried runs on a new attachment.
  int affected = 0;
  connection_.onServer([&] { affected = executeOnce(); }, [](const Error& e) { return e.requestNotSent(); });
  return affected;
}

int Query::executeOnce() {
  checkRunnable();
  auto& c = connection_.impl();
  // The statement is prepared in the transaction it runs in: an autocommit statement costs
  // one transaction, not two.
  StatementTransaction tra(c, connection_.lockTimeout());
  prepare(tra.get());
  int affected = 0;
  fb::guarded(sql_, [&] {
    detail::Status* st = c.status.get();
    Prepared& p = *prepared_;
    p.in.fill(parsed_, params_, c.attachment, tra.get(), sql_, st);
    const bool select = p.type == isc_info_sql_stmt_select || p.type == isc_info_sql_stmt_select_for_upd;
    if (select) {
      // Running a select for its effects (a selectable procedure that writes, say):
      // fetch to the end so that all of it runs.
      IResultSet* rs = p.statement->openCursor(st, tra.get(), p.in.metadata(), p.in.buffer(), p.output, 0);
      try {
        while (rs->fetchNext(st, p.out.data()) == IStatus::RESULT_OK) {
        }
        rs->close(st);
      } catch (...) {
        rs->release();
        throw;
      }
    } else {
      const bool hasOutput = !p.columns.empty();
      p.statement->execute(st, tra.get(), p.in.metadata(), p.in.buffer(), hasOutput ? p.output : nullptr,
                           hasOutput ? p.out.data() : nullptr);
      // Asking the server costs as much as a good part of the write itself.
      affected = p.oneRow ? 1 : static_cast<int>(p.statement->getAffectedRecords(st));
      if (hasOutput) {
        detail::RowStore row(p.columns);
        row.fetch(p.out.data(), c.attachment, tra.get(), st);
        returned_ = row.row(0);
      }
    }
  });
  tra.commit(sql_);
  return affected;
}

void Query::runSelect() {
  // A read outside a transaction is run once more on a new attachment: the first command after
  // the server came back works.
  connection_.onServer([this] { runSelectOnce(); }, [](const Error&) { return true; });
}

void Query::runSelectOnce() {
  checkRunnable();
  auto& c = connection_.impl();
  StatementTransaction tra(c, connection_.lockTimeout(), true);
  prepare(tra.get());
  Prepared& p = *prepared_;
  // A locking select or a procedure writes: never in the read-only transaction.
  if (tra.shared() && p.type != isc_info_sql_stmt_select) tra.leaveShared(c);
  std::unique_ptr<detail::RowStore> rows;
  const auto fetchAll = [&] {
    rows = std::make_unique<detail::RowStore>(p.columns);
    fb::guarded(sql_, [&] {
      detail::Status* st = c.status.get();
      p.in.fill(parsed_, params_, c.attachment, tra.get(), sql_, st);
      IResultSet* rs = p.statement->openCursor(st, tra.get(), p.in.metadata(), p.in.buffer(), p.output, 0);
      try {
        unsigned char* buf = p.out.data();
        while (rs->fetchNext(st, buf) == IStatus::RESULT_OK) {
          rows->fetch(buf, c.attachment, tra.get(), st);
          if (whileFetching) whileFetching();
        }
        rs->close(st);
      } catch (...) {
        rs->release();
        throw;
      }
    });
  };
  try {
    fetchAll();
  } catch (const Error& e) {
    // A selectable procedure that changes data: the read-only transaction refused its first
    // change, so nothing was done; it runs again in a transaction of its own.
    if (!tra.shared() || e.gdsCode() != isc_read_only_trans) throw;
    tra.leaveShared(c);
    fetchAll();
  }
  tra.commit(sql_);
  fields_ = p.fields;
  fieldIndexes_.clear();
  rows_ = std::move(rows);
  readInScope_ = tra.shared() ? c.readScopeSerial : 0;
  unsharedAtRead_ = c.unsharedStatements;
}

bool Query::readByThisReadScope() const {
  const auto& c = connection_.impl();
  return isOpen() && c.readScopes > 0 && readInScope_ == c.readScopeSerial &&
         unsharedAtRead_ == c.unsharedStatements;
}

void Query::open() {
  if (isOpen()) return;
  runSelect();
  state_ = DatasetState::Browse;
  if (afterOpen) afterOpen(*this);
  setRow(0);
}

void Query::close() {
  if (state_ == DatasetState::Inactive) return;
  state_ = DatasetState::Inactive;
  rows_.reset();
  fields_.clear();
  fieldIndexes_.clear();
  editBuffer_.clear();
  modified_.clear();
  row_ = 0;
  eof_ = bof_ = true;
}

void Query::refresh() {
  const int keep = row_;
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) cancel();
  runSelect();
  state_ = DatasetState::Browse;
  if (afterOpen) afterOpen(*this);
  setRow(std::min(keep, recordCount() - 1));
}

void Query::setRow(int row) {
  if (isEmpty()) {
    row_ = 0;
    eof_ = bof_ = true;
  } else {
    row_ = std::clamp(row, 0, recordCount() - 1);
    eof_ = bof_ = false;
  }
  notifyScroll();
}

void Query::notifyScroll() {
  if (afterScroll) afterScroll(*this);
}

void Query::first() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  setRow(0);
}

void Query::last() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  setRow(recordCount() - 1);
}

void Query::next() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  bof_ = false;
  if (isEmpty() || row_ >= recordCount() - 1) {
    eof_ = true;
    return;
  }
  ++row_;
  eof_ = false;
  notifyScroll();
}

void Query::prior() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  eof_ = false;
  if (isEmpty() || row_ == 0) {
    bof_ = true;
    return;
  }
  --row_;
  bof_ = false;
  notifyScroll();
}

void Query::setRecNo(int recNo) {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  setRow(recNo - 1);
}

int Query::fieldIndex(const QString& name) const {
  // A template or a report asks for the same few fields of every row, by the same names.
  if (const auto known = fieldIndexes_.constFind(name); known != fieldIndexes_.constEnd()) return *known;
  int found = -1;
  for (int i = 0; i < fieldCount() && found < 0; ++i)
    if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) found = i;
  if (fieldCount() > 0) fieldIndexes_.insert(name, found);
  return found;
}

QVariant Query::value(int index) const {
  if (index < 0 || index >= fieldCount())
    throw Error(QStringLiteral("Нет поля с номером %1").arg(index), 0, 0, sql_);
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return editBuffer_[index];
  if (isEmpty()) return {};
  return rows_->value(row_, index);
}

QVariant Query::value(const QString& name) const {
  const int i = fieldIndex(name);
  if (i < 0) throw Error(QStringLiteral("Поле «%1» не найдено").arg(name), 0, 0, sql_);
  return value(i);
}

int Query::recordCount() const { return rows_ ? rows_->size() : 0; }

QVariant Query::valueAt(int row, int column) const {
  if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount()) return {};
  return rows_->value(row, column);
}

// ---- editing

void Query::setUpdateTable(const QString& table, const QString& keyField) {
  updateTable_ = table.toUpper();
  keyField_ = keyField.toUpper();
}

void Query::edit() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return;
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"), 0, 0, sql_);
  if (isEmpty()) throw Error(QStringLiteral("Нет записи для изменения"), 0, 0, sql_);
  editBuffer_ = rows_->row(row_);
  modified_.assign(fields_.size(), false);
  editRow_ = row_;
  state_ = DatasetState::Edit;
}

void Query::insert() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"), 0, 0, sql_);
  editBuffer_.assign(fields_.size(), QVariant());
  modified_.assign(fields_.size(), false);
  editRow_ = isEmpty() ? 0 : row_;
  state_ = DatasetState::Insert;
  if (afterInsert) afterInsert(*this);
}

void Query::append() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"), 0, 0, sql_);
  editBuffer_.assign(fields_.size(), QVariant());
  modified_.assign(fields_.size(), false);
  editRow_ = recordCount();
  state_ = DatasetState::Insert;
  if (afterInsert) afterInsert(*this);
}

void Query::setValue(const QString& name, const QVariant& value) {
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert)
    throw Error(QStringLiteral("Набор данных не находится в режиме редактирования"), 0, 0, sql_);
  const int i = fieldIndex(name);
  if (i < 0) throw Error(QStringLiteral("Поле «%1» не найдено").arg(name), 0, 0, sql_);
  editBuffer_[i] = value;
  modified_[i] = true;
}

void Query::cancel() {
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) return;
  editBuffer_.clear();
  modified_.clear();
  state_ = DatasetState::Browse;
  editRow_ = -1;
}

int Query::writeRow(bool inserting) {
  if (updateTable_.isEmpty())
    throw Error(QStringLiteral("Для набора данных не задана таблица изменений"), 0, 0, sql_);
  const QStringList& writable = connection_.writableColumns(updateTable_);
  const int key = fieldIndex(keyField_);
  if (key < 0) throw Error(QStringLiteral("В наборе данных нет ключевого поля %1").arg(keyField_), 0, 0, sql_);

  // A field goes to the column of the same name; a column of the update table itself
  // may be read under another alias.
  auto columnOf = [&](int i) -> QString {
    const Field& f = fields_[i];
    const QString col = f.relation.compare(updateTable_, Qt::CaseInsensitive) == 0 && !f.column.isEmpty()
                            ? f.column.toUpper()
                            : f.name.toUpper();
    return writable.contains(col) ? col : QString();
  };

  Query w(connection_);
  QStringList names;
  QStringList values;
  std::vector<std::pair<QString, QVariant>> vals;
  for (int i = 0; i < fieldCount(); ++i) {
    const QString col = columnOf(i);
    if (col.isEmpty()) continue;
    if (inserting) {
      // Unset fields are left out, so that the columns' defaults apply.
      if (isNull(editBuffer_[i])) continue;
    } else if (!modified_[i] || i == key) {
      continue;
    }
    const QString p = QStringLiteral("P%1").arg(i);
    names << col;
    values << (u':' + p);
    vals.emplace_back(p, editBuffer_[i]);
  }
  QString sql;
  if (inserting) {
    if (names.isEmpty()) throw Error(QStringLiteral("Новая запись пуста"), 0, 0, sql_);
    sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(updateTable_, names.join(u','), values.join(u','));
  } else {
    if (names.isEmpty()) return 0;
    QStringList sets;
    for (qsizetype i = 0; i < names.size(); ++i) sets << names[i] + QStringLiteral(" = ") + values[i];
    sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :KEY_VALUE").arg(updateTable_, sets.join(u','), keyField_);
  }
  w.setSql(sql);
  for (const auto& [p, v] : vals) w.setParam(p, v);
  if (!inserting) w.setParam(QStringLiteral("KEY_VALUE"), rows_->value(editRow_, key));
  const int n = w.execute();
  if (!inserting && n == 0)
    throw Error(QStringLiteral("Запись не найдена: возможно, её удалили на другом рабочем месте."), 0, 0, sql);
  return n;
}

void Query::post() {
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) return;
  const bool inserting = state_ == DatasetState::Insert;
  writeRow(inserting);

  // Read back what the table made of the row: defaults, computed columns.
  const int key = fieldIndex(keyField_);
  std::vector<QVariant> row = editBuffer_;
  QStringList cols;
  std::vector<int> idx;
  for (int i = 0; i < fieldCount(); ++i) {
    const Field& f = fields_[i];
    if (f.relation.compare(updateTable_, Qt::CaseInsensitive) == 0 && !f.column.isEmpty()) {
      cols << f.column.toUpper();
      idx.push_back(i);
    }
  }
  if (!cols.isEmpty() && !isNull(row[key])) {
    Query r(connection_);
    r.setSql(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = :K").arg(cols.join(u','), updateTable_, keyField_));
    r.setParam(QStringLiteral("K"), row[key]);
    r.open();
    if (!r.isEmpty())
      for (size_t j = 0; j < idx.size(); ++j) row[idx[j]] = r.value(static_cast<int>(j));
  }

  int at = editRow_;
  if (inserting) {
    at = std::clamp(editRow_, 0, recordCount());
    rows_->insert(at, std::move(row));
  } else {
    rows_->replace(at, std::move(row));
  }
  editBuffer_.clear();
  modified_.clear();
  editRow_ = -1;
  state_ = DatasetState::Browse;
  row_ = at;
  eof_ = bof_ = false;
  if (rowChanged) rowChanged(at);
}

void Query::remove() {
  if (state_ == DatasetState::Insert) {
    cancel();
    return;
  }
  cancel();
  if (!isOpen() || isEmpty()) throw Error(QStringLiteral("Нет записи для удаления"), 0, 0, sql_);
  if (updateTable_.isEmpty())
    throw Error(QStringLiteral("Для набора данных не задана таблица изменений"), 0, 0, sql_);
  const int key = fieldIndex(keyField_);
  if (key < 0) throw Error(QStringLiteral("В наборе данных нет ключевого поля %1").arg(keyField_), 0, 0, sql_);
  Query w(connection_);
  w.setSql(QStringLiteral("DELETE FROM %1 WHERE %2 = :K").arg(updateTable_, keyField_));
  w.setParam(QStringLiteral("K"), rows_->value(row_, key));
  w.execute();
  const int at = row_;
  rows_->remove(at);
  if (rowChanged) rowChanged(at);
  setRow(std::min(at, recordCount() - 1));
}

}  // namespace db
