/*
 * Takes a sale or reservation from loaded cars to committed rows. LoadSaleCars reads each car into
 * a row map, and later changes collect in a separate edits map that value() looks at first. The
 * price, tax and transit date functions touch just those edits, while picking or clearing a blank
 * also updates STRICTDOCS at once. SaveSale checks the header, asks its questions, then writes
 * cars, blanks and payments in one transaction; CancelSale frees a new sale's blanks and stores
 * what is still cached. Both rely on the PLACE_ID and SALE_ID read at loading to notice a car
 * changed elsewhere, and after the commit settle() folds the edits into the rows.
 */
#include "records/kv_sale_logic.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "records/kv_dldb_tools.h"
#include "records/kv_launchers.h"

// Compared with the header's document name and with doc_type in STRICTDOCS. CancelSale spells both
// kinds out again inside its SQL, so a change here has to be made there too.
const QString PropDocBlankName = QStringLiteral("справка-счет");
const QString TransitBlankName = QStringLiteral("транзитный номер");
// The dashes stand in for the new number when ClearSaleBlank asks about giving a blank up without
// a replacement.
const QString PropDocNoBlank = QStringLiteral("-- -- ------");
const QString TransitNoBlank = QStringLiteral("-- -- ----");
const QString SaleCarsChangedMessage = QStringLiteral(
    "Выбранные автомобили изменены на другом рабочем месте (проданы, зарезервированы\r\n"
    "или возвращены на склад). Продажа не записана.\r\n\r\nОбновите список и повторите продажу.");

namespace {

QString num(int n) { return QString::number(n); }
// toStdString encodes as UTF-8, so whoever shows what() must decode it as UTF-8 to keep the
// Cyrillic text readable.
[[noreturn]] void refuse(const QString& text) { throw std::runtime_error(text.toStdString()); }

// Values as the statements take them, with what the literal helpers (SqlInt, SqlDate, SqlFloat,
// SqlStr) make of each: Null where they write NULL.
QVariant intValue(const QVariant& v) {
  int i = 0;
  return VarToInt(v, i) ? QVariant(i) : QVariant();
}
QVariant floatValue(const QVariant& v) {
  double d = 0;
  return VarToFloat(v, d) ? QVariant(d) : QVariant();
}
QVariant dateValue(const QVariant& v) {
  QDateTime dt;
  // The empty date of the date editors is no date either.
  if (!VarToDateTime(v, dt) || fmt::toDays(dt) == 0) return {};
  // Passes on the date part alone, so 14:30 on a day is stored as that day.
  return QVariant(db::makeDateTime(dt.date()));
}
QVariant textValue(const QVariant& v) { return VarIsNull(v) ? QVariant() : QVariant(VarToStr(v)); }

// How a cached column is written.
QVariant columnValue(const QString& column, const QVariant& v) {
  // The suffix test also catches SALE_PRICE_CURR_ID, which therefore goes as an integer and not as
  // a price. A column that no test matches is bound as text, so a new date or number column in
  // SaleCarColumns needs its own case here.
  if (column.endsWith(QLatin1String("_ID"))) return intValue(v);
  if (column == QLatin1String("SALE_DATE") || column == QLatin1String("TRANSIT_DATE2")) return dateValue(v);
  if (column == QLatin1String("SALE_PRICE") || column == QLatin1String("SALE_PRICE_CURR_RATE")) return floatValue(v);
  return textValue(v);
}

// A statement the sale runs for car after car: prepared once, run with each car's values.
class Repeated {
 public:
  // Uses dmMain->dbMain, the connection on which SaveSale and CancelSale open their transactions.
  explicit Repeated(const QString& sql) : q_(dmMain->dbMain) { q_.setSql(sql); }
  // Returns the object so that values chain up to run(). Callers set all parameters again before
  // each run, so no value of the previous car is carried over.
  Repeated& set(const QString& name, const QVariant& value) {
    q_.setParam(name, value);
    return *this;
  }
  int run() { return q_.execute(); }
  QVariant returned(int index) const { return q_.returned(index); }

