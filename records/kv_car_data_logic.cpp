/*
 * Turns the values of a car card into checks, questions and the SQL that stores them. The MAINBASE
 * row has to exist first, from InsertNewCar or InsertCarCopy, because saving is done with UPDATE
 * statements; DeleteCarEverywhere takes a given-up car out again. CarChecks and
 * PartyChangeQuestions read the database and return what to refuse or ask, and SaveCar then
 * applies the values and the answers in one transaction. CarUpdateColumns feeds both the UPDATE
 * and the comparison that keeps untouched NULLs. Equipment functions write straight to the
 * database, while edited charges wait in a CarChargesEdit until SaveCar.
 */
#include "records/kv_car_data_logic.h"

#include <cmath>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "records/kv_dldb_tools.h"

namespace {

QString num(int n) { return QString::number(n); }
// An invalid date becomes the bare word NULL, so callers can paste the result into a statement
// without testing the date first. A valid one is written as midnight of that day.
QString dateLit(const QDate& d) { return d.isValid() ? SqlDate(QDateTime(d, QTime(0, 0))) : QStringLiteral("NULL"); }
// NULL and values that do not convert to a date both come back as an invalid QDate, which dateLit
// turns into NULL again, so an empty date survives a read and a write.
QDate toDate(const QVariant& v) {
  QDateTime dt;
  return !VarIsNull(v) && VarToDateTime(v, dt) ? dt.date() : QDate();
}

// Widths of the text columns the card writes; what the database would refuse is cut here
// rather than failing the save.
const QMap<QString, int>& textWidths() {
  // Built on the first call and shared afterwards. The keys are matched exactly, so a column has
  // to be asked for in the same upper case as here.
  static const QMap<QString, int> widths = [] {
    QMap<QString, int> w;
    for (const char* c : {"PTS",        "VIN",         "MARKA",       "BODY_N",   "FRAME_N",     "ENGINE_MODEL",
                          "CHASSIS_N",  "TRANSM_N",    "BRIDGE_N",    "PLANT_N",  "COMPLECT_N",  "PARTS_N",
                          "APPR_N",     "DRIVE",       "TRANSM_TYPE", "CATEGORY", "ENGINE_FEED", "ENGINE_POWER",
                          "ENGINE_VOL", "ENGINE_TYPE", "BLADING_N",   "INVOICE_N"})
      w.insert(QLatin1String(c), 25);
    for (const char* c : {"BODY_TYPE", "ENGINE_N", "ECO_CLASS", "GTD", "PSA_N", "COLOR", "COLOR_CODE"})
      w.insert(QLatin1String(c), 50);
    for (const char* c :
         {"MODEL", "MAKE_VER", "COLOR_DESC", "FIRM", "COUNTRY", "EXPORT_COUNTRY", "APPR_GIV", "PTS_GIV_ORG",
          "PTS_GIV_ORG_ADDR", "SUPPLIER_CAR_ID", "ITEM_TYPE", "PTS_SPEC_NOTES", "PL_ENGINE"})
      w.insert(QLatin1String(c), 100);
    for (const char* c : {"MARKA_MODEL", "OWNER", "OWNER_ADDR", "CUSTOMS_LIMITS", "COMMENT", "S_REASON", "P_REASON",
                          "B_REASON", "EXTERNAL_LINK"})
      w.insert(QLatin1String(c), 255);
    return w;
  }();
  return widths;
}

}  // namespace

// A column missing from the table gets 255, and so does a misspelt one, without any warning. A new
// text column narrower than that needs an entry in textWidths: VIN gives 25, COLOR 50, MODEL 100.
int CarTextWidth(const QString& column) { return textWidths().value(column, 255); }

// ---- checks

