#include "platform/wordproc/document.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <vector>

namespace wordproc {

namespace {

const char* const kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const QString kOfficeDocument =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
const QString kCommentsRel =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments");
const QString kSettingsRel =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings");
const QString kCommentsType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml");
const QString kSettingsType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml");
// Marks runs typed from values while the document is in memory; never saved.
const char* const kValueAttr = "dilerix-value";
const char* const kCommentAuthor = "Дилерикс";

// The name first: it tells most elements apart at its first letters, where the namespace of
// every element of the story is the same long address.
bool isW(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0 && n->ns &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), kW) == 0;
}

bool isWAny(const xmlNode* n, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (isW(n, name)) return true;
  return false;
}

xmlNodePtr childW(xmlNodePtr n, const char* name) {
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (isW(c, name)) return c;
  return nullptr;
}

QString wAttr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetNsProp(n, BAD_CAST name, BAD_CAST kW);
  QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return s;
}

QString contentOf(xmlNodePtr n) {
  xmlChar* v = xmlNodeGetContent(n);
  QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
  xmlFree(v);
  return s;
}

void freeNode(xmlNodePtr n) {
  xmlUnlinkNode(n);
  xmlFreeNode(n);
}

// Word's non-breaking hyphen as a character of the text (code 30, as Word's own text has it);
// in the document it is an element of its own, w:noBreakHyphen.
constexpr ushort kNoBreakHyphen = 0x1E;

// Characters XML 1.0 cannot carry are dropped from typed text.
bool xmlChar10(QChar c) {
  const ushort u = c.unicode();
  // 0B, 0C become breaks, 1E the non-breaking hyphen
  if (u < 0x20) return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == kNoBreakHyphen;
  return u != 0xFFFE && u != 0xFFFF;
}

QString cleanText(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (int i = 0; i < s.size(); ++i) {
    QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      out += c;
      out += s[++i];
    } else if (!c.isSurrogate() && xmlChar10(c)) {
      out += c;
    }
  }
  return out;
}

// Order of the run properties, so that a property added lands where the schema wants it.
const char* const kRPrOrder[] = {"rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike",
                                 "dstrike", "outline", "shadow", "emboss", "imprint", "noProof", "snapToGrid",
                                 "vanish", "webHidden", "color", "spacing", "w", "kern", "position", "sz",
                                 "szCs", "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign",
                                 "rtl", "cs", "em", "lang", "eastAsianLayout", "specVanish", "oMath"};

int rPrRank(const xmlNode* n) {
  if (!n || n->type != XML_ELEMENT_NODE) return 1000;
  for (size_t i = 0; i < std::size(kRPrOrder); ++i)
    if (isW(n, kRPrOrder[i])) return static_cast<int>(i);
  return 999;  // rPrChange and the like come last
}

const char* effectName(int animation) {
  switch (animation) {
    case 1: return "lights";
    case 2: return "blinkBackground";
    case 3: return "sparkle";
    case 4: return "antsBlack";
    case 5: return "antsRed";
    case 6: return "shimmer";
    default: return nullptr;
  }
}

// Elements of settings that come after updateFields in the schema's sequence.
const char* const kAfterUpdateFields[] = {
    "hdrShapeDefaults", "footnotePr", "endnotePr", "compat", "docVars", "rsids", "mathPr", "attachedSchema",
    "themeFontLang", "clrSchemeMapping", "doNotIncludeSubdocsInStats", "doNotAutoCompressPictures",
    "forceUpgrade", "captions", "readModeInkLockDown", "smartTagType", "schemaLibrary", "shapeDefaults",
    "doNotEmbedSmartTags", "decimalSymbol", "listSeparator"};

struct XmlPart {
  xmlDocPtr doc = nullptr;
  ~XmlPart() { xmlFreeDoc(doc); }
};

xmlDocPtr parsePart(Package& pkg, const QString& name, const QByteArray& data) {
  xmlDocPtr doc = xmlReadMemory(data.constData(), data.size(), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Office parts carry no document type; one that does could expand entities without bound.
  if (!doc || !xmlDocGetRootElement(doc) || doc->intSubset || doc->extSubset) {
    xmlFreeDoc(doc);
    throw Error(QStringLiteral("Файл %1 повреждён: часть %2 не разбирается")
                    .arg(pkg.name(), name));
  }
  return doc;
}

xmlDocPtr parsePart(Package& pkg, const QString& name) { return parsePart(pkg, name, pkg.read(name)); }

// A copy of a whole document whose names, as those of a parsed one, are kept once in a
// dictionary of its own: a copy without one holds every name as a string of its own, which
// makes every later copy of its rows and its freeing dearer.
xmlDocPtr copyDocument(xmlDocPtr from) {
  xmlDocPtr to = xmlCopyDoc(from, 0);
  if (!to) return nullptr;
  to->dict = xmlDictCreate();
  for (xmlNodePtr c = from->children; c; c = c->next) {
    xmlNodePtr copy = to->dict ? xmlDocCopyNode(c, to, 1) : nullptr;
    if (!copy) {
      xmlFreeDoc(to);
      return nullptr;
    }
    xmlAddChild(reinterpret_cast<xmlNodePtr>(to), copy);
  }
  return to;
}

// The main part read last, parsed. A document per car fills the same template for every car,
// and a copy of the parsed tree costs a fraction of parsing the text again.
struct ParsedMain {
  QByteArray xml;
  xmlDocPtr doc = nullptr;
  ~ParsedMain() { xmlFreeDoc(doc); }
};

xmlDocPtr parseMainPart(Package& pkg, const QString& name, QByteArray& xml) {
  static ParsedMain last;
  xml = pkg.read(name);
  if (!last.doc || last.xml != xml) {
    xmlDocPtr doc = parsePart(pkg, name, xml);
    xmlFreeDoc(last.doc);
    last.doc = doc;
    last.xml = xml;
  }
  xmlDocPtr copy = copyDocument(last.doc);
  return copy ? copy : parsePart(pkg, name, xml);
}

QByteArray dumpDoc(xmlDocPtr doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  QByteArray out(reinterpret_cast<const char*>(mem), size);
  xmlFree(mem);
  return out;
}

void renameNs(xmlNodePtr n, xmlNsPtr from, xmlNsPtr to) {
  if (n->ns == from) n->ns = to;
  for (xmlAttrPtr a = n->properties; a; a = a->next)
    if (a->ns == from) a->ns = to;
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) renameNs(c, from, to);
}

