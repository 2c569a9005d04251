/*
 * Keeps source rows sorted, filtered, grouped and summed for a Qt view without moving the rows
 * themselves. Each stage feeds the next: buildOrder makes ordered_, a permutation of source rows;
 * buildFilter keeps the passing ones in rows_; buildGroups cuts rows_ into runs; computeSummaries
 * totals what is shown. The stages draw on a rank index per column, built at first need. Setters
 * for sorting, grouping and filters only note the wish, and commit applies it inside one model
 * reset. View indexes carry the parent group in their internal id.
 */
#include "platform/grid/grid_model.h"

#include <QFont>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace grid {

// The sort-key cache of one column: each source row's rank among the column's distinct values
// in ascending order, Null first. Sorting becomes a counting sort over ranks, a value filter a
// table lookup by rank, and a "contains" filter looks at each distinct value once.
struct GridModel::ColumnIndex {
  // Indexed by source row; each entry is a position in distinct.
  std::vector<int> rank;
  std::vector<QVariant> distinct;
  // When true, rank 0 means Null; when false, rank 0 is the smallest real value. Code that tests
  // for rank 0 has to look here first.
  bool hasNull = false;
  std::vector<double> number;  // numeric columns only: the value of each row, NaN for Null
  // These depend on the column's format, so setFormat clears them; buildFilter refills them when
  // their number differs from that of distinct.
  std::vector<QString> texts;  // display texts of the distinct values, made when a filter needs them
  std::unique_ptr<QHash<QString, int>> lookup;  // value key -> rank, made when a value filter needs it

  int size() const { return static_cast<int>(distinct.size()); }
};

// The special members are defaulted here, after ColumnIndex is complete, because moving or
// destroying a Column may delete the index it owns.
GridModel::Column::Column() = default;
GridModel::Column::Column(Column&&) noexcept = default;
GridModel::Column& GridModel::Column::operator=(Column&&) noexcept = default;
GridModel::Column::~Column() = default;

