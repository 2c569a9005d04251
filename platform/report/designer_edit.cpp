#include "platform/report/designer_edit.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace report {

namespace {

constexpr size_t kMaxSteps = 500;

// Places keep hundredths of a millimetre: sums of steps stay tidy in the file.
double tidy(double mm) { return std::round(mm * 100) / 100; }

}  // namespace

DesignSelection DesignSelection::ofObjects(std::vector<ObjectRef> objects) {
  DesignSelection s;
  if (objects.empty()) return s;
  s.kind = Kind::Objects;
  s.band = objects.front().band;
  s.objects = std::move(objects);
  return s;
}

const QString& LayoutEditor::mimeType() {
  static const QString type = QStringLiteral("application/x-dilerix-report-objects");
  return type;
}

QString LayoutEditor::freeName(const Layout& l, const QString& stem) {
  for (int i = 1;; ++i) {
    const QString name = stem + QString::number(i);
    bool used = false;
    for (const Band& b : l.bands) {
      used = used || b.name.compare(name, Qt::CaseInsensitive) == 0;
      for (const ReportObject& o : b.objects) used = used || o.name.compare(name, Qt::CaseInsensitive) == 0;
    }
    if (!used) return name;
  }
}

LayoutEditor::LayoutEditor(Layout& layout, QObject* parent) : QObject(parent), layout_(layout), saved_(layout) {}

void LayoutEditor::setSelection(DesignSelection s, bool always) {
  // what no longer exists cannot stay chosen
  const int bands = static_cast<int>(layout_.bands.size());
  std::erase_if(s.objects, [&](const ObjectRef& r) {
    return r.band < 0 || r.band >= bands || r.index < 0 || r.index >= static_cast<int>(layout_.bands[r.band].objects.size());
  });
  if (s.kind == DesignSelection::Kind::Objects && s.objects.empty()) s.kind = DesignSelection::Kind::Band;
  if (s.band >= bands) s.band = bands - 1;
  if (s.kind == DesignSelection::Kind::Band && s.band < 0) s.kind = DesignSelection::Kind::Page;
  if (s.kind == DesignSelection::Kind::Variable && (s.variable < 0 || s.variable >= layout_.variables.size()))
    s = DesignSelection::variables();
  if (s.kind != DesignSelection::Kind::Objects) s.objects.clear();
  if (s == selection_ && !always) return;
  selection_ = std::move(s);
  mergeKey_.clear();
  emit selectionChanged();
}

void LayoutEditor::select(DesignSelection s) { setSelection(std::move(s)); }

int LayoutEditor::currentBand() const {
  if (selection_.kind == DesignSelection::Kind::Band || selection_.kind == DesignSelection::Kind::Objects) return selection_.band;
  return -1;
}

bool LayoutEditor::isSelected(ObjectRef r) const {
  return std::find(selection_.objects.begin(), selection_.objects.end(), r) != selection_.objects.end();
}

ReportObject* LayoutEditor::object(ObjectRef r) {
  if (r.band < 0 || r.band >= static_cast<int>(layout_.bands.size())) return nullptr;
  auto& objects = layout_.bands[r.band].objects;
  if (r.index < 0 || r.index >= static_cast<int>(objects.size())) return nullptr;
  return &objects[r.index];
}

void LayoutEditor::checkpoint(const QString& mergeKey) {
  if (!mergeKey.isEmpty() && mergeKey == mergeKey_ && !undo_.empty()) return;
  undo_.push_back({layout_, selection_});
  if (undo_.size() > kMaxSteps) undo_.erase(undo_.begin());
  redo_.clear();
  mergeKey_ = mergeKey;
}

void LayoutEditor::dropCheckpoint() {
  if (undo_.empty()) return;
  undo_.pop_back();
  mergeKey_.clear();
}

void LayoutEditor::commit() { emit changed(); }

