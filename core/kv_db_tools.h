#pragma once
// Free-standing database helpers: every window and step talks to the database through these
// without holding a dataset of its own. All of them go through the data module.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

class QObject;

namespace db {
class Query;
}

// ---- statements and values
void RunSQL(const QString& sql, bool noLog = false);
void GetSQLValue(const QString& sql, QVariant& value);
int GetSQLInt(const QString& sql);
double GetSQLFloat(const QString& sql);
QString GetSQLStr(const QString& sql);
QDateTime GetSQLDate(const QString& sql);      // raises on Null
QDateTime GetSQLDateTime(const QString& sql);  // raises on Null
void GetFieldValueById(const QString& table, const QString& column, int id, QVariant& value);
QString GetFieldStrById(const QString& table, const QString& column, int id);

// ---- ids and server time
int NewID(const QString& generator = {});
QDateTime ServerNow();
QDateTime ServerToday();

// ---- currency rates
bool RateMissing(int inID, int outID, const QDateTime& date1, const QDateTime& date2);
// The rate of a currency against the national one; asks the user when it is missing.
bool GetCurrencyRate(int currencyID, double& rate, const QDateTime& date);
// Asks for a rate against the national currency (the rate dialog); set by the dialog's owner.
extern std::function<bool(int currencyID, const QDateTime& date, double& rate)> AskRateHook;

// ---- connection settings and strings
// Raises std::runtime_error, naming the file, when "connect.ini" is there but cannot be read.
void ReadConnectIni();
// 0 TCP/IP, 1 named pipes, 2 SPX, 3 local, -1 invalid. Linux forms: "/path" is local,
// "host:/path" and "host/port:/path" are TCP/IP.
int DBPathKind(const QString& connectionString);
void SplitDBPath(const QString& connectionString, QString& server, QString& path);

QString JoinDBPath(const QString& server, const QString& path);

// ---- server and function libraries
bool GetFirebirdRootDir(QString& folder, QString* error = nullptr);  // error: why the server could not be asked
bool CheckFirebirdAndUDF();
// The library part of the check: copies missing or older libraries from appDir into udfDir.
bool CheckUDFFolder(const QString& udfDir, const QString& appDir);
constexpr int MinUDFVersion = 0x00030001;  // 3.1

// ---- taxes and settings
double ExtractNSP(double gross);
double ExtractNDS(double gross);
bool IsInCalcNSP(QObject* editor = nullptr);
bool IsSaleCalcNSP(QObject* editor = nullptr);
QString OldVersionToDBVersion(const QString& version);

// ---- datasets
void EnsureEdit(db::Query& dataset);
bool LocateValue(db::Query& dataset, const QString& fieldName, const QVariant& value);
