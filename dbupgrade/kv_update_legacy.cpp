// The 7.x family: five small steps up to 7.3, then the conversion of a 7.3 database into
// the first database of the 2004 family.
//
// Firebird 3 keeps its system tables read-only, so what the 7.x program did by writing RDB$
// rows is done here by DDL: columns are widened by ALTER ... TYPE, constraints by ALTER TABLE
// ... DROP CONSTRAINT, generators by DROP GENERATOR, and only where the object exists, since
// not every installation of those years had all of them.
//
// Real 7.x data holds what the program of those years never checked: free text where a
// number belongs, two-digit years, payments of reserved cars, objects an installation added
// itself. Nothing of it is lost: what converts is converted, the rest stays empty or as it
// was, and every such row is named in a warning of the log.

#include "dbupgrade/kv_update_legacy.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "core/helpers/kv_tools.h"
#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_update.h"

namespace dbupgrade {

namespace {

// Doubles the quotes inside the text so that it can stand in a statement as a literal: д'Арк
// becomes 'д''Арк'. A null text gives '', not NULL, so a caller that wants NULL has to write the
// word itself.
QString lit(QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\''; }
// Firebird reads a date with dots as day, month, year, whatever the locale of the machine.
QString dateLit(const QDate& d) { return u'\'' + d.toString(QStringLiteral("dd.MM.yyyy")) + u'\''; }
// Fifteen significant digits drop the binary tail of a sum: 0.1 + 0.2 is written as 0.3. The
// decimal separator is a point in each locale, as SQL needs it.
QString num(double v) { return QString::number(v, 'g', 15); }
// COLLATE has to come last in a column definition, so nothing such as a DEFAULT can be appended to
// this text; contragents() therefore spells out its flag columns itself.
QString vc(int n) { return QStringLiteral("VARCHAR(%1) COLLATE PXW_CYRL").arg(n); }

const QString kRestored = QStringLiteral("Восстановлен при автоматическом обновлении");

// The working state of one legacy step: the upgrader, the progress arithmetic and short forms of
// the statements the steps repeat. runLegacyStep() makes a new one for each step, so the counters
// begin at zero. add(), drop(), rename() and retype() send their statement whatever the database
// holds, while dropIndex(), dropGenerator() and dropTable() look in the system tables first and do
// nothing when the object is absent.
class Conv {
 public:
  explicit Conv(Upgrader& u) : u_(u) {}

  Upgrader& u() { return u_; }
  db::Connection& c() { return u_.connection(); }
  void sql(const QString& s) { u_.runSql(s); }
  void quiet(const QString& s) { u_.runSql(s, true); }
  // One group of statements done. Spread over more advances, the groups fill the step's
  // share of the bar evenly.
  void tick() {
    ++groups_;
    // Multiplying before dividing spreads the remainder. With 78 groups and 195 advances the first
    // group brings the target to 195 / 78 = 2 and the second to 390 / 78 = 5, so groups move the
    // bar by two and three in turn and the last one lands on 195. The minimum holds the bar there
    // if more groups follow. Without a plan each group is one advance.
    const int target = groupsPlanned_ > 0 ? std::min(advances_, groups_ * advances_ / groupsPlanned_) : groups_;
    while (ticks_ < target) advance();
  }
  // Belongs before the first tick(): the groups already counted are not reset, so a later call
  // would make the bar jump or stand still.
  void spread(int groups, int advances) {
    groupsPlanned_ = groups;
    advances_ = advances;
  }
  // The one place where ticks_ grows, which keeps ticks() equal to the number of stepProgress()
  // calls this object has made.
  void advance() {
    u_.stepProgress();
    ++ticks_;
  }
  int ticks() const { return ticks_; }
  QVariant value(const QString& s) { return u_.value(s); }
  // A null result converts to 0, so a query without a row counts as nothing found.
  int count(const QString& s) { return value(s).toInt(); }
  void warn(const QString& text) { u_.logWarning(text); }

  // Firebird stores unquoted names in upper case, so the table and the column must be given that
  // way here and in the checks below. The padding blanks of the system columns do not matter to
  // the comparison.
  bool hasColumn(const QString& table, const QString& column) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' AND "
                                "RDB$FIELD_NAME='%2'")
                     .arg(table, column)) > 0;
  }
  // RDB$RELATIONS lists views beside tables, so a view of that name also gives true.
  bool hasRelation(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='%1'").arg(name)) > 0;
  }
  bool hasIndex(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME='%1'").arg(name)) > 0;
  }
  bool hasGenerator(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME='%1'").arg(name)) > 0;
  }
  bool hasProcedure(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='%1'").arg(name)) > 0;
  }

  void add(const QString& table, const QString& column, const QString& type) {
    sql(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(table, column, type));
  }
  void drop(const QString& table, const QString& column) {
    sql(QStringLiteral("ALTER TABLE %1 DROP %2").arg(table, column));
  }
  void drops(const QString& table, const QStringList& columns) {
    for (const QString& c : columns) drop(table, c);
  }
  // The data, the type and the position of the column stay; whatever runs afterwards must use the
  // new name. Much of the order in update80() follows from this.
  void rename(const QString& table, const QString& from, const QString& to) {
    sql(QStringLiteral("ALTER TABLE %1 ALTER %2 TO %3").arg(table, from, to));
  }
  void retype(const QString& table, const QString& column, const QString& type) {
    sql(QStringLiteral("ALTER TABLE %1 ALTER %2 TYPE %3").arg(table, column, type));
  }
  void dropIndex(const QString& name) {
    if (hasIndex(name)) sql(QStringLiteral("DROP INDEX ") + name);
  }
  void dropGenerator(const QString& name) {
    if (hasGenerator(name)) sql(QStringLiteral("DROP GENERATOR ") + name);
  }
  void dropTable(const QString& name) {
    if (hasRelation(name)) sql(QStringLiteral("DROP TABLE ") + name);
  }
  // The name is built from both arguments, so SELID of USERSEL gives IDX_USERSEL_SELID, and the
  // same pair can be indexed once only. Table and column together must fit the 31 characters
  // Firebird 3 allows for a name.
  void index(const QString& table, const QString& column) {
    sql(QStringLiteral("CREATE INDEX IDX_%1_%2 ON %1 (%2)").arg(table, column));
  }
  // A generator moves outside transaction control: a conversion that rolls back leaves a gap in
  // the ids but does not hand out the same id twice.
  int newId(const QString& generator) {
    return value(QStringLiteral("SELECT GEN_ID(%1,1) FROM RDB$DATABASE").arg(generator)).toInt();
  }
  // A row-by-row conversion in one transaction, its statements not echoed.
  void loop(const QString& topic, const std::function<void()>& body) {
    // The commit is reached only when the body returns normally, so an exception on one row leaves
    // this function before the topic's work is committed.
    u_.logLine(QStringLiteral("Обновление информации по ") + topic + QStringLiteral("..."));
    db::Transaction t(c());
    body();
    t.commit();
  }

  int carId = 0;  // the sold car the holder conversion handles, for the error text
  // The BUYER row made from OPTIONS. ownFirm() sets it, and cleanAndMerge() reads it to keep that
  // row from being merged into a customer of the same name, so the two must run in this order.
  int ownFirm = 0;

 private:
  Upgrader& u_;
  int ticks_ = 0;
  int groups_ = 0;
  // Zero means no plan: tick() then moves the bar by exactly one, which is what the small 7.x
  // steps count on.
  int groupsPlanned_ = 0;
  int advances_ = 0;
};

// Rows of a query as lists of values.
std::vector<QVariantList> rows(db::Connection& c, const QString& sql,
                               const std::vector<std::pair<QString, QVariant>>& params = {}) {
  // The whole result is read into memory before the caller sees the first row. The loops can
  // therefore update or delete in the table they walk through without disturbing an open cursor.
  // Parameters are bound by name, which spares the caller the quoting.
  db::Query q(c);
  q.setSql(sql);
  for (const auto& p : params) q.setParam(p.first, p.second);
  q.open();
  std::vector<QVariantList> out;
  for (q.first(); !q.eof(); q.next()) {
    QVariantList row;
    for (int i = 0; i < q.fieldCount(); ++i) row << q.value(i);
    out.push_back(row);
  }
  return out;
}

// Together with lit() this turns a NULL into '' when the value is written back. Where the
// difference between the two matters, the caller has to test isNull() itself, as passportMatch in
// holders() does.
QString text(const QVariant& v) { return db::isNull(v) ? QString() : v.toString(); }

// ---------------------------------------------------------------------------------------
// The 7.x steps

void setVersionQD(Conv& s, const QString& version) {
  // Each 7.x step calls this last, after its other statements, so the version text names a step
  // whose changes have already been sent. There is no condition: OPTIONS is treated as a table of
  // one row.
  s.sql(QStringLiteral("UPDATE OPTIONS SET VERSIONQD=") + lit(version));
}

// Six columns and the version make seven advances, the number legacyTicks() gives for this step. A
// statement added here needs that number raised too. The same holds for the four steps below.
bool update71_01_00(Conv& s) {
  for (const char* sql : {"ALTER TABLE MAINBASE ADD PARTSNO VARCHAR( 10 ) COLLATE PXW_CYRL",
                          "ALTER TABLE MAINBASE ADD COMPLECTNO VARCHAR( 10 ) COLLATE PXW_CYRL",
                          "ALTER TABLE MAINBASE ADD MAKEVER VARCHAR( 10 ) COLLATE PXW_CYRL",
                          "ALTER TABLE MAINBASE ADD COMPLECTCERTNO VARCHAR( 20 ) COLLATE PXW_CYRL",
                          "ALTER TABLE MAINBASE ADD COMPLECTCERTDATE DATE",
                          "ALTER TABLE OPTIONS ADD PSCERT VARCHAR( 10 ) COLLATE PXW_CYRL"}) {
    s.sql(QString::fromUtf8(sql));
    s.tick();
  }
  setVersionQD(s, QStringLiteral("7.1.1.0"));
  s.tick();
  return true;
}

// Nine single statements, three new columns, fourteen price columns and the version make the 27
// advances of this step.
bool update71_01_01(Conv& s) {
  // Widening keeps the column's character set and collation.
  s.retype(QStringLiteral("OPTIONS"), QStringLiteral("BOSS"), QStringLiteral("VARCHAR(70)"));
  s.tick();
  s.retype(QStringLiteral("OPTIONS"), QStringLiteral("BUCHGALTER"), QStringLiteral("VARCHAR(70)"));
  s.tick();
  // An organisation without an organisation address keeps the address it has.
  s.sql(QStringLiteral("UPDATE BUYER SET ADDRESS=ADDRESSOFORG WHERE WHOORG=\"T\" AND ADDRESSOFORG<>''"));
  s.tick();
  // The column can go only after the update above has read it. That update skips empty and NULL
  // organisation addresses alike, since NULL <> '' is not true.
  s.sql(QStringLiteral("ALTER TABLE BUYER DROP ADDRESSOFORG"));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE MAINBASE DROP COMPLECTCERTNO"));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE MAINBASE DROP COMPLECTCERTDATE"));
  s.tick();
  s.sql(QStringLiteral("INSERT INTO PrintParams VALUES (6,0,0)"));
  s.tick();
  s.retype(QStringLiteral("MAINBASE"), QStringLiteral("MEDIATOR"), QStringLiteral("VARCHAR(255)"));
  s.tick();
  s.retype(QStringLiteral("DOG_KP"), QStringLiteral("BPERSONNAME"), QStringLiteral("VARCHAR(255)"));
  s.tick();
  for (const char* column : {"BPASSPORT", "SADDR", "BADDR"}) {
    s.sql(QStringLiteral("ALTER TABLE DOG_KP ADD %1 VARCHAR(255) COLLATE PXW_CYRL").arg(QLatin1String(column)));
    s.tick();
  }
  for (const char* column : {"MAINBASE.JPRICESALE", "CLIENTMONEY.SUMM", "DOG_KP.PRICE", "MAINBASE.PRICESALE",
                             "MAINBASE.PRICEIN", "MAINBASE.SUMMCHARGE", "MAINBASE.SUMMREAL", "MAINBASE.SUMMCASH",
                             "MAINBASE.SUMMMONEY", "MAINBASE.SUMMVECSEL", "MAINBASE.SUMMOTHER", "MAINBASE.SUMMNEED",
                             "POSTBALANCE.SUMM", "PRICE.PRICE"}) {
    // An entry is TABLE.COLUMN, so MAINBASE.PRICEIN gives the two arguments of one ALTER. PRICEIN,
    // PRICESALE and JPRICESALE reach priceColumns() as doubles because of this.
    const QStringList parts = QString::fromLatin1(column).split(u'.');
    s.sql(QStringLiteral("ALTER TABLE %1 ALTER %2 TYPE  DOUBLE PRECISION").arg(parts[0], parts[1]));
    s.tick();
  }
  setVersionQD(s, QStringLiteral("7.1.1.1"));
  s.tick();
  return true;
}

bool update71_02_02(Conv& s) {
  // The two updates follow the columns they fill; rows already in the table would otherwise keep
  // NULL for both.
  for (const char* sql : {"ALTER TABLE PRINTPARAMS ADD ZX DOUBLE PRECISION", "ALTER TABLE PRINTPARAMS ADD ZY DOUBLE PRECISION",
                          "UPDATE PRINTPARAMS SET ZX = 1", "UPDATE PRINTPARAMS SET ZY = 1"}) {
    s.sql(QString::fromLatin1(sql));
    s.tick();
  }
  setVersionQD(s, QStringLiteral("7.1.2.2"));
  s.tick();
  return true;
}

bool update71_02_03(Conv& s) {
  s.sql(QStringLiteral("ALTER TABLE OPTIONS ALTER PSCERT TYPE VARCHAR(50)"));
  s.tick();
  setVersionQD(s, QStringLiteral("7.1.2.3"));
  s.tick();
  return true;
}

// Two tables with five columns each and the version make eleven advances. The columns of BUYER go
// on into CONTRAGENTS, three of them under the names NDS_CERT_NO, REG_CERT_NO and ID_CODE.
bool update703(Conv& s) {
  const QStringList columns = {QStringLiteral("KPP VARCHAR(20)"), QStringLiteral("MFO VARCHAR( 50 )"),
                               QStringLiteral("NUMBERCERTIFICATENDS VARCHAR( 50 )"),
                               QStringLiteral("NUMBERCERTIFICATEREGISTRATION VARCHAR( 50 )"),
                               QStringLiteral("IDENTIFICATIONCODE VARCHAR( 50 )")};
  for (const char* table : {"BUYER", "OPTIONS"})
    for (const QString& c : columns) {
      s.sql(QStringLiteral("ALTER TABLE %1 ADD %2 COLLATE PXW_CYRL").arg(QLatin1String(table), c));
      s.tick();
    }
  setVersionQD(s, QStringLiteral("7.3.1.0"));
  s.tick();
  return true;
}

// ---------------------------------------------------------------------------------------
// The conversion: helpers

// Objects an installation added itself (views, triggers) refer to columns that the
// conversion renames or drops. They go first; their text stays in the log.
void dropForeignObjects(Conv& s) {
  for (int pass = 0; pass < 10; ++pass) {
    // A row with view BLR is a view; tables have none. The list is read again on each pass because
    // the drops of the last pass may have freed others. If view A reads view B, B waits until A is
    // gone. The tenth pass stops waiting and tries whatever is left.
    const auto views = rows(s.c(), QStringLiteral("SELECT TRIM(RDB$RELATION_NAME), RDB$VIEW_SOURCE FROM RDB$RELATIONS "
                                                  "WHERE RDB$VIEW_BLR IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG,0)=0"));
    if (views.empty()) break;
    bool progress = false;
    for (const QVariantList& v : views) {
      // A view another view reads goes on a later pass.
      if (s.count(QStringLiteral("SELECT COUNT(*) FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='%1' AND "
                                 "RDB$DEPENDENT_NAME<>'%1' AND RDB$DEPENDENT_TYPE=1")
                      .arg(v[0].toString())) > 0 &&
          pass < 9)
        continue;
      // Logged before the drop, so the source stands in the log even if the drop fails.
      s.warn(QStringLiteral("Представление %1 не входит в структуру программы и удалено при обновлении. Его текст:\n%2")
                 .arg(v[0].toString(), text(v[1]).trimmed()));
      s.sql(QStringLiteral("DROP VIEW ") + v[0].toString());
      progress = true;
    }
    // A pass that dropped nothing would be followed by one that reads the same list, so the loop
    // ends.
    if (!progress) break;
  }
  // Read only after the views, since the triggers of a view disappear with it. The triggers listed
  // in RDB$CHECK_CONSTRAINTS are how Firebird implements CHECK; they belong to their constraint
  // and are left to it.
  const auto triggers = rows(s.c(), QStringLiteral("SELECT TRIM(T.RDB$TRIGGER_NAME), TRIM(T.RDB$RELATION_NAME), "
                                                   "T.RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS T WHERE "
                                                   "COALESCE(T.RDB$SYSTEM_FLAG,0)=0 AND NOT EXISTS (SELECT * FROM "
                                                   "RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME=T.RDB$TRIGGER_NAME) "
                                                   "ORDER BY 1"));
  for (const QVariantList& t : triggers) {
    s.warn(QStringLiteral("Триггер %1 (таблица %2) не входит в структуру программы и удален при обновлении. Его "
                          "текст:\n%3")
               .arg(t[0].toString(), t[1].toString(), text(t[2]).trimmed()));
    s.sql(QStringLiteral("DROP TRIGGER ") + t[0].toString());
  }
}

