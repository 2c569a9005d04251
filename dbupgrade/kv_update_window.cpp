/*
 * Runs a database structure upgrade behind a modal dialog. CheckAndUpdate() wires the upgrader's
 * callbacks to the widgets, checks the database and opens the window only when an update is
 * needed. The first show event queues run(), which does the work on the GUI thread. The outcome
 * travels in the dialog's object tag: run() sets it to 1 on success, and reject() hands it to
 * done() when the user closes the window.
 */
#include "dbupgrade/kv_update_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_ending.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_update_curr_dialog.h"

namespace {
QPlainTextEdit* makeMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QLatin1String(name));
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

const QString kPlacement = QStringLiteral("\\update");
constexpr char kUpgradeWork[] = "обновление базы данных";

// The function-local static is built on first use, so an importer can be set even during another
// unit's static initialisation.
dbupgrade::Upgrader::TemplateImporter& templateImporter() {
  static dbupgrade::Upgrader::TemplateImporter importer;
  return importer;
}
}  // namespace

TfmUpdate::TfmUpdate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmUpdate"));
  setWindowTitle(QStringLiteral("Автоматическое обновление базы данных"));
  auto* layout = new QVBoxLayout(this);
  lbWhatDo = new QLabel(QStringLiteral("Идет обновление до версии #.#.##.##"), this);
  lbWhatDo->setObjectName(QStringLiteral("lbWhatDo"));
  Label1 = new QLabel(QStringLiteral("Процесс обновления:"), this);
  mUpdateInfo = makeMemo(this, "mUpdateInfo");
  auto* speedRow = new QHBoxLayout;
  Label2 = new QLabel(QStringLiteral("Всего обновлено:"), this);
  lbSpeed = new QLabel(QStringLiteral("0 з/с"), this);
  lbSpeed->setObjectName(QStringLiteral("lbSpeed"));
  lbSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbSpeed->setStyleSheet(QStringLiteral("color: grey"));
  lbSpeed->hide();
  speedRow->addWidget(Label2);
  speedRow->addStretch();
  speedRow->addWidget(lbSpeed);
  pbUpdate = new QProgressBar(this);
  pbUpdate->setObjectName(QStringLiteral("pbUpdate"));
  // A 0 to 0 range makes the bar a busy indicator until the progress callback supplies a real
  // maximum.
  pbUpdate->setRange(0, 0);
  pbUpdate->setValue(0);
  mSQLMonitor = makeMemo(this, "mSQLMonitor");
  layout->addWidget(lbWhatDo);
  layout->addWidget(Label1);
  layout->addWidget(mUpdateInfo, 1);
  layout->addLayout(speedRow);
  layout->addWidget(pbUpdate);
  layout->addWidget(mSQLMonitor, 2);
  resize(472, 460);
  // A missing entry converts to an invalid rectangle, and the default size above then stands.
  const QRect stored = RegistryRead(GetRegistryPath() + kPlacement, QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  ubWindowState1 = new TubWindowState(this);

  tSpeed = new QTimer(this);
  tSpeed->setInterval(1000);
  connect(tSpeed, &QTimer::timeout, this, [this] { Guarded([this] { tSpeedTimer(); }); });
  // Ticks begin before there is an upgrader; tSpeedTimer() ignores them until CheckAndUpdate() has
  // made one.
  tSpeed->start();

  // The name is fixed when the window is built, not when the backup starts. Hyphens replace the
  // colons of the time, which Windows forbids in file names: 14:07:09 becomes 14-07-09.
  BackupFileName = QStringLiteral("backup_") +
                   Clock::instance().now().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")) + QStringLiteral(".gbk");
}

TfmUpdate::~TfmUpdate() {
  RegistryWrite(GetRegistryPath() + kPlacement, QStringLiteral("geometry"), geometry());
}

