/*
 * Keeps the program's database connection, the fixed datasets read through it, and a pool of four
 * queries for short statements and lists. Construction gives the datasets their SQL and callbacks
 * before the connection hooks are set; connecting then loads the global options and the national
 * currency, and disconnecting closes the datasets again. A row change in the car list sets
 * CurrentCarID and starts a timer, whose tick reopens the card and the payments of that car. The
 * details of `selected` are instead opened on demand, when PrepareSelectedDetail finds them out of
 * date. Lists are built in one shared ResultList, so each builder overwrites the result of the one
 * before. SlowReadWait stands apart: for its lifetime it shows a wait cursor on a long fetch and
 * drops the input that piled up.
 */
#include "core/kv_main_dm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QUuid>
#include <algorithm>
#include <ctime>
#include <exception>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_damage.h"
#include "core/kv_db_tools.h"
#include "core/kv_edit_actions.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"

TdmMain* dmMain = nullptr;

const QMap<int, QString> TdmMain::edrMoneyType = {{0, QStringLiteral("наличный")},
                                                  {1, QStringLiteral("безналичный")},
                                                  {2, QStringLiteral("вексель")},
                                                  {3, QStringLiteral("прочее")}};
const QMap<int, QString> TdmMain::edrPaymentDirection = {{1, QStringLiteral("Входящий")},
                                                         {-1, QStringLiteral("Исходящий")}};

namespace {
// Used for both ways of reporting an exhausted pool: GetQuery shows it and returns null,
// PooledQuery throws it.
const QString kNoFreeQuery = QStringLiteral("Нет свободных TZQuery");
const QString kZeroGuid = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
}  // namespace

// With mainWindowExists false the constructor stops after the wiring: a connection that is already
// open stays open, no local options are read and the look is neither loaded nor saved.
TdmMain::TdmMain(bool mainWindowExists, QObject* parent)
    : QObject(parent),
      qCarsView(dbMain),
      qMainData(dbMain),
      qPayments(dbMain),
      selected(dbMain),
      buyer(dbMain),
      seller(dbMain),
      supplier(dbMain),
      committent(dbMain),
      b_proxy(dbMain),
      c_proxy(dbMain),
      p_proxy(dbMain),
      s_proxy(dbMain),
      car_complect(dbMain),
      b_pm(dbMain),
      p_pm(dbMain),
      c_pm(dbMain),
      report(dbMain),
      qDocsInfo(dbMain),
      qDocFields(dbMain),
      qRepsInfo(dbMain),
      qRepFields(dbMain),
      qCounters(dbMain),
      qOptions(dbMain),
      qCurrList(dbMain),
      qDirCarList(dbMain, qDirCarData),
      qDirCarData(dbMain) {
  for (auto& q : pool_) q = std::make_unique<db::Query>(dbMain);
  wireDatasets();
  // The timer repeats, but timerFired stops it first, so one start gives one reopening, even when
  // that reopening throws. The 500 ms are only the first interval; timerFired then adapts it to
  // the measured speed.
  tDetailReopen.setSingleShot(false);
  tDetailReopen.setInterval(500);
  connect(&tDetailReopen, &QTimer::timeout, this, [this] { Guarded([this] { timerFired(); }); });
  dbMain.afterConnect = [this] { afterConnect(); };
  // Resetting the tag lets the next afterConnect do its work, since that returns at once on a tag
  // of 1.
  dbMain.afterDisconnect = [this] {
    dbMainTag = 0;
    closeDatasets();
  };
  WatchForDamagedDatabases();
  // Commands on editors need the widget application; the command-line tools have none.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) alCommon = new TCommonEditActions(this);

  if (!mainWindowExists) return;
  InstallApplicationHandlers();
  ReportRecordCount = 0;
  NationalCurrencyID = 0;
  NationalCurrencyName.clear();
  SQLCount = 0;
  CurrentCarID = 0;
  SearchText.clear();
  SelectedDetailsEnabled = true;
  // In debug mode a connection that is open this early is reported. Answering no returns before
  // the options, the disconnect and the look, so saveLook_ is not set here either.
  if (DebugMode && dbMain.isOpen()) {
    if (!AskYesNo(QStringLiteral("Преждевременное подключение к базе данных\r\rПродолжить работу программы?"),
                  MsgKind::Error)) {
      QCoreApplication::exit(1);
      return;
    }
  }
  // Unreadable local options are reported but not fatal: construction goes on with the values the
  // members have by then.
  try {
    LoadLocalOptions();
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка загрузки настроек из файла options.ini\r\n\r\n") + ExceptionText(e));
  }
  Disconnect();
  // The chosen look lives in the module's own section of the layout storage.
  lookAndFeelTag = RegistryRead(GetRegistryPath() + QStringLiteral("\\main_dm"), QStringLiteral("lfc1.Tag"), 4).toInt();
  ApplyLookAndFeel();
  // Set only after the tag has been read, so the destructor cannot overwrite the stored look with
  // one that was never loaded.
  saveLook_ = true;
}