// Works like the view loop, with dependency type 5 for procedures. update80() has dropped the
// procedures it knows by name before calling this, so what is found here came from elsewhere and
// is logged with its text. A procedure that calls itself does not count as its own obstacle.
void dropOtherProcedures(Conv& s) {
  for (int pass = 0; pass < 10; ++pass) {
    const auto procs = rows(s.c(), QStringLiteral("SELECT TRIM(RDB$PROCEDURE_NAME), RDB$PROCEDURE_SOURCE FROM "
                                                  "RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 ORDER BY 1"));
    if (procs.empty()) return;
    bool progress = false;
    for (const QVariantList& p : procs) {
      const QString name = p[0].toString();
      if (s.count(QStringLiteral("SELECT COUNT(*) FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='%1' AND "
                                 "RDB$DEPENDENT_NAME<>'%1' AND RDB$DEPENDENT_TYPE=5")
                      .arg(name)) > 0 &&
          pass < 9)
        continue;
      s.warn(QStringLiteral("Процедура %1 не входит в структуру программы и удалена при обновлении. Ее текст:\n%2")
                 .arg(name, text(p[1]).trimmed()));
      s.sql(QStringLiteral("DROP PROCEDURE ") + name);
      progress = true;
    }
    if (!progress) return;
  }
}

// Integrity rests with the program from here on. Key columns that a new database leaves
// nullable lose the NOT NULL their key required.
void dropConstraints(Conv& s) {
  // These two columns keep their NOT NULL although their keys are dropped; the other key columns
  // lose it below.
  const QStringList keepNotNull = {QStringLiteral("WORKERS.ID"), QStringLiteral("STRICTDOCS.ID")};
  // The order matters: a foreign key rests on a primary or unique key of another table, and
  // Firebird refuses to drop that key while the reference exists.
  for (const char* type : {"FOREIGN KEY", "PRIMARY KEY", "UNIQUE"}) {
    const auto list = rows(s.c(), QStringLiteral("SELECT TRIM(C.RDB$RELATION_NAME), TRIM(C.RDB$CONSTRAINT_NAME), "
                                                 "TRIM(C.RDB$INDEX_NAME) FROM RDB$RELATION_CONSTRAINTS C JOIN "
                                                 "RDB$RELATIONS R ON R.RDB$RELATION_NAME=C.RDB$RELATION_NAME WHERE "
                                                 "C.RDB$CONSTRAINT_TYPE='%1' AND COALESCE(R.RDB$SYSTEM_FLAG,0)=0 "
                                                 "ORDER BY 1,2")
                                      .arg(QLatin1String(type)));
    // The columns are noted before the drop, because the index and its segments vanish with the
    // constraint. The NOT NULL is removed only afterwards, since a primary key requires it as long
    // as it exists.
    QStringList keyColumns;
    for (const QVariantList& c : list) {
      if (QLatin1String(type) != QLatin1String("FOREIGN KEY"))
        for (const QVariantList& seg :
             rows(s.c(), QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME='%1'")
                             .arg(c[2].toString())))
          keyColumns << c[0].toString() + u'.' + seg[0].toString();
      s.sql(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(c[0].toString(), c[1].toString()));
    }
    for (const QString& key : keyColumns) {
      if (keepNotNull.contains(key)) continue;
      // An entry such as MAINBASE.ID is cut at the first dot into table and column.
      const QString table = key.section(u'.', 0, 0), column = key.section(u'.', 1);
      if (s.count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' AND "
                                 "RDB$FIELD_NAME='%2' AND RDB$NULL_FLAG=1")
                      .arg(table, column)) > 0)
        s.sql(QStringLiteral("ALTER TABLE %1 ALTER %2 DROP NOT NULL").arg(table, column));
    }
    s.u().reconnect();
  }
}

// A whole number at the start of a free text: "4", "4 цил." give 4; the text after it makes
// a warning. Nothing convertible gives NULL.
void textToInteger(Conv& s, const QString& table, const QString& from, const QString& to, const QString& what) {
  // At most nine digits are taken, so that the number fits an INTEGER; a run of ten digits does
  // not match at all, because what follows the number must begin with something other than a
  // digit. A minus sign does not match either. For "4.5" the number is 4 and the rest ".5".
  static const QRegularExpression number(QStringLiteral("^\\s*(\\d{1,9})(?:\\s*(\\D.*))?$"));
  s.loop(QStringLiteral("автомобилям"), [&] {
    for (const QVariantList& r :
         rows(s.c(), QStringLiteral("SELECT ID, %1 FROM %2 WHERE %1 IS NOT NULL ORDER BY ID").arg(from, table))) {
      const QString t = r[1].toString();
      // A blank text says nothing, so the new column stays NULL without a warning.
      if (t.trimmed().isEmpty()) continue;
      const auto m = number.match(t);
      if (!m.hasMatch()) {
        // The values go in with one arg() call, which replaces the places in a single pass; a text
        // that itself contains %2 is therefore not expanded.
        s.warn(QStringLiteral("%1 ID=%2: %3 «%4» не является числом и оставлено пустым.")
                   .arg(table, r[0].toString(), what, t));
        continue;
      }
      if (!m.captured(2).isEmpty())
        s.warn(QStringLiteral("%1 ID=%2: из значения «%3» (%4) взято число %5.")
                   .arg(table, r[0].toString(), t, what, m.captured(1)));
      // The first group holds digits alone, so it can stand in the statement unquoted. The source
      // column is left as it is; the caller drops it after this function returns.
      s.quiet(QStringLiteral("UPDATE %1 SET %2=%3 WHERE ID=%4").arg(table, to, m.captured(1), r[0].toString()));
    }
  });
}

// The year of production: four digits within 1900 .. now + 2; two digits are read as the
// nearest year not beyond that limit. Anything else stays empty.
void productionYears(Conv& s) {
  // Four digits are tried before two, and the rest may not begin with a digit. "1998" is read as
  // four digits, "98 г." as two, while "199" and "19985" match neither way and go to the warning
  // below.
  static const QRegularExpression year(QStringLiteral("^\\s*(\\d{4}|\\d{2})(?:\\s*(\\D.*))?$"));
  const int last = QDate::currentDate().year() + 2;
  s.loop(QStringLiteral("автомобилям"), [&] {
    for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, YEAROFPRODUCTION FROM MAINBASE WHERE "
                                                            "YEAROFPRODUCTION IS NOT NULL ORDER BY ID"))) {
      const QString t = r[1].toString();
      if (t.trimmed().isEmpty()) continue;
      const QString car = r[0].toString();
      const auto m = year.match(t);
      // Stays 0 when the text does not match, and 0 fails the range check below, so unreadable
      // texts and impossible years share one warning.
      int y = 0;
      if (m.hasMatch()) {
        y = m.captured(1).toInt();
        if (m.captured(1).size() == 2) {
          // With last = 2026, "05" gives 2005 and is kept, "98" gives 2098, which is beyond the
          // limit, and becomes 1998, and "27" becomes 1927. Each reading of a two-digit year is
          // logged, since the century is an assumption.
          y += 2000;
          if (y > last) y -= 100;
          s.warn(QStringLiteral("Автомобиль ID=%1: год выпуска «%2» записан как %3.").arg(car, t).arg(y));
        } else if (!m.captured(2).isEmpty()) {
          s.warn(QStringLiteral("Автомобиль ID=%1: из года выпуска «%2» взят год %3.").arg(car, t).arg(y));
        }
      }
      // A four-digit year such as 1850 is rejected here. With text behind it, it has already
      // caused the warning above and gets this one as well.
      if (y < 1900 || y > last) {
        s.warn(QStringLiteral("Автомобиль ID=%1: год выпуска «%2» не распознан и оставлен пустым.").arg(car, t));
        continue;
      }
      s.quiet(QStringLiteral("UPDATE MAINBASE SET PROD_YEAR=%1 WHERE ID=%2").arg(y).arg(car));
    }
  });
}

// ---------------------------------------------------------------------------------------
// Counterparties

void buyerNames(Conv& s) {
  // From here on a counterparty is known by NAME alone: holders() looks it up by this column and
  // cleanAndMerge() groups by it. That is why this comes before both.
  s.sql(QStringLiteral("ALTER TABLE BUYER ADD NAME VARCHAR(250) COLLATE PXW_CYRL"));
  s.sql(QStringLiteral("UPDATE BUYER SET NAME=SHORTNAME WHERE WHOORG='F'"));
  // A row of no kind keeps its full name too.
  s.sql(QStringLiteral("UPDATE BUYER SET NAME=FULLNAME WHERE (WHOORG<>'F') OR (WHOORG IS NULL)"));
  // Both sources have been copied into NAME, each for its own kind of row.
  s.drops(QStringLiteral("BUYER"), {QStringLiteral("FULLNAME"), QStringLiteral("SHORTNAME")});
}

void buyerRoles(Conv& s) {
  s.rename(QStringLiteral("BUYER"), QStringLiteral("ADDRESS"), QStringLiteral("ADDR"));
  s.rename(QStringLiteral("BUYER"), QStringLiteral("POSTADDR"), QStringLiteral("PHYSADDR"));
  for (const QString& c : {QStringLiteral("LICNO ") + vc(30), QStringLiteral("LICGIVEN ") + vc(250),
                           QStringLiteral("LICDATEFROM DATE"), QStringLiteral("LICDATETO DATE"),
                           QStringLiteral("BOOKKEEPER ") + vc(70), QStringLiteral("BOSS ") + vc(70),
                           QStringLiteral("CTYPE ") + vc(1), QStringLiteral("PSCERT ") + vc(50)})
    s.sql(QStringLiteral("ALTER TABLE BUYER ADD ") + c);
  s.tick();
  // The order of the four updates decides, since a later one overrides an earlier one. An
  // organisation with POST='T' ends as P. A row with WHOORG='F' and POST='T' becomes P first and
  // then C, as does a row with WHOISWHO='T'. A NULL in POST leaves the role NULL unless WHOISWHO
  // sets it. contragents() turns the letters into numbers.
  s.sql(QStringLiteral("UPDATE BUYER SET CTYPE='B' WHERE POST='F'"));
  s.sql(QStringLiteral("UPDATE BUYER SET CTYPE='P' WHERE POST='T'"));
  s.sql(QStringLiteral("UPDATE BUYER SET CTYPE='C' WHERE WHOISWHO='T'"));
  s.sql(QStringLiteral("UPDATE BUYER SET CTYPE='C' WHERE (WHOORG='F') AND (POST='T')"));
  s.dropIndex(QStringLiteral("BYCONTRAGENT"));
  s.drops(QStringLiteral("BUYER"), {QStringLiteral("FAM"), QStringLiteral("IO")});
  s.tick();
}

// Moves the firm's own details from OPTIONS into a BUYER row of role S, so that the seller is a
// counterparty like the others. It needs the columns buyerRoles() has added, and it leaves
// CLIENTMONEY with the column holders() fills.
void ownFirm(Conv& s) {
  for (const char* column : {"SSORG", "SSORGFACT", "LICGIVEN"}) {
    const QString c = QLatin1String(column);
    const QString t = CollapseSpaces(text(s.value(QStringLiteral("SELECT %1 FROM OPTIONS").arg(c))).trimmed()).trimmed();
    // The text is cut to the 250 characters of the BUYER columns first and quoted afterwards; the
    // other order could cut between the two halves of a doubled quote. A NULL becomes an empty
    // text.
    s.sql(QStringLiteral("UPDATE OPTIONS SET %1=%2").arg(c, lit(t.left(250))));
  }
  s.ownFirm = s.newId(QStringLiteral("BUYER_ID"));
  // Source and target columns are paired by position, 21 on each side, and several differ in name:
  // SSORG goes to ADDR, SSORGFACT to PHYSADDR, LICVALIDITY to LICDATETO. A column added to one
  // list needs its partner at the same place in the other.
  s.sql(QStringLiteral("INSERT INTO BUYER (ID,NAME,PHONE,RS,KS,BIK,INBANK,INN,OKPO,OKONH,ADDR,PHYSADDR,LICNO,LICGIVEN,"
                       "LICDATEFROM,LICDATETO,BOOKKEEPER,BOSS,WHOORG,CTYPE,PSCERT) SELECT %1,ORGANIZATION,PHONE,RS,KS,"
                       "BIK,INBANK,INN,OKPO,OKONH,SSORG,SSORGFACT,LICNO,LICGIVEN,LICDATEOFISSUE,LICVALIDITY,BUCHGALTER,"
                       "BOSS,'T','S',PSCERT FROM OPTIONS")
            .arg(s.ownFirm));
  s.tick();
  s.drops(QStringLiteral("OPTIONS"),
          {QStringLiteral("ORGANIZATION"), QStringLiteral("PHONE"), QStringLiteral("ADDRESS"), QStringLiteral("RS"),
           QStringLiteral("KS"), QStringLiteral("BIK"), QStringLiteral("INBANK"), QStringLiteral("INN"),
           QStringLiteral("OKPO"), QStringLiteral("OKONH"), QStringLiteral("USEINVOICE"), QStringLiteral("SSORG"),
           QStringLiteral("SSORGFACT"), QStringLiteral("LICNO"), QStringLiteral("LICGIVEN"),
           QStringLiteral("LICDATEOFISSUE"), QStringLiteral("LICVALIDITY"), QStringLiteral("BUCHGALTER"),
           QStringLiteral("BOSS"), QStringLiteral("PSCERT")});
  // Filled by holders() for sold cars and by update80() for reserved ones. Rows where it is still
  // NULL when payments() runs are logged and deleted.
  s.sql(QStringLiteral("ALTER TABLE CLIENTMONEY ADD BUYER_ID INTEGER"));
  s.tick();
}

// A text cut to the width of the column it goes to; a cut is named in the log.
QString fit(Conv& s, const QString& t, int width, int car, const QString& what) {
  // The width counts characters of the bare text, before lit() adds quotes.
  if (t.size() <= width) return t;
  s.warn(QStringLiteral("Автомобиль ID=%1: %2 «%3» длиннее %4 символов и сокращен.").arg(car).arg(what, t).arg(width));
  return t.left(width);
}

// Gives each sold car a buyer and, where the holder acts through somebody, a representative. The
// holder text is looked up among the buyers. What follows depends on whether it was found, whether
// it reads as a person's name, whether the car names a mediator, and whether the text itself
// splits into an organisation and a person. Rows that have to be created carry the kRestored
// remark. Duplicates this leaves behind are the business of cleanAndMerge().
void holders(Conv& s) {
  const QString selectBuyers = QStringLiteral("SELECT ID,PASSPORTSER,PASSPORTNO FROM BUYER WHERE NAME=:NAME ORDER BY ID");
  s.loop(QStringLiteral("контрагентам"), [&] {
    for (const QVariantList& car :
         rows(s.c(), QStringLiteral("SELECT ID,JHOLDER,JHOLDERPASSSER,JHOLDERPASSNO,JHOLDERPASSGIVEN,JHOLDERADDRESS,"
                                    "MEDIATOR FROM MAINBASE WHERE SOLD='T' ORDER BY ID"))) {
      const int id = car[0].toInt();
      // runLegacyStep() puts this id into its error text. It is not cleared after the loop, so in
      // an error of a later group it names the last car handled here and not the cause.
      s.carId = id;
      const QString h = text(car[1]);
      const QVariant ser = car[2], no = car[3];
      const QString mediator = text(car[6]);
      // The text is compared as it is stored; the spaces inside names are tidied only later, in
      // cleanAndMerge(). The result is ordered by id, so front() is the oldest row of that name.
      const auto found = rows(s.c(), selectBuyers, {{QStringLiteral("NAME"), h}});

      // The address and the passport come from the car, because a holder who is not in BUYER is
      // described nowhere else. The role is B in each case; only the kind differs.
      const auto newBuyer = [&](const QString& name, bool organisation) {
        const int b = s.newId(QStringLiteral("BUYER_ID"));
        // The id goes in with the first arg() and the seven texts together with the second, so a
        // percent sign inside a name is not taken for a place to fill.
        s.quiet(QStringLiteral("INSERT INTO BUYER (ID,NAME,ADDR,PASSPORTSER,PASSPORTNO,PASSPORTGIVEN,CTYPE,WHOORG,PRIM) "
                               "VALUES (%1,%2,%3,%4,%5,%6,'B','%7',%8)")
                    .arg(b)
                    .arg(lit(name.left(250)), lit(text(car[5]).trimmed().left(250)),
                         lit(fit(s, text(ser).trimmed(), 10, id, QStringLiteral("серия паспорта"))),
                         lit(fit(s, text(no).trimmed(), 10, id, QStringLiteral("номер паспорта"))),
                         lit(text(car[4]).trimmed().left(250)), organisation ? QStringLiteral("T") : QStringLiteral("F"),
                         lit(kRestored)));
        return b;
      };
      // The passport on the car is stored for the person acting, and ORG ties that person to the
      // buyer. The texts are cut to fit the columns.
      const auto newRep = [&](int b, const QString& name) {
        const int r = s.newId(QStringLiteral("MEDIATOR_ID"));
        s.quiet(QStringLiteral("INSERT INTO MEDIATOR(ID,ORG,NAME,PASSPORTSER,PASSPORTNO,PASSPORTGIV,COMMENT) "
                               "VALUES (%1,%2,%3,%4,%5,%6,%7)")
                    .arg(r)
                    .arg(b)
                    .arg(lit(name.trimmed().left(250)), lit(text(ser).trimmed().left(10)), lit(text(no).trimmed().left(10)),
                         lit(text(car[4]).trimmed().left(250)), lit(kRestored)));
        return r;
      };
      // Gives 0 when there is no such person, since a null value converts to 0; the callers take 0
      // as the sign to create one.
      const auto findRep = [&](int b, const QString& name) {
        return s.value(QStringLiteral("SELECT ID FROM MEDIATOR WHERE (ORG = %1) AND (NAME=%2)").arg(b).arg(lit(name)))
            .toInt();
      };
      // The payments of the car get the buyer together with the car itself. Without this
      // payments() would find no buyer for them and leave them out.
      const auto linkBuyer = [&](int b) {
        s.quiet(QStringLiteral("UPDATE MAINBASE SET BUYER_ID=%1 WHERE ID=%2").arg(b).arg(id));
        s.quiet(QStringLiteral("UPDATE CLIENTMONEY SET BUYER_ID=%1 WHERE BASEID=%2").arg(b).arg(id));
      };
      // This is still an id of MEDIATOR. contragents() replaces it when the representatives move
      // to the common table.
      const auto linkRep = [&](int r) {
        s.quiet(QStringLiteral("UPDATE MAINBASE SET B_PROXY_ID=%1 WHERE ID=%2").arg(r).arg(id));
      };
      // Series and number must both agree. text() makes NULL and '' look the same, so the isNull()
      // comparisons keep them apart: a buyer with an empty number does not match a car whose
      // number is NULL. Gives the lowest matching id, or 0.
      const auto passportMatch = [&]() {
        for (const QVariantList& b : found)
          if (text(b[1]) == text(ser) && text(b[2]) == text(no) && db::isNull(b[1]) == db::isNull(ser) &&
              db::isNull(b[2]) == db::isNull(no))
            return b[0].toInt();
        return 0;
      };
      // Split of the holder into an organisation and the person acting for it.
      QString orgPart, personPart;
      bool split = false;
      // The first separator of this list that occurs in the text is used, even if another stands
      // further left. "Колхоз через бухгалтера" gives "Колхоз" and "бухгалтера". A second part
      // shorter than eight characters does not count as a person, and the search still ends there,
      // so the holder stays undivided.
      for (const QString& sep : {QStringLiteral(" через "), QStringLiteral(" ч/з "), QStringLiteral(" в лице ")}) {
        const qsizetype at = h.indexOf(sep);
        if (at < 0) continue;
        orgPart = h.left(at);
        personPart = h.mid(at + sep.size());
        split = personPart.size() >= 8;
        break;
      }
      // The organisation is looked up by its own part of the text, not by the whole holder, so two
      // cars taken by different people for one known organisation get the same buyer.
      const auto splitCase = [&] {
        const auto orgs = rows(s.c(), selectBuyers, {{QStringLiteral("NAME"), orgPart}});
        const int b = orgs.empty() ? newBuyer(orgPart, true) : orgs.front()[0].toInt();
        linkBuyer(b);
        int r = findRep(b, personPart);
        if (r == 0) r = newRep(b, personPart);
        linkRep(r);
      };
      const bool hasMediator = !mediator.trimmed().isEmpty();
      if (!found.empty()) {
        if (IsPersonName(h)) {
          // For a person the name alone is not enough. If no buyer of this name has the passport
          // of the car, a new one is created beside the existing ones.
          int b = passportMatch();
          if (b == 0) b = newBuyer(h.trimmed(), false);
          linkBuyer(b);
        } else if (hasMediator) {
          // An organisation is taken by name, the oldest row first, without comparing passports:
          // the passport on the car is the one newRep stores for its representative.
          const int b = found.front()[0].toInt();
          linkBuyer(b);
          int r = findRep(b, mediator);
          if (r == 0) r = newRep(b, mediator);
          linkRep(r);
        } else if (split) {
          splitCase();
        } else {
          // Neither a mediator nor a split, so the holder is treated as a person, as in the first
          // case.
          int b = passportMatch();
          if (b == 0) b = newBuyer(h.trimmed(), false);
          linkBuyer(b);
        }
      } else if (hasMediator) {
        const int b = newBuyer(h.trimmed(), true);
        linkBuyer(b);
        // The buyer has just been created and cannot have a representative yet, so there is
        // nothing to look for.
        linkRep(newRep(b, mediator));
      } else if (split) {
        splitCase();
      } else {
        // An unknown holder without a representative is entered as a person.
        linkBuyer(newBuyer(h.trimmed(), false));
      }
    }
  });
}

