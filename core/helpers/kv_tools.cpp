/*
 * Cleans and compares texts, guesses whether a text names a person, reads hex digits, scales
 * colours, switches controls and opens items on the desktop. Most functions stand alone; the panel
 * functions share setChildrenEnabled, and CheckListFromText and CheckListToText carry ticks
 * between a text and a list. Opening goes through the one Shell instance, whose result becomes a
 * number in ShellRun and an exception in OpenInExplorer.
 */
#include "core/helpers/kv_tools.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QListWidget>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/helpers/ub_shell.h"

// Letters are raised first, so the range tests need only capitals. Ё is U+0401, outside the block
// from А (U+0410) to Я (U+042F), which is why it drops out.
QString NormalizeKeyText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar ch : text) {
    const QChar c = ch.toUpper();
    const char16_t u = c.unicode();
    if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'А' && u <= u'Я')) out += c;
  }
  return out;
}

QString CollapseSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool leading = true;
  bool inRun = false;
  for (const QChar c : text) {
    if (c == u' ') {
      // Only the first blank of a run is written, and none while leading is still true: "  a  b "
      // becomes "a b ", and a text of blanks alone becomes empty. Tabs count as ordinary
      // characters.
      if (!leading && !inRun) out += c;
      inRun = true;
    } else {
      out += c;
      leading = false;
      inRun = false;
    }
  }
  return out;
}

QString DaysWord(int n) {
  const QString s = QString::number(n);
  const QString lastTwo = s.right(2);
  // A 1 in the tens place overrides the last digit: 111 ends in "11" and gives "дней", while 21
  // goes on to the switch and gives "день". The size test keeps a plain 1 out, since its lastTwo
  // also begins with "1".
  if (s.size() > 1 && lastTwo.front() == u'1') return QStringLiteral("дней");
  switch (s.back().unicode()) {
    case u'1':
      return QStringLiteral("день");
    case u'2':
    case u'3':
    case u'4':
      return QStringLiteral("дня");
    default:
      return QStringLiteral("дней");
  }
}

bool IsPersonName(const QString& text) {
  static const QStringList organisationMarks = {
      QStringLiteral("ООО"),      QStringLiteral("АО"),       QStringLiteral("ИП"),       QStringLiteral("И.П."),
      QStringLiteral("ГУ"),       QStringLiteral("ГОУ"),      QStringLiteral("\""),       QStringLiteral("'"),
      QStringLiteral("Завод "),   QStringLiteral(" Завод"),   QStringLiteral(" завод"),   QStringLiteral("Фирма "),
      QStringLiteral("Компания"), QStringLiteral("компания"), QStringLiteral("Общество"), QStringLiteral("общество"),
      QStringLiteral(" через "),  QStringLiteral("ч/з"),      QStringLiteral("р-н"),      QStringLiteral("район"),
      QStringLiteral("УВД"),      QStringLiteral("РФ"),       QStringLiteral("г.")};
  for (const QString& mark : organisationMarks)
    if (text.contains(mark)) return false;
  int capitals = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= u'A' && u <= u'Z') || (u >= u'А' && u <= u'Я')) ++capitals;
  }
  // Counting capitals lets initials pass too: "Иванов И.И." has three.
  return capitals == 3;
}

int HexDigitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return 0;
}

quint8 HexPairToByte(const QString& text) {
  // A single character is the high digit: "7F" gives 16 * 7 + 15 = 127, but "A" gives 160. The
  // largest sum is 255, so the cast loses nothing.
  const int high = text.size() > 0 ? HexDigitValue(text[0]) : 0;
  const int low = text.size() > 1 ? HexDigitValue(text[1]) : 0;
  return static_cast<quint8>(16 * high + low);
}

QColor ScaleColor(const QColor& color, double factor) {
  if (!color.isValid()) return color;
  const QColor rgb = color.toRgb();
  // Rounded as the earlier program rounded, halves to the even neighbour.
  const auto scale = [factor](int part) {
    // In the default rounding mode 5 * 0.5 = 2.5 gives 2 and 7 * 0.5 = 3.5 gives 4. The limits
    // apply afterwards: 250 * 1.2 = 300 is cut to 255.
    const double v = std::nearbyint(part * factor);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
  };
  return QColor(scale(rgb.red()), scale(rgb.green()), scale(rgb.blue()), rgb.alpha());
}

