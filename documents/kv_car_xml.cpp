/*
 * Turns a selection of cars into one XML document. ExportCarsXML records the selected ids while a
 * SelectionScope is held, CarsXmlDocument creates the root and has a Builder append one car
 * element per id found, and the finished tree is dumped to UTF-8 bytes. Column names in lower case
 * become element names, an ID column becomes the id attribute, and references to other tables are
 * expanded into nested elements. The ids can be read only after the scope has been constructed.
 */
#include "documents/kv_car_xml.h"

#include <libxml/tree.h>

#include "core/helpers/ub_global_tools.h"
#include "core/kv_db_tools.h"
#include "core/kv_globals.h"
#include "core/kv_locks.h"
#include "core/kv_main_dm.h"
#include "dbupgrade/kv_schema.h"
#include "documents/kv_xml_parse.h"
#include "platform/db/db.h"

namespace {

// XML 1.0 cannot carry most control characters; a stray one in a comment must not make the
// whole document unreadable.
QByteArray xmlSafeUtf8(const QString& text) {
  QString s;
  s.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows;
    // "a", 0x01, "b" becomes "ab". The loop sees UTF-16 units, so a surrogate pair passes as two
    // halves that toUtf8 joins again.
    if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') continue;
    if (u == 0xFFFE || u == 0xFFFF) continue;
    s += c;
  }
  return s.toUtf8();
}

// The pointer is borrowed from the array. A temporary argument lives until the end of the calling
// expression, which is enough because the libxml2 calls here copy their strings; the result must
// not be stored.
const xmlChar* X(const QByteArray& b) { return reinterpret_cast<const xmlChar*>(b.constData()); }

// The text is added in a separate call because xmlNewChild would read an ampersand in its content
// argument as the start of an entity. xmlNodeAddContent takes raw text, and the dump escapes it.
// Empty text gives an empty element.
xmlNode* addElement(xmlNode* parent, const QString& name, const QString& text = {}) {
  xmlNode* e = xmlNewChild(parent, nullptr, X(name.toUtf8()), nullptr);
  if (!text.isEmpty()) xmlNodeAddContent(e, X(xmlSafeUtf8(text)));
  return e;
}

void setId(xmlNode* e, const QString& id) { xmlSetProp(e, X(QByteArrayLiteral("id")), X(xmlSafeUtf8(id))); }

// Holds two queries for its whole life and reuses them from car to car. While car walks the
// columns of rows_, the helpers it calls must use other queries, or the row would change under the
// loop; contragent, currency and payments therefore take their own from the pool.
class Builder {
 public:
  Builder() : rows_(*dmMain), complect_(*dmMain) {}

  // Fills an element the caller has already added, so an id without a row in CONTRAGENTS leaves
  // that element empty.
  void contragent(xmlNode* e, int id) {
    TdmMain::PooledQuery q(*dmMain, QStringLiteral("SELECT * FROM CONTRAGENTS WHERE ID=") + QString::number(id), true);
    if (q->isEmpty()) return;
    for (int i = 0; i < q->fieldCount(); ++i) {
      const QString name = q->field(i).name.toLower();
      const QString text = VarToStr(q->value(i));
      if (text.isEmpty() || name == QLatin1String("parent_id") || name == QLatin1String("edituser")) continue;
      if (name == QLatin1String("id")) {
        setId(e, text);
      } else if (name == QLatin1String("disc_type")) {
        const int disc = VarToIntDef(q->value(i));
        // Zero or less means no discount element. A DISC_TYPE of 3 gives a disc element with id 3
        // and the name and discount read from DIR_DISCOUNTS.
        if (disc <= 0) continue;
        xmlNode* d = addElement(e, QStringLiteral("disc"));
        setId(d, QString::number(disc));
        addElement(d, QStringLiteral("name"),
                   GetSQLStr(QStringLiteral("SELECT NAME FROM DIR_DISCOUNTS WHERE ID=") + QString::number(disc)));
        addElement(d, QStringLiteral("discount"),
                   GetSQLStr(QStringLiteral("SELECT DISCOUNT FROM DIR_DISCOUNTS WHERE ID=") + QString::number(disc)));
      } else {
        addElement(e, name, text);
      }
    }
  }

