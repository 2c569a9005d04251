/*
 * Carries values between Qt types and the raw message buffers of the Firebird client, in both
 * directions. On the way in, InputMessage::describe takes the server's description of the
 * parameters, and fill then turns each row of named values into bytes, changing the description
 * only when a value does not fit it. On the way out, describeOutput works out once per column how
 * to load and present it; RowStore::fetch follows that plan to pack each message into a compact
 * record, and value() builds a QVariant only when a cell is asked for. Text crosses as
 * Windows-1251, and blobs are written or read in full while a row is handled.
 */
#include "platform/db/messages.h"

#include <ibase.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "platform/codec/cp1251.h"
#include "platform/db/fbapi.h"

using Firebird::IAttachment;
using Firebird::IBlob;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IStatus;
using Firebird::ITransaction;

namespace db::detail {

namespace {

// The code point is padded to four hex digits: for é, "e9" becomes "E9" and then "00E9", shown as
// U+00E9.
Error unmappable(const cp1251::UnmappableError& e, const QString& statement) {
  return Error(QStringLiteral("Текст содержит символ «%1» (U+%2), которого нет в кодировке Windows-1251; "
                              "база данных не может его сохранить.")
                   .arg(e.character())
                   .arg(QString::number(e.character().unicode(), 16).toUpper().rightJustified(4, u'0')),
               0, 0, statement);
}

// Message fields are plain bytes at offsets the client chooses, so they are copied with memcpy
// rather than read through a cast pointer, which could break alignment and aliasing rules.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(unsigned char* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

// Creates a blob in the transaction and returns its id, which the caller puts in the message.
// Empty data writes no segment and gives an empty blob, not a null.
ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const QByteArray& data, Status* st) {
  ISC_QUAD id{};
  IBlob* blob = att->createBlob(st, tra, &id, 0, nullptr);
  try {
    qsizetype pos = 0;
    while (pos < data.size()) {
      // A segment's length is a 16-bit number, so long data goes in pieces: 70000 bytes are
      // written as 32000, 32000 and 6000.
      const auto chunk = static_cast<unsigned>(std::min<qsizetype>(32000, data.size() - pos));
      blob->putSegment(st, chunk, data.constData() + pos);
      pos += chunk;
    }
    // A successful close() also gives up the interface, so release() belongs only to the path
    // where something threw; doing both would release it twice.
    blob->close(st);
  } catch (...) {
    blob->release();
    throw;
  }
  return id;
}

// Replaces the contents of data with the whole blob. The caller can pass the same array each time,
// since it is cleared first.
void readBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id, QByteArray& data, Status* st) {
  data.clear();
  IBlob* blob = att->openBlob(st, tra, &id, 0, nullptr);
  try {
    char buf[32768];
    for (;;) {
      unsigned len = 0;
      const int rc = blob->getSegment(st, sizeof buf, buf, &len);
      // RESULT_SEGMENT means the segment was longer than buf and its rest comes with the next
      // call, so it counts as data just like RESULT_OK. Real errors throw out of getSegment, which
      // leaves the end of the blob as the normal way out of the loop.
      if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
        data.append(buf, len);
      else
        break;
    }
    blob->close(st);
  } catch (...) {
    blob->release();
    throw;
  }
}

// Firebird counts time in units of 100 microseconds, ten to a millisecond. 01:02:03.004 is 3723
// seconds and 4 ms, hence 3723 * 10000 + 4 * 10 = 37230040. The date is the day count from 17 Nov
// 1858, negative before it. The clock fields are taken as they stand, with no time zone
// conversion.
ISC_TIMESTAMP encodeTimestamp(const QDateTime& dt) {
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(dt.date().toJulianDay() - fb::kFirebirdEpochJulianDay);
  const QTime t = dt.time();
  ts.timestamp_time = static_cast<ISC_TIME>(((t.hour() * 60 + t.minute()) * 60 + t.second()) * 10000 +
                                            t.msec() * 10);
  return ts;
}

// The same as makeDateTime() of the day and the time, without the calendar's arithmetic: a
// list reads this for every date it shows.
QDateTime decodeTimestamp(ISC_DATE date, ISC_TIME time) {
  constexpr qint64 kUnixEpochJulianDay = 2440588;
  constexpr qint64 kMsPerDay = 86400000;
  // Moves the day count from Firebird's epoch to the Unix one, a shift of 40587 days: date 40587
  // gives day 0, 1 Jan 1970. Dividing the time by 10 below drops anything finer than a
  // millisecond.
  const qint64 day = static_cast<qint64>(date) + fb::kFirebirdEpochJulianDay - kUnixEpochJulianDay;
  return QDateTime::fromMSecsSinceEpoch(day * kMsPerDay + time / 10, Qt::UTC);
}

