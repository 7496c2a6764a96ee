// The initialiser, the local API server's control and pairing, the health of the outside
// assistants' connections and the client records with their tokens.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>

#include "app/model/start/start_records.hpp"
#include "app/model/tests/launch_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::APIClient;
using quenvale::APIScope;
using namespace std::chrono_literals;

// MARK: Initialiser

TEST_F(LaunchTest, StartsEveryServiceAndQueuesItsTasksForAfterItReturns) {
  // The account must be there before the start: the check loop's first pass and the backfill
  // asserted below both need one.
  storedAccount("ada@example.org");
  settings_->set("apiEnabled", true);
  AppModel& m = started();

  EXPECT_EQ(m.sync.peek(), sync_);
  EXPECT_EQ(m.mailServer, server_);
  EXPECT_EQ(m.accountSync.peek(), accountList_);
  EXPECT_EQ(m.apiServer.peek(), api_);
  EXPECT_EQ(AppModel::current(), model_);
  EXPECT_EQ(m.accounts.peek().size(), 1u);
  // Nothing that waits for a service ran inside the initialiser.
  EXPECT_TRUE(api_->starts.empty());
  EXPECT_EQ(accountList_->starts, 0);
  EXPECT_EQ(sync_->syncAllCalls, 0);

  // Runs what the initialiser queued without moving the clock, so anything that waits for time
  // stays pending.
  runUntilIdle();
  EXPECT_EQ(accountList_->starts, 1);
  EXPECT_EQ(api_->starts, std::vector<int>{8765});
  EXPECT_EQ(sync_->syncAllCalls, 1) << "the check loop's first pass (a real account, checkInterval 0)";
  EXPECT_TRUE(sync_->newMail) << "the new-mail handler was installed";
  EXPECT_EQ(server_->backfills.size(), 1u);
  EXPECT_EQ(calendars_->syncs, 2) << "the start's, and the first check's after its mail";
  EXPECT_TRUE(calendarObserver_);
  EXPECT_TRUE(classifier_->runs.empty()) << "classification waits 2 s";

  clock_->advance(2s);
  runUntilIdle();
  ASSERT_EQ(classifier_->runs.size(), 1u);
  EXPECT_EQ(classifier_->runs[0], std::make_pair(40, 0));
  EXPECT_EQ(settings_->integer("classifierVersion"), 5);

  // The check loop sleeps 120 s when checkInterval is below 1.
  clock_->advance(117s);
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 1);
  // The steps 2 s, 117 s and 1 s add up to 120 s since the first pass: nothing at 119 s, the
  // second pass at 120 s.
  clock_->advance(1s);
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 2);
}

TEST_F(LaunchTest, QueuedChangesAreCountedOffTheMainThreadUnlessAReplayCountedThemFirst) {
  const auto account = storedAccount("ada@example.org");
  // One queued change, so a count read from the database gives 1 and can be told from the model's
  // initial 0.
  db_->enqueue(quenvale::PendingAction::flagged(true), {{1, *account.id, "INBOX", 1, 5}});
  asio::io_context background;  // the reads, stepped by hand
  auto env = environment();
  env.background = background.get_executor();
  // Alternates the main loop with the background reads, since each can hand work to the other. It
  // ends after two rounds in a row in which the background ran no handler; any handler sets the
  // tally back to 0.
  auto settle = [&] {
    for (int quiet = 0; quiet < 2;) {
      runUntilIdle();
      // An io_context that ran out of work is stopped, and poll() would return 0 without running
      // later handlers until it is restarted.
      background.restart();
      quiet = background.poll() == 0 ? quiet + 1 : 0;
    }
  };
  struct Case {
    const char* name;
    bool replayFirst;
    std::int64_t shown;
  };
  // Without a replay the start's count of 1 is shown. With one, the replay reports 0 before the
  // start's count is delivered, and that older count must not overwrite it.
  for (const Case& c : {Case{"the start's count", false, 1}, Case{"the replay's count", true, 0}}) {
    SCOPED_TRACE(c.name);
    // Created here because started() would otherwise make a model with the fixture's own
    // environment, without the hand-stepped executor.
    model_ = AppModel::create(db_, env);
    AppModel& m = started();
    runUntilIdle();
    EXPECT_EQ(m.pendingChanges.peek(), 0) << "not counted on the main thread";
    if (c.replayFirst) {
      sync_->stillQueued = 0;
      run(m.replayQueuedChanges());
    }
    settle();
    EXPECT_EQ(m.pendingChanges.peek(), c.shown);
    model_.reset();
    // Lets work still queued for the released model run out before the next case creates another.
    settle();
  }
}