std::vector<CarCheckFinding> CarChecks(const CarCardValues& v, const QDate& today) {
  // The flag that opens a finding is false for a refusal and true for a question the user may
  // answer with yes. A refusal returns at once and all refusals are tested before the first
  // question, so a refusal is the sole finding in its list, while several questions can come
  // together.
  std::vector<CarCheckFinding> out;
  // Returns a copy of the list so that a check can add its finding and leave CarChecks in one
  // statement.
  auto refuse = [&out](const QString& text, int tab) {
    out.push_back({false, text, tab});
    return out;
  };
  // A warehouse and a supplier are demanded just for a car in stock; with another location the
  // card can be saved without them. The same flag later turns on the question about empty fields.
  const bool stock = v.place == CarPlaceStock;
  if (v.text(QStringLiteral("MODEL")).trimmed().isEmpty())
    return refuse(QStringLiteral("Не указана модель автомобиля"), CarTabPts1);
  if (v.place == CarPlaceNone) return refuse(QStringLiteral("Не указано расположение"), CarTabPts1);
  if (stock && v.storageId <= 0) return refuse(QStringLiteral("Не указан склад"), CarTabDocs);
  if (stock && v.supplierId <= 0) return refuse(QStringLiteral("Не указан ни поставщик, ни комитент"), CarTabDocs);
  if (v.isUsed && v.sellerId <= 0)
    return refuse(QStringLiteral("Для комиссионного автомобиля должен быть указан комиссионер"), CarTabDocs);
  // The query runs last in the condition, so the database is asked just for a used car that has a
  // supplier but no proxy. A supplier whose P_TYPE is 0 cannot do without the proxy.
  if (v.isUsed && v.supplierId > 0 && v.pProxyId <= 0 &&
      GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(v.supplierId)) == 0)
    return refuse(QStringLiteral("Не указано доверенное лицо комитента"), CarTabDocs);
  // The deferred date must be given and may not precede the arrival. With arrival on 10 March, 10
  // March passes and 9 March is refused; with no arrival date the order is not compared.
  if (v.payType == PayOnDate) {
    const QDate due = v.date(QStringLiteral("PAY_WAIT_DATE"));
    if (!due.isValid()) return refuse(QStringLiteral("Не указана дата отсрочки расчета с поставщиком"), CarTabDocs);
    const QDate arrival = v.date(QStringLiteral("IN_DATE"));
    if (arrival.isValid() && due < arrival)
      return refuse(QStringLiteral("Неверно указана дата отсрочки расчета с поставщиком\r\rДата должна быть не ранее "
                                   "даты прихода"),
                    CarTabDocs);
  }
  // Input the editors cannot stop on their own.
  if (v.prodYear > today.year() + 1) return refuse(QStringLiteral("Неверно указан год изготовления"), CarTabPts1);
  // Both prices pass the same limits, and zero is allowed. The isfinite test is needed because NaN
  // compares false with everything and would slip past both the negative and the upper limit.
  for (double price : {v.inPrice, v.outPrice}) {
    if (!std::isfinite(price) || price < 0)
      return refuse(QStringLiteral("Цена не может быть отрицательной"), CarTabDocs);
    if (price >= kCarMaxPrice) return refuse(QStringLiteral("Слишком большая цена"), CarTabDocs);
  }
  // Written as "not greater than zero" so that a NaN rate is refused along with zero and negative
  // ones. The national currency needs no rate.
  if ((v.inCurrId != NationalCurrencyID && !(v.inRate > 0)) || (v.outCurrId != NationalCurrencyID && !(v.outRate > 0)))
    return refuse(QStringLiteral("Не указан курс валюты"), CarTabDocs);

  static const std::pair<const char*, const char*> duplicates[] = {
      {"PTS", "Автомобиль с ПТС "},
      {"VIN", "Автомобиль с VIN "},
      {"BODY_N", "Автомобиль с номером кузова "},
      {"ENGINE_N", "Автомобиль с номером двигателя "},
  };
  // Each filled number is looked up on its own, so a car that repeats both the PTS and the VIN of
  // others yields two questions. Blank values are skipped, otherwise every car without a number
  // would match the others without one.
  for (const auto& [column, words] : duplicates) {
    const QString value = v.text(QLatin1String(column)).trimmed();
    if (value.isEmpty()) continue;
    // The car's own row is already in MAINBASE while the card is open, so it has to be left out by
    // id or a resaved car would be reported as its own duplicate.
    const int count =
        GetSQLInt(QStringLiteral("select count(*) from mainbase where (") + QString::fromLatin1(column).toLower() +
                  u'=' + SqlStr(value) + QStringLiteral(") and (id<>") + num(v.carId) + u')');
    if (count > 0)
      out.push_back({true,
                     QString::fromUtf8(words) + value + QStringLiteral(" уже был приходован ранее\r\n\r\nПродолжить?"),
                     CarTabPts1});
  }
  // The empty fields are gathered into one question instead of one per field. This part asks and
  // does not refuse, so a car can enter stock with papers incomplete.
  if (stock) {
    QStringList missing;
    auto empty = [&v](const char* column) { return v.text(QLatin1String(column)).trimmed().isEmpty(); };
    if (empty("PTS")) missing << QStringLiteral("  ПТС");
    if (empty("VIN")) missing << QStringLiteral("  01. VIN");
    if (empty("MARKA")) missing << QStringLiteral("  02. Марка");
    // A year of 1900 or less counts as not filled in, which also covers 0.
    if (v.prodYear <= 1900) missing << QStringLiteral("  05. Год изготовления");
    if (empty("ENGINE_N")) missing << QStringLiteral("  06. № двигателя");
    if (empty("CHASSIS_N")) missing << QStringLiteral("  07. Шасси №");
    if (empty("BODY_N")) missing << QStringLiteral("  08. Кузов №");
    if (empty("COLOR")) missing << QStringLiteral("  09. Цвет кузова");
    if (!v.date(QStringLiteral("IN_DATE")).isValid()) missing << QStringLiteral("  Дата прихода");
    if (!missing.isEmpty())
      out.push_back({true,
                     QStringLiteral("Не заполнены следующие поля:\r\n") + missing.join(QStringLiteral("\r\n")) +
                         QStringLiteral("\r\nОставить их пустыми?"),
                     CarTabPts1});
  }
  return out;
}

