/*
 * Lets the user pair old currencies with new ones in a modal form, working on its own copies of
 * the rows and choices. Execute() fills the combo box and the grid, then repeats the modal loop
 * until nothing is left unmapped or the user cancels. A pick in the combo box changes the current
 * row and redraws the grid, and a move in the grid sets the combo box, so filling_ keeps the two
 * from answering each other. The caller's rows are written only after an accepted, complete
 * mapping.
 */
#include "dbupgrade/kv_update_curr_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "core/helpers/ubFormOK.h"
#include "core/helpers/ubWindowState.h"
#include "core/kv_help.h"
#include "core/kv_ui.h"
#include "dbupgrade/kv_update_curr.h"
#include "platform/grid/grid_view.h"
#include "platform/grid/row_source.h"

namespace {
const QString kLines = QStringLiteral(
    "Слева находится старый список валают. Справа - новый.\r\nЗадайте соответствия так, чтобы однозначно "
    "сопоставить\r\nстарые обозначения валют новым.");
}

TfmUpdateCurr::TfmUpdateCurr(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmUpdateCurr"));
  setWindowTitle(QStringLiteral("Обновление справочника валют"));
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(kLines, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  layout->addWidget(Label1);
  QString help = kLines;
  help.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
  lbHelp = MakeHelpPanel(help + QStringLiteral("<br><br>Данная операция необходима для преобразования справочника валют "
                                               "в новый формат. Отмена операции приведёт к ошибке обновления."),
                         this);
  lbHelp->setObjectName(QStringLiteral("lbHelp"));
  lbHelp->hide();
  layout->addWidget(lbHelp);

  gtvCurr = new grid::GridView(this);
  gtvCurr->setObjectName(QStringLiteral("gtvCurr"));
  const QStringList columns = {QStringLiteral("OLD_ID"), QStringLiteral("NEW_ID")};
  gtvCurr->setColumns(columns);
  gtvCurr->setCaptionFunction([](const QString& c) {
    return c == QLatin1String("OLD_ID") ? QStringLiteral("Старое название") : QStringLiteral("Новое название");
  });
  gtvCurr->setVisibleColumns(columns);
  gtvCurr->setKeyField(QStringLiteral("OLD_ID"));
  gtvCurr->setAutoWidth(true);
  layout->addWidget(gtvCurr, 1);
  connect(gtvCurr, &grid::GridView::currentRowChanged, this, [this](int row) { currentRowChanged(row); });

  cbNewCurr = new QComboBox(this);
  cbNewCurr->setObjectName(QStringLiteral("cbNewCurr"));
  connect(cbNewCurr, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) { newCurrencyChosen(i); });
  layout->addWidget(cbNewCurr);

  frFormOK1 = new TfrFormOK(this);
  frFormOK1->setHelpHandler([this] { frFormOK1actHelpExecute(); });
  frFormOK1->actFormOK->setEnabled(true);
  frFormOK1->actHelp->setEnabled(true);
  frFormOK1->actHelp->setVisible(true);
  layout->addWidget(frFormOK1);
  ubWindowState1 = new TubWindowState(this);
  resize(480, 360);
}

TfmUpdateCurr::~TfmUpdateCurr() = default;

bool TfmUpdateCurr::AllCurrenciesMapped() const { return dbupgrade::allCurrenciesMapped(rows_); }

void TfmUpdateCurr::frFormOK1actHelpExecute() { ShowHelpText(lbHelp->text()); }

void TfmUpdateCurr::showRows() {
  auto source = std::make_shared<grid::MemorySource>();
  source->addColumn(QStringLiteral("OLD_ID"), db::FieldKind::Integer);
  source->addColumn(QStringLiteral("NEW_ID"), db::FieldKind::Integer);
  // An unmapped row, newId 0, shows an empty cell instead of a number without a text.
  for (const auto& r : rows_) source->addRow({r.oldId, r.newId > 0 ? QVariant(r.newId) : QVariant()});
  const int current = std::max(0, gtvCurr->currentSourceRow());
  mdCurr_ = source;
  // While the source is replaced the row signals are ignored; the explicit call at the end then
  // sets the combo box once for the row that became current.
  filling_ = true;
  gtvCurr->setSource(mdCurr_);
  if (!rows_.empty()) gtvCurr->setCurrentSourceRow(std::min(current, static_cast<int>(rows_.size()) - 1));
  filling_ = false;
  currentRowChanged(gtvCurr->currentSourceRow());
}

void TfmUpdateCurr::currentRowChanged(int row) {
  if (filling_) return;
  filling_ = true;
  // Execute() puts a blank item first, so choice i is item i + 1: the choice at i = 2 is item 3. A
  // row without a matching choice stays on the blank item.
  int index = 0;  // "not mapped"
  if (row >= 0 && row < static_cast<int>(rows_.size()))
    for (int i = 0; i < static_cast<int>(choices_.size()); ++i)
      if (choices_[i].id == rows_[row].newId) index = i + 1;
  cbNewCurr->setCurrentIndex(index);
  cbNewCurr->setEnabled(row >= 0);
  filling_ = false;
}

void TfmUpdateCurr::newCurrencyChosen(int index) {
  if (filling_) return;
  const int row = gtvCurr->currentSourceRow();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  // The reverse of the shift in currentRowChanged(): item 3 is choices_[2], and the blank item
  // takes the mapping back.
  rows_[row].newId = index > 0 ? choices_[index - 1].id : 0;
  showRows();
}

bool TfmUpdateCurr::Execute(std::vector<dbupgrade::CurrencyMapRow>& rows,
                            const std::vector<dbupgrade::CurrencyChoice>& choices) {
  rows_ = rows;
  choices_ = choices;
  QMap<int, QString> oldTexts, newTexts;
  for (const auto& r : rows_) oldTexts[r.oldId] = r.code;
  cbNewCurr->clear();
  cbNewCurr->addItem(QString());
  for (const auto& c : choices_) {
    newTexts[c.id] = c.text;
    cbNewCurr->addItem(c.text, c.id);
  }
  gtvCurr->setCodeTexts(QStringLiteral("OLD_ID"), oldTexts);
  gtvCurr->setCodeTexts(QStringLiteral("NEW_ID"), newTexts);
  showRows();
  // Nothing has been changed yet, so there is nothing to copy back to the caller.
  if (AllCurrenciesMapped()) return true;
  for (;;) {
    // The tag is cleared before each showing, because a 1 left by the previous acceptance would
    // make a later cancel count as consent.
    SetObjectTag(this, 0);
    ShowModal(*this);
    if (ObjectTag(this) != 1) return false;
    if (AllCurrenciesMapped()) break;
    ShowError(QStringLiteral("Установите ВСЕ соответствия, либо отмените обновление"));
  }
  rows = rows_;
  return true;
}

namespace dbupgrade {
bool AskCurrencyMapping(std::vector<CurrencyMapRow>& rows, const std::vector<CurrencyChoice>& choices) {
  TfmUpdateCurr fm;
  return fm.Execute(rows, choices);
}
}  // namespace dbupgrade
