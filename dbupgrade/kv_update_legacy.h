#pragma once
// Databases of the 7.x family: the five small steps that bring any of them to 7.3, and the
// conversion of a 7.3 database into the first database of the 2004 family (version 0).

#include <QString>

namespace dbupgrade {

class Upgrader;

constexpr int LegacyConversionCode = 800000;

// The position in the step table from which a database recorded as this 7.x version starts;
// 0 for a version text this program does not know.
int legacyStartIndex(const QString& versionText);
// Whether the code is one of the 7.x steps or the conversion.
bool isLegacyStep(int code);
int legacyTicks(int code);
// Runs one of them on the upgrader's connection; throws db::Error when a statement fails.
bool runLegacyStep(Upgrader& u, int code);

}  // namespace dbupgrade
