// The history backfill against the test Dovecot (start the peers first, e.g. `ctest -R peers.up` in a
// test build, and point KESTOVAR_PEERS_ENV at its env file). Usage: sync_backfill_bench [COUNT]
// For each of two corpora of COUNT messages (100,000 by default) in a folder of their own, small
// messages and realistic ones (bench/realistic_mail.hpp: the header shapes real mail carries):
// UID FETCH of the backfill's items in the backfill's batches through the session, parsed but not stored,
// then the backfill itself (4,000 a batch, as the application asks) into an empty on-disk store
// with threading and the full-text index. Reported per corpus, side by side: both times, the
// mean time of a batch in the first and the last tenth of the batches (a batch should cost the
// same however large the store already is), the bytes the process wrote (system calls and what
// reached the disk, from /proc/self/io) against the final store's size, and the peak resident
// memory so far. The messages are written as Maildir files once and kept for later runs.

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "bench/maildir_fill.hpp"
#include "bench/realistic_mail.hpp"
#include "core/accounts/imap_server_session.hpp"
#include "core/store/app_database.hpp"
#include "core/sync/engine_backfill.hpp"
#include "testing/peers/peers.hpp"

namespace {

using namespace quenvale;
using Clock = std::chrono::steady_clock;
using kestovar::testing::peers;

constexpr std::uint64_t realisticSeed = 24;
/// The application's batch of older mail a call.
constexpr std::int64_t historyBatch = 4000;

// Every third message answers the one before it, so the store threads them.
void writeHistoryMessage(std::ostream& out, int i) {
  out << "From: Sender " << i % 97 << " <sender" << i % 97 << "@example.test>\r\n"
      << "To: Bob <bob@example.test>\r\nSubject: History message number " << i << "\r\n"
      << "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <history" << i << "@example.test>\r\n";
  if (i > 1 && i % 3 == 0) out << "In-Reply-To: <history" << i - 1 << "@example.test>\r\n";
  out << "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " << i << ".\r\n";
}

struct BenchHost {
  asio::io_context io;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<AccountIMAPSession> imap;
  std::set<std::filesystem::path> partials;
  asio::thread_pool blocking{1};
  std::shared_ptr<engine_backfill::Ahead> ahead;

  AppDatabase& database() { return *db; }
  std::shared_ptr<AccountIMAPSession> session(const Account&) { return imap; }
  asio::any_io_executor blockingExecutor() { return blocking.get_executor(); }
  std::shared_ptr<engine_backfill::Ahead>& backfillAhead(const Account&) { return ahead; }
  asio::awaitable<void> changed() { co_return; }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }
};

/// This process's write counters: bytes handed to write system calls, and bytes sent to storage.
struct Written {
  std::uint64_t calls = 0;
  std::uint64_t storage = 0;
};
Written written() {
  Written out;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") out.calls = value;
    if (key == "write_bytes:") out.storage = value;
  }
  return out;
}

/// The peak resident memory of the process so far, in MB.
double peakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Corpus {
  std::string name;
  std::string folder;
  std::function<void(std::ostream&, int)> write;
};

struct Figures {
  std::uint64_t mailBytes = 0;
  std::size_t fetched = 0;
  double fetchSeconds = 0;
  int batches = 0;
  std::int64_t stored = 0;
  double seconds = 0;
  double firstTenthMs = 0;
  double lastTenthMs = 0;
  Written wrote;
  std::uint64_t storeBytes = 0;
  double peak = 0;
};

