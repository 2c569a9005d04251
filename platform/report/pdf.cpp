/*
 * Writes a prepared report's pages as a PDF, with the page geometry, fonts and text positions
 * worked out to match what Qt's painter would draw. writePdf feeds the pages to a Document, which
 * turns their objects into drawing operators in a buffer, while images and transparency states go
 * to the Writer as objects of their own. Texts pass through TextLayout, which places simple single
 * lines itself and leaves the rest to Qt, and records in Fonts which glyphs and advances were
 * used. Fonts, the shared resources and the page tree can be written only after the last page,
 * because glyphs collect until then. So page() must come before finish(), and finish() reports
 * whether the device took the bytes.
 */
#include "platform/report/pdf.h"

#include <QByteArray>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/report/render_p.h"

namespace report {

namespace {

using namespace detail;

// On zlib's scale of 0 to 9: nearer the quick end than the small one.
constexpr int kDeflateLevel = 3;
// The Writer looks at this limit after a finished object or a line of the table of places, so its
// buffer can grow past it by the size of one object.
constexpr size_t kFlushAt = 1 << 20;
// Stands for "not known" in widths and pair shifts. NaN equals nothing, itself included, so it has
// to be tested with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- the text of the file

void putInt(std::string& out, long long v) {
  // The longest long long takes 20 characters with its sign. to_chars writes no closing zero, so
  // the length comes from r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Four decimals at most and no exponent: a drawing unit is 0.1 mm, glyphs stand to 1/64 of it.
void putNumber(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;
  // Rounding comes before the sign is looked at, so -0.00004 becomes 0 and is written as "0", not
  // "-0". 1.25 becomes 12500, that is 1 and a fraction of 2500, and ".2500" is cut to ".25".
  long long n = std::llround(v * 10000.0);
  if (n < 0) {
    out += '-';
    n = -n;
  }
  putInt(out, n / 10000);
  const int frac = static_cast<int>(n % 10000);
  if (frac == 0) return;
  // The fraction is not zero here, so the cutting of trailing zeros stops at a digit before it
  // could reach the point.
  char f[5] = {'.', char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10), char('0' + frac % 10)};
  int len = 5;
  while (f[len - 1] == '0') --len;
  out.append(f, static_cast<size_t>(len));
}

// A number as putNumber writes it.
double written(double v) { return std::isfinite(v) ? static_cast<double>(std::llround(v * 10000.0)) / 10000.0 : 0; }

// PDF puts operands before their operator, so the values go first and op closes the line. op may
// hold several operators, as "re f" does.
void putNumbers(std::string& out, std::initializer_list<double> values, std::string_view op) {
  for (double v : values) {
    putNumber(out, v);
    out += ' ';
  }
  out += op;
  out += '\n';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the low 16 bits as four hex digits. Glyph strings rely on the fixed length, as a reader
// cuts them into two-byte codes.
void putHex4(std::string& out, unsigned v) {
  const char h[4] = {kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  out.append(h, 4);
}

// A text string of the document's information: UTF-16 with its byte order mark.
std::string textString(const QString& s) {
  std::string out = "<FEFF";
  // QString is UTF-16 already, so a character beyond the first 65536 goes out as its two
  // surrogates, which is what this encoding wants.
  for (QChar c : s) putHex4(out, c.unicode());
  out += '>';
  return out;
}

// Returns an empty string when there is no compressed data to give, and Writer::stream then stores
// the bytes as they are.
std::string deflated(std::string_view data) {
  const QByteArray z = qCompress(reinterpret_cast<const uchar*>(data.data()), static_cast<qsizetype>(data.size()), kDeflateLevel);
  // qCompress puts the length in front of a zlib stream, which is what FlateDecode reads
  return z.size() > 4 ? std::string(z.constData() + 4, static_cast<size_t>(z.size() - 4)) : std::string();
}

// Objects numbered as they are reserved, written in any order, and the table of their places.
class Writer {
 public:
  explicit Writer(QIODevice& dev) : dev_(dev) {
    // Number 0 belongs to the head of the free list in a PDF's table of places. Filling its slot
    // makes an object's number its index in offsets_.
    offsets_.push_back(0);
    // The second line is a comment of bytes above 127, by which tools tell that the file is
    // binary.
    out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  }

  // Gives a number before the object exists, so that others can refer to it ahead of time, as
  // pages do to their resources. The place stays -1 until begin().
  int reserve() {
    offsets_.push_back(-1);
    return static_cast<int>(offsets_.size() - 1);
  }

  // The buffer for writing an object's body by hand between begin() and end(). The reference
  // outlives a flush, which empties the string but does not replace it.
  std::string& out() { return out_; }

  void begin(int n) {
    // The place in the file is what was flushed plus what still waits: 1048600 bytes flushed and
    // 200 in the buffer give 1048800. One object must be ended before the next begins, as objects
    // cannot lie inside each other.
    offsets_[static_cast<size_t>(n)] = written_ + static_cast<qint64>(out_.size());
    putInt(out_, n);
    out_ += " 0 obj\n";
  }
  void end() {
    out_ += "\nendobj\n";
    if (out_.size() > kFlushAt) flush();
  }
  void object(int n, std::string_view body) {
    begin(n);
    out_ += body;
    end();
  }
  // A stream object: the dictionary's own entries and the data, deflated.
  void stream(int n, std::string_view entries, std::string_view data) {
    // Entries must bring their own leading blank. /Filter is added only when the data was really
    // packed, so the dictionary matches the bytes that follow.
    const std::string packed = data.empty() ? std::string() : deflated(data);
    const std::string_view body = packed.empty() ? data : packed;  // as it is when it cannot be deflated
    begin(n);
    out_ += "<<";
    out_ += entries;
    if (!packed.empty()) out_ += " /Filter /FlateDecode";
    out_ += " /Length ";
    // Counts the bytes as stored, after packing, and leaves out the line break before "endstream".
    putInt(out_, static_cast<long long>(body.size()));
    out_ += " >>\nstream\n";
    out_ += body;
    out_ += "\nendstream";
    end();
  }

  bool finish(int root, int info) {
    // Taken before the table is written, because the loop below may flush and move both parts of
    // the sum.
    const qint64 xref = written_ + static_cast<qint64>(out_.size());
    out_ += "xref\n0 ";
    putInt(out_, static_cast<long long>(offsets_.size()));
    out_ += "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i) {
      char line[32];
      // An entry must be exactly 20 bytes, as readers reach entry n by multiplying: 10 digits, a
      // blank, 5 digits, a blank, "n", a blank and the line break. A negative place would not fit
      // the field, so it is written as 0.
      std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(std::max<qint64>(0, offsets_[i])));
      out_ += line;
      if (out_.size() > kFlushAt) flush();
    }
    out_ += "trailer\n<< /Size ";
    putInt(out_, static_cast<long long>(offsets_.size()));
    out_ += " /Root ";
    putInt(out_, root);
    out_ += " 0 R /Info ";
    putInt(out_, info);
    out_ += " 0 R >>\nstartxref\n";
    putInt(out_, xref);
    out_ += "\n%%EOF\n";
    flush();
    return ok_;
  }

 private:
  void flush() {
    // After a failed write nothing more is sent, but the counting and the emptying go on, so the
    // callers need no checks of their own. The failure shows in what finish() returns.
    if (ok_ && dev_.write(out_.data(), static_cast<qint64>(out_.size())) != static_cast<qint64>(out_.size())) ok_ = false;
    written_ += static_cast<qint64>(out_.size());
    out_.clear();
  }

  QIODevice& dev_;
  std::string out_;
  std::vector<qint64> offsets_;
  qint64 written_ = 0;
  bool ok_ = true;
};

// ---- fonts

// One font file as the document embeds it: the glyphs the pages use, numbered in the order they
// were first met (the subset's own glyph numbers, which the pages' strings give), and the
// characters each shows, for searching and copying the text.
struct Face {
  // The raw font met first for this file, at whatever size it had. buildFont and
  // Document::outlines set the size they need on copies.
  QRawFont raw;
  // Such as "QSLAAA+DejaVuSans-Bold". It must be the same in the descriptor and in the fonts that
  // use it; buildFont takes the tag off again for the font file.
  std::string name;       // the PostScript name with the subset's tag
  bool embedded = true;   // the font's licence allows it; else its glyphs are drawn as outlines
  bool italic = false;
  // The font's glyph to the subset's, the reverse of glyphs. The three vectors below run in
  // parallel, so cid() extends them together.
  std::unordered_map<quint32, quint16> cids;
  std::vector<quint32> glyphs{0};        // subset glyph -> the font's glyph; 0 is .notdef
  std::vector<QString> texts{QString()};  // subset glyph -> its characters
  std::vector<bool> nameless{false};      // no character was found for it: not looked for again

  quint16 cid(quint32 glyph) {
    const auto it = cids.find(glyph);
    if (it != cids.end()) return it->second;
    // Numbers 0 to 65535 fit the two-byte codes. When they are used up, a further glyph is shown
    // as number 0, .notdef.
    if (glyphs.size() > 0xFFFF) return 0;
    const auto c = static_cast<quint16>(glyphs.size());
    cids.emplace(glyph, c);
    glyphs.push_back(glyph);
    texts.emplace_back();
    nameless.push_back(false);
    return c;
  }
  void setText(quint16 cid, const QString& text) {
    // The first text found stays, so a glyph shared by several characters copies as the one met
    // first. The cid must come from cid(), as the index is not checked.
    if (texts[cid].isEmpty()) texts[cid] = text;
  }
};

// A face at one size: a font of the pages' resources, with the advances the text layout gave
// its glyphs, so that a string of them needs no positions of its own.
struct Sized {
  // Points into the deque of Fonts, whose elements do not move when others are added.
  Face* face = nullptr;
  double size = 0;  // drawing units
  // Counted from 1 in the order of Fonts::sizes(). Page contents name the font by it long before
  // the font itself is written.
  int number = 0;   // /F<number>
  // The PDF object, 0 until Document::writeFonts reserves it.
  int object = 0;
  std::vector<double> widths;  // subset glyph -> advance at this size; NaN: not used at it

