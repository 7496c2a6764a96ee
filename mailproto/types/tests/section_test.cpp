/*
 * Checks the two small value types for addressing and reading message parts: dotted section
 * numbers and header fields. Section tests cover lenient parsing, the fallback to 1, ordering and
 * hashing. Header tests cover trimming, lower-casing and unfolding, then compare the faster routes
 * with the general ones over tables of awkward texts, so that both must agree.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "mailproto/types/header_field.hpp"
#include "mailproto/types/section.hpp"

namespace tarnwick {
namespace {

using Numbers = std::vector<std::int64_t>;

TEST(BodySection, ReadsDottedText) {
  // Pieces that are not numbers are dropped, not treated as errors: "1.x.3" gives 1 and 3, and "
  // 2" fails because of its space. The long run of nines does not fit in 64 bits, so only the 4
  // remains. If no piece survives, the result is 1.
  const std::vector<std::pair<const char*, Numbers>> cases = {
      {"1.2.3", {1, 2, 3}}, {"", {1}},   {".", {1}},   {"..", {1}},  {"abc", {1}},  {"1.x.3", {1, 3}},
      {"2..5.", {2, 5}},    {"+3", {3}}, {"-1", {-1}}, {"+-3", {1}}, {"1. 2", {1}}, {"99999999999999999999.4", {4}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(Section(std::string_view(text)).numbers, numbers) << text;
  EXPECT_EQ(Section(std::string_view("1.2.3")).description(), "1.2.3");
}

TEST(BodySection, EmptyListsBecomeOneExceptWhenAssigned) {
  EXPECT_EQ(Section(Numbers{}).numbers, Numbers{1});
  EXPECT_EQ(Section({}).numbers, Numbers{1});
  // The fallback applies on construction only. Clearing the public list afterwards bypasses it,
  // and the description is then empty.
  Section raw;
  raw.numbers.clear();
  EXPECT_EQ(raw.description(), "");
}

TEST(BodySection, OrderAndHashing) {
  const Section a{1, 2}, b{1, 2, 1}, c{1, 3}, two{2}, ten{10};
  // A section sorts before those nested in it, and numbers compare by value: 2 precedes 10,
  // although as text "10" would come first.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(two, ten);
  EXPECT_FALSE(a < a);
  EXPECT_LE(a, a);
  EXPECT_GE(c, b);
  std::unordered_map<Section, int> map;
  // A section read from text and one built from numbers must hash and compare alike; both lines
  // then hit one entry, giving 1 + 1 = 2.
  map[Section(std::string_view("1.2"))] = 1;
  map[Section(Numbers{1, 2})] += 1;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[a], 2);
}

TEST(HeaderField, NormalisesNameAndUnfoldsValue) {
  // A line break plus the indentation after it collapses to one space.
  HeaderField f("  List-ID ", "first line\r\n\tsecond line");
  EXPECT_EQ(f.name, "list-id");
  EXPECT_EQ(f.value, "first line second line");
  // Repeated breaks give a single space, and the Unicode line separator and no-break space count
  // as white space too.
  EXPECT_EQ(unfoldHeaderValue("a\r\rb\u2028 c\u00A0\n\n"), "a b c");
  EXPECT_EQ(unfoldHeaderValue("   "), "");
  EXPECT_EQ(HeaderField("X", "v"), HeaderField("x", " v"));
}

// ASCII text takes byte steps; they agree with the steps on code points, which are the only ones
// for other text.
TEST(HeaderField, ASCIIStepsAgreeWithTheCodePointSteps) {
  const std::vector<std::string> texts{
      "",
      " ",
      "\t\t",
      "\r\n",
      "plain",
      "  padded\t ",
      "a\r\nb",
      "a\r\rb",
      "a\n\nb",
      "a\rb\nc",
      "\r\na\r\n",
      " a \r\n\t b \r\n  ",
      "a\vb\fc",
      "\v\f",
      "\x1c x \x1f",
      "a\x00b",
      "X-Mailer",
      " List-ID ",
      "CONTENT-Type\t",
      "\v\fName\r",
      "Name\x1f",
      "MiXeD-CaSe-1-2",
      "a  b\t\tc",
      std::string(300, ' ') + "x",
  };
  // Each text is tried both as a value and as a name, since the two follow different rules.
  // Printing through PrintToString keeps control characters readable in a failure.
  for (const std::string& text : texts) {
    EXPECT_EQ(unfoldHeaderValue(text), detail::unfoldedUnicodeHeaderValue(text)) << ::testing::PrintToString(text);
    EXPECT_EQ(HeaderField(text, "").name, detail::normalizedUnicodeHeaderName(text)) << ::testing::PrintToString(text);
  }
}

// A field made from texts it takes is the field the normalising constructor makes, for names and
// values already normal (kept) and for any others (normalised).
TEST(HeaderField, TakingTextsMakesTheNormalisedField) {
  // The table mixes texts that are already normal with ones needing work, including malformed
  // UTF-8. The explicit length of 3 preserves the zero byte, at which a plain literal would end.
  const std::vector<std::string> texts{"",
                                       " ",
                                       "\t",
                                       "list-id",
                                       "List-ID",
                                       " list-id",
                                       "list-id\r",
                                       "x-a\x7f",
                                       "plain value",
                                       "two  inner\tblanks",
                                       " leading",
                                       "trailing\t",
                                       "a\r\n\tb",
                                       "a\rb",
                                       "a\vb\fc",
                                       "\x1c x \x1f",
                                       std::string("a\0b", 3),
                                       "caf\u00e9",
                                       "\u00c9t\u00e9",
                                       "nbsp\u00a0",
                                       "\u2028line",
                                       "\xff\xfe broken"};
  // Names and values are paired in full, 22 by 22, so a normal name also meets a value that needs
  // changing and the reverse.
  for (const std::string& name : texts)
    for (const std::string& value : texts)
      EXPECT_EQ(HeaderField::taking(name, value), HeaderField(name, value))
          << ::testing::PrintToString(name) << " " << ::testing::PrintToString(value);
}

}  // namespace
}  // namespace tarnwick