// Before saving: the in-memory value marks go (the elements that had one are listed, so that
// they get it back), and so do the namespace declarations that copied elements brought along
// although their ancestors declare the same.
void tidy(xmlNodePtr n, std::vector<xmlNodePtr>& marked) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlHasProp(n, BAD_CAST kValueAttr)) {
      xmlUnsetProp(n, BAD_CAST kValueAttr);
      marked.push_back(n);
    }
    xmlNsPtr* link = &n->nsDef;
    while (*link) {
      xmlNsPtr ns = *link;
      xmlNsPtr outer = n->parent && n->parent->type == XML_ELEMENT_NODE ? xmlSearchNs(n->doc, n->parent, ns->prefix) : nullptr;
      if (outer && xmlStrEqual(outer->href, ns->href)) {
        renameNs(n, ns, outer);
        *link = ns->next;
        ns->next = nullptr;
        xmlFreeNs(ns);
      } else {
        link = &ns->next;
      }
    }
    tidy(n->children, marked);
  }
}

// Runs f when the scope ends, however it ends.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

struct Document::Impl {
  struct Char {
    xmlNodePtr node;  // w:t, or a w:tab / w:br / w:cr element
    int off;
    bool value;
  };
  struct Para {
    xmlNodePtr p = nullptr;
    xmlNodePtr table = nullptr;  // outermost table below the model's root, or null
    QString text;
    QString masked;
    std::vector<Char> chars;
  };

  // The paragraphs of a part of the tree (the body, or one table cell) in document order. A
  // change is followed by deriving anew only the paragraphs it touched, so that filling a long
  // document costs what each change touches, not what the document holds; the text of the
  // whole is joined only when it is asked for.
  struct Model {
    xmlNodePtr root = nullptr;
    std::vector<Para> paras;
    bool stale = true;      // paras must be derived from the tree as a whole
    bool flatStale = true;  // starts and the joined texts must be joined anew
    std::vector<int> starts;  // flat index of each paragraph
    QString flat, flatMasked;
  };

  std::unique_ptr<Package> pkg;
  QString mainPart;
  xmlDocPtr doc = nullptr;
  xmlNodePtr body = nullptr;
  xmlNsPtr ns = nullptr;
  xmlDocPtr comments = nullptr;
  QString commentsPart;
  int nextCommentId = 0;
  bool modified = false;  // the main part differs from what was read
  // Fields come with the template only (what is typed into it is text): a template whose text
  // never names one has none, however long the document grows.
  bool mayHaveFields = true;

  Model main;

  // The body's tables in document order and, once asked for, the rows of each.
  bool tablesStale = true;
  std::vector<xmlNodePtr> tables;
  std::vector<std::vector<xmlNodePtr>> tableRows;
  std::vector<char> rowsKnown;

  ~Impl() {
    xmlFreeDoc(doc);
    xmlFreeDoc(comments);
  }

  xmlNodePtr newW(const char* name) { return xmlNewDocNode(doc, ns, BAD_CAST name, nullptr); }
  void setW(xmlNodePtr n, const char* name, const QString& value) {
    xmlSetNsProp(n, ns, BAD_CAST name, BAD_CAST value.toUtf8().constData());
  }

  // ---- the model

  static bool isBlockContainer(const xmlNode* n) {
    return isW(n, "tbl") || isWAny(n, {"tr", "tc", "sdt", "sdtContent", "customXml"});
  }

  void build(Model& m) {
    if (!m.stale) return;
    m.paras.clear();
    blocks(m, m.root, nullptr);
    m.stale = false;
    m.flatStale = true;
  }

  void ensureFlat(Model& m) {
    build(m);
    if (!m.flatStale) return;
    m.starts.assign(m.paras.size(), 0);
    m.flat.clear();
    m.flatMasked.clear();
    for (size_t i = 0; i < m.paras.size(); ++i) {
      m.starts[i] = m.flat.size();
      m.flat += m.paras[i].text + QLatin1Char('\r');
      m.flatMasked += m.paras[i].masked + QLatin1Char('\r');
    }
    m.flatStale = false;
  }

  void blocks(Model& m, xmlNodePtr parent, xmlNodePtr table) {
    for (xmlNodePtr n = parent->children; n; n = n->next) {
      if (isW(n, "p")) {
        Para para;
        para.p = n;
        para.table = table;
        inlines(n, para);
        m.paras.push_back(std::move(para));
      } else if (isW(n, "tbl")) {
        blocks(m, n, table ? table : n);
      } else if (isBlockContainer(n)) {
        blocks(m, n, table);
      }
    }
  }

  // One paragraph of the model as it stands in the tree now.
  Para derive(const Model& m, xmlNodePtr p) {
    Para para;
    para.p = p;
    for (xmlNodePtr a = p->parent; a && a != m.root; a = a->parent)
      if (isW(a, "tbl")) para.table = a;
    inlines(p, para);
    return para;
  }

  // The node after n in document order without entering n: its next sibling, or that of the
  // nearest ancestor that has one; null past the root's end.
  static xmlNodePtr after(xmlNodePtr n, xmlNodePtr root) {
    for (; n && n != root; n = n->parent)
      if (n->next) return n->next;
    return nullptr;
  }

  // The next paragraph in document order after n (n itself when include), as blocks() visits
  // them; null past the root's end.
  static xmlNodePtr nextPara(xmlNodePtr n, xmlNodePtr root, bool include) {
    if (!include) n = after(n, root);
    while (n) {
      if (isW(n, "p")) return n;  // its own content holds no paragraphs of the model
      n = isBlockContainer(n) && n->children ? n->children : after(n, root);
    }
    return nullptr;
  }

