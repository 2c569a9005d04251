#pragma once
// The desktop's keyboard layouts, where the program may switch them: an X11 display with the
// keyboard extension, whose layouts are the groups the desktop configured ("us,ru" gives the
// groups 0 and 1). Elsewhere (another platform, no display, a build without X11) nothing is
// configured and nothing switches.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace keyboard {

// The group of the configured layout named `layout` ("ru"), -1 when the desktop has none.
// `display` names the X11 display; empty, the one of the environment (DISPLAY).
int configuredGroup(const QString& layout, const QString& display = {});
// The group in use now, -1 when it cannot be known.
int currentGroup(const QString& display = {});
// Makes the group the one in use; false when that cannot be done.
bool lockGroup(int group, const QString& display = {});

// The layouts in group order, read from what the X server keeps: the rules' names on the root
// window (rules, model, layouts, variants and options, each ended by a zero byte), or, where
// those are missing, the symbols of the keymap ("pc+us+ru:2+inet(evdev)").
QStringList layoutsFromRulesNames(const QByteArray& names);
QStringList layoutsFromSymbols(const QString& symbols);

}  // namespace keyboard
