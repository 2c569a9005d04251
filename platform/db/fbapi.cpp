#include "platform/db/fbapi.h"

#include <ibase.h>

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/db/client.h"

#include "platform/codec/cp1251.h"

namespace db::fb {

Firebird::IMaster* master() {
  static Firebird::IMaster* m = Firebird::fb_get_master_interface();
  return m;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* u = master()->getUtilInterface();
  return u;
}

Firebird::IProvider* provider() {
  static Firebird::IProvider* p = master()->getDispatcher();
  return p;
}

namespace {

std::mutex& listenerMutex() {
  static std::mutex m;
  return m;
}
DamageListener& damageListener() {
  static DamageListener l;
  return l;
}

// The engine's own words for a damaged database file.
bool damageCode(ISC_STATUS code) {
  return code == isc_db_corrupt || code == isc_corrupt || code == isc_badpagtyp || code == isc_page_type_err ||
         code == isc_badpage || code == isc_bad_checksum || code == isc_decrypt_error || code == isc_bug_check ||
         code == isc_metadata_corrupt;
}

// "unsupported on-disk structure ...; found M.m": a major version that no engine writes is a
// damaged header, not an older or newer database.
bool damagedHeader(const ISC_STATUS* p) {
  for (; *p != isc_arg_end; p += (p[0] == isc_arg_cstring) ? 3 : 2)
    if (p[0] == isc_arg_number) return !knownOdsMajor(static_cast<int>(p[1]));
  return false;
}

}  // namespace

void raise(const Firebird::FbException& e, const QString& statement) {
  Firebird::IStatus* st = e.getStatus();
  char text[4096];
  util()->formatStatus(text, sizeof text, st);
  const ISC_STATUS* vec = st->getErrors();
  const int sqlCode = static_cast<int>(isc_sqlcode(vec));
  const std::intptr_t gds = vec[0] == isc_arg_gds ? vec[1] : 0;

  bool lockConflict = false;
  bool connectionLost = false;
  bool notSent = false;
  bool damaged = false;
  for (const ISC_STATUS* p = vec; *p != isc_arg_end;) {
    const ISC_STATUS kind = p[0];
    if (kind == isc_arg_gds) {
      const ISC_STATUS code = p[1];
      if (code == isc_lock_conflict || code == isc_deadlock || code == isc_update_conflict ||
          code == isc_lock_timeout)
        lockConflict = true;
      if (code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
          code == isc_lost_db_connection || code == isc_conn_lost || code == isc_att_shutdown || code == isc_shutdown)
        connectionLost = true;
      if (code == isc_net_write_err) notSent = true;
      if (damageCode(code) || (code == isc_wrong_ods && damagedHeader(p + 2))) damaged = true;
    }
    // Every argument kind takes one value, except the interpreted ones with a length.
    p += (kind == isc_arg_cstring) ? 3 : 2;
  }

  QString message = cp1251::decode(text, static_cast<qsizetype>(std::strlen(text))).trimmed();
  if (lockConflict)
    message = QStringLiteral("Данные изменяются на другом рабочем месте; дождаться их освобождения не удалось. "
                             "Повторите действие позже.\n\n") +
              message;
  Error error(message, sqlCode, gds, statement, lockConflict, connectionLost, connectionLost && notSent, damaged);
  if (damaged) {
    DamageListener listener;
    {
      const std::lock_guard<std::mutex> lock(listenerMutex());
      listener = damageListener();
    }
    if (listener) listener(error);
  }
  throw error;
}

QByteArray toClient(const QString& text) { return cp1251::encodeLossy(text); }

}  // namespace db::fb

// ---- the client as a whole

namespace db {

bool knownOdsMajor(int major) { return major >= 8 && major <= 16; }

void setDamageListener(DamageListener listener) {
  const std::lock_guard<std::mutex> lock(fb::listenerMutex());
  fb::damageListener() = std::move(listener);
}

namespace {
std::atomic<bool> g_shutDown{false};
void shutdownAtExit() { ShutdownClient(); }

// When the last embedded service (a backup, a restore) gave its last line; 0: none ran.
std::atomic<qint64> g_serviceEndedMs{0};
qint64 steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void NoteEmbeddedServiceEnded() { g_serviceEndedMs = steadyMs(); }

void ShutdownClient() {
  if (g_shutDown.exchange(true)) return;
  // An embedded service's thread goes on inside the engine's library for a moment after its
  // last line, and nothing tells when it has left. An engine shut down sooner (the program
  // ending right after a refused restore) unloaded that code under the thread, and the
  // process crashed; on a loaded machine 300 ms were always enough. A process that ends
  // within a second of a service waits for the rest of that second.
  if (const qint64 ended = g_serviceEndedMs.load(); ended != 0) {
    const qint64 left = ended + 1000 - steadyMs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  }
  try {
    fb::Status st;
    fb::provider()->shutdown(st.get(), 0, fb_shutrsn_app_stopped);
  } catch (...) {
    // The process is ending: a client that cannot shut down cleanly is left as it is.
  }
}

void ShutdownClientAtExit() { std::atexit(shutdownAtExit); }

void InstallClientSignalHandlers() {
  // An attachment the client refuses before any provider opens a file: the remote provider alone,
  // and no database name. The client's entry installs its handlers first.
  fb::Status st;
  Firebird::IXpbBuilder* dpb = nullptr;
  try {
    dpb = fb::util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st.get(), isc_dpb_config, "Providers = Remote");
    Firebird::IAttachment* a =
        fb::provider()->attachDatabase(st.get(), "", dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    if (a) a->detach(st.get());
  } catch (...) {
    // Refused, as it is meant to be.
  }
  if (dpb) dpb->dispose();
}

void LeaveTerminationSignalsToTheSystem() {
  InstallClientSignalHandlers();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) std::signal(sig, SIG_DFL);
}

}  // namespace db
