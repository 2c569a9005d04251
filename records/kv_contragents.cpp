/*
 * Holds the rules for a counterparty row, the merging of two rows, and the window that edits the
 * register or picks one row from it. One query, qCA, feeds both the grid and the editors, which
 * are tied to its columns through bound_. A user's first change puts the current row into edit
 * state, later ones go into its fields, and post hands it to PostContragent for checking,
 * completing and writing. While filling_ is set, editor changes count as the program's own. The
 * discounts are loaded before the list, since a choice editor can show a value just when its item
 * exists.
 */
#include "records/kv_contragents.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QFrame>
#include <QTreeView>
#include <QVBoxLayout>
#include <QSet>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/grid/grid_view.h"

// ---- rules of a row

QString ContragentKindText(int kind) {
  switch (kind) {
    case ckOrganisation:
      return QStringLiteral("Орг.");
    case ckSoleTrader:
      return QStringLiteral("ИП");
    case ckPrivatePerson:
      return QStringLiteral("Физ.");
  }
  // setKindPage depends on this throw: it calls the function to stop an unknown kind before the
  // number is used as an array index.
  throw std::runtime_error("Неизвестный тип контрагента");
}

// Answers an empty string when the choice is acceptable, otherwise the message to show. No
// condition or no chosen counterparty means there is nothing to refuse. The condition goes into
// the SQL as it stands, so it has to be a valid expression over the columns of CONTRAGENTS.
QString PartyKindRefusal(const QString& box, const QString& condition, int id) {
  if (condition.isEmpty() || id <= 0) return {};
  const QString where = QStringLiteral(" FROM CONTRAGENTS WHERE ID=") + QString::number(id);
  if (GetSQLInt(QStringLiteral("SELECT COUNT(*)") + where + QStringLiteral(" AND (") + condition + u')') > 0)
    return {};
  // The wording follows from comparing the condition with the two known constants; another
  // condition gets the general phrase, so a new constant needs its own branch here to be named
  // precisely.
  const QString takes = condition == kFirmsOnly    ? QStringLiteral("организацию или индивидуального предпринимателя")
                        : condition == kPersonsOnly ? QStringLiteral("частное лицо")
                                                    : QStringLiteral("контрагента другого вида");
  QString kind;
  switch (GetSQLInt(QStringLiteral("SELECT P_TYPE") + where)) {
    case ckOrganisation: kind = QStringLiteral("организация"); break;
    case ckSoleTrader: kind = QStringLiteral("индивидуальный предприниматель"); break;
    case ckPrivatePerson: kind = QStringLiteral("частное лицо"); break;
    default: kind = QStringLiteral("контрагент другого вида"); break;
  }
  // The four texts are passed to one arg call, which replaces the placeholders in a single pass. A
  // name that itself contains "%4" is therefore shown as it is.
  return QStringLiteral("В поле «%1» можно выбрать только %2.\r\n\r\n«%3» — %4.")
      .arg(box, takes, GetSQLStr(QStringLiteral("SELECT NAME") + where).trimmed(), kind);
}

// The result fits the limit with its mark included: a text one character too long loses its last
// two characters and gains the "!", ending at exactly kComposedTextLimit. A text of just that
// length is returned whole.
QString LimitComposedText(const QString& text) {
  if (text.size() <= kComposedTextLimit) return text;
  return text.left(kComposedTextLimit - 1) + u'!';
}

namespace {
QString str(const ContragentRecord& row, const char* column) { return VarToStr(row.value(QLatin1String(column))); }
// NULL and an empty string count as the same here, since a row may hold either for a field that
// was left blank.
bool emptyText(const QVariant& v) { return db::isNull(v) || VarToStr(v).isEmpty(); }

// The columns through which a car names a counterparty. The reference count and the merge both
// walk this list, so a new role column has to be added here: otherwise its cars would neither
// forbid a deletion nor move in a merge.
const char* const kCarRoles[] = {"BUYER_ID", "SELLER_ID", "SUPPLIER_ID", "B_PROXY_ID", "S_PROXY_ID", "P_PROXY_ID"};
}  // namespace

// Completes the row in memory before it is posted. The composed columns are derived data: they are
// rebuilt from their parts at each call, so a value put into them by other means is replaced. The
// keys of row have to be in upper case, as the lookups below are.
void ComposeContragentTexts(ContragentRecord& row, const QStringList& textColumns) {
  const int kind = VarToIntDef(row.value(QStringLiteral("P_TYPE")));
  // A private person without declined name forms gets the plain name in both, so texts that use
  // the forms have something to print. Forms already filled in are kept.
  if (kind == ckPrivatePerson) {
    for (const char* form : {"NAME_G", "NAME_A"})
      if (emptyText(row.value(QLatin1String(form)))) row[QLatin1String(form)] = row.value(QStringLiteral("NAME"));
  }
  // Runs before the texts are composed and turns NULL text columns into empty strings. Columns
  // outside textColumns keep their NULL, so an unset date or number stays unset.
  for (const QString& column : textColumns)
    if (db::isNull(row.value(column))) row[column] = QStringLiteral("");
  if (kind == ckPrivatePerson) {
    QDateTime issued;
    // An unreadable or missing issue date is passed on as a null date instead of stopping the
    // save.
    const QDate date = VarToDateTime(row.value(QStringLiteral("PASSP_GIV_DATE")), issued) ? issued.date() : QDate();
    row[QStringLiteral("PASSPORT")] =
        LimitComposedText(IdentityDocText(str(row, "PASSP_SER"), str(row, "PASSP_NO"), str(row, "PASSP_GIV"), date));
  }
  const QString sep = QStringLiteral(", ");
  row[QStringLiteral("FULL_ADDR")] =
      LimitComposedText(JoinNonEmpty({str(row, "REGION"), str(row, "CITY"), str(row, "ADDR")}, sep));
  row[QStringLiteral("REAL_FULL_ADDR")] =
      LimitComposedText(JoinNonEmpty({str(row, "REAL_REGION"), str(row, "REAL_CITY"), str(row, "REAL_ADDR")}, sep));
  // Bank details are composed for organisations and sole traders. For a private person the column
  // keeps its value, just as PASSPORT does for the other two kinds.
  if (kind < ckPrivatePerson)
    row[QStringLiteral("DETAILS")] = LimitComposedText(BankRequisitesText(
        str(row, "INN"), str(row, "KPP"), str(row, "RS"), str(row, "KS"), str(row, "BIK"), str(row, "IN_BANK")));
}

// Counts other rows with exactly this name. The row's own id is left out, so a stored row does not
// find itself; a new row has its id before it is posted, so the same query serves both.
int ContragentNameCount(int id, const QString& name) {
  return GetSQLInt(QStringLiteral("select count(*) from contragents where (id<>") + SqlInt(id) +
                   QStringLiteral(") and (name=") + SqlStr(name) + QStringLiteral(")"));
}

QVariant MostFrequentCity() {
  QVariant city;
  // The groups are sorted by the second column, the count, and the first one is taken. With 40
  // rows for one city and 25 for another, the first city is proposed.
  GetSQLValue(QStringLiteral("SELECT FIRST 1 CITY, COUNT(ID) FROM CONTRAGENTS WHERE CITY IS NOT NULL GROUP BY CITY "
                             "ORDER BY 2 DESC"),
              city);
  return city;
}

// Looks for a row that already has this city and takes its country and region, the highest ID
// winning. The registered addresses are searched first, the actual ones after them. When neither
// has a match the answer is false and the two outputs keep what they held.
bool ProposeCityRegion(const QString& city, QString& country, QString& region) {
  const QString text = SqlStr(city);
  int n = GetSQLInt(QStringLiteral("SELECT MAX(ID) FROM CONTRAGENTS WHERE (CITY=") + text +
                    QStringLiteral(") AND (REGION IS NOT NULL) AND (COUNTRY IS NOT NULL)"));
  QString prefix;
  if (n <= 0) {
    n = GetSQLInt(QStringLiteral("SELECT MAX(ID) FROM CONTRAGENTS WHERE (REAL_CITY=") + text +
                  QStringLiteral(") AND (REAL_REGION IS NOT NULL) AND (REAL_COUNTRY IS NOT NULL)"));
    // From here the prefix goes with the id: the row was found by its actual address, so the
    // values have to be read from the REAL_ columns. Both come from one row, which keeps country
    // and region a matching pair.
    prefix = QStringLiteral("REAL_");
  }
  if (n <= 0) return false;
  country = GetSQLStr(QStringLiteral("SELECT %1COUNTRY FROM CONTRAGENTS WHERE ID=").arg(prefix) + SqlInt(n));
  region = GetSQLStr(QStringLiteral("SELECT %1REGION FROM CONTRAGENTS WHERE ID=").arg(prefix) + SqlInt(n));
  return true;
}

// Adds the cars and the payments that name the counterparty. The role conditions are joined by OR,
// so a car that names it as both supplier and seller counts once: two such cars and three payments
// give 5. The deletion needs to know only whether the sum is above zero.
int ContragentReferenceCount(int id) {
  const QString n = SqlInt(id);
  QString sql = QStringLiteral("SELECT COUNT(ID) FROM MAINBASE WHERE ");
  bool first = true;
  for (const char* role : kCarRoles) {
    if (!first) sql += QStringLiteral(" or ");
    first = false;
    sql += u'(' + QLatin1String(role) + u'=' + n + u')';
  }
  // A payment of a counterparty that is gone would name nobody in the payment lists and
  // reports: payments forbid the deletion as cars do.
  return GetSQLInt(sql) + GetSQLInt(QStringLiteral("SELECT COUNT(ID) FROM PAYMENTS WHERE CONTRAGENT_ID=") + n);
}