void SetActionOn(QAction* action, bool on) {
  if (!action) return;
  action->setEnabled(on);
  action->setVisible(on);
}

void SetControlOn(QWidget* control, bool on) {
  if (!control) return;
  control->setEnabled(on);
  control->setVisible(on);
}

namespace {

// firstIndex counts through all the widgets below the window, not through the children of the box,
// so adding widgets elsewhere in the window can shift which children are reached. The box itself
// is switched whatever the index.
void setChildrenEnabled(QWidget* window, QWidget* box, int firstIndex, bool on) {
  if (!box) return;
  box->setEnabled(on);
  if (!window) return;
  const QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (qsizetype i = std::max(firstIndex, 0); i < widgets.size(); ++i)
    if (widgets[i]->parentWidget() == box) widgets[i]->setEnabled(on);
}

}  // namespace

void SetGroupBoxEnabled(QWidget* window, QWidget* groupBox, bool on) { setChildrenEnabled(window, groupBox, 0, on); }
void EnablePanel(QWidget* window, QWidget* panel, int firstIndex) {
  setChildrenEnabled(window, panel, firstIndex, true);
}
void DisablePanel(QWidget* window, QWidget* panel, int firstIndex) {
  setChildrenEnabled(window, panel, firstIndex, false);
}

void CheckListFromText(const QString& text, QListWidget* list) {
  // An empty text names nothing: ticking an item with empty text would put a stray ", " into
  // the next CheckListToText.
  if (!list || text.trimmed().isEmpty()) return;
  for (const QString& piece : text.split(u',')) {
    const QString name = piece.trimmed();
    QListWidgetItem* item = nullptr;
    // The first item with exactly this text wins. A name repeated in the text finds the item its
    // first mention added, so it is not added twice.
    for (int i = 0; i < list->count() && !item; ++i)
      if (list->item(i)->text() == name) item = list->item(i);
    if (!item) {
      item = new QListWidgetItem(name, list);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    item->setCheckState(Qt::Checked);
  }
}

QString CheckListToText(const QListWidget* list) {
  QStringList ticked;
  if (list)
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) ticked << list->item(i)->text();
  return ticked.join(QStringLiteral(", "));
}

int ShellRun(const QString& file, const QString& parameters, const QString& folder, int /*showMode*/) {
  // The desktop decides how a window is shown; the mode stays for the callers' sake.
  if (!parameters.isEmpty()) return 5;
  QString target = file;
  if (!folder.isEmpty() && !Shell::isAddress(file) && QDir::isRelativePath(file)) target = QDir(folder).filePath(file);
  switch (Shell::instance().open(target)) {
    case Shell::Result::Opened:
      return 42;
    case Shell::Result::NotFound:
      return 2;
    case Shell::Result::Refused:
      return 5;
    case Shell::Result::NoProgram:
    case Shell::Result::Failed:
      break;
  }
  return 31;
}

void OpenInExplorer(const QString& folder) {
  const Shell::Result r = Shell::instance().open(folder);
  // toStdString gives UTF-8, the encoding in which TfrFormOK::run reads an exception's text for
  // its error box.
  if (r != Shell::Result::Opened) throw std::runtime_error(Shell::message(r, folder).toStdString());
}

void UseDesktopIconTheme() {
  static const bool chosen = [] {
    const QString probe = QStringLiteral("x-office-document");
    if (QIcon::hasThemeIcon(probe) && QIcon::hasThemeIcon(QStringLiteral("document-new"))) return true;
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
      if (!paths.contains(dir)) paths << dir;
    QIcon::setThemeSearchPaths(paths);
    // Probed again, because the folders just added may have supplied the icons; the theme name
    // changes only when either picture is still missing.
    if (!QIcon::hasThemeIcon(probe) || !QIcon::hasThemeIcon(QStringLiteral("document-new")))
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    return true;
  }();
  Q_UNUSED(chosen);
}
