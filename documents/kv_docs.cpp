/*
 * The documents window and the two commands that open this window and the reports one. A
 * definition picked in the tree is turned into a panel of inputs, filled from the XML stored for
 * the car and the definition, or from the variables' defaults. The inputs are turned back into
 * XML, which is written for the selected cars when the user leaves the document, prints or closes.
 * Printing saves first, hands the values to the calculator as expressions and then picks Word,
 * Excel or the report engine by the template's extension. panelDocID_ names the document the
 * inputs belong to, lastData_ holds its XML and saved_ the last write, so a step that rebuilds the
 * panel has to save before it.
 */
#include "documents/kv_docs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <limits>

#include "core/helpers/kv_tools.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_formats.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_locks.h"
#include "core/kv_main.h"
#include "core/kv_main_cars.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "documents/kv_def_files.h"
#include "documents/kv_doc_props.h"
#include "documents/kv_excel_events.h"
#include "documents/kv_report_file.h"
#include "documents/kv_report_funcs.h"
#include "documents/kv_reps.h"
#include "documents/kv_template_path.h"
#include "documents/ub_word_document.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"
#include "platform/report/engine.h"
#include "records/kv_car_commands.h"
#include "records/kv_dx_period.h"
#include "records/kv_launchers.h"

namespace {

// The caption of last resort, for a variable that has neither a caption nor a name.
const QString kNoName = QStringLiteral("<Без имени>");
const QDate kDayZero(1899, 12, 30);
// The property that ties an input to its variable's ID. Captions carry "labelOf" instead, so
// VarInput does not take a label for the input.
const char* kVarId = "varId";
const QColor kNotStored(Qt::blue);

// An invalid date becomes empty text. An emptied date editor is therefore stored as an empty
// element, which DocDataValue reports as not stored, and the default appears again at the next
// build.
QString dateText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }

// A number as the calculator reads it.
QString calcNumber(double v) { return QString::number(v, 'g', 15); }

// Three roles are set because widgets draw their text with different ones: an edit field uses
// Text, while captions and buttons may use WindowText or ButtonText. Without blue the
// application's own colours come back.
void setBlue(QWidget* w, bool blue) {
  QPalette p = w->palette();
  p.setColor(QPalette::Text, blue ? kNotStored : QApplication::palette().color(QPalette::Text));
  p.setColor(QPalette::WindowText, blue ? kNotStored : QApplication::palette().color(QPalette::WindowText));
  p.setColor(QPalette::ButtonText, blue ? kNotStored : QApplication::palette().color(QPalette::ButtonText));
  w->setPalette(p);
}

// Leaves the detail reopening off for a scope and puts it back on every path.
class DetailsOff {
 public:
  // The end of the scope switches the flag on outright and does not bring back an earlier value,
  // so these scopes are not meant to be nested.
  DetailsOff() { dmMain->SelectedDetailsEnabled = false; }
  ~DetailsOff() { dmMain->SelectedDetailsEnabled = true; }
};

// The values go over as they stand, still as calculator expressions: a text keeps its quotes.
QList<report::Variable> reportVariables(const TubWordDocument& wd) {
  QList<report::Variable> vars;
  for (const TwdVariable& v : wd.Variables) vars.append({v.name, v.value});
  return vars;
}

}  // namespace

// ---- shared with the reports

QString CalcStringLiteral(const QString& text) {
  // Quotes inside the text are doubled before the outer ones are added, so O'Neil becomes
  // 'O''Neil' and an empty text becomes two quotes. In the other order the outer quotes would be
  // doubled too.
  QString t = text;
  t.replace(u'\'', QStringLiteral("''"));
  return u'\'' + t + u'\'';
}

QString CalcBoolean(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// More than a picture: actPrintExecute and actEditTemplateExecute choose their way by this number.
// 0 is Word, 1 Excel, 2 a report file, 6 a text file where the caller asks for it, and 3 anything
// else, an empty path included. Blanks around the path and the case of the extension do not
// matter, so " Act.DOCX" gives 0.
int TemplateIcon(const QString& filePath, bool withText) {
  const QString ext = QFileInfo(filePath.trimmed()).suffix().toLower();
  if (ext == u"doc" || ext == u"docx") return 0;
  if (ext == u"xls" || ext == u"xlsx") return 1;
  if (ext == u"frf") return 2;
  if (withText && ext == u"txt") return 6;
  return 3;
}

QIcon DefinitionIcon(int kind) {
  // The desktop's pictures of the kinds, from the theme the main window uses.
  UseDesktopIconTheme();
  QStyle* style = QApplication::style();
  // A theme without the picture gives a null icon; the style's standard one then stands in for it.
  const auto pick = [style](const char* name, QStyle::StandardPixmap fallback) {
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() && style ? style->standardIcon(fallback) : icon;
  };
  switch (kind) {
    case 0: return pick("x-office-document", QStyle::SP_FileIcon);
    case 1: return pick("x-office-spreadsheet", QStyle::SP_FileDialogDetailedView);
    case 2: return pick("x-office-presentation", QStyle::SP_FileDialogContentsView);
    case 4: return pick("folder", QStyle::SP_DirClosedIcon);
    case 5: return pick("folder-open", QStyle::SP_DirOpenIcon);
    case 6: return pick("text-x-generic", QStyle::SP_FileIcon);
    default: return pick("application-x-generic", QStyle::SP_FileIcon);
  }
}

// The kind is kept one role above the definition's ID, which lives in Qt::UserRole itself.
// Changing a node's picture therefore leaves its ID alone.
void SetNodeIcon(QTreeWidgetItem* item, int kind) {
  item->setData(0, Qt::UserRole + 1, kind);
  item->setIcon(0, DefinitionIcon(kind));
}

void FitTreePane(QSplitter* splitter, QTreeWidget* tree) {
  const QList<int> sizes = splitter->sizes();
  if (sizes.size() < 2) return;
  const int total = sizes[0] + sizes[1];
  // The view's measure of the column, its branches' indentation included.
  const int need = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0) + 2 * tree->frameWidth() +
                   tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  // The pane grows to at most half of the splitter and is not narrowed here. With panes of 320 and
  // 520 the total is 840: a need of 500 is cut to 420 and gives 420 and 420, while a need of 300
  // leaves the sizes alone.
  const int wanted = std::min(need, total / 2);
  if (wanted > sizes[0]) splitter->setSizes({wanted, total - wanted});
}

int FloatInputWidth(const QWidget* input) {
  // Wide enough for a price in roubles with its groups.
  return qMax(77, input->fontMetrics().horizontalAdvance(QStringLiteral("99 999 999,99")) + 14);
}

FloatInput::FloatInput(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight);
  // textEdited comes from the user's typing and not from setText, so typed_ tells a typed text
  // from one the field wrote itself.
  connect(this, &QLineEdit::textEdited, this, [this] { typed_ = true; });
}

void FloatInput::SetValue(double value) {
  // value_ keeps the full number whatever the text shows. Out of focus 1234.567 is displayed with
  // two decimals, yet Value still returns 1234.567 as long as nobody types in the field.
  value_ = value;
  typed_ = false;
  setText(hasFocus() ? fmt::number(value) : expr::formatFloat(QStringLiteral("#,##0.00"), value));
}

