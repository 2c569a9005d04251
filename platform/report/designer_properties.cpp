#include "platform/report/designer_properties.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace report {

namespace {

using O = ReportObject;

template <class T>
Property<T> prop(QString key, QString caption, PropertyEditor editor, std::function<bool(const T&)> applies,
                 std::function<QVariant(const T&)> get, std::function<void(T&, const QVariant&)> set, QStringList attributes = {}) {
  Property<T> p;
  p.key = std::move(key);
  p.caption = std::move(caption);
  p.editor = editor;
  p.applies = std::move(applies);
  p.get = std::move(get);
  p.set = std::move(set);
  p.attributes = std::move(attributes);
  return p;
}


bool isText(const O& o) { return o.kind == ObjectKind::Text; }
bool hasFont(const O& o) { return o.kind == ObjectKind::Text || o.kind == ObjectKind::Barcode; }
bool hasFrame(const O& o) { return o.kind == ObjectKind::Text || o.kind == ObjectKind::CheckBox; }

const int kHAligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
const int kVAligns[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};

const BandType kBandTypes[] = {BandType::ReportTitle, BandType::PageHeader,  BandType::MasterData, BandType::DetailData,
                               BandType::GroupHeader, BandType::GroupFooter, BandType::PageFooter, BandType::ReportSummary};

Property<O> frameSide(const char* key, const char* caption, int side) {
  return prop<O>(QLatin1String(key), QString::fromUtf8(caption), PropertyEditor::Flag, hasFrame,
          [side](const O& o) { return QVariant(bool(o.frame & side)); },
          [side](O& o, const QVariant& v) { o.frame = v.toBool() ? (o.frame | side) : (o.frame & ~side); },
          {QStringLiteral("frame")});
}

Property<O> fontFlag(const char* key, const char* caption, bool Font::*member, const char* attribute) {
  return prop<O>(QLatin1String(key), QString::fromUtf8(caption), PropertyEditor::Flag, hasFont,
          [member](const O& o) { return QVariant(o.font.*member); }, [member](O& o, const QVariant& v) { o.font.*member = v.toBool(); },
          {QLatin1String(attribute)});
}

Property<O> number(const char* key, const char* caption, std::function<bool(const O&)> applies, double min, double max,
                   std::function<double(const O&)> get, std::function<void(O&, double)> set, QStringList attributes) {
  Property<O> p = prop<O>(QLatin1String(key), QString::fromUtf8(caption), PropertyEditor::Number, std::move(applies),
                          [get](const O& o) { return QVariant(get(o)); }, [set](O& o, const QVariant& v) { set(o, v.toDouble()); },
                          std::move(attributes));
  p.min = min;
  p.max = max;
  return p;
}

}  // namespace

const std::vector<Property<PageSetup>>& pageProperties() {
  using P = Property<PageSetup>;
  auto length = [](const char* key, const char* caption, double PageSetup::*m, double min, const char* attribute) {
    P p = prop<PageSetup>(QLatin1String(key), QString::fromUtf8(caption), PropertyEditor::Number, {},
                          [m](const PageSetup& s) { return QVariant(s.*m); }, [m](PageSetup& s, const QVariant& v) { s.*m = v.toDouble(); },
                          {QLatin1String(attribute)});
    p.min = min;
    p.max = 2000;
    return p;
  };
  static const std::vector<P> table = {
      length("Width", "Ширина, мм", &PageSetup::width, 10, "width"),
      length("Height", "Высота, мм", &PageSetup::height, 10, "height"),
      length("Left", "Поле слева, мм", &PageSetup::left, 0, "left"),
      length("Top", "Поле сверху, мм", &PageSetup::top, 0, "top"),
      length("Right", "Поле справа, мм", &PageSetup::right, 0, "right"),
      length("Bottom", "Поле снизу, мм", &PageSetup::bottom, 0, "bottom"),
  };
  return table;
}

