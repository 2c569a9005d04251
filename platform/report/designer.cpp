#include "platform/report/designer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/report/preview.h"

namespace report {

namespace {

const QString kLayoutFilter = QStringLiteral("Шаблон отчета (*.frf)");
constexpr int kKindRole = Qt::UserRole;
constexpr int kBandRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;

const BandType kBandTypes[] = {BandType::ReportTitle, BandType::PageHeader,  BandType::MasterData,    BandType::DetailData,
                               BandType::GroupHeader, BandType::GroupFooter, BandType::PageFooter, BandType::ReportSummary};
const ObjectKind kKinds[] = {ObjectKind::Text,      ObjectKind::Picture,  ObjectKind::Line,
                             ObjectKind::Rectangle, ObjectKind::CheckBox, ObjectKind::Barcode};

Designer::Dialogs& dialogs() {
  static Designer::Dialogs d{
      [](QWidget* parent) { return QFileDialog::getOpenFileName(parent, QStringLiteral("Открыть"), {}, kLayoutFilter); },
      [](QWidget* parent) {
        QFileDialog dialog(parent, QStringLiteral("Сохранить"), {}, kLayoutFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("frf"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
      },
      [](QWidget* parent) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("Сохранить изменения шаблона?"),
                        QMessageBox::NoButton, parent);
        QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
        box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == yes ? 1 : box.clickedButton() == no ? 0 : -1;
      },
      [](QWidget* parent, const QString& text) { QMessageBox::critical(parent, QStringLiteral("Ошибка"), text); }};
  return d;
}

QString bandCaption(const Band& b) {
  QString s = bandTypeCaption(b.type) + QStringLiteral(": ") + b.name;
  if (!b.dataset.isEmpty()) s += QStringLiteral(" [") + b.dataset + u']';
  return s;
}

QString objectCaption(const ReportObject& o) {
  QString s = objectKindCaption(o.kind) + QStringLiteral(": ") + o.name;
  if ((o.kind == ObjectKind::Text || o.kind == ObjectKind::Barcode || o.kind == ObjectKind::CheckBox) && !o.text.isEmpty())
    s += QStringLiteral(" — ") + o.text.left(60).replace(u'\n', u' ');
  return s;
}

// A name of the kind that no band or object of the layout carries yet: Memo1, Memo2, ...
QString freeName(const Layout& l, const QString& stem) {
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

}  // namespace

void Designer::setDialogs(Dialogs d) {
  Dialogs& current = dialogs();
  if (d.openFile) current.openFile = std::move(d.openFile);
  if (d.saveFile) current.saveFile = std::move(d.saveFile);
  if (d.askSave) current.askSave = std::move(d.askSave);
  if (d.showError) current.showError = std::move(d.showError);
}

Designer::Designer(Report& report, QWidget* parent) : QDialog(parent), report_(report) {
  setObjectName(QStringLiteral("frDesigner"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  setWindowTitle(QStringLiteral("Дизайнер отчета") +
                 (report.fileName.isEmpty() ? QString() : QStringLiteral(" - ") + QFileInfo(report.fileName).fileName()));
  resize(1100, 700);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  bar_ = new QToolBar(this);
  bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  layout->addWidget(bar_);
  auto action = [this](const char* name, const QString& text, std::function<void()> f, const QKeySequence& key = {}) {
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, [this, f] { guarded(f); });
    addAction(a);
    return a;
  };
  actOpen = action("actOpen", QStringLiteral("Открыть"), [this] { openLayout(); }, QKeySequence::Open);
  actSave = action("actSave", QStringLiteral("Сохранить"), [this] { saveLayout(false); }, QKeySequence::Save);
  actSaveAs = action("actSaveAs", QStringLiteral("Сохранить как"), [this] { saveLayout(true); });
  bar_->addAction(actOpen);
  bar_->addAction(actSave);
  bar_->addAction(actSaveAs);
  bar_->addSeparator();

  auto* bandMenu = new QMenu(this);
  for (BandType t : kBandTypes)
    bandMenu->addAction(bandTypeCaption(t), this, [this, t] { guarded([this, t] { addBand(t); }); });
  auto* bandButton = new QToolButton(bar_);
  bandButton->setObjectName(QStringLiteral("btAddBand"));
  bandButton->setText(QStringLiteral("Добавить полосу"));
  bandButton->setMenu(bandMenu);
  bandButton->setPopupMode(QToolButton::InstantPopup);
  bar_->addWidget(bandButton);
  auto* objectMenu = new QMenu(this);
  for (ObjectKind k : kKinds)
    objectMenu->addAction(objectKindCaption(k), this, [this, k] { guarded([this, k] { addObject(k); }); });
  auto* objectButton = new QToolButton(bar_);
  objectButton->setObjectName(QStringLiteral("btAddObject"));
  objectButton->setText(QStringLiteral("Добавить объект"));
  objectButton->setMenu(objectMenu);
  objectButton->setPopupMode(QToolButton::InstantPopup);
  bar_->addWidget(objectButton);
  actAddVariable = action("actAddVariable", QStringLiteral("Добавить переменную"), [this] { addVariable(); });
  bar_->addAction(actAddVariable);
  actDelete = action("actDelete", QStringLiteral("Удалить"), [this] { removeCurrent(); });
  actUp = action("actUp", QStringLiteral("Вверх"), [this] { moveCurrent(-1); });
  actDown = action("actDown", QStringLiteral("Вниз"), [this] { moveCurrent(1); });
  actPreview = action("actPreview", QStringLiteral("Обновить просмотр"), [this] { refreshPreview(); }, QKeySequence(Qt::Key_F5));
  bar_->addAction(actDelete);
  bar_->addAction(actUp);
  bar_->addAction(actDown);
  bar_->addSeparator();
  bar_->addAction(actPreview);

  auto* split = new QSplitter(this);
  layout->addWidget(split, 1);
  auto* left = new QSplitter(Qt::Vertical, split);
  tree_ = new QTreeWidget(left);
  tree_->setObjectName(QStringLiteral("tvLayout"));
  tree_->setHeaderHidden(true);
  dictionary_ = new QTreeWidget(left);
  dictionary_->setObjectName(QStringLiteral("tvDictionary"));
  dictionary_->setHeaderHidden(true);
  connect(dictionary_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) {
    const QString name = it->data(0, kIndexRole).toString();
    if (!name.isEmpty()) insertIntoEditor(name, it->data(0, kKindRole).toBool());
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && form_->isAncestorOf(now) && (qobject_cast<QLineEdit*>(now) || qobject_cast<QPlainTextEdit*>(now)))
      lastEditor_ = now;
  });
  auto* scroll = new QScrollArea(split);
  scroll->setWidgetResizable(true);
  form_ = new QWidget(scroll);
  form_->setObjectName(QStringLiteral("pnProperties"));
  formLayout_ = new QFormLayout(form_);
  scroll->setWidget(form_);
  auto* right = new QWidget(split);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  preview_ = new Preview(right);
  preview_->setZoomMode(ZoomMode::PageWidth);
  error_ = new QLabel(right);
  error_->setObjectName(QStringLiteral("lbPreviewError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #b00000"));
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rightLayout->addWidget(preview_, 1);
  rightLayout->addWidget(error_);
  split->setSizes({300, 350, 450});

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(400);
  connect(timer_, &QTimer::timeout, this, [this] { refreshPreview(); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
    if (!building_) guarded([this] { showProperties(); });
  });