  // After a change that began in paragraph a and ended in paragraph b: the paragraphs from a's
  // node up to the paragraph that followed b (untouched) take the place of a..b.
  void refresh(Model& m, int a, int b, xmlNodePtr first, xmlNodePtr stop) {
    std::vector<Para> fresh;
    for (xmlNodePtr n = nextPara(first, m.root, true); n != stop; n = nextPara(n, m.root, false)) {
      if (!n) {  // the change reached beyond what it said: derive everything anew
        m.stale = true;
        return;
      }
      fresh.push_back(derive(m, n));
    }
    const auto at = m.paras.begin() + a;
    const size_t old = static_cast<size_t>(b - a + 1);
    size_t i = 0;
    for (; i < old && i < fresh.size(); ++i) at[static_cast<std::ptrdiff_t>(i)] = std::move(fresh[i]);
    if (fresh.size() < old)
      m.paras.erase(at + static_cast<std::ptrdiff_t>(i), at + static_cast<std::ptrdiff_t>(old));
    else if (fresh.size() > old)
      m.paras.insert(at + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(fresh.end()));
    m.flatStale = true;
  }

  void inlines(xmlNodePtr parent, Para& para) {
    for (xmlNodePtr n = parent->children; n; n = n->next) {
      if (isW(n, "r")) {
        const bool value = xmlHasProp(n, BAD_CAST kValueAttr) != nullptr;
        for (xmlNodePtr c = n->children; c; c = c->next) {
          if (isW(c, "t")) {
            const QString s = contentOf(c);
            para.text += s;
            if (value)
              para.masked += QString(s.size(), kValueMark);
            else
              para.masked += s;
            for (int i = 0; i < s.size(); ++i) para.chars.push_back({c, i, value});
          } else if (isW(c, "tab")) {
            add(para, QLatin1Char('\t'), c, 0, value);
          } else if (isW(c, "br")) {
            add(para, wAttr(c, "type") == QLatin1String("page") ? QLatin1Char('\f') : QLatin1Char('\v'), c, 0, value);
          } else if (isW(c, "cr")) {
            add(para, QLatin1Char('\v'), c, 0, value);
          } else if (isW(c, "noBreakHyphen")) {
            add(para, QChar(kNoBreakHyphen), c, 0, value);
          }
        }
      } else if (isWAny(n, {"hyperlink", "smartTag", "sdt", "sdtContent", "customXml", "ins", "fldSimple", "moveTo",
                            "dir", "bdo"})) {
        inlines(n, para);
      }
    }
  }

  static void add(Para& para, QChar c, xmlNodePtr node, int off, bool value) {
    para.text += c;
    para.masked += value ? kValueMark : c;
    para.chars.push_back({node, off, value});
  }

  // ---- tree surgery

  // A copy of an element without its content but with its properties.
  xmlNodePtr shell(xmlNodePtr e) {
    xmlNodePtr c = xmlDocCopyNode(e, doc, 2);
    for (xmlNodePtr k = e->children; k; k = k->next) {
      if (k->type != XML_ELEMENT_NODE) continue;
      const char* name = reinterpret_cast<const char*>(k->name);
      const size_t len = std::strlen(name);
      if (len > 2 && std::strcmp(name + len - 2, "Pr") == 0) {
        xmlNodePtr copy = xmlDocCopyNode(k, doc, 1);
        if (isW(copy, "sdtPr"))
          if (xmlNodePtr id = childW(copy, "id")) freeNode(id);
        if (isW(copy, "pPr"))
          if (xmlNodePtr sect = childW(copy, "sectPr")) freeNode(sect);
        xmlAddChild(c, copy);
      }
    }
    dropIds(c);
    return c;
  }

  // Identifiers that must stay unique in a document are not copied.
  static void dropIds(xmlNodePtr n) {
    for (xmlAttrPtr a = n->properties; a;) {
      xmlAttrPtr next = a->next;
      if (!std::strcmp(reinterpret_cast<const char*>(a->name), "paraId") ||
          !std::strcmp(reinterpret_cast<const char*>(a->name), "textId"))
        xmlRemoveProp(a);
      a = next;
    }
  }

  static bool isProperty(const xmlNode* n) {
    if (!n || n->type != XML_ELEMENT_NODE) return false;
    const char* name = reinterpret_cast<const char*>(n->name);
    const size_t len = std::strlen(name);
    return len > 2 && std::strcmp(name + len - 2, "Pr") == 0;
  }

  static bool emptyRun(xmlNodePtr r) {
    for (xmlNodePtr c = r->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && !isW(c, "rPr")) return false;
    return true;
  }

  // Splits the run of a character so that the character begins a run; returns that run.
  xmlNodePtr splitRun(const Char& ch) {
    xmlNodePtr node = ch.node;
    xmlNodePtr run = node->parent;
    if (isW(node, "t") && ch.off > 0) {
      const QString s = contentOf(node);
      setText(node, s.left(ch.off));
      xmlNodePtr t2 = newW("t");
      setText(t2, s.mid(ch.off));
      xmlAddNextSibling(node, t2);
      node = t2;
    }
    bool first = true;
    for (xmlNodePtr c = node->prev; c; c = c->prev)
      if (c->type == XML_ELEMENT_NODE && !isW(c, "rPr")) first = false;
    if (first) return run;
    xmlNodePtr r2 = shell(run);
    xmlAddNextSibling(run, r2);
    for (xmlNodePtr c = node; c;) {
      xmlNodePtr next = c->next;
      xmlUnlinkNode(c);
      xmlAddChild(r2, c);
      c = next;
    }
    return r2;
  }

  void setText(xmlNodePtr t, const QString& s) {
    while (t->children) freeNode(t->children);
    const QByteArray u = s.toUtf8();
    xmlAddChild(t, xmlNewDocTextLen(doc, BAD_CAST u.constData(), u.size()));
    xmlNodeSetSpacePreserve(t, 1);
  }

