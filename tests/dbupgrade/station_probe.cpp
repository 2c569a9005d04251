// Another workstation, as a program of its own with its own program folder (its list of databases
// and "connect.ini") and its own home folder: its login opens the first database of the list, or
// its database manager runs "Тест подключения" on it, answering "Да" to every question, or
// "Восстановить..." from the backup given, answering "Да", "Нет", "Нет" to its questions.
// Usage: station_probe login|test PROGRAM_FOLDER, station_probe restore PROGRAM_FOLDER BACKUP
// Every message the run shows goes to the standard output as it is shown, one a line: its kind, a
// tab and its text with line breaks written "\n"; a login ends with "users:" and the names it lists,
// and "attached:" with whether it still holds the database.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "core/kv_access.h"
#include "core/kv_globals.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_db_manager.h"
#include "platform/db/client.h"

namespace {

void say(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintedMessages : public Messages {
 public:
  PrintedMessages() { Messages::setInstance(this); }
  ~PrintedMessages() override { Messages::setInstance(nullptr); }
  MsgAnswer show(MsgKind kind, const QString& text, MsgButtons buttons, const QString&) override {
    static const char* const kinds[] = {"error", "warning", "information", "question"};
    QString flat = text;
    flat.replace(QLatin1String("\r\n"), QLatin1String("\\n")).replace(u'\r', QLatin1String("\\n"));
    flat.replace(u'\n', QLatin1String("\\n"));
    say(QString::fromLatin1(kinds[static_cast<int>(kind)]) + u'\t' + flat);
    ++count;
    if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
    if (answers.isEmpty()) return MsgAnswer::Yes;
    const QChar a = answers.front();
    answers.remove(0, 1);
    return a == u'Y' ? MsgAnswer::Yes : MsgAnswer::No;
  }
  int count = 0;
  QString answers;  // "Y" and "N", in order; then "Да" to all
};

void waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: station_probe login|test PROGRAM_FOLDER | restore PROGRAM_FOLDER BACKUP\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString mode = QString::fromLocal8Bit(argv[1]);
  SetAppDirForTesting(QString::fromLocal8Bit(argv[2]));
  PrintedMessages messages;
  int rc = 0;
  if (mode == QLatin1String("login")) {
    auto dm = std::make_unique<TdmMain>(true);
    dmMain = dm.get();
    {
      TfmAccess fm;
      fm.show();
      // The first show probes the list and opens the chosen database: done when it has users,
      // or has said why not.
      waitFor([&] { return fm.cbWorker->count() > 0 || messages.count > 0; }, 30000);
      QStringList users;
      for (int i = 0; i < fm.cbWorker->count(); ++i) users << fm.cbWorker->itemText(i);
      say(QStringLiteral("users:") + users.join(u','));
      say(QStringLiteral("attached:") + (dmMain->Connected() ? QStringLiteral("yes") : QStringLiteral("no")));
      fm.close();
    }
    dm.reset();
    dmMain = nullptr;
  } else if (mode == QLatin1String("test") || (mode == QLatin1String("restore") && argc == 4)) {
    auto dm = std::make_unique<TdmMain>(false);
    dmMain = dm.get();
    const QString backup = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    TfmDBManager::setFileChooser([&](QWidget*, bool, const QString&, const QString&, const QStringList&, int) {
      return backup;
    });
    {
      TfmDBManager fm;
      fm.show();
      QCoreApplication::processEvents();
      fm.SelectRow(0);
      if (backup.isEmpty()) {
        fm.actTest->trigger();
      } else {
        messages.answers = QStringLiteral("YNN");
        fm.actRestore->trigger();
      }
      QCoreApplication::processEvents();
      fm.close();
    }
    TfmDBManager::setFileChooser({});
    dm.reset();
    dmMain = nullptr;
  } else {
    rc = 2;
  }
  // As the program ends: the engine goes first, and the exit handlers have nothing left to do.
  db::ShutdownClient();
  std::fflush(nullptr);
  std::_Exit(rc);
}