// ---- prices

double NationalAmount(double price, double rate) { return RoundMoney(price * rate); }

// NSP is taken out first and NDS is then extracted from what remains, so the order of the two
// lines matters. If ExtractNSP gives 50 for an amount of 1000, ExtractNDS is handed 950; without
// NSP it is handed the full 1000.
PurchaseTaxes ComputePurchaseTaxes(double amountNat, bool withNsp, bool withNds) {
  PurchaseTaxes t;
  t.nsp = withNsp ? ExtractNSP(amountNat) : 0;
  t.nds = withNds ? ExtractNDS(amountNat - t.nsp) : 0;
  return t;
}

// A text already stored wins over a built one, and without an engine model there is nothing to
// build from. The power is cut at its first parenthesis: model "2AZ" with power "167(123)" gives
// "2AZ (167л.с.)", and power "167" gives the same.
QString PlEngineText(const QString& plEngine, const QString& engineModel, const QString& power) {
  if (!plEngine.isEmpty()) return plEngine;
  if (engineModel.isEmpty()) return {};
  const int paren = power.indexOf(u'(');
  return engineModel + QStringLiteral(" (") + (paren < 0 ? power : power.left(paren)) + QStringLiteral("л.с.)");
}

// ---- settlement

SettlementColumns SettlementToWrite(int chosen, const QDate& arrival, const QDate& settlementDate) {
  // A negative choice means nothing was picked and is stored as PayNone.
  SettlementColumns s;
  s.payType = chosen < 0 ? PayNone : chosen;
  // The settlement date given counts for PayOnDate alone. For PayAfterArrival and PayNone the
  // arrival date is stored in its place, and other types leave the date at its default.
  switch (s.payType) {
    case PayAfterArrival:
    case PayNone:
      s.payWaitDate = arrival;
      break;
    case PayOnDate:
      s.payWaitDate = settlementDate;
      break;
    default:
      break;
  }
  return s;
}

// Decides whether SaveCar should add a supplier payment by itself. PayAfterArrival gives one
// marked paid on the arrival date, PayOnDate one marked unpaid on the settlement date, and the
// other types give the default plan.
SupplierPaymentPlan SupplierPayment(int payType, const QDate& arrival, const QDate& settlementDate) {
  if (payType == PayAfterArrival) return {true, 1, arrival};
  if (payType == PayOnDate) return {true, 0, settlementDate};
  return {};
}

// ---- payments of a changed party

std::vector<PartyChangeQuestion> PartyChangeQuestions(int carId, int oldSupplier, int supplier, int oldBuyer,
                                                      int buyer) {
  // A party raises a question when it was set before, differs now and has payments for this car.
  // Replacing supplier 7 by 9 offers Move or Delete; clearing 7 to 0 offers Delete or Keep, as
  // there is nobody to move the payments to. Supplier and buyer are judged separately, so two
  // questions are possible, the supplier's first.
  std::vector<PartyChangeQuestion> out;
  // Counts by car and party together, so payments of the same party for other cars raise no
  // question.
  auto hasPayments = [carId](int party) {
    return GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM PAYMENTS WHERE (CAR_ID=") + num(carId) +
                     QStringLiteral(") AND (CONTRAGENT_ID=") + num(party) + u')') > 0;
  };
  if (oldSupplier != 0 && oldSupplier != supplier && hasPayments(oldSupplier)) {
    if (supplier != 0)
      out.push_back({true,
                     QStringLiteral("Изменен поставщик или комитент.\r\n\r\nПеренести все предыдущие платежи для "
                                    "данного\r\nпоставщика/комитента по данному автомобилю на нового "
                                    "поставщкика/комитента?"),
                     PaymentsFate::Move, PaymentsFate::Delete});
    else
      out.push_back({true,
                     QStringLiteral("Удален поставщик или комитент.\r\n\r\nУдалить все предыдущие платежи для "
                                    "данного\r\nпоставщика/комитента по данному автомобилю?"),
                     PaymentsFate::Delete, PaymentsFate::Keep});
  }
  if (oldBuyer != 0 && oldBuyer != buyer && hasPayments(oldBuyer)) {
    if (buyer != 0)
      out.push_back({false,
                     QStringLiteral("Изменен покупатель.\r\n\r\nПеренести все предыдущие платежи для "
                                    "данного\r\nпокупателя по данному автомобилю на нового покупателя?"),
                     PaymentsFate::Move, PaymentsFate::Delete});
    else
      out.push_back({false,
                     QStringLiteral("Удален покупатель.\r\n\r\nУдалить все предыдущие платежи для "
                                    "данного\r\nпокупателя по данному автомобилю?"),
                     PaymentsFate::Delete, PaymentsFate::Keep});
  }
  return out;
}

