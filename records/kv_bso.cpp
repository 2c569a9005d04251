/*
 * Keeps the register of numbered blanks in the STRICTDOCS table: functions that check and write
 * the data, and dialogs on top of them. TfmBSO lists the blanks of one kind, the active tab's, and
 * works as a register when PickMode is 0 or as a picker of free blanks otherwise. Its actions open
 * a dialog, pass the result to AddBsoSeries, SaveBsoRow or a delete, and then run LoadList again.
 * Rules are enforced in the functions, which throw with a text for the user; the dialogs merely
 * collect values. PickMode has to be set before the form is prepared, since the tabs, the buttons
 * and the query depend on it.
 */
#include "records/kv_bso.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QShowEvent>
#include <QSpinBox>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "core/helpers/ub_russian_input.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"

namespace {
// The text travels as UTF-8 inside the exception, so Russian messages survive the trip through
// what().
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\grids\\fmBSO"); }
QString layoutName() { return QStringLiteral("gvBSO"); }

// The serial editor shows its value with the digits of the kind's numbers.
class SerialSpin : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  // Set by TfmBSOAddSeries::Execute for the kind. Changing it does not redraw the editor; the
  // value has to be set again for that.
  int digits = 6;

 protected:
  // Pads with zeros on the left: 42 reads as 000042 with six digits and as 0042 with four.
  QString textFromValue(int value) const override { return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0')); }
};
// A date editor that may stay empty: its lowest date stands for "no date".
QDateEdit* makeDateEdit(QWidget* parent, const char* name) {
  auto* e = new QDateEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // dateValue() and setDateValue() rely on this minimum as the mark of an empty date, so
  // 01.01.1900 itself cannot be entered as a date.
  e->setMinimumDate(QDate(1900, 1, 1));
  // A space rather than an empty string: Qt takes an empty special text as none and would show the
  // lowest date.
  e->setSpecialValueText(QStringLiteral(" "));
  e->setDate(e->minimumDate());
  e->setCalendarPopup(true);
  return e;
}
// Gives a null variant for the empty editor, otherwise the date at midnight.
QVariant dateValue(const QDateEdit* e) {
  return e->date() == e->minimumDate() ? QVariant() : QVariant(QDateTime(e->date(), QTime(0, 0)));
}
// The reverse of dateValue(): null, or a value that does not convert to a date, empties the
// editor.
void setDateValue(QDateEdit* e, const QVariant& v) {
  QDateTime dt;
  e->setDate(!VarIsNull(v) && VarToDateTime(v, dt) ? dt.date() : e->minimumDate());
}
}  // namespace

// ---- kinds and states

QString BsoDocType(int kind) {
  switch (kind) {
    case bkPropDoc:
      return QStringLiteral("справка-счет");
    case bkTransit:
      return QStringLiteral("транзитный номер");
  }
  throw std::out_of_range("unknown blank kind");
}

int BsoSerialDigits(int kind) {
  // Called for its check: without it an unknown kind would pass for a four-digit one.
  BsoDocType(kind);
  return kind == bkPropDoc ? 6 : 4;
}

// As many blanks as there are numbers with the kind's digits, 0 included: 000000 to 999999 is
// 1000000, 0000 to 9999 is 10000.
int BsoMaxCount(int kind) {
  BsoDocType(kind);
  return kind == bkPropDoc ? 1000000 : 10000;
}

// An unknown status gives an empty text instead of throwing, unlike an unknown kind.
QString BsoStatusText(int status) {
  switch (status) {
    case bsNew:
      return QStringLiteral("новый");
    case bsUsed:
      return QStringLiteral("использован");
    case bsSpoiled:
      return QStringLiteral("испорчен");
  }
  return {};
}

// ---- statements

QString BsoListSql(int kind, bool freeOnly) {
  return QStringLiteral("SELECT *\rFROM STRICTDOCS\rWHERE ") +
         (kind == bkTransit ? QStringLiteral("(DOC_TYPE='транзитный номер')") : QStringLiteral("(DOC_TYPE='справка-счет')")) +
         (freeOnly ? QStringLiteral(" AND (STATUS=0)") : QString()) + QStringLiteral("\rORDER BY ID");
}

