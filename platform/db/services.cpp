#include <ibase.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <chrono>

#include "platform/codec/cp1251.h"
#include "platform/db/client.h"
#include "platform/db/db.h"
#include "platform/db/fbapi.h"
#include "platform/db/server_errors.h"

using Firebird::FbException;
using Firebird::IService;
using Firebird::IXpbBuilder;

namespace db {
namespace {

// One answer to a service's request for input: up to `wanted` bytes of `input` in a line
// item; an empty line at the end of the input or where there is no input.
std::vector<unsigned char> inputBlock(QIODevice* input, unsigned wanted) {
  // The engine reads the length of the whole send block into 16 bits and skips what does not fit.
  constexpr unsigned kMaxBlock = 32768;
  const unsigned n = std::min(wanted, kMaxBlock);
  std::vector<unsigned char> block(3 + n + 1);
  qint64 got = 0;
  if (input) {
    got = input->read(reinterpret_cast<char*>(block.data() + 3), n);
    if (got < 0) got = 0;  // a read error ends the input: the service reports the backup incomplete
  }
  block[0] = isc_info_svc_line;
  block[1] = static_cast<unsigned char>(got & 0xFF);
  block[2] = static_cast<unsigned char>((got >> 8) & 0xFF);
  block[3 + got] = isc_info_end;
  block.resize(3 + got + 1);
  return block;
}

class ServiceSession {
 public:
  ServiceSession(const QString& manager, const ServiceCredentials& cred) {
    const Location where = parseLocation(manager);
    fb::guardedConnect(where, [&] {
      fb::Status st;
      IXpbBuilder* spb = fb::util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
      try {
        spb->insertString(&st, isc_spb_user_name, fb::toClient(cred.user).constData());
        spb->insertString(&st, isc_spb_password, fb::toClient(cred.password).constData());
        spb->insertTag(&st, isc_spb_utf8_filename);
        if (!where.isLocal()) spb->insertInt(&st, isc_spb_connect_timeout, fb::kConnectTimeoutSeconds);
        const QByteArray name = manager.toUtf8();
        service_ = fb::provider()->attachServiceManager(&st, name.constData(), spb->getBufferLength(&st),
                                                         spb->getBuffer(&st));
      } catch (...) {
        spb->dispose();
        throw;
      }
      spb->dispose();
    });
  }
  ~ServiceSession() {
    if (!service_) return;
    try {
      fb::Status st;
      service_->detach(&st);
    } catch (...) {
      service_->release();
    }
  }
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  void start(IXpbBuilder* spb) {
    fb::Status st;
    service_->start(&st, spb->getBufferLength(&st), spb->getBuffer(&st));
  }

  // Reads the service output line by line until the service has nothing more to say. A
  // service that asks for input gets the bytes of `input`; without one, or at its end, it gets
  // an empty answer, which it takes as the end of its input: a service never waits for a user.
  void readLines(const std::function<void(const QString&)>& onLine, QIODevice* input = nullptr) {
    fb::Status st;
    const unsigned char items[] = {isc_info_svc_stdin, isc_info_svc_line};
    std::vector<unsigned char> buf(16384);
    std::vector<unsigned char> send;
    for (;;) {
      service_->query(&st, static_cast<unsigned>(send.size()), send.empty() ? nullptr : send.data(), sizeof items,
                      items, static_cast<unsigned>(buf.size()), buf.data());
      send.clear();
      unsigned wanted = 0;    // bytes of input the service waits for
      unsigned lineLen = 0;
      bool notReady = false;  // the answer says nothing about the end
      const unsigned char* p = buf.data();
      const unsigned char* const end = buf.data() + buf.size();
      while (p < end && *p != isc_info_end) {
        const unsigned char item = *p++;
        if (item == isc_info_svc_stdin) {
          if (end - p < 4) break;
          wanted = static_cast<unsigned>(isc_portable_integer(p, 4));
          p += 4;
        } else if (item == isc_info_svc_line) {
          if (end - p < 2) break;
          lineLen = static_cast<unsigned>(isc_portable_integer(p, 2));
          p += 2;
          if (lineLen > static_cast<unsigned>(end - p)) lineLen = static_cast<unsigned>(end - p);
          if (lineLen > 0) onLine(cp1251::decode(reinterpret_cast<const char*>(p), lineLen));
          p += lineLen;
        } else if (item == isc_info_truncated || item == isc_info_data_not_ready || item == isc_info_svc_timeout) {
          notReady = true;
        } else {
          break;  // nothing else was asked for
        }
      }
      if (wanted > 0) {
        send = inputBlock(input, wanted);
        continue;
      }
      if (lineLen == 0 && !notReady) break;  // the end of the output
    }
  }

