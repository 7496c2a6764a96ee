/*
 * Runs charset names and byte strings through the ICU converters and the built-in fast paths and
 * compares the results. Non-ASCII data is written as hex escapes, so it does not depend on the
 * encoding of the source file. Encoding names are compared with each other or with those of the
 * factory functions, since ICU has its own canonical spelling.
 */
#include "crosssupport/text_encoding.hpp"

#include <gtest/gtest.h>

using crosssupport::encodingForIANACharsetName;
using crosssupport::TextEncoding;

namespace {
std::string nameOf(std::string_view charset) {
  auto encoding = encodingForIANACharsetName(charset);
  return encoding ? encoding->name() : "<none>";
}
}  // namespace

TEST(IANACharsetName, NormalisesSpellingsAndAliases) {
  const std::string utf8 = TextEncoding::utf8().name();
  for (const char* name : {"UTF-8", "utf8", "UTF_8", " \"UTF-8\" ", "'utf-8'", "utf--8", "utf8mb4"})
    EXPECT_EQ(nameOf(name), utf8) << name;
  EXPECT_EQ(nameOf("latin1"), TextEncoding::isoLatin1().name());
  EXPECT_EQ(nameOf("Latin-1"), TextEncoding::isoLatin1().name());
  EXPECT_EQ(nameOf("cp1252"), TextEncoding::windows1252().name());
  EXPECT_EQ(nameOf("SJIS"), nameOf("Shift_JIS"));
  EXPECT_EQ(nameOf("cp932"), nameOf("Shift_JIS"));
  EXPECT_EQ(nameOf("ks_c_5601-1987"), nameOf("EUC-KR"));
  EXPECT_EQ(nameOf("_iso-2022-jp$ESC"), nameOf("ISO-2022-JP"));
  EXPECT_NE(nameOf("ISO-2022-JP"), "<none>");
  for (const char* name : {"", "binary", "x-binary", "no-such-charset"}) EXPECT_EQ(nameOf(name), "<none>") << name;
}

TEST(TextEncoding, StrictAndLossyDecoding) {
  const auto latin2 = encodingForIANACharsetName("iso-8859-2");
  ASSERT_TRUE(latin2);
  EXPECT_EQ(latin2->decode("\xB1"), "\xC4\x85");  // a with ogonek
  EXPECT_EQ(TextEncoding::utf8().decode("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(TextEncoding::utf8().decode("\xE9"), std::nullopt);
  // E9 announces a three-byte sequence but z cannot continue it, so only E9 is replaced and z
  // survives.
  EXPECT_EQ(TextEncoding::utf8().decodeLossy("a\xE9z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(TextEncoding::ascii().decode("caf\xE9"), std::nullopt);
  EXPECT_EQ(TextEncoding::isoLatin1().decode("caf\xE9"), "caf\xC3\xA9");
  const auto sjis = encodingForIANACharsetName("shift_jis");
  ASSERT_TRUE(sjis);
  EXPECT_EQ(sjis->decode("\x82\xA0"), "\xE3\x81\x82");  // HIRAGANA A
  EXPECT_EQ(sjis->decode("\x82"), std::nullopt);        // truncated double-byte character
  EXPECT_EQ(sjis->decodeLossy("a\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(TextEncoding::windows1252().decode("\x80"), "\xE2\x82\xAC");
}

TEST(TextEncoding, Encoding) {
  EXPECT_EQ(TextEncoding::isoLatin1().encode("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(TextEncoding::isoLatin1().encode("\xE2\x82\xAC"), std::nullopt);
  EXPECT_EQ(TextEncoding::windows1252().encode("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(TextEncoding::ascii().encode("\xC3\xA9"), std::nullopt);
}

TEST(UTF8, ValidationRejectsOverlongsSurrogatesAndTruncation) {
  using crosssupport::isValidUTF8;
  // These 31 bytes take the eight-byte path three times and leave seven for the sequence check.
  EXPECT_TRUE(isValidUTF8("plain ascii text of some length"));
  EXPECT_TRUE(isValidUTF8("\xF0\x9F\x98\x80"));
  // In order: an overlong NUL, the surrogate U+D800, the value U+110000, a three-byte sequence cut
  // short, and a byte that never occurs in UTF-8.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
    EXPECT_FALSE(isValidUTF8(bad)) << bad;
  EXPECT_EQ(crosssupport::utf8Lossy("\xE2\x82z"), "\xEF\xBF\xBDz");  // one U+FFFD per maximal subpart
}
