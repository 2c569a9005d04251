/*
 * Runs one-off SQL for the rest of the program and does the work around it: connection settings
 * and path strings, the server's function libraries, tax extraction, dataset search, backup,
 * restore and a consistency check. The single-value helpers fetch a QVariant through the shared
 * data module dmMain, which must exist first, and then convert it. Service calls go another way:
 * credentials() rereads connect.ini into the globals ConnectUser and ConnectPassword and hands
 * them to the db layer. DBPathKind classifies a path string and SplitDBPath builds on its answer,
 * so backup and restore accept only the kinds that can be split.
 */
#include "core/kv_db_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <cmath>

#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_ver_inf.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/ini/ini.h"

namespace {
// Turns a call made before the data module exists, or after it is gone, into a db::Error instead
// of a null dereference.
TdmMain& dm() {
  if (!dmMain) throw db::Error(QStringLiteral("Модуль данных не создан"));
  return *dmMain;
}

// The settings file is read again at each call, so an edited connect.ini takes effect at the next
// service call without a restart. An unreadable file throws from here.
db::ServiceCredentials credentials() {
  ReadConnectIni();
  return {ConnectUser, ConnectPassword};
}
}  // namespace

// ---- statements and values

void RunSQL(const QString& sql, bool noLog) { dm().RunSQL(sql, noLog); }

void GetSQLValue(const QString& sql, QVariant& value) { dm().GetSQLValue(sql, {}, value); }

// Unlike GetSQLDateTime, nothing here rejects a Null: VarToIntDef decides which number stands for
// it, so a caller that must tell Null from a number needs GetSQLValue.
int GetSQLInt(const QString& sql) {
  QVariant v;
  GetSQLValue(sql, v);
  return VarToIntDef(v);
}

double GetSQLFloat(const QString& sql) {
  QVariant v;
  GetSQLValue(sql, v);
  return VarToFloatDef(v);
}

QString GetSQLStr(const QString& sql) {
  QVariant v;
  GetSQLValue(sql, v);
  return VarToStr(v);
}

// There is no neutral date to fall back on, so a Null or a value that does not convert throws,
// with the statement attached to the error.
QDateTime GetSQLDateTime(const QString& sql) {
  QVariant v;
  GetSQLValue(sql, v);
  QDateTime dt;
  if (!VarToDateTime(v, dt))
    throw db::Error(QStringLiteral("Значение «%1» не является датой").arg(VarIsNull(v) ? QStringLiteral("NULL") : VarToStr(v)),
                    0, 0, sql);
  return dt;
}

// Does not cut off the time of day: a statement that selects a timestamp keeps it unless it casts
// to DATE itself.
QDateTime GetSQLDate(const QString& sql) { return GetSQLDateTime(sql); }

// Table and column are pasted into the statement as they stand, so they must be valid SQL
// identifiers; the table needs a column named ID.
void GetFieldValueById(const QString& table, const QString& column, int id, QVariant& value) {
  GetSQLValue(QStringLiteral("select %1 from %2 where id=%3").arg(column, table).arg(id), value);
}

QString GetFieldStrById(const QString& table, const QString& column, int id) {
  QVariant v;
  GetFieldValueById(table, column, id, v);
  return VarToStr(v);
}

// ---- ids and time

int NewID(const QString& generator) {
  const int id = dm().GenID(generator.isEmpty() ? QStringLiteral("GET_ID") : generator);
  // A row with id 0 would be taken for "none" everywhere: refuse it outright.
  if (id == 0) throw db::Error(QStringLiteral("Generator error\r\n\r\n") + generator);
  return id;
}

// Uses the server's clock, so that workstations whose own clocks differ still agree on the time.
// RDB$DATABASE holds exactly one row, which makes the select return one value.
QDateTime ServerNow() { return GetSQLDateTime(QStringLiteral("SELECT CAST('NOW' AS TIMESTAMP) FROM RDB$DATABASE")); }

QDateTime ServerToday() { return GetSQLDateTime(QStringLiteral("SELECT CAST('TODAY' AS DATE) FROM RDB$DATABASE")); }