double FloatInput::Value(bool* ok) const {
  // An untouched field answers from value_ and not from its text, so that looking at a number and
  // saving it does not round it to the two decimals displayed.
  if (!typed_) {
    if (ok) *ok = true;
    return value_;
  }
  // Plain, no-break and narrow no-break spaces are dropped, as they may come in as group
  // separators. "1 234.5" thus becomes "1234.5" and then "1234,5". With a comma present the points
  // stay as typed. A text that cannot be read gives 0 and sets ok to false.
  QString t = text().trimmed();
  t.remove(QChar(0x00A0)).remove(QChar(0x202F)).remove(u' ');
  // A point typed for the decimal comma is read as one.
  if (!t.contains(u',')) t.replace(u'.', u',');
  const std::optional<double> v = fmt::parseNumber(t);
  if (ok) *ok = v.has_value();
  return v.value_or(0);
}

void FloatInput::focusInEvent(QFocusEvent* e) {
  // The plain number replaces the grouped one before the base class handles the focus, because the
  // base may select the whole text on Tab and a later setText would drop that selection. A text
  // still marked as typed is one that could not be read, and it is left for correction.
  if (!typed_) setText(fmt::number(value_));
  QLineEdit::focusInEvent(e);
}

void FloatInput::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  bool ok = false;
  // SetValue takes over the number read and clears typed_, so later calls of Value need not parse
  // the text again.
  const double v = Value(&ok);
  // A text that is no number stays as typed, so that the user sees it.
  if (ok) SetValue(v);
}

// Returns the full path, or an empty string once the user has been told what is wrong. Callers
// just stop on the empty result and show no message of their own.
QString FindTemplateFile(const QString& stored, bool reports, const QString& notFoundPrefix) {
  const QString resolved = ResolveTemplatePath(stored, reports ? TemplateKind::Report : TemplateKind::Document);
  const QString missing = MissingTemplateMessage(stored, resolved);
  if (missing.isEmpty()) return resolved;
  // An old-format file beside it gets the conversion advice; nothing at all the plain message.
  const QString old = resolved.endsWith(u'x', Qt::CaseInsensitive) ? resolved.chopped(1) : QString();
  // For a missing "act.docx" the name tried is "act.doc". The advice is given if that file exists
  // and its modern name is the very path that was looked for.
  if (!old.isEmpty() && QFileInfo(old).isFile() && ModernTemplateName(old) == resolved)
    ShowError(missing);
  else
    ShowError(notFoundPrefix + stored);
  return {};
}

void SetCommonVariables(TubWordDocument& wd, int definitionID, const QString& infoTable) {
  // The list is cleared here, so this call comes before SetDocVariables, which only adds. Values
  // are expressions for the calculator: numbers go in bare and texts as quoted literals. infoTable
  // becomes part of the SQL text, so it has to be a table name from the code and not something
  // entered by a user.
  wd.Variables.clear();
  wd.Variables.Add(QStringLiteral(" Dilerix"), QStringLiteral("''"));
  wd.Variables.Add(QStringLiteral("dilerix_doc_id"), QString::number(definitionID));
  wd.Variables.Add(QStringLiteral("dilerix_doc"),
                   CalcStringLiteral(GetSQLStr(QStringLiteral("select name from ") + infoTable.toLower() +
                                               QStringLiteral(" where id=") + SqlInt(definitionID))));
  wd.Variables.Add(QStringLiteral("dilerix_worker_id"), QString::number(CurrentUserID));
  wd.Variables.Add(QStringLiteral("dilerix_worker"),
                   CalcStringLiteral(GetSQLStr(QStringLiteral("select name from workers where id=") +
                                               SqlInt(CurrentUserID))));
  wd.Variables.Add(QStringLiteral("dilerix_worker_post"),
                   CalcStringLiteral(GetSQLStr(QStringLiteral("select post from workers where id=") +
                                               SqlInt(CurrentUserID))));
  wd.Variables.Add(QStringLiteral("dilerix_db_path"), CalcStringLiteral(CurrentDBPath));
}

// ---- the values of a document

QList<DocVariable> ReadDocVariables(int docID) {
  QList<DocVariable> vars;
  db::Query q(dmMain->dbMain);
  // The order by ID is also the order of the inputs on the panel; actMoveExecute moves a variable
  // by exchanging two IDs.
  q.setSql(QStringLiteral("SELECT * FROM DOC_FIELDS WHERE DOC_ID=:DOC_ID ORDER BY ID"));
  q.setParam(QStringLiteral("DOC_ID"), docID);
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    DocVariable v;
    v.id = VarToIntDef(q.value(QStringLiteral("ID")));
    // Trimmed because the name serves both as the XML element's name and as the variable's name in
    // the template.
    v.name = VarToStr(q.value(QStringLiteral("VAR_NAME"))).trimmed();
    v.label = VarToStr(q.value(QStringLiteral("FIELD_NAME")));
    if (v.label.isEmpty()) v.label = v.name.isEmpty() ? kNoName : v.name;
    v.type = VarToStr(q.value(QStringLiteral("FIELD_TYPE")));
    v.defValue = VarToStr(q.value(QStringLiteral("DEF_VALUE")));
    vars << v;
  }
  return vars;
}

// Each pair becomes a child element of the root "data", named after the variable. The writer
// escapes the texts but does not check the names, so a variable's name has to be a valid XML
// element name.
QString BuildDocDataXML(const QList<QPair<QString, QString>>& values) {
  QString xml;
  QXmlStreamWriter w(&xml);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("data"));
  for (const auto& [name, text] : values) w.writeTextElement(name, text);
  w.writeEndElement();
  w.writeEndDocument();
  // The declaration names UTF-8 whatever the string's own form.
  const qsizetype end = xml.indexOf(QStringLiteral("?>"));
  if (xml.startsWith(QStringLiteral("<?xml")) && end > 0)
    xml.replace(0, end + 2, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  return xml;
}

