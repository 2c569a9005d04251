#pragma once
// What the designer's property form offers for a page, a variable, a band and an object: one
// table per item type, each entry naming its editor, the layout attributes it covers and how it
// reads and writes the value. The form is built from these tables alone, so that a property
// added to the layout needs one entry here; a layout attribute no entry covers still shows
// under its own name (see extraAttributes), edited through the layout format itself.

#include <QColor>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

#include "platform/report/report.h"

namespace report {

enum class PropertyEditor {
  Line,     // one line of text (QString)
  Text,     // several lines, with the expression dictionary at hand (QString)
  Number,   // millimetres, points (double)
  Flag,     // bool
  Choice,   // index into choices (int)
  Color,    // QColor; an invalid colour is "none" where allowsNone
  Picture,  // an image file's bytes (QByteArray), loaded from a file
};

template <class T>
struct Property {
  QString key;      // the editor's object name is "ed" + key
  QString caption;  // Russian
  PropertyEditor editor = PropertyEditor::Line;
  std::function<bool(const T&)> applies;  // empty: to every item of the type
  std::function<QVariant(const T&)> get;
  std::function<void(T&, const QVariant&)> set;
  QStringList attributes;  // the layout format's attributes the entry covers
  double min = 0, max = 0;
  QStringList choices;
  bool allowsNone = false;   // Color: "no colour" is a value
  bool restructures = false;  // a change alters which properties apply: the form is built anew
};

const std::vector<Property<PageSetup>>& pageProperties();
const std::vector<Property<Variable>>& variableProperties();
const std::vector<Property<Band>>& bandProperties();
const std::vector<Property<ReportObject>>& objectProperties();

// Attributes of the layout format that no entry above covers, as the format writes them: for
// every band and object of the layout, name -> value. The form shows the names any item of the
// same element has (a flag written only when set shows on the others too, empty).
struct ExtraAttributes {
  // element name ("band", "text", "line"...) -> the uncovered attribute names in first-seen order
  std::map<QString, QStringList> names;
  // [band] and [band][object]: name -> value
  std::vector<std::map<QString, QString>> bands;
  std::vector<std::vector<std::map<QString, QString>>> objects;
};
ExtraAttributes extraAttributes(const Layout& layout);

// Sets (an empty value: removes) an attribute of a band or of one of its objects (object >= 0)
// through the layout format and reads the item back; a value the format refuses raises Error.
void setExtraAttribute(Layout& layout, int band, int object, const QString& name, const QString& value);

}  // namespace report