  void currency(xmlNode* e, int id) {
    TdmMain::PooledQuery q(*dmMain, QStringLiteral("SELECT * FROM DIR_CURR WHERE ID=") + QString::number(id), true);
    if (q->isEmpty()) return;
    for (int i = 0; i < q->fieldCount(); ++i) {
      const QString name = q->field(i).name.toLower();
      const QString text = VarToStr(q->value(i));
      if (text.isEmpty() || name == QLatin1String("is_default")) continue;
      if (name == QLatin1String("id"))
        setId(e, text);
      else
        addElement(e, name, text);
    }
  }

  // One payment row stands for all of them; the lowest id, so that the file does not change
  // from run to run.
  void payments(xmlNode* e, int contragentId, int carId) {
    const QString where = QStringLiteral(" FROM PAYMENTS WHERE (CONTRAGENT_ID=") + QString::number(contragentId) +
                          QStringLiteral(") AND (CAR_ID=") + QString::number(carId) + u')';
    // With no payments the method returns before adding anything, so the payments element is
    // absent and not empty.
    if (GetSQLInt(QStringLiteral("SELECT COUNT(ID)") + where) <= 0) return;
    TdmMain::PooledQuery q(*dmMain, QStringLiteral("SELECT *") + where + QStringLiteral(" ORDER BY ID"), true);
    if (q->isEmpty()) return;
    xmlNode* p = addElement(e, QStringLiteral("payments"));
    for (int i = 0; i < q->fieldCount(); ++i) {
      const QString name = q->field(i).name.toLower();
      const QString text = VarToStr(q->value(i));
      // The contragent and car ids are already on the enclosing elements; the row's own id is left
      // out too.
      if (text.isEmpty() || name == QLatin1String("id") || name == QLatin1String("contragent_id") ||
          name == QLatin1String("car_id"))
        continue;
      addElement(p, name, text);
    }
  }

  // The id is put into the SQL text as it stands, so it must be the text of a number. Empty text
  // would break the statement; car skips empty columns before it gets here.
  void named(xmlNode* car, const QString& element, const QString& table, const QString& id) {
    xmlNode* e = addElement(car, element);
    setId(e, id);
    addElement(e, QStringLiteral("name"), GetSQLStr(QStringLiteral("SELECT NAME FROM ") + table + QStringLiteral(" WHERE ID=") + id));
  }

  void car(xmlNode* root, int carId) {
    db::Query& q = *rows_;
    // The same query served the previous car, so it is closed before its SQL is replaced.
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM MAINBASE WHERE ID=") + QString::number(carId));
    q.open();
    if (q.isEmpty()) return;
    xmlNode* car = addElement(root, QStringLiteral("car"));
    // Reads another column of the current row by name, whatever column the loop has reached.
    auto intOf = [&q](const char* column) { return VarToIntDef(q.value(QLatin1String(column))); };
    for (int i = 0; i < q.fieldCount(); ++i) {
      const QString name = q.field(i).name.toLower();
      const QString text = VarToStr(q.value(i));
      if (text.isEmpty() || name == QLatin1String("edituser")) continue;
      const int id = VarToIntDef(q.value(i));
      if (name == QLatin1String("id")) {
        setId(car, text);
      } else if (name == QLatin1String("buyer_id")) {
        xmlNode* e = addElement(car, QStringLiteral("buyer"));
        contragent(e, id);
        payments(e, id, carId);
        // The proxy is nested in the buyer as soon as BUYER_ID comes up. The loop also meets
        // B_PROXY_ID itself, which falls to the last branch and is written as a plain b_proxy_id
        // element of the car.
        if (intOf("B_PROXY_ID") >= 1) contragent(addElement(e, QStringLiteral("b_proxy")), intOf("B_PROXY_ID"));
      } else if (name == QLatin1String("seller_id")) {
        contragent(addElement(car, QStringLiteral("seller")), id);
      } else if (name == QLatin1String("supplier_id")) {
        xmlNode* e = addElement(car, QStringLiteral("supplier"));
        contragent(e, id);
        payments(e, id, carId);
      } else if (name == QLatin1String("committent_id")) {
        xmlNode* e = addElement(car, QStringLiteral("committent"));
        contragent(e, id);
        payments(e, id, carId);
        if (intOf("C_PROXY_ID") >= 1) contragent(addElement(e, QStringLiteral("c_proxy")), intOf("C_PROXY_ID"));
      } else if (name == QLatin1String("storage_id")) {
        named(car, QStringLiteral("storage"), QStringLiteral("SKLAD"), text);
      } else if (name == QLatin1String("worker_id")) {
        named(car, QStringLiteral("worker"), QStringLiteral("WORKERS"), text);
      } else if (name == QLatin1String("advert_id")) {
        named(car, QStringLiteral("advert"), QStringLiteral("ADVERTS"), text);
      } else if (name == QLatin1String("in_price_curr_id") || name == QLatin1String("out_price_curr_id") ||
                 name == QLatin1String("sale_price_curr_id")) {
        // Cutting three characters removes "_id": in_price_curr_id becomes the element
        // in_price_curr.
        currency(addElement(car, name.chopped(3)), id);
      } else {
        addElement(car, name, text);
      }
    }
    equipment(car, carId);
  }

