/*
 * Runs the program's main window: the list of cars split into folders, the card and payments of
 * the current car beside it, and a debug log below. The constructor creates the data module, then
 * the actions, widgets and menus, and binds them; the first showing restores stored settings and
 * reads the first folder. SetFolder, the search and the refresh command all end in RefreshCars,
 * which re-reads the cars query, and the data module answers through callbacks that redraw the
 * card and switch commands. CurrentFolder and the data module's SearchText are the state these
 * paths share. Closing drops the user's locks and stores layouts, window place and last car.
 */
#include "core/kv_main.h"

#include "core/helpers/ubWindowState.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_main_payments.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"
#include "platform/grid/card_view.h"
#include "platform/grid/grid_view.h"

// The constructor points this at the new window, and the destructor clears it only if it still
// points at the window being destroyed.
TfmMain* fmMain = nullptr;

namespace {

const QString kId = QStringLiteral("ID");
// Marks an action that has a handler. ConnectCommand sets it and HasCommand reads it, so
// UpdateActions cannot switch on a command that nothing carries out.
const char* const kCommandProperty = "dilerixCommand";
// Actions the window keeps hidden whatever their command: connecting one does not show it.
const char* const kHiddenByDesignProperty = "dilerixHiddenByDesign";

// The mark outlasts the hiding: ConnectCommand reads it later and leaves the action invisible.
// setCommandOn does not look at it, so an action hidden this way must stay out of the lists
// UpdateActions works through.
void hideByDesign(QAction* action) {
  action->setProperty(kHiddenByDesignProperty, true);
  action->setVisible(false);
}

// The rows the car card shows until the user arranges it otherwise.
const QStringList kCardRows = {"MARKA_MODEL", "MAKE_VER",  "COLOR",  "COMPLECT", "PROD_YEAR", "IS_USED",
                               "MILEAGE",     "VIN",       "BODY_N", "ENGINE_N", "PTS",       "FIRM",
                               "PL_ENGINE",   "COUNTRY",   "IN_DATE", "SALE_DATE", "IN_PRICE", "OUT_PRICE",
                               "SALE_PRICE",  "P_NAME",    "B_NAME", "ST_NAME",  "COMMENT"};
// Columns the list starts with. createWidgets saves the layout that holds them as the default one,
// which a folder without a stored layout falls back to.
const QStringList kTableColumns = {"MARKA_MODEL", "PROD_YEAR", "COLOR", "BODY_N", "IN_PRICE", "IN_DATE"};

// Delphi's clSkyBlue.
const QColor kSearchHit(0xA6, 0xCA, 0xF0);

QString userText() { return QString::number(CurrentUserID); }

// One key holds the layouts of all users and folders; the value names from TableLayoutName and
// CardLayoutName tell them apart.
QString mainGridKey() { return GetRegistryPath() + QStringLiteral("\\main_grid"); }
QString sectionKey(const QString& section) { return GetRegistryPath() + u'\\' + section; }

bool isFloat(db::FieldKind kind) { return kind == db::FieldKind::Float; }

// The card shows prices with the name of their currency after the amount; every other value
// goes through as the current car's dataset holds it.
class CarCardSource final : public grid::RowSource {
 public:
  // Keeps a plain pointer to a query it does not own, so the query must outlive the source. Counts
  // and values are read from it at each call, which is why a closed query shows as no rows and no
  // columns.
  explicit CarCardSource(const db::Query* query) : q_(query) {}
  int rowCount() const override { return q_->isOpen() ? q_->recordCount() : 0; }
  int columnCount() const override { return q_->isOpen() ? q_->fieldCount() : 0; }
  QString columnName(int column) const override { return q_->field(column).name; }
  // A price is reported as text because value() returns it already formatted with its currency;
  // the numeric kind of the field would no longer match what the card receives.
  db::FieldKind columnKind(int column) const override {
    return currencyOf(columnName(column)) ? db::FieldKind::Text : q_->field(column).kind;
  }
  // A row or column out of range, or a closed query, gives an empty value, and a null price stays
  // null rather than turning into a zero with a currency. For IN_PRICE with "EUR" in
  // IN_PRICE_CURR_SHORTNAME1 the result is the money text, a space and "EUR".
  QVariant value(int row, int column) const override {
    if (!q_->isOpen() || row < 0 || row >= q_->recordCount() || column < 0 || column >= q_->fieldCount()) return {};
    const QVariant v = q_->valueAt(row, column);
    const std::optional<QString> currency = currencyOf(columnName(column));
    if (!currency || VarIsNull(v)) return v;
    QString text = grid::moneyText(VarToFloatDef(v));
    // Here an empty field name means the national currency, while fields that are no price have
    // already returned above with no value at all. CA_PRICE_NAT therefore takes
    // NationalCurrencyName. If the name turns out empty, the amount stands alone without a
    // trailing space.
    const QString shortName = currency->isEmpty() ? NationalCurrencyName : fieldText(row, *currency);
    if (!shortName.isEmpty()) text += u' ' + shortName;
    return text;
  }
  static bool isPrice(const QString& field) { return currencyOf(field).has_value(); }

 private:
  // The field holding the name of a price's currency (empty: the national currency);
  // nothing for a field that is no price.
  static std::optional<QString> currencyOf(const QString& field) {
    if (field == QLatin1String("IN_PRICE")) return QStringLiteral("IN_PRICE_CURR_SHORTNAME1");
    if (field == QLatin1String("OUT_PRICE")) return QStringLiteral("OUT_PRICE_CURR_SHORTNAME1");
    if (field == QLatin1String("SALE_PRICE")) return QStringLiteral("SALE_PRICE_CURR_SHORTNAME1");
    if (field == QLatin1String("CA_PRICE_NAT")) return QString();
    return std::nullopt;
  }
  // A field that the query does not have gives an empty text instead of an error, so a price can
  // still be shown without its currency.
  QString fieldText(int row, const QString& field) const {
    const int c = q_->fieldIndex(field);
    return c >= 0 ? VarToStr(q_->valueAt(row, c)).trimmed() : QString();
  }
  const db::Query* q_;
};

QIcon themeIcon(const char* name) { return QIcon::fromTheme(QString::fromLatin1(name)); }

}  // namespace

// The list as the selection routines see it. With no row selected the focused one becomes the
// selection, so that the user sees which car the command works on.
class TfmMain::CarsGridSelection : public SelectionSource {
 public:
  explicit CarsGridSelection(grid::GridView* grid) : grid_(grid) {}
  // Works on source rows, which are row numbers in the query and not positions on the screen. The
  // fallbacks go in order: the selected rows, the current row, the first row shown; with no row
  // shown the list is empty.
  QList<int> selectedIds() override {
    QList<int> rows = grid_->selectedSourceRows();
    if (rows.isEmpty()) {
      int row = grid_->currentSourceRow();
      if (row < 0 && !grid_->model()->shownRows().empty()) row = grid_->model()->shownRows().front();
      if (row < 0) return {};
      // The row the fallback chose is made current before its key is returned, so what the user
      // sees and what the command locks are the same car.
      grid_->setCurrentSourceRow(row);
      rows = {row};
    }
    QList<int> ids;
    for (int r : rows) {
      const QVariant v = grid_->value(r, kId);
      if (!VarIsNull(v)) ids << VarToIntDef(v);
    }
    return ids;
  }

 private:
  grid::GridView* grid_;
};

// ---- creation

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
  fmMain = this;
  setObjectName(QStringLiteral("fmMain"));
  SetObjectTag(this, 2);
  setWindowTitle(QStringLiteral("Norvalis Дилерикс"));
  // Must be read before bindDataModule, which applies the stored look and may replace the
  // application's style. The "native" look, tag 4, goes back to the style of this name.
  nativeStyle_ = QApplication::style() ? QApplication::style()->name() : QString();
  // The toolbars use the desktop's icons where it has a theme with them; text alone otherwise.
  UseDesktopIconTheme();

  // If the data module's constructor throws, dmMain is not assigned and created_ stays unset. The
  // window is still built, but bindDataModule is skipped, and showEvent, SetFolder and RefreshCars
  // return early on the null pointer.
  try {
    dmMain = new TdmMain(true, qApp);
    created_ = true;
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка запуска\r\n\r\nВозможно поврежден файл connect.ini"));
    QCoreApplication::exit(1);
  }
  // The order matters: the search buttons made in createWidgets take actions as their default, and
  // the menus need the actions and both action groups.
  createActions();
  createWidgets();
  createMenusAndBars();
  // Comes after the widgets and actions exist, since it applies the stored look at once, and
  // applyStyle then colours both grids and ticks an entry of actLook.
  if (created_) bindDataModule();
  move(QPoint(0, 0));
  resize(1200, 780);
  // On a small screen, or with a place stored on a larger one, the window is fitted to the
  // screen each time it is shown, frame included.
  new TubWindowState(this);
  pcLeft->setCurrentWidget(tsDetails);
}

// The selection goes first, because releasing it closes the data module's dataset and runs SQL.
// The data module is a child of the application and outlives the window, so each callback that
// captures this window has to be emptied here, or it would later be called on a destroyed object.
TfmMain::~TfmMain() {
  selection_.reset();
  if (dmMain) {
    if (dmMain->LogMemo == this) dmMain->LogMemo = nullptr;
    dmMain->onCarsViewOpened = nullptr;
    dmMain->onPaymentsChanged = nullptr;
    dmMain->onCarCardGrey = nullptr;
    dmMain->onApplyLookAndFeel = nullptr;
    dmMain->qCarsView.close();
  }
  if (fmMain == this) fmMain = nullptr;
}