// ---- rates

std::function<bool(int, const QDateTime&, double&)> AskRateHook;

// One row without a positive rate between the two dates is enough for true, so a long period with
// a single gap counts as missing.
bool RateMissing(int inID, int outID, const QDateTime& date1, const QDateTime& date2) {
  return GetSQLInt(QStringLiteral("SELECT COUNT(IN_ID)\rFROM %1(%2,%3,%4,%5)\rWHERE (RATE IS NULL) OR (RATE<=0)")
                       .arg(RateProcName())
                       .arg(inID)
                       .arg(outID)
                       .arg(SqlDate(date1), SqlDate(date2))) > 0;
}

// False means that no rate was obtained: the hook is not set, or it returned false. Without a
// hook, rate keeps the value the caller passed in, so the result must be checked before rate is
// used.
bool GetCurrencyRate(int currencyID, double& rate, const QDateTime& date) {
  if (RateMissing(currencyID, NationalCurrencyID, date, date)) {
    ShowWarning(QStringLiteral("Курс валюты не найден.\r\n\r\nВведите курс вручную."));
    return AskRateHook && AskRateHook(currencyID, date, rate);
  }
  // The placeholder %4 stands twice and one argument fills both, so the period asked for is the
  // single day already checked by RateMissing.
  rate = GetSQLFloat(QStringLiteral("SELECT rate from %1(%2,%3,%4,%4)")
                         .arg(RateProcName())
                         .arg(currencyID)
                         .arg(NationalCurrencyID)
                         .arg(SqlDate(date)));
  return true;
}

// ---- connection settings

void ReadConnectIni() {
  const QString path = GetAppDir() + QStringLiteral("/connect.ini");
  // A missing file is no error: ConnectUser and ConnectPassword keep the values they already have.
  if (!QFileInfo::exists(path)) return;
  // A file that is there but cannot be read (no permission, a folder of that name) is an
  // error: connecting with the built-in credentials instead would hide the cause behind a
  // refused login. Lines it cannot make sense of are no error; the file reader skips them.
  try {
    const ini::IniFile f(path);
    // The defaults here apply to a file that exists but lacks the key, so a file without a user
    // line sets the user to sysdba, replacing an earlier value.
    ConnectUser = f.readString(QStringLiteral("CONNECT"), QStringLiteral("user"), QStringLiteral("sysdba"));
    ConnectPassword = f.readString(QStringLiteral("CONNECT"), QStringLiteral("password"),
                                   QStringLiteral(DILERIX_DEFAULT_DB_PASSWORD));
  } catch (const ini::Error& e) {
    throw std::runtime_error(
        (QStringLiteral("Настройки подключения к серверу баз данных не прочитаны.\r\n") + e.message()).toStdString());
  }
}

namespace {
bool isLatinLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A host name as a Linux connection string may carry it: "server", "10.0.0.5", "srv/3051".
bool isHostText(const QString& h) {
  if (h.isEmpty() || h.startsWith(u'\\') || h.startsWith(u'/')) return false;
  for (QChar c : h)
    if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u'/')) return false;
  return true;
}
}  // namespace

// Looks for the first ":\" or ":/" and judges what stands before it. "C:\a.gdb" leaves "C" and is
// local (3); "srv:C:\a.gdb" leaves "srv:C", and the colon before the drive letter makes it TCP/IP
// (0); "srv@C:\a.gdb" gives 2; "\\srv\C:\a.gdb" gives 1. Only the form is judged; neither the host
// nor the file is looked up.
int DBPathKind(const QString& s) {
  if (s.startsWith(u'/')) return 3;  // a Linux file path: the embedded engine
  const qsizetype win = s.indexOf(QLatin1String(":\\"));
  const qsizetype lin = s.indexOf(QLatin1String(":/"));
  if (win < 0 && lin >= 0) {
    // "host:/path" or "host/port:/path"; "C:/path" is a drive.
    const QString host = s.left(lin);
    // A single Latin letter is taken for a drive, so a host with a one-letter name cannot be
    // written in the "host:/path" form.
    if (host.size() == 1 && isLatinLetter(host[0])) return 3;
    return isHostText(host) ? 0 : -1;
  }
  if (win < 0) return -1;
  QString rest = s.left(win);
  // The character right before ":\" must be a drive letter; with nothing else before it, the path
  // is local.
  if (rest.isEmpty() || !isLatinLetter(rest.back())) return -1;
  if (rest.size() == 1) return 3;
  rest.chop(1);
  // Only the separator is left once the drive letter is gone, as in ":C:\a.gdb": the server name
  // is missing.
  if (rest.size() == 1) return -1;
  const QChar last = rest.back();
  if (last == u':') return rest.startsWith(u'\\') ? -1 : 0;
  if (last == u'@') return rest.startsWith(u'\\') ? -1 : 2;
  // Two backslashes, at least one character of server name and the closing backslash make four
  // characters, the shortest valid prefix.
  if (last == u'\\') return rest.size() >= 4 && rest.startsWith(QLatin1String("\\\\")) ? 1 : -1;
  return -1;
}