void LayoutEditor::restore(Step& from, std::vector<Step>& to) {
  to.push_back({layout_, selection_});
  layout_ = std::move(from.layout);
  DesignSelection s = std::move(from.selection);
  mergeKey_.clear();
  setSelection(std::move(s), true);  // told afresh: the same indices may mean other items now
  emit changed();
}

void LayoutEditor::undo() {
  if (undo_.empty()) return;
  Step s = std::move(undo_.back());
  undo_.pop_back();
  restore(s, redo_);
}

void LayoutEditor::redo() {
  if (redo_.empty()) return;
  Step s = std::move(redo_.back());
  redo_.pop_back();
  restore(s, undo_);
}

void LayoutEditor::reset() {
  undo_.clear();
  redo_.clear();
  mergeKey_.clear();
  saved_ = layout_;
  selection_ = {};
  emit selectionChanged();
  emit changed();
}

void LayoutEditor::markSaved() { saved_ = layout_; }

double LayoutEditor::snap(double mm) const {
  if (!options.snap || options.grid <= 0) return tidy(mm);
  return tidy(std::round(mm / options.grid) * options.grid);
}

void LayoutEditor::moveSelection(double dx, double dy) {
  if (selection_.objects.empty()) return;
  checkpoint();
  for (const ObjectRef& r : selection_.objects)
    if (ReportObject* o = object(r)) o->rect.moveTopLeft(QPointF(tidy(o->rect.left() + dx), tidy(o->rect.top() + dy)));
  commit();
}

void LayoutEditor::resizeSelection(double dw, double dh) {
  if (selection_.objects.empty()) return;
  checkpoint();
  for (const ObjectRef& r : selection_.objects)
    if (ReportObject* o = object(r)) {
      const bool line = o->kind == ObjectKind::Line;
      o->rect.setWidth(line ? tidy(o->rect.width() + dw) : std::max(0.0, tidy(o->rect.width() + dw)));
      o->rect.setHeight(line ? tidy(o->rect.height() + dh) : std::max(0.0, tidy(o->rect.height() + dh)));
    }
  commit();
}

void LayoutEditor::align(Alignment a) {
  if (selection_.objects.size() < 2) return;
  const ReportObject* first = object(selection_.objects.front());
  if (!first) return;
  const QRectF base = first->rect.normalized();
  checkpoint();
  for (size_t i = 1; i < selection_.objects.size(); ++i) {
    ReportObject* o = object(selection_.objects[i]);
    if (!o) continue;
    QRectF& r = o->rect;
    const QRectF n = r.normalized();
    // normalized: a line drawn right to left is aligned by the edges it shows
    double dx = 0, dy = 0;
    switch (a) {
      case Alignment::Left: dx = base.left() - n.left(); break;
      case Alignment::Right: dx = base.right() - n.right(); break;
      case Alignment::Top: dy = base.top() - n.top(); break;
      case Alignment::Bottom: dy = base.bottom() - n.bottom(); break;
      case Alignment::HCenter: dx = base.center().x() - n.center().x(); break;
      case Alignment::VCenter: dy = base.center().y() - n.center().y(); break;
      case Alignment::SameWidth: r.setWidth(r.width() < 0 ? -base.width() : base.width()); break;
      case Alignment::SameHeight: r.setHeight(r.height() < 0 ? -base.height() : base.height()); break;
    }
    r.moveTopLeft(QPointF(tidy(r.left() + dx), tidy(r.top() + dy)));
  }
  commit();
}

