#pragma once
// Definition files: document, report and export definitions as small XML files that travel
// between databases. The windows write and read them one by one; the upgrade installs the
// standard definitions shipped with the program through the same reader, with Force on.
//
// File: <documents>/<reports>/<exports> root, <document>/<report>/<export> items, each with
// <info> (one element per column of the definition row, upper-case column names, ID only for
// a standard definition, 1 to 9999) and, for documents and reports, <fields> (one element per
// variable, its columns without ID and the parent id).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class TdmMain;

namespace db {
class Connection;
}

enum class DefinitionKind { Documents, Reports, Exports };

// Ids 1 to 9999 belong to the standard definitions, which keep their id from file to file.
inline bool IsStandardDefinitionId(int id) { return id >= 1 && id <= 9999; }

// What the reader asks and tells on its way. An empty function falls back to the message
// boxes (Messages); an empty log writes nothing.
struct DefinitionImportHooks {
  std::function<void(const QString& line)> log;
  // The file's standard id is taken in the database: true replaces that definition.
  std::function<bool(const QString& question)> askReplace;
  // The file's ID is no integer: the definition is imported under a new id all the same.
  std::function<void(const QString& message)> badId;
};

// Reads every item of one file into the database. Every item is read and checked before
// anything is written: a definition or variable without a name, or a value its column cannot
// take, refuses the whole file with a message naming the file, the item and the element. Then
// each definition is written together with its variables (and, when replacing, the removal of
// the old one) in one transaction, so a failure leaves that definition as it was; definitions
// completed before it stay, and the message names them. Errors (a damaged file, a refusal, a
// failed write) reach the caller. Force replaces a definition of the same standard id without
// asking.
void ImportDefinitionFile(db::Connection& connection, DefinitionKind kind, const QString& fileName, bool force,
                          const DefinitionImportHooks& hooks = {});

// The file of one definition, UTF-8 and indented; std::runtime_error when there is no such row.
QByteArray DefinitionFileBytes(db::Connection& connection, DefinitionKind kind, int id);
// Writes it through a temporary file, so a failed write leaves an older file whole.
void WriteDefinitionFile(db::Connection& connection, DefinitionKind kind, int id, const QString& fileName);

// ---- the data module's readers and writer: the program's connection, its log memo and the
// message boxes; the module's definition list is reopened when it was open.
void ImportDocuments(TdmMain& dm, const QString& fileName, bool force);
void ImportReports(TdmMain& dm, const QString& fileName, bool force);
void ImportExports(TdmMain& dm, const QString& fileName, bool force);
// The files a user chose, in order, without Force; a failure stops at its file, and its message
// also names the files imported before it and those not read.
void ImportDefinitionFiles(TdmMain& dm, DefinitionKind kind, const QStringList& fileNames);
void SaveDefinition(TdmMain& dm, DefinitionKind kind, int id, const QString& fileName);

// ---- for the upgrade: installs one shipped file with Force on. kindFolder is the name of the
// template folder ("docs", "reps", "exports"); the log receives the reader's progress lines.
void ImportDefinitionTemplate(db::Connection& connection, const QString& kindFolder, const QString& fileName,
                              const std::function<void(const QString& line)>& log);

// The standard definitions shipped in the program's "update" folder, installed into a new
// database as the upgrade installs them: step by step ("2004.0", "2004.1", ...), each file with
// Force, so that a later step's file replaces the definition of the same id that an earlier one
// brought. Returns the number of files read.
int InstallStandardDefinitions(db::Connection& connection, const QString& updateFolder);