// Named pipes and SPX are recognised by DBPathKind but refused here together with invalid strings.
// On a throw, server and path stay as they were.
void SplitDBPath(const QString& s, QString& server, QString& path) {
  switch (DBPathKind(s)) {
    case 0:
      // The first colon is the one after the host, even when a drive follows: "srv:C:\a.gdb" gives
      // "srv" and "C:\a.gdb". A port stays with the server, as in "server/3051".
      server = s.left(s.indexOf(u':'));
      path = s.mid(s.indexOf(u':') + 1);
      return;
    case 3:
      server.clear();
      path = s;
      return;
    default:
      throw db::Error(QStringLiteral("Неверно указан путь до базы данных"));
  }
}

QString JoinDBPath(const QString& server, const QString& path) {
  return server.isEmpty() ? path : server + u':' + path;
}

// ---- server and function libraries

bool GetFirebirdRootDir(QString& folder, QString* error) {
  // Both outputs are cleared first, so nothing left from an earlier call can be taken for this
  // call's answer.
  folder.clear();
  if (error) error->clear();
  try {
    folder = db::serverInfo({}, credentials()).rootDir;
  } catch (const std::exception& e) {
    if (error) *error = ExceptionText(e);
    return false;
  }
  while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\'))) folder.chop(1);
  // The folder comes from the server but is tested on this machine's disks, because CheckUDFFolder
  // copies files into it. A failure of this test returns false with the error text left empty.
  return !folder.isEmpty() && QFileInfo(folder).isDir();
}

namespace {
// Writes beside the target and renames, so an engine that has the old file mapped keeps it.
bool installLibrary(const QString& source, const QString& target) {
  // The temporary file lies in the target's own folder, so the rename stays within one file system
  // and swaps the file in a single step.
  const QString tmp = target + QStringLiteral(".new");
  // QFile::copy refuses to overwrite, so a leftover of an interrupted installation would block
  // later ones.
  QFile::remove(tmp);
  if (!QFile::copy(source, tmp)) return false;
  // The C function is used because on Linux it replaces an existing target, which QFile::rename
  // will not do.
  if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
    QFile::remove(tmp);
    return false;
  }
  return true;
}
}  // namespace

// Goes through the four names before reporting, so one message lists all the failures. A file that
// is present and recent enough is not touched, and then the source folder need not hold it.
bool CheckUDFFolder(const QString& udfDir, const QString& appDir) {
  QStringList failed;
  auto ensure = [&](const QString& name, bool replaceOld) {
    const QString target = udfDir + u'/' + name;
    bool needed = !QFileInfo::exists(target);
    // The major version is in the high word and the minor in the low one: 3.0 is 0x00030000, below
    // the minimum 0x00030001, and is replaced, while 3.1 stays.
    if (!needed && replaceOld) needed = TVersionInfo(target).GetFileVersionMS() < MinUDFVersion;
    if (!needed) return;
    const QString source = appDir + u'/' + name;
    if (!QFileInfo::exists(source) || !installLibrary(source, target)) failed << name;
  };
  // Databases name the modules "xpath.dll" and "korvoudf.dll"; the engine finds either form.
  for (const QString& n : {QStringLiteral("xpath.dll"), QStringLiteral("xpath.so")}) ensure(n, false);
  for (const QString& n : {QStringLiteral("korvoudf.dll"), QStringLiteral("korvoudf.so")}) ensure(n, true);
  if (failed.isEmpty()) return true;
  // The program cannot work without them: every statement on the car tables would fail.
  ShowError(QStringLiteral("Не удалось установить библиотеки функций сервера (%1) в папку %2.\r\n\r\n"
                           "Установите их от имени администратора: scripts/install-udf.sh.")
                .arg(failed.join(QStringLiteral(", ")), udfDir));
  return false;
}