// A time alone is a moment of the day zero, as the earlier program kept it.
const ISC_DATE kDayZero = static_cast<ISC_DATE>(QDate(1899, 12, 30).toJulianDay() - fb::kFirebirdEpochJulianDay);

constexpr unsigned kMaxVarying = 32765;  // the longest VARCHAR a message carries

// Expects the type without its nullable bit, as describeOutput passes it. A negative scale makes
// an integer column a Float, matching the division that RowStore::value does for it, and text in
// the octets character set counts as binary.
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

}  // namespace

QByteArray encodeSql(const QString& text, const QString& statement) {
  try {
    return cp1251::encode(text);
  } catch (const cp1251::UnmappableError& e) {
    throw unmappable(e, statement);
  }
}

// Tells whether the statement has the form INSERT INTO name, an optional column list, then VALUES
// or DEFAULT VALUES. It reads only as far as that word, so what follows, such as RETURNING, does
// not matter. INSERT INTO T SELECT ... gives false, and so does INSERT INTO T (SELECT ...), where
// the brackets are skipped and no word follows.
bool insertsOneRow(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  auto skipBlank = [&] {
    for (;;) {
      while (i < n && text[i].isSpace()) ++i;
      if (text.mid(i, 2) == QLatin1String("--")) {
        while (i < n && text[i] != u'\n') ++i;
      } else if (text.mid(i, 2) == QLatin1String("/*")) {
        const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
        i = end < 0 ? n : end + 2;
      } else {
        return;
      }
    }
  };
  // Returns the next word in upper case, or an empty string at punctuation or the end of the text,
  // and leaves i just behind it. Each call consumes its word, so the order of the calls is the
  // grammar being checked.
  auto word = [&] {
    skipBlank();
    const qsizetype from = i;
    while (i < n && (text[i].isLetterOrNumber() || text[i] == u'_' || text[i] == u'$')) ++i;
    return text.mid(from, i - from).toUpper();
  };
  // A quoted name or literal, its quote doubled inside.
  auto skipQuoted = [&] {
    const QChar q = text[i];
    for (++i; i < n; ++i)
      if (text[i] == q) {
        if (i + 1 < n && text[i + 1] == q)
          ++i;
        else
          break;
      }
    ++i;
  };
  if (word() != QLatin1String("INSERT") || word() != QLatin1String("INTO")) return false;
  skipBlank();
  if (i < n && text[i] == u'"')
    skipQuoted();
  else if (word().isEmpty())
    return false;
  skipBlank();
  if (i < n && text[i] == u'(') {
    int depth = 0;
    while (i < n) {
      const QChar ch = text[i];
      // Brackets inside a quoted column name must not change the depth.
      if (ch == u'"' || ch == u'\'') {
        skipQuoted();
        continue;
      }
      ++i;
      if (ch == u'(') ++depth;
      if (ch == u')' && --depth == 0) break;
    }
    // The text ended before the list was closed, so nothing can be said about what follows.
    if (depth != 0) return false;
  }
  QString next = word();
  if (next == QLatin1String("DEFAULT")) next = word();
  return next == QLatin1String("VALUES");
}

// ---------------------------------------------------------------------------------------
// Parameters

// One parameter value, as the message will carry it.
struct InputMessage::Value {
  enum class Of : unsigned char { Null, Text, Int, Float, Stamp, Blob, Bool };
  Of of = Of::Null;
  bool bytes = false;  // Text and Blob: the bytes of a QByteArray, not a QString
  QString text;
  QByteArray data;
  qint64 i = 0;
  double f = 0;
  ISC_TIMESTAMP stamp{};
  bool b = false;

  // For Text and Blob only. A QString is measured in UTF-16 units, which equals its encoded length
  // because Windows-1251 takes one byte per character.
  unsigned size() const { return static_cast<unsigned>(bytes ? data.size() : text.size()); }

