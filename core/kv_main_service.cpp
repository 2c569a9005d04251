/*
 * Gives the main window its service commands, a debug panel and three timers, and carries out what
 * they start. The constructor connects the actions and timer ticks to methods; what belongs to the
 * cars list or the documents is reached through Hooks, while the clock check and the rate
 * recalculation can also come from two global hooks. One timer writes the user's timestamp to
 * WORKERS every minute, one keeps the clock text current, and one opens the documents once after
 * StartDocTestRun. The timestamp timer is shared: its own handler and the anonymiser both stop it
 * while they work and start it again on the way out. The anonymiser overwrites cars first and
 * counterparties second, inside one transaction.
 */
#include "core/kv_main_service.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_about.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "core/kv_support_info.h"
#include "core/kv_ui.h"

// These two are fallbacks: the hook handed to TMainServices goes first, and with both empty the
// call raises a logic error.
std::function<bool()> ServerClockCheckHook;
std::function<bool(int, QString&)> OutPriceRatesHook;

namespace {

const QString kMainbase = QStringLiteral("MAINBASE");

// Turns a missing data module into a readable error instead of a null dereference.
TdmMain& dm() {
  if (!dmMain) throw std::runtime_error("Модуль данных не создан");
  return *dmMain;
}

QString userId() { return QString::number(CurrentUserID); }

// A button that stands for an action: its text, visibility and enabled state follow it.
void bindButton(QPushButton* button, QAction* action) {
  const auto sync = [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  };
  // The changed signal comes only with later changes, so the first state is copied by hand.
  sync();
  QObject::connect(action, &QAction::changed, button, sync);
  // The action is the context object, so the connection goes when either the button or the action
  // does.
  QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
}

// Runs f when the scope ends, on every path; its own errors are not allowed to replace the
// one that may be on its way out.
class AtExit {
 public:
  explicit AtExit(std::function<void()> f) : f_(std::move(f)) {}
  ~AtExit() {
    try {
      f_();
    } catch (...) {
    }
  }
  // A copy would run f a second time.
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> f_;
};

// ---- the anonymiser's placeholders

struct PersonName {
  const char16_t* nominative;
  const char16_t* genitive;  // also the accusative of these masculine names
};

// The row is picked by the counterparty's id modulo the table's length, so adding or reordering
// rows changes which name an id receives.
const PersonName kPersonNames[] = {
    {u"Иванов Иван Иванович", u"Иванова Ивана Ивановича"},
    {u"Петров Пётр Петрович", u"Петрова Петра Петровича"},
    {u"Сидоров Сергей Николаевич", u"Сидорова Сергея Николаевича"},
    {u"Кузнецов Андрей Викторович", u"Кузнецова Андрея Викторовича"},
    {u"Смирнов Алексей Павлович", u"Смирнова Алексея Павловича"},
};

struct Placeholder {
  const char* column;
  QString value;
};

// FULL_ADDR, PASSPORT and DETAILS are put together from the same parts that fill the single
// columns, so a record agrees with itself after the overwrite. Change a part in its variable, not
// in the list, or the joined texts will differ from it.
std::vector<Placeholder> counterpartyPlaceholders() {
  const QString country = QStringLiteral("Россия");
  const QString region = QStringLiteral("Московская обл.");
  const QString city = QStringLiteral("г. Примерный");
  const QString addr = QStringLiteral("ул. Примерная, д. 1");
  const QString fullAddr = JoinNonEmpty({country, region, city, addr}, QStringLiteral(", "));
  const QString passpSer = QStringLiteral("00 00");
  const QString passpNo = QStringLiteral("000000");
  const QString passpGiv = QStringLiteral("ОВД г. Примерный");
  const QDate passpDate(2000, 1, 1);
  const QString inn = QStringLiteral("7700000000");
  const QString kpp = QStringLiteral("770001001");
  const QString rs = QStringLiteral("40702810000000000000");
  const QString ks = QStringLiteral("30101810000000000000");
  const QString bik = QStringLiteral("044500000");
  const QString bank = QStringLiteral("АКБ \"Примерный банк\"");
  return {
      {"COUNTRY", country},
      {"REGION", region},
      {"CITY", city},
      {"ADDR", addr},
      {"FULL_ADDR", fullAddr},
      {"REAL_COUNTRY", country},
      {"REAL_REGION", region},
      {"REAL_CITY", city},
      {"REAL_ADDR", addr},
      {"REAL_FULL_ADDR", fullAddr},
      {"PASSP_SER", passpSer},
      {"PASSP_NO", passpNo},
      {"PASSP_GIV", passpGiv},
      {"PASSP_GIV_DATE", fmt::date(passpDate)},
      {"PASSPORT", IdentityDocText(passpSer, passpNo, passpGiv, passpDate)},
      {"PHONE", QStringLiteral("(000) 000-00-00")},
      {"RS", rs},
      {"KS", ks},
      {"BIK", bik},
      {"INN", inn},
      {"OKPO", QStringLiteral("00000000")},
      {"OKONH", QStringLiteral("00000")},
      {"IN_BANK", bank},
      {"KPP", kpp},
      {"DETAILS", BankRequisitesText(inn, kpp, rs, ks, bik, bank)},
      {"COMMENT", QString()},
  };
}

// Columns that only get a placeholder where they hold something.
const std::vector<Placeholder>& optionalPlaceholders() {
  // Kept apart from the list above because these need a condition of their own: a counterparty
  // without a licence number, say, must not gain one.
  static const std::vector<Placeholder> p = {
      {"LIC_IP_NO", QStringLiteral("000000000000000")},
      {"LIC_NO", QStringLiteral("000000")},
      {"PS_CERT_NO", QStringLiteral("00 000000")},
      {"BOOKKEEPER", QStringLiteral("Иванова А.А.")},
      {"DIRECTOR", QStringLiteral("Иванов И.И.")},
      {"DIRECTOR_G", QStringLiteral("Иванова И.И.")},
  };
  return p;
}

// Opens no transaction itself and relies on the one DistortData holds. The first statement has no
// WHERE and gives all counterparties the same values; only the names set at the end differ from
// record to record.
void distortCounterparties() {
  QStringList sets;
  for (const auto& p : counterpartyPlaceholders())
    sets << QString::fromLatin1(p.column) + u'=' + SqlStr(p.value);
  // Added by hand because the placeholders pass through SqlStr as texts, and NULL must stand
  // unquoted.
  sets << QStringLiteral("BIRTHDAY=NULL");
  RunSQL(QStringLiteral("UPDATE CONTRAGENTS SET ") + sets.join(QStringLiteral(", ")));
  // One statement per column, since each has its own WHERE: a joint UPDATE would fill the empty
  // columns of a record that has only some of them.
  for (const auto& p : optionalPlaceholders()) {
    const QString column = QString::fromLatin1(p.column);
    RunSQL(QStringLiteral("UPDATE CONTRAGENTS SET ") + column + u'=' + SqlStr(p.value) + QStringLiteral(" WHERE ") +
           column + QStringLiteral(" IS NOT NULL"));
  }

  // Private persons are known by their names: a surname, a first name and a patronymic.
  std::vector<int> persons;
  {
    // The ids are collected first and the query goes back to the pool at the end of the block, so
    // the updates below do not change NAME under the query that is reading it.
    TdmMain::PooledQuery q(dm(), QStringLiteral("SELECT ID, NAME FROM CONTRAGENTS ORDER BY ID"), true);
    for (q->first(); !q->eof(); q->next())
      if (IsPersonName(VarToStr(q->value(1)))) persons.push_back(VarToIntDef(q->value(0)));
  }
  for (const int id : persons) {
    // With five names, id 12 gives 12 % 5 = 2, the third one. The cast keeps the index within the
    // table even for a negative id, and the same id gets the same name on every run.
    const PersonName& name = kPersonNames[static_cast<unsigned>(id) % std::size(kPersonNames)];
    const QString genitive = QString::fromUtf16(name.genitive);
    RunSQL(QStringLiteral("UPDATE CONTRAGENTS SET NAME=") + SqlStr(QString::fromUtf16(name.nominative)) +
           QStringLiteral(", NAME_G=") + SqlStr(genitive) + QStringLiteral(", NAME_A=") + SqlStr(genitive) +
           QStringLiteral(" WHERE ID=") + QString::number(id));
  }
}

}  // namespace