namespace {

enum class KeyKind { Integer, Float, DateTime, Text };

KeyKind keyKindOf(db::FieldKind kind) {
  switch (kind) {
    case db::FieldKind::Integer:
    case db::FieldKind::BigInt:
    case db::FieldKind::Boolean:
      return KeyKind::Integer;
    case db::FieldKind::Float:
      return KeyKind::Float;
    case db::FieldKind::DateTime:
      return KeyKind::DateTime;
    default:
      return KeyKind::Text;
  }
}

// A plain date counts as midnight UTC, so its key does not change with the machine's time zone. A
// date with a time gives its own instant.
qint64 dateKey(const QVariant& v) {
  if (v.typeId() == QMetaType::QDate) return v.toDate().startOfDay(Qt::UTC).toMSecsSinceEpoch();
  return v.toDateTime().toMSecsSinceEpoch();
}

// One text per value that equal values share, for finding a stored filter value again.
QString valueKey(KeyKind kind, const QVariant& v) {
  // Null gets a key of its own, so that a filter can tell it from an empty text.
  if (db::isNull(v)) return QStringLiteral("\x01");
  switch (kind) {
    case KeyKind::Integer:
      return QString::number(v.toLongLong());
    case KeyKind::Float:
      // Seventeen significant digits tell different doubles apart; fewer could merge two
      // neighbours into one key.
      return QString::number(v.toDouble(), 'g', 17);
    case KeyKind::DateTime:
      return QString::number(dateKey(v));
    case KeyKind::Text:
      break;
  }
  return v.toString();
}

// Case-insensitive order in which "ё" sorts with "е", as a Russian reader expects.
QString foldForSort(const QString& s) {
  QString f = s.toCaseFolded();
  f.replace(QChar(0x0451), QChar(0x0435));
  return f;
}

// Sorts (key, row) pairs and numbers the runs of equal keys. The caller passes rank filled with n
// zeros, and Null rows keep that 0. Values 5, Null, 3, 5 sort to (3, row 2), (5, row 0), (5, row
// 3); distinct becomes Null, 3, 5 and rank becomes 2, 0, 1, 2.
template <typename Key, typename KeyOf>
void rankNumbers(const RowSource& src, int field, int n, KeyOf keyOf, bool keepNumbers, std::vector<int>& rank,
                 std::vector<QVariant>& distinct, bool& hasNull, std::vector<double>& number) {
  std::vector<std::pair<Key, int>> keyed;
  keyed.reserve(n);
  // Each value is asked of the source once: a key column's values are mostly distinct, and
  // making a value twice cost more than the sort.
  std::vector<QVariant> values(n);
  if (keepNumbers) number.assign(n, std::numeric_limits<double>::quiet_NaN());
  for (int r = 0; r < n; ++r) {
    QVariant v = src.value(r, field);
    if (db::isNull(v)) {
      hasNull = true;
      continue;
    }
    keyed.emplace_back(keyOf(v), r);
    if (keepNumbers) number[r] = v.toDouble();
    // Moved only after the key and the number have been taken from it.
    values[r] = std::move(v);
  }
  std::sort(keyed.begin(), keyed.end());
  distinct.reserve(keyed.size() + (hasNull ? 1 : 0));
  if (hasNull) distinct.emplace_back();  // rank 0, which rank[] holds already
  for (size_t i = 0; i < keyed.size(); ++i) {
    // The first pair of a run has the lowest row number, and that row's value stands for the whole
    // run. Each value is moved out at most once.
    if (i == 0 || keyed[i].first != keyed[i - 1].first) distinct.push_back(std::move(values[keyed[i].second]));
    rank[keyed[i].second] = static_cast<int>(distinct.size()) - 1;
  }
}

// Texts repeat often enough in a column to be worth numbering first: each different text gets an
// id as it appears, only these are folded and sorted, and the rows then map id to rank. Rows "b",
// "a", Null, "b" give ids 0, 1, none, 0; the order of ids is 1, 0; the ranks are 2, 1, 0, 2. As in
// rankNumbers, rank must arrive filled with zeros.
void rankTexts(const RowSource& src, int field, int n, std::vector<int>& rank, std::vector<QVariant>& distinct,
               bool& hasNull) {
  QHash<QString, int> ids;
  std::vector<QString> texts;
  std::vector<int> idOfRow(n, -1);
  for (int r = 0; r < n; ++r) {
    const QVariant v = src.value(r, field);
    if (db::isNull(v)) {
      hasNull = true;
      continue;
    }
    const QString s = v.toString();
    auto it = ids.constFind(s);
    if (it == ids.constEnd()) {
      it = ids.insert(s, static_cast<int>(texts.size()));
      texts.push_back(s);
    }
    idOfRow[r] = it.value();
  }
  std::vector<QString> folded(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) folded[i] = foldForSort(texts[i]);
  std::vector<int> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const int c = folded[a].compare(folded[b]);
    // Texts that differ only in case fold to the same string but remain separate values. The raw
    // comparison gives them neighbouring ranks in a fixed order, so a value filter can still pick
    // just one.
    return c != 0 ? c < 0 : texts[a] < texts[b];
  });
  if (hasNull) distinct.emplace_back();
  std::vector<int> rankOfId(texts.size());
  for (int id : order) {
    rankOfId[id] = static_cast<int>(distinct.size());
    distinct.emplace_back(texts[id]);
  }
  for (int r = 0; r < n; ++r)
    if (idOfRow[r] >= 0) rank[r] = rankOfId[idOfRow[r]];
}

}  // namespace

GridModel::GridModel(QObject* parent) : QAbstractItemModel(parent) {}

GridModel::~GridModel() = default;

// ---- data and columns

void GridModel::setSource(std::shared_ptr<const RowSource> source) {
  beginResetModel();
  source_ = std::move(source);
  ++generation_;
  groupColumns_ = wantedGroups_;
  groupColumns_ = wantedGroups_;
  // Ranks are tied to the rows of the old source and mean nothing for the new one.
  for (Column& c : columns_) c.index.reset();
  // The order of these calls matters: binding tells which field a column reads, sorting needs the
  // fields, filtering walks the sorted rows, and groups and summaries work on the filtered ones.
  bindColumns();
  buildOrder();
  buildFilter();
  buildGroups();
  computeSummaries();
  orderDirty_ = filterDirty_ = false;
  endResetModel();
  // Sent after the reset has ended, so a listener that asks the model at once finds it consistent.
  emit summariesChanged();
}

