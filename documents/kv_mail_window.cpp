/*
 * Runs a mass mailing from one dialog: the filter controls choose a query for `ca`, the grid lists
 * its rows, and the current row decides whose data fills the template. ShowMailing goes through
 * Prepare to ApplyFilter, which opens the query, selects a row and lets currentChanged refresh the
 * preview. The letter body is read back from the preview, so a send composes for the record `ca`
 * stands on, and moving that record must come before PrepareMessage. Sending runs on the GUI
 * thread; the mass run pumps events itself and watches `stop_`, while `filling_` silences the
 * handlers when code rather than the user changes the controls.
 */
#include "documents/kv_mail_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_classes.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_options.h"
#include "core/kv_ui.h"
#include "documents/kv_parse_text.h"
#include "platform/grid/grid_view.h"

namespace {

// loadLayout and saveLayout both work under this key, so what one writes the other finds.
QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\mail"); }

// The '@' test is a coarse one made in the database. An address such as "@host" still passes it
// and is turned down later by IsValidEMail.
const QString kAllSql = QStringLiteral("select * from ca_v where (email containing '@')");
const QString kGroupSql = QStringLiteral("select * from ca_v where (email containing '@') and (mail_group=:mail_group)");
// Month and day are joined into one number so that a single comparison orders them correctly: 10
// February is 210 and 1 March is 301. Both ends of the range belong to it. A record without a
// birthday yields null and is left out.
const QString kBirthdaySql = QStringLiteral(
    "select * from ca_v where (email containing '@') \rand ((extract(month from birthday)*100+extract(day from "
    "birthday)) between :md1 and :md2)");

// The names are in the genitive, to be read after a day number. Their order matters: the code
// takes index + 1 as the month number.
const QStringList& monthNames() {
  static const QStringList names = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  return names;
}

// The function object lives in a local static, built at the first call and empty until
// setFileDialog fills it. All windows share it.
TfmMail::FileDialog& fileDialogSlot() {
  static TfmMail::FileDialog dialog;
  return dialog;
}

// The save dialog asks before it overwrites a file.
QString runFileDialog(QWidget* parent, bool save) {
  // An empty std::function tests false, which leads on to the Qt dialogs. Both ways report a
  // cancelled choice as an empty string, and the callers test for that.
  if (fileDialogSlot()) return fileDialogSlot()(parent, save);
  const QString filter = QStringLiteral("Файл XML (*.xml)");
  return save ? QFileDialog::getSaveFileName(parent, {}, {}, filter) : QFileDialog::getOpenFileName(parent, {}, {}, filter);
}

// Used for the log lines; an empty address shows there as a visible "<>".
QString addressText(const QString& address) { return u'<' + address + u'>'; }

}  // namespace

// Converts a rate into a pause. The division is done in floating point and then rounded: 600 a
// minute gives 100 ms, 7 gives 8571 ms. At 10000 the result would be 6 ms, so the lower bound
// makes it 10, which caps the rate at 6000 a minute.
int MailSendInterval(int freq) {
  if (freq <= 0) freq = 600;
  return std::max(10, static_cast<int>(std::lround(60000.0 / freq)));
}