  static xmlNodePtr paragraphOf(xmlNodePtr n) {
    while (n && !isW(n, "p")) n = n->parent;
    return n;
  }

  // Moves node (when include) and everything after it in its paragraph into a new paragraph
  // right after it; the wrappers between keep their properties on both sides.
  xmlNodePtr splitParagraph(xmlNodePtr node, bool include) {
    xmlNodePtr top = paragraphOf(node);
    xmlNodePtr moved = nullptr;
    xmlNodePtr cur = node;
    bool inc = include;
    for (;;) {
      xmlNodePtr parent = cur->parent;
      xmlNodePtr c = shell(parent);
      if (moved) xmlAddChild(c, moved);
      for (xmlNodePtr k = inc ? cur : cur->next; k;) {
        xmlNodePtr next = k->next;
        xmlUnlinkNode(k);
        xmlAddChild(c, k);
        k = next;
      }
      inc = false;
      if (parent == top) {
        xmlAddNextSibling(top, c);
        moveSection(top, c);
        return c;
      }
      moved = c;
      cur = parent;
    }
  }

  // The section break a paragraph carries belongs to the last paragraph of the section.
  void moveSection(xmlNodePtr from, xmlNodePtr to) {
    xmlNodePtr ppr = childW(from, "pPr");
    xmlNodePtr sect = childW(ppr, "sectPr");
    if (!sect) return;
    xmlNodePtr toPpr = childW(to, "pPr");
    if (!toPpr) {
      toPpr = newW("pPr");
      if (to->children)
        xmlAddPrevSibling(to->children, toPpr);
      else
        xmlAddChild(to, toPpr);
    }
    xmlUnlinkNode(sect);
    // sectPr is followed only by pPrChange within pPr.
    if (xmlNodePtr change = childW(toPpr, "pPrChange"))
      xmlAddPrevSibling(change, sect);
    else
      xmlAddChild(toPpr, sect);
  }

  // Run properties like those of the paragraph mark: what text typed into an empty paragraph gets.
  xmlNodePtr markProps(xmlNodePtr paragraph) {
    xmlNodePtr markPr = childW(childW(paragraph, "pPr"), "rPr");
    if (!markPr) return nullptr;
    xmlNodePtr r = newW("rPr");
    for (xmlNodePtr k = markPr->children; k; k = k->next)
      if (k->type == XML_ELEMENT_NODE && !isWAny(k, {"ins", "del", "moveFrom", "moveTo", "rPrChange"}))
        xmlAddChild(r, xmlDocCopyNode(k, doc, 1));
    return r;
  }

  void setAnimation(xmlNodePtr rPr, int animation) {
    if (xmlNodePtr old = childW(rPr, "effect")) freeNode(old);
    const char* name = effectName(animation);
    if (!name) return;
    xmlNodePtr e = newW("effect");
    setW(e, "val", QString::fromLatin1(name));
    const int rank = rPrRank(e);
    xmlNodePtr before = nullptr;
    for (xmlNodePtr k = rPr->children; k && !before; k = k->next)
      if (k->type == XML_ELEMENT_NODE && rPrRank(k) > rank) before = k;
    if (before)
      xmlAddPrevSibling(before, e);
    else
      xmlAddChild(rPr, e);
  }

  xmlNodePtr makeRun(xmlNodePtr rPr, const QString& line, const Segment& seg) {
    xmlNodePtr r = newW("r");
    if (seg.value) xmlSetProp(r, BAD_CAST kValueAttr, BAD_CAST "1");
    xmlNodePtr props = rPr ? xmlDocCopyNode(rPr, doc, 1) : newW("rPr");
    if (seg.animation >= 0) setAnimation(props, seg.animation);
    if (props->children)
      xmlAddChild(r, props);
    else
      xmlFreeNode(props);
    QString pending;
    auto flush = [&] {
      if (pending.isEmpty()) return;
      xmlNodePtr t = newW("t");
      setText(t, pending);
      xmlAddChild(r, t);
      pending.clear();
    };
    for (QChar c : line) {
      if (c == QLatin1Char('\t')) {
        flush();
        xmlAddChild(r, newW("tab"));
      } else if (c == QLatin1Char('\v') || c == QLatin1Char('\f')) {
        flush();
        xmlNodePtr br = newW("br");
        if (c == QLatin1Char('\f')) setW(br, "type", QStringLiteral("page"));
        xmlAddChild(r, br);
      } else if (c.unicode() == kNoBreakHyphen) {
        flush();
        xmlAddChild(r, newW("noBreakHyphen"));
      } else if (c.unicode() >= 0x20 || c.isSurrogate()) {
        pending += c;
      }
    }
    flush();
    return r;
  }

  // Removes characters [a, b) of a paragraph; runs left empty go.
  // Removes characters [a, b) of a paragraph; runs left empty go.
  void deleteChars(Para& para, int a, int b) {
    if (a >= b) return;
    QSet<xmlNodePtr> runs;
    int k = a;
    while (k < b) {
      xmlNodePtr node = para.chars[k].node;
      int lo = para.chars[k].off, hi = lo;
      while (k < b && para.chars[k].node == node) hi = para.chars[k++].off + 1;
      runs.insert(node->parent);
      if (isW(node, "t")) {
        QString s = contentOf(node);
        s.remove(lo, hi - lo);
        if (s.isEmpty())
          freeNode(node);
        else
          setText(node, s);
      } else {
        freeNode(node);
      }
    }
    for (xmlNodePtr r : runs)
      if (emptyRun(r)) freeNode(r);
  }