  fillDictionary();
  rebuildTree(PageItem, -1, -1);
  refreshPreview();
}

void Designer::fillDictionary() {
  dictionary_->clear();
  auto item = [](QTreeWidgetItem* parent, const QString& text, const QString& name, bool function) {
    auto* it = new QTreeWidgetItem(parent);
    it->setText(0, text);
    it->setData(0, kIndexRole, name);
    it->setData(0, kKindRole, function);
    return it;
  };
  auto* vars = new QTreeWidgetItem(dictionary_, {QStringLiteral("Переменные программы")});
  QTreeWidgetItem* category = vars;
  for (const Variable& v : report_.environment.variables) {
    if (v.name.startsWith(u' ') && v.expression.isEmpty()) {
      category = item(vars, v.name.trimmed(), {}, false);
      continue;
    }
    item(category, v.name, v.name, false)->setToolTip(0, v.expression);
  }
  auto* system = new QTreeWidgetItem(dictionary_, {QStringLiteral("Системные")});
  for (const char* name : {"DATE", "TIME", "PAGE#", "LINE#", "TOTALPAGES"}) item(system, QLatin1String(name), QLatin1String(name), false);
  auto* functions = new QTreeWidgetItem(dictionary_, {QStringLiteral("Функции")});
  QHash<QString, QTreeWidgetItem*> categories;
  for (const expr::FunctionInfo& f : expr::registeredFunctions()) {
    QTreeWidgetItem*& c = categories[f.category];
    if (!c) c = item(functions, f.category, {}, true);
    item(c, f.description.isEmpty() ? f.name : f.description, f.name, true)->setToolTip(0, f.description);
  }
  vars->setExpanded(true);
}

void Designer::insertIntoEditor(const QString& name, bool function) {
  QWidget* editor = lastEditor_;
  if (!editor) return;
  if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
    text->insertPlainText(function ? u'[' + name + QStringLiteral("()]") : u'[' + name + u']');
    text->setFocus();
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->insert(function ? name + QStringLiteral("()") : name);
    line->setFocus();
  }
}