// Moves the references of source to target and deletes source. False means that target no longer
// exists and nothing was changed; a database error leaves as an exception before the commit. The
// caller has to rule out equal ids, because the row deleted at the end would then be the one to
// keep.
bool MergeContragents(int source, int target) {
  // All or nothing: a failure halfway would leave some cars on the source and others on the
  // target, or delete a source that cars still name.
  db::Transaction tr(dmMain->dbMain);
  // A target deleted meanwhile on another workstation must not receive the references.
  if (!dmMain->RecordExists(QStringLiteral("CONTRAGENTS"), target)) return false;
  const QString s = SqlInt(source);
  const QString t = SqlInt(target);
  // One UPDATE for each role, because a car can name the source in several columns and each must
  // move without touching the others.
  for (const char* role : kCarRoles) {
    const QString c = QLatin1String(role);
    RunSQL(QStringLiteral("UPDATE MAINBASE SET ") + c + u'=' + t + QStringLiteral(" WHERE ") + c + u'=' + s);
  }
  RunSQL(QStringLiteral("UPDATE PAYMENTS SET CONTRAGENT_ID=") + t + QStringLiteral(" WHERE CONTRAGENT_ID=") + s);
  // The deletion comes after the updates, when the cars and payments no longer name this row.
  RunSQL(QStringLiteral("DELETE FROM CONTRAGENTS WHERE ID=") + s);
  tr.commit();
  return true;
}

// The code is part of the title because names can repeat. Simplified turns the line breaks of a
// name typed in a memo into spaces, so it fits on one line. For id 12 the result is «Name» (код
// 12), or just "код 12" when the name is blank.
QString ContragentTitle(int id) {
  const QString name = id > 0 ? GetSQLStr(QStringLiteral("select name from contragents where id=") + SqlInt(id))
                                    .simplified()
                              : QString();
  const QString code = QStringLiteral("код ") + QString::number(id);
  return name.isEmpty() ? code : QStringLiteral("«") + name + QStringLiteral("» (") + code + u')';
}

QString ContragentMergeQuestion(int source, int target) {
  QString text = QStringLiteral("Объединить контрагентов?");
  // Without two different rows there is nothing to describe, so the bare question is returned. The
  // caller reports the reason after the answer.
  if (source <= 0 || target <= 0 || source == target) return text;
  return text + QStringLiteral("\r\n\r\nБудет удалён: ") + ContragentTitle(source) +
         QStringLiteral("\r\nОстанется: ") + ContragentTitle(target) +
         QStringLiteral("\r\n\r\nАвтомобили и платежи удаляемого контрагента перейдут к оставшемуся.");
}

// ---- the search

ContragentFilter::ContragentFilter(const QString& text) : text_(text) {
  // Sorts the typed text into its possible meanings once, so that matches stays cheap for each
  // row. Digits are both a code and a part of a name: "12" finds the row with code 12 and also
  // names that contain "12".
  if (text_.isEmpty()) return;
  bool ok = false;
  id_ = text_.toInt(&ok);
  hasId_ = ok;
  plain_ = !text_.contains(u'*') && !text_.contains(u'?');
  if (plain_) return;
  // Only the two wildcards have a meaning; every other character stands for itself.
  QString pattern;
  // "a*b?" becomes "a.*b.", while a bracket or a point in the text is escaped and has to occur in
  // the name literally.
  for (const QChar c : text_) {
    if (c == u'*')
      pattern += QStringLiteral(".*");
    else if (c == u'?')
      pattern += u'.';
    else
      pattern += QRegularExpression::escape(QString(c));
  }
  // The dot must also match a line break, since names of organisations are typed in a memo and can
  // have several lines.
  pattern_ = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
}

// The code has to be equal: "12" does not find row 120 by its code. The expression has no anchors,
// so a wildcard text may match anywhere inside the name, as a plain one does.
bool ContragentFilter::matches(int id, const QString& name) const {
  if (text_.isEmpty()) return true;
  if (hasId_ && id == id_) return true;
  if (plain_) return name.contains(text_, Qt::CaseInsensitive);
  return pattern_.match(name).hasMatch();
}

// ---- the post

bool PostContragent(db::Query& list) {
  // Checks, completes and posts the row being edited. True means saved or nothing to save, false
  // means refused with the row still in edit, and an exception reports a value that does not fit
  // or a server error. Callers must not move off the row after false.
  const bool inserting = list.state() == db::DatasetState::Insert;
  if (!inserting && list.state() != db::DatasetState::Edit) return true;
  const QString name = VarToStr(list.value(QStringLiteral("NAME")));
  // A name of blanks only would be a row nobody can find or tell apart.
  if (name.trimmed().isEmpty()) {
    ShowError(QStringLiteral("Не указано название или Ф.И.О."));
    return false;
  }
  // The question about a repeated name is asked for new rows; saving an existing row under a name
  // that another row has goes through without it.
  if (inserting && ContragentNameCount(VarToIntDef(list.value(QStringLiteral("ID"))), name) > 0 &&
      !AskYesCancel(QStringLiteral("Контрагент с таким именем/названием уже существует.\r\n\r\nВсё равно сохранить?")))
    return false;

  // The row is composed in a copy keyed by upper case names, which ComposeContragentTexts expects,
  // and then written back under the query's own field names.
  ContragentRecord row;
  QStringList texts;
  for (const db::Field& f : list.fields()) {
    row.insert(f.name.toUpper(), list.value(f.name));
    if (f.kind == db::FieldKind::Text) texts << f.name.toUpper();
  }
  ComposeContragentTexts(row, texts);
  for (const db::Field& f : list.fields()) {
    // This runs after composing, so it also covers the values made there. A field length of 0
    // gives no limit to compare with. The exception comes before post, so the row stays in edit
    // and can be corrected.
    const QVariant v = row.value(f.name.toUpper());
    // The server would refuse the whole row with a message nobody understands.
    if (f.kind == db::FieldKind::Text && f.length > 0 && VarToStr(v).size() > static_cast<int>(f.length))
      throw std::runtime_error(QStringLiteral("Текст «%1…» длиннее %2 знаков, допустимых для этого поля.")
                                   .arg(VarToStr(v).left(40))
                                   .arg(f.length)
                                   .toStdString());
    // Every column is written, as the row is on screen.
    list.setValue(f.name, v);
  }
  list.post();
  return true;
}

// Serves as the query's afterInsert, so these values are in place before actAddExecute sets the
// kind and the name. The id is taken now and not at posting, because the duplicate check and the
// return to the row after saving both need it.
void InitNewContragent(db::Query& list) {
  list.setValue(QStringLiteral("ID"), NewID());
  list.setValue(QStringLiteral("EDITUSER"), CurrentUserID);
  for (const char* c : {"ADDR", "REGION", "REAL_ADDR", "REAL_REGION"})
    list.setValue(QLatin1String(c), QStringLiteral(""));
  // One query serves both addresses: the most frequent city is proposed for the registered and the
  // actual one, and the user may replace either.
  const QVariant city = MostFrequentCity();
  list.setValue(QStringLiteral("CITY"), city);
  list.setValue(QStringLiteral("REAL_CITY"), city);
  list.setValue(QStringLiteral("IS_ENABLED"), 1);
}

// ---- the window

namespace {
const QString kListColumns[] = {QStringLiteral("ID"), QStringLiteral("P_TYPE"), QStringLiteral("NAME"),
                                QStringLiteral("MAIL_GROUP"), QStringLiteral("EMAIL")};
// Runs parallel to kListColumns: the caption is found by the column's index. A column added to one
// has to be added to the other at the same place, and the loop in the caption function counts to
// five.
const QString kListCaptions[] = {QStringLiteral("Код"), QStringLiteral("Тип"), QStringLiteral("Контрагент"),
                                 QStringLiteral("Группа рассылки"), QStringLiteral("E-Mail")};

// The grid sees the five columns of the list, not every column the editors need. Made anew
// for every opening of the list.
class ListSource final : public grid::RowSource {
 public:
  // The field positions are looked up once, here. A source made while the query is closed may not
  // have them, which is why openList makes a new one after opening.
  explicit ListSource(const db::Query* q) : q_(q) {
    for (const QString& c : kListColumns) fields_.push_back(q->fieldIndex(c));
  }
  // A closed query is reported as no rows and no columns, so the grid can be reloaded after a
  // failed opening without reading from it.
  int rowCount() const override { return q_->isOpen() ? q_->recordCount() : 0; }
  int columnCount() const override { return q_->isOpen() ? static_cast<int>(fields_.size()) : 0; }
  QString columnName(int column) const override { return kListColumns[column]; }
  db::FieldKind columnKind(int column) const override {
    const int f = fields_.at(column);
    // A column the query does not have keeps its place in the grid with a neutral kind, so the
    // column numbers stay in step with kListColumns.
    return f < 0 ? db::FieldKind::Other : q_->field(f).kind;
  }
  QVariant value(int row, int column) const override {
    if (column < 0 || column >= static_cast<int>(fields_.size())) return {};
    return q_->valueAt(row, fields_[column]);
  }

 private:
  // Borrowed, not owned: the query has to live as long as a grid may read this source.
  const db::Query* q_;
  std::vector<int> fields_;
};

QString propertiesKey() { return GetRegistryPath() + QStringLiteral("\\dircontragents"); }
QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\grids\\fmContragents"); }
// The user's number is part of the name, so users who share a registry path keep separate column
// layouts.
QString layoutName() { return QStringLiteral("gtvContragents_%1").arg(CurrentUserID); }


QLabel* blue(QLabel* label) {
  label->setStyleSheet(QStringLiteral("color: blue"));
  return label;
}

// A combo that lets its owner fill the list right before it drops down.
class DropCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Called before the base class opens the list, so the items put in by the owner are the ones
  // that drop down. It may stay empty for a combo that is filled elsewhere.
  std::function<void()> beforePopup;
  void showPopup() override {
    if (beforePopup) Guarded(beforePopup);
    QComboBox::showPopup();
  }
};

