#pragma once
// Records that travel as XML text between a list window and its edit dialog, and into small
// files (mail templates).
//
// TubXMLRecord: one record, one child element of the root RECORD per value, named by the
// value's name in lower case. Values are kept in the form the earlier program wrote: the
// value's UTF-8 bytes, each read as a Windows-1251 character, form the element's text, and
// the document is written as UTF-8. ASCII values are stored as they are. Files written in
// this form by either program read back unchanged.
//
// TubXMLTable: rows as <record> elements of the root <table>, each field an attribute named
// by the field name in lower case, holding the field's text as it is.
//
// Outside text is parsed without network access, DTD loading or external entities; a
// document with a DOCTYPE is refused.

#include <QString>
#include <QStringList>

#include <libxml/tree.h>

#include <memory>

namespace db {
class Query;
}

// What the user is shown when a record text cannot be loaded (LoadXML, LoadFromFile).
inline const QString kXmlRecordLoadError = QStringLiteral("Ошибка загрузки данных из XML");

// The largest record text, in bytes as given (UTF-8 for LoadXML, the file's own bytes for
// LoadFromFile), that either load accepts and SaveToFile writes. The XML parser refuses a
// document whose converted text passes 10,000,000 bytes on one of the two paths and a text
// node of that size on both; a file's code page can triple its size in UTF-8, so the limit
// stays below a third of that and both paths, and every file SaveToFile writes, agree.
inline constexpr qsizetype kXmlRecordMaxBytes = 3 * 1024 * 1024;

// The text of a node's attribute; a missing attribute gives empty text.
QString XmlNodeAttribute(xmlNodePtr node, const QString& name);
void SetXmlNodeAttribute(xmlNodePtr node, const QString& name, const QString& value);

namespace ub_xml_detail {
struct DocDeleter {
  void operator()(xmlDoc* doc) const;
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
}  // namespace ub_xml_detail

class TubXMLRecord {
 public:
  TubXMLRecord();  // the empty record
  TubXMLRecord(const TubXMLRecord&) = delete;
  TubXMLRecord& operator=(const TubXMLRecord&) = delete;

  void Clear();

  // The element LowerCase(name) is created at the end when missing; GetValue also creates it,
  // so a value asked for is there afterwards. Names must be valid XML names (std::invalid_argument).
  void SetValue(const QString& name, const QString& value);
  QString GetValue(const QString& name);

  // Clear, then one value per field of the current row in field order, as the field's text
  // in the program's formats (VarToStr). Fields that posting the row would not write
  // (expressions, computed columns, columns of other tables) only with includeReadOnly.
  // A closed dataset raises after the Clear.
  void LoadFromDataSet(db::Query& dataset, bool includeReadOnly);

  bool IsEmpty() const;  // the root has no child nodes
  xmlNodePtr GetRoot() const;

  // The XML text (declaration, indented elements) as lines, for saving.
  QStringList GetXML() const;
  // Replaces the document by the text. Text that is not a well-formed record, or is longer
  // than kXmlRecordMaxBytes, leaves the record empty and returns false; the caller shows
  // kXmlRecordLoadError.
  bool LoadXML(const QString& text);

  // The XML text as UTF-8 with CRLF line ends, as the record files are kept. A record longer
  // than kXmlRecordMaxBytes is refused, as no load would read it back.
  void SaveToFile(const QString& fileName) const;  // throws std::runtime_error
  // A file that cannot be read raises std::runtime_error; damaged or too long content behaves
  // as LoadXML.
  bool LoadFromFile(const QString& fileName);

 private:
  bool adopt(ub_xml_detail::DocPtr doc);
  xmlNodePtr element(const QString& name);

  ub_xml_detail::DocPtr doc_;
};

class TubXMLTable {
 public:
  TubXMLTable();  // the empty table
  TubXMLTable(const TubXMLTable&) = delete;
  TubXMLTable& operator=(const TubXMLTable&) = delete;

  void Clear();
  int Count() const;
  // The row element at a 0-based position; a position outside the rows raises std::out_of_range.
  xmlNodePtr GetRow(int index) const;
  // The attribute `name` (used as given, so lower case) of a row; missing gives empty text.
  QString GetValue(int index, const QString& name) const;

  // Every row of the dataset, fields in order as attributes holding the field's text. The
  // dataset's current row stays where it is. A closed dataset raises std::runtime_error
  // "Ошибка загрузки данных в XMLTable\r\rНабор данных не активен" and leaves the table empty.
  void LoadFromMemData(const db::Query& dataset);

 private:
  ub_xml_detail::DocPtr doc_;
};
