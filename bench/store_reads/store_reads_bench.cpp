// The store's reads at scale: the threaded inbox at the limits the application asks for
// (through the heads statement and the ranked one, with and without kept locations, beside the
// flat list of as many rows), the sidebar's counts, full-text searches for a rare and a common
// word, the reads of a 30-message conversation, and the latency of small reads while the writer
// is held and long reads occupy the readers.
//
//   store_reads_bench --messages=1000000 [--data=DIR] [benchmark flags]
//
// The synthetic store is built once into DIR/reads-N (default DIR: store_reads_data beside the
// program) and reused by later runs; the benchmarks only read it (the writer's transaction
// under load is rolled back). Five accounts with inbox, sent, drafts, trash, junk, archive and
// four folders each (the first also with an all-mail mailbox holding copies); conversations of
// one to fifteen messages with the user's replies in Sent; 20,000 senders with a skewed
// distribution; bodies on two in five messages; attachments on one in ten; classifications on
// three in five; one conversation of exactly 30 messages; one word in 12 messages only and one
// in about a third of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/store/app_database.hpp"
#include "core/store/date_text.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t messageCount = 100'000;
fs::path dataFolder;

constexpr int accountCount = 5;
constexpr const char* rareWord = "zyxquartz";
constexpr const char* commonWord = "meeting";
constexpr std::int64_t firstDate = 1'600'000'000;

// MARK: Synthetic store

/// A pseudo-word vocabulary; words are drawn with a log-uniform rank, so a few are very common
/// and most are rare, roughly as in real mail.
class Words {
public:
    Words() {
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vi", "so", "pe", "da", "ri", "fu",
                                          "go", "ha", "je", "ku", "ma", "no", "pi", "se", "tu", "wa", "ye", "zo"};
        for (int i = 0; i < 6000; ++i) {
            std::string word;
            int v = i;
            do {
                word += syllables[v % 24];
                v /= 24;
            } while (v > 0);
            word += syllables[(i * 7) % 24];
            words_.push_back(word);
        }
    }
    const std::string& draw(std::mt19937_64& rng) const {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        const auto rank = static_cast<std::size_t>(std::exp(u * std::log(static_cast<double>(words_.size())))) - 1;
        return words_[std::min(rank, words_.size() - 1)];
    }
    std::string text(std::mt19937_64& rng, int count) const {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += draw(rng);
        }
        return out;
    }

private:
    std::vector<std::string> words_;
};

struct Person {
    std::string name;
    std::string address;
};

Person person(std::int64_t n) {
    static const char* first[] = {"Anna", "Ben", "Chloé", "David", "Emre", "Fatma", "Greta", "Hugo", "Ines", "Jonas"};
    static const char* last[] = {"Keller", "Lindqvist", "Moreau", "Novak", "Öztürk", "Petrov", "Quinn", "Rossi"};
    return {std::string(first[n % 10]) + " " + last[(n / 10) % 8],
            "sender" + std::to_string(n) + "@domain" + std::to_string(n % 331) + ".example"};
}

std::string addressJSON(const Person& p) {
    return "[{\"address\":\"" + p.address + "\",\"name\":\"" + p.name + "\"}]";
}

struct Layout {
    struct AccountBoxes {
        std::int64_t id = 0;
        std::string address;
        std::int64_t inbox = 0, sent = 0, drafts = 0, trash = 0, junk = 0, archive = 0, all = 0;
        std::vector<std::int64_t> folders;
    };
    std::vector<AccountBoxes> accounts;
    std::vector<std::int64_t> mailboxes;
};

Layout lookUp(AppDatabase& store) {
    Layout layout;
    store.dbWriter().read([&](Database& db) {
        for (std::int64_t id : db.fetchInt64s("SELECT id FROM account ORDER BY id")) {
            Layout::AccountBoxes a;
            a.id = id;
            a.address = *db.fetchText("SELECT email FROM account WHERE id = ?", {id});
            db.forEach("SELECT id, role FROM mailbox WHERE accountId = ? ORDER BY id", {id}, [&](const Row& row) {
                const std::int64_t box = row.int64(0);
                layout.mailboxes.push_back(box);
                const auto role = row.optionalText(1);
                if (!role) a.folders.push_back(box);
                else if (*role == "inbox") a.inbox = box;
                else if (*role == "sent") a.sent = box;
                else if (*role == "drafts") a.drafts = box;
                else if (*role == "trash") a.trash = box;
                else if (*role == "junk") a.junk = box;
                else if (*role == "archive") a.archive = box;
                else if (*role == "all") a.all = box;
            });
            layout.accounts.push_back(a);
        }
    });
    return layout;
}

