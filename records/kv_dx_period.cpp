/*
 * Turns a combo box, two text dates, a month list and a year box into a pair of midnight dates and
 * the tail of an SQL condition. The index of the type combo box is the state the rest hangs on: it
 * decides which inputs updateVisibility shows, which ones are checked and which ones the getters
 * read. The getters work from the widgets at each call. Month and year are written out as text and
 * go through the same parser as typed dates. Asking for a date can switch the type from month to
 * year.
 */
#include "records/kv_dx_period.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSpinBox>
#include <QTimer>

#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_ui.h"

namespace {
constexpr int kMinYear = 1930;
constexpr int kMaxYear = 2029;
// The spin box's value below its range stands for an empty year.
constexpr int kNoYear = kMinYear - 1;

// Null stands both for text that does not parse and for a parsed date that is not valid, so
// callers test one thing only. A good date is stored with the time 00:00.
QVariant dateFromText(const QString& text) {
  const auto d = fmt::parseDate(text);
  if (!d || !d->isValid()) return {};
  return QDateTime(*d, QTime(0, 0));
}
}  // namespace

// ---- the date editor

TPeriodDateEdit::TPeriodDateEdit(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(QStringLiteral("дд.мм.гггг"));
  setMaxLength(10);
}

QVariant TPeriodDateEdit::Date() const {
  const QString t = text().trimmed();
  if (t.isEmpty()) return {};
  return dateFromText(t);
}

bool TPeriodDateEdit::IsAcceptable() const {
  const QString t = text().trimmed();
  return t.isEmpty() || fmt::parseDate(t).has_value();
}

void TPeriodDateEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // Another program's window or a menu taking the focus is no leaving.
  if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
  if (!IsAcceptable()) emit leftWithWrongDate();
}

void TPeriodDateEdit::keyPressEvent(QKeyEvent* e) {
  // The base class handles the key first, so the check below sees the text as the key left it.
  QLineEdit::keyPressEvent(e);
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !IsAcceptable()) emit leftWithWrongDate();
}

bool CheckDateEditor(QLineEdit* input, const QString& field) {
  const QString text = input->text().trimmed();
  if (text.isEmpty() || fmt::parseDate(text)) return true;
  ShowError(QStringLiteral("Поле \"") + field + QStringLiteral("\" содержит неверную дату: ") + text +
            QStringLiteral("\r\n\r\nВведите дату в виде дд.мм.гггг, например 01.01.2024."));
  // Focus and selection together let the next typed character replace the wrong text.
  input->setFocus();
  input->selectAll();
  return false;
}

void TPeriodDateEdit::SetDate(const QVariant& date) {
  QDateTime dt;
  // A value that cannot be read as a date empties the editor just as Null does; the time of day of
  // a good one is dropped.
  if (VarIsNull(date) || !VarToDateTime(date, dt)) {
    clear();
    return;
  }
  setText(fmt::date(dt.date()));
}

// ---- the frame

TfrdxPeriod::TfrdxPeriod(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("frdxPeriod"));
  setMinimumSize(260, 25);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  cbPeriodType = new QComboBox(this);
  cbPeriodType->setObjectName(QStringLiteral("cbPeriodType"));
  // The order of the items has to match PeriodType, because periodType() casts the index straight
  // to the enum: index 2 is ptMonth.
  cbPeriodType->addItems({QStringLiteral("диапазон"), QStringLiteral("день"), QStringLiteral("месяц"),
                          QStringLiteral("год")});
  // Set before the signal is connected, since updateVisibility touches widgets that are created
  // further down.
  cbPeriodType->setCurrentIndex(ptRange);

  deDate1 = new TPeriodDateEdit(this);
  deDate1->setObjectName(QStringLiteral("deDate1"));
  deDate2 = new TPeriodDateEdit(this);
  deDate2->setObjectName(QStringLiteral("deDate2"));
  cbMonth = new QComboBox(this);
  cbMonth->setObjectName(QStringLiteral("cbMonth"));
  // The item index is the month minus one, so month 3 sits at index 2.
  for (int m = 1; m <= 12; ++m) cbMonth->addItem(MonthName(m));
  cbMonth->setCurrentIndex(-1);
  seYear = new QSpinBox(this);
  seYear->setObjectName(QStringLiteral("seYear"));
  seYear->setRange(kNoYear, kMaxYear);
  // Qt shows this text while the box stands at its minimum, here kNoYear. It is a space because an
  // empty string would turn the feature off and 1929 would appear.
  seYear->setSpecialValueText(QStringLiteral(" "));
  // A current year outside 1930..2029 starts the box empty.
  seYear->setValue(QDate::currentDate().year() < kMinYear || QDate::currentDate().year() > kMaxYear
                       ? kNoYear
                       : QDate::currentDate().year());

  // Two slots: the first holds the first date or the month, the second the last date; the
  // year sits in the second slot beside a month and in the first slot alone.
  layout->addWidget(cbPeriodType);
  layout->addWidget(deDate1);
  layout->addWidget(cbMonth);
  layout->addWidget(deDate2);
  layout->addWidget(seYear);
  layout->addStretch(1);

  connect(cbPeriodType, &QComboBox::currentIndexChanged, this, [this] { updateVisibility(); });
  for (TPeriodDateEdit* editor : {deDate1, deDate2})
    connect(editor, &TPeriodDateEdit::leftWithWrongDate, this, [this, editor] {
      // After the focus has moved: a message box in the middle of the move would upset it.
      QTimer::singleShot(0, this, [this, editor] {
        // By the time the timer fires, a change of type may have hidden the editor or the text may
        // have been corrected, so both are tested again.
        if (editor->isVisible() && !editor->IsAcceptable()) CheckDateEditor(editor, fieldName(editor));
      });
    });
  // Nothing has fired the signal yet, so the first arrangement is set by hand.
  updateVisibility();
}

