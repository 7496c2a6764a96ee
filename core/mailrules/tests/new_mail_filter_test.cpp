/*
 * Runs the new-mail filter against an in-memory store and a queue that records actions in place of
 * sending them. A test saves settings or rules through the store, adds messages, then runs the
 * filter's coroutine to its end on the fixture's io_context. Results are read from what the filter
 * returns, from the message's rows in the store, and from the recorded actions and drain count.
 * The filter is built before the settings are saved, so the expectations hold only if it reads
 * them when it runs.
 */
#include "core/mailrules/new_mail_filter.hpp"

#include <gtest/gtest.h>

#include "core/mailrules/tests/mail_fixture.hpp"
#include "core/store/store_error.hpp"
#include "core/support/logger.hpp"

namespace quenvale {
namespace new_mail_filter_test {

using testing::MailStore;
using Place = MailStore::Place;
using Field = RuleCondition::Field;
using Comparison = RuleCondition::Comparison;
using Kind = RuleAction::Kind;

/// Records what would go to the server; can fail its n-th enqueue like a failing store write.
struct RecordingQueue : ServerActionQueue {
  std::vector<std::pair<ServerAction, std::vector<ServerLocation>>> queued;
  int drains = 0;
  int failOnEnqueue = 0;  // 1-based; 0 never
  void enqueue(const ServerAction& action, const std::vector<ServerLocation>& locations) override {
    // The count of recorded calls stands in for a call counter. With failOnEnqueue = 3, two calls
    // are recorded and the third sees 2 + 1 == 3 and throws. A failed call isn't recorded, so
    // further calls would throw too.
    if (failOnEnqueue != 0 && static_cast<int>(queued.size()) + 1 == failOnEnqueue) {
      throw StoreError(StoreError::Kind::sqlite, 5, "database is locked");
    }
    queued.emplace_back(action, locations);
  }
  asio::awaitable<void> drainQueue() override {
    // An asio awaitable starts suspended, so this counts drains that were awaited, not mere calls.
    ++drains;
    co_return;
  }
};

// One id serves rules, conditions and actions alike; the tests save one rule at a time and never
// look anything up by it.
const std::string uuid = "11111111-2222-4333-8444-555555555555";

// The values are matched to MailRule's members by position. The two booleans are adjacent, so
// swapping those members in the struct would still compile and change the meaning unnoticed.
MailRule everyMessageRule(std::string name, std::vector<RuleAction> actions) {
  return {uuid,
          std::move(name),
          true,
          true,
          {{uuid, Field::everyMessage, Comparison::contains, "", std::nullopt, std::nullopt}},
          std::move(actions)};
}
// Account and path go together for moveToMailbox, while color is for flag; the other kinds used
// here need neither.
RuleAction act(Kind kind, std::optional<std::int64_t> accountId = std::nullopt,
               std::optional<std::string> path = std::nullopt, std::optional<FlagColor> color = std::nullopt) {
  return {uuid, kind, accountId, std::nullopt, std::move(path), color};
}

// Members are initialised in declaration order, and that order matters: the accounts come before
// their mailboxes, and the filter comes after the store, queue and context it is given.
// Destruction runs in reverse, so the filter goes before the context whose executor it received.
struct Fixture : MailStore {
  std::int64_t a = addAccount("a@example.org", "Ann Owner");
  std::map<std::string, std::int64_t> boxA = addMailboxes(a, {{"INBOX", MailboxRole::inbox},
                                                              {"Trash", MailboxRole::trash},
                                                              {"Junk", MailboxRole::junk},
                                                              {"Archive", MailboxRole::archive},
                                                              {"Work", std::nullopt}});
  // This account has an inbox and nothing else, which the case without a junk mailbox depends on.
  std::int64_t b = addAccount("b@example.org");
  std::map<std::string, std::int64_t> boxB = addMailboxes(b, {{"INBOX", MailboxRole::inbox}});
  // Last: adding a real account deletes the demo account.
  std::int64_t demo = addAccount("demo@example.org", "", true);
  std::map<std::string, std::int64_t> boxDemo =
      addMailboxes(demo, {{"INBOX", MailboxRole::inbox}, {"Trash", MailboxRole::trash}});
  std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();
  asio::io_context context;
  NewMailFilter filter{store, queue, context.get_executor()};