const std::vector<Property<Variable>>& variableProperties() {
  using P = Property<Variable>;
  static const std::vector<P> table = {
      prop<Variable>(QStringLiteral("Name"), QStringLiteral("Имя"), PropertyEditor::Line, {},
                     [](const Variable& v) { return QVariant(v.name); }, [](Variable& v, const QVariant& x) { v.name = x.toString(); },
                     {QStringLiteral("name")}),
      prop<Variable>(QStringLiteral("Expression"), QStringLiteral("Выражение"), PropertyEditor::Text, {},
                     [](const Variable& v) { return QVariant(v.expression); },
                     [](Variable& v, const QVariant& x) { v.expression = x.toString(); }),
  };
  return table;
}

const std::vector<Property<Band>>& bandProperties() {
  using P = Property<Band>;
  static const std::vector<P> table = [] {
    std::vector<P> t;
    P type = prop<Band>(QStringLiteral("Type"), QStringLiteral("Тип"), PropertyEditor::Choice, {},
           [](const Band& b) {
             for (int i = 0; i < static_cast<int>(std::size(kBandTypes)); ++i)
               if (kBandTypes[i] == b.type) return QVariant(i);
             return QVariant(0);
           },
           [](Band& b, const QVariant& v) {
             const int i = v.toInt();
             if (i >= 0 && i < static_cast<int>(std::size(kBandTypes))) b.type = kBandTypes[i];
           },
           {QStringLiteral("type")});
    for (BandType bt : kBandTypes) type.choices << bandTypeCaption(bt);
    type.restructures = true;
    t.push_back(type);
    t.push_back(prop<Band>(QStringLiteral("Name"), QStringLiteral("Имя"), PropertyEditor::Line, {}, [](const Band& b) { return QVariant(b.name); },
                 [](Band& b, const QVariant& v) { b.name = v.toString(); }, {QStringLiteral("name")}));
    P height = prop<Band>(QStringLiteral("Height"), QStringLiteral("Высота, мм"), PropertyEditor::Number, {},
             [](const Band& b) { return QVariant(b.height); }, [](Band& b, const QVariant& v) { b.height = v.toDouble(); },
             {QStringLiteral("height")});
    height.max = 2000;
    t.push_back(height);
    t.push_back(prop<Band>(QStringLiteral("Dataset"), QStringLiteral("Набор данных"), PropertyEditor::Line,
                 [](const Band& b) { return b.type == BandType::MasterData || b.type == BandType::DetailData || !b.dataset.isEmpty(); },
                 [](const Band& b) { return QVariant(b.dataset); }, [](Band& b, const QVariant& v) { b.dataset = v.toString(); },
                 {QStringLiteral("dataset")}));
    t.push_back(prop<Band>(QStringLiteral("Condition"), QStringLiteral("Условие группы"), PropertyEditor::Line,
                 [](const Band& b) { return b.type == BandType::GroupHeader || !b.condition.isEmpty(); },
                 [](const Band& b) { return QVariant(b.condition); }, [](Band& b, const QVariant& v) { b.condition = v.toString(); },
                 {QStringLiteral("condition")}));
    t.push_back(prop<Band>(QStringLiteral("Group"), QStringLiteral("Заголовок группы"), PropertyEditor::Line,
                 [](const Band& b) { return b.type == BandType::GroupFooter || !b.group.isEmpty(); },
                 [](const Band& b) { return QVariant(b.group); }, [](Band& b, const QVariant& v) { b.group = v.toString(); },
                 {QStringLiteral("group")}));
    t.push_back(prop<Band>(QStringLiteral("NewPage"), QStringLiteral("С новой страницы"), PropertyEditor::Flag, {},
                 [](const Band& b) { return QVariant(b.newPage); }, [](Band& b, const QVariant& v) { b.newPage = v.toBool(); },
                 {QStringLiteral("newpage")}));
    t.push_back(prop<Band>(QStringLiteral("Split"), QStringLiteral("Переносить по частям"), PropertyEditor::Flag,
                 [](const Band& b) {
                   return (b.type != BandType::ReportTitle && b.type != BandType::PageHeader && b.type != BandType::PageFooter) ||
                          b.split;
                 },
                 [](const Band& b) { return QVariant(b.split); }, [](Band& b, const QVariant& v) { b.split = v.toBool(); },
                 {QStringLiteral("split")}));
    return t;
  }();
  return table;
}

