// The mailbox pull against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file). Usage: sync_pull_bench [COUNT]
//   1. a pass that finds COUNT new messages in an inbox it synced before (one message then): the
//      new headers in batches, stored with threading and the full-text index into an on-disk
//      store: seconds and messages/s;
//   2. the same headers fetched by a bare server object in the same batches, nothing stored:
//      seconds and messages/s, and what share of the pass that is. It runs first, so Dovecot's
//      indexing of the freshly written files is counted there (as an upper bound of the fetch).
// The mailbox is refilled for every run (a fresh pool user's Maildir is written first).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/sync/tests/engine_support.hpp"

namespace {

using namespace quenvale;
using namespace quenvale::engine_testing;
using Clock = std::chrono::steady_clock;

asio::awaitable<std::int64_t> rawFetch(std::shared_ptr<tarnwick::IMAPServer> server, std::string user,
                                       std::string password, std::int64_t last) {
  co_await server->connect();
  co_await server->login(user, password);
  const std::string inbox = "INBOX";
  co_await server->selectMailbox(inbox);
  std::int64_t fetched = 0;
  const std::optional<std::vector<std::string>> fields = mailbox_pull::headerFieldList();
  for (std::int64_t first = 2; first <= last; first += mailbox_pull::newHeaderBatch) {
    const auto set = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(
        first, std::min(last, first + mailbox_pull::newHeaderBatch - 1));
    const auto infos = co_await server->fetchMessageInfosBulk(set, SyncConversions::headerFetchOptions, fields);
    fetched += static_cast<std::int64_t>(infos.size());
  }
  co_await server->disconnect();
  co_return fetched;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int user = 77;
  const auto& peer = peers().pool.at(user);
  const auto maildir = peers().maildirRoot / peer.user;
  std::filesystem::remove_all(maildir);  // a fresh mailbox each run (Dovecot rebuilds its indexes)
  const auto folder = std::filesystem::temp_directory_path() / "kestovar-sync-pull-bench";
  std::filesystem::remove_all(folder);

  Maildir mail(user);
  mail.deliver("", 1);
  Harness harness(AppDatabase::openShared(folder));
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  mail.deliverMany("", 2, count + 1);

  // The bare fetch first: Dovecot indexes the new files on their first reading, which is then
  // not counted against the pass.
  const auto rawStarted = Clock::now();
  const std::int64_t fetched =
      run(harness.io, rawFetch(plainServer(peers().host, peers().imapPort), peer.user, peer.password, count + 1));
  const double raw = std::chrono::duration<double>(Clock::now() - rawStarted).count();

  const auto started = Clock::now();
  run(harness.io, harness.engine->sync(account));
  const double pass = std::chrono::duration<double>(Clock::now() - started).count();
  const std::int64_t stored = harness.db->dbWriter().read(
      [](Database& reader) { return reader.fetchInt64("SELECT COUNT(*) FROM messageLocation").value_or(0); });

  std::printf("pass with %d new messages: %.2f s, %.0f messages/s (%lld stored)\n", count, pass, count / pass,
              static_cast<long long>(stored));
  std::printf("bare header fetch of the same batches: %.2f s, %.0f messages/s (%lld fetched), %.0f%% of the pass\n",
              raw, fetched / raw, static_cast<long long>(fetched), 100.0 * raw / pass);
  std::filesystem::remove_all(folder);
  return 0;
}
