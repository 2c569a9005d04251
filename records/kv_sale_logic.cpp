#include "records/kv_sale_logic.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "records/kv_dldb_tools.h"
#include "records/kv_launchers.h"

const QString PropDocBlankName = QStringLiteral("справка-счет");
const QString TransitBlankName = QStringLiteral("транзитный номер");
const QString PropDocNoBlank = QStringLiteral("-- -- ------");
const QString TransitNoBlank = QStringLiteral("-- -- ----");
const QString SaleCarsChangedMessage = QStringLiteral(
    "Выбранные автомобили изменены на другом рабочем месте (проданы, зарезервированы\r\n"
    "или возвращены на склад). Продажа не записана.\r\n\r\nОбновите список и повторите продажу.");

namespace {

QString num(int n) { return QString::number(n); }
[[noreturn]] void refuse(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString userSelection(int userID) {
  return QStringLiteral(
             "ID IN (SELECT SELID\r"
             "             FROM USERSEL\r"
             "             WHERE (RELATION_NAME='MAINBASE')\r"
             "             AND (EDITUSER=") +
         num(userID) + QStringLiteral("))");
}

// How a cached column is written.
QString literal(const QString& column, const QVariant& v) {
  if (column.endsWith(QLatin1String("_ID"))) return VarIsNull(v) ? QStringLiteral("NULL") : SqlInt(v);
  if (column == QLatin1String("SALE_DATE") || column == QLatin1String("TRANSIT_DATE2")) return SqlDate(v);
  if (column == QLatin1String("SALE_PRICE") || column == QLatin1String("SALE_PRICE_CURR_RATE"))
    return VarIsNull(v) ? QStringLiteral("NULL") : SqlFloat(v);
  return SqlStr(v);
}

QString numberColumn(BlankKind kind) {
  return kind == BlankKind::PropDoc ? QStringLiteral("PROP_DOC_N") : QStringLiteral("TRANSIT_N");
}

void setBlankStatus(const QString& number, int status) {
  RunSQL(QStringLiteral("UPDATE STRICTDOCS SET STATUS=") + num(status) + QStringLiteral(" WHERE NUMBER=") +
         SqlStr(number));
}

// Scales every sale price, keeping all decimals of the product.
void scalePrices(std::vector<SaleCar>& cars, double factor) {
  for (SaleCar& car : cars) car.set(QStringLiteral("SALE_PRICE"), car.number(QStringLiteral("SALE_PRICE")) * factor);
}

// Inside the sale's transaction: locks the cars' rows and checks that each is still where the
// window found it, so that a car sold or returned meanwhile by another workstation is not sold
// a second time.
void verifyCars(const std::vector<SaleCar>& cars) {
  constexpr size_t chunk = 1000;  // below the server's limit of an IN list
  size_t found = 0;
  for (size_t from = 0; from < cars.size(); from += chunk) {
    QStringList ids;
    QHash<int, const SaleCar*> byID;
    for (size_t i = from; i < std::min(cars.size(), from + chunk); ++i) {
      ids << num(cars[i].id());
      byID.insert(cars[i].id(), &cars[i]);
    }
    TdmMain::PooledQuery q(*dmMain);
    q->setSql(QStringLiteral("SELECT ID, PLACE_ID, SALE_ID FROM MAINBASE WHERE ID IN (") + ids.join(u',') +
              QStringLiteral(") WITH LOCK"));
    try {
      q->open();
    } catch (const db::Error& e) {
      if (e.isLockConflict()) refuse(SaleCarsChangedMessage);
      throw;
    }
    for (q->first(); !q->eof(); q->next()) {
      const SaleCar* car = byID.value(VarToIntDef(q->value(0)));
      if (!car) continue;
      ++found;
      if (VarToIntDef(q->value(1)) != car->integer(QStringLiteral("PLACE_ID")) ||
          VarToIntDef(q->value(2)) != car->integer(QStringLiteral("SALE_ID")))
        refuse(SaleCarsChangedMessage);
    }
  }
  if (found != cars.size()) refuse(SaleCarsChangedMessage);
}

void writeCache(std::vector<SaleCar>& cars) {
  for (const SaleCar& car : cars)
    if (car.changed()) RunSQL(SaleCarUpdateSql(car));
}

// After a commit the cached edits are what the rows hold.
void settle(std::vector<SaleCar>& cars) {
  for (SaleCar& car : cars) {
    for (auto it = car.edits.cbegin(); it != car.edits.cend(); ++it) car.row.insert(it.key(), it.value());
    car.edits.clear();
  }
}

}  // namespace

const QStringList& SaleCarColumns() {
  static const QStringList columns{
      QStringLiteral("SALE_DATE"),     QStringLiteral("SALE_PRICE_CURR_ID"), QStringLiteral("SALE_PRICE_CURR_RATE"),
      QStringLiteral("SALE_PRICE"),    QStringLiteral("TRANSIT_N"),          QStringLiteral("TRANSIT_DATE2"),
      QStringLiteral("SELLER_ID"),     QStringLiteral("BUYER_ID"),           QStringLiteral("B_PROXY_ID"),
      QStringLiteral("PROP_DOC_NAME"), QStringLiteral("PROP_DOC_N")};
  return columns;
}

// ---- a car

int SaleCar::id() const { return VarToIntDef(row.value(QStringLiteral("ID"))); }
QVariant SaleCar::value(const QString& column) const {
  const auto it = edits.constFind(column);
  return it != edits.cend() ? *it : row.value(column);
}
QString SaleCar::text(const QString& column) const { return VarToStr(value(column)); }
double SaleCar::number(const QString& column) const { return VarToFloatDef(value(column)); }
int SaleCar::integer(const QString& column) const { return VarToIntDef(value(column)); }
void SaleCar::set(const QString& column, const QVariant& v) { edits.insert(column, v); }

std::vector<SaleCar> LoadSaleCars(const QString& sql) {
  std::vector<SaleCar> cars;
  TdmMain::PooledQuery q(*dmMain, sql, true);
  QStringList names;
  for (int i = 0; i < q->fieldCount(); ++i) names << q->field(i).name.toUpper();
  cars.reserve(q->recordCount());
  for (q->first(); !q->eof(); q->next()) {
    SaleCar car;
    for (int i = 0; i < names.size(); ++i) car.row.insert(names[i], q->value(i));
    cars.push_back(std::move(car));
  }
  return cars;
}

// ---- proposals

namespace {
bool addsForeignEquipment(const SaleCar& car, double& equipment) {
  if (car.integer(QStringLiteral("ADD_CA_PRICE")) != 1) return false;
  equipment = CarComplectSum(car.id());
  return equipment > 0 && car.integer(QStringLiteral("OUT_PRICE_CURR_ID")) != NationalCurrencyID;
}
}  // namespace

bool SaleRatesAvailable(const std::vector<SaleCar>& cars, const QDateTime& saleDate) {
  for (const SaleCar& car : cars) {
    double equipment = 0, rate = 0;
    if (addsForeignEquipment(car, equipment) &&
        !GetCurrencyRate(car.integer(QStringLiteral("OUT_PRICE_CURR_ID")), rate, saleDate))
      return false;
  }
  return true;
}

void SetTransitDates(std::vector<SaleCar>& cars, const QDateTime& saleDate, int transitPeriod) {
  const QVariant day = VarToDateVar(QVariant(saleDate));
  for (SaleCar& car : cars)
    car.set(QStringLiteral("TRANSIT_DATE2"),
            VarIsNull(day) ? QVariant() : QVariant(day.toDateTime().addDays(transitPeriod)));
}

void ProposeSalePrices(std::vector<SaleCar>& cars, const QDateTime& saleDate, int transitPeriod) {
  for (SaleCar& car : cars) {
    const int currency = car.integer(QStringLiteral("OUT_PRICE_CURR_ID"));
    double price = car.number(QStringLiteral("OUT_PRICE"));
    double equipment = 0;
    if (car.integer(QStringLiteral("ADD_CA_PRICE")) == 1 && (equipment = CarComplectSum(car.id())) > 0) {
      if (currency == NationalCurrencyID) {
        price += equipment;
      } else {
        double rate = 0;
        if (!GetCurrencyRate(currency, rate, saleDate)) refuse(QStringLiteral("Не найден курс валюты"));
        price += rate == 0 ? 0 : std::trunc(equipment / rate * 100 + 0.5) / 100;
      }
    }
    car.set(QStringLiteral("SALE_PRICE"), price);
    car.set(QStringLiteral("SALE_PRICE_CURR_ID"), currency);
    if (currency == NationalCurrencyID)
      car.set(QStringLiteral("SALE_PRICE_CURR_RATE"), 1.0);
    else if (car.integer(QStringLiteral("IS_CURR_FIXED")) == 1)
      // The list price of such a car is fixed at its own rate; the sale keeps that rate.
      car.set(QStringLiteral("SALE_PRICE_CURR_RATE"), car.number(QStringLiteral("OUT_PRICE_CURR_RATE")));
    else
      car.set(QStringLiteral("SALE_PRICE_CURR_RATE"), 0.0);
  }
  SetTransitDates(cars, saleDate, transitPeriod);
}

// ---- the sales tax

int ApplyNspChoice(std::vector<SaleCar>& cars, NspState& state, int choice, bool reservation, double nspRate) {
  if (choice == 2 && !reservation) {
    if (state.mode == 2 && state.pricesInclude) return 2;
    if (!AskYesCancel(QStringLiteral("Добавить к ценам налог с продаж?"))) {
      choice = 0;
    } else {
      scalePrices(cars, (nspRate + 100) / 100);
      state.mode = 2;
      state.pricesInclude = true;
      return 2;
    }
  }
  if (choice == 2) choice = 0;  // no tax is added to a reservation
  if (state.mode == 2 && state.pricesInclude) scalePrices(cars, 100 / (nspRate + 100));
  state.mode = choice == 1 ? 1 : 0;
  state.pricesInclude = false;
  return choice;
}

// ---- blanks

bool PickSaleBlank(SaleCar& car, BlankKind kind) {
  QString picked;
  const bool ok = kind == BlankKind::PropDoc ? ChoosePropDocBSO(picked) : ChooseTransitBSO(picked);
  if (!ok || picked.isEmpty()) return false;
  const QString column = numberColumn(kind);
  const QString old = car.text(column);
  if (!old.isEmpty()) {
    const int answer = AskBsoReplacement(old, picked);
    if (answer == 0) {
      ShowInfo(QStringLiteral("Выбор бланка отменен"));
      return false;
    }
    setBlankStatus(old, answer == 1 ? 0 : 2);
  }
  car.set(column, picked);
  setBlankStatus(picked, 1);
  return true;
}

bool ClearSaleBlank(SaleCar& car, BlankKind kind, bool paperIsBlank) {
  const QString column = numberColumn(kind);
  const QString old = car.text(column);
  if (kind == BlankKind::PropDoc && !paperIsBlank) {
    car.set(column, QString());
    return true;
  }
  if (old.isEmpty()) return false;
  const int answer = AskBsoReplacement(old, kind == BlankKind::PropDoc ? PropDocNoBlank : TransitNoBlank);
  if (answer == 0) {
    ShowInfo(kind == BlankKind::PropDoc ? QStringLiteral("Удаление отменено") : QStringLiteral("Выбор бланка отменен"));
    return false;
  }
  setBlankStatus(old, answer == 1 ? 0 : 2);
  car.set(column, QString());
  return true;
}

// ---- OK and Cancel

void CheckSaleHeader(const SaleHeader& h, const QDate& today) {
  QDateTime date;
  const bool hasDate = !VarIsNull(h.saleDate) && VarToDateTime(h.saleDate, date);
  if (!h.reservation && !hasDate) refuse(QStringLiteral("Не указана дата продажи"));
  if (hasDate && date.date() > today) refuse(QStringLiteral("Дата продажи не может указывать на будущее"));
  if (h.sellerID <= 0) refuse(QStringLiteral("Не указан продавец"));
  if (h.buyerID <= 0) refuse(QStringLiteral("Не указан покупатель"));
}

QString CommonSaleUpdateSql(const SaleHeader& h, int saleID, int userID) {
  const QString line = QStringLiteral(",\r");
  QString sql = QStringLiteral("UPDATE MAINBASE SET\rSALE_ID=") + num(saleID) + line;
  const auto add = [&](const char* name, const QString& value) { sql += QLatin1String(name) + value + line; };
  add("SELLER_ID=", num(h.sellerID));
  add("S_PROXY_ID=", num(h.sellerProxyID));
  add("S_REASON=", SqlStr(h.sellerReason));
  add("BUYER_ID=", num(h.buyerID));
  add("B_PROXY_ID=", num(h.buyerProxyID));
  add("B_REASON=", SqlStr(h.buyerReason));
  add("SALE_NSP_RATE=", SqlFloat(h.nspRate));
  add("SALE_CALC_NSP=", num(h.calcNsp));
  add("SALE_NDS_RATE=", SqlFloat(h.ndsRate));
  add("SALE_CALC_NDS=", num(h.calcNds));
  add("SALE_DATE=", SqlDate(h.saleDate));
  add("PROP_DOC_NAME=", SqlStr(h.propDocName));
  add("IS_WHOLE_SALE=", SqlBool(h.wholeSale));
  add("ADVERT_ID=", num(h.advertID));
  add("WORKER_ID=", num(h.workerID));
  add("IS_CREDIT=", SqlBool(h.credit));
  sql += h.reservation ? QStringLiteral("RESERVE_TO=") + SqlDateTime(h.reserveTo) : QStringLiteral("RESERVE_TO=NULL");
  sql += line;
  sql += h.reservation ? QStringLiteral("PLACE_ID=3") : QStringLiteral("PLACE_ID=1");
  sql += QStringLiteral("\rWHERE ");
  sql += h.folder == SaleFromStock ? userSelection(userID) : QStringLiteral("SALE_ID=") + num(saleID);
  return sql;
}

QString SaleCarUpdateSql(const SaleCar& car) {
  QStringList sets;
  for (const QString& column : SaleCarColumns()) sets << column + u'=' + literal(column, car.value(column));
  return QStringLiteral("UPDATE MAINBASE SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ID=") +
         num(car.id());
}

namespace {

QString paymentComment(const QString& kind, const SaleCar& car) {
  return u'\'' +
         EscapeSqlQuotes(kind + QStringLiteral(" а.м. ") + car.text(QStringLiteral("MARKA_MODEL")) +
                         QStringLiteral(", VIN ") + car.text(QStringLiteral("VIN"))) +
         QStringLiteral("')");
}

const QString paymentsInsert = QStringLiteral(
    "INSERT INTO PAYMENTS(ID,IS_PAYED,CONTRAGENT_ID,CAR_ID,PAYMENT_DATE,SUMM,CURR_ID,CURR_RATE,MONEY_TYPE,PAY_DIR,"
    "COMMENT)\rVALUES (GEN_ID(GET_ID,1),1,");

void writeBuyerPayment(const SaleHeader& h, const SaleCar& car, double amount) {
  const QString car_id = num(car.id());
  RunSQL(QStringLiteral("DELETE FROM PAYMENTS WHERE (CONTRAGENT_ID=") + num(h.buyerID) +
         QStringLiteral(") AND (CAR_ID=") + car_id + u')');
  const QString next = QStringLiteral(",\r");
  RunSQL(paymentsInsert + u'\r' + num(h.buyerID) + next + car_id + next + SqlDate(h.saleDate) + next +
         SqlFloat(amount) + next + num(car.integer(QStringLiteral("SALE_PRICE_CURR_ID"))) + next +
         SqlFloat(car.number(QStringLiteral("SALE_PRICE_CURR_RATE"))) + next + num(h.moneyType) +
         QStringLiteral(", 1, \r") + paymentComment(QStringLiteral("оплата"), car));
}

void writeSupplierPayment(const SaleHeader& h, const SaleCar& car) {
  const QString car_id = num(car.id());
  if (GetSQLInt(QStringLiteral("SELECT PAY_TYPE FROM MAINBASE WHERE ID=") + car_id) != 2) return;
  const bool commission = car.integer(QStringLiteral("IS_USED")) == 1;
  const int party = car.integer(commission ? QStringLiteral("COMMITTENT_ID") : QStringLiteral("SUPPLIER_ID"));
  const int moneyType = GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(party)) == 2 ? 0 : 1;
  RunSQL(paymentsInsert + num(party) + u',' + car_id + u',' + SqlDate(h.saleDate) + u',' +
         SqlFloat(car.number(QStringLiteral("IN_PRICE_NAT"))) + u',' + num(NationalCurrencyID) +
         QStringLiteral(",\r1,\r") + num(moneyType) + QStringLiteral(", -1, ") +
         paymentComment(commission ? QStringLiteral("комиссия") : QStringLiteral("поставка"), car));
  RunSQL(QStringLiteral("UPDATE MAINBASE SET PAY_WAIT_DATE=") + SqlDate(h.saleDate) + QStringLiteral(" WHERE ID=") +
         car_id);
}

void writeBlankDates(const SaleHeader& h, const std::vector<SaleCar>& cars) {
  for (const SaleCar& car : cars) {
    const QString propDoc = car.text(QStringLiteral("PROP_DOC_N"));
    if (h.propDocName == PropDocBlankName && !propDoc.isEmpty())
      RunSQL(QStringLiteral("update strictdocs set use_date=") + SqlDate(h.saleDate) +
             QStringLiteral(" where (doc_type='справка-счет') and (number=") + SqlStr(propDoc) + u')');
    const QString transit = car.text(QStringLiteral("TRANSIT_N"));
    if (!transit.isEmpty())
      RunSQL(QStringLiteral("update strictdocs set use_date=") + SqlDate(h.saleDate) +
             QStringLiteral(" where (doc_type='транзитный номер') and (number=") + SqlStr(transit) + u')');
  }
}

}  // namespace

