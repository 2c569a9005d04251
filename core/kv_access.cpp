#include "core/helpers/ubWindowState.h"
#include "core/kv_access.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_dbpath.h"
#include "core/kv_ending.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "core/kv_password.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"
#include "platform/db/db.h"

#include <ibase.h>

std::function<bool()> DatabaseManagerStarter;

bool StartDatabaseManager() {
  if (DatabaseManagerStarter) return DatabaseManagerStarter();
  // Our own file with one fixed argument: nothing from outside reaches a command line.
  return QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("/admin")});
}

namespace {

const QString kUnreachable = QStringLiteral("[недоступна] ");
const QString kAdministrator = QStringLiteral("Администратор");

QString storageKey() { return GetRegistryPath() + QStringLiteral("\\access"); }

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// The name of the chosen database as its list has it.
QString shownName(const QString& caption) {
  return caption.startsWith(kUnreachable) ? caption.mid(kUnreachable.size()) : caption;
}

QString noEnabledUsersText(const QString& name) {
  return QStringLiteral("В базе данных «%1» нет пользователей, которым разрешен вход в программу.").arg(name);
}

// A database without the program's list of users: another program's, an empty one, or one of an
// earlier structure of this program.
QString notOursText(TdmMain& m, const QString& name, const QString& path) {
  int version = -1;
  if (m.FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD"))) {
    version = 0;
  } else if (m.FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION"))) {
    try {
      version = GetSQLInt(QStringLiteral("select db_version from options"));
    } catch (const std::exception&) {
      version = 0;
    }
  }
  if (version < 0)
    return QStringLiteral("База данных «%1» не является базой данных программы Дилерикс.\r\n\r\n%2").arg(name, path);
  if (version < dbupgrade::SchemaVersion)
    return QStringLiteral("Версия базы данных «%1» меньше версии, с которой может\r\nработать данная версия "
                          "программы.\r\nОбновите базу данных в Менеджере баз данных.")
        .arg(name);
  return QStringLiteral("В базе данных «%1» нет списка пользователей программы Дилерикс.\r\n\r\n%2").arg(name, path);
}

TdmMain& dm() {
  if (!dmMain) throw std::runtime_error("Модуль данных не создан");
  return *dmMain;
}

// The server answered the attachment: the refusal is of the database, not of the way to it.
bool answered(const db::Error& e) {
  switch (e.gdsCode()) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_lookup_err:
    case isc_connect_reject:
    case isc_login:
      return false;
    default:
      return e.gdsCode() == isc_shutdown || !e.isConnectionLost();
  }
}

