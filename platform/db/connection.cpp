#include <ibase.h>

#include <QHash>
#include <QSet>
#include <cmath>
#include <cstring>

#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/db/fbapi.h"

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
  quint64 generation = 0;  // bumped by every attach and detach: prepared statements die with it
  QSet<Query*> queries;
  QHash<QString, QStringList> writable;
};

namespace {

QByteArray encodeSql(const QString& text, const QString& statement) {
  try {
    return cp1251::encode(text);
  } catch (const cp1251::UnmappableError& e) {
    throw Error(QStringLiteral("Текст содержит символ «%1» (U+%2), которого нет в кодировке Windows-1251; "
                               "база данных не может его сохранить.")
                    .arg(e.character())
                    .arg(QString::number(e.character().unicode(), 16).toUpper().rightJustified(4, u'0')),
                0, 0, statement);
  }
}

ITransaction* startTransaction(IAttachment* att, Isolation isolation, int lockTimeout) {
  fb::Status st;
  IXpbBuilder* tpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&st, isc_tpb_write);
  if (isolation == Isolation::ReadCommitted) {
    tpb->insertTag(&st, isc_tpb_read_committed);
    tpb->insertTag(&st, isc_tpb_rec_version);
  } else {
    tpb->insertTag(&st, isc_tpb_concurrency);
  }
  tpb->insertTag(&st, isc_tpb_wait);
  if (lockTimeout > 0) tpb->insertInt(&st, isc_tpb_lock_timeout, lockTimeout);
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

// The transaction a statement runs in: the connection's explicit one, or one of its own
// that commits when the statement succeeded (autocommit).
class StatementTransaction {
 public:
  StatementTransaction(Connection::Impl& c, int lockTimeout) {
    if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
    if (c.explicitTransaction) {
      tra_ = c.explicitTransaction;
    } else {
      tra_ = fb::guarded({}, [&] { return startTransaction(c.attachment, Isolation::ReadCommitted, lockTimeout); });
      own_ = true;
    }
  }
  ~StatementTransaction() {
    if (own_ && tra_) {
      try {
        fb::Status st;
        tra_->rollback(&st);
      } catch (...) {
        tra_->release();
      }
    }
  }
  ITransaction* get() const { return tra_; }
  void commit(const QString& statement) {
    if (!own_) return;
    fb::guarded(statement, [&] {
      fb::Status st;
      tra_->commit(&st);
    });
    tra_ = nullptr;
  }