  // An unknown width counts as 0, which is also the default width writeFonts declares, so the
  // positions worked out here and by the reader agree.
  double width(quint16 cid) const { return cid < widths.size() && !std::isnan(widths[cid]) ? widths[cid] : 0; }
  bool hasWidth(quint16 cid) const { return cid < widths.size() && !std::isnan(widths[cid]); }
  void setWidth(quint16 cid, double w) {
    // The gap is filled with NaN: setting cid 5 on an empty list makes six entries, of which 0 to
    // 4 stay unknown and are left out of the font's widths.
    if (widths.size() <= cid) widths.resize(static_cast<size_t>(cid) + 1, kNaN);
    // The first advance stays, because strings already written count on it. A glyph placed
    // differently later is moved by an adjustment in glyphString.
    if (std::isnan(widths[cid])) widths[cid] = w;
  }
};

quint16 be16(const QByteArray& data, qsizetype at) {
  // Reading past the end gives 0, and so does a table the font does not have.
  return at + 2 <= data.size() ? static_cast<quint16>((uchar(data[at]) << 8) | uchar(data[at + 1])) : 0;
}

// Keeps ASCII letters, digits and underscores and joins family and style with a hyphen: "DejaVu
// Sans" and "Bold" give "DejaVuSans-Bold". The result needs no escaping as a PDF name, and holds
// at most one hyphen, at which buildFont splits it again.
std::string postScriptName(const QRawFont& raw) {
  std::string out;
  for (const QString& part : {raw.familyName(), raw.styleName()}) {
    if (part.isEmpty()) continue;
    if (!out.empty()) out += '-';
    for (QChar c : part)
      if (c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_')) out += static_cast<char>(c.unicode());
  }
  return out.empty() ? std::string("Font") : out;
}

bool styleSays(const QString& style, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (style.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
  return false;
}

// Owns the faces and their sizes and finds them by name keys. Both lists are deques, so the
// references handed out and the pointers in the maps stay good as fonts are added.
class Fonts {
 public:
  Sized& sized(const QRawFont& raw) {
    // The separator is a control character that names do not hold in practice, so family, style
    // and size cannot run together into another font's key.
    const QString key = faceKey(raw) + u'\x1f' + QString::number(raw.pixelSize());
    const auto it = sized_.find(key);
    if (it != sized_.end()) return *it->second;
    Face& f = face(raw);
    Sized& s = sizes_.emplace_back();
    s.face = &f;
    s.size = raw.pixelSize();
    // Taken after the element was added, so the first font is number 1.
    s.number = static_cast<int>(sizes_.size());
    sized_.emplace(key, &s);
    return s;
  }
  std::deque<Face>& faces() { return faces_; }
  std::deque<Sized>& sizes() { return sizes_; }

 private:
  // A face is one font file: its family and style name tell it, whatever weight was asked of it.
  static QString faceKey(const QRawFont& raw) {
    QString key = raw.familyName() + u'\x1f' + raw.styleName();
    // Without a style name the regular and bold files of a family would share a key, so weight and
    // slant tell them apart.
    if (raw.styleName().isEmpty()) key += u'\x1f' + QString::number(raw.weight()) + u'\x1f' + QString::number(raw.style());
    return key;
  }

  Face& face(const QRawFont& raw) {
    const QString key = faceKey(raw);
    const auto it = faces_by_.find(key);
    if (it != faces_by_.end()) return *it->second;
    Face& f = faces_.emplace_back();
    f.raw = raw;
    // a subset's name begins with six capitals of its own
    std::string tag;
    // Writes the number in base 26, lowest digit first. The first face has 7920 = 304*26 + 16, so
    // "Q", then 304 = 11*26 + 18 gives "S", 11 gives "L" and the rest "A": "QSLAAA". The next face
    // starts with "R".
    for (size_t n = faces_.size() + 7919, i = 0; i < 6; ++i, n /= 26) tag += static_cast<char>('A' + n % 26);
    f.name = tag + '+' + postScriptName(raw);
    const QByteArray os2 = raw.fontTable("OS/2");
    const quint16 fsType = be16(os2, 8);
    // fsType holds the embedding rights: 2 forbids embedding, and bit 0x200 allows bitmaps only.
    // Either sends the text through Document::outlines. A font without this table reads as 0 and
    // is embedded.
    f.embedded = !(fsType == 2 || (fsType & 0x200));
    f.italic = raw.style() != QFont::StyleNormal || styleSays(raw.styleName(), {"italic", "oblique"});
    faces_by_.emplace(key, &f);
    return f;
  }

  std::deque<Face> faces_;
  std::deque<Sized> sizes_;
  std::unordered_map<QString, Face*> faces_by_;
  std::unordered_map<QString, Sized*> sized_;
};

// ---- laying out a text as the painter does (QPainter::drawText in a rectangle with flags)

// Qt keeps text positions in 1/64 of a unit and cuts a position to that grid toward zero.
double toGrid(double v) { return std::trunc(v * 64) / 64; }

// x is counted from the line's start while simpleLine collects glyphs and is a place on the page
// once lay() returns.
struct Glyph {
  quint16 cid;
  double x;
};

struct Run {
  Sized* font;
  double y;              // baseline
  // A half-open range of Laid::glyphs: last is one past the final glyph.
  size_t first, last;    // glyphs
  double underlineFrom, underlineTo;
  bool synthBold = false, synthItalic = false;  // the face lacks the weight or slant asked for
};

// One laid-out text, kept by the Document and filled again for the next, so the vectors keep their
// memory. clear() leaves bounds alone, because both ways of laying out set it.
struct Laid {
  std::vector<Glyph> glyphs;
  std::vector<Run> runs;
  QRectF bounds;
  void clear() {
    glyphs.clear();
    runs.clear();
  }
};

// Below this every character is Latin, Cyrillic, Greek or punctuation: one glyph each, placed by
// its advance (and, in a font that kerns, by its pair with the one before).
constexpr char16_t kSimpleChars = 0x500;

bool simpleChar(char16_t c) {
  // Control characters, the soft hyphen and, below, combining marks need Qt's own treatment. This
  // also sends texts with line breaks, tabs or the 0x9C between variants to anyText.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD) return false;
  if (c >= 0x300 && c <= 0x36F) return false;  // combining marks
  if (c >= 0x483 && c <= 0x489) return false;
  return c < kSimpleChars;
}

// A font of the report at the size it prints.
struct TextFont {
  Font asked;  // as the report names it
  QFont qfont;
  QFontMetricsF metrics;
  QRawFont raw;
  // Set by TextLayout::font right after construction, before the font is used for laying out.
  Sized* sized = nullptr;
  bool shaped = false;  // the font has tables that may join, replace or move glyphs
  bool synthBold = false, synthItalic = false;
  double ascent = 0, descent = 0, leading = 0, lineHeight = 0, underlinePos = 0, lineThickness = 0;
  struct Char {
    // An int rather than a quint16, so that the two negative marks fit beside every glyph number.
    int cid = -1;  // -1: not looked at yet; -2: not a simple glyph of this font
    double advance = 0;
  };
  std::vector<Char> chars = std::vector<Char>(kSimpleChars);
  // A cache handed to oneLineWidth together with the metrics; -1 marks a character not measured
  // yet.
  std::vector<float> plainAdvances = std::vector<float>(kMeasured, -1.f);     // as the painter sums them
  std::vector<float> overhangs = std::vector<float>(kSimpleChars, -1.f);      // past the advance, on the right
  // Keyed by both characters, the first in the high half: "A" (0x41) before "V" (0x56) is
  // 0x00410056.
  std::unordered_map<quint32, double> pairs;  // shift between two characters; NaN: not two plain glyphs

  // metrics is built from qfont, so qfont must stay declared before it.
  explicit TextFont(const Font& f) : asked(f), qfont(font(f, kPointsToUnits)), metrics(qfont) {
    raw = QRawFont::fromFont(qfont);
    ascent = metrics.ascent();
    descent = metrics.descent();
    leading = metrics.leading();
    lineHeight = metrics.height();
    underlinePos = metrics.underlinePos();
    lineThickness = metrics.lineWidth();
    // A font with none of these tables cannot kern or join, so simpleLine skips the costly look at
    // pairs for it.
    for (const char* table : {"GSUB", "GPOS", "kern", "morx", "mort", "kerx"})
      shaped = shaped || !raw.fontTable(table).isEmpty();
    const QString style = raw.styleName();
    // The weight and the style name must both show no bold before one is imitated; otherwise a
    // bold face with a poorly reported weight would be thickened twice. Slant is handled the same
    // way.
    synthBold = f.bold && raw.weight() < QFont::DemiBold && !styleSays(style, {"bold", "black", "heavy", "demi", "semi"});
    synthItalic = f.italic && raw.style() == QFont::StyleNormal && !styleSays(style, {"italic", "oblique"});
  }
};

// One line of a font's text as Qt shapes it: its glyphs, where they stand and how far the line
// advances; false when it is not one run of that font.
bool shapeAlone(const QFont& f, const QString& s, QList<quint32>& glyphs, QList<QPointF>& positions, double& width) {
  QTextLayout layout(s, f);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  option.setFlags(QTextOption::IncludeTrailingSpaces);  // a blank has its width here too
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) return false;
  // Wide enough that no line of real length reaches it, so the text stays on one line.
  line.setLineWidth(0x01000000);
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  // Several runs mean that Qt took glyphs from another font as well, and the caller's arithmetic
  // holds for one font only.
  if (runs.size() != 1) return false;
  glyphs = runs[0].glyphIndexes();
  positions = runs[0].positions();
  width = line.cursorToX(static_cast<int>(s.size()));  // the advances, without what a slanted glyph overhangs
  return glyphs.size() == positions.size();
}

// Places the glyphs of a text on the page. Finished TextFonts are kept, since building one asks Qt
// for metrics and font tables and its caches of characters and pairs pay off over many texts.
class TextLayout {
 public:
  explicit TextLayout(Fonts& fonts) : fonts_(fonts) {}

  TextFont& font(const Font& f) {
    // last_ points into a deque, so it stays good when fonts are added. The search below is
    // linear, which suits the few fonts of a report.
    if (last_ && last_->asked == f) return *last_;
    for (TextFont& t : fonts_list_)
      if (t.asked == f) return *(last_ = &t);
    TextFont& t = fonts_list_.emplace_back(f);
    t.sized = &fonts_.sized(t.raw);
    return *(last_ = &t);
  }

  // Lays the text out in r as QPainter::drawText(r, flags, text) does.
  void lay(TextFont& f, const QString& text, const QRectF& r, int flags, Laid& out) {
    out.clear();
    if (!simpleLine(f, text, r, flags, out)) {
      // simpleLine may give up halfway with glyphs already collected, so they are dropped before
      // Qt's layout begins.
      out.clear();
      anyText(f, text, r, flags, out);
    }
  }

 private:
  const TextFont::Char& glyphOf(TextFont& f, char16_t c) {
    // c must be below kSimpleChars, which simpleLine checks first.
    TextFont::Char& e = f.chars[c];
    if (e.cid != -1) return e;
    // Set before the tests, so each early return leaves the character marked as refused and it is
    // not looked at again.
    e.cid = -2;
    if (!simpleChar(c)) return e;
    const QChar qc(c);
    quint32 g = 0;
    int n = 1;
    // Glyph 0 means that the font lacks the character. Qt would then take it from another font,
    // which anyText can follow.
    if (!f.raw.glyphIndexesForChars(&qc, 1, &g, &n) || n != 1 || g == 0) return e;
    // The character alone may already be replaced or moved by the font's shaping; its advance
    // is the one the shaping gives it (a hinted font's may differ a little from its table's).
    QList<quint32> glyphs;
    QList<QPointF> positions;
    double advance = 0;
    if (!shapeAlone(f.qfont, QString(qc), glyphs, positions, advance) || glyphs.size() != 1 || glyphs[0] != g ||
        positions[0].x() != 0)
      return e;
    // From here on the glyph is part of the embedded subset, with its text and its advance at this
    // size.
    const quint16 cid = f.sized->face->cid(g);
    f.sized->face->setText(cid, QString(qc));
    f.sized->setWidth(cid, advance);
    e.cid = cid;
    e.advance = advance;
    return e;
  }

  // How far b stands from where a's advance ends, as the font's shaping places the pair; NaN when
  // the pair does not stay two plain glyphs (a ligature, a contextual form).
  double pairShift(TextFont& f, char16_t a, char16_t b) {
    const quint32 key = (quint32(a) << 16) | b;
    const auto it = f.pairs.find(key);
    if (it != f.pairs.end()) return it->second;
    double shift = kNaN;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    double width = 0;
    // Both characters must have passed glyphOf with a cid of 0 or more, because the cids index the
    // face's glyphs below. simpleLine sees to that for the previous and the current one.
    const TextFont::Char& ga = f.chars[a];
    const TextFont::Char& gb = f.chars[b];
    if (shapeAlone(f.qfont, QString(QChar(a)) + QChar(b), glyphs, positions, width) && glyphs.size() == 2 &&
        glyphs[0] == f.sized->face->glyphs[static_cast<size_t>(ga.cid)] && glyphs[1] == f.sized->face->glyphs[static_cast<size_t>(gb.cid)] &&
        positions[0].x() == 0) {
      // With an advance of 10 for the first glyph and the second standing at 9.25, the shift is
      // -0.75. It is accepted only if shift and both advances add up to the pair's whole width;
      // otherwise shaping changed an advance too, and Qt must lay out the text.
      const double s = positions[1].x() - ga.advance;
      if (std::fabs(ga.advance + s + gb.advance - width) < 1e-9) shift = s;
    }
    f.pairs.emplace(key, shift);
    return shift;
  }

  // Where a text of the size given stands in r by the alignment flags: {x, y} from r's corner.
  static std::pair<double, double> alignedOffset(int flags, const QRectF& r, double width, double height) {
    // Bottom wins over centre and right over centre when both flags are set. The offsets turn
    // negative for a text larger than r: 30 centred in 20 gives -5, so it overhangs both sides
    // alike.
    double xoff = 0, yoff = 0;
    if (flags & Qt::AlignBottom)
      yoff = r.height() - height;
    else if (flags & Qt::AlignVCenter)
      yoff = (r.height() - height) / 2;
    if (flags & Qt::AlignRight)
      xoff = r.width() - width;
    else if (flags & Qt::AlignHCenter)
      xoff = (r.width() - width) / 2;
    return {xoff, yoff};
  }

  // A text of simple characters on one line that needs no breaking: laid out here, glyph by
  // glyph, as Qt's layout would.
  bool simpleLine(TextFont& f, const QString& text, const QRectF& r, int flags, Laid& out) {
    // Returns false whenever Qt might do something else than put plain glyphs side by side. The
    // caller then starts again with anyText, so refusing costs time but not correctness.
    if (text.isEmpty() || text.back().isSpace()) return false;  // trailing blanks count differently by mode
    double x = 0;
    char16_t prev = 0;
    for (QChar qc : text) {
      const char16_t c = qc.unicode();
      if (c >= kSimpleChars) return false;
      const TextFont::Char& e = glyphOf(f, c);
      if (e.cid < 0) return false;
      if (prev && f.shaped) {
        const double s = pairShift(f, prev, c);
        if (std::isnan(s)) return false;
        // The shift adds to the running position, so it moves this glyph and those after it.
        x += s;
      }
      out.glyphs.push_back({static_cast<quint16>(e.cid), x});
      x += e.advance;
      prev = c;
    }
    const double width = x;
    // A line that fills the width to within a thousandth is left to Qt, whose own rounding decides
    // whether it breaks.
    if ((flags & Qt::TextWordWrap) && width > std::max(0.0, r.width()) - 1e-3) return false;
    // Without leading, as anyText has it for a single line, where the leading taken off at the
    // start is added back once.
    const double height = f.ascent + f.descent;
    const auto [xoff, yoff] = alignedOffset(flags, r, width, height);
    // the line's extent counts what its last glyph overhangs, its place does not
    float& over = f.overhangs[text.back().unicode()];
    // A negative right bearing means that the glyph reaches past its advance: -0.4 gives an
    // overhang of 0.4, while 0.3 gives 0. The value is kept per character, with -1 for not
    // measured.
    if (over < 0) over = static_cast<float>(std::max(0.0, -f.metrics.rightBearing(text.back())));
    const double extent = width + over;
    const double boundsOff = (flags & Qt::AlignRight) ? r.width() - extent : (flags & Qt::AlignHCenter) ? (r.width() - extent) / 2 : 0;
    out.bounds = QRectF(r.x() + boundsOff, r.y() + yoff, extent, height);
    // The origin alone is cut to the grid and then added to each glyph, so the distances within
    // the line stay as measured.
    const double x0 = toGrid(r.x() + xoff);
    for (Glyph& g : out.glyphs) g.x += x0;
    out.runs.push_back({f.sized, toGrid(r.y() + yoff) + f.ascent, 0, out.glyphs.size(), x0, x0 + width, f.synthBold, f.synthItalic});
    return true;
  }

  // Any text: Qt's own layout, with the steps of QPainter::drawText around it (blanks for
  // returns and tabs, whole-unit line positions, lines past the rectangle's bottom left out).
  void anyText(TextFont& f, const QString& original, const QRectF& r, int flags, Laid& out) {
    const QStringList variants = laidText(original).split(QChar(0x9c));  // a text may hold shorter forms of itself
    for (qsizetype v = 0; v < variants.size(); ++v) {
      out.clear();
      const QString& variant = variants[v];
      // An empty form has no glyphs to give. It is taken when it fits or when no other form is
      // left, and out then holds bounds but no runs.
      if (variant.isEmpty()) {
        out.bounds = QRectF(r.x(), r.y(), 0, f.lineHeight);
        if (r.contains(out.bounds) || v + 1 == variants.size()) return;
        continue;
      }
      QTextLayout layout(variant, f.qfont);
      layout.setTextOption(laidOption(flags));
      const double lineWidth = (flags & Qt::TextWordWrap) ? std::max(0.0, r.width()) : double(0x01000000);
      layout.beginLayout();
      // Starting below zero by the leading puts the first line at 0. With leading 2 and a line
      // height of 13.5, the second line stands at 13.5 + 2 = 15.5, raised to 16.
      double height = -f.leading, width = 0;
      for (;;) {
        QTextLine l = layout.createLine();
        if (!l.isValid()) break;
        l.setLineWidth(lineWidth);
        height += f.leading;
        height = std::ceil(height);
        l.setPosition(QPointF(0, height));
        height += l.ascent() + l.descent();
        width = std::max(width, l.naturalTextWidth());
        // The line that crosses the bottom is still kept, so the text may end cut in half by the
        // clip rather than a line early.
        if (height >= r.height()) break;
      }
      layout.endLayout();
      const auto [xoff, yoff] = alignedOffset(flags, r, width, height);
      out.bounds = QRectF(r.x() + xoff, r.y() + yoff, width, height);
      // Tries the next, shorter form when this one does not fit. The last form is used whether it
      // fits or not, so a text is not lost for want of room.
      if (v + 1 < variants.size() && !(flags & Qt::TextLongestVariant) && !r.contains(out.bounds)) continue;
      const double y0 = toGrid(r.y() + yoff);
      for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        double lx = 0;
        if (flags & Qt::AlignRight)
          lx = r.width() - line.horizontalAdvance();
        else if (flags & Qt::AlignHCenter)
          lx = (r.width() - line.horizontalAdvance()) / 2;
        const double x0 = toGrid(r.x() + lx);
        // Marks where this line's runs begin, so nameGlyphs compares its glyphs with the
        // characters of this line and no other.
        const qsizetype from = out.runs.size();
        for (const QGlyphRun& run : line.glyphRuns()) addRun(f, run, x0, y0, out);
        nameGlyphs(line, variant, from, out);
      }
      return;
    }
  }

  void addRun(const TextFont& f, const QGlyphRun& run, double x0, double y0, Laid& out) {
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    if (glyphs.isEmpty() || glyphs.size() != positions.size()) return;
    // The run's own font, which differs from f where Qt took characters from a substitute. Its
    // face and size are registered like any other.
    const QRawFont raw = run.rawFont();
    Sized& s = fonts_.sized(raw);
    const size_t first = out.glyphs.size();
    // Collected first so that the font is asked once for the lot. A glyph listed twice does no
    // harm, as setWidth keeps the first value.
    QList<quint32> unmeasured;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      const quint16 cid = s.face->cid(glyphs[i]);
      if (!s.hasWidth(cid)) unmeasured.push_back(glyphs[i]);
      out.glyphs.push_back({cid, x0 + positions[i].x()});
    }
    if (!unmeasured.isEmpty()) {
      const QList<QPointF> advances = raw.advancesForGlyphIndexes(unmeasured);
      for (qsizetype i = 0; i < unmeasured.size() && i < advances.size(); ++i) s.setWidth(s.face->cid(unmeasured[i]), advances[i].x());
    }
    const double from = x0 + positions.front().x();
    // Needs the width of the last glyph, so it must follow the measuring above.
    const double to = out.glyphs.back().x + s.width(out.glyphs.back().cid);
    // Judged on the run's own face and not on f's flags, because a substitute may have a bold or
    // slanted face where the asked font has none, or the other way round.
    const bool bold = styleSays(raw.styleName(), {"bold", "black", "heavy", "demi", "semi"});
    out.runs.push_back({&s, y0 + positions.front().y(), first, out.glyphs.size(), from, to, f.asked.bold && !bold,
                        f.asked.italic && !s.face->italic});
  }