// ---- equipment and charges

std::vector<ComplectRow> ReadCarComplect(int carId) {
  // The rows are ordered by id so that the list keeps the same order each time it is read.
  std::vector<ComplectRow> rows;
  TdmMain::PooledQuery q(
      *dmMain, QStringLiteral("select * from car_complect where car_id=") + num(carId) + QStringLiteral(" order by id"),
      true);
  for (q->first(); !q->eof(); q->next()) {
    ComplectRow r;
    r.id = VarToIntDef(q->value(QStringLiteral("ID")));
    r.name = VarToStr(q->value(QStringLiteral("NAME")));
    r.comment = VarToStr(q->value(QStringLiteral("COMMENT")));
    r.oldPartN = VarToStr(q->value(QStringLiteral("OLD_PART_N")));
    r.newPartN = VarToStr(q->value(QStringLiteral("NEW_PART_N")));
    r.partsCount = VarToFloatDef(q->value(QStringLiteral("PARTS_COUNT")));
    r.price = VarToFloatDef(q->value(QStringLiteral("PRICE")));
    r.isPresent = VarToIntDef(q->value(QStringLiteral("IS_PRESENT"))) == 1;
    r.modDate = toDate(q->value(QStringLiteral("MOD_DATE")));
    rows.push_back(r);
  }
  return rows;
}

// The new id is stored in the caller's row, which can then be passed to UpdateCarComplect or have
// its id given to DeleteCarComplect without being read again. Texts are cut before quoting, to 255
// characters for the name and comment and 50 for the part numbers.
void InsertCarComplect(int carId, ComplectRow& r) {
  r.id = NewID();
  RunSQL(QStringLiteral("insert into car_complect(ID, CAR_ID, NAME, COMMENT, PARTS_COUNT, PRICE, IS_PRESENT, DO_SYNC, "
                        "OLD_PART_N, NEW_PART_N, MOD_DATE) values(") +
         num(r.id) + u',' + num(carId) + u',' + SqlStr(r.name.left(255)) + u',' + SqlStr(r.comment.left(255)) + u',' +
         SqlFloat(r.partsCount) + u',' + SqlFloat(r.price) + u',' + SqlBool(r.isPresent) + QStringLiteral(",1,") +
         SqlStr(r.oldPartN.left(50)) + u',' + SqlStr(r.newPartN.left(50)) + u',' + dateLit(r.modDate) + u')');
}

// Finds the row by r.id alone, so the row must have been read or inserted before. CAR_ID and
// DO_SYNC are not touched, and the text limits must stay equal to those of InsertCarComplect.
void UpdateCarComplect(const ComplectRow& r) {
  RunSQL(QStringLiteral("update car_complect set NAME=") + SqlStr(r.name.left(255)) + QStringLiteral(", COMMENT=") +
         SqlStr(r.comment.left(255)) + QStringLiteral(", PARTS_COUNT=") + SqlFloat(r.partsCount) +
         QStringLiteral(", PRICE=") + SqlFloat(r.price) + QStringLiteral(", IS_PRESENT=") + SqlBool(r.isPresent) +
         QStringLiteral(", OLD_PART_N=") + SqlStr(r.oldPartN.left(50)) + QStringLiteral(", NEW_PART_N=") +
         SqlStr(r.newPartN.left(50)) + QStringLiteral(", MOD_DATE=") + dateLit(r.modDate) +
         QStringLiteral(" where ID=") + num(r.id));
}

void DeleteCarComplect(int id) { RunSQL(QStringLiteral("delete from car_complect where ID=") + num(id)); }

// IS_DAILY is kept as a number here; SaveCar treats 1 as daily and anything else as a single
// charge.
std::vector<ChargeRow> ReadCarCharges(int carId) {
  std::vector<ChargeRow> rows;
  TdmMain::PooledQuery q(
      *dmMain, QStringLiteral("select * from car_charges where car_id=") + num(carId) + QStringLiteral(" order by id"),
      true);
  for (q->first(); !q->eof(); q->next()) {
    ChargeRow r;
    r.id = VarToIntDef(q->value(QStringLiteral("ID")));
    r.name = VarToStr(q->value(QStringLiteral("NAME")));
    r.comment = VarToStr(q->value(QStringLiteral("COMMENT")));
    r.amount = VarToFloatDef(q->value(QStringLiteral("AMOUNT")));
    r.isDaily = VarToIntDef(q->value(QStringLiteral("IS_DAILY")));
    rows.push_back(r);
  }
  return rows;
}

// Copies the automatic charges of the directory in one statement, with the generator giving each
// row its own id. It does not look for charges already present, so a second call for the same car
// adds them again.
void AddAutoCharges(int carId) {
  RunSQL(QStringLiteral("insert into car_charges(id, car_id, name, amount, is_daily, comment) \rselect gen_id(get_id, "
                        "1), ") +
         num(carId) + QStringLiteral(", name, amount, is_daily, comment \r\nfrom dir_charges where is_auto = 1"));
}

