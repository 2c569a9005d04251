/*
 * Runs a desktop window that keeps a list of database connections and tests, creates, backs up,
 * restores and upgrades the selected one. Rows of the grid mirror list_ by index; edits stay in
 * memory until the window closes. The test, backup, restore and upgrade commands first pass
 * through settleInterruptedReplace, which deals with a server restore that was cut short, and go
 * on only when it returns true. Connection tests and upgrades use the shared dmMain module, while
 * attachment counts and file checks open connections of their own. Backups, restores and file
 * copies go through runLong, which moves them to a worker thread while a nested event loop keeps
 * the window alive.
 */
#include "dbupgrade/kv_db_manager.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_ending.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_schema.h"
#include "dbupgrade/kv_update.h"
#include "dbupgrade/kv_update_window.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/grid/grid_view.h"
#include "platform/grid/row_source.h"

namespace {

const QString kGbkFilter = QStringLiteral("Резервная копия БД Firebird (*.gbk)");
const QString kGdbFilter = QStringLiteral("База данных Firebird (*.gdb)");
const QString kAnyBackupFilter = QStringLiteral("Любые резервные копии(*.gdb;*.fdb;*.gbk)");

const QString kConnectError = QStringLiteral("Ошибка подключения к базе данных");
const QString kUpdateFailed = QStringLiteral("Ошибка обновления базы данных");
const QString kLocalOnly = QStringLiteral("Функция доступна только для локальных путей");
const QString kBackupFailed = QStringLiteral("Ошибка создания резервной копии");
const QString kRestoreFailed = QStringLiteral("Ошибка восстановления базы данных из резервной копии");
const QString kInUse = QStringLiteral(
    "База данных открыта на другом рабочем месте (подключений: %1).\r\n"
    "Восстановление возможно, только когда с базой данных никто не работает.");
// Appended when a restore lost the content or putting it back failed. The promise in the text is
// kept by settleInterruptedReplace, which finds the journal entry again before the next test,
// backup, restore or upgrade.
const QString kPutBackLater = QStringLiteral(
    "Менеджер баз данных снова предложит вернуть прежнее содержимое при следующей команде над этой базой данных, "
    "на этом или на любом другом рабочем месте.");
const QString kCopyInUse = QStringLiteral(
    "База данных открыта на другом рабочем месте (подключений: %1).\r\n"
    "Копия файла открытой базы данных может оказаться неполной:\r\n"
    "закройте программу на других рабочих местах или сохраните копию в файл *.gbk.");

// The replaceable file chooser lives in a function-local static, so it is constructed on first use
// whatever the order of other static objects. While it is empty, chooseFile falls back to the Qt
// dialog.
TfmDBManager::FileChooser& fileChooser() {
  static TfmDBManager::FileChooser chooser;
  return chooser;
}

// Returns an empty string when the dialog is cancelled, and the callers take that as the end of
// the command. The filter argument is an index into filters; one out of range leaves the dialog's
// own default selected.
QString chooseWithDialog(QWidget* parent, bool save, const QString& folder, const QString& proposed,
                         const QStringList& filters, int filter) {
  QFileDialog dialog(parent, save ? QStringLiteral("Резервная копия базы данных")
                                  : QStringLiteral("Восстановление из резервной копии"),
                     folder);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The filters keep their ";"-separated patterns; the dialog separates patterns by spaces and
  // would show no file for "(*.gdb;*.fdb;*.gbk)".
  QStringList patterns;
  for (const QString& f : filters) patterns << QString(f).replace(u';', u' ');
  dialog.setNameFilters(patterns);
  if (filter >= 0 && filter < patterns.size()) dialog.selectNameFilter(patterns[filter]);
  // A name typed without an extension gets .gbk, and actBackupExecute decides by the extension, so
  // such a name goes to the service backup and not to the file copy.
  if (save) dialog.setDefaultSuffix(QStringLiteral("gbk"));
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString chooseFile(QWidget* parent, bool save, const QString& folder, const QString& proposed,
                   const QStringList& filters, int filter) {
  return fileChooser() ? fileChooser()(parent, save, folder, proposed, filters, filter)
                       : chooseWithDialog(parent, save, folder, proposed, filters, filter);
}

// Reads the ini file again on each call, then copies the two globals into a value. The long
// commands call this on the window's thread before runLong and hand the copy to the worker, so the
// worker does not touch the globals.
db::ServiceCredentials credentials() {
  ReadConnectIni();
  return {ConnectUser, ConnectPassword};
}

// The connection string as the services take it: the file alone for the embedded engine.
QString serviceString(const QString& connectionString, bool& local, QString& file) {
  QString server;
  dmMain->SplitDBPath(connectionString, server, file);
  local = server.isEmpty();
  return JoinDBPath(server, file);
}

// A file beside `file` that is not visible as a database or backup while it is being written.
QString scratchBeside(const QString& file, const QString& suffix) {
  // The scratch file stays in the folder of the final file, so the closing rename does not cross
  // file systems and needs no second copy. For example /data/dilerix.gdb with the suffix .part
  // gives /data/.dilerix.gdb.part.
  const QFileInfo info(file);
  return info.absoluteDir().filePath(QStringLiteral(".") + info.fileName() + suffix);
}

// Uses std::rename because QFile::rename refuses a target that exists, while the POSIX call
// replaces it in one step: the target name holds either the old file or the complete new one.
// Callers that must not overwrite have to test for the target themselves just before. On failure
// error receives the system's text.
bool renameOver(const QString& from, const QString& to, QString& error) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

// The service's log: every line as the server gave it, in the Windows code page.
class ServiceLog {
 public:
  // Each run truncates the log of the run before. A log that cannot be opened does not stop the
  // backup or restore: open_ stays false and write drops the lines.
  explicit ServiceLog(const QString& name) : file_(GetAppDir() + u'/' + name) {
    open_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
  }
  void write(const QString& line) {
    if (open_) file_.write(cp1251::encodeLossy(line) + "\r\n");
  }
  QString fileName() const { return file_.fileName(); }
  void close() { file_.close(); }

 private:
  QFile file_;
  bool open_ = false;
};

// The probing connect of the data module: nothing of the after-connect work, and closed again
// however the caller leaves.
class Probe {
 public:
  // Takes over the one shared connection of dmMain, so whatever was connected before is closed,
  // and two probes must not overlap. The tag is set before Connect because it has to be in place
  // while the connect runs.
  explicit Probe(const QString& connectionString) {
    dmMain->Disconnect();
    dmMain->dbMainTag = 1;
    dmMain->SetDBPath(connectionString);
    dmMain->Connect();
  }
  // Exceptions are swallowed because this destructor may run while another exception is unwinding,
  // and a second one leaving it would terminate the program.
  ~Probe() {
    try {
      dmMain->Disconnect();
    } catch (...) {
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
};

int versionFromOld(const QString& text) {
  static const std::pair<const char*, int> table[] = {{"7.3.1.0", -1}, {"7.1.2.3", -2}, {"7.1.2.2", -3},
                                                      {"7.1.1.1", -4}, {"7.1.1.0", -5}, {"7.0.27.46", -6}};
  const QString v = OldVersionToDBVersion(text);
  for (const auto& [name, n] : table)
    if (v == QLatin1String(name)) return n;
  return -999;
}

// Asks the system table instead of trying a SELECT on OPTIONS, so a missing column or table is an
// answer of 0 and not an SQL error. The column name is pasted into the statement as it is, so pass
// literals only.
bool columnExists(db::Connection& c, const char* column) {
  return c
             .scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='OPTIONS' "
                                    "AND RDB$FIELD_NAME='%1'")
                         .arg(QLatin1String(column)))
             .toInt() > 0;
}

// The old column VERSIONQD is looked for first and wins if both exist. DB_VERSION is read as text
// and trimmed, so numeric and text columns both work: " 57 " gives 57, while null, empty or
// non-numeric text gives -999. With neither column the result is -1.
int versionOn(db::Connection& c) {
  if (columnExists(c, "VERSIONQD"))
    return versionFromOld(c.scalar(QStringLiteral("SELECT VERSIONQD FROM OPTIONS")).toString());
  if (columnExists(c, "DB_VERSION")) {
    bool ok = false;
    const int v = c.scalar(QStringLiteral("SELECT DB_VERSION FROM OPTIONS")).toString().trimmed().toInt(&ok);
    return ok ? v : -999;
  }
  return -1;
}

// A database file that is to replace the working one must be one of ours and must open.
void proveDatabaseFile(const QString& file, const db::ServiceCredentials& cred) {
  // Runs on the worker thread of restoreByCopy, so it uses a connection of its own and reports by
  // throwing. The count over RDB$RELATIONS makes the engine really read the file, and the version
  // columns then tell this program's databases from other Firebird files.
  db::Connection c;
  c.open({file, cred.user, cred.password});
  c.scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS"));
  if (!columnExists(c, "DB_VERSION") && !columnExists(c, "VERSIONQD"))
    throw db::Error(QStringLiteral("Файл %1 не является базой данных Дилерикса.").arg(file));
  // Closed before returning, because the caller goes on to rename this very file over the working
  // database.
  c.close();
}

// Throws when the database cannot be opened. Restores ignore that exception on purpose, since a
// broken database is a normal reason to restore. The credentials come as an argument so that the
// worker thread can call this without reading the ini file.
int attachmentsWith(const QString& connectionString, const db::ServiceCredentials& cred) {
  db::Connection c;
  c.open({connectionString, cred.user, cred.password});
  return dbupgrade::otherAttachments(c);
}

QString textOf(const std::exception& e) {
  if (const auto* dbe = dynamic_cast<const db::Error*>(&e)) return dbe->message();
  return QString::fromLocal8Bit(e.what());
}

}  // namespace

// ---- free functions

QString ProposeNewDatabasePath(const QString& appDir) {
  // Proposes one more than the highest number in use and does not refill gaps: with base0, base1,
  // base3 and base7x the answer is base4/dilerix.gdb, as "7x" is not a number. Plain files count
  // as well as folders, so the proposed folder name does not collide with a file. With no numbered
  // entry above zero the answer is base1.
  int highest = 0;
  static const QRegularExpression number(QStringLiteral("^[+-]?\\d+$"));
  const QDir dir(appDir);
  for (const QString& entry : dir.entryList({QStringLiteral("base*")}, QDir::AllEntries | QDir::NoDotAndDotDot)) {
    const QString rest = entry.mid(4);
    if (!number.match(rest).hasMatch()) continue;
    bool ok = false;
    // A run of digits too large for an int passes the pattern but fails here, and ok then keeps it
    // from counting.
    const int k = rest.toInt(&ok);
    if (ok && k > highest) highest = k;
  }
  return appDir + QStringLiteral("/base") + QString::number(highest + 1) + QStringLiteral("/dilerix.gdb");
}

QString ProposeBackupName(const QString& connectionString, const QDateTime& now) {
  // The file name of the database, whichever separator its path has and whatever the server.
  QString path = connectionString;
  if (DBPathKind(connectionString) == 0) path = connectionString.mid(connectionString.indexOf(u':') + 1);
  // With no separator in the path both searches give -1, cut is -1 and mid(0) takes the whole
  // string. Both separators are tried because the path may belong to a server with another system
  // than this machine.
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  QString name = path.mid(cut + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only the last extension goes, so shop.v2.gdb becomes shop.v2. A dot in first place is kept,
  // otherwise a name such as .gdb would be cut to nothing.
  if (dot > 0) name.truncate(dot);
  if (name.trimmed().isEmpty()) name = QStringLiteral("dilerix");
  // The time is written with hyphens because a colon is not allowed in Windows file names. Seconds
  // are included, so two backups made within one minute get different names.
  return name + u' ' + now.toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")) + QStringLiteral(".gbk");
}

// Opens its own connection and leaves dmMain alone. A failed open is thrown to the caller, whereas
// TfmDBManager::GetDatabaseVersion shows the error and returns -1.
int DatabaseVersionOf(const QString& connectionString) {
  const db::ServiceCredentials cred = credentials();
  db::Connection c;
  c.open({connectionString, cred.user, cred.password});
  return versionOn(c);
}

int DatabaseAttachments(const QString& connectionString) { return attachmentsWith(connectionString, credentials()); }

// ---- the window

void TfmDBManager::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

QString TfmDBManager::HelpText() {
  return QStringLiteral(
      "<b>Менеджер баз данных</b><br>"
      "Список баз данных, с которыми работает программа на этом рабочем месте.<br>"
      "<b>Тест подключения</b> проверяет, открывается ли база данных, и показывает версию ее структуры.<br>"
      "<b>Добавить</b> создает новую базу данных из шаблона <b>base0/dilerix.gdb</b>; после добавления "
      "базу данных нужно обновить (<b>Сервис - Обновить до последней версии</b>).<br>"
      "<b>Подключить</b> добавляет в список существующую базу данных, <b>Изменить</b> и <b>Удалить</b> "
      "меняют список; файл базы данных при удалении из списка остается на диске.<br>"
      "<b>Резервировать</b> сохраняет резервную копию: в файл *.gbk через сервер Firebird, для локальной "
      "базы данных также копией файла. Для базы данных на сервере путь к файлу *.gbk — путь на сервере.<br>"
      "<b>Восстановить</b> заменяет базу данных резервной копией; база данных заменяется только после того, "
      "как копия восстановлена и открывается, и только когда с базой данных никто не работает. Прежнее "
      "содержимое базы данных на сервере сохраняется рядом с ней в файле *.before-restore.*.gbk; если "
      "восстановление было прервано, менеджер на любом рабочем месте при следующей команде над этой базой "
      "данных предложит вернуть прежнее содержимое.<br>"
      "Путь до базы данных на сервере: имя или адрес сервера, двоеточие и путь к файлу на сервере, "
      "например <b>server:/var/lib/firebird/3.0/data/dilerix.gdb</b>.");
}

// The order of the steps matters: the menus need the actions, reloadGrid at the end needs the
// grid, and buildVersionMenu needs miVersions. The list is read last, when there is a grid to show
// it in.
TfmDBManager::TfmDBManager(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("fmDBManager"));
  // Closing only hides the window; whoever created it still owns the object and decides when it is
  // deleted.
  setAttribute(Qt::WA_DeleteOnClose, false);

  actTest = MakeAction(this, "actTest", QStringLiteral("Тест подключения"), 0);
  actTest->setToolTip(QStringLiteral("Проверка подключения к базе данных"));
  actCreate = MakeAction(this, "actCreate", QStringLiteral("Добавить"), 0);
  actCreate->setToolTip(QStringLiteral("Добавить новую пустую базу данных"));
  actUse = MakeAction(this, "actUse", QStringLiteral("Подключить"), 0);
  actUse->setToolTip(QStringLiteral("Подключить существующую базу данных"));
  actEdit = MakeAction(this, "actEdit", QStringLiteral("Изменить"), 0);
  actEdit->setToolTip(QStringLiteral("Изменить название, путь до базы данных"));
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 0);
  actDel->setToolTip(QStringLiteral("Удалить базу данных из списка"));
  actBackup = MakeAction(this, "actBackup", QStringLiteral("Резервировать..."), 0);
  actBackup->setToolTip(QStringLiteral("Резервировать базу данных"));
  actRestore = MakeAction(this, "actRestore", QStringLiteral("Восстановить..."), 0);
  actRestore->setToolTip(QStringLiteral("Восстановить базу данных из резервной копии"));
  actFind = MakeAction(this, "actFind", QStringLiteral("Найти на диске"), 0);
  actFind->setToolTip(QStringLiteral("Найти на диске"));
  actUpdate = MakeAction(this, "actUpdate", QStringLiteral("Обновить до последней версии"), 0);
  actUpdate->setToolTip(QStringLiteral("Обновить базу данных до последней версии"));
  actHelp = MakeAction(this, "actHelp", QStringLiteral("О программе"), 0, QKeySequence(Qt::Key_F1));
  for (QAction* a : {actTest, actCreate, actUse, actEdit, actDel, actBackup, actRestore, actFind, actUpdate})
    a->setStatusTip(a->toolTip());

