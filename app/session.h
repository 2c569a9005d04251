#pragma once
// The start-up steps whose windows come later (the login dialog, the upgrade, the database
// manager), each in the form the program runs now.

#include <QString>

#include "core/kv_ui.h"

// Chooses the database and the user and connects the data module. False: cancelled.
bool RunLogin();
// Brings the database at connectionString up to the target version (999: the newest).
bool CheckAndUpdate(const QString& connectionString, int targetVersion);
// Database-manager mode. alone: no other run of the program is under way, so the leftovers of
// interrupted runs are removed.
int RunDatabaseManager(bool alone);
// The rights check that runs before every command.
AccessCheck DefaultAccessCheck();