// Checks a series and spells out its numbers without touching the database, so the dialog can call
// it before closing and AddBsoSeries before its transaction. Throws with a text for the user on a
// bad shape, count or range.
QStringList BsoSeriesNumbers(const BsoSeries& s) {
  const int digits = BsoSerialDigits(s.kind);
  // The pattern below and the comparison with registered numbers both expect capitals.
  const QString series = s.series.toUpper();
  // The two kinds are told apart by the length of their numbers: a series of any other shape
  // would break that.
  static const QRegularExpression shape(QStringLiteral("^[0-9]{2} [0-9A-ZА-ЯЁ]{2}$"));
  if (!shape.match(series).hasMatch())
    fail(QStringLiteral("Неверная серия бланков: \"") + s.series +
         QStringLiteral("\".\r\nСерия состоит из двух цифр, пробела и двух букв или цифр, например 77 АВ."));
  const int maxCount = BsoMaxCount(s.kind);
  if (s.count < 1 || s.count > maxCount)
    fail(QStringLiteral("Количество бланков должно быть от 1 до %1.").arg(maxCount));
  // Summed in 64 bits, since first + count could overflow an int before the range is checked.
  // First 999999 with count 2 gives 1000000, one above the highest six-digit number, and is
  // refused.
  const qint64 last = qint64(s.first) + s.count - 1;
  // Ten to the power of digits, less one: 999999 for six digits, 9999 for four.
  qint64 maxSerial = 1;
  for (int i = 0; i < digits; ++i) maxSerial *= 10;
  --maxSerial;
  if (s.first < 0 || last > maxSerial)
    fail(QStringLiteral("Номера бланков серии должны лежать в пределах от %1 до %2.\r\nПоследний номер серии: %3.")
             .arg(QString(digits, u'0'), QString::number(maxSerial), QString::number(last)));
  QStringList numbers;
  numbers.reserve(s.count);
  // Series "77 АВ" from 5 gives "77 АВ 000005" with six digits, 12 characters in all, and "77 АВ
  // 0005" with four, 10 characters.
  for (int i = 0; i < s.count; ++i)
    numbers << series + u' ' + QStringLiteral("%1").arg(s.first + i, digits, 10, QLatin1Char('0'));
  return numbers;
}

// Returns how many blanks were registered. Throws when the series is invalid or any of its numbers
// is taken; commit() is then not reached.
int AddBsoSeries(const BsoSeries& s) {
  const QStringList numbers = BsoSeriesNumbers(s);
  const QString type = BsoDocType(s.kind);
  db::Connection& c = dmMain->dbMain;
  // All of the series or none of it, checked against what the same transaction sees.
  db::Transaction tr(c);

  // Numbers of the kind already registered in the series.
  QSet<QString> taken;
  {
    db::Query q(c);
    // The first six characters are the series with the blank after it ("77 АВ "), which all the
    // new numbers share, so the query brings that series alone. The type condition lets the other
    // kind use the same series.
    q.setSql(QStringLiteral("SELECT NUMBER FROM STRICTDOCS WHERE (DOC_TYPE=") + SqlStr(type) +
             QStringLiteral(") AND (NUMBER STARTING WITH ") + SqlStr(numbers.first().left(6)) + u')');
    q.open();
    // Trimmed and put in capitals, the form BsoSeriesNumbers produces, so that the lookup below
    // compares like with like.
    for (q.first(); !q.eof(); q.next()) taken.insert(VarToStr(q.value(0)).trimmed().toUpper());
  }
  // All clashes are gathered before anything is inserted, so the message can give their number.
  // Adding 000005 to 000007 when 000006 is registered reports one clash and inserts none of the
  // three.
  QStringList clashes;
  for (const QString& n : numbers)
    if (taken.contains(n)) clashes << n;
  if (!clashes.isEmpty())
    fail(QStringLiteral("Бланки с такими номерами уже зарегистрированы (%1 шт.), первый из них: %2.\r\nСерия не добавлена.")
             .arg(clashes.size())
             .arg(clashes.first()));

  db::Query ins(c);
  // One statement serves the whole series: the parameters set before the loop hold for each blank,
  // and NUMBER alone changes between executions. The ID comes from the database generator.
  ins.setSql(QStringLiteral("INSERT INTO STRICTDOCS(ID,NUMBER,PRICE_IN,INVOICE_N,INVOICE_DATE,DOC_TYPE)\r"
                            "VALUES (GEN_ID(GET_ID,1),:NUMBER,:PRICE_IN,:INVOICE_N,:INVOICE_DATE,:DOC_TYPE)"));
  ins.setParam(QStringLiteral("PRICE_IN"), s.price);
  ins.setParam(QStringLiteral("INVOICE_N"), s.invoiceN.isNull() ? QStringLiteral("") : s.invoiceN);
  ins.setParam(QStringLiteral("INVOICE_DATE"), s.invoiceDate);
  ins.setParam(QStringLiteral("DOC_TYPE"), type);
  for (const QString& n : numbers) {
    ins.setParam(QStringLiteral("NUMBER"), n);
    ins.execute();
  }
  tr.commit();
  return static_cast<int>(numbers.size());
}