 private:
  db::Query q_;
};

QString numberColumn(BlankKind kind) {
  return kind == BlankKind::PropDoc ? QStringLiteral("PROP_DOC_N") : QStringLiteral("TRANSIT_N");
}

// Finds the blank by number alone. Status 1 is given to a blank a car has taken, and 0 is what
// CancelSale restores when it frees one.
void setBlankStatus(const QString& number, int status) {
  RunSQL(QStringLiteral("UPDATE STRICTDOCS SET STATUS=") + num(status) + QStringLiteral(" WHERE NUMBER=") +
         SqlStr(number));
}

// Scales every sale price, keeping all decimals of the product.
void scalePrices(std::vector<SaleCar>& cars, double factor) {
  for (SaleCar& car : cars) car.set(QStringLiteral("SALE_PRICE"), car.number(QStringLiteral("SALE_PRICE")) * factor);
}

// Inside Cancel's transaction: locks the cars' rows and checks that each is still where the
// window found it, so that what another workstation wrote meanwhile is kept.
void verifyCars(const std::vector<SaleCar>& cars) {
  constexpr size_t chunk = 1000;  // below the server's limit of an IN list
  size_t found = 0;
  // Works through the ids in slices: 2500 cars take three queries, for 1000, 1000 and 500 ids.
  for (size_t from = 0; from < cars.size(); from += chunk) {
    QStringList ids;
    QHash<int, const SaleCar*> byID;
    for (size_t i = from; i < std::min(cars.size(), from + chunk); ++i) {
      ids << num(cars[i].id());
      byID.insert(cars[i].id(), &cars[i]);
    }
    TdmMain::PooledQuery q(*dmMain);
    // WITH LOCK holds the rows until the transaction ends, so a place confirmed here cannot change
    // before writeCars runs.
    q->setSql(QStringLiteral("SELECT ID, PLACE_ID, SALE_ID FROM MAINBASE WHERE ID IN (") + ids.join(u',') +
              QStringLiteral(") WITH LOCK"));
    try {
      q->open();
    } catch (const db::Error& e) {
      // A conflict means another transaction has hold of one of these rows, which counts as a
      // changed car. Other database errors pass through unaltered.
      if (e.isLockConflict()) refuse(SaleCarsChangedMessage);
      throw;
    }
    for (q->first(); !q->eof(); q->next()) {
      const SaleCar* car = byID.value(VarToIntDef(q->value(0)));
      if (!car) continue;
      ++found;
      // Both sides go through VarToIntDef, so a NULL in the table matches a NULL read at loading.
      if (VarToIntDef(q->value(1)) != car->integer(QStringLiteral("PLACE_ID")) ||
          VarToIntDef(q->value(2)) != car->integer(QStringLiteral("SALE_ID")))
        refuse(SaleCarsChangedMessage);
    }
  }
  // A car deleted meanwhile returns no row and raises no mismatch above; the shortfall in the
  // count reveals it. An empty list passes, as 0 equals 0.
  if (found != cars.size()) refuse(SaleCarsChangedMessage);
}

// The cars' cached values, one statement per car by its id (prepared once). With the sale's
// common values every car is written, each with the common value where both have the column
// (the common data is written after the cars' own, which it overrides), and the statement
// finds a car only where the window found it (same place, same sale), locking its row: a car
// that another workstation sold, returned or holds refuses the sale. Then it gives each car's
// stored PAY_TYPE, as the locked row holds it. Without them only the changed cars are written,
// by id alone.
QHash<int, int> writeCars(const std::vector<SaleCar>& cars,
                          const std::vector<std::pair<QString, QString>>& common = {}) {
  // sets becomes the SET list and own names the columns bound per car. Common values enter the SQL
  // text as ready literals, so SELLER_ID from the header is written for all cars, while SALE_PRICE
  // becomes SALE_PRICE=:SALE_PRICE and takes each car's value.
  QStringList sets, own;
  for (const auto& [column, value] : common) sets << column + u'=' + value;
  for (const QString& column : SaleCarColumns())
    if (std::none_of(common.begin(), common.end(), [&](const auto& c) { return c.first == column; })) {
      own << column;
      sets << column + QStringLiteral("=:") + column;
    }
  // Having common values is what separates SaveSale's checked write from CancelSale's plain one.
  const bool checked = !common.empty();
  // The WHERE clause sees the values before the update, so one statement can match a car at place
  // 0 and move it to place 1.
  Repeated update(QStringLiteral("UPDATE MAINBASE SET ") + sets.join(QStringLiteral(", ")) +
                  QStringLiteral(" WHERE (ID=:CAR_ID)") +
                  (checked ? QStringLiteral(" AND (COALESCE(PLACE_ID, 0)=:PLACE_ID) AND (COALESCE(SALE_ID, 0)=:SALE_ID)"
                                            " RETURNING PAY_TYPE")
                           : QString()));
  QHash<int, int> payTypes;
  for (const SaleCar& car : cars) {
    if (!checked && !car.changed()) continue;
    for (const QString& column : own) update.set(column, columnValue(column, car.value(column)));
    update.set(QStringLiteral("CAR_ID"), car.id());
    if (checked)
      update.set(QStringLiteral("PLACE_ID"), car.integer(QStringLiteral("PLACE_ID")))
          .set(QStringLiteral("SALE_ID"), car.integer(QStringLiteral("SALE_ID")));
    int written = 0;
    try {
      written = update.run();
    } catch (const db::Error& e) {
      if (checked && e.isLockConflict()) refuse(SaleCarsChangedMessage);
      throw;
    }
    // Zero rows means the car is no longer at the place or in the sale it was loaded with. The
    // exception leaves SaveSale before its commit.
    if (checked && written != 1) refuse(SaleCarsChangedMessage);
    // PAY_TYPE is not in the SET list, so RETURNING gives the stored value; SaveSale hands it to
    // supplierPayment.
    if (checked) payTypes.insert(car.id(), VarToIntDef(update.returned(0)));
  }
  return payTypes;
}


// After a commit the cached edits are what the rows hold.
void settle(std::vector<SaleCar>& cars) {
  // Has to follow the commit: had the write failed, the edits would still be pending and must not
  // pass for stored values.
  for (SaleCar& car : cars) {
    for (auto it = car.edits.cbegin(); it != car.edits.cend(); ++it) car.row.insert(it.key(), it.value());
    car.edits.clear();
  }
}

}  // namespace

