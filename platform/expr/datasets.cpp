/*
 * Gives expressions access to datasets by name and lets them step through a database query.
 * QueryDataset runs its hook and then passes the request on to the query, so even a test such as
 * isOpen may change the query's state first. DatasetRegistry keeps bare pointers under upper-case
 * owner and dataset names, and findDatasetByRef cuts a reference out of raw expression text to
 * look it up there.
 */
#include "platform/expr/datasets.h"

#include "platform/db/db.h"

namespace expr {

void Dataset::reopen() {
  if (!isOpen()) throw Error(QStringLiteral("Набор данных закрыт"));
}

bool QueryDataset::isOpen() const {
  use();
  return q_.isOpen();
}
void QueryDataset::reopen() {
  use();
  // Rows this unit of work read, with nothing written since, are what the database holds
  // for it: a run with several lists over the cars reads them once.
  if (q_.readByThisReadScope() || (q_.keepRows && q_.isOpen())) return;
  q_.close();
  q_.open();
}
void QueryDataset::first() {
  use();
  q_.first();
}
void QueryDataset::next() {
  use();
  q_.next();
}
bool QueryDataset::eof() const {
  use();
  return q_.eof();
}
int QueryDataset::bookmark() const {
  use();
  return q_.recNo();
}
void QueryDataset::gotoBookmark(int bookmark) {
  use();
  // Zero or a negative number names no record and leaves the position alone.
  if (bookmark > 0) q_.setRecNo(bookmark);
}
bool QueryDataset::hasField(const QString& name) const {
  use();
  return q_.hasField(name);
}

Value QueryDataset::field(const QString& name) const {
  use();
  // The name is checked before the open state, so an unknown field is reported as such even on a
  // closed dataset.
  const int i = q_.fieldIndex(name);
  if (i < 0) throw Error(QStringLiteral("Поле \"%1\" не найдено").arg(name));
  if (!q_.isOpen()) throw Error(QStringLiteral("Набор данных закрыт: поле \"%1\"").arg(name));
  // With no current record the field reads as null.
  if (q_.isEmpty()) return {};
  return Value::fromVariant(q_.value(i));
}

void DatasetRegistry::add(const QString& owner, const QString& name, Dataset* dataset) {
  owners_[owner.toUpper()][name.toUpper()] = dataset;
}

void DatasetRegistry::remove(const QString& owner, const QString& name) {
  auto it = owners_.find(owner.toUpper());
  if (it != owners_.end()) it->remove(name.toUpper());
}

void DatasetRegistry::removeOwner(const QString& owner) { owners_.remove(owner.toUpper()); }

Dataset* DatasetRegistry::find(const QString& owner, const QString& name) const {
  return findUpper(owner.toUpper(), name.toUpper());
}

Dataset* DatasetRegistry::findUpper(const QString& owner, const QString& name) const {
  const auto it = owners_.constFind(owner);
  if (it == owners_.constEnd()) return nullptr;
  return it->value(name, nullptr);
}

Dataset* findDatasetByRef(const QString& expression, const DatasetRegistry& registry, const QString& root) {
  qsizetype dot = -1;
  for (qsizetype i = 0; i + 1 < expression.size(); ++i) {
    if (expression[i] == u'.' && expression[i + 1] == u'"' && expression.indexOf(u'"', i + 2) >= 0) {
      dot = i;
      break;
    }
  }
  if (dot < 0) return nullptr;
  auto nameChar = [](QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.';
  };
  qsizetype start = dot;
  while (start > 0 && nameChar(expression[start - 1])) --start;
  // In SUM(form.ds."PRICE") the walk back stops at the bracket, which leaves form.ds to be split
  // at its first dot.
  const QString ref = expression.mid(start, dot - start);
  if (ref.isEmpty()) return nullptr;
  const qsizetype inner = ref.indexOf(u'.');
  if (inner < 0) return registry.find(root, ref);
  return registry.find(ref.left(inner), ref.mid(inner + 1));
}

}  // namespace expr
