#pragma once
// The car-model directory: typical descriptions of vehicles (make, model, variant, type
// approval, masses, equipment) that the car card copies into a new car. Makes and models on
// the left, the rows of the current model on the right, both datasets of the data module.

#include <QDialog>
#include <QString>
#include <QVariant>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
}

class TfmDirCar : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDirCar(QWidget* parent = nullptr);
  ~TfmDirCar() override;

  // Mode 1: pick (the caller reads the current row of dmMain->qDirCarData, none when it is
  // empty); mode 0: browse. True when the window closed with OK.
  bool Execute(int mode);
  // Opens the make-and-model list without showing the window.
  void Prepare(int mode);

  void actAddExecute();
  void actEditExecute();
  void actDelExecute();
  // Reopens the make-and-model list on the pair (the make alone when the pair is gone) and
  // the model's rows on the id.
  void Relocate(const QString& marka, const QString& model, const QVariant& id = {});
  // The left list's current row changed.
  void ListRowChanged();
  void UpdateActions();

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QMenuBar* mbMain;
  QMenu* pmData;
  QSplitter* splitter;
  grid::GridView* gtvList;
  grid::GridView* gtvDirCar;
  QStatusBar* sbMain;
  TfrFormOK* frFormOK1;
  QAction* actAdd;
  QAction* actEdit;
  QAction* actDel;

 public slots:
  void done(int result) override;

 private:
  // Runs the edit dialog on the row already in edit or insert state; posts on OK.
  bool editRow(int mode);
  int pick_ = 0;
  bool following_ = false;
};

// Opens the directory in browse mode.
void ShowDirCar(QWidget* parent = nullptr);