bool SaveSale(SaleHeader& h, std::vector<SaleCar>& cars, const QDate& today) {
  CheckSaleHeader(h, today);
  // A price in a foreign currency without its rate would be sold, and paid, for nothing in the
  // national currency.
  for (const SaleCar& car : cars) {
    const int currency = car.integer(QStringLiteral("SALE_PRICE_CURR_ID"));
    if (currency != 0 && currency != NationalCurrencyID && !(car.number(QStringLiteral("SALE_PRICE_CURR_RATE")) > 0))
      refuse(QStringLiteral("Введите курс валюты\r\n\r\n") + car.text(QStringLiteral("MARKA_MODEL")) +
             QStringLiteral(", VIN ") + car.text(QStringLiteral("VIN")));
  }
  if (!h.reservation && h.buyerProxyID <= 0 &&
      GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(h.buyerID)) == 0 &&
      !AskYesCancel(QStringLiteral("Не указано доверенное лицо покупателя\r\n\r\nПродолжить?"), MsgKind::Warning))
    return false;

  // Every question is asked before the transaction starts, so that no row stays locked while
  // the user thinks.
  enum class OldPayments { Keep, Move, Delete };
  std::vector<OldPayments> old(cars.size(), OldPayments::Keep);
  if (h.folder != SaleFromStock && h.oldBuyerID > 0 && h.buyerID != h.oldBuyerID)
    for (size_t i = 0; i < cars.size(); ++i)
      if (GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM PAYMENTS WHERE (CAR_ID=") + num(cars[i].id()) +
                    QStringLiteral(") AND (CONTRAGENT_ID=") + num(h.oldBuyerID) + u')') > 0)
        old[i] = AskYesNo(QStringLiteral("Изменен покупатель.\r\n\r\nПеренести все предыдущие расчеты на нового "
                                         "контрагента?\r\n(да - перенести расчеты, нет - удалить расчеты)"),
                          MsgKind::Warning)
                     ? OldPayments::Move
                     : OldPayments::Delete;

  std::vector<double> amounts(cars.size(), 0);
  if (h.folder == SaleFromStock)
    for (size_t i = 0; i < cars.size(); ++i) {
      amounts[i] = h.payKind == 1 ? 0 : h.payKind == 2 ? h.prepayment : cars[i].number(QStringLiteral("SALE_PRICE"));
      if (h.payKind != 1 && amounts[i] < 0.01)
        ShowWarning(
            QStringLiteral("Введена нулевая сумма оплаты. Информация по\r\nоплате в базу данных внесена не будет."));
    }

  db::Transaction transaction(dmMain->dbMain);
  verifyCars(cars);
  writeCache(cars);
  const int saleID =
      h.folder == SaleFromStock ? NewID() : (cars.empty() ? 0 : cars.front().integer(QStringLiteral("SALE_ID")));
  RunSQL(CommonSaleUpdateSql(h, saleID, CurrentUserID));
  writeBlankDates(h, cars);
  for (size_t i = 0; i < cars.size(); ++i) {
    const QString where = QStringLiteral(" WHERE (CAR_ID=") + num(cars[i].id()) +
                          QStringLiteral(") AND (CONTRAGENT_ID=") + num(h.oldBuyerID) + u')';
    if (old[i] == OldPayments::Move)
      RunSQL(QStringLiteral("UPDATE PAYMENTS SET CONTRAGENT_ID=") + num(h.buyerID) + where);
    else if (old[i] == OldPayments::Delete)
      RunSQL(QStringLiteral("DELETE FROM PAYMENTS") + where);
  }
  if (h.folder == SaleFromStock)
    for (size_t i = 0; i < cars.size(); ++i) {
      if (h.payKind != 1 && amounts[i] >= 0.01) writeBuyerPayment(h, cars[i], amounts[i]);
      writeSupplierPayment(h, cars[i]);
    }
  transaction.commit();

  settle(cars);
  for (SaleCar& car : cars) {
    car.row.insert(QStringLiteral("SALE_ID"), saleID);
    car.row.insert(QStringLiteral("PLACE_ID"), h.reservation ? 3 : 1);
    car.row.insert(QStringLiteral("PROP_DOC_NAME"), h.propDocName);
  }
  return true;
}

