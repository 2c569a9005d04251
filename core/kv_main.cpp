#include "core/kv_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_ui.h"
#include "platform/codec/cp1251.h"

TfmMain* fmMain = nullptr;

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
  fmMain = this;
  setObjectName(QStringLiteral("fmMain"));
  SetObjectTag(this, 2);
  setWindowTitle(QStringLiteral("Norvalis Дилерикс"));
  splitter_ = new QSplitter(Qt::Vertical, this);
  body_ = new QLabel(splitter_);
  body_->setAlignment(Qt::AlignCenter);
  mLog_ = new QPlainTextEdit(splitter_);
  mLog_->setObjectName(QStringLiteral("mLog"));
  mLog_->setReadOnly(true);
  mLog_->setVisible(false);
  splitter_->setStretchFactor(0, 4);
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);
  statusBar();
  try {
    dmMain = new TdmMain(true, qApp);
    created_ = true;
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка запуска\r\n\r\nВозможно поврежден файл connect.ini"));
    return;
  }
  move(QPoint(0, 0));
  resize(1000, 700);
}

TfmMain::~TfmMain() {
  if (dmMain && dmMain->LogMemo == this) dmMain->LogMemo = nullptr;
  if (fmMain == this) fmMain = nullptr;
}

void TfmMain::appendText(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  mLog_->moveCursor(QTextCursor::End);
  mLog_->insertPlainText(t);
  mLog_->repaint();
}

void TfmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  Guarded([this] { firstShow(); });
}

void TfmMain::dropUserLocks() {
  RunSQL(QStringLiteral("delete from users_locks where user_id=") + QString::number(CurrentUserID));
}

void TfmMain::firstShow() {
  dropUserLocks();
  mLog_->setVisible(DebugMode);
  if (DebugMode && dmMain) dmMain->LogMemo = this;
  const QString user = GetSQLStr(QStringLiteral("SELECT NAME FROM WORKERS WHERE ID=") + QString::number(CurrentUserID));
  statusBar()->showMessage(CurrentDBName + QStringLiteral(" : ") + user);
  body_->setText(QStringLiteral("<p>База данных: <b>%1</b></p><p>Пользователь: <b>%2</b></p>")
                     .arg(CurrentDBPath.toHtmlEscaped(), user.toHtmlEscaped()));
}

void TfmMain::closeEvent(QCloseEvent* e) {
  // Each step on its own: a failure of one does not stop the next.
  Guarded([this] { dropUserLocks(); });
  try {
    RunSQL(QStringLiteral("UPDATE WORKERS SET LOGGED_IN=0 WHERE ID=") + QString::number(CurrentUserID));
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка очистки действий пользователя"));
  }
  if (DebugMode) {
    Guarded([this] {
      QFile f(GetAppDir() + QStringLiteral("/Log0.txt"));
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("Не удалось записать " + f.fileName()).toStdString());
      QString text = mLog_->toPlainText();
      text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      text.replace(u'\n', QLatin1String("\r\n"));
      f.write(cp1251::encodeLossy(text));
    });
  }
  e->accept();
}
