// The store's header sync at scale: saveHeaders on fresh batches of 500 headers against a store
// of 100,000 or 1,000,000 messages (small headers, and realistic ones from
// bench/realistic_mail.hpp: long To and Cc lists, References chains, list headers), beside a bare insert of the same
// rows in one transaction (the physical reference: same tables, indexes and full-text triggers), and the latency of a
// small read (one message by id) while a header batch holds the writer and long reads occupy
// the readers.
//
//   store_sync_bench --messages=1000000 [--data=DIR] [--batches=3] [--history=100000]
//
// historyFill/users stores the history of an inbox of --history realistic messages into an empty
// store as the backfill does (4,000 a transaction): the writer's processor time per message and the
// bytes written against the final store, without a server. oneMessageId/N does the same for N
// messages that all carry one Message-ID, each from a sender of its own.
//
// The synthetic store (threads of one to eight messages, a few thousand senders, bodies on a
// fifth of the messages, attachments on a tenth, Message-IDs with random local parts) is built
// once into DIR/random-ids-base-N and copied to DIR/work-N for every run, so each run starts from
// the same state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <sqlite3.h>
#include <iterator>
#include <map>
#include "bench/realistic_mail.hpp"
#include "core/store/app_database.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t messageCount = 100'000;
int batchCount = 3;
std::int64_t historyCount = 100'000;
fs::path dataFolder;

const char* const words[] = {"order",  "shipping", "meeting", "Grüße",  "déjà",   "account", "invoice",
                             "update", "weekend",  "project", "résumé", "please", "thanks",  "schedule",
                             "report", "budget",   "the",     "and",    "for",    "your",    "with",
                             "new",    "offer",    "today",   "launch", "review"};

std::string sentence(std::mt19937_64& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += words[rng() % std::size(words)];
  }
  return out;
}

/// Message-IDs with random local parts, as mail programs make them: their index takes them in no
/// order, as it does users' mail.
std::string messageIdOf(std::int64_t n) { return kestovar::bench::realistic::messageIdOf(5, n); }
EmailAddress sender(std::int64_t n) {
  return EmailAddress("Person " + std::to_string(n),
                      "person" + std::to_string(n) + "@example" + std::to_string(n % 97) + ".org");
}

struct Fixture {
  std::int64_t accountId = 0;
  std::int64_t inbox = 0;
  std::int64_t all = 0;
  std::vector<std::int64_t> folders;
};

Fixture lookUp(AppDatabase& store) {
  Fixture f;
  store.dbWriter().read([&](Database& db) {
    f.accountId = *db.fetchInt64("SELECT id FROM account LIMIT 1");
    f.inbox = *db.fetchInt64("SELECT id FROM mailbox WHERE role = 'inbox'");
    f.all = *db.fetchInt64("SELECT id FROM mailbox WHERE role = 'all'");
    f.folders = db.fetchInt64s("SELECT id FROM mailbox WHERE role IS NULL ORDER BY id");
  });
  return f;
}

