/*
 * Turns car XML, or another export's result, into a file through an XSLT stylesheet, and gives the
 * user a window for editing the EXPORTS rows that describe this. A run goes from
 * ExportRunner::Execute into the recursive RunExport, which fetches the source and hands it to
 * TransformXml, or to UntransformedResult when the row has no stylesheet; Execute then writes the
 * bytes. Row fields are read straight from the database, so the window posts pending edits before
 * it starts a run. In the window, shownId_ says which row the editors hold, and filling_ silences
 * row-change handling while code moves the selection.
 */
#include "documents/kv_export.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTreeView>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdarg>
#include <mutex>
#include <stdexcept>

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/extra.h>
#include <libxslt/extensions.h>
#include <libxslt/functions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "core/helpers/ubWindowState.h"
#include "core/helpers/ubFormOK.h"
#include "core/helpers/ub_global_tools.h"
#include "core/helpers/ub_registry.h"
#include "core/helpers/ub_shell.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "documents/kv_def_files.h"
#include "documents/kv_template_path.h"
#include "documents/kv_xml_parse.h"
#include "platform/grid/grid_view.h"
#include "platform/file/save.h"

// ---- the processor

namespace {

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

// Holds the loader that was in place before safeLoader took over. It is null until processorPrefs
// has run, and safeLoader calls through it unchecked, so processorPrefs must stay the one place
// that installs safeLoader.
xsltDocLoaderFunc& originalLoader() {
  static xsltDocLoaderFunc loader = nullptr;
  return loader;
}

// Every document the processor loads besides the source (document(), xsl:import, xsl:include)
// is parsed without network, DTD or external entity loading, whatever the stylesheet asked
// for; the entities it declares itself are expanded, as in the stylesheet, and a document
// whose entities cannot all be expanded is refused rather than read without their text.
xmlDocPtr safeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
  // NOENT sounds like a ban but means that entity references are replaced by their text. The
  // caller's other flags pass through, so what TransformXml sets on the context still applies
  // here.
  options |= XML_PARSE_NONET | XML_PARSE_NOENT;
  options &= ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
  // The barrier has to exist before the load and is handed to the check after it, so it covers the
  // whole parse.
  ExternalEntityBarrier barrier(true);
  xmlDocPtr doc = originalLoader()(uri, dict, options, ctxt, type);
  const QString problem = UnexpandedEntityProblem(doc, barrier);
  if (problem.isEmpty()) return doc;
  // Returning null hands nothing to the processor, so a refused document must be freed here.
  // xmlFreeDoc accepts null.
  xmlFreeDoc(doc);
  const QByteArray text = (QString::fromUtf8(reinterpret_cast<const char*>(uri)) + QStringLiteral(": ") + problem).toUtf8();
  // The text goes in as an argument, not as the format, because a URI may contain percent signs
  // such as %20. During TransformXml this message reaches its ErrorCollector.
  xsltGenericError(xsltGenericErrorContext, "%s\n", text.constData());
  return nullptr;
}

// Reading files is left without a rule, which libxslt treats as permitted; document() and
// xsl:import depend on that. Forbidding it here would break stylesheets that use lookup files.
xsltSecurityPrefsPtr lockedDownPrefs() {
  xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  return prefs;
}

// The processor's process-wide settings, once: the EXSLT functions and Microsoft's node-set()
// (which stylesheets written for MSXML call), the safe loader, and the locked-down preferences
// as the default for whatever is loaded before a transformation has its own.
xsltSecurityPrefsPtr processorPrefs() {
  static xsltSecurityPrefsPtr prefs = nullptr;
  static std::once_flag once;
  // The order matters: xsltDocDefaultLoader is the variable that xsltSetLoaderFunc overwrites. If
  // it were saved after that call, originalLoader() would hold safeLoader itself and the first
  // load would recurse without end. The preferences are never freed, because libxslt keeps the
  // pointer as its default for the life of the process.
  std::call_once(once, [] {
    exsltRegisterAll();
    xsltRegisterExtModuleFunction(reinterpret_cast<const xmlChar*>("node-set"),
                                  reinterpret_cast<const xmlChar*>("urn:schemas-microsoft-com:xslt"),
                                  xsltFunctionNodeSet);
    originalLoader() = xsltDocDefaultLoader;
    xsltSetLoaderFunc(safeLoader);
    prefs = lockedDownPrefs();
    xsltSetDefaultSecurityPrefs(prefs);
  });
  return prefs;
}

