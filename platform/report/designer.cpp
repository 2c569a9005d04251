/*
 * Builds the report designer's window around one LayoutEditor, which works directly on
 * report_.layout, so tree, surface, property form and preview all show the same data. A change
 * ends in the editor's changed signal, and layoutChanged then refreshes the tree and form, the
 * title and the actions and marks the preview stale. A selection travels both ways between tree
 * and editor; building_ breaks that loop, and formEditing_ keeps the form alive while the user
 * types in it. Text being edited in place on the surface has to be finished before the layout is
 * saved, replaced or prepared. User commands run through guarded, which turns exceptions into an
 * error box.
 */
#include "platform/report/designer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/report/designer_data.h"
#include "platform/report/designer_properties.h"
#include "platform/report/designer_surface.h"
#include "platform/report/preview.h"

namespace report {

namespace {

const QString kLayoutFilter = QStringLiteral("Шаблон отчета (*.frf)");
// The layout tree keeps an item's kind, band and index in these roles. The dictionary tree reuses
// two of them otherwise: kIndexRole holds the name to insert and kKindRole tells whether it is a
// function.
constexpr int kKindRole = Qt::UserRole;
constexpr int kBandRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;
// Compared with lastCost_, the time of the last preparation. At 120 ms the preview follows changes
// made while it is shown; at 900 ms it waits for F5 or for the next switch to its tab.
constexpr qint64 kCheapPreview = 300;  // ms: a preparation this quick follows every change by itself

const BandType kBandTypes[] = {BandType::ReportTitle, BandType::PageHeader,  BandType::MasterData,    BandType::DetailData,
                               BandType::GroupHeader, BandType::GroupFooter, BandType::PageFooter, BandType::ReportSummary};
// The position in this array is also the index into kToolNames and the number kindIcon switches
// on, so a new kind must be added at the same place in all three.
const ObjectKind kKinds[] = {ObjectKind::Text,      ObjectKind::Picture,  ObjectKind::Line,
                             ObjectKind::Rectangle, ObjectKind::CheckBox, ObjectKind::Barcode};
const char* const kToolNames[] = {"actToolText", "actToolPicture", "actToolLine", "actToolRectangle", "actToolCheckBox", "actToolBarcode"};
// Two positions matter: the constructor selects index 2, "100%", and applyZoomChoice takes the
// last entry as the choice that follows the width. A new percentage belongs before the last entry.
const char* const kZoomItems[] = {"50%", "75%", "100%", "150%", "200%", "По ширине"};

// One set of dialog functions shared by every designer window, made on first use with the real Qt
// dialogs. setDialogs replaces its members one by one, so callers must fetch it through this
// function each time instead of keeping a copy.
Designer::Dialogs& dialogs() {
  static Designer::Dialogs d{
      [](QWidget* parent) { return QFileDialog::getOpenFileName(parent, QStringLiteral("Открыть"), {}, kLayoutFilter); },
      [](QWidget* parent) {
        // A dialog object is used here because the default suffix can be set on it: a typed name
        // "sales" comes back as "sales.frf".
        QFileDialog dialog(parent, QStringLiteral("Сохранить"), {}, kLayoutFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("frf"));
        // An empty string is the sign for a cancelled choice; saveLayout returns false on it
        // without touching a file.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
      },
      [](QWidget* parent) {
        // The answer is 1 for saving, 0 for dropping the changes and -1 for staying. openLayout
        // and reject both test for a negative value first.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("Сохранить изменения шаблона?"),
                        QMessageBox::NoButton, parent);
        QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
        box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.exec();
        // The buttons are told apart by pointer. Escape or closing the box counts as neither of
        // the two, so it gives -1 just as the third button does.
        return box.clickedButton() == yes ? 1 : box.clickedButton() == no ? 0 : -1;
      },
      [](QWidget* parent, const QString& text) { QMessageBox::critical(parent, QStringLiteral("Ошибка"), text); },
      [](QDialog& d) { return d.exec() == QDialog::Accepted; }};
  return d;
}

// Keeps the options in memory until setOptionsStore supplies functions that store them elsewhere.
// The default functions capture this, so the object must not be copied or moved; optionsStore
// therefore hands out a reference to one static instance.
struct OptionsStore {
  DesignOptions kept;
  std::function<DesignOptions()> load = [this] { return kept; };
  std::function<void(const DesignOptions&)> save = [this](const DesignOptions& o) { kept = o; };
};
OptionsStore& optionsStore() {
  static OptionsStore s;
  return s;
}

QString bandCaption(const Band& b) {
  QString s = bandTypeCaption(b.type) + QStringLiteral(": ") + b.name;
  if (!b.dataset.isEmpty()) s += QStringLiteral(" [") + b.dataset + u']';
  return s;
}

// Only the first 60 characters of the text are shown, with line breaks turned into blanks, so that
// a long text of many lines still takes one row of the tree.
QString objectCaption(const ReportObject& o) {
  QString s = objectKindCaption(o.kind) + QStringLiteral(": ") + o.name;
  if ((o.kind == ObjectKind::Text || o.kind == ObjectKind::Barcode || o.kind == ObjectKind::CheckBox) && !o.text.isEmpty())
    s += QStringLiteral(" — ") + o.text.left(60).replace(u'\n', u' ');
  return s;
}

QString variableCaption(const Variable& v) { return v.name + QStringLiteral(" = ") + v.expression; }

// Small drawn icons for the palette and the alignment commands.
QIcon glyph(const std::function<void(QPainter&)>& draw) {
  // A new pixmap has undefined contents, so it is cleared to transparent before the painter opens
  // on it.
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Without antialiasing the one-pixel lines stay sharp at this size.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  draw(p);
  return QIcon(pm);
}

// Takes -1 for the pointer, otherwise a position in kKinds, not an ObjectKind value. The last
// position, the bar code, falls into the default branch.
QIcon kindIcon(int kind) {
  return glyph([kind](QPainter& p) {
    switch (kind) {
      case -1:  // the pointer
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygon({QPoint(6, 3), QPoint(6, 16), QPoint(9, 13), QPoint(12, 18), QPoint(14, 17), QPoint(11, 12), QPoint(15, 12)}));
        break;
      case 0: {
        QFont f;
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("A"));
        break;
      }
      case 1:
        p.drawRect(3, 4, 14, 12);
        p.drawLine(4, 15, 9, 9);
        p.drawLine(9, 9, 12, 12);
        p.drawLine(12, 12, 16, 7);
        break;
      case 2: p.drawLine(3, 16, 17, 4); break;
      case 3: p.drawRect(3, 5, 14, 10); break;
      case 4:
        p.drawRect(4, 4, 12, 12);
        p.drawLine(6, 10, 9, 13);
        p.drawLine(9, 13, 14, 6);
        break;
      default:
        // The uneven steps between the lines, such as 3, 5, 6 and 9, put thin and thick bars side
        // by side.
        for (int x : {3, 5, 6, 9, 11, 12, 14, 16}) p.drawLine(x, 4, x, 16);
        break;
    }
  });
}

// The edge and centre commands draw a guide line with two boxes of different length set against
// it. The two size commands have no guide, just two equal boxes.
QIcon alignIcon(Alignment a) {
  return glyph([a](QPainter& p) {
    p.setBrush(QColor(0x6f, 0x93, 0xc8));
    switch (a) {
      case Alignment::Left: p.drawLine(3, 2, 3, 18); p.drawRect(4, 4, 12, 4); p.drawRect(4, 11, 7, 4); break;
      case Alignment::Right: p.drawLine(17, 2, 17, 18); p.drawRect(4, 4, 12, 4); p.drawRect(9, 11, 7, 4); break;
      case Alignment::Top: p.drawLine(2, 3, 18, 3); p.drawRect(4, 4, 4, 12); p.drawRect(11, 4, 4, 7); break;
      case Alignment::Bottom: p.drawLine(2, 17, 18, 17); p.drawRect(4, 4, 4, 12); p.drawRect(11, 9, 4, 7); break;
      case Alignment::HCenter: p.drawLine(10, 2, 10, 18); p.drawRect(4, 4, 12, 4); p.drawRect(6, 11, 8, 4); break;
      case Alignment::VCenter: p.drawLine(2, 10, 18, 10); p.drawRect(4, 4, 4, 12); p.drawRect(11, 6, 4, 8); break;
      case Alignment::SameWidth: p.drawRect(3, 4, 14, 4); p.drawRect(3, 12, 14, 4); break;
      case Alignment::SameHeight: p.drawRect(4, 3, 4, 14); p.drawRect(12, 3, 4, 14); break;
    }
  });
}

// ---- the generic property form