bool DocDataValue(const QString& xml, const QString& name, QString& value) {
  value.clear();
  if (xml.isEmpty() || name.isEmpty()) return false;
  QXmlStreamReader r(xml);
  int depth = 0;
  while (!r.atEnd()) {
    const auto t = r.readNext();
    if (t == QXmlStreamReader::StartElement) {
      ++depth;
      // Depth 1 is the root and depth 2 its direct children, so an element of the same name nested
      // deeper is not taken. The comparison is case-sensitive and the first match decides.
      // Malformed XML ends the loop, and the value counts as not stored.
      if (depth == 2 && r.name() == name) {
        QString text = r.readElementText(QXmlStreamReader::IncludeChildElements);
        // An empty element counts as not stored, so a field saved empty shows its default again,
        // in blue.
        if (text.isEmpty()) return false;
        // Line ends are first brought down to a single line feed and then widened. Widening at
        // once would turn an existing pair into two carriage returns and a line feed.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\n', QStringLiteral("\r\n"));
        value = text;
        return true;
      }
    } else if (t == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return false;
}

QString LoadDocCarData(int carID, int docID) {
  db::Query q(dmMain->dbMain);
  q.setSql(QStringLiteral("SELECT XML_DATA FROM DOCS WHERE (CAR_ID=:CAR) AND (DOC_ID=:DOC)"));
  q.setParam(QStringLiteral("CAR"), carID);
  q.setParam(QStringLiteral("DOC"), docID);
  q.open();
  // No row gives an empty text, which DocDataValue takes as "nothing stored" for any name.
  if (q.isEmpty()) return {};
  q.first();
  const QVariant v = q.value(0);
  // Stored in the database's code page, whatever the declaration says.
  if (v.typeId() == QMetaType::QByteArray) return cp1251::decode(v.toByteArray());
  return VarToStr(v);
}

void SaveDocCarData(const QList<int>& carIDs, int docID, const QString& xml) {
  // The two statements are prepared once for the whole selection: a statement's text made anew
  // for every car would be prepared anew for every car, which costs far more than running it.
  db::Transaction tr(dmMain->dbMain);
  db::Query drop(dmMain->dbMain), add(dmMain->dbMain);
  // Saving replaces: the old row of a car and document is deleted before the new one is inserted,
  // whether or not there was one. DOC and XML are set once and only CAR changes in the loop, so
  // three cars mean six runs of two statements, all with the same XML. An empty list of cars
  // writes nothing.
  drop.setSql(QStringLiteral("DELETE FROM DOCS WHERE (CAR_ID=:CAR) AND (DOC_ID=:DOC)"));
  add.setSql(QStringLiteral("INSERT INTO DOCS(CAR_ID,DOC_ID,XML_DATA)\rVALUES (:CAR,:DOC,:XML)"));
  drop.setParam(QStringLiteral("DOC"), docID);
  add.setParam(QStringLiteral("DOC"), docID);
  add.setParam(QStringLiteral("XML"), xml);
  for (int car : carIDs) {
    drop.setParam(QStringLiteral("CAR"), car);
    drop.execute();
    add.setParam(QStringLiteral("CAR"), car);
    add.execute();
  }
  tr.commit();
}

// Turns a stored text into an expression for the template. Text that does not parse gives 0 for
// dates and numbers and False for booleans, so the template still gets a value it can calculate
// with. A stored "1" of a boolean gives True. Any other type, "variable" among them, passes its
// default expression on and ignores the text.
QString DocTemplateValue(const QString& type, const QString& text, const QString& defValue) {
  if (type == u"string" || type == u"counter") return CalcStringLiteral(text);
  if (type == u"date") {
    const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    // The date's text, which the calculator reads as a date wherever one is wanted.
    return d.isValid() ? CalcStringLiteral(dateText(d)) : QStringLiteral("0");
  }
  if (type == u"integer") {
    int v = 0;
    return VarToInt(text.trimmed(), v) ? QString::number(v) : QStringLiteral("0");
  }
  if (type == u"float") {
    double v = 0;
    return VarToFloat(text.trimmed(), v) ? calcNumber(v) : QStringLiteral("0");
  }
  if (type == u"boolean") {
    int v = 0;
    return CalcBoolean(VarToInt(text.trimmed(), v) && v != 0);
  }
  return defValue;
}

// A default reaches the template by way of the saved XML: a string missing from it arrives here as
// an empty literal and an integer as 0. Callers therefore save the panel first, which puts the
// defaults on display into the XML.
void SetDocVariables(TubWordDocument& wd, int docID, const QString& xml) {
  for (const DocVariable& v : ReadDocVariables(docID)) {
    if (v.name.isEmpty()) continue;
    QString text;
    DocDataValue(xml, v.name, text);
    wd.Variables.Add(v.name, DocTemplateValue(v.type, text, v.defValue));
  }
}

// ---- the window

QString TfmDocs::HelpText() {
  return QStringLiteral(
      "<b>Переменные</b> документа вводятся для выбранных автомобилей и сохраняются вместе с ними; "
      "значения, которые еще не сохранялись, показаны синим цветом.<br>"
      "<b>Счетчики</b> получают следующий номер по кнопке рядом с полем ввода.<br>"
      "Для печати на бланках используйте шаблоны, в которых заполняются только нужные поля.<br>"
      "Данные документа можно удалить командой \"Заполнить начальными значениями\".");
}

// Builds the window without reading the database; the list is loaded at the first showing. Folder
// is the main window's current folder and decides which definitions RefreshDocList shows.
TfmDocs::TfmDocs(int folder, QWidget* parent) : QDialog(parent), Folder(folder) {
  setObjectName(QStringLiteral("fmDocs"));
  setWindowTitle(QStringLiteral("Документы"));
  setProperty("tag", 0);
  setProperty("place", 6);  // the place whose rights rule the actions
  ubWindowState1 = new TubWindowState(this);

  actPrint = MakeAction(this, "actPrint", QStringLiteral("Просмотр"), 105, QKeySequence(Qt::CTRL | Qt::Key_P));
  actNew = MakeAction(this, "actNew", QStringLiteral("Новый"), 101, QKeySequence(Qt::Key_F2));
  actNewAsCopy = MakeAction(this, "actNewAsCopy", QStringLiteral("Копия"), 102);
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 104);
  actFillDefaults = MakeAction(this, "actFillDefaults", QStringLiteral("Заполнить начальными значениями"), 106);
  actEditTemplate = MakeAction(this, "actEditTemplate", QStringLiteral("Изменить шаблон"), 107, QKeySequence(Qt::Key_F3));
  actEdit = MakeAction(this, "actEdit", QStringLiteral("Свойства"), 103, QKeySequence(Qt::Key_F4));
  actImport = MakeAction(this, "actImport", QStringLiteral("Открыть"), 109);
  actExport = MakeAction(this, "actExport", QStringLiteral("Сохранить"), 108);
  actShowCounters = MakeAction(this, "actShowCounters", QStringLiteral("Счетчики"), 301);
  actEditList = MakeAction(this, "actEditList", QStringLiteral("Весь список"), 201);
  actEditList->setCheckable(true);
  actMoveUp = MakeAction(this, "actMoveUp", QStringLiteral("Переместить вверх"), 0);
  actMoveDown = MakeAction(this, "actMoveDown", QStringLiteral("Переместить вниз"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  ConnectAction(actPrint, [this] { actPrintExecute(); });
  ConnectAction(actNew, [this] { actNewExecute(); });
  ConnectAction(actNewAsCopy, [this] { actNewAsCopyExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actFillDefaults, [this] { actFillDefaultsExecute(); });
  ConnectAction(actEditTemplate, [this] { actEditTemplateExecute(); });
  ConnectAction(actEdit, [this] { actEditExecute(); });
  ConnectAction(actImport, [this] { actImportExecute(); });
  ConnectAction(actExport, [this] { actExportExecute(); });
  ConnectAction(actShowCounters, [] { ShowCounters(); });
  ConnectAction(actEditList, [this] { actEditListExecute(); });
  ConnectAction(actMoveUp, [this] { actMoveExecute(true); });
  ConnectAction(actMoveDown, [this] { actMoveExecute(false); });
  ConnectAction(actHelp, [] { ShowHelpText(HelpText()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mmMain = new QMenuBar(this);
  QMenu* menu = mmMain->addMenu(QStringLiteral("Меню"));
  QMenu* mDoc = menu->addMenu(QStringLiteral("Документ"));
  mDoc->addActions({actPrint, actNew, actNewAsCopy, actDel, actFillDefaults});
  QMenu* mTempl = menu->addMenu(QStringLiteral("Шаблон"));
  mTempl->addAction(actEditTemplate);
  QMenu* mParams = menu->addMenu(QStringLiteral("Параметры"));
  mParams->addActions({actEdit, actImport, actExport, actShowCounters, actEditList});
  mmMain->addAction(actHelp);
  layout->setMenuBar(mmMain);
  tbMain = new QToolBar(QStringLiteral("Стандартная"), this);
  tbMain->addActions({actPrint, actEditTemplate, actShowCounters, actEditList});
  layout->addWidget(tbMain);

  spMain = new QSplitter(Qt::Horizontal, this);
  tvDocs = new QTreeWidget(spMain);
  tvDocs->setObjectName(QStringLiteral("tvDocs"));
  tvDocs->setHeaderHidden(true);
  tvDocs->setContextMenuPolicy(Qt::CustomContextMenu);
  pmTree = new QMenu(this);
  pmTree->addActions({actFillDefaults, actEditList});
  connect(tvDocs, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmTree->popup(tvDocs->viewport()->mapToGlobal(p)); });
  connect(tvDocs, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* c, QTreeWidgetItem* p) { Guarded([&] { nodeChanged(c, p); }); });
  connect(tvDocs, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    // Groups carry ID 0, so a double click on them only opens or closes them. Going through the
    // action keeps its enabled state in force: a disabled action does not trigger.
    if (item && item->data(0, Qt::UserRole).toInt() > 0) actPrint->trigger();
  });
  // Only groups open and close; expanding the whole tree reaches every node.
  connect(tvDocs, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* i) {
    if (i->data(0, Qt::UserRole).toInt() == 0) SetNodeIcon(i, 5);
  });
  connect(tvDocs, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* i) {
    if (i->data(0, Qt::UserRole).toInt() == 0) SetNodeIcon(i, 4);
  });

  auto* right = new QWidget(spMain);
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  pnCar = new QWidget(right);
  auto* carRow = new QHBoxLayout(pnCar);
  carRow->setContentsMargins(8, 2, 8, 2);
  carRow->addWidget(new QLabel(QStringLiteral("Автомобиль"), pnCar));
  cbCar = new QComboBox(pnCar);
  cbCar->setObjectName(QStringLiteral("cbCar"));
  carRow->addWidget(cbCar, 1);
  pnCar->hide();
  rl->addWidget(pnCar);
  sbVars = new QScrollArea(right);
  // The inputs on pnVars are placed by coordinates, without a layout, so the scroll area learns
  // the height from the minimum BuildVarPanel sets.
  sbVars->setWidgetResizable(true);
  pnVars = new QWidget;
  pnVars->setObjectName(QStringLiteral("pnVars"));
  sbVars->setWidget(pnVars);
  rl->addWidget(sbVars, 1);
  spMain->addWidget(tvDocs);
  spMain->addWidget(right);
  spMain->setStretchFactor(1, 1);
  layout->addWidget(spMain, 1);
  // activated comes from the user's choice and not from filling the box in code, so showEvent can
  // add the cars without setting off a save.
  connect(cbCar, qOverload<int>(&QComboBox::activated), this, [this](int) {
    Guarded([this] {
      SaveCarData();
      BuildVarPanel();
    });
  });

  sbMain = new QStatusBar(this);
  layout->addWidget(sbMain);

  pmVar = new QMenu(this);
  pmVar->addActions({actMoveUp, actMoveDown});
  // The menu opens a quarter of a second after the right click, outside the caption's own mouse
  // event. A move deletes and rebuilds the captions, which must not happen while one of them is
  // still handling an event.
  tVarMenu.setSingleShot(true);
  tVarMenu.setInterval(250);
  connect(&tVarMenu, &QTimer::timeout, this, [this] { pmVar->popup(QCursor::pos()); });

  resize(840, 520);
  const QRect stored = RegistryRead(layoutKey(), QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  const int treeWidth = RegistryRead(layoutKey(), QStringLiteral("tree")).toInt();
  spMain->setSizes({treeWidth > 0 ? treeWidth : 320, 520});
  // A stored width means that the user's choice is kept; without one the pane starts at 320 and
  // showEvent fits it to the names.
  treePaneChosen_ = treeWidth > 0;
  updateDocActions(false);
}

TfmDocs::~TfmDocs() = default;

QString TfmDocs::layoutKey() const { return GetRegistryPath() + QStringLiteral("\\docs"); }

void TfmDocs::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first showing loads the list. Hiding and showing the window again keeps the selection
  // and the typed values.
  if (shown_) return;
  shown_ = true;
  Guarded([this] {
    db::ReadScope reads(dmMain->dbMain);
    db::Query& s = dmMain->selected;
    cbCar->clear();
    // The entry for all cars carries 0, which LocateChosenCar reads as "no particular car".
    cbCar->addItem(QStringLiteral("Все"), 0);
    if (s.isOpen() && s.recordCount() > 1) {
      for (int r = 0; r < s.recordCount(); ++r)
        cbCar->addItem(VarToStr(s.valueAt(r, s.fieldIndex(QStringLiteral("MARKA_MODEL")))) +
                           QStringLiteral(", кузов № ") + VarToStr(s.valueAt(r, s.fieldIndex(QStringLiteral("BODY_N")))),
                       s.valueAt(r, s.fieldIndex(QStringLiteral("ID"))));
      // Shown before the list is loaded, because BuildVarPanel sets its top margin by whether the
      // chooser is visible.
      pnCar->show();
    }
    // The panel shows the values of the last car of the selection.
    if (s.isOpen()) s.last();
    RefreshDocList();
    tvDocs->expandAll();
    if (!treePaneChosen_) FitTreePane(spMain, tvDocs);
  });
}

void TfmDocs::done(int r) {
  // Closing is never refused; the values are kept where that can be done.
  if (SelectedDocID() > 0) {
    try {
      SaveCarData();
    } catch (...) {
    }
  }
  // Has to come before QDialog::done, which hides the window.
  if (isVisible()) {
    RegistryWrite(layoutKey(), QStringLiteral("geometry"), geometry());
    RegistryWrite(layoutKey(), QStringLiteral("tree"), spMain->sizes().value(0));
  }
  QDialog::done(r);
}

// Returns 0 both with nothing selected and on a group, so a test for a positive number means that
// a document is selected.
int TfmDocs::SelectedDocID() const {
  const QTreeWidgetItem* item = tvDocs->currentItem();
  return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// Making the item current sends currentItemChanged, and nodeChanged then builds the panel; callers
// need not do so themselves. The iterator also reaches documents inside closed groups.
bool TfmDocs::SelectDoc(int id) {
  for (QTreeWidgetItemIterator it(tvDocs); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == id) {
      tvDocs->setCurrentItem(*it);
      return true;
    }
  return false;
}

// Leaves qDocsInfo standing on the row found. Callers read or edit the current row right after it,
// so a false result has to stop them: the dataset then stands past its last row.
bool TfmDocs::locateInfo(int id) {
  db::Query& q = dmMain->qDocsInfo;
  for (q.first(); !q.eof(); q.next())
    if (VarToIntDef(q.value(QStringLiteral("ID"))) == id) return true;
  return false;
}

void TfmDocs::updateDocActions(bool on) {
  for (QAction* a : {actNewAsCopy, actEdit, actDel, actExport, actPrint, actEditTemplate, actFillDefaults})
    a->setEnabled(on);
}

void TfmDocs::RefreshDocList() {
  // Clearing and refilling the tree changes the current item several times. While the flag is up
  // nodeChanged ignores that, and neither saves nor builds a panel half way. The guard lowers the
  // flag on an exception as well.
  refreshing_ = true;
  struct Guard {
    bool& b;
    ~Guard() { b = false; }
  } guard{refreshing_};
  // Read before the tree is cleared, as the selection is lost with the items.
  const int selectedBefore = SelectedDocID();
  const bool hadSelection = tvDocs->currentItem() != nullptr;
  tvDocs->clear();
  db::Query& q = dmMain->qDocsInfo;
  q.close();
  q.open();
  static const char* flags[] = {"SHOW_IN_STORE", "SHOW_IN_JOURNAL", "SHOW_IN_ORDERS", "SHOW_IN_RESERVE"};
  QTreeWidgetItem* group = nullptr;
  QString lastGroup;
  bool first = true;
  for (q.first(); !q.eof(); q.next()) {
    if (!EditList) {
      // Folder is the index into flags, which sets the range 0 to 3: folder 2, for instance, shows
      // the definitions with SHOW_IN_ORDERS set to 1. With EditList on neither test applies and
      // the whole list appears.
      if (Folder < 0 || Folder > 3) continue;  // no documents in the catalogue
      if (VarToIntDef(q.value(QString::fromLatin1(flags[Folder]))) != 1) continue;
    }
    const QString groupName = VarToStr(q.value(QStringLiteral("GROUP_NAME")));
    // A new group node starts whenever the name differs from the previous row's, so this relies on
    // the rows of one group standing together. Rows with groups A, A, none, B give node A with two
    // documents, one document at the top level and node B.
    if (first || groupName != lastGroup) {
      group = nullptr;
      if (!groupName.isEmpty()) {
        group = new QTreeWidgetItem(tvDocs, {groupName});
        group->setData(0, Qt::UserRole, 0);
        SetNodeIcon(group, 4);
      }
      lastGroup = groupName;
      first = false;
    }
    auto* item = group ? new QTreeWidgetItem(group) : new QTreeWidgetItem(tvDocs);
    item->setText(0, VarToStr(q.value(QStringLiteral("NAME"))));
    item->setData(0, Qt::UserRole, VarToIntDef(q.value(QStringLiteral("ID"))));
    SetNodeIcon(item, TemplateIcon(VarToStr(q.value(QStringLiteral("FILE_PATH")))));
  }
  tvDocs->expandAll();
  // The same document is selected again if it is still listed, otherwise the first top-level node,
  // which may be a group. If nothing was selected before, nothing is selected now.
  if (selectedBefore > 0) {
    if (!SelectDoc(selectedBefore) && tvDocs->topLevelItemCount() > 0)
      tvDocs->setCurrentItem(tvDocs->topLevelItem(0));
  } else if (hadSelection && tvDocs->topLevelItemCount() > 0) {
    tvDocs->setCurrentItem(tvDocs->topLevelItem(0));
  } else {
    tvDocs->setCurrentItem(nullptr);
  }
  // Called directly because refreshing_ has kept nodeChanged from doing it.
  BuildVarPanel();
}

void TfmDocs::nodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (refreshing_) return;
  // Leaving a document keeps its values.
  if (previous && panelDocID_ > 0 && isVisible()) SaveCarData();
  Q_UNUSED(current);
  BuildVarPanel();
}

void TfmDocs::ClearVarPanel() {
  // Captions, inputs and counter buttons are all direct children of pnVars; parts inside an editor
  // go with it. They are deleted at once, so code running in one of their own events must not
  // rebuild the panel.
  for (QWidget* w : pnVars->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  vars_.clear();
  panelDocID_ = 0;
}

// A widget without the property reads as 0, so an ID of 0 would match a caption or a button. IDs
// of variables are expected to be positive.
QWidget* TfmDocs::VarInput(int id) const {
  for (QWidget* w : pnVars->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->property(kVarId).toInt() == id) return w;
  return nullptr;
}

bool TfmDocs::GetStoredValue(const QString& name, QString& value) {
  const db::Query& s = dmMain->selected;
  // With a car at hand its data is read anew and replaces lastData_; without one the values of the
  // last save answer.
  if (s.isOpen() && !s.isEmpty()) {
    const int car = VarToIntDef(s.value(QStringLiteral("ID")));
    lastData_ = LoadDocCarData(car, panelDocID_);
  }
  return DocDataValue(lastData_, name, value);
}

void TfmDocs::BuildVarPanel() {
  // The document's actions stay off until the panel is complete, so an error half way leaves no
  // printing or copying from a partly built panel.
  updateDocActions(false);
  sbVars->verticalScrollBar()->hide();
  ClearVarPanel();
  sbMain->clearMessage();
  const int docID = SelectedDocID();
  if (docID <= 0) return;
  try {
    if (!locateInfo(docID)) return;
    sbMain->showMessage(VarToStr(dmMain->qDocsInfo.value(QStringLiteral("COMMENT"))));
    panelDocID_ = docID;
    vars_ = ReadDocVariables(docID);
    // One read of the stored data serves every variable.
    {
      const db::Query& s = dmMain->selected;
      // With no car selected nothing can be read, and lastData_ stays as the last save left it.
      lastData_ = s.isOpen() && !s.isEmpty() ? LoadDocCarData(VarToIntDef(s.value(QStringLiteral("ID"))), docID)
                                             : lastData_;
    }
    // The labels take the width of the longest one, so that none is cut off on the left.
    int labelWidth = 150;
    for (const DocVariable& v : vars_)
      if (v.type != u"variable" && v.type != u"boolean")
        labelWidth = qMax(labelWidth, pnVars->fontMetrics().horizontalAdvance(v.label) + 4);
    // With captions 150 wide the inputs start at 8 + 150 + 6 = 164. In a viewport of 500 they are
    // then 500 - 164 - 8 = 328 wide, and in a narrow one not less than 100.
    const int left = 8 + labelWidth + 6;
    const int wide = qMax(100, sbVars->viewport()->width() - left - 8);
    int top = pnCar->isVisible() ? 0 : 4;
    TubWordDocument& wd = DmWordDocument();
    for (const DocVariable& v : vars_) {
      // Takes no row on the panel but still reaches the template: SetDocVariables passes its
      // default expression on.
      if (v.type == u"variable") continue;
      QString value;
      const bool stored = DocDataValue(lastData_, v.name, value);
      // A counter's default is not calculated here, since CounterButtonClick uses that same
      // expression to fetch the next number. Opening a document must not use one up, so the field
      // stays empty until the button is pressed.
      if (!stored && v.type != u"counter") {
        try {
          value = expr::textOf(wd.Calc(v.defValue));
        } catch (const std::exception&) {
          // A default that cannot be calculated leaves its field empty and does not stop the rest
          // of the panel.
          value.clear();
        }
      }
      QWidget* input = nullptr;
      // A check box carries its own caption, so it gets no label; further down it takes the
      // label's "labelOf" property for the right-click menu.
      if (v.type != u"boolean") {
        auto* label = new QLabel(v.label, pnVars);
        label->setGeometry(8, top + 1, labelWidth, 20);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setProperty("labelOf", v.id);
        label->installEventFilter(this);
        label->show();
      }
      if (v.type == u"string" || v.type == u"counter") {
        auto* e = new QLineEdit(value, pnVars);
        e->setCursorPosition(0);  // a long value shows its beginning
        e->setGeometry(left, top, wide, 20);
        // The field gives up 22 pixels for the button: with a width of 328 it takes 306, then come
        // a gap of 2 and the 20 of the button.
        if (v.type == u"counter") {
          e->setGeometry(left, top, wide - 22, 20);
          auto* b = new QToolButton(pnVars);
          b->setText(QStringLiteral("..."));
          b->setObjectName(QStringLiteral("btCounter%1").arg(v.id));
          b->setGeometry(left + wide - 20, top, 20, 20);
          // The button keeps the ID and not a reference to v, because the elements of vars_ are
          // replaced with every rebuild.
          const int id = v.id;
          connect(b, &QToolButton::clicked, this, [this, id] { Guarded([this, id] { CounterButtonClick(id); }); });
          b->show();
        }
        input = e;
      } else if (v.type == u"date") {
        auto* e = new TPeriodDateEdit(pnVars);
        const QDate d = QDate::fromString(value.trimmed(), QStringLiteral("dd.MM.yyyy"));
        e->SetDate(d.isValid() ? QVariant(d) : QVariant());
        e->move(left, top);
        input = e;
      } else if (v.type == u"integer") {
        auto* e = new QSpinBox(pnVars);
        e->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        int n = 0;
        VarToInt(value.trimmed(), n);
        e->setValue(n);
        e->setGeometry(left, top, 77, 20);
        input = e;
      } else if (v.type == u"float") {
        auto* e = new FloatInput(pnVars);
        double n = 0;
        VarToFloat(value.trimmed(), n);
        e->SetValue(n);
        e->setGeometry(left, top, FloatInputWidth(e), 20);
        input = e;
      } else if (v.type == u"boolean") {
        auto* e = new QCheckBox(v.label, pnVars);
        int n = 0;
        // Stored values are "1" or "0", while a calculated default may be the word True. Both
        // forms are read; any other text leaves the box unticked.
        e->setChecked(VarToInt(value.trimmed(), n) ? n != 0
                                                   : value.trimmed().compare(u"true", Qt::CaseInsensitive) == 0);
        e->setGeometry(left, top, wide, 20);
        e->setProperty("labelOf", v.id);
        e->installEventFilter(this);
        input = e;
      }
      // An unknown type has a caption and a row but no input; BuildCarDataXML then finds no widget
      // for it and leaves it out.
      if (input) {
        input->setProperty(kVarId, v.id);
        input->setObjectName(QStringLiteral("var_") + v.name);
        if (!stored) setBlue(input, true);
        input->show();
      }
      top += 22;
    }
    // Rows are 22 high: ten variables from a top of 4 end at 224, which makes the minimum 228.
    pnVars->setMinimumHeight(top + 4);
    updateDocActions(true);
    sbVars->verticalScrollBar()->show();
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("Во время обработки свойств произошла ошибка:\r\n\r\n") + ExceptionText(e) +
              QStringLiteral("\r\n\r\nПроверьте корректность свойств."));
    // Only the properties open again, so that the user can correct the definition that caused the
    // error.
    actEdit->setEnabled(true);
  }
}

QString TfmDocs::BuildCarDataXML() {
  QList<QPair<QString, QString>> values;
  for (const DocVariable& v : vars_) {
    if (v.id <= 0 || v.type.isEmpty() || v.name.isEmpty()) continue;
    QWidget* w = VarInput(v.id);
    if (!w) continue;
    QString text;
    // The order of the casts matters: a FloatInput is also a QLineEdit, so it is tested first.
    // Taken as a plain field it would store its grouped and rounded display text instead of the
    // number.
    if (auto* e = qobject_cast<TPeriodDateEdit*>(w)) {
      text = dateText(e->Date().toDate());
    } else if (auto* e = qobject_cast<QSpinBox*>(w)) {
      text = QString::number(e->value());
    } else if (auto* e = qobject_cast<QCheckBox*>(w)) {
      text = e->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    } else if (auto* e = qobject_cast<FloatInput*>(w)) {
      bool ok = false;
      const double n = e->Value(&ok);
      // A text that is no number is stored as 0.
      text = ok ? fmt::number(n) : QStringLiteral("0");
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      text = e->text();
    }
    values.append({v.name, text});
  }
  return BuildDocDataXML(values);
}

// Writes the panel's values to every car of the selection, whichever car they were read from: a
// document filled in for three cars gives three rows with the same XML. It goes by panelDocID_, so
// it stays right while the tree already shows another node.
void TfmDocs::SaveCarData() {
  if (panelDocID_ <= 0) return;
  const QString xml = BuildCarDataXML();
  QList<int> cars;
  const db::Query& s = dmMain->selected;
  if (s.isOpen())
    for (int r = 0; r < s.recordCount(); ++r) cars << VarToIntDef(s.valueAt(r, s.fieldIndex(QStringLiteral("ID"))));
  // Nothing is written when the document, the cars and the text are those of the last save, so
  // calls made as a precaution cost no transaction.
  if (saved_.doc != panelDocID_ || saved_.cars != cars || saved_.xml != xml) {
    // Emptied before the write: if that throws, the next call does not mistake the failed save for
    // a finished one.
    saved_ = {};
    SaveDocCarData(cars, panelDocID_, xml);
    saved_ = {panelDocID_, cars, xml};
  }
  // Set even when nothing was written, as with no car selected, because SetReportVariables takes
  // the values from here.
  lastData_ = xml;
}

void TfmDocs::SetReportVariables() {
  TubWordDocument& wd = DmWordDocument();
  const int docID = SelectedDocID();
  // The common variables come first because that call empties the list. lastData_ must be current,
  // so both callers run SaveCarData before this.
  SetCommonVariables(wd, docID, QStringLiteral("DOCS_INFO"));
  SetDocVariables(wd, docID, lastData_);
}

void TfmDocs::LocateChosenCar() {
  db::Query& s = dmMain->selected;
  if (!s.isOpen() || s.isEmpty()) return;
  // The chooser counts only while it is visible. With all cars chosen, or if the chosen one is no
  // longer in the selection, the first car becomes the current one.
  const int chosen = pnCar->isVisible() ? cbCar->currentData().toInt() : 0;
  if (chosen > 0)
    for (s.first(); !s.eof(); s.next())
      if (VarToIntDef(s.value(QStringLiteral("ID"))) == chosen) return;
  s.first();
}

void TfmDocs::actPrintExecute() {
  // Every read of the run (the definition, the cars, their details, the look-ups of the
  // template) shares one read-only transaction.
  db::ReadScope reads(dmMain->dbMain);
  const int docID = SelectedDocID();
  if (docID <= 0 || !locateInfo(docID)) return;
  const db::Query& info = dmMain->qDocsInfo;
  const QString path = VarToStr(info.value(QStringLiteral("FILE_PATH")));
  if (path.trimmed().isEmpty()) {
    ShowError(QStringLiteral("Не указан файл шаблона\r") + path);
    return;
  }
  const QString file = FindTemplateFile(path, false, QStringLiteral("Не найден файл шаблона документа\r"));
  if (file.isEmpty()) return;
  const QString name = VarToStr(info.value(QStringLiteral("NAME")));
  const bool single = VarToIntDef(info.value(QStringLiteral("IS_SINGLE"))) == 1;
  // The dates are checked before anything is saved, so a refused date leaves the stored values as
  // they were.
  for (const DocVariable& v : vars_)
    if (auto* e = qobject_cast<TPeriodDateEdit*>(VarInput(v.id)); e && !CheckDateEditor(e, v.label)) return;
  // Saving comes before the variables, which are built from the text the save leaves in lastData_.
  SaveCarData();
  SetReportVariables();
  TubWordDocument& wd = DmWordDocument();
  db::Query& s = dmMain->selected;
  // The documents are made of the cars as the window was opened with them and shows them (the
  // car chooser, the values, every document without a list): the cars stay locked for the user
  // while the window is open, and a list or band over them takes the same rows instead of
  // fetching the whole selection a second time.
  const bool kept = s.keepRows;
  s.keepRows = true;
  const auto keepNoMore = qScopeGuard([&s, kept] { s.keepRows = kept; });
  if (UseDocTemp) QDir().mkpath(GetWorkTempDir());
  // A template of any other kind prints nothing, though the values have been saved by now.
  switch (TemplateIcon(path)) {
    case 0: {
      // Without the working folder, the program's private temporary folder: filled documents
      // carry customers' data and stay out of the shared system folder.
      wd.SetTempDir(UseDocTemp ? GetWorkTempDir() : QString());
      wd.DocFileName = file;
      setEnabled(false);
      // The window takes no input while documents are being made. The destructor enables it again
      // and drops the suffix even when a document fails part way.
      struct Restore {
        TfmDocs* w;
        TubWordDocument& wd;
        ~Restore() {
          w->setEnabled(true);
          wd.TempFileSuffix.clear();
        }
      } restore{this, wd};
      if (single) {
        // Each car's document keeps a file of its own: the car's id names it whenever several
        // cars are printed, as it always does in the working folder.
        const bool ownFiles = UseDocTemp || s.recordCount() > 1;
        const TubWordDocument::Batch batch(wd);
        for (int r = 1; r <= s.recordCount(); ++r) {
          s.setRecNo(r);
          // A car with ID 57 gives the suffix "_57". One car printed without the working folder
          // needs no suffix.
          wd.TempFileSuffix =
              ownFiles ? QStringLiteral("_") + QString::number(VarToIntDef(s.value(QStringLiteral("ID")))) : QString();
          wd.Execute();
        }
      } else {
        // One document serves the whole selection here, so the current row matters: it is the
        // chosen car, or else the first.
        LocateChosenCar();
        wd.TempFileSuffix.clear();
        wd.Execute();
      }
      break;
    }
    case 1: {
      LocateChosenCar();
      TdmExcelReport er1(wd);
      expr::Dataset* ds = AppDatasets().find(QStringLiteral("dmMain"), QStringLiteral("selected"));
      // Only the last extension is replaced, and the result is .xlsx also for an .xls template:
      // "act.v2.xls" gives "act.v2.xlsx" as the name to start from.
      const QString out = FreeOutputName(QDir(UseDocTemp ? GetWorkTempDir() : GetTempDir())
                                             .filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".xlsx")));
      er1.Build(file, ds, out);
      const Shell::Result opened = Shell::instance().open(out);
      if (opened != Shell::Result::Opened) ShowError(Shell::message(opened, out));
      QApplication::restoreOverrideCursor();
      break;
    }
    case 2: {
      LocateChosenCar();
      ShowReportFile(DmReport(), file, reportVariables(wd), name + QStringLiteral(" (просмотр)"),
                     single ? QStringLiteral("selected") : QString());
      break;
    }
    default:
      break;
  }
}