// Creates a command switched off and out of sight; ConnectCommand brings it to life. The tag is
// kept on the action, and firstShow looks for the value -1 to find the commands it hides from
// users who are not administrators.
QAction* TfmMain::newAction(const char* name, const QString& caption, int tag, const QKeySequence& key) {
  auto* a = new QAction(caption, this);
  a->setObjectName(QString::fromLatin1(name));
  SetObjectTag(a, tag);
  if (!key.isEmpty()) a->setShortcut(key);
  // A command whose window this version does not have stays out of sight, rather than sitting
  // greyed in a menu with no reason given; connecting its command shows it.
  a->setEnabled(false);
  a->setVisible(false);
  // Added to the window itself as well, so that the shortcut does not depend on a menu or toolbar
  // holding the action.
  addAction(a);
  return a;
}

void TfmMain::createActions() {
  actCarNew = newAction("actCarNew", QStringLiteral("Добавить"), 101, Qt::Key_F2);
  actCarCopy = newAction("actCarCopy", QStringLiteral("Добавить такой же"), 101);
  actCarEdit = newAction("actCarEdit", QStringLiteral("Изменить"), 102, Qt::Key_F4);
  actCarDel = newAction("actCarDel", QStringLiteral("Удалить"), 103);
  actCarSale = newAction("actCarSale", QStringLiteral("Продать"), 104, Qt::Key_F10);
  actCarMove = newAction("actCarMove", QStringLiteral("Переместить"), 105, Qt::Key_F6);
  actCarReturn = newAction("actCarReturn", QStringLiteral("Вернуть на склад"), 106);
  actDocPrint = newAction("actDocPrint", QStringLiteral("Документы"), 107, Qt::Key_F7);
  actShowReports = newAction("actShowReports", QStringLiteral("Отчеты"), 108, Qt::Key_F8);
  actCarExport = newAction("actCarExport", QStringLiteral("Экспорт (XSLT)"), 109);
  actUpdateOutPriceCurrRate =
      newAction("actUpdateOutPriceCurrRate", QStringLiteral("Обновить курс валюты отпускной цены"), 102);
  actUpdateAllOutPricesCurrRates =
      newAction("actUpdateAllOutPricesCurrRates", QStringLiteral("Обновить все курсы валют отпускных цен"), 102);
  actBPayAdd = newAction("actBPayAdd", QStringLiteral("Платёж покупателя"), 110);
  actBPayAddSeries = newAction("actBPayAddSeries", QStringLiteral("Серию платежей покупателя"), 110);
  actPPayAdd = newAction("actPPayAdd", QStringLiteral("Платёж поставщику/комитенту"), 110);
  actPayEdit = newAction("actPayEdit", QStringLiteral("Изменить"), 110);
  actPayDel = newAction("actPayDel", QStringLiteral("Удалить"), 110);
  actPaySched = newAction("actPaySched", QStringLiteral("График платежей"), 111);
  actDocCounters = newAction("actDocCounters", QStringLiteral("Счетчики"), 201);
  actDirCars = newAction("actDirCars", QStringLiteral("Автомобили"), 202);
  actDirBSO = newAction("actDirBSO", QStringLiteral("Бланки строгой отчетности"), 203);
  actDirCommon = newAction("actDirCommon", QStringLiteral("Общие справочники"), 204);
  actDirComplect = newAction("actDirComplect", QStringLiteral("Дополнительное оборудование"), 205);
  actDirCharges = newAction("actDirCharges", QStringLiteral("Расходы"), 206);
  actDirContra = newAction("actDirContra", QStringLiteral("Контрагенты"), 207);
  actCurr = newAction("actCurr", QStringLiteral("Валюта"), 208);
  actMail = newAction("actMail", QStringLiteral("Рассылка по клиентам"), 301);
  actServiceOptions = newAction("actServiceOptions", QStringLiteral("Параметры"), -1);
  actServiceUsers = newAction("actServiceUsers", QStringLiteral("Пользователи и права доступа"), -1);
  actValidateDB = newAction("actValidateDB", QStringLiteral("Проверка базы данных"), -1);
  hideByDesign(actValidateDB);

  actViewStorage = newAction("actViewStorage", FolderCaption(FolderStorage), 0);
  actViewJournal = newAction("actViewJournal", FolderCaption(FolderJournal), 0);
  actViewOrders = newAction("actViewOrders", FolderCaption(FolderOrders), 0);
  actViewReserve = newAction("actViewReserve", FolderCaption(FolderReserve), 0);
  actViewCat = newAction("actViewCat", FolderCaption(FolderCatalogue), 0);
  actViewRefresh = newAction("actViewRefresh", QStringLiteral("Обновить"), 0, Qt::Key_F5);
  actSearchPanel = newAction("actSearchPanel", QStringLiteral("Показать строку поиска"), 0, QKeySequence(Qt::CTRL | Qt::Key_F));
  actSearch = newAction("actSearch", QStringLiteral("Найти"), 0);
  actSearchCancel = newAction("actSearchCancel", QStringLiteral("Отмена"), 0);
  actCarInfoCustomize = newAction("actCarInfoCustomize", QStringLiteral("Настройка..."), 0);
  actCarInfoCustomize->setToolTip(QStringLiteral("Настройка карточки автомобиля"));
  actCarInfoCustomize->setStatusTip(actCarInfoCustomize->toolTip());
  actCarPriceList = newAction("actCarPriceList", QStringLiteral("Прайс-лист"), 0);
  hideByDesign(actCarPriceList);
  actColumnsCustomize = newAction("actColumnsCustomize", QStringLiteral("Выбор столбцов..."), 0);
  actGridAutoWidth = newAction("actGridAutoWidth", QStringLiteral("Выравнивать таблицу по ширине"), 0);
  actGridAutoWidth->setCheckable(true);

  actHelp = newAction("actHelp", QStringLiteral("Справка"), 0, Qt::Key_F1);
  actManual = newAction("actManual", QStringLiteral("Руководство пользователя"), 0);
  actSupportInfo = newAction("actSupportInfo", QStringLiteral("Информация для техподдержки"), 0);
  actSystemAbout = newAction("actSystemAbout", QStringLiteral("О программе..."), 0);
  actSystemExit = newAction("actSystemExit", QStringLiteral("Выход"), 0);
  actSystemRunWord = newAction("actSystemRunWord", QStringLiteral("Microsoft Word"), 0, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W));
  actSystemRunExcel = newAction("actSystemRunExcel", QStringLiteral("Microsoft Excel"), 0, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
  hideByDesign(actSystemRunWord);
  hideByDesign(actSystemRunExcel);

  static const char* const lookNames[] = {"actLookFlat", "actLookOffice2003", "actLookStandard", "actLookOfficeXP",
                                          "actLookNative"};
  static const char* const lookCaptions[] = {"Плоский", "Office 2003", "Простой", "Office XP", "Системный"};
  lookGroup_ = new QActionGroup(this);
  // The index is the look's tag, passed unchanged to SetLookAndFeel and from there to applyStyle.
  // Reordering the two tables above would tie a caption to another style: entry 2, "Простой", has
  // to stay the one that applyStyle maps to the Windows style.
  for (int i = 0; i < 5; ++i) {
    actLook[i] = newAction(lookNames[i], QString::fromUtf8(lookCaptions[i]), 0);
    actLook[i]->setCheckable(true);
    lookGroup_->addAction(actLook[i]);
  }

  // An action group is exclusive by default, so ticking the new folder in SetFolder unticks the
  // old one without further code.
  folderGroup_ = new QActionGroup(this);
  for (int f = 0; f < CarFolderCount; ++f) {
    QAction* a = folderAction(f);
    a->setCheckable(true);
    folderGroup_->addAction(a);
  }

  // Commands of this window.
  for (int f = 0; f < CarFolderCount; ++f) ConnectCommand(folderAction(f), [this, f] { SetFolder(f); });
  ConnectCommand(actViewRefresh, [this] { RefreshCars(false); });
  ConnectCommand(actSearchPanel, [this] { ShowSearchPanel(); });
  ConnectCommand(actSearch, [this] { Search(); });
  ConnectCommand(actSearchCancel, [this] { CancelSearch(); });
  ConnectCommand(actCarInfoCustomize, [this] { gcvCarInfo->showCustomization(); });
  ConnectCommand(actColumnsCustomize, [this] { gtvCars->showColumnChooser(); });
  ConnectCommand(actGridAutoWidth, [this] { gtvCars->setAutoWidth(actGridAutoWidth->isChecked()); });
  for (int i = 0; i < 5; ++i) ConnectCommand(actLook[i], [this, i] { SetLookAndFeel(i); });

  actCarNew->setIcon(themeIcon("document-new"));
  actCarEdit->setIcon(themeIcon("document-properties"));
  actCarDel->setIcon(themeIcon("edit-delete"));
  actDocPrint->setIcon(themeIcon("document-print"));
  actShowReports->setIcon(themeIcon("x-office-spreadsheet"));
  actViewRefresh->setIcon(themeIcon("view-refresh"));
  actSearchPanel->setIcon(themeIcon("edit-find"));
  actSearch->setIcon(themeIcon("edit-find"));
  actSystemExit->setIcon(themeIcon("application-exit"));
  actHelp->setIcon(themeIcon("help-browser"));
}

