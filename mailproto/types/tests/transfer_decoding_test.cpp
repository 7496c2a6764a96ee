/*
 * Runs the two decoding functions on literal inputs and compares the resulting bytes, then pins
 * the contents of the fetch-option presets. The table-driven test goes through the encoding name,
 * so it covers both name matching and the chain of base64 attempts, while the octet test calls the
 * quoted-printable decoder directly. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "mailproto/types/fetch_options.hpp"
#include "mailproto/types/transfer_decoding.hpp"

namespace tarnwick {
namespace {

TEST(TransferDecoding, ByEncodingName) {
  struct Case {
    const char* name;
    std::optional<std::string> encoding;
    std::string input;
    std::string expected;
  };
  // Where expected equals input, the bytes must pass through untouched. The last case fails every
  // base64 attempt: three bytes are no multiple of four, none is in the alphabet, and 0xFF rules
  // out UTF-8.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "SGk=", "SGk="},
      {"7bit", "7bit", "=41", "=41"},
      {"binary", "BINARY", "SGk=", "SGk="},
      {"base64 upper", "BASE64", "SGVsbG8=", "Hello"},
      {"qp mixed case", "Quoted-Printable", "=41=42", "AB"},
      {"trailing space is unknown", "base64 ", "SGk=", "SGk="},
      {"uuencode unknown", "x-uuencode", "SGk=", "SGk="},
      {"base64 lines", "base64", "SGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n", "Hello world"},
      {"base64 unpadded", "base64", "SGVsbG8", "Hello"},
      {"base64 junk skipped", "base64", "SG!Vs#bG8=", "Hello"},
      {"not base64 nor utf8", "base64", std::string("\xff\xfe\x01", 3), std::string("\xff\xfe\x01", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeTransferEncoding(c.input, c.encoding), c.expected) << c.name;
}

TEST(TransferDecoding, QuotedPrintableOctets) {
  EXPECT_EQ(decodeQuotedPrintableOctets("=41=42"), "AB");
  EXPECT_EQ(decodeQuotedPrintableOctets("soft=\r\nbreak and=\nlf"), "softbreak andlf");
  EXPECT_EQ(decodeQuotedPrintableOctets("=c3=a9"), "\xc3\xa9");
  EXPECT_EQ(decodeQuotedPrintableOctets("end="), "end=");
  // Neither "=" starts an escape: G is no hex digit, and the final "=4" has one character after
  // the sign where two are needed.
  EXPECT_EQ(decodeQuotedPrintableOctets("=G1 x=4"), "=G1 x=4");
  EXPECT_EQ(decodeQuotedPrintableOctets("a=\r"), "a=\r");
  EXPECT_EQ(decodeQuotedPrintableOctets("line\r\nnext"), "line\r\nnext");
}

TEST(FetchMessageInfoOptions, Presets) {
  using O = FetchMessageInfoOptions;
  EXPECT_EQ(O::defaultOptions(), (O{O::envelope, O::internalDate, O::flags, O::bodyStructure, O::fullHeader}));
  EXPECT_FALSE(O::defaultOptions().contains(O::size));
  // 15 is binary 1111: the four lowest option bits and no others.
  EXPECT_EQ(O::slim().rawValue, 15);
  EXPECT_EQ(O::uidFlagsOnly(), O{O::flags});
  EXPECT_EQ(O::newsletterHeaderFields(), (std::vector<std::string>{"List-Unsubscribe", "List-Unsubscribe-Post",
                                                                   "List-ID", "Auto-Submitted", "Precedence"}));
}

}  // namespace
}  // namespace tarnwick
