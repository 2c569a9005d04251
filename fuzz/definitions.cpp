// A definition file read into a database of the current schema, as the documents, reports and
// export windows import one (and the upgrade installs the shipped ones): every kind tried on
// every file. A file may be refused with an error; every definition it brought in must be
// written to its file and read back as the same definition with the same variables.

#include <QDir>

#include <algorithm>
#include <map>
#include <vector>

#include "dbupgrade/kv_schema.h"
#include "documents/kv_def_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/db/db.h"

namespace {

struct KindTables {
  DefinitionKind kind;
  const char* table;
  const char* fieldsTable;  // nullptr: no variables
  const char* parentColumn;
};

const KindTables kKinds[] = {
    {DefinitionKind::Documents, "DOCS_INFO", "DOC_FIELDS", "DOC_ID"},
    {DefinitionKind::Reports, "REPS_INFO", "REP_FIELDS", "REP_ID"},
    {DefinitionKind::Exports, "EXPORTS", nullptr, nullptr},
};

const QString kDatabase = QStringLiteral("definitions.fdb");

db::Connection& connection() {
  static db::Connection* c = [] {
    db::ConnectParams params;
    params.database = fuzz::ScratchPath(kDatabase);
    dbupgrade::createDatabase(params);
    auto* opened = new db::Connection;
    opened->open(params);
    return opened;
  }();
  return *c;
}

// A row as text by column, ID and the parent column left out. Line ends are compared as the
// file keeps them: a stored CR LF goes out as a line feed. The file writes Null and an empty
// text alike, and reads an empty query text back as empty text; the program runs both the same.
using Row = std::map<QString, QString>;

std::vector<Row> rows(const QString& sql, const char* skip) {
  db::Query q(connection());
  q.setSql(sql);
  q.open();
  std::vector<Row> out;
  for (q.first(); !q.eof(); q.next()) {
    Row row;
    for (int i = 0; i < q.fieldCount(); ++i) {
      const QString name = q.field(i).name;
      if (name == QLatin1String("ID") || (skip && name == QLatin1String(skip))) continue;
      const QVariant v = q.value(i);
      QString text = db::isNull(v) && name != QLatin1String("SQL") ? QStringLiteral("<NULL>") : v.toString();
      text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      row[name] = text;
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Row> definition(const KindTables& k, int id) {
  std::vector<Row> all = rows(QStringLiteral("SELECT * FROM %1 WHERE ID=%2").arg(QLatin1String(k.table)).arg(id), nullptr);
  if (k.fieldsTable) {
    const std::vector<Row> fields = rows(QStringLiteral("SELECT * FROM %1 WHERE %2=%3 ORDER BY ID")
                                             .arg(QLatin1String(k.fieldsTable), QLatin1String(k.parentColumn))
                                             .arg(id),
                                         k.parentColumn);
    all.insert(all.end(), fields.begin(), fields.end());
  }
  return all;
}

QString describe(const std::vector<Row>& rows) {
  QString s;
  for (const Row& row : rows) {
    for (const auto& [name, value] : row) s += name + u'=' + value.left(200) + u' ';
    s += u'\n';
  }
  return s;
}

std::vector<int> ids(const KindTables& k) {
  db::Query q(connection());
  q.setSql(QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(QLatin1String(k.table)));
  q.open();
  std::vector<int> out;
  for (q.first(); !q.eof(); q.next()) out.push_back(q.value(0).toInt());
  return out;
}

void clearDefinitions() {
  for (const KindTables& k : kKinds) {
    connection().execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(k.table)));
    if (k.fieldsTable) connection().execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(k.fieldsTable)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  db::Connection& c = connection();
  const QString file = fuzz::WriteScratch(QStringLiteral("Определение.xml"), fuzz::Bytes(data, size));
  DefinitionImportHooks hooks;
  hooks.askReplace = [](const QString&) { return true; };
  hooks.badId = [](const QString&) {};
  for (const KindTables& k : kKinds) {
    try {
      ImportDefinitionFile(c, k.kind, file, false, hooks);
    } catch (const std::exception& e) {
      fuzz::Refused(e);
    }
  }

  // A few definitions of each kind go out to their file and come back.
  const QString written = fuzz::ScratchPath(QStringLiteral("Записано.xml"));
  for (const KindTables& k : kKinds) {
    const std::vector<int> before = ids(k);
    for (size_t i = 0; i < before.size() && i < 4; ++i) {
      const int id = before[i];
      const std::vector<Row> original = definition(k, id);
      const std::vector<int> present = ids(k);
      try {
        WriteDefinitionFile(c, k.kind, id, written);
        ImportDefinitionFile(c, k.kind, written, true, hooks);
      } catch (const std::exception& e) {
        fuzz::Fail("a definition the program read cannot be written and read again",
                   QString::fromUtf8(e.what()) + u'\n' + describe(original));
      }
      // A standard definition replaces itself; another one comes back under a new id.
      int back = id;
      if (!IsStandardDefinitionId(id))
        for (const int now : ids(k))
          if (std::find(present.begin(), present.end(), now) == present.end()) back = now;
      FUZZ_CHECK(back != id || IsStandardDefinitionId(id), QStringLiteral("no definition came back"));
      const std::vector<Row> again = definition(k, back);
      FUZZ_CHECK(again == original, describe(original) + QStringLiteral("---\n") + describe(again));
    }
  }
  clearDefinitions();
  fuzz::EndRun({kDatabase});
  return 0;
}
