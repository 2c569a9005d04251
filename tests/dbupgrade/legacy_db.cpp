/*
 * Builds a small car dealer database as SQL text, in one of two structures chosen by a flag, and
 * writes it to a file. The statements are first gathered in a list, tables and generators before
 * rows, and then run one by one in that order, so whatever a foreign key, view or trigger refers
 * to must be added earlier. The ids, dates and sums of the rows come back as expected values in
 * legacy_upgrade.cpp. The path of each finished database is kept for the whole process, and a
 * ready file in the configured folder is preferred to building one.
 */
#include "tests/dbupgrade/legacy_db.h"

#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace testing_support {

namespace {

// A text column as the 7.x program declared them.
QString v(int n) { return QStringLiteral("VARCHAR(%1) CHARACTER SET WIN1251 COLLATE PXW_CYRL").arg(n); }

struct Builder {
  bool v73;
  QStringList sql;

  void add(const QString& s) { sql << s; }
  // A table of simple directory rows that the conversion drops.
  void plainTable(const char* name) {
    // These tables have neither a key nor a NOT NULL column, and rows() puts nothing into them.
    add(QStringLiteral("CREATE TABLE %1 (ID INTEGER, NAME %2)").arg(QLatin1String(name), v(100)));
  }

  // Adds tables in dependency order: BUYER before MEDIATOR, SKLAD before MAINBASE, MAINBASE before
  // CLIENTMONEY, since the later one has a foreign key to the earlier. The versions differ either
  // in a width or type passed to arg() or in columns appended before the closing constraint.
  // TheSmallStepsReachTheStructureOfSevenThree compares the 7.3 branch with an upgraded 7.0
  // branch, so a change to one branch alone makes it fail unless the upgrade steps make the same
  // change.
  void structure() {
    // Sums change from single to double precision between the versions. REALPRICE and SCHETPRICE
    // in MAINBASE are written as FLOAT outright and do not follow this variable.
    const QString money = v73 ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("FLOAT");
    // arg() fills all markers in one pass and reads up to two digits, so %10 and %11 are markers
    // of their own and not %1 with a digit after it. The last one, for BUCHGALTER and BOSS, is 70
    // characters wide in 7.3 and 40 in 7.0.
    QString options = QStringLiteral(
        "CREATE TABLE OPTIONS (VERSIONQD %1, NDS DOUBLE PRECISION, NFS DOUBLE PRECISION, LOCALPATH %2, "
        "ORGANIZATION %3, PHONE %4, ADDRESS %3, RS %5, KS %5, BIK %6, INBANK %7, INN %6, OKPO %8, OKONH %8, "
        "USEINVOICE %9, SSORG %3, SSORGFACT %3, LICNO %10, LICGIVEN %3, LICDATEOFISSUE DATE, LICVALIDITY DATE, "
        "BUCHGALTER %11, BOSS %11, LEFTMARGIN INTEGER, TOPMARGIN INTEGER, DC0 DOUBLE PRECISION, DC1 DOUBLE "
        "PRECISION, DC2 DOUBLE PRECISION, TOOLBAR %9, COLORBTN INTEGER, CONTROLEXITFIELDS %9, USEWORKERS %9, "
        "CTRL_PD %9")
                          .arg(v(20), v(255), v(250), v(50), v(20), v(15), v(150), v(10), v(1), v(30),
                               v(v73 ? 70 : 40));
    // Begins with a comma because it is appended to an unfinished column list. In 7.3 both OPTIONS
    // and BUYER have these five columns, so both take the same text.
    const QString requisites = QStringLiteral(", KPP %1, MFO %2, NUMBERCERTIFICATENDS %2, "
                                              "NUMBERCERTIFICATEREGISTRATION %2, IDENTIFICATIONCODE %2")
                                   .arg(v(20), v(50));
    if (v73) options += QStringLiteral(", PSCERT ") + v(50) + requisites;
    add(options + u')');

    QString buyer = QStringLiteral(
        "CREATE TABLE BUYER (ID INTEGER NOT NULL, SHORTNAME %1, FULLNAME %2, FAM %3, IO %3, WHOORG %4, POST %4, "
        "WHOISWHO %4, ADDRESS %2, POSTADDR %2, PASSPORTSER %5, PASSPORTNO %5, PASSPORTGIVEN %2, PRIM %2, "
        "PHONE %3, RS %6, KS %6, BIK %7, INBANK %8, INN %7, OKPO %5, OKONH %5, DISCOUNTCARDNO %6, "
        "DISCOUNTCARDTYPE INTEGER, DAYOFWAIT INTEGER, PRESENCE %4, EVIDENCE %6, BIRTHDAY DATE")
                        .arg(v(100), v(250), v(50), v(1), v(10), v(20), v(15), v(150));
    // One or the other, never both: 7.0 keeps an organisation's address in ADDRESSOFORG, which the
    // 7.3 table lacks. The inserts in rows() may therefore name that column only for 7.0.
    buyer += v73 ? requisites : QStringLiteral(", ADDRESSOFORG ") + v(250);
    add(buyer + QStringLiteral(", CONSTRAINT PK_BUYER PRIMARY KEY (ID))"));
    add(QStringLiteral("CREATE INDEX BYCONTRAGENT ON BUYER (FAM)"));
    add(QStringLiteral("CREATE TABLE MEDIATOR (ID INTEGER NOT NULL, ORG INTEGER, NAME %1, PASSPORTSER %2, "
                       "PASSPORTNO %2, PASSPORTGIV %3, COMMENT %3, CONSTRAINT PK_MEDIATOR PRIMARY KEY (ID), "
                       "CONSTRAINT FK_MEDIATOR_ORG FOREIGN KEY (ORG) REFERENCES BUYER (ID))")
            .arg(v(100), v(10), v(250)));

    add(QStringLiteral("CREATE TABLE SKLAD (ID INTEGER NOT NULL, NAME %1, PRESENCE %2, "
                       "CONSTRAINT PK_SKLAD PRIMARY KEY (ID))")
            .arg(v(255), v(1)));
    // Ten values go into the first arg() call and the eleventh into a second one. This works
    // because the first call leaves %11 standing and the second fills the lowest marker still
    // there. That marker is the width of MEDIATOR, 255 in 7.3 and 100 in 7.0; %9 is the money
    // type.
    QString car = QStringLiteral(
        "CREATE TABLE MAINBASE (ID INTEGER NOT NULL, SOLD %1, STATUS %1, SKLAD INTEGER, POST INTEGER, CAR %2, "
        "VIN %3, MARKA %3, MODEL %4, YEAROFPRODUCTION %5, RUN INTEGER, PTSGIVORG %2, PTSGIVDATE DATE, "
        "PTSGIVORGADDRESS %2, CHASSISNO %3, FRAMENO %3, FULLMASS DOUBLE PRECISION, FREEMASS DOUBLE PRECISION, "
        "E_NUMBER %3, E_VOLUME %3, E_MODEL %3, E_POWER %3, E_FEED %3, E_CYLINDER %5, E_VALVE %5, E_TYPE %3, "
        "B_NUMBER %3, B_TYPE %6, PRIM1 %7, PTSSPECNOTES %2, CUSTOMSLIMITS %7, PRICECURRENCY %5, PRICELIST %1, "
        "DATEOFSALE DATE, HOLDER %2, HOLDERADDRESS %8, HOLDERPASSPORTSER %5, HOLDERPASSPORTNO %5, "
        "HOLDERPASSPORTGIVEN %8, HOLDERDATECOMMISSION DATE, HOLDERDOGNO %3, HOLDERDOGDATE DATE, HOLDERACTNO %3, "
        "HOLDERACTDATE DATE, SKLADINDATA DATE, RESREM %8, RESDATE DATE, RESWHO INTEGER, RESREAL %1, "
        "RESCOUNT INTEGER, NAKLADINDATE DATE, NAKLADINNO %3, REALPRICE FLOAT, SCHETNO %3, SCHETDATE DATE, "
        "SCHETPRICE FLOAT, SUMMCHARGE %9, SUMMREAL %9, SUMMCASH %9, SUMMMONEY %9, SUMMVECSEL %9, SUMMOTHER %9, "
        "SUMMNEED %9, TRACTOR %1, TRANSMISSIONNO %3, MOSTNO %3, SSTATUS %3, SDRIVE %3, STRANS %3, SCATEGORY %10, "
        "PLANTNO %3, APPROVALNO %3, APPROVALDATE DATE, APPROVALGIV %2, EXPORTCOUNTRY %2, JTRANSITNO %3, "
        "JTRANSITDATE DATE, JTRANSITDATETO DATE, JDISCOUNTPERCENT DOUBLE PRECISION, TRANSIT %1, OWNER %2, "
        "OWNERADDRESS %8, JHOLDER %8, JHOLDERADDRESS %8, JHOLDERPASSSER %5, JHOLDERPASSNO %5, "
        "JHOLDERPASSGIVEN %8, MEDIATOR %11, JINVOICENO %3, JRECLAMA INTEGER, JWORKER INTEGER, EDITUSER INTEGER, "
        "PRICEIN %9, PRICESALE %9, JPRICESALE %9, COLOR %4, FIRM %2, COUNTRY %2, PTS %3, GTD %4, PL_ENGINE %2, "
        "PL_COMPLECTAUTO %7, SEL %1")
                      .arg(v(1), v(100), v(25), v(50), v(10), v(30), v(255), v(250), money, v(5))
                      .arg(v(v73 ? 255 : 100));
    if (v73) car += QStringLiteral(", PARTSNO %1, COMPLECTNO %1, MAKEVER %1").arg(v(10));
    // SKLAD is the one reference the database enforces. POST and RESWHO hold buyer ids and
    // MEDIATOR holds a name as plain values, so a wrong one in rows() would be stored without an
    // error.
    add(car + QStringLiteral(", CONSTRAINT PK_MAINBASE PRIMARY KEY (ID), "
                             "CONSTRAINT FK_MAINBASE_SKLAD FOREIGN KEY (SKLAD) REFERENCES SKLAD (ID))"));
    for (const char* index : {"BYDATEOFSALE ON MAINBASE (DATEOFSALE)", "BYHOLDER ON MAINBASE (HOLDER)",
                              "BYMARKA ON MAINBASE (MARKA)", "BYMODEL ON MAINBASE (MODEL)", "BYPOST ON MAINBASE (POST)",
                              "BYSKLAD ON MAINBASE (SKLAD)", "BYSKLADINDATA ON MAINBASE (SKLADINDATA)"})
      add(QStringLiteral("CREATE INDEX ") + QLatin1String(index));

    QString dog = QStringLiteral("CREATE TABLE DOG_KP (ID INTEGER NOT NULL, BASEID INTEGER, BPERSONNAME %1, PRICE %2")
                      .arg(v(v73 ? 255 : 100), money);
    if (v73) dog += QStringLiteral(", BPASSPORT %1, SADDR %1, BADDR %1").arg(v(255));
    add(dog + QStringLiteral(", CONSTRAINT PK_DOG_KP PRIMARY KEY (ID))"));
    // The marker stands directly after PY INTEGER, so the 7.3 text brings its own leading comma
    // and the 7.0 text is empty.
    add(QStringLiteral("CREATE TABLE PRINTPARAMS (ID INTEGER NOT NULL, PX INTEGER, PY INTEGER%1, "
                       "CONSTRAINT PK_PRINTPARAMS PRIMARY KEY (ID))")
            .arg(v73 ? QStringLiteral(", ZX DOUBLE PRECISION, ZY DOUBLE PRECISION") : QString()));
    // BASEID is enforced against MAINBASE, so rows() must insert the cars before the payments made
    // for them.
    add(QStringLiteral("CREATE TABLE CLIENTMONEY (ID INTEGER NOT NULL, BASEID INTEGER, DATAPAY DATE, SUMM %1, "
                       "TYPEMONEY SMALLINT, VSERIES %2, VNUMBER %3, VTYPE %4, VDATEOUT %4, COMMENT %5, "
                       "CONSTRAINT PK_CLIENTMONEY PRIMARY KEY (ID), "
                       "CONSTRAINT FK_CLIENTMONEY_BASE FOREIGN KEY (BASEID) REFERENCES MAINBASE (ID))")
            .arg(money, v(5), v(15), v(40), v(250)));
    // No column points to a car. The supplier is in POSTID, but the car can be found only through
    // a VIN written into COMMENT.
    add(QStringLiteral("CREATE TABLE POSTBALANCE (ID INTEGER NOT NULL, POSTID INTEGER, DATAPAY DATE, SUMM %1, "
                       "COMMENT %2, STATUSPAY %3, CONSTRAINT PK_POSTBALANCE PRIMARY KEY (ID))")
            .arg(money, v(250), v(1)));
    add(QStringLiteral("CREATE TABLE PRICE (ID INTEGER NOT NULL, NAME %1, PRICE %2, CONSTRAINT PK_PRICE PRIMARY KEY (ID))")
            .arg(v(100), money));

    add(QStringLiteral("CREATE TABLE CURRENCY (ID INTEGER NOT NULL, CODE %1, DISCRIPTION %2, NATIONALCUR %3, "
                       "CONSTRAINT PK_CURRENCY PRIMARY KEY (ID), CONSTRAINT UNQ_CURRENCY_CODE UNIQUE (CODE))")
            .arg(v(10), v(50), v(1)));
    // The key allows one rate for a currency and day. RATE keeps six decimals, so rows() can store
    // 74.123456 and the test can see it come out as 74.12.
    add(QStringLiteral("CREATE TABLE CURRENCYRATE (CURRENCY INTEGER NOT NULL, DATA DATE NOT NULL, RATE NUMERIC(15,6), "
                       "CONSTRAINT PK_CURRENCYRATE PRIMARY KEY (CURRENCY, DATA))"));
    add(QStringLiteral("CREATE INDEX BYCURRENCYRATE ON CURRENCYRATE (DATA)"));
    add(QStringLiteral("CREATE TABLE ENGINE (ID INTEGER NOT NULL, MODEL %1, FEED %1, CYLINDERS %2, VALVES %2, "
                       "POWER %3, VOLUME %1, FUELTYPE %1, PL_ENGINE %4, CONSTRAINT PK_ENGINE PRIMARY KEY (ID))")
            .arg(v(25), v(3), v(15), v(100)));
    add(QStringLiteral("CREATE TABLE FIRM (ID INTEGER NOT NULL, NAME %1, CONSTRAINT PK_FIRM PRIMARY KEY (ID))").arg(v(100)));
    add(QStringLiteral("CREATE TABLE WORKERS (ID INTEGER NOT NULL, WORKERNAME %1, DEF %2, "
                       "CONSTRAINT PK_WORKERS PRIMARY KEY (ID))")
            .arg(v(100), v(1)));
    add(QStringLiteral("CREATE INDEX BYWORKERS ON WORKERS (WORKERNAME)"));
    add(QStringLiteral("CREATE TABLE SOURCEINFO (ID INTEGER NOT NULL, SOURCEINFO %1, "
                       "CONSTRAINT PK_SOURCEINFO PRIMARY KEY (ID))")
            .arg(v(255)));
    // NUMBER cannot use v(): NOT NULL has to stand before COLLATE, and the text v() returns
    // already ends with COLLATE.
    add(QStringLiteral("CREATE TABLE STRICTDOCS (ID INTEGER NOT NULL, NUMBER VARCHAR(12) CHARACTER SET WIN1251 NOT NULL "
                       "COLLATE PXW_CYRL, STATUS %1, MAINID INTEGER, PRICEIN DOUBLE PRECISION, NAKLADNO %2, "
                       "NAKLADDATE DATE, USEDATE DATE, COMMENT %3, DOCTYPE INTEGER, EDITUSER INTEGER, "
                       "CONSTRAINT PK_STRICTDOCS PRIMARY KEY (ID))")
            .arg(v(1), v(20), v(255)));
    add(QStringLiteral("CREATE TABLE USERSEL (EDITUSER INTEGER, SELID INTEGER)"));
    add(QStringLiteral("CREATE TABLE USERSNEW (ID INTEGER NOT NULL, NAME %1, CONSTRAINT PK_USERSNEW PRIMARY KEY (ID))")
            .arg(v(50)));
    // COMMENT is wide enough for the 300 characters that rows() stores, which the conversion has
    // to cut to 255.
    add(QStringLiteral("CREATE TABLE COMPLECTAUTO (ID INTEGER NOT NULL, IDBASE INTEGER, NAME %1, COMMENT %2, "
                       "COUNTPART DOUBLE PRECISION, PRICE DOUBLE PRECISION, PRESENT %3, "
                       "CONSTRAINT PK_COMPLECTAUTO PRIMARY KEY (ID))")
            .arg(v(255), v(1000), v(1)));
    add(QStringLiteral("CREATE TABLE TUNINGAUTO (ID INTEGER NOT NULL, IDBASE INTEGER, NAME %1, NOPARTSOLD %2, "
                       "NOPARTSTHIS %2, DATA DATE, COMMENT %3, COUNTPART DOUBLE PRECISION, PRICE DOUBLE PRECISION, "
                       "CONSTRAINT PK_TUNINGAUTO PRIMARY KEY (ID))")
            .arg(v(255), v(50), v(1000)));
    for (const char* t : {"COMPLECT", "COMPLECTLIST", "COMPLECTTREE", "TUNING", "TUNINGLIST", "TUNINGTREE", "MODELS",
                          "BASENAKLAD", "COLOR", "COUNTRIES", "FIRMNET", "NETOPERATION", "PRICELIST", "PRICETYPEAUTO",
                          "WHOWHATDO", "WTYPE"})
      plainTable(t);
    // A new generator stands at 0, and the rows get their ids by hand, so rows() sets some of
    // these afterwards to the highest id used. BASE_ID is the one that belongs to MAINBASE.
    for (const char* g : {"BASE_ID", "COUNTRY_ID", "USERS_ID", "BUYER_ID", "MEDIATOR_ID", "BASENAKLAD_ID",
                          "CLIENTMONEY_ID", "COLOR_ID", "FIRMNET_ID", "MODELS_ID", "POSTBALANCE_ID", "SOURCEINFO_ID",
                          "COMPLECTAUTO_ID", "TUNINGAUTO_ID", "COMPLECTLIST_ID", "COMPLECTTREE_ID", "COMPLECT_ID",
                          "PRICELIST_ID", "PRICETYPEAUTO_ID", "PRICE_ID", "TUNINGLIST_ID", "TUNINGTREE_ID", "TUNING_ID",
                          "WHOWHATDO_ID", "WTYPE_ID", "WORKERS_ID", "CURRENCY_ID", "ENGINE_ID", "FIRM_ID", "SKLAD_ID",
                          "STRICTDOCS_ID"})
      add(QStringLiteral("CREATE GENERATOR ") + QLatin1String(g));
    // The id procedures of those years, each over its generator.
    for (const auto& p : {std::pair{"GETBASE_ID", "BASE_ID"}, std::pair{"GETBUYER_ID", "BUYER_ID"},
                          std::pair{"TUNING_ID", "TUNING_ID"}})
      add(QStringLiteral("CREATE PROCEDURE %1 RETURNS (NEWID INTEGER) AS BEGIN NEWID = GEN_ID(%2, 1); SUSPEND; END")
              .arg(QLatin1String(p.first), QLatin1String(p.second)));
    // A view and a trigger that some installation added on its own.
    add(QStringLiteral("CREATE VIEW V_HOLDERS (ID, JHOLDER) AS SELECT ID, JHOLDER FROM MAINBASE WHERE SOLD='T'"));
    // The trigger also fires for the CLIENTMONEY inserts in rows(), but all three give a COMMENT,
    // so it changes nothing there. Its body reaches execute() as a single statement, so the
    // semicolons inside need no terminator switch. ConversionRulesFromBothVersions expects the log
    // to name both this trigger and the view.
    add(QStringLiteral("CREATE TRIGGER CLIENTMONEY_BI FOR CLIENTMONEY BEFORE INSERT AS BEGIN "
                       "IF (NEW.COMMENT IS NULL) THEN NEW.COMMENT = ''; END"));
  }

