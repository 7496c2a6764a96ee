/*
 * Checks how COPYUID ranges become source and destination pairs, how such pairs are held against
 * the request, and how error values choose their kind and texts. The range cases go through
 * validate, either directly or through a helper that turns a thrown IMAPError into its text, so
 * that a table can compare messages. Later tests build their pairs by hand and skip validate,
 * which lets them check verification and error building on their own.
 */
#include <gtest/gtest.h>

#include "mailproto/types/command_results.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {
namespace {

using R = CopyUID::Range;

R r(std::uint32_t a, std::uint32_t b) { return R{UID(a), UID(b)}; }

// Returns "no error" when validate succeeds, so a case that wrongly passes shows up as a text
// mismatch under its name in the table.
std::string validationError(const std::vector<R>& source, const std::vector<R>& destination) {
  try {
    CopyUID::validate(UIDValidity(9), source, destination);
  } catch (const IMAPError& e) {
    EXPECT_EQ(e.kind(), IMAPError::Kind::commandFailed);
    return e.text();
  }
  return "no error";
}

TEST(CopyUID, ValidatePairsInCodeOrder) {
  auto c = CopyUID::validate(UIDValidity(9), {r(1, 3)}, {r(10, 12)});
  EXPECT_EQ(c.destinationUIDValidity, UIDValidity(9));
  EXPECT_EQ(c.mapping, (std::vector<CopyUID::Pair>{{UID(1), UID(10)}, {UID(2), UID(11)}, {UID(3), UID(12)}}));
  // Pairs follow the order in which the ranges are listed, not numeric order: 5 and 1 meet 7 and
  // 8. Two source ranges may match one destination range, as only the expanded totals have to
  // agree.
  auto unsorted = CopyUID::validate(UIDValidity(9), {r(5, 5), r(1, 1)}, {r(7, 8)});
  EXPECT_EQ(unsorted.mapping, (std::vector<CopyUID::Pair>{{UID(5), UID(7)}, {UID(1), UID(8)}}));
  EXPECT_TRUE(CopyUID::validate(UIDValidity(1), {}, {}).mapping.empty());
}

TEST(CopyUID, ValidateFailures) {
  // The expected texts also fix the order of the checks. The oversized cases have unequal counts
  // too, yet report the size limit, and the reversed range is reported before any count. The limit
  // applies to the sum over all ranges: 500000 + 500001 = 1000001 is one too many. The duplicate
  // and overlap cases have equal totals, 2 and 3, so that they get past the cardinality check.
  const std::vector<std::tuple<const char*, std::vector<R>, std::vector<R>, std::string>> cases = {
      {"cardinality", {r(1, 3)}, {r(10, 11)}, "COPYUID source/destination cardinality mismatch: 3 vs 2"},
      {"duplicate", {r(1, 1), r(1, 1)}, {r(2, 3)}, "COPYUID contains duplicate source UID 1"},
      {"overlap", {r(1, 3)}, {r(5, 6), r(6, 6)}, "COPYUID contains duplicate destination UID 6"},
      {"wildcard",
       {r(1, 1)},
       {r(4294967295u, 4294967295u)},
       "COPYUID contains an indistinguishable wildcard or maximum destination UID"},
      {"reversed", {r(5, 3)}, {r(1, 3)}, "COPYUID contains an invalid UID range"},
      {"too many", {r(1, 1000001)}, {r(1, 1)}, "COPYUID expansion exceeds 1000000 UIDs"},
      {"too many second", {r(1, 500000), r(600000, 1100000)}, {r(1, 1)}, "COPYUID expansion exceeds 1000000 UIDs"},
      {"huge", {r(1, 4000000000u)}, {r(1, 1)}, "COPYUID expansion exceeds 1000000 UIDs"},
  };
  for (const auto& [name, source, destination, message] : cases)
    EXPECT_EQ(validationError(source, destination), message) << name;
}

TEST(CopyUID, VerifyAgainstRequest) {
  // Source 2 lies inside 1 to 10 and source 11 does not, so the message names 11.
  CopyUID c{UIDValidity(1), {{UID(2), UID(20)}, {UID(11), UID(21)}}};
  EXPECT_EQ(CopyUID::verifyAgainstRequest(c, MessageIdentifierSet<UID>::range(1, 10)),
            "COPYUID contains unrequested source UID 11");
  // An open-ended request is refused as proof even though both source UIDs are at least 1.
  EXPECT_EQ(CopyUID::verifyAgainstRequest(c, MessageIdentifierSet<UID>::startingAt(UID(1))),
            "COPYUID source UIDs cannot be verified against a wildcard request");
  EXPECT_FALSE(CopyUID::verifyAgainstRequest(c, MessageIdentifierSet<UID>::range(1, 20)).has_value());
  // A request made by sequence numbers says nothing about UIDs, so there is no complaint although
  // 11 lies outside 1 to 2.
  EXPECT_FALSE(CopyUID::verifyAgainstRequest(c, MessageIdentifierSet<SequenceNumber>::range(1, 2)).has_value());
}

TEST(AppendResult, FirstUID) {
  EXPECT_FALSE(AppendResult{}.firstUID().has_value());
  EXPECT_EQ(AppendResult({UIDValidity(3), {UID(7), UID(8)}}).firstUID(), UID(7));
}

TEST(IMAPError, DescriptionsAndConstructors) {
  EXPECT_STREQ(IMAPError::invalidArgument("x").what(), "Invalid argument: x");
  EXPECT_EQ(IMAPError::timeout().description(), "Operation timed out");
  EXPECT_EQ(IMAPError::emptyIdentifierSet().failureReason(), "An empty set of message identifiers was provided");
  EXPECT_EQ(IMAPError::appendLimitExceeded(2000, 1000).description(),
            "Append payload (2000 bytes) exceeds server APPENDLIMIT (1000 bytes)");
  // The suggestion depends on the message text, not only on the kind: both errors here are
  // commandFailed but get different advice.
  EXPECT_EQ(IMAPError::commandFailed("FETCH not allowed now").recoverySuggestion(),
            "Make sure to select a mailbox before performing this operation.");
  EXPECT_EQ(IMAPError::commandFailed("other").recoverySuggestion(), "Check the error details and try again.");

  auto plain = IMAPError::failure("Search", "NO", std::nullopt, "no such thing");
  EXPECT_EQ(plain.kind(), IMAPError::Kind::commandFailed);
  EXPECT_EQ(plain.text(), "Search failed: NO no such thing");
  // The BADCHARSET response code turns the failure into a charset error, and the names in its
  // parentheses are kept without their quotes.
  auto badCharset = IMAPError::searchCommandFailure("Extended search", "NO", "BADCHARSET (US-ASCII \"UTF-8\")", "bad");
  EXPECT_EQ(badCharset.kind(), IMAPError::Kind::searchCharsetNotSupported);
  EXPECT_EQ(badCharset.supportedCharsets(), (std::vector<std::string>{"US-ASCII", "UTF-8"}));
  EXPECT_EQ(badCharset.description(),
            "Search charset not supported: Extended search failed: NO [BADCHARSET (US-ASCII \"UTF-8\")] bad");
  EXPECT_EQ(badCharset.failureReason(),
            "The server does not support the charset the search used; it supports US-ASCII, UTF-8");
  EXPECT_EQ(IMAPError::failure("Search", "BAD", "BADCHARSET", "x").failureReason(),
            "The server does not support the charset the search used");
  // The code has to match as a whole word, so a longer name that merely starts with BADCHARSET
  // stays an ordinary failure.
  EXPECT_EQ(IMAPError::failure("Search", "NO", "BADCHARSETS", "x").kind(), IMAPError::Kind::commandFailed);

  CopyUID c{UIDValidity(1), {{UID(1), UID(2)}}};
  // A known COPYUID proves that the copy was made, which gives the more definite kind; without one
  // the move is only possibly half done.
  auto withCopy = IMAPError::moveFallbackFailure(c, "Store failed: x");
  EXPECT_EQ(withCopy.kind(), IMAPError::Kind::moveFallbackFailedAfterCopy);
  EXPECT_EQ(withCopy.copyUID(), c);
  EXPECT_EQ(withCopy.text(), "COPY completed before fallback failed: Store failed: x");
  EXPECT_EQ(IMAPError::moveFallbackFailure(std::nullopt, "y").kind(),
            IMAPError::Kind::moveFailedAfterPossiblePartialCompletion);
}

}  // namespace
}  // namespace tarnwick
