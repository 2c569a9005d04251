#include "platform/report/engine.h"

#include <QDateTime>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "platform/report/barcode.h"
#include "platform/report/render.h"

namespace report {

namespace {

// The language has no '#' in names: PAGE# and LINE# reach the calculator as these variables.
const QString kPageVar = QStringLiteral("PAGE__NO");
const QString kLineVar = QStringLiteral("LINE__NO");
const QString kTotalVar = QStringLiteral("TOTALPAGES");
constexpr int kMaxPages = 100000;

// PAGE# and LINE# outside quoted texts and field names become the variables above.
QString rewritePageNames(const QString& expression) {
  if (!expression.contains(u'#')) return expression;
  QString out;
  out.reserve(expression.size() + 8);
  QChar quote;
  for (qsizetype i = 0; i < expression.size(); ++i) {
    const QChar c = expression[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      out += c;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
      out += c;
      continue;
    }
    const bool wordStart = i == 0 || !(expression[i - 1].isLetterOrNumber() || expression[i - 1] == u'_');
    if (wordStart) {
      const QStringView rest = QStringView(expression).mid(i);
      if (rest.startsWith(u"PAGE#", Qt::CaseInsensitive)) {
        out += kPageVar;
        i += 4;
        continue;
      }
      if (rest.startsWith(u"LINE#", Qt::CaseInsensitive)) {
        out += kLineVar;
        i += 4;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool mentionsTotalPages(const Layout& layout, const Environment& env) {
  auto has = [](const QString& s) { return s.contains(kTotalVar, Qt::CaseInsensitive); };
  for (const Variable& v : layout.variables + env.variables)
    if (has(v.expression)) return true;
  for (const Band& b : layout.bands) {
    if (has(b.condition)) return true;
    for (const ReportObject& o : b.objects)
      if (has(o.text)) return true;
  }
  return false;
}

// A memo text cut into its literal parts and its [expression] parts (PAGE# and LINE# already
// renamed), once per layout: every record prints the same texts.
struct Segment {
  Segment() = default;
  Segment(QString t, bool e) : text(std::move(t)), expression(e) {}
  QString text;
  bool expression = false;
  // not the name of a variable: evaluated as an expression straight away, without the
  // calculator first looking among its variables (which costs an upper-case copy every time)
  bool plain = false;
  // the display texts of values already shown: a column of dates or prices repeats itself
  mutable std::unordered_map<double, QString> dates, numbers;
};
struct Memo {
  std::vector<Segment> segments;
  bool unclosed = false;  // a bracket is not closed: the error is raised where it prints
  qsizetype unclosedAt = 0;
  double margin = -1;  // a stretching text: the room its design leaves around one line; -1 not yet known
};

Memo splitMemo(const QString& text) {
  Memo memo;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(u'[', i);
    if (open < 0) {
      memo.segments.push_back({text.mid(i), false});
      break;
    }
    if (open > i) memo.segments.push_back({text.mid(i, open - i), false});
    // the matching bracket, past nested brackets, quoted texts and field names
    int depth = 0;
    QChar quote;
    qsizetype close = -1;
    for (qsizetype j = open; j < text.size(); ++j) {
      const QChar c = text[j];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
      } else if (c == u'\'' || c == u'"') {
        quote = c;
      } else if (c == u'[') {
        ++depth;
      } else if (c == u']' && --depth == 0) {
        close = j;
        break;
      }
    }
    if (close < 0) {
      memo.unclosed = true;
      memo.unclosedAt = open;
      break;
    }
    memo.segments.push_back({rewritePageNames(text.mid(open + 1, close - open - 1).trimmed()), true});
    i = close + 1;
  }
  return memo;
}

expr::Value valueOf(expr::Evaluator& ev, const Segment& s) {
  return s.plain && !s.text.isEmpty() ? ev.evaluate(s.text) : ev.calc(s.text);
}

QString displayOf(const Segment& s, const expr::Value& v, const QString& format) {
  const bool date = v.type() == expr::Type::Date;
  if (format.isEmpty() || v.isNull() || !(date || v.type() == expr::Type::Integer || v.type() == expr::Type::Float))
    return displayText(v, format);
  std::unordered_map<double, QString>& known = date ? s.dates : s.numbers;
  const double key = date ? v.toDate() : v.toFloat();
  const auto it = known.find(key);
  if (it != known.end()) return it->second;
  if (known.size() >= 4096) known.clear();
  return known.emplace(key, displayText(v, format)).first->second;
}

QString expandMemo(expr::Evaluator& ev, const Memo& memo, const QString& text, const QString& format) {
  if (memo.unclosed)
    throw Error(QStringLiteral("Не закрыта скобка в тексте \"%1\"").arg(text.left(200)), text.mid(memo.unclosedAt, 200));
  if (memo.segments.size() == 1 && !memo.segments[0].expression) return memo.segments[0].text;
  QString out;
  for (const Segment& s : memo.segments) {
    if (!s.expression) {
      out += s.text;
      continue;
    }
    try {
      // The word processor's non-breaking hyphen (code 30, as templates' functions give it) is
      // no character a page can show: it prints as the non-breaking hyphen of Unicode.
      QString shown = displayOf(s, valueOf(ev, s), format);
      if (shown.contains(QChar(0x1E))) shown.replace(QChar(0x1E), QChar(0x2011));
      out += shown;
    } catch (const expr::Error& e) {
      throw Error(e.message(), s.text);
    }
  }
  return out;
}

// One master band with what prints around it.
struct Chain {
  std::vector<const Band*> headers;
  const Band* master = nullptr;
  std::vector<const Band*> details;
  std::vector<const Band*> footers;  // per header, nullptr when it has none
};

bool isDataBand(const Band& b) { return b.type == BandType::MasterData || b.type == BandType::DetailData; }

// ---- totals

const QSet<QString>& totalNames() {
  static const QSet<QString> names{QStringLiteral("SUM"), QStringLiteral("COUNT"), QStringLiteral("AVG"), QStringLiteral("MIN"),
                                   QStringLiteral("MAX")};
  return names;
}

enum class TotalKind { Sum, Count, Avg, Min, Max };
constexpr int kRunningTotal = 2;  // the flag of the third argument: never reset

// One total of a footer: the values of an expression over the records of a data band since
// the last reset.
struct Total {
  TotalKind kind = TotalKind::Sum;
  QString expression;  // empty: COUNT of the records themselves
  bool plain = false;  // not a variable's name (see Segment)
  const Band* source = nullptr;
  const Band* footer = nullptr;       // where it prints
  const Band* resetHeader = nullptr;  // a group footer's: starts again with each group
  bool perPage = false;               // a page footer's: starts again with each page
  bool running = false;

  qint64 count = 0;
  bool integral = true;
  qint64 whole = 0;
  double sum = 0, carry = 0;  // compensated: a long column of kopecks stays exact
  expr::Value extreme;

  void reset() {
    count = 0;
    integral = true;
    whole = 0;
    sum = carry = 0;
    extreme = {};
  }

  void addFloat(double d) {
    if (integral) {
      integral = false;
      sum = static_cast<double>(whole);
      carry = 0;
    }
    const double t = sum + d;
    carry += std::fabs(sum) >= std::fabs(d) ? (sum - t) + d : (d - t) + sum;
    sum = t;
  }

  void add(const expr::Value& v) {
    if (expression.isEmpty()) {
      ++count;
      return;
    }
    if (v.isNull()) return;
    ++count;
    switch (kind) {
      case TotalKind::Count: return;
      case TotalKind::Min:
        if (extreme.isNull() || expr::compare(v, extreme) < 0) extreme = v;
        return;
      case TotalKind::Max:
        if (extreme.isNull() || expr::compare(v, extreme) > 0) extreme = v;
        return;
      default: break;
    }
    qint64 w = 0;
    if (v.type() == expr::Type::Integer && integral && !__builtin_add_overflow(whole, v.rawInt(), &w)) {
      whole = w;
      return;
    }
    addFloat(v.type() == expr::Type::Integer ? static_cast<double>(v.rawInt()) : v.toFloat());
  }

  expr::Value value() const {
    switch (kind) {
      case TotalKind::Count: return expr::Value::integer(count);
      case TotalKind::Min:
      case TotalKind::Max: return extreme;
      case TotalKind::Sum: return integral ? expr::Value::integer(whole) : expr::Value::number(sum + carry);
      case TotalKind::Avg:
        if (count == 0) return {};
        return expr::Value::number((integral ? static_cast<double>(whole) : sum + carry) / static_cast<double>(count));
    }
    return {};
  }
};

QString totalKey(const QString& name, const QStringList& args) { return name + u'(' + args.join(QChar(0x1F)) + u')'; }

// ---- a band on its way to the page

// An object of a band being printed: evaluated, its place relative to the band.
struct Piece {
  ReportObject object;
  bool grows = false;  // a stretching text: it is as high as its text needs
  double need = 0;
  double margin = 0;  // kept above and below its lines, as in its design
  size_t index = 0;   // in its band
  // A stretching text: all of its text, where the part still to print begins (the object's text
  // is set to that part when it is put on its page) and that part's lines as far as a page
  // needs them, so that a text cut over many pages is laid out about once.
  QString full;
  qsizetype from = 0;
  TextLines lines;
};

// Measures a stretching text from where it stands, as far as a page with `room` needs.
void measure(Piece& p, double room) {
  p.lines = TextLines(p.object, p.full, p.from, room);
  p.need = p.lines.height() + p.margin;
}

constexpr double kEps = 1e-6;

bool besides(const QRectF& a, const QRectF& b) { return a.left() < b.right() - kEps && b.left() < a.right() - kEps; }

// Stretching texts take the height their text needs (those of one row, same top and height,
// the tallest of them); whatever lies under a text that grew, overlapping it across, moves down
// by as much. Returns the band's height: it grows by what its lowest object grew.
double arrange(std::vector<Piece>& pieces, double height) {
  const size_t n = pieces.size();
  std::vector<QRectF> design(n);
  std::vector<double> target(n);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    design[i] = pieces[i].object.rect.normalized();
    target[i] = pieces[i].grows ? std::max(design[i].height(), pieces[i].need) : design[i].height();
    any = any || pieces[i].grows;
  }
  if (!any) return height;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (pieces[i].grows && pieces[j].grows && std::fabs(design[i].top() - design[j].top()) < 1e-3 &&
          std::fabs(design[i].height() - design[j].height()) < 1e-3)
        target[i] = std::max(target[i], target[j]);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return design[a].top() < design[b].top(); });
  std::vector<double> shift(n, 0);
  double designBottom = 0, finalBottom = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    for (size_t m = 0; m < k; ++m) {
      const size_t j = order[m];
      if (design[j].bottom() <= design[i].top() + 1e-3 && besides(design[i], design[j]))
        shift[i] = std::max(shift[i], shift[j] + target[j] - design[j].height());
    }
    designBottom = std::max(designBottom, design[i].bottom());
    finalBottom = std::max(finalBottom, design[i].top() + shift[i] + target[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    QRectF& r = pieces[i].object.rect;
    r.translate(0, shift[i]);
    if (pieces[i].grows) r.setHeight(target[i]);
  }
  return height + std::max(0.0, finalBottom - designBottom);
}

// Where a band that does not fit in `room` is cut: no object crosses the cut but stretching
// texts, which are cut between their lines.
double cutPoint(const std::vector<Piece>& pieces, double room) {
  double cut = room;
  for (bool moved = true; moved;) {
    moved = false;
    for (const Piece& p : pieces) {
      const QRectF r = p.object.rect.normalized();
      if (r.top() >= cut - kEps || r.bottom() <= cut + kEps) continue;
      if (p.grows && (p.from >= p.full.size() || p.lines.fitting(0, cut - r.top()) > 0)) continue;
      cut = r.top();
      moved = true;
    }
  }
  return cut;
}

QString withoutLastBreak(QString text) {
  if (text.endsWith(u'\n')) text.chop(1);
  return text;
}

// Keeps in `pieces` what lies above the cut and returns the rest, moved up by the cut: a text
// across it keeps its lines that fit and passes on the others, measured for a page of `room`.
std::vector<Piece> cutAt(std::vector<Piece>& pieces, double cut, double room) {
  std::vector<Piece> first, rest;
  for (Piece& p : pieces) {
    const QRectF r = p.object.rect.normalized();
    if (r.bottom() <= cut + kEps) {
      first.push_back(std::move(p));
    } else if (r.top() >= cut - kEps) {
      p.object.rect.translate(0, -cut);
      p.grows = false;
      rest.push_back(std::move(p));
    } else {
      const qsizetype fits = p.lines.end(p.lines.fitting(0, cut - r.top()));
      Piece next = p;
      p.object.text = withoutLastBreak(p.full.mid(p.from, fits));
      p.object.rect.setHeight(cut - r.top());
      p.grows = false;
      p.full = QString();
      p.from = 0;
      p.lines = {};
      first.push_back(std::move(p));
      next.from += fits;
      next.object.rect = QRectF(r.left(), 0, r.width(), r.bottom() - cut);
      measure(next, room);
      rest.push_back(std::move(next));
    }
  }
  pieces = std::move(first);
  return rest;
}

class Preparer {
 public:
  Preparer(const Layout& layout, const Environment& env) : layout_(layout), ev_(env.datasets, env.owner) {
    for (const Variable& v : layout.variables) ev_.setVariable(v.name, rewritePageNames(v.expression));
    for (const Variable& v : env.variables) ev_.setVariable(v.name, rewritePageNames(v.expression));
    ev_.userFunction = env.userFunction;
    ev_.functionOverride = [this](const QString& name, expr::Args& args, expr::Value& result) { return total(name, args, result); };
    double now = env.now;
    if (now == 0) {
      const QDateTime t = QDateTime::currentDateTime();
      now = QDate(1899, 12, 30).daysTo(t.date()) + t.time().msecsSinceStartOfDay() / 86400000.0;
    }
    ev_.setNow(now);
    ev_.setVariable(kPageVar, QStringLiteral("0"));
    ev_.setVariable(kLineVar, QStringLiteral("0"));
    ev_.setVariable(kTotalVar, QStringLiteral("0"));
    structure();
    for (const Band& b : layout_.bands) {
      std::vector<Memo>& memos = memos_[&b];
      for (const ReportObject& o : b.objects) {
        memos.push_back(o.kind == ObjectKind::CheckBox ? Memo{{{rewritePageNames(o.text.trimmed()), true}}} : splitMemo(o.text));
        if (o.kind == ObjectKind::Text && o.stretch) growing_.insert(&b);
      }
      for (Memo& m : memos)
        for (Segment& seg : m.segments) seg.plain = seg.expression && !ev_.hasVariable(seg.text);
      if (!b.condition.isEmpty()) {
        Segment& c = conditions_[&b];
        c.text = rewritePageNames(b.condition);
        c.expression = true;
        c.plain = !ev_.hasVariable(c.text);
      }
    }
    findTotals();
    for (Total& t : totals_) t.plain = !ev_.hasVariable(t.expression);
    // a stretching text that shows a total needs the totals even when only pages are counted
    for (const Total& t : totals_) gatherWhenCounting_ = gatherWhenCounting_ || growing_.contains(t.footer);
  }

