/*
 * Pins the JSON in which queued changes are stored, and the grouping of their locations by account
 * and by mailbox path. Encoding is compared as exact text and decoding as values, so a change of
 * key order or naming in the encoder fails here even when the decoder could still read it. The
 * decoder is held to two sides: it accepts reordered, null and additional members, and throws
 * PendingDecodingError for a payload whose action or locations it cannot make out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/offline/pending_action.hpp"

namespace quenvale {
namespace {

// The members are, in order, location id, account id, path, UID and UIDVALIDITY; the JSON in the
// first test shows the same numbers under their keys.
const ServerLocation inbox12{7, 1, "INBOX", 12, 99};
const ServerLocation noValidity{8, 1, "Archive/2024", 13, std::nullopt};

struct StoredForm {
  PendingAction action;
  std::string kind;
  std::string json;
};

TEST(PendingPayload, StoredFormOfEachActionAndBack) {
  // The keys stand in alphabetical order, and the encoder has to write them so for the text
  // comparison to hold.
  const std::string location = R"({"accountId":1,"locationId":7,"mailboxPath":"INBOX","uid":12,"uidValidity":99})";
  const std::vector<StoredForm> cases = {
      {PendingAction::seen(false), "seen", R"({"action":{"seen":{"_0":false}},"locations":[)" + location + "]}"},
      {PendingAction::flagged(true), "flag", R"({"action":{"flagged":{"_0":true}},"locations":[)" + location + "]}"},
      {PendingAction::move(MailboxRole::trash), "move",
       R"({"action":{"move":{"_0":"trash"}},"locations":[)" + location + "]}"},
      {PendingAction::flagColor(FlagColor::gray), "flagColor",
       R"({"action":{"flagColor":{"_0":6}},"locations":[)" + location + "]}"},
      {PendingAction::moveToMailbox(42), "moveToMailbox",
       R"({"action":{"moveToMailbox":{"_0":42}},"locations":[)" + location + "]}"},
      {PendingAction::erase(), "erase", R"({"action":{"erase":{}},"locations":[)" + location + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const PendingPayload payload{c.action, {inbox12}};
    EXPECT_EQ(c.action.kind(), c.kind);
    EXPECT_EQ(encodePendingPayload(payload), c.json);
    EXPECT_EQ(decodePendingPayload(c.json), payload);
  }
}

TEST(PendingPayload, LocationWithoutValidityAndPathsWithSlashesRoundTrip) {
  const PendingPayload payload{PendingAction::erase(), {noValidity, inbox12}};
  const auto text = encodePendingPayload(payload);
  // The first and last occurrence coincide, so the key is not written twice and an absent validity
  // leaves no key behind. This would also hold with no key at all; the round trip below rules that
  // out, since inbox12 would lose its 99.
  EXPECT_EQ(text.find("uidValidity"), text.rfind("uidValidity")) << "only the second location has one: " << text;
  EXPECT_EQ(decodePendingPayload(text), payload);
}

TEST(PendingPayload, ReaderIsLenientAboutOrderNullsAndUnknownMembers) {
  const auto payload = decodePendingPayload(
      R"({"extra":[1],"locations":[{"uid":5,"uidValidity":null,"mailboxPath":"Sent","accountId":2,"locationId":3,"new":true}],)"
      R"("action":{"note":1,"seen":{"_0":true,"more":2}}})");
  EXPECT_EQ(payload, (PendingPayload{PendingAction::seen(true), {{3, 2, "Sent", 5, std::nullopt}}}));
  // An empty list of locations decodes; a missing list does not, as the next test shows.
  EXPECT_EQ(decodePendingPayload(R"({"action":{"erase":{"anything":1}},"locations":[]})").action,
            PendingAction::erase());
}

TEST(PendingPayload, UndecodablePayloadsFail) {
  const std::string oneLocation = R"("locations":[{"accountId":1,"locationId":7,"mailboxPath":"INBOX","uid":12}])";
  struct Bad {
    std::string json;
    std::string message;  // a part of the error's text, when it matters
  };
  // The first two cases share one message because keys of known actions are counted: seen with
  // flagged gives two, mark gives none. A colour of 7 lies just past gray, which is stored as 6.
  const std::vector<Bad> cases = {
      {R"({"action":{"seen":{"_0":true},"flagged":{"_0":true}},)" + oneLocation + "}",
       "Invalid number of keys found, expected one."},
      {R"({"action":{"mark":{"_0":true}},)" + oneLocation + "}", "Invalid number of keys found, expected one."},
      {R"({"action":{"flagColor":{"_0":7}},)" + oneLocation + "}", ""},
      {R"({"action":{"move":{"_0":"bin"}},)" + oneLocation + "}", ""},
      {R"({"action":{"seen":{"_0":"yes"}},)" + oneLocation + "}", ""},
      {R"({"action":{"moveToMailbox":{"_0":1.5}},)" + oneLocation + "}", ""},
      {R"({"action":{"erase":{}}})", ""},
      {R"({)" + oneLocation + "}", ""},
      {R"({"action":{"erase":{}},"locations":[{"accountId":1,"locationId":7,"mailboxPath":"INBOX"}]})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      decodePendingPayload(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const PendingDecodingError& error) {
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
  }
}

TEST(PendingPayload, GroupingKeepsInputOrderPerKey) {
  const std::vector<ServerLocation> locations = {
      {1, 10, "INBOX", 1, 5}, {2, 20, "INBOX", 2, 5}, {3, 10, "Sent", 3, 6}, {4, 10, "INBOX", 4, 5}};
  const auto byAccount = groupedByAccount(locations);
  ASSERT_EQ(byAccount.size(), 2u);
  EXPECT_EQ(byAccount.at(10), (std::vector<ServerLocation>{locations[0], locations[2], locations[3]}));
  EXPECT_EQ(byAccount.at(20), (std::vector<ServerLocation>{locations[1]}));
  // Grouping by path alone mixes accounts: INBOX holds locations of both 10 and 20. Code that
  // needs one real mailbox per group has to split by account first.
  const auto byPath = groupedByMailboxPath(locations);
  EXPECT_EQ(byPath.at("INBOX"), (std::vector<ServerLocation>{locations[0], locations[1], locations[3]}));
  EXPECT_EQ(byPath.at("Sent"), (std::vector<ServerLocation>{locations[2]}));
}

}  // namespace
}  // namespace quenvale
