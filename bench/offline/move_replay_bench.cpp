// A move of many messages to Archive against the test Dovecot: through the offline queue's replay,
// as the application's Archive reaches the server, beside the same UID MOVE sent by a bare client.
// Start the peers first (`testing/peers/peers-up.sh DIR`, then KESTOVAR_PEERS_ENV=DIR/peers.env).
//
//   move_replay_bench [COUNT (10000)] [--user=N (151)]
//
// Pool users N and N + 1 each get an inbox of COUNT small messages, refilled every run:
//   1. user N: the inbox synced into an on-disk store, then the local move and the queued server
//      move made as the application makes them; the replay is timed until the queue is empty, and
//      the server's inbox and Archive are counted after it;
//   2. user N + 1: a bare client on the same plain listener selects the inbox and sends one UID
//      MOVE of every message to Archive, timed from the move and from its connection on (the
//      replay's time holds its session's connection, login and selection too).
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/offline/queue_replay.hpp"
#include "core/offline/server_side_actions.hpp"
#include "core/sync/tests/engine_support.hpp"

namespace {

using namespace quenvale;
using namespace quenvale::engine_testing;
using kestovar::testing::peers;
using kestovar::testing::PeerUser;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// A fresh inbox of `count` messages for the pool user.
void refill(int user, int count) {
  std::filesystem::remove_all(peers().maildirRoot / peers().pool.at(user).user);
  Maildir(user).deliverMany("", 1, count);
}

/// What the bare client found and how long its UID MOVE took.
struct RawMove {
  double seconds = 0;
  /// From the connection on: connect, log in, select, move.
  double whole = 0;
  std::int64_t inbox = 0;
};

asio::awaitable<RawMove> rawMove(std::shared_ptr<tarnwick::IMAPServer> server, PeerUser user) {
  const auto connected = Clock::now();
  co_await server->connect();
  co_await server->login(user.user, user.password);
  const std::string inbox = "INBOX";
  const std::string archive = "Archive";
  const auto selection = co_await server->selectMailbox(inbox);
  RawMove result;
  result.inbox = static_cast<std::int64_t>(selection.messageCount);
  const auto everything = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(1, result.inbox);
  const auto start = Clock::now();
  co_await server->move(everything, archive);
  result.seconds = secondsSince(start);
  result.whole = secondsSince(connected);
  co_await server->disconnect();
  co_return result;
}

/// The messages of a mailbox of the pool user, asked by a client of its own.
std::int64_t countOnServer(asio::io_context& io, int user, const std::string& folder) {
  SecondClient other(io, user);
  std::int64_t found = 0;
  other.with([&](tarnwick::IMAPServer& server) -> asio::awaitable<void> {
    const auto selection = co_await server.examineMailbox(folder);
    found = static_cast<std::int64_t>(selection.messageCount);
  });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10'000;
  int user = 151;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--user=", 7) == 0)
      user = std::atoi(argv[i] + 7);
    else
      count = std::atoi(argv[i]);
  }
  const int bare = user + 1;
  refill(user, count);
  refill(bare, count);

  const auto folder = std::filesystem::temp_directory_path() / "kestovar-move-replay-bench";
  std::filesystem::remove_all(folder);
  double replaySeconds = 0;
  std::int64_t left = -1;
  std::int64_t moved = 0;
  std::int64_t queued = 0;
  std::int64_t serverInbox = -1;
  std::int64_t serverArchive = -1;
  {
    SyncEngine::Window window;
    window.inbox = count;  // the whole inbox in the first pull
    window.bodiesPerMailbox = 0;
    Harness harness(AppDatabase::openShared(folder), window);
    const Account account = harness.addAccount(user, Extensions::qresync);
    run(harness.io, harness.engine->sync(account));
    const auto inboxId = harness.db->dbWriter().read([&](Database& reader) {
      return reader.fetchInt64("SELECT id FROM mailbox WHERE accountId = ? AND path = 'INBOX'", {*account.id})
          .value_or(0);
    });
    const auto ids = harness.db->dbWriter().read([&](Database& reader) {
      std::vector<std::int64_t> found;
      reader.forEach("SELECT id FROM messageLocation WHERE mailboxId = ? ORDER BY id", {inboxId},
                     [&](const Row& row) { found.push_back(row.int64(0)); });
      return found;
    });
    // As the application's Archive does it: server places first, the local move, the queued move.
    const auto places = harness.db->serverLocations(ids);
    moved = harness.db->move(ids, MailboxRole::archive);
    harness.db->enqueue(PendingAction::move(MailboxRole::archive), places);
    queued = static_cast<std::int64_t>(harness.db->pendingOps().size());

    const PeerUser login = peers().pool.at(user);
    CredentialSource source = [login]() -> asio::awaitable<LoginCredential> {
      co_return LoginCredential::password(login.user, login.password);
    };
    auto session = makeAccountIMAPSession(
        harness.io.get_executor(),
        IMAPSessionLogin{peers().host, peers().imapPort, MailTransportSecurity::plainText, source});
    auto actions = std::make_shared<ServerSideActions>(harness.db, [session](const Account&) { return session; });
    auto replay = QueueReplay::make(harness.io.get_executor(), {harness.db, actions, nullptr, nullptr, {}});
    const auto start = Clock::now();
    left = run(harness.io, replay->replay());
    replaySeconds = secondsSince(start);
    run(harness.io, session->close());
    serverInbox = countOnServer(harness.io, user, "INBOX");
    serverArchive = countOnServer(harness.io, user, "Archive");
  }
  std::filesystem::remove_all(folder);

  asio::io_context io;
  const auto raw = run(io, rawMove(plainServer(peers().host, peers().imapPort), peers().pool.at(bare)));

  std::printf(
      "replay of a queued move of %lld messages to Archive (%lld queued row(s)): %.3f s, %lld left queued; "
      "server inbox %lld, Archive %lld\n",
      static_cast<long long>(moved), static_cast<long long>(queued), replaySeconds, static_cast<long long>(left),
      static_cast<long long>(serverInbox), static_cast<long long>(serverArchive));
  std::printf(
      "bare client, one UID MOVE of %lld messages to Archive: %.3f s (%.3f s with connecting, logging in "
      "and selecting the inbox)\n",
      static_cast<long long>(raw.inbox), raw.seconds, raw.whole);
  std::printf("replay / bare move: %.2f (%.2f against the bare client's whole session)\n",
              raw.seconds > 0 ? replaySeconds / raw.seconds : 0.0, raw.whole > 0 ? replaySeconds / raw.whole : 0.0);
  return 0;
}