// ---- the car rows

int InsertNewCar() {
  // The id is drawn before the insert so that it can be returned to the caller. The other columns
  // of the card are left out and get their values when SaveCar updates the row.
  const int id = NewID();
  RunSQL(QStringLiteral("INSERT INTO MAINBASE (ID,MARKA,MODEL,PLACE_ID,IN_CALC_NSP,SALE_CALC_NSP,PAY_TYPE)\rVALUES (") +
         num(id) + QStringLiteral(",'','',0,0,0,0)"));
  return id;
}

// Makes a new car from the columns listed, with the server's current day as arrival. VIN, PTS,
// body, engine and chassis numbers and the buyer are not in the list, so the copy does not repeat
// the source's identity or sale. Equipment and charge rows are not copied, though the CHARGES and
// DAY_CHARGES totals are.
int InsertCarCopy(int sourceId) {
  // One string serves as both the insert list and the select list, so the two cannot get out of
  // step. The columns set by hand in front of it must not appear here as well.
  static const QString columns = QStringLiteral(
      "MARKA,MODEL,COLOR,COUNTRY,FULL_MASS,FREE_MASS,ENGINE_VOL,ENGINE_MODEL,ENGINE_POWER,ENGINE_FEED,ENGINE_TYPE,"
      "BODY_TYPE,STORAGE_ID,DRIVE,TRANSM_TYPE,CATEGORY,APPR_N,APPR_DATE,APPR_GIV,FIRM,EXPORT_COUNTRY,PL_ENGINE,"
      "PL_COMPLECTAUTO,PARTS_N,COMPLECT_N,MAKE_VER,IN_PRICE,IN_PRICE_CURR_ID,IN_PRICE_CURR_RATE,IN_NSP_RATE,"
      "IN_CALC_NSP,IN_NDS_RATE,IN_CALC_NDS,OUT_PRICE,OUT_PRICE_CURR_ID,IS_USED,PROD_YEAR,ENGINE_CYL,ENGINE_VALVES,"
      "IN_PRICELIST,CHARGES,DAY_CHARGES,OWNER,OWNER_ADDR,COMPLECT,COLOR_CODE,COLOR_DESC,MARKA_MODEL,ITEM_TYPE,"
      "PTS_GIV_ORG,PTS_GIV_ORG_ADDR,PTS_GIV_DATE,SELLER_ID,SUPPLIER_ID,S_PROXY_ID,P_PROXY_ID");
  const int id = NewID();
  RunSQL(QStringLiteral("insert into mainbase (ID,PLACE_ID,PAY_TYPE,SALE_CALC_NSP,IN_DATE,") + columns +
         QStringLiteral(") \rselect ") + num(id) + QStringLiteral(",0,0,0,") + SqlDate(ServerToday()) + u',' + columns +
         QStringLiteral("\rfrom mainbase where id=") + num(sourceId));
  return id;
}

// The car's equipment, charges and payments are removed before its own row, all inside one
// transaction.
void DeleteCarEverywhere(int carId) {
  // The card writes equipment rows at once and a new car gets its automatic charges when the
  // card opens: a car given up must take all of them along, not only its own row.
  db::Transaction tr(dmMain->dbMain);
  const QString id = num(carId);
  RunSQL(QStringLiteral("DELETE FROM CAR_COMPLECT WHERE CAR_ID=") + id);
  RunSQL(QStringLiteral("DELETE FROM CAR_CHARGES WHERE CAR_ID=") + id);
  RunSQL(QStringLiteral("DELETE FROM PAYMENTS WHERE CAR_ID=") + id);
  RunSQL(QStringLiteral("DELETE FROM MAINBASE WHERE ID=") + id);
  // Reached after the four deletes have run; an exception from one of them leaves the function
  // before anything is committed.
  tr.commit();
}

