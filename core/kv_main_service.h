#pragma once
// The main window's own clockwork and service commands: the heartbeat that keeps the user's
// record locks alive for other workstations, the status-bar clock, the one-shot document test
// run, the daily and on-request update of list-price rates, help, manual, support information,
// about, exit, the maker's links, the database check and, in debug mode, the debug panel and
// the data anonymiser.
//
// The main window creates one TMainServices, puts its actions into its menus and toolbars and
// its debug panel into its layout, and calls the first-show steps below in its own order.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QAction;
class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The car-record tools (records/kv_dldb_tools.h) live in a library above this one. The
// program's start-up points these at CheckServerClock and RecalcOutPriceRates; a service
// object may be given its own in its Hooks instead.
extern std::function<bool()> ServerClockCheckHook;
extern std::function<bool(int carID, QString& message)> OutPriceRatesHook;

// The replacement of an identifying number by the anonymiser: the value written with width
// digits (a longer value cut to its first width digits) takes the place of the text's last
// width characters; a text shorter than width is replaced whole.
QString AnonymisedNumber(const QString& old, qint64 value, int width);

// The text of the status-bar clock: the date in words, the time "hh:mm" and a blank; a window
// in its normal state gets five blanks more, so the text clears the size grip.
QString ClockPanelText(const QDateTime& now, bool normalWindowState);

class TMainServices : public QObject {
  Q_OBJECT
 public:
  // What the main window lends. An empty member is skipped, except where a command cannot do
  // its work without it: then the command fails with an error before it changes anything.
  struct Hooks {
    std::function<void(const QString&)> setClockPanelText;  // the fourth status-bar panel
    std::function<void(bool allColumns)> refreshCars;       // RefreshCars
    std::function<bool()> openSelectedCars;                  // OpenSelectedCars
    std::function<bool()> clearSelectedCars;                 // ClearSelectedCars
    std::function<void()> showDocuments;                     // the documents command
    std::function<QString()> helpText;                       // the window's help label (HTML)
    // Empty: ServerClockCheckHook and OutPriceRatesHook.
    std::function<bool()> checkServerClock;
    std::function<bool(int carID, QString& message)> recalcOutPriceRates;
  };

  // The window's own debug panel, when it has one: the service writes into its labels and puts
  // its button into its bar instead of making a second panel.
  struct DebugPanel {
    QWidget* panel = nullptr;
    QLabel* filter = nullptr;
    QLabel* heartbeat = nullptr;
    QLabel* carId = nullptr;
    QBoxLayout* bar = nullptr;
  };

  // window: the main window; the actions belong to it (its place number rules their rights),
  // the heartbeat runs only while it is visible, its resizes redraw the clock. sqlLog: the SQL
  // log memo, which moves into the debug panel; may be null. panel: the window's debug panel;
  // without one the service makes its own.
  TMainServices(QWidget* window, Hooks hooks, QPlainTextEdit* sqlLog = nullptr, const DebugPanel* panel = nullptr);
  ~TMainServices() override;

  // ---- actions, for the main window's menus (the rights hook reads their "tag")
  QAction* actUpdateAllOutPricesCurrRates;  // 102 "Обновить все курсы валют отпускных цен"
  QAction* actUpdateOutPriceCurrRate;       // 102 "Обновить курс валюты отпускной цены"
  QAction* actHelp;                         // "Справка", F1
  QAction* actManual;                       // "Руководство пользователя"
  QAction* actSupportInfo;                  // "Информация для техподдержки"
  QAction* actAbout;                        // "О программе..."
  QAction* actExit;                         // "Выход"
  QAction* actWebSite;                      // the maker's web site
  QAction* actWebSite2;                     // the maker's second web site
  QAction* actMailTo;                       // a letter to the maker
  QAction* actCheckDB;                      // -1 "Проверка базы данных", hidden and disabled
  QAction* actDistortData;                  // -1 "Distort data", the anonymiser (debug panel only)

  // ---- the debug panel: shown by the main window in debug mode only
  QWidget* pnDebug;
  QLabel* lbFilter;  // the car list's filter, written by RefreshCars
  QLabel* lbWLTS;    // the last heartbeat
  QLabel* lbID;      // hidden: carries the last car between runs
  QPushButton* btDistortData;

  // ---- timers
  QTimer tWorkerLastTimeStamp;  // 60 s, running from creation
  QTimer tNow;                  // 500 ms, running from creation
  QTimer tDocTestRun;           // 250 ms, off until the first show asks for it

  // ---- first show, in the main window's order
  void RunHeartbeat() { tWorkerLastTimeStampTimer(); }  // once at once
  void OfferDailyRateUpdate();                           // after the current car is located
  void StartDocTestRun();                                // last; only in the test-run mode

  // ---- timer handlers
  void tWorkerLastTimeStampTimer();
  void tNowTimer();
  void tDocTestRunTimer();

  // ---- commands
  void actUpdateAllOutPricesCurrRatesExecute();
  void actUpdateOutPriceCurrRateExecute();
  void actHelpExecute();
  void actManualExecute();
  void actSupportInfoExecute();
  void actAboutExecute();
  void actExitExecute();
  void actCheckDBExecute();
  void actDistortDataExecute();

  // The report of a database check that found problems: written to "dilerix_db_errors.txt"
  // in the user's private temporary folder, replacing it. Returns the file's path.
  static QString WriteDBErrorsReport(const QString& findings);
  // The anonymiser's work after the question, in one transaction: all of it or nothing.
  static void DistortData();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool clockAccepted();
  bool recalcOutPriceRates(int carID, QString& message);
  bool updateAllOutPriceRates();  // with its messages; true on success
  void openTarget(const QString& target);

  QWidget* window_;
  Hooks hooks_;
  QString clockText_;
  bool clockWritten_ = false;
};
