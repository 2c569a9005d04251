#include "documents/kv_doc_props.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "platform/db/db.h"

namespace {

const QChar kCR = u'\r';

TDefParams::OpenDialog& openDialog() {
  static TDefParams::OpenDialog dialog;
  return dialog;
}

enum { colName = 0, colTitle, colType, colDefault, colTable, colField, colFilter };

// Variable names as templates can write them.
const QRegularExpression& varNamePattern() {
  static const QRegularExpression re(QStringLiteral("[A-Za-z][A-Za-z0-9_]*"));
  return re;
}

class NameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setValidator(new QRegularExpressionValidator(varNamePattern(), e));
    return w;
  }
};

QString folderKey(const QString& folder) {
  QString f = QDir::cleanPath(QDir::fromNativeSeparators(folder));
  while (f.endsWith(u'/') && f.size() > 1) f.chop(1);
  return f.toLower();
}

}  // namespace

// ---- clipboard form

QString VariableClipboardText(const DefVariable& v) {
  return QStringList{v.varName, v.fieldName, v.fieldType, v.defValue, v.comboTable, v.comboField, v.comboFilter}.join(
      kCR);
}

bool ParseVariableClipboardText(const QString& text, DefVariable& v) {
  // Exactly six separators: a seventh piece holding a CR is no variable of ours.
  const QStringList parts = text.split(kCR);
  if (parts.size() != 7) return false;
  v.varName = parts[0];
  v.fieldName = parts[1];
  v.fieldType = parts[2];
  v.defValue = parts[3];
  v.comboTable = parts[4];
  v.comboField = parts[5];
  v.comboFilter = parts[6];
  return true;
}

QList<QPair<QString, QString>> DefVariableTypes(DefinitionKind kind) {
  QList<QPair<QString, QString>> t = {{QStringLiteral("string"), QStringLiteral("строка")},
                                      {QStringLiteral("date"), QStringLiteral("дата")},
                                      {QStringLiteral("integer"), QStringLiteral("целое число")},
                                      {QStringLiteral("float"), QStringLiteral("дробное число")},
                                      {QStringLiteral("boolean"), QStringLiteral("условие")},
                                      {QStringLiteral("variable"), QStringLiteral("выражение")}};
  if (kind == DefinitionKind::Reports)
    t.append({QStringLiteral("list"), QStringLiteral("выбор")});
  else
    t.append({QStringLiteral("counter"), QStringLiteral("счетчик")});
  return t;
}

// ---- the held-back variables

const QString& DefVariablesCache::InfoTable() const {
  static const QString docs = QStringLiteral("DOCS_INFO"), reps = QStringLiteral("REPS_INFO");
  return kind_ == DefinitionKind::Reports ? reps : docs;
}

const QString& DefVariablesCache::FieldsTable() const {
  static const QString docs = QStringLiteral("DOC_FIELDS"), reps = QStringLiteral("REP_FIELDS");
  return kind_ == DefinitionKind::Reports ? reps : docs;
}

void DefVariablesCache::Load(int definitionID) {
  rows_.clear();
  deleted_.clear();
  db::Query q(dmMain->dbMain);
  q.setSql(QStringLiteral("SELECT * FROM ") + FieldsTable() +
           (kind_ == DefinitionKind::Reports ? QStringLiteral(" WHERE REP_ID=:P ORDER BY ID")
                                             : QStringLiteral(" WHERE DOC_ID=:P ORDER BY ID")));
  q.setParam(QStringLiteral("P"), definitionID);
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    DefVariable v;
    v.id = VarToIntDef(q.value(QStringLiteral("ID")));
    v.storedID = v.id;
    v.varName = VarToStr(q.value(QStringLiteral("VAR_NAME")));
    v.fieldName = VarToStr(q.value(QStringLiteral("FIELD_NAME")));
    v.fieldType = VarToStr(q.value(QStringLiteral("FIELD_TYPE")));
    v.defValue = VarToStr(q.value(QStringLiteral("DEF_VALUE")));
    v.comboTable = VarToStr(q.value(QStringLiteral("COMBO_TABLE")));
    v.comboField = VarToStr(q.value(QStringLiteral("COMBO_FIELD")));
    v.comboFilter = VarToStr(q.value(QStringLiteral("COMBO_FILTER")));
    rows_.push_back(v);
  }
}

int DefVariablesCache::Add() {
  DefVariable v;
  v.fieldType = QStringLiteral("string");
  return Add(v);
}

