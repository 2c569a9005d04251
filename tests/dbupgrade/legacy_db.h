#pragma once
// Databases of the 7.x family as the program of those years left them, built here from what
// is known of their structure, never by the upgrade itself: one as version 7.0.27.46 wrote
// it, one as version 7.3.1.0 wrote it. Each row is named by what it is there to show.

#include "platform/db/db.h"

namespace testing_support {

enum class LegacyVersion { V7_0_27_46, V7_3_1_0 };

// Creates the file (which must not exist) and fills it.
void makeLegacyDatabase(const db::ConnectParams& params, LegacyVersion version);
// The database of that version the test run made, or one made now when a test runs on its own.
QString legacyTemplate(LegacyVersion version);

}  // namespace testing_support
