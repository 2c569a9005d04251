// Steps 2004.25 to 2004.42: a database of version 24 becomes one of version 42.
//
// Objects whose final form a new database has (the currency tables and rate procedures, the
// options trigger, the charges and colour tables, the views, computed amounts) are created
// from the same script as a new database, so that an upgraded database ends with exactly its
// structure. Firebird 3 reads no XPATH of ours during an upgrade: stored document values are
// read here from the XML itself.

#include <QDate>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <iterator>

#include "core/helpers/ub_global_tools.h"
#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_update.h"
#include "dbupgrade/kv_update_curr.h"
#include "platform/codec/cp1251.h"

namespace dbupgrade {

namespace {

// The text is taken by value because the replacement changes it in place. Doubling each quote
// keeps a name such as O'Neil inside its SQL literal as 'O''Neil'; a null string becomes the empty
// literal '', not NULL.
QString lit(QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\''; }

// Firebird reads a date written with dots as day, month, year. The caller must pass a valid date,
// since an invalid QDate formats to an empty text and the literal would be ''.
QString dateLit(const QDate& d) { return u'\'' + d.toString(QStringLiteral("dd.MM.yyyy")) + u'\''; }

// A stored text of at most 255 characters: a longer one keeps 254 and ends with "!".
QString fit255(const QString& text) { return text.size() > 255 ? text.left(254) + u'!' : text; }

// Statements of the new database's script, found by how they begin.
const std::vector<ScriptStatement>& script() {
  // The script is parsed on the first call and kept for the life of the program, so the references
  // handed out stay valid and the many lookups in the steps cost no further parsing.
  static const std::vector<ScriptStatement> statements = parseScript(schemaScript());
  return statements;
}

// The comparison runs on a copy with runs of white space collapsed, so the beginning must be
// written with single spaces; it is case-sensitive, and the first match wins. The statement
// returned keeps its own spacing. A missing object throws, which stops the step before its version
// is recorded.
QString scriptStatement(const QString& beginning) {
  for (const ScriptStatement& s : script())
    if (s.sql.simplified().startsWith(beginning)) return s.sql;
  throw db::Error(QStringLiteral("В сценарии структуры нет объекта: ") + beginning);
}

// Keeps the order of the script, which the callers rely on when they run the statements one after
// another. A section name that matches nothing gives an empty list and no error, unlike
// scriptStatement.
QStringList scriptSection(const QString& section) {
  QStringList out;
  for (const ScriptStatement& s : script())
    if (s.section == section) out << s.sql;
  return out;
}

// The text of one child of the root element of a car's document data; false when the data
// is not XML or has no such child. The stored text is Windows-1251 whatever its declaration.
bool documentValue(const QVariant& stored, const QString& name, QString& value) {
  // The bytes are decoded first and handed to the reader as UTF-8. The declaration has to go in
  // between: if it still named another encoding, the reader would decode the UTF-8 bytes by it and
  // garble the Cyrillic text.
  QString text = cp1251::decode(stored.toByteArray());
  static const QRegularExpression declaration(QStringLiteral("^\\s*<\\?xml[^>]*\\?>"));
  text.remove(declaration);
  QXmlStreamReader xml(text.toUtf8());
  int depth = 0;
  bool found = false;
  // The depth is 1 inside the root and 2 at its direct children, so an element of the same name
  // nested deeper is passed over. atEnd() also becomes true on a parse error, so malformed data
  // ends the loop.
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      ++depth;
      if (depth == 2 && !found && xml.name() == name) {
        // readElementText consumes the closing tag as well, so the branch for end elements never
        // sees it and the depth is taken back here. Without that, the children that follow would
        // be counted one level too deep.
        value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        found = true;
        --depth;
      }
    } else if (xml.isEndElement()) {
      --depth;
    }
  }
  // An error after the element was found still gives false, although value has already been
  // overwritten by then. Callers must look at the result before they use the text.
  return found && !xml.hasError();
}

// The working context of one step: it forwards statements to the Upgrader, answers questions about
// the structure as it is now, rebuilds the two views in the form due at this version and keeps the
// progress count. It holds a reference to the Upgrader, which must outlive it.
class Step {
 public:
  Step(Upgrader& u, int k) : u_(u), k_(k), version_(QStringLiteral("2004.") + QString::number(k)) {}

  void sql(const QString& s) { u_.runSql(s); }
  void sqls(std::initializer_list<QString> list) {
    for (const QString& s : list) u_.runSql(s);
  }
  // The step's advances are fixed: never more than its count before the last one.
  void tick() {
    // With a count of 3, two calls advance the progress and later ones do nothing; finish() makes
    // the third advance. A step may therefore call this more often than its count without
    // overrunning the bar.
    if (ticks_ + 1 < ticks2004(k_)) {
      ++ticks_;
      u_.stepProgress();
    }
  }
  QVariant value(const QString& s) { return u_.value(s); }
  db::Connection& c() { return u_.connection(); }
  Upgrader& u() { return u_; }
  int version() const { return k_; }

  int count(const QString& s) { return value(s).toInt(); }
  // The names go into the query as they are and must be in upper case, as Firebird stores
  // identifiers written without quotes.
  bool columnExists(const QString& table, const QString& column) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' "
                                "AND RDB$FIELD_NAME='%2'")
                     .arg(table, column)) > 0;
  }
  // RDB$RELATIONS lists tables and views alike, so the same check serves dropView and the removal
  // of old tables.
  bool relationExists(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='%1'").arg(name)) > 0;
  }
  bool generatorExists(const QString& name) {
    return count(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME='%1'").arg(name)) > 0;
  }
  // A missing view is no error, so a step can clear the way for changes to a table whether or not
  // the view is there.
  void dropView(const QString& name) {
    if (relationExists(name)) sql(QStringLiteral("DROP VIEW ") + name);
  }
  void createMainData();
  // A view keeps the column list it was created with. After a column is added to MAINBASE the view
  // has to be built again before the new column shows in it.
  void recreateMainData() {
    dropView(QStringLiteral("MAINDATA"));
    createMainData();
  }
  void createCaV();
  void reports(std::initializer_list<const char*> files) { templates("reps", files); }
  void documents(std::initializer_list<const char*> files) { templates("docs", files); }
  // Makes up the advances the step did not use, records the version and only then makes the last
  // advance. A statement that throws leaves the step before this point, so the database keeps its
  // former version number.
  bool finish() {
    while (ticks_ + 1 < ticks2004(k_)) tick();
    u_.setDBVersion(k_);
    u_.stepProgress();
    return true;
  }

 private:
  // The kind and the version, such as "reps" and "2004.30", are passed along with each file name.
  // The names are Cyrillic and are decoded as UTF-8; the kind is plain ASCII.
  void templates(const char* kind, std::initializer_list<const char*> files) {
    for (const char* f : files) u_.importTemplate(QLatin1String(kind), version_, QString::fromUtf8(f));
  }

  Upgrader& u_;
  int k_;
  QString version_;
  int ticks_ = 0;
};

