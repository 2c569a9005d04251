#include "platform/keyboard/keyboard_layout.h"

#ifdef DILERIX_WITH_X11
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QByteArray>
#include <QStringList>
#endif

namespace keyboard {

QStringList layoutsFromRulesNames(const QByteArray& names) {
  QStringList out;
  const QList<QByteArray> parts = names.split('\0');
  if (parts.size() > 2)
    for (const QString& l : QString::fromLatin1(parts.at(2)).split(u',', Qt::SkipEmptyParts))
      out << l.section(u'(', 0, 0).trimmed();
  return out;
}

QStringList layoutsFromSymbols(const QString& symbols) {
  // Parts that are no layout: the base, the extra keys, the switching options.
  static const QStringList notLayouts = {QStringLiteral("pc"), QStringLiteral("inet"), QStringLiteral("group"),
                                         QStringLiteral("level3"), QStringLiteral("keypad"), QStringLiteral("altwin"),
                                         QStringLiteral("capslock"), QStringLiteral("compose"),
                                         QStringLiteral("ctrl"), QStringLiteral("terminate")};
  QStringList out;
  int next = 0;
  for (const QString& part : symbols.split(u'+', Qt::SkipEmptyParts)) {
    const QString name = part.section(u'(', 0, 0).section(u':', 0, 0);
    if (name.isEmpty() || notLayouts.contains(name)) continue;
    const QString group = part.section(u':', 1, 1);
    const int index = group.isEmpty() ? next : group.toInt() - 1;
    if (index < 0 || index > 3) continue;
    while (out.size() <= index) out << QString();
    out[index] = name;
    next = index + 1;
  }
  return out;
}

#ifdef DILERIX_WITH_X11

namespace {

// A connection of its own for each question, closed after it: a connection kept for the life of
// the program would outlive a display that goes away before it (and is never given back). The
// switch happens on entering and leaving a field, where a local connection costs nothing a user
// notices.
class Connection {
 public:
  explicit Connection(const QString& name) {
    const QString key = name.isEmpty() ? QString::fromLocal8Bit(qgetenv("DISPLAY")) : name;
    if (key.isEmpty()) return;
    int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0, event = 0, reason = 0;
    const QByteArray bytes = key.toLocal8Bit();
    display_ = XkbOpenDisplay(bytes.constData(), &event, &error, &major, &minor, &reason);
  }
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
};

// The layouts the desktop configured, in group order: those of the keymap in use, else the
// rules' names the X server keeps on its root window.
QStringList layouts(Display* d) {
  QStringList out;
  if (XkbDescPtr desc = XkbAllocKeyboard()) {
    if (XkbGetNames(d, XkbSymbolsNameMask, desc) == Success && desc->names && desc->names->symbols) {
      if (char* symbols = XGetAtomName(d, desc->names->symbols)) {
        out = layoutsFromSymbols(QString::fromLatin1(symbols));
        XFree(symbols);
      }
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  if (!out.isEmpty()) return out;
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (names != None &&
      XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &left,
                         &data) == Success &&
      data && format == 8)
    out = layoutsFromRulesNames(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count)));
  if (data) XFree(data);
  return out;
}

}  // namespace

int configuredGroup(const QString& layout, const QString& display) {
  const Connection c(display);
  Display* d = c.get();
  if (!d) return -1;
  const int group = static_cast<int>(layouts(d).indexOf(layout));
  return group < XkbNumKbdGroups ? group : -1;
}

int currentGroup(const QString& display) {
  const Connection c(display);
  Display* d = c.get();
  XkbStateRec state{};
  if (!d || XkbGetState(d, XkbUseCoreKbd, &state) != Success) return -1;
  return state.group;
}

bool lockGroup(int group, const QString& display) {
  const Connection c(display);
  Display* d = c.get();
  if (!d || group < 0 || group >= XkbNumKbdGroups) return false;
  if (!XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group))) return false;
  XSync(d, False);
  return true;
}

#else

int configuredGroup(const QString&, const QString&) { return -1; }
int currentGroup(const QString&) { return -1; }
bool lockGroup(int, const QString&) { return false; }

#endif

}  // namespace keyboard
