// Steps 2004.1 to 2004.24: each brings a database of version k-1 to version k.
//
// Firebird 3 keeps its system tables read-only, so where the structure once changed by
// writing RDB$ rows it changes here through ALTER ... SET/DROP NOT NULL and ALTER ... TYPE.
// Computed amounts are added in the same guarded form as a new database's.

#include <QStringList>
#include <iterator>

#include "dbupgrade/kv_update.h"

namespace dbupgrade {

namespace {

// Entry k-1 holds the number of progress advances step k makes. Each step in this table's first
// row must call tick() exactly that often, with finish() supplying the last one: step2 has five
// ticks of its own plus finish(), which makes 6. This is why some steps tick several times in a
// row without work between. Whoever adds or removes a tick in a step must change its entry too.
// The 18 entries of the second row are for steps 25 to 42.
const int kTicks[] = {7, 6, 2, 14, 16, 3, 17, 7, 14, 9, 5, 4, 8, 16, 4, 43, 10, 10, 2, 3, 3, 3, 6, 2,
                      19, 4, 3, 2, 3, 2, 5, 2, 13, 4, 6, 6, 2, 5, 4, 7, 3, 2};

// Makes an SQL string literal: quotes inside the text are doubled, so O'Neil becomes 'O''Neil'.
// The parameter is taken by value because replace() changes it in place.
QString lit(QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\''; }

// The working context of one step: it forwards statements to the upgrader and remembers the target
// version k. That number is more than a label, since createMainData() builds a different view from
// version 9 on and finish() records it as the database's version. It holds only a reference to the
// upgrader, which must outlive it; runStep2004 creates one on the stack for each run.
class Step {
 public:
  Step(Upgrader& u, int k) : u_(u), k_(k), version_(QStringLiteral("2004.") + QString::number(k)) {}

  void sql(const QString& s) { u_.runSql(s); }
  void sqls(std::initializer_list<QString> list) {
    for (const QString& s : list) u_.runSql(s);
  }
  void tick() { u_.stepProgress(); }
  QVariant value(const QString& s) { return u_.value(s); }
  db::Connection& c() { return u_.connection(); }
  Upgrader& u() { return u_; }

  bool columnExists(const QString& table, const QString& column) {
    return value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' "
                                "AND RDB$FIELD_NAME='%2'")
                     .arg(table, column))
               .toInt() > 0;
  }
  // RDB$RELATIONS lists tables as well as views, so a table of this name would also give true. The
  // name must be written in capitals, as Firebird stores unquoted identifiers that way.
  bool viewExists(const QString& name) {
    return value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='%1'").arg(name))
               .toInt() > 0;
  }
  // The view reads columns of MAINBASE, CONTRAGENTS and other tables, and Firebird refuses to drop
  // or retype a column that a view depends on. Steps that do so call this first and
  // createMainData() at the end. The check makes it harmless when the view is already gone, where
  // a bare DROP VIEW would fail.
  void dropMainData() {
    if (viewExists(QStringLiteral("MAINDATA"))) sql(QStringLiteral("DROP VIEW MAINDATA"));
  }
  void createMainData();
  // Enough for a step that has only added columns: the view names its columns one by one, so a new
  // MAINBASE column shows up in it only after it is built again. Where existing columns are
  // retyped or dropped, the two halves are called separately, around the change.
  void recreateMainData() {
    dropMainData();
    createMainData();
  }
  // These three helpers differ only in the kind of template they name; the version text, such as
  // 2004.7 in step7, goes along with each file name.
  void reports(std::initializer_list<QString> files) {
    for (const QString& f : files) u_.importTemplate(QStringLiteral("reps"), version_, f);
  }
  void documents(std::initializer_list<QString> files) {
    for (const QString& f : files) u_.importTemplate(QStringLiteral("docs"), version_, f);
  }
  void exports(std::initializer_list<QString> files) {
    for (const QString& f : files) u_.importTemplate(QStringLiteral("exports"), version_, f);
  }
  // Called last by each step, so version k is recorded only after the step's other work has been
  // run. An exception on the way skips it, and the recorded version stays what it was. The tick
  // here is part of the step's count in kTicks.
  bool finish() {
    u_.setDBVersion(k_);
    tick();
    return true;
  }

  // A column takes a new type by a copy: added under a new name, filled, the old one dropped,
  // the new one renamed.
  void retypeByCopy(const QString& table, const QString& column, const QString& type) {
    // Firebird cannot change a column to or from a BLOB with ALTER ... TYPE, hence the detour:
    // XML_DATA is copied to XML_DATA_NEW, which then takes over the old name. The column ends up
    // last in the table, and a default or NOT NULL of the old one is not carried over. The DROP
    // fails if a view, index or computed column still uses the column, so dependants must go
    // beforehand.
    const QString tmp = column + QStringLiteral("_NEW");
    sql(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(table, tmp, type));
    sql(QStringLiteral("UPDATE %1 SET %2=%3").arg(table, tmp, column));
    sql(QStringLiteral("ALTER TABLE %1 DROP %2").arg(table, column));
    sql(QStringLiteral("ALTER TABLE %1 ALTER %2 TO %3").arg(table, tmp, column));
  }

 private:
  Upgrader& u_;
  int k_;
  QString version_;
};

// Columns of MAINBASE as they stand, in their order.
QStringList mainbaseColumns(Step& s) {
  db::Query q(s.c());
  // System tables keep names padded with blanks to a fixed length; TRIM removes them, so that the
  // names can be compared and put into the view's text.
  q.setSql(QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='MAINBASE' "
                          "ORDER BY RDB$FIELD_POSITION"));
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  return names;
}

// The view over the columns of the moment: no joins; counterparty, warehouse and currency
// texts as scalar subqueries; from version 9 on the waiting dates come from unpaid payments.
void Step::createMainData() {
  // The column list is read at the moment of the call, so a step must finish its changes to
  // MAINBASE before it gets here. The lists names and exprs grow in step: the n-th name in the
  // view's heading belongs to the n-th expression of the SELECT, and an entry added to just one of
  // them would shift or break the rest.
  const QStringList columns = mainbaseColumns(*this);
  // The derived dates rest on PAYMENTS.IS_PAYED, a column that step8 adds, and on the unpaid
  // payments that step9 creates before it rebuilds the view. Up to version 8 the stored MAINBASE
  // columns are shown instead.
  const bool derivedWait = k_ >= 9;
  const QString currencyTable = QStringLiteral("CURRENCY");
  QStringList names, exprs;
  for (const QString& col : columns) {
    // The stored columns stay in MAINBASE but are left out here, because the derived ones take the
    // same names and a view cannot have two columns of one name.
    if (derivedWait && (col == QLatin1String("PAY_WAIT_DATE") || col == QLatin1String("B_PAY_WAIT_DATE"))) continue;
    // The view shows this column under another name than the table: code reading MAINDATA uses
    // PL_COMPLECT_AUTO, while updates of MAINBASE use PL_COMPLECTAUTO.
    names << (col == QLatin1String("PL_COMPLECTAUTO") ? QStringLiteral("PL_COMPLECT_AUTO") : col);
    exprs << QStringLiteral("M.") + col;
  }
  if (derivedWait) {
    names << QStringLiteral("PAY_WAIT_DATE") << QStringLiteral("B_PAY_WAIT_DATE");
    // A car without unpaid payments gets NULL, as MAX over no rows gives NULL; with several, the
    // latest date counts. The +0 keeps Firebird from using an index on CONTRAGENT_ID, so that the
    // search goes by the car, which has few payments, and not by a counterparty, which may have
    // many.
    exprs << QStringLiteral("(SELECT MAX(P.PAYMENT_DATE) FROM PAYMENTS P WHERE (P.CAR_ID=M.ID) AND (P.IS_PAYED=0) "
                            "AND ((P.CONTRAGENT_ID+0=M.SUPPLIER_ID) OR (P.CONTRAGENT_ID+0=M.COMMITTENT_ID)))")
          << QStringLiteral("(SELECT MAX(P.PAYMENT_DATE) FROM PAYMENTS P WHERE (P.CAR_ID=M.ID) AND (P.IS_PAYED=0) "
                            "AND (P.CONTRAGENT_ID+0=M.BUYER_ID))");
  }
  // Each prefix is tied to the MAINBASE column holding the counterparty's id. Four parties times
  // five fields give twenty view columns, such as B_NAME or S_FULL_ADDR. The view therefore needs
  // COMMITTENT_ID in MAINBASE in later versions too, where step14 keeps it as a computed column.
  const struct {
    const char* prefix;
    const char* column;
  } parties[] = {{"B", "BUYER_ID"}, {"C", "COMMITTENT_ID"}, {"P", "SUPPLIER_ID"}, {"S", "SELLER_ID"}};
  for (const auto& p : parties) {
    for (const char* field : {"FULL_ADDR", "DISC_TYPE", "COMMENT", "P_TYPE", "NAME"}) {
      names << QStringLiteral("%1_%2").arg(QLatin1String(p.prefix), QLatin1String(field));
      // A subquery used as a value may return one row at most, or reading the view fails; FIRST 1
      // keeps to that even if an id occurs twice. An id without a match gives NULL, and the car
      // stays in the view.
      exprs << QStringLiteral("(SELECT FIRST 1 X.%1 FROM CONTRAGENTS X WHERE X.ID=M.%2)")
                   .arg(QLatin1String(field), QLatin1String(p.column));
    }
  }
  names << QStringLiteral("ST_NAME");
  exprs << QStringLiteral("(SELECT FIRST 1 X.NAME FROM SKLAD X WHERE X.ID=M.STORAGE_ID)");
  for (const char* price : {"IN", "OUT", "SALE"}) {
    names << QStringLiteral("%1_PRICE_CURR_SHORTNAME1").arg(QLatin1String(price));
    exprs << QStringLiteral("(SELECT FIRST 1 X.SHORTNAME1 FROM %1 X WHERE X.ID=M.%2_PRICE_CURR_ID)")
                 .arg(currencyTable, QLatin1String(price));
  }
  // The separators are bare carriage returns, which Firebird reads as white space.
  QString text = QStringLiteral("CREATE VIEW MAINDATA (\r") + names.join(QStringLiteral(",\r")) +
                 QStringLiteral(")\rAS\rSELECT\r") + exprs.join(QStringLiteral(",\r")) +
                 QStringLiteral("\rFROM MAINBASE M");
  sql(text);
}

