#include <ibase.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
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

// The users' attachments to the database of the connection other than its own.
const QString kOtherAttachments = QStringLiteral(
    "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");

int otherAttachments(const QString& connectionString, const ServiceCredentials& cred) {
  Connection c;
  c.open({connectionString, cred.user, cred.password});
  return c.scalar(kOtherAttachments).toInt();
}

// ---- files beside a database on a server
//
// A server's files are out of this machine's reach: whether one is there is asked by attaching
// to it, and one of the program's own leftovers is removed through the server alone.

enum class ServerFile { Absent, Present, Unknown };

bool unreachable(std::intptr_t code) {
  return code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
         code == isc_net_lookup_err || code == isc_connect_reject || code == isc_login ||
         code == isc_lost_db_connection || code == isc_conn_lost || code == isc_net_connect_err ||
         code == isc_net_connect_listen_err;
}

// The parameters of an attachment to the file at the path as the given user: the network's
// wait bounded. The caller disposes of it.
IXpbBuilder* attachmentBlock(fb::Status& st, const Location& at, const ServiceCredentials& cred) {
  IXpbBuilder* dpb = fb::util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  try {
    dpb->insertString(&st, isc_dpb_user_name, fb::toClient(cred.user).constData());
    dpb->insertString(&st, isc_dpb_password, fb::toClient(cred.password).constData());
    if (!at.isLocal()) dpb->insertInt(&st, isc_dpb_connect_timeout, fb::kConnectTimeoutSeconds);
  } catch (...) {
    dpb->dispose();
    throw;
  }
  return dpb;
}

// Whether the server finds a file at the path: a database or any other file is there; the
// system's "no such file" on the server says it is not.
ServerFile probeServerFile(const Location& at, const ServiceCredentials& cred) {
  fb::Status st;
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = attachmentBlock(st, at, cred);
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    const QByteArray name = at.clientString().toUtf8();
    Firebird::IAttachment* a =
        fb::provider()->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    dpb = nullptr;
    try {
      a->detach(&st);
    } catch (...) {
      a->release();
    }
    return ServerFile::Present;
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    const ISC_STATUS* vec = e.getStatus()->getErrors();
    bool missing = false;
    bool cut = false;
    for (const ISC_STATUS* p = vec; *p != isc_arg_end;) {
      if (p[0] == isc_arg_unix && p[1] == ENOENT) missing = true;
      if (p[0] == isc_arg_win32 && (p[1] == 2 || p[1] == 3)) missing = true;  // file, path not found
      // Over the network the system's error comes as text only: a file the server cannot open
      // is, for every use here, one that is not there (one it may not open it could not write
      // over either).
      if (p[0] == isc_arg_gds && p[1] == isc_io_open_err) missing = true;
      if (p[0] == isc_arg_gds && unreachable(p[1])) cut = true;
      p += (p[0] == isc_arg_cstring) ? 3 : 2;
    }
    if (cut) return ServerFile::Unknown;
    return missing ? ServerFile::Absent : ServerFile::Present;
  } catch (...) {
    if (dpb) dpb->dispose();
    return ServerFile::Unknown;
  }
}

// Makes a database of the file at the path, whatever the file held, and drops it: the one way
// to remove from a server a file that is no database. Only for files of the program's own naming.
bool overwriteAndDrop(const Location& at, const ServiceCredentials& cred) {
  fb::Status st;
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = attachmentBlock(st, at, cred);
    dpb->insertInt(&st, isc_dpb_overwrite, 1);
    dpb->insertInt(&st, isc_dpb_page_size, 4096);
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    const QByteArray name = at.clientString().toUtf8();
    Firebird::IAttachment* a =
        fb::provider()->createDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    dpb = nullptr;
    a->dropDatabase(&st);
    return true;
  } catch (...) {
    if (dpb) dpb->dispose();
    return false;
  }
}

// Removes a leftover of the program's own naming from beside a database on a server: a scratch
// database (in maintenance or not), or a file that is none (a backup cut short).
bool removeOnServer(const Location& at, const ServiceCredentials& cred) {
  switch (probeServerFile(at, cred)) {
    case ServerFile::Absent:
      return true;
    case ServerFile::Unknown:
      return false;
    case ServerFile::Present:
      break;
  }
  if (dropQuietly(at.clientString(), cred) && probeServerFile(at, cred) == ServerFile::Absent) return true;
  return overwriteAndDrop(at, cred) && probeServerFile(at, cred) == ServerFile::Absent;
}