// ---- free helpers

QString AnonymisedNumber(const QString& old, qint64 value, int width) {
  // Replaces the last `width` characters and keeps what stands before them: "ABC1234567" with
  // value 42 and width 6 becomes "ABC1" + "000042".
  QString digits = QString::number(value).rightJustified(width, u'0');
  digits.truncate(width);
  // An old text shorter than the width, an empty one included, is replaced whole, so the result is
  // then longer than the original.
  if (old.size() < width) return digits;
  return old.left(old.size() - width) + digits;
}

// The time goes down to minutes only. tNowTimer relies on that: it compares whole texts and writes
// the panel only when they differ.
QString ClockPanelText(const QDateTime& now, bool normalWindowState) {
  QString text = DateInWords(now.date()) + u' ' + now.time().toString(QStringLiteral("hh:mm")) + u' ';
  if (normalWindowState) text += QStringLiteral("     ");
  return text;
}

// ---- the object

TMainServices::TMainServices(QWidget* window, Hooks hooks, QPlainTextEdit* sqlLog, const DebugPanel* panel)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
  // The actions, the panel and the event filter below use the window without checking it again.
  if (!window_) throw std::invalid_argument("TMainServices: no window");
  setObjectName(QStringLiteral("MainServices"));

  actUpdateAllOutPricesCurrRates = MakeAction(window_, "actUpdateAllOutPricesCurrRates",
                                              QStringLiteral("Обновить все курсы валют отпускных цен"), 102);
  actUpdateOutPriceCurrRate =
      MakeAction(window_, "actUpdateOutPriceCurrRate", QStringLiteral("Обновить курс валюты отпускной цены"), 102);
  actHelp = MakeAction(window_, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  actManual = MakeAction(window_, "actManual", QStringLiteral("Руководство пользователя"), 0);
  actSupportInfo = MakeAction(window_, "actSupportInfo", QStringLiteral("Информация для техподдержки"), 0);
  actAbout = MakeAction(window_, "actAbout", QStringLiteral("О программе..."), 0);
  actExit = MakeAction(window_, "actExit", QStringLiteral("Выход"), 0);
  actWebSite = MakeAction(window_, "actWebSite", QStringLiteral("Сайт компании Norvalis"), 0);
  actWebSite2 = MakeAction(window_, "actWebSite2", QStringLiteral("Сайт программы Дилерикс"), 0);
  actMailTo = MakeAction(window_, "actMailTo", QStringLiteral("Написать разработчикам"), 0);
  actCheckDB = MakeAction(window_, "actCheckDB", QStringLiteral("Проверка базы данных"), -1);
  actDistortData = MakeAction(window_, "actDistortData", QStringLiteral("Distort data"), -1);
  // The check ships hidden and switched off; nothing in the program turns it on.
  actCheckDB->setVisible(false);
  actCheckDB->setEnabled(false);

  ConnectAction(actUpdateAllOutPricesCurrRates, [this] { actUpdateAllOutPricesCurrRatesExecute(); });
  ConnectAction(actUpdateOutPriceCurrRate, [this] { actUpdateOutPriceCurrRateExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });
  ConnectAction(actManual, [this] { actManualExecute(); });
  ConnectAction(actSupportInfo, [this] { actSupportInfoExecute(); });
  ConnectAction(actAbout, [this] { actAboutExecute(); });
  ConnectAction(actExit, [this] { actExitExecute(); });
  ConnectAction(actWebSite, [this] { openTarget(QStringLiteral(DILERIX_MAKER_SITE)); });
  ConnectAction(actWebSite2, [this] { openTarget(QStringLiteral(DILERIX_MAKER_SITE2)); });
  ConnectAction(actMailTo, [this] {
    // The subject holds Cyrillic letters, spaces and a comma, so it is percent-encoded for the
    // mailto address. The encoded form is plain ASCII, which makes the Latin-1 conversion below
    // lossless.
    const QString subject = QStringLiteral("Дилерикс, версия ") + GetVersionText();
    openTarget(QStringLiteral("mailto:") + QStringLiteral(DILERIX_MAKER_MAIL) + QStringLiteral("?subject=") +
               QString::fromLatin1(QUrl::toPercentEncoding(subject)));
  });
  ConnectAction(actCheckDB, [this] { actCheckDBExecute(); });
  ConnectAction(actDistortData, [this] { actDistortDataExecute(); });

  // ---- the debug panel
  if (panel && panel->panel) {
    // One panel: the one the user sees.
    pnDebug = panel->panel;
    lbFilter = panel->filter;
    lbWLTS = panel->heartbeat;
    lbID = panel->carId;
    // A given panel keeps its own labels and only the anonymiser's button is added to it. sqlLog
    // is not moved in this case; it stays where the caller put it.
    btDistortData = new QPushButton(pnDebug);
    btDistortData->setObjectName(QStringLiteral("btDistortData"));
    btDistortData->setAutoDefault(false);
    bindButton(btDistortData, actDistortData);
    if (panel->bar) panel->bar->addWidget(btDistortData);
  } else {
    // Without a panel from the caller one is built here with the same parts, hidden until it is
    // shown from elsewhere.
    pnDebug = new QWidget(window_);
    pnDebug->setObjectName(QStringLiteral("pnDebug"));
    pnDebug->setVisible(false);
    auto* column = new QVBoxLayout(pnDebug);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    lbFilter = new QLabel(pnDebug);
    lbFilter->setObjectName(QStringLiteral("lbFilter"));
    lbFilter->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbWLTS = new QLabel(pnDebug);
    lbWLTS->setObjectName(QStringLiteral("lbWLTS"));
    lbID = new QLabel(pnDebug);
    lbID->setObjectName(QStringLiteral("lbID"));
    lbID->setVisible(false);
    btDistortData = new QPushButton(pnDebug);
    btDistortData->setObjectName(QStringLiteral("btDistortData"));
    btDistortData->setAutoDefault(false);
    bindButton(btDistortData, actDistortData);
    row->addWidget(lbFilter, 1);
    row->addWidget(lbWLTS);
    row->addWidget(lbID);
    row->addSpacing(12);
    row->addWidget(btDistortData);
    column->addLayout(row);
    if (sqlLog) {
      sqlLog->setParent(pnDebug);
      sqlLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // setParent hides a widget, so the log has to be shown explicitly. It appears only together
      // with the panel, which is still hidden.
      sqlLog->setVisible(true);
      column->addWidget(sqlLog, 1);
    }
  }

  // ---- timers
  tWorkerLastTimeStamp.setInterval(60000);
  // The text shows minutes, so at this interval a new minute appears about half a second late at
  // worst.
  tNow.setInterval(500);
  // Only the interval is set here; StartDocTestRun starts this timer, and only in DocTestRunMode.
  tDocTestRun.setInterval(250);
  // An exception must not travel through Qt's event loop, so each tick runs inside Guarded.
  connect(&tWorkerLastTimeStamp, &QTimer::timeout, this, [this] { Guarded([this] { tWorkerLastTimeStampTimer(); }); });
  connect(&tNow, &QTimer::timeout, this, [this] { Guarded([this] { tNowTimer(); }); });
  connect(&tDocTestRun, &QTimer::timeout, this, [this] { Guarded([this] { tDocTestRunTimer(); }); });
  tWorkerLastTimeStamp.start();
  tNow.start();
  window_->installEventFilter(this);
}

