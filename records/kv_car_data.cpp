/*
 * Runs the modal car card, in which one MAINBASE row is edited together with its extra equipment
 * and its expenses. ExecuteCarData sets the car, the mode (1 new, 2 edit, 3 copy) and the folder
 * before LoadCard, which reads them to fill the editors. The maps texts_ and dates_ tie column
 * names to editors, so loading and Values() walk the same columns; Values() then feeds both the
 * checks and SaveCar. While Loading is set, markModified and several change handlers do nothing,
 * so filling the card does not count as an edit. Equipment changes go to the database at once,
 * whereas expense changes wait in charges_ until SaveCar.
 */
#include "records/kv_car_data.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_money_edit.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_russian_input.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main.h"
#include "core/kv_main_dm.h"
#include "core/kv_main_payments.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "records/kv_car_rows.h"
#include "records/kv_contragents.h"
#include "records/kv_dir_car.h"
#include "records/kv_dir_charges.h"
#include "records/kv_dir_complect.h"
#include "records/kv_launchers.h"
#include "records/kv_pay_edit.h"

namespace {

// Digits without group separators, whatever the locale, so the result can be put into SQL text.
QString num(int n) { return QString::number(n); }
// Holds the window's geometry and last tab, written by done() and read by the constructor.
QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\cardata2"); }
// Holds the values of the last new car saved, which restoreRemembered offers to the next one.
QString rememberKey() { return GetRegistryPath() + QStringLiteral("\\Settings\\fmCarData\\psCarData"); }

// A box whose list is filled the first time the user enters or opens it, and again while it
// holds no more than `few` entries.
class LazyCombo : public QComboBox {
 public:
  // With `few` = 0 a single entry is enough to keep the list from being read. With `few` = 1 a box
  // in which loadCar put just the car's own party (count 1, not above 1) still gets its whole list
  // on first use. An empty `fill` leaves the box with the entries it was given.
  LazyCombo(QWidget* parent, std::function<void(QComboBox*)> fill, int few = 0)
      : QComboBox(parent), fill_(std::move(fill)), few_(few) {}
  // The list has to be there before the base class measures and shows the popup.
  void showPopup() override {
    ensure();
    QComboBox::showPopup();
  }

 protected:
  // Entering by keyboard fills the list as well, so the arrow keys and the completion have entries
  // to work on without the popup being opened.
  void focusInEvent(QFocusEvent* e) override {
    ensure();
    QComboBox::focusInEvent(e);
  }

 private:
  void ensure() {
    // The count is the only memory of an earlier fill: a list that came back with `few` entries or
    // fewer is read again at the next entry, a longer one stays as it was read.
    if (!fill_ || count() > few_) return;
    // The fill queries the database from inside a Qt event handler, which an exception must not
    // leave, so it goes through Guarded.
    Guarded([this] { fill_(this); });
  }
  std::function<void(QComboBox*)> fill_;
  int few_;
};

// The production year: four digits hold any year typed, so that a year too far ahead reaches
// the card's check with its message instead of being cut while typed; the arrows stop at the
// latest year the card accepts.
class YearSpin : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  // LoadCard lowers this to the year after the server's current one; until then the arrows have no
  // bound of their own.
  int latest = 9999;

 protected:
  // Only the way up is closed. A typed year beyond `latest` can still be stepped down.
  StepEnabled stepEnabled() const override {
    StepEnabled e = QSpinBox::stepEnabled();
    if (value() >= latest) e &= ~StepUpEnabled;
    return e;
  }
  void stepBy(int steps) override {
    // With latest 2026 and 2020 shown, ten steps up become six and end at 2026. With 2030 typed
    // the difference is -4; qMax turns it into 0, without which a step up would move the year
    // down.
    if (steps > 0) steps = qMin(steps, qMax(0, latest - value()));
    if (steps != 0) QSpinBox::stepBy(steps);
  }
};

// Fills a free-text box with the distinct values stored in a column, keeping what it shows.
// Filling the list is no change of the card: neither the box nor its line says anything.
void fillValues(QComboBox* box, const QString& text) {
  // Text and cursor are taken first because clear() empties the edit line along with the list.
  const QString current = box->currentText();
  QLineEdit* line = box->lineEdit();
  const int cursor = line ? line->cursorPosition() : 0;
  // The box reports text changes to markModified and, for the make and the model, to
  // makeModelChanged; refilling the list must reach neither.
  QSignalBlocker block(box);
  // The inner line is wired to markModified on its own, since watchChanges finds it as a child of
  // the box. A box without a line passes null here, which QSignalBlocker accepts.
  QSignalBlocker blockLine(line);
  box->clear();
  // The values arrive as one text with a CR LF between them; empty ones are dropped.
  box->addItems(text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
  // Adding to an empty box selects its first item, and taking the selection away clears the line.
  // The old text can therefore be put back only after this.
  box->setCurrentIndex(-1);
  box->setEditText(current);
  // setEditText leaves the cursor at the end; someone typing in the middle of the text goes on
  // from the same place.
  if (line) line->setCursorPosition(cursor);
}

// Names and ids run in parallel: entry i of one belongs to entry i of the other, and the id
// travels as the item's data. Signals are not blocked here; a caller that wants silence blocks
// them or sets Loading.
void fillIds(QComboBox* box, const IdStrings& list) {
  box->clear();
  for (int i = 0; i < list.count(); ++i) box->addItem(list.strings.at(i), list.ids.at(i));
  // Qt selects the first item added to an empty box. Taking that back leaves the choice to the
  // caller, which has to make one if the box is to show anything.
  box->setCurrentIndex(-1);
}

// The help texts are picked by tab index, so their order in the footer's help handler has to
// follow the order in which the pages are added.
const QString kHelpPts1 = QStringLiteral(
    "Все нумерованные поля соответствуют полям ПТС.<BR>"
    "<B>Тип</B> - вид записи. Например: автомобиль, прицеп, двигатель.<BR>"
    "<B>Расположение</B>: <I>Каталог</I> - запись попадает в каталог автомобилей, которые можно заказать и "
    "показать в прайс-листе; <I>Склад</I> - автомобиль приходуется или находится на складе; <I>Заказ</I> - "
    "автомобиль заказан у поставщика и находится в пути.<BR>"
    "<B>Номер ПТС</B> должен указываться в формате ЦЦ ББ ЦЦЦЦЦЦ, где Ц - цифра, Б - буква или цифра.<BR>"
    "ПТС - паспорт транспортного средства, VIN - идентификационный номер, ТС - транспортное средство, "
    "з/ч - запасные части, РММ - разрешённая максимальная масса, МБН - масса без нагрузки.<BR>");
const QString kHelpPts2 = QStringLiteral(
    "Все нумерованные поля соответствуют полям ПТС.<BR>"
    "Особые отметки ПТС, введенные здесь, обычно печатаются на справке счет.<BR>"
    "Пункты комплектации берутся из справочника комплектации, который открывается из контекстного меню "
    "списка.<BR>ГТД - грузовая таможенная декларация, ПТС - паспорт транспортного средства.<BR>");
const QString kHelpDocs = QStringLiteral(
    "Расчет с поставщиком добавляет платеж поставщику на сумму входной цены.<BR>"
    "Отпускная цена автомобиля соответствует цене в прейскуранте (прайс-листе).<BR>"
    "Единые валюта и курс валюты на все цены для данного автомобиля.<BR>"
    "ПСА - приемо-сдаточный акт.<BR>");
const QString kHelpComplect = QStringLiteral(
    "Здесь можно указать список дополнительного оборудования, устанавливаемого на автомобиль за отдельную плату. "
    "Например: магнитолла, сигнализация и т.п. Цена указывается в валюте отпускной цены. При устнаовке опции "
    "<I>«Добавлять стоимость доп. оборуд. к цене продажи»</I> при продаже автомобиля к цене продажи будет добавлена "
    "стоимость дополнительного оборудования, инача цена продажи будет равна только отпускной цене.<BR>");
const QString kHelpCharges = QStringLiteral(
    "Суммы расходов необходимо указывать в национальной валюте (в валюте по умолчанию). Общая сумма расходов "
    "вычисляется по формуле:<BR><I>Общие расходы = сумма разовых расходов + сумма суточных расходов * (дата продажи "
    "- дата прихода)</I><BR>");

// Free-text columns with a list of the values already stored.
const QStringList kValueColumns = {
    QStringLiteral("PTS_GIV_ORG"), QStringLiteral("PTS_GIV_ORG_ADDR"), QStringLiteral("MODEL"),
    QStringLiteral("MAKE_VER"),    QStringLiteral("BODY_TYPE"),        QStringLiteral("COLOR"),
    QStringLiteral("COLOR_DESC"),  QStringLiteral("ENGINE_POWER"),     QStringLiteral("ENGINE_VOL"),
    QStringLiteral("ENGINE_TYPE"), QStringLiteral("FULL_MASS"),        QStringLiteral("FREE_MASS"),
    QStringLiteral("FIRM"),        QStringLiteral("COUNTRY"),          QStringLiteral("APPR_N"),
    QStringLiteral("APPR_GIV"),    QStringLiteral("COMPLECT_N"),       QStringLiteral("PARTS_N"),
    QStringLiteral("DRIVE"),       QStringLiteral("TRANSM_TYPE"),      QStringLiteral("ENGINE_FEED"),
    QStringLiteral("ENGINE_CYL"),  QStringLiteral("ENGINE_VALVES"),    QStringLiteral("OWNER"),
    QStringLiteral("OWNER_ADDR"),  QStringLiteral("ITEM_TYPE"),        QStringLiteral("MARKA"),
    QStringLiteral("MARKA_MODEL"), QStringLiteral("ECO_CLASS"),        QStringLiteral("EXPORT_COUNTRY")};

// These columns are edited as text but stored as numbers: loadCar and pickDirCar format them with
// fmt::number, Values() reads them back as numbers, and their boxes get no maximum length.
const QStringList kNumberColumns = {QStringLiteral("FULL_MASS"), QStringLiteral("FREE_MASS"),
                                    QStringLiteral("ENGINE_CYL"), QStringLiteral("ENGINE_VALVES")};

// Null and anything that cannot be read as a date both become an invalid QDate, which setDateOf
// shows as "no date".
QDate toDate(const QVariant& v) {
  QDateTime dt;
  return !VarIsNull(v) && VarToDateTime(v, dt) ? dt.date() : QDate();
}

}  // namespace

// ---- building the window

TfmCarData::TfmCarData(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmCarData"));
  setWindowTitle(QStringLiteral("Данные по автомобилю"));
  // As long as the tag is 0, done() treats closing as giving up the card and asks before changes
  // are lost.
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);

  auto* layout = new QVBoxLayout(this);
  mbMain = new QMenuBar(this);
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(kHelpPts1, this);
  pnHelp->hide();
  layout->addWidget(pnHelp);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  layout->addWidget(pcMain, 1);

  // The order of these calls is the order of the tabs, and the tab numbers matter elsewhere: help
  // texts, the remembered tab and the findings of the checks refer to pages by index. The pages
  // also have to exist before buildActions, which uses the storage button and both grids.
  buildPts1();
  buildPts2();
  buildDocs();
  buildGrids();

  // Created before buildActions, which takes over its help action, and before watchChanges, whose
  // handler switches its OK action.
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->setHelpHandler([this] {
    static const QString* texts[] = {&kHelpPts1, &kHelpPts2, &kHelpDocs, &kHelpComplect, &kHelpCharges};
    // The index is held between 0 and 4, so that even -1 for "no tab" picks a text, the first one.
    ShowHelpText(*texts[qBound(0, currentTab(), 4)]);
  });
  // OK becomes available with the first change, through markModified, or straight away for a
  // copied car, through LoadCard.
  frFormOK1->actFormOK->setEnabled(false);
  layout->addWidget(frFormOK1);
  buildActions();
  // Connects the editors that exist at this moment. One created later would not mark the card as
  // changed, and the initial values set while building came too early to count.
  watchChanges();

  // The sales tax of purchases shows only where it is in use.
  const bool nsp = IsInCalcNSP();
  // Label, amount and yes/no box go together. Hiding them does not empty them: the box is still
  // loaded and still read by Values().
  lbNsp->setVisible(nsp);
  edNsp->setVisible(nsp);
  cbNspMode->setVisible(nsp);
  pcMain->setCurrentIndex(0);

  // A box is as wide as its column, not as its longest item (a counterparty's full name, a
  // long address): the pages keep their width on any data.
  for (QComboBox* box : pcMain->findChildren<QComboBox*>()) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(6);
  }

  // The size for a first run. A missing registry value gives an invalid rectangle, and this size
  // then stays.
  resize(960, 720);
  const QRect stored = RegistryRead(layoutKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  // A stored number outside the present tabs is ignored. For a new car LoadCard goes back to the
  // first page whatever is restored here.
  const int tab = RegistryRead(layoutKey(), QStringLiteral("tab"), 0).toInt();
  if (tab >= 0 && tab < pcMain->count()) pcMain->setCurrentIndex(tab);
}

TfmCarData::~TfmCarData() = default;

