// The queue replay over an in-memory store and a scripted set of server actions: order, waiting
// and dropping, one account never holding back another, the back-off, rows that do not decode.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/detached.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/accounts/account_errors.hpp"
#include "core/offline/queue_replay.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/http_client.hpp"
#include "core/support/logger.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"

namespace quenvale {
namespace replay_test {

// Builds a Date from Unix seconds, so that rows carry fixed times.
Date at(std::int64_t unixSeconds) { return Date(std::chrono::seconds(unixSeconds)); }

/// One call the replay made, with the location ids it carried.
struct Call {
  // The action as a short label, such as "seen+", "flagged-", "erase", "move:trash" or
  // "moveTo:42".
  std::string what;
  std::vector<std::int64_t> locations;
  bool operator==(const Call&) const = default;
};

// Plays the server side for the replay. Each override turns its arguments into a label and hands
// over to record(), which notes the call, lets `during` run and then asks `script` for the
// outcome. With neither set, every call succeeds.
class ScriptedRunner : public ServerActionRunner {
 public:
  std::vector<Call> calls;
  /// Decides the outcome of a call: nothing, or the failure to throw.
  std::function<std::exception_ptr(const Call&, const MoveDone&, const std::vector<ServerLocation>&)> script;
  /// Runs inside a call before its outcome (to start a second replay meanwhile).
  std::function<asio::awaitable<void>()> during;

  asio::awaitable<void> push(FlagChange change, std::vector<ServerLocation> locations) override {
    // Indexed by the enumerator's number, so the order here must match FlagChange::Case. A colour
    // gets no plus or minus, and value() is not asked for it.
    const char* names[] = {"seen", "flagged", "answered", "color"};
    std::string what =
        std::string(names[static_cast<int>(change.which())]) + (change.which() == FlagChange::Case::color ? ""
                                                                : change.value()                          ? "+"
                                                                                                          : "-");
    // record() takes the locations by reference. They are a parameter of this coroutine and so
    // live in its frame until the await below has finished. The null MoveDone means a script must
    // not call `done` for a flag change or an erasure.
    auto pending = record(what, locations, nullptr);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushErase(std::vector<ServerLocation> locations) override {
    auto pending = record("erase", locations, nullptr);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, MailboxRole role, MoveDone done,
                                 MoveRecord) override {
    auto pending = record("move:" + std::string(rawValue(role)), locations, done);
    co_await std::move(pending);
  }
  asio::awaitable<void> pushMove(std::vector<ServerLocation> locations, std::int64_t mailboxId, MoveDone done,
                                 MoveRecord) override {
    auto pending = record("moveTo:" + std::to_string(mailboxId), locations, done);
    co_await std::move(pending);
  }

 private:
  // `what` and `done` are taken by value because an awaitable's body starts only when it is
  // awaited, after the caller's temporaries are gone.
  asio::awaitable<void> record(std::string what, const std::vector<ServerLocation>& locations, MoveDone done) {
    Call call{std::move(what), {}};
    for (const auto& l : locations) call.locations.push_back(l.locationId);
    // Noted before the outcome is decided, so a call that fails is counted as well. The tests rely
    // on this to tell a row that was tried from one that was passed over.
    calls.push_back(call);
    if (during) co_await during();
    if (script)
      if (auto failure = script(call, done, locations)) std::rethrow_exception(failure);
  }
};

// A store in memory, the scripted runner and a clock moved by hand, wired to one QueueReplay.
// Members are initialised in the order of declaration, so `replay` has to stay last: it is built
// from the store, the runner and the io_context.
class QueueReplayTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppDatabase> store = AppDatabase::inMemory();
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  asio::io_context io;
  // The replay reads this through the last of its callbacks, so back-off is tested by adding to
  // it, without real waiting.
  std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
  // Ids of the accounts the replay asked to have synced, one entry per request, so a repeated
  // request would show as a duplicate.
  std::vector<std::int64_t> synced;
  // How often the replay announced that something changed; the tests expect one call for each full
  // replay, even over an empty queue.
  int changes = 0;
  std::shared_ptr<QueueReplay> replay =
      QueueReplay::make(io.get_executor(), {store, runner,
                                            [this](Account account) -> asio::awaitable<void> {
                                              synced.push_back(*account.id);
                                              co_return;
                                            },
                                            [this]() -> asio::awaitable<void> {
                                              ++changes;
                                              co_return;
                                            },
                                            [this] { return clock; }});