// System tables pad names with blanks, hence the TRIM. The order by position gives the views built
// from this list the same column order as the table; an unknown table gives an empty list.
QStringList columnsOf(Step& s, const QString& table) {
  db::Query q(s.c());
  q.setSql(QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' "
                          "ORDER BY RDB$FIELD_POSITION")
               .arg(table));
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  return names;
}

// The car view: from version 41 the one of a new database; before it the same form over the
// columns of the moment.
void Step::createMainData() {
  // The script's view names the columns of the finished structure, so it can be used only once the
  // earlier steps have made them. Before that the view is put together from the columns that
  // MAINBASE has at this moment.
  if (k_ >= 41) {
    sql(scriptStatement(QStringLiteral("CREATE VIEW MAINDATA")));
    return;
  }
  // The two lists run in parallel: the n-th name labels the n-th expression. Whatever is added to
  // one must be added to the other at the same place, or the columns after it show the wrong data.
  QStringList names, exprs;
  for (const QString& col : columnsOf(*this, QStringLiteral("MAINBASE"))) {
    // The two waiting dates are left out here because they are added below as computed columns,
    // and a view cannot have two columns of one name. MONEY_TYPE is not shown in the view at all.
    if (col == QLatin1String("MONEY_TYPE") || col == QLatin1String("PAY_WAIT_DATE") ||
        col == QLatin1String("B_PAY_WAIT_DATE"))
      continue;
    names << (col == QLatin1String("PL_COMPLECTAUTO") ? QStringLiteral("PL_COMPLECT_AUTO") : col);
    exprs << QStringLiteral("M.") + col;
  }
  names << QStringLiteral("PAY_WAIT_DATE") << QStringLiteral("B_PAY_WAIT_DATE");
  // Each date is the latest among the car's unpaid payments, the first for its supplier or
  // committent, the second for its buyer, and NULL when there is none. The "+0" turns
  // CONTRAGENT_ID into an expression, which keeps the optimiser from using an index on that column
  // and leaves the search to CAR_ID.
  exprs << QStringLiteral("(SELECT MAX(P.PAYMENT_DATE) FROM PAYMENTS P WHERE (P.CAR_ID=M.ID) AND (P.IS_PAYED=0) "
                          "AND (((M.SUPPLIER_ID IS NOT NULL) AND (P.CONTRAGENT_ID+0=M.SUPPLIER_ID)) OR "
                          "((M.COMMITTENT_ID IS NOT NULL) AND (P.CONTRAGENT_ID+0=M.COMMITTENT_ID))))")
        << QStringLiteral("(SELECT MAX(P.PAYMENT_DATE) FROM PAYMENTS P WHERE (P.CAR_ID=M.ID) AND (P.IS_PAYED=0) "
                          "AND (P.CONTRAGENT_ID+0=M.BUYER_ID))");
  // Four parties with five fields each give twenty columns, such as B_NAME or S_FULL_ADDR. Steps
  // that drop one of these fields from CONTRAGENTS must therefore drop this view first.
  const struct {
    const char* prefix;
    const char* column;
  } parties[] = {{"B", "BUYER_ID"}, {"C", "COMMITTENT_ID"}, {"P", "SUPPLIER_ID"}, {"S", "SELLER_ID"}};
  for (const auto& p : parties)
    for (const char* field : {"FULL_ADDR", "DISC_TYPE", "COMMENT", "P_TYPE", "NAME"}) {
      names << QStringLiteral("%1_%2").arg(QLatin1String(p.prefix), QLatin1String(field));
      exprs << QStringLiteral("(SELECT FIRST 1 X.%1 FROM CONTRAGENTS X WHERE X.ID=M.%2)")
                   .arg(QLatin1String(field), QLatin1String(p.column));
    }
  names << QStringLiteral("ST_NAME");
  // FIRST 1 keeps the subquery to a single row even if an ID occurs twice; more than one row would
  // be an error when the view is read. A car without a storage place shows NULL.
  exprs << QStringLiteral("(SELECT FIRST 1 X.NAME FROM SKLAD X WHERE X.ID=M.STORAGE_ID)");
  for (const char* price : {"IN", "OUT", "SALE"}) {
    names << QStringLiteral("%1_PRICE_CURR_SHORTNAME1").arg(QLatin1String(price));
    exprs << QStringLiteral("(SELECT FIRST 1 X.SHORT1 FROM DIR_CURR X WHERE X.ID=M.%1_PRICE_CURR_ID)")
                 .arg(QLatin1String(price));
  }
  sql(QStringLiteral("CREATE VIEW MAINDATA (\r") + names.join(QStringLiteral(",\r")) + QStringLiteral(")\rAS\rSELECT\r") +
      exprs.join(QStringLiteral(",\r")) + QStringLiteral("\rFROM MAINBASE M"));
}

// The counterparties with their use on cars: from version 33 the one of a new database.
void Step::createCaV() {
  // The script's form names the columns that step33 adds to CONTRAGENTS, so in that step the view
  // may be created only after those columns exist.
  if (k_ >= 33) {
    sql(scriptStatement(QStringLiteral("CREATE VIEW CA_V")));
    return;
  }
  // The list is read at the moment of creation, so a column added later is missing from the view
  // until it is built again.
  QStringList names, exprs;
  for (const QString& col : columnsOf(*this, QStringLiteral("CONTRAGENTS"))) {
    names << col;
    exprs << QStringLiteral("C.") + col;
  }
  const struct {
    const char* name;
    const char* column;
  } counts[] = {{"AS_BUYER_COUNT", "BUYER_ID"},     {"AS_SELLER_COUNT", "SELLER_ID"},
                {"AS_SUPPLIER_COUNT", "SUPPLIER_ID"}, {"AS_B_PROXY_COUNT", "B_PROXY_ID"},
                {"AS_P_PROXY_COUNT", "P_PROXY_ID"},   {"AS_S_PROXY_COUNT", "S_PROXY_ID"}};
  // Each count is a subquery on the counterparty's ID, so a counterparty without cars shows 0
  // rather than dropping out of the view.
  for (const auto& cnt : counts) {
    names << QLatin1String(cnt.name);
    exprs << QStringLiteral("(SELECT COUNT(*) FROM MAINBASE M WHERE M.%1 = C.ID)").arg(QLatin1String(cnt.column));
  }
  sql(QStringLiteral("CREATE VIEW CA_V (\r") + names.join(QStringLiteral(",\r")) + QStringLiteral(")\rAS\rSELECT\r") +
      exprs.join(QStringLiteral(",\r")) + QStringLiteral("\rFROM CONTRAGENTS C"));
}