// Gives null for a number outside the folders. The callers do not test for it: they loop below
// CarFolderCount, or, as SetFolder does, check the range first.
QAction* TfmMain::folderAction(int folder) const {
  switch (folder) {
    case FolderStorage:
      return actViewStorage;
    case FolderJournal:
      return actViewJournal;
    case FolderOrders:
      return actViewOrders;
    case FolderReserve:
      return actViewReserve;
    case FolderCatalogue:
      return actViewCat;
    default:
      return nullptr;
  }
}

void TfmMain::createMenusAndBars() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("bMainMenu"));

  mnCars = bar->addMenu(QStringLiteral("&Автомобили"));
  mnCars->addActions({actCarNew, actCarCopy, actCarEdit, actCarDel});
  mnCars->addSeparator();
  mnCars->addActions({actCarSale, actCarReturn, actCarMove});
  mnCars->addSeparator();
  mnCars->addAction(actDocPrint);
  mnCars->addSeparator();
  mnCars->addActions({actUpdateOutPriceCurrRate, actUpdateAllOutPricesCurrRates, actCarPriceList});

  mnView = bar->addMenu(QStringLiteral("&Вид"));
  mnView->addActions(folderGroup_->actions());
  mnView->addSeparator();
  mnView->addActions({actViewRefresh, actSearchPanel});
  mnView->addSeparator();
  mnView->addActions({actColumnsCustomize, actGridAutoWidth, actCarInfoCustomize});
  mnView->addSeparator();
  QMenu* looks = mnView->addMenu(QStringLiteral("Оформление"));
  looks->setObjectName(QStringLiteral("mnLookAndFeel"));
  looks->addActions(lookGroup_->actions());

  mnPayments = bar->addMenu(QStringLiteral("&Платежи"));
  mnPayments->addActions({actBPayAdd, actBPayAddSeries, actPPayAdd});
  mnPayments->addSeparator();
  mnPayments->addActions({actPayEdit, actPayDel});
  mnPayments->addSeparator();
  mnPayments->addAction(actPaySched);

  mnReports = bar->addMenu(QStringLiteral("&Отчеты"));
  mnReports->addActions({actShowReports, actCarExport, actMail});

  mnDirectories = bar->addMenu(QStringLiteral("&Справочники"));
  mnDirectories->addActions({actDirContra, actDirCars, actDirCommon, actDirComplect, actDirCharges, actCurr});
  mnDirectories->addSeparator();
  mnDirectories->addActions({actDirBSO, actDocCounters});

  mnService = bar->addMenu(QStringLiteral("С&ервис"));
  mnService->addActions({actServiceOptions, actServiceUsers, actValidateDB, actSystemRunWord, actSystemRunExcel});
  mnService->addSeparator();
  mnService->addAction(actSystemExit);

  mnHelp = bar->addMenu(QStringLiteral("Спр&авка"));
  mnHelp->addActions({actHelp, actManual, actSupportInfo});
  mnHelp->addSeparator();
  mnHelp->addAction(actSystemAbout);

  for (QMenu* m : {mnCars, mnView, mnPayments, mnReports, mnDirectories, mnService, mnHelp})
    m->setToolTipsVisible(true);

  tbFolders = addToolBar(QStringLiteral("Разделы"));
  // QMainWindow's saveState and restoreState recognise a toolbar by its object name. Changing the
  // name would lose the arrangement users have stored.
  tbFolders->setObjectName(QStringLiteral("tbFolders"));
  tbFolders->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbFolders->addActions(folderGroup_->actions());

  tbMain = addToolBar(QStringLiteral("Команды"));
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbMain->addActions({actCarNew, actCarEdit, actCarDel});
  tbMain->addSeparator();
  tbMain->addActions({actCarSale, actDocPrint, actShowReports});
  tbMain->addSeparator();
  tbMain->addActions({actViewRefresh, actSearchPanel});
  for (QToolBar* t : {tbFolders, tbMain}) t->setIconSize(QSize(16, 16));
}