  // Inserts an account and returns the id that insertRecord has put into the record.
  std::int64_t account(const std::string& email) {
    Account a = Account::make(std::nullopt, email, std::nullopt, email, "", "127.0.0.1", 993, ConnectionSecurity::tls,
                              "127.0.0.1", 465, ConnectionSecurity::tls, AuthType::password, MailProvider::generic,
                              at(1'700'000'000), false);
    store->dbWriter().write([&](Database& db) { insertRecord(db, a); });
    return *a.id;
  }
  std::int64_t mailbox(std::int64_t accountId, const std::string& path) {
    Mailbox m = Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/", std::nullopt);
    // The same 77 that location() puts into its ServerLocation, so the stored mailbox and the
    // queued locations agree.
    m.uidValidity = 77;
    store->dbWriter().write([&](Database& db) { insertRecord(db, m); });
    return *m.id;
  }
  // Inserts a message with one location and returns that location as the queue would carry it.
  // Without a UID the row stands for a copy that exists only locally, and the returned value then
  // has UID 0. The returned path is INBOX whatever mailbox is given; the tests compare location
  // ids, not paths.
  ServerLocation location(std::int64_t accountId, std::int64_t mailboxId, std::optional<std::int64_t> uid) {
    Message message = Message::make(std::nullopt, accountId, std::nullopt, "Subject", EmailAddress("a@example.org"), {},
                                    {}, at(1'700'000'000), std::nullopt, 100, false, false);
    MessageLocation l = MessageLocation::make(std::nullopt, 0, mailboxId, uid, false, false, false, {});
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, message);
      // The location needs the id the message gets from its insertion, so the message goes first,
      // in the same write.
      l.messageId = *message.id;
      insertRecord(db, l);
    });
    return ServerLocation{*l.id, accountId, "INBOX", uid.value_or(0), 77};
  }
  // Runs one replay to its end and returns its result, the number of rows still queued.
  std::int64_t run() {
    auto result = asio::co_spawn(io, replay->replay(), asio::use_future);
    // An io_context that ran out of work stays stopped, and run() would return at once. The
    // restart lets one test replay several times.
    io.restart();
    io.run();
    // The replay has finished by now, so this does not block; an exception that left the replay is
    // rethrown here.
    return result.get();
  }
  // Row ids in the order in which the store lists them, used to see which rows are left after a
  // replay.
  std::vector<std::int64_t> queuedIds() {
    std::vector<std::int64_t> ids;
    for (const auto& op : store->pendingOps()) ids.push_back(*op.id);
    return ids;
  }
  // The row must still be queued, because the optional is dereferenced unchecked.
  std::int64_t attempts(std::int64_t id) { return store->pendingOp(id)->attempts; }
  bool locationExists(std::int64_t id) {
    return store->dbWriter().read([&](Database& db) {
      return db.fetchInt64("SELECT COUNT(*) FROM messageLocation WHERE id = ?", {id}).value_or(0) > 0;
    });
  }
  /// A failure of the connection (the kind decides, not the words).
  static std::exception_ptr connectionLost(const std::string& text) {
    return std::make_exception_ptr(tarnwick::IMAPError::connectionFailed(text));
  }
};

TEST_F(QueueReplayTest, AnEmptyQueueCallsBackOnceAndReturnsZero) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_EQ(changes, 1);
}

// Rows of accounts 1 and 2 interleaved; account 2 cannot be reached. Its first row waits and holds
// back its later rows, while account 1's rows all go through, in queue order.
TEST_F(QueueReplayTest, AnUnreachableAccountHoldsBackOnlyItsOwnRows) {
  const auto one = account("one@example.org"), two = account("two@example.org");
  const auto inboxOne = mailbox(one, "INBOX"), inboxTwo = mailbox(two, "INBOX");
  const auto a = location(one, inboxOne, 1), b = location(two, inboxTwo, 2), c = location(one, inboxOne, 3),
             d = location(two, inboxTwo, 4);
  // The queue now is a, b, c, d at positions 0 to 3: account 1 owns 0 and 2, account 2 owns 1 and
  // 3.
  store->enqueue(PendingAction::seen(true), {a});
  store->enqueue(PendingAction::flagged(true), {b});
  store->enqueue(PendingAction::erase(), {c});
  store->enqueue(PendingAction::seen(false), {d});
  const auto queued = queuedIds();
  runner->script = [&](const Call& call, const MoveDone&, const auto&) -> std::exception_ptr {
    if (call.locations.front() == b.locationId) return connectionLost("Connection reset by peer");
    return nullptr;
  };

  // Two rows are left, both of account 2: b, which failed, and d, which was not tried.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(runner->calls,
            (std::vector<Call>{{"seen+", {a.locationId}}, {"flagged+", {b.locationId}}, {"erase", {c.locationId}}}));
  EXPECT_EQ(queuedIds(), (std::vector<std::int64_t>{queued[1], queued[3]}));
  EXPECT_EQ(attempts(queued[1]), 1);
  // Being held back is not an attempt, so d keeps 0 while b has 1. Otherwise rows behind a failing
  // one would gather attempts without ever having been sent.
  EXPECT_EQ(attempts(queued[3]), 0);
  // A waiting row has not been dropped, so there is nothing to put right by a sync.
  EXPECT_TRUE(synced.empty());
  EXPECT_EQ(changes, 1);

