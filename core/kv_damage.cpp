#include "core/kv_damage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "core/kv_dbpath.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"

namespace {

struct DamageSeen {
  std::mutex mutex;
  QStringList words;  // the engine's words of every damage error raised in this run
  QSet<QString> told;  // the databases the user has been told of
  // A damage error was raised by the command running now: the box it ends with is of that cause,
  // whatever its words (a list that could not be built names only its table).
  QString pending;
};

DamageSeen& seen() {
  static DamageSeen s;
  return s;
}

QString nameOf(const QString& connectionString) {
  try {
    if (QFileInfo::exists(DatabasesFileName()))
      for (const DatabaseEntry& e : ReadDatabaseList())
        if (e.path == connectionString) return e.name;
  } catch (const std::exception&) {
    // A list that cannot be read names nothing: the connection string does.
  }
  return connectionString;
}

}  // namespace

QString DamagedDatabaseText(const QString& connectionString, const QString& engineWords) {
  return QStringLiteral("База данных «%1» повреждена: часть её данных не читается.\r\n\r\nВосстановите базу данных "
                        "из последней резервной копии в Менеджере баз данных («Восстановить...»).\r\n\r\n%2")
      .arg(nameOf(connectionString), engineWords.trimmed());
}

void WatchForDamagedDatabases() {
  static std::once_flag once;
  std::call_once(once, [] {
    db::setDamageListener([](const db::Error& e) {
      DamageSeen& s = seen();
      const QString words = e.message().trimmed();
      QCoreApplication* app = QCoreApplication::instance();
      const bool command = app && QThread::currentThread() == app->thread();
      {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!words.isEmpty() && !s.words.contains(words)) s.words << words;
        if (command) s.pending = words;
      }
      // The command is over when the event loop comes round again.
      if (command)
        QTimer::singleShot(0, app, [] {
          DamageSeen& d = seen();
          const std::lock_guard<std::mutex> lock(d.mutex);
          d.pending.clear();
        });
    });
    SetMessageFilter([](MsgKind kind, QString& text, QString& caption) {
      if (kind != MsgKind::Error && kind != MsgKind::Warning) return true;
      DamageSeen& s = seen();
      QString words;
      {
        const std::lock_guard<std::mutex> lock(s.mutex);
        for (const QString& w : std::as_const(s.words))
          if (text.contains(w)) {
            words = w;
            break;
          }
        if (words.isEmpty()) words = s.pending;
      }
      if (words.isEmpty()) return true;
      const QString database = dmMain ? dmMain->GetDBPath() : QString();
      {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.told.contains(database)) return false;
        s.told.insert(database);
      }
      text = DamagedDatabaseText(database, words);
      caption.clear();
      return true;
    });
  });
}