// Matches columns to source fields by name, ignoring case. Existing columns keep their positions,
// so column numbers held in sort keys and groups remain right, and their formats and filters
// survive a change of source. A column whose name the source lacks keeps field -1 and reads as
// Null; a field without a column is appended as a new one.
void GridModel::bindColumns() {
  QHash<QString, int> byName;
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
    byName.insert(columns_[i].name.toUpper(), i);
    columns_[i].field = -1;
  }
  const int fields = source_ ? source_->columnCount() : 0;
  for (int f = 0; f < fields; ++f) {
    const QString name = source_->columnName(f);
    int c = byName.value(name.toUpper(), -1);
    if (c < 0) {
      c = static_cast<int>(columns_.size());
      columns_.emplace_back();
      columns_.back().name = name;
      byName.insert(name.toUpper(), c);
    }
    columns_[c].field = f;
    columns_[c].kind = source_->columnKind(f);
  }
}

// A name that is present already is skipped, and one repeated in the list is found by columnIndex
// the second time. The reset begins at the first name really added, so a call that adds nothing
// does not disturb the view.
void GridModel::addColumns(const QStringList& names) {
  bool added = false;
  for (const QString& name : names)
    if (columnIndex(name) < 0) {
      if (!added) beginResetModel();
      added = true;
      columns_.emplace_back();
      columns_.back().name = name;
    }
  if (!added) return;
  for (Column& c : columns_) c.index.reset();
  bindColumns();
  buildOrder();
  buildFilter();
  buildGroups();
  computeSummaries();
  endResetModel();
}

