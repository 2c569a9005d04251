#pragma once
// Rights of users and the administrators' users window.
//
// Every command passes CheckActionAccess before it runs: administrators may do everything,
// commands tagged negative are theirs alone, and a command tagged above 100 in a window that
// carries a place number is asked of the procedure WP. A denial is a WORKERS_PERM row; no row
// means permitted, but an object missing from SEC_OBJ counts as denied.

#include <QDialog>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <stdexcept>

#include "platform/db/db.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QToolBar;
class QTreeView;

// ---- the rights hook

// The refusal of a command; its text is what the user is shown.
class AccessDenied : public std::runtime_error {
 public:
  explicit AccessDenied(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The texts of a refusal.
inline const QString kAdminOnlyRefusal = QStringLiteral("Объект доступен только для администраторов\r\n\r\nОтказано в доступе");
QString AccessRefusalText(const QString& placeName, const QString& objectName, const QString& userName);

// Decides for the command numbered tag in the window of the place; raises AccessDenied with
// the refusal text. Without a connection everything is allowed.
void CheckActionAccess(int tag, int place);
// The same for an action (its "tag" property); true when it may run.
bool CheckActionAccess(QAction* action, int place);

// ---- users

// What the users window edits through the "Исполнитель" page of the directory item dialog.
struct WorkerEntry {
  QString name;
  QString post;
  QString password;            // typed twice and matched by the dialog; empty: keep the stored one
  bool isAdministrator = false;
  bool administratorFixed = false;  // the box may not be changed: the last administrator
};

// Shows the item dialog's user page for the entry; true when it closed with OK and the entry
// holds what was typed. The directories (records) install it: the core cannot reach them.
using WorkerDialog = std::function<bool(WorkerEntry& entry)>;
void SetWorkerDialog(WorkerDialog dialog);

// The statements of the users window, each usable without the window. Passwords are stored
// hashed and never written to the SQL log.
int AddWorker(const WorkerEntry& entry);                 // returns the new id
void ChangeWorker(int id, const WorkerEntry& entry);
int AdministratorCount();
// Flips a right: a permitted pair becomes denied, a denied one permitted.
void ToggleWorkerRight(int workerId, int placeId, int objectId, bool permitted);

// ---- the users window

class TubWindowState;
class TfmUsers : public QDialog {
  Q_OBJECT
 public:
  explicit TfmUsers(QWidget* parent = nullptr);
  ~TfmUsers() override;

  void actNewExecute();
  void actEditExecute();
  void actDelExecute();
  void actToggleEnableExecute();
  void actClearWrongLocksExecute();
  void actRefreshExecute();
  void actHelpExecute();

  // The user list moved to another row: action states, then the rights follow after 250 ms.
  void UsersRowChanged();
  // The rights list of the current user (what the timer runs).
  void tRightsTimer();
  // A click on a row of the rights grid.
  void RightsRowClicked(const QModelIndex& index);

  // The current user's id, 0 when the list is empty.
  int CurrentWorkerID() const;
  bool LocateWorker(int id);
  static QString HelpText();

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QLabel* pnHelp;
  QToolBar* tbMain;
  QMenu* pmUsers;
  QSplitter* splitter;
  QTableView* tvUsers;
  QStackedWidget* pnRights;
  QTreeView* tvRights;
  QLabel* lbAdministrator;

  QAction* actNew;
  QAction* actEdit;
  QAction* actDel;
  QAction* actToggleEnable;
  QAction* actClearWrongLocks;
  QAction* actRefresh;
  QAction* actHelp;

  QTimer tRights;
  db::Query qUsers;
  db::Query qRights;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void openUsers(int locateId);
  void fillRights();
  // The rights read again after a toggle; the toggled right stays where it was, current.
  void reloadRights(int worker, int placeId, int objectId);
  // Sets the ticks from the rights read again when they are the rows the list shows.
  bool updateRightTicks();
  QModelIndex findRight(int placeId, int objectId) const;
  QVariant currentValue(const char* field) const;

  class UsersModel;
  UsersModel* usersModel_;
  QStandardItemModel* rightsModel_;
  bool opened_ = false;
};
