#include "documents/kv_xml_parse.h"

#include <QFile>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace {
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }
}  // namespace

XmlDocPtr ParseXmlSafely(const QByteArray& bytes, const QString& baseUrl, const QString& sourceName,
                         bool allowDoctype) {
  xmlResetLastError();
  const QByteArray url = baseUrl.toUtf8();
  XmlDocPtr doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), url.isEmpty() ? nullptr : url.constData(),
                              nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    const xmlError* e = xmlGetLastError();
    QString why = e && e->message ? QString::fromUtf8(e->message).trimmed() : QString();
    if (e && e->line > 0) why += QStringLiteral(" (строка %1)").arg(e->line);
    fail(QStringLiteral("Ошибка разбора XML: %1\r\n%2").arg(sourceName, why));
  }
  if (!allowDoctype && (doc->intSubset || doc->extSubset))
    fail(QStringLiteral("Ошибка разбора XML: %1\r\nОбъявление типа документа (DOCTYPE) не допускается").arg(sourceName));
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

QString XmlNodeText(const xmlNode* node) {
  xmlChar* s = xmlNodeGetContent(node);
  const QString text = s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
  xmlFree(s);
  return text;
}

QString XmlNodeName(const xmlNode* node) {
  return node && node->name ? QString::fromUtf8(reinterpret_cast<const char*>(node->name)) : QString();
}
