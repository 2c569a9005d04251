#pragma once
// The payment calendar: the payments of every car by date, a month calendar that marks the
// days carrying payments and frames the chosen period, the payments of that period, and
// filters by counterparty and by paid state. It only reads.

#include <QDate>
#include <QDialog>
#include <QList>
#include <QSet>
#include <memory>

#include "platform/db/db.h"

class QAction;
class QCalendarWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TubWindowState;
namespace grid {
class GridView;
}

// The counterparty ids as the filter lists them: joined with ",", every comma after the first
// 100 characters followed by "\r"; "0" for none.
QString PaySchedIdList(const QList<int>& ids);
// The filter of both queries ("" or "where ...\r"). The ids go in IN lists of at most
// MaxInListValues each, joined with "or": the server takes no more in one list. The window
// itself applies a larger selection to the fetched rows, as the statement's text has a limit too.
constexpr int MaxInListValues = 1500;
QString PaySchedFilter(bool selectedOnly, const QList<int>& ids, bool showPaid);
// The all-payments and the period-payments statements for a filter.
QString PaySchedAllSql(const QString& filter);
QString PaySchedPeriodSql(const QString& filter, const QDate& first, const QDate& last);
// The period shortcuts: 0 the day, 1 its week Monday to Sunday, 2 its month.
void PaySchedPeriod(int shortcut, const QDate& today, QDate& first, QDate& last);

class TfmPaySched : public QDialog {
  Q_OBJECT
 public:
  explicit TfmPaySched(QWidget* parent = nullptr);
  ~TfmPaySched() override;

  void RefreshPayments();
  // Sets the period and refreshes.
  void SetPeriod(const QDate& first, const QDate& last);
  // The counterparty search from the focused row on; an empty text does nothing.
  void FindContragent();
  // The ids of the selected counterparties, in list order.
  QList<int> SelectedContragents() const;

  QDate FirstDate, LastDate;
  db::Query qAll, qPeriod, qContragents;
  // The days that carry payments, and those with unpaid ones, as the last refresh found them.
  QSet<QDate> PaymentDays, UnpaidDays;

  TubWindowState* ubWindowState1;
  QAction *actToday, *actWeek, *actMonth, *actHelp;
  QTabWidget* pcLeft;
  QCalendarWidget* dnMain;
  QCheckBox* cbShowPaid;
  QRadioButton* rbAll;
  QRadioButton* rbSelected;
  QLineEdit* edSearch;
  QPushButton* btFind;
  QListWidget* lvContragents;
  QLabel* lbPeriod;
  grid::GridView* gPaySched;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void done(int result) override;

 private:
  void openContragents();
  void paintCalendar();
  void dayClicked(const QDate& day);
  QSet<QDate> framed_;
  QList<QDate> chosen_;
  bool shown_ = false;
  Qt::KeyboardModifiers clickModifiers_;
};

// Shows the calendar modally and frees it.
void ShowPaySched(QWidget* parent = nullptr);
