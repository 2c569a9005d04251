/*
 * Asks for the rate of one currency on one day and writes rates into CR. Both writers open a
 * transaction and touch the currency's DIR_CURR row before they look at or change CR, so that a
 * check and the write after it act as one step. The typed text is read twice by EnteredRate:
 * FormOK refuses bad input while the window is open, and Execute takes the number once it has
 * closed. Execute then looks for a rate stored for that day and writes its own result only when
 * the check box asks for it.
 */
#include "records/kv_curr_rate.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"

namespace {
QString num(int n) { return QString::number(n); }
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\curr_rate"); }
// Cuts the time to midnight, so 09:00 and 14:35 of one day give the same key. Writes and lookups
// both go through here; a time left in on one side would make the equality on rate_date miss the
// row.
QString dayOnly(const QDateTime& day) { return SqlDate(QDateTime(day.date(), QTime(0, 0))); }

QString pairCondition(int inID, int outID, const QDateTime& day) {
  return QStringLiteral("(in_id=") + num(inID) + QStringLiteral(") and (out_id=") + num(outID) +
         QStringLiteral(") and (rate_date=") + dayOnly(day) + u')';
}

// Holds the currency's DIR_CURR row for the transaction, so that a second writer of the same
// currency waits (or fails) instead of inserting its own row beside ours.
void lockCurrency(int inID) {
  // The column is set to itself: no value changes, but the update keeps the row locked until the
  // transaction ends.
  RunSQL(QStringLiteral("update dir_curr set is_enabled=is_enabled where id=") + num(inID));
}

QString general(double v) { return QString::number(v, 'g', 15); }
}  // namespace

void StoreRate(int inID, int outID, const QDateTime& day, const QVariant& rate, const QVariant& cbRate) {
  db::Transaction tr(dmMain->dbMain);
  lockCurrency(inID);
  RunSQL(QStringLiteral("UPDATE OR INSERT INTO CR (IN_ID,OUT_ID,RATE_DATE,RATE,CB_RATE) VALUES (") + num(inID) +
         u',' + num(outID) + u',' + dayOnly(day) + u',' + SqlFloat(rate) + u',' + SqlFloat(cbRate) +
         QStringLiteral(") MATCHING (IN_ID,OUT_ID,RATE_DATE)"));
  // The lock on DIR_CURR is held up to here, so the next writer starts from the finished row.
  tr.commit();
}

void StoreWorkingRate(int inID, int outID, const QDateTime& day, double rate) {
  db::Transaction tr(dmMain->dbMain);
  lockCurrency(inID);
  // Counted after the lock: counted before it, two writers could both see 0 and both insert.
  if (GetSQLInt(QStringLiteral("select count(*) from cr where ") + pairCondition(inID, outID, day)) > 0)
    RunSQL(QStringLiteral("update cr set rate=") + SqlFloat(rate) + QStringLiteral(" where ") +
           pairCondition(inID, outID, day));
  else
    RunSQL(QStringLiteral("insert into cr(in_id, out_id, rate_date, rate, cb_rate) values(") + num(inID) +
           QStringLiteral(", ") + num(outID) + QStringLiteral(", ") + dayOnly(day) + QStringLiteral(", ") +
           SqlFloat(rate) + QStringLiteral(", 0)"));
  tr.commit();
}