// The processor's messages during one stylesheet, collected for the error box.
struct ErrorCollector {
  QString text;
  // The libraries may deliver one message in several calls, so pieces are appended without adding
  // line breaks. A single piece longer than 2047 bytes is cut by vsnprintf.
  static void handler(void* ctx, const char* msg, ...) {
    char buf[2048];
    va_list args;
    va_start(args, msg);
    vsnprintf(buf, sizeof buf, msg, args);
    va_end(args);
    static_cast<ErrorCollector*>(ctx)->text += QString::fromUtf8(buf);
  }
  // The libraries keep the address of this object, so it must stay where it was built until the
  // destructor runs. The destructor restores the libraries' default handlers, not the previous
  // ones: a second collector created during the life of the first would end the first one's
  // collecting.
  ErrorCollector() {
    xsltSetGenericErrorFunc(this, &ErrorCollector::handler);
    xmlSetGenericErrorFunc(this, &ErrorCollector::handler);
  }
  ~ErrorCollector() {
    xsltSetGenericErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }
  QString message() const { return text.trimmed(); }
};

struct StylesheetDeleter {
  void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct ContextDeleter {
  void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};

// Takes ownership of a buffer allocated by libxml: the bytes are copied, then the buffer is freed,
// so the caller must not touch it again. An empty result can leave buf null, and the size is then
// forced to 0 to give an empty array.
QByteArray takeXmlChars(xmlChar* buf, int size) {
  const QByteArray bytes(reinterpret_cast<const char*>(buf), buf ? size : 0);
  xmlFree(buf);
  return bytes;
}

// A text result as the original program wrote it: no XML declaration, the charset named as
// windows-1251, line breaks as CR LF.
QByteArray asWindowsText(QByteArray bytes) {
  if (bytes.startsWith("<?xml")) {
    const qsizetype end = bytes.indexOf("?>");
    if (end >= 0) {
      // For <?xml version="1.0"?> followed by two line feeds, "?>" is found at 19, cut starts at
      // 21 and moves to 23, so the text begins with its first real character. A declaration
      // without "?>" is left in place.
      qsizetype cut = end + 2;
      while (cut < bytes.size() && (bytes[cut] == '\r' || bytes[cut] == '\n')) ++cut;
      bytes.remove(0, cut);
    }
  }
  bytes.replace("; charset=UTF-16", "; charset=windows-1251");
  // Going down to LF first keeps existing CR LF pairs from becoming CR CR LF. For example, a CR LF
  // b LF c becomes a LF b LF c, then a CR LF b CR LF c. A lone CR is not changed.
  bytes.replace("\r\n", "\n");
  bytes.replace("\n", "\r\n");
  return bytes;
}

const char* kAnsi = "windows-1251";

}  // namespace

// The processor settings come first because compiling the stylesheet already loads its imports and
// includes through the installed loader. The locals are destroyed in reverse order, so the result
// and the context go before the stylesheet and the source they refer to; keep the declarations in
// this order.
QByteArray TransformXml(const QByteArray& source, const QString& sourceBase, const QString& xsltFile, bool xmlResult) {
  xsltSecurityPrefsPtr prefs = processorPrefs();
  ErrorCollector errors;
  XmlDocPtr input = ParseXmlSafely(source, sourceBase, QStringLiteral("источник экспорта"), true);

  QFile f(xsltFile);
  if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("Не удается открыть файл %1\r\n%2").arg(xsltFile, f.errorString()));
  XmlDocPtr styleDoc = ParseXmlSafely(f.readAll(), QFileInfo(xsltFile).absoluteFilePath(), xsltFile, true);
  // A stylesheet that fails to compile leaves its document to the caller; one that compiles owns it.
  std::unique_ptr<xsltStylesheet, StylesheetDeleter> style(xsltParseStylesheetDoc(styleDoc.get()));
  // From here the stylesheet frees the document; without the release it would be freed twice.
  if (style) styleDoc.release();
  // libxslt can return a stylesheet object and still have counted errors in it, so a non-null
  // pointer alone does not prove that it compiled.
  if (!style || style->errors > 0)
    fail(QStringLiteral("Ошибка в файле XSLT %1\r\n%2").arg(xsltFile, errors.message()));

  std::unique_ptr<xsltTransformContext, ContextDeleter> ctxt(xsltNewTransformContext(style.get(), input.get()));
  if (!ctxt) fail(QStringLiteral("Ошибка преобразования XSLT"));
  xsltSetCtxtSecurityPrefs(prefs, ctxt.get());
  // These options replace the context's defaults and reach safeLoader for documents opened by
  // document(). NOCDATA turns CDATA sections into ordinary text nodes.
  xsltSetCtxtParseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA);
  XmlDocPtr result(xsltApplyStylesheetUser(style.get(), input.get(), nullptr, nullptr, nullptr, ctxt.get()));
  // A result tree can exist although the run failed or was ended by xsl:message with
  // terminate="yes". The state is checked as well, so a partial result is not written out.
  if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
    fail(QStringLiteral("Ошибка преобразования XSLT %1\r\n%2").arg(xsltFile, errors.message()));

  if (!xmlResult) {
    // The result goes out in the workstation's code page; the serializer writes whatever the
    // code page lacks as character references and names the code page in an HTML head.
    xmlFree(const_cast<xmlChar*>(style->encoding));
    // The string must come from libxml's allocator because xsltFreeStylesheet frees it with the
    // stylesheet. It has to be set before the result is serialized, and it takes precedence over
    // an encoding from an imported stylesheet.
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(kAnsi));
  }
  xmlChar* buf = nullptr;
  int size = 0;
  if (xsltSaveResultToString(&buf, &size, result.get(), style.get()) != 0)
    fail(QStringLiteral("Ошибка записи результата преобразования XSLT %1").arg(xsltFile));
  const QByteArray bytes = takeXmlChars(buf, size);
  return xmlResult ? bytes : asWindowsText(bytes);
}