void TfmMain::createWidgets() {
  // Two nested splitters: the outer one puts the debug panel under everything else, the inner one
  // puts the card and payments to the left of the list. restoreWindowProperties and
  // saveWindowProperties deal with the inner one.
  spDebug_ = new QSplitter(Qt::Vertical, this);
  spDebug_->setObjectName(QStringLiteral("spDebug"));
  spDebug_->setChildrenCollapsible(false);
  spMain_ = new QSplitter(Qt::Horizontal, spDebug_);
  spMain_->setObjectName(QStringLiteral("spMain"));
  spMain_->setChildrenCollapsible(false);

  // The left page control: the card of the current car and its payments.
  pcLeft = new QTabWidget(spMain_);
  pcLeft->setObjectName(QStringLiteral("pcLeft"));
  tsDetails = new QWidget;
  tsDetails->setObjectName(QStringLiteral("tsDetails"));
  auto* detailsLayout = new QVBoxLayout(tsDetails);
  detailsLayout->setContentsMargins(2, 2, 2, 2);
  gcvCarInfo = new grid::CardView(tsDetails);
  gcvCarInfo->setObjectName(QStringLiteral("gcvCarInfo"));
  gcvCarInfo->setCaptionFunction([](const QString& f) { return ColumnCaptionOrName(f); });
  // A caption column of 100 pixels held the captions in the old program's small font; here it
  // grows to what the card's own captions need in the font of this desktop.
  int captionWidth = 100;
  // The widest caption plus 14 pixels decides, with 100 as the least. Captions up to 86 pixels
  // leave the column at 100; one of 150 makes it 164.
  for (const QString& f : kCardRows)
    captionWidth = std::max(captionWidth, gcvCarInfo->fontMetrics().horizontalAdvance(ColumnCaptionOrName(f)) + 14);
  gcvCarInfo->setCaptionWidth(captionWidth);
  gcvCarInfo->setMaxLines(5);
  gcvCarInfo->setRows(kCardRows);
  gcvCarInfo->setLinkFunction([this](const QString& address) { openLink(address); });
  detailsLayout->addWidget(gcvCarInfo);
  pcLeft->addTab(tsDetails, QStringLiteral("Автомобиль"));

  tsPayments = new QWidget;
  tsPayments->setObjectName(QStringLiteral("tsPayments"));
  auto* paymentsLayout = new QVBoxLayout(tsPayments);
  paymentsLayout->setContentsMargins(2, 2, 2, 2);
  lbBBalance = new QLabel(tsPayments);
  lbBBalance->setObjectName(QStringLiteral("lbBBalance"));
  lbPBalance = new QLabel(tsPayments);
  lbPBalance->setObjectName(QStringLiteral("lbPBalance"));
  for (QLabel* l : {lbBBalance, lbPBalance}) {
    l->setTextFormat(Qt::PlainText);
    l->hide();  // the balances are written by the payment commands
    paymentsLayout->addWidget(l);
  }
  gtvPayments = new grid::GridView(tsPayments);
  gtvPayments->setObjectName(QStringLiteral("gtvPayments"));
  const QStringList paymentColumns = {"PAY_DIR", "PAYMENT_DATE", "PAY_SUM_NAT", "IS_PAYED", "COMMENT"};
  gtvPayments->setColumns(paymentColumns);
  gtvPayments->setKeyField(kId);
  gtvPayments->setCaptionFunction([](const QString& c) {
    static const QHash<QString, QString> captions = {{"PAY_DIR", "Направление"}, {"PAYMENT_DATE", "Дата"},
                                                     {"PAY_SUM_NAT", "Сумма"},   {"IS_PAYED", "Оплачено"},
                                                     {"COMMENT", "Комментарий"}};
    return captions.value(c, c);
  });
  gtvPayments->setVisibleColumns(paymentColumns);
  gtvPayments->setCodeTexts(QStringLiteral("PAY_DIR"), TdmMain::edrPaymentDirection);
  gtvPayments->setColumnDisplay(QStringLiteral("PAYMENT_DATE"), grid::Display::Date);
  gtvPayments->setColumnDisplay(QStringLiteral("PAY_SUM_NAT"), grid::Display::Money);
  gtvPayments->setColumnDisplay(QStringLiteral("IS_PAYED"), grid::Display::CheckBox);
  gtvPayments->setSortColumns({{QStringLiteral("PAYMENT_DATE"), Qt::AscendingOrder}});
  for (const auto& [column, width] : {std::pair{"PAY_DIR", 84}, {"PAYMENT_DATE", 82}, {"PAY_SUM_NAT", 100},
                                      {"IS_PAYED", 72}, {"COMMENT", 120}})
    gtvPayments->setColumnWidth(QString::fromLatin1(column), width);
  // The tab is narrow: squeezing the columns into it would cut dates and sums, so the list
  // scrolls sideways instead.
  gtvPayments->setAutoWidth(false);
  gtvPayments->view()->setSelectionMode(QAbstractItemView::SingleSelection);
  paymentsLayout->addWidget(gtvPayments, 1);
  pcLeft->addTab(tsPayments, QStringLiteral("Платежи"));

  // The car list with the search panel above it.
  auto* right = new QWidget(spMain_);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(2);
  pnSearch = new QWidget(right);
  pnSearch->setObjectName(QStringLiteral("pnSearch"));
  auto* searchLayout = new QHBoxLayout(pnSearch);
  searchLayout->setContentsMargins(4, 3, 4, 3);
  auto* searchLabel = new QLabel(QStringLiteral("Поиск:"), pnSearch);
  edSearch = new QComboBox(pnSearch);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edSearch->setEditable(true);
  // The box must not add entries by itself, because Search keeps the list of earlier texts: the
  // latest first and without repeats.
  edSearch->setInsertPolicy(QComboBox::NoInsert);
  edSearch->setMaxCount(20);
  edSearch->setMinimumWidth(260);
  // The search looks only at the columns the list shows: the hint must not promise more.
  edSearch->lineEdit()->setPlaceholderText(QStringLiteral("поиск по показанным столбцам"));
  edSearch->setToolTip(QStringLiteral("Поиск идёт только по показанным столбцам списка.\nЧтобы найти, например, "
                                      "номер двигателя или покупателя,\nпокажите его столбец: Вид - Выбор столбцов..."));
  // The combo box holds the focus and hands keys to its edit directly, past any filter there:
  // Enter and Escape are caught on the box itself, and on the edit should it ever have the focus.
  edSearch->installEventFilter(this);
  edSearch->lineEdit()->installEventFilter(this);
  searchLabel->setBuddy(edSearch);
  auto* findButton = new QToolButton(pnSearch);
  findButton->setDefaultAction(actSearch);
  findButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* cancelButton = new QToolButton(pnSearch);
  cancelButton->setDefaultAction(actSearchCancel);
  searchLayout->addWidget(searchLabel);
  searchLayout->addWidget(edSearch, 1);
  searchLayout->addWidget(findButton);
  searchLayout->addWidget(cancelButton);
  searchLayout->addStretch(1);
  pnSearch->hide();
  pnSearch->setEnabled(false);
  rightLayout->addWidget(pnSearch);

  gtvCars = new grid::GridView(right);
  gtvCars->setObjectName(QStringLiteral("gtvCars"));
  // These are the columns the list can offer; setVisibleColumns below picks those shown at first.
  // RefreshCars reads what neededColumns asks for, not this whole set.
  gtvCars->setColumns(MainDataColumns());
  gtvCars->setKeyField(kId);
  gtvCars->setCaptionFunction([](const QString& c) { return ColumnCaptionOrName(c); });
  gtvCars->setVisibleColumns(kTableColumns);
  gtvCars->setSortColumns({{QStringLiteral("MARKA_MODEL"), Qt::AscendingOrder}});
  gtvCars->setColumnDisplay(QStringLiteral("COMPLECT"), grid::Display::Memo);
  gtvCars->setColumnDisplay(QStringLiteral("EXTERNAL_LINK"), grid::Display::Hyperlink);
  gtvCars->setFooterVisible(true);
  gtvCars->setColumnWidth(QStringLiteral("MARKA_MODEL"), 220);
  gtvCars->setColumnWidth(QStringLiteral("PROD_YEAR"), 90);
  gtvCars->setColumnWidth(QStringLiteral("COLOR"), 140);
  gtvCars->setColumnWidth(QStringLiteral("BODY_N"), 160);
  gtvCars->setColumnWidth(QStringLiteral("IN_PRICE"), 130);
  gtvCars->setColumnWidth(QStringLiteral("IN_DATE"), 100);
  rightLayout->addWidget(gtvCars, 1);

  spMain_->addWidget(pcLeft);
  spMain_->addWidget(right);
  spMain_->setStretchFactor(0, 0);
  spMain_->setStretchFactor(1, 1);
  // The left part gets at least 420 pixels and otherwise the caption column plus 240 for the
  // values: a caption width of 164 gives 404 and so 420, a width of 200 gives 440.
  spMain_->setSizes({std::max(420, captionWidth + 240), 860});

  // The debug panel: the list's filter, the heartbeat, and the SQL log.
  pnDebug = new QWidget(spDebug_);
  pnDebug->setObjectName(QStringLiteral("pnDebug"));
  auto* debugLayout = new QVBoxLayout(pnDebug);
  debugLayout->setContentsMargins(2, 2, 2, 2);
  auto* debugLabels = new QHBoxLayout;
  lyDebugBar = debugLabels;
  lbFilter = new QLabel(pnDebug);
  lbFilter->setObjectName(QStringLiteral("lbFilter"));
  lbWLTS = new QLabel(pnDebug);
  lbWLTS->setObjectName(QStringLiteral("lbWLTS"));
  lbID = new QLabel(pnDebug);
  lbID->setObjectName(QStringLiteral("lbID"));
  lbID->hide();  // carries the last car from one run to the next
  debugLabels->addWidget(lbFilter);
  debugLabels->addWidget(lbWLTS);
  debugLabels->addWidget(lbID);
  debugLabels->addStretch(1);
  debugLayout->addLayout(debugLabels);
  mLog_ = new QPlainTextEdit(pnDebug);
  mLog_->setObjectName(QStringLiteral("mLog"));
  mLog_->setReadOnly(true);
  mLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  debugLayout->addWidget(mLog_);
  pnDebug->setVisible(false);
  spDebug_->setStretchFactor(0, 4);
  spDebug_->setStretchFactor(1, 1);
  setCentralWidget(spDebug_);

  static const char* const statusNames[] = {"pnStatus0", "pnStatus1", "pnStatus2", "pnStatus3"};
  // Pane 0 carries the number of cars in the folder, pane 1 the number shown, and pane 2, which
  // takes the spare width, the database and user names.
  for (int i = 0; i < 4; ++i) {
    pnStatus_[i] = new QLabel(this);
    pnStatus_[i]->setObjectName(QString::fromLatin1(statusNames[i]));
    pnStatus_[i]->setTextFormat(Qt::PlainText);
    pnStatus_[i]->setContentsMargins(4, 0, 4, 0);
  }
  pnStatus_[0]->setMinimumWidth(120);
  pnStatus_[1]->setMinimumWidth(120);
  statusBar()->addWidget(pnStatus_[0]);
  statusBar()->addWidget(pnStatus_[1]);
  statusBar()->addWidget(pnStatus_[2], 1);
  statusBar()->addPermanentWidget(pnStatus_[3]);

  // The grid of cars: its rows, current row and look follow the data module.
  gtvCars->setStyleFunction([this](int row, const QString& column, grid::CellStyle& style) {
    // With the 10th as today, a date of the 9th is red, the 10th is red and for B_PAY_WAIT_DATE
    // also bold, and the 11th stays plain. The day is the server's, taken by RefreshCars; until
    // the first read today_ is invalid and nothing is coloured.
    if (column == QLatin1String("PAY_WAIT_DATE") || column == QLatin1String("B_PAY_WAIT_DATE")) {
      QDateTime due;
      if (VarToDateTime(gtvCars->value(row, column), due) && today_.isValid()) {
        if (due.date() <= today_) style.foreground = Qt::red;
        if (column == QLatin1String("B_PAY_WAIT_DATE") && due.date() == today_) style.bold = true;
      }
    }
    // Compares the text as the cell displays it with the text of the search that was last run,
    // both in upper case. The words being typed into the search box change nothing until
    // RefreshCars copies them.
    if (!searchUpper_.isEmpty()) {
      const int c = gtvCars->model()->columnIndex(column);
      if (c >= 0 && gtvCars->model()->valueText(c, gtvCars->value(row, column)).toUpper().contains(searchUpper_))
        style.background = kSearchHit;
    }
  });
  gtvCars->setLinkFunction([this](const QString& address) { openLink(address); });
  // Since the statement reads just the needed columns, a column newly shown has no values until
  // the list is read again. closeEvent takes this function away, so that closing the column
  // chooser does not start a read.
  gtvCars->setReloadFunction([this](const QStringList&) { Guarded([this] { RefreshCars(false); }); });
  connect(gtvCars, &grid::GridView::currentRowChanged, this, &TfmMain::currentRowChanged);
  connect(gtvCars, &grid::GridView::rowActivated, this, [this](int) { editCurrentCar(); });
  connect(gtvCars, &grid::GridView::summariesChanged, this, &TfmMain::updateShownCount);
  connect(gtvCars, &grid::GridView::filterChanged, this, &TfmMain::updateShownCount);
  // A filter that lets no row through leaves no car for the car commands.
  connect(gtvCars, &grid::GridView::filterChanged, this, &TfmMain::UpdateActions);
  // A row newly added to the card has no display kind yet, so the columns are set up again
  // whenever the set of rows changes.
  connect(gcvCarInfo, &grid::CardView::rowsChanged, this, [this] { Guarded([this] { SetupColumns(); }); });

  carsSelection_ = std::make_unique<CarsGridSelection>(gtvCars);
  // What a folder without a stored layout shows.
  defaultTableLayout_ = gtvCars->saveLayout();
  // Both defaults are taken after all the setup above, because restoreLayouts puts back exactly
  // what was saved at this moment.
  defaultCardLayout_ = gcvCarInfo->saveLayout();
}