TfmCurrRate::TfmCurrRate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmCurrRate"));
  setWindowTitle(QStringLiteral("Курс валюты"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  edCurr = new QLineEdit(this);
  edCurr->setObjectName(QStringLiteral("edCurr"));
  edCurr->setReadOnly(true);
  edRate = new QLineEdit(this);
  edRate->setObjectName(QStringLiteral("edRate"));
  edDate = new QLineEdit(this);
  edDate->setObjectName(QStringLiteral("edDate"));
  edDate->setReadOnly(true);
  cbSave = new QCheckBox(QStringLiteral("Сохранить в базу данных"), this);
  cbSave->setObjectName(QStringLiteral("cbSave"));
  cbSave->setChecked(RegistryRead(storageKey(), QStringLiteral("save"), true).toBool());
  form->addRow(QStringLiteral("Валюта"), edCurr);
  form->addRow(QStringLiteral("Курс"), edRate);
  form->addRow(QStringLiteral("Дата"), edDate);
  layout->addLayout(form);
  layout->addWidget(cbSave);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
  setTabOrder(edRate, cbSave);
  edRate->setFocus();
}

// Runs for OK and Cancel alike, so the state of the check box is remembered even when the rate is
// abandoned.
void TfmCurrRate::done(int result) {
  RegistryWrite(storageKey(), QStringLiteral("save"), cbSave->isChecked());
  QDialog::done(result);
}

// Writes to rate only on success; otherwise the caller's value stays as it was. The point becomes
// a comma first, so "92.5" and "92,5" read the same.
bool TfmCurrRate::EnteredRate(double& rate) const {
  QString t = edRate->text().trimmed();
  t.replace(u'.', u',');
  const auto v = fmt::parseNumber(t);
  if (!v || !std::isfinite(*v)) return false;
  rate = *v;
  return true;
}

void TfmCurrRate::FormOK() {
  double rate = 0;
  if (!EnteredRate(rate)) throw std::runtime_error(QStringLiteral("Курс не задан").toStdString());
  if (rate < 0) throw std::runtime_error(QStringLiteral("Курс не может быть отрицательным").toStdString());
  if (rate == 0) throw std::runtime_error(QStringLiteral("Курс не задан").toStdString());
  frFormOK1->actFormOKExecute();
}

// rate goes in as the proposal and comes out as the answer. After Cancel it keeps the incoming
// value, unless the user accepts a stored rate below.
bool TfmCurrRate::Execute(int currencyID, double& rate, const QDateTime& date) {
  const QString c = num(currencyID);
  edCurr->setText(GetSQLStr(QStringLiteral("select abbr from dir_curr where id=") + c) + QStringLiteral(" (") +
                  GetSQLStr(QStringLiteral("select name from dir_curr where id=") + c) + u')');
  edDate->setText(fmt::date(date.date()));
  edRate->setText(fmt::number(rate));
  bool result = false;
  if (ShowModal(*this) == 1) {
    EnteredRate(rate);
    result = true;
  }
  // Another user may have stored the day's rate while the dialog was open.
  const bool stored =
      GetSQLInt(QStringLiteral("select count(*) from cr where ") + pairCondition(currencyID, NationalCurrencyID, date)) > 0;
  // Asked after Cancel too, so a cancelled dialog can still return true. With 92.5 typed and 91
  // stored, Yes gives 91 and No keeps 92.5.
  if (stored) {
    const QString d = dayOnly(date);
    const double storedRate =
        GetSQLFloat(QStringLiteral("select rate from cr_def(") + c + QStringLiteral(", ") + d + QStringLiteral(", ") + d + u')');
    if (AskYesNo(QStringLiteral("Курс валюты уже указан и сохранён другим\r\nпользователем.\r\n\r\nСохраненный курс: ") +
                 general(storedRate) + QStringLiteral("\r\n") + QStringLiteral("Ваш курс: ") + general(rate) +
                 QStringLiteral("\r\n\r\n") + QStringLiteral("Использовать сохранённый курс?"))) {
      rate = storedRate;
      result = true;
    }
  }
  // After No this overwrites the stored working rate with the user's; after Yes it writes the
  // stored value back. The official rate of an existing row is untouched either way.
  if (result && cbSave->isChecked()) StoreWorkingRate(currencyID, NationalCurrencyID, date, rate);
  return result;
}

bool AskCurrRate(int currencyID, double& rate, const QDateTime& date) {
  // Freed on every path, an exception inside included.
  auto window = std::make_unique<TfmCurrRate>(QApplication::activeWindow());
  return window->Execute(currencyID, rate, date);
}
