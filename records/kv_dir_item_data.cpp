/*
 * Builds one modal dialog that serves five kinds of row, with one tab page for each, and keeps all
 * but the page in use hidden. A caller makes a page current, calls ShowItemTab to reveal it, fills
 * the public fields, runs the dialog and reads the fields back. Typing in a page's required field,
 * or changing page, goes through updateOK, which switches the OK action. OK itself passes through
 * actFormOKExecute, where the user page checks its passwords first. The last two functions wrap
 * that sequence for user entries and register it with the users window.
 */
#include "records/kv_dir_item_data.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_ui.h"

namespace {
// The constructor reads the window position under this key and done() writes it there, so both
// must use the same key.
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fmdiritemdata"); }

// The length limit also applies to text set by code: setText cuts a longer value, and reading the
// field back then gives the shortened one.
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setMaxLength(maxLength);
  return e;
}

QComboBox* listEdit(QWidget* parent, const char* name, int maxLength) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(true);
  // Pressing Enter on typed text must not add it to the list, whose items come from fillList.
  c->setInsertPolicy(QComboBox::NoInsert);
  // lineEdit() is null until setEditable(true) has run, so the limit has to be set after it.
  c->lineEdit()->setMaxLength(maxLength);
  return c;
}

// Returns the page and hands its grid back through the reference, so the caller can go on adding
// rows to it.
QWidget* page(QTabWidget* tabs, const char* name, const QString& caption, QGridLayout*& grid) {
  auto* w = new QWidget;
  w->setObjectName(QString::fromLatin1(name));
  grid = new QGridLayout(w);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(8);
  tabs->addTab(w, caption);
  return w;
}

// Without a unit the editor spans columns 1 and 2; with one it keeps to column 1 and the unit
// stands in column 2, so the left edges of the editors line up either way.
void addRow(QGridLayout* grid, int row, const QString& caption, QWidget* editor, const QString& unit = {}) {
  auto* label = new QLabel(caption, grid->parentWidget());
  label->setBuddy(editor);
  grid->addWidget(label, row, 0);
  if (unit.isEmpty()) {
    grid->addWidget(editor, row, 1, 1, 2);
  } else {
    grid->addWidget(editor, row, 1);
    grid->addWidget(new QLabel(unit, grid->parentWidget()), row, 2);
  }
}

void fillList(QComboBox* combo, const QString& column) {
  // clear() empties the edit text, and adding items to an empty combo selects the first of them.
  // The text is therefore saved here and put back at the end, whether or not the list contains it.
  const QString text = combo->currentText();
  combo->clear();
  combo->addItems(dmMain->GetDistinctList(QStringLiteral("ENGINE"), column).strings);
  combo->setEditText(text);
}
}  // namespace