  // One copy of the report, appended to out; the number of its pages. A count of the pages
  // alone (measureOnly) evaluates only what decides the heights: no page gets objects.
  int run(PreparedReport& out, int totalPages, bool measureOnly = false) {
    out_ = &out;
    measureOnly_ = measureOnly;
    firstPage_ = static_cast<int>(out.pages.size());
    ev_.setVariable(kTotalVar, QString::number(totalPages));
    for (Total& t : totals_) t.reset();
    newPage();
    if (title_) printBand(*title_);
    if (pageHeader_) printBand(*pageHeader_);
    fresh_ = true;
    for (const Chain& c : chains_) runChain(c);
    if (summary_) printBand(*summary_);
    finishPage();
    return static_cast<int>(out.pages.size()) - firstPage_;
  }

  expr::Dataset* dataset(const QString& alias, const Band& band) {
    expr::Dataset* ds = ev_.findDataset(alias);
    if (!ds)
      throw Error(QStringLiteral("Неизвестный набор данных %1 (полоса %2)").arg(alias, band.name), {}, band.name);
    if (!ds->isOpen()) throw Error(QStringLiteral("Набор данных %1 закрыт (полоса %2)").arg(alias, band.name), {}, band.name);
    return ds;
  }

 private:
  void structure() {
    std::vector<const Band*> pending;
    for (const Band& b : layout_.bands) {
      switch (b.type) {
        case BandType::ReportTitle: title_ = &b; break;
        case BandType::PageHeader: pageHeader_ = &b; break;
        case BandType::PageFooter: pageFooter_ = &b; break;
        case BandType::ReportSummary: summary_ = &b; break;
        case BandType::GroupHeader: pending.push_back(&b); break;
        case BandType::MasterData: {
          Chain c;
          c.headers = pending;
          c.footers.assign(pending.size(), nullptr);
          c.master = &b;
          pending.clear();
          chains_.push_back(std::move(c));
          break;
        }
        case BandType::DetailData:
          if (chains_.empty()) throw Error(QStringLiteral("Полоса %1: нет полосы данных 1 уровня перед ней").arg(b.name), {}, b.name);
          chains_.back().details.push_back(&b);
          break;
        case BandType::GroupFooter: {
          bool found = false;
          for (Chain& c : chains_)
            for (size_t i = 0; i < c.headers.size(); ++i)
              if (c.headers[i]->name.compare(b.group, Qt::CaseInsensitive) == 0) {
                c.footers[i] = &b;
                found = true;
              }
          if (!found) throw Error(QStringLiteral("Полоса %1: не найден заголовок группы \"%2\"").arg(b.name, b.group), {}, b.name);
          break;
        }
      }
    }
    if (!pending.empty())
      throw Error(QStringLiteral("Полоса %1: нет полосы данных 1 уровня после заголовка группы").arg(pending.front()->name), {},
                  pending.front()->name);
  }

