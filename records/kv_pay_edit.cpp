/*
 * Loads a row of the payments table into a PaymentRow, lets the user edit it in a dialog and
 * writes it back. ExecuteNew and ExecuteEdit fill row_, then execute shows it, waits for the
 * window and stores what EditedRow collects. row_ stays as it was loaded, which lets execute tell
 * whether anything changed. While loading_ is set, filling the inputs triggers no rate lookup. OK
 * passes through FormOK, which refuses incomplete input with an exception; the database write
 * comes only after the window has been confirmed.
 */
#include "records/kv_pay_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_money_edit.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_payments.h"
#include "core/kv_ui.h"

namespace {
QString num(int n) { return QString::number(n); }
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\pay_edit"); }
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }
QString partyName(int id) { return GetSQLStr(QStringLiteral("select name from contragents where id=") + num(id)); }
}  // namespace

double ReadEditorNumber(const QString& text) { return ReadAmount(text); }

bool ReadPayment(int id, PaymentRow& row) {
  TdmMain::PooledQuery q(*dmMain, QStringLiteral("select * from payments where id=") + num(id), true);
  // Without a row the caller's PaymentRow is left untouched.
  if (q->isEmpty()) return false;
  row.ID = VarToIntDef(q->value(QStringLiteral("ID")));
  row.CONTRAGENT_ID = VarToIntDef(q->value(QStringLiteral("CONTRAGENT_ID")));
  row.CAR_ID = VarToIntDef(q->value(QStringLiteral("CAR_ID")));
  row.PAYMENT_DATE = VarToDateVar(q->value(QStringLiteral("PAYMENT_DATE")));
  row.SUMM = VarToFloatDef(q->value(QStringLiteral("SUMM")));
  const QVariant type = q->value(QStringLiteral("MONEY_TYPE"));
  // Null becomes -1 because 0 is a payment type of its own; WritePayment turns a negative type
  // back into NULL.
  row.MONEY_TYPE = VarIsNull(type) ? -1 : VarToIntDef(type);
  row.V_SER = VarToStr(q->value(QStringLiteral("V_SER")));
  row.V_NO = VarToStr(q->value(QStringLiteral("V_NO")));
  row.V_TYPE = VarToStr(q->value(QStringLiteral("V_TYPE")));
  row.V_DATE_OUT = VarToStr(q->value(QStringLiteral("V_DATE_OUT")));
  row.COMMENT = VarToStr(q->value(QStringLiteral("COMMENT")));
  row.IS_PAYED = VarToIntDef(q->value(QStringLiteral("IS_PAYED")));
  row.CURR_ID = VarToIntDef(q->value(QStringLiteral("CURR_ID")));
  row.CURR_RATE = VarToFloatDef(q->value(QStringLiteral("CURR_RATE")));
  row.PAY_DIR = VarToIntDef(q->value(QStringLiteral("PAY_DIR")));
  return true;
}