namespace {

// Returns the page that becomes the tab and hands out in `columns` the layout for its content.
// Editors do not belong on the page itself but on the scrolled widget inside it, which callers get
// as columns->parentWidget().
QWidget* scrollPage(QTabWidget* tabs, const QString& caption, const char* name, QHBoxLayout*& columns) {
  auto* page = new QWidget(tabs);
  page->setObjectName(QString::fromLatin1(name));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(page);
  // Lets the inner widget grow with the window; scroll bars appear only once its minimum size no
  // longer fits.
  area->setWidgetResizable(true);
  auto* inner = new QWidget(area);
  columns = new QHBoxLayout(inner);
  area->setWidget(inner);
  outer->addWidget(area);
  tabs->addTab(page, caption);
  return page;
}

}  // namespace

// Makes the editor of a text column: a free-text box with its stored values, or a line.
static QWidget* makeText(QWidget* parent, QMap<QString, QWidget*>& map, const QString& column, bool values,
                         const QStringList& suggestions = {}) {
  QWidget* editor = nullptr;
  const int width = CarTextWidth(column);
  // Three shapes come out of this: a box that reads stored values on first use, a box holding just
  // the given suggestions (its fill is empty), and a plain line when there is neither.
  if (values || !suggestions.isEmpty()) {
    // The export country offers the values stored in COUNTRY, not those of its own column. The
    // fill captures this name by value because it runs long after makeText has returned.
    const QString source = column == QLatin1String("EXPORT_COUNTRY") ? QStringLiteral("COUNTRY") : column;
    auto* box = new LazyCombo(parent, values ? std::function<void(QComboBox*)>([source](QComboBox* b) {
                                fillValues(b, dmMain->GetMainbaseValues(source));
                              })
                                             : std::function<void(QComboBox*)>());
    box->setEditable(true);
    // Text confirmed with Enter must not become a new entry of the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(suggestions);
    // Adding the suggestions selected the first of them; an untouched field has to start empty.
    box->setCurrentIndex(-1);
    // The width of the column limits what can be typed. Number columns are left out, as their text
    // is turned into a number before saving.
    if (!kNumberColumns.contains(column)) box->lineEdit()->setMaxLength(width);
    editor = box;
  } else {
    auto* line = new QLineEdit(parent);
    line->setMaxLength(width);
    editor = line;
  }
  editor->setObjectName(QStringLiteral("ed") + column);
  // Being in the map is what makes a column take part in loadCar and Values(). One column has one
  // editor: a second insert under the same name would replace the first.
  map.insert(column, editor);
  return editor;
}

static QDateEdit* makeDate(QWidget* parent, QMap<QString, QDateEdit*>& map, const QString& column) {
  auto* e = new QDateEdit(parent);
  e->setObjectName(QStringLiteral("ed") + column);
  e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // The lowest date stands for "no date".
  e->setMinimumDate(QDate(1900, 1, 1));
  // A single space rather than an empty text, because Qt switches the special text off when it is
  // empty and would then show 01.01.1900.
  e->setSpecialValueText(QStringLiteral(" "));
  e->setCalendarPopup(true);
  // A new QDateEdit starts at a real date in 2000; the field has to start as "no date".
  e->setDate(e->minimumDate());
  // Room for a whole date beside its arrow, however narrow the column.
  e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 30);
  // Registers the column for loading, for Values() and for setDateOf by name, as makeText does for
  // texts.
  map.insert(column, e);
  return e;
}

// The layout makes the new box the parent of both widgets, so they are hidden and destroyed with
// it. The pointers the caller keeps stay valid as long as the window does.
static QWidget* withButton(QWidget* parent, QWidget* editor, QPushButton* button) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(editor, 1);
  row->addWidget(button);
  return box;
}

static QPushButton* smallButton(QWidget* parent, const char* name, const QString& text = QStringLiteral("...")) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  // Push buttons in a dialog are auto-default, so Enter in a text field could otherwise press one
  // of these and open a directory.
  b->setAutoDefault(false);
  // A button that only opens a directory is as narrow as its dots.
  if (text == QLatin1String("...")) b->setFixedWidth(b->fontMetrics().horizontalAdvance(text) + 18);
  return b;
}

// Builds the first page in two form columns and wires the handlers that fill one field from
// another. Database work behind the buttons and lists runs through Guarded, because these lambdas
// are called from Qt signals.
void TfmCarData::buildPts1() {
  QHBoxLayout* columns = nullptr;
  tsPts1 = scrollPage(pcMain, QStringLiteral("ПТС (1)"), "tsPts1", columns);
  QWidget* page = columns->parentWidget();
  auto* left = new QFormLayout;
  auto* right = new QFormLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  auto text = [&](QFormLayout* form, const char* column, const QString& label, bool values,
                  const QStringList& suggestions = {}) {
    QWidget* e = makeText(page, texts_, QLatin1String(column), values, suggestions);
    form->addRow(label, e);
    return e;
  };

  text(left, "ITEM_TYPE", QStringLiteral("Тип"), true);
  // The start value for a new car; loadCar replaces it with the stored type.
  setTextOf(QStringLiteral("ITEM_TYPE"), QStringLiteral("Автомобили"));
  cbPlace = new QComboBox(page);
  cbPlace->setObjectName(QStringLiteral("cbPlace"));
  // The place code is the item's data. LoadCard and loadCar take the catalogue entry out and put
  // it back, so positions in this box mean nothing by themselves and place() reads the data.
  cbPlace->addItem(QStringLiteral("Склад"), CarPlaceStock);
  cbPlace->addItem(QStringLiteral("Заказы"), CarPlaceOrders);
  cbPlace->addItem(QStringLiteral("Каталог"), CarPlaceCatalogue);
  cbPlace->setCurrentIndex(-1);
  left->addRow(QStringLiteral("Расположение"), cbPlace);
  edPts = new QLineEdit(page);
  edPts->setObjectName(QStringLiteral("edPTS"));
  edPts->setMaxLength(CarTextWidth(QStringLiteral("PTS")));
  // The whole pattern is optional, so an empty number is accepted; otherwise it has to be
  // complete, such as "12 АБ 345678": two digits, two letters or digits, six digits, with a blank
  // between the groups.
  edPts->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("(\\d{2}\\s[а-яА-ЯёЁ0-9]{2}\\s\\d{6})?")), edPts));
  // textEdited reports typing only, so the setText inside does not call this handler again.
  // setText moves the cursor to the end, hence the saved position: a letter typed in the middle
  // does not throw the user out of place.
  connect(edPts, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t != t.toUpper()) {
      const int pos = edPts->cursorPosition();
      edPts->setText(t.toUpper());
      edPts->setCursorPosition(pos);
    }
  });
  InstallRussianInput(edPts, QStringLiteral("Номер ПТС должен указываться в формате ЦЦ ББ ЦЦЦЦЦЦ, где Ц - цифра, "
                                            "Б - буква или цифра."));
  // Entered by hand, since makeText did not create this editor; without the entry the number would
  // be neither loaded nor saved.
  texts_.insert(QStringLiteral("PTS"), edPts);
  left->addRow(QStringLiteral("Номер ПТС"), edPts);
  text(left, "VIN", QStringLiteral("01. VIN"), false);
  text(left, "MARKA", QStringLiteral("02. Марка"), true);
  text(left, "MODEL", QStringLiteral("Модель"), true);
  QWidget* mm = makeText(page, texts_, QStringLiteral("MARKA_MODEL"), true);
  auto* btDirCar = smallButton(page, "btDirCar");
  left->addRow(QStringLiteral("Марка, модель"), withButton(page, mm, btDirCar));
  text(left, "BODY_TYPE", QStringLiteral("03. Тип ТС"), true);
  cbCategory = new QComboBox(page);
  cbCategory->setObjectName(QStringLiteral("edCATEGORY"));
  cbCategory->addItems(
      {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("прицеп")});
  cbCategory->setCurrentText(QStringLiteral("B"));
  // This box is not editable, so setTextOf selects the matching item. A stored category that is
  // not in the list leaves the box with nothing selected.
  texts_.insert(QStringLiteral("CATEGORY"), cbCategory);
  left->addRow(QStringLiteral("04. Категория"), cbCategory);
  edProdYear = new YearSpin(page);
  edProdYear->setObjectName(QStringLiteral("edProdYear"));
  // Year 0 is what an empty PROD_YEAR loads as. The upper end is left wide on purpose of the later
  // check, while the arrows follow `latest`.
  edProdYear->setRange(0, 9999);
  edProdYear->setGroupSeparatorShown(false);
  // A spin box shows its first value only once the value changes; the footer's check of the
  // editors reads that text before the window is first painted.
  edProdYear->setValue(1);
  edProdYear->setValue(0);
  left->addRow(QStringLiteral("05. Год изготовл."), edProdYear);

  cbEngineModel = new QComboBox(page);
  // Unlike the boxes from makeText, this one and the colour code are filled by fillLookups with
  // directory ids. The typed text is what gets saved; the id serves to copy the other fields of
  // the chosen entry.
  cbEngineModel->setObjectName(QStringLiteral("edENGINE_MODEL"));
  cbEngineModel->setEditable(true);
  cbEngineModel->setInsertPolicy(QComboBox::NoInsert);
  cbEngineModel->lineEdit()->setMaxLength(CarTextWidth(QStringLiteral("ENGINE_MODEL")));
  texts_.insert(QStringLiteral("ENGINE_MODEL"), cbEngineModel);
  auto* btEngine = smallButton(page, "btEngine");
  left->addRow(QStringLiteral("06. Модель двиг."), withButton(page, cbEngineModel, btEngine));
  text(left, "ENGINE_N", QStringLiteral("№ двигателя"), false);
  // No stored values are read for this field; the list holds just the usual entries for a vehicle
  // without a chassis number.
  text(left, "CHASSIS_N", QStringLiteral("07. Шасси №"), false,
       {QStringLiteral("-"), QStringLiteral("НЕТ"), QStringLiteral("ОТСУТСТВУЕТ")});
  QWidget* body = makeText(page, texts_, QStringLiteral("BODY_N"), false);
  btBodyEqVin = smallButton(page, "btBodyEqVin", QStringLiteral("= VIN"));
  left->addRow(QStringLiteral("08. Кузов №"), withButton(page, body, btBodyEqVin));
  text(left, "FRAME_N", QStringLiteral("Рама №"), false);
  text(left, "COLOR", QStringLiteral("09. Цвет кузова"), true);
  cbColorCode = new QComboBox(page);
  cbColorCode->setObjectName(QStringLiteral("edCOLOR_CODE"));
  cbColorCode->setEditable(true);
  cbColorCode->setInsertPolicy(QComboBox::NoInsert);
  cbColorCode->lineEdit()->setMaxLength(CarTextWidth(QStringLiteral("COLOR_CODE")));
  texts_.insert(QStringLiteral("COLOR_CODE"), cbColorCode);
  auto* btColor = smallButton(page, "btColor");
  left->addRow(QStringLiteral("Код цвета кузова"), withButton(page, cbColorCode, btColor));
  text(left, "COLOR_DESC", QStringLiteral("Описание цвета"), true);

  text(right, "ENGINE_POWER", QStringLiteral("10. Мощность. двиг."), true);
  text(right, "ENGINE_VOL", QStringLiteral("11. Раб. объём двиг."), true);
  text(right, "ENGINE_TYPE", QStringLiteral("12. Тип двигателя"), true);
  text(right, "ECO_CLASS", QStringLiteral("13. Эколог. класс"), true);
  text(right, "FULL_MASS", QStringLiteral("14. РММ"), true);
  text(right, "FREE_MASS", QStringLiteral("15. МБН"), true);
  text(right, "FIRM", QStringLiteral("16. Изготовитель"), true);
  text(right, "COUNTRY", QStringLiteral("Страна"), true);
  text(right, "COMPLECT_N", QStringLiteral("№ комплектации"), true);
  text(right, "PARTS_N", QStringLiteral("№ для з/ч"), true);
  text(right, "MAKE_VER", QStringLiteral("Вариант"), true);
  text(right, "PLANT_N", QStringLiteral("Заводской №"), false);
  text(right, "TRANSM_TYPE", QStringLiteral("КПП"), true);
  text(right, "TRANSM_N", QStringLiteral("КПП №"), false);
  text(right, "DRIVE", QStringLiteral("Привод"), true);
  text(right, "BRIDGE_N", QStringLiteral("Мост №"), false);
  text(right, "ENGINE_FEED", QStringLiteral("Сист. питания"), true);
  text(right, "ENGINE_CYL", QStringLiteral("Кол-во цилиндров"), true);
  text(right, "ENGINE_VALVES", QStringLiteral("Кол-во клапанов"), true);

  connect(btDirCar, &QPushButton::clicked, this, [this] { Guarded([this] { pickDirCar(); }); });
  connect(btEngine, &QPushButton::clicked, this,
          [this] { Guarded([this] { pickDirCommon(cbEngineModel, 2, QStringLiteral("ENGINE")); }); });
  connect(btColor, &QPushButton::clicked, this, [this] { Guarded([this] { pickColor(); }); });
  connect(btBodyEqVin, &QPushButton::clicked, this, [this] { Guarded([this] { bodyEqVin(); }); });
  // `activated` fires when the user picks an entry, not when code selects one. Loading a car
  // therefore does not overwrite its stored engine data, and pickDirCommon has to call
  // engineChanged itself.
  connect(cbEngineModel, &QComboBox::activated, this, [this] { Guarded([this] { engineChanged(); }); });
  connect(cbColorCode, &QComboBox::activated, this, [this] { Guarded([this] { colorCodeChanged(); }); });
  // Both casts rely on MARKA and MODEL having been made with stored values, that is, as boxes. As
  // plain lines they would give null and the combined name would stop following them.
  connect(qobject_cast<QComboBox*>(texts_.value(QStringLiteral("MARKA"))), &QComboBox::editTextChanged, this,
          [this] { makeModelChanged(); });
  connect(qobject_cast<QComboBox*>(texts_.value(QStringLiteral("MODEL"))), &QComboBox::editTextChanged, this,
          [this] { makeModelChanged(); });
  // Connected before actSaleAfter exists, which placeChanged uses. This holds because the place is
  // first selected in LoadCard, after buildActions has run.
  connect(cbPlace, &QComboBox::currentIndexChanged, this, [this] { placeChanged(); });
}