  // Within its back-off the account is not asked again; after it, its rows go in order.
  runner->calls.clear();
  // One second short of the end of the wait. The replay still returns 2, but the runner is not
  // called and b's attempts stay at 1.
  clock += QueueReplay::firstBackoff - std::chrono::seconds(1);
  EXPECT_EQ(run(), 2);
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_EQ(attempts(queued[1]), 1);

  runner->script = nullptr;
  // Exactly firstBackoff has now passed since the failure, which is enough: the end of the wait
  // belongs to the time when a retry is allowed.
  clock += std::chrono::seconds(1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runner->calls, (std::vector<Call>{{"flagged+", {b.locationId}}, {"seen-", {d.locationId}}}));
}

TEST_F(QueueReplayTest, TheBackOffDoublesUpToItsLongest) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX");
  store->enqueue(PendingAction::seen(true), {location(one, inbox, 1)});
  // A missing password counts as a passing failure, so the row stays queued and the wait grows
  // with each attempt.
  runner->script = [](const Call&, const MoveDone&, const auto&) {
    return std::make_exception_ptr(SyncError::missingPassword("one@example.org"));
  };
  run();  // the first failure
  std::vector<std::chrono::seconds> waits;
  // Each pass moves the clock in steps of five seconds, replaying after each, until the runner is
  // called again. The time added is the length of that wait. The comparisons below are exact, so
  // the first and the longest back-off must be multiples of five seconds.
  for (int pass = 0; pass < 8; ++pass) {
    const auto before = runner->calls.size();
    std::chrono::seconds waited{0};
    while (runner->calls.size() == before) {
      clock += std::chrono::seconds(5);
      waited += std::chrono::seconds(5);
      run();
    }
    waits.push_back(waited);
  }
  // One failure before the loop and one in each of its eight passes. Replays inside a wait add no
  // attempts.
  EXPECT_EQ(store->pendingOps().front().attempts, 9);
  EXPECT_EQ(waits.front(), QueueReplay::firstBackoff);
  EXPECT_EQ(waits[1], 2 * QueueReplay::firstBackoff);
  // With doubling, the eighth wait would be 128 times the first; it equals the longest back-off
  // instead, so the cap has been reached by then.
  EXPECT_EQ(waits.back(), QueueReplay::longestBackoff);
}

