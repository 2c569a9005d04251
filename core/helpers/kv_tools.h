#pragma once
// Small tools of the dealership windows: key texts of car numbers, plural of days, telling a
// person from an organisation, hex pairs, colours, groups of controls, check lists and
// opening files and folders through the desktop.

#include <QColor>
#include <QString>

class QAction;
class QListWidget;
class QWidget;

// Upper case, then only digits, Latin A-Z and Cyrillic А-Я are kept ("Ё" goes too):
// "х123ор-77" -> "Х123ОР77".
QString NormalizeKeyText(const QString& text);
// Leading blanks dropped, every run of blanks inside (a trailing one too) made one blank.
QString CollapseSpaces(const QString& text);

QString DaysWord(int n);  // "день", "дня", "дней"

// A private person's name is three capitalised words ("Иванов Иван Иванович"); a text with
// exactly three capitals and none of the marks of an organisation or address counts as one.
bool IsPersonName(const QString& text);

int HexDigitValue(QChar c);                 // "0".."9", "A".."F", "a".."f"; anything else 0
quint8 HexPairToByte(const QString& text);  // the first two characters; missing ones count 0

// Red, green and blue each multiplied by the factor, rounded and kept within 0..255.
QColor ScaleColor(const QColor& color, double factor);

void SetActionOn(QAction* action, bool on);  // enabled and visible together
inline void ShowAction(QAction* action) { SetActionOn(action, true); }
inline void HideAction(QAction* action) { SetActionOn(action, false); }
void SetControlOn(QWidget* control, bool on);
inline void ShowControl(QWidget* control) { SetControlOn(control, true); }
inline void HideControl(QWidget* control) { SetControlOn(control, false); }

// The box and every widget of the window whose parent is the box.
void SetGroupBoxEnabled(QWidget* window, QWidget* groupBox, bool on);
// The panel and every widget of the window whose parent is the panel, counting the window's
// widgets (in the order findChildren gives them) from firstIndex on.
void EnablePanel(QWidget* window, QWidget* panel, int firstIndex);
void DisablePanel(QWidget* window, QWidget* panel, int firstIndex);

// A check list is a list widget with checkable items. From a comma-separated text: each named
// item (trimmed) is ticked, added first when missing; the others keep their state.
void CheckListFromText(const QString& text, QListWidget* list);
QString CheckListToText(const QListWidget* list);  // ticked items in list order, ", " between

// Opens a file, folder or address through the desktop (ub_shell.h). The desktop takes no
// parameters: a non-empty parameter text is refused, since it would make a command line.
// A relative file is looked up in the folder when one is given. As the Windows shell did,
// the result is above 32 on success; otherwise 2 (not found), 5 (refused) or 31 (the desktop
// could not open it).
constexpr int kShowNormal = 1;
int ShellRun(const QString& file, const QString& parameters, const QString& folder, int showMode = kShowNormal);
// Shows the folder in the file manager; a failure is raised (std::runtime_error).
void OpenInExplorer(const QString& folder);

// The desktop's icon theme for the program's pictures: the system's theme where it has the
// office icons, else Adwaita, looked for in the standard folders too (a platform without a
// desktop, the offscreen one, knows none of them). Chosen once; later calls do nothing.
void UseDesktopIconTheme();
