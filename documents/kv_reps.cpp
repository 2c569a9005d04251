#include "documents/kv_reps.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "documents/kv_def_files.h"
#include "documents/kv_docs.h"
#include "documents/kv_excel_events.h"
#include "documents/kv_parse_text.h"
#include "documents/kv_rep_props.h"
#include "documents/kv_report_file.h"
#include "documents/kv_result.h"
#include "documents/ub_word_document.h"
#include "platform/db/db.h"
#include "platform/report/engine.h"
#include "records/kv_dx_period.h"
#include "records/kv_launchers.h"

namespace {

const QString kNoName = QStringLiteral("<Без имени>");
const QDate kDayZero(1899, 12, 30);
const char* kVarId = "varId";

QString calcNumber(double v) { return QString::number(v, 'g', 15); }

QString shortDate(const QVariant& d) { return d.toDate().toString(QStringLiteral("dd.MM.yyyy")); }

QList<report::Variable> reportVariables(const TubWordDocument& wd) {
  QList<report::Variable> vars;
  for (const TwdVariable& v : wd.Variables) vars.append({v.name, v.value});
  return vars;
}

class DetailsOff {
 public:
  DetailsOff() { dmMain->SelectedDetailsEnabled = false; }
  ~DetailsOff() { dmMain->SelectedDetailsEnabled = true; }
};

// Report files name the master dataset so; it is the data module's `report`.
void registerReportAlias() {
  expr::DatasetRegistry& r = AppDatasets();
  if (!r.find(QStringLiteral("dmMain"), QStringLiteral("frdsReport")))
    if (expr::Dataset* ds = r.find(QStringLiteral("dmMain"), QStringLiteral("report")))
      r.add(QStringLiteral("dmMain"), QStringLiteral("frdsReport"), ds);
}

}  // namespace

// ---- the master query and the variables

QString ReplacePlaceholders(const QString& text, const QList<QPair<QString, QString>>& placeholders) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  while (pos < text.size()) {
    const qsizetype mark = text.indexOf(u'%', pos);
    if (mark < 0) break;
    out += QStringView(text).mid(pos, mark - pos);
    // The first placeholder in their order that stands here: what a replacement one after
    // another would have found in the text as written, without ever searching a value.
    const QPair<QString, QString>* found = nullptr;
    for (const auto& p : placeholders)
      if (!p.first.isEmpty() && QStringView(text).mid(mark).startsWith(p.first)) {
        found = &p;
        break;
      }
    if (found) {
      out += found->second;
      pos = mark + found->first.size();
    } else {
      out += u'%';
      pos = mark + 1;
    }
  }
  out += QStringView(text).mid(pos);
  return out;
}