  // The characters of glyphs met for the first time: the font's own map of characters, and for
  // what it does not reach (ligatures) the glyphs Qt gives each character of the line.
  void nameGlyphs(const QTextLine& line, const QString& text, qsizetype fromRun, Laid& out) {
    bool unnamed = false;
    for (qsizetype r = fromRun; r < static_cast<qsizetype>(out.runs.size()); ++r) {
      const Run& run = out.runs[static_cast<size_t>(r)];
      Face& face = *run.font->face;
      bool need = false;
      // Glyphs that have a text or were given up on need no search, so repeated texts pass through
      // here quickly.
      for (size_t i = run.first; i < run.last && !need; ++i) need = face.texts[out.glyphs[i].cid].isEmpty() && !face.nameless[out.glyphs[i].cid];
      if (!need) continue;
      // Built from the characters of the line, since a font gives glyphs for characters but not
      // the reverse. The first character that leads to a glyph keeps it.
      std::unordered_map<quint32, QString> byGlyph;
      QRawFont raw = face.raw;
      const qsizetype end = std::min<qsizetype>(text.size(), line.textStart() + line.textLength());
      for (qsizetype i = line.textStart(); i < end; ++i) {
        int n = 1;
        quint32 g = 0;
        qsizetype len = 1;
        // A surrogate pair is one character for the font, so both halves are asked for together
        // and the loop steps over the second.
        if (text[i].isHighSurrogate() && i + 1 < end && text[i + 1].isLowSurrogate()) len = 2;
        QChar pair[2] = {text[i], len == 2 ? text[i + 1] : QChar()};
        n = static_cast<int>(len);
        quint32 gs[2] = {0, 0};
        if (raw.glyphIndexesForChars(pair, static_cast<int>(len), gs, &n) && n >= 1) g = gs[0];
        if (g) byGlyph.try_emplace(g, text.mid(i, len));
        i += len - 1;
      }
      for (size_t i = run.first; i < run.last; ++i) {
        const quint16 cid = out.glyphs[i].cid;
        if (!face.texts[cid].isEmpty() || face.nameless[cid]) continue;
        const auto it = byGlyph.find(face.glyphs[cid]);
        if (it != byGlyph.end())
          face.setText(cid, it->second);
        else
          unnamed = true;
      }
    }
    if (!unnamed) return;
    const qsizetype end = std::min<qsizetype>(text.size(), line.textStart() + line.textLength());
    // The slower second way, by face and glyph: the characters gathered so far and the index of
    // the one added last. A glyph that Qt returns for both position 3 and position 4 gathers the
    // two characters in order.
    std::unordered_map<const Face*, std::unordered_map<quint32, std::pair<QString, qsizetype>>> clusters;
    for (qsizetype i = line.textStart(); i < end; ++i)
      for (const QGlyphRun& run : line.glyphRuns(static_cast<int>(i), 1)) {
        const Face* face = fonts_.sized(run.rawFont()).face;
        for (quint32 g : run.glyphIndexes()) {
          auto& [s, last] = clusters[face].try_emplace(g, QString(), -1).first->second;
          // The same glyph can come back more than once for one character; comparing the index
          // adds that character once.
          if (last != i) s += text[i];
          last = i;
        }
      }
    for (qsizetype r = fromRun; r < static_cast<qsizetype>(out.runs.size()); ++r) {
      const Run& run = out.runs[static_cast<size_t>(r)];
      Face& face = *run.font->face;
      for (size_t i = run.first; i < run.last; ++i) {
        const quint16 cid = out.glyphs[i].cid;
        if (!face.texts[cid].isEmpty()) continue;
        const auto& m = clusters[&face];
        const auto it = m.find(face.glyphs[cid]);
        if (it != m.end() && !it->second.first.isEmpty())
          face.setText(cid, it->second.first);
        else
          face.nameless[cid] = true;
      }
    }
  }