TMainServices::~TMainServices() {
  tWorkerLastTimeStamp.stop();
  tNow.stop();
  tDocTestRun.stop();
}

bool TMainServices::eventFilter(QObject* watched, QEvent* event) {
  // The clock text depends on the window state, so it is redone at once instead of at the next
  // tick. The event is only observed: the base class's result lets the window handle it as usual.
  if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange))
    Guarded([this] { tNowTimer(); });
  return QObject::eventFilter(watched, event);
}

// ---- seams to the car-record tools

bool TMainServices::clockAccepted() {
  if (hooks_.checkServerClock) return hooks_.checkServerClock();
  if (ServerClockCheckHook) return ServerClockCheckHook();
  // For the heartbeat this is the same as a failed check: it catches the error and writes no
  // timestamp.
  throw std::logic_error("Проверка часов рабочей станции не подключена");
}

// A carID of 0 stands for all cars, which is how updateAllOutPriceRates calls it. When the result
// is false, message holds the reason that the callers show.
bool TMainServices::recalcOutPriceRates(int carID, QString& message) {
  if (hooks_.recalcOutPriceRates) return hooks_.recalcOutPriceRates(carID, message);
  if (OutPriceRatesHook) return OutPriceRatesHook(carID, message);
  throw std::logic_error("Обновление курсов валют отпускных цен не подключено");
}