bool CheckFirebirdAndUDF() {
  // Skips the question to the server as well as the libraries, so true does not prove that
  // Firebird is running.
  if (SkipUDFCheck) return true;
  QString root;
  QString error;
  if (!GetFirebirdRootDir(root, &error)) {
    // The server's own words say more than a guess: a refused login, an unreadable settings file.
    ShowError(QStringLiteral("Ошибка чтения сведений о Firebird\r\r") +
              (error.isEmpty() ? QStringLiteral("Сервер Firebird не запущен") : error));
    return false;
  }
  return CheckUDFFolder(root + QStringLiteral("/UDF"), GetAppDir());
}

// ---- taxes

namespace {
// Takes the tax out of an amount that already includes it. With a rate of 20 and a gross of 120,
// 20 * 12000 / 120 = 2000 hundredths, which gives 20.00; with 18 and 100 it is 1525.42, rounded to
// 1525, which gives 15.25.
double extractPart(const char* column, double gross) {
  const double r = GetSQLFloat(QStringLiteral("SELECT %1 FROM OPTIONS").arg(QLatin1String(column)));
  if (r + 100 == 0) return 0;  // no tax can be taken out at a rate of -100 %
  // Halves to the even neighbour: the part is a whole number of hundredths.
  return std::nearbyint(r * (gross * 100) / (r + 100)) / 100;
}

// Besides returning the option, it shows and enables the editor or hides and disables it. With a
// null editor, or an object that is no widget, only the flag is read.
bool calcFlag(const char* sql, QObject* editor) {
  const bool on = GetSQLInt(QString::fromLatin1(sql)) > 0;
  if (auto* w = qobject_cast<QWidget*>(editor)) {
    w->setEnabled(on);
    w->setVisible(on);
  }
  return on;
}
}  // namespace

double ExtractNSP(double gross) { return extractPart("NSP", gross); }
double ExtractNDS(double gross) { return extractPart("NDS", gross); }
bool IsInCalcNSP(QObject* editor) { return calcFlag("select in_calc_nsp from options", editor); }
bool IsSaleCalcNSP(QObject* editor) { return calcFlag("select sale_calc_nsp from options", editor); }

QString OldVersionToDBVersion(const QString& v) {
  static const std::pair<const char*, const char*> table[] = {
      {"7.0.27.46", "7.0.27.46"}, {"7.1.0.0", "7.0.27.46"}, {"7.1.1.0", "7.1.1.0"}, {"7.1.1.1", "7.1.1.1"},
      {"7.1.1.2", "7.1.1.1"},     {"7.1.2.2", "7.1.2.2"},   {"7.1.2.3", "7.1.2.3"}, {"7.1.3.3", "7.1.2.3"},
      {"7.1.4.3", "7.1.2.3"},     {"7.2.1.0", "7.1.2.3"},   {"7.3.1.0", "7.3.1.0"}, {"7.3.2.0", "7.3.1.0"},
      {"7.3.3.0", "7.3.1.0"},     {"7.3.4.0", "7.3.1.0"}};
  for (const auto& [from, to] : table)
    if (v == QLatin1String(from)) return QString::fromLatin1(to);
  return QStringLiteral("6");
}

// ---- datasets

void EnsureEdit(db::Query& dataset) {
  // Calling edit() only from Browse leaves an insert or edit already in progress as it is.
  if (dataset.state() == db::DatasetState::Browse) dataset.edit();
}