  QString queryString(unsigned char item) {
    fb::Status st;
    const unsigned char items[] = {item};
    unsigned char buf[4096] = {};
    service_->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
    if (buf[0] != item) return {};
    const auto len = static_cast<unsigned>(isc_portable_integer(buf + 1, 2));
    return QString::fromUtf8(reinterpret_cast<const char*>(buf + 3), len);
  }

 private:
  IService* service_ = nullptr;
};

// gbak reports its own failures only as output lines; the service call itself succeeds.
bool isFailureLine(const QString& line) {
  return line.contains(QLatin1String("ERROR:"), Qt::CaseInsensitive) ||
         line.contains(QLatin1String("Exiting before completion due to errors"), Qt::CaseInsensitive);
}

// gbak's verbose output ends with these words only when the work was done in full; a
// damaged backup makes the restore stop early without any error at all.
const QLatin1String kBackupDone("closing file, committing, and finishing");
const QLatin1String kRestoreDone("finishing, closing, and going home");

bool finished(const QStringList& lines, QLatin1String marker) {
  for (const QString& l : lines)
    if (l.contains(marker, Qt::CaseInsensitive)) return true;
  return false;
}

// The embedded engine runs gbak inside this process, and gbak, as a service, reads a volume
// prompt's answer from the process's own standard input. While an embedded service runs,
// descriptor 0 is /dev/null, whatever the program was given (a terminal, a pipe held open),
// so that nothing the engine does can wait there.
class QuietStandardInput {
 public:
  QuietStandardInput() {
    const std::lock_guard<std::mutex> lock(mutex());
    if (users()++ > 0) return;
    saved() = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, 0);
    ::close(null);
  }
  ~QuietStandardInput() {
    const std::lock_guard<std::mutex> lock(mutex());
    if (--users() > 0) return;
    // A descriptor 0 that was closed stays /dev/null: left free, the next file opened would
    // become the process's standard input.
    if (saved() >= 0) {
      ::dup2(saved(), 0);
      ::close(saved());
      saved() = -1;
    }
    std::clearerr(stdin);
  }
  QuietStandardInput(const QuietStandardInput&) = delete;
  QuietStandardInput& operator=(const QuietStandardInput&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& users() {
    static int n = 0;
    return n;
  }
  static int& saved() {
    static int fd = -1;
    return fd;
  }
};

struct RunOutcome {
  QStringList lines;
  QStringList errors;
};

RunOutcome runService(const Location& where, const ServiceCredentials& cred,
                      const std::function<void(IXpbBuilder*, fb::Status&)>& fill, const LineCallback& onLine,
                      QIODevice* input = nullptr) {
  std::optional<QuietStandardInput> quiet;
  if (where.isLocal()) quiet.emplace();
  // However the run ends, errors included: an embedded service's thread outlives its session.
  struct Ended {
    bool local;
    ~Ended() {
      if (local) NoteEmbeddedServiceEnded();
    }
  } ended{where.isLocal()};
  RunOutcome out;
  ServiceSession session(where.serviceManager(), cred);
  {
    fb::Status st;
    IXpbBuilder* spb = fb::util()->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0);
    try {
      fill(spb, st);
      session.start(spb);
    } catch (...) {
      spb->dispose();
      throw;
    }
    spb->dispose();
  }
  session.readLines([&](const QString& line) {
    out.lines << line;
    if (isFailureLine(line)) out.errors << line.trimmed();
    if (onLine) onLine(line);
  }, input);
  return out;
}

QString below(const QString& lead, const QString& words) {
  return words.trimmed().isEmpty() ? lead : lead + QStringLiteral("\n\n") + words.trimmed();
}

// What the client said when a service call failed: the connection to the server that broke is
// told in Russian, with the client's own words below; any other failure goes to `explain`.
QString messageOf(const FbException& e, const Location& where,
                  const std::function<QString(const QString&)>& explain = {}) {
  try {
    fb::raise(e);
  } catch (const Error& err) {
    if (!where.isLocal() && err.isConnectionLost())
      return below(QStringLiteral("Соединение с сервером баз данных «%1» прервалось.").arg(where.host), err.message());
    return explain ? explain(err.message()) : err.message();
  }
}

// The restore's failure as gbak printed it, with a Russian lead naming the backup.
QString restoreFailure(const QString& backupFile, const QStringList& errors) {
  const QString words = errors.join(u'\n');
  auto has = [&](const char* text) { return words.contains(QLatin1String(text), Qt::CaseInsensitive); };
  QString lead;
  if (has("expected backup description record") || has("not a valid backup") || has("unsupported version")) {
    lead = QStringLiteral("Файл «%1» не является резервной копией базы данных Firebird или повреждён.");
  } else if (has("Unexpected I/O error while reading") || has("unexpected end of file") ||
             has("end of file")) {
    lead = QStringLiteral("Резервная копия «%1» неполна: файл обрывается раньше, чем кончаются данные.");
  } else if (has("I/O error") && has("open")) {
    lead = QStringLiteral("Файл резервной копии «%1» не удалось открыть.");
  } else {
    lead = QStringLiteral("Сервер баз данных не смог восстановить базу данных из резервной копии «%1».");
  }
  return below(lead.arg(backupFile), words);
}

// Brings a database that gbak left in maintenance mode back online, so that it can be opened.
void bringOnline(const Location& loc, const ServiceCredentials& cred) {
  try {
    runService(loc, cred,
               [&](IXpbBuilder* spb, fb::Status& st) {
                 spb->insertTag(&st, isc_action_svc_properties);
                 spb->insertString(&st, isc_spb_dbname, loc.path.toUtf8().constData());
                 spb->insertInt(&st, isc_spb_options, isc_spb_prp_db_online);
               },
               {});
  } catch (...) {
  }
}

bool dropQuietly(const QString& connectionString, const ServiceCredentials& cred) {
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) return QFile::remove(loc.path) || !QFileInfo::exists(loc.path);
  // On a server the file goes only through the server: a restore that failed may still hold
  // it for a moment, or leave it in maintenance mode.
  for (int attempt = 0; attempt < 10; ++attempt) {
    try {
      Connection c;
      c.open({connectionString, cred.user, cred.password});
      c.dropDatabase();
      return true;
    } catch (const Error& e) {
      if (e.message().contains(QLatin1String("shutdown"), Qt::CaseInsensitive)) bringOnline(loc, cred);
      // A database that does not exist is as good as dropped.
      if (e.message().contains(QLatin1String("No such file"), Qt::CaseInsensitive) ||
          e.message().contains(QLatin1String("не может открыть файл"), Qt::CaseInsensitive))
        return true;
    } catch (...) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

// A file beside `path` as the machine that holds it names it: the folder part is kept as it
// is written (either separator), the name changed.
QString beside(const QString& path, const QString& prefix, const QString& suffix) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.left(cut + 1) + prefix + path.mid(cut + 1) + suffix;
}

// A plain restore: into a database that does not exist yet, or over one (replace).
ServiceResult restoreInto(const QString& backupFile, const QString& connectionString,
                          const ServiceCredentials& cred, const RestoreOptions& options, bool replace) {
  ServiceResult result;
  const Location loc = parseLocation(connectionString);
  // The embedded engine, given a file that ends too early, would ask for the next volume.
  // Fed through the service instead, the backup's end is an end of input, and the restore
  // fails at once.
  QFile input(backupFile);
  if (loc.isLocal() && !input.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("Не удалось открыть файл резервной копии «%1».\n\n%2").arg(backupFile, input.errorString());
    return result;
  }
  const QByteArray source = loc.isLocal() ? QByteArrayLiteral("stdin") : backupFile.toUtf8();
  try {
    const RunOutcome run = runService(
        loc, cred,
        [&](IXpbBuilder* spb, fb::Status& st) {
          spb->insertTag(&st, isc_action_svc_restore);
          spb->insertString(&st, isc_spb_bkp_file, source.constData());
          spb->insertString(&st, isc_spb_dbname, loc.path.toUtf8().constData());
          spb->insertInt(&st, isc_spb_res_page_size, options.pageSize);
          spb->insertInt(&st, isc_spb_res_buffers, options.buffers);
          spb->insertInt(&st, isc_spb_options, replace ? (isc_spb_res_replace | isc_spb_res_create)
                                                       : isc_spb_res_create);
          spb->insertTag(&st, isc_spb_verbose);
        },
        options.onLine, loc.isLocal() ? &input : nullptr);
    result.lines = run.lines;
    if (!run.errors.isEmpty()) {
      result.error = restoreFailure(backupFile, run.errors);
      return result;
    }
    if (!finished(run.lines, kRestoreDone)) {
      result.error = QStringLiteral("Восстановление из файла «%1» прервано: резервная копия неполна или повреждена.")
                         .arg(backupFile);
      return result;
    }
  } catch (const FbException& e) {
    // A server reports gbak's failures as the call's error, not as lines of its output.
    result.error = messageOf(e, loc, [&](const QString& words) { return restoreFailure(backupFile, {words}); });
    return result;
  } catch (const Error& e) {
    result.error = e.message();
    return result;
  }
  // The service may end silently on a damaged backup: the result must open and answer.
  try {
    Connection c;
    c.open({connectionString, cred.user, cred.password});
    c.scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS"));
    c.close();
  } catch (const Error& e) {
    result.error = below(QStringLiteral("Восстановленная база данных не открывается."), e.message());
    return result;
  }
  result.ok = true;
  return result;
}

bool databaseExists(const QString& connectionString, const ServiceCredentials& cred) {
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) return QFileInfo::exists(loc.path);
  try {
    Connection c;
    c.open({connectionString, cred.user, cred.password});
    return true;
  } catch (...) {
    return false;
  }
}

