// Each limit gives its own error, exactly past its value, and stops the parser; a value at the
// limit passes.

#include <gtest/gtest.h>

#include "mailproto/imap/tests/parser_test_support.hpp"

namespace tarnwick::imap {
namespace {

using testing::eventsOf;

struct LimitCase {
  const char* name;
  ParserLimits limits;
  std::string atLimit;    // accepted
  std::string overLimit;  // refused with `kind`
  ParseError::Kind kind;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& row) { return out << row.name; }

ParserLimits with(auto change) {
  ParserLimits limits;
  change(limits);
  return limits;
}

// "* 1 FETCH (UID 1 UID 1 ...)" with `items` items.
std::string fetchWithItems(std::size_t items) {
  std::string wire = "* 1 FETCH (UID 1";
  for (std::size_t i = 1; i < items; ++i) wire += " UID 1";
  return wire + ")\r\n";
}

std::vector<LimitCase> cases() {
  return {
      {"buffer-limit", with([](ParserLimits& l) { l.bufferLimit = 13; }), "* 123 EXISTS\r\n", "* 1234 EXISTS\r\n",
       ParseError::Kind::bufferLimitExceeded},
      {"buffer-limit-counts-small-literals", with([](ParserLimits& l) { l.bufferLimit = 22; }),
       "* LIST () \"/\" {2}\r\nab\r\n", "* LIST () \"/\" {3}\r\nabc\r\n", ParseError::Kind::bufferLimitExceeded},
      {"buffer-limit-without-line-end", with([](ParserLimits& l) { l.bufferLimit = 8; }), "* OK hi\r\n",
       "* OK 123456789", ParseError::Kind::bufferLimitExceeded},
      {"literal-size", with([](ParserLimits& l) { l.literalSizeLimit = 3; }), "* LIST () \"/\" {3}\r\nabc\r\n",
       "* LIST () \"/\" {4}\r\nabcd\r\n", ParseError::Kind::literalTooLarge},
      // A long subject inside ENVELOPE is real mail: past the literal limit, the response buffer
      // bounds it.
      {"literal-inside-envelope-bounded-by-buffer", with([](ParserLimits& l) {
         l.literalSizeLimit = 3;
         l.bufferLimit = 90;
       }),
       "* 1 FETCH (ENVELOPE (NIL {10}\r\nabcdefghij NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
       "* 1 FETCH (ENVELOPE (NIL {100}\r\n" + std::string(100, 'x') + " NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
       ParseError::Kind::bufferLimitExceeded},
      {"literal-inside-envelope-absurd", ParserLimits{},
       "* 1 FETCH (ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
       "* 1 FETCH (ENVELOPE (NIL {99999999999}\r\n", ParseError::Kind::bufferLimitExceeded},
      {"literal-size-absurd", ParserLimits{}, "* 1 EXISTS\r\n", "* LIST () \"/\" {99999999999999999999999}\r\n",
       ParseError::Kind::literalTooLarge},
      {"body-size", with([](ParserLimits& l) { l.bodySizeLimit = 5; }), "* 1 FETCH (BODY[] {5}\r\n12345)\r\n",
       "* 1 FETCH (BODY[] {6}\r\n123456)\r\n", ParseError::Kind::bodyTooLarge},
      {"body-size-quoted", with([](ParserLimits& l) { l.bodySizeLimit = 2; }), "* 1 FETCH (BODY[1] \"ab\")\r\n",
       "* 1 FETCH (BODY[1] \"abc\")\r\n", ParseError::Kind::bodyTooLarge},
      {"attribute-count", with([](ParserLimits& l) { l.messageAttributeLimit = 2; }), "* 1 FETCH (UID 1 FLAGS ())\r\n",
       "* 1 FETCH (UID 1 FLAGS () UID 1)\r\n", ParseError::Kind::tooManyAttributes},
      {"attribute-count-body-sections", with([](ParserLimits& l) { l.messageAttributeLimit = 1; }),
       "* 1 FETCH (BODY[1] {1}\r\na)\r\n", "* 1 FETCH (BODY[1] {1}\r\na BODY[2] {1}\r\nb)\r\n",
       ParseError::Kind::tooManyAttributes},
      // The defaults bound what a server can make the layer hold without any caller setting limits.
      {"body-size-default", ParserLimits{}, "* 1 FETCH (BODY[] {5}\r\n12345)\r\n",
       "* 1 FETCH (BODY[] {1000000000000}\r\n", ParseError::Kind::bodyTooLarge},
      {"attribute-count-default", ParserLimits{}, fetchWithItems(1000), fetchWithItems(1001),
       ParseError::Kind::tooManyAttributes},
      // SEARCH, SORT and ESEARCH answers have a limit of their own; other responses do not.
      {"search-answer", with([](ParserLimits& l) {
         l.bufferLimit = 16;
         l.searchResponseLimit = 25;
       }),
       "* SEARCH 1 2 3 4 5 6 7 8\r\n", "* SEARCH 1 2 3 4 5 6 7 8 9\r\n", ParseError::Kind::bufferLimitExceeded},
      {"sort-answer", with([](ParserLimits& l) {
         l.bufferLimit = 16;
         l.searchResponseLimit = 25;
       }),
       "* sort 1 2 3 4 5 6 7 8 9\r\n", "* sort 1 2 3 4 5 6 7 8 9 1\r\n", ParseError::Kind::bufferLimitExceeded},
      {"esearch-answer", with([](ParserLimits& l) {
         l.bufferLimit = 16;
         l.searchResponseLimit = 25;
       }),
       "* ESEARCH ALL 1,3,5,7,9\r\n", "* ESEARCH ALL 1,3,5,7,9,1\r\n", ParseError::Kind::bufferLimitExceeded},
      {"search-limit-only-for-search", with([](ParserLimits& l) {
         l.bufferLimit = 16;
         l.searchResponseLimit = 25;
       }),
       "* SEARCH 1 2 3 4 5 6 7 8\r\n", "* SEARCHX 1 2 3 4 5 6\r\n", ParseError::Kind::bufferLimitExceeded},
      // A literal announced by a malformed response is skipped, but not past every limit.
      {"skipped-literal", ParserLimits{}, "* 1 EXISTS\r\n", "* 1 FETCH (UID x BODY[] {18446744073709551615}\r\n",
       ParseError::Kind::literalTooLarge},
      {"skipped-literal-while-discarding", ParserLimits{}, "* 1 EXISTS\r\n",
       "* 1 FETCH (UID x BODY[] {3}\r\nabc X {99999999999}\r\n", ParseError::Kind::literalTooLarge},
      {"nesting-bodystructure", with([](ParserLimits& l) { l.nestingDepthLimit = 2; }),
       "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) \"mixed\"))\r\n",
       "* 1 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) \"mixed\") \"mixed\"))\r\n",
       ParseError::Kind::nestingTooDeep},
      {"nesting-unknown-values", with([](ParserLimits& l) { l.nestingDepthLimit = 3; }), "* 1 FETCH (XFOO (((1))))\r\n",
       "* 1 FETCH (XFOO ((((1)))))\r\n", ParseError::Kind::nestingTooDeep},
  };
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, AtTheLimitPassesAndPastItFailsWithItsOwnError) {
  const auto& row = GetParam();
  for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
    for (const auto& event : eventsOf(row.atLimit, chunk, row.limits))
      EXPECT_EQ(event.rfind("ERROR", 0), std::string::npos) << event;

    ResponseParser parser(row.limits);
    CollectingSink sink;
    for (std::size_t at = 0; at < row.overLimit.size(); at += chunk)
      parser.feed(std::string_view(row.overLimit).substr(at, std::min(chunk, row.overLimit.size() - at)), sink);
    ASSERT_FALSE(sink.items.empty());
    const auto* error = std::get_if<ParseError>(&sink.items.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, row.kind);
    EXPECT_TRUE(error->isLimitError());
    EXPECT_TRUE(parser.failed());

    // A failed parser stays failed: nothing further comes out.
    std::size_t before = sink.items.size();
    parser.feed("A1 OK more\r\n", sink);
    EXPECT_EQ(sink.items.size(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, Limits, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(Limits, SearchAnswersOfLargeMailboxesAreReadWithTheDefaults) {
  // The default fits a plain SEARCH naming every message of a 10,000,000-message mailbox with
  // ten-digit UIDs.
  EXPECT_GE(ParserLimits{}.searchResponseLimit, std::size_t{10000000} * 11 + 64);

  // 1,000,000 ten-digit UIDs (11 MB, far past the 1 MiB of other responses), descending as a
  // UID SORT (REVERSE ARRIVAL) answer gives them; and an ESEARCH set of the same size.
  std::string sort = "* SORT";
  std::string esearch = "* ESEARCH (TAG \"A1\") UID ALL ";
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    sort += " " + std::to_string(4000000000u - 2 * i);
    esearch += (i ? "," : "") + std::to_string(1000000000u + 2 * i);
  }
  sort += "\r\n";
  esearch += "\r\n";
  ASSERT_GT(sort.size(), std::size_t{10} * 1024 * 1024);
  ResponseParser parser;
  CollectingSink sink;
  parser.feed(sort, sink);
  parser.feed(esearch, sink);
  ASSERT_EQ(sink.items.size(), 2u);
  const auto* sorted = std::get<Response>(sink.items[0]).get<SearchData>();
  ASSERT_NE(sorted, nullptr);
  ASSERT_EQ(sorted->numbers.size(), 1000000u);
  EXPECT_EQ(sorted->numbers.front(), 4000000000u);
  EXPECT_EQ(sorted->numbers.back(), 4000000000u - 2 * 999999);
  const auto* extended = std::get<Response>(sink.items[1]).get<ESearchData>();
  ASSERT_NE(extended, nullptr);
  ASSERT_TRUE(extended->all);
  EXPECT_EQ(extended->all->ranges.size(), 1000000u);
  EXPECT_EQ(parser.bufferedBytes(), 0u);
}

TEST(Limits, ALiteralOfAMalformedResponseIsSkippedAndTheStreamGoesOn) {
  const auto events = testing::eventsOf("* 1 FETCH (UID x BODY[] {5}\r\nab)\r\n)\r\n* 2 EXISTS\r\n");
  EXPECT_EQ(events, (std::vector<std::string>{"FETCH-START 1", "ERROR malformedResponse", "EXISTS 2"}));
}

TEST(Limits, DeepBodyStructureAtTheDefaultLimitIsRefusedWithoutRecursion) {
  // 100,000 nested multiparts: a recursive parser would overflow the stack.
  std::string wire = "* 1 FETCH (BODYSTRUCTURE ";
  wire += std::string(100000, '(');
  wire += "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
  for (int i = 0; i < 99999; ++i) wire += " \"mixed\")";
  wire += ")\r\n";
  ParserLimits limits;
  limits.bufferLimit = 2 * 1024 * 1024;
  auto events = eventsOf(wire, SIZE_MAX, limits);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "ERROR nestingTooDeep");
}

}  // namespace
}  // namespace tarnwick::imap

namespace tarnwick::imap {
namespace {

// Literals inside one FETCH item must not make the parser go back over the item for each of
// them (quadratic work a server could force). These inputs take over twenty times longer if it did
// (20,000 literals each).
TEST(Limits, ManyLiteralsInsideOneFetchItemParseInLinearTime) {
  ParserLimits limits;
  limits.bufferLimit = 4 * 1024 * 1024;

  std::string addresses = "* 1 FETCH (ENVELOPE (NIL NIL (";
  for (int i = 0; i < 20000; ++i) addresses += "({0}\r\n NIL {1}\r\nx NIL)";
  addresses += ") NIL NIL NIL NIL NIL NIL NIL) UID 5)\r\n";
  auto events = testing::eventsOf(addresses, 4096, limits);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "FETCH-ATTR UID 5");

  std::string bodyLike = "* 1 FETCH (XFOO (";
  for (int i = 0; i < 20000; ++i) bodyLike += "BODY[] {0}\r\n ";
  bodyLike += ") UID 5 BODY[] {3}\r\nabc)\r\n";
  events = testing::eventsOf(bodyLike, 4096, limits);
  EXPECT_EQ(events, (std::vector<std::string>{"FETCH-START 1", "FETCH-ATTR UNKNOWN-ITEM XFOO", "FETCH-ATTR UID 5",
                                              "FETCH-BODY-BEGIN BODY[] size=3", R"(FETCH-BODY-BYTES "abc")",
                                              "FETCH-BODY-END", "FETCH-FINISH"}));
}

}  // namespace
}  // namespace tarnwick::imap