 private:
  ITransaction* tra_ = nullptr;
  bool own_ = false;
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

Connection::Connection() : d_(std::make_unique<Impl>()) {}

Connection::~Connection() {
  try {
    close();
  } catch (...) {
  }
}

bool Connection::isOpen() const { return d_->attachment != nullptr; }

bool Connection::inTransaction() const { return d_->explicitTransaction != nullptr; }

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
  return fb::guarded({}, [&] {
    fb::Status st;
    IXpbBuilder* dpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    IAttachment* a = nullptr;
    try {
      dpb->insertString(&st, isc_dpb_user_name, fb::toClient(params.user).constData());
      dpb->insertString(&st, isc_dpb_password, fb::toClient(params.password).constData());
      dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1251");
      dpb->insertInt(&st, isc_dpb_sql_dialect, 1);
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
  params_ = params;
  if (afterConnect) afterConnect();
}

void Connection::create(const ConnectParams& params, int pageSize) {
  close();
  d_->attachment = attach(params, true, pageSize);
  ++d_->generation;
  d_->writable.clear();
  params_ = params;
  if (afterConnect) afterConnect();
}

void Connection::close() {
  if (!d_->attachment) return;
  for (Query* q : std::as_const(d_->queries)) q->releaseStatement();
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
  if (!d_->attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
  for (Query* q : std::as_const(d_->queries)) q->releaseStatement();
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

// ---------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& connection, Isolation isolation) : connection_(connection) {
  auto& c = connection_.impl();
  if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"));
  if (c.explicitTransaction) throw Error(QStringLiteral("Транзакция уже начата"));
  c.explicitTransaction =
      fb::guarded({}, [&] { return startTransaction(c.attachment, isolation, connection_.lockTimeout()); });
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
  fb::guarded({}, [&] {
    fb::Status st;
    c.explicitTransaction->commit(&st);
  });
  c.explicitTransaction = nullptr;
  active_ = false;
}

void Transaction::rollback() {
  if (!active_) return;
  auto& c = connection_.impl();
  active_ = false;
  ITransaction* tra = std::exchange(c.explicitTransaction, nullptr);
  if (!tra) return;  // the connection was closed, which rolled it back
  try {
    fb::Status st;
    tra->rollback(&st);
  } catch (const FbException& e) {
    tra->release();
    fb::raise(e);
  }
}

// ---------------------------------------------------------------------------------------
// Query

struct Query::Prepared {
  IStatement* statement = nullptr;
  IMessageMetadata* input = nullptr;
  IMessageMetadata* output = nullptr;
  unsigned type = 0;
  quint64 generation = 0;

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

namespace {

// ---- values into a message

QByteArray readBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id) {
  fb::Status st;
  IBlob* blob = att->openBlob(&st, tra, &id, 0, nullptr);
  QByteArray data;
  try {
    char buf[32768];
    for (;;) {
      unsigned len = 0;
      const int rc = blob->getSegment(&st, sizeof buf, buf, &len);
      if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
        data.append(buf, len);
      else
        break;
    }
    blob->close(&st);
  } catch (...) {
    blob->release();
    throw;
  }
  return data;
}

ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const QByteArray& data) {
  fb::Status st;
  ISC_QUAD id{};
  IBlob* blob = att->createBlob(&st, tra, &id, 0, nullptr);
  try {
    qsizetype pos = 0;
    while (pos < data.size()) {
      const auto chunk = static_cast<unsigned>(std::min<qsizetype>(32000, data.size() - pos));
      blob->putSegment(&st, chunk, data.constData() + pos);
      pos += chunk;
    }
    blob->close(&st);
  } catch (...) {
    blob->release();
    throw;
  }
  return id;
}

ISC_TIMESTAMP encodeTimestamp(const QDateTime& dt) {
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(dt.date().toJulianDay() - fb::kFirebirdEpochJulianDay);
  const QTime t = dt.time();
  ts.timestamp_time = static_cast<ISC_TIME>(((t.hour() * 60 + t.minute()) * 60 + t.second()) * 10000 +
                                            t.msec() * 10);
  return ts;
}

QDateTime decodeTimestamp(ISC_DATE date, ISC_TIME time) {
  const QDate d = QDate::fromJulianDay(static_cast<qint64>(date) + fb::kFirebirdEpochJulianDay);
  const unsigned ms = time / 10;
  return makeDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

enum class InKind { Null, Text, Int, Float, Stamp, Blob, Bool };

struct InValue {
  InKind kind = InKind::Null;
  QByteArray bytes;
  qint64 i = 0;
  double f = 0;
  QDateTime stamp;
  bool b = false;
};

InValue classify(const QVariant& v, unsigned serverType, const QString& statement) {
  InValue out;
  if (isNull(v)) return out;
  const bool blob = serverType == SQL_BLOB;
  switch (v.typeId()) {
    case QMetaType::Bool:
      if (blob) break;
      out.kind = serverType == SQL_BOOLEAN ? InKind::Bool : InKind::Int;
      out.b = v.toBool();
      out.i = out.b ? 1 : 0;
      return out;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      if (blob) break;
      out.kind = InKind::Int;
      out.i = v.toLongLong();
      return out;
    case QMetaType::Double:
    case QMetaType::Float:
      if (blob) break;
      out.kind = InKind::Float;
      out.f = v.toDouble();
      return out;
    case QMetaType::QDateTime:
      if (blob) break;
      out.kind = InKind::Stamp;
      out.stamp = v.toDateTime();
      return out;
    case QMetaType::QDate:
      if (blob) break;
      out.kind = InKind::Stamp;
      out.stamp = makeDateTime(v.toDate());
      return out;
    case QMetaType::QTime:
      if (blob) break;
      // A time alone is a moment of the day zero, as the earlier program kept it.
      out.kind = InKind::Stamp;
      out.stamp = makeDateTime(QDate(1899, 12, 30), v.toTime());
      return out;
    case QMetaType::QByteArray:
      out.kind = blob ? InKind::Blob : InKind::Text;
      out.bytes = v.toByteArray();
      return out;
    default:
      break;
  }
  out.kind = blob ? InKind::Blob : InKind::Text;
  out.bytes = encodeSql(v.toString(), statement);
  return out;
}

struct InputMessage {
  IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> buffer;
  ~InputMessage() {
    if (meta) meta->release();
  }
};

void buildInput(InputMessage& msg, IMessageMetadata* serverMeta, const ParsedSql& parsed,
                const std::vector<std::pair<QString, QVariant>>& params, IAttachment* att, ITransaction* tra,
                const QString& statement) {
  fb::Status st;
  const unsigned count = serverMeta->getCount(&st);
  if (count == 0) return;
  if (count != static_cast<unsigned>(parsed.positions.size()))
    throw Error(QStringLiteral("Число параметров запроса (%1) не совпадает с ожидаемым сервером (%2)")
                    .arg(parsed.positions.size())
                    .arg(count),
                0, 0, statement);

  std::vector<InValue> values(count);
  IMetadataBuilder* builder = serverMeta->getBuilder(&st);
  try {
    for (unsigned i = 0; i < count; ++i) {
      QVariant v;
      for (const auto& [name, value] : params)
        if (name == parsed.positions[static_cast<qsizetype>(i)]) {
          v = value;
          break;
        }
      const unsigned serverType = serverMeta->getType(&st, i) & ~1u;
      values[i] = classify(v, serverType, statement);
      switch (values[i].kind) {
        case InKind::Null:
        case InKind::Blob:
          break;  // the server's own description
        case InKind::Text:
          builder->setType(&st, i, SQL_VARYING);
          builder->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(1, values[i].bytes.size())));
          builder->setCharSet(&st, i, fb::kWin1251);
          builder->setScale(&st, i, 0);
          break;
        case InKind::Int:
          builder->setType(&st, i, SQL_INT64);
          builder->setLength(&st, i, sizeof(ISC_INT64));
          builder->setScale(&st, i, 0);
          break;
        case InKind::Float:
          builder->setType(&st, i, SQL_DOUBLE);
          builder->setLength(&st, i, sizeof(double));
          builder->setScale(&st, i, 0);
          break;
        case InKind::Stamp:
          builder->setType(&st, i, SQL_TIMESTAMP);
          builder->setLength(&st, i, sizeof(ISC_TIMESTAMP));
          builder->setScale(&st, i, 0);
          break;
        case InKind::Bool:
          builder->setType(&st, i, SQL_BOOLEAN);
          builder->setLength(&st, i, 1);
          break;
      }
    }
    msg.meta = builder->getMetadata(&st);
  } catch (...) {
    builder->release();
    throw;
  }
  builder->release();

  msg.buffer.assign(msg.meta->getMessageLength(&st), 0);
  unsigned char* buf = msg.buffer.data();
  for (unsigned i = 0; i < count; ++i) {
    const InValue& v = values[i];
    auto* nullFlag = reinterpret_cast<short*>(buf + msg.meta->getNullOffset(&st, i));
    unsigned char* p = buf + msg.meta->getOffset(&st, i);
    *nullFlag = v.kind == InKind::Null ? -1 : 0;
    switch (v.kind) {
      case InKind::Null:
        break;
      case InKind::Text: {
        const auto len = static_cast<unsigned short>(v.bytes.size());
        std::memcpy(p, &len, sizeof len);
        std::memcpy(p + sizeof len, v.bytes.constData(), len);
        break;
      }
      case InKind::Int:
        std::memcpy(p, &v.i, sizeof(ISC_INT64));
        break;
      case InKind::Float:
        std::memcpy(p, &v.f, sizeof(double));
        break;
      case InKind::Stamp: {
        const ISC_TIMESTAMP ts = encodeTimestamp(v.stamp);
        std::memcpy(p, &ts, sizeof ts);
        break;
      }
      case InKind::Bool:
        *p = v.b ? 1 : 0;
        break;
      case InKind::Blob: {
        const ISC_QUAD id = writeBlob(att, tra, v.bytes);
        std::memcpy(p, &id, sizeof id);
        break;
      }
    }
  }
}

// ---- values out of a message

FieldKind kindOf(unsigned type, int scale, int subType, unsigned charSet) {
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
      return scale < 0 ? FieldKind::Float : FieldKind::Integer;
    case SQL_INT64:
      return scale < 0 ? FieldKind::Float : FieldKind::BigInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return FieldKind::Float;
    case SQL_TEXT:
    case SQL_VARYING:
      return charSet == fb::kOctets ? FieldKind::BinaryBlob : FieldKind::Text;
    case SQL_BLOB:
      return subType == 1 ? FieldKind::TextBlob : FieldKind::BinaryBlob;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return FieldKind::DateTime;
    case SQL_BOOLEAN:
      return FieldKind::Boolean;
    default:
      return FieldKind::Other;
  }
}

template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double scaled(qint64 v, int scale) { return scale < 0 ? static_cast<double>(v) / std::pow(10.0, -scale) : v; }

struct OutColumn {
  unsigned type;
  int scale;
  int subType;
  unsigned charSet;
  unsigned length;
  unsigned offset;
  unsigned nullOffset;
};

QVariant decodeValue(const OutColumn& c, const unsigned char* buf, IAttachment* att, ITransaction* tra) {
  if (load<short>(buf + c.nullOffset) != 0) return {};
  const unsigned char* p = buf + c.offset;
  switch (c.type) {
    case SQL_TEXT: {
      if (c.charSet == fb::kOctets) return QByteArray(reinterpret_cast<const char*>(p), c.length);
      qsizetype n = c.length;
      while (n > 0 && p[n - 1] == ' ') --n;  // CHAR pads with blanks; nobody wants them back
      return cp1251::decode(reinterpret_cast<const char*>(p), n);
    }
    case SQL_VARYING: {
      const auto len = load<unsigned short>(p);
      const char* s = reinterpret_cast<const char*>(p + sizeof(unsigned short));
      if (c.charSet == fb::kOctets) return QByteArray(s, len);
      return cp1251::decode(s, len);
    }
    case SQL_SHORT: {
      const auto v = load<short>(p);
      return c.scale < 0 ? QVariant(scaled(v, c.scale)) : QVariant(static_cast<int>(v));
    }
    case SQL_LONG: {
      const auto v = load<ISC_LONG>(p);
      return c.scale < 0 ? QVariant(scaled(v, c.scale)) : QVariant(static_cast<int>(v));
    }
    case SQL_INT64: {
      const auto v = load<ISC_INT64>(p);
      return c.scale < 0 ? QVariant(scaled(v, c.scale)) : QVariant(static_cast<qlonglong>(v));
    }
    case SQL_FLOAT:
      return static_cast<double>(load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return load<double>(p);
    case SQL_TIMESTAMP: {
      const auto ts = load<ISC_TIMESTAMP>(p);
      return decodeTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE:
      return decodeTimestamp(load<ISC_DATE>(p), 0);
    case SQL_TYPE_TIME:
      return decodeTimestamp(static_cast<ISC_DATE>(QDate(1899, 12, 30).toJulianDay() - fb::kFirebirdEpochJulianDay),
                             load<ISC_TIME>(p));
    case SQL_BOOLEAN:
      return *p != 0;
    case SQL_BLOB: {
      const QByteArray data = readBlob(att, tra, load<ISC_QUAD>(p));
      if (c.subType == 1) return cp1251::decode(data);
      return data;
    }
    default:
      return {};
  }
}

}  // namespace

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

void Query::setParam(const QString& name, const QVariant& value) {
  const QString key = name.toUpper();
  for (auto& p : params_)
    if (p.first == key) {
      p.second = value;
      return;
    }
  params_.emplace_back(key, value);
}

QVariant Query::param(const QString& name) const {
  const QString key = name.toUpper();
  for (const auto& p : params_)
    if (p.first == key) return p.second;
  return {};
}

void Query::clearParams() { params_.clear(); }

void Query::prepare() {
  auto& c = connection_.impl();
  if (prepared_ && prepared_->generation == c.generation) return;
  prepared_.reset();
  if (!c.attachment) throw Error(QStringLiteral("Нет подключения к базе данных"), 0, 0, sql_);
  if (sql_.trimmed().isEmpty()) throw Error(QStringLiteral("Текст запроса пуст"));
  const QByteArray text = encodeSql(parsed_.text, sql_);
  StatementTransaction tra(c, connection_.lockTimeout());
  auto p = std::make_unique<Prepared>();
  fb::guarded(sql_, [&] {
    fb::Status st;
    p->statement = c.attachment->prepare(&st, tra.get(), static_cast<unsigned>(text.size()), text.constData(), 1,
                                         IStatement::PREPARE_PREFETCH_METADATA);
    p->type = p->statement->getType(&st);
    p->input = p->statement->getInputMetadata(&st);
    p->output = p->statement->getOutputMetadata(&st);
  });
  tra.commit(sql_);
  p->generation = c.generation;
  prepared_ = std::move(p);
}

int Query::execute() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) cancel();
  prepare();
  auto& c = connection_.impl();
  StatementTransaction tra(c, connection_.lockTimeout());
  int affected = 0;
  fb::guarded(sql_, [&] {
    fb::Status st;
    InputMessage in;
    buildInput(in, prepared_->input, parsed_, params_, c.attachment, tra.get(), sql_);
    IMessageMetadata* inMeta = in.meta ? in.meta : nullptr;
    void* inBuf = in.buffer.empty() ? nullptr : in.buffer.data();
    const bool select = prepared_->type == isc_info_sql_stmt_select ||
                        prepared_->type == isc_info_sql_stmt_select_for_upd;
    if (select) {
      // Running a select for its effects (a selectable procedure that writes, say):
      // fetch to the end so that all of it runs.
      std::vector<unsigned char> out(prepared_->output->getMessageLength(&st));
      IResultSet* rs =
          prepared_->statement->openCursor(&st, tra.get(), inMeta, inBuf, prepared_->output, 0);
      try {
        while (rs->fetchNext(&st, out.data()) == IStatus::RESULT_OK) {
        }
        rs->close(&st);
      } catch (...) {
        rs->release();
        throw;
      }
    } else {
      const bool hasOutput = prepared_->output->getCount(&st) > 0;
      std::vector<unsigned char> out(hasOutput ? prepared_->output->getMessageLength(&st) : 0);
      prepared_->statement->execute(&st, tra.get(), inMeta, inBuf, hasOutput ? prepared_->output : nullptr,
                                    hasOutput ? out.data() : nullptr);
      const ISC_UINT64 n = prepared_->statement->getAffectedRecords(&st);
      affected = static_cast<int>(n);
    }
  });
  tra.commit(sql_);
  return affected;
}

void Query::runSelect() {
  prepare();
  auto& c = connection_.impl();
  StatementTransaction tra(c, connection_.lockTimeout());
  std::vector<Field> fields;
  std::vector<std::vector<QVariant>> rows;
  fb::guarded(sql_, [&] {
    fb::Status st;
    IMessageMetadata* om = prepared_->output;
    const unsigned n = om->getCount(&st);
    std::vector<OutColumn> cols(n);
    fields.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      OutColumn& oc = cols[i];
      oc.type = om->getType(&st, i) & ~1u;
      oc.scale = om->getScale(&st, i);
      oc.subType = om->getSubType(&st, i);
      oc.charSet = om->getCharSet(&st, i);
      oc.length = om->getLength(&st, i);
      oc.offset = om->getOffset(&st, i);
      oc.nullOffset = om->getNullOffset(&st, i);
      Field& f = fields[i];
      const char* alias = om->getAlias(&st, i);
      const char* rel = om->getRelation(&st, i);
      const char* col = om->getField(&st, i);
      f.name = cp1251::decode(alias, static_cast<qsizetype>(std::strlen(alias)));
      f.relation = cp1251::decode(rel, static_cast<qsizetype>(std::strlen(rel)));
      f.column = cp1251::decode(col, static_cast<qsizetype>(std::strlen(col)));
      if (f.name.isEmpty()) f.name = f.column;
      f.kind = kindOf(oc.type, oc.scale, oc.subType, oc.charSet);
      f.sqlType = oc.type;
      f.scale = oc.scale;
      f.length = oc.length;
    }
    InputMessage in;
    buildInput(in, prepared_->input, parsed_, params_, c.attachment, tra.get(), sql_);
    std::vector<unsigned char> buf(om->getMessageLength(&st));
    IResultSet* rs = prepared_->statement->openCursor(&st, tra.get(), in.meta, in.buffer.empty() ? nullptr : in.buffer.data(),
                                                      om, 0);
    try {
      while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK) {
        std::vector<QVariant> row(n);
        for (unsigned i = 0; i < n; ++i) row[i] = decodeValue(cols[i], buf.data(), c.attachment, tra.get());
        rows.push_back(std::move(row));
      }
      rs->close(&st);
    } catch (...) {
      rs->release();
      throw;
    }
  });
  tra.commit(sql_);
  fields_ = std::move(fields);
  rows_ = std::move(rows);
}

