/*
 * Computes CRC-32 checksums over memory or a device, and converts text to and from URL form by way
 * of Windows-1251 bytes. Both checksum entry points start the register at all ones, feed it
 * through CRC32Update and complement the result; the stream one does so block by block. The text
 * versions of the URL codec wrap the byte versions, which work on one byte at a time.
 */
#include "platform/expr/crc32.h"

#include <QIODevice>

#include <array>
#include <stdexcept>
#include <vector>

#include "platform/codec/cp1251.h"

namespace expr {

namespace {

// Entry n is what eight shifts make of byte n. For n = 128 seven shifts leave 1 and the eighth
// yields EDB88320.
const std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[n] = c;
  }
  return t;
}();

bool keptAsIs(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '!' || b == '$' ||
         b == '\'' || b == '(' || b == ')' || b == '*' || b == '-' || b == '.' || b == '_' || b == '@';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void CRC32Update(const void* data, qint64 count, uint32_t& value) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (qint64 i = 0; i < count; ++i) value = kTable[(value ^ p[i]) & 0xFF] ^ (value >> 8);
}

uint32_t CRC32Stream(QIODevice& device, qint64 size, int blockSize) {
  // A block size of zero would read nothing and never reduce size, so the loop would not end.
  if (blockSize < 1) blockSize = 1024;
  if (size < 0) size = device.size();
  uint32_t value = 0xFFFFFFFFu;
  std::vector<char> buffer(static_cast<size_t>(blockSize));
  while (size > 0) {
    const qint64 want = std::min<qint64>(blockSize, size);
    const qint64 got = device.read(buffer.data(), want);
    if (got != want) throw std::runtime_error("CRC32Stream: stream read error");
    CRC32Update(buffer.data(), got, value);
    size -= got;
  }
  return ~value;
}

uint32_t CRC32(const QByteArray& bytes) {
  uint32_t value = 0xFFFFFFFFu;
  CRC32Update(bytes.constData(), bytes.size(), value);
  return ~value;
}

QString CRC32Hex(uint32_t crc) { return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper(); }

QByteArray UrlEncodeBytes(const QByteArray& bytes) {
  static const char kHex[] = "0123456789abcdef";
  QByteArray out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // Unsigned, so that b >> 4 stays within 0 to 15 for bytes above 127 as well.
    const auto b = static_cast<unsigned char>(ch);
    if (keptAsIs(b)) out += ch;
    else if (b == ' ') out += '+';
    else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

QByteArray UrlDecodeBytes(const QByteArray& bytes) {
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 1 < bytes.size() && bytes[i + 1] == '%') {
      // One of the two signs is written and both are consumed.
      out += '%';
      ++i;
    } else if (c == '%' && i + 2 < bytes.size() && hexDigit(bytes[i + 1]) >= 0 && hexDigit(bytes[i + 2]) >= 0) {
      // For "%c0" this is 12 * 16 + 0 = 192.
      out += char(hexDigit(bytes[i + 1]) * 16 + hexDigit(bytes[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

QString UrlEncode(const QString& text) { return QString::fromLatin1(UrlEncodeBytes(cp1251::encode(text))); }

QString UrlDecode(const QString& text) { return cp1251::decode(UrlDecodeBytes(text.toLatin1())); }

}  // namespace expr