// Redirects the references from row x to row m and then deletes x; the other order would leave ids
// that point nowhere. The list covers the columns that hold BUYER ids at this point. B_PROXY_ID
// and C_PROXY_ID hold ids of MEDIATOR, and SELLER_ID and COMMITTENT_ID are filled only later. A
// column that takes buyer ids before cleanAndMerge() runs has to be added here.
void mergeInto(Conv& s, int x, int m) {
  for (const char* ref : {"MAINBASE.BUYER_ID", "MAINBASE.SUPPLIER_ID", "MAINBASE.RESWHO", "MEDIATOR.ORG",
                          "POSTBALANCE.POSTID", "CLIENTMONEY.BUYER_ID"}) {
    const QStringList p = QString::fromLatin1(ref).split(u'.');
    s.quiet(QStringLiteral("UPDATE %1 SET %2=%3 WHERE %2=%4").arg(p[0], p[1]).arg(m).arg(x));
  }
  s.quiet(QStringLiteral("DELETE FROM BUYER WHERE ID=%1").arg(x));
}

void cleanAndMerge(Conv& s) {
  s.loop(QStringLiteral("контрагентам"), [&] {
    // Must come before the grouping below, since "А  Б" with two spaces and "А Б" with one would
    // otherwise be different names. A NULL name is written back as an empty one.
    for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, NAME FROM BUYER ORDER BY ID")))
      s.quiet(QStringLiteral("UPDATE BUYER SET NAME=%1 WHERE ID=%2")
                  .arg(lit(CollapseSpaces(text(r[1]).trimmed()).trimmed()), r[0].toString()));
  });
  s.tick();
  s.loop(QStringLiteral("контрагентам"), [&] {
    for (const QVariantList& g :
         rows(s.c(), QStringLiteral("SELECT MIN(ID) AS MIN_ID,NAME,PASSPORTSER,PASSPORTNO\r\nFROM BUYER\r\nWHERE "
                                    "(WHOORG='F') AND (CTYPE='B')\r\nGROUP BY NAME,PASSPORTSER,PASSPORTNO\r\nHAVING "
                                    "COUNT(ID)>1\r\nORDER BY NAME"))) {
      // The groups are formed from buyers alone, but this query does not ask for the role, so a
      // person of another role with the same name and passport is merged into the same row. A row
      // whose series or number is NULL satisfies no equality and is not merged away.
      const auto members = rows(s.c(),
                                QStringLiteral("SELECT ID FROM BUYER WHERE (NAME=:NAME) AND (PASSPORTNO=:PASSPORTNO) AND "
                                               "(PASSPORTSER=:PASSPORTSER) AND (WHOORG='F') AND (ID<>%1) ORDER BY ID")
                                    .arg(s.ownFirm),
                                {{QStringLiteral("NAME"), text(g[1])},
                                 {QStringLiteral("PASSPORTSER"), text(g[2])},
                                 {QStringLiteral("PASSPORTNO"), text(g[3])}});
      // The member with the lowest id is the row that stays, and the others are merged into it.
      // With the ids 4, 9 and 12 the last two go and their references become 4.
      for (const QVariantList& x : members)
        if (x[0].toInt() != g[0].toInt()) mergeInto(s, x[0].toInt(), g[0].toInt());
    }
  });
  s.tick();
  s.loop(QStringLiteral("контрагентам"), [&] {
    for (const QVariantList& g :
         rows(s.c(), QStringLiteral("SELECT MIN(ID) AS MIN_ID,NAME\r\nFROM BUYER\r\nWHERE (WHOORG='T') AND "
                                    "(CTYPE='B')\r\nGROUP BY NAME\r\nHAVING COUNT(ID)>1\r\nORDER BY NAME"))) {
      // Organisations are matched by name alone. The own firm is one too, so it is left out by its
      // id: merged into a customer of the same name it would disappear as the seller.
      const auto members = rows(s.c(),
                                QStringLiteral("SELECT ID FROM BUYER WHERE (NAME=:NAME) AND (WHOORG='T') AND (ID<>%1) "
                                               "ORDER BY ID")
                                    .arg(s.ownFirm),
                                {{QStringLiteral("NAME"), text(g[1])}});
      for (const QVariantList& x : members)
        if (x[0].toInt() != g[0].toInt()) mergeInto(s, x[0].toInt(), g[0].toInt());
    }
  });
  s.tick();
  s.u().reconnect();
  // holders() was the last reader of these columns.
  s.drops(QStringLiteral("MAINBASE"), {QStringLiteral("JHOLDER"), QStringLiteral("JHOLDERADDRESS"),
                                       QStringLiteral("JHOLDERPASSSER"), QStringLiteral("JHOLDERPASSNO"),
                                       QStringLiteral("JHOLDERPASSGIVEN"), QStringLiteral("MEDIATOR")});
  s.tick();
}