void buildStore(const fs::path& folder) {
    std::cerr << "building a store of " << messageCount << " messages in " << folder << " ...\n";
    const auto started = Clock::now();
    auto store = AppDatabase::openShared(folder);
    for (int a = 0; a < accountCount; ++a) {
        const std::string email = "user" + std::to_string(a) + "@mail" + std::to_string(a) + ".example";
        Account account = store->addAccount(
            Account::make(std::nullopt, email, std::nullopt, email, "User " + std::to_string(a), "imap.example", 993,
                          ConnectionSecurity::tls, "smtp.example", 465, ConnectionSecurity::tls, AuthType::password,
                          a == 0 ? MailProvider::gmail : MailProvider::generic, Date{}, false));
        std::vector<Mailbox> list = {Mailbox::make(std::nullopt, *account.id, "INBOX", "Inbox", "/", MailboxRole::inbox),
                                     Mailbox::make(std::nullopt, *account.id, "Sent", std::nullopt, "/", MailboxRole::sent),
                                     Mailbox::make(std::nullopt, *account.id, "Drafts", std::nullopt, "/", MailboxRole::drafts),
                                     Mailbox::make(std::nullopt, *account.id, "Trash", std::nullopt, "/", MailboxRole::trash),
                                     Mailbox::make(std::nullopt, *account.id, "Junk", std::nullopt, "/", MailboxRole::junk),
                                     Mailbox::make(std::nullopt, *account.id, "Archive", std::nullopt, "/", MailboxRole::archive)};
        if (a == 0) list.push_back(Mailbox::make(std::nullopt, *account.id, "All Mail", std::nullopt, "/", MailboxRole::all));
        for (int i = 0; i < 4; ++i)
            list.push_back(Mailbox::make(std::nullopt, *account.id, "Folder " + std::to_string(i), std::nullopt, "/"));
        store->dbWriter().write([&](Database& db) { AppDatabase::saveMailboxes(db, list, *account.id); });
    }
    const Layout layout = lookUp(*store);

    const Words words;
    std::mt19937_64 rng(20240305);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    std::vector<std::int64_t> uidNext(static_cast<std::size_t>(layout.mailboxes.back() + 1), 1);
    const std::int64_t longThreadAt = messageCount / 2;
    bool longThreadDone = false;
    int rareLeft = 12;
    std::int64_t nextRareAt = 1;
    const char* categories[] = {"primary", "transactions", "updates", "promotions"};

    std::int64_t n = 0;  // messages written; the next message's id is n + 1
    const std::int64_t chunk = 25'000;
    while (n < messageCount) {
        store->dbWriter().write([&](Database& db) {
            const std::int64_t end = std::min(messageCount, n + chunk);
            while (n < end) {
                // One conversation: its account, its home mailbox and its size.
                const int accountIndex = chance(40) ? 0 : 1 + static_cast<int>(rng() % (accountCount - 1));
                const auto& a = layout.accounts[static_cast<std::size_t>(accountIndex)];
                const int roll = static_cast<int>(rng() % 100);
                std::int64_t home = roll < 68   ? a.inbox
                                    : roll < 78 ? a.archive
                                    : roll < 88 ? a.folders[rng() % a.folders.size()]
                                    : roll < 93 ? a.trash
                                    : roll < 97 ? a.junk
                                                : a.drafts;
                int size = home == a.junk || home == a.drafts ? 1
                           : chance(60)                      ? 1
                           : chance(75)                      ? 2 + static_cast<int>(rng() % 4)
                                                             : 6 + static_cast<int>(rng() % 10);
                const bool longThread = !longThreadDone && n >= longThreadAt && accountIndex == 0 && home == a.inbox;
                if (longThread) {
                    size = 30;
                    longThreadDone = true;
                }
                const std::int64_t threadId = n + 1;
                const std::string subject = words.text(rng, 3 + static_cast<int>(rng() % 5));
                std::vector<std::string> references;
                const Person correspondent = person(static_cast<std::int64_t>(std::pow(20'000.0, std::uniform_real_distribution<double>(0, 1)(rng))));
                for (int k = 0; k < size && n < messageCount; ++k) {
                    const std::int64_t id = ++n;
                    const bool mine = k > 0 && chance(35);
                    const Person from = mine ? Person{"User", a.address} : k > 0 && chance(50) ? person(static_cast<std::int64_t>(rng() % 20'000)) : correspondent;
                    const std::int64_t mailbox = mine && home != a.trash ? a.sent : home;
                    const std::string messageId = longThread && k == 0 ? "<long-thread@bench.example>"
                                                                       : "<m" + std::to_string(id) + "@bench.example>";
                    std::string body;
                    const bool withBody = chance(40);
                    if (withBody) {
                        body = words.text(rng, 60 + static_cast<int>(rng() % 240));
                        if (chance(30)) body += std::string(" ") + commonWord;
                        if (rareLeft > 0 && id >= nextRareAt) {
                            body += std::string(" ") + rareWord;
                            --rareLeft;
                            nextRareAt += messageCount / 12;
                        }
                    }
                    std::string fullSubject = k ? "Re: " + subject : subject;
                    if (chance(10)) fullSubject += std::string(" ") + commonWord;
                    const std::string snippet = withBody ? body.substr(0, 200) : std::string();
                    const bool hasAttachments = chance(10);
                    std::string refs = "[";
                    for (std::size_t r = 0; r < references.size(); ++r) refs += (r ? ",\"" : "\"") + references[r] + "\"";
                    refs += "]";
                    Arguments message{id,
                                      a.id,
                                      messageId,
                                      threadId,
                                      fullSubject,
                                      from.name,
                                      from.address,
                                      addressJSON(mine ? correspondent : Person{"User", a.address}),
                                      std::string("[]"),
                                      storeDateText(Date(std::chrono::seconds(firstDate + id * 25 + static_cast<std::int64_t>(rng() % 20)))),
                                      snippet,
                                      2'000 + static_cast<std::int64_t>(rng() % 200'000),
                                      toSQL(hasAttachments),
                                      withBody ? toSQL(body) : SQLValue(nullptr),
                                      std::string(64, "0123456789abcdef"[id % 16]),
                                      toSQL(chance(8)),
                                      toSQL(withBody),
                                      references.empty() ? SQLValue(nullptr) : toSQL(references.back()),
                                      refs};
                    db.execute(
                        "INSERT INTO message (id, accountId, messageIdHeader, threadId, subject, fromName, fromAddress, "
                        "toAddresses, ccAddresses, date, snippet, size, hasAttachments, bodyText, contentHash, "
                        "isNewsletter, isBodyLoaded, inReplyTo, referenceIds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, ?, ?, ?, ?, ?, ?)",
                        message);
                    if (hasAttachments)
                        db.execute(
                            "INSERT INTO attachment (messageId, filename, mimeType, size, isInline, section, encoding) "
                            "VALUES (?, ?, 'application/pdf', 120000, 0, '2', 'base64')",
                            {id, words.draw(rng) + ".pdf"});
                    const bool unread = mailbox == a.inbox ? chance(12) : mailbox == a.junk ? chance(80) : chance(2);
                    const bool flagged = chance(3);
                    const auto location = [&](std::int64_t box, bool seen) {
                        db.execute(
                            "INSERT INTO messageLocation (messageId, mailboxId, uid, isSeen, isFlagged, isAnswered, "
                            "keywords, flagColor) VALUES (?, ?, ?, ?, ?, 0, '[]', ?)",
                            {id, box, uidNext[static_cast<std::size_t>(box)]++, toSQL(seen), toSQL(flagged && box == mailbox),
                             static_cast<std::int64_t>(rng() % 7)});
                    };
                    location(mailbox, !unread);
                    if (a.all && mailbox != a.trash && mailbox != a.junk && chance(60)) location(a.all, !unread);
                    if (chance(60))
                        db.execute(
                            "INSERT INTO classification (messageId, priority, category, reason, model, createdAt) "
                            "VALUES (?, ?, ?, '', 'rules', '2024-01-01 00:00:00.000')",
                            {id, chance(5) ? "important" : "normal", categories[from.address.size() % 4]});
                    references.push_back(messageId);
                    if (references.size() > 12) references.erase(references.begin());
                }
            }
        });
        std::cerr << "  " << n << " messages\n";
    }
    store->dbWriter().writeWithoutTransaction([](Database& db) {
        db.execute("ANALYZE");
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    std::cerr << "built in " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
              << " s\n";
}

std::shared_ptr<AppDatabase>& store() {
    static std::shared_ptr<AppDatabase> opened = [] {
        const fs::path folder = dataFolder / ("reads-" + std::to_string(messageCount));
        if (!fs::exists(folder / AppDatabase::fileName)) {
            fs::create_directories(folder);
            buildStore(folder);
        }
        return AppDatabase::openShared(folder);
    }();
    return opened;
}

const Layout& layout() {
    static const Layout l = lookUp(*store());
    return l;
}

// MARK: Benchmarks

/// The unified inbox as the list shows it: heads statement (0) or the ranked statement (1,
/// reached here by naming trash in `including`, which leaves a role scope's rows unchanged),
/// at a limit, with or without kept locations (the application passes the ids of rows read
/// since the filter was set).
void BM_InboxList(benchmark::State& state) {
    auto& db = *store();
    const bool ranked = state.range(0) == 1;
    const std::int64_t limit = state.range(1);
    const bool keep = state.range(2) == 1;
    std::optional<std::set<std::int64_t>> kept;
    if (keep) {
        kept.emplace();
        for (const auto& row : db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, false, false,
                                           std::nullopt, MessageSort::date, false, {}, std::nullopt, 40))
            if (row.isSeen) kept->insert(row.id);
    }
    std::set<MailboxRole> including;
    if (ranked) including = {MailboxRole::trash};
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, true, false, std::nullopt,
                                MessageSort::date, false, including, kept, limit);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

/// The unified inbox flat (one row per location), newest first, at a limit: the time to read
/// that many list rows, the yardstick of the threaded lists at the same limits.
void BM_InboxFlat(benchmark::State& state) {
    auto& db = *store();
    const std::int64_t limit = state.range(0);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, false, false, std::nullopt,
                                MessageSort::date, false, {}, std::nullopt, limit);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

/// totalAndUnread of every mailbox of the five accounts (the sidebar's badges); the time is for
/// all of them, `per_mailbox_ms` the mean of one.
void BM_CountsEveryMailbox(benchmark::State& state) {
    auto& db = *store();
    const auto& boxes = layout().mailboxes;
    double slowest = 0;
    for (auto _ : state) {
        for (std::int64_t box : boxes) {
            const auto started = Clock::now();
            benchmark::DoNotOptimize(db.totalAndUnread(MailboxScope::mailbox(box)));
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
    }
    state.counters["mailboxes"] = static_cast<double>(boxes.size());
    state.counters["slowest_mailbox_ms"] = slowest;
}

void BM_Count(benchmark::State& state, MailboxScope scope) {
    auto& db = *store();
    for (auto _ : state) benchmark::DoNotOptimize(db.totalAndUnread(scope));
}

void BM_UnreadCounts(benchmark::State& state) {
    auto& db = *store();
    for (auto _ : state) benchmark::DoNotOptimize(db.unreadCounts());
}

/// A search in the list: threaded, everywhere, limit 1000.
void BM_Search(benchmark::State& state, std::string word) {
    auto& db = *store();
    SearchQuery query;
    query.terms = {{word, false}};
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.messages(MailboxScope::everywhere(), query, true, false, std::nullopt, MessageSort::date, false,
                                {}, std::nullopt, 1000);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

std::int64_t longThreadId() {
    static const std::int64_t id = store()->dbWriter().read([](Database& db) {
        return *db.fetchInt64("SELECT COALESCE(threadId, id) FROM message WHERE messageIdHeader = '<long-thread@bench.example>'");
    });
    return id;
}

void BM_ThreadSummaries(benchmark::State& state) {
    auto& db = *store();
    const std::int64_t thread = longThreadId();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.threadSummaries(thread, layout().accounts[0].inbox, false, MailboxScope::role(MailboxRole::inbox));
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_ThreadMessages(benchmark::State& state) {
    auto& db = *store();
    const std::int64_t thread = longThreadId();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = db.threadMessages(thread);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

struct Rollback {};

/// Latency of a small read (0: a message by id, 1: mailboxRemovals()) while a write transaction
/// holds the writer and `longReads` threads keep running long reads (the unified inbox at the
/// application's large limit, 64000 conversations, through the heads statement).
void BM_SmallReadUnderLoad(benchmark::State& state) {
    auto& db = *store();
    const bool removals = state.range(0) == 1;
    const int longReads = static_cast<int>(state.range(1));
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> longReadsDone{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < longReads; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                benchmark::DoNotOptimize(db.messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, true, false,
                                                     std::nullopt, MessageSort::date, false, {}, std::nullopt, 64'000));
                ++longReadsDone;
            }
        });
    std::thread writer([&] {
        // A batch-sized write kept open, then rolled back so the store stays as built.
        while (!stop) {
            try {
                db.dbWriter().write([&](Database& w) {
                    w.execute("UPDATE messageLocation SET isAnswered = 1 - isAnswered WHERE mailboxId = ?",
                              {layout().accounts[1].inbox});
                    throw Rollback{};
                });
            } catch (const Rollback&) {
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::mt19937_64 rng(3);
    std::vector<double> latencies;
    for (auto _ : state) {
        const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(messageCount));
        const auto started = Clock::now();
        if (removals)
            benchmark::DoNotOptimize(db.mailboxRemovals());
        else
            benchmark::DoNotOptimize(db.message(id));
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    writer.join();
    for (auto& t : readers) t.join();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2] * 1000;
        state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10] * 1000;
        state.counters["max_ms"] = latencies.back() * 1000;
    }
    state.counters["long_reads_done"] = static_cast<double>(longReadsDone.load());
}

}  // namespace

int main(int argc, char** argv) {
    dataFolder = fs::path(argv[0]).parent_path() / "store_reads_data";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--messages="))
            messageCount = std::stoll(arg.substr(11));
        else if (arg.starts_with("--data="))
            dataFolder = arg.substr(7);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    store();  // build or open before any timing
    for (int ranked : {0, 1})
        for (int limit : {1000, 64000})
            for (int keep : {0, 1})
                benchmark::RegisterBenchmark(ranked ? "inbox/ranked" : "inbox/heads", BM_InboxList)
                    ->Args({ranked, limit, keep})
                    ->ArgNames({"", "limit", "kept"})
                    ->Unit(benchmark::kMillisecond);
    for (int limit : {1000, 64000})
        benchmark::RegisterBenchmark("inbox/flat", BM_InboxFlat)->Arg(limit)->ArgName("limit")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("counts/everyMailbox", BM_CountsEveryMailbox)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("counts/unifiedInbox", BM_Count, MailboxScope::role(MailboxRole::inbox))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("counts/everywhere", BM_Count, MailboxScope::everywhere())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("counts/unreadCounts", BM_UnreadCounts)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("search/rare", BM_Search, std::string(rareWord))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("search/common", BM_Search, std::string(commonWord))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("conversation/threadSummaries30", BM_ThreadSummaries)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("conversation/threadMessages30", BM_ThreadMessages)->Unit(benchmark::kMillisecond);
    for (int removals : {0, 1})
        for (int longReads : {11, 12})
            benchmark::RegisterBenchmark(removals ? "underLoad/mailboxRemovals" : "underLoad/messageById",
                                         BM_SmallReadUnderLoad)
                ->Args({removals, longReads})
                ->ArgNames({"", "longReads"})
                ->Iterations(20)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    store().reset();
    return 0;
}
