// The report designer driven as a user drives it: mouse and keys on its drawing surface, its
// palette and its toolbars, the property form, undo back to the file it opened, and the
// preview over a real database.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

#include "platform/expr/datasets.h"
#include "platform/report/designer.h"
#include "platform/report/designer_data.h"
#include "platform/report/designer_properties.h"
#include "platform/report/designer_surface.h"
#include "platform/report/engine.h"
#include "platform/report/preview.h"
#include "tests/platform/report_layouts.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_db.h"

using report::Band;
using report::BandType;
using report::DesignSelection;
using report::ObjectKind;
using report::ObjectRef;
using report::ReportObject;

namespace {

ReportObject text(const QString& name, const QString& memo, QRectF rect) {
  ReportObject o;
  o.name = name;
  o.text = memo;
  o.rect = rect;
  return o;
}

using report_layouts::band;

// A list's layout: captions in the page header, fields in the data band, an empty summary.
report::Layout listLayout() {
  report::Layout l;
  l.bands = {band(BandType::PageHeader, "Header", 10,
                  {text("H1", "Марка", {0, 0, 30, 6}), text("H2", "Модель", {40, 2, 30, 6}), text("H3", "Цена", {80, 1, 25, 6})}),
             band(BandType::MasterData, "Data", 8, {text("D1", "[cars.\"MAKE\"]", {0, 0, 30, 6}), text("D2", "[cars.\"NAME\"]", {40, 0, 30, 6})},
                  "cars"),
             band(BandType::ReportSummary, "Summary", 10)};
  return l;
}

QStringList texts(const report::PreparedReport& r) {
  QStringList out;
  for (const auto& p : r.pages)
    for (const ReportObject& o : p.objects)
      if (o.kind == ObjectKind::Text) out << o.text;
  return out;
}

// Types a text as key presses with their characters (QTest's own typing knows Latin only).
void type(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

bool onGrid(double mm, double grid) { return std::abs(mm / grid - std::round(mm / grid)) < 1e-6; }

// The designer on a report, shown and active, with a wide drawing surface and a 1 mm grid that
// snaps.
class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::qtApp();
    r_.layout = listLayout();
    report::DesignOptions options;
    options.grid = 1;
    report::Designer::setOptionsStore([options] { return options; }, [](const report::DesignOptions&) {});
    report::Designer::setDialogs({[](QWidget*) { return QString(); }, [this](QWidget*) { return savedTo_; }, [](QWidget*) { return 0; },
                                  [](QWidget*, const QString& text) { ADD_FAILURE() << text.toStdString(); },
                                  [](QDialog& d) { return d.exec() == QDialog::Accepted; }});
  }

  report::Designer& open(report::Report& r, double zoom = 100) {
    d_ = std::make_unique<report::Designer>(r);
    d_->show();
    d_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(d_.get()));
    testing_support::pumpFor(30);  // the first look's zoom
    d_->setWindowState(Qt::WindowNoState);
    d_->resize(1500, 950);
    d_->findChild<QSplitter*>("spDesigner")->setSizes({200, 1000, 300});
    testing_support::pumpFor(30);
    surface()->setZoom(zoom);
    surface()->setFocus();
    return *d_;
  }

  report::DesignSurface* surface() { return d_->surface(); }
  QWidget* viewport() { return surface()->viewport(); }
  report::Layout& layout() { return d_->editor().layout(); }
  const ReportObject& object(int b, int i) { return layout().bands.at(b).objects.at(i); }
  std::vector<ObjectRef> selected() { return d_->editor().selection().objects; }
  QPoint at(int b, QPointF mm) { return surface()->toViewport(b, mm).toPoint(); }
  QPoint centre(int b, int i) {
    surface()->ensureVisible({b, i});
    return surface()->objectRect({b, i}).center().toPoint();
  }
  double k() { return (surface()->toViewport(0, {100, 0}).x() - surface()->toViewport(0, {0, 0}).x()) / 100; }

  void click(QPoint p, Qt::KeyboardModifiers mods = {}) { QTest::mouseClick(viewport(), Qt::LeftButton, mods, p); }
  void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    QTest::mousePress(viewport(), Qt::LeftButton, mods, from);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i < 4; ++i) QTest::mouseMove(viewport(), from + step * i);
    QTest::mouseMove(viewport(), to);
    QTest::mouseRelease(viewport(), Qt::LeftButton, mods, to);
  }
  void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(surface(), static_cast<Qt::Key>(k), mods); }
  QToolButton* button(const char* toolbar, const char* action) {
    auto* bar = d_->findChild<QToolBar*>(toolbar);
    auto* a = d_->findChild<QAction*>(action);
    return bar && a ? qobject_cast<QToolButton*>(bar->widgetForAction(a)) : nullptr;
  }

  QString savedTo_;
  report::Report r_;
  std::unique_ptr<report::Designer> d_;
};

}  // namespace

