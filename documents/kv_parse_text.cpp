#include "documents/kv_parse_text.h"

#include "documents/ub_word_document.h"

namespace {

// The next marker at or after from: its start and length; false when none is left. Scanning
// by hand keeps a long text without a closing bracket linear: once no "]" follows a character
// other than "]", no later start can match either.
bool nextMarker(const QString& s, qsizetype from, qsizetype& start, qsizetype& length) {
  const qsizetype n = s.size();
  for (qsizetype i = s.indexOf(u'[', from); i >= 0 && i + 1 < n; i = s.indexOf(u'[', i + 1)) {
    if (s[i + 1] == u'[') continue;
    for (qsizetype k = i + 3; k < n; ++k) {
      if (s[k] == u']' && s[k - 1] != u']') {
        start = i;
        length = k - i + 1;
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

QString ParseText(const QString& text, const TextCalc& calc, QString* error) {
  if (error) error->clear();
  QString result;
  qsizetype pos = 0, start = 0, length = 0;
  try {
    while (nextMarker(text, pos, start, length)) {
      const QString marker = text.mid(start, length);
      const expr::Value value = calc(marker);
      if (value.isNull()) throw expr::Error(QStringLiteral("Выражение %1 не имеет значения").arg(marker.left(200)));
      result += QStringView(text).mid(pos, start - pos);
      result += value.toText();
      pos = start + length;
    }
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return {};
  } catch (...) {
    if (error) *error = QStringLiteral("Неизвестная ошибка");
    return {};
  }
  result += QStringView(text).mid(pos);
  return result;
}

QString ParseText(const QString& text) {
  return ParseText(text, [](const QString& marker) { return DmWordDocument().Calc(marker); });
}
