#pragma once
// What the settings file "options.ini" needs to protect its two
// passwords, byte-compatible with the files the earlier Windows program wrote through the
// LockBox library:
// - single DES (FIPS 46) in ECB mode over a byte stream: every full 8-byte block as it is,
//   then one final block with the 0..7 remaining bytes, zeros after them and their count in
//   the last byte, so n bytes give 8 * (n / 8 + 1) bytes;
// - the LMD hash with an 8-byte digest, which turns a pass phrase into the DES key;
// - standard Base64 ("=" filling, no line breaks).

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace crypto {

// Data that cannot be deciphered or decoded. The message is Russian and never quotes the data.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The LMD hash of the bytes with an 8-byte digest.
QByteArray lmdHash8(const QByteArray& data);

// DES in the stream form above. The key is 8 bytes; its parity bits are ignored.
QByteArray desEncryptStream(const QByteArray& plain, const QByteArray& key);
// Throws Error unless the data is a non-zero multiple of 8 bytes whose last block holds a
// count of 0..7.
QByteArray desDecryptStream(const QByteArray& cipher, const QByteArray& key);

QByteArray base64Encode(const QByteArray& data);
// Only well-formed Base64 is accepted: a multiple of four characters of the standard
// alphabet, with "=" filling only at the end. Anything else throws Error.
QByteArray base64Decode(const QByteArray& text);

}  // namespace crypto
