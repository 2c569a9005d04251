#pragma once
// Parsing XML that comes from outside (definition files, export sources, stylesheets):
// no network, no DTD loading, no external entities, and no entity substitution.

#include <QByteArray>
#include <QString>
#include <memory>

#include <libxml/tree.h>

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// The parsed document; std::runtime_error naming the source and the parser's complaint when
// the text is no well-formed XML. baseUrl (a file path) is what relative references inside
// the document resolve against. A document type declaration is refused unless allowDoctype
// (stylesheets and the documents of export chains may carry one; it is kept, never loaded).
XmlDocPtr ParseXmlSafely(const QByteArray& bytes, const QString& baseUrl, const QString& sourceName,
                         bool allowDoctype = false);
// Reads a file and parses it as above; a file that cannot be read raises.
XmlDocPtr ParseXmlFileSafely(const QString& fileName, bool allowDoctype = false);

// The text content of a node (its text and that of its descendants).
QString XmlNodeText(const xmlNode* node);
QString XmlNodeName(const xmlNode* node);
