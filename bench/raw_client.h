#pragma once
// The baseline of the data benchmarks: the same statements over the same rows, written as a
// plain program on the Firebird client's own object interface, with no Qt and none of our
// layer. It holds the speed of the database and its client; what our layer adds is measured
// against it.
//
// Texts are bytes in Windows-1251, the database's code page, both in statements and in
// values. Reading converts every column's value as the layer does when it hands the value
// out (numbers to their C++ type, a scaled number to double, a date to its calendar day,
// text to UTF-16), into reused storage, so that the comparison is fair to both.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawfb {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConnectParams {
  // A local path (the embedded engine) or "host:path" / "host/port:path" (a server).
  std::string database;
  std::string user = "SYSDBA";
  std::string password;
};

// One parameter value.
struct Value {
  enum class Kind { Null, Int, Double, Text, Timestamp };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  double d = 0;
  std::string text;  // Windows-1251
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;

  static Value null() { return {}; }
  static Value integer(std::int64_t v);
  static Value real(double v);
  static Value string(std::string cp1251);
  static Value timestamp(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                         unsigned second = 0, unsigned msec = 0);
};

using Row = std::vector<Value>;

// What a read saw; the checksum and counts keep the compiler from skipping the conversions
// and let a caller compare two reads of the same rows.
struct ReadResult {
  std::size_t rows = 0;
  unsigned columns = 0;
  std::size_t nulls = 0;
  std::size_t textChars = 0;
  double checksum = 0;
};

class Connection {
 public:
  // Attaches with lc_ctype WIN1251 and SQL dialect 1.
  explicit Connection(const ConnectParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Creates a database file (dialect 1, WIN1251) and attaches to it. Without forced writes
  // the engine leaves page writes to the system's cache: a benchmark then measures the
  // clients, not the disk of a busy machine.
  static std::unique_ptr<Connection> create(const ConnectParams& params, bool forcedWrites = true,
                                            int pageSize = 8192);

  // One statement without parameters in a transaction of its own.
  void execute(const std::string& sql);

  // Prepares the statement once and executes it for every row, all in one transaction;
  // values are written in the types the server describes for the parameters. Returns the
  // rows written.
  std::size_t insert(const std::string& sql, const std::vector<Row>& rows);

  // Prepares and runs a select and fetches it to the end, converting every value. Between
  // beginReads() and endReads() every read runs in one read-only read-committed transaction,
  // as a plain program reads what one piece of work needs; otherwise each read in its own.
  ReadResult read(const std::string& sql);
  void beginReads();
  void endReads();

  // The database's next transaction number, read without starting a transaction.
  std::int64_t nextTransaction();

  struct Impl;

 private:
  Connection() = default;
  std::unique_ptr<Impl> d_;
};

// The engine setting a local database's function-library calls run under, as the engine of this
// process reads its firebird.conf: "BugcheckAbort = 1 (/etc/firebird/3.0/firebird.conf)". With 0
// every call of a function library sets and resets the engine's signal handlers, which the
// computed price columns of the car tables pay some 70 times a row.
std::string engineSetting();

}  // namespace rawfb
