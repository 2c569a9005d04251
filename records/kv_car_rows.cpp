/*
 * Builds the two modal row editors in code and moves one row between a text record and their
 * widgets. Execute copies Record into the editors, runs the modal loop and copies back when the
 * answer is 1. Numbers and dates cross as text, so what is written on OK must be readable by the
 * same helpers at the next opening. Both dialogs keep their place in the registry under their own
 * section, read at the end of construction and written in done.
 */
#include "records/kv_car_rows.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_money_edit.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"
#include "records/kv_pay_edit.h"

namespace {

// A memo that takes no more than its limit, as the column holds.
void limitMemo(QPlainTextEdit* memo, int limit) {
  // The limit is applied after the change, so pasting works too: 300 characters pasted into an
  // empty memo with a limit of 255 leave the first 255.
  QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, limit] {
    const QString text = memo->toPlainText();
    if (text.size() <= limit) return;
    // Without the block, setPlainText would emit textChanged and enter this handler again. The new
    // text puts the cursor at the start, hence the move to the end.
    QSignalBlocker block(memo);
    memo->setPlainText(text.left(limit));
    memo->moveCursor(QTextCursor::End);
  });
}

// A maxLength of 0 keeps the widget's own limit; the money editors use it.
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// Fifteen significant digits keep a typed decimal as typed, so 0.1 becomes "0.1" without a binary
// tail. The separator is a point whatever the system locale.
QString numberText(double v) { return QString::number(v, 'g', 15); }

// With nothing stored the rectangle is invalid and the size set by the constructor stays, so this
// has to run after resize.
void restoreStoredGeometry(QWidget* w, const QString& section) {
  const QRect stored = RegistryRead(GetRegistryPath() + u'\\' + section, QStringLiteral("geometry")).toRect();
  if (stored.isValid()) w->setGeometry(stored);
}
// Must be called before QDialog::done, which hides the window: a hidden dialog stores nothing, so
// one that was not shown cannot overwrite the stored place.
void storeGeometry(QWidget* w, const QString& section) {
  if (w->isVisible()) RegistryWrite(GetRegistryPath() + u'\\' + section, QStringLiteral("geometry"), w->geometry());
}

}  // namespace

double RecordNumber(const QString& text) { return ReadEditorNumber(text); }

QDate RecordDate(const QString& text) {
  const auto d = fmt::parseDate(text.trimmed());
  return d ? *d : QDate();
}

QString RecordDateText(const QDate& date) { return date.isValid() ? fmt::date(date) : QString(); }

// ---- equipment