  // ---- totals

  const Band* bandNamed(const QString& name) const {
    const QString n = name.trimmed();
    for (const Band& b : layout_.bands)
      if (!n.isEmpty() && b.name.compare(n, Qt::CaseInsensitive) == 0) return &b;
    return nullptr;
  }

  // SUM, AVG and COUNT are totals in any form; MIN and MAX with one value are the language's own.
  bool isTotal(const QString& name, const QStringList& args) const {
    if (name != u"MIN" && name != u"MAX") return true;
    return args.size() == 1 || args.size() == 3 || (args.size() == 2 && bandNamed(args[1]));
  }

  // Every total the footers name, found before the first record: their values gather while the
  // data bands print.
  void findTotals() {
    for (const Band& b : layout_.bands) {
      if (b.type != BandType::GroupFooter && b.type != BandType::ReportSummary && b.type != BandType::PageFooter) continue;
      const std::vector<Memo>& memos = memos_[&b];
      for (size_t i = 0; i < b.objects.size(); ++i)
        for (const Segment& s : memos[i].segments) {
          if (!s.expression) continue;
          for (const expr::Evaluator::CallSite& call : ev_.callsIn(s.text, totalNames())) {
            if (!isTotal(call.name, call.args)) continue;
            const QString key = totalKey(call.name, call.args);
            if (totalIndex_.contains({&b, key})) continue;
            try {
              totals_.push_back(makeTotal(b, call.name, call.args));
            } catch (const Error& e) {
              throw Error(QStringLiteral("%1 (объект %2)").arg(e.message(), b.objects[i].name), s.text, b.objects[i].name);
            }
            totalIndex_[{&b, key}] = totals_.size() - 1;
            bySource_[totals_.back().source].push_back(totals_.size() - 1);
          }
        }
    }
  }