int otherAttachments(const QString& connectionString, const ServiceCredentials& cred) {
  Connection c;
  c.open({connectionString, cred.user, cred.password});
  return c
      .scalar(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS "
                             "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0"))
      .toInt();
}

// ---- the journal of replacements on a server

QString noteFile(const QString& journalFolder, const QString& connectionString) {
  const QByteArray key = QCryptographicHash::hash(connectionString.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QDir(journalFolder).filePath(QStringLiteral("replace-") + QString::fromLatin1(key) + QStringLiteral(".pending"));
}

bool writeNote(const InterruptedReplace& r, QString& error) {
  if (!QDir().mkpath(QFileInfo(r.note).absolutePath())) {
    error = QStringLiteral("Не удалось создать папку %1").arg(QFileInfo(r.note).absolutePath());
    return false;
  }
  QFile f(r.note);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = QStringLiteral("Не удалось записать файл %1: %2").arg(r.note, f.errorString());
    return false;
  }
  const QByteArray text = "database=" + r.database.toUtf8().toPercentEncoding() + "\nsaved=" +
                          r.saved.toUtf8().toPercentEncoding() + "\nbackup=" + r.backup.toUtf8().toPercentEncoding() +
                          "\n";
  const bool ok = f.write(text) == text.size() && f.flush() && ::fsync(f.handle()) == 0;
  if (!ok) error = QStringLiteral("Не удалось записать файл %1: %2").arg(r.note, f.errorString());
  return ok;
}

