#pragma once
// A damaged database file. The engine says so in its own words, whatever command meets the
// damage first, and each command would show its own box: the program tells it once per database,
// in Russian with the engine's words below, and keeps the further boxes of the same cause.

#include <QString>

// "База данных «name» повреждена ..." with what to do and the engine's words; the database is
// named as its list names it, else by its connection string.
QString DamagedDatabaseText(const QString& connectionString, const QString& engineWords);

// Watches the database layer for the errors of a damaged database and has the error boxes that
// carry their words tell it once for the data module's database, the others not shown. Set up by
// the data module; the first call does it.
void WatchForDamagedDatabases();
