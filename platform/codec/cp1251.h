#pragma once
// The Windows-1251 code page, by table. The database, "options.ini", "databases.txt" and the
// files the earlier Windows program shares with us are all in this code page; Qt's own codecs
// depend on ICU and on how the system was built, so we keep our own.

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace cp1251 {

// Every byte has a character: 0x98, which Windows leaves unassigned, stands for U+0098 so
// that any byte string survives a round trip.
QString decode(const QByteArray& bytes);
QString decode(const char* data, qsizetype size);

// Characters outside the code page have no byte: encode() refuses them, encodeLossy()
// writes "?" instead (for texts where a lost character is acceptable, such as log lines).
class UnmappableError : public std::runtime_error {
 public:
  UnmappableError(QChar ch, qsizetype position);
  QChar character() const { return ch_; }
  qsizetype position() const { return pos_; }

 private:
  QChar ch_;
  qsizetype pos_;
};

QByteArray encode(const QString& text);              // throws UnmappableError
// The same into out, which holds text.size() bytes: one byte per character.
void encodeTo(QStringView text, char* out);          // throws UnmappableError
QByteArray encodeLossy(const QString& text);
std::optional<qsizetype> firstUnmappable(const QString& text);
bool canEncode(const QString& text);

}  // namespace cp1251