// Failures that are dropped: their local-only effects are undone and the account is synced once,
// however many of its rows were dropped; later rows of the same account still run.
TEST_F(QueueReplayTest, DroppedRowsAreUndoneAndTheirAccountSyncedOnce) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX"), archive = mailbox(one, "Archive");
  const auto a = location(one, inbox, 1);
  // No UID: this is the copy a local move puts in the target mailbox before the server has been
  // told.
  const auto localOnly = location(one, archive, std::nullopt);
  auto b = location(one, inbox, 2);
  store->enqueue(PendingAction::moveToMailbox(archive), {a});
  store->enqueue(PendingAction::erase(), {b});
  store->enqueue(PendingAction::seen(true), {b});
  // The local-only copy goes with the dropped move (written straight, as a local move writes it).
  PendingOp move = store->pendingOps().front();
  move.payload.locations.push_back(localOnly);
  store->dbWriter().write([&](Database& db) { updateRecord(db, move); });
  // Both failures here mean that the row must not simply be repeated: the move may already have
  // happened, and the erasure's UIDs may name other messages by now. The third call succeeds,
  // which shows that a dropped row does not hold back its account as a waiting one does.
  runner->script = [&](const Call& call, const MoveDone&, const auto&) -> std::exception_ptr {
    if (call.what == "moveTo:" + std::to_string(archive))
      return std::make_exception_ptr(MoveUncertain("Connection lost while moving"));
    if (call.what == "erase") return std::make_exception_ptr(UIDsChanged());
    return nullptr;
  };

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runner->calls.size(), 3u);
  // Undoing the dropped move deletes the copy without a UID. Location a has a UID and is kept,
  // although the same row names it.
  EXPECT_FALSE(locationExists(localOnly.locationId));
  EXPECT_TRUE(locationExists(a.locationId));
  // Two rows were dropped, the move and the erasure, but the account appears once.
  EXPECT_EQ(synced, std::vector<std::int64_t>{one});
  EXPECT_EQ(changes, 1);
}

// A move that finished its first mailbox group and then met a passing failure: the next replay
// moves only what is left.
TEST_F(QueueReplayTest, APartlyFinishedMoveResumesWithTheLocationsLeft) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX");
  const auto a = location(one, inbox, 1), b = location(one, inbox, 2);
  store->enqueue(PendingAction::move(MailboxRole::trash), {a, b});
  // Reports the first location as moved and then fails. The replay has to take it out of the
  // stored row when `done` is called; if it waited for the whole move, the next attempt would move
  // it a second time.
  runner->script = [&](const Call&, const MoveDone& done, const std::vector<ServerLocation>& locations) {
    done({locations.front()});
    return connectionLost("The operation timed out");
  };
  // The row still counts as one, though it now holds b alone.
  EXPECT_EQ(run(), 1);
  runner->script = nullptr;
  // No wait is longer than this, so the row is due again whatever its number of attempts.
  clock += QueueReplay::longestBackoff;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runner->calls.back(), (Call{"move:trash", {b.locationId}}));
}

