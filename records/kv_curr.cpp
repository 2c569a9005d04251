/*
 * Shows the currencies beside the exchange rates of the selected one over a period, lets rates and
 * currency wordings be edited, and answers callers who need a currency or a rate. Selecting a
 * currency posts the edit of the row left behind, refills the editors and reopens the rates. The
 * period is polled by a timer and compared with date1_ and date2_. Two kinds of edit may be
 * pending: a record edit in qCurr and a typed rate marked by rateEditing_; reloads and closing
 * post the rate first. filling_ silences the change handlers while code, not the user, moves rows
 * or sets text.
 */
#include "records/kv_curr.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QValueAxis>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"
#include "records/kv_curr_load.h"
#include "records/kv_curr_rate.h"
#include "records/kv_dx_period.h"

namespace {
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }
QString num(int n) { return QString::number(n); }
// The constructor reads the window's placement under this key and done() writes it back, so both
// must use the same value names.
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_curr"); }
// Serves as the output currency when the combo box is filled for the first time, and as the one
// output currency the download accepts.
constexpr int kRouble = 810;

// Turns a date into a whole day number so that two periods can be compared as integers. The floor
// drops the time of day, so 09:00 and 17:00 on one day give the same number. A Null or unreadable
// value gives 0, which dayValue turns back into Null.
int dayNumber(const QVariant& v) {
  QDateTime dt;
  if (VarIsNull(v) || !VarToDateTime(v, dt)) return 0;
  return static_cast<int>(std::floor(fmt::toDays(dt)));
}
QVariant dayValue(int days) { return days == 0 ? QVariant() : QVariant(fmt::fromDays(days)); }

// A rate typed in the grid's editors: empty is Null; "," or "." as the decimal point.
QVariant typedRate(const QLineEdit* editor) {
  // Both decimal points are accepted because the text is brought to the comma form before parsing:
  // "92.5" and "92,5" give the same number. Text that is no finite number throws, which leaves the
  // caller's edit pending.
  QString t = editor->text().trimmed();
  if (t.isEmpty()) return {};
  t.replace(u'.', u',');
  const auto v = fmt::parseNumber(t);
  if (!v || !std::isfinite(*v)) fail(QStringLiteral("Неверное значение курса: ") + editor->text());
  return *v;
}
// Four decimals with a comma, the form typedRate accepts back: 1.5 shows as "1,5000". Null shows
// as an empty field, and an empty field is read as Null again.
QString rateText(const QVariant& v) {
  if (VarIsNull(v)) return {};
  return QString::number(VarToFloatDef(v), 'f', 4).replace(u'.', u',');
}

const char* const kWordFields[] = {"ONE1", "TWO1", "FIVE1", "SHORT1", "ONE2", "TWO2", "FIVE2", "SHORT2",
                                   "PREFIX", "SUFFIX", "COMMENT", "ID", "ABBR", "NAME"};
}  // namespace

// ---- statements

QString CurrListSql() {
  // Enabled currencies come first, with the default one at the head of its group. The id settles
  // equal abbreviations, so the order stays the same between reopenings.
  return QStringLiteral("select * from dir_curr order by is_enabled desc, is_default desc, abbr, id");
}

// The rates come from a stored procedure queried like a table, with the currency pair and both
// ends of the period as arguments. dir_curr is joined twice, once for each side of the pair; the
// left joins keep a rate row even when its currency has no match there. reopenRates checks that
// the procedure name is not empty before it runs this text.
QString CurrRatesSql(int currencyID, int outID, const QVariant& date1, const QVariant& date2) {
  return QStringLiteral("select cr.*, dci.abbr as in_abbr, dco.abbr as out_abbr\rfrom ") + RateProcName() + u'(' +
         SqlInt(currencyID) + QStringLiteral(", ") + SqlInt(outID) + QStringLiteral(", ") + SqlDate(date1) +
         QStringLiteral(", ") + SqlDate(date2) + QStringLiteral(") cr") + QStringLiteral("\r") +
         QStringLiteral("left join dir_curr dci on dci.id=cr.in_id") + QStringLiteral("\r") +
         QStringLiteral("left join dir_curr dco on dco.id=cr.out_id");
}

// Builds one line for each listed table that holds at least one row. An empty result is what
// permits the default currency to change, so a table added here becomes a further obstacle to the
// change.
QString DefaultCurrencyBlockers() {
  static const std::pair<const char*, const char*> tables[] = {
      {"CAR_COMPLECT", "Комплектация автомобиля"},
      {"DIR_COMPLECT", "Справочник комплектаций"},
      {"MAINBASE", "Автомобили"},
      {"PAYMENTS", "Платежи"},
      {"STRICTDOCS", "Бланки строгой отчетности"}};
  QString lines;
  for (const auto& [table, name] : tables) {
    if (GetSQLInt(QStringLiteral("select count(*) from ") + QString::fromLatin1(table)) > 0)
      lines += QStringLiteral("    - ") + QString::fromLatin1(table) + QStringLiteral(" (") + QString::fromUtf8(name) +
               QStringLiteral(")") + QStringLiteral("\r");
  }
  return lines;
}

// Refuses by exception while any of the checked tables holds data; the message lists them. The
// count is taken before the transaction opens, so a refusal writes nothing.
void MakeDefaultCurrency(int currencyID) {
  const QString lines = DefaultCurrencyBlockers();
  if (!lines.isEmpty())
    fail(QStringLiteral("Нельзя изменять валюту по умолчанию для непустой\r\nбазы данных. Удалите сначала данные из "
                        "следующих \r\nтаблиц:\r\n\r\n") +
         lines);
  // Both or neither: a failure must not leave the database without its national currency.
  db::Transaction tr(dmMain->dbMain);
  // The flag is cleared on all currencies before it is set on one, so no earlier default can
  // remain beside the new one.
  RunSQL(QStringLiteral("update dir_curr set is_default=0"));
  RunSQL(QStringLiteral("update dir_curr set is_default=1 where id=") + num(currencyID));
  tr.commit();
  // The globals change only after the commit. If an update throws, they still name the currency
  // that the database has as its default.
  NationalCurrencyID = currencyID;
  NationalCurrencyName = GetSQLStr(QStringLiteral("select short1 from dir_curr where id=") + num(currencyID));
}