  ConnectAction(actTest, [this] { actTestExecute(); });
  ConnectAction(actCreate, [this] { actCreateExecute(); });
  ConnectAction(actUse, [this] { actUseExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actBackup, [this] { actBackupExecute(); });
  ConnectAction(actRestore, [this] { actRestoreExecute(); });
  ConnectAction(actFind, [this] { actFindExecute(); });
  ConnectAction(actUpdate, [this] { updateToLatest(); });
  ConnectAction(actHelp, [] { ShowHelpText(HelpText()); });

  miActions = menuBar()->addMenu(QStringLiteral("Действия"));
  miActions->addAction(actTest);
  miActions->addSeparator();
  miActions->addActions({actCreate, actUse, actEdit, actDel});
  miActions->addSeparator();
  miActions->addActions({actBackup, actRestore});
  miActions->addSeparator();
  miActions->addAction(actFind);
  miService = menuBar()->addMenu(QStringLiteral("Сервис"));
  miService->addAction(actUpdate);
  miVersions = miService->addMenu(QStringLiteral("Обновить до версии..."));
  miVersions->setObjectName(QStringLiteral("miVersions"));
  miHelp = menuBar()->addMenu(QStringLiteral("Справка"));
  miHelp->addAction(actHelp);

  pmGrid = new QMenu(this);
  pmGrid->addAction(actTest);
  pmGrid->addSeparator();
  pmGrid->addActions({actCreate, actUse, actEdit, actDel});
  pmGrid->addSeparator();
  pmGrid->addActions({actBackup, actRestore, actFind});
  pmGrid->addSeparator();
  pmGrid->addAction(actUpdate);

  gtvDB = new grid::GridView(this);
  gtvDB->setObjectName(QStringLiteral("gtvDB"));
  gtvDB->setColumns({QStringLiteral("NAME"), QStringLiteral("PATH")});
  gtvDB->setCaptionFunction([](const QString& column) {
    return column.compare(QLatin1String("NAME"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Имя")
                                                                           : QStringLiteral("Путь");
  });
  gtvDB->setAutoWidth(true);
  // The list is written back in its own order: the rows stay as the file has them.
  gtvDB->view()->header()->setSectionsClickable(false);
  gtvDB->view()->header()->setSectionsMovable(false);
  gtvDB->view()->header()->setContextMenuPolicy(Qt::NoContextMenu);
  gtvDB->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gtvDB->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrid->popup(gtvDB->view()->viewport()->mapToGlobal(p)); });
  // Double click or Enter on a row edits it. runLong disables actEdit, so the row of a database
  // that is being copied or restored cannot be changed this way.
  connect(gtvDB, &grid::GridView::rowActivated, this, [this](int) {
    if (actEdit->isEnabled()) actEdit->trigger();
  });
  setCentralWidget(gtvDB);

  lbWork = new QLabel(this);
  lbWork->setObjectName(QStringLiteral("lbWork"));
  pbWork = new QProgressBar(this);
  pbWork->setObjectName(QStringLiteral("pbWork"));
  // A range from 0 to 0 makes Qt show a moving busy bar without a percentage, since the long
  // commands report lines of text and no amount done.
  pbWork->setRange(0, 0);
  pbWork->setMaximumWidth(160);
  pbWork->hide();
  statusBar()->addWidget(lbWork, 1);
  statusBar()->addPermanentWidget(pbWork);

  resize(640, 400);

  // A missing list leaves the grid empty: the manager is where it gets made. A list that is there
  // but cannot be read is left as it is, and closing the manager does not write over it.
  try {
    if (QFileInfo::exists(DatabasesFileName())) list_ = ReadDatabaseList();
  } catch (const std::exception& e) {
    list_.clear();
    // While this flag is set saveList returns at once, so the unreadable file survives, and
    // databases added during this session are not written either.
    listUnreadable_ = true;
    ShowError(ExceptionText(e) + QStringLiteral("\r\n\r\nСписок баз данных не будет сохранен при выходе."));
  }
  reloadGrid(0);
  buildVersionMenu();
}

// Lets go of the row source while the window is still whole; the grid itself is a child widget and
// is deleted later by the base class.
TfmDBManager::~TfmDBManager() { gtvDB->setSource({}); }

// Groups the versions by ten to keep the menus short. If SchemaVersion were 23, the submenus would
// be 0 to 9, 10 to 19 and 20 to 23; if it were 20, the last group would hold one version, which
// goes straight into miVersions. The actions are also gathered in versionActions so that runLong
// can disable them together with the window's own.
void TfmDBManager::buildVersionMenu() {
  miVersions->clear();
  versionActions.clear();
  for (int first = 0; first <= dbupgrade::SchemaVersion; first += 10) {
    const int last = std::min(first + 9, dbupgrade::SchemaVersion);
    QMenu* group = miVersions;
    if (last > first)
      group = miVersions->addMenu(QStringLiteral("2004.%1 - 2004.%2").arg(first).arg(last));
    for (int n = first; n <= last; ++n) {
      QAction* a = new QAction(QStringLiteral("2004.") + QString::number(n), this);
      a->setObjectName(QStringLiteral("actVersion%1").arg(n));
      a->setData(n);
      ConnectAction(a, [this, n] { versionExecute(n); });
      group->addAction(a);
      versionActions << a;
    }
  }
}

void TfmDBManager::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  setWindowTitle(QStringLiteral("Norvalis Дилерикс 2004 (") + GetVersionText() + QStringLiteral("/2004.") +
                 QString::number(dbupgrade::SchemaVersion) + QStringLiteral(") - менеджер баз данных"));
  if (!list_.isEmpty()) SelectRow(0);
  // A restore on a server that an earlier run left unfinished is undone before anything else.
  QTimer::singleShot(0, this, [this] { Guarded([this] { settleAllInterruptedReplaces(); }); });
}

