/*
 * Pins the Windows-1251 codec from three sides: a sweep of all 256 byte values, chosen byte and
 * character pairs checked in both directions, and a text with one character the page lacks, which
 * encode must refuse and encodeLossy must replace.
 */
#include <gtest/gtest.h>

#include "platform/codec/cp1251.h"

TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  const QString text = cp1251::decode(all);
  EXPECT_EQ(text.size(), 256);
  EXPECT_EQ(cp1251::encode(text), all);
}

TEST(Cp1251, KnownCharacters) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  } cases[] = {{0xC0, u'А'}, {0xFF, u'я'}, {0xA8, u'Ё'}, {0xB8, u'ё'}, {0xB9, u'№'},
               {0x88, u'€'}, {0x98, 0x0098}, {0xA0, 0x00A0}, {0x96, u'–'}, {0x41, u'A'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(cp1251::decode(QByteArray(1, static_cast<char>(c.byte))), QString(QChar(c.ch)));
    EXPECT_EQ(cp1251::encode(QString(QChar(c.ch))), QByteArray(1, static_cast<char>(c.byte)));
  }
}

TEST(Cp1251, CharactersOutsideThePageAreRefusedOrReplaced) {
  const QString text = QStringLiteral("Цена: 5 ¥");
  EXPECT_FALSE(cp1251::canEncode(text));
  // Positions count from zero: the word takes 0 to 3, then colon, space, 5 and space take 4 to 7,
  // so ¥ stands at 8.
  EXPECT_EQ(cp1251::firstUnmappable(text), 8);
  try {
    cp1251::encode(text);
    FAIL() << "encode accepted ¥";
  } catch (const cp1251::UnmappableError& e) {
    EXPECT_EQ(e.character(), QChar(u'¥'));
    EXPECT_EQ(e.position(), 8);
  }
  EXPECT_EQ(cp1251::encodeLossy(text), cp1251::encode(QStringLiteral("Цена: 5 ?")));
}
