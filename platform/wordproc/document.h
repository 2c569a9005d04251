#pragma once
// A .docx document: the main story as text over the XML, changed in place and saved.
//
// The text model sees what a reader sees: a word that an editor split over several runs, with
// a bookmark, a proofing mark, a hyperlink, a smart tag or a content control between the
// pieces, reads as one word. Paragraphs are numbered in document order, those of table cells
// included; a paragraph's text holds '\t' for a tab, '\v' for a line break and '\f' for a page
// break. Text typed from values is remembered as such: in the masked text every character of
// it reads as U+FFFC, so that a value is never mistaken for text of the template.
//
// A change costs what it touches, not what the document holds: the paragraphs it changed are
// read anew, a cell is typed over without reading the rest, and the joined text of the whole
// (text(), pos()) is made again only when it is asked for after a change. Callers that change
// many places take them from one reading of the text and change them last first.

#include <QList>
#include <QString>

#include <memory>

#include "platform/wordproc/package.h"

#include "platform/wordproc/package.h"

namespace wordproc {

// A piece of typed text. Paragraph breaks ("\r\n", "\r", "\n") start new paragraphs, "\t" is a
// tab, "\v" a line break, "\f" a page break.
struct Segment {
  QString text;
  int animation = 0;  // Word's font animation codes: 0 none ... 5 marching red ants; -1 keeps it
  QString comment;    // when not empty, attached to the segment as a comment
  bool value = true;  // typed from a value, not from the template: masked
};

struct Pos {
  int para = 0;
  int offset = 0;  // the paragraph's length stands for its end
};

class Document {
 public:
  static constexpr QChar kValueMark = QChar(0xFFFC);

  // Raises Error when the file is no readable word-processing package; displayName as for
  // Package.
  explicit Document(const QString& path, const QString& displayName = {});
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int paragraphCount();
  QString paragraphText(int para, bool masked = false);
  bool inTable(int para);
  // Every paragraph followed by '\r'; an index into it converts with pos().
  QString text(bool masked = false);
  Pos pos(int index);

  // Replaces the range (which may run over several paragraphs) with the segments, in the
  // formatting of the range's first character. Paragraphs between the ends go, tables wholly
  // inside the range go; the two end paragraphs join when they share a container.
  void replace(Pos from, Pos to, const QList<Segment>& segments);
  // Makes a one-cell table of part of a paragraph that is not in a table: the text before
  // stays a paragraph before the table, the text after a paragraph after it.
  void convertToTable(int para, int from, int to);

  // Tables of the body in document order (tables within tables are not counted); rows,
  // columns and cells from 1. A cell that a merge covers, or that a short row lacks, does not
  // exist.
  int tableCount();
  int rowCount(int table);
  int columnCount(int table);
  bool hasCell(int table, int row, int column);
  // The cell's paragraphs joined by '\r', without leading and trailing blanks and control
  // characters; masked as text() is.
  QString cellText(int table, int row, int column, bool masked = true);
  // Types the segments over the cell's whole content.
  void setCell(int table, int row, int column, const QList<Segment>& segments);
  // Inserts a copy of the row below it, with its content and formatting.
  void copyRow(int table, int row);

  bool hasFields();
  // Asks the word processor to update the document's fields when it opens it.
  void markFieldsForUpdate();

  // The main part as it would be saved now.
  QByteArray mainPartXml();

  // Saves as Package::save does (by default whole or not at all, through a temporary file and a
  // rename); parts not changed are copied as they were. Messages name `shownAs` when given.
  void save(const QString& path, Package::Write how = Package::Write::Safely, const QString& shownAs = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace wordproc
