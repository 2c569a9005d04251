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

// =========================================================================================
// Texts, files, the user's settings store and the editors of windows
// =========================================================================================

#include <QByteArray>
#include <QDate>
#include <QStringList>

#include "core/helpers/ub_idstrings.h"

class QComboBox;
class QWidget;

// ---- Dates and texts

QString MonthName(int month);     // "январь" .. "декабрь"; empty outside 1..12
QString MonthNameGen(int month);  // "января" .. "декабря"; empty outside 1..12
QString DateInWords(const QDate& date);  // "05 января 2007 г."; an invalid date gives ""

// "4501 123456 выдан ОВД района 01.03.2001 г."; an invalid date or the empty date 30.12.1899
// (day 0) leaves the date out.
QString IdentityDocText(const QString& series, const QString& number, const QString& issuer,
                        const QDate& issued);
// "ИНН: 7701, БИК: 0445 в банке: Альфа"; absent parts are left out.
QString BankRequisitesText(const QString& inn, const QString& kpp, const QString& account,
                           const QString& corrAccount, const QString& bik, const QString& bank);
QString JoinNonEmpty(const QStringList& texts, const QString& separator);

// Folder texts come from old Windows settings as well as from this machine: "C" -> "C:\",
// "C:\Docs" -> "C:\Docs\", "/srv/docs" -> "/srv/docs/"; a text ending in ":", "\" or "/" is
// returned as it is.
QString AddPathDelimiter(const QString& folder);

// The program's own temporary folder, private to the user (mode 0700), inside the system
// one, with a trailing "/". Made when missing; a folder of that name that is not a plain
// folder owned by this user with no rights for others is refused (std::runtime_error), since
// another user could read or plant files in it.
QString GetTempDir();

// Files the earlier program shares with us are in Windows-1251 with CR LF line ends.
// StrToFile writes the text's lines, each ended by CR LF, replacing the file; a character
// outside the code page is refused (cp1251::UnmappableError) rather than written as "?".
void StrToFile(const QString& text, const QString& fileName);
// The whole file, read as Windows-1251.
QString FileToStr(const QString& fileName);

// Binary values of the user's settings store (ub_registry.h) under a registry-style key.
// An empty stream removes the value; a missing value gives an empty stream.
void StreamToRegistry(const QByteArray& stream, const QString& key, const QString& valueName);
void RegistryToStream(QByteArray& stream, const QString& key, const QString& valueName);

// ---- Lookup lists and combo boxes
//
// A combo box keeps each row's id as the item's data (Qt::UserRole); an IdStrings list keeps
// it beside the text. "None" is an invalid QVariant.

QVariant SafeObjectAt(const IdStrings& strings, int index);
QVariant SafeObjectAt(const QComboBox* combo, int index);
int IndexOfObjectID(const IdStrings& strings, int id);  // -1 when no item has the id
int IndexOfObjectID(const QComboBox* combo, int id);
int GetComboItemID(const QComboBox* combo);  // 0 when nothing is selected
void SetComboItemID(QComboBox* combo, int id);  // no item has the id: no selection
// A list of recent entries is an editable combo box: its item is the one whose text is the
// text in the box.
int GetMRUItemID(const QComboBox* combo);
void SetMRUItemID(QComboBox* combo, int id);

// ---- Checking what the user typed before a window accepts it

// An editor that can tell whether its pending input is acceptable (the nullable date and
// number editors). validate() throws std::exception with a message for the user.
class ValidatingEditor {
 public:
  virtual ~ValidatingEditor() = default;
  virtual void validate() = 0;
};

// Every editor of the window, in the order the window holds them, checks its input; the first
// failure propagates. Editors are the widgets that implement ValidatingEditor and line edits
// with a validator; the insides of a ValidatingEditor and other windows are not looked into.
// Only what the user can reach and change counts: disabled, read-only and hidden editors (and
// the pages of hidden or disabled tabs) are left alone, and an empty line is no wrong value.
void ValidateFormEdits(QWidget* window);