  void removeRange(Model& m, Pos from, Pos to) {
    Para& A = m.paras[from.para];
    if (from.para == to.para) {
      deleteChars(A, from.offset, to.offset);
      return;
    }
    Para& B = m.paras[to.para];
    deleteChars(A, from.offset, static_cast<int>(A.chars.size()));
    deleteChars(B, 0, to.offset);
    std::vector<xmlNodePtr> dropTables, dropParas;
    for (int i = from.para + 1; i < to.para; ++i) {
      const Para& P = m.paras[i];
      // A table's paragraphs follow one another: it lies wholly between the ends unless one
      // of the ends is in it.
      if (P.table && P.table != A.table && P.table != B.table) {
        if (dropTables.empty() || dropTables.back() != P.table) dropTables.push_back(P.table);
        continue;
      }
      dropParas.push_back(P.p);
    }
    for (xmlNodePtr p : dropParas) {
      bool lastInCell = isW(p->parent, "tc");
      for (xmlNodePtr k = p->next; k && lastInCell; k = k->next)
        if (isW(k, "p")) lastInCell = false;
      if (lastInCell) {
        for (xmlNodePtr k = p->children; k;) {
          xmlNodePtr next = k->next;
          if (!isW(k, "pPr")) freeNode(k);
          k = next;
        }
      } else {
        freeNode(p);  // a section break it carried joins its section to the next
      }
    }
    for (xmlNodePtr t : dropTables) freeNode(t);
    if (A.p->parent == B.p->parent) {
      for (xmlNodePtr k = B.p->children; k;) {
        xmlNodePtr next = k->next;
        if (!isW(k, "pPr")) {
          xmlUnlinkNode(k);
          xmlAddChild(A.p, k);
        }
        k = next;
      }
      if (xmlNodePtr sect = childW(childW(A.p, "pPr"), "sectPr")) freeNode(sect);
      moveSection(B.p, A.p);
      freeNode(B.p);
    }
  }

  void replace(Model& m, Pos from, Pos to, const QList<Segment>& segments) {
    build(m);
    if (from.para < 0 || to.para >= static_cast<int>(m.paras.size()) || from.para > to.para ||
        (from.para == to.para && from.offset > to.offset) || from.offset < 0 ||
        from.offset > static_cast<int>(m.paras[from.para].chars.size()) || to.offset < 0 ||
        to.offset > static_cast<int>(m.paras[to.para].chars.size()))
      throw Error(QStringLiteral("Неверный диапазон текста"));
    // What may fail comes before the tree changes: a comments part that cannot be read ends
    // the change with the document as it was.
    for (const Segment& seg : segments)
      if (!seg.comment.isEmpty() && !comments) {
        openComments();
        break;
      }
    if (&m == &main && from.para != to.para) tablesStale = true;  // tables between the ends go
    const xmlNodePtr first = m.paras[from.para].p;
    const xmlNodePtr stop = to.para + 1 < static_cast<int>(m.paras.size()) ? m.paras[to.para + 1].p : nullptr;
    xmlNodePtr anchor = newW("r");
    xmlNodePtr props = nullptr;
    bool done = false;
    {
      // Whatever happens, the anchor and the copied properties go, and a model that a failure
      // left behind the tree is derived anew.
      Finally cleanup{[&] {
        if (props) xmlFreeNode(props);
        freeNode(anchor);
        if (!done) m.stale = true;
      }};
      xmlNodePtr runPr = nullptr;
      bool inRun = true;  // new text takes a run's formatting, else the paragraph mark's
      {
        Para& A = m.paras[from.para];
        const int n = static_cast<int>(A.chars.size());
        if (from.offset < n) {
          xmlNodePtr run = splitRun(A.chars[from.offset]);
          runPr = childW(run, "rPr");
          xmlAddPrevSibling(run, anchor);
        } else if (n > 0) {
          xmlNodePtr run = A.chars[n - 1].node->parent;
          runPr = childW(run, "rPr");
          xmlAddNextSibling(run, anchor);
        } else {
          xmlAddChild(A.p, anchor);
          inRun = false;
        }
      }
      props = inRun ? (runPr ? xmlDocCopyNode(runPr, doc, 1) : nullptr) : markProps(paragraphOf(anchor));
      m.paras[from.para] = derive(m, first);  // the split moved characters to other nodes
      removeRange(m, from, to);
      for (const Segment& seg : segments) {
        QString text = cleanText(seg.text);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
        const QStringList lines = text.split(QLatin1Char('\r'));
        xmlNodePtr firstRun = nullptr;
        for (int i = 0; i < lines.size(); ++i) {
          if (i > 0) splitParagraph(anchor, true);
          if (lines[i].isEmpty()) continue;
          xmlNodePtr r = makeRun(props, lines[i], seg);
          xmlAddPrevSibling(anchor, r);
          if (!firstRun) firstRun = r;
        }
        if (!seg.comment.isEmpty()) {
          const int id = addComment(seg.comment);
          xmlNodePtr start = newW("commentRangeStart");
          xmlNodePtr end = newW("commentRangeEnd");
          setW(start, "id", QString::number(id));
          setW(end, "id", QString::number(id));
          if (firstRun)
            xmlAddPrevSibling(firstRun, start);
          else
            xmlAddPrevSibling(anchor, start);
          xmlAddPrevSibling(anchor, end);
          xmlNodePtr ref = newW("r");
          xmlNodePtr cr = newW("commentReference");
          setW(cr, "id", QString::number(id));
          xmlAddChild(ref, cr);
          xmlAddPrevSibling(anchor, ref);
        }
      }
      done = true;
    }
    refresh(m, from.para, to.para, first, stop);
  }

  // ---- comments

  int addComment(const QString& message) {
    if (!comments) openComments();
    xmlNodePtr root = xmlDocGetRootElement(comments);
    xmlNsPtr cns = xmlSearchNsByHref(comments, root, BAD_CAST kW);
    const int id = nextCommentId++;
    xmlNodePtr c = xmlNewChild(root, cns, BAD_CAST "comment", nullptr);
    xmlSetNsProp(c, cns, BAD_CAST "id", BAD_CAST QByteArray::number(id).constData());
    xmlSetNsProp(c, cns, BAD_CAST "author", BAD_CAST kCommentAuthor);
    xmlNodePtr p = xmlNewChild(c, cns, BAD_CAST "p", nullptr);
    xmlNodePtr r = xmlNewChild(p, cns, BAD_CAST "r", nullptr);
    xmlNodePtr t = xmlNewChild(r, cns, BAD_CAST "t", nullptr);
    const QByteArray u = cleanText(message)
                             .replace(QLatin1Char('\r'), QLatin1Char(' '))
                             .replace(QLatin1Char('\n'), QLatin1Char(' '))
                             .replace(QChar(kNoBreakHyphen), QLatin1Char('-'))
                             .toUtf8();
    xmlAddChild(t, xmlNewDocTextLen(comments, BAD_CAST u.constData(), u.size()));
    xmlNodeSetSpacePreserve(t, 1);
    return id;
  }

