/*
 * Turns Latin keystrokes in a line edit into Russian letters and borrows the desktop's Russian
 * layout while the field has focus. An event filter owned by the edit sees its events first: focus
 * changes drive the layout, and key presses are passed on, replaced or swallowed. The hint appears
 * on refused input and clears on the next user edit or on leaving.
 */
#include "core/helpers/ub_russian_input.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStatusTipEvent>

#include "platform/keyboard/keyboard_layout.h"

QChar RussianLookalike(QChar c) {
  // The two strings pair up by index: 'h' is found as H at 5 and gives Н, lowered to н.
  static const QString latin = QStringLiteral("ABEKMHOPCTYX");
  static const QString russian = QStringLiteral("АВЕКМНОРСТУХ");
  if (c.unicode() >= 0x80 || !c.isLetter()) return c;
  const qsizetype i = latin.indexOf(c.toUpper());
  if (i < 0) return {};
  return c.isUpper() ? russian.at(i) : russian.at(i).toLower();
}

namespace {

class RussianInput : public QObject {
 public:
  RussianInput(QLineEdit* edit, QString hint) : QObject(edit), edit_(edit), hint_(std::move(hint)) {
    edit->installEventFilter(this);
    edit->setStatusTip(hint_);
    QObject::connect(edit, &QLineEdit::inputRejected, this, [this] { showHint(hint_); });
    QObject::connect(edit, &QLineEdit::textEdited, this, [this] { showHint(QString()); });
  }
  // A field destroyed while focused still gives the layout back; switchBack() leaves edit_ alone,
  // which may already be half destroyed.
  ~RussianInput() override { switchBack(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        switchToRussian();
        break;
      case QEvent::FocusOut:
        switchBack();
        showHint(QString());
        break;
      case QEvent::KeyPress:
        return typed(static_cast<QKeyEvent*>(event));
      default:
        break;
    }
    return false;
  }

 private:
  // True when the key was dealt with here.
  bool typed(QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key->text();
    if (text.size() != 1 || text.at(0).unicode() >= 0x80 || !text.at(0).isLetter()) return false;
    const QChar russian = RussianLookalike(text.at(0));
    if (russian.isNull()) {
      showHint(hint_);
      return true;
    }
    QKeyEvent instead(key->type(), key->key(), key->modifiers(), QString(russian), key->isAutoRepeat(),
                      key->count());
    // The replacement passes through this filter again, but its text is no longer ASCII, so
    // typed() lets it reach the edit without recursing.
    QCoreApplication::sendEvent(edit_, &instead);
    return true;
  }

  void showHint(const QString& text) {
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(edit_, &tip);
  }

  // Only the desktop's own keyboard (X11) can be switched; the layout the user had comes back
  // when the field is left.
  void switchToRussian() {
    // A repeated focus-in must not overwrite previous_ with the Russian group, or leaving would
    // restore the wrong layout.
    if (switched_ || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    const int russian = keyboard::configuredGroup(QStringLiteral("ru"));
    if (russian < 0) return;
    previous_ = keyboard::currentGroup();
    if (previous_ < 0 || previous_ == russian) return;
    switched_ = keyboard::lockGroup(russian);
  }
  void switchBack() {
    if (!switched_) return;
    switched_ = false;
    keyboard::lockGroup(previous_);
  }

  QLineEdit* edit_;
  QString hint_;
  bool switched_ = false;
  int previous_ = -1;
};

}  // namespace

void InstallRussianInput(QLineEdit* edit, const QString& hint) {
  if (edit) new RussianInput(edit, hint);
}