void TfmDocs::actEditTemplateExecute() {
  const int docID = SelectedDocID();
  if (docID <= 0 || !locateInfo(docID)) return;
  const QString path = VarToStr(dmMain->qDocsInfo.value(QStringLiteral("FILE_PATH")));
  QString file;
  // An empty path is allowed here, unlike in printing: it leads to the report designer with no
  // file. A path whose file is missing stops the command.
  if (!path.trimmed().isEmpty()) {
    file = FindTemplateFile(path, false, QStringLiteral("Не найден файл шаблона документа\r"));
    if (file.isEmpty()) return;
  }
  SaveCarData();
  DetailsOff off;
  if (dmMain->selected.isOpen()) dmMain->selected.first();
  const int kind = TemplateIcon(path);
  // Word and Excel templates open in the program the system has for them. The rest goes to the
  // report designer, which gets the variables too, and gets the file name only for a report file.
  if (kind == 0 || kind == 1) {
    const Shell::Result opened = Shell::instance().open(file);
    if (opened != Shell::Result::Opened) ShowError(Shell::message(opened, file));
  } else {
    SetReportVariables();
    DesignReportFile(DmReport(), kind == 2 ? file : QString(), reportVariables(DmWordDocument()));
  }
}

void TfmDocs::actFillDefaultsExecute() {
  if (panelDocID_ <= 0) return;
  if (!AskYesNo(QStringLiteral("Удалить сохраненные данные документа и заполнить\r\nих начальными значениями?")))
    return;
  const db::Query& s = dmMain->selected;
  if (s.isOpen() && !s.isEmpty())
    RunSQL(QStringLiteral("DELETE FROM DOCS WHERE (CAR_ID=") + SqlInt(VarToIntDef(s.value(QStringLiteral("ID")))) +
           QStringLiteral(") AND (DOC_ID=") + SqlInt(panelDocID_) + u')');
  // Without this reset a save of the same text as before the deletion would be taken for already
  // done and skipped, and the car would stay without its row. Clearing lastData_ does the same for
  // the panel, which then shows the defaults.
  saved_ = {};
  lastData_.clear();
  BuildVarPanel();
}