  // Both versions get the same rows apart from columns that only one of them has, which lets the
  // single table kRules serve both. An id, sum or date changed here has to be changed there too.
  // Dates with dots are read as day.month.year, so 01.03.2003 is the first of March.
  void rows() {
    // Several values feed one rule each. NDS 18 returns as IN_NDS_RATE 18, and the NULL in NFS as
    // SALE_NSP_RATE 0. SSORG with its stray blanks becomes the own firm's address, «г. Москва, ул.
    // Ленина, 1». DC0 = 3 becomes a discount of 3, and DC2, not named here and so NULL, becomes 0.
    add(QStringLiteral("INSERT INTO OPTIONS (VERSIONQD,NDS,NFS,ORGANIZATION,PHONE,ADDRESS,INN,SSORG,SSORGFACT,LICGIVEN,"
                       "BUCHGALTER,BOSS,DC0,DC1,LEFTMARGIN,TOPMARGIN%1) VALUES (%2,18,NULL,'ООО Автосалон','123-45-67',"
                       "'ул. Ленина, 1','7701000000','  г. Москва,   ул. Ленина, 1 ','г. Москва','ГИБДД','Сидорова',"
                       "'Петров',3,2,0,0%3)")
            .arg(v73 ? QStringLiteral(",PSCERT,KPP") : QString(), v73 ? QStringLiteral("'7.3.1.0'") : QStringLiteral("'7.0.27.46'"),
                 v73 ? QStringLiteral(",'ПС-1','770101001'") : QString()));
    // The exclamation mark makes currency 1 the national one. These literals hold Cyrillic as
    // UTF-8, so they need fromUtf8(); QLatin1String, enough for the ASCII names above, would turn
    // each byte into a character of its own.
    for (const char* r : {"(1,'РУБ','Рубль','!')", "(2,'USD','Доллар США',NULL)", "(3,'EUR','Евро',NULL)"})
      add(QStringLiteral("INSERT INTO CURRENCY (ID,CODE,DISCRIPTION,NATIONALCUR) VALUES ") + QString::fromUtf8(r));
    // Car 100 was bought for 8000 dollars on this day, so its price in the national currency must
    // come out as 8000 * 31.5 = 252000. The euro gets no rate on any day, and car 107, bought in
    // euros, is therefore expected to have rate 0.
    add(QStringLiteral("INSERT INTO CURRENCYRATE (CURRENCY,DATA,RATE) VALUES (2,'01.03.2003',31.5)"));
    add(QStringLiteral("INSERT INTO CURRENCYRATE (CURRENCY,DATA,RATE) VALUES (2,'02.03.2003',74.123456)"));
    add(QStringLiteral("INSERT INTO SKLAD (ID,NAME,PRESENCE) VALUES (1,'Основной склад','T')"));
    add(QStringLiteral("INSERT INTO SKLAD (ID,NAME,PRESENCE) VALUES (2,'Старый склад','F')"));
    add(QStringLiteral("INSERT INTO ENGINE (ID,MODEL,FEED,CYLINDERS,VALVES,POWER,VOLUME,FUELTYPE,PL_ENGINE) VALUES "
                       "(1,'ВАЗ-2106','карбюратор','4','8','75','1600','бензин','ВАЗ-2106 (75 л.с.)')"));
    add(QStringLiteral("INSERT INTO FIRM (ID,NAME) VALUES (1,'АвтоВАЗ')"));
    // DEF uses the same mark as NATIONALCUR. Worker 1 must still be the default after the
    // conversion has added an administrator.
    add(QStringLiteral("INSERT INTO WORKERS (ID,WORKERNAME,DEF) VALUES (1,'Продавец','!')"));
    add(QStringLiteral("INSERT INTO WORKERS (ID,WORKERNAME,DEF) VALUES (2,'Кассир',NULL)"));
    add(QStringLiteral("SET GENERATOR WORKERS_ID TO 2"));
    // Three sources go in, but kRules expects two adverts and ADVERTS_ID at 2, which leaves no
    // place for the row with the negative id. SOURCEINFO_ID is not set here and stays at 0, so
    // that 2 cannot be a copy of it.
    for (const char* r : {"(1,'Газета')", "(2,'Радио')", "(-1,'нет')"})
      add(QStringLiteral("INSERT INTO SOURCEINFO (ID,SOURCEINFO) VALUES ") + QString::fromUtf8(r));
    // Number, car and date agree with car 101, which has JINVOICENO '000123' and was sold on
    // 10.05.2003. STATUS 'T' is expected back as 1 for a used blank, and 'F' in the next row as 2
    // for a spoilt one.
    add(QStringLiteral("INSERT INTO STRICTDOCS (ID,NUMBER,STATUS,MAINID,NAKLADNO,USEDATE,DOCTYPE) VALUES "
                       "(1,'000123','T',101,'Н-1','10.05.2003',1)"));
    add(QStringLiteral("INSERT INTO STRICTDOCS (ID,NUMBER,STATUS,DOCTYPE) VALUES (2,'000124','F',2)"));
    add(QStringLiteral("INSERT INTO USERSEL (EDITUSER,SELID) VALUES (1,100)"));
    add(QStringLiteral("INSERT INTO USERSNEW (ID,NAME) VALUES (1,'admin')"));

    // Counterparties: organisations by their full name, persons by their short name.
    const QString buyer = QStringLiteral(
        "INSERT INTO BUYER (ID,SHORTNAME,FULLNAME,WHOORG,POST,WHOISWHO,ADDRESS,PASSPORTSER,PASSPORTNO,PASSPORTGIVEN,"
        "DISCOUNTCARDTYPE,PRESENCE,DAYOFWAIT%1) VALUES ");
    const QString orgAddress = v73 ? QString() : QStringLiteral(",ADDRESSOFORG");
    // Hides the column that only 7.0 has. For 7.0 the organisation address is added as the last
    // value, matching ADDRESSOFORG at the end of the column list; for 7.3 the second argument is
    // ignored. Buyer 2 thus ends in ",10,NULL)" for 7.0 and in ",10)" for 7.3.
    const auto b = [&](const QString& values, const QString& orgAddr = QStringLiteral("NULL")) {
      add(buyer.arg(orgAddress) + u'(' + values + (v73 ? QString() : u',' + orgAddr) + u')');
    };
    // The right address is in ADDRESSOFORG for 7.0 and in ADDRESS for 7.3, and both databases must
    // end with the same ADDR. If «старый адрес» survived, the organisation address would not have
    // been moved over.
    b(QStringLiteral("1,'Ромашка','ООО Ромашка','T','F','F','%1',NULL,NULL,NULL,0,'T',NULL")
          .arg(v73 ? QStringLiteral("г. Москва, ул. Цветочная, 5") : QStringLiteral("старый адрес")),
      QStringLiteral("'г. Москва, ул. Цветочная, 5'"));
    // An organisation with POST 'T' is a supplier. Ten waiting days give it PAY_TYPE 1, and card
    // type 2 becomes 3, one higher, just as 0 becomes 1 for buyer 1.
    b(QStringLiteral("2,'Поставщик','ЗАО Поставщик','T','T','F','пр. Мира, 5',NULL,NULL,NULL,2,'T',10"));
    // POST is 'T' as for buyer 2 but WHOORG is 'F', and that makes a committent instead of a
    // supplier. The last numbers lie out of range: card type 5 must become 0, not 6, and -3
    // waiting days must become 0.
    b(QStringLiteral("3,'Комитентов Карл Карлович',NULL,'F','T','F','',NULL,NULL,NULL,5,'T',-3"));
    // The issuer ends in a date with «г.» after it. Both have to go, leaving «ОВД г. Москвы» and
    // 12.03.2001, while the «г.» before the city stays.
    b(QStringLiteral("4,'  ИВАНОВ   ИВАН  ',NULL,'F','F','F','','4502','222222','ОВД г. Москвы 12.03.2001г.',NULL,'F',NULL"));
    b(QStringLiteral("5,'Петров Пётр Петрович',NULL,'F','F','F','','4500','111111','ОВД 5-е отд.',1,'T',NULL"));
    // Differs from buyer 5 in the id alone. The lower id survives the merge, so car 105, reserved
    // by buyer 6, must afterwards point to 5.
    b(QStringLiteral("6,'Петров Пётр Петрович',NULL,'F','F','F','','4500','111111','ОВД 5-е отд.',1,'T',NULL"));
    // Has the names of buyer 1 but an empty address and is still expected to be merged, so a
    // differing address does not keep two organisations apart.
    b(QStringLiteral("7,'Ромашка','ООО Ромашка','T','F','F','',NULL,NULL,NULL,0,'T',NULL"));
    b(QStringLiteral("8,'Сергеев Сергей',NULL,'F','F','F','','4503','333333','РОВД 01.02.99',0,'T',NULL"));
    // The ids above were given by hand, so the generator is moved past them. The next
    // GEN_ID(BUYER_ID, 1) yields 9; without this line it would yield 1, which is taken.
    add(QStringLiteral("SET GENERATOR BUYER_ID TO 8"));
    // The kind of representative follows from the one represented: ORG 2 is a supplier, giving
    // type 4, and ORG 3 in the next row is a committent, giving type 5.
    add(QStringLiteral("INSERT INTO MEDIATOR (ID,ORG,NAME,PASSPORTSER,PASSPORTNO) VALUES (1,2,'Сидоров Сидор','4504','444444')"));
    add(QStringLiteral("INSERT INTO MEDIATOR (ID,ORG,NAME) VALUES (2,3,'Доверенный Дмитрий')"));
    add(QStringLiteral("SET GENERATOR MEDIATOR_ID TO 2"));

    // The value lists below follow this column order. HOLDER and the other columns not named here
    // stay NULL, so a buyer can be found only through JHOLDER, MEDIATOR or RESWHO.
    const QString car = QStringLiteral(
        "INSERT INTO MAINBASE (ID,SOLD,STATUS,SKLAD,POST,VIN,MARKA,MODEL,YEAROFPRODUCTION,RUN,E_CYLINDER,E_VALVE,"
        "PRICECURRENCY,PRICEIN,PRICESALE,JPRICESALE,SKLADINDATA,DATEOFSALE,PRICELIST,NAKLADINNO,JINVOICENO,RESWHO,"
        "JHOLDER,JHOLDERPASSSER,JHOLDERPASSNO,JHOLDERADDRESS,MEDIATOR,CHASSISNO,FULLMASS) VALUES ");
    // In stock, bought in dollars on a day with a rate; free text where numbers belong.
    add(car + QStringLiteral("(100,'F','0',1,2,'XTA21060000000100',' ВАЗ ','2106  люкс','98',12000,'4 цил.','8','USD',"
                             "8000,300000,NULL,'01.03.2003',NULL,'T','Н-17',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,-5)"));
    // Sold to a private person known only by the holder fields; the second car to the same person.
    add(car + QStringLiteral("(101,'T','0',1,NULL,'XTA21060000000101','ВАЗ','2107','2002',0,'4','8','РУБ',80000,NULL,"
                             "100000,'01.04.2003','10.05.2003','F',NULL,'000123',NULL,'Иванов Иван Иванович','4501',"
                             "'123456',' г. Тула ',NULL,'',1300)"));
    // Holder and passport equal those of car 101 while the address is missing, and both cars must
    // still get one buyer. No payment is stored for this car, so a settlement row over the full
    // 95000 is expected.
    add(car + QStringLiteral("(102,'T','0',1,NULL,'XTA21060000000102','ВАЗ','2107','2003',0,NULL,NULL,'РУБ',80000,NULL,"
                             "95000,'01.04.2003','12.05.2003','F',NULL,NULL,NULL,'Иванов Иван Иванович','4501',"
                             "'123456',NULL,NULL,'CH-102',1300)"));
    // Sold to an organisation through its representative, and one whose person part is too short.
    add(car + QStringLiteral("(103,'T','0',1,NULL,'XTA21060000000103','ВАЗ','2107','2003',0,NULL,NULL,'РУБ',80000,NULL,"
                             "90000,'01.04.2003','13.05.2003','F',NULL,NULL,NULL,"
                             "'ООО Ромашка через Иванов Иван Иванович','4501','123456',NULL,NULL,NULL,1300)"));
    // Here the separator is «ч/з» where car 103 has «через». After it stands the single word
    // «Петров», too little for a person, so the whole text must remain the name of one private
    // buyer.
    add(car + QStringLiteral("(104,'T','0',1,NULL,'XTA21060000000104','ВАЗ','2107','2003',0,NULL,NULL,'РУБ',80000,NULL,"
                             "91000,'01.04.2003','14.05.2003','F',NULL,NULL,NULL,'ООО Ромашка ч/з Петров',NULL,NULL,"
                             "NULL,NULL,NULL,1300)"));
    // Reserved by the duplicate of a private buyer, with a prepayment.
    add(car + QStringLiteral("(105,'F','0',1,2,'XTA21060000000105','ВАЗ','2107','2003',0,NULL,NULL,'РУБ',80000,NULL,"
                             "NULL,'01.04.2003',NULL,'F',NULL,NULL,6,NULL,NULL,NULL,NULL,NULL,NULL,1300)"));
    // Delivered by a private person: a car on commission.
    add(car + QStringLiteral("(106,'F','1',1,3,'XTA21060000000106','ВАЗ','2105','1995',90000,NULL,NULL,'РУБ',50000,NULL,"
                             "NULL,'02.04.2003',NULL,'F',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1200)"));
    // Bought in euros on a day without a rate.
    add(car + QStringLiteral("(107,'F','0',1,2,'WVWZZZ1JZ00000107','Volkswagen','Golf','abc',0,NULL,NULL,'EUR',5000,"
                             "NULL,NULL,'10.04.2003',NULL,'F',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1500)"));
    // Sold to a known organisation through its known representative.
    add(car + QStringLiteral("(108,'T','0',1,NULL,'XTA21060000000108','ВАЗ','2107','2003',0,NULL,NULL,'РУБ',60000,NULL,"
                             "70000,'01.04.2003','15.05.2003','F',NULL,NULL,NULL,'ЗАО Поставщик',NULL,NULL,NULL,"
                             "'Сидоров Сидор',NULL,1300)"));
    add(QStringLiteral("SET GENERATOR BASE_ID TO 108"));

    const QString pay = QStringLiteral("INSERT INTO CLIENTMONEY (ID,BASEID,DATAPAY,SUMM,TYPEMONEY,COMMENT) VALUES ");
    // This covers 60000 of a price of 100000. Even a part payment rules out an added settlement
    // row, so car 101 must end with exactly one payment.
    add(pay + QStringLiteral("(1,101,'10.05.2003',60000,0,'аванс')"));
    add(pay + QStringLiteral("(2,105,'20.05.2003',5000,1,'предоплата')"));
    // Car 100 is neither sold nor reserved, so there is no buyer to book this sum to. The
    // conversion has to leave the payment out and name its ID=3 in the log.
    add(pay + QStringLiteral("(3,100,'21.05.2003',1000,0,'без покупателя')"));
    add(QStringLiteral("SET GENERATOR CLIENTMONEY_ID TO 3"));
    const QString post = QStringLiteral("INSERT INTO POSTBALANCE (ID,POSTID,DATAPAY,SUMM,COMMENT,STATUSPAY) VALUES ");
    // The VIN at the end of the comment ties the payment to car 100. Of the next two rows, the
    // negative sum is tied the same way but does not count as a car payment, and the one without a
    // VIN is not carried over.
    add(post + QStringLiteral("(1,2,'01.03.2003',8000,'Оплата а.м. VIN № XTA21060000000100','T')"));
    add(post + QStringLiteral("(2,2,'03.03.2003',-500,'Возврат VIN № XTA21060000000100','T')"));
    add(post + QStringLiteral("(3,2,'04.03.2003',700,'Аванс без номера','F')"));
    add(QStringLiteral("INSERT INTO COMPLECTAUTO (ID,IDBASE,NAME,COMMENT,COUNTPART,PRICE,PRESENT) VALUES "
                       "(1,100,'Кондиционер','%1',1,500,'T')")
            .arg(QString(300, u'к')));
    add(QStringLiteral("INSERT INTO COMPLECTAUTO (ID,IDBASE,NAME,COUNTPART,PRICE,PRESENT) VALUES (2,100,'Магнитола',1,200,'F')"));
    add(QStringLiteral("SET GENERATOR COMPLECTAUTO_ID TO 2"));
    // TUNINGAUTO has no column for a group, so the expected GROUP_NAME «Группа 1» has to come from
    // the conversion itself.
    add(QStringLiteral("INSERT INTO TUNINGAUTO (ID,IDBASE,NAME,NOPARTSOLD,NOPARTSTHIS,DATA,COUNTPART,PRICE) VALUES "
                       "(1,100,'Спойлер','A1','B1','05.03.2003',1,10)"));
    add(QStringLiteral("SET GENERATOR TUNINGAUTO_ID TO 1"));
    add(QStringLiteral("INSERT INTO DOG_KP (ID,BASEID,BPERSONNAME,PRICE) VALUES (1,101,'Иванов',100000)"));
    add(QStringLiteral("INSERT INTO PRICE (ID,NAME,PRICE) VALUES (1,'прайс',1000)"));
    // Only row 1 is stored. Row 6, which the test of the small steps reads back, has to be added
    // by those steps.
    add(QStringLiteral("INSERT INTO PRINTPARAMS (ID,PX,PY) VALUES (1,0,0)"));
  }
};

}  // namespace