int DefVariablesCache::Add(const DefVariable& from) {
  DefVariable v = from;
  v.storedID = QVariant();
  v.id = dmMain->GenID(kind_ == DefinitionKind::Reports ? QStringLiteral("REP_FIELDS_ID")
                                                         : QStringLiteral("DOC_FIELDS_ID"));
  rows_.push_back(v);
  return static_cast<int>(rows_.size()) - 1;
}

void DefVariablesCache::Remove(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!db::isNull(rows_[row].storedID)) deleted_.push_back(rows_[row].storedID.toInt());
  rows_.erase(rows_.begin() + row);
}

int DefVariablesCache::FirstEmptyName() const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].varName.trimmed().isEmpty()) return static_cast<int>(i);
  return -1;
}

void DefVariablesCache::Save(db::Query& info) {
  db::Connection& c = dmMain->dbMain;
  const QString& table = InfoTable();
  const QString& fields = FieldsTable();
  const QString parent = kind_ == DefinitionKind::Reports ? QStringLiteral("REP_ID") : QStringLiteral("DOC_ID");
  const bool inserting = info.state() == db::DatasetState::Insert;
  const int id = VarToIntDef(info.value(QStringLiteral("ID")));

  QStringList cols;
  for (const QString& col : c.writableColumns(table))
    if (info.hasField(col)) cols << col;

  db::Transaction tr(c);
  {
    db::Query w(c);
    QStringList sets, params;
    for (const QString& col : cols) {
      sets << col + QStringLiteral("=:") + col;
      params << u':' + col;
    }
    if (inserting)
      w.setSql(QStringLiteral("INSERT INTO ") + table + u'(' + cols.join(u',') + QStringLiteral(") VALUES (") +
               params.join(u',') + u')');
    else
      w.setSql(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(u',') +
               QStringLiteral(" WHERE ID=:OLD_ID"));
    for (const QString& col : cols) w.setParam(col, info.value(col));
    if (!inserting) w.setParam(QStringLiteral("OLD_ID"), id);
    w.execute();
  }
  for (int gone : deleted_)
    c.execute(QStringLiteral("DELETE FROM ") + fields + QStringLiteral(" WHERE ID=") + QString::number(gone));
  for (const DefVariable& v : rows_) {
    db::Query w(c);
    const QString values = QStringLiteral(
        "FIELD_NAME=:FIELD_NAME,FIELD_TYPE=:FIELD_TYPE,VAR_NAME=:VAR_NAME,DEF_VALUE=:DEF_VALUE,"
        "COMBO_TABLE=:COMBO_TABLE,COMBO_FIELD=:COMBO_FIELD,COMBO_FILTER=:COMBO_FILTER");
    if (db::isNull(v.storedID))
      w.setSql(QStringLiteral("INSERT INTO ") + fields + QStringLiteral("(ID,") + parent +
               QStringLiteral(",FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,COMBO_FIELD,COMBO_FILTER) VALUES "
                              "(:ID,:PARENT,:FIELD_NAME,:FIELD_TYPE,:VAR_NAME,:DEF_VALUE,:COMBO_TABLE,:COMBO_FIELD,"
                              ":COMBO_FILTER)"));
    else
      w.setSql(QStringLiteral("UPDATE ") + fields + QStringLiteral(" SET ") + values + u',' + parent +
               QStringLiteral("=:PARENT WHERE ID=:ID"));
    w.setParam(QStringLiteral("ID"), v.id);
    w.setParam(QStringLiteral("PARENT"), id);
    auto text = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    w.setParam(QStringLiteral("FIELD_NAME"), text(v.fieldName));
    w.setParam(QStringLiteral("FIELD_TYPE"), text(v.fieldType));
    w.setParam(QStringLiteral("VAR_NAME"), text(v.varName));
    w.setParam(QStringLiteral("DEF_VALUE"), text(v.defValue));
    w.setParam(QStringLiteral("COMBO_TABLE"), text(v.comboTable));
    w.setParam(QStringLiteral("COMBO_FIELD"), text(v.comboField));
    w.setParam(QStringLiteral("COMBO_FILTER"), text(v.comboFilter));
    w.execute();
  }
  tr.commit();
  // Written: the rows are stored ones from now on.
  deleted_.clear();
  for (DefVariable& v : rows_) v.storedID = v.id;
}

// ---- the dialog

void TDefParams::setOpenDialog(OpenDialog dialog) { openDialog() = std::move(dialog); }