QString BuildReportQuery(TubWordDocument& wd, int repID, const QString& sql, const RepPeriod& period,
                         const QList<RepVarValue>& values) {
  // Placeholders and their texts in the order they apply; the query is read once with all of
  // them, so that a value typed into one variable is never taken for another placeholder.
  QList<QPair<QString, QString>> placeholders;
  wd.Variables.clear();
  wd.Variables.Add(QStringLiteral(" Dilerix"), QStringLiteral("''"));
  auto dateVar = [&](const char* name, const QVariant& date) {
    const QString n = QString::fromLatin1(name);
    if (db::isNull(date) || !date.toDate().isValid()) {
      wd.Variables.Add(n, QStringLiteral("0"));
      return;
    }
    wd.Variables.Add(n, calcNumber(kDayZero.daysTo(date.toDate())));
    placeholders.append({u'%' + n, SqlDate(date)});
  };
  dateVar("period_date1", period.date1);
  dateVar("period_date2", period.date2);
  QString full;
  if (!db::isNull(period.date1)) full += QStringLiteral("с ") + shortDate(period.date1) + u' ';
  if (!db::isNull(period.date2)) full += QStringLiteral("по ") + shortDate(period.date2);
  wd.Variables.Add(QStringLiteral("period_caption_full"), CalcStringLiteral(full));
  wd.Variables.Add(QStringLiteral("period_filter"), CalcStringLiteral(period.condition));
  placeholders.append({QStringLiteral("%period_filter"), period.condition});
  wd.Variables.Add(QStringLiteral("period_caption"), CalcStringLiteral(period.caption));
  wd.Variables.Add(QStringLiteral("master_sql"), CalcStringLiteral(ReplacePlaceholders(sql, placeholders)));

  // The common variables follow the period's; SetCommonVariables starts the list anew.
  TwdVariables head = wd.Variables;
  SetCommonVariables(wd, repID, QStringLiteral("REPS_INFO"));
  const std::vector<TwdVariable> common(wd.Variables.begin() + 1, wd.Variables.end());
  wd.Variables = head;
  wd.Variables.insert(wd.Variables.end(), common.begin(), common.end());

  for (const RepVarValue& v : values) {
    if (v.id <= 0 || v.type.isEmpty() || v.name.isEmpty()) continue;
    const QString ph = u'%' + v.name;
    if (!v.hasInput) {
      wd.Variables.Add(v.name, v.defValue);
      continue;
    }
    if (v.type == u"string") {
      wd.Variables.Add(v.name, CalcStringLiteral(v.text));
      placeholders.append({ph, SqlStr(v.text)});
    } else if (v.type == u"date") {
      const bool none = db::isNull(v.date) || !v.date.toDate().isValid();
      wd.Variables.Add(v.name, none ? QString() : CalcStringLiteral(shortDate(v.date)));
      placeholders.append({ph, none ? QStringLiteral("NULL") : SqlDate(v.date)});
    } else if (v.type == u"integer") {
      wd.Variables.Add(v.name, QString::number(v.integer));
      placeholders.append({ph, SqlInt(v.integer)});
    } else if (v.type == u"float") {
      wd.Variables.Add(v.name, calcNumber(v.number));
      placeholders.append({ph, SqlFloat(v.number)});
    } else if (v.type == u"boolean") {
      wd.Variables.Add(v.name, CalcBoolean(v.checked));
      placeholders.append({ph, v.checked ? QStringLiteral("1") : QStringLiteral("0")});
    } else if (v.type == u"list") {
      wd.Variables.Add(v.name + QStringLiteral("_id"), QString::number(v.listID));
      wd.Variables.Add(v.name + QStringLiteral("_ii"), QString::number(v.listIndex));
      wd.Variables.Add(v.name, CalcStringLiteral(v.text));
      placeholders.append({ph + QStringLiteral("_id"), SqlInt(v.listID)});
      placeholders.append({ph + QStringLiteral("_ii"), SqlInt(v.listIndex)});
      placeholders.append({ph, SqlStr(v.text)});
    } else {
      wd.Variables.Add(v.name, v.defValue);
    }
  }
  QString query = ReplacePlaceholders(sql, placeholders);
  if (query.trimmed().isEmpty()) query = QStringLiteral("SELECT * FROM MAINBASE WHERE ID=0");
  return query;
}

void OpenReportQuery(db::Query& report, const QString& sql) {
  report.close();
  report.setSql(sql);
  // Prepared only: a statement that would change data is refused before it has any effect.
  if (report.statementKind() != db::StatementKind::Select)
    throw std::runtime_error(
        QStringLiteral("Запрос отчета должен быть запросом SELECT.\r\nОтчеты только читают данные: запрос, который "
                       "изменяет данные или выполняет процедуру, не выполняется.")
            .toStdString());
  report.open();
}

// ---- the window

QString TfmReps::HelpText() {
  return QStringLiteral(
      "Новый отчет создается командой \"Новый\", копия выбранного - командой \"Копия\".<br>"
      "Запрос отчета может содержать подстановки: %period_date1, %period_date2, %period_filter и %имя переменной.<br>"
      "В текстовых шаблонах весь текст обрабатывается для каждой записи запроса к базе данных.");
}