TEST_F(DesignerTest, SelectsByClickAndRubberBandMovesAndResizesOnTheGrid) {
  open(r_);

  click(centre(0, 0));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 0}}));
  EXPECT_EQ(d_->tree()->currentItem()->text(0), "Текст: H1 — Марка");
  EXPECT_EQ(d_->findChild<QDoubleSpinBox*>("edLeft")->value(), 0);
  click(centre(0, 1), Qt::ControlModifier);
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 0}, {0, 1}}));
  click(centre(0, 0), Qt::ShiftModifier);  // taken away again
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 1}}));
  click(at(0, {150, 8}));  // empty paper of the band: the band itself
  EXPECT_EQ(d_->editor().selection().kind, DesignSelection::Kind::Band);
  EXPECT_EQ(d_->editor().selection().band, 0);
  EXPECT_EQ(d_->findChild<QLineEdit*>("edName")->text(), "Header");

  // a rubber band from the empty right side over the second and third caption
  drag(at(0, {150, 9}), at(0, {35, 0.5}));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 1}, {0, 2}}));

  // both move together; the grabbed one lands on the grid, the other keeps its distance
  drag(centre(0, 1), centre(0, 1) + QPoint(qRound(10.3 * k()), qRound(0.3 * k())));
  EXPECT_EQ(object(0, 1).rect.topLeft(), QPointF(50, 2));
  EXPECT_EQ(object(0, 2).rect.topLeft(), QPointF(90, 1));
  EXPECT_EQ(object(0, 0).rect.topLeft(), QPointF(0, 0));

  // the right handle of the first caption widens it to the grid
  click(centre(0, 0));
  const QRectF h1 = surface()->objectRect({0, 0});
  drag(QPointF(h1.right(), h1.center().y()).toPoint(), QPointF(h1.right() + 5.2 * k(), h1.center().y()).toPoint());
  EXPECT_EQ(object(0, 0).rect, QRectF(0, 0, 35, 6));

  // the band's lower edge: its height
  const QRectF body = surface()->bandRect(0);
  const QPoint edge(static_cast<int>(body.right()) - 20, static_cast<int>(body.bottom()) + 2);
  drag(edge, edge + QPoint(0, qRound(4.2 * k())));
  EXPECT_EQ(layout().bands[0].height, 14);

  // keys: a grid step, a fine step, a size step
  click(centre(0, 0));
  key(Qt::Key_Right);
  EXPECT_DOUBLE_EQ(object(0, 0).rect.left(), 1);
  key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(object(0, 0).rect.left(), 1.1);
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(object(0, 0).rect.height(), 7);
  EXPECT_DOUBLE_EQ(d_->findChild<QDoubleSpinBox*>("edHeight")->value(), 7);  // the form follows

  // without the grid a drag goes where the mouse goes
  QToolButton* grid = button("tbArrange", "actSnap");
  ASSERT_NE(grid, nullptr);
  QTest::mouseClick(grid, Qt::LeftButton);
  EXPECT_FALSE(d_->editor().options.snap);
  drag(centre(0, 0), centre(0, 0) + QPoint(17, 0));
  EXPECT_FALSE(onGrid(object(0, 0).rect.left(), 1)) << object(0, 0).rect.left();
  EXPECT_NEAR(object(0, 0).rect.left(), 1.1 + 17.0 / k(), 0.2);
}

