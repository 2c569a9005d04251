/*
 * Maps registry-style keys onto one process-wide QSettings store and builds the paths of the
 * user's data folders. Reads and writes both join key and name into one slash-separated path, so
 * they meet at the same entry whether the key uses backslashes or slashes. An empty value is kept
 * as absence, so a later read gives the caller's default.
 */
#include "core/helpers/ub_registry.h"

#include <QDir>
#include <QStandardPaths>

#include <QByteArray>

QSettings& RegistrySettings() {
  static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvalis"),
                     QStringLiteral("Dilerix"));
  return s;
}

QString RegistryGroup(const QString& key) {
  QString k = key;
  k.replace(u'\\', u'/');
  while (k.startsWith(u'/')) k.remove(0, 1);
  while (k.endsWith(u'/')) k.chop(1);
  const QLatin1String base("Software/Norvalis/Dilerix");
  if (k.compare(base, Qt::CaseInsensitive) == 0) return {};
  // Requiring the slash keeps a longer sibling name from matching the base; size() + 1 drops it,
  // leaving "80/main_grid".
  if (k.startsWith(base + u'/', Qt::CaseInsensitive)) return k.mid(base.size() + 1);
  return k;
}

namespace {
QString fullName(const QString& key, const QString& name) {
  const QString g = RegistryGroup(key);
  return g.isEmpty() ? name : g + u'/' + name;
}
}  // namespace

QVariant RegistryRead(const QString& key, const QString& name, const QVariant& def) {
  return RegistrySettings().value(fullName(key, name), def);
}

void RegistryWrite(const QString& key, const QString& name, const QVariant& value) {
  const QString full = fullName(key, name);
  // 0 and false are not empty here and are stored.
  const bool empty = !value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isEmpty()) ||
                     (value.typeId() == QMetaType::QByteArray && value.toByteArray().isEmpty());
  if (empty)
    RegistrySettings().remove(full);
  else
    RegistrySettings().setValue(full, value);
}

QString UserDataFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/dilerix");
}

QString ReplaceJournalFolder() { return UserDataFolder() + QStringLiteral("/restore"); }