void LayoutEditor::deleteSelection() {
  const DesignSelection s = selection_;
  switch (s.kind) {
    case DesignSelection::Kind::Objects: {
      checkpoint();
      std::vector<ObjectRef> refs = s.objects;
      std::sort(refs.rbegin(), refs.rend());
      for (const ObjectRef& r : refs)
        if (object(r)) layout_.bands[r.band].objects.erase(layout_.bands[r.band].objects.begin() + r.index);
      setSelection(DesignSelection::ofBand(s.band));
      break;
    }
    case DesignSelection::Kind::Band:
      if (s.band < 0 || s.band >= static_cast<int>(layout_.bands.size())) return;
      checkpoint();
      layout_.bands.erase(layout_.bands.begin() + s.band);
      setSelection(DesignSelection::ofBand(std::min(s.band, static_cast<int>(layout_.bands.size()) - 1)));
      break;
    case DesignSelection::Kind::Variable:
      if (s.variable < 0 || s.variable >= layout_.variables.size()) return;
      checkpoint();
      layout_.variables.removeAt(s.variable);
      setSelection(DesignSelection::variables());
      break;
    default: return;
  }
  commit();
}

QByteArray LayoutEditor::copySelection() const {
  if (selection_.objects.empty()) return {};
  // each source band with the objects copied from it, in the order they were chosen
  Layout out;
  out.page = layout_.page;
  std::map<int, size_t> bandAt;
  for (const ObjectRef& r : selection_.objects) {
    if (r.band < 0 || r.band >= static_cast<int>(layout_.bands.size())) continue;
    const Band& source = layout_.bands[r.band];
    if (r.index < 0 || r.index >= static_cast<int>(source.objects.size())) continue;
    auto [it, added] = bandAt.try_emplace(r.band, out.bands.size());
    if (added) {
      Band b = source;
      b.objects.clear();
      out.bands.push_back(std::move(b));
    }
    out.bands[it->second].objects.push_back(source.objects[r.index]);
  }
  return layoutToXml(out);
}

void LayoutEditor::paste(const QByteArray& copied) {
  if (copied.isEmpty()) return;
  Layout in;
  try {
    in = layoutFromXml(copied);
  } catch (const Error&) {
    return;  // not objects of ours
  }
  if (in.bands.empty()) return;
  const int current = currentBand();
  auto targetOf = [&](const Band& source) {
    if (in.bands.size() > 1)
      for (int b = 0; b < static_cast<int>(layout_.bands.size()); ++b)
        if (layout_.bands[b].name.compare(source.name, Qt::CaseInsensitive) == 0) return b;
    return current;
  };
  for (const Band& source : in.bands)
    if (targetOf(source) < 0) throw Error(QStringLiteral("Выберите полосу, в которую вставляются объекты"));
  checkpoint();
  static const QRegularExpression digits(QStringLiteral("\\d+$"));
  const double step = options.snap && options.grid > 0 ? options.grid : 1;
  std::vector<ObjectRef> pasted;
  const double width = layout_.page.width - layout_.page.left - layout_.page.right;
  for (const Band& source : in.bands) {
    if (source.objects.empty()) continue;
    const int target = targetOf(source);
    Band& into = layout_.bands[target];
    auto& objects = into.objects;
    // The copies keep their places among themselves and land inside the band: moved up (never
    // above its top) where they would reach below it, the band made higher where they are
    // higher than it, and sideways likewise within the page. Outside its band an object would
    // still print, over the bands around it.
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const ReportObject& o : source.objects) {
      const QRectF r = o.rect.normalized();
      left = std::min(left, r.left());
      top = std::min(top, r.top());
      right = std::max(right, r.right());
      bottom = std::max(bottom, r.bottom());
    }
    auto inside = [](double from, double to, double room) {
      if (from < 0) return -from;
      if (to > room) return -std::min(to - room, from);
      return 0.0;
    };
    double dx = inside(left, right, width);
    double dy = inside(top, bottom, into.height);
    auto placed = [&](const QRectF& r) { return QRectF(QPointF(tidy(r.left() + dx), tidy(r.top() + dy)), r.size()); };
    // a copy over an object of the band is shifted by a step, so that both show
    bool over = false;
    for (const ReportObject& o : source.objects)
      for (const ReportObject& existing : objects) over = over || existing.rect == placed(o.rect);
    if (over) {
      // down and to the right where the band has room, else the other way
      auto aside = [step](double from, double to, double room) {
        if (to + step <= room) return step;
        return from - step >= 0 ? -step : 0.0;
      };
      dx += aside(left + dx, right + dx, width);
      const double down = aside(top + dy, bottom + dy, into.height);
      dy += down != 0 ? down : step;
    }
    if (bottom + dy > into.height) into.height = tidy(bottom + dy);
    for (ReportObject o : source.objects) {
      o.rect = placed(o.rect);
      QString stem = o.name;
      stem.remove(digits);
      if (stem.isEmpty()) stem = QStringLiteral("Memo");
      o.name = freeName(layout_, stem);
      objects.push_back(std::move(o));
      pasted.push_back({target, static_cast<int>(objects.size()) - 1});
    }
  }
  DesignSelection s = DesignSelection::ofObjects(std::move(pasted));
  s.band = current >= 0 ? current : s.band;
  setSelection(std::move(s));
  commit();
}