void TfmDBManager::closeEvent(QCloseEvent* event) {
  // The worker thread holds the database: the window waits for it, unless the run has been told
  // to end; the list is kept then and the work is left to the engine.
  if (busy_ && !EndingRequested()) {
    event->ignore();
    return;
  }
  // Adding, editing and removing change only list_ and the grid; the file gets the changes here. A
  // failed write is shown to the user and does not keep the window open.
  saveList();
  QMainWindow::closeEvent(event);
}

void TfmDBManager::saveList() {
  if (listUnreadable_) return;
  try {
    WriteDatabaseList(list_);
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Ошибка сохранения информации по организациям\r\r") + ExceptionText(e));
  }
}

// Builds the rows anew in the order of list_, so a source row number is also an index into list_;
// SelectedRow depends on that. The wanted row is clamped: after the last of five rows (index 4) is
// removed, four remain and row 3 becomes current. Call this after each change of list_.
void TfmDBManager::reloadGrid(int current) {
  auto source = std::make_shared<grid::MemorySource>();
  source->addColumn(QStringLiteral("NAME"), db::FieldKind::Text);
  source->addColumn(QStringLiteral("PATH"), db::FieldKind::Text);
  for (const DatabaseEntry& e : list_) source->addRow({e.name, e.path});
  gtvDB->setSource(source);
  gtvDB->setVisibleColumns({QStringLiteral("NAME"), QStringLiteral("PATH")});
  if (!list_.isEmpty()) SelectRow(std::clamp(current, 0, int(list_.size()) - 1));
}

