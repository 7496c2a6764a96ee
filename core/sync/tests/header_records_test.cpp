/*
 * Checks how `SyncConversions` turns the result of a header fetch into the record that sync
 * stores, from a message with its fields filled down to one with nothing but a UID. The tests
 * build a `MessageInfo` by hand or start from `fullMessage` and alter it, then compare the
 * converted fields. The current time is passed in as a fixed value, so the fallback date can be
 * predicted. One test takes the path through `mergeFetchedHeader` instead and checks that
 * filtering header fields during the fetch leaves the record unchanged.
 */
#include <gtest/gtest.h>

#include "core/sync/sync_conversions.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"

namespace quenvale {
namespace header_records_test {

using tarnwick::AddressListEntry;
using tarnwick::Flag;
using tarnwick::MessageID;
using tarnwick::MessageInfo;
using tarnwick::MessagePart;
using tarnwick::UID;

// The three instants differ, so a test can tell which source a date was taken from.
const Date now = Date(std::chrono::seconds(1'800'000'000));
const Date sentDate = Date(std::chrono::seconds(1'700'000'000));
const Date received = Date(std::chrono::seconds(1'700'000'100));

// Builds the mail library's address type; the expectations below use the project's own
// `EmailAddress`, into which the conversion translates it.
tarnwick::EmailAddress mailbox(std::optional<std::string> name, std::string address) {
  return tarnwick::EmailAddress(std::move(name), std::move(address));
}

// Returns a new value on each call, so a test can change one field without affecting the others.
MessageInfo fullMessage() {
  MessageInfo info;
  // Larger than 2147483647, the top of a signed 32-bit integer: UIDs are unsigned 32-bit numbers
  // and must survive the conversion to a wider type.
  info.uid = UID(4000000000u);
  info.subject = "Quarterly report";
  info.fromAddresses = {AddressListEntry::mailbox(mailbox("Ada", "ada@example.org"))};
  // Holds all three kinds of entry: a single mailbox, a group with two members and text that could
  // not be parsed. The conversion should yield three plain addresses from them.
  info.toAddresses = {
      AddressListEntry::mailbox(mailbox(std::nullopt, "bo@example.org")),
      AddressListEntry::group("team", {mailbox("Cy", "cy@example.org"), mailbox(std::nullopt, "di@example.org")}),
      AddressListEntry::invalid("@@broken")};
  info.ccAddresses = {AddressListEntry::mailbox(mailbox(std::nullopt, "ed@example.org"))};
  info.replyToAddresses = {AddressListEntry::mailbox(mailbox(std::nullopt, "list@example.org"))};
  info.bccAddresses = {AddressListEntry::mailbox(mailbox(std::nullopt, "hidden@example.org"))};
  info.date = sentDate;
  info.internalDate = received;
  info.messageId = MessageID("abc", "example.org");
  info.inReplyTo = MessageID("parent", "example.org");
  info.references = std::vector<MessageID>{MessageID("root", "example.org"), MessageID("parent", "example.org")};
  // Mixes system flags and keywords on purpose: the conversion has to sort them into separate
  // fields and keep the keywords in their order.
  info.flags = {Flag::seen, Flag::custom("$MailFlagBit1"), Flag::draft, Flag::flagged, Flag::custom("Work")};
  info.size = 2048;
  info.parts = {MessagePart({1}, "text/plain"),
                MessagePart({2}, "application/pdf", "attachment", std::nullopt, "r.pdf")};
  info.additionalFields = std::map<std::string, std::string>{{"list-unsubscribe", "<mailto:u@example.org>"},
                                                             {"list-unsubscribe-post", "List-Unsubscribe=One-Click"},
                                                             {"x-spam-flag", "YES"}};
  return info;
}

TEST(HeaderRecordsTest, EveryFieldOfAFullMessage) {
  const auto header = SyncConversions::syncedHeader(fullMessage(), now);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->uid, 4000000000);
  EXPECT_EQ(header->messageIdHeader, "<abc@example.org>");
  EXPECT_EQ(header->inReplyTo, "<parent@example.org>");
  EXPECT_EQ(header->references, (std::vector<std::string>{"<root@example.org>", "<parent@example.org>"}));
  EXPECT_EQ(header->subject, "Quarterly report");
  EXPECT_EQ(header->from, EmailAddress("Ada", "ada@example.org"));
  // The group is flattened in place, its name is lost, and the invalid entry is dropped without
  // rejecting the message.
  EXPECT_EQ(header->to, (std::vector<EmailAddress>{EmailAddress(std::nullopt, "bo@example.org"),
                                                   EmailAddress("Cy", "cy@example.org"),
                                                   EmailAddress(std::nullopt, "di@example.org")}));
  EXPECT_EQ(header->cc, (std::vector<EmailAddress>{EmailAddress(std::nullopt, "ed@example.org")}));
  EXPECT_EQ(header->replyTo, (std::vector<EmailAddress>{EmailAddress(std::nullopt, "list@example.org")}));
  // The date the sender gave wins over `internalDate`, which is set as well.
  EXPECT_EQ(header->date, sentDate);
  EXPECT_EQ(header->size, 2048);
  // Only the PDF counts; the text/plain part is the body.
  ASSERT_EQ(header->attachments.size(), 1u);
  EXPECT_EQ(header->attachments[0].filename, "r.pdf");
  EXPECT_TRUE(header->hasAttachments);
  EXPECT_TRUE(header->isNewsletter);
  EXPECT_EQ(header->listUnsubscribe, "<mailto:u@example.org>");
  EXPECT_EQ(header->listUnsubscribePost, "List-Unsubscribe=One-Click");
  // The draft flag leaves no trace: the two system flags that come out true stand for seen and
  // flagged.
  EXPECT_EQ(header->flags, (SyncedFlags{true, true, false, {"$MailFlagBit1", "Work"}, false}));
  EXPECT_TRUE(header->hasSpamHeader);
}

TEST(HeaderRecordsTest, MessagesThatAreNotStored) {
  MessageInfo noUid = fullMessage();
  // Without a UID there is nothing to address the message by on the server, so no record is made,
  // however complete the other fields are.
  noUid.uid.reset();
  EXPECT_FALSE(SyncConversions::syncedHeader(noUid, now).has_value());
  MessageInfo deleted = fullMessage();
  // The flag arrives as a keyword in capitals and must still be recognised as the deleted flag,
  // since system flags ignore letter case.
  deleted.flags.push_back(Flag::fromKeyword("\\DELETED"));
  EXPECT_FALSE(SyncConversions::syncedHeader(deleted, now).has_value());
}

TEST(HeaderRecordsTest, DefaultsOfAnEmptyMessage) {
  MessageInfo bare;
  bare.uid = UID(3);
  // The UID alone is enough for a record; each missing field gets an empty or false default and
  // does not cause a refusal.
  const auto header = SyncConversions::syncedHeader(bare, now);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->subject, "");
  EXPECT_EQ(header->from, EmailAddress(std::nullopt, ""));
  // Last resort in the choice of date: with neither a sender's date nor `internalDate`, the time
  // passed in is used. Setting `internalDate` below replaces it.
  EXPECT_EQ(header->date, now);
  EXPECT_EQ(header->size, 0);
  EXPECT_FALSE(header->messageIdHeader.has_value());
  EXPECT_TRUE(header->references.empty());
  EXPECT_FALSE(header->isNewsletter);
  EXPECT_FALSE(header->hasSpamHeader);
  EXPECT_FALSE(header->hasAttachments);
  EXPECT_EQ(header->flags, SyncedFlags{});

  bare.internalDate = received;
  EXPECT_EQ(SyncConversions::syncedHeader(bare, now)->date, received);

  // A From list holding only a group gives its first member.
  bare.fromAddresses = {AddressListEntry::group(
      "undisclosed", {mailbox("One", "one@example.org"), mailbox(std::nullopt, "two@example.org")})};
  EXPECT_EQ(SyncConversions::syncedHeader(bare, now)->from, EmailAddress("One", "one@example.org"));

  // An inline calendar alone is no attachment worth showing.
  bare.parts = {MessagePart({1}, "text/calendar; method=REQUEST")};
  const auto invite = SyncConversions::syncedHeader(bare, now);
  // The calendar part is still recorded, so it can be found later, but as an inline one it does
  // not raise `hasAttachments`.
  ASSERT_EQ(invite->attachments.size(), 1u);
  EXPECT_TRUE(invite->attachments[0].isInline);
  EXPECT_FALSE(invite->hasAttachments);
}

TEST(HeaderRecordsTest, NewsletterAndListFields) {
  // `unsubscribe` is the exact value expected in the record, or nothing if the header has no such
  // field; `spam` may be left out, which means false.
  struct Case {
    std::map<std::string, std::string> fields;
    bool newsletter;
    std::optional<std::string> unsubscribe;
    bool spam = false;
  };
  // A precedence value counts only as a whole word and in any letter case: "Bulk" and "list" mark
  // a newsletter, "junk" and "bulky" do not. A list id or an unsubscribe field is enough by
  // itself.
  const std::vector<Case> cases{
      {{{"list-id", "<news.example.org>"}}, true, std::nullopt},
      {{{"List-Unsubscribe", "<https://example.org/u>"}}, true, "<https://example.org/u>"},
      {{{"precedence", "Bulk"}}, true, std::nullopt},
      {{{"Precedence", "list"}}, true, std::nullopt},
      {{{"precedence", "junk"}}, false, std::nullopt},
      {{{"precedence", "bulky"}}, false, std::nullopt},
      {{{"subject", "x"}}, false, std::nullopt},
      // One name in two spellings: the lower-case one is taken.
      {{{"LIST-UNSUBSCRIBE", "<upper>"}, {"list-unsubscribe", "<lower>"}}, true, "<lower>"},
      // Read among the rest of a complete header, in any letter case.
      {{{"DKIM-Signature", "v=1; a=rsa-sha256; b=AbC"},
        {"Received", "from a by b"},
        {"LIST-ID", "<x.example.org>"},
        {"List-Unsubscribe-POST", "List-Unsubscribe=One-Click"},
        {"X-SPAM-Status", "Yes, score=8"}},
       true,
       std::nullopt,
       true},
      // Names that only begin like the fields read are not them.
      {{{"List-Unsubscribe-Kind", "<x>"}, {"X-Spam-Flagged", "yes"}, {"Precedence-Level", "bulk"}},
       false,
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    MessageInfo info;
    info.uid = UID(1);
    // The map's keys are case-sensitive, so two spellings of one name can stand side by side;
    // choosing between them is left to the conversion.
    info.additionalFields = c.fields;
    const auto header = SyncConversions::syncedHeader(info, now);
    // The first field name labels a failing case, so each case needs at least one field: `begin()`
    // of an empty map must not be dereferenced.
    EXPECT_EQ(header->isNewsletter, c.newsletter) << c.fields.begin()->first;
    EXPECT_EQ(header->listUnsubscribe, c.unsubscribe) << c.fields.begin()->first;
    EXPECT_EQ(header->hasSpamHeader, c.spam) << c.fields.begin()->first;
  }
}

// A fetch for records keeps only the header fields the record reads: the records of headers so
// merged are those of headers merged whole.
TEST(HeaderRecordsTest, RecordsOfTheFieldsKeptAreThoseOfTheWholeHeader) {
  // Raw header text as a server sends it, with CRLF line ends and folded lines. The samples
  // include an empty header, one that lacks the closing blank line, repeated names and bytes that
  // are not valid UTF-8.
  const std::vector<std::string> sections{
      "",
      "Subject: plain\r\nReceived: from a by b\r\nDKIM-Signature: v=1;\r\n b=abc\r\n\r\n",
      "List-Unsubscribe: <mailto:u@x>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
      "X-Spam-Flag: YES\r\n",
      // Repeats in several spellings; the lower-case spelling and the last of each win.
      "LIST-UNSUBSCRIBE: <upper>\r\nlist-unsubscribe: <lower>\r\nList-Unsubscribe: <last>\r\n"
      "Precedence: junk\r\nPRECEDENCE: Bulk\r\n",
      "List-ID: <l.x>\r\nX-SPAM-Status: Yes, score=8\r\nX-MS-Exchange-Organization-SCL: 7\r\n",
      "X-Spam: no\r\nX-Spam-Flagged: yes\r\nList-Unsubscribe-Kind: <x>\r\nPrecedence-Level: bulk\r\n",
      // Names with white space, folded before the colon, in Unicode; values in Latin-1.
      " List-Id : <spaced>\r\nPrecedence\r\n : list\r\nX-\xC3\x84rger: \xE9\r\nList-Unsubscribe: caf\xE9\r\n",
  };
  for (const std::string& section : sections) {
    MessageInfo whole;
    whole.uid = UID(9);
    // Copied before either merge, so both start from the same UID and differ only in the filter.
    MessageInfo kept = whole;
    tarnwick::mergeFetchedHeader(section, whole);
    // The predicate lets through only the names the conversion reads. If the conversion starts to
    // read a further field, `readsHeaderField` has to accept it too, or records made from filtered
    // fetches will lack it. This loop notices that only if one of the sections contains the field.
    tarnwick::mergeFetchedHeader(section, kept, &SyncConversions::readsHeaderField);
    // Compares the two records with each other, not with fixed values; what the fields should
    // become is covered by the table in the test above.
    EXPECT_EQ(SyncConversions::syncedHeader(kept, now), SyncConversions::syncedHeader(whole, now))
        << ::testing::PrintToString(section);
  }
}

TEST(HeaderRecordsTest, FlagsCarriedOver) {
  const SyncedFlags flags =
      SyncConversions::syncedFlags({Flag::custom("Zeta"), Flag::answered, Flag::deleted, Flag::draft,
                                    Flag::custom("Alpha"), Flag::custom("\\Recent")});
  // Keywords keep the order they came in, "Zeta" before "Alpha", and an unknown name with a
  // backslash is kept like any other keyword. Answered and deleted are carried over while draft is
  // not. Deleted matters here although `syncedHeader` refuses such messages, because flags are
  // also converted on their own.
  EXPECT_EQ(flags, (SyncedFlags{false, false, true, {"Zeta", "Alpha", "\\Recent"}, true}));
}

}  // namespace header_records_test
}  // namespace quenvale