// The row brings its own ID in both cases; for an insert it was drawn beforehand. Both statements
// write every field of the row, so it has to be complete: a field left at its default would
// overwrite what the table held.
void WritePayment(const PaymentRow& r, bool inserting) {
  const QString type = r.MONEY_TYPE < 0 ? QStringLiteral("NULL") : num(r.MONEY_TYPE);
  if (inserting) {
    // The values follow the column list by position. A new column has to go into the same place in
    // both, and also into the update below, ReadPayment, showRow and EditedRow.
    RunSQL(QStringLiteral("insert into payments(ID, CONTRAGENT_ID, CAR_ID, PAYMENT_DATE, SUMM, MONEY_TYPE, V_SER, "
                          "V_NO, V_TYPE, V_DATE_OUT, COMMENT, IS_PAYED, CURR_ID, CURR_RATE, PAY_DIR) values(") +
           num(r.ID) + u',' + num(r.CONTRAGENT_ID) + u',' + num(r.CAR_ID) + u',' + SqlDate(r.PAYMENT_DATE) + u',' +
           SqlFloat(r.SUMM) + u',' + type + u',' + SqlStr(r.V_SER) + u',' + SqlStr(r.V_NO) + u',' + SqlStr(r.V_TYPE) +
           u',' + SqlStr(r.V_DATE_OUT) + u',' + SqlStr(r.COMMENT) + u',' + num(r.IS_PAYED) + u',' + num(r.CURR_ID) +
           u',' + SqlFloat(r.CURR_RATE) + u',' + num(r.PAY_DIR) + u')');
    return;
  }
  RunSQL(QStringLiteral("update payments set CONTRAGENT_ID=") + num(r.CONTRAGENT_ID) + QStringLiteral(", CAR_ID=") +
         num(r.CAR_ID) + QStringLiteral(", PAYMENT_DATE=") + SqlDate(r.PAYMENT_DATE) + QStringLiteral(", SUMM=") +
         SqlFloat(r.SUMM) + QStringLiteral(", MONEY_TYPE=") + type + QStringLiteral(", V_SER=") + SqlStr(r.V_SER) +
         QStringLiteral(", V_NO=") + SqlStr(r.V_NO) + QStringLiteral(", V_TYPE=") + SqlStr(r.V_TYPE) +
         QStringLiteral(", V_DATE_OUT=") + SqlStr(r.V_DATE_OUT) + QStringLiteral(", COMMENT=") + SqlStr(r.COMMENT) +
         QStringLiteral(", IS_PAYED=") + num(r.IS_PAYED) + QStringLiteral(", CURR_ID=") + num(r.CURR_ID) +
         QStringLiteral(", CURR_RATE=") + SqlFloat(r.CURR_RATE) + QStringLiteral(", PAY_DIR=") + num(r.PAY_DIR) +
         QStringLiteral(" where ID=") + num(r.ID));
}

// ---- the window