QString TDefParams::StoredTemplatePath(const QString& chosen, const QString& folder) {
  const QFileInfo fi(chosen);
  if (folderKey(fi.absolutePath()) == folderKey(folder)) return fi.fileName();
  return chosen;
}

QString TDefParams::HelpText(DefinitionKind kind) {
  if (kind == DefinitionKind::Reports)
    return QStringLiteral(
        "<b>Переменные</b> отчета задают значения, которые пользователь вводит перед печатью. "
        "В запросе SQL переменная подставляется вместо текста %имя, в шаблоне доступна по имени.");
  return QStringLiteral(
      "<b>Переменные</b> документа вводятся пользователем для каждого автомобиля и доступны в шаблоне по имени. "
      "Тип <b>выражение</b> вычисляется при печати из начального значения. "
      "<b>Счетчик</b> получает следующее значение по кнопке рядом с полем ввода.");
}

TDefParams::TDefParams(DefinitionKind kind, db::Query& info, QWidget* parent)
    : QDialog(parent), Cache(kind), kind_(kind), info_(info) {
  const bool reps = kind == DefinitionKind::Reports;
  setObjectName(reps ? QStringLiteral("fmRepParams") : QStringLiteral("fmDocParams"));
  setWindowTitle(reps ? QStringLiteral("Свойства отчета") : QStringLiteral("Свойства документа"));
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  int row = 0;
  cbGroup = new QComboBox(this);
  cbGroup->setObjectName(QStringLiteral("cbGroup"));
  cbGroup->setEditable(true);
  top->addWidget(new QLabel(QStringLiteral("Группа"), this), row, 0);
  top->addWidget(cbGroup, row++, 1);
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  top->addWidget(new QLabel(QStringLiteral("Название"), this), row, 0);
  top->addWidget(edName, row++, 1);
  edFilePath = new QLineEdit(this);
  edFilePath->setObjectName(QStringLiteral("edFilePath"));
  auto* browse = new QToolButton(this);
  actBrowse = new QAction(QStringLiteral("..."), this);
  actBrowse->setIconText(QStringLiteral("..."));  // the button's text: the default drops a trailing "..."
  browse->setDefaultAction(actBrowse);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(edFilePath, 1);
  fileRow->addWidget(browse);
  top->addWidget(new QLabel(QStringLiteral("Шаблон"), this), row, 0);
  top->addLayout(fileRow, row++, 1);
  if (reps) {
    chEnabled = new QCheckBox(QStringLiteral("Отображать в списке отчетов"), this);
    top->addWidget(chEnabled, row++, 1);
  } else {
    chSingle = new QCheckBox(QStringLiteral("Документ для одной записи"), this);
    top->addWidget(chSingle, row++, 1);
    auto* show = new QHBoxLayout;
    show->addWidget(new QLabel(QStringLiteral("Отображать:"), this));
    chStore = new QCheckBox(QStringLiteral("на складе"), this);
    chJournal = new QCheckBox(QStringLiteral("в журнале"), this);
    chReserve = new QCheckBox(QStringLiteral("в резерве"), this);
    chOrders = new QCheckBox(QStringLiteral("в заказах"), this);
    for (QCheckBox* c : {chStore, chJournal, chReserve, chOrders}) show->addWidget(c);
    show->addStretch();
    top->addLayout(show, row++, 1);
  }
  edComment = new QLineEdit(this);
  edComment->setObjectName(QStringLiteral("edComment"));
  top->addWidget(new QLabel(QStringLiteral("Заметки"), this), row, 0);
  top->addWidget(edComment, row++, 1);
  if (reps) {
    mSQL = new QPlainTextEdit(this);
    mSQL->setObjectName(QStringLiteral("mSQL"));
    mSQL->setLineWrapMode(QPlainTextEdit::NoWrap);
    mSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    top->addWidget(new QLabel(QStringLiteral("SQL"), this), row, 0, Qt::AlignTop);
    top->addWidget(mSQL, row++, 1);
  }
  layout->addLayout(top);

  const QString category = reps ? QStringLiteral("Переменные") : QStringLiteral("Источники даных");
  actNew = MakeAction(this, "actNew", QStringLiteral("Добавить"), 0);
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 0);
  actCopyRecord = MakeAction(this, "actCopyRecord",
                             reps ? QStringLiteral("Копировать переменную") : QStringLiteral("Копировать"), 0);
  actPasteRecord = MakeAction(this, "actPasteRecord",
                              reps ? QStringLiteral("Вставить переменную") : QStringLiteral("Вставить"), 0);
  for (QAction* a : {actNew, actDel, actCopyRecord, actPasteRecord}) a->setProperty("category", category);
  ConnectAction(actNew, [this] { actNewExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actCopyRecord, [this] { actCopyRecordExecute(); });
  ConnectAction(actPasteRecord, [this] { actPasteRecordExecute(); });
  ConnectAction(actBrowse, [this] { actBrowseExecute(); });

  auto* head = new QHBoxLayout;
  head->addWidget(new QLabel(QStringLiteral("Переменные"), this));
  head->addStretch();
  for (QAction* a : {actNew, actDel}) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setObjectName(QStringLiteral("bt") + a->objectName().mid(3));
    head->addWidget(b);
  }
  layout->addLayout(head);

  grVars = new QTableWidget(this);
  grVars->setObjectName(QStringLiteral("grVars"));
  QStringList captions = {QStringLiteral("Имя"), QStringLiteral("Название"), QStringLiteral("Тип данных"),
                          QStringLiteral("Начальное значение")};
  if (reps) captions << QStringLiteral("Таблица") << QStringLiteral("Поле") << QStringLiteral("Фильтр");
  grVars->setColumnCount(static_cast<int>(captions.size()));
  grVars->setHorizontalHeaderLabels(captions);
  grVars->verticalHeader()->hide();
  grVars->setSelectionBehavior(QAbstractItemView::SelectRows);
  grVars->setSelectionMode(QAbstractItemView::SingleSelection);
  grVars->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  grVars->setItemDelegateForColumn(colName, new NameDelegate(grVars));
  grVars->setContextMenuPolicy(Qt::CustomContextMenu);
  pmVars = new QMenu(this);
  pmVars->addActions({actNew, actDel, actCopyRecord, actPasteRecord});
  connect(grVars, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmVars->popup(grVars->viewport()->mapToGlobal(p)); });
  layout->addWidget(grVars, 1);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setOKHandler([this] { OKExecute(); });
  frFormOK1->setCancelHandler([this] { CancelExecute(); });
  frFormOK1->setHelpHandler([this] { ShowHelpText(HelpText(kind_)); });
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  layout->addWidget(frFormOK1);

  resize(reps ? 640 : 600, reps ? 600 : 480);
  const QRect stored = RegistryRead(layoutKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  // Every caption whole, the last column taking the rest of the width; a stored width keeps to
  // that too (earlier runs stored captions cut short).
  grVars->horizontalHeader()->setStretchLastSection(true);
  const QVariantList widths = RegistryRead(layoutKey(), QStringLiteral("columns")).toList();
  for (int i = 0; i < grVars->columnCount(); ++i) {
    const int caption = grVars->horizontalHeader()->sectionSizeHint(i);
    const int stored = i < widths.size() ? widths[i].toInt() : 0;
    grVars->setColumnWidth(i, std::max({stored, caption, grVars->horizontalHeader()->defaultSectionSize()}));
  }
}

