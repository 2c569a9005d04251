#pragma once
// The counterparty register: organisations, sole traders and private persons in every role,
// in one table. Register mode edits, deletes, searches and merges them; pick mode answers the
// chosen row's id to the car card and the sale window.
//
// The rules of a row (the texts composed before it is saved, the name checks, the city
// proposals, the references that forbid a deletion, the merge, the search) live in functions
// beside the window, which tests call without it.

#include <QDialog>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "platform/db/db.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
class TfrFormOK;
class TubWindowState;
namespace grid {
class GridView;
}

// Kinds of counterparty (P_TYPE).
enum ContragentKind { ckOrganisation = 0, ckSoleTrader = 1, ckPrivatePerson = 2 };

// "Орг.", "ИП", "Физ."; any other kind raises "Неизвестный тип контрагента".
QString ContragentKindText(int kind);

// The kinds of counterparty a box of a form takes, as the condition of its list: organisations
// and sole traders, private persons, or (empty) every kind.
inline const QString kFirmsOnly = QStringLiteral("P_TYPE<2");
inline const QString kPersonsOnly = QStringLiteral("P_TYPE=2");
// Why the counterparty picked from the register cannot go into the box captioned box, whose
// list holds those of condition: the kinds the box takes and the kind of the one picked.
// Empty when the box takes it.
QString PartyKindRefusal(const QString& box, const QString& condition, int id);

// A row of CONTRAGENTS by column name (upper case).
using ContragentRecord = QHash<QString, QVariant>;

// The longest composed text a row keeps; a longer one is cut to one character less and "!".
constexpr int kComposedTextLimit = 255;
QString LimitComposedText(const QString& text);

// What a row gets before it is saved, after the name checks: the private person's name forms,
// empty text for every Null text column named in textColumns, and the composed PASSPORT,
// FULL_ADDR, REAL_FULL_ADDR and DETAILS.
void ComposeContragentTexts(ContragentRecord& row, const QStringList& textColumns);

// Rows other than id with exactly this name.
int ContragentNameCount(int id, const QString& name);

// The most frequent city of the table, Null when no row has one.
QVariant MostFrequentCity();

// The country and region of the latest row with this city (legal address first, then the
// actual one); false when no row has both.
bool ProposeCityRegion(const QString& city, QString& country, QString& region);

// Cars (in any of their six roles) and payments that name the counterparty.
int ContragentReferenceCount(int id);

// Re-points every car and payment of source to target and deletes source, all or nothing.
// False, with nothing changed, when the target is no longer there.
bool MergeContragents(int source, int target);

// "«name» (код N)", or "код N" for a row without a name or no longer there.
QString ContragentTitle(int id);
// The merge question, naming the row that goes and the row that stays.
QString ContragentMergeQuestion(int source, int target);

// The search of the register: a name that holds the text ("*" any run of characters, "?" any
// one character, every other character itself, case ignored), or an id equal to the text.
class ContragentFilter {
 public:
  ContragentFilter() = default;
  explicit ContragentFilter(const QString& text);
  bool isEmpty() const { return text_.isEmpty(); }
  const QString& text() const { return text_; }
  bool matches(int id, const QString& name) const;

 private:
  QString text_;
  bool plain_ = true;  // no wildcard: a plain search for the text
  bool hasId_ = false;
  int id_ = 0;
  QRegularExpression pattern_;
};

// The post of the register's row: the name checks (an empty name is refused with its error
// box, a duplicate new name asks), then the composed texts and the write of every column.
// False when a check stopped it; the row is then left in its editing state.
bool PostContragent(db::Query& list);

// The defaults of a new row: id, user, empty address parts, the most frequent city, enabled.
void InitNewContragent(db::Query& list);

class TfmCA : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCA(QWidget* parent = nullptr);
};

class TfmContragents : public QDialog {
  Q_OBJECT
 public:
  explicit TfmContragents(QWidget* parent = nullptr);
  ~TfmContragents() override;

  // Pick mode: focuses id (below 1: the first row); true and the chosen id after OK.
  bool SelectContragent(int& id);
  // Register mode; true.
  bool ShowRegister();