const std::vector<Property<ReportObject>>& objectProperties() {
  using P = Property<O>;
  static const std::vector<P> table = [] {
    std::vector<P> t;
    t.push_back(prop<O>(QStringLiteral("Name"), QStringLiteral("Имя"), PropertyEditor::Line, {}, [](const O& o) { return QVariant(o.name); },
                 [](O& o, const QVariant& v) { o.name = v.toString(); }, {QStringLiteral("name")}));
    t.push_back(number("Left", "Слева, мм", {}, -2000, 2000, [](const O& o) { return o.rect.left(); },
                       [](O& o, double d) { o.rect.moveLeft(d); }, {QStringLiteral("left")}));
    t.push_back(number("Top", "Сверху, мм", {}, -2000, 2000, [](const O& o) { return o.rect.top(); },
                       [](O& o, double d) { o.rect.moveTop(d); }, {QStringLiteral("top")}));
    // a line runs from its top left corner by width and height, which may be negative
    t.push_back(number("Width", "Ширина, мм", {}, -2000, 2000, [](const O& o) { return o.rect.width(); },
                       [](O& o, double d) { o.rect.setWidth(o.kind == ObjectKind::Line ? d : std::max(0.0, d)); },
                       {QStringLiteral("width")}));
    t.push_back(number("Height", "Высота, мм", {}, -2000, 2000, [](const O& o) { return o.rect.height(); },
                       [](O& o, double d) { o.rect.setHeight(o.kind == ObjectKind::Line ? d : std::max(0.0, d)); },
                       {QStringLiteral("height")}));
    t.push_back(prop<O>(QStringLiteral("Text"), QStringLiteral("Текст"), PropertyEditor::Text,
                 [](const O& o) { return o.kind == ObjectKind::Text || o.kind == ObjectKind::Barcode; },
                 [](const O& o) { return QVariant(o.text); }, [](O& o, const QVariant& v) { o.text = v.toString(); }));
    t.push_back(prop<O>(QStringLiteral("Condition"), QStringLiteral("Условие"), PropertyEditor::Text,
                 [](const O& o) { return o.kind == ObjectKind::CheckBox; }, [](const O& o) { return QVariant(o.text); },
                 [](O& o, const QVariant& v) { o.text = v.toString(); }));
    t.push_back(prop<O>(QStringLiteral("Format"), QStringLiteral("Формат"), PropertyEditor::Line, isText,
                 [](const O& o) { return QVariant(o.format); }, [](O& o, const QVariant& v) { o.format = v.toString(); },
                 {QStringLiteral("format")}));
    P h = prop<O>(QStringLiteral("HAlign"), QStringLiteral("По горизонтали"), PropertyEditor::Choice, isText,
        [](const O& o) {
          return QVariant((o.align & Qt::AlignHCenter) ? 1 : (o.align & Qt::AlignRight) ? 2 : (o.align & Qt::AlignJustify) ? 3 : 0);
        },
        [](O& o, const QVariant& v) { o.align = (o.align & Qt::AlignVertical_Mask) | kHAligns[std::clamp(v.toInt(), 0, 3)]; },
        {QStringLiteral("halign")});
    h.choices = {QStringLiteral("влево"), QStringLiteral("по центру"), QStringLiteral("вправо"), QStringLiteral("по ширине")};
    t.push_back(h);
    P v = prop<O>(QStringLiteral("VAlign"), QStringLiteral("По вертикали"), PropertyEditor::Choice, isText,
        [](const O& o) { return QVariant((o.align & Qt::AlignVCenter) ? 1 : (o.align & Qt::AlignBottom) ? 2 : 0); },
        [](O& o, const QVariant& x) { o.align = (o.align & Qt::AlignHorizontal_Mask) | kVAligns[std::clamp(x.toInt(), 0, 2)]; },
        {QStringLiteral("valign")});
    v.choices = {QStringLiteral("вверх"), QStringLiteral("по центру"), QStringLiteral("вниз")};
    t.push_back(v);
    t.push_back(prop<O>(QStringLiteral("WordWrap"), QStringLiteral("Перенос слов"), PropertyEditor::Flag, isText,
                 [](const O& o) { return QVariant(o.wordWrap); }, [](O& o, const QVariant& x) { o.wordWrap = x.toBool(); },
                 {QStringLiteral("wrap")}));
    t.push_back(prop<O>(QStringLiteral("Stretch"), QStringLiteral("Растягивать по тексту"), PropertyEditor::Flag, isText,
                 [](const O& o) { return QVariant(o.stretch); }, [](O& o, const QVariant& x) { o.stretch = x.toBool(); },
                 {QStringLiteral("stretch")}));
    t.push_back(prop<O>(QStringLiteral("Font"), QStringLiteral("Шрифт"), PropertyEditor::Line, hasFont,
                 [](const O& o) { return QVariant(o.font.family); }, [](O& o, const QVariant& x) { o.font.family = x.toString(); },
                 {QStringLiteral("font")}));
    t.push_back(number("FontSize", "Размер", hasFont, 1, 400, [](const O& o) { return o.font.size; },
                       [](O& o, double d) { o.font.size = d; }, {QStringLiteral("size")}));
    t.push_back(fontFlag("Bold", "Жирный", &Font::bold, "bold"));
    t.push_back(fontFlag("Italic", "Курсив", &Font::italic, "italic"));
    t.push_back(fontFlag("Underline", "Подчеркнутый", &Font::underline, "underline"));
    t.push_back(prop<O>(QStringLiteral("TextColor"), QStringLiteral("Цвет текста"), PropertyEditor::Color, hasFont,
                 [](const O& o) { return QVariant(o.textColor); }, [](O& o, const QVariant& x) { o.textColor = x.value<QColor>(); },
                 {QStringLiteral("color")}));
    t.push_back(frameSide("FrameLeft", "Рамка слева", FrameLeft));
    t.push_back(frameSide("FrameTop", "Рамка сверху", FrameTop));
    t.push_back(frameSide("FrameRight", "Рамка справа", FrameRight));
    t.push_back(frameSide("FrameBottom", "Рамка снизу", FrameBottom));
    t.push_back(number("LineWidth", "Толщина линии, мм", [](const O& o) { return o.kind != ObjectKind::Picture; }, 0, 100,
                       [](const O& o) { return o.lineWidth; }, [](O& o, double d) { o.lineWidth = d; }, {QStringLiteral("linewidth")}));
    t.push_back(prop<O>(QStringLiteral("LineColor"), QStringLiteral("Цвет линии"), PropertyEditor::Color,
                 [](const O& o) { return o.kind != ObjectKind::Picture; }, [](const O& o) { return QVariant(o.lineColor); },
                 [](O& o, const QVariant& x) { o.lineColor = x.value<QColor>(); }, {QStringLiteral("linecolor")}));
    P fill = prop<O>(QStringLiteral("FillColor"), QStringLiteral("Заливка"), PropertyEditor::Color,
           [](const O& o) { return o.kind != ObjectKind::Line; }, [](const O& o) { return QVariant(o.fillColor); },
           [](O& o, const QVariant& x) { o.fillColor = x.value<QColor>(); }, {QStringLiteral("fill")});
    fill.allowsNone = true;
    t.push_back(fill);
    P code = prop<O>(QStringLiteral("BarcodeType"), QStringLiteral("Тип штрихкода"), PropertyEditor::Choice,
           [](const O& o) { return o.kind == ObjectKind::Barcode; }, [](const O& o) { return QVariant(o.barcodeType == u"ean13" ? 1 : 0); },
           [](O& o, const QVariant& x) { o.barcodeType = x.toInt() == 1 ? QStringLiteral("ean13") : QStringLiteral("code128"); },
           {QStringLiteral("type")});
    code.choices = {QStringLiteral("Code 128"), QStringLiteral("EAN-13")};
    t.push_back(code);
    t.push_back(prop<O>(QStringLiteral("ShowText"), QStringLiteral("Показывать текст"), PropertyEditor::Flag,
                 [](const O& o) { return o.kind == ObjectKind::Barcode; }, [](const O& o) { return QVariant(o.showText); },
                 [](O& o, const QVariant& x) { o.showText = x.toBool(); }, {QStringLiteral("showtext")}));
    t.push_back(prop<O>(QStringLiteral("KeepAspect"), QStringLiteral("Сохранять пропорции"), PropertyEditor::Flag,
                 [](const O& o) { return o.kind == ObjectKind::Picture; }, [](const O& o) { return QVariant(o.keepAspect); },
                 [](O& o, const QVariant& x) { o.keepAspect = x.toBool(); }, {QStringLiteral("keepaspect")}));
    t.push_back(prop<O>(QStringLiteral("Picture"), QStringLiteral("Рисунок"), PropertyEditor::Picture,
                 [](const O& o) { return o.kind == ObjectKind::Picture; }, [](const O& o) { return QVariant(o.picture); },
                 [](O& o, const QVariant& x) { o.picture = x.toByteArray(); }));
    return t;
  }();
  return table;
}