// Whether a database opens for everyone. A restore gbak runs keeps its database in single-user
// maintenance until its very end; one it never finished stays so, or does not open at all.
enum class Online { Yes, No, Unknown };

Online onlineState(const QString& connectionString, const ServiceCredentials& cred) {
  try {
    Connection c;
    c.open({connectionString, cred.user, cred.password});
    return c.scalar(QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")).toInt() == 0 ? Online::Yes
                                                                                               : Online::No;
  } catch (const Error& e) {
    if (unreachable(e.gdsCode()) || (e.isConnectionLost() && e.gdsCode() != isc_shutdown)) return Online::Unknown;
    return Online::No;
  } catch (...) {
    return Online::Unknown;
  }
}

// ---- the note beside the database on the server
//
// A replacement notes itself in a small database of its own beside the one it replaces, so that
// any machine, not only the one that ran it, can tell a database left waiting for its content
// and where that content is kept. The note is the note database's description, ASCII with the
// values percent-encoded. The run that writes it stays attached to it until it ends: a note
// someone else is attached to belongs to a replacement going on now, and is left alone.

const QByteArray kServerNoteHead = QByteArrayLiteral("dilerix-restore");

struct ServerNote {
  QString phase;  // "proving", "saving" or "replacing"
  QString saved;
  QString backup;
  QString started;
  bool running = false;  // its run is still attached to it
};

Location serverNoteOf(const Location& database) {
  Location at = database;
  at.path = beside(database.path, {}, QStringLiteral(".restore-note"));
  return at;
}

Location scratchOnServer(const Location& database) {
  Location at = database;
  at.path = database.path + QStringLiteral(".restoring");
  return at;
}

// A backup of the content made by a replacement of this database: "<path>.before-restore.<stamp>.gbk".
bool isSavedContentOf(const Location& database, const QString& file) {
  static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}$"));
  const QString head = database.path + QStringLiteral(".before-restore.");
  if (!file.startsWith(head) || !file.endsWith(QLatin1String(".gbk"))) return false;
  return stamp.match(file.mid(head.size(), file.size() - head.size() - 4)).hasMatch();
}

// When a replacement began, as its note tells it.
QString startedNow() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); }

QString noteText(const ServerNote& n) {
  auto enc = [](const QString& v) { return QString::fromLatin1(v.toUtf8().toPercentEncoding()); };
  return QString::fromLatin1(kServerNoteHead) + QStringLiteral("\nphase=") + enc(n.phase) + QStringLiteral("\nsaved=") +
         enc(n.saved) + QStringLiteral("\nbackup=") + enc(n.backup) + QStringLiteral("\nstarted=") + enc(n.started);
}

// False when there is no note (or the server cannot be asked); a note that cannot be read is
// there with nothing known of it.
bool readServerNote(const Location& database, const ServiceCredentials& cred, ServerNote& note) {
  const Location at = serverNoteOf(database);
  if (probeServerFile(at, cred) != ServerFile::Present) return false;
  note = {};
  try {
    Connection c;
    c.open({at.clientString(), cred.user, cred.password});
    note.running = c.scalar(kOtherAttachments).toInt() > 0;
    if (note.running) {
      // Another machine reading the note holds it for a moment only; its run holds it throughout.
      c.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      c.open({at.clientString(), cred.user, cred.password});
      note.running = c.scalar(kOtherAttachments).toInt() > 0;
    }
    const QStringList lines = c.scalar(QStringLiteral("SELECT RDB$DESCRIPTION FROM RDB$DATABASE")).toString().split(u'\n');
    if (lines.value(0) != QLatin1String(kServerNoteHead)) return true;
    for (const QString& line : lines.mid(1)) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq <= 0) continue;
      const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1).toLatin1()));
      const QStringView key = QStringView(line).left(eq);
      if (key == u"phase") note.phase = value;
      else if (key == u"saved") note.saved = value;
      else if (key == u"backup") note.backup = value;
      else if (key == u"started") note.started = value;
    }
  } catch (const Error&) {
    // A note cut short while it was being made: it is there, and says nothing.
  }
  return true;
}

