/*
 * Shows the payments as a month calendar beside a grid, with one filter by counterparty and paid
 * state applied to both. Free functions build the SQL text and the shortcut periods; the window
 * keeps the period in FirstDate and LastDate. Day clicks and the period shortcuts end in
 * SetPeriod, filter changes go straight to RefreshPayments, which reopens both queries, collects
 * the marked days, reloads the grid and repaints the calendar. The counterparty list must be
 * filled before the first refresh, so both wait for the first showEvent.
 */
#include "records/kv_pay_sched.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <QSet>
#include <algorithm>
#include <memory>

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

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fmpaysched"); }
// The grid's layout has its own key; the window's geometry and side width share the one above.
// Keys and value names must match between the reads in the constructor and showEvent and the
// writes in done.
QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\paysched_gPaySched"); }
// The left joins keep payments whose counterparty or car is not found. The options column encodes
// the paid state: is_payed 1 gives (1-1)*2+1 = 1, is_payed 0 gives 3, and RefreshPayments tests
// for that 3. Callers append a filter and an order to this text, so it must end after the joins.
const QString kBase = QStringLiteral(
    "select p.*, c.name as contragent, m.marka_model || ', кузов №' || m.body_n as car, (1-is_payed)*2 + 1 as "
    "options, 0 as event_type\rfrom payments p\rleft join contragents c on c.id=p.contragent_id\rleft join mainbase m "
    "on m.id=p.car_id");
QString helpText() {
  return QStringLiteral(
      "Календарь платежей. Дни с платежами выделены; выберите день, чтобы увидеть его платежи. "
      "Несколько дат, выбранных с Ctrl, задают период от первой до последней.");
}
}  // namespace

QString PaySchedIdList(const QList<int>& ids) {
  // An IN list may not be empty in SQL, so an empty selection still gives a valid statement.
  if (ids.isEmpty()) return QStringLiteral("0");
  QString text;
  for (int id : ids) {
    // The length is taken before the comma is added, so the break depends on the text so far. Once
    // past 100 characters each further id starts a new line.
    if (!text.isEmpty()) text += text.size() > 100 ? QStringLiteral(",\r") : QStringLiteral(",");
    text += QString::number(id);
  }
  return text;
}

// The result is spliced between the joins of kBase and whatever follows, so it either is empty or
// begins with "where". PaySchedPeriodSql relies on that to choose between "where" and "and" for
// its own condition.
QString PaySchedFilter(bool selectedOnly, const QList<int>& ids, bool showPaid) {
  QString f;
  if (selectedOnly) {
    if (ids.size() <= MaxInListValues) {
      f = QStringLiteral("where (p.contragent_id in (") + PaySchedIdList(ids) + QStringLiteral("))\r");
    } else {
      // Each pass takes the next slice: 3200 ids with a limit of 1500 give lists of 1500, 1500 and
      // 200.
      QStringList parts;
      for (qsizetype i = 0; i < ids.size(); i += MaxInListValues)
        parts << QStringLiteral("(p.contragent_id in (") + PaySchedIdList(ids.mid(i, MaxInListValues)) +
                     QStringLiteral("))");
      // The outer parentheses hold the "or" parts together. Without them a following "and" would
      // bind to the last list alone and the paid state or period would not limit the others.
      f = QStringLiteral("where (") + parts.join(QStringLiteral("\ror ")) + QStringLiteral(")\r");
    }
  }
  // Showing paid payments needs no condition, so with all counterparties and paid ones shown the
  // filter stays empty.
  if (!showPaid)
    f += (f.isEmpty() ? QStringLiteral("where ") : QStringLiteral(" and ")) + QStringLiteral("(p.is_payed = 0)");
  return f;
}

QString PaySchedAllSql(const QString& filter) {
  return kBase + u'\r' + filter + u'\r' + QStringLiteral(" order by p.id");
}

// Both ends belong to the period, so a single day is passed as first and last alike. The condition
// goes after the filter and before the order.
QString PaySchedPeriodSql(const QString& filter, const QDate& first, const QDate& last) {
  return kBase + u'\r' + filter + u'\r' + (filter.isEmpty() ? QStringLiteral("where ") : QStringLiteral(" and ")) +
         QStringLiteral("(payment_date between ") + SqlDate(QDateTime(first, QTime(0, 0))) + QStringLiteral(" and ") +
         SqlDate(QDateTime(last, QTime(0, 0))) + QStringLiteral(")\r order by p.id");
}