// Pairs each column with a finished SQL literal. CarUpdateSql writes the pairs and
// CarColumnsLeftNull compares them, so a column added here takes part in both without further
// changes.
std::vector<std::pair<QString, QString>> CarUpdateColumns(const CarCardValues& v) {
  std::vector<std::pair<QString, QString>> columns;
  auto add = [&columns](const QString& column, const QString& literal) { columns.emplace_back(column, literal); };
  // The text is cut before SqlStr sees it, so the width counts the characters of the value and not
  // what quoting adds, and the closing quote cannot be cut off.
  auto text = [&](const char* column) {
    const QString c = QLatin1String(column);
    add(c, SqlStr(v.text(c).left(CarTextWidth(c))));
  };
  auto date = [&](const char* column) {
    const QString c = QLatin1String(column);
    add(c, dateLit(v.date(c)));
  };
  auto integer = [&](const char* column, int value) { add(QLatin1String(column), SqlInt(value)); };
  auto real = [&](const char* column, double value) { add(QLatin1String(column), SqlFloat(value)); };
  // A number typed into a text field: nothing typed is no number.
  auto typed = [&](const char* column, const QString& literal) {
    const QString c = QLatin1String(column);
    add(c, v.text(c).trimmed().isEmpty() ? QStringLiteral("NULL") : literal);
  };

  text("PTS");
  date("PTS_GIV_DATE");
  text("PTS_GIV_ORG");
  text("PTS_GIV_ORG_ADDR");
  text("VIN");
  text("MARKA");
  text("MODEL");
  text("MARKA_MODEL");
  text("BODY_TYPE");
  text("CATEGORY");
  integer("PROD_YEAR", v.prodYear);
  text("ENGINE_MODEL");
  text("ENGINE_N");
  text("CHASSIS_N");
  text("FRAME_N");
  text("BODY_N");
  text("COLOR");
  text("COLOR_CODE");
  text("COLOR_DESC");
  text("ENGINE_POWER");
  text("ENGINE_VOL");
  text("ENGINE_TYPE");
  // These columns travel as text and as a number: the text decides whether there is a value and
  // the number supplies it. A blank field gives NULL, while a typed 0 is stored as 0.
  typed("FULL_MASS", SqlFloat(v.fullMass));
  typed("FREE_MASS", SqlFloat(v.freeMass));
  real("MILEAGE", v.mileage);
  text("FIRM");
  text("COUNTRY");
  text("APPR_N");
  date("APPR_DATE");
  text("APPR_GIV");
  text("EXPORT_COUNTRY");
  text("GTD");
  text("CUSTOMS_LIMITS");
  text("OWNER");
  text("OWNER_ADDR");
  text("PLANT_N");
  text("DRIVE");
  text("TRANSM_TYPE");
  text("ENGINE_FEED");
  typed("ENGINE_CYL", SqlInt(v.engineCyl));
  typed("ENGINE_VALVES", SqlInt(v.engineValves));
  text("BRIDGE_N");
  text("TRANSM_N");
  text("COMMENT");
  text("PTS_SPEC_NOTES");
  integer("SUPPLIER_ID", v.supplierId);
  integer("P_PROXY_ID", v.pProxyId);
  integer("BUYER_ID", v.buyerId);
  integer("B_PROXY_ID", v.bProxyId);
  integer("SELLER_ID", v.sellerId);
  integer("S_PROXY_ID", v.sProxyId);
  text("S_REASON");
  text("P_REASON");
  text("B_REASON");
  integer("STORAGE_ID", v.storageId);
  text("BLADING_N");
  date("BLADING_DATE");
  text("INVOICE_N");
  date("INVOICE_DATE");
  text("PSA_N");
  date("PSA_DATE");
  date("IN_DATE");
  real("IN_PRICE", v.inPrice);
  integer("IN_PRICE_CURR_ID", v.inCurrId);
  real("IN_PRICE_CURR_RATE", v.inRate);
  add(QStringLiteral("IN_CALC_NSP"), v.inCalcNsp ? QStringLiteral("1") : QStringLiteral("0"));
  // The tax rates come from the global options and not from the card, and are written whether or
  // not the matching tax is switched on.
  real("IN_NSP_RATE", OptionNSP);
  add(QStringLiteral("IN_CALC_NDS"), v.inCalcNds ? QStringLiteral("1") : QStringLiteral("0"));
  real("IN_NDS_RATE", OptionNDS);
  real("OUT_PRICE", v.outPrice);
  integer("OUT_PRICE_CURR_ID", v.outCurrId);
  real("OUT_PRICE_CURR_RATE", v.outRate);
  add(QStringLiteral("IS_CURR_FIXED"), v.isCurrFixed ? QStringLiteral("1") : QStringLiteral("0"));
  add(QStringLiteral("IN_PRICELIST"), v.inPriceList ? QStringLiteral("1") : QStringLiteral("0"));
  add(QStringLiteral("IS_USED"), SqlBool(v.isUsed));
  add(QStringLiteral("ADD_CA_PRICE"), SqlBool(v.addCaPrice));
  text("SUPPLIER_CAR_ID");
  text("EXTERNAL_LINK");
  text("ECO_CLASS");
  text("ITEM_TYPE");
  // The stored payment date follows the payment type, not simply the editor. With PayAfterArrival
  // and arrival on 5 May, 5 May is written whatever PAY_WAIT_DATE holds.
  const SettlementColumns s =
      SettlementToWrite(v.payType, v.date(QStringLiteral("IN_DATE")), v.date(QStringLiteral("PAY_WAIT_DATE")));
  integer("PAY_TYPE", s.payType);
  add(QStringLiteral("PAY_WAIT_DATE"), dateLit(s.payWaitDate));
  add(QStringLiteral("PL_ENGINE"),
      SqlStr(PlEngineText(v.plEngine, v.text(QStringLiteral("ENGINE_MODEL")), v.text(QStringLiteral("ENGINE_POWER")))
                 .left(CarTextWidth(QStringLiteral("PL_ENGINE")))));
  // When the location cannot be edited the column is left out of the UPDATE, so saving does not
  // move the car. A location of CarPlaceNone is written as stock.
  if (v.placeEnabled) integer("PLACE_ID", v.place == CarPlaceNone ? CarPlaceStock : v.place);
  text("MAKE_VER");
  text("COMPLECT_N");
  text("PARTS_N");
  return columns;
}