  // Sorts a variant into one of the kinds above; a missing parameter (nullptr) and a null variant
  // both become Null. The server's type matters only for blobs and booleans here; whether the
  // value fits the column is left to native().
  void set(const QVariant* v, unsigned serverType) {
    if (!text.isNull()) text = QString();
    if (!data.isNull()) data = QByteArray();
    bytes = false;
    of = Of::Null;
    if (!v || isNull(*v)) return;
    const bool blob = serverType == SQL_BLOB;
    switch (v->typeId()) {
      case QMetaType::Bool:
        // Leaving the switch sends the value to the text conversion at the end: the number 12
        // bound to a blob column is stored as the characters "12".
        if (blob) break;
        b = v->toBool();
        of = serverType == SQL_BOOLEAN ? Of::Bool : Of::Int;
        i = b ? 1 : 0;
        return;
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
        of = Of::Int;
        i = v->toLongLong();
        return;
      case QMetaType::Double:
      case QMetaType::Float:
        if (blob) break;
        of = Of::Float;
        f = v->toDouble();
        return;
      case QMetaType::QDateTime:
        if (blob) break;
        of = Of::Stamp;
        stamp = encodeTimestamp(v->toDateTime());
        return;
      case QMetaType::QDate:
        if (blob) break;
        of = Of::Stamp;
        stamp = encodeTimestamp(makeDateTime(v->toDate()));
        return;
      case QMetaType::QTime:
        if (blob) break;
        of = Of::Stamp;
        // A bare time gets the same day that kDayZero gives to TIME columns when they are read.
        stamp = encodeTimestamp(makeDateTime(QDate(1899, 12, 30), v->toTime()));
        return;
      case QMetaType::QByteArray:
        of = blob ? Of::Blob : Of::Text;
        bytes = true;
        data = v->toByteArray();
        return;
      default:
        break;
    }
    of = blob ? Of::Blob : Of::Text;
    text = v->toString();
  }
};

InputMessage::InputMessage() = default;

InputMessage::~InputMessage() {
  if (meta_) meta_->release();
}

// Must run before fill(), which relies on the slots, offsets and buffer set up here. The reference
// added below belongs to meta_ and is released by rebuild() or the destructor. server_ is read
// again on each rebuild, so the server's description must still be alive then.
void InputMessage::describe(IMessageMetadata* server, Status* st) {
  server_ = server;
  const unsigned count = server->getCount(st);
  described_.resize(count);
  slots_.assign(count, Slot{});
  paramOf_.assign(count, -1);
  values_.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    Described& d = described_[i];
    // The lowest bit of a Firebird type code only says that the value may be null; it is cleared
    // so that the code can be compared with the SQL_ constants.
    d.type = server->getType(st, i) & ~1u;
    d.scale = server->getScale(st, i);
    d.charSet = server->getCharSet(st, i);
    d.length = server->getLength(st, i);
    // Text the server expects goes, when it must go in a message of ours, in one of the
    // column's own size: the values of a bulk write then fit without a new description.
    if (d.type == SQL_TEXT || d.type == SQL_VARYING) slots_[i].capacity = std::min(d.length, kMaxVarying);
  }
  if (count == 0) return;
  server->addRef();
  meta_ = server;
  for (unsigned i = 0; i < count; ++i) {
    slots_[i].offset = meta_->getOffset(st, i);
    slots_[i].nullOffset = meta_->getNullOffset(st, i);
  }
  buffer_.assign(meta_->getMessageLength(st), 0);
}

// A value the server's own description holds as it is: it goes in the server's type, which
// the server then need not convert. Anything else goes in a type of ours, and the server
// converts it (or refuses it: a number out of range, a text too long) as it always did.
bool InputMessage::native(const Value& v, const Described& d) const {
  switch (v.of) {
    case Value::Of::Null:
    case Value::Of::Blob:
      return true;
    case Value::Of::Int:
      // An integer column with a scale holds shifted digits: 5 in a column of scale -2 would have
      // to be stored as 500. Such a value is sent as a plain INT64 and the server does the
      // shifting.
      if (d.scale != 0) return false;
      if (d.type == SQL_INT64) return true;
      if (d.type == SQL_LONG) return v.i >= INT32_MIN && v.i <= INT32_MAX;
      if (d.type == SQL_SHORT) return v.i >= INT16_MIN && v.i <= INT16_MAX;
      return false;
    case Value::Of::Float:
      return d.type == SQL_DOUBLE;
    case Value::Of::Stamp:
      return d.type == SQL_TIMESTAMP;
    case Value::Of::Bool:
      return d.type == SQL_BOOLEAN;
    case Value::Of::Text:
      // Only VARYING has the length prefix that fill() writes; a CHAR would need padding instead.
      // The character set must match because the bytes are written in Windows-1251.
      return d.type == SQL_VARYING && d.charSet == fb::kWin1251 && v.size() <= d.length;
  }
  return false;
}