TdmMain::~TdmMain() {
  tDetailReopen.stop();
  try {
    // The afterDisconnect hook is still in place here, so closing an open connection also closes
    // the datasets. Exceptions are swallowed because one leaving a destructor would end the
    // program.
    Disconnect();
  } catch (...) {
  }
  // The datasets go before the connection: it must not reach them when it goes.
  dbMain.afterConnect = nullptr;
  dbMain.afterDisconnect = nullptr;
  if (saveLook_)
    RegistryWrite(GetRegistryPath() + QStringLiteral("\\main_dm"), QStringLiteral("lfc1.Tag"), lookAndFeelTag);
}

// Runs once from the constructor and opens nothing: it only assigns SQL text, update tables and
// callbacks. The parameters get their values later, from the scroll handlers, ReopenDetails and
// PrepareSelectedDetail.
void TdmMain::wireDatasets() {
  qCarsView.setSql(QStringLiteral("select *\nfrom maindata\norder by id"));
  qMainData.setSql(QStringLiteral("SELECT *\nFROM MAINDATA\nWHERE ID=:ID"));
  // The left join keeps a payment whose currency is not in dir_curr; its curr_name is then Null.
  // The falling ID settles the order of payments with the same direction and date.
  qPayments.setSql(QStringLiteral(
      "SELECT\n  P.*,\n  cr.short1 as curr_name\nFROM PAYMENTS P\nleft join dir_curr cr on (cr.id=p.curr_id)\n"
      "WHERE (CAR_ID=:CAR_ID)\nORDER BY P.PAY_DIR DESC, P.PAYMENT_DATE DESC, P.ID DESC"));
  qPayments.setUpdateTable(QStringLiteral("PAYMENTS"));
  selected.setSql(QStringLiteral("SELECT *\nFROM MAINDATA"));
  for (db::Query* q : {&buyer, &seller, &supplier, &committent, &b_proxy, &c_proxy, &p_proxy, &s_proxy})
    q->setSql(QStringLiteral("SELECT *\nFROM CONTRAGENTS\nWHERE (ID=:ID)"));
  car_complect.setSql(QStringLiteral("SELECT *\nFROM CAR_COMPLECT\nWHERE CAR_ID = :CAR_ID\nORDER BY NAME,ID"));
  for (db::Query* q : {&b_pm, &p_pm, &c_pm})
    q->setSql(QStringLiteral("SELECT P.*\nFROM PAYMENTS P\nWHERE (P.CONTRAGENT_ID=:CID) AND (CAR_ID=:CAR_ID)\n"
                             "ORDER BY P.PAYMENT_DATE DESC, P.ID DESC"));
  report.setSql(QStringLiteral("SELECT *\nFROM MAINDATA"));
  qDocsInfo.setSql(QStringLiteral("SELECT *\nFROM DOCS_INFO\nORDER BY GROUP_NAME,NAME,ID"));
  qDocsInfo.setUpdateTable(QStringLiteral("DOCS_INFO"));
  qDocFields.setSql(QStringLiteral("SELECT *\nFROM DOC_FIELDS\nWHERE DOC_ID=:DOC_ID\nORDER BY ID"));
  qDocFields.setUpdateTable(QStringLiteral("DOC_FIELDS"));
  qRepsInfo.setSql(QStringLiteral("SELECT *\nFROM REPS_INFO\nORDER BY GROUP_NAME,NAME,ID"));
  qRepsInfo.setUpdateTable(QStringLiteral("REPS_INFO"));
  qRepFields.setSql(QStringLiteral("SELECT *\nFROM REP_FIELDS\nWHERE REP_ID=:REP_ID\nORDER BY ID"));
  qRepFields.setUpdateTable(QStringLiteral("REP_FIELDS"));
  qCounters.setSql(QStringLiteral("SELECT *\nFROM COUNTERS\nORDER BY NAME"));
  qCounters.setUpdateTable(QStringLiteral("COUNTERS"), QStringLiteral("NAME"));
  qOptions.setSql(QStringLiteral("SELECT * FROM OPTIONS"));
  // The default currency comes first, so a list filled in this order starts with it; disabled
  // currencies are left out.
  qCurrList.setSql(QStringLiteral(
      "select id, abbr\nfrom dir_curr\nwhere is_enabled = 1\norder by is_default desc, name, id"));
  qDirCarList.setSql(QStringLiteral("select marka, model\nfrom dir_car\ngroup by marka, model"));
  qDirCarData.setSql(QStringLiteral("select *\nfrom dir_car\nwhere (marka=:marka) and (model=:model)"));
  qDirCarData.setUpdateTable(QStringLiteral("DIR_CAR"));

  // New rows get their defaults at once.
  qDocFields.afterInsert = [this](db::Query& q) {
    q.setValue(QStringLiteral("ID"), GenID(QStringLiteral("DOC_FIELDS_ID")));
    q.setValue(QStringLiteral("DOC_ID"), VarToIntDef(qDocsInfo.value(QStringLiteral("ID"))));
    q.setValue(QStringLiteral("FIELD_TYPE"), QStringLiteral("string"));
  };
  qRepFields.afterInsert = [this](db::Query& q) {
    q.setValue(QStringLiteral("ID"), GenID(QStringLiteral("REP_FIELDS_ID")));
    q.setValue(QStringLiteral("REP_ID"), VarToIntDef(qRepsInfo.value(QStringLiteral("ID"))));
    q.setValue(QStringLiteral("FIELD_TYPE"), QStringLiteral("string"));
  };
  qDocsInfo.afterInsert = [](db::Query& q) {
    for (const char* f : {"IS_SINGLE", "SHOW_IN_STORE", "SHOW_IN_JOURNAL", "SHOW_IN_ORDERS", "SHOW_IN_RESERVE"})
      q.setValue(QString::fromLatin1(f), 1);
  };
  qRepsInfo.afterInsert = [](db::Query& q) { q.setValue(QStringLiteral("IS_ENABLED"), 1); };
  qCounters.afterInsert = [](db::Query& q) { q.setValue(QStringLiteral("COUNTER"), 0); };

  // Master-detail: a detail follows the current row of its master.
  qDocsInfo.afterScroll = [this](db::Query& m) {
    if (!m.isOpen()) return;
    qDocFields.close();
    qDocFields.setParam(QStringLiteral("DOC_ID"), VarToIntDef(m.value(QStringLiteral("ID"))));
    qDocFields.open();
  };
  qRepsInfo.afterScroll = [this](db::Query& m) {
    if (!m.isOpen()) return;
    qRepFields.close();
    qRepFields.setParam(QStringLiteral("REP_ID"), VarToIntDef(m.value(QStringLiteral("ID"))));
    qRepFields.open();
  };
  // The master's rows are distinct pairs without an ID, so marka and model together serve as the
  // key, and the detail holds every dir_car row with that pair.
  qDirCarList.afterScroll = [this](db::Query& m) {
    if (!m.isOpen()) return;
    qDirCarData.close();
    qDirCarData.setParam(QStringLiteral("marka"), VarToStr(m.value(QStringLiteral("MARKA"))));
    qDirCarData.setParam(QStringLiteral("model"), VarToStr(m.value(QStringLiteral("MODEL"))));
    qDirCarData.open();
  };
  // The listener gets false both for a closed and for an empty dataset, so it can use the flag
  // directly as "there is a payment to act on".
  qPayments.afterScroll = [this](db::Query& q) {
    if (onPaymentsChanged) onPaymentsChanged(q.isOpen() && !q.isEmpty());
  };
  // The details follow `selected` lazily (PrepareSelectedDetail): an opening only tells them
  // that whatever they hold may be out of date.
  selectedDetails_.clear();
  // In each pair the first name is the parameter of the detail and the second the column of
  // `selected` that feeds it. The column indexes stay empty until `selected` opens.
  const auto detail = [this](db::Query& q, std::vector<std::pair<QString, QString>> params) {
    selectedDetails_.push_back({&q, std::move(params), {}, 0, {}});
  };
  detail(buyer, {{QStringLiteral("ID"), QStringLiteral("BUYER_ID")}});
  detail(seller, {{QStringLiteral("ID"), QStringLiteral("SELLER_ID")}});
  detail(supplier, {{QStringLiteral("ID"), QStringLiteral("SUPPLIER_ID")}});
  detail(committent, {{QStringLiteral("ID"), QStringLiteral("COMMITTENT_ID")}});
  detail(b_proxy, {{QStringLiteral("ID"), QStringLiteral("B_PROXY_ID")}});
  detail(c_proxy, {{QStringLiteral("ID"), QStringLiteral("C_PROXY_ID")}});
  detail(p_proxy, {{QStringLiteral("ID"), QStringLiteral("P_PROXY_ID")}});
  detail(s_proxy, {{QStringLiteral("ID"), QStringLiteral("S_PROXY_ID")}});
  detail(car_complect, {{QStringLiteral("CAR_ID"), QStringLiteral("ID")}});
  // Payments need two keys, the car and the party. With `selected` on car 12 and BUYER_ID 7, b_pm
  // runs with CAR_ID=12 and CID=7; p_pm and c_pm take the party from their own column.
  detail(b_pm, {{QStringLiteral("CAR_ID"), QStringLiteral("ID")}, {QStringLiteral("CID"), QStringLiteral("BUYER_ID")}});
  detail(p_pm, {{QStringLiteral("CAR_ID"), QStringLiteral("ID")}, {QStringLiteral("CID"), QStringLiteral("SUPPLIER_ID")}});
  detail(c_pm,
         {{QStringLiteral("CAR_ID"), QStringLiteral("ID")}, {QStringLiteral("CID"), QStringLiteral("COMMITTENT_ID")}});
  // Each opening gets a new number, which PrepareSelectedDetail compares with the one a detail was
  // opened for. Column indexes are looked up again because another statement may order its columns
  // differently; a negative index marks a column it lacks.
  selected.afterOpen = [this](db::Query& q) {
    ++selectedOpening_;
    for (SelectedDetail& d : selectedDetails_) {
      d.columns.clear();
      for (const auto& [param, column] : d.params) d.columns.push_back(q.fieldIndex(column));
    }
  };
  // Rows are fetched in full on opening, so the count is exact from the first row on.
  report.afterScroll = [this](db::Query& q) {
    if (q.isOpen()) ReportRecordCount = q.recordCount();
  };

  // The keys must be lower case, because DatasetByName lowers the name before searching.
  // closeDatasets also walks this table, so a dataset left out of it would not be closed on a
  // disconnect.
  registry_ = {{QStringLiteral("qcarsview"), &qCarsView},   {QStringLiteral("qmaindata"), &qMainData},
               {QStringLiteral("qpayments"), &qPayments},   {QStringLiteral("selected"), &selected},
               {QStringLiteral("buyer"), &buyer},           {QStringLiteral("seller"), &seller},
               {QStringLiteral("supplier"), &supplier},     {QStringLiteral("committent"), &committent},
               {QStringLiteral("b_proxy"), &b_proxy},       {QStringLiteral("c_proxy"), &c_proxy},
               {QStringLiteral("p_proxy"), &p_proxy},       {QStringLiteral("s_proxy"), &s_proxy},
               {QStringLiteral("car_complect"), &car_complect}, {QStringLiteral("b_pm"), &b_pm},
               {QStringLiteral("p_pm"), &p_pm},             {QStringLiteral("c_pm"), &c_pm},
               {QStringLiteral("report"), &report},         {QStringLiteral("qdocsinfo"), &qDocsInfo},
               {QStringLiteral("qdocfields"), &qDocFields}, {QStringLiteral("qrepsinfo"), &qRepsInfo},
               {QStringLiteral("qrepfields"), &qRepFields}, {QStringLiteral("qcounters"), &qCounters},
               {QStringLiteral("qoptions"), &qOptions},     {QStringLiteral("qcurrlist"), &qCurrList},
               {QStringLiteral("qdircarlist"), &qDirCarList}, {QStringLiteral("qdircardata"), &qDirCarData}};
}

