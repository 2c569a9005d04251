/*
 * Shows the maindata records flagged for the price list in a modal grid. One column list feeds the
 * select, the grid's columns and its visible columns, so query and grid cannot drift apart. The
 * constructor builds the window and ties the query to the grid without opening it; Execute then
 * calls Prepare, which reopens the query and sets the captions, and runs the modal loop. Window
 * size and maximized state pass from one run to the next through the registry.
 */
#include "records/kv_price_list.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. ID has to stay in the list: the grid uses it as its key and counts it in the footer.
const QStringList& PriceListColumns() {
  static const QStringList columns = {
      "ID",        "PLACE_ID", "ITEM_TYPE", "MARKA",  "MODEL",   "MAKE_VER", "COMPLECT_N",
      "COLOR",     "PROD_YEAR", "PL_ENGINE", "BODY_N", "VIN",     "IS_USED",  "PL_COMPLECT_AUTO",
      "COMPLECT",  "COMMENT",  "OUT_PRICE", "OUT_PRICE_CURR_SHORTNAME1", "DO_SYNC"};
  return columns;
}

// Only the grid's columns (the key among them): every other column of the view costs the
// server its sub-selects for each row, and the window shows and reads nothing else.
QString PriceListSql() {
  // Place 1 is left out, so a journal record stays off the list even when its in_pricelist is 1.
  return QStringLiteral("select ") + PriceListColumns().join(QStringLiteral(", ")) +
         QStringLiteral("\nfrom maindata\nwhere (place_id in (0, 2, 3, 4))\nand (in_pricelist=1)");
}

namespace {
QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_price_list"); }
}  // namespace

// The query is bound to dmMain's connection here, so dmMain must exist before the window is
// created.
TfmPriceList::TfmPriceList(QWidget* parent) : QDialog(parent), qPriceList(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmPriceList"));
  setWindowTitle(QStringLiteral("Прайс-лист"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  ubWindowState1 = new TubWindowState(this);
  qPriceList.setSql(PriceListSql());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnHelp = MakeHelpPanel(QStringLiteral("<b>Прайс-лист</b><br>Автомобили склада, заказов, резерва и каталога, "
                                        "отмеченные для показа в прайс-листе."),
                         this);
  layout->addWidget(pnHelp);
  gtvPriceList = new grid::GridView(this);
  gtvPriceList->setObjectName(QStringLiteral("gtvPriceList"));
  gtvPriceList->setColumns(PriceListColumns());
  gtvPriceList->setKeyField(QStringLiteral("ID"));
  gtvPriceList->setCodeTexts(QStringLiteral("PLACE_ID"), {{0, QStringLiteral("Склад")},
                                                          {1, QStringLiteral("Журнал")},
                                                          {2, QStringLiteral("Заказы")},
                                                          {3, QStringLiteral("Резерв")},
                                                          {4, QStringLiteral("Каталог")}});
  gtvPriceList->setColumnDisplay(QStringLiteral("IS_USED"), grid::Display::CheckBox);
  gtvPriceList->setColumnDisplay(QStringLiteral("DO_SYNC"), grid::Display::CheckBox);
  gtvPriceList->setColumnDisplay(QStringLiteral("OUT_PRICE"), grid::Display::Money);
  gtvPriceList->setSummary(QStringLiteral("ID"), grid::Summary::Count);
  gtvPriceList->setFooterVisible(true);
  // The grid gets the address of a member; the destructor has to take it back.
  gtvPriceList->setQuery(&qPriceList);
  gtvPriceList->setVisibleColumns(PriceListColumns());
  layout->addWidget(gtvPriceList, 1);

  resize(900, 560);
  // A value that does not convert to a rectangle gives an invalid QRect, and the 900 by 560
  // default stays.
  const QRect stored = RegistryRead(storageKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  if (RegistryRead(storageKey(), QStringLiteral("maximized")).toBool()) setWindowState(Qt::WindowMaximized);
}

// The query is a member and dies before the base class deletes the child grid, so the grid must
// let go of it first.
TfmPriceList::~TfmPriceList() { gtvPriceList->setQuery(nullptr); }

// Runs before QDialog::done, which hides the window and would make the visibility test fail. A
// maximized window stores only its flag, so the last normal rectangle survives for a later run.
void TfmPriceList::done(int result) {
  if (isVisible()) {
    RegistryWrite(storageKey(), QStringLiteral("maximized"), isMaximized());
    if (!isMaximized()) RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
  }
  QDialog::done(result);
}

void TfmPriceList::Prepare() {
  // The scope lasts to the end of the method and so covers the reopening and the grid's reload
  // alike.
  db::ReadScope reads(dmMain->dbMain);
  qPriceList.close();
  qPriceList.open();
  gtvPriceList->reload();
  // Each column takes the main window's caption; a failure for one column leaves it its field name.
  gtvPriceList->setCaptionFunction([](const QString& column) {
    try {
      const QString caption = GetColumnCaption(column.toUpper());
      return caption.isEmpty() ? column : caption;
    } catch (...) {
      return column;
    }
  });
}

bool TfmPriceList::Execute() {
  Prepare();
  return ShowModal(*this) == 1;
}

void ShowPriceList(QWidget* parent) {
  // A null parent falls back to the active window. The window is destroyed on return, so the next
  // call starts with a new query and grid.
  auto window = std::make_unique<TfmPriceList>(parent ? parent : QApplication::activeWindow());
  window->Execute();
}