TEST_F(DesignerTest, AlignsThreeObjectsAndGivesThemOneWidth) {
  open(r_);
  // the data field first: the others follow it
  click(centre(1, 1));
  click(centre(0, 1), Qt::ControlModifier);
  click(centre(0, 2), Qt::ControlModifier);
  ASSERT_EQ(selected().size(), 3u);
  for (const char* name : {"actAlignLeft", "actSameWidth"}) {
    QToolButton* b = button("tbArrange", name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(object(0, 1).rect, QRectF(40, 2, 30, 6));
  EXPECT_EQ(object(0, 2).rect, QRectF(40, 1, 30, 6));
  QTest::mouseClick(button("tbArrange", "actAlignTop"), Qt::LeftButton);
  EXPECT_EQ(object(0, 1).rect.top(), 0);
  EXPECT_EQ(object(0, 2).rect.top(), 0);
  EXPECT_EQ(object(0, 0).rect, QRectF(0, 0, 30, 6));  // not chosen, not touched
  // the form shows what the three share; the widths are one now, the texts differ
  EXPECT_EQ(d_->findChild<QDoubleSpinBox*>("edWidth")->value(), 30);
  EXPECT_TRUE(d_->findChild<QPlainTextEdit*>("edText")->toPlainText().isEmpty());
  EXPECT_EQ(d_->findChild<QPlainTextEdit*>("edText")->placeholderText(), "(разные)");

  // one step back undoes one alignment
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(object(0, 1).rect.top(), 2);
  EXPECT_EQ(object(0, 1).rect.left(), 40);
}

TEST_F(DesignerTest, CopiesAndCutsObjectsIntoAnotherBand) {
  open(r_);
  click(centre(1, 0));
  click(centre(1, 1), Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  click(at(2, {150, 5}));  // the summary
  EXPECT_EQ(d_->editor().currentBand(), 2);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[2].objects.size(), 2u);
  EXPECT_EQ(object(2, 0).text, "[cars.\"MAKE\"]");
  EXPECT_EQ(object(2, 1).text, "[cars.\"NAME\"]");
  EXPECT_EQ(object(2, 0).rect, object(1, 0).rect);
  EXPECT_NE(object(2, 0).name, "D1");  // names stay unique
  EXPECT_NE(object(2, 1).name, object(2, 0).name);
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{2, 0}, {2, 1}}));
  EXPECT_EQ(layout().bands[1].objects.size(), 2u);

  // pasted once more into the same band: shifted by a grid step, so that both show
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[2].objects.size(), 4u);
  EXPECT_EQ(object(2, 2).rect, object(2, 0).rect.translated(1, 1));

  // cut from the header, pasted into the data band
  click(centre(0, 2));
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(layout().bands[0].objects.size(), 2u);
  click(at(1, {150, 4}));
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[1].objects.size(), 3u);
  EXPECT_EQ(object(1, 2).text, "Цена");
  EXPECT_EQ(object(1, 2).name, "H3");  // its name was free again

  // Del takes the chosen objects away
  key(Qt::Key_Delete);
  EXPECT_EQ(layout().bands[1].objects.size(), 2u);

  // a caption with its field, copied together: each copy goes back into its own band
  click(centre(0, 0));
  click(centre(1, 0), Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[0].objects.size(), 3u);
  ASSERT_EQ(layout().bands[1].objects.size(), 3u);
  EXPECT_EQ(object(0, 2).text, "Марка");
  EXPECT_EQ(object(1, 2).text, "[cars.\"MAKE\"]");
  EXPECT_EQ(object(0, 2).rect, object(0, 0).rect.translated(1, 1));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 2}, {1, 2}}));
  key(Qt::Key_Delete);

  // a drag with the top on another band moves the object into it
  drag(centre(1, 1), at(2, {45, 2}));
  EXPECT_EQ(layout().bands[1].objects.size(), 1u);
  ASSERT_EQ(layout().bands[2].objects.size(), 5u);
  EXPECT_EQ(object(2, 4).text, "[cars.\"NAME\"]");
  EXPECT_GE(object(2, 4).rect.top(), 0);
}