namespace {
// Null equals nothing, not even another Null. Two numbers compare as doubles whatever their types,
// and a number against text compares as numbers if the text converts. Two strings compare as text,
// so "05" and "5" differ.
bool sameValue(const QVariant& a, const QVariant& b) {
  if (VarIsNull(a) || VarIsNull(b)) return false;
  double x = 0, y = 0;
  const bool na = a.typeId() != QMetaType::QString && VarToFloat(a, x);
  const bool nb = b.typeId() != QMetaType::QString && VarToFloat(b, y);
  if (na && nb) return x == y;
  if (na != nb && VarToFloat(a, x) && VarToFloat(b, y)) return x == y;
  return VarToStr(a) == VarToStr(b);
}
}  // namespace

// Searches from the current record to the end and then wraps round to the beginning, so a match at
// the current record wins and the cursor stays put. With five records and the cursor on record 3,
// rows 2, 3, 4 are tried, then 0 and 1. Without a match the cursor is not moved.
bool LocateValue(db::Query& dataset, const QString& fieldName, const QVariant& value) {
  if (!dataset.isOpen() || dataset.isEmpty()) return false;
  const int field = dataset.fieldIndex(fieldName);
  if (field < 0) return false;
  const int start = dataset.recNo() - 1;
  const int n = dataset.recordCount();
  int found = -1;
  for (int r = start; r < n && found < 0; ++r)
    if (sameValue(dataset.valueAt(r, field), value)) found = r;
  for (int r = 0; r < start && found < 0; ++r)
    if (sameValue(dataset.valueAt(r, field), value)) found = r;
  // Records count from 1 for recNo and setRecNo but from 0 for valueAt, hence the shift here and
  // in start.
  if (found >= 0 && found != start) dataset.setRecNo(found + 1);
  return found >= 0;
}

// ---- services and the consistency check (methods of the data module)

bool TdmMain::BackupDB(const QString& connectionString, const QString& backupFile) {
  // The split acts as a check: a pipe, SPX or invalid path throws, and the catch turns this, like
  // unreadable settings, into a plain false. The cause does not reach the caller.
  try {
    QString server, path;
    SplitDBPath(connectionString, server, path);
    return db::backupDatabase(JoinDBPath(server, path), backupFile, credentials()).ok;
  } catch (...) {
    return false;
  }
}

// The arguments stand in the opposite order to BackupDB, source first in both. Both are strings,
// so the compiler will not notice a swap.
bool TdmMain::RestoreDB(const QString& backupFile, const QString& connectionString) {
  try {
    QString server, path;
    SplitDBPath(connectionString, server, path);
    db::RestoreOptions o;
    o.pageSize = 8192;
    o.buffers = 3000;
    o.replace = true;
    o.journalFolder = ReplaceJournalFolder();
    return db::restoreDatabase(backupFile, JoinDBPath(server, path), credentials(), o).ok;
  } catch (...) {
    return false;
  }
}