void TfmDocs::actNewExecute() {
  // RefreshDocList rebuilds the panel with nodeChanged switched off, so typed values have to be
  // saved before it or they are lost.
  if (panelDocID_ > 0) SaveCarData();
  db::Query& q = dmMain->qDocsInfo;
  // Taken before the dialog opens, so that the new document can be found in the list afterwards.
  const int id = NewID(QStringLiteral("GET_ID"));
  q.append();
  q.setValue(QStringLiteral("ID"), id);
  TfmDocParams dlg(q, this);
  dlg.Mode = 0;
  const int tag = ShowModal(dlg);
  // The dialog wrote the row with its variables; the dataset's pending row only goes.
  if (q.state() != db::DatasetState::Browse) q.cancel();
  RefreshDocList();
  if (tag == 1) SelectDoc(id);
}

void TfmDocs::actEditExecute() {
  const int docID = SelectedDocID();
  // locateInfo also sets the current row, which q.edit() then opens for the dialog.
  if (docID <= 0 || !locateInfo(docID)) return;
  if (panelDocID_ > 0) SaveCarData();
  db::Query& q = dmMain->qDocsInfo;
  q.edit();
  TfmDocParams dlg(q, this);
  dlg.Mode = 1;
  ShowModal(dlg);
  if (q.state() != db::DatasetState::Browse) q.cancel();
  RefreshDocList();
}

