#pragma once
// Internal: the messages a prepared statement exchanges with the server, and the rows a
// dataset holds.
//
// A statement runs thousands of times in a bulk write: its input message is described once
// and rebuilt only when a value needs another type or more room than the last one had. A
// list of a hundred thousand cars is fetched in one go: its rows are kept as plain numbers
// and Windows-1251 bytes in a few large blocks, and a value becomes a QVariant only when
// someone reads it.

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace db::detail {

using Status = Firebird::ThrowStatusWrapper;

// Statement text for the server; a character outside the code page is refused with Error.
QByteArray encodeSql(const QString& text, const QString& statement);

// "INSERT INTO t [(columns)] VALUES (...)" or "... DEFAULT VALUES": a statement that writes
// exactly one row whenever it succeeds, triggers and views notwithstanding, so that its count
// need not be asked of the server after every row of a bulk write.
bool insertsOneRow(const QString& text);

// ---- parameters

class InputMessage {
 public:
  InputMessage();
  ~InputMessage();
  InputMessage(const InputMessage&) = delete;
  InputMessage& operator=(const InputMessage&) = delete;

  // Takes the server's description of the parameters (the metadata stays with the caller).
  void describe(Firebird::IMessageMetadata* server, Status* st);

  // Writes the values of the named parameters into the message, in the order the server
  // expects them; unset names are Null. Blob values are written in the transaction.
  void fill(const ParsedSql& parsed, const std::vector<std::pair<QString, QVariant>>& params,
            Firebird::IAttachment* att, Firebird::ITransaction* tra, const QString& statement, Status* st);

  // What execute() and openCursor() receive: nothing for a statement without parameters.
  Firebird::IMessageMetadata* metadata() const { return meta_; }
  void* buffer() { return buffer_.empty() ? nullptr : buffer_.data(); }

  enum class Kind : unsigned char { Server, Text, Int, Float, Stamp, Bool };

 private:
  struct Slot {
    Kind kind = Kind::Server;  // Server: as the server describes it
    unsigned capacity = 0;     // Text: the bytes the message holds
    unsigned offset = 0;
    unsigned nullOffset = 0;
  };
  // The server's own description of a parameter.
  struct Described {
    unsigned type = 0;
    int scale = 0;
    unsigned charSet = 0;
    unsigned length = 0;
  };
  struct Value;

  bool native(const Value& v, const Described& d) const;
  void rebuild(Status* st);

  Firebird::IMessageMetadata* server_ = nullptr;  // not owned
  Firebird::IMessageMetadata* meta_ = nullptr;    // owned: the server's, or ours with other types
  std::vector<Described> described_;
  std::vector<Slot> slots_;
  std::vector<Value> values_;    // scratch of fill(), kept for its capacity
  std::vector<int> paramOf_;     // last index into the parameter list for each position
  std::vector<unsigned char> buffer_;
};

// ---- rows

// How one column of a fetched message is read.
struct OutColumn {
  enum class Load : unsigned char { None, Short, Long, Int64, Float, Double, Char, Varying, Timestamp, Date, Time,
                                    Bool, Blob };
  enum class Make : unsigned char { Null, Int, LongLong, Scaled, Double, Text, Bytes, BlobBytes, DateTime, Bool };
  Load load = Load::None;
  Make make = Make::Null;
  bool trim = false;  // CHAR in a code page: the blanks it pads with are not part of the value
  unsigned offset = 0;
  unsigned nullOffset = 0;
  unsigned length = 0;
  double divisor = 1;  // 10^-scale of a scaled number
};

// The columns of a select as the dataset describes them, and how to read each.
void describeOutput(Firebird::IMessageMetadata* meta, Status* st, std::vector<Field>& fields,
                    std::vector<OutColumn>& columns);

class RowStore {
 public:
  explicit RowStore(std::vector<OutColumn> columns);
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  int size() const { return mapped_ ? static_cast<int>(order_.size()) : stored_; }
  int columnCount() const { return static_cast<int>(columns_.size()); }

  // Appends the row in a fetched message; blobs are read now, while the transaction lives.
  void fetch(const unsigned char* message, Firebird::IAttachment* att, Firebird::ITransaction* tra, Status* st);

  QVariant value(int row, int column) const;
  std::vector<QVariant> row(int row) const;

  // Rows written back by the dataset keep their values as they were posted.
  void replace(int row, std::vector<QVariant> values);
  void insert(int at, std::vector<QVariant> values);
  void remove(int row);

 private:
  const quint64* record(int id) const;
  quint64* appendRecord();
  const char* keep(const char* data, quint32 size);
  void map();

  std::vector<OutColumn> columns_;
  unsigned maskWords_ = 0;  // a null bit per column, then a slot per column
  unsigned stride_ = 0;
  std::vector<std::unique_ptr<quint64[]>> blocks_;  // block k holds 16 << k records
  int stored_ = 0;

  std::vector<std::unique_ptr<char[]>> chunks_;  // texts: a 32-bit length and the bytes
  char* free_ = nullptr;
  size_t left_ = 0;
  size_t nextChunk_ = 4096;

  // After the first change, the rows in order: a record, or ~index of a written-back row.
  bool mapped_ = false;
  std::vector<int> order_;
  std::vector<std::vector<QVariant>> written_;
  QByteArray blob_;  // scratch of fetch()
};

}  // namespace db::detail