// What the login says of a database that a restore in place left without its content: gbak
// keeps the database it restores in maintenance until its very end, and the restore notes beside
// the database on the server where the content from before is kept. Empty when the database is
// not so. `connected`: the data module is attached to it; otherwise the server refused the
// attachment because the database is in maintenance.
QString cutRestoreText(TdmMain& m, const QString& name, const QString& path, bool connected) {
  bool empty = false;
  if (connected) {
    try {
      if (GetSQLInt(QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")) == 0) return {};
      // Every database of the program has its one row of settings.
      empty = !(m.FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION")) ||
                m.FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD"))) ||
              GetSQLInt(QStringLiteral("SELECT COUNT(*) FROM OPTIONS")) == 0;
    } catch (const std::exception&) {
      return {};
    }
  }
  QString server, file;
  SplitDBPath(path, server, file);
  if (!server.isEmpty()) {
    db::InterruptedReplace cut;
    db::ReplaceState state = db::ReplaceState::None;
    try {
      ReadConnectIni();
      // Only looking: what the restore left is the database manager's to settle.
      state = db::findUnfinishedReplace(ReplaceJournalFolder(), JoinDBPath(server, file),
                                        {ConnectUser, ConnectPassword}, cut, false);
    } catch (const std::exception&) {
      state = db::ReplaceState::None;
    }
    const QString started = cut.started.isEmpty() ? QString() : QStringLiteral(" (начато %1)").arg(cut.started);
    if (state == db::ReplaceState::Running)
      return QStringLiteral("Базу данных «%1» сейчас восстанавливают из резервной копии на другом рабочем месте%2.\r\n\r\n"
                            "Войти в неё можно будет, когда восстановление закончится.")
          .arg(name, started);
    if (state == db::ReplaceState::Waiting && !cut.saved.isEmpty())
      return QStringLiteral("Восстановление базы данных «%1» из резервной копии было прервано%2, и база данных "
                            "осталась без данных.\r\n\r\nПрежнее содержимое базы данных сохранено на сервере в "
                            "файле\r\n%3\r\n\r\nЧтобы вернуть его, запустите Менеджер баз данных (кнопка «...» рядом "
                            "со списком баз данных), выберите в нём эту базу данных и выполните «Тест подключения»: "
                            "менеджер предложит вернуть прежнее содержимое или восстановить базу данных заново.")
          .arg(name, started, cut.saved);
  }
  if (!empty) return {};
  return QStringLiteral("База данных «%1» осталась без данных: по-видимому, её восстановление из резервной копии "
                        "было прервано, и она закрыта для работы.\r\n\r\nВосстановите базу данных из последней "
                        "резервной копии в Менеджере баз данных.\r\n\r\n%2")
      .arg(name, path);
}

}  // namespace

QString TfmAccess::HelpText() {
  return QStringLiteral(
      "<b>Вход в программу</b><br>"
      "Выберите базу данных, пользователя и введите пароль.<br>"
      "Базы данных, к которым не удалось подключиться, отмечены словом <b>[недоступна]</b>.<br>"
      "Войти можно только в базу данных той версии, с которой работает программа; базу данных "
      "более ранней версии обновляют в Менеджере баз данных.<br>"
      "Кнопка рядом со списком баз данных запускает Менеджер баз данных: в нем ведут список баз "
      "данных, добавляют новые базы, делают резервные копии и обновляют структуру.<br>"
      "Пользователь, который уже работает с программой на другом компьютере, войти не может. "
      "После сбоя программы пользователь разблокируется автоматически через минуту.");
}

TfmAccess::TfmAccess(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmAccess"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Вход в программу"));
  SetObjectTag(this, kPlace);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The header: the product and its version beside the logo.
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("pnHeader"));
  header->setAutoFillBackground(true);
  QPalette hp = header->palette();
  hp.setColor(QPalette::Window, Qt::white);
  hp.setColor(QPalette::WindowText, Qt::black);
  header->setPalette(hp);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 10, 12, 10);
  imLogo = new QLabel(header);
  imLogo->setObjectName(QStringLiteral("imLogo"));
  const QPixmap logo(QStringLiteral(":/LOGO"));
  if (!logo.isNull()) imLogo->setPixmap(logo);
  imLogo->setVisible(!logo.isNull());
  headerRow->addWidget(imLogo);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  lbProduct = new QLabel(ProductName, header);
  lbProduct->setObjectName(QStringLiteral("lbProduct"));
  QFont big = lbProduct->font();
  big.setPointSizeF(big.pointSizeF() * 1.8);
  big.setBold(true);
  lbProduct->setFont(big);
  titles->addWidget(lbProduct);
  lbVersion = new QLabel(header);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->setTextFormat(Qt::RichText);
  lbVersion->setText(QStringLiteral("версия ") + GetVersionText().toHtmlEscaped());
  lbVersion->setIndent(9);
  titles->addWidget(lbVersion);
  headerRow->addLayout(titles, 1);
  layout->addWidget(header);

  auto* body = new QWidget(this);
  auto* form = new QFormLayout(body);
  form->setContentsMargins(12, 12, 12, 12);
  form->setVerticalSpacing(8);

  auto* dbRow = new QHBoxLayout;
  cbDatabase = new QComboBox(body);
  cbDatabase->setObjectName(QStringLiteral("cbDatabase"));
  cbDatabase->setMinimumWidth(300);
  cbDatabase->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  btDatabaseManager = new QToolButton(body);
  btDatabaseManager->setObjectName(QStringLiteral("btDatabaseManager"));
  btDatabaseManager->setText(QStringLiteral("..."));
  btDatabaseManager->setToolTip(QStringLiteral("Менеджер баз данных"));
  dbRow->addWidget(cbDatabase, 1);
  dbRow->addWidget(btDatabaseManager);
  form->addRow(QStringLiteral("База данных"), dbRow);

  cbWorker = new QComboBox(body);
  cbWorker->setObjectName(QStringLiteral("cbWorker"));
  cbWorker->setEnabled(false);
  form->addRow(QStringLiteral("Пользователь"), cbWorker);

  edPassword = new QLineEdit(body);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setMaxLength(32);
  edPassword->setEnabled(false);
  form->addRow(QStringLiteral("Пароль"), edPassword);
  layout->addWidget(body);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setText(QStringLiteral("Вход"));
  frFormOK1->actFormOK->setToolTip(QStringLiteral("Вход"));
  frFormOK1->actFormOK->setEnabled(false);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  frFormOK1->setOKHandler([this] { actOKExecute(); });
  frFormOK1->setHelpHandler([] { ShowHelpText(HelpText()); });
  layout->addWidget(frFormOK1);

  // Has no effect of its own: running it lets the rights hook decide whether the chosen user
  // may log in at all.
  actLogIn = new QAction(QStringLiteral("Вход"), this);
  actLogIn->setObjectName(QStringLiteral("actLogIn"));
  SetObjectTag(actLogIn, 101);

  SetObjectTag(cbDatabase, 0);
  SetObjectTag(cbWorker, 0);

  Timer1.setInterval(500);
  Timer1.setSingleShot(false);
  connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

  connect(cbDatabase, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { cbDatabaseChange(); }); });
  connect(cbWorker, &QComboBox::currentIndexChanged, this, [this] { cbWorkerChange(); });
  connect(btDatabaseManager, &QToolButton::clicked, this, [this] { Guarded([this] { btDatabaseManagerClick(); }); });
}

