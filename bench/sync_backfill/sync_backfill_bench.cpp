// A first sync of a large inbox against the test Dovecot, in one run (start the peers first, e.g.
// `testing/peers/peers-up.sh DIR`, and point KESTOVAR_PEERS_ENV at DIR/peers.env).
// Usage: sync_backfill_bench [COUNT [CORPUS [ROUNDS [BATCH]]]] (CORPUS "small" or "users" runs that
// one alone; ROUNDS as in 6. below; BATCH the backfill's batch, the application's 8,000 by default,
// to weigh another one: both the bare fetch and the backfill ask for that many a command)
// For each of two corpora of COUNT messages (100,000 by default), small messages and users' mail
// (bench/realistic_mail.hpp: random Message-IDs, MIME bodies with attachments, several charsets
// and encoded words, many senders), each in the inbox of a pool user of its own:
//   1. a bare client asks for exactly the items the application asks for (as its server object
//      writes them), in the same batches (the first pass's newest 300 by sequence numbers, then the
//      history below them, 8,000 UIDs a batch after smaller first ones), and reads the answers
//      without parsing them (raw UID FETCH); once untimed, so that Dovecot's caches are built, then
//      timed right before the application's run and again right after it, on the same messages,
//      Dovecot's caches and page cache as warm for each: the figure is the mean of the two, so that
//      neither side gains from coming first or last (each session of Dovecot pays about 250 ms for
//      its first reading of the folder's messages, both sides alike);
//   2. the application's first pass of the account and its history backfill (8,000 a batch, as
//      the application asks) into an empty on-disk store with threading and the full-text index:
//      their time beside the bare fetch's, the mean time of a batch in the first and the last tenth
//      of those that stored messages (a batch should cost the same however large the store already
//      is), the bytes the process wrote (system calls and what reached the disk, from
//      /proc/self/io, the write-ahead log checkpointed at the end) against the final store's size,
//      and the processor time of the thread that stores the backfill's batches, per message;
//   3. unchanged passes (nothing happened on the server): the median of five;
//   4. a pass after another client flagged 1,000 messages and expunged 100 (spread over the whole
//      inbox): its time and bytes written, beside the server's own share (a bare client's QRESYNC
//      SELECT from the same modification sequence, which returns the same changes), and when each
//      of its commands was sent and answered;
//   5. the peak resident memory from the first pass on (the bare fetch's left out);
//   With KESTOVAR_BENCH_PAGE_WRITES set, the pages the first pass and backfill wrote are told apart
//   by table and index (bench/page_writes.hpp; it costs a little time, so leave it out when timing);
//   with KESTOVAR_BENCH_STATEMENTS set, the writer's time in SQLite by statement
//   (bench/statement_times.hpp).
//   6. with ROUNDS given, that many rounds each of the pass of 4. with the account's IDLE watch
//      running and with it stopped, alternated (three seconds apart, the next 1,000 flags and 100
//      expunges each): a server in IDLE reads the mailbox again by itself soon after another
//      client's change, and this shows whether the pass waits for that; each round's time and
//      commands, then the median and range of each way.
// The inboxes are made again for every run as hard links to message files written once.

#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench/maildir_fill.hpp"
#include "bench/page_writes.hpp"
#include "bench/realistic_mail.hpp"
#include "bench/statement_times.hpp"
#include "bench/sync_passes.hpp"
#include "core/sync/engine_backfill.hpp"

