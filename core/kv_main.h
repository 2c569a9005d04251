#pragma once
// The main window: the list of cars in five folders that follow the car's PLACE_ID, the card
// and the payments of the current car beside it, the search panel, the menus and toolbars of
// every command, and the status bar. It creates the data module, and its first show and its
// closing are the program's start and end of work: the user's stale locks go, the layouts of
// the user come and go, the user is marked logged out.
//
// The list loads only the columns the user shows (MAINDATA has well over a hundred): every
// folder switch, refresh and search rebuilds the statement from the visible and grouped
// columns, and a column brought into view that was not loaded reloads the list.

#include <QByteArray>
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "core/kv_locks.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"

class QAction;
class QActionGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QToolBar;

namespace grid {
class CardView;
class GridView;
}  // namespace grid

class TfmMain : public QMainWindow, public SqlLogSink {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // True when the data module could be created.
  bool created() const { return created_; }

  // ---- the car list
  // The folder shown: the PLACE_ID of its cars; -1 before the first switch.
  int CurrentFolder = -1;
  // Switches to a folder (0..4); another index or the folder already shown does nothing.
  void SetFolder(int index);
  // Rebuilds and reopens the cars query of the current folder, keeping the current car.
  // allColumns reads every column of MAINDATA.
  void RefreshCars(bool allColumns = false);
  // Switches to the car's folder and makes it the current row. mode 0 plain, 1 drops the
  // search when the car is not found, 2 drops the search first. False: not found (a car that
  // no longer exists ends in the stock folder).
  bool LocateCar(int id, int mode = 0);
  static QString GetColumnCaption(const QString& fieldName);
  // The window's help text (HTML), shown by "Справка".
  static QString HelpText();
  void SetupColumns();
  void UpdateActions();
  // The id of the current car of the list; 0 without one.
  int CurrentCarId() const;

  // ---- the cars the commands work on
  // Writes the cars selected in the list (the current one when none is) to USERSEL, locks
  // each and opens dmMain->selected on them. False when a lock or the selection was refused
  // (the user has been told) or on an error.
  bool OpenSelectedCars();
  // Opens dmMain->selected on every car of the sale of the selected cars (of the current car
  // when none is selected) and locks each. False when a lock was refused (the user has been
  // told) or on an error; the caller drops the locks taken.
  bool OpenSaleCars();
  // Closes dmMain->selected and deletes the user's selection, with the locks taken for it.
  bool ClearSelectedCars();
  // The list as the selection routines see it: the selected rows in view order.
  SelectionSource& CarsSelection();

  // ---- the search
  void ShowSearchPanel();
  void Search();        // the text in the edit becomes the search; an empty edit ends it
  void CancelSearch();  // ends the search and hides the panel

  // ---- look and feel: 0 flat, 1 Office 2003, 2 standard, 3 Office XP, 4 the system's
  void SetLookAndFeel(int tag);

  // ---- the SQL log of debug mode
  QPlainTextEdit* mLog() const { return mLog_; }
  void appendText(const QString& text) override;

  // Connects a command of this window: the rights check and the error box come with it, and
  // from then on UpdateActions enables the action where it applies. Actions whose commands
  // are not connected stay disabled.
  void ConnectCommand(QAction* action, std::function<void()> handler);
  static bool HasCommand(const QAction* action);

  // Work of the first show that belongs to the timers and service commands.
  struct ServiceHooks {
    std::function<void()> createReportPreview;   // the report preview window of the run
    std::function<void()> heartbeat;             // run once at once
    std::function<void()> offerDailyRateUpdate;  // the daily list-price rate update
    std::function<void()> startDocTestRun;       // document test-run mode
    // Removes what an earlier run left half-made (a new car whose card never saved it), before
    // the list is read.
    std::function<void()> dropAbandonedRecords;
  } service;

