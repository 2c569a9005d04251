// Renders the user manual from its Markdown source to an A4 PDF with Qt's own PDF writer:
// a title page, a table of contents with page numbers, then the text with numbered pages.
//
//   make_manual SOURCE.md OUTPUT.pdf VERSION
//
// The source is a small Markdown subset, enough for a manual and no more:
//   # chapter (starts a new page), ## section, ### subsection
//   paragraphs of consecutive lines; "- " bullets and "1. " numbered items (an indented line
//   continues the item); "| a | b |" tables whose second line is the "|---|" rule;
//   "> " notes; "![caption](images/file.png)" alone on a line: a numbered figure;
//   inline **bold**, *italic* and `keys or names`.
// Images are looked up beside the source. Any fault (a missing image, an unreadable source, a PDF
// that cannot be written) ends the run with a message and exit code 1, so that the build fails.

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <stdexcept>

namespace {

// Page geometry in millimetres.
constexpr double kMarginLeftMm = 22;
constexpr double kMarginRightMm = 18;
constexpr double kMarginTopMm = 20;
constexpr double kMarginBottomMm = 20;
constexpr int kResolution = 300;
// Width of the text column in the document's own pixels (96 per inch): images are sized in them.
constexpr double kTextWidthMm = 210 - kMarginLeftMm - kMarginRightMm;
constexpr double kTextWidthPx = kTextWidthMm / 25.4 * 96;
// A screenshot is printed a little smaller than on the screen, and never wider than the column.
// The paragraph that holds it keeps single line height: the text's 118% would add a gap below.
constexpr double kImageScale = 0.8;

const QString kFont = QStringLiteral("DejaVu Sans");

const QString kStyle = QStringLiteral(
    "body { font-size: 10pt; }"
    "h1 { font-size: 18pt; font-weight: bold; color: #1f3f6f; margin-top: 0px; margin-bottom: 12px; }"
    "h2 { font-size: 13pt; font-weight: bold; color: #1f3f6f; margin-top: 16px; margin-bottom: 6px; }"
    "h3 { font-size: 11pt; font-weight: bold; margin-top: 12px; margin-bottom: 4px; }"
    "p { margin-top: 0px; margin-bottom: 6px; line-height: 118%; }"
    "li { margin-bottom: 3px; }"
    "td, th { padding: 3px; }"
    "th { background-color: #dde6f0; }"
    "tt { font-family: 'DejaVu Sans Mono'; font-size: 9pt; }"
    "p.caption { font-size: 9pt; color: #444444; margin-bottom: 12px; }");

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

QString inlineHtml(const QString& text) {
  QString s = text.toHtmlEscaped();
  static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
  static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
  static const QRegularExpression italic(QStringLiteral("\\*([^*\\s][^*]*?)\\*"));
  s.replace(code, QStringLiteral("<tt>\\1</tt>"));
  s.replace(bold, QStringLiteral("<b>\\1</b>"));
  s.replace(italic, QStringLiteral("<i>\\1</i>"));
  return s;
}

struct Heading {
  int level;
  QString text;
  int page = 0;  // printed page number, filled after layout
};

// Turns the Markdown subset into HTML, registering the images with the document.
class Converter {
 public:
  // `breaks`: headings, by their order in the text, that start a page although they are no chapters.
  // `figureBreaks`: figures, by their number from 0, that start a page so as to stay with their caption.
  Converter(QTextDocument& doc, const QString& baseDir, const QSet<int>& breaks, const QSet<int>& figureBreaks)
      : doc_(doc), baseDir_(baseDir), breaks_(breaks), figureBreaks_(figureBreaks) {}

  QString convert(const QString& source) {
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (QString line : lines) {
      line.remove(QLatin1Char('\r'));
      handle(line);
    }
    closeAll();
    return html_;
  }

  QList<Heading> headings;

 private:
  enum class Mode { None, Para, Bullets, Numbers, Table, Note };

