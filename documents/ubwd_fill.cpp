#include "documents/ubwd_fill.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <stdexcept>
#include <vector>

#include "documents/ub_word_document.h"
#include "documents/ubwd_cache.h"
#include "platform/codec/cp1251.h"
#include "platform/wordproc/document.h"

using wordproc::Pos;
using wordproc::Segment;

QString DecodeListSeparator(const QString& encoded) {
  QByteArray bytes;
  QString out;
  auto flush = [&] {
    out += cp1251::decode(bytes);
    bytes.clear();
  };
  for (int i = 0; i < encoded.size(); ++i) {
    const QChar c = encoded[i];
    if (c == QLatin1Char('+')) {
      bytes += ' ';
    } else if (c == QLatin1Char('%')) {
      if (i + 1 < encoded.size() && encoded[i + 1] == QLatin1Char('%')) {
        bytes += '%';
        ++i;
        continue;
      }
      auto hex = [&](int k) {
        const QChar h = k < encoded.size() ? encoded[k] : QChar();
        return (h >= QLatin1Char('0') && h <= QLatin1Char('9')) ? h.unicode() - '0'
               : (h >= QLatin1Char('a') && h <= QLatin1Char('f')) ? h.unicode() - 'a' + 10
               : (h >= QLatin1Char('A') && h <= QLatin1Char('F')) ? h.unicode() - 'A' + 10
                                                                    : -1;
      };
      const int hi = hex(i + 1), lo = hex(i + 2);
      if (hi < 0 || lo < 0)
        throw std::runtime_error(
            QStringLiteral("Неверный разделитель списка в шаблоне: %1").arg(encoded).toStdString());
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      flush();
      out += c;
    }
  }
  flush();
  return out;
}

namespace {

const QChar kMask = wordproc::Document::kValueMark;

struct Band {
  quint8 kind;
  int table;
  int row;
  std::vector<int> columns;
  std::vector<QString> expressions;
  expr::Dataset* dataset = nullptr;
};

class Filler {
 public:
  // Messages about the document name the template, not the working copy.
  Filler(TubWordDocument& wd, const QString& file)
      : wd_(wd), file_(file), doc_(file, wd.TemplateFile().isEmpty() ? QString() : QFileInfo(wd.TemplateFile()).fileName()) {}

  void run() {
    wd_.StepProgress(QStringLiteral("Педварительная подготовка"));
    widenGroupNumbers();
    wd_.StepProgress(QStringLiteral("Поиск групп"));
    groups();
    wd_.StepProgress(QStringLiteral("Обработка строковых данных"));
    strings();
    wd_.StepProgress(QStringLiteral("Поиск таблиц, создание схемы"));
    if (hasBands_) {
      scanTables();
      wd_.StepProgress(QStringLiteral("Определение наборов данных"));
      formBands();
      wd_.StepProgress(QStringLiteral("Обработка табличных данных"));
      fillBands();
    }
    wd_.StepProgress(QStringLiteral("Сборка мусора"));
    garbage();
    wd_.StepProgress(QStringLiteral("Обновление полей"));
    if (doc_.hasFields()) doc_.markFieldsForUpdate();
    wd_.StepProgress(QStringLiteral("Сохранение докумена"));
    // The file is the generator's own copy, which it renames over the output once filled; a
    // failure to write it names the document.
    doc_.save(file_, wordproc::Package::Write::InPlace, wd_.OutputFileName());
  }

 private:
  // ---- values

  // The expression's value as typed text, or the error text marked and commented.
  Segment put(const QString& expression, bool inTable) {
    wd_.CheckCancel();
    try {
      QString text;
      if (expression.isEmpty()) {
        text = QStringLiteral(" ");
      } else {
        const expr::Value v = wd_.Calc(expression);
        text = v.isNull() ? QString() : v.type() == expr::Type::Text ? v.rawText() : v.toText();
      }
      if (text.isEmpty()) text = inTable ? wd_.IfEmptyStringCell : wd_.IfEmptyString;
      return Segment{text, inTable ? wd_.AnimTypeCell : wd_.AnimType, {}, true};
    } catch (const EWDStop&) {
      throw;
    } catch (const std::exception& e) {
      return Segment{inTable ? wd_.ErrorStringCell : wd_.ErrorString, wd_.AnimTypeError,
                     wd_.CommentErrors ? QString::fromUtf8(e.what()) : QString(), true};
    }
  }

  // Replaces every match of re in the whole text, last first, so that the places found before
  // any change still hold.
  void removeAll(const QRegularExpression& re) {
    const QString text = doc_.text(true);
    std::vector<std::pair<Pos, Pos>> spans;
    for (auto it = re.globalMatch(text); it.hasNext();) {
      auto m = it.next();
      spans.push_back({doc_.pos(static_cast<int>(m.capturedStart())), doc_.pos(static_cast<int>(m.capturedEnd()))});
    }
    for (auto s = spans.rbegin(); s != spans.rend(); ++s) doc_.replace(s->first, s->second, {});
  }

