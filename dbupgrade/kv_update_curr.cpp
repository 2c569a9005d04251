/*
 * Moves a database from the currency ids of its CURRENCY table to those of DIR_CURR. A mapping is
 * proposed from the old codes, gaps are left to the upgrader's mapper, and migrateCurrencies
 * rewrites the price, payment and rate columns by the result. copyOldRates then carries
 * CURRENCYRATE over into CR; it needs the ids already rewritten, because it skips rates whose
 * currency is not in DIR_CURR. applyCurrencyMapFile fills the same mapping rows from a text file.
 */
#include "dbupgrade/kv_update_curr.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <map>
#include <tuple>

#include "platform/codec/cp1251.h"

namespace dbupgrade {

namespace {
// Doubles apostrophes so that a code containing one stays inside its SQL literal: A'B becomes
// 'A''B'.
QString lit(QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\''; }

QString idList(const std::vector<int>& ids) {
  QStringList parts;
  for (int id : ids) parts << QString::number(id);
  return parts.join(u',');
}
}  // namespace

// Zero and negative ids both count as unmapped; an empty list counts as mapped.
bool allCurrenciesMapped(const std::vector<CurrencyMapRow>& rows) {
  for (const CurrencyMapRow& r : rows)
    if (r.newId <= 0) return false;
  return true;
}

bool CurrencyProposal::complete() const { return allCurrenciesMapped(rows); }

CurrencyProposal proposeCurrencyMapping(db::Connection& c) {
  CurrencyProposal p;
  {
    db::Query q(c);
    // is_enabled only affects the order: currencies that are not enabled remain valid choices.
    q.setSql(QStringLiteral("select * from dir_curr order by is_enabled desc, name, abbr"));
    q.open();
    for (q.first(); !q.eof(); q.next())
      p.choices.push_back({q.value(QStringLiteral("ID")).toInt(),
                           q.value(QStringLiteral("ABBR")).toString() + u' ' + q.value(QStringLiteral("NAME")).toString()});
  }
  db::Query q(c);
  q.setSql(QStringLiteral("select * from currency"));
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    CurrencyMapRow row;
    row.oldId = q.value(QStringLiteral("ID")).toInt();
    row.code = q.value(QStringLiteral("CODE")).toString();
    // The old national currency is the rouble whatever its code: 643 (the redenominated
    // rouble, hidden and without rates) would leave every rouble price without a rate.
    const QString code = row.code.trimmed();
    // 810 is set without looking it up; migrateCurrencies stops later if DIR_CURR has no such id.
    if (code == QStringLiteral("РУБ") || code == QStringLiteral("RUB")) {
      row.newId = 810;
    } else {
      // A code equal to an ABBR takes that row's id. DM falls back to 276 only when this lookup
      // finds nothing usable; other codes keep newId 0, which makes the proposal incomplete.
      const QVariant n = c.scalar(QStringLiteral("select id from dir_curr where abbr=") + lit(row.code));
      if (!db::isNull(n) && n.toInt() >= 1)
        row.newId = n.toInt();
      else if (code == QStringLiteral("DM"))
        row.newId = 276;
    }
    p.rows.push_back(row);
  }
  return p;
}

