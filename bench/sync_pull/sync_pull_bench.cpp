// The mailbox pull against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file). Usage: sync_pull_bench [COUNT]
// For small messages and for realistic ones (bench/realistic_mail.hpp), each in the inbox of a
// pool user of its own, side by side:
//   1. a pass that finds COUNT new messages in an inbox it synced before (one message then): the
//      new headers in batches, stored with threading and the full-text index into an on-disk
//      store: seconds and messages/s;
//   2. the same headers fetched by a bare server object in the same batches, nothing stored:
//      seconds and messages/s, and what share of the pass that is. It runs first, so Dovecot's
//      indexing of the freshly written files is counted there (as an upper bound of the fetch);
//   3. unchanged passes after that one (nothing happened on the server): the median of five, and
//      the SELECT and STATUS commands the last one sent;
//   4. what the server's side of an unchanged inbox costs a bare client on a fresh connection:
//      the QRESYNC SELECT alone, LIST "*" then that SELECT (the account pass lists first), and
//      LIST "*" then a STATUS of the three values that show a change; the median of five each;
//   5. a pass after another client flagged 1,000 messages and expunged 100 (spread over the whole
//      inbox): its seconds and the bytes the process wrote during it, beside the server's own share
//      (a bare client's QRESYNC SELECT from the same modification sequence, which returns the
//      same changes).
// The mailboxes are refilled for every run (fresh pool users' Maildirs are written first).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/maildir_fill.hpp"
#include "bench/realistic_mail.hpp"
#include "bench/sync_passes.hpp"

namespace {

using namespace quenvale;
using namespace quenvale::engine_testing;
using namespace kestovar::bench;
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
  double unchanged = 0;
  std::array<double, 3> asks{};
  double changedPass = 0;
  double changedMB = 0;
  double changedServer = 0;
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

  std::vector<double> unchanged;
  for (int round = 0; round < 5; ++round) {
    harness.commands->clear();
    const auto at = Clock::now();
    run(harness.io, harness.engine->sync(account));
    unchanged.push_back(secondsSince(at));
  }
  figures.unchanged = median(unchanged);
  int selects = 0;
  int statuses = 0;
  for (const std::string& line : harness.commands->lines()) {
    if (line.find(" SELECT ") != std::string::npos) ++selects;
    if (line.find(" STATUS ") != std::string::npos) ++statuses;
  }

  const auto state = harness.db->dbWriter().read([](Database& reader) {
    return std::pair{reader.fetchInt64("SELECT uidValidity FROM mailbox WHERE path = 'INBOX'").value_or(0),
                     reader.fetchInt64("SELECT highestModSeq FROM mailbox WHERE path = 'INBOX'").value_or(1)};
  });
  const InboxAsk asks[] = {InboxAsk::select, InboxAsk::listThenSelect, InboxAsk::listThenStatus};
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round)
      times.push_back(run(harness.io, askInbox(plainServer(peers().host, peers().imapPort), peer.user, peer.password,
                                               asks[i], state.first, state.second)));
    figures.asks[i] = median(times);
  }

  // Another client's flag changes and expunges, then the pass that takes them in.
  const auto before = harness.db->dbWriter().read([](Database& reader) {
    return reader.fetchInt64("SELECT highestModSeq FROM mailbox WHERE path = 'INBOX'").value_or(1);
  });
  run(harness.io,
      changeElsewhere(plainServer(peers().host, peers().imapPort), peer.user, peer.password, 2, count + 1, 1000, 100));
  const std::uint64_t wroteBefore = written().calls;
  const auto changedAt = Clock::now();
  run(harness.io, harness.engine->sync(account));
  figures.changedPass = secondsSince(changedAt);
  figures.changedMB = static_cast<double>(written().calls - wroteBefore) / 1e6;
  figures.changedServer = run(harness.io, askInbox(plainServer(peers().host, peers().imapPort), peer.user,
                                                   peer.password, InboxAsk::select, state.first, before));

  std::printf("%s: pass with %d new messages: %.2f s, %.0f messages/s (%lld stored)\n", name, count, figures.pass,
              count / figures.pass, static_cast<long long>(figures.stored));
  std::printf("%s: bare header fetch of the same batches: %.2f s, %.0f messages/s (%lld fetched), %.0f%% of the pass\n",
              name, figures.raw, figures.fetched / figures.raw, static_cast<long long>(figures.fetched),
              100.0 * figures.raw / figures.pass);
  std::printf("%s: unchanged pass: %.3f s (median of 5; the last sent %d SELECT, %d STATUS)\n", name, figures.unchanged,
              selects, statuses);
  std::printf("%s: bare client, inbox: SELECT (QRESYNC) %.3f s, LIST then SELECT %.3f s, LIST then STATUS %.3f s\n",
              name, figures.asks[0], figures.asks[1], figures.asks[2]);
  std::printf(
      "%s: pass after 1,000 flag changes and 100 expunges: %.3f s, %.1f MB written; the server's QRESYNC "
      "SELECT of the same changes %.3f s\n",
      name, figures.changedPass, figures.changedMB, figures.changedServer);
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
        [](std::ostream& out, int i) { kestovar::bench::writeRealisticMessage(out, 24, i); },
        [](int i) { return kestovar::bench::realisticMaildirFlags(24, i); });
  });
  std::printf("\n%-28s%12s%12s\n", "", "small", "realistic");
  std::printf("%-28s%12.2f%12.2f\n", "pass (s)", small.pass, realistic.pass);
  std::printf("%-28s%12.2f%12.2f\n", "bare header fetch (s)", small.raw, realistic.raw);
  std::printf("%-28s%12.0f%12.0f\n", "pass, messages/s", count / small.pass, count / realistic.pass);
  std::printf("%-28s%12.3f%12.3f\n", "unchanged pass (s)", small.unchanged, realistic.unchanged);
  std::printf("%-28s%12.3f%12.3f\n", "bare SELECT (s)", small.asks[0], realistic.asks[0]);
  std::printf("%-28s%12.3f%12.3f\n", "bare LIST, SELECT (s)", small.asks[1], realistic.asks[1]);
  std::printf("%-28s%12.3f%12.3f\n", "bare LIST, STATUS (s)", small.asks[2], realistic.asks[2]);
  std::printf("%-28s%12.3f%12.3f\n", "changed pass (s)", small.changedPass, realistic.changedPass);
  std::printf("%-28s%12.1f%12.1f\n", "changed pass, MB written", small.changedMB, realistic.changedMB);
  std::printf("%-28s%12.3f%12.3f\n", "server's share (s)", small.changedServer, realistic.changedServer);
  std::printf("%-28s%11.0f%%%11.0f%%\n", "fetch share of the pass", 100.0 * small.raw / small.pass,
              100.0 * realistic.raw / realistic.pass);
  return 0;
}
