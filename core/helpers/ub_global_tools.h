#pragma once
// The general helper unit. Every SQL statement of the program is composed as text, and every
// value that goes into one passes through a literal builder below; every value that comes
// back from a dataset is turned into a number through a Variant converter below. None of
// them raises: a failed conversion gives "NULL" or 0.
//
// A Variant is a QVariant; an invalid QVariant is Null. Dates are QDateTime/QDate values or
// numbers of days since 30.12.1899.

#include <QString>
#include <QVariant>

// ---- SQL literals

QString EscapeSqlQuotes(const QString& text);
QString SqlStr(const QVariant& v);       // 'O''Brien'; Null gives NULL
QString SqlInt(const QVariant& v);       // halves to the even neighbour: 2.5 -> 2, 3.5 -> 4
QString SqlFloat(const QVariant& v);     // " 1.50000000000000E+0000": 23 characters
QString SqlBool(const QVariant& v);      // "1" / "0"
QString SqlDate(const QVariant& v);      // '31.12.2000'; 0 and empty text give NULL
QString SqlDateTime(const QVariant& v);  // '31.12.2000 15:30:00', the time left out at midnight

// ---- Variant conversions

int VarToIntDef(const QVariant& v);        // Null and failures give 0; halves to even
int VarToIDDef(const QVariant& v);
double VarToFloatDef(const QVariant& v);   // Null and failures give 0
double VarToFloatLoose(const QVariant& v); // also reads "1.5", typed with a point
QVariant VarToDateVar(const QVariant& v);  // a date (midnight) or Null
bool IsIntegerStr(const QString& text);
double RoundMoney(double x);               // two decimals, halves away from zero

// The text a value shows in the program's fixed formats ("1,5", "31.12.2000"); Null gives "".
QString VarToStr(const QVariant& v);
bool VarIsNull(const QVariant& v);

// Conversions that say whether they worked, for the routines above and their callers.
bool VarToInt(const QVariant& v, int& out);
bool VarToFloat(const QVariant& v, double& out);
bool VarToDateTime(const QVariant& v, QDateTime& out);