// The document is parsed in both cases, so malformed input raises even when the XML bytes are then
// returned unchanged. Only the text result is built from the parsed tree, indented and encoded as
// windows-1251.
QByteArray UntransformedResult(const QByteArray& source, bool xmlResult) {
  XmlDocPtr doc = ParseXmlSafely(source, {}, QStringLiteral("источник экспорта"), true);
  if (xmlResult) return source;
  xmlChar* buf = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &buf, &size, kAnsi, 1);
  return asWindowsText(takeXmlChars(buf, size));
}

// ---- running exports

QString ExportOutputPath(const QString& outFile) {
  // Empty stays empty instead of turning into the exports folder itself: Execute takes an empty
  // path as the sign to ask for a file.
  if (outFile.isEmpty()) return {};
  QString path = outFile;
  // Backslashes are replaced before the relative test, so a stored out\cars.xml becomes
  // out/cars.xml inside the exports folder on every platform.
  path.replace(u'\\', u'/');
  return QFileInfo(path).isRelative() ? QDir(GetExportsDir()).filePath(path) : path;
}

ExportRunner::ExportRunner(db::Connection& connection, CarsXmlSource carsXml)
    : connection_(connection), carsXml_(std::move(carsXml)) {}

// Works from the requested export back to the cars and transforms on the way out: if 7 takes its
// source from 3 and 3 from the cars, 3 is transformed first and its bytes become the input of 7.
// Entries are not removed from chain_ on return, so a direct second call for the same id on one
// runner raises; Execute clears the chain first.
QByteArray ExportRunner::RunExport(int id) {
  // The bars on both sides keep ids apart: with 12 in the chain as |12|, a search for |1| finds
  // nothing, while a bare 1 would match.
  const QString mark = u'|' + QString::number(id) + u'|';
  if (chain_.contains(mark)) fail(QStringLiteral("Ошибка в значении источника для экспорта.\r\rИсточники данных зациклены"));
  chain_ += mark;

  const QString where = QStringLiteral(" FROM EXPORTS WHERE ID=") + QString::number(id);
  // SOURCE_ID 0 stands for the selected cars, the same value the window gives the first entry of
  // cbSource.
  const int sourceId = VarToIntDef(connection_.scalar(QStringLiteral("SELECT SOURCE_ID") + where));
  const bool xmlResult = VarToIntDef(connection_.scalar(QStringLiteral("SELECT IS_XML_RESULT") + where)) == 1;

  QByteArray input;
  if (sourceId != 0) {
    input = RunExport(sourceId);
    // An empty array could be mistaken for data, so the flag decides whether the outer exports in
    // the chain go on.
    if (stopped_) return {};
  } else {
    // No car could be taken (the user has been told why): the run ends quietly.
    input = carsXml_ ? carsXml_() : QByteArray();
    // A runner built without a car source ends in the same way as one whose source returns
    // nothing.
    if (input.isEmpty()) {
      stopped_ = true;
      return {};
    }
  }
  const QString stored = VarToStr(connection_.scalar(QStringLiteral("SELECT XSLT_FILE") + where));
  if (stored.isEmpty()) return UntransformedResult(input, xmlResult);
  const QString xslt = ResolveTemplatePath(stored, TemplateKind::Export);
  if (!QFileInfo(xslt).isFile()) {
    ShowError(QStringLiteral("Неверно указан путь до файла XSLT"));
    stopped_ = true;
    return {};
  }
  // The source exists only in memory. This path gives it a base, so that relative references
  // resolved against it lead to the exports folder; no such file needs to exist.
  return TransformXml(input, QDir(GetExportsDir()).filePath(QStringLiteral("source.xml")), xslt, xmlResult);
}