// Gathers the complete SQL before creating the file, then executes it in list order.
void makeLegacyDatabase(const db::ConnectParams& params, LegacyVersion version) {
  Builder b{version == LegacyVersion::V7_3_1_0, {}};
  b.structure();
  b.rows();
  db::Connection c;
  c.create(params);
  for (const QString& sql : b.sql) c.execute(sql);
  c.close();
}

// Returns a path shared by all tests of the process, so a caller that changes the database must
// work on a copy, as LegacyRun::copy() does.
QString legacyTemplate(LegacyVersion version) {
  const bool v73 = version == LegacyVersion::V7_3_1_0;
  // One slot for each version, 0 for 7.0 and 1 for 7.3. A filled slot ends the search at once, so
  // a database is built no more than once for a version.
  static QString paths[2];
  QString& path = paths[v73 ? 1 : 0];
  if (!path.isEmpty()) return path;
  const QString made = QStringLiteral(DILERIX_TEST_LEGACY_FOLDER) +
                       (v73 ? QStringLiteral("/legacy73.gdb") : QStringLiteral("/legacy70.gdb"));
  if (QFileInfo::exists(made)) return path = made;
  // Created only when a prepared file is missing. Being static, the folder and the databases in it
  // last until the process ends; a local one would delete the file on return.
  static QTemporaryDir own;
  path = own.filePath(v73 ? QStringLiteral("legacy73.gdb") : QStringLiteral("legacy70.gdb"));
  makeLegacyDatabase({path, QStringLiteral("SYSDBA"), {}}, version);
  return path;
}

}  // namespace testing_support
