#include "core/kv_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <stdexcept>

#include "platform/codec/cp1251.h"

namespace {
constexpr int kSalt = 8;
constexpr int kHash = 15;

QByteArray derive(const QString& password, const QByteArray& salt) {
  // Characters outside the code page cannot be typed into the earlier program either; they
  // still make a distinct key here rather than an error at login.
  const QByteArray pw = cp1251::encodeLossy(password);
  QByteArray out(kHash, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(pw.constData(), static_cast<int>(pw.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), kSalt, kPasswordHashIterations,
                        EVP_sha256(), kHash, reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

QByteArray decodeStored(const QString& stored) {
  return QByteArray::fromBase64(stored.mid(1).toLatin1(), QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}
}  // namespace

QString HashUserPassword(const QString& password) {
  QByteArray salt(kSalt, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSalt) != 1)
    throw std::runtime_error("no secure random source");
  const QByteArray all = salt + derive(password, salt);
  return u'$' + QString::fromLatin1(all.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

bool IsHashedPassword(const QString& stored) {
  if (stored.size() != 32 || !stored.startsWith(u'$')) return false;
  for (qsizetype i = 1; i < stored.size(); ++i) {
    const QChar c = stored[i];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
          c == u'/'))
      return false;
  }
  return decodeStored(stored).size() == kSalt + kHash;
}

bool CheckUserPassword(const QString& stored, const QString& typed) {
  if (!IsHashedPassword(stored)) return stored == typed;
  const QByteArray raw = decodeStored(stored);
  const QByteArray want = raw.mid(kSalt);
  const QByteArray got = derive(typed, raw.left(kSalt));
  return CRYPTO_memcmp(want.constData(), got.constData(), kHash) == 0;
}
