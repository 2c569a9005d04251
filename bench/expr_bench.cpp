// The calculator on a typical template expression: a field, a function of two arguments and a
// comparison, evaluated a million times on one core. Prints evaluations per second.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <cstdio>

#include "platform/expr/evaluator.h"

namespace {

// One record in memory, so that the figure is the calculator's own.
class Record : public expr::Dataset {
 public:
  bool isOpen() const override { return true; }
  void first() override {}
  void next() override { eof_ = true; }
  bool eof() const override { return eof_; }
  int bookmark() const override { return 1; }
  void gotoBookmark(int) override {}
  bool hasField(const QString& name) const override { return fields_.contains(name.toUpper()); }
  expr::Value field(const QString& name) const override {
    const auto it = fields_.constFind(name);
    if (it != fields_.constEnd()) return *it;
    return fields_.value(name.toUpper());
  }
  QHash<QString, expr::Value> fields_;
  bool eof_ = false;
};

void measure(expr::Evaluator& ev, const QString& text, int n) {
  const expr::Value first = ev.calc(text);
  QElapsedTimer t;
  t.start();
  qint64 hits = 0;
  for (int i = 0; i < n; ++i) hits += ev.calc(text).type() == first.type();
  const double s = t.nsecsElapsed() / 1e9;
  std::printf("%-60s %10.0f evaluations/s  (%d in %.3f s, %s)\n", qPrintable(text), n / s, n, s,
              qPrintable(expr::textOf(first)));
  if (hits != n) std::printf("  unexpected result type\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Record rec;
  rec.fields_.insert("PRICE", expr::Value::number(1850000.5));
  rec.fields_.insert("NAME", expr::Value::text("Лада Нива 4x4"));
  expr::DatasetRegistry reg;
  reg.add("dmMain", "selected", &rec);
  expr::Evaluator ev(&reg, "dmMain");
  ev.setVariable("limit", "1000000");

  const int n = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  measure(ev, "MAX(selected.\"PRICE\", 1000) > 1500", n);
  measure(ev, "IF(selected.\"PRICE\" > limit, COPY(selected.\"NAME\", 1, 4), 'нет')", n);
  measure(ev, "[selected.\"NAME\"]", n);
  return 0;
}
