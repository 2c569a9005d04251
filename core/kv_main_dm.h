#pragma once
// The central data module: the database connection, the pool of four shared queries through
// which statements run, the datasets several windows share, and the helpers over them.
// No window is reached from here: windows plug into the hooks below.

#include <QColor>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/helpers/ub_idstrings.h"
#include "platform/db/db.h"

class TCommonEditActions;

// The car-model list: closing it closes the models of the current make first, so that no
// window goes on showing models of a list that is gone.
class DirCarListQuery : public db::Query {
 public:
  DirCarListQuery(db::Connection& connection, db::Query& detail) : db::Query(connection), detail_(detail) {}
  void close() {
    detail_.close();
    db::Query::close();
  }

 private:
  db::Query& detail_;
};

// Where the SQL log goes (the main window's log panel in debug mode, the upgrade monitor).
class SqlLogSink {
 public:
  virtual ~SqlLogSink() = default;
  virtual void appendText(const QString& text) = 0;
};

class TdmMain : public QObject {
  Q_OBJECT
 public:
  // mainWindowExists false: report-file and database-manager modes, where the module only
  // holds its components (no settings read, no handlers).
  explicit TdmMain(bool mainWindowExists = true, QObject* parent = nullptr);
  ~TdmMain() override;

  // ---- connection
  db::Connection dbMain;
  int dbMainTag = 0;  // 1: a probing connect, no after-connect work
  void SetDBPath(const QString& connectionString);
  QString GetDBPath() const;
  void SplitDBPath(const QString& connectionString, QString& server, QString& path) const;
  void Connect();     // with the host and database set by SetDBPath
  void Disconnect();
  bool Connected() const { return dbMain.isOpen(); }

  // ---- the query pool
  db::Query* GetQuery(const QString& sql = {}, bool open = false, bool first = false);
  db::Query* FreeQuery(db::Query* query);
  // Takes a pooled query for one scope and gives it back on every path.
  class PooledQuery {
   public:
    explicit PooledQuery(TdmMain& dm, const QString& sql = {}, bool open = false);
    ~PooledQuery();
    PooledQuery(const PooledQuery&) = delete;
    PooledQuery& operator=(const PooledQuery&) = delete;
    db::Query* operator->() const { return q_; }
    db::Query& operator*() const { return *q_; }

   private:
    TdmMain& dm_;
    db::Query* q_;
  };

  // ---- statements and values
  SqlLogSink* LogMemo = nullptr;
  int SQLCount = 0;
  void RunSQL(const QString& sql, bool noLog = false);
  void GetSQLValue(const QString& sql, const QString& fieldName, QVariant& value);
  int GenID(const QString& generator);
  bool RecordExists(const QString& table, int id);
  bool FieldExists(const QString& table, const QString& column);
  static bool HasField(const db::Query& dataset, const QString& name);
  int GetDefaultID(const QString& table);
  void GetOption(const QString& column, QVariant& value);
  double GetRate(int inID, int outID, const QDateTime& date);
  int CurrencyIdByCode(const QVariant& code);

  // ---- list builders: each clears and fills ResultList
  IdStrings ResultList;
  IdStrings& GetDistinctList(const QString& table, const QString& column);
  QString GetDistinctValues(const QString& table, const QString& column);
  QString GetMainbaseValues(const QString& column);
  QString GetDuplicatesList(const QString& table, const QString& column, const QString& condition);
  IdStrings& GetLookupList(const QString& table, const QString& column, bool withIDs, const QString& condition = {});

  // ---- settings
  void LoadLocalOptions();
  void LoadGlobalOptions();

  // ---- services and checks
  bool BackupDB(const QString& connectionString, const QString& backupFile);
  bool RestoreDB(const QString& backupFile, const QString& connectionString);
  bool ValidateDB(QString& report);

  // ---- current car and its deferred details
  bool SelectedDetailsEnabled = true;
  int CurrentCarID = 0;
  QString SearchText;
  int ReportRecordCount = 0;
  QTimer tDetailReopen;
  // The cars list's current row changed: row is the row of qCarsView the list shows as current,
  // -1 when it shows none (a search or filter that lets no row through). A row the search
  // filter does not let through is no current car either.
  void CarsViewRowChanged(int row);
  void ReopenDetails();
  // The search filter of the cars list for one row of qCarsView.
  bool CarsViewFilterRecord(int row) const;