void TMainServices::openTarget(const QString& target) {
  const Shell::Result r = Shell::instance().open(target);
  if (r != Shell::Result::Opened) ShowError(Shell::message(r, target));
}

// ---- timers

void TMainServices::tWorkerLastTimeStampTimer() {
  // Only a hidden window skips the tick. Qt counts a minimised window as visible, so the heartbeat
  // goes on while the program is minimised.
  if (!window_->isVisible()) return;
  // A clock question can take the user a while; ticks must not pile up behind it.
  tWorkerLastTimeStamp.stop();
  // Starting the timer begins a full interval, so the next beat comes a minute after this handler
  // ends, however long the user took to answer. The guard covers the early returns below as well.
  AtExit restart([this] { tWorkerLastTimeStamp.start(); });

  bool accepted = false;
  try {
    accepted = clockAccepted();
  } catch (...) {
    // No check, no heartbeat: a timestamp written from an unchecked clock would keep locks
    // alive that others must be able to judge.
    return;
  }
  if (!accepted) {
    ShowError(QStringLiteral("Время с сервером не синхронизировано.\r\nЭто может привести к ошибкам в программе."));
    return;
  }
  try {
    // LOGGED_IN is set again with every beat, not only the time. The time is the server's, so that
    // the timestamps of different workstations can be compared.
    RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=1, LAST_TIMESTAMP=") + SqlDateTime(ServerNow()) +
           QStringLiteral(" WHERE ID=") + userId());
    // Read back from the table, so the label shows what was stored and not what was sent.
    const QDateTime last = GetSQLDateTime(QStringLiteral("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=") + userId());
    lbWLTS->setText(QStringLiteral("Last user timestamp: ") + fmt::dateTime(last));
  } catch (...) {
    // A lost connection or a busy pool: the next tick tries again.
  }
}