// The present equipment of a car as one text, as the car card writes it.
QString complectNames(Step& s, int carId) {
  db::Query q(s.c());
  // Only parts marked as present are named. The rows that step17 takes over from CAR_TUNING carry
  // IS_PRESENT=0 and so stay out of this text.
  q.setSql(QStringLiteral("SELECT NAME FROM CAR_COMPLECT WHERE (IS_PRESENT=1) AND (CAR_ID=%1) ORDER BY NAME").arg(carId));
  q.open();
  QStringList names;
  for (q.first(); !q.eof(); q.next()) names << q.value(0).toString();
  QString text = names.join(QStringLiteral(", "));
  // The result has to fit the 255 characters of PL_COMPLECTAUTO. A text of exactly 255 is kept
  // whole; one of 300 is cut to 252 characters and three dots, again 255.
  if (text.size() > 255) text = text.left(252) + QStringLiteral("...");
  return text;
}

// An id of SEC_OBJ has a meaning only together with its place: the same 109 is entered for places
// 2, 3 and 5 and means something else in places 6 and 7. Updates and deletes must therefore filter
// by PLACE_ID as well.
void addSecObj(Step& s, int id, int place, const QString& name) {
  s.sql(QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) VALUES (%1,%2,%3,1)").arg(id).arg(place).arg(lit(name)));
}

// ---------------------------------------------------------------------------------------

bool step1(Step& s) {
  s.sql(QStringLiteral("CREATE INDEX IDX_MAINBASE_IN_PRICE_CURR_ID ON MAINBASE (IN_PRICE_CURR_ID)"));
  s.sql(QStringLiteral("CREATE INDEX IDX_MAINBASE_OUT_PRICE_CURR_ID ON MAINBASE (OUT_PRICE_CURR_ID)"));
  s.sql(QStringLiteral("CREATE INDEX IDX_MAINBASE_SALE_PRICE_CURR_ID ON MAINBASE (SALE_PRICE_CURR_ID)"));
  s.tick();
  s.recreateMainData();
  s.tick();
  // Moves fifteen documents from numbers 10001 to 10015 down to 1 to 15, so DOC_ID 10003 becomes
  // 3. The field rows are renumbered first by their own ID and only then by DOC_ID, because both
  // statements find their rows through the old DOC_ID; in the reverse order the first would leave
  // nothing for the second to find.
  s.sqls({QStringLiteral("UPDATE DOC_FIELDS SET ID=ID-10000 WHERE DOC_ID BETWEEN 10001 AND 10015"),
          QStringLiteral("UPDATE DOC_FIELDS SET DOC_ID=DOC_ID-10000 WHERE DOC_ID BETWEEN 10001 AND 10015"),
          QStringLiteral("UPDATE DOCS SET DOC_ID=DOC_ID-10000 WHERE DOC_ID BETWEEN 10001 AND 10015"),
          QStringLiteral("UPDATE DOCS_INFO SET ID=ID-10000 WHERE ID BETWEEN 10001 AND 10015")});
  s.tick();
  // The same shift for the reports, with the same reason for the order: ID of REP_FIELDS before
  // the REP_ID it is filtered by.
  s.sqls({QStringLiteral("UPDATE REP_FIELDS SET ID=ID-10000 WHERE REP_ID BETWEEN 10001 AND 10015"),
          QStringLiteral("UPDATE REP_FIELDS SET REP_ID=REP_ID-10000 WHERE REP_ID BETWEEN 10001 AND 10015"),
          QStringLiteral("UPDATE REPS_INFO SET ID=ID-10000 WHERE ID BETWEEN 10001 AND 10015")});
  s.tick();
  for (int rep : {1, 2}) {
    // The generator is still counting in the high range, so 10000 is taken off to match the rows
    // just moved: a generator value of 10031 gives the field ID 31. Reports 1 and 2 exist under
    // these numbers only after the shift above.
    s.sql(QStringLiteral("INSERT INTO REP_FIELDS (ID,REP_ID,FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,"
                         "COMBO_FIELD,COMBO_FILTER) VALUES (GEN_ID(REP_FIELDS_ID,1)-10000,%1,'Организация','list',"
                         "'org','0','contragents','name','c_type=1')")
              .arg(rep));
    s.tick();
  }
  return s.finish();
}

// XML_DATA is not a column of the view, so it can be retyped while MAINDATA stands. The view is
// rebuilt at the end only to take in the two new BLADING columns.
bool step2(Step& s) {
  // Firebird 3 takes no BLOB SUB_TYPE 2 in DDL; a binary blob keeps the bytes as they are.
  s.retypeByCopy(QStringLiteral("DOCS"), QStringLiteral("XML_DATA"), QStringLiteral("BLOB SUB_TYPE 0 SEGMENT SIZE 1"));
  s.tick();
  s.reports({QStringLiteral("Отчет по движению товара(без нулей).xml"), QStringLiteral("Приход по поставщикам.xml"),
             QStringLiteral("Приход по складам.xml")});
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD BLADING_N MY$VC25"),
          QStringLiteral("ALTER TABLE MAINBASE ADD BLADING_DATE DATE")});
  s.tick();
  // The values move from one pair of columns to the other; the copy must run before the second
  // statement empties the INVOICE columns, or the numbers and dates would be lost.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET BLADING_N=INVOICE_N, BLADING_DATE=INVOICE_DATE"),
          QStringLiteral("UPDATE MAINBASE SET INVOICE_N=NULL, INVOICE_DATE=NULL")});
  s.tick();
  s.recreateMainData();
  s.tick();
  return s.finish();
}

bool step3(Step& s) {
  s.documents({QStringLiteral("Справка-счет(трактор).xml")});
  s.tick();
  return s.finish();
}

// Rebuilds the six address columns under new domains with no NULLs left in them. The computed full
// addresses depend on these columns, and the view depends on the full addresses, so the order is
// view, computed columns, sources on the way down and the reverse on the way up.
bool step4(Step& s) {
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ALTER RS TYPE MY$VC25"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ALTER KS TYPE MY$VC25"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ALTER BIK TYPE MY$VC25"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ALTER IN_BANK TYPE MY$VC200")});
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ALTER REGION DROP NOT NULL"));
  s.u().reconnect();
  s.tick();
  for (const char* col : {"ADDR", "REGION", "CITY", "REAL_ADDR", "REAL_REGION", "REAL_CITY"})
    s.sql(QStringLiteral("UPDATE CONTRAGENTS SET %1='' WHERE %1 IS NULL").arg(QLatin1String(col)));
  s.tick();
  s.dropMainData();
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS DROP FULL_ADDR"),
          QStringLiteral("ALTER TABLE CONTRAGENTS DROP REAL_FULL_ADDR")});
  s.tick();
  const struct {
    const char* column;
    const char* domain;
  } rebuilt[] = {{"ADDR", "MY$VC255"}, {"REGION", "MY$VC100"}, {"CITY", "MY$VC100"},
                 {"REAL_ADDR", "MY$VC255"}, {"REAL_REGION", "MY$VC100"}, {"REAL_CITY", "MY$VC100"}};
  int n = 0;
  for (const auto& r : rebuilt) {
    const QString col = QLatin1String(r.column);
    const QString old = col + u'1';
    // The old column steps aside under a name with a 1 added, ADDR1 for ADDR, while a new one
    // takes its place and its data. A column added to a filled table holds NULL in the existing
    // rows, so NOT NULL is set only after the copy, with COALESCE turning a missing text into an
    // empty one.
    s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ALTER %1 TO %2").arg(col, old),
            QStringLiteral("ALTER TABLE CONTRAGENTS ADD %1 %2 DEFAULT ''").arg(col, QLatin1String(r.domain)),
            QStringLiteral("UPDATE CONTRAGENTS SET %1=COALESCE(%2,'')").arg(col, old),
            QStringLiteral("ALTER TABLE CONTRAGENTS DROP %1").arg(old),
            QStringLiteral("ALTER TABLE CONTRAGENTS ALTER %1 SET NOT NULL").arg(col)});
    s.u().reconnect();
    // One advance for every second column, so three for the six.
    if (++n % 2 == 0) s.tick();
  }
  // In SQL, joining a text with NULL gives NULL, so a single missing part would wipe out the whole
  // address; the NOT NULL columns above prevent that. An empty part leaves its separator standing:
  // an empty CITY gives the region, two commas and the address.
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD FULL_ADDR COMPUTED BY (REGION || ', ' || CITY || ', ' || ADDR)"));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD REAL_FULL_ADDR COMPUTED BY "
                       "(REAL_REGION || ', ' || REAL_CITY || ', ' || REAL_ADDR)"));
  s.tick();
  s.createMainData();
  s.tick();
  // These bring the step to its 14 advances.
  s.tick();
  s.tick();
  s.tick();
  return s.finish();
}

