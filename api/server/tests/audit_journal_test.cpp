// The audit journal: what a process killed at any moment leaves on disk (the store's files and
// the journal, copied at that moment) gives, at the next start, every recorded entry in the log
// exactly once; the lines themselves read back as written or not at all.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/server/audit_journal.hpp"
#include "api/server/audit_recorder.hpp"
#include "core/store/app_database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"
#include "core/support/logger.hpp"

namespace mailapi::testing {
namespace {

namespace fs = std::filesystem;
using quenvale::AppDatabase;
using quenvale::AuditEntry;
using quenvale::Database;

bool isJournal(const fs::path& file) { return file.filename().string().find("-audit-") != std::string::npos; }

/// The files a process killed now would leave: the store, its write-ahead log and the journal
/// (the shared-memory index is rebuilt from the log by the next opening); without the journal, a
/// copy of the store alone.
void copyStore(const fs::path& from, const fs::path& to, bool journal = true) {
  fs::create_directories(to);
  for (const auto& file : fs::directory_iterator(from)) {
    const auto name = file.path().filename().string();
    if (name.ends_with("-shm") || (!journal && isJournal(file.path()))) continue;
    fs::copy_file(file.path(), to / name, fs::copy_options::overwrite_existing);
  }
}

/// How many times each detail is in the store's log.
/// An entry whose detail is 300 bytes, so that a few hundred fill a journal file.
AuditEntry entryOf300Bytes() {
  AuditEntry entry;
  entry.clientName = "client";
  entry.action = "tool";
  entry.detail = std::string(300, 'd');
  entry.at = std::chrono::system_clock::now();
  return entry;
}

std::map<std::string, int> detailsIn(AppDatabase& db) {
  std::map<std::string, int> details;
  for (const auto& entry : db.auditLog(100'000)) ++details[entry.detail];
  return details;
}

std::map<std::string, int> once(std::initializer_list<std::string> details) {
  std::map<std::string, int> counts;
  for (const auto& detail : details) counts[detail] = 1;
  return counts;
}

/// The bytes of a journal file's lines: up to its last line feed (a mapped file is longer, with
/// zeros past its lines).
std::uintmax_t lineBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto last = text.rfind('\n');
  const auto bytes = last == std::string::npos ? 0 : last + 1;
  EXPECT_EQ(text.find_first_not_of('\0', bytes), std::string::npos) << file << ": more than zeros past its lines";
  return bytes;
}

std::uintmax_t journalBytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& file : fs::directory_iterator(folder))
    if (isJournal(file.path())) bytes += lineBytes(file.path());
  return bytes;
}

/// Holds the store's writer (another write under way) until released.
class HeldWriter {
 public:
  explicit HeldWriter(AppDatabase& db) {
    std::promise<void> held;
    thread_ = std::thread([&db, &held, this] {
      db.dbWriter().write([&](Database&) {
        held.set_value();
        release_.get_future().wait();
      });
    });
    held.get_future().wait();
  }
  ~HeldWriter() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

/// Calls `action` from inside the writer's transaction when it inserts the entry with `detail`,
/// and `afterCommit` once that transaction has committed (before the writer lets go).
struct WriterHooks {
  std::string detail;
  std::function<void()> action{};
  std::function<void()> afterCommit{};
  bool armed = false;