bool readNote(const QString& file, InterruptedReplace& r) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024) return false;
  r = {};
  r.note = file;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
    const QByteArray key = line.left(eq);
    if (key == "database") r.database = value;
    else if (key == "saved") r.saved = value;
    else if (key == "backup") r.backup = value;
  }
  return !r.database.isEmpty() && !r.saved.isEmpty();
}

// Replaces a database on a server, whose files are out of this machine's reach: its content
// is saved on the server first, and put back when the restore in place fails.
ServiceResult replaceOnServer(const QString& backupFile, const QString& connectionString,
                              const ServiceCredentials& cred, const RestoreOptions& options) {
  const Location loc = parseLocation(connectionString);
  ServiceResult r;
  r.savedContent = beside(loc.path, {}, QStringLiteral(".before-restore.") +
                                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")) +
                                            QStringLiteral(".gbk"));
  const ServiceResult saved = backupDatabase(connectionString, r.savedContent, cred, options.onLine);
  if (!saved.ok) {
    r.error = below(QStringLiteral("Текущее содержимое базы данных не удалось сохранить на сервере в файл «%1»; "
                                   "база данных оставлена без изменений.")
                        .arg(r.savedContent),
                    saved.error);
    return r;
  }
  InterruptedReplace note{connectionString, r.savedContent, backupFile, {}};
  if (!options.journalFolder.isEmpty()) {
    note.note = noteFile(options.journalFolder, connectionString);
    QString why;
    if (!writeNote(note, why)) {
      r.error = below(QStringLiteral("База данных оставлена без изменений; её содержимое сохранено на сервере в "
                                     "файле «%1».")
                          .arg(r.savedContent),
                      why);
      return r;
    }
  }
  const ServiceResult inPlace = restoreInto(backupFile, connectionString, cred, options, true);
  if (inPlace.ok) {
    if (!note.note.isEmpty()) QFile::remove(note.note);
    r.ok = true;
    r.lines = inPlace.lines;
    return r;
  }
  r.lines = inPlace.lines;
  RestoreOptions plain;
  plain.pageSize = options.pageSize;
  plain.buffers = options.buffers;
  const ServiceResult back = restoreInto(r.savedContent, connectionString, cred, plain, true);
  if (back.ok) {
    if (!note.note.isEmpty()) QFile::remove(note.note);
    r.error = below(QStringLiteral("Восстановление базы данных из файла «%1» не выполнено; прежнее содержимое базы "
                                   "данных возвращено из резервной копии «%2» на сервере.")
                        .arg(backupFile, r.savedContent),
                    inPlace.error);
    return r;
  }
  r.contentLost = true;
  r.error = below(below(QStringLiteral("Восстановление базы данных из файла «%1» не выполнено, и вернуть прежнее "
                                       "содержимое базы данных не удалось. Оно сохранено на сервере в файле «%2».")
                            .arg(backupFile, r.savedContent),
                        inPlace.error),
                  back.error);
  return r;
}

}  // namespace