// Gives -1 when no row is current or the number does not fit list_, so callers need only one test
// before indexing.
int TfmDBManager::SelectedRow() const {
  const int row = gtvDB->currentSourceRow();
  return row >= 0 && row < list_.size() ? row : -1;
}

void TfmDBManager::SelectRow(int row) { gtvDB->setCurrentSourceRow(row); }

// The pointer goes into list_ and is good only until the list changes. Commands that show dialogs
// or run the nested event loop of runLong therefore copy the path first.
const DatabaseEntry* TfmDBManager::selected() const {
  const int row = SelectedRow();
  return row >= 0 ? &list_[row] : nullptr;
}

// ---- the list

void TfmDBManager::actCreateExecute() {
  QString name;
  QString path = QDir::toNativeSeparators(ProposeNewDatabasePath(GetAppDir()));
  if (!EditDBPath(false, name, path)) return;
  // A kind of 3 is what this window treats as a local path throughout; only then can the file be
  // reached directly with QFile.
  if (DBPathKind(path) != 3) {
    ShowError(QStringLiteral("Базу данных можно создать только локально"));
    return;
  }
  // Copying the template over a file of that name would wipe the database it may hold.
  if (QFileInfo::exists(path)) {
    ShowError(QStringLiteral("Файл %1 уже существует.\r\n\r\nУкажите для новой базы данных другой файл.").arg(path));
    return;
  }
  const QString failed = QStringLiteral(
      "Ошибка создания базы данных.\r\nПроверьте путь до базы данных и настройки\r\nбезопасности для рабочей "
      "папки Дилерикса.");
  const QFileInfo target(path);
  const QString folder = target.absolutePath();
  // mkdir creates one level only, so the parent of the chosen folder has to exist. That is the
  // case for the proposed path, whose parent is the program folder.
  if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
    ShowError(failed);
    return;
  }
  const QString scratch = scratchBeside(path, QStringLiteral(".new"));
  // QFile::copy does not overwrite, so a scratch file left by an interrupted attempt would make
  // each later attempt fail.
  QFile::remove(scratch);
  QString why;
  // The conditions run in order and stop at the first failure. Permissions are set because
  // QFile::copy carries over those of the template, which may be read-only. The target is tested
  // again because it may have appeared since the first test, and renameOver could replace it.
  if (!QFile::copy(GetAppDir() + QStringLiteral("/base0/dilerix.gdb"), scratch) ||
      !QFile::setPermissions(scratch, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup) ||
      QFileInfo::exists(path) || !renameOver(scratch, path, why)) {
    QFile::remove(scratch);
    ShowError(failed);
    return;
  }
  list_.append({name, path});
  reloadGrid(int(list_.size()) - 1);
}

