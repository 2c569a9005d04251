#pragma once
// A database as the conversion of a 7.3 database leaves it: the first structure of the 2004
// family (OPTIONS.DB_VERSION 0), with a few rows that the later steps convert. Made here,
// independently of the upgrade, from what the conversion is known to create.

#include "platform/db/db.h"

namespace testing_support {

// Creates the file (which must not exist) and fills it.
void makeVersion0Database(const db::ConnectParams& params);
// The database of version 0 the test run made, or one made now when a test runs on its own.
QString version0Template();

}  // namespace testing_support
