#pragma once
// The currencies and their exchange rates: the currency list with its word forms, switching
// currencies on and off, the national currency, the rates of a pair over a period as a table
// and a chart, and the merge of downloaded rates. Three modes: browse (the main window), pick
// (choose a currency) and rate entry (one rate for a pair and a day).

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QString>
#include <QVariant>
#include <vector>

#include "platform/db/db.h"
#include "records/kv_launchers.h"  // the launcher of this window is declared there

class QAction;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class TfrFormOK;
class TfrdxPeriod;
class TubWindowState;
struct CurrLoadRow;
namespace grid {
class GridView;
}

// ---- the statements of the window, each usable without it

// The currency list.
QString CurrListSql();
// The rates of a pair over a period through the rate procedure of the settings.
QString CurrRatesSql(int currencyID, int outID, const QVariant& date1, const QVariant& date2);
// The lines naming the tables whose rows hold amounts in the national currency, in the fixed
// order, each followed by "\r"; empty when all are empty.
QString DefaultCurrencyBlockers();
// Makes the currency the national one: refused, naming the tables, while any of them has
// rows; otherwise every other currency loses the mark in the same transaction, and the
// program's national currency and its short name follow.
void MakeDefaultCurrency(int currencyID);

// A row of the rates list as the merge reads it.
struct ListedRate {
  QDate date;
  QVariant rate;
  QVariant cbRate;
};
// Writes the downloaded rows into CR, each on the day the rates list has for it ("Ошибка
// загрузки курса валюты" when it has none). Without overwrite a listed rate above 0 stays in
// place of the downloaded one, each of the two rates on its own. Rows merged before a failure
// stay stored.
void MergeDownloadedRates(int inID, int outID, const std::vector<ListedRate>& listed,
                          const std::vector<CurrLoadRow>& downloaded, bool overwrite);

class TfmCurr : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCurr(QWidget* parent = nullptr);
  ~TfmCurr() override;

  // mode 1 pick, 0 browse; the chosen currency's ID after OK, else 0.
  int Execute(int mode);
  // Rate entry for the pair and the day; True after OK when the rate the procedure then gives
  // is above 1e-7. rate receives that rate in any case.
  bool ExecuteRate(int inID, int outID, double& rate, const QDateTime& date);

  void actEnableExecute();
  void actDisableExecute();
  void actDefaultExecute();
  void actLoadExecute();
  void actHelpExecute();
  void FormOK();

  void RefreshRates();
  // Posts the pending edits of the rates and of the currency; with reopen, lists that are
  // closed are reopened on the same currency and day.
  void PostPending(bool reopen);
  // Drops the pending rate edit; nothing is written.
  void CancelRateEdit();
  // Checks the period frame as its timer does.
  void PollPeriod();

  QVariant CurrentCurrencyID() const;
  QVariant CurrentCurr(const QString& field) const;
  QVariant CurrentRate(const QString& field) const;
  bool LocateCurrency(int id);
  bool LocateRateDate(const QDate& date);
  int OutCurrencyID() const;
  void SetOutCurrency(int id);
  bool RateEditing() const { return rateEditing_; }
  static QString HelpText();

  TubWindowState* ubWindowState1;
  QMenuBar* mbMain;
  QLabel* pnHelp;
  QSplitter* splitter;
  grid::GridView* gvCurr;
  QMenu* pmCurr;
  QTabWidget* pcMain;
  QWidget* tsRate;
  QWidget* tsSettings;
  QComboBox* cbOutCurr;
  TfrdxPeriod* frPeriod;
  QTabWidget* pcRateView;
  grid::GridView* gvRates;
  QLineEdit* edCbRate;
  QLineEdit* edRate;
  QChartView* chRates;
  QHash<QString, QLineEdit*> edFields;  // the word forms by column
  QComboBox* cbGen1;
  QStatusBar* sbMain;
  TfrFormOK* frFormOK1;
  QTimer* tPeriod;

  QAction* actEnable;
  QAction* actDisable;
  QAction* actDefault;
  QAction* actLoad;
  QAction* actHelp;

  db::Query qCurr;
  db::Query qRates;

 public slots:
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reopenCurrencies(const QVariant& locateId);
  void reopenRates(const QDate& locateDate);
  void currencyRowChanged();
  void rateRowChanged();
  void fillCurrencyEditors();
  void fillRateEditors();
  void currencyEdited(const QString& field, const QVariant& value);
  void postCurrency();
  void postRate();
  void rebuildChart();
  void setEnabledFlag(int value);
  void resetPeriod(const QDate& day, int type);

  int mode_ = 0;  // 0 browse, 1 pick, 2 rate entry
  int date1_ = 0, date2_ = 0;  // the dates in use, as day numbers
  bool filling_ = false;
  int currRow_ = -1;
  bool rateEditing_ = false;
  int editIn_ = 0, editOut_ = 0;
  QDate editDate_;
};