// Writes each downloaded row to the listed day it belongs to. A downloaded day that is not in the
// list throws, and the rows before it have by then already gone through StoreRate, so the caller
// reopens the list on failure as well.
void MergeDownloadedRates(int inID, int outID, const std::vector<ListedRate>& listed,
                          const std::vector<CurrLoadRow>& downloaded, bool overwrite) {
  std::size_t at = 0;
  for (const CurrLoadRow& row : downloaded) {
    // Forward from the last match, then from the start.
    std::size_t found = listed.size();
    // Rows that arrive in list order are found within a step or two. With five listed days and the
    // last match at index 3, a row for the day at index 1 is sought at 3 and 4, then at 0 and 1,
    // where it is found. The second condition ends the loop at the first match.
    for (std::size_t i = at; i < listed.size() && found == listed.size(); ++i)
      if (listed[i].date == row.rateDate) found = i;
    for (std::size_t i = 0; i < at && found == listed.size(); ++i)
      if (listed[i].date == row.rateDate) found = i;
    if (found == listed.size()) fail(QStringLiteral("Ошибка загрузки курса валюты"));
    at = found;
    const ListedRate& l = listed[found];
    QVariant rate = row.rate;
    QVariant cbRate = row.cbRate;
    // Without overwrite, the two rates are decided separately, and a listed value counts as
    // present only when it is above zero. With RATE 0 and CB_RATE 90 listed and 91 downloaded for
    // both, the row is stored with RATE 91 and CB_RATE 90.
    if (!overwrite) {
      if (VarToFloatDef(l.rate) > 0) rate = l.rate;
      if (VarToFloatDef(l.cbRate) > 0) cbRate = l.cbRate;
    }
    StoreRate(inID, outID, QDateTime(row.rateDate, QTime(0, 0)), rate, cbRate);
  }
}

// ---- the window

QString TfmCurr::HelpText() {
  return QStringLiteral(
      "<b>Валюта</b><br>"
      "Слева - список валют: <font color=red>красным</font> выделена валюта по умолчанию, серым - "
      "выключенные валюты. На закладке <b>Курс</b> - курсы выбранной валюты за период; курс и курс ЦБ "
      "правятся в полях под таблицей (Enter - сохранить, Esc - отменить). На закладке <b>Настройки</b> - "
      "названия валюты для суммы прописью.");
}

namespace {
// The action is added to the owner as well as to menus, so its shortcut works from the whole
// window. The owner is also its parent and frees it.
QAction* makeAction(QWidget* owner, const char* name, const QString& text, const QKeySequence& key = {}) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  owner->addAction(a);
  return a;
}
}  // namespace

