/*
 * Checks how LineReader cuts a stream of bytes into lines, pushing the same input in pieces of
 * several sizes, so that no result may depend on where a piece ends. A helper feeds the pieces and
 * then calls finish(), which is what brings out a last line that has no line feed. A line over the
 * limit must come out with empty text, marked as oversized, with the id of its outermost object if
 * one was found.
 */
#include "bridge/src/line_reader.hpp"

#include <gtest/gtest.h>

namespace kestovar::bridge {
namespace {

using nlohmann::json;

/// The lines of `input` pushed in pieces of `piece` bytes, then the end of input.
std::vector<LineReader::Line> linesOf(std::string_view input, std::size_t limit, std::size_t piece) {
  LineReader reader(limit);
  std::vector<LineReader::Line> lines;
  // substr cuts the last piece short, so 34 bytes in pieces of 3 are twelve pushes, the last of
  // one byte. A piece of 0 would never end the loop; empty input pushes nothing and leaves only
  // finish().
  for (std::size_t at = 0; at < input.size(); at += piece)
    for (auto& line : reader.push(input.substr(at, piece))) lines.push_back(std::move(line));
  if (auto last = reader.finish()) lines.push_back(std::move(*last));
  return lines;
}

TEST(LineReader, LinesWithinTheLimitComeWhole) {
  for (std::size_t piece : {1u, 3u, 1000u}) {
    const auto lines = linesOf("{\"id\":1}\n\nsecond\r\nlast without end", 20, piece);
    ASSERT_EQ(lines.size(), 4u) << piece;
    EXPECT_EQ(lines[0].text, "{\"id\":1}");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "second\r");
    EXPECT_EQ(lines[3].text, "last without end");
    for (const auto& line : lines) EXPECT_FALSE(line.oversized);
  }
  EXPECT_TRUE(linesOf("", 20, 1).empty());
  // The line feed does not count towards the limit: 21 bytes are pushed, and the 20 before the
  // line feed still pass.
  EXPECT_EQ(linesOf("exactly twenty bytes\n", 20, 7).front().text, "exactly twenty bytes");
}

TEST(LineReader, AnOversizedLineIsNotKeptButItsIdIsFound) {
  const std::string filler(500, 'x');
  struct Case {
    const char* name;
    std::string line;
    std::optional<json> id;
  } cases[] = {
      // The SDK writes "id" after the method's parameters.
      {"id last", R"({"method":"tools/call","params":{"q":")" + filler + R"(","id":99},"jsonrpc":"2.0","id":12})", 12},
      {"id first", R"({"jsonrpc":"2.0","id":"req-7","method":"x","params":{"q":")" + filler + R"("}})", "req-7"},
      {"null id", R"({"id":null,"q":")" + filler + R"("})", json(nullptr)},
      {"nested ids only", R"({"params":{"id":5,"q":")" + filler + R"("}})", std::nullopt},
      {"id in a string", R"({"q":"\"id\":4 )" + filler + R"("})", std::nullopt},
      {"object id", R"({"id":{"a":1},"q":")" + filler + R"("})", std::nullopt},
      {"object cut short", R"({"id":3,"q":")" + filler, std::nullopt},
      {"not an object", "[" + filler + "]", std::nullopt},
      {"not JSON", filler, std::nullopt},
  };
  for (const auto& c : cases) {
    // Single bytes split every key and escape; with 64 the limit of 100 is passed in the second
    // piece; 100000 takes both lines in one push.
    for (std::size_t piece : {1u, 64u, 100000u}) {
      const auto lines = linesOf(c.line + "\n{\"id\":2}\n", 100, piece);
      ASSERT_EQ(lines.size(), 2u) << c.name;
      EXPECT_TRUE(lines[0].oversized) << c.name;
      EXPECT_TRUE(lines[0].text.empty()) << c.name;
      // An id of null is an id that was found, so json(nullptr) must not be confused with
      // std::nullopt.
      EXPECT_EQ(lines[0].id, c.id) << c.name << " in pieces of " << piece;
      // The next message is read as usual.
      EXPECT_FALSE(lines[1].oversized) << c.name;
      EXPECT_EQ(lines[1].text, "{\"id\":2}") << c.name;
    }
  }
}

TEST(LineReader, TheApplicationsBodyLimitIsTheDefault) {
  // Exactly the limit passes; one byte more does not, and is never held.
  const std::string body(maxMessageBytes, ' ');
  LineReader reader;
  auto lines = reader.push(body + "\n" + body + " \n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), maxMessageBytes);
  EXPECT_TRUE(lines[1].oversized);
}

}  // namespace
}  // namespace kestovar::bridge