// Upper and lower case do not matter, and an unknown name gives null. The pointer leads to a
// member of this module, so the caller must not delete it.
db::Query* TdmMain::DatasetByName(const QString& name) {
  const auto it = registry_.find(name.toLower());
  return it == registry_.end() ? nullptr : it->second;
}

// ---- connection

void TdmMain::SetDBPath(const QString& s) {
  switch (DBPathKind(s)) {
    case 0: {
      const qsizetype colon = s.indexOf(u':');
      host_ = s.left(colon);
      database_ = s.mid(colon + 1);
      break;
    }
    default:
      // A local file opens with the embedded engine: no host at all.
      host_.clear();
      database_ = s;
      break;
  }
  ReadConnectIni();
}

// Joins what SetDBPath took apart; without a host the path comes back alone, with no leading
// colon.
QString TdmMain::GetDBPath() const { return host_.isEmpty() ? database_ : host_ + u':' + database_; }

void TdmMain::SplitDBPath(const QString& s, QString& server, QString& path) const {
  switch (DBPathKind(s)) {
    case 0:
      server = s.left(s.indexOf(u':'));
      path = s.mid(s.indexOf(u':') + 1);
      break;
    case 3:
      server.clear();  // the embedded engine's own service manager
      path = s;
      break;
    default:
      server = QStringLiteral("127.0.0.1");
      path = s;
      break;
  }
}