// Column names without the REAL_ prefix; fillDropDowns gives the same values to the editors of the
// actual address. MAIL_GROUP is absent because its list is read when it is about to be used.
const QStringList kTextListColumns = {QStringLiteral("COUNTRY"), QStringLiteral("REGION"), QStringLiteral("CITY"),
                                      QStringLiteral("GOS_REG_GIV"), QStringLiteral("IN_BANK")};
}  // namespace

TfmCA::TfmCA(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmCA"));
  setWindowTitle(QStringLiteral("Контрагенты"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QWidget(this));
}

QString TfmContragents::HelpText() {
  return QStringLiteral(
      "<b>Контрагенты</b><br>"
      "Поля, названия которых выделены <font color=\"blue\">синим</font> цветом, обязательны для заполнения.<br>"
      "Поиск: по части названия (<b>*</b> — любые символы, <b>?</b> — один символ) или по коду.");
}

// Both queries are bound to the main connection in the initialiser list, so dmMain has to exist
// before a window is made. The constructor builds the widgets and wires the commands but opens
// nothing: the list is read by SelectContragent, ShowRegister or ReloadList.
TfmContragents::TfmContragents(QWidget* parent) : QDialog(parent), qCA(dmMain->dbMain), qDIR_DISCOUNTS(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmContragents"));
  setWindowTitle(QStringLiteral("Контрагенты"));
  SetObjectTag(this, 10);
  setProperty("place", 10);  // the tag becomes the answer once the window is shown
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  ubWindowState1 = new TubWindowState(this);
  fmCA = new TfmCA(this);

  // The columns are all read because the editors find theirs by name, and the rows are all read
  // because the drop-down lists take their values from them.
  qCA.setSql(QStringLiteral("select * from contragents order by id"));
  qCA.setUpdateTable(QStringLiteral("CONTRAGENTS"));
  qCA.afterInsert = [](db::Query& q) { InitNewContragent(q); };
  // The default discount comes first in the drop-down, the others follow by name; disabled ones
  // are left out.
  qDIR_DISCOUNTS.setSql(QStringLiteral(
      "SELECT ID, NAME, DISCOUNT FROM DIR_DISCOUNTS WHERE IS_ENABLED=1 ORDER BY IS_DEFAULT DESC, NAME"));

  actAddOrg = MakeAction(this, "actAddOrg", QStringLiteral("Организацию"), 101);
  actAddIP = MakeAction(this, "actAddIP", QStringLiteral("ИП"), 101);
  actAddPrivate = MakeAction(this, "actAddPrivate", QStringLiteral("Частное лицо"), 101);
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 101);
  actEditDummy = MakeAction(this, "actEditDummy", QStringLiteral("Изменить"), 101);
  actUnion = MakeAction(this, "actUnion", QStringLiteral("Объединить с..."), -1);
  actUnionOK = MakeAction(this, "actUnionOK", QStringLiteral("Объединить"), -1);
  actUnionCancel = MakeAction(this, "actUnionCancel", QStringLiteral("Отмена"), -1);
  actSearch = MakeAction(this, "actSearch", QStringLiteral("Найти"), 0);
  actSave = MakeAction(this, "actSave", QStringLiteral("Сохранить"), 0, QKeySequence(Qt::CTRL | Qt::Key_S));
  actCancel = MakeAction(this, "actCancel", QStringLiteral("Отменить"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  ConnectAction(actAddOrg, [this] { actAddExecute(ckOrganisation); });
  ConnectAction(actAddIP, [this] { actAddExecute(ckSoleTrader); });
  ConnectAction(actAddPrivate, [this] { actAddExecute(ckPrivatePerson); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actEditDummy, [] {});
  ConnectAction(actUnion, [this] { actUnionExecute(); });
  ConnectAction(actUnionOK, [this] { actUnionOKExecute(); });
  ConnectAction(actUnionCancel, [this] { actUnionCancelExecute(); });
  ConnectAction(actSearch, [this] { actSearchExecute(); });
  ConnectAction(actSave, [this] { actSaveExecute(); });
  ConnectAction(actCancel, [this] { actCancelExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  mbMain = new QMenuBar(this);
  mbMain->setObjectName(QStringLiteral("mbMain"));
  QMenu* add = mbMain->addMenu(QStringLiteral("Добавить"));
  // The menu bar, the list's popup and the merge panel share the same action objects, so
  // UpdateActions shows, hides or disables a command in one place.
  for (QAction* a : {actAddOrg, actAddIP, actAddPrivate}) add->addAction(a);
  mbMain->addAction(actDel);
  mbMain->addAction(actSave);
  mbMain->addAction(actCancel);
  QMenu* service = mbMain->addMenu(QStringLiteral("Сервис"));
  for (QAction* a : {actUnion, actUnionOK, actUnionCancel}) service->addAction(a);
  mbMain->addAction(actHelp);
  layout->setMenuBar(mbMain);

  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  layout->addWidget(splitter, 1);

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(2, 2, 2, 2);
  auto* searchRow = new QHBoxLayout;
  edSearch = new QLineEdit(left);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edSearch->setPlaceholderText(QStringLiteral("Поиск"));
  auto* btSearch = new QPushButton(QStringLiteral("Отмена"), left);
  btSearch->setObjectName(QStringLiteral("btSearch"));
  connect(btSearch, &QPushButton::clicked, actSearch, &QAction::trigger);
  searchRow->addWidget(edSearch, 1);
  searchRow->addWidget(btSearch);
  leftLayout->addLayout(searchRow);

  // Merge mode changes what the menu does: the window says so for as long as it lasts.
  pnUnion = new QFrame(left);
  pnUnion->setObjectName(QStringLiteral("pnUnion"));
  pnUnion->setFrameShape(QFrame::StyledPanel);
  pnUnion->setStyleSheet(QStringLiteral("#pnUnion { background: #FFE8B0; }"));
  auto* unionLayout = new QVBoxLayout(pnUnion);
  unionLayout->setContentsMargins(6, 4, 6, 4);
  lbUnion = new QLabel(pnUnion);
  lbUnion->setObjectName(QStringLiteral("lbUnion"));
  lbUnion->setWordWrap(true);
  lbUnion->setTextFormat(Qt::RichText);
  unionLayout->addWidget(lbUnion);
  auto* unionButtons = new QHBoxLayout;
  for (QAction* a : {actUnionOK, actUnionCancel}) {
    auto* b = new QToolButton(pnUnion);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    unionButtons->addWidget(b);
  }
  unionButtons->addStretch(1);
  unionLayout->addLayout(unionButtons);
  pnUnion->hide();
  leftLayout->addWidget(pnUnion);

  gtvContragents = new grid::GridView(left);
  gtvContragents->setObjectName(QStringLiteral("gtvContragents"));
  leftLayout->addWidget(gtvContragents, 1);
  gtvContragents->setColumns(QStringList(std::begin(kListColumns), std::end(kListColumns)));
  gtvContragents->setCaptionFunction([](const QString& column) {
    for (int i = 0; i < 5; ++i)
      if (kListColumns[i] == column) return kListCaptions[i];
    return column;
  });
  gtvContragents->setCodeTexts(QStringLiteral("P_TYPE"), {{0, ContragentKindText(0)},
                                                         {1, ContragentKindText(1)},
                                                         {2, ContragentKindText(2)}});
  // Locating a row and reading the current code both go through this key, so the ID column has to
  // stay in the source even if the user hides it.
  gtvContragents->setKeyField(QStringLiteral("ID"));
  gtvContragents->setVisibleColumns({QStringLiteral("ID"), QStringLiteral("NAME")});
  gtvContragents->setSortColumns({{QStringLiteral("NAME"), Qt::AscendingOrder}});
  gtvContragents->setSummary(QStringLiteral("NAME"), grid::Summary::Count);
  gtvContragents->setFooterVisible(true);
  gtvContragents->setColumnWidth(QStringLiteral("ID"), 60);
  gtvContragents->setAutoWidth(true);
  // Reads filter_ afresh for each row, so replacing the filter needs a refilter call but not a new
  // function.
  gtvContragents->setRowFilter([this](int row) {
    if (filter_.isEmpty()) return true;
    return filter_.matches(VarToIntDef(gtvContragents->value(row, QStringLiteral("ID"))),
                           VarToStr(gtvContragents->value(row, QStringLiteral("NAME"))));
  });
  gtvContragents->setSource(std::make_shared<ListSource>(&qCA));
  gtvContragents->view()->setContextMenuPolicy(Qt::CustomContextMenu);
  pmList = new QMenu(this);
  pmList->setObjectName(QStringLiteral("pmList"));
  QMenu* popupAdd = pmList->addMenu(QStringLiteral("Добавить"));
  for (QAction* a : {actAddOrg, actAddIP, actAddPrivate}) popupAdd->addAction(a);
  pmList->addAction(actDel);
  pmList->addSeparator();
  for (QAction* a : {actUnion, actUnionOK, actUnionCancel}) pmList->addAction(a);
  // The position arrives in the coordinates of the viewport, not of the view with its header, and
  // is mapped from there so that the menu opens under the pointer.
  connect(gtvContragents->view(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmList->popup(gtvContragents->view()->viewport()->mapToGlobal(p)); });
  connect(gtvContragents, &grid::GridView::currentRowChanged, this, [this] { Guarded([this] { RowChanged(); }); });
  // A double click or Enter on a row means OK in pick mode. In the register the same signal does
  // nothing, since the editors are already beside the list.
  connect(gtvContragents, &grid::GridView::rowActivated, this, [this] {
    if (PickMode) frFormOK1->actFormOK->trigger();
  });

  tSearch = new QTimer(this);
  tSearch->setObjectName(QStringLiteral("tSearch"));
  // Single shot and restarted by each change, so quick typing filters once, 250 ms after the last
  // key.
  tSearch->setSingleShot(true);
  tSearch->setInterval(250);
  connect(tSearch, &QTimer::timeout, this, [this] { Guarded([this] { ApplySearch(); }); });
  // A single character does not start the timer because it would match too much of the list; Enter
  // still applies it. An empty text does start it, so erasing the search brings the full list
  // back.
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.size() != 1) tSearch->start();
  });
  // Enter in the search applies it here and goes no further: in pick mode the dialog would
  // take it for OK and pick whatever row happens to be current.
  edSearch->installEventFilter(this);

  pcMain = new QTabWidget(splitter);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  tsOrg = buildKindPage(ckOrganisation);
  tsIP = buildKindPage(ckSoleTrader);
  tsPrivate = buildKindPage(ckPrivatePerson);
  tsExtra = buildExtraPage();
  pcMain->addTab(tsOrg, QStringLiteral("Организация"));
  pcMain->addTab(tsIP, QStringLiteral("ИП"));
  pcMain->addTab(tsPrivate, QStringLiteral("Частное лицо"));
  pcMain->addTab(tsExtra, QStringLiteral("Дополнительные данные"));
  // Each kind page contains one inner tab widget, so the search by type finds it. A second one on
  // a page would make this lookup depend on the order of creation.
  pcOrg = tsOrg->findChild<QTabWidget*>();
  pcIP = tsIP->findChild<QTabWidget*>();
  pcPrivate = tsPrivate->findChild<QTabWidget*>();
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  splitter->setSizes({300, 560});

  // A hidden label used as storage: it carries the code of the last row from one opening of the
  // register to the next through the registry.
  lbLastID = new QLabel(QStringLiteral("0"), this);
  lbLastID->setObjectName(QStringLiteral("lbLastID"));
  lbLastID->hide();

  frFormOK1 = new TfrFormOK(this);
  layout->addWidget(frFormOK1);
  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  resize(900, 600);
  if (const QScreen* sc = screen()) resize(size().boundedTo(sc->availableGeometry().size()));
  // Hides the tabs of the other two kinds at once, so the window has a consistent state before the
  // list is opened.
  setKindPage(ckOrganisation);
  UpdateActions();
}

// The grid reads qCA, which as a member dies before the children.
TfmContragents::~TfmContragents() {
  gtvContragents->setSource({});
  delete fmCA;
}

// Makes the editor for a column, connects its change signal and enters it in bound_, which the
// filling, reading and focus code all work from. Page is the kind, or -1 for the page shared by
// the kinds. An editor made without this function would neither show nor change the row.
QWidget* TfmContragents::addEditor(QWidget* parent, int page, const QString& column, Bound::Type type) {
  QWidget* w = nullptr;
  switch (type) {
    case Bound::Line:
    case Bound::Date:
    case Bound::Number: {
      auto* e = new QLineEdit(parent);
      if (type == Bound::Date) e->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
      if (type == Bound::Number) e->setValidator(new QIntValidator(0, 9999, e));
      if (type == Bound::Date) {
        // The value is taken when the date is complete; typing only starts the edit.
        connect(e, &QLineEdit::textEdited, this, [this] {
          // Typing puts the row into edit at the first key, so Save and Cancel appear before the
          // date is complete. When the edit is refused, the typed text is replaced by the stored
          // value.
          Guarded([this] {
            if (!BeginEdit()) fillEditors();
          });
        });
        connect(e, &QLineEdit::editingFinished, this, [this, e] { Guarded([this, e] { editorChanged(e); }); });
      } else {
        // textEdited reports typing by the user and not setText, so filling these lines does not
        // come back as a change.
        connect(e, &QLineEdit::textEdited, this, [this, e] { Guarded([this, e] { editorChanged(e); }); });
      }
      w = e;
      break;
    }
    case Bound::Memo: {
      auto* e = new QPlainTextEdit(parent);
      e->setTabChangesFocus(true);
      e->setMaximumHeight(column == QLatin1String("NAME") ? 70 : 90);
      // Unlike textEdited, this signal also fires when the program sets the text, as does
      // editTextChanged of the combos below. The filling_ flag is what keeps such changes from
      // starting an edit.
      connect(e, &QPlainTextEdit::textChanged, this, [this, e] { Guarded([this, e] { editorChanged(e); }); });
      w = e;
      break;
    }
    case Bound::Combo: {
      auto* e = new DropCombo(parent);
      e->setEditable(true);
      // Keeps Enter from adding the typed text to the list; the values come from stored rows.
      e->setInsertPolicy(QComboBox::NoInsert);
      if (column == QLatin1String("MAIL_GROUP")) e->beforePopup = [this, e] { fillMailGroups(e); };
      connect(e, &QComboBox::editTextChanged, this, [this, e] { Guarded([this, e] { editorChanged(e); }); });
      w = e;
      break;
    }
    case Bound::Choice: {
      auto* e = new QComboBox(parent);
      connect(e, &QComboBox::activated, this, [this, e] { Guarded([this, e] { editorChanged(e); }); });
      w = e;
      break;
    }
  }
  // The page is part of the name because several kinds show the same column: INN on the page of
  // kind 2 is "edINN_2", and the shared page uses 9 in place of -1.
  w->setObjectName(QStringLiteral("ed%1_%2").arg(column).arg(page < 0 ? 9 : page));
  w->installEventFilter(this);
  bound_.push_back({w, column, page, type});
  return w;
}

// Builds the page of one kind from the same blocks: names, two addresses, requisites and a second
// tab. Kinds repeat columns such as NAME, so a row has several editors for one column and
// editorChanged keeps them equal.
QWidget* TfmContragents::buildKindPage(int kind) {
  const bool person = kind == ckPrivatePerson;
  auto* page = new QWidget;
  page->setObjectName(kind == ckOrganisation ? QStringLiteral("tsOrg")
                      : kind == ckSoleTrader ? QStringLiteral("tsIP")
                                             : QStringLiteral("tsPrivate"));
  auto* pageLayout = new QVBoxLayout(page);
  auto* tabs = new QTabWidget(page);
  pageLayout->addWidget(tabs);

  auto* main = new QWidget;
  auto* mainLayout = new QVBoxLayout(main);
  // The form must already belong to a widget, since its parentWidget becomes the editor's parent.
  // With ua set, both label and editor are remembered, so that prepare can hide the whole line.
  auto row = [&](QFormLayout* form, const QString& label, const char* column, Bound::Type type, bool required = false,
                 bool ua = false) {
    auto* l = new QLabel(label);
    if (required) blue(l);
    QWidget* e = addEditor(form->parentWidget(), kind, QLatin1String(column), type);
    form->addRow(l, e);
    if (ua) {
      uaWidgets_ << l << e;
    }
    return e;
  };

  auto* names = new QWidget;
  auto* namesForm = new QFormLayout(names);
  namesForm->setContentsMargins(0, 0, 0, 0);
  if (person) {
    row(namesForm, QStringLiteral("Ф.И.О."), "NAME", Bound::Line, true);
    row(namesForm, QStringLiteral("(в лице...)"), "NAME_G", Bound::Line);
    row(namesForm, QStringLiteral("(через...)"), "NAME_A", Bound::Line);
    row(namesForm, QStringLiteral("ИНН"), "INN", Bound::Line);
    row(namesForm, QStringLiteral("Паспорт: серия"), "PASSP_SER", Bound::Line);
    row(namesForm, QStringLiteral("номер"), "PASSP_NO", Bound::Line);
    row(namesForm, QStringLiteral("кем выдан"), "PASSP_GIV", Bound::Line);
    row(namesForm, QStringLiteral("дата выдачи"), "PASSP_GIV_DATE", Bound::Date);
  } else {
    row(namesForm, QStringLiteral("Название"), "NAME", Bound::Memo, true);
  }
  mainLayout->addWidget(names);

  auto address = [&](const QString& title, bool real) {
    auto* box = new QGroupBox(title);
    auto* form = new QFormLayout(box);
    const QString p = real ? QStringLiteral("REAL_") : QString();
    // Returns a byte array so that constData can be handed to row: the temporary lives until the
    // end of that call, and row makes its own string from it.
    auto col = [&](const char* c) { return (p + QLatin1String(c)).toLatin1(); };
    row(form, QStringLiteral("Страна"), col("COUNTRY").constData(), Bound::Combo);
    row(form, QStringLiteral("Регион"), col("REGION").constData(), Bound::Combo, true);
    row(form, QStringLiteral("Город"), col("CITY").constData(), Bound::Combo, true);
    row(form, QStringLiteral("Индекс"), col("POSTAL_INDEX").constData(), Bound::Line);
    row(form, QStringLiteral("Адрес"), col("ADDR").constData(), Bound::Line, true);
    if (real) {
      auto* copy = new QPushButton(person ? QStringLiteral("= адрес рег.") : QStringLiteral("= юр. адрес"), box);
      copy->setObjectName(QStringLiteral("btCopyAddr%1").arg(kind));
      connect(copy, &QPushButton::clicked, this, [this] { Guarded([this] { copyAddress(); }); });
      form->addRow(QString(), copy);
    }
    mainLayout->addWidget(box);
  };
  address(person ? QStringLiteral("Адрес прописки (регистрации)") : QStringLiteral("Юридический адрес"), false);
  address(QStringLiteral("Фактический адрес"), true);

  auto* req = new QGroupBox(person ? QStringLiteral("Реквизиты (Украина)") : QStringLiteral("Реквизиты"));
  auto* reqForm = new QFormLayout(req);
  if (person) {
    row(reqForm, QStringLiteral("Свид. о регистрации"), "REG_CERT_NO", Bound::Line, false, true);
    row(reqForm, QStringLiteral("Идент. код"), "ID_CODE", Bound::Line, false, true);
    // For a private person the group holds nothing but these optional lines, so the box is hidden
    // with them instead of staying as an empty frame.
    uaWidgets_ << req;
  } else {
    row(reqForm, QStringLiteral("Р/с"), "RS", Bound::Line);
    row(reqForm, QStringLiteral("К/с"), "KS", Bound::Line);
    row(reqForm, QStringLiteral("БИК"), "BIK", Bound::Line);
    row(reqForm, QStringLiteral("Банк"), "IN_BANK", Bound::Combo);
    row(reqForm, QStringLiteral("ИНН"), "INN", Bound::Line);
    row(reqForm, QStringLiteral("КПП"), "KPP", Bound::Line);
    row(reqForm, QStringLiteral("ОКОНХ"), "OKONH", Bound::Line);
    row(reqForm, QStringLiteral("ОКПО"), "OKPO", Bound::Line);
    row(reqForm, QStringLiteral("МФО"), "MFO", Bound::Line, false, true);
    row(reqForm, QStringLiteral("Свид. НДС"), "NDS_CERT_NO", Bound::Line, false, true);
    if (kind == ckSoleTrader) row(reqForm, QStringLiteral("Свид. ИП"), "LIC_IP_NO", Bound::Line);
  }
  mainLayout->addWidget(req);
  mainLayout->addStretch(1);
  // The page is taller than a small screen: it scrolls, so the window fits the screen.
  tabs->addTab(ScrollingPage(main),
               person ? QStringLiteral("Имя, паспорт, адрес") : QStringLiteral("Название, адрес, реквизиты"));

  auto* other = new QWidget;
  auto* otherLayout = new QVBoxLayout(other);
  auto* otherBox = new QWidget;
  auto* otherForm = new QFormLayout(otherBox);
  otherLayout->addWidget(otherBox);
  if (person) {
    row(otherForm, QStringLiteral("Должность"), "POST", Bound::Line);
    row(otherForm, QStringLiteral("(в лице...)"), "POST_G", Bound::Line);
    row(otherForm, QStringLiteral("(через...)"), "POST_A", Bound::Line);
    row(otherForm, QStringLiteral("Комментарий"), "COMMENT", Bound::Memo);
    row(otherForm, QStringLiteral("Телефон"), "PHONE", Bound::Line);
    row(otherForm, QStringLiteral("Дата рождения"), "BIRTHDAY", Bound::Date);
    // The cast is valid because a Choice editor is made as a QComboBox. The numbers given as item
    // data are what the column stores; the texts are for display.
    auto* sex = static_cast<QComboBox*>(row(otherForm, QStringLiteral("Пол"), "SEX", Bound::Choice));
    sex->addItem(QStringLiteral("мужской"), 0);
    sex->addItem(QStringLiteral("женский"), 1);
    row(otherForm, QStringLiteral("Место"), "BIRTH_PLACE", Bound::Line);
    row(otherForm, QStringLiteral("E-Mail"), "EMAIL", Bound::Line);
    row(otherForm, QStringLiteral("Группа рассылки"), "MAIL_GROUP", Bound::Combo);
  } else {
    row(otherForm, QStringLiteral("Телефон"), "PHONE", Bound::Line);
    row(otherForm, QStringLiteral("Руководитель"), "DIRECTOR", Bound::Line);
    row(otherForm, QStringLiteral("(в лице...)"), "DIRECTOR_G", Bound::Line);
    row(otherForm, QStringLiteral("Гл. бухгалтер"), "BOOKKEEPER", Bound::Line);
    row(otherForm, QStringLiteral("E-Mail"), "EMAIL", Bound::Line);
    row(otherForm, QStringLiteral("Комментарий"), "COMMENT", Bound::Memo);
    row(otherForm, QStringLiteral("Группа рассылки"), "MAIL_GROUP", Bound::Combo);
    auto* reg = new QGroupBox(QStringLiteral("Свидетельство о государственной регистрации"));
    auto* regForm = new QFormLayout(reg);
    row(regForm, QStringLiteral("Номер"), "GOS_REG_N", Bound::Line);
    row(regForm, QStringLiteral("Дата"), "GOS_REG_DATE", Bound::Date);
    row(regForm, QStringLiteral("Кем выдано"), "GOS_REG_GIV", Bound::Combo);
    otherLayout->addWidget(reg);
  }
  otherLayout->addStretch(1);
  tabs->addTab(other, QStringLiteral("Прочее"));
  return page;
}

// The shared page stays visible for the three kinds, so its columns have one editor each, entered
// under page -1. The items of DISC_TYPE are missing until openDiscounts reads them.
QWidget* TfmContragents::buildExtraPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsExtra"));
  auto* pageLayout = new QVBoxLayout(page);
  auto* tabs = new QTabWidget(page);
  pageLayout->addWidget(tabs);
  auto tab = [&](const QString& caption) {
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    tabs->addTab(w, caption);
    return form;
  };
  auto row = [&](QFormLayout* form, const QString& label, const char* column, Bound::Type type) {
    QWidget* e = addEditor(form->parentWidget(), -1, QLatin1String(column), type);
    form->addRow(label, e);
    return e;
  };
  QFormLayout* buyer = tab(QStringLiteral("Покупатель"));
  row(buyer, QStringLiteral("Скидка"), "DISC_TYPE", Bound::Choice);
  row(buyer, QStringLiteral("Дисконтная карта"), "DISC_CARD_NO", Bound::Line);
  QFormLayout* seller = tab(QStringLiteral("Продавец"));
  row(seller, QStringLiteral("Свид. ПС"), "PS_CERT_NO", Bound::Line);
  row(seller, QStringLiteral("Лицензия"), "LIC_NO", Bound::Line);
  row(seller, QStringLiteral("Кем выдана"), "LIC_GIV", Bound::Line);
  row(seller, QStringLiteral("Действует с"), "LIC_DATE_1", Bound::Date);
  row(seller, QStringLiteral("по"), "LIC_DATE_2", Bound::Date);
  QFormLayout* supplier = tab(QStringLiteral("Поставщик/комитент"));
  auto* payType = static_cast<QComboBox*>(row(supplier, QStringLiteral("Оплата"), "PAY_TYPE", Bound::Choice));
  const QString payTexts[] = {QStringLiteral("по факту прихода"), QStringLiteral("отсрочка на..."),
                              QStringLiteral("по факту продажи"), QStringLiteral("вносится вручную")};
  // The item's data equals its index. Value 1, payment after a delay, is the one that brings the
  // field for the number of days into view.
  for (int i = 0; i < 4; ++i) payType->addItem(payTexts[i], i);
  auto* days = new QWidget;
  auto* daysLayout = new QHBoxLayout(days);
  daysLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* wait = addEditor(days, -1, QStringLiteral("PAY_WAIT_DAYS"), Bound::Number);
  daysLayout->addWidget(wait);
  daysLayout->addWidget(new QLabel(QStringLiteral("дней"), days));
  daysLayout->addStretch(1);
  supplier->addRow(QString(), days);
  payWait_ << days;
  return page;
}

// The answer points into bound_, so it holds as long as no editor is added; they are all added
// during construction. Widgets that are not editors, such as the search line, give null.
const TfmContragents::Bound* TfmContragents::bound(QWidget* w) const {
  for (const Bound& b : bound_)
    if (b.widget == w) return &b;
  return nullptr;
}

// The page is needed besides the column, since NAME alone would fit three editors. The answer is
// null when that page does not show the column.
QWidget* TfmContragents::Editor(int page, const QString& column) const {
  for (const Bound& b : bound_)
    if (b.page == page && b.column == column) return b.widget;
  return nullptr;
}

QWidget* TfmContragents::NameEditor(int kind) const { return Editor(kind, QStringLiteral("NAME")); }

// Reads an editor as a value for its column. An empty number, an empty date or a choice without
// selection becomes NULL, while an empty line, memo or combo gives an empty string. A date that
// cannot be read throws, so callers have to be ready for an exception.
QVariant TfmContragents::editorValue(const Bound& b) const {
  switch (b.type) {
    case Bound::Line:
      return static_cast<QLineEdit*>(b.widget)->text();
    case Bound::Memo:
      return static_cast<QPlainTextEdit*>(b.widget)->toPlainText();
    case Bound::Combo:
      return static_cast<QComboBox*>(b.widget)->currentText();
    case Bound::Number: {
      const QString t = static_cast<QLineEdit*>(b.widget)->text().trimmed();
      return t.isEmpty() ? QVariant() : QVariant(t.toInt());
    }
    case Bound::Date: {
      const QString t = static_cast<QLineEdit*>(b.widget)->text().trimmed();
      if (t.isEmpty()) return {};
      // "31.02.2024" has the right form but is no date, so it ends in the message like plain
      // letters do.
      const QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
      if (!d.isValid()) throw std::runtime_error(QStringLiteral("«%1» — неверная дата.").arg(t).toStdString());
      return db::makeDateTime(d);
    }
    case Bound::Choice: {
      auto* c = static_cast<QComboBox*>(b.widget);
      return c->currentIndex() < 0 ? QVariant() : c->currentData();
    }
  }
  return {};
}

void TfmContragents::setEditorValue(const Bound& b, const QVariant& v) {
  switch (b.type) {
    case Bound::Line:
    case Bound::Number:
      static_cast<QLineEdit*>(b.widget)->setText(VarToStr(v));
      break;
    case Bound::Date: {
      QDateTime dt;
      static_cast<QLineEdit*>(b.widget)->setText(VarToDateTime(v, dt) ? dt.date().toString(QStringLiteral("dd.MM.yyyy"))
                                                                       : QString());
      break;
    }
    case Bound::Memo:
      static_cast<QPlainTextEdit*>(b.widget)->setPlainText(VarToStr(v));
      break;
    case Bound::Combo:
      // Sets the text and not the index, so a stored value missing from the drop-down is still
      // shown.
      static_cast<QComboBox*>(b.widget)->setEditText(VarToStr(v));
      break;
    case Bound::Choice: {
      auto* c = static_cast<QComboBox*>(b.widget);
      // A value without an item, such as a discount disabled since, gives index -1 and a blank
      // box. The stored value is not lost by that: a choice is written back when the user picks an
      // item.
      c->setCurrentIndex(db::isNull(v) ? -1 : c->findData(VarToIntDef(v)));
      break;
    }
  }
}

// Shows the current row in the editors of all pages, or clears them when there is no row. During
// an edit the values come from the row being edited, otherwise from the row the grid stands on,
// which also works for rows in another order than the query's.
void TfmContragents::fillEditors() {
  const bool has = qCA.isOpen() && (Editing() || gtvContragents->currentSourceRow() >= 0);
  // The former state is kept and put back, not simply cleared: the caller may itself be filling,
  // and clearing the flag here would let its remaining changes count as the user's.
  const bool was = filling_;
  filling_ = true;
  for (const Bound& b : bound_) {
    QVariant v;
    if (has) {
      const int f = qCA.fieldIndex(b.column);
      if (f >= 0) v = Editing() ? qCA.value(f) : qCA.valueAt(gtvContragents->currentSourceRow(), f);
    }
    setEditorValue(b, v);
  }
  const int payType = has ? VarToIntDef(Editing() ? qCA.value(QStringLiteral("PAY_TYPE"))
                                                  : qCA.valueAt(gtvContragents->currentSourceRow(),
                                                                qCA.fieldIndex(QStringLiteral("PAY_TYPE"))))
                          : 0;
  for (QWidget* w : payWait_) w->setVisible(payType == 1);
  filling_ = was;
}

bool TfmContragents::Editing() const {
  return qCA.state() == db::DatasetState::Edit || qCA.state() == db::DatasetState::Insert;
}

// Has to succeed before a field is written. True means that the row is in edit, whether just now
// or from before; false means no row or no right to change it, and the caller then puts the editor
// back.
bool TfmContragents::BeginEdit() {
  if (Editing()) return true;
  if (!qCA.isOpen() || gtvContragents->currentSourceRow() < 0) return false;
  // The rights hook decides on the dummy command; a refusal leaves the row as it was.
  if (!RunAction(actEditDummy, [] {})) return false;
  // The grid counts rows from 0 and the query from 1: grid row 4 is record 5. The query must stand
  // on that record before edit, or another row would be changed.
  qCA.setRecNo(gtvContragents->currentSourceRow() + 1);
  qCA.edit();
  UpdateActions();
  return true;
}

void TfmContragents::editorChanged(QWidget* editor) {
  if (filling_) return;
  const Bound* b = bound(editor);
  if (!b) return;
  // The widget already shows the refused change, so the editors are filled again from the
  // unchanged row.
  if (!BeginEdit()) {
    fillEditors();
    return;
  }
  QVariant v;
  try {
    v = editorValue(*b);
  } catch (...) {
    // An unreadable date is replaced by the value the row still holds before the error goes on, so
    // the editor and the row agree again.
    setEditorValue(*b, qCA.value(b->column));
    throw;
  }
  qCA.setValue(b->column, v);
  // The same column shown on another page follows.
  const bool was = filling_;
  filling_ = true;
  // The editor that was changed is left alone: setting its text again would move the cursor while
  // the user is typing.
  for (const Bound& other : bound_)
    if (other.widget != editor && other.column == b->column) setEditorValue(other, v);
  filling_ = was;
  if (b->column == QLatin1String("PAY_TYPE"))
    for (QWidget* w : payWait_) w->setVisible(VarToIntDef(v) == 1);
}

bool TfmContragents::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edSearch && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The waiting timer is stopped so that the same search is not applied a second time a moment
    // later. Returning true ends the key press here.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      tSearch->stop();
      Guarded([this] { ApplySearch(); });
      return true;
    }
  }
  auto* w = qobject_cast<QWidget*>(watched);
  const Bound* b = w ? bound(w) : nullptr;
  if (b && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool in = event->type() == QEvent::FocusIn;
    const QString& c = b->column;
    // These reactions can query the database and fail. They run inside Guarded because an
    // exception must not leave a Qt event handler. The focus event itself still goes on to the
    // base class.
    Guarded([&] {
      if (in && (c == QLatin1String("NAME_G") || c == QLatin1String("NAME_A"))) nameFormEntered(w);
      if (in && c == QLatin1String("MAIL_GROUP")) fillMailGroups(static_cast<QComboBox*>(w));
      if (!in && c == QLatin1String("NAME")) nameEditorLeft(w);
      if (!in && (c == QLatin1String("CITY") || c == QLatin1String("REAL_CITY"))) cityLeft(w);
    });
  }
  return QDialog::eventFilter(watched, event);
}