void TfmMain::bindDataModule() {
  gtvCars->setQuery(&dmMain->qCarsView);
  gtvCars->setRowFilter([](int row) { return !dmMain || dmMain->CarsViewFilterRecord(row); });
  // The card does not read the list's query: it has its own dataset, which holds every column,
  // while the list loads just those it needs.
  gcvCarInfo->setSource(std::make_shared<CarCardSource>(&dmMain->qMainData));
  dmMain->onCarsViewOpened = [this] { UpdateActions(); };
  // True greys the card while its content no longer belongs to the current row; false means the
  // details have been read again, and then the card, the payments and the balances are all
  // redrawn.
  dmMain->onCarCardGrey = [this](bool grey) {
    gcvCarInfo->setGreyed(grey);
    if (grey) return;
    // The details were reopened.
    gcvCarInfo->reload();
    // The payments list gets its query in firstShow, so before the window's first showing there is
    // nothing to reload.
    if (shown_) gtvPayments->reload();
    UpdatePaymentBalances(*this);
  };
  // Changing and deleting need a payment to work on, not just a car, so these two follow the
  // payment rows. Enabling alone is changed here; visibility is left to UpdateActions.
  dmMain->onPaymentsChanged = [this](bool hasRows) {
    for (QAction* a : {actPayEdit, actPayDel}) a->setEnabled(hasRows && HasCommand(a));
  };
  // Has to be in place before the call below, since it is the way that call reaches applyStyle.
  dmMain->onApplyLookAndFeel = [this](int tag) { applyStyle(tag); };
  // The look chosen in an earlier run.
  dmMain->ApplyLookAndFeel();
}

// ---- commands

void TfmMain::ConnectCommand(QAction* action, std::function<void()> handler) {
  // The mark is what lets setCommandOn switch the action on later. Without it the next
  // UpdateActions would hide a car command again although it has a handler.
  action->setProperty(kCommandProperty, true);
  ConnectAction(action, std::move(handler));
  action->setEnabled(true);
  if (!action->property(kHiddenByDesignProperty).toBool()) action->setVisible(true);
  // Last, when the action's visibility is settled: a menu that was empty until now may have just
  // received its first visible command.
  hideEmptyMenus();
}

void TfmMain::hideEmptyMenus() {
  // A menu none of whose commands this version has is left out of the menu bar.
  const std::function<bool(QMenu*)> hasVisible = [&hasVisible](QMenu* menu) {
    // A submenu counts only if it holds a visible command itself, which the recursion finds out;
    // separators and hidden actions do not count. A menu with nothing but separators and empty
    // submenus is therefore left out.
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      if (a->menu() && !hasVisible(a->menu())) continue;
      return true;
    }
    return false;
  };
  // The null test is needed because createActions connects commands, and so comes here, before
  // createMenusAndBars has made any menu.
  for (QMenu* m : {mnCars, mnView, mnPayments, mnReports, mnDirectories, mnService, mnHelp})
    if (m) m->menuAction()->setVisible(hasVisible(m));
}

bool TfmMain::HasCommand(const QAction* action) { return action && action->property(kCommandProperty).toBool(); }

// A command that does not apply disappears from menus and toolbars instead of turning grey. Both
// settings depend on HasCommand, so asking for a command without a handler leaves it off.
void TfmMain::setCommandOn(QAction* action, bool on) {
  action->setVisible(on && HasCommand(action));
  action->setEnabled(on && HasCommand(action));
}

// Activating a row goes through the action, so the rules of UpdateActions hold here as well: in a
// state where the command is off, a double click does nothing.
void TfmMain::editCurrentCar() {
  if (actCarEdit->isEnabled()) actCarEdit->trigger();
}

// Shared by the list and the card for their link cells. Blank addresses are ignored, and any
// result other than Opened is reported to the user together with the address.
void TfmMain::openLink(const QString& address) {
  const QString target = address.trimmed();
  if (target.isEmpty()) return;
  const Shell::Result result = Shell::instance().open(target);
  if (result != Shell::Result::Opened) ShowError(Shell::message(result, target));
}

// ---- SQL log

void TfmMain::appendText(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Text is inserted at the cursor, which the user may have moved by clicking into the log, so it
  // is sent to the end first.
  mLog_->moveCursor(QTextCursor::End);
  mLog_->insertPlainText(t);
  // Paints at once instead of waiting for the event loop, which does not run while a statement
  // blocks the program.
  mLog_->repaint();
}

// ---- folders and the cars query

void TfmMain::SetFolder(int index) {
  // CurrentFolder is negative until the first folder is set, so the first call passes this test.
  // Choosing the current folder again does nothing; reading it anew is the job of RefreshCars.
  if (index < 0 || index >= CarFolderCount || index == CurrentFolder || !dmMain) return;
  gtvCars->setUpdatesEnabled(false);
  gcvCarInfo->setUpdatesEnabled(false);
  // Runs on every way out, including an exception from the read below; otherwise both views would
  // stay frozen.
  const auto resume = qScopeGuard([this] {
    gtvCars->setUpdatesEnabled(true);
    gcvCarInfo->setUpdatesEnabled(true);
  });
  // The old folder's page and layouts are taken from the widgets now, since restoreLayouts below
  // overwrites them.
  if (CurrentFolder >= 0) {
    saveFolderPage(CurrentFolder);
    storeLayouts(CurrentFolder);
  }
  // The old folder's rows go first, so that the new layout is not applied to them.
  dmMain->qCarsView.close();
  gtvCars->reload();
  // The layout has to be in place before RefreshCars, because the visible columns decide what the
  // statement reads.
  restoreLayouts(index);
  // Set before UpdateActions and RefreshCars, which both work from it. If the read then fails, the
  // window stays in the new folder with no rows of the old one.
  CurrentFolder = index;
  folderAction(index)->setChecked(true);
  UpdateActions();
  pcLeft->setTabVisible(pcLeft->indexOf(tsPayments), index != FolderCatalogue);
  loadFolderPage(index);
  RefreshCars(false);
}

// Reads the current folder again and returns to the same car. The key of the current car is kept,
// the query closed and opened with a new statement, the grid reloaded, and the kept car looked up;
// if it is gone or hidden, the first row shown becomes current. Before any folder is set it does
// nothing.
void TfmMain::RefreshCars(bool allColumns) {
  if (!dmMain || CurrentFolder < 0) return;
  // A folder of many cars with many columns shown reads for seconds. The input it drops at its
  // end is taken after the read's transaction has ended.
  SlowReadWait wait(dmMain->qCarsView);
  // Declared after wait and therefore destroyed before it, which gives the order described above.
  // Swapping the two declarations would reverse it.
  db::ReadScope reads(dmMain->dbMain);
  db::Query& q = dmMain->qCarsView;
  int keep = 0;
  if (q.isOpen()) {
    // The car the list shows as current: the query's own row may be one the search hides.
    try {
      keep = CurrentCarId();
    } catch (const std::exception&) {
      keep = 0;
    }
    q.close();
  }
  // Reading just the needed columns keeps the statement short. Values of other columns are then
  // missing from the list's query, and the card gets them from its own dataset.
  const QString columns = allColumns ? QStringLiteral("*") : CarsColumnList(gtvCars->neededColumns());
  lbFilter->setText(QStringLiteral("0=0"));
  updateCaption();
  try {
    // The day and the upper-case search text are fixed before the grid is reloaded, so that the
    // colouring of cells and the rows shown belong to the same read.
    today_ = ServerToday().date();
    searchUpper_ = dmMain->SearchText.toUpper();
    try {
      q.setSql(CarsViewSql(CurrentFolder, columns));
      q.open();
    } catch (const std::exception& e) {
      // A lost connection cannot be cured by a simpler statement, so it is passed on to the outer
      // handler. Any other failure is reported and answered with the fallback statement; if that
      // fails too, its error leaves this method by the outer handler as well.
      if (const auto* lost = dynamic_cast<const db::Error*>(&e); lost && lost->isConnectionLost()) throw;
      ShowError(QStringLiteral("Ошибка в строке поиска\r\r") + ExceptionText(e));
      lbFilter->setText(QStringLiteral("(0=0)"));
      q.setSql(CarsViewFallbackSql(CurrentFolder));
      q.open();
    }
  } catch (const db::Error& e) {
    if (!e.isConnectionLost()) throw;
    // The list of a server that went away is shown empty, not as blank rows under the old
    // count; the next "Обновить" reads it again.
    gtvCars->reload();
    pnStatus_[0]->setText(QStringLiteral(" Всего: 0"));
    updateShownCount();
    UpdateActions();
    throw;
  }
  wait.check();
  // The grid takes over the new rows before UpdateActions, since folderHasRows trusts the grid's
  // count once it matches the query's.
  gtvCars->reload();
  UpdateActions();
  int row = -1;
  // If the kept car is found in source row 12, row stays 12. If it has left the folder, row is
  // still -1 and the next line takes the first row shown; in an empty list it remains -1 and no
  // row is made current.
  if (keep != 0 && gtvCars->locate(keep)) row = gtvCars->currentSourceRow();
  if (row < 0 && !gtvCars->model()->shownRows().empty()) row = gtvCars->model()->shownRows().front();
  SetupColumns();
  if (row >= 0) gtvCars->setCurrentSourceRow(row);
  // The list reads the whole folder (the search filters it here, not in the statement), so its
  // rows are the folder's count: a second statement over the view would only cost time.
  pnStatus_[0]->setText(QStringLiteral(" Всего: ") + QString::number(q.recordCount()));
  updateShownCount();
}

