/*
 * Builds, reads and writes small XML documents as libxml2 trees, one shape for a single record and
 * one for a table of rows. A record value goes through xmlSafe and toStoredForm into a text node,
 * and GetValue takes the way back through fromStoredForm; table values skip the stored form and
 * become attributes. Both loads of a record pass through parseDocument and then adopt, which swaps
 * the tree or empties the record. Each object owns its tree through doc_, so a node pointer got
 * from it is dead after Clear or a load that replaces the tree.
 */
#include "core/helpers/ub_classes.h"

#include <QFile>
#include <QStringDecoder>

#include <libxml/parser.h>

#include <mutex>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"

using ub_xml_detail::DocPtr;

// Frees the whole tree, with the nodes still linked into it; a node that was unlinked has to be
// freed by itself, as removeChildren does.
void ub_xml_detail::DocDeleter::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

namespace {

// Called before a document is made or parsed. Threads arriving together wait here until the first
// has finished the set-up.
void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Borrows the array's bytes without copying. A temporary array lasts to the end of the full
// expression, so a pointer needed longer must come from a named array.
const xmlChar* X(const QByteArray& utf8) { return reinterpret_cast<const xmlChar*>(utf8.constData()); }

QString fromXml(const xmlChar* s) { return QString::fromUtf8(reinterpret_cast<const char*>(s)); }

// Names are lowered the way the earlier program lowered them: ASCII letters only.
QString asciiLower(const QString& name) {
  QString s = name;
  // Adding 32 takes 'A' (65) to 'a' (97). Letters outside A to Z, Cyrillic ones included, keep
  // their case.
  for (QChar& c : s)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return s;
}

// Returns the bytes that were checked, ready for libxml2. The 0 forbids surrounding blanks; "2nd"
// and "a b" are refused too.
QByteArray checkedName(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  if (name.isEmpty() || xmlValidateName(X(utf8), 0) != 0)
    throw std::invalid_argument(QStringLiteral("Недопустимое имя в XML: «%1»").arg(name).toStdString());
  return utf8;
}

// XML 1.0 cannot hold most control characters: written as they are, they would make the
// whole record unreadable, so they are left out. Word's non-breaking hyphen (code 30, which
// the templates' NB function writes) becomes a plain hyphen so that the word stays readable.
QString xmlSafe(const QString& text) {
  QString s;
  s.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const char16_t u = c.unicode();
    // A character above U+FFFF is two units, such as D83D DE00, and is copied whole. This must
    // precede the surrogate test below, which would drop both halves.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      s += c;
      s += text.at(++i);
      continue;
    }
    // Half a pair by itself is no character and has no valid UTF-8 form.
    if (c.isSurrogate()) continue;
    // Tested before the control characters, since 0x1E is below 0x20 and would be dropped there.
    if (u == 0x1E) {
      s += u'-';
      continue;
    }
    if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') continue;
    if (u == 0xFFFE || u == 0xFFFF) continue;
    s += c;
  }
  return s;
}

// The value's UTF-8 bytes, each taken as a Windows-1251 character.
QString toStoredForm(const QString& value) { return cp1251::decode(value.toUtf8()); }

// The inverse. Text that is not in the stored form (plain Cyrillic typed into a file by hand,
// say) is taken as it is rather than turned into garbage.
QString fromStoredForm(const QString& text) {
  // A character that Windows-1251 lacks proves that the text never came from toStoredForm.
  if (!cp1251::canEncode(text)) return text;
  const QByteArray bytes = cp1251::encode(text);
  // Stateless makes a sequence cut off at the end count as an error. ConvertInitialBom keeps a
  // leading U+FEFF as part of the value instead of swallowing it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString value = utf8.decode(bytes);
  // The error flag is set by the conversion to QString above, so it is read after it. Stored "РЇ"
  // gives bytes D0 AF and so "Я"; a plain "Я" gives the lone byte DF, which is broken UTF-8, and
  // comes back unchanged.
  return utf8.hasError() ? text : value;
}

DocPtr newDocument(const char* rootName) {
  initLibxml();
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  if (!doc) throw std::bad_alloc();
  xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST rootName, nullptr);
  if (!root) throw std::bad_alloc();
  xmlDocSetRootElement(doc.get(), root);
  return doc;
}

// Outside text: no network, no DTD, no entity substitution. encoding null: as the text declares.
DocPtr parseDocument(const QByteArray& data, const char* encoding) {
  initLibxml();
  // Checked before the size is narrowed to int for the parser. Exactly the limit is still
  // accepted.
  if (data.size() > kXmlRecordMaxBytes) return {};
  // NOBLANKS drops the indentation that documentLines writes, so that it does not turn into child
  // nodes of the root. Without a recovery option, malformed text gives no document at all.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlReadMemory(data.constData(), static_cast<int>(data.size()), nullptr, encoding, options));
  if (!doc) return {};
  // Records never carry a document type; one that does is not a record of ours.
  if (doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc.get())) return {};
  return doc;
}

