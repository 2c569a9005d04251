/*
 * Adapts the general directory window TfmDirRows to the table dir_charges. Kind describes the
 * table, its columns and the window's texts, and the overrides supply the edit dialog and the
 * insert and update statements. A TubXMLRecord carries one charge between them as text: the dialog
 * reads it, writes it back on OK, and the SQL builders turn it into a statement. Flags travel in
 * it as "1" or "0", and the amount stays as typed until the SQL is built.
 */
#include "records/kv_dir_charges.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_classes.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"

namespace {
// A flag is set only by the text "1".
QString flag(TubXMLRecord& r, const char* name) { return SqlBool(r.GetValue(QString::fromLatin1(name)) == QLatin1String("1")); }
}  // namespace

// The description is built at the first call and lives until the program ends, so references to it
// stay valid. Being static, the method can be called in the constructor's initializer, before the
// window itself exists.
const DirRowsKind& TfmDirCharges::Kind() {
  using K = db::FieldKind;
  // The values are positional and must follow the member order of DirRowsKind. The seven captions
  // match the seven fields one to one; the later lists refer to fields by name. The text length
  // 255 is also the limit of the name and comment editors.
  static const DirRowsKind kind{
      QStringLiteral("fmDirCharges"),
      QStringLiteral("Справочник расходов"),
      QStringLiteral("dir_charges"),
      QStringLiteral("select *\rfrom dir_charges\rorder by id"),
      QStringLiteral("dir_charges"),
      {{QStringLiteral("ID"), K::Integer, 0},
       {QStringLiteral("NAME"), K::Text, 255},
       {QStringLiteral("IS_DAILY"), K::Integer, 0},
       {QStringLiteral("IS_AUTO"), K::Integer, 0},
       {QStringLiteral("AMOUNT"), K::Float, 0},
       {QStringLiteral("COMMENT"), K::Text, 255},
       {QStringLiteral("MARK"), K::Integer, 0}},
      {QStringLiteral("Код"), QStringLiteral("Название"), QStringLiteral("Суточный"),
       QStringLiteral("Добавлять автоматически"), QStringLiteral("Сумма"), QStringLiteral("Комментарий"),
       QStringLiteral("Отметка")},
      {QStringLiteral("MARK"), QStringLiteral("NAME"), QStringLiteral("IS_DAILY"), QStringLiteral("AMOUNT"),
       QStringLiteral("IS_AUTO"), QStringLiteral("COMMENT")},
      {QStringLiteral("IS_DAILY"), QStringLiteral("IS_AUTO")},
      {QStringLiteral("AMOUNT")},
      false,
      QStringLiteral("Список расходов пуст"),
      QStringLiteral("Удалить данный расход из справочника?"),
      QStringLiteral("<b>Справочник расходов</b><br>Расходы с отметкой \"Добавлять автоматически\" добавляются "
                     "к каждому новому автомобилю сами.")};
  return kind;
}

TfmDirCharges::TfmDirCharges(QWidget* parent) : TfmDirRows(Kind(), parent) {}

// The dialog lives for this one call; its result survives in the record.
bool TfmDirCharges::runEditDialog(TubXMLRecord& record) {
  TfmDirChargesEdit dialog(this);
  return dialog.Execute(record);
}

// The values must keep the order of the column list, where the amount comes last. MARK is not
// listed, so a new row gets that column's default.
QString TfmDirCharges::insertSql(int id, TubXMLRecord& r) {
  return QStringLiteral("insert into dir_charges(id, name, is_daily, is_auto, comment, amount)\rvalues(") + SqlInt(id) +
         QStringLiteral(", ") + SqlStr(r.GetValue(QStringLiteral("name"))) + QStringLiteral(", ") + flag(r, "is_daily") +
         QStringLiteral(", ") + flag(r, "is_auto") + QStringLiteral(", ") + SqlStr(r.GetValue(QStringLiteral("comment"))) +
         QStringLiteral(", ") + SqlFloat(VarToFloatLoose(r.GetValue(QStringLiteral("amount")))) + u')';
}