void CancelSale(const SaleHeader& h, std::vector<SaleCar>& cars) {
  db::Transaction transaction(dmMain->dbMain);
  if (h.folder == SaleFromStock)
    for (SaleCar& car : cars) {
      const QString propDoc = car.text(QStringLiteral("PROP_DOC_N"));
      if (h.propDocName == PropDocBlankName && !propDoc.isEmpty()) {
        car.set(QStringLiteral("PROP_DOC_N"), QString());
        RunSQL(QStringLiteral("update strictdocs set status=0, use_date=null where (doc_type='справка-счет') and "
                              "(number=") +
               SqlStr(propDoc) + u')');
      }
      const QString transit = car.text(QStringLiteral("TRANSIT_N"));
      if (!transit.isEmpty()) {
        car.set(QStringLiteral("TRANSIT_N"), QString());
        RunSQL(QStringLiteral("update strictdocs set status=0, use_date=null where (doc_type='транзитный номер') and "
                              "(number=") +
               SqlStr(transit) + u')');
      }
    }
  // Cars another workstation sold or returned meanwhile keep what it wrote.
  bool unchanged = true;
  try {
    verifyCars(cars);
  } catch (const std::runtime_error&) {
    unchanged = false;
  }
  if (unchanged) writeCache(cars);
  transaction.commit();
  settle(cars);
}
