#include "core/assistant/characters.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

struct CutCase {
  const char* name;
  std::string text;
  std::size_t count;
  std::string expected;
};

// Each row would be cut inside a character (a sequence, a combining mark, a joined emoji, a flag)
// by a cut that counted bytes or code points.
TEST(Characters, CutsOnlyBetweenWholeCharacters) {
  const std::vector<CutCase> cases = {
      {"ascii", "hello", 3, "hel"},
      {"shorter text is whole", "hi", 10, "hi"},
      {"zero", "hi", 0, ""},
      {"two-byte sequences", "\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},
      {"combining acute stays with its e",
       "e\xCC\x81"
       "a",
       1, "e\xCC\x81"},
      {"family emoji is one character", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x", 1,
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
      {"flag is one character", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1,
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
      {"CR LF is one character", "a\r\nb", 2, "a\r\n"},
      {"truncated sequence is one character",
       "a\xE2\x82"
       "b",
       2, "a\xE2\x82"},
      {"stray continuation byte", "\x80\x80z", 1, "\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(characters::leading(c.text, c.count), c.expected);
  }
}

TEST(Characters, CountsUserPerceivedCharactersUpToALimit) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  EXPECT_EQ(characters::count(family + family + "e\xCC\x81"), 3u);
  EXPECT_EQ(characters::count(""), 0u);
  EXPECT_EQ(characters::count(std::string(1000, 'x'), 29), 29u);
}

// A cut of a large body must cost what it keeps: the text is read in place, not converted whole.
TEST(Characters, CutOfALargeTextReturnsAViewIntoIt) {
  const std::string big(8 << 20, 'x');
  std::string_view cut = characters::leading(big, 6000);
  EXPECT_EQ(cut.size(), 6000u);
  EXPECT_EQ(cut.data(), big.data());
}

}  // namespace
}  // namespace quenvale