TEST_F(LaunchTest, EachFullPassReplacesTheAccountIssuesWithItsOwn) {
  const auto account = storedAccount("ada@example.org");
  // Set before the start, because the check loop's first pass already reads it.
  sync_->issues = {{account, quenvale::AccountIssue::Kind::authenticationFailed, "Authentication failed."}};
  AppModel& m = started();
  runUntilIdle();
  ASSERT_EQ(m.accountIssues.peek().size(), 1u) << "the check loop's first pass reports the refused login";
  EXPECT_EQ(m.accountIssues.peek()[0].account.id, account.id);
  EXPECT_TRUE(m.accountIssues.peek()[0].needsSignIn());

  // Get Mail after the password was mended elsewhere: the pass finds nothing, and the bar empties.
  sync_->issues.clear();
  m.syncNow();
  runUntilIdle();
  EXPECT_TRUE(m.accountIssues.peek().empty());

  // The next timed pass brings a problem back.
  sync_->issues = {{account, quenvale::AccountIssue::Kind::other, "Connection refused"}};
  // The clock has not been advanced since the first pass, so one whole interval of 120 s brings
  // the next timed one.
  clock_->advance(120s);
  runUntilIdle();
  ASSERT_EQ(m.accountIssues.peek().size(), 1u);
  EXPECT_FALSE(m.accountIssues.peek()[0].needsSignIn()) << "a network problem asks for no new password";
}

// An unset switch counts as off, even with port 9000 stored. When it is on, an unset, zero or
// negative port gives 8765 and a positive one is used as stored.
TEST_F(LaunchTest, TheServerStartsOnlyWhenEnabledAndOnTheStoredPortOr8765) {
  struct Case {
    std::optional<bool> enabled;
    std::optional<std::int64_t> port;
    std::vector<int> starts;
  };
  const Case cases[] = {{std::nullopt, 9000, {}}, {false, 9000, {}},  {true, std::nullopt, {8765}},
                        {true, 0, {8765}},        {true, -3, {8765}}, {true, 9000, {9000}}};
  for (const auto& c : cases) {
    // The old model must go first, because started() creates a new one only when model_ is empty,
    // and only a new one takes up the replaced settings and server.
    model_.reset();
    settings_ = Settings::inMemory();
    api_ = std::make_shared<FakeAPIServer>();
    if (c.enabled) settings_->set("apiEnabled", *c.enabled);
    if (c.port) settings_->set("apiPort", *c.port);
    AppModel& m = started();
    runUntilIdle();
    // In a failure message -1 stands for a port that was not stored.
    EXPECT_EQ(api_->starts, c.starts) << (c.port ? *c.port : -1);
    EXPECT_EQ(m.apiState.peek(), APIState::stopped()) << "the state comes only from the server";
  }
}

// The API is switched on in the settings, so the missing server comes from the mode itself. The
// state still reads as running on 8765, although no server was made or started.
TEST_F(LaunchTest, ScreenshotModeStopsAfterTheAccountListAndShowsARunningServer) {
  settings_->set("apiEnabled", true);
  AppModel& m = started(true);
  runUntilIdle();
  // Longer than the 2 s that classification waits after a normal start, so a background run would
  // have shown by now.
  clock_->advance(5s);
  runUntilIdle();

  EXPECT_EQ(m.sync.peek(), sync_);
  EXPECT_EQ(m.accountSync.peek(), accountList_);
  EXPECT_FALSE(m.apiServer.peek());
  // Asks whether the factory was called at all; a null server in the model would not prove that.
  EXPECT_EQ(made_.count("apiServer"), 0u);
  EXPECT_EQ(made_.count("panelTools"), 0u);
  EXPECT_FALSE(AppModel::current());
  EXPECT_EQ(m.apiState.peek(), APIState::running(8765));
  EXPECT_EQ(m.calendarAccess.peek(), quenvale::CalendarStore::Access::denied);
  EXPECT_EQ(accountList_->starts, 0);
  EXPECT_EQ(sync_->syncAllCalls, 0);
  EXPECT_TRUE(server_->backfills.empty());
  // Only the scene's own pass with the rules alone; no background classification.
  EXPECT_EQ(classifier_->runs, (std::vector<std::pair<int, int>>{{0, 5}}));
  // An explicit call must have no effect in this mode either, so the count of runs stays at 1
  // after the wait is over.
  m.startClassifier();
  clock_->advance(5s);
  runUntilIdle();
  EXPECT_EQ(classifier_->runs.size(), 1u);
  // Switching the API has no effect without a server.
  m.setAPIEnabled(true);
  runUntilIdle();
  EXPECT_TRUE(api_->starts.empty());
}