  // The expression of a pattern, compiled once for the program's life: a run of a document
  // per car meets the same few group markers in every document, and compiling one costs
  // more than the search it serves.
  static QRegularExpression compiled(const QString& pattern) {
    static QHash<QString, QRegularExpression> known;
    auto it = known.find(pattern);
    if (it == known.end()) it = known.insert(pattern, QRegularExpression(pattern));
    return *it;
  }

  // ---- passes

  void widenGroupNumbers() {
    static const QRegularExpression re(QStringLiteral("\\{band[0-9](?=[^0-9])"));
    const QString text = doc_.text(true);
    std::vector<Pos> at;
    for (auto it = re.globalMatch(text); it.hasNext();) at.push_back(doc_.pos(static_cast<int>(it.next().capturedStart()) + 5));
    for (auto a = at.rbegin(); a != at.rend(); ++a) doc_.replace(*a, *a, {Segment{QStringLiteral("0"), -1, {}, false}});
  }

  void groups() {
    static const QRegularExpression opener(QStringLiteral("\\{band([0-9][0-9]) [^}\\x{FFFC}]*\\}"));
    int from = 0;
    for (;;) {
      const auto m = opener.match(doc_.text(true), from);
      if (!m.hasMatch()) return;
      const QString marker = m.captured(0);
      const QString nn = m.captured(1);
      const int visible = marker.indexOf(QLatin1String("visible"));
      const int eq = marker.indexOf(QLatin1Char('='));
      if (visible < 0 || eq < visible) {
        from = static_cast<int>(m.capturedEnd());  // an opener without a condition stays
        continue;
      }
      const QString condition = marker.mid(eq + 1, marker.size() - eq - 2);
      const bool show = shown(condition);
      groupOutcomes_ += nn + (show ? u'+' : u'-');
      if (show) {
        removeAll(compiled(QStringLiteral("\\{band%1[^}\\x{FFFC}]*\\}").arg(nn)));
      } else {
        removeAll(compiled(QStringLiteral("\\{band%1 [^}\\x{FFFC}]*\\}[^\\x{FFFC}]*?\\{band%1\\}").arg(nn)));
      }
      // An opener that its removal left in place (a hidden group without a closer) is passed.
      from = static_cast<int>(m.capturedStart());
      if (doc_.text(true).mid(from).startsWith(marker)) from += marker.size();
    }
  }

  // An empty condition, or one whose value is no Boolean, keeps the group; a failing one ends
  // the run.
  bool shown(const QString& condition) {
    if (condition.isEmpty()) return true;
    const expr::Value v = wd_.Calc(condition);
    if (v.isNull()) return true;
    try {
      return v.toBool();
    } catch (const expr::Error&) {
      return true;
    }
  }

  void strings() {
    static const QRegularExpression marker(QStringLiteral("\\[[^\\]\\x{FFFC}]*\\]"));
    int para = 0, from = 0;
    while (para < doc_.paragraphCount()) {
      const auto m = marker.match(doc_.paragraphText(para, true), from);
      if (!m.hasMatch()) {
        ++para;
        from = 0;
        continue;
      }
      const int start = static_cast<int>(m.capturedStart()), end = static_cast<int>(m.capturedEnd());
      const QString inner = m.captured(0).mid(1, m.capturedLength() - 2);
      const bool inTable = doc_.inTable(para);
      if (inner.startsWith(QLatin1String("T|")) || inner.startsWith(QLatin1String("F|"))) hasBands_ = true;
      const int bar = inner.indexOf(QLatin1Char('|'));
      if (bar < 0) {
        doc_.replace({para, start}, {para, end}, {put(inner, inTable)});
        from = start;  // what was typed reads as value: the search goes on behind it
        continue;
      }
      const QString separator = inner.left(bar), expression = inner.mid(bar + 1);
      if (separator == QLatin1String("T") || separator == QLatin1String("F")) {
        if (!inTable) {
          doc_.convertToTable(para, start, end);
          if (start > 0) ++para;
          from = end - start;
        } else {
          from = end;
        }
        continue;
      }
      const QString typedSeparator = DecodeListSeparator(separator);
      expr::Dataset* ds = wd_.FindDataSetByRef(expression);
      if (ds) {
        // The list shows what the database holds now; a dataset that cannot be opened fills
        // the marker once from where it stands.
        try {
          ds->reopen();
        } catch (const std::exception&) {
        }
      }
      QList<Segment> segments;
      if (ds && ds->isOpen()) {
        ds->first();
        while (!ds->eof()) {
          segments.append(put(expression, inTable));
          ds->next();
          if (!ds->eof()) segments.append(Segment{typedSeparator, inTable ? wd_.AnimTypeCell : wd_.AnimType, {}, true});
        }
      } else {
        segments.append(put(expression, inTable));
      }
      if (segments.isEmpty()) {
        from = end;  // no records: the marker stays for the leftover pass
        continue;
      }
      doc_.replace({para, start}, {para, end}, segments);
      from = start;
    }
  }