  // Junk handling starts switched off so that tests about blocking and rules see no effect from
  // it. Junk cases overwrite this with their own settings.
  Fixture() {
    JunkSettings junk;
    junk.isEnabled = false;
    store->saveJunkSettings(junk);
  }
  // The spam ids are a verdict handed in by the caller, so a test decides which messages count as
  // junk without involving a classifier.
  std::set<std::int64_t> filterNew(std::vector<std::int64_t> ids, std::set<std::int64_t> spam = {}) {
    return testing::runTask(context, filter.filterNewMail(std::move(ids), std::move(spam)));
  }
};

TEST(NewMailFilter, ArrivingMailTable) {
  // Expected places and actions are functions because mailbox ids exist only once the case's own
  // fixture has been built.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> settings;
    std::string account;  // "a", "demo" or "b"
    std::string from;
    bool spam;
    std::function<std::vector<Place>(Fixture&)> places;  // where the message lies afterwards
    std::function<std::vector<ServerAction>(Fixture&)> queued;
    bool moved;
  };
  auto blockShop = [](Fixture& f) {
    BlockedSettings blocked;
    blocked.senders = {"@shop.example"};
    f.store->saveBlockedSettings(blocked);
  };
  // The inner lambda copies arrival, since the outer call's parameter is gone by the time the case
  // runs. isEnabled keeps its default here, and the expected junk moves rely on that default being
  // on.
  auto junkOn = [](JunkSettings::Arrival arrival) {
    return [arrival](Fixture& f) {
      JunkSettings junk;
      junk.arrival = arrival;
      f.store->saveJunkSettings(junk);
    };
  };
  const Case cases[] = {
      {"blocked-to-trash", blockShop, "a", "x@shop.example", false,
       [](Fixture& f) {
         // A moved message has no uid in its new mailbox: the move is local so far, and UIDs are
         // assigned by the server per mailbox.
         return std::vector<Place>{{f.boxA["Trash"], std::nullopt}};
       },
       [](Fixture&) { return std::vector<ServerAction>{{ServerAction::Move{MailboxRole::trash}}}; }, true},
      {"blocked-in-demo-account-moves-locally-only", blockShop, "demo", "x@shop.example", false,
       [](Fixture& f) {
         // The demo account gets the same local move, but nothing may be queued for a server.
         return std::vector<Place>{{f.boxDemo["Trash"], std::nullopt}};
       },
       [](Fixture&) { return std::vector<ServerAction>{}; }, true},
      {"junk-without-junk-mailbox-stays", junkOn(JunkSettings::Arrival::moveToJunk), "b", "x@spam.example", true,
       [](Fixture& f) {
         // With no mailbox of the junk role to go to, the message keeps its place and uid and
         // isn't reported as moved.
         return std::vector<Place>{{f.boxB["INBOX"], 1}};
       },
       [](Fixture&) { return std::vector<ServerAction>{}; }, false},
      {"junk-to-junk", junkOn(JunkSettings::Arrival::moveToJunk), "a", "x@spam.example", true,
       [](Fixture& f) {
         return std::vector<Place>{{f.boxA["Junk"], std::nullopt}};
       },
       [](Fixture&) { return std::vector<ServerAction>{{ServerAction::Move{MailboxRole::junk}}}; }, true},
      {"junk-marked-read", junkOn(JunkSettings::Arrival::markRead), "a", "x@spam.example", true,
       [](Fixture& f) {
         return std::vector<Place>{{f.boxA["INBOX"], 1, true}};
       },
       [](Fixture&) { return std::vector<ServerAction>{{ServerAction::Seen{true}}}; }, false},
      {"junk-from-previous-recipient-exempt", junkOn(JunkSettings::Arrival::moveToJunk), "a", "friend@x.org", true,
       [](Fixture& f) {
         return std::vector<Place>{{f.boxA["INBOX"], 1}};
       },
       [](Fixture&) { return std::vector<ServerAction>{}; }, false},
      {"flag-then-missing-folder",
       [](Fixture& f) {
         // The second action names a folder that account a lacks. The flag set by the first action
         // must survive and still be queued.
         f.store->saveMailRules({everyMessageRule("R", {act(Kind::flag, std::nullopt, std::nullopt, FlagColor::blue),
                                                        act(Kind::moveToMailbox, f.a, "Nope")})});
       },
       "a", "x@y.org", false,
       [](Fixture& f) {
         return std::vector<Place>{{f.boxA["INBOX"], 1, false, true, 4}};
       },
       [](Fixture&) { return std::vector<ServerAction>{{ServerAction::FlagColorChange{FlagColor::blue}}}; }, false},
      {"rule-to-own-folder",
       [](Fixture& f) { f.store->saveMailRules({everyMessageRule("W", {act(Kind::moveToMailbox, f.a, "Work")})}); },
       "a", "x@y.org", false,
       [](Fixture& f) {
         return std::vector<Place>{{f.boxA["Work"], std::nullopt}};
       },
       [](Fixture& f) { return std::vector<ServerAction>{{ServerAction::MoveToMailbox{f.boxA["Work"]}}}; }, true},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps settings, recorded actions and the drain count from leaking
    // into the next one.
    Fixture f;
    c.settings(f);
    // A message the user sent to a friend makes the friend a previous recipient.
    const auto sent = f.addMailboxes(f.a, {{"INBOX", MailboxRole::inbox},
                                           {"Trash", MailboxRole::trash},
                                           {"Junk", MailboxRole::junk},
                                           {"Archive", MailboxRole::archive},
                                           {"Work", std::nullopt},
                                           {"Sent", MailboxRole::sent}});
    auto note = MailStore::header(1, "<sent@x>", EmailAddress("a@example.org"), "hi");
    note.to = {EmailAddress("Friend", "Friend@x.org")};
    f.add(f.a, sent.at("Sent"), note);

    const std::int64_t account = c.account == "a" ? f.a : c.account == "demo" ? f.demo : f.b;
    const std::int64_t inbox = c.account == "a"      ? f.boxA["INBOX"]
                               : c.account == "demo" ? f.boxDemo["INBOX"]
                                                     : f.boxB["INBOX"];
    const std::int64_t id = f.add(account, inbox, MailStore::header(1, "<new@x>", EmailAddress(c.from), "Hello"));
    // Read before the filter runs, because a move clears the uid in the local row. Queued actions
    // must carry this earlier place, or the server couldn't find the message.
    const auto serverPlace = f.store->serverLocations({*f.store->filterLocationIds(id, true).begin()});

    const auto moved = f.filterNew({id}, c.spam ? std::set<std::int64_t>{id} : std::set<std::int64_t>{});

    EXPECT_EQ(moved.contains(id), c.moved) << c.name;
    EXPECT_EQ(f.places(id), c.places(f)) << c.name;
    std::vector<ServerAction> actions;
    for (const auto& [action, locations] : f.queue->queued) {
      actions.push_back(action);
      EXPECT_EQ(locations, serverPlace) << c.name << ": names the place on the server before the change";
    }
    EXPECT_EQ(actions, c.queued(f)) << c.name;
    // The queue is drained once even in cases that queue nothing, such as the demo account.
    EXPECT_EQ(f.queue->drains, 1) << c.name;
  }
}

TEST(NewMailFilter, NothingToDoReadsNothingAndReplaysNothing) {
  Fixture f;
  EXPECT_TRUE(f.filterNew({}).empty());
  const std::int64_t id =
      f.add(f.a, f.boxA["INBOX"], MailStore::header(1, "<n@x>", EmailAddress("x@shop.example"), "Hi"));
  BlockedSettings blocked;  // enabled, but nobody listed
  f.store->saveBlockedSettings(blocked);
  // The lambda is called on the spot so the rule can be switched off inside the initializer list.
  f.store->saveMailRules({[] {
    auto rule = everyMessageRule("Off", {act(Kind::moveToTrash)});
    rule.isActive = false;
    return rule;
  }()});
  EXPECT_TRUE(f.filterNew({id}).empty());
  // Zero drains shows that the run ended early. A run that had settings to apply but changed
  // nothing would have drained once.
  EXPECT_EQ(f.queue->drains, 0);
  EXPECT_EQ(f.places(id), (std::vector<Place>{{f.boxA["INBOX"], 1}}));
}

// Kept at namespace scope because recordLog is a plain function and can't capture. Entries outlive
// a test, so they are cleared before use.
std::vector<std::string> logged;
void recordLog(LogLevel, const std::string&, const std::string& category, const std::string& message) {
  if (category == "filters") logged.push_back(message);
}

TEST(NewMailFilter, FailureStopsTheRunAndKeepsEarlierChanges) {
  Fixture f;
  f.store->saveMailRules({everyMessageRule("Away", {act(Kind::moveToTrash)})});
  std::vector<std::int64_t> ids;
  // Distinct Message-IDs make these four separate messages, dated one second apart.
  for (int uid = 1; uid <= 4; ++uid) {
    ids.push_back(
        f.add(f.a, f.boxA["INBOX"],
              MailStore::header(uid, "<m" + std::to_string(uid) + "@x>", EmailAddress("x@y.org"), "Hi", uid)));
  }
  f.queue->failOnEnqueue = 3;
  logged.clear();
  Logger::setSink(recordLog);
  const auto moved = f.filterNew(ids);
  // Reset before the first assertion, since a failed ASSERT returns from the test at once and
  // would leave the sink installed.
  Logger::setSink(nullptr);

  // The filter reports the failure through the log rather than by throwing, so the ids gathered so
  // far still reach the caller. The third is left out although its local move went through.
  EXPECT_EQ(moved, (std::set<std::int64_t>{ids[0], ids[1]})) << "what left the inbox before the failure is reported";
  EXPECT_EQ(f.queue->drains, 0);
  int inTrash = 0;
  for (std::int64_t id : ids) inTrash += f.places(id).front().mailboxId == f.boxA["Trash"] ? 1 : 0;
  EXPECT_EQ(inTrash, 3) << "the first two keep their changes; the third moved locally before its enqueue failed";
  EXPECT_EQ(f.places(ids[3]).front().mailboxId, f.boxA["INBOX"]);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "filters failed: database is locked");
}