// Dumps the tree indented into a buffer that libxml2 allocates and that must go back through
// xmlFree. The final line break is cut so that the split gives no empty last line.
QStringList documentLines(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
  if (!mem) throw std::bad_alloc();
  QString text = QString::fromUtf8(reinterpret_cast<const char*>(mem), size);
  xmlFree(mem);
  if (text.endsWith(u'\n')) text.chop(1);
  return text.split(u'\n');
}

void removeChildren(xmlNodePtr node) {
  xmlNodePtr c = node->children;
  while (c) {
    // Read before the node is unlinked and freed, after which its next pointer is gone.
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
}

QString nodeText(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  const QString s = content ? fromXml(content) : QString();
  xmlFree(content);
  return s;
}

// Would posting the row write this field? The same rule as the data layer's writer.
bool isWritable(db::Query& q, const db::Field& f) {
  db::Connection& c = q.connection();
  // With an update table set, a field from that table is looked up by its real column, any other
  // by its own name: NAME selected as NM is looked up as NAME. Without one, the field's own table
  // decides, and an expression, having no table or column, is not writable.
  if (!q.updateTable().isEmpty()) {
    const QString col = f.relation.compare(q.updateTable(), Qt::CaseInsensitive) == 0 && !f.column.isEmpty()
                            ? f.column.toUpper()
                            : f.name.toUpper();
    return c.writableColumns(q.updateTable()).contains(col);
  }
  if (f.relation.isEmpty() || f.column.isEmpty()) return false;
  return c.writableColumns(f.relation).contains(f.column.toUpper());
}

// A field's text in the program's formats; a binary blob is its bytes in the code page.
QString fieldText(const QVariant& v) {
  if (v.typeId() == QMetaType::QByteArray) return cp1251::decode(v.toByteArray());
  return VarToStr(v);
}

}  // namespace

QString XmlNodeAttribute(xmlNodePtr node, const QString& name) {
  if (!node) return {};
  xmlChar* v = xmlGetProp(node, X(name.toUtf8()));
  const QString s = v ? fromXml(v) : QString();
  xmlFree(v);
  return s;
}

void SetXmlNodeAttribute(xmlNodePtr node, const QString& name, const QString& value) {
  if (!node) throw std::invalid_argument("no XML node");
  // The name keeps its case here, unlike in TubXMLRecord, and the value is written without the
  // stored form. An attribute already there is overwritten.
  const QByteArray n = checkedName(name);
  if (!xmlSetProp(node, X(n), X(xmlSafe(value).toUtf8()))) throw std::bad_alloc();
}

// ---------------------------------------------------------------------------------------
// TubXMLRecord

TubXMLRecord::TubXMLRecord() { Clear(); }

// The new tree is built before the old one is freed, so a failed allocation leaves the record as
// it was.
void TubXMLRecord::Clear() { doc_ = newDocument("RECORD"); }

xmlNodePtr TubXMLRecord::GetRoot() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

// An element without text still counts, so a record is no longer empty once GetValue has asked it
// for a value.
bool TubXMLRecord::IsEmpty() const {
  const xmlNodePtr root = GetRoot();
  return !root || !root->children;
}

// Finds the first child with the lowered name, or appends one. Names in the tree are compared as
// they stand, case included.
xmlNodePtr TubXMLRecord::element(const QString& name) {
  const QByteArray n = checkedName(asciiLower(name));
  xmlNodePtr root = GetRoot();
  for (xmlNodePtr c = root->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(n))) return c;
  xmlNodePtr e = xmlNewDocNode(doc_.get(), nullptr, X(n), nullptr);
  if (!e) throw std::bad_alloc();
  xmlAddChild(root, e);
  return e;
}

void TubXMLRecord::SetValue(const QString& name, const QString& value) {
  xmlNodePtr e = element(name);
  // The element itself stays, so a value set again keeps its place in the record, and an empty
  // value leaves an element with no text.
  removeChildren(e);
  // UTF-8 is applied twice: "Я" is two bytes, read as the two characters "РЇ", which take four
  // bytes in the node. Markup characters go in raw and are escaped when the tree is written.
  const QByteArray text = toStoredForm(xmlSafe(value)).toUtf8();
  if (text.isEmpty()) return;
  xmlNodePtr t = xmlNewDocTextLen(doc_.get(), X(text), static_cast<int>(text.size()));
  if (!t) throw std::bad_alloc();
  xmlAddChild(e, t);
}

QString TubXMLRecord::GetValue(const QString& name) { return fromStoredForm(nodeText(element(name))); }