void Designer::guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    dialogs().showError(this, QString::fromUtf8(e.what()));
  }
}

void Designer::rebuildTree(int kind, int band, int index) {
  building_ = true;
  tree_->clear();
  QTreeWidgetItem* select = nullptr;
  auto item = [&](QTreeWidgetItem* parent, const QString& text, int k, int b, int i) {
    auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    it->setText(0, text);
    it->setData(0, kKindRole, k);
    it->setData(0, kBandRole, b);
    it->setData(0, kIndexRole, i);
    if (k == kind && b == band && i == index) select = it;
    return it;
  };
  const Layout& l = report_.layout;
  item(nullptr, QStringLiteral("Страница %1 x %2 мм").arg(l.page.width).arg(l.page.height), PageItem, -1, -1);
  auto* vars = item(nullptr, QStringLiteral("Переменные"), VariablesItem, -1, -1);
  QTreeWidgetItem* category = vars;
  for (int i = 0; i < l.variables.size(); ++i) {
    const Variable& v = l.variables[i];
    const bool heading = v.name.startsWith(u' ') && v.expression.isEmpty();
    auto* it = item(heading ? vars : category, heading ? v.name.trimmed() : v.name + QStringLiteral(" = ") + v.expression,
                    VariableItem, -1, i);
    if (heading) category = it;
  }
  for (int b = 0; b < static_cast<int>(l.bands.size()); ++b) {
    auto* bi = item(nullptr, bandCaption(l.bands[b]), BandItem, b, -1);
    for (int o = 0; o < static_cast<int>(l.bands[b].objects.size()); ++o)
      item(bi, objectCaption(l.bands[b].objects[o]), ObjectItem, b, o);
  }
  tree_->expandAll();
  if (!select) select = tree_->topLevelItem(0);
  tree_->setCurrentItem(select);
  building_ = false;
  showProperties();
}

void Designer::selectBand(int band, int object) { rebuildTree(object < 0 ? BandItem : ObjectItem, band, object < 0 ? -1 : object); }

void Designer::changed() {
  modified_ = true;
  timer_->start();
  // the tree's captions follow names and texts
  if (QTreeWidgetItem* it = tree_->currentItem()) {
    const int kind = it->data(0, kKindRole).toInt(), b = it->data(0, kBandRole).toInt(), i = it->data(0, kIndexRole).toInt();
    const Layout& l = report_.layout;
    if (kind == BandItem) it->setText(0, bandCaption(l.bands[b]));
    if (kind == ObjectItem) it->setText(0, objectCaption(l.bands[b].objects[i]));
    if (kind == VariableItem) it->setText(0, l.variables[i].name + QStringLiteral(" = ") + l.variables[i].expression);
  }
}

void Designer::addLine(const QString& label, const QString& key, const QString& value, std::function<void(const QString&)> set) {
  auto* e = new QLineEdit(value, form_);
  e->setObjectName(QStringLiteral("ed") + key);
  connect(e, &QLineEdit::textChanged, this, [this, set](const QString& t) {
    set(t);
    changed();
  });
  formLayout_->addRow(label, e);
}