// A data loop: one transaction, its statements not echoed, one line in the monitor before it.
template <typename Body>
void loop(Step& s, const QString& topic, Body body) {
  // The topic follows "по" in the message and has to be given in the dative plural, as in
  // "контрагентам". An exception from the body passes the commit by.
  s.u().logLine(QStringLiteral("Обновление информации по ") + topic + QStringLiteral("..."));
  db::Transaction t(s.c());
  body();
  t.commit();
}

void silent(Step& s, const QString& statement) { s.u().runSql(statement, true); }

// ---------------------------------------------------------------------------------------

bool step25(Step& s) {
  // 1. The currency directory, the rates and the four rate procedures (CR_DEF first).
  for (const QString& statement : scriptSection(QStringLiteral("currencies"))) s.sql(statement);
  s.tick();
  for (const char* name : {"CR_DEF", "CR_CROSS", "CR_DIRECT", "CR_MIX"}) {
    s.sql(scriptStatement(QStringLiteral("CREATE PROCEDURE ") + QLatin1String(name)));
    s.tick();
  }
  // 2. The seed rows in one transaction.
  {
    // The seed rows are committed before migrateCurrencies runs, so the new directory is already
    // filled when the old currencies are mapped to it.
    db::Transaction t(s.c());
    for (const QString& statement : scriptSection(QStringLiteral("currencies-seed"))) s.sql(statement);
    t.commit();
  }
  s.tick();
  // 3. Every old currency mapped, every stored old id rewritten.
  migrateCurrencies(s.u());
  s.tick();
  // 4. The old rates.
  copyOldRates(s.u());
  s.tick();
  // 5. The rest.
  s.dropView(QStringLiteral("MAINDATA"));
  // Firebird refuses to drop a column that a view or an index still uses. MAINDATA shows the
  // columns of MAINBASE, EDITUSER among them, so the view goes first, then the index, then the
  // column.
  s.sqls({QStringLiteral("DROP INDEX IDX_MAINBASE_EDITUSER"), QStringLiteral("ALTER TABLE MAINBASE DROP EDITUSER")});
  s.tick();
  // The old tables go only now, after their currencies and rates have been carried over by the two
  // calls above.
  s.sqls({QStringLiteral("DROP PROCEDURE CURR_RATES"), QStringLiteral("DROP TABLE CURRENCYRATE"),
          QStringLiteral("DROP TABLE CURRENCY")});
  s.tick();
  // The view looks up the currency short names in DIR_CURR, so it can be created only after the
  // new directory. It comes back here without EDITUSER, because its columns are read from the
  // table again.
  s.createMainData();
  s.tick();
  // The value is set before the options trigger exists, so this update does not fire it.
  s.sqls({QStringLiteral("ALTER TABLE OPTIONS ADD RATE_CALC_TYPE MY$INT"), QStringLiteral("UPDATE OPTIONS SET RATE_CALC_TYPE=1"),
          scriptStatement(QStringLiteral("CREATE TRIGGER OPTIONS_AU"))});
  s.tick();
  for (const char* table : {"FIRM", "PRINTPARAMS"})
    if (s.relationExists(QLatin1String(table))) s.sql(QStringLiteral("DROP TABLE ") + QLatin1String(table));
  s.tick();
  // DIR_CHARGES is written out here without IS_AUTO, because step27 adds that column; CAR_CHARGES
  // gets its final form from the script at once.
  s.sqls({scriptStatement(QStringLiteral("CREATE TABLE CAR_CHARGES")),
          scriptStatement(QStringLiteral("CREATE INDEX IDX_CAR_CHARGES_CAR_ID")),
          scriptStatement(QStringLiteral("CREATE INDEX IDX_CAR_CHARGES_ID")),
          QStringLiteral("CREATE TABLE DIR_CHARGES (ID MY$ID, NAME MY$VC255, AMOUNT MY$FLOAT, "
                         "IS_DAILY MY$BOOLEAN NOT NULL, COMMENT MY$VC255)"),
          scriptStatement(QStringLiteral("CREATE INDEX IDX_DIR_CHARGES_ID"))});
  s.tick();
  // Indexes that are already there are skipped, since creating one twice is an error. The blank
  // after the name in the search text makes the whole name match, so a longer name with the same
  // beginning is not taken for it.
  for (const char* index : {"IDX_ADVERTS_ID", "IDX_COUNTERS_NAME", "IDX_DIR_DISCOUNTS_ID", "IDX_DOCS_CAR_ID",
                            "IDX_DOCS_DOC_ID", "IDX_DOCS_INFO_ID", "IDX_DOC_FIELDS_DOC_ID", "IDX_DOC_FIELDS_ID",
                            "IDX_ENGINE_ID", "IDX_PLACES_ID", "IDX_REPS_INFO_ID", "IDX_REP_FIELDS_ID",
                            "IDX_REP_FIELDS_REP_ID", "IDX_STRICTDOCS_ID", "IDX_STRICTDOCS_NUMBER",
                            "IDX_USERS_LOCKS_RECORD_ID", "IDX_USERS_LOCKS_TABLE_NAME", "IDX_USERS_LOCKS_USER_ID"}) {
    const QString name = QLatin1String(index);
    // USERS_LOCKS got its indexes with the table.
    if (s.count(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME='%1'").arg(name)) == 0)
      s.sql(scriptStatement(QStringLiteral("CREATE INDEX ") + name + u' '));
  }
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE STRICTDOCS DROP EDITUSER"));
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD BIRTH_PLACE MY$VC255"));
  s.tick();
  s.documents({"Ценник.xml"});
  return s.finish();
}

bool step26(Step& s) {
  // The view shows MARKA_MODEL, which is dropped and added again below, so it has to go before the
  // column does.
  s.dropView(QStringLiteral("MAINDATA"));
  s.tick();
  // The column is made anew with the domain MY$VC255 and filled again. Make "A" with model "B"
  // gives "A B", while "B" with "B" gives just "B". A row with NULL in either field meets neither
  // condition and keeps NULL.
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE DROP MARKA_MODEL"), QStringLiteral("ALTER TABLE MAINBASE ADD MARKA_MODEL MY$VC255"),
          QStringLiteral("UPDATE MAINBASE SET MARKA_MODEL=MARKA || ' ' || MODEL WHERE MARKA<>MODEL"),
          QStringLiteral("UPDATE MAINBASE SET MARKA_MODEL=MODEL WHERE MARKA=MODEL")});
  s.tick();
  // The model directory may have the column from its creation.
  if (!s.columnExists(QStringLiteral("DIR_CAR"), QStringLiteral("MARKA_MODEL")))
    s.sql(QStringLiteral("ALTER TABLE DIR_CAR ADD MARKA_MODEL MY$VC255"));
  s.sqls({QStringLiteral("UPDATE DIR_CAR SET MARKA_MODEL=MARKA || ' ' || MODEL WHERE MARKA<>MODEL"),
          QStringLiteral("UPDATE DIR_CAR SET MARKA_MODEL=MODEL WHERE MARKA=MODEL")});
  s.tick();
  s.createMainData();
  return s.finish();
}