// Only the catalogue is named in the title. A search for "abc" there ends the title with "Каталог
// [ поиск: abc ]".
void TfmMain::updateCaption() {
  QString caption = QStringLiteral("Norvalis Дилерикс ");
  if (CurrentFolder == FolderCatalogue) caption += QStringLiteral("Каталог");
  if (dmMain && !dmMain->SearchText.isEmpty())
    caption += QStringLiteral(" [ поиск: ") + dmMain->SearchText + QStringLiteral(" ]");
  setWindowTitle(caption);
}

void TfmMain::updateShownCount() {
  pnStatus_[1]->setText(QStringLiteral("Показано: ") + QString::number(gtvCars->shownRowCount()));
}

void TfmMain::currentRowChanged(int sourceRow) {
  if (!dmMain) return;
  db::Query& q = dmMain->qCarsView;
  // Grid rows count from 0 and record numbers from 1, so row 0 moves the query to record 1. With
  // no current row the query keeps its place, but the data module is still told, with the negative
  // row.
  if (q.isOpen() && sourceRow >= 0 && sourceRow < q.recordCount()) q.setRecNo(sourceRow + 1);
  dmMain->CarsViewRowChanged(sourceRow);
}

// Asks the grid and not the query, whose own position may be on a row the search hides. The result
// is 0 when no row is current, and callers take 0 as "no car".
int TfmMain::CurrentCarId() const {
  const int row = gtvCars->currentSourceRow();
  return row >= 0 ? VarToIntDef(gtvCars->value(row, kId)) : 0;
}

// Goes to the car's folder and makes the car current there. Mode 0 looks among the rows as they
// are, mode 1 drops the search and reads again if the car is not found, and mode 2 drops the
// search before looking. The result tells whether the car was found.
bool TfmMain::LocateCar(int id, int mode) {
  int place = GetSQLInt(QStringLiteral("SELECT PLACE_ID FROM MAINBASE WHERE ID=") + QString::number(id));
  // A place outside the folders leaves the user where he is, or opens the storage folder when none
  // is open yet. That makes this method able to start the first folder in firstShow.
  if (place < 0 || place >= CarFolderCount) place = CurrentFolder >= 0 ? CurrentFolder : FolderStorage;
  if (place != CurrentFolder) SetFolder(place);
  if (mode == 2) {
    dmMain->SearchText.clear();
    RefreshCars(false);
  }
  bool found = gtvCars->locate(id);
  if (!found && mode == 1) {
    dmMain->SearchText.clear();
    RefreshCars(false);
    found = gtvCars->locate(id);
  }
  const int row = gtvCars->currentSourceRow();
  if (row >= 0) gtvCars->setCurrentSourceRow(row);
  return found;
}

QString TfmMain::GetColumnCaption(const QString& fieldName) { return ::GetColumnCaption(fieldName); }

QString TfmMain::HelpText() {
  return QStringLiteral(
      "<b>Главное окно</b><br><br>"
      "Автомобили разложены по пяти разделам: <b>Склад</b>, <b>Журнал</b> (проданные), <b>Заказы</b>, "
      "<b>Резерв</b> и <b>Каталог</b>; раздел выбирается кнопками панели разделов или в меню "
      "<b>Вид</b>. Слева показана карточка текущего автомобиля и его платежи.<br><br>"
      "<b>Поиск</b> (Ctrl+F): введите часть текста и нажмите Enter: останутся автомобили, у которых этот "
      "текст есть в одном из показанных столбцов. В скрытых столбцах поиск не ищет: чтобы найти, например, "
      "номер двигателя или покупателя, сначала покажите его столбец (<b>Вид - Выбор столбцов...</b>). "
      "Esc отменяет поиск.<br><br>"
      "Щелчок по заголовку столбца сортирует список; меню заголовка (правая кнопка мыши) группирует "
      "строки по столбцу и задаёт фильтр. Набор столбцов меняется командой <b>Вид - Выбор столбцов...</b>, "
      "карточки - командой <b>Вид - Настройка...</b>; настройки запоминаются для каждого "
      "пользователя и раздела.<br><br>"
      "F5 обновляет список, F1 показывает эту справку.");
}

// Chooses how each column and card row is displayed. It is repeated after every read because field
// kinds are known only from an open query, and a column loaded for the first time may bring a new
// one.
void TfmMain::SetupColumns() {
  if (!dmMain) return;
  // The kinds of the columns: those of the list where it loaded them, else those of the card's
  // dataset, which reads every column.
  QHash<QString, db::FieldKind> kinds;
  // The order decides: a later insert replaces an earlier one, so for a column that both queries
  // hold the kind from the list's query wins. Names are stored in upper case and looked up the
  // same way below.
  for (const db::Query* q : {&dmMain->qMainData, &dmMain->qCarsView})
    if (q->isOpen())
      for (const db::Field& f : q->fields()) kinds.insert(f.name.toUpper(), f.kind);

  static const QMap<int, QString> nspTexts = {{0, "нет"}, {1, "выделен"}, {2, "добавлен"}};
  static const QMap<int, QString> ndsTexts = {{0, "нет"}, {1, "выделен"}};
  static const QMap<int, QString> payTypeTexts = {
      {0, "после прихода"}, {1, "отсрочка до..."}, {2, "после продажи"}, {3, "нет (долг поставщику)"}};
  auto codeTexts = [](const QString& name) -> const QMap<int, QString>* {
    if (name == QLatin1String("IN_CALC_NSP") || name == QLatin1String("SALE_CALC_NSP")) return &nspTexts;
    if (name == QLatin1String("IN_CALC_NDS") || name == QLatin1String("SALE_CALC_NDS")) return &ndsTexts;
    if (name == QLatin1String("PAY_TYPE")) return &payTypeTexts;
    return nullptr;
  };
  auto isCheck = [](const QString& name) {
    return name.startsWith(QLatin1String("IS_")) || name.startsWith(QLatin1String("DO_")) ||
           name == QLatin1String("ADD_CA_PRICE");
  };

  for (const QString& name : gtvCars->columns()) {
    try {
      // A column that already shows texts for its codes is finished. For the others the first
      // match counts: code texts, then check boxes, then money. PAY_TYPE 2 reads "после продажи",
      // IS_USED becomes a check box, and a column of unknown kind is left as it is.
      if (gtvCars->columnDisplay(name) == grid::Display::CodeText) continue;
      if (const auto* texts = codeTexts(name)) {
        gtvCars->setCodeTexts(name, *texts);
      } else if (isCheck(name) || name == QLatin1String("IN_PRICELIST")) {
        gtvCars->setColumnDisplay(name, grid::Display::CheckBox);
      } else if (isFloat(kinds.value(name.toUpper(), db::FieldKind::Other))) {
        gtvCars->setColumnDisplay(name, grid::Display::Money);
      }
    } catch (const std::exception&) {
      // One column that cannot be set up leaves the others as they are.
    }
  }
  // Prices in a currency: euros and roubles side by side in one column must say which is which.
  for (const char* price : {"IN_PRICE", "OUT_PRICE", "SALE_PRICE"})
    gtvCars->setColumnUnit(QLatin1String(price), QLatin1String(price) + QStringLiteral("_CURR_SHORTNAME1"));
  for (const QString& name : gcvCarInfo->rows()) {
    try {
      // Prices come as texts with their currency from the card's own source.
      if (CarCardSource::isPrice(name)) continue;
      if (const auto* texts = codeTexts(name)) {
        gcvCarInfo->setCodeTexts(name, *texts);
      } else if (isCheck(name)) {
        gcvCarInfo->setRowDisplay(name, grid::Display::CheckBox);
      } else if (name == QLatin1String("COMPLECT")) {
        gcvCarInfo->setRowDisplay(name, grid::Display::Memo);
      } else if (name == QLatin1String("EXTERNAL_LINK")) {
        gcvCarInfo->setRowDisplay(name, grid::Display::Hyperlink);
      } else if (isFloat(kinds.value(name.toUpper(), db::FieldKind::Other))) {
        gcvCarInfo->setRowDisplay(name, grid::Display::Money);
      }
    } catch (const std::exception&) {
    }
  }
}

bool TfmMain::folderHasRows() const {
  if (!dmMain || !dmMain->qCarsView.isOpen()) return false;
  const int n = dmMain->qCarsView.recordCount();
  // Rows the list does not show are no cars to work on: the search and the grid's own filter
  // count. Once the grid holds the query's rows its count is the answer.
  if (gtvCars->model()->sourceRowCount() == n) return gtvCars->shownRowCount() > 0;
  // Reached while the grid does not yet hold the query's rows, as when onCarsViewOpened calls
  // UpdateActions right after opening. The search is then applied to the query's rows directly,
  // stopping at the first that passes.
  if (dmMain->SearchText.isEmpty()) return n > 0;
  for (int r = 0; r < n; ++r)
    if (dmMain->CarsViewFilterRecord(r)) return true;
  return false;
}

