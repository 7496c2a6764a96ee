/*
 * Exercises 32-bit message identifiers and the sets built from them, which are stored as sorted,
 * merged ranges of 64-bit integers. Insertions of single values, ranges and bulk lists must all
 * end in the same maximal ranges, and the count, chunks and text forms are derived from those.
 * Several tests compare the ranges directly, so a correct set of members that is split differently
 * still fails.
 */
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
  // These values sit on either side of 2^31, where a signed 32-bit comparison would reverse the
  // order.
  EXPECT_LT(UID(2147483647u), UID(2147483648u));
  EXPECT_LT(UID(0), UID(1));
  EXPECT_GT(SequenceNumber::latest(), SequenceNumber(4294967294u));
  EXPECT_EQ(UIDValidity(0).description(), "0");
  // 4294967296 is 2^32, the first value that no longer fits.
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
  // IMAP has no way to write an empty set, so there is no text, rather than an empty one.
  EXPECT_FALSE(s.imapText().has_value());
}

TEST(MessageIdentifierSet, InsertionsMergeIntoMaximalRanges) {
  UIDSet s;
  for (std::uint32_t v : {1u, 2u, 3u, 5u}) s.insert(UID(v));
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 3}, {5, 5}}));
  EXPECT_EQ(s.count(), 4);
  // The value 4 touches 1...3 and 5, so one insertion joins both neighbours.
  s.insert(UID(4));
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 5}}));
  // The input is out of order: 10...19 comes last and bridges 8...9 and 20...30.
  s.insertRanges({{20, 30}, {8, 9}, {10, 19}});
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{1, 5}, {8, 30}}));
  s.insertRange(0, 100);
  EXPECT_EQ(s.ranges(), (std::vector<Range>{{0, 100}}));
  EXPECT_TRUE(s.contains(UID(0)));
  EXPECT_FALSE(s.contains(101));
}

// insert() returns how many values were not there before. For 15...35 that is 21 values less
// 15...20 and 30...35, 6 each, which leaves 9. For 0...100 it is 101 less the 22 present, 79.
// Negative values and reversed bounds add nothing.
TEST(MessageIdentifierSet, InsertionCountsOnlyNewMembers) {
  struct Case {
    std::int64_t lower, upper, added;
    std::vector<Range> after;
  };
  // Each case starts from {10...20, 30...40}.
  const std::vector<Case> cases{
      {15, 35, 9, {{10, 40}}},
      {0, 5, 6, {{0, 5}, {10, 20}, {30, 40}}},
      {21, 29, 9, {{10, 40}}},
      {41, 41, 1, {{10, 20}, {30, 41}}},
      {12, 18, 0, {{10, 20}, {30, 40}}},
      {0, 100, 79, {{0, 100}}},
      {-5, -1, 0, {{10, 20}, {30, 40}}},
      {20, 10, 0, {{10, 20}, {30, 40}}},
      {50, INT64_MAX, INT64_MAX - 49, {{10, 20}, {30, 40}, {50, INT64_MAX}}},
  };
  for (const auto& c : cases) {
    IndexSet set;
    set.insert(10, 20);
    set.insert(30, 40);
    // The case ending at INT64_MAX also covers the upper limit, where a neighbour check computing
    // upper + 1 would overflow.
    EXPECT_EQ(set.insert(c.lower, c.upper), c.added) << c.lower << ":" << c.upper;
    EXPECT_EQ(set.ranges(), c.after) << c.lower << ":" << c.upper;
  }
}

TEST(MessageIdentifierSet, ManyValuesInAnyOrderGiveTheSameRanges) {
  // 200,000 separate UIDs (every other one): the shape of a large SORT answer, where each value
  // is a range of its own. Descending and shuffled input goes through one sort and merge.
  constexpr std::int64_t n = 200000;
  std::vector<std::int64_t> ascending;
  for (std::int64_t i = 1; i <= n; ++i) ascending.push_back(2 * i);
  std::vector<std::int64_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::int64_t> shuffled = ascending;
  // A fixed formula instead of a random generator keeps the order the same on each run; the
  // modulus keeps the index within 0...i.
  for (std::size_t i = shuffled.size() - 1; i > 0; --i) std::swap(shuffled[i], shuffled[(i * 7919) % (i + 1)]);

  IndexSet oneByOne;
  for (std::int64_t v : ascending) oneByOne.insert(v);
  for (const auto& input : {ascending, descending, shuffled}) {
    IndexSet bulk;
    bulk.insertValues(input);
    EXPECT_EQ(bulk, oneByOne);
    // The values are all even, so no two are adjacent and nothing may merge.
    EXPECT_EQ(bulk.ranges().size(), static_cast<std::size_t>(n));
    EXPECT_EQ(bulk.count(), n);
  }
  std::vector<UID> ids;
  for (std::int64_t v : descending) ids.push_back(UID(static_cast<std::uint32_t>(v)));
  EXPECT_EQ(UIDSet(ids).indexSet, oneByOne);

  // Bulk ranges merge with what is there, touching and overlapping ones included.
  IndexSet ranges;
  ranges.insert(5, 9);
  ranges.insertRanges({{30, 40}, {10, 12}, {-3, 1}, {41, 41}, {8, 7}, {35, INT64_MAX}, {INT64_MAX, INT64_MAX}});
  // -3...1 is cut to 0...1, 10...12 touches 5...9, and the reversed 8...7 is dropped. 30...40, 41
  // and 35...INT64_MAX join into the last range.
  EXPECT_EQ(ranges.ranges(), (std::vector<Range>{{0, 1}, {5, 12}, {30, INT64_MAX}}));
}

TEST(MessageIdentifierSet, ListAndOpenRanges) {
  EXPECT_EQ(values(UIDSet({UID(9), UID(3), UID(3), UID(7)})), (std::vector<std::uint32_t>{3, 7, 9}));
  auto open = UIDSet::startingAt(UID(100));
  EXPECT_EQ(open.ranges(), (std::vector<Range>{{100, 4294967295LL}}));
  // 4294967295 - 100 + 1 members.
  EXPECT_EQ(open.count(), 4294967196LL);
  EXPECT_TRUE(open.contains(UID::latest()));
  // The largest identifier is written as "*", both as the end of a range and alone.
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
  // A size of zero or less, or one that reaches the count of 7, gives the whole set as one chunk.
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
  // Chunks of four from 1...10 are 1...4, 5...8 and the remainder 9...10.
  EXPECT_EQ(big[2].ranges(), (std::vector<Range>{{9, 10}}));
}

// This form uses hyphens, unlike the colons of imapText(). Spaces and tabs around numbers are
// skipped but line ends are not, and one bad item rejects the whole text instead of being left
// out.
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
    // Stops the test on a mismatch, so the dereference of c.ranges below cannot hit an empty
    // optional.
    ASSERT_EQ(parsed.has_value(), c.ranges.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->ranges(), *c.ranges) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick
