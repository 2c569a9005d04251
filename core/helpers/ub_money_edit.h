#pragma once
// Amounts in editors look as they do in every list: "2 462 500,00". A line edit made an
// amount editor shows its value in that form, takes what a user types ("2462500", "2 462 500,5",
// "2462500.5") and shows it in that form again when the user leaves it. Its text is read with
// ReadAmount. Made for existing line edits, so that a window keeps its own layout.

#include <QString>

class QLineEdit;

// Right-aligned, reformatted after the user's own edit when it reads as an amount; a text that
// does not read stays as typed, for the window's check to refuse.
void MakeMoneyEditor(QLineEdit* editor);
// The amount in the money form; a value that is not a finite number leaves the editor empty.
void SetMoneyText(QLineEdit* editor, double value);
// The editor's amount: the value set, to its last digit, while the text still shows it
// (a stored 1234,567 shown as "1 234,57" is saved back unchanged unless the user changes it);
// otherwise what the text reads as, 0 for an empty or unreadable text.
double MoneyEditorValue(const QLineEdit* editor);
// A text's amount; 0 for an empty or unreadable text.
double ReadAmount(const QString& text);
