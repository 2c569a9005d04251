#include "documents/kv_def_files.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "documents/kv_xml_parse.h"
#include "platform/db/db.h"
#include "platform/file/save.h"

namespace {

struct KindInfo {
  const char* root;
  const char* item;
  const char* table;
  const char* generator;
  const char* fieldsTable;  // nullptr: no variables
  const char* parentColumn;
  const char* fieldsGenerator;
  const char* logPrefix;
  const char* existsPrefix;
  const char* badIdText;
};

const KindInfo& info(DefinitionKind kind) {
  static const KindInfo docs{"documents",
                             "document",
                             "DOCS_INFO",
                             "DOCS_INFO_ID",
                             "DOC_FIELDS",
                             "DOC_ID",
                             "DOC_FIELDS_ID",
                             "Импорт свойств документа ",
                             "Документ с ID=",
                             "Неверный ID документа в файле-источнике"};
  static const KindInfo reps{"reports",
                             "report",
                             "REPS_INFO",
                             "REPS_INFO_ID",
                             "REP_FIELDS",
                             "REP_ID",
                             "REP_FIELDS_ID",
                             "Импорт свойств отчёта ",
                             "Отчет с ID=",
                             "Неверный ID отчета в файле-источнике"};
  static const KindInfo exps{"exports",
                             "export",
                             "EXPORTS",
                             "EXPORTS_ID",
                             nullptr,
                             nullptr,
                             nullptr,
                             "Импорт свойств экспорта ",
                             "Шаблон экспорта с ID=",
                             "Неверный ID шаблона экспорта в файле-источнике"};
  switch (kind) {
    case DefinitionKind::Documents:
      return docs;
    case DefinitionKind::Reports:
      return reps;
    case DefinitionKind::Exports:
      break;
  }
  return exps;
}

QString u8(const char* s) { return QString::fromUtf8(s); }

int genId(db::Connection& c, const QString& generator) {
  return VarToIntDef(c.scalar(QStringLiteral("SELECT GEN_ID(") + generator + QStringLiteral(", 1) FROM RDB$DATABASE")));
}

std::vector<xmlNode*> elementChildren(xmlNode* parent) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) out.push_back(n);
  return out;
}

xmlNode* firstChild(xmlNode* parent, const char* name) {
  for (xmlNode* n : elementChildren(parent))
    if (xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0) return n;
  return nullptr;
}

// A column value from its element: an empty element is Null, except for the query text of a
// report, whose line breaks the XML parser turned into LF go back to CR LF.
QVariant elementValue(xmlNode* e, const QString& column) {
  QString text = XmlNodeText(e);
  if (column.compare(QLatin1String("SQL"), Qt::CaseInsensitive) == 0) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\n', QLatin1String("\r\n"));
    return text;
  }
  if (text.isEmpty()) return QVariant();
  return text;
}

// The column values an element's children give, by the dataset's column names; ID and the
// parent column are held apart.
struct RowValues {
  std::vector<std::pair<QString, QVariant>> values;
  std::optional<QString> idText;
};

RowValues readRow(xmlNode* parent, const db::Query& dataset, const QString& parentColumn) {
  RowValues row;
  for (xmlNode* e : elementChildren(parent)) {
    const int i = dataset.fieldIndex(XmlNodeName(e));
    if (i < 0) continue;
    const QString column = dataset.field(i).name;
    if (column.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) {
      row.idText = XmlNodeText(e);
      continue;
    }
    if (!parentColumn.isEmpty() && column.compare(parentColumn, Qt::CaseInsensitive) == 0) continue;
    row.values.emplace_back(column, elementValue(e, column));
  }
  return row;
}

void askDefaults(const DefinitionImportHooks& hooks, DefinitionImportHooks& out) {
  out.log = hooks.log;
  out.askReplace = hooks.askReplace ? hooks.askReplace : [](const QString& q) { return AskYesNo(q, MsgKind::Warning); };
  out.badId = hooks.badId ? hooks.badId : [](const QString& m) { ShowError(m); };
}

void importItem(db::Connection& c, const KindInfo& k, xmlNode* item, bool force, const DefinitionImportHooks& hooks,
                db::Query& defs, db::Query* fields) {
  const QString table = u8(k.table);
  int id = genId(c, u8(k.generator));
  const RowValues row = readRow(firstChild(item, "info"), defs, {});

  bool replace = false;
  if (row.idText) {
    bool ok = false;
    const int fileId = row.idText->trimmed().toInt(&ok);
    if (!ok) {
      hooks.badId(u8(k.badIdText));
    } else if (VarToIntDef(c.scalar(QStringLiteral("SELECT COUNT(ID) FROM ") + table +
                                    QStringLiteral(" WHERE ID=") + QString::number(fileId))) == 0) {
      id = fileId;
    } else if (force || hooks.askReplace(u8(k.existsPrefix) + QString::number(fileId) +
                                         QStringLiteral(" уже существует\r\n\r\nЗаменить его импортируемым?"))) {
      replace = true;
      id = fileId;
    }
  }

  std::vector<RowValues> variables;
  if (fields)
    for (xmlNode* f : elementChildren(firstChild(item, "fields")))
      variables.push_back(readRow(f, *fields, u8(k.parentColumn)));

  // The old definition goes only together with the new one being written in full.
  db::Transaction tr(c);
  if (replace) {
    c.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ID=") + QString::number(id));
    if (fields)
      c.execute(QStringLiteral("DELETE FROM ") + u8(k.fieldsTable) + QStringLiteral(" WHERE ") + u8(k.parentColumn) +
                u'=' + QString::number(id));
  }
  try {
    defs.append();
    for (const auto& [column, value] : row.values) defs.setValue(column, value);
    defs.setValue(QStringLiteral("ID"), id);
    defs.post();
    if (fields)
      for (const RowValues& v : variables) {
        fields->append();
        fields->setValue(QStringLiteral("ID"), genId(c, u8(k.fieldsGenerator)));
        fields->setValue(u8(k.parentColumn), id);
        fields->setValue(QStringLiteral("FIELD_TYPE"), QStringLiteral("string"));
        for (const auto& [column, value] : v.values) fields->setValue(column, value);
        fields->post();
      }
  } catch (...) {
    if (fields) fields->cancel();
    defs.cancel();
    throw;
  }
  tr.commit();
}

}  // namespace

void ImportDefinitionFile(db::Connection& connection, DefinitionKind kind, const QString& fileName, bool force,
                          const DefinitionImportHooks& given) {
  const KindInfo& k = info(kind);
  DefinitionImportHooks hooks;
  askDefaults(given, hooks);
  if (hooks.log) hooks.log(u8(k.logPrefix) + fileName);

  const XmlDocPtr doc = ParseXmlFileSafely(fileName);
  xmlNode* root = xmlDocGetRootElement(doc.get());

  db::Query defs(connection);
  defs.setSql(QStringLiteral("SELECT * FROM ") + u8(k.table) + QStringLiteral(" WHERE ID IS NULL"));
  defs.setUpdateTable(u8(k.table));
  // A new document is offered in every folder and printed per car unless its file says otherwise,
  // as a new row of the documents window is; a new report is listed.
  if (kind == DefinitionKind::Documents)
    defs.afterInsert = [](db::Query& q) {
      for (const char* f : {"IS_SINGLE", "SHOW_IN_STORE", "SHOW_IN_JOURNAL", "SHOW_IN_ORDERS", "SHOW_IN_RESERVE"})
        q.setValue(QLatin1String(f), 1);
    };
  else if (kind == DefinitionKind::Reports)
    defs.afterInsert = [](db::Query& q) { q.setValue(QStringLiteral("IS_ENABLED"), 1); };
  defs.open();
  std::optional<db::Query> fields;
  if (k.fieldsTable) {
    fields.emplace(connection);
    fields->setSql(QStringLiteral("SELECT * FROM ") + u8(k.fieldsTable) + QStringLiteral(" WHERE ID IS NULL"));
    fields->setUpdateTable(u8(k.fieldsTable));
    fields->open();
  }

  for (xmlNode* item : elementChildren(root))
    if (xmlStrcmp(item->name, reinterpret_cast<const xmlChar*>(k.item)) == 0)
      importItem(connection, k, item, force, hooks, defs, fields ? &*fields : nullptr);
}

// ---- writing

namespace {

QByteArray xmlText(const QString& s) { return s.toUtf8(); }

// Integers in decimal, texts as they are; Null and empty texts give an empty element. Stored
// CR LF pairs go out as line feeds, which is what any XML parser hands back for them.
QString valueText(const QVariant& v) {
  if (db::isNull(v)) return {};
  QString s = v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ? QString::number(v.toLongLong())
                                                                                  : VarToStr(v);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return s;
}

void addColumns(xmlNode* parent, const db::Query& q, bool withId, const QString& skip) {
  for (int i = 0; i < q.fieldCount(); ++i) {
    const QString name = q.field(i).name;
    if (name == QLatin1String("ID") && !withId) continue;
    if (!skip.isEmpty() && name == skip) continue;
    const QString text = valueText(q.value(i));
    xmlNode* e = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(xmlText(name).constData()), nullptr);
    if (!text.isEmpty()) xmlNodeAddContent(e, reinterpret_cast<const xmlChar*>(xmlText(text).constData()));
  }
}

}  // namespace

QByteArray DefinitionFileBytes(db::Connection& connection, DefinitionKind kind, int id) {
  const KindInfo& k = info(kind);
  db::Query q(connection);
  q.setSql(QStringLiteral("SELECT * FROM ") + u8(k.table) + QStringLiteral(" WHERE ID=") + QString::number(id));
  q.open();
  if (q.isEmpty()) throw std::runtime_error(QStringLiteral("Определение с ID=%1 не найдено").arg(id).toStdString());

  XmlDocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>(k.root));
  xmlDocSetRootElement(doc.get(), root);
  xmlNode* item = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>(k.item), nullptr);
  xmlNode* infoNode = xmlNewChild(item, nullptr, reinterpret_cast<const xmlChar*>("info"), nullptr);
  addColumns(infoNode, q, IsStandardDefinitionId(id), {});

  if (k.fieldsTable) {
    xmlNode* fieldsNode = xmlNewChild(item, nullptr, reinterpret_cast<const xmlChar*>("fields"), nullptr);
    db::Query f(connection);
    f.setSql(QStringLiteral("SELECT * FROM ") + u8(k.fieldsTable) + QStringLiteral(" WHERE ") + u8(k.parentColumn) +
             u'=' + QString::number(id) + QStringLiteral(" ORDER BY ID"));
    f.open();
    for (f.first(); !f.eof(); f.next())
      addColumns(xmlNewChild(fieldsNode, nullptr, reinterpret_cast<const xmlChar*>("field"), nullptr), f, false,
                 u8(k.parentColumn));
  }

  xmlChar* buf = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &buf, &size, "UTF-8", 1);
  const QByteArray bytes(reinterpret_cast<const char*>(buf), size);
  xmlFree(buf);
  return bytes;
}

void WriteDefinitionFile(db::Connection& connection, DefinitionKind kind, int id, const QString& fileName) {
  const QByteArray bytes = DefinitionFileBytes(connection, kind, id);
  // Whole or not at all, with the reason: the buffered writer reports a full disk as success.
  try {
    file::saveWhole(fileName, bytes);
  } catch (const file::Error& e) {
    throw std::runtime_error(e.message().toStdString());
  }
}

// ---- the data module

namespace {

void importThroughModule(TdmMain& dm, DefinitionKind kind, const QString& fileName, bool force) {
  DefinitionImportHooks hooks;
  if (dm.LogMemo)
    hooks.log = [&dm](const QString& line) {
      dm.LogMemo->appendText(line + QStringLiteral("\r\n\r\n"));
      QCoreApplication::processEvents();
    };
  ImportDefinitionFile(dm.dbMain, kind, fileName, force, hooks);
  db::Query* list = kind == DefinitionKind::Documents ? &dm.qDocsInfo
                    : kind == DefinitionKind::Reports ? &dm.qRepsInfo
                                                      : nullptr;
  if (list && list->isOpen()) list->refresh();
}

}  // namespace

void ImportDocuments(TdmMain& dm, const QString& fileName, bool force) {
  importThroughModule(dm, DefinitionKind::Documents, fileName, force);
}
void ImportReports(TdmMain& dm, const QString& fileName, bool force) {
  importThroughModule(dm, DefinitionKind::Reports, fileName, force);
}
void ImportExports(TdmMain& dm, const QString& fileName, bool force) {
  importThroughModule(dm, DefinitionKind::Exports, fileName, force);
}

void SaveDefinition(TdmMain& dm, DefinitionKind kind, int id, const QString& fileName) {
  WriteDefinitionFile(dm.dbMain, kind, id, fileName);
}

void ImportDefinitionTemplate(db::Connection& connection, const QString& kindFolder, const QString& fileName,
                              const std::function<void(const QString& line)>& log) {
  DefinitionKind kind;
  if (kindFolder == QLatin1String("docs"))
    kind = DefinitionKind::Documents;
  else if (kindFolder == QLatin1String("reps"))
    kind = DefinitionKind::Reports;
  else if (kindFolder == QLatin1String("exports"))
    kind = DefinitionKind::Exports;
  else
    throw std::runtime_error(QStringLiteral("Неизвестный вид шаблонов: %1").arg(kindFolder).toStdString());
  DefinitionImportHooks hooks;
  hooks.log = log;
  ImportDefinitionFile(connection, kind, fileName, true, hooks);
}

int InstallStandardDefinitions(db::Connection& connection, const QString& updateFolder) {
  struct StepFolder {
    int step;
    QString kind;
    QString path;
  };
  std::vector<StepFolder> folders;
  for (const QString& kind : {QStringLiteral("docs"), QStringLiteral("reps"), QStringLiteral("exports")}) {
    const QDir kindDir(updateFolder + u'/' + kind);
    for (const QString& name : kindDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool ok = false;
      const int step = name.startsWith(QLatin1String("2004.")) ? name.mid(5).toInt(&ok) : 0;
      // The conversion's reports carry no ids: they take new ones and step 2004.1 renumbers them
      // to their standard ids. A new database runs no steps, and the later folders ship those
      // reports with their ids, so the conversion's file would only add copies.
      if (ok && step == 0 && kind == QLatin1String("reps")) continue;
      if (ok) folders.push_back({step, kind, kindDir.filePath(name)});
    }
  }
  std::stable_sort(folders.begin(), folders.end(), [](const StepFolder& a, const StepFolder& b) { return a.step < b.step; });
  QCollator collator;
  int files = 0;
  for (const StepFolder& f : folders) {
    QStringList names = QDir(f.path).entryList({QStringLiteral("*.xml")}, QDir::Files);
    std::sort(names.begin(), names.end(), collator);
    for (const QString& name : names) {
      ImportDefinitionTemplate(connection, f.kind, QDir(f.path).filePath(name), {});
      ++files;
    }
  }
  return files;
}