void Designer::addText(const QString& label, const QString& key, const QString& value, std::function<void(const QString&)> set) {
  auto* e = new QPlainTextEdit(value, form_);
  e->setObjectName(QStringLiteral("ed") + key);
  e->setTabChangesFocus(true);
  e->setMinimumHeight(80);
  connect(e, &QPlainTextEdit::textChanged, this, [this, e, set] {
    set(e->toPlainText());
    changed();
  });
  formLayout_->addRow(label, e);
}

void Designer::addNumber(const QString& label, const QString& key, double value, double min, double max, std::function<void(double)> set) {
  auto* e = new QDoubleSpinBox(form_);
  e->setObjectName(QStringLiteral("ed") + key);
  e->setDecimals(2);
  e->setRange(min, max);
  e->setValue(value);
  connect(e, &QDoubleSpinBox::valueChanged, this, [this, set](double d) {
    set(d);
    changed();
  });
  formLayout_->addRow(label, e);
}

void Designer::addCheck(const QString& label, const QString& key, bool value, std::function<void(bool)> set) {
  auto* e = new QCheckBox(form_);
  e->setObjectName(QStringLiteral("ed") + key);
  e->setChecked(value);
  connect(e, &QCheckBox::toggled, this, [this, set](bool on) {
    set(on);
    changed();
  });
  formLayout_->addRow(label, e);
}

void Designer::addChoice(const QString& label, const QString& key, const QStringList& items, int index, std::function<void(int)> set) {
  auto* e = new QComboBox(form_);
  e->setObjectName(QStringLiteral("ed") + key);
  e->addItems(items);
  e->setCurrentIndex(index);
  connect(e, &QComboBox::currentIndexChanged, this, [this, set](int i) {
    set(i);
    changed();
  });
  formLayout_->addRow(label, e);
}

void Designer::showProperties() {
  while (formLayout_->rowCount() > 0) formLayout_->removeRow(0);
  QTreeWidgetItem* it = tree_->currentItem();
  if (!it) return;
  const int kind = it->data(0, kKindRole).toInt(), b = it->data(0, kBandRole).toInt(), i = it->data(0, kIndexRole).toInt();
  Layout& l = report_.layout;
  switch (kind) {
    case PageItem: {
      PageSetup& p = l.page;
      addNumber(QStringLiteral("Ширина, мм"), QStringLiteral("Width"), p.width, 10, 2000, [&p](double d) { p.width = d; });
      addNumber(QStringLiteral("Высота, мм"), QStringLiteral("Height"), p.height, 10, 2000, [&p](double d) { p.height = d; });
      addNumber(QStringLiteral("Поле слева"), QStringLiteral("Left"), p.left, 0, 500, [&p](double d) { p.left = d; });
      addNumber(QStringLiteral("Поле сверху"), QStringLiteral("Top"), p.top, 0, 500, [&p](double d) { p.top = d; });
      addNumber(QStringLiteral("Поле справа"), QStringLiteral("Right"), p.right, 0, 500, [&p](double d) { p.right = d; });
      addNumber(QStringLiteral("Поле снизу"), QStringLiteral("Bottom"), p.bottom, 0, 500, [&p](double d) { p.bottom = d; });
      break;
    }
    case VariableItem: {
      Variable& v = l.variables[i];
      addLine(QStringLiteral("Имя"), QStringLiteral("Name"), v.name, [&v](const QString& s) { v.name = s; });
      addText(QStringLiteral("Выражение"), QStringLiteral("Expression"), v.expression, [&v](const QString& s) { v.expression = s; });
      break;
    }
    case BandItem: {
      Band& band = l.bands[b];
      QStringList types;
      int index = 0;
      for (int t = 0; t < static_cast<int>(std::size(kBandTypes)); ++t) {
        types << bandTypeCaption(kBandTypes[t]);
        if (kBandTypes[t] == band.type) index = t;
      }
      addChoice(QStringLiteral("Тип"), QStringLiteral("Type"), types, index, [&band](int t) { band.type = kBandTypes[t]; });
      addLine(QStringLiteral("Имя"), QStringLiteral("Name"), band.name, [&band](const QString& s) { band.name = s; });
      addNumber(QStringLiteral("Высота, мм"), QStringLiteral("Height"), band.height, 0, 2000, [&band](double d) { band.height = d; });
      addLine(QStringLiteral("Набор данных"), QStringLiteral("Dataset"), band.dataset, [&band](const QString& s) { band.dataset = s; });
      addLine(QStringLiteral("Условие группы"), QStringLiteral("Condition"), band.condition, [&band](const QString& s) { band.condition = s; });
      addLine(QStringLiteral("Заголовок группы"), QStringLiteral("Group"), band.group, [&band](const QString& s) { band.group = s; });
      addCheck(QStringLiteral("С новой страницы"), QStringLiteral("NewPage"), band.newPage, [&band](bool on) { band.newPage = on; });
      break;
    }
    case ObjectItem: objectProperties(l.bands[b].objects[i]); break;
    default: break;
  }
}