// Builds CONTRAGENTS from BUYER and MEDIATOR and drops both. The rows are copied under their old
// ids, letters become numbers, representatives become rows with a parent, and the remaining
// columns get their new names. It runs after cleanAndMerge(), so only the surviving buyers are
// copied.
void contragents(Conv& s) {
  // DEFAULT has to stand before COLLATE, so vc() cannot be used for these columns.
  const QString flag = QStringLiteral("VARCHAR(1) CHARACTER SET WIN1251 DEFAULT '%1' COLLATE PXW_CYRL");
  // The places run to %11 and are filled in two calls: nine texts first, then the last two. Qt
  // reads %10 and %11 as places of their own, not as %1 followed by a digit.
  s.sql(QStringLiteral("CREATE TABLE CONTRAGENTS (ID INTEGER NOT NULL, WHOORG %1, ADDR %2, PASSPORTSER %3, PASSPORTNO %3, "
                       "PASSPORTGIVEN %2, PHONE %4, RS %5, KS %5, BIK %6, INBANK %7, INN %6, OKPO %3, OKONH %3, PRIM %2, "
                       "POST %1, DISCOUNTCARDNO %5, DISC_TYPE INTEGER DEFAULT 0, DAYOFWAIT INTEGER, PRESENCE %8, "
                       "EVIDENCE %5, PHYSADDR %2, BIRTHDAY DATE, NAME %2, LICNO %9, LICGIVEN %2, LICDATEFROM DATE, "
                       "LICDATETO DATE, BOOKKEEPER %10, BOSS %10, CTYPE %11, C_TYPE SMALLINT, P_TYPE SMALLINT, "
                       "PSCERT %4, KPP %5, MFO %4, NDS_CERT_NO %4, REG_CERT_NO %4, ID_CODE %4)")
            .arg(flag.arg(QStringLiteral("F")), vc(250), vc(10), vc(50), vc(20), vc(15), vc(150), flag.arg(QStringLiteral("T")), vc(30))
            .arg(vc(70), vc(1)));
  // One list serves both halves of the INSERT, so the columns cannot get out of step. The four
  // that change their names stand at the two places: DISC_TYPE at the first, the certificate
  // numbers and the code at the second.
  const QString common = QStringLiteral(
      "ID,WHOORG,ADDR,PASSPORTSER,PASSPORTNO,PASSPORTGIVEN,PHONE,RS,KS,BIK,INBANK,INN,OKPO,OKONH,PRIM,POST,"
      "DISCOUNTCARDNO,%1,DAYOFWAIT,PRESENCE,EVIDENCE,PHYSADDR,BIRTHDAY,NAME,LICNO,LICGIVEN,LICDATEFROM,LICDATETO,"
      "BOOKKEEPER,BOSS,CTYPE,PSCERT,KPP,MFO,%2");
  s.sql(QStringLiteral("INSERT INTO CONTRAGENTS (%1) SELECT %2 FROM BUYER")
            .arg(common.arg(QStringLiteral("DISC_TYPE"), QStringLiteral("NDS_CERT_NO,REG_CERT_NO,ID_CODE")),
                 common.arg(QStringLiteral("DISCOUNTCARDTYPE"),
                            QStringLiteral("NUMBERCERTIFICATENDS,NUMBERCERTIFICATEREGISTRATION,IDENTIFICATIONCODE"))));
  s.sql(QStringLiteral("CREATE INDEX IDX_CONTRAGENTS_ID ON CONTRAGENTS (ID)"));
  // Moves the card kinds to the ids of DIR_DISCOUNTS, where 0 is no discount and 1 to 3 are the
  // cards from DC0 to DC2. The old 0 becomes 1 and the old 2 becomes 3, while NULL or another
  // number becomes 0. One statement is enough, since each row is read once and cannot be shifted
  // twice.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET DISC_TYPE=CASE WHEN DISC_TYPE IN (0,1,2) THEN DISC_TYPE+1 ELSE 0 END"));
  s.tick();
  // A fresh connection holds no statement that still uses BUYER; with one, Firebird can refuse the
  // drop because the table is in use. The same precaution stands before the later groups of table
  // drops.
  s.u().reconnect();
  s.dropTable(QStringLiteral("BUYER"));
  // A row whose role stayed NULL in buyerRoles() gets no number here either.
  const char* roles[][2] = {{"0", "B"}, {"1", "S"}, {"2", "P"}, {"3", "C"}};
  for (const auto& r : roles)
    s.sql(QStringLiteral("UPDATE CONTRAGENTS SET C_TYPE=%1 WHERE CTYPE='%2'").arg(QLatin1String(r[0]), QLatin1String(r[1])));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET P_TYPE=0 WHERE WHOORG='T'"));
  // Kind 2 is what priceRates() and settlements() later recognise a person by.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET P_TYPE=2 WHERE WHOORG='F'"));
  s.drops(QStringLiteral("CONTRAGENTS"), {QStringLiteral("CTYPE"), QStringLiteral("WHOORG")});
  s.rename(QStringLiteral("CONTRAGENTS"), QStringLiteral("DISCOUNTCARDNO"), QStringLiteral("DISC_CARD_NO"));
  s.tick();
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("PARENT_ID"), QStringLiteral("INTEGER"));
  // Carries the old MEDIATOR id only until the proxies of the cars have been translated.
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("MM_ID"), QStringLiteral("INTEGER"));
  // The new ids come from the generator that also numbered the buyers, so representatives and
  // buyers cannot collide in the common table. If mediator 7 of buyer 12 gets the id 305, the row
  // reads ID 305, PARENT_ID 12, MM_ID 7.
  s.sql(QStringLiteral("INSERT INTO CONTRAGENTS (ID,PARENT_ID,NAME,PASSPORTSER,PASSPORTNO,PASSPORTGIVEN,PRIM,C_TYPE,"
                       "P_TYPE,MM_ID) SELECT GEN_ID(BUYER_ID,1),ORG,NAME,PASSPORTSER,PASSPORTNO,PASSPORTGIV,COMMENT,4,2,"
                       "ID FROM MEDIATOR"));
  // Needs the parents' numbers, so it stands after the roles have been converted.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET C_TYPE=5 WHERE PARENT_ID IN (SELECT ID FROM CONTRAGENTS WHERE C_TYPE=3)"));
  // A car whose proxy was 7 now gets 305. An id without a row becomes NULL. MIN makes sure that
  // the subquery gives a single value.
  s.sql(QStringLiteral("UPDATE MAINBASE SET B_PROXY_ID=(SELECT MIN(ID) FROM CONTRAGENTS WHERE MM_ID=MAINBASE.B_PROXY_ID)"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET C_PROXY_ID=(SELECT MIN(ID) FROM CONTRAGENTS WHERE MM_ID=MAINBASE.C_PROXY_ID)"));
  s.drop(QStringLiteral("CONTRAGENTS"), QStringLiteral("MM_ID"));
  s.u().reconnect();
  s.dropTable(QStringLiteral("MEDIATOR"));
  s.tick();
  const char* renames[][2] = {{"PASSPORTSER", "PASSP_SER"}, {"PASSPORTNO", "PASSP_NO"}, {"PASSPORTGIVEN", "PASSP_GIV"},
                              {"INBANK", "IN_BANK"},        {"PRIM", "COMMENT"},       {"DAYOFWAIT", "PAY_WAIT_DAYS"},
                              {"EVIDENCE", "LIC_IP_NO"},    {"PHYSADDR", "REAL_ADDR"}, {"LICNO", "LIC_NO"},
                              {"LICGIVEN", "LIC_GIV"},      {"LICDATEFROM", "LIC_DATE_1"}, {"LICDATETO", "LIC_DATE_2"},
                              {"BOSS", "DIRECTOR"},         {"PSCERT", "PS_CERT_NO"}};
  // After this loop the old names are gone; the address columns added below build on REAL_ADDR and
  // would fail before it.
  for (const auto& r : renames) {
    s.rename(QStringLiteral("CONTRAGENTS"), QLatin1String(r[0]), QLatin1String(r[1]));
    if (QLatin1String(r[1]) == QLatin1String("LIC_IP_NO"))
      s.retype(QStringLiteral("CONTRAGENTS"), QStringLiteral("LIC_IP_NO"), QStringLiteral("MY$VC50"));
  }
  s.tick();
  // The order of the list counts: a computed column comes after the columns it joins. Joining with
  // NULL gives NULL, so a full address stays NULL until the region, the city and the address are
  // all present.
  for (const QString& c :
       {QStringLiteral("PASSP_GIV_DATE DATE"), QStringLiteral("COUNTRY ") + vc(30), QStringLiteral("REGION ") + vc(30),
        QStringLiteral("CITY ") + vc(30), QStringLiteral("POSTAL_INDEX ") + vc(10),
        QStringLiteral("FULL_ADDR COMPUTED BY (REGION || ', ' || CITY || ', ' || ADDR)"),
        QStringLiteral("REAL_COUNTRY ") + vc(30), QStringLiteral("REAL_REGION ") + vc(30),
        QStringLiteral("REAL_CITY ") + vc(30), QStringLiteral("REAL_POSTAL_INDEX ") + vc(10),
        QStringLiteral("REAL_FULL_ADDR COMPUTED BY (REAL_REGION || ', ' || REAL_CITY || ', ' || REAL_ADDR)")})
    s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD ") + c);
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD IS_ENABLED MY$BOOLEAN DEFAULT 1"));
  // Rows whose PRESENCE is neither T nor F also end up disabled, unlike those of SKLAD, where only
  // F disables.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET IS_ENABLED=0"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET IS_ENABLED=1 WHERE PRESENCE='T'"));
  s.drops(QStringLiteral("CONTRAGENTS"), {QStringLiteral("PRESENCE"), QStringLiteral("POST")});
  s.tick();
}

// The date of issue at the end of the issuer text: "ОВД г. Москвы 12.03.2001г.".
bool dateAt(const QString& w, bool longForm, QDate& date) {
  // isDigit() also accepts the digits of other scripts, which the fixed positions below are not
  // meant for, so the code point is limited to ASCII.
  const auto digit = [&](int i) { return w[i].isDigit() && w[i].unicode() < 128; };
  // The window must have exactly the length of the form, ten or eight characters; the positions
  // are read without a check. A blank in first place allows a one-digit day: " 5.03.2001" is the
  // fifth. Values such as 39 or month 19 pass these tests and are turned down by QDate at the end.
  if (!(w[0] == u' ' || (w[0] >= u'0' && w[0] <= u'3'))) return false;
  if (!digit(1) || w[2] != u'.' || !(w[3] == u'0' || w[3] == u'1') || !digit(4) || w[5] != u'.') return false;
  const int yearDigits = longForm ? 4 : 2;
  for (int i = 6; i < 6 + yearDigits; ++i)
    if (!digit(i)) return false;
  const int day = w.mid(0, 2).trimmed().toInt();
  const int month = w.mid(3, 2).toInt();
  int year = w.mid(6, yearDigits).toInt();
  // Two digits as the regional settings read them: 1930 to 2029.
  if (!longForm) year += year < 30 ? 2000 : 1900;
  date = QDate(year, month, day);
  return date.isValid();
}

void issueDates(Conv& s) {
  s.loop(QStringLiteral("контрагентам"), [&] {
    for (const QVariantList& r :
         rows(s.c(), QStringLiteral("SELECT ID,PASSP_GIV FROM CONTRAGENTS WHERE PASSP_GIV IS NOT NULL ORDER BY ID"))) {
      const QString str = r[1].toString();
      QDate date;
      qsizetype at = -1;
      // The long form is tried over the whole text first. Otherwise "12.03.2001" would fit the
      // short form as 12.03.20 and give the year 2020.
      for (const bool longForm : {true, false}) {
        const int width = longForm ? 10 : 8;
        // Goes from the end towards the start, so the last date of the text is taken. A text
        // shorter than the form begins with a negative index and skips the loop.
        for (qsizetype i = str.size() - width; i >= 0 && at < 0; --i)
          if (dateAt(str.mid(i, width), longForm, date)) at = i;
        if (at >= 0) break;
      }
      if (at < 0) continue;
      // What stands behind the date, such as "г.", is dropped with it. The loop then removes
      // blanks and commas left before the date but keeps a full stop, which may end an
      // abbreviation. A text that was nothing but a date becomes empty.
      QString rest = str.left(at);
      while (!rest.isEmpty() && !rest.back().isLetterOrNumber() && rest.back() != u'.') rest.chop(1);
      s.quiet(QStringLiteral("UPDATE CONTRAGENTS SET PASSP_GIV=%1, PASSP_GIV_DATE=%2 WHERE ID=%3")
                  .arg(lit(rest), dateLit(date), r[0].toString()));
    }
  });
}

// ---------------------------------------------------------------------------------------
// Prices and payments

void priceColumns(Conv& s) {
  // The OUT price gets only an amount and a currency, while IN and SALE get the rate, the taxes
  // and the computed amounts as well. The order of the calls matters, since a computed column can
  // refer only to columns that exist.
  for (const char* side : {"IN", "OUT", "SALE"}) {
    const QString p = QLatin1String(side);
    const auto add = [&](const QString& column, const QString& type) {
      // Only the formulas contain places for the prefix; a plain type goes through unchanged
      // because arg() complains about a text without a place.
      s.add(QStringLiteral("MAINBASE"), p + column, type.contains(u'%') ? type.arg(p) : type);
    };
    add(QStringLiteral("_PRICE"), QStringLiteral("DOUBLE PRECISION"));
    add(QStringLiteral("_PRICE_CURR_ID"), QStringLiteral("MY$ID"));
    if (p == QLatin1String("OUT")) continue;
    add(QStringLiteral("_PRICE_CURR_RATE"), QStringLiteral("DOUBLE PRECISION"));
    // The amount is rounded to hundredths: the cast rounds to a whole number of hundredths, and
    // the division brings it back. 1234.567 at rate 1 gives 123457 and then 1234.57. The fraction
    // survives the division only in SQL dialect 1, where dividing two integers gives a double. The
    // hundredths must fit an INTEGER, which limits the amount to about 21 million.
    add(QStringLiteral("_PRICE_NAT"), QStringLiteral("COMPUTED BY (CAST(100*%1_PRICE*%1_PRICE_CURR_RATE AS INTEGER)/100)"));
    add(QStringLiteral("_NSP_RATE"), QStringLiteral("DOUBLE PRECISION"));
    add(QStringLiteral("_CALC_NSP"), QStringLiteral("SMALLINT"));
    // The tax is contained in the price, hence rate / (rate + 100): 1050 at 5 percent contains 50.
    // IN_CALC_NSP or SALE_CALC_NSP switches it: 0 makes the whole product zero and 2 gives the
    // factor 1.
    add(QStringLiteral("_NSP_NAT"), QStringLiteral("COMPUTED BY (CAST(100*CAST(%1_CALC_NSP/2 AS INTEGER)*%1_PRICE_NAT*"
                                                   "%1_NSP_RATE/(%1_NSP_RATE+100) AS INTEGER)/100)"));
    add(QStringLiteral("_NDS_RATE"), QStringLiteral("DOUBLE PRECISION"));
    add(QStringLiteral("_CALC_NDS"), QStringLiteral("MY$BOOLEAN"));
    // Taken from what is left after the first tax: for 1050 with 50 removed, 1000 at 20 percent
    // contains 166.67. The price without taxes below is then 833.33. A NULL in a rate makes the
    // results NULL, so priceRates() fills the rates for the cars.
    add(QStringLiteral("_NDS_NAT"), QStringLiteral("COMPUTED BY (CAST(100*%1_CALC_NDS*(%1_PRICE_NAT-%1_NSP_NAT)*"
                                                   "%1_NDS_RATE/(%1_NDS_RATE+100) AS INTEGER)/100)"));
    add(QStringLiteral("_PRICE_WO_TAXES_NAT"), QStringLiteral("COMPUTED BY (%1_PRICE_NAT - %1_NSP_NAT - %1_NDS_NAT)"));
  }
  s.tick();
  const char* copies[][2] = {{"IN_PRICE", "PRICEIN"}, {"OUT_PRICE", "PRICESALE"}, {"SALE_PRICE", "JPRICESALE"}};
  for (const auto& c : copies) {
    s.sql(QStringLiteral("UPDATE MAINBASE SET %1=%2").arg(QLatin1String(c[0]), QLatin1String(c[1])));
    // Each old column goes as soon as its value has been copied, so the old names must not be used
    // after this function.
    s.drop(QStringLiteral("MAINBASE"), QLatin1String(c[1]));
  }
  s.tick();
}

// Gives a text to paste into a statement. Without a national currency it is the word NULL, which
// an assignment stores as such and which a comparison with = matches against no row.
QString nationalCurrency(Conv& s) {
  const QVariant n = s.value(QStringLiteral("SELECT ID FROM CURRENCY WHERE IS_DEFAULT=1"));
  return db::isNull(n) ? QStringLiteral("NULL") : n.toString();
}

void currencies(Conv& s) {
  s.add(QStringLiteral("CURRENCY"), QStringLiteral("IS_DEFAULT"), QStringLiteral("MY$BOOLEAN"));
  // The exclamation mark is how the old table marked the national currency. nationalCurrency()
  // depends on this flag, so it may be called only from here on.
  s.sql(QStringLiteral("UPDATE CURRENCY SET IS_DEFAULT=1 WHERE NATIONALCUR='!'"));
  s.drop(QStringLiteral("CURRENCY"), QStringLiteral("NATIONALCUR"));
  s.rename(QStringLiteral("CURRENCY"), QStringLiteral("DISCRIPTION"), QStringLiteral("NAME"));
  s.tick();
  s.dropIndex(QStringLiteral("BYCURRENCYRATE"));
  s.rename(QStringLiteral("CURRENCYRATE"), QStringLiteral("CURRENCY"), QStringLiteral("IN_ID"));
  s.rename(QStringLiteral("CURRENCYRATE"), QStringLiteral("DATA"), QStringLiteral("RATE_DATE"));
  s.rename(QStringLiteral("CURRENCYRATE"), QStringLiteral("RATE"), QStringLiteral("RATE_VALUE"));
  s.retype(QStringLiteral("CURRENCYRATE"), QStringLiteral("RATE_VALUE"), QStringLiteral("DOUBLE PRECISION"));
  // Rounding to hundredths takes two statements: 30.127 is first stored as 3013 and then divided
  // in the column, which is a double by now, giving 30.13. The division is therefore not one of
  // two integers.
  s.sql(QStringLiteral("UPDATE CURRENCYRATE SET RATE_VALUE=CAST(RATE_VALUE*100 AS INTEGER)"));
  s.sql(QStringLiteral("UPDATE CURRENCYRATE SET RATE_VALUE=RATE_VALUE/100"));
  s.add(QStringLiteral("CURRENCYRATE"), QStringLiteral("OUT_ID"), QStringLiteral("MY$ID"));
  // The old table had no second currency; its rates are taken to lead to the national one.
  s.sql(QStringLiteral("UPDATE CURRENCYRATE SET OUT_ID=") + nationalCurrency(s));
  s.tick();
  for (const char* k : {"1", "2"}) {
    for (const char* c : {"SHORTNAME", "ONE", "TWO", "FIVE"})
      s.add(QStringLiteral("CURRENCY"), QLatin1String(c) + QLatin1String(k), QStringLiteral("MY$VC50"));
    s.add(QStringLiteral("CURRENCY"), QStringLiteral("GEN") + QLatin1String(k), QStringLiteral("INTEGER DEFAULT 0"));
  }
  // The car kept the code of its currency as text. An unknown code gives NULL, and MIN picks one
  // id if a code occurs twice. The target column comes from priceColumns(), and PRICECURRENCY may
  // be dropped only after this.
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_PRICE_CURR_ID=(SELECT MIN(ID) FROM CURRENCY WHERE "
                       "CURRENCY.CODE=MAINBASE.PRICECURRENCY)"));
  s.tick();
}

// The procedure reads CURRENCYRATE under the column names that currencies() introduced, and
// priceRates() queries it for the cars, so its place is between the two.
void currRates(Conv& s) {
  // Returns one row per day and currency. IDIN of 0 or less stands for the currencies of the
  // directory except IDOUT. The same currency on both sides has the rate 1. Otherwise the stored
  // rate of that day is used with IS_AUTO = 0, and failing that the inverse of the opposite pair
  // with IS_AUTO = 1: a stored 25 from B to A gives 0.04 from A to B. A day with neither gives
  // NULL; earlier days are not searched. A reversed range or one above 3650 days gives no rows.
  s.sql(QStringLiteral(
      "CREATE PROCEDURE CURR_RATES (IDIN INTEGER, IDOUT INTEGER, DATE1 DATE, DATE2 DATE)\r"
      "RETURNS (IN_ID INTEGER, OUT_ID INTEGER, RATE_DATE DATE, RATE_VALUE DOUBLE PRECISION, IS_AUTO INTEGER)\r"
      "AS\r"
      "DECLARE VARIABLE RD DATE;\r"
      "DECLARE VARIABLE CID INTEGER;\r"
      "BEGIN\r"
      "  IF ((::DATE1 > ::DATE2) OR (::DATE2 - ::DATE1 > 365*10)) THEN EXIT;\r"
      "  FOR SELECT ::IDIN FROM RDB$DATABASE WHERE ::IDIN > 0\r"
      "      UNION ALL SELECT ID FROM CURRENCY WHERE (::IDIN <= 0) AND (ID <> ::IDOUT)\r"
      "      INTO ::CID DO\r"
      "  BEGIN\r"
      "    RD = ::DATE1;\r"
      "    WHILE (RD <= ::DATE2) DO\r"
      "    BEGIN\r"
      "      IN_ID = ::CID;\r"
      "      OUT_ID = ::IDOUT;\r"
      "      RATE_DATE = ::RD;\r"
      "      IF (::CID = ::IDOUT) THEN\r"
      "      BEGIN\r"
      "        RATE_VALUE = 1;\r"
      "        IS_AUTO = 1;\r"
      "      END\r"
      "      ELSE\r"
      "      BEGIN\r"
      "        RATE_VALUE = NULL;\r"
      "        SELECT FIRST 1 R.RATE_VALUE FROM CURRENCYRATE R\r"
      "          WHERE (R.RATE_DATE = ::RD) AND (R.IN_ID = ::CID) AND (R.OUT_ID = ::IDOUT) INTO ::RATE_VALUE;\r"
      "        IS_AUTO = 0;\r"
      "        IF (RATE_VALUE IS NULL) THEN\r"
      "        BEGIN\r"
      "          IS_AUTO = 1;\r"
      "          SELECT FIRST 1 R.RATE_VALUE FROM CURRENCYRATE R\r"
      "            WHERE (R.RATE_DATE = ::RD) AND (R.IN_ID = ::IDOUT) AND (R.OUT_ID = ::CID) INTO ::RATE_VALUE;\r"
      "          IF (RATE_VALUE > 0.0000001) THEN RATE_VALUE = 1 / RATE_VALUE;\r"
      "          ELSE RATE_VALUE = NULL;\r"
      "        END\r"
      "      END\r"
      "      SUSPEND;\r"
      "      RD = RD + 1;\r"
      "    END\r"
      "  END\r"
      "END"));
}

// Supplier payments name their car by the VIN in the comment.
void supplierPayments(Conv& s) {
  s.add(QStringLiteral("POSTBALANCE"), QStringLiteral("CAR_ID"), QStringLiteral("MY$ID"));
  const QString mark = QStringLiteral(" VIN № ");
  s.loop(QStringLiteral("платежам"), [&] {
    for (const QVariantList& r :
         rows(s.c(), QStringLiteral("SELECT ID, COMMENT, POSTID, DATAPAY, SUMM FROM POSTBALANCE ORDER BY ID"))) {
      const QString comment = text(r[1]);
      const qsizetype at = comment.indexOf(mark);
      int car = 0;
      if (at >= 0) {
        // The rest of the comment up to its end is taken as the VIN, so text written behind the
        // number prevents a match.
        const QString vin = comment.mid(at + mark.size());
        // A blank number is not looked up, because it could match a car that has no VIN.
        if (!vin.trimmed().isEmpty())
          car = s.value(QStringLiteral("SELECT ID FROM MAINBASE WHERE VIN=") + lit(vin)).toInt();
      }
      if (car > 0)
        s.quiet(QStringLiteral("UPDATE POSTBALANCE SET CAR_ID=%1 WHERE ID=%2").arg(car).arg(r[0].toInt()));
      else
        s.warn(QStringLiteral("Платеж поставщику ID=%1 (контрагент %2, дата %3, сумма %4, «%5») не относится ни к "
                              "одному автомобилю и не перенесен.")
                   .arg(r[0].toString(), r[2].toString(), r[3].toDateTime().date().toString(QStringLiteral("dd.MM.yyyy")),
                        num(r[4].toDouble()), comment));
    }
  });
  // These are the payments just named in the log, since CAR_ID was set for the others.
  s.sql(QStringLiteral("DELETE FROM POSTBALANCE WHERE CAR_ID IS NULL"));
  s.drop(QStringLiteral("POSTBALANCE"), QStringLiteral("STATUSPAY"));
  s.tick();
}

// Brings the payments of buyers and suppliers into one table. Both sources must be ready:
// CLIENTMONEY with its buyers from holders() and from the reserved cars, POSTBALANCE with the cars
// that supplierPayments() has found.
void payments(Conv& s) {
  s.sql(QStringLiteral("CREATE TABLE PAYMENTS (ID MY$ID, CONTRAGENT_ID MY$ID, IS_CAR_PAYMENT MY$BOOLEAN, CAR_ID MY$ID, "
                       "PAYMENT_DATE DATE, SUMM DOUBLE PRECISION, MONEY_TYPE SMALLINT, V_SER %1, V_NO %2, V_TYPE %3, "
                       "V_DATE_OUT %3, COMMENT %4)")
            .arg(vc(5), vc(15), vc(40), vc(250)));
  s.sql(QStringLiteral("CREATE GENERATOR PAYMENTS_ID"));
  s.tick();
  // Payments that no buyer can be found for are named in the log before they go.
  for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, BASEID, DATAPAY, SUMM, COMMENT FROM CLIENTMONEY "
                                                          "WHERE BUYER_ID IS NULL ORDER BY ID")))
    s.warn(QStringLiteral("Платеж покупателя ID=%1 (автомобиль %2, дата %3, сумма %4, «%5»): покупатель не известен, "
                          "платеж не перенесен.")
               .arg(r[0].toString(), r[1].toString(), r[2].toDateTime().date().toString(QStringLiteral("dd.MM.yyyy")),
                    num(r[3].toDouble()), text(r[4])));
  s.sql(QStringLiteral("DELETE FROM CLIENTMONEY WHERE BUYER_ID IS NULL"));
  // The rows get new ids from PAYMENTS_ID, because the ids of the two source tables could overlap.
  s.sql(QStringLiteral("INSERT INTO PAYMENTS (ID,CONTRAGENT_ID,IS_CAR_PAYMENT,CAR_ID,PAYMENT_DATE,SUMM,MONEY_TYPE,V_SER,"
                       "V_NO,V_TYPE,V_DATE_OUT,COMMENT) SELECT GEN_ID(PAYMENTS_ID,1),BUYER_ID,1,BASEID,DATAPAY,SUMM,"
                       "TYPEMONEY,VSERIES,VNUMBER,VTYPE,VDATEOUT,COMMENT FROM CLIENTMONEY"));
  // Supplier payments had no kind of money or voucher fields, so they get 1 and empty texts. The
  // sign separates them: this statement takes amounts from zero up as car payments, and the next
  // one takes negative amounts, sign included, with IS_CAR_PAYMENT = 0.
  s.sql(QStringLiteral("INSERT INTO PAYMENTS (ID,CONTRAGENT_ID,IS_CAR_PAYMENT,CAR_ID,PAYMENT_DATE,SUMM,MONEY_TYPE,V_SER,"
                       "V_NO,V_TYPE,V_DATE_OUT,COMMENT) SELECT GEN_ID(PAYMENTS_ID,1),POSTID,1,CAR_ID,DATAPAY,SUMM,1,'','',"
                       "'','',COMMENT FROM POSTBALANCE WHERE SUMM>=0"));
  s.sql(QStringLiteral("INSERT INTO PAYMENTS (ID,CONTRAGENT_ID,IS_CAR_PAYMENT,CAR_ID,PAYMENT_DATE,SUMM,MONEY_TYPE,V_SER,"
                       "V_NO,V_TYPE,V_DATE_OUT,COMMENT) SELECT GEN_ID(PAYMENTS_ID,1),POSTID,0,CAR_ID,DATAPAY,SUMM,1,'','',"
                       "'','',COMMENT FROM POSTBALANCE WHERE SUMM<0"));
  s.tick();
  s.u().reconnect();
  s.dropTable(QStringLiteral("CLIENTMONEY"));
  s.dropTable(QStringLiteral("POSTBALANCE"));
  s.tick();
}

