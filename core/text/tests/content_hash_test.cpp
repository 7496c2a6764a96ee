/*
 * Pins down the exact text that ContentHash::compute hashes, and how reply prefixes are stripped
 * from subjects. Some tests spell out the joined fields and hash them with sha256Hex, others only
 * compare two calls. Two more check compute against unicodeHash, a plain second implementation, on
 * random ASCII and on chosen non-ASCII and ill-formed text. Threading::normalizedSubject is
 * checked separately through a table of cases.
 */
#include "core/text/content_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/support/crypto.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

using namespace std::chrono;
using Clock = system_clock;

// Gives the date as seconds in a double, so fractions, negative values and non-finite ones can be
// tested; the time_point form is called directly where it matters.
std::string hash(std::string_view from, std::vector<std::string> to, double seconds, std::string_view subject,
                 std::string_view body = "") {
  return ContentHash::compute(from, to, seconds, subject, body);
}

TEST(ContentHash, HashesTheJoinedFieldsWithUnitSeparators) {
  // The literals are split after some separators because a hex escape takes in all hex digits that
  // follow: "\x1Fb" would be read as one escape, not as a separator and a "b".
  const std::string expected = sha256Hex(
      "a@x\x1F"
      "b@x,c@x\x1F"
      "1700000000\x1FHello World\x1FHi there");
  // Addresses are trimmed and lower-cased, recipients sorted, the fraction of the second dropped,
  // and each run of white space in subject and body made one space.
  EXPECT_EQ(hash(" A@X\t", {"C@x", " b@x"}, 1700000000.9, "  Hello\n  World ", "Hi\r\n\tthere"), expected);
  // Empty fields keep their separators, so there are always four, and a zero date is still written
  // as "0".
  EXPECT_EQ(hash("", {}, 0, "", ""), sha256Hex("\x1F\x1F"
                                               "0\x1F\x1F"));
  EXPECT_EQ(hash("a@x", {}, 1700000000.5, "s"), sha256Hex("a@x\x1F\x1F"
                                                          "1700000000\x1Fs\x1F"));
}

TEST(ContentHash, DatesCountWholeSecondsTruncatedTowardZero) {
  // Rounding down would give -1 for -0.5 and -2 for -1.5; the expected values are 0 and -1.
  EXPECT_EQ(hash("", {}, -0.5, ""), hash("", {}, 0, ""));
  EXPECT_EQ(hash("", {}, -1.5, ""), sha256Hex("\x1F\x1F-1\x1F\x1F"));
  EXPECT_EQ(hash("", {}, 100.1, ""), hash("", {}, 100.9, ""));
  EXPECT_NE(hash("", {}, 99.9, ""), hash("", {}, 100.0, ""));

  auto second = Clock::time_point(seconds(1700000000));
  EXPECT_EQ(ContentHash::compute("a", {"b"}, second + milliseconds(900), "s", "b"),
            hash("a", {"b"}, 1700000000, "s", "b"));
  // 100 ms before the second truncates to 1699999999, so the hash must change, while 900 ms after
  // it must not.
  EXPECT_NE(ContentHash::compute("a", {"b"}, second - milliseconds(100), "s", "b"),
            hash("a", {"b"}, 1700000000, "s", "b"));
  EXPECT_EQ(ContentHash::compute("", {}, Clock::time_point(-milliseconds(500)), "", ""), hash("", {}, 0, ""));
}

TEST(ContentHash, RecipientsSortAndKeepDuplicates) {
  // Both lists come out as "x@h,y@h" once trimmed, lower-cased and sorted.
  EXPECT_EQ(hash("a", {"x@h", "Y@h"}, 1, "s"), hash("a", {"y@h", " X@H"}, 1, "s"));
  EXPECT_NE(hash("a", {"x@h"}, 1, "s"), hash("a", {"x@h", "x@h"}, 1, "s"));
  // Lower-casing is the full mapping: a dotted capital I becomes two code points.
  EXPECT_EQ(hash("\xC4\xB0@h", {}, 1, ""), sha256Hex("i\xCC\x87@h\x1F\x1F"
                                                     "1\x1F\x1F"));
}

TEST(ContentHash, SubjectAndBodyOnlyCollapseWhiteSpace) {
  EXPECT_EQ(hash("a", {}, 1, "Hello\n  World "), hash("a", {}, 1, "Hello World"));
  // Unlike addresses, subjects keep their case, and reply prefixes count as part of the text.
  EXPECT_NE(hash("a", {}, 1, "hello world"), hash("a", {}, 1, "Hello World"));
  EXPECT_NE(hash("a", {}, 1, "Re: x"), hash("a", {}, 1, "x"));
  EXPECT_EQ(hash("a", {}, 1, "s", " \n\t\u2028 "), hash("a", {}, 1, "s", ""));
  EXPECT_NE(hash("a", {}, 1, "s", "body"), hash("a", {}, 1, "s", ""));
}