struct Form {
  // Parent of the editors made for this form, so they are deleted together with it when the
  // selection changes.
  QWidget* parent;
  QFormLayout* layout;
  // The live layout, not a copy. Extra attributes are read from it when rows are built and written
  // to it when an editor changes.
  Layout* report;
  // applies a change of the property with this key; the form is built anew when it restructures
  std::function<void(const QString& key, const std::function<void()>& apply, bool restructures, QWidget* editor)> change;
};
using FormPtr = std::shared_ptr<Form>;

// An empty reason clears both the colour and the tooltip, so the same call serves for marking an
// editor and for taking the mark back.
void markInvalid(QWidget* editor, const QString& why) {
  editor->setStyleSheet(why.isEmpty() ? QString() : QStringLiteral("color: #b00000"));
  editor->setToolTip(why);
}

// One editor of a value; onChange gets the new value.
QWidget* makeEditor(Form& f, PropertyEditor kind, const QString& key, const QVariant& value, bool mixed, double min, double max,
                    const QStringList& choices, bool allowsNone, std::function<void(const QVariant&, QWidget*)> onChange) {
  // The object name is built from the property's key, for example "edWidth" for a key "Width",
  // which makes each editor findable by name.
  const QString name = QStringLiteral("ed") + key;
  // Shown in place of a value when the selected objects disagree. Nothing is written to them until
  // the user enters something.
  const QString different = QStringLiteral("(разные)");
  switch (kind) {
    case PropertyEditor::Line: {
      // Here and in the branches below the initial value is set before the signal is connected. In
      // the other order, building the form would already report changes to the layout.
      auto* e = new QLineEdit(mixed ? QString() : value.toString(), f.parent);
      if (mixed) e->setPlaceholderText(different);
      QObject::connect(e, &QLineEdit::textChanged, e, [e, onChange](const QString& t) { onChange(t, e); });
      e->setObjectName(name);
      return e;
    }
    case PropertyEditor::Text: {
      auto* e = new QPlainTextEdit(mixed ? QString() : value.toString(), f.parent);
      if (mixed) e->setPlaceholderText(different);
      // Tab moves on to the next editor of the form instead of entering a tab character into the
      // text.
      e->setTabChangesFocus(true);
      e->setMinimumHeight(80);
      QObject::connect(e, &QPlainTextEdit::textChanged, e, [e, onChange] { onChange(e->toPlainText(), e); });
      e->setObjectName(name);
      return e;
    }
    case PropertyEditor::Number: {
      auto* e = new QDoubleSpinBox(f.parent);
      // Decimals come first because the spin box rounds its range and value to them. A stored
      // value with more digits is shown rounded, but the layout keeps it until the user changes
      // the number.
      e->setDecimals(2);
      e->setRange(min, max);
      if (mixed) {
        // QDoubleSpinBox shows the special text while its value equals the minimum, so the box is
        // put at min to display that the values differ.
        e->setSpecialValueText(different);
        e->setValue(min);
      } else {
        e->setValue(value.toDouble());
      }
      QObject::connect(e, &QDoubleSpinBox::valueChanged, e, [e, onChange](double d) { onChange(d, e); });
      e->setObjectName(name);
      return e;
    }
    case PropertyEditor::Flag: {
      auto* e = new QCheckBox(f.parent);
      if (mixed) {
        // The partly checked state stands for objects whose flags differ.
        e->setTristate(true);
        e->setCheckState(Qt::PartiallyChecked);
      } else {
        e->setChecked(value.toBool());
      }
      // clicked comes from the user and not from setCheckState, so correcting the state inside the
      // handler does not call the handler again.
      QObject::connect(e, &QCheckBox::clicked, e, [e, onChange] {
        // The first click on a mixed flag settles it. The third state is then switched off, so
        // later clicks go between checked and unchecked.
        if (e->checkState() == Qt::PartiallyChecked) e->setCheckState(Qt::Checked);
        e->setTristate(false);
        onChange(e->isChecked(), e);
      });
      e->setObjectName(name);
      return e;
    }
    case PropertyEditor::Choice: {
      auto* e = new QComboBox(f.parent);
      e->addItems(choices);
      // The value is an index into choices. Index -1 leaves the box blank for differing values,
      // and the handler below ignores it for the same reason.
      e->setCurrentIndex(mixed ? -1 : value.toInt());
      QObject::connect(e, &QComboBox::currentIndexChanged, e, [e, onChange](int i) {
        if (i >= 0) onChange(i, e);
      });
      e->setObjectName(name);
      return e;
    }
    case PropertyEditor::Color: {
      auto* box = new QWidget(f.parent);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(0, 0, 0, 0);
      const QColor c = value.value<QColor>();
      // The line edit carries the name and the signal, while the surrounding box is what the form
      // shows. A colour that is not valid means none and appears as an empty text.
      auto* e = new QLineEdit(mixed || !c.isValid() ? QString() : c.name(), box);
      e->setObjectName(name);
      e->setPlaceholderText(mixed ? different : allowsNone ? QStringLiteral("нет") : QString());
      auto* pick = new QToolButton(box);
      pick->setText(QStringLiteral("..."));
      pick->setToolTip(QStringLiteral("Выбрать цвет"));
      row->addWidget(e, 1);
      row->addWidget(pick);
      // Each keystroke is parsed. On the way to "#ff0000" the text "#ff0" is already a colour,
      // #ffff00, and is applied; "#ff00" and "#ff000" are not, so they are marked and the layout
      // keeps the last valid colour.
      QObject::connect(e, &QLineEdit::textChanged, e, [e, allowsNone, onChange](const QString& t) {
        const QColor parsed = QColor::fromString(t.trimmed());
        if (t.trimmed().isEmpty() && allowsNone) {
          markInvalid(e, {});
          // An invalid QColor is the value for no colour. It is passed on just where the property
          // allows none; elsewhere an empty text is marked as an error.
          onChange(QColor(), e);
        } else if (parsed.isValid()) {
          markInvalid(e, {});
          onChange(parsed, e);
        } else {
          markInvalid(e, QStringLiteral("Цвет задается как #rrggbb или по имени (red, black)"));
        }
      });
      QObject::connect(pick, &QToolButton::clicked, e, [e] {
        QColorDialog dialog(QColor::fromString(e->text().trimmed()), e);
        dialog.setWindowTitle(QStringLiteral("Цвет"));
        QObject::connect(&dialog, &QDialog::accepted, &dialog, [&dialog] { dialog.setProperty("tag", 1); });
        // Setting the text fires textChanged, so a picked colour goes through the same check and
        // the same onChange as a typed one.
        if (dialogs().runDialog(dialog)) e->setText(dialog.selectedColor().name());
      });
      return box;
    }
    // This editor shows no current value and ignores mixed; it is a button that replaces the
    // picture of all selected objects with the bytes of one file.
    case PropertyEditor::Picture: {
      auto* e = new QPushButton(QStringLiteral("Загрузить рисунок..."), f.parent);
      e->setObjectName(QStringLiteral("btLoadPicture"));
      QObject::connect(e, &QPushButton::clicked, e, [e, onChange] {
        const QString file =
            QFileDialog::getOpenFileName(e, QStringLiteral("Рисунок"), {}, QStringLiteral("Рисунки (*.png *.jpg *.jpeg *.bmp)"));
        if (file.isEmpty()) return;
        QFile in(file);
        // The limit is 16 MiB, 16777216 bytes, and is checked before anything is read, since the
        // picture's bytes go into the layout.
        if (!in.open(QIODevice::ReadOnly) || in.size() > 16 * 1024 * 1024) {
          dialogs().showError(e, QStringLiteral("Не удалось прочитать рисунок %1").arg(file));
          return;
        }
        // The bytes are passed on as they are in the file, without decoding them here. An
        // exception thrown while they are set ends up as a mark on this button.
        onChange(in.readAll(), e);
      });
      return e;
    }
  }
  return nullptr;
}

// Adds a row for each property that applies to all targets. targets is a function and not a list
// because pointers into the layout go stale when a change moves its vectors; it is called once to
// build the rows and again at each change.
template <class T>
void addRows(const FormPtr& f, const std::vector<Property<T>>& table, std::function<std::vector<T*>()> targets) {
  const std::vector<T*> now = targets();
  if (now.empty()) return;
  for (const Property<T>& p : table) {
    bool applies = true;
    if (p.applies)
      for (const T* t : now) applies = applies && p.applies(*t);
    if (!applies) continue;
    const QVariant value = p.get(*now.front());
    bool mixed = false;
    // The first object supplies the value and the others are compared with it. Widths 40, 40 and
    // 30 give mixed, three times 40 gives an ordinary value.
    for (size_t i = 1; i < now.size(); ++i) mixed = mixed || p.get(*now[i]) != value;
    // The editor's callback lives longer than this loop, so it gets its own copies of the setter,
    // the key and the flag rather than a reference to the table entry.
    auto set = p.set;
    const QString key = p.key;
    const bool restructures = p.restructures;
    QWidget* e = makeEditor(*f, p.editor, p.key, value, mixed, p.min, p.max, p.choices, p.allowsNone,
                            [f, key, set, targets, restructures](const QVariant& v, QWidget* editor) {
                              f->change(key, [&] {
                                // All targets are set within one apply, so a change to several
                                // objects makes one checkpoint. If a setter throws on the second
                                // object, the change of the first is rolled back too.
                                for (T* t : targets()) set(*t, v);
                              }, restructures, editor);
                            });
    f->layout->addRow(p.caption, e);
  }
}