// Fills the rates and tax switches that the computed price columns need. It comes after the
// currencies of the three prices have been set and before settlements(), which reads the computed
// amounts.
void priceRates(Conv& s) {
  const QString n = nationalCurrency(s);
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_PRICE_CURR_RATE=1   WHERE IN_PRICE_CURR_ID=") + n);
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_PRICE_CURR_RATE=1 WHERE SALE_PRICE_CURR_ID=") + n);
  s.tick();
  // Gives the rate as text for the statement: 1 for the national currency, 0 when the currency,
  // the date or the stored rate is missing. With a rate of 0 the amount in national currency is 0
  // and not NULL. The same day is passed as both ends of the range, so the procedure returns at
  // most one row.
  const auto rate = [&](const QVariant& currency, const QVariant& date) -> QString {
    if (!db::isNull(currency) && currency.toString() == n) return QStringLiteral("1");
    const QDateTime d = date.toDateTime();
    if (db::isNull(currency) || db::isNull(date) || !d.isValid()) return QStringLiteral("0");
    const QString day = dateLit(d.date());
    const QVariant v = s.value(QStringLiteral("SELECT RATE_VALUE FROM CURR_RATES(%1,%2,%3,%3)").arg(currency.toString(), n, day));
    return db::isNull(v) ? QStringLiteral("0") : num(v.toDouble());
  };
  // Only cars with at least one price outside the national currency are visited. IS DISTINCT FROM
  // also catches a missing currency, which <> would pass over.
  s.loop(QStringLiteral("ценам"), [&] {
    for (const QVariantList& r :
         rows(s.c(), QStringLiteral("SELECT ID, IN_PRICE_CURR_ID, IN_DATE, SALE_PRICE_CURR_ID, SALE_DATE FROM MAINBASE "
                                    "WHERE (IN_PRICE_CURR_ID IS DISTINCT FROM %1) OR (OUT_PRICE_CURR_ID IS DISTINCT FROM "
                                    "%1) OR (SALE_PRICE_CURR_ID IS DISTINCT FROM %1) ORDER BY ID")
                         .arg(n))) {
      s.quiet(QStringLiteral("UPDATE MAINBASE SET IN_PRICE_CURR_RATE=%1 WHERE ID=%2").arg(rate(r[1], r[2]), r[0].toString()));
      // A car that has not been sold has no day to take a rate from and keeps the one set above.
      if (!db::isNull(r[4]))
        s.quiet(QStringLiteral("UPDATE MAINBASE SET SALE_PRICE_CURR_RATE=%1 WHERE ID=%2")
                    .arg(rate(r[3], r[4]), r[0].toString()));
    }
  });
  s.tick();
  // Today's settings are applied to old cars as well. update80() has replaced a missing rate by 0,
  // and with 0 the formulas give no tax.
  const QString nds = num(s.value(QStringLiteral("SELECT NDS FROM OPTIONS")).toDouble());
  const QString nsp = num(s.value(QStringLiteral("SELECT NSP FROM OPTIONS")).toDouble());
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_NDS_RATE=%1, SALE_NDS_RATE=%1, IN_NSP_RATE=%2, SALE_NSP_RATE=%2").arg(nds, nsp));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_CALC_NSP=0"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_CALC_NSP=0"));
  // Needs BUYER_ID of the cars and P_TYPE of the counterparties. Where the buyer is not a person
  // the switch stays 0.
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_CALC_NSP=1 WHERE BUYER_ID IN (SELECT ID FROM CONTRAGENTS WHERE P_TYPE=2)"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_CALC_NDS=1"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_CALC_NDS=1"));
  s.drop(QStringLiteral("MAINBASE"), QStringLiteral("SEL"));
  s.tick();
}

// Adds a payment in the full price for a buyer, committent or supplier of a car who has none
// recorded for it, so that old deals do not appear as debts. The amounts are computed columns and
// need the rates from priceRates().
void settlements(Conv& s) {
  s.loop(QStringLiteral("платежам"), [&] {
    for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, PLACE_ID, BUYER_ID, COMMITTENT_ID, SUPPLIER_ID, "
                                                            "SALE_DATE, IN_DATE, SALE_PRICE_NAT, IN_PRICE_NAT, "
                                                            "MARKA_MODEL, VIN FROM MAINBASE ORDER BY ID"))) {
      const int car = r[0].toInt();
      const struct {
        // Decides whether the party took part at all: the buyer only for a sold car, PLACE_ID 1,
        // the other two when their id is above 0. Buyers pay the sale price on the day of sale,
        // the others the purchase price on the day of arrival.
        bool due;
        QVariant party, date, amount;
        const char* comment;
      } parties[] = {{r[1].toInt() == 1, r[2], r[5], r[7], "покупка а.м. "},
                     {r[3].toInt() > 0, r[3], r[6], r[8], "комиссия а.м. "},
                     {r[4].toInt() > 0, r[4], r[6], r[8], "поставка а.м. "}};
      for (const auto& p : parties) {
        if (!p.due || db::isNull(p.party)) continue;
        const QString party = db::isNull(p.party) ? QStringLiteral("NULL") : p.party.toString();
        // One payment of any size is enough to skip the party; a part payment is not filled up to
        // the price.
        if (s.count(QStringLiteral("SELECT COUNT(ID) FROM PAYMENTS WHERE (CONTRAGENT_ID=%1) AND (CAR_ID=%2)").arg(party).arg(car)) != 0)
          continue;
        const int kind = s.value(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + party).toInt();
        const QString date = db::isNull(p.date) ? QStringLiteral("NULL")
                                                : u'\'' + p.date.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + u'\'';
        s.quiet(QStringLiteral("INSERT INTO PAYMENTS(ID,CONTRAGENT_ID,IS_CAR_PAYMENT,CAR_ID,PAYMENT_DATE,SUMM,MONEY_TYPE,"
                               "COMMENT) VALUES (GEN_ID(PAYMENTS_ID,1),%1,1,%2,%3,%4,%5,%6)")
                    .arg(party)
                    .arg(car)
                    .arg(date, db::isNull(p.amount) ? QStringLiteral("NULL") : num(p.amount.toDouble()),
                         kind == 2 ? QStringLiteral("0") : QStringLiteral("1"),
                         lit((QString::fromUtf8(p.comment) + text(r[9]) + QStringLiteral(", VIN ") + text(r[10])).left(250))));
      }
    }
  });
}

// ---------------------------------------------------------------------------------------
// The rest of the structure

QString scriptStatement(const QString& beginning) {
  // The script is parsed once, on the first call, and kept. Only the comparison uses the
  // simplified text, in which runs of white space are single blanks; the statement is returned as
  // written. The beginning is a prefix, so the first statement that starts with it wins, even if
  // its name goes on.
  static const std::vector<ScriptStatement> statements = parseScript(schemaScript());
  for (const ScriptStatement& s : statements)
    if (s.sql.simplified().startsWith(beginning)) return s.sql;
  throw db::Error(QStringLiteral("В сценарии структуры нет объекта: ") + beginning);
}

void mainData(Conv& s) {
  // The names of the view's columns in their final order. The loop below adds one expression per
  // name, which keeps the two lists equally long and in step. They use the new column names, so
  // the view can be created only after the last renames.
  const QStringList columns = QStringLiteral(
      "PARTS_N VIN MAKE_VER PROD_YEAR PL_ENGINE PLANT_N CATEGORY IS_USED COMPLECT_N PL_COMPLECT_AUTO TRANSM_N TRANSM_TYPE "
      "BODY_N MARKA_MODEL MARKA FREE_MASS MODEL BRIDGE_N DRIVE MILEAGE FIRM FRAME_N FULL_MASS EXPORT_COUNTRY COUNTRY "
      "BODY_TYPE COLOR CHASSIS_N IN_PRICELIST MONEY_TYPE IN_PRICE_WO_TAXES_NAT IN_PRICE IN_PRICE_NAT "
      "IN_PRICE_CURR_SHORTNAME1 IN_PRICE_CURR_ID IN_PRICE_CURR_RATE IN_CALC_NDS IN_CALC_NSP IN_NDS_RATE IN_NSP_RATE "
      "IN_NDS_NAT IN_NSP_NAT IN_PRICE_TEXT GTD IN_DATE SALE_DATE RESERVE_DATE ENGINE_VALVES ENGINE_CYL ENGINE_MODEL "
      "ENGINE_POWER ENGINE_N ENGINE_VOL ENGINE_FEED ENGINE_TYPE PROP_DOC_NAME PROP_DOC_N COMMENT C_PROXY_ID B_PROXY_ID "
      "WORKER_ID COMMITTENT_ID PLACE_ID BUYER_ID EDITUSER SUPPLIER_ID SELLER_ID SALE_ID ADVERT_ID STORAGE_ID ID "
      "C_FULL_ADDR C_COMMENT C_P_TYPE C_NAME APPR_DATE APPR_GIV APPR_N IS_WHOLE_SALE OUT_PRICE OUT_PRICE_CURR_SHORTNAME1 "
      "OUT_PRICE_CURR_ID OUT_PRICE_TEXT B_FULL_ADDR B_DISC_TYPE B_COMMENT B_P_TYPE B_NAME P_FULL_ADDR P_COMMENT P_NAME "
      "INVOICE_DATE INVOICE_N S_COMMENT S_NAME PSA_DATE PSA_N PTS_GIV_ORG_ADDR PTS_GIV_DATE PTS_GIV_ORG PTS "
      "PTS_SPEC_NOTES CHARGES DISC_RATE ST_NAME DAY_CHARGES CUSTOMS_LIMITS TRANSIT_DATE1 TRANSIT_N TRANSIT_DATE2 "
      "SALE_PRICE_WO_TAXES_NAT SALE_PRICE SALE_PRICE_NAT SALE_PRICE_CURR_SHORTNAME1 SALE_PRICE_CURR_ID "
      "SALE_PRICE_CURR_RATE SALE_CALC_NDS SALE_CALC_NSP SALE_NDS_RATE SALE_NSP_RATE SALE_NDS_NAT SALE_NSP_NAT "
      "SALE_PRICE_TEXT").split(u' ');
  static const QStringList party = {"FULL_ADDR", "DISC_TYPE", "COMMENT", "P_TYPE", "NAME"};
  QStringList exprs;
  for (const QString& c : columns) {
    // By default a name is a column of the car itself. The branches take the exceptions:
    // IN_PRICE_TEXT is cut by five characters and reads M.IN_PRICE, IN_PRICE_CURR_SHORTNAME1 reads
    // CI.SHORTNAME1, and B_NAME reads B.NAME. C_PROXY_ID also begins with a role letter, but
    // PROXY_ID is not among the party columns, so it stays M.C_PROXY_ID.
    QString e = QStringLiteral("M.") + c;
    if (c == QLatin1String("PL_COMPLECT_AUTO"))
      e = QStringLiteral("M.PL_COMPLECTAUTO");
    else if (c.endsWith(QLatin1String("_PRICE_TEXT")))
      e = QStringLiteral("M.") + c.chopped(5);
    else if (c == QLatin1String("ST_NAME"))
      e = QStringLiteral("ST.NAME");
    else if (c.endsWith(QLatin1String("_PRICE_CURR_SHORTNAME1")))
      e = (c.startsWith(QLatin1String("IN")) ? QStringLiteral("CI") : c.startsWith(QLatin1String("OUT")) ? QStringLiteral("CO") : QStringLiteral("CS")) +
          QStringLiteral(".SHORTNAME1");
    else if (c.size() > 2 && QStringLiteral("BCPS").contains(c[0]) && c[1] == u'_' && party.contains(c.mid(2)))
      e = c.left(1) + u'.' + c.mid(2);
    exprs << e;
  }
  // Outer joins keep a car in the view when it has no buyer, currency or storage. CONTRAGENTS is
  // joined once per role, under the letter that the column names begin with.
  s.sql(QStringLiteral("CREATE VIEW MAINDATA (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") AS SELECT ") +
        exprs.join(QStringLiteral(", ")) +
        QStringLiteral(" FROM MAINBASE M LEFT OUTER JOIN CONTRAGENTS B ON B.ID=M.BUYER_ID "
                       "LEFT OUTER JOIN CONTRAGENTS C ON C.ID=M.COMMITTENT_ID LEFT OUTER JOIN CONTRAGENTS P ON "
                       "P.ID=M.SUPPLIER_ID LEFT OUTER JOIN CONTRAGENTS S ON S.ID=M.SELLER_ID LEFT OUTER JOIN CURRENCY CI "
                       "ON CI.ID=M.IN_PRICE_CURR_ID LEFT OUTER JOIN CURRENCY CO ON CO.ID=M.OUT_PRICE_CURR_ID LEFT OUTER "
                       "JOIN CURRENCY CS ON CS.ID=M.SALE_PRICE_CURR_ID LEFT OUTER JOIN SKLAD ST ON ST.ID=M.STORAGE_ID"));
}

void seedRights(Conv& s) {
  const char* places[][2] = {{"2", "Склад"}, {"3", "Журнал"}, {"5", "Резерв"}, {"6", "Документы"}, {"7", "Отчеты"},
                             {"8", "Вход в программу"}};
  for (const auto& p : places)
    s.sql(QStringLiteral("INSERT INTO SEC_PLACES (ID,NAME) VALUES (%1,%2)").arg(QLatin1String(p[0]), lit(QString::fromUtf8(p[1]))));
  // An id is unique only within its place: 101 occurs in each of them. A right is therefore
  // identified by both numbers, and WORKERS_PERM stores both.
  const auto obj = [&](int place, int id, const char* name) {
    s.sql(QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) VALUES (%1,%2,%3,1)")
              .arg(id)
              .arg(place)
              .arg(lit(QString::fromUtf8(name))));
  };
  obj(8, 101, ".Вход");
  for (const auto& o : std::initializer_list<std::pair<int, const char*>>{
           {101, "Документ.Новый"}, {102, "Документ.Копия"}, {103, "Документ.Свойства"}, {104, "Документ.Удалить"},
           {201, "Список.Весь список"}, {105, "Документ.Печать"}, {106, "Документ.Заполнить начальными значениями"},
           {107, "Документ.Шаблон"}, {301, "Справочники.Счетчики"}, {108, "Документ.Экспорт"}, {109, "Документ.Импорт"}})
    obj(6, o.first, o.second);
  // The three places share one list; only the wording of 104 differs for place 3.
  for (int place : {2, 5, 3})
    for (const auto& o : std::initializer_list<std::pair<int, const char*>>{
             {101, "Автомобиль.Новый"}, {102, "Автомобиль.Изменить"}, {103, "Автомобиль.Удалить"},
             {104, place == 3 ? "Автомобиль.Продажа" : "Автомобиль.Продать"}, {105, "Автомобиль.Переместить"},
             {106, "Автомобиль.Вернуть на склад"}, {107, "Автомобиль.Документы"}, {201, "Справочники.Счетчики"},
             {108, "Автомобиль.Отчеты"}})
      obj(place, o.first, o.second);
  for (const auto& o : std::initializer_list<std::pair<int, const char*>>{
           {101, "Отчет.Новый"}, {102, "Отчет.Копия"}, {103, "Отчет.Свойства"}, {104, "Отчет.Удалить"},
           {201, "Список.Весь список"}, {105, "Отчет.Печать"}, {107, "Отчет.Шаблон"}, {301, "Справочники.Счетчики"},
           {108, "Отчет.Экспорт"}, {109, "Отчет.Импорт"}})
    obj(7, o.first, o.second);
}