  void equipment(xmlNode* car, int carId) {
    db::Query& q = *complect_;
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM CAR_COMPLECT WHERE CAR_ID=") + QString::number(carId) + QStringLiteral(" ORDER BY ID"));
    q.open();
    if (q.isEmpty()) return;
    xmlNode* list = addElement(car, QStringLiteral("complect"));
    for (q.first(); !q.eof(); q.next()) {
      xmlNode* item = addElement(list, QStringLiteral("complect_item"));
      for (int i = 0; i < q.fieldCount(); ++i) {
        const QString name = q.field(i).name.toLower();
        const QVariant v = q.value(i);
        // Tests for null, where the other methods test for empty text: a value that is not null
        // but has empty text still gives an empty element.
        if (db::isNull(v) || name == QLatin1String("car_id") || name == QLatin1String("edit_link") ||
            name == QLatin1String("edit_oper"))
          continue;
        if (name == QLatin1String("id"))
          setId(item, VarToStr(v));
        else
          addElement(item, name, VarToStr(v));
      }
    }
  }

 private:
  TdmMain::PooledQuery rows_;
  TdmMain::PooledQuery complect_;
};

// Remembers the ids the view handed to the selection, in the view's order.
class RecordingSelection : public SelectionSource {
 public:
  explicit RecordingSelection(SelectionSource& inner) : inner_(inner) {}
  // Keeps a copy of the list while passing it on, so a later call replaces what was recorded.
  QList<int> selectedIds() override { return ids = inner_.selectedIds(); }
  QList<int> ids;

 private:
  SelectionSource& inner_;
};

}  // namespace

QByteArray CarsXmlDocument(const QList<int>& carIds) {
  XmlDocPtr doc(xmlNewDoc(X(QByteArrayLiteral("1.0"))));
  xmlNode* root = xmlNewNode(nullptr, X(QByteArrayLiteral("exp")));
  // From here the document owns the root and the nodes added below it, so none of them is freed
  // separately.
  xmlDocSetRootElement(doc.get(), root);
  xmlSetProp(root, X(QByteArrayLiteral("db_version")), X(QByteArray("2004.") + QByteArray::number(dbupgrade::SchemaVersion)));
  xmlSetProp(root, X(QByteArrayLiteral("data_type")), X(QByteArrayLiteral("cars")));
  xmlSetProp(root, X(QByteArrayLiteral("db_uid")), X(xmlSafeUtf8(CurrentDBUID)));
  Builder b;
  // Cars appear in the order of carIds; an id without a row in MAINBASE adds nothing, and a
  // repeated id is written again.
  for (const int id : carIds) b.car(root, id);
  xmlChar* buf = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &buf, &size, "UTF-8", 1);
  // The bytes are copied before libxml2's buffer is freed. If the dump fails, buf stays null and
  // size 0, and the result is an empty array.
  const QByteArray bytes(reinterpret_cast<const char*>(buf), size);
  xmlFree(buf);
  return bytes;
}

QByteArray ExportCarsXML(SelectionSource& cars) {
  RecordingSelection recorded(cars);
  SelectionScope scope(recorded, QStringLiteral("MAINBASE"));
  // Without a selection the result is an empty array, unlike an empty list of ids, which would
  // still give a document with a root.
  if (!scope) return {};
  QByteArray xml = CarsXmlDocument(recorded.ids);
  scope.release();
  return xml;
}