namespace {

template <class T>
QSet<QString> covered(const std::vector<Property<T>>& table) {
  QSet<QString> out;
  for (const Property<T>& p : table)
    for (const QString& a : p.attributes) out.insert(a);
  return out;
}

}  // namespace

ExtraAttributes extraAttributes(const Layout& layout) {
  static const QSet<QString> bandKnown = covered(bandProperties());
  static const QSet<QString> objectKnown = covered(objectProperties());
  ExtraAttributes out;
  out.bands.resize(layout.bands.size());
  out.objects.resize(layout.bands.size());
  for (size_t b = 0; b < layout.bands.size(); ++b) out.objects[b].resize(layout.bands[b].objects.size());

  Layout bare;  // the bands alone: variables and pictures do not matter here
  bare.page = layout.page;
  bare.bands = layout.bands;
  for (Band& b : bare.bands)
    for (ReportObject& o : b.objects) o.picture.clear();
  QXmlStreamReader r(layoutToXml(bare));
  int band = -1, object = -1, depth = 0;
  auto remember = [&out](const QString& element, const QString& name) {
    QStringList& names = out.names[element];
    if (!names.contains(name)) names << name;
  };
  while (!r.atEnd()) {
    const auto token = r.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      const QString element = r.name().toString();
      if (depth == 2 && element == u"band") {
        ++band;
        object = -1;
        for (const QXmlStreamAttribute& a : r.attributes())
          if (!bandKnown.contains(a.name().toString())) {
            remember(element, a.name().toString());
            out.bands[band][a.name().toString()] = a.value().toString();
          }
      } else if (depth == 3 && band >= 0) {
        ++object;
        if (object >= static_cast<int>(out.objects[band].size())) continue;
        for (const QXmlStreamAttribute& a : r.attributes())
          if (!objectKnown.contains(a.name().toString())) {
            remember(element, a.name().toString());
            out.objects[band][object][a.name().toString()] = a.value().toString();
          }
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return out;
}

void setExtraAttribute(Layout& layout, int band, int object, const QString& name, const QString& value) {
  if (band < 0 || band >= static_cast<int>(layout.bands.size())) return;
  Layout one;
  one.page = layout.page;
  one.bands = {layout.bands[band]};
  QXmlStreamReader r(layoutToXml(one));
  QByteArray rewritten;
  QXmlStreamWriter w(&rewritten);
  int depth = 0, seen = -1;
  while (!r.atEnd()) {
    const auto token = r.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      if (depth == 3) ++seen;
      const bool target = object < 0 ? depth == 2 : (depth == 3 && seen == object);
      w.writeStartElement(r.name().toString());
      bool written = false;
      for (const QXmlStreamAttribute& a : r.attributes()) {
        if (target && a.name() == name) {
          written = true;
          if (!value.isEmpty()) w.writeAttribute(name, value);
        } else {
          w.writeAttribute(a.name().toString(), a.value().toString());
        }
      }
      if (target && !written && !value.isEmpty()) w.writeAttribute(name, value);
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
      w.writeEndElement();
    } else if (token == QXmlStreamReader::Characters) {
      w.writeCharacters(r.text().toString());
    } else if (token == QXmlStreamReader::StartDocument) {
      w.writeStartDocument();
    }
  }
  w.writeEndDocument();
  Layout back = layoutFromXml(rewritten);
  if (back.bands.size() != 1) throw Error(QStringLiteral("Неверное значение свойства %1").arg(name));
  layout.bands[band] = std::move(back.bands.front());
}

}  // namespace report