  Fonts& fonts_;
  // A deque, so references returned by font() and the pointer in last_ survive new fonts.
  std::deque<TextFont> fonts_list_;
  TextFont* last_ = nullptr;  // texts in a row mostly share their font
};

// ---- a font file of the glyphs used

struct Point {
  int x, y;
  // True for a point on the curve, false for the control point of a quadratic piece.
  bool on;
};

void putBE16(std::string& s, int v) {
  // Masks give negative values in two's complement, which the signed fields of the font tables
  // expect: -1 becomes FF FF.
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void putBE32(std::string& s, quint32 v) {
  putBE16(s, static_cast<int>(v >> 16));
  putBE16(s, static_cast<int>(v & 0xFFFF));
}

// Sums big-endian 32-bit words with wrap-around and treats missing bytes at the end as zeros: the
// bytes 01 02 03 count as 0x01020300. So a table gives the same sum with or without its padding.
quint32 checksum(const std::string& data) {
  quint32 sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    quint32 word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < data.size() ? uchar(data[i + k]) : 0);
    sum += word;
  }
  return sum;
}

// Glyph outlines in TrueType's quadratic curves, in font units with y upwards. Cubic curves
// (Type 1 and CFF fonts) become a few quadratic pieces each, within half a unit.
class Outline {
 public:
  std::vector<std::vector<Point>> contours;

  explicit Outline(const QPainterPath& path) {
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      // Qt's paths grow downwards and font units upwards, so y changes its sign wherever a point
      // is taken over.
      const QPointF p(e.x, -e.y);
      if (e.isMoveTo()) {
        close();
        contours.emplace_back();
        add(p, true);
      } else if (e.isLineTo()) {
        if (contours.empty()) contours.emplace_back();
        // Qt stores a cubic as three elements, its two control points and its end, so all three
        // must be there.
        add(p, true);
      } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
        if (contours.empty()) contours.emplace_back();
        const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
        cubic(current, p, QPointF(c2.x, -c2.y), QPointF(to.x, -to.y));
        i += 2;
        // Set here because the continue skips the assignment at the end of the loop, and the next
        // curve starts from this point.
        current = QPointF(to.x, -to.y);
        continue;
      }
      current = p;
    }
    close();
  }

 private:
  void add(const QPointF& p, bool on) {
    // The glyf table stores whole font units, so rounding happens here, once for each point.
    const Point q{static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())), on};
    std::vector<Point>& c = contours.back();
    // Rounding can bring two neighbours on the curve together; the second would add a piece of no
    // length. Control points are kept.
    if (on && !c.empty() && c.back().on && c.back().x == q.x && c.back().y == q.y) return;
    c.push_back(q);
  }

  void cubic(QPointF p0, QPointF p1, QPointF p2, QPointF p3) {
    // a quadratic curve raised to a cubic one comes back exactly
    const QPointF q1 = (3 * p1 - p0) / 2, q2 = (3 * p2 - p3) / 2;
    // Each end of the cubic suggests a control point. In one dimension, 0, 20, 40, 60 gives
    // (60-0)/2 = 30 and (120-60)/2 = 30, so a single quadratic matches. Up to half a unit apart,
    // the middle of the two serves.
    if (QLineF(q1, q2).length() < 0.5) {
      add((q1 + q2) / 2, false);
      add(p3, true);
      return;
    }
    const double d = QLineF(QPointF(0, 0), p3 - 3 * p2 + 3 * p1 - p0).length();
    // The error of one quadratic grows with d and falls with the cube of the number of pieces,
    // hence the cube root. For d = 1000 it is the root of about 96.2, 4.58, so 5 pieces. The limit
    // of 16 bounds the glyph's size.
    const int n = std::clamp(static_cast<int>(std::ceil(std::cbrt(d * std::sqrt(3.0) / 36 / 0.5))), 1, 16);
    for (int i = 0; i < n; ++i) {
      // the piece up to 1/(n-i) of what is left
      const double t = 1.0 / (n - i);
      // De Casteljau's split: p0, a, ab, m are the piece cut off and m, bc, c, p3 what is left.
      // With n = 3, t runs 1/3, 1/2, 1, which are equal thirds of the whole, and the last piece
      // ends at p3.
      const QPointF a = p0 + (p1 - p0) * t, b = p1 + (p2 - p1) * t, c = p2 + (p3 - p2) * t;
      const QPointF ab = a + (b - a) * t, bc = b + (c - b) * t;
      const QPointF m = ab + (bc - ab) * t;
      // The mean of the control points that the two ends of this piece suggest, by the formula
      // used for q1 and q2 above.
      add((3 * (a + ab) - (p0 + m)) / 4, false);
      add(m, true);
      p0 = m;
      p1 = bc;
      p2 = c;
    }
  }

  void close() {
    if (contours.empty()) return;
    std::vector<Point>& c = contours.back();
    // TrueType closes a contour by itself, so a final point equal to the first would be a doubled
    // one. What has fewer than three points left encloses no area and is dropped.
    if (c.size() > 1 && c.back().on && c.front().on && c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
    if (c.size() < 3) contours.pop_back();
  }
};

