// Route matching without a server: which route decides, its parameters, the 404/405/400 cases
// and the body limit a head is read with.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/http/route_table.hpp"

namespace mailapi::testing {
namespace {

using MatchKind = RouteTable::Match::Kind;

// Builds the table that the matching and body limit tests share. A route's number is its place in
// the order of the add calls, and the third argument is its body limit, here 10 plus that number,
// so a limit read back tells which route was chosen: 14 means route 4. A route added anywhere but
// at the end shifts the numbers the tests expect. MatchTable checks the full decision and
// BodyLimits the looser choice made for a head, while the other tests cover integer reading and
// path splitting.
RouteTable apiLikeTable() {
  RouteTable table;
  table.add("GET", "/health", 10);                 // 0
  table.add("POST", "/pair", 11);                  // 1
  table.add("POST", "/mcp", 12);                   // 2
  table.add("GET", "/mcp", 13);                    // 3
  table.add("GET", "/v1/messages/#id", 14);        // 4
  table.add("GET", "/v1/messages/:name", 15);      // 5: never decides a GET, route 4 comes first
  // Both segments write the same name and the later one is kept: /files/a/b gives folder = b.
  table.add("GET", "/files/:folder/:folder", 16);  // 6
  table.add("DELETE", "/v1/messages/:name", 17);   // 7
  return table;
}

TEST(RouteTable, MatchTable) {
  struct Case {
    const char* method;
    const char* path;
    MatchKind kind;
    // Compared only for found and badInteger; the 0 in the other rows is a filler, not route 0.
    std::size_t route;
    std::map<std::string, std::string> parameters;
  };
  // Parameters keep the text of the path, so +42 is not rewritten as 42. Percent escapes are not
  // decoded before the integer check: 4%32 would then be 42, yet it is a badInteger. DELETE with
  // abc reaches route 7 because route 4 takes only GET.
  const Case cases[] = {
      {"GET", "/health", MatchKind::found, 0, {}},
      {"GET", "//health/", MatchKind::found, 0, {}},
      {"GET", "/HEALTH", MatchKind::notFound, 0, {}},
      {"POST", "/health", MatchKind::methodNotAllowed, 0, {}},
      {"get", "/health", MatchKind::methodNotAllowed, 0, {}},
      {"GET", "/", MatchKind::notFound, 0, {}},
      {"GET", "", MatchKind::notFound, 0, {}},
      {"GET", "/health/more", MatchKind::notFound, 0, {}},
      {"GET", "/mcp", MatchKind::found, 3, {}},
      {"POST", "/mcp", MatchKind::found, 2, {}},
      {"GET", "/v1/messages/42", MatchKind::found, 4, {{"id", "42"}}},
      {"GET", "/v1/messages/+42", MatchKind::found, 4, {{"id", "+42"}}},
      {"GET", "/v1/messages/-1", MatchKind::found, 4, {{"id", "-1"}}},
      {"GET", "/v1/messages/abc", MatchKind::badInteger, 4, {}},
      {"GET", "/v1/messages/99999999999999999999", MatchKind::badInteger, 4, {}},
      {"GET", "/v1/messages/4%32", MatchKind::badInteger, 4, {}},
      {"DELETE", "/v1/messages/abc", MatchKind::found, 7, {{"name", "abc"}}},
      {"PUT", "/v1/messages/abc", MatchKind::methodNotAllowed, 0, {}},
      {"GET", "/files/a/b", MatchKind::found, 6, {{"folder", "b"}}},
  };
  const auto table = apiLikeTable();
  for (const auto& c : cases) {
    const auto match = table.match(c.method, c.path);
    EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
    if (c.kind == MatchKind::found || c.kind == MatchKind::badInteger) {
      EXPECT_EQ(match.route, c.route) << c.path;
    }
    EXPECT_EQ(match.parameters, c.parameters) << c.method << " " << c.path;
  }
}

TEST(RouteTable, BodyLimits) {
  const auto table = apiLikeTable();
  EXPECT_EQ(table.bodyLimit("POST", "/mcp"), 12u);
  EXPECT_EQ(table.bodyLimit("POST", "/pair"), 11u);
  EXPECT_EQ(table.bodyLimit("GET", "/v1/messages/7"), 14u);
  // A head is read before any answer: a route whose integer does not fit is passed over.
  EXPECT_EQ(table.bodyLimit("GET", "/v1/messages/abc"), 15u);
  // A known path with the wrong method gets the same limit as an unknown path.
  EXPECT_EQ(table.bodyLimit("PUT", "/mcp"), RouteTable::unmatchedBodyLimit);
  EXPECT_EQ(table.bodyLimit("POST", "/unknown"), RouteTable::unmatchedBodyLimit);
}

TEST(RouteTable, DecimalIntegers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The whole text has to be the number, with one sign at most. INT64_MIN has no positive
  // counterpart in the type, so its digits cannot be read as a positive int64 and negated
  // afterwards.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decimalInt64(c.text), c.value) << c.text;
}

TEST(RouteTable, HostilePathsCostTheirLength) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(pathSegments("/a//b/"), (Parts{"a", "b"}));
  EXPECT_EQ(pathSegments("a"), (Parts{"a"}));
  EXPECT_EQ(pathSegments(""), Parts{});
  // Slashes alone make no segment; many segments are views into the path, never copies.
  const std::string slashes(100'000, '/');
  EXPECT_TRUE(pathSegments(slashes).empty());
  EXPECT_EQ(apiLikeTable().match("GET", slashes).kind, MatchKind::notFound);
  std::string many;
  for (int i = 0; i < 20'000; ++i) many += "/v1";
  const auto parts = pathSegments(many);
  // Stops the test on a wrong count, since front() on an empty vector is undefined.
  ASSERT_EQ(parts.size(), 20'000u);
  // Equal addresses, one past the leading slash, prove the view; many must stay unchanged while
  // parts is in use.
  EXPECT_EQ(parts.front().data(), many.data() + 1);
  EXPECT_EQ(apiLikeTable().match("GET", many).kind, MatchKind::notFound);
}

}  // namespace
}  // namespace mailapi::testing