bool step27(Step& s) {
  // Rows that exist already have no value in the new NOT NULL column, so it is filled right after
  // it is added.
  s.sqls({QStringLiteral("ALTER TABLE DIR_CHARGES ADD IS_AUTO MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE DIR_CHARGES SET IS_AUTO=0")});
  s.tick();
  s.documents({"Договор комиссии.xml", "Договор купли-продажи (АвтоВАЗ).xml", "Договор купли-продажи (вариант 01).xml"});
  return s.finish();
}

bool step28(Step& s) {
  s.documents({"Накладная.xml"});
  return s.finish();
}

bool step29(Step& s) {
  // MIN gives NULL when there is no document of this name. The loop below then changes nothing,
  // but the step still logs its line and goes on.
  const QVariant doc = s.value(QStringLiteral("SELECT MIN(ID) FROM DOCS_INFO WHERE NAME='Договор комиссии'"));
  loop(s, QStringLiteral("доверенностям"), [&] {
    if (db::isNull(doc)) return;
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT CAR_ID, XML_DATA FROM DOCS WHERE DOC_ID=%1 AND CAR_ID>0 ORDER BY CAR_ID").arg(doc.toInt()));
    q.open();
    const QString word = QStringLiteral("доверенности");
    for (q.first(); !q.eof(); q.next()) {
      QString proxy;
      // Data that is no XML, or has no proxy element, leaves the car as it is.
      if (!documentValue(q.value(1), QStringLiteral("c_proxy"), proxy)) continue;
      proxy = proxy.trimmed();
      const int car = q.value(0).toInt();
      // The bare word counts as no reason at all, so it may be replaced. A reason with more text
      // in it is kept, and so is the car when the document has no proxy or just the unfilled
      // number and year of the form.
      QString current = s.value(QStringLiteral("SELECT P_REASON FROM MAINBASE WHERE ID=%1").arg(car)).toString().trimmed();
      if (current == word) current.clear();
      if (proxy.isEmpty() || proxy == QStringLiteral("№ 0000 от 2003 г.") || !current.isEmpty()) continue;
      // The word is put in front only when the text lacks it: "№ 12" becomes "доверенности № 12",
      // while "по доверенности № 12" stays as it is.
      const QString reason = proxy.contains(word) ? proxy : word + u' ' + proxy;
      silent(s, QStringLiteral("UPDATE MAINBASE SET P_REASON=%1 WHERE ID=%2").arg(lit(reason.left(255))).arg(car));
    }
  });
  s.tick();
  s.sql(QStringLiteral("UPDATE PAYMENTS SET SUMM=0 WHERE SUMM IS NULL"));
  s.tick();
  return s.finish();
}

bool step30(Step& s) {
  s.reports({"Акт на списание использ. бланков.xml", "Акт на списание испорч. бланков.xml",
             "Отчет по движению товара(без нулей).xml", "Отчет по движению товара.xml", "Отчет по прибыли.xml"});
  return s.finish();
}

