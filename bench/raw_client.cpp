/*
 * Runs SQL through the Firebird client's object interface with little in between, giving times
 * that other access layers can be compared with. attach() opens or creates the database and fills
 * Impl, whose attachment and single status object serve the later calls. Writes run in a
 * transaction of their own; read() does too, unless beginReads() has opened a shared one, which
 * lasts until endReads(). Rows read are decoded and folded into counts and a checksum, not kept.
 * When a call fails, it first gives back what it had opened, then raise() turns the client's
 * exception into Error.
 */
#include "bench/raw_client.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IBlob;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IUtil;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

namespace rawfb {

namespace {

// The static is initialised on the first call and the same pointer is returned from then on.
IMaster* master() {
  static IMaster* m = Firebird::fb_get_master_interface();
  return m;
}

IUtil* util() {
  static IUtil* u = master()->getUtilInterface();
  return u;
}

// Windows-1251 bytes 0x80..0xFF in UTF-16; 0x98, which Windows leaves unassigned, as U+0098.
constexpr char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Formats the status into a local buffer, so the message is limited to its 2048 bytes. It never
// returns: a caller has to roll back and release its handles before calling it.
[[noreturn]] void raise(const FbException& e) {
  char text[2048];
  util()->formatStatus(text, sizeof text, e.getStatus());
  throw Error(text);
}

// One status object for all calls of a connection, as a plain client program keeps it.
class Status {
 public:
  // The wrapper works on status_, so status_ must stay declared first, as members are initialised
  // in declaration order. The wrapper throws FbException when a call leaves an error, which is why
  // calls here have no result checks.
  Status() : status_(master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* status_;
  ThrowStatusWrapper wrapper_;
};

// Copies the bytes instead of casting the pointer, so the value need not be aligned in the message
// buffer.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes exactly sizeof(T) bytes, so callers cast to the column's own type first: a short fills
// two bytes, an ISC_INT64 eight.
template <class T>
void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Returns 1 for zero or a negative n. Firebird gives decimals a negative scale, so callers pass
// -scale: scale -2 becomes 100.
double power10(int n) {
  double r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

}  // namespace

Value Value::integer(std::int64_t v) {
  Value r;
  r.kind = Kind::Int;
  r.i = v;
  return r;
}

Value Value::real(double v) {
  Value r;
  r.kind = Kind::Double;
  r.d = v;
  return r;
}

// Takes bytes already in Windows-1251, the character set of the connection; nothing converts them
// on the way to the server.
Value Value::string(std::string cp1251) {
  Value r;
  r.kind = Kind::Text;
  r.text = std::move(cp1251);
  return r;
}

// Only stores the parts. They are encoded when bind() meets a date or time parameter, which
// accepts no other kind of value.
Value Value::timestamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                       unsigned msec) {
  Value r;
  r.kind = Kind::Timestamp;
  r.year = year;
  r.month = month;
  r.day = day;
  r.hour = hour;
  r.minute = minute;
  r.second = second;
  r.msec = msec;
  return r;
}

struct Connection::Impl {
  Status status;
  // Stays null until attach() succeeds, and the destructor then has nothing to close.
  IAttachment* attachment = nullptr;
  ITransaction* reads = nullptr;  // between beginReads() and endReads()

  // The shared transaction has to end before the detach, because Firebird refuses to detach with
  // one open. A successful detach also frees the interface, so release() is called only when it
  // fails. No client exception may leave the destructor.
  ~Impl() {
    if (!attachment) return;
    if (reads) rollbackQuietly(reads, status);
    try {
      attachment->detach(status.get());
    } catch (const FbException&) {
      attachment->release();
    }
  }

  // Starts a read-write, read-committed transaction that waits up to five seconds for a lock held
  // by another one. execute(), insert() and an unshared read() use it.
  ITransaction* start() {
    IXpbBuilder* tpb = util()->getXpbBuilder(status.get(), IXpbBuilder::TPB, nullptr, 0);
    tpb->insertTag(status.get(), isc_tpb_write);
    tpb->insertTag(status.get(), isc_tpb_read_committed);
    tpb->insertTag(status.get(), isc_tpb_rec_version);
    tpb->insertTag(status.get(), isc_tpb_wait);
    tpb->insertInt(status.get(), isc_tpb_lock_timeout, 5);
    ITransaction* tra = attachment->startTransaction(status.get(), tpb->getBufferLength(status.get()),
                                                     tpb->getBuffer(status.get()));
    // The parameter buffer belongs to the builder, so it can go only after startTransaction() has
    // used it.
    tpb->dispose();
    return tra;
  }