// Not a read-only check: it repairs some data on the way. References of 0 become NULL before the
// counts that look for NULL, so the order matters: a buyer of 0 in the journal is reported as not
// set. The repairs themselves are not reported.
bool TdmMain::ValidateDB(QString& report) {
  QStringList lines;
  // Numbers the findings in the order they turn up, which is why the texts begin with a full stop:
  // the first becomes "1. ...".
  auto finding = [&](const QString& text) { lines << QString::number(lines.size() + 1) + text; };
  auto count = [](const char* sql) { return GetSQLInt(QString::fromLatin1(sql)); };

  if (count("SELECT COUNT(ID) FROM CONTRAGENTS WHERE PAY_WAIT_DAYS<0") > 0)
    finding(QStringLiteral(". Справочник контрагентов: есть записи с отрицательным значением отсрочки платежа."));
  RunSQL(QStringLiteral("UPDATE MAINBASE SET SUPPLIER_ID=NULL WHERE SUPPLIER_ID=0"));
  // In the current structure the committent is computed from the supplier, and the update
  // above has repaired it already; writing it would fail the whole check.
  if (dbMain.writableColumns(QStringLiteral("MAINBASE")).contains(QStringLiteral("COMMITTENT_ID")))
    RunSQL(QStringLiteral("UPDATE MAINBASE SET COMMITTENT_ID=NULL WHERE COMMITTENT_ID=0"));
  const struct {
    int place;
    const char* folder;
  } places[] = {{0, "Склад"}, {1, "Журнал"}, {3, "Резерв"}};
  for (const auto& p : places) {
    const int n = GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE (SUPPLIER_ID IS NULL) AND "
                                           "(COMMITTENT_ID IS NULL) AND (PLACE_ID=%1)")
                                .arg(p.place));
    if (n > 0)
      finding(QStringLiteral(". %1: в %2 записях не указан ни поставщик, ни комитент.")
                  .arg(QString::fromUtf8(p.folder))
                  .arg(n));
  }
  RunSQL(QStringLiteral("UPDATE MAINBASE SET BUYER_ID=NULL WHERE BUYER_ID=0"));
  RunSQL(QStringLiteral("UPDATE CONTRAGENTS SET NAME='<имя не задано>' WHERE (NAME='') OR (NAME IS NULL)"));
  int n = count("SELECT COUNT(ID) FROM MAINBASE WHERE (BUYER_ID IS NULL) AND (PLACE_ID=1)");
  if (n > 0) finding(QStringLiteral(". Журнал: В %1 записях не указан покупатель.").arg(n));
  n = count("SELECT COUNT(ID) FROM MAINBASE WHERE (BUYER_ID IS NOT NULL) AND (BUYER_ID NOT IN (SELECT ID FROM "
            "CONTRAGENTS))");
  if (n > 0)
    finding(QStringLiteral(". Склад, журнал, резерв, заказы: %1 записей ссылаются на отсутствующего в справочнике "
                           "покупателя.")
                .arg(n));
  n = count("SELECT COUNT(ID) FROM MAINBASE WHERE ((PLACE_ID=1) OR (PLACE_ID=3)) AND (SELLER_ID IS NOT NULL) AND "
            "(SELLER_ID NOT IN (SELECT ID FROM CONTRAGENTS))");
  if (n > 0)
    finding(QStringLiteral(". Журнал, резерв: %1 записей ссылаются на отсутствующего в справочнике продавца.").arg(n));
  n = count("SELECT COUNT(ID) FROM MAINBASE WHERE (PLACE_ID<>2) AND (SUPPLIER_ID IS NOT NULL) AND (SUPPLIER_ID "
            "NOT IN (SELECT ID FROM CONTRAGENTS))");
  if (n > 0)
    finding(QStringLiteral(". Склад, журнал, резерв: %1 записей ссылаются на отсутствующего в справочнике "
                           "поставщика или комитента.")
                .arg(n));
  // In SQL a comparison with NULL is not true, so rows whose PAY_TYPE is NULL are counted neither
  // here nor in the next check.
  n = count("select count(id) from mainbase where (pay_type<>2) and (pay_wait_date is null)");
  if (n > 0)
    finding(QStringLiteral(". В %1 записях не задан срок расчета с поставщиком (при сроке расчета, не равном "
                           "\"после продажи\").")
                .arg(n));
  // With payment due after the sale, a missing date is normal until the car is sold, so only rows
  // with PLACE_ID 1 count.
  n = count("select count(id) from mainbase where (pay_type=2) and (pay_wait_date is null) and (place_id=1)");
  if (n > 0)
    finding(QStringLiteral(". В %1 записях по проданным автомобилям не задан срок расчета с поставщиком (при сроке "
                           "расчета, равном \"после продажи\").")
                .arg(n));
  n = count("select count(id) from mainbase where (b_pay_wait_date is null) and (place_id=1)");
  if (n > 0)
    finding(QStringLiteral(". В %1 записях по проданным автомобилям не задан срок расчета с покупателем.").arg(n));

  if (lines.isEmpty()) {
    report = QStringLiteral("Известных ошибок не обнаружено.");
    return true;
  }
  report.clear();
  for (const QString& l : lines) report += l + u'\r';
  return false;
}