// These are the columns writeCars takes from a car. A value set under another name would override
// the row in memory but would not be written from the car.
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
  // Looks for the presence of an edit, not for its content, so a number cleared to an empty string
  // hides the stored one instead of letting it show through.
  const auto it = edits.constFind(column);
  return it != edits.cend() ? *it : row.value(column);
}
QString SaleCar::text(const QString& column) const { return VarToStr(value(column)); }
double SaleCar::number(const QString& column) const { return VarToFloatDef(value(column)); }
int SaleCar::integer(const QString& column) const { return VarToIntDef(value(column)); }
// The row keeps what was read, which the checks against other workstations depend on. Column names
// must be in upper case, as LoadSaleCars stores them.
void SaleCar::set(const QString& column, const QVariant& v) { edits.insert(column, v); }

std::vector<SaleCar> LoadSaleCars(const QString& sql) {
  std::vector<SaleCar> cars;
  TdmMain::PooledQuery q(*dmMain, sql, true);
  QStringList names;
  // Upper case makes the keys match the names used in lookups, whatever case the query reports.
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
  // Returns before the sum is fetched when equipment is not charged extra, leaving the caller's
  // variable as it was.
  if (car.integer(QStringLiteral("ADD_CA_PRICE")) != 1) return false;
  equipment = CarComplectSum(car.id());
  return equipment > 0 && car.integer(QStringLiteral("OUT_PRICE_CURR_ID")) != NationalCurrencyID;
}
}  // namespace