void PaySchedPeriod(int shortcut, const QDate& today, QDate& first, QDate& last) {
  switch (shortcut) {
    case 1:
      // dayOfWeek runs from 1 for Monday to 7 for Sunday: on a Wednesday (3) this adds 1 - 3 = -2
      // days and lands on Monday.
      first = today.addDays(1 - today.dayOfWeek());
      last = first.addDays(6);
      break;
    case 2:
      first = QDate(today.year(), today.month(), 1);
      // Going to the next month's first day and one back gives the right length for each month: 1
      // February 2024 becomes 1 March, then 29 February.
      last = first.addMonths(1).addDays(-1);
      break;
    default:
      first = last = today;
  }
}

// ---- the window

TfmPaySched::TfmPaySched(QWidget* parent)
    : QDialog(parent), qAll(dmMain->dbMain), qPeriod(dmMain->dbMain), qContragents(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmPaySched"));
  setWindowTitle(QStringLiteral("График платежей"));
  setProperty("tag", 0);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  ubWindowState1 = new TubWindowState(this);

  auto* layout = new QVBoxLayout(this);
  auto* menu = new QMenuBar(this);
  actToday = MakeAction(this, "actToday", QStringLiteral("Сегодня"), 0);
  actWeek = MakeAction(this, "actWeek", QStringLiteral("Текущая неделя"), 0);
  actMonth = MakeAction(this, "actMonth", QStringLiteral("Текущий месяц"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  menu->addActions({actToday, actWeek, actMonth, actHelp});
  layout->setMenuBar(menu);
  // Forgetting the chosen days makes the next Ctrl click start a new period instead of stretching
  // one picked earlier. Setting the calendar's date from code does not emit clicked, so dayClicked
  // does not run and the period is set once.
  const auto shortcut = [this](int kind) {
    QDate first, last;
    PaySchedPeriod(kind, ServerToday().date(), first, last);
    dnMain->setSelectedDate(ServerToday().date());
    chosen_.clear();
    SetPeriod(first, last);
  };
  ConnectAction(actToday, [shortcut] { shortcut(0); });
  ConnectAction(actWeek, [shortcut] { shortcut(1); });
  ConnectAction(actMonth, [shortcut] { shortcut(2); });
  ConnectAction(actHelp, [] { ShowHelpText(helpText()); });

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("spMain"));
  auto* side = new QWidget(split);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  pcLeft = new QTabWidget(side);
  pcLeft->setObjectName(QStringLiteral("pcLeft"));
  dnMain = new QCalendarWidget(pcLeft);
  dnMain->setObjectName(QStringLiteral("dnMain"));
  dnMain->setFirstDayOfWeek(Qt::Monday);
  dnMain->setGridVisible(true);
  dnMain->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  pcLeft->addTab(dnMain, QStringLiteral("Календарь"));
  auto* contragents = new QWidget(pcLeft);
  auto* cLayout = new QVBoxLayout(contragents);
  rbAll = new QRadioButton(QStringLiteral("Показать всех"), contragents);
  rbAll->setObjectName(QStringLiteral("rbAll"));
  rbAll->setChecked(true);
  rbSelected = new QRadioButton(QStringLiteral("Показать выбранные"), contragents);
  rbSelected->setObjectName(QStringLiteral("rbSelected"));
  auto* searchRow = new QHBoxLayout();
  edSearch = new QLineEdit(contragents);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  btFind = new QPushButton(QStringLiteral("Найти"), contragents);
  btFind->setObjectName(QStringLiteral("btFind"));
  // Enter in the search field already searches through returnPressed. An auto-default button could
  // be pressed by the same key, and the second search would step past the match just found.
  btFind->setAutoDefault(false);
  searchRow->addWidget(edSearch, 1);
  searchRow->addWidget(btFind);
  lvContragents = new QListWidget(contragents);
  lvContragents->setObjectName(QStringLiteral("lvContragents"));
  lvContragents->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The list orders itself by name, so a row number says nothing about the query's order; the id
  // travels with each item in Qt::UserRole.
  lvContragents->setSortingEnabled(true);
  cLayout->addWidget(rbAll);
  cLayout->addWidget(rbSelected);
  cLayout->addLayout(searchRow);
  cLayout->addWidget(lvContragents, 1);
  pcLeft->addTab(contragents, QStringLiteral("Контрагенты"));
  sideLayout->addWidget(pcLeft, 1);
  cbShowPaid = new QCheckBox(QStringLiteral("Показывать оплаченные"), side);
  cbShowPaid->setObjectName(QStringLiteral("cbShowPaid"));
  sideLayout->addWidget(cbShowPaid);

  auto* right = new QWidget(split);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  lbPeriod = new QLabel(right);
  lbPeriod->setObjectName(QStringLiteral("lbPeriod"));
  rightLayout->addWidget(lbPeriod);
  gPaySched = new grid::GridView(right);
  gPaySched->setObjectName(QStringLiteral("gPaySched"));
  const QStringList columns = {"PAY_DIR", "PAYMENT_DATE", "CONTRAGENT", "CAR",
                               "SUMM",    "MONEY_TYPE",   "IS_PAYED",   "COMMENT"};
  gPaySched->setColumns(columns);
  // The key is the payment's ID, which the query delivers through p.* although it is not among the
  // shown columns.
  gPaySched->setKeyField(QStringLiteral("ID"));
  gPaySched->setCaptionFunction([](const QString& c) {
    static const QHash<QString, QString> captions = {
        {"PAY_DIR", "Направление"}, {"PAYMENT_DATE", "Дата"},  {"CONTRAGENT", "Контрагент"},
        {"CAR", "Автомобиль"},      {"SUMM", "Сумма"},         {"MONEY_TYPE", "Вид оплаты"},
        {"IS_PAYED", "Оплачено"},   {"COMMENT", "Комментарий"}};
    // A column without an entry is captioned with its own name.
    return captions.value(c, c);
  });
  gPaySched->setVisibleColumns(columns);
  gPaySched->setCodeTexts(QStringLiteral("PAY_DIR"), TdmMain::edrPaymentDirection);
  gPaySched->setCodeTexts(QStringLiteral("MONEY_TYPE"), TdmMain::edrMoneyType);
  gPaySched->setColumnDisplay(QStringLiteral("PAYMENT_DATE"), grid::Display::Date);
  gPaySched->setColumnDisplay(QStringLiteral("SUMM"), grid::Display::Money);
  gPaySched->setColumnDisplay(QStringLiteral("IS_PAYED"), grid::Display::CheckBox);
  gPaySched->setGroupRowParts(true, true);
  rightLayout->addWidget(gPaySched, 1);
  split->addWidget(side);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  // The modifiers of the click that chose a day: Ctrl adds the day to the chosen ones.
  if (auto* view = dnMain->findChild<QTableView*>()) view->viewport()->installEventFilter(this);
  connect(dnMain, &QCalendarWidget::clicked, this, [this](const QDate& d) { Guarded([this, d] { dayClicked(d); }); });
  connect(cbShowPaid, &QCheckBox::toggled, this, [this] { Guarded([this] { RefreshPayments(); }); });
  // The two radio buttons share a parent and exclude each other, so a switch either way toggles
  // rbAll. Connecting rbSelected as well would refresh twice for one change.
  connect(rbAll, &QRadioButton::toggled, this, [this] { Guarded([this] { RefreshPayments(); }); });
  // With all counterparties shown the selection does not enter the filter, so a change of it needs
  // no refresh.
  connect(lvContragents, &QListWidget::itemSelectionChanged, this, [this] {
    if (rbSelected->isChecked()) Guarded([this] { RefreshPayments(); });
  });
  connect(btFind, &QPushButton::clicked, this, [this] { FindContragent(); });
  connect(edSearch, &QLineEdit::returnPressed, this, [this] { FindContragent(); });

  // The window starts on the server's current day. The members are set directly, not through
  // SetPeriod, because the queries are not to be opened before the first show.
  FirstDate = LastDate = ServerToday().date();
  dnMain->setSelectedDate(FirstDate);
  pcLeft->setCurrentIndex(0);
  resize(900, 560);
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  const int sideWidth = RegistryRead(storageKey(), QStringLiteral("side"), 0).toInt();
  // The side width saved by done is restored only when positive, and the right part is asked for
  // at least 100 pixels even if the window is now narrower than it was.
  if (sideWidth > 0) split->setSizes({sideWidth, std::max(100, width() - sideWidth)});
}

TfmPaySched::~TfmPaySched() {
  // The list goes before the queries it reads, which are members and die first.
  delete gPaySched;
}

// Loading happens on the first show only; shown_ keeps a later show event, such as after a
// restore, from reloading the list and losing its selection.
void TfmPaySched::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  const QByteArray layout = RegistryRead(layoutKey(), QStringLiteral("layout")).toByteArray();
  // A layout that cannot be restored is reported and the window goes on with the columns set in
  // the constructor.
  if (!layout.isEmpty() && !gPaySched->restoreLayout(layout))
    ShowError(QStringLiteral("Ошибка восстановления параметров вида"));
  Guarded([this] {
    // The list comes first because RefreshPayments reads the selected ids from it.
    openContragents();
    RefreshPayments();
  });
}