TfmPayEdit::TfmPayEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPayEdit"));
  setWindowTitle(QStringLiteral("Платеж"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);

  auto* layout = new QVBoxLayout(this);
  pnHelp = MakeHelpPanel(QStringLiteral("Платёж по автомобилю: от покупателя или поставщику/комитенту."), this);
  layout->addWidget(pnHelp);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  layout->addWidget(pcMain, 1);

  tsPayment = new QWidget(pcMain);
  tsPayment->setObjectName(QStringLiteral("tsPayment"));
  auto* form = new QFormLayout(tsPayment);
  auto line = [](QWidget* parent, const char* name, bool readOnly = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(readOnly);
    return e;
  };
  edPayer = line(tsPayment, "edPayer", true);
  edPayee = line(tsPayment, "edPayee", true);
  edDate = new QDateEdit(tsPayment);
  edDate->setObjectName(QStringLiteral("edDate"));
  edDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // The lowest date stands for "no date".
  edDate->setMinimumDate(QDate(1900, 1, 1));
  // Qt shows this text at the minimum date. An empty string would switch that off and 01.01.1900
  // would appear.
  edDate->setSpecialValueText(QStringLiteral(" "));
  edDate->setCalendarPopup(true);
  edSumm = line(tsPayment, "edSumm");
  MakeMoneyEditor(edSumm);
  cbCurr = new QComboBox(tsPayment);
  cbCurr->setObjectName(QStringLiteral("cbCurr"));
  edRate = line(tsPayment, "edRate");
  edRate->setEnabled(false);
  // Derived for display: amountChanged works it out from the amount and the rate, and EditedRow
  // does not read it.
  edSummNat = line(tsPayment, "edSummNat", true);
  edSummNat->setText(QStringLiteral("0,00"));
  cbMoneyType = new QComboBox(tsPayment);
  cbMoneyType->setObjectName(QStringLiteral("cbMoneyType"));
  // Item index and payment type are the same number, and showRow and EditedRow rely on that, so
  // the items must stay in the order 0 to 3.
  for (int t = 0; t <= 3; ++t) cbMoneyType->addItem(TdmMain::edrMoneyType.value(t), t);
  edComment = line(tsPayment, "edComment");
  edComment->setMaxLength(250);
  cbPayed = new QCheckBox(QStringLiteral("Оплачено"), tsPayment);
  cbPayed->setObjectName(QStringLiteral("cbPayed"));
  form->addRow(QStringLiteral("Плательщик"), edPayer);
  form->addRow(QStringLiteral("Получатель"), edPayee);
  form->addRow(QStringLiteral("Дата"), edDate);
  form->addRow(QStringLiteral("Сумма"), edSumm);
  form->addRow(QStringLiteral("Валюта"), cbCurr);
  form->addRow(QStringLiteral("Курс валюты"), edRate);
  form->addRow(QStringLiteral("В нац. валюте"), edSummNat);
  form->addRow(QStringLiteral("Вид оплаты"), cbMoneyType);
  form->addRow(QStringLiteral("Комментарий"), edComment);
  form->addRow(QString(), cbPayed);
  pcMain->addTab(tsPayment, QStringLiteral("Платёж"));

  tsBill = new QWidget(pcMain);
  tsBill->setObjectName(QStringLiteral("tsBill"));
  auto* bill = new QFormLayout(tsBill);
  edVSer = line(tsBill, "edVSer");
  edVSer->setMaxLength(5);
  edVNo = line(tsBill, "edVNo");
  edVNo->setMaxLength(15);
  edVType = line(tsBill, "edVType");
  edVType->setMaxLength(40);
  edVDateOut = line(tsBill, "edVDateOut");
  edVDateOut->setMaxLength(40);
  bill->addRow(QStringLiteral("серия"), edVSer);
  bill->addRow(QStringLiteral("номер"), edVNo);
  bill->addRow(QStringLiteral("тип"), edVType);
  bill->addRow(QStringLiteral("срок погашения"), edVDateOut);
  pcMain->addTab(tsBill, QStringLiteral("Вексель"));
  pcMain->setCurrentWidget(tsPayment);

  frFormOK1 = new TfrFormOK(this);
  // FormOK stands between the button and the confirmation: it checks the input and only then hands
  // on to actFormOKExecute.
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->setHelpHandler([this] { ShowHelpText(pnHelp->text()); });
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);

  connect(cbCurr, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { currencyOrDateChanged(); }); });
  connect(edDate, &QDateEdit::dateChanged, this, [this] { Guarded([this] { currencyOrDateChanged(); }); });
  connect(edSumm, &QLineEdit::textChanged, this, [this] { amountChanged(); });
  connect(edRate, &QLineEdit::textChanged, this, [this] { amountChanged(); });
  connect(cbMoneyType, &QComboBox::currentIndexChanged, this, [this] { moneyTypeChanged(); });
  // The combo box was filled before the connection, so the bill tab is set once by hand. Qt makes
  // the first item added current, and index 0 leaves the tab disabled.
  moneyTypeChanged();

  // This runs after the connections, so it relies on loading_ to keep the currency signal from
  // looking up a rate.
  fillCurrencies();
  resize(420, 380);
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  // Without a usable stored rectangle toRect gives an invalid one, and the size set above stays.
  if (stored.isValid()) setGeometry(stored);
}

TfmPayEdit::~TfmPayEdit() = default;

void TfmPayEdit::done(int result) {
  // QDialog sends accepting, rejecting and closing through here. The geometry is taken before the
  // base class hides the window; a dialog that is not visible leaves the stored one alone.
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  QDialog::done(result);
}

void TfmPayEdit::fillCurrencies() {
  // The old value is put back at the end, not simply false, so a call from inside another load
  // does not end that load early.
  const bool wasLoading = loading_;
  loading_ = true;
  cbCurr->clear();
  dmMain->qCurrList.close();
  dmMain->qCurrList.open();
  for (dmMain->qCurrList.first(); !dmMain->qCurrList.eof(); dmMain->qCurrList.next())
    cbCurr->addItem(VarToStr(dmMain->qCurrList.value(QStringLiteral("ABBR"))),
                    VarToIntDef(dmMain->qCurrList.value(QStringLiteral("ID"))));
  // Adding the first item made it current. Clearing the index leaves no currency chosen until a
  // row is shown.
  cbCurr->setCurrentIndex(-1);
  loading_ = wasLoading;
}

QVariant TfmPayEdit::dateValue() const {
  // The minimum date is the empty value, so it reads as Null; other dates are given at midnight.
  return edDate->date() == edDate->minimumDate() ? QVariant() : QVariant(QDateTime(edDate->date(), QTime(0, 0)));
}