int GridModel::columnIndex(const QString& name) const {
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i)
    if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void GridModel::setCaptionFunction(std::function<QString(const QString&)> fn) {
  captionFn_ = std::move(fn);
  // With no columns the last section would be -1, which is no valid range to announce.
  if (!columns_.empty()) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QString GridModel::caption(int column) const {
  const QString& name = columns_.at(column).name;
  if (captionFn_) {
    const QString c = captionFn_(name);
    if (!c.isEmpty()) return c;
  }
  return name;
}

void GridModel::setFormat(int column, const ColumnFormat& format) {
  Column& c = columns_.at(column);
  c.format = format;
  // Only the texts depend on the format. Ranks and value filters work on raw values and stay good,
  // while a "contains" filter has to run again at the next commit.
  if (c.index) c.index->texts.clear();
  if (!c.filterText.isEmpty()) filterDirty_ = true;
}

void GridModel::setStyleFunction(std::function<void(int, const QString&, CellStyle&)> fn) { styleFn_ = std::move(fn); }

// Returns false for group rows, which have no source row; the style function is asked about data
// rows only.
bool GridModel::cellStyle(const QModelIndex& index, CellStyle& style) const {
  if (!styleFn_) return false;
  const int r = sourceRow(index);
  if (r < 0) return false;
  styleFn_(r, columns_.at(index.column()).name, style);
  return true;
}

// ---- the sort-key cache

GridModel::ColumnIndex& GridModel::columnIndexCache(int column) const {
  // Builds the column's index on the first request and then returns the same object. The reference
  // holds until setSource or addColumns drops the index.
  const Column& col = columns_.at(column);
  if (col.index) return *col.index;
  auto ix = std::make_unique<ColumnIndex>();
  const int n = source_ ? source_->rowCount() : 0;
  // Zero is the rank of Null, and the ranking functions write only the rows that have a value.
  ix->rank.assign(n, 0);
  // An unbound column acts as if every row held Null: one distinct value, with all rows at rank 0.
  if (n > 0 && col.field < 0) {
    ix->hasNull = true;
    ix->distinct.emplace_back();
  } else if (n > 0) {
    switch (keyKindOf(col.kind)) {
      case KeyKind::Integer:
        rankNumbers<qint64>(*source_, col.field, n, [](const QVariant& v) { return v.toLongLong(); }, true, ix->rank,
                            ix->distinct, ix->hasNull, ix->number);
        break;
      case KeyKind::Float:
        rankNumbers<double>(*source_, col.field, n, [](const QVariant& v) { return v.toDouble(); }, true, ix->rank,
                            ix->distinct, ix->hasNull, ix->number);
        break;
      case KeyKind::DateTime:
        // No numbers are kept for dates, so a Sum over such a column stays without a value.
        rankNumbers<qint64>(*source_, col.field, n, dateKey, false, ix->rank, ix->distinct, ix->hasNull, ix->number);
        break;
      case KeyKind::Text:
        rankTexts(*source_, col.field, n, ix->rank, ix->distinct, ix->hasNull);
        break;
    }
  }
  col.index = std::move(ix);
  return *col.index;
}

void GridModel::prepareColumn(int column) const { columnIndexCache(column); }

// Covers all source rows, whatever the filters hide, in ascending order with Null first if there
// is one.
QVariantList GridModel::distinctValues(int column) const {
  const ColumnIndex& ix = columnIndexCache(column);
  return QVariantList(ix.distinct.begin(), ix.distinct.end());
}

QString GridModel::valueText(int column, const QVariant& value) const {
  const Column& c = columns_.at(column);
  return displayText(value, c.format, true);
}

QString GridModel::unitText(int sourceRow, int column) const {
  const Column& c = columns_.at(column);
  if (c.format.display != Display::Money || c.format.unitColumn.isEmpty()) return {};
  const int unit = columnIndex(c.format.unitColumn);
  return unit >= 0 ? value(sourceRow, unit).toString().trimmed() : QString();
}

QString GridModel::cellText(int sourceRow, int column) const {
  const QVariant v = value(sourceRow, column);
  QString text = valueText(column, v);
  // A Null amount stays blank; without this test the cell would show a unit standing alone.
  if (!db::isNull(v)) {
    const QString unit = unitText(sourceRow, column);
    if (!unit.isEmpty()) text += u' ' + unit;
  }
  return text;
}

QVariant GridModel::value(int sourceRow, int column) const {
  const Column& c = columns_.at(column);
  if (c.field < 0 || !source_) return {};
  return source_->value(sourceRow, c.field);
}

// Gives the value that stands for the row's rank, which may come from another row with an equal
// key. value() reads the row itself.
QVariant GridModel::cachedValue(int sourceRow, int column) const {
  const ColumnIndex& ix = columnIndexCache(column);
  if (sourceRow < 0 || sourceRow >= static_cast<int>(ix.rank.size())) return {};
  return ix.distinct[ix.rank[sourceRow]];
}

// ---- sorting, grouping, filters

void GridModel::setSortKeys(SortKeys keys) {
  // The first key is the most significant. Nothing moves until commit.
  sortKeys_ = std::move(keys);
  orderDirty_ = true;
}

void GridModel::setGroupColumns(std::vector<int> columns) {
  // The view keeps asking about the rows as they are until commit() rearranges them.
  wantedGroups_ = std::move(columns);
  orderDirty_ = true;
}

// No rebuild is needed, since groupText reads both flags each time it is called.
void GridModel::setGroupRowParts(bool caption, bool count) {
  groupCaption_ = caption;
  groupCount_ = count;
}

// The two conditions add up: a row must have one of the listed values and also contain the text.
// An empty list or an empty text sets no condition, so passing both empty removes the filter.
void GridModel::setColumnFilter(int column, const QVariantList& values, const QString& contains) {
  Column& c = columns_.at(column);
  c.filterValues = values;
  c.filterText = contains;
  filterDirty_ = true;
}

bool GridModel::hasColumnFilter() const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [](const Column& c) { return !c.filterValues.isEmpty() || !c.filterText.isEmpty(); });
}

void GridModel::setRowFilter(std::function<bool(int)> filter) {
  rowFilter_ = std::move(filter);
  filterDirty_ = true;
}

// For a row filter whose answers have changed although the function is the same; the next commit
// asks it again.
void GridModel::invalidateFilter() { filterDirty_ = true; }

void GridModel::commit() {
  beginResetModel();
  groupColumns_ = wantedGroups_;
  if (orderDirty_) buildOrder();
  // rows_ and position_ follow the order of ordered_, so a new order calls for a new filter pass
  // even when no filter has changed.
  if (orderDirty_ || filterDirty_) buildFilter();
  buildGroups();
  computeSummaries();
  orderDirty_ = filterDirty_ = false;
  endResetModel();
  emit summariesChanged();
}