void Designer::objectProperties(ReportObject& o) {
  const ObjectKind k = o.kind;
  addLine(QStringLiteral("Имя"), QStringLiteral("Name"), o.name, [&o](const QString& s) { o.name = s; });
  addNumber(QStringLiteral("Слева, мм"), QStringLiteral("Left"), o.rect.left(), -2000, 2000, [&o](double d) { o.rect.moveLeft(d); });
  addNumber(QStringLiteral("Сверху, мм"), QStringLiteral("Top"), o.rect.top(), -2000, 2000, [&o](double d) { o.rect.moveTop(d); });
  const double minSize = k == ObjectKind::Line ? -2000 : 0;
  addNumber(QStringLiteral("Ширина, мм"), QStringLiteral("Width"), o.rect.width(), minSize, 2000, [&o](double d) { o.rect.setWidth(d); });
  addNumber(QStringLiteral("Высота, мм"), QStringLiteral("Height"), o.rect.height(), minSize, 2000, [&o](double d) { o.rect.setHeight(d); });
  if (k == ObjectKind::Text || k == ObjectKind::Barcode || k == ObjectKind::CheckBox)
    addText(k == ObjectKind::CheckBox ? QStringLiteral("Условие") : QStringLiteral("Текст"), QStringLiteral("Text"), o.text,
            [&o](const QString& s) { o.text = s; });
  if (k == ObjectKind::Text) {
    addLine(QStringLiteral("Формат"), QStringLiteral("Format"), o.format, [&o](const QString& s) { o.format = s; });
    const int h = (o.align & Qt::AlignHCenter) ? 1 : (o.align & Qt::AlignRight) ? 2 : (o.align & Qt::AlignJustify) ? 3 : 0;
    const int v = (o.align & Qt::AlignVCenter) ? 1 : (o.align & Qt::AlignBottom) ? 2 : 0;
    static const int hs[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    static const int vs[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    addChoice(QStringLiteral("По горизонтали"), QStringLiteral("HAlign"),
              {QStringLiteral("влево"), QStringLiteral("по центру"), QStringLiteral("вправо"), QStringLiteral("по ширине")}, h,
              [&o](int i) { o.align = (o.align & Qt::AlignVertical_Mask) | hs[i]; });
    addChoice(QStringLiteral("По вертикали"), QStringLiteral("VAlign"),
              {QStringLiteral("вверх"), QStringLiteral("по центру"), QStringLiteral("вниз")}, v,
              [&o](int i) { o.align = (o.align & Qt::AlignHorizontal_Mask) | vs[i]; });
    addCheck(QStringLiteral("Перенос слов"), QStringLiteral("WordWrap"), o.wordWrap, [&o](bool on) { o.wordWrap = on; });
  }
  if (k == ObjectKind::Text || k == ObjectKind::Barcode) {
    addLine(QStringLiteral("Шрифт"), QStringLiteral("Font"), o.font.family, [&o](const QString& s) { o.font.family = s; });
    addNumber(QStringLiteral("Размер"), QStringLiteral("FontSize"), o.font.size, 1, 400, [&o](double d) { o.font.size = d; });
    addCheck(QStringLiteral("Жирный"), QStringLiteral("Bold"), o.font.bold, [&o](bool on) { o.font.bold = on; });
    addCheck(QStringLiteral("Курсив"), QStringLiteral("Italic"), o.font.italic, [&o](bool on) { o.font.italic = on; });
    addCheck(QStringLiteral("Подчеркнутый"), QStringLiteral("Underline"), o.font.underline, [&o](bool on) { o.font.underline = on; });
  }
  if (k == ObjectKind::Text || k == ObjectKind::CheckBox) {
    const struct {
      const char* key;
      const char* caption;
      int side;
    } sides[] = {{"FrameLeft", "Рамка слева", FrameLeft},
                 {"FrameTop", "Рамка сверху", FrameTop},
                 {"FrameRight", "Рамка справа", FrameRight},
                 {"FrameBottom", "Рамка снизу", FrameBottom}};
    for (const auto& s : sides) {
      const int side = s.side;
      addCheck(QString::fromUtf8(s.caption), QLatin1String(s.key), o.frame & side, [&o, side](bool on) {
        o.frame = on ? (o.frame | side) : (o.frame & ~side);
      });
    }
  }
  if (k != ObjectKind::Picture)
    addNumber(QStringLiteral("Толщина линии, мм"), QStringLiteral("LineWidth"), o.lineWidth, 0, 100, [&o](double d) { o.lineWidth = d; });
  if (k == ObjectKind::Barcode) {
    addChoice(QStringLiteral("Тип штрихкода"), QStringLiteral("BarcodeType"), {QStringLiteral("Code 128"), QStringLiteral("EAN-13")},
              o.barcodeType == u"ean13" ? 1 : 0,
              [&o](int i) { o.barcodeType = i == 1 ? QStringLiteral("ean13") : QStringLiteral("code128"); });
    addCheck(QStringLiteral("Показывать текст"), QStringLiteral("ShowText"), o.showText, [&o](bool on) { o.showText = on; });
  }
  if (k == ObjectKind::Picture) {
    addCheck(QStringLiteral("Сохранять пропорции"), QStringLiteral("KeepAspect"), o.keepAspect, [&o](bool on) { o.keepAspect = on; });
    auto* load = new QPushButton(QStringLiteral("Загрузить рисунок..."), form_);
    load->setObjectName(QStringLiteral("btLoadPicture"));
    connect(load, &QPushButton::clicked, this, [this, &o] {
      guarded([this, &o] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Рисунок"), {},
                                                          QStringLiteral("Рисунки (*.png *.jpg *.jpeg *.bmp)"));
        if (file.isEmpty()) return;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024)
          throw Error(QStringLiteral("Не удалось прочитать рисунок %1").arg(file));
        o.picture = f.readAll();
        changed();
      });
    });
    formLayout_->addRow(load);
  }
}