bool step5(Step& s) {
  s.documents({QStringLiteral("Договор комиссии.xml"), QStringLiteral("Договор купли-продажи (АвтоВАЗ).xml"),
               QStringLiteral("Накладная.xml"), QStringLiteral("Счет.xml"), QStringLiteral("Счет-фактура.xml")});
  for (int i = 0; i < 5; ++i) s.tick();
  s.sql(QStringLiteral("CREATE TABLE EXPORTS (ID MY$ID, NAME MY$VC100, SOURCE_ID MY$ID, XSLT_FILE MY$VC255, "
                       "OUT_TYPE INTEGER, OUT_FILE MY$VC255, OPEN_AFTER_EXPORT MY$BOOLEAN DEFAULT 1 NOT NULL, "
                       "IS_XML_RESULT MY$BOOLEAN NOT NULL)"));
  s.tick();
  // A new generator starts at 0. It is moved to 10000 once the export template has been brought
  // in, after which the next number it hands out is 10001.
  s.sql(QStringLiteral("CREATE GENERATOR EXPORTS_ID"));
  s.tick();
  s.sqls({QStringLiteral("CREATE INDEX IDX_EXPORTS_ID ON EXPORTS (ID)"),
          QStringLiteral("CREATE INDEX IDX_EXPORTS_SOURCE_ID ON EXPORTS (SOURCE_ID)")});
  s.tick();
  s.exports({QStringLiteral("Полная информация.xml")});
  s.tick();
  s.sql(QStringLiteral("SET GENERATOR EXPORTS_ID TO 10000"));
  s.tick();
  // The new right is entered for three places and granted at once to each worker who is not an
  // administrator, so that nobody has to be given it by hand. A worker whose IS_ADMINISTRATOR is
  // NULL does not match and gets no row.
  for (int place : {2, 3, 5}) {
    addSecObj(s, 109, place, QStringLiteral("Автомобиль.Экспорт"));
    s.sql(QStringLiteral("INSERT INTO WORKERS_PERM (WORKER_ID,SEC_OBJ_ID,PLACE_ID) "
                         "SELECT ID,109,%1 FROM WORKERS WHERE IS_ADMINISTRATOR=0")
              .arg(place));
  }
  s.tick();
  s.sql(QStringLiteral("INSERT INTO SEC_PLACES (ID,NAME) VALUES (9,'Экспорт информации')"));
  s.tick();
  for (const char* name : {"Экспорт.Добавить", "Экспорт.Открыть", "Экспорт.Сохранить", "Экспорт.Удалить",
                           "Экспорт.Выполнить"})
    addSecObj(s, 101, 9, QString::fromUtf8(name));
  s.tick();
  // The filter needs both columns, since 109 was given to the car export in places 2, 3 and 5 just
  // above; by ID alone those names would be overwritten too.
  s.sqls({QStringLiteral("UPDATE SEC_OBJ SET NAME='Документы.Открыть' WHERE ID=109 AND PLACE_ID=6"),
          QStringLiteral("UPDATE SEC_OBJ SET NAME='Документы.Сохранить' WHERE ID=108 AND PLACE_ID=6"),
          QStringLiteral("UPDATE SEC_OBJ SET NAME='Отчеты.Открыть' WHERE ID=109 AND PLACE_ID=7"),
          QStringLiteral("UPDATE SEC_OBJ SET NAME='Отчеты.Сохранить' WHERE ID=108 AND PLACE_ID=7")});
  s.tick();
  s.tick();
  return s.finish();
}

// A column added to a filled table is NULL in the existing rows, so the value is written by a
// separate statement, to all rows of OPTIONS. MAINDATA does not read this table and can stay.
bool step6(Step& s) {
  s.sql(QStringLiteral("ALTER TABLE OPTIONS ADD DB_UID MY$VC50"));
  s.tick();
  s.sql(QStringLiteral("UPDATE OPTIONS SET DB_UID='{00000000-0000-0000-0000-000000000000}'"));
  s.tick();
  return s.finish();
}

// Gives cars a payment type and waiting dates taken from their counterparties. The statements
// build on one another: the types must be settled before the dates, the dates are chosen by type,
// and the clean-up of payments goes by type again.
bool step7(Step& s) {
  s.dropMainData();
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ALTER BODY_TYPE TYPE VARCHAR(50)"));
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD PAY_TYPE SMALLINT"),
          QStringLiteral("ALTER TABLE MAINBASE ADD PAY_WAIT_DATE DATE")});
  s.tick();
  // The later statement wins: each car starts with 0, a supplier's type replaces it, and a
  // committent's type replaces that, so a car with both follows the committent. If the
  // counterparty's row is missing the subquery gives NULL, which step14 later turns back into 0.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET PAY_TYPE=0"),
          QStringLiteral("UPDATE MAINBASE M SET PAY_TYPE=(SELECT FIRST 1 C.PAY_TYPE FROM CONTRAGENTS C "
                         "WHERE C.ID=M.SUPPLIER_ID) WHERE M.SUPPLIER_ID>0"),
          QStringLiteral("UPDATE MAINBASE M SET PAY_TYPE=(SELECT FIRST 1 C.PAY_TYPE FROM CONTRAGENTS C "
                         "WHERE C.ID=M.COMMITTENT_ID) WHERE M.COMMITTENT_ID>0")});
  s.tick();
  // Types 0 and 3 wait for the day of arrival, type 2 for the day of sale, and type 1 for the
  // arrival plus the counterparty's days: 1 March with 10 days gives 11 March. A car of type 2
  // outside place 1 keeps NULL, and so does one of type 1 whose arrival date or number of days is
  // missing.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET PAY_WAIT_DATE=IN_DATE WHERE PAY_TYPE IN (0,3)"),
          QStringLiteral("UPDATE MAINBASE SET PAY_WAIT_DATE=SALE_DATE WHERE PAY_TYPE=2 AND PLACE_ID=1"),
          QStringLiteral("UPDATE MAINBASE M SET PAY_WAIT_DATE=M.IN_DATE+(SELECT FIRST 1 C.PAY_WAIT_DAYS FROM "
                         "CONTRAGENTS C WHERE C.ID=M.SUPPLIER_ID) WHERE M.SUPPLIER_ID>0 AND M.PAY_TYPE=1"),
          QStringLiteral("UPDATE MAINBASE M SET PAY_WAIT_DATE=M.IN_DATE+(SELECT FIRST 1 C.PAY_WAIT_DAYS FROM "
                         "CONTRAGENTS C WHERE C.ID=M.COMMITTENT_ID) WHERE M.COMMITTENT_ID>0 AND M.PAY_TYPE=1")});
  s.tick();
  // For type 2 the payment falls due with the sale, so payments to the supplier or committent are
  // removed for cars outside place 1. A car whose PLACE_ID is NULL does not satisfy the comparison
  // and keeps its payments.
  s.sqls({QStringLiteral("DELETE FROM PAYMENTS P WHERE EXISTS (SELECT M.ID FROM MAINBASE M WHERE M.ID=P.CAR_ID "
                         "AND M.PLACE_ID<>1 AND M.PAY_TYPE=2 AND P.CONTRAGENT_ID=M.SUPPLIER_ID)"),
          QStringLiteral("DELETE FROM PAYMENTS P WHERE EXISTS (SELECT M.ID FROM MAINBASE M WHERE M.ID=P.CAR_ID "
                         "AND M.PLACE_ID<>1 AND M.PAY_TYPE=2 AND P.CONTRAGENT_ID=M.COMMITTENT_ID)")});
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD B_PAY_WAIT_DATE DATE"));
  s.sql(QStringLiteral("UPDATE MAINBASE SET B_PAY_WAIT_DATE=SALE_DATE WHERE PLACE_ID=1"));
  s.tick();
  s.createMainData();
  s.tick();
  // The rights of place 9 are entered afresh with consecutive ids, 101 for the first name to 105
  // for the last. Only SEC_OBJ is touched here; WORKERS_PERM stays as it is.
  s.sql(QStringLiteral("DELETE FROM SEC_OBJ WHERE PLACE_ID=9"));
  s.tick();
  int id = 101;
  for (const char* name : {"Экспорт.Добавить", "Экспорт.Открыть", "Экспорт.Сохранить", "Экспорт.Удалить",
                           "Экспорт.Выполнить"})
    addSecObj(s, id++, 9, QString::fromUtf8(name));
  s.tick();
  s.sqls({QStringLiteral("CREATE INDEX IDX_PAYMENTS_ID ON PAYMENTS (ID)"),
          QStringLiteral("CREATE INDEX IDX_PAYMENTS_CAR_ID ON PAYMENTS (CAR_ID)"),
          QStringLiteral("CREATE INDEX IDX_PAYMENTS_CONTRAGENT_ID ON PAYMENTS (CONTRAGENT_ID)")});
  s.tick();
  s.reports({QStringLiteral("Реализация по исполнителям.xml"), QStringLiteral("Реализация по комитентам.xml"),
             QStringLiteral("Реализация по поставщикам.xml"), QStringLiteral("Отчет по долгам комитентам.xml"),
             QStringLiteral("Отчет по долгам покупателей.xml"), QStringLiteral("Отчет по долгам поставщикам.xml")});
  for (int i = 0; i < 5; ++i) s.tick();
  return s.finish();
}