void TfmPayEdit::showRow(const PaymentRow& r) {
  QDateTime day;
  edDate->setDate(!VarIsNull(r.PAYMENT_DATE) && VarToDateTime(r.PAYMENT_DATE, day) ? day.date()
                                                                                   : edDate->minimumDate());
  SetMoneyText(edSumm, r.SUMM);
  int index = cbCurr->findData(r.CURR_ID);
  // An ID of 0 means no currency; the index stays -1 and the box shows no choice.
  if (index < 0 && r.CURR_ID != 0) {
    // A payment in a currency switched off since keeps it.
    cbCurr->addItem(GetSQLStr(QStringLiteral("select abbr from dir_curr where id=") + num(r.CURR_ID)), r.CURR_ID);
    index = cbCurr->count() - 1;
  }
  cbCurr->setCurrentIndex(index);
  // The rate is set after the date and the currency, so the row's own rate has the last word over
  // a looked-up one.
  edRate->setText(fmt::number(r.CURR_RATE));
  // A type outside 0..3, among them the -1 for Null, shows as no choice, and FormOK then asks for
  // one.
  cbMoneyType->setCurrentIndex(r.MONEY_TYPE >= 0 && r.MONEY_TYPE <= 3 ? r.MONEY_TYPE : -1);
  edComment->setText(r.COMMENT);
  cbPayed->setChecked(r.IS_PAYED == 1);
  edVSer->setText(r.V_SER);
  edVNo->setText(r.V_NO);
  edVType->setText(r.V_TYPE);
  edVDateOut->setText(r.V_DATE_OUT);
  // Qt emits no textChanged when a text stays the same, so the national sum is worked out here in
  // any case.
  amountChanged();
}

PaymentRow TfmPayEdit::EditedRow() const {
  // Starting from the loaded row carries over what the window does not edit: ID, CONTRAGENT_ID,
  // CAR_ID and PAY_DIR.
  PaymentRow r = row_;
  r.PAYMENT_DATE = dateValue();
  r.SUMM = MoneyEditorValue(edSumm);
  r.CURR_ID = cbCurr->currentIndex() < 0 ? 0 : cbCurr->currentData().toInt();
  r.CURR_RATE = ReadEditorNumber(edRate->text());
  // No choice is index -1, the same value that stands for NULL in PaymentRow.
  r.MONEY_TYPE = cbMoneyType->currentIndex();
  r.COMMENT = edComment->text();
  r.IS_PAYED = cbPayed->isChecked() ? 1 : 0;
  // The bill fields are read whatever the payment type is, so text in the disabled tab is stored
  // as well.
  r.V_SER = edVSer->text();
  r.V_NO = edVNo->text();
  r.V_TYPE = edVType->text();
  r.V_DATE_OUT = edVDateOut->text();
  return r;
}

void TfmPayEdit::currencyOrDateChanged() {
  if (loading_) return;
  const QVariant day = dateValue();
  // Without a day or a currency there is nothing to look up, and the rate keeps its text.
  if (VarIsNull(day) || cbCurr->currentIndex() < 0) return;
  const int currency = cbCurr->currentData().toInt();
  // A change of date or currency replaces the rate, even one typed by hand. The new text then
  // reaches amountChanged through textChanged.
  edRate->setText(fmt::number(dmMain->GetRate(currency, NationalCurrencyID, day.toDateTime())));
  // Only a foreign currency's rate can be edited.
  edRate->setEnabled(currency != NationalCurrencyID);
}

void TfmPayEdit::amountChanged() {
  // An amount of 100 at a rate of 90.5 comes to 9050.
  edSummNat->setText(FormatMoney(MoneyEditorValue(edSumm) * ReadEditorNumber(edRate->text())));
}

void TfmPayEdit::moneyTypeChanged() {
  // Type 2 opens the bill tab; for the others it stays visible but disabled.
  pcMain->setTabEnabled(pcMain->indexOf(tsBill), cbMoneyType->currentIndex() == 2);
}