namespace {

using namespace quenvale;
using namespace quenvale::engine_testing;
using namespace kestovar::bench;

constexpr std::uint64_t realisticSeed = 24;
PageWrites* pageWrites = nullptr;
/// The application's batch of older mail a call (AppModel::historyBatch), unless BATCH is given.
std::int64_t historyBatch = 8000;

// Every third message answers the one before it, so the store threads them.
void writeHistoryMessage(std::ostream& out, int i) {
  out << "From: Sender " << i % 97 << " <sender" << i % 97 << "@example.test>\r\n"
      << "To: Bob <bob@example.test>\r\nSubject: History message number " << i << "\r\n"
      << "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <history" << i << "@example.test>\r\n";
  if (i > 1 && i % 3 == 0) out << "In-Reply-To: <history" << i - 1 << "@example.test>\r\n";
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " << i << ".\r\n";
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Corpus {
  std::string name;
  int poolUser = 0;
  std::function<void(std::ostream&, int)> write;
  MaildirFlags flags;
};

struct Figures {
  std::uint64_t mailBytes = 0;
  std::int64_t fetchedBytes = 0;
  double fetchSeconds = 0;
  double fetchBefore = 0;
  double fetchAfter = 0;
  double firstPass = 0;
  double backfill = 0;
  int batches = 0;
  std::int64_t stored = 0;
  double firstTenthMs = 0;
  double lastTenthMs = 0;
  Written wrote;
  std::uint64_t storeBytes = 0;
  double writerSeconds = 0;
  double processSeconds = 0;
  double unchanged = 0;
  double changedPass = 0;
  double changedMB = 0;
  double changedServer = 0;
  double peak = 0;
  /// The changed passes of 6., by the way each ran.
  std::map<std::string, std::vector<double>> rounds;
};

asio::awaitable<void> pauseFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

/// The FETCH items of the first pass's header fetch and of the backfill's, as the application's
/// server object writes them.
asio::awaitable<std::pair<std::string, std::string>> fetchItems(std::string user, std::string password) {
  auto log = std::make_shared<CommandLog>();
  auto server = plainServer(peers().host, peers().imapPort, log);
  co_await server->connect();
  co_await server->login(user, password);
  const std::string inbox = "INBOX";
  co_await server->selectMailbox(inbox);
  const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
  const auto one = tarnwick::MessageIdentifierSet<tarnwick::SequenceNumber>::range(1, 1);
  const std::optional<std::vector<std::string>> pullFields = mailbox_pull::headerFieldList();
  co_await server->fetchMessageInfosBulk(one, options, pullFields);
  const auto oneUID = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(1, 1);
  const std::optional<std::vector<std::string>> backfillFields =
      tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
  co_await server->fetchMessageInfosBulk(oneUID, options, backfillFields);
  co_await server->disconnect();
  std::vector<std::string> fetches;
  for (const std::string& line : log->lines())
    if (line.find(" FETCH ") != std::string::npos) fetches.push_back(line);
  if (fetches.size() != 2) throw std::runtime_error("expected two FETCH commands");
  co_return std::pair{fetchItemsOf(fetches[0]), fetchItemsOf(fetches[1])};
}

/// The first pass's window by sequence numbers, then the history by UID in the backfill's batches
/// (the mailbox's UIDs are 1 to count; the first batches smaller, as the backfill takes them), the
/// same items asked for by a bare client that parses nothing: what the server and the connection
/// cost.
std::int64_t rawFetch(const kestovar::testing::PeerUser& peer, std::int64_t count, std::int64_t window,
                      const std::pair<std::string, std::string>& items) {
  RawIMAP raw(peers().host, peers().imapPort);
  raw.command("LOGIN \"" + peer.user + "\" \"" + peer.password + "\"");
  raw.command("SELECT INBOX");
  std::int64_t bytes = 0;
  const std::int64_t newest = std::max<std::int64_t>(1, count - window + 1);
  bytes += static_cast<std::int64_t>(
      raw.command("FETCH " + std::to_string(newest) + ":" + std::to_string(count) + " " + items.first));
  std::int64_t size = std::min(historyBatch, engine_backfill::firstBatch);
  for (std::int64_t lowest = newest; lowest > 1; size = engine_backfill::nextSize(size, historyBatch)) {
    const std::int64_t lower = std::max<std::int64_t>(1, lowest - size);
    bytes += static_cast<std::int64_t>(
        raw.command("UID FETCH " + std::to_string(lower) + ":" + std::to_string(lowest - 1) + " " + items.second));
    lowest = lower;
  }
  raw.command("LOGOUT");
  return bytes;
}

Figures runCorpus(const Corpus& corpus, int count, int rounds) {
  const auto& peer = peers().pool.at(corpus.poolUser);
  const auto maildir = peers().maildirRoot / peer.user / "Maildir";
  std::filesystem::remove_all(peers().maildirRoot / peer.user);  // Dovecot rebuilds its indexes
  const std::string size = count % 1000 == 0 ? std::to_string(count / 1000) + "k" : std::to_string(count);
  linkMaildirMessages(peers().maildirRoot, "history-" + corpus.name + "-" + size, maildir, count, corpus.write,
                      corpus.flags);
  Figures figures;
  for (const auto& entry : std::filesystem::directory_iterator(maildir / "cur")) figures.mailBytes += entry.file_size();

  const auto folder = std::filesystem::temp_directory_path() /
                      ("kestovar-backfill-bench-" + std::to_string(::getpid()) + "-" + corpus.name);
  std::filesystem::remove_all(folder);
  Harness harness(AppDatabase::openShared(folder));
  const SyncEngine::Window window;
  const Account account = harness.addAccount(corpus.poolUser, Extensions::qresync);

  // Dovecot indexes the folder and builds its caches on the first reading: once untimed.
  const auto items = run(harness.io, fetchItems(peer.user, peer.password));
  rawFetch(peer, count, window.inbox, items);
  const auto fetchStart = SteadyClock::now();
  figures.fetchedBytes = rawFetch(peer, count, window.inbox, items);
  figures.fetchBefore = secondsSince(fetchStart);

  // The peak counts the application's work only, not the bare fetch's.
  resetPeak();
  if (pageWrites) pageWrites->reset();
  std::optional<StatementTimes> statements;
  if (std::getenv("KESTOVAR_BENCH_STATEMENTS")) {
    statements.emplace();
    harness.db->dbWriter().writeWithoutTransaction([&](Database& db) { statements->watch(db.handle()); });
  }
  const clockid_t writer = threadClockOf(harness.blocking.get_executor());
  const double writerBefore = threadSeconds(writer);
  const double processBefore = processSeconds();
  const Written before = written();
  const auto firstStart = SteadyClock::now();
  run(harness.io, harness.engine->sync(account));
  figures.firstPass = secondsSince(firstStart);
  std::vector<double> batchSeconds;
  const auto backfillStart = SteadyClock::now();
  auto storedNow = [&] {
    return harness.db->dbWriter().read(
        [](Database& reader) { return reader.fetchInt64("SELECT COUNT(*) FROM messageLocation").value_or(0); });
  };
  for (std::int64_t stored = storedNow();;) {
    const auto batchStart = SteadyClock::now();
    if (!run(harness.io, harness.engine->backfill(account, historyBatch))) break;
    const double seconds = secondsSince(batchStart);
    // Calls that only close a mailbox (or an empty one) store nothing: they are not batches.
    const std::int64_t now = storedNow();
    if (now > stored) batchSeconds.push_back(seconds);
    stored = now;
  }
  figures.backfill = secondsSince(backfillStart);
  // What the write-ahead log still holds reaches the store file: counted as written. The store's
  // own checkpointer may be copying at that moment, and the checkpoint then gives up at once
  // (its first column says so), leaving the log's pages out of both figures: it is asked again.
  harness.db->dbWriter().writeWithoutTransaction([](Database& db) {
    for (int attempt = 0; attempt < 500 && db.fetchInt64("PRAGMA wal_checkpoint(TRUNCATE)").value_or(0) != 0; ++attempt)
      ::usleep(10000);
  });
  const Written after = written();
  if (pageWrites) pageWrites->print((folder / AppDatabase::fileName).string(), corpus.name.c_str());
  figures.wrote = {after.calls - before.calls, after.storage - before.storage};
  figures.writerSeconds = threadSeconds(writer) - writerBefore;
  if (statements) {
    harness.db->dbWriter().writeWithoutTransaction([&](Database& db) { statements->stop(db.handle()); });
    statements->print(corpus.name.c_str(), figures.writerSeconds);
  }
  figures.processSeconds = processSeconds() - processBefore;
  figures.batches = static_cast<int>(batchSeconds.size());
  figures.stored = storedNow();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) figures.storeBytes += entry.file_size();
  // The bare fetch again, now that the application has read the folder (it changed nothing on the
  // server: its header fetches only peek).
  const auto fetchAgain = SteadyClock::now();
  rawFetch(peer, count, window.inbox, items);
  figures.fetchAfter = secondsSince(fetchAgain);
  figures.fetchSeconds = (figures.fetchBefore + figures.fetchAfter) / 2;
  const std::size_t tenth = std::max<std::size_t>(1, batchSeconds.size() / 10);
  auto meanMs = [&](std::size_t from) {
    double sum = 0;
    for (std::size_t k = from; k < from + tenth && k < batchSeconds.size(); ++k) sum += batchSeconds[k];
    return 1000.0 * sum / static_cast<double>(tenth);
  };
  if (!batchSeconds.empty()) {
    figures.firstTenthMs = meanMs(0);
    figures.lastTenthMs = meanMs(batchSeconds.size() - tenth);
  }

  std::vector<double> unchanged;
  for (int round = 0; round < 5; ++round) {
    const auto at = SteadyClock::now();
    run(harness.io, harness.engine->sync(account));
    unchanged.push_back(secondsSince(at));
  }
  figures.unchanged = median(unchanged);

  // Another client's flag changes and expunges, then the pass that takes them in.
  const auto state = harness.db->dbWriter().read([](Database& reader) {
    return std::pair{reader.fetchInt64("SELECT uidValidity FROM mailbox WHERE path = 'INBOX'").value_or(0),
                     reader.fetchInt64("SELECT highestModSeq FROM mailbox WHERE path = 'INBOX'").value_or(1)};
  });
  run(harness.io,
      changeElsewhere(plainServer(peers().host, peers().imapPort), peer.user, peer.password, 1, count, 1000, 100));
  const Written changedBefore = written();
  harness.commands->startTimeline();
  const auto changedAt = SteadyClock::now();
  run(harness.io, harness.engine->sync(account));
  figures.changedPass = secondsSince(changedAt);
  const std::string changedSteps = commandTimes(harness.commands->stopTimeline(), changedAt);
  figures.changedMB = megabytes(written().calls - changedBefore.calls);
  figures.changedServer = run(harness.io, askInbox(plainServer(peers().host, peers().imapPort), peer.user,
                                                   peer.password, InboxAsk::select, state.first, state.second));
  figures.peak = peakMB();

  std::printf(
      "%s: %.1f MB of mail; bare FETCH of %.1f MB in %.2f s (%.2f s before the application's run, %.2f s after); "
      "first pass %.2f s, backfill %lld in %d batches %.2f s "
      "(%.0f ms a batch in the first tenth, %.0f ms in the last); unchanged pass %.3f s; changed pass %.3f s\n",
      corpus.name.c_str(), megabytes(figures.mailBytes), megabytes(static_cast<std::uint64_t>(figures.fetchedBytes)),
      figures.fetchSeconds, figures.fetchBefore, figures.fetchAfter, figures.firstPass,
      static_cast<long long>(figures.stored), figures.batches, figures.backfill, figures.firstTenthMs,
      figures.lastTenthMs, figures.unchanged, figures.changedPass);
  std::printf("%s: the changed pass's commands (ms from its start + ms until answered): %s; ended at %.0f\n",
              corpus.name.c_str(), changedSteps.c_str(), 1000 * figures.changedPass);
  std::printf("%s: each batch (ms):", corpus.name.c_str());
  for (double seconds : batchSeconds) std::printf(" %.0f", 1000.0 * seconds);
  std::printf("\n");

  // 6.: the changed pass with the IDLE watch running and stopped, alternated. Each round flags and
  // expunges messages no earlier round touched: the same span of UIDs, moved on by two each round
  // (the flagged lie 99 and more apart, and an expunged one is one above a flagged one), for up to
  // 24 rounds each way.
  const std::vector<std::string> ways = {"watch running", "watch stopped"};
  const int roundCount = rounds * static_cast<int>(ways.size());
  const std::int64_t span = count - 2 * (roundCount + 1);
  for (int round = 0; round < roundCount; ++round) {
    const std::string& way = ways[static_cast<std::size_t>(round) % ways.size()];
    // A pass starts the watch at its end: it is stopped again before the round that wants it so.
    if (way == "watch stopped") {
      run(harness.io, harness.engine->stopIdle(*account.id));
    } else {
      run(harness.io, harness.engine->startIdle(account));
    }
    run(harness.io, pauseFor(std::chrono::seconds(3)));
    run(harness.io, changeElsewhere(plainServer(peers().host, peers().imapPort), peer.user, peer.password,
                                    1 + 2 * (round + 1), 2 * (round + 1) + span, 1000, 100));
    harness.commands->startTimeline();
    const auto at = SteadyClock::now();
    run(harness.io, harness.engine->sync(account));
    const double seconds = secondsSince(at);
    const std::string steps = commandTimes(harness.commands->stopTimeline(), at);
    figures.rounds[way].push_back(seconds);
    std::printf("%s: round %d, %s: %.3f s: %s\n", corpus.name.c_str(), round + 1, way.c_str(), seconds, steps.c_str());
  }
  for (const auto& [way, times] : figures.rounds) {
    if (times.empty()) continue;
    std::printf("%s: changed pass, %s: median %.3f s, %.3f-%.3f s over %zu rounds\n", corpus.name.c_str(), way.c_str(),
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size());
  }
  std::filesystem::remove_all(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (std::getenv("KESTOVAR_BENCH_PAGE_WRITES")) pageWrites = &PageWrites::install();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 0;
  if (argc > 4) historyBatch = std::max(1, std::atoi(argv[4]));
  printRealisticTraits("users' mail", realisticTraits(realisticSeed, std::min(count, 20000)));
  const std::vector<Corpus> corpora = {
      {"small", 96, writeHistoryMessage, {}},
      {"users", 97, [](std::ostream& out, int i) { writeRealisticMessage(out, realisticSeed, i); },
       [](int i) { return realisticMaildirFlags(realisticSeed, i); }},
  };
  std::vector<Corpus> chosen;
  for (const auto& corpus : corpora)
    if (argc <= 2 || corpus.name == argv[2]) chosen.push_back(corpus);
  std::vector<Figures> figures;
  for (const auto& corpus : chosen) figures.push_back(runCorpus(corpus, count, rounds));

  std::printf("\n%-40s", "");
  for (const auto& corpus : chosen) std::printf("%14s", corpus.name.c_str());
  auto row = [&](const char* label, auto value) {
    std::printf("\n%-40s", label);
    for (const auto& f : figures) std::printf("%14s", value(f).c_str());
  };
  auto text = [](const char* format, double value) {
    char out[64];
    std::snprintf(out, sizeof out, format, value);
    return std::string(out);
  };
  row("backfill batch", [&](const Figures&) { return std::to_string(historyBatch); });
  row("mail (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.mailBytes)); });
  row("raw FETCH of the same items (s)", [&](const Figures& f) { return text("%.2f", f.fetchSeconds); });
  row("  timed before / after the sync (s)",
      [&](const Figures& f) { return text("%.2f", f.fetchBefore) + " / " + text("%.2f", f.fetchAfter); });
  row("first pass (s)", [&](const Figures& f) { return text("%.2f", f.firstPass); });
  row("backfill (s)", [&](const Figures& f) { return text("%.2f", f.backfill); });
  row("first pass + backfill / raw FETCH",
      [&](const Figures& f) { return text("%.2fx", (f.firstPass + f.backfill) / f.fetchSeconds); });
  row("messages/s",
      [&](const Figures& f) { return text("%.0f", static_cast<double>(f.stored) / (f.firstPass + f.backfill)); });
  row("batch, first tenth (ms)", [&](const Figures& f) { return text("%.1f", f.firstTenthMs); });
  row("batch, last tenth (ms)", [&](const Figures& f) { return text("%.1f", f.lastTenthMs); });
  row("written by write calls (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.wrote.calls)); });
  row("written to storage (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.wrote.storage)); });
  row("final store (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.storeBytes)); });
  row("write calls / store", [&](const Figures& f) {
    return text("%.1fx", static_cast<double>(f.wrote.calls) / static_cast<double>(f.storeBytes));
  });
  row("store writer CPU a message (us)", [&](const Figures& f) {
    return text("%.0f", 1e6 * f.writerSeconds / static_cast<double>(std::max<std::int64_t>(f.stored, 1)));
  });
  row("process CPU a message (us)", [&](const Figures& f) {
    return text("%.0f", 1e6 * f.processSeconds / static_cast<double>(std::max<std::int64_t>(f.stored, 1)));
  });
  row("unchanged pass (s)", [&](const Figures& f) { return text("%.3f", f.unchanged); });
  row("pass after 1,000 flags, 100 expunges (s)", [&](const Figures& f) { return text("%.3f", f.changedPass); });
  row("  its bytes written (MB)", [&](const Figures& f) { return text("%.1f", f.changedMB); });
  row("  the server's share (s)", [&](const Figures& f) { return text("%.3f", f.changedServer); });
  row("peak resident (MB)", [&](const Figures& f) { return text("%.0f", f.peak); });
  std::printf("\n");
  return 0;
}