// Every check comes before the first UPDATE, so a refused mapping leaves the tables untouched. It
// must run once only: after 1 -> 840 and 840 -> 978, a second pass would take the rows that came
// from 1 on to 978.
void migrateCurrencies(Upgrader& u) {
  CurrencyProposal p = proposeCurrencyMapping(u.connection());
  const QString cancelled = QStringLiteral("Не указаны соответствия валют");
  if (!p.complete()) {
    const CurrencyMapper& ask = u.currencyMapper();
    // A missing mapper, a cancel, and a mapper that returns true but leaves a row unmapped all end
    // the step the same way.
    if (!ask || !ask(p.rows, p.choices) || !allCurrenciesMapped(p.rows)) throw db::Error(cancelled);
  }
  // Ids are checked again here because the mapper may return any number and the proposal sets 810
  // and 276 unchecked.
  QSet<int> known;
  for (const CurrencyChoice& ch : p.choices) known.insert(ch.id);
  std::map<int, std::vector<int>> oldByNew;
  for (const CurrencyMapRow& r : p.rows) {
    if (!known.contains(r.newId))
      throw db::Error(QStringLiteral("Валюте %1 (код %2) сопоставлена отсутствующая валюта %3").arg(r.code).arg(r.oldId).arg(r.newId));
    oldByNew[r.newId].push_back(r.oldId);
  }
  // Merging is allowed but cannot be undone from the data afterwards, hence the warning.
  for (const auto& [newId, olds] : oldByNew)
    if (olds.size() > 1)
      u.logWarning(QStringLiteral("Старые валюты %1 сопоставлены одной валюте %2 и объединяются в неё.")
                       .arg(idList(olds))
                       .arg(newId));

  // One statement per column, every row rewritten by the value it had before: a chain such
  // as 1 -> 840 and 840 -> 978 moves the rows of 1 to 840 and those of 840 to 978, never on.
  QString cases, changed;
  std::vector<int> olds;
  for (const CurrencyMapRow& r : p.rows) {
    if (r.oldId == r.newId) continue;
    cases += QStringLiteral(" WHEN %1 THEN %2").arg(r.oldId).arg(r.newId);
    olds.push_back(r.oldId);
  }
  // With nothing to change, the CASE would have no WHEN and the IN list would be empty, which is
  // not valid SQL.
  if (olds.empty()) return;
  const struct {
    const char* table;
    const char* column;
  } targets[] = {{"MAINBASE", "IN_PRICE_CURR_ID"}, {"MAINBASE", "OUT_PRICE_CURR_ID"}, {"MAINBASE", "SALE_PRICE_CURR_ID"},
                 {"PAYMENTS", "CURR_ID"},          {"CURRENCYRATE", "IN_ID"},         {"CURRENCYRATE", "OUT_ID"}};
  for (const auto& t : targets) {
    const QString col = QLatin1String(t.column);
    // The CASE has no ELSE and would give NULL for an unlisted id; the WHERE with the same ids
    // keeps such rows out.
    u.runSql(QStringLiteral("UPDATE %1 SET %2=CASE %2%3 END WHERE %2 IN (%4)")
                 .arg(QLatin1String(t.table), col, cases, idList(olds)));
  }
}

void copyOldRates(Upgrader& u) {
  QSet<int> known;
  {
    db::Query q(u.connection());
    q.setSql(QStringLiteral("SELECT ID FROM DIR_CURR"));
    q.open();
    for (q.first(); !q.eof(); q.next()) known.insert(q.value(0).toInt());
  }
  struct Rate {
    QDateTime at;
    QVariant value;
  };
  // By pair and day; a later time of day wins, and of two rates at the same moment the one
  // read later.
  std::map<std::tuple<int, int, QDate>, Rate> kept;
  int truncated = 0;
  auto describe = [](const QVariant& in, const QVariant& out, const QVariant& at, const QVariant& value) {
    return QStringLiteral("%1 -> %2 на %3: %4")
        .arg(db::isNull(in) ? QStringLiteral("NULL") : in.toString(),
             db::isNull(out) ? QStringLiteral("NULL") : out.toString(),
             db::isNull(at) ? QStringLiteral("NULL") : at.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
             db::isNull(value) ? QStringLiteral("NULL") : QString::number(value.toDouble(), 'g', 17));
  };
  db::Query q(u.connection());
  // Ascending date order is what lets a later rate overwrite an earlier one below. At the same
  // moment and pair, RATE_VALUE decides, so of 30 and 31 the 31 is kept.
  q.setSql(QStringLiteral("SELECT IN_ID, OUT_ID, RATE_DATE, RATE_VALUE FROM CURRENCYRATE "
                          "ORDER BY RATE_DATE, IN_ID, OUT_ID, RATE_VALUE"));
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    const QVariant in = q.value(0), out = q.value(1), at = q.value(2), value = q.value(3);
    const QString what = describe(in, out, at, value);
    // Must precede the toInt calls, which would turn NULL into id 0.
    if (db::isNull(in) || db::isNull(out) || db::isNull(at)) {
      u.logWarning(QStringLiteral("Курс не перенесён (нет валюты или даты): ") + what);
      continue;
    }
    if (!known.contains(in.toInt()) || !known.contains(out.toInt())) {
      u.logWarning(QStringLiteral("Курс не перенесён (валюты нет в справочнике): ") + what);
      continue;
    }
    if (in.toInt() == out.toInt()) {
      u.logWarning(QStringLiteral("Курс не перенесён (валюта к самой себе): ") + what);
      continue;
    }
    const QDateTime moment = at.toDateTime();
    // Counts rates that are replaced later as well, so the total can exceed the number of rows
    // written with a shortened date.
    if (moment.time() != QTime(0, 0)) ++truncated;
    const auto key = std::make_tuple(in.toInt(), out.toInt(), moment.date());
    auto found = kept.find(key);
    if (found != kept.end()) {
      // The warning names the rate being displaced, not the one just read, so it has to be built
      // before the entry is overwritten. With 09:00 and 15:00 on one day, the 09:00 rate is
      // reported.
      u.logWarning(QStringLiteral("Курс не перенесён (на этот день уже есть более поздний): ") +
                   describe(in, out, QVariant(found->second.at), found->second.value));
      found->second = {moment, value};
      continue;
    }
    kept.emplace(key, Rate{moment, value});
  }
  if (truncated > 0)
    u.logWarning(QStringLiteral("У %1 курсов отброшено время суток: курс хранится на день.").arg(truncated));
  // The inserts share one transaction, committed only after the last of them.
  db::Transaction t(u.connection());
  for (const auto& [key, rate] : kept) {
    const auto& [in, out, day] = key;
    // Seventeen significant digits let a double be read back unchanged. The final true keeps these
    // statements out of the log.
    u.runSql(QStringLiteral("INSERT INTO CR (IN_ID, OUT_ID, RATE_DATE, RATE) VALUES (%1, %2, '%3', %4)")
                 .arg(in)
                 .arg(out)
                 .arg(day.toString(QStringLiteral("dd.MM.yyyy")))
                 .arg(db::isNull(rate.value) ? QStringLiteral("NULL") : QString::number(rate.value.toDouble(), 'g', 17)),
             true);
  }
  t.commit();
}