// Resets the state, so one runner can be used for several runs. The transformation and the check
// of an XML result come before a file is chosen or written, so a failure there leaves an existing
// output file untouched.
QString ExportRunner::Execute(int id, const FileChooser& chooseFile) {
  chain_.clear();
  stopped_ = false;
  const QByteArray result = RunExport(id);
  if (stopped_) return {};

  const QString where = QStringLiteral(" FROM EXPORTS WHERE ID=") + QString::number(id);
  const bool xmlResult = VarToIntDef(connection_.scalar(QStringLiteral("SELECT IS_XML_RESULT") + where)) == 1;
  // What is written must be what the export promises: an XML result is parsed once more.
  if (xmlResult) ParseXmlSafely(result, {}, QStringLiteral("результат экспорта"), true);

  // An export without OUT_FILE leaves the path empty and the chooser decides. By then the result
  // is complete, so a cancelled choice, like a missing chooser, gives a warning and an empty
  // return, not an exception.
  QString file = ExportOutputPath(VarToStr(connection_.scalar(QStringLiteral("SELECT OUT_FILE") + where)));
  if (file.isEmpty()) {
    file = chooseFile ? chooseFile() : QString();
    if (file.isEmpty()) {
      ShowWarning(QStringLiteral("Экспорт выполнен, но в файл не записан"));
      return {};
    }
  }
  // Whole or not at all, with the reason: the buffered writer reports a full disk as success.
  try {
    file::saveWhole(file, result);
  } catch (const file::Error& e) {
    // Turned into std::runtime_error, so a failed write reaches the caller in the same form as a
    // failed transformation.
    fail(e.message());
  }

  if (VarToIntDef(connection_.scalar(QStringLiteral("SELECT OPEN_AFTER_EXPORT") + where)) == 1) {
    // The file is already written here, so a failure to open it is shown to the user but its path
    // is still returned.
    const Shell::Result r = Shell::instance().open(file);
    if (r != Shell::Result::Opened) ShowError(Shell::message(r, file));
  } else {
    ShowInfo(QStringLiteral("Экспорт выполнен. Результат записан в файл\r\n") + QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
  }
  return file;
}

// ---- the window

namespace {

QString storageKey() { return GetRegistryPath() + QStringLiteral("\\fm_export"); }

// A static inside a function is created on first use, so the setter works however early it is
// called. Returning a reference lets the setter replace the stored function.
ExportRunner::CarsXmlSource& carsXmlSource() {
  static ExportRunner::CarsXmlSource source;
  return source;
}

TfmExport::FileChooser& fileChooser() {
  static TfmExport::FileChooser chooser;
  return chooser;
}

// chooseFile splits these filters at ";;" and takes the last part as the one that shows all files,
// so that part must stay at the end.
const QString kXmlOpenFilter = QStringLiteral("Файлы \"XML\" (*.xml *.xsl);;Все файлы (*)");
const QString kXmlSaveFilter = QStringLiteral("Файл \"XML\" (*.xml);;Все файлы (*)");
const QString kNewName = QStringLiteral("Введите название");

// Folders compared as the user sees them: without letter case and a trailing separator.
bool sameFolder(const QString& a, const QString& b) {
  auto norm = [](QString s) {
    // With this, /Data/Exports/ and /data/exports count as the same folder. The loop stops at one
    // character, so the root "/" is not reduced to an empty string.
    s = QDir::cleanPath(QDir::fromNativeSeparators(s));
    while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
    return s;
  };
  return norm(a).compare(norm(b), Qt::CaseInsensitive) == 0;
}

QToolButton* fieldButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setText(text);
  return b;
}

}  // namespace

void TfmExport::SetCarsXmlSource(ExportRunner::CarsXmlSource source) { carsXmlSource() = std::move(source); }
void TfmExport::SetFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

QString TfmExport::HelpText() {
  return QStringLiteral(
      "Экспорт преобразует данные в формате XML файлом XSLT и записывает результат в файл.<br>"
      "<b>Источник</b> - данные автомобилей, выбранных в главном окне, или результат другого экспорта "
      "(в списке есть только экспорты, результат которых - XML).<br>"
      "<b>XSL</b> - файл преобразования; имя без папки означает файл в папке экспорта; без файла данные "
      "записываются как есть.<br>"
      "<b>Результат - XML</b>: результат записывается как документ XML и может быть источником другого "
      "экспорта; иначе он записывается как текст (например, HTML) в кодировке windows-1251.");
}

