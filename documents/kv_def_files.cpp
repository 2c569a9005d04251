#include "documents/kv_def_files.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_main_dm.h"
#include "core/kv_ui.h"
#include "documents/kv_xml_parse.h"
#include "platform/codec/cp1251.h"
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
  const char* itemWord;    // how a message names one item
  const char* noNameText;  // an item without a name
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
                             "Неверный ID документа в файле-источнике",
                             "Документ",
                             "не указано название документа"};
  static const KindInfo reps{"reports",
                             "report",
                             "REPS_INFO",
                             "REPS_INFO_ID",
                             "REP_FIELDS",
                             "REP_ID",
                             "REP_FIELDS_ID",
                             "Импорт свойств отчёта ",
                             "Отчет с ID=",
                             "Неверный ID отчета в файле-источнике",
                             "Отчет",
                             "не указано название отчета"};
  static const KindInfo exps{"exports",
                             "export",
                             "EXPORTS",
                             "EXPORTS_ID",
                             nullptr,
                             nullptr,
                             nullptr,
                             "Импорт свойств экспорта ",
                             "Шаблон экспорта с ID=",
                             "Неверный ID шаблона экспорта в файле-источнике",
                             "Шаблон экспорта",
                             "не указано название шаблона экспорта"};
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

// ---- what the tables take

// One column of a definition table as the reader checks a value for it, read from the schema.
struct ColumnRule {
  enum Kind { Text, Integer, Number, Other } kind = Other;
  int length = 0;  // characters a text column holds; 0: no limit (a text blob)
  qint64 min = 0, max = 0;  // an integer column's range
  bool notNull = false;
  bool flag = false;  // the schema's yes/no domain: 0 or 1
};

QHash<QString, ColumnRule> columnRules(db::Connection& c, const QString& table) {
  db::Query q(c);
  q.setSql(QStringLiteral(
      "SELECT TRIM(RF.RDB$FIELD_NAME), TRIM(RF.RDB$FIELD_SOURCE), F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, "
      "F.RDB$CHARACTER_LENGTH, MAXVALUE(COALESCE(RF.RDB$NULL_FLAG, 0), COALESCE(F.RDB$NULL_FLAG, 0)) "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      "WHERE RF.RDB$RELATION_NAME = :T"));
  q.setParam(QStringLiteral("T"), table);
  q.open();
  QHash<QString, ColumnRule> rules;
  for (q.first(); !q.eof(); q.next()) {
    ColumnRule r;
    const int type = VarToIntDef(q.value(2));
    const int scale = VarToIntDef(q.value(3));
    switch (type) {
      case 14:  // CHAR
      case 37:  // VARCHAR
        r.kind = ColumnRule::Text;
        r.length = VarToIntDef(q.value(4));
        break;
      case 261:  // BLOB: the text of a report's query
        r.kind = ColumnRule::Text;
        break;
      case 7:  // SMALLINT
      case 8:  // INTEGER
      case 16:  // BIGINT
        if (scale < 0) {
          r.kind = ColumnRule::Number;
          break;
        }
        r.kind = ColumnRule::Integer;
        r.max = type == 7 ? 32767 : type == 8 ? 2147483647 : std::numeric_limits<qint64>::max();
        r.min = -r.max - 1;
        break;
      case 10:  // FLOAT
      case 27:  // DOUBLE PRECISION
        r.kind = ColumnRule::Number;
        break;
      default:
        break;
    }
    r.notNull = VarToIntDef(q.value(5)) == 1;
    r.flag = q.value(1).toString() == QLatin1String("MY$BOOLEAN");
    rules.insert(q.value(0).toString(), r);
  }
  return rules;
}

// Why the column cannot take the value, or nothing; a value it takes is turned into its type,
// so that the engine converts nothing and can refuse nothing of it.
QString refusal(const ColumnRule& rule, QVariant& value) {
  if (VarIsNull(value)) {
    if (rule.flag) return QStringLiteral("значение не указано, допустимы только 0 и 1");
    if (rule.notNull) return QStringLiteral("значение не указано, а оно обязательно");
    return {};
  }
  const QString text = value.toString();
  const QString quoted = QStringLiteral("значение «") + text + QStringLiteral("»");
  switch (rule.kind) {
    case ColumnRule::Text: {
      if (rule.length > 0 && text.size() > rule.length)
        return QStringLiteral("текст из %1 символов длиннее допустимых %2").arg(text.size()).arg(rule.length);
      if (const auto at = cp1251::firstUnmappable(text))
        return QStringLiteral("знак «%1» не может быть сохранён в базе данных (кодировка Windows-1251)")
            .arg(text.mid(*at, text.at(*at).isHighSurrogate() ? 2 : 1));
      return {};
    }
    case ColumnRule::Integer: {
      bool ok = false;
      const qint64 n = text.trimmed().toLongLong(&ok);
      if (rule.flag) {
        if (!ok || (n != 0 && n != 1)) return quoted + QStringLiteral(" недопустимо, допустимы только 0 и 1");
      } else if (!ok) {
        return quoted + QStringLiteral(" не является целым числом");
      } else if (n < rule.min || n > rule.max) {
        return quoted + QStringLiteral(" вне пределов от %1 до %2").arg(rule.min).arg(rule.max);
      }
      value = n;
      return {};
    }
    case ColumnRule::Number: {
      bool ok = false;
      const double d = QString(text).trimmed().replace(u',', u'.').toDouble(&ok);
      if (!ok || !std::isfinite(d)) return quoted + QStringLiteral(" не является числом");
      value = d;
      return {};
    }
    case ColumnRule::Other:
      break;
  }
  return {};
}