TEST_F(QueueReplayTest, ARowThatDoesNotDecodeIsSetAsideAndTheOthersRun) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX");
  store->enqueue(PendingAction::seen(true), {location(one, inbox, 1)});
  // The UPDATE has no WHERE clause and hits every row in the table. It has to come before the
  // second enqueue, or both rows would be undecodable.
  store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE pendingOp SET payload = '{\"action\":{\"teleport\":{}}}'"); });
  store->enqueue(PendingAction::flagged(true), {location(one, inbox, 2)});
  // Static, so that the sink's lambda can use them without capturing. The mutex guards against log
  // lines written from another thread.
  static std::vector<std::string> logged;
  static std::mutex lock;
  Logger::setSink([](LogLevel, const std::string&, const std::string& category, const std::string& message) {
    std::lock_guard guard(lock);
    if (category == "queue") logged.push_back(message);
  });
  EXPECT_EQ(run(), 0) << "a row set aside is no queued work";
  // The sink is shared by the whole process, so it is taken away again before the next test logs.
  Logger::setSink(nullptr);
  EXPECT_EQ(runner->calls.size(), 1u);
  EXPECT_EQ(runner->calls.front().what, "flagged+");
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.front().find("set aside"), std::string::npos);
}

// Rows that cannot be decoded, between rows that can: the good rows replay in order, the count
// reaches 0 and stays there, and every bad row stays in the table, named by id in a log line.
TEST_F(QueueReplayTest, RowsThatDoNotDecodeAreKeptButNotCounted) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX");
  // A valid list of locations, so that a bad row built with it fails by its action alone.
  const std::string somewhere =
      "[{\"accountId\":" + std::to_string(one) + ",\"locationId\":1,\"mailboxPath\":\"INBOX\",\"uid\":1}]";
  struct BadRow {
    const char* what;
    std::string kind;
    // An SQLValue and not a string, because one case stores an integer where text is expected.
    SQLValue payload;
  };
  const std::vector<BadRow> bad = {
      {"cut short", "seen", std::string("{\"action\":{\"seen\":")},
      {"empty", "seen", std::string("")},
      {"JSON null", "seen", std::string("null")},
      {"not text", "seen", std::int64_t{42}},
      {"an action of a newer version", "snooze",
       "{\"action\":{\"snooze\":{\"_0\":3600}},\"locations\":" + somewhere + "}"},
      {"no locations", "seen", std::string("{\"action\":{\"seen\":{\"_0\":true}}}")},
      {"a role outside the known ones", "move",
       "{\"action\":{\"move\":{\"_0\":\"closet\"}},\"locations\":" + somewhere + "}"},
      {"a colour outside 0 to 6", "flagColor",
       "{\"action\":{\"flagColor\":{\"_0\":7}},\"locations\":" + somewhere + "}"},
      {"a flag that is no Boolean", "seen", "{\"action\":{\"seen\":{\"_0\":\"yes\"}},\"locations\":[]}"},
  };
  std::vector<std::int64_t> goodIds, badIds;
  std::vector<Call> expected;
  // Queues one decodable row and notes both its id and the call it should lead to. Calling it in
  // queue order makes `expected` the complete list of calls.
  const auto enqueueGood = [&](std::int64_t uid) {
    const ServerLocation l = location(one, inbox, uid);
    store->enqueue(PendingAction::seen(true), {l});
    // The row just queued is the last one listed.
    goodIds.push_back(store->pendingOps().back().id.value());
    expected.push_back({"seen+", {l.locationId}});
  };
  // One good row goes before the bad ones and one after each, so nine bad rows lie between ten
  // good ones, with UIDs 1 to 10. A replay that stopped at any bad row would miss the good ones
  // behind it.
  enqueueGood(1);
  for (const BadRow& row : bad) {
    store->dbWriter().write([&](Database& db) {
      // Written by SQL, since enqueue takes a PendingAction and could not produce these payloads.
      db.execute("INSERT INTO pendingOp (accountId, kind, payload, createdAt) VALUES (?, ?, ?, ?)",
                 {one, row.kind, row.payload, std::string("2024-01-01 00:00:00.000")});
      // Read in the same write as the insertion, so the highest id is that of the row just added.
      badIds.push_back(db.fetchInt64("SELECT MAX(id) FROM pendingOp").value());
    });
    enqueueGood(static_cast<std::int64_t>(badIds.size()) + 1);
  }
  // The kind column only names the action for log lines: an unknown one does not stop a row
  // whose payload decodes.
  store->dbWriter().write(
      [&](Database& db) { db.execute("UPDATE pendingOp SET kind = 'snooze' WHERE id = ?", {goodIds.back()}); });
  // The count leaves out undecodable rows even before a replay has met them: 10 here, not 19.
  EXPECT_EQ(store->pendingOpCount(), static_cast<std::int64_t>(goodIds.size()));

  static std::vector<std::string> logged;
  static std::mutex lock;
  Logger::setSink([](LogLevel, const std::string&, const std::string& category, const std::string& message) {
    std::lock_guard guard(lock);
    if (category == "queue") logged.push_back(message);
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(runner->calls, expected);
  runner->calls.clear();
  EXPECT_EQ(run(), 0) << "a second replay finds nothing to do";
  EXPECT_TRUE(runner->calls.empty());
  Logger::setSink(nullptr);

  EXPECT_EQ(store->pendingOpCount(), 0);
  // pendingOpCount() passes over the rows set aside, so the table itself is counted. If the query
  // gave no value, -1 would fail the comparison.
  const std::int64_t kept =
      store->dbWriter().read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM pendingOp").value_or(-1); });
  EXPECT_EQ(kept, static_cast<std::int64_t>(bad.size())) << "nothing set aside is deleted";
  EXPECT_TRUE(synced.empty()) << "no row was dropped";
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i].what);
    // The id is searched for with the words on both sides of it, so that a line about row 12 does
    // not pass for row 2.
    const std::string id = std::to_string(badIds[i]);
    // Released at the end of each round. It must not be held past the loop, because the same
    // thread locks the mutex again below and std::mutex is not recursive.
    std::lock_guard guard(lock);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
      return line.find("Queued change " + id + " set aside") != std::string::npos;
    }));
  }
  // What the rows hold (mailbox names, the decoder's quote of the text) stays out of the log.
  std::lock_guard guard(lock);
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("INBOX"), std::string::npos) << line;
    EXPECT_EQ(line.find("closet"), std::string::npos) << line;
  }
}