  // The grid of every table: from the template's cache when it has one for this state of the
  // run, else read from the document (and kept in the cache).
  void scanTables() {
    const bool cache = wd_.UseCache && !wd_.TemplateFile().isEmpty();
    if (cache && LoadTemplateCache(wd_.TemplateFile(), groupOutcomes_, grid_, [this](const TwdGrid& g) { return fits(g); }))
      return;
    grid_.clear();
    for (int t = 1; t <= doc_.tableCount(); ++t) {
      TwdTableGrid g(doc_.rowCount(t), doc_.columnCount(t));
      for (int r = 1; r <= g.rows; ++r) {
        for (int c = 1; c <= g.columns; ++c) {
          TwdCell& cell = g.at(r, c);
          if (!doc_.hasCell(t, r, c)) {
            cell.kind = kCellMissing;
            cell.text.clear();
          } else {
            cell.text = TrimCellText(doc_.cellText(t, r, c, true));
            cell.kind = CellKindOf(cell.text);
          }
        }
      }
      grid_.push_back(std::move(g));
    }
    if (cache) StoreTemplateCache(wd_.TemplateFile(), groupOutcomes_, grid_);
  }

  // A stored grid fits the document when its tables have the same rows and columns and its
  // band cells the same texts.
  bool fits(const TwdGrid& grid) {
    if (static_cast<int>(grid.size()) != doc_.tableCount()) return false;
    for (int t = 1; t <= static_cast<int>(grid.size()); ++t) {
      const TwdTableGrid& g = grid[t - 1];
      if (g.rows != doc_.rowCount(t) || g.columns != doc_.columnCount(t)) return false;
      for (int r = 1; r <= g.rows; ++r)
        for (int c = 1; c <= g.columns; ++c) {
          const TwdCell& cell = g.at(r, c);
          if ((cell.kind == kCellBandT || cell.kind == kCellBandF) && TrimCellText(doc_.cellText(t, r, c, true)) != cell.text)
            return false;
        }
    }
    return true;
  }

  void formBands() {
    for (int t = 1; t <= static_cast<int>(grid_.size()); ++t) {
      const TwdTableGrid& g = grid_[t - 1];
      for (int r = 1; r <= g.rows; ++r) {
        for (int c = 1; c <= g.columns; ++c) {
          const TwdCell& cell = g.at(r, c);
          if (cell.kind != kCellBandT && cell.kind != kCellBandF) continue;
          Band* last = bands_.empty() ? nullptr : &bands_.back();
          if (!last || last->table != t || last->row != r || last->columns.back() + 1 != c || last->kind != cell.kind) {
            bands_.push_back(Band{cell.kind, t, r, {}, {}, nullptr});
            last = &bands_.back();
          }
          last->columns.push_back(c);
          // "[T|" ... "]" around the expression.
          last->expressions.push_back(cell.text.mid(3, cell.text.size() - 4));
          if (!last->dataset) last->dataset = wd_.FindDataSetByRef(cell.text);
        }
      }
    }
  }

  void fillBands() {
    for (size_t b = 0; b < bands_.size(); ++b) {
      expr::Dataset* ds = bands_[b].dataset;
      if (!ds) continue;  // its markers go in the leftover pass
      ds->reopen();        // an error here ends the run
      ds->first();
      int row = bands_[b].row;
      while (!ds->eof()) {
        const Band& band = bands_[b];
        TwdTableGrid& g = grid_[band.table - 1];
        for (size_t i = 0; i < band.columns.size(); ++i) {
          if (g.at(row, band.columns[i]).kind == kCellMissing || !doc_.hasCell(band.table, row, band.columns[i])) continue;
          doc_.setCell(band.table, row, band.columns[i], {put(band.expressions[i], true)});
        }
        ds->next();
        if (ds->eof()) break;
        if (row >= g.rows || (g.at(row + 1, 1).kind != kCellInserted && band.kind == kCellBandT))
          insertRow(b, row);
        ++row;
      }
    }
  }

  // A copy of the row below it; the rows of every band further down the table move with it.
  void insertRow(size_t band, int row) {
    wd_.CheckCancel();
    const int table = bands_[band].table;
    doc_.copyRow(table, row);
    grid_[table - 1].InsertRowAfter(row);
    for (Band& other : bands_)
      if (other.table == table && other.row > row) ++other.row;
  }

  void garbage() {
    static const QRegularExpression leftover(QStringLiteral("\\[[^\\]\\x{FFFC}]*\\|[^\\]\\x{FFFC}]*\\]"));
    int para = 0, from = 0;
    while (para < doc_.paragraphCount()) {
      const auto m = leftover.match(doc_.paragraphText(para, true), from);
      if (!m.hasMatch()) {
        ++para;
        from = 0;
        continue;
      }
      const int start = static_cast<int>(m.capturedStart());
      doc_.replace({para, start}, {para, static_cast<int>(m.capturedEnd())},
                   {Segment{wd_.IfEmptyStringCell, -1, {}, true}});
      from = start;
    }
  }

  TubWordDocument& wd_;
  QString file_;
  wordproc::Document doc_;
  bool hasBands_ = false;
  QString groupOutcomes_;  // with the template, what decides the tables the scan meets
  TwdGrid grid_;
  std::vector<Band> bands_;
};

}  // namespace

void FillWordTemplate(TubWordDocument& generator, const QString& file) { Filler(generator, file).run(); }