// Builds a description from the slots' kinds. It starts from the server's description rather than
// the current one, so a slot that went back to Kind::Server regains the server's type without
// being set.
void InputMessage::rebuild(Status* st) {
  IMetadataBuilder* builder = server_->getBuilder(st);
  IMessageMetadata* meta = nullptr;
  try {
    for (unsigned i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      switch (s.kind) {
        case Kind::Server:
          break;
        case Kind::Text:
          builder->setType(st, i, SQL_VARYING);
          builder->setLength(st, i, s.capacity);
          builder->setCharSet(st, i, fb::kWin1251);
          builder->setScale(st, i, 0);
          break;
        case Kind::Int:
          builder->setType(st, i, SQL_INT64);
          builder->setLength(st, i, sizeof(ISC_INT64));
          builder->setScale(st, i, 0);
          break;
        case Kind::Float:
          builder->setType(st, i, SQL_DOUBLE);
          builder->setLength(st, i, sizeof(double));
          builder->setScale(st, i, 0);
          break;
        case Kind::Stamp:
          builder->setType(st, i, SQL_TIMESTAMP);
          builder->setLength(st, i, sizeof(ISC_TIMESTAMP));
          builder->setScale(st, i, 0);
          break;
        case Kind::Bool:
          builder->setType(st, i, SQL_BOOLEAN);
          builder->setLength(st, i, 1);
          break;
      }
    }
    // The builder is needed only up to here and is released on both paths, while the metadata it
    // produced lives on in meta_.
    meta = builder->getMetadata(st);
  } catch (...) {
    builder->release();
    throw;
  }
  builder->release();
  if (meta_) meta_->release();
  meta_ = meta;
  // Widening one field moves those behind it, so every offset is read again and the buffer gets
  // the new length. Pointers into the old buffer are no longer valid.
  for (unsigned i = 0; i < slots_.size(); ++i) {
    slots_[i].offset = meta_->getOffset(st, i);
    slots_[i].nullOffset = meta_->getNullOffset(st, i);
  }
  buffer_.assign(meta_->getMessageLength(st), 0);
}

