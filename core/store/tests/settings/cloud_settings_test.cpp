/*
 * Checks how settings are written as text for syncing between devices and read back in.
 * exportSyncedSettings gives the text for a key, hasSyncedSettings tells whether there is content
 * behind it, and importSyncedSettings replaces the local state and stores the system fields along
 * with it. Row ids differ between devices, so payloads name accounts by sync id and the import
 * translates them. A payload for rules, signatures or learned senders that cannot be read must
 * leave both the data and the system fields alone; junk text is stored as it comes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/rules/filter_settings_json.hpp"
#include "core/store/date_text.hpp"
#include "core/store/tests/settings/fixture.hpp"

namespace quenvale {
namespace {

using namespace quenvale::testing;
using nlohmann::json;

constexpr const char* uuid1 = "11111111-2222-4333-8444-555555555555";
constexpr const char* uuid2 = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

/// A date `seconds` after 2001-01-01 00:00:00 UTC.
Date referenceDate(double seconds) { return dateFromSeconds(seconds + referenceDateOffsetSeconds); }

struct CloudSettings : ::testing::Test {
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();

  // Returns the bytes stored beside a key's document, or nullopt if there are none.
  std::optional<Blob> systemFields(const std::string& key) {
    return store->dbWriter().read([&](Database& db) { return AppDatabase::filterSystemFields(db, key); });
  }
  std::int64_t addSignature(const std::string& name, const std::string& html, double createdAt) {
    return *store->saveSignature({std::nullopt, name, html, referenceDate(createdAt)}).id;
  }
};

TEST_F(CloudSettings, ExportOfDocumentsLearnedAndCalendars) {
  // Without a row the export is nullopt; with a row that holds only system fields, as below, it is
  // an empty string. Neither counts as having settings.
  EXPECT_FALSE(store->exportSyncedSettings("rules"));
  EXPECT_FALSE(store->hasSyncedSettings("rules"));
  store->dbWriter().write([](Database& db) { AppDatabase::saveFilterSystemFields(db, "rules", std::nullopt); });
  EXPECT_EQ(store->exportSyncedSettings("rules"), "");
  EXPECT_FALSE(store->hasSyncedSettings("rules"));
  EXPECT_FALSE(systemFields("rules"));  // absent bytes are stored as NULL
  // Saving plain defaults is enough for the key to count as present.
  store->saveJunkSettings(JunkSettings{});
  EXPECT_EQ(store->exportSyncedSettings("junk"), encodeJunkSettings(JunkSettings{}));
  EXPECT_TRUE(store->hasSyncedSettings("junk"));

  // Learned senders have no missing state: with nobody learned the export is an empty object, and
  // only hasSyncedSettings tells the difference.
  EXPECT_EQ(store->exportSyncedSettings("learned"), "{}");
  EXPECT_FALSE(store->hasSyncedSettings("learned"));
  store->learnSenders({"a@x.example", "b@y.example"}, true);
  store->learnSenders({"b@y.example"}, false);
  // The second call replaced b's value and left a's. Comparing parsed JSON keeps the order of the
  // keys out of the check.
  EXPECT_EQ(json::parse(*store->exportSyncedSettings("learned")),
            json::parse(R"({"a@x.example":true,"b@y.example":false})"));
  EXPECT_TRUE(store->hasSyncedSettings("learned"));

  EXPECT_EQ(store->exportSyncedSettings("calendars"), "[]");
  EXPECT_FALSE(store->hasSyncedSettings("calendars"));
  const CalDAVDiscovery discovery{"https://dav.example/", "https://dav.example/p/", "https://dav.example/h/", {}};
  // Z comes before B to make the sorting visible. D is a demo account and N gets no CalDAV record,
  // so each is left out for its own reason.
  for (auto [email, syncId, demo] :
       {std::tuple{"z@example.org", "Z", false}, std::tuple{"b@example.org", "B", false},
        std::tuple{"demo@example.org", "D", true}, std::tuple{"n@example.org", "N", false}}) {
    auto account = addAccount(*store, email, syncId, demo);
    if (std::string(syncId) != "N") store->saveCalDAV(*account.id, email, discovery);
  }
  EXPECT_EQ(store->exportSyncedSettings("calendars"), R"(["B","Z"])");  // no demo account, sorted
  EXPECT_TRUE(store->hasSyncedSettings("calendars"));
}

TEST_F(CloudSettings, SignaturesExportNamesAccountsBySyncId) {
  const auto a = *addAccount(*store, "a@example.org", "A").id;
  const auto b = *addAccount(*store, "b@example.org", "B").id;
  const auto c = *addAccount(*store, "c@example.org", "C").id;
  EXPECT_FALSE(store->hasSyncedSettings("signatures"));
  // Added first but created later than "Short" (800.25 against 700.5), so the export has to sort
  // by creation time to put it second.
  const auto work = addSignature("Work", "Thanks", 800.25);
  const auto shortOne = addSignature("Short", "Hi/There", 700.5);
  store->setSignature(shortOne, true, a);
  // Making a signature the default also links it to the account: Work is never linked by
  // setSignature, yet A exports both.
  store->setDefaultSignature(work, a);
  // A default whose signature is gone (written past the foreign keys) is left out.
  store->dbWriter().writeWithoutTransaction([&](Database& db) {
    db.execute("PRAGMA foreign_keys = OFF");
    db.execute("INSERT INTO accountSignature (accountId, signatureId) VALUES (?, 9999)", {b});
    db.execute("PRAGMA foreign_keys = ON");
  });
  // The dangling default of B is still in the table and is read back here; only the export drops
  // it.
  EXPECT_EQ(store->defaultSignatures().size(), 2u);
  (void)c;  // C uses no signature: only in "known"
  EXPECT_TRUE(store->hasSyncedSettings("signatures"));
  const std::string text = *store->exportSyncedSettings("signatures");
  // Signatures are named by their position in "items" because row ids mean nothing on another
  // device. Short is 0 and Work is 1, so A's default, Work, is written as 1.
  EXPECT_EQ(json::parse(text), json::parse(R"({"items":[{"name":"Short","html":"Hi/There","createdAt":700.5},
        {"name":"Work","html":"Thanks","createdAt":800.25}],"defaults":{"A":1},"accounts":{"A":[0,1]},"known":["A","B","C"]})"));
  // Looks at the raw text because parsing hides the difference: an escaped and a plain slash give
  // the same string.
  EXPECT_NE(text.find(R"(Hi\/There)"), std::string::npos);
}

TEST_F(CloudSettings, SignaturesImportMatchesByCreationTime) {
  const auto a = *addAccount(*store, "a@example.org", "A").id;
  const auto c = *addAccount(*store, "c@example.org", "C").id;
  const auto close = addSignature("Old name", "old", 1000.000);      // 1 ms from the item: matched
  const auto far = addSignature("Far", "far", 2000.000);             // 3 ms from the item: replaced
  const auto onlyLocal = addSignature("Local only", "l", 3000.000);  // not in the payload: deleted
  store->setDefaultSignature(far, c);
  store->setSignature(close, true, c);
  store->setSignature(onlyLocal, true, c);
  store->setSignature(onlyLocal, true, a);

  // The last item has the same creation time as the first, so both ask for the one local signature
  // that matches.
  CloudSignatures payload;
  payload.items = {{"New name", "new", referenceDate(1000.001)},
                   {"Far", "far2", referenceDate(2000.003)},
                   {"Twin", "t", referenceDate(1000.001)}};
  // Position 1 is "Far". UNKNOWN is no account on this device and 3 is beyond the last position,
  // 2, so those two entries have no effect.
  payload.defaults = {{"A", 1}, {"UNKNOWN", 0}, {"C", 3}};
  // Positions 0 and 2 link "New name" and "Twin", and 7 does not exist. "Far" is not listed, but A
  // is linked to it all the same through its default.
  payload.accounts = std::map<std::string, std::vector<std::int64_t>>{{"A", {0, 2, 7}}};
  // Leaving C out says that the sender does not have that account, so its missing entry under
  // "accounts" must not be read as "no signatures".
  payload.known = std::vector<std::string>{"A"};
  store->importSyncedSettings("signatures", encodeCloudSignatures(payload), Blob{7, 7});

  auto list = store->signatures();
  ASSERT_EQ(list.size(), 3u);
  std::map<std::string, Signature> byName;
  for (const auto& s : list) byName[s.name] = s;
  EXPECT_EQ(byName["New name"].id, close);  // kept its id, took name and HTML
  EXPECT_EQ(byName["New name"].html, "new");
  EXPECT_NE(byName["Far"].id, far);
  EXPECT_NE(byName["Twin"].id, close);  // the candidate was taken by the first item
  const auto farNew = *byName["Far"].id;
  const auto twin = *byName["Twin"].id;

  // A's links are exactly the payload's; C (unknown to the other device) keeps its links to
  // signatures that still exist, and loses its default, which was deleted.
  auto used = store->signatureAccounts();
  EXPECT_EQ(used[a], (std::set<std::int64_t>{close, farNew, twin}));
  EXPECT_EQ(used[c], (std::set<std::int64_t>{close}));
  EXPECT_EQ(store->defaultSignatures(), (std::map<std::int64_t, std::int64_t>{{a, farNew}}));
  EXPECT_EQ(systemFields("signatures"), (Blob{7, 7}));
  // An import touches its own key only.
  EXPECT_EQ(store->exportSyncedSettings("rules"), std::nullopt);
}

TEST_F(CloudSettings, SignaturesImportWithoutKnownOrAccountsUsesTheDefaults) {
  const auto a = *addAccount(*store, "a@example.org", "A").id;
  const auto b = *addAccount(*store, "b@example.org", "B").id;
  const auto existing = addSignature("Existing", "e", 10);
  store->setSignature(existing, true, a);
  store->setSignature(existing, true, b);
  store->importSyncedSettings(
      "signatures", R"({"items":[{"name":"S","html":"s","createdAt":500,"extra":1}],"defaults":{"A":0},"x":null})",
      Blob{8});
  auto s = *store->signatures().at(0).id;
  // With no "accounts" in the payload, the default alone links the signature to A. The unknown
  // fields "extra" and "x" are ignored.
  EXPECT_EQ(store->signatureAccounts(), (std::map<std::int64_t, std::set<std::int64_t>>{{a, {s}}}));
  EXPECT_EQ(store->defaultSignatures(), (std::map<std::int64_t, std::int64_t>{{a, s}}));

  // Unreadable payloads change nothing, not even the system fields.
  for (const char* bad : {"", "[]", R"({"items":[]})", R"({"items":[{"name":"S","html":"s"}],"defaults":{}})",
                          R"({"items":[],"defaults":{"A":0.5}})"}) {
    // In turn: empty text, not an object, no "defaults", an item without a creation time, and a
    // position that is not a whole number.
    store->importSyncedSettings("signatures", bad, Blob{1});
    EXPECT_EQ(store->signatures().size(), 1u) << bad;
  }
  EXPECT_EQ(systemFields("signatures"), Blob{8});
}

TEST_F(CloudSettings, RulesImportTranslatesAccountsBySyncId) {
  const auto twelve = addAccount(*store, "a@example.org", "SYNC-12");
  const auto unrelated = addAccount(*store, "b@example.org", "SYNC-OTHER");
  // Builds a condition as another device may send it, with that device's row id, a sync id, or
  // both.
  auto condition = [&](std::optional<std::int64_t> accountId, std::optional<std::string> syncId) {
    return RuleCondition{uuid2, RuleCondition::Field::account, RuleCondition::Comparison::contains, "", accountId,
                         syncId};
  };
  MailRule rule{uuid1, "R", true, false, {}, {}};
  rule.conditions = {condition(999, "SYNC-12"),                // known syncId: the local id replaces the sender's
                     condition(3, "SYNC-NOWHERE"),             // unknown here: no account
                     condition(*unrelated.id, std::nullopt)};  // sender's local id without syncId: dropped
  // The first action carries an id that does exist here but has no sync id. Keeping it would point
  // the rule at an account the sender never meant, so it is dropped as well.
  rule.actions = {{uuid2, RuleAction::Kind::moveToMailbox, *unrelated.id, std::nullopt, "Archive", std::nullopt},
                  {uuid2, RuleAction::Kind::moveToMailbox, 5, "SYNC-12", "Archive", std::nullopt}};
  store->importSyncedSettings("rules", encodeMailRules({rule}), Blob{3});

  auto stored = store->mailRules();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].conditions[0].accountId, twelve.id);
  EXPECT_EQ(stored[0].conditions[0].accountSyncId, "SYNC-12");
  EXPECT_FALSE(stored[0].conditions[1].accountId);
  // The sync id stays even though no local account has it, so the condition still records which
  // account was meant.
  EXPECT_EQ(stored[0].conditions[1].accountSyncId, "SYNC-NOWHERE");
  EXPECT_FALSE(stored[0].conditions[2].accountId);
  EXPECT_FALSE(stored[0].actions[0].accountId);
  EXPECT_EQ(stored[0].actions[1].accountId, twelve.id);
  EXPECT_EQ(systemFields("rules"), Blob{3});

  // An unreadable rules text leaves rules and system fields as they were.
  store->importSyncedSettings("rules", "[", Blob{4});
  // "[" is broken JSON: the rules imported before are still there, and the system fields are still
  // 3, not 4.
  EXPECT_EQ(store->mailRules(), stored);
  EXPECT_EQ(systemFields("rules"), Blob{3});
}

TEST_F(CloudSettings, LearnedAndOtherKeysImport) {
  store->learnSenders({"old@example.org"}, true);
  store->importSyncedSettings("learned", "[]", Blob{1});  // not an object: nothing happens
  // The value must be a boolean; a number rejects the whole payload.
  store->importSyncedSettings("learned", R"({"a@example.org":1})", Blob{1});
  EXPECT_EQ(store->learnedSenders(), (std::map<std::string, bool>{{"old@example.org", true}}));
  EXPECT_FALSE(systemFields("learned"));
  store->importSyncedSettings("learned", R"({"Mixed@Example.org":false})", Blob{2}, at(100));
  // The import replaces the list, so the old sender is gone, and the address keeps its spelling.
  EXPECT_EQ(store->learnedSenders(), (std::map<std::string, bool>{{"Mixed@Example.org", false}}));
  EXPECT_EQ(systemFields("learned"), Blob{2});
  EXPECT_EQ(store->exportSyncedSettings("learned"), R"({"Mixed@Example.org":false})");
  // An empty object can be read and means that nobody is learned, so it clears the list, unlike
  // the "[]" above.
  store->importSyncedSettings("learned", "{}", Blob{5});
  EXPECT_TRUE(store->learnedSenders().empty());

  store->saveJunkSettings(JunkSettings{});
  store->importSyncedSettings("junk", "not json at all", Blob{6});
  EXPECT_EQ(store->exportSyncedSettings("junk"), "not json at all");
  // The text is stored without being checked and exported again unchanged; only reading it as
  // settings falls back to the defaults.
  EXPECT_EQ(store->junkSettings(), JunkSettings{});
  EXPECT_EQ(systemFields("junk"), Blob{6});

  store->importSyncedSettings("calendars", R"(["X","Y"])", Blob{});
  // The imported ids go to a list of their own, apart from the calendars this device has set up
  // itself.
  EXPECT_EQ(store->cloudCalendarSyncIds(), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(store->exportSyncedSettings("calendars"), "[]");  // always computed from local records
}

TEST(CloudSignaturesJson, FormAndRoundTrip) {
  CloudSignatures value;
  value.items = {{"Work", "<a href=\"x/y\">", referenceDate(800.25)}};
  value.defaults = {{"A", 0}};
  // Keys are sorted and slashes escaped, and "accounts" and "known" are left out entirely while
  // they are unset.
  EXPECT_EQ(encodeCloudSignatures(value),
            R"({"defaults":{"A":0},"items":[{"createdAt":800.25,"html":"<a href=\"x\/y\">","name":"Work"}]})");
  // The unset fields must come back unset and not as empty lists, since an import treats a missing
  // "accounts" differently.
  EXPECT_EQ(decodeCloudSignatures(encodeCloudSignatures(value)), value);
  value.accounts = std::map<std::string, std::vector<std::int64_t>>{{"A", {0}}};
  value.known = std::vector<std::string>{"A", "B"};
  EXPECT_EQ(decodeCloudSignatures(encodeCloudSignatures(value)), value);
  // 1e300 is a valid JSON number but far beyond what a date can hold, so decoding fails as a whole
  // instead of overflowing.
  EXPECT_FALSE(decodeCloudSignatures(R"({"items":[{"name":"W","html":"","createdAt":1e300}],"defaults":{}})"));
}

}  // namespace
}  // namespace quenvale