  // ---- the details of `selected`: its current car's counterparties, equipment and payments
  // A detail follows the current car of `selected` lazily: it is reopened when something reads
  // it and it was opened for another car (another counterparty id, another car id) or before
  // `selected` was last opened; moving through `selected` alone (an aggregate's walk, say)
  // reopens nothing. Whoever reads a detail calls PrepareSelectedDetail first (the datasets that
  // templates and reports reach do so on every use). While SelectedDetailsEnabled is off the
  // details stay as they are. False: the dataset is no detail of `selected`.
  bool PrepareSelectedDetail(db::Query& detail);
  bool IsSelectedDetail(const db::Query& dataset) const;

  // ---- shared datasets
  db::Query qCarsView, qMainData, qPayments, selected;
  db::Query buyer, seller, supplier, committent, b_proxy, c_proxy, p_proxy, s_proxy;
  db::Query car_complect, b_pm, p_pm, c_pm, report;
  db::Query qDocsInfo, qDocFields, qRepsInfo, qRepFields, qCounters, qOptions;
  db::Query qCurrList;
  DirCarListQuery qDirCarList;
  db::Query qDirCarData;
  // The datasets by the names that templates and reports use; nullptr for an unknown name.
  db::Query* DatasetByName(const QString& name);

  // ---- the shared editors: display texts of coded columns, for every grid and card
  static const QMap<int, QString> edrMoneyType;         // PAYMENTS.MONEY_TYPE
  static const QMap<int, QString> edrPaymentDirection;  // PAY_DIR
  // The shared edit commands (cut, copy, paste, select all, undo, delete) on the focused editor;
  // none without a widget application.
  TCommonEditActions* alCommon = nullptr;

  // ---- look and feel: 0 flat, 1 Office 2003, 2 standard, 3 Office XP, 4 native
  int lookAndFeelTag = 4;
  void ApplyLookAndFeel();
  QColor stEven;  // even grid rows, set by the main window

  // ---- the computer clock; false when the system refused
  bool SetPCTime(const QDateTime& t);

  // ---- hooks to windows
  std::function<void()> onCarsViewOpened;                // the main window's action update
  std::function<void(bool hasRows)> onPaymentsChanged;  // payment edit/delete actions
  std::function<void(bool grey)> onCarCardGrey;         // the car card's text colour
  std::function<void(int lookAndFeel)> onApplyLookAndFeel;

 private:
  void afterConnect();
  void closeDatasets();
  void wireDatasets();
  void timerFired();

  // A detail of `selected`: its parameters, the columns of `selected` they take their values
  // from, and what it was last opened for.
  struct SelectedDetail {
    db::Query* query;
    std::vector<std::pair<QString, QString>> params;  // parameter -> column of `selected`
    std::vector<int> columns;                         // their indexes in `selected`; -1: none
    quint64 openedFor = 0;                            // the opening of `selected`; 0: never
    std::vector<int> key;                             // the parameter values it was opened with
  };
  std::vector<SelectedDetail> selectedDetails_;
  quint64 selectedOpening_ = 0;  // counts the openings of `selected`

  std::array<std::unique_ptr<db::Query>, 4> pool_;
  std::array<bool, 4> taken_{};
  QString host_;
  QString database_;
  std::map<QString, db::Query*> registry_;
  bool saveLook_ = false;
};

// The one data module of the program.
extern TdmMain* dmMain;

// While it lives, a read of the query that goes on for longer than half a second shows the wait
// cursor, and what the user typed or clicked meanwhile is dropped when it ends: the window did
// not answer while it read, and input queued behind the read would act on a list that changed
// under it. A quicker read shows nothing and drops nothing.
class SlowReadWait {
 public:
  explicit SlowReadWait(db::Query& query);
  ~SlowReadWait();
  SlowReadWait(const SlowReadWait&) = delete;
  SlowReadWait& operator=(const SlowReadWait&) = delete;
  // Shows the cursor once the time has come: for the work after the read that belongs to it.
  void check();
  // How long a read goes unmarked; a negative value restores half a second.
  static void setThresholdForTesting(int ms);

 private:
  db::Query& query_;
  std::function<void()> previous_;
  QElapsedTimer timer_;
  bool shown_ = false;
  int unwinding_;
};