ObjectRef LayoutEditor::addObject(int band, ObjectKind kind, const QRectF& rect) {
  if (band < 0 || band >= static_cast<int>(layout_.bands.size()))
    throw Error(QStringLiteral("Выберите полосу, на которую добавляется объект"));
  static const char* stems[] = {"Memo", "Picture", "Line", "Shape", "CheckBox", "Barcode"};
  ReportObject o;
  o.kind = kind;
  o.name = freeName(layout_, QLatin1String(stems[static_cast<int>(kind)]));
  o.rect = rect;
  if (kind == ObjectKind::CheckBox) o.frame = FrameAll;
  checkpoint();
  auto& objects = layout_.bands[band].objects;
  objects.push_back(std::move(o));
  const ObjectRef r{band, static_cast<int>(objects.size()) - 1};
  setSelection(DesignSelection::ofObjects({r}));
  commit();
  return r;
}

int LayoutEditor::addBand(BandType type) {
  Band b;
  b.type = type;
  b.name = freeName(layout_, bandTypeName(type));
  if (type == BandType::MasterData || type == BandType::DetailData) b.height = 6;
  // after the chosen band, or at the end
  int at = static_cast<int>(layout_.bands.size());
  const int current = currentBand();
  if (current >= 0) at = current + 1;
  checkpoint();
  layout_.bands.insert(layout_.bands.begin() + at, std::move(b));
  setSelection(DesignSelection::ofBand(at));
  commit();
  return at;
}

void LayoutEditor::addVariable() {
  checkpoint();
  layout_.variables.append(Variable{QStringLiteral("var%1").arg(layout_.variables.size() + 1), QString()});
  setSelection(DesignSelection::ofVariable(static_cast<int>(layout_.variables.size()) - 1));
  commit();
}

void LayoutEditor::moveCurrent(int delta) {
  const DesignSelection s = selection_;
  auto fits = [delta](int i, int count) { return i >= 0 && i < count && i + delta >= 0 && i + delta < count; };
  if (s.kind == DesignSelection::Kind::Band && fits(s.band, static_cast<int>(layout_.bands.size()))) {
    checkpoint();
    std::swap(layout_.bands[s.band], layout_.bands[s.band + delta]);
    setSelection(DesignSelection::ofBand(s.band + delta));
  } else if (s.kind == DesignSelection::Kind::Objects && s.objects.size() == 1 &&
             fits(s.objects[0].index, static_cast<int>(layout_.bands[s.objects[0].band].objects.size()))) {
    const ObjectRef r = s.objects[0];
    checkpoint();
    auto& objects = layout_.bands[r.band].objects;
    std::swap(objects[r.index], objects[r.index + delta]);
    setSelection(DesignSelection::ofObjects({{r.band, r.index + delta}}));
  } else if (s.kind == DesignSelection::Kind::Variable && fits(s.variable, static_cast<int>(layout_.variables.size()))) {
    checkpoint();
    layout_.variables.swapItemsAt(s.variable, s.variable + delta);
    setSelection(DesignSelection::ofVariable(s.variable + delta));
  } else {
    return;
  }
  commit();
}

}  // namespace report