// Every way of closing that ends in done saves the layout here. The try block keeps a failed save
// from stopping the close: QDialog::done runs in either case.
void TfmPaySched::done(int result) {
  try {
    for (QDialog* d : gPaySched->findChildren<QDialog*>()) d->close();
    RegistryWrite(layoutKey(), QStringLiteral("layout"), gPaySched->saveLayout());
    // The geometry is stored only while the window is on screen, so closing a hidden one does not
    // overwrite the saved place.
    if (isVisible()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
    if (auto* split = findChild<QSplitter*>(QStringLiteral("spMain")))
      RegistryWrite(storageKey(), QStringLiteral("side"), split->sizes().value(0));
  } catch (...) {
  }
  QDialog::done(result);
}

// Lists the counterparties that have at least one payment; np counts the unpaid ones of each.
// Refilling clears the selection.
void TfmPaySched::openContragents() {
  qContragents.close();
  qContragents.setSql(
      QStringLiteral("select c.id, c.name, (select count(*) from payments p2 where (p2.contragent_id=c.id) and "
                     "(p2.is_payed=0)) as np\r"
                     "from contragents c\rwhere c.id in (select p.contragent_id from payments p)\rorder by c.id"));
  qContragents.open();
  // Clearing the list could otherwise emit itemSelectionChanged and start a refresh against a
  // half-filled list.
  const QSignalBlocker quiet(lvContragents);
  lvContragents->clear();
  for (qContragents.first(); !qContragents.eof(); qContragents.next()) {
    auto* item = new QListWidgetItem(VarToStr(qContragents.value(QStringLiteral("NAME"))), lvContragents);
    item->setData(Qt::UserRole, VarToIntDef(qContragents.value(QStringLiteral("ID"))));
    const int np = VarToIntDef(qContragents.value(QStringLiteral("NP")));
    // Counterparties with unpaid payments stand out in red, with their number in the tooltip.
    if (np > 0) {
      item->setForeground(Qt::red);
      item->setToolTip(QStringLiteral("Есть долги: %1").arg(np));
    }
  }
}

QList<int> TfmPaySched::SelectedContragents() const {
  QList<int> ids;
  for (int r = 0; r < lvContragents->count(); ++r)
    if (lvContragents->item(r)->isSelected()) ids << lvContragents->item(r)->data(Qt::UserRole).toInt();
  return ids;
}

// Runs after each change of period or filter and rebuilds everything from the widgets and the two
// dates. qAll ignores the period, so the calendar can mark days in other months; qPeriod adds the
// period and feeds the grid.
void TfmPaySched::RefreshPayments() {
  const bool all = rbAll->isChecked();
  edSearch->setEnabled(!all);
  btFind->setEnabled(!all);
  lvContragents->setEnabled(!all);
  const QList<int> ids = SelectedContragents();
  // Past what one IN list takes, the statement soon passes the server's limit on its length
  // (some thousands of ids): such a selection is applied to the rows fetched instead.
  const bool inClient = !all && ids.size() > MaxInListValues;
  // The set is shared because the row filter below keeps using it after this call has returned.
  const auto chosen = std::make_shared<QSet<int>>();
  if (inClient) *chosen = QSet<int>(ids.begin(), ids.end());
  // With a selection applied in the client the statements are built as if all counterparties were
  // shown; the paid condition still goes to the server.
  const QString filter = PaySchedFilter(!all && !inClient, ids, cbShowPaid->isChecked());
  qAll.close();
  qAll.setSql(PaySchedAllSql(filter));
  qAll.open();
  qPeriod.close();
  qPeriod.setSql(PaySchedPeriodSql(filter, FirstDate, LastDate));
  qPeriod.open();
  PaymentDays.clear();
  UnpaidDays.clear();
  for (qAll.first(); !qAll.eof(); qAll.next()) {
    // The same test as the grid's row filter, so the calendar does not mark days whose payments
    // the grid would leave out.
    if (inClient && !chosen->contains(VarToIntDef(qAll.value(QStringLiteral("CONTRAGENT_ID"))))) continue;
    QDateTime d;
    // A payment without a readable date cannot mark a day.
    if (!VarToDateTime(qAll.value(QStringLiteral("PAYMENT_DATE")), d)) continue;
    PaymentDays.insert(d.date());
    // The value 3 is the unpaid code computed in kBase. One unpaid payment is enough to put the
    // day here, whatever else falls on it.
    if (VarToIntDef(qAll.value(QStringLiteral("OPTIONS"))) == 3) UnpaidDays.insert(d.date());
  }
  gPaySched->setQuery(&qPeriod);
  // The filter is set on each refresh in both cases: an empty one drops what an earlier large
  // selection left behind.
  if (inClient)
    gPaySched->setRowFilter([this, chosen](int row) {
      return chosen->contains(VarToIntDef(gPaySched->value(row, QStringLiteral("CONTRAGENT_ID"))));
    });
  else
    gPaySched->setRowFilter({});
  // Reloading comes after the query and the row filter are in place, so the grid reads them
  // together.
  gPaySched->reload();
  lbPeriod->setText(FirstDate == LastDate ? fmt::date(FirstDate)
                                          : fmt::date(FirstDate) + QStringLiteral(" - ") + fmt::date(LastDate));
  paintCalendar();
}

// Repaints from PaymentDays and UnpaidDays, so it must follow their refill. Payment days are bold,
// red when something is unpaid, and days of the period get a blue background; a day may have both
// looks.
void TfmPaySched::paintCalendar() {
  dnMain->setDateTextFormat(QDate(), QTextCharFormat());  // clears every day's look
  framed_.clear();
  // At most 400 days are framed, which bounds the work for a very long period. The queries still
  // use the whole of it.
  for (QDate d = FirstDate; d.isValid() && d <= LastDate && framed_.size() < 400; d = d.addDays(1)) framed_.insert(d);
  // The union gives each day one format carrying both looks; setting them in two passes would let
  // the second replace the first.
  QSet<QDate> days = PaymentDays;
  days.unite(framed_);
  for (const QDate& d : days) {
    QTextCharFormat f;
    if (PaymentDays.contains(d)) {
      f.setFontWeight(QFont::Bold);
      if (UnpaidDays.contains(d)) f.setForeground(Qt::red);
    }
    if (framed_.contains(d)) f.setBackground(QColor(0xCC, 0xE0, 0xFF));
    dnMain->setDateTextFormat(d, f);
  }
}

// The calendar's clicked signal carries only the date, so the modifiers are noted from the mouse
// events before it. The events are not consumed and the calendar handles them as usual.
bool TfmPaySched::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
    clickModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  return QDialog::eventFilter(watched, event);
}