void TfmDBManager::actUseExecute() {
  QString name, path;
  if (!EditDBPath(false, name, path)) return;
  list_.append({name, path});
  reloadGrid(int(list_.size()) - 1);
}

void TfmDBManager::actEditExecute() {
  const int row = SelectedRow();
  if (row < 0) return;
  QString name = list_[row].name, path = list_[row].path;
  if (!EditDBPath(true, name, path)) return;
  list_[row] = {name, path};
  reloadGrid(row);
}

void TfmDBManager::actDelExecute() {
  const int row = SelectedRow();
  if (row < 0) return;
  if (!AskYesNo(QStringLiteral("Удалить выбранную базу данных из списка?"))) return;
  list_.removeAt(row);
  reloadGrid(row);
}

void TfmDBManager::actFindExecute() {
  const DatabaseEntry* e = selected();
  if (!e) return;
  if (DBPathKind(e->path) != 3) {
    ShowWarning(kLocalOnly);
    return;
  }
  OpenInExplorer(QFileInfo(e->path).absolutePath());
}

// ---- connection test and versions

void TfmDBManager::actTestExecute() {
  const DatabaseEntry* e = selected();
  if (!e) return;
  if (!settleInterruptedReplace(e->path)) return;
  try {
    Probe probe(e->path);
    QString version;
    // Stays true for a database with the old VERSIONQD column, as that numbering is older than any
    // 2004 version. Only a DB_VERSION equal to SchemaVersion clears it; a lower, higher or
    // unreadable number keeps it set.
    bool needUpdate = true;
    dbupgrade::UpgradeNote note;
    if (dbupgrade::readUpgradeNote(dmMain->dbMain, note)) {
      ShowWarning(QStringLiteral("Тест пройден.\r\nОбновление базы данных с версии %1 было прервано.\r\n\r\n"
                                 "Требуется обновление: база данных будет восстановлена из резервной копии\r\n%2\r\n"
                                 "и обновлена заново.")
                      .arg(note.from, note.backup));
      return;
    }
    if (dmMain->FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("VERSIONQD"))) {
      version = GetSQLStr(QStringLiteral("SELECT VERSIONQD FROM OPTIONS"));
    } else if (dmMain->FieldExists(QStringLiteral("OPTIONS"), QStringLiteral("DB_VERSION"))) {
      QVariant v;
      GetSQLValue(QStringLiteral("SELECT DB_VERSION FROM OPTIONS"), v);
      version = QStringLiteral("2004.") + v.toString();
      bool ok = false;
      const int n = v.toString().trimmed().toInt(&ok);
      needUpdate = !ok || n != dbupgrade::SchemaVersion;
    } else {
      ShowError(QStringLiteral("Неизвестная база данных"));
      return;
    }
    const QString text = QStringLiteral("Тест пройден.\r\nВерсия базы данных: ") + version + QStringLiteral(".\r\n\r\n");
    if (needUpdate)
      ShowWarning(text + QStringLiteral("Требуется обновление."));
    else
      ShowInfo(text + QStringLiteral("Обновление не требуется."));
  } catch (const std::exception& ex) {
    ShowError(kConnectError + QStringLiteral("\r\n\r\n") + ExceptionText(ex) +
              QStringLiteral("\r\n\r\nПроверьте правильность пути"));
  }
}

std::optional<int> TfmDBManager::readVersion(const QString& connectionString) {
  bool interrupted = false;
  return readVersion(connectionString, interrupted);
}

// Shows the error itself and returns nullopt when the connect or the query fails, so callers just
// stop. An optional is needed because -1 is also the number of a real old version. interrupted is
// cleared first and is therefore defined on failure too.
std::optional<int> TfmDBManager::readVersion(const QString& connectionString, bool& interrupted) {
  interrupted = false;
  try {
    Probe probe(connectionString);
    dbupgrade::UpgradeNote note;
    interrupted = dbupgrade::readUpgradeNote(dmMain->dbMain, note);
    return versionOn(dmMain->dbMain);
  } catch (const std::exception& ex) {
    ShowError(kConnectError + QStringLiteral("\r\n\r\n") + ExceptionText(ex) +
              QStringLiteral("\r\n\r\nПроверьте правильность пути"));
    return std::nullopt;
  }
}

// A failed connect and version -1 look the same in this result; code that must tell them apart
// calls readVersion.
int TfmDBManager::GetDatabaseVersion(const QString& connectionString) {
  return readVersion(connectionString).value_or(-1);
}

// The common start of both upgrade commands. nullopt means nothing is selected, an interrupted
// restore is still unsettled, or the database did not open. The order matters: a database emptied
// by a cut-off restore must get its content back before its version means anything.
std::optional<int> TfmDBManager::versionForUpgrade(bool& interrupted) {
  const DatabaseEntry* e = selected();
  if (!e || !settleInterruptedReplace(e->path)) return std::nullopt;
  return readVersion(e->path, interrupted);
}