  Total makeTotal(const Band& footer, const QString& name, const QStringList& args) {
    Total t;
    static const std::pair<const char*, TotalKind> kinds[] = {
        {"SUM", TotalKind::Sum}, {"COUNT", TotalKind::Count}, {"AVG", TotalKind::Avg}, {"MIN", TotalKind::Min}, {"MAX", TotalKind::Max}};
    for (const auto& [n, k] : kinds)
      if (name == QLatin1String(n)) t.kind = k;
    // COUNT(), COUNT(band[, flags]), COUNT(expression[, band[, flags]]); the others need the expression
    qsizetype next = 0;
    if (t.kind == TotalKind::Count && (args.isEmpty() || bandNamed(args[0]))) {
      if (!args.isEmpty()) t.source = bandNamed(args[0]);
      next = args.isEmpty() ? 0 : 1;
    } else {
      if (args.isEmpty() || args[0].isEmpty()) throw Error(QStringLiteral("Итогу %1 не указано выражение").arg(name));
      t.expression = args[0];
      next = 1;
      if (args.size() > 1) {
        t.source = bandNamed(args[1]);
        if (!t.source) throw Error(QStringLiteral("В итоге %1 не найдена полоса %2").arg(name, args[1]));
        next = 2;
      }
    }
    if (args.size() > next + 1) throw Error(QStringLiteral("У итога %1 лишние аргументы").arg(name));
    if (args.size() == next + 1) {
      bool ok = false;
      const int flags = args[next].trimmed().toInt(&ok);
      if (!ok || flags < 0) throw Error(QStringLiteral("Неверные флаги итога %1: %2").arg(name, args[next]));
      t.running = flags & kRunningTotal;
    }
    if (t.source && !isDataBand(*t.source))
      throw Error(QStringLiteral("Итог %1 считается по полосе данных, а %2 ею не является").arg(name, t.source->name));
    if (footer.type == BandType::GroupFooter) {
      for (const Chain& c : chains_)
        for (size_t i = 0; i < c.footers.size(); ++i)
          if (c.footers[i] == &footer) {
            t.resetHeader = c.headers[i];
            if (!t.source) t.source = c.master;
          }
    }
    t.footer = &footer;
    t.perPage = footer.type == BandType::PageFooter;
    if (!t.source && !chains_.empty()) t.source = chains_.front().master;
    if (!t.source) throw Error(QStringLiteral("Нет полосы данных для итога %1").arg(name));
    return t;
  }