// Used by step8 and step9, each time after the old computed columns are gone and CAFULLADDR has
// been declared. As long as these columns exist they hold on to the function, and it cannot be
// dropped. The arguments go in the order city, region, address, unlike the joined text of step4.
void addAddressColumns(Step& s) {
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ADD FULL_ADDR COMPUTED BY (CAFULLADDR(CITY,REGION,ADDR))"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD REAL_FULL_ADDR COMPUTED BY "
                         "(CAFULLADDR(REAL_CITY,REAL_REGION,REAL_ADDR))")});
}

bool step8(Step& s) {
  // Payments already recorded are all marked as paid. From version 9 on the view looks for
  // IS_PAYED=0, so only payments entered after this point can supply a waiting date.
  s.sql(QStringLiteral("ALTER TABLE PAYMENTS DROP IS_CAR_PAYMENT"));
  s.sql(QStringLiteral("ALTER TABLE PAYMENTS ADD IS_PAYED MY$BOOLEAN"));
  s.sql(QStringLiteral("UPDATE PAYMENTS SET IS_PAYED=1"));
  s.tick();
  s.exports({QStringLiteral("Экспорт для АП.xml")});
  s.tick();
  s.sql(QStringLiteral("DECLARE EXTERNAL FUNCTION CAFULLADDR CSTRING(100), CSTRING(100), CSTRING(255) "
                       "RETURNS CSTRING(500) ENTRY_POINT 'GetCAFullAddr' MODULE_NAME 'korvoudf.dll'"));
  s.tick();
  s.dropMainData();
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS DROP FULL_ADDR"),
          QStringLiteral("ALTER TABLE CONTRAGENTS DROP REAL_FULL_ADDR")});
  s.tick();
  addAddressColumns(s);
  s.tick();
  s.createMainData();
  s.tick();
  return s.finish();
}

// Turns what buyers still owe into unpaid payments, then switches the view to reading its waiting
// dates from them. The payments come first, because from this version on the stored
// B_PAY_WAIT_DATE no longer reaches the view.
bool step9(Step& s) {
  {
    s.u().logLine(QStringLiteral("Обновление информации по платежам..."));
    // The new payments are committed together: an exception part-way through leaves the block
    // without reaching commit().
    db::Transaction t(s.c());
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT M.ID, M.BUYER_ID, M.SALE_DATE, M.B_PAY_WAIT_DATE, M.SALE_PRICE_NAT, "
                            "(SELECT FIRST 1 C.P_TYPE FROM CONTRAGENTS C WHERE C.ID=M.BUYER_ID) AS P_TYPE "
                            "FROM MAINBASE M WHERE M.BUYER_ID IS NOT NULL AND M.SALE_DATE IS NOT NULL "
                            "AND M.B_PAY_WAIT_DATE IS NOT NULL AND M.PLACE_ID IN (1,3) ORDER BY M.ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const int car = q.value(0).toInt();
      const int buyer = q.value(1).toInt();
      const QDateTime sale = q.value(2).toDateTime();
      const QDateTime wait = q.value(3).toDateTime();
      // A zero date (30.12.1899) counts as no date.
      const QDate zero(1899, 12, 30);
      // The comparison is strict: a car whose waiting date equals its sale date, which is how
      // step7 fills it for place 1, gets no payment. Only buyers with a later date, and so with
      // credit, go on.
      if (!sale.isValid() || !wait.isValid() || sale.date() == zero || wait.date() == zero || buyer == 0 ||
          !(sale < wait))
        continue;
      const double price = q.value(4).toDouble();
      const double paid = s.value(QStringLiteral("SELECT COALESCE(SUM(SUMM),0) FROM PAYMENTS WHERE CAR_ID=%1 AND "
                                                 "CONTRAGENT_ID=%2")
                                      .arg(car)
                                      .arg(buyer))
                              .toDouble();
      // Only the rest is entered: a price of 500000 with 200000 already paid gives an unpaid
      // payment of 300000 on the waiting date. A car paid in full or overpaid is skipped, and a
      // missing price reads as 0.
      if (!(paid < price)) continue;
      // P_TYPE 2 gives money type 0, everything else 1, including a buyer who is not found, whose
      // NULL reads as 0.
      const int moneyType = q.value(5).toInt() == 2 ? 0 : 1;
      s.u().runSql(QStringLiteral("INSERT INTO PAYMENTS (ID,CAR_ID,CONTRAGENT_ID,PAYMENT_DATE,SUMM,MONEY_TYPE,IS_PAYED) "
                                  "VALUES (GEN_ID(PAYMENTS_ID,1),%1,%2,'%3',%4,%5,0)")
                       .arg(car)
                       .arg(buyer)
                       .arg(wait.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                       .arg(QString::number(price - paid, 'g', 17))
                       .arg(moneyType),
                   true);
    }
    t.commit();
  }
  s.tick();
  s.dropMainData();
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS DROP FULL_ADDR"),
          QStringLiteral("ALTER TABLE CONTRAGENTS DROP REAL_FULL_ADDR")});
  s.tick();
  // A declared external function cannot be altered in its return type, so it is dropped and
  // declared again; this is possible only after the two address columns using it are gone. FREE_IT
  // makes the server release the returned string, which the function must have allocated for that
  // purpose.
  s.sql(QStringLiteral("DROP EXTERNAL FUNCTION CAFULLADDR"));
  s.sql(QStringLiteral("DECLARE EXTERNAL FUNCTION CAFULLADDR CSTRING(100), CSTRING(100), CSTRING(255) "
                       "RETURNS CSTRING(255) FREE_IT ENTRY_POINT 'GetCAFullAddr' MODULE_NAME 'korvoudf.dll'"));
  s.tick();
  addAddressColumns(s);
  s.tick();
  s.createMainData();
  s.tick();
  s.reports({QStringLiteral("Отчет по долгам комитентам.xml"), QStringLiteral("Отчет по долгам покупателей.xml"),
             QStringLiteral("Отчет по долгам поставщикам.xml"), QStringLiteral("Отчет по движению товара.xml"),
             QStringLiteral("Отчет по движению товара(без нулей).xml")});
  for (int i = 0; i < 5; ++i) s.tick();
  // Place 4 starts as a copy of place 2, both in its rights and in who holds them, so a worker can
  // do there what was allowed in place 2.
  s.sql(QStringLiteral("INSERT INTO SEC_PLACES (ID,NAME) VALUES (4,'Заказы')"));
  s.sql(QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) SELECT ID,4,NAME,NEED_ONE FROM SEC_OBJ "
                       "WHERE PLACE_ID=2"));
  s.tick();
  s.sql(QStringLiteral("INSERT INTO WORKERS_PERM (WORKER_ID,SEC_OBJ_ID,PLACE_ID) SELECT WORKER_ID,SEC_OBJ_ID,4 "
                       "FROM WORKERS_PERM WHERE PLACE_ID=2"));
  s.tick();
  s.sqls({QStringLiteral("DECLARE EXTERNAL FUNCTION DATETOSTR DATE, CSTRING(255) RETURNS PARAMETER 2 "
                         "ENTRY_POINT 'DateToStr' MODULE_NAME 'korvoudf.dll'"),
          QStringLiteral("DECLARE EXTERNAL FUNCTION LDATE DATE, CSTRING(255) RETURNS PARAMETER 2 "
                         "ENTRY_POINT 'LDate' MODULE_NAME 'korvoudf.dll'")});
  s.tick();
  return s.finish();
}

