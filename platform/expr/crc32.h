#pragma once
// CRC-32 as zlib, zip and PNG compute it (reflected polynomial EDB88320, all ones in and out),
// and the URL codec of the template cache's cell texts.

#include <QByteArray>
#include <QString>

#include <cstdint>

class QIODevice;

namespace expr {

// value := table[(value xor b) and FF] xor (value shr 8) for every byte; value starts all ones.
void CRC32Update(const void* data, qint64 count, uint32_t& value);
// The CRC of size bytes from the device's current position (size < 0: the device's whole
// size), read in blocks of blockSize. Raises std::runtime_error when the device ends early.
uint32_t CRC32Stream(QIODevice& device, qint64 size, int blockSize = 1024);
uint32_t CRC32(const QByteArray& bytes);
QString CRC32Hex(uint32_t crc);  // eight upper-case hexadecimal digits

// Windows-1251 bytes: letters, digits and ! $ ' ( ) * - . _ @ stay, a blank becomes "+", every
// other byte "%" and two lower-case hexadecimal digits. A character outside the code page
// raises cp1251::UnmappableError.
QString UrlEncode(const QString& text);
QByteArray UrlEncodeBytes(const QByteArray& bytes);
// "+" gives a blank, "%" and two hexadecimal digits (either case) that byte, "%%" a "%"; a "%"
// followed by anything else stays as it is.
QString UrlDecode(const QString& text);
QByteArray UrlDecodeBytes(const QByteArray& bytes);

}  // namespace expr