QString TfrdxPeriod::fieldName(const TPeriodDateEdit* editor) const {
  if (editor == deDate2) return caption_ + QStringLiteral(": по");
  // The first editor serves two types, so its name follows the type chosen when the message is
  // built.
  return caption_ + (periodType() == ptDay ? QStringLiteral(": день") : QStringLiteral(": с"));
}

bool TfrdxPeriod::CheckInputs() {
  // Only the editors in use are checked; wrong text left in a hidden one does not hold the user
  // up. With two wrong dates the first one is reported and the second is not looked at.
  const PeriodType type = periodType();
  if (type == ptRange || type == ptDay)
    if (!CheckDateEditor(deDate1, fieldName(deDate1))) return false;
  if (type == ptRange)
    if (!CheckDateEditor(deDate2, fieldName(deDate2))) return false;
  return true;
}

bool TfrdxPeriod::InputsAcceptable() const {
  const PeriodType type = periodType();
  if ((type == ptRange || type == ptDay) && !deDate1->IsAcceptable()) return false;
  return type != ptRange || deDate2->IsAcceptable();
}

void TfrdxPeriod::updateVisibility() {
  const int type = cbPeriodType->currentIndex();
  // An empty selection counts as a range, the same as in periodType().
  const bool range = type == ptRange || type < 0;
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  deDate1->setVisible(range || type == ptDay);
  deDate2->setVisible(range);
  cbMonth->setVisible(type == ptMonth);
  seYear->setVisible(type == ptMonth || type == ptYear);
  // The year takes the place of the last date beside a month, of the first date alone.
  layout->removeWidget(seYear);
  // With the year taken out the indexes are 0 type, 1 first date, 2 month, 3 last date and 4 the
  // stretch; hidden widgets keep theirs. Index 1 puts the year right after the type, index 4 just
  // before the stretch.
  layout->insertWidget(type == ptYear ? 1 : 4, seYear);
}

TfrdxPeriod::PeriodType TfrdxPeriod::periodType() const {
  const int i = cbPeriodType->currentIndex();
  return i < 0 ? ptRange : static_cast<PeriodType>(i);
}

void TfrdxPeriod::SetPeriodType(PeriodType type) { cbPeriodType->setCurrentIndex(type); }
void TfrdxPeriod::SetDate1(const QVariant& date) { deDate1->SetDate(date); }
void TfrdxPeriod::SetDate2(const QVariant& date) { deDate2->SetDate(date); }
// A month outside 1..12 clears the choice: 3 selects index 2, while 0 and 13 give -1.
void TfrdxPeriod::SetMonth(int month) { cbMonth->setCurrentIndex(month >= 1 && month <= 12 ? month - 1 : -1); }
// A year such as 2035 leaves the box empty; handed to the spin box as it is, it would be clamped
// to 2029.
void TfrdxPeriod::SetYear(int year) { seYear->setValue(year >= kMinYear && year <= kMaxYear ? year : kNoYear); }
int TfrdxPeriod::Month() const { return cbMonth->currentIndex() + 1; }

// Inputs that the type hides are filled too, so a later switch of type starts from the same day.
void TfrdxPeriod::SetAllFromDate(const QDate& day, PeriodType type) {
  const QDateTime d(day, QTime(0, 0));
  SetPeriodType(type);
  SetDate1(d);
  SetDate2(d);
  SetMonth(day.month());
  SetYear(day.year());
}

void TfrdxPeriod::fallBackToYear() {
  // This changes the combo box the user sees and, through its signal, the visible inputs. Both
  // date getters call it before they read the type.
  if (periodType() == ptMonth && cbMonth->currentIndex() < 0) SetPeriodType(ptYear);
}