// The note of the run that replaces a database, held while the run lasts.
class NoteKeeper {
 public:
  NoteKeeper(const Location& database, const ServiceCredentials& cred) : at_(serverNoteOf(database)), cred_(cred) {}
  NoteKeeper(const NoteKeeper&) = delete;
  NoteKeeper& operator=(const NoteKeeper&) = delete;

  const QString& path() const { return at_.path; }

  // Makes the note, or takes over the one there (of a run that left the database waiting).
  void write(const ServerNote& note) {
    if (!c_.isOpen()) {
      if (probeServerFile(at_, cred_) == ServerFile::Absent)
        c_.create({at_.clientString(), cred_.user, cred_.password}, 4096);
      else
        c_.open({at_.clientString(), cred_.user, cred_.password});
    }
    c_.execute(QStringLiteral("COMMENT ON DATABASE IS '") + noteText(note) + u'\'');
  }

  // The run is over: the note goes. Another machine reading it for a moment holds it then.
  bool drop() {
    for (int attempt = 0; attempt < 20 && c_.isOpen(); ++attempt) {
      try {
        c_.dropDatabase();
        return true;
      } catch (const Error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    }
    c_.close();
    return removeOnServer(at_, cred_);
  }

 private:
  Location at_;
  ServiceCredentials cred_;
  Connection c_;
};

// The replacement could not note itself, and so has not begun.
QString noteNotWritten(const NoteKeeper& keeper, const Error& e) {
  return below(QStringLiteral("Не удалось записать на сервере отметку о восстановлении «%1»; база данных оставлена "
                              "без изменений.")
                   .arg(keeper.path()),
               e.message());
}

// What a replacement cut short before it touched the database left beside it: its scratch copy,
// the part of a backup of the content it was writing, and its note (dropped by the keeper of the
// run that gives up, removed otherwise). Files of any other naming stay.
void removeUntouchedLeftovers(const Location& database, const ServiceCredentials& cred, const ServerNote& note,
                              NoteKeeper* keeper = nullptr) {
  removeOnServer(scratchOnServer(database), cred);
  if (note.phase == QLatin1String("saving") && isSavedContentOf(database, note.saved)) {
    Location saved = database;
    saved.path = note.saved;
    removeOnServer(saved, cred);
  }
  if (keeper)
    keeper->drop();
  else
    removeOnServer(serverNoteOf(database), cred);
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
                          "\nstarted=" + r.started.toUtf8().toPercentEncoding() + "\n";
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
    else if (key == "started") r.started = value;
  }
  return !r.database.isEmpty() && !r.saved.isEmpty();
}

