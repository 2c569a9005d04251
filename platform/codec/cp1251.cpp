/*
 * Converts between Windows-1251 bytes and UTF-16 text, one byte for one code unit, so sizes and
 * positions are the same on both sides. Decoding indexes a table of the upper 128 bytes, and
 * encoding searches the same table backwards through byteFor, whose -1 means no byte exists. The
 * encoders and the checks differ only in what they do with that -1: throw, write "?" or report the
 * position.
 */
#include "platform/codec/cp1251.h"

#include <array>

namespace cp1251 {
namespace {

// Indexed by byte minus 0x80: 0xC0 is entry 64, U+0410. Entries must stay distinct, or two bytes
// would decode alike and one could not be encoded back.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Reverse lookup over the whole BMP would waste 64 KiB; the mapped characters sit in a few
// small ranges, so a linear search over 128 entries is only done for non-ASCII characters.
int byteFor(char16_t c) {
  if (c < 0x80) return c;
  // The letters run in the same order in both codes: U+042F gives 0x1F + 0xC0 = 0xDF.
  if (c >= 0x0410 && c <= 0x044F) return c - 0x0410 + 0xC0;  // the Cyrillic alphabet proper
  // U+2116 is found at entry 57 and gives 0xB9.
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

}  // namespace

UnmappableError::UnmappableError(QChar ch, qsizetype position)
    : std::runtime_error("character outside Windows-1251"), ch_(ch), pos_(position) {}

QString decode(const char* data, qsizetype size) {
  QString out(size, Qt::Uninitialized);
  QChar* d = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    // char may be signed; without the cast, bytes from 0x80 up could turn negative and index
    // before the table.
    const auto b = static_cast<unsigned char>(data[i]);
    d[i] = b < 0x80 ? QChar(b) : QChar(kHigh[b - 0x80]);
  }
  return out;
}

QString decode(const QByteArray& bytes) { return decode(bytes.constData(), bytes.size()); }

std::optional<qsizetype> firstUnmappable(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i)
    if (byteFor(text[i].unicode()) < 0) return i;
  return std::nullopt;
}

bool canEncode(const QString& text) { return !firstUnmappable(text).has_value(); }

// When it throws, the bytes before the reported position are already in out.
void encodeTo(QStringView text, char* out) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int b = byteFor(text[i].unicode());
    if (b < 0) throw UnmappableError(text[i], i);
    out[i] = static_cast<char>(b);
  }
}

QByteArray encode(const QString& text) {
  QByteArray out(text.size(), Qt::Uninitialized);
  encodeTo(text, out.data());
  return out;
}

QByteArray encodeLossy(const QString& text) {
  QByteArray out(text.size(), Qt::Uninitialized);
  char* d = out.data();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int b = byteFor(text[i].unicode());
    d[i] = static_cast<char>(b < 0 ? '?' : b);
  }
  return out;
}

}  // namespace cp1251