  bool total(const QString& name, expr::Args& args, expr::Value& result) {
    if (!totalNames().contains(name)) return false;
    QStringList texts;
    for (int i = 0; i < args.count(); ++i) texts << args.text(i);
    if (!isTotal(name, texts)) return false;
    const auto it = totalIndex_.find({current_, totalKey(name, texts)});
    if (it == totalIndex_.end())
      throw expr::Error(QStringLiteral("Итог %1 печатается только в подвале группы, подвале отчета или нижнем колонтитуле").arg(name));
    result = totals_[it->second].value();
    return true;
  }

  void gather(const Band& band) {
    if (measureOnly_ && !gatherWhenCounting_) return;
    const auto it = bySource_.find(&band);
    if (it == bySource_.end()) return;
    current_ = &band;
    for (size_t i : it->second) {
      Total& t = totals_[i];
      try {
        t.add(t.expression.isEmpty() ? expr::Value() : t.plain ? ev_.evaluate(t.expression) : ev_.calc(t.expression));
      } catch (const expr::Error& e) {
        throw Error(QStringLiteral("%1 (итог по полосе %2)").arg(e.message(), band.name), t.expression, band.name);
      }
    }
  }

  void resetTotals(const Band* header, bool page) {
    for (Total& t : totals_)
      if (!t.running && ((header && t.resetHeader == header) || (page && t.perPage))) t.reset();
  }

