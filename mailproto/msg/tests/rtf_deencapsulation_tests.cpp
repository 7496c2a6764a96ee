#include "mailproto/msg/rtf_deencapsulation.hpp"

#include <gtest/gtest.h>

#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/tests/rtf_compressor.hpp"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes header(std::uint32_t compressedSize, std::uint32_t rawSize, std::uint32_t magic) {
  Bytes out;
  for (std::uint32_t v : {compressedSize, rawSize, magic, 0u}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

std::string rtfError(const Bytes& input) {
  try {
    RTFDeencapsulation::decompress(input);
  } catch (const MSGParserError& e) {
    EXPECT_EQ(e.kind(), MSGParserError::Kind::malformedRTF);
    return e.errorDescription();
  }
  return "no error";
}

// The worked examples published with MS-OXRTFCP (section 3).
TEST(CompressedRTFTest, PublishedExamples) {
  struct Row {
    const char* name;
    const char* compressed;
    std::string_view rtf;
  };
  const Row rows[] = {
      {"simple-compressed",
       "2d0000002b0000004c5a4675f1c5c7a7"
       "03000a0072637067313235423 20af32068656c09002062770 5b06c647d0a800fa0",
       "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
      {"crossing-write-offset",
       "1a0000001c0000004c5a4675e2d44b51"
       "410004205758595a0d6e7d010eb0",
       "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
      {"uncompressed",
       "2e000000220000004d454c4100000000"
       "7b5c727466315c616e73695c616e7369637067313235325c7061726420746573747d",
       "{\\rtf1\\ansi\\ansicpg1252\\pard test}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(RTFDeencapsulation::decompress(hex(row.compressed))), row.rtf);
    // The test compressor's output reads back the same.
    EXPECT_EQ(text(RTFDeencapsulation::decompress(testing::compressRTF(row.rtf))), row.rtf);
  }
  // The header CRC of the first example checks the test compressor's CRC.
  const Bytes first = hex(rows[0].compressed);
  EXPECT_EQ(testing::compressedRTFCRC(std::span(first).subspan(16)), 0xA7C7C5F1u);
}

TEST(CompressedRTFTest, HeaderErrorsAndEmptyForms) {
  EXPECT_EQ(rtfError(Bytes(15, 0)), "Malformed compressed RTF body: compressed stream shorter than its header");
  EXPECT_EQ(rtfError(header(12, 0, 0x12345678)), "Malformed compressed RTF body: unknown compression magic 0x12345678");
  EXPECT_EQ(rtfError(header(12, 0, 0x0000ABCD)), "Malformed compressed RTF body: unknown compression magic 0xabcd");

  EXPECT_TRUE(RTFDeencapsulation::decompress(header(12, 100, 0x75465A4C)).empty());
  // A compressed size below 12 means no data, whatever follows.
  Bytes shortSize = header(11, 100, 0x75465A4C);
  shortSize.insert(shortSize.end(), {0x00, 'a', 'b'});
  EXPECT_TRUE(RTFDeencapsulation::decompress(shortSize).empty());

  Bytes stored = header(42, 5, 0x414C454D);
  for (int i = 0; i < 30; ++i) stored.push_back(static_cast<std::uint8_t>('a' + i % 26));
  EXPECT_EQ(text(RTFDeencapsulation::decompress(stored)), "abcde");
  stored[4] = 0;
  EXPECT_TRUE(RTFDeencapsulation::decompress(stored).empty());
}

TEST(CompressedRTFTest, ControlBitsReferencesAndEnds) {
  struct Row {
    const char* name;
    std::uint32_t rawSize;
    Bytes body;
    std::string expected;
  };
  const Row rows[] = {
      // Literal "A" (write position 207 -> 208), a reference to 208 is the end marker, "B" is never read.
      {"end-marker-before-more-input", 0, {0x02, 'A', 0x0D, 0x00, 'B'}, "A"},
      // The raw size is reached after the first literal.
      {"raw-size-reached", 1, {0x00, 'A', 'B', 'C'}, "A"},
      // "x" then a reference at offset 207 of length 5 copies the byte it keeps writing.
      {"overlapping-reference", 0, {0x02, 'x', 0x0C, 0xF3}, "xxxxxx"},
      // A reference into the initial dictionary: offset 0, length 6 gives "{\rtf1".
      {"initial-dictionary", 0, {0x01, 0x00, 0x04}, "{\\rtf1"},
      // Cut in the middle of a reference: what was decoded so far.
      {"truncated-reference", 0, {0x02, 'A', 0x0D}, "A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes input = header(static_cast<std::uint32_t>(row.body.size() + 12), row.rawSize, 0x75465A4C);
    input.insert(input.end(), row.body.begin(), row.body.end());
    EXPECT_EQ(text(RTFDeencapsulation::decompress(input)), row.expected);
  }
}

TEST(CompressedRTFTest, LongerTextRoundTrips) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 0; i < 200; ++i) rtf += "{\\*\\htmltag64 <p>}line " + std::to_string(i) + "\\par\r\n";
  rtf += "}";
  const Bytes compressed = testing::compressRTF(rtf);
  EXPECT_LT(compressed.size(), rtf.size() / 2);
  EXPECT_EQ(text(RTFDeencapsulation::decompress(compressed)), rtf);
}

TEST(RTFEncapsulationTest, LooksOnlyAtTheFirst1024Bytes) {
  using E = RTFDeencapsulation::Encapsulation;
  const std::string pad(1100, ' ');
  struct Row {
    const char* name;
    std::string rtf;
    E expected;
  };
  const Row rows[] = {
      {"html", "{\\rtf1\\ansi\\fromhtml1 \\deff0 x}", E::html},
      {"text", "{\\rtf1\\ansi\\fromtext \\deff0 x}", E::text},
      {"plain", "{\\rtf1\\ansi\\deff0 x}", E::none},
      {"html-too-late", "{\\rtf1" + pad + "\\fromhtml1}", E::none},
      {"html-too-late-text-early", "{\\rtf1\\fromtext" + pad + "\\fromhtml1}", E::text},
      {"fromhtml0", "{\\rtf1\\fromhtml0 x}", E::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RTFDeencapsulation::encapsulation(bytes(row.rtf)), row.expected);
  }
}

TEST(RTFDeencapsulationTest, RecoversTheHTML) {
  struct Row {
    const char* name;
    std::string rtf;
    std::string html;
  };
  const Row rows[] = {
      {"bold-tag-with-rtf-only-group",
       "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag84 <b>}\\htmlrtf {\\b}\\htmlrtf0 hello{\\*\\htmltag92 </b>}}",
       "<b>hello</b>"},
      {"skipped-destinations",
       "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator Riched20;}{\\pict 0102}{\\colortbl;\\red0;}kept}", "kept"},
      {"unicode-with-fallback", "{\\u8364?}", "\u20AC"},
      {"unicode-uc0", "{\\uc0\\u8364?}", "\u20AC?"},
      {"unicode-fallback-hex-escape", "{\\u233\\'e9x}", "\u00E9x"},
      {"unicode-uc2", "{\\uc2\\u8364 ab c}", "\u20AC c"},
      {"surrogate-pair-negative", "{\\u-10179?\\u-8704?}", "\U0001F600"},
      {"lone-low-surrogate", "{\\u-8704?x}", "x"},
      {"hex-escape-1252", "{\\ansicpg1252 caf\\'e9}", "caf\u00E9"},
      {"hex-escape-multibyte-932", "{\\ansicpg932 \\'82\\'a0}", "\u3042"},
      {"hex-escape-not-hex", "{a\\'zzb}", "ab"},
      {"hex-escape-at-end", "a\\'4", "a"},
      {"unmatched-close", "}abc", "abc"},
      {"par-line-tab-nbsp", "{a\\par b\\line c\\tab d\\~e}", "a\nb\nc\td\u00A0e"},
      {"line-breaks-ignored", "{a\r\nb}", "ab"},
      {"escaped-braces", "{\\{x\\}\\\\}", "{x}\\"},
      {"htmlrtf-suppresses", "{\\htmlrtf hidden\\htmlrtf0 shown}", "shown"},
      {"ignorable-unknown", "{\\*\\unknownword dropped}after", "after"},
      {"mhtmltag", "{\\htmlrtf {\\*\\mhtmltag4 <img>}}", "<img>"},
      {"trailing-backslash", "ab\\", "ab"},
      {"undecodable-utf8-falls-back", "{\\ansicpg65001 \\'ff}", "\u00FF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RTFDeencapsulation::htmlFromRTF(bytes(row.rtf)), row.html);
  }
}

TEST(RTFDeencapsulationTest, CodePages) {
  EXPECT_TRUE(RTFDeencapsulation::encodingForCodePage(65001).isUTF8());
  const auto w1252 = crosssupport::TextEncoding::windows1252();
  for (std::int64_t cp : {0, -5, 1200, 20127, 99999}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(RTFDeencapsulation::encodingForCodePage(cp), w1252);
  }
  EXPECT_EQ(RTFDeencapsulation::encodingForCodePage(1251).decode("\xcf\xf0\xe8"), "\u041F\u0440\u0438");
  EXPECT_EQ(RTFDeencapsulation::encodingForCodePage(28605).decode("\xa4"), "\u20AC");
  EXPECT_EQ(RTFDeencapsulation::encodingForCodePage(936), crosssupport::TextEncoding::named("gb18030"));
  EXPECT_EQ(RTFDeencapsulation::encodingForCodePage(949), crosssupport::TextEncoding::named("windows-949"));
  EXPECT_TRUE(RTFDeencapsulation::isSkippedDestination("mmathPr"));
  EXPECT_FALSE(RTFDeencapsulation::isSkippedDestination("htmltag"));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(RTFDeencapsulationTest, DeepNestingStaysBounded) {
  // Far deeper than the saved states go: the groups still close in order.
  const std::size_t depth = 100'000;
  std::string rtf = "{\\rtf1\\fromhtml1 {\\*\\htmltag0 <p>}\\htmlrtf ";
  rtf += std::string(depth, '{') + "hidden" + std::string(depth, '}');
  rtf += "\\htmlrtf0 {\\*\\htmltag0 </p>}}";
  EXPECT_EQ(RTFDeencapsulation::htmlFromRTF(bytes(rtf)), "<p></p>");
}

TEST(CompressedRTFTest, OutputLimitStopsDecoding) {
  const std::string rtf = "{\\rtf1 " + std::string(500, 'a') + "}";
  const auto compressed = testing::compressRTF(rtf);
  EXPECT_EQ(RTFDeencapsulation::decompress(compressed, 100).size(), 100u);
  EXPECT_EQ(RTFDeencapsulation::decompress(compressed, 0).size(), 0u);
  EXPECT_EQ(RTFDeencapsulation::decompress(testing::storeRTF(rtf), 10).size(), 10u);
  EXPECT_EQ(RTFDeencapsulation::decompress(compressed).size(), rtf.size());
}

}  // namespace
}  // namespace tarnwick