TEST_F(LaunchTest, TheCheckLoopEndsWithTheModelAndSyncsOnlyRealAccounts) {
  // At 30 s a pass falls due with each advance below.
  settings_->set("checkInterval", std::int64_t{30});
  started();
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 0) << "no real account yet";
  storedAccount("ada@example.org");
  // The account was stored after the first pass had found none, so the loop has to look at the
  // accounts anew on each pass.
  clock_->advance(30s);
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 1);
  // The loop must not keep the model alive: once the fixture lets go, another 30 s brings no
  // second pass.
  model_.reset();
  runUntilIdle();
  clock_->advance(30s);
  runUntilIdle();
  EXPECT_EQ(sync_->syncAllCalls, 1);
}

// MARK: Server callbacks

TEST_F(LaunchTest, ServerCallbacksFromTheServersThreadReachTheModelOnTheMainThread) {
  AppModel& m = started();
  runUntilIdle();
  ServiceThread service;
  // The completions run on the service's thread: they wake the main loop that waits for them.
  std::atomic<bool> delivered{false};
  auto onState = callbacks_.onState;
  // The callback's coroutine runs on the service's thread, while the model's state is read here on
  // the main one. The callback therefore has to cross over to the main context by itself.
  asio::co_spawn(service.io, onState(APIState::running(8765)), [&](std::exception_ptr) {
    delivered = true;
    main_->post([] {});
  });
  runUntil([&] { return m.apiState.peek() == APIState::running(8765); });
  // The completion handler refers to locals of this test, so the test must see it finish before it
  // goes on.
  runUntil([&] { return delivered.load(); });

  // Once the model is gone a pairing request from the server is answered with nothing.
  auto onPair = callbacks_.onPair;
  // The copied callback outlives the model, as a server's own copy may, and has to notice that the
  // model is gone.
  model_.reset();
  runUntilIdle();
  std::atomic<bool> answered{false};
  // Starts with a text so that an empty answer can be told from no answer.
  std::optional<std::string> answer = "not yet";
  asio::co_spawn(service.io, onPair("Claude"), [&](std::exception_ptr, std::optional<std::string> token) {
    // Written before the atomic flag is set: once the main thread sees answered, it can read the
    // string without a race.
    answer = token;
    answered = true;
    main_->post([] {});
  });
  runUntil([&] { return answered.load(); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(presenter_->questions.empty());
}

// MARK: Pairing

TEST_F(LaunchTest, ARefusalIsRememberedForTenMinutes) {
  AppModel& m = started();
  runUntilIdle();
  auto first = startOnMain(*main_, m.pairingRequest("Cursor"));
  runUntilIdle();
  ASSERT_EQ(presenter_->questions.size(), 1u);
  EXPECT_EQ(presenter_->questions[0], "Allow “Cursor” to use your mail?");
  presenter_->answer(false);
  runUntilIdle();
  ASSERT_TRUE(first->done);
  // The value is itself an optional token. The outer one says that the request completed, the
  // inner one is empty because no token was issued.
  EXPECT_FALSE(*first->value);

  clock_->advance(5min);
  auto second = startOnMain(*main_, m.pairingRequest("Cursor"));
  runUntilIdle();
  ASSERT_TRUE(second->done) << "answered at once";
  EXPECT_FALSE(*second->value);
  // The refusal is 5 minutes old, so the second request gets it again without a new question.
  EXPECT_EQ(presenter_->questions.size(), 1u);

  clock_->advance(6min);
  auto third = startOnMain(*main_, m.pairingRequest("Cursor"));
  runUntilIdle();
  // Now 5 + 6 = 11 minutes have passed, beyond the ten, and the user is asked again.
  EXPECT_EQ(presenter_->questions.size(), 2u);
  presenter_->answer(true);
  runUntilIdle();
  ASSERT_TRUE(third->done);
  ASSERT_TRUE(*third->value);
  // Allowing the program also removes its remembered refusal.
  EXPECT_FALSE(m.pairingRefused.peek().count("Cursor"));
}

TEST_F(LaunchTest, AQuestionTheServerGaveUpOnIsTakenBackAndIssuesNothing) {
  AppModel& m = started();
  runUntilIdle();
  ServiceThread service;
  // A request as the server makes it, waiting under its time limit (a cancellation).
  asio::cancellation_signal limit;
  std::atomic<bool> answered{false};
  std::optional<std::string> token = "not yet";
  // The slot bound to the completion handler ties the signal to this coroutine, so emitting it
  // cancels the wait. A cancellation signal is not thread-safe, which is why the test posts the
  // emit to the service's own thread.
  asio::co_spawn(service.io, callbacks_.onPair("Cursor"),
                 asio::bind_cancellation_slot(limit.slot(), [&](std::exception_ptr, std::optional<std::string> t) {
                   token = std::move(t);
                   answered = true;
                   main_->post([] {});
                 }));
  runUntil([&] { return presenter_->questions.size() == 1; });
  // The time limit passes on the server's thread: the question goes away unanswered.
  asio::post(service.io, [&] { limit.emit(asio::cancellation_type::all); });
  runUntil([&] { return answered.load(); });
  // The answer on the service's thread can arrive before the main loop has finished its side, so
  // that work is run before the presenter and the model are checked.
  runUntilIdle();
  EXPECT_FALSE(token);
  EXPECT_EQ(presenter_->takenBack, 1);
  EXPECT_TRUE(presenter_->open.empty());
  EXPECT_TRUE(db_->apiClients().empty()) << "no client without a program to receive its token";
  EXPECT_FALSE(m.pairingRefused.peek().count("Cursor")) << "the user refused nothing";
  EXPECT_FALSE(m.pairingQuestion.peek());

  // A request given up while it waited for another question asks nothing afterwards; the next
  // request of the first name asks again at once (no refusal was remembered).
  auto first = startOnMain(*main_, m.pairingRequest("Cursor"));
  // The ticket names one particular request, so it can be withdrawn while it waits without
  // touching the question that is open.
  auto ticket = std::make_shared<AppModel::PairingTicket>();
  auto waiting = startOnMain(*main_, m.pairingRequest("Zed", ticket));
  runUntilIdle();
  // One question from the first half and one for Cursor now; Zed waits behind it.
  ASSERT_EQ(presenter_->questions.size(), 2u);
  m.withdrawPairing(*ticket);
  presenter_->answer(true);
  runUntilIdle();
  // Withdrawing Zed left Cursor's question open, and its answer still counts.
  ASSERT_TRUE(first->done && *first->value);
  ASSERT_TRUE(waiting->done);
  EXPECT_FALSE(*waiting->value);
  EXPECT_EQ(presenter_->questions.size(), 2u) << "Zed was never asked about";
  // Still the one from the first half: Zed had no question on screen to take back.
  EXPECT_EQ(presenter_->takenBack, 1);
}

// Both requests start before the main loop runs. The second must neither open a second question
// nor take over the refusal given to the first, since each name gets its own answer.
TEST_F(LaunchTest, OneQuestionAtATimeAndAWaitingRequestAsksItsOwnAfterwards) {
  AppModel& m = started();
  runUntilIdle();
  auto first = startOnMain(*main_, m.pairingRequest("Cursor"));
  auto second = startOnMain(*main_, m.pairingRequest("Zed"));
  runUntilIdle();
  ASSERT_EQ(presenter_->questions.size(), 1u);
  EXPECT_EQ(presenter_->open.size(), 1u);
  presenter_->answer(false);
  runUntilIdle();
  EXPECT_TRUE(first->done);
  EXPECT_FALSE(second->done);
  ASSERT_EQ(presenter_->questions.size(), 2u);
  EXPECT_EQ(presenter_->questions[1], "Allow “Zed” to use your mail?");
  presenter_->answer(true);
  runUntilIdle();
  ASSERT_TRUE(second->done);
  EXPECT_TRUE(*second->value);
  // The mark of an open question has to be cleared after the last one, or later requests would go
  // on waiting.
  EXPECT_FALSE(m.pairingQuestion.peek());
}

TEST_F(LaunchTest, AllowingAgainReplacesTheEarlierClientOfThatNameAndItsKey) {
  // The client is stored as "Cursor (plugin)" although the program asks as "Cursor", so the
  // replacement has to look for the stored form of the name.
  auto earlier = db_->createAPIClient("Cursor (plugin)", {APIScope::read});
  clientKeys().save(earlier.token, "Cursor (plugin)");
  auto other = db_->createAPIClient("Claude", {APIScope::read});
  AppModel& m = started();
  runUntilIdle();
  auto pairing = startOnMain(*main_, m.pairingRequest("Cursor"));
  runUntilIdle();
  presenter_->answer(true);
  runUntilIdle();
  ASSERT_TRUE(pairing->done && *pairing->value);
  // The first star opens the outcome's value, the second the token inside it; the assertion above
  // has checked both.
  const std::string token = **pairing->value;

  std::vector<APIClient> named;
  for (const auto& client : db_->apiClients()) {
    if (client.name == "Cursor (plugin)") named.push_back(client);
  }
  ASSERT_EQ(named.size(), 1u);
  // A new id shows that the earlier record was replaced and not merely given another token.
  EXPECT_NE(named[0].id, earlier.client.id);
  EXPECT_TRUE(APIClient::isToken(token, named[0]));
  EXPECT_EQ(named[0].scopes, AppModel::defaultPairingScopes());
  EXPECT_FALSE(clientKeys().secret("Cursor (plugin)")) << "the new token is not kept";
  // Two clients before and two after: one Cursor record out, one in.
  EXPECT_TRUE(db_->apiClients().size() == 2u && m.apiClients.peek().size() == 2u) << "Claude is untouched";
  EXPECT_EQ(presenter_->fronts, 1);
  (void)other;
}

TEST_F(LaunchTest, NamesFromOutsideAreBoundedAndNeverRepairAConfigurationWithoutAClient) {
  AppModel& m = started();
  runUntilIdle();
  // Refusals of many invented names keep a bounded memory, each name cut.
  for (int i = 0; i < 50; ++i) {
    // The number comes first, so cutting off the tail of the 200 letters leaves the names
    // distinct. Otherwise all 50 refusals could fall on one entry and the bound would not be
    // tested.
    auto request = startOnMain(*main_, m.pairingRequest(std::to_string(i) + std::string(200, 'a')));
    runUntilIdle();
    presenter_->answer(false);
    runUntilIdle();
  }
  EXPECT_LE(m.pairingRefused.peek().size(), AppModel::maxRefusedApps);
  // The limit is in bytes, as std::string::size() counts them.
  for (const auto& [name, when] : m.pairingRefused.peek()) EXPECT_LE(name.size(), AppModel::maxAppNameBytes);

  // Refused callers: a connector's name without a client record is only recorded; nothing is
  // refreshed or issued for it.
  m.apiClientRejected("Claude");
  EXPECT_TRUE(claude_->refreshes.empty());
  EXPECT_TRUE(db_->apiClients().empty());
  EXPECT_TRUE(m.brokenConnections.peek().count("Claude"));
  for (int i = 0; i < 100; ++i) m.apiClientRejected("caller-" + std::to_string(i) + std::string(300, 'x'));
  EXPECT_LE(m.brokenConnections.peek().size(), AppModel::maxRefusedApps);
  for (const auto& name : m.brokenConnections.peek()) EXPECT_LE(name.size(), AppModel::maxAppNameBytes);
  // The stored list has to keep the bound too, not only the set in memory.
  EXPECT_LE(settings_->textList("brokenAIConnections")->size(), AppModel::maxRefusedApps);
}

TEST_F(LaunchTest, ARefusedCallerNamingAConnectorChangesNothingStored) {
  // Anyone can send a wrong token with "X-Pelwyn-App: Claude".
  auto claude = db_->createAPIClient("Claude", {APIScope::read});
  clientKeys().save(claude.token, "Claude");
  claude_->written = claude.token;
  // An hour in the past, so that a use recorded during the test would give a visibly different
  // time.
  const auto used = std::chrono::system_clock::now() - std::chrono::hours(1);
  db_->authenticateAPIClient(claude.token, used);
  AppModel& m = started();
  runUntilIdle();
  // The baseline is taken after the start, because the start's own check may already have
  // refreshed the configuration.
  const auto before = db_->apiClients();
  const auto refreshes = claude_->refreshes.size();
  m.apiClientRejected("Claude");
  runUntilIdle();
  const auto after = db_->apiClients();
  ASSERT_EQ(after.size(), 1u);
  // The hash stands for the stored token: had a new one been issued for this caller, it would
  // differ.
  EXPECT_EQ(after[0].tokenHash, before[0].tokenHash);
  ASSERT_TRUE(after[0].lastUsedAt);
  EXPECT_EQ(*after[0].lastUsedAt, *before[0].lastUsedAt);
  EXPECT_FALSE(m.awaitingFirstUse.peek().count("Claude"));
  EXPECT_EQ(claude_->refreshes.size(), refreshes);           // no configuration written
  EXPECT_FALSE(m.brokenConnections.peek().count("Claude"));  // its configuration holds our token
  // A configuration that holds another token is shown for the user to repair; still nothing is
  // changed for it.
  claude_->written = "kv_other";
  m.apiClientRejected("Claude");
  runUntilIdle();
  EXPECT_TRUE(m.brokenConnections.peek().count("Claude"));
  // Read from the database again, since the second refusal must leave the record alone as well.
  EXPECT_EQ(db_->apiClients()[0].lastUsedAt, before[0].lastUsedAt);
  EXPECT_EQ(claude_->refreshes.size(), refreshes);
  // A name that has no client record here is recorded as broken all the same.
  m.apiClientRejected("Gemini");
  EXPECT_TRUE(m.brokenConnections.peek().count("Gemini"));
}

// MARK: Connection health

TEST_F(LaunchTest, ConnectionChecks) {
  struct Case {
    const char* what;
    bool keychainHasToken;
    bool configHasToken;
    // What refreshEntry answers, call by call. In the cases below 0 means the entry is intact, 1
    // that it was rewritten, 2 that it is gone and 3 that the folder cannot be reached.
    std::deque<int> statuses;
    // Decides whether a rewritten entry counts as waiting for its first use: with status 1 the
    // quiet check leaves the name out of that set and the other one puts it in.
    bool quiet;
    bool answer;
    bool broken;
    bool awaiting;
    bool newClient;
  };
  // In the case without any working token the first status 0 finds the entry, a new client is
  // issued, and the second status 1 writes its token. Hence the name awaits its first use and the
  // record has a new id.
  const Case cases[] = {
      {"intact entry and matching token", true, true, {0}, true, true, false, false, false},
      {"entry removed", true, true, {2}, true, false, true, false, false},
      {"old command rewritten, at launch", true, true, {1}, true, true, false, false, false},
      {"old command rewritten, after a refusal", true, true, {1}, false, true, false, true, false},
      {"keychain lost the token, configuration has it", false, true, {0}, true, true, false, false, false},
      {"no working token anywhere, entry exists", false, false, {0, 1}, true, true, false, true, true},
      {"no folder access", true, true, {3}, true, false, false, false, false},
      {"no token and no entry", false, false, {2}, true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = quenvale::AppDatabase::inMemory();
    secrets_ = std::make_shared<quenvale::MemorySecrets>();
    settings_ = Settings::inMemory();
    // Every case begins with the connection marked as broken, so an unmarked end shows that the
    // check cleared it.
    settings_->set("brokenAIConnections", textListValue({"Claude"}));
    claude_ = std::make_shared<FakeConnector>();
    claude_->fallbackStatus = 3;  // the launch's own check
    auto created = db_->createAPIClient("Claude", {APIScope::read, APIScope::draft});
    if (c.keychainHasToken) clientKeys().save(created.token, "Claude");
    if (c.configHasToken) claude_->written = created.token;
    model_.reset();
    AppModel& m = started();
    runUntilIdle();
    // Set only after the start has settled, or the start's own check would use up the first
    // status. Its recorded calls are dropped for the same reason.
    claude_->statuses = c.statuses;
    claude_->refreshes.clear();

    EXPECT_EQ(run(m.checkAIConnection("Claude", c.quiet)), c.answer);
    // Status 3 tells nothing about the entry, so the mark made before the start stays. That is why
    // the case without folder access expects a broken connection although its own column says
    // false.
    EXPECT_EQ(m.brokenConnections.peek().count("Claude") == 1, c.broken || (!c.answer && c.statuses.front() == 3));
    EXPECT_EQ(m.awaitingFirstUse.peek().count("Claude") == 1, c.awaiting);
    const auto clients = db_->apiClients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].id != created.client.id, c.newClient);
    // The configuration's token still matches the client, so it is copied back to the key store
    // and no new one is issued.
    if (!c.keychainHasToken && c.configHasToken) {
      EXPECT_EQ(clientKeys().secret("Claude"), created.token);
    }
    if (c.newClient) {
      EXPECT_TRUE(APIClient::isToken(*claude_->written, clients[0]));
      // The new client takes over the scopes of the one it replaces.
      EXPECT_EQ(clients[0].scopes, (std::vector<APIScope>{APIScope::read, APIScope::draft}));
    }
  }
}

// The answer is false without a look at the configuration, and the name is not marked as broken
// either: without a client there is no connection to judge.
TEST_F(LaunchTest, ANameWithoutAClientIsNotCheckedAtAll) {
  AppModel& m = started();
  runUntilIdle();
  claude_->refreshes.clear();
  EXPECT_FALSE(run(m.checkAIConnection("Claude", false)));
  EXPECT_TRUE(claude_->refreshes.empty());
  EXPECT_TRUE(m.brokenConnections.peek().empty());
}

TEST_F(LaunchTest, TheStartsCheckStoresTheTokenItIssuesOffTheMainThreadBeforeWritingIt) {
  // Neither the secret store nor the configuration holds a working token, and the entry exists.
  const auto created = db_->createAPIClient("Claude", {APIScope::read, APIScope::draft});
  // The first answer says that the entry exists, the second accepts the new token and writes it.
  claude_->statuses = {0, 1};
  settings_->set("checkInterval", -1);  // the check loop's own look at the accounts aside
  ServiceThread background;
  auto env = environment();
  env.background = background.io.get_executor();
  model_ = AppModel::create(db_, env);
  // Read before the statement counter below exists, so these reads are not charged to the start.
  model_->startRecords = readStartRecords(*db_);  // as the factory reads them
  {
    // Counts database statements made on the test's own thread, which is also the one that runs
    // the main loop.
    StatementsOnThisThread mainThread(*db_);
    // Holds the background thread until the promise is fulfilled, so whatever has happened up to
    // then was done on the main thread.
    std::promise<void> free = background.hold();
    AppModel& m = started();
    runUntilIdle();
    EXPECT_EQ(mainThread.count(), 0);
    EXPECT_EQ(secrets_->readCount(), 0) << "the secret store is asked off the main thread too";
    for (const auto& refresh : claude_->refreshes) EXPECT_FALSE(refresh.first) << "a token written before it is stored";
    EXPECT_EQ(db_->apiClients()[0].id, created.client.id);
    // The look at apiClients() just above was made by the test on this thread. The count is taken
    // after it, so that only statements of the model could raise it further.
    const int ownReads = mainThread.count();
    free.set_value();
    runUntil([&] { return m.awaitingFirstUse.peek().count("Claude") == 1; });
    EXPECT_EQ(mainThread.count(), ownReads);
  }
  AppModel& m = *model_;
  // The first call looks at the entry without a token; the second carries the new one.
  ASSERT_EQ(claude_->refreshes.size(), 2u);
  const auto clients = db_->apiClients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_NE(clients[0].id, created.client.id);
  ASSERT_TRUE(claude_->refreshes[1].first);
  EXPECT_TRUE(APIClient::isToken(*claude_->refreshes[1].first, clients[0])) << "written once stored";
  EXPECT_EQ(clientKeys().secret("Claude"), claude_->refreshes[1].first);
  EXPECT_EQ(m.apiClients.peek(), clients);
  // Work on the background thread is brought to an end before the model it reports to is released.
  drain(background);
  model_.reset();
  runUntilIdle();
}

// MARK: Client records and tokens

TEST_F(LaunchTest, AConnectorTokenIsReusedWhileTheKeychainHoldsIt) {
  auto existing = db_->createAPIClient("ChatGPT", {APIScope::read});
  clientKeys().save(existing.token, "ChatGPT");
  // A second client of the same name whose token is not in the key store. The call below must keep
  // the record that matches the stored key and remove this one.
  auto stray = db_->createAPIClient("ChatGPT", {APIScope::read});
  AppModel& m = started();
  runUntilIdle();
  m.markConnectionBroken("ChatGPT");

  auto token = run(m.connectorToken("ChatGPT", {APIScope::read, APIScope::send}));
  EXPECT_EQ(token, existing.token);
  const auto clients = db_->apiClients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].id, existing.client.id);
  // The scopes asked for replace the old ones, so a reused client gains send without a new token.
  EXPECT_EQ(clients[0].scopes, (std::vector<APIScope>{APIScope::read, APIScope::send}));
  EXPECT_FALSE(clients[0].lastUsedAt);
  EXPECT_FALSE(m.brokenConnections.peek().count("ChatGPT"));
  (void)stray;
}