// Decides from the current folder and the rows shown which car commands exist. With rows present,
// folder 1 offers sale and return but no deletion, while folder 2 offers deletion but neither of
// the others. With no row shown they all disappear, and menus left empty go with them.
void TfmMain::UpdateActions() {
  const bool rows = folderHasRows();
  const int f = CurrentFolder;
  setCommandOn(actCarCopy, rows);
  setCommandOn(actCarEdit, rows);
  setCommandOn(actCarSale, rows && (f == 0 || f == 1 || f == 3));
  actCarSale->setText(f == 1 || f == 2 ? QStringLiteral("Продажа") : QStringLiteral("Продать"));
  setCommandOn(actCarReturn, rows && (f == 1 || f == 3));
  setCommandOn(actCarDel, rows && f != 1);
  setCommandOn(actCarMove, rows);
  for (QAction* a : {actBPayAdd, actBPayAddSeries, actPPayAdd, actPayEdit, actPayDel}) setCommandOn(a, rows);
  hideEmptyMenus();
}

// ---- the cars commands work on

SelectionSource& TfmMain::CarsSelection() { return *carsSelection_; }

bool TfmMain::OpenSelectedCars() {
  try {
    // A selection left by an earlier command is given up before the new one is written.
    selection_.reset();
    // The old scope has to be gone by now: its release deletes all of the user's USERSEL rows and
    // locks for MAINBASE, and would take the new ones with it. Rows are locked in MAINBASE but
    // read from MAINDATA into the data module's selected dataset.
    auto scope = std::make_unique<SelectionScope>(*carsSelection_, QStringLiteral("MAINBASE"), kId,
                                                  QStringLiteral("MAINDATA"), &dmMain->selected);
    // The local scope is destroyed on this return and cleans up after itself; selection_ stays
    // empty.
    if (!scope->ok()) return false;
    // From here the locks last until ClearSelectedCars, the next OpenSelectedCars or the end of
    // the window.
    selection_ = std::move(scope);
    return true;
  } catch (const std::exception& e) {
    AppException(e);
    return false;
  }
}

// Widens the work from the chosen cars to all cars of one sale, reusing the selected dataset. A
// true result with no car shown means there was nothing to open, so callers have to be ready for
// an empty dataset.
bool TfmMain::OpenSaleCars() {
  try {
    db::Query& s = dmMain->selected;
    // The sale of the chosen cars: the current row may lie outside the selection. Without a
    // chosen car, that of the car the list shows as current; with none shown there is no sale.
    int saleId = 0;
    if (s.isOpen() && !s.isEmpty()) {
      saleId = VarToIntDef(s.value(QStringLiteral("SALE_ID")));
    } else if (const int row = gtvCars->currentSourceRow(); row >= 0) {
      saleId = VarToIntDef(gtvCars->value(row, QStringLiteral("SALE_ID")));
    } else {
      return true;
    }
    // The sale's number has been read by now; closing the dataset earlier would lose the row it
    // comes from.
    s.close();
    s.setSql(QStringLiteral("SELECT * FROM MAINDATA WHERE (SALE_ID=") + QString::number(saleId) + u')');
    s.open();
    // Cars of the sale that were not chosen are worked on as well: another workstation must not
    // hold them meanwhile. The caller drops these locks with the others.
    for (s.first(); !s.eof(); s.next())
      if (!LockRecord(QStringLiteral("MAINBASE"), VarToIntDef(s.value(kId)))) return false;
    // The locking loop has run to the end of the dataset, so it is put back on its first car for
    // the caller.
    s.first();
    return true;
  } catch (const std::exception& e) {
    AppException(e);
    return false;
  }
}

bool TfmMain::ClearSelectedCars() {
  try {
    if (selection_) {
      // Moved out of the member first, so selection_ is empty even if the release throws. The
      // destructor's second release then finds the work marked as done and does not repeat it.
      const auto scope = std::move(selection_);
      scope->release();
    } else {
      // Without a scope, for example when the last attempt to select failed, the dataset and the
      // user's USERSEL rows are cleared directly.
      dmMain->selected.close();
      dmMain->selected.setSql({});
      RunSQL(QStringLiteral("DELETE FROM USERSEL WHERE (RELATION_NAME='MAINBASE') AND (EDITUSER=") + userText() + u')');
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- search

void TfmMain::ShowSearchPanel() {
  // The panel is enabled and shown before the focus is asked for, since a disabled or hidden box
  // cannot take it. The old text is selected so that typing replaces it.
  pnSearch->setEnabled(true);
  pnSearch->show();
  edSearch->setFocus();
  edSearch->lineEdit()->selectAll();
}

// Starts a search, or ends it when the box is empty. As the box is emptied after each search,
// pressing Enter a second time shows all cars again.
void TfmMain::Search() {
  const QString text = edSearch->currentText();
  if (!text.isEmpty()) {
    dmMain->SearchText = text;
    // The most recent search first, each text once.
    const int old = edSearch->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // The old entry goes before the new one is put on top: with a, b, c in the list, searching for
    // c gives c, a, b.
    if (old >= 0) edSearch->removeItem(old);
    edSearch->insertItem(0, text);
    edSearch->setCurrentIndex(-1);
    edSearch->setEditText(QString());
  } else {
    dmMain->SearchText.clear();
  }
  RefreshCars(false);
}

void TfmMain::CancelSearch() {
  // The list is read again only if a search was in force; closing an unused panel costs no
  // statement.
  if (!dmMain->SearchText.isEmpty()) {
    dmMain->SearchText.clear();
    RefreshCars(false);
  }
  pnSearch->hide();
  pnSearch->setEnabled(false);
  gtvCars->view()->setFocus();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == edSearch || watched == edSearch->lineEdit()) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The action is triggered instead of calling Search directly, so the key takes the same way
      // as the button. Returning true keeps the key from the combo box, which would otherwise act
      // on it too.
      actSearch->trigger();
      return true;
    }
    if (key == Qt::Key_Escape) {
      actSearchCancel->trigger();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- look and feel

void TfmMain::SetLookAndFeel(int tag) {
  if (!dmMain) return;
  dmMain->lookAndFeelTag = tag;
  // The data module calls back through onApplyLookAndFeel, so a look chosen here and the one
  // stored from an earlier run both arrive in applyStyle.
  dmMain->ApplyLookAndFeel();
}

// The looks of the old bar and grid suite, in Qt terms: a flat and two "Office" colour
// schemes on Fusion, the classic Windows style, and the desktop's own style.
void TfmMain::applyStyle(int tag) {
  QString name;
  switch (tag) {
    case 4:
      name = nativeStyle_;
      break;
    case 2:
      name = QStringLiteral("Windows");
      break;
    default:
      name = QStringLiteral("Fusion");
      break;
  }
  QStyle* style = QStyleFactory::create(name);
  // The factory returns null for a style this system does not offer or for an empty name, and
  // Fusion takes its place. The tag chosen still decides the colours and the ticked menu entry.
  if (!style) style = QStyleFactory::create(QStringLiteral("Fusion"));
  if (style) {
    QApplication::setStyle(style);
    // Starting from the style's own palette drops the colours of the look before; the changes for
    // tags 1 and 3 are laid over it.
    QPalette pal = style->standardPalette();
    if (tag == 1) {
      pal.setColor(QPalette::Window, QColor(0xDD, 0xE9, 0xF7));
      pal.setColor(QPalette::Button, QColor(0xD5, 0xE4, 0xF7));
      pal.setColor(QPalette::Highlight, QColor(0x31, 0x6A, 0xC5));
      pal.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF4, 0xFC));
    } else if (tag == 3) {
      pal.setColor(QPalette::Window, QColor(0xF0, 0xEF, 0xEA));
      pal.setColor(QPalette::Button, QColor(0xF4, 0xF3, 0xEE));
      pal.setColor(QPalette::Highlight, QColor(0xB6, 0xC4, 0xE3));
      pal.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
    }
    QApplication::setPalette(pal);
  }
  if (tag >= 0 && tag < 5) actLook[tag]->setChecked(true);
  // Has to follow the new palette, because the colour of the even rows is worked out from the
  // application's base colour.
  colourEvenRows();
}

// Even rows in the window colour at 97 per cent: the grid's text background, as the old
// program's clWindow was.
void TfmMain::colourEvenRows() {
  const QColor even = ScaleColor(QApplication::palette().color(QPalette::Base), 0.97);
  if (dmMain) dmMain->stEven = even;
  gtvCars->setEvenRowColor(even);
  gtvPayments->setEvenRowColor(even);
}

// ---- layouts

QString TfmMain::TableLayoutName(int user, int folder) { return QStringLiteral("tv_%1_%2").arg(user).arg(folder); }
QString TfmMain::CardLayoutName(int user, int folder) { return QStringLiteral("cv_%1_%2").arg(user).arg(folder); }

// One array holds both kinds: list layouts at the folder's number, card layouts CarFolderCount
// places further on. With five folders, the card of folder 2 is at index 7. Both places are
// cleared first, so a failure leaves an empty entry, which restoreLayouts answers with the
// default.
void TfmMain::storeLayouts(int folder) {
  layouts_[folder].clear();
  layouts_[folder + CarFolderCount].clear();
  try {
    layouts_[folder] = gtvCars->saveLayout();
    layouts_[folder + CarFolderCount] = gcvCarInfo->saveLayout();
  } catch (const std::exception&) {
    // A layout that cannot be stored leaves the folder with the default one.
  }
}

void TfmMain::restoreLayouts(int folder) {
  // A folder without a layout of its own, or with one that is damaged, shows the default.
  const QByteArray& table = layouts_[folder];
  if (table.isEmpty() || !gtvCars->restoreLayout(table)) gtvCars->restoreLayout(defaultTableLayout_);
  const QByteArray& card = layouts_[folder + CarFolderCount];
  if (card.isEmpty() || !gcvCarInfo->restoreLayout(card)) gcvCarInfo->restoreLayout(defaultCardLayout_);
}

void TfmMain::loadLayoutStreams() {
  for (int f = 0; f < CarFolderCount; ++f) {
    RegistryToStream(layouts_[f], mainGridKey(), TableLayoutName(CurrentUserID, f));
    RegistryToStream(layouts_[f + CarFolderCount], mainGridKey(), CardLayoutName(CurrentUserID, f));
  }
  // Set after the last read: if one of them throws, the flag stays down and saveLayoutStreams
  // writes nothing back.
  layoutsLoaded_ = true;
}

void TfmMain::saveLayoutStreams() {
  // Streams never read from the store must not wipe what it holds.
  if (!layoutsLoaded_) return;
  // The open folder's layout so far lives only in the widgets, since SetFolder stores it when the
  // folder is left. It has to be collected before the loop writes.
  if (CurrentFolder >= 0) storeLayouts(CurrentFolder);
  for (int f = 0; f < CarFolderCount; ++f) {
    StreamToRegistry(layouts_[f], mainGridKey(), TableLayoutName(CurrentUserID, f));
    StreamToRegistry(layouts_[f + CarFolderCount], mainGridKey(), CardLayoutName(CurrentUserID, f));
  }
}

// The page is stored by its widget's object name and not by its number, so it does not depend on
// the order of the tabs.
void TfmMain::saveFolderPage(int folder) {
  RegistryWrite(sectionKey(FolderSection(folder)), QStringLiteral("pcLeft.ActivePage"),
                pcLeft->currentWidget() ? pcLeft->currentWidget()->objectName() : QString());
}

void TfmMain::loadFolderPage(int folder) {
  const QString page = RegistryRead(sectionKey(FolderSection(folder)), QStringLiteral("pcLeft.ActivePage")).toString();
  // Anything but the payments page, including a missing value, opens the car card. The catalogue
  // does so too, because SetFolder hides its payments tab.
  if (page == tsPayments->objectName() && folder != FolderCatalogue)
    pcLeft->setCurrentWidget(tsPayments);
  else
    pcLeft->setCurrentWidget(tsDetails);
}

// The window's place and size, the width of the left panel and the last current car
// (section "main"), and the auto-width button (section "main_menu").
void TfmMain::restoreWindowProperties() {
  const QString main = sectionKey(QStringLiteral("main"));
  const QByteArray geometry = RegistryRead(main, QStringLiteral("Geometry")).toByteArray();
  // Restored once the window is up: fitted here, since its showing is past.
  RestoreWindowGeometry(this, geometry);
  const int left = RegistryRead(main, QStringLiteral("pcLeft.Width"), 0).toInt();
  if (left > 0) {
    const QList<int> sizes = spMain_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // The list gets what is left, but at least 100 pixels. With 1200 in all, a stored 500 gives
    // 500 and 700; a stored 1150 gives 1150 and 100, and the splitter fits the two to its real
    // width.
    spMain_->setSizes({left, std::max(100, total - left)});
  }
  lbID->setText(RegistryRead(main, QStringLiteral("lbID.Caption")).toString());
  actGridAutoWidth->setChecked(
      RegistryRead(sectionKey(QStringLiteral("main_menu")), QStringLiteral("btnAutoWidth.Down"), false).toBool());
}

void TfmMain::saveWindowProperties() {
  const QString main = sectionKey(QStringLiteral("main"));
  RegistryWrite(main, QStringLiteral("Geometry"), saveGeometry());
  RegistryWrite(main, QStringLiteral("pcLeft.Width"), spMain_->sizes().value(0));
  RegistryWrite(main, QStringLiteral("lbID.Caption"), lbID->text());
  RegistryWrite(sectionKey(QStringLiteral("main_menu")), QStringLiteral("btnAutoWidth.Down"),
                actGridAutoWidth->isChecked());
  RegistrySettings().sync();
}

// ---- first show and closing

void TfmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_ || !dmMain) return;
  // Set before firstShow, so later show events, such as after minimising, do not start it again,
  // and neither does a failure inside it. closeEvent reads the same flag to know that there is
  // something to save.
  shown_ = true;
  Guarded([this] { firstShow(); });
}

