/*
 * Parses XML with libxml2 while a replaceable loader hook refuses external entities.
 * ExternalEntityBarrier installs that hook and puts the old one back, barrierLoader notes the
 * first refusal in thread-local state, and UnexpandedEntityProblem turns a refusal or a leftover
 * entity reference into a message. ParseXmlFileSafely reads the bytes and hands them to
 * ParseXmlSafely, which reports a failure as std::runtime_error. The barrier has to live from
 * before the parse until its refusal has been read.
 */
#include "documents/kv_xml_parse.h"

#include <QFile>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace {

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

// The first load a barrier refused on this thread, whether the next load is the main document,
// and the loader the barrier stands in front of.
thread_local QString refusedLoad;
thread_local bool mainDocumentPending = false;
xmlExternalEntityLoader outerLoader = nullptr;

xmlParserInputPtr barrierLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  // The flag is dropped before the call, so exactly one load passes: if the main document pulls in
  // a second file, that one is refused below.
  if (mainDocumentPending && outerLoader) {
    mainDocumentPending = false;
    return outerLoader(url, id, ctxt);
  }
  // The "?" keeps the record non-empty when libxml gives neither URL nor identifier, because an
  // empty record means that nothing was refused.
  if (refusedLoad.isEmpty())
    refusedLoad = QString::fromUtf8(url ? url : id ? id : "?").left(300);
  return nullptr;
}

QString entityRefProblem(const xmlNode* ref) {
  return QStringLiteral("Сущность &%1; не объявлена в документе").arg(XmlNodeName(ref));
}

}  // namespace

// The initialisers save the loader and both thread-local values before the body overwrites them.
// Barriers therefore nest, and must end in the reverse order of their creation.
ExternalEntityBarrier::ExternalEntityBarrier(bool readsMainDocument)
    : previous_(reinterpret_cast<void*>(xmlGetExternalEntityLoader())),
      refusedBefore_(refusedLoad),
      mainBefore_(mainDocumentPending) {
  refusedLoad.clear();
  mainDocumentPending = readsMainDocument;
  const auto previous = reinterpret_cast<xmlExternalEntityLoader>(previous_);
  // A nested barrier finds barrierLoader already installed. Keeping that as the outer loader would
  // send the main document back into barrierLoader with the flag cleared, and it would be refused.
  if (previous != &barrierLoader) outerLoader = previous;
  xmlSetExternalEntityLoader(&barrierLoader);
}

ExternalEntityBarrier::~ExternalEntityBarrier() {
  xmlSetExternalEntityLoader(reinterpret_cast<xmlExternalEntityLoader>(previous_));
  mainDocumentPending = mainBefore_;
  // An outer barrier keeps its own first refusal; a refusal made here was made inside it too.
  if (!refusedBefore_.isEmpty()) refusedLoad = refusedBefore_;
}

QString ExternalEntityBarrier::refused() const { return refusedLoad; }

// Walks the tree depth first without recursion, so deep nesting costs no stack. Attribute values
// are searched too, as their references hang under the attribute and not among the element's
// children.
QString UnexpandedEntityProblem(const xmlDoc* doc, const ExternalEntityBarrier& barrier) {
  if (!barrier.refused().isEmpty())
    return QStringLiteral("Внешняя сущность не загружается: %1").arg(barrier.refused());
  if (!doc) return {};
  const xmlNode* top = reinterpret_cast<const xmlNode*>(doc);
  const xmlNode* n = doc->children;
  while (n) {
    if (n->type == XML_ENTITY_REF_NODE) return entityRefProblem(n);
    if (n->type == XML_ELEMENT_NODE) {
      for (const xmlAttr* a = n->properties; a; a = a->next)
        for (const xmlNode* c = a->children; c; c = c->next)
          if (c->type == XML_ENTITY_REF_NODE) return entityRefProblem(c);
    }
    // The declarations of the DOCTYPE hold the entities' own text, not the document's.
    if (n->children && n->type != XML_DTD_NODE) {
      n = n->children;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    // The climb above stops at the first ancestor with a next sibling, or at the document. In
    // <a><b><c/></b><d/></a>, c climbs to b and goes on to d; d climbs through a to the document
    // and the walk ends.
    n = n && n != top ? n->next : nullptr;
  }
  return {};
}

XmlDocPtr ParseXmlSafely(const QByteArray& bytes, const QString& baseUrl, const QString& sourceName,
                         bool allowDoctype) {
  // Otherwise a message left by an earlier parse could be reported as the cause of this failure.
  xmlResetLastError();
  const QByteArray url = baseUrl.toUtf8();
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // Only a document that may carry a DOCTYPE can declare entities of its own.
  if (allowDoctype) options |= XML_PARSE_NOENT;
  ExternalEntityBarrier barrier;
  XmlDocPtr doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), url.isEmpty() ? nullptr : url.constData(),
                              nullptr, options));
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    const xmlError* e = xmlGetLastError();
    QString why = e && e->message ? QString::fromUtf8(e->message).trimmed() : QString();
    if (e && e->line > 0) why += QStringLiteral(" (строка %1)").arg(e->line);
    // The refusal names the real cause, so it replaces the parser's message. The null document
    // skips the tree walk.
    if (!barrier.refused().isEmpty()) why = UnexpandedEntityProblem(nullptr, barrier);
    fail(QStringLiteral("Ошибка разбора XML: %1\r\n%2").arg(sourceName, why));
  }
  if (!allowDoctype && (doc->intSubset || doc->extSubset))
    fail(QStringLiteral("Ошибка разбора XML: %1\r\nОбъявление типа документа (DOCTYPE) не допускается").arg(sourceName));
  // A refused or undeclared entity need not fail the parse, so a document that parsed well is
  // checked as well.
  const QString problem = UnexpandedEntityProblem(doc.get(), barrier);
  if (!problem.isEmpty()) fail(QStringLiteral("Ошибка разбора XML: %1\r\n%2").arg(sourceName, problem));
  return doc;
}

XmlDocPtr ParseXmlFileSafely(const QString& fileName, bool allowDoctype) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("Не удается открыть файл %1\r\n%2").arg(fileName, f.errorString()));
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError)
    fail(QStringLiteral("Ошибка чтения файла %1\r\n%2").arg(fileName, f.errorString()));
  return ParseXmlSafely(bytes, fileName, fileName, allowDoctype);
}

// xmlNodeGetContent returns an allocated copy, which is freed here once QString holds the text; a
// null result gives an empty string.
QString XmlNodeText(const xmlNode* node) {
  xmlChar* s = xmlNodeGetContent(node);
  const QString text = s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
  xmlFree(s);
  return text;
}

QString XmlNodeName(const xmlNode* node) {
  return node && node->name ? QString::fromUtf8(reinterpret_cast<const char*>(node->name)) : QString();
}