struct Built {
  std::string file;
  // As y grows upwards, top() is the lowest y and bottom() the highest, contrary to Qt's habit.
  QRectF box;  // font units, y upwards
  double ascent = 0, descent = 0, unitsPerEm = 1000;
};

// A header of 6 bytes and a record of 12 for each name come before the strings, so with four names
// the strings begin at 54. The text must be ASCII, as postScriptName makes it: each byte becomes
// one 16-bit unit, and 7 letters count as 14 bytes.
std::string nameTable(const std::string& family, const std::string& style, const std::string& full) {
  const std::vector<std::pair<int, std::string>> names = {{1, family}, {2, style}, {4, full}, {6, full}};
  std::string strings;
  std::string out;
  putBE16(out, 0);
  putBE16(out, static_cast<int>(names.size()));
  putBE16(out, static_cast<int>(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    putBE16(out, 3);
    putBE16(out, 1);
    putBE16(out, 0x409);
    putBE16(out, id);
    putBE16(out, static_cast<int>(text.size() * 2));
    putBE16(out, static_cast<int>(strings.size()));
    for (char c : text) putBE16(strings, uchar(c));
  }
  return out + strings;
}

// Builds a TrueType file of the face's used glyphs, in the order of their cids. This order lets
// the PDF font declare that glyph number and cid are the same. The tables are made one by one,
// then joined behind a directory.
Built buildFont(const Face& face) {
  Built built;
  QRawFont em(face.raw);
  const double upem = face.raw.unitsPerEm() > 0 ? face.raw.unitsPerEm() : 1000;
  // With the pixel size equal to the units per em, one pixel is one font unit, so outlines and
  // advances need no scaling.
  em.setPixelSize(upem);
  built.unitsPerEm = upem;
  built.ascent = em.ascent();
  built.descent = em.descent();
  const QList<quint32> glyphs(face.glyphs.begin(), face.glyphs.end());
  const QList<QPointF> advances = em.advancesForGlyphIndexes(glyphs);
  std::string glyf, loca, hmtx;
  int maxPoints = 0, maxContours = 0, advanceMax = 0;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool anyBox = false;
  // loca has one entry more than there are glyphs: where each begins, and the end of the last.
  // Glyphs of 40, 0 and 24 bytes give 0, 40, 40, 64.
  putBE32(loca, 0);
  for (qsizetype g = 0; g < glyphs.size(); ++g) {
    const Outline outline(em.pathForGlyph(glyphs[g]));
    const int advance = g < advances.size() ? static_cast<int>(std::lround(advances[g].x())) : 0;
    advanceMax = std::max(advanceMax, advance);
    int gxMin = 0, gyMin = 0, gxMax = 0, gyMax = 0;
    // A glyph without an outline, such as a blank, writes nothing to glyf. Its equal neighbours in
    // loca say so, and it still gets its advance in hmtx.
    if (!outline.contours.empty()) {
      gxMin = gyMin = std::numeric_limits<int>::max();
      gxMax = gyMax = std::numeric_limits<int>::min();
      int points = 0;
      for (const auto& c : outline.contours)
        for (const Point& p : c) {
          gxMin = std::min(gxMin, p.x);
          gyMin = std::min(gyMin, p.y);
          gxMax = std::max(gxMax, p.x);
          gyMax = std::max(gyMax, p.y);
          ++points;
        }
      maxPoints = std::max(maxPoints, points);
      maxContours = std::max(maxContours, static_cast<int>(outline.contours.size()));
      putBE16(glyf, static_cast<int>(outline.contours.size()));
      for (int v : {gxMin, gyMin, gxMax, gyMax}) putBE16(glyf, v);
      int end = -1;
      // The format wants the index of each contour's last point, counted through the glyph:
      // contours of 4 and 3 points give 3 and 6.
      for (const auto& c : outline.contours) putBE16(glyf, end += static_cast<int>(c.size()));
      putBE16(glyf, 0);  // no instructions
      for (const auto& c : outline.contours)
        for (const Point& p : c) glyf += static_cast<char>(p.on ? 1 : 0);
      // Coordinates are differences from the point before, and this runs on from one contour to
      // the next; it starts from 0 again only for y.
      int last = 0;
      for (const auto& c : outline.contours)
        for (const Point& p : c) {
          putBE16(glyf, p.x - last);
          last = p.x;
        }
      last = 0;
      for (const auto& c : outline.contours)
        for (const Point& p : c) {
          putBE16(glyf, p.y - last);
          last = p.y;
        }
      while (glyf.size() % 4) glyf += '\0';
      // The first outline sets the box, so the initial zeros do not pull the origin into it.
      // Without outlines the box stays empty at 0.
      if (!anyBox) {
        xMin = gxMin, yMin = gyMin, xMax = gxMax, yMax = gyMax;
        anyBox = true;
      } else {
        xMin = std::min(xMin, gxMin), yMin = std::min(yMin, gyMin), xMax = std::max(xMax, gxMax), yMax = std::max(yMax, gyMax);
      }
    }
    putBE32(loca, static_cast<quint32>(glyf.size()));
    putBE16(hmtx, advance);
    putBE16(hmtx, gxMin);
  }
  built.box = QRectF(xMin, yMin, xMax - xMin, yMax - yMin);
  const int numGlyphs = static_cast<int>(glyphs.size());

  std::string head;
  putBE32(head, 0x00010000);
  putBE32(head, 0x00010000);
  putBE32(head, 0);  // checksum adjustment, set below
  putBE32(head, 0x5F0F3CF5);
  putBE16(head, 3);
  putBE16(head, static_cast<int>(upem));
  for (int i = 0; i < 4; ++i) putBE32(head, 0);  // created, modified
  for (int v : {xMin, yMin, xMax, yMax}) putBE16(head, v);
  putBE16(head, face.italic ? 2 : 0);
  putBE16(head, 8);
  putBE16(head, 2);
  // Must agree with loca, whose entries are written with 32 bits.
  putBE16(head, 1);  // long offsets
  putBE16(head, 0);

  std::string hhea;
  putBE32(hhea, 0x00010000);
  putBE16(hhea, static_cast<int>(std::lround(built.ascent)));
  // Qt gives the descent as a positive distance, while this table wants it below the baseline, so
  // negative.
  putBE16(hhea, -static_cast<int>(std::lround(built.descent)));
  putBE16(hhea, 0);
  putBE16(hhea, advanceMax);
  putBE16(hhea, xMin);
  putBE16(hhea, 0);
  putBE16(hhea, xMax);
  putBE16(hhea, 1);
  for (int i = 0; i < 6; ++i) putBE16(hhea, 0);
  putBE16(hhea, 0);
  // As many full metrics as glyphs, since hmtx was given an advance and a bearing for each one.
  putBE16(hhea, numGlyphs);

  std::string maxp;
  putBE32(maxp, 0x00010000);
  putBE16(maxp, numGlyphs);
  putBE16(maxp, maxPoints);
  putBE16(maxp, maxContours);
  putBE16(maxp, 0);
  putBE16(maxp, 0);
  putBE16(maxp, 2);
  for (int i = 0; i < 8; ++i) putBE16(maxp, 0);

  std::string post;
  putBE32(post, 0x00030000);
  putBE32(post, 0);
  putBE16(post, 0);
  putBE16(post, 0);
  for (int i = 0; i < 5; ++i) putBE32(post, 0);

  // no characters: the pages name glyphs, and the document maps them to text itself
  std::string cmap;
  putBE16(cmap, 0);
  putBE16(cmap, 1);
  putBE16(cmap, 3);
  putBE16(cmap, 1);
  putBE32(cmap, 12);
  // The smallest valid map: 24 bytes with the single closing segment at 0xFFFF, whose step of 1
  // wraps round to glyph 0. The 12 before it is the place of this part behind a header of 4 bytes
  // and a record of 8.
  for (int v : {4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0}) putBE16(cmap, v);

  // "QSLAAA+DejaVuSans-Bold" gives the family "DejaVuSans" and the style "Bold"; a name without a
  // hyphen gets "Regular".
  const std::string psName = face.name.substr(face.name.find('+') + 1);
  const std::string family = psName.substr(0, psName.find('-'));
  const std::string style = psName.find('-') == std::string::npos ? std::string("Regular") : psName.substr(psName.find('-') + 1);
  // The directory must be sorted by tag, so a new table has to go in at its alphabetical place.
  std::vector<std::pair<const char*, std::string>> tables = {{"cmap", cmap}, {"glyf", glyf}, {"head", head},
                                                             {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca},
                                                             {"maxp", maxp}, {"name", nameTable(family, style, psName)},
                                                             {"post", post}};
  const int n = static_cast<int>(tables.size());
  // Becomes the largest power of two within n, for the directory's search fields. With 9 tables it
  // is 3, so the fields are 16 << 3 = 128, 3 and 144 - 128 = 16.
  int selector = 0;
  while ((2 << selector) <= n) ++selector;
  std::string& file = built.file;
  putBE32(file, 0x00010000);
  putBE16(file, n);
  putBE16(file, 16 << selector);
  putBE16(file, selector);
  putBE16(file, n * 16 - (16 << selector));
  // The data begins behind the header and directory, at 12 + 16 * 9 = 156 for nine tables.
  quint32 offset = static_cast<quint32>(12 + 16 * n);
  size_t headAt = 0;
  for (auto& [tag, data] : tables) {
    file.append(tag, 4);
    putBE32(file, checksum(data));
    putBE32(file, offset);
    // The true length goes in the directory, while the offset moves on by the padded one. The
    // second loop pads in the same way, so the two must change together.
    putBE32(file, static_cast<quint32>(data.size()));
    if (std::string_view(tag) == "head") headAt = offset;
    offset += static_cast<quint32>((data.size() + 3) / 4 * 4);
  }
  for (auto& [tag, data] : tables) {
    file += data;
    while (file.size() % 4) file += '\0';
  }
  // Summed while the field in head is still zero, as the format defines it. The field lies 8 bytes
  // into head, behind two 32-bit values, and is filled in big-endian order.
  const quint32 adjustment = 0xB1B0AFBA - checksum(file);
  for (int k = 0; k < 4; ++k) file[headAt + 8 + static_cast<size_t>(k)] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xFF);
  return built;
}