// Finds the columns that were NULL when loaded and still hold what the card made of that NULL. If
// MILEAGE was NULL and loaded as 0, a 0 at saving keeps it NULL, while 15000 is written. Without
// this, opening and saving a card would turn unknown values into zeros and empty strings.
QSet<QString> CarColumnsLeftNull(const CarCardValues& loaded, const CarCardValues& now, const QSet<QString>& nullColumns) {
  // Filled by the saving's own rules whatever the editors show.
  static const QSet<QString> ruled = {QStringLiteral("IN_NSP_RATE"), QStringLiteral("IN_NDS_RATE"),
                                      QStringLiteral("PAY_TYPE"),    QStringLiteral("PAY_WAIT_DATE"),
                                      QStringLiteral("PLACE_ID")};
  // The comparison is made on the literals, so values that would be stored alike count as
  // unchanged, for example two texts that differ beyond the column's width.
  QMap<QString, QString> before;
  for (const auto& [column, literal] : CarUpdateColumns(loaded)) before.insert(column, literal);
  // COMPLECT is saved by a statement of its own and is missing from CarUpdateColumns, so both
  // sides of its comparison are added by hand.
  before.insert(QStringLiteral("COMPLECT"), loaded.complect);
  QSet<QString> left;
  auto keep = [&](const QString& column, const QString& literal) {
    if (nullColumns.contains(column) && !ruled.contains(column) && before.value(column) == literal) left << column;
  };
  for (const auto& [column, literal] : CarUpdateColumns(now)) keep(column, literal);
  keep(QStringLiteral("COMPLECT"), now.complect);
  return left;
}

// Columns named in v.leftNull are still listed but set to NULL, so the literal shown by the
// editors does not replace them. The caller has to fill leftNull beforehand.
QString CarUpdateSql(const CarCardValues& v) {
  QStringList lines;
  for (const auto& [column, literal] : CarUpdateColumns(v))
    lines << column + QStringLiteral(" = ") + (v.leftNull.contains(column) ? QStringLiteral("NULL") : literal);
  return QStringLiteral("UPDATE MAINBASE SET\r\n") + lines.join(QStringLiteral(",\r\n")) +
         QStringLiteral("\r\nWHERE ID = ") + num(v.carId);
}

