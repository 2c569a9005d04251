#include <ibase.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "platform/codec/cp1251.h"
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

struct RunOutcome {
  QStringList lines;
  QStringList errors;
};

RunOutcome runService(const QString& manager, const ServiceCredentials& cred,
                      const std::function<void(IXpbBuilder*, fb::Status&)>& fill, const LineCallback& onLine,
                      QIODevice* input = nullptr) {
  RunOutcome out;
  ServiceSession session(manager, cred);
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

QString messageOf(const FbException& e) {
  try {
    fb::raise(e);
  } catch (const Error& err) {
    return err.message();
  }
}

bool dropQuietly(const QString& connectionString, const ServiceCredentials& cred) {
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) return QFile::remove(loc.path) || !QFileInfo::exists(loc.path);
  try {
    Connection c;
    c.open({connectionString, cred.user, cred.password});
    c.dropDatabase();
    return true;
  } catch (...) {
    return false;
  }
}

// A plain restore into a database that does not exist yet.
ServiceResult restoreInto(const QString& backupFile, const QString& connectionString,
                          const ServiceCredentials& cred, const RestoreOptions& options, bool replace) {
  ServiceResult result;
  const Location loc = parseLocation(connectionString);
  // The embedded engine, given a file that ends too early, asks for the next volume on this
  // process's terminal or standard input and waits. Fed through the service instead, the
  // backup's end is an end of input, and the restore fails at once.
  QFile input(backupFile);
  if (loc.isLocal() && !input.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("Не удалось открыть файл резервной копии %1: %2").arg(backupFile, input.errorString());
    return result;
  }
  const QByteArray source = loc.isLocal() ? QByteArrayLiteral("stdin") : backupFile.toUtf8();
  try {
    const RunOutcome run = runService(
        loc.serviceManager(), cred,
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
      result.error = run.errors.join(u'\n');
      return result;
    }
    if (!finished(run.lines, kRestoreDone)) {
      result.error = QStringLiteral("Восстановление из файла %1 прервано: резервная копия неполна или повреждена.")
                         .arg(backupFile);
      return result;
    }
  } catch (const FbException& e) {
    result.error = messageOf(e);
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
    result.error = QStringLiteral("Восстановленная база данных не открывается: %1").arg(e.message());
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

}  // namespace

ServiceResult backupDatabase(const QString& connectionString, const QString& backupFile,
                             const ServiceCredentials& credentials, const LineCallback& onLine) {
  ServiceResult result;
  const Location loc = parseLocation(connectionString);
  if (loc.isLocal()) {
    // The embedded engine writes the file itself: make its folder, as the user expects.
    const QDir dir = QFileInfo(backupFile).absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
      result.error = QStringLiteral("Не удалось создать папку %1").arg(dir.path());
      return result;
    }
  }
  try {
    const RunOutcome run = runService(
        loc.serviceManager(), credentials,
        [&](IXpbBuilder* spb, fb::Status& st) {
          spb->insertTag(&st, isc_action_svc_backup);
          spb->insertString(&st, isc_spb_dbname, loc.path.toUtf8().constData());
          spb->insertString(&st, isc_spb_bkp_file, backupFile.toUtf8().constData());
          spb->insertTag(&st, isc_spb_verbose);
        },
        onLine);
    result.lines = run.lines;
    if (!run.errors.isEmpty()) {
      result.error = run.errors.join(u'\n');
      return result;
    }
    if (!finished(run.lines, kBackupDone)) {
      result.error = QStringLiteral("Резервное копирование базы данных %1 не завершено.").arg(connectionString);
      return result;
    }
  } catch (const FbException& e) {
    result.error = messageOf(e);
    return result;
  } catch (const Error& e) {
    result.error = e.message();
    return result;
  }
  if (loc.isLocal() && QFileInfo(backupFile).size() <= 0) {
    result.error = QStringLiteral("Файл резервной копии %1 не создан").arg(backupFile);
    return result;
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
  const bool exists = databaseExists(connectionString, credentials);
  if (exists && !options.replace) {
    ServiceResult r;
    r.error = QStringLiteral("База данных %1 уже существует").arg(connectionString);
    return r;
  }
  if (!exists) {
    ServiceResult r = restoreInto(backupFile, connectionString, credentials, options, false);
    if (!r.ok) dropQuietly(connectionString, credentials);  // never leave half a database behind
    return r;
  }

  // Replacing: gbak would delete the old database before it knows the backup is sound.
  Location scratchLoc = loc;
  scratchLoc.path = loc.path + QStringLiteral(".restoring");
  const QString scratch = scratchLoc.clientString();
  dropQuietly(scratch, credentials);
  ServiceResult r = restoreInto(backupFile, scratch, credentials, options, true);
  if (!r.ok) {
    dropQuietly(scratch, credentials);
    return r;
  }

  try {
    if (otherAttachments(connectionString, credentials) > 0) {
      dropQuietly(scratch, credentials);
      r.ok = false;
      r.error = QStringLiteral("База данных %1 открыта на другом рабочем месте; восстановление поверх неё "
                               "невозможно.")
                    .arg(connectionString);
      return r;
    }
  } catch (const Error& e) {
    // The old database cannot even be opened: it is replaced all the same.
    Q_UNUSED(e);
  }

  if (loc.isLocal()) {
    // Same folder, same file system: the swap is one atomic rename.
    if (std::rename(QFile::encodeName(scratchLoc.path).constData(), QFile::encodeName(loc.path).constData()) != 0) {
      dropQuietly(scratch, credentials);
      r.ok = false;
      r.error = QStringLiteral("Не удалось заменить файл %1: %2").arg(loc.path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return r;
  }
  // On a server the files are out of reach: the backup is proven, restore it in place.
  dropQuietly(scratch, credentials);
  return restoreInto(backupFile, connectionString, credentials, options, true);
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