// The filter has no year, so February has to admit the 29th. Anything not listed falls to 31,
// including month 0, which monthChanged passes when its combo box has no selection.
int BirthdayDayLimit(int month) {
  switch (month) {
    case 2:
      return 29;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// The replacement is static and takes effect in all windows, including those already open, from
// their next file dialog on.
void TfmMail::setFileDialog(FileDialog dialog) { fileDialogSlot() = std::move(dialog); }

// The `ca` prefix explained to the user here is the name the constructor gives the data set in
// wd1; renaming one means changing the other.
QString TfmMail::HelpText() {
  return QStringLiteral(
      "<B>Рассылка по клиентам</B><BR>"
      "Сообщение составляется по шаблону для каждого получателя из списка слева. В тексте сообщения "
      "выражения в квадратных скобках заменяются их значениями; поля получателя доступны как "
      "ca.\"ИМЯ_ПОЛЯ\", например [ca.\"NAME\"].<BR>"
      "Чтобы вставить в текст сами квадратные скобки, пишите ['['] и [']'].<BR>"
      "Вкладка «Просмотр» показывает сообщение для текущего получателя, вкладка «Выполнение» — ход "
      "отправки. Скорость отправки и адрес для проверки задаются в параметрах программы.");
}

// Serves as the initial text of mTemplate until loadLayout finds a stored one. The expressions
// depend on the current record: for a recipient with ID 57 the last one builds a query ending in
// buyer_id=57.
QString TfmMail::DefaultTemplate() {
  return QStringLiteral(
      "[IF(ca.\"SEX\" = 1, 'Уважаемая', 'Уважаемый')] [ca.\"NAME\"]!\n"
      "\n"
      "Сообщаем Вам о новостях нашей компании.\n"
      "\n"
      "Ваш адрес: [VARTOSTR(ca.\"FULL_ADDR\")]\n"
      "Номер кузова Вашего автомобиля: [VARTOSTR(SEL('select first 1 body_n from mainbase where buyer_id=' + "
      "STR(ca.\"ID\")))]\n"
      "\n"
      "Вы получили это письмо, потому что подписаны на рассылку новостей. Чтобы отказаться от неё, "
      "ответьте на это письмо.\n"
      "\n"
      "--\n"
      "С уважением,\n"
      "отдел продаж\n");
}

// Builds the window in a fixed order: data links, widgets, stored settings, and the filter signals
// last. No query is opened here; that is left to Prepare. dmMain must already exist, because `ca`
// is bound to its database.
TfmMail::TfmMail(QWidget* parent) : QDialog(parent), ca(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmMail"));
  setWindowTitle(QStringLiteral("Рассылка по клиентам"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  ubWindowState1 = new TubWindowState(this);
  // wd1 is given a pointer to `ca`, so expressions see whichever record is current when they are
  // calculated. The destructor takes the pointer back.
  wd1.SetDataSet(&ca, QStringLiteral("ca"));

  actOpen = MakeAction(this, "actOpen", QStringLiteral("Открыть"), 0, QKeySequence(Qt::CTRL | Qt::Key_O));
  actSaveAs = MakeAction(this, "actSaveAs", QStringLiteral("Сохранить как..."), 0,
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  actSendTest = MakeAction(this, "actSendTest", QStringLiteral("Отправить на адрес для проверки"), 0);
  actSendSelected = MakeAction(this, "actSendSelected", QStringLiteral("Отправить выбранному"), 0);
  actSendAll = MakeAction(this, "actSendAll", QStringLiteral("Отправить всем"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  actStop = MakeAction(this, "actStop", QStringLiteral("Стоп"), 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  mmMain = new QMenuBar(this);
  mmMain->setObjectName(QStringLiteral("mmMain"));
  // Keeps the menu inside the dialog on platforms that would otherwise move it to a system-wide
  // menu bar.
  mmMain->setNativeMenuBar(false);
  QMenu* mTemplateMenu = mmMain->addMenu(QStringLiteral("Шаблон"));
  mTemplateMenu->addAction(actOpen);
  mTemplateMenu->addAction(actSaveAs);
  QMenu* mSendMenu = mmMain->addMenu(QStringLiteral("Рассылка"));
  mSendMenu->addAction(actSendTest);
  mSendMenu->addAction(actSendSelected);
  mSendMenu->addAction(actSendAll);
  mmMain->addAction(actHelp);
  layout->setMenuBar(mmMain);

  spMain = new QSplitter(this);
  spMain->setObjectName(QStringLiteral("spMain"));
  layout->addWidget(spMain, 1);

  // ---- the recipients
  pnList = new QWidget(spMain);
  pnList->setObjectName(QStringLiteral("pnList"));
  auto* list = new QVBoxLayout(pnList);
  auto* filters = new QGridLayout;
  rbAll = new QRadioButton(QStringLiteral("Все"), pnList);
  rbAll->setObjectName(QStringLiteral("rbAll"));
  rbAll->setChecked(true);
  rbGroup = new QRadioButton(QStringLiteral("Группа рассылки"), pnList);
  rbGroup->setObjectName(QStringLiteral("rbGroup"));
  rbBirthday = new QRadioButton(QStringLiteral("Дата рождения"), pnList);
  rbBirthday->setObjectName(QStringLiteral("rbBirthday"));
  cbGroup = new QComboBox(pnList);
  cbGroup->setObjectName(QStringLiteral("cbGroup"));
  // The range starts at its widest; monthChanged narrows it once the month is known.
  const auto day = [&](const char* name) {
    auto* s = new QSpinBox(pnList);
    s->setObjectName(QLatin1String(name));
    s->setRange(1, 31);
    return s;
  };
  const auto month = [&](const char* name) {
    auto* c = new QComboBox(pnList);
    c->setObjectName(QLatin1String(name));
    c->addItems(monthNames());
    return c;
  };
  seDay1 = day("seDay1");
  cbMonth1 = month("cbMonth1");
  seDay2 = day("seDay2");
  cbMonth2 = month("cbMonth2");
  filters->addWidget(rbAll, 0, 0, 1, 3);
  filters->addWidget(rbGroup, 1, 0);
  filters->addWidget(cbGroup, 1, 1, 1, 2);
  filters->addWidget(rbBirthday, 2, 0, 1, 3);
  filters->addWidget(new QLabel(QStringLiteral("с"), pnList), 3, 0, Qt::AlignRight);
  filters->addWidget(seDay1, 3, 1);
  filters->addWidget(cbMonth1, 3, 2);
  filters->addWidget(new QLabel(QStringLiteral("по"), pnList), 4, 0, Qt::AlignRight);
  filters->addWidget(seDay2, 4, 1);
  filters->addWidget(cbMonth2, 4, 2);
  list->addLayout(filters);

  gtvCA = new grid::GridView(pnList);
  gtvCA->setObjectName(QStringLiteral("gtvCA"));
  const QStringList columns = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("EMAIL")};
  gtvCA->setColumns(columns);
  gtvCA->setKeyField(QStringLiteral("ID"));
  gtvCA->setCaptionFunction([](const QString& column) {
    if (column == QLatin1String("ID")) return QStringLiteral("Код");
    if (column == QLatin1String("NAME")) return QStringLiteral("Контрагент");
    if (column == QLatin1String("EMAIL")) return QStringLiteral("E-Mail");
    return column;
  });
  // The grid shows the same query object that the expressions read and the mass run walks, so
  // moving the record in one place concerns all three.
  gtvCA->setQuery(&ca);
  gtvCA->setVisibleColumns(columns);
  // The queries carry no "order by"; the order by name belongs to the list. Code that needs a
  // record therefore works with source rows, not with positions on screen.
  gtvCA->setSortColumns({{QStringLiteral("NAME"), Qt::AscendingOrder}});
  list->addWidget(gtvCA, 1);

  // ---- the template, the preview and the log
  pcMain = new QTabWidget(spMain);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  // The pages are created without a parent because addTab hands them over to the tab widget, which
  // then owns them.
  tsTemplate = new QWidget;
  tsTemplate->setObjectName(QStringLiteral("tsTemplate"));
  auto* templ = new QVBoxLayout(tsTemplate);
  auto* form = new QFormLayout;
  // The text passed in is what the field shows until loadLayout finds a stored value.
  const auto line = [&](const char* name, const QString& caption, const QString& text) {
    auto* e = new QLineEdit(text, tsTemplate);
    e->setObjectName(QLatin1String(name));
    form->addRow(caption, e);
    return e;
  };
  edFromEMail = line("edFromEMail", QStringLiteral("От кого (адрес)"), {});
  edFromName = line("edFromName", QStringLiteral("От кого (имя)"), QStringLiteral("Новости"));
  edSubject = line("edSubject", QStringLiteral("Тема сообщения"), QStringLiteral("Новости Компании..."));
  templ->addLayout(form);
  mTemplate = new QPlainTextEdit(DefaultTemplate(), tsTemplate);
  mTemplate->setObjectName(QStringLiteral("mTemplate"));
  mTemplate->setTabChangesFocus(false);
  templ->addWidget(mTemplate, 1);
  pcMain->addTab(tsTemplate, QStringLiteral("Шаблон"));

  tsPreview = new QWidget;
  tsPreview->setObjectName(QStringLiteral("tsPreview"));
  auto* preview = new QVBoxLayout(tsPreview);
  mPreview = new QPlainTextEdit(tsPreview);
  mPreview->setObjectName(QStringLiteral("mPreview"));
  mPreview->setReadOnly(true);
  preview->addWidget(mPreview);
  pcMain->addTab(tsPreview, QStringLiteral("Просмотр"));

  tsLog = new QWidget;
  tsLog->setObjectName(QStringLiteral("tsLog"));
  auto* logPage = new QVBoxLayout(tsLog);
  mLog = new QPlainTextEdit(tsLog);
  mLog->setObjectName(QStringLiteral("mLog"));
  mLog->setReadOnly(true);
  logPage->addWidget(mLog, 1);
  auto* progress = new QHBoxLayout;
  pbSend = new QProgressBar(tsLog);
  pbSend->setObjectName(QStringLiteral("pbSend"));
  pbSend->setValue(0);
  btStop = new QPushButton(tsLog);
  btStop->setObjectName(QStringLiteral("btStop"));
  btStop->setText(actStop->text());
  // The button has no handler of its own: it triggers actStop, and setRunning enables or disables
  // the two together.
  connect(btStop, &QPushButton::clicked, actStop, &QAction::trigger);
  progress->addWidget(pbSend, 1);
  progress->addWidget(btStop);
  logPage->addLayout(progress);
  pcMain->addTab(tsLog, QStringLiteral("Выполнение"));
  // Extra width on resizing goes to the tabs, so the list keeps the width that saveLayout stores.
  spMain->setStretchFactor(1, 1);

  ConnectAction(actOpen, [this] { actOpenExecute(); });
  ConnectAction(actSaveAs, [this] { actSaveAsExecute(); });
  ConnectAction(actSendTest, [this] { actSendTestExecute(); });
  ConnectAction(actSendSelected, [this] { actSendSelectedExecute(); });
  ConnectAction(actSendAll, [this] { actSendAllExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });
  ConnectAction(actStop, [this] { actStopExecute(); });

  // Must come before the connections below. With the signals already connected, restoring a month
  // or a day would open the query before Prepare has checked for groups.
  loadLayout();
  // Sets the idle state, above all a disabled actStop, which done() reads as "no run in progress".
  setRunning(false);

  const auto filterChanged = [this] { Guarded([this] { ApplyFilter(); }); };
  for (QRadioButton* rb : {rbAll, rbGroup, rbBirthday})
    connect(rb, &QRadioButton::toggled, this, [filterChanged](bool on) {
      // Switching between radio buttons emits the signal twice, for the one going off and the one
      // going on. Reacting to the second alone avoids a needless query.
      if (on) filterChanged();
    });
  connect(cbGroup, &QComboBox::currentIndexChanged, this, filterChanged);
  connect(seDay1, &QSpinBox::valueChanged, this, filterChanged);
  connect(seDay2, &QSpinBox::valueChanged, this, filterChanged);
  // The day limit is corrected before the filter runs. With 31 January changed to February, the
  // other order would first query for 231, a date that does not exist, and then again for 229.
  connect(cbMonth1, &QComboBox::currentIndexChanged, this, [this, filterChanged] {
    monthChanged(cbMonth1, seDay1);
    filterChanged();
  });
  connect(cbMonth2, &QComboBox::currentIndexChanged, this, [this, filterChanged] {
    monthChanged(cbMonth2, seDay2);
    filterChanged();
  });
  connect(gtvCA, &grid::GridView::currentRowChanged, this, [this](int row) { currentChanged(row); });
  // Editing the template does not refresh the preview by itself, so it is recalculated when its
  // tab is opened.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] {
    if (pcMain->currentWidget() == tsPreview) UpdatePreview();
  });
}

// The grid is a child widget, deleted by the base class destructor after the member `ca` is gone.
// Both users of the query are detached here, while it still exists.
TfmMail::~TfmMail() {
  gtvCA->setQuery(nullptr);
  wd1.SetDataSet(nullptr, {});
}

void TfmMail::loadLayout() {
  const QString key = layoutKey();
  resize(900, 600);
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  // With nothing stored the rectangle is invalid and the default size above remains.
  if (stored.isValid()) setGeometry(stored);
  // Comes after the geometry, so that leaving the maximized state returns to the stored normal
  // size.
  if (RegistryRead(key, QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  const auto text = [&](QLineEdit* e, const char* name) {
    const QVariant v = RegistryRead(key, QLatin1String(name));
    // A missing entry leaves the constructor's text in place.
    if (v.isValid()) e->setText(v.toString());
  };
  text(edFromEMail, "from_email");
  text(edFromName, "from_name");
  text(edSubject, "subject");
  const QVariant body = RegistryRead(key, QStringLiteral("template"));
  if (body.isValid()) mTemplate->setPlainText(body.toString());
  const int listWidth = RegistryRead(key, QStringLiteral("list_width"), 320).toInt();
  // The tabs get what the list leaves, but at least 300: in a 900 wide window a list of 320 leaves
  // 580, while a list of 700 would leave 200 and 300 is asked for instead.
  spMain->setSizes({listWidth, std::max(300, width() - listWidth)});
  // The month first: it sets the limit of its day.
  cbMonth1->setCurrentIndex(std::clamp(RegistryRead(key, QStringLiteral("month1"), 1).toInt(), 1, 12) - 1);
  // Months are stored from 1 and list indexes count from 0. The clamp keeps an out-of-range entry
  // usable: 0 becomes January (index 0) and 15 becomes December (index 11).
  cbMonth2->setCurrentIndex(std::clamp(RegistryRead(key, QStringLiteral("month2"), 1).toInt(), 1, 12) - 1);
  // The month signals are not connected yet, so the day limits have to be applied by hand.
  monthChanged(cbMonth1, seDay1);
  monthChanged(cbMonth2, seDay2);
  // The spin box clamps to its range, so a stored 31 under April comes back as 30. That works
  // because the limit is already set.
  seDay1->setValue(RegistryRead(key, QStringLiteral("day1"), 1).toInt());
  seDay2->setValue(RegistryRead(key, QStringLiteral("day2"), 1).toInt());
}

void TfmMail::saveLayout() {
  const QString key = layoutKey();
  RegistryWrite(key, QStringLiteral("maximized"), isMaximized());
  // The geometry of a maximized or minimized window is not stored; the last normal one stays in
  // the registry for loadLayout.
  if (!isMaximized() && !isMinimized()) RegistryWrite(key, QStringLiteral("geometry"), geometry());
  // An empty value removes its entry, and the window's own initial text comes back.
  RegistryWrite(key, QStringLiteral("from_email"), edFromEMail->text());
  RegistryWrite(key, QStringLiteral("from_name"), edFromName->text());
  RegistryWrite(key, QStringLiteral("subject"), edSubject->text());
  RegistryWrite(key, QStringLiteral("template"), mTemplate->toPlainText());
  RegistryWrite(key, QStringLiteral("list_width"), pnList->width());
  RegistryWrite(key, QStringLiteral("day1"), seDay1->value());
  // Written as 1 to 12, matching the subtraction in loadLayout.
  RegistryWrite(key, QStringLiteral("month1"), cbMonth1->currentIndex() + 1);
  RegistryWrite(key, QStringLiteral("day2"), seDay2->value());
  RegistryWrite(key, QStringLiteral("month2"), cbMonth2->currentIndex() + 1);
}

// Closing or rejecting the dialog also ends up here. During a run the request just raises `stop_`
// and the window stays open, so it has to be closed again once the run has ended. Otherwise the
// settings are stored before the dialog closes.
void TfmMail::done(int result) {
  // A mass mailing in progress ends first; the window cannot go away under it.
  if (actStop->isEnabled()) {
    stop_ = true;
    return;
  }
  Guarded([this] { saveLayout(); });
  QDialog::done(result);
}

// The limit moves the day down but does not bring it back: going from 31 January to February gives
// 29, and returning to January leaves 29.
void TfmMail::monthChanged(QComboBox* month, QSpinBox* day) {
  day->setMaximum(BirthdayDayLimit(month->currentIndex() + 1));  // lowers a larger day
}

// The radio buttons share a parent and exclude one another, so when neither of these two is
// checked the answer is All.
TfmMail::Filter TfmMail::CurrentFilter() const {
  if (rbGroup->isChecked()) return Filter::Group;
  if (rbBirthday->isChecked()) return Filter::Birthday;
  return Filter::All;
}

// Returns before touching the window when there are no groups. The values arrive in a result list
// held by dmMain, so they are copied at once.
bool TfmMail::Prepare() {
  dmMain->GetDistinctValues(QStringLiteral("contragents"), QStringLiteral("mail_group"));
  const QStringList groups = dmMain->ResultList.strings;
  if (groups.isEmpty()) return false;
  // Clearing and refilling the combo box changes its index, and ApplyFilter would otherwise run on
  // a half-filled list.
  filling_ = true;
  cbGroup->clear();
  cbGroup->addItems(groups);
  filling_ = false;
  cbGroup->setCurrentIndex(0);
  // Called directly because the combo box has already moved to index 0 while being filled, so
  // setCurrentIndex(0) changes nothing and emits no signal.
  ApplyFilter();
  return true;
}

bool TfmMail::ShowMailing() {
  if (!Prepare()) return false;
  ShowModal(*this);
  return true;
}

// Reopens `ca` for the chosen filter and brings the grid, the current record and the preview back
// into step, in that order. While `filling_` is set it does nothing.
void TfmMail::ApplyFilter() {
  if (filling_) return;
  const Filter filter = CurrentFilter();
  ca.close();
  switch (filter) {
    case Filter::All:
      ca.setSql(kAllSql);
      break;
    case Filter::Group:
      ca.setSql(kGroupSql);
      ca.setParam(QStringLiteral("mail_group"), cbGroup->currentText());
      break;
    case Filter::Birthday:
      ca.setSql(kBirthdaySql);
      // The number must be built the way the SQL builds it: March has index 2, so 5 March becomes
      // (2 + 1) * 100 + 5 = 305.
      ca.setParam(QStringLiteral("md1"), (cbMonth1->currentIndex() + 1) * 100 + seDay1->value());
      ca.setParam(QStringLiteral("md2"), (cbMonth2->currentIndex() + 1) * 100 + seDay2->value());
      break;
  }
  cbGroup->setEnabled(filter == Filter::Group);
  for (QWidget* w : std::initializer_list<QWidget*>{seDay1, cbMonth1, seDay2, cbMonth2})
    w->setEnabled(filter == Filter::Birthday);
  ca.open();
  gtvCA->reload();
  // The recipient is the row the list shows highlighted: the first one in its sorting until
  // the user picks another, never a record the list does not show first.
  if (gtvCA->currentSourceRow() < 0 && !gtvCA->model()->shownRows().empty())
    gtvCA->setCurrentSourceRow(gtvCA->model()->shownRows().front());
  // Called directly rather than left to the grid's signal: the row number may be unchanged
  // although the records are new, and an empty list, with row -1, must still clear the preview.
  currentChanged(gtvCA->currentSourceRow());
}

// Moves `ca` to the chosen row and rebuilds the preview. Grid rows count from 0 and records from
// 1, so row 0 is record 1. A row outside the list leaves the record where it is.
void TfmMail::currentChanged(int sourceRow) {
  if (filling_) return;
  if (ca.isOpen() && sourceRow >= 0 && sourceRow < ca.recordCount()) ca.setRecNo(sourceRow + 1);
  UpdatePreview();
}

// ParseText hands over the bracketed expressions and wd1 calculates them against the current
// record of `ca`. The open check stands first because the other two need an open query. Without a
// record with a positive ID the preview is emptied, which PrepareMessage then reports as failure.
void TfmMail::UpdatePreview() {
  if (!ca.isOpen() || ca.isEmpty() || VarToIntDef(ca.value(QStringLiteral("ID"))) <= 0) {
    mPreview->clear();
    return;
  }
  mPreview->setPlainText(ParseText(mTemplate->toPlainText(), [this](const QString& marker) { return wd1.Calc(marker); }));
}

// Rebuilds the preview and takes the body from it, so the letter matches what the user can see.
// msg1 is replaced as a whole to keep nothing from the previous letter; the recipient is left for
// sendTo. A body of nothing but whitespace gives false.
bool TfmMail::PrepareMessage() {
  UpdatePreview();
  msg1 = MailMessage{};
  msg1.body = mPreview->toPlainText();
  msg1.subject = edSubject->text();
  msg1.fromAddress = edFromEMail->text().trimmed();
  msg1.fromName = edFromName->text();
  return !msg1.body.trimmed().isEmpty();
}

// Asks for at least one character before the '@': "a@b" has it at index 1 and passes, "@b" has it
// at 0 and a text without one gives -1, so both fail.
bool TfmMail::IsValidEMail(const QString& text) { return text.indexOf(u'@') >= 1; }

// ---- sending

void TfmMail::log(const QString& line) { mLog->appendPlainText(line); }

// Earlier runs stay in the log, and the row of dashes separates them from the new one.
void TfmMail::startLog() {
  pcMain->setCurrentWidget(tsLog);
  log(QString(50, u'-'));
  // A run starts from nothing done; one letter alone is the whole of its run.
  pbSend->setRange(0, 1);
  pbSend->setValue(0);
}

// The run occupies the GUI thread, so a click on Stop gets through when events are processed here.
// The exception unwinds the sending loop; call this inside the try block of actSendAllExecute,
// which catches Stopped.
void TfmMail::checkStop(SmtpClient& client) {
  QApplication::processEvents();
  if (!stop_) return;
  log(QStringLiteral("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ"));
  client.Disconnect();
  throw Stopped{};
}

// A false result and a standard exception from SetupSmtp end the same way, in one log line.
// `client` is filled on success alone, so callers must test the result before using it. No
// connection is made yet.
bool TfmMail::setupSmtp(std::unique_ptr<SmtpClient>& client) {
  SmtpSettings server;
  bool ok = false;
  try {
    ok = SetupSmtp(server);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    log(QStringLiteral("  - ОШИБКА настройки подключения"));
    return false;
  }
  client = std::make_unique<SmtpClient>(server);
  log(QStringLiteral("  - настройка подключения выполнена"));
  return true;
}

// A MailError is logged and turned into false here, so the callers' own handlers deal with
// failures after the connection was made.
bool TfmMail::connectSmtp(SmtpClient& client) {
  try {
    client.Connect();
  } catch (const MailError& e) {
    log(QStringLiteral("  - ОШИБКА подключения: ") + e.text().trimmed());
    client.Disconnect();
    return false;
  }
  log(QStringLiteral("  - подключение выполнено"));
  return true;
}

// A refusal of this message is logged here; a broken connection reaches the caller.
bool TfmMail::sendTo(SmtpClient& client, const QString& address) {
  // The rest of msg1 must already be filled by PrepareMessage. Calling that afterwards would erase
  // the recipient set here.
  msg1.to = address;
  try {
    client.Send(msg1);
  } catch (const MailError& e) {
    // With the connection gone the next letters could not go out either, so this kind ends the
    // caller's work, while other refusals concern one letter.
    if (e.kind() == MailError::Kind::Connect) throw;
    log(QStringLiteral("  - ОШИБКА отправки на адрес %1: ").arg(addressText(address)) + e.text().trimmed());
    return false;
  }
  log(QStringLiteral("  - отправка на адрес %1 выполнена").arg(addressText(address)));
  return true;
}

// Composes the letter for the current recipient but addresses it to EmailTestAddress. It is
// prepared before connecting, so an empty text costs no connection.
void TfmMail::actSendTestExecute() {
  startLog();
  const QString address = EmailTestAddress;
  log(QStringLiteral("Отправка на тестовый адрес: ") + addressText(address));
  if (!PrepareMessage()) {
    log(QStringLiteral("  - ОШИБКА подготовки сообщения"));
    return;
  }
  std::unique_ptr<SmtpClient> client;
  // The order of the two calls matters: setupSmtp creates the object that connectSmtp
  // dereferences, and the || stops at the first failure.
  if (!setupSmtp(client) || !connectSmtp(*client)) return;
  try {
    if (!IsValidEMail(address))
      log(QStringLiteral("  - ОШИБКА: неверный адрес E-Mail: ") + addressText(address));
    else if (sendTo(*client, address))
      pbSend->setValue(1);
    client->Disconnect();
    log(QStringLiteral("  - отключение выполнено"));
  } catch (const MailError& e) {
    log(QStringLiteral("  - ОШИБКА подключения: ") + e.text().trimmed());
    client->Disconnect();
  }
}

void TfmMail::actSendSelectedExecute() {
  if (!AskYesCancel(QStringLiteral("Отправить сообщение выбранному получателю?"))) return;
  startLog();
  // `ca` stands on the highlighted row. With an empty list the address is empty too, and the check
  // below ends the run before any connection.
  const QString address = ca.isOpen() && !ca.isEmpty() ? VarToStr(ca.value(QStringLiteral("EMAIL"))) : QString();
  log(QStringLiteral("Отправка на выбранный адрес: ") + addressText(address));
  if (!IsValidEMail(address)) {
    log(QStringLiteral("  - ОШИБКА: неверный адрес E-Mail: ") + addressText(address));
    return;
  }
  std::unique_ptr<SmtpClient> client;
  if (!setupSmtp(client) || !connectSmtp(*client)) return;
  try {
    if (!PrepareMessage())
      log(QStringLiteral("  - ОШИБКА подготовки сообщения"));
    else if (sendTo(*client, address))
      pbSend->setValue(1);
    client->Disconnect();
    log(QStringLiteral("  - отключение выполнено"));
  } catch (const MailError& e) {
    log(QStringLiteral("  - ОШИБКА подключения: ") + e.text().trimmed());
    client->Disconnect();
  }
}

// Switches the window between idle and mailing. Disabling the send actions also keeps a second run
// from starting while the first one processes events, and the state of actStop tells done()
// whether a run is on.
void TfmMail::setRunning(bool running) {
  pbSend->setEnabled(running);
  actStop->setEnabled(running);
  btStop->setEnabled(running);
  for (QAction* a : {actSendTest, actSendAll, actSendSelected, actOpen, actSaveAs}) a->setEnabled(!running);
  // The list stays as it is while it is being walked: a filter change would reopen it.
  pnList->setEnabled(!running);
}

// Raises the flag and returns; the running loop notices it in checkStop or while it waits.
void TfmMail::actStopExecute() { stop_ = true; }

// Walks all records of `ca` over one connection, composing and sending letter by letter. A bad
// address, an empty text or a refused letter is logged and the loop goes on; a lost connection or
// a stop ends the run.
void TfmMail::actSendAllExecute() {
  if (!AskYesCancel(QStringLiteral("Отправить сообщение всем получателям?"), MsgKind::Warning)) return;
  stop_ = false;
  setRunning(true);
  const int interval = MailSendInterval(EmailSendFreq);
  std::unique_ptr<SmtpClient> client;
  // Restores the idle state on every way out: early return, stop, error or normal end. It is
  // declared after `client` and therefore destroyed first, while the reference it holds is still
  // valid.
  struct Finally {
    TfmMail* w;
    std::unique_ptr<SmtpClient>& client;
    ~Finally() {
      w->setRunning(false);
      w->stop_ = false;
      if (client && client->Connected()) client->Disconnect();
    }
  } finally{this, client};

  startLog();
  log(QStringLiteral("Отправка на все адреса из группы"));
  if (!ca.isOpen() || ca.isEmpty()) {
    log(QStringLiteral(" - ОШИБКА. Список рассылки пуст"));
    log(QStringLiteral(" - отправка завершена"));
    return;
  }
  if (!setupSmtp(client)) return;
  try {
    if (!connectSmtp(*client)) return;
    checkStop(*client);
    const int count = ca.recordCount();
    // The bar counts rows walked, so skipped ones advance it too.
    pbSend->setMaximum(count);
    for (int i = 1; i <= count; ++i) {
      pbSend->setValue(i);
      QElapsedTimer spent;
      // The clock starts before the letter is composed, so that work counts towards the interval:
      // at 100 ms, a letter that took 70 ms waits 30 more.
      spent.start();
      // The record moves first, because both the address and the text are read from it.
      ca.setRecNo(i);
      const QString address = VarToStr(ca.value(QStringLiteral("EMAIL")));
      filling_ = true;  // the row is already current in ca: no second preview
      gtvCA->setCurrentSourceRow(i - 1);
      filling_ = false;
      bool sent = false;
      if (!IsValidEMail(address)) {
        log(QStringLiteral(" - ОШИБКА: неверный E-Mail: ") + addressText(address));
      } else if (!PrepareMessage()) {
        log(QStringLiteral("  - ОШИБКА подготовки сообщения"));
      } else {
        // Composing takes time, so this gives Stop a last chance before the letter leaves.
        checkStop(*client);
        // The result is not needed: a refusal is already logged, and the attempt counts for the
        // rate limit.
        sendTo(*client, address);
        sent = true;
      }
      checkStop(*client);
      // The rate limit counts messages that went out; a skipped row waits for nothing.
      if (sent) {
        // Waits in steps of a few milliseconds instead of one long sleep, so the window keeps
        // responding and Stop cuts the wait short.
        while (!stop_ && spent.elapsed() < interval) {
          QApplication::processEvents(QEventLoop::AllEvents, 5);
          // Processing events may outlast the interval. At 104 ms of 100 the remainder is -4,
          // which would turn into a huge unsigned sleep; the clamp makes it 0.
          QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(interval - spent.elapsed(), 0, 5)));
        }
      }
      checkStop(*client);
    }
    client->Disconnect();
    log(QStringLiteral("  - отключение выполнено"));
  } catch (const Stopped&) {
  } catch (const MailError& e) {
    // `client` is set here, since the try block is entered after setupSmtp has succeeded.
    log(QStringLiteral("  - ОШИБКА подключения: ") + e.text().trimmed());
    client->Disconnect();
  }
}

// ---- the template file

void TfmMail::actSaveAsExecute() {
  const QString file = runFileDialog(this, true);
  if (file.isEmpty()) return;
  TubXMLRecord record;
  record.SetValue(QStringLiteral("from_email"), edFromEMail->text());
  record.SetValue(QStringLiteral("from_name"), edFromName->text());
  record.SetValue(QStringLiteral("subject"), edSubject->text());
  record.SetValue(QStringLiteral("template"), mTemplate->toPlainText());
  // Marks the file as a mail template; actOpenExecute refuses a file without this value.
  SetXmlNodeAttribute(record.GetRoot(), QStringLiteral("data_type"), kMailTemplateDataType);
  record.SaveToFile(file);
}

void TfmMail::actOpenExecute() {
  const QString file = runFileDialog(this, false);
  if (file.isEmpty()) return;
  TubXMLRecord record;
  record.LoadFromFile(file);
  if (record.IsEmpty() || XmlNodeAttribute(record.GetRoot(), QStringLiteral("data_type")) != kMailTemplateDataType)
    throw std::runtime_error("Неверные входные данные");
  // Reached after the checks, so a refused file leaves the fields as they were. The names must
  // match those written by actSaveAsExecute.
  edFromEMail->setText(record.GetValue(QStringLiteral("from_email")));
  edFromName->setText(record.GetValue(QStringLiteral("from_name")));
  edSubject->setText(record.GetValue(QStringLiteral("subject")));
  mTemplate->setPlainText(record.GetValue(QStringLiteral("template")));
}

void TfmMail::actHelpExecute() { ShowHelpText(HelpText()); }