// A copy lands inside the band it is pasted into, whatever its place was in the band it came
// from: nothing prints below a band where the designer shows nothing.
TEST_F(DesignerTest, APasteLandsInsideTheBandAndALowerBandGrowsToIt) {
  r_.layout = report::loadLayout(QStringLiteral(DILERIX_CONTENT_DIR "/reps/Отчет АвтоВАЗ.frf"));
  open(r_, 80);
  ASSERT_EQ(layout().bands.size(), 5u);
  ASSERT_EQ(layout().bands[3].type, BandType::ReportSummary);
  ASSERT_EQ(layout().bands[3].height, 14);
  ASSERT_EQ(object(0, 2).rect, QRectF(0, 16, 277, 5));  // "Сформирован" at 16 mm of the 22 mm title

  click(centre(0, 2));
  key(Qt::Key_C, Qt::ControlModifier);
  click(at(3, {100, 10}));  // the summary's empty paper under its totals
  ASSERT_EQ(d_->editor().currentBand(), 3);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[3].objects.size(), 3u);
  EXPECT_EQ(object(3, 2).text, "Сформирован: [DATE]");
  EXPECT_EQ(object(3, 2).rect, QRectF(0, 9, 277, 5));  // up to the band's lower edge
  EXPECT_EQ(layout().bands[3].height, 14);
  EXPECT_LE(surface()->objectRect({3, 2}).bottom(), surface()->bandRect(3).bottom() + 0.5);
  // let go, it is found again with a click
  key(Qt::Key_Escape);
  ASSERT_TRUE(selected().empty());
  click(centre(3, 2));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{3, 2}}));
  // pasted once more: a step aside, still inside
  click(at(3, {100, 7}));
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[3].objects.size(), 4u);
  EXPECT_NE(object(3, 3).rect, object(3, 2).rect);
  EXPECT_LE(object(3, 3).rect.right(), 277);
  EXPECT_LE(object(3, 3).rect.bottom(), layout().bands[3].height);

  // the whole title, 21 mm high, into the 6 mm page footer: the footer grows to hold it, in
  // the same step
  click(centre(0, 0));
  click(centre(0, 1), Qt::ControlModifier);
  click(centre(0, 2), Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  click(surface()->captionRect(4).center().toPoint());
  ASSERT_EQ(d_->editor().currentBand(), 4);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(layout().bands[4].objects.size(), 4u);
  EXPECT_EQ(layout().bands[4].height, 21);
  EXPECT_EQ(object(4, 1).rect, QRectF(0, 0, 277, 8));
  EXPECT_EQ(object(4, 3).rect, QRectF(0, 16, 277, 5));
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(layout().bands[4].height, 6);
  EXPECT_EQ(layout().bands[4].objects.size(), 1u);
}

// A layout written elsewhere may hold an object below its band's lower edge; it prints there,
// so the designer shows it there, clear of the band that follows, and a click takes it.
TEST_F(DesignerTest, AnObjectBelowItsBandIsDrawnAndTakenByAClick) {
  ReportObject stamp = text("Stamp", "Сформирован", {0, 16, 120, 5});
  stamp.fillColor = QColor(255, 0, 0);
  r_.layout.bands = {band(BandType::ReportTitle, "Title", 10, {text("T1", "Отчет", {0, 0, 100, 8})}),
                     band(BandType::ReportSummary, "Summary", 14, {text("S1", "Итого", {0, 0, 100, 6}), stamp}),
                     band(BandType::PageFooter, "Footer", 6, {text("F1", "Страница", {0, 0, 100, 6})})};
  open(r_);

  const QRectF drawn = surface()->objectRect({1, 1});
  EXPECT_GT(drawn.top(), surface()->bandRect(1).bottom());  // below the edge, where it prints
  EXPECT_GE(surface()->captionRect(2).top(), drawn.bottom());  // the next band makes room for it
  EXPECT_NEAR(surface()->bandRect(1).height(), 14 * k(), 1);  // its own height stays
  const QImage shown = viewport()->grab().toImage();
  EXPECT_EQ(shown.pixelColor(QPointF(drawn.right() - 4, drawn.center().y()).toPoint()), QColor(255, 0, 0));

  click(centre(1, 1));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{1, 1}}));
  click(centre(2, 0));
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{2, 0}}));

  // dragged up into its band: the room below is no longer kept
  click(centre(1, 1));
  drag(centre(1, 1), centre(1, 1) - QPoint(0, qRound(8 * k())));
  EXPECT_EQ(object(1, 1).rect.top(), 8);
  EXPECT_NEAR(surface()->captionRect(2).top(), surface()->bandRect(1).bottom() + 2 * k(), 1);
}