void Designer::addBand(BandType type) {
  Band b;
  b.type = type;
  b.name = freeName(report_.layout, bandTypeName(type));
  // after the chosen band, or at the end
  int at = static_cast<int>(report_.layout.bands.size());
  if (QTreeWidgetItem* it = tree_->currentItem(); it && it->data(0, kBandRole).toInt() >= 0)
    at = it->data(0, kBandRole).toInt() + 1;
  report_.layout.bands.insert(report_.layout.bands.begin() + at, std::move(b));
  modified_ = true;
  timer_->start();
  rebuildTree(BandItem, at, -1);
}

void Designer::addVariable() {
  report_.layout.variables.append(Variable{QStringLiteral("var%1").arg(report_.layout.variables.size() + 1), QString()});
  modified_ = true;
  rebuildTree(VariableItem, -1, static_cast<int>(report_.layout.variables.size()) - 1);
}

void Designer::addObject(ObjectKind kind) {
  QTreeWidgetItem* it = tree_->currentItem();
  const int b = it ? it->data(0, kBandRole).toInt() : -1;
  if (b < 0) throw Error(QStringLiteral("Выберите полосу, на которую добавляется объект"));
  static const char* stems[] = {"Memo", "Picture", "Line", "Shape", "CheckBox", "Barcode"};
  ReportObject o;
  o.kind = kind;
  o.name = freeName(report_.layout, QLatin1String(stems[static_cast<int>(kind)]));
  o.rect = QRectF(0, 0, kind == ObjectKind::Line ? 50 : 40, kind == ObjectKind::Line ? 0 : 5);
  if (kind == ObjectKind::CheckBox) o.rect.setSize(QSizeF(5, 5)), o.frame = FrameAll;
  if (kind == ObjectKind::Barcode) o.rect.setSize(QSizeF(40, 15));
  auto& objects = report_.layout.bands[b].objects;
  objects.push_back(std::move(o));
  modified_ = true;
  timer_->start();
  rebuildTree(ObjectItem, b, static_cast<int>(objects.size()) - 1);
}

