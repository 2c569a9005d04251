#include <gtest/gtest.h>

#include "core/kv_password.h"
#include "tests/support/qt_print.h"

TEST(Passwords, HashedFormAndChecks) {
  const QString h = HashUserPassword(QStringLiteral("Пароль-1"));
  EXPECT_EQ(h.size(), 32);
  EXPECT_TRUE(h.startsWith('$'));
  EXPECT_TRUE(IsHashedPassword(h));
  EXPECT_TRUE(CheckUserPassword(h, QStringLiteral("Пароль-1")));
  EXPECT_FALSE(CheckUserPassword(h, QStringLiteral("пароль-1")));
  EXPECT_FALSE(CheckUserPassword(h, QString()));
  EXPECT_NE(HashUserPassword(QStringLiteral("Пароль-1")), h);  // a new salt every time

  const QString empty = HashUserPassword(QString());
  EXPECT_TRUE(CheckUserPassword(empty, QString()));
  EXPECT_FALSE(CheckUserPassword(empty, QStringLiteral("x")));

  // Plain values of earlier databases compare as text.
  const struct {
    const char* stored;
    const char* typed;
    bool ok;
  } plain[] = {{"", "", true}, {"secret", "secret", true}, {"secret", "Secret", false}, {"$short", "$short", true}};
  for (const auto& p : plain)
    EXPECT_EQ(CheckUserPassword(QString::fromUtf8(p.stored), QString::fromUtf8(p.typed)), p.ok) << p.stored;
  EXPECT_FALSE(IsHashedPassword(QStringLiteral("$") + QString(31, QChar(u'!'))));
}

// Known answers worked out apart from this code (Python's hashlib.pbkdf2_hmac and
// "openssl kdf ... PBKDF2", 20000 rounds of HMAC-SHA-256 over the Windows-1251 bytes): a change
// of the algorithm, the rounds, the code page or the layout of the stored text shows here.
TEST(Passwords, StoredFormOfAKnownSaltAndPassword) {
  const QByteArray salt = QByteArray::fromHex("1032547698BADCFE");
  const struct {
    QString password;
    const char* stored;
  } known[] = {
      {QStringLiteral("Пароль-1"), "$EDJUdpi63P7HW12UHNR4NKvax07Psmc"},
      {QString(), "$EDJUdpi63P7McmG9SEwkaIsTgo0fAqc"},
      {QStringLiteral("№ё€") + QChar(0x98), "$EDJUdpi63P4GYjU7gXt9/yjf9l5WMiI"},  // the code page's odd corners
  };
  for (const auto& k : known) {
    const QString stored = HashUserPasswordWithSalt(k.password, salt);
    EXPECT_EQ(stored, QString::fromLatin1(k.stored)) << k.password.toStdString();
    EXPECT_TRUE(CheckUserPassword(QString::fromLatin1(k.stored), k.password));
  }
  EXPECT_EQ(kPasswordHashIterations, 20000);
  EXPECT_THROW(HashUserPasswordWithSalt("x", QByteArray(7, 'a')), std::invalid_argument);
}

TEST(Passwords, CharactersOutsideTheCodePageAreRefused) {
  const QString set = QStringLiteral("В пароле есть знак, которого нет в кодировке Windows-1251. Пароль не сохранён.");
  const QString typed = QStringLiteral("В пароле есть знак, которого нет в кодировке Windows-1251.");
  // Before, each of these became "?" and all of them opened one another's account.
  const QString strangers[] = {QStringLiteral("пароль✓"), QStringLiteral("пароль★"), QStringLiteral("пароль?"),
                               QStringLiteral("pass") + QString::fromUtf8("\xF0\x9F\x94\x91")};
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(strangers[i].toStdString());
    try {
      HashUserPassword(strangers[i]);
      ADD_FAILURE() << "hashed";
    } catch (const PasswordCharsetError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), set);
    }
    try {
      CheckUserPassword(HashUserPassword(strangers[2]), strangers[i]);
      ADD_FAILURE() << "compared";
    } catch (const PasswordCharsetError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), typed);
    }
    // Plain values of earlier databases as well.
    EXPECT_THROW(CheckUserPassword(QStringLiteral("пароль?"), strangers[i]), PasswordCharsetError);
  }
  const QByteArray salt(8, '\x01');
  EXPECT_THROW(HashUserPasswordWithSalt(strangers[0], salt), PasswordCharsetError);
  EXPECT_NO_THROW(RequireCodePagePassword(QStringLiteral("Ёлка №5 €"), true));
}