TEST_F(LaunchTest, WithoutAMatchingKeyEveryClientOfTheNameIsReplacedByOne) {
  db_->createAPIClient("Claude", {APIScope::read});
  db_->createAPIClient("Claude", {APIScope::read});
  db_->createAPIClient("Cursor", {APIScope::read});
  // A key is stored, but it belongs to neither client, so both have to go and a fresh token is
  // issued.
  clientKeys().save("kv_not-the-token", "Claude");
  AppModel& m = started();
  runUntilIdle();
  auto token = run(m.connectorToken("Claude", {APIScope::read}));
  ASSERT_TRUE(token);
  int claudes = 0;
  for (const auto& client : db_->apiClients()) {
    if (client.name == "Claude") {
      ++claudes;
      EXPECT_TRUE(APIClient::isToken(*token, client));
    }
  }
  // Two records before, one after, and the loop has checked that the returned token belongs to it.
  EXPECT_EQ(claudes, 1);
  EXPECT_EQ(clientKeys().secret("Claude"), token) << "a connector's token is kept in the key store";
  // Another name's token is not kept, so each call makes a new client.
  auto first = run(m.connectorToken("Cursor", {APIScope::read}));
  auto second = run(m.connectorToken("Cursor", {APIScope::read}));
  // Differing tokens show that the second call could not reuse the first client.
  EXPECT_NE(first, second);
  EXPECT_FALSE(clientKeys().secret("Cursor"));
}

