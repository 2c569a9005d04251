#pragma once
// The user's settings in place of the registry branch HKEY_CURRENT_USER: one QSettings store
// in the native format. A registry key such as "Software\Norvalis\Dilerix\80\main_grid"
// becomes the group "80/main_grid" of the store of organisation "Norvalis", application
// "Dilerix"; any other key keeps its whole path, with "/" for "\".

#include <QSettings>
#include <QString>

// The store shared by the whole program.
QSettings& RegistrySettings();

// The settings group that stands for a registry key.
QString RegistryGroup(const QString& key);

// Reads and writes a value under a key; an empty value removes the entry.
QVariant RegistryRead(const QString& key, const QString& name, const QVariant& def = {});
void RegistryWrite(const QString& key, const QString& name, const QVariant& value);

// The user's own folder for files the program keeps between runs (upgrade backups, notes of
// unfinished restores): "dilerix" in the user's data folder, shared by the program and its tools.
QString UserDataFolder();
// Where a restore over a database on a server notes itself while it overwrites the database,
// so that the next run, of the program or a tool, puts the content saved before it back.
QString ReplaceJournalFolder();