TEST_F(DesignerTest, UndoReturnsToTheOpenedFileByteForByte) {
  QFile shipped(QStringLiteral(DILERIX_CONTENT_DIR "/reps/Реализация по исполнителям.frf"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray original = shipped.readAll();
  QTemporaryDir dir;
  const QString file = dir.filePath("Реализация.frf");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(original);
  }
  report::Report r;
  r.loadFromFile(file);
  const report::Layout loaded = r.layout;
  open(r, 80);
  EXPECT_FALSE(d_->modified());

  // two captions of the page header moved, one resized, one deleted, a field pasted, a text typed
  click(centre(1, 1));
  click(centre(1, 2), Qt::ControlModifier);
  drag(centre(1, 1), centre(1, 1) + QPoint(30, 0));
  key(Qt::Key_Right);
  key(Qt::Key_Down, Qt::ShiftModifier);
  click(centre(1, 6));
  key(Qt::Key_Delete);
  click(centre(3, 0));
  key(Qt::Key_C, Qt::ControlModifier);
  click(surface()->captionRect(4).center().toPoint());
  key(Qt::Key_V, Qt::ControlModifier);
  click(centre(0, 0));
  auto* edit = d_->findChild<QPlainTextEdit*>("edText");
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
  type(edit, " за год");
  EXPECT_EQ(layout().bands[0].objects[0].text, "Реализация по исполнителям за год");
  EXPECT_TRUE(d_->modified());
  EXPECT_TRUE(d_->windowTitle().endsWith('*'));
  const report::Layout changed = layout();

  surface()->setFocus();
  int steps = 0;
  while (d_->editor().canUndo() && steps < 100) {
    key(Qt::Key_Z, Qt::ControlModifier);
    ++steps;
  }
  EXPECT_EQ(steps, 6) << "one step per change, the typed text one step";
  EXPECT_EQ(layout(), loaded);
  EXPECT_FALSE(d_->modified());
  key(Qt::Key_S, Qt::ControlModifier);
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), original);

  // and forward again to the changed layout, which saves and reads back as it is
  while (d_->editor().canRedo()) key(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(layout(), changed);
  key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(report::loadLayout(file), changed);
  EXPECT_FALSE(d_->modified());
}

// The column a dealership adds most: a caption over a field, drawn from the palette and typed in
// place, seen at once in the preview over the database.
class DesignerOverDb : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    cars_.setSql(
        "select cast('ВАЗ' as varchar(20)) as MAKE, cast('Нива' as varchar(20)) as NAME, "
        "cast(450000.5 as double precision) as PRICE from rdb$database "
        "union all select 'ГАЗ', 'Волга', 300000 from rdb$database");
    registry_.add("dmMain", "cars", &carsDs_);
    r_.environment.datasets = &registry_;
    r_.environment.owner = "dmMain";
  }

  testing_support::TestDatabase db_;
  db::Query cars_{db_.connection()};
  expr::QueryDataset carsDs_{cars_};
  expr::DatasetRegistry registry_;
};