// Finds the blank by kind and exact number, not by ID. A number that is not registered matches no
// row, and nothing reports that.
void SetBsoStatus(const QString& number, int kind, int status) {
  RunSQL(QStringLiteral("UPDATE STRICTDOCS SET STATUS=") + SqlInt(status) + QStringLiteral(" WHERE (DOC_TYPE=") +
         SqlStr(BsoDocType(kind)) + QStringLiteral(") AND (NUMBER=") + SqlStr(number) + u')');
}

// Writes all the editable fields at once, so row must carry the current values of those that did
// not change. DOC_TYPE stays as it is; kind serves for the check of duplicates.
void SaveBsoRow(int id, int kind, const BsoRow& row) {
  const QString type = BsoDocType(kind);
  const QString number = row.number.trimmed();
  if (number.isEmpty()) fail(QStringLiteral("Не указан номер бланка"));
  // The row itself is left out of the count by its ID; otherwise saving a blank under its
  // unchanged number would be refused as a duplicate.
  if (GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM STRICTDOCS WHERE (DOC_TYPE=") + SqlStr(type) +
                QStringLiteral(") AND (NUMBER=") + SqlStr(number) + QStringLiteral(") AND (ID<>") + SqlInt(id) + u')') > 0)
    fail(QStringLiteral("Бланк с номером ") + number + QStringLiteral(" уже зарегистрирован"));
  RunSQL(QStringLiteral("UPDATE STRICTDOCS SET\rNUMBER=") + SqlStr(number) + QStringLiteral(",\rSTATUS=") +
         SqlInt(row.status) + QStringLiteral(",\rUSE_DATE=") + SqlDate(row.useDate) + QStringLiteral(",\rPRICE_IN=") +
         SqlFloat(row.price) + QStringLiteral(",\rINVOICE_N=") + SqlStr(row.invoiceN.isNull() ? QStringLiteral("") : row.invoiceN) +
         QStringLiteral(",\rINVOICE_DATE=") + SqlDate(row.invoiceDate) + QStringLiteral(",\rCOMMENT=") +
         SqlStr(row.comment.isNull() ? QStringLiteral("") : row.comment) + QStringLiteral("\rWHERE ID=") + SqlInt(id));
}