// Place 4 takes part in the loop because step9 has created it. The new right 110 goes to workers
// who already hold 102 in the same place; holding 102 elsewhere is not enough.
bool step10(Step& s) {
  for (int place : {2, 3, 4, 5}) {
    addSecObj(s, 110, place, QStringLiteral("Автомобиль.Изменение платежей"));
    s.sql(QStringLiteral("INSERT INTO WORKERS_PERM (WORKER_ID,SEC_OBJ_ID,PLACE_ID) SELECT WORKER_ID,110,PLACE_ID "
                         "FROM WORKERS_PERM WHERE SEC_OBJ_ID=102 AND PLACE_ID=%1")
              .arg(place));
    s.tick();
  }
  s.sql(QStringLiteral("INSERT INTO SEC_PLACES (ID,NAME) VALUES (10,'Справочник контрагентов')"));
  addSecObj(s, 101, 10, QStringLiteral("Изменить"));
  addSecObj(s, 201, 10, QStringLiteral("Изменение платежей"));
  s.tick();
  s.sql(QStringLiteral("CREATE INDEX IDX_PAYMENTS_PAYMENT_DATE ON PAYMENTS (PAYMENT_DATE)"));
  s.tick();
  s.reports({QStringLiteral("Платежи покупателей.xml"), QStringLiteral("Платежи поставщикам.xml"),
             QStringLiteral("Платежи комитентам.xml")});
  s.tick();
  s.documents({QStringLiteral("Справка-счет.xml")});
  s.tick();
  return s.finish();
}

bool step11(Step& s) {
  s.sql(QStringLiteral("ALTER TABLE DOC_FIELDS ALTER COMBO_FIELD TYPE MY$VC255"));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE REP_FIELDS ALTER COMBO_FIELD TYPE MY$VC255"));
  s.tick();
  // Cars in places 0 and 2 lose any sale price they carried; the other places and cars without a
  // place are left alone.
  s.sql(QStringLiteral("UPDATE MAINBASE SET SALE_PRICE=0 WHERE PLACE_ID IN (0,2)"));
  s.tick();
  s.reports({QStringLiteral("Состояние склада.xml")});
  s.tick();
  return s.finish();
}

bool step12(Step& s) {
  s.sqls({QStringLiteral("ALTER TABLE DOCS_INFO ADD COMMENT MY$VC255"),
          QStringLiteral("ALTER TABLE REPS_INFO ADD COMMENT MY$VC255")});
  s.tick();
  s.sql(QStringLiteral("UPDATE MAINBASE SET ADVERT_ID=0 WHERE ADVERT_ID IS NULL"));
  s.tick();
  s.tick();
  return s.finish();
}

// Introduces GET_ID, from which later steps number rows of several tables, and replaces SEC_PLACES
// by PLACES.
bool step13(Step& s) {
  s.sql(QStringLiteral("ALTER TABLE WORKERS ADD POST MY$VC255"));
  s.tick();
  s.sql(QStringLiteral("CREATE GENERATOR GET_ID"));
  s.tick();
  {
    // One transaction: a failure leaves no generator half-advanced.
    db::Transaction t(s.c());
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE "
                            "COALESCE(RDB$SYSTEM_FLAG,0)=0 AND RDB$GENERATOR_NAME<>'GET_ID'"));
    q.open();
    // GET_ID must start above the numbers the separate generators have given out, so that ids
    // drawn from it later do not meet theirs. GEN_ID(name,1) also moves each generator on by one.
    // If the highest stood at 10031, it reads 10032, GET_ID is set to 10033 and the first id drawn
    // from it is 10034.
    qlonglong highest = 0;
    for (q.first(); !q.eof(); q.next()) {
      const qlonglong v = s.value(QStringLiteral("SELECT GEN_ID(%1,1) FROM RDB$DATABASE").arg(q.value(0).toString()))
                              .toLongLong();
      highest = std::max(highest, v);
    }
    s.sql(QStringLiteral("SET GENERATOR GET_ID TO ") + QString::number(highest + 1));
    t.commit();
  }
  s.tick();
  // Firebird 3 refuses BLOB SUB_TYPE 2 in DDL; the XML domain is binary.
  s.sqls({QStringLiteral("CREATE DOMAIN MY$XML AS BLOB SUB_TYPE 0 SEGMENT SIZE 1"),
          QStringLiteral("CREATE DOMAIN MY$TEXTBLOB AS BLOB SUB_TYPE 0 SEGMENT SIZE 1"),
          QStringLiteral("CREATE DOMAIN MY$SET AS SMALLINT NOT NULL")});
  s.tick();
  s.sql(QStringLiteral("CREATE TABLE PLACES (ID MY$ID, NAME MY$VC100, USE_DOC MY$BOOLEAN NOT NULL, "
                       "USE_SEC MY$BOOLEAN NOT NULL)"));
  s.tick();
  // Place ids stay as in SEC_PLACES, since SEC_OBJ and WORKERS_PERM refer to them. The rows come
  // from this list and not from the old table, so a place absent here would be gone once
  // SEC_PLACES is dropped.
  const struct {
    int id;
    const char* name;
    int useDoc;
  } places[] = {{2, "Склад", 1},          {3, "Журнал", 1},  {5, "Резерв", 1},
                {6, "Документы", 0},      {7, "Отчеты", 0},  {8, "Вход в программу", 0},
                {9, "Экспорт информации", 0}, {4, "Заказы", 1}, {10, "Справочник контрагентов", 0}};
  for (const auto& p : places)
    s.sql(QStringLiteral("INSERT INTO PLACES (ID,NAME,USE_DOC,USE_SEC) VALUES (%1,%2,%3,1)")
              .arg(p.id)
              .arg(lit(QString::fromUtf8(p.name)))
              .arg(p.useDoc));
  s.tick();
  s.sql(QStringLiteral("DROP TABLE SEC_PLACES"));
  s.tick();
  return s.finish();
}