ServiceResult backupDatabase(const QString& connectionString, const QString& backupFile,
                             const ServiceCredentials& credentials, const LineCallback& onLine) {
  ServiceResult result;
  const Location loc = parseLocation(connectionString);
  // On this machine the file is written under a hidden name and renamed when complete, so that
  // a backup that fails or is cut short never stands under a name that promises a good one.
  QString writing = backupFile;
  if (loc.isLocal()) {
    // The embedded engine writes the file itself: make its folder, as the user expects.
    const QDir dir = QFileInfo(backupFile).absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
      result.error = QStringLiteral("Не удалось создать папку %1").arg(dir.path());
      return result;
    }
    writing = beside(QFileInfo(backupFile).absoluteFilePath(), QStringLiteral("."), QStringLiteral(".part"));
    QFile::remove(writing);
  }
  auto fail = [&](const QString& why) {
    if (loc.isLocal()) QFile::remove(writing);
    result.ok = false;
    result.error = why;
    return result;
  };
  try {
    const RunOutcome run = runService(
        loc, credentials,
        [&](IXpbBuilder* spb, fb::Status& st) {
          spb->insertTag(&st, isc_action_svc_backup);
          spb->insertString(&st, isc_spb_dbname, loc.path.toUtf8().constData());
          spb->insertString(&st, isc_spb_bkp_file, writing.toUtf8().constData());
          spb->insertTag(&st, isc_spb_verbose);
        },
        onLine);
    result.lines = run.lines;
    if (!run.errors.isEmpty())
      return fail(below(QStringLiteral("Резервное копирование базы данных %1 в файл «%2» не выполнено.")
                            .arg(connectionString, backupFile),
                        run.errors.join(u'\n')));
    if (!finished(run.lines, kBackupDone))
      return fail(QStringLiteral("Резервное копирование базы данных %1 не завершено.").arg(connectionString));
  } catch (const FbException& e) {
    return fail(messageOf(e, loc, [&](const QString& words) {
      return below(QStringLiteral("Резервное копирование базы данных %1 в файл «%2» не выполнено.")
                       .arg(connectionString, backupFile),
                   words);
    }));
  } catch (const Error& e) {
    return fail(e.message());
  }
  if (loc.isLocal()) {
    if (QFileInfo(writing).size() <= 0) return fail(QStringLiteral("Файл резервной копии %1 не создан").arg(backupFile));
    if (std::rename(QFile::encodeName(writing).constData(), QFile::encodeName(backupFile).constData()) != 0)
      return fail(QStringLiteral("Не удалось записать файл %1: %2").arg(backupFile, QString::fromLocal8Bit(std::strerror(errno))));
  }
  result.ok = true;
  return result;
}