// Works in passes over the parameters: collect the values and test them against the present slots,
// reshape the message if one does not fit, write the plain values, then write the blobs. Rows of a
// bulk write that keep to the same shapes skip the reshaping.
void InputMessage::fill(const ParsedSql& parsed, const std::vector<std::pair<QString, QVariant>>& params,
                        IAttachment* att, ITransaction* tra, const QString& statement, Status* st) {
  const auto count = static_cast<unsigned>(slots_.size());
  if (count == 0) return;
  if (count != static_cast<unsigned>(parsed.positions.size()))
    throw Error(QStringLiteral("Число параметров запроса (%1) не совпадает с ожидаемым сервером (%2)")
                    .arg(parsed.positions.size())
                    .arg(count),
                0, 0, statement);

  // The values, and whether the message as described holds them.
  bool fits = true;
  for (unsigned i = 0; i < count; ++i) {
    const QString& name = parsed.positions[static_cast<qsizetype>(i)];
    int& at = paramOf_[i];
    // paramOf_ remembers where this name was found for the previous row, so the search runs only
    // if the list has changed its order. The name is compared each time, so an outdated position
    // is noticed. With duplicate names a search takes the first; a name that is not in the list is
    // sent as null.
    if (at < 0 || at >= static_cast<int>(params.size()) || params[at].first != name) {
      at = -1;
      for (size_t k = 0; k < params.size(); ++k)
        if (params[k].first == name) {
          at = static_cast<int>(k);
          break;
        }
    }
    Value& v = values_[i];
    v.set(at >= 0 ? &params[at].second : nullptr, described_[i].type);
    const Slot& s = slots_[i];
    if (s.kind == Kind::Server) {
      fits = fits && native(v, described_[i]);
      continue;
    }
    // A slot of ours is kept while its kind matches, even if the server's type could hold this
    // value. After 5000000000 has turned an INTEGER parameter into an INT64 slot, a following 7
    // goes through that slot too, and the message is not described back and forth.
    switch (v.of) {
      case Value::Of::Null:
      case Value::Of::Blob:
        break;  // a null fits any type; a blob goes as the server describes it
      case Value::Of::Text:
        fits = fits && s.kind == Kind::Text && s.capacity >= v.size();
        break;
      case Value::Of::Int:
        fits = fits && s.kind == Kind::Int;
        break;
      case Value::Of::Float:
        fits = fits && s.kind == Kind::Float;
        break;
      case Value::Of::Stamp:
        fits = fits && s.kind == Kind::Stamp;
        break;
      case Value::Of::Bool:
        fits = fits && s.kind == Kind::Bool;
        break;
    }
  }

  if (!fits) {
    for (unsigned i = 0; i < count; ++i) {
      Slot& s = slots_[i];
      const Value& v = values_[i];
      // One misfit rebuilds the message anyway, so the other slots are reconsidered as well and
      // return to the server's type where their present value allows it. A null says nothing about
      // the type, and its slot stays as it is.
      if (v.of != Value::Of::Null && native(v, described_[i])) {
        s.kind = Kind::Server;
        continue;
      }
      switch (v.of) {
        case Value::Of::Null:
        case Value::Of::Blob:
          break;
        case Value::Of::Text:
          if (s.kind != Kind::Text) {
            s.kind = Kind::Text;
            // The first switch to text takes at least the column's own length: for a length of 20,
            // a text of 30 gives a capacity of 30. If a text of 31 follows, the branch below
            // doubles that to 60. The minimum of 1 avoids a field of length zero.
            s.capacity = std::max(v.size(), std::max(s.capacity, 1u));
          } else if (s.capacity < v.size()) {
            // Room for longer values to come, so that a growing text does not describe the
            // message anew on every row.
            s.capacity = std::max(v.size(), std::min(2 * s.capacity, kMaxVarying));
          }
          break;
        case Value::Of::Int:
          s.kind = Kind::Int;
          break;
        case Value::Of::Float:
          s.kind = Kind::Float;
          break;
        case Value::Of::Stamp:
          s.kind = Kind::Stamp;
          break;
        case Value::Of::Bool:
          s.kind = Kind::Bool;
          break;
      }
    }
    rebuild(st);
  }

  // Taken only now, because rebuild() may have replaced the buffer.
  unsigned char* buf = buffer_.data();
  bool blobs = false;
  for (unsigned i = 0; i < count; ++i) {
    const Value& v = values_[i];
    const Slot& s = slots_[i];
    unsigned char* p = buf + s.offset;
    // The null indicator is a separate short, -1 for null and 0 otherwise. It is written for each
    // value, since the buffer still holds the previous row's; the data bytes of a null are left
    // untouched.
    store<short>(buf + s.nullOffset, v.of == Value::Of::Null ? -1 : 0);
    switch (v.of) {
      case Value::Of::Null:
        break;
      case Value::Of::Text: {
        // A VARCHAR in a message is a 16-bit length followed by the bytes, in the server's slots
        // and in ours alike, so both are written the same way.
        const auto len = static_cast<unsigned short>(v.size());
        store(p, len);
        char* to = reinterpret_cast<char*>(p + sizeof len);
        if (v.bytes) {
          std::memcpy(to, v.data.constData(), len);
        } else {
          try {
            cp1251::encodeTo(v.text, to);
          } catch (const cp1251::UnmappableError& e) {
            throw unmappable(e, statement);
          }
        }
        break;
      }
      case Value::Of::Int:
        // Narrowing is sound here because native() checked the range before the slot was left in
        // the server's type. The last branch serves both the server's INT64 and our own.
        if (s.kind == Kind::Server && described_[i].type == SQL_LONG)
          store<ISC_LONG>(p, static_cast<ISC_LONG>(v.i));
        else if (s.kind == Kind::Server && described_[i].type == SQL_SHORT)
          store<short>(p, static_cast<short>(v.i));
        else
          store<ISC_INT64>(p, v.i);
        break;
      case Value::Of::Float:
        store(p, v.f);
        break;
      case Value::Of::Stamp:
        store(p, v.stamp);
        break;
      case Value::Of::Bool:
        *p = v.b ? 1 : 0;
        break;
      case Value::Of::Blob:
        blobs = true;
        break;
    }
  }
  // Blobs last: a text refused above leaves none behind.
  if (!blobs) return;
  for (unsigned i = 0; i < count; ++i) {
    const Value& v = values_[i];
    if (v.of != Value::Of::Blob) continue;
    // The message carries only the blob's id. For an SQL_BLOB parameter set() yields nothing but
    // Null or Blob, and native() accepts both, so such a slot never takes one of our kinds and has
    // room for the id.
    const ISC_QUAD id = writeBlob(att, tra, v.bytes ? v.data : encodeSql(v.text, statement), st);
    store(buf + slots_[i].offset, id);
  }
}

