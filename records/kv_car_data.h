#pragma once
// The car card: one MAINBASE row entered or changed - the vehicle passport, the location, the
// papers of the purchase, the counterparties, the prices, the additional equipment and the
// charges. The caller has inserted the row (a new car or a copy) and holds its lock; the card
// answers 0 cancelled, 1 saved, 2 saved and to be sold now.

#include <QDate>
#include <QDialog>
#include <QMap>
#include <vector>

#include "records/kv_car_data_logic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
}

class TfmCarData : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCarData(QWidget* parent = nullptr);
  ~TfmCarData() override;

  int CarId = 0;
  int EditMode = 1;  // 1 new, 2 edit, 3 copy
  // The main window's folder when the card was opened (what the location may offer).
  int CurrentFolder = 0;
  bool Modified = false;
  bool Loading = false;
  QString PlEngine;
  int OldSupplierID = 0;
  int OldBuyerID = 0;

  // Fills the card from the database (the first show does it).
  void LoadCard();
  bool ValidateData();
  bool SaveData();
  // The card's values as the editors hold them.
  CarCardValues Values() const;

  void actSaleAfterExecute();
  void FormOK();
  void actComplectAddExecute();
  void actComplectEditExecute();
  void actComplectDelExecute();
  void actChargesAddExecute();
  void actChargesEditExecute();
  void actChargesDelExecute();

  TubWindowState* ubWindowState1;
  QMenuBar* mbMain;
  QTabWidget* pcMain;
  QWidget *tsPts1, *tsPts2, *tsDocs, *tsComplect, *tsCharges;
  QLabel* pnHelp;
  QComboBox* cbPlace;
  QLineEdit* edPts;
  QComboBox* cbCategory;
  QSpinBox* edProdYear;
  QComboBox* cbEngineModel;
  QComboBox* cbColorCode;
  QPushButton* btBodyEqVin;
  QDateEdit *edInDate, *edPayDate;
  QCheckBox *cbIsUsed, *cbInPriceList, *cbAddCaPrice, *cbCurrFixed;
  QLabel *lbSeller, *lbSupplier, *lbPayType, *lbNsp;
  QComboBox *cbSupplier, *cbPProxy, *cbSeller, *cbSProxy, *cbBuyer, *cbBProxy, *cbStorage;
  QLineEdit *edInPrice, *edInRate, *edInNat, *edNds, *edNsp, *edOutPrice, *edOutRate, *edOutNat, *edMileage;
  QComboBox *cbInCurr, *cbOutCurr, *cbNdsMode, *cbNspMode, *cbPayType;
  QPushButton *btInRateDate, *btOutRateNow, *btStorage;
  QListWidget* clbComplect;
  grid::GridView* gvComplect;
  grid::GridView* gvCharges;
  TfrFormOK* frFormOK1;
  QAction *actSaleAfter = nullptr, *actChooseStorage = nullptr, *actHelp = nullptr;
  QAction *actComplectAdd = nullptr, *actComplectEdit = nullptr, *actComplectDel = nullptr;
  QAction *actChargesAdd = nullptr, *actChargesEdit = nullptr, *actChargesDel = nullptr;

  // The editor of a text column, a date column, by the column's name.
  QWidget* textEditor(const QString& column) const { return texts_.value(column); }
  QDateEdit* dateEditor(const QString& column) const { return dates_.value(column); }
  QString textOf(const QString& column) const;
  void setTextOf(const QString& column, const QString& text);

  const std::vector<ComplectRow>& complectRows() const { return complect_; }
  const CarChargesEdit& charges() const { return charges_; }

 public slots:
  void done(int result) override;

 private:
  void buildPts1();
  void buildPts2();
  void buildDocs();
  void buildGrids();
  void buildActions();
  void watchChanges();
  void markModified();
  void fillLookups();
  void loadCar();
  void restoreRemembered();
  void rememberValues();
  void fillParty(QComboBox* box, const QString& condition, int select);
  // The register in pick mode for the box captioned caption, whose list holds condition.
  void pickParty(QComboBox* box, const QString& condition, const QString& caption);
  void pickDirCommon(QComboBox* box, int kind, const QString& table);
  void pickDirCar();
  void pickColor();
  void engineChanged();
  void colorCodeChanged();
  void makeModelChanged();
  void bodyEqVin();
  void placeChanged();
  void isUsedChanged();
  void inCurrencyChanged();
  void outCurrencyChanged();
  void currFixedChanged();
  void rebuildOutCurrencies();
  void inAmountChanged();
  void outAmountChanged();
  void taxesChanged();
  void supplierChanged();
  void payTypeChanged();
  void inRateOnArrival();
  void outRateNow();
  void refreshComplect();
  void refreshCharges();
  void updateGridActions();
  int place() const;
  QDate dateOf(const QDateEdit* e) const;
  void setDateOf(QDateEdit* e, const QDate& d);
  int currentTab() const;
  void showTab(int tab);

  QMap<QString, QWidget*> texts_;
  QMap<QString, QDateEdit*> dates_;
  // The car as loaded, and its columns that were NULL then: an untouched one stays NULL.
  CarCardValues loaded_;
  QSet<QString> nullColumns_;
  std::vector<ComplectRow> complect_;
  CarChargesEdit charges_;
};

// Opens the card on the car in the mode; the card's Tag. The location offered follows the main
// window's folder, or the folder given.
int ExecuteCarData(QWidget* parent, int carId, int editMode);
int ExecuteCarData(QWidget* parent, int carId, int editMode, int folder);