// Proposes a text when the user enters an empty name form of a row being edited. The other form
// comes first and the plain name second: with NAME_G filled and NAME_A empty, entering NAME_A
// copies NAME_G.
void TfmContragents::nameFormEntered(QWidget* editor) {
  if (!Editing()) return;
  const Bound* b = bound(editor);
  if (!emptyText(qCA.value(b->column))) return;
  const bool genitive = b->column == QLatin1String("NAME_G");
  QVariant v = qCA.value(genitive ? QStringLiteral("NAME_A") : QStringLiteral("NAME_G"));
  if (emptyText(v)) v = qCA.value(QStringLiteral("NAME"));
  qCA.setValue(b->column, v);
  auto* e = static_cast<QLineEdit*>(editor);
  const bool was = filling_;
  filling_ = true;
  e->setText(VarToStr(v));
  filling_ = was;
  // The proposal is already in the row. It is selected so that typing replaces it, while leaving
  // the field keeps it.
  e->selectAll();
}

void TfmContragents::nameEditorLeft(QWidget* editor) {
  if (qCA.state() != db::DatasetState::Insert) return;
  // Only while the user goes on filling in the row. Leaving it for the list, a button or the
  // menu saves the row, and the save asks about the same name itself: one message, not two.
  const QWidget* next = QApplication::focusWidget();
  if (!next || next == editor || !pcMain->isAncestorOf(next)) return;
  // This only informs. The decision to save a repeated name is taken in PostContragent.
  if (ContragentNameCount(VarToIntDef(qCA.value(QStringLiteral("ID"))), VarToStr(qCA.value(QStringLiteral("NAME")))) > 0)
    ShowInfo(QStringLiteral("Контрагент с таким именем/названием уже существует."));
}