void TubXMLRecord::LoadFromDataSet(db::Query& dataset, bool includeReadOnly) {
  Clear();
  if (!dataset.isOpen()) throw std::runtime_error(QStringLiteral("Набор данных не активен").toStdString());
  // Fields whose names differ only in ASCII case share one element, and the later one's value
  // stays.
  for (int i = 0; i < dataset.fieldCount(); ++i) {
    const db::Field& f = dataset.field(i);
    if (!includeReadOnly && !isWritable(dataset, f)) continue;
    SetValue(f.name, fieldText(dataset.value(i)));
  }
}

QStringList TubXMLRecord::GetXML() const { return documentLines(doc_.get()); }

// Takes over the tree and frees the previous one. A null tree, the sign of a refused text, costs
// the record its old content as well.
bool TubXMLRecord::adopt(DocPtr doc) {
  if (!doc) {
    Clear();
    return false;
  }
  doc_ = std::move(doc);
  return true;
}

// The text has just been turned into UTF-8, so that encoding is imposed whatever its declaration
// says.
bool TubXMLRecord::LoadXML(const QString& text) { return adopt(parseDocument(text.toUtf8(), "UTF-8")); }

void TubXMLRecord::SaveToFile(const QString& fileName) const {
  const QByteArray data = (GetXML().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
  // Checked before the file is opened, because opening truncates it: a record that is too long
  // leaves an existing file intact.
  if (data.size() > kXmlRecordMaxBytes)
    throw std::runtime_error(QStringLiteral("Не удалось записать файл «%1»: данные больше %2 МБ")
                                 .arg(fileName)
                                 .arg(kXmlRecordMaxBytes / (1024 * 1024))
                                 .toStdString());
  QFile f(fileName);
  // A short write or a failed flush counts as failure too, as on a full disk.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size() || !f.flush())
    throw std::runtime_error(
        QStringLiteral("Не удалось записать файл «%1»: %2").arg(fileName, f.errorString()).toStdString());
}

bool TubXMLRecord::LoadFromFile(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(
        QStringLiteral("Не удалось открыть файл «%1»: %2").arg(fileName, f.errorString()).toStdString());
  // One byte more than the limit is enough to know the file is too long.
  const QByteArray data = f.read(kXmlRecordMaxBytes + 1);
  // A failed read can look like a short file, so the error is asked for. Throwing here, as when
  // the file does not open, leaves the current record untouched.
  if (f.error() != QFileDevice::NoError)
    throw std::runtime_error(
        QStringLiteral("Не удалось прочитать файл «%1»: %2").arg(fileName, f.errorString()).toStdString());
  return adopt(parseDocument(data, nullptr));
}

// ---------------------------------------------------------------------------------------
// TubXMLTable

TubXMLTable::TubXMLTable() { Clear(); }

void TubXMLTable::Clear() { doc_ = newDocument("table"); }

int TubXMLTable::Count() const { return static_cast<int>(xmlChildElementCount(xmlDocGetRootElement(doc_.get()))); }

// Walks from the first row on each call, so a loop over all rows by index takes quadratic time. A
// negative index goes straight to the exception.
xmlNodePtr TubXMLTable::GetRow(int index) const {
  if (index >= 0) {
    int i = 0;
    for (xmlNodePtr c = xmlFirstElementChild(xmlDocGetRootElement(doc_.get())); c; c = xmlNextElementSibling(c))
      if (i++ == index) return c;
  }
  throw std::out_of_range(
      QStringLiteral("Строка %1 вне таблицы из %2 строк").arg(index).arg(Count()).toStdString());
}

QString TubXMLTable::GetValue(int index, const QString& name) const { return XmlNodeAttribute(GetRow(index), name); }

void TubXMLTable::LoadFromMemData(const db::Query& dataset) {
  Clear();
  if (!dataset.isOpen())
    throw std::runtime_error(
        QStringLiteral("Ошибка загрузки данных в XMLTable\r\rНабор данных не активен").toStdString());
  // Rows are read by position, so the dataset's cursor and its scroll handlers stay untouched.
  xmlNodePtr root = xmlDocGetRootElement(doc_.get());
  // Names are lowered and checked once, ahead of the rows, so an invalid one throws while the
  // table is still empty.
  QList<QByteArray> names;
  for (int col = 0; col < dataset.fieldCount(); ++col) names << checkedName(asciiLower(dataset.field(col).name));
  for (int row = 0; row < dataset.recordCount(); ++row) {
    xmlNodePtr r = xmlNewDocNode(doc_.get(), nullptr, BAD_CAST "record", nullptr);
    if (!r) throw std::bad_alloc();
    // Linked in before its attributes are set, so the document owns the row should one of them
    // throw.
    xmlAddChild(root, r);
    for (int col = 0; col < dataset.fieldCount(); ++col) {
      const QByteArray text = xmlSafe(fieldText(dataset.valueAt(row, col))).toUtf8();
      if (!xmlSetProp(r, X(names[col]), X(text))) throw std::bad_alloc();
    }
  }
}
