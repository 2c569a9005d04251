#pragma once
// The passes that fill the copy of a Word-processor template: groups with conditions,
// expressions, lists, table bands, the leftover markers and the fields, then the save.
//
// Only text of the template is read as a marker: what a value typed into the document (a
// customer's name "[a|b]", say) is printed as it is and never evaluated, in this pass or a
// later one. Expression and list markers lie within one paragraph. An expression that fails is
// marked in the document and the run goes on; a group condition that fails, a malformed list
// separator or a document that cannot be read or saved ends the run with the error, before
// anything is saved.

#include <QString>

class TubWordDocument;

// The generator's filler (TubWordDocument::SetFiller): fills the .docx file in place.
void FillWordTemplate(TubWordDocument& generator, const QString& file);

// A list separator as templates write it: "+" a blank, "%" and two hexadecimal digits the
// character of that code in the Windows code page, "%%" a "%". Raises std::runtime_error for
// a malformed "%" sequence.
QString DecodeListSeparator(const QString& encoded);