// Completes the address the city belongs to: leaving REAL_CITY fills the REAL_ columns, leaving
// CITY the others. A found pair replaces the country and region in the row; without a match they
// stay as they are.
void TfmContragents::cityLeft(QWidget* editor) {
  if (!Editing()) return;
  const Bound* b = bound(editor);
  const QString city = static_cast<QComboBox*>(editor)->currentText();
  if (city.isEmpty()) return;
  QString country, region;
  if (!ProposeCityRegion(city, country, region)) return;
  const QString p = b->column.startsWith(QLatin1String("REAL_")) ? QStringLiteral("REAL_") : QString();
  qCA.setValue(p + QStringLiteral("COUNTRY"), country);
  qCA.setValue(p + QStringLiteral("REGION"), region);
  fillEditors();
}

// Copies within the row and then refills the editors, so the actual address changes on the other
// pages as well. It starts an edit if none is running, and a refusal leaves the row alone.
void TfmContragents::copyAddress() {
  if (!BeginEdit()) return;
  for (const char* c : {"CITY", "POSTAL_INDEX", "COUNTRY", "REGION", "ADDR"})
    qCA.setValue(QStringLiteral("REAL_") + QLatin1String(c), qCA.value(QLatin1String(c)));
  fillEditors();
}

void TfmContragents::fillDropDowns() {
  // The list holds every row of the table: its distinct values are the table's, without
  // five more passes of the server over it.
  if (!qCA.isOpen()) return;
  for (const QString& column : kTextListColumns) {
    const int f = qCA.fieldIndex(column);
    QSet<QString> seen;
    // A column the query lacks gives f = -1 and an empty list. NULL and empty values are skipped,
    // so the drop-down has no blank line.
    for (int r = 0; f >= 0 && r < qCA.recordCount(); ++r) {
      const QString v = VarToStr(qCA.valueAt(r, f));
      if (!v.isEmpty()) seen.insert(v);
    }
    QStringList values(seen.begin(), seen.end());
    // Names that differ only in case stand next to each other. The second comparison settles their
    // order, which would otherwise follow the random order of the set.
    std::sort(values.begin(), values.end(), [](const QString& a, const QString& b) {
      const int ci = a.compare(b, Qt::CaseInsensitive);
      return ci != 0 ? ci < 0 : a < b;
    });
    for (const Bound& b : bound_) {
      if (b.type != Bound::Combo) continue;
      // Five is the length of "REAL_": the editor of REAL_CITY gets the values collected from
      // CITY.
      const QString own = b.column.startsWith(QLatin1String("REAL_")) ? b.column.mid(5) : b.column;
      if (own != column) continue;
      auto* combo = static_cast<QComboBox*>(b.widget);
      const bool was = filling_;
      filling_ = true;
      // Clearing the items also clears the edit text, so it is saved and put back, with filling_
      // set so that neither step counts as a change.
      const QString text = combo->currentText();
      combo->clear();
      combo->addItems(values);
      combo->setEditText(text);
      filling_ = was;
    }
  }
}