// Puts nearly all of MAINBASE on the shared domains and merges the committent into the supplier.
// The view, two indexes and a computed column stand in the way of the retyping and are removed
// first; the view and the column are made again afterwards, the indexes are not.
bool step14(Step& s) {
  s.dropMainData();
  s.tick();
  s.sqls({QStringLiteral("CREATE DOMAIN MY$DATE AS DATE"), QStringLiteral("CREATE DOMAIN MY$FLOAT AS DOUBLE PRECISION"),
          QStringLiteral("CREATE DOMAIN MY$INT AS INTEGER")});
  s.tick();
  s.sqls({QStringLiteral("DROP INDEX IDX_MAINBASE_MARKA"), QStringLiteral("DROP INDEX IDX_MAINBASE_MODEL")});
  s.tick();
  // These three columns become NOT NULL further down, which Firebird refuses while a row still
  // holds NULL.
  s.sqls({QStringLiteral("UPDATE MAINBASE SET IN_CALC_NSP=0 WHERE IN_CALC_NSP IS NULL"),
          QStringLiteral("UPDATE MAINBASE SET SALE_CALC_NSP=0 WHERE SALE_CALC_NSP IS NULL"),
          QStringLiteral("UPDATE MAINBASE SET PAY_TYPE=0 WHERE PAY_TYPE IS NULL")});
  s.tick();
  // The marka-model text depends on two of the columns retyped below.
  s.sql(QStringLiteral("ALTER TABLE MAINBASE DROP MARKA_MODEL"));
  static const char* const kTypes[][2] = {
      {"ID", "MY$ID"}, {"PLACE_ID", "MY$ID"}, {"SALE_ID", "MY$ID"}, {"SUPPLIER_ID", "MY$ID"},
      {"SELLER_ID", "MY$ID"}, {"BUYER_ID", "MY$ID"}, {"B_PROXY_ID", "MY$ID"}, {"STORAGE_ID", "MY$ID"},
      {"ADVERT_ID", "MY$ID"}, {"WORKER_ID", "MY$ID"}, {"VIN", "MY$VC25"}, {"MARKA", "MY$VC25"},
      {"MODEL", "MY$VC100"}, {"MAKE_VER", "MY$VC25"}, {"BODY_TYPE", "MY$VC50"}, {"CATEGORY", "MY$VC25"},
      {"PROD_YEAR", "MY$INT"}, {"ENGINE_MODEL", "MY$VC25"}, {"ENGINE_N", "MY$VC25"}, {"ENGINE_POWER", "MY$VC25"},
      {"ENGINE_VOL", "MY$VC25"}, {"ENGINE_TYPE", "MY$VC25"}, {"ENGINE_FEED", "MY$VC25"}, {"ENGINE_CYL", "MY$INT"},
      {"ENGINE_VALVES", "MY$INT"}, {"PL_ENGINE", "MY$VC100"}, {"CHASSIS_N", "MY$VC25"}, {"BODY_N", "MY$VC25"},
      {"FRAME_N", "MY$VC25"}, {"COLOR", "MY$VC50"}, {"TRANSM_N", "MY$VC25"}, {"TRANSM_TYPE", "MY$VC25"},
      {"BRIDGE_N", "MY$VC25"}, {"DRIVE", "MY$VC25"}, {"PLANT_N", "MY$VC25"}, {"PARTS_N", "MY$VC25"},
      {"COMPLECT_N", "MY$VC25"}, {"FIRM", "MY$VC100"}, {"COUNTRY", "MY$VC100"}, {"EXPORT_COUNTRY", "MY$VC100"},
      {"FULL_MASS", "MY$FLOAT"}, {"FREE_MASS", "MY$FLOAT"}, {"MILEAGE", "MY$FLOAT"}, {"COMMENT", "MY$VC255"},
      {"PTS", "MY$VC25"}, {"PTS_GIV_ORG", "MY$VC100"}, {"PTS_GIV_ORG_ADDR", "MY$VC100"},
      {"PTS_GIV_DATE", "MY$DATE"}, {"PTS_SPEC_NOTES", "MY$VC100"}, {"APPR_N", "MY$VC25"},
      {"APPR_GIV", "MY$VC100"}, {"APPR_DATE", "MY$DATE"}, {"GTD", "MY$VC50"}, {"CUSTOMS_LIMITS", "MY$VC255"},
      {"PSA_N", "MY$VC50"}, {"PSA_DATE", "MY$DATE"}, {"INVOICE_N", "MY$VC25"}, {"INVOICE_DATE", "MY$DATE"},
      {"BLADING_N", "MY$VC25"}, {"BLADING_DATE", "MY$DATE"}, {"PROP_DOC_NAME", "MY$VC100"},
      {"PROP_DOC_N", "MY$VC25"}, {"TRANSIT_N", "MY$VC25"}, {"TRANSIT_DATE1", "MY$DATE"},
      {"TRANSIT_DATE2", "MY$DATE"}, {"IN_DATE", "MY$DATE"}, {"SALE_DATE", "MY$DATE"},
      {"RESERVE_DATE", "MY$DATE"}, {"PAY_WAIT_DATE", "MY$DATE"}, {"B_PAY_WAIT_DATE", "MY$DATE"},
      {"IN_PRICE_CURR_ID", "MY$ID"}, {"OUT_PRICE_CURR_ID", "MY$ID"}, {"SALE_PRICE_CURR_ID", "MY$ID"},
      {"DISC_RATE", "MY$FLOAT"}, {"CHARGES", "MY$FLOAT"}, {"DAY_CHARGES", "MY$FLOAT"},
      {"PL_COMPLECTAUTO", "MY$VC255"}, {"IN_CALC_NSP", "MY$SET"}, {"SALE_CALC_NSP", "MY$SET"},
      {"PAY_TYPE", "MY$SET"}};
  constexpr int count = static_cast<int>(std::size(kTypes));
  int n = 0;
  for (const auto& t : kTypes) {
    s.sql(QStringLiteral("ALTER TABLE MAINBASE ALTER %1 TYPE %2").arg(QLatin1String(t[0]), QLatin1String(t[1])));
    ++n;
    // Three advances spread over the list: with its 80 entries they fall after the 26th, 53rd and
    // 80th column. They follow the length of the list, so adding a column does not change the
    // step's count.
    if (n == count / 3 || n == 2 * count / 3 || n == count) s.tick();
  }
  for (const char* col : {"IN_CALC_NSP", "SALE_CALC_NSP", "PAY_TYPE"})
    s.sql(QStringLiteral("ALTER TABLE MAINBASE ALTER %1 SET NOT NULL").arg(QLatin1String(col)));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD MARKA_MODEL COMPUTED BY (MARKA || ' ' || MODEL)"));
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD S_PROXY_ID MY$ID"),
          QStringLiteral("ALTER TABLE MAINBASE ADD P_PROXY_ID MY$ID")});
  s.tick();
  // The supplier takes over the committent only where it is empty: supplier 0 with committent 57
  // gives 57 in both, while supplier 12 with committent 57 gives 12 in both. The indexes go before
  // their columns, and the copy must precede the drop. The computed columns keep the old names
  // readable, as the view needs them, but they can no longer be written.
  s.sqls({QStringLiteral("DROP INDEX IDX_MAINBASE_C_PROXY_ID"), QStringLiteral("DROP INDEX IDX_MAINBASE_COMMITTENT_ID"),
          QStringLiteral("UPDATE MAINBASE SET SUPPLIER_ID=COMMITTENT_ID, P_PROXY_ID=C_PROXY_ID "
                         "WHERE SUPPLIER_ID=0 OR SUPPLIER_ID IS NULL"),
          QStringLiteral("ALTER TABLE MAINBASE DROP COMMITTENT_ID"), QStringLiteral("ALTER TABLE MAINBASE DROP C_PROXY_ID"),
          QStringLiteral("ALTER TABLE MAINBASE ADD COMMITTENT_ID COMPUTED BY (SUPPLIER_ID)"),
          QStringLiteral("ALTER TABLE MAINBASE ADD C_PROXY_ID COMPUTED BY (P_PROXY_ID)")});
  s.tick();
  // Types 4 and 5 become one, and nothing records afterwards which counterparties were of type 5.
  s.sql(QStringLiteral("UPDATE CONTRAGENTS SET C_TYPE=4 WHERE C_TYPE=5"));
  s.tick();
  // Only blanks of the certificate kind were ever filled in by the car card.
  s.sql(QStringLiteral("UPDATE STRICTDOCS D SET USE_DATE=(SELECT MAX(M.SALE_DATE) FROM MAINBASE M WHERE "
                       "M.PROP_DOC_NAME='справка-счет' AND M.PROP_DOC_N=D.NUMBER) WHERE D.STATUS>0 AND "
                       "D.DOC_TYPE='справка-счет' AND EXISTS (SELECT M.ID FROM MAINBASE M WHERE "
                       "M.PROP_DOC_NAME='справка-счет' AND M.PROP_DOC_N=D.NUMBER AND M.SALE_DATE IS NOT NULL)"));
  s.tick();
  s.sql(QStringLiteral("UPDATE OPTIONS SET IN_CALC_NSP=0, SALE_CALC_NSP=0"));
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ADD POST MY$VC100"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD POST_G MY$VC100"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD POST_A MY$VC100")});
  s.tick();
  s.createMainData();
  s.tick();
  return s.finish();
}

// The domain can be dropped only while no column uses it, and steps 13 and 14 give it to none. In
// its new form it holds text in WIN1251 instead of plain bytes, and REPS_INFO.SQL is its first
// column.
bool step15(Step& s) {
  s.sql(QStringLiteral("DROP DOMAIN MY$TEXTBLOB"));
  s.tick();
  s.sql(QStringLiteral("CREATE DOMAIN MY$TEXTBLOB AS BLOB SUB_TYPE 1 SEGMENT SIZE 1 CHARACTER SET WIN1251"));
  s.tick();
  s.retypeByCopy(QStringLiteral("REPS_INFO"), QStringLiteral("SQL"), QStringLiteral("MY$TEXTBLOB"));
  s.tick();
  return s.finish();
}

// The computed amounts of a car, in the order they depend on one another. A tax rate of
// exactly -100 would make every read of the table fail; its fraction is taken as 0.
QStringList priceColumns() {
  // The rate is for a tax already contained in the price, so the share is rate/(rate+100): a rate
  // of 20 gives 20/120, one sixth. The flag in front switches the tax on or off. For NSP it is
  // halved first, so a setting of 2 gives the factor 1 and a setting of 0 gives 0.
  auto tax = [](const QString& side, const QString& kind, const QString& base) {
    return QStringLiteral("%1_%2_NAT COMPUTED BY (R100(MD(MD(%3, %4), CASE WHEN %1_%2_RATE = -100 THEN 0 ELSE "
                          "%1_%2_RATE/(%1_%2_RATE+100) END)))")
        .arg(side, kind, kind == QLatin1String("NSP") ? QStringLiteral("CAST(%1_CALC_NSP/2 AS INTEGER)").arg(side)
                                                      : side + QStringLiteral("_CALC_NDS"),
             base);
  };
  QStringList list;
  // With MD as a product, take a price of 1260 at currency rate 1, NSP 5 and NDS 20, both switched
  // on. NSP is 1260*5/105 = 60, NDS is taken from the remaining 1200 and gives 200, and the amount
  // without taxes is 1000. NDS thus needs NSP, and the last column needs all three before it.
  for (const QString& side : {QStringLiteral("IN"), QStringLiteral("SALE")}) {
    list << QStringLiteral("%1_PRICE_NAT COMPUTED BY (R100(MD(%1_PRICE, %1_PRICE_CURR_RATE)))").arg(side)
         << tax(side, QStringLiteral("NSP"), side + QStringLiteral("_PRICE_NAT"))
         << tax(side, QStringLiteral("NDS"), QStringLiteral("(%1_PRICE_NAT-%1_NSP_NAT)").arg(side))
         << QStringLiteral("%1_PRICE_WO_TAXES_NAT COMPUTED BY (%1_PRICE_NAT - %1_NSP_NAT - %1_NDS_NAT)").arg(side);
  }
  return list;
}