// Tests the same condition under which ProposeSalePrices needs a rate, so calling it first avoids
// the exception there. A car priced in foreign currency without added equipment passes even if its
// rate is missing.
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
  // A null day clears the transit dates instead of counting from nothing. Otherwise a sale on 10
  // May with a period of 20 gives 30 May.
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
    // The sum is fetched inside the condition, so cars whose flag is not 1 cost no query and a
    // zero sum leaves the price alone.
    if (car.integer(QStringLiteral("ADD_CA_PRICE")) == 1 && (equipment = CarComplectSum(car.id())) > 0) {
      if (currency == NationalCurrencyID) {
        price += equipment;
      } else {
        double rate = 0;
        if (!GetCurrencyRate(currency, rate, saleDate)) refuse(QStringLiteral("Не найден курс валюты"));
        // The equipment sum is in national currency and is converted at the sale date's rate,
        // rounded half up to hundredths: 2000 at a rate of 30 is 66.666..., times 100 plus 0.5 is
        // 6667.17, cut to 6667, so 66.67 is added. A zero rate adds nothing and avoids the
        // division.
        price += rate == 0 ? 0 : std::trunc(equipment / rate * 100 + 0.5) / 100;
      }
    }
    car.set(QStringLiteral("SALE_PRICE"), price);
    car.set(QStringLiteral("SALE_PRICE_CURR_ID"), currency);
    // National currency takes rate 1. A foreign one without a fixed rate starts at 0, which
    // SaveSale refuses, so the rate has to be filled in before saving.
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
    // The prices already contain the tax; scaling again would add it twice.
    if (state.mode == 2 && state.pricesInclude) return 2;
    if (!AskYesCancel(QStringLiteral("Добавить к ценам налог с продаж?"))) {
      // A refusal continues below as choice 0. The prices do not contain the tax at this point, so
      // they are not scaled back.
      choice = 0;
    } else {
      // With a rate of 5 the factor is 1.05, so 1000 becomes 1050.
      scalePrices(cars, (nspRate + 100) / 100);
      state.mode = 2;
      state.pricesInclude = true;
      return 2;
    }
  }
  if (choice == 2) choice = 0;  // no tax is added to a reservation
  // Undoes the addition: 1050 times 100/105 is 1000 again. This holds only if nspRate is the rate
  // the tax was added with, so a changed rate must not be passed while pricesInclude is set.
  if (state.mode == 2 && state.pricesInclude) scalePrices(cars, 100 / (nspRate + 100));
  state.mode = choice == 1 ? 1 : 0;
  state.pricesInclude = false;
  // May differ from the choice passed in, after a refusal or for a reservation, so the caller has
  // to adopt the result.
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
    // Asked before anything changes, so answer 0 leaves the car, the old blank and the picked one
    // as they were.
    const int answer = AskBsoReplacement(old, picked);
    if (answer == 0) {
      ShowInfo(QStringLiteral("Выбор бланка отменен"));
      return false;
    }
    // Answer 1 returns the old blank to status 0; any other answer but 0 gives it status 2.
    setBlankStatus(old, answer == 1 ? 0 : 2);
  }
  car.set(column, picked);
  // Stored at once, while the number itself waits in the car's edits until SaveSale or CancelSale
  // writes it.
  setBlankStatus(picked, 1);
  return true;
}

bool ClearSaleBlank(SaleCar& car, BlankKind kind, bool paperIsBlank) {
  const QString column = numberColumn(kind);
  const QString old = car.text(column);
  // For other documents the number is plain text with no blank behind it, so it goes without a
  // question or a status change. This branch reports true even if the number was already empty.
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
  // A reservation may lack a date, but one that is given must still not lie after today.
  const bool hasDate = !VarIsNull(h.saleDate) && VarToDateTime(h.saleDate, date);
  if (!h.reservation && !hasDate) refuse(QStringLiteral("Не указана дата продажи"));
  if (hasDate && date.date() > today) refuse(QStringLiteral("Дата продажи не может указывать на будущее"));
  if (h.sellerID <= 0) refuse(QStringLiteral("Не указан продавец"));
  if (h.buyerID <= 0) refuse(QStringLiteral("Не указан покупатель"));
}