/// The hash as the Unicode tables make it for any text: the oracle of the shortcuts ASCII takes.
std::string unicodeHash(std::string_view from, const std::vector<std::string>& to, std::int64_t seconds,
                        std::string_view subject, std::string_view body) {
  // Lower-cases before trimming and trims by code point, using isBlank; white space inside an
  // address stays.
  auto lowerTrimmed = [](std::string_view text) {
    std::u32string lower = unicode::toUtf32(unicode::lowercased(text));
    std::size_t b = 0, e = lower.size();
    while (b < e && unicode::isBlank(lower[b])) ++b;
    while (e > b && unicode::isBlank(lower[e - 1])) --e;
    return unicode::toUtf8(std::u32string_view(lower).substr(b, e - b));
  };
  auto collapsed = [](std::string_view text) {
    std::string out;
    bool pending = false;
    for (char32_t c : unicode::toUtf32(text)) {
      if (unicode::isWhiteSpace(c)) {
        // A space is only owed here and is written when another character follows. Leading white
        // space owes nothing and trailing white space is never paid, so "  Hello\n  World " gives
        // "Hello World".
        pending = !out.empty();
        continue;
      }
      if (pending) out.push_back(' ');
      pending = false;
      unicode::appendUtf8(out, c);
    }
    return out;
  };
  // Each pair holds the NFC form as sort key and the text that is actually hashed. Canonically
  // equal spellings therefore compare equal, and the stable sort leaves them in input order with
  // their own bytes.
  std::vector<std::pair<std::string, std::string>> recipients;
  for (const auto& address : to) {
    std::string text = lowerTrimmed(address);
    recipients.emplace_back(unicode::nfc(text), text);
  }
  std::stable_sort(recipients.begin(), recipients.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string joined = lowerTrimmed(from) + '\x1F';
  for (std::size_t i = 0; i < recipients.size(); ++i) joined += (i ? "," : "") + recipients[i].second;
  joined += '\x1F' + std::to_string(seconds) + '\x1F' + collapsed(subject) + '\x1F' + collapsed(body);
  return sha256Hex(joined);
}

TEST(ContentHash, AsciiTextHashesAsTheUnicodeTablesHashIt) {
  // Every ASCII character class the folding could treat differently: both letter cases, blanks,
  // the other white-space controls, controls that are not white space, NUL and DEL; a few texts
  // with a non-ASCII character go the long way on both sides.
  const std::string alphabet = std::string("aZqM@.-_ 09\t\n\r\v\f\x1C\x1F\x7F", 19) + std::string(1, '\0');
  // The fixed seed and plain modulo give the same texts on each run, so a reported round can be
  // reproduced.
  std::mt19937 rng(7);
  auto text = [&] {
    std::string out;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) out.push_back(alphabet[rng() % alphabet.size()]);
    if (rng() % 10 == 0) out += "\xC3\x89";
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string from = text(), subject = text(), body = text();
    std::vector<std::string> to;
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) to.push_back(text());
    EXPECT_EQ(hash(from, to, 1700000000, subject, body), unicodeHash(from, to, 1700000000, subject, body))
        << "round " << round;
  }
}

// The oracle decodes and re-encodes the text, so equal hashes also mean that compute agrees with
// it on what ill-formed bytes turn into.
TEST(ContentHash, TextPastAsciiCollapsesAsTheUnicodeTablesCollapseIt) {
  // White space past ASCII (line separator, ideographic space, no-break space), letters of two to
  // four bytes, and ill-formed bytes: a stray one, a cut sequence, an encoded surrogate, an
  // overlong slash, a code point past U+10FFFF.
  for (const char* subject : {"Gr\xC3\xBC\xC3\x9F"
                              "e\xE2\x80\xA8\xE2\x80\xA8x",
                              "\xE3\x80\x80 d\xC3\xA9j\xC3\xA0 \xE3\x80\x80",
                              "a\xC2\xA0"
                              "b",
                              "\xF0\x9F\x98\x80  \xF0\x9F\x98\x80", "x\xFF y", "x \xE2\x82", "\xED\xA0\x80\t\xC0\xAF",
                              "\xF4\x90\x80\x80\xC3\xA9 \n\xE2\x80\xA9"})
    EXPECT_EQ(hash("a", {}, 1, subject, subject), unicodeHash("a", {}, 1, subject, subject)) << subject;
}

// NaN must count as 0. 1e300 does not fit a 64-bit integer, where a bare conversion would be
// undefined; only the digest's length of 64 hex digits is checked, not the value chosen.
TEST(ContentHash, NonFiniteDatesDoNotFail) {
  EXPECT_EQ(hash("", {}, std::nan(""), ""), hash("", {}, 0, ""));
  EXPECT_EQ(hash("", {}, 1e300, "").size(), 64u);
}

// Prefixes are stripped repeatedly from the start only, so "[list] Re: Hello" stays whole. A
// counter must touch its prefix: "RE[2]:" goes and "Re [2]:" stays, although "Fwd :" may have a
// blank before the colon.
TEST(Threading, NormalizedSubject) {
  const std::pair<std::string, std::string> cases[] = {
      {"Re: Fwd: AW: Hello", "Hello"},
      {"Sv:Vs:Test", "Test"},
      {"\xC4\xB0LT: Test", "Test"},  // "İLT" lower-cases to i + U+0307 + "lt"
      {"ILT: Test", "Test"},
      {"YNT: Cvp: TR: rv: WG: FW: x", "x"},
      {"Fwd : Hi", "Hi"},
      {"RE[2]: Hello", "Hello"},
      {"Re(3): Hello", "Hello"},
      {"Re [2]: Hello", "Re [2]: Hello"},
      {"[list] Re: Hello", "[list] Re: Hello"},
      {"Re: 10:30 meeting", "10:30 meeting"},
      {"Reply: x", "Reply: x"},
      {"Re", "Re"},
      {"Re:", ""},
      {"Re: Re:  ", ""},
      {"Re:\nHello", "Hello"},
      {"\t Re: Hello  there \t", "Hello  there"},
      {"Re\xEF\xBC\x9A Hello", "Re\xEF\xBC\x9A Hello"},  // a full-width colon is no colon
      {"Re: Hello \n", "Hello \n"},                      // only blanks are trimmed at the end
      {"", ""},
  };
  for (const auto& [subject, expected] : cases) {
    EXPECT_EQ(Threading::normalizedSubject(subject), expected) << subject;
  }
}

}  // namespace
}  // namespace quenvale