bool step31(Step& s) {
  // The index has to go before its column. MAINDATA can stay, as C_TYPE is not among the
  // CONTRAGENTS fields it reads.
  s.sqls({QStringLiteral("DROP INDEX IDX_CONTRAGENTS_C_TYPE"), QStringLiteral("ALTER TABLE CONTRAGENTS DROP C_TYPE")});
  try {
    s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD BIRTH_PLACE MY$VC255"));
  } catch (const db::Error&) {
    // The column came with step 2004.25.
  }
  s.tick();
  // The view appears here for the first time in these steps, so nothing is dropped before it. It
  // is created after the changes to CONTRAGENTS so that its column list has BIRTH_PLACE and no
  // longer has C_TYPE.
  s.createCaV();
  s.tick();
  // MY$SET is NOT NULL without a default: the column is filled first, then takes the domain.
  s.sqls({QStringLiteral("ALTER TABLE PAYMENTS ADD PAY_DIR SMALLINT"),
          QStringLiteral("UPDATE PAYMENTS P SET PAY_DIR=1 WHERE EXISTS (SELECT M.ID FROM MAINBASE M "
                         "WHERE M.ID=P.CAR_ID AND M.BUYER_ID=P.CONTRAGENT_ID)"),
          QStringLiteral("UPDATE PAYMENTS P SET PAY_DIR=-1 WHERE EXISTS (SELECT M.ID FROM MAINBASE M "
                         "WHERE M.ID=P.CAR_ID AND M.SUPPLIER_ID=P.CONTRAGENT_ID)")});
  // A payment to or from neither party of its car: a counterparty that supplies cars is paid,
  // anyone else pays.
  {
    // At this point NULL marks the payments that neither update above has matched. Where the
    // counterparty is both buyer and supplier of the car, the second update has won and the
    // direction is -1.
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, CAR_ID, CONTRAGENT_ID FROM PAYMENTS WHERE PAY_DIR IS NULL ORDER BY ID"));
    q.open();
    // The list for the warning has to be collected before the updates below, because afterwards no
    // payment has a NULL direction to be found by.
    QStringList ids;
    for (q.first(); !q.eof(); q.next())
      ids << QStringLiteral("%1 (автомобиль %2, контрагент %3)")
                 .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    if (!ids.isEmpty()) {
      s.u().logWarning(QStringLiteral("Платежи, контрагент которых не покупатель и не поставщик автомобиля: ") +
                       ids.join(QStringLiteral(", ")) +
                       QStringLiteral(". Направление: исходящий, если контрагент поставщик какого-либо автомобиля, "
                                      "иначе входящий."));
      // The order decides the result: suppliers of some car get -1 first, and what is still NULL
      // then becomes 1. Together they leave no NULL behind.
      s.sqls({QStringLiteral("UPDATE PAYMENTS P SET PAY_DIR=-1 WHERE PAY_DIR IS NULL AND EXISTS (SELECT M.ID FROM "
                             "MAINBASE M WHERE M.SUPPLIER_ID=P.CONTRAGENT_ID)"),
              QStringLiteral("UPDATE PAYMENTS SET PAY_DIR=1 WHERE PAY_DIR IS NULL")});
    }
  }
  // This relies on the steps above having given each payment a direction, as the domain does not
  // allow NULL.
  s.sql(QStringLiteral("ALTER TABLE PAYMENTS ALTER PAY_DIR TYPE MY$SET"));
  s.tick();
  s.reports({"Акт на списание использ. бланков.xml", "Акт на списание испорч. бланков.xml", "Отчет АвтоВАЗ.xml",
             "Отчет о реализации справок-счетов.xml", "Отчет по долгам комитентам.xml",
             "Отчет по долгам покупателей.xml", "Отчет по долгам поставщикам.xml", "Отчет по прибыли.xml",
             "Платежи комитентам.xml", "Платежи покупателей.xml", "Платежи поставщикам.xml",
             "Прайс-лист (общий).xml", "Прайс-лист (по складу).xml", "Приход по поставщикам.xml",
             "Реализация по исполнителям.xml", "Реализация по комитентам.xml", "Реализация по поставщикам.xml",
             "Реализация.xml", "Состояние склада.xml"});
  return s.finish();
}

bool step32(Step& s) {
  s.reports({"Реализация по комитентам.xml", "Реализация по поставщикам.xml"});
  return s.finish();
}

bool step33(Step& s) {
  // The domain has to exist before RESERVE_TO is declared with it further down.
  s.sql(QStringLiteral("CREATE DOMAIN MY$DATETIME AS DATE"));
  s.tick();
  // MAINDATA reads FULL_ADDR of the parties and CA_V lists the columns of CONTRAGENTS, so both
  // would block the column drops that follow.
  s.dropView(QStringLiteral("MAINDATA"));
  s.dropView(QStringLiteral("CA_V"));
  s.tick();
  // Dropping the two address columns loses their contents; the second loop below builds them again
  // from the city, region and address parts, which stay in the table.
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS DROP FULL_ADDR"), QStringLiteral("ALTER TABLE CONTRAGENTS DROP REAL_FULL_ADDR"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD FULL_ADDR MY$VC255"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD REAL_FULL_ADDR MY$VC255"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD DETAILS MY$VC255")});
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE DIR_CAR ADD EXTERNAL_LINK MY$VC255"),
          QStringLiteral("ALTER TABLE MAINBASE ADD EXTERNAL_LINK MY$VC255"),
          QStringLiteral("ALTER TABLE MAINBASE ADD SUPPLIER_CAR_ID MY$VC100"),
          QStringLiteral("ALTER TABLE MAINBASE ADD RESERVE_TO MY$DATETIME")});
  s.tick();
  // The empty group is given to everyone first, so that counterparties without an e-mail address
  // end with '' and not NULL.
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ADD MAIL_GROUP MY$VC100"), QStringLiteral("UPDATE CONTRAGENTS SET MAIL_GROUP=''"),
          QStringLiteral("UPDATE CONTRAGENTS SET MAIL_GROUP='общая' WHERE EMAIL IS NOT NULL AND EMAIL<>''")});
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD PASSPORT MY$VC255"));
  s.tick();
  // Both views come after the last added column. MAINDATA takes its list from MAINBASE as it is
  // now, whereas CA_V already comes from the script and fails if a column it names is missing.
  s.createMainData();
  s.createCaV();
  s.tick();
  const QString topic = QStringLiteral("контрагентам");
  loop(s, topic, [&] {
    db::Query q(s.c());
    // This loop fills PASSPORT for counterparties of type 2; the third loop fills DETAILS for
    // types below 2. A row with NULL in P_TYPE is touched by neither.
    q.setSql(QStringLiteral("SELECT ID, PASSP_SER, PASSP_NO, PASSP_GIV, PASSP_GIV_DATE FROM CONTRAGENTS WHERE P_TYPE=2 ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const QString text = IdentityDocText(q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                           db::isNull(q.value(4)) ? QDate() : q.value(4).toDateTime().date());
      // The text is shortened before it is quoted, so the limit counts the characters to be stored
      // and the cut cannot split a doubled quote. Both values go into one arg() call, which
      // replaces the markers in a single pass, so a "%2" inside the data stays as it is.
      silent(s, QStringLiteral("UPDATE CONTRAGENTS SET PASSPORT=%1 WHERE ID=%2").arg(lit(fit255(text)), q.value(0).toString()));
    }
  });
  s.tick();
  loop(s, topic, [&] {
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, CITY, REGION, ADDR, REAL_CITY, REAL_REGION, REAL_ADDR FROM CONTRAGENTS ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      // The city comes before the region here; step35 writes both addresses again with the region
      // first.
      const QString full = JoinNonEmpty({q.value(1).toString(), q.value(2).toString(), q.value(3).toString()}, QStringLiteral(", "));
      const QString real = JoinNonEmpty({q.value(4).toString(), q.value(5).toString(), q.value(6).toString()}, QStringLiteral(", "));
      silent(s, QStringLiteral("UPDATE CONTRAGENTS SET FULL_ADDR=%1, REAL_FULL_ADDR=%2 WHERE ID=%3")
                    .arg(lit(fit255(full)), lit(fit255(real)), q.value(0).toString()));
    }
  });
  s.tick();
  loop(s, topic, [&] {
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, INN, KPP, RS, KS, BIK, IN_BANK FROM CONTRAGENTS WHERE P_TYPE<2 ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const QString text = BankRequisitesText(q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                              q.value(4).toString(), q.value(5).toString(), q.value(6).toString());
      silent(s, QStringLiteral("UPDATE CONTRAGENTS SET DETAILS=%1 WHERE ID=%2").arg(lit(fit255(text)), q.value(0).toString()));
    }
  });
  s.tick();
  // Object 301 is added once per place, and each worker who is not an administrator gets the right
  // to it. Step36 later removes places 3, 4, 5 and 11 with their rights, which leaves the entry of
  // place 2.
  for (int place : {2, 3, 4, 5, 11}) {
    s.sqls({QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) VALUES (301,%1,'Контрагенты.Рассылка по клиентам',1)")
                .arg(place),
            QStringLiteral("INSERT INTO WORKERS_PERM (WORKER_ID,SEC_OBJ_ID,PLACE_ID) SELECT ID,301,%1 FROM WORKERS "
                           "WHERE IS_ADMINISTRATOR=0")
                .arg(place)});
  }
  s.tick();
  s.reports({"Реализация (покупатели).xml"});
  return s.finish();
}