  void openComments() {
    commentsPart = pkg->relationshipTarget(mainPart, kCommentsRel);
    if (!commentsPart.isEmpty() && pkg->contains(commentsPart)) {
      comments = parsePart(*pkg, commentsPart);
      for (xmlNodePtr c = xmlDocGetRootElement(comments)->children; c; c = c->next)
        if (isW(c, "comment")) nextCommentId = std::max(nextCommentId, wAttr(c, "id").toInt() + 1);
    } else {
      const QString folder = mainPart.left(mainPart.lastIndexOf(QLatin1Char('/')) + 1);
      QString name = QStringLiteral("comments.xml");
      for (int k = 1; pkg->contains(folder + name); ++k) name = QStringLiteral("comments%1.xml").arg(k);
      commentsPart = folder + name;
      const QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:comments xmlns:w=\"") +
                             kW + "\"/>";
      comments = xmlReadMemory(xml.constData(), xml.size(), nullptr, nullptr, XML_PARSE_NONET);
      pkg->addRelationship(mainPart, kCommentsRel, name);
      pkg->addContentType(commentsPart, kCommentsType);
    }
    // Ids already used in the story are not given again.
    std::vector<xmlNodePtr> stack{body};
    while (!stack.empty()) {
      xmlNodePtr n = stack.back();
      stack.pop_back();
      for (xmlNodePtr c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (isWAny(c, {"commentRangeStart", "commentReference"}))
          nextCommentId = std::max(nextCommentId, wAttr(c, "id").toInt() + 1);
        stack.push_back(c);
      }
    }
  }

  // ---- tables

  // Tables of the body in document order, tables within tables left out.
  std::vector<xmlNodePtr> tablesInOrder() const {
    std::vector<xmlNodePtr> out;
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
      for (xmlNodePtr c = n->children; c; c = c->next) {
        if (isW(c, "tbl"))
          out.push_back(c);
        else if (isWAny(c, {"sdt", "sdtContent", "customXml"}))
          walk(c);
      }
    };
    walk(body);
    return out;
  }

  const std::vector<xmlNodePtr>& tableList() {
    if (tablesStale) {
      tables = tablesInOrder();
      tableRows.assign(tables.size(), {});
      rowsKnown.assign(tables.size(), 0);
      tablesStale = false;
    }
    return tables;
  }

  xmlNodePtr table(int t) {
    const auto& all = tableList();
    if (t < 1 || t > static_cast<int>(all.size())) throw Error(QStringLiteral("Нет таблицы %1").arg(t));
    return all[t - 1];
  }

  static std::vector<xmlNodePtr> children(xmlNodePtr n, const char* name) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = n->children; c; c = c->next)
      if (isW(c, name)) out.push_back(c);
    return out;
  }

  std::vector<xmlNodePtr>& rowsOf(int t) {
    xmlNodePtr tbl = table(t);
    if (!rowsKnown[t - 1]) {
      tableRows[t - 1] = children(tbl, "tr");
      rowsKnown[t - 1] = 1;
    }
    return tableRows[t - 1];
  }

  xmlNodePtr row(int t, int r) {
    const auto& rows = rowsOf(t);
    if (r < 1 || r > static_cast<int>(rows.size())) throw Error(QStringLiteral("Нет строки %1 в таблице %2").arg(r).arg(t));
    return rows[r - 1];
  }

  xmlNodePtr cell(int t, int r, int c) {
    if (c < 1) return nullptr;
    int k = 0;
    for (xmlNodePtr tc = row(t, r)->children; tc; tc = tc->next) {
      if (!isW(tc, "tc") || ++k < c) continue;
      if (xmlNodePtr vm = childW(childW(tc, "tcPr"), "vMerge")) {
        const QString v = wAttr(vm, "val");
        if (v.isEmpty() || v == QLatin1String("continue")) return nullptr;
      }
      return tc;
    }
    return nullptr;
  }

  // A cell that holds one typed value alone, as a row copied from the band's row above does,
  // takes the next value in the same run: what replacing its content would make, without
  // reading the cell as a model. False, with nothing changed, for any other cell or value.
  bool retype(xmlNodePtr tc, const QList<Segment>& segments) {
    if (segments.size() != 1) return false;
    const Segment& seg = segments.front();
    if (!seg.value || !seg.comment.isEmpty() || seg.text.isEmpty()) return false;
    for (const QChar c : seg.text)
      if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) return false;
    // The only element beside its properties, in each of cell, paragraph and run.
    const auto only = [](xmlNodePtr parent, const char* props, const char* name) -> xmlNodePtr {
      xmlNodePtr found = nullptr;
      for (xmlNodePtr c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || isW(c, props)) continue;
        if (found || !isW(c, name)) return nullptr;
        found = c;
      }
      return found;
    };
    xmlNodePtr p = only(tc, "tcPr", "p");
    xmlNodePtr run = p ? only(p, "pPr", "r") : nullptr;
    xmlNodePtr t = run && xmlHasProp(run, BAD_CAST kValueAttr) ? only(run, "rPr", "t") : nullptr;
    if (!t) return false;
    if (seg.animation >= 0) {
      const xmlNodePtr effect = childW(childW(run, "rPr"), "effect");
      const char* wanted = effectName(seg.animation);
      if (wanted ? !effect || wAttr(effect, "val") != QLatin1String(wanted) : effect != nullptr) return false;
    }
    setText(t, seg.text);
    return true;
  }

  // Copies of a row lose what must be unique in a document: bookmarks, comment marks, ids.
  void sanitizeCopy(xmlNodePtr n) {
    for (xmlNodePtr c = n->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_ELEMENT_NODE) {
        if (isWAny(c, {"bookmarkStart", "bookmarkEnd", "commentRangeStart", "commentRangeEnd"})) {
          freeNode(c);
        } else if (isW(c, "r") && childW(c, "commentReference")) {
          freeNode(c);
        } else {
          if (isW(c, "sdtPr"))
            if (xmlNodePtr id = childW(c, "id")) freeNode(id);
          dropIds(c);
          sanitizeCopy(c);
        }
      }
      c = next;
    }
  }
};