QVariant TfrdxPeriod::yearValue() const {
  const int y = seYear->value();
  if (y < kMinYear || y > kMaxYear) return {};
  return y;
}

QVariant TfrdxPeriod::monthFirst() const {
  const QVariant y = yearValue();
  if (VarIsNull(y)) return {};
  // Month 3 of 2024 gives "01.03.2024". A month has to be chosen, since 0 would give "01.00.2024";
  // the getters rule that out through fallBackToYear.
  return dateFromText(QStringLiteral("01.%1.%2").arg(Month(), 2, 10, QLatin1Char('0')).arg(y.toInt()));
}

QVariant TfrdxPeriod::monthLast() const {
  const QVariant y = yearValue();
  if (VarIsNull(y)) return {};
  // The calendar supplies the length: February has 29 days in 2024, hence "29.02.2024", and 28 in
  // 2023.
  const int days = QDate(y.toInt(), Month(), 1).daysInMonth();
  return dateFromText(QStringLiteral("%1.%2.%3").arg(days).arg(Month(), 2, 10, QLatin1Char('0')).arg(y.toInt()));
}

QVariant TfrdxPeriod::GetDate1() {
  fallBackToYear();
  switch (periodType()) {
    case ptRange:
    case ptDay:
      return deDate1->Date();
    case ptMonth:
      return monthFirst();
    case ptYear: {
      const QVariant y = yearValue();
      return VarIsNull(y) ? QVariant() : dateFromText(QStringLiteral("01.01.") + QString::number(y.toInt()));
    }
  }
  return {};
}

QVariant TfrdxPeriod::GetDate2() {
  fallBackToYear();
  switch (periodType()) {
    case ptRange:
      return deDate2->Date();
    case ptDay:
      // One day is a period whose ends are equal, so the last date comes from the first editor.
      return deDate1->Date();
    case ptMonth:
      return monthLast();
    case ptYear: {
      const QVariant y = yearValue();
      return VarIsNull(y) ? QVariant() : dateFromText(QStringLiteral("31.12.") + QString::number(y.toInt()));
    }
  }
  return {};
}

void TfrdxPeriod::GetConditionAndCaption(QString& caption, QString& condition) {
  const QString kNone = QStringLiteral(" IS NOT NULL");
  const auto shown = [](const QVariant& d) { return fmt::date(d.toDateTime().date()); };
  const QVariant d1 = GetDate1();  // also turns a month without a choice into the year
  const QVariant d2 = GetDate2();
  // These answers stay when the period yields no date. Text that is not a date reads as Null, so a
  // half-typed date counts as an absent one.
  condition = kNone;
  caption = QStringLiteral("-");
  switch (periodType()) {
    case ptRange:
      // BETWEEN includes both ends. With one date missing the range is open on that side and the
      // caption names only the other end.
      if (!VarIsNull(d1) && !VarIsNull(d2)) {
        condition = QStringLiteral(" BETWEEN ") + SqlDate(d1) + QStringLiteral(" AND ") + SqlDate(d2);
        caption = QStringLiteral(" с ") + shown(d1) + QStringLiteral(" по ") + shown(d2);
      } else if (!VarIsNull(d1)) {
        condition = QStringLiteral(" >= ") + SqlDate(d1);
        caption = QStringLiteral(" с ") + shown(d1);
      } else if (!VarIsNull(d2)) {
        condition = QStringLiteral(" <= ") + SqlDate(d2);
        caption = QStringLiteral("по ") + shown(d2);
      }
      break;
    case ptDay:
      if (!VarIsNull(d1)) {
        condition = QStringLiteral(" = ") + SqlDate(d1);
        caption = shown(d1);
      }
      break;
    case ptMonth:
      // Both ends hang on the year, so an empty year leaves the defaults standing even with a
      // month chosen.
      if (!VarIsNull(d1) && !VarIsNull(d2)) {
        condition = QStringLiteral(" BETWEEN ") + SqlDate(d1) + QStringLiteral(" AND ") + SqlDate(d2);
        caption = MonthName(Month()) + u' ' + QString::number(yearValue().toInt()) + QStringLiteral(" г.");
      }
      break;
    case ptYear:
      if (!VarIsNull(d1) && !VarIsNull(d2)) {
        condition = QStringLiteral(" BETWEEN ") + SqlDate(d1) + QStringLiteral(" AND ") + SqlDate(d2);
        caption = QString::number(yearValue().toInt()) + QStringLiteral(" г.");
      }
      break;
  }
}

QString TfrdxPeriod::GetCondition() {
  // The caption is built and dropped. Like the date getters, this call can switch an unchosen
  // month to the year.
  QString caption, condition;
  GetConditionAndCaption(caption, condition);
  return condition;
}