TfmReps::TfmReps(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmReps"));
  setWindowTitle(QStringLiteral("Отчеты"));
  setProperty("tag", 0);
  setProperty("place", 7);  // the place whose rights rule the actions
  ubWindowState1 = new TubWindowState(this);

  actPrint = MakeAction(this, "actPrint", QStringLiteral("Просмотр"), 105, QKeySequence(Qt::CTRL | Qt::Key_P));
  actNew = MakeAction(this, "actNew", QStringLiteral("Новый"), 101, QKeySequence(Qt::Key_F2));
  actNewAsCopy = MakeAction(this, "actNewAsCopy", QStringLiteral("Копия"), 102);
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 104);
  actEditTemplate = MakeAction(this, "actEditTemplate", QStringLiteral("Изменить шаблон"), 107, QKeySequence(Qt::Key_F3));
  actEdit = MakeAction(this, "actEdit", QStringLiteral("Свойства"), 103, QKeySequence(Qt::Key_F4));
  actImport = MakeAction(this, "actImport", QStringLiteral("Открыть"), 109);
  actExport = MakeAction(this, "actExport", QStringLiteral("Сохранить"), 108);
  actShowCounters = MakeAction(this, "actShowCounters", QStringLiteral("Счетчики"), 301);
  actEditList = MakeAction(this, "actEditList", QStringLiteral("Весь список"), 201);
  actEditList->setCheckable(true);
  actMoveUp = MakeAction(this, "actMoveUp", QStringLiteral("Вверх"), 0);
  actMoveDown = MakeAction(this, "actMoveDown", QStringLiteral("Вниз"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  ConnectAction(actPrint, [this] { actPrintExecute(); });
  ConnectAction(actNew, [this] { actNewExecute(); });
  ConnectAction(actNewAsCopy, [this] { actNewAsCopyExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actEditTemplate, [this] { actEditTemplateExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actImport, [this] { actImportExecute(); });
  ConnectAction(actExport, [this] { actExportExecute(); });
  ConnectAction(actShowCounters, [] { ShowCounters(); });
  ConnectAction(actEditList, [this] {
    EditList = actEditList->isChecked();
    RefreshRepList();
  });
  ConnectAction(actMoveUp, [this] { actMoveExecute(true); });
  ConnectAction(actMoveDown, [this] { actMoveExecute(false); });
  ConnectAction(actHelp, [] { ShowHelpText(HelpText()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mmMain = new QMenuBar(this);
  QMenu* menu = mmMain->addMenu(QStringLiteral("Меню"));
  menu->addMenu(QStringLiteral("Отчет"))->addActions({actPrint, actNew, actNewAsCopy, actDel});
  menu->addMenu(QStringLiteral("Шаблон"))->addAction(actEditTemplate);
  menu->addMenu(QStringLiteral("Параметры"))->addActions({actEdit, actImport, actExport, actShowCounters, actEditList});
  menu->addMenu(QStringLiteral("Справка"))->addAction(actHelp);
  layout->setMenuBar(mmMain);
  tbMain = new QToolBar(QStringLiteral("Стандартная"), this);
  tbMain->addActions({actPrint, actEditTemplate, actEditList});
  layout->addWidget(tbMain);

  spMain = new QSplitter(Qt::Horizontal, this);
  tvReps = new QTreeWidget(spMain);
  tvReps->setObjectName(QStringLiteral("tvReps"));
  tvReps->setHeaderHidden(true);
  tvReps->setContextMenuPolicy(Qt::CustomContextMenu);
  pmTree = new QMenu(this);
  pmTree->addActions({actPrint, actNew, actNewAsCopy, actDel, actEditTemplate, actEdit, actExport, actEditList});
  connect(tvReps, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmTree->popup(tvReps->viewport()->mapToGlobal(p)); });
  connect(tvReps, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem*, QTreeWidgetItem*) {
    if (!refreshing_) Guarded([this] { BuildVarPanel(); });
  });
  connect(tvReps, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (item && item->data(0, Qt::UserRole).toInt() > 0) actPrint->trigger();
  });
  // Only groups open and close; expanding the whole tree reaches every node.
  connect(tvReps, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* i) {
    if (i->data(0, Qt::UserRole).toInt() == 0) SetNodeIcon(i, 5);
  });
  connect(tvReps, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* i) {
    if (i->data(0, Qt::UserRole).toInt() == 0) SetNodeIcon(i, 4);
  });

  auto* right = new QWidget(spMain);
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  sbVars = new QScrollArea(right);
  sbVars->setWidgetResizable(true);
  pnVars = new QWidget;
  pnVars->setObjectName(QStringLiteral("pnVars"));
  sbVars->setWidget(pnVars);
  rl->addWidget(sbVars, 1);
  auto* periodRow = new QHBoxLayout;
  periodRow->setContentsMargins(8, 2, 8, 2);
  periodRow->addWidget(new QLabel(QStringLiteral("Отчетный период"), right));
  periodReport = new TfrdxPeriod(right);
  periodReport->setObjectName(QStringLiteral("periodReport"));
  periodReport->SetCaption(QStringLiteral("Отчетный период"));
  periodRow->addWidget(periodReport, 1);
  rl->addLayout(periodRow);
  spMain->addWidget(tvReps);
  spMain->addWidget(right);
  spMain->setStretchFactor(1, 1);
  layout->addWidget(spMain, 1);
  sbMain = new QStatusBar(this);
  layout->addWidget(sbMain);

  pmVar = new QMenu(this);
  pmVar->addActions({actMoveUp, actMoveDown});
  tVarMenu.setSingleShot(true);
  tVarMenu.setInterval(100);
  connect(&tVarMenu, &QTimer::timeout, this, [this] { pmVar->popup(QCursor::pos()); });

  resize(840, 540);
  const QRect stored = RegistryRead(layoutKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  const int treeWidth = RegistryRead(layoutKey(), QStringLiteral("tree")).toInt();
  spMain->setSizes({treeWidth > 0 ? treeWidth : 320, 520});
  treePaneChosen_ = treeWidth > 0;
  restorePeriod();
  updateRepActions(false);
}

TfmReps::~TfmReps() = default;

QString TfmReps::layoutKey() const { return GetRegistryPath() + QStringLiteral("\\reps"); }

void TfmReps::restorePeriod() {
  const QVariant type = RegistryRead(layoutKey(), QStringLiteral("periodType"));
  if (!type.isValid()) return;
  periodReport->SetPeriodType(static_cast<TfrdxPeriod::PeriodType>(type.toInt()));
  periodReport->SetMonth(RegistryRead(layoutKey(), QStringLiteral("periodMonth")).toInt());
  periodReport->SetYear(RegistryRead(layoutKey(), QStringLiteral("periodYear")).toInt());
  periodReport->SetDate1(RegistryRead(layoutKey(), QStringLiteral("periodDate1")));
  periodReport->SetDate2(RegistryRead(layoutKey(), QStringLiteral("periodDate2")));
}

void TfmReps::storePeriod() {
  RegistryWrite(layoutKey(), QStringLiteral("periodType"), static_cast<int>(periodReport->periodType()));
  RegistryWrite(layoutKey(), QStringLiteral("periodMonth"), periodReport->Month());
  RegistryWrite(layoutKey(), QStringLiteral("periodYear"), periodReport->seYear->value());
  RegistryWrite(layoutKey(), QStringLiteral("periodDate1"), periodReport->deDate1->Date());
  RegistryWrite(layoutKey(), QStringLiteral("periodDate2"), periodReport->deDate2->Date());
}

void TfmReps::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  Guarded([this] {
    db::ReadScope reads(dmMain->dbMain);
    DmReport().options.perRecordDataset.clear();
    RefreshRepList();
    tvReps->expandAll();
    if (!treePaneChosen_) FitTreePane(spMain, tvReps);
  });
}

void TfmReps::done(int r) {
  if (isVisible()) {
    RegistryWrite(layoutKey(), QStringLiteral("geometry"), geometry());
    RegistryWrite(layoutKey(), QStringLiteral("tree"), spMain->sizes().value(0));
    storePeriod();
  }
  QDialog::done(r);
}

int TfmReps::SelectedRepID() const {
  const QTreeWidgetItem* item = tvReps->currentItem();
  return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

bool TfmReps::SelectRep(int id) {
  for (QTreeWidgetItemIterator it(tvReps); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == id) {
      tvReps->setCurrentItem(*it);
      return true;
    }
  return false;
}

bool TfmReps::locateInfo(int id) {
  db::Query& q = dmMain->qRepsInfo;
  for (q.first(); !q.eof(); q.next())
    if (VarToIntDef(q.value(QStringLiteral("ID"))) == id) return true;
  return false;
}

void TfmReps::updateRepActions(bool on) {
  for (QAction* a : {actNewAsCopy, actEdit, actDel, actExport, actPrint, actEditTemplate}) a->setEnabled(on);
}

void TfmReps::RefreshRepList() {
  refreshing_ = true;
  struct Guard {
    bool& b;
    ~Guard() { b = false; }
  } guard{refreshing_};
  const int before = SelectedRepID();
  tvReps->clear();
  db::Query& q = dmMain->qRepsInfo;
  q.close();
  q.open();
  QTreeWidgetItem* group = nullptr;
  QString lastGroup;
  bool first = true;
  for (q.first(); !q.eof(); q.next()) {
    if (!EditList && VarToIntDef(q.value(QStringLiteral("IS_ENABLED"))) != 1) continue;
    const QString groupName = VarToStr(q.value(QStringLiteral("GROUP_NAME")));
    if (first || groupName != lastGroup) {
      group = nullptr;
      if (!groupName.isEmpty()) {
        group = new QTreeWidgetItem(tvReps, {groupName});
        group->setData(0, Qt::UserRole, 0);
        SetNodeIcon(group, 4);
      }
      lastGroup = groupName;
      first = false;
    }
    auto* item = group ? new QTreeWidgetItem(group) : new QTreeWidgetItem(tvReps);
    item->setText(0, VarToStr(q.value(QStringLiteral("NAME"))));
    item->setData(0, Qt::UserRole, VarToIntDef(q.value(QStringLiteral("ID"))));
    SetNodeIcon(item, TemplateIcon(VarToStr(q.value(QStringLiteral("FILE_PATH"))), true));
  }
  tvReps->expandAll();
  if (!(before > 0 && SelectRep(before)) && tvReps->topLevelItemCount() > 0)
    tvReps->setCurrentItem(tvReps->topLevelItem(0));
  BuildVarPanel();
}

void TfmReps::ClearVarPanel() {
  for (QWidget* w : pnVars->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  vars_.clear();
}

QWidget* TfmReps::VarInput(int id) const {
  for (QWidget* w : pnVars->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->property(kVarId).toInt() == id) return w;
  return nullptr;
}

void TfmReps::BuildVarPanel() {
  updateRepActions(false);
  ClearVarPanel();
  sbMain->clearMessage();
  const int repID = SelectedRepID();
  if (repID <= 0 || !locateInfo(repID)) return;
  try {
    sbMain->showMessage(VarToStr(dmMain->qRepsInfo.value(QStringLiteral("COMMENT"))));
    db::Query f(dmMain->dbMain);
    f.setSql(QStringLiteral("SELECT * FROM REP_FIELDS WHERE REP_ID=:R ORDER BY ID"));
    f.setParam(QStringLiteral("R"), repID);
    f.open();
    TubWordDocument& wd = DmWordDocument();
    const int wide = qMax(100, sbVars->viewport()->width() - 172);
    int top = 0;
    for (f.first(); !f.eof(); f.next()) {
      PanelVar v{VarToIntDef(f.value(QStringLiteral("ID"))), VarToStr(f.value(QStringLiteral("VAR_NAME"))).trimmed(),
                 VarToStr(f.value(QStringLiteral("FIELD_TYPE"))), VarToStr(f.value(QStringLiteral("DEF_VALUE")))};
      vars_ << v;
      if (v.type == u"variable") continue;
      QString label = VarToStr(f.value(QStringLiteral("FIELD_NAME")));
      if (label.isEmpty()) label = v.name.isEmpty() ? kNoName : v.name;
      const QString comboTable = VarToStr(f.value(QStringLiteral("COMBO_TABLE")));
      const QString comboField = VarToStr(f.value(QStringLiteral("COMBO_FIELD")));
      const QString comboFilter = VarToStr(f.value(QStringLiteral("COMBO_FILTER")));
      expr::Value initial;
      try {
        initial = wd.Calc(v.defValue);
      } catch (const std::exception&) {
        initial = expr::Value();
      }
      const QString initialText = expr::textOf(initial);
      if (v.type != u"boolean") {
        auto* l = new QLabel(label, pnVars);
        l->setGeometry(8, top + 1, 150, 20);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setProperty("labelOf", v.id);
        l->installEventFilter(this);
        l->show();
      }
      QWidget* input = nullptr;
      if (v.type == u"string") {
        if (!comboTable.isEmpty() && !comboField.isEmpty()) {
          auto* c = new QComboBox(pnVars);
          c->setEditable(true);
          try {
            const IdStrings items = dmMain->GetLookupList(comboTable, comboField, false, comboFilter);
            for (int i = 0; i < items.count(); ++i) c->addItem(items.strings[i], items.ids[i]);
          } catch (const std::exception&) {
            c->clear();
            c->addItem(initialText);
          }
          c->setEditText(initialText);
          c->setGeometry(164, top, wide, 20);
          input = c;
        } else {
          auto* e = new QLineEdit(initialText, pnVars);
          e->setGeometry(164, top, wide, 20);
          input = e;
        }
      } else if (v.type == u"date") {
        auto* e = new TPeriodDateEdit(pnVars);
        QVariant d;
        if (initial.type() == expr::Type::Date || initial.isNumeric())
          d = kDayZero.addDays(static_cast<qint64>(initial.toFloat()));
        else if (!initialText.isEmpty())
          d = QDate::fromString(initialText, QStringLiteral("dd.MM.yyyy"));
        e->SetDate(d);
        e->move(164, top);
        input = e;
      } else if (v.type == u"integer") {
        auto* e = new QSpinBox(pnVars);
        e->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        e->setValue(static_cast<int>(expr::intOf(initial)));
        e->setGeometry(164, top, 77, 20);
        input = e;
      } else if (v.type == u"float") {
        auto* e = new FloatInput(pnVars);
        double n = 0;
        try {
          n = expr::floatOf(initial);
        } catch (const std::exception&) {
        }
        e->SetValue(n);
        e->setGeometry(164, top, FloatInputWidth(e), 20);
        input = e;
      } else if (v.type == u"boolean") {
        auto* e = new QCheckBox(label, pnVars);
        bool on = false;
        try {
          on = !initial.isNull() && initial.toBool();
        } catch (const std::exception&) {
        }
        e->setChecked(on);
        e->setGeometry(164, top, wide, 20);
        e->setProperty("labelOf", v.id);
        e->installEventFilter(this);
        input = e;
      } else if (v.type == u"list") {
        auto* c = new QComboBox(pnVars);
        c->addItem(initialText);
        if (!comboTable.isEmpty() && !comboField.isEmpty()) {
          try {
            const IdStrings items = dmMain->GetLookupList(comboTable, comboField, false, comboFilter);
            c->clear();
            for (int i = 0; i < items.count(); ++i) c->addItem(items.strings[i], items.ids[i]);
          } catch (const std::exception&) {
          }
        } else if (!comboField.isEmpty()) {
          c->clear();
          c->addItems(comboField.split(u';'));
        }
        // The initial value chooses the item: a text by its text, a positive id by its row id,
        // zero or below by the position minus the value.
        c->setCurrentIndex(-1);
        if (initial.type() == expr::Type::Text || initial.isNull()) {
          c->setCurrentIndex(c->findText(initialText));
        } else if (initial.type() == expr::Type::Integer || initial.type() == expr::Type::Boolean) {
          const qint64 n = expr::intOf(initial);
          if (n > 0)
            c->setCurrentIndex(c->findData(static_cast<int>(n)));
          else if (-n < c->count())
            c->setCurrentIndex(static_cast<int>(-n));
        }
        c->setGeometry(164, top, wide, 20);
        input = c;
      }
      if (input) {
        input->setProperty(kVarId, v.id);
        input->setObjectName(QStringLiteral("var_") + v.name);
        QPalette p = input->palette();
        p.setColor(QPalette::Text, Qt::blue);
        p.setColor(QPalette::ButtonText, Qt::blue);
        input->setPalette(p);
        input->show();
      }
      top += 22;
    }
    pnVars->setMinimumHeight(top + 4);
    updateRepActions(true);
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Во время обработки свойств произошла ошибка:\r\n\r\n") + ExceptionText(e) +
              QStringLiteral("\r\n\r\nПроверьте корректность свойств."));
    actEdit->setEnabled(true);
  }
}

bool TfmReps::CheckInputs() {
  if (!periodReport->CheckInputs()) return false;
  for (const PanelVar& v : vars_) {
    auto* e = qobject_cast<TPeriodDateEdit*>(VarInput(v.id));
    if (!e) continue;
    QString label = v.name;
    for (QLabel* l : pnVars->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (l->property("labelOf").toInt() == v.id) label = l->text();
    if (!CheckDateEditor(e, label)) return false;
  }
  return true;
}

void TfmReps::SetReportVariables() {
  const int repID = SelectedRepID();
  RepPeriod period;
  period.date1 = periodReport->GetDate1();
  period.date2 = periodReport->GetDate2();
  period.condition = periodReport->GetCondition();
  QString caption, condition;
  periodReport->GetConditionAndCaption(caption, condition);
  period.caption = caption;
  QList<RepVarValue> values;
  for (const PanelVar& pv : vars_) {
    RepVarValue v;
    v.id = pv.id;
    v.name = pv.name;
    v.type = pv.type;
    v.defValue = pv.defValue;
    QWidget* w = VarInput(pv.id);
    v.hasInput = w != nullptr;
    if (auto* e = qobject_cast<TPeriodDateEdit*>(w)) {
      v.date = e->Date();
    } else if (auto* e = qobject_cast<QSpinBox*>(w)) {
      v.integer = e->value();
    } else if (auto* e = qobject_cast<QCheckBox*>(w)) {
      v.checked = e->isChecked();
    } else if (auto* e = qobject_cast<QComboBox*>(w)) {
      v.text = e->currentText();
      v.listIndex = e->currentIndex();
      v.listID = e->currentIndex() >= 0 ? e->currentData().toInt() : 0;
    } else if (auto* e = qobject_cast<FloatInput*>(w)) {
      v.number = e->Value();
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      v.text = e->text();
    }
    values << v;
  }
  MasterSQL = BuildReportQuery(DmWordDocument(), repID, VarToStr(dmMain->qRepsInfo.value(QStringLiteral("SQL"))), period,
                               values);
  db::Query& report = dmMain->report;
  report.close();
  report.setSql(MasterSQL);
}

void TfmReps::actPrintExecute() {
  // Every read of the run (the definition, the cars, their details, the look-ups of the
  // template) shares one read-only transaction.
  db::ReadScope reads(dmMain->dbMain);
  const int repID = SelectedRepID();
  if (repID <= 0 || !locateInfo(repID)) return;
  const QString path = VarToStr(dmMain->qRepsInfo.value(QStringLiteral("FILE_PATH")));
  if (path.trimmed().isEmpty()) {
    ShowError(QStringLiteral("Не указан файл шаблона\r") + path);
    return;
  }
  const QString file = FindTemplateFile(path, true, QStringLiteral("Не найден файл шаблона отчета\r"));
  if (file.isEmpty()) return;
  const QString name = VarToStr(dmMain->qRepsInfo.value(QStringLiteral("NAME")));
  if (!CheckInputs()) return;
  SetReportVariables();
  db::Query& report = dmMain->report;
  TubWordDocument& wd = DmWordDocument();
  try {
    const int kind = TemplateIcon(path, true);
    if (kind == 3) return;
    OpenReportQuery(report, MasterSQL);
    if (kind == 0 || kind == 1) QDir().mkpath(GetWorkTempDir());
    switch (kind) {
      case 0: {
        wd.SetTempDir(GetWorkTempDir());
        wd.DocFileName = file;
        wd.TempFileSuffix.clear();
        setEnabled(false);
        struct Enable {
          QWidget* w;
          ~Enable() { w->setEnabled(true); }
        } enable{this};
        wd.Execute();
        break;
      }
      case 1: {
        TdmExcelReport er1(wd);
        const QString out =
            FreeOutputName(QDir(GetWorkTempDir()).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".xlsx")));
        er1.Build(file, AppDatasets().find(QStringLiteral("dmMain"), QStringLiteral("report")), out);
        const Shell::Result opened = Shell::instance().open(out);
        if (opened != Shell::Result::Opened) ShowError(Shell::message(opened, out));
        QApplication::restoreOverrideCursor();
        break;
      }
      case 2:
        registerReportAlias();
        ShowReportFile(DmReport(), file, reportVariables(wd), name + QStringLiteral(" (просмотр)"));
        break;
      case 6: {
        const QString templ = FileToStr(file);
        report.close();
        report.open();
        QString text;
        for (report.first(); !report.eof(); report.next()) text += ParseText(templ);
        ShowResult(text, this);
        break;
      }
      default:
        break;
    }
  } catch (...) {
    report.close();
    throw;
  }
}

void TfmReps::actEditTemplateExecute() {
  const int repID = SelectedRepID();
  if (repID <= 0 || !locateInfo(repID)) return;
  const QString path = VarToStr(dmMain->qRepsInfo.value(QStringLiteral("FILE_PATH")));
  QString file;
  if (!path.trimmed().isEmpty()) {
    file = FindTemplateFile(path, true, QStringLiteral("Не найден файл шаблона отчета\r"));
    if (file.isEmpty()) return;
  }
  if (!CheckInputs()) return;
  DetailsOff off;
  SetReportVariables();
  const int kind = TemplateIcon(path, true);
  if (kind == 0 || kind == 1 || kind == 6) {
    const Shell::Result opened = Shell::instance().open(file);
    if (opened != Shell::Result::Opened) ShowError(Shell::message(opened, file));
  } else {
    registerReportAlias();
    // the designer's preview runs over the finished master query; it is closed again afterwards
    db::Query& report = dmMain->report;
    struct CloseAfter {
      db::Query& q;
      ~CloseAfter() { q.close(); }
    } closeAfter{report};
    DesignReportFile(DmReport(), kind == 2 ? file : QString(), reportVariables(DmWordDocument()), [this, &report] {
      if (!report.isOpen()) OpenReportQuery(report, MasterSQL);
    });
  }
}

void TfmReps::actNewExecute() {
  db::Query& q = dmMain->qRepsInfo;
  const int id = NewID(QStringLiteral("GET_ID"));
  q.append();
  q.setValue(QStringLiteral("ID"), id);
  TfmRepParams dlg(q, this);
  dlg.Mode = 0;
  const int tag = ShowModal(dlg);
  // The dialog wrote the row with its variables; the dataset's pending row only goes.
  if (q.state() != db::DatasetState::Browse) q.cancel();
  RefreshRepList();
  if (tag == 1) SelectRep(id);
}

void TfmReps::actEditExecute() {
  const int repID = SelectedRepID();
  if (repID <= 0 || !locateInfo(repID)) return;
  db::Query& q = dmMain->qRepsInfo;
  q.edit();
  TfmRepParams dlg(q, this);
  dlg.Mode = 1;
  ShowModal(dlg);
  if (q.state() != db::DatasetState::Browse) q.cancel();
  RefreshRepList();
}

void TfmReps::actNewAsCopyExecute() {
  const int source = SelectedRepID();
  if (source <= 0 || !locateInfo(source)) return;
  if (!AskYesNo(QStringLiteral("Скопировать выделенный отчет?"))) return;
  const db::Query& q = dmMain->qRepsInfo;
  const int id = NewID(QStringLiteral("GET_ID"));
  db::Transaction tr(dmMain->dbMain);
  db::Query ins(dmMain->dbMain);
  ins.setSql(QStringLiteral("INSERT INTO REPS_INFO(ID,NAME,GROUP_NAME,FILE_PATH,SQL,IS_ENABLED) VALUES "
                            "(:ID,:NAME,:GROUP_NAME,:FILE_PATH,:SQL,:IS_ENABLED)"));
  ins.setParam(QStringLiteral("ID"), id);
  ins.setParam(QStringLiteral("NAME"), VarToStr(q.value(QStringLiteral("NAME"))) + QStringLiteral("(копия)"));
  ins.setParam(QStringLiteral("GROUP_NAME"), q.value(QStringLiteral("GROUP_NAME")));
  ins.setParam(QStringLiteral("FILE_PATH"), q.value(QStringLiteral("FILE_PATH")));
  ins.setParam(QStringLiteral("SQL"), q.value(QStringLiteral("SQL")));
  ins.setParam(QStringLiteral("IS_ENABLED"), q.value(QStringLiteral("IS_ENABLED")));
  ins.execute();
  RunSQL(QStringLiteral("INSERT INTO REP_FIELDS(ID,REP_ID,FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,"
                        "COMBO_FIELD,COMBO_FILTER)\rSELECT GEN_ID(GET_ID,1),") +
         SqlInt(id) +
         QStringLiteral(",FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,COMBO_FIELD,COMBO_FILTER\rFROM "
                        "REP_FIELDS WHERE REP_ID=") +
         SqlInt(source));
  tr.commit();
  RefreshRepList();
  SelectRep(id);
}

void TfmReps::actDelExecute() {
  const int id = SelectedRepID();
  if (id <= 0) return;
  if (!AskYesNo(QStringLiteral("Удаление отчета приведет к удалению всех\r\nего параметров.\r\nДля удаления отчета из "
                               "списка снимите флажок\r\n\"Отображать в списке отчетов\" в параметрах\r\nотчета.\r\n\r\n"
                               "Удалить отчет?")))
    return;
  if (IsStandardDefinitionId(id) &&
      !AskYesNo(QStringLiteral("Удаляемый отчет является стандартным\r\nотчетом программы, удалять такие "
                               "отчеты\r\nне рекомендуется.\r\n\r\nПродолжить удаление?"),
                MsgKind::Warning))
    return;
  {
    db::Transaction tr(dmMain->dbMain);
    RunSQL(QStringLiteral("DELETE FROM REP_FIELDS WHERE REP_ID=") + SqlInt(id));
    RunSQL(QStringLiteral("DELETE FROM REPS_INFO  WHERE ID=") + SqlInt(id));
    tr.commit();
  }
  RefreshRepList();
}

void TfmReps::actMoveExecute(bool up) {
  const int var = menuVarID_;
  const int rep = SelectedRepID();
  if (var <= 0 || rep <= 0) return;
  const int other = GetSQLInt(
      (up ? QStringLiteral("SELECT MAX(ID) FROM REP_FIELDS WHERE (ID<") : QStringLiteral("SELECT MIN(ID) FROM REP_FIELDS WHERE (ID>")) +
      SqlInt(var) + QStringLiteral(") AND (REP_ID=") + SqlInt(rep) + QStringLiteral(") AND (FIELD_TYPE<>'variable')"));
  if (other <= 0) return;
  const int temp = NewID(QStringLiteral("GET_ID"));
  db::Transaction tr(dmMain->dbMain);
  RunSQL(QStringLiteral("UPDATE REP_FIELDS SET ID=") + SqlInt(temp) + QStringLiteral(" WHERE ID=") + SqlInt(var));
  RunSQL(QStringLiteral("UPDATE REP_FIELDS SET ID=") + SqlInt(var) + QStringLiteral(" WHERE ID=") + SqlInt(other));
  RunSQL(QStringLiteral("UPDATE REP_FIELDS SET ID=") + SqlInt(other) + QStringLiteral(" WHERE ID=") + SqlInt(temp));
  tr.commit();
  BuildVarPanel();
}

void TfmReps::actImportExecute() {
  const QStringList files = QFileDialog::getOpenFileNames(this, QString(), GetRepsDir(),
                                                          QStringLiteral("Описания отчетов (*.xml)"));
  // The list shows what came in also when a file is refused.
  try {
    ImportDefinitionFiles(*dmMain, DefinitionKind::Reports, files);
  } catch (...) {
    RefreshRepList();
    throw;
  }
  RefreshRepList();
}

void TfmReps::actExportExecute() {
  const int id = SelectedRepID();
  if (id <= 0 || !locateInfo(id)) return;
  const QString proposed =
      QDir(GetRepsDir()).filePath(VarToStr(dmMain->qRepsInfo.value(QStringLiteral("NAME"))) + QStringLiteral(".xml"));
  const QString file =
      QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("Описания отчетов (*.xml)"));
  if (!file.isEmpty()) SaveDefinition(*dmMain, DefinitionKind::Reports, id, file);
}

bool TfmReps::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    const QVariant id = watched->property("labelOf");
    if (id.isValid()) {
      menuVarID_ = id.toInt();
      tVarMenu.start();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