  // ---- parts of the window
  grid::GridView* gtvCars = nullptr;
  grid::CardView* gcvCarInfo = nullptr;
  grid::GridView* gtvPayments = nullptr;
  QTabWidget* pcLeft = nullptr;
  QWidget* tsDetails = nullptr;
  QWidget* tsPayments = nullptr;
  QLabel* lbBBalance = nullptr;
  QLabel* lbPBalance = nullptr;
  QWidget* pnSearch = nullptr;
  QComboBox* edSearch = nullptr;
  QWidget* pnDebug = nullptr;
  QLabel* lbFilter = nullptr;
  QLabel* lbWLTS = nullptr;
  QLabel* lbID = nullptr;
  QHBoxLayout* lyDebugBar = nullptr;  // the debug panel's row of labels and buttons
  // 0 " Всего: ", 1 "Показано: ", 2 database and user, 3 date and clock.
  QLabel* statusPanel(int index) const { return pnStatus_.at(index); }
  QToolBar* tbFolders = nullptr;
  QToolBar* tbMain = nullptr;
  QMenu* mnCars = nullptr;
  QMenu* mnView = nullptr;
  QMenu* mnPayments = nullptr;
  QMenu* mnReports = nullptr;
  QMenu* mnDirectories = nullptr;
  QMenu* mnService = nullptr;
  QMenu* mnHelp = nullptr;

  // ---- actions (objectName = the name; "tag" = the security object)
  QAction *actCarNew, *actCarCopy, *actCarEdit, *actCarDel, *actCarSale, *actCarMove, *actCarReturn;
  QAction *actDocPrint, *actShowReports, *actCarExport;
  QAction *actUpdateOutPriceCurrRate, *actUpdateAllOutPricesCurrRates;
  QAction *actBPayAdd, *actBPayAddSeries, *actPPayAdd, *actPayEdit, *actPayDel, *actPaySched;
  QAction *actDocCounters, *actDirCars, *actDirBSO, *actDirCommon, *actDirComplect, *actDirCharges, *actDirContra;
  QAction *actCurr, *actMail, *actServiceOptions, *actServiceUsers, *actValidateDB;
  QAction *actViewStorage, *actViewJournal, *actViewOrders, *actViewReserve, *actViewCat, *actViewRefresh;
  QAction *actSearchPanel, *actSearch, *actSearchCancel;
  QAction *actCarInfoCustomize, *actCarPriceList, *actColumnsCustomize, *actGridAutoWidth;
  QAction *actHelp, *actManual, *actSupportInfo, *actSystemAbout, *actSystemExit;
  QAction *actSystemRunWord, *actSystemRunExcel;
  std::array<QAction*, 5> actLook{};  // "Плоский", "Office 2003", "Простой", "Office XP", "Системный"
  QAction* folderAction(int folder) const;

  // Registry value names of the layouts of a user and folder: "tv_12_3", "cv_12_3".
  static QString TableLayoutName(int user, int folder);
  static QString CardLayoutName(int user, int folder);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class CarsGridSelection;

  void createActions();
  void createMenusAndBars();
  void createWidgets();
  void bindDataModule();
  QAction* newAction(const char* name, const QString& caption, int tag, const QKeySequence& key = {});

  void firstShow();
  void dropUserLocks();
  void restoreWindowProperties();
  void saveWindowProperties();
  void loadLayoutStreams();
  void saveLayoutStreams();
  void storeLayouts(int folder);
  void restoreLayouts(int folder);
  void saveFolderPage(int folder);
  void loadFolderPage(int folder);
  void setCommandOn(QAction* action, bool on);
  void hideEmptyMenus();
  bool folderHasRows() const;
  void currentRowChanged(int sourceRow);
  void updateShownCount();
  void updateCaption();
  void applyStyle(int tag);
  void colourEvenRows();
  void openLink(const QString& address);
  void editCurrentCar();

  bool created_ = false;
  bool shown_ = false;
  bool layoutsLoaded_ = false;
  QDate today_;
  QString searchUpper_;
  std::array<QByteArray, 2 * CarFolderCount> layouts_;  // 0..4 tables, 5..9 cards
  QByteArray defaultTableLayout_;
  QByteArray defaultCardLayout_;
  std::unique_ptr<CarsGridSelection> carsSelection_;
  std::unique_ptr<SelectionScope> selection_;
  QActionGroup* folderGroup_ = nullptr;
  QActionGroup* lookGroup_ = nullptr;
  std::array<QLabel*, 4> pnStatus_{};
  QSplitter* spMain_ = nullptr;
  QSplitter* spDebug_ = nullptr;
  QPlainTextEdit* mLog_ = nullptr;
  QString nativeStyle_;
};

extern TfmMain* fmMain;