// Builds the second page: the remaining document fields in a form on the left and the tick list of
// the car's equipment on the right, sharing the width three to two.
void TfmCarData::buildPts2() {
  QHBoxLayout* columns = nullptr;
  tsPts2 = scrollPage(pcMain, QStringLiteral("ПТС (2), комплектация"), "tsPts2", columns);
  QWidget* page = columns->parentWidget();
  auto* form = new QFormLayout;
  columns->addLayout(form, 3);
  auto text = [&](const char* column, const QString& label, bool values) {
    form->addRow(label, makeText(page, texts_, QLatin1String(column), values));
  };
  text("APPR_N", QStringLiteral("17. Одобр. типа"), true);
  form->addRow(QStringLiteral("Когда выдано"), makeDate(page, dates_, QStringLiteral("APPR_DATE")));
  text("APPR_GIV", QStringLiteral("Кем выдано"), true);
  text("EXPORT_COUNTRY", QStringLiteral("18. Страна вывоза"), true);
  text("GTD", QStringLiteral("19. ГТД"), false);
  text("CUSTOMS_LIMITS", QStringLiteral("20. Таможенные\n       ограничения"), false);
  text("OWNER", QStringLiteral("21. Собственник"), true);
  text("OWNER_ADDR", QStringLiteral("22. Адрес"), true);
  text("PTS_GIV_ORG", QStringLiteral("23. Кем выдан ПТС"), true);
  text("PTS_GIV_ORG_ADDR", QStringLiteral("24. Адрес"), true);
  form->addRow(QStringLiteral("25. Дата выдачи"), makeDate(page, dates_, QStringLiteral("PTS_GIV_DATE")));
  text("PTS_SPEC_NOTES", QStringLiteral("Особые отметки ПТС"), false);
  text("COMMENT", QStringLiteral("Комментарий"), false);
  QWidget* link = makeText(page, texts_, QStringLiteral("EXTERNAL_LINK"), false);
  auto* btLink = smallButton(page, "btOpenLink");
  form->addRow(QStringLiteral("Описание, фото"), withButton(page, link, btLink));
  connect(btLink, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      // The address comes from the database: only the shell's safe kinds of target are opened.
      const QString target = textOf(QStringLiteral("EXTERNAL_LINK")).trimmed();
      if (target.isEmpty()) return;
      // Any outcome other than Opened is told to the user with the text for that result; an empty
      // field has already returned without a word.
      const Shell::Result result = Shell::instance().open(target);
      if (result != Shell::Result::Opened) ShowError(Shell::message(result, target));
    });
  });

  auto* right = new QVBoxLayout;
  columns->addLayout(right, 2);
  right->addWidget(new QLabel(QStringLiteral("Комплектация"), page));
  clbComplect = new QListWidget(page);
  clbComplect->setObjectName(QStringLiteral("clbComplect"));
  // The menu consists of the actions added to the list below, in that order.
  clbComplect->setContextMenuPolicy(Qt::ActionsContextMenu);
  right->addWidget(clbComplect, 1);
  auto* clearAll = new QAction(QStringLiteral("Очистить все"), clbComplect);
  auto* checkAll = new QAction(QStringLiteral("Отметить все"), clbComplect);
  auto* sep = new QAction(clbComplect);
  sep->setSeparator(true);
  auto* dir = new QAction(QStringLiteral("Справочник..."), clbComplect);
  clbComplect->addActions({clearAll, checkAll, sep, dir});
  // Each item that really changes its state emits itemChanged, which watchChanges has connected to
  // markModified. Ticking a list that is already fully ticked therefore leaves the card unchanged.
  auto setAll = [this](Qt::CheckState state) {
    for (int i = 0; i < clbComplect->count(); ++i) clbComplect->item(i)->setCheckState(state);
  };
  ConnectAction(clearAll, [setAll] { setAll(Qt::Unchecked); });
  ConnectAction(checkAll, [setAll] { setAll(Qt::Checked); });
  ConnectAction(dir, [this] {
    // The ticks are carried over the rebuild as names, since the items themselves are deleted and
    // the directory may have added or removed some.
    const QString ticked = CheckListToText(clbComplect);
    ChooseFromDirCommon(5);
    // Rebuilding and ticking again emits itemChanged, which must not count as an edit. The earlier
    // value is put back instead of a plain false, so an outer load would stay in force.
    const bool was = Loading;
    Loading = true;
    clbComplect->clear();
    for (const QString& name : dmMain->GetDistinctList(QStringLiteral("COMPLECT"), QStringLiteral("NAME")).strings) {
      auto* item = new QListWidgetItem(name, clbComplect);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
    CheckListFromText(ticked, clbComplect);
    Loading = was;
  });
}

// Builds the page of parties, documents and prices. The price fields form a chain of signals: a
// currency or date sets a rate, price and rate give the amount in national currency, and that
// amount gives the taxes.
void TfmCarData::buildDocs() {
  QHBoxLayout* columns = nullptr;
  tsDocs = scrollPage(pcMain, QStringLiteral("Документы, контрагенты, цены"), "tsDocs", columns);
  QWidget* page = columns->parentWidget();
  auto* left = new QFormLayout;
  auto* right = new QFormLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  // Makes the box and the button of one party field. `condition` limits which counterparties the
  // list and the directory choice accept, `few` is passed to LazyCombo, and `caption` names the
  // field in messages.
  auto party = [&](const char* name, const QString& condition, int few, const QString& caption) {
    // The chosen id is read as an argument, before fillParty clears the box, so opening the list
    // keeps the party that was shown.
    auto* box = new LazyCombo(
        page, [this, condition](QComboBox* b) { fillParty(b, condition, GetComboItemID(b)); }, few);
    box->setObjectName(QString::fromLatin1(name));
    // Skips the "cb" of the box's name: "cbSupplier" gives "btSupplier".
    auto* bt = smallButton(page, (QByteArray("bt") + (name + 2)).constData());
    // The outer lambda copies what it needs because it outlives this function; the inner one may
    // use references, as it runs at once.
    connect(bt, &QPushButton::clicked, this,
            [this, box, condition, caption] { Guarded([&] { pickParty(box, condition, caption); }); });
    return std::make_pair(box, bt);
  };
  auto line = [&](const char* column, bool values = false, const QStringList& suggestions = {}) {
    return makeText(page, texts_, QLatin1String(column), values, suggestions);
  };

  left->addRow(QStringLiteral("Дата прихода"), makeDate(page, dates_, QStringLiteral("IN_DATE")));
  // Kept as a member besides its place in dates_, because the rates and the supplier's pay date
  // are worked out from it.
  edInDate = dates_.value(QStringLiteral("IN_DATE"));
  edMileage = new QLineEdit(page);
  edMileage->setObjectName(QStringLiteral("edMileage"));
  left->addRow(QStringLiteral("Пробег, км"), edMileage);
  cbIsUsed = new QCheckBox(QStringLiteral("Комиссия"), page);
  cbIsUsed->setObjectName(QStringLiteral("cbIsUsed"));
  left->addRow(QString(), cbIsUsed);

  auto [sup, btSup] = party("cbSupplier", QString(), 1, QStringLiteral("Поставщик"));
  cbSupplier = sup;
  lbSupplier = new QLabel(QStringLiteral("Поставщик"), page);
  left->addRow(lbSupplier, withButton(page, cbSupplier, btSup));
  auto [pp, btPp] = party("cbPProxy", QString(), 1, QStringLiteral("доверенное лицо поставщика"));
  cbPProxy = pp;
  left->addRow(QStringLiteral("доверенное лицо"), withButton(page, cbPProxy, btPp));
  left->addRow(QStringLiteral("на основании"), line("P_REASON"));
  cbPayType = new QComboBox(page);
  cbPayType->setObjectName(QStringLiteral("cbPayType"));
  // The position of an entry is the code itself: Values() saves the index and loadCar selects by
  // it. Reordering the entries would change the meaning of stored cars.
  cbPayType->addItems({QStringLiteral("после прихода"), QStringLiteral("дата..."), QStringLiteral("после продажи"),
                       QStringLiteral("нет (долг)")});
  cbPayType->setCurrentIndex(-1);
  edPayDate = makeDate(page, dates_, QStringLiteral("PAY_WAIT_DATE"));
  // Opened by payTypeChanged when payment on a date is selected.
  edPayDate->setEnabled(false);
  auto* payRow = new QWidget(page);
  auto* payLayout = new QHBoxLayout(payRow);
  payLayout->setContentsMargins(0, 0, 0, 0);
  payLayout->addWidget(cbPayType, 1);
  payLayout->addWidget(edPayDate);
  lbPayType = new QLabel(QStringLiteral("Расчет с поставщ."), page);
  left->addRow(lbPayType, payRow);
  left->addRow(QStringLiteral("Номер у поставщ."), line("SUPPLIER_CAR_ID"));

  // Seller and seller's proxy use `few` = 0, so a list with an entry in it is not read again on
  // opening. New cards get both lists in full from fillLookups.
  auto [sel, btSel] = party("cbSeller", kFirmsOnly, 0, QStringLiteral("Продавец"));
  cbSeller = sel;
  lbSeller = new QLabel(QStringLiteral("Продавец"), page);
  left->addRow(lbSeller, withButton(page, cbSeller, btSel));
  auto [sp, btSp] = party("cbSProxy", kPersonsOnly, 0, QStringLiteral("доверенное лицо продавца"));
  cbSProxy = sp;
  left->addRow(QStringLiteral("доверенное лицо"), withButton(page, cbSProxy, btSp));
  left->addRow(QStringLiteral("на основании"),
               line("S_REASON", false, {QStringLiteral("доверенности "), QStringLiteral("Устава")}));
  auto [buy, btBuy] = party("cbBuyer", QString(), 1, QStringLiteral("Покупатель"));
  cbBuyer = buy;
  left->addRow(QStringLiteral("Покупатель"), withButton(page, cbBuyer, btBuy));
  auto [bp, btBp] = party("cbBProxy", kPersonsOnly, 1, QStringLiteral("доверенное лицо покупателя"));
  cbBProxy = bp;
  left->addRow(QStringLiteral("доверенное лицо"), withButton(page, cbBProxy, btBp));
  left->addRow(QStringLiteral("на основании"), line("B_REASON"));

  cbStorage = new QComboBox(page);
  cbStorage->setObjectName(QStringLiteral("cbStorage"));
  btStorage = smallButton(page, "btStorage");
  right->addRow(QStringLiteral("Склад"), withButton(page, cbStorage, btStorage));
  // Puts a document's number and its date in one row; both editors are registered under their own
  // column, so nothing else has to know they belong together.
  auto numbered = [&](const char* column, const char* dateColumn, const QString& label) {
    auto* row = new QWidget(page);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(line(column), 1);
    l->addWidget(new QLabel(QStringLiteral("от"), row));
    l->addWidget(makeDate(row, dates_, QLatin1String(dateColumn)));
    right->addRow(label, row);
  };
  numbered("BLADING_N", "BLADING_DATE", QStringLiteral("Прих. накладная"));
  numbered("INVOICE_N", "INVOICE_DATE", QStringLiteral("Счет-фактура"));
  numbered("PSA_N", "PSA_DATE", QStringLiteral("ПСА"));
  cbInPriceList = new QCheckBox(QStringLiteral("Показывать автомобиль в прайс-листе"), page);
  cbInPriceList->setObjectName(QStringLiteral("cbInPriceList"));
  right->addRow(QString(), cbInPriceList);

  auto edit = [&](const char* name, bool readOnly = false) {
    auto* e = new QLineEdit(page);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(readOnly);
    return e;
  };
  auto currencyBox = [&](const char* name) {
    auto* b = new QComboBox(page);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  edInPrice = edit("edInPrice");
  cbInCurr = currencyBox("cbInCurr");
  auto* btInCurr = smallButton(page, "btInCurr");
  auto* inRow = new QWidget(page);
  auto* inLayout = new QHBoxLayout(inRow);
  inLayout->setContentsMargins(0, 0, 0, 0);
  inLayout->addWidget(edInPrice, 2);
  inLayout->addWidget(cbInCurr, 1);
  inLayout->addWidget(btInCurr);
  right->addRow(QStringLiteral("Входная цена"), inRow);
  edInRate = edit("edInRate");
  btInRateDate = smallButton(page, "btInRateDate", QStringLiteral("= на дату прихода"));
  right->addRow(QStringLiteral("Курс валюты"), withButton(page, edInRate, btInRateDate));
  // Amounts worked out by the card are read-only. watchChanges leaves read-only lines out, as such
  // a line changes only as a result of another field.
  edInNat = edit("edInNat", true);
  right->addRow(QStringLiteral("В нац. валюте"), edInNat);
  edNds = edit("edNds", true);
  cbNdsMode = currencyBox("cbNdsMode");
  // Index 1 means "yes" wherever this box and cbNspMode are read or set, so these two entries must
  // keep their order.
  cbNdsMode->addItems({QStringLiteral("нет"), QStringLiteral("есть")});
  auto* ndsRow = new QWidget(page);
  auto* ndsLayout = new QHBoxLayout(ndsRow);
  ndsLayout->setContentsMargins(0, 0, 0, 0);
  ndsLayout->addWidget(edNds, 1);
  ndsLayout->addWidget(cbNdsMode);
  right->addRow(QStringLiteral("НДС"), ndsRow);
  edNsp = edit("edNsp", true);
  cbNspMode = currencyBox("cbNspMode");
  cbNspMode->addItems({QStringLiteral("нет"), QStringLiteral("есть")});
  lbNsp = new QLabel(QStringLiteral("Налог с продаж"), page);
  auto* nspRow = new QWidget(page);
  auto* nspLayout = new QHBoxLayout(nspRow);
  nspLayout->setContentsMargins(0, 0, 0, 0);
  nspLayout->addWidget(edNsp, 1);
  nspLayout->addWidget(cbNspMode);
  right->addRow(lbNsp, nspRow);
  cbCurrFixed = new QCheckBox(QStringLiteral("Фиксированная валюта"), page);
  cbCurrFixed->setObjectName(QStringLiteral("cbCurrFixed"));
  right->addRow(QString(), cbCurrFixed);
  edOutPrice = edit("edOutPrice");
  cbOutCurr = currencyBox("cbOutCurr");
  auto* btOutCurr = smallButton(page, "btOutCurr");
  auto* outRow = new QWidget(page);
  auto* outLayout = new QHBoxLayout(outRow);
  outLayout->setContentsMargins(0, 0, 0, 0);
  outLayout->addWidget(edOutPrice, 2);
  outLayout->addWidget(cbOutCurr, 1);
  outLayout->addWidget(btOutCurr);
  right->addRow(QStringLiteral("Отпускная цена"), outRow);
  edOutRate = edit("edOutRate");
  btOutRateNow = smallButton(page, "btOutRateNow", QStringLiteral("= текущий"));
  right->addRow(QStringLiteral("Курс валюты"), withButton(page, edOutRate, btOutRateNow));
  edOutNat = edit("edOutNat", true);
  right->addRow(QStringLiteral("В нац. валюте"), edOutNat);
  // Amounts get the money editor's handling and are read with MoneyEditorValue; the two rates are
  // not in this list and are read as ordinary numbers.
  for (QLineEdit* amount : {edInPrice, edInNat, edNds, edNsp, edOutPrice, edOutNat}) MakeMoneyEditor(amount);

  connect(cbInCurr, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { inCurrencyChanged(); }); });
  connect(cbOutCurr, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { outCurrencyChanged(); }); });
  // Both sides are refreshed: the purchase rate belongs to the arrival day, and so does the
  // selling rate when the currency is fixed.
  connect(edInDate, &QDateEdit::dateChanged, this, [this] {
    Guarded([this] {
      markModified();
      inCurrencyChanged();
      outCurrencyChanged();
    });
  });
  connect(cbCurrFixed, &QCheckBox::toggled, this, [this] { Guarded([this] { currFixedChanged(); }); });
  connect(edInPrice, &QLineEdit::textChanged, this, [this] { inAmountChanged(); });
  connect(edInRate, &QLineEdit::textChanged, this, [this] { inAmountChanged(); });
  connect(edOutPrice, &QLineEdit::textChanged, this, [this] { outAmountChanged(); });
  connect(edOutRate, &QLineEdit::textChanged, this, [this] { outAmountChanged(); });
  // textChanged also fires for text set by code, so this read-only field passes the change on to
  // the taxes.
  connect(edInNat, &QLineEdit::textChanged, this, [this] { taxesChanged(); });
  connect(cbNdsMode, &QComboBox::currentIndexChanged, this, [this] { taxesChanged(); });
  connect(cbNspMode, &QComboBox::currentIndexChanged, this, [this] { taxesChanged(); });
  connect(btInRateDate, &QPushButton::clicked, this, [this] { Guarded([this] { inRateOnArrival(); }); });
  connect(btOutRateNow, &QPushButton::clicked, this, [this] { Guarded([this] { outRateNow(); }); });
  // A result of 0 or less leaves the box alone. Otherwise the list is read again first, because
  // the currency picked may have been added in the directory a moment ago.
  auto pickCurrency = [this](QComboBox* box) {
    const int id = ChooseCurrency();
    if (id <= 0) return;
    fillIds(box, dmMain->GetLookupList(QStringLiteral("DIR_CURR"), QStringLiteral("ABBR"), false));
    SetComboItemID(box, id);
    markModified();
  };
  connect(btInCurr, &QPushButton::clicked, this, [this, pickCurrency] { Guarded([&] { pickCurrency(cbInCurr); }); });
  connect(btOutCurr, &QPushButton::clicked, this, [this, pickCurrency] {
    Guarded([&] {
      pickCurrency(cbOutCurr);
      // pickCurrency has just filled the box with the whole directory. Under a fixed currency it
      // may offer only the national and the purchase currency, so picking a third one ends up as
      // the purchase currency.
      if (cbCurrFixed->isChecked()) rebuildOutCurrencies();
    });
  });
  connect(cbSupplier, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { supplierChanged(); }); });
  connect(cbPayType, &QComboBox::currentIndexChanged, this, [this] { payTypeChanged(); });
  connect(cbIsUsed, &QCheckBox::toggled, this, [this] { isUsedChanged(); });
}