// ---------------------------------------------------------------------------------------
// Rows

void describeOutput(IMessageMetadata* meta, Status* st, std::vector<Field>& fields, std::vector<OutColumn>& columns) {
  using Load = OutColumn::Load;
  using Make = OutColumn::Make;
  const unsigned n = meta->getCount(st);
  fields.assign(n, Field{});
  columns.assign(n, OutColumn{});
  for (unsigned i = 0; i < n; ++i) {
    const unsigned type = meta->getType(st, i) & ~1u;
    const int scale = meta->getScale(st, i);
    const int subType = meta->getSubType(st, i);
    const unsigned charSet = meta->getCharSet(st, i);
    const unsigned length = meta->getLength(st, i);
    const bool octets = charSet == fb::kOctets;

    OutColumn& c = columns[i];
    c.offset = meta->getOffset(st, i);
    c.nullOffset = meta->getNullOffset(st, i);
    c.length = length;
    // A scale of -2 gives a divisor of 100, so a stored 12345 is later shown as 123.45.
    if (scale < 0) c.divisor = std::pow(10.0, -scale);
    const Make number = scale < 0 ? Make::Scaled : Make::Int;
    switch (type) {
      case SQL_TEXT:
        c.load = Load::Char;
        c.make = octets ? Make::Bytes : Make::Text;
        // Blanks at the end of a CHAR are padding, but in an octets column a trailing 0x20 byte
        // may be data.
        c.trim = !octets;
        break;
      case SQL_VARYING:
        c.load = Load::Varying;
        c.make = octets ? Make::Bytes : Make::Text;
        break;
      case SQL_SHORT:
        c.load = Load::Short;
        c.make = number;
        break;
      case SQL_LONG:
        c.load = Load::Long;
        c.make = number;
        break;
      case SQL_INT64:
        c.load = Load::Int64;
        // A 64-bit value without a scale needs LongLong; as an Int it would lose its upper half.
        c.make = scale < 0 ? Make::Scaled : Make::LongLong;
        break;
      case SQL_FLOAT:
        c.load = Load::Float;
        c.make = Make::Double;
        break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        c.load = Load::Double;
        c.make = Make::Double;
        break;
      case SQL_TIMESTAMP:
        c.load = Load::Timestamp;
        c.make = Make::DateTime;
        break;
      case SQL_TYPE_DATE:
        c.load = Load::Date;
        c.make = Make::DateTime;
        break;
      case SQL_TYPE_TIME:
        c.load = Load::Time;
        c.make = Make::DateTime;
        break;
      case SQL_BOOLEAN:
        c.load = Load::Bool;
        c.make = Make::Bool;
        break;
      case SQL_BLOB:
        c.load = Load::Blob;
        c.make = subType == 1 ? Make::Text : Make::BlobBytes;
        break;
      default:
        break;
    }

    Field& f = fields[i];
    const char* alias = meta->getAlias(st, i);
    const char* rel = meta->getRelation(st, i);
    const char* col = meta->getField(st, i);
    f.name = cp1251::decode(alias, static_cast<qsizetype>(std::strlen(alias)));
    f.relation = cp1251::decode(rel, static_cast<qsizetype>(std::strlen(rel)));
    f.column = cp1251::decode(col, static_cast<qsizetype>(std::strlen(col)));
    // A column that reports no alias is known by its field name.
    if (f.name.isEmpty()) f.name = f.column;
    f.kind = kindOf(type, scale, subType, charSet);
    f.sqlType = type;
    f.scale = scale;
    f.length = length;
  }
}

// A record is a null mask, one bit per column, followed by one 64-bit word per column. With 70
// columns that is 2 mask words and a stride of 72. The sizes come from columns_, as the parameter
// has already been moved from.
RowStore::RowStore(std::vector<OutColumn> columns) : columns_(std::move(columns)) {
  maskWords_ = static_cast<unsigned>((columns_.size() + 63) / 64);
  stride_ = maskWords_ + static_cast<unsigned>(columns_.size());
}

RowStore::~RowStore() = default;