void TfmDBManager::versionExecute(int n) {
  // A database that did not open has nothing to upgrade: the error has been shown.
  bool interrupted = false;
  const std::optional<int> version = versionForUpgrade(interrupted);
  if (!version) return;
  // Its version says nothing while an upgrade was cut short: the upgrade starts over from the
  // backup made before it.
  if (interrupted) {
    if (AskYesCancel(QStringLiteral("Обновление базы данных было прервано; она будет восстановлена из резервной копии, "
                                    "сделанной перед ним.\r\n\r\nОбновить до версии 2004.") +
                     QString::number(n) + u'?'))
      UpdateDatabase(n);
    return;
  }
  // Has to come before the comparisons: -999 is less than any n and would otherwise fall through
  // to the upgrade question. The rest then sorts itself: for a database at 40, choosing 40 or 35
  // is refused with a message and 45 asks for confirmation.
  if (*version == -999) {
    ShowWarning(QStringLiteral("Обновление не выполнено.\r\n\r\nВозможные причины:\r\n  - база данных не от программы "
                               "Дилерикс\r\n  - версия базы данных до 7.1.0.0"));
    return;
  }
  if (*version == n) {
    ShowInfo(QStringLiteral("База данных не обновлена.\r\n\r\nВерсия базы данных совпадает с версией обновления."));
    return;
  }
  if (*version > n) {
    ShowWarning(QStringLiteral("База данных не обновлена.\r\n\r\nВерсия обновления меньше версии базы данных."));
    return;
  }
  if (AskYesCancel(QStringLiteral("Обновить до версии 2004.") + QString::number(n) + u'?')) UpdateDatabase(n);
}

void TfmDBManager::updateToLatest() {
  // A database that is current already is told so, not passed over in silence.
  bool interrupted = false;
  const std::optional<int> version = versionForUpgrade(interrupted);
  if (!version) return;
  if (!interrupted && *version == dbupgrade::SchemaVersion) {
    ShowInfo(QStringLiteral("База данных не обновлена.\r\n\r\nВерсия базы данных 2004.%1 — последняя, обновление "
                            "не требуется.")
                 .arg(dbupgrade::SchemaVersion));
    return;
  }
  UpdateDatabase(999);
}

// The shared connection is dropped before the upgrade, so that the manager itself does not hold
// the database, and again afterwards whatever happened. Errors of the second disconnect are
// swallowed so that they do not hide the upgrade's own failure, which is shown last.
void TfmDBManager::UpdateDatabase(int target) {
  const DatabaseEntry* e = selected();
  if (!e) return;
  const QString path = e->path;
  QString failure;
  try {
    dmMain->Disconnect();
    if (!dbupgrade::CheckAndUpdate(path, target)) failure = kUpdateFailed;
  } catch (const std::exception& ex) {
    failure = kUpdateFailed + QStringLiteral("\r\n\r\n") + ExceptionText(ex);
  }
  try {
    dmMain->Disconnect();
  } catch (...) {
  }
  if (!failure.isEmpty()) ShowError(failure);
}

// ---- long work

void TfmDBManager::showWorkLine(const QString& line) {
  const QString text = line.trimmed();
  if (!text.isEmpty()) lbWork->setText(text);
}

// Blocks the caller until work has ended, yet keeps painting and handling events. work runs on
// another thread and must not touch widgets; it may capture the caller's locals by reference,
// because the thread is joined before this returns. An exception from work comes out here as if it
// had been called directly.
void TfmDBManager::runLong(const QString& what, const std::function<void()>& work) {
  busy_ = true;
  const QList<QAction*> all = actions() + versionActions;
  // Only actions that were enabled are remembered and switched back on later, so one that was
  // disabled for another reason stays disabled. With the commands off, a second long run cannot be
  // started from the nested event loop.
  QList<QAction*> enabled;
  for (QAction* a : all)
    if (a->isEnabled()) {
      enabled << a;
      a->setEnabled(false);
    }
  lbWork->setText(what);
  pbWork->show();

  std::exception_ptr error;
  QEventLoop loop;
  // A signal leaves the work to the engine: the next run removes the copy it was writing.
  const QByteArray name = what.toUtf8();
  auto leavable = std::make_optional<LeavableWork>(name.constData());
  QThread* worker = QThread::create([&] {
    try {
      work();
    } catch (...) {
      // An exception that leaves a thread function would terminate the program, so it is stored
      // and thrown again at the end on the calling thread.
      error = std::current_exception();
    }
  });
  // Connected before start and queued, so that a very short job cannot be missed: quit is
  // delivered as an event inside exec, whereas a direct quit before exec began would have no
  // effect.
  connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  worker->start();
  loop.exec();
  // The loop can also end because the program is being told to stop. The worker then gets 200 ms
  // before LeaveWorkIfEnding is called. If that call returns, the wait below has no limit, because
  // the thread still refers to locals of this stack frame.
  if (EndingRequested() && !worker->wait(QDeadlineTimer(200))) LeaveWorkIfEnding(name.constData());
  worker->wait();
  delete worker;
  leavable.reset();

  pbWork->hide();
  lbWork->clear();
  // The window is put back in working order before the stored exception is thrown, so a failed job
  // leaves neither disabled commands nor a window that refuses to close.
  for (QAction* a : enabled) a->setEnabled(true);
  busy_ = false;
  if (error) std::rethrow_exception(error);
}

// ---- backup

void TfmDBManager::actBackupExecute() {
  const DatabaseEntry* e = selected();
  if (!e) return;
  const QString path = e->path;
  const bool local = DBPathKind(path) == 3;
  const QString folder = GetBackupDir();
  if (!QDir().mkpath(folder)) {
    ShowError(QStringLiteral("Не удается создать папку резервных копий\r\n") + folder);
    return;
  }
  QStringList filters{kGbkFilter};
  // A plain copy needs direct access to the file, so the *.gdb filter is offered for local
  // databases only.
  if (local) filters << kGdbFilter;
  // Done before a file is chosen, since a database that lost its content in a cut-off restore
  // would give a backup without data.
  if (!settleInterruptedReplace(path)) return;
  const QString proposed = ProposeBackupName(path, Clock::instance().now());
  const QString file = chooseFile(this, true, folder, proposed, filters, 0);
  if (file.isEmpty()) return;
  // The extension decides, not the filter picked in the dialog: copy.GBK goes to the service and
  // copy.gdb to the file copy. A *.gdb name for a database on a server is turned away inside
  // backupByCopy.
  if (QFileInfo(file).suffix().compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0)
    backupByService(path, file);
  else
    backupByCopy(path, file);
}