void equipment(Conv& s) {
  // Longer comments are cut before the rows are copied, since the target column holds 255
  // characters and the INSERT would fail on them.
  const auto cutComments = [&](const QString& table) {
    s.loop(table == QLatin1String("COMPLECTAUTO") ? QStringLiteral("комплектации") : QStringLiteral("тюнингу"), [&] {
      for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, COMMENT FROM %1 WHERE CHAR_LENGTH(COMMENT)>255 "
                                                              "ORDER BY ID")
                                                   .arg(table)))
        s.quiet(QStringLiteral("UPDATE %1 SET COMMENT=%2 WHERE ID=%3").arg(table, lit(r[1].toString().left(255)), r[0].toString()));
    });
  };
  // IS_PRESENT and the amounts are copied while SUMM is computed, so SUMM does not appear in the
  // INSERT below.
  s.sql(QStringLiteral("CREATE TABLE CAR_COMPLECT (ID MY$ID, CAR_ID MY$ID, NAME MY$VC255, COMMENT MY$VC255, "
                       "PARTS_COUNT DOUBLE PRECISION, PRICE DOUBLE PRECISION, SUMM COMPUTED BY (PARTS_COUNT*PRICE), "
                       "EDIT_LINK MY$ID, EDIT_OPER SMALLINT, GROUP_NAME MY$VC100, IS_PRESENT MY$BOOLEAN)"));
  s.sql(QStringLiteral("CREATE GENERATOR CAR_COMPLECT_ID"));
  cutComments(QStringLiteral("COMPLECTAUTO"));
  s.add(QStringLiteral("COMPLECTAUTO"), QStringLiteral("IS_PRESENT"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE COMPLECTAUTO SET IS_PRESENT=0"));
  s.sql(QStringLiteral("UPDATE COMPLECTAUTO SET IS_PRESENT=1 WHERE PRESENT='T'"));
  // GROUP_NAME was added to both old tables earlier in update80(). The rows keep their ids.
  s.sql(QStringLiteral("INSERT INTO CAR_COMPLECT (ID,CAR_ID,NAME,COMMENT,PARTS_COUNT,PRICE,GROUP_NAME,IS_PRESENT) SELECT "
                       "ID,IDBASE,NAME,COMMENT,COUNTPART,PRICE,GROUP_NAME,IS_PRESENT FROM COMPLECTAUTO"));
  s.tick();
  s.sql(QStringLiteral("CREATE TABLE CAR_TUNING (ID MY$ID, CAR_ID MY$ID, NAME MY$VC255, PARTS_NO_OLD MY$VC50, "
                       "PARTS_NO_NEW MY$VC50, MOD_DATE DATE, COMMENT MY$VC255, PARTS_COUNT DOUBLE PRECISION, "
                       "PRICE DOUBLE PRECISION, SUMM COMPUTED BY (PARTS_COUNT*PRICE), EDIT_LINK MY$ID, "
                       "EDIT_OPER SMALLINT, GROUP_NAME MY$VC100)"));
  s.sql(QStringLiteral("CREATE GENERATOR CAR_TUNING_ID"));
  cutComments(QStringLiteral("TUNINGAUTO"));
  s.sql(QStringLiteral("INSERT INTO CAR_TUNING (ID,CAR_ID,NAME,PARTS_NO_OLD,PARTS_NO_NEW,MOD_DATE,COMMENT,PARTS_COUNT,"
                       "PRICE,GROUP_NAME) SELECT ID,IDBASE,NAME,NOPARTSOLD,NOPARTSTHIS,DATA,COMMENT,COUNTPART,PRICE,"
                       "GROUP_NAME FROM TUNINGAUTO"));
  // The copied ids did not pass through the new generators, so each is set to the highest id in
  // use: after 57 the next is 58. An empty table gives 0 and starts at 1.
  for (const char* t : {"CAR_COMPLECT", "CAR_TUNING"})
    s.sql(QStringLiteral("SET GENERATOR %1_ID TO %2")
              .arg(QLatin1String(t))
              .arg(s.value(QStringLiteral("SELECT COALESCE(MAX(ID),0) FROM ") + QLatin1String(t)).toInt()));
  s.dropGenerator(QStringLiteral("COMPLECTAUTO_ID"));
  s.dropGenerator(QStringLiteral("TUNINGAUTO_ID"));
  s.u().reconnect();
  s.dropTable(QStringLiteral("COMPLECTAUTO"));
  s.dropTable(QStringLiteral("TUNINGAUTO"));
  s.tick();
}

// A text column takes a text domain. Firebird narrows no column: one declared wider than
// the domain keeps its type, and the log says so.
void toTextDomain(Conv& s, const QString& table, const QString& column, int width) {
  // Types 14 and 37 are CHAR and VARCHAR. A column of another type gives no row and goes on to the
  // retype. The width must be one for which update80() has created a domain: 25, 50, 100, 200 or
  // 255.
  const QVariant length = s.value(QStringLiteral("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS "
                                                 "F ON F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME="
                                                 "'%1' AND RF.RDB$FIELD_NAME='%2' AND F.RDB$FIELD_TYPE IN (14,37)")
                                      .arg(table, column));
  if (!db::isNull(length) && length.toInt() > width) {
    s.warn(QStringLiteral("Столбец %1.%2 шире %3 символов и оставлен прежнего типа.").arg(table, column).arg(width));
    return;
  }
  s.retype(table, column, QStringLiteral("MY$VC") + QString::number(width));
}

// A text copied into a narrower column: longer values are cut, each named in the log.
void copyText(Conv& s, const QString& table, const QString& from, const QString& to, int width) {
  // The long values are logged from the source before the update, because the callers drop that
  // column afterwards. Width and length are both in characters.
  for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, %1 FROM %2 WHERE CHAR_LENGTH(%1)>%3 ORDER BY ID")
                                               .arg(from, table)
                                               .arg(width)))
    s.warn(QStringLiteral("%1 ID=%2: значение «%3» столбца %4 длиннее %5 символов и сокращено.")
               .arg(table, r[0].toString(), r[1].toString(), from)
               .arg(width));
  s.sql(QStringLiteral("UPDATE %1 SET %2=SUBSTRING(%3 FROM 1 FOR %4)").arg(table, to, from).arg(width));
}

// The engine directory goes on as it is; its text columns take the domains a new database
// gives them.
void engineDomains(Conv& s) {
  // An installation may lack the directory or some of its columns; both are checked, since an
  // ALTER on a missing one would stop the conversion.
  if (!s.hasRelation(QStringLiteral("ENGINE"))) return;
  const std::pair<const char*, int> columns[] = {{"MODEL", 25}, {"FEED", 25}, {"VOLUME", 25}, {"FUELTYPE", 25},
                                                 {"PL_ENGINE", 100}};
  for (const auto& c : columns)
    if (s.hasColumn(QStringLiteral("ENGINE"), QLatin1String(c.first)))
      toTextDomain(s, QStringLiteral("ENGINE"), QLatin1String(c.first), c.second);
}

// ---------------------------------------------------------------------------------------

// The conversion's share of the progress bar, and the groups of statements it runs before
// the version is written.
constexpr int kConversionAdvances = 196;
// Must equal the number of tick() calls that update80() and its helpers make. Set too low, the bar
// reaches its end early and stands still; set too high, the loop before the version fills the gap.
constexpr int kConversionGroups = 78;