// Builds the two pages with grids. Their rows live in complect_ and charges_, and the grids show
// copies made by the refresh methods.
void TfmCarData::buildGrids() {
  auto page = [this](const QString& caption, const char* name) {
    auto* w = new QWidget(pcMain);
    w->setObjectName(QString::fromLatin1(name));
    pcMain->addTab(w, caption);
    return w;
  };
  auto captions = [](const QString& column) -> QString {
    static const QMap<QString, QString> c = {{QStringLiteral("NAME"), QStringLiteral("Название")},
                                             {QStringLiteral("PRICE"), QStringLiteral("Цена")},
                                             {QStringLiteral("PARTS_COUNT"), QStringLiteral("Кол-во")},
                                             {QStringLiteral("IS_PRESENT"), QStringLiteral("В наличии")},
                                             {QStringLiteral("MOD_DATE"), QStringLiteral("Дата модификации")},
                                             {QStringLiteral("COMMENT"), QStringLiteral("Комментарий")},
                                             {QStringLiteral("AMOUNT"), QStringLiteral("Сумма")},
                                             {QStringLiteral("IS_DAILY"), QStringLiteral("Суточный")}};
    // A column without a caption shows its own name.
    return c.value(column, column);
  };
  tsComplect = page(QStringLiteral("Дополнительное оборудование"), "tsComplect");
  auto* l1 = new QVBoxLayout(tsComplect);
  cbAddCaPrice = new QCheckBox(QStringLiteral("Добавлять стоимость доп. оборуд. к цене продажи"), tsComplect);
  cbAddCaPrice->setObjectName(QStringLiteral("cbAddCaPrice"));
  l1->addWidget(cbAddCaPrice);
  gvComplect = new grid::GridView(tsComplect);
  gvComplect->setObjectName(QStringLiteral("gvComplect"));
  gvComplect->setCaptionFunction(captions);
  l1->addWidget(gvComplect, 1);
  tsCharges = page(QStringLiteral("Расходы"), "tsCharges");
  auto* l2 = new QVBoxLayout(tsCharges);
  gvCharges = new grid::GridView(tsCharges);
  gvCharges->setObjectName(QStringLiteral("gvCharges"));
  gvCharges->setCaptionFunction(captions);
  l2->addWidget(gvCharges, 1);
  // Both lists are still empty here; these calls give the grids their columns. LoadCard fills them
  // again with the car's rows.
  refreshComplect();
  refreshCharges();
}

// Creates the commands and menus. It needs the pages, the storage button and the footer, and
// finishes by setting which grid commands are available.
void TfmCarData::buildActions() {
  auto* mnAction = mbMain->addMenu(QStringLiteral("Действие"));
  actSaleAfter = MakeAction(this, "actSaleAfter", QStringLiteral("Продать"), 0);
  mnAction->addAction(actSaleAfter);
  ConnectAction(actSaleAfter, [this] { actSaleAfterExecute(); });
  actChooseStorage = MakeAction(this, "actChooseStorage", QStringLiteral("Выбрать склад"), 0);
  mnAction->addAction(actChooseStorage);
  ConnectAction(actChooseStorage, [this] {
    // The storage box is on this page, so the user sees what the command changes even when it is
    // started from the menu.
    pcMain->setCurrentWidget(tsDocs);
    pickDirCommon(cbStorage, 1, QStringLiteral("SKLAD"));
  });
  // The button triggers the menu's action instead of repeating its work, so both follow the same
  // path and switching the action off stops both.
  connect(btStorage, &QPushButton::clicked, actChooseStorage, &QAction::trigger);

  // Sets up one grid's menu and its three commands. The action pointers are passed by reference
  // because this is where the members get their values.
  auto gridMenu = [this](const QString& caption, QWidget* tab, grid::GridView* view, QAction*& add, QAction*& edit,
                         QAction*& del, const char* prefix, std::function<void()> onAdd, std::function<void()> onEdit,
                         std::function<void()> onDel) {
    QMenu* menu = mbMain->addMenu(caption);
    // Brings the grid into view before a command is chosen, since editing and deleting act on its
    // current row.
    connect(menu, &QMenu::aboutToShow, this, [this, tab] { pcMain->setCurrentWidget(tab); });
    add = MakeAction(this, (QByteArray(prefix) + "Add").constData(), QStringLiteral("Добавить"), 0);
    edit = MakeAction(this, (QByteArray(prefix) + "Edit").constData(), QStringLiteral("Изменить"), 0);
    del = MakeAction(this, (QByteArray(prefix) + "Del").constData(), QStringLiteral("Удалить"), 0);
    menu->addActions({add, edit, del});
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The same action objects serve the menu bar and the grid's context menu, so enabling one
    // enables it in both places.
    view->addActions({add, edit, del});
    ConnectAction(add, std::move(onAdd));
    ConnectAction(edit, onEdit);
    ConnectAction(del, std::move(onDel));
    // Activating a row does what the edit command does. The lambda copies the pointer, which
    // MakeAction has already set by now.
    connect(view, &grid::GridView::rowActivated, this, [edit] {
      if (edit->isEnabled()) edit->trigger();
    });
  };
  gridMenu(
      QStringLiteral("Доп. оборуд."), tsComplect, gvComplect, actComplectAdd, actComplectEdit, actComplectDel,
      "actComplect", [this] { actComplectAddExecute(); }, [this] { actComplectEditExecute(); },
      [this] { actComplectDelExecute(); });
  gridMenu(
      QStringLiteral("Расходы"), tsCharges, gvCharges, actChargesAdd, actChargesEdit, actChargesDel, "actCharges",
      [this] { actChargesAddExecute(); }, [this] { actChargesEditExecute(); }, [this] { actChargesDelExecute(); });
  // One help command: the footer's button, the menu bar's item and F1.
  actHelp = frFormOK1->actHelp;
  // The footer's action may be off and hidden until a window offers help; this one does, for each
  // tab.
  actHelp->setEnabled(true);
  ShowAction(actHelp);
  mbMain->addAction(actHelp);
  updateGridActions();
}

void TfmCarData::watchChanges() {
  auto mark = [this] { markModified(); };
  // findChildren goes down the whole tree, so the inner lines of editable boxes and of the date
  // and year editors are connected too. Being marked twice does no harm.
  for (QLineEdit* e : findChildren<QLineEdit*>())
    if (!e->isReadOnly()) connect(e, &QLineEdit::textChanged, this, mark);
  // A typed box holds its text: finding that text among its items (as opening the list does)
  // changes nothing.
  for (QComboBox* b : findChildren<QComboBox*>()) {
    if (b->isEditable())
      connect(b, &QComboBox::editTextChanged, this, mark);
    else
      connect(b, &QComboBox::currentIndexChanged, this, mark);
  }
  for (QCheckBox* c : findChildren<QCheckBox*>()) connect(c, &QCheckBox::toggled, this, mark);
  for (QDateEdit* d : findChildren<QDateEdit*>()) connect(d, &QDateEdit::dateChanged, this, mark);
  connect(edProdYear, &QSpinBox::valueChanged, this, mark);
  // Fires for ticks set by code as well, which is why the list is rebuilt under Loading.
  connect(clbComplect, &QListWidget::itemChanged, this, mark);
}