  // ---- pages

  double limit() const {
    return layout_.page.height - layout_.page.bottom - (pageFooter_ ? pageFooter_->height : 0);
  }
  // the most a band may take on a page
  double pageRoom() const { return limit() - layout_.page.top; }

  void newPage() {
    if (out_->pages.size() >= kMaxPages) throw Error(QStringLiteral("Слишком много страниц в отчете"));
    PreparedPage p;
    p.width = layout_.page.width;
    p.height = layout_.page.height;
    // pages of a report hold much the same number of objects
    if (!measureOnly_ && !out_->pages.empty()) p.objects.reserve(out_->pages.back().objects.size() + 16);
    out_->pages.push_back(std::move(p));
    y_ = layout_.page.top;
    ev_.setVariable(kPageVar, QString::number(out_->pages.size() - firstPage_));
    resetTotals(nullptr, true);
  }

  void finishPage() {
    if (pageFooter_) {
      y_ = layout_.page.height - layout_.page.bottom - pageFooter_->height;
      std::vector<Piece> pieces = places(*pageFooter_);
      evaluate(*pageFooter_, pieces, true);
      arrange(pieces, pageFooter_->height);
      evaluate(*pageFooter_, pieces, false);
      put(pieces);
    }
  }

  void breakPage() {
    finishPage();
    newPage();
    if (pageHeader_) printBand(*pageHeader_);
    fresh_ = true;
  }

  // The band at the current height: whole when it fits, else on the next page, or, when it
  // may split or does not fit even an empty page, as much as fits and the rest further on.
  // Each expression is evaluated once (a function may count): the stretching texts first, for
  // the band's height, the others once it is known where the band begins.
  void printBand(const Band& band) {
    const bool pageBand = &band == pageHeader_ || &band == title_;
    if (!pageBand && !fresh_ && band.newPage) breakPage();
    // counting pages: a band of fixed height needs its objects only where it is cut
    std::vector<Piece> pieces;
    bool unplaced = measureOnly_ && !growing_.contains(&band);
    if (!unplaced) pieces = places(band);
    evaluate(band, pieces, true);
    double height = arrange(pieces, band.height);
    bool evaluated = false;
    while (!pageBand) {
      const double room = limit() - y_;
      if (height <= room + kEps) break;
      if (!fresh_ && !band.split) {
        breakPage();
        continue;
      }
      if (unplaced) pieces = places(band);
      unplaced = false;
      const double cut = room > kEps ? cutPoint(pieces, room) : 0;
      if (cut <= kEps) {
        if (fresh_) break;  // nothing fits even an empty page: it runs over the bottom
        breakPage();
        continue;
      }
      if (!evaluated) evaluate(band, pieces, false);
      evaluated = true;
      std::vector<Piece> rest = cutAt(pieces, cut, pageRoom());
      put(pieces);
      breakPage();
      pieces = std::move(rest);
      height = arrange(pieces, height - cut);
    }
    if (!evaluated) evaluate(band, pieces, false);
    put(pieces);
    y_ += height;
    if (!pageBand) fresh_ = false;
    if (isDataBand(band)) gather(band);
  }

  // The band's objects where they stand, not yet evaluated. Counting pages needs them only
  // where stretching texts decide the height or a band is cut.
  std::vector<Piece> places(const Band& band) {
    std::vector<Piece> pieces;
    pieces.reserve(band.objects.size());
    for (size_t i = 0; i < band.objects.size(); ++i) {
      const ReportObject& o = band.objects[i];
      Piece& p = pieces.emplace_back();
      p.object = o;
      p.grows = o.kind == ObjectKind::Text && o.stretch;
      p.index = i;
      p.object.stretch = false;
    }
    return pieces;
  }