/// Builds the synthetic store with plain inserts (threads assigned directly), in chunks.
void buildBase(const fs::path& folder) {
  std::cerr << "building a store of " << messageCount << " messages in " << folder << " ...\n";
  const auto started = Clock::now();
  auto store = AppDatabase::openShared(folder);
  Account account = Account::make(std::nullopt, "me@example.org", std::nullopt, "Me", "Me", "imap.example.org", 993,
                                  ConnectionSecurity::tls, "smtp.example.org", 465, ConnectionSecurity::tls,
                                  AuthType::password, MailProvider::gmail, Date{}, false);
  account = store->addAccount(account);
  std::vector<Mailbox> list = {
      Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox", "/", MailboxRole::inbox),
      Mailbox::make(std::nullopt, *account.id, "[Gmail]/All Mail", "All Mail", "/", MailboxRole::all),
      Mailbox::make(std::nullopt, *account.id, "[Gmail]/Sent Mail", "Sent", "/", MailboxRole::sent)};
  for (int i = 0; i < 10; ++i)
    list.push_back(Mailbox::make(std::nullopt, *account.id, "Folder " + std::to_string(i), std::nullopt, "/"));
  store->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxes(db, list, *account.id); });
  const Fixture f = lookUp(*store);

  std::mt19937_64 rng(42);
  const std::string longText = sentence(rng, 250);
  const std::string html =
      "<html><body><table><tr><td><p>" + sentence(rng, 400) + "</p></td></tr></table></body></html>";
  std::int64_t n = 0;
  std::int64_t uid = 0;
  const std::int64_t chunk = 20'000;
  while (n < messageCount) {
    store->dbWriter().write([&](Database& db) {
      const std::int64_t end = std::min(messageCount, n + chunk);
      while (n < end) {
        // One conversation of one to eight messages.
        const int size = 1 + static_cast<int>(std::min<std::uint64_t>(7, rng() % 4 == 0 ? rng() % 8 : rng() % 2));
        const std::int64_t mailbox = rng() % 3 == 0 ? f.folders[rng() % f.folders.size()] : f.inbox;
        std::optional<std::int64_t> threadKey;
        std::vector<std::string> references;
        const std::string subject = sentence(rng, 5);
        for (int k = 0; k < size && n < end; ++k, ++n) {
          const bool withBody = rng() % 5 == 0;
          std::optional<std::string> inReplyTo;
          if (!references.empty()) inReplyTo = references.back();
          Message m = Message::make(std::nullopt, f.accountId, messageIdOf(n), k ? "Re: " + subject : subject,
                                    sender(static_cast<std::int64_t>(rng() % 5000)),
                                    {sender(static_cast<std::int64_t>(rng() % 5000))}, {},
                                    Date(std::chrono::seconds(1'500'000'000 + n * 60)),
                                    withBody ? std::optional<std::string>(longText) : std::nullopt,
                                    2000 + static_cast<std::int64_t>(rng() % 100'000), rng() % 10 == 0, rng() % 8 == 0,
                                    inReplyTo, references);
          if (withBody && rng() % 2 == 0) m.bodyHTML = html;
          m.listUnsubscribe = "";
          m.threadId = threadKey;
          insertRecord(db, m);
          if (!threadKey) {
            threadKey = m.id;
            db.execute("UPDATE message SET threadId = ? WHERE id = ?", {*m.id, *m.id});
          }
          if (m.hasAttachments) {
            Attachment a{std::nullopt, *m.id,        "report.pdf", "application/pdf", 123'456, std::nullopt,
                         false,        std::nullopt, "2",          "base64"};
            insertRecord(db, a);
          }
          MessageLocation l =
              MessageLocation::make(std::nullopt, *m.id, mailbox, ++uid, rng() % 4 != 0, rng() % 20 == 0, false, {});
          insertRecord(db, l);
          if (rng() % 5 == 0) {
            MessageLocation copy = MessageLocation::make(std::nullopt, *m.id, f.all, uid, true, false, false, {});
            insertRecord(db, copy);
          }
          references.push_back(messageIdOf(n));
          if (references.size() > 10) references.erase(references.begin());
        }
      }
    });
    std::cerr << "  " << n << " messages\n";
  }
  store->dbWriter().writeWithoutTransaction([](Database& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
  std::cerr << "built in " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << " s\n";
}

/// A fresh copy of the base store for this run.
std::shared_ptr<AppDatabase> openWorkStore() {
  const fs::path base = dataFolder / ("random-ids-base-" + std::to_string(messageCount));
  if (!fs::exists(base / AppDatabase::fileName)) {
    fs::create_directories(base);
    buildBase(base);
  }
  const fs::path work = dataFolder / ("work-" + std::to_string(messageCount));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(base / AppDatabase::fileName, work / AppDatabase::fileName);
  // The copy leaves gigabytes of dirty pages at 1M messages; flushing them here keeps their
  // write-back out of whichever benchmark happens to run first.
  ::sync();
  return AppDatabase::openShared(work);
}

std::shared_ptr<AppDatabase>& workStore() {
  static std::shared_ptr<AppDatabase> store = openWorkStore();
  return store;
}

/// 500 headers never seen before: seven in ten start a conversation, the others answer a stored
/// message (parent before reply, the usual order).
std::vector<SyncedHeader> freshBatch(std::int64_t& next) {
  static std::mt19937_64 rng(7);
  std::vector<SyncedHeader> batch;
  for (int i = 0; i < 500; ++i, ++next) {
    SyncedHeader h;
    h.uid = 10'000'000 + next;
    h.messageIdHeader = kestovar::bench::realistic::messageIdOf(6, next);
    h.subject = sentence(rng, 5);
    h.from = sender(static_cast<std::int64_t>(rng() % 5000));
    h.to = {EmailAddress("Me", "me@example.org")};
    h.date = Date(std::chrono::seconds(1'700'000'000 + next));
    h.size = 4096;
    h.flags.keywords = {};
    if (rng() % 10 < 3) {
      const std::string parent =
          messageIdOf(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(messageCount)));
      h.inReplyTo = parent;
      h.references = {parent};
    }
    if (rng() % 10 == 0) {
      h.hasAttachments = true;
      h.attachments = {SyncedAttachment{"slides.pdf", "application/pdf", 99'000, std::nullopt, false, "2", "base64"}};
    }
    batch.push_back(std::move(h));
  }
  return batch;
}

/// Message `i` of a realistic corpus as the sync engine hands it over, at `uid`.
SyncedHeader realisticHeader(std::uint64_t seed, std::int64_t i, std::int64_t uid) {
  const kestovar::bench::RealisticMessage m = kestovar::bench::realisticMessage(seed, i);
  SyncedHeader h;
  h.uid = uid;
  h.messageIdHeader = m.messageId;
  h.subject = m.subject;
  h.from = EmailAddress(m.fromName, m.fromAddress);
  for (const auto& [name, address] : m.to) h.to.emplace_back(name, address);
  for (const auto& [name, address] : m.cc) h.cc.emplace_back(name, address);
  h.date = Date(std::chrono::seconds(m.unixTime));
  h.size = static_cast<std::int64_t>(m.header.size() + m.body.size());
  h.inReplyTo = m.inReplyTo;
  h.references = m.references;
  h.listUnsubscribe = m.listUnsubscribe;
  h.listUnsubscribePost = m.listUnsubscribePost;
  h.isNewsletter = m.listUnsubscribe.has_value();
  const std::string flags = kestovar::bench::realisticMaildirFlags(seed, i);
  h.flags.seen = flags.find('S') != std::string::npos;
  h.flags.flagged = flags.find('F') != std::string::npos;
  h.flags.answered = flags.find('R') != std::string::npos;
  int section = 2;
  for (const auto& a : m.attachments) {
    h.attachments.push_back(SyncedAttachment{a.filename, a.mimeType, a.size, std::nullopt, a.isInline,
                                             std::to_string(section++), "base64"});
    h.hasAttachments = h.hasAttachments || !a.isInline;
  }
  return h;
}

/// 500 realistic headers never seen before: conversations among themselves and with the batches
/// before them, recipients, References and attachments as users' mail has them.
std::vector<SyncedHeader> realisticBatch(std::int64_t& next) {
  std::vector<SyncedHeader> batch;
  for (int i = 0; i < 500; ++i, ++next) batch.push_back(realisticHeader(11, next + 1, 20'000'000 + next));
  return batch;
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>>& devProfile() {
  static std::map<std::string, std::pair<std::int64_t, std::int64_t>> p;
  return p;
}

/// This thread's processor time.
double threadSeconds() {
  timespec at{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

/// Bytes this process has handed to write system calls so far.
std::uint64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

struct EmptyInbox {
  std::shared_ptr<AppDatabase> store;
  Account account;
  Mailbox inbox;
};

/// A new store in `folder` with one account and its empty inbox.
EmptyInbox emptyInbox(const fs::path& folder) {
  auto store = AppDatabase::openShared(folder);
  Account account = Account::make(std::nullopt, "me@example.test", std::nullopt, "Me", "Me", "imap.example.test", 993,
                                  ConnectionSecurity::tls, "smtp.example.test", 465, ConnectionSecurity::tls,
                                  AuthType::password, MailProvider::generic, Date{}, false);
  account = store->addAccount(account);
  Mailbox inbox = Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox", "/", MailboxRole::inbox);
  store->dbWriter().write([&](Database& db) { insertRecord(db, inbox); });
  return {std::move(store), std::move(account), std::move(inbox)};
}

/// The store's share of a first sync: the history of an inbox of `historyCount` realistic messages
/// stored into an empty store as the backfill stores it, 4,000 headers a transaction, newest batch
/// first (each batch in UID order, as a server answers). Reports the writer's processor time per
/// message and the bytes written (the write-ahead log checkpointed at the end) against the store.
void BM_HistoryFill(benchmark::State& state) {
  const std::int64_t historyCount = state.range(0);
  constexpr std::int64_t batchSize = 4000;
  double cpu = 0;
  std::uint64_t wrote = 0;
  std::uintmax_t storeBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = dataFolder / ("history-fill-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto [store, account, inbox] = emptyInbox(folder);
    if (const char* dev = std::getenv("DEV_SQL"))
      store->dbWriter().writeWithoutTransaction([&](Database& db) { db.execute(dev); });
    if (std::getenv("DEV_PROFILE"))
      store->dbWriter().writeWithoutTransaction([&](Database& db) {
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_PROFILE,
            [](unsigned, void*, void* p, void* x) -> int {
              auto* stmt = static_cast<sqlite3_stmt*>(p);
              devProfile()[sqlite3_sql(stmt)].first += *static_cast<sqlite3_int64*>(x);
              devProfile()[sqlite3_sql(stmt)].second += 1;
              return 0;
            },
            nullptr);
      });
    state.ResumeTiming();
    for (std::int64_t top = historyCount; top >= 1; top -= batchSize) {
      state.PauseTiming();
      std::vector<SyncedHeader> batch;
      for (std::int64_t i = std::max<std::int64_t>(1, top - batchSize + 1); i <= top; ++i)
        batch.push_back(realisticHeader(24, i, i));
      const std::uint64_t wroteBefore = bytesWritten();
      const double cpuBefore = threadSeconds();
      state.ResumeTiming();
      store->saveBackfillBatch(batch, *account.id, *inbox.id, historyCount, top <= batchSize);
      state.PauseTiming();
      if (std::getenv("DEV_WALSTAT")) {
        std::ifstream wal(folder / "kestovar.sqlite-wal", std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
        static std::map<std::uint32_t, std::int64_t> tally;
        for (std::size_t at = 32; at + 24 + 4096 <= data.size(); at += 24 + 4096) {
          const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
          tally[(b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]]++;
        }
        store->dbWriter().writeWithoutTransaction([](Database& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
        std::ofstream out("/tmp/walstat.txt");
        for (auto& [page, n] : tally) out << page << " " << n << "\n";
      }
      cpu += threadSeconds() - cpuBefore;
      wrote += bytesWritten() - wroteBefore;
      state.ResumeTiming();
    }
    const std::uint64_t wroteBefore = bytesWritten();
    store->dbWriter().writeWithoutTransaction([](Database& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    wrote += bytesWritten() - wroteBefore;
    state.PauseTiming();
    store.reset();
    storeBytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) storeBytes += entry.file_size();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    std::int64_t total = 0;
    for (auto& [sql, v] : devProfile()) {
      rows.push_back({v.first, std::to_string(v.second) + "x " + sql.substr(0, 150)});
      total += v.first;
    }
    std::sort(rows.rbegin(), rows.rend());
    for (std::size_t k = 0; k < rows.size() && k < 25; ++k)
      std::fprintf(stderr, "%8.2f s %5.1f%%  %s\n", rows[k].first / 1e9, 100.0 * rows[k].first / total,
                   rows[k].second.c_str());
  }
  const double messages = static_cast<double>(historyCount) * static_cast<double>(state.iterations());
  state.counters["messages_per_s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["writer_us_per_message"] = 1e6 * cpu / messages;
  state.counters["written_MB"] = static_cast<double>(wrote) / 1e6 / static_cast<double>(state.iterations());
  state.counters["store_MB"] = static_cast<double>(storeBytes) / 1e6;
  state.counters["written_per_store"] =
      static_cast<double>(wrote) / static_cast<double>(state.iterations()) / static_cast<double>(storeBytes);
}

/// An inbox whose messages all carry one Message-ID (a sender that gives every message the same
/// one, or a hostile mailbox), each from a sender of its own, a tenth citing the shared id, into
/// an empty store as the backfill stores it: the writer's processor time a message must not grow
/// with the number of messages sharing the id.
void BM_OneMessageId(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  constexpr std::int64_t batchSize = 4000;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = dataFolder / ("one-message-id-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto [store, account, inbox] = emptyInbox(folder);
    state.ResumeTiming();
    for (std::int64_t top = count; top >= 1; top -= batchSize) {
      state.PauseTiming();
      std::vector<SyncedHeader> batch;
      for (std::int64_t i = std::max<std::int64_t>(1, top - batchSize + 1); i <= top; ++i) {
        SyncedHeader h = realisticHeader(24, i, i);
        h.messageIdHeader = "<same@bulk.example.net>";
        h.from = EmailAddress("sender" + std::to_string(i) + "@bulk.example.net");
        h.inReplyTo.reset();
        h.references.clear();
        if (i % 10 == 0) h.inReplyTo = "<same@bulk.example.net>";
        batch.push_back(std::move(h));
      }
      const double cpuBefore = threadSeconds();
      state.ResumeTiming();
      store->saveBackfillBatch(batch, *account.id, *inbox.id, count, top <= batchSize);
      state.PauseTiming();
      cpu += threadSeconds() - cpuBefore;
      state.ResumeTiming();
    }
    state.PauseTiming();
    store.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  const double messages = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["writer_us_per_message"] = 1e6 * cpu / messages;
}

std::int64_t nextHeader = 0;
std::int64_t nextRealistic = 0;

void BM_SaveHeaders(benchmark::State& state, bool realistic) {
  auto& store = workStore();
  const Fixture f = lookUp(*store);
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = realistic ? realisticBatch(nextRealistic) : freshBatch(nextHeader);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->saveHeaders(batch, f.accountId, f.inbox));
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(500.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/// The same rows as saveHeaders writes for a fresh batch, inserted with no look-ups at all.
void BM_BareInsert(benchmark::State& state) {
  auto& store = workStore();
  const Fixture f = lookUp(*store);
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = freshBatch(nextHeader);
    std::vector<Message> rows;
    for (const auto& h : batch) {
      Message m = Message::make(std::nullopt, f.accountId, h.messageIdHeader, h.subject, h.from, h.to, h.cc, h.date,
                                std::nullopt, h.size, h.hasAttachments, h.isNewsletter, h.inReplyTo, h.references);
      m.listUnsubscribe = "";
      rows.push_back(std::move(m));
    }
    state.ResumeTiming();
    store->dbWriter().write([&](Database& db) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        insertRecord(db, rows[i]);
        db.execute("UPDATE message SET threadId = ? WHERE id = ?", {*rows[i].id, *rows[i].id});
        for (const auto& p : batch[i].attachments) {
          Attachment a{std::nullopt, *rows[i].id, p.filename,   p.mimeType, p.size,
                       p.contentId,  p.isInline,  std::nullopt, p.section,  p.encoding};
          insertRecord(db, a);
        }
        MessageLocation l =
            MessageLocation::make(std::nullopt, *rows[i].id, f.inbox, batch[i].uid, false, false, false, {});
        insertRecord(db, l);
      }
    });
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(500.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/// Latency of reading one message by id while a header batch holds the writer and `longReads`
/// threads keep running long reads (a full scan of the message table each).
void BM_SmallReadUnderLoad(benchmark::State& state) {
  auto& store = workStore();
  const Fixture f = lookUp(*store);
  const int longReads = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < longReads; ++i)
    readers.emplace_back([&] {
      while (!stop)
        store->dbWriter().read([](Database& db) {
          return db.fetchInt64("SELECT COUNT(*) FROM message WHERE subject LIKE '%zz%' OR bodyText LIKE '%zz%'");
        });
    });
  std::thread writer([&] {
    while (!stop) {
      auto batch = freshBatch(nextHeader);
      store->saveHeaders(batch, f.accountId, f.inbox);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::mt19937_64 rng(3);
  std::vector<double> latencies;
  for (auto _ : state) {
    const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(messageCount));
    const auto started = Clock::now();
    auto message = store->dbWriter().read([&](Database& db) { return fetchRecordById<Message>(db, id); });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    benchmark::DoNotOptimize(message);
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  writer.join();
  for (auto& t : readers) t.join();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2] * 1000;
    state.counters["max_ms"] = latencies.back() * 1000;
  }
}

}  // namespace

int main(int argc, char** argv) {
  dataFolder = fs::path(argv[0]).parent_path() / "store_sync_data";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--messages="))
      messageCount = std::stoll(arg.substr(11));
    else if (arg.starts_with("--data="))
      dataFolder = arg.substr(7);
    else if (arg.starts_with("--batches="))
      batchCount = std::stoi(arg.substr(10));
    else if (arg.starts_with("--history="))
      historyCount = std::stoll(arg.substr(10));
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  for (bool realistic : {false, true})
    benchmark::RegisterBenchmark(realistic ? "saveHeaders/500/realistic" : "saveHeaders/500/small", BM_SaveHeaders,
                                 realistic)
        ->Iterations(batchCount)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bareInsert/500", BM_BareInsert)->Iterations(batchCount)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("historyFill/users", BM_HistoryFill)
      ->Arg(historyCount)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (std::int64_t count : {4000, 20000})
    benchmark::RegisterBenchmark("oneMessageId", BM_OneMessageId)
        ->Arg(count)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (int longReads : {11, 12})
    benchmark::RegisterBenchmark("smallReadUnderLoad/longReads", BM_SmallReadUnderLoad)
        ->Arg(longReads)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