// Rows for the attributes of the layout format that no entry covers: what a newer layout
// carries is still seen and can be changed, through the layout format, which may refuse a value.
void addExtraRows(const FormPtr& f, const QString& element, const std::vector<ObjectRef>& items) {
  // A snapshot taken while the rows are built. The editors' callbacks do not use it; they write by
  // band and object index to the live layout.
  const ExtraAttributes extra = extraAttributes(*f->report);
  const auto names = extra.names.find(element);
  // The names are grouped by element of the format. An element without such attributes gets no
  // rows.
  if (names == extra.names.end()) return;
  auto valueOf = [&extra](const ObjectRef& r, const QString& name) {
    // A negative index means the band itself; otherwise the attributes are those of one object in
    // it.
    const auto& attrs = r.index < 0 ? extra.bands[r.band] : extra.objects[r.band][r.index];
    const auto it = attrs.find(name);
    // An attribute the element does not carry reads as an empty text, so an object without it and
    // one with a value count as different.
    return it == attrs.end() ? QString() : it->second;
  };
  for (const QString& name : names->second) {
    // a flag when every value the layout holds for it is 0 or 1
    bool flag = true;
    // The search covers the whole layout and not just the selection. With "0" and "1" everywhere
    // the row is a check box; a single "2" in another band turns it into a text line, so the kind
    // of editor does not depend on what is selected.
    for (size_t b = 0; b < extra.bands.size(); ++b) {
      auto check = [&](const std::map<QString, QString>& attrs) {
        const auto it = attrs.find(name);
        if (it != attrs.end()) flag = flag && (it->second == u"0" || it->second == u"1");
      };
      check(extra.bands[b]);
      for (const auto& o : extra.objects[b]) check(o);
    }
    // items must hold at least one reference, as its first entry supplies the value shown.
    const QString first = valueOf(items.front(), name);
    bool mixed = false;
    for (const ObjectRef& r : items) mixed = mixed || valueOf(r, name) != first;
    QWidget* e = makeEditor(*f, flag ? PropertyEditor::Flag : PropertyEditor::Line, QStringLiteral("Attr_") + name,
                            flag ? QVariant(first == u"1") : QVariant(first), mixed, 0, 0, {}, false,
                            [f, name, items, flag](const QVariant& v, QWidget* editor) {
                              // A check box delivers a bool, while the format stores text, so it
                              // is written back as "1" or "0".
                              const QString text = flag ? (v.toBool() ? QStringLiteral("1") : QStringLiteral("0")) : v.toString();
                              f->change(QStringLiteral("attr:") + name, [&] {
                                // The layout format may refuse the text by throwing. The form's
                                // change function then restores the layout and marks the editor.
                                for (const ObjectRef& r : items) setExtraAttribute(*f->report, r.band, r.index, name, text);
                              }, false, editor);
                            });
    f->layout->addRow(name, e);
  }
}

}  // namespace

// Replaces just the functions that are given; an empty member leaves the one in force. The change
// is seen by all designer windows, also those already open, because they ask dialogs() at each
// use.
void Designer::setDialogs(Dialogs d) {
  Dialogs& current = dialogs();
  if (d.openFile) current.openFile = std::move(d.openFile);
  if (d.saveFile) current.saveFile = std::move(d.saveFile);
  if (d.askSave) current.askSave = std::move(d.askSave);
  if (d.showError) current.showError = std::move(d.showError);
  if (d.runDialog) current.runDialog = std::move(d.runDialog);
}

// An empty function leaves the present one. load is called in the constructor, so a new one takes
// effect for windows created afterwards, while save is looked up at each saving.
void Designer::setOptionsStore(std::function<DesignOptions()> load, std::function<void(const DesignOptions&)> save) {
  OptionsStore& s = optionsStore();
  if (load) s.load = std::move(load);
  if (save) s.save = std::move(save);
}

QAction* Designer::action(const char* name, const QString& text, std::function<void()> f, const QKeySequence& key) {
  auto* a = new QAction(text, this);
  a->setObjectName(QLatin1String(name));
  if (!key.isEmpty()) a->setShortcut(key);
  // Qt does not support exceptions leaving a slot, so every command made here runs inside guarded,
  // which shows the message instead.
  connect(a, &QAction::triggered, this, [this, f] { guarded(f); });
  // The action is also added to the window itself, which lets its shortcut work without depending
  // on the menu or tool bar that shows it.
  addAction(a);
  return a;
}