Document::Document(const QString& path, const QString& displayName) : d(std::make_unique<Impl>()) {
  d->pkg = std::make_unique<Package>(path, displayName);
  d->mainPart = d->pkg->relationshipTarget(QString(), kOfficeDocument);
  if (d->mainPart.isEmpty() || !d->pkg->contains(d->mainPart))
    throw Error(QStringLiteral("Файл %1 не является документом Word (.docx)").arg(d->pkg->name()));
  QByteArray xml;
  d->doc = parseMainPart(*d->pkg, d->mainPart, xml);
  d->mayHaveFields = xml.contains("fldSimple") || xml.contains("fldChar");
  xmlNodePtr root = xmlDocGetRootElement(d->doc);
  d->body = childW(root, "body");
  d->ns = xmlSearchNsByHref(d->doc, root, BAD_CAST kW);
  if (!isW(root, "document") || !d->body || !d->ns)
    throw Error(QStringLiteral("Файл %1 не является документом Word (.docx)").arg(d->pkg->name()));
  d->main.root = d->body;
}

Document::~Document() = default;

int Document::paragraphCount() {
  d->build(d->main);
  return static_cast<int>(d->main.paras.size());
}

QString Document::paragraphText(int para, bool masked) {
  d->build(d->main);
  const auto& p = d->main.paras.at(para);
  return masked ? p.masked : p.text;
}

bool Document::inTable(int para) {
  d->build(d->main);
  return d->main.paras.at(para).table != nullptr;
}

QString Document::text(bool masked) {
  d->ensureFlat(d->main);
  return masked ? d->main.flatMasked : d->main.flat;
}

Pos Document::pos(int index) {
  Impl::Model& m = d->main;
  d->ensureFlat(m);
  if (m.starts.empty()) return {};
  auto it = std::upper_bound(m.starts.begin(), m.starts.end(), index);
  const int para = std::max(0, static_cast<int>(it - m.starts.begin()) - 1);
  const int len = m.paras[para].text.size();
  return {para, std::clamp(index - m.starts[para], 0, len)};
}

void Document::replace(Pos from, Pos to, const QList<Segment>& segments) {
  d->modified = true;
  d->replace(d->main, from, to, segments);
}

void Document::convertToTable(int para, int from, int to) {
  Impl::Model& m = d->main;
  d->build(m);
  Impl::Para P = m.paras.at(para);
  if (P.table || from < 0 || from > to || to > static_cast<int>(P.chars.size()))
    throw Error(QStringLiteral("Неверный диапазон текста"));
  d->modified = true;
  d->tablesStale = true;
  const xmlNodePtr first = P.p;
  const xmlNodePtr stop = para + 1 < static_cast<int>(m.paras.size()) ? m.paras[para + 1].p : nullptr;
  bool done = false;
  {
    Finally cleanup{[&] {
      if (!done) m.stale = true;
    }};
    // Text after the range: a paragraph of its own after the table.
    if (to < static_cast<int>(P.chars.size())) {
      d->splitParagraph(d->splitRun(P.chars[to]), true);
    } else {
      xmlNodePtr after = d->shell(P.p);
      xmlAddNextSibling(P.p, after);
      d->moveSection(P.p, after);
    }
    P = d->derive(m, P.p);
    xmlNodePtr mid = P.p;
    if (from > 0) mid = d->splitParagraph(d->splitRun(P.chars[from]), true);
    // Width of the text column of the section the paragraph is in.
    int width = 9355;
    xmlNodePtr sect = nullptr;
    for (xmlNodePtr n = mid; n && !sect; n = n->next)
      sect = isW(n, "p") ? childW(childW(n, "pPr"), "sectPr") : (isW(n, "sectPr") ? n : nullptr);
    if (xmlNodePtr pgSz = childW(sect, "pgSz")) {
      xmlNodePtr mar = childW(sect, "pgMar");
      const int w = wAttr(pgSz, "w").toInt() - (mar ? wAttr(mar, "left").toInt() + wAttr(mar, "right").toInt() : 0);
      if (w > 0) width = w;
    }
    xmlNodePtr tbl = d->newW("tbl");
    xmlNodePtr tblPr = xmlNewChild(tbl, d->ns, BAD_CAST "tblPr", nullptr);
    xmlNodePtr tblW = xmlNewChild(tblPr, d->ns, BAD_CAST "tblW", nullptr);
    d->setW(tblW, "w", QString::number(width));
    d->setW(tblW, "type", QStringLiteral("dxa"));
    xmlNodePtr borders = xmlNewChild(tblPr, d->ns, BAD_CAST "tblBorders", nullptr);
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      xmlNodePtr b = xmlNewChild(borders, d->ns, BAD_CAST side, nullptr);
      d->setW(b, "val", QStringLiteral("single"));
      d->setW(b, "sz", QStringLiteral("4"));
      d->setW(b, "space", QStringLiteral("0"));
      d->setW(b, "color", QStringLiteral("auto"));
    }
    xmlNodePtr grid = xmlNewChild(tbl, d->ns, BAD_CAST "tblGrid", nullptr);
    d->setW(xmlNewChild(grid, d->ns, BAD_CAST "gridCol", nullptr), "w", QString::number(width));
    xmlNodePtr tr = xmlNewChild(tbl, d->ns, BAD_CAST "tr", nullptr);
    xmlNodePtr tc = xmlNewChild(tr, d->ns, BAD_CAST "tc", nullptr);
    xmlNodePtr tcW = xmlNewChild(xmlNewChild(tc, d->ns, BAD_CAST "tcPr", nullptr), d->ns, BAD_CAST "tcW", nullptr);
    d->setW(tcW, "w", QString::number(width));
    d->setW(tcW, "type", QStringLiteral("dxa"));
    xmlAddPrevSibling(mid, tbl);
    xmlUnlinkNode(mid);
    xmlAddChild(tc, mid);
    done = true;
  }
  d->refresh(m, para, para, first, stop);
}