void TfmContragents::fillMailGroups(QComboBox* combo) {
  // The answer is left in the data module's ResultList and is copied from there at once. It is
  // asked for when the combo gets the focus or drops down, so groups added meanwhile on other
  // workstations appear.
  dmMain->GetDistinctValues(QStringLiteral("contragents"), QStringLiteral("mail_group"));
  const QStringList list = dmMain->ResultList.strings;
  const bool was = filling_;
  filling_ = true;
  const QString text = combo->currentText();
  combo->clear();
  combo->addItems(list);
  combo->setEditText(text);
  filling_ = was;
}

// Refills the discounts with the id as item data and a text such as "Name — 5%". Clearing loses
// the combo's selection, so this has to run before the list is opened and its first row shown.
void TfmContragents::openDiscounts() {
  qDIR_DISCOUNTS.close();
  qDIR_DISCOUNTS.open();
  auto* combo = static_cast<QComboBox*>(Editor(-1, QStringLiteral("DISC_TYPE")));
  const bool was = filling_;
  filling_ = true;
  combo->clear();
  for (int r = 0; r < qDIR_DISCOUNTS.recordCount(); ++r)
    combo->addItem(VarToStr(qDIR_DISCOUNTS.valueAt(r, 1)) + QStringLiteral(" — ") +
                       QString::number(VarToFloatDef(qDIR_DISCOUNTS.valueAt(r, 2))) + u'%',
                   VarToIntDef(qDIR_DISCOUNTS.valueAt(r, 0)));
  filling_ = was;
}