  // The read-only counterpart for beginReads(); with nowait, a lock conflict is reported at once
  // instead of waited for.
  ITransaction* startRead() {
    IXpbBuilder* tpb = util()->getXpbBuilder(status.get(), IXpbBuilder::TPB, nullptr, 0);
    tpb->insertTag(status.get(), isc_tpb_read);
    tpb->insertTag(status.get(), isc_tpb_read_committed);
    tpb->insertTag(status.get(), isc_tpb_rec_version);
    tpb->insertTag(status.get(), isc_tpb_nowait);
    ITransaction* tra = attachment->startTransaction(status.get(), tpb->getBufferLength(status.get()),
                                                     tpb->getBuffer(status.get()));
    tpb->dispose();
    return tra;
  }

  // For paths where an error is already on its way or none may escape, so a failed rollback is
  // swallowed. A successful one frees the interface; otherwise release() does.
  static void rollbackQuietly(ITransaction* tra, Status& st) {
    try {
      tra->rollback(st.get());
    } catch (const FbException&) {
      tra->release();
    }
  }
};

namespace {

// Fills d.attachment or throws Error, leaving it null. forcedWrites and pageSize are used only
// when createNew is set.
void attach(Connection::Impl& d, const ConnectParams& params, bool createNew, bool forcedWrites, int pageSize) {
  ThrowStatusWrapper* st = d.status.get();
  // Starts null so that the handler can tell whether there is a builder to dispose of.
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st, isc_dpb_user_name, params.user.c_str());
    dpb->insertString(st, isc_dpb_password, params.password.c_str());
    // Makes the server send text as one byte per character, which the kHigh table in read() relies
    // on.
    dpb->insertString(st, isc_dpb_lc_ctype, "WIN1251");
    // Must agree with the dialect argument 1 that execute(), insert() and read() pass with their
    // statements.
    dpb->insertInt(st, isc_dpb_sql_dialect, 1);
    if (createNew) {
      // The tag above sets the dialect of this connection; this one is stored in the new database.
      dpb->insertInt(st, isc_dpb_set_db_sql_dialect, 1);
      dpb->insertString(st, isc_dpb_set_db_charset, "WIN1251");
      dpb->insertInt(st, isc_dpb_page_size, pageSize);
      dpb->insertInt(st, isc_dpb_force_write, forcedWrites ? 1 : 0);
    }
    // Tells the client that the database path is in UTF-8.
    dpb->insertTag(st, isc_dpb_utf8_filename);
    static Firebird::IProvider* provider = master()->getDispatcher();
    d.attachment = createNew ? provider->createDatabase(st, params.database.c_str(), dpb->getBufferLength(st),
                                                        dpb->getBuffer(st))
                             : provider->attachDatabase(st, params.database.c_str(), dpb->getBufferLength(st),
                                                        dpb->getBuffer(st));
    dpb->dispose();
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    raise(e);
  }
}

// Writes one value into a parameter of the server's own description.
void bind(const Value& v, unsigned type, int scale, unsigned length, unsigned char* p, short* null,
          IAttachment* att, ITransaction* tra, ThrowStatusWrapper* st) {
  using K = Value::Kind;
  *null = v.kind == K::Null ? -1 : 0;
  // The indicator alone marks the null; the value bytes may still hold the previous row's data.
  if (v.kind == K::Null) return;
  // Firebird keeps a decimal as an integer with a scale, so at scale -2 the integer 5 is stored as
  // 500. Doubles are rounded, not cut: 0.29 * 100 comes out just under 29 and would otherwise be
  // stored as 28.
  auto integral = [&]() -> std::int64_t {
    if (v.kind == K::Double) return std::llround(v.d * power10(-scale));
    return scale < 0 ? v.i * static_cast<std::int64_t>(power10(-scale)) : v.i;
  };
  // A return means the value was written; a break leads to the throw at the end.
  switch (type) {
    case SQL_SHORT:
      store(p, static_cast<short>(integral()));
      return;
    case SQL_LONG:
      store(p, static_cast<ISC_LONG>(integral()));
      return;
    case SQL_INT64:
      store(p, static_cast<ISC_INT64>(integral()));
      return;
    case SQL_BOOLEAN:
      *p = v.i != 0;
      return;
    case SQL_FLOAT:
      store(p, static_cast<float>(v.kind == K::Double ? v.d : static_cast<double>(v.i)));
      return;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      store(p, v.kind == K::Double ? v.d : static_cast<double>(v.i));
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: {
      if (v.kind != K::Timestamp) break;
      const ISC_DATE date = util()->encodeDate(v.year, v.month, v.day);
      // Firebird counts time in ten-thousandths of a second, so 250 ms is passed as 2500.
      const ISC_TIME time = util()->encodeTime(v.hour, v.minute, v.second, v.msec * 10);
      if (type == SQL_TIMESTAMP) {
        // A timestamp is the date followed directly by the time.
        store(p, date);
        store(p + sizeof(ISC_DATE), time);
      } else if (type == SQL_TYPE_DATE) {
        store(p, date);
      } else {
        store(p, time);
      }
      return;
    }
    case SQL_VARYING:
      if (v.kind != K::Text) break;
      // The length is in bytes and is checked before copying, so a long text cannot run into the
      // next parameter's place in the buffer.
      if (v.text.size() > length) throw Error("string right truncation");
      // VARCHAR data starts with a two-byte length. Bytes beyond it are ignored, so no padding is
      // needed.
      store(p, static_cast<unsigned short>(v.text.size()));
      std::memcpy(p + sizeof(unsigned short), v.text.data(), v.text.size());
      return;
    case SQL_TEXT:
      if (v.kind != K::Text) break;
      if (v.text.size() > length) throw Error("string right truncation");
      std::memcpy(p, v.text.data(), v.text.size());
      // CHAR has no length prefix, so the rest is blanked: "AB" in a CHAR(5) gets three spaces.
      // Without this, the end of the previous row's text would remain.
      std::memset(p + v.text.size(), ' ', length - v.text.size());
      return;
    // The message carries only the blob's id; the contents are written first, in the transaction
    // that will insert the row.
    case SQL_BLOB: {
      if (v.kind != K::Text) break;
      ISC_QUAD id{};
      IBlob* blob = att->createBlob(st, tra, &id, 0, nullptr);
      for (std::size_t pos = 0; pos < v.text.size();) {
        // Splits the text into segments of at most 32000 bytes: 70000 bytes go as 32000, 32000 and
        // 6000. An empty text makes a blob with no segments.
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(32000, v.text.size() - pos));
        blob->putSegment(st, chunk, v.text.data() + pos);
        pos += chunk;
      }
      blob->close(st);
      store(p, id);
      return;
    }
    default:
      break;
  }
  // Reached for a type not handled above or a value of the wrong kind. This is not an FbException,
  // so insert() catches it in its general handler.
  throw Error("a parameter value does not fit the parameter's type");
}

}  // namespace