  void handle(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      closeAll();
      return;
    }
    static const QRegularExpression heading(QStringLiteral("^(#{1,3})\\s+(.*)$"));
    static const QRegularExpression image(QStringLiteral("^!\\[(.*)\\]\\((.+)\\)$"));
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.\\s+(.*)$"));
    if (const auto m = heading.match(trimmed); m.hasMatch() && !line.startsWith(QLatin1Char(' '))) {
      closeAll();
      const int level = int(m.captured(1).size());
      const QString text = m.captured(2).trimmed();
      // Every chapter but the first starts a page of its own.
      const bool newPage = (level == 1 && chapters_++ > 0) || breaks_.contains(int(headings.size()));
      html_ += QStringLiteral("<h%1%2>%3</h%1>\n")
                   .arg(level)
                   .arg(newPage ? QStringLiteral(" style=\"page-break-before: always\"") : QString())
                   .arg(inlineHtml(text));
      headings.append({level, text});
      return;
    }
    if (const auto m = image.match(trimmed); m.hasMatch()) {
      closeAll();
      figure(m.captured(1), m.captured(2));
      return;
    }
    if (trimmed.startsWith(QLatin1Char('|'))) {
      tableRow(trimmed);
      return;
    }
    if (trimmed.startsWith(QLatin1String("> "))) {
      open(Mode::Note);
      html_ += inlineHtml(trimmed.mid(2)) + QLatin1Char(' ');
      return;
    }
    if (trimmed.startsWith(QLatin1String("- ")) && !line.startsWith(QLatin1String("  "))) {
      open(Mode::Bullets);
      startItem(trimmed.mid(2));
      return;
    }
    if (const auto m = numbered.match(trimmed); m.hasMatch() && !line.startsWith(QLatin1String("  "))) {
      open(Mode::Numbers);
      startItem(m.captured(1));
      return;
    }
    if ((mode_ == Mode::Bullets || mode_ == Mode::Numbers) && line.startsWith(QLatin1String("  "))) {
      html_ += QLatin1Char(' ') + inlineHtml(trimmed);
      return;
    }
    if (mode_ == Mode::Note) {
      html_ += inlineHtml(trimmed) + QLatin1Char(' ');
      return;
    }
    open(Mode::Para);
    html_ += inlineHtml(trimmed) + QLatin1Char(' ');
  }

  void open(Mode mode) {
    if (mode_ == mode) return;
    closeAll();
    mode_ = mode;
    switch (mode) {
      case Mode::Para:
        html_ += QStringLiteral("<p>");
        break;
      case Mode::Bullets:
        html_ += QStringLiteral("<ul>");
        break;
      case Mode::Numbers:
        html_ += QStringLiteral("<ol>");
        break;
      case Mode::Table:
        html_ += QStringLiteral(
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
            "style=\"border-color: #8a9bb0; border-style: solid; border-collapse: collapse; margin-bottom: 8px;\">");
        tableRows_ = 0;
        break;
      case Mode::Note:
        html_ += QStringLiteral(
            "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\" bgcolor=\"#fff8d8\" "
            "style=\"margin-bottom: 8px;\"><tr><td>");
        break;
      case Mode::None:
        break;
    }
  }

  void closeAll() {
    switch (mode_) {
      case Mode::Para:
        html_ += QStringLiteral("</p>\n");
        break;
      case Mode::Bullets:
        html_ += QStringLiteral("</li></ul>\n");
        break;
      case Mode::Numbers:
        html_ += QStringLiteral("</li></ol>\n");
        break;
      case Mode::Table:
        html_ += QStringLiteral("</table>\n");
        break;
      case Mode::Note:
        html_ += QStringLiteral("</td></tr></table>\n");
        break;
      case Mode::None:
        break;
    }
    mode_ = Mode::None;
    itemOpen_ = false;
  }

  void startItem(const QString& text) {
    if (itemOpen_) html_ += QStringLiteral("</li>");
    html_ += QStringLiteral("<li>") + inlineHtml(text);
    itemOpen_ = true;
  }