TEST_F(LaunchTest, ScopesKeepTheirDeclarationOrderAndUsedClientsLeaveTheWaitingSet) {
  // Given as send, read on purpose: the lists expected below begin with read, whatever the order
  // of creation.
  auto created = db_->createAPIClient("Claude", {APIScope::send, APIScope::read});
  settings_->set("aiAwaitingFirstUse", textListValue({"Claude", "Other"}));
  AppModel& m = started();
  runUntilIdle();
  m.setScope(APIScope::calendarRead, true, m.apiClients.peek()[0]);
  EXPECT_EQ(db_->apiClients()[0].scopes,
            (std::vector<APIScope>{APIScope::read, APIScope::send, APIScope::calendarRead}));
  // Taking away a scope the client does not have must leave the list as it was.
  m.setScope(APIScope::delete_, false, m.apiClients.peek()[0]);
  EXPECT_EQ(db_->apiClients()[0].scopes,
            (std::vector<APIScope>{APIScope::read, APIScope::send, APIScope::calendarRead}));

  EXPECT_TRUE(m.awaitingFirstUse.peek().count("Claude"));
  auto used = db_->apiClients()[0];
  used.lastUsedAt = clock_->now();
  // Written straight to the database, so the model learns of the use only through the refresh that
  // follows.
  db_->updateAPIClient(used);
  m.refreshAPIClients();
  // "Claude" has been used and leaves the set. "Other" has no client record to show a use, so it
  // stays, in memory and in the stored list.
  EXPECT_EQ(m.awaitingFirstUse.peek(), std::set<std::string>{"Other"});
  EXPECT_EQ(*settings_->textList("aiAwaitingFirstUse"), std::vector<std::string>{"Other"});
}

}  // namespace
}  // namespace kestovar::testing