// Runs the whole conversion as numbered groups whose order is fixed by their dependencies: domains
// come before the columns that use them, keys are dropped before columns are changed,
// counterparties are complete before payments and prices refer to them, and the version is written
// last.
bool update80(Conv& s) {
  // 195 advances are spread over the 78 groups; the last one is kept for the version.
  s.spread(kConversionGroups, kConversionAdvances - 1);
  const QString M = QStringLiteral("MAINBASE");
  // 1.
  dropForeignObjects(s);
  // MY$BOOLEAN takes 0 and 1 only and no NULL, which lets the computed columns multiply by such a
  // flag. The domains must exist before the first column that names them.
  for (const QString& d :
       {QStringLiteral("CREATE DOMAIN MY$BOOLEAN AS SMALLINT DEFAULT 0 NOT NULL CHECK ((VALUE=0) OR (VALUE=1))"),
        QStringLiteral("CREATE DOMAIN MY$ID AS INTEGER")})
    s.sql(d);
  // toTextDomain() builds the domain name from the width, so a width it is given has to be in this
  // list.
  for (int n : {25, 50, 100, 200, 255})
    s.sql(QStringLiteral("CREATE DOMAIN MY$VC%1 AS VARCHAR(%1) CHARACTER SET WIN1251 COLLATE PXW_CYRL").arg(n));
  // Stands here because it needs the text domains just created.
  engineDomains(s);
  s.tick();
  // 2.
  s.rename(QStringLiteral("OPTIONS"), QStringLiteral("NFS"), QStringLiteral("NSP"));
  // newRep in holders() writes names of up to 250 characters into this column.
  s.retype(QStringLiteral("MEDIATOR"), QStringLiteral("NAME"), QStringLiteral("VARCHAR(250)"));
  s.sql(QStringLiteral("UPDATE OPTIONS SET NSP=0 WHERE NSP IS NULL"));
  s.sql(QStringLiteral("UPDATE OPTIONS SET NDS=0 WHERE NDS IS NULL"));
  s.tick();
  // 3.
  dropConstraints(s);
  s.tick();
  // 4.
  buyerNames(s);
  s.tick();
  // 5.
  s.rename(M, QStringLiteral("SKLAD"), QStringLiteral("STORAGE_ID"));
  s.rename(M, QStringLiteral("POST"), QStringLiteral("SUPPLIER_ID"));
  for (const char* c : {"SELLER_ID", "BUYER_ID", "B_PROXY_ID", "COMMITTENT_ID", "C_PROXY_ID"})
    s.add(M, QLatin1String(c), QStringLiteral("INTEGER"));
  s.tick();
  // 6.
  for (const char* p : {"COMPLECT_ID", "COMPLECTAUTO_ID", "COMPLECTLIST_ID", "COMPLECTTREE_ID", "GETBASE_ID",
                        "GETBASENAKLAD_ID", "GETBUYER_ID", "GETCLIENTMONEY_ID", "GETCOLOR_ID", "GETCOUNTRY_ID",
                        "GETCURRENCY_ID", "GETENGINE_ID", "GETFIRM_ID", "GETFIRMNET_ID", "GETMEDIATOR_ID", "GETMODELS_ID",
                        "GETPOSTBALANCE_ID", "GETPRICE_ID", "GETPRICELIST_ID", "GETPRICETYPEAUTO_ID", "GETSKLAD_ID",
                        "GETSOURCEINFO_ID", "GETSTRICTDOCS_ID", "GETUSERS_ID", "GETWHOWHATDO_ID", "GETWORKERS_ID",
                        "GETWTYPE_ID", "TUNING_ID", "TUNINGAUTO_ID", "TUNINGLIST_ID", "TUNINGTREE_ID"})
    if (s.hasProcedure(QLatin1String(p))) s.sql(QStringLiteral("DROP PROCEDURE ") + QLatin1String(p));
  // The program's own procedures were dropped above without a remark. Whatever remains is foreign
  // and goes with its text in the log.
  dropOtherProcedures(s);
  s.tick();
  // 7.
  const char* generators[][2] = {{"BASE_ID", "MAINBASE_ID"}, {"COUNTRY_ID", "COUNTRIES_ID"}, {"USERS_ID", "USERSNEW_ID"}};
  for (const auto& g : generators) {
    const QString from = QLatin1String(g[0]), to = QLatin1String(g[1]);
    // The new generator goes on from the next value of the old one, so ids are not repeated: with
    // BASE_ID at 41 it is set to 42 and gives 43 first. Without the old generator it starts from
    // 0.
    const qlonglong v =
        s.hasGenerator(from) ? s.value(QStringLiteral("SELECT GEN_ID(%1,1) FROM RDB$DATABASE").arg(from)).toLongLong() : 0;
    if (!s.hasGenerator(to)) s.sql(QStringLiteral("CREATE GENERATOR ") + to);
    s.sql(QStringLiteral("SET GENERATOR %1 TO %2").arg(to).arg(v));
    s.dropGenerator(from);
  }
  s.tick();
  // 8.
  buyerRoles(s);
  // The four calls depend on each other. buyerRoles() adds the columns this one fills, this one
  // gives CLIENTMONEY the column that holders() writes, and cleanAndMerge() needs the id of the
  // own firm and drops the holder columns.
  ownFirm(s);
  holders(s);
  s.tick();
  cleanAndMerge(s);
  // 9.
  s.drops(QStringLiteral("OPTIONS"), {QStringLiteral("LEFTMARGIN"), QStringLiteral("TOPMARGIN")});
  s.tick();
  // 10.
  priceColumns(s);
  // 11.
  s.sql(QStringLiteral("CREATE TABLE DIR_DISCOUNTS (ID INTEGER NOT NULL, NAME VARCHAR(100) CHARACTER SET WIN1251 COLLATE "
                       "PXW_CYRL, IS_DEFAULT MY$BOOLEAN, IS_ENABLED MY$BOOLEAN DEFAULT 1, DISCOUNT DOUBLE PRECISION)"));
  s.sql(QStringLiteral("CREATE GENERATOR DIR_DISCOUNTS_ID"));
  s.sql(QStringLiteral("INSERT INTO DIR_DISCOUNTS (ID,NAME,IS_DEFAULT,IS_ENABLED,DISCOUNT) VALUES (0,'Нет скидки',1,1,0)"));
  const char* cards[][2] = {{"1", "Золотая дисконтная карта"}, {"2", "Серебряная дисконтная карта"},
                            {"3", "Бронзовая дисконтная карта"}};
  for (int i = 0; i < 3; ++i) {
    // DC0 to DC2 become the rows 1 to 3, the same shift by one that contragents() applies to the
    // card kind of a counterparty. A missing percentage counts as 0.
    const QVariant d = s.value(QStringLiteral("SELECT DC%1 FROM OPTIONS").arg(i));
    s.sql(QStringLiteral("INSERT INTO DIR_DISCOUNTS (ID,NAME,IS_DEFAULT,IS_ENABLED,DISCOUNT) VALUES (%1,%2,0,1,%3)")
              .arg(QLatin1String(cards[i][0]), lit(QString::fromUtf8(cards[i][1])), num(db::isNull(d) ? 0.0 : d.toDouble())));
  }
  // The ids up to 3 were given by hand, so the next discount gets 4.
  s.sql(QStringLiteral("SET GENERATOR DIR_DISCOUNTS_ID TO 3"));
  s.drops(QStringLiteral("OPTIONS"), {QStringLiteral("DC0"), QStringLiteral("DC1"), QStringLiteral("DC2")});
  s.tick();
  // 12.
  contragents(s);
  // 13.
  s.add(M, QStringLiteral("INVOICE_NO"), QStringLiteral("MY$VC25"));
  // The new column was created with the same 25 characters, and the old one is dropped right
  // after.
  copyText(s, M, QStringLiteral("NAKLADINNO"), QStringLiteral("INVOICE_NO"), 25);
  s.drop(M, QStringLiteral("NAKLADINNO"));
  s.tick();
  // 14.
  currencies(s);
  // 15.
  s.add(M, QStringLiteral("PROP_DOC_NAME"), QStringLiteral("MY$VC100"));
  s.add(M, QStringLiteral("PROP_DOC_N"), QStringLiteral("MY$VC25"));
  for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID, JINVOICENO FROM MAINBASE WHERE CHAR_LENGTH(JINVOICENO)>25")))
    s.warn(QStringLiteral("MAINBASE ID=%1: номер справки-счета «%2» длиннее 25 символов и сокращен.")
               .arg(r[0].toString(), r[1].toString()));
  // The number is cut to the column width; the loop above has logged the longer ones while the
  // full text was still there.
  s.sql(QStringLiteral("UPDATE MAINBASE SET PROP_DOC_NAME = 'справка-счет', PROP_DOC_N = SUBSTRING(JINVOICENO FROM 1 FOR 25) "
                       "WHERE (JINVOICENO IS NOT NULL) AND (JINVOICENO <> '')"));
  s.drop(M, QStringLiteral("JINVOICENO"));
  s.add(M, QStringLiteral("MONEY_TYPE"), QStringLiteral("SMALLINT"));
  s.tick();
  // 16.
  s.add(M, QStringLiteral("PLACE_ID"), QStringLiteral("INTEGER"));
  // 0 is a car in stock and 1 a sold one; group 20 adds 3 for reserved cars. holders() has
  // selected by SOLD, so the flag could not be replaced earlier.
  s.sql(QStringLiteral("UPDATE MAINBASE SET PLACE_ID=0"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET PLACE_ID=1 WHERE SOLD='T'"));
  s.drop(M, QStringLiteral("SOLD"));
  s.sql(QStringLiteral("CREATE TABLE SALES (ID MY$ID)"));
  s.sql(QStringLiteral("CREATE INDEX IDX_SALES_ID ON SALES (ID)"));
  s.sql(QStringLiteral("CREATE GENERATOR SALES_ID"));
  s.tick();
  // 17.
  s.rename(M, QStringLiteral("JRECLAMA"), QStringLiteral("ADVERT_ID"));
  s.rename(M, QStringLiteral("JWORKER"), QStringLiteral("WORKER_ID"));
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("NAME_G"), vc(250));
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("NAME_A"), vc(250));
  // A starting value for persons: both columns repeat the name. For other counterparties they stay
  // NULL.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET NAME_G=NAME, NAME_A=NAME WHERE P_TYPE=2"));
  s.tick();
  // 18.
  s.add(M, QStringLiteral("IS_USED"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IS_USED=0"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IS_USED=1 WHERE STATUS='1'"));
  s.drop(M, QStringLiteral("STATUS"));
  s.tick();
  // 19.
  toTextDomain(s, M, QStringLiteral("PTSGIVORG"), 100);
  s.rename(M, QStringLiteral("PTSGIVORG"), QStringLiteral("PTS_GIV_ORG"));
  s.rename(M, QStringLiteral("PTSGIVDATE"), QStringLiteral("PTS_GIV_DATE"));
  s.rename(M, QStringLiteral("PTSGIVORGADDRESS"), QStringLiteral("PTS_GIV_ORG_ADDR"));
  for (const char* i : {"BYDATEOFSALE", "BYHOLDER", "BYMARKA", "BYMODEL", "BYPOST", "BYSKLAD", "BYSKLADINDATA"})
    s.dropIndex(QLatin1String(i));
  // Drops a plain column; MARKA_MODEL below is computed from its two parts, so it follows later
  // changes to them. It is NULL when a part is NULL, which is why group 22 replaces missing makes
  // and models by empty texts.
  s.drop(M, QStringLiteral("CAR"));
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD MARKA_MODEL COMPUTED BY (MARKA || ' ' || MODEL)"));
  s.tick();
  // A mileage kept as text is read as a number the way a year or a count is.
  if (s.count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                             "F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME='MAINBASE' AND "
                             "RF.RDB$FIELD_NAME='RUN' AND F.RDB$FIELD_TYPE IN (14,37)")) > 0) {
    s.add(M, QStringLiteral("MILEAGE"), QStringLiteral("DOUBLE PRECISION"));
    textToInteger(s, M, QStringLiteral("RUN"), QStringLiteral("MILEAGE"), QStringLiteral("пробег"));
    s.drop(M, QStringLiteral("RUN"));
  } else {
    // A numeric column is converted in place with its values, so no row has to be judged.
    s.retype(M, QStringLiteral("RUN"), QStringLiteral("DOUBLE PRECISION"));
    s.rename(M, QStringLiteral("RUN"), QStringLiteral("MILEAGE"));
  }
  s.add(M, QStringLiteral("PROD_YEAR"), QStringLiteral("INTEGER"));
  // The new column must exist before this call and the old one until after it. The two counts of
  // the engine below follow the same pattern.
  productionYears(s);
  s.drop(M, QStringLiteral("YEAROFPRODUCTION"));
  s.tick();
  const char* renames1[][2] = {{"CHASSISNO", "CHASSIS_N"}, {"FRAMENO", "FRAME_N"},        {"FULLMASS", "FULL_MASS"},
                               {"FREEMASS", "FREE_MASS"},  {"E_NUMBER", "ENGINE_N"},      {"E_VOLUME", "ENGINE_VOL"},
                               {"E_MODEL", "ENGINE_MODEL"}, {"E_POWER", "ENGINE_POWER"}, {"E_FEED", "ENGINE_FEED"}};
  for (const auto& r : renames1) s.rename(M, QLatin1String(r[0]), QLatin1String(r[1]));
  s.add(M, QStringLiteral("ENGINE_CYL"), QStringLiteral("INTEGER"));
  textToInteger(s, M, QStringLiteral("E_CYLINDER"), QStringLiteral("ENGINE_CYL"), QStringLiteral("число цилиндров"));
  s.drop(M, QStringLiteral("E_CYLINDER"));
  s.add(M, QStringLiteral("ENGINE_VALVES"), QStringLiteral("INTEGER"));
  textToInteger(s, M, QStringLiteral("E_VALVE"), QStringLiteral("ENGINE_VALVES"), QStringLiteral("число клапанов"));
  s.drop(M, QStringLiteral("E_VALVE"));
  s.tick();
  s.rename(M, QStringLiteral("E_TYPE"), QStringLiteral("ENGINE_TYPE"));
  s.rename(M, QStringLiteral("B_NUMBER"), QStringLiteral("BODY_N"));
  s.rename(M, QStringLiteral("B_TYPE"), QStringLiteral("BODY_TYPE"));
  s.rename(M, QStringLiteral("MAKEVER"), QStringLiteral("MAKE_VER"));
  // Done before the renaming, since the check looks the column up by the name it has at that
  // moment.
  toTextDomain(s, M, QStringLiteral("PRIM1"), 255);
  s.rename(M, QStringLiteral("PRIM1"), QStringLiteral("COMMENT"));
  s.rename(M, QStringLiteral("PTSSPECNOTES"), QStringLiteral("PTS_SPEC_NOTES"));
  s.rename(M, QStringLiteral("CUSTOMSLIMITS"), QStringLiteral("CUSTOMS_LIMITS"));
  // currencies() has translated this code into IN_PRICE_CURR_ID.
  s.drop(M, QStringLiteral("PRICECURRENCY"));
  s.add(M, QStringLiteral("IN_PRICELIST"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_PRICELIST=0"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET IN_PRICELIST=1 WHERE PRICELIST='T'"));
  s.drop(M, QStringLiteral("PRICELIST"));
  s.rename(M, QStringLiteral("DATEOFSALE"), QStringLiteral("SALE_DATE"));
  s.drops(M, {QStringLiteral("HOLDER"), QStringLiteral("HOLDERADDRESS"), QStringLiteral("HOLDERPASSPORTSER"),
              QStringLiteral("HOLDERPASSPORTNO"), QStringLiteral("HOLDERPASSPORTGIVEN"),
              QStringLiteral("HOLDERDATECOMMISSION"), QStringLiteral("HOLDERDOGNO"), QStringLiteral("HOLDERDOGDATE"),
              QStringLiteral("HOLDERACTNO"), QStringLiteral("HOLDERACTDATE")});
  s.rename(M, QStringLiteral("SKLADINDATA"), QStringLiteral("IN_DATE"));
  s.drop(M, QStringLiteral("RESREM"));
  s.rename(M, QStringLiteral("RESDATE"), QStringLiteral("RESERVE_DATE"));
  s.tick();
  // 20. A reserved car's prepayments belong to the buyer who reserved it.
  s.sql(QStringLiteral("UPDATE MAINBASE SET BUYER_ID=RESWHO, PLACE_ID=3 WHERE (PLACE_ID=0) AND (RESWHO>0)"));
  // Only payments without a buyer are touched; those of sold cars have theirs from holders(). The
  // update above must have set PLACE_ID 3 and BUYER_ID first.
  s.sql(QStringLiteral("UPDATE CLIENTMONEY SET BUYER_ID=(SELECT M.BUYER_ID FROM MAINBASE M WHERE M.ID=CLIENTMONEY.BASEID) "
                       "WHERE (BUYER_ID IS NULL) AND (BASEID IN (SELECT ID FROM MAINBASE WHERE PLACE_ID=3))"));
  // mergeInto() kept this column up to date, so the buyer taken from it is a row that survived the
  // merging.
  s.drop(M, QStringLiteral("RESWHO"));
  s.add(M, QStringLiteral("SALE_ID"), QStringLiteral("MY$ID"));
  // Each sold or reserved car draws its own number, and the statement after the next lines enters
  // these numbers in SALES.
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_ID=GEN_ID(SALES_ID,1) WHERE PLACE_ID IN (1,3)"));
  // Cars neither sold nor reserved have no sale.
  s.sql(QStringLiteral("INSERT INTO SALES(ID) SELECT SALE_ID FROM MAINBASE WHERE SALE_ID IS NOT NULL"));
  s.tick();
  // 21.
  s.drops(M, {QStringLiteral("RESREAL"), QStringLiteral("RESCOUNT")});
  s.rename(M, QStringLiteral("NAKLADINDATE"), QStringLiteral("INVOICE_DATE"));
  s.drops(M, {QStringLiteral("REALPRICE"), QStringLiteral("SCHETNO"), QStringLiteral("SCHETDATE"),
              QStringLiteral("SCHETPRICE"), QStringLiteral("SUMMCHARGE"), QStringLiteral("SUMMREAL"),
              QStringLiteral("SUMMCASH"), QStringLiteral("SUMMMONEY"), QStringLiteral("SUMMVECSEL"),
              QStringLiteral("SUMMOTHER"), QStringLiteral("SUMMNEED"), QStringLiteral("TRACTOR")});
  s.rename(M, QStringLiteral("TRANSMISSIONNO"), QStringLiteral("TRANSM_N"));
  s.rename(M, QStringLiteral("MOSTNO"), QStringLiteral("BRIDGE_N"));
  s.drop(M, QStringLiteral("SSTATUS"));
  const char* renames2[][2] = {{"SDRIVE", "DRIVE"},           {"STRANS", "TRANSM_TYPE"},       {"SCATEGORY", "CATEGORY"},
                               {"PLANTNO", "PLANT_N"},        {"APPROVALNO", "APPR_N"},         {"APPROVALDATE", "APPR_DATE"},
                               {"APPROVALGIV", "APPR_GIV"},   {"EXPORTCOUNTRY", "EXPORT_COUNTRY"}, {"JTRANSITNO", "TRANSIT_N"},
                               {"JTRANSITDATE", "TRANSIT_DATE1"}, {"JTRANSITDATETO", "TRANSIT_DATE2"},
                               {"JDISCOUNTPERCENT", "DISC_RATE"}, {"PARTSNO", "PARTS_N"},       {"COMPLECTNO", "COMPLECT_N"},
                               {"INVOICE_NO", "INVOICE_N"}};
  for (const auto& r : renames2) s.rename(M, QLatin1String(r[0]), QLatin1String(r[1]));
  s.tick();
  // 22.
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD EDITUSER INTEGER DEFAULT 0 NOT NULL"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET EDITUSER=0"));
  s.drops(M, {QStringLiteral("TRANSIT"), QStringLiteral("OWNER"), QStringLiteral("OWNERADDRESS")});
  for (const char* c : {"MARKA", "MODEL", "MAKE_VER", "COUNTRY", "FIRM", "CATEGORY", "BODY_TYPE"})
    s.sql(QStringLiteral("UPDATE MAINBASE SET %1='' WHERE %1 IS NULL").arg(QLatin1String(c)));
  // A negative or missing mass counts as unknown and becomes 0.
  for (const char* c : {"FULL_MASS", "FREE_MASS"})
    s.sql(QStringLiteral("UPDATE MAINBASE SET %1=0 WHERE (%1<0) OR (%1 IS NULL)").arg(QLatin1String(c)));
  s.tick();
  // 23.
  for (const char* t : {"COMPLECTAUTO", "TUNINGAUTO"}) {
    // equipment() copies this column in group 36, so it has to be added while the old tables still
    // exist.
    s.add(QLatin1String(t), QStringLiteral("GROUP_NAME"), QStringLiteral("MY$VC50"));
    s.sql(QStringLiteral("UPDATE %1 SET GROUP_NAME='Группа 1'").arg(QLatin1String(t)));
  }
  s.u().reconnect();
  for (const char* t : {"COMPLECT", "COMPLECTLIST", "COMPLECTTREE", "TUNING", "TUNINGLIST", "TUNINGTREE"})
    s.dropTable(QLatin1String(t));
  s.tick();
  // 24.
  s.add(QStringLiteral("SKLAD"), QStringLiteral("IS_ENABLED"), QStringLiteral("MY$BOOLEAN DEFAULT 1"));
  s.sql(QStringLiteral("UPDATE SKLAD SET IS_ENABLED=1"));
  // A storage is disabled only by an explicit F; a NULL leaves it enabled.
  s.sql(QStringLiteral("UPDATE SKLAD SET IS_ENABLED=0 WHERE PRESENCE='F'"));
  s.drop(QStringLiteral("SKLAD"), QStringLiteral("PRESENCE"));
  s.add(QStringLiteral("SKLAD"), QStringLiteral("IS_DEFAULT"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE SKLAD SET IS_DEFAULT=0"));
  s.tick();
  // 25.
  currRates(s);
  s.dropTable(QStringLiteral("MODELS"));
  s.tick();
  // 26.
  supplierPayments(s);
  // supplierPayments() must have run: this call reads the CAR_ID it sets and then drops both old
  // tables.
  payments(s);
  // 27.
  for (const char* t : {"BASENAKLAD", "COLOR", "COUNTRIES", "FIRMNET"}) s.dropTable(QLatin1String(t));
  // The tables these numbered are gone by now. MEDIATOR_ID was last needed by holders().
  for (const char* g : {"BASENAKLAD_ID", "CLIENTMONEY_ID", "COLOR_ID", "COUNTRIES_ID", "FIRMNET_ID", "MEDIATOR_ID",
                        "MODELS_ID", "POSTBALANCE_ID"})
    s.dropGenerator(QLatin1String(g));
  s.tick();
  // 28.
  s.add(QStringLiteral("USERSEL"), QStringLiteral("RELATION_NAME"), QStringLiteral("MY$VC50"));
  for (const char* c : {"EDITUSER", "SELID", "RELATION_NAME"}) s.index(QStringLiteral("USERSEL"), QLatin1String(c));
  s.tick();
  // 29.
  s.add(QStringLiteral("OPTIONS"), QStringLiteral("TRANSIT_PERIOD"), QStringLiteral("INTEGER"));
  s.sql(QStringLiteral("UPDATE OPTIONS SET TRANSIT_PERIOD=20"));
  // The three defaults prepare later groups. priceRates() compares these currencies with the
  // national one, and the seller is the lowest counterparty of C_TYPE 1, the number that the role
  // S of the own firm was turned into.
  s.sql(QStringLiteral("UPDATE MAINBASE SET OUT_PRICE_CURR_ID=IN_PRICE_CURR_ID"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_PRICE_CURR_ID=(SELECT MIN(ID) FROM CURRENCY WHERE IS_DEFAULT=1)"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET SELLER_ID=(SELECT MIN(ID) FROM CONTRAGENTS WHERE C_TYPE=1)"));
  s.tick();
  // 30.
  const QString SD = QStringLiteral("STRICTDOCS");
  // The new column takes over the old name with another type, so the old one is moved aside first.
  // T becomes 1, F becomes 2, and anything else stays 0.
  s.rename(SD, QStringLiteral("STATUS"), QStringLiteral("STATUS_OLD"));
  s.add(SD, QStringLiteral("STATUS"), QStringLiteral("SMALLINT DEFAULT 0"));
  s.sql(QStringLiteral("UPDATE STRICTDOCS SET STATUS=0"));
  s.sql(QStringLiteral("UPDATE STRICTDOCS SET STATUS=1 WHERE STATUS_OLD='T'"));
  s.sql(QStringLiteral("UPDATE STRICTDOCS SET STATUS=2 WHERE STATUS_OLD='F'"));
  s.drops(SD, {QStringLiteral("STATUS_OLD"), QStringLiteral("MAINID")});
  s.rename(SD, QStringLiteral("PRICEIN"), QStringLiteral("PRICE_IN"));
  s.rename(SD, QStringLiteral("NAKLADNO"), QStringLiteral("INVOICE_N"));
  s.rename(SD, QStringLiteral("NAKLADDATE"), QStringLiteral("INVOICE_DATE"));
  s.rename(SD, QStringLiteral("USEDATE"), QStringLiteral("USE_DATE"));
  s.add(SD, QStringLiteral("DOC_TYPE"), QStringLiteral("MY$VC50"));
  s.sql(QStringLiteral("UPDATE STRICTDOCS SET DOC_TYPE='справка-счет' WHERE DOCTYPE=1"));
  s.sql(QStringLiteral("UPDATE STRICTDOCS SET DOC_TYPE='транзитный номер' WHERE DOCTYPE=2"));
  s.drop(SD, QStringLiteral("DOCTYPE"));
  s.tick();
  // 31.
  const QString W = QStringLiteral("WORKERS");
  s.add(W, QStringLiteral("IS_DEFAULT"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE WORKERS SET IS_DEFAULT=0"));
  s.sql(QStringLiteral("UPDATE WORKERS SET IS_DEFAULT=1 WHERE DEF='!'"));
  s.drop(W, QStringLiteral("DEF"));
  s.add(W, QStringLiteral("NAME"), QStringLiteral("MY$VC100"));
  s.sql(QStringLiteral("UPDATE WORKERS SET NAME=WORKERNAME"));
  s.dropIndex(QStringLiteral("BYWORKERS"));
  s.drop(W, QStringLiteral("WORKERNAME"));
  s.tick();
  // 32.
  s.sql(QStringLiteral("CREATE TABLE ADVERTS (ID INTEGER, NAME MY$VC255)"));
  s.sql(QStringLiteral("CREATE GENERATOR ADVERTS_ID"));
  // Entries with negative ids are left behind. The rest keep their ids, so the references in
  // ADVERT_ID stay valid, and the generator is set to the highest of them.
  s.sql(QStringLiteral("INSERT INTO ADVERTS(ID,NAME) SELECT ID,SOURCEINFO FROM SOURCEINFO WHERE ID>=0"));
  s.sql(QStringLiteral("SET GENERATOR ADVERTS_ID TO %1")
            .arg(s.value(QStringLiteral("SELECT COALESCE(MAX(ID),0) FROM ADVERTS")).toInt()));
  s.u().reconnect();
  s.dropTable(QStringLiteral("SOURCEINFO"));
  s.dropGenerator(QStringLiteral("SOURCEINFO_ID"));
  s.add(QStringLiteral("ADVERTS"), QStringLiteral("IS_ENABLED"), QStringLiteral("MY$BOOLEAN DEFAULT 1"));
  s.add(QStringLiteral("ADVERTS"), QStringLiteral("IS_DEFAULT"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE ADVERTS SET IS_ENABLED=1"));
  s.sql(QStringLiteral("UPDATE ADVERTS SET IS_DEFAULT=0"));
  s.add(W, QStringLiteral("IS_ENABLED"), QStringLiteral("MY$BOOLEAN DEFAULT 1"));
  s.sql(QStringLiteral("UPDATE WORKERS SET IS_ENABLED=1"));
  s.tick();
  // 33.
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("PAY_TYPE"), QStringLiteral("SMALLINT"));
  // Later updates override earlier ones. A counterparty of C_TYPE 3 gets 2, but with 10 days to
  // wait it ends as 1. Missing or negative days are set to 0 before they are tested.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET PAY_TYPE=0"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET PAY_WAIT_DAYS=0 WHERE (PAY_WAIT_DAYS<0) OR (PAY_WAIT_DAYS IS NULL)"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET PAY_TYPE=2 WHERE C_TYPE=3"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET PAY_TYPE=1 WHERE PAY_WAIT_DAYS>0"));
  // The indexes are created after the columns have their final names; the index name is derived
  // from them.
  for (const char* c : {"MARKA", "MODEL", "ID", "VIN", "IS_USED", "COLOR", "ENGINE_N", "BODY_N", "SALE_DATE",
                        "STORAGE_ID", "IN_DATE", "SUPPLIER_ID", "EDITUSER", "WORKER_ID", "ADVERT_ID", "SELLER_ID",
                        "BUYER_ID", "B_PROXY_ID", "COMMITTENT_ID", "C_PROXY_ID", "PLACE_ID", "SALE_ID"})
    s.index(M, QLatin1String(c));
  s.index(QStringLiteral("CURRENCY"), QStringLiteral("ID"));
  s.index(QStringLiteral("SKLAD"), QStringLiteral("ID"));
  s.tick();
  // 34.
  s.u().reconnect();
  s.dropTable(QStringLiteral("USERSNEW"));
  s.add(W, QStringLiteral("LOGGED_IN"), QStringLiteral("MY$BOOLEAN"));
  s.add(W, QStringLiteral("LAST_TIMESTAMP"), QStringLiteral("TIMESTAMP"));
  s.add(W, QStringLiteral("PWD"), vc(32));
  s.add(W, QStringLiteral("IS_ADMINISTRATOR"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE WORKERS SET IS_ADMINISTRATOR=0"));
  // Some installations have this generator already, and then its value is left alone. A new one
  // starts from the highest id, so that the row inserted below gets a free number.
  if (!s.hasGenerator(QStringLiteral("WORKERS_ID"))) {
    s.sql(QStringLiteral("CREATE GENERATOR WORKERS_ID"));
    s.sql(QStringLiteral("SET GENERATOR WORKERS_ID TO %1")
              .arg(s.value(QStringLiteral("SELECT COALESCE(MAX(ID),0) FROM WORKERS")).toInt()));
  }
  // The count is taken before the insert. In an empty table the new row becomes the default
  // worker; otherwise the worker already marked stays the only default from this statement's point
  // of view.
  s.sql(QStringLiteral("INSERT INTO WORKERS(ID,NAME,IS_DEFAULT,IS_ENABLED,IS_ADMINISTRATOR) VALUES "
                       "(GEN_ID(WORKERS_ID,1),'Администратор',%1,1,1)")
            .arg(s.count(QStringLiteral("SELECT COUNT(ID) FROM WORKERS")) == 0 ? 1 : 0));
  s.tick();
  // 35.
  s.sql(QStringLiteral("CREATE TABLE SEC_PLACES (ID MY$ID, NAME MY$VC100)"));
  s.sql(QStringLiteral("CREATE TABLE SEC_OBJ (ID MY$ID, PLACE_ID MY$ID, NAME MY$VC100, NEED_ONE INTEGER DEFAULT 1)"));
  s.sql(QStringLiteral("CREATE TABLE WORKERS_PERM (WORKER_ID MY$ID, SEC_OBJ_ID MY$ID, PLACE_ID MY$ID)"));
  s.tick();
  // 36.
  equipment(s);
  // 37.
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("DIRECTOR_G"), QStringLiteral("MY$VC100"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET DIRECTOR_G=DIRECTOR"));
  s.tick();
  // 38.
  s.sql(QStringLiteral("CREATE TABLE DOCS (CAR_ID MY$ID, DOC_ID MY$ID, XML_DATA VARCHAR(1024) CHARACTER SET WIN1251)"));
  s.sql(QStringLiteral("CREATE TABLE COUNTERS (NAME MY$VC50, COUNTER MY$ID)"));
  // The procedure is taken from the structure script of a new database, so both have the same
  // text. It comes after the table COUNTERS has been created.
  s.sql(scriptStatement(QStringLiteral("CREATE PROCEDURE GEN_COUNTER")));
  for (const char* n : {"накладная", "счет", "счет-фактура", "акт оценки", "договор комиссии", "договор поставки",
                        "договор купли-продажи", "акт приема-передачи"})
    s.sql(QStringLiteral("INSERT INTO COUNTERS (NAME,COUNTER) VALUES (%1,0)").arg(lit(QString::fromUtf8(n))));
  s.sql(QStringLiteral("CREATE TABLE DOCS_INFO (ID MY$ID, NAME MY$VC100, GROUP_NAME MY$VC100, FILE_PATH MY$VC255, "
                       "IS_SINGLE MY$BOOLEAN DEFAULT 0, SHOW_IN_STORE MY$BOOLEAN NOT NULL, SHOW_IN_JOURNAL MY$BOOLEAN NOT "
                       "NULL, SHOW_IN_ORDERS MY$BOOLEAN NOT NULL, SHOW_IN_RESERVE MY$BOOLEAN NOT NULL)"));
  s.sql(QStringLiteral("CREATE TABLE DOC_FIELDS (ID MY$ID, DOC_ID MY$ID, FIELD_NAME MY$VC100, FIELD_TYPE MY$VC25, "
                       "VAR_NAME MY$VC50, DEF_VALUE MY$VC255, COMBO_TABLE MY$VC50, COMBO_FIELD MY$VC50, COMBO_FILTER "
                       "MY$VC255)"));
  s.sql(QStringLiteral("CREATE TABLE REPS_INFO (ID MY$ID, NAME MY$VC100, GROUP_NAME MY$VC100, FILE_PATH MY$VC255, "
                       "IS_ENABLED MY$BOOLEAN, SQL VARCHAR(1024) CHARACTER SET WIN1251)"));
  s.sql(QStringLiteral("CREATE TABLE REP_FIELDS (ID MY$ID, REP_ID MY$ID, FIELD_NAME MY$VC100, FIELD_TYPE MY$VC25, "
                       "VAR_NAME MY$VC50, DEF_VALUE MY$VC255, COMBO_TABLE MY$VC50, COMBO_FIELD MY$VC50, COMBO_FILTER "
                       "MY$VC255)"));
  for (const char* g : {"DOCS_INFO_ID", "DOC_FIELDS_ID", "REPS_INFO_ID", "REP_FIELDS_ID"}) {
    if (!s.hasGenerator(QLatin1String(g))) s.sql(QStringLiteral("CREATE GENERATOR ") + QLatin1String(g));
    // Ids drawn from these generators begin at 10001, which keeps them clear of lower ones.
    s.sql(QStringLiteral("SET GENERATOR %1 TO 10000").arg(QLatin1String(g)));
  }
  s.tick();
  // 39.
  s.sql(scriptStatement(QStringLiteral("CREATE PROCEDURE WP")));
  s.index(W, QStringLiteral("ID"));
  for (const char* c : {"WORKER_ID", "SEC_OBJ_ID", "PLACE_ID"}) s.index(QStringLiteral("WORKERS_PERM"), QLatin1String(c));
  s.index(QStringLiteral("SEC_OBJ"), QStringLiteral("ID"));
  s.index(QStringLiteral("SEC_OBJ"), QStringLiteral("PLACE_ID"));
  s.index(QStringLiteral("SEC_PLACES"), QStringLiteral("ID"));
  s.tick();
  // 40.
  s.drops(QStringLiteral("OPTIONS"), {QStringLiteral("TOOLBAR"), QStringLiteral("COLORBTN"),
                                      QStringLiteral("CONTROLEXITFIELDS"), QStringLiteral("USEWORKERS"),
                                      QStringLiteral("CTRL_PD"), QStringLiteral("KPP"), QStringLiteral("MFO"),
                                      QStringLiteral("NUMBERCERTIFICATENDS"),
                                      QStringLiteral("NUMBERCERTIFICATEREGISTRATION"),
                                      QStringLiteral("IDENTIFICATIONCODE")});
  for (const char* c : {"IN_CALC_NDS", "SALE_CALC_NDS", "IN_CALC_NSP", "SALE_CALC_NSP"})
    s.add(QStringLiteral("OPTIONS"), QLatin1String(c), QStringLiteral("INTEGER"));
  // These are the starting values for the program's settings. The switches of the existing cars
  // are separate columns of MAINBASE and are set in priceRates().
  s.sql(QStringLiteral("UPDATE OPTIONS SET IN_CALC_NDS=1, SALE_CALC_NDS=1, IN_CALC_NSP=1, SALE_CALC_NSP=2"));
  s.add(QStringLiteral("OPTIONS"), QStringLiteral("SHOW_UA_PROPS"), QStringLiteral("MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE OPTIONS SET SHOW_UA_PROPS=0"));
  s.tick();
  // 41.
  s.sql(QStringLiteral("UPDATE MAINBASE SET COMMITTENT_ID=SUPPLIER_ID, SUPPLIER_ID=0 WHERE SUPPLIER_ID IN (SELECT ID FROM "
                       "CONTRAGENTS WHERE C_TYPE=3)"));
  // Follows the move above, which has filled COMMITTENT_ID from suppliers of C_TYPE 3. Their
  // SUPPLIER_ID is now 0, and settlements() does not count 0 as a supplier.
  s.sql(QStringLiteral("UPDATE MAINBASE SET IS_USED=1 WHERE COMMITTENT_ID>0"));
  s.tick();
  // 42.
  priceRates(s);
  // Fills only what is empty, so a short name that is already there stays. The three rouble codes
  // share one text.
  for (const char* c : {"РУБ", "RUB", "RUR", "USD"})
    s.sql(QStringLiteral("UPDATE CURRENCY SET SHORTNAME1=%1 WHERE (CODE=%2) AND ((SHORTNAME1='') OR (SHORTNAME1 IS NULL))")
              .arg(QLatin1String(c) == QLatin1String("USD") ? QStringLiteral("'долл.'") : QStringLiteral("'руб.'"),
                   lit(QString::fromUtf8(c))));
  s.tick();
  // 43.
  s.add(M, QStringLiteral("CHARGES"), QStringLiteral("DOUBLE PRECISION"));
  s.add(M, QStringLiteral("DAY_CHARGES"), QStringLiteral("DOUBLE PRECISION"));
  // Set to 0 at once, since a sum with NULL would be NULL.
  s.sql(QStringLiteral("UPDATE MAINBASE SET CHARGES=0, DAY_CHARGES=0"));
  s.add(M, QStringLiteral("PSA_N"), QStringLiteral("MY$VC50"));
  s.add(M, QStringLiteral("PSA_DATE"), QStringLiteral("DATE"));
  s.add(M, QStringLiteral("IS_WHOLE_SALE"), QStringLiteral("MY$BOOLEAN"));
  s.tick();
  // 44.
  mainData(s);
  s.tick();
  // 45.
  s.u().importTemplate(QStringLiteral("docs"), QStringLiteral("2004.0"), QStringLiteral("default_documents.xml"));
  s.u().importTemplate(QStringLiteral("reps"), QStringLiteral("2004.0"), QStringLiteral("default_reports.xml"));
  s.tick();
  // 46.
  settlements(s);
  s.tick();
  // 47.
  s.sql(QStringLiteral("UPDATE MAINBASE SET CHASSIS_N='-' WHERE (CHASSIS_N='') OR (CHASSIS_N IS NULL)"));
  s.tick();
  // 48.
  s.u().reconnect();
  for (const char* t : {"DOG_KP", "NETOPERATION", "PRICELIST", "PRICETYPEAUTO", "PRICE", "WHOWHATDO", "WTYPE"})
    s.dropTable(QLatin1String(t));
  for (const char* g : {"COMPLECTLIST_ID", "COMPLECTTREE_ID", "COMPLECT_ID", "PRICELIST_ID", "PRICETYPEAUTO_ID",
                        "PRICE_ID", "TUNINGLIST_ID", "TUNINGTREE_ID", "TUNING_ID", "USERSNEW_ID", "WHOWHATDO_ID",
                        "WTYPE_ID"})
    s.dropGenerator(QLatin1String(g));
  s.tick();
  // 49.
  const char* uses[][2] = {{"0", "BUYER_ID"}, {"1", "SELLER_ID"}, {"2", "SUPPLIER_ID"}, {"3", "COMMITTENT_ID"}};
  // The role now follows the use on the cars, and the order decides between several: a
  // counterparty who bought one car and supplied another is set to 0 first and ends as 2. Those on
  // no car keep their role, and so do representatives, whose columns are not in the list.
  for (const auto& r : uses)
    s.sql(QStringLiteral("UPDATE CONTRAGENTS SET C_TYPE=%1 WHERE ID IN (SELECT %2 FROM MAINBASE)")
              .arg(QLatin1String(r[0]), QLatin1String(r[1])));
  if (!s.hasGenerator(QStringLiteral("GEN1"))) s.sql(QStringLiteral("CREATE GENERATOR GEN1"));
  // Rounds to four decimals. The upper limit keeps the product within an INTEGER: 200000 * 10000
  // is 2 000 000 000, just below 2 147 483 647. The lower limit leaves out 1 itself and small
  // rates, which would lose too many of their digits.
  s.sql(QStringLiteral("UPDATE CURRENCYRATE SET RATE_VALUE = CAST(RATE_VALUE*10000 AS INTEGER)/10000 WHERE RATE_VALUE "
                       "BETWEEN 1.00005 AND 200000"));
  s.tick();
  // 50.
  seedRights(s);
  // Created here at the end, after the last bulk changes of C_TYPE.
  for (const char* c : {"C_TYPE", "P_TYPE", "IS_ENABLED", "PARENT_ID"}) s.index(QStringLiteral("CONTRAGENTS"), QLatin1String(c));
  // An address that is empty or NULL gives no country, since NULL <> '' is not true.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET COUNTRY='Россия' WHERE ADDR<>''"));
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET REAL_COUNTRY='Россия' WHERE REAL_ADDR<>''"));
  s.tick();
  // 51.
  s.loop(QStringLiteral("автомобилям"), [&] {
    for (const QVariantList& r : rows(s.c(), QStringLiteral("SELECT ID,MARKA,MODEL FROM MAINBASE ORDER BY ID"))) {
      for (int i : {1, 2}) {
        const QString was = text(r[i]);
        const QString now = CollapseSpaces(was.trimmed()).trimmed();
        // Only rows that really change are written. MARKA_MODEL is computed and follows by itself.
        if (now != was)
          s.quiet(QStringLiteral("UPDATE MAINBASE SET %1=%2 WHERE ID=%3")
                      .arg(i == 1 ? QStringLiteral("MARKA") : QStringLiteral("MODEL"), lit(now), r[0].toString()));
      }
    }
  });
  s.tick();
  // 52.
  issueDates(s);
  s.tick();
  // 53.
  s.sql(QStringLiteral("ALTER TABLE CAR_COMPLECT ADD SUMM_PRESENT COMPUTED BY (SUMM*IS_PRESENT)"));
  // IS_PRESENT is 0 or 1, so one of the two columns holds the whole sum and the other 0: two parts
  // at 150 give 300 in SUMM_PRESENT when present, and in SUMM_ABSENT when not.
  s.sql(QStringLiteral("ALTER TABLE CAR_COMPLECT ADD SUMM_ABSENT COMPUTED BY (SUMM*(1-IS_PRESENT))"));
  s.add(QStringLiteral("CONTRAGENTS"), QStringLiteral("SEX"), QStringLiteral("SMALLINT"));
  // The result comes back in the third parameter, a buffer of 16384 bytes. This only enters the
  // declaration in the database; Firebird looks for the library when the function is called.
  s.sql(QStringLiteral("DECLARE EXTERNAL FUNCTION XPATH\r    BLOB,\r    CSTRING(200),\r    CSTRING(16384)\r    RETURNS "
                       "PARAMETER 3\r    ENTRY_POINT 'XPath1' MODULE_NAME 'xpath.dll'"));
  // The ids were copied from the old table; a duplicate among them would make this statement fail.
  s.sql(QStringLiteral("CREATE UNIQUE INDEX IDX_CAR_COMPLECT_ID ON CAR_COMPLECT (ID)"));
  s.index(QStringLiteral("CAR_COMPLECT"), QStringLiteral("CAR_ID"));
  s.sql(QStringLiteral("CREATE UNIQUE INDEX IDX_CAR_TUNING_ID ON CAR_TUNING (ID)"));
  s.index(QStringLiteral("CAR_TUNING"), QStringLiteral("CAR_ID"));
  s.tick();
  // 54.
  while (s.ticks() < kConversionAdvances - 1) s.advance();
  // The old version text goes only now, so a conversion that stops earlier leaves the column in
  // place. The new number needs the column added on the next line.
  s.drop(QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD"));
  s.add(QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION"), QStringLiteral("INTEGER"));
  s.u().setDBVersion(0);
  // The last advance completes the 196 that legacyTicks() announces for the conversion.
  s.advance();
  return true;
}

}  // namespace

int legacyStartIndex(const QString& versionText) {
  static const struct {
    const char* text;
    int start;
  } known[] = {{"7.0.27.46", 19}, {"7.1.0.0", 19}, {"7.1.1.0", 20}, {"7.1.1.1", 21}, {"7.1.1.2", 21},
               {"7.1.2.2", 22},   {"7.1.2.3", 23}, {"7.1.3.3", 23}, {"7.1.4.3", 23}, {"7.2.1.0", 23},
               {"7.3.1.0", 24},   {"7.3.2.0", 24}, {"7.3.3.0", 24}, {"7.3.4.0", 24}};
  for (const auto& k : known)
    if (versionText == QLatin1String(k.text)) return k.start;
  return 0;
}

// The same codes stand in legacyTicks() and runLegacyStep(); a new step has to be entered in all
// three.
bool isLegacyStep(int code) {
  return code == 710100 || code == 710101 || code == 710202 || code == 710203 || code == 703 ||
         code == LegacyConversionCode;
}

// The length of each step on the progress bar. The numbers must match the advances the step really
// makes: for the small steps that is their count of tick() calls, for the conversion the constant
// it is spread over.
int legacyTicks(int code) {
  switch (code) {
    case 710100: return 7;
    case 710101: return 27;
    case 710202: return 5;
    case 710203: return 2;
    case 703: return 11;
    case LegacyConversionCode: return kConversionAdvances;
    default: return 0;
  }
}

bool runLegacyStep(Upgrader& u, int code) {
  // A new object per step, so counts and a spread plan do not carry over to the next one.
  Conv s(u);
  switch (code) {
    case 710100: return update71_01_00(s);
    case 710101: return update71_01_01(s);
    case 710202: return update71_02_02(s);
    case 710203: return update71_02_03(s);
    case 703: return update703(s);
    case LegacyConversionCode:
      // Only the conversion gets the extended error text, and only database errors are caught;
      // other exceptions pass through unchanged.
      try {
        return update80(s);
      } catch (const db::Error& e) {
        // Where it stopped: the progress position tells the group, the car the holder.
        throw db::Error(e.message() + QStringLiteral("\r\rКод ошибки: 80:") + QString::number(u.progressPosition()) +
                        QStringLiteral("\rMAINBASE_ID=") + QString::number(s.carId));
      }
    // A code that is no legacy step does nothing and reports false.
    default: return false;
  }
}

}  // namespace dbupgrade