// The order of the steps matters: the editor comes first, since the actions read its options and
// the surface works on it; then the actions, which the menus and bars only collect; then the
// panes; and the signals last, before the first filling. The actions' functions use surface_ and
// tabs_, which exist by the time a user can trigger them.
Designer::Designer(Report& report, QWidget* parent) : QDialog(parent), report_(report) {
  setObjectName(QStringLiteral("frDesigner"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  resize(1180, 760);
  // The editor is bound to report_.layout itself. The code below reads the layout through either
  // name and relies on both being the same object.
  editor_ = std::make_unique<LayoutEditor>(report_.layout, this);
  // A failing store must not keep the designer from opening; the editor then goes on with the
  // options it was created with.
  try {
    editor_->options = optionsStore().load();
  } catch (...) {
  }
  buildActions();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* menu = new QMenuBar(this);
  layout->setMenuBar(menu);
  auto* fileMenu = menu->addMenu(QStringLiteral("Файл"));
  fileMenu->addActions({actOpen, actSave, actSaveAs});
  auto* editMenu = menu->addMenu(QStringLiteral("Правка"));
  editMenu->addActions({actUndo, actRedo});
  editMenu->addSeparator();
  editMenu->addActions({actCut, actCopy, actPaste, actDelete, actSelectAll});
  auto* insertMenu = menu->addMenu(QStringLiteral("Вставка"));
  auto* bandMenu = insertMenu->addMenu(QStringLiteral("Полоса"));
  for (BandType t : kBandTypes)
    bandMenu->addAction(bandTypeCaption(t), this, [this, t] { guarded([this, t] { addBand(t); }); });
  auto* objectMenu = insertMenu->addMenu(QStringLiteral("Объект"));
  for (ObjectKind k : kKinds)
    objectMenu->addAction(objectKindCaption(k), this, [this, k] { guarded([this, k] { addObject(k); }); });
  insertMenu->addAction(actAddVariable);
  auto* arrangeMenu = menu->addMenu(QStringLiteral("Объекты"));
  arrangeMenu->addActions({actAlignLeft, actAlignRight, actAlignTop, actAlignBottom, actAlignHCenter, actAlignVCenter});
  arrangeMenu->addSeparator();
  arrangeMenu->addActions({actSameWidth, actSameHeight});
  arrangeMenu->addSeparator();
  arrangeMenu->addActions({actUp, actDown});
  auto* viewMenu = menu->addMenu(QStringLiteral("Вид"));
  viewMenu->addActions({actPreview, actSnap, actSettings});

  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("tbDesigner"));
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  layout->addWidget(bar);
  bar->addActions({actOpen, actSave});
  bar->addSeparator();
  bar->addActions({actUndo, actRedo});
  bar->addSeparator();
  auto* bandButton = new QToolButton(bar);
  bandButton->setObjectName(QStringLiteral("btAddBand"));
  bandButton->setText(QStringLiteral("Добавить полосу"));
  // The button shares the menu of the menu bar, so a band type added to kBandTypes appears in both
  // places.
  bandButton->setMenu(bandMenu);
  bandButton->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(bandButton);
  // objects come from the palette beside the surface and from the menu "Вставка"
  bar->addAction(actAddVariable);
  bar->addSeparator();
  bar->addActions({actDelete, actUp, actDown});
  bar->addSeparator();
  bar->addAction(actPreview);

  auto* arrange = new QToolBar(this);
  arrange->setObjectName(QStringLiteral("tbArrange"));
  arrange->setIconSize(QSize(20, 20));
  layout->addWidget(arrange);
  arrange->addActions({actAlignLeft, actAlignRight, actAlignHCenter, actAlignTop, actAlignBottom, actAlignVCenter});
  arrange->addSeparator();
  arrange->addActions({actSameWidth, actSameHeight});
  arrange->addSeparator();
  arrange->addWidget(new QLabel(QStringLiteral(" Масштаб "), arrange));
  cbZoom = new QComboBox(arrange);
  cbZoom->setObjectName(QStringLiteral("cbZoom"));
  cbZoom->setEditable(true);
  // A typed zoom such as "125%" is applied but does not become a new entry, so the last entry
  // stays the one that means page width.
  cbZoom->setInsertPolicy(QComboBox::NoInsert);
  for (const char* z : kZoomItems) cbZoom->addItem(QString::fromUtf8(z));
  cbZoom->setMinimumContentsLength(10);
  arrange->addWidget(cbZoom);
  arrange->addSeparator();
  // The bar's style is passed to all its buttons, so it has to be set before the alignment buttons
  // are switched to icons alone; set afterwards, it would give them their long texts back.
  arrange->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  arrange->addActions({actSnap, actSettings});
  for (QAction* a : {actAlignLeft, actAlignRight, actAlignHCenter, actAlignTop, actAlignBottom, actAlignVCenter, actSameWidth, actSameHeight})
    if (auto* b = qobject_cast<QToolButton*>(arrange->widgetForAction(a))) b->setToolButtonStyle(Qt::ToolButtonIconOnly);

  auto* split = new QSplitter(this);
  split->setObjectName(QStringLiteral("spDesigner"));
  split->setChildrenCollapsible(false);
  layout->addWidget(split, 1);
  auto* left = new QSplitter(Qt::Vertical, split);
  tree_ = new QTreeWidget(left);
  tree_->setObjectName(QStringLiteral("tvLayout"));
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dictionary_ = new QTreeWidget(left);
  dictionary_->setObjectName(QStringLiteral("tvDictionary"));
  dictionary_->setHeaderHidden(true);
  dictionary_->setToolTip(QStringLiteral("Двойной щелчок вставляет имя в текст, который редактировался последним"));
  connect(dictionary_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) {
    // Headings carry an empty name, so a double click on one inserts nothing.
    const QString name = it->data(0, kIndexRole).toString();
    if (!name.isEmpty()) insertIntoEditor(name, it->data(0, kKindRole).toBool());
  });
  // The double click on the dictionary takes the focus away from the text, so the last text editor
  // is remembered as the focus moves. Line and plain text editors of the property form and the
  // surface's own editor count; other widgets leave the memory unchanged.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now) return;
    const bool inForm = form_ && form_->isAncestorOf(now) && (qobject_cast<QLineEdit*>(now) || qobject_cast<QPlainTextEdit*>(now));
    if (inForm || (surface_ && now == surface_->textEditor())) lastEditor_ = now;
  });

  tabs_ = new QTabWidget(split);
  tabs_->setObjectName(QStringLiteral("tcDesigner"));
  auto* design = new QWidget(tabs_);
  auto* designLayout = new QHBoxLayout(design);
  designLayout->setContentsMargins(0, 0, 0, 0);
  designLayout->setSpacing(0);
  auto* paletteBar = new QToolBar(design);
  paletteBar->setObjectName(QStringLiteral("tbPalette"));
  paletteBar->setOrientation(Qt::Vertical);
  paletteBar->setIconSize(QSize(20, 20));
  // The palette's action group was filled in buildActions, which therefore has to run before this
  // point.
  paletteBar->addActions(palette_->actions());
  designLayout->addWidget(paletteBar);
  surface_ = new DesignSurface(*editor_, design);
  designLayout->addWidget(surface_, 1);
  // The order of the two addTab calls fixes the indexes: 0 is the design and 1 the preview. The
  // code tests for 1 in several places.
  tabs_->addTab(design, QStringLiteral("Дизайн"));
  auto* previewPage = new QWidget(tabs_);
  auto* previewLayout = new QVBoxLayout(previewPage);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  preview_ = new Preview(previewPage);
  preview_->setZoomMode(ZoomMode::PageWidth);
  error_ = new QLabel(previewPage);
  error_->setObjectName(QStringLiteral("lbPreviewError"));
  error_->setWordWrap(true);
  error_->setContentsMargins(6, 4, 6, 4);
  // Lets the user select an error message with the mouse and copy it.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->hide();
  previewLayout->addWidget(preview_, 1);
  previewLayout->addWidget(error_);
  tabs_->addTab(previewPage, QStringLiteral("Просмотр"));

  auto* scroll = new QScrollArea(split);
  scroll->setObjectName(QStringLiteral("sbProperties"));
  scroll->setWidgetResizable(true);
  // The middle pane takes the extra width when the window grows; the tree and the properties keep
  // theirs.
  split->setStretchFactor(1, 1);
  split->setSizes({210, 660, 260});
  left->setSizes({420, 260});

  timer_ = new QTimer(this);
  // Each start begins the 400 ms anew, so a run of quick changes leads to one preparation after
  // the last of them.
  timer_->setSingleShot(true);
  timer_->setInterval(400);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The user may have gone back to the design while the timer ran. The layout then stays stale
    // and is prepared on the next visit.
    if (tabs_->currentIndex() == 1) refreshPreview();
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
    if (i == 1) guarded([this] { previewShown(); });
  });
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // While building_ is set the tree is being changed by code, and its signals must not be taken
    // for a choice of the user.
    if (!building_) guarded([this] { treeSelectionChanged(); });
  });
  connect(editor_.get(), &LayoutEditor::changed, this, [this] { layoutChanged(); });
  connect(editor_.get(), &LayoutEditor::selectionChanged, this, [this] {
    // When the choice came from the tree, building_ is set and the tree is left as it is; the form
    // and the actions are brought up to date in both cases.
    if (!building_) syncTreeSelection();
    showProperties();
    updateActions();
    if (!editor_->selection().objects.empty()) surface_->ensureVisible(editor_->selection().objects.front());
  });
  // setChecked does not emit triggered, so the pointer is shown as chosen again without calling
  // setTool from within the surface's own signal.
  connect(surface_, &DesignSurface::toolFinished, this, [this] { actPointer->setChecked(true); });
  connect(surface_, &DesignSurface::zoomChanged, this, [this](double z) {
    const QSignalBlocker block(cbZoom);
    // While the width is being followed the box keeps its caption; the percentage behind it
    // changes with each resize and is not shown.
    if (!fitWidth_) cbZoom->setEditText(QString::number(qRound(z)) + u'%');
  });
  connect(surface_, &DesignSurface::wheelZoomed, this, [this] {
    // Turning the wheel picks a zoom of its own, so following the width ends here. Otherwise the
    // next resize would undo the user's zoom.
    fitWidth_ = false;
    const QSignalBlocker block(cbZoom);
    cbZoom->setEditText(QString::number(qRound(surface_->zoom())) + u'%');
  });
  // "По ширине" follows the surface's width
  surface_->installEventFilter(this);
  // activated is emitted for choices of the user and not for setCurrentIndex, so code that sets
  // the index has to call applyZoomChoice itself if the zoom is to change.
  connect(cbZoom, &QComboBox::activated, this, [this] { applyZoomChoice(); });
  connect(cbZoom->lineEdit(), &QLineEdit::returnPressed, this, [this] { applyZoomChoice(); });
  contextMenu_ = new QMenu(this);
  contextMenu_->addActions({actCut, actCopy, actPaste, actDelete});
  contextMenu_->addSeparator();
  contextMenu_->addActions({actAlignLeft, actAlignRight, actAlignHCenter, actAlignTop, actAlignBottom, actAlignVCenter, actSameWidth,
                            actSameHeight});
  connect(surface_, &DesignSurface::contextMenuWanted, this, [this](const QPoint& at) { contextMenu_->popup(at); });

  // the form's container is made anew for every selection
  scroll_ = scroll;
  form_ = new QWidget(scroll);
  scroll->setWidget(form_);

  fillDictionary();
  // The baseline is taken before the user can change anything, as it is kept just when the file
  // still matches the layout.
  rememberBaseline();
  rebuildTree();
  showProperties();
  updateActions();
  updateTitle();
  // Shows "100%" without applying it, since activated is not emitted. The first showEvent then
  // switches to the page width.
  cbZoom->setCurrentIndex(2);
  surface_->setFocus();
}

// The editor is a member and goes right after this body, while child widgets would go later still,
// in the base class. The tabs with the surface are therefore deleted here, after all connections
// to this window are cut.
Designer::~Designer() {
  // nothing of the window may answer its children's last signals while they go
  disconnect(qApp, nullptr, this, nullptr);
  // A pending timeout would call refreshPreview on widgets that are about to go.
  timer_->stop();
  surface_->finishEditing(false);
  editor_->disconnect(this);
  // Children can still emit signals such as a focus or selection change while they are destroyed,
  // and the slots would then reach into a half-destroyed window.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  delete tabs_;  // the surface and the preview before the editor they use
  tabs_ = nullptr;
  surface_ = nullptr;
}