// Builds the controls and restores the placement but opens neither query; Execute and ExecuteRate
// load the data. Both queries take their database from dmMain, which must exist before the window
// is created.
TfmCurr::TfmCurr(QWidget* parent) : QDialog(parent), qCurr(dmMain->dbMain), qRates(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmCurr"));
  setWindowTitle(QStringLiteral("Валюта"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  ubWindowState1 = new TubWindowState(this);
  // Names the table and key column for the edits that currencyEdited starts and postCurrency
  // posts; the list itself comes from a separate select.
  qCurr.setUpdateTable(QStringLiteral("DIR_CURR"), QStringLiteral("ID"));

  actEnable = makeAction(this, "actEnable", QStringLiteral("Включить"));
  actDisable = makeAction(this, "actDisable", QStringLiteral("Выключить"));
  actDefault = makeAction(this, "actDefault", QStringLiteral("По умолчанию"));
  actLoad = makeAction(this, "actLoad", QStringLiteral("Загрузить курсы..."));
  actHelp = makeAction(this, "actHelp", QStringLiteral("Справка"), QKeySequence(Qt::Key_F1));
  ConnectAction(actEnable, [this] { actEnableExecute(); });
  ConnectAction(actDisable, [this] { actDisableExecute(); });
  ConnectAction(actDefault, [this] { actDefaultExecute(); });
  ConnectAction(actLoad, [this] { actLoadExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mbMain = new QMenuBar(this);
  mbMain->setObjectName(QStringLiteral("mbMain"));
  QMenu* currency = mbMain->addMenu(QStringLiteral("Валюта"));
  for (QAction* a : {actEnable, actDisable, actDefault}) currency->addAction(a);
  currency->addSeparator();
  currency->addAction(actLoad);
  mbMain->addAction(actHelp);
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  layout->addWidget(splitter, 1);

  // The currency list.
  gvCurr = new grid::GridView(splitter);
  gvCurr->setObjectName(QStringLiteral("gvCurr"));
  const QStringList currColumns = {QStringLiteral("ID"), QStringLiteral("ABBR"), QStringLiteral("NAME")};
  gvCurr->setColumns(currColumns);
  gvCurr->setKeyField(QStringLiteral("ID"));
  gvCurr->setCaptionFunction([](const QString& c) {
    if (c == QLatin1String("ID")) return QStringLiteral("Код");
    if (c == QLatin1String("ABBR")) return QStringLiteral("Аббр.");
    if (c == QLatin1String("NAME")) return QStringLiteral("Название");
    return c;
  });
  gvCurr->setVisibleColumns(currColumns);
  gvCurr->setColumnWidth(QStringLiteral("ID"), 50);
  gvCurr->setColumnWidth(QStringLiteral("ABBR"), 50);
  gvCurr->setAutoWidth(true);
  // The code and the abbreviation stay whole, their captions too; the name takes what is left.
  const QFontMetrics fm(gvCurr->font());
  // The width is measured from the text in the grid's own font, so it follows the font size. "WWW"
  // stands in for a wide three-letter abbreviation, and the 20 pixels are room around the text.
  const int codeWidth =
      std::max(fm.horizontalAdvance(QStringLiteral("Аббр.")), fm.horizontalAdvance(QStringLiteral("WWW"))) + 20;
  gvCurr->setColumnMinWidth(QStringLiteral("ID"), codeWidth);
  gvCurr->setColumnMinWidth(QStringLiteral("ABBR"), codeWidth);
  gvCurr->view()->setSelectionMode(QAbstractItemView::SingleSelection);
  // The default currency is tested first, so it is red even if its enabled flag is 0. Rows that
  // are neither default nor disabled keep the grid's own colour.
  gvCurr->setStyleFunction([this](int row, const QString&, grid::CellStyle& style) {
    if (VarToIntDef(gvCurr->value(row, QStringLiteral("IS_DEFAULT"))) == 1)
      style.foreground = Qt::red;
    else if (VarToIntDef(gvCurr->value(row, QStringLiteral("IS_ENABLED"))) == 0)
      style.foreground = Qt::gray;
  });
  gvCurr->setQuery(&qCurr);
  pmCurr = new QMenu(this);
  pmCurr->setObjectName(QStringLiteral("pmCurr"));
  for (QAction* a : {actEnable, actDisable, actDefault}) pmCurr->addAction(a);
  gvCurr->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gvCurr->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmCurr->popup(gvCurr->view()->viewport()->mapToGlobal(p)); });
  // An exception must not escape into Qt's signal delivery, so handlers that touch the database
  // run inside Guarded.
  connect(gvCurr, &grid::GridView::currentRowChanged, this, [this] { Guarded([this] { currencyRowChanged(); }); });
  // A double click or Enter on a currency answers the window only when it was opened to ask for
  // something. While browsing, the footer is hidden and activation does nothing.
  connect(gvCurr, &grid::GridView::rowActivated, this, [this] {
    if (mode_ != 0) frFormOK1->actFormOK->trigger();
  });

  pcMain = new QTabWidget(splitter);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  // When the window is resized, the extra width goes to the pages on the right and the list keeps
  // its own.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 480});

  // The rates.
  tsRate = new QWidget(pcMain);
  tsRate->setObjectName(QStringLiteral("tsRate"));
  auto* rateLayout = new QVBoxLayout(tsRate);
  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel(QStringLiteral("Выходная валюта:"), tsRate));
  cbOutCurr = new QComboBox(tsRate);
  cbOutCurr->setObjectName(QStringLiteral("cbOutCurr"));
  top->addWidget(cbOutCurr);
  frPeriod = new TfrdxPeriod(tsRate);
  top->addWidget(frPeriod, 1);
  rateLayout->addLayout(top);
  pcRateView = new QTabWidget(tsRate);
  pcRateView->setObjectName(QStringLiteral("pcRateView"));
  pcRateView->setTabPosition(QTabWidget::South);
  auto* tsRates = new QWidget(pcRateView);
  auto* ratesLayout = new QVBoxLayout(tsRates);
  ratesLayout->setContentsMargins(0, 0, 0, 0);
  gvRates = new grid::GridView(tsRates);
  gvRates->setObjectName(QStringLiteral("gvRates"));
  const QStringList rateColumns = {QStringLiteral("CB_RATE"), QStringLiteral("RATE"), QStringLiteral("RATE_DATE")};
  // The columns after the first three are known to the grid but not shown. The code reads the pair
  // and the day from qRates through CurrentRate, not from the grid.
  gvRates->setColumns(rateColumns + QStringList{QStringLiteral("IS_AUTO"), QStringLiteral("IN_ABBR"),
                                                QStringLiteral("OUT_ABBR"), QStringLiteral("IN_ID"),
                                                QStringLiteral("OUT_ID")});
  // The list covers a single currency pair, so the day is enough to identify a row. LocateRateDate
  // relies on this key to find its way back after a reopening.
  gvRates->setKeyField(QStringLiteral("RATE_DATE"));
  gvRates->setCaptionFunction([](const QString& c) {
    if (c == QLatin1String("CB_RATE")) return QStringLiteral("Курс ЦБ");
    if (c == QLatin1String("RATE")) return QStringLiteral("Курс");
    if (c == QLatin1String("RATE_DATE")) return QStringLiteral("Дата");
    if (c == QLatin1String("IS_AUTO")) return QStringLiteral("Авто");
    return c;
  });
  gvRates->setVisibleColumns(rateColumns);
  gvRates->setColumnDisplay(QStringLiteral("RATE_DATE"), grid::Display::Date);
  gvRates->setAutoWidth(true);
  gvRates->view()->setSelectionMode(QAbstractItemView::SingleSelection);
  gvRates->setQuery(&qRates);
  connect(gvRates, &grid::GridView::currentRowChanged, this, [this] { Guarded([this] { rateRowChanged(); }); });
  ratesLayout->addWidget(gvRates, 1);
  auto* editRow = new QHBoxLayout();
  editRow->addWidget(new QLabel(QStringLiteral("Курс ЦБ:"), tsRates));
  edCbRate = new QLineEdit(tsRates);
  edCbRate->setObjectName(QStringLiteral("edCbRate"));
  editRow->addWidget(edCbRate);
  editRow->addWidget(new QLabel(QStringLiteral("Курс:"), tsRates));
  edRate = new QLineEdit(tsRates);
  edRate->setObjectName(QStringLiteral("edRate"));
  editRow->addWidget(edRate);
  ratesLayout->addLayout(editRow);
  for (QLineEdit* e : {edCbRate, edRate}) {
    e->installEventFilter(this);
    // textEdited fires for typing but not for setText, so refilling the editors does not start an
    // edit. The first keystroke marks the edit and the later ones return at once.
    connect(e, &QLineEdit::textEdited, this, [this] {
      if (rateEditing_ || filling_) return;
      const int row = gvRates->currentSourceRow();
      // With no row there is nothing to store the text against, so the editors are put back to
      // what the list shows.
      if (row < 0 || !qRates.isOpen()) {
        fillRateEditors();
        return;
      }
      // The row's pair and day, held until the edit is posted or dropped.
      rateEditing_ = true;
      // The grid may already stand on another row when the edit is posted, so postRate stores
      // under these saved values and not under the current row.
      editIn_ = VarToIntDef(CurrentRate(QStringLiteral("IN_ID")));
      editOut_ = VarToIntDef(CurrentRate(QStringLiteral("OUT_ID")));
      QDateTime dt;
      VarToDateTime(CurrentRate(QStringLiteral("RATE_DATE")), dt);
      editDate_ = dt.date();
    });
  }
  pcRateView->addTab(tsRates, QStringLiteral("Курсы"));
  chRates = new QChartView(pcRateView);
  chRates->setObjectName(QStringLiteral("chRates"));
  pcRateView->addTab(chRates, QStringLiteral("График"));
  rateLayout->addWidget(pcRateView, 1);
  pcMain->addTab(tsRate, QStringLiteral("Курс"));

  // The word forms.
  tsSettings = new QWidget(pcMain);
  tsSettings->setObjectName(QStringLiteral("tsSettings"));
  auto* settingsLayout = new QVBoxLayout(tsSettings);
  // Creates an editor and registers it under its column name; fillCurrencyEditors walks edFields,
  // so an editor made here is filled without further code. Read-only editors are not connected and
  // so never start an edit. Text cleared by the user is stored as Null, not as an empty string.
  const auto field = [this](QWidget* parent, const char* column, bool readOnly = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("ed") + QString::fromLatin1(column));
    e->setReadOnly(readOnly);
    edFields.insert(QString::fromLatin1(column), e);
    if (!readOnly) {
      const QString name = QString::fromLatin1(column);
      connect(e, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        Guarded([&] { currencyEdited(name, text.isEmpty() ? QVariant() : QVariant(text)); });
      });
    }
    return e;
  };
  const auto example = [](QWidget* parent, const QString& text) { return new QLabel(text, parent); };
  auto* gbCommon = new QGroupBox(QStringLiteral("Общие"), tsSettings);
  auto* common = new QFormLayout(gbCommon);
  common->addRow(QStringLiteral("Код"), field(gbCommon, "ID", true));
  common->addRow(QStringLiteral("Аббревиатура"), field(gbCommon, "ABBR", true));
  common->addRow(QStringLiteral("Название"), field(gbCommon, "NAME", true));
  settingsLayout->addWidget(gbCommon);

  // The caption and the sample take the editor's parent as theirs, so each ends up in the same
  // group box as the editor it explains.
  const auto row3 = [&](QGridLayout* g, int r, const QString& caption, QWidget* editor, const QString& sample) {
    g->addWidget(new QLabel(caption, editor->parentWidget()), r, 0);
    g->addWidget(editor, r, 1);
    if (!sample.isEmpty()) g->addWidget(example(editor->parentWidget(), sample), r, 2);
  };
  auto* gbWhole = new QGroupBox(QStringLiteral("Полное название - целая часть"), tsSettings);
  auto* whole = new QGridLayout(gbWhole);
  row3(whole, 0, QStringLiteral("Один/одна"), field(gbWhole, "ONE1"), QStringLiteral("пример: рубль"));
  row3(whole, 1, QStringLiteral("Два/две"), field(gbWhole, "TWO1"), QStringLiteral("пример: рубля"));
  row3(whole, 2, QStringLiteral("Пять"), field(gbWhole, "FIVE1"), QStringLiteral("пример: рублей"));
  cbGen1 = new QComboBox(gbWhole);
  cbGen1->setObjectName(QStringLiteral("cbGen1"));
  cbGen1->addItems({QStringLiteral("мужской"), QStringLiteral("женский"), QStringLiteral("средний")});
  // The position in the combo box is itself the stored value: 0, 1 or 2 in the order of the items
  // above. Reordering the items would change the meaning of the values already stored in GEN1.
  connect(cbGen1, &QComboBox::activated, this,
          [this](int index) { Guarded([&] { currencyEdited(QStringLiteral("GEN1"), index < 0 ? QVariant() : QVariant(index)); }); });
  row3(whole, 3, QStringLiteral("Род"), cbGen1, {});
  settingsLayout->addWidget(gbWhole);
  auto* gbFraction = new QGroupBox(QStringLiteral("Полное название - дробная часть"), tsSettings);
  auto* fraction = new QGridLayout(gbFraction);
  row3(fraction, 0, QStringLiteral("Один/одна"), field(gbFraction, "ONE2"), QStringLiteral("пример: копейка"));
  row3(fraction, 1, QStringLiteral("Два/две"), field(gbFraction, "TWO2"), QStringLiteral("пример: копейки"));
  row3(fraction, 2, QStringLiteral("Пять"), field(gbFraction, "FIVE2"), QStringLiteral("пример: копеек"));
  settingsLayout->addWidget(gbFraction);
  auto* gbShort = new QGroupBox(QStringLiteral("Краткое название"), tsSettings);
  auto* shortNames = new QGridLayout(gbShort);
  row3(shortNames, 0, QStringLiteral("Целое"), field(gbShort, "SHORT1"), QStringLiteral("пример: руб."));
  row3(shortNames, 1, QStringLiteral("Дробное"), field(gbShort, "SHORT2"), QStringLiteral("пример: коп."));
  row3(shortNames, 2, QStringLiteral("Префикс"), field(gbShort, "PREFIX"), QStringLiteral("пример: $"));
  row3(shortNames, 3, QStringLiteral("Суффикс"), field(gbShort, "SUFFIX"), QStringLiteral("пример: р."));
  settingsLayout->addWidget(gbShort);
  auto* comment = new QFormLayout();
  comment->addRow(QStringLiteral("Комментарий"), field(tsSettings, "COMMENT"));
  settingsLayout->addLayout(comment);
  settingsLayout->addStretch(1);
  // The word forms scroll rather than press their fields flat in a low window.
  pcMain->addTab(ScrollingPage(tsSettings), QStringLiteral("Настройки"));
  pcMain->setCurrentWidget(tsRate);
  // Changing the page posts whatever is pending on the page left behind, so an edit does not stay
  // open out of sight.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] { Guarded([this] { PostPending(true); }); });

  frFormOK1 = new TfrFormOK(this);
  // OK goes through FormOK, which can refuse the answer before the footer closes the window.
  frFormOK1->setOKHandler([this] { FormOK(); });
  frFormOK1->setHelpHandler([this] { actHelpExecute(); });
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  layout->addWidget(frFormOK1);
  frFormOK1->setVisible(false);
  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  connect(cbOutCurr, &QComboBox::activated, this, [this] { Guarded([this] { RefreshRates(); }); });

  // The dates in use start at the server's date.
  date1_ = date2_ = dayNumber(ServerToday());
  tPeriod = new QTimer(this);
  // The period is looked at twice a second. A changed date therefore reaches the list within about
  // half a second, and several changes made between two ticks cost one query.
  tPeriod->setInterval(500);
  connect(tPeriod, &QTimer::timeout, this, [this] { Guarded([this] { PollPeriod(); }); });
  tPeriod->start();

  resize(800, 640);
  const QString key = storageKey();
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  // When nothing usable is stored, the rectangle is not valid and the default size stands. The
  // geometry is applied before the maximized state, so the window has a normal size to return to.
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(key, QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  // A width of 0 means none was stored. The right side asks for at least 200 pixels, so a wide
  // stored list in a narrow window does not squeeze it to nothing.
  const int listWidth = RegistryRead(key, QStringLiteral("list_width"), 0).toInt();
  if (listWidth > 0) splitter->setSizes({listWidth, std::max(200, width() - listWidth)});
}