void TfmDocs::actNewAsCopyExecute() {
  const int source = SelectedDocID();
  if (source <= 0 || !locateInfo(source)) return;
  if (!AskYesNo(QStringLiteral("Скопировать выделенный документ?"))) return;
  const db::Query& q = dmMain->qDocsInfo;
  const int id = NewID(QStringLiteral("GET_ID"));
  // The copy and its variables together, or nothing.
  db::Transaction tr(dmMain->dbMain);
  db::Query ins(dmMain->dbMain);
  ins.setSql(QStringLiteral(
      "INSERT INTO DOCS_INFO(ID,NAME,GROUP_NAME,FILE_PATH,IS_SINGLE,SHOW_IN_STORE,SHOW_IN_JOURNAL,SHOW_IN_ORDERS,"
      "SHOW_IN_RESERVE) VALUES (:ID,:NAME,:GROUP_NAME,:FILE_PATH,1,:S1,:S2,:S3,:S4)"));
  ins.setParam(QStringLiteral("ID"), id);
  ins.setParam(QStringLiteral("NAME"), VarToStr(q.value(QStringLiteral("NAME"))) + QStringLiteral("(копия)"));
  ins.setParam(QStringLiteral("GROUP_NAME"), q.value(QStringLiteral("GROUP_NAME")));
  // The copy points to the same template file, so a change made to the template through one of
  // them shows in both.
  ins.setParam(QStringLiteral("FILE_PATH"), q.value(QStringLiteral("FILE_PATH")));
  ins.setParam(QStringLiteral("S1"), VarToIntDef(q.value(QStringLiteral("SHOW_IN_STORE"))));
  ins.setParam(QStringLiteral("S2"), VarToIntDef(q.value(QStringLiteral("SHOW_IN_JOURNAL"))));
  ins.setParam(QStringLiteral("S3"), VarToIntDef(q.value(QStringLiteral("SHOW_IN_ORDERS"))));
  ins.setParam(QStringLiteral("S4"), VarToIntDef(q.value(QStringLiteral("SHOW_IN_RESERVE"))));
  ins.execute();
  // GEN_ID runs for each row of the SELECT, so every copied variable gets an ID of its own while
  // DOC_ID is the new document's.
  RunSQL(QStringLiteral("INSERT INTO DOC_FIELDS(ID,DOC_ID,FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,"
                        "COMBO_FIELD,COMBO_FILTER)\rSELECT GEN_ID(GET_ID,1),") +
         SqlInt(id) +
         QStringLiteral(",FIELD_NAME,FIELD_TYPE,VAR_NAME,DEF_VALUE,COMBO_TABLE,COMBO_FIELD,COMBO_FILTER\rFROM "
                        "DOC_FIELDS WHERE DOC_ID=") +
         SqlInt(source));
  tr.commit();
  RefreshDocList();
  SelectDoc(id);
}

