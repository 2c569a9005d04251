#include "platform/sheet/refs.h"

#include <QRegularExpression>

namespace sheet {

namespace {

bool parseCell(QStringView s, CellRef& out) {
  qsizetype i = 0;
  CellRef c;
  if (i < s.size() && s[i] == u'$') c.absCol = true, ++i;
  const qsizetype colStart = i;
  while (i < s.size() && i - colStart < 4 && s[i].isLetter() && s[i].unicode() < 128) ++i;
  if (i == colStart || i - colStart > 3) return false;
  c.col = columnNumber(s.mid(colStart, i - colStart).toString());
  if (i < s.size() && s[i] == u'$') c.absRow = true, ++i;
  const qsizetype rowStart = i;
  while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) ++i;
  if (i == rowStart || i != s.size() || i - rowStart > 7) return false;
  c.row = s.mid(rowStart).toInt();
  if (c.row < 1 || c.row > kMaxRow || c.col < 1 || c.col > kMaxColumn) return false;
  out = c;
  return true;
}

bool wordChar(QChar ch) {
  return ch.isLetterOrNumber() || ch == u'_' || ch == u'.' || ch == u'$' || ch == u'\\';
}

}  // namespace

QString Ref::sheetName() const {
  QString s = prefix;
  if (s.endsWith(u'!')) s.chop(1);
  if (s.size() >= 2 && s.startsWith(u'\'') && s.endsWith(u'\'')) s = s.mid(1, s.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
  return s;
}

QString columnName(int col) {
  QString s;
  while (col > 0) {
    const int d = (col - 1) % 26;
    s.prepend(QChar(u'A' + d));
    col = (col - 1) / 26;
  }
  return s;
}

int columnNumber(const QString& s) {
  if (s.isEmpty() || s.size() > 3) return 0;
  int n = 0;
  for (QChar ch : s) {
    const QChar u = ch.toUpper();
    if (u < u'A' || u > u'Z') return 0;
    n = n * 26 + (u.unicode() - u'A' + 1);
  }
  return n;
}

QString cellName(const CellRef& c) {
  return (c.absCol ? QStringLiteral("$") : QString()) + columnName(c.col) + (c.absRow ? QStringLiteral("$") : QString()) +
         QString::number(c.row);
}

QString refText(const Ref& r) {
  return r.prefix + cellName(r.first) + (r.range ? u':' + cellName(r.last) : QString());
}

std::optional<Ref> parseRef(const QString& text) {
  std::optional<Ref> found;
  int count = 0;
  // One reference that covers the whole text and nothing else.
  rewriteRefs(text, [&](Ref& r) {
    ++count;
    found = r;
    return false;
  });
  if (count != 1 || refText(*found).compare(text, Qt::CaseInsensitive) != 0) return std::nullopt;
  return found;
}

QString rewriteRefs(const QString& f, const std::function<bool(Ref&)>& fn) {
  QString out;
  out.reserve(f.size() + 16);
  const qsizetype n = f.size();
  qsizetype i = 0;
  // Reads a cell at i up to the end of its word; the end, or -1.
  auto cellAt = [&](qsizetype at, CellRef& c) -> qsizetype {
    qsizetype e = at;
    while (e < n && wordChar(f[e])) ++e;
    if (e == at || (e < n && (f[e] == u'(' || f[e] == u'!'))) return -1;
    return parseCell(QStringView(f).mid(at, e - at), c) ? e : -1;
  };
  while (i < n) {
    const QChar ch = f[i];
    if (ch == u'"') {  // a text literal, "" inside
      qsizetype e = i + 1;
      while (e < n) {
        if (f[e] == u'"') {
          if (e + 1 < n && f[e + 1] == u'"') {
            e += 2;
            continue;
          }
          ++e;
          break;
        }
        ++e;
      }
      out += QStringView(f).mid(i, e - i);
      i = e;
      continue;
    }
    if (ch == u'[') {  // external books and table columns are left alone
      qsizetype e = f.indexOf(u']', i);
      e = e < 0 ? n : e + 1;
      out += QStringView(f).mid(i, e - i);
      i = e;
      continue;
    }
    if (ch != u'\'' && !wordChar(ch)) {
      out += ch;
      ++i;
      continue;
    }
    // A word (or a quoted sheet name), maybe a sheet prefix, then maybe a reference.
    qsizetype e = i;
    if (ch == u'\'') {
      ++e;
      while (e < n) {
        if (f[e] == u'\'') {
          if (e + 1 < n && f[e + 1] == u'\'') {
            e += 2;
            continue;
          }
          ++e;
          break;
        }
        ++e;
      }
    } else {
      while (e < n && wordChar(f[e])) ++e;
    }
    Ref r;
    qsizetype cellStart = i;
    if (e < n && f[e] == u'!') {
      r.prefix = f.mid(i, e + 1 - i);
      cellStart = e + 1;
    } else if (ch == u'\'') {
      out += QStringView(f).mid(i, e - i);
      i = e;
      continue;
    }
    qsizetype end = cellAt(cellStart, r.first);
    if (end < 0) {
      const qsizetype stop = r.prefix.isEmpty() ? e : cellStart;
      out += QStringView(f).mid(i, stop - i);
      i = stop;
      continue;
    }
    r.last = r.first;
    if (end < n && f[end] == u':') {
      CellRef second;
      const qsizetype end2 = cellAt(end + 1, second);
      if (end2 >= 0) {
        r.last = second;
        r.range = true;
        end = end2;
      }
    }
    if (fn(r))
      out += refText(r);
    else
      out += QStringView(f).mid(i, end - i);
    i = end;
  }
  return out;
}

}  // namespace sheet
