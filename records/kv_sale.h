#pragma once
// The sale and reserve window over the cars in the data module's "selected" dataset: a new
// sale or reservation of stock cars, the data of a sale, or a reservation to change or sell.

#include <QDialog>
#include <memory>
#include <vector>

#include "core/helpers/ub_idstrings.h"
#include "records/kv_sale_logic.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
class MemorySource;
}  // namespace grid

class TfmSale : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSale(QWidget* parent = nullptr);
  ~TfmSale() override;

  // The main window's folder: 0 stock, 1 sold, 3 reserve.
  int Folder = SaleFromStock;
  // Loads the cars and the sale data and shows the window; its Tag (1 saved, 0 not).
  int Execute();
  // Loads the cars and proposes or loads the sale data; false when the sale cannot go on (a
  // rate is missing) and the window is to close as cancelled.
  bool FormShow();

  // OK and Cancel of the footer.
  void frFormOK1actFormOKExecute();
  void frFormOK1actFormCancelExecute();

  // The common editors as one value.
  SaleHeader Header() const;
  std::vector<SaleCar>& Cars() { return cars_; }
  int CurrentCar() const { return current_; }
  void SetCurrentCar(int index);

  TubWindowState* ubWindowState1;
  QLabel* pnHelp;
  QTabWidget* pcMain;
  QWidget* tsCommon;
  QWidget* tsCars;
  QWidget* tsContragents;
  // "Общие"
  QComboBox* cbOperType;
  QLabel* lbSaleDate;
  QDateEdit* edSaleDate;
  QLabel* lbReserveTo;
  QDateTimeEdit* edReserveTo;
  QCheckBox* cbWholeSale;
  QComboBox* cbPropDocName;
  QComboBox* cbWorker;
  QComboBox* cbAdvert;
  QToolButton* btAdvert;
  QComboBox* cbNds;
  QLabel* lbNsp;
  QComboBox* cbNsp;
  QComboBox* cbPayKind;
  QComboBox* cbMoneyType;
  QLineEdit* edPrepayment;
  QCheckBox* cbCredit;
  // "Автомобили"
  grid::GridView* gvCars;
  QLabel* lbPropDocN;
  QLineEdit* edPropDocN;
  QToolButton* btPropDocPick;
  QToolButton* btPropDocClear;
  QLineEdit* edTransitN;
  QToolButton* btTransitPick;
  QToolButton* btTransitClear;
  QDateEdit* edTransitDate2;
  QLineEdit* edSalePrice;
  QComboBox* cbSaleCurr;
  QLineEdit* edSaleRate;
  QToolButton* btRateOnDate;
  // "Контрагенты"
  QComboBox* cbSeller;
  QToolButton* btSeller;
  QComboBox* cbSProxy;
  QToolButton* btSProxy;
  QComboBox* cbSReason;
  QComboBox* cbBuyer;
  QToolButton* btBuyer;
  QComboBox* cbBProxy;
  QToolButton* btBProxy;
  QLineEdit* edBReason;
  TfrFormOK* frFormOK1;

  // Window state.
  bool Loading = false;
  bool SaleDateLoading = false;
  NspState Nsp;
  int OldBuyerID = 0;
  double SaleNspRate = 0, SaleNdsRate = 0;

 public slots:
  void done(int result) override;

 private:
  void fillCombo(QComboBox* box, const IdStrings& list, int select);
  void fillParty(QComboBox* box, const QString& condition, int select);
  // The register in pick mode for the box captioned caption, whose list holds condition.
  void pickParty(QComboBox* box, const QString& condition, const QString& caption);
  void setPayKinds(bool prepayment);
  void operTypeChanged();
  void saleDateChanged();
  void buyerChanged();
  // Enables the sales tax by the buyer's kind; presetValues also sets the money type and tax.
  void buyerTypeChanged(bool presetValues);
  void nspChanged();
  void payKindChanged();
  void propDocNameChanged();
  void showCar();
  void carCurrencyChanged();
  void rateOnDate();
  void blankAction(BlankKind kind, bool pick);
  void refreshGrid();
  void editorEdited(const char* column, const QVariant& value);
  QVariant saleDateValue() const;

  std::vector<SaleCar> cars_;
  std::shared_ptr<grid::MemorySource> source_;
  int current_ = -1;
  bool showingCar_ = false;
  bool finished_ = false;
};

// Shows TfmSale modally for the main window's folder (0 stock: a new sale or reservation,
// 1 sold: the existing sale, 3 reserve: a reservation to sell); returns its Tag (1 saved, 0 not).
int ExecuteSale(QWidget* parent, int currentFolder);