// Creates the actions that menus, bars and the context menu share, so enabling or checking one
// shows everywhere. It reads editor_->options and must run after these are loaded.
void Designer::buildActions() {
  actOpen = action("actOpen", QStringLiteral("Открыть"), [this] { openLayout(); }, QKeySequence::Open);
  actSave = action("actSave", QStringLiteral("Сохранить"), [this] { saveLayout(false); }, QKeySequence::Save);
  actSaveAs = action("actSaveAs", QStringLiteral("Сохранить как..."), [this] { saveLayout(true); });
  // The text being edited in place is finished first, so that undo works on a layout that already
  // includes it.
  actUndo = action("actUndo", QStringLiteral("Отменить"), [this] { surface_->finishEditing(true), editor_->undo(); },
                   QKeySequence(Qt::CTRL | Qt::Key_Z));
  actRedo = action("actRedo", QStringLiteral("Повторить"), [this] { editor_->redo(); }, QKeySequence(Qt::CTRL | Qt::Key_Y));
  actCut = action("actCut", QStringLiteral("Вырезать"), [this] {
    // Copying comes first because the deletion removes the very objects that are to be copied.
    copy();
    editor_->deleteSelection();
  }, QKeySequence(Qt::CTRL | Qt::Key_X));
  actCopy = action("actCopy", QStringLiteral("Копировать"), [this] { copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  actPaste = action("actPaste", QStringLiteral("Вставить"), [this] { paste(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
  actDelete = action("actDelete", QStringLiteral("Удалить"), [this] { removeCurrent(); }, QKeySequence(Qt::Key_Delete));
  actSelectAll = action("actSelectAll", QStringLiteral("Выделить все в полосе"), [this] {
    const int band = editor_->currentBand();
    // A negative number means there is no current band, and it must not be used as an index.
    if (band < 0) return;
    std::vector<ObjectRef> all;
    for (int i = 0; i < static_cast<int>(editor_->layout().bands[band].objects.size()); ++i) all.push_back({band, i});
    // An empty band leaves the present selection alone instead of replacing it by a selection of
    // no objects.
    if (all.empty()) return;
    DesignSelection s = DesignSelection::ofObjects(std::move(all));
    editor_->select(s);
  }, QKeySequence(Qt::CTRL | Qt::Key_A));
  actAddVariable = action("actAddVariable", QStringLiteral("Добавить переменную"), [this] { addVariable(); });
  actUp = action("actUp", QStringLiteral("Вверх"), [this] { moveCurrent(-1); });
  actUp->setToolTip(QStringLiteral("Переместить полосу, объект или переменную выше в списке"));
  actDown = action("actDown", QStringLiteral("Вниз"), [this] { moveCurrent(1); });
  actDown->setToolTip(QStringLiteral("Переместить полосу, объект или переменную ниже в списке"));
  actPreview = action("actPreview", QStringLiteral("Обновить просмотр"), [this] { refreshPreview(); }, QKeySequence(Qt::Key_F5));
  actSnap = action("actSnap", QStringLiteral("Сетка"), [this] {
    // A checkable action has already changed its state when triggered arrives, so isChecked gives
    // the new value. It is stored at once, without the settings dialog.
    editor_->options.snap = actSnap->isChecked();
    optionsStore().save(editor_->options);
  });
  actSnap->setCheckable(true);
  actSnap->setChecked(editor_->options.snap);
  actSnap->setToolTip(QStringLiteral("Привязка к сетке"));
  actSettings = action("actSettings", QStringLiteral("Настройки..."), [this] { showSettings(); });
  actSettings->setToolTip(QStringLiteral("Настройки дизайнера: сетка и ее шаг"));

  // The alignment actions differ just in name, text and Alignment value; icon, tooltip and command
  // are derived from these here.
  auto alignAction = [this](const char* name, const char* text, Alignment a) {
    QAction* act = action(name, QString::fromUtf8(text), [this, a] { editor_->align(a); });
    act->setIcon(alignIcon(a));
    act->setToolTip(QString::fromUtf8(text) + QStringLiteral(" (по первому выделенному)"));
    return act;
  };
  actAlignLeft = alignAction("actAlignLeft", "Выровнять по левому краю", Alignment::Left);
  actAlignRight = alignAction("actAlignRight", "Выровнять по правому краю", Alignment::Right);
  actAlignTop = alignAction("actAlignTop", "Выровнять по верхнему краю", Alignment::Top);
  actAlignBottom = alignAction("actAlignBottom", "Выровнять по нижнему краю", Alignment::Bottom);
  actAlignHCenter = alignAction("actAlignHCenter", "Выровнять центры по горизонтали", Alignment::HCenter);
  actAlignVCenter = alignAction("actAlignVCenter", "Выровнять центры по вертикали", Alignment::VCenter);
  actSameWidth = alignAction("actSameWidth", "Одинаковая ширина", Alignment::SameWidth);
  actSameHeight = alignAction("actSameHeight", "Одинаковая высота", Alignment::SameHeight);

  // An action group is exclusive by default, so checking one tool unchecks the one before it.
  palette_ = new QActionGroup(this);
  actPointer = new QAction(kindIcon(-1), QStringLiteral("Указатель"), palette_);
  actPointer->setObjectName(QStringLiteral("actToolPointer"));
  actPointer->setCheckable(true);
  actPointer->setChecked(true);
  // No tool means the pointer: the mouse selects instead of drawing a new object.
  connect(actPointer, &QAction::triggered, this, [this] { surface_->setTool(std::nullopt); });
  // The index ties the three parallel sources together: the kind from kKinds, the picture from
  // kindIcon and the object name from kToolNames.
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
    const ObjectKind k = kKinds[i];
    auto* a = new QAction(kindIcon(i), objectKindCaption(k), palette_);
    a->setObjectName(QLatin1String(kToolNames[i]));
    a->setToolTip(objectKindCaption(k) + QStringLiteral(": нарисуйте его мышью на полосе"));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, k] { surface_->setTool(k); });
  }
}

// Fills the tree of names that can be inserted into a text. Each leaf stores the name and whether
// it is a function, which is what the double click hands to insertIntoEditor; headings store an
// empty name.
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
  // Names that come before the first heading are put directly under the root.
  QTreeWidgetItem* category = vars;
  for (const Variable& v : report_.environment.variables) {
    // a name that begins with a blank and gives nothing heads the names below it
    if (v.name.startsWith(u' ') && (v.expression.isEmpty() || v.expression == u"''")) {
      // The list is flat and a heading holds until the next one. The names " Period", "From", "To"
      // give a node "Period" with two leaves, and neither the heading nor its leading blank can be
      // inserted.
      category = item(vars, v.name.trimmed(), {}, false);
      continue;
    }
    item(category, v.name, v.name, false)->setToolTip(0, v.expression);
  }
  auto* system = new QTreeWidgetItem(dictionary_, {QStringLiteral("Системные")});
  for (const char* name : {"DATE", "TIME", "PAGE#", "LINE#", "TOTALPAGES"}) item(system, QLatin1String(name), QLatin1String(name), false);
  auto* functions = new QTreeWidgetItem(dictionary_, {QStringLiteral("Функции")});
  QHash<QString, QTreeWidgetItem*> categories;
  std::vector<expr::FunctionInfo> all = expr::registeredFunctions();
  // The totals come from a separate list and are added to the registered functions, so both share
  // the same categories.
  for (expr::FunctionInfo& f : totalFunctions()) all.push_back(std::move(f));
  for (const expr::FunctionInfo& f : all) {
    // operator[] inserts a null pointer for a new category, and the reference lets the next line
    // fill it in. Categories thus appear in the order in which their first function comes.
    QTreeWidgetItem*& c = categories[f.category];
    if (!c) c = item(functions, f.category, {}, true);
    // The description is the caption where there is one, but what a double click inserts is the
    // function's name.
    item(c, f.description.isEmpty() ? f.name : f.description, f.name, true)->setToolTip(0, f.description);
  }
  vars->setExpanded(true);
}

// A text of several lines mixes words and expressions, so a name goes in with brackets, while a
// single line gets it bare. A variable V gives "[V]" or "V", a function F gives "[F()]" or "F()".
// Without a remembered editor nothing happens.
void Designer::insertIntoEditor(const QString& name, bool function) {
  QWidget* editor = lastEditor_;
  if (!editor) return;
  if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
    text->insertPlainText(function ? u'[' + name + QStringLiteral("()]") : u'[' + name + u']');
    // The focus had gone to the dictionary; giving it back lets the user type on right behind the
    // inserted name.
    text->setFocus();
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->insert(function ? name + QStringLiteral("()") : name);
    line->setFocus();
  }
}

// The common border between Qt's signals and code that throws. The message is read as UTF-8.
// Whatever f did before the exception stays done, so a function that must not leave half a change
// has to roll it back itself.
void Designer::guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    dialogs().showError(this, QString::fromUtf8(e.what()));
  }
}

// ---- the tree

