// Error bodies read as they arrive, and model listings.
#include "core/ai/provider_answers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quenvale {
namespace {

// The cut CR LF case checks state kept between pushes: the LF that opens the second piece belongs
// to the CR before it and must not count as another break.
TEST(ErrorBodyText, LinesJoinedWhateverTheirBreaksAndWherePiecesAreCut) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"lf", {"{\n  \"error\": 1\n}\n"}, "{  \"error\": 1}"},
      {"crlf-cut-between-pieces", {"a\r", "\nb\r\n"}, "ab"},
      {"lone-cr", {"a\rb"}, "ab"},
      {"no-final-break", {"a", "b"}, "ab"},
  };
  for (const auto& c : cases) {
    // A limit of 1,048,576 bytes is far above these inputs, so each push must ask for more.
    ErrorBodyText text(1 << 20);
    for (const auto& piece : c.pieces) EXPECT_FALSE(text.push(piece)) << c.name;
    EXPECT_EQ(text.finish(), c.text) << c.name;
  }
}

TEST(ErrorBodyText, StopsOnceItHoldsEnough) {
  ErrorBodyText lines(1 << 20);
  bool enough = false;
  int pushed = 0;
  while (!enough && pushed < 1000) enough = lines.push("0123456789\n"), ++pushed;
  EXPECT_TRUE(enough);
  // 400 lines hold 4,000 characters, one short of the 4,001 wanted; the 401st brings 4,010, and
  // the surplus is kept.
  EXPECT_EQ(pushed, 401);  // 4,010 characters
  EXPECT_EQ(lines.finish().size(), 4010u);

  // The byte limit also applies inside a line that has not ended: 100 of the 500 bytes remain.
  ErrorBodyText bytes(100);
  EXPECT_TRUE(bytes.push(std::string(500, 'x')));
  EXPECT_EQ(bytes.finish().size(), 100u);
}

TEST(ModelListing, IdsThatAreTextsSorted) {
  EXPECT_EQ(modelIdsOfListing(R"({"data":[{"id":"b"},{"object":"model"},{"id":"a"},{"id":3},"c"]})"),
            (std::vector<std::string>{"a", "b"}));
  // Readable JSON without a "data" list is an empty listing, not an error.
  EXPECT_TRUE(modelIdsOfListing(R"({"object":"list"})").empty());
  EXPECT_TRUE(modelIdsOfListing("[]").empty());
  EXPECT_THROW(modelIdsOfListing("<html>"), nlohmann::json::parse_error);
  // Found by fuzzing: JSON whose number is too large for one fails with the reader's other error.
  EXPECT_THROW(modelIdsOfListing("5555e6555e65"), nlohmann::json::exception);
}

}  // namespace
}  // namespace quenvale