void GridModel::buildOrder() {
  const int n = source_ ? source_->rowCount() : 0;
  ordered_.resize(n);
  std::iota(ordered_.begin(), ordered_.end(), 0);
  // Group columns come first, in the direction the user sorted them (ascending otherwise).
  SortKeys keys;
  for (int g : groupColumns_) {
    Qt::SortOrder order = Qt::AscendingOrder;
    for (const auto& k : sortKeys_)
      if (k.first == g) order = k.second;
    keys.emplace_back(g, order);
  }
  // A column that is grouped has its key already; its entry here served only to give the
  // direction.
  for (const auto& k : sortKeys_)
    if (std::find(groupColumns_.begin(), groupColumns_.end(), k.first) == groupColumns_.end()) keys.push_back(k);
  // Least significant key first; every pass is a stable counting sort over ranks, so ties
  // keep the order of the next key and, in the end, the source's own order.
  std::vector<int> tmp(n);
  std::vector<int> start;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const ColumnIndex& ix = columnIndexCache(it->first);
    const int d = ix.size();
    // With one distinct value, or none, a pass could not change the order.
    if (d <= 1) continue;
    const bool desc = it->second == Qt::DescendingOrder;
    const int* rank = ix.rank.data();
    start.assign(d + 1, 0);
    // Counts are stored one slot to the right, ready for the running sum. Descending order mirrors
    // the rank instead of reversing the result, which keeps ties in their order; Null then comes
    // last. Ranks 2, 0, 1, 2 for rows 0 to 3 give start = 0, 1, 1, 2.
    for (int r : ordered_) ++start[(desc ? d - 1 - rank[r] : rank[r]) + 1];
    // Now start[k] is the first position for slot k: 0, 1, 2 in the example, with the total 4 at
    // the end.
    for (int k = 1; k <= d; ++k) start[k] += start[k - 1];
    // Each row takes the next free position of its slot, so the example ends as rows 1, 2, 0, 3.
    // Walking ordered_ from the front is what makes the pass stable.
    for (int r : ordered_) tmp[start[desc ? d - 1 - rank[r] : rank[r]]++] = r;
    ordered_.swap(tmp);
  }
}

void GridModel::buildFilter() {
  struct Active {
    // Points into the column's cached index, which stays in place for the whole pass.
    const int* rank;
    std::vector<char> accept;
  };
  std::vector<Active> active;
  for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
    const Column& col = columns_[c];
    if (col.filterValues.isEmpty() && col.filterText.isEmpty()) continue;
    ColumnIndex& ix = columnIndexCache(c);
    const int d = ix.size();
    // One flag per distinct value. Without a value list all start accepted and the text condition
    // strikes some out; with a list all start refused and the listed ones are let in.
    std::vector<char> accept(d, col.filterValues.isEmpty() ? 1 : 0);
    if (!col.filterValues.isEmpty()) {
      const KeyKind kk = keyKindOf(col.kind);
      if (!ix.lookup) {
        ix.lookup = std::make_unique<QHash<QString, int>>();
        ix.lookup->reserve(d);
        for (int k = 0; k < d; ++k) ix.lookup->insert(valueKey(kk, ix.distinct[k]), k);
      }
      for (const QVariant& v : col.filterValues) {
        // A listed value that the data does not contain is passed over. If none of the listed
        // values occurs, no row passes.
        const int k = ix.lookup->value(valueKey(kk, v), -1);
        if (k >= 0) accept[k] = 1;
      }
    }
    if (!col.filterText.isEmpty()) {
      // The text of a value is made once per distinct value, not per row, and is kept for the next
      // filter.
      if (static_cast<int>(ix.texts.size()) != d) {
        ix.texts.resize(d);
        for (int k = 0; k < d; ++k) ix.texts[k] = displayText(ix.distinct[k], col.format, true);
      }
      for (int k = 0; k < d; ++k)
        if (accept[k] && !ix.texts[k].contains(col.filterText, Qt::CaseInsensitive)) accept[k] = 0;
    }
    active.push_back({ix.rank.data(), std::move(accept)});
  }
  const int n = static_cast<int>(ordered_.size());
  rows_.clear();
  rows_.reserve(n);
  // Maps a source row back to its place in rows_; -1 marks a hidden row.
  position_.assign(n, -1);
  for (int r : ordered_) {
    bool pass = true;
    for (const Active& a : active)
      if (!a.accept[a.rank[r]]) {
        pass = false;
        break;
      }
    // The owner's function comes last, so it is called only for rows that the column filters let
    // through.
    if (pass && rowFilter_ && !rowFilter_(r)) pass = false;
    if (!pass) continue;
    position_[r] = static_cast<int>(rows_.size());
    rows_.push_back(r);
  }
}