// Values are finished SQL literals, so text must go through SqlStr before writeCars splices it in.
// A reservation gets PLACE_ID 3 and a sale 1, and a sale writes NULL to RESERVE_TO, which ends an
// earlier reservation's term.
std::vector<std::pair<QString, QString>> CommonSaleValues(const SaleHeader& h, int saleID) {
  return {{QStringLiteral("SALE_ID"), num(saleID)},
          {QStringLiteral("SELLER_ID"), num(h.sellerID)},
          {QStringLiteral("S_PROXY_ID"), num(h.sellerProxyID)},
          {QStringLiteral("S_REASON"), SqlStr(h.sellerReason)},
          {QStringLiteral("BUYER_ID"), num(h.buyerID)},
          {QStringLiteral("B_PROXY_ID"), num(h.buyerProxyID)},
          {QStringLiteral("B_REASON"), SqlStr(h.buyerReason)},
          {QStringLiteral("SALE_NSP_RATE"), SqlFloat(h.nspRate)},
          {QStringLiteral("SALE_CALC_NSP"), num(h.calcNsp)},
          {QStringLiteral("SALE_NDS_RATE"), SqlFloat(h.ndsRate)},
          {QStringLiteral("SALE_CALC_NDS"), num(h.calcNds)},
          {QStringLiteral("SALE_DATE"), SqlDate(h.saleDate)},
          {QStringLiteral("PROP_DOC_NAME"), SqlStr(h.propDocName)},
          {QStringLiteral("IS_WHOLE_SALE"), SqlBool(h.wholeSale)},
          {QStringLiteral("ADVERT_ID"), num(h.advertID)},
          {QStringLiteral("WORKER_ID"), num(h.workerID)},
          {QStringLiteral("IS_CREDIT"), SqlBool(h.credit)},
          {QStringLiteral("RESERVE_TO"), h.reservation ? SqlDateTime(h.reserveTo) : QStringLiteral("NULL")},
          {QStringLiteral("PLACE_ID"), h.reservation ? QStringLiteral("3") : QStringLiteral("1")}};
}

namespace {

QString paymentComment(const QString& kind, const SaleCar& car) {
  return kind + QStringLiteral(" а.м. ") + car.text(QStringLiteral("MARKA_MODEL")) + QStringLiteral(", VIN ") +
         car.text(QStringLiteral("VIN"));
}

// The rows a new sale writes for its cars: the buyer's payment, the supplier's row of a car
// settled after its sale and its waiting date, the blanks' use date.
class SaleWrites {
 public:
  // Keeps a reference to the header, which must outlive this object. day_ is worked out once for
  // all cars and is null for a reservation without a date.
  explicit SaleWrites(const SaleHeader& h)
      : h_(h),
        day_(dateValue(h.saleDate)),
        deleteBuyerRows_(QStringLiteral("DELETE FROM PAYMENTS WHERE (CONTRAGENT_ID=:PARTY) AND (CAR_ID=:CAR)")),
        insertPayment_(QStringLiteral(
            "INSERT INTO PAYMENTS(ID,IS_PAYED,CONTRAGENT_ID,CAR_ID,PAYMENT_DATE,SUMM,CURR_ID,CURR_RATE,MONEY_TYPE,"
            "PAY_DIR,COMMENT)\rVALUES (GEN_ID(GET_ID,1),1,:PARTY,:CAR,:DAY,:SUMM,:CURR,:RATE,:MONEY,:DIR,:COMMENT)")),
        payWait_(QStringLiteral("UPDATE MAINBASE SET PAY_WAIT_DATE=:DAY WHERE ID=:CAR")),
        blankUsed_(QStringLiteral("update strictdocs set use_date=:DAY where (doc_type=:KIND) and (number=:NUM)")) {}