void TfmDocs::actDelExecute() {
  const int id = SelectedDocID();
  if (id <= 0) return;
  if (!AskYesNo(QStringLiteral("Удаление документа приведет к удалению всех\r\nего параметров, а также всех данных, "
                               "введенных\r\nранее для его печати.\r\nДля удаления документа из списка "
                               "снимите\r\nсоответствующий флажок в параметрах документа.\r\n\r\nУдалить документ?")))
    return;
  // Definitions that came with the program ask a second time, with a warning; either refusal
  // leaves everything in place.
  if (IsStandardDefinitionId(id) &&
      !AskYesNo(QStringLiteral("Удаляемый документ является стандартным\r\nдокументом программы, удалять такие "
                               "документы\r\nне рекомендуется.\r\n\r\nПродолжить удаление?"),
                MsgKind::Warning))
    return;
  saved_ = {};
  {
    db::Transaction tr(dmMain->dbMain);
    // The values and the variables go before the definition they refer to, and all three deletes
    // are committed together.
    RunSQL(QStringLiteral("DELETE FROM DOCS       WHERE DOC_ID=") + SqlInt(id));
    RunSQL(QStringLiteral("DELETE FROM DOC_FIELDS WHERE DOC_ID=") + SqlInt(id));
    RunSQL(QStringLiteral("DELETE FROM DOCS_INFO  WHERE ID=") + SqlInt(id));
    tr.commit();
  }
  panelDocID_ = 0;  // nothing left to save
  RefreshDocList();
}