ServiceResult restoreDatabase(const QString& backupFile, const QString& connectionString,
                              const ServiceCredentials& credentials, const RestoreOptions& options) {
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal() && !QFileInfo::exists(backupFile)) {
    ServiceResult r;
    r.error = QStringLiteral("Файл резервной копии %1 не найден").arg(backupFile);
    return r;
  }
  auto accepted = [&](const QString& copy, ServiceResult& r) {
    if (!options.accept) return true;
    const QString why = options.accept(copy);
    if (why.isEmpty()) return true;
    r.ok = false;
    r.error = why;
    return false;
  };
  const bool exists = databaseExists(connectionString, credentials);
  if (exists && !options.replace) {
    ServiceResult r;
    r.error = QStringLiteral("База данных %1 уже существует").arg(connectionString);
    return r;
  }
  if (!exists) {
    ServiceResult r = restoreInto(backupFile, connectionString, credentials, options, false);
    if (r.ok) accepted(connectionString, r);
    if (!r.ok) dropQuietly(connectionString, credentials);  // never leave half a database behind
    return r;
  }

  // Replacing: gbak would delete the old database before it knows the backup is sound.
  Location scratchLoc = loc;
  scratchLoc.path = loc.isLocal() ? beside(QFileInfo(loc.path).absoluteFilePath(), QStringLiteral("."), QStringLiteral(".restoring"))
                                  : loc.path + QStringLiteral(".restoring");
  const QString scratch = scratchLoc.clientString();
  dropQuietly(scratch, credentials);
  // A scratch database left on a server by an earlier run that could not be dropped is
  // overwritten.
  ServiceResult r = restoreInto(backupFile, scratch, credentials, options, !loc.isLocal());
  if (r.ok) accepted(scratch, r);
  if (!r.ok) {
    dropQuietly(scratch, credentials);
    return r;
  }

  try {
    const int others = otherAttachments(connectionString, credentials);
    if (others > 0) {
      dropQuietly(scratch, credentials);
      r.ok = false;
      r.error = QStringLiteral("База данных %1 открыта на другом рабочем месте (подключений: %2); восстановление "
                               "поверх неё невозможно.")
                    .arg(connectionString)
                    .arg(others);
      return r;
    }
  } catch (const Error&) {
    // The old database cannot even be opened: it is replaced all the same.
  }

  if (loc.isLocal()) {
    // Same folder, same file system: the swap is one atomic rename.
    QFile::setPermissions(scratchLoc.path, QFileInfo(loc.path).permissions());
    if (std::rename(QFile::encodeName(scratchLoc.path).constData(), QFile::encodeName(loc.path).constData()) != 0) {
      const QString why = QString::fromLocal8Bit(std::strerror(errno));
      dropQuietly(scratch, credentials);
      r.ok = false;
      r.error = QStringLiteral("Не удалось заменить файл %1: %2").arg(loc.path, why);
    }
    return r;
  }
  // On a server the backup is proven; the database is replaced in place.
  dropQuietly(scratch, credentials);
  return replaceOnServer(backupFile, connectionString, credentials, options);
}

QList<InterruptedReplace> interruptedReplaces(const QString& journalFolder) {
  QList<InterruptedReplace> found;
  if (journalFolder.isEmpty()) return found;
  const QDir dir(journalFolder);
  for (const QString& name : dir.entryList({QStringLiteral("replace-*.pending")}, QDir::Files, QDir::Name)) {
    InterruptedReplace r;
    if (readNote(dir.filePath(name), r)) found << r;
  }
  return found;
}

bool findInterruptedReplace(const QString& journalFolder, const QString& connectionString, InterruptedReplace& found) {
  if (journalFolder.isEmpty()) return false;
  return readNote(noteFile(journalFolder, connectionString), found) && found.database == connectionString;
}

ServiceResult undoInterruptedReplace(const InterruptedReplace& replace, const ServiceCredentials& credentials,
                                     const LineCallback& onLine) {
  RestoreOptions o;
  o.onLine = onLine;
  ServiceResult r = restoreInto(replace.saved, replace.database, credentials, o, true);
  r.savedContent = replace.saved;
  if (r.ok) {
    QFile::remove(replace.note);
  } else {
    r.contentLost = true;
    r.error = below(QStringLiteral("Прежнее содержимое базы данных %1 не удалось вернуть из файла «%2» на сервере.")
                        .arg(replace.database, replace.saved),
                    r.error);
  }
  return r;
}

ServerInfo serverInfo(const QString& host, const ServiceCredentials& credentials) {
  Location loc;
  loc.host = host;
  const QString manager = host.isEmpty() ? QStringLiteral("service_mgr") : host + QStringLiteral(":service_mgr");
  return fb::guarded({}, [&] {
    ServiceSession session(manager, credentials);
    ServerInfo info;
    info.version = session.queryString(isc_info_svc_server_version);
    info.rootDir = session.queryString(isc_info_svc_get_env);
    while (info.rootDir.size() > 1 && (info.rootDir.endsWith(u'/') || info.rootDir.endsWith(u'\\')))
      info.rootDir.chop(1);
    return info;
  });
}

}  // namespace db