// Moves the computed amounts to the external functions MD and R100 and the prices to floating
// point. The functions must be declared before the first column that calls them, and computed
// columns must be gone before the prices they read can change type.
bool step16(Step& s) {
  s.dropMainData();
  s.tick();
  for (const char* col : {"OWNER", "OWNER_ADDR", "S_REASON", "P_REASON", "B_REASON"}) {
    s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD %1 MY$VC255").arg(QLatin1String(col)));
    s.tick();
  }
  s.sql(QStringLiteral("ALTER TABLE CONTRAGENTS ADD EMAIL MY$VC100"));
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE PAYMENTS ADD CURR_ID MY$ID"), QStringLiteral("ALTER TABLE PAYMENTS ADD CURR_RATE MY$FLOAT")});
  s.tick();
  // Existing payments are put in the default currency at rate 1, so their national amount follows
  // from the sum alone. With several default currencies the lowest ID is taken; with none, CURR_ID
  // stays NULL.
  s.sql(QStringLiteral("UPDATE PAYMENTS SET CURR_ID=(SELECT MIN(ID) FROM CURRENCY WHERE IS_DEFAULT=1), CURR_RATE=1"));
  s.tick();
  s.sqls({QStringLiteral("DECLARE EXTERNAL FUNCTION MD DOUBLE PRECISION, DOUBLE PRECISION RETURNS DOUBLE PRECISION "
                         "BY VALUE ENTRY_POINT 'MultDouble' MODULE_NAME 'korvoudf.dll'"),
          QStringLiteral("DECLARE EXTERNAL FUNCTION R100 DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE "
                         "ENTRY_POINT 'Round100' MODULE_NAME 'korvoudf.dll'")});
  s.tick();
  // PAYED_SUM_NAT passes the paid flag as a factor, so sums over it can count paid payments
  // without a filter.
  s.sqls({QStringLiteral("ALTER TABLE PAYMENTS ADD PAY_SUM_NAT COMPUTED BY (R100(MD(summ, curr_rate)))"),
          QStringLiteral("ALTER TABLE PAYMENTS ADD PAYED_SUM_NAT COMPUTED BY (R100(MD(is_payed, MD(summ, curr_rate))))")});
  s.tick();
  s.sql(QStringLiteral("DELETE FROM PAYMENTS WHERE CAR_ID IS NULL OR CAR_ID=0 OR CONTRAGENT_ID IS NULL OR CONTRAGENT_ID=0"));
  s.tick();
  // Dependants first when dropping, sources first when adding.
  for (const QString& table : {QStringLiteral("CAR_COMPLECT"), QStringLiteral("CAR_TUNING")}) {
    const bool complect = table == QLatin1String("CAR_COMPLECT");
    if (complect) s.sqls({QStringLiteral("ALTER TABLE CAR_COMPLECT DROP SUMM_PRESENT"),
                          QStringLiteral("ALTER TABLE CAR_COMPLECT DROP SUMM_ABSENT")});
    s.sql(QStringLiteral("ALTER TABLE %1 DROP SUMM").arg(table));
    s.tick();
    s.sql(QStringLiteral("ALTER TABLE %1 ADD SUMM COMPUTED BY (MD(parts_count, price))").arg(table));
    // The flag splits the sum between the two columns: a present part puts it in SUMM_PRESENT, an
    // absent one in SUMM_ABSENT.
    if (complect) s.sqls({QStringLiteral("ALTER TABLE CAR_COMPLECT ADD SUMM_PRESENT COMPUTED BY (MD(summ, is_present))"),
                          QStringLiteral("ALTER TABLE CAR_COMPLECT ADD SUMM_ABSENT COMPUTED BY (MD(summ, 1-is_present))")});
    s.tick();
  }
  for (const QString& side : {QStringLiteral("IN"), QStringLiteral("SALE")}) {
    // The reverse of the order in priceColumns(): the amount without taxes reads the other three,
    // NDS reads NSP and the price, NSP reads the price. Firebird refuses to drop a column that
    // another one still reads.
    for (const QString& col : {QStringLiteral("PRICE_WO_TAXES_NAT"), QStringLiteral("NDS_NAT"), QStringLiteral("NSP_NAT"),
                              QStringLiteral("PRICE_NAT")})
      s.sql(QStringLiteral("ALTER TABLE MAINBASE DROP %1_%2").arg(side, col));
    s.tick();
  }
  for (const char* col : {"IN_PRICE", "IN_PRICE_CURR_RATE", "IN_NSP_RATE", "IN_NDS_RATE", "OUT_PRICE", "SALE_PRICE",
                          "SALE_PRICE_CURR_RATE", "SALE_NSP_RATE", "SALE_NDS_RATE"})
    s.sql(QStringLiteral("ALTER TABLE MAINBASE ALTER %1 TYPE MY$FLOAT").arg(QLatin1String(col)));
  s.tick();
  const QStringList prices = priceColumns();
  // Eight columns, one advance each. The view is created only after this loop, because it takes
  // its columns from the table as it then stands.
  for (int i = 0; i < prices.size(); ++i) {
    s.sql(QStringLiteral("ALTER TABLE MAINBASE ADD ") + prices[i]);
    s.tick();
  }
  s.createMainData();
  s.tick();
  s.u().reconnect();
  s.tick();
  s.reports({QStringLiteral("Отчет по долгам комитентам.xml"), QStringLiteral("Отчет по долгам покупателей.xml"),
             QStringLiteral("Отчет по долгам поставщикам.xml")});
  // The remaining advances of the step's fixed count.
  for (int i = 0; i < 13; ++i) s.tick();
  return s.finish();
}

// Merges CAR_TUNING into CAR_COMPLECT and draws a parts directory from the result. Each old source
// is dropped only after it has been read: GROUP_NAME after the directory is filled, CAR_TUNING
// after its rows are copied.
bool step17(Step& s) {
  s.sqls({QStringLiteral("CREATE TABLE DIR_COMPLECT (ID MY$ID, NAME MY$VC100, GROUP_NAME MY$VC100, PRICE MY$FLOAT, "
                         "COMMENT MY$VC255)"),
          QStringLiteral("CREATE INDEX IDX_DIR_COMPLECT_ID ON DIR_COMPLECT (ID)")});
  s.tick();
  // Set before the tuning rows arrive, so parts already listed get 1 and the rows copied below
  // keep their own 0.
  s.sqls({QStringLiteral("ALTER TABLE CAR_COMPLECT ADD DO_SYNC MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE CAR_COMPLECT SET DO_SYNC=1")});
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE CAR_COMPLECT ADD OLD_PART_N MY$VC50"),
          QStringLiteral("ALTER TABLE CAR_COMPLECT ADD NEW_PART_N MY$VC50"),
          QStringLiteral("ALTER TABLE CAR_COMPLECT ADD MOD_DATE MY$DATE")});
  s.tick();
  // The copied rows get new ids from GET_ID, as their old ones come from another table. With
  // IS_PRESENT=0 their sums count as absent, though the total in step18 includes them. SUMM is
  // computed and so is not in the list.
  s.sql(QStringLiteral("INSERT INTO CAR_COMPLECT (ID,CAR_ID,NAME,OLD_PART_N,NEW_PART_N,MOD_DATE,COMMENT,PARTS_COUNT,"
                       "PRICE,GROUP_NAME,DO_SYNC,IS_PRESENT) SELECT GEN_ID(GET_ID,1),CAR_ID,NAME,PARTS_NO_OLD,"
                       "PARTS_NO_NEW,MOD_DATE,COMMENT,PARTS_COUNT,PRICE,GROUP_NAME,0,0 FROM CAR_TUNING ORDER BY ID"));
  s.tick();
  // One entry for each pair of name and group, with the highest price met: the same part at 100
  // and at 150 is entered once at 150. A part listed under two groups gets two entries.
  s.sql(QStringLiteral("INSERT INTO DIR_COMPLECT (ID,NAME,GROUP_NAME,PRICE) SELECT GEN_ID(GET_ID,1),NAME,GROUP_NAME,"
                       "MAX(PRICE) FROM CAR_COMPLECT GROUP BY NAME,GROUP_NAME"));
  s.tick();
  s.sql(QStringLiteral("ALTER TABLE CAR_COMPLECT DROP GROUP_NAME"));
  s.tick();
  s.sql(QStringLiteral("DROP TABLE CAR_TUNING"));
  s.tick();
  s.sqls({QStringLiteral("CREATE TABLE USERS_LOCKS (USER_ID MY$ID, TABLE_NAME MY$VC50, RECORD_ID MY$ID)"),
          QStringLiteral("CREATE INDEX IDX_USERS_LOCKS_USER_ID ON USERS_LOCKS (USER_ID)"),
          QStringLiteral("CREATE INDEX IDX_USERS_LOCKS_TABLE_NAME ON USERS_LOCKS (TABLE_NAME)"),
          QStringLiteral("CREATE INDEX IDX_USERS_LOCKS_RECORD_ID ON USERS_LOCKS (RECORD_ID)")});
  s.tick();
  s.tick();
  return s.finish();
}

