#pragma once
// The common directories: storage places, engines, discounts, adverts, equipment names and
// colours, in one window. Browse mode shows all six with a tree to switch between them; pick
// mode shows one and answers the chosen row's id.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/db/db.h"
#include "records/kv_launchers.h"  // the launcher of this window is declared there

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTableView;
class QTreeWidget;
class TfrFormOK;

// Directory kinds.
enum DirCommonKind { dkSklad = 1, dkEngine = 2, dkDiscounts = 3, dkAdverts = 4, dkComplect = 5, dkColors = 6 };

struct DirKindInfo {
  int kind;
  QString treeText;
  QString table;
  QString sql;
  QStringList columns;   // the list's columns
  QStringList captions;  // and their captions
  QString word;          // the item page's caption for the kinds edited as one text
};

// The kinds in tree order; kind 1 to 6, anything else throws std::out_of_range.
const DirKindInfo& DirKindInfoOf(int kind);

// What the item dialog gives for a row.
struct DirItemValues {
  QString name;  // kinds 1, 3, 4, 5, 6
  QString model, feed, cylinders, valves, power, volume, fuelType;  // kind 2
  double discount = 0;                                               // kind 3
  QString code, description;                                         // kind 6
};

// The statements of the window, each usable without it.
// Writes the row (id 0: a new row with an id from GET_ID); returns its id. An equipment name
// with a comma is refused before anything is written.
int SaveDirItem(int kind, int id, const DirItemValues& values);
// Makes the row the only default one of its table (kinds 1, 3, 4).
void SetDirItemDefault(int kind, int id);
// Forbids an enabled row, allows any other (kinds 1, 3, 4).
void ToggleDirItemEnabled(int kind, int id, const QVariant& isEnabled);
// Asks, then deletes by the rules of the kind (a storage in use may be forbidden instead).
// True when the table changed.
bool DeleteDirItem(int kind, int id);

class TubWindowState;
class TfmDirCommon : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirCommon(QWidget* parent = nullptr);
  ~TfmDirCommon() override;

  // 1: browse mode, all kinds with the tree; 0: pick mode for DirKind.
  int ShowAll = 1;
  int DirKind = 0;

  // Pick mode for one kind: the id of the chosen row, or -1 when not confirmed.
  int SelectItem(int kind);

  void actNewExecute();
  void actEditExecute();
  void actDelExecute();
  void actSetDefaultExecute();
  void actToggleEnabledExecute();
  void actHelpExecute();

  // The tree's current node changed.
  void KindChanged();
  // Action states for the current row.
  void ListRowChanged();

  int CurrentKind() const { return kind_; }
  // The current row's id, Null without a row.
  QVariant CurrentID() const;
  QVariant CurrentValue(const QString& field) const;
  bool LocateID(int id);
  static QString HelpText();

  TubWindowState* ubWindowState1;  // minimising the window minimises the program
  QLabel* pnHelp;
  QMenuBar* mbMain;
  QMenu* pmList;
  QSplitter* splitter;
  QTreeWidget* tvKinds;
  QTableView* tvList;
  QStatusBar* sbMain;
  TfrFormOK* frFormOK1;

  QAction* actNew;
  QAction* actEdit;
  QAction* actDel;
  QAction* actSetDefault;
  QAction* actToggleEnabled;
  QAction* actHelp;

  db::Query qList;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void prepare();
  // Opens the kind's list on the row of the id (Null: the first row).
  void loadKind(int kind, const QVariant& locateId);
  void editItem(bool isNew);
  void selectTreeKind(int kind);

  class ListModel;
  ListModel* model_;
  int kind_ = 0;
  bool prepared_ = false;
};