void Designer::removeCurrent() {
  QTreeWidgetItem* it = tree_->currentItem();
  if (!it) return;
  const int kind = it->data(0, kKindRole).toInt(), b = it->data(0, kBandRole).toInt(), i = it->data(0, kIndexRole).toInt();
  Layout& l = report_.layout;
  if (kind == BandItem) {
    l.bands.erase(l.bands.begin() + b);
    rebuildTree(BandItem, std::min(b, static_cast<int>(l.bands.size()) - 1), -1);
  } else if (kind == ObjectItem) {
    l.bands[b].objects.erase(l.bands[b].objects.begin() + i);
    rebuildTree(BandItem, b, -1);
  } else if (kind == VariableItem) {
    l.variables.removeAt(i);
    rebuildTree(VariablesItem, -1, -1);
  } else {
    return;
  }
  modified_ = true;
  timer_->start();
}

void Designer::moveCurrent(int delta) {
  QTreeWidgetItem* it = tree_->currentItem();
  if (!it) return;
  const int kind = it->data(0, kKindRole).toInt(), b = it->data(0, kBandRole).toInt(), i = it->data(0, kIndexRole).toInt();
  Layout& l = report_.layout;
  if (kind == BandItem && b + delta >= 0 && b + delta < static_cast<int>(l.bands.size())) {
    std::swap(l.bands[b], l.bands[b + delta]);
    rebuildTree(BandItem, b + delta, -1);
  } else if (kind == ObjectItem && i + delta >= 0 && i + delta < static_cast<int>(l.bands[b].objects.size())) {
    std::swap(l.bands[b].objects[i], l.bands[b].objects[i + delta]);
    rebuildTree(ObjectItem, b, i + delta);
  } else if (kind == VariableItem && i + delta >= 0 && i + delta < l.variables.size()) {
    l.variables.swapItemsAt(i, i + delta);
    rebuildTree(VariableItem, -1, i + delta);
  } else {
    return;
  }
  modified_ = true;
  timer_->start();
}

void Designer::refreshPreview() {
  timer_->stop();
  Report& r = preview_->report() == &report_ ? report_ : *preview_->report();
  try {
    r.prepared = prepare(report_.layout, report_.environment, report_.options);
    error_->clear();
  } catch (const std::exception& e) {
    r.prepared = {};
    error_->setText(QString::fromUtf8(e.what()));
  }
  preview_->refresh();
}

void Designer::openLayout() {
  if (modified_) {
    const int answer = dialogs().askSave(this);
    if (answer < 0 || (answer == 1 && !saveLayout(false))) return;
  }
  const QString file = dialogs().openFile(this);
  if (file.isEmpty()) return;
  report_.loadFromFile(file);
  modified_ = false;
  setWindowTitle(QStringLiteral("Дизайнер отчета - ") + QFileInfo(file).fileName());
  rebuildTree(PageItem, -1, -1);
  refreshPreview();
}

bool Designer::saveLayout(bool askName) {
  QString file = report_.fileName;
  if (askName || file.isEmpty()) file = dialogs().saveFile(this);
  if (file.isEmpty()) return false;
  report_.saveToFile(file);
  modified_ = false;
  setWindowTitle(QStringLiteral("Дизайнер отчета - ") + QFileInfo(file).fileName());
  return true;
}

void Designer::reject() {
  if (modified_) {
    int answer = -1;
    guarded([&] {
      answer = dialogs().askSave(this);
      if (answer == 1 && !saveLayout(false)) answer = -1;
    });
    if (answer < 0) return;
  }
  QDialog::reject();
}

}  // namespace report