TEST(NewMailFilter, MessageThatLeftTheInboxIsLeftAlone) {
  Fixture f;
  const std::int64_t id = f.add(f.a, f.boxA["Work"], MailStore::header(1, "<w@x>", EmailAddress("x@y.org"), "Hi"));
  // Calls the steps directly, without rule matching. The whole list is skipped, not just the move:
  // the message in Work stays unread as well.
  EXPECT_FALSE(
      f.filter.applyFilterSteps({FilterStep::markRead(), FilterStep::moveToRole(MailboxRole::trash)}, id, true));
  EXPECT_EQ(f.places(id), (std::vector<Place>{{f.boxA["Work"], 1}}));
  EXPECT_TRUE(f.queue->queued.empty());
}

TEST(NewMailFilter, ApplyRulesOnRequest) {
  Fixture f;
  int changes = 0;
  // The captures live in the lambda object, not in the coroutine, so the filter has to keep the
  // handler alive while its coroutine runs.
  f.filter.setOnChange([&]() -> asio::awaitable<void> {
    ++changes;
    co_return;
  });
  const std::int64_t archived =
      f.add(f.a, f.boxA["Archive"], MailStore::header(1, "<a@x>", EmailAddress("boss@corp.example"), "Plan"));
  const std::int64_t trashed =
      f.add(f.a, f.boxA["Trash"], MailStore::header(1, "<t@x>", EmailAddress("boss@corp.example"), "Old"));
  const std::int64_t other = f.add(f.a, f.boxA["INBOX"], MailStore::header(1, "<o@x>", EmailAddress("x@y.org"), "Hi"));

  f.store->saveMailRules({{uuid,
                           "Boss",
                           true,
                           true,
                           {{uuid, Field::from, Comparison::endsWith, "@corp.example", std::nullopt, std::nullopt}},
                           {act(Kind::markRead)}}});
  // No message matches, so there is no drain and no change callback. This differs from
  // filterNewMail, which drains even when a message it looked at stays as it was.
  EXPECT_EQ(testing::runTask(f.context, f.filter.applyRules({other})), 0);
  EXPECT_EQ(f.queue->drains, 0);
  EXPECT_EQ(changes, 0);

  EXPECT_EQ(testing::runTask(f.context, f.filter.applyRules({archived, trashed, other})), 2);
  EXPECT_EQ(f.places(archived), (std::vector<Place>{{f.boxA["Archive"], 1, true}}));
  EXPECT_EQ(f.places(trashed), (std::vector<Place>{{f.boxA["Trash"], 1, false}}));
  ASSERT_EQ(f.queue->queued.size(), 1u);
  EXPECT_EQ(f.queue->queued[0].first, (ServerAction{ServerAction::Seen{true}}));
  EXPECT_EQ(f.queue->drains, 1);
  // One callback covers the whole run.
  EXPECT_EQ(changes, 1);
}

}  // namespace new_mail_filter_test
}  // namespace quenvale