  void buyerPayment(const SaleCar& car, double amount) {
    // Replaces whatever rows this buyer already has for the car, so the new payment is not added
    // on top of them.
    deleteBuyerRows_.set(QStringLiteral("PARTY"), h_.buyerID).set(QStringLiteral("CAR"), car.id()).run();
    payment(h_.buyerID, car, amount, car.integer(QStringLiteral("SALE_PRICE_CURR_ID")),
            floatValue(car.number(QStringLiteral("SALE_PRICE_CURR_RATE"))), h_.moneyType, 1,
            paymentComment(QStringLiteral("оплата"), car));
  }

  // payType: the car's stored PAY_TYPE; 2 is "после продажи".
  void supplierPayment(const SaleCar& car, int payType) {
    if (payType != 2) return;
    const bool commission = car.integer(QStringLiteral("IS_USED")) == 1;
    // A used car is settled with its committent, others with the supplier; the comment text
    // follows the same choice.
    const int party = car.integer(commission ? QStringLiteral("COMMITTENT_ID") : QStringLiteral("SUPPLIER_ID"));
    // Remembers each party's P_TYPE, so several cars from one supplier need a single SELECT.
    auto known = partyTypes_.constFind(party);
    if (known == partyTypes_.cend())
      known = partyTypes_.insert(party, GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(party)));
    // Direction -1 is the opposite of the buyer's 1. The amount is the national purchase price,
    // hence the fixed rate of 1, and the money type is 0 for a party of type 2 and 1 otherwise.
    payment(party, car, car.number(QStringLiteral("IN_PRICE_NAT")), NationalCurrencyID, 1.0, *known == 2 ? 0 : 1, -1,
            paymentComment(commission ? QStringLiteral("комиссия") : QStringLiteral("поставка"), car));
    payWait_.set(QStringLiteral("DAY"), day_).set(QStringLiteral("CAR"), car.id()).run();
  }

  void blankDates(const SaleCar& car) {
    const QString propDoc = car.text(QStringLiteral("PROP_DOC_N"));
    // A number under another document name is not a registered blank, so no use date is set for
    // it. Transit numbers have no such condition.
    if (h_.propDocName == PropDocBlankName && !propDoc.isEmpty()) blankUsed(PropDocBlankName, propDoc);
    const QString transit = car.text(QStringLiteral("TRANSIT_N"));
    if (!transit.isEmpty()) blankUsed(TransitBlankName, transit);
  }

 private:
  void payment(int party, const SaleCar& car, double amount, int currency, const QVariant& rate, int moneyType,
               int direction, const QString& comment) {
    insertPayment_.set(QStringLiteral("PARTY"), party)
        .set(QStringLiteral("CAR"), car.id())
        .set(QStringLiteral("DAY"), day_)
        .set(QStringLiteral("SUMM"), floatValue(amount))
        .set(QStringLiteral("CURR"), currency)
        .set(QStringLiteral("RATE"), rate)
        .set(QStringLiteral("MONEY"), moneyType)
        .set(QStringLiteral("DIR"), direction)
        .set(QStringLiteral("COMMENT"), comment)
        .run();
  }
  void blankUsed(const QString& kind, const QString& number) {
    blankUsed_.set(QStringLiteral("DAY"), day_).set(QStringLiteral("KIND"), kind).set(QStringLiteral("NUM"), number).run();
  }

  const SaleHeader& h_;
  QVariant day_;
  Repeated deleteBuyerRows_, insertPayment_, payWait_, blankUsed_;
  QHash<int, int> partyTypes_;
};

}  // namespace