// Does nothing on an open connection, so a changed path needs a Disconnect first. The connection
// settings are read again just before use, ahead of taking the user and password.
void TdmMain::Connect() {
  if (dbMain.isOpen()) return;
  ReadConnectIni();
  db::ConnectParams p;
  p.database = GetDBPath();
  p.user = ConnectUser;
  p.password = ConnectPassword;
  dbMain.open(p);
}

// May be called at any time: the tag is cleared even when the connection was already closed.
void TdmMain::Disconnect() {
  if (dbMain.isOpen()) dbMain.close();
  dbMainTag = 0;
}

// Whatever the datasets hold came from the database just closed: the next connect, perhaps to
// another database, reads everything afresh.
void TdmMain::closeDatasets() {
  // A pending tick would otherwise reopen the card and the payments after the connection has gone.
  tDetailReopen.stop();
  qDirCarList.close();
  for (const auto& entry : registry_) entry.second->close();
  for (auto& q : pool_) q->close();
  if (onPaymentsChanged) onPaymentsChanged(false);
}

void TdmMain::afterConnect() {
  if (dbMainTag == 1) return;
  db::ReadScope reads(dbMain);
  CurrentDBPath = GetDBPath();
  LoadGlobalOptions();
  // The column is looked for first, because a SELECT naming a column the table lacks would fail. A
  // missing identifier is created and written back, so the same database shows the same one on
  // later connects. The UPDATE has no WHERE: OPTIONS is treated as a table of one row.
  if (FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("DB_UID"))) {
    QString uid = GetSQLStr(QStringLiteral("SELECT DB_UID FROM OPTIONS"));
    if (uid.isEmpty() || uid == kZeroGuid) {
      const QUuid g = QUuid::createUuid();
      if (!g.isNull()) {
        uid = g.toString(QUuid::WithBraces).toUpper();
        RunSQL(QStringLiteral("UPDATE OPTIONS SET DB_UID=") + SqlStr(uid));
      }
    }
    CurrentDBUID = uid;
  }
  // The national currency is the DIR_CURR row with IS_DEFAULT=1. CurrencyIdByCode returns this ID
  // for an empty code, so it must be set before codes are resolved.
  NationalCurrencyID = GetDefaultID(QStringLiteral("DIR_CURR"));
  NationalCurrencyName =
      GetSQLStr(QStringLiteral("select short1 from dir_curr where id=") + QString::number(NationalCurrencyID));
}

