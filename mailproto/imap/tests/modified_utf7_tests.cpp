// Modified UTF-7 (RFC 3501 section 5.1.3): the RFC's example, round trips, and the strict
// refusals of the decoder.

#include <gtest/gtest.h>

#include "mailproto/imap/modified_utf7.hpp"

namespace tarnwick::imap {
namespace {

TEST(ModifiedUTF7, EncodesAndDecodesKnownNames) {
  struct Case {
    std::string utf8;
    std::string encoded;
  };
  // Shifted text is UTF-16 in base64 without padding: U+00FC is 0000000011111100, cut into 000000
  // 001111 110000, which gives "APw".
  const std::vector<Case> cases = {
      {"INBOX", "INBOX"},
      {"", ""},
      {"Tom & Jerry", "Tom &- Jerry"},
      {"&", "&-"},
      // RFC 3501 section 5.1.3: "~peter/mail/台北/日本語"
      {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
      {"Gel\xc3\xb6schte Elemente", "Gel&APY-schte Elemente"},
      {"\xd0\x92\xd1\x85\xd0\xbe\xd0\xb4\xd1\x8f\xd1\x89\xd0\xb8\xd0\xb5", "&BBIERQQ+BDQETwRJBDgENQ-"},
      {"\xf0\x9f\x93\xa7 mail", "&2D3c5w- mail"},  // outside the BMP: a surrogate pair
      {"tab\there", "tab&AAk-here"},               // a control character is shifted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeModifiedUTF7(c.utf8), std::optional<std::string>(c.encoded)) << c.encoded;
    EXPECT_EQ(decodeModifiedUTF7(c.encoded), std::optional<std::string>(c.utf8)) << c.encoded;
  }
}

TEST(ModifiedUTF7, RefusesInvalidInput) {
  // Among these, "&AGE-" shifts a plain "a", "&2D0-" and "&3cc-" are lone surrogates, "&2D3YPQ-"
  // is two high ones, and "&APx-" is U+00FC with leftover bits that are not zero.
  for (const char* bad : {"&U,BTFw", "&", "&U,BTF-", "&AGE-", "&AAk", "&*-", "caf\xc3\xa9", "a\r\nb", "&2D0-", "&3cc-",
                          "&2D3YPQ-", "&APx-"}) {
    EXPECT_EQ(decodeModifiedUTF7(bad), std::nullopt) << bad;
  }
  // In order: a cut-off sequence, an overlong "/", a surrogate, a value above U+10FFFF and a byte
  // that UTF-8 never uses.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
    EXPECT_EQ(encodeModifiedUTF7(bad), std::nullopt);
  }
}

TEST(ModifiedUTF7, EveryBmpCharacterRoundTrips) {
  std::string all;
  // The step of 37 samples both the two-byte and the three-byte UTF-8 ranges.
  for (std::uint32_t cp = 0x80; cp < 0x10000; cp += 37) {
    // Surrogates are not characters and have no valid UTF-8 form, so the encoder would refuse the
    // whole string.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    if (cp < 0x800) {
      all += static_cast<char>(0xc0 | (cp >> 6));
      all += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      all += static_cast<char>(0xe0 | (cp >> 12));
      all += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      all += static_cast<char>(0x80 | (cp & 0x3f));
    }
    // The "a" ends a shifted run and the "&" needs its own escape, so runs of differing lengths
    // are opened and closed throughout the string.
    if (cp % 5 == 0) all += "a&";
  }
  auto encoded = encodeModifiedUTF7(all);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(decodeModifiedUTF7(*encoded), std::optional<std::string>(all));
}

}  // namespace
}  // namespace tarnwick::imap
