#pragma once
// The dialog of the currency migration: every old currency on the left, the currency of the
// directory it becomes on the right. The user picks the right side for the current row.

#include <QDialog>
#include <memory>
#include <vector>

#include "dbupgrade/kv_update.h"

class QComboBox;
class QLabel;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
class MemorySource;
}

class TfmUpdateCurr : public QDialog {
  Q_OBJECT

 public:
  explicit TfmUpdateCurr(QWidget* parent = nullptr);
  ~TfmUpdateCurr() override;

  // Shows the dialog until every old currency is mapped (true, `rows` completed) or the user
  // cancels (false). Not shown at all when the rows come complete.
  bool Execute(std::vector<dbupgrade::CurrencyMapRow>& rows, const std::vector<dbupgrade::CurrencyChoice>& choices);
  bool AllCurrenciesMapped() const;
  void frFormOK1actHelpExecute();

  QLabel* Label1;
  QLabel* lbHelp;
  grid::GridView* gtvCurr;
  QComboBox* cbNewCurr;  // the new currency of the current row
  TfrFormOK* frFormOK1;
  TubWindowState* ubWindowState1;

 private:
  void showRows();
  void currentRowChanged(int row);
  void newCurrencyChosen(int index);

  std::vector<dbupgrade::CurrencyMapRow> rows_;
  std::vector<dbupgrade::CurrencyChoice> choices_;
  std::shared_ptr<grid::MemorySource> mdCurr_;
  bool filling_ = false;
};

namespace dbupgrade {
// The mapper of the upgrade window: the dialog above.
bool AskCurrencyMapping(std::vector<CurrencyMapRow>& rows, const std::vector<CurrencyChoice>& choices);
}
