#pragma once
// Where a stored template name leads. Definitions keep template and stylesheet names as the
// users typed them, often years ago and on Windows: a bare name means the folder of its kind,
// and Word 97-2003 and Excel 97-2003 names (".doc", ".xls") stand for the ".docx" and ".xlsx"
// files beside them, which are the only formats the program fills.

#include <QString>

enum class TemplateKind { Document, Report, Export };

// The folder a relative name of that kind lies in: the documents, reports or exports folder.
QString TemplateFolder(TemplateKind kind);

// A ".doc" or ".xls" name becomes the ".docx" or ".xlsx" name beside it (the added letter in
// the case of the extension's last one); any other name is returned as it is.
QString ModernTemplateName(const QString& fileName);

// The file a stored name leads to: empty for an empty name; a relative name (Windows
// separators taken as folder separators) inside the kind's folder; an absolute one as it is;
// then ModernTemplateName.
QString ResolveTemplatePath(const QString& stored, TemplateKind kind);

// What the user is told when the resolved file is missing, empty when it exists. When only
// the old-format file exists, the message asks to convert it.
QString MissingTemplateMessage(const QString& stored, const QString& resolved);