void TfmAccess::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (formShown_) return;
  // Centred across, and a little above the middle: the top at three quarters of the centred
  // position.
  if (const QScreen* s = screen()) {
    const QRect g = s->geometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + qRound(0.75 * (g.height() / 2.0 - height() / 2.0)));
  }
  QMetaObject::invokeMethod(this, [this] { Guarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TfmAccess::FormShow() {
  if (formShown_) return;
  formShown_ = true;

  if (!LoadDatabases()) {
    if (EndingRequested()) return;
    if (ending_) {
      endRun();
      return;
    }
    ShowError(QStringLiteral("Ошибка создания списка баз данных"));
  }

  if (cbDatabase->count() > 0) {
    int index = RegistryRead(storageKey(), QStringLiteral("cbDatabase.Tag"), 0).toInt();
    if (index < 0 || index >= cbDatabase->count()) index = 0;
    {
      const QSignalBlocker block(cbDatabase);
      cbDatabase->setCurrentIndex(index);
    }
    // Selecting the item the chooser already shows would not count as a change.
    cbDatabaseChange();
  }
  QCoreApplication::processEvents();
  const int workerID = RegistryRead(storageKey(), QStringLiteral("cbWorker.Tag"), 0).toInt();
  const int workerIndex = IndexOfObjectID(cbWorker, workerID);
  if (workerID != 0 && workerIndex >= 0) cbWorker->setCurrentIndex(workerIndex);

  if (AutoLoginMode) {
    QCoreApplication::processEvents();
    Timer1.start();
  }
}

bool TfmAccess::LoadDatabases() {
  TdmMain& m = dm();
  {
    const QSignalBlocker block(cbDatabase);
    cbDatabase->clear();
  }
  paths_.clear();

  if (!QFileInfo::exists(DatabasesFileName())) {
    if (AskYesCancel(QStringLiteral("Отсутствует информация по базам данных.\r\n\r\nЗапустить Менеджер баз данных?"),
                     MsgKind::Warning))
      ending_ = startManager();
    return false;
  }

  DatabaseList list;
  try {
    list = ReadDatabaseList(DatabasesFileName());
  } catch (const DatabaseListTooLarge& e) {
    ShowError(QStringLiteral("Ошибка чтения из файла databases.txt. \rФайл слишком велик.\r\r") + ExceptionText(e));
    return false;
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка чтения из файла databases.txt. \rФайл занят или поврежден.\r\r") +
              ExceptionText(e));
    return false;
  }

  for (const DatabaseEntry& entry : list) {
    if (EndingRequested()) return false;  // told to end: the probes would only keep it waiting
    m.Disconnect();
    paths_ << entry.path;
    const int index = static_cast<int>(paths_.size()) - 1;
    QString caption = entry.name;
    try {
      m.dbMainTag = 1;  // only looking: none of the after-connect work
      m.SetDBPath(entry.path);
      m.Connect();
      m.Disconnect();
    } catch (const std::exception&) {
      caption = kUnreachable + entry.name;
    }
    const QSignalBlocker block(cbDatabase);
    cbDatabase->addItem(caption, index);
  }

  if (list.isEmpty()) {
    if (AskYesCancel(QStringLiteral("Список баз данных пуст.\r\n\r\nЗапустить Менеджер баз данных?")))
      ending_ = startManager();
    return false;
  }
  return true;
}

void TfmAccess::cbDatabaseChange() {
  TdmMain& m = dm();
  const int item = cbDatabase->currentIndex();
  SetObjectTag(cbDatabase, item);

  bool connected = false;
  const QString path = item >= 0 ? paths_.value(cbDatabase->itemData(item).toInt()) : QString();
  if (item >= 0) {
    try {
      m.Disconnect();
      m.SetDBPath(path);
      m.dbMainTag = 1;  // the structure may be of another version: no after-connect work
      m.Connect();
      connected = true;
    } catch (const std::exception& e) {
      connected = false;
      // An empty list of users alone does not say why: a refused login ("connect.ini"), a
      // missing file and a stopped server each need something else done.
      // A server that answered and refused the database (in maintenance, or a file a failed
      // restore left unreadable) may say why on its disk.
      const auto* refused = dynamic_cast<const db::Error*>(&e);
      const QString cut = refused && answered(*refused)
                              ? cutRestoreText(m, shownName(cbDatabase->currentText()), path, false)
                              : QString();
      ShowError(cut.isEmpty() ? ConnectErrorText(path, e) : cut);
    }
    cbDatabase->setToolTip(path);
  }

  IdStrings users;
  QString noUsers;
  if (connected) {
    try {
      if (m.FieldExists(QStringLiteral("WORKERS"), QStringLiteral("IS_ENABLED"))) {
        users = m.GetLookupList(QStringLiteral("WORKERS"), QStringLiteral("NAME"), false);
        if (users.count() == 0) noUsers = noEnabledUsersText(cbDatabase->currentText());
      } else {
        noUsers = notOursText(m, cbDatabase->currentText(), path);
      }
    } catch (const std::exception&) {
      users = IdStrings();  // the list builder has told the user
    }
  }

  if (users.count() == 0 && connected) {
    // A database a restore in place left without its rows has no users either: that is not
    // what to tell.
    const QString cut = cutRestoreText(m, shownName(cbDatabase->currentText()), path, true);
    if (!cut.isEmpty()) {
      noUsers = cut;
      // The database admits one attachment until it has its content: this one would keep the
      // database manager from giving it back.
      m.Disconnect();
    }
  }
  if (users.count() == 0) {
    clearUsers();
    // An empty list with a disabled "Вход" alone does not say that the database is not one to log
    // in to.
    if (!noUsers.isEmpty()) ShowError(noUsers);
    return;
  }
  {
    const QSignalBlocker block(cbWorker);
    cbWorker->clear();
    for (int i = 0; i < users.count(); ++i) cbWorker->addItem(users.strings[i], users.ids[i]);
    cbWorker->setCurrentIndex(0);
  }
  cbWorker->setEnabled(true);
  cbWorkerChange();
  edPassword->clear();
  edPassword->setEnabled(true);
  frFormOK1->actFormOK->setEnabled(true);
}

void TfmAccess::clearUsers() {
  {
    const QSignalBlocker block(cbWorker);
    cbWorker->clear();
  }
  cbWorker->setEnabled(false);
  cbWorkerChange();
  edPassword->clear();
  edPassword->setEnabled(false);
  frFormOK1->actFormOK->setEnabled(false);
}

void TfmAccess::cbWorkerChange() {
  // At once, so that the rights hook already knows the user when "Вход" runs.
  const int id = GetComboItemID(cbWorker);
  CurrentUserID = id;
  SetObjectTag(cbWorker, id);
}

void TfmAccess::btDatabaseManagerClick() {
  if (!AskYesCancel(QStringLiteral("Запустить Менеджер баз данных?"))) return;
  if (startManager()) endRun();
}

bool TfmAccess::startManager() {
  if (StartDatabaseManager()) return true;
  // The user chose to leave for the manager; ending here without it would leave nothing open.
  ShowError(QStringLiteral("Не удалось запустить Менеджер баз данных"));
  return false;
}

void TfmAccess::endRun() {
  Timer1.stop();
  frFormOK1->actFormCancelExecute();
}

void TfmAccess::Timer1Timer() {
  Timer1.stop();
  cbWorker->setCurrentText(kAdministrator);
  actOKExecute();
}

void TfmAccess::actOKExecute() {
  // The dialog's Tag doubles as its answer; during the login it is the place the rights hook
  // tests "Вход" against.
  SetObjectTag(this, kPlace);
  if (!RunAction(actLogIn, [] {})) return;
  Guarded([this] { logIn(); });
}

void TfmAccess::logIn() {
  TdmMain& m = dm();
  if (cbDatabase->count() == 0 || cbWorker->count() == 0) return;

  int version = 0;
  try {
    version = GetSQLInt(QStringLiteral("select db_version from options"));
  } catch (const std::exception&) {
    version = 0;  // no OPTIONS or no DB_VERSION: some far older structure
  }
  if (version > dbupgrade::SchemaVersion)
    fail(QStringLiteral("Версия базы данных больше версии, с которой может\r\nработать данная версия программы.\r\n"
                        "Обновите программу."));
  if (version < dbupgrade::SchemaVersion)
    fail(QStringLiteral("Версия базы данных меньше версии, с которой может\r\nработать данная версия программы.\r\n"
                        "Обновите базу данных."));

  const int id = ObjectTag(cbWorker);
  if (id == 0 || cbWorker->currentText().isEmpty()) fail(QStringLiteral("Не указан пользователь"));
  const QString idText = QString::number(id);

  const QString typed = edPassword->text();
  const QString stored = GetSQLStr(QStringLiteral("SELECT PWD FROM WORKERS WHERE ID=") + idText);
  if (!CheckUserPassword(stored, typed)) {
    wrongPassword();
    return;
  }
  // A plain password of an earlier database gives way to the hashed form now that we know it.
  if (!IsHashedPassword(stored))
    m.RunSQL(QStringLiteral("UPDATE WORKERS SET PWD=") + SqlStr(HashUserPassword(typed)) +
                 QStringLiteral(" WHERE ID=") + idText,
             true);

  if (GetSQLInt(QStringLiteral("SELECT LOGGED_IN FROM WORKERS WHERE ID=") + idText) == 1) {
    // Heartbeats are written by the server's clock, but the other workstation judges ours
    // by it too: a wrong local clock is settled before going on.
    if (CheckClock && !CheckClock()) return;
    QVariant value;
    GetSQLValue(QStringLiteral("SELECT LAST_TIMESTAMP FROM WORKERS WHERE ID=") + idText, value);
    const QDateTime now = ServerNow();
    QDateTime last;
    if (VarToDateTime(value, last) && fmt::toDays(last) != 0) {
      const qint64 ms = last.msecsTo(now);
      const qint64 seconds = ms / 1000;
      if (ms >= 0 && seconds < LockLifetimeSeconds)
        fail(QStringLiteral("Указанный пользователь уже работает с программой,\r"
                            "либо произошла блокировка пользователя в результате\r"
                            "аппаратного или программного сбоя.\r"
                            "В случае сбоя автоматическая разблокировка произойдет\r"
                            "через ") +
             QString::number(LockLifetimeSeconds - seconds) + QStringLiteral(" сек."));
    }
  }

  m.RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=1 WHERE ID=") + idText);
  UnlockRecords(QStringLiteral("MAINBASE"), 0);
  CurrentDBName = cbDatabase->currentText();
  // Connecting again without the probe mark does the full after-connect work.
  m.Disconnect();
  m.Connect();
  frFormOK1->actFormOKExecute();
}

void TfmAccess::wrongPassword() {
  QPalette red = edPassword->palette();
  red.setColor(QPalette::Base, QColor(Qt::red));
  edPassword->setPalette(red);
  edPassword->repaint();
  QTimer::singleShot(333, edPassword, [e = edPassword] { e->setPalette(QPalette()); });
  edPassword->setFocus();
  edPassword->clear();
  if (failedAttempts_ < 3) {
    ++failedAttempts_;
    return;
  }
  fail(QStringLiteral("Неверный пароль"));
}

void TfmAccess::done(int result) {
  Timer1.stop();
  if (result != QDialog::Accepted) SetObjectTag(this, 0);
  RegistryWrite(storageKey(), QStringLiteral("cbDatabase.Tag"), ObjectTag(cbDatabase));
  RegistryWrite(storageKey(), QStringLiteral("cbWorker.Tag"), ObjectTag(cbWorker));
  QDialog::done(result);
}
