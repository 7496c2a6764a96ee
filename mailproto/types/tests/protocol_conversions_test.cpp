/*
 * Checks the conversions between the IMAP codec's plain structures and the library's own types:
 * identifier sets, copy results, mailbox status, namespaces and server events. Input is built
 * directly as codec structures, so no connection is involved. Values with no counterpart must come
 * out unset or raise an error, not turn into a plausible number. The final test covers equality
 * and text of the partial fetch error.
 */
#include <gtest/gtest.h>

#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {
namespace {

using imap::SequenceRange;

TEST(ProtocolConversions, IdentifierSets) {
  auto set = MessageIdentifierSet<UID>::fromRanges({{1, 3}, {10, 10}});
  auto codec = uidSetForProtocol(set);
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->ranges, (std::vector<SequenceRange>{{1, 3}, {10, 10}}));
  // An empty set has no protocol form, so the result is unset.
  EXPECT_FALSE(sequenceSetForProtocol(MessageIdentifierSet<SequenceNumber>()).has_value());
  EXPECT_EQ(protocolSet(MessageIdentifierSet<UID>::startingAt(UID(7)))->ranges,
            (std::vector<SequenceRange>{{7, imap::kSequenceStar}}));
  // 4294967296 is one more than 32 bits can hold; it must throw, as narrowing would wrap it to 0.
  EXPECT_THROW(protocolSet(MessageIdentifierSet<UID>::range(1, 4294967296LL)), std::out_of_range);

  // Ranges may arrive reversed, overlapping and unsorted. 5:2 is read as 2 to 5, which absorbs 3
  // to 4, leaving two ranges.
  imap::SequenceSet vanished{{{5, 2}, {9, 9}, {3, 4}}};
  EXPECT_EQ(identifierSet<UID>(vanished).ranges(), (std::vector<IndexSet::Range>{{2, 5}, {9, 9}}));
}

TEST(ProtocolConversions, CopyUIDFromCodecSets) {
  // Source and destination pair up by position, 1 with 20 and 2 with 21. An open-ended range is
  // refused, and so is a reversed one, even though 3:1 and 1:3 cover equally many messages.
  auto c = validateCopyUID(UIDValidity(3), imap::SequenceSet{{{1, 2}}}, imap::SequenceSet{{{20, 21}}});
  EXPECT_EQ(c.mapping.size(), 2u);
  EXPECT_THROW(
      validateCopyUID(UIDValidity(3), imap::SequenceSet{{{1, imap::kSequenceStar}}}, imap::SequenceSet{{{1, 1}}}),
      IMAPError);
  EXPECT_THROW(validateCopyUID(UIDValidity(3), imap::SequenceSet{{{3, 1}}}, imap::SequenceSet{{{1, 3}}}), IMAPError);
}

TEST(ProtocolConversions, StatusAndNamespaces) {
  imap::StatusData status;
  // The last two items must not leak into other fields, and values the server did not send stay
  // unset.
  status.items = {{"MESSAGES", 12, ""}, {"UIDNEXT", 100, ""}, {"APPENDLIMIT", 5000, ""}, {"MAILBOXID", 0, "F1"}};
  const auto s = mailboxStatus(status);
  EXPECT_EQ(s.messageCount, 12);
  EXPECT_EQ(s.uidNext, UID(100));
  EXPECT_FALSE(s.recentCount || s.unseenCount || s.uidValidity || s.size || s.highestModSequence);

  imap::NamespaceData data;
  data.personal = {{"INBOX.", '.'}};
  // The byte 0xFF is never valid in UTF-8, so the prefix is expected with U+FFFD in its place.
  data.shared = {{"#shared\xff/", std::nullopt}};
  const auto ns = namespaceResponse(data);
  ASSERT_EQ(ns.personal.size(), 1u);
  EXPECT_EQ(ns.personal[0].delimiter, ".");
  EXPECT_TRUE(ns.otherUsers.empty());
  EXPECT_EQ(ns.shared[0].prefix, "#shared\uFFFD/");
  EXPECT_FALSE(ns.shared[0].delimiter.has_value());
  EXPECT_EQ(ns.resolveMailboxPath("Sent"), "INBOX.Sent");
}

TEST(ProtocolConversions, ServerEventsCarryCodecAttributes) {
  IMAPServerEvent fetch{
      IMAPServerEvent::Fetch{SequenceNumber(4), {imap::FetchAttribute{imap::FetchAttribute::Flags{{"\\Seen"}}}}}};
  ASSERT_TRUE(fetch.is<IMAPServerEvent::Fetch>());
  EXPECT_EQ(fetch.get<IMAPServerEvent::Fetch>()->attributes.size(), 1u);
  IMAPServerEvent bye{IMAPServerEvent::Bye{std::nullopt}};
  EXPECT_FALSE(bye.get<IMAPServerEvent::Bye>()->text.has_value());
}

TEST(PartialFetchError, EqualityByCaseAndText) {
  EXPECT_EQ(PartialFetchError::invalidResponse("a"), PartialFetchError::invalidResponse("a"));
  // Errors of the same kind are equal only if their texts match too.
  EXPECT_FALSE(PartialFetchError::invalidResponse("a") == PartialFetchError::invalidResponse("b"));
  EXPECT_FALSE(PartialFetchError::invalidRange() == PartialFetchError::serverRejected());
  EXPECT_STREQ(PartialFetchError::invalidResponse("multiple body literals").what(),
               "invalidResponse(multiple body literals)");
}

}  // namespace
}  // namespace tarnwick
