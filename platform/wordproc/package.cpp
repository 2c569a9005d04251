/*
 * Holds the whole file in memory and lets libzip read it there; edits gather in changed_ and reach
 * a file when save() builds a new archive from a fresh copy of those bytes. read() and contains()
 * look in changed_ before the archive, so later steps see earlier edits. The relationship and
 * content type methods stand on read() and write(): they parse a part, search or extend the
 * children of its root, and put the result back as a changed part.
 */
#include "platform/wordproc/package.h"

#include "platform/file/save.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace wordproc {

namespace {

const char* const kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

zip_t* Z(void* p) { return static_cast<zip_t*>(p); }

QString notPackage(const QString& name, const QString& why) {
  return QStringLiteral("Файл %1 повреждён или не является документом Office Open XML (%2)").arg(name, why);
}

// Owns a parsed tree. doc is null when the data did not parse or was refused, so callers test it
// before use. It must not be copied: both copies would free the same tree.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  explicit XmlDoc(const QByteArray& data) {
    // NONET keeps the parser from fetching anything over the network; the other two flags keep
    // libxml from printing, since callers report a failure themselves.
    doc = xmlReadMemory(data.constData(), data.size(), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc && (doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc))) {
      xmlFreeDoc(doc);  // office parts carry no document type
      doc = nullptr;
    }
  }
  ~XmlDoc() { xmlFreeDoc(doc); }
  QByteArray dump() const {
    xmlChar* mem = nullptr;
    int size = 0;
    // libxml allocates the buffer; the QByteArray takes its own copy before the buffer is freed.
    xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
    QByteArray out(reinterpret_cast<const char*>(mem), size);
    xmlFree(mem);
    return out;
  }
};

QString attr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, BAD_CAST name);
  QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return s;
}

}  // namespace

// libzip reads out of file_ without copying it, so file_ must not change while zip_ is open; the
// destructor closes zip_ before the members go. A throw from here runs no destructor, so what was
// opened is released on the spot.
Package::Package(const QString& path, const QString& displayName)
    : path_(path), name_(displayName.isEmpty() ? QFileInfo(path).fileName() : displayName) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("Не удалось открыть файл %1: %2").arg(name_, f.errorString()));
  // Tested before readAll(), so that an oversized file is not loaded first.
  if (f.size() > kMaxFileSize) throw Error(notPackage(name_, QStringLiteral("файл слишком велик")));
  file_ = f.readAll();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(file_.constData(), file_.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!za) {
    QString why = QString::fromUtf8(zip_error_strerror(&err));
    // A failed open leaves the source with the caller, a successful one takes it over.
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    throw Error(notPackage(name_, why));
  }
  zip_error_fini(&err);
  zip_ = za;
}

Package::~Package() {
  if (zip_) zip_discard(Z(zip_));
}

bool Package::contains(const QString& name) const {
  return changed_.contains(name) || zip_name_locate(Z(zip_), name.toUtf8().constData(), 0) >= 0;
}