void Query::open() {
  if (isOpen()) return;
  runSelect();
  state_ = DatasetState::Browse;
  setRow(0);
}

void Query::close() {
  if (state_ == DatasetState::Inactive) return;
  state_ = DatasetState::Inactive;
  rows_.clear();
  fields_.clear();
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
  setRow(std::min(keep, recordCount() - 1));
}

void Query::setRow(int row) {
  if (rows_.empty()) {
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
  if (rows_.empty() || row_ >= recordCount() - 1) {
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
  if (rows_.empty() || row_ == 0) {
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
  for (int i = 0; i < fieldCount(); ++i)
    if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant Query::value(int index) const {
  if (index < 0 || index >= fieldCount())
    throw Error(QStringLiteral("Нет поля с номером %1").arg(index), 0, 0, sql_);
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return editBuffer_[index];
  if (rows_.empty()) return {};
  return rows_[row_][index];
}

QVariant Query::value(const QString& name) const {
  const int i = fieldIndex(name);
  if (i < 0) throw Error(QStringLiteral("Поле «%1» не найдено").arg(name), 0, 0, sql_);
  return value(i);
}

QVariant Query::valueAt(int row, int column) const {
  if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount()) return {};
  return rows_[row][column];
}

// ---- editing

void Query::setUpdateTable(const QString& table, const QString& keyField) {
  updateTable_ = table.toUpper();
  keyField_ = keyField.toUpper();
}

void Query::edit() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return;
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"), 0, 0, sql_);
  if (rows_.empty()) throw Error(QStringLiteral("Нет записи для изменения"), 0, 0, sql_);
  editBuffer_ = rows_[row_];
  modified_.assign(fields_.size(), false);
  editRow_ = row_;
  state_ = DatasetState::Edit;
}

void Query::insert() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) post();
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"), 0, 0, sql_);
  editBuffer_.assign(fields_.size(), QVariant());
  modified_.assign(fields_.size(), false);
  editRow_ = rows_.empty() ? 0 : row_;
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
  if (!inserting) w.setParam(QStringLiteral("KEY_VALUE"), rows_[editRow_][key]);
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
    rows_.insert(rows_.begin() + at, std::move(row));
  } else {
    rows_[at] = std::move(row);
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
  if (!isOpen() || rows_.empty()) throw Error(QStringLiteral("Нет записи для удаления"), 0, 0, sql_);
  if (updateTable_.isEmpty())
    throw Error(QStringLiteral("Для набора данных не задана таблица изменений"), 0, 0, sql_);
  const int key = fieldIndex(keyField_);
  if (key < 0) throw Error(QStringLiteral("В наборе данных нет ключевого поля %1").arg(keyField_), 0, 0, sql_);
  Query w(connection_);
  w.setSql(QStringLiteral("DELETE FROM %1 WHERE %2 = :K").arg(updateTable_, keyField_));
  w.setParam(QStringLiteral("K"), rows_[row_][key]);
  w.execute();
  const int at = row_;
  rows_.erase(rows_.begin() + at);
  if (rowChanged) rowChanged(at);
  setRow(std::min(at, recordCount() - 1));
}

}  // namespace db