// The value of a stored date variable: the date text the documents window writes, or the
// day number of the earlier program; an invalid date when neither.
QDate storedDate(const QString& text) {
  const QString t = text.trimmed();
  // The formats are tried in this order and the first that gives a valid date wins. A text such as
  // "05.03.04" fails the four-digit forms and is taken by the two-digit one.
  for (const char* format : {"dd.MM.yyyy", "d.M.yyyy", "dd.MM.yy", "yyyy-MM-dd"}) {
    QDate d = QDate::fromString(t, QLatin1String(format));
    if (d.isValid()) {
      // Qt reads a two-digit year as 19xx, so "04" arrives as 1904 and becomes 2004, while "50" to
      // "99" stay in the last century. The format is checked as well, so a year written out as
      // 1904 is not moved.
      if (d.year() < 1950 && QLatin1String(format) == QLatin1String("dd.MM.yy")) d = d.addYears(100);
      return d;
    }
  }
  bool ok = false;
  // A decimal comma is accepted as well as a point.
  const double days = QString(t).replace(u',', u'.').toDouble(&ok);
  // Day 0 is 30.12.1899, so 37987 gives 01.01.2004; a fraction is the time of day and is cut off
  // by the cast. The upper bound keeps the result within the year 9999, and a number outside the
  // range gives an invalid date.
  if (ok && days >= 1 && days < 2958466) return QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  return {};
}

bool step34(Step& s) {
  const QVariant stored = s.value(QStringLiteral("SELECT TRANSIT_PERIOD FROM OPTIONS"));
  // A period that is NULL or 0 counts as not set, and 20 days are used instead.
  const int period = db::isNull(stored) || stored.toInt() == 0 ? 20 : stored.toInt();
  loop(s, QStringLiteral("автомобилям"), [&] {
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, PLACE_ID, SALE_DATE, TRANSIT_DATE2 FROM MAINBASE ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const int car = q.value(0).toInt();
      const int place = q.value(1).toInt();
      const QVariant sale = q.value(2), own = q.value(3);
      // The end of transit is taken from the first source that has one: the car's document, then
      // the date already stored, then the sale date plus the period. A sale on the 1st with 20
      // days gives the 21st. In places 1 and 3 a car without a sale date stays unchanged; in other
      // places both dates are cleared. A NULL place reads as 0 and belongs to the others.
      if ((place == 1 || place == 3) && !db::isNull(sale)) {
        QDate until;
        const QVariant data = s.value(QStringLiteral("SELECT FIRST 1 XML_DATA FROM DOCS WHERE DOC_ID=15 AND CAR_ID=%1").arg(car));
        QString text;
        if (!db::isNull(data) && documentValue(data, QStringLiteral("tr_d2"), text)) until = storedDate(text);
        if (!until.isValid() && !db::isNull(own)) until = own.toDateTime().date();
        if (!until.isValid()) until = sale.toDateTime().date().addDays(period);
        silent(s, QStringLiteral("UPDATE MAINBASE SET TRANSIT_DATE2=%1 WHERE ID=%2").arg(dateLit(until)).arg(car));
      } else if (place != 1 && place != 3 && (!db::isNull(sale) || !db::isNull(own))) {
        silent(s, QStringLiteral("UPDATE MAINBASE SET SALE_DATE=NULL, TRANSIT_DATE2=NULL WHERE ID=%1").arg(car));
      }
    }
  });
  s.tick();
  // The view has to be dropped because it shows TRANSIT_DATE1; it is then built from the columns
  // that remain.
  s.dropView(QStringLiteral("MAINDATA"));
  s.sql(QStringLiteral("ALTER TABLE MAINBASE DROP TRANSIT_DATE1"));
  s.createMainData();
  s.tick();
  s.documents({"ТРАНЗИТ.xml"});
  return s.finish();
}