// The inner call comes while the first row is still being worked on, so it counts both rows and
// returns 2 without touching the runner. It does not announce a change either: `changes` stays at
// the outer replay's 1. Without this guard a second replay could send the row in progress again.
TEST_F(QueueReplayTest, ASecondCallDuringAReplayReturnsTheCountAtOnce) {
  const auto one = account("one@example.org");
  const auto inbox = mailbox(one, "INBOX");
  store->enqueue(PendingAction::seen(true), {location(one, inbox, 1)});
  store->enqueue(PendingAction::seen(true), {location(one, inbox, 2)});
  std::vector<std::int64_t> inner;
  runner->during = [&]() -> asio::awaitable<void> {
    runner->during = nullptr;
    inner.push_back(co_await replay->replay());
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(inner, std::vector<std::int64_t>{2});
  EXPECT_EQ(changes, 1);
}

// Passing failures keep a row queued, lasting ones drop it. The type and its kind or code decide:
// a runtime_error saying "Connection reset" is lasting, while a system_error with
// connection_refused is passing.
TEST(QueueReplayTransient, PassingAndLastingFailures) {
  struct Case {
    std::exception_ptr failure;
    bool transient;
  };
  using tarnwick::IMAPError;
  using tarnwick::net::ChannelError;
  // The mailbox names in the selectFailed cases contain pieces such as "Closed", "Host" and "eof",
  // which a search for words of connection trouble would hit. A system_error is judged by its
  // code: host_not_found and operation_aborted are passing, no_such_file_or_directory is not.
  const Case cases[] = {
      // The connection failed: by kind.
      {std::make_exception_ptr(IMAPError::connectionFailed("Connection closed before command completed")), true},
      {std::make_exception_ptr(IMAPError::connectionFailed("Server terminated connection: shutting down")), true},
      {std::make_exception_ptr(IMAPError::timeout()), true},
      {std::make_exception_ptr(ChannelError(ChannelError::Kind::connectFailed, "refused")), true},
      {std::make_exception_ptr(ChannelError(ChannelError::Kind::ioError, "reset")), true},
      {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused))), true},
      {std::make_exception_ptr(std::system_error(asio::error::host_not_found)), true},
      // The server answered: whatever the folder is called, the text decides nothing.
      {std::make_exception_ptr(IMAPError::selectFailed("Select failed: NO Mailbox doesn't exist: Closed deals")),
       false},
      {std::make_exception_ptr(IMAPError::selectFailed("Select failed: NO Mailbox doesn't exist: Hosting")), false},
      {std::make_exception_ptr(IMAPError::selectFailed("Select failed: NO Mailbox doesn't exist: Geoffrey")), false},
      {std::make_exception_ptr(IMAPError::commandFailed("NO network channel dns timeout unreachable")), false},
      {std::make_exception_ptr(std::runtime_error("Connection reset")), false},
      {std::make_exception_ptr(std::runtime_error("unexpected EOF")), false},
      {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory))), false},
      {std::make_exception_ptr(SyncError::missingPassword("a@example.org")), true},
      {std::make_exception_ptr(SyncError::missingAccount()), false},
      {std::make_exception_ptr(HTTPError(HTTPError::Kind::badURL, "bad")), true},
      {std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), true},
      {std::make_exception_ptr(UIDsChanged()), false},
      {std::make_exception_ptr(std::runtime_error("NO [NONEXISTENT] Mailbox doesn't exist")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(QueueReplay::isTransient(c.failure), c.transient);
}

// The colour is spread over three keywords read as bits: green is bits 0 and 1, so 3, and gray is
// bits 1 and 2, so 6, the number the queue stores for it. Red sets none.
TEST(ServerActionValues, ColourKeywordsAndTheTextOfAnUncertainMove) {
  struct Case {
    FlagColor color;
    std::vector<std::string> set;
    std::vector<std::string> cleared;
  };
  // The keywords to clear matter as much as those to set: orange with a left-over bit 1 would read
  // as green. For each colour the two lists together hold all three keywords.
  const std::string b0 = "$MailFlagBit0", b1 = "$MailFlagBit1", b2 = "$MailFlagBit2";
  const Case cases[] = {
      {FlagColor::red, {}, {b0, b1, b2}}, {FlagColor::orange, {b0}, {b1, b2}}, {FlagColor::yellow, {b1}, {b0, b2}},
      {FlagColor::green, {b0, b1}, {b2}}, {FlagColor::blue, {b2}, {b0, b1}},   {FlagColor::purple, {b0, b2}, {b1}},
      {FlagColor::gray, {b1, b2}, {b0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorKeywords(c.color), c.set);
    EXPECT_EQ(otherColorKeywords(c.color), c.cleared);
  }
  // Fifty characters over the limit of the message, which quotes the first 200; underlying() still
  // returns all 250.
  const std::string underlying(250, 'x');
  EXPECT_EQ(std::string(MoveUncertain(underlying).what()),
            "The server may have moved the messages (" + std::string(200, 'x') + ")");
  EXPECT_EQ(MoveUncertain(underlying).underlying(), underlying);
}

// Each kind of rule action tested here becomes the queue's action of the same meaning, with its
// value carried over unchanged.
TEST(QueueReplaySeam, TheRulesActionsAreQueuedAsTheQueueStoresThem) {
  EXPECT_EQ(QueueReplay::pendingAction({ServerAction::Seen{true}}), PendingAction::seen(true));
  EXPECT_EQ(QueueReplay::pendingAction({ServerAction::Flagged{false}}), PendingAction::flagged(false));
  EXPECT_EQ(QueueReplay::pendingAction({ServerAction::Move{MailboxRole::junk}}),
            PendingAction::move(MailboxRole::junk));
  EXPECT_EQ(QueueReplay::pendingAction({ServerAction::FlagColorChange{FlagColor::blue}}),
            PendingAction::flagColor(FlagColor::blue));
  EXPECT_EQ(QueueReplay::pendingAction({ServerAction::MoveToMailbox{9}}), PendingAction::moveToMailbox(9));
}

}  // namespace replay_test
}  // namespace quenvale