void TfmCarData::markModified() {
  // Code that fills editors sets Loading, and their signals end here. Without this a freshly
  // loaded car would ask about lost changes on closing.
  if (Loading) return;
  Modified = true;
  frFormOK1->actFormOK->setEnabled(true);
}

// ---- editors' values

QString TfmCarData::textOf(const QString& column) const {
  // A column without an editor gives a null widget; both casts then fail and the result is an
  // empty text.
  QWidget* w = texts_.value(column);
  if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
  if (auto* box = qobject_cast<QComboBox*>(w)) return box->currentText();
  return {};
}

void TfmCarData::setTextOf(const QString& column, const QString& text) {
  // A name that is not in the map ends in a null widget and changes nothing, without any message.
  QWidget* w = texts_.value(column);
  // A long text shows its beginning, as it is read.
  if (auto* line = qobject_cast<QLineEdit*>(w)) {
    line->setText(text);
    line->setCursorPosition(0);
  }
  if (auto* box = qobject_cast<QComboBox*>(w)) {
    if (box->isEditable()) {
      box->setEditText(text);
      box->lineEdit()->setCursorPosition(0);
    } else {
      // A list that cannot be typed into shows only its own entries: an unknown text gives -1 and
      // clears the selection.
      const int i = box->findText(text);
      box->setCurrentIndex(i);
    }
  }
}

// The inverse of setDateOf: the lowest date comes back as an invalid QDate. 01.01.1900 itself can
// therefore not be entered as a real date.
QDate TfmCarData::dateOf(const QDateEdit* e) const { return e->date() == e->minimumDate() ? QDate() : e->date(); }
void TfmCarData::setDateOf(QDateEdit* e, const QDate& d) { e->setDate(d.isValid() ? d : e->minimumDate()); }

// Reads the code stored with the item, not its position, and gives CarPlaceNone while nothing is
// selected.
int TfmCarData::place() const { return cbPlace->currentIndex() < 0 ? CarPlaceNone : cbPlace->currentData().toInt(); }

int TfmCarData::currentTab() const { return pcMain->currentIndex(); }
void TfmCarData::showTab(int tab) { pcMain->setCurrentIndex(tab); }

// Takes one snapshot of the card for the checks, for saving and for comparing with the loaded
// state. A field added to the card outside the two maps has to be copied here, or it will not be
// saved.
CarCardValues TfmCarData::Values() const {
  CarCardValues v;
  v.carId = CarId;
  v.editMode = EditMode;
  for (auto it = texts_.cbegin(); it != texts_.cend(); ++it) v.texts.insert(it.key(), textOf(it.key()));
  for (auto it = dates_.cbegin(); it != dates_.cend(); ++it) v.dates.insert(it.key(), dateOf(it.value()));
  v.prodYear = edProdYear->value();
  // Counts and masses are passed twice, as text within v.texts and as numbers here. The cast cuts
  // a fraction off: 4.7 cylinders become 4.
  v.engineCyl = static_cast<int>(ReadEditorNumber(textOf(QStringLiteral("ENGINE_CYL"))));
  v.engineValves = static_cast<int>(ReadEditorNumber(textOf(QStringLiteral("ENGINE_VALVES"))));
  v.fullMass = ReadEditorNumber(textOf(QStringLiteral("FULL_MASS")));
  v.freeMass = ReadEditorNumber(textOf(QStringLiteral("FREE_MASS")));
  v.mileage = ReadEditorNumber(edMileage->text());
  v.supplierId = GetComboItemID(cbSupplier);
  v.pProxyId = GetComboItemID(cbPProxy);
  v.buyerId = GetComboItemID(cbBuyer);
  v.bProxyId = GetComboItemID(cbBProxy);
  v.sellerId = GetComboItemID(cbSeller);
  v.sProxyId = GetComboItemID(cbSProxy);
  v.storageId = GetComboItemID(cbStorage);
  v.place = place();
  v.placeEnabled = cbPlace->isEnabled();
  v.isUsed = cbIsUsed->isChecked();
  v.addCaPrice = cbAddCaPrice->isChecked();
  v.inPriceList = cbInPriceList->isChecked();
  v.isCurrFixed = cbCurrFixed->isChecked();
  // Prices go through MoneyEditorValue to match MakeMoneyEditor and SetMoneyText; a rate is a
  // plain number.
  v.inPrice = MoneyEditorValue(edInPrice);
  v.inRate = ReadEditorNumber(edInRate->text());
  v.outPrice = MoneyEditorValue(edOutPrice);
  v.outRate = ReadEditorNumber(edOutRate->text());
  v.inCurrId = GetComboItemID(cbInCurr);
  v.outCurrId = GetComboItemID(cbOutCurr);
  v.inCalcNsp = cbNspMode->currentIndex() == 1;
  v.inCalcNds = cbNdsMode->currentIndex() == 1;
  // The index is the stored code, and -1 says that no way of payment is selected.
  v.payType = cbPayType->currentIndex();
  // The card shows no editor for this value; it comes from the row or from the engine directory
  // and is passed through.
  v.plEngine = PlEngine;
  v.complect = CheckListToText(clbComplect);
  // Has to stay last: it compares the values gathered so far with those at loading, together with
  // the columns that were null in the row.
  v.leftNull = CarColumnsLeftNull(loaded_, v, nullColumns_);
  return v;
}

// ---- loading

void TfmCarData::fillLookups() {
  // The ids in this list and in the colour list let a pick copy the rest of the entry. What is
  // saved for both is the text.
  fillIds(cbEngineModel, dmMain->GetLookupList(QStringLiteral("ENGINE"), QStringLiteral("MODEL"), false));
  fillIds(cbStorage, dmMain->GetLookupList(QStringLiteral("SKLAD"), QStringLiteral("NAME"), false));
  fillIds(cbColorCode, dmMain->GetLookupList(QStringLiteral("DIR_COLORS"), QStringLiteral("CODE"), false));
  // One read serves both currency boxes.
  const IdStrings& curr = dmMain->GetLookupList(QStringLiteral("DIR_CURR"), QStringLiteral("ABBR"), false);
  fillIds(cbInCurr, curr);
  fillIds(cbOutCurr, curr);
  // A default for the new car and a defined state for a stored one, whose own currencies loadCar
  // selects later.
  SetComboItemID(cbInCurr, NationalCurrencyID);
  SetComboItemID(cbOutCurr, NationalCurrencyID);
  // restoreRemembered can choose only from lists that are filled, so a new card reads them now.
  // Stored cars skip this: loadCar shows just the parties of the car.
  if (EditMode == 1) {
    fillParty(cbSeller, QStringLiteral("P_TYPE<2"), 0);
    fillParty(cbSProxy, QStringLiteral("P_TYPE=2"), 0);
    fillParty(cbSupplier, QString(), 0);
    fillParty(cbPProxy, QString(), 0);
  }
}

void TfmCarData::fillParty(QComboBox* box, const QString& condition, int select) {
  // Called both during loading and from a user's choice, so the earlier value is kept and put
  // back; setting false would end a load that is still running.
  const bool was = Loading;
  Loading = true;
  {
    // With the signals off, choosing the supplier here does not run supplierChanged. A caller that
    // wants the supplier's pay terms calls it itself, as pickParty does.
    QSignalBlocker block(box);
    fillIds(box, dmMain->GetLookupList(QStringLiteral("CONTRAGENTS"), QStringLiteral("NAME"), false, condition));
    SetComboItemID(box, select);
  }
  Loading = was;
}

