/*
 * Shows a prepared report in one modal dialog where the user can zoom, print, search and change
 * the texts of the current page. ShowPreparedReport binds the report, sets the caption and runs
 * the dialog; showEvent then restores the stored geometry and zoom choice, and done stores them
 * again at the end. The commands act through frPreview1, which holds the current report, so a
 * report has to be bound before the window is shown. The index of the zoom list ties the rest
 * together: it is the position in ZoomItems, the case in ApplyZoom and the value that is stored.
 */
#include "documents/kv_fr_preview.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/helpers/ub_registry.h"
#include "core/kv_globals.h"
#include "core/kv_help.h"
#include "core/kv_ui.h"
#include "platform/report/preview.h"

TfmFRPreview* fmFRPreview = nullptr;

namespace {

// RestoreLayout and SaveLayout both take their key from here, so what one writes the other finds.
QString layoutKey() { return GetRegistryPath() + QStringLiteral("\\frpreview2"); }
// An index into ZoomItems(), not a percentage: 7 selects the page-width item and so case 7 of
// ApplyZoom.
constexpr int kDefaultZoom = 7;

}  // namespace

// The order is a contract: ApplyZoom switches on the position and SaveLayout stores it. Inserting
// an item in the middle would shift kDefaultZoom and give choices already stored another meaning.
const QStringList& TfmFRPreview::ZoomItems() {
  static const QStringList items = {QStringLiteral("200%"), QStringLiteral("150%"), QStringLiteral("100%"),
                                    QStringLiteral("75%"),  QStringLiteral("50%"),  QStringLiteral("25%"),
                                    QStringLiteral("10%"),  QStringLiteral("По ширине"), QStringLiteral("Одна страница"),
                                    QStringLiteral("Две страницы")};
  return items;
}