// Adds equipment and colour data to the cars, builds the car directory from the cars on record,
// and recalculates each car's equipment total and text. The view is rebuilt after all this, with
// the new columns in it.
bool step18(Step& s) {
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD DO_SYNC MY$BOOLEAN DEFAULT 0 NOT NULL"),
          QStringLiteral("UPDATE MAINBASE SET DO_SYNC=0")});
  s.tick();
  s.dropMainData();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD COMPLECT VARCHAR(1024) CHARACTER SET WIN1251"),
          QStringLiteral("ALTER TABLE MAINBASE ALTER MAKE_VER TYPE MY$VC100"),
          QStringLiteral("ALTER TABLE MAINBASE ADD CA_PRICE_NAT MY$FLOAT"),
          QStringLiteral("ALTER TABLE MAINBASE ADD ADD_CA_PRICE MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE MAINBASE SET ADD_CA_PRICE=0"),
          QStringLiteral("ALTER TABLE MAINBASE ADD COLOR_CODE MY$VC50"),
          QStringLiteral("ALTER TABLE MAINBASE ADD COLOR_DESC MY$VC100")});
  s.tick();
  s.sqls({QStringLiteral("CREATE TABLE COMPLECT (NAME MY$VC255, ID MY$ID)"),
          QStringLiteral("CREATE INDEX IDX_COMPLECT_ID ON COMPLECT (ID)"),
          QStringLiteral("CREATE TABLE DIR_CAR (ID MY$ID, MARKA MY$VC25, MODEL MY$VC100, MARKA_MODEL MY$VC255, "
                         "MAKE_VER MY$VC100, COMPLECT_N MY$VC25, COMPLECT VARCHAR(1024) CHARACTER SET WIN1251, "
                         "COUNTRY MY$VC100, FIRM MY$VC100, FULL_MASS MY$FLOAT, FREE_MASS MY$FLOAT, CATEGORY MY$VC25, "
                         "DRIVE MY$VC25, TRANSM_TYPE MY$VC25, BODY_TYPE MY$VC50, APPR_N MY$VC25, APPR_DATE MY$DATE, "
                         "APPR_GIV MY$VC100)"),
          QStringLiteral("CREATE INDEX IDX_DIR_CAR_ID ON DIR_CAR (ID)")});
  s.tick();
  const QString cols = QStringLiteral("MARKA,MODEL,MAKE_VER,COMPLECT_N,COUNTRY,FIRM,FULL_MASS,FREE_MASS,CATEGORY,DRIVE,"
                                      "TRANSM_TYPE,BODY_TYPE,APPR_N,APPR_DATE,APPR_GIV");
  // DISTINCT works in the inner query, before ids are given out. In one query with GEN_ID each row
  // would differ by its id, and the directory would get one entry for every car. MARKA_MODEL and
  // COMPLECT are not in the list and stay NULL.
  s.sql(QStringLiteral("INSERT INTO DIR_CAR (ID,%1) SELECT GEN_ID(GET_ID,1),%1 FROM (SELECT DISTINCT %1 FROM MAINBASE)")
            .arg(cols));
  s.tick();
  // Sets the starting value for all cars, because the loop below writes a total only where it is
  // above 0.
  s.sql(QStringLiteral("UPDATE MAINBASE SET CA_PRICE_NAT=0"));
  s.tick();
  {
    s.u().logLine(QStringLiteral("Обновление информации по комплектации..."));
    db::Transaction t(s.c());
    db::Query q(s.c());
    q.setSql(QStringLiteral("SELECT ID, PL_COMPLECTAUTO FROM MAINBASE ORDER BY ID"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
      const int car = q.value(0).toInt();
      // All parts count here, present or not, while complectNames() lists only the present ones;
      // total and text may therefore cover different parts.
      const double total =
          s.value(QStringLiteral("SELECT COALESCE(SUM(SUMM),0) FROM CAR_COMPLECT WHERE CAR_ID=%1").arg(car)).toDouble();
      if (total > 0)
        s.u().runSql(QStringLiteral("UPDATE MAINBASE SET CA_PRICE_NAT=%1 WHERE ID=%2")
                         .arg(QString::number(total, 'g', 17))
                         .arg(car),
                     true);
      const QString names = complectNames(s, car);
      // A car is written only if its text has changed. A stored NULL reads as an empty text, so a
      // car without present parts is not touched for it.
      if (names != q.value(1).toString())
        s.u().runSql(QStringLiteral("UPDATE MAINBASE SET PL_COMPLECTAUTO=%1 WHERE ID=%2").arg(lit(names)).arg(car), true);
    }
    t.commit();
  }
  s.tick();
  s.createMainData();
  s.tick();
  s.tick();
  s.tick();
  return s.finish();
}

// DIR_COMPLECT is not read by MAINDATA, so this column can be widened without taking the view
// down.
bool step19(Step& s) {
  s.sql(QStringLiteral("ALTER TABLE DIR_COMPLECT ALTER NAME TYPE MY$VC255"));
  s.tick();
  return s.finish();
}

// The view does read MAINBASE.COMPLECT, so it has to go for the change. DIR_CAR is widened along
// with it to keep the two columns the same length.
bool step20(Step& s) {
  s.dropMainData();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ALTER COMPLECT TYPE VARCHAR(2048) CHARACTER SET WIN1251"),
          QStringLiteral("ALTER TABLE DIR_CAR ALTER COMPLECT TYPE VARCHAR(2048) CHARACTER SET WIN1251")});
  s.tick();
  s.createMainData();
  s.tick();
  return s.finish();
}

bool step21(Step& s) {
  s.sqls({QStringLiteral("ALTER TABLE CONTRAGENTS ADD GOS_REG_N MY$VC50"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD GOS_REG_DATE MY$DATE"),
          QStringLiteral("ALTER TABLE CONTRAGENTS ADD GOS_REG_GIV MY$VC255")});
  s.tick();
  s.documents({QStringLiteral("Заявление в ГАИ(орг.).xml"), QStringLiteral("Справка-счет(трактор).xml")});
  s.tick();
  return s.finish();
}

// Gives an id to directory rows that lack one; GEN_ID is evaluated for each row, so each gets its
// own. The second statement removes payments tied to no car, as step16 did, but only those with
// CAR_ID 0.
bool step22(Step& s) {
  s.sql(QStringLiteral("UPDATE DIR_CAR SET ID=GEN_ID(GET_ID,1) WHERE ID IS NULL"));
  s.tick();
  s.sql(QStringLiteral("DELETE FROM PAYMENTS WHERE CAR_ID=0"));
  s.tick();
  return s.finish();
}

bool step23(Step& s) {
  // Place 11 takes its list of rights from place 2. No rows are written to WORKERS_PERM for it
  // here.
  s.sqls({QStringLiteral("INSERT INTO PLACES (ID,NAME,USE_DOC,USE_SEC) VALUES (11,'Каталог',1,1)"),
          QStringLiteral("INSERT INTO SEC_OBJ (ID,PLACE_ID,NAME,NEED_ONE) SELECT ID,11,NAME,NEED_ONE FROM SEC_OBJ "
                         "WHERE PLACE_ID=2")});
  s.tick();
  // All existing records become cars. step24 looks for exactly this text, so the two must agree.
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD ITEM_TYPE MY$VC100"),
          QStringLiteral("UPDATE MAINBASE SET ITEM_TYPE='автомобиль'")});
  s.tick();
  s.sqls({QStringLiteral("ALTER TABLE MAINBASE ADD IS_CREDIT MY$BOOLEAN NOT NULL"),
          QStringLiteral("UPDATE MAINBASE SET IS_CREDIT=0")});
  s.tick();
  s.recreateMainData();
  s.tick();
  s.reports({QStringLiteral("Отчет по движению товара(без нулей).xml"), QStringLiteral("Отчет по движению товара.xml"),
             QStringLiteral("Отчет по долгам комитентам.xml"), QStringLiteral("Отчет по долгам поставщикам.xml"),
             QStringLiteral("Прайс-лист (общий).xml"), QStringLiteral("Прайс-лист (по складу).xml")});
  s.tick();
  return s.finish();
}

// Only exact matches are renamed, in case as well; an ITEM_TYPE with other text, or with none,
// keeps what it has.
bool step24(Step& s) {
  s.sqls({QStringLiteral("UPDATE MAINBASE SET ITEM_TYPE='Автомобили' WHERE ITEM_TYPE='автомобиль'"),
          QStringLiteral("UPDATE MAINBASE SET ITEM_TYPE='Двигатели' WHERE ITEM_TYPE='двигатель'"),
          QStringLiteral("UPDATE MAINBASE SET ITEM_TYPE='Прицепы' WHERE ITEM_TYPE='прицеп'")});
  s.tick();
  return s.finish();
}

using StepFn = bool (*)(Step&);
// Step k stands at index k-1, so the order here is the version order. The length of this table
// also decides in runStep2004 which steps are passed on to runLaterStep2004.
const StepFn kSteps[] = {step1,  step2,  step3,  step4,  step5,  step6,  step7,  step8,
                         step9,  step10, step11, step12, step13, step14, step15, step16,
                         step17, step18, step19, step20, step21, step22, step23, step24};

}  // namespace

// A number outside 1 to 42 gives 0 advances and not an error, so the table is never read beyond
// its ends.
int ticks2004(int k) { return k >= 1 && k <= 42 ? kTicks[k - 1] : 0; }

// Returns false for a number out of range before anything is run. Steps 1 to 24 run from the table
// here and later ones are handed on. It does not check the database's present version: the caller
// must run the steps in order, as each relies on the structure the one before it left.
bool runStep2004(Upgrader& u, int k) {
  if (k < 1 || k > LastStepAvailable) return false;
  if (k > static_cast<int>(std::size(kSteps))) return runLaterStep2004(u, k);
  Step s(u, k);
  return kSteps[k - 1](s);
}

}  // namespace dbupgrade