// CarId, EditMode and CurrentFolder must be set before this call. The steps run from general to
// particular: defaults and lists first, then the row of a stored car or the remembered values of a
// new one, and at the end the states that depend on them.
void TfmCarData::LoadCard() {
  Loading = true;
  // The program's options are the default for a new car; loadCar replaces both with the car's own
  // settings.
  cbNdsMode->setCurrentIndex(OptionInCalcNDS == 1 ? 1 : 0);
  cbNspMode->setCurrentIndex(OptionInCalcNSP == 1 ? 1 : 0);
  fillLookups();

  complect_ = ReadCarComplect(CarId);
  // Must precede the next line, so that the expenses added to a new car are among the rows read
  // there. A copy or a stored car gets none.
  if (EditMode == 1) AddAutoCharges(CarId);
  // The list of deleted rows starts empty; it collects ids until SaveCar receives it.
  charges_ = CarChargesEdit{ReadCarCharges(CarId), {}};
  refreshComplect();
  refreshCharges();

  // The items have to exist before loadCar, which sets the ticks on them by name.
  clbComplect->clear();
  for (const QString& name : dmMain->GetDistinctList(QStringLiteral("COMPLECT"), QStringLiteral("NAME")).strings) {
    auto* item = new QListWidgetItem(name, clbComplect);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // The server's date counts, not the workstation's: in 2025 the arrows stop at 2026.
  const int nextYear = ServerToday().date().year() + 1;
  static_cast<YearSpin*>(edProdYear)->latest = nextYear;
  if (EditMode != 1) {
    // Outside the catalogue folder a stored car is not offered the move into the catalogue.
    // loadCar adds the entry again if the car itself is there.
    if (CurrentFolder != CarPlaceCatalogue) cbPlace->removeItem(cbPlace->findData(CarPlaceCatalogue));
    loadCar();
  } else {
    pcMain->setCurrentIndex(0);
    // The arrival date comes first because inCurrencyChanged returns without doing anything while
    // there is none.
    setDateOf(edInDate, ServerToday().date());
    inCurrencyChanged();
    outCurrencyChanged();
    // Runs after the lists and the default currencies, since it selects among existing entries; a
    // remembered currency replaces the national one and fetches its rate.
    restoreRemembered();
    // A new car starts in the folder it was added from, and from a folder that is neither orders
    // nor catalogue it goes to stock.
    cbPlace->setCurrentIndex(cbPlace->findData(CurrentFolder == CarPlaceOrders      ? CarPlaceOrders
                                               : CurrentFolder == CarPlaceCatalogue ? CarPlaceCatalogue
                                                                                    : CarPlaceStock));
  }
  Loading = false;
  // Called directly because a box or tick that already had the loaded value sent no signal, and
  // the dependent labels and buttons would keep their initial state.
  placeChanged();
  isUsedChanged();
  payTypeChanged();
  // A copy counts as changed from the start: it can be saved without touching a field, and closing
  // it asks first.
  Modified = EditMode == 3;
  frFormOK1->actFormOK->setEnabled(Modified);
  if (EditMode != 1) {
    QSet<QString> nulls;
    // The reference snapshot is taken with no null columns noted, and they are put back
    // afterwards. Later calls of Values() compare the card with this snapshot to find the columns
    // that may stay null.
    std::swap(nulls, nullColumns_);
    loaded_ = Values();
    nullColumns_ = nulls;
  }
}

// Puts the stored row into the editors. Loading is set by the caller, but the price handlers do
// run, which makes the order of the assignments in the price block matter.
void TfmCarData::loadCar() {
  TdmMain::PooledQuery q(*dmMain, QStringLiteral("select * from mainbase where id=") + num(CarId), true);
  // The exception passes through LoadCard and ExecuteCarData, where the card is destroyed, to the
  // command that opened it; the window is never shown.
  if (q->isEmpty()) throw std::runtime_error("Автомобиль не найден");
  auto value = [&q](const QString& c) { return q->value(c); };
  // The place can be changed only when the card is opened from folder 0 or 2. Values() passes the
  // enabled state along with the place.
  cbPlace->setEnabled(CurrentFolder == 0 || CurrentFolder == 2);
  // Blanks around these texts are removed for display, so what is shown, and later saved, can be
  // shorter than what the row holds.
  static const QStringList trimmed = {QStringLiteral("COLOR"),          QStringLiteral("COLOR_CODE"),
                                      QStringLiteral("COLOR_DESC"),     QStringLiteral("COUNTRY"),
                                      QStringLiteral("EXPORT_COUNTRY"), QStringLiteral("GTD")};
  nullColumns_.clear();
  // Names are kept in upper case, like the keys of texts_ and dates_. The editors cannot show the
  // difference between null and empty or 0, so it has to be noted here.
  for (const db::Field& f : q->fields())
    if (VarIsNull(q->value(f.name))) nullColumns_ << f.name.toUpper();
  for (auto it = texts_.cbegin(); it != texts_.cend(); ++it) {
    const QString c = it.key();
    // Empty masses show 0; an empty count of cylinders or valves shows nothing.
    const bool count = c == QLatin1String("ENGINE_CYL") || c == QLatin1String("ENGINE_VALVES");
    QString t;
    // A null FULL_MASS is shown as "0", a null ENGINE_CYL as an empty text, and an ordinary column
    // as its stored text.
    if (!kNumberColumns.contains(c))
      t = VarToStr(value(c));
    else if (!(count && VarIsNull(value(c))))
      t = fmt::number(VarToFloatDef(value(c)));
    if (trimmed.contains(c)) t = t.trimmed();
    setTextOf(c, t);
  }
  for (auto it = dates_.cbegin(); it != dates_.cend(); ++it)
    if (it.key() != QLatin1String("PAY_WAIT_DATE")) setDateOf(it.value(), toDate(value(it.key())));
  edMileage->setText(fmt::number(VarToFloatDef(value(QStringLiteral("MILEAGE")))));
  edProdYear->setValue(VarToIntDef(value(QStringLiteral("PROD_YEAR"))));
  // Kept in a member for Values(), as no editor shows it.
  PlEngine = VarToStr(value(QStringLiteral("PL_ENGINE")));
  cbIsUsed->setChecked(VarToIntDef(value(QStringLiteral("IS_USED"))) == 1);
  CheckListFromText(VarToStr(value(QStringLiteral("COMPLECT"))), clbComplect);

  // Shows a single party without reading the whole directory. Returns false, with the box empty,
  // when the id is 0 or the counterparty no longer exists.
  auto alone = [this](QComboBox* box, int id) {
    QSignalBlocker block(box);
    box->clear();
    if (id > 0 && dmMain->RecordExists(QStringLiteral("CONTRAGENTS"), id)) {
      box->addItem(GetSQLStr(QStringLiteral("select name from contragents where id=") + num(id)), id);
      box->setCurrentIndex(0);
      return true;
    }
    return false;
  };
  const int supplier = VarToIntDef(value(QStringLiteral("SUPPLIER_ID")));
  // The proxy is loaded only together with its principal. OldSupplierID records who the supplier
  // was, so that saving can ask what happens to the payments if this changes.
  if (alone(cbSupplier, supplier)) {
    alone(cbPProxy, VarToIntDef(value(QStringLiteral("P_PROXY_ID"))));
    OldSupplierID = supplier;
  }
  const int buyer = VarToIntDef(value(QStringLiteral("BUYER_ID")));
  if (alone(cbBuyer, buyer)) {
    alone(cbBProxy, VarToIntDef(value(QStringLiteral("B_PROXY_ID"))));
    OldBuyerID = buyer;
  }
  // The proxies are read in full here, because this box does not read its list again once it holds
  // an entry.
  if (alone(cbSeller, VarToIntDef(value(QStringLiteral("SELLER_ID")))))
    fillParty(cbSProxy, QStringLiteral("P_TYPE=2"), VarToIntDef(value(QStringLiteral("S_PROXY_ID"))));
  SetComboItemID(cbStorage, VarToIntDef(value(QStringLiteral("STORAGE_ID"))));

  // The price block: the stored rates replace what the currency handlers propose.
  cbNspMode->setCurrentIndex(VarToIntDef(value(QStringLiteral("IN_CALC_NSP"))) == 1 ? 1 : 0);
  cbNdsMode->setCurrentIndex(VarToIntDef(value(QStringLiteral("IN_CALC_NDS"))) == 1 ? 1 : 0);
  SetMoneyText(edInPrice, VarToFloatDef(value(QStringLiteral("IN_PRICE"))));
  // Selecting the currency runs inCurrencyChanged, which writes the rate of the arrival day; the
  // stored rate on the next line has to come after it.
  SetComboItemID(cbInCurr, VarToIntDef(value(QStringLiteral("IN_PRICE_CURR_ID"))));
  edInRate->setText(fmt::number(VarToFloatDef(value(QStringLiteral("IN_PRICE_CURR_RATE")))));
  // Follows the purchase currency, whose handler clears this tick for the national one. Ticking
  // cuts the selling currencies down to two, so the selling currency is selected only after this.
  cbCurrFixed->setChecked(VarToIntDef(value(QStringLiteral("IS_CURR_FIXED"))) == 1);
  SetComboItemID(cbOutCurr, VarToIntDef(value(QStringLiteral("OUT_PRICE_CURR_ID"))));
  SetMoneyText(edOutPrice, VarToFloatDef(value(QStringLiteral("OUT_PRICE"))));
  // Last of the selling fields, since both the tick and the currency above may have written
  // another rate.
  edOutRate->setText(fmt::number(VarToFloatDef(value(QStringLiteral("OUT_PRICE_CURR_RATE")))));
  cbInPriceList->setChecked(VarToIntDef(value(QStringLiteral("IN_PRICELIST"))) == 1);
  cbAddCaPrice->setChecked(VarToIntDef(value(QStringLiteral("ADD_CA_PRICE"))) == 1);
  const QVariant payType = value(QStringLiteral("PAY_TYPE"));
  // Code 0 is a real choice (after arrival), so null must not fall back to 0; it shows as nothing
  // selected.
  cbPayType->setCurrentIndex(VarIsNull(payType) ? -1 : VarToIntDef(payType));
  setDateOf(edPayDate, toDate(value(QStringLiteral("PAY_WAIT_DATE"))));

  const int stored = VarToIntDef(value(QStringLiteral("PLACE_ID")));
  // A car whose place is none of the three the card knows is shown as being in stock.
  const int shown = stored == CarPlaceOrders || stored == CarPlaceCatalogue ? stored : CarPlaceStock;
  // Only the catalogue entry can be missing, as LoadCard removes no other, so that is the one to
  // add.
  if (cbPlace->findData(shown) < 0) cbPlace->addItem(QStringLiteral("Каталог"), CarPlaceCatalogue);
  cbPlace->setCurrentIndex(cbPlace->findData(shown));
}

// Offers the values of the last new car saved. A value that was never written is skipped, which
// keeps the default set before.
void TfmCarData::restoreRemembered() {
  const QString key = rememberKey();
  auto read = [&key](const char* name) { return RegistryRead(key, QLatin1String(name)); };
  auto selectText = [](QComboBox* box, const QVariant& v) {
    if (!v.isValid()) return;
    // Matched by the text shown: an entry renamed or removed since then is not found, and the box
    // stays as it was.
    const int i = box->findText(v.toString());
    if (i >= 0) box->setCurrentIndex(i);
  };
  selectText(cbInCurr, read("cbInCurr"));
  selectText(cbOutCurr, read("cbOutCurr"));
  selectText(cbSeller, read("cbSeller"));
  selectText(cbStorage, read("cbStorage"));
  if (read("S_REASON").isValid()) setTextOf(QStringLiteral("S_REASON"), read("S_REASON").toString());
  if (read("P_REASON").isValid()) setTextOf(QStringLiteral("P_REASON"), read("P_REASON").toString());
  if (read("supplierId").isValid()) SetComboItemID(cbSupplier, read("supplierId").toInt());
  if (read("pProxyId").isValid()) SetComboItemID(cbPProxy, read("pProxyId").toInt());
  // Stands as remembered: choosing the supplier above did not bring in that party's own pay terms,
  // because supplierChanged does nothing during loading.
  if (read("payType").isValid()) cbPayType->setCurrentIndex(read("payType").toInt());
  if (read("isUsed").isValid()) cbIsUsed->setChecked(read("isUsed").toBool());
  if (read("addCaPrice").isValid()) cbAddCaPrice->setChecked(read("addCaPrice").toBool());
  for (const char* c : {"BLADING_DATE", "INVOICE_DATE", "PAY_WAIT_DATE", "PSA_DATE"})
    if (read(c).isValid()) setDateOf(dates_.value(QLatin1String(c)), read(c).toDate());
  for (const char* c : {"BLADING_N", "INVOICE_N", "PSA_N"})
    if (read(c).isValid()) setTextOf(QLatin1String(c), read(c).toString());
  if (read("prodYear").isValid()) edProdYear->setValue(read("prodYear").toInt());
}

// Counterpart of restoreRemembered; names and kinds of values have to match between the two.
// SaveData calls it after a new car is saved, so neither an edit nor a cancelled card changes what
// is remembered.
void TfmCarData::rememberValues() {
  const QString key = rememberKey();
  auto write = [&key](const char* name, const QVariant& v) { RegistryWrite(key, QLatin1String(name), v); };
  write("cbInCurr", cbInCurr->currentText());
  write("cbOutCurr", cbOutCurr->currentText());
  write("cbSeller", cbSeller->currentText());
  write("cbStorage", cbStorage->currentText());
  write("S_REASON", textOf(QStringLiteral("S_REASON")));
  write("P_REASON", textOf(QStringLiteral("P_REASON")));
  // Supplier and proxy are kept by id, while the seller above is kept by its name.
  write("supplierId", GetComboItemID(cbSupplier));
  write("pProxyId", GetComboItemID(cbPProxy));
  write("payType", cbPayType->currentIndex());
  write("isUsed", cbIsUsed->isChecked());
  write("addCaPrice", cbAddCaPrice->isChecked());
  for (const char* c : {"BLADING_DATE", "INVOICE_DATE", "PAY_WAIT_DATE", "PSA_DATE"})
    write(c, dateOf(dates_.value(QLatin1String(c))));
  for (const char* c : {"BLADING_N", "INVOICE_N", "PSA_N"}) write(c, textOf(QLatin1String(c)));
  write("prodYear", edProdYear->value());
}

// ---- change handlers

void TfmCarData::placeChanged() { actSaleAfter->setEnabled(place() == CarPlaceStock); }

// A car taken on commission has other names for the same parties. Only the labels change; the
// fields and their columns stay the same.
void TfmCarData::isUsedChanged() {
  const bool used = cbIsUsed->isChecked();
  lbSeller->setText(used ? QStringLiteral("Комиссионер") : QStringLiteral("Продавец"));
  lbSupplier->setText(used ? QStringLiteral("Комитент") : QStringLiteral("Поставщик"));
  lbPayType->setText(used ? QStringLiteral("Расчет с комит.") : QStringLiteral("Расчет с поставщ."));
}

void TfmCarData::makeModelChanged() {
  // A loaded car shows its stored text.
  if (Loading) return;
  // Each change of make or model writes the combined name anew, replacing anything typed there by
  // hand. With make "A" and model "B" it becomes "A B".
  setTextOf(QStringLiteral("MARKA_MODEL"), textOf(QStringLiteral("MARKA")) + u' ' + textOf(QStringLiteral("MODEL")));
}

void TfmCarData::bodyEqVin() {
  const QString body = textOf(QStringLiteral("BODY_N"));
  const QString vin = textOf(QStringLiteral("VIN"));
  // Asks only when a different number would be lost; an empty field or one already equal to the
  // VIN is written without a question.
  if (!body.isEmpty() && body != vin &&
      !AskYesCancel(QStringLiteral("Поле уже содержит значение.\r\n\r\nЗаменить?"), MsgKind::Question))
    return;
  setTextOf(QStringLiteral("BODY_N"), vin);
}

void TfmCarData::engineChanged() {
  const int id = GetComboItemID(cbEngineModel);
  // A typed model without an id has no directory entry to copy from, and during loading the stored
  // engine data must stay.
  if (id <= 0 || Loading) return;
  auto read = [id](const char* column) {
    return GetSQLStr(QStringLiteral("select ") + QLatin1String(column) + QStringLiteral(" from engine where id=") +
                     num(id));
  };
  // Replaces all the engine fields that follow, including those the directory entry leaves empty,
  // so no value of the previous engine remains among them.
  setTextOf(QStringLiteral("ENGINE_MODEL"), read("MODEL"));
  setTextOf(QStringLiteral("ENGINE_CYL"), read("CYLINDERS"));
  setTextOf(QStringLiteral("ENGINE_POWER"), read("POWER"));
  setTextOf(QStringLiteral("ENGINE_VOL"), read("VOLUME"));
  setTextOf(QStringLiteral("ENGINE_TYPE"), read("FUELTYPE"));
  setTextOf(QStringLiteral("ENGINE_FEED"), read("FEED"));
  setTextOf(QStringLiteral("ENGINE_VALVES"), read("VALVES"));
  // Has no editor to show it; it has to change together with the engine, since Values() passes it
  // to the save.
  PlEngine = read("PL_ENGINE");
}

void TfmCarData::colorCodeChanged() {
  const int id = GetComboItemID(cbColorCode);
  // Same rule as for the engine: without a directory entry, or while loading, name and description
  // are left alone.
  if (id <= 0 || Loading) return;
  setTextOf(QStringLiteral("COLOR"), GetSQLStr(QStringLiteral("select name from dir_colors where id=") + num(id)));
  setTextOf(QStringLiteral("COLOR_DESC"),
            GetSQLStr(QStringLiteral("select description from dir_colors where id=") + num(id)));
}

void TfmCarData::pickDirCommon(QComboBox* box, int kind, const QString& table) {
  // The directory is opened first and the box is read after it closes, whether or not something
  // was chosen, because entries may have been edited there.
  const int id = ChooseFromDirCommon(kind);
  const QString text = box->currentText();
  const int was = GetComboItemID(box);
  {
    // The list is read again for what the directory changed; what the box showed stays.
    QSignalBlocker block(box);
    // The storage box cannot be edited and has no line; the blocker then gets null and does
    // nothing.
    QSignalBlocker blockLine(box->lineEdit());
    // Storage places are listed by NAME, any other table by MODEL, so a further directory used
    // here needs a column of that name.
    fillIds(box, dmMain->GetLookupList(
                     table, table == QLatin1String("SKLAD") ? QStringLiteral("NAME") : QStringLiteral("MODEL"), false));
    if (box->isEditable())
      box->setEditText(text);
    else
      SetComboItemID(box, was);
  }
  // From here the signals are on again, and the choice counts as one made by the user.
  if (id > 0) {
    SetComboItemID(box, id);
    // Selecting by code does not emit `activated`, so the engine's fields are copied by an
    // explicit call.
    if (box == cbEngineModel) engineChanged();
    // Marked explicitly, since choosing the entry that was already selected emits nothing.
    markModified();
  }
}

void TfmCarData::pickColor() {
  const int id = ChooseFromDirCommon(6);
  const QString code = cbColorCode->currentText();
  // Signals are left on here and Loading stops their effect: the boxes refilled below do not mark
  // the card.
  Loading = true;
  fillIds(cbColorCode, dmMain->GetLookupList(QStringLiteral("DIR_COLORS"), QStringLiteral("CODE"), false));
  cbColorCode->setEditText(code);
  // Name and description now list the colours of the directory in place of the values stored with
  // cars. Filled once, the boxes do not go back to the stored values when opened.
  if (auto* color = qobject_cast<QComboBox*>(texts_.value(QStringLiteral("COLOR"))))
    fillValues(color, dmMain->GetDistinctValues(QStringLiteral("DIR_COLORS"), QStringLiteral("NAME")));
  if (auto* desc = qobject_cast<QComboBox*>(texts_.value(QStringLiteral("COLOR_DESC"))))
    fillValues(desc, dmMain->GetDistinctValues(QStringLiteral("DIR_COLORS"), QStringLiteral("DESCRIPTION")));
  // Must be cleared before colorCodeChanged, which does nothing while Loading is set.
  Loading = false;
  if (id <= 0) return;
  SetComboItemID(cbColorCode, id);
  colorCodeChanged();
  markModified();
}

void TfmCarData::pickParty(QComboBox* box, const QString& condition, const QString& caption) {
  const int chosen = GetComboItemID(box);
  int id = chosen;
  // `id` goes in as the present party and comes back as the chosen one; a cancelled choice leaves
  // the box as it is.
  if (!SelectContragent(id, this)) return;
  // One of a kind the box does not take leaves the one chosen before, and the user is told why.
  const QString refusal = PartyKindRefusal(caption, condition, id);
  fillParty(box, condition, refusal.isEmpty() ? id : chosen);
  // The second test catches a party that raised no refusal but is not in the list read under the
  // condition. The box is then filled once more with the former party and a general message is
  // shown.
  if (!refusal.isEmpty() || GetComboItemID(box) != id) {
    if (refusal.isEmpty()) fillParty(box, condition, chosen);
    ShowWarning(refusal.isEmpty() ? QStringLiteral("Этот контрагент не может быть выбран в поле «%1»").arg(caption)
                                  : refusal);
    return;
  }
  // fillParty blocked the signals, so the new supplier's pay terms are brought in by this call.
  if (box == cbSupplier) supplierChanged();
  markModified();
}

void TfmCarData::pickDirCar() {
  TfmDirCar dir(this);
  if (!dir.Execute(1)) return;
  // The directory leaves its chosen row in this shared query; the fields are copied from there,
  // not from the dialog.
  db::Query& q = dmMain->qDirCarData;
  if (!q.isOpen() || q.isEmpty()) return;
  // The query uses lower-case names and the editors upper-case ones. Number columns are formatted
  // as in loadCar, so a null shows as 0.
  auto copy = [&](const char* column) {
    const QString c = QLatin1String(column);
    setTextOf(c.toUpper(),
              kNumberColumns.contains(c.toUpper()) ? fmt::number(VarToFloatDef(q.value(c))) : VarToStr(q.value(c)));
  };
  // Make and model come before the rest: each of them rewrites the combined name, and the
  // directory's own marka_model then has to win.
  copy("marka");
  copy("model");
  QApplication::processEvents();
  for (const char* c :
       {"marka_model", "make_ver", "complect_n", "country", "firm", "full_mass", "free_mass", "category", "drive",
        "transm_type", "appr_n", "appr_giv", "body_type", "external_link", "eco_class"})
    copy(c);
  // Dates are kept in their own map, so `copy`, which works on texts, cannot set this one.
  setDateOf(dates_.value(QStringLiteral("APPR_DATE")), toDate(q.value(QStringLiteral("appr_date"))));
  CheckListFromText(VarToStr(q.value(QStringLiteral("complect"))), clbComplect);
  markModified();
}

// ---- prices

void TfmCarData::inCurrencyChanged() {
  // Brings the purchase rate and the fields that depend on it in line with currency and arrival
  // date. Missing either, it leaves everything as it was.
  const QDate arrival = dateOf(edInDate);
  if (!arrival.isValid() || cbInCurr->currentIndex() < 0) return;
  const int curr = GetComboItemID(cbInCurr);
  edInRate->setText(fmt::number(dmMain->GetRate(curr, NationalCurrencyID, QDateTime(arrival, QTime(0, 0)))));
  // The national currency needs no rate typed and cannot be fixed, so those controls are off and
  // the tick is removed before it is disabled.
  const bool foreign = curr != NationalCurrencyID;
  edInRate->setEnabled(foreign);
  btInRateDate->setEnabled(foreign);
  if (!foreign) cbCurrFixed->setChecked(false);
  cbCurrFixed->setEnabled(foreign);
  // The short list of selling currencies contains the purchase currency, so it has to follow the
  // change.
  if (cbCurrFixed->isChecked()) rebuildOutCurrencies();
  markModified();
}

void TfmCarData::outCurrencyChanged() {
  if (cbOutCurr->currentIndex() < 0) return;
  const int curr = GetComboItemID(cbOutCurr);
  const bool fixed = cbCurrFixed->isChecked();
  // A fixed currency is sold at the rate of the arrival day, any other at today's rate by the
  // server's date.
  const QDate day = fixed ? dateOf(edInDate) : ServerToday().date();
  // A rate can be typed only for a foreign currency that is not fixed.
  edOutRate->setEnabled(!fixed && curr != NationalCurrencyID);
  btOutRateNow->setEnabled(!fixed && curr != NationalCurrencyID);
  // A fixed currency without an arrival date has no day to take a rate from; the rate shown then
  // stays.
  if (day.isValid()) {
    const QString d = SqlDate(QDateTime(day, QTime(0, 0)));
    edOutRate->setText(
        fmt::number(GetSQLFloat(QStringLiteral("select rate from cr_def(") + num(curr) + u',' + d + u',' + d + u')')));
  }
  markModified();
}

void TfmCarData::rebuildOutCurrencies() {
  // Both ids are read before the list is cleared, as afterwards the selling box no longer knows
  // its currency.
  const int was = GetComboItemID(cbOutCurr);
  const int in = GetComboItemID(cbInCurr);
  // Keeps outCurrencyChanged from running on each step; where the rate has to change, it is
  // written directly below.
  QSignalBlocker block(cbOutCurr);
  if (cbCurrFixed->isChecked()) {
    fillIds(cbOutCurr, dmMain->GetLookupList(QStringLiteral("DIR_CURR"), QStringLiteral("ABBR"), false,
                                             QStringLiteral("(id=") + num(NationalCurrencyID) +
                                                 QStringLiteral(") or (id=") + num(in) + u')'));
    // With national id 1 and purchase id 3 the list holds 1 and 3. A selling currency of 1 stays;
    // 3 or any other, say 5, becomes 3 and takes over the purchase rate.
    if (was == NationalCurrencyID) {
      SetComboItemID(cbOutCurr, NationalCurrencyID);
    } else {
      SetComboItemID(cbOutCurr, in);
      edOutRate->setText(edInRate->text());
    }
  } else {
    // Without the tick the whole directory is offered again, and currency and rate stay as they
    // were.
    fillIds(cbOutCurr, dmMain->GetLookupList(QStringLiteral("DIR_CURR"), QStringLiteral("ABBR"), false));
    SetComboItemID(cbOutCurr, was);
  }
}

void TfmCarData::currFixedChanged() {
  const int curr = GetComboItemID(cbOutCurr);
  const bool fixed = cbCurrFixed->isChecked();
  // While the currency is fixed, the selling rate is not entered by hand: it follows the purchase
  // side.
  edOutRate->setEnabled(!fixed && curr != NationalCurrencyID);
  btOutRateNow->setEnabled(!fixed && curr != NationalCurrencyID);
  rebuildOutCurrencies();
  markModified();
}

void TfmCarData::inAmountChanged() {
  // Writing this field fires its textChanged, which recomputes the taxes.
  SetMoneyText(edInNat, NationalAmount(MoneyEditorValue(edInPrice), ReadEditorNumber(edInRate->text())));
  // Under a fixed currency one rate serves both prices, so a typed purchase rate moves the selling
  // rate, and through it the selling amount.
  if (cbCurrFixed->isChecked() && GetComboItemID(cbInCurr) == GetComboItemID(cbOutCurr))
    edOutRate->setText(edInRate->text());
}

void TfmCarData::outAmountChanged() {
  // No taxes hang on the selling amount here, so the chain ends with this field.
  SetMoneyText(edOutNat, NationalAmount(MoneyEditorValue(edOutPrice), ReadEditorNumber(edOutRate->text())));
}

void TfmCarData::taxesChanged() {
  // Starts from the amount as shown in national currency. The results are for display: Values()
  // passes on the two yes/no settings, not these sums.
  const PurchaseTaxes t = ComputePurchaseTaxes(ReadEditorNumber(edInNat->text()), cbNspMode->currentIndex() == 1,
                                               cbNdsMode->currentIndex() == 1);
  edNsp->setText(FormatMoney(t.nsp));
  edNds->setText(FormatMoney(t.nds));
}

void TfmCarData::inRateOnArrival() {
  const QDate arrival = dateOf(edInDate);
  // Without an arrival day there is no rate to look up; the button's Guarded call receives this
  // message.
  if (!arrival.isValid()) throw std::runtime_error("Не указана дата прихода");
  const int curr = GetComboItemID(cbInCurr);
  const QString d = SqlDate(QDateTime(arrival, QTime(0, 0)));
  double rate = GetSQLFloat(QStringLiteral("select rate from cr_def(") + num(curr) + QStringLiteral(", ") + d +
                            QStringLiteral(", ") + d + u')');
  // A rate of 0 means none is known for that day. The user is then asked for one, and declining
  // leaves the field unchanged.
  if (rate == 0 && !AskRate(curr, rate, QDateTime(arrival, QTime(0, 0)))) return;
  // A zero that is still there is not written, as it would turn the amount in national currency
  // into zero.
  if (rate != 0) edInRate->setText(fmt::number(rate));
}

void TfmCarData::outRateNow() {
  // Read once, so the lookup and the question about a missing rate refer to the same day.
  const QDateTime today = ServerToday();
  const int curr = GetComboItemID(cbOutCurr);
  const QString d = SqlDate(today);
  double rate = GetSQLFloat(QStringLiteral("select rate from cr_def(") + num(curr) + QStringLiteral(", ") + d +
                            QStringLiteral(", ") + d + u')');
  if (rate == 0 && !AskRate(curr, rate, today)) return;
  if (rate != 0) edOutRate->setText(fmt::number(rate));
}

void TfmCarData::supplierChanged() {
  // A loaded car keeps its stored way of payment, and a new card its remembered one; the
  // supplier's terms apply only to a choice made afterwards.
  if (Loading) return;
  markModified();
  const int id = GetComboItemID(cbSupplier);
  if (id <= 0) return;
  QVariant payType;
  GetSQLValue(QStringLiteral("SELECT PAY_TYPE FROM CONTRAGENTS WHERE ID=") + num(id), payType);
  // A supplier without terms clears the way of payment instead of leaving that of the previous
  // supplier.
  cbPayType->setCurrentIndex(VarIsNull(payType) ? -1 : VarToIntDef(payType));
  const QDate arrival = dateOf(edInDate);
  // The pay date is the arrival date plus the supplier's waiting days: arrival on 10 March and 14
  // days give 24 March. It is proposed only for payment on a date and with an arrival date filled
  // in.
  if (cbPayType->currentIndex() == PayOnDate && arrival.isValid())
    setDateOf(edPayDate,
              arrival.addDays(GetSQLInt(QStringLiteral("SELECT PAY_WAIT_DAYS FROM CONTRAGENTS WHERE ID=") + num(id))));
}

void TfmCarData::payTypeChanged() { edPayDate->setEnabled(cbPayType->currentIndex() == PayOnDate); }

// ---- grids

void TfmCarData::refreshComplect() {
  // Rows are added in the order of complect_, so source row i is element i. Editing and deleting
  // rely on this, and each change of the list has to be followed by this method.
  auto src = std::make_shared<grid::MemorySource>();
  src->addColumn(QStringLiteral("ID"), db::FieldKind::Integer);
  src->addColumn(QStringLiteral("NAME"), db::FieldKind::Text);
  src->addColumn(QStringLiteral("PRICE"), db::FieldKind::Float);
  src->addColumn(QStringLiteral("PARTS_COUNT"), db::FieldKind::Float);
  src->addColumn(QStringLiteral("IS_PRESENT"), db::FieldKind::Integer);
  src->addColumn(QStringLiteral("MOD_DATE"), db::FieldKind::DateTime);
  src->addColumn(QStringLiteral("COMMENT"), db::FieldKind::Text);
  for (const ComplectRow& r : complect_)
    src->addRow({r.id, r.name, r.price, r.partsCount, r.isPresent ? 1 : 0,
                 r.modDate.isValid() ? QVariant(QDateTime(r.modDate, QTime(0, 0))) : QVariant(), r.comment});
  // The position is read before the new source replaces the old one. After deleting the last of
  // three rows, 2 is held to 1; with no current row before, -1 becomes 0.
  const int row = gvComplect->currentSourceRow();
  gvComplect->setSource(src);
  gvComplect->setVisibleColumns({QStringLiteral("NAME"), QStringLiteral("PRICE"), QStringLiteral("PARTS_COUNT"),
                                 QStringLiteral("IS_PRESENT"), QStringLiteral("MOD_DATE"), QStringLiteral("COMMENT")});
  gvComplect->setColumnDisplay(QStringLiteral("PRICE"), grid::Display::Money);
  gvComplect->setColumnDisplay(QStringLiteral("IS_PRESENT"), grid::Display::CheckBox);
  gvComplect->setColumnDisplay(QStringLiteral("MOD_DATE"), grid::Display::Date);
  if (!complect_.empty()) gvComplect->setCurrentSourceRow(qBound(0, row, static_cast<int>(complect_.size()) - 1));
  updateGridActions();
}

void TfmCarData::refreshCharges() {
  auto src = std::make_shared<grid::MemorySource>();
  src->addColumn(QStringLiteral("ID"), db::FieldKind::Integer);
  src->addColumn(QStringLiteral("NAME"), db::FieldKind::Text);
  src->addColumn(QStringLiteral("AMOUNT"), db::FieldKind::Float);
  src->addColumn(QStringLiteral("IS_DAILY"), db::FieldKind::Integer);
  src->addColumn(QStringLiteral("COMMENT"), db::FieldKind::Text);
  // Same order as charges_.rows, whose index the edit and delete commands take from the grid's
  // current row.
  for (const ChargeRow& r : charges_.rows) src->addRow({r.id, r.name, r.amount, r.isDaily, r.comment});
  const int row = gvCharges->currentSourceRow();
  gvCharges->setSource(src);
  gvCharges->setVisibleColumns(
      {QStringLiteral("NAME"), QStringLiteral("AMOUNT"), QStringLiteral("IS_DAILY"), QStringLiteral("COMMENT")});
  gvCharges->setColumnDisplay(QStringLiteral("AMOUNT"), grid::Display::Money);
  gvCharges->setColumnDisplay(QStringLiteral("IS_DAILY"), grid::Display::CheckBox);
  if (!charges_.rows.empty())
    gvCharges->setCurrentSourceRow(qBound(0, row, static_cast<int>(charges_.rows.size()) - 1));
  updateGridActions();
}

void TfmCarData::updateGridActions() {
  // The first refresh comes from buildGrids, before buildActions has created the commands; one of
  // them stands for all four here.
  if (!actComplectEdit) return;
  actComplectEdit->setEnabled(!complect_.empty());
  actComplectDel->setEnabled(!complect_.empty());
  actChargesEdit->setEnabled(!charges_.rows.empty());
  actChargesDel->setEnabled(!charges_.rows.empty());
}

void TfmCarData::actComplectAddExecute() {
  TfmDirComplect dir(this);
  if (!dir.Execute(0)) return;
  // Several directory entries can be taken at once; each becomes a row of its own with a count of
  // one.
  for (const QVariantMap& m : dir.Rows()) {
    ComplectRow r;
    r.name = VarToStr(m.value(QStringLiteral("name")));
    r.comment = VarToStr(m.value(QStringLiteral("comment")));
    r.price = ReadEditorNumber(VarToStr(m.value(QStringLiteral("price"))));
    r.partsCount = 1;
    // Written to the database straight away, not when the card is saved. The row joins the list
    // afterwards, so a failed insert leaves no row that is not stored.
    InsertCarComplect(CarId, r);
    complect_.push_back(r);
  }
  refreshComplect();
  markModified();
}

void TfmCarData::actComplectEditExecute() {
  const int row = gvComplect->currentSourceRow();
  if (complect_.empty() || row < 0) throw std::runtime_error("Список дополнительного оборудования пуст");
  // A reference into the list: nothing may add or remove rows until the last line that uses it.
  ComplectRow& r = complect_.at(row);
  TfmComplectEdit dlg(this);
  dlg.Record.SetValue(QStringLiteral("id"), num(r.id));
  dlg.Record.SetValue(QStringLiteral("name"), r.name);
  dlg.Record.SetValue(QStringLiteral("comment"), r.comment);
  // The dialog exchanges texts. Fifteen significant digits keep 1234567.89 as it is, where the
  // default of six would give 1.23457e+06.
  dlg.Record.SetValue(QStringLiteral("parts_count"), QString::number(r.partsCount, 'g', 15));
  dlg.Record.SetValue(QStringLiteral("price"), QString::number(r.price, 'g', 15));
  dlg.Record.SetValue(QStringLiteral("is_present"), r.isPresent ? QStringLiteral("1") : QStringLiteral("0"));
  dlg.Record.SetValue(QStringLiteral("mod_date"), RecordDateText(r.modDate));
  dlg.Record.SetValue(QStringLiteral("old_part_n"), r.oldPartN);
  dlg.Record.SetValue(QStringLiteral("new_part_n"), r.newPartN);
  if (!dlg.Execute()) return;
  // The changes go into a copy, which also keeps the id. Only after the database has taken it does
  // it replace the row, so a failed update leaves the list showing what is stored.
  ComplectRow changed = r;
  changed.name = dlg.Record.GetValue(QStringLiteral("name"));
  changed.partsCount = RecordNumber(dlg.Record.GetValue(QStringLiteral("parts_count")));
  changed.price = RecordNumber(dlg.Record.GetValue(QStringLiteral("price")));
  changed.isPresent = dlg.Record.GetValue(QStringLiteral("is_present")) == QLatin1String("1");
  changed.modDate = RecordDate(dlg.Record.GetValue(QStringLiteral("mod_date")));
  changed.oldPartN = dlg.Record.GetValue(QStringLiteral("old_part_n"));
  changed.newPartN = dlg.Record.GetValue(QStringLiteral("new_part_n"));
  changed.comment = dlg.Record.GetValue(QStringLiteral("comment"));
  UpdateCarComplect(changed);
  r = changed;
  refreshComplect();
  markModified();
}

void TfmCarData::actComplectDelExecute() {
  const int row = gvComplect->currentSourceRow();
  if (complect_.empty() || row < 0) throw std::runtime_error("Список дополнительного оборудования пуст");
  if (!AskYesCancel(QStringLiteral("Удалить запись?"), MsgKind::Question)) return;
  // The database comes first: if this throws, the row stays in the list.
  DeleteCarComplect(complect_.at(row).id);
  complect_.erase(complect_.begin() + row);
  refreshComplect();
  markModified();
}

void TfmCarData::actChargesAddExecute() {
  TfmDirCharges dir(this);
  if (!dir.Execute(0)) return;
  for (const QVariantMap& m : dir.Rows()) {
    ChargeRow r;
    r.name = VarToStr(m.value(QStringLiteral("name")));
    r.amount = ReadEditorNumber(VarToStr(m.value(QStringLiteral("amount"))));
    r.isDaily = VarToIntDef(m.value(QStringLiteral("is_daily")));
    r.comment = VarToStr(m.value(QStringLiteral("comment")));
    // Kept in memory until SaveCar. The new row has no id from the database yet, which
    // actChargesDelExecute relies on.
    charges_.rows.push_back(r);
  }
  refreshCharges();
  markModified();
}

void TfmCarData::actChargesEditExecute() {
  const int row = gvCharges->currentSourceRow();
  if (charges_.rows.empty() || row < 0) throw std::runtime_error("Список расходов пуст");
  ChargeRow& r = charges_.rows.at(row);
  TfmChargesEdit dlg(this);
  dlg.Record.SetValue(QStringLiteral("name"), r.name);
  dlg.Record.SetValue(QStringLiteral("amount"), QString::number(r.amount, 'g', 15));
  dlg.Record.SetValue(QStringLiteral("is_daily"), num(r.isDaily));
  dlg.Record.SetValue(QStringLiteral("comment"), r.comment);
  if (!dlg.Execute()) return;
  // Changed in place without a database call; the edited row goes out with the others when the
  // card is saved.
  r.name = dlg.Record.GetValue(QStringLiteral("name"));
  r.amount = RecordNumber(dlg.Record.GetValue(QStringLiteral("amount")));
  // Any text other than "1" counts as a one-off expense.
  r.isDaily = dlg.Record.GetValue(QStringLiteral("is_daily")) == QLatin1String("1") ? 1 : 0;
  r.comment = dlg.Record.GetValue(QStringLiteral("comment"));
  refreshCharges();
  markModified();
}

void TfmCarData::actChargesDelExecute() {
  const int row = gvCharges->currentSourceRow();
  if (charges_.rows.empty() || row < 0) throw std::runtime_error("Список расходов пуст");
  if (!AskYesCancel(QStringLiteral("Удалить запись?"), MsgKind::Question)) return;
  // Only a row that came from the database has to be deleted there on saving. One added on this
  // card has id 0 and simply leaves the list.
  if (charges_.rows.at(row).id != 0) charges_.deleted << charges_.rows.at(row).id;
  charges_.rows.erase(charges_.rows.begin() + row);
  refreshCharges();
  markModified();
}

// ---- checks and saving

bool TfmCarData::ValidateData() {
  // Findings are handled one by one in their order. An error ends the check; a question ends it
  // only if the user cancels, so several questions may follow each other. The page is switched
  // first, so the message appears over the field it concerns.
  for (const CarCheckFinding& f : CarChecks(Values(), ServerToday().date())) {
    showTab(f.tab);
    if (!f.question) {
      ShowError(f.text);
      return false;
    }
    if (!AskYesCancel(f.text, MsgKind::Warning)) return false;
  }
  return true;
}

bool TfmCarData::SaveData() {
  // Stands outside the try block: a failed check has already told the user why.
  if (!ValidateData()) return false;
  try {
    const CarCardValues v = Values();
    PartyDecisions decisions;
    // An empty box may give a negative id; it is passed as 0, so that "no party" has one form when
    // compared with the old one.
    for (const PartyChangeQuestion& q : PartyChangeQuestions(CarId, OldSupplierID, v.supplierId > 0 ? v.supplierId : 0,
                                                             OldBuyerID, v.buyerId > 0 ? v.buyerId : 0)) {
      // Each question carries what either answer means for the payments, so nothing is assumed
      // here about "yes". A party without a question keeps the default decision.
      const PaymentsFate fate = AskYesNo(q.text, MsgKind::Warning) ? q.onYes : q.onNo;
      (q.supplier ? decisions.supplier : decisions.buyer) = fate;
    }
    // The one place where the car's fields and the collected expense changes are handed over for
    // storing, with the former parties and the decisions about their payments.
    SaveCar(v, charges_, OldSupplierID, OldBuyerID, decisions);
    if (EditMode == 1) rememberValues();
    return true;
  } catch (const std::exception& e) {
    // The message is shown and false returned, so the callers leave the card open with everything
    // typed still in it.
    ShowError(QStringLiteral("Ошибка сохранения данных по автомобилю\r\r") + ExceptionText(e));
    return false;
  }
}

void TfmCarData::FormOK() {
  // Checks the texts in the editors before Values() reads them; saving starts only after that.
  ValidateFormEdits(this);
  if (!SaveData()) return;
  // The footer closes the window, and only after the save has succeeded.
  frFormOK1->actFormOKExecute();
}

void TfmCarData::actSaleAfterExecute() {
  // A menu command does not take the focus from an editor. Moving it makes a date or number still
  // being typed take effect before it is read.
  pcMain->setFocus();
  ValidateFormEdits(this);
  if (!SaveData()) return;
  // Set before done(), which would otherwise ask about lost changes although they have just been
  // saved. The commands that open the card sell the car when its result is 2.
  setProperty("tag", 2);
  done(QDialog::Accepted);
}

// The OK path, Escape and the window's close button all end here, since QDialog sends them through
// done(). Returning early keeps the window open.
void TfmCarData::done(int result) {
  if (property("tag").toInt() == 0 && Modified &&
      !AskYesCancel(QStringLiteral("Все изменения будут потеряны\r\n\r\nПродолжить?"), MsgKind::Question))
    return;
  // A window that was not shown has no position chosen by the user, so the stored one is left
  // alone.
  if (isVisible()) RegistryWrite(layoutKey(), QStringLiteral("geometry"), geometry());
  RegistryWrite(layoutKey(), QStringLiteral("tab"), pcMain->currentIndex());
  QDialog::done(result);
}

// Gives 0 when the card was given up and another value when the car was saved; the commands remove
// a new or copied car on 0.
int ExecuteCarData(QWidget* parent, int carId, int editMode, int folder) {
  auto card = std::make_unique<TfmCarData>(parent);
  card->CarId = carId;
  card->EditMode = editMode;
  card->CurrentFolder = qMax(0, folder);
  // Comes after the three assignments, which it depends on. If it throws, the card is destroyed on
  // the way out and the caller deals with the car.
  card->LoadCard();
  return ShowModal(*card);
}

int ExecuteCarData(QWidget* parent, int carId, int editMode) {
  // Uses the main window's current folder, or 0 when there is no main window.
  return ExecuteCarData(parent, carId, editMode, fmMain ? fmMain->CurrentFolder : 0);
}