// ---- pool

db::Query* TdmMain::GetQuery(const QString& sql, bool open, bool first) {
  int free = -1;
  for (int i = 0; i < 4; ++i)
    if (!taken_[i]) {
      free = i;
      break;
    }
  if (free < 0) {
    ShowError(kNoFreeQuery);
    return nullptr;
  }
  taken_[free] = true;
  db::Query* q = pool_[free].get();
  if (sql.isEmpty()) return q;
  try {
    q->close();
    q->setSql(sql);
    if (open) {
      q->open();
      if (first) q->first();
    }
  } catch (...) {
    // Without this a failed statement would keep its place in the pool for good, and four failures
    // would leave no query at all.
    FreeQuery(q);
    throw;
  }
  return q;
}

// The query is closed before its place is freed. The returned pointer is only the argument handed
// back: the next GetQuery may give the same query to someone else. A query that is not from the
// pool is left untouched.
db::Query* TdmMain::FreeQuery(db::Query* query) {
  for (int i = 0; i < 4; ++i)
    if (pool_[i].get() == query) {
      query->close();
      taken_[i] = false;
    }
  return query;
}

// Turns the null of GetQuery into an exception, so code holding a PooledQuery need not test it.
// The slot is taken without SQL and the statement set here.
TdmMain::PooledQuery::PooledQuery(TdmMain& dm, const QString& sql, bool open) : dm_(dm), q_(dm.GetQuery()) {
  if (!q_) throw db::Error(kNoFreeQuery);
  if (sql.isEmpty()) return;
  try {
    q_->close();
    q_->setSql(sql);
    if (open) q_->open();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the slot has to be returned by hand.
    dm_.FreeQuery(q_);
    throw;
  }
}

TdmMain::PooledQuery::~PooledQuery() { dm_.FreeQuery(q_); }

// ---- statements

void TdmMain::RunSQL(const QString& sql, bool noLog) {
  if (LogMemo) {
    if (!noLog) {
      QString line = sql;
      // All line ends are first brought to "\n" and then widened: "A\r\nB\rC" becomes
      // "A\r\nB\r\nC". Without this first step the pair "\r\n" would turn into two line ends.
      line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      line.replace(u'\r', u'\n');
      line.replace(u'\n', QLatin1String("\r\n"));
      LogMemo->appendText(line + QStringLiteral(";\r\n\r\n"));
    }
    QCoreApplication::processEvents();
  }
  PooledQuery q(*this);
  q->close();
  q->setSql(sql);
  q->execute();
  ++SQLCount;
}

// Returns the first row only, from the named field or, with an empty name, from the first column.
// No row gives an invalid QVariant, which callers turn into a default. If the statement fails,
// `value` keeps what it held, because the query is opened before the reset.
void TdmMain::GetSQLValue(const QString& sql, const QString& fieldName, QVariant& value) {
  PooledQuery q(*this, sql, true);
  value = QVariant();
  if (q->isEmpty()) return;
  value = fieldName.isEmpty() ? q->value(0) : q->value(fieldName);
}

// Each call moves the generator on by one, outside any transaction: a rollback does not give the
// number back, so gaps are normal.
int TdmMain::GenID(const QString& generator) {
  QVariant v;
  GetSQLValue(QStringLiteral("SELECT GEN_ID(") + generator + QStringLiteral(",1) FROM RDB$DATABASE"), {}, v);
  return VarToIntDef(v);
}

// MIN yields one row even when nothing matches, with Null in it. The test is for above zero, so an
// ID of 0 or less counts as absent even if such a row exists.
bool TdmMain::RecordExists(const QString& table, int id) {
  QVariant v;
  GetSQLValue(QStringLiteral("SELECT MIN(ID) FROM ") + table + QStringLiteral(" WHERE ID=") + QString::number(id),
              {}, v);
  return VarToIntDef(v) > 0;
}

// The system tables hold unquoted names in upper case and the comparison is exact, so both names
// must be passed in upper case.
bool TdmMain::FieldExists(const QString& table, const QString& column) {
  QVariant v;
  GetSQLValue(QStringLiteral("SELECT COUNT(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE (RDB$RELATION_NAME=") +
                  SqlStr(table) + QStringLiteral(") AND (RDB$FIELD_NAME=") + SqlStr(column) + QStringLiteral(")"),
              {}, v);
  return VarToIntDef(v) > 0;
}

bool TdmMain::HasField(const db::Query& dataset, const QString& name) { return dataset.hasField(name); }