void TfmPayEdit::FormOK() {
  // These checks read the row the same way execute does before storing it. The first failure
  // throws, so actFormOKExecute is not reached and the input is not confirmed.
  const PaymentRow r = EditedRow();
  if (VarIsNull(r.PAYMENT_DATE)) refuse("Введите дату");
  // The negated comparison also refuses NaN, which a test for <= 0 would let through.
  if (!(r.SUMM > 0)) refuse("Введите сумму");
  if (r.CURR_ID == 0) refuse("Укажите валюту");
  if (!(r.CURR_RATE > 0)) refuse("Введите курс валюты");
  if (r.MONEY_TYPE < 0) refuse("Укажите вид оплаты");
  frFormOK1->actFormOKExecute();
}

bool TfmPayEdit::execute(bool inserting) {
  loading_ = true;
  showRow(row_);
  // The rate stays locked, even for a foreign currency, until the user changes the currency or the
  // date and currencyOrDateChanged decides anew.
  edRate->setEnabled(false);
  pcMain->setCurrentWidget(tsPayment);
  loading_ = false;
  if (ShowModal(*this) != 1) return false;
  const PaymentRow edited = EditedRow();
  // A new row is written even if the user changed nothing, because the table does not have it yet.
  // An existing one is written only when it differs from row_; OK without changes still answers
  // true.
  if (inserting || !(edited == row_)) WritePayment(edited, inserting);
  return true;
}

bool TfmPayEdit::ExecuteNew(int carID, int payerID, int payeeID, int direction, double amount, int& newID) {
  // Both parties are checked before NewID is called, so a refused call takes no number.
  if (payerID == 0) refuse("Не указан контрагент-плетельщик");
  if (payeeID == 0) refuse("Не указан контрагент-получатель");
  // With payer 7 and payee 3, direction 1 books the payment to 7 and another direction books it to
  // 3.
  const int party = direction == 1 ? payerID : payeeID;
  // The caller's variable gets the number at once and keeps it even when the window is cancelled;
  // the return value tells whether the row was stored.
  newID = NewID();
  row_ = PaymentRow();
  row_.ID = newID;
  row_.CONTRAGENT_ID = party;
  row_.CAR_ID = carID;
  row_.PAYMENT_DATE = QVariant(ServerToday());
  row_.SUMM = amount;
  // A party with p_type 2 or more starts with payment type 0, one with 1 or less with type 1. This
  // is a first suggestion the user can change.
  row_.MONEY_TYPE = GetSQLInt(QStringLiteral("select p_type from contragents where id=") + num(party)) > 1 ? 0 : 1;
  row_.IS_PAYED = 1;
  row_.CURR_ID = NationalCurrencyID;
  // The national currency counts one to one, so the national sum starts equal to the amount.
  row_.CURR_RATE = 1;
  row_.PAY_DIR = direction;
  edPayer->setText(partyName(payerID));
  edPayee->setText(partyName(payeeID));
  return execute(true);
}

bool TfmPayEdit::ExecuteEdit(int paymentID) {
  const QString p = num(paymentID);
  const int direction = GetSQLInt(QStringLiteral("select pay_dir from payments where id=") + p);
  const QString car = num(GetSQLInt(QStringLiteral("select car_id from payments where id=") + p));
  int payer = 0, payee = 0;
  // Payer and payee come from the car's record and only fill the two name fields; the payment's
  // own CONTRAGENT_ID is kept. Direction 1 runs from buyer to seller, another one from seller to
  // supplier.
  if (direction == 1) {
    payer = GetSQLInt(QStringLiteral("select buyer_id from mainbase where id=") + car);
    payee = GetSQLInt(QStringLiteral("select seller_id from mainbase where id=") + car);
  } else {
    payee = GetSQLInt(QStringLiteral("select supplier_id from mainbase where id=") + car);
    payer = GetSQLInt(QStringLiteral("select seller_id from mainbase where id=") + car);
  }
  edPayer->setText(partyName(payer));
  edPayee->setText(partyName(payee));
  row_ = PaymentRow();
  // The row was reset just before, so nothing from an earlier call remains in it. A payment that
  // is not found raises here, before the window is shown.
  if (!ReadPayment(paymentID, row_))
    throw std::runtime_error((QStringLiteral("Платёж с кодом ") + p + QStringLiteral(" не найден")).toStdString());
  return execute(false);
}