void GridModel::buildGroups() {
  groups_.clear();
  topGroups_.clear();
  leafGroups_.clear();
  if (groupColumns_.empty()) return;
  // The top level covers all visible rows and has no parent, hence -1. With no visible rows no
  // group is made, so a group always holds at least one row.
  buildGroupLevel(-1, 0, 0, static_cast<int>(rows_.size()), topGroups_);
}

// Cuts the rows from first up to but not including last into runs of equal rank, then does the
// same inside each run for the next level. Ranks 0, 0, 1 over positions 0 to 2 give groups [0, 2)
// and [2, 3). out receives the group numbers in display order.
void GridModel::buildGroupLevel(int parent, int level, int first, int last, std::vector<int>& out) {
  // Rows are sorted by the group columns first, so each group is one run of rows_.
  const int* rank = columnIndexCache(groupColumns_[level]).rank.data();
  const bool leaf = level + 1 == groupDepth();
  for (int i = first; i < last;) {
    const int key = rank[rows_[i]];
    int j = i + 1;
    while (j < last && rank[rows_[j]] == key) ++j;
    const int g = static_cast<int>(groups_.size());
    Group group;
    group.parent = parent;
    group.level = level;
    group.first = i;
    group.last = j;
    group.row = static_cast<int>(out.size());
    groups_.push_back(std::move(group));
    out.push_back(g);
    if (leaf) {
      // Leaves are added from left to right, so their first positions ascend; the binary search in
      // indexOfSourceRow relies on this.
      leafGroups_.push_back(g);
    } else {
      // The children are gathered in a local vector because the recursion appends to groups_ and
      // may move its elements. The group is reached again by number afterwards.
      std::vector<int> children;
      buildGroupLevel(g, level + 1, i, j, children);
      groups_[g].children = std::move(children);
    }
    i = j;
  }
}

// ---- summaries

void GridModel::computeSummaries() {
  // Works on the filtered rows only. A column stays without a value if it has no summary or no
  // field, or if it asks for the sum of something that is not numeric.
  summaries_.assign(columns_.size(), QVariant());
  for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
    const Column& col = columns_[c];
    if (col.summary == Summary::None || col.field < 0) continue;
    if (col.summary == Summary::Count && !col.index) {
      // A count needs no ordering of the values: without the column's index at hand, building
      // one (every value read and sorted) would cost more than testing each value for Null.
      qint64 count = 0;
      for (int r : rows_) count += !db::isNull(source_->value(r, col.field));
      summaries_[c] = count;
      continue;
    }
    const ColumnIndex& ix = columnIndexCache(c);
    if (col.summary == Summary::Count) {
      qint64 count = 0;
      // Only when the column holds Null somewhere does rank 0 mean Null; otherwise all visible
      // rows count.
      if (!ix.hasNull) {
        count = static_cast<qint64>(rows_.size());
      } else {
        for (int r : rows_) count += ix.rank[r] != 0;
      }
      summaries_[c] = count;
    } else if (!ix.number.empty()) {
      long double sum = 0;
      for (int r : rows_) {
        const double v = ix.number[r];
        // NaN marks a Null row, and adding it would turn the whole sum into NaN.
        if (!std::isnan(v)) sum += v;
      }
      summaries_[c] = static_cast<double>(sum);
    }
  }
}

// Takes effect at once, without commit, because a summary changes neither the order nor the choice
// of rows.
void GridModel::setSummary(int column, Summary summary) {
  if (columns_.at(column).summary == summary) return;
  columns_.at(column).summary = summary;
  computeSummaries();
  emit summariesChanged();
}

QVariant GridModel::summaryValue(int column) const {
  return column >= 0 && column < static_cast<int>(summaries_.size()) ? summaries_[column] : QVariant();
}

QString GridModel::summaryText(int column) const {
  const QVariant v = summaryValue(column);
  if (!v.isValid()) return {};
  const Column& col = columns_[column];
  if (col.summary == Summary::Count) return QString::number(v.toLongLong());
  const double sum = v.toDouble();
  if (col.format.display == Display::Money) return moneyText(sum);
  // The sum was gathered as floating point; whole-number columns get it back without a decimal
  // part or an exponent.
  if (col.kind == db::FieldKind::Integer || col.kind == db::FieldKind::BigInt) return QString::number(std::llround(sum));
  return numberText(sum);
}