  void tableRow(const QString& line) {
    open(Mode::Table);
    QString body = line.mid(1);
    if (body.endsWith(QLatin1Char('|'))) body.chop(1);
    const QStringList cells = body.split(QLatin1Char('|'));
    static const QRegularExpression rule(QStringLiteral("^\\s*:?-{3,}:?\\s*$"));
    if (!cells.isEmpty() && rule.match(cells.first()).hasMatch()) return;
    const bool header = tableRows_++ == 0;
    html_ += QStringLiteral("<tr>");
    for (const QString& c : cells)
      html_ += (header ? QStringLiteral("<th align=\"left\">") : QStringLiteral("<td>")) + inlineHtml(c.trimmed()) +
               (header ? QStringLiteral("</th>") : QStringLiteral("</td>"));
    html_ += QStringLiteral("</tr>\n");
  }

  void figure(const QString& caption, const QString& path) {
    const QString file = QFileInfo(path).isAbsolute() ? path : baseDir_ + QLatin1Char('/') + path;
    QImage img(file);
    if (img.isNull()) fail(QStringLiteral("cannot read the image %1").arg(file));
    doc_.addResource(QTextDocument::ImageResource, QUrl(path), img);
    const double width = std::min(img.width() * kImageScale, kTextWidthPx);
    html_ += QStringLiteral(
                 "<p align=\"center\" style=\"margin-top: 4px; margin-bottom: 2px; line-height: 100%;%3\">"
                 "<img src=\"%1\" width=\"%2\"></p>\n")
                 .arg(path.toHtmlEscaped())
                 .arg(int(width))
                 .arg(figureBreaks_.contains(figures_) ? QStringLiteral(" page-break-before: always;") : QString());
    html_ += QStringLiteral("<p align=\"center\" class=\"caption\">Рисунок %1. %2</p>\n")
                 .arg(++figures_)
                 .arg(inlineHtml(caption));
  }

  QTextDocument& doc_;
  QString baseDir_;
  QSet<int> breaks_;
  QSet<int> figureBreaks_;
  QString html_;
  Mode mode_ = Mode::None;
  bool itemOpen_ = false;
  int tableRows_ = 0;
  int chapters_ = 0;
  int figures_ = 0;
};

// A document laid out in pages of the text column of the writer.
void prepare(QTextDocument& doc, QPdfWriter& writer, const QSizeF& page) {
  doc.documentLayout()->setPaintDevice(&writer);
  doc.setDefaultFont(QFont(kFont, 10));
  doc.setDefaultStyleSheet(kStyle);
  doc.setDocumentMargin(0);
  doc.setPageSize(page);
}

// The page (0-based) of a position in a laid-out document. The layout keeps positions in
// 1/64 pixel: a line moved to the top of a page may sit a hair above the page's exact start.
int pageOf(double y, double pageHeight) { return int((y + 1.0) / pageHeight); }

// Where the first line of a block is drawn: a line that does not fit on the rest of a page (a
// tall picture, say) moves down to the next page while its block still begins on this one.
double firstLineTop(const QTextDocument& doc, const QTextBlock& b) {
  const double top = doc.documentLayout()->blockBoundingRect(b).top();
  const QTextLayout* lines = b.layout();
  return lines && lines->lineCount() > 0 ? top + lines->lineAt(0).y() : top;
}

// Headings (by their order in the text) left at the foot of a page with their text on the next.
QList<int> orphanHeadings(const QTextDocument& doc, double pageHeight) {
  QList<int> orphans;
  int index = -1;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b.blockFormat().headingLevel() == 0) continue;
    ++index;
    const QTextBlock next = b.next();
    if (next.isValid() && pageOf(firstLineTop(doc, next), pageHeight) > pageOf(firstLineTop(doc, b), pageHeight))
      orphans.append(index);
  }
  return orphans;
}

// Figures (by their number from 0) whose caption went to the page after the picture.
QList<int> separatedFigures(const QTextDocument& doc, double pageHeight) {
  QList<int> separated;
  int index = -1;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (!b.text().contains(QChar::ObjectReplacementCharacter)) continue;
    ++index;
    const QTextBlock caption = b.next();
    if (caption.isValid() && pageOf(firstLineTop(doc, caption), pageHeight) > pageOf(firstLineTop(doc, b), pageHeight))
      separated.append(index);
  }
  return separated;
}