TDefParams::~TDefParams() = default;

QString TDefParams::layoutKey() const {
  return GetRegistryPath() +
         (kind_ == DefinitionKind::Reports ? QStringLiteral("\\repparams") : QStringLiteral("\\docparams"));
}

void TDefParams::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  Guarded([this] {
    const bool reps = kind_ == DefinitionKind::Reports;
    cbGroup->clear();
    dmMain->GetDistinctValues(Cache.InfoTable(), QStringLiteral("GROUP_NAME"));
    cbGroup->addItems(dmMain->ResultList.strings);
    cbGroup->setEditText(VarToStr(info_.value(QStringLiteral("GROUP_NAME"))));
    edName->setText(VarToStr(info_.value(QStringLiteral("NAME"))));
    edFilePath->setText(VarToStr(info_.value(QStringLiteral("FILE_PATH"))));
    edComment->setText(VarToStr(info_.value(QStringLiteral("COMMENT"))));
    auto tick = [this](QCheckBox* c, const char* col) {
      if (c) c->setChecked(VarToIntDef(info_.value(QString::fromLatin1(col))) == 1);
    };
    if (reps) {
      tick(chEnabled, "IS_ENABLED");
      mSQL->setPlainText(VarToStr(info_.value(QStringLiteral("SQL"))));
    } else {
      tick(chSingle, "IS_SINGLE");
      tick(chStore, "SHOW_IN_STORE");
      tick(chJournal, "SHOW_IN_JOURNAL");
      tick(chReserve, "SHOW_IN_RESERVE");
      tick(chOrders, "SHOW_IN_ORDERS");
    }
    Cache.Load(VarToIntDef(info_.value(QStringLiteral("ID"))));
    fillGrid();
  });
}