int TdmMain::GetDefaultID(const QString& table) {
  QVariant v;
  GetSQLValue(QStringLiteral("SELECT ID FROM ") + table + QStringLiteral(" WHERE IS_DEFAULT=1"), {}, v);
  return VarToIntDef(v);
}

void TdmMain::GetOption(const QString& column, QVariant& value) {
  GetSQLValue(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM OPTIONS"), {}, value);
}

// The date fills both last arguments of the procedure, since %4 stands in the text twice.
double TdmMain::GetRate(int inID, int outID, const QDateTime& date) {
  QVariant v;
  GetSQLValue(QStringLiteral("select rate from %1(%2,%3,%4,%4)")
                  .arg(RateProcName())
                  .arg(inID)
                  .arg(outID)
                  .arg(SqlDate(date)),
              {}, v);
  return VarToFloatDef(v);
}

// Tried in this order: an empty code means the national currency, a non-zero number is taken as
// the ID without looking it up, and other text is searched as an upper-case abbreviation. So "5"
// gives 5 with no query, while "usd" is looked up as "USD".
int TdmMain::CurrencyIdByCode(const QVariant& code) {
  const QString text = VarToStr(code).toUpper();
  if (text.isEmpty()) return NationalCurrencyID;
  const int n = VarToIntDef(code);
  if (n != 0) return n;
  try {
    QVariant v;
    GetSQLValue(QStringLiteral("select id from dir_curr where abbr=") + SqlStr(text), {}, v);
    return VarToIntDef(v);
  } catch (const db::Error&) {
    throw db::Error(QStringLiteral("Неверный код валюты: ") + text);
  }
}

// ---- list builders

namespace {
// What makes a value of the column "empty" besides Null, as a condition to add after its
// IS NOT NULL test: <>'' for a text, <>0 for a number, nothing for a date or any other type
// (the engine refuses to compare those with '' or 0). The type is the one the server
// describes for the column, so a column without a single value is judged like any other.
QString nonEmptyTest(TdmMain& dm, const QString& table, const QString& column) {
  // WHERE 1=0 fetches no rows but still brings the column's description. The query goes back to
  // the pool on return, before the caller's own is taken, so the list builders hold one slot at a
  // time.
  TdmMain::PooledQuery q(dm, QStringLiteral("SELECT %1 FROM %2 WHERE 1=0").arg(column, table), true);
  switch (q->field(0).kind) {
    case db::FieldKind::Text:
    case db::FieldKind::TextBlob:
      return QStringLiteral(" AND (%1<>'')").arg(column);
    case db::FieldKind::Integer:
    case db::FieldKind::BigInt:
    case db::FieldKind::Float:
      return QStringLiteral(" AND (%1<>0)").arg(column);
    default:
      return {};
  }
}
}  // namespace

// The reference is to the shared ResultList, which the next list call clears: copy what must last.
// A text column holding "Audi", "", Null and "Audi" gives the single entry "Audi".
IdStrings& TdmMain::GetDistinctList(const QString& table, const QString& column) {
  ResultList.clear();
  PooledQuery q(*this,
                QStringLiteral("SELECT %1\nFROM %2\nWHERE (%1 IS NOT NULL)%3\nGROUP BY %1\nORDER BY 1")
                    .arg(column, table, nonEmptyTest(*this, table, column)),
                true);
  for (q->first(); !q->eof(); q->next()) ResultList.add(VarToStr(q->value(0)));
  return ResultList;
}

QString TdmMain::GetDistinctValues(const QString& table, const QString& column) {
  return GetDistinctList(table, column).text();
}

QString TdmMain::GetMainbaseValues(const QString& column) { return GetDistinctValues(QStringLiteral("MAINBASE"), column); }

// Lists the repeated values, the most frequent first: three A, one B and two C give A, C. The
// condition is put in brackets as it is, so it must not be empty; 1=1 stands for no condition. All
// four arguments are filled in one pass, so a "%1" inside the condition stays as written.
QString TdmMain::GetDuplicatesList(const QString& table, const QString& column, const QString& condition) {
  ResultList.clear();
  PooledQuery q(*this,
                QStringLiteral("SELECT %1, COUNT(%1)\nFROM %2\nWHERE (%1 IS NOT NULL)%3 AND (%4)\n"
                               "GROUP BY %1\nHAVING COUNT(%1) > 1\nORDER BY 2 DESC")
                    .arg(column, table, nonEmptyTest(*this, table, column), condition),
                true);
  for (q->first(); !q->eof(); q->next()) ResultList.add(VarToStr(q->value(0)));
  return ResultList.text();
}

// Each entry carries its row's ID; withIDs only adds it to the visible text as well, as in "Audi
// [15]". Default rows come first and disabled ones are left out, but only in tables that have
// IS_DEFAULT or IS_ENABLED. The result is the shared ResultList, valid until the next list call.
IdStrings& TdmMain::GetLookupList(const QString& table, const QString& column, bool withIDs,
                                  const QString& condition) {
  ResultList.clear();
  try {
    const QString order =
        FieldExists(table.toUpper(), QStringLiteral("IS_DEFAULT")) ? QStringLiteral("IS_DEFAULT DESC, ") : QString();
    QString sql = withIDs ? QStringLiteral("SELECT %1 || ' [' || ID || ']', ID\n").arg(column)
                          : QStringLiteral("SELECT %1, ID\n").arg(column);
    sql += QStringLiteral("FROM %1\nWHERE (%2 IS NOT NULL)\n").arg(table, column);
    if (const QString test = nonEmptyTest(*this, table, column); !test.isEmpty()) sql += test + u'\n';
    if (!condition.isEmpty()) sql += QStringLiteral("AND (%1)\n").arg(condition);
    if (FieldExists(table.toUpper(), QStringLiteral("IS_ENABLED"))) sql += QStringLiteral("AND (IS_ENABLED=1)\n");
    // The closing 1 means the first column of the SELECT, so the order follows the visible text
    // whether or not the ID was added to it.
    sql += QStringLiteral("ORDER BY ") + order + QStringLiteral("1");
    PooledQuery q(*this, sql, true);
    for (q->first(); !q->eof(); q->next()) ResultList.add(VarToStr(q->value(0)), VarToIntDef(q->value(1)));
  } catch (...) {
    // The message names the table and field, which the exception may not; it is then passed on, so
    // the caller never takes a half-built list for a whole one.
    ShowError(QStringLiteral("Ошибка построения списка!\r\nТаблица: ") + table + QStringLiteral("\r\nПоле: ") + column);
    throw;
  }
  return ResultList;
}

// ---- settings

void TdmMain::LoadGlobalOptions() {
  if (!qOptions.isOpen()) qOptions.open();
  auto v = [this](const char* f) {
    const QString name = QString::fromLatin1(f);
    return qOptions.hasField(name) ? qOptions.value(name) : QVariant();
  };
  OptionNDS = VarToFloatDef(v("NDS"));
  OptionNSP = VarToFloatDef(v("NSP"));
  OptionTransitPeriod = VarToIntDef(v("TRANSIT_PERIOD"));
  OptionInCalcNDS = VarToIntDef(v("IN_CALC_NDS"));
  OptionSaleCalcNDS = VarToIntDef(v("SALE_CALC_NDS"));
  OptionInCalcNSP = VarToIntDef(v("IN_CALC_NSP"));
  OptionSaleCalcNSP = VarToIntDef(v("SALE_CALC_NSP"));
  OptionDBVersion = VarToIntDef(v("DB_VERSION"));
  OptionDBUID = VarToStr(v("DB_UID"));
  OptionRateCalcType = VarToIntDef(v("RATE_CALC_TYPE"));
}

// ---- current car

void TdmMain::CarsViewRowChanged(int row) {
  tDetailReopen.stop();
  if (onCarCardGrey) onCarCardGrey(true);
  if (!qCarsView.isOpen()) return;
  tDetailReopen.start();
  // The current car is one the list shows: with no row let through there is none, and the
  // card and the payments show nothing rather than a car that is not in the list.
  const int id = qCarsView.fieldIndex(QStringLiteral("ID"));
  // The range tests must come before CarsViewFilterRecord, which reads the row without checking
  // it.
  const bool shown = id >= 0 && row >= 0 && row < qCarsView.recordCount() && CarsViewFilterRecord(row);
  CurrentCarID = shown ? VarToIntDef(qCarsView.valueAt(row, id)) : 0;
}

void TdmMain::timerFired() {
  tDetailReopen.stop();
  QElapsedTimer t;
  t.start();
  ReopenDetails();
  // The next wait is a quarter longer than the reading just took: 200 ms of reading gives 250 ms,
  // so a slow database is asked less often. Setting the interval of a stopped timer does not start
  // it.
  const int next = static_cast<int>(t.elapsed() * 1.25);
  // Under one tick the measure says nothing: keep the interval, so the timer never stops.
  if (next > 0) tDetailReopen.setInterval(next);
}

// Both datasets are closed and opened again because their parameter changed. The grey is lifted
// last: if an opening fails, the card stays grey instead of passing as current.
void TdmMain::ReopenDetails() {
  db::ReadScope reads(dbMain);
  qMainData.close();
  qMainData.setParam(QStringLiteral("ID"), CurrentCarID);
  qMainData.open();
  qPayments.close();
  qPayments.setParam(QStringLiteral("CAR_ID"), CurrentCarID);
  qPayments.open();
  if (onCarCardGrey) onCarCardGrey(false);
}

// The search looks for the text in every column of the query, ignoring case, so "12" also lets
// through a car whose ID is 312. An empty search lets all rows through.
bool TdmMain::CarsViewFilterRecord(int row) const {
  if (SearchText.isEmpty()) return true;
  const QString needle = SearchText.toUpper();
  for (int c = 0; c < qCarsView.fieldCount(); ++c)
    if (VarToStr(qCarsView.valueAt(row, c)).toUpper().contains(needle)) return true;
  return false;
}

bool TdmMain::IsSelectedDetail(const db::Query& dataset) const {
  for (const SelectedDetail& d : selectedDetails_)
    if (d.query == &dataset) return true;
  return false;
}

// Call this before reading a detail of `selected`. The result tells only whether the dataset is
// such a detail, not whether it was opened. Moving between two cars with BUYER_ID 7 keeps `buyer`
// open, while car_complect, keyed by the car, is read again. After a new opening of `selected`
// even an equal key is reread, as the data may have changed.
bool TdmMain::PrepareSelectedDetail(db::Query& detail) {
  const auto it = std::find_if(selectedDetails_.begin(), selectedDetails_.end(),
                               [&](const SelectedDetail& d) { return d.query == &detail; });
  if (it == selectedDetails_.end()) return false;
  // Without an open `selected` there is no current car to follow: the detail stays as it is.
  if (!SelectedDetailsEnabled || !selected.isOpen()) return true;
  SelectedDetail& d = *it;
  std::vector<int> key;
  key.reserve(d.columns.size());
  // recNo counts from 1, so no current row gives -1, and every key then becomes 0, as it does for
  // a missing column.
  const int row = selected.recNo() - 1;
  for (const int column : d.columns) key.push_back(column < 0 || row < 0 ? 0 : VarToIntDef(selected.valueAt(row, column)));
  if (detail.isOpen() && d.openedFor == selectedOpening_ && d.key == key) return true;
  detail.close();
  // key[i] belongs to params[i] because afterOpen of `selected` collects the columns in the order
  // of the parameters.
  for (size_t i = 0; i < d.params.size(); ++i) detail.setParam(d.params[i].first, key[i]);
  // If the opening throws, the zero keeps the next call from taking this detail for up to date, so
  // it tries again.
  d.openedFor = 0;  // until it has opened
  detail.open();
  d.openedFor = selectedOpening_;
  d.key = std::move(key);
  return true;
}

// ---- look and feel, clock

void TdmMain::ApplyLookAndFeel() {
  if (onApplyLookAndFeel) onApplyLookAndFeel(lookAndFeelTag);
}

// Any time zone in `t` is ignored; its digits are read as local time. The result is false when the
// time cannot be converted or the system refuses the change, which normally needs administrator
// rights.
bool TdmMain::SetPCTime(const QDateTime& t) {
  // The server's time is a plain wall clock: set the same wall-clock time here.
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2. The -1 in
  // tm_isdst lets mktime work out summer time itself.
  tm.tm_year = t.date().year() - 1900;
  tm.tm_mon = t.date().month() - 1;
  tm.tm_mday = t.date().day();
  tm.tm_hour = t.time().hour();
  tm.tm_min = t.time().minute();
  tm.tm_sec = t.time().second();
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  if (secs == static_cast<std::time_t>(-1)) return false;
  // Milliseconds become nanoseconds: 250 gives 250000000.
  timespec ts{secs, static_cast<long>(t.time().msec()) * 1000000L};
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

// ---- a long read of a list

namespace {

constexpr int kSlowReadMs = 500;
int slowReadMs = kSlowReadMs;

// Keys, clicks and the wheel: what would act. Moves of the mouse and paint events pass.
class InputDrop : public QObject {
 protected:
  // True swallows the event and false lets it go on; installed on the application, the filter sees
  // the events of all its objects in the main thread.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

// Puts itself in front of the query's whileFetching and still calls the earlier callback. The
// lambda holds `this`, so the object must stay in place and the query must outlive it; waits
// nested on one query must end in reverse order. The number of exceptions in flight is kept so the
// destructor can recognise a new one.
SlowReadWait::SlowReadWait(db::Query& query)
    : query_(query), previous_(std::move(query.whileFetching)), unwinding_(std::uncaught_exceptions()) {
  timer_.start();
  query_.whileFetching = [this] {
    check();
    if (previous_) previous_();
  };
}

SlowReadWait::~SlowReadWait() {
  // The callback goes back first, even if no cursor was shown: events handled below could fetch
  // from this query again and must not reach an object being destroyed.
  query_.whileFetching = std::move(previous_);
  if (!shown_) return;
  // The window system's queue holds what the user did while the read held the program: it is
  // taken now and dropped, except while an error unwinds, which must not wait for the queue.
  if (std::uncaught_exceptions() <= unwinding_) {
    InputDrop drop;
    QCoreApplication::instance()->installEventFilter(&drop);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::instance()->removeEventFilter(&drop);
  }
  // Override cursors form a stack, so the one set in check needs exactly one restore.
  QGuiApplication::restoreOverrideCursor();
}

// Runs only when the query reports progress, so a read of 300 ms never changes the cursor. The
// shown_ test prevents a second cursor on the stack, and a program without a graphical application
// has none to set.
void SlowReadWait::check() {
  if (shown_ || timer_.elapsed() < slowReadMs || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  shown_ = true;
}

// Applies to all later checks in the process. Zero shows the cursor at the first fetch report; a
// negative value brings back the usual 500 ms.
void SlowReadWait::setThresholdForTesting(int ms) { slowReadMs = ms < 0 ? kSlowReadMs : ms; }