  // Evaluates the stretching texts (and measures them) or the other objects; when only
  // counting pages, the other objects are left as they are.
  void evaluate(const Band& band, std::vector<Piece>& pieces, bool growing) {
    if (measureOnly_ && !growing) return;
    if (growing && !growing_.contains(&band)) return;
    current_ = &band;
    std::vector<Memo>& memos = memos_[&band];
    for (Piece& piece : pieces) {
      if (piece.grows != growing) continue;
      const ReportObject& o = band.objects[piece.index];
      Memo& memo = memos[piece.index];
      ReportObject& p = piece.object;
      try {
        switch (o.kind) {
          case ObjectKind::Text: p.text = expandMemo(ev_, memo, o.text, o.format); break;
          case ObjectKind::CheckBox: {
            const expr::Value v = memo.segments[0].text.isEmpty() ? expr::Value() : valueOf(ev_, memo.segments[0]);
            p.text = (!v.isNull() && v.toBool()) ? QStringLiteral("1") : QStringLiteral("0");
            break;
          }
          case ObjectKind::Barcode:
            p.text = expandMemo(ev_, memo, o.text, {}).trimmed();
            barcodeModules(p.barcodeType, p.text);  // refuses a code it cannot draw
            break;
          default: break;
        }
        if (piece.grows) {
          // a text that needs more lines grows by them: the room around its lines stays
          if (memo.margin < 0) memo.margin = std::max(0.0, o.rect.height() - textHeight(o, QStringLiteral("X")));
          piece.margin = memo.margin;
          piece.full = p.text;
          piece.from = 0;
          measure(piece, pageRoom());
        }
      } catch (const Error& e) {
        throw Error(QStringLiteral("%1 (объект %2)").arg(e.message(), o.name), e.expression().isEmpty() ? o.text : e.expression(), o.name);
      } catch (const expr::Error& e) {
        throw Error(QStringLiteral("%1 (объект %2)").arg(e.message(), o.name), o.text, o.name);
      }
    }
  }

  void put(std::vector<Piece>& pieces) {
    if (measureOnly_) return;
    PreparedPage& page = out_->pages.back();
    for (Piece& piece : pieces) {
      if (piece.from > 0 && !piece.full.isNull()) piece.object.text = piece.full.mid(piece.from);
      piece.object.rect.translate(layout_.page.left, y_);
      page.objects.push_back(std::move(piece.object));
    }
  }

  expr::Value condition(const Band& b) {
    const auto it = conditions_.find(&b);
    if (it == conditions_.end()) return {};  // no condition: the group never changes
    try {
      return valueOf(ev_, it->second);
    } catch (const expr::Error& e) {
      throw Error(QStringLiteral("%1 (полоса %2)").arg(e.message(), b.name), b.condition, b.name);
    }
  }

  void setLine(int line) { ev_.setVariable(kLineVar, QString::number(line)); }

  void printRecord(const Chain& c, int line) {
    setLine(line);
    printBand(*c.master);
    for (const Band* d : c.details) {
      if (d->dataset.isEmpty()) {
        setLine(1);
        printBand(*d);
        continue;
      }
      expr::Dataset* dds = dataset(d->dataset, *d);
      int n = 0;
      for (dds->first(); !dds->eof(); dds->next()) {
        setLine(++n);
        printBand(*d);
      }
    }
  }

  void footers(const Chain& c, size_t from) {
    for (size_t i = c.headers.size(); i-- > from;)
      if (c.footers[i]) printBand(*c.footers[i]);
  }
  void headers(const Chain& c, size_t from) {
    for (size_t i = from; i < c.headers.size(); ++i) {
      resetTotals(c.headers[i], false);
      printBand(*c.headers[i]);
    }
  }

  void runChain(const Chain& c) {
    if (c.master->dataset.isEmpty()) {
      headers(c, 0);
      printRecord(c, 1);
      footers(c, 0);
      return;
    }
    expr::Dataset* ds = dataset(c.master->dataset, *c.master);
    ds->first();
    if (ds->eof()) return;
    auto values = [&] {
      std::vector<expr::Value> v;
      for (const Band* h : c.headers) v.push_back(condition(*h));
      return v;
    };
    std::vector<expr::Value> current = values();
    headers(c, 0);
    for (int line = 1;; ++line) {
      printRecord(c, line);
      const int mark = ds->bookmark();
      ds->next();
      if (ds->eof()) {
        // next() stays on the last record, so the footers see it
        footers(c, 0);
        return;
      }
      std::vector<expr::Value> next = values();
      size_t changed = 0;
      while (changed < next.size() && expr::equal(next[changed], current[changed])) ++changed;
      if (changed < next.size()) {
        // footers show the group that ends: its last record
        const int nextMark = ds->bookmark();
        ds->gotoBookmark(mark);
        footers(c, changed);
        ds->gotoBookmark(nextMark);
        headers(c, changed);
        current = std::move(next);
      }
    }
  }

