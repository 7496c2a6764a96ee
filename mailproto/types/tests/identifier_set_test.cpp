#include <gtest/gtest.h>

#include "mailproto/types/message_identifier_set.hpp"

namespace tarnwick {
namespace {

using UIDSet = MessageIdentifierSet<UID>;
using Range = IndexSet::Range;

std::vector<std::uint32_t> values(const UIDSet& s) {
  std::vector<std::uint32_t> out;
  for (UID u : s.toArray()) out.push_back(u.value);
  return out;
}

TEST(MessageIdentifier, OrderingIsUnsignedAndLatestIsTheLargest) {
  EXPECT_EQ(UID(4294967295u), UID::latest());
  EXPECT_LT(UID(2147483647u), UID(2147483648u));
  EXPECT_LT(UID(0), UID(1));
  EXPECT_GT(SequenceNumber::latest(), SequenceNumber(4294967294u));
  EXPECT_EQ(UIDValidity(0).description(), "0");
  EXPECT_THROW(UID::fromInteger(4294967296LL), std::out_of_range);
  EXPECT_THROW(UID::fromInteger(-1), std::out_of_range);
  static_assert(!std::is_same_v<UID, SequenceNumber>);
}

TEST(MessageIdentifierSet, EmptySet) {
  UIDSet s;
  EXPECT_TRUE(s.isEmpty());
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.ranges().empty());
  EXPECT_TRUE(s.toArray().empty());
  EXPECT_TRUE(s.chunked(50).empty());
  EXPECT_FALSE(s.imapText().has_value());
}

TEST(MessageIdentifierSet, InsertionsMergeIntoMaximalRanges) {
  UIDSet s;
  for (std::uint32_t v : {1u, 2u, 3u, 5u}) s.insert(UID(v));
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 3}, {5, 5}}));
  EXPECT_EQ(s.count(), 4);
  s.insert(UID(4));
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 5}}));
  s.insertRanges({{20, 30}, {8, 9}, {10, 19}});
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 5}, {8, 30}}));
  s.insertRange(0, 100);
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{0, 100}}));
  EXPECT_TRUE(s.contains(UID(0)));
  EXPECT_FALSE(s.contains(101));
}

TEST(MessageIdentifierSet, ListAndOpenRanges) {
  EXPECT_EQ(values(UIDSet({UID(9), UID(3), UID(3), UID(7)})), (std::vector<std::uint32_t>{3, 7, 9}));
  auto open = UIDSet::startingAt(UID(100));
  EXPECT_EQ(open.ranges(), (std::vector<Range>{{100, 4294967295LL}}));
  EXPECT_EQ(open.count(), 4294967196LL);
  EXPECT_TRUE(open.contains(UID::latest()));
  EXPECT_EQ(*open.imapText(), "100:*");
  EXPECT_EQ(*UIDSet::fromRanges({{1, 3}, {10, 10}}).imapText(), "1:3,10");
  EXPECT_EQ(*UIDSet(UID::latest()).imapText(), "*");
  EXPECT_THROW(UIDSet::integersStartingAt(4294967296LL), std::out_of_range);
}

TEST(MessageIdentifierSet, Chunking) {
  auto seven = UIDSet::fromRanges({{1, 4}, {10, 12}});
  auto chunks = seven.chunked(3);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(values(chunks[0]), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(values(chunks[1]), (std::vector<std::uint32_t>{4, 10, 11}));  // spans the gap
  EXPECT_EQ(values(chunks[2]), (std::vector<std::uint32_t>{12}));
  for (std::int64_t n : {0LL, -3LL, 7LL, 100LL}) {
    auto whole = seven.chunked(n);
    ASSERT_EQ(whole.size(), 1u) << n;
    EXPECT_EQ(whole[0].ranges(), seven.ranges());
  }
  auto two = seven.chunked(6);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(values(two[1]), (std::vector<std::uint32_t>{12}));
  // A long range is cut in the middle without materialising it.
  auto big = UIDSet::range(1, 10).chunked(4);
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[2].ranges(), (std::vector<Range>{{9, 10}}));
}

TEST(MessageIdentifierSet, TextForm) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::vector<Range>> ranges;
  };
  const std::vector<Case> cases = {
      {"range and single", "1-3, 7", std::vector<Range>{{1, 3}, {7, 7}}},
      {"spaces around", " 4 ", std::vector<Range>{{4, 4}}},
      {"spaced range", "9 - 12", std::vector<Range>{{9, 12}}},
      {"plus sign", "+5", std::vector<Range>{{5, 5}}},
      {"tabs", "\t2\t,3", std::vector<Range>{{2, 3}}},
      {"empty", "", std::nullopt},
      {"empty item", "1,,2", std::nullopt},
      {"three pieces", "1-2-3", std::nullopt},
      {"letter", "a", std::nullopt},
      {"reversed", "5-3", std::nullopt},
      {"leading hyphen", "-5", std::nullopt},
      {"line end not trimmed", "1-3\n", std::nullopt},
      {"star unknown", "1-*", std::nullopt},
      {"overflow", "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = UIDSet::fromString(c.text);
    ASSERT_EQ(parsed.has_value(), c.ranges.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->ranges(), *c.ranges) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick
