/*
 * Splits a total into dated payments and lets the user correct them in a table before they are
 * handed back. RunPaymentSeries drives the window: Preset, then Execute, then Result. The
 * calculate button turns the fields into a PaymentSeriesInput, ComputePaymentSeries makes the rows
 * or throws a refusal, and showRows replaces the table. From then on the table is what counts:
 * Result reads the rows from it and not from the fields above. Code that changes the table with
 * its signals blocked has to call tableChanged afterwards.
 */
#include "records/kv_pay_series.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cfenv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_money_edit.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_main_payments.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "records/kv_launchers.h"
#include "records/kv_pay_edit.h"

namespace {
// Carries a message for the user as an exception; btCalcClick catches it and shows the text. The
// conversions on both sides use UTF-8, so Cyrillic text survives.
[[noreturn]] void refuse(const QString& text) { throw std::runtime_error(text.toStdString()); }
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\payschedseries"); }
// The column numbers tie the delegate to the table; the header labels in the constructor follow
// the same order.
enum { colDate = 0, colSumm = 1, colPayed = 2 };
const QString kNothingOwed =
    QStringLiteral("Покупатель ничего не должен: его платежи уже покрывают цену продажи автомобиля.");

// Dates and amounts of the rows in the program's own forms, shown and edited.
class SeriesDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The form is chosen by the type of the value, not by the column. Cells must therefore hold a
  // real QDate or double, as setRow and setModelData store them; a text would be shown as it is.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    if (value.typeId() == QMetaType::QDate) return fmt::date(value.toDate());
    if (value.typeId() == QMetaType::Double) return fmt::money(value.toDouble());
    return QStyledItemDelegate::displayText(value, locale);
  }
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() == colSumm) option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }
  // Dates get a calendar editor and amounts a money editor. setEditorData and setModelData later
  // recognise the column by the class of the editor made here, so a new kind of editor needs a
  // branch in all three.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() == colDate) {
      auto* e = new QDateEdit(parent);
      e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
      e->setCalendarPopup(true);
      return e;
    }
    if (index.column() == colSumm) {
      auto* e = new QLineEdit(parent);
      MakeMoneyEditor(e);
      return e;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* e = qobject_cast<QDateEdit*>(editor)) return e->setDate(index.data(Qt::EditRole).toDate());
    if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      // Typing replaces the amount, as in any cell.
      SetMoneyText(e, index.data(Qt::EditRole).toDouble());
      e->selectAll();
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  // Writing to the model makes the table emit itemChanged, which re-sorts after a date and renews
  // the totals. Amounts are rounded to money before they are stored.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* e = qobject_cast<QDateEdit*>(editor)) {
      model->setData(index, e->date(), Qt::EditRole);
      return;
    }
    if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      // A text that is no amount leaves the amount as it was.
      if (const auto v = fmt::parseAmount(e->text())) model->setData(index, RoundMoney(*v), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
};
}  // namespace

// Works on its input alone, without the window or the database, and reports unusable values by
// throwing through refuse. Basis 1 derives the periodic amount from the number of payments; any
// other basis takes it as given. Full periodic payments are then laid out until less than one is
// left, and separateRemainder decides where that rest goes.
std::vector<PaymentSeriesRow> ComputePaymentSeries(const PaymentSeriesInput& in, const QDate& earliest,
                                                   const QDate& latest) {
  // Both limits are allowed dates themselves. An invalid earliest date means no lower limit.
  if (!in.start.isValid() || (earliest.isValid() && in.start < earliest) || in.start > latest)
    refuse(QStringLiteral("Неверная дата начала серии"));
  // A total below zero would be spread as negative payments, or refused as a first payment
  // above it, which is not what is wrong.
  if (!std::isfinite(in.total) || in.total <= 0) refuse(QStringLiteral("Неверное значение общей суммы"));
  // A first payment equal to the total is accepted: 500 of 500 with a periodic amount of 100
  // leaves no rest and gives a single row.
  if (!std::isfinite(in.first) || in.first > in.total)
    refuse(QStringLiteral("Неверное значение первого взноса\r\n\r\nПервый взнос не может превышать общую сумму"));
  // A negative first payment would be counted out of the periodic amount without a row of its own.
  if (in.first < 0) refuse(QStringLiteral("Неверное значение первого взноса"));
  // A period below one month counts as one, otherwise the payments would share a date or run
  // backwards.
  const int period = in.period < 1 ? 1 : in.period;
  long double s = 0;
  if (in.basis == 1) {
    int n = in.count;
    if (n == 0) refuse(QStringLiteral("Неверное значение количества проплат"));
    // The count includes the first payment, so only the others share what is left.
    if (in.first > 0) --n;
    // One payment that is the first payment leaves nothing to divide by.
    if (n <= 0) refuse(QStringLiteral("Неверное значение количества проплат\r\n\r\nПервый взнос - одна из оплат"));
    // A total of 1000 with a first payment of 100 and a count of 4 gives 900 / 3 = 300.
    s = (static_cast<long double>(in.total) - in.first) / n;
    // nearbyint follows the thread's current rounding mode, so nearest is set for this step and
    // the previous mode put back. 100 in 3 payments gives 33.33; the missing 0.01 is left for the
    // remainder.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    s = std::nearbyint(s * 100) / 100;
    std::fesetround(mode);
  } else {
    // A given periodic amount is used as entered. Zero is refused here, a negative one below when
    // there is a rest to pay.
    s = in.periodic;
    if (s == 0 || !std::isfinite(static_cast<double>(s)))
      refuse(QStringLiteral("Неверное значение суммы период. взноса"));
  }
  long double r = in.total;
  if (in.first > 0) r -= in.first;
  // A periodic amount of zero or less would never use up the rest.
  if (s <= 0 && r > 0) refuse(QStringLiteral("Неверное значение суммы период. взноса"));
  // Catches a tiny periodic amount before any rows are built. Testing s > 0 first also keeps the
  // division from a zero, which is possible when the first payment covers the whole total.
  if (s > 0 && r / s > MaxPaymentSeriesRows)
    refuse(QStringLiteral("Слишком много платежей: больше %1").arg(MaxPaymentSeriesRows));

  std::vector<PaymentSeriesRow> rows;
  int i = 1;
  // The first payment falls on the start date and is marked paid. Moving i to 2 puts the next
  // payment one period later.
  if (in.first > 0) {
    rows.push_back({in.start, in.first, 1});
    ++i;
  }
  // Each date is counted from the start and not from the row before. Monthly from 31 January 2024
  // this gives 29 February and then 31 March; stepping from row to row would stay on the 29th.
  const auto dateOf = [&](int index) { return in.start.addMonths((index - 1) * period); };
  while (s > 0 && r >= s) {
    // The estimate above leaves out the first payment's row, so the limit is checked again on the
    // actual number of rows.
    if (static_cast<int>(rows.size()) >= MaxPaymentSeriesRows)
      refuse(QStringLiteral("Слишком много платежей: больше %1").arg(MaxPaymentSeriesRows));
    // Only payment number 1 is marked paid, which happens here when there is no separate first
    // payment.
    rows.push_back({dateOf(i), static_cast<double>(s), i == 1 ? 1 : 0});
    r -= s;
    ++i;
  }
  // For 100 in 3 payments three rows of 33.33 leave 0.01. As a separate remainder it becomes a
  // fourth row one period later, otherwise the third row becomes 33.34.
  if (r > 0) {
    // With no row to add to, the rest always gets its own: a total of 50 with a periodic amount of
    // 100 gives one payment of 50 on the start date, marked paid.
    if (in.separateRemainder || rows.empty())
      rows.push_back({dateOf(i), static_cast<double>(r), i == 1 ? 1 : 0});
    else
      rows.back().pay_summ = static_cast<double>(static_cast<long double>(rows.back().pay_summ) + r);
  }
  return rows;
}

// ---- the window

TfmPaySeries::TfmPaySeries(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPaySeries"));
  setWindowTitle(QStringLiteral("Добавить серию платежей"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  pnHelp = MakeHelpPanel(QStringLiteral("Серия платежей покупателя: задайте сумму, начало и число оплат или "
                                        "периодический взнос и нажмите «Рассчитать»."),
                         this);
  layout->addWidget(pnHelp);
  auto* form = new QFormLayout();
  auto line = [this](const char* name, const QString& text = {}) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  edStart = new QDateEdit(this);
  edStart->setObjectName(QStringLiteral("edStart"));
  edStart->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  edStart->setCalendarPopup(true);
  sePeriod = new QSpinBox(this);
  sePeriod->setObjectName(QStringLiteral("sePeriod"));
  sePeriod->setRange(1, 12);
  sePeriod->setSuffix(QStringLiteral(" мес."));
  edTotal = line("edTotal", QStringLiteral("0"));
  edFirst = line("edFirst", QStringLiteral("0"));
  cbBasis = new QComboBox(this);
  cbBasis->setObjectName(QStringLiteral("cbBasis"));
  // The order matters: the index goes into PaymentSeriesInput as the basis, and
  // ComputePaymentSeries and basisChanged take 1 as the number of payments.
  cbBasis->addItems({QStringLiteral("Период. взнос"), QStringLiteral("Кол-во оплат")});
  seCount = new QSpinBox(this);
  seCount->setObjectName(QStringLiteral("seCount"));
  seCount->setRange(1, 100);
  edPeriodic = line("edPeriodic", QStringLiteral("0"));
  auto* basisRow = new QHBoxLayout();
  basisRow->addWidget(cbBasis);
  basisRow->addWidget(seCount);
  basisRow->addWidget(edPeriodic);
  cbSeparate = new QCheckBox(QStringLiteral("Остаток - отдельно"), this);
  cbSeparate->setObjectName(QStringLiteral("cbSeparate"));
  cbSeparate->setChecked(true);
  cbMoneyType = new QComboBox(this);
  cbMoneyType->setObjectName(QStringLiteral("cbMoneyType"));
  // The index of the entry is returned as the series' moneyType, so the order of these texts is
  // part of the stored meaning.
  cbMoneyType->addItems({QStringLiteral("наличный расчет"), QStringLiteral("безналичный расчет"),
                         QStringLiteral("расчет векселем"), QStringLiteral("прочие расчеты")});
  cbCurr = new QComboBox(this);
  cbCurr->setObjectName(QStringLiteral("cbCurr"));
  btCurr = new QToolButton(this);
  btCurr->setObjectName(QStringLiteral("btCurr"));
  btCurr->setText(QStringLiteral("..."));
  auto* currRow = new QHBoxLayout();
  currRow->addWidget(cbCurr, 1);
  currRow->addWidget(btCurr);
  for (QLineEdit* amount : {edTotal, edFirst, edPeriodic}) {
    MakeMoneyEditor(amount);
    SetMoneyText(amount, 0);
  }
  edRate = line("edRate", QStringLiteral("0"));
  // The rate stays closed until currencyChanged finds a currency other than the national one.
  edRate->setEnabled(false);
  form->addRow(QStringLiteral("Начало"), edStart);
  form->addRow(QStringLiteral("Период"), sePeriod);
  form->addRow(QStringLiteral("Общая сумма"), edTotal);
  form->addRow(QStringLiteral("Первый взнос"), edFirst);
  form->addRow(QString(), basisRow);
  form->addRow(QString(), cbSeparate);
  form->addRow(QStringLiteral("Вид оплаты"), cbMoneyType);
  form->addRow(QStringLiteral("Валюта"), currRow);
  form->addRow(QStringLiteral("Курс валюты"), edRate);
  layout->addLayout(form);
  btCalc = new QPushButton(QStringLiteral("Рассчитать"), this);
  btCalc->setObjectName(QStringLiteral("btCalc"));
  // An auto-default button could answer Enter pressed in a field, and a new calculation replaces
  // rows corrected by hand.
  btCalc->setAutoDefault(false);
  layout->addWidget(btCalc);

  // The rows are edited in place, a thing the shared grid does not do.
  tSeries = new QTableWidget(0, 3, this);
  tSeries->setObjectName(QStringLiteral("tSeries"));
  tSeries->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Сумма"), QStringLiteral("Оплачено")});
  tSeries->verticalHeader()->hide();
  tSeries->horizontalHeader()->setStretchLastSection(true);
  // The view does not own its delegate, so the table is made its parent to free it.
  tSeries->setItemDelegate(new SeriesDelegate(tSeries));
  tSeries->setSelectionBehavior(QAbstractItemView::SelectRows);
  tSeries->setSelectionMode(QAbstractItemView::SingleSelection);
  tSeries->setColumnWidth(colDate, 110);
  tSeries->setColumnWidth(colSumm, 140);
  // Lets eventFilter add the Insert and Ctrl+Delete keys to the table.
  tSeries->installEventFilter(this);
  layout->addWidget(tSeries, 1);
  auto* rowButtons = new QHBoxLayout();
  btAddRow = new QPushButton(QStringLiteral("Добавить строку"), this);
  btAddRow->setObjectName(QStringLiteral("btAddRow"));
  btAddRow->setAutoDefault(false);
  btAddRow->setToolTip(QStringLiteral("Insert"));
  btDelRow = new QPushButton(QStringLiteral("Удалить строку"), this);
  btDelRow->setObjectName(QStringLiteral("btDelRow"));
  btDelRow->setAutoDefault(false);
  btDelRow->setToolTip(QStringLiteral("Ctrl+Delete"));
  rowButtons->addWidget(btAddRow);
  rowButtons->addWidget(btDelRow);
  rowButtons->addStretch(1);
  layout->addLayout(rowButtons);
  auto* footer = new QHBoxLayout();
  lbCount = new QLabel(QStringLiteral("Кол-во: 0"), this);
  lbCount->setObjectName(QStringLiteral("lbCount"));
  lbSum = new QLabel(FormatMoney(0), this);
  lbSum->setObjectName(QStringLiteral("lbSum"));
  footer->addWidget(lbCount);
  footer->addStretch(1);
  footer->addWidget(lbSum);
  layout->addLayout(footer);

  frFormOK1 = new TfrFormOK(this);
  // The footer's OK runs the checks of FormOK first; FormOK itself then calls the footer's action.
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->setHelpHandler([this] { ShowHelpText(pnHelp->text()); });
  // There is nothing to accept before a row exists; tableChanged opens and closes the button from
  // here on.
  frFormOK1->actFormOK->setEnabled(false);
  layout->addWidget(frFormOK1);

  connect(btCalc, &QPushButton::clicked, this, [this] { Guarded([this] { btCalcClick(); }); });
  connect(cbBasis, &QComboBox::currentIndexChanged, this, [this] { basisChanged(); });
  connect(cbCurr, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { currencyChanged(); }); });
  connect(btCurr, &QToolButton::clicked, this, [this] {
    Guarded([this] {
      // An id of 0 means no currency was chosen and leaves the list as it is. Otherwise the list
      // is read anew with the chosen one selected.
      const int id = ChooseCurrency();
      if (id != 0) fillCurrencies(id);
    });
  });
  // Reacts to edits made in the cells. setRow and keepDateOrder block the table's signals, so
  // neither comes back here while it is changing items.
  connect(tSeries, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == colDate) keepDateOrder(item->row());
    tableChanged();
  });
  connect(btAddRow, &QPushButton::clicked, this, [this] { AddRow(); });
  connect(btDelRow, &QPushButton::clicked, this, [this] { DeleteRow(); });

  cbBasis->setCurrentIndex(1);
  basisChanged();
  // The last used count and period come back, or 12 monthly payments at first. The spin boxes hold
  // stored values within their ranges.
  seCount->setValue(RegistryRead(storageKey(), QStringLiteral("count"), 12).toInt());
  sePeriod->setValue(RegistryRead(storageKey(), QStringLiteral("period"), 1).toInt());
  lbOwed = new QLabel(kNothingOwed, this);
  lbOwed->setObjectName(QStringLiteral("lbOwed"));
  lbOwed->setWordWrap(true);
  lbOwed->setStyleSheet(QStringLiteral("color: #B00000"));
  lbOwed->hide();
  form->insertRow(3, QString(), lbOwed);  // under the total it explains
  resize(480, 680);  // room for a year of monthly rows
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
}

TfmPaySeries::~TfmPaySeries() = default;

// The count and period are remembered however the window is closed, with OK or without. The
// geometry is taken only while the window is visible.
void TfmPaySeries::done(int result) {
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  RegistryWrite(storageKey(), QStringLiteral("count"), seCount->value());
  RegistryWrite(storageKey(), QStringLiteral("period"), sePeriod->value());
  QDialog::done(result);
}

// Reads the currencies into the combo box with their ids as item data and selects the given one.
// An id of 0 that is not in the list leaves nothing selected.
void TfmPaySeries::fillCurrencies(int selectID) {
  // Clearing and filling would otherwise fire currencyChanged, and a rate query with it, for
  // passing selections. It is called once at the end instead.
  const QSignalBlocker quiet(cbCurr);
  cbCurr->clear();
  const IdStrings list = dmMain->GetLookupList(QStringLiteral("DIR_CURR"), QStringLiteral("ABBR"), true);
  for (int i = 0; i < list.count(); ++i) cbCurr->addItem(list.strings[i], list.ids[i]);
  // A currency the lookup list does not bring is added by its abbreviation, so the preset currency
  // can still be shown and returned.
  if (cbCurr->findData(selectID) < 0 && selectID != 0)
    cbCurr->addItem(GetSQLStr(QStringLiteral("select abbr from dir_curr where id=") + QString::number(selectID)),
                    selectID);
  cbCurr->setCurrentIndex(cbCurr->findData(selectID));
  currencyChanged();
}

// Fetches the rate of the chosen currency to the national one for the start date. With no rate
// found the field is left empty, and FormOK then asks for one if the field is open.
void TfmPaySeries::currencyChanged() {
  if (cbCurr->currentIndex() < 0) return;
  const int currency = cbCurr->currentData().toInt();
  const QDateTime start(edStart->date(), QTime(0, 0));
  QVariant v;
  GetSQLValue(QStringLiteral("select rate from ") + RateProcName() + u'(' + QString::number(currency) + u',' +
                  QString::number(NationalCurrencyID) + u',' + SqlDate(start) + u',' + SqlDate(start) + u')',
              v);
  edRate->setText(VarIsNull(v) ? QString() : fmt::number(VarToFloatDef(v)));
  // The national currency needs no rate of its own: the field is closed, and FormOK puts 1 into
  // it.
  edRate->setEnabled(currency != NationalCurrencyID);
}

void TfmPaySeries::basisChanged() {
  const bool count = cbBasis->currentIndex() == 1;
  seCount->setVisible(count);
  edPeriodic->setVisible(!count);
}

// Must run before Execute. The start date is set first because filling the currencies at the end
// looks up the rate for that date.
void TfmPaySeries::Preset(const QDateTime& start, double total, int currencyID) {
  edStart->setDate(start.date());
  // Payments that cover the price leave nothing to spread: the total starts at 0, never
  // below, and the window says why.
  const double owed = RoundMoney(total);
  // The flag outlives this call: btCalcClick uses it to explain a total that is still zero. The
  // user may type a positive total and calculate all the same.
  nothingOwed_ = !(owed > 0);
  lbOwed->setVisible(nothingOwed_);
  SetMoneyText(edTotal, nothingOwed_ ? 0 : owed);
  fillCurrencies(currencyID);
}

// An amount that cannot be read arrives as 0. For the total that leads to a refusal, for the first
// payment it means there is none.
PaymentSeriesInput TfmPaySeries::Input() const {
  PaymentSeriesInput in;
  in.start = edStart->date();
  in.period = sePeriod->value();
  in.total = ReadEditorNumber(edTotal->text());
  in.first = ReadEditorNumber(edFirst->text());
  in.basis = cbBasis->currentIndex();
  in.count = seCount->value();
  in.periodic = ReadEditorNumber(edPeriodic->text());
  in.separateRemainder = cbSeparate->isChecked();
  return in;
}

// A refusal is shown and leaves the present rows alone; only a successful calculation replaces the
// table, including rows corrected by hand.
void TfmPaySeries::btCalcClick() {
  // The date is read back into its editor, as typed.
  edStart->setDate(edStart->date());
  std::vector<PaymentSeriesRow> rows;
  try {
    // The earliest arrival date of a car is the lower limit for the start. With no such date the
    // result is invalid and ComputePaymentSeries skips that limit.
    const QDateTime earliest = [] {
      QVariant v;
      GetSQLValue(QStringLiteral("SELECT MIN(IN_DATE) FROM MAINBASE"), v);
      QDateTime d;
      return !VarIsNull(v) && VarToDateTime(v, d) ? d : QDateTime();
    }();
    const PaymentSeriesInput in = Input();
    // Comes before the general check of the total, so the message can name the reason: the buyer
    // owes nothing.
    if (nothingOwed_ && !(in.total > 0))
      refuse(QStringLiteral("Неверное значение общей суммы\r\n\r\n") + kNothingOwed);
    // The start may lie at most 3650 days, about ten years, after today.
    rows = ComputePaymentSeries(in, earliest.date(), QDate::currentDate().addDays(3650));
  } catch (const std::runtime_error& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  showRows(rows);
}

void TfmPaySeries::showRows(const std::vector<PaymentSeriesRow>& rows) {
  {
    // The inner block ends the silence before tableChanged, and the totals are computed once
    // instead of per cell.
    const QSignalBlocker quiet(tSeries);
    tSeries->setRowCount(0);
    for (const PaymentSeriesRow& row : rows) setRow(tSeries->rowCount(), row);
  }
  tableChanged();
}

// Fills an existing row or, when r is past the end, a new one. It stays silent, so the caller has
// to see to the date order and the totals.
void TfmPaySeries::setRow(int r, const PaymentSeriesRow& row) {
  const QSignalBlocker quiet(tSeries);
  if (r >= tSeries->rowCount()) tSeries->insertRow(r);
  auto* date = new QTableWidgetItem;
  // Stored as a date and not as text, so sorting goes by time: as text 01.02.2025 would come
  // before 15.01.2025.
  date->setData(Qt::EditRole, row.pay_date);
  tSeries->setItem(r, colDate, date);
  auto* summ = new QTableWidgetItem;
  summ->setData(Qt::EditRole, row.pay_summ);
  tSeries->setItem(r, colSumm, summ);
  auto* payed = new QTableWidgetItem;
  // Without the editable flag the cell opens no text editor; the user can only tick it.
  payed->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  payed->setCheckState(row.is_payed != 0 ? Qt::Checked : Qt::Unchecked);
  tSeries->setItem(r, colPayed, payed);
}

void TfmPaySeries::keepDateOrder(int row) {
  // The table stays in date order, as the payments will be listed; the row the user changed
  // stays current where it lands.
  QTableWidgetItem* moved = tSeries->item(row, colDate);
  const QSignalBlocker quiet(tSeries);
  // Sorting moves the items themselves, so the pointer taken before still leads to the changed
  // row, while its row number may now belong to another.
  tSeries->sortItems(colDate, Qt::AscendingOrder);
  if (moved) tSeries->setCurrentItem(moved);
}

void TfmPaySeries::AddRow() {
  // One period after the last row, or the start of the series in an empty table.
  PaymentSeriesRow row;
  const int n = tSeries->rowCount();
  const QTableWidgetItem* last = n > 0 ? tSeries->item(n - 1, colDate) : nullptr;
  // With the last row on 15 March and a period of 2 months the new row gets 15 May. The table is
  // in date order, so the last row is also the latest.
  row.pay_date = last ? last->data(Qt::EditRole).toDate().addMonths(sePeriod->value()) : edStart->date();
  setRow(n, row);
  // setRow has blocked the signals, so the order and the totals are brought up to date by hand.
  keepDateOrder(n);
  tableChanged();
  tSeries->setFocus();
  // The row is taken from the current cell, which keepDateOrder has set, and not from n, since
  // sorting may have moved it. Its amount then opens for typing.
  QTableWidgetItem* summ = tSeries->item(tSeries->currentRow(), colSumm);
  tSeries->setCurrentItem(summ);
  tSeries->editItem(summ);
}

void TfmPaySeries::DeleteRow() {
  const int r = tSeries->currentRow();
  if (r < 0) return;
  tSeries->removeRow(r);
  // The row that moved up becomes current, or the new last one: deleting row 4 of 0 to 4 leaves
  // four rows and selects min(4, 3) = 3. Repeated deletes therefore work without a new click.
  if (tSeries->rowCount() > 0) tSeries->setCurrentCell(std::min(r, tSeries->rowCount() - 1), colDate);
  tableChanged();
}

bool TfmPaySeries::eventFilter(QObject* watched, QEvent* event) {
  // The keys reach the table itself only while no cell is being edited.
  if (watched == tSeries && event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Insert && k->modifiers() == Qt::NoModifier) {
      AddRow();
      // Returning true keeps the table from handling the key as well. The modifiers must match
      // exactly, so a plain Delete passes through.
      return true;
    }
    if (k->key() == Qt::Key_Delete && k->modifiers() == Qt::ControlModifier) {
      DeleteRow();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Derives the count, the sum and the state of both buttons from the rows. Any change made with
// signals blocked has to end here, or OK could stay closed over a filled table.
void TfmPaySeries::tableChanged() {
  double sum = 0;
  for (int r = 0; r < tSeries->rowCount(); ++r)
    if (auto* it = tSeries->item(r, colSumm)) sum += it->data(Qt::EditRole).toDouble();
  lbCount->setText(QStringLiteral("Кол-во: ") + QString::number(tSeries->rowCount()));
  lbSum->setText(FormatMoney(sum));
  frFormOK1->actFormOK->setEnabled(tSeries->rowCount() > 0);
  btDelRow->setEnabled(tSeries->rowCount() > 0);
}

// Collects what the window holds now, hand-made changes included. It only reads, so FormOK uses it
// for the checks and RunPaymentSeries again after the close.
PaymentSeries TfmPaySeries::Result() const {
  PaymentSeries s;
  s.moneyType = cbMoneyType->currentIndex();
  // A currency of 0 stands for none selected.
  s.currencyID = cbCurr->currentIndex() < 0 ? 0 : cbCurr->currentData().toInt();
  s.rate = ReadEditorNumber(edRate->text());
  for (int r = 0; r < tSeries->rowCount(); ++r) {
    PaymentSeriesRow row;
    if (auto* it = tSeries->item(r, colDate)) row.pay_date = it->data(Qt::EditRole).toDate();
    if (auto* it = tSeries->item(r, colSumm)) row.pay_summ = it->data(Qt::EditRole).toDouble();
    if (auto* it = tSeries->item(r, colPayed)) row.is_payed = it->checkState() == Qt::Checked ? 1 : 0;
    s.rows.push_back(row);
  }
  return s;
}

void TfmPaySeries::FormOK() {
  // An amount still being typed in a cell (OK by Ctrl+Enter) counts as the row's: leaving its
  // editor hands the text to the row.
  if (QWidget* editing = QApplication::focusWidget(); editing && tSeries->viewport()->isAncestorOf(editing))
    editing->clearFocus();
  // Read after the open cell has given up its text, otherwise the check would see the old amount.
  const PaymentSeries series = Result();
  // A negative index means no row lacks an amount. Otherwise the window stays open for the
  // correction.
  if (const int bad = FirstRowWithoutAmount(series); bad >= 0) {
    // The row is shown current, its amount ready to be typed.
    tSeries->setFocus();
    tSeries->setCurrentCell(bad, colSumm);
    tSeries->scrollToItem(tSeries->item(bad, colSumm));
    ShowError(MissingAmountText(series.rows[static_cast<std::size_t>(bad)]));
    return;
  }
  // Written into the field itself, because RunPaymentSeries reads the rate from there after the
  // window has closed.
  if (!edRate->isEnabled()) edRate->setText(QStringLiteral("1"));
  if (edRate->text().trimmed().isEmpty()) {
    ShowError(QStringLiteral("Введите курс валюты"));
    return;
  }
  // Reached only when all checks have passed; each refusal above returns before it.
  frFormOK1->actFormOKExecute();
}

// 1 is the value of QDialog::Accepted, so any other way of closing counts as a cancel.
bool TfmPaySeries::Execute() { return ShowModal(*this) == 1; }

// On a cancel the caller's series is left untouched. The result is copied out while the window
// still exists, as its rows live in the table's items.
bool RunPaymentSeries(const QDateTime& start, double total, int currencyID, PaymentSeries& series) {
  auto window = std::make_unique<TfmPaySeries>(QApplication::activeWindow());
  window->Preset(start, total, currencyID);
  if (!window->Execute()) return false;
  series = window->Result();
  return true;
}