// A changed part comes from memory and is not charged to readTotal_. A stored part is unpacked
// again on each call and charged each time: four reads of a 32 MiB part reach the total of 128
// MiB, and a fifth raises Error.
QByteArray Package::read(const QString& name) {
  auto it = changed_.constFind(name);
  if (it != changed_.constEnd()) return *it;
  zip_int64_t index = zip_name_locate(Z(zip_), name.toUtf8().constData(), 0);
  if (index < 0) throw Error(notPackage(name_, QStringLiteral("нет части %1").arg(name)));
  zip_stat_t st;
  if (zip_stat_index(Z(zip_), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw Error(notPackage(name_, QStringLiteral("часть %1 не читается").arg(name)));
  const qint64 size = static_cast<qint64>(st.size);
  // Both bounds are tested against the size the archive states, before memory for it is taken.
  if (size > kMaxPartSize || readTotal_ + size > kMaxReadTotal)
    throw Error(notPackage(name_, QStringLiteral("часть %1 слишком велика после распаковки").arg(name)));
  zip_file_t* zf = zip_fopen_index(Z(zip_), index, 0);
  if (!zf) throw Error(notPackage(name_, zip_strerror(Z(zip_))));
  QByteArray data(size, Qt::Uninitialized);
  qint64 got = 0;
  // One call may deliver less than was asked for, so reading goes on until the stated size, the
  // end or an error.
  while (got < size) {
    zip_int64_t n = zip_fread(zf, data.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  char extra;
  // The stored size may lie; reading past it (or a checksum failure) refuses the part.
  zip_int64_t more = got == size ? zip_fread(zf, &extra, 1) : -1;
  // Taken before zip_fclose(), because the text belongs to the open entry.
  QString why = QString::fromUtf8(zip_file_strerror(zf));
  zip_fclose(zf);
  if (got != size || more != 0)
    throw Error(notPackage(name_, QStringLiteral("часть %1: %2").arg(name, more > 0 ? QStringLiteral("размер не совпадает") : why)));
  readTotal_ += size;
  return data;
}

void Package::write(const QString& name, const QByteArray& data) {
  changed_.insert(name, data);
}

// Works on copies and leaves file_ and changed_ as they are, so the package can be read, changed
// and saved again afterwards, also when path is the file it came from.
void Package::save(const QString& path, Write how, const QString& shownAs) {
  const QString shown = !shownAs.isEmpty() ? shownAs : path == path_ ? name_ : path;
  // The copy is edited in memory: libzip copies every part not replaced as it is stored.
  zip_error_t err;
  zip_error_init(&err);
  void* copy = std::malloc(static_cast<size_t>(file_.size()));
  if (!copy) throw Error(QStringLiteral("Недостаточно памяти для сохранения %1").arg(shown));
  std::memcpy(copy, file_.constData(), static_cast<size_t>(file_.size()));
  // The 1 hands the allocated copy to the source, which frees it; if no source came about, the
  // copy is still ours to free.
  zip_source_t* src = zip_source_buffer_create(copy, file_.size(), 1, &err);
  if (!src) {
    std::free(copy);
    throw Error(QStringLiteral("Не удалось сохранить %1: %2").arg(shown, QString::fromUtf8(zip_error_strerror(&err))));
  }
  // zip_close() releases the archive's hold on the source. This extra reference keeps it alive so
  // that the finished archive can be read back from it below.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, 0, &err);
  auto fail = [&](const QString& why) {
    zip_source_free(src);
    zip_error_fini(&err);
    throw Error(QStringLiteral("Не удалось сохранить %1: %2").arg(shown, why));
  };
  if (!za) fail(QString::fromUtf8(zip_error_strerror(&err)));
  QStringList names = changed_.keys();
  for (const QString& name : names) {
    const QByteArray& data = changed_[name];  // stays alive until zip_close
    const QByteArray entry = name.toUtf8();
    // A part written anew goes in as a new entry: libzip compresses a replaced entry at its
    // strongest level whatever it is told, which costs a document per car more than filling it.
    if (const zip_int64_t old = zip_name_locate(za, entry.constData(), 0); old >= 0) zip_delete(za, static_cast<zip_uint64_t>(old));
    // The 0 leaves the bytes with changed_. Once zip_file_add() succeeds, s belongs to the
    // archive, so it is freed by hand on failure alone.
    zip_source_t* s = zip_source_buffer(za, data.constData(), data.size(), 0);
    zip_int64_t idx = s ? zip_file_add(za, entry.constData(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      QString why = QString::fromUtf8(zip_strerror(za));
      if (s) zip_source_free(s);
      zip_discard(za);
      fail(why);
    }
    // The fastest level: a document is written to be opened at once, and XML compresses well at
    // any level.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // Here the entries are compressed and the new archive is written into src. A failed close leaves
  // za open, hence the discard.
  if (zip_close(za) != 0) {
    QString why = QString::fromUtf8(zip_strerror(za));
    zip_discard(za);
    fail(why);
  }
  // An empty result stands for a failure to read the archive back; a short read is turned into
  // one, so that no truncated file is written.
  QByteArray out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t len = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(len);
    zip_int64_t n = zip_source_read(src, out.data(), len);
    zip_source_close(src);
    if (n != len) out.clear();
  }
  zip_source_free(src);
  zip_error_fini(&err);
  if (out.isEmpty()) throw Error(QStringLiteral("Не удалось сохранить %1").arg(shown));

  // Turned into this module's Error, so that callers of save() need not know the file layer's
  // type.
  try {
    if (how == Write::InPlace)
      file::writeInPlace(path, out, shown);
    else
      file::saveWhole(path, out, shown);
  } catch (const file::Error& e) {
    throw Error(e.message());
  }
}

// "word/document.xml" gives "word/_rels/document.xml.rels". The empty name of the package itself
// has no slash (-1), so it gives "_rels/.rels".
QString Package::relsPartOf(const QString& part) {
  int slash = part.lastIndexOf(QLatin1Char('/'));
  return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

// From "word/document.xml", "styles.xml" gives "word/styles.xml" and "../media/a.png" gives
// "media/a.png". A ".." above the root is dropped. An empty source resolves against the root.
QString Package::resolve(const QString& sourcePart, const QString& target) {
  if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
  QStringList parts = sourcePart.split(QLatin1Char('/'));
  parts.removeLast();
  for (const QString& seg : target.split(QLatin1Char('/'))) {
    if (seg == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
    } else if (seg != QLatin1String(".") && !seg.isEmpty()) {
      parts.append(seg);
    }
  }
  return parts.join(QLatin1Char('/'));
}

// Takes the first match in document order and does not check that the target part exists. External
// relationships are passed over, as their targets are not parts of the package.
QString Package::relationshipTarget(const QString& sourcePart, const QString& type) {
  const QString rels = relsPartOf(sourcePart);
  if (!contains(rels)) return {};
  XmlDoc x(read(rels));
  if (!x.doc) throw Error(notPackage(name_, QStringLiteral("часть %1 не разбирается").arg(rels)));
  for (xmlNodePtr n = xmlDocGetRootElement(x.doc)->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && attr(n, "Type") == type && attr(n, "TargetMode") != QLatin1String("External"))
      return resolve(sourcePart, attr(n, "Target"));
  }
  return {};
}

// Starts a new relationships part when the source has none. The target is stored as given, so a
// relative one must be relative to the source part's folder.
QString Package::addRelationship(const QString& sourcePart, const QString& type, const QString& target) {
  const QString rels = relsPartOf(sourcePart);
  QByteArray data = contains(rels) ? read(rels)
                                   : QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                                "<Relationships xmlns=\"") + kRelsNs + "\"/>";
  XmlDoc x(data);
  if (!x.doc) throw Error(notPackage(name_, QStringLiteral("часть %1 не разбирается").arg(rels)));
  xmlNodePtr root = xmlDocGetRootElement(x.doc);
  QSet<QString> ids;
  for (xmlNodePtr n = root->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) ids.insert(attr(n, "Id"));
  // Starts past the number of ids and climbs to a free one: with rId1 and rId3 present, k starts
  // at 3, which is taken, and the new id is rId4.
  int k = ids.size() + 1;
  while (ids.contains(QStringLiteral("rId%1").arg(k))) ++k;
  const QString id = QStringLiteral("rId%1").arg(k);
  xmlNodePtr rel = xmlNewChild(root, root->ns, BAD_CAST "Relationship", nullptr);
  xmlNewProp(rel, BAD_CAST "Id", BAD_CAST id.toUtf8().constData());
  xmlNewProp(rel, BAD_CAST "Type", BAD_CAST type.toUtf8().constData());
  xmlNewProp(rel, BAD_CAST "Target", BAD_CAST target.toUtf8().constData());
  write(rels, x.dump());
  return id;
}

// An Override already there for the part is kept, even if it names another type. Defaults by file
// extension are not consulted.
void Package::addContentType(const QString& partName, const QString& contentType) {
  const QString name = QStringLiteral("[Content_Types].xml");
  XmlDoc x(read(name));
  if (!x.doc) throw Error(notPackage(name_, QStringLiteral("часть %1 не разбирается").arg(name)));
  xmlNodePtr root = xmlDocGetRootElement(x.doc);
  // Part names here have a leading slash, unlike those in the zip.
  const QString wanted = QLatin1Char('/') + partName;
  for (xmlNodePtr n = root->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && attr(n, "PartName").compare(wanted, Qt::CaseInsensitive) == 0) return;
  xmlNsPtr ns = xmlSearchNsByHref(x.doc, root, BAD_CAST kTypesNs);
  xmlNodePtr o = xmlNewChild(root, ns, BAD_CAST "Override", nullptr);
  xmlNewProp(o, BAD_CAST "PartName", BAD_CAST wanted.toUtf8().constData());
  xmlNewProp(o, BAD_CAST "ContentType", BAD_CAST contentType.toUtf8().constData());
  write(name, x.dump());
}

}  // namespace wordproc
