/*
 * Edits the sale or reservation of the selected cars and saves or cancels it as a whole. FormShow
 * loads the cars into cars_; the car editors show the row current_ and write edits straight back
 * to it, while the common and party editors are read only when Header gathers them. Loading,
 * SaleDateLoading and showingCar_ quiet the handlers while code fills the editors. Folder must be
 * set before Execute, because FormShow branches on it. OK hands header and cars to SaveSale;
 * closing the shown window otherwise leads to CancelSale, and finished_ keeps that from running
 * twice.
 */
#include "records/kv_sale.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_money_edit.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "platform/grid/row_source.h"
#include "records/kv_contragents.h"
#include "records/kv_launchers.h"
#include "records/kv_pay_edit.h"

namespace {

QString storageKey() { return GetRegistryPath() + QStringLiteral("\\sale"); }
QString num(int n) { return QString::number(n); }

const QString kHelp = QStringLiteral(
    "<b>Общие</b>: тип операции (продажа или резерв), дата, документ на право собственности, исполнитель, "
    "реклама, налоги, оплата покупателя и кредит.<br><b>Автомобили</b>: для каждого автомобиля - справка-счет "
    "и транзитный номер (бланки строгой отчетности), срок действия транзита, продажная цена, валюта и её курс."
    "<br><b>Контрагенты</b>: продавец и покупатель, их доверенные лица и основания.");

// The small factories here give each widget its object name together with its parent, which owns
// it from then on.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  return b;
}

QComboBox* combo(QWidget* parent, const char* name, bool editable = false) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(editable);
  return c;
}

QLineEdit* line(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

QDateEdit* dateEdit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // The lowest date stands for "no date".
  d->setMinimumDate(QDate(1900, 1, 1));
  // Qt shows this text in place of the minimum date. It is a space because an empty text would
  // switch the feature off and show 01.01.1900.
  d->setSpecialValueText(QStringLiteral(" "));
  d->setCalendarPopup(true);
  return d;
}

// The first widget takes the spare width and the others, mostly buttons, keep their own size.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
  auto* l = new QHBoxLayout();
  bool first = true;
  for (QWidget* w : widgets) {
    l->addWidget(w, first ? 1 : 0);
    first = false;
  }
  return l;
}

// No selection gives -1, which cannot be mixed up with PayAll, whose value is 0. Header raises it
// to 0 for the ids it collects.
int comboData(const QComboBox* box) { return box->currentIndex() < 0 ? -1 : box->currentData().toInt(); }

// Null or a value that is not a date becomes the minimum date, shown as blank; dateOf turns that
// date back into null. A missing date therefore survives being shown and read again.
void setDate(QDateEdit* edit, const QVariant& v) {
  QDateTime d;
  edit->setDate(!VarIsNull(v) && VarToDateTime(v, d) ? d.date() : edit->minimumDate());
}

QVariant dateOf(const QDateEdit* edit) {
  return edit->date() == edit->minimumDate() ? QVariant() : QVariant(QDateTime(edit->date(), QTime(0, 0)));
}

// These values are the item data of cbPayKind and go into the header as payKind. Code compares the
// data and not the item's position, because setPayKinds may leave the last item out.
enum PayKind { PayAll = 0, PayNone = 1, PayPrepayment = 2 };

}  // namespace

