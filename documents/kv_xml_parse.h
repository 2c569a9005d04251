#pragma once
// Parsing XML that comes from outside (definition files, export sources, stylesheets): no
// network, no DTD loading and no external entity, ever. The entities a document declares in
// its own DOCTYPE (&nbsp; in a stylesheet, say) are expanded within the parser's limits on
// nesting and growth; a document without a DOCTYPE has only the predefined ones.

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
// (stylesheets and the documents of export chains may carry one: its internal entities are
// expanded; an external entity, or a reference to an entity it does not declare, refuses the
// document, as the text it stands for would otherwise be lost).
XmlDocPtr ParseXmlSafely(const QByteArray& bytes, const QString& baseUrl, const QString& sourceName,
                         bool allowDoctype = false);
// Reads a file and parses it as above; a file that cannot be read raises.
XmlDocPtr ParseXmlFileSafely(const QString& fileName, bool allowDoctype = false);

// While it lives, the parser loads no external entity and no external DTD: a load is refused
// and remembered. readsMainDocument: the parse reads its document from a file itself (the XSLT
// processor's loader), and the first load, which is that document, goes through.
class ExternalEntityBarrier {
 public:
  explicit ExternalEntityBarrier(bool readsMainDocument = false);
  ~ExternalEntityBarrier();
  ExternalEntityBarrier(const ExternalEntityBarrier&) = delete;
  ExternalEntityBarrier& operator=(const ExternalEntityBarrier&) = delete;
  // The first entity refused since the barrier was set up; empty when none.
  QString refused() const;

 private:
  void* previous_;
  QString refusedBefore_;
  bool mainBefore_;
};

// Why a document parsed with entity expansion cannot be used as it is: an external entity
// the barrier refused, or an entity reference left in the tree (undeclared, or declared only
// in an external DTD that was not read). Empty when the document is whole.
QString UnexpandedEntityProblem(const xmlDoc* doc, const ExternalEntityBarrier& barrier);

// The text content of a node (its text and that of its descendants).
QString XmlNodeText(const xmlNode* node);
QString XmlNodeName(const xmlNode* node);
