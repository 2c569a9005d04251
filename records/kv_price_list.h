#pragma once
// The price list: every car or item offered for sale (stock, ordered, reserved, catalogue)
// that is marked for the price list, read-only.

#include <QDialog>
#include <QString>
#include <QStringList>

#include "platform/db/db.h"

class QLabel;
class TubWindowState;
namespace grid {
class GridView;
}

// The statement of the list and the grid's columns in their order.
QString PriceListSql();
const QStringList& PriceListColumns();

class TfmPriceList : public QDialog {
  Q_OBJECT
 public:
  explicit TfmPriceList(QWidget* parent = nullptr);
  ~TfmPriceList() override;

  // Opens the list and shows the window modally; True when it closed with Tag 1.
  bool Execute();
  // Steps 1 and 2 of Execute: the list reopened, the captions set.
  void Prepare();

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  grid::GridView* gtvPriceList;
  db::Query qPriceList;

 public slots:
  void done(int result) override;
};

void ShowPriceList(QWidget* parent = nullptr);