// Changes rows in place as it reads, so on failure the lines before the faulty one have already
// been applied. True means that each line was understood, not that every currency is mapped;
// allCurrenciesMapped tells that. If an old id is repeated, its last line wins.
bool applyCurrencyMapFile(const QString& path, std::vector<CurrencyMapRow>& rows,
                          const std::vector<CurrencyChoice>& choices, QString& error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Не удалось открыть файл ") + path;
    return false;
  }
  const QByteArray bytes = f.readAll();
  // The file may be in UTF-8 or, as other files of the dealership, in Windows-1251.
  QString text = QString::fromUtf8(bytes);
  // Bytes that are not valid UTF-8 decode to replacement characters, which is the sign to read the
  // file as Windows-1251.
  if (text.contains(QChar::ReplacementCharacter)) text = cp1251::decode(bytes);
  // "1 840", "1=840" and "1 ; 840" all split into the same two parts.
  static const QRegularExpression separators(QStringLiteral("[\\s=;]+"));
  int lineNo = 0;
  for (QString line : text.split(u'\n')) {
    ++lineNo;
    const qsizetype hash = line.indexOf(u'#');
    if (hash >= 0) line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    const QStringList parts = line.split(separators, Qt::SkipEmptyParts);
    bool ok = false;
    // The old currency is given by its numeric id, not its CODE. With other than two parts ok
    // stays false, so the line is rejected.
    const int oldId = parts.size() == 2 ? parts[0].toInt(&ok) : 0;
    if (!ok) {
      error = QStringLiteral("%1, строка %2: ожидается «старый_код новая_валюта»").arg(path).arg(lineNo);
      return false;
    }
    int newId = parts[1].toInt(&ok);
    // A number is taken as a DIR_CURR id and must be among the choices.
    if (ok) {
      ok = false;
      for (const CurrencyChoice& ch : choices) ok = ok || ch.id == newId;
    } else {
      // An abbreviation names the choice whose text begins with it.
      int found = 0;
      for (const CurrencyChoice& ch : choices)
        if (ch.text.section(u' ', 0, 0).compare(parts[1], Qt::CaseInsensitive) == 0) {
          ++found;
          newId = ch.id;
        }
      // No match means an unknown abbreviation, several an ambiguous one; both are refused rather
      // than guessed.
      ok = found == 1;
    }
    if (!ok) {
      error = QStringLiteral("%1, строка %2: валюты «%3» нет в справочнике валют (или она не однозначна)")
                  .arg(path)
                  .arg(lineNo)
                  .arg(parts[1]);
      return false;
    }
    bool matched = false;
    for (CurrencyMapRow& r : rows)
      if (r.oldId == oldId) {
        r.newId = newId;
        matched = true;
      }
    if (!matched) {
      error = QStringLiteral("%1, строка %2: старой валюты с кодом %3 нет").arg(path).arg(lineNo).arg(oldId);
      return false;
    }
  }
  return true;
}

}  // namespace dbupgrade