bool step35(Step& s) {
  // CA_V has the columns of CONTRAGENTS and the counts besides, so a report field that chose from
  // the table can choose from the view.
  s.sql(QStringLiteral("UPDATE REP_FIELDS SET COMBO_TABLE='ca_v' WHERE COMBO_TABLE='contragents'"));
  s.tick();
  // The formula is cut out of the script's table statement instead of being repeated here. This
  // works only while OUT_PRICE_NAT is the last column of MAINBASE there; a column after it would
  // end up in the expression.
  const QString outNat = scriptStatement(QStringLiteral("CREATE TABLE MAINBASE"))
                             .section(QStringLiteral("OUT_PRICE_NAT COMPUTED BY"), 1)
                             .trimmed();
  // "(R100(...)))" of the table's last column and the table's own closing bracket.
  const QString expression = outNat.left(outNat.lastIndexOf(u')')).trimmed();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD OUT_PRICE_CURR_RATE MY$FLOAT"),
          QStringLiteral("ALTER TABLE MAINBASE ADD IS_CURR_FIXED MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE MAINBASE SET IS_CURR_FIXED=0"),
          QStringLiteral("ALTER TABLE MAINBASE ADD OUT_PRICE_NAT COMPUTED BY ") + expression});
  s.tick();
  // The rate is 0 for cars in general and 1 for those priced in the default currency, whose rate
  // to itself is 1. MIN keeps the subquery to one row even if several currencies are marked as
  // default.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET OUT_PRICE_CURR_RATE=0"),
          QStringLiteral("UPDATE MAINBASE SET OUT_PRICE_CURR_RATE=1 WHERE OUT_PRICE_CURR_ID="
                         "(SELECT MIN(ID) FROM DIR_CURR WHERE IS_DEFAULT=1)")});
  s.recreateMainData();
  s.tick();
  // NULL is replaced first because joining text with NULL gives NULL. The joined name is then
  // written only where it is empty, so names that step26 filled are kept.
  s.sqls({QStringLiteral("UPDATE DIR_CAR SET MARKA='' WHERE MARKA IS NULL"),
          QStringLiteral("UPDATE DIR_CAR SET MODEL='' WHERE MODEL IS NULL"),
          QStringLiteral("UPDATE DIR_CAR SET MARKA_MODEL='' WHERE MARKA_MODEL IS NULL"),
          QStringLiteral("UPDATE DIR_CAR SET MARKA_MODEL=MARKA || ' ' || MODEL WHERE MARKA_MODEL=''")});
  s.sqls({QStringLiteral("ALTER TABLE OPTIONS ADD OUT_CURR_RATE_UPDATE_DATE MY$DATE"),
          QStringLiteral("ALTER TABLE OPTIONS ADD AUTO_UPDATE_OUT_CURR_RATE MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE OPTIONS SET AUTO_UPDATE_OUT_CURR_RATE=0")});
  s.tick();
  // The addresses of step33 are written again, now in the order region, city, address. The parts
  // are read from their own columns, so running this over the earlier result does no harm.
  loop(s, QStringLiteral("контрагентам"), [&] {
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, REGION, CITY, ADDR, REAL_REGION, REAL_CITY, REAL_ADDR FROM CONTRAGENTS ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const QString full = JoinNonEmpty({q.value(1).toString(), q.value(2).toString(), q.value(3).toString()}, QStringLiteral(", "));
      const QString real = JoinNonEmpty({q.value(4).toString(), q.value(5).toString(), q.value(6).toString()}, QStringLiteral(", "));
      silent(s, QStringLiteral("UPDATE CONTRAGENTS SET FULL_ADDR=%1, REAL_FULL_ADDR=%2 WHERE ID=%3")
                    .arg(lit(fit255(full)), lit(fit255(real)), q.value(0).toString()));
    }
  });
  return s.finish();
}

bool step36(Step& s) {
  // Rights and objects refer to a place by its number, so they are removed before the places
  // themselves.
  s.sqls({QStringLiteral("DELETE FROM WORKERS_PERM WHERE PLACE_ID IN (3,4,5,11)"),
          QStringLiteral("DELETE FROM SEC_OBJ WHERE PLACE_ID IN (3,4,5,11)"),
          QStringLiteral("DELETE FROM PLACES WHERE ID IN (3,4,5,11)"),
          QStringLiteral("UPDATE PLACES SET NAME='Главное окно' WHERE ID=2")});
  s.tick();
  // The count is taken again after the update, since a database may have no administrator to
  // enable. In that case the step only warns and goes on.
  if (s.count(QStringLiteral("SELECT COUNT(*) FROM WORKERS WHERE IS_ENABLED=1")) == 0) {
    s.u().logWarning(QStringLiteral("Отсутствуют включенные пользователи. Будут включены все администраторы."));
    s.sql(QStringLiteral("UPDATE WORKERS SET IS_ENABLED=1 WHERE IS_ADMINISTRATOR=1"));
    // Without an administrator nobody could log in again: the rights stay as they are and
    // the one who runs the upgrade is told.
    if (s.count(QStringLiteral("SELECT COUNT(*) FROM WORKERS WHERE IS_ENABLED=1")) == 0)
      s.u().logWarning(QStringLiteral("Администраторов нет: ни один пользователь не сможет войти в программу. "
                                      "Включите пользователя в справочнике пользователей."));
  }
  s.tick();
  // The objects belong to place 2, the main window, and their names already use the backslash as
  // separator. Unlike object 301 in step33, they get no rows in WORKERS_PERM here.
  const struct {
    int id;
    const char* name;
  } objects[] = {{202, "Справочники\\Автомобили"},
                 {203, "Справочники\\Бланки строгой отчетности"},
                 {204, "Справочники\\Общие справочники"},
                 {205, "Справочники\\Дополнительное оборудование"},
                 {206, "Справочники\\Расходы"},
                 {207, "Справочники\\Контрагенты"},
                 {208, "Справочники\\Валюта"},
                 {111, "Платежи\\График платежей"}};
  for (const auto& o : objects)
    s.sql(QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) VALUES (%1,2,%2,1)")
              .arg(o.id)
              .arg(lit(QString::fromUtf8(o.name))));
  s.tick();
  // Names with a dot take the backslash form of the new objects: "Контрагенты.Рассылка по
  // клиентам" becomes "Контрагенты\Рассылка по клиентам". Each dot in a name is replaced, and
  // names without one are skipped.
  loop(s, QStringLiteral("пользователям"), [&] {
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, PLACE_ID, NAME FROM SEC_OBJ ORDER BY PLACE_ID, ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const QString name = q.value(2).toString();
      if (!name.contains(u'.')) continue;
      silent(s, QStringLiteral("UPDATE SEC_OBJ SET NAME=%1 WHERE ID=%2 AND PLACE_ID=%3 AND NAME=%4")
                    .arg(lit(QString(name).replace(u'.', u'\\')), q.value(0).toString(), q.value(1).toString(), lit(name)));
    }
  });
  return s.finish();
}

bool step37(Step& s) {
  // Does for the purchase and sale prices what step35 did for OUT_PRICE_CURR_RATE: the default
  // currency gets the rate 1. Rates in other currencies are left alone.
  const QString national = QStringLiteral("(SELECT MIN(ID) FROM DIR_CURR WHERE IS_DEFAULT=1)");
  s.sqls({QStringLiteral("UPDATE MAINBASE SET IN_PRICE_CURR_RATE=1 WHERE IN_PRICE_CURR_ID=") + national,
          QStringLiteral("UPDATE MAINBASE SET SALE_PRICE_CURR_RATE=1 WHERE SALE_PRICE_CURR_ID=") + national});
  return s.finish();
}