// ---- what the view shows

int GridModel::groupOf(const QModelIndex& index) const {
  // Tells which group an index shows, or -1 for a data row. The internal id is 0 at the top level
  // and otherwise the parent's group number plus one, so that group 0 can be told from no parent.
  // Children of a leaf group are data rows.
  if (groupColumns_.empty() || !index.isValid()) return -1;
  const quintptr pid = index.internalId();
  if (pid == 0) return index.row() < static_cast<int>(topGroups_.size()) ? topGroups_[index.row()] : -1;
  const Group& p = groups_[pid - 1];
  if (p.level + 1 >= groupDepth()) return -1;
  return index.row() < static_cast<int>(p.children.size()) ? p.children[index.row()] : -1;
}

// Gives -1 for group rows, for invalid indexes and for indexes of another model.
int GridModel::sourceRow(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return -1;
  if (groupColumns_.empty()) return index.row() < static_cast<int>(rows_.size()) ? rows_[index.row()] : -1;
  const quintptr pid = index.internalId();
  if (pid == 0) return -1;
  const Group& p = groups_[pid - 1];
  if (p.level + 1 < groupDepth()) return -1;
  // Rows of a leaf group are numbered from its start: in a group over positions [5, 9), row 2 is
  // rows_[7].
  const int pos = p.first + index.row();
  return pos < p.last ? rows_[pos] : -1;
}

bool GridModel::isGroup(const QModelIndex& index) const { return groupOf(index) >= 0; }

// The inverse of sourceRow. A row that is filtered out or out of range gives an invalid index.
QModelIndex GridModel::indexOfSourceRow(int sourceRow, int column) const {
  if (sourceRow < 0 || sourceRow >= static_cast<int>(position_.size())) return {};
  const int pos = position_[sourceRow];
  if (pos < 0) return {};
  if (groupColumns_.empty()) return createIndex(pos, column, quintptr(0));
  // Finds the first leaf that begins after pos; the one before it holds the row. With leaves
  // starting at 0, 4 and 9, pos 5 lands in the second, at row 1. Stepping back is possible because
  // the first leaf starts at 0.
  auto it = std::upper_bound(leafGroups_.begin(), leafGroups_.end(), pos,
                             [this](int p, int g) { return p < groups_[g].first; });
  const int g = *(it - 1);
  return createIndex(pos - groups_[g].first, column, quintptr(g + 1));
}

QModelIndex GridModel::groupIndex(int group) const {
  const Group& g = groups_.at(group);
  // A top-level group has parent -1, which becomes id 0.
  return createIndex(g.row, 0, quintptr(g.parent + 1));
}

// Names a group by the values on the way down to it, outermost first. Group numbers change with
// each rebuild, while this path stays the same as long as the values do.
QString GridModel::groupPath(int group) const {
  QStringList parts;
  for (int g = group; g >= 0; g = groups_[g].parent) {
    const int column = groupColumns_[groups_[g].level];
    parts.prepend(valueKey(keyKindOf(columns_[column].kind), cachedValue(rows_[groups_[g].first], column)));
  }
  return parts.join(QChar(0x1F));
}

// The first row can speak for the group, as all its rows share the rank. The count takes in the
// rows of nested groups as well.
QString GridModel::groupText(int group) const {
  const Group& g = groups_.at(group);
  const int column = groupColumns_[g.level];
  QString text;
  if (groupCaption_) text = caption(column) + QStringLiteral(": ");
  text += valueText(column, cachedValue(rows_[g.first], column));
  if (groupCount_) text += QStringLiteral(" (%1)").arg(g.last - g.first);
  return text;
}

// Takes one flag per source row and joins neighbouring marked rows into a single range, so a large
// selection needs few ranges. Rows beyond the end of marked count as unmarked.
QItemSelection GridModel::selectionOf(const std::vector<char>& marked) const {
  QItemSelection selection;
  const int lastColumn = columnCount() - 1;
  if (lastColumn < 0) return selection;
  auto runs = [&](int first, int last, quintptr id) {
    for (int p = first; p < last;) {
      const int r = rows_[p];
      if (r >= static_cast<int>(marked.size()) || !marked[r]) {
        ++p;
        continue;
      }
      int q = p + 1;
      while (q < last && rows_[q] < static_cast<int>(marked.size()) && marked[rows_[q]]) ++q;
      // Row numbers in an index are relative to the parent, hence the subtraction of first.
      selection.append(QItemSelectionRange(createIndex(p - first, 0, id), createIndex(q - 1 - first, lastColumn, id)));
      p = q;
    }
  };
  if (groupColumns_.empty()) {
    runs(0, static_cast<int>(rows_.size()), 0);
  } else {
    // A selection range must lie under one parent, so a run ends at the border of its leaf group.
    for (int g : leafGroups_) runs(groups_[g].first, groups_[g].last, quintptr(g + 1));
  }
  return selection;
}

