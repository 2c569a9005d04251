#pragma once
// Fields that hold Russian letters (the number of a vehicle passport, the series of blanks),
// typed on any keyboard. On entering such a field the desktop switches to its Russian layout,
// where one is configured, and back on leaving it. A Latin letter that looks like a Russian one
// (A B E K M H O P C T Y X, either case) is taken as that Russian letter; any other Latin letter
// is refused as it is typed, and the field's hint shows in the window's status line.

#include <QString>

class QLineEdit;

// The Russian letter a Latin letter stands for, in the same case; a null character for a Latin
// letter that looks like no Russian one; any other character as it is.
QChar RussianLookalike(QChar c);

// Makes the field such a field; `hint` says what it takes ("ЦЦ ББ ЦЦЦЦЦЦ..."). The field's
// window shows the hint through a status tip event (the dialog footer's status line).
void InstallRussianInput(QLineEdit* edit, const QString& hint);
