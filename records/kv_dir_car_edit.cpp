/*
 * Builds the edit dialog for one car model and carries values between its widgets and the current
 * row of the shared query dmMain->qDirCarData. The kCombos table drives it: one editable combo box
 * per entry, kept in combos_ under the field name, so loading and storing loop over the map.
 * Execute loads the row, shows the dialog modally and remembers its position. OK runs Store before
 * the form closes, so a refused number or date stops short of the closing step. The loading_ flag
 * keeps the change handlers quiet while Load fills the widgets.
 */
#include "records/kv_dir_car_edit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"

namespace {
// The field is both the column name and the key in combos_. The width limits the typed length; 0
// sets no limit and is used for the two masses, which are numbers.
struct ComboField {
  const char* field;
  const char* caption;
  int width;
};
// In the order of the dialog; widths are those of the columns.
const ComboField kCombos[] = {
    {"MARKA", "Марка", 25},          {"MODEL", "Модель", 100},        {"MARKA_MODEL", "Марка, модель", 255},
    {"MAKE_VER", "Вариант", 100},    {"COMPLECT_N", "№ комплектации", 25}, {"COUNTRY", "Страна", 100},
    {"FIRM", "Изготовитель", 100},   {"FULL_MASS", "РММ", 0},         {"FREE_MASS", "МБН", 0},
    {"CATEGORY", "Категория", 25},   {"DRIVE", "Привод", 25},         {"TRANSM_TYPE", "КПП", 25},
    {"BODY_TYPE", "Тип ТС", 50},     {"APPR_N", "Одобр. типа", 25},   {"APPR_GIV", "Кем выдано", 100},
    {"ECO_CLASS", "Эколог. классс", 50},
};
// The two masses are numbers: Store parses them and keeps an empty one as Null, while the other
// combos are stored as text.
bool isMass(const QString& field) { return field == QLatin1String("FULL_MASS") || field == QLatin1String("FREE_MASS"); }
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_dir_car_edit"); }
}  // namespace

TfmDirCarEdit::TfmDirCarEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDirCarEdit"));
  setWindowTitle(QStringLiteral("Автомобиль"));
  setProperty("tag", 0);
  // The stored place may lie on a screen no longer there.
  new TubWindowState(this);
  auto* layout = new QHBoxLayout;
  auto* form = new QFormLayout;
  // The rows are added here in table order; combos_ is a sorted map, so looping over it would give
  // alphabetical order instead.
  for (const ComboField& f : kCombos) {
    auto* cb = new QComboBox(this);
    const QString field = QString::fromLatin1(f.field);
    cb->setObjectName(QStringLiteral("cb") + field);
    cb->setEditable(true);
    // Pressing Enter must not add the typed text to the drop-down list, which Load fills.
    cb->setInsertPolicy(QComboBox::NoInsert);
    if (f.width > 0) cb->lineEdit()->setMaxLength(f.width);
    combos_.insert(field, cb);
    form->addRow(QString::fromUtf8(f.caption), cb);
    // The approval date is a plain line edit outside combos_, so Load and Store treat it
    // separately; it is slotted in here to stand right under the approval number.
    if (field == QLatin1String("APPR_N")) {
      edApprDate = new QLineEdit(this);
      edApprDate->setObjectName(QStringLiteral("edApprDate"));
      edApprDate->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
      form->addRow(QStringLiteral("Когда выдано"), edApprDate);
    }
  }
  edExternalLink = new QLineEdit(this);
  edExternalLink->setObjectName(QStringLiteral("edExternalLink"));
  edExternalLink->setMaxLength(255);
  btOpenLink = new QPushButton(QStringLiteral("..."), this);
  btOpenLink->setToolTip(QStringLiteral("Открыть"));
  auto* linkRow = new QHBoxLayout;
  linkRow->addWidget(edExternalLink, 1);
  linkRow->addWidget(btOpenLink);
  form->addRow(QStringLiteral("Описание, фото"), linkRow);
  connect(btOpenLink, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      // The link comes from the database: only the shell's safe kinds of target are opened.
      const QString target = edExternalLink->text().trimmed();
      if (target.isEmpty()) return;
      const Shell::Result result = Shell::instance().open(target);
      if (result != Shell::Result::Opened) ShowError(Shell::message(result, target));
    });
  });
  layout->addLayout(form, 1);

  auto* right = new QVBoxLayout;
  clbComplect = new QListWidget(this);
  clbComplect->setObjectName(QStringLiteral("clbComplect"));
  right->addWidget(new QLabel(QStringLiteral("Комплектация"), this));
  right->addWidget(clbComplect, 1);
  layout->addLayout(right, 1);
  // This signal also fires while Load creates and ticks the items; complectChanged ignores it
  // then.
  connect(clbComplect, &QListWidget::itemChanged, this, [this] { Guarded([this] { complectChanged(); }); });
  connect(combos_.value(QStringLiteral("MARKA")), &QComboBox::editTextChanged, this, [this] { makeModelChanged(); });
  connect(combos_.value(QStringLiteral("MODEL")), &QComboBox::editTextChanged, this, [this] { makeModelChanged(); });

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(layout, 1);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->setOKHandler([this] {
    Store();
    frFormOK1->actFormOKExecute();
  });
  outer->addWidget(frFormOK1);
  // A missing value and the point (0, 0) both read as a null point, and the dialog then stays
  // where it opens by default.
  const QPoint pos = RegistryRead(storageKey(), QStringLiteral("pos")).toPoint();
  if (!pos.isNull()) move(pos);
}