void TDefParams::done(int r) {
  if (isVisible()) {
    RegistryWrite(layoutKey(), QStringLiteral("geometry"), geometry());
    QVariantList widths;
    for (int i = 0; i < grVars->columnCount(); ++i) widths << grVars->columnWidth(i);
    RegistryWrite(layoutKey(), QStringLiteral("columns"), widths);
  }
  QDialog::done(r);
}

void TDefParams::fillGrid() {
  const int current = grVars->currentRow();
  grVars->clearContents();
  grVars->setRowCount(static_cast<int>(Cache.Rows().size()));
  const auto types = DefVariableTypes(kind_);
  for (int r = 0; r < grVars->rowCount(); ++r) {
    const DefVariable& v = Cache.Rows()[r];
    grVars->setItem(r, colName, new QTableWidgetItem(v.varName));
    grVars->setItem(r, colTitle, new QTableWidgetItem(v.fieldName));
    auto* type = new QComboBox(grVars);
    for (const auto& [code, caption] : types) type->addItem(caption, code);
    const int at = type->findData(v.fieldType);
    if (at >= 0)
      type->setCurrentIndex(at);
    else {
      // A type of another kind (pasted from the other window) is kept as it is.
      type->addItem(v.fieldType, v.fieldType);
      type->setCurrentIndex(type->count() - 1);
    }
    grVars->setCellWidget(r, colType, type);
    grVars->setItem(r, colDefault, new QTableWidgetItem(v.defValue));
    if (kind_ == DefinitionKind::Reports) {
      grVars->setItem(r, colTable, new QTableWidgetItem(v.comboTable));
      grVars->setItem(r, colField, new QTableWidgetItem(v.comboField));
      grVars->setItem(r, colFilter, new QTableWidgetItem(v.comboFilter));
    }
  }
  if (grVars->rowCount() > 0) grVars->setCurrentCell(qBound(0, current, grVars->rowCount() - 1), colName);
  updateActions();
}

void TDefParams::gridToCache() {
  auto text = [this](int r, int c) {
    const QTableWidgetItem* it = grVars->item(r, c);
    return it ? it->text() : QString();
  };
  for (int r = 0; r < grVars->rowCount() && r < static_cast<int>(Cache.Rows().size()); ++r) {
    DefVariable& v = Cache.Rows()[r];
    v.varName = text(r, colName);
    v.fieldName = text(r, colTitle);
    if (auto* type = qobject_cast<QComboBox*>(grVars->cellWidget(r, colType))) v.fieldType = type->currentData().toString();
    v.defValue = text(r, colDefault);
    if (kind_ == DefinitionKind::Reports) {
      v.comboTable = text(r, colTable);
      v.comboField = text(r, colField);
      v.comboFilter = text(r, colFilter);
    }
  }
}

void TDefParams::updateActions() { actDel->setEnabled(grVars->rowCount() > 0); }

void TDefParams::actNewExecute() {
  gridToCache();
  const int r = Cache.Add();
  fillGrid();
  grVars->setCurrentCell(r, colName);
  grVars->setFocus();
}

void TDefParams::actDelExecute() {
  const int r = grVars->currentRow();
  if (r < 0) return;
  if (Mode == 1) {
    const QString question =
        kind_ == DefinitionKind::Reports
            ? QStringLiteral("Если переменная используется в шаблоне данного\r\nотчета, то ее удаление приведет к "
                             "возникновению\r\nошибки при печати отчета.\r\nПеред удалением убедитетесь, что "
                             "переменная\r\nв отчете больше не используется.\r\n\r\nУдалить переменную?")
            : QStringLiteral("Если переменная используется в шаблоне данного\r\nдокумента, то ее удаление приведет к "
                             "возникновению\r\nошибки при печати документа.\r\nПеред удалением убедитетесь, что "
                             "переменная\r\nв документе больше не используется.\r\n\r\nУдалить переменную?");
    if (!AskYesNo(question)) return;
  }
  gridToCache();
  Cache.Remove(r);
  fillGrid();
}