  void install(AppDatabase& db) {
    db.dbWriter().writeWithoutTransaction([this](Database& d) {
      sqlite3_create_function(
          d.handle(), "test_hook", 0, SQLITE_UTF8, this,
          [](sqlite3_context* context, int, sqlite3_value**) {
            auto* hooks = static_cast<WriterHooks*>(sqlite3_user_data(context));
            hooks->action();
            hooks->armed = true;
            sqlite3_result_null(context);
          },
          nullptr, nullptr);
      d.execute("CREATE TEMP TRIGGER test_hook AFTER INSERT ON main.auditLog WHEN new.detail = '" + detail +
                "' BEGIN SELECT test_hook(); END");
      sqlite3_wal_hook(
          d.handle(),
          [](void* data, sqlite3*, const char*, int) {
            auto* hooks = static_cast<WriterHooks*>(data);
            if (hooks->armed && hooks->afterCommit) hooks->afterCommit();
            hooks->armed = false;
            return SQLITE_OK;
          },
          this);
    });
  }
};

/// Opens the store copied into `folder` as the next start would, recovering the journal.
std::shared_ptr<AppDatabase> restart(const fs::path& folder, std::unique_ptr<AuditRecorder>& recorder) {
  auto db = AppDatabase::openShared(folder);
  recorder = std::make_unique<AuditRecorder>(db);
  recorder->open();
  return db;
}

void record(AuditRecorder& recorder, const std::string& detail) {
  recorder.record(std::nullopt, std::nullopt, "tool", detail, true);
}

TEST(AuditJournal, LinesReadBackAsWrittenAndACutOrDamagedLineNotAtAll) {
  AuditEntry plain;
  plain.clientName = "\u2014";
  plain.action = "list_accounts";
  plain.at = quenvale::Date(std::chrono::nanoseconds(1'767'000'000'123'456'789));
  AuditEntry awkward;
  awkward.clientId = -9'223'372'036'854'775'807 - 1;
  awkward.clientName = "";
  awkward.action = "GET /v1/messages";
  awkward.detail = "a\tb\nc\rd\\e \\t \\\\n \u00e9\U0001F469\u200D\U0001F4BB \u2192 done";
  awkward.succeeded = true;
  awkward.at = quenvale::Date(std::chrono::nanoseconds(-5));
  const std::vector<AuditJournal::Line> lines = {
      {1, plain, {}}, {18'446'744'073'709'551'615ull, awkward, {}}, {7, plain, {}}};
  std::string text;
  for (const auto& line : lines) text += AuditJournal::encode(line.sequence, line.entry);
  EXPECT_EQ(AuditJournal::decode(text), lines);

  // A kill in the middle of a write leaves any prefix: only whole lines count.
  const auto first = AuditJournal::encode(1, plain).size();
  for (std::size_t size = 0; size <= text.size(); ++size) {
    const auto decoded = AuditJournal::decode(std::string_view(text).substr(0, size));
    std::size_t whole = 0, at = 0;
    for (const auto& line : lines) {
      at += AuditJournal::encode(line.sequence, line.entry).size();
      if (at <= size) ++whole;
    }
    ASSERT_EQ(decoded, std::vector(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole)))
        << "prefix of " << size << " bytes";
  }
  // A byte changed anywhere in the first line drops that line and keeps the others.
  for (std::size_t at = 0; at + 1 < first; ++at) {
    for (const char replacement : {'0', '\t', '\\', 'x'}) {
      std::string damaged = text;
      if (damaged[at] == replacement) continue;
      damaged[at] = replacement;
      ASSERT_EQ(AuditJournal::decode(damaged), std::vector(lines.begin() + 1, lines.end()))
          << "byte " << at << " made '" << replacement << "'";
    }
  }
}

TEST(AuditJournal, EachLineIsTakenAsWrittenForTheStoreTheHeaderAboveItNames) {
  AuditEntry entry;
  entry.clientName = "client";
  entry.action = "tool";
  auto damaged = AuditJournal::header(0xc0ffee);
  damaged[8] ^= 1;
  const std::string text = AuditJournal::encode(1, entry) + AuditJournal::header(0xfedcba9876543210) +
                           AuditJournal::encode(2, entry) + AuditJournal::header(7) + AuditJournal::encode(3, entry) +
                           damaged + AuditJournal::encode(4, entry);
  const std::vector<AuditJournal::Line> lines = {
      {1, entry, std::nullopt}, {2, entry, 0xfedcba9876543210}, {3, entry, 7}, {4, entry, 7}};
  EXPECT_EQ(AuditJournal::decode(text), lines);
}

/// Where the process is killed, and what the copy of its files then holds.
enum class KillPoint { beforeTheBatch, insideTheBatch, afterItsCommit, midLine };

TEST(AuditRecorderTest, AKillAtAnyPointLeavesEveryRecordedEntryInTheLogExactlyOnce) {
  const struct {
    KillPoint point;
    const char* name;
  } cases[] = {
      {KillPoint::beforeTheBatch, "before the batch"},
      {KillPoint::insideTheBatch, "inside the batch"},
      {KillPoint::afterItsCommit, "after its commit, before the journal is cut"},
      {KillPoint::midLine, "in the middle of a line's write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenvale::testing::TempFolder temp;
    const auto live = temp.path() / "live";
    const auto killed = temp.path() / "killed";
    {
      auto db = AppDatabase::openShared(live);
      WriterHooks hooks{"e4"};
      if (c.point == KillPoint::insideTheBatch) hooks.action = [&] { copyStore(live, killed); };
      if (c.point == KillPoint::afterItsCommit) hooks.afterCommit = [&] { copyStore(live, killed); };
      hooks.action = hooks.action ? hooks.action : [] {};
      hooks.install(*db);
      AuditRecorder recorder(db);
      record(recorder, "e1");
      record(recorder, "e2");
      recorder.flush();  // a batch committed earlier
      {
        HeldWriter held(*db);
        for (const char* detail : {"e3", "e4", "e5"}) record(recorder, detail);
        if (c.point == KillPoint::beforeTheBatch || c.point == KillPoint::midLine) copyStore(live, killed);
      }
      recorder.flush();
    }
    if (c.point == KillPoint::midLine) {
      // The next entry's line, cut short.
      AuditEntry next;
      next.clientName = "\u2014";
      next.action = "tool";
      next.detail = "e6";
      const auto line = AuditJournal::encode(6, next);
      std::ofstream(AuditJournal::files(killed / AppDatabase::fileName, 0)[0], std::ios::app)
          << line.substr(0, line.size() / 2);
    }
    ASSERT_TRUE(fs::exists(killed));
    std::unique_ptr<AuditRecorder> recorder;
    auto db = restart(killed, recorder);
    EXPECT_EQ(detailsIn(*db), once({"e1", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(journalBytes(killed), 0u);  // the journal is cut once the log holds it

    // The next run numbers its lines past what the log holds, after the cut line: killed again
    // before its batch, its entry is found too.
    const auto again = temp.path() / "again";
    {
      HeldWriter held(*db);
      record(*recorder, "after");
      copyStore(killed, again);
    }
    recorder.reset();
    db.reset();
    auto db2 = restart(again, recorder);
    EXPECT_EQ(detailsIn(*db2), once({"e1", "e2", "e3", "e4", "e5", "after"}));
  }
}

TEST(AuditRecorderTest, RecordersSharingAStoreJournalInSlotsOfTheirOwn) {
  quenvale::testing::TempFolder temp;
  const auto live = temp.path() / "live";
  const auto killed = temp.path() / "killed";
  {
    auto db = AppDatabase::openShared(live);
    auto other = AppDatabase::openShared(live);  // a second opening, as another process has
    AuditRecorder first(db), second(other);
    HeldWriter held(*db);
    for (int i = 0; i < 3; ++i) {
      record(first, "first " + std::to_string(i));
      record(second, "second " + std::to_string(i));
    }
    copyStore(live, killed);
  }
  EXPECT_TRUE(fs::exists(AuditJournal::files(killed / AppDatabase::fileName, 1)[0]));
  // One start replays both slots.
  std::unique_ptr<AuditRecorder> recorder;
  auto db = restart(killed, recorder);
  EXPECT_EQ(detailsIn(*db), once({"first 0", "first 1", "first 2", "second 0", "second 1", "second 2"}));
  EXPECT_EQ(journalBytes(killed), 0u);
}

TEST(AuditJournal, AFullFileTurnsToTheOtherAndAKillThenReplaysBoth) {
  quenvale::testing::TempFolder temp;
  const auto store = temp.path() / AppDatabase::fileName;
  auto db = AppDatabase::openShared(temp.path());
  const AuditEntry entry = entryOf300Bytes();
  const auto names = AuditJournal::files(store, 0);
  std::uint64_t last = 0;
  {
    auto journal = AuditJournal::open(store, *db).journal;
    ASSERT_TRUE(journal);
    std::uintmax_t full = AuditJournal::header(1).size();
    while (full < AuditJournal::rotateBytes) full += AuditJournal::encode(last = journal->append(entry), entry).size();
    EXPECT_EQ(lineBytes(names[0]), full);
    // The log holds the first ten: the first file keeps its later lines, the next go to the other.
    db->dbWriter().write([](Database& d) { AuditJournal::storeMark(d, 0, 10); });
    journal->stored(10);
    for (int i = 0; i < 5; ++i) last = journal->append(entry);
    EXPECT_EQ(lineBytes(names[0]), full);
    EXPECT_EQ(lineBytes(names[1]), 5 * AuditJournal::encode(last, entry).size() + AuditJournal::header(1).size());
  }  // killed here
  auto opened = AuditJournal::open(store, *db);
  ASSERT_TRUE(opened.journal);
  EXPECT_EQ(db->auditLog(100'000).size(), last - 10);
  EXPECT_EQ(fs::file_size(names[0]) + fs::file_size(names[1]), 0u);
  // Numbering goes on past what was replayed.
  EXPECT_EQ(opened.journal->append(entry), last + 1);
}

TEST(AuditJournal, AFileThatCannotBeMadeLargerForItsMappingGoesOnWithWritesAfterItsLastLine) {
  quenvale::testing::TempFolder temp;
  const auto store = temp.path() / AppDatabase::fileName;
  auto db = AppDatabase::openShared(temp.path());
  const AuditEntry entry = entryOf300Bytes();
  const auto names = AuditJournal::files(store, 0);
  // Files of this process may grow to half a step past the first: the mapping cannot be made
  // larger than its first step, and writes then fill the rest.
  const rlim_t limit = AuditJournal::growBytes + AuditJournal::growBytes / 2;
  std::vector<std::uint64_t> appended;
  {
    auto journal = AuditJournal::open(store, *db).journal;
    ASSERT_TRUE(journal);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 0; i < 400; ++i)
      if (const auto sequence = journal->append(entry)) appended.push_back(sequence);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
    // Past the mapping's step, and short of the limit by less than a line.
    EXPECT_GT(appended.size() * AuditJournal::encode(1, entry).size(), AuditJournal::growBytes);
    EXPECT_GT(fs::file_size(names[0]) + AuditJournal::encode(1000, entry).size(), limit);
    // Nothing between the mapped lines and the written ones.
    EXPECT_EQ(lineBytes(names[0]), fs::file_size(names[0]));
  }
  std::ifstream in(names[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint64_t> read;
  for (const auto& line : AuditJournal::decode(text)) read.push_back(line.sequence);
  EXPECT_EQ(read, appended);
}

/// Log lines told at the error level, kept while a test reads them.
std::mutex loggedMutex;
std::vector<std::string> loggedErrors;
void keepErrors(quenvale::LogLevel level, const std::string&, const std::string&, const std::string& message) {
  if (level != quenvale::LogLevel::error) return;
  std::lock_guard lock(loggedMutex);
  loggedErrors.push_back(message);
}

TEST(AuditRecorderTest, AJournalThatCannotBeWrittenIsSaidInTheLogAndTheEntriesStillReachIt) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* said;
  } cases[] = {
      {"a full disk", [](const fs::path& file) { fs::create_symlink("/dev/full", file); }, "cannot be written"},
      {"a name that cannot be opened", [](const fs::path& file) { fs::create_directory(file); }, "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenvale::testing::TempFolder temp;
    auto db = AppDatabase::openShared(temp.path());
    c.spoil(AuditJournal::files(temp.path() / AppDatabase::fileName, 0)[0]);
    {
      std::lock_guard lock(loggedMutex);
      loggedErrors.clear();
    }
    quenvale::Logger::setSink(&keepErrors);
    {
      AuditRecorder recorder(db);
      record(recorder, "one");
      record(recorder, "two");
      recorder.flush();
    }
    quenvale::Logger::setSink(nullptr);
    EXPECT_EQ(detailsIn(*db), once({"one", "two"}));
    std::lock_guard lock(loggedMutex);
    ASSERT_EQ(loggedErrors.size(), 1u);  // once, not for every entry
    EXPECT_NE(loggedErrors[0].find(c.said), std::string::npos) << loggedErrors[0];
  }
}

std::vector<std::string> loggedNotices;
void keepNotices(quenvale::LogLevel level, const std::string&, const std::string&, const std::string& message) {
  if (level != quenvale::LogLevel::notice) return;
  std::lock_guard lock(loggedMutex);
  loggedNotices.push_back(message);
}

/// Runs a recorder on the store in `live`: the entries `written` reach its log, then `held` only
/// the journal (the store's writer busy), and the files are copied to `to` as a kill then leaves
/// them.
void runAndKill(const fs::path& live, const fs::path& to, const std::vector<std::string>& written,
                const std::vector<std::string>& held) {
  auto db = AppDatabase::openShared(live);
  AuditRecorder recorder(db);
  recorder.open();
  for (const auto& detail : written) record(recorder, detail);
  recorder.flush();
  HeldWriter writer(*db);
  for (const auto& detail : held) record(recorder, detail);
  copyStore(live, to);
}

/// Lines as a journal wrote them before its files named their store, in the first file of the
/// first slot or else the second.
void writeUnnamedLines(const fs::path& folder, std::initializer_list<std::pair<std::uint64_t, std::string>> lines,
                       int file = 0) {
  std::ofstream out(AuditJournal::files(folder / AppDatabase::fileName, 0)[static_cast<std::size_t>(file)],
                    std::ios::app);
  for (const auto& [sequence, detail] : lines) {
    AuditEntry entry;
    entry.clientName = "\u2014";
    entry.action = "tool";
    entry.detail = detail;
    entry.at = std::chrono::system_clock::now();
    out << AuditJournal::encode(sequence, entry);
  }
}

TEST(AuditRecorderTest, AStartReplaysOnlyTheLinesWrittenForItsOwnStorePastItsMark) {
  const struct {
    const char* name;
    /// Leaves in `start` the files a start finds (`temp` for any other folder).
    std::function<void(const fs::path& temp, const fs::path& start)> make;
    std::map<std::string, int> logged;
    bool toldOfOthers;  ///< a notice says that lines were left out
  } cases[] = {
      {"the same store killed and started again",
       [](const fs::path& temp, const fs::path& start) {
         runAndKill(temp / "live", start, {"e1", "e2"}, {"e3", "e4"});
       },
       once({"e1", "e2", "e3", "e4"}), false},
      {"a new store made at the same path, the journal of the old one kept",
       [](const fs::path& temp, const fs::path& start) {
         runAndKill(temp / "live", start, {"e1", "e2"}, {"e3", "e4"});
         for (const auto& file : fs::directory_iterator(start))
           if (!isJournal(file.path())) fs::remove(file.path());
         AppDatabase::openShared(start);
       },
       {},
       true},
      {"an older copy of the store put back: it takes the lines past its own mark",
       [](const fs::path& temp, const fs::path& start) {
         const auto live = temp / "live", older = temp / "older";
         {
           auto db = AppDatabase::openShared(live);
           AuditRecorder recorder(db);
           record(recorder, "e1");
           record(recorder, "e2");
           recorder.flush();
           copyStore(live, older, false);  // a copy of the store made while the journal ran
           record(recorder, "e3");
           record(recorder, "e4");
           recorder.flush();  // in the log of the store that is replaced, and gone from the journal
           HeldWriter writer(*db);
           record(recorder, "e5");
           record(recorder, "e6");
           copyStore(live, start);
         }
         copyStore(older, start, false);
       },
       once({"e1", "e2", "e5", "e6"}), false},
      {"the journal of another store put beside it",
       [](const fs::path& temp, const fs::path& start) {
         runAndKill(temp / "other", temp / "otherKilled", {}, {"o1", "o2"});
         runAndKill(temp / "live", start, {"e1"}, {});
         for (const auto& file : fs::directory_iterator(temp / "otherKilled"))
           if (isJournal(file.path()))
             fs::copy_file(file.path(), start / file.path().filename(), fs::copy_options::overwrite_existing);
       },
       once({"e1"}), true},
      {"the journal of this store as it was written before its files named their store",
       [](const fs::path& temp, const fs::path& start) {
         runAndKill(temp / "live", start, {"e1"}, {});
         // The store as the earlier version left it: its next opening makes its number.
         AppDatabase::openShared(start)->dbWriter().write([](Database& d) {
           d.execute(
               "DROP TABLE auditJournalIdentity;"
               "DELETE FROM grdb_migrations WHERE identifier = 'v59-audit-journal-identity'");
         });
         for (const auto& file : fs::directory_iterator(start))
           if (isJournal(file.path())) fs::resize_file(file.path(), 0);
         writeUnnamedLines(start, {{1, "e1"}, {2, "e2"}, {3, "e3"}});
       },
       once({"e1", "e2", "e3"}), false},
      {"a journal written before files named their store, beside a new store",
       [](const fs::path&, const fs::path& start) {
         AppDatabase::openShared(start);
         writeUnnamedLines(start, {{1, "e1"}, {2, "e2"}});
       },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenvale::testing::TempFolder temp;
    const auto start = temp.path() / "start";
    c.make(temp.path(), start);
    ASSERT_GT(journalBytes(start), 0u);
    {
      std::lock_guard lock(loggedMutex);
      loggedNotices.clear();
    }
    quenvale::Logger::setSink(&keepNotices);
    std::unique_ptr<AuditRecorder> recorder;
    auto db = restart(start, recorder);
    quenvale::Logger::setSink(nullptr);
    EXPECT_EQ(detailsIn(*db), c.logged);
    EXPECT_EQ(journalBytes(start), 0u);  // emptied, whatever it held
    {
      std::lock_guard lock(loggedMutex);
      const bool told = std::ranges::any_of(loggedNotices, [](const std::string& notice) {
        return notice.find("not written for this store") != std::string::npos;
      });
      EXPECT_EQ(told, c.toldOfOthers);
    }

    // What this run journals is this store's: killed before its batch, the next start takes it;
    // lines that name no store it never takes again.
    const auto again = temp.path() / "again";
    {
      HeldWriter held(*db);
      record(*recorder, "after");
      copyStore(start, again);
    }
    writeUnnamedLines(again, {{1000, "unnamed"}}, 1);
    recorder.reset();
    db.reset();
    auto expected = c.logged;
    expected["after"] = 1;
    EXPECT_EQ(detailsIn(*restart(again, recorder)), expected);
  }
}

}  // namespace
}  // namespace mailapi::testing
