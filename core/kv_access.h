#pragma once
// The login: the user picks one of the known databases, a user of it and types the password.
// Every database of the list is probed first; only a database of the program's own schema
// version is admitted, and a user still working at another workstation is refused until that
// workstation's heartbeat is 70 seconds old by the server's clock.
//
// On success (Tag 1) the data module is connected to the chosen database with its full
// after-connect work done, CurrentUserID and CurrentDBName are set, the user is marked logged
// in and holds no car locks. Any other end means the program ends.

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TfrFormOK;

class TubWindowState;
class TfmAccess : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kPlace = 8;  // "Вход в программу" in the rights tables

  explicit TfmAccess(QWidget* parent = nullptr);

  // Fills the database chooser from "databases.txt", probing every entry. False when there
  // is no list to choose from (the user has been told).
  bool LoadDatabases();

  // Compares the workstation's clock with the server's before another workstation's
  // heartbeat is judged; false ends the login attempt silently. Empty: no comparison.
  std::function<bool()> CheckClock;

  static QString HelpText();

  // The connection strings behind the chooser's items (an item's data is its index here).
  const QStringList& ConnectionStrings() const { return paths_; }
  int FailedAttempts() const { return failedAttempts_; }

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QLabel* lbProduct;
  QLabel* lbVersion;
  QLabel* imLogo;
  QComboBox* cbDatabase;
  QToolButton* btDatabaseManager;
  QComboBox* cbWorker;
  QLineEdit* edPassword;
  TfrFormOK* frFormOK1;
  QAction* actLogIn;
  QTimer Timer1;

  // Runs when the dialog is first shown (queued after the show, so that its messages appear
  // over a visible window): the list, the stored choices, the automatic login.
  void FormShow();
  void cbDatabaseChange();
  void cbWorkerChange();
  void btDatabaseManagerClick();
  void actOKExecute();
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  void logIn();
  void wrongPassword();
  void clearUsers();
  // Starts the database manager; true when this run is to end.
  bool startManager();
  void endRun();

  QStringList paths_;
  int failedAttempts_ = 0;
  bool formShown_ = false;
  bool ending_ = false;
};

// Starts this program again in database-manager mode (its own file, the single argument
// "/admin"). False when it could not be started.
bool StartDatabaseManager();
// Tests put their own starter here; an empty function starts the program.
extern std::function<bool()> DatabaseManagerStarter;