void TfmDBManager::backupByService(const QString& connectionString, const QString& file) {
  bool local = false;
  QString dbFile;
  const QString target = serviceString(connectionString, local, dbFile);
  const db::ServiceCredentials cred = credentials();
  ServiceLog log(QStringLiteral("backup_log.txt"));
  QPointer<TfmDBManager> self(this);
  db::ServiceResult r;
  runLong(QStringLiteral("Резервирование базы данных..."), [&] {
    r = db::backupDatabase(target, file, cred, [&](const QString& line) {
      log.write(line);
      // The callback runs during the worker's job, so the label is updated by a queued call. The
      // inner lambda copies line and self because it runs later, when the callback's own arguments
      // are gone; the QPointer is null by then if the window was destroyed.
      QMetaObject::invokeMethod(this, [self, line] {
        if (self) self->showWorkLine(line);
      }, Qt::QueuedConnection);
    });
  });
  // Closed after the worker has finished and before the user is offered the log, so that the
  // buffered last lines are in the file.
  log.close();
  if (!r.ok) {
    ShowError(kBackupFailed + QStringLiteral("\r\n\r\n") + r.error);
    return;
  }
  if (AskYesNo(QStringLiteral("Резервная копия сохранена в файл\r\n\r\n") + file +
               QStringLiteral("\r\n\r\nОткрыть файл протокола резервирования?")))
    Shell::instance().open(log.fileName());
}