TfmCurr::~TfmCurr() {
  tPeriod->stop();
  // The grids read the queries, which as members die before the children.
  gvCurr->setSource({});
  gvRates->setSource({});
}

// Handles the keys of the two rate editors before the dialog sees them. Left to QDialog, Escape
// would close the window and Enter could press its default button. Escape with no rate edit
// pending is passed on, so it still closes the window.
bool TfmCurr::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == edCbRate || watched == edRate) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape && rateEditing_) {
      CancelRateEdit();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Guarded([this] { postRate(); });
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- modes

void TfmCurr::resetPeriod(const QDate& day, int type) {
  frPeriod->SetAllFromDate(day, static_cast<TfrdxPeriod::PeriodType>(type));
}

// Mode 1 asks for a currency and shows the footer; any other value means browsing. The result is
// the ID of the current currency after OK and 0 otherwise.
int TfmCurr::Execute(int mode) {
  mode_ = mode == 1 ? 1 : 0;
  frFormOK1->setVisible(mode_ == 1);
  frFormOK1->actFormOK->setEnabled(mode_ == 1);
  frFormOK1->actFormCancel->setEnabled(mode_ == 1);
  sbMain->setVisible(mode_ == 0);
  reopenCurrencies({});
  const QDate today = ServerToday().date();
  resetPeriod(today, TfrdxPeriod::ptRange);
  // The dates are taken from the period control just after it is set, so the first timer tick
  // finds no difference and does not load the list again.
  date1_ = dayNumber(frPeriod->GetDate1());
  date2_ = dayNumber(frPeriod->GetDate2());
  RefreshRates();
  if (ShowModal(*this) != 1) return 0;
  return VarToIntDef(CurrentCurrencyID());
}

// Asks for the rate of one pair on one day. The window is narrowed to that day, and the currency
// list, output currency and period are locked, leaving the rate itself to edit. The output
// parameter is assigned after a cancel too, so callers must go by the returned flag.
bool TfmCurr::ExecuteRate(int inID, int outID, double& rate, const QDateTime& date) {
  mode_ = 2;
  frFormOK1->setVisible(true);
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actFormCancel->setEnabled(true);
  sbMain->setVisible(false);
  const QDate day = date.date();
  reopenCurrencies(inID);
  date1_ = date2_ = dayNumber(QDateTime(day, QTime(0, 0)));
  resetPeriod(day, TfrdxPeriod::ptDay);
  LocateCurrency(inID);
  SetOutCurrency(outID);
  // The list keeps the input currency: it no longer follows the user.
  gvCurr->setEnabled(false);
  cbOutCurr->setEnabled(false);
  frPeriod->setEnabled(false);
  RefreshRates();
  const int tag = ShowModal(*this);
  // The window has finished by now, so pending edits are posted but closed lists are not opened
  // again.
  PostPending(false);
  const QString d = SqlDate(QDateTime(day, QTime(0, 0)));
  // The answer is read back from the database for the single day, not taken from the editors, so
  // it is the rate in force for the pair after any posting.
  rate = GetSQLFloat(QStringLiteral("SELECT RATE FROM ") + RateProcName() + u'(' + num(inID) + u',' + num(outID) + u',' +
                     d + u',' + d + u')');
  // A rate at or near zero counts as not given: OK with a rate of 0 returns false, just as Cancel
  // does.
  return tag == 1 && rate > 1e-7;
}

// Throwing here leaves the window open, because the footer's own OK, which ends it, is not
// reached.
void TfmCurr::FormOK() {
  if (VarToIntDef(CurrentCurr(QStringLiteral("IS_ENABLED"))) == 0)
    fail(QStringLiteral("Выбор отключенной валюты невозможен"));
  frFormOK1->actFormOKExecute();
}

void TfmCurr::done(int result) {
  // Pending edits are posted first; a failure keeps the window open.
  if (!Guarded([this] { PostPending(true); })) return;
  // The timer is started only in the constructor, so a window that has been closed no longer
  // follows the period. The launchers create a new window for each question.
  tPeriod->stop();
  // This must come before QDialog::done, which hides the window. A maximized window saves only
  // that fact and leaves the earlier normal geometry in place.
  if (isVisible()) {
    const QString key = storageKey();
    RegistryWrite(key, QStringLiteral("maximized"), isMaximized());
    if (!isMaximized()) RegistryWrite(key, QStringLiteral("geometry"), geometry());
    RegistryWrite(key, QStringLiteral("list_width"), splitter->sizes().value(0));
  }
  QDialog::done(result);
}

// ---- the currency list

QVariant TfmCurr::CurrentCurr(const QString& field) const {
  // Reads by the grid's source row and not by the query's own position, which may differ. No row,
  // a closed query, a row past the end or an unknown field all give Null, so callers need no
  // checks of their own.
  const int row = gvCurr->currentSourceRow();
  if (row < 0 || !qCurr.isOpen() || row >= qCurr.recordCount()) return {};
  const int col = qCurr.fieldIndex(field);
  return col < 0 ? QVariant() : qCurr.valueAt(row, col);
}

QVariant TfmCurr::CurrentCurrencyID() const { return CurrentCurr(QStringLiteral("ID")); }

bool TfmCurr::LocateCurrency(int id) { return gvCurr->locate(id); }

// Loads the currencies afresh and refills the output combo box from the same records. Closing the
// query would lose a record edit, so a caller with one pending must post it first, as
// actDefaultExecute does.
void TfmCurr::reopenCurrencies(const QVariant& locateId) {
  filling_ = true;
  qCurr.close();
  qCurr.setSql(CurrListSql());
  try {
    qCurr.open();
  } catch (...) {
    // The flag has to be lowered before the exception leaves, or the row handlers would stay
    // silent for good. The reload makes the grid show the closed query instead of rows that are
    // gone.
    filling_ = false;
    gvCurr->reload();
    throw;
  }
  // "Код" shows the code with at least three digits.
  QMap<int, QString> codes;
  const int idCol = qCurr.fieldIndex(QStringLiteral("ID"));
  const int abbrCol = qCurr.fieldIndex(QStringLiteral("ABBR"));
  // The chosen output currency is remembered by ID because clearing the combo box loses it.
  const int outBefore = cbOutCurr->count() ? OutCurrencyID() : kRouble;
  cbOutCurr->clear();
  for (int r = 0; r < qCurr.recordCount(); ++r) {
    const int id = VarToIntDef(qCurr.valueAt(r, idCol));
    // Pads with zeros to three digits: 36 becomes "036", while 1000 stays as it is. Only the shown
    // text changes; lookups still use the number.
    codes.insert(id, QStringLiteral("%1").arg(id, 3, 10, QLatin1Char('0')));
    cbOutCurr->addItem(VarToStr(qCurr.valueAt(r, abbrCol)), id);
  }
  gvCurr->setCodeTexts(QStringLiteral("ID"), codes);
  gvCurr->reload();
  // If the remembered currency is no longer in the list, nothing is selected, OutCurrencyID gives
  // 0 and the rates stay closed.
  SetOutCurrency(outBefore);
  filling_ = false;
  // The row number may be the same as before although its record is new. Resetting the remembered
  // row makes currencyRowChanged treat it as a change.
  currRow_ = -1;
  // The requested currency is tried first. Failing that, a row the grid already has is kept, and
  // only a grid without one is moved to its first shown row.
  if (VarIsNull(locateId) || !gvCurr->locate(locateId) ) {
    if (qCurr.recordCount() > 0 && gvCurr->currentSourceRow() < 0) gvCurr->setCurrentSourceRow(gvCurr->model()->shownRows().empty() ? 0 : gvCurr->model()->shownRows().front());
  }
  currencyRowChanged();
}

void TfmCurr::currencyRowChanged() {
  if (filling_) return;
  const int row = gvCurr->currentSourceRow();
  // The grid may signal the same row more than once, and reopenCurrencies also calls this
  // directly; the comparison keeps the rates from being loaded twice.
  if (row == currRow_) return;
  // The edit of the row left behind is posted first.
  postCurrency();
  // Set only after the post has succeeded. If the post throws, the remembered row stays the old
  // one, and a later signal runs the whole change again.
  currRow_ = row;
  // Grid rows count from 0 and records from 1, so row 0 is record 1.
  if (row >= 0 && qCurr.isOpen()) qCurr.setRecNo(row + 1);
  fillCurrencyEditors();
  const bool has = row >= 0;
  actEnable->setEnabled(has);
  actDisable->setEnabled(has);
  actDefault->setEnabled(has);
  RefreshRates();
}

// Ends with filling_ lowered, whatever it was before, so it must not be called in the middle of a
// wider fill.
void TfmCurr::fillCurrencyEditors() {
  filling_ = true;
  for (auto it = edFields.begin(); it != edFields.end(); ++it) {
    const QVariant v = CurrentCurr(it.key());
    it.value()->setText(it.key() == QLatin1String("ID") && !VarIsNull(v)
                            ? QStringLiteral("%1").arg(VarToIntDef(v), 3, 10, QLatin1Char('0'))
                            : VarToStr(v));
  }
  const QVariant g = CurrentCurr(QStringLiteral("GEN1"));
  cbGen1->setCurrentIndex(VarIsNull(g) ? -1 : VarToIntDef(g));
  filling_ = false;
}

// The first change puts the record into edit state and later changes join the same edit. Nothing
// reaches the database until postCurrency, so several fields are written together.
void TfmCurr::currencyEdited(const QString& field, const QVariant& value) {
  if (filling_) return;
  const int row = gvCurr->currentSourceRow();
  if (row < 0 || !qCurr.isOpen()) return;
  if (qCurr.state() != db::DatasetState::Edit) {
    qCurr.setRecNo(row + 1);
    qCurr.edit();
  }
  qCurr.setValue(field, value);
}

void TfmCurr::postCurrency() {
  if (!qCurr.isOpen() || qCurr.state() != db::DatasetState::Edit) return;
  try {
    qCurr.post();
  } catch (...) {
    // A refused post is dropped and the editors go back to the stored values. The exception is
    // passed on, so a row change or a closing that depended on the post stops there.
    qCurr.cancel();
    fillCurrencyEditors();
    throw;
  }
  // The caller may itself be filling, so the flag is put back to its earlier value instead of
  // being lowered.
  const bool was = filling_;
  filling_ = true;
  gvCurr->reload();
  filling_ = was;
}

// The default currency can be neither disabled nor enabled through here. The change uses the same
// edit as the word forms, so a wording still pending on this currency is posted along with the
// flag.
void TfmCurr::setEnabledFlag(int value) {
  if (gvCurr->currentSourceRow() < 0) return;
  if (VarToIntDef(CurrentCurr(QStringLiteral("IS_DEFAULT"))) == 1)
    fail(QStringLiteral("Действие не применимо к валюте по умолчанию"));
  if (VarToIntDef(CurrentCurr(QStringLiteral("IS_ENABLED"))) == value) return;
  currencyEdited(QStringLiteral("IS_ENABLED"), value);
  postCurrency();
}

void TfmCurr::actEnableExecute() { setEnabledFlag(1); }
void TfmCurr::actDisableExecute() { setEnabledFlag(0); }

void TfmCurr::actDefaultExecute() {
  if (gvCurr->currentSourceRow() < 0) return;
  if (VarToIntDef(CurrentCurr(QStringLiteral("IS_DEFAULT"))) == 1) return;
  // Posted first because the list is closed and read again below. The reopening is needed since
  // the flag moved between two records and the list is sorted by it.
  postCurrency();
  const int id = VarToIntDef(CurrentCurrencyID());
  MakeDefaultCurrency(id);
  QApplication::processEvents();
  reopenCurrencies(id);
}

void TfmCurr::actHelpExecute() { ShowHelpText(pnHelp->text()); }

// ---- the output currency and the period

int TfmCurr::OutCurrencyID() const {
  // Returns 0 when nothing is selected, which reopenRates takes as having no pair to show.
  const QVariant v = cbOutCurr->currentData();
  return v.isValid() ? v.toInt() : 0;
}

void TfmCurr::SetOutCurrency(int id) {
  const int i = cbOutCurr->findData(id);
  cbOutCurr->setCurrentIndex(i);
}

void TfmCurr::PollPeriod() {
  // A date being typed, or refused, does not change the list.
  if (!frPeriod->InputsAcceptable()) return;
  const int d1 = dayNumber(frPeriod->GetDate1());
  const int d2 = dayNumber(frPeriod->GetDate2());
  if (d1 == date1_ && d2 == date2_) return;
  // The new dates are remembered before the query runs. If it fails, the next tick sees no change
  // and the same error is not raised twice a second.
  date1_ = d1;
  date2_ = d2;
  RefreshRates();
}

// ---- the rates

QVariant TfmCurr::CurrentRate(const QString& field) const {
  const int row = gvRates->currentSourceRow();
  if (row < 0 || !qRates.isOpen() || row >= qRates.recordCount()) return {};
  const int col = qRates.fieldIndex(field);
  return col < 0 ? QVariant() : qRates.valueAt(row, col);
}

// The key is compared as a date with time, so the day is searched for at midnight, the same form
// in which rates are stored.
bool TfmCurr::LocateRateDate(const QDate& date) {
  if (!date.isValid()) return false;
  return gvRates->locate(QDateTime(date, QTime(0, 0)));
}

// Loads the list again and returns to the day the user was on, if the new list still has it.
void TfmCurr::RefreshRates() {
  QDate at;
  QDateTime dt;
  if (VarToDateTime(CurrentRate(QStringLiteral("RATE_DATE")), dt)) at = dt.date();
  reopenRates(at);
}

// Used whenever the currency, the pair or the period changes, and after a rate has been stored.
// Without a currency, an output currency or a procedure name the query stays closed, and the grid,
// editors and chart are emptied to match.
void TfmCurr::reopenRates(const QDate& locateDate) {
  // A pending edit is posted before the list closes.
  postRate();
  filling_ = true;
  qRates.close();
  const QVariant id = CurrentCurrencyID();
  if (!VarIsNull(id) && OutCurrencyID() != 0 && !RateProcName().isEmpty()) {
    // A day number of 0 goes in as Null, which keeps a missing end of the period distinct from a
    // real date.
    qRates.setSql(CurrRatesSql(VarToIntDef(id), OutCurrencyID(), dayValue(date1_), dayValue(date2_)));
    try {
      qRates.open();
    } catch (...) {
      // Grid, editors and chart are all brought in line with the closed query before the error
      // goes on, so none of them shows rates of the previous pair.
      filling_ = false;
      gvRates->reload();
      fillRateEditors();
      rebuildChart();
      throw;
    }
  }
  gvRates->reload();
  filling_ = false;
  // The first shown row is taken only when the wanted day is missing and the grid has not settled
  // on a row itself.
  if (!LocateRateDate(locateDate) && qRates.isOpen() && qRates.recordCount() > 0 && gvRates->currentSourceRow() < 0)
    gvRates->setCurrentSourceRow(gvRates->model()->shownRows().front());
  fillRateEditors();
  rebuildChart();
}

void TfmCurr::rateRowChanged() {
  if (filling_) return;
  if (rateEditing_) {
    // The edited row is posted; the list comes back on the row the user moved to.
    QDate to;
    QDateTime dt;
    if (VarToDateTime(CurrentRate(QStringLiteral("RATE_DATE")), dt)) to = dt.date();
    // The target day was read above because postRate reopens the list on the edited day and moves
    // the grid back there. The second reopening then takes the user to the row they chose.
    postRate();
    reopenRates(to);
    return;
  }
  fillRateEditors();
}

// The editors are disabled when no row is current. The flag is restored, not lowered, because this
// can run inside another fill.
void TfmCurr::fillRateEditors() {
  const bool was = filling_;
  filling_ = true;
  edCbRate->setText(rateText(CurrentRate(QStringLiteral("CB_RATE"))));
  edRate->setText(rateText(CurrentRate(QStringLiteral("RATE"))));
  const bool has = gvRates->currentSourceRow() >= 0;
  edCbRate->setEnabled(has);
  edRate->setEnabled(has);
  filling_ = was;
}

// The flag is cleared and the editors are read again from the row, so the typed text simply
// disappears.
void TfmCurr::CancelRateEdit() {
  rateEditing_ = false;
  fillRateEditors();
}

// Stores the typed pair of rates and reloads the list on their day. Both fields are parsed before
// StoreRate runs, so a mistake in either one writes neither and keeps the edit pending for
// correction.
void TfmCurr::postRate() {
  if (!rateEditing_) return;
  // Nothing is written before this point: an edit dropped with Esc leaves CR as it was.
  const QVariant cb = typedRate(edCbRate);
  const QVariant rate = typedRate(edRate);
  StoreRate(editIn_, editOut_, QDateTime(editDate_, QTime(0, 0)), rate, cb);
  // Must be cleared before reopenRates, which calls postRate itself; with the flag still set the
  // two would call each other without end.
  rateEditing_ = false;
  const QDate day = editDate_;
  reopenRates(day);
}

// Settles both kinds of edit, the rate before the currency. The current currency and day are noted
// first, because posting reloads the lists. With reopen set, a query found closed is opened again
// at those places.
void TfmCurr::PostPending(bool reopen) {
  const QVariant id = CurrentCurrencyID();
  QDate day;
  QDateTime dt;
  if (VarToDateTime(CurrentRate(QStringLiteral("RATE_DATE")), dt)) day = dt.date();
  postRate();
  postCurrency();
  if (!reopen) return;
  if (!qCurr.isOpen()) {
    reopenCurrencies(id);
    QApplication::processEvents();
  }
  if (!qRates.isOpen()) reopenRates(day);
}

// Builds a new chart for each load instead of altering the shown one. With no rates it stays
// empty, which also clears the bars of the previous currency.
void TfmCurr::rebuildChart() {
  auto* chart = new QChart();
  chart->legend()->setVisible(true);
  chart->legend()->setAlignment(Qt::AlignBottom);
  if (qRates.isOpen() && qRates.recordCount() > 0) {
    auto* rate = new QBarSet(QStringLiteral("Курс"));
    auto* cb = new QBarSet(QStringLiteral("Курс ЦБ"));
    QStringList days;
    const int rc = qRates.fieldIndex(QStringLiteral("RATE"));
    const int cc = qRates.fieldIndex(QStringLiteral("CB_RATE"));
    const int dc = qRates.fieldIndex(QStringLiteral("RATE_DATE"));
    double top = 0;
    for (int r = 0; r < qRates.recordCount(); ++r) {
      const double a = VarToFloatDef(qRates.valueAt(r, rc));
      const double b = VarToFloatDef(qRates.valueAt(r, cc));
      *rate << a;
      *cb << b;
      // Both rates share one axis, so its top comes from the larger of them. Label and bars are
      // appended in the same pass, which keeps each day's index the same in all three.
      top = std::max({top, a, b});
      QDateTime d;
      VarToDateTime(qRates.valueAt(r, dc), d);
      days << fmt::date(d.date());
    }
    auto* series = new QBarSeries();
    series->append(rate);
    series->append(cb);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis();
    x->append(days);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis();
    // Leaves a tenth of the height free above the tallest bar: a highest rate of 100 gives an axis
    // up to 110. When all rates are 0 the axis runs to 1, since a range from 0 to 0 could not be
    // drawn.
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
  }
  QChart* old = chRates->chart();
  chRates->setChart(chart);
  // setChart hands the previous chart back to the caller, so it has to be deleted here, after the
  // view has let go of it.
  delete old;
}

// ---- the download

void TfmCurr::actLoadExecute() {
  if (OutCurrencyID() != kRouble) fail(QStringLiteral("Функция доступна только для курсов относительно рубля (RUR:810)"));
  const int id = VarToIntDef(CurrentCurrencyID());
  if (id == kRouble) fail(QStringLiteral("Функция не доступна для рубля (RUR:810)"));
  // The downloaded rates are matched against the listed days, so an open, non-empty list is needed
  // before anything is fetched.
  if (!qRates.isOpen() || qRates.isEmpty()) fail(QStringLiteral("Неверно указан период"));

  // A rate still being typed is stored first, so the merge sees it as a listed value and keeps it
  // unless overwriting was chosen.
  postRate();
  pcMain->setCurrentWidget(tsRate);
  pcRateView->setCurrentIndex(0);
  QApplication::processEvents();
  gvRates->setUpdatesEnabled(false);
  QDate at;
  QDateTime dt;
  if (VarToDateTime(CurrentRate(QStringLiteral("RATE_DATE")), dt)) at = dt.date();
  // Runs on success, on cancel and on failure. It reloads the list, so rates stored before an
  // error are shown, and then turns the grid's painting back on.
  const auto finish = [&] {
    reopenRates(at);
    gvRates->setUpdatesEnabled(true);
  };
  try {
    auto load = std::make_unique<TfmCurrLoad>(this);
    QDateTime d1, d2;
    VarToDateTime(frPeriod->GetDate1(), d1);
    VarToDateTime(frPeriod->GetDate2(), d2);
    if (load->Execute(id, d1.date(), d2.date())) {
      // The listed rates are copied out of the query first, so the merge works on plain values and
      // does not depend on the query's position.
      std::vector<ListedRate> listed;
      const int rc = qRates.fieldIndex(QStringLiteral("RATE"));
      const int cc = qRates.fieldIndex(QStringLiteral("CB_RATE"));
      const int dc = qRates.fieldIndex(QStringLiteral("RATE_DATE"));
      for (int r = 0; r < qRates.recordCount(); ++r) {
        QDateTime d;
        VarToDateTime(qRates.valueAt(r, dc), d);
        listed.push_back({d.date(), qRates.valueAt(r, rc), qRates.valueAt(r, cc)});
      }
      MergeDownloadedRates(id, OutCurrencyID(), listed, load->Rows(), load->Overwrite());
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---- the launchers

int ChooseCurrency() {
  // The window has a parent but is owned here, so it is destroyed as soon as the answer is known.
  // The result is 0 when no currency was chosen.
  auto window = std::make_unique<TfmCurr>(QApplication::activeWindow());
  return window->Execute(1);
}

bool AskPairRate(int fromID, int toID, double& rate, const QDateTime& date) {
  // Errors are reported to the user here and turned into false, so callers cannot tell a failure
  // from a cancel and need no handler of their own.
  try {
    auto window = std::make_unique<TfmCurr>(QApplication::activeWindow());
    return window->ExecuteRate(fromID, toID, rate, date);
  } catch (const std::exception& e) {
    AppException(e);
    return false;
  } catch (...) {
    AppExceptionUnknown();
    return false;
  }
}

bool AskRate(int currencyID, double& rate, const QDateTime& date) {
  // The rate is expressed in the national currency, which MakeDefaultCurrency keeps in step with
  // the default one in the database.
  return AskPairRate(currencyID, NationalCurrencyID, rate, date);
}