TfmComplectEdit::TfmComplectEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmComplectEdit"));
  setWindowTitle(QStringLiteral("Дополнительное оборудование"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edName = lineEdit(this, "edName", 255);
  edCount = new QDoubleSpinBox(this);
  edCount->setObjectName(QStringLiteral("edCount"));
  edCount->setDecimals(3);
  // The spin box rounds to three decimals and clamps to this range. A stored count outside it is
  // shown adjusted, and OK writes the adjusted value.
  edCount->setRange(0, 1e9);
  edCount->setValue(1);
  edPrice = lineEdit(this, "edPrice", 0);
  MakeMoneyEditor(edPrice);
  SetMoneyText(edPrice, 0);
  cbPresent = new QCheckBox(QStringLiteral("В наличии"), this);
  cbPresent->setObjectName(QStringLiteral("cbPresent"));
  cbPresent->setChecked(true);
  edModDate = new QDateEdit(this);
  edModDate->setObjectName(QStringLiteral("edModDate"));
  edModDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // The lowest date stands for "no date".
  edModDate->setMinimumDate(QDate(1900, 1, 1));
  // The special text replaces the date while the editor is at its minimum. It is a space because
  // an empty string would switch the feature off and show 01.01.1900.
  edModDate->setSpecialValueText(QStringLiteral(" "));
  edModDate->setCalendarPopup(true);
  edModDate->setDate(edModDate->minimumDate());
  edOldPartN = lineEdit(this, "edOldPartN", 50);
  edNewPartN = lineEdit(this, "edNewPartN", 50);
  mmComment = new QPlainTextEdit(this);
  mmComment->setObjectName(QStringLiteral("mmComment"));
  limitMemo(mmComment, 255);
  form->addRow(QStringLiteral("Название"), edName);
  form->addRow(QStringLiteral("Количество"), edCount);
  form->addRow(QStringLiteral("Цена"), edPrice);
  form->addRow(QString(), cbPresent);
  form->addRow(QStringLiteral("Дата модификации"), edModDate);
  form->addRow(QStringLiteral("Старый номер"), edOldPartN);
  form->addRow(QStringLiteral("Новый номер"), edNewPartN);
  form->addRow(QStringLiteral("Комментарий"), mmComment);
  layout->addLayout(form, 1);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
  resize(420, 360);
  restoreStoredGeometry(this, QStringLiteral("fm_complect_edit"));
}

TfmComplectEdit::~TfmComplectEdit() = default;

void TfmComplectEdit::done(int result) {
  storeGeometry(this, QStringLiteral("fm_complect_edit"));
  QDialog::done(result);
}

bool TfmComplectEdit::Execute() {
  // An empty record means a new row: the constructor's values stay, which are count 1, price 0,
  // present and no date.
  if (!Record.IsEmpty()) {
    edName->setText(Record.GetValue(QStringLiteral("name")));
    edCount->setValue(RecordNumber(Record.GetValue(QStringLiteral("parts_count"))));
    SetMoneyText(edPrice, RecordNumber(Record.GetValue(QStringLiteral("price"))));
    cbPresent->setChecked(Record.GetValue(QStringLiteral("is_present")) == QLatin1String("1"));
    const QDate d = RecordDate(Record.GetValue(QStringLiteral("mod_date")));
    // A null date goes to the minimum, which the editor shows as blank; the code after OK turns
    // that minimum back into an empty string, so "no date" survives the round trip.
    edModDate->setDate(d.isValid() ? d : edModDate->minimumDate());
    edOldPartN->setText(Record.GetValue(QStringLiteral("old_part_n")));
    edNewPartN->setText(Record.GetValue(QStringLiteral("new_part_n")));
    mmComment->setPlainText(Record.GetValue(QStringLiteral("comment")));
  }
  // Nothing has been written to Record up to here, so leaving now keeps the caller's values.
  if (ShowModal(*this) != 1) return false;
  Record.SetValue(QStringLiteral("name"), edName->text());
  Record.SetValue(QStringLiteral("parts_count"), numberText(edCount->value()));
  Record.SetValue(QStringLiteral("price"), numberText(MoneyEditorValue(edPrice)));
  Record.SetValue(QStringLiteral("is_present"), cbPresent->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  Record.SetValue(QStringLiteral("mod_date"),
                  edModDate->date() == edModDate->minimumDate() ? QString() : RecordDateText(edModDate->date()));
  Record.SetValue(QStringLiteral("old_part_n"), edOldPartN->text());
  Record.SetValue(QStringLiteral("new_part_n"), edNewPartN->text());
  Record.SetValue(QStringLiteral("comment"), mmComment->toPlainText());
  return true;
}

// ---- charge

TfmChargesEdit::TfmChargesEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmChargesEdit"));
  setWindowTitle(QStringLiteral("Расход"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edName = lineEdit(this, "edName", 255);
  edAmount = lineEdit(this, "edAmount", 0);
  MakeMoneyEditor(edAmount);
  SetMoneyText(edAmount, 0);
  cbDaily = new QCheckBox(QStringLiteral("Суточный расход"), this);
  cbDaily->setObjectName(QStringLiteral("cbDaily"));
  cbDaily->setChecked(true);
  mmComment = new QPlainTextEdit(this);
  mmComment->setObjectName(QStringLiteral("mmComment"));
  limitMemo(mmComment, 255);
  form->addRow(QStringLiteral("Название"), edName);
  form->addRow(QStringLiteral("Цена"), edAmount);
  form->addRow(QString(), cbDaily);
  form->addRow(QStringLiteral("Комментарий"), mmComment);
  layout->addLayout(form, 1);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
  resize(400, 260);
  restoreStoredGeometry(this, QStringLiteral("fm_charge_edit"));
}

TfmChargesEdit::~TfmChargesEdit() = default;

void TfmChargesEdit::done(int result) {
  // Stored before the base call for the same reason as in the equipment editor: afterwards the
  // window is no longer visible.
  storeGeometry(this, QStringLiteral("fm_charge_edit"));
  QDialog::done(result);
}

bool TfmChargesEdit::Execute() {
  // For a new charge the constructor's values stay: amount 0 and the daily box ticked. In a filled
  // record a flag other than "1" clears the box.
  if (!Record.IsEmpty()) {
    edName->setText(Record.GetValue(QStringLiteral("name")));
    SetMoneyText(edAmount, RecordNumber(Record.GetValue(QStringLiteral("amount"))));
    cbDaily->setChecked(Record.GetValue(QStringLiteral("is_daily")) == QLatin1String("1"));
    mmComment->setPlainText(Record.GetValue(QStringLiteral("comment")));
  }
  if (ShowModal(*this) != 1) return false;
  Record.SetValue(QStringLiteral("name"), edName->text());
  Record.SetValue(QStringLiteral("amount"), numberText(MoneyEditorValue(edAmount)));
  Record.SetValue(QStringLiteral("is_daily"), cbDaily->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  Record.SetValue(QStringLiteral("comment"), mmComment->toPlainText());
  return true;
}