// Reads the table again and stands on locateId, or on the first shown row when the id is 0, gone
// or hidden by the search. A pending edit is dropped without a question, so callers that want to
// keep it have to post first.
void TfmContragents::openList(int locateId) {
  if (Editing()) qCA.cancel();
  qCA.close();
  try {
    qCA.open();
  } catch (...) {
    // After a failed opening the query is closed; reloading empties the grid, so it does not go on
    // showing rows that can no longer be read. The error then goes to the caller.
    gtvContragents->reload();
    UpdateActions();
    throw;
  }
  // The columns' places are known once the list is open.
  gtvContragents->setSource(std::make_shared<ListSource>(&qCA));
  fillDropDowns();
  if (!(locateId > 0 && LocateID(locateId))) {
    const auto& rows = gtvContragents->model()->shownRows();
    if (!rows.empty()) gtvContragents->setCurrentSourceRow(rows.front());
  }
  // Called directly because the grid need not report a change, for instance when the list is
  // empty. The editors and commands must follow in that case too.
  RowChanged();
}

void TfmContragents::ReloadList(int id) { openList(id); }

int TfmContragents::CurrentID() const {
  // A row being inserted is not in the grid yet, so its code has to come from the query.
  if (Editing()) return VarToIntDef(qCA.value(QStringLiteral("ID")));
  return VarToIntDef(gtvContragents->currentKey());
}

bool TfmContragents::LocateID(int id) {
  if (!gtvContragents->locate(id)) return false;
  RowChanged();
  return true;
}

// Shows the tab of one kind and hides the other two. Kind serves as an index, so the call that may
// throw has to stay before the arrays are used.
void TfmContragents::setKindPage(int kind) {
  QWidget* pages[] = {tsOrg, tsIP, tsPrivate};
  ContragentKindText(kind);
  ShownKind = kind;
  // A user who looks at the shared page stays on it while moving through the list; the kind tab
  // behind it changes all the same.
  const bool extra = pcMain->currentWidget() == tsExtra;
  // The new tab is shown before the old ones are hidden. In the other order the tab widget would
  // have to jump to the shared page when its current tab disappears.
  pcMain->setTabVisible(pcMain->indexOf(pages[kind]), true);
  if (!extra) pcMain->setCurrentWidget(pages[kind]);
  for (int k = 0; k < 3; ++k)
    if (k != kind) pcMain->setTabVisible(pcMain->indexOf(pages[k]), false);
  QTabWidget* inner[] = {pcOrg, pcIP, pcPrivate};
  inner[kind]->setCurrentIndex(0);
}

void TfmContragents::RowChanged() {
  // The call inside post ends with another RowChanged, which finds no edit and goes on to show the
  // row, so the recursion stops after one level.
  if (Editing()) {
    // Leaving the row saves it, as in every list of the program; a refused save keeps the
    // edit on the editors.
    post();
    return;
  }
  const int row = gtvContragents->currentSourceRow();
  if (qCA.isOpen() && row >= 0) {
    qCA.setRecNo(row + 1);
    setKindPage(VarToIntDef(qCA.valueAt(row, qCA.fieldIndex(QStringLiteral("P_TYPE")))));
  }
  fillEditors();
  UpdateActions();
}

// Derives the state of the commands, the merge panel and the pages from three facts: an edit is
// running, the table has rows, merge mode is on. It has to be called after one of them changes.
void TfmContragents::UpdateActions() {
  const bool editing = Editing();
  // Counts the rows of the query and not those shown, so a search without a match does not disable
  // these commands.
  const bool hasRows = qCA.isOpen() && !qCA.isEmpty();
  for (QAction* a : {actSave, actCancel}) {
    a->setVisible(editing);
    a->setEnabled(editing);
  }
  actDel->setEnabled(hasRows);
  actUnion->setVisible(!UnionMode);
  actUnionOK->setVisible(UnionMode);
  actUnionCancel->setVisible(UnionMode);
  actUnion->setEnabled(hasRows);
  actUnionOK->setEnabled(hasRows);
  pnUnion->setVisible(UnionMode);
  if (UnionMode) {
    // The label shows rich text, so the title is escaped: a name with "<" or "&" would otherwise
    // be taken for markup. The title is read from the database each time, hence inside this
    // condition.
    lbUnion->setText(QStringLiteral("<b>Объединение контрагентов.</b> Будет удалён: ") +
                     ContragentTitle(UnionSourceID).toHtmlEscaped() +
                     QStringLiteral(".<br>Выберите в списке контрагента, который останется, и нажмите «Объединить»."));
  }
  for (QWidget* p : {tsOrg, tsIP, tsPrivate, tsExtra}) p->setEnabled(editing || hasRows);
}

void TfmContragents::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The two entry methods prepare the window before showing it; this covers a window shown
  // directly.
  if (!prepared_) Guarded([this] { prepare(PickMode); });
}

void TfmContragents::prepare(bool pick) {
  prepared_ = true;
  PickMode = pick;
  QVariant ua;
  // An option decides about the lines collected in uaWidgets_: they are shown for the value 1 and
  // hidden otherwise.
  dmMain->GetSQLValue(QStringLiteral("SELECT SHOW_UA_PROPS FROM OPTIONS"), QStringLiteral("SHOW_UA_PROPS"), ua);
  for (QWidget* w : uaWidgets_) w->setVisible(VarToIntDef(ua) == 1);
  restoreLayout();
}

// Lets the user pick a row, starting from the one in id. The variable changes together with the
// answer true; cancelling, an empty list or a missing row leaves it as it was.
bool TfmContragents::SelectContragent(int& id) {
  openDiscounts();
  frFormOK1->setVisible(true);
  frFormOK1->actFormOK->setEnabled(true);
  sbMain->setVisible(false);
  PickMode = true;
  prepare(true);
  openList(id);
  if (id < 1) {
    const auto& rows = gtvContragents->model()->shownRows();
    if (!rows.empty()) gtvContragents->setCurrentSourceRow(rows.front());
  }
  const int tag = ShowModal(*this);
  // The window's answer is its tag, where 1 means OK. An edit still open at that moment has been
  // saved by done before ShowModal returns.
  if (tag != 1 || !qCA.isOpen() || qCA.isEmpty()) return false;
  const int chosen = CurrentID();
  if (chosen <= 0) return false;
  id = chosen;
  return true;
}

bool TfmContragents::ShowRegister() {
  openDiscounts();
  frFormOK1->setVisible(false);
  // Hiding the buttons does not stop their actions, so these are disabled as well and cannot close
  // the register by OK or Cancel.
  for (QAction* a : {frFormOK1->actFormOK, frFormOK1->actFormCancel}) a->setEnabled(false);
  sbMain->setVisible(true);
  PickMode = false;
  prepare(false);
  // Has to precede openList: it loads the code of the last row into the label that the next line
  // reads.
  restoreProperties();
  openList(lbLastID->text().toInt());
  ShowModal(*this);
  return true;
}

// Deals with a pending edit before the window may close. OK saves without asking; another way of
// closing asks first. Returning without the base call keeps the window open, which is what a
// refused save and the answer Cancel lead to.
void TfmContragents::done(int result) {
  const bool ok = property("tag").toInt() == 1;
  if (Editing()) {
    if (ok) {
      if (!post()) return;
    } else {
      const MsgAnswer a = Messages::instance().show(MsgKind::Question, QStringLiteral("Сохранить изменения?"),
                                                    MsgButtons::YesNoCancel, DefaultCaption(MsgKind::Question));
      if (a == MsgAnswer::Cancel) return;
      if (a == MsgAnswer::Yes) {
        // Stays false when post throws as well as when it refuses, so a failed save does not close
        // the window over the user's changes.
        bool saved = false;
        Guarded([&] { saved = post(); });
        if (!saved) return;
      } else {
        cancelEdit();
      }
    }
  }
  // Comes after the edit is settled, so the code belongs to a row that is really in the list. In
  // pick mode the register's last row is left alone.
  if (!PickMode) lbLastID->setText(QString::number(CurrentID()));
  storeLayout();
  if (!PickMode) storeProperties();
  QDialog::done(result);
}