// If attach() throws, d_ is already built and is destroyed with a null attachment, so no detach is
// tried.
Connection::Connection(const ConnectParams& params) : d_(std::make_unique<Impl>()) {
  attach(*d_, params, false, true, 0);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::create(const ConnectParams& params, bool forcedWrites, int pageSize) {
  std::unique_ptr<Connection> c(new Connection());
  c->d_ = std::make_unique<Impl>();
  attach(*c->d_, params, true, forcedWrites, pageSize);
  return c;
}

// For statements without parameters or a result set. Each commits on its own, so what it changed
// is visible to the next one.
void Connection::execute(const std::string& sql) {
  ThrowStatusWrapper* st = d_->status.get();
  ITransaction* tra = nullptr;
  try {
    tra = d_->start();
    d_->attachment->execute(st, tra, static_cast<unsigned>(sql.size()), sql.c_str(), 1, nullptr, nullptr, nullptr,
                            nullptr);
    tra->commit(st);
  } catch (const FbException& e) {
    // The exception holds its own copy of the status, so rolling back through the shared status
    // object does not lose the message. tra is null if the start itself failed.
    if (tra) Impl::rollbackQuietly(tra, d_->status);
    raise(e);
  }
}

// Prepares once and runs the statement for each row in a single transaction, so a failure at any
// row leaves none of them in the database. Returns the number of rows written.
std::size_t Connection::insert(const std::string& sql, const std::vector<Row>& rows) {
  ThrowStatusWrapper* st = d_->status.get();
  ITransaction* tra = nullptr;
  IStatement* stmt = nullptr;
  IMessageMetadata* meta = nullptr;
  std::size_t written = 0;
  try {
    tra = d_->start();
    stmt = d_->attachment->prepare(st, tra, static_cast<unsigned>(sql.size()), sql.c_str(), 1,
                                   IStatement::PREPARE_PREFETCH_METADATA);
    meta = stmt->getInputMetadata(st);
    const unsigned count = meta->getCount(st);
    struct Param {
      unsigned type;
      int scale;
      unsigned length, offset, nullOffset;
    };
    std::vector<Param> params(count);
    // The descriptions are read once, not per row. The lowest bit of a type only says that it may
    // be null; clearing it lets bind() compare with the plain SQL_ constants.
    for (unsigned i = 0; i < count; ++i)
      params[i] = {meta->getType(st, i) & ~1u, meta->getScale(st, i), meta->getLength(st, i), meta->getOffset(st, i),
                   meta->getNullOffset(st, i)};
    // One message buffer serves all rows; bind() writes each value and its null flag at the
    // offsets the server gave.
    std::vector<unsigned char> buffer(meta->getMessageLength(st));
    for (const Row& row : rows) {
      if (row.size() != count) throw Error("a row does not have one value per parameter");
      for (unsigned i = 0; i < count; ++i) {
        const Param& p = params[i];
        bind(row[i], p.type, p.scale, p.length, buffer.data() + p.offset,
             reinterpret_cast<short*>(buffer.data() + p.nullOffset), d_->attachment, tra, st);
      }
      stmt->execute(st, tra, meta, buffer.data(), nullptr, nullptr);
      ++written;
    }
    // Each handle is set to null as soon as it is given back, so if a later step here throws, the
    // handlers do not release it twice. free() and commit() release their interfaces on success.
    meta->release();
    meta = nullptr;
    stmt->free(st);
    stmt = nullptr;
    tra->commit(st);
    tra = nullptr;
  } catch (const FbException& e) {
    if (meta) meta->release();
    if (stmt) stmt->release();
    if (tra) Impl::rollbackQuietly(tra, d_->status);
    raise(e);
  } catch (...) {
    // Covers exceptions that are not from the client, such as Error from bind() or from the row
    // size check. The cleanup is the same and the original exception goes on unchanged.
    if (meta) meta->release();
    if (stmt) stmt->release();
    if (tra) Impl::rollbackQuietly(tra, d_->status);
    throw;
  }
  return written;
}

// Until endReads(), each read() uses this one transaction instead of starting its own. A second
// call without endReads() changes nothing.
void Connection::beginReads() {
  if (d_->reads) return;
  try {
    d_->reads = d_->startRead();
  } catch (const FbException& e) {
    raise(e);
  }
}

void Connection::endReads() {
  ITransaction* tra = d_->reads;
  // Cleared before the commit, so even if that fails, neither a later read() nor the destructor
  // touches the ended transaction.
  d_->reads = nullptr;
  if (!tra) return;
  try {
    tra->commit(d_->status.get());
  } catch (const FbException& e) {
    Impl::rollbackQuietly(tra, d_->status);
    raise(e);
  }
}

// Asks through an information request, which starts no transaction, so the difference between two
// calls counts only what ran between them.
std::int64_t Connection::nextTransaction() {
  const unsigned char items[] = {isc_info_next_transaction, isc_info_end};
  unsigned char buf[32] = {};
  try {
    d_->attachment->getInfo(d_->status.get(), sizeof items, items, sizeof buf, buf);
  } catch (const FbException& e) {
    raise(e);
  }
  if (buf[0] != isc_info_next_transaction) return 0;
  // The reply is the item code, a two-byte length and the number, lowest byte first. A four-byte
  // 1000 arrives as the code, 04 00, then E8 03 00 00. The helper reads that order on any machine.
  const auto len = static_cast<short>(isc_portable_integer(buf + 1, 2));
  return isc_portable_integer(buf + 3, len);
}

// Prepares, runs and fetches the whole result, converting each value as a client would but keeping
// only totals. The row and null counts let a caller check that another layer read the same data.
ReadResult Connection::read(const std::string& sql) {
  ThrowStatusWrapper* st = d_->status.get();
  ReadResult result;
  ITransaction* tra = nullptr;
  IStatement* stmt = nullptr;
  IMessageMetadata* meta = nullptr;
  IResultSet* rs = nullptr;
  // Noted once, because a shared transaction must be neither committed nor rolled back here; it
  // belongs to endReads().
  const bool shared = d_->reads != nullptr;
  try {
    tra = shared ? d_->reads : d_->start();
    stmt = d_->attachment->prepare(st, tra, static_cast<unsigned>(sql.size()), sql.c_str(), 1,
                                   IStatement::PREPARE_PREFETCH_METADATA);
    meta = stmt->getOutputMetadata(st);
    const unsigned count = meta->getCount(st);
    struct Column {
      unsigned type;
      int scale, subType;
      unsigned charSet, length, offset, nullOffset;
      double divisor;
    };
    std::vector<Column> cols(count);
    for (unsigned i = 0; i < count; ++i) {
      // The divisor is worked out once per column: scale -2 gives 100, so a stored 12345 counts as
      // 123.45.
      const int scale = meta->getScale(st, i);
      cols[i] = {meta->getType(st, i) & ~1u, scale, meta->getSubType(st, i), meta->getCharSet(st, i),
                 meta->getLength(st, i), meta->getOffset(st, i), meta->getNullOffset(st, i), power10(-scale)};
    }
    result.columns = count;
    std::vector<unsigned char> buffer(meta->getMessageLength(st));
    std::u16string text;   // the last text, converted; reused
    std::string blobData;  // the last blob's bytes; reused
    // Bytes below 0x80 are the same in UTF-16; the others go through the table, so 0xC0 takes
    // entry 64, U+0410. Adding the last character to the checksum makes the result depend on the
    // converted text.
    auto decodeText = [&](const unsigned char* s, std::size_t n) {
      text.resize(n);
      for (std::size_t k = 0; k < n; ++k) text[k] = s[k] < 0x80 ? s[k] : kHigh[s[k] - 0x80];
      result.textChars += n;
      if (n) result.checksum += text[n - 1];
    };
    // Columns of this character set hold raw bytes, so they are counted without trimming or
    // conversion.
    constexpr unsigned kOctets = 1;
    rs = stmt->openCursor(st, tra, nullptr, nullptr, meta, 0);
    const unsigned char* buf = buffer.data();
    // Each fetch overwrites the same buffer, so a row must be used up before the next one. The
    // loop ends when no row is left; errors throw.
    while (rs->fetchNext(st, buffer.data()) == IStatus::RESULT_OK) {
      ++result.rows;
      for (const Column& c : cols) {
        // A non-zero indicator means null, and the value bytes are then not to be read.
        if (load<short>(buf + c.nullOffset) != 0) {
          ++result.nulls;
          continue;
        }
        const unsigned char* p = buf + c.offset;
        switch (c.type) {
          case SQL_SHORT:
            result.checksum += c.scale < 0 ? load<short>(p) / c.divisor : load<short>(p);
            break;
          case SQL_LONG:
            result.checksum += c.scale < 0 ? load<ISC_LONG>(p) / c.divisor : load<ISC_LONG>(p);
            break;
          case SQL_INT64:
            result.checksum += c.scale < 0 ? static_cast<double>(load<ISC_INT64>(p)) / c.divisor
                                           : static_cast<double>(load<ISC_INT64>(p));
            break;
          case SQL_FLOAT:
            result.checksum += load<float>(p);
            break;
          case SQL_DOUBLE:
          case SQL_D_FLOAT:
            result.checksum += load<double>(p);
            break;
          case SQL_BOOLEAN:
            result.checksum += *p != 0;
            break;
          case SQL_TIMESTAMP:
          case SQL_TYPE_DATE:
          case SQL_TYPE_TIME: {
            // Parts a type lacks stay zero. A timestamp of the 15th at 10:20:30 adds 15 + 30 = 45,
            // a plain time only its seconds.
            unsigned y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, f = 0;
            if (c.type != SQL_TYPE_TIME) util()->decodeDate(load<ISC_DATE>(p), &y, &m, &d);
            if (c.type == SQL_TIMESTAMP) util()->decodeTime(load<ISC_TIME>(p + sizeof(ISC_DATE)), &h, &mi, &s, &f);
            if (c.type == SQL_TYPE_TIME) util()->decodeTime(load<ISC_TIME>(p), &h, &mi, &s, &f);
            result.checksum += d + s;
            break;
          }
          case SQL_TEXT: {
            // CHAR values arrive padded with blanks to the full column length, so trailing spaces
            // are dropped before decoding.
            std::size_t n = c.length;
            if (c.charSet == kOctets) {
              result.textChars += n;
              break;
            }
            while (n > 0 && p[n - 1] == ' ') --n;
            decodeText(p, n);
            break;
          }
          case SQL_VARYING: {
            const auto n = load<unsigned short>(p);
            if (c.charSet == kOctets) {
              result.textChars += n;
              break;
            }
            decodeText(p + sizeof(unsigned short), n);
            break;
          }
          case SQL_BLOB: {
            // The row holds only the blob's id; the contents take further calls in the same
            // transaction.
            ISC_QUAD id = load<ISC_QUAD>(p);
            IBlob* blob = d_->attachment->openBlob(st, tra, &id, 0, nullptr);
            blobData.clear();
            char chunk[32768];
            for (;;) {
              unsigned len = 0;
              const int rc = blob->getSegment(st, sizeof chunk, chunk, &len);
              // RESULT_SEGMENT means the segment was longer than the chunk and more of it follows.
              // Both results carry data, and any other ends the blob.
              if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT) break;
              blobData.append(chunk, len);
            }
            blob->close(st);
            // Subtype 1 is text and gets decoded; other blobs only add their size in bytes.
            if (c.subType == 1)
              decodeText(reinterpret_cast<const unsigned char*>(blobData.data()), blobData.size());
            else
              result.textChars += blobData.size();
            break;
          }
          default:
            break;
        }
      }
    }
    // Closed from the inside out: cursor, metadata, statement, transaction. As in insert(), each
    // pointer is cleared so that the handler skips it.
    rs->close(st);
    rs = nullptr;
    meta->release();
    meta = nullptr;
    stmt->free(st);
    stmt = nullptr;
    if (!shared) tra->commit(st);
    tra = nullptr;
  } catch (const FbException& e) {
    if (rs) rs->release();
    if (meta) meta->release();
    if (stmt) stmt->release();
    if (tra && !shared) Impl::rollbackQuietly(tra, d_->status);
    raise(e);
  }
  return result;
}

// Reports one engine setting and the configuration file under the client's root directory, for a
// benchmark to print beside its times.
std::string engineSetting() {
  Firebird::IConfigManager* manager = master()->getConfigManager();
  Firebird::IFirebirdConf* conf = manager->getFirebirdConf();
  const bool on = conf->asBoolean(conf->getKey("BugcheckAbort"));
  conf->release();
  std::string file = std::string(manager->getRootDirectory()) + "/firebird.conf";
  char resolved[4096];
  // Follows symbolic links to the real file; if that fails, for instance because there is no such
  // file, the unresolved path is kept.
  if (::realpath(file.c_str(), resolved)) file = resolved;
  return std::string("BugcheckAbort = ") + (on ? "1" : "0") + " (" + file + ")";
}

}  // namespace rawfb