// Makes the CMap from which readers search and copy text. Glyphs without a known text are left
// out, and .notdef is skipped by starting at 1.
std::string toUnicode(const Face& face) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<size_t> named;
  for (size_t cid = 1; cid < face.texts.size(); ++cid)
    if (!face.texts[cid].isEmpty()) named.push_back(cid);
  // A CMap block may hold at most 100 entries, so 250 glyphs go out as blocks of 100, 100 and 50.
  for (size_t from = 0; from < named.size(); from += 100) {
    const size_t to = std::min(named.size(), from + 100);
    putInt(out, static_cast<long long>(to - from));
    out += " beginbfchar\n";
    for (size_t i = from; i < to; ++i) {
      out += '<';
      putHex4(out, static_cast<unsigned>(named[i]));
      out += "> <";
      // A glyph may stand for several characters: a ligature with the text "fi" is written as
      // <00660069>.
      for (QChar c : face.texts[named[i]]) putHex4(out, c.unicode());
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// ---- the pages

class Document {
 public:
  // These four are numbered first, because pages refer to the page tree and the resources, which
  // can be written only in finish().
  explicit Document(QIODevice& dev) : w_(dev), layout_(fonts_) {
    catalog_ = w_.reserve();
    pagesObject_ = w_.reserve();
    resources_ = w_.reserve();
    info_ = w_.reserve();
  }

  void page(const PreparedPage& page) {
    // The operators of a page gather in c_ and not in the Writer. Images and transparency states
    // met while drawing can therefore be written as whole objects at once.
    c_.clear();
    // A page's content starts from PDF's default graphics state, whatever the page before had set.
    resetState();
    const double pt = 72.0 / 25.4;
    const QSizeF media = pageLayoutOf(page).fullRectPoints().size();
    // drawing units, y downwards from the page's top left corner
    putNumbers(c_, {pt / kUnit, 0, 0, -pt / kUnit, 0, media.height()}, "cm");
    // Corners of stroked outlines are bevelled.
    c_ += "2 j\n";
    for (const ReportObject& o : page.objects) draw(o);
    // Frames still held back when the objects run out are drawn last.
    drawFrames();
    endText();
    const int content = w_.reserve();
    w_.stream(content, "", c_);
    const int number = w_.reserve();
    std::string& out = w_.out();
    // Begun after the content object is complete, since the Writer takes one object at a time.
    w_.begin(number);
    out += "<< /Type /Page /Parent ";
    putInt(out, pagesObject_);
    out += " 0 R /MediaBox [0 0 ";
    putNumber(out, media.width());
    out += ' ';
    putNumber(out, media.height());
    out += "] /Resources ";
    putInt(out, resources_);
    out += " 0 R /Contents ";
    putInt(out, content);
    out += " 0 R >>";
    w_.end();
    pages_.push_back(number);
  }

  bool finish() {
    // Comes first, as it gives the sizes the object numbers that the resources below list.
    writeFonts();
    std::string& out = w_.out();
    w_.begin(resources_);
    out += "<< /ProcSet [/PDF /Text /ImageB /ImageC]";
    if (!fonts_.sizes().empty()) {
      out += "\n/Font <<";
      for (const Sized& s : fonts_.sizes()) {
        out += " /F";
        putInt(out, s.number);
        out += ' ';
        putInt(out, s.object);
        out += " 0 R";
      }
      out += " >>";
    }
    if (!images_.empty()) {
      out += "\n/XObject <<";
      for (int i = 0; i < static_cast<int>(images_.size()); ++i) {
        // The names here and for the fonts and transparency states must be formed as in
        // drawPicture, glyphString and alphaState, or the pages would point to nothing.
        out += " /Im";
        putInt(out, i + 1);
        out += ' ';
        putInt(out, images_[static_cast<size_t>(i)]);
        out += " 0 R";
      }
      out += " >>";
    }
    if (!alphas_.empty()) {
      out += "\n/ExtGState <<";
      for (const auto& [key, object] : alphas_) {
        out += key.second ? " /As" : " /Af";
        putInt(out, key.first);
        out += ' ';
        putInt(out, object);
        out += " 0 R";
      }
      out += " >>";
    }
    out += " >>";
    w_.end();
    w_.begin(pagesObject_);
    out += "<< /Type /Pages /Count ";
    putInt(out, static_cast<long long>(pages_.size()));
    out += " /Kids [";
    for (size_t i = 0; i < pages_.size(); ++i) {
      out += (i % 10 == 0) ? "\n" : " ";
      putInt(out, pages_[i]);
      out += " 0 R";
    }
    out += "] >>";
    w_.end();
    w_.begin(catalog_);
    out += "<< /Type /Catalog /Pages ";
    putInt(out, pagesObject_);
    out += " 0 R >>";
    w_.end();
    const QString creator = QStringLiteral("Дилерикс");
    w_.object(info_, "<< /Creator " + textString(creator) + " /Producer " + textString(creator) + " /CreationDate (D:" +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "Z) >>");
    return w_.finish(catalog_, info_);
  }

 private:
  void resetState() { state_ = State(); }

  // ---- state of the graphics, set only when it changes

  std::string alphaState(int alpha, bool stroking) {
    // One object for each pair of opacity and purpose, shared by the whole document. A new one is
    // written at once; 128 of 255 gives 0.502.
    auto [it, fresh] = alphas_.try_emplace({alpha, stroking}, 0);
    if (fresh) {
      it->second = w_.reserve();
      std::string body = stroking ? "<< /CA " : "<< /ca ";
      putNumber(body, alpha / 255.0);
      body += " >>";
      w_.object(it->second, body);
    }
    std::string name = stroking ? "/As" : "/Af";
    putInt(name, alpha);
    return name;
  }

  void setFill(const QColor& c) {
    const QColor rgb = c.toRgb();
    if (rgb.alpha() != state_.fillAlpha) {
      c_ += alphaState(rgb.alpha(), false);
      c_ += " gs\n";
      state_.fillAlpha = rgb.alpha();
    }
    // rgb() leaves the opacity out, so colour and opacity are compared and set apart from each
    // other. Both operators are allowed inside a text object, so a change of colour need not end
    // it.
    if (state_.fill.isValid() && state_.fill.rgb() == rgb.rgb()) return;
    putNumbers(c_, {rgb.redF(), rgb.greenF(), rgb.blueF()}, "rg");
    state_.fill = rgb;
  }

  void setStroke(const QColor& c, double width) {
    const QColor rgb = c.toRgb();
    if (rgb.alpha() != state_.strokeAlpha) {
      c_ += alphaState(rgb.alpha(), true);
      c_ += " gs\n";
      state_.strokeAlpha = rgb.alpha();
    }
    if (!state_.stroke.isValid() || state_.stroke.rgb() != rgb.rgb()) {
      putNumbers(c_, {rgb.redF(), rgb.greenF(), rgb.blueF()}, "RG");
      state_.stroke = rgb;
    }
    if (width != state_.lineWidth) {
      putNumbers(c_, {width}, "w");
      state_.lineWidth = width;
    }
  }

  // Texts that follow each other share one text object.
  void beginText() {
    if (inText_) return;
    c_ += "BT\n";
    inText_ = true;
    // A new text object forgets the line position, so its first string must set the full matrix
    // instead of moving from the line before.
    lineSet_ = false;
  }
  void endText() {
    // Paths, clips, images and the saving of state are not allowed inside a text object, so
    // whoever writes them calls this first. Calling it with no text open does nothing.
    if (!inText_) return;
    c_ += "ET\n";
    inText_ = false;
  }

  void fillRect(const QRectF& r, const QColor& c) {
    endText();
    setFill(c);
    putNumbers(c_, {r.x(), r.y(), r.width(), r.height()}, "re f");
  }

  void strokeLines(const QColor& color, double width, const QLineF* lines, size_t n) {
    if (n == 0) return;
    endText();
    setStroke(color, width);
    // The lines form one path with a single stroke at the end, so where they cross a
    // half-transparent colour is not laid on twice.
    for (size_t i = 0; i < n; ++i) {
      putNumbers(c_, {lines[i].x1(), lines[i].y1()}, "m");
      putNumbers(c_, {lines[i].x2(), lines[i].y2()}, "l");
    }
    c_ += "S\n";
  }

  // ---- objects, in the painter's order (PageDrawer): what may cover a frame comes after it

  void draw(const ReportObject& o) {
    const QRectF r = units(o.rect);
    switch (o.kind) {
      case ObjectKind::Text:
        if (o.fillColor.isValid()) fillRect(r, o.fillColor);
        drawText(o, r);
        // The frame is held back rather than drawn, so that lines of neighbouring cells can be
        // joined. Texts and check boxes share this list; other kinds have it drawn first.
        gatherFrame(frames_, o, r);
        return;
      case ObjectKind::CheckBox:
        if (o.fillColor.isValid()) fillRect(r, o.fillColor);
        gatherFrame(frames_, o, r);
        if (o.text == u"1") {
          drawFrames();
          // The cross keeps a fifth of the box free on every side: in a box 50 wide it runs from
          // 10 to 40.
          const QRectF c = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
          const QLineF cross[2] = {QLineF(c.topLeft(), c.bottomRight()), QLineF(c.topRight(), c.bottomLeft())};
          strokeLines(o.lineColor, std::max(std::max(0.01, o.lineWidth) * kUnit, 0.3 * kUnit), cross, 2);
        }
        return;
      default: break;
    }
    // The kinds below may cover a frame, so the frames gathered so far go out before them.
    drawFrames();
    switch (o.kind) {
      case ObjectKind::Picture: drawPicture(o, r); break;
      case ObjectKind::Line: {
        const QLineF line(r.topLeft(), r.topLeft() + QPointF(r.width(), r.height()));
        // The lower limit matters because PDF takes a width of 0 as the thinnest line the device
        // can draw.
        strokeLines(o.lineColor, std::max(0.01, o.lineWidth) * kUnit, &line, 1);
        break;
      }
      case ObjectKind::Rectangle:
        if (o.fillColor.isValid()) fillRect(r, o.fillColor);
        endText();
        setStroke(o.lineColor, std::max(0.01, o.lineWidth) * kUnit);
        putNumbers(c_, {r.x(), r.y(), r.width(), r.height()}, "re S");
        break;
      case ObjectKind::Barcode: drawBarcode(o, r); break;
      default: break;
    }
  }

  void drawFrames() {
    for (FrameLines& f : frames_) {
      if (f.lines.empty()) continue;
      const std::vector<QLineF> lines = joinedLines(std::move(f.lines));
      strokeLines(f.color, f.width, lines.data(), lines.size());
      // The vector was moved from and its state is not promised, so it is emptied before more
      // lines are gathered. The entry with its colour and width stays for reuse.
      f.lines.clear();
    }
  }

  void drawText(const ReportObject& o, const QRectF& r) {
    if (o.text.isEmpty()) return;
    TextFont& f = layout_.font(o.font);
    const QRectF inner = r.adjusted(kTextPadding * kUnit, 0, -kTextPadding * kUnit, 0);
    layout_.lay(f, o.text, inner, textFlags(o), laid_);
    // the painter clips to the object a text that may run out of it, and Qt's text drawing to
    // the rectangle it was given a text that does run out of that
    bool clipped = true;
    // Two cases: a text beyond the padded rectangle is clipped to that part of the object, and one
    // within it is clipped to the whole object unless surelyInside rules out that it needs it.
    QRectF clip = r;
    if (!inner.contains(laid_.bounds))
      clip = inner.intersected(r);
    else
      clipped = !surelyInside(oneLineWidth(f.metrics, f.plainAdvances, o.text), f.lineHeight, r, inner);
    if (clipped) beginClip(clip);
    emitText(f, o.textColor);
    if (clipped) endClip();
  }

  // Q brings back the state of its q, the clipping too
  void beginClip(const QRectF& clip) {
    endText();
    c_ += "q\n";
    // Narrows the clip without painting. An empty intersection may have negative sides, which
    // would be read as a rectangle turned the other way, so they are raised to 0.
    putNumbers(c_, {clip.x(), clip.y(), std::max(0.0, clip.width()), std::max(0.0, clip.height())}, "re W n");
    // There is one saved state, so clips cannot be nested; endClip must come before the next
    // beginClip.
    saved_ = state_;
  }
  void endClip() {
    endText();
    c_ += "Q\n";
    state_ = saved_;
  }

  void emitText(TextFont& f, const QColor& color) {
    if (laid_.runs.empty()) return;
    // Set once for the text: strings and outlines both use the fill colour, so it holds for either
    // kind of run.
    setFill(color);
    for (const Run& run : laid_.runs) {
      if (!run.font->face->embedded) {
        outlines(run);
        continue;
      }
      beginText();
      glyphString(run, run.synthItalic, 0);
      if (run.synthBold) {
        // a second impression a little to the right, as Qt emboldens a font that has no bold
        c_ += "/Span << /ActualText () >> BDC\n";
        glyphString(run, run.synthItalic, 0.5 * f.lineThickness);
        c_ += "EMC\n";
      }
    }
    if (f.asked.underline) underline(f, color);
  }

  void glyphString(const Run& run, bool italic, double dx) {
    const Sized& s = *run.font;
    // The font belongs to the graphics state and lasts beyond a text object, so it is named again
    // only when it changes or a clip restored another.
    if (state_.font != &s) {
      c_ += "/F";
      putInt(c_, s.number);
      c_ += ' ';
      putNumber(c_, s.size);
      c_ += " Tf\n";
      state_.font = &s;
    }
    const double x0 = laid_.glyphs[run.first].x + dx;
    // from the line before when upright, as the text matrix turns y downwards
    // (the place the reader adds up from the numbers as written, so that no error accumulates)
    if (lineSet_ && !italic && !lineItalic_) {
      // Moves relative to the last line start. From baseline 200 to 212 ty is -12, and taking it
      // off again brings lineY_ to 212.
      const double tx = written(x0 - lineX_), ty = written(lineY_ - run.y);
      putNumbers(c_, {tx, ty}, "Td");
      lineX_ += tx;
      lineY_ -= ty;
    } else {
      // The -1 stands the glyphs upright again on a page whose y was turned over, and 0.3 leans
      // them for an imitated italic. Lines next to a slanted one also come here, because a
      // relative move would follow the slanted axes.
      putNumbers(c_, {1, 0, italic ? 0.3 : 0, -1, x0, run.y}, "Tm");
      lineX_ = written(x0);
      lineY_ = written(run.y);
    }
    lineSet_ = true;
    lineItalic_ = italic;
    body_.clear();
    bool shifted = false;
    double expected = x0;
    body_ += '<';
    for (size_t i = run.first; i < run.last; ++i) {
      const Glyph& g = laid_.glyphs[i];
      // How far the glyph stands from where the reader would put it by the widths alone. Kerning,
      // or an advance other than the recorded one, shows up here.
      const double shift = g.x + dx - expected;
      if (std::fabs(shift) > 1e-4) {
        body_ += "> ";
        // The adjustment is in thousandths of the font size and is subtracted by the reader, hence
        // the sign: a shift of -0.75 at size 30 is written as 25.
        putNumber(body_, -shift * 1000 / s.size);
        body_ += " <";
        shifted = true;
      }
      putHex4(body_, g.cid);
      // Must use the widths that writeFonts declares, as the reader moves on by those.
      expected = g.x + dx + s.width(g.cid);
    }
    body_ += '>';
    // A string without adjustments takes the shorter operator, which is the usual case for fonts
    // without kerning.
    if (shifted) {
      c_ += '[';
      c_ += body_;
      c_ += "] TJ\n";
    } else {
      c_ += body_;
      c_ += " Tj\n";
    }
  }

  // A font that may not be embedded: its glyphs as filled outlines.
  void outlines(const Run& run) {
    endText();
    QRawFont raw(run.font->face->raw);
    // At the run's size in drawing units, the path needs only moving to its place. Qt's y runs
    // downwards, as does the page's, so nothing is turned over.
    raw.setPixelSize(run.font->size);
    for (size_t i = run.first; i < run.last; ++i) {
      const Glyph& g = laid_.glyphs[i];
      const QPainterPath path = raw.pathForGlyph(run.font->face->glyphs[g.cid]).translated(g.x, run.y);
      for (int k = 0; k < path.elementCount(); ++k) {
        const QPainterPath::Element e = path.elementAt(k);
        if (e.isMoveTo()) {
          putNumbers(c_, {e.x, e.y}, "m");
        } else if (e.isLineTo()) {
          putNumbers(c_, {e.x, e.y}, "l");
        } else if (e.isCurveTo() && k + 2 < path.elementCount()) {
          const QPainterPath::Element b = path.elementAt(k + 1), c = path.elementAt(k + 2);
          putNumbers(c_, {e.x, e.y, b.x, b.y, c.x, c.y}, "c");
          k += 2;
        }
      }
      // One fill for each glyph. A blank has no path and is passed over.
      if (path.elementCount() > 0) c_ += "f\n";
    }
  }

  // Under every run of the text, where Qt draws it: a little below the baseline, within the
  // font's descent.
  void underline(const TextFont& f, const QColor& color) {
    double offset = std::ceil(f.underlinePos) + 0.5;
    // With the underline at 2.3 the offset is 3 + 0.5 = 3.5. A descent of 6 leaves it so, while a
    // descent of 3 pulls it up to 2.5. A font that sets its underline below the descent keeps its
    // own place.
    if (f.underlinePos <= f.descent) offset = std::min(offset, f.descent - 0.5);
    for (const Run& run : laid_.runs) {
      const double y = run.y + offset;
      const QLineF line(std::floor(run.underlineFrom), y, std::floor(run.underlineTo), y);
      strokeLines(color, f.lineThickness, &line, 1);
    }
  }

  void drawPicture(const ReportObject& o, const QRectF& r) {
    const int image = imageFor(o.picture);
    if (image < 0) return;
    const QSize size = imageSizes_[static_cast<size_t>(image)];
    QRectF target = r;
    if (o.keepAspect && size.width() > 0 && size.height() > 0) {
      // A picture of 200 by 100 in a square of 50 is shown 50 by 25, at the top left corner.
      const QSizeF s = QSizeF(size).scaled(r.size(), Qt::KeepAspectRatio);
      target = QRectF(r.topLeft(), s);
    }
    endText();
    c_ += "q\n";
    // PDF draws an image in a unit square with y upwards. The negative height and the origin at
    // the lower edge undo the page's turned axis, so the picture stands upright.
    putNumbers(c_, {target.width(), 0, 0, -target.height(), target.x(), target.y() + target.height()}, "cm");
    c_ += "/Im";
    putInt(c_, image + 1);
    c_ += " Do\nQ\n";
  }

  // The picture's image object, written once however many pages show it; -1 when the bytes are
  // no image.
  int imageFor(const QByteArray& bytes) {
    // The whole bytes are the key, so equal pictures from different objects share one image.
    const auto known = imagesByData_.constFind(bytes);
    if (known != imagesByData_.constEnd()) return *known;
    QImage image;
    int index = -1;
    if (image.loadFromData(bytes) && !image.isNull()) {
      const bool alpha = image.hasAlphaChannel();
      // Two known layouts are enough for the loops below: 32-bit pixels with separate opacity, or
      // three bytes per pixel.
      image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
      const int w = image.width(), h = image.height();
      std::string rgb, mask;
      rgb.reserve(static_cast<size_t>(w) * h * 3);
      for (int y = 0; y < h; ++y) {
        const uchar* line = image.constScanLine(y);
        if (!alpha) {
          // Row by row and without the row's end, as Qt pads rows to a multiple of four bytes
          // while PDF expects them without gaps.
          rgb.append(reinterpret_cast<const char*>(line), static_cast<size_t>(w) * 3);
          continue;
        }
        const QRgb* px = reinterpret_cast<const QRgb*>(line);
        for (int x = 0; x < w; ++x) {
          rgb += static_cast<char>(qRed(px[x]));
          rgb += static_cast<char>(qGreen(px[x]));
          rgb += static_cast<char>(qBlue(px[x]));
          // PDF keeps opacity apart from colour, so it becomes a grey image of the same size.
          mask += static_cast<char>(qAlpha(px[x]));
        }
      }
      std::string entries = " /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                            " /BitsPerComponent 8";
      if (alpha) {
        // The mask is written first: its number goes into the entries of the picture, while its
        // own dictionary uses them before that addition.
        const int smask = w_.reserve();
        w_.stream(smask, entries + " /ColorSpace /DeviceGray", mask);
        entries += " /SMask " + std::to_string(smask) + " 0 R";
      }
      const int object = w_.reserve();
      w_.stream(object, entries + " /ColorSpace /DeviceRGB", rgb);
      images_.push_back(object);
      imageSizes_.push_back(QSize(w, h));
      index = static_cast<int>(images_.size() - 1);
    }
    // Failures are remembered too, so bytes that are no image are not decoded again on later
    // pages.
    imagesByData_.insert(bytes, index);
    return index;
  }

  void drawBarcode(const ReportObject& o, const QRectF& r) {
    const auto [modules, caption] = barcodeShown(o);
    if (modules.empty()) return;
    TextFont& f = layout_.font(o.font);
    QRectF bars = r;
    // The caption's line is taken off the bars' height. An object lower than that line is left
    // with bars of no height.
    if (o.showText) bars.setHeight(std::max(0.0, r.height() - f.lineHeight));
    const double w = r.width() / static_cast<double>(modules.size());
    endText();
    setFill(o.lineColor);
    // Neighbouring dark modules become one rectangle, so no hairline shows between them: 1, 1, 0,
    // 1 gives a bar of two widths at 0 and one of a single width at 3.
    for (size_t i = 0; i < modules.size();) {
      if (!modules[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < modules.size() && modules[j]) ++j;
      putNumbers(c_, {r.left() + static_cast<double>(i) * w, bars.top(), static_cast<double>(j - i) * w, bars.height()}, "re f");
      i = j;
    }
    if (o.showText) {
      const QRectF below(r.left(), bars.bottom(), r.width(), r.height() - bars.height());
      layout_.lay(f, caption, below, Qt::AlignHCenter | Qt::AlignTop, laid_);
      // Both bars and caption must keep to their share of the object, so a caption wider or higher
      // than its strip is cut there.
      const bool clipped = !below.contains(laid_.bounds);
      if (clipped) beginClip(below);
      emitText(f, o.textColor);
      if (clipped) endClip();
    }
  }

  // ---- fonts, once every page is written

  void writeFonts() {
    for (Face& face : fonts_.faces()) {
      if (!face.embedded) continue;
      const Built built = buildFont(face);
      const int file = w_.reserve();
      // /Length1 tells the font's size before packing, so it is taken from the file itself and not
      // from the stored stream.
      w_.stream(file, " /Length1 " + std::to_string(built.file.size()), built.file);
      const int cmap = w_.reserve();
      w_.stream(cmap, "", toUnicode(face));
      // Descriptors count in thousandths of the em: with 2048 units per em an ascent of 1900
      // becomes 927.7344.
      const double k = 1000 / built.unitsPerEm;
      std::string d = "<< /Type /FontDescriptor /FontName /" + face.name + " /Flags " + std::to_string(face.italic ? 4 + 64 : 4) +
                      " /FontBBox [";
      // Left, lowest, right, highest: top() is the lowest y in this box.
      for (double v : {built.box.left() * k, built.box.top() * k, built.box.right() * k, built.box.bottom() * k}) {
        putNumber(d, v);
        d += ' ';
      }
      d += "] /ItalicAngle ";
      d += face.italic ? "-12" : "0";
      d += " /Ascent ";
      putNumber(d, built.ascent * k);
      d += " /Descent ";
      putNumber(d, -built.descent * k);
      d += " /CapHeight ";
      putNumber(d, built.ascent * k);
      d += " /StemV 80 /FontFile2 " + std::to_string(file) + " 0 R >>";
      const int descriptor = w_.reserve();
      w_.object(descriptor, d);
      // Kept for the second loop, where several sizes of a face share its descriptor, file and
      // text map.
      faceObjects_[&face] = {descriptor, cmap};
    }
    for (Sized& s : fonts_.sizes()) {
      s.object = w_.reserve();
      if (!s.face->embedded) {
        // its glyphs were drawn as outlines; the resource stays a plain font nothing uses
        w_.object(s.object, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        continue;
      }
      const auto [descriptor, cmap] = faceObjects_[s.face];
      const int cidFont = w_.reserve();
      std::string c = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + s.face->name +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                      std::to_string(descriptor) + " 0 R /CIDToGIDMap /Identity /DW 0 /W [";
      // Lists unbroken stretches of known widths, each behind its first cid: widths for 1, 2, 3
      // and 7 give "1 [...]" and "7 [...]".
      for (size_t cid = 0; cid < s.widths.size();) {
        if (std::isnan(s.widths[cid])) {
          ++cid;
          continue;
        }
        putInt(c, static_cast<long long>(cid));
        c += " [";
        for (; cid < s.widths.size() && !std::isnan(s.widths[cid]); ++cid) {
          // Widths are in thousandths of the font size: an advance of 15 at size 30 is 500.
          // Advances may differ slightly by size, which is why each size is a font of its own.
          putNumber(c, s.widths[cid] * 1000 / s.size);
          c += ' ';
        }
        c += "]\n";
      }
      c += "] >>";
      w_.object(cidFont, c);
      w_.object(s.object, "<< /Type /Font /Subtype /Type0 /BaseFont /" + s.face->name + " /Encoding /Identity-H /DescendantFonts [" +
                              std::to_string(cidFont) + " 0 R] /ToUnicode " + std::to_string(cmap) + " 0 R >>");
    }
  }

  Writer w_;
  // Must stay declared before layout_, which is built with a reference to it.
  Fonts fonts_;
  TextLayout layout_;
  int catalog_ = 0, pagesObject_ = 0, resources_ = 0, info_ = 0;
  std::vector<int> pages_;
  // Runs in parallel with imageSizes_. The index plus one is the image's name in the resources.
  std::vector<int> images_;
  std::vector<QSize> imageSizes_;
  QHash<QByteArray, int> imagesByData_;
  std::map<std::pair<int, bool>, int> alphas_;
  std::unordered_map<const Face*, std::pair<int, int>> faceObjects_;

  std::string c_, body_;  // the page's content; a string of glyphs being made
  Laid laid_;
  std::vector<FrameLines> frames_;
  // the graphics state as the page's operators left it
  struct State {
    QColor fill, stroke;  // invalid: not set yet
    // Full opacity is PDF's default, so a page of opaque colours names no transparency state at
    // all.
    int fillAlpha = 255, strokeAlpha = 255;
    // Equal to no real width, so the first stroke of a page sets its own.
    double lineWidth = -1;
    const Sized* font = nullptr;
  };
  State state_, saved_;
  bool inText_ = false;
  bool lineSet_ = false, lineItalic_ = false;  // the text object's line matrix
  // The start of the current line as the reader has it, summed from rounded numbers.
  double lineX_ = 0, lineY_ = 0;
};

}  // namespace

bool writePdf(const PreparedReport& report, QIODevice& dev) {
  Document doc(dev);
  for (const PreparedPage& page : report.pages) doc.page(page);
  // A report without pages still gives a file with one empty page, laid out from a default
  // PreparedPage.
  if (report.pages.empty()) doc.page(PreparedPage());
  return doc.finish();
}

}  // namespace report
