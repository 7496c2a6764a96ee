/*
 * Checks the filter settings kept as JSON text in filterConfig, the learned junk senders and the
 * queries that supply the filter planner. The fixture gives each test its own in-memory store.
 * Settings enter either through the store's save calls or as raw text through putDocument, which
 * is how broken JSON reaches the readers. System fields are stored under the same keys as the
 * documents, and the tests check that saving a document leaves them in place.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/rules/filter_settings_json.hpp"
#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using namespace quenvale::testing;

constexpr const char* ruleId = "11111111-2222-4333-8444-555555555555";
constexpr const char* itemId = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

struct FilterSettingsStore : ::testing::Test {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();

  // Plants raw text under a key, including JSON that the save methods would not write. INSERT OR
  // REPLACE deletes an existing row first, so its other columns fall back to their defaults;
  // calling this after system fields have been saved could lose them.
  void putDocument(const std::string& key, const std::string& json) {
    store->dbWriter().write([&](Database& db) {
      db.execute("INSERT OR REPLACE INTO filterConfig (key, json) VALUES (?, ?)", {key, json});
    });
  }
  std::optional<std::string> document(const std::string& key) {
    return store->dbWriter().read(
        [&](Database& db) { return db.fetchText("SELECT json FROM filterConfig WHERE key = ?", {key}); });
  }
};

TEST_F(FilterSettingsStore, MissingOrUndecodableDocumentsReadAsDefaults) {
  EXPECT_TRUE(store->mailRules().empty());
  EXPECT_EQ(store->junkSettings(), JunkSettings{});
  EXPECT_EQ(store->blockedSettings(), BlockedSettings{});
  EXPECT_TRUE(store->cloudCalendarSyncIds().empty());

  putDocument("rules", "[");
  // The text is well-formed JSON, yet the reader has to return the complete default, not a mix of
  // parsed and default fields.
  putDocument("junk", R"({"isEnabled":false,"arrival":"markRead"})");
  putDocument("blocked", "");
  // One number among the strings spoils the whole list: the result is empty, not just "A".
  putDocument("calendars", R"(["A",1])");
  EXPECT_TRUE(store->mailRules().empty());
  EXPECT_EQ(store->junkSettings(), JunkSettings{});
  EXPECT_EQ(store->blockedSettings(), BlockedSettings{});
  EXPECT_TRUE(store->cloudCalendarSyncIds().empty());
  EXPECT_EQ(document("rules"), "[");  // reading leaves the row alone
  // The static reader yields no value for an undecodable document, where the member function turns
  // the same row into an empty list. A caller that must tell the two cases apart needs the static
  // one.
  store->dbWriter().read([](Database& db) { EXPECT_FALSE(AppDatabase::mailRules(db)); });

  putDocument("calendars", R"(["A","B"])");
  EXPECT_EQ(store->cloudCalendarSyncIds(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(FilterSettingsStore, SavesRoundTripAndKeepSystemFields) {
  // The system fields go in while no document has been saved, so the saves below have to add to
  // what is there instead of writing over it.
  store->dbWriter().write([](Database& db) {
    AppDatabase::saveFilterSystemFields(db, "junk", Blob{1, 2, 3});
    AppDatabase::saveFilterSystemFields(db, "blocked", Blob{4});
  });
  JunkSettings junk;
  junk.arrival = JunkSettings::Arrival::markRead;
  store->saveJunkSettings(junk);
  store->saveBlockedSettings(BlockedSettings{});
  EXPECT_EQ(store->junkSettings(), junk);
  // Both sides are compared as parsed values, so the order of the members in the stored text does
  // not matter. The search for a space below checks the compact form separately.
  EXPECT_EQ(nlohmann::json::parse(*document("blocked")),
            nlohmann::json::parse(R"({"isEnabled":true,"arrival":"moveToTrash","senders":[]})"));
  EXPECT_EQ(document("blocked")->find(' '), std::string::npos);
  store->dbWriter().read([](Database& db) {
    EXPECT_EQ(AppDatabase::filterSystemFields(db, "junk"), (Blob{1, 2, 3}));
    EXPECT_EQ(AppDatabase::filterSystemFields(db, "blocked"), (Blob{4}));
  });
}

TEST_F(FilterSettingsStore, SavedRulesCarryTheSyncIdOfTheirAccount) {
  const auto account = addAccount(*store, "ann@example.org", "SYNC-A");
  // Saving derives accountSyncId from accountId and ignores what the caller put there. The known
  // account gets SYNC-A; the unknown id 999 and the subject condition without an account both lose
  // their STALE value.
  MailRule rule{ruleId, "R", true, true, {}, {}};
  rule.conditions.push_back(
      {itemId, RuleCondition::Field::account, RuleCondition::Comparison::contains, "", account.id, std::nullopt});
  rule.conditions.push_back(
      {itemId, RuleCondition::Field::account, RuleCondition::Comparison::contains, "", 999, std::string("STALE")});
  rule.conditions.push_back({itemId, RuleCondition::Field::subject, RuleCondition::Comparison::contains, "x",
                             std::nullopt, std::string("STALE")});
  rule.actions.push_back({itemId, RuleAction::Kind::moveToMailbox, account.id, std::nullopt, "Archive", std::nullopt});
  const std::vector<MailRule> given{rule};
  store->dbWriter().write([](Database& db) { AppDatabase::saveFilterSystemFields(db, "rules", Blob{9}); });
  store->saveMailRules(given);

  auto stored = store->mailRules();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].conditions[0].accountSyncId, "SYNC-A");
  EXPECT_FALSE(stored[0].conditions[1].accountSyncId);  // names no account
  EXPECT_EQ(stored[0].conditions[1].accountId, 999);
  EXPECT_FALSE(stored[0].conditions[2].accountSyncId);
  EXPECT_EQ(stored[0].actions[0].accountSyncId, "SYNC-A");
  EXPECT_FALSE(given[0].conditions[0].accountSyncId);  // the caller's list is not changed
  store->dbWriter().read([](Database& db) { EXPECT_EQ(AppDatabase::filterSystemFields(db, "rules"), Blob{9}); });
}

TEST_F(FilterSettingsStore, LearnedSenders) {
  // The two spellings fold to one lowercase entry, and the text without an at sign is skipped.
  // Learning the address again replaces the verdict, so true becomes false below.
  store->learnSenders({"Spam@Example.ORG", "spam@example.org", "no-at-sign"}, true, at(100));
  EXPECT_EQ(store->learnedSenders(), (std::map<std::string, bool>{{"spam@example.org", true}}));
  store->learnSenders({"SPAM@EXAMPLE.ORG"}, false, at(200));
  EXPECT_EQ(store->learnedSenders(), (std::map<std::string, bool>{{"spam@example.org", false}}));
  // 200 seconds after the epoch is 00:03:20, so the second call also replaced the time of the
  // first, which would read 00:01:40.
  EXPECT_EQ(store->dbWriter().read([](Database& db) { return db.fetchText("SELECT updatedAt FROM junkSender"); }),
            "1970-01-01 00:03:20.000");

  // Nothing to record opens no transaction (a second one inside this write would throw).
  store->dbWriter().write([&](Database&) {
    store->learnSenders({}, true);
    // The only entry has no at sign, so nothing is left after filtering, and that has to be
    // noticed before a transaction is opened.
    store->learnSenders({"nobody"}, true);
  });
  store->forgetLearnedSenders();
  EXPECT_TRUE(store->learnedSenders().empty());
}

TEST_F(FilterSettingsStore, QueriesOfTheFilterPlanner) {
  const auto account = *addAccount(*store, "ann@example.org").id;
  const auto inbox = *addMailbox(*store, account, "INBOX", MailboxRole::inbox).id;
  const auto sent = *addMailbox(*store, account, "Sent", MailboxRole::sent).id;
  const auto trash = *addMailbox(*store, account, "Trash", MailboxRole::trash).id;
  const auto custom = *addMailbox(*store, account, "Projects").id;

  // To and Cc both count as previous recipients. The lowercase folding reaches beyond ASCII here,
  // since Ça comes back as ça.
  addMessage(*store, account, sent, "ann@example.org", {EmailAddress("Bob@Example.org")},
             {EmailAddress("Ça@example.org")});
  const auto odd = addMessage(*store, account, sent, "ann@example.org", {}, {EmailAddress("Carol@Example.org")});
  // With an unreadable To column, Carol in Cc must still be found: bad text costs its own
  // addresses, not the whole message.
  store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE message SET toAddresses = 'not json' WHERE id = ?", {*odd.id}); });
  EXPECT_EQ(store->previousRecipients(),
            (std::set<std::string>{"bob@example.org", "ça@example.org", "carol@example.org"}));

  const auto arrived = addMessage(*store, account, inbox, "News@Shop.example", {EmailAddress("ann@example.org")}, {});
  const auto withBody = addMessage(*store, account, inbox, "friend@example.org", {}, {}, std::string("Body"));
  EXPECT_EQ(store->senderAddressesForMessageIds({*arrived.id, *withBody.id, 424242}).size(), 2u);
  EXPECT_TRUE(store->senderAddressesForMessageIds({}).empty());
  const auto locations = store->filterLocationIds(*arrived.id, true);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(store->senderAddressesForLocationIds(locations), std::vector<std::string>{"news@shop.example"});
  EXPECT_TRUE(store->senderAddressesForLocationIds({}).empty());

  // Locations outside trash and junk, mailboxes without a role included.
  store->dbWriter().write([&](Database& db) {
    for (auto mailbox : {custom, trash}) {
      MessageLocation extra =
          MessageLocation::make(std::nullopt, *arrived.id, mailbox, std::nullopt, false, false, false, {});
      insertRecord(db, extra);
    }
  });
  // The message now has places in INBOX, Projects and Trash. Passing false gives two of them;
  // passing true still gives just the INBOX place found earlier.
  EXPECT_EQ(store->filterLocationIds(*arrived.id, false).size(), 2u);
  EXPECT_EQ(store->filterLocationIds(*arrived.id, true), locations);

  // The unknown id 424242 is left out without a gap, so withBody is at index 1. The second
  // argument lists the ids whose hasSpamHeader is to be set.
  auto inputs = store->filterInputs({*arrived.id, 424242, *withBody.id}, {*withBody.id});
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].messageId, *arrived.id);
  EXPECT_EQ(inputs[0].bodyText, arrived.snippet);  // no body yet: the snippet stands in
  EXPECT_EQ(inputs[0].to, std::vector<EmailAddress>{EmailAddress("ann@example.org")});
  EXPECT_FALSE(inputs[0].hasSpamHeader);
  EXPECT_EQ(inputs[1].bodyText, "Body");
  EXPECT_TRUE(inputs[1].hasSpamHeader);
  EXPECT_TRUE(store->filterInputs({}, {}).empty());

  // Paths are compared with exact case, so "projects" does not find "Projects".
  EXPECT_EQ(store->mailboxId(account, "Projects"), custom);
  EXPECT_FALSE(store->mailboxId(account, "projects"));
}

}  // namespace
}  // namespace quenvale
