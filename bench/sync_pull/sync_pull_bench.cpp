// The mailbox pull against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file). Usage: sync_pull_bench [COUNT]
// For small messages and for realistic ones (bench/realistic_mail.hpp), each in the inbox of a
// pool user of its own, side by side:
//   1. a pass that finds COUNT new messages in an inbox it synced before (one message then): the
//      new headers in batches, stored with threading and the full-text index into an on-disk
//      store: seconds and messages/s;
//   2. the same headers fetched by a bare server object in the same batches, nothing stored:
//      seconds and messages/s, and what share of the pass that is. It runs first, so Dovecot's
//      indexing of the freshly written files is counted there (as an upper bound of the fetch).
// The mailboxes are refilled for every run (fresh pool users' Maildirs are written first).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bench/maildir_fill.hpp"
#include "bench/realistic_mail.hpp"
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

struct Figures {
  double pass = 0;
  std::int64_t stored = 0;
  double raw = 0;
  std::int64_t fetched = 0;
};

/// One corpus: `deliver(first, last)` writes messages first to last into the user's inbox.
Figures runCorpus(const char* name, int user, int count, const std::function<void(int, int)>& deliver) {
  const auto& peer = peers().pool.at(user);
  const auto maildir = peers().maildirRoot / peer.user;
  std::filesystem::remove_all(maildir);  // a fresh mailbox each run (Dovecot rebuilds its indexes)
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-sync-pull-bench-" + std::string(name));
  std::filesystem::remove_all(folder);

  deliver(1, 1);
  Harness harness(AppDatabase::openShared(folder));
  const Account account = harness.addAccount(user, Extensions::qresync);
  run(harness.io, harness.engine->sync(account));
  deliver(2, count + 1);

  // The bare fetch first: Dovecot indexes the new files on their first reading, which is then
  // not counted against the pass.
  Figures figures;
  const auto rawStarted = Clock::now();
  figures.fetched =
      run(harness.io, rawFetch(plainServer(peers().host, peers().imapPort), peer.user, peer.password, count + 1));
  figures.raw = std::chrono::duration<double>(Clock::now() - rawStarted).count();

  const auto started = Clock::now();
  run(harness.io, harness.engine->sync(account));
  figures.pass = std::chrono::duration<double>(Clock::now() - started).count();
  figures.stored = harness.db->dbWriter().read(
      [](Database& reader) { return reader.fetchInt64("SELECT COUNT(*) FROM messageLocation").value_or(0); });

  std::printf("%s: pass with %d new messages: %.2f s, %.0f messages/s (%lld stored)\n", name, count, figures.pass,
              count / figures.pass, static_cast<long long>(figures.stored));
  std::printf("%s: bare header fetch of the same batches: %.2f s, %.0f messages/s (%lld fetched), %.0f%% of the pass\n",
              name, figures.raw, figures.fetched / figures.raw, static_cast<long long>(figures.fetched),
              100.0 * figures.raw / figures.pass);
  std::filesystem::remove_all(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const Figures small = runCorpus("small", 77, count, [](int first, int last) {
    Maildir mail(77);
    if (first == last)
      mail.deliver("", first);
    else
      mail.deliverMany("", first, last);
  });
  const Figures realistic = runCorpus("realistic", 79, count, [](int first, int last) {
    const auto& peer = peers().pool.at(79);
    kestovar::bench::writeMaildirMessages(
        peers().maildirRoot, peers().maildirRoot / peer.user / "Maildir", first, last, "realistic",
        [](std::ostream& out, int i) { kestovar::bench::writeRealisticMessage(out, 24, i); });
  });
  std::printf("\n%-28s%12s%12s\n", "", "small", "realistic");
  std::printf("%-28s%12.2f%12.2f\n", "pass (s)", small.pass, realistic.pass);
  std::printf("%-28s%12.2f%12.2f\n", "bare header fetch (s)", small.raw, realistic.raw);
  std::printf("%-28s%12.0f%12.0f\n", "pass, messages/s", count / small.pass, count / realistic.pass);
  std::printf("%-28s%11.0f%%%11.0f%%\n", "fetch share of the pass", 100.0 * small.raw / small.pass,
              100.0 * realistic.raw / realistic.pass);
  return 0;
}
