/*
 * Turns report layouts and prepared reports into XML and back, and gives band types and object
 * kinds their file names and captions. Saving builds the whole XML in memory before the file is
 * touched; loading checks the size, then walks the XML once, front to back, through Reader. Both
 * documents share writeObject and Reader::object, so a change to an object's attributes in one
 * needs its match in the other. Reader throws Error at the first thing it does not accept, so a
 * caller gets a complete result or none.
 */
#include "platform/report/report.h"
#include "platform/file/save.h"

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace report {

// runtime_error holds the message as UTF-8, so what() gives UTF-8 bytes. The expression and the
// object name travel beside it; the reading and writing below pass only a message.
Error::Error(const QString& message, QString expression, QString objectName)
    : std::runtime_error(message.toStdString()), expression_(std::move(expression)), objectName_(std::move(objectName)) {}

// The name is compared without regard to case, and the first match wins when names repeat. The
// pointer leads into bands, so it must not be kept across changes to that list.
Band* Layout::findBand(const QString& name) {
  for (Band& b : bands)
    if (b.name.compare(name, Qt::CaseInsensitive) == 0) return &b;
  return nullptr;
}

namespace {

// 64 MiB, or 67108864 bytes; exactly that much still passes. Checked on the file before it is read
// and again on the bytes before they are parsed, since the XML functions can be called without a
// file.
constexpr qint64 kMaxFileSize = 64ll * 1024 * 1024;
// Bounds positions, sizes and band heights on reading only. The writers do not check it, so a
// larger number would be saved and then refused on loading.
constexpr double kMaxLength = 10000;  // mm: ten metres is no page

// The name is what files hold in a band's type attribute, so changing it makes saved files
// unreadable; the caption is the UTF-8 text returned by bandTypeCaption. A type without a row here
// would be written with an empty name, which layoutFromXml refuses.
struct BandName {
  BandType type;
  const char* name;
  const char* caption;
};
const BandName kBands[] = {
    {BandType::ReportTitle, "ReportTitle", "Заголовок отчета"},
    {BandType::PageHeader, "PageHeader", "Верхний колонтитул"},
    {BandType::MasterData, "MasterData", "Данные 1 уровня"},
    {BandType::DetailData, "DetailData", "Данные 2 уровня"},
    {BandType::GroupHeader, "GroupHeader", "Заголовок группы"},
    {BandType::GroupFooter, "GroupFooter", "Подвал группы"},
    {BandType::PageFooter, "PageFooter", "Нижний колонтитул"},
    {BandType::ReportSummary, "ReportSummary", "Подвал отчета"},
};

// Here the name is the XML element's own name, used by writeObject and looked up by
// Reader::object. It must therefore be a valid element name and unique in the table.
struct KindName {
  ObjectKind kind;
  const char* name;
  const char* caption;
};
const KindName kKinds[] = {
    {ObjectKind::Text, "text", "Текст"},          {ObjectKind::Picture, "picture", "Рисунок"},
    {ObjectKind::Line, "line", "Линия"},          {ObjectKind::Rectangle, "rect", "Прямоугольник"},
    {ObjectKind::CheckBox, "checkbox", "Флажок"}, {ObjectKind::Barcode, "barcode", "Штрихкод"},
};

// The shortest text that reads back as the same number: a layout read and saved is unchanged.
QString num(double d) { return QString::number(d, 'g', QLocale::FloatingPointShortest); }

// The flags are tested one by one and left is what remains, so an align of 0 is written as "left"
// and reads back as Qt::AlignLeft. The words must stay those that Reader::object accepts.
QString hAlignName(int align) {
  if (align & Qt::AlignHCenter) return QStringLiteral("center");
  if (align & Qt::AlignRight) return QStringLiteral("right");
  if (align & Qt::AlignJustify) return QStringLiteral("justify");
  return QStringLiteral("left");
}
QString vAlignName(int align) {
  if (align & Qt::AlignVCenter) return QStringLiteral("center");
  if (align & Qt::AlignBottom) return QStringLiteral("bottom");
  return QStringLiteral("top");
}

// ---- writing

// A colour that is not opaque keeps its alpha ("#AARRGGBB"); the others are written as before.
QString colorName(const QColor& c) { return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb); }

// Attributes go out before the content, as the stream writer demands. Which ones are written
// depends on the kind, under the same conditions as in Reader::object.
void writeObject(QXmlStreamWriter& w, const ReportObject& o) {
  w.writeStartElement(objectKindName(o.kind));
  if (!o.name.isEmpty()) w.writeAttribute(QStringLiteral("name"), o.name);
  w.writeAttribute(QStringLiteral("left"), num(o.rect.left()));
  w.writeAttribute(QStringLiteral("top"), num(o.rect.top()));
  w.writeAttribute(QStringLiteral("width"), num(o.rect.width()));
  w.writeAttribute(QStringLiteral("height"), num(o.rect.height()));
  // A picture has no line of its own, so neither its width nor its colour is kept.
  if (o.kind != ObjectKind::Picture) {
    w.writeAttribute(QStringLiteral("linewidth"), num(o.lineWidth));
    w.writeAttribute(QStringLiteral("linecolor"), colorName(o.lineColor));
  }
  // An invalid colour means no fill and is left out; the reader turns the missing attribute back
  // into an invalid colour.
  if (o.fillColor.isValid()) w.writeAttribute(QStringLiteral("fill"), colorName(o.fillColor));
  if (o.kind == ObjectKind::Text || o.kind == ObjectKind::CheckBox) w.writeAttribute(QStringLiteral("frame"), QString::number(o.frame));
  if (o.kind == ObjectKind::Text || o.kind == ObjectKind::Barcode) {
    w.writeAttribute(QStringLiteral("font"), o.font.family);
    w.writeAttribute(QStringLiteral("size"), num(o.font.size));
    // These three are written only when set, because the reader takes a missing one as false. The
    // wrap attribute below is written either way, since its default on reading is true.
    if (o.font.bold) w.writeAttribute(QStringLiteral("bold"), QStringLiteral("1"));
    if (o.font.italic) w.writeAttribute(QStringLiteral("italic"), QStringLiteral("1"));
    if (o.font.underline) w.writeAttribute(QStringLiteral("underline"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("color"), colorName(o.textColor));
  }
  if (o.kind == ObjectKind::Text) {
    w.writeAttribute(QStringLiteral("halign"), hAlignName(o.align));
    w.writeAttribute(QStringLiteral("valign"), vAlignName(o.align));
    w.writeAttribute(QStringLiteral("wrap"), o.wordWrap ? QStringLiteral("1") : QStringLiteral("0"));
    if (o.stretch) w.writeAttribute(QStringLiteral("stretch"), QStringLiteral("1"));
    if (!o.format.isEmpty()) w.writeAttribute(QStringLiteral("format"), o.format);
  }
  if (o.kind == ObjectKind::Picture) w.writeAttribute(QStringLiteral("keepaspect"), o.keepAspect ? QStringLiteral("1") : QStringLiteral("0"));
  if (o.kind == ObjectKind::Barcode) {
    w.writeAttribute(QStringLiteral("type"), o.barcodeType);
    w.writeAttribute(QStringLiteral("showtext"), o.showText ? QStringLiteral("1") : QStringLiteral("0"));
  }
  // Picture bytes are not text, so they go as base64. Lines and rectangles get no content at all.
  if (o.kind == ObjectKind::Picture)
    w.writeCharacters(QString::fromLatin1(o.picture.toBase64()));
  else if (o.kind == ObjectKind::Text || o.kind == ObjectKind::CheckBox || o.kind == ObjectKind::Barcode)
    w.writeCharacters(o.text);
  w.writeEndElement();
}

// ---- reading

class Reader {
 public:
  // The reader stands on one element at a time. Attributes can be asked for only while it stands
  // on a start element, so they must be read before text(), objects() or skipEnd() moves it on.
  explicit Reader(const QByteArray& xml) : r_(xml) {}

  // Being noreturn, it lets the switches below end a case with fail() and no break, and lets
  // flag() end without a return. The line number is where the parser stands now, which may be past
  // the start of the element at fault.
  [[noreturn]] void fail(const QString& what) {
    throw Error(QStringLiteral("Неверный формат файла отчета: %1 (строка %2)").arg(what).arg(r_.lineNumber()));
  }

  // The next start or end element; anything that could pull in outside content is refused.
  bool nextElement() {
    // True means a child has started, false that the enclosing element has ended, so a loop on
    // nextElement() visits the children of one element, provided its body reads each child up to
    // its end.
    for (;;) {
      switch (r_.readNext()) {
        case QXmlStreamReader::StartElement: return true;
        case QXmlStreamReader::EndElement: return false;
        case QXmlStreamReader::DTD: fail(QStringLiteral("объявление типа документа недопустимо"));
        case QXmlStreamReader::EntityReference: fail(QStringLiteral("ссылки на сущности недопустимы"));
        case QXmlStreamReader::Invalid: fail(r_.errorString());
        case QXmlStreamReader::EndDocument: fail(QStringLiteral("неожиданный конец файла"));
        case QXmlStreamReader::Characters:
          // Blanks between elements must pass: the writers indent their output, which puts such
          // text between the tags.
          if (!r_.isWhitespace()) fail(QStringLiteral("текст вне элемента"));
          break;
        default: break;
      }
    }
  }

  // The text of the current element, which must hold no elements.
  QString text() {
    QString out;
    for (;;) {
      switch (r_.readNext()) {
        // Text can come in several pieces, for example around a comment or a CDATA section, so it
        // is gathered until the element ends.
        case QXmlStreamReader::Characters: out += r_.text(); break;
        case QXmlStreamReader::EndElement: return out;
        case QXmlStreamReader::StartElement: fail(QStringLiteral("лишний элемент <%1>").arg(r_.name()));
        case QXmlStreamReader::DTD: fail(QStringLiteral("объявление типа документа недопустимо"));
        case QXmlStreamReader::EntityReference: fail(QStringLiteral("ссылки на сущности недопустимы"));
        case QXmlStreamReader::Invalid: fail(r_.errorString());
        case QXmlStreamReader::EndDocument: fail(QStringLiteral("неожиданный конец файла"));
        default: break;
      }
    }
  }

  // For elements that carry only attributes: moves to the end element and refuses children.
  void skipEnd() {
    if (nextElement()) fail(QStringLiteral("лишний элемент <%1>").arg(r_.name()));
  }

  QString name() const { return r_.name().toString(); }
  bool has(const char* attr) const { return r_.attributes().hasAttribute(QLatin1String(attr)); }
  QString str(const char* attr, const QString& def = {}) const {
    return has(attr) ? r_.attributes().value(QLatin1String(attr)).toString() : def;
  }
  // The limits are inclusive and apply only to a value in the file; a missing attribute gives def
  // unchecked. A present but empty attribute is an error, not the default.
  double number(const char* attr, double def, double min, double max) {
    if (!has(attr)) return def;
    bool ok = false;
    const double d = str(attr).toDouble(&ok);
    if (!ok || !std::isfinite(d) || d < min || d > max)
      fail(QStringLiteral("неверное значение %1=\"%2\"").arg(QLatin1String(attr), str(attr)));
    return d;
  }
  // Only "1" and "0" are understood; "true" or an empty value is refused rather than taken as the
  // default.
  bool flag(const char* attr, bool def) {
    if (!has(attr)) return def;
    const QString s = str(attr);
    if (s == u"1") return true;
    if (s == u"0") return false;
    fail(QStringLiteral("неверное значение %1=\"%2\"").arg(QLatin1String(attr), s));
  }
  // A missing attribute gives def, which may itself be invalid, as for fill. A present one must be
  // a colour Qt can read.
  QColor color(const char* attr, const QColor& def) {
    if (!has(attr)) return def;
    const QColor c = QColor::fromString(str(attr));
    if (!c.isValid()) fail(QStringLiteral("неверный цвет %1=\"%2\"").arg(QLatin1String(attr), str(attr)));
    // Eight bits a channel, as the file keeps them, whatever form the text had ("#rrrgggbbb").
    return QColor::fromRgba(c.rgba());
  }

  void start(const char* root) {
    if (!nextElement() || name() != QLatin1String(root))
      fail(QStringLiteral("ожидался элемент <%1>").arg(QLatin1String(root)));
    // A file with no version counts as version 1, and the range from 1 to 1 refuses every other
    // number.
    if (number("version", 1, 1, 1) != 1) fail(QStringLiteral("неизвестная версия"));
  }
  // Called once the root's end element has been read. Going on to the end of the document finds a
  // second root or broken XML after the first, while comments there are passed over.
  void finish() {
    for (;;) {
      switch (r_.readNext()) {
        case QXmlStreamReader::EndDocument: return;
        case QXmlStreamReader::StartElement: fail(QStringLiteral("лишний элемент <%1>").arg(r_.name()));
        case QXmlStreamReader::Invalid: fail(r_.errorString());
        case QXmlStreamReader::DTD: fail(QStringLiteral("объявление типа документа недопустимо"));
        default: break;
      }
    }
  }

  // Expects the reader on the object's start element and leaves it on that object's end element,
  // which is what objects() relies on to find the next sibling.
  ReportObject object() {
    ReportObject o;
    bool known = false;
    for (const KindName& k : kKinds)
      if (name() == QLatin1String(k.name)) {
        o.kind = k.kind;
        known = true;
      }
    if (!known) fail(QStringLiteral("неизвестный объект <%1>").arg(name()));
    o.name = str("name");
    const double left = number("left", 0, -kMaxLength, kMaxLength);
    const double top = number("top", 0, -kMaxLength, kMaxLength);
    // A line's rectangle is a starting point and an offset, so its width and height may be
    // negative: left 50 with width -20 runs from 50 to 30. Other kinds need sizes of zero or more.
    const double minSize = o.kind == ObjectKind::Line ? -kMaxLength : 0;
    o.rect = QRectF(left, top, number("width", 0, minSize, kMaxLength), number("height", 0, minSize, kMaxLength));
    // Only what the kind uses is read, as only that is written: whatever else a file holds
    // would be lost by the next save, so a report read and saved would not read back the same.
    const bool text = o.kind == ObjectKind::Text;
    if (o.kind != ObjectKind::Picture) {
      o.lineWidth = number("linewidth", o.lineWidth, 0, 100);
      o.lineColor = color("linecolor", o.lineColor);
    }
    o.fillColor = color("fill", QColor());
    // The frame is a set of side bits kept as one number, with FrameAll as the largest. The cast
    // drops a fraction, so "1.5" becomes 1.
    if (text || o.kind == ObjectKind::CheckBox) o.frame = static_cast<int>(number("frame", 0, 0, FrameAll));
    if (text || o.kind == ObjectKind::Barcode) {
      o.font.family = str("font", o.font.family);
      o.font.size = number("size", o.font.size, 1, 400);
      o.font.bold = flag("bold", false);
      o.font.italic = flag("italic", false);
      o.font.underline = flag("underline", false);
      o.textColor = color("color", o.textColor);
    }
    if (text) {
      const QString h = str("halign", QStringLiteral("left")), v = str("valign", QStringLiteral("top"));
      // One horizontal and one vertical flag are joined into a single value. Missing attributes
      // give left and top, but an unknown word is an error.
      int align = 0;
      if (h == u"left") align |= Qt::AlignLeft;
      else if (h == u"center") align |= Qt::AlignHCenter;
      else if (h == u"right") align |= Qt::AlignRight;
      else if (h == u"justify") align |= Qt::AlignJustify;
      else fail(QStringLiteral("неверное выравнивание \"%1\"").arg(h));
      if (v == u"top") align |= Qt::AlignTop;
      else if (v == u"center") align |= Qt::AlignVCenter;
      else if (v == u"bottom") align |= Qt::AlignBottom;
      else fail(QStringLiteral("неверное выравнивание \"%1\"").arg(v));
      o.align = align;
      o.wordWrap = flag("wrap", true);
      o.stretch = flag("stretch", false);
      o.format = str("format");
    }
    if (o.kind == ObjectKind::Picture) o.keepAspect = flag("keepaspect", true);
    if (o.kind == ObjectKind::Barcode) {
      o.barcodeType = str("type", o.barcodeType);
      if (o.barcodeType != u"code128" && o.barcodeType != u"ean13")
        fail(QStringLiteral("неизвестный тип штрихкода \"%1\"").arg(o.barcodeType));
      o.showText = flag("showtext", true);
    }
    // Read last, because it moves the reader off the start element and its attributes. The this->
    // is needed since the local bool named text hides the method.
    const QString body = this->text();
    if (o.kind == ObjectKind::Picture) {
      // Strict decoding stops at any character outside the base64 alphabet, blanks included, so
      // those around the text are trimmed first. Whether the bytes are an image is not checked
      // here; drawing skips a picture it cannot decode.
      const auto decoded = QByteArray::fromBase64Encoding(body.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) fail(QStringLiteral("рисунок %1 поврежден").arg(o.name));
      o.picture = *decoded;
    } else if (text || o.kind == ObjectKind::CheckBox || o.kind == ObjectKind::Barcode) {
      o.text = body;
    }
    return o;
  }

  // Reads the children of the element the reader stands on, up to that element's end. The parent's
  // attributes must be taken before this call. The order is kept, as objects are drawn in it.
  std::vector<ReportObject> objects() {
    std::vector<ReportObject> out;
    while (nextElement()) out.push_back(object());
    return out;
  }

 private:
  QXmlStreamReader r_;
};

QByteArray readFile(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("Не удалось открыть файл %1").arg(fileName));
  // Tested before readAll, so that an oversized file is never brought into memory.
  if (f.size() > kMaxFileSize) throw Error(QStringLiteral("Файл %1 слишком велик").arg(fileName));
  return f.readAll();
}

void writeFile(const QByteArray& data, const QString& fileName) {
  // Whole or not at all, with the reason: the buffered writer reports a full disk as success.
  try {
    file::saveWhole(fileName, data);
  } catch (const file::Error& e) {
    // Passed on as this module's own Error, so callers of the save functions have one type to
    // catch for both loading and saving.
    throw Error(e.message());
  }
}

}  // namespace