bool SaveSale(SaleHeader& h, std::vector<SaleCar>& cars, const QDate& today) {
  CheckSaleHeader(h, today);
  // A price in a foreign currency without its rate would be sold, and paid, for nothing in the
  // national currency.
  for (const SaleCar& car : cars) {
    const int currency = car.integer(QStringLiteral("SALE_PRICE_CURR_ID"));
    // Written as a negated comparison so that zero, negative and NaN rates are all refused.
    // Currency 0, meaning none set, is let through.
    if (currency != 0 && currency != NationalCurrencyID && !(car.number(QStringLiteral("SALE_PRICE_CURR_RATE")) > 0))
      refuse(QStringLiteral("Введите курс валюты\r\n\r\n") + car.text(QStringLiteral("MARKA_MODEL")) +
             QStringLiteral(", VIN ") + car.text(QStringLiteral("VIN")));
  }
  // The buyer's type is queried only for a sale without a proxy, and the question comes up for
  // type 0. Declining returns false with nothing written.
  if (!h.reservation && h.buyerProxyID <= 0 &&
      GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(h.buyerID)) == 0 &&
      !AskYesCancel(QStringLiteral("Не указано доверенное лицо покупателя\r\n\r\nПродолжить?"), MsgKind::Warning))
    return false;

  // Every question is asked before the transaction starts, so that no row stays locked while
  // the user thinks.
  enum class OldPayments { Keep, Move, Delete };
  std::vector<OldPayments> old(cars.size(), OldPayments::Keep);
  // Applies to an existing sale or reservation whose buyer was changed. The question comes once
  // for each car that has payments with the old buyer, so cars may get different answers.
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
      // Kind 1 records no payment, kind 2 the prepayment, others the car's full price. The
      // prepayment counts per car: 5000 for three cars gives three payments of 5000.
      amounts[i] = h.payKind == 1 ? 0 : h.payKind == 2 ? h.prepayment : cars[i].number(QStringLiteral("SALE_PRICE"));
      // The sale itself still goes ahead; the same 0.01 limit below skips the payment row.
      if (h.payKind != 1 && amounts[i] < 0.01)
        ShowWarning(
            QStringLiteral("Введена нулевая сумма оплаты. Информация по\r\nоплате в базу данных внесена не будет."));
    }

  db::Transaction transaction(dmMain->dbMain);
  // A new sale gets a fresh id. Otherwise the first car's SALE_ID is written to all cars, so they
  // have to belong to the same sale.
  const int saleID =
      h.folder == SaleFromStock ? NewID() : (cars.empty() ? 0 : cars.front().integer(QStringLiteral("SALE_ID")));
  // Comes before the other writes because it locks the cars and confirms that they are unchanged;
  // blanks and payments are then recorded for cars this transaction holds.
  const QHash<int, int> payTypes = writeCars(cars, CommonSaleValues(h, saleID));
  SaleWrites writes(h);
  for (const SaleCar& car : cars) writes.blankDates(car);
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
      // The buyer's payment must precede the supplier's: it deletes the party's rows for the car,
      // and if buyer and supplier are the same party it would remove the supplier's row just
      // inserted.
      if (h.payKind != 1 && amounts[i] >= 0.01) writes.buyerPayment(cars[i], amounts[i]);
      writes.supplierPayment(cars[i], payTypes.value(cars[i].id()));
    }
  transaction.commit();

  settle(cars);
  for (SaleCar& car : cars) {
    // These values came from the header and not from the edits. Without them a second save of the
    // same cars would compare the old place and sale and be refused. They follow settle() so that
    // a cached PROP_DOC_NAME cannot overwrite the saved one.
    car.row.insert(QStringLiteral("SALE_ID"), saleID);
    car.row.insert(QStringLiteral("PLACE_ID"), h.reservation ? 3 : 1);
    car.row.insert(QStringLiteral("PROP_DOC_NAME"), h.propDocName);
  }
  return true;
}

void CancelSale(const SaleHeader& h, std::vector<SaleCar>& cars) {
  db::Transaction transaction(dmMain->dbMain);
  // Only a new sale gives its blanks back. For an existing sale or reservation the numbers stay
  // with the cars, and those changed in the window are written below.
  if (h.folder == SaleFromStock)
    for (SaleCar& car : cars) {
      // Copied before the edit is cleared, since the UPDATE still needs the number.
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
    // The refusal is absorbed so that cancelling still completes: the blanks freed above are
    // committed and just the cars' own values are left unwritten.
    unchanged = false;
  }
  // Picking and clearing have already changed blank statuses in the database, so the cached
  // numbers are stored even on cancel to keep MAINBASE in step with STRICTDOCS.
  if (unchanged) writeCars(cars);
  transaction.commit();
  settle(cars);
}