bool TfmUpdate::CheckAndUpdate(const QString& dbPath, int target) {
  target_ = target;
  // Until run() succeeds, closing the window must count as failure.
  SetObjectTag(this, 0);
  ReadConnectIni();
  dbupgrade::UpgradeSink sink;
  // The callbacks hold this window's pointer. The upgrader is a member, so it is destroyed before
  // the base class deletes the child widgets they write to.
  sink.monitor = [this](const QString& line) { mSQLMonitor->appendPlainText(line); };
  sink.info = [this](const QString& line) { mUpdateInfo->appendPlainText(line); };
  sink.stage = [this](const QString& text) { lbWhatDo->setText(text); };
  sink.progress = [this](int position, int maximum) {
    pbUpdate->setRange(0, maximum);
    pbUpdate->setValue(position);
  };
  // Pumping events here lets the window repaint and the speed timer fire during the blocking run.
  // It also lets close and Esc through, hence the running() checks in closeEvent() and reject().
  sink.idle = [] {
    QCoreApplication::processEvents();
    LeaveWorkIfEnding(kUpgradeWork);
  };
  upgrader_ = std::make_unique<dbupgrade::Upgrader>(db::ConnectParams{dbPath, ConnectUser, ConnectPassword}, sink);
  upgrader_->setTemplates(GetAppDir() + QStringLiteral("/update"), templateImporter());
  upgrader_->setCurrencyMapper(dbupgrade::AskCurrencyMapping);
  check_ = upgrader_->check();  // a database that cannot be opened throws: the caller reports it
  switch (check_.verdict) {
    case dbupgrade::Verdict::Current:
      return true;
    case dbupgrade::Verdict::Refused:
      if (!check_.message.isEmpty()) ShowError(check_.message);
      return false;
    case dbupgrade::Verdict::NeedsUpdate:
      break;
  }
  return ShowModal(*this) == 1;
}

void TfmUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;  // later activations start nothing
  started_ = true;
  // The zero timer defers the work until the show event has returned and the event loop turns; a
  // direct call would block inside showing the window.
  QTimer::singleShot(0, this, [this] { Guarded([this] { run(); }); });
}

void TfmUpdate::run() {
  if (!upgrader_) return;
  speedReference_ = 0;
  lbSpeed->show();
  dbupgrade::BackupPlace place;
  // A server writes the backup on its own disk: the configured backup folder there, or the
  // database's own folder.
  place.serverFolder = BackupFolder;
  // A signal leaves the upgrade where it stands; the next run finishes it.
  const LeavableWork leavable(kUpgradeWork);
  const dbupgrade::RunResult r = upgrader_->run(check_, target_, place, BackupFileName);
  lbSpeed->hide();
  if (r.ok) {
    // The window stays open after the message, and closing it later delivers this 1 to
    // CheckAndUpdate().
    SetObjectTag(this, 1);
    ShowInfo(QStringLiteral("Обновление выполнено"));
    return;
  }
  SetObjectTag(this, 0);
  // A failed step is told by the window's own lines, which stay for the user to read.
  if (!r.failedStep.isEmpty() || r.message.isEmpty()) return;
  // Some steps may have been completed before the stop: starting at version 10, reaching 11 gives
  // a warning, while still being at 10 gives an error.
  if (r.reachedVersion > check_.version)
    ShowWarning(r.message);
  else
    ShowError(r.message);
}

// Shows the statements added since the last tick, which at one tick a second is the rate: totals
// of 1200 and then 1500 show 300. A tick delayed by a long statement covers more than a second.
void TfmUpdate::tSpeedTimer() {
  if (!upgrader_) return;
  const qint64 count = upgrader_->statementCount();
  lbSpeed->setText(QString::number(count - speedReference_) + QStringLiteral(" з/с"));
  speedReference_ = count;
}

void TfmUpdate::closeEvent(QCloseEvent* event) {
  if (running()) {
    event->ignore();
    return;
  }
  // For a visible dialog the base handler calls reject(), so the title bar button and Esc end the
  // same way.
  QDialog::closeEvent(event);
}

void TfmUpdate::reject() {
  if (running()) return;
  // Passes the tag instead of the usual Rejected code, so closing after a successful upgrade still
  // returns 1.
  done(ObjectTag(this));
}

namespace dbupgrade {
// CheckAndUpdate() picks the importer up when it creates its upgrader, so set it before that call.
void SetTemplateImporter(Upgrader::TemplateImporter importer) { templateImporter() = std::move(importer); }

bool CheckAndUpdate(const QString& connectionString, int targetVersion) {
  TfmUpdate fm;
  return fm.CheckAndUpdate(connectionString, targetVersion);
}
}  // namespace dbupgrade