TEST_F(DesignerOverDb, AColumnDrawnFromThePaletteShowsInThePreview) {
  // the dataset is closed: the designer asks its caller to open it
  int opened = 0;
  open(r_);
  d_->openData = [&] {
    ++opened;
    cars_.open();
  };
  for (auto [bandIndex, typed] : {std::pair{0, QString("Цена, руб.")}, std::pair{1, QString("[cars.\"PRICE\"]")}}) {
    QToolButton* tool = button("tbPalette", "actToolText");
    ASSERT_NE(tool, nullptr);
    QTest::mouseClick(tool, Qt::LeftButton);
    drag(at(bandIndex, {110, 0}), at(bandIndex, {140, 6}));
    QPlainTextEdit* inPlace = surface()->textEditor();
    ASSERT_NE(inPlace, nullptr) << "a new text is typed in place";
    ASSERT_TRUE(inPlace->hasFocus());
    type(inPlace, typed);
    QTest::keyClick(inPlace, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(surface()->textEditor(), nullptr);
    const ReportObject& made = layout().bands[bandIndex].objects.back();
    EXPECT_EQ(made.text, typed);
    EXPECT_EQ(made.rect, QRectF(110, 0, 30, 6));
  }
  EXPECT_TRUE(d_->findChild<QAction*>("actToolPointer")->isChecked());

  QTest::keyClick(d_.get(), Qt::Key_F5);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(d_->tabs()->currentIndex(), 1);
  EXPECT_TRUE(d_->previewError()->text().isEmpty()) << d_->previewError()->text().toStdString();
  const QStringList shown = texts(d_->preview()->report()->prepared);
  EXPECT_TRUE(shown.contains("Цена, руб."));
  EXPECT_TRUE(shown.contains("450000,5")) << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.contains("300000"));
  EXPECT_TRUE(shown.contains("Волга"));

  // a cheap preview follows the next change by itself
  d_->editor().select(DesignSelection::ofObjects({{0, 3}}));
  auto* edit = d_->findChild<QPlainTextEdit*>("edText");
  edit->setFocus();
  edit->selectAll();
  type(edit, "Цена");
  EXPECT_TRUE(QTest::qWaitFor([&] { return texts(d_->preview()->report()->prepared).contains("Цена"); }, 3000));

  // the double click edits in place; Escape keeps the text as it was
  d_->tabs()->setCurrentIndex(0);
  QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centre(0, 3));
  ASSERT_NE(surface()->textEditor(), nullptr);
  type(surface()->textEditor(), "!!!");
  QTest::keyClick(surface()->textEditor(), Qt::Key_Escape);
  EXPECT_EQ(object(0, 3).text, "Цена");
  // ... and with the dictionary at hand
  QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centre(0, 3));
  ASSERT_NE(surface()->textEditor(), nullptr);
  const auto date = d_->dictionary()->findItems("DATE", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(date.size(), 1);
  d_->dictionary()->scrollToItem(date[0]);
  const QPoint where = d_->dictionary()->visualItemRect(date[0]).center();
  QTest::mouseClick(d_->dictionary()->viewport(), Qt::LeftButton, {}, where);
  QTest::mouseDClick(d_->dictionary()->viewport(), Qt::LeftButton, {}, where);
  ASSERT_NE(surface()->textEditor(), nullptr);
  QTest::keyClick(surface()->textEditor(), Qt::Key_Enter, Qt::ControlModifier);
  EXPECT_EQ(object(0, 3).text, "Цена[DATE]");
}

TEST_F(DesignerOverDb, MissingDataPrintsEmptyBandsWithOneNoteAndTheHeadersStill) {
  r_.layout.bands.insert(r_.layout.bands.begin(), band(BandType::ReportTitle, "Title", 10, {text("T", "Остатки [frdsReport.\"NAME\"]", {0, 0, 80, 6})}));
  r_.layout.bands[2].dataset = "frdsReport";  // the reports window's master dataset, not here
  open(r_);
  d_->refreshPreview();
  const QString note = d_->previewError()->text();
  EXPECT_TRUE(note.contains("frdsReport")) << note.toStdString();
  EXPECT_EQ(note.count("frdsReport"), 1) << "one note";
  EXPECT_TRUE(note.contains("cars")) << "closed and nobody opens it: " << note.toStdString();
  EXPECT_EQ(texts(d_->preview()->report()->prepared), QStringList({"Остатки ", "Марка", "Модель", "Цена"}));

  // a caller that cannot open its data names the reason
  d_->openData = [] { throw report::Error("нет подключения к базе данных"); };
  d_->refreshPreview();
  EXPECT_TRUE(d_->previewError()->text().contains("нет подключения к базе данных")) << d_->previewError()->text().toStdString();

  // a variable without the program: an error, unless the designer was opened without it
  r_.layout.bands[0].objects[0].text = "[period_caption]";
  d_->refreshPreview();
  EXPECT_TRUE(d_->previewError()->text().contains("PERIOD_CAPTION"));
  EXPECT_TRUE(d_->preview()->report()->prepared.pages.empty());
  d_->missingVariablesEmpty = true;
  d_->refreshPreview();
  EXPECT_TRUE(d_->previewError()->text().contains("PERIOD_CAPTION не задана")) << d_->previewError()->text().toStdString();
  EXPECT_EQ(texts(d_->preview()->report()->prepared), QStringList({"", "Марка", "Модель", "Цена"}));
}

