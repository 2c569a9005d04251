#include "documents/kv_report_funcs.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <functional>

#include "core/helpers/ub_curr_func.h"
#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_main_dm.h"
#include "documents/kv_words.h"
#include "platform/codec/cp1251.h"
#include "platform/db/db.h"

using expr::Args;
using expr::Error;
using expr::Value;

namespace {

// Failures of the database layer and of the helpers reach the template as the calculator's
// errors, so that the marker shows their message like any other.
Value guarded(const std::function<Value()>& run) {
  try {
    return run();
  } catch (const Error&) {
    throw;
  } catch (const db::Error& e) {
    throw Error(e.message());
  } catch (const std::exception& e) {
    throw Error(QString::fromUtf8(e.what()));
  }
}

// Puts the dataset back on the record it was on, however the walk ends.
class KeepPosition {
 public:
  explicit KeepPosition(expr::Dataset& ds) : ds_(ds), bookmark_(ds.bookmark()) {}
  ~KeepPosition() { ds_.gotoBookmark(bookmark_); }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  expr::Dataset& ds_;
  int bookmark_;
};

expr::Dataset* openAggregateDataSet(Args& args) {
  expr::Dataset* ds = FindAggregateDataSet(args.evaluator(), args.text(0));
  return ds && ds->isOpen() ? ds : nullptr;
}

// Sum and count of the argument over every record; false when a value could not be added.
bool sumOver(Args& args, expr::Dataset& ds, double& sum, qint64& count) {
  KeepPosition keep(ds);
  sum = 0;
  count = 0;
  try {
    for (ds.first(); !ds.eof(); ds.next()) {
      const Value v = args.value(0);
      if (v.isNull()) return false;
      sum += v.toFloat();
      ++count;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

Value extremum(Args& args, bool largest) {
  expr::Dataset* ds = openAggregateDataSet(args);
  if (!ds) return {};
  KeepPosition keep(*ds);
  Value best;
  try {
    for (ds->first(); !ds->eof(); ds->next()) {
      const Value v = args.value(0);
      if (v.isNull()) continue;
      if (best.isNull() || (largest ? expr::compare(v, best) > 0 : expr::compare(v, best) < 0)) best = v;
    }
  } catch (const std::exception&) {
    return {};
  }
  return best;
}

QString textArg(Args& a, int i) { return a.value(i).toText(); }

// The lenient conversions of the VARTO functions: Null and failures give the empty value.
Value SafeVarToStr(const Value& v) {
  try {
    return Value::text(v.isNull() ? QString() : v.toText());
  } catch (const Error&) {
    return Value::text({});
  }
}
Value SafeVarToInt(const Value& v) {
  try {
    return Value::integer(v.isNull() ? 0 : v.toInt());
  } catch (const Error&) {
    return Value::integer(0);
  }
}
Value SafeVarToFloat(const Value& v) {
  try {
    return Value::number(v.isNull() ? 0 : v.toFloat());
  } catch (const Error&) {
    return Value::number(0);
  }
}

// PARSE: the text evaluated once more, as an expression of the same evaluator.
Value EvalExpression(Args& args, const QString& text) { return args.evaluator().evaluate(text); }

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::shared_ptr<TUBAddFunc>& registered() {
  static std::shared_ptr<TUBAddFunc> library;
  return library;
}

}  // namespace

// ---- database routines

Value SelectFirstValue(const QString& sql, const std::vector<std::pair<QString, QVariant>>& params) {
  if (!dmMain) return {};
  db::Query q(dmMain->dbMain);
  q.setSql(sql);
  for (const auto& [name, value] : params) q.setParam(name, value);
  q.open();
  if (q.isEmpty()) return {};
  q.first();
  return Value::fromVariant(q.value(0));
}

Value SelectOnly(const QString& sql) {
  if (!dmMain) return {};
  db::Query q(dmMain->dbMain);
  q.setSql(sql);
  // Prepared only: a statement that would change data is refused before it runs.
  if (q.statementKind() != db::StatementKind::Select)
    throw Error(QStringLiteral("Функция SEL выполняет только запросы SELECT"));
  q.open();
  if (q.isEmpty()) return {};
  q.first();
  return Value::fromVariant(q.value(0));
}

Value DocFieldValue(const QString& document, const QString& title, qint64 recordId) {
  const Value doc = SelectFirstValue(QStringLiteral("select id from docs_info where name = :name"),
                                     {{QStringLiteral("NAME"), document}});
  if (doc.isNull()) throw Error(QStringLiteral("Документ «%1» не найден").arg(document));
  const qint64 docID = doc.toInt();
  const Value var = SelectFirstValue(
      QStringLiteral("select var_name from doc_fields where (doc_id = :doc) and (field_name = :title)"),
      {{QStringLiteral("DOC"), docID}, {QStringLiteral("TITLE"), title}});
  if (var.isNull()) throw Error(QStringLiteral("Переменная «%1» документа «%2» не найдена").arg(title, document));
  return SelectFirstValue(
      QStringLiteral("select xpath(xml_data, :path) from docs where (car_id = :car) and (doc_id = :doc)"),
      {{QStringLiteral("PATH"), var.toText()}, {QStringLiteral("CAR"), recordId}, {QStringLiteral("DOC"), docID}});
}

QString XMLChildText(const QString& xml, const QString& field) {
  xmlInitParser();
  const QByteArray bytes = xml.toUtf8();
  // The text is a Unicode string whatever its declaration says; nothing is fetched or loaded.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) throw Error(QStringLiteral("Текст не является документом XML"));
  // A document type could declare entities that expand without end.
  if (doc->intSubset || doc->extSubset) throw Error(QStringLiteral("XML с объявлением DOCTYPE не принимается"));
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const QString wanted = field.toUpper();
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (QString::fromUtf8(reinterpret_cast<const char*>(n->name)).toUpper() != wanted) continue;
    if (!n->children) throw Error(QStringLiteral("Поле %1 в XML не имеет значения").arg(field));
    xmlChar* content = xmlNodeGetContent(n);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
  }
  return {};
}

// ---- aggregates

expr::Dataset* FindAggregateDataSet(const expr::Evaluator& evaluator, const QString& expression) {
  if (!evaluator.datasets()) return nullptr;
  return expr::findDatasetByRef(expression, *evaluator.datasets(), evaluator.owner());
}

Value DataSetSum(Args& args) {
  expr::Dataset* ds = openAggregateDataSet(args);
  double sum = 0;
  qint64 count = 0;
  if (!ds || !sumOver(args, *ds, sum, count)) return Value::number(0);
  return Value::number(sum);
}

Value DataSetAvg(Args& args) {
  expr::Dataset* ds = openAggregateDataSet(args);
  double sum = 0;
  qint64 count = 0;
  if (!ds || !sumOver(args, *ds, sum, count) || count == 0) return Value::number(0);
  return Value::number(sum / static_cast<double>(count));
}

Value DataSetCount(Args& args) {
  expr::Dataset* ds = openAggregateDataSet(args);
  if (!ds) return Value::integer(0);
  KeepPosition keep(*ds);
  qint64 count = 0;
  for (ds->first(); !ds->eof(); ds->next()) ++count;
  return Value::integer(count);
}

Value DataSetMin(Args& args) { return extremum(args, false); }
Value DataSetMax(Args& args) { return extremum(args, true); }

// ---- the library

std::vector<expr::FunctionInfo> TUBAddFunc::functions() const {
  const QString conv = QStringLiteral("Преобразование");
  const QString base = QStringLiteral("Базы данных");
  const QString interp = QStringLiteral("Интерпретатор");
  const QString aggr = QStringLiteral("Агрегатные");
  const QString dates = QStringLiteral("Дата и время");
  struct Entry {
    const char* name;
    const QString& category;
    const char* description;  // after the name
    expr::Function call;
  };
  const Entry entries[] = {
      {"MONTHGC", conv, "(<Дата>)/Возвращает месяц прописью в РП.",
       [](Args& a) { return Value::text(MonthGenitiveRU(QDate(1899, 12, 30).addDays(qint64(std::trunc(a.value(0).toDate()))).month())); }},
      {"SUMMPROP", conv, "(<Число>)/Возвращает сумму прописью.",
       [](Args& a) { return Value::text(AmountInWordsRUB(a.value(0).toFloat())); }},
      {"CHR", conv, "(<Число>)/Возвращает символ по введенному коду.",
       [](Args& a) {
         const char byte = static_cast<char>(a.value(0).toInt() & 0xFF);
         return Value::text(cp1251::decode(&byte, 1));
       }},
      {"LDATE", conv, "(<Дата>)/Возвращает дату в длинном формате.",
       [](Args& a) { return Value::text(LongDateRU(a.value(0))); }},
      {"SUMMPROPCURR", conv, "(<Число>, <Строка>, <Строка>)/Возвращает сумму прописью с указанием валюты.",
       [](Args& a) { return Value::text(AmountInWordsCurr(a.value(0).toFloat(), textArg(a, 1), textArg(a, 2))); }},
      {"SUMMPROPUKR", conv, "(<Число>, <Строка>, <Строка>)/Возвращает сумму прописью с указанием валюты.",
       [](Args& a) { return Value::text(AmountInWordsCurrUA(a.value(0).toFloat(), textArg(a, 1), textArg(a, 2))); }},
      {"MONTHGCUKR", conv, "(<Дата>)/Возвращает месяц прописью в РП.",
       [](Args& a) { return Value::text(MonthGenitiveUA(QDate(1899, 12, 30).addDays(qint64(std::trunc(a.value(0).toDate()))).month())); }},
      {"LDATEUKR", conv, "(<Дата>)/Возвращает дату в длинном формате.",
       [](Args& a) { return Value::text(LongDateUA(a.value(0))); }},
      {"GEN_COUNTER", base, "(<Имя счетчика>)/Возвращает следующее значение указанного счетчика",
       [](Args& a) {
         return SelectFirstValue(QStringLiteral("select counter from gen_counter(:name)"),
                                 {{QStringLiteral("NAME"), textArg(a, 0)}});
       }},
      {"INTPROP", conv, "(<Целое положительное число>)/Возвращает целое положительное число прописью",
       [](Args& a) { return Value::text(IntegerInWordsRU(a.value(0))); }},
      {"INTPROPUKR", conv,
       "(<Целое положительное число>)/Возвращает целое положительное число прописью (по украински)",
       [](Args& a) { return Value::text(IntegerInWordsUA(a.value(0))); }},
      {"NB", conv, "(<Текст>)/Заменяет в тексте все пробелы и дефисы на неразрывные",
       [](Args& a) { return Value::text(MakeNonBreaking(textArg(a, 0))); }},
      {"PARSE", interp, "(<Текст>)/Интерпритирует строку как выражение",
       [](Args& a) { return EvalExpression(a, textArg(a, 0)); }},
      {"DS_SUM", aggr, "(<Число>)/Сумма всех полей датасета", DataSetSum},
      {"DS_AVG", aggr, "(<Число>)/Среднее всех полей датасета", DataSetAvg},
      {"DS_COUNT", aggr, "(<Число>)/Число всех полей датасета", DataSetCount},
      {"DS_MIN", aggr, "(<Число>)/Минимальное значение поля датасета", DataSetMin},
      {"DS_MAX", aggr, "(<Число>)/Максимальное значение поля датасета", DataSetMax},
      {"DOCFIELDBYNAME", base,
       "(<Имя документа>,<Имя переменной>,<ИД записи>)/Возвращает значение переменной документа для заданной "
       "записи.",
       [](Args& a) { return DocFieldValue(textArg(a, 0), textArg(a, 1), a.value(2).toInt()); }},
      {"VARTOSTR", conv, "(<Значение>)/Преобразование в строку; если NULL, то пустая строка",
       [](Args& a) { return SafeVarToStr(a.value(0)); }},
      {"VARTOINT", conv, "(<Значение>)/Преобразование в целое число; если NULL, то 0",
       [](Args& a) { return SafeVarToInt(a.value(0)); }},
      {"VARTOFLOAT", conv, "(<Значение>)/Преобразование в дробное число; если NULL, то 0",
       [](Args& a) { return SafeVarToFloat(a.value(0)); }},
      {"SEL", base, "(<SQL-запрос>)/Возвращает первое значение первого поля результата SELECT-запроса",
       [](Args& a) { return SelectOnly(textArg(a, 0)); }},
      {"GETFIELDFROMXML", base, "(<XML>, <ПОЛЕ>)/Возвращает значение поля из XML",
       [](Args& a) { return Value::text(XMLChildText(textArg(a, 0), textArg(a, 1))); }},
      {"PERIODNAME", base, "(<Число>, <Тип периода>)/Возвращает склоненное название периода по числу и типу",
       [](Args& a) { return Value::text(PeriodUnitName(a.value(0).toInt(), a.value(1).toInt())); }},
      {"PERIODPROPSHORT", conv, "(<Кол-во суток>)/Период прописью (кратко)",
       [](Args& a) { return Value::text(PeriodShort(a.value(0).toFloat())); }},
      {"PERIODPROPLONG", conv, "(<Кол-во суток>)/Период прописью (полностью)",
       [](Args& a) { return Value::text(PeriodLong(a.value(0).toFloat())); }},
      {"LDATETIME", conv, "(<Дата+время>)/Возвращает дату и время в длинном формате.",
       [](Args& a) { return Value::text(LongDateTime(a.value(0).toDate())); }},
      {"PERIODPROPSHORTNB", conv, "(<Кол-во суток>)/Период прописью (кратко, без переносов)",
       [](Args& a) { return Value::text(PeriodShortNB(a.value(0).toFloat())); }},
      {"PERIODPROPLONGNB", conv, "(<Кол-во суток>)/Период прописью (полностью, без переносов)",
       [](Args& a) { return Value::text(PeriodLongNB(a.value(0).toFloat())); }},
      {"LDATETIMENB", conv, "(<Дата+время>)/Возвращает дату и время в длинном формате (без переносов)",
       [](Args& a) { return Value::text(LongDateTimeNB(a.value(0).toDate())); }},
      {"WEEKOF", dates, "(<Дата>)/Номер недели",
       [](Args& a) {
         const double days = a.value(0).toDate();
         if (!expr::validDate(days)) throw Error(QStringLiteral("Неверная дата"));
         return Value::integer(QDate(1899, 12, 30).addDays(qint64(std::trunc(days))).weekNumber());
       }},
      {"SELECT_BDE", base, "()/устаревшая функция, замените на SEL",
       [](Args&) -> Value { throw Error(QStringLiteral("Устаревшая функция SELECT_BDE, замените на SEL")); }},
  };
  std::vector<expr::FunctionInfo> out;
  out.reserve(std::size(entries));
  for (const Entry& e : entries) {
    const QString name = QString::fromLatin1(e.name);
    expr::Function call = e.call;
    out.push_back({name, e.category, name + QString::fromUtf8(e.description),
                   [call](Args& a) { return guarded([&] { return call(a); }); }});
  }
  return out;
}

void RegisterUBAddFunc() {
  auto& lib = registered();
  if (lib) return;
  lib = std::make_shared<TUBAddFunc>();
  expr::registerLibrary(lib);
}

void UnregisterUBAddFunc() {
  auto& lib = registered();
  if (!lib) return;
  expr::unregisterLibrary(lib.get());
  lib.reset();
}

// ---- the data module's user functions

bool frReportUserFunction(const QString& name, Args& args, Value& result) {
  const QString upper = name.toUpper();
  if (upper == u"SPL" || upper == u"SPS") {
    result = guarded([&] {
      const double amount = VarToFloatDef(args.value(0).toVariant());
      // The currency as written, so that 'USD', USD and 840 all name the dollar.
      QString code = args.text(1);
      if (code.size() >= 2 && code.startsWith(u'\'') && code.endsWith(u'\'')) code = code.mid(1, code.size() - 2);
      if (!dmMain) throw Error(QStringLiteral("Нет подключения к базе данных"));
      const int id = dmMain->CurrencyIdByCode(code);
      if (id < 1) throw Error(QStringLiteral("Неверный код валюты: ") + code);
      return Value::text(MoneyToWords(dmMain->dbMain, id, upper == u"SPL", amount));
    });
    return true;
  }
  if (upper == u"TEXTPRICE") {
    result = guarded([&] {
      const double amount = VarToFloatDef(args.value(0).toVariant());
      const int id = VarToIntDef(args.value(1).toVariant());
      if (!dmMain) throw Error(QStringLiteral("Нет подключения к базе данных"));
      return Value::text(GetFieldStrById(QStringLiteral("dir_curr"), QStringLiteral("prefix"), id) +
                         expr::formatFloat(QStringLiteral(",0.00"), amount) +
                         GetFieldStrById(QStringLiteral("dir_curr"), QStringLiteral("suffix"), id));
    });
    return true;
  }
  return false;
}