// Expects values that passed CarChecks and the user's answers to PartyChangeQuestions. It reports
// failure by exception, and the ids of the old parties must be those from before the edit, or
// payments would be moved or deleted for the wrong party.
void SaveCar(const CarCardValues& v, const CarChargesEdit& charges, int oldSupplierId, int oldBuyerId,
             const PartyDecisions& decisions) {
  const QString car = num(v.carId);
  // The card's statements stand or fall together: a failure in the middle must not leave a
  // car with new prices and old sums, or a payment row without its car's data.
  db::Transaction tr(dmMain->dbMain);
  RunSQL(CarUpdateSql(v));

  RunSQL(QStringLiteral("update mainbase set complect=") +
         (v.leftNull.contains(QStringLiteral("COMPLECT")) ? QStringLiteral("NULL") : SqlStr(v.complect.left(2048))) +
         QStringLiteral(" where id=") + car);
  // The sum and the names below are asked for by car id, not taken from the card's rows, so
  // equipment must have been written to its table before saving.
  RunSQL(QStringLiteral("update mainbase set ca_price_nat=") + SqlFloat(CarComplectSum(v.carId)) +
         QStringLiteral(" where id=") + car);
  RunSQL(QStringLiteral("update mainbase set PL_COMPLECTAUTO=") + SqlStr(CarComplectNames(v.carId)) +
         QStringLiteral(" where id=") + car);

  // The totals are taken from the edited rows, before the table is brought in line with them.
  // Single charges of 500 and 300 with a daily one of 50 give charges 800 and day_charges 50.
  double once = 0, daily = 0;
  for (const ChargeRow& r : charges.rows) (r.isDaily == 1 ? daily : once) += r.amount;
  RunSQL(QStringLiteral("update mainbase set charges=") + SqlFloat(once) + QStringLiteral(" where id=") + car);
  RunSQL(QStringLiteral("update mainbase set day_charges=") + SqlFloat(daily) + QStringLiteral(" where id=") + car);
  for (int id : charges.deleted) RunSQL(QStringLiteral("delete from car_charges where ID=") + num(id));
  for (const ChargeRow& r : charges.rows) {
    // An id of 0 marks a charge added in the card and not stored yet. The set is const, so the new
    // id does not reach the caller, who must read the charges again before another save or the row
    // would be inserted twice.
    if (r.id == 0)
      RunSQL(QStringLiteral("insert into car_charges(ID, CAR_ID, NAME, AMOUNT, IS_DAILY, COMMENT) values(") +
             num(NewID()) + u',' + car + u',' + SqlStr(r.name.left(255)) + u',' + SqlFloat(r.amount) + u',' +
             num(r.isDaily == 1 ? 1 : 0) + u',' + SqlStr(r.comment.left(255)) + u')');
    else
      RunSQL(QStringLiteral("update car_charges set NAME=") + SqlStr(r.name.left(255)) + QStringLiteral(", AMOUNT=") +
             SqlFloat(r.amount) + QStringLiteral(", IS_DAILY=") + num(r.isDaily == 1 ? 1 : 0) +
             QStringLiteral(", COMMENT=") + SqlStr(r.comment.left(255)) + QStringLiteral(" where ID=") + num(r.id));
  }

  // Zero and negative ids are folded into 0, so "no party" has a single value in the comparisons
  // below.
  const int S = v.supplierId > 0 ? v.supplierId : 0;
  const int B = v.buyerId > 0 ? v.buyerId : 0;
  QString kind;
  if (S < 1) {
    // Repeats the rule of CarChecks for callers that did not apply it. The throw comes before the
    // commit, although the car's own updates have already run.
    if (v.place == CarPlaceStock) throw std::runtime_error("Неверное значение поставщика или комитента");
  } else {
    kind = v.isUsed ? QStringLiteral("комиссия") : QStringLiteral("поставка");
  }
  // Touches the old party's payments for this car alone. Keep matches neither branch, so those
  // payments stay as they are.
  auto applyFate = [&car](PaymentsFate fate, int oldParty, int newParty) {
    const QString where =
        QStringLiteral(" WHERE (CAR_ID=") + car + QStringLiteral(") AND (CONTRAGENT_ID=") + num(oldParty) + u')';
    if (fate == PaymentsFate::Move)
      RunSQL(QStringLiteral("UPDATE PAYMENTS SET CONTRAGENT_ID=") + num(newParty) + where);
    else if (fate == PaymentsFate::Delete)
      RunSQL(QStringLiteral("DELETE FROM PAYMENTS") + where);
  };
  // The fates must be applied before the payments of the new supplier are counted below. If two
  // payments move from 7 to 9, supplier 9 has two and no automatic one is added; if they are
  // deleted, the count is 0 and the plan takes effect.
  if (oldSupplierId != 0 && oldSupplierId != S) applyFate(decisions.supplier, oldSupplierId, S);
  if (oldBuyerId != 0 && oldBuyerId != B) applyFate(decisions.buyer, oldBuyerId, B);

  // A single payment by this supplier for the car is enough to hold back the automatic one, so
  // saving the card again does not add a second. The existing payment is not adjusted to a changed
  // price.
  if (S != 0 && GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM PAYMENTS WHERE (CONTRAGENT_ID=") + num(S) +
                          QStringLiteral(") AND (CAR_ID=") + car + u')') == 0) {
    const SupplierPaymentPlan plan =
        SupplierPayment(v.payType, v.date(QStringLiteral("IN_DATE")), v.date(QStringLiteral("PAY_WAIT_DATE")));
    if (plan.write) {
      // A supplier with P_TYPE 2 gets money type 0, any other gets 1.
      const int moneyType = GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(S)) == 2 ? 0 : 1;
      // The car's texts as they were written.
      auto written = [&v](const QString& c) { return v.text(c).left(CarTextWidth(c)); };
      const QString comment = kind + QStringLiteral(" а.м. ") + written(QStringLiteral("MARKA")) + u' ' +
                              written(QStringLiteral("MODEL")) + QStringLiteral(", VIN ") +
                              written(QStringLiteral("VIN"));
      // The sum is the purchase price in its own currency, with the rate stored beside it and
      // nothing converted. The comment is cut to 250 characters after its parts are joined.
      RunSQL(QStringLiteral("INSERT INTO PAYMENTS(ID,IS_PAYED,CONTRAGENT_ID,CAR_ID,PAYMENT_DATE,SUMM,CURR_ID,CURR_RATE,"
                            "MONEY_TYPE,PAY_DIR,COMMENT)\rVALUES (") +
             num(NewID()) + u',' + num(plan.isPayed) + u',' + num(S) + u',' + car + u',' + dateLit(plan.date) + u',' +
             SqlFloat(v.inPrice) + u',' + num(v.inCurrId) + u',' + SqlFloat(v.inRate) + u',' + num(moneyType) +
             QStringLiteral(",-1,") + SqlStr(comment.left(250)) + u')');
    }
  }
  // Has to stay the last step: an exception thrown above skips it, so neither the car nor its
  // charges and payments are committed in part.
  tr.commit();
}