// ---- reading a file

// The column values an element's children give, by the dataset's column names; ID and the
// parent column are held apart. Each value keeps the name of its element as the file spells it.
struct RowValues {
  struct Value {
    QString column;
    QString element;
    QVariant value;
  };
  std::vector<Value> values;
  std::optional<QString> idText;

  QString text(const char* column) const {
    for (const Value& v : values)
      if (v.column == QLatin1String(column)) return VarToStr(v.value);
    return {};
  }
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
    row.values.push_back({column, XmlNodeName(e), elementValue(e, column)});
  }
  return row;
}

// One item of the file, read and checked before anything is written.
struct Item {
  int number = 0;  // its place among the file's items, from 1
  RowValues info;
  std::vector<RowValues> variables;
};

// "Документ «Договор» (№ 2 в файле)"; an item without a name is told by its number alone.
QString itemTitle(const KindInfo& k, const Item& item) {
  const QString name = item.info.text("NAME").trimmed();
  return u8(k.itemWord) + (name.isEmpty() ? QStringLiteral(" без названия") : QStringLiteral(" «") + name + u'»') +
         QStringLiteral(" (№ %1 в файле)").arg(item.number);
}

[[noreturn]] void refuseFile(const KindInfo& k, const QString& fileName, const Item& item, const QString& where) {
  throw std::runtime_error((QStringLiteral("Файл ") + fileName + QStringLiteral(" не импортирован.\r\n\r\n") +
                            itemTitle(k, item) + QStringLiteral(", ") + where +
                            QStringLiteral(".\r\n\r\nИз этого файла ничего не импортировано."))
                               .toStdString());
}

void checkValues(const KindInfo& k, const QString& fileName, const Item& item, RowValues& row,
                 const QHash<QString, ColumnRule>& rules, const QString& prefix) {
  for (RowValues::Value& v : row.values) {
    const auto rule = rules.find(v.column);
    if (rule == rules.end()) continue;
    const QString why = refusal(*rule, v.value);
    if (!why.isEmpty())
      refuseFile(k, fileName, item, prefix + QStringLiteral("элемент <") + v.element + QStringLiteral(">: ") + why);
  }
}

// Refuses what the properties dialogs refuse (a definition without a name, a variable without
// one) and any value its column cannot take, naming the file, the item and the element.
void checkItem(const KindInfo& k, const QString& fileName, Item& item, const QHash<QString, ColumnRule>& infoRules,
               const QHash<QString, ColumnRule>& fieldRules) {
  if (item.info.text("NAME").trimmed().isEmpty())
    refuseFile(k, fileName, item, QStringLiteral("элемент <NAME>: ") + u8(k.noNameText));
  checkValues(k, fileName, item, item.info, infoRules, {});
  for (size_t i = 0; i < item.variables.size(); ++i) {
    RowValues& v = item.variables[i];
    const QString name = v.text("VAR_NAME").trimmed();
    const QString prefix = name.isEmpty() ? QStringLiteral("переменная № %1, ").arg(i + 1)
                                          : QStringLiteral("переменная «%1» (№ %2), ").arg(name).arg(i + 1);
    if (name.isEmpty())
      refuseFile(k, fileName, item, prefix + QStringLiteral("элемент <VAR_NAME>: пустые имена переменных недопустимы"));
    checkValues(k, fileName, item, v, fieldRules, prefix);
  }
}

void askDefaults(const DefinitionImportHooks& hooks, DefinitionImportHooks& out) {
  out.log = hooks.log;
  out.askReplace = hooks.askReplace ? hooks.askReplace : [](const QString& q) { return AskYesNo(q, MsgKind::Warning); };
  out.badId = hooks.badId ? hooks.badId : [](const QString& m) { ShowError(m); };
}