// Deletes the user's rows for every table, the "$NEW" notes of unsaved records among them, since
// both kinds share users_locks.
void TfmMain::dropUserLocks() {
  RunSQL(QStringLiteral("delete from users_locks where user_id=") + userText());
}

void TfmMain::firstShow() {
  // Before the user's stale locks go: the notes of records an earlier run left half-made are
  // among them.
  if (service.dropAbandonedRecords) Guarded(service.dropAbandonedRecords);
  dropUserLocks();
  try {
    restoreWindowProperties();
  } catch (const std::exception& e) {
    ShowError(ExceptionText(e));
  }
  if (service.createReportPreview) service.createReportPreview();
  pnDebug->setVisible(DebugMode);
  // From here on the SQL log goes to this window through appendText; the destructor takes the
  // pointer back.
  if (DebugMode) dmMain->LogMemo = this;
  if (!DebugMode &&
      GetSQLInt(QStringLiteral("select is_administrator from workers where id=") + userText()) == 0) {
    for (QAction* a : findChildren<QAction*>())
      if (ObjectTag(a) == -1) {
        hideByDesign(a);  // for this user's whole run, whatever is connected later
        a->setEnabled(false);
      }
    hideEmptyMenus();
  }
  // Toolbars keep the user's arrangement; the menu bar is always the program's own.
  restoreState(RegistryRead(sectionKey(QStringLiteral("menu_options")), QStringLiteral("State")).toByteArray());
  // Must come before LocateCar, which opens the first folder and with it restores that folder's
  // layout from these streams.
  loadLayoutStreams();
  gtvCars->show();
  gcvCarInfo->show();
  const int look = dmMain->lookAndFeelTag;
  if (look >= 0 && look < 5) actLook[look]->setChecked(true);
  gtvCars->setAutoWidth(actGridAutoWidth->isChecked());
  pnStatus_[2]->setText(CurrentDBName + QStringLiteral(" : ") +
                        GetSQLStr(QStringLiteral("SELECT NAME FROM WORKERS WHERE ID=") + userText()));
  colourEvenRows();
  if (service.heartbeat) service.heartbeat();
  bool ok = false;
  const int lastCar = lbID->text().toInt(&ok);
  // This is also the first read of the list: no folder is open yet, so whatever place is found
  // leads to SetFolder. A label that is not a number, as on the very first start, gives 0.
  LocateCar(ok ? lastCar : 0, 0);
  dmMain->ReopenDetails();
  // Repeated although RefreshCars did it already: the card's dataset has just been opened, and it
  // supplies the kinds of columns the list did not load.
  SetupColumns();
  gtvCars->view()->setFocus();
  if (service.offerDailyRateUpdate) service.offerDailyRateUpdate();
  gtvPayments->setQuery(&dmMain->qPayments);
  if (service.startDocTestRun) service.startDocTestRun();
}

void TfmMain::closeEvent(QCloseEvent* e) {
  // Each step on its own: a failure of one does not stop the next.
  if (shown_ && dmMain) {
    Guarded([this] { dropUserLocks(); });
    // A column chooser closed now gives its ticks to the layout that is saved below; the list
    // is not read again for a window that goes.
    gtvCars->setReloadFunction({});
    for (QDialog* d : findChildren<QDialog*>())
      if (d->objectName() == QLatin1String("columnChooser") || d->objectName() == QLatin1String("cardCustomization"))
        d->close();
    // Comes after the dialogs are closed, so that the changes they hand over are part of the
    // layout written.
    Guarded([this] { saveLayoutStreams(); });
    // The label is the carrier: saveWindowProperties below writes its text, and firstShow reads it
    // back at the next start.
    lbID->setText(QString::number(CurrentCarId()));
    try {
      // IsRecordLocked treats the locks of a user who is not logged in as dead and deletes them,
      // so this flag frees at once whatever the first step could not remove.
      RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=") + userText());
    } catch (const std::exception&) {
      ShowError(QStringLiteral("Ошибка очистки действий пользователя"));
    }
    try {
      saveWindowProperties();
    } catch (const std::exception& ex) {
      ShowError(ExceptionText(ex));
    }
    Guarded([this] {
      // The locks went with the first step; the selection goes quietly.
      if (selection_) {
        const auto scope = std::move(selection_);
        scope->release();
      }
    });
    Guarded([this] {
      RegistryWrite(sectionKey(QStringLiteral("menu_options")), QStringLiteral("State"), saveState());
    });
  }
  if (DebugMode) {
    Guarded([this] {
      QFile f(GetAppDir() + QStringLiteral("/Log0.txt"));
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("Не удалось записать " + f.fileName()).toStdString());
      QString text = mLog_->toPlainText();
      // Line ends are brought to a single form before they are widened, because replacing directly
      // would turn an existing "\r\n" into "\r\r\n".
      text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      text.replace(u'\n', QLatin1String("\r\n"));
      // The encoding is lossy: characters that code page 1251 does not have cannot be recovered
      // from the file. Each run in debug mode overwrites the log of the one before.
      f.write(cp1251::encodeLossy(text));
    });
  }
  // The window closes whatever happened above; a failed step is reported but does not hold it
  // open.
  e->accept();
}