void TMainServices::tNowTimer() {
  const Qt::WindowStates state = window_->windowState();
  // Tests the three flags instead of comparing with Qt::WindowNoState, because the state may also
  // carry Qt::WindowActive, which does not matter here.
  const bool normal = !(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  const QString text = ClockPanelText(Clock::instance().now(), normal);
  // The tick comes twice a second while the text changes about once a minute, so an unchanged text
  // is not written again. clockWritten_ lets the first text through whatever clockText_ holds at
  // that time.
  if (clockWritten_ && text == clockText_) return;
  clockText_ = text;
  clockWritten_ = true;
  if (hooks_.setClockPanelText) hooks_.setClockPanelText(text);
}

void TMainServices::StartDocTestRun() {
  if (DocTestRunMode) tDocTestRun.start();
}

void TMainServices::tDocTestRunTimer() {
  // Makes the repeating timer fire once. It is stopped before the hook runs, because a hook that
  // enters an event loop would otherwise be called again after 250 ms.
  tDocTestRun.stop();
  if (hooks_.showDocuments) hooks_.showDocuments();
}

// ---- list-price rates

bool TMainServices::updateAllOutPriceRates() {
  QString message;
  if (recalcOutPriceRates(0, message)) {
    ShowInfo(QStringLiteral("Обновление курсов валют отпускных цен прошло успешно"));
    return true;
  }
  ShowError(QStringLiteral("Ошибка при обновлении курсов валют отпускных цен.\r\n\r\n") + message);
  return false;
}

void TMainServices::OfferDailyRateUpdate() {
  // Part of the first show: whatever fails here must not stop the steps after it.
  Guarded([this] {
    // The conditions run from the cheapest to the question itself: the option is on, today's
    // update has not been done, and there is a car it would change. The user is asked only when
    // all three hold.
    if (GetSQLInt(QStringLiteral("select AUTO_UPDATE_OUT_CURR_RATE from options")) != 1) return;
    QVariant last;
    GetSQLValue(QStringLiteral("select OUT_CURR_RATE_UPDATE_DATE from options"), last);
    QDateTime lastDate;
    // A missing or unreadable date does not count as done, so the offer goes on. Today is the
    // server's date, the same one that is written after a success.
    if (VarToDateTime(last, lastDate) && lastDate.date() == ServerToday().date()) return;
    // Counts only cars priced in another currency whose rate is not fixed; without one the
    // question would be pointless.
    if (GetSQLInt(QStringLiteral("select count(*) from mainbase where (out_price_curr_id<>") +
                  QString::number(NationalCurrencyID) +
                  QStringLiteral(") and (place_id in (0, 4)) and (is_curr_fixed=0)")) <= 0)
      return;
    if (!AskYesCancel(QStringLiteral("Требуется автоматическое обновление курсов валют\r\n"
                                     "отпускных цен в соотвествии с параметрами программы\r\n\r\n"
                                     "Выполнить сейчас?")))
      return;
    // The date is written only after a success: a refusal or a failure asks again next time.
    if (!updateAllOutPriceRates()) return;
    RunSQL(QStringLiteral("update options set OUT_CURR_RATE_UPDATE_DATE=") + SqlDate(ServerToday()));
    if (hooks_.refreshCars) hooks_.refreshCars(false);
  });
}

void TMainServices::actUpdateAllOutPricesCurrRatesExecute() {
  if (!AskYesCancel(QStringLiteral("Будут обновлены все курсы валют отпускных цен на\r\n"
                                   "складе и в каталоге. Перед продолжением операции\r\n"
                                   "рекомендуется установить курсы валют на сегодня.\r\n\r\n"
                                   "Продолжить?"),
                    MsgKind::Warning))
    return;
  // The list is read again only after a success; updateAllOutPriceRates has already reported a
  // failure.
  if (updateAllOutPriceRates() && hooks_.refreshCars) hooks_.refreshCars(false);
}

void TMainServices::actUpdateOutPriceCurrRateExecute() {
  if (!AskYesCancel(QStringLiteral("Будут обновлены курсы валют отпускных цен для\r\n"
                                   "выбранных автомобилей. Перед продолжением операции\r\n"
                                   "рекомендуется установить курсы валют на сегодня.\r\n\r\n"
                                   "Продолжить?"),
                    MsgKind::Warning))
    return;
  // Tested before the release guard exists: nothing has been selected or locked yet, so there is
  // nothing to give back.
  if (!hooks_.openSelectedCars) throw std::logic_error("Выбор автомобилей не подключен");
  // The selection and every car lock of the user go on every path out, errors included.
  AtExit release([this] {
    Guarded([this] {
      if (hooks_.clearSelectedCars) hooks_.clearSelectedCars();
    });
    // The locks go before the list is read again, so a failing refresh cannot hold them.
    Guarded([] { UnlockRecords(kMainbase, 0); });
    Guarded([this] {
      if (hooks_.refreshCars) hooks_.refreshCars(false);
    });
  });
  if (!hooks_.openSelectedCars()) return;
  db::Query& cars = dm().selected;
  // Stops at the first car that fails: the message names that one error, the cars after it are not
  // tried, and the guard above still releases everything.
  for (cars.first(); !cars.eof(); cars.next()) {
    QString message;
    if (!recalcOutPriceRates(VarToIntDef(cars.value(QStringLiteral("ID"))), message)) {
      ShowError(QStringLiteral("Ошибка обновления курса валюты отпускной цены\r\n"
                               "для одного из выбранных автомобилей.\r\n\r\n") +
                message);
      break;
    }
  }
}

// ---- service commands

void TMainServices::actHelpExecute() { ShowHelpText(hooks_.helpText ? hooks_.helpText() : QString()); }

void TMainServices::actManualExecute() {
  // Native separators, because the messages below show this path to the user.
  const QString manual = QDir::toNativeSeparators(GetAppDir() + QStringLiteral("/Руководство пользователя.pdf"));
  const Shell::Result r = Shell::instance().open(manual);
  if (r == Shell::Result::Opened) return;
  // Nothing would show the manual (no program takes PDF files, or the desktop could start
  // none): the user can still read the file with a program of his own.
  if (r == Shell::Result::NoProgram || r == Shell::Result::Failed)
    ShowWarning(QStringLiteral("Не найдена программа для открытия файлов PDF.\r\n\r\n"
                               "Руководство пользователя находится в файле\r\n") +
                manual);
  else
    ShowError(Shell::message(r, manual));
}

void TMainServices::actSupportInfoExecute() {
  TfmSupportInfo fm(window_);
  fm.ShowSupportInfo();
}

void TMainServices::actAboutExecute() {
  // The start-up makes the about window; should it be missing, one is made for the rest of
  // the run with the main window.
  if (!fmAbout) new TfmAbout(window_);
  // The line above keeps no pointer, so this call depends on the TfmAbout constructor setting
  // fmAbout itself.
  fmAbout->ShowAbout();
}

void TMainServices::actExitExecute() {
  // Remembered because close() can be refused: it returns false when the window ignores the close
  // event, and the tag is then put back.
  const int place = ObjectTag(window_);
  SetObjectTag(window_, 0);
  // The tag is the window's place for the rights check: a window that stays open keeps it.
  if (!window_->close()) SetObjectTag(window_, place);
}

// ---- the database check

QString TMainServices::WriteDBErrorsReport(const QString& findings) {
  // The findings go in as ValidateDB wrote them, between a heading with the database path and a
  // footer with the server's time. Lines are separated by a bare carriage return.
  const QString text = QStringLiteral("В результате проверки БД ") + CurrentDBPath +
                       QStringLiteral(" выявлены следующие ошибки:\r\r") + findings + u'\r' + QString(61, u'_') +
                       QStringLiteral("\rДата и время проверки: ") + fmt::dateTime(ServerNow());
  // The report names the database and its faults: it goes to the user's own folder, which
  // nobody else can read or plant a file in.
  const QString file = GetTempDir() + QStringLiteral("dilerix_db_errors.txt");
  StrToFile(text, file);
  return file;
}

void TMainServices::actCheckDBExecute() {
  QString report;
  // ValidateDB fills the report in both cases: on success it is a short message to show, otherwise
  // the list of errors that goes to the file.
  if (dm().ValidateDB(report)) {
    ShowInfo(report);
    return;
  }
  openTarget(WriteDBErrorsReport(report));
}

// ---- the anonymiser

void TMainServices::actDistortDataExecute() {
  // Set up before the question, so the list is refreshed after a refusal as well. Guards end in
  // reverse order, so after a run the heartbeat is started again first and the list is read
  // second.
  AtExit refresh([this] {
    if (hooks_.refreshCars) hooks_.refreshCars(false);
  });
  if (!AskYesNo(QStringLiteral("Все данные будут необратимо искажены или уничтожены!\r\rПродолжить?"),
                MsgKind::Warning, {}, /*defaultNo=*/true))
    return;
  // The heartbeat would write inside the anonymiser's transaction; it waits until the end.
  const bool beating = tWorkerLastTimeStamp.isActive();
  tWorkerLastTimeStamp.stop();
  AtExit resume([this, beating] {
    if (beating) tWorkerLastTimeStamp.start();
  });
  DistortData();
  ShowInfo(QStringLiteral("Готово"));
}

void TMainServices::DistortData() {
  TdmMain& d = dm();
  // One transaction: a failure on the way leaves the database as it was, never half-distorted.
  db::Transaction transaction(d.dbMain);
  {
    // The query stays taken for the whole walk while the updates run beside it. The block gives it
    // back before distortCounterparties takes one from the same small pool.
    TdmMain::PooledQuery cars(d, QStringLiteral("SELECT * FROM MAINBASE ORDER BY ID"), true);
    for (cars->first(); !cars->eof(); cars->next()) {
      const QString id = QString::number(VarToIntDef(cars->value(QStringLiteral("ID"))));
      const auto text = [&](const char* column) { return VarToStr(cars->value(QString::fromLatin1(column))); };
      const auto write = [&](const char* column, const QString& value) {
        RunSQL(QStringLiteral("UPDATE MAINBASE SET ") + QString::fromLatin1(column) + u'=' + SqlStr(value) +
               QStringLiteral(" WHERE ID=") + id);
      };
      // Every call draws a new value, so two fields of one car are not numbered from the same one.
      // Generators stand outside transactions: after a rollback the data is as it was, but the
      // values drawn are used up.
      const auto nextNumber = [&] { return static_cast<qint64>(d.GenID(QStringLiteral("GEN1"))); };

      // These three are overwritten even when empty, and an empty one then gets six digits. They
      // keep their leading characters, so a VIN still shows its first part.
      for (const char* column : {"VIN", "PTS", "ENGINE_N"}) write(column, AnonymisedNumber(text(column), nextNumber(), 6));
      // Texts of up to four characters are left as they are. One of five is shorter than the width
      // of six and is therefore replaced whole, by six digits.
      for (const char* column : {"CHASSIS_N", "FRAME_N", "TRANSM_N", "BRIDGE_N", "PLANT_N", "GTD"}) {
        const QString old = text(column);
        if (old.size() > 4) write(column, AnonymisedNumber(old, nextNumber(), 6));
      }

      // Blank numbers are texts ("001234" is not 1234): both sides are quoted.
      const auto renumberBlank = [&](const char* column, int width) {
        const QString old = text(column);
        const QString renumbered = AnonymisedNumber(old, nextNumber(), width);
        write(column, renumbered);
        RunSQL(QStringLiteral("UPDATE STRICTDOCS SET NUMBER=") + SqlStr(renumbered) + QStringLiteral(" WHERE NUMBER=") +
               SqlStr(old));
      };
      // A car without a number has no blank to follow, so it is skipped and stays without one.
      if (!text("TRANSIT_N").isEmpty()) renumberBlank("TRANSIT_N", 4);
      // The number is treated as a blank's only for this kind of document. The comparison is
      // exact, so a name in another spelling or letter case leaves PROP_DOC_N unchanged.
      if (text("PROP_DOC_NAME") == QStringLiteral("справка-счет") && !text("PROP_DOC_N").isEmpty())
        renumberBlank("PROP_DOC_N", 6);
    }
  }
  // Has to come after the loop: run earlier, it would copy the real VINs into BODY_N, and nothing
  // later would overwrite them.
  RunSQL(QStringLiteral("UPDATE MAINBASE SET BODY_N=VIN"));
  distortCounterparties();
  // The last step: an exception anywhere above leaves the function before it, and none of the
  // changes are kept.
  transaction.commit();
}