int Document::tableCount() { return static_cast<int>(d->tableList().size()); }

int Document::rowCount(int table) { return static_cast<int>(d->rowsOf(table).size()); }

int Document::columnCount(int table) {
  xmlNodePtr tbl = d->table(table);
  int n = static_cast<int>(Impl::children(childW(tbl, "tblGrid"), "gridCol").size());
  for (xmlNodePtr tr : d->rowsOf(table)) n = std::max(n, static_cast<int>(Impl::children(tr, "tc").size()));
  return n;
}

bool Document::hasCell(int table, int row, int column) { return d->cell(table, row, column) != nullptr; }

QString Document::cellText(int table, int row, int column, bool masked) {
  xmlNodePtr tc = d->cell(table, row, column);
  if (!tc) return {};
  Impl::Model m;
  m.root = tc;
  d->build(m);
  QStringList parts;
  for (const Impl::Para& p : m.paras) parts << (masked ? p.masked : p.text);
  QString s = parts.join(QLatin1Char('\r'));
  int a = 0, b = s.size();
  while (a < b && s[a].unicode() <= 0x20) ++a;
  while (b > a && s[b - 1].unicode() <= 0x20) --b;
  return s.mid(a, b - a);
}

void Document::setCell(int table, int row, int column, const QList<Segment>& segments) {
  xmlNodePtr tc = d->cell(table, row, column);
  if (!tc) throw Error(QStringLiteral("Нет ячейки (%1, %2) в таблице %3").arg(row).arg(column).arg(table));
  d->modified = true;
  // The cell alone is read and changed, so that filling a cell costs what the cell holds; the
  // body's model is derived anew when it is next asked for.
  d->main.stale = true;
  if (d->retype(tc, segments)) return;
  Impl::Model m;
  m.root = tc;
  d->build(m);
  if (m.paras.empty()) {  // a cell without a paragraph gets one
    xmlAddChild(tc, d->newW("p"));
    m.stale = true;
    d->build(m);
  }
  const int last = static_cast<int>(m.paras.size()) - 1;
  d->replace(m, {0, 0}, {last, static_cast<int>(m.paras[last].chars.size())}, segments);
}

void Document::copyRow(int table, int row) {
  xmlNodePtr tr = d->row(table, row);
  xmlNodePtr copy = xmlDocCopyNode(tr, d->doc, 1);
  Impl::dropIds(copy);
  d->sanitizeCopy(copy);
  xmlAddNextSibling(tr, copy);
  auto& rows = d->rowsOf(table);
  rows.insert(rows.begin() + row, copy);
  d->main.stale = true;
  d->modified = true;
}

bool Document::hasFields() {
  if (!d->mayHaveFields) return false;
  std::vector<xmlNodePtr> stack{d->body};
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (isWAny(c, {"fldSimple", "fldChar"})) return true;
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
  }
  return false;
}

void Document::markFieldsForUpdate() {
  Package& pkg = *d->pkg;
  QString part = pkg.relationshipTarget(d->mainPart, kSettingsRel);
  XmlPart x;
  if (!part.isEmpty() && pkg.contains(part)) {
    x.doc = parsePart(pkg, part);
  } else {
    const QString folder = d->mainPart.left(d->mainPart.lastIndexOf(QLatin1Char('/')) + 1);
    part = folder + QStringLiteral("settings.xml");
    const QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings xmlns:w=\"") + kW + "\"/>";
    x.doc = xmlReadMemory(xml.constData(), xml.size(), nullptr, nullptr, XML_PARSE_NONET);
    pkg.addRelationship(d->mainPart, kSettingsRel, QStringLiteral("settings.xml"));
    pkg.addContentType(part, kSettingsType);
  }
  xmlNodePtr root = xmlDocGetRootElement(x.doc);
  xmlNsPtr ns = xmlSearchNsByHref(x.doc, root, BAD_CAST kW);
  if (!ns) ns = xmlNewNs(root, BAD_CAST kW, BAD_CAST "w");
  xmlNodePtr uf = childW(root, "updateFields");
  if (!uf) {
    uf = xmlNewDocNode(x.doc, ns, BAD_CAST "updateFields", nullptr);
    xmlNodePtr before = nullptr;
    for (xmlNodePtr k = root->children; k && !before; k = k->next) {
      if (k->type != XML_ELEMENT_NODE) continue;
      for (const char* name : kAfterUpdateFields)
        if (!std::strcmp(reinterpret_cast<const char*>(k->name), name)) before = k;
    }
    if (before)
      xmlAddPrevSibling(before, uf);
    else
      xmlAddChild(root, uf);
  }
  xmlSetNsProp(uf, ns, BAD_CAST "val", BAD_CAST "true");
  pkg.write(part, dumpDoc(x.doc));
}

QByteArray Document::mainPartXml() {
  if (!d->modified) return d->pkg->read(d->mainPart);
  // In place: a copy of a long document would cost more than the dump itself.
  std::vector<xmlNodePtr> marked;
  tidy(xmlDocGetRootElement(d->doc), marked);
  QByteArray xml = dumpDoc(d->doc);
  for (xmlNodePtr n : marked) xmlSetProp(n, BAD_CAST kValueAttr, BAD_CAST "1");
  return xml;
}

void Document::save(const QString& path, Package::Write how, const QString& shownAs) {
  if (d->comments) d->pkg->write(d->commentsPart, dumpDoc(d->comments));
  if (d->modified) d->pkg->write(d->mainPart, mainPartXml());
  d->pkg->save(path, how, shownAs);
}

}  // namespace wordproc