bool step38(Step& s) {
  // The column is added before the view is rebuilt, so that the view's list includes it. DIR_CAR
  // is not read by the view, so its own column may follow later.
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD ECO_CLASS MY$VC50"));
  s.tick();
  s.recreateMainData();
  s.sql(QStringLiteral("ALTER TABLE DIR_CAR ADD ECO_CLASS MY$VC50"));
  s.tick();
  s.reports({"Отчет по прибыли.xml"});
  s.tick();
  s.documents({"Накладная ТОРГ-12.xml", "Счет-фактура.xml", "Договор купли-продажи.xml"});
  return s.finish();
}

bool step39(Step& s) {
  for (const char* name : {"CR_DEF", "CR_DIRECT", "CR_CROSS", "CR_MIX"}) {
    QString text = scriptStatement(QStringLiteral("CREATE PROCEDURE ") + QLatin1String(name));
    // The six characters of "CREATE" become "ALTER" and the rest of the statement stays, so the
    // statement has to begin with that word and no blank before it. Altering replaces the body in
    // place, without dropping a procedure that others may depend on.
    text.replace(0, 6, QStringLiteral("ALTER"));
    s.sql(text);
    s.tick();
  }
  return s.finish();
}

// Sets GET_ID to the highest value among the user generators, so that the numbers it gives from
// now on lie above those the others have given. It has to run before step40 drops the separate
// generators.
void resynchroniseGetId(Step& s) {
  db::Query q(s.c());
  q.setSql(QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 "
                          "ORDER BY RDB$GENERATOR_NAME"));
  q.open();
  qlonglong highest = 0;
  for (q.first(); !q.eof(); q.next()) {
    const QString name = q.value(0).toString();
    // Reading with GEN_ID(…,1) also advances each generator by one. With generators at 120, 455
    // and GET_ID at 300 the values read are 121, 456 and 301; GET_ID is set to 456 and gives 457
    // next.
    const qlonglong v = s.value(QStringLiteral("SELECT GEN_ID(%1,1) FROM RDB$DATABASE").arg(name)).toLongLong();
    if (v == 0) s.u().logWarning(QStringLiteral("Генератор %1 выдал 0; он не учитывается.").arg(name));
    highest = std::max(highest, v);
  }
  s.sql(QStringLiteral("SET GENERATOR GET_ID TO ") + QString::number(highest));
}

bool step40(Step& s) {
  // Firebird does not let the type of a column change while a view uses it, so MAINDATA is taken
  // away for the change and created again after it.
  s.dropView(QStringLiteral("MAINDATA"));
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ALTER ENGINE_N TYPE MY$VC50"));
  s.createMainData();
  s.tick();
  // The blank at the end of the index names matters: without it the search for IDX_DIR_COLORS
  // could also match IDX_DIR_COLORS1.
  s.sqls({scriptStatement(QStringLiteral("CREATE TABLE DIR_COLORS")),
          scriptStatement(QStringLiteral("CREATE INDEX IDX_DIR_COLORS ")),
          scriptStatement(QStringLiteral("CREATE INDEX IDX_DIR_COLORS1 "))});
  s.tick();
  // Empty texts become NULL first, so that DISTINCT does not see two colours where one car has ''
  // and another NULL, and cars without a colour drop out. The DISTINCT sits in an inner query so
  // that one ID is drawn per combination; beside GEN_ID it would make each car's row a different
  // one.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET COLOR=NULL WHERE COLOR=''"),
          QStringLiteral("UPDATE MAINBASE SET COLOR_CODE=NULL WHERE COLOR_CODE=''"),
          QStringLiteral("UPDATE MAINBASE SET COLOR_DESC=NULL WHERE COLOR_DESC=''"),
          QStringLiteral("INSERT INTO DIR_COLORS (ID,NAME,CODE,DESCRIPTION) SELECT GEN_ID(GET_ID,1),COLOR,COLOR_CODE,"
                         "COLOR_DESC FROM (SELECT DISTINCT COLOR,COLOR_CODE,COLOR_DESC FROM MAINBASE WHERE COLOR IS NOT NULL)")});
  s.tick();
  // This has to stay ahead of the drops below, which remove the generators whose values it reads.
  resynchroniseGetId(s);
  s.tick();
  // Not each database has all of these generators, so each is looked up before it is dropped.
  for (const char* name : {"ADVERTS_ID", "BUYER_ID", "CAR_COMPLECT_ID", "CAR_TUNING_ID", "CURRENCY_ID", "DIR_DISCOUNTS_ID",
                           "ENGINE_ID", "FIRM_ID", "MAINBASE_ID", "PAYMENTS_ID", "SALES_ID", "SKLAD_ID", "STRICTDOCS_ID",
                           "WORKERS_ID"})
    if (s.generatorExists(QLatin1String(name))) s.sql(QStringLiteral("DROP GENERATOR ") + QLatin1String(name));
  s.tick();
  s.reports({"Отчет по движению товара.xml", "Отчет по движению товара(без нулей).xml"});
  s.documents({"Счет на оплату.xml", "Счет на предоплату.xml"});
  return s.finish();
}

bool step41(Step& s) {
  // From this version on createMainData takes the view from the script, so here the form built
  // from the column list is replaced by the one a new database has.
  s.recreateMainData();
  s.tick();
  s.documents({"Бланк ОСАГО.xml"});
  return s.finish();
}

bool step42(Step& s) {
  s.documents({"Ценник (комплектация).xml", "Ценник (полный).xml", "Ценник (только цена).xml"});
  return s.finish();
}

using StepFn = bool (*)(Step&);
// The position in the table is the version less 25, so the entries must stay in order without
// gaps; a new step goes at the end.
const StepFn kLaterSteps[] = {step25, step26, step27, step28, step29, step30, step31, step32, step33,
                              step34, step35, step36, step37, step38, step39, step40, step41, step42};

}  // namespace

// Runs a single step and expects the database to be at version k-1, since each step builds on the
// structure the one before it left.
bool runLaterStep2004(Upgrader& u, int k) {
  // The upper limit follows the table: 18 entries give 24 + 18 = 42. A version outside 25 to 42
  // gives false before anything is done to the database.
  if (k < 25 || k > 24 + static_cast<int>(std::size(kLaterSteps))) return false;
  Step s(u, k);
  return kLaterSteps[k - 25](s);
}

}  // namespace dbupgrade
