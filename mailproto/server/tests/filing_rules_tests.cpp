// The connection-free rules of appending, drafts and standard folders.

#include <gtest/gtest.h>

#include "mailproto/server/imap_mail_filing.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {
namespace {

using Attributes = Mailbox::Info::Attributes;

Mailbox::Info box(std::string name, Attributes attributes = {}) {
  return Mailbox::Info(std::move(name), attributes, std::string("/"));
}

std::vector<std::string> names(const std::vector<Mailbox::Info>& list) {
  std::vector<std::string> out;
  for (const auto& info : list) out.push_back(info.name());
  return out;
}

TEST(IMAPDraftsRules, LineEndingsBecomeCRLFWithExactlyOneAtTheEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd\r\n"}, {"a\r\n", "a\r\n"}, {"a\n", "a\r\n"},           {"a\r", "a\r\n"},
      {"a\r\r\n\n", "a\r\n\r\n\r\n"},           {"", "\r\n"},       {"x\r\n\r\n", "x\r\n\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeLineEndingsToCRLF(in), out) << in;
}

TEST(IMAPDraftsRules, DraftEnvelopeTakesFirstSenderAndFlattensRecipients) {
  const EmailAddress ann(std::string("Ann"), "ann@example.test");
  const EmailAddress bob(std::nullopt, "bob@example.test");
  const EmailAddress cy(std::nullopt, "cy@example.test");
  MessageInfo info;
  info.fromAddresses = {AddressListEntry::group("nobody", {}), AddressListEntry::mailbox(ann)};
  info.toAddresses = {AddressListEntry::group("team", {bob})};
  info.bccAddresses = {AddressListEntry::mailbox(cy)};
  const DraftEnvelope envelope = draftEnvelope(info);
  EXPECT_EQ(envelope.sender.address, "ann@example.test");
  ASSERT_EQ(envelope.recipients.size(), 2u);
  EXPECT_EQ(envelope.recipients[0].address, "bob@example.test");
  EXPECT_EQ(envelope.recipients[1].address, "cy@example.test");

  MessageInfo bccOnly;
  bccOnly.fromAddresses = {AddressListEntry::mailbox(ann)};
  bccOnly.bccAddresses = {AddressListEntry::mailbox(bob)};
  EXPECT_EQ(draftEnvelope(bccOnly).recipients.size(), 1u);
}

TEST(IMAPDraftsRules, DraftEnvelopeRefusesInOrder) {
  const auto ann = AddressListEntry::mailbox(EmailAddress(std::nullopt, "ann@example.test"));
  struct Case {
    std::vector<AddressListEntry> from, to, cc;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, "Draft has no sender address"},
      {{AddressListEntry::invalid("not an address")}, {ann}, {}, "Draft has invalid sender address"},
      {{ann}, {}, {}, "Draft has no recipients"},
      {{ann}, {ann}, {AddressListEntry::invalid("bad <")}, "Draft has an invalid recipient address: bad <"},
      {{ann}, {AddressListEntry::group("empty", {})}, {}, "Draft has no valid recipient addresses"},
  };
  for (const auto& c : cases) {
    MessageInfo info;
    info.fromAddresses = c.from;
    info.toAddresses = c.to;
    info.ccAddresses = c.cc;
    try {
      (void)draftEnvelope(info);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const IMAPError& e) {
      EXPECT_EQ(e.kind(), IMAPError::Kind::invalidArgument);
      EXPECT_EQ(e.text(), c.message);
    }
  }
}

TEST(IMAPSpecialUseRules, NamesGiveRolesWithoutSpecialUse) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"Sent Items", Attributes::sent},
      {"Deleted Messages", Attributes::trash},
      {"All Mail", Attributes::all},
      {"Allgemein", 0},
      {"[Gmail]/Starred", Attributes::flagged},
      {"Presentations", Attributes::sent},
      {"Spam", Attributes::junk},
      {"Drafts", Attributes::drafts},
      {"Archive/2024", Attributes::archive},
      {"Trash", Attributes::trash},
      {"Work", 0},
  };
  for (const auto& [name, bit] : cases) EXPECT_EQ(specialUseFromName(name).rawValue, bit) << name;
}

TEST(IMAPSpecialUseRules, ListingByNameStripsNamespaceAndAddsInbox) {
  NamespaceResponse namespaces;
  namespaces.personal = {Namespace{"INBOX.", std::string(".")}};
  const std::vector<Mailbox::Info> listed = {box("inbox"), box("INBOX.Sent Items"), box("INBOX.Work"),
                                             box("INBOX.Trash")};
  const auto special = specialMailboxesByName(listed, namespaces);
  EXPECT_EQ(names(special), (std::vector<std::string>{"INBOX.Sent Items", "INBOX.Trash", "inbox"}));
  EXPECT_TRUE(special[0].attributes().contains(Attributes::sent));
  EXPECT_TRUE(special[1].attributes().contains(Attributes::trash));
  EXPECT_TRUE(special[2].attributes().contains(Attributes::inbox));

  // An entry already marked \Inbox counts as the inbox; none is added.
  const auto marked = specialMailboxesByName({box("Posteingang", {Attributes::inbox}), box("INBOX")}, std::nullopt);
  EXPECT_EQ(names(marked), (std::vector<std::string>{"Posteingang"}));
}

TEST(IMAPSpecialUseRules, SpecialUseListingKeepsOnlyMarkedEntries) {
  const std::vector<Mailbox::Info> all = {box("INBOX"), box("Sent"), box("Old Sent")};
  const std::vector<Mailbox::Info> answer = {box("INBOX"), box("Sent", {Attributes::sent, Attributes::hasNoChildren}),
                                             box("Old Sent", {Attributes::hasNoChildren})};
  const auto special = specialMailboxesFromSpecialUse(answer, all);
  EXPECT_EQ(names(special), (std::vector<std::string>{"Sent", "INBOX"}));
}

TEST(IMAPSpecialUseRules, FolderLookupPrefersSpecialListThenAllThenFails) {
  const std::vector<Mailbox::Info> special = {box("Bin", {Attributes::trash})};
  const std::vector<Mailbox::Info> all = {box("Trash"), box("Drafts"), box("Everything", {Attributes::all})};
  EXPECT_EQ(findStandardFolder(UndefinedFolderError::trash, special, all).name(), "Bin");
  EXPECT_EQ(findStandardFolder(UndefinedFolderError::drafts, special, all).name(), "Drafts");
  EXPECT_EQ(findStandardFolder(UndefinedFolderError::archive, special, all).name(), "Everything");
  for (auto role : {UndefinedFolderError::trash, UndefinedFolderError::junk, UndefinedFolderError::sent}) {
    try {
      (void)findStandardFolder(role, {}, {});
      ADD_FAILURE();
    } catch (const UndefinedFolderError& e) {
      EXPECT_EQ(e.folder(), role);
    }
  }
}

}  // namespace
}  // namespace tarnwick