  const Layout& layout_;
  expr::Evaluator ev_;
  PreparedReport* out_ = nullptr;
  int firstPage_ = 0;
  double y_ = 0;
  bool fresh_ = true;  // nothing but the page's header printed on the page yet
  bool measureOnly_ = false;
  bool gatherWhenCounting_ = false;
  const Band* title_ = nullptr;
  const Band* pageHeader_ = nullptr;
  const Band* pageFooter_ = nullptr;
  const Band* summary_ = nullptr;
  const Band* current_ = nullptr;  // the band whose expressions are being evaluated
  std::vector<Chain> chains_;
  std::unordered_map<const Band*, std::vector<Memo>> memos_;
  std::unordered_map<const Band*, Segment> conditions_;  // group headers' conditions, PAGE# and LINE# renamed
  QSet<const Band*> growing_;
  std::vector<Total> totals_;
  std::map<std::pair<const Band*, QString>, size_t> totalIndex_;
  std::unordered_map<const Band*, std::vector<size_t>> bySource_;
};

}  // namespace

QString displayText(const expr::Value& value, const QString& format) {
  if (value.isNull()) return {};
  if (!format.isEmpty()) {
    if (value.type() == expr::Type::Date) return expr::formatDateTime(format, value.toDate());
    if (value.type() == expr::Type::Integer || value.type() == expr::Type::Float) return expr::formatFloat(format, value.toFloat());
  }
  return expr::textOf(value);
}

QString expandText(expr::Evaluator& ev, const QString& text, const QString& format) {
  if (!text.contains(u'[')) return text;
  return expandMemo(ev, splitMemo(text), text, format);
}

std::vector<expr::FunctionInfo> totalFunctions() {
  const QString cat = QStringLiteral("Итоговые");
  auto info = [&cat](const char* name, const char* description) {
    return expr::FunctionInfo{QLatin1String(name), cat, QString::fromUtf8(description), {}};
  };
  return {
      info("SUM", "SUM(<Выражение>[, <Полоса данных>[, 2]])"),
      info("COUNT", "COUNT([<Полоса данных>]) или COUNT(<Выражение>[, <Полоса данных>[, 2]])"),
      info("AVG", "AVG(<Выражение>[, <Полоса данных>[, 2]])"),
      info("MIN", "MIN(<Выражение>[, <Полоса данных>[, 2]])"),
      info("MAX", "MAX(<Выражение>[, <Полоса данных>[, 2]])"),
  };
}

PreparedReport prepare(const Layout& layout, const Environment& env, const PrepareOptions& options) {
  Preparer p(layout, env);
  const bool twoPasses = mentionsTotalPages(layout, env);
  PreparedReport out;
  if (options.perRecordDataset.isEmpty()) {
    int total = 0;
    if (twoPasses) {
      PreparedReport first;
      total = p.run(first, 0, true);
    }
    p.run(out, total);
    return out;
  }
  Band probe;
  probe.name = options.perRecordDataset;
  expr::Dataset* ds = p.dataset(options.perRecordDataset, probe);
  for (ds->first(); !ds->eof(); ds->next()) {
    const int mark = ds->bookmark();
    int total = 0;
    if (twoPasses) {
      PreparedReport first;
      total = p.run(first, 0, true);
      ds->gotoBookmark(mark);
    }
    p.run(out, total);
    ds->gotoBookmark(mark);
  }
  return out;
}

void Report::loadFromFile(const QString& file) {
  Layout loaded = loadLayout(file);
  layout = std::move(loaded);
  prepared = {};
  fileName = file;
}

void Report::saveToFile(const QString& file) {
  saveLayout(layout, file);
  fileName = file;
}

void Report::loadPreparedReport(const QString& file) { prepared = loadPrepared(file); }
void Report::savePreparedReport(const QString& file) const { savePrepared(prepared, file); }

void Report::prepareReport() {
  prepared = {};
  prepared = prepare(layout, environment, options);
}

void Report::clear() {
  environment.variables.clear();
  layout = {};
  prepared = {};
  options = {};
  fileName.clear();
}

}  // namespace report