// Replaces a database on a server, whose files are out of this machine's reach: its content
// is saved on the server first, and put back when the restore in place fails. A replacement
// of a database that an earlier one left waiting (`waiting`) saves nothing: what the database
// holds is no content, and the content from before that one stays where its note says.
ServiceResult replaceOnServer(const QString& backupFile, const QString& connectionString,
                              const ServiceCredentials& cred, const RestoreOptions& options,
                              const std::optional<ServerNote>& waiting, NoteKeeper& keeper) {
  const Location loc = parseLocation(connectionString);
  ServiceResult r;
  ServerNote note;
  if (waiting) {
    note = *waiting;
    r.savedContent = note.saved;
  } else {
    r.savedContent = beside(loc.path, {}, QStringLiteral(".before-restore.") +
                                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")) +
                                              QStringLiteral(".gbk"));
    note.phase = QStringLiteral("saving");
    note.saved = r.savedContent;
    note.backup = backupFile;
    note.started = startedNow();
    try {
      keeper.write(note);
    } catch (const Error& e) {
      removeUntouchedLeftovers(loc, cred, note, &keeper);
      r.savedContent.clear();
      r.error = noteNotWritten(keeper, e);
      return r;
    }
    const ServiceResult saved = backupDatabase(connectionString, r.savedContent, cred, options.onLine);
    if (!saved.ok) {
      removeUntouchedLeftovers(loc, cred, note, &keeper);
      r.error = below(QStringLiteral("Текущее содержимое базы данных не удалось сохранить на сервере в файл «%1»; "
                                     "база данных оставлена без изменений.")
                          .arg(r.savedContent),
                      saved.error);
      r.savedContent.clear();
      return r;
    }
  }
  // From here on the database may be overwritten: the note says where its content is.
  note.phase = QStringLiteral("replacing");
  note.backup = backupFile;
  try {
    keeper.write(note);
  } catch (const Error& e) {
    if (!waiting) keeper.drop();
    r.error = below(QStringLiteral("База данных оставлена без изменений; её содержимое сохранено на сервере в "
                                   "файле «%1».")
                        .arg(r.savedContent),
                    e.message());
    return r;
  }
  InterruptedReplace journal{connectionString, r.savedContent, backupFile, {}, note.started};
  if (!options.journalFolder.isEmpty()) {
    journal.note = noteFile(options.journalFolder, connectionString);
    QString why;
    if (!writeNote(journal, why)) {
      if (!waiting) keeper.drop();
      r.error = below(QStringLiteral("База данных оставлена без изменений; её содержимое сохранено на сервере в "
                                     "файле «%1».")
                          .arg(r.savedContent),
                      why);
      return r;
    }
  }
  auto settled = [&] {
    if (!journal.note.isEmpty()) QFile::remove(journal.note);
    keeper.drop();
  };
  const ServiceResult inPlace = restoreInto(backupFile, connectionString, cred, options, true);
  if (inPlace.ok) {
    settled();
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
    settled();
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

// A replacement of the database that did not end, as its note on the server and the database's
// state tell it. Notes of replacements that never touched the database, or that ended, go with
// what they left; a note its run still holds is left alone.
enum class ServerReplace { None, Waiting, Running };

ServerReplace replaceOnServerState(const Location& loc, const ServiceCredentials& cred, ServerNote& note) {
  if (loc.isLocal() || !readServerNote(loc, cred, note)) return ServerReplace::None;
  if (note.running) return ServerReplace::Running;
  if (note.phase == QLatin1String("replacing") && onlineState(loc.clientString(), cred) != Online::Yes)
    return ServerReplace::Waiting;
  removeUntouchedLeftovers(loc, cred, note);
  return ServerReplace::None;
}

QString runningText(const QString& connectionString, const ServerNote& note) {
  return QStringLiteral("Базу данных %1 сейчас восстанавливают из резервной копии «%2» на другом рабочем месте "
                        "(начато %3). Дождитесь окончания восстановления.")
      .arg(connectionString, note.backup, note.started);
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
  // A replacement of this database on its server that an earlier run left unfinished: the
  // database still waits for its content (this restore gives it one, and the content saved by
  // that run stays where its note says), or what that run left beside it goes now.
  ServerNote earlier;
  std::optional<ServerNote> waiting;
  if (options.replace) {
    const ServerReplace state = replaceOnServerState(loc, credentials, earlier);
    if (state == ServerReplace::Running) {
      ServiceResult r;
      r.error = runningText(connectionString, earlier);
      return r;
    }
    if (state == ServerReplace::Waiting) waiting = earlier;
  }
  const bool exists = waiting || databaseExists(connectionString, credentials);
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
                                  : scratchOnServer(loc).path;
  const QString scratch = scratchLoc.clientString();
  // On a server the replacement notes itself beside the database before it makes anything there,
  // so that a run cut short at any moment leaves nothing that nobody knows of; a database left
  // waiting keeps the note of the run that left it so until it has its content.
  NoteKeeper keeper(loc, credentials);
  ServerNote proving;
  proving.phase = QStringLiteral("proving");
  proving.backup = backupFile;
  proving.started = startedNow();
  if (!loc.isLocal()) {
    try {
      keeper.write(waiting ? *waiting : proving);
    } catch (const Error& e) {
      if (!waiting) keeper.drop();
      ServiceResult r;
      r.error = noteNotWritten(keeper, e);
      return r;
    }
  }
  dropQuietly(scratch, credentials);
  // Given up before the database was touched: the scratch copy goes, and this run's note.
  auto giveUp = [&] {
    if (!loc.isLocal() && !waiting)
      removeUntouchedLeftovers(loc, credentials, proving, &keeper);
    else
      dropQuietly(scratch, credentials);
  };
  // A scratch database left on a server by an earlier run that could not be dropped is
  // overwritten.
  ServiceResult r = restoreInto(backupFile, scratch, credentials, options, !loc.isLocal());
  if (r.ok) accepted(scratch, r);
  if (!r.ok) {
    giveUp();
    return r;
  }

  try {
    const int others = otherAttachments(connectionString, credentials);
    if (others > 0) {
      giveUp();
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
  return replaceOnServer(backupFile, connectionString, credentials, options, waiting, keeper);
}

bool serverFileExists(const QString& connectionString, const ServiceCredentials& credentials) {
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) return QFileInfo::exists(loc.path);
  return probeServerFile(loc, credentials) != ServerFile::Absent;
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

ReplaceState findUnfinishedReplace(const QString& journalFolder, const QString& connectionString,
                                   const ServiceCredentials& credentials, InterruptedReplace& found, bool tidy) {
  InterruptedReplace local;
  const bool noted = findInterruptedReplace(journalFolder, connectionString, local);
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) {
    if (noted) found = local;
    return noted ? ReplaceState::Waiting : ReplaceState::None;
  }
  ServerNote note;
  const bool onServer = readServerNote(loc, credentials, note);
  if (onServer && note.running) {
    found = {connectionString, note.saved, note.backup, {}, note.started};
    return ReplaceState::Running;
  }
  if (!noted && !onServer) return ReplaceState::None;
  const bool replacing = noted || note.phase == QLatin1String("replacing");
  if (!replacing || onlineState(connectionString, credentials) == Online::Yes) {
    // Ended, or never touched the database: nothing waits, and the notes go.
    if (tidy && noted) QFile::remove(local.note);
    if (tidy && onServer) removeUntouchedLeftovers(loc, credentials, note);
    return ReplaceState::None;
  }
  found = noted ? local : InterruptedReplace{connectionString, {}, {}, {}, {}};
  if (onServer && note.phase == QLatin1String("replacing")) {
    found.saved = note.saved;
    found.backup = note.backup;
    found.started = note.started;
  }
  return ReplaceState::Waiting;
}

ServiceResult undoInterruptedReplace(const InterruptedReplace& replace, const ServiceCredentials& credentials,
                                     const LineCallback& onLine) {
  const Location loc = parseLocation(replace.database);
  ServiceResult r;
  r.savedContent = replace.saved;
  // The note is taken over while the content goes back, so that nobody else starts on it.
  std::optional<NoteKeeper> keeper;
  ServerNote note;
  if (!loc.isLocal() && readServerNote(loc, credentials, note)) {
    if (note.running) {
      r.error = runningText(replace.database, note);
      return r;
    }
    keeper.emplace(loc, credentials);
    try {
      keeper->write(note);
    } catch (const Error&) {
      keeper.reset();
    }
  }
  // A database left in gbak's single-user maintenance admits one attachment: anyone on it (a
  // login that looked at it, say) would make the restore fail halfway with a misleading error.
  try {
    if (otherAttachments(replace.database, credentials) > 0) throw Error({}, 0, isc_shutdown);
  } catch (const Error& e) {
    if (e.gdsCode() == isc_shutdown) {
      r.error = QStringLiteral("База данных %1 открыта на другом рабочем месте (возможно, в окне входа в программу); "
                               "прежнее содержимое можно вернуть, только когда с ней никто не работает.\r\n\r\n"
                               "Закройте программу на других рабочих местах.")
                    .arg(replace.database);
      return r;
    }
    // A database that does not open at all is what the content goes back into.
  }
  RestoreOptions o;
  o.onLine = onLine;
  const ServiceResult back = restoreInto(replace.saved, replace.database, credentials, o, true);
  r.ok = back.ok;
  r.lines = back.lines;
  if (r.ok) {
    if (!replace.note.isEmpty()) QFile::remove(replace.note);
    if (keeper) {
      note.phase = QStringLiteral("replacing");
      removeUntouchedLeftovers(loc, credentials, note, &*keeper);
    }
  } else {
    r.contentLost = true;
    r.error = below(QStringLiteral("Прежнее содержимое базы данных %1 не удалось вернуть из файла «%2» на сервере.")
                        .arg(replace.database, replace.saved),
                    back.error);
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