// Where each page's drawing ends (0-based page i ends at cuts[i + 1]). A line that did not fit
// and moved to the next page starts at that page's very start, or a hair above it: clipped
// right there, a picture still leaves the row of pixels at its top edge on the page before. The
// cut lies a little above such a line, where the page before has nothing left to draw.
std::vector<double> pageCuts(const QTextDocument& doc, double pageHeight) {
  const int count = doc.pageCount();
  std::vector<double> cuts(count + 1);
  for (int i = 0; i <= count; ++i) cuts[i] = i * pageHeight;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QTextLayout* lines = b.layout();
    if (!lines) continue;
    const double top = doc.documentLayout()->blockBoundingRect(b).top();
    for (int l = 0; l < lines->lineCount(); ++l) {
      const double y = top + lines->lineAt(l).y();
      const int page = pageOf(y, pageHeight);
      if (page >= 1 && page <= count && std::abs(y - page * pageHeight) < 2) cuts[page] = std::min(cuts[page], y - 2);
    }
  }
  return cuts;
}

// The page of the text (0-based) on which each heading stands.
QList<int> headingPages(const QTextDocument& doc, double pageHeight) {
  QList<int> pages;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (b.blockFormat().headingLevel() != 0) pages.append(pageOf(firstLineTop(doc, b), pageHeight));
  return pages;
}

class Printer {
 public:
  Printer(QPdfWriter& writer, const QRectF& text) : writer_(writer), painter_(&writer), text_(text) {
    if (!painter_.isActive()) fail(QStringLiteral("cannot write the PDF file"));
  }

  void newPage() {
    if (pages_++ > 0) writer_.newPage();
  }

  void titlePage(const QString& version) {
    newPage();
    const QRectF full(0, 0, writer_.width(), writer_.height());
    painter_.fillRect(QRectF(0, full.height() * 0.28, full.width(), full.height() * 0.2), QColor(0x1f, 0x3f, 0x6f));
    painter_.setPen(Qt::white);
    painter_.setFont(QFont(kFont, 34, QFont::Bold));
    painter_.drawText(QRectF(0, full.height() * 0.29, full.width(), full.height() * 0.1), Qt::AlignCenter,
                      QStringLiteral("Дилерикс"));
    painter_.setFont(QFont(kFont, 16));
    painter_.drawText(QRectF(0, full.height() * 0.37, full.width(), full.height() * 0.08), Qt::AlignCenter,
                      QStringLiteral("Учёт автосалона: рабочее место"));
    painter_.setPen(QColor(0x1f, 0x3f, 0x6f));
    painter_.setFont(QFont(kFont, 24, QFont::Bold));
    painter_.drawText(QRectF(0, full.height() * 0.52, full.width(), full.height() * 0.08), Qt::AlignCenter,
                      QStringLiteral("Руководство пользователя"));
    painter_.setPen(Qt::black);
    painter_.setFont(QFont(kFont, 12));
    painter_.drawText(QRectF(0, full.height() * 0.60, full.width(), full.height() * 0.05), Qt::AlignCenter,
                      QStringLiteral("Версия программы ") + version);
    painter_.setFont(QFont(kFont, 10));
    painter_.drawText(QRectF(0, full.height() * 0.88, full.width(), full.height() * 0.04), Qt::AlignCenter,
                      QStringLiteral("Norvalis"));
  }

  // Prints every page of a laid-out document, with the running head and the page number.
  void document(QTextDocument& doc, const QString& head) {
    const int count = doc.pageCount();
    const std::vector<double> cuts = pageCuts(doc, text_.height());
    for (int i = 0; i < count; ++i) {
      newPage();
      painter_.save();
      painter_.translate(text_.left(), text_.top() - i * text_.height());
      doc.drawContents(&painter_, QRectF(0, cuts[i], text_.width(), cuts[i + 1] - cuts[i]));
      painter_.restore();
      decorate(head);
    }
  }

  int pages() const { return pages_; }

 private:
  void decorate(const QString& head) {
    const double mm = writer_.resolution() / 25.4;
    painter_.save();
    painter_.setPen(QColor(0x70, 0x70, 0x70));
    painter_.setFont(QFont(kFont, 8));
    const QRectF headRect(text_.left(), text_.top() - 10 * mm, text_.width(), 6 * mm);
    painter_.drawText(headRect, Qt::AlignLeft | Qt::AlignBottom, head);
    painter_.drawLine(QPointF(text_.left(), text_.top() - 3 * mm), QPointF(text_.right(), text_.top() - 3 * mm));
    const QRectF footRect(text_.left(), text_.bottom() + 5 * mm, text_.width(), 6 * mm);
    painter_.drawText(footRect, Qt::AlignCenter, QString::number(pages_));
    painter_.restore();
  }