TfmFRPreview::TfmFRPreview(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmFRPreview"));
  setWindowTitle(QStringLiteral("Предварительный просмотр"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  setProperty("tag", 0);
  ubWindowState1 = new TubWindowState(this);
  // A first run with no stored placement shows a whole page of A4 at page width.
  resize(900, 720);

  actOpen = MakeAction(this, "actOpen", QStringLiteral("Открыть"), 0);
  actSave = MakeAction(this, "actSave", QStringLiteral("Сохранить"), 0);
  avtPrint = MakeAction(this, "avtPrint", QStringLiteral("Печать"), 0);
  actEdit = MakeAction(this, "actEdit", QStringLiteral("Редактировать"), 0);
  actFind = MakeAction(this, "actFind", QStringLiteral("Найти"), 0);
  actHelp = MakeAction(this, "actHelp", QStringLiteral("Справка"), 0, QKeySequence(Qt::Key_F1));
  // The window has no help text of its own yet: the command stays hidden and disabled.
  actHelp->setVisible(false);
  actHelp->setEnabled(false);

  // Made before the commands below, whose lambdas call it; it joins the layout only later, under
  // the tool bar and the help panel.
  frPreview1 = new report::Preview(this);
  ConnectAction(actOpen, [this] { frPreview1->openFile(); });
  ConnectAction(actSave, [this] { frPreview1->saveFile(); });
  ConnectAction(avtPrint, [this] { frPreview1->print(); });
  ConnectAction(actFind, [this] { frPreview1->askAndFind(); });
  ConnectAction(actEdit, [this] { editPage(); });
  // lbHelp is still null at this point. The lambda captures this and reads the member when the
  // command is triggered, by which time the constructor has created the label.
  ConnectAction(actHelp, [this] { ShowHelpText(lbHelp->text()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bmFRPreview = new QToolBar(QStringLiteral("Меню"), this);
  bmFRPreview->setObjectName(QStringLiteral("bmFRPreview"));
  bmFRPreview->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bmFRPreview->setMovable(false);
  bmFRPreview->setFloatable(false);
  bmFRPreview->addAction(actOpen);
  bmFRPreview->addAction(actSave);
  bmFRPreview->addAction(avtPrint);
  bmFRPreview->addSeparator();
  bmFRPreview->addAction(actEdit);
  bmFRPreview->addAction(actFind);
  bmFRPreview->addSeparator();
  bmFRPreview->addWidget(new QLabel(QStringLiteral(" Масштаб "), bmFRPreview));
  cbZoom = new QComboBox(bmFRPreview);
  cbZoom->setObjectName(QStringLiteral("cbZoom"));
  cbZoom->setEditable(false);
  cbZoom->addItems(ZoomItems());
  cbZoom->setCurrentIndex(kDefaultZoom);
  cbZoom->setFocusPolicy(Qt::ClickFocus);  // keys stay with the pages
  bmFRPreview->addWidget(cbZoom);
  // The empty expanding widget takes up the free width, which pushes actHelp to the right end of
  // the bar.
  auto* spacer = new QWidget(bmFRPreview);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bmFRPreview->addWidget(spacer);
  bmFRPreview->addAction(actHelp);
  layout->addWidget(bmFRPreview);

  lbHelp = MakeHelpPanel(QString(), this);
  lbHelp->setObjectName(QStringLiteral("lbHelp"));
  lbHelp->setVisible(false);
  layout->addWidget(lbHelp);

  frPreview1->setBackgroundRole(QPalette::Dark);
  layout->addWidget(frPreview1, 1);
  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  layout->addWidget(sbMain);

  // Connected after the default index has been set, so building the list does not call ApplyZoom.
  connect(cbZoom, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { ApplyZoom(); }); });
}

TfmFRPreview::~TfmFRPreview() = default;

// Positions 0 to 6 are fixed percentages and 7 to 9 are modes that fit pages to the window. The
// default case also serves index -1, which RestoreLayout sets for an unusable stored choice.
void TfmFRPreview::ApplyZoom() {
  switch (cbZoom->currentIndex()) {
    case 0: frPreview1->setZoom(200); break;
    case 1: frPreview1->setZoom(150); break;
    case 2: frPreview1->setZoom(100); break;
    case 3: frPreview1->setZoom(75); break;
    case 4: frPreview1->setZoom(50); break;
    case 5: frPreview1->setZoom(25); break;
    case 6: frPreview1->setZoom(10); break;
    case 7: frPreview1->setZoomMode(report::ZoomMode::PageWidth); break;
    case 8: frPreview1->setZoomMode(report::ZoomMode::OnePage); break;
    case 9: frPreview1->setZoomMode(report::ZoomMode::TwoPages); break;
    default: frPreview1->setZoom(100); break;
  }
}

void TfmFRPreview::RestoreLayout() {
  const QString key = layoutKey();
  const QByteArray geometry = RegistryRead(key, QStringLiteral("Geometry")).toByteArray();
  // With nothing stored, the size set in the constructor stays.
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QVariant zoom = RegistryRead(key, QStringLiteral("cbZoom.ItemIndex"));
  if (zoom.isValid()) {
    bool ok = false;
    const int index = zoom.toInt(&ok);
    // The blocked signal keeps this change from applying the zoom at once; showEvent calls
    // ApplyZoom itself after the preview has been refreshed.
    const QSignalBlocker block(cbZoom);
    // A stored value must be a number within the list. With ten items, 9 is accepted, while 10 or
    // a text that is no number becomes -1, which ApplyZoom turns into 100 percent. A missing value
    // leaves the current choice alone.
    cbZoom->setCurrentIndex(ok && index >= 0 && index < cbZoom->count() ? index : -1);
  }
}

void TfmFRPreview::SaveLayout() {
  const QString key = layoutKey();
  RegistryWrite(key, QStringLiteral("Geometry"), saveGeometry());
  RegistryWrite(key, QStringLiteral("cbZoom.ItemIndex"), cbZoom->currentIndex());
}

void TfmFRPreview::showEvent(QShowEvent* e) {
  // Restoring comes before maximizing, because restoreGeometry also sets the window state and
  // would undo the maximized one if it ran later.
  Guarded([this] { RestoreLayout(); });
  QDialog::showEvent(e);
  setWindowState(windowState() | Qt::WindowMaximized);
  frPreview1->refresh();
  // This call brings the restored choice to the preview, since RestoreLayout changed the list with
  // its signal blocked.
  Guarded([this] { ApplyZoom(); });
  frPreview1->setFocus();
}

// Runs for accept and reject alike. The layout is stored first, while the window is still on
// screen, because QDialog::done hides it.
void TfmFRPreview::done(int r) {
  Guarded([this] { SaveLayout(); });
  QDialog::done(r);
}

// Page editing: the texts of the page shown, changed in place in the prepared pages.
void TfmFRPreview::editPage() {
  report::Report* r = frPreview1->report();
  if (!r || r->prepared.pages.empty()) return;
  // A reference into the report's own pages, so the edits land there directly. The page list must
  // not be rebuilt while the dialog is open.
  report::PreparedPage& page = r->prepared.pages[frPreview1->currentPage()];
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("fmEditPage"));
  dialog.setWindowTitle(QStringLiteral("Редактировать"));
  dialog.setProperty("tag", 0);
  auto* layout = new QVBoxLayout(&dialog);
  auto* table = new QTableWidget(&dialog);
  table->setObjectName(QStringLiteral("tvTexts"));
  table->setColumnCount(1);
  table->setHorizontalHeaderLabels({QStringLiteral("Текст")});
  table->horizontalHeader()->setStretchLastSection(true);
  // Maps table rows to object indexes, since only text objects are listed. If objects 0 and 2 are
  // texts and 1 is not, rows is {0, 2} and table row 1 edits object 2.
  std::vector<size_t> rows;
  for (size_t i = 0; i < page.objects.size(); ++i)
    if (page.objects[i].kind == report::ObjectKind::Text) rows.push_back(i);
  table->setRowCount(static_cast<int>(rows.size()));
  for (size_t row = 0; row < rows.size(); ++row)
    table->setItem(static_cast<int>(row), 0, new QTableWidgetItem(page.objects[rows[row]].text));
  layout->addWidget(table);
  auto* frame = new TfrFormOK(&dialog);
  layout->addWidget(frame);
  dialog.resize(600, 400);
  // Any result but 1, the value of QDialog::Accepted, leaves the page untouched, because texts are
  // copied back only below.
  if (ShowModal(dialog) != 1) return;
  for (size_t row = 0; row < rows.size(); ++row) page.objects[rows[row]].text = table->item(static_cast<int>(row), 0)->text();
  frPreview1->viewport()->update();
}

void CreateFRPreview(report::Report& frReport, QWidget* parent) {
  // A second call changes nothing, not even the bound report; ShowPreparedReport therefore binds
  // its report itself.
  if (fmFRPreview) return;
  fmFRPreview = new TfmFRPreview(parent);
  fmFRPreview->frPreview1->setReport(&frReport);
}

// Call this before destroying a parent given to CreateFRPreview: Qt deletes child windows with
// their parent, and fmFRPreview would then point to a dead object. Resetting the pointer lets a
// later call create the window anew.
void FreeFRPreview() {
  delete fmFRPreview;
  fmFRPreview = nullptr;
}

void ShowPreparedReport(report::Report& frReport, const QString& caption) {
  if (!fmFRPreview) CreateFRPreview(frReport);
  // Bound on every show, as the existing window may still hold another report. The preview
  // receives a pointer, so the report must stay alive while it is bound.
  fmFRPreview->frPreview1->setReport(&frReport);
  fmFRPreview->setWindowTitle(caption);
  ShowModal(*fmFRPreview);
}
