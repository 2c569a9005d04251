#include "platform/report/designer_data.h"

#include <QRegularExpression>

namespace report {

namespace {

// A dataset with no records whose every field is Null.
class NoRecords : public expr::Dataset {
 public:
  bool isOpen() const override { return true; }
  void first() override {}
  void next() override {}
  bool eof() const override { return true; }
  int bookmark() const override { return 0; }
  void gotoBookmark(int) override {}
  bool hasField(const QString&) const override { return true; }
  expr::Value field(const QString&) const override { return {}; }
};

void referencesIn(const QString& text, QStringList& out) {
  if (!text.contains(u'"')) return;
  static const QRegularExpression quoted(QStringLiteral("'[^']*'"));
  static const QRegularExpression ref(QStringLiteral("(?<![A-Za-z0-9_.])([A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)?)\\.\""));
  QString bare = text;
  bare.replace(quoted, QStringLiteral("''"));
  for (auto it = ref.globalMatch(bare); it.hasNext();) {
    const QString name = it.next().captured(1);
    if (!out.contains(name, Qt::CaseInsensitive)) out << name;
  }
}

// The owner and the name a reference looks the dataset up by.
std::pair<QString, QString> split(const QString& reference, const QString& owner) {
  const qsizetype dot = reference.indexOf(u'.');
  if (dot < 0) return {owner, reference};
  return {reference.left(dot), reference.mid(dot + 1)};
}

}  // namespace

QStringList datasetReferences(const Layout& layout, const Environment& env, const PrepareOptions& options) {
  QStringList out;
  auto add = [&out](const QString& name) {
    if (!name.trimmed().isEmpty() && !out.contains(name.trimmed(), Qt::CaseInsensitive)) out << name.trimmed();
  };
  add(options.perRecordDataset);
  for (const Band& b : layout.bands) {
    add(b.dataset);
    referencesIn(b.condition, out);
    for (const ReportObject& o : b.objects) referencesIn(o.text, out);
  }
  for (const Variable& v : layout.variables) referencesIn(v.expression, out);
  for (const Variable& v : env.variables) referencesIn(v.expression, out);
  return out;
}

std::unique_ptr<PreviewData> previewData(const Layout& layout, const Environment& env, const PrepareOptions& options,
                                         const std::function<void()>& openData) {
  auto data = std::make_unique<PreviewData>();
  const QStringList refs = datasetReferences(layout, env, options);
  auto find = [&](const QString& ref) -> expr::Dataset* {
    if (!env.datasets) return nullptr;
    const auto [owner, name] = split(ref, env.owner);
    return env.datasets->find(owner, name);
  };
  auto missing = [&] {
    QStringList out;
    for (const QString& r : refs)
      if (expr::Dataset* ds = find(r); !ds || !ds->isOpen()) out << r;
    return out;
  };
  QStringList absent = missing();
  QString reason;
  if (!absent.isEmpty() && openData) {
    try {
      openData();
    } catch (const std::exception& e) {
      reason = QString::fromUtf8(e.what()).trimmed();
    }
    absent = missing();
  }
  if (env.datasets) data->registry = *env.datasets;
  data->environment = env;
  data->environment.datasets = &data->registry;
  data->options = options;
  if (absent.isEmpty()) return data;

  bool unknown = false, closed = false;
  for (const QString& r : absent) {
    (find(r) ? closed : unknown) = true;
    const auto [owner, name] = split(r, env.owner);
    data->standIns.push_back(std::make_unique<NoRecords>());
    data->registry.add(owner, name, data->standIns.back().get());
    if (r.compare(options.perRecordDataset, Qt::CaseInsensitive) == 0) data->options.perRecordDataset.clear();
  }
  if (reason.isEmpty()) {
    if (closed && unknown) reason = QStringLiteral("не найдены или закрыты");
    else if (closed) reason = absent.size() > 1 ? QStringLiteral("закрыты") : QStringLiteral("закрыт");
    else reason = absent.size() > 1 ? QStringLiteral("не найдены") : QStringLiteral("не найден");
  }
  data->note = (absent.size() > 1 ? QStringLiteral("Нет данных: наборы данных %1 - %2. ") : QStringLiteral("Нет данных: набор данных %1 - %2. "))
                   .arg(absent.join(QStringLiteral(", ")), reason) +
               QStringLiteral("Полосы данных показаны пустыми.");
  return data;
}

}  // namespace report
