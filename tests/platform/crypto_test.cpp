/*
 * Checks the digest, the DES stream and base64 both alone and as the chain they form: text becomes
 * code page bytes, is enciphered under the 8-byte digest of a pass phrase and comes out as base64,
 * and the way back restores the bytes. Fixed vectors pin the output itself, round trips pin the
 * padding, and malformed input must throw crypto::Error.
 */
#include <gtest/gtest.h>

#include "platform/codec/cp1251.h"
#include "platform/crypto/crypto.h"

#include <QSet>

namespace {

QByteArray fromHex(const char* hex) { return QByteArray::fromHex(hex); }
QByteArray phraseKey() { return crypto::lmdHash8("TestPassPhrase"); }

}  // namespace

TEST(LmdHash, DigestsOfKnownInputs) {
  EXPECT_EQ(crypto::lmdHash8({}).toHex().toUpper(), "0BD132AA831C56AC");
  EXPECT_EQ(crypto::lmdHash8("TestPassPhrase").toHex().toUpper(), "C15FB8D07C2C8374");
  // Inputs around the 8-byte absorption boundary each give their own digest.
  QSet<QByteArray> seen;
  for (int n = 0; n <= 17; ++n) seen.insert(crypto::lmdHash8(QByteArray(n, 'a')));
  EXPECT_EQ(seen.size(), 18);
}

TEST(DesStream, StandardDesBlock) {
  // The classic FIPS 46 worked example: the stream form enciphers a full block unchanged.
  const QByteArray out = crypto::desEncryptStream(fromHex("0123456789ABCDEF"), fromHex("133457799BBCDFF1"));
  // A full 8-byte input gains a further block, so the published value is compared with the first
  // block alone.
  EXPECT_EQ(out.left(8).toHex().toUpper(), "85E813540F0AB405");
}

TEST(DesStream, KnownPasswordsUnderThePassPhrase) {
  struct Case {
    QString plain;
    const char* base64;
  };
  const Case cases[] = {
      {QString(), "M3OxgHzbsnM="},
      {QStringLiteral("secret7"), "Gkp78D5qXrE="},
      {QStringLiteral("password"), "2nfI3kb1Pv7xs7BHiZmuns=="},
      {QStringLiteral("Пароль"), "w0EpmAnQZQI="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain.toStdString());
    // The empty text still gives one enciphered block, which is why its base64 is not empty.
    const QByteArray bytes = cp1251::encode(c.plain);
    EXPECT_EQ(crypto::base64Encode(crypto::desEncryptStream(bytes, phraseKey())), c.base64);
    EXPECT_EQ(crypto::desDecryptStream(crypto::base64Decode(c.base64), phraseKey()), bytes);
  }
}

TEST(DesStream, LengthsAlwaysGainOneFinalBlock) {
  for (int n = 0; n <= 17; ++n) {
    SCOPED_TRACE(n);
    QByteArray plain;
    for (int i = 0; i < n; ++i) plain.append(char(0xC0 + i));  // bytes above 0x7F too
    const QByteArray c = crypto::desEncryptStream(plain, phraseKey());
    // Integer division: 7 bytes give one block, 8 bytes give two, so a whole multiple of 8 still
    // grows by a block.
    EXPECT_EQ(c.size(), 8 * (n / 8 + 1));
    EXPECT_EQ(crypto::desDecryptStream(c, phraseKey()), plain);
  }
}

TEST(DesStream, RefusesWhatItDidNotWrite) {
  const QByteArray key = phraseKey();
  EXPECT_THROW(crypto::desDecryptStream({}, key), crypto::Error);
  EXPECT_THROW(crypto::desDecryptStream(QByteArray(7, 'x'), key), crypto::Error);
  EXPECT_THROW(crypto::desDecryptStream(QByteArray(9, 'x'), key), crypto::Error);
  // A last block that deciphers to a count of 8: one full block enciphered alone.
  const QByteArray block = crypto::desEncryptStream(QByteArray("ABCDEFG\x08", 8), key).left(8);
  EXPECT_THROW(crypto::desDecryptStream(block, key), crypto::Error);
  EXPECT_THROW(crypto::desEncryptStream("x", QByteArray(7, 'k')), crypto::Error);
}

TEST(Base64, StrictDecoding) {
  for (const char* bad : {"abc", "ab=c", "a b=", "@@@@", "====", "QQ==QQ==", "QQ=\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(crypto::base64Decode(bad), crypto::Error);
  }
  EXPECT_EQ(crypto::base64Decode(""), QByteArray());
  EXPECT_EQ(crypto::base64Decode("QQ=="), "A");
  // The bits regroup as 62, 63 and 60, so both signs beyond letters and digits appear.
  EXPECT_EQ(crypto::base64Encode(QByteArray("\xFB\xFF", 2)), "+/8=");
}