void TDefParams::actCopyRecordExecute() {
  const int r = grVars->currentRow();
  if (r < 0) return;
  gridToCache();
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard) {
    ShowError(QStringLiteral("Ошибка копирования переменной"));
    return;
  }
  clipboard->setText(VariableClipboardText(Cache.Rows()[r]));
}

void TDefParams::actPasteRecordExecute() {
  QClipboard* clipboard = QApplication::clipboard();
  const QString text = clipboard ? clipboard->text() : QString();
  if (text.isEmpty()) return;
  DefVariable v;
  if (!ParseVariableClipboardText(text, v)) {
    ShowError(QStringLiteral("Неверный формат данных"));
    return;
  }
  gridToCache();
  const int r = Cache.Add(v);
  fillGrid();
  grVars->setCurrentCell(r, colName);
}

void TDefParams::actBrowseExecute() {
  const bool reps = kind_ == DefinitionKind::Reports;
  const QString kindFolder = reps ? GetRepsDir() : GetDocsDir();
  QString start = kindFolder;
  if (!reps) {
    const QString current = QDir::fromNativeSeparators(edFilePath->text().trimmed());
    const QString folder = QFileInfo(current).path();
    if (!current.isEmpty() && current.contains(u'/') && QDir(folder).exists()) start = folder;
  }
  const QString filter =
      reps ? QStringLiteral("Шаблоны (*.frf *.xls *.xlsx *.doc *.docx *.txt);;Шаблон FastReport (*.frf);;"
                            "Книга Microsoft Excel (*.xls *.xlsx);;Документ Microsoft Word (*.doc *.docx);;"
                            "Текстовый файл (*.txt)")
           : QStringLiteral("Шаблоны (*.frf *.xls *.xlsx *.doc *.docx);;Шаблон FastReport (*.frf);;"
                            "Документ Microsoft Word (*.doc *.docx);;Книга Microsoft Excel (*.xls *.xlsx)");
  QString chosen;
  if (openDialog())
    chosen = openDialog()(this, start, filter);
  else
    chosen = QFileDialog::getOpenFileName(this, QString(), start, filter);
  if (chosen.isEmpty() || !QFileInfo::exists(chosen)) return;
  edFilePath->setText(StoredTemplatePath(chosen, kindFolder));
}

void TDefParams::OKExecute() {
  if (edName->text().trimmed().isEmpty()) {
    ShowError(kind_ == DefinitionKind::Reports ? QStringLiteral("Не указано название отчета")
                                               : QStringLiteral("Не указано название документа"));
    return;
  }
  // A cell still being edited counts: its editor commits when it loses the focus.
  if (QWidget* editor = QApplication::focusWidget(); editor && grVars->isAncestorOf(editor)) {
    edName->setFocus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  gridToCache();
  if (Cache.FirstEmptyName() >= 0) {
    grVars->setCurrentCell(Cache.FirstEmptyName(), colName);
    ShowError(QStringLiteral("Пустые имена переменных недопустимы"));
    return;
  }
  // The editors are checked before anything is written, so that the frame's own check after the
  // save cannot fail.
  ValidateFormEdits(this);
  auto text = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
  info_.setValue(QStringLiteral("GROUP_NAME"), text(cbGroup->currentText().trimmed()));
  info_.setValue(QStringLiteral("NAME"), edName->text());
  info_.setValue(QStringLiteral("FILE_PATH"), text(edFilePath->text()));
  info_.setValue(QStringLiteral("COMMENT"), text(edComment->text()));
  auto flag = [this](QCheckBox* c, const char* col) {
    if (c) info_.setValue(QString::fromLatin1(col), c->isChecked() ? 1 : 0);
  };
  if (kind_ == DefinitionKind::Reports) {
    flag(chEnabled, "IS_ENABLED");
    info_.setValue(QStringLiteral("SQL"), text(mSQL->toPlainText()));
  } else {
    flag(chSingle, "IS_SINGLE");
    flag(chStore, "SHOW_IN_STORE");
    flag(chJournal, "SHOW_IN_JOURNAL");
    flag(chReserve, "SHOW_IN_RESERVE");
    flag(chOrders, "SHOW_IN_ORDERS");
  }
  // The row and its variables together; a failure leaves the dialog open and the database as
  // it was.
  Cache.Save(info_);
  frFormOK1->actFormOKExecute();
}

void TDefParams::CancelExecute() { frFormOK1->actFormCancelExecute(); }