Figures runCorpus(const Corpus& corpus, int count) {
  const auto& user = peers().pool.at(98);
  const auto maildir = peers().maildirRoot / user.user / "Maildir";
  kestovar::bench::fillMaildir(peers().maildirRoot, maildir, corpus.folder, count, corpus.folder, corpus.write);
  Figures figures;
  for (const auto& entry : std::filesystem::directory_iterator(maildir / ("." + corpus.folder) / "cur"))
    figures.mailBytes += entry.file_size();

  BenchHost host;
  const auto folder =
      std::filesystem::temp_directory_path() / ("backfill-bench-" + std::to_string(::getpid()) + "-" + corpus.folder);
  std::filesystem::remove_all(folder);
  host.db = AppDatabase::openShared(folder);
  CredentialSource source = [&]() -> asio::awaitable<LoginCredential> {
    co_return LoginCredential::password(user.user, user.password);
  };
  host.imap = makeAccountIMAPSession(
      host.io.get_executor(),
      IMAPSessionLogin{peers().host, peers().imapsPort, MailTransportSecurity::implicitTLS, source},
      IMAPServerSurroundings{peers().caFile});
  Account account = host.db->addAccount(
      Account::make(std::nullopt, user.user, std::nullopt, user.user, "", peers().host, peers().imapsPort,
                    ConnectionSecurity::tls, peers().host, peers().smtpsPort, ConnectionSecurity::tls,
                    AuthType::password, MailProvider::generic, std::chrono::system_clock::now(), false));

  // Dovecot indexes the folder on its first SELECT: done before anything is timed.
  const std::string path = corpus.folder;
  auto select = [path](tarnwick::IMAPServer& server) -> asio::awaitable<tarnwick::Mailbox::Selection> {
    co_return co_await server.selectMailbox(path);
  };
  const auto selection = host.run(host.imap->withServer(true, select));
  std::printf("%s: folder %s, %lld messages, %.1f MB of mail (%.0f bytes a message)\n", corpus.name.c_str(),
              path.c_str(), static_cast<long long>(selection.messageCount), megabytes(figures.mailBytes),
              static_cast<double>(figures.mailBytes) / count);
  Mailbox mailbox = Mailbox::make(std::nullopt, *account.id, path, std::nullopt, "/", std::nullopt);
  host.db->dbWriter().write([&](Database& d) {
    insertRecord(d, mailbox);
    AppDatabase::saveMailboxState(d, *mailbox.id, {selection.uidValidity.value, selection.uidNext.value, std::nullopt});
  });

  // The same items fetched through the session in the same batches, parsed but not
  // stored: the server and protocol share of the backfill.
  auto fetchAll = [path, count](tarnwick::IMAPServer& server) -> asio::awaitable<std::size_t> {
    co_await server.selectMailbox(path);
    const tarnwick::FetchMessageInfoOptions options = SyncConversions::headerFetchOptions;
    const std::optional<std::vector<std::string>> headers = tarnwick::FetchMessageInfoOptions::newsletterHeaderFields();
    std::size_t fetched = 0;
    for (std::int64_t lower = 1; lower <= count; lower += historyBatch) {
      const auto batch = tarnwick::MessageIdentifierSet<tarnwick::UID>::range(lower, lower + historyBatch - 1);
      const auto infos = co_await server.fetchMessageInfosBulk(batch, options, headers);
      fetched += infos.size();
    }
    co_return fetched;
  };
  const auto fetchStart = Clock::now();
  figures.fetched = host.run(host.imap->withServer(true, fetchAll));
  figures.fetchSeconds = std::chrono::duration<double>(Clock::now() - fetchStart).count();

  const Written before = written();
  std::vector<double> batchSeconds;
  const auto start = Clock::now();
  for (;;) {
    const auto batchStart = Clock::now();
    if (!host.run(backfill(host, account, historyBatch))) break;
    batchSeconds.push_back(std::chrono::duration<double>(Clock::now() - batchStart).count());
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.batches = static_cast<int>(batchSeconds.size());
  figures.stored = host.db->downloadProgress().downloaded;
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
  host.run(host.imap->close());
  // Closing the store checkpoints what the write-ahead log still holds: counted as written.
  host.db.reset();
  const Written after = written();
  figures.wrote = {after.calls - before.calls, after.storage - before.storage};
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) figures.storeBytes += entry.file_size();
  figures.peak = peakMB();
  std::printf("%s: fetch %zu in %.2f s; backfill %lld in %d batches, %.2f s; batch %.0f ms first tenth, %.0f ms last\n",
              corpus.name.c_str(), figures.fetched, figures.fetchSeconds, static_cast<long long>(figures.stored),
              figures.batches, figures.seconds, figures.firstTenthMs, figures.lastTenthMs);
  std::filesystem::remove_all(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string size = count % 1000 == 0 ? std::to_string(count / 1000) + "k" : std::to_string(count);
  const std::vector<Corpus> corpora = {
      {"small", "backfill" + size, writeHistoryMessage},
      {"realistic", "backfillreal" + size,
       [](std::ostream& out, int i) { kestovar::bench::writeRealisticMessage(out, realisticSeed, i); }},
  };
  std::vector<Figures> figures;
  for (const auto& corpus : corpora) figures.push_back(runCorpus(corpus, count));

  std::printf("\n%-34s", "");
  for (const auto& corpus : corpora) std::printf("%16s", corpus.name.c_str());
  auto row = [&](const char* label, auto value) {
    std::printf("\n%-34s", label);
    for (const auto& f : figures) std::printf("%16s", value(f).c_str());
  };
  auto text = [](const char* format, double value) {
    char out[64];
    std::snprintf(out, sizeof out, format, value);
    return std::string(out);
  };
  row("mail (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.mailBytes)); });
  row("raw UID FETCH (s)", [&](const Figures& f) { return text("%.2f", f.fetchSeconds); });
  row("backfill (s)", [&](const Figures& f) { return text("%.2f", f.seconds); });
  row("backfill / raw fetch", [&](const Figures& f) { return text("%.2fx", f.seconds / f.fetchSeconds); });
  row("messages/s", [&](const Figures& f) { return text("%.0f", static_cast<double>(f.stored) / f.seconds); });
  row("batch, first tenth (ms)", [&](const Figures& f) { return text("%.1f", f.firstTenthMs); });
  row("batch, last tenth (ms)", [&](const Figures& f) { return text("%.1f", f.lastTenthMs); });
  row("written by write calls (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.wrote.calls)); });
  row("written to storage (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.wrote.storage)); });
  row("final store (MB)", [&](const Figures& f) { return text("%.1f", megabytes(f.storeBytes)); });
  row("write calls / store", [&](const Figures& f) {
    return text("%.1fx", static_cast<double>(f.wrote.calls) / static_cast<double>(f.storeBytes));
  });
  row("peak resident so far (MB)", [&](const Figures& f) { return text("%.0f", f.peak); });
  std::printf("\n");
  return 0;
}
