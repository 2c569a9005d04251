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