  // Commands.
  void actAddExecute(int kind);
  void actDelExecute();
  void actUnionExecute();
  void actUnionOKExecute();
  void actUnionCancelExecute();
  void actSearchExecute();
  bool actSaveExecute();
  void actCancelExecute();
  void actHelpExecute();

  // Applies the search text now (what the timer and Enter do).
  void ApplySearch();
  // Puts the row into edit state once the rights allowed it; false when refused.
  bool BeginEdit();
  bool Editing() const;
  // The current row's id, 0 without one.
  int CurrentID() const;
  bool LocateID(int id);
  // Opens the list again and focuses id (not found: the first row).
  void ReloadList(int id);
  // The current row changed: kind pages and editors follow it.
  void RowChanged();
  void UpdateActions();
  static QString HelpText();

  bool PickMode = false;
  bool UnionMode = false;
  int UnionSourceID = 0;
  int ShownKind = ckOrganisation;

  TubWindowState* ubWindowState1;
  TfmCA* fmCA;
  QLabel* pnHelp;
  QLabel* lbLastID;  // the last-used id, one of the stored properties
  QFrame* pnUnion;   // shown in merge mode: what goes, what to do next
  QLabel* lbUnion;
  QMenuBar* mbMain;
  QMenu* pmList;
  QSplitter* splitter;
  QLineEdit* edSearch;
  grid::GridView* gtvContragents;
  QTabWidget* pcMain;
  QWidget* tsOrg;
  QWidget* tsIP;
  QWidget* tsPrivate;
  QWidget* tsExtra;
  QTabWidget* pcOrg;
  QTabWidget* pcIP;
  QTabWidget* pcPrivate;
  QStatusBar* sbMain;
  TfrFormOK* frFormOK1;
  QTimer* tSearch;

  QAction* actAddOrg;
  QAction* actAddIP;
  QAction* actAddPrivate;
  QAction* actDel;
  QAction* actEditDummy;
  QAction* actUnion;
  QAction* actUnionOK;
  QAction* actUnionCancel;
  QAction* actSearch;
  QAction* actSave;
  QAction* actCancel;
  QAction* actHelp;

  db::Query qCA;
  db::Query qDIR_DISCOUNTS;

  // The editor of a column on a kind page (0, 1, 2) or on the extra page (-1); nullptr when
  // there is none.
  QWidget* Editor(int page, const QString& column) const;
  // The kind's name editor.
  QWidget* NameEditor(int kind) const;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Bound {
    QWidget* widget;
    QString column;
    int page;  // 0, 1, 2 kind pages, -1 the extra page
    enum Type { Line, Memo, Combo, Date, Number, Choice } type;
  };
  QWidget* buildKindPage(int kind);
  QWidget* buildExtraPage();
  QWidget* addEditor(QWidget* parent, int page, const QString& column, Bound::Type type);
  void fillEditors();
  void editorChanged(QWidget* editor);
  QVariant editorValue(const Bound& b) const;
  void setEditorValue(const Bound& b, const QVariant& v);
  const Bound* bound(QWidget* w) const;
  void fillDropDowns();
  void fillMailGroups(QComboBox* combo);
  void openDiscounts();
  void openList(int locateId);
  void prepare(bool pick);
  void copyAddress();
  void nameFormEntered(QWidget* editor);
  void nameEditorLeft(QWidget* editor);
  void cityLeft(QWidget* editor);
  void setKindPage(int kind);
  bool post();
  void cancelEdit();
  void storeLayout();
  void restoreLayout();
  void storeProperties();
  void restoreProperties();

  QList<Bound> bound_;
  QHash<QString, QLabel*> uaLabels_;
  QList<QWidget*> uaWidgets_;
  QList<QWidget*> payWait_;
  ContragentFilter filter_;
  bool filling_ = false;
  bool prepared_ = false;
};

// The launchers: the register, and pick mode answering the chosen id (true after OK).
bool ShowContragentsRegister(QWidget* parent = nullptr);
bool SelectContragent(int& id, QWidget* parent = nullptr);