namespace {

// Records live in blocks that double in size, so that a list of one row takes little and a
// list of a hundred thousand rows is never copied while it grows.
constexpr int kFirstBlock = 16;

// Block k holds 16 * 2^k records. Ids 0 to 15 lie in block 0, 16 to 47 in block 1, and 48 starts
// block 2: 48 / 16 + 1 = 4 has a bit width of 3, less 1 is 2, and blockStart(2) = 16 * 3 = 48.
int blockOf(int id) { return std::bit_width(static_cast<unsigned>(id / kFirstBlock + 1)) - 1; }
int blockStart(int block) { return kFirstBlock * ((1 << block) - 1); }

}  // namespace

const quint64* RowStore::record(int id) const {
  const int k = blockOf(id);
  return blocks_[k].get() + static_cast<size_t>(id - blockStart(k)) * stride_;
}

// Ids rise by one, so at most one new block is needed per call. Only the mask is cleared; the
// value words start out undefined, and a reader has to check the null bit first.
quint64* RowStore::appendRecord() {
  const int id = stored_;
  const int k = blockOf(id);
  // A stride of at least 1 keeps the allocation from being empty when there are no columns.
  if (k >= static_cast<int>(blocks_.size()))
    blocks_.emplace_back(new quint64[static_cast<size_t>(kFirstBlock << k) * std::max(stride_, 1u)]);
  quint64* r = blocks_[k].get() + static_cast<size_t>(id - blockStart(k)) * stride_;
  std::fill_n(r, maskWords_, 0);
  ++stored_;
  return r;
}

// Copies the bytes behind a 32-bit length into a shared chunk and returns the address of that
// length. Chunks are neither moved nor resized, so the address can be stored in a record. If the
// bytes do not fit, the rest of the current chunk is abandoned; the next one doubles in size up to
// 1 MiB, or is as large as a single longer value needs.
const char* RowStore::keep(const char* data, quint32 size) {
  const size_t need = sizeof size + size;
  if (left_ < need) {
    const size_t chunk = std::max(nextChunk_, need);
    chunks_.emplace_back(new char[chunk]);
    free_ = chunks_.back().get();
    left_ = chunk;
    nextChunk_ = std::min<size_t>(nextChunk_ * 2, 1 << 20);
  }
  char* at = free_;
  std::memcpy(at, &size, sizeof size);
  std::memcpy(at + sizeof size, data, size);
  free_ += need;
  left_ -= need;
  return at;
}

// Adds one record from the message buffer. Numbers, dates and booleans go into their word
// directly; for text and blobs the word holds the address that keep() returned.
void RowStore::fetch(const unsigned char* message, IAttachment* att, ITransaction* tra, Status* st) {
  using Load = OutColumn::Load;
  quint64* r = appendRecord();
  quint64* slot = r + maskWords_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const OutColumn& c = columns_[i];
    if (c.load == Load::None || load<short>(message + c.nullOffset) != 0) {
      // A column that has no way of loading is recorded as null too, so value() does not look at
      // its word.
      r[i / 64] |= quint64(1) << (i % 64);
      continue;
    }
    const unsigned char* p = message + c.offset;
    quint64& s = slot[i];
    switch (c.load) {
      case Load::None:
        break;
      case Load::Short:
        // Going through qint64 extends the sign, so that value() gets a negative number back.
        s = static_cast<quint64>(static_cast<qint64>(load<short>(p)));
        break;
      case Load::Long:
        s = static_cast<quint64>(static_cast<qint64>(load<ISC_LONG>(p)));
        break;
      case Load::Int64:
        s = static_cast<quint64>(load<ISC_INT64>(p));
        break;
      case Load::Float:
        s = std::bit_cast<quint64>(static_cast<double>(load<float>(p)));
        break;
      case Load::Double:
        s = std::bit_cast<quint64>(load<double>(p));
        break;
      case Load::Char: {
        quint32 n = c.length;
        if (c.trim)
          while (n > 0 && p[n - 1] == ' ') --n;  // CHAR pads with blanks; nobody wants them back
        s = reinterpret_cast<quintptr>(keep(reinterpret_cast<const char*>(p), n));
        break;
      }
      case Load::Varying:
        s = reinterpret_cast<quintptr>(keep(reinterpret_cast<const char*>(p + sizeof(unsigned short)),
                                            load<unsigned short>(p)));
        break;
      case Load::Timestamp:
        // The date goes in the upper half of the word and the time in the lower, and value()
        // splits them again. A DATE leaves the lower half zero, which is midnight; a TIME gets
        // kDayZero as its upper half.
        s = quint64(static_cast<quint32>(load<ISC_DATE>(p))) << 32 | load<ISC_TIME>(p + sizeof(ISC_DATE));
        break;
      case Load::Date:
        s = quint64(static_cast<quint32>(load<ISC_DATE>(p))) << 32;
        break;
      case Load::Time:
        s = quint64(static_cast<quint32>(kDayZero)) << 32 | load<ISC_TIME>(p);
        break;
      case Load::Bool:
        s = *p != 0;
        break;
      case Load::Blob:
        // The blob is read now, while its transaction is at hand; value() later works from the
        // copy alone.
        readBlob(att, tra, load<ISC_QUAD>(p), blob_, st);
        s = reinterpret_cast<quintptr>(keep(blob_.constData(), static_cast<quint32>(blob_.size())));
        break;
    }
  }
}