// Builds the widgets, fills them from the database, and connects the handlers last, so the filling
// sets none of them off. The cars are not loaded yet; that waits for FormShow, when Folder is
// known.
TfmSale::TfmSale(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmSale"));
  setWindowTitle(QStringLiteral("Продажа"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  pnHelp = MakeHelpPanel(kHelp, this);
  layout->addWidget(pnHelp);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  layout->addWidget(pcMain, 1);

  // ---- "Общие"
  tsCommon = new QWidget(pcMain);
  tsCommon->setObjectName(QStringLiteral("tsCommon"));
  auto* common = new QFormLayout(tsCommon);
  cbOperType = combo(tsCommon, "cbOperType");
  cbOperType->addItems({QStringLiteral("Продажа"), QStringLiteral("Резерв")});
  lbSaleDate = new QLabel(QStringLiteral("Дата продажи"), tsCommon);
  edSaleDate = dateEdit(tsCommon, "edSaleDate");
  lbReserveTo = new QLabel(QStringLiteral("Резерв до"), tsCommon);
  edReserveTo = new QDateTimeEdit(tsCommon);
  edReserveTo->setObjectName(QStringLiteral("edReserveTo"));
  edReserveTo->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
  edReserveTo->setCalendarPopup(true);
  cbWholeSale = new QCheckBox(QStringLiteral("Оптовая"), tsCommon);
  cbWholeSale->setObjectName(QStringLiteral("cbWholeSale"));
  cbPropDocName = combo(tsCommon, "cbPropDocName", true);
  cbPropDocName->setToolTip(QStringLiteral("Документ на право собственности"));
  cbPropDocName->lineEdit()->setMaxLength(100);
  // Text typed by the user is kept as the box's current text but is not added to its list.
  cbPropDocName->setInsertPolicy(QComboBox::NoInsert);
  cbWorker = combo(tsCommon, "cbWorker");
  cbAdvert = combo(tsCommon, "cbAdvert");
  btAdvert = toolButton(tsCommon, "btAdvert", QStringLiteral("..."));
  cbNds = combo(tsCommon, "cbNds");
  cbNds->addItems({QStringLiteral("нет"), QStringLiteral("выделить")});
  lbNsp = new QLabel(QStringLiteral("НсП"), tsCommon);
  lbNsp->setObjectName(QStringLiteral("lbNsp"));
  cbNsp = combo(tsCommon, "cbNsp");
  cbNsp->addItems({QStringLiteral("нет"), QStringLiteral("выделить"), QStringLiteral("добавить")});
  cbPayKind = combo(tsCommon, "cbPayKind");
  cbMoneyType = combo(tsCommon, "cbMoneyType");
  cbMoneyType->addItems({QStringLiteral("наличный расчет"), QStringLiteral("безнал. расчет"),
                         QStringLiteral("расчет векселем"), QStringLiteral("прочие расчеты")});
  edPrepayment = line(tsCommon, "edPrepayment");
  cbCredit = new QCheckBox(QStringLiteral("Кредит"), tsCommon);
  cbCredit->setObjectName(QStringLiteral("cbCredit"));
  common->addRow(QStringLiteral("Тип операции"), cbOperType);
  common->addRow(lbSaleDate, edSaleDate);
  common->addRow(lbReserveTo, edReserveTo);
  common->addRow(QString(), cbWholeSale);
  common->addRow(QStringLiteral("Документ на п.с."), cbPropDocName);
  common->addRow(QStringLiteral("Исполнитель"), cbWorker);
  common->addRow(QStringLiteral("Реклама"), row({cbAdvert, btAdvert}));
  common->addRow(QStringLiteral("НДС"), cbNds);
  common->addRow(lbNsp, cbNsp);
  common->addRow(QStringLiteral("Оплата"), row({cbPayKind, cbMoneyType, edPrepayment}));
  common->addRow(QString(), cbCredit);
  pcMain->addTab(tsCommon, QStringLiteral("Общие"));

  // ---- "Автомобили"
  tsCars = new QWidget(pcMain);
  tsCars->setObjectName(QStringLiteral("tsCars"));
  auto* carsLayout = new QVBoxLayout(tsCars);
  gvCars = new grid::GridView(tsCars);
  gvCars->setObjectName(QStringLiteral("gvCars"));
  gvCars->setColumns({QStringLiteral("MARKA_MODEL"), QStringLiteral("BODY_N"), QStringLiteral("ID")});
  gvCars->setKeyField(QStringLiteral("ID"));
  gvCars->setCaptionFunction([](const QString& c) {
    if (c == QLatin1String("MARKA_MODEL")) return QStringLiteral("Марка, модель");
    if (c == QLatin1String("BODY_N")) return QStringLiteral("Номер кузова");
    return c;
  });
  gvCars->setVisibleColumns({QStringLiteral("MARKA_MODEL"), QStringLiteral("BODY_N")});
  gvCars->setSummary(QStringLiteral("MARKA_MODEL"), grid::Summary::Count);
  gvCars->setFooterVisible(true);
  gvCars->setAutoWidth(true);  // the two columns share the list's width
  carsLayout->addWidget(gvCars, 1);
  auto* car = new QFormLayout();
  lbPropDocN = new QLabel(QStringLiteral("Справка счёт №"), tsCars);
  lbPropDocN->setObjectName(QStringLiteral("lbPropDocN"));
  edPropDocN = line(tsCars, "edPropDocN");
  edPropDocN->setMaxLength(25);
  btPropDocPick = toolButton(tsCars, "btPropDocPick", QStringLiteral("..."));
  btPropDocClear = toolButton(tsCars, "btPropDocClear", QStringLiteral("X"));
  edTransitN = line(tsCars, "edTransitN");
  // A transit number changes only through the pick and clear buttons, as it belongs to a
  // registered blank.
  edTransitN->setReadOnly(true);
  btTransitPick = toolButton(tsCars, "btTransitPick", QStringLiteral("..."));
  btTransitClear = toolButton(tsCars, "btTransitClear", QStringLiteral("X"));
  edTransitDate2 = dateEdit(tsCars, "edTransitDate2");
  edSalePrice = line(tsCars, "edSalePrice");
  cbSaleCurr = combo(tsCars, "cbSaleCurr");
  edSaleRate = line(tsCars, "edSaleRate");
  btRateOnDate = toolButton(tsCars, "btRateOnDate", QStringLiteral("= на дату продажи"));
  car->addRow(lbPropDocN, row({edPropDocN, btPropDocPick, btPropDocClear}));
  car->addRow(QStringLiteral("Транзит №"), row({edTransitN, btTransitPick, btTransitClear}));
  car->addRow(QStringLiteral("Действителен до"), edTransitDate2);
  car->addRow(QStringLiteral("Продажная цена"), row({edSalePrice, cbSaleCurr}));
  car->addRow(QStringLiteral("Курс валюты"), row({edSaleRate, btRateOnDate}));
  carsLayout->addLayout(car);
  pcMain->addTab(tsCars, QStringLiteral("Автомобили"));

  // ---- "Контрагенты"
  tsContragents = new QWidget(pcMain);
  tsContragents->setObjectName(QStringLiteral("tsContragents"));
  auto* parties = new QFormLayout(tsContragents);
  cbSeller = combo(tsContragents, "cbSeller");
  btSeller = toolButton(tsContragents, "btSeller", QStringLiteral("..."));
  cbSProxy = combo(tsContragents, "cbSProxy");
  btSProxy = toolButton(tsContragents, "btSProxy", QStringLiteral("..."));
  cbSReason = combo(tsContragents, "cbSReason", true);
  cbSReason->lineEdit()->setMaxLength(255);
  cbSReason->setInsertPolicy(QComboBox::NoInsert);
  cbBuyer = combo(tsContragents, "cbBuyer");
  btBuyer = toolButton(tsContragents, "btBuyer", QStringLiteral("..."));
  cbBProxy = combo(tsContragents, "cbBProxy");
  btBProxy = toolButton(tsContragents, "btBProxy", QStringLiteral("..."));
  edBReason = line(tsContragents, "edBReason");
  edBReason->setMaxLength(255);
  parties->addRow(QStringLiteral("Продавец"), row({cbSeller, btSeller}));
  parties->addRow(QStringLiteral("дов. лицо"), row({cbSProxy, btSProxy}));
  parties->addRow(QStringLiteral("на основании"), cbSReason);
  parties->addRow(QStringLiteral("Покупатель"), row({cbBuyer, btBuyer}));
  parties->addRow(QStringLiteral("дов. лицо"), row({cbBProxy, btBProxy}));
  parties->addRow(QStringLiteral("на основании"), edBReason);
  pcMain->addTab(tsContragents, QStringLiteral("Контрагенты"));

  frFormOK1 = new TfrFormOK(this);
  // The handlers go through this class first, so that saving can refuse and keep the window open
  // before the footer's own action runs.
  frFormOK1->setOKHandler([this] { frFormOK1actFormOKExecute(); });
  frFormOK1->setCancelHandler([this] { frFormOK1actFormCancelExecute(); });
  frFormOK1->setHelpHandler([this] { ShowHelpText(pnHelp->text()); });
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);

  // ---- FormCreate
  Loading = true;
  pcMain->setCurrentWidget(tsCommon);
  // The label's enabled state is used later as a flag: buyerTypeChanged enables the tax box only
  // while this label is enabled.
  IsSaleCalcNSP(lbNsp);
  IsSaleCalcNSP(cbNsp);
  dmMain->qCurrList.close();
  dmMain->qCurrList.open();
  // Both rates are read once, and Header and nspChanged use these copies. A change in OPTIONS
  // while the window is open does not reach this sale.
  SaleNspRate = GetSQLFloat(QStringLiteral("SELECT NSP FROM OPTIONS"));
  SaleNdsRate = GetSQLFloat(QStringLiteral("SELECT NDS FROM OPTIONS"));
  cbNds->setCurrentIndex(GetSQLInt(QStringLiteral("SELECT SALE_CALC_NDS FROM OPTIONS")) == 1 ? 1 : 0);
  cbNsp->setCurrentIndex(0);
  SaleDateLoading = true;
  edSaleDate->setDate(ServerToday().date());
  SaleDateLoading = false;

  // The blank's name goes in first and is the initial choice, so the window starts with the number
  // taken from a blank and not typed.
  cbPropDocName->addItem(PropDocBlankName);
  dmMain->GetDuplicatesList(QStringLiteral("MAINBASE"), QStringLiteral("PROP_DOC_NAME"),
                            QStringLiteral("PROP_DOC_NAME<>'справка-счет'"));
  cbPropDocName->addItems(dmMain->ResultList.strings);
  cbPropDocName->setCurrentIndex(0);
  fillCombo(cbWorker, dmMain->GetLookupList(QStringLiteral("WORKERS"), QStringLiteral("NAME"), false), CurrentUserID);
  const IdStrings adverts = dmMain->GetLookupList(QStringLiteral("ADVERTS"), QStringLiteral("NAME"), false);
  // An empty advert list has no front element, so 0 is passed and normally nothing is selected.
  fillCombo(cbAdvert, adverts, adverts.count() > 0 ? adverts.ids.front() : 0);
  fillParty(cbSeller, kFirmsOnly, 0);
  fillParty(cbSProxy, kPersonsOnly, 0);
  fillParty(cbBuyer, QString(), 0);
  fillParty(cbBProxy, kPersonsOnly, 0);
  cbSReason->addItems(dmMain->GetDistinctList(QStringLiteral("MAINBASE"), QStringLiteral("S_REASON")).strings);
  // Adding items to an empty box selects the first one. Index and text are cleared so that an old
  // reason is not proposed as this sale's.
  cbSReason->setCurrentIndex(-1);
  cbSReason->setEditText(QString());
  setPayKinds(true);
  cbMoneyType->setCurrentIndex(1);
  // A reservation is proposed for one day from the server's clock; FormShow replaces this when the
  // first car has a stored term.
  edReserveTo->setDateTime(ServerNow().addDays(1));
  Loading = false;

  // ---- handlers
  const auto guarded = [this](void (TfmSale::*handler)()) {
    // Turns a member without parameters into a slot that runs through Guarded. The signal's
    // arguments are dropped, and the handler is captured by value because the slot outlives this
    // helper.
    return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
  };
  connect(cbOperType, &QComboBox::currentIndexChanged, this, guarded(&TfmSale::operTypeChanged));
  connect(edSaleDate, &QDateEdit::dateChanged, this, guarded(&TfmSale::saleDateChanged));
  connect(cbBuyer, &QComboBox::currentIndexChanged, this, guarded(&TfmSale::buyerChanged));
  connect(cbNsp, &QComboBox::currentIndexChanged, this, guarded(&TfmSale::nspChanged));
  // Payment kind and money type share the tax handler, which first updates the payment editors'
  // visibility and then applies the tax choice again.
  connect(cbPayKind, &QComboBox::currentIndexChanged, this, guarded(&TfmSale::nspChanged));
  connect(cbMoneyType, &QComboBox::currentIndexChanged, this, guarded(&TfmSale::nspChanged));
  connect(cbPropDocName, &QComboBox::currentTextChanged, this, guarded(&TfmSale::propDocNameChanged));
  connect(btAdvert, &QToolButton::clicked, this, [this] {
    Guarded([this] {
      const int id = ChooseFromDirCommon(4);
      // Zero or less leaves the list and its selection alone. Otherwise the list is read again, so
      // that an entry just added to the directory can be found and selected.
      if (id <= 0) return;
      fillCombo(cbAdvert, dmMain->GetLookupList(QStringLiteral("ADVERTS"), QStringLiteral("NAME"), false), id);
    });
  });
  connect(btSeller, &QToolButton::clicked, this,
          [this] { Guarded([this] { pickParty(cbSeller, kFirmsOnly, QStringLiteral("Продавец")); }); });
  connect(btSProxy, &QToolButton::clicked, this,
          [this] { Guarded([this] { pickParty(cbSProxy, kPersonsOnly, QStringLiteral("дов. лицо продавца")); }); });
  connect(btBuyer, &QToolButton::clicked, this,
          [this] { Guarded([this] { pickParty(cbBuyer, QString(), QStringLiteral("Покупатель")); }); });
  connect(btBProxy, &QToolButton::clicked, this,
          [this] { Guarded([this] { pickParty(cbBProxy, kPersonsOnly, QStringLiteral("дов. лицо покупателя")); }); });

  // The row number is used directly as an index into cars_, which works because refreshGrid adds
  // the rows in that order.
  connect(gvCars, &grid::GridView::currentRowChanged, this, [this](int sourceRow) { SetCurrentCar(sourceRow); });
  connect(btPropDocPick, &QToolButton::clicked, this,
          [this] { Guarded([this] { blankAction(BlankKind::PropDoc, true); }); });
  connect(btPropDocClear, &QToolButton::clicked, this,
          [this] { Guarded([this] { blankAction(BlankKind::PropDoc, false); }); });
  connect(btTransitPick, &QToolButton::clicked, this,
          [this] { Guarded([this] { blankAction(BlankKind::Transit, true); }); });
  connect(btTransitClear, &QToolButton::clicked, this,
          [this] { Guarded([this] { blankAction(BlankKind::Transit, false); }); });
  // textEdited comes only from the user's typing, not from setText. The date editor has no such
  // signal, and its dateChanged also fires when showCar sets the date; showingCar_ filters that
  // out.
  connect(edPropDocN, &QLineEdit::textEdited, this, [this](const QString& t) { editorEdited("PROP_DOC_N", t); });
  connect(edTransitDate2, &QDateEdit::dateChanged, this,
          [this] { editorEdited("TRANSIT_DATE2", dateOf(edTransitDate2)); });
  MakeMoneyEditor(edSalePrice);
  MakeMoneyEditor(edPrepayment);
  connect(edSalePrice, &QLineEdit::textEdited, this,
          [this](const QString& t) { editorEdited("SALE_PRICE", ReadEditorNumber(t)); });
  connect(edSaleRate, &QLineEdit::textEdited, this,
          [this](const QString& t) { editorEdited("SALE_PRICE_CURR_RATE", ReadEditorNumber(t)); });
  // activated fires only on the user's choice, so showCar may refill the list without changing the
  // car.
  connect(cbSaleCurr, &QComboBox::activated, this, guarded(&TfmSale::carCurrencyChanged));
  connect(btRateOnDate, &QToolButton::clicked, this, guarded(&TfmSale::rateOnDate));

  // The boxes were filled before the handlers were connected, so the visibility and captions that
  // depend on them are set here by hand.
  operTypeChanged();
  propDocNameChanged();
  payKindChanged();
  resize(560, 560);
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
}

// The grid is a child and outlives this class's members, so it drops its source before they are
// destroyed.
TfmSale::~TfmSale() { gvCars->setSource({}); }

void TfmSale::done(int result) {
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  // Escape and the window's close button cancel as the footer's Cancel does.
  if (!finished_ && property("tag").toInt() != 1) {
    // Set before the call, so that a second done during the cancelling does not cancel again.
    finished_ = true;
    Guarded([this] { CancelSale(Header(), cars_); });
  }
  // Also set when the tag is 1. It tells Execute that the outcome is settled and its own fallback
  // must not run.
  finished_ = true;
  QDialog::done(result);
}

// ---- lists

void TfmSale::fillCombo(QComboBox* box, const IdStrings& list, int select) {
  // Refilling and selecting are both silent here, so a caller that depends on a handler's effect
  // must call it itself.
  const QSignalBlocker quiet(box);
  box->clear();
  for (int i = 0; i < list.count(); ++i) box->addItem(list.strings[i], list.ids[i]);
  // An id missing from the list gives -1 and leaves the box without a selection.
  box->setCurrentIndex(box->findData(select));
}

// Unlike fillCombo, only the refill is silent. The selection starts from -1 with signals on, so
// finding the id fires the change even when it is the one chosen before; for the buyer this reads
// the type again. When the id is not found the index stays -1 and nothing fires.
void TfmSale::fillParty(QComboBox* box, const QString& condition, int select) {
  const int current = select;
  const IdStrings list = dmMain->GetLookupList(QStringLiteral("CONTRAGENTS"), QStringLiteral("NAME"), true, condition);
  {
    const QSignalBlocker quiet(box);
    box->clear();
    for (int i = 0; i < list.count(); ++i) box->addItem(list.strings[i], list.ids[i]);
    box->setCurrentIndex(-1);
  }
  box->setCurrentIndex(box->findData(current));
}

void TfmSale::pickParty(QComboBox* box, const QString& condition, const QString& caption) {
  const int chosen = comboData(box);
  int id = chosen;
  // The id goes in as the current choice and comes back as the new one. When the choice is
  // abandoned, the box and its list stay as they are.
  if (!SelectContragent(id, this)) return;
  const QString refusal = PartyKindRefusal(caption, condition, id);
  // The list is read again either way (the register may have added or renamed counterparties);
  // one of a kind the box does not take leaves the one chosen before, and the user is told why.
  fillParty(box, condition, refusal.isEmpty() ? id : chosen);
  // Shown after the refill, so the box already displays the kept counterparty while the user reads
  // the reason.
  if (!refusal.isEmpty()) ShowWarning(refusal);
}

// Rebuilds the payment kinds and keeps the chosen one by its value. With prepayment (2) chosen and
// no longer offered, findData gives -1 and the first item, the whole sum, is taken. Signals are
// blocked, so the caller has to run payKindChanged afterwards.
void TfmSale::setPayKinds(bool prepayment) {
  const QSignalBlocker quiet(cbPayKind);
  const int kind = comboData(cbPayKind);
  cbPayKind->clear();
  cbPayKind->addItem(QStringLiteral("вся сумма"), PayAll);
  cbPayKind->addItem(QStringLiteral("нет оплаты"), PayNone);
  if (prepayment) cbPayKind->addItem(QStringLiteral("предоплата"), PayPrepayment);
  const int index = cbPayKind->findData(kind);
  cbPayKind->setCurrentIndex(index < 0 ? 0 : index);
}

// ---- FormShow

bool TfmSale::FormShow() {
  // While this is set, operTypeChanged only adjusts visibility, nspChanged and saleDateChanged
  // return at once, and buyerChanged presets nothing. The stored values can then be put in without
  // repricing the cars.
  Loading = true;
  cars_ = LoadSaleCars(dmMain->selected.sql());
  // The common fields are taken from the first car. The pointer looks into cars_, so the vector
  // must not grow or shrink while it is in use.
  const SaleCar* first = cars_.empty() ? nullptr : &cars_.front();
  if (Folder == SaleFromStock) {
    SaleDateLoading = true;
    edSaleDate->setDate(ServerToday().date());
    SaleDateLoading = false;
    const QVariant date = saleDateValue();
    // Without rates for the date the sale cannot be priced. False makes Execute return 0 without
    // showing the window.
    if (!SaleRatesAvailable(cars_, date.toDateTime())) {
      Loading = false;
      ShowInfo(QStringLiteral("Продажа отменена"));
      return false;
    }
    // A prepayment is offered for a single car only: one car gives three payment kinds, two cars
    // give two.
    setPayKinds(cars_.size() <= 1);
    // Works on cars_ itself, so the proposed prices and transit terms are in place before the grid
    // and the car editors are filled.
    ProposeSalePrices(cars_, date.toDateTime(), OptionTransitPeriod);
    if (first) {
      const int buyer = first->integer(QStringLiteral("BUYER_ID"));
      // The buyer is proposed only when all the cars agree. Buyers 5, 5, 5 select 5; with 5, 5, 8
      // the box keeps no choice and the user has to decide. The seller is taken from the first car
      // without such a test.
      bool sameBuyer = true;
      for (const SaleCar& c : cars_) sameBuyer = sameBuyer && c.integer(QStringLiteral("BUYER_ID")) == buyer;
      if (sameBuyer) {
        cbBuyer->setCurrentIndex(cbBuyer->findData(buyer));
        cbBProxy->setCurrentIndex(cbBProxy->findData(first->integer(QStringLiteral("B_PROXY_ID"))));
      }
      cbSeller->setCurrentIndex(cbSeller->findData(first->integer(QStringLiteral("SELLER_ID"))));
      cbSProxy->setCurrentIndex(cbSProxy->findData(first->integer(QStringLiteral("S_PROXY_ID"))));
    }
  } else if (first) {
    cbSeller->setCurrentIndex(cbSeller->findData(first->integer(QStringLiteral("SELLER_ID"))));
    cbSProxy->setCurrentIndex(cbSProxy->findData(first->integer(QStringLiteral("S_PROXY_ID"))));
    // Kept apart from the box, so that Header can report the stored buyer beside the one now
    // chosen.
    OldBuyerID = first->integer(QStringLiteral("BUYER_ID"));
    cbBuyer->setCurrentIndex(cbBuyer->findData(OldBuyerID));
    cbBProxy->setCurrentIndex(cbBProxy->findData(first->integer(QStringLiteral("B_PROXY_ID"))));
    cbNds->setCurrentIndex(first->integer(QStringLiteral("SALE_CALC_NDS")) == 1 ? 1 : 0);
    const int nsp = first->integer(QStringLiteral("SALE_CALC_NSP"));
    cbNsp->setCurrentIndex(nsp >= 0 && nsp <= 2 ? nsp : 0);
    // The starting state for ApplyNspChoice. Mode 2 is the added tax, so prices stored with it are
    // marked as already including it and the tax is not put on them twice.
    Nsp.mode = nsp;
    Nsp.pricesInclude = nsp == 2;
    cbCredit->setChecked(first->integer(QStringLiteral("IS_CREDIT")) == 1);
    if (Folder == SaleReserve) setPayKinds(false);
    // The payment is not edited again for a stored sale or reservation. With no selection
    // comboData gives -1, so payKindChanged hides both payment editors, and Header reports
    // PayNone.
    cbPayKind->setCurrentIndex(-1);
    cbPayKind->setEnabled(false);
    cbMoneyType->setVisible(false);
    SaleDateLoading = true;
    // A sold car keeps its stored date; turning a reservation into a sale starts from today.
    if (Folder == SaleSold)
      setDate(edSaleDate, first->value(QStringLiteral("SALE_DATE")));
    else
      edSaleDate->setDate(ServerToday().date());
    SaleDateLoading = false;
    const QString paper = first->text(QStringLiteral("PROP_DOC_NAME"));
    if (!paper.isEmpty()) cbPropDocName->setEditText(paper);
    const int advert = first->integer(QStringLiteral("ADVERT_ID"));
    // An advert or worker that is no longer in the list leaves the constructor's choice, which is
    // the first advert or the current user.
    if (cbAdvert->findData(advert) >= 0) cbAdvert->setCurrentIndex(cbAdvert->findData(advert));
    const int worker = first->integer(QStringLiteral("WORKER_ID"));
    if (cbWorker->findData(worker) >= 0) cbWorker->setCurrentIndex(cbWorker->findData(worker));
    cbWholeSale->setChecked(first->integer(QStringLiteral("IS_WHOLE_SALE")) == 1);
    QDateTime reserveTo;
    if (VarToDateTime(first->value(QStringLiteral("RESERVE_TO")), reserveTo)) edReserveTo->setDateTime(reserveTo);
  }
  // Reads the current row of the main window's query and not cars_. A closed or empty query, or
  // one without the column, gives an empty text, and the editor then keeps what it has.
  const auto reasonOf = [](const char* column) {
    db::Query& main = dmMain->qMainData;
    return main.isOpen() && !main.isEmpty() && main.hasField(QString::fromLatin1(column))
               ? VarToStr(main.value(QString::fromLatin1(column)))
               : QString();
  };
  if (const QString s = reasonOf("S_REASON"); !s.isEmpty()) cbSReason->setEditText(s);
  if (const QString b = reasonOf("B_REASON"); !b.isEmpty()) edBReason->setText(b);
  if (Folder == SaleReserve) cbOperType->setCurrentIndex(1);
  if (Folder == SaleSold) {
    // A completed sale cannot be turned into a reservation here, so the type is set and locked.
    cbOperType->setCurrentIndex(0);
    cbOperType->setEnabled(false);
  }
  // Lowered before the calls below, because they do their full work only when loading is over.
  // Each stands in for signals that were ignored during the filling.
  Loading = false;
  operTypeChanged();
  // A sale from stock presets the payment and the tax from the buyer; a stored sale keeps its own.
  buyerTypeChanged(Folder == SaleFromStock);
  payKindChanged();
  propDocNameChanged();
  // Comes last, so the first car is selected and shown after the tax choice has had its effect on
  // the prices.
  refreshGrid();
  return true;
}

int TfmSale::Execute() {
  // A refusal counts as finished: nothing was shown, and CancelSale is not called.
  if (!FormShow()) {
    finished_ = true;
    return 0;
  }
  const int tag = ShowModal(*this);
  if (!finished_) {
    // The modal run ended without the footer: as Cancel.
    finished_ = true;
    if (tag != 1) CancelSale(Header(), cars_);
  }
  return tag;
}

// ---- the common editors

QVariant TfmSale::saleDateValue() const { return dateOf(edSaleDate); }

// A snapshot of the common and party editors, used for saving and for cancelling. Boxes without a
// selection give 0 and not -1, so 0 means that nothing was chosen.
SaleHeader TfmSale::Header() const {
  SaleHeader h;
  h.folder = Folder;
  h.reservation = cbOperType->currentIndex() == 1;
  h.saleDate = saleDateValue();
  h.reserveTo = QVariant(edReserveTo->dateTime());
  h.wholeSale = cbWholeSale->isChecked();
  h.propDocName = cbPropDocName->currentText();
  h.workerID = std::max(0, comboData(cbWorker));
  h.advertID = std::max(0, comboData(cbAdvert));
  h.calcNds = std::max(0, cbNds->currentIndex());
  h.calcNsp = std::max(0, cbNsp->currentIndex());
  // No selection counts as no payment. This is the usual case for a stored sale, whose payment box
  // FormShow clears and disables.
  h.payKind = cbPayKind->currentIndex() < 0 ? PayNone : comboData(cbPayKind);
  h.moneyType = std::max(0, cbMoneyType->currentIndex());
  h.prepayment = ReadEditorNumber(edPrepayment->text());
  h.credit = cbCredit->isChecked();
  h.sellerID = std::max(0, comboData(cbSeller));
  h.sellerProxyID = std::max(0, comboData(cbSProxy));
  h.sellerReason = cbSReason->currentText();
  h.buyerID = std::max(0, comboData(cbBuyer));
  h.buyerProxyID = std::max(0, comboData(cbBProxy));
  h.buyerReason = edBReason->text();
  h.oldBuyerID = OldBuyerID;
  h.nspRate = SaleNspRate;
  h.ndsRate = SaleNdsRate;
  return h;
}

void TfmSale::operTypeChanged() {
  const bool reserve = cbOperType->currentIndex() == 1;
  lbReserveTo->setVisible(reserve);
  edReserveTo->setVisible(reserve);
  cbWholeSale->setVisible(!reserve);
  lbSaleDate->setText(reserve ? QStringLiteral("Дата резерва") : QStringLiteral("Дата продажи"));
  // The visibility above must also be right during loading; the changes of value below must wait
  // until it ends.
  if (Loading) return;
  // A reservation carries no added tax: prices raised by it come back down.
  if (reserve && cbNsp->currentIndex() == 2) cbNsp->setCurrentIndex(0);
  // Only the tax box's availability depends on the operation type, so the user's payment choices
  // are not preset again.
  buyerTypeChanged(false);
}

void TfmSale::saleDateChanged() {
  if (SaleDateLoading || Loading) return;
  const QVariant date = saleDateValue();
  // The transit terms are counted from the sale date, so a blank date has nothing to offer.
  if (VarIsNull(date)) return;
  if (AskYesNo(QStringLiteral("Пересчитать срок действия транзитов?"), MsgKind::Information)) {
    // Changes the term of all the cars and not just the current one; showCar then brings the
    // visible editor into line.
    SetTransitDates(cars_, date.toDateTime(), OptionTransitPeriod);
    showCar();
  }
}

// The user's choice presets payment and tax. During loading it does not, and FormShow decides that
// itself with a direct call afterwards.
void TfmSale::buyerChanged() { buyerTypeChanged(!Loading); }

void TfmSale::buyerTypeChanged(bool presetValues) {
  const int buyer = comboData(cbBuyer);
  if (buyer <= 0) return;
  try {
    // Type 2 is a person; any other value is treated as an organisation.
    const bool person = GetSQLInt(QStringLiteral("SELECT P_TYPE FROM CONTRAGENTS WHERE ID=") + num(buyer)) == 2;
    const bool sale = cbOperType->currentIndex() == 0;
    // The tax box opens only for a sale to a person, and only while the label's state says the tax
    // is in use.
    cbNsp->setEnabled(person && sale && lbNsp->isEnabled());
    if (!presetValues) return;
    if (person) {
      cbMoneyType->setCurrentIndex(0);
      // For a person paying cash, an option of 1 selects item 1, while an option outside 0 to 2
      // selects 0. Changing the index fires nspChanged, which reprices the cars, so an equal value
      // is left alone.
      if (sale && cbNsp->isEnabled() && cbNsp->currentIndex() != OptionSaleCalcNSP)
        cbNsp->setCurrentIndex(OptionSaleCalcNSP >= 0 && OptionSaleCalcNSP <= 2 ? OptionSaleCalcNSP : 0);
    } else {
      cbMoneyType->setCurrentIndex(1);
      // A buyer who is not a person carries no such tax; going back to 0 fires nspChanged, which
      // applies that to the prices.
      if (cbNsp->currentIndex() != 0) cbNsp->setCurrentIndex(0);
    }
  } catch (...) {
    // The buyer's type only presets the editors.
  }
}

// The whole sum shows the money type, a prepayment shows the money type and the amount, and no
// payment or no selection shows neither. A disabled payment box hides the money type whatever its
// value.
void TfmSale::payKindChanged() {
  const int kind = comboData(cbPayKind);
  cbMoneyType->setVisible(cbPayKind->isEnabled() && (kind == PayAll || kind == PayPrepayment));
  edPrepayment->setVisible(kind == PayPrepayment);
}

void TfmSale::nspChanged() {
  if (Loading) return;
  payKindChanged();
  const int chosen = cbNsp->currentIndex();
  // Nsp remembers between calls what has been done to the prices, so the change starts from the
  // present state. The answer may differ from the choice asked for.
  const int shown = ApplyNspChoice(cars_, Nsp, chosen, cbOperType->currentIndex() == 1, SaleNspRate);
  if (shown != chosen) {
    // The box must show the mode really in force. Without the blocker, setting it would start this
    // handler again.
    const QSignalBlocker quiet(cbNsp);
    cbNsp->setCurrentIndex(shown);
  }
  showCar();
}

// The number of a strict-account blank is picked from the register, so its editor is read-only and
// the pick button works. For any other paper it is the reverse: the number is typed.
void TfmSale::propDocNameChanged() {
  const QString name = cbPropDocName->currentText();
  lbPropDocN->setText(name + QStringLiteral(" №"));
  const bool blank = name == PropDocBlankName;
  btPropDocPick->setEnabled(blank);
  edPropDocN->setReadOnly(blank);
}

// ---- the cars

void TfmSale::refreshGrid() {
  // Row i of the source is cars_[i], and SetCurrentCar relies on that. The rows take copies of
  // three values only, so edits to price, rate or blanks need no rebuilt grid. The values in
  // addRow must follow the order of the columns.
  auto source = std::make_shared<grid::MemorySource>();
  source->addColumn(QStringLiteral("MARKA_MODEL"), db::FieldKind::Text);
  source->addColumn(QStringLiteral("BODY_N"), db::FieldKind::Text);
  source->addColumn(QStringLiteral("ID"), db::FieldKind::Integer);
  for (const SaleCar& c : cars_)
    source->addRow({c.value(QStringLiteral("MARKA_MODEL")), c.value(QStringLiteral("BODY_N")), c.id()});
  source_ = source;
  gvCars->setSource(source_);
  if (!cars_.empty()) {
    gvCars->setCurrentSourceRow(0);
    // Called directly, so that showing the first car does not depend on the grid announcing the
    // row as changed.
    SetCurrentCar(0);
  } else {
    SetCurrentCar(-1);
  }
}

void TfmSale::SetCurrentCar(int index) {
  // An index outside cars_ becomes -1, which the car methods take to mean that there is no car.
  current_ = index >= 0 && index < static_cast<int>(cars_.size()) ? index : -1;
  showCar();
}

void TfmSale::showCar() {
  // Keeps the setters below from being taken for the user's edits; setting the transit date would
  // otherwise write it back to the car.
  showingCar_ = true;
  const bool has = current_ >= 0;
  // btPropDocPick is not in the list because propDocNameChanged governs it; without a car
  // blankAction returns at once.
  for (QWidget* w : std::initializer_list<QWidget*>{edPropDocN, btPropDocClear, edTransitN, btTransitPick,
                                                    btTransitClear, edTransitDate2, edSalePrice, cbSaleCurr})
    w->setEnabled(has);
  if (!has) {
    // The flag must come down on this exit too, or editorEdited would drop later edits.
    showingCar_ = false;
    return;
  }
  const SaleCar& c = cars_[current_];
  edPropDocN->setText(c.text(QStringLiteral("PROP_DOC_N")));
  edTransitN->setText(c.text(QStringLiteral("TRANSIT_N")));
  setDate(edTransitDate2, c.value(QStringLiteral("TRANSIT_DATE2")));
  SetMoneyText(edSalePrice, c.number(QStringLiteral("SALE_PRICE")));
  const int currency = c.integer(QStringLiteral("SALE_PRICE_CURR_ID"));
  {
    const QSignalBlocker quiet(cbSaleCurr);
    cbSaleCurr->clear();
    // A car with a fixed currency offers just the national one and its own. With national 1 and
    // the car's 3 the filter is id in (1,3), and two equal ids give one entry.
    if (c.integer(QStringLiteral("IS_CURR_FIXED")) == 1) {
      TdmMain::PooledQuery q(*dmMain,
                             QStringLiteral("select id, abbr from dir_curr where (id in (") + num(NationalCurrencyID) +
                                 u',' + num(currency) + QStringLiteral(")) order by is_default desc, name, id"),
                             true);
      for (q->first(); !q->eof(); q->next()) cbSaleCurr->addItem(VarToStr(q->value(1)), VarToIntDef(q->value(0)));
    } else {
      // This query is shared and was opened by the constructor. The loop moves its position, so it
      // has to start with first each time.
      db::Query& list = dmMain->qCurrList;
      for (list.first(); !list.eof(); list.next())
        cbSaleCurr->addItem(VarToStr(list.value(QStringLiteral("ABBR"))),
                            VarToIntDef(list.value(QStringLiteral("ID"))));
    }
    cbSaleCurr->setCurrentIndex(cbSaleCurr->findData(currency));
  }
  edSaleRate->setText(fmt::number(c.number(QStringLiteral("SALE_PRICE_CURR_RATE"))));
  // No currency and the national currency both need no rate, so the rate and its button are locked
  // for them.
  const bool foreign = currency != 0 && currency != NationalCurrencyID;
  edSaleRate->setEnabled(foreign);
  btRateOnDate->setEnabled(foreign);
  showingCar_ = false;
}

void TfmSale::editorEdited(const char* column, const QVariant& value) {
  // Drops the changes showCar makes itself. Edits go to the car at once, so moving to another row
  // loses nothing, and SaveSale later reads them from cars_.
  if (showingCar_ || current_ < 0) return;
  cars_[current_].set(QString::fromLatin1(column), value);
}

void TfmSale::carCurrencyChanged() {
  if (current_ < 0) return;
  SaleCar& c = cars_[current_];
  const int currency = std::max(0, comboData(cbSaleCurr));
  c.set(QStringLiteral("SALE_PRICE_CURR_ID"), currency);
  // The national currency, or none, has a rate of exactly 1. For a foreign one the rate stays as
  // it was until it is typed or taken with rateOnDate.
  if (currency == 0 || currency == NationalCurrencyID) c.set(QStringLiteral("SALE_PRICE_CURR_RATE"), 1.0);
  showCar();
}

void TfmSale::rateOnDate() {
  if (current_ < 0) return;
  const int currency = std::max(0, comboData(cbSaleCurr));
  // The handler is connected through guarded, so the exception ends there, before anything in the
  // car has changed.
  if (currency == 0) throw std::runtime_error("Валюта не указана");
  const QVariant date = saleDateValue();
  double rate = GetSQLFloat(QStringLiteral("select rate from cr_def(") + num(currency) + QStringLiteral(", ") +
                            SqlDate(date) + QStringLiteral(", ") + SqlDate(date) + u')');
  // Zero means that no rate was found for the date, and the user is asked for one. If it is still
  // zero afterwards, the car keeps its old rate.
  if (rate == 0) AskRate(currency, rate, date.toDateTime());
  if (rate != 0) {
    cars_[current_].set(QStringLiteral("SALE_PRICE_CURR_RATE"), rate);
    showCar();
  }
}

void TfmSale::blankAction(BlankKind kind, bool pick) {
  if (current_ < 0) return;
  SaleCar& c = cars_[current_];
  const bool paperIsBlank = cbPropDocName->currentText() == PropDocBlankName;
  if (pick) {
    // A picked blank belongs to the paper named now. Locking the name keeps propDocNameChanged
    // from opening a blank's number for typing.
    if (PickSaleBlank(c, kind)) cbPropDocName->setEnabled(false);
  } else if (ClearSaleBlank(c, kind, paperIsBlank)) {
    if (kind == BlankKind::Transit)
      cbPropDocName->setEnabled(false);
    else if (paperIsBlank)
      cbPropDocName->setEnabled(true);
  }
  showCar();
}

// ---- OK and Cancel

void TfmSale::frFormOK1actFormOKExecute() {
  // The editors are checked before Header reads them.
  ValidateFormEdits(this);
  SaleHeader h = Header();
  // When saving is refused the window stays open with all edits in place, and finished_ stays
  // false, so a later close still cancels.
  if (!SaveSale(h, cars_, Clock::instance().now().date())) return;
  // Must come before the footer's action, so that a sale just saved is not cancelled when the
  // window closes.
  finished_ = true;
  frFormOK1->actFormOKExecute();
}

// CancelSale is not called here: done calls it when the window closes, and Execute does so if done
// did not run.
void TfmSale::frFormOK1actFormCancelExecute() { frFormOK1->actFormCancelExecute(); }

int ExecuteSale(QWidget* parent, int currentFolder) {
  auto window = std::make_unique<TfmSale>(parent ? parent : QApplication::activeWindow());
  // The constructor does not use Folder, but FormShow does, so it is set between the two. The
  // result is the window's tag, or 0 when FormShow refused.
  window->Folder = currentFolder;
  return window->Execute();
}