TfmDirItemData::TfmDirItemData(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmDirItemData"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Введите данные"));
  setProperty("tag", 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(8, 8, 8, 8);
  pcMain = new QTabWidget(body);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  bodyLayout->addWidget(pcMain);
  layout->addWidget(body, 1);

  // Each page() call below points g at the new page's grid, so the rows of a page must be added
  // before the next page is created.
  QGridLayout* g = nullptr;
  tsString = page(pcMain, "tsString", QStringLiteral("Строка"), g);
  edString = lineEdit(tsString, "edString", 255);
  edString->setMinimumWidth(320);
  // This row is laid out by hand because its label is kept in a member, while addRow keeps no
  // pointer to the labels it makes.
  lbString = new QLabel(QStringLiteral("Название"), tsString);
  lbString->setBuddy(edString);
  g->addWidget(lbString, 0, 0);
  g->addWidget(edString, 0, 1);

  tsEngine = page(pcMain, "tsEngine", QStringLiteral("Двигатель"), g);
  edModel = lineEdit(tsEngine, "edModel", 25);
  edModel->setMinimumWidth(200);
  cbFeed = listEdit(tsEngine, "cbFeed", 25);
  edCylinders = lineEdit(tsEngine, "edCylinders", 3);
  edValves = lineEdit(tsEngine, "edValves", 3);
  edPower = lineEdit(tsEngine, "edPower", 15);
  edVolume = lineEdit(tsEngine, "edVolume", 25);
  cbFuelType = listEdit(tsEngine, "cbFuelType", 25);
  addRow(g, 0, QStringLiteral("Модель"), edModel);
  addRow(g, 1, QStringLiteral("Система питания"), cbFeed);
  addRow(g, 2, QStringLiteral("Кол-во цилиндров"), edCylinders);
  addRow(g, 3, QStringLiteral("Кол-во клапанов"), edValves);
  addRow(g, 4, QStringLiteral("Мощность"), edPower, QStringLiteral("л.с. (кВт)"));
  addRow(g, 5, QStringLiteral("Рабочий объем"), edVolume, QStringLiteral("куб. см"));
  addRow(g, 6, QStringLiteral("Тип двигателя"), cbFuelType);

  tsDiscount = page(pcMain, "tsDiscount", QStringLiteral("Скидка"), g);
  edDiscName = lineEdit(tsDiscount, "edDiscName", 100);
  edDiscName->setMinimumWidth(260);
  seDiscount = new QDoubleSpinBox(tsDiscount);
  seDiscount->setObjectName(QStringLiteral("seDiscount"));
  // The Russian locale shows and accepts a decimal comma, as in "12,50".
  seDiscount->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  seDiscount->setRange(0, 100);
  seDiscount->setDecimals(2);
  addRow(g, 0, QStringLiteral("Вид скидки"), edDiscName);
  addRow(g, 1, QStringLiteral("Размер скидки, %"), seDiscount);

  tsColor = page(pcMain, "tsColor", QStringLiteral("Цвет"), g);
  edColorCode = lineEdit(tsColor, "edColorCode", 50);
  edColorName = lineEdit(tsColor, "edColorName", 50);
  edColorName->setMinimumWidth(260);
  edColorDesc = lineEdit(tsColor, "edColorDesc", 100);
  addRow(g, 0, QStringLiteral("Код"), edColorCode);
  addRow(g, 1, QStringLiteral("Название"), edColorName);
  addRow(g, 2, QStringLiteral("Описание"), edColorDesc);

  tsWorker = page(pcMain, "tsWorker", QStringLiteral("Исполнитель"), g);
  edWorkerName = lineEdit(tsWorker, "edWorkerName", 100);
  edWorkerName->setMinimumWidth(260);
  edPost = lineEdit(tsWorker, "edPost", 255);
  edPassword = lineEdit(tsWorker, "edPassword", 32);
  edPassword->setEchoMode(QLineEdit::Password);
  edCheck = lineEdit(tsWorker, "edCheck", 32);
  edCheck->setEchoMode(QLineEdit::Password);
  cbAdmin = new QCheckBox(QStringLiteral("Администратор"), tsWorker);
  cbAdmin->setObjectName(QStringLiteral("cbAdmin"));
  addRow(g, 0, QStringLiteral("Ф.И.О."), edWorkerName);
  addRow(g, 1, QStringLiteral("Должность"), edPost);
  addRow(g, 2, QStringLiteral("Пароль"), edPassword);
  addRow(g, 3, QStringLiteral("Проверка"), edCheck);
  // The check box carries its own caption, so it skips addRow and starts in the editors' column.
  g->addWidget(cbAdmin, 4, 1, 1, 2);

  for (int i = 0; i < pcMain->count(); ++i) {
    // Row 100 lies far below the rows in use and takes all the spare height, which keeps the
    // editors together at the top.
    static_cast<QGridLayout*>(pcMain->widget(i)->layout())->setRowStretch(100, 1);
    pcMain->setTabVisible(i, false);
  }

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { actFormOKExecute(); });
  layout->addWidget(frFormOK1);

  // These are the fields updateOK tests, one for each page; the other fields do not affect the OK
  // action.
  for (QLineEdit* e : {edString, edModel, edDiscName, edColorName, edWorkerName})
    connect(e, &QLineEdit::textChanged, this, [this] { updateOK(); });
  // Connected after the pages and frFormOK1 exist, because updateOK uses the frame and hiding the
  // tabs above can already change the current page.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] {
    updateOK();
    FitToTab();
  });

  const QPoint pos = RegistryRead(storageKey(), QStringLiteral("pos")).toPoint();
  // A value that does not convert to a point gives (0, 0), which counts as null, and the dialog is
  // then not moved.
  if (!pos.isNull()) move(pos);
}

