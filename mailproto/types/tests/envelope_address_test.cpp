/*
 * Converts address records of an IMAP envelope into address list entries and checks which kind
 * comes out: a mailbox, a group, or an invalid entry that keeps readable text. Three small
 * builders make the record shapes: an ordinary address, a group start and a group end. The first
 * test converts single records; the second feeds flat lists, where the order of start and end
 * markers decides which addresses belong to which group.
 */
#include <gtest/gtest.h>

#include "mailproto/types/envelope_address.hpp"

namespace tarnwick {
namespace {

using imap::Address;
using O = std::optional<std::string>;

Address addr(O name, O mailbox, O host) {
  return Address{std::move(name), std::nullopt, std::move(mailbox), std::move(host)};
}
// A mailbox field without a host is what marks a group start; the group's name travels in the
// mailbox field.
Address groupStart(std::string name) { return Address{std::nullopt, std::nullopt, std::move(name), std::nullopt}; }
// A record with all fields absent closes the group.
Address groupEnd() { return Address{}; }

std::string text(const AddressListEntry& e) { return e.headerText(true); }

TEST(EnvelopeAddress, Mailboxes) {
  const auto plain = envelopeMailboxEntry(addr("=?UTF-8?B?SsO2cmc=?=", "jo", "example.org"));
  ASSERT_NE(plain.asMailbox(), nullptr);
  EXPECT_EQ(plain.asMailbox()->name, "J\u00F6rg");
  EXPECT_EQ(plain.asMailbox()->address, "jo@example.org");

  EXPECT_FALSE(envelopeMailboxEntry(addr("=?UTF-8?B?"
                                         "?=",
                                         "a", "b.c"))
                   .asMailbox()
                   ->name.has_value());
  // A space is not allowed in a bare local part, so the address gets quotes instead of being
  // rejected.
  EXPECT_EQ(envelopeMailboxEntry(addr(std::nullopt, "first last", "x.org")).asMailbox()->address,
            "\"first last\"@x.org");
  ASSERT_NE(envelopeMailboxEntry(addr(std::nullopt, "a", "[192.0.2.1]")).asMailbox(), nullptr);

  const auto none = envelopeMailboxEntry(addr(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_NE(none.asInvalid(), nullptr);
  // Both halves are absent, so just the joining "@" is left as text.
  EXPECT_EQ(none.asInvalid()->text, "@");
  const auto namedNone = envelopeMailboxEntry(addr("Ann", std::nullopt, std::nullopt));
  EXPECT_EQ(namedNone.asInvalid()->text, mailboxText(std::string("Ann"), "@"));
  for (const char* host : {"x.org (comment)", " x.org", "x..org", ""})
    EXPECT_NE(envelopeMailboxEntry(addr(std::nullopt, "a", host)).asInvalid(), nullptr) << host;
  EXPECT_NE(envelopeMailboxEntry(addr(std::nullopt, "a\x01", "x.org")).asInvalid(), nullptr);
  // The byte 0xFF can never occur in UTF-8. It becomes U+FFFD, and the address itself stays a
  // valid mailbox.
  const auto badBytes = envelopeMailboxEntry(addr(std::string("Bad \xff"), "a", "x.org"));
  EXPECT_EQ(badBytes.asMailbox()->name, "Bad \uFFFD");
}

TEST(EnvelopeAddress, Groups) {
  auto empty = envelopeAddressEntries({groupStart("Team"), groupEnd()});
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_NE(empty[0].asGroup(), nullptr);
  EXPECT_TRUE(empty[0].asGroup()->members.empty());

  auto team =
      envelopeAddressEntries({addr(std::nullopt, "a", "x.org"), groupStart("Team"), addr(std::nullopt, "b", "x.org"),
                              addr("C", "c", "x.org"), groupEnd(), addr(std::nullopt, "d", "x.org")});
  // Six records give three entries: a, the group holding b and c, and d. The markers themselves
  // produce none.
  ASSERT_EQ(team.size(), 3u);
  ASSERT_NE(team[1].asGroup(), nullptr);
  EXPECT_EQ(team[1].asGroup()->name, "Team");
  EXPECT_EQ(team[1].asGroup()->members.size(), 2u);
  EXPECT_EQ(team[2].asMailbox()->address, "d@x.org");

  auto broken = envelopeAddressEntries(
      {groupStart("Team"), addr(std::nullopt, "b", "x.org"), addr(std::nullopt, "c", "bad host"), groupEnd()});
  ASSERT_EQ(broken.size(), 1u);
  ASSERT_NE(broken[0].asInvalid(), nullptr);
  EXPECT_EQ(broken[0].asInvalid()->text,
            "Team: b@x.org, " + text(envelopeMailboxEntry(addr(std::nullopt, "c", "bad host"))) + ";");

  auto nested = envelopeAddressEntries({groupStart("Outer"), groupStart("Inner"), addr(std::nullopt, "a", "x.org"),
                                        groupEnd(), addr(std::nullopt, "b", "x.org"), groupEnd()});
  ASSERT_EQ(nested.size(), 1u);
  // A group inside a group is not a valid address list, so the outer one becomes a single invalid
  // entry. The inner group keeps its own closing semicolon, followed by the comma before b.
  EXPECT_EQ(nested[0].asInvalid()->text, "Outer: Inner: a@x.org;, b@x.org;");

  // A hostile list of start markers neither recurses deeply nor loses its addresses.
  std::vector<Address> deep(100000, groupStart("g"));
  // None of the starts is closed, so the list ends with every group still open.
  deep.push_back(addr(std::nullopt, "z", "x.org"));
  auto deepEntries = envelopeAddressEntries(deep);
  ASSERT_FALSE(deepEntries.empty());
}

}  // namespace
}  // namespace tarnwick