void importItem(db::Connection& c, const KindInfo& k, const Item& item, bool force, const DefinitionImportHooks& hooks,
                db::Query& defs, db::Query* fields) {
  const QString table = u8(k.table);
  int id = genId(c, u8(k.generator));
  const RowValues& row = item.info;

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
    for (const RowValues::Value& v : row.values) defs.setValue(v.column, v.value);
    defs.setValue(QStringLiteral("ID"), id);
    defs.post();
    if (fields)
      for (const RowValues& variable : item.variables) {
        fields->append();
        fields->setValue(QStringLiteral("ID"), genId(c, u8(k.fieldsGenerator)));
        fields->setValue(u8(k.parentColumn), id);
        fields->setValue(QStringLiteral("FIELD_TYPE"), QStringLiteral("string"));
        for (const RowValues::Value& v : variable.values) fields->setValue(v.column, v.value);
        fields->post();
      }
  } catch (...) {
    if (fields) fields->cancel();
    defs.cancel();
    throw;
  }
  tr.commit();
}

// Runs body; what it throws reaches the caller with its message told anew by retell. A database
// error stays one, with all it says of the connection and the record.
template <typename Body, typename Retell>
void retold(Body&& body, Retell&& retell) {
  try {
    body();
  } catch (const db::Error& e) {
    throw db::Error(retell(e.message()), e.sqlCode(), e.gdsCode(), e.statement(), e.isLockConflict(),
                    e.isConnectionLost(), e.requestNotSent(), e.isDamage());
  } catch (const std::exception& e) {
    throw std::runtime_error(retell(ExceptionText(e)).toStdString());
  }
}

// What failed while a checked item was written (the server went away, say), with the items of
// the file that were imported before it.
QString writeFailure(const KindInfo& k, const QString& fileName, const Item& item, const QString& reason,
                     const QStringList& done) {
  return QStringLiteral("Ошибка импорта файла ") + fileName + QStringLiteral("\r\n\r\n") + itemTitle(k, item) +
         QStringLiteral(" не импортирован:\r\n") + reason + QStringLiteral("\r\n\r\n") +
         (done.isEmpty() ? QStringLiteral("До ошибки из этого файла ничего не импортировано.")
                         : QStringLiteral("Импортированы до ошибки: ") + done.join(QStringLiteral(", ")) + u'.');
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

  // Every item is read and checked first: a file with a mistake anywhere writes nothing.
  const QHash<QString, ColumnRule> infoRules = columnRules(connection, u8(k.table));
  const QHash<QString, ColumnRule> fieldRules =
      k.fieldsTable ? columnRules(connection, u8(k.fieldsTable)) : QHash<QString, ColumnRule>();
  std::vector<Item> items;
  for (xmlNode* node : elementChildren(root)) {
    if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(k.item)) != 0) continue;
    Item item;
    item.number = static_cast<int>(items.size()) + 1;
    item.info = readRow(firstChild(node, "info"), defs, {});
    if (fields)
      for (xmlNode* f : elementChildren(firstChild(node, "fields")))
        item.variables.push_back(readRow(f, *fields, u8(k.parentColumn)));
    checkItem(k, fileName, item, infoRules, fieldRules);
    items.push_back(std::move(item));
  }

  QStringList done;
  for (const Item& item : items) {
    retold([&] { importItem(connection, k, item, force, hooks, defs, fields ? &*fields : nullptr); },
           [&](const QString& reason) { return writeFailure(k, fileName, item, reason, done); });
    done << QStringLiteral("«") + item.info.text("NAME").trimmed() + QStringLiteral("»");
  }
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

void ImportDefinitionFiles(TdmMain& dm, DefinitionKind kind, const QStringList& fileNames) {
  for (qsizetype i = 0; i < fileNames.size(); ++i) {
    // The other files of the choice: those read before the failed one stay imported.
    const auto withFiles = [&](const QString& message) {
      const auto names = [](const QStringList& files) {
        QStringList out;
        for (const QString& f : files) out << QFileInfo(f).fileName();
        return out.join(QStringLiteral(", "));
      };
      QStringList notes;
      if (i > 0) notes << QStringLiteral("Файлы, импортированные до него: ") + names(fileNames.mid(0, i)) + u'.';
      if (i + 1 < fileNames.size())
        notes << QStringLiteral("Не импортированы: ") + names(fileNames.mid(i + 1)) + u'.';
      return message + QStringLiteral("\r\n\r\n") + notes.join(QStringLiteral("\r\n"));
    };
    const auto import = [&] { importThroughModule(dm, kind, fileNames[i], false); };
    if (fileNames.size() == 1)
      import();
    else
      retold(import, withFiles);
  }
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