void Designer::rebuildTree() {
  // clear and the selection calls below would otherwise reach treeSelectionChanged and replace the
  // editor's selection while the rows are incomplete.
  building_ = true;
  tree_->clear();
  // Each row carries its kind, band and index, with -1 where one does not apply. The other methods
  // find the object behind a row through these and not through its text.
  auto item = [&](QTreeWidgetItem* parent, const QString& text, int k, int b, int i) {
    auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    it->setText(0, text);
    it->setData(0, kKindRole, k);
    it->setData(0, kBandRole, b);
    it->setData(0, kIndexRole, i);
    return it;
  };
  const Layout& l = report_.layout;
  item(nullptr, QStringLiteral("Страница %1 x %2 мм").arg(l.page.width).arg(l.page.height), PageItem, -1, -1);
  auto* vars = item(nullptr, QStringLiteral("Переменные"), VariablesItem, -1, -1);
  QTreeWidgetItem* category = vars;
  for (int i = 0; i < l.variables.size(); ++i) {
    const Variable& v = l.variables[i];
    // A variable with a leading blank and an empty expression is a heading. It goes under the root
    // and collects the following ones, but it keeps its own index, so it can be selected and
    // edited like any variable.
    const bool heading = v.name.startsWith(u' ') && v.expression.isEmpty();
    auto* it = item(heading ? vars : category, heading ? v.name.trimmed() : variableCaption(v), VariableItem, -1, i);
    if (heading) category = it;
  }
  for (int b = 0; b < static_cast<int>(l.bands.size()); ++b) {
    auto* bi = item(nullptr, bandCaption(l.bands[b]), BandItem, b, -1);
    for (int o = 0; o < static_cast<int>(l.bands[b].objects.size()); ++o) item(bi, objectCaption(l.bands[b].objects[o]), ObjectItem, b, o);
  }
  tree_->expandAll();
  building_ = false;
  // The new rows have no selection, so it is taken over from the editor, which kept it.
  syncTreeSelection();
}

// Carries the editor's selection over to the tree. It runs over all rows and compares their stored
// kind and indexes with the selection.
void Designer::syncTreeSelection() {
  // The old value is restored at the end instead of false, so a call made while building_ is
  // already set does not lift the caller's guard.
  const bool was = building_;
  building_ = true;
  const DesignSelection& s = editor_->selection();
  tree_->clearSelection();
  QTreeWidgetItem* current = nullptr;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    QTreeWidgetItem* item = *it;
    const int kind = item->data(0, kKindRole).toInt(), b = item->data(0, kBandRole).toInt(), i = item->data(0, kIndexRole).toInt();
    bool chosen = false;
    switch (s.kind) {
      case DesignSelection::Kind::Page: chosen = kind == PageItem; break;
      case DesignSelection::Kind::Variables: chosen = kind == VariablesItem; break;
      case DesignSelection::Kind::Variable: chosen = kind == VariableItem && i == s.variable; break;
      case DesignSelection::Kind::Band: chosen = kind == BandItem && b == s.band; break;
      case DesignSelection::Kind::Objects: chosen = kind == ObjectItem && editor_->isSelected({b, i}); break;
    }
    if (!chosen) continue;
    item->setSelected(true);
    // The first matching row becomes the current one, but among objects it is the front of the
    // selection: if that lies lower in the tree than another chosen row, it still wins. Alignment
    // goes by this object.
    if (!current || (s.kind == DesignSelection::Kind::Objects && s.objects.front() == ObjectRef{b, i})) current = item;
  }
  if (current) {
    // NoUpdate moves the current item without touching the selection; the default would reduce
    // several chosen rows to this one.
    tree_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    tree_->scrollToItem(current);
  }
  building_ = was;
}

// Translates the rows chosen by the user into a DesignSelection. Objects win over everything else:
// with a band and two of its objects chosen, the two objects are selected.
void Designer::treeSelectionChanged() {
  // the text being edited in place is kept once the tree's signal is done with
  if (surface_->editing()) QTimer::singleShot(0, surface_, [s = surface_] { s->finishEditing(true); });
  const auto items = tree_->selectedItems();
  // An empty choice does not reach the editor, which keeps the selection it has.
  if (items.isEmpty()) return;
  std::vector<ObjectRef> objects;
  for (QTreeWidgetItem* it : items)
    if (it->data(0, kKindRole).toInt() == ObjectItem) objects.push_back({it->data(0, kBandRole).toInt(), it->data(0, kIndexRole).toInt()});
  // the current item first: alignment follows it
  if (QTreeWidgetItem* c = tree_->currentItem(); c && c->data(0, kKindRole).toInt() == ObjectItem) {
    const ObjectRef first{c->data(0, kBandRole).toInt(), c->data(0, kIndexRole).toInt()};
    // Moves the current object to the front and keeps the order of the rest: A, B, C with C
    // current becomes C, A, B.
    if (auto at = std::find(objects.begin(), objects.end(), first); at != objects.end()) std::rotate(objects.begin(), at, at + 1);
  }
  DesignSelection s;
  if (!objects.empty()) {
    s = DesignSelection::ofObjects(std::move(objects));
  } else {
    // The current item can be one that was just deselected, so it is used only while it is
    // selected; otherwise the first chosen row decides.
    QTreeWidgetItem* it = tree_->currentItem() && tree_->currentItem()->isSelected() ? tree_->currentItem() : items.front();
    switch (it->data(0, kKindRole).toInt()) {
      case VariablesItem: s.kind = DesignSelection::Kind::Variables; break;
      case VariableItem: s = DesignSelection::ofVariable(it->data(0, kIndexRole).toInt()); break;
      case BandItem: s = DesignSelection::ofBand(it->data(0, kBandRole).toInt()); break;
      // The page row needs no case of its own: the selection stays as it was constructed.
      default: break;
    }
  }
  building_ = true;  // the tree is the source: it stays as the user left it
  editor_->select(s);
  building_ = false;
}

// A negative object selects the band itself, following the same use of -1 as in the tree's rows.
void Designer::selectBand(int band, int object) {
  editor_->select(object < 0 ? DesignSelection::ofBand(band) : DesignSelection::ofObjects({{band, object}}));
}

// Rewrites the captions in place while the user types in the form. The rows stay the same items,
// so selection, scrolling and focus are not disturbed, which a full rebuild would do. Rows whose
// indexes no longer fit the layout are passed over.
void Designer::updateCaptions() {
  const Layout& l = report_.layout;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    QTreeWidgetItem* item = *it;
    const int kind = item->data(0, kKindRole).toInt(), b = item->data(0, kBandRole).toInt(), i = item->data(0, kIndexRole).toInt();
    if (kind == BandItem && b < static_cast<int>(l.bands.size())) item->setText(0, bandCaption(l.bands[b]));
    if (kind == ObjectItem && b < static_cast<int>(l.bands.size()) && i < static_cast<int>(l.bands[b].objects.size()))
      item->setText(0, objectCaption(l.bands[b].objects[i]));
    // A heading shows its trimmed name without an expression, so it is left out here;
    // variableCaption would add " = " to it.
    if (kind == VariableItem && i < l.variables.size() && !(l.variables[i].name.startsWith(u' ') && l.variables[i].expression.isEmpty()))
      item->setText(0, variableCaption(l.variables[i]));
    if (kind == PageItem) item->setText(0, QStringLiteral("Страница %1 x %2 мм").arg(l.page.width).arg(l.page.height));
  }
}

// ---- the property form