// Throws when a row of MAINBASE mentions the number; otherwise returns and deletes nothing itself,
// so callers run it right before the delete. A blank without a number cannot be referred to and
// passes.
void CheckBsoDeletable(const QString& number, int kind) {
  if (number.trimmed().isEmpty()) return;
  // A transit number has a column of its own. PROP_DOC_N counts only together with the document
  // name, so the same number on another kind of document does not hold the blank.
  const QString sql = kind == bkTransit
                          ? QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE (TRANSIT_N=") + SqlStr(number) + u')'
                          : QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE (PROP_DOC_NAME='справка-счет') AND (PROP_DOC_N=") +
                                SqlStr(number) + u')';
  if (GetSQLInt(sql) > 0)
    fail(QStringLiteral("Бланк с номером ") + number + QStringLiteral(" используется") + QStringLiteral("\r\n") +
         QStringLiteral("в других частях программы.") + QStringLiteral("\r\n") + QStringLiteral("Удаление невозможно."));
}

// ---- the register

QString TfmBSO::HelpText() {
  return QStringLiteral(
      "<b>Бланки строгой отчетности</b><br>"
      "Новые бланки добавляются сериями (<b>Добавить</b>). Бланк, указанный у автомобиля, удалить нельзя.");
}

// Builds the form without reading data: PickMode is not consulted here except inside handlers that
// run later. prepare() fits the form to the mode and loads the list.
TfmBSO::TfmBSO(QWidget* parent) : QDialog(parent), qBSO(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmBSO"));
  ubWindowState1 = new TubWindowState(this);
  ubWindowState1->setObjectName(QStringLiteral("ubWindowState1"));
  setWindowTitle(QStringLiteral("Бланки строгой отчетности"));
  setProperty("tag", 0);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

  actAdd = MakeAction(this, "actAdd", QStringLiteral("Добавить"), 0, QKeySequence(Qt::CTRL | Qt::Key_N));
  actEdit = MakeAction(this, "actEdit", QStringLiteral("Изменить"), 0, QKeySequence(Qt::Key_F4));
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 0, QKeySequence(Qt::CTRL | Qt::Key_D));
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  ConnectAction(actAdd, [this] { actAddExecute(); });
  ConnectAction(actEdit, [this] { EditCurrent(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tbMain = new QToolBar(this);
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbMain->addAction(actAdd);
  tbMain->addAction(actEdit);
  tbMain->addAction(actDel);
  tbMain->addSeparator();
  tbMain->addAction(actHelp);
  layout->addWidget(tbMain);

  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  tcKind = new QTabBar(this);
  tcKind->setObjectName(QStringLiteral("tcKind"));
  // The tabs stand in the order of the kinds: the rest of the form uses bkPropDoc and bkTransit as
  // tab indexes.
  tcKind->addTab(QStringLiteral("Справки-счета"));
  tcKind->addTab(QStringLiteral("Транзитные номера"));
  layout->addWidget(tcKind);
  connect(tcKind, &QTabBar::currentChanged, this, [this] {
    // loading_ is set while prepare() chooses the tab, which would otherwise load the list once
    // here and once more at its end.
    if (!loading_) Guarded([this] { LoadList(); });
  });

  gvBSO = new grid::GridView(this);
  gvBSO->setObjectName(QStringLiteral("gvBSO"));
  // The order matters beyond display: the bands below split this list by position, the first five
  // columns going to the blank and the last two to the invoice.
  const QStringList shown = {QStringLiteral("NUMBER"),  QStringLiteral("STATUS"),    QStringLiteral("USE_DATE"),
                             QStringLiteral("COMMENT"), QStringLiteral("PRICE_IN"),  QStringLiteral("INVOICE_N"),
                             QStringLiteral("INVOICE_DATE")};
  // The shown columns come first: the grid's select-all misses every row while its first
  // column is hidden.
  gvBSO->setColumns(shown + QStringList{QStringLiteral("ID"), QStringLiteral("DOC_TYPE")});
  gvBSO->setKeyField(QStringLiteral("ID"));
  // Two columns share the caption "Номер"; the band above tells them apart. A column without an
  // entry shows its field name.
  gvBSO->setCaptionFunction([](const QString& c) {
    static const QHash<QString, QString> captions = {
        {QStringLiteral("NUMBER"), QStringLiteral("Номер")},
        {QStringLiteral("STATUS"), QStringLiteral("Статус")},
        {QStringLiteral("USE_DATE"), QStringLiteral("Дата использования")},
        {QStringLiteral("COMMENT"), QStringLiteral("Комментарий")},
        {QStringLiteral("PRICE_IN"), QStringLiteral("Входная цена")},
        {QStringLiteral("INVOICE_N"), QStringLiteral("Номер")},
        {QStringLiteral("INVOICE_DATE"), QStringLiteral("Дата")},
        {QStringLiteral("DOC_TYPE"), QStringLiteral("Тип бланка")}};
    return captions.value(c, c);
  });
  gvBSO->setVisibleColumns(shown);
  gvBSO->setBands({{QStringLiteral("Бланк"), shown.mid(0, 5)}, {QStringLiteral("Накладная"), shown.mid(5)}});
  gvBSO->setCodeTexts(QStringLiteral("STATUS"), {{bsNew, BsoStatusText(bsNew)},
                                                 {bsUsed, BsoStatusText(bsUsed)},
                                                 {bsSpoiled, BsoStatusText(bsSpoiled)}});
  gvBSO->setColumnDisplay(QStringLiteral("USE_DATE"), grid::Display::Date);
  gvBSO->setColumnDisplay(QStringLiteral("INVOICE_DATE"), grid::Display::Date);
  gvBSO->setColumnDisplay(QStringLiteral("PRICE_IN"), grid::Display::Money);
  gvBSO->setColumnDisplay(QStringLiteral("COMMENT"), grid::Display::Memo);
  gvBSO->setSortColumns({{QStringLiteral("NUMBER"), Qt::AscendingOrder}});
  // Numbers, statuses and dates are shown whole; a narrow window scrolls sideways.
  // The use date is as wide as its caption, the longest of them.
  const int useDate = std::max(90, gvBSO->fontMetrics().horizontalAdvance(QStringLiteral("Дата использования")) + 24);
  for (const auto& [column, width] : {std::pair{"NUMBER", 110}, {"STATUS", 110}, {"USE_DATE", useDate},
                                      {"COMMENT", 140}, {"PRICE_IN", 90}, {"INVOICE_N", 110}, {"INVOICE_DATE", 100}})
    gvBSO->setColumnWidth(QString::fromLatin1(column), width);
  gvBSO->setAutoWidth(false);
  gvBSO->view()->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The grid keeps reading this query object, so LoadList reloads the grid whenever it has closed
  // or reopened the query.
  gvBSO->setQuery(&qBSO);
  // Enter and a double click: the pick in pick modes, the edit in the register.
  connect(gvBSO, &grid::GridView::rowActivated, this, [this] {
    if (PickMode != 0)
      frFormOK1->actFormOK->trigger();
    else if (actEdit->isEnabled())
      actEdit->trigger();
  });
  connect(gvBSO, &grid::GridView::currentRowChanged, this, [this] { updateOK(); });
  pmList = new QMenu(this);
  pmList->setObjectName(QStringLiteral("pmList"));
  pmList->addActions({actAdd, actEdit, actDel});
  gvBSO->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gvBSO->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmList->popup(gvBSO->view()->viewport()->mapToGlobal(p)); });
  layout->addWidget(gvBSO, 1);

  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  // The form closes with OK in a pick mode with a current number; in other cases the press is
  // ignored. Callers can then take the pick from CurrentNumber().
  frFormOK1->setOKHandler([this] {
    if (PickMode == 0 || CurrentNumber().isEmpty()) return;
    frFormOK1->actFormOKExecute();
  });

  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  resize(900, 480);  // every column in sight
  // Cut to the screen's free area, so that a small screen does not push the buttons out of reach.
  if (const QScreen* sc = screen()) resize(size().boundedTo(sc->availableGeometry().size()));
}

// The grid reads qBSO, which as a member dies before the children.
TfmBSO::~TfmBSO() { gvBSO->setSource({}); }

// Prepares before showing, so showEvent finds prepared_ set and does not load a second time. It
// prepares anew on each call, so PickMode may change between calls. An error while loading goes to
// the caller and the form is not shown.
int TfmBSO::Execute() {
  prepare();
  return ShowModal(*this);
}

void TfmBSO::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // For a form shown without Execute(). There is no caller to catch an exception from an event
  // handler, hence Guarded.
  if (!prepared_) Guarded([this] { prepare(); });
}

// The order counts: the tab is chosen before LoadList, which takes the kind from it, and the
// stored layout is restored before the rows arrive.
void TfmBSO::prepare() {
  // Set first, so a load that fails inside showEvent is not tried again at the next show.
  prepared_ = true;
  const bool pick = PickMode != 0;
  frFormOK1->setVisible(pick);
  frFormOK1->setEnabled(pick);
  sbMain->setVisible(!pick);
  // Mode 1 leaves the bkPropDoc tab, mode 2 the bkTransit tab, and the register shows both.
  tcKind->setTabVisible(bkPropDoc, PickMode != 2);
  tcKind->setTabVisible(bkTransit, PickMode != 1);
  loading_ = true;
  tcKind->setCurrentIndex(PickMode == 2 ? bkTransit : bkPropDoc);
  loading_ = false;
  QByteArray layout;
  RegistryToStream(layout, layoutKey(), layoutName());
  if (!layout.isEmpty()) gvBSO->restoreLayout(layout);
  LoadList();
}

// Stores the layout however the dialog is finished, by OK or by cancel. A form that was never
// prepared has not restored the user's layout and would overwrite it with the defaults, so it is
// skipped.
void TfmBSO::done(int result) {
  if (prepared_) {
    try {
      StreamToRegistry(gvBSO->saveLayout(), layoutKey(), layoutName());
    } catch (const std::exception&) {
      // A layout that cannot be stored leaves the one stored before.
    }
  }
  QDialog::done(result);
}

// A tab bar without a current tab (-1) counts as bkPropDoc.
int TfmBSO::ActiveKind() const { return tcKind->currentIndex() == bkTransit ? bkTransit : bkPropDoc; }

void TfmBSO::SetActiveKind(int kind) { tcKind->setCurrentIndex(kind == bkTransit ? bkTransit : bkPropDoc); }

// Reads the active tab's list anew and tries to stay on the same blank: the key is taken before
// the query closes and looked up after the reload. If it is gone, for instance after a delete or a
// change of tab, and the grid has no current row, the first shown row becomes current.
void TfmBSO::LoadList() {
  const QVariant key = qBSO.isOpen() ? gvBSO->currentKey() : QVariant();
  qBSO.close();
  qBSO.setSql(BsoListSql(ActiveKind(), PickMode != 0));
  try {
    qBSO.open();
  } catch (...) {
    // The query is closed at this point; the grid and the buttons must follow before the error
    // goes on, or they would still offer the old rows.
    gvBSO->reload();
    updateOK();
    throw;
  }
  gvBSO->reload();
  if ((VarIsNull(key) || !gvBSO->locate(key)) && gvBSO->currentSourceRow() < 0 &&
      !gvBSO->model()->shownRows().empty())
    gvBSO->setCurrentSourceRow(gvBSO->model()->shownRows().front());
  updateOK();
}

// OK needs a pick mode and a list with rows, the edit a current row. Runs after each load and each
// change of the current row.
void TfmBSO::updateOK() {
  frFormOK1->actFormOK->setEnabled(PickMode != 0 && qBSO.isOpen() && !qBSO.isEmpty());
  actEdit->setEnabled(qBSO.isOpen() && gvBSO->currentSourceRow() >= 0);
}

// Empty when there is no current row or the query is closed; the OK handler takes that as nothing
// picked.
QString TfmBSO::CurrentNumber() const {
  const int row = gvBSO->currentSourceRow();
  if (row < 0 || !qBSO.isOpen()) return {};
  return VarToStr(gvBSO->value(row, QStringLiteral("NUMBER")));
}

// Searches the loaded rows of the active kind for an exact match and makes the first one current.
// Returns false and leaves the current row alone when the field or the number is not there.
bool TfmBSO::LocateNumber(const QString& number) {
  const int col = qBSO.fieldIndex(QStringLiteral("NUMBER"));
  for (int row = 0; col >= 0 && row < qBSO.recordCount(); ++row)
    if (VarToStr(qBSO.valueAt(row, col)) == number) return gvBSO->setCurrentSourceRow(row);
  return false;
}

void TfmBSO::actAddExecute() {
  TfmBSOAddSeries dialog(this);
  if (!dialog.Execute(ActiveKind())) return;
  BsoSeries s = dialog.Series();
  AddBsoSeries(s);
  LoadList();
  // One blank is enough to learn the first number; without this the whole series, up to a million
  // strings, would be built again.
  s.count = 1;
  LocateNumber(BsoSeriesNumbers(s).first());
}

// Deletes the selected blanks one after another and stops at the first that is in use; those
// before it have been through their delete by then.
void TfmBSO::actDelExecute() {
  const QList<int> rows = gvBSO->selectedSourceRows();
  if (rows.isEmpty()) return;
  // Blanks are accounted for one by one: none goes without the user's word.
  if (!AskYesNo(rows.size() == 1 ? QStringLiteral("Удалить бланк?") : QStringLiteral("Удалить выбранные бланки?"),
                MsgKind::Question, {}, true))
    return;
  const int kind = ActiveKind();
  // IDs and numbers are copied out before the first delete, so the loop does not depend on grid
  // rows.
  QList<QPair<QVariant, QString>> blanks;
  for (int row : rows) blanks.append({gvBSO->value(row, QStringLiteral("ID")), VarToStr(gvBSO->value(row, QStringLiteral("NUMBER")))});
  try {
    for (const auto& [id, number] : blanks) {
      CheckBsoDeletable(number, kind);
      RunSQL(QStringLiteral("DELETE FROM STRICTDOCS WHERE ID=") + SqlInt(id));
    }
  } catch (...) {
    // Reloaded on failure too, because part of the selection may already be gone.
    LoadList();
    throw;
  }
  LoadList();
}

// Copies the current row into a BsoRow, lets the dialog change it and saves it under the ID taken
// at the start. A cancelled dialog writes nothing.
void TfmBSO::EditCurrent() {
  const int r = gvBSO->currentSourceRow();
  if (r < 0) return;
  const QVariant id = gvBSO->value(r, QStringLiteral("ID"));
  BsoRow row;
  row.number = VarToStr(gvBSO->value(r, QStringLiteral("NUMBER")));
  row.status = VarToIntDef(gvBSO->value(r, QStringLiteral("STATUS")));
  row.useDate = gvBSO->value(r, QStringLiteral("USE_DATE"));
  row.price = VarToFloatDef(gvBSO->value(r, QStringLiteral("PRICE_IN")));
  row.invoiceN = VarToStr(gvBSO->value(r, QStringLiteral("INVOICE_N")));
  row.invoiceDate = gvBSO->value(r, QStringLiteral("INVOICE_DATE"));
  row.comment = VarToStr(gvBSO->value(r, QStringLiteral("COMMENT")));
  TfmBSOEdit dialog(this);
  if (!dialog.Execute(row)) return;
  try {
    SaveBsoRow(VarToIntDef(id), ActiveKind(), row);
  } catch (...) {
    // The list is read again even when the save is refused, so it shows what the table holds now,
    // not what was typed.
    LoadList();
    throw;
  }
  LoadList();
}

void TfmBSO::actHelpExecute() { ShowHelpText(pnHelp->text()); }

// ---- the series dialog

TfmBSOAddSeries::TfmBSOAddSeries(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmBSOAddSeries"));
  setWindowTitle(QStringLiteral("Бланки"));
  setProperty("tag", 0);
  auto* layout = new QVBoxLayout(this);
  pnHelp = MakeHelpPanel(QStringLiteral("<b>Серия бланков</b><br>Серия: две цифры, пробел и две буквы или цифры."), this);
  layout->addWidget(pnHelp);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  edSeries = new QLineEdit(this);
  edSeries->setObjectName(QStringLiteral("edSeries"));
  // Two digits, a blank, then two letters or digits turned into capitals. The mask guides typing,
  // but an unfinished series can still be read from the field; BsoSeriesNumbers refuses it.
  edSeries->setInputMask(QStringLiteral("99 >NN;_"));
  InstallRussianInput(edSeries, QStringLiteral("Серия: две цифры, пробел и две буквы или цифры, например 77 АВ."));
  form->addRow(QStringLiteral("Серия"), edSeries);

  auto* first = new SerialSpin(this);
  seFirst = first;
  seFirst->setObjectName(QStringLiteral("seFirst"));
  // The range stays at six digits for both kinds. For four-digit numbers the upper bound is
  // enforced by BsoSeriesNumbers when OK is pressed.
  seFirst->setRange(0, 999999);
  form->addRow(QStringLiteral("Номер первого"), seFirst);

  seCount = new QSpinBox(this);
  seCount->setObjectName(QStringLiteral("seCount"));
  // The wider limit of the two; Execute() sets the one of the actual kind.
  seCount->setRange(1, BsoMaxCount(bkPropDoc));
  seCount->setValue(1);
  form->addRow(QStringLiteral("Кол-во"), seCount);

  sePrice = new QDoubleSpinBox(this);
  sePrice->setObjectName(QStringLiteral("sePrice"));
  sePrice->setRange(0, 1e12);
  sePrice->setDecimals(2);
  sePrice->setGroupSeparatorShown(true);
  sePrice->setValue(0);
  form->addRow(QStringLiteral("Входная цена"), sePrice);

  edInvoiceN = new QLineEdit(this);
  edInvoiceN->setObjectName(QStringLiteral("edInvoiceN"));
  edInvoiceN->setMaxLength(20);
  form->addRow(QStringLiteral("Номер накладной"), edInvoiceN);

  deInvoiceDate = makeDateEdit(this, "deInvoiceDate");
  form->addRow(QStringLiteral("Дата накладной"), deInvoiceDate);

  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->setOKHandler([this] {
    // Called for its checks, the result is dropped: a throw skips the line that closes the dialog.
    BsoSeriesNumbers(Series());  // a series that cannot be registered keeps the dialog open
    frFormOK1->actFormOKExecute();
  });
  // Wide enough for the series' hint in the footer beside the buttons, in two lines at most.
  resize(480, sizeHint().height());
}

// Returns true when the user confirmed; the values are then read with Series(). An unknown kind
// throws before anything is changed.
bool TfmBSOAddSeries::Execute(int kind) {
  BsoDocType(kind);
  kind_ = kind;
  // Holds because the constructor makes seFirst a SerialSpin; a plain spin box there would make
  // this cast undefined.
  static_cast<SerialSpin*>(seFirst)->digits = BsoSerialDigits(kind);
  seFirst->setValue(seFirst->value());  // shown again with the kind's digits
  seCount->setMaximum(BsoMaxCount(kind));
  return ShowModal(*this) == 1;
}

// Collects the fields as they stand, without checking them; an empty invoice date comes out as a
// null variant.
BsoSeries TfmBSOAddSeries::Series() const {
  BsoSeries s;
  s.kind = kind_;
  s.series = edSeries->text().toUpper();
  s.first = seFirst->value();
  s.count = seCount->value();
  s.price = sePrice->value();
  s.invoiceN = edInvoiceN->text();
  s.invoiceDate = dateValue(deInvoiceDate);
  return s;
}

// ---- the editor of one blank

TfmBSOEdit::TfmBSOEdit(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmBSOEdit"));
  setWindowTitle(QStringLiteral("Бланк"));
  setProperty("tag", 0);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  edNumber = new QLineEdit(this);
  edNumber->setObjectName(QStringLiteral("edNumber"));
  // Twelve characters hold the longest number BsoSeriesNumbers makes, such as "77 АВ 000123".
  edNumber->setMaxLength(12);
  form->addRow(QStringLiteral("Номер"), edNumber);
  cbStatus = new QComboBox(this);
  cbStatus->setObjectName(QStringLiteral("cbStatus"));
  // The status code travels as item data, so Execute() finds and reads it by value and not by
  // position in the list.
  for (int st : {bsNew, bsUsed, bsSpoiled}) cbStatus->addItem(BsoStatusText(st), st);
  form->addRow(QStringLiteral("Статус"), cbStatus);
  deUseDate = makeDateEdit(this, "deUseDate");
  form->addRow(QStringLiteral("Дата использования"), deUseDate);
  edComment = new QLineEdit(this);
  edComment->setObjectName(QStringLiteral("edComment"));
  edComment->setMaxLength(255);
  form->addRow(QStringLiteral("Комментарий"), edComment);
  sePrice = new QDoubleSpinBox(this);
  sePrice->setObjectName(QStringLiteral("sePrice"));
  sePrice->setRange(0, 1e12);
  sePrice->setDecimals(2);
  sePrice->setGroupSeparatorShown(true);
  form->addRow(QStringLiteral("Входная цена"), sePrice);
  edInvoiceN = new QLineEdit(this);
  edInvoiceN->setObjectName(QStringLiteral("edInvoiceN"));
  edInvoiceN->setMaxLength(20);
  form->addRow(QStringLiteral("Номер накладной"), edInvoiceN);
  deInvoiceDate = makeDateEdit(this, "deInvoiceDate");
  form->addRow(QStringLiteral("Дата накладной"), deInvoiceDate);
  frFormOK1 = new TfrFormOK(this);
  frFormOK1->actFormOK->setEnabled(true);
  layout->addWidget(frFormOK1);
}

// row is both input and output: it is filled from the fields after OK, and on cancel it stays
// untouched and the result is false. Uniqueness of the number is left to SaveBsoRow.
bool TfmBSOEdit::Execute(BsoRow& row) {
  edNumber->setText(row.number);
  // findData() gives -1 for a status that is not in the list; the first item, bsNew, is then
  // shown, and OK returns it.
  cbStatus->setCurrentIndex(std::max(0, cbStatus->findData(row.status)));
  setDateValue(deUseDate, row.useDate);
  edComment->setText(row.comment);
  sePrice->setValue(row.price);
  edInvoiceN->setText(row.invoiceN);
  setDateValue(deInvoiceDate, row.invoiceDate);
  if (ShowModal(*this) != 1) return false;
  row.number = edNumber->text().trimmed();
  row.status = cbStatus->currentData().toInt();
  row.useDate = dateValue(deUseDate);
  row.comment = edComment->text();
  row.price = sePrice->value();
  row.invoiceN = edInvoiceN->text();
  row.invoiceDate = dateValue(deInvoiceDate);
  return true;
}

// ---- the replacement dialog

TfmBSOSetStatus::TfmBSOSetStatus(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmBSOSetStatus"));
  setWindowTitle(QStringLiteral("Замена бланка"));
  setProperty("tag", 0);
  auto* layout = new QVBoxLayout(this);
  lbText = new QLabel(this);
  lbText->setObjectName(QStringLiteral("lbText"));
  lbText->setTextFormat(Qt::RichText);
  layout->addWidget(lbText);
  rbReturn = new QRadioButton(QStringLiteral("Вернуть бланк в список доступных для использования"), this);
  rbReturn->setObjectName(QStringLiteral("rbReturn"));
  rbSpoil = new QRadioButton(QStringLiteral("Испортить бланк, запретить его использование"), this);
  rbSpoil->setObjectName(QStringLiteral("rbSpoil"));
  auto* group = new QButtonGroup(this);
  group->addButton(rbReturn);
  group->addButton(rbSpoil);
  rbReturn->setChecked(true);
  layout->addWidget(rbReturn);
  layout->addWidget(rbSpoil);
  connect(group, &QButtonGroup::buttonToggled, this, [this] { updateOK(); });
  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  // The choice is left in the "tag" property: 2 for spoiling the blank, 1 for returning it. This
  // dialog writes nothing to the table itself. The tag is set after actFormOKExecute(), so this
  // value stands whatever that call does to the property.
  frFormOK1->setOKHandler([this] {
    if (!rbReturn->isChecked() && !rbSpoil->isChecked()) return;
    const int tag = rbSpoil->isChecked() ? 2 : 1;
    frFormOK1->actFormOKExecute();
    setProperty("tag", tag);
  });
  updateOK();
}

// A placeholder in the shape of the kind's numbers: two, two and six places, or four for a transit
// number.
QString TfmBSOSetStatus::NoNumber(int kind) {
  return kind == bkTransit ? QStringLiteral("-- -- ----") : QStringLiteral("-- -- ------");
}

void TfmBSOSetStatus::updateOK() { frFormOK1->actFormOK->setEnabled(rbReturn->isChecked() || rbSpoil->isChecked()); }

// OldNumber and NewNumber must be set before the call, since the text is built from them here.
int TfmBSOSetStatus::Execute() {
  const auto red = [](const QString& n) {
    // The label shows rich text, so the number is escaped: a "<" in it would otherwise be read as
    // markup.
    return QStringLiteral("<b><font color=\"#FF0000\">") + n.toHtmlEscaped() + QStringLiteral("</font></b>");
  };
  lbText->setText(QStringLiteral("Вы заменили бланк ") + red(OldNumber) + QStringLiteral(" на ") + red(NewNumber) +
                  QStringLiteral(".<br><br>Выберите действие над заменямым бланком:"));
  updateOK();
  return ShowModal(*this);
}
