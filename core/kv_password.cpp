/*
 * Turns a user password into a salted PBKDF2 string and checks typed passwords against it. Setting
 * a password goes from HashUserPassword, which draws the salt, through HashUserPasswordWithSalt to
 * derive; checking cuts the salt back out of the stored text and runs the same derive. Both
 * directions therefore depend on one layout, salt first and hash after it.
 */
#include "core/kv_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/codec/cp1251.h"

namespace {
// With the 8 salt bytes this makes 23 bytes, which Base64 without padding writes as 31 characters;
// the leading "$" brings it to the 32 that IsHashedPassword tests for. Another length here needs
// another number there.
constexpr int kHash = 15;

// Reads kPasswordSaltBytes bytes of the salt whatever its size, so a caller must have made sure of
// the length first.
QByteArray derive(const QString& password, const QByteArray& salt, bool storing) {
  RequireCodePagePassword(password, storing);
  const QByteArray pw = cp1251::encode(password);
  QByteArray out(kHash, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(pw.constData(), static_cast<int>(pw.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), kPasswordSaltBytes,
                        kPasswordHashIterations, EVP_sha256(), kHash,
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

QByteArray decodeStored(const QString& stored) {
  return QByteArray::fromBase64(stored.mid(1).toLatin1(), QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}
}  // namespace

void RequireCodePagePassword(const QString& password, bool storing) {
  if (cp1251::canEncode(password)) return;
  QString text = QStringLiteral("В пароле есть знак, которого нет в кодировке Windows-1251.");
  if (storing) text += QStringLiteral(" Пароль не сохранён.");
  throw PasswordCharsetError(text);
}

QString HashUserPasswordWithSalt(const QString& password, const QByteArray& salt) {
  if (salt.size() != kPasswordSaltBytes) throw std::invalid_argument("password salt must be 8 bytes");
  const QByteArray all = salt + derive(password, salt, true);
  return u'$' + QString::fromLatin1(all.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

QString HashUserPassword(const QString& password) {
  // Refused before any random bytes are drawn: nothing is made of a password we cannot keep.
  RequireCodePagePassword(password, true);
  QByteArray salt(kPasswordSaltBytes, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kPasswordSaltBytes) != 1)
    throw std::runtime_error("no secure random source");
  return HashUserPasswordWithSalt(password, salt);
}

bool IsHashedPassword(const QString& stored) {
  if (stored.size() != 32 || !stored.startsWith(u'$')) return false;
  // fromBase64 by default skips characters outside the alphabet instead of failing, so they are
  // ruled out before decoding.
  for (qsizetype i = 1; i < stored.size(); ++i) {
    const QChar c = stored[i];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
          c == u'/'))
      return false;
  }
  return decodeStored(stored).size() == kPasswordSaltBytes + kHash;
}

bool CheckUserPassword(const QString& stored, const QString& typed) {
  RequireCodePagePassword(typed, false);
  if (!IsHashedPassword(stored)) return stored == typed;
  const QByteArray raw = decodeStored(stored);
  const QByteArray want = raw.mid(kPasswordSaltBytes);
  const QByteArray got = derive(typed, raw.left(kPasswordSaltBytes), false);
  return CRYPTO_memcmp(want.constData(), got.constData(), kHash) == 0;
}