TEST(DesignerData, ReferencesOfALayoutAndTheirStandIns) {
  report::Layout l = listLayout();
  l.bands[0].objects[0].text = "[fmMail.opts.\"X\"] 'not.\"a ref\"' [IF(ds2.\"A\" > 0, 1, 2)]";
  l.bands[1].condition = "grp.\"K\"";
  l.variables = {{"v", "cars.\"PRICE\" * 2"}};
  report::Environment env;
  report::PrepareOptions options;
  options.perRecordDataset = "selected";
  EXPECT_EQ(report::datasetReferences(l, env, options), QStringList({"selected", "fmMail.opts", "ds2", "cars", "grp"}));

  // without any dataset: all stand in empty, and one copy of the report is made, not none
  const auto data = report::previewData(l, env, options, {});
  EXPECT_TRUE(data->options.perRecordDataset.isEmpty());
  ASSERT_NE(data->registry.find("fmMail", "opts"), nullptr);
  EXPECT_TRUE(data->registry.find("", "cars")->eof());
  EXPECT_TRUE(data->note.startsWith("Нет данных: наборы данных selected, fmMail.opts, ds2, cars, grp - не найдены."))
      << data->note.toStdString();
}

TEST(DesignerProperties, EveryAttributeTheFormatWritesHasAnEditor) {
  // every kind of object and band with every flag set, as the format writes it
  report::Layout l;
  std::vector<ReportObject> all;
  for (ObjectKind k : {ObjectKind::Text, ObjectKind::Picture, ObjectKind::Line, ObjectKind::Rectangle, ObjectKind::CheckBox,
                       ObjectKind::Barcode}) {
    ReportObject o = text("O", "x", {1, 1, 5, 5});
    o.kind = k;
    o.format = "#,##0.00";
    o.font.bold = o.font.italic = o.font.underline = true;
    o.fillColor = Qt::yellow;
    o.frame = report::FrameAll;
    o.stretch = true;
    all.push_back(o);
  }
  Band b = band(BandType::GroupHeader, "G", 5, all, "cars");
  b.condition = "cars.\"MAKE\"";
  b.group = "G";
  b.newPage = true;
  b.split = true;
  l.bands = {b};
  // whatever the table does not cover shows as an attribute row of its own
  const report::ExtraAttributes extra = report::extraAttributes(l);
  for (const auto& [element, names] : extra.names) ADD_FAILURE() << element.toStdString() << ": " << names.join(',').toStdString()
                                                                  << " has no entry of the property table";

  // an attribute changed through the format itself; a value the format refuses raises
  report::setExtraAttribute(l, 0, 1, "left", "12.5");
  EXPECT_EQ(l.bands[0].objects[1].rect.left(), 12.5);
  EXPECT_EQ(l.bands[0].objects[0], all[0]);
  EXPECT_THROW(report::setExtraAttribute(l, 0, 0, "bold", "yes"), report::Error);
  report::setExtraAttribute(l, 0, -1, "newpage", "");
  EXPECT_FALSE(l.bands[0].newPage);
}