void Designer::showProperties() {
  // the old form goes once its signals are done: a change may have come from one of its editors
  if (QWidget* old = scroll_->takeWidget()) {
    // takeWidget hands the old form over to the caller. It is hidden and detached at once, so it
    // no longer shows or answers as part of the window, and deleted when control returns to the
    // event loop.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  form_ = new QWidget(scroll_);
  form_->setObjectName(QStringLiteral("pnProperties"));
  formLayout_ = new QFormLayout(form_);
  formLayout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  scroll_->setWidget(form_);

  // The editors' callbacks share ownership of this record, so it lives as long as the form's
  // widgets. change must not capture f itself, or the record would hold on to itself and never be
  // freed.
  auto f = std::make_shared<Form>(Form{form_, formLayout_, &report_.layout, {}});
  // Every edit in the form comes through here: it is tried on the live layout, then either rolled
  // back with the editor marked, dropped as no change, or made into a step of the editor.
  f->change = [this](const QString& key, const std::function<void()>& apply, bool restructures, QWidget* editor) {
    guarded([&] {
      Layout& l = editor_->layout();
      // A full copy is needed because apply may alter several objects before one of them throws.
      const Layout before = l;
      try {
        apply();
      } catch (const std::exception& e) {
        l = before;
        // The editor keeps the refused input with the reason as its tooltip, so the user can go on
        // typing until it is accepted.
        markInvalid(editor, QString::fromUtf8(e.what()));
        return;
      }
      markInvalid(editor, {});
      // Setting the value that is already there, for instance by typing a digit and taking it back
      // within one signal, makes no checkpoint and does not mark the layout as modified.
      if (l == before) return;
      // The checkpoint has to see the state before the change. For a width going from 40 to 50 the
      // new layout is set aside, 40 is put back for the checkpoint, and then 50 is moved in again.
      Layout after = std::move(l);
      l = before;
      editor_->checkpoint(QStringLiteral("property:") + key);
      l = std::move(after);
      // Read by layoutChanged during the commit. When set, the form with the editor the user is
      // typing in survives; a change that affects which rows apply leaves it unset, so the form is
      // built anew.
      formEditing_ = !restructures;
      editor_->commit();
      formEditing_ = false;
    });
  };
  // A copy, as the editor's selection can change while the callbacks made below are still alive.
  const DesignSelection s = editor_->selection();
  Layout* l = &report_.layout;
  switch (s.kind) {
    case DesignSelection::Kind::Page:
      addRows<PageSetup>(f, pageProperties(), [l] { return std::vector<PageSetup*>{&l->page}; });
      break;
    case DesignSelection::Kind::Variable: {
      const int i = s.variable;
      addRows<Variable>(f, variableProperties(), [l, i] {
        // The index is checked at each call, since the variable may be gone when a late change
        // arrives; an empty list then makes the change do nothing.
        return i < l->variables.size() ? std::vector<Variable*>{&(*l).variables[i]} : std::vector<Variable*>{};
      });
      break;
    }
    case DesignSelection::Kind::Band: {
      const int b = s.band;
      addRows<Band>(f, bandProperties(), [l, b] {
        return b < static_cast<int>(l->bands.size()) ? std::vector<Band*>{&l->bands[b]} : std::vector<Band*>{};
      });
      // A band is addressed by index -1, which addExtraRows and setExtraAttribute take as the band
      // itself and not an object in it.
      addExtraRows(f, QStringLiteral("band"), {{b, -1}});
      break;
    }
    case DesignSelection::Kind::Objects: {
      const std::vector<ObjectRef> refs = s.objects;
      addRows<ReportObject>(f, objectProperties(), [this, refs] {
        std::vector<ReportObject*> out;
        for (const ObjectRef& r : refs)
          if (ReportObject* o = editor_->object(r)) out.push_back(o);
        return out;
      });
      QString element;
      bool same = true;
      for (const ObjectRef& r : refs) {
        const QString name = objectKindName(editor_->object(r)->kind);
        same = same && (element.isEmpty() || element == name);
        element = name;
      }
      // Extra attributes belong to one element of the format, so they are offered only when all
      // selected objects are of the same kind; with a text and a line together these rows are left
      // out.
      if (same) addExtraRows(f, element, refs);
      break;
    }
    default: break;
  }
  // Selections without rows, such as the root of the variables, get a hint instead of an empty
  // pane.
  if (formLayout_->rowCount() == 0) {
    auto* hint = new QLabel(QStringLiteral("Выберите страницу, полосу, объект или переменную"), form_);
    hint->setWordWrap(true);
    hint->setEnabled(false);
    formLayout_->addRow(hint);
  }
  // the pane widens to its form rather than cutting the values off behind a horizontal scroll bar;
  // measured once the form is laid out and polished, which happens only when it is shown
  QTimer::singleShot(0, scroll_, [scroll = scroll_, form = QPointer<QWidget>(form_)] {
    // Another selection may have replaced the form before this call runs; the QPointer is null
    // then and the newer form's own call sets the width.
    if (!form) return;
    // The width of the scroll bar is counted even when it is not visible, so its appearance does
    // not cut into the form; the frame counts once for each side.
    scroll->setMinimumWidth(form->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() +
                            2 * scroll->frameWidth());
  });
}

// ---- changes

void Designer::layoutChanged() {
  // A change typed in the form refreshes the captions alone. Rebuilding would delete the editor in
  // use and take the focus with it.
  if (formEditing_) {
    updateCaptions();
  } else {
    rebuildTree();
    showProperties();
  }
  updateActions();
  updateTitle();
  stale_ = true;
  // A negative lastCost_ means no preparation has been timed, and then nothing starts by itself.
  // Otherwise the timer runs if the preview is visible and the last preparation was quick.
  if (tabs_->currentIndex() == 1 && lastCost_ >= 0 && lastCost_ < kCheapPreview) timer_->start();
}

// Called after each change of the layout or the selection. Paste is not covered, since it depends
// on the clipboard; paste looks there itself and does nothing without a fitting format.
void Designer::updateActions() {
  const DesignSelection& s = editor_->selection();
  const bool objects = !s.objects.empty();
  actUndo->setEnabled(editor_->canUndo());
  actRedo->setEnabled(editor_->canRedo());
  actCut->setEnabled(objects);
  actCopy->setEnabled(objects);
  actDelete->setEnabled(objects || s.kind == DesignSelection::Kind::Band || s.kind == DesignSelection::Kind::Variable);
  // Alignment goes by the first selected object, so it needs at least a second one to move.
  for (QAction* a : {actAlignLeft, actAlignRight, actAlignTop, actAlignBottom, actAlignHCenter, actAlignVCenter, actSameWidth, actSameHeight})
    a->setEnabled(s.objects.size() > 1);
}

void Designer::updateTitle() {
  QString title = QStringLiteral("Дизайнер отчета");
  if (!report_.fileName.isEmpty()) title += QStringLiteral(" - ") + QFileInfo(report_.fileName).fileName();
  // The asterisk marks changes that are not saved. It comes from the editor's state, so the title
  // must be set again after markSaved as well.
  if (editor_->modified()) title += u'*';
  setWindowTitle(title);
}

bool Designer::modified() const { return editor_->modified(); }

void Designer::addBand(BandType type) { editor_->addBand(type); }

// Places a new object at the top left corner of the current band. Every kind starts with a size
// that suits it, 40 by 5 where no line below says otherwise; a line has height 0 and so starts out
// horizontal.
void Designer::addObject(ObjectKind kind) {
  QSizeF size(40, 5);
  if (kind == ObjectKind::Line) size = QSizeF(50, 0);
  if (kind == ObjectKind::Picture) size = QSizeF(30, 20);
  if (kind == ObjectKind::Rectangle) size = QSizeF(30, 10);
  if (kind == ObjectKind::CheckBox) size = QSizeF(5, 5);
  if (kind == ObjectKind::Barcode) size = QSizeF(40, 15);
  editor_->addObject(editor_->currentBand(), kind, QRectF(QPointF(0, 0), size));
}

void Designer::addVariable() { editor_->addVariable(); }
void Designer::removeCurrent() {
  // An edit still open in place belongs to an object that may be about to go, so it is finished
  // before the deletion.
  surface_->finishEditing(true);
  editor_->deleteSelection();
}
void Designer::moveCurrent(int delta) { editor_->moveCurrent(delta); }

void Designer::copy() {
  const QByteArray bytes = editor_->copySelection();
  // With nothing to copy the clipboard keeps what it holds.
  if (bytes.isEmpty()) return;
  auto* mime = new QMimeData;
  mime->setData(LayoutEditor::mimeType(), bytes);
  QStringList texts;
  // Besides the designer's own format the clipboard gets the objects' texts, one below the other,
  // so they can be pasted into other programs. Objects without text add no blank line.
  for (const ObjectRef& r : editor_->selection().objects)
    if (const ReportObject* o = editor_->object(r); o && !o->text.isEmpty()) texts << o->text;
  mime->setText(texts.join(u'\n'));
  // The clipboard takes ownership of mime, so it is not deleted here.
  QApplication::clipboard()->setMimeData(mime);
}

void Designer::paste() {
  surface_->finishEditing(true);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  // Only the designer's own format is accepted; plain text from another program is ignored.
  if (!mime || !mime->hasFormat(LayoutEditor::mimeType())) return;
  editor_->paste(mime->data(LayoutEditor::mimeType()));
}

// The widgets work on copies of the options. These are written back after the dialog was accepted,
// so cancelling leaves everything as it was.
void Designer::showSettings() {
  QDialog d(this);
  d.setObjectName(QStringLiteral("fmDesignerSettings"));
  d.setWindowTitle(QStringLiteral("Настройки дизайнера"));
  auto* form = new QFormLayout(&d);
  auto* grid = new QCheckBox(QStringLiteral("Показывать сетку"), &d);
  grid->setObjectName(QStringLiteral("cbShowGrid"));
  grid->setChecked(editor_->options.showGrid);
  auto* snap = new QCheckBox(QStringLiteral("Привязка к сетке"), &d);
  snap->setObjectName(QStringLiteral("cbSnap"));
  snap->setChecked(editor_->options.snap);
  auto* step = new QDoubleSpinBox(&d);
  step->setObjectName(QStringLiteral("edGrid"));
  step->setDecimals(1);
  // The lower limit keeps the grid step above zero.
  step->setRange(0.5, 50);
  step->setSingleStep(0.5);
  step->setValue(editor_->options.grid);
  form->addRow(grid);
  form->addRow(snap);
  form->addRow(QStringLiteral("Шаг сетки, мм"), step);
  auto* buttons = new QDialogButtonBox(&d);
  buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &d, [&d] {
    d.setProperty("tag", 1);
    d.accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  if (!dialogs().runDialog(d)) return;
  // The values are assigned by position, so they must follow the order of the members: grid shown,
  // snapping, step.
  editor_->options = {grid->isChecked(), snap->isChecked(), step->value()};
  // setChecked does not emit triggered, so the action's own handler does not store the options a
  // second time.
  actSnap->setChecked(editor_->options.snap);
  optionsStore().save(editor_->options);
  surface_->viewport()->update();
}

// Applies what the zoom box says, whether picked or typed. "125%", "125" and "125 %" all give 125.
void Designer::applyZoomChoice() {
  const QString text = cbZoom->currentText().trimmed();
  fitWidth_ = text == QString::fromUtf8(kZoomItems[std::size(kZoomItems) - 1]);
  if (fitWidth_) {
    // The box keeps its caption here, and from now on eventFilter repeats this step whenever the
    // surface changes its size.
    surface_->setZoom(surface_->pageWidthZoom());
    return;
  }
  QString digits = text;
  digits.remove(u'%');
  bool ok = false;
  const double z = digits.trimmed().toDouble(&ok);
  // A text that is no number, or a number not above zero, leaves the zoom as it is.
  if (ok && z > 0) surface_->setZoom(z);
  const QSignalBlocker block(cbZoom);
  // The box is rewritten from the zoom the surface really has, so a refused entry such as "abc"
  // turns back into the current percentage.
  cbZoom->setEditText(QString::number(qRound(surface_->zoom())) + u'%');
}

// ---- the preview

void Designer::previewShown() {
  if (stale_) refreshPreview();
}

// Prepares the report and shows its pages or the error. It switches to the preview tab if needed,
// so F5 works from the design as well.
void Designer::refreshPreview() {
  timer_->stop();
  // Finishing the edit can change the layout and so set stale_ again; that is why the flag is
  // cleared after this call and not before it.
  surface_->finishEditing(true);
  stale_ = false;
  if (tabs_->currentIndex() != 1) {
    // Without the blocker the change of tab would enter previewShown in the middle of this method.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(1);
  }
  Report& r = *preview_->report();
  QElapsedTimer clock;
  clock.start();
  QString note;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // The environment used for the preparation belongs to data. Variables added below go there,
    // and the report's own environment stays untouched.
    const auto data = previewData(report_.layout, report_.environment, report_.options, openData);
    note = data->note;
    QStringList unset;
    // Each failed pass reveals one unknown variable, which is added as empty before the next try.
    // A layout using A and B, both unknown, fails on A, then on B, and is prepared on the third
    // pass.
    for (;;) {
      try {
        r.prepared = prepare(report_.layout, data->environment, data->options);
        break;
      } catch (const Error& e) {
        // without the program its variables are not there: they print empty and are named
        static const QRegularExpression unknown(QStringLiteral("Неизвестная переменная ([^\\s()]+)"));
        // The name is taken out of the error's text, so this depends on the wording of that
        // message. Any other error gives an empty name and is passed on.
        const QString name = unknown.match(e.message()).captured(1);
        // These conditions end the loop: a name that comes up again was not helped by adding it,
        // and 200 names are the upper limit. The rethrown error is shown by the outer handler.
        if (!missingVariablesEmpty || name.isEmpty() || unset.contains(name) || unset.size() >= 200) throw;
        unset << name;
        data->environment.variables.append({name, QString()});
      }
    }
    if (!unset.isEmpty()) {
      const QString vars = (unset.size() > 1 ? QStringLiteral("Переменные %1 не заданы и показаны пустыми.")
                                              : QStringLiteral("Переменная %1 не задана и показана пустой."))
                               .arg(unset.join(QStringLiteral(", ")));
      note = note.isEmpty() ? vars : note + u' ' + vars;
    }
    error_->setStyleSheet({});
    error_->setText(note);
  } catch (const std::exception& e) {
    // The old pages are dropped so they are not taken for the result of the present layout. A note
    // from loading the data is still shown under the error, as it may explain it.
    r.prepared = {};
    error_->setStyleSheet(QStringLiteral("color: #b00000"));
    error_->setText(QString::fromUtf8(e.what()) + (note.isEmpty() ? QString() : u'\n' + note));
  }
  QApplication::restoreOverrideCursor();
  error_->setVisible(!error_->text().isEmpty());
  // Covers the loading of data and all passes of the loop, for a failed preparation too.
  // layoutChanged decides by it whether the next change is followed without being asked.
  lastCost_ = clock.elapsed();
  preview_->refresh();
}

// ---- files

void Designer::rememberBaseline() {
  // Cleared first, so each early return below means there is no baseline and saving writes the
  // layout anew.
  baselineBytes_.clear();
  baselineLayout_ = {};
  if (report_.fileName.isEmpty()) return;
  QFile f(report_.fileName);
  // Files above 64 MiB are not held in memory a second time; they are saved in the ordinary way.
  if (!f.open(QIODevice::ReadOnly) || f.size() > 64ll * 1024 * 1024) return;
  const QByteArray bytes = f.readAll();
  try {
    Layout read = layoutFromXml(bytes);
    // The bytes are kept only if reading them gives exactly the present layout. Otherwise they
    // would not stand for what the designer shows, and saving them would lose the difference.
    if (read != report_.layout) return;
    baselineLayout_ = std::move(read);
    baselineBytes_ = bytes;
  } catch (const Error&) {
  }
}

void Designer::openLayout() {
  surface_->finishEditing(true);
  if (modified()) {
    const int answer = dialogs().askSave(this);
    // Cancelling the question stops here, and so does choosing to save and then cancelling the
    // file name. Answer 0 goes on and drops the changes.
    if (answer < 0 || (answer == 1 && !saveLayout(false))) return;
  }
  const QString file = dialogs().openFile(this);
  if (file.isEmpty()) return;
  // A file that cannot be read throws here, before the editor is reset; the action's guard shows
  // the message.
  report_.loadFromFile(file);
  editor_->reset();
  rememberBaseline();
  updateTitle();
  stale_ = true;
  if (tabs_->currentIndex() == 1) refreshPreview();
}

// Returns false when the user cancels the choice of a name; a failure to write is reported by an
// exception. Callers that go on to replace the layout have to heed both.
bool Designer::saveLayout(bool askName) {
  surface_->finishEditing(true);
  QString file = report_.fileName;
  if (askName || file.isEmpty()) file = dialogs().saveFile(this);
  if (file.isEmpty()) return false;
  // Equality is what counts, not whether there were edits: a layout changed and then changed back
  // also qualifies. This holds for saving under a new name too, which then makes an exact copy.
  if (!baselineBytes_.isEmpty() && report_.layout == baselineLayout_) {
    // unchanged: the file keeps the very bytes it was read with
    QSaveFile out(file);
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failure at any
    // of the three steps leaves the old file as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(baselineBytes_) != baselineBytes_.size() || !out.commit())
      throw Error(QStringLiteral("Не удалось записать файл %1").arg(file));
    report_.fileName = file;
  } else {
    report_.saveToFile(file);
  }
  // Reached after the writing succeeded, so a failed save leaves the layout marked as modified.
  editor_->markSaved();
  // The file's contents are new now, so the baseline is read again from what was just written.
  rememberBaseline();
  updateTitle();
  return true;
}

bool Designer::eventFilter(QObject* watched, QEvent* e) {
  // The event is just observed and goes on to the surface. The zoom is set from the event loop,
  // once the resize has been dealt with, instead of changing the view in the middle of it.
  if (watched == surface_ && e->type() == QEvent::Resize && fitWidth_)
    QTimer::singleShot(0, this, [this] {
      // Checked again because the user may have chosen another zoom since the event.
      if (fitWidth_) surface_->setZoom(surface_->pageWidthZoom());
    });
  return QDialog::eventFilter(watched, e);
}

void Designer::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can be shown more than once; maximizing and the first zoom are done the first time,
  // so a later showing keeps the user's choices.
  if (shown_) return;
  shown_ = true;
  setWindowState(windowState() | Qt::WindowMaximized);
  // the first look shows the page's whole width
  QTimer::singleShot(0, this, [this] {
    // Setting the index does not emit activated, so the choice is applied by the call below. Both
    // wait for the event loop because the surface has its final width only after the maximized
    // window is laid out.
    cbZoom->setCurrentIndex(static_cast<int>(std::size(kZoomItems)) - 1);
    applyZoomChoice();
  });
}

// QDialog leads both Escape and the closing of the window here, so this is the place where unsaved
// changes are asked about.
void Designer::reject() {
  // Finished before modified() is asked, since text still open in place would not be counted as a
  // change.
  surface_->finishEditing(true);
  if (modified()) {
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