void TfmDirCarEdit::Load(int mode) {
  db::Query& q = dmMain->qDirCarData;
  // Filling a combo changes its text and fires makeModelChanged. The map yields MARKA,
  // MARKA_MODEL, then MODEL, so without the flag loading MODEL would overwrite the joined text
  // just read from the row.
  loading_ = true;
  for (auto it = combos_.begin(); it != combos_.end(); ++it) {
    QComboBox* cb = it.value();
    cb->clear();
    // The categories are a fixed list; the other combos offer the distinct values already present
    // in DIR_CAR.
    if (it.key() == QLatin1String("CATEGORY"))
      cb->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("прицеп")});
    else
      cb->addItems(dmMain->GetDistinctList(QStringLiteral("DIR_CAR"), it.key()).strings);
    const QVariant v = q.value(it.key());
    // Adding items to an empty combo makes the first one current, so the row's own value must be
    // set afterwards; a Null clears the text.
    cb->setEditText(VarIsNull(v) ? QString() : isMass(it.key()) ? VarToStr(v) : v.toString());
  }
  const QVariant date = q.value(QStringLiteral("APPR_DATE"));
  edApprDate->setText(VarIsNull(date) ? QString() : date.toDateTime().date().toString(QStringLiteral("dd.MM.yyyy")));
  edExternalLink->setText(VarToStr(q.value(QStringLiteral("EXTERNAL_LINK"))));
  clbComplect->clear();
  for (const QString& name : dmMain->GetDistinctList(QStringLiteral("COMPLECT"), QStringLiteral("NAME")).strings) {
    auto* item = new QListWidgetItem(name, clbComplect);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // A new model starts with all boxes unticked, whatever the row's COMPLECT holds.
  if (mode == 1) CheckListFromText(VarToStr(q.value(QStringLiteral("COMPLECT"))), clbComplect);
  loading_ = false;
}

// The position is saved after Cancel as well as after OK.
bool TfmDirCarEdit::Execute(int mode) {
  Load(mode);
  const bool ok = ShowModal(*this) == 1;
  RegistryWrite(storageKey(), QStringLiteral("pos"), pos());
  return ok;
}

void TfmDirCarEdit::Store() {
  db::Query& q = dmMain->qDirCarData;
  // Everything is checked before anything is set.
  QMap<QString, QVariant> values;
  for (auto it = combos_.begin(); it != combos_.end(); ++it) {
    const QString text = it.value()->currentText().trimmed();
    if (!isMass(it.key())) {
      // Empty text, not Null: the list finds a model by equal make and model.
      values.insert(it.key(), it.value()->currentText().isEmpty() ? QStringLiteral("") : it.value()->currentText());
    } else if (text.isEmpty()) {
      // An empty mass means Null, not zero.
      values.insert(it.key(), QVariant());
    } else {
      bool ok = false;
      // The conversion accepts a decimal point alone, so a comma is replaced first: "1450,5" is
      // stored as 1450.5.
      const double v = QString(text).replace(u',', u'.').toDouble(&ok);
      if (!ok) throw std::runtime_error(QStringLiteral("\"%1\" не является числом").arg(text).toStdString());
      values.insert(it.key(), v);
    }
  }
  const QString dateText = edApprDate->text().trimmed();
  QVariant date;
  if (!dateText.isEmpty()) {
    // A date absent from the calendar, such as 31.02.2020, is refused too; an empty field skips
    // the check and leaves the date Null.
    const QDate d = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid()) throw std::runtime_error(QStringLiteral("\"%1\" не является датой").arg(dateText).toStdString());
    date = QDateTime(d, QTime(0, 0));
  }
  EnsureEdit(q);
  for (auto it = values.begin(); it != values.end(); ++it) q.setValue(it.key(), it.value());
  q.setValue(QStringLiteral("APPR_DATE"), date);
  const QString link = edExternalLink->text().trimmed();
  // Unlike the text combos, an empty link is stored as Null.
  q.setValue(QStringLiteral("EXTERNAL_LINK"), link.isEmpty() ? QVariant() : QVariant(link));
  q.setValue(QStringLiteral("COMPLECT"), CheckListToText(clbComplect));
}

// Writes the ticked names into the row at each click, before OK. Cancel does not undo this here;
// dropping the change is up to the caller, who owns the edit state.
void TfmDirCarEdit::complectChanged() {
  if (loading_) return;
  db::Query& q = dmMain->qDirCarData;
  EnsureEdit(q);
  q.setValue(QStringLiteral("COMPLECT"), CheckListToText(clbComplect));
}

// Rebuilds the joined name on each change of make or model: "X" and "Y" give "X Y", replacing
// anything typed there by hand. The longest result, 25 + 1 + 100 = 126 characters, fits the limit
// of 255.
void TfmDirCarEdit::makeModelChanged() {
  if (loading_) return;
  combos_.value(QStringLiteral("MARKA_MODEL"))
      ->setEditText(combos_.value(QStringLiteral("MARKA"))->currentText() + u' ' +
                    combos_.value(QStringLiteral("MODEL"))->currentText());
}