  QPdfWriter& writer_;
  QPainter painter_;
  QRectF text_;
  int pages_ = 0;
};

QString contentsHtml(const QList<Heading>& headings) {
  QString html = QStringLiteral("<h1>Содержание</h1>\n<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\">");
  for (const Heading& h : headings) {
    if (h.level > 2) continue;
    const bool chapter = h.level == 1;
    html += QStringLiteral("<tr><td style=\"padding-left: %1px;%2\">%3</td><td align=\"right\"%4>%5</td></tr>\n")
                .arg(chapter ? 0 : 18)
                .arg(chapter ? QStringLiteral(" font-weight: bold; padding-top: 6px;") : QString())
                .arg(inlineHtml(h.text))
                .arg(chapter ? QStringLiteral(" style=\"font-weight: bold; padding-top: 6px;\"") : QString())
                .arg(h.page);
  }
  return html + QStringLiteral("</table>");
}

int run(const QString& sourcePath, const QString& outputPath, const QString& version) {
  QFile source(sourcePath);
  if (!source.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1").arg(sourcePath));
  const QString text = QString::fromUtf8(source.readAll());

  QPdfWriter writer(outputPath);
  writer.setResolution(kResolution);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  writer.setTitle(QStringLiteral("Дилерикс. Руководство пользователя"));
  writer.setCreator(QStringLiteral("Дилерикс"));

  const double mm = kResolution / 25.4;
  const QRectF textRect(kMarginLeftMm * mm, kMarginTopMm * mm, kTextWidthMm * mm,
                        (297 - kMarginTopMm - kMarginBottomMm) * mm);

  // A heading left at the foot of a page is moved to the next with its text, and so is a picture
  // whose caption would stand on the next page. A move can push a later one down, so the text
  // is laid out afresh until nothing is left behind.
  std::unique_ptr<QTextDocument> body;
  QList<Heading> headings;
  QSet<int> breaks, figureBreaks;
  for (int round = 0;; ++round) {
    body = std::make_unique<QTextDocument>();
    prepare(*body, writer, textRect.size());
    Converter converter(*body, QFileInfo(sourcePath).absolutePath(), breaks, figureBreaks);
    body->setHtml(converter.convert(text));
    headings = converter.headings;
    const qsizetype before = breaks.size() + figureBreaks.size();
    for (int i : orphanHeadings(*body, textRect.height())) breaks.insert(i);
    // A picture and its caption go to the next page together.
    for (int i : separatedFigures(*body, textRect.height())) figureBreaks.insert(i);
    if (breaks.size() + figureBreaks.size() == before || round == 10) break;
  }
  const QList<int> bodyPages = headingPages(*body, textRect.height());
  if (bodyPages.size() != headings.size()) fail(QStringLiteral("headings lost in the layout"));

  // The contents' own length moves the text's page numbers: lay it out once with
  // placeholders, then with the real numbers (the numbers do not change its length).
  QTextDocument contents;
  prepare(contents, writer, textRect.size());
  contents.setHtml(contentsHtml(headings));
  const int first = 1 + contents.pageCount() + 1;
  for (int i = 0; i < headings.size(); ++i) headings[i].page = first + bodyPages[i];
  contents.setHtml(contentsHtml(headings));

  Printer printer(writer, textRect);
  printer.titlePage(version);
  const QString head = QStringLiteral("Дилерикс. Руководство пользователя");
  printer.document(contents, head);
  printer.document(*body, head);
  std::printf("%s: %d pages\n", qPrintable(QFileInfo(outputPath).fileName()), printer.pages());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: make_manual SOURCE.md OUTPUT.pdf VERSION\n");
    return 2;
  }
  try {
    return run(args[1], args[2], args[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_manual: %s\n", e.what());
    QFile::remove(args[2]);
    return 1;
  }
}
