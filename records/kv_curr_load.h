#pragma once
// The download of the official daily rates of one currency against the rouble, the internal
// rate derived from each official one, and the window that shows the rows of the period.
// Two services speak: by default the Central Bank of the Russian Federation's XML service (its
// list of currencies gives the bank's own code of the currency, its dynamics the rates of the
// period with their nominal); with a base address in the settings, a service that serves one
// ".tsv" file per currency ("<base address><code>.tsv"). Both are read strictly. Nothing here
// writes to the database: the currency window merges the rows.

#include <QDate>
#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/kv_options.h"

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
class MemorySource;
}  // namespace grid

// The central bank's XML service, ending in "/" (a setting of the build): the list of
// currencies is "XML_valFull.asp" under it, the dynamics "XML_dynamic.asp". The ".tsv" service
// of the settings is RatesBaseURL (kv_globals.h).
extern QString CbrRatesAddress;

// ---- reading the file

struct CurrLoadRow {
  QDate rateDate;
  double cbRate = 0;  // the official rate
  double rate = 0;    // the internal rate
};

// Internal rate = Round((official × multiplier + addend) × 10^places) / 10^places, in extended
// precision, halves to the even neighbour.
struct CurrLoadRule {
  double multiplier = 1;
  double addend = 0;
  int places = 4;  // 0..16
};

// Rounds to the places (0..16) with halves to the even neighbour; never through an integer
// type, so no value overflows. Throws std::runtime_error for places out of range or a value
// that is not finite.
double RoundHalfEven(long double value, int places);

// Splits one line as comma-separated text: tabs count as commas, blanks separate too, double
// quotes group (a doubled quote inside stands for one).
QStringList SplitRateLine(const QString& line);

// One line: field 0 the date YYYYMMDD, field 2 the official rate with "." as the decimal
// point (digits only, at most 12 before and 16 after the point, above 0). Throws
// std::runtime_error with a Russian message naming the line number.
void ParseRateLine(const QString& line, int lineNo, QDate& date, double& cbRate);

// The lines of the body; a final line break makes no empty last line.
QStringList SplitRateText(const QString& text);

// Reads every line in order and appends to rows those dated first..last. The rows read
// before a failing line stay in rows. progress is told after every line.
void ParseRates(const QStringList& lines, const QDate& first, const QDate& last, const CurrLoadRule& rule,
                std::vector<CurrLoadRow>& rows, const std::function<void(int done)>& progress = {});

// ---- the central bank's answers

// The text of an XML body: Windows-1251 when its declaration says so (the bank's answers do),
// UTF-8 otherwise.
QString XmlBodyText(const QByteArray& body);
// The bank's own code of the currency ("R01235" for 840) from its list of currencies; empty
// when the list has no currency with that ISO numeric code. A body that is not such a list
// throws std::runtime_error with a Russian message.
QString CbrCurrencyCode(const QByteArray& body, int isoCode);
// The request of one currency's rates from first to last.
QString CbrDynamicsUrl(const QString& base, const QString& code, const QDate& first, const QDate& last);
// One record of the dynamics: the official rate of one unit (the bank's value divided by its
// nominal: 100 yen cost "57,1234").
struct CbrRate {
  QDate date;
  double rate = 0;
};
// The records in their order; a body that is not the dynamics answer, or a record without a
// date, a nominal above 0 or a value above 0, throws std::runtime_error naming the record.
std::vector<CbrRate> ParseCbrDynamics(const QByteArray& body);
// Appends the rows of the period from the bank's records, with the internal rate by the rule.
void AppendCbrRates(const std::vector<CbrRate>& rates, const QDate& first, const QDate& last,
                    const CurrLoadRule& rule, std::vector<CurrLoadRow>& rows,
                    const std::function<void(int done)>& progress = {});

// ---- the transfer

struct CurrLoadLimits {
  long connectTimeoutMs = 15000;
  long totalTimeoutMs = 60000;
  qint64 maxBytes = 2 * 1024 * 1024;  // a year of daily rates is some ten kilobytes
};

struct CurrLoadResult {
  bool ok = false;
  bool cancelled = false;
  QByteArray body;
  QString error;  // a Russian message when not ok
};

// One GET through the proxy (an empty host: no proxy at all, whatever the environment says),
// TLS verified, within the limits. Runs in the calling thread; cancel (may be null) stops it,
// progress (may be empty) is called from the same thread with the bytes received and the
// expected total (0 when unknown).
CurrLoadResult DownloadRatesFile(const QString& url, const HttpProxySettings& proxy, const CurrLoadLimits& limits,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void(qint64 received, qint64 total)>& progress = {});

// ---- the window

class TfmCurrLoad : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCurrLoad(QWidget* parent = nullptr);
  ~TfmCurrLoad() override;

  // Shows the window for the currency and the period; True when it closed with OK after a
  // completed run.
  bool Execute(int currencyID, const QDate& date1, const QDate& date2);

  // The download run; failures raise.
  void actStartExecute();
  void actHelpExecute();
  // OK of the footer.
  void FormOK();
  static QString HelpText();

  // The rows of the last run, in the order of the file.
  const std::vector<CurrLoadRow>& Rows() const { return rows_; }
  bool Loaded() const { return loaded_; }
  bool Overwrite() const;
  bool Running() const { return running_; }
  // Asks a running transfer to stop.
  void CancelTransfer();

  CurrLoadLimits Limits;

  int CurrencyID = 0;
  QDate Date1, Date2;

  TubWindowState* ubWindowState1;
  QMenuBar* mbMain;
  QLabel* pnHelp;
  QDoubleSpinBox* edMultiplier;
  QDoubleSpinBox* edAddend;
  QSpinBox* edPlaces;
  QCheckBox* cbOverwrite;
  grid::GridView* gvResult;
  QPlainTextEdit* mmLog;
  QProgressBar* pbProgress;
  QPushButton* btCancelLoad;
  TfrFormOK* frFormOK1;
  QAction* actStart;
  QAction* actHelp;

 public slots:
  void done(int result) override;

 private:
  void log(const QString& line);
  void logAppend(const QString& text);
  void showRows();
  QByteArray fetch(const QString& url);
  CurrLoadRule rule() const;
  QString tsvAddress() const;
  // False when the service answered with nothing at all.
  bool loadTsv();
  void loadCbr();

  std::vector<CurrLoadRow> rows_;
  std::shared_ptr<grid::MemorySource> source_;
  bool loaded_ = false;
  bool running_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;
};