namespace quenvale {
namespace replay_test {

// A process killed in the middle of a replay leaves the queue as it was before the row it was
// working on: after a restart the finished rows are not done again and nothing is lost.
TEST(QueueReplayRestart, AKilledReplayResumesWithNothingLostAndNothingDoneTwice) {
  // The process id in the name keeps test runs at the same time apart; a folder left by an earlier
  // process with the same id is removed first.
  const auto folder = std::filesystem::temp_directory_path() / ("replay-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::vector<std::int64_t> locations;
  {
    // This store lives in a block of its own, so the pointer held here is gone before the fork and
    // the child opens the folder itself.
    auto store = AppDatabase::openShared(folder);
    Account a = Account::make(std::nullopt, "one@example.org", std::nullopt, "one@example.org", "", "127.0.0.1", 993,
                              ConnectionSecurity::tls, "127.0.0.1", 465, ConnectionSecurity::tls, AuthType::password,
                              MailProvider::generic, at(1'700'000'000), false);
    Mailbox m = Mailbox::make(std::nullopt, 0, "INBOX");
    store->dbWriter().write([&](Database& db) {
      insertRecord(db, a);
      // The mailbox was made with account id 0, because the real id is known only once the account
      // has been inserted.
      m.accountId = *a.id;
      insertRecord(db, m);
    });
    for (std::int64_t uid = 1; uid <= 3; ++uid) {
      // No message or location rows stand behind these ids. For a flag change the payload is
      // enough, and the ids 1 to 3 serve to recognise the calls.
      ServerLocation place{uid, *a.id, "INBOX", uid, 77};
      store->enqueue(PendingAction::seen(true), {place});
      locations.push_back(uid);
    }
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework, or it would go on running tests as a second
  // process. It ends by the signal or, if that does not come, by _exit(0), which the parent's
  // WIFSIGNALED check then reports.
  if (child == 0) {
    // The child replays and is killed while the server works on the second row.
    auto store = AppDatabase::openShared(folder);
    auto runner = std::make_shared<ScriptedRunner>();
    runner->script = [](const Call& call, const MoveDone&, const auto&) -> std::exception_ptr {
      // SIGKILL cannot be caught, so no destructor or clean-up runs, as in a real crash. At this
      // point row 1 is finished and row 2 has been handed to the runner without an outcome.
      if (call.locations.front() == 2) ::kill(::getpid(), SIGKILL);
      return nullptr;
    };
    asio::io_context io;
    // The three null members are the account sync, the change notice and the clock that the
    // fixture supplies; the replay has to work without them.
    auto replay = QueueReplay::make(io.get_executor(), {store, runner, nullptr, nullptr, nullptr});
    asio::co_spawn(io, replay->replay(), asio::detached);
    io.run();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked first because WTERMSIG has a meaning only for a process ended by a signal.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  auto store = AppDatabase::openShared(folder);
  auto runner = std::make_shared<ScriptedRunner>();
  asio::io_context io;
  auto replay = QueueReplay::make(io.get_executor(), {store, runner, nullptr, nullptr, nullptr});
  auto result = asio::co_spawn(io, replay->replay(), asio::use_future);
  io.run();
  EXPECT_EQ(result.get(), 0);
  // Row 1 is missing, so its removal had reached the disk before row 2 began. Row 2 is sent again
  // because its outcome was not recorded, which does no harm for setting a flag, and row 3 follows
  // in order.
  EXPECT_EQ(runner->calls, (std::vector<Call>{{"seen+", {2}}, {"seen+", {3}}}));
  std::filesystem::remove_all(folder);
}

}  // namespace replay_test
}  // namespace quenvale