TEST_F(DesignerTest, ThePropertyFormFollowsTheChoiceAndEachEditIsOneStep) {
  report::Report& r = r_;
  ReportObject line;
  line.kind = ObjectKind::Line;
  line.name = "Line1";
  line.rect = QRectF(0, 9, 100, 0);
  r.layout.bands[0].objects.push_back(line);
  open(r);
  // a text and a line share their place and frame colour, not their font
  click(centre(0, 0));
  click(centre(0, 3), Qt::ControlModifier);
  EXPECT_NE(d_->findChild<QDoubleSpinBox*>("edLeft"), nullptr);
  EXPECT_EQ(d_->findChild<QLineEdit*>("edFont"), nullptr);
  auto* left = d_->findChild<QDoubleSpinBox*>("edLeft");
  left->setFocus();
  left->selectAll();
  QTest::keyClicks(left, "12");
  QTest::keyClick(left, Qt::Key_Tab);
  EXPECT_EQ(object(0, 0).rect.left(), 12);
  EXPECT_EQ(object(0, 3).rect.left(), 12);
  surface()->setFocus();
  key(Qt::Key_Z, Qt::ControlModifier);  // "1" and "12" typed: one step
  EXPECT_EQ(object(0, 0).rect.left(), 0);
  EXPECT_EQ(object(0, 3).rect.left(), 0);

  // a band's type changes which properties it has
  click(at(1, {150, 4}));
  ASSERT_NE(d_->findChild<QLineEdit*>("edDataset"), nullptr);
  EXPECT_EQ(d_->findChild<QLineEdit*>("edCondition"), nullptr);
  auto* type = d_->findChild<QComboBox*>("edType");
  type->setCurrentIndex(4);  // the group header
  EXPECT_EQ(layout().bands[1].type, BandType::GroupHeader);
  testing_support::pumpFor(10);
  EXPECT_NE(d_->findChild<QLineEdit*>("edCondition"), nullptr);

  // the tree chooses as well, several at once
  QTreeWidget* tree = d_->tree();
  const auto h2 = tree->findItems("Текст: H2 — Модель", Qt::MatchExactly | Qt::MatchRecursive);
  const auto h3 = tree->findItems("Текст: H3 — Цена", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(h2.size(), 1);
  ASSERT_EQ(h3.size(), 1);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(h2[0]).center());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, tree->visualItemRect(h3[0]).center());
  EXPECT_EQ(selected(), std::vector<ObjectRef>({{0, 2}, {0, 1}}));
}

TEST_F(DesignerTest, ThePropertyPaneWidensToItsFormInsteadOfCuttingTheValuesOff) {
  open(r_);
  d_->findChild<QSplitter*>("spDesigner")->setSizes({200, 1150, 150});
  testing_support::pumpFor(10);
  click(centre(0, 0));
  testing_support::pumpFor(30);
  auto* pane = d_->findChild<QScrollArea*>("sbProperties");
  ASSERT_NE(pane, nullptr);
  EXPECT_FALSE(pane->horizontalScrollBar()->isVisible());
  EXPECT_LE(pane->widget()->width(), pane->viewport()->width());
}

TEST_F(DesignerTest, TheGridStepComesFromTheSettingsAndIsKept) {
  report::DesignOptions kept;
  report::Designer::setOptionsStore({}, [&kept](const report::DesignOptions& o) { kept = o; });
  report::Designer::setDialogs({{}, {}, {}, {}, [](QDialog& d) {
                                  // the user types the step and presses OK
                                  auto* step = d.findChild<QDoubleSpinBox*>("edGrid");
                                  EXPECT_NE(step, nullptr);
                                  if (!step) return false;
                                  step->selectAll();
                                  QTest::keyClicks(step, "2.5");
                                  QTest::keyClick(step, Qt::Key_Tab);
                                  auto* grid = d.findChild<QCheckBox*>("cbShowGrid");
                                  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(5, grid->height() / 2));
                                  for (auto* b : d.findChildren<QPushButton*>())
                                    if (b->text() == "ОК") QTest::mouseClick(b, Qt::LeftButton);
                                  return d.property("tag").toInt() == 1;
                                }});
  open(r_);
  QTest::mouseClick(button("tbArrange", "actSettings"), Qt::LeftButton);
  EXPECT_EQ(d_->editor().options.grid, 2.5);
  EXPECT_FALSE(d_->editor().options.showGrid);
  EXPECT_EQ(kept, d_->editor().options);
  click(centre(0, 1));
  key(Qt::Key_Right);
  EXPECT_EQ(object(0, 1).rect.left(), 42.5);
  drag(centre(0, 1), centre(0, 1) + QPoint(qRound(3.4 * k()), 0));
  EXPECT_EQ(object(0, 1).rect.left(), 45);  // 45.9 on the 2.5 mm grid
}