QVariant RowStore::value(int row, int column) const {
  using Make = OutColumn::Make;
  // Until the first edit the row number is the record id. After that order_ decides: an id of zero
  // or more is a fetched record, a negative one is the complement of an index into written_, so -1
  // means written_[0] and -4 means written_[3].
  const int id = mapped_ ? order_[row] : row;
  if (id < 0) return written_[~id][column];
  const quint64* r = record(id);
  // This test has to come before the word is used, since the word of a null was never set.
  if (r[column / 64] >> (column % 64) & 1) return {};
  const quint64 s = r[maskWords_ + column];
  const OutColumn& c = columns_[column];
  auto text = [s](quint32& size) {
    const char* at = reinterpret_cast<const char*>(static_cast<quintptr>(s));
    // Texts are packed without gaps, so the length may lie at an odd address and is copied out.
    std::memcpy(&size, at, sizeof size);
    return at + sizeof size;
  };
  switch (c.make) {
    case Make::Null:
      return {};
    case Make::Int:
      return static_cast<int>(static_cast<qint64>(s));
    case Make::LongLong:
      return static_cast<qlonglong>(s);
    case Make::Scaled:
      return static_cast<double>(static_cast<qint64>(s)) / c.divisor;
    case Make::Double:
      return std::bit_cast<double>(s);
    case Make::Text: {
      quint32 n = 0;
      const char* d = text(n);
      return cp1251::decode(d, n);
    }
    case Make::Bytes: {
      quint32 n = 0;
      const char* d = text(n);
      return QByteArray(d, n);
    }
    case Make::BlobBytes: {
      quint32 n = 0;
      const char* d = text(n);
      // An empty blob comes back as a null QByteArray, while an empty octets column above gives an
      // empty one that is not null.
      return n ? QByteArray(d, n) : QByteArray();
    }
    case Make::DateTime:
      return decodeTimestamp(static_cast<ISC_DATE>(static_cast<quint32>(s >> 32)),
                             static_cast<ISC_TIME>(s & 0xFFFFFFFFu));
    case Make::Bool:
      return s != 0;
  }
  return {};
}

std::vector<QVariant> RowStore::row(int row) const {
  std::vector<QVariant> values(columns_.size());
  for (int c = 0; c < columnCount(); ++c) values[c] = value(row, c);
  return values;
}

// Sets up the row order on the first edit, so a result that is only read does not pay for it. Rows
// have to be fetched before that: a record added later gets no place in order_.
void RowStore::map() {
  if (mapped_) return;
  order_.resize(stored_);
  for (int i = 0; i < stored_; ++i) order_[i] = i;
  mapped_ = true;
}

// Expects one value per column, because value() indexes the list directly. A row that was already
// written is overwritten in place; a fetched one keeps its record unused, and only its entry in
// order_ changes.
void RowStore::replace(int row, std::vector<QVariant> values) {
  map();
  int& id = order_[row];
  if (id < 0) {
    written_[~id] = std::move(values);
    return;
  }
  written_.push_back(std::move(values));
  id = ~static_cast<int>(written_.size() - 1);
}

// The new row takes position at and the later ones move down by one; at equal to the number of
// rows appends it.
void RowStore::insert(int at, std::vector<QVariant> values) {
  map();
  written_.push_back(std::move(values));
  order_.insert(order_.begin() + at, ~static_cast<int>(written_.size() - 1));
}

void RowStore::remove(int row) {
  map();
  // Only the entry in order_ goes. The record or written row stays stored, so the ids held by the
  // other rows remain valid.
  order_.erase(order_.begin() + row);
}

}  // namespace db::detail