// Gives an empty string for a value that is not in the table; the three functions after it do the
// same.
QString bandTypeName(BandType type) {
  for (const BandName& b : kBands)
    if (b.type == type) return QLatin1String(b.name);
  return {};
}
QString bandTypeCaption(BandType type) {
  // The captions are Cyrillic and so need fromUtf8, while the names are plain ASCII and do with
  // Latin-1.
  for (const BandName& b : kBands)
    if (b.type == type) return QString::fromUtf8(b.caption);
  return {};
}
QString objectKindName(ObjectKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return QLatin1String(k.name);
  return {};
}
QString objectKindCaption(ObjectKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return QString::fromUtf8(k.caption);
  return {};
}

// Writes the page, then the variables, then the bands, each list in its own order. layoutFromXml
// takes these elements in any order, but the order within a list is kept.
QByteArray layoutToXml(const Layout& layout) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  // Indentation is added between elements only, not inside one that holds text, so expressions and
  // object texts come back unchanged.
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("report"));
  w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
  w.writeStartElement(QStringLiteral("page"));
  w.writeAttribute(QStringLiteral("width"), num(layout.page.width));
  w.writeAttribute(QStringLiteral("height"), num(layout.page.height));
  w.writeAttribute(QStringLiteral("left"), num(layout.page.left));
  w.writeAttribute(QStringLiteral("top"), num(layout.page.top));
  w.writeAttribute(QStringLiteral("right"), num(layout.page.right));
  w.writeAttribute(QStringLiteral("bottom"), num(layout.page.bottom));
  w.writeEndElement();
  for (const Variable& v : layout.variables) {
    w.writeStartElement(QStringLiteral("variable"));
    w.writeAttribute(QStringLiteral("name"), v.name);
    w.writeCharacters(v.expression);
    w.writeEndElement();
  }
  for (const Band& b : layout.bands) {
    w.writeStartElement(QStringLiteral("band"));
    w.writeAttribute(QStringLiteral("type"), bandTypeName(b.type));
    w.writeAttribute(QStringLiteral("name"), b.name);
    w.writeAttribute(QStringLiteral("height"), num(b.height));
    // Empty strings and false flags are left out here, as the reader's defaults for them are the
    // same.
    if (!b.dataset.isEmpty()) w.writeAttribute(QStringLiteral("dataset"), b.dataset);
    if (!b.condition.isEmpty()) w.writeAttribute(QStringLiteral("condition"), b.condition);
    if (!b.group.isEmpty()) w.writeAttribute(QStringLiteral("group"), b.group);
    if (b.newPage) w.writeAttribute(QStringLiteral("newpage"), QStringLiteral("1"));
    if (b.split) w.writeAttribute(QStringLiteral("split"), QStringLiteral("1"));
    for (const ReportObject& o : b.objects) writeObject(w, o);
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

Layout layoutFromXml(const QByteArray& xml) {
  if (xml.size() > kMaxFileSize) throw Error(QStringLiteral("Неверный формат файла отчета: файл слишком велик"));
  Reader r(xml);
  r.start("report");
  Layout layout;
  bool pageSeen = false;
  // Each branch must leave the reader at the end of its child: skipEnd() does so for a page,
  // text() for a variable and objects() for a band. Otherwise the next turn would take something
  // inside the child for its sibling.
  while (r.nextElement()) {
    const QString name = r.name();
    if (name == u"page") {
      // A second page would silently replace values of the first. No page at all is accepted and
      // leaves the defaults of PageSetup.
      if (pageSeen) r.fail(QStringLiteral("второй элемент <page>"));
      pageSeen = true;
      PageSetup& p = layout.page;
      // Width and height come first because the margins are limited by them. Each margin may take
      // at most half its side, so on a page 210 wide left and right stop at 105 each, and the
      // space between them can shrink to zero but not below.
      p.width = r.number("width", p.width, 10, kMaxLength);
      p.height = r.number("height", p.height, 10, kMaxLength);
      // A margin the file leaves out keeps its default as far as the page allows, as one given is.
      p.left = r.number("left", std::min(p.left, p.width / 2), 0, p.width / 2);
      p.right = r.number("right", std::min(p.right, p.width / 2), 0, p.width / 2);
      p.top = r.number("top", std::min(p.top, p.height / 2), 0, p.height / 2);
      p.bottom = r.number("bottom", std::min(p.bottom, p.height / 2), 0, p.height / 2);
      r.skipEnd();
    } else if (name == u"variable") {
      Variable v;
      v.name = r.str("name");
      // A name of blanks alone is refused, but an accepted name is stored untrimmed. Repeated
      // names are not looked for and are all appended.
      if (v.name.trimmed().isEmpty()) r.fail(QStringLiteral("переменная без имени"));
      v.expression = r.text();
      layout.variables.append(v);
    } else if (name == u"band") {
      Band b;
      const QString type = r.str("type");
      bool known = false;
      for (const BandName& n : kBands)
        if (type == QLatin1String(n.name)) {
          b.type = n.type;
          known = true;
        }
      if (!known) r.fail(QStringLiteral("неизвестный тип полосы \"%1\"").arg(type));
      b.name = r.str("name");
      b.height = r.number("height", b.height, 0, kMaxLength);
      b.dataset = r.str("dataset");
      b.condition = r.str("condition");
      b.group = r.str("group");
      b.newPage = r.flag("newpage", false);
      b.split = r.flag("split", false);
      // Must follow the band's attributes, since it moves the reader through the band's children
      // to its end.
      b.objects = r.objects();
      layout.bands.push_back(std::move(b));
    } else {
      r.fail(QStringLiteral("неизвестный элемент <%1>").arg(name));
    }
  }
  r.finish();
  return layout;
}

Layout loadLayout(const QString& fileName) { return layoutFromXml(readFile(fileName)); }
void saveLayout(const Layout& layout, const QString& fileName) { writeFile(layoutToXml(layout), fileName); }

// Pages hold finished objects, so there are no bands, variables or margins to write, only each
// page's size and objects.
QByteArray preparedToXml(const PreparedReport& report) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("prepared"));
  w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
  for (const PreparedPage& p : report.pages) {
    w.writeStartElement(QStringLiteral("page"));
    w.writeAttribute(QStringLiteral("width"), num(p.width));
    w.writeAttribute(QStringLiteral("height"), num(p.height));
    for (const ReportObject& o : p.objects) writeObject(w, o);
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

// Follows the same steps as layoutFromXml, with page as the only element allowed under the root. A
// report without pages is accepted and gives an empty list.
PreparedReport preparedFromXml(const QByteArray& xml) {
  if (xml.size() > kMaxFileSize) throw Error(QStringLiteral("Неверный формат файла отчета: файл слишком велик"));
  Reader r(xml);
  r.start("prepared");
  PreparedReport report;
  while (r.nextElement()) {
    if (r.name() != u"page") r.fail(QStringLiteral("неизвестный элемент <%1>").arg(r.name()));
    PreparedPage p;
    p.width = r.number("width", p.width, 10, kMaxLength);
    p.height = r.number("height", p.height, 10, kMaxLength);
    // Leaves the reader at the end of the page, where the loop expects it.
    p.objects = r.objects();
    report.pages.push_back(std::move(p));
  }
  r.finish();
  return report;
}

PreparedReport loadPrepared(const QString& fileName) { return preparedFromXml(readFile(fileName)); }
// The XML is complete before writeFile is called, so a failure while building it leaves an
// existing file untouched.
void savePrepared(const PreparedReport& report, const QString& fileName) { writeFile(preparedToXml(report), fileName); }

}  // namespace report