void TfmDocs::actMoveExecute(bool up) {
  const int var = menuVarID_;
  const int doc = panelDocID_;
  if (var <= 0 || doc <= 0) return;
  // The rebuild at the end reads the stored data, so typed values are saved first. They are stored
  // under the variables' names, and changing IDs does not touch them.
  SaveCarData();
  // Finds the nearest neighbour by ID in the direction of the move. Variables of type "variable"
  // are passed over, since they are not on the panel and the move would seem to do nothing. At the
  // end of the list there is no neighbour and nothing happens.
  const int other = GetSQLInt(
      (up ? QStringLiteral("SELECT MAX(ID) FROM DOC_FIELDS WHERE (ID<") : QStringLiteral("SELECT MIN(ID) FROM DOC_FIELDS WHERE (ID>")) +
      SqlInt(var) + QStringLiteral(") AND (DOC_ID=") + SqlInt(doc) + QStringLiteral(") AND (FIELD_TYPE<>'variable')"));
  if (other <= 0) return;
  const int temp = NewID(QStringLiteral("GET_ID"));
  // Two rows exchange IDs by way of a fresh third one, so that no two share an ID in between.
  // Moving 15 up past 12 with 90 as the spare: 15 becomes 90, 12 becomes 15, 90 becomes 12.
  db::Transaction tr(dmMain->dbMain);
  RunSQL(QStringLiteral("UPDATE DOC_FIELDS SET ID=") + SqlInt(temp) + QStringLiteral(" WHERE ID=") + SqlInt(var));
  RunSQL(QStringLiteral("UPDATE DOC_FIELDS SET ID=") + SqlInt(var) + QStringLiteral(" WHERE ID=") + SqlInt(other));
  RunSQL(QStringLiteral("UPDATE DOC_FIELDS SET ID=") + SqlInt(other) + QStringLiteral(" WHERE ID=") + SqlInt(temp));
  tr.commit();
  BuildVarPanel();
}

void TfmDocs::actImportExecute() {
  const QStringList files = QFileDialog::getOpenFileNames(this, QString(), GetDocsDir(),
                                                          QStringLiteral("Описания документов (*.xml)"));
  saved_ = {};  // a definition read anew may come with its stored values changed
  // The list shows what came in also when a file is refused.
  try {
    ImportDefinitionFiles(*dmMain, DefinitionKind::Documents, files);
  } catch (...) {
    RefreshDocList();
    // Passed on after the refresh, so that the caller still learns of the failure.
    throw;
  }
  RefreshDocList();
}

void TfmDocs::actExportExecute() {
  const int id = SelectedDocID();
  if (id <= 0 || !locateInfo(id)) return;
  const QString proposed =
      QDir(GetDocsDir()).filePath(VarToStr(dmMain->qDocsInfo.value(QStringLiteral("NAME"))) + QStringLiteral(".xml"));
  const QString file =
      QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("Описания документов (*.xml)"));
  // A cancelled dialog gives an empty name, and nothing is written.
  if (!file.isEmpty()) SaveDefinition(*dmMain, DefinitionKind::Documents, id, file);
}

void TfmDocs::actEditListExecute() {
  EditList = actEditList->isChecked();
  // Saved before the refresh, which may drop the current document from the shorter list.
  if (panelDocID_ > 0) SaveCarData();
  RefreshDocList();
}

void TfmDocs::CounterButtonClick(int varID) {
  // Asked before the calculation, because fetching a counter's next value may use it up.
  if (!AskYesCancel(QStringLiteral("Получить следующее значение счетчика?"))) return;
  try {
    const DocVariable* found = nullptr;
    for (const DocVariable& v : vars_)
      if (v.id == varID) found = &v;
    // Thrown only to reach the handler below, so that a missing variable, a missing input and a
    // failed calculation all end in the same message.
    if (!found) throw std::runtime_error("no counter");
    auto* e = qobject_cast<QLineEdit*>(VarInput(varID));
    if (!e) throw std::runtime_error("no input");
    // The number stands only in the field for now; the next SaveCarData stores it with the other
    // values.
    e->setText(expr::textOf(DmWordDocument().Calc(found->defValue)));
  } catch (...) {
    ShowError(QStringLiteral("Ошибка чтения информации по полю-счетчику"));
  }
}

bool TfmDocs::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    const QVariant id = watched->property("labelOf");
    // Only captions and check boxes carry this property. The variable is remembered for
    // actMoveExecute, and the press is swallowed, so a check box does not see it.
    if (id.isValid()) {
      menuVarID_ = id.toInt();
      tVarMenu.start();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- the main window's commands

void DocPrintExecute(TfmMain* main) {
  dmMain->ReopenDetails();
  // Declared before the window and therefore destroyed after it, so the selection outlives every
  // use the window makes of it, its last save included.
  CarSelection selection(*main);
  // With no car shown the window still opens, on no car: the documents' definitions are kept
  // there, and an empty folder must not shut them away.
  if (!selection.open()) return;
  if (!PrepareSaleCars(*main, OneSaleTexts::Documents())) return;
  TfmDocs fm(main->CurrentFolder, main);
  ShowModal(fm);
}

void ShowReportsExecute(TfmMain* main) {
  dmMain->ReopenDetails();
  // Declared before the dialog, so the release runs after the dialog is gone, also when showing it
  // throws. Exceptions are held back because one leaving a destructor would end the program.
  struct Release {
    TfmMain* main;
    ~Release() {
      try {
        main->ClearSelectedCars();
        UnlockRecords(QStringLiteral("MAINBASE"), 0);
      } catch (...) {
      }
    }
  } release{main};
  TfmReps fm(main);
  ShowModal(fm);
}