// OK is enabled according to the required field of the current page alone; with no current page it
// stays disabled.
void TfmDirItemData::updateOK() {
  QWidget* tab = pcMain->currentWidget();
  bool ok = false;
  if (tab == tsString)
    ok = !edString->text().trimmed().isEmpty();
  else if (tab == tsEngine)
    ok = !edModel->text().isEmpty();
  else if (tab == tsDiscount)
    ok = !edDiscName->text().trimmed().isEmpty();
  else if (tab == tsColor)
    ok = !edColorName->text().trimmed().isEmpty();
  else if (tab == tsWorker)
    ok = !edWorkerName->text().trimmed().isEmpty();
  frFormOK1->actFormOK->setEnabled(ok);
}

void TfmDirItemData::ShowItemTab() {
  // Remembered first, since showing and hiding tabs can move the current page; it is set again
  // after the loop.
  const int current = pcMain->currentIndex();
  for (int i = 0; i < pcMain->count(); ++i) pcMain->setTabVisible(i, i == current);
  pcMain->setCurrentIndex(current);
  // Only the engine page needs the database lists, so the other pages open without these queries.
  if (pcMain->currentWidget() == tsEngine) {
    fillList(cbFeed, QStringLiteral("FEED"));
    fillList(cbFuelType, QStringLiteral("FUELTYPE"));
  }
  // Called directly because currentChanged is not emitted when the index stays the same.
  updateOK();
  FitToTab();
}

void TfmDirItemData::FitToTab() {
  // The hidden pages would otherwise widen the dialog to the largest of them.
  for (int i = 0; i < pcMain->count(); ++i) {
    const bool active = i == pcMain->currentIndex();
    // A page with the Ignored policy adds nothing to the size hint of the tab widget, so the
    // active page alone decides it.
    pcMain->widget(i)->setSizePolicy(active ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                     active ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  }
  pcMain->updateGeometry();
  // The layout is recalculated at once; otherwise the hints read next could still be those of the
  // previous page.
  layout()->activate();
  // The width is the minimum the content needs but at least 360: a need of 300 gives 360, a need
  // of 420 stays 420. The height comes from the size hint alone.
  resize(minimumSizeHint().expandedTo(QSize(360, 0)).width(), sizeHint().height());
}

// Runs as the frame's OK handler. A failed check shows its message and returns before control
// reaches the frame, so the user can correct the entry.
void TfmDirItemData::actFormOKExecute() {
  if (pcMain->currentWidget() == tsWorker) {
    // The comparison is exact, including case, and two empty entries count as equal.
    if (edPassword->text() != edCheck->text()) {
      ShowError(QStringLiteral("Пароли не совпадают"));
      return;
    }
    try {
      RequireCodePagePassword(edPassword->text(), true);
    } catch (const PasswordCharsetError& e) {
      ShowError(QString::fromUtf8(e.what()));
      edPassword->setFocus();
      return;
    }
  }
  frFormOK1->actFormOKExecute();
}

void TfmDirItemData::done(int result) {
  // Must come before QDialog::done, which hides the window and would make isVisible() false.
  // Accepting and rejecting both arrive here, so the position is kept after a cancel too.
  if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("pos"), pos());
  QDialog::done(result);
}

bool EditWorkerInItemDialog(WorkerEntry& entry) {
  TfmDirItemData dialog(QApplication::activeWindow());
  dialog.pcMain->setCurrentWidget(dialog.tsWorker);
  dialog.ShowItemTab();
  // Setting the name fires textChanged, so OK becomes available at once for an entry that already
  // has a name.
  dialog.edWorkerName->setText(entry.name);
  dialog.edPost->setText(entry.post);
  dialog.cbAdmin->setChecked(entry.isAdministrator);
  dialog.cbAdmin->setEnabled(!entry.administratorFixed);
  // On any other result the entry is left exactly as it was passed in.
  if (ShowModal(dialog) != 1) return false;
  entry.name = dialog.edWorkerName->text();
  entry.post = dialog.edPost->text();
  entry.password = dialog.edPassword->text();
  // With a fixed administrator flag the box is disabled and the entry keeps its own value.
  if (!entry.administratorFixed) entry.isAdministrator = dialog.cbAdmin->isChecked();
  return true;
}

void InstallWorkerDialog() { SetWorkerDialog(&EditWorkerInItemDialog); }