// Needs dmMain with its database already set up. The queries only receive their SQL here; OpenList
// opens them at the very end, when the grid and the editors it fills exist.
TfmExport::TfmExport(QWidget* parent) : QDialog(parent), qExports(dmMain->dbMain), qSources(dmMain->dbMain) {
  setObjectName(QStringLiteral("fmExport"));
  setWindowTitle(QStringLiteral("Экспорт информации"));
  setProperty("tag", 0);
  setProperty("place", 9);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  ubWindowState1 = new TubWindowState(this);
  qExports.setSql(QStringLiteral("SELECT *\nFROM EXPORTS\nORDER BY NAME, ID"));
  qSources.setSql(QStringLiteral("SELECT ID,NAME\nFROM EXPORTS\nWHERE IS_XML_RESULT=1\nORDER BY NAME,ID"));

  actAdd = MakeAction(this, "actAdd", QStringLiteral("Добавить"), 101, QKeySequence(Qt::CTRL | Qt::Key_Insert));
  actImport = MakeAction(this, "actImport", QStringLiteral("Открыть"), 102, QKeySequence(Qt::CTRL | Qt::Key_O));
  actExport = MakeAction(this, "actExport", QStringLiteral("Сохранить"), 103, QKeySequence(Qt::CTRL | Qt::Key_S));
  actDel = MakeAction(this, "actDel", QStringLiteral("Удалить"), 104, QKeySequence(Qt::CTRL | Qt::Key_Delete));
  actDoExport = MakeAction(this, "actDoExport", QStringLiteral("Выполнить"), 105, QKeySequence(Qt::Key_F9));
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  ConnectAction(actAdd, [this] { actAddExecute(); });
  ConnectAction(actImport, [this] { actImportExecute(); });
  ConnectAction(actExport, [this] { actExportExecute(); });
  ConnectAction(actDel, [this] { actDelExecute(); });
  ConnectAction(actDoExport, [this] { actDoExportExecute(); });
  ConnectAction(actHelp, [this] { actHelpExecute(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mbMain = new QMenuBar(this);
  mbMain->setObjectName(QStringLiteral("mbMain"));
  QMenu* menu = mbMain->addMenu(QStringLiteral("меню"));
  menu->addActions({actAdd, actImport, actExport, actDel});
  menu->addSeparator();
  menu->addAction(actDoExport);
  mbMain->addAction(actHelp);
  layout->setMenuBar(mbMain);
  pnHelp = MakeHelpPanel(HelpText(), this);
  layout->addWidget(pnHelp);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  layout->addWidget(splitter, 1);

  gvExports = new grid::GridView(splitter);
  gvExports->setObjectName(QStringLiteral("gvExports"));
  gvExports->setColumns({QStringLiteral("NAME")});
  gvExports->setKeyField(QStringLiteral("ID"));
  gvExports->setCaptionFunction([](const QString&) { return QStringLiteral("Название"); });
  gvExports->setVisibleColumns({QStringLiteral("NAME")});
  gvExports->setAutoWidth(true);
  gvExports->view()->setSelectionMode(QAbstractItemView::SingleSelection);
  gvExports->setQuery(&qExports);
  // When this runs the grid is already on the new row while the editors still hold the old one.
  // Going from 5 to 7 with the name of 5 erased gives CurrentId() 7 and shownId_ 5; the post is
  // refused and the grid returns to 5.
  connect(gvExports, &grid::GridView::currentRowChanged, this, [this] {
    if (filling_) return;
    Guarded([this] {
      const int id = CurrentId();
      if (id == shownId_) return;
      // Leaving the row posts it; a refused post brings the user back to it.
      if (!PostPending()) {
        // Without the flag, moving back would emit the signal again and re-enter this handler.
        filling_ = true;
        gvExports->locate(shownId_);
        filling_ = false;
        return;
      }
      showRow();
    });
  });

  auto* editors = new QWidget(splitter);
  auto* form = new QFormLayout(editors);
  edName = new QLineEdit(editors);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setMaxLength(100);
  form->addRow(QStringLiteral("Название"), edName);
  cbSource = new QComboBox(editors);
  cbSource->setObjectName(QStringLiteral("cbSource"));
  form->addRow(QStringLiteral("Источник"), cbSource);
  auto* xslRow = new QHBoxLayout;
  edXslt = new QLineEdit(editors);
  edXslt->setObjectName(QStringLiteral("edXslt"));
  edXslt->setMaxLength(255);
  btXsltChoose = fieldButton(editors, "btXsltChoose", QStringLiteral("..."));
  btXsltEdit = fieldButton(editors, "btXsltEdit", QStringLiteral("Изменить"));
  xslRow->addWidget(edXslt, 1);
  xslRow->addWidget(btXsltChoose);
  xslRow->addWidget(btXsltEdit);
  form->addRow(QStringLiteral("XSL"), xslRow);
  cbOutType = new QComboBox(editors);
  cbOutType->setObjectName(QStringLiteral("cbOutType"));
  // The single choice carries the value 1, which PostPending writes as a constant to OUT_TYPE.
  cbOutType->addItem(QStringLiteral("Файл"), 1);
  form->addRow(QStringLiteral("Результат"), cbOutType);
  auto* outRow = new QHBoxLayout;
  edOutFile = new QLineEdit(editors);
  edOutFile->setObjectName(QStringLiteral("edOutFile"));
  edOutFile->setMaxLength(255);
  btOutFileChoose = fieldButton(editors, "btOutFileChoose", QStringLiteral("..."));
  outRow->addWidget(edOutFile, 1);
  outRow->addWidget(btOutFileChoose);
  form->addRow(QStringLiteral("Файл"), outRow);
  cbXmlResult = new QCheckBox(QStringLiteral("Результат - XML"), editors);
  cbXmlResult->setObjectName(QStringLiteral("cbXmlResult"));
  form->addRow(cbXmlResult);
  cbOpenAfter = new QCheckBox(QStringLiteral("Открыть после экспорта"), editors);
  cbOpenAfter->setObjectName(QStringLiteral("cbOpenAfter"));
  form->addRow(cbOpenAfter);
  connect(btXsltChoose, &QToolButton::clicked, this, [this] { Guarded([this] { XsltChooseExecute(); }); });
  connect(btXsltEdit, &QToolButton::clicked, this, [this] { Guarded([this] { XsltEditExecute(); }); });
  connect(btOutFileChoose, &QToolButton::clicked, this, [this] { Guarded([this] { OutFileChooseExecute(); }); });

  resize(720, 420);
  const QString key = storageKey();
  // A value that was never stored converts to an invalid rectangle, and the default size stays.
  const QRect stored = RegistryRead(key, QStringLiteral("geometry")).toRect();
  if (stored.isValid()) setGeometry(stored);
  const int listWidth = RegistryRead(key, QStringLiteral("list_width"), 0).toInt();
  // The editors get at least 200: at a window width of 720, a stored list width of 600 would leave
  // 120, so 200 is requested for them.
  if (listWidth > 0) splitter->setSizes({listWidth, std::max(200, width() - listWidth)});

  OpenList(0);
}

// qExports is a member and is destroyed before the child widgets, which the base class deletes
// later. The grid is detached first so that it does not keep using a query that is gone.
TfmExport::~TfmExport() { gvExports->setSource({}); }

void TfmExport::Execute(QWidget* parent) {
  auto window = std::make_unique<TfmExport>(parent ? parent : QApplication::activeWindow());
  ShowModal(*window);
}

void TfmExport::done(int result) {
  // A pending edit is posted on closing; a failure is shown and the window closes all the same.
  Guarded([this] { PostPending(); });
  // Must be tested before QDialog::done hides the window. A window that was never shown does not
  // overwrite the stored layout.
  if (isVisible()) {
    RegistryWrite(storageKey(), QStringLiteral("geometry"), geometry());
    RegistryWrite(storageKey(), QStringLiteral("list_width"), splitter->sizes().value(0));
  }
  QDialog::done(result);
}

// The row the grid stands on, which differs from shownId_ between a move in the list and the next
// showRow.
int TfmExport::CurrentId() const { return VarToIntDef(gvExports->currentKey()); }

// Rereads both queries from the database. Editor values not yet posted are lost, because showRow
// refills the editors, so callers post or deliberately drop them first. The sources are loaded
// before showRow, which looks up the row's SOURCE_ID in cbSource.
void TfmExport::OpenList(int locateId) {
  filling_ = true;
  qSources.close();
  qSources.open();
  cbSource->clear();
  cbSource->addItem(QStringLiteral("Выбранные автомобили"), 0);
  for (qSources.first(); !qSources.eof(); qSources.next())
    cbSource->addItem(VarToStr(qSources.value(QStringLiteral("NAME"))), VarToIntDef(qSources.value(QStringLiteral("ID"))));
  qExports.close();
  qExports.open();
  gvExports->reload();
  // With no id asked for, or with one that is no longer in the list, the first row becomes
  // current; an empty list keeps none.
  if (locateId == 0 || !gvExports->locate(locateId)) {
    if (!qExports.isEmpty()) gvExports->setCurrentSourceRow(0);
  }
  // filling_ is a plain flag, not a counter: showRow sets it and clears it again, so it cannot be
  // called in the middle of a longer stretch that needs the flag.
  filling_ = false;
  showRow();
  updateActions();
}

void TfmExport::updateActions() {
  const bool any = !qExports.isEmpty();
  for (QAction* a : {actExport, actDel, actDoExport}) a->setEnabled(any);
}

// Copies the grid's current row into the editors and records its id in shownId_. Without a current
// row the id becomes 0, the editors are blanked and disabled, and editorsDiffer then reports
// nothing to post.
void TfmExport::showRow() {
  filling_ = true;
  const int row = gvExports->currentSourceRow();
  shownId_ = row >= 0 ? VarToIntDef(qExports.valueAt(row, qExports.fieldIndex(QStringLiteral("ID")))) : 0;
  auto value = [&](const char* column) {
    return row >= 0 ? qExports.valueAt(row, qExports.fieldIndex(QLatin1String(column))) : QVariant();
  };
  edName->setText(VarToStr(value("NAME")));
  const int source = cbSource->findData(VarToIntDef(value("SOURCE_ID")));
  if (source < 0 && row >= 0) {
    // A source that is no XML export any more still shows what the row holds.
    cbSource->addItem(QStringLiteral("ID=") + QString::number(VarToIntDef(value("SOURCE_ID"))), VarToIntDef(value("SOURCE_ID")));
    // The added entry keeps the stored id selected, so merely viewing the row does not count as a
    // change. It stays in the list until OpenList clears the box.
    cbSource->setCurrentIndex(cbSource->count() - 1);
  } else {
    cbSource->setCurrentIndex(std::max(0, source));
  }
  edXslt->setText(VarToStr(value("XSLT_FILE")));
  cbOutType->setCurrentIndex(0);
  edOutFile->setText(VarToStr(value("OUT_FILE")));
  cbXmlResult->setChecked(VarToIntDef(value("IS_XML_RESULT")) == 1);
  cbOpenAfter->setChecked(VarToIntDef(value("OPEN_AFTER_EXPORT")) == 1);
  for (QWidget* w : std::initializer_list<QWidget*>{edName, cbSource, edXslt, btXsltChoose, btXsltEdit, cbOutType, edOutFile,
                                                    btOutFileChoose, cbXmlResult, cbOpenAfter})
    w->setEnabled(row >= 0);
  filling_ = false;
}

// Compares with the row found by shownId_, not with the current one, because the user may already
// have moved on in the list. A row that is no longer in the query has nothing to compare with and
// counts as unchanged.
bool TfmExport::editorsDiffer() const {
  if (shownId_ == 0) return false;
  const int row = [this] {
    const int idCol = qExports.fieldIndex(QStringLiteral("ID"));
    for (int r = 0; r < qExports.recordCount(); ++r)
      if (VarToIntDef(qExports.valueAt(r, idCol)) == shownId_) return r;
    return -1;
  }();
  if (row < 0) return false;
  auto value = [&](const char* column) { return qExports.valueAt(row, qExports.fieldIndex(QLatin1String(column))); };
  // A row whose OUT_TYPE is not 1 counts as changed even when no editor was touched, so the next
  // post writes 1 to it.
  return edName->text() != VarToStr(value("NAME")) || cbSource->currentData().toInt() != VarToIntDef(value("SOURCE_ID")) ||
         edXslt->text() != VarToStr(value("XSLT_FILE")) || edOutFile->text() != VarToStr(value("OUT_FILE")) ||
         cbXmlResult->isChecked() != (VarToIntDef(value("IS_XML_RESULT")) == 1) ||
         cbOpenAfter->isChecked() != (VarToIntDef(value("OPEN_AFTER_EXPORT")) == 1) ||
         VarToIntDef(value("OUT_TYPE")) != 1;
}

bool TfmExport::PostPending() {
  if (!editorsDiffer()) return true;
  if (edName->text().trimmed().isEmpty()) {
    ShowError(QStringLiteral("Ошибка сохранения информации\r\n\r\nНе введено название"));
    return false;
  }
  db::Query q(dmMain->dbMain);
  q.setSql(QStringLiteral("UPDATE EXPORTS SET NAME=:NAME, SOURCE_ID=:SOURCE_ID, XSLT_FILE=:XSLT_FILE, OUT_TYPE=1, "
                          "OUT_FILE=:OUT_FILE, IS_XML_RESULT=:IS_XML_RESULT, OPEN_AFTER_EXPORT=:OPEN_AFTER_EXPORT WHERE ID=:ID"));
  // Empty file fields are stored as NULL, not as empty text.
  auto textOrNull = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
  q.setParam(QStringLiteral("NAME"), edName->text());
  q.setParam(QStringLiteral("SOURCE_ID"), cbSource->currentData().toInt());
  q.setParam(QStringLiteral("XSLT_FILE"), textOrNull(edXslt->text()));
  q.setParam(QStringLiteral("OUT_FILE"), textOrNull(edOutFile->text()));
  q.setParam(QStringLiteral("IS_XML_RESULT"), cbXmlResult->isChecked() ? 1 : 0);
  q.setParam(QStringLiteral("OPEN_AFTER_EXPORT"), cbOpenAfter->isChecked() ? 1 : 0);
  q.setParam(QStringLiteral("ID"), shownId_);
  q.execute();
  // The list and the sources are read again; the row the user went to stays current.
  const int target = CurrentId() != 0 ? CurrentId() : shownId_;
  // The target is taken before this reset. At 0, editorsDiffer answers false, so nothing can post
  // the same values again during the reload; showRow then sets the id anew. When 5 was left for 7,
  // the target is 7.
  shownId_ = 0;
  OpenList(target);
  return true;
}

// An installed chooser replaces the dialog entirely, including the remembered folder. Otherwise
// the start folder is that of an absolute start path if it exists, then the last one used, then
// the exports folder.
QString TfmExport::chooseFile(FileDialogKind kind, const QString& start) {
  if (fileChooser()) return fileChooser()(this, kind, start);
  // An output file may be a new one: it is chosen as a file to write, which asks before
  // replacing a file that is there.
  const bool save = kind == FileDialogKind::SaveDefinition || kind == FileDialogKind::SaveResult ||
                    kind == FileDialogKind::ChooseOutFile;
  QFileDialog dialog(this, save ? QStringLiteral("Сохранить") : QStringLiteral("Открыть"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QStringList filters = (save ? kXmlSaveFilter : kXmlOpenFilter).split(QStringLiteral(";;"));
  dialog.setNameFilters(filters);
  // a text result (HTML, say) is no XML file: its files are not hidden
  if (kind == FileDialogKind::ChooseOutFile && !cbXmlResult->isChecked()) dialog.selectNameFilter(filters.last());
  if (kind == FileDialogKind::SaveDefinition) {
    // A name typed without an extension gets one: cars becomes cars.xml.
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    // The export dialog does not ask before replacing a file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  }
  const QFileInfo info(start);
  const QString lastFolder = RegistryRead(storageKey(), QStringLiteral("last_folder")).toString();
  dialog.setDirectory(info.isAbsolute() && info.dir().exists() ? info.absolutePath()
                      : !lastFolder.isEmpty()                   ? lastFolder
                                                                : GetExportsDir());
  if (!start.isEmpty()) dialog.selectFile(info.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = dialog.selectedFiles().first();
  // Reached only after a file was accepted, so cancelling keeps the earlier folder.
  RegistryWrite(storageKey(), QStringLiteral("last_folder"), QFileInfo(chosen).absolutePath());
  return chosen;
}

void TfmExport::actAddExecute() {
  if (!PostPending()) return;
  const int id = dmMain->GenID(QStringLiteral("EXPORTS_ID"));
  // The row goes into the database at once, with the cars as source, an XML result and opening
  // afterwards. It therefore remains even if the user types nothing more.
  RunSQL(QStringLiteral("INSERT INTO EXPORTS (ID, NAME, SOURCE_ID, OUT_TYPE, IS_XML_RESULT, OPEN_AFTER_EXPORT) VALUES (") +
         QString::number(id) + u',' + SqlStr(kNewName) + QStringLiteral(", 0, 1, 1, 1)"));
  OpenList(id);
  edName->setFocus();
  edName->selectAll();
}

// Edits are posted before the dialog because the reload after the import would discard them. That
// reload also runs on failure, and the exception then travels on to be reported.
void TfmExport::actImportExecute() {
  if (!PostPending()) return;
  const QString file = chooseFile(FileDialogKind::OpenDefinition, {});
  if (file.isEmpty()) return;
  // The list is read again also when the file is refused.
  try {
    ImportExports(*dmMain, file, false);
  } catch (...) {
    OpenList(CurrentId());
    throw;
  }
  OpenList(CurrentId());
}

void TfmExport::actExportExecute() {
  if (!PostPending() || CurrentId() == 0) return;
  const QString file = chooseFile(FileDialogKind::SaveDefinition, edName->text());
  if (file.isEmpty()) return;
  // The definition is identified by its id and not by the editors, which is why the edits had to
  // be posted first.
  SaveDefinition(*dmMain, DefinitionKind::Exports, CurrentId(), file);
}

void TfmExport::actDelExecute() {
  const int id = CurrentId();
  if (id == 0) return;
  if (!AskYesNo(QStringLiteral("Удалить информацию по экспорту?"))) return;
  RunSQL(QStringLiteral("DELETE FROM EXPORTS WHERE ID=") + QString::number(id));
  // Cleared so that edits still in the editors are not posted to the deleted row. Nothing is
  // posted before the deletion either, since those edits go with the row.
  shownId_ = 0;
  OpenList(0);
}

// The runner reads the row from the database, so a refused post stops the run instead of exporting
// old settings. The id is taken after posting, which may have reloaded the list.
void TfmExport::actDoExportExecute() {
  if (!PostPending()) return;
  const int id = CurrentId();
  if (id == 0) return;
  ExportRunner runner(dmMain->dbMain, carsXmlSource());
  runner.Execute(id, [this] { return chooseFile(FileDialogKind::SaveResult, {}); });
}

void TfmExport::actHelpExecute() { ShowHelpText(HelpText()); }

void TfmExport::XsltChooseExecute() {
  const QString current = ResolveTemplatePath(edXslt->text(), TemplateKind::Export);
  const QString file = chooseFile(FileDialogKind::OpenXsl, current);
  if (file.isEmpty()) return;
  const QFileInfo info(file);
  // A stylesheet from the exports folder is stored by name alone, for example cars.xsl, and so
  // still resolves when that folder moves. One from elsewhere keeps its full path. If the post is
  // refused for a missing name, the new value stays in the editor as a pending edit.
  edXslt->setText(sameFolder(info.absolutePath(), GetExportsDir()) ? info.fileName() : file);
  PostPending();
}

void TfmExport::XsltEditExecute() {
  // No editor program is started by name: the desktop opens the stylesheet with the program
  // the user chose for such files.
  const QString file = ResolveTemplatePath(edXslt->text(), TemplateKind::Export);
  if (file.isEmpty()) return;
  const Shell::Result r = Shell::instance().open(file);
  if (r != Shell::Result::Opened) ShowError(Shell::message(r, file));
}

void TfmExport::OutFileChooseExecute() {
  const QString file = chooseFile(FileDialogKind::ChooseOutFile, ExportOutputPath(edOutFile->text()));
  if (file.isEmpty()) return;
  // The chosen path is stored whole, even inside the exports folder; a relative name has to be
  // typed by hand. It is posted right away, like the choice of a stylesheet.
  edOutFile->setText(file);
  PostPending();
}
