#pragma once
// Small .docx packages written by tests: the XML parts are given, the package around them is
// added.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace docx_fixture {

inline const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

using Parts = QList<QPair<QString, QByteArray>>;

// Writes the parts as they are into a zip file.
inline void writeZip(const QString& path, const Parts& parts) {
  int err = 0;
  zip_t* za = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open");
  for (const auto& [name, data] : parts) {
    // An empty part is given no buffer: libzip does not free one of no length.
    void* copy = data.isEmpty() ? nullptr : std::malloc(data.size());
    if (copy) std::memcpy(copy, data.constData(), data.size());
    zip_source_t* s = zip_source_buffer(za, copy, data.size(), 1);
    if (zip_file_add(za, name.toUtf8().constData(), s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

// One part read back from a zip file; empty when missing.
inline QByteArray readZipPart(const QString& path, const QString& name) {
  int err = 0;
  zip_t* za = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &err);
  if (!za) return {};
  QByteArray out;
  zip_stat_t st;
  if (zip_stat(za, name.toUtf8().constData(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.toUtf8().constData(), 0);
    out.resize(st.size);
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  }
  zip_close(za);
  return out;
}

// The body's XML (paragraphs, tables) as a whole document part.
inline QByteArray documentXml(const QString& body) {
  return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<w:document xmlns:w=\"%1\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                         "<w:body>%2<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                         "<w:pgMar w:top=\"1134\" w:right=\"850\" w:bottom=\"1134\" w:left=\"1701\" w:header=\"708\" "
                         "w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>")
              .arg(QString::fromLatin1(kW), body))
      .toUtf8();
}

inline Parts package(const QString& body, bool withSettings = true) {
  Parts parts;
  parts.append({QStringLiteral("[Content_Types].xml"),
                QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                           "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>") +
                    (withSettings ? QByteArray("<Override PartName=\"/word/settings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>") : QByteArray()) +
                    "</Types>"});
  parts.append({QStringLiteral("_rels/.rels"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                "</Relationships>"});
  parts.append({QStringLiteral("word/document.xml"), documentXml(body)});
  if (withSettings) {
    parts.append({QStringLiteral("word/_rels/document.xml.rels"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" Target=\"settings.xml\"/>"
                  "</Relationships>"});
    parts.append({QStringLiteral("word/settings.xml"),
                  QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings xmlns:w=\"") + kW +
                      "\"><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"708\"/><w:compat/></w:settings>"});
  }
  return parts;
}

// Helpers to write body XML briefly.
inline QString p(const QString& runs) { return QStringLiteral("<w:p>%1</w:p>").arg(runs); }
inline QString r(const QString& text, const QString& props = {}) {
  return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>")
      .arg(props.isEmpty() ? QString() : QStringLiteral("<w:rPr>%1</w:rPr>").arg(props), text);
}
inline QString tc(const QString& content, const QString& props = {}) {
  return QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>%2</w:tcPr>%1</w:tc>").arg(content, props);
}
inline QString table(int columns, const QString& rows) {
  QString grid;
  for (int i = 0; i < columns; ++i) grid += QStringLiteral("<w:gridCol w:w=\"2000\"/>");
  return QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>%1</w:tblGrid>%2</w:tbl>")
      .arg(grid, rows);
}
inline QString tr(const QString& cells) { return QStringLiteral("<w:tr>%1</w:tr>").arg(cells); }

}  // namespace docx_fixture
