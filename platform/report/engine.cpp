#include "platform/report/engine.h"

#include <QDateTime>

#include <cmath>
#include <map>

#include "platform/report/barcode.h"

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

expr::Value calcWithPageNames(expr::Evaluator& ev, const QString& text) { return ev.calc(rewritePageNames(text)); }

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

// One master band with what prints around it.
struct Chain {
  std::vector<const Band*> headers;
  const Band* master = nullptr;
  std::vector<const Band*> details;
  std::vector<const Band*> footers;  // per header, nullptr when it has none
};

class Preparer {
 public:
  Preparer(const Layout& layout, const Environment& env) : layout_(layout), ev_(env.datasets, env.owner) {
    for (const Variable& v : layout.variables) ev_.setVariable(v.name, rewritePageNames(v.expression));
    for (const Variable& v : env.variables) ev_.setVariable(v.name, rewritePageNames(v.expression));
    ev_.userFunction = env.userFunction;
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
  }

  // One copy of the report, appended to out; the number of its pages.
  int run(PreparedReport& out, int totalPages) {
    out_ = &out;
    firstPage_ = static_cast<int>(out.pages.size());
    ev_.setVariable(kTotalVar, QString::number(totalPages));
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

  double limit() const {
    return layout_.page.height - layout_.page.bottom - (pageFooter_ ? pageFooter_->height : 0);
  }

  void newPage() {
    if (out_->pages.size() >= kMaxPages) throw Error(QStringLiteral("Слишком много страниц в отчете"));
    PreparedPage p;
    p.width = layout_.page.width;
    p.height = layout_.page.height;
    out_->pages.push_back(std::move(p));
    y_ = layout_.page.top;
    ev_.setVariable(kPageVar, QString::number(out_->pages.size() - firstPage_));
  }

  void finishPage() {
    if (pageFooter_) {
      y_ = layout_.page.height - layout_.page.bottom - pageFooter_->height;
      place(*pageFooter_);
    }
  }

  void breakPage() {
    finishPage();
    newPage();
    if (pageHeader_) printBand(*pageHeader_);
    fresh_ = true;
  }

  void printBand(const Band& band) {
    const bool pageBand = &band == pageHeader_ || &band == title_;
    if (!pageBand && !fresh_ && (band.newPage || y_ + band.height > limit() + 1e-6)) breakPage();
    place(band);
    if (!pageBand) fresh_ = false;
  }

  // The band's objects at the current height, their expressions evaluated.
  void place(const Band& band) {
    PreparedPage& page = out_->pages.back();
    for (const ReportObject& o : band.objects) {
      ReportObject p = o;
      p.rect.translate(layout_.page.left, y_);
      try {
        switch (o.kind) {
          case ObjectKind::Text: p.text = expandText(ev_, o.text, o.format); break;
          case ObjectKind::CheckBox: {
            const expr::Value v = calcWithPageNames(ev_, o.text.trimmed());
            p.text = (!v.isNull() && v.toBool()) ? QStringLiteral("1") : QStringLiteral("0");
            break;
          }
          case ObjectKind::Barcode:
            p.text = expandText(ev_, o.text, {}).trimmed();
            barcodeModules(p.barcodeType, p.text);  // refuses a code it cannot draw
            break;
          default: break;
        }
      } catch (const Error& e) {
        throw Error(QStringLiteral("%1 (объект %2)").arg(e.message(), o.name), e.expression().isEmpty() ? o.text : e.expression(), o.name);
      } catch (const expr::Error& e) {
        throw Error(QStringLiteral("%1 (объект %2)").arg(e.message(), o.name), o.text, o.name);
      }
      page.objects.push_back(std::move(p));
    }
    y_ += band.height;
  }

  expr::Value condition(const Band& b) {
    try {
      return calcWithPageNames(ev_, b.condition);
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
    for (size_t i = from; i < c.headers.size(); ++i) printBand(*c.headers[i]);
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
  const Band* title_ = nullptr;
  const Band* pageHeader_ = nullptr;
  const Band* pageFooter_ = nullptr;
  const Band* summary_ = nullptr;
  std::vector<Chain> chains_;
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
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(u'[', i);
    if (open < 0) {
      out += QStringView(text).mid(i);
      break;
    }
    out += QStringView(text).mid(i, open - i);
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
    if (close < 0)
      throw Error(QStringLiteral("Не закрыта скобка в тексте \"%1\"").arg(text.left(200)), text.mid(open, 200));
    const QString expression = text.mid(open + 1, close - open - 1);
    try {
      out += displayText(calcWithPageNames(ev, expression.trimmed()), format);
    } catch (const expr::Error& e) {
      throw Error(e.message(), expression);
    }
    i = close + 1;
  }
  return out;
}

PreparedReport prepare(const Layout& layout, const Environment& env, const PrepareOptions& options) {
  Preparer p(layout, env);
  const bool twoPasses = mentionsTotalPages(layout, env);
  PreparedReport out;
  if (options.perRecordDataset.isEmpty()) {
    int total = 0;
    if (twoPasses) {
      PreparedReport first;
      total = p.run(first, 0);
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
      total = p.run(first, 0);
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