// ---- commands

bool TfmContragents::post() {
  // Nothing to save counts as success, so callers can use the answer alone to decide whether to go
  // on.
  if (!Editing()) return true;
  // A date reaches the row when its editor loses the focus, and Ctrl+S saves without that. The
  // visible date editors are therefore read here; an unreadable date throws and nothing is posted.
  for (const Bound& b : bound_)
    if (b.type == Bound::Date && b.widget->isVisibleTo(this)) {
      const QVariant v = editorValue(b);
      if (VarToStr(v) != VarToStr(qCA.value(b.column))) qCA.setValue(b.column, v);
    }
  if (!PostContragent(qCA)) return false;
  // Taken before the grid reloads and its current row may move; it is the way back to the saved
  // row, which can have a new place after a change of name.
  const int id = VarToIntDef(qCA.value(QStringLiteral("ID")));
  gtvContragents->reload();
  const bool was = filling_;
  filling_ = true;
  LocateID(id);
  filling_ = was;
  // A city or bank typed for the first time is now in a stored row, so it joins the drop-down
  // lists.
  fillDropDowns();
  RowChanged();
  return true;
}

// Cancel must come first: with the edit still open, RowChanged would save the row it is meant to
// drop.
void TfmContragents::cancelEdit() {
  qCA.cancel();
  RowChanged();
}

void TfmContragents::actAddExecute(int kind) {
  // Taking the focus out of an editor makes it report its last value, so a date just typed is in
  // the row before that row is saved.
  gtvContragents->view()->setFocus();
  if (Editing() && !post()) return;
  if (!qCA.isOpen()) return;
  qCA.append();
  // Set after append, because the afterInsert handler has run by then and does not give a kind.
  // The empty name makes the field a text from the start.
  qCA.setValue(QStringLiteral("P_TYPE"), kind);
  qCA.setValue(QStringLiteral("NAME"), QStringLiteral(""));
  setKindPage(kind);
  // setKindPage leaves the user on the shared page, but a new row starts with its name, so the
  // kind's tab is brought forward here.
  pcMain->setCurrentIndex(pcMain->indexOf(kind == 0 ? tsOrg : kind == 1 ? tsIP : tsPrivate));
  fillEditors();
  UpdateActions();
  QApplication::processEvents();
  NameEditor(kind)->setFocus();
}

void TfmContragents::actDelExecute() {
  if (!qCA.isOpen() || qCA.isEmpty()) {
    ShowError(QStringLiteral("Список пуст."));
    return;
  }
  if (Editing()) {
    // A row not yet posted has nothing to delete in the database, so giving up the insert is the
    // whole deletion. Changes to a stored row are dropped, and the deletion goes on with that row.
    if (qCA.state() == db::DatasetState::Insert) {
      cancelEdit();
      return;
    }
    qCA.cancel();
  }
  const int id = CurrentID();
  if (id == 0) return;
  if (ContragentReferenceCount(id) > 0) {
    ShowWarning(QStringLiteral(
        "Данные по этому контрагенту используются\r\nв других частях программы.\r\n\r\nУдаление невозможно."));
    return;
  }
  if (!AskYesNo(QStringLiteral("Удалить контрагента?"))) return;
  // The row that follows in the list's order, or the deleted row itself when it was the last.
  int next = id;
  // The shown rows are in the order of the screen, sorted and filtered. With rows 7, 2, 5 shown
  // and 2 current, the id of row 5 is kept for afterwards.
  const auto& rows = gtvContragents->model()->shownRows();
  const int current = gtvContragents->currentSourceRow();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == current && i + 1 < rows.size()) {
      next = VarToIntDef(gtvContragents->value(rows[i + 1], QStringLiteral("ID")));
      break;
    }
  // On an error the list is read again, because the row may have been changed or removed by
  // someone else, and then the error is passed on.
  try {
    RunSQL(QStringLiteral("DELETE FROM CONTRAGENTS WHERE ID=") + SqlInt(id));
  } catch (...) {
    openList(id);
    throw;
  }
  // The neighbour may have been deleted elsewhere, and after deleting the last row next is the
  // deleted id itself. Both give 0, which puts the list on its first row.
  openList(dmMain->RecordExists(QStringLiteral("CONTRAGENTS"), next) ? next : 0);
}

void TfmContragents::actUnionExecute() {
  if (UnionMode) return;
  const int id = CurrentID();
  if (id <= 0) return;
  // The row current now is the one that will disappear. The user then moves to the row to keep and
  // confirms, so the id is remembered apart from the grid's position.
  UnionSourceID = id;
  UnionMode = true;
  UpdateActions();
}

void TfmContragents::actUnionOKExecute() {
  // The pending edit first: the question names the row as it will be kept.
  if (Editing() && !post()) return;
  const int target = CurrentID();
  const int source = UnionSourceID;
  // Cancelling the question ends merge mode. The refusals further down leave it on, so another
  // target can be picked without starting again.
  if (!AskYesCancel(ContragentMergeQuestion(source, target))) {
    actUnionCancelExecute();
    return;
  }
  const QString gone = QStringLiteral(
      "Невозможно объединить с выбранным контрагентом.\r\nВозможно контрагент уже удален или объеднен с\r\nдругим "
      "контрагентом другим пользователем.");
  if (source == 0 || target == 0) {
    ShowError(gone);
    return;
  }
  // MergeContragents relies on this check: with equal ids it would delete the very row that is to
  // remain.
  if (source == target) {
    ShowError(QStringLiteral("Указан один и тот же контрагент\r\n\r\nОбъединение невозможно"));
    return;
  }
  bool merged = false;
  try {
    merged = MergeContragents(source, target);
  } catch (...) {
    openList(target);
    throw;
  }
  if (!merged) {
    // The target was gone, so the list is read again without it and stands on the source, which
    // still exists as far as the merge changed anything.
    openList(source);
    ShowError(gone);
    return;
  }
  openList(target);
  actUnionCancelExecute();
}

// Both fields are reset together: the panel is drawn from the mode and names the source, so one
// must not outlive the other.
void TfmContragents::actUnionCancelExecute() {
  UnionMode = false;
  UnionSourceID = 0;
  UpdateActions();
}

void TfmContragents::ApplySearch() {
  const QString text = edSearch->text();
  // The timer and Enter can both ask for the same text; filtering again would change nothing.
  if (text == filter_.text()) return;
  filter_ = ContragentFilter(text);
  gtvContragents->refilter();
  // The search has hidden the current row, so the first remaining one takes its place and the
  // editors follow the list. With no match there is no current row.
  if (gtvContragents->currentSourceRow() < 0) {
    const auto& rows = gtvContragents->model()->shownRows();
    if (!rows.empty()) gtvContragents->setCurrentSourceRow(rows.front());
  }
}

void TfmContragents::actSearchExecute() {
  // Clearing the line starts the timer through textChanged, so it is stopped again afterwards and
  // the empty search is applied at once.
  tSearch->stop();
  edSearch->clear();
  tSearch->stop();
  ApplySearch();
}

bool TfmContragents::actSaveExecute() { return post(); }

void TfmContragents::actCancelExecute() { cancelEdit(); }

void TfmContragents::actHelpExecute() { ShowHelpText(pnHelp->text()); }

// ---- layouts and stored properties

void TfmContragents::storeLayout() {
  try {
    StreamToRegistry(gtvContragents->saveLayout(), layoutKey(), layoutName());
  } catch (const std::exception&) {
    // A layout that cannot be stored leaves the one stored before.
  }
}

void TfmContragents::restoreLayout() {
  QByteArray layout;
  RegistryToStream(layout, layoutKey(), layoutName());
  // With nothing stored the columns, order and widths set in the constructor stay.
  if (!layout.isEmpty()) gtvContragents->restoreLayout(layout);
}

// Used for the register alone, so the size of a pick dialog does not replace it. The label has to
// be up to date before the call, as it is in done.
void TfmContragents::storeProperties() {
  const QString key = propertiesKey();
  RegistryWrite(key, QStringLiteral("Geometry"), saveGeometry());
  RegistryWrite(key, QStringLiteral("splitter"), splitter->saveState());
  RegistryWrite(key, QStringLiteral("lbLastID.Caption"), lbLastID->text());
}

void TfmContragents::restoreProperties() {
  const QString key = propertiesKey();
  const QByteArray geometry = RegistryRead(key, QStringLiteral("Geometry")).toByteArray();
  RestoreWindowGeometry(this, geometry);
  const QByteArray split = RegistryRead(key, QStringLiteral("splitter")).toByteArray();
  if (!split.isEmpty()) splitter->restoreState(split);
  const QString last = RegistryRead(key, QStringLiteral("lbLastID.Caption")).toString();
  // The first opening finds no stored code; "0" makes openList fall back to the first row.
  lbLastID->setText(last.isEmpty() ? QStringLiteral("0") : last);
}

// ---- launchers

bool ShowContragentsRegister(QWidget* parent) {
  // The window lives for this one call and is destroyed on return. Its layout is written to the
  // registry in done, so nothing has to be read from it afterwards.
  auto window = std::make_unique<TfmContragents>(parent ? parent : QApplication::activeWindow());
  return window->ShowRegister();
}

bool SelectContragent(int& id, QWidget* parent) {
  // Without a given parent the active window is used, so the dialog opens over the form that asked
  // for the choice.
  auto window = std::make_unique<TfmContragents>(parent ? parent : QApplication::activeWindow());
  return window->SelectContragent(id);
}