// ---- QAbstractItemModel

QModelIndex GridModel::index(int row, int column, const QModelIndex& parent) const {
  // The bounds come from rowCount, so an index made here points to an existing group or row.
  if (row < 0 || column < 0 || column >= columnCount() || row >= rowCount(parent)) return {};
  if (!parent.isValid()) return createIndex(row, column, quintptr(0));
  const int g = groupOf(parent);
  if (g < 0) return {};
  return createIndex(row, column, quintptr(g + 1));
}

QModelIndex GridModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || groupColumns_.empty()) return {};
  const quintptr pid = child.internalId();
  if (pid == 0) return {};
  return groupIndex(static_cast<int>(pid - 1));
}

int GridModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid())
    return static_cast<int>(groupColumns_.empty() ? rows_.size() : topGroups_.size());
  // By Qt's custom only the cells of column 0 have children.
  if (parent.column() != 0) return 0;
  const int g = groupOf(parent);
  if (g < 0) return 0;
  const Group& group = groups_[g];
  // An inner group counts its subgroups, a leaf its data rows.
  return group.level + 1 < groupDepth() ? static_cast<int>(group.children.size()) : group.last - group.first;
}

int GridModel::columnCount(const QModelIndex&) const { return static_cast<int>(columns_.size()); }

bool GridModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return rowCount() > 0;
  // Groups are never empty, so being one is enough to have children.
  return parent.column() == 0 && groupOf(parent) >= 0;
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Lets the view skip asking data rows about children.
  if (!isGroup(index)) f |= Qt::ItemNeverHasChildren;
  return f;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int group = groupOf(index);
  if (group >= 0) {
    if (role == GroupRole) return true;
    if (role == SourceRowRole) return -1;
    // The caption of a group row lives in column 0 alone; its other cells stay empty.
    if (role == Qt::DisplayRole && index.column() == 0) return groupText(group);
    return {};
  }
  const int r = sourceRow(index);
  if (r < 0) return {};
  const Column& col = columns_[index.column()];
  switch (role) {
    case Qt::DisplayRole:
      // The box itself comes from CheckStateRole, so no text is drawn beside it.
      if (col.format.display == Display::CheckBox) return {};
      return cellText(r, index.column());
    case Qt::EditRole:
    case ValueRole:
      return value(r, index.column());
    case SourceRowRole:
      return r;
    case GroupRole:
      return false;
    case Qt::TextAlignmentRole:
      // CellDelegate moves a box to the left edge only for left alignment; this value keeps it
      // centred.
      if (col.format.display == Display::CheckBox) return int(Qt::AlignCenter);
      if (col.format.display == Display::Money ||
          (isNumericKind(col.kind) && col.format.display == Display::Default))
        return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::CheckStateRole:
      if (col.format.display != Display::CheckBox) return {};
      return isChecked(value(r, index.column())) ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
      // The tooltip gives the whole text with its line breaks, which the cell itself shows as
      // blanks for a memo.
      if (col.format.display == Display::Memo || col.format.display == Display::Hyperlink) {
        const QVariant v = value(r, index.column());
        if (!db::isNull(v) && !v.toString().isEmpty()) return v.toString();
      }
      return {};
    case Qt::ForegroundRole:
      if (col.format.display == Display::Hyperlink) return QColor(0, 0, 0xCC);
      return {};
    case Qt::FontRole:
      if (col.format.display == Display::Hyperlink) {
        QFont f;
        // Only the underline is set, so Qt's delegate takes family and size from the view's font.
        f.setUnderline(true);
        return f;
      }
      return {};
    default:
      return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  // The tooltip repeats the caption, which helps when a narrow column cuts it off.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return caption(section);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

}  // namespace grid