void TfmDBManager::backupByCopy(const QString& connectionString, const QString& file) {
  // Tested here as well as in the file dialog, because any name without the .gbk extension leads
  // to this method, also for a database on a server.
  if (DBPathKind(connectionString) != 3) {
    ShowWarning(kLocalOnly);
    return;
  }
  if (QFileInfo::exists(file)) {
    ShowWarning(QStringLiteral("Указанный файл резервной копии уже существует.\r\nЕго перезапись приведет к полной "
                               "потере информации\r\nбазы данных, которая в нем хранится.\r\n\r\nКопирование базы "
                               "данных отменено."));
    return;
  }
  const QString source = connectionString;
  QString error;
  try {
    const int others = DatabaseAttachments(source);
    if (others > 0) {
      ShowError(kCopyInUse.arg(others));
      return;
    }
  } catch (const std::exception& ex) {
    error = ExceptionText(ex);  // a file that does not open is copied as it is
  }
  const QString writing = scratchBeside(file, QStringLiteral(".part"));
  // Removes what an interrupted copy left behind, as QFile::copy refuses a target that exists.
  QFile::remove(writing);
  bool ok = false;
  runLong(QStringLiteral("Копирование базы данных..."), [&] {
    QFile in(source);
    if (!in.exists()) {
      error = QStringLiteral("Файл %1 не найден").arg(source);
      return;
    }
    if (!QFile::copy(source, writing)) {
      error = QStringLiteral("Не удается записать файл %1").arg(file);
      return;
    }
    // Catches a copy that was cut short, and a source that changed its size in the meantime.
    // Nothing has the final name yet, so the partial copy is simply removed.
    if (QFileInfo(writing).size() != QFileInfo(source).size()) {
      error = QStringLiteral("Копия файла неполна");
      return;
    }
    QFile::setPermissions(writing, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    // The first test was made before a copy that may take minutes; a file that appeared since then
    // would be replaced by the rename.
    if (QFileInfo::exists(file)) {
      error = QStringLiteral("Файл %1 уже существует").arg(file);
      return;
    }
    ok = renameOver(writing, file, error);
  });
  if (!ok) {
    QFile::remove(writing);
    // Each failing step of the job sets its own text, so an error kept from the attachment check
    // does not show up here in its place.
    ShowError(kBackupFailed + (error.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + error));
    return;
  }
  ShowInfo(QStringLiteral("Резервная копия сохранена в файл \r\n\r\n") + file);
}

// ---- restore

void TfmDBManager::actRestoreExecute() {
  const DatabaseEntry* e = selected();
  if (!e) return;
  const QString path = e->path;
  if (!AskYesNo(QStringLiteral("Восстановление базы данных из резервной копии приведет\r\nк потере всей информации из "
                               "текущей базы данных,\r\nвведенной и/или измененной со времени создания резервной "
                               "копии.\r\n\r\nПродолжить восстановление базы данных из резервной копии?\r\n"),
                MsgKind::Warning))
    return;
  // With restoring set, the user may decline to put the old content back and still go on, because
  // the chosen backup will replace it anyway.
  if (!settleInterruptedReplace(path, true)) return;
  const bool local = DBPathKind(path) == 3;
  const QString folder = GetBackupDir();
  QDir().mkpath(folder);
  QStringList filters{QStringLiteral("Резервная копия БД Firebird (*.gbk)")};
  int filter = 0;
  if (local) {
    filters << QStringLiteral("База данных Firebird (*.gdb)") << kAnyBackupFilter;
    // Index 2 is the combined filter added just above, so a local restore starts by showing both
    // kinds of backup. On a server the list has one entry and the index stays 0.
    filter = 2;
  }
  const QString file = chooseFile(this, false, folder, {}, filters, filter);
  if (file.isEmpty()) return;
  if (QFileInfo(file).suffix().compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0)
    restoreByService(path, file);
  else
    restoreByCopy(path, file);
}

void TfmDBManager::restoreByService(const QString& connectionString, const QString& file) {
  bool local = false;
  QString dbFile;
  const QString target = serviceString(connectionString, local, dbFile);
  // Refused at once rather than after a long restore; the service asks again before the swap.
  try {
    const int others = DatabaseAttachments(target);
    if (others > 0) {
      ShowError(kRestoreFailed + QStringLiteral("\r\n\r\n") + kInUse.arg(others));
      return;
    }
  } catch (...) {
    // A database that does not open is what a restore is for.
  }
  const db::ServiceCredentials cred = credentials();
  ServiceLog log(QStringLiteral("restore_log.txt"));
  QPointer<TfmDBManager> self(this);
  db::RestoreOptions options;
  options.pageSize = 8192;
  options.buffers = 3000;
  options.replace = true;
  // The same folder is read by settleInterruptedReplace; a restore that is cut off can be found
  // and undone later only because both use it.
  options.journalFolder = ReplaceJournalFolder();
  options.onLine = [&](const QString& line) {
    log.write(line);
    QMetaObject::invokeMethod(this, [self, line] {
      if (self) self->showWorkLine(line);
    }, Qt::QueuedConnection);
  };
  db::ServiceResult r;
  runLong(QStringLiteral("Восстановление базы данных..."),
          [&] { r = db::restoreDatabase(file, target, cred, options); });
  log.close();
  if (!r.ok) {
    // Said only where it is so: a failure before the database was touched.
    const QString after = r.contentLost            ? kPutBackLater
                          : r.savedContent.isEmpty() ? QStringLiteral("База данных оставлена без изменений.")
                                                     : QString();
    ShowError(kRestoreFailed + QStringLiteral("\r\n\r\n") + r.error +
              (after.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + after));
    return;
  }
  QString text = QStringLiteral("База данных восстановлена из файла\r\n\r\n") + file;
  if (!r.savedContent.isEmpty())
    text += QStringLiteral("\r\n\r\nПрежнее содержимое базы данных сохранено на сервере в файле\r\n") + r.savedContent;
  if (AskYesNo(text + QStringLiteral("\r\n\r\nОткрыть файл протокола восстановления?")))
    Shell::instance().open(log.fileName());
}

void TfmDBManager::restoreByCopy(const QString& connectionString, const QString& file) {
  if (DBPathKind(connectionString) != 3) {
    ShowWarning(kLocalOnly);
    return;
  }
  const QString target = connectionString;
  try {
    const int others = DatabaseAttachments(target);
    if (others > 0) {
      ShowError(kRestoreFailed + QStringLiteral("\r\n\r\n") + kInUse.arg(others));
      return;
    }
  } catch (...) {
  }
  // The copy is made and proven beside the database; the database is replaced by one rename
  // only then, so a bad file or a full disk leaves it as it was.
  const QString scratch = scratchBeside(target, QStringLiteral(".restoring"));
  QFile::remove(scratch);
  const db::ServiceCredentials cred = credentials();
  QString error;
  bool ok = false;
  runLong(QStringLiteral("Восстановление базы данных..."), [&] {
    if (!QFileInfo(file).isFile()) {
      error = QStringLiteral("Файл %1 не найден").arg(file);
      return;
    }
    if (!QFile::copy(file, scratch)) {
      error = QStringLiteral("Не удается записать файл %1").arg(scratch);
      return;
    }
    // QFile::copy also copies the permissions, and a read-only backup would otherwise become a
    // read-only database.
    QFile::setPermissions(scratch, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    try {
      // Checked on the scratch file, so a damaged or foreign file is rejected while the working
      // database is still in place.
      proveDatabaseFile(scratch, cred);
    } catch (const std::exception& ex) {
      error = textOf(ex);
      return;
    }
    try {
      // Asked a second time because somebody may have connected during the copy. attachmentsWith
      // is used with the credentials read earlier, since this runs on the worker thread.
      const int others = attachmentsWith(target, cred);
      if (others > 0) {
        error = kInUse.arg(others);
        return;
      }
    } catch (...) {
      // The working database may be the one that no longer opens: only the copy must.
    }
    // The only step that changes the working database. On any earlier failure ok is still false
    // and just the scratch file is removed.
    ok = renameOver(scratch, target, error);
  });
  if (!ok) {
    QFile::remove(scratch);
    ShowError(kRestoreFailed + (error.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + error));
    return;
  }
  ShowInfo(QStringLiteral("База данных восстановлена из файла\r\n\r\n") + file);
}

// ---- restores on a server that did not end

bool TfmDBManager::settleInterruptedReplace(const QString& connectionString, bool restoring) {
  bool local = false;
  QString file;
  const QString target = serviceString(connectionString, local, file);
  const db::ServiceCredentials cred = credentials();
  db::InterruptedReplace pending;
  const db::ReplaceState state = db::findUnfinishedReplace(ReplaceJournalFolder(), target, cred, pending);
  if (state == db::ReplaceState::None) return true;
  if (state == db::ReplaceState::Running) {
    ShowWarning(QStringLiteral("Базу данных\r\n%1\r\nсейчас восстанавливают из резервной копии\r\n%2\r\nна другом "
                               "рабочем месте (начато %3).\r\n\r\nДождитесь окончания восстановления.")
                    .arg(pending.database, pending.backup, pending.started));
    return false;
  }
  const QString cut =
      QStringLiteral("Восстановление базы данных\r\n%1\r\nиз файла %2 было прервано%3, и база данных осталась без данных.")
          .arg(pending.database, pending.backup,
               pending.started.isEmpty() ? QString() : QStringLiteral(" (начато %1)").arg(pending.started));
  if (pending.saved.isEmpty()) {
    // Nothing tells where its content went: only a backup can give it one.
    if (restoring) return true;
    ShowWarning(cut + QStringLiteral("\r\n\r\nВосстановите базу данных из последней резервной копии (Восстановить...)."));
    return false;
  }
  // arg applies to the literal after the plus sign only; the text in cut is already filled in and
  // is not searched again.
  const QString question =
      cut + QStringLiteral("\r\n\r\nПрежнее содержимое базы данных сохранено на сервере в файле\r\n%1\r\n\r\nВернуть "
                           "прежнее содержимое базы данных из этого файла?")
                .arg(pending.saved) +
      (restoring ? QStringLiteral("\r\n\r\n«Нет» — восстановить базу данных заново из резервной копии, которую вы "
                                  "выберете.")
                 : QString());
  if (!AskYesNo(question, MsgKind::Warning)) return restoring;
  db::ServiceResult r;
  QPointer<TfmDBManager> self(this);
  runLong(QStringLiteral("Возврат прежнего содержимого базы данных..."), [&] {
    r = db::undoInterruptedReplace(pending, cred, [&](const QString& line) {
      QMetaObject::invokeMethod(this, [self, line] {
        if (self) self->showWorkLine(line);
      }, Qt::QueuedConnection);
    });
  });
  if (!r.ok) {
    ShowError(r.error + QStringLiteral("\r\n\r\n") + kPutBackLater);
    return false;
  }
  ShowInfo(QStringLiteral("Прежнее содержимое базы данных\r\n%1\r\nвозвращено из файла\r\n%2")
               .arg(pending.database, pending.saved));
  // The content is back: a restore asked for goes on only when the user asks for it again.
  return !restoring;
}

// Goes by the journal and not by list_, so it also asks about databases missing from this list.
// The results are ignored: declining or failing for one database does not keep the next from being
// offered.
void TfmDBManager::settleAllInterruptedReplaces() {
  for (const db::InterruptedReplace& pending : db::interruptedReplaces(ReplaceJournalFolder()))
    settleInterruptedReplace(pending.database);
}
