#pragma once
// Internal: access to the Firebird client's object interface and error conversion.

#include <firebird/Interface.h>

#include <QString>
#include <utility>

#include "platform/db/db.h"

namespace db::fb {

Firebird::IMaster* master();
Firebird::IUtil* util();
Firebird::IProvider* provider();

// A status object for one call sequence; throws Firebird::FbException on errors only,
// so server warnings (such as the dialect-1 DATE warning) pass silently.
class Status {
 public:
  Status() : wrapper_(master()->getStatus()) {}
  ~Status() { wrapper_.dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }
  Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  Firebird::ThrowStatusWrapper wrapper_;
};

[[noreturn]] void raise(const Firebird::FbException& e, const QString& statement = {});

// Runs f and turns a client error into db::Error.
template <class F>
auto guarded(const QString& statement, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Firebird::FbException& e) {
    raise(e, statement);
  }
}

// Texts of file names and credentials for the parameter blocks.
QByteArray toClient(const QString& text);

constexpr unsigned kWin1251 = 52;  // RDB$CHARACTER_SET_ID of WIN1251
constexpr unsigned kOctets = 1;

// Days between 17 Nov 1858 (Firebird's day 0) and the Julian day number.
constexpr qint64 kFirebirdEpochJulianDay = 2400001;

}  // namespace db::fb
