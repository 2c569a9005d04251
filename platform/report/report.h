#pragma once
// The report engine's documents: a layout (".frf") that says what to print, band by band, and
// a prepared report (".frp") that holds finished pages. Both are our own XML formats; the
// vendor's binary files of the same extensions cannot be read.
//
// Lengths are millimetres. In a layout an object's place is relative to its band; on a
// prepared page it is relative to the page's top left corner.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <stdexcept>
#include <vector>

namespace report {

// A failure to read a file or to prepare a report; the message is ready to show. A failed
// expression is named by expression() and the object that holds it by objectName().
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message, QString expression = {}, QString objectName = {});
  QString message() const { return QString::fromUtf8(what()); }
  const QString& expression() const { return expression_; }
  const QString& objectName() const { return objectName_; }

 private:
  QString expression_;
  QString objectName_;
};

enum class ObjectKind { Text, Picture, Line, Rectangle, CheckBox, Barcode };

// Frame sides of text and check-box objects.
enum FrameSide { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8, FrameAll = 15 };

struct Font {
  QString family = QStringLiteral("Arial");
  double size = 10;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const Font&) const = default;
};

struct ReportObject {
  ObjectKind kind = ObjectKind::Text;
  QString name;
  QRectF rect;  // mm; a line runs from the top left to the bottom right corner
  // Text: the memo, with [expression] parts in a layout and the finished text when prepared.
  // CheckBox: its condition (prepared: "1" or "0"). Barcode: the expression of the code
  // (prepared: the code itself). Picture: unused.
  QString text;
  QString format;  // display format of the bracketed values: "#,##0.00", "dd.mm.yyyy"
  Font font;
  int align = Qt::AlignLeft | Qt::AlignTop;
  bool wordWrap = true;
  // Text: the height grows with the wrapped text, and the band and what lies below the text
  // in it with it; texts of one row (same top and height) that stretch keep one height.
  bool stretch = false;
  int frame = 0;            // FrameSide bits
  double lineWidth = 0.2;   // mm: frame, line and rectangle outlines
  QColor lineColor = Qt::black;
  QColor fillColor;         // invalid: transparent
  QColor textColor = Qt::black;
  QByteArray picture;       // the image file's bytes (PNG, JPEG, BMP)
  bool keepAspect = true;
  QString barcodeType = QStringLiteral("code128");  // "code128" or "ean13"
  bool showText = true;     // the barcode's digits under its bars
  bool operator==(const ReportObject&) const = default;
};

enum class BandType { ReportTitle, PageHeader, MasterData, DetailData, GroupHeader, GroupFooter, PageFooter, ReportSummary };

struct Band {
  BandType type = BandType::MasterData;
  QString name;
  double height = 10;
  QString dataset;    // data bands: the dataset alias ("report", "dmMain.selected"); empty prints once
  QString condition;  // group header: the expression whose change starts a new group
  QString group;      // group footer: the name of its group header
  bool newPage = false;  // start a new page before the band (not before the first on a page)
  // A band that does not fit the rest of the page moves to the next page whole; this one
  // continues there instead, its stretching texts cut between lines.
  bool split = false;
  std::vector<ReportObject> objects;
  bool operator==(const Band&) const = default;
};

// A name that begins with a blank and has an empty expression is a category heading: the
// designer lists the variables below it under that heading.
struct Variable {
  QString name;
  QString expression;
  bool operator==(const Variable&) const = default;
};

struct PageSetup {
  double width = 210;
  double height = 297;
  double left = 10, top = 10, right = 10, bottom = 10;
  bool operator==(const PageSetup&) const = default;
};

// Bands print in this order: the title once, the page header at the top and the page footer
// at the bottom of every page; each master band with the group headers before it, the detail
// bands after it for every master record and the group footers that name those headers; the
// summary once at the end.
struct Layout {
  PageSetup page;
  QList<Variable> variables;
  std::vector<Band> bands;
  bool operator==(const Layout&) const = default;

  Band* findBand(const QString& name);
};

struct PreparedPage {
  double width = 210;
  double height = 297;
  std::vector<ReportObject> objects;
  bool operator==(const PreparedPage&) const = default;
};

struct PreparedReport {
  std::vector<PreparedPage> pages;
  bool operator==(const PreparedReport&) const = default;
};

// Names the formats use: "ReportTitle", "MasterData", ...; "text", "picture", ...
QString bandTypeName(BandType type);
QString bandTypeCaption(BandType type);  // Russian, for the designer
QString objectKindName(ObjectKind kind);
QString objectKindCaption(ObjectKind kind);

// Reading refuses anything that is not our format with a Russian message: malformed XML, a
// document type declaration or entity (no entity is ever expanded and nothing is fetched),
// unknown elements, values out of range, files above 64 MB.
Layout layoutFromXml(const QByteArray& xml);
QByteArray layoutToXml(const Layout& layout);
Layout loadLayout(const QString& fileName);
void saveLayout(const Layout& layout, const QString& fileName);

PreparedReport preparedFromXml(const QByteArray& xml);
QByteArray preparedToXml(const PreparedReport& report);
PreparedReport loadPrepared(const QString& fileName);
void savePrepared(const PreparedReport& report, const QString& fileName);

}  // namespace report