void TfmPaySched::dayClicked(const QDate& day) {
  // With Ctrl the days add up: the period runs from the first chosen to the last.
  if ((clickModifiers_ | QApplication::keyboardModifiers()) & Qt::ControlModifier)
    chosen_ << day;
  else
    chosen_ = {day};
  // Both branches above leave at least one day, so the iterators can be dereferenced. Ctrl clicks
  // on the 12th, 5th and 8th give the 5th to the 12th, including days between that were not
  // clicked; clicking a day twice changes nothing.
  const auto [lo, hi] = std::minmax_element(chosen_.begin(), chosen_.end());
  SetPeriod(*lo, *hi);
}

// The first date must not be later than the last. A reversed pair would match no payments and
// frame no days.
void TfmPaySched::SetPeriod(const QDate& first, const QDate& last) {
  FirstDate = first;
  LastDate = last;
  RefreshPayments();
}

void TfmPaySched::FindContragent() {
  const QString text = edSearch->text().toUpper();
  if (text.isEmpty()) return;
  const int n = lvContragents->count();
  if (n == 0) return;
  const int focused = lvContragents->currentRow();
  const auto matches = [&](int r) { return lvContragents->item(r)->text().toUpper().contains(text); };
  // Repeated searches walk through the matches. With five rows and a matching current row 2 the
  // order is 3, 4, 0, 1, 2, so the current row comes last and is found again if it is the only
  // match. If the current row does not match, the search starts at the top.
  QList<int> order;
  if (focused >= 0 && matches(focused)) {
    for (int r = focused + 1; r < n; ++r) order << r;
    for (int r = 0; r <= focused; ++r) order << r;
  } else {
    for (int r = 0; r < n; ++r) order << r;
  }
  for (int r : order)
    if (matches(r)) {
      // NoUpdate moves the current row without touching the selection. The selection is the
      // payment filter, so a plain setCurrentRow would replace the chosen counterparties and
      // refresh the payments.
      lvContragents->setCurrentRow(r, QItemSelectionModel::NoUpdate);
      lvContragents->scrollToItem(lvContragents->item(r));
      return;
    }
}

void ShowPaySched(QWidget* parent) {
  // Without a parent the active window takes its place, so the modal dialog has an owner to stay
  // above.
  auto window = std::make_unique<TfmPaySched>(parent ? parent : QApplication::activeWindow());
  ShowModal(*window);
}