// MARK is not among the assignments, so saving an edited charge leaves its mark as it was.
QString TfmDirCharges::updateSql(int id, TubXMLRecord& r) {
  return QStringLiteral("update dir_charges set\rname=") + SqlStr(r.GetValue(QStringLiteral("name"))) +
         QStringLiteral(",\ris_daily=") + flag(r, "is_daily") + QStringLiteral(",\ris_auto=") + flag(r, "is_auto") +
         QStringLiteral(",\ramount=") + SqlFloat(VarToFloatLoose(r.GetValue(QStringLiteral("amount")))) +
         QStringLiteral(",\rcomment=") + SqlStr(r.GetValue(QStringLiteral("comment"))) + QStringLiteral("\rwhere id=") +
         SqlInt(id);
}

TfmDirChargesEdit::TfmDirChargesEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDirChargesEdit"));
  setWindowTitle(QStringLiteral("Расход"));
  setProperty("tag", 0);
  // The stored place may lie on a screen no longer there.
  new TubWindowState(this);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setMaxLength(255);
  cbDaily = new QCheckBox(QStringLiteral("Суточный расход"), this);
  cbDaily->setObjectName(QStringLiteral("cbDaily"));
  cbAuto = new QCheckBox(QStringLiteral("Добавлять автоматически"), this);
  cbAuto->setObjectName(QStringLiteral("cbAuto"));
  edAmount = new QLineEdit(this);
  edAmount->setObjectName(QStringLiteral("edAmount"));
  edComment = new QLineEdit(this);
  edComment->setObjectName(QStringLiteral("edComment"));
  edComment->setMaxLength(255);
  form->addRow(QStringLiteral("Название"), edName);
  form->addRow(QString(), cbDaily);
  form->addRow(QString(), cbAuto);
  form->addRow(QStringLiteral("Сумма"), edAmount);
  form->addRow(QStringLiteral("Комментарий"), edComment);
  layout->addLayout(form);
  layout->addWidget(MakeHelpPanel(QStringLiteral("Расходы с отметкой \"Добавлять автоматически\" добавляются к "
                                                 "каждому новому автомобилю при его создании."),
                                  this));
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
  // Execute writes the position under this same key; a null point means nothing usable is stored
  // and the default place is kept.
  const QPoint pos = RegistryRead(GetRegistryPath() + QStringLiteral("\\fm_dir_charges_edit"), QStringLiteral("pos")).toPoint();
  if (!pos.isNull()) move(pos);
  // The height is asked for after the rows, help panel and buttons are in the layout, so it fits
  // them all; the width is fixed at 420.
  resize(420, sizeHint().height());
}

// The record is both input and output. After Cancel it is left exactly as it came in, because
// nothing is copied back before the result is known.
bool TfmDirChargesEdit::Execute(TubXMLRecord& record) {
  // An empty record means a new charge: the editors keep their initial blank state and both boxes
  // stay unticked.
  if (!record.IsEmpty()) {
    edName->setText(record.GetValue(QStringLiteral("name")));
    // The same rule as in flag(): "1" ticks the box, while "0", an empty value or other text
    // leaves it clear.
    cbDaily->setChecked(record.GetValue(QStringLiteral("is_daily")) == QLatin1String("1"));
    cbAuto->setChecked(record.GetValue(QStringLiteral("is_auto")) == QLatin1String("1"));
    edAmount->setText(record.GetValue(QStringLiteral("amount")));
    edComment->setText(record.GetValue(QStringLiteral("comment")));
  }
  const bool ok = ShowModal(*this) == 1;
  // Saved before the result is tested, so a cancelled dialog is remembered in its place too.
  RegistryWrite(GetRegistryPath() + QStringLiteral("\\fm_dir_charges_edit"), QStringLiteral("pos"), pos());
  if (!ok) return false;
  record.SetValue(QStringLiteral("name"), edName->text());
  // Exactly "1" has to be written here, since flag() compares with that text when the statement is
  // built.
  record.SetValue(QStringLiteral("is_daily"), cbDaily->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  record.SetValue(QStringLiteral("is_auto"), cbAuto->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  record.SetValue(QStringLiteral("amount"), edAmount->text());
  record.SetValue(QStringLiteral("comment"), edComment->text());
  return true;
}

void ShowDirCharges(QWidget* parent) {
  // The pointer deletes the window as soon as Execute ends, also by an exception, instead of
  // leaving it to the parent. Without a given parent the active window takes that role.
  auto window = std::make_unique<TfmDirCharges>(parent ? parent : QApplication::activeWindow());
  window->Execute(1);
}
