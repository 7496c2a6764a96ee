/*
 * Checks against a Dovecot server that older mail is fetched in batches from the newest message
 * down, until a mailbox is marked done. Each test fills a new folder, calls backfill() repeatedly
 * and compares the stored UIDs after each call. Later tests look at what is kept between calls:
 * the selected folder, the search result, the growing batch size and the batch fetched ahead.
 * Those live in the host object, so the calls of a sequence must share one host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "core/sync/engine_backfill.hpp"
#include "core/sync/tests/dovecot_host.hpp"

namespace quenvale {
namespace backfill_dovecot_test {

using sync_testing::DovecotHost;
using sync_testing::uniqueName;

TEST(BackfillDovecotTest, OlderMailArrivesBatchByBatchNewestFirst) {
  DovecotHost host(96);
  const std::string folder = uniqueName("History");
  host.createFolder(folder);
  for (int i = 1; i <= 12; ++i) host.append(folder, sync_testing::message(uniqueName("old" + std::to_string(i))));
  const std::int64_t mailbox = host.storedMailbox(folder);
  const auto stored = [&] {
    return host.db->dbWriter().read([&](Database& d) {
      return d.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? ORDER BY uid", {mailbox});
    });
  };

  struct Step {
    std::vector<std::int64_t> uids;
    bool done;
  };
  // With 12 messages and batches of 5 the calls store UIDs 8 to 12, 3 to 7 and then the remaining
  // 1 and 2. The mailbox is done in the call that reaches the oldest message; no empty call is
  // needed to find that out.
  const std::vector<Step> steps{
      {{8, 9, 10, 11, 12}, false},
      {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(host.run(backfill(host, host.account, 5)));
    EXPECT_EQ(stored(), step.uids);
    EXPECT_EQ(host.db->backfillDone(mailbox), step.done);
  }
  EXPECT_EQ(host.db->downloadProgress(), (DownloadProgress{12, 12, 0}));
  // One change per call that stored something, not one per message.
  EXPECT_EQ(host.changes, 3);
  // Nothing left: no server contact, no change.
  EXPECT_FALSE(host.run(backfill(host, host.account, 5)));
  EXPECT_EQ(host.changes, 3);
}

TEST(BackfillDovecotTest, AMailboxKnownDownToItsFirstMessageIsClosedAtOnce) {
  DovecotHost host(96);
  const std::string folder = uniqueName("Known");
  host.createFolder(folder);
  for (int i = 1; i <= 3; ++i) host.append(folder, sync_testing::message(uniqueName("known")));
  const std::int64_t mailbox = host.storedMailbox(folder);
  // Stores the three headers beforehand, so backfill() has nothing to fetch. It still returns
  // true, because marking the mailbox as done is a result in itself.
  host.pullHeaders(folder, mailbox);
  EXPECT_TRUE(host.run(backfill(host, host.account, 500)));
  EXPECT_TRUE(host.db->backfillDone(mailbox));
  EXPECT_EQ(host.db->downloadProgress(), (DownloadProgress{3, 3, 0}));
  Account demo = host.account;
  demo.isDemo = true;
  EXPECT_FALSE(host.run(backfill(host, demo, 500)));
}

/// Counts the SELECT and UID SEARCH commands a server object sends.
struct SelectCounter : tarnwick::LogHandler {
  // Counts outgoing traffic alone, since a server's reply may repeat a command's name. The spaces
  // around the command keep it apart from longer words: a tag stands before it and its arguments
  // follow.
  void write(const std::string& label, tarnwick::LogLevel, std::string_view message) override {
    if (label.find("IMAP_OUT") == std::string::npos) return;
    if (message.find(" SELECT ") != std::string_view::npos) ++selects;
    if (message.find(" UID SEARCH ") != std::string_view::npos) ++searches;
  }
  // Atomic, so that reading a count while another thread logs would be no data race.
  std::atomic<int> selects{0};
  std::atomic<int> searches{0};
};

// Batches leave the folder selected for the next one: no SELECT while nothing else was selected,
// and the server's count follows what a second client appends and expunges meanwhile. One search
// serves every batch of the folder.
TEST(BackfillDovecotTest, BatchesKeepTheFolderSelectedAndItsCountCurrent) {
  DovecotHost host(104);
  // A second client on the same account: it sees the folder that the first one creates, but has a
  // connection and a selected folder of its own.
  DovecotHost other(104);
  auto counter = std::make_shared<SelectCounter>();
  // The captures live in the closure and not in the coroutine's frame, so the closure must exist
  // until a login that awaits it has finished. The user is copied in for the same reason.
  CredentialSource source = [user = host.user]() -> asio::awaitable<LoginCredential> {
    co_return LoginCredential::password(user.user, user.password);
  };
  // Replaces the host's session by one whose server objects log their traffic to the counter. The
  // counter is shared, so the counts run on if the session makes more than one server object.
  host.imap = AccountIMAPSession::make(
      host.io.get_executor(),
      IMAPSessionLogin{sync_testing::peers().host, sync_testing::peers().imapsPort, MailTransportSecurity::implicitTLS,
                       source},
      [counter](const IMAPServerSettings& settings) {
        tarnwick::IMAPServerEnvironment environment;
        // Full certificate verification stays on, so the test server's own authority has to be
        // named as a trust anchor.
        environment.trustAnchorsFile = sync_testing::peers().caFile;
        environment.logHandler = counter;
        environment.wireLogLevel = tarnwick::LogLevel::trace;
        return std::make_shared<tarnwick::IMAPServer>(
            settings.host, static_cast<int>(settings.port), settings.security,
            tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
            tarnwick::IMAPServer::defaultResponseBufferLimit, tarnwick::IMAPParserLimits{}, environment);
      });
  const std::string folder = uniqueName("Kept");
  const std::string elsewhere = uniqueName("Elsewhere");
  host.createFolder(folder);
  host.createFolder(elsewhere);
  for (int i = 1; i <= 10; ++i) host.append(folder, sync_testing::message(uniqueName("kept" + std::to_string(i))));
  const std::int64_t mailbox = host.storedMailbox(folder);
  const auto stored = [&] {
    return host.db->dbWriter().read([&](Database& d) {
      return d.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? ORDER BY uid", {mailbox});
    });
  };
  const auto serverCount = [&] {
    return host.db->dbWriter().read(
        [&](Database& d) { return d.fetchInt64("SELECT serverCount FROM mailbox WHERE id = ?", {mailbox}); });
  };
  const auto expungeOnServer = [&](std::int64_t uid) {
    other.onServer([folder, uid](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
      // The order is set by IMAP: flags and expunging apply to the selected mailbox, and EXPUNGE
      // removes the messages that carry the deleted flag.
      co_await server.selectMailbox(folder);
      const std::vector<tarnwick::Flag> deleted{tarnwick::Flag::deleted};
      const auto one = tarnwick::MessageIdentifierSet<tarnwick::UID>(tarnwick::UID::fromInteger(uid));
      co_await server.store(deleted, one, tarnwick::StoreData::StoreType::add);
      co_await server.expunge();
    });
  };

  struct Step {
    const char* between;
    std::function<void()> act;
    std::vector<std::int64_t> uids;
    std::int64_t serverCount;
    int selects;
    int searches;
    bool done;
  };
  // Batches of 3 out of 10 messages. The two late messages raise the server's count to 12 but not
  // the stored UIDs, because backfill works downwards from the lowest one stored. Expunging UID 1
  // then lowers the count to 11 and leaves nothing older, so the mailbox is done without a new
  // search.
  const std::vector<Step> steps{
      {"nothing", [] {}, {8, 9, 10}, 10, 0, 1, false},
      {"another folder selected", [&] { host.select(elsewhere); }, {5, 6, 7, 8, 9, 10}, 10, 1, 0, false},
      {"two messages appended by another client",
       [&] {
         for (int i = 0; i < 2; ++i) other.append(folder, sync_testing::message(uniqueName("late")));
       },
       {2, 3, 4, 5, 6, 7, 8, 9, 10},
       12,
       0,
       0,
       false},
      {"the oldest message expunged by another client",
       [&] { expungeOnServer(1); },
       {2, 3, 4, 5, 6, 7, 8, 9, 10},
       11,
       0,
       0,
       true},
  };
  for (const auto& step : steps) {
    // Each batch as fetched in its own call (the one fetched ahead predates the change).
    if (host.ahead) host.ahead->found.reset();
    step.act();
    // Taken after act(), so that a SELECT sent by the step itself is not counted as the batch's.
    const int selects = counter->selects;
    const int searches = counter->searches;
    EXPECT_TRUE(host.run(backfill(host, host.account, 3))) << step.between;
    EXPECT_EQ(counter->selects - selects, step.selects) << step.between;
    EXPECT_EQ(counter->searches - searches, step.searches) << step.between;
    EXPECT_EQ(stored(), step.uids) << step.between;
    EXPECT_EQ(serverCount(), step.serverCount) << step.between;
    EXPECT_EQ(host.db->backfillDone(mailbox), step.done) << step.between;
  }
}

// A run of calls takes a small first batch and twice as many each call after it, up to what the
// caller asks for; a call asking for fewer than the batch fetched ahead fetches its own. Each
// call stores exactly the newest messages not yet stored: none twice, none skipped.
TEST(BackfillDovecotTest, BatchesGrowFromTheFirstToTheCallersWithoutLosingOrRepeatingAMessage) {
  struct Call {
    std::int64_t batch;
    std::int64_t stored;  ///< the messages stored once the call is done
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
  };
  // The first row grows by 2, 4 and 8, and then the 6 that are left. In the second, the call for 3
  // adds 3 and growth starts over from there: the next calls add 3, 6 and the last 2.
  const std::vector<Case> cases{
      {"doubling up to the caller's batch", {{8, 2}, {8, 6}, {8, 14}, {8, 20}}},
      {"the caller asking for fewer, then more again", {{8, 2}, {8, 6}, {3, 9}, {8, 12}, {8, 18}, {8, 20}}},
  };
  constexpr std::int64_t count = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotHost host(260);
    const std::string folder = uniqueName("Growing");
    host.createFolder(folder);
    for (int i = 1; i <= count; ++i) host.append(folder, sync_testing::message(uniqueName("grow" + std::to_string(i))));
    const std::int64_t mailbox = host.storedMailbox(folder);
    for (std::size_t k = 0; k < c.calls.size(); ++k) {
      const Call& call = c.calls[k];
      EXPECT_TRUE(host.run(backfill(host, host.account, call.batch, 2))) << "call " << k;
      std::vector<std::int64_t> newest;
      // The newest messages have the highest UIDs: with 6 of 20 stored, these are 15 to 20.
      for (std::int64_t uid = count - call.stored + 1; uid <= count; ++uid) newest.push_back(uid);
      // Locations and messages are compared separately, since a message stored twice would raise
      // the second number without showing among the UIDs.
      const auto [uids, messages] = host.db->dbWriter().read([&](Database& d) {
        return std::pair{d.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? ORDER BY uid", {mailbox}),
                         d.fetchInt64("SELECT COUNT(*) FROM message").value_or(0)};
      });
      EXPECT_EQ(uids, newest) << "call " << k;
      EXPECT_EQ(messages, call.stored) << "call " << k;
      EXPECT_EQ(host.db->backfillDone(mailbox), k + 1 == c.calls.size()) << "call " << k;
    }
    EXPECT_FALSE(host.run(backfill(host, host.account, 8, 2)));
  }
}

// Each call fetches the next batch while it stores its own; the next call takes that batch only
// while the store's lowest UID is still the one it was chosen below.
TEST(BackfillDovecotTest, TheNextBatchIsFetchedAheadAndDroppedOnceTheStoreMovedOn) {
  DovecotHost host(105);
  const std::string folder = uniqueName("Ahead");
  host.createFolder(folder);
  for (int i = 1; i <= 12; ++i) host.append(folder, sync_testing::message(uniqueName("ahead" + std::to_string(i))));
  const std::int64_t mailbox = host.storedMailbox(folder);
  // An empty list stands for both cases, no state kept for fetching ahead and a state without a
  // batch. The UIDs are sorted so that the order of the headers does not matter.
  const auto aheadUIDs = [&] {
    std::vector<std::int64_t> uids;
    if (host.ahead && host.ahead->found)
      for (const auto& header : host.ahead->found->headers) uids.push_back(header.uid);
    std::sort(uids.begin(), uids.end());
    return uids;
  };
  const auto stored = [&] {
    return host.db->dbWriter().read([&](Database& d) {
      return d.fetchInt64s("SELECT uid FROM messageLocation WHERE mailboxId = ? ORDER BY uid", {mailbox});
    });
  };

  // The call stores 10 to 12 and leaves 7 to 9 waiting. The next call takes those and leaves 4 to
  // 6, which shows that the batch ahead moves on with each call.
  EXPECT_TRUE(host.run(backfill(host, host.account, 3)));
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(aheadUIDs(), (std::vector<std::int64_t>{7, 8, 9}));
  EXPECT_TRUE(host.run(backfill(host, host.account, 3)));
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(aheadUIDs(), (std::vector<std::int64_t>{4, 5, 6}));

  // A pull stores everything meanwhile: the batch fetched ahead is not the next one any more.
  host.pullHeaders(folder, mailbox);
  // The waiting batch was chosen below UID 7, but after the pull the lowest stored UID is 1. The
  // call must drop that batch, find nothing older and close the mailbox.
  EXPECT_TRUE(host.run(backfill(host, host.account, 3)));
  EXPECT_EQ(stored().size(), 12u);
  EXPECT_TRUE(host.db->backfillDone(mailbox));
  // Once the mailbox is done there is no next batch, so the state for fetching ahead is released.
  EXPECT_EQ(host.ahead, nullptr);
  EXPECT_EQ(host.db->downloadProgress(), (DownloadProgress{12, 12, 0}));
}

}  // namespace backfill_dovecot_test
}  // namespace quenvale
