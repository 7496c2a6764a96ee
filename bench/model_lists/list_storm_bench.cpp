// The message list under a storm of sync changes while the user scrolls it. The sync engine's
// change callback is called `rate` times a second for `seconds` from a thread of its own, each
// call after a store write of the kind sync makes (through the store calls the engine uses):
// flag changes of listed messages (most), new messages, replies that bring a listed
// conversation to the top, and messages that vanished from the server. Meanwhile the list of
// the unified inbox is scrolled every frame (16 ms): the shown rows are read as the list view
// binds them, and more rows are shown when the last shown one comes into view. Prints:
//   - the changes made and the reloads done (background reloads, lists applied);
//   - the rows that changed, came and went over all applied lists, and the rows that jumped: a
//     row jumped when it and the rows beside it in the list before were unchanged and still
//     listed, yet it no longer stood between them (goal: none);
//   - the longest single dispatch of the main loop, those over 8 ms, and the main thread's
//     busy share.
//
//   list_storm_bench --store=FOLDER (holding kestovar.sqlite; written to: give it a copy)
//                    [--seconds=10] [--rate=1000] [--unread-first]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/app_model.hpp"
#include "bench/model/bench_model.hpp"
#include "bench/store_reads/synthetic_store.hpp"
#include "bench/sync_storm.hpp"
#include "bench/timed_loop.hpp"
#include "core/store/sync_values.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using kestovar::bench::TimedLoop;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string textArgument(int argc, char** argv, const char* name, const std::string& fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  const std::string text = std::string("--") + name;
  for (int i = 1; i < argc; ++i)
    if (text == argv[i]) return true;
  return false;
}

/// A listed message as the sync engine knows it: where it lies on the server and its flags.
struct Place {
  std::int64_t accountId = 0;
  std::int64_t mailboxId = 0;
  std::int64_t uid = 0;
  std::string messageIdHeader;
  SyncedFlags flags;
  bool gone = false;
};

/// The store writes of the storm, made on the engine's thread: one per change.
class StormWriter {
 public:
  StormWriter(std::shared_ptr<AppDatabase> db, const std::vector<MessageSummary>& listed) : db_(std::move(db)) {
    std::vector<std::int64_t> ids;
    for (const auto& row : listed) ids.push_back(row.id);
    db_->dbWriter().read([&](Database& db) {
      for (std::int64_t id : ids) {
        db.forEach(
            "SELECT l.mailboxId, l.uid, l.isSeen, l.isFlagged, m.accountId, COALESCE(m.messageIdHeader, '') "
            "FROM messageLocation l JOIN message m ON m.id = l.messageId WHERE l.id = ?",
            {id}, [&](const Row& row) {
              if (row.optionalInt64(1)) {
                Place place{row.int64(4), row.int64(0), row.int64(1), row.text(5), {}, false};
                place.flags.seen = row.int64(2) != 0;
                place.flags.flagged = row.int64(3) != 0;
                places_.push_back(std::move(place));
              }
            });
      }
      for (const auto& place : places_) {
        if (!nextUid_.contains(place.mailboxId))
          nextUid_[place.mailboxId] =
              db.fetchInt64("SELECT COALESCE(MAX(uid), 0) + 1 FROM messageLocation WHERE mailboxId = ?",
                            {place.mailboxId})
                  .value_or(1);
      }
    });
  }

  /// The i-th change: one in ten a new message, one in ten a reply to a listed message, one in a
  /// hundred a listed message gone from the server, the rest a flag change of a listed message.
  void change(long i) {
    if (places_.empty()) return;
    Place& place = places_[rng_() % places_.size()];
    try {
      if (i % 100 == 50) {
        if (place.gone) return;
        place.gone = true;
        const std::int64_t uid = place.uid;
        const std::int64_t mailbox = place.mailboxId;
        // The store's vanished-UID write: the place goes, and its message when it lies nowhere else.
        db_->dbWriter().write([&](Database& db) { AppDatabase::deleteVanished(db, {uid}, mailbox); });
        ++vanished;
      } else if (i % 10 == 0 || i % 10 == 5) {
        SyncedHeader header;
        header.uid = nextUid_[place.mailboxId]++;
        header.messageIdHeader = "<storm-" + std::to_string(i) + "-" + std::to_string(rng_()) + "@bench.example>";
        header.from = EmailAddress("Storm Sender", "storm" + std::to_string(i % 97) + "@storm.example");
        header.to = {EmailAddress("me@bench.example")};
        header.date = Date(std::chrono::seconds(1'700'000'000 + i));
        header.size = 4'000;
        if (i % 10 == 5 && !place.gone && !place.messageIdHeader.empty()) {
          header.subject = "Re: storm";
          header.inReplyTo = place.messageIdHeader;
          header.references = {place.messageIdHeader};
          ++replies;
        } else {
          header.subject = "Storm " + std::to_string(i);
          ++arrived;
        }
        db_->saveHeaders({header}, place.accountId, place.mailboxId);
      } else if (!place.gone) {
        if (i % 3 == 0)
          place.flags.flagged = !place.flags.flagged;
        else
          place.flags.seen = !place.flags.seen;
        const std::map<std::int64_t, SyncedFlags> flags{{place.uid, place.flags}};
        const std::int64_t mailbox = place.mailboxId;
        db_->dbWriter().write([&](Database& db) { AppDatabase::applyFlags(db, flags, mailbox); });
        ++flagged;
      }
    } catch (const std::exception& error) {
      ++failed;
      if (failed == 1) std::fprintf(stderr, "storm write failed: %s\n", error.what());
    }
  }

  long arrived = 0, replies = 0, vanished = 0, flagged = 0, failed = 0;

 private:
  std::shared_ptr<AppDatabase> db_;
  std::vector<Place> places_;
  std::map<std::int64_t, std::int64_t> nextUid_;
  std::mt19937_64 rng_{20240307};
};

/// Compares each list applied with the one before it.
class JumpMeter {
 public:
  explicit JumpMeter(std::vector<MessageSummary> shown) : last_(std::move(shown)) {}

  void applied(const std::vector<MessageSummary>& now) {
    const auto start = Steady::now();
    appliedAt.push_back(start);
    ++lists;
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) at.emplace(now[i].id, i);
    std::unordered_map<std::int64_t, std::size_t> before;
    before.reserve(last_.size());
    for (std::size_t i = 0; i < last_.size(); ++i) before.emplace(last_[i].id, i);
    for (const auto& row : now)
      if (!before.contains(row.id)) ++came;
    // Where the row stands now when it is listed and unchanged.
    auto still = [&](std::size_t i) -> std::optional<std::size_t> {
      auto found = at.find(last_[i].id);
      if (found == at.end() || now[found->second] != last_[i]) return std::nullopt;
      return found->second;
    };
    for (std::size_t i = 0; i < last_.size(); ++i) {
      auto found = at.find(last_[i].id);
      if (found == at.end()) {
        ++went;
        continue;
      }
      const auto here = still(i);
      if (!here) {
        ++changed;
        continue;
      }
      const auto above = i > 0 ? still(i - 1) : std::nullopt;
      const auto below = i + 1 < last_.size() ? still(i + 1) : std::nullopt;
      if ((above && *above > *here) || (below && *below < *here)) {
        ++jumped;
        if (examples_ < 5) {
          ++examples_;
          std::printf("  jumped: row %lld from %zu to %zu\n", static_cast<long long>(last_[i].id), i, *here);
        }
      }
    }
    last_ = now;
    own = std::max(own, Steady::now() - start);
  }

  long lists = 0, changed = 0, came = 0, went = 0, jumped = 0;
  /// When each list was applied, and the longest this meter took over one.
  std::vector<Steady::time_point> appliedAt;
  Steady::duration own{};

 private:
  std::vector<MessageSummary> last_;
  int examples_ = 0;
};

/// The user scrolling the list: the rows in view move down three rows a frame, back up from the
/// end, and each frame reads the summaries of the rows in view.
struct Scroller {
  kestovar::AppModel* model = nullptr;
  std::int64_t top = 0;
  std::int64_t step = 3;
  long frames = 0;
  std::int64_t rowsRead = 0;
  static constexpr std::int64_t inView = 30;

  static gboolean frame(gpointer data) {
    auto& self = *static_cast<Scroller*>(data);
    auto& model = *self.model;
    const auto count = static_cast<std::int64_t>(model.listEntries.peek().size());
    if (count == 0) return G_SOURCE_CONTINUE;
    ++self.frames;
    self.top += self.step;
    if (self.top + inView >= count) {
      self.top = std::max<std::int64_t>(0, count - inView);
      self.step = -3;
    } else if (self.top <= 0) {
      self.top = 0;
      self.step = 3;
    }
    if (self.top + inView >= model.listRowsShown.peek()) model.showMoreRows();
    const auto& entries = model.listEntries.peek();
    const auto end = std::min<std::int64_t>({self.top + inView, count, model.listRowsShown.peek()});
    for (std::int64_t i = self.top; i < end; ++i) {
      if (model.summary(entries[static_cast<std::size_t>(i)].id)) ++self.rowsRead;
    }
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = textArgument(argc, argv, "store", "");
  const int seconds = std::stoi(textArgument(argc, argv, "seconds", "10"));
  const int rate = std::stoi(textArgument(argc, argv, "rate", "1000"));
  const bool unreadFirst = flag(argc, argv, "unread-first");
  if (folder.empty() || !fs::exists(folder / AppDatabase::fileName)) {
    std::fprintf(stderr, "usage: list_storm_bench --store=FOLDER (a copy: it is written to)\n");
    return 2;
  }
  auto db = AppDatabase::openShared(folder);
  // Before the model: the model's last reads may still be applied while it goes.
  std::optional<JumpMeter> meter;
  long reloads = 0;
  {
    // Two background threads, as the application has.
    benchmodel::BenchModel bench(db, 2);
    auto& model = bench.model;
    if (unreadFirst) model->settings().set("unreadFirst", true);
    bool listed = false;
    model->refreshCountsAndList();
    model->reloadList(false, [&] { listed = true; });
    bench.runUntil(listed);
    TimedLoop loop(bench.glib());
    loop.runUntil([] { return false; }, std::chrono::milliseconds(1000));  // the first reads settle

    StormWriter writer(db, model->messages.peek());
    meter.emplace(model->messages.peek());
    // The registrar's own model: alive while it calls, also once the bench has let go of it.
    kestovar::AppModel* shown = model.get();
    model->registrar().onEveryChange(model->messages.id(), [&meter, shown] { meter->applied(shown->messages.peek()); });
    model->registrar().onEveryChange(model->mailChanges.id(), [&] { ++reloads; });
    Scroller scroller{model.get()};
    GSource* frames = g_timeout_source_new(16);
    g_source_set_callback(frames, &Scroller::frame, &scroller, nullptr);
    g_source_attach(frames, bench.glib());

    loop.reset();
    auto onChange = model->syncChangeCallback();
    const auto wall = kestovar::bench::runSyncStorm(loop, onChange, seconds, rate, [&](long i) { writer.change(i); });
    const auto busy = loop.busy();
    const auto dispatches = loop.dispatches();
    // The reloads the last changes started.
    loop.runUntil([&] { return reloads >= model->syncReloadStarts(); }, std::chrono::seconds(60));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(1500));
    const auto longest = loop.longest();
    const auto over = loop.over().size();
    const auto longestCpu = loop.longestCpu();
    g_source_destroy(frames);
    g_source_unref(frames);

    std::printf("storm of %d changes a second for %d s while scrolling%s\n", rate, seconds,
                unreadFirst ? " (unread first)" : "");
    std::printf(
        "  changes made                    %8ld  in %.0f ms (%ld new, %ld replies, %ld flag changes, %ld gone, "
        "%ld failed)\n",
        writer.arrived + writer.replies + writer.flagged + writer.vanished, ms(wall), writer.arrived, writer.replies,
        writer.flagged, writer.vanished, writer.failed);
    std::printf("  reloads done                    %8ld  (%lld started, %ld lists applied)\n", reloads,
                static_cast<long long>(model->syncReloadStarts()), meter->lists);
    std::printf("  rows changed, came, went        %8ld  %ld  %ld\n", meter->changed, meter->came, meter->went);
    std::printf("  rows that jumped                %8ld\n", meter->jumped);
    std::printf("  frames scrolled                 %8ld  (%lld rows read, %lld rows shown at the end)\n",
                scroller.frames, static_cast<long long>(scroller.rowsRead),
                static_cast<long long>(model->listRowsShown.peek()));
    std::printf("  longest dispatch                %8.2f ms  (%zu over 8 ms; the most on the processor %.2f ms)\n",
                ms(longest), over, ms(longestCpu));
    for (const auto& dispatch : loop.over()) {
      const bool withList = std::any_of(meter->appliedAt.begin(), meter->appliedAt.end(), [&](Steady::time_point at) {
        return at >= dispatch.start && at <= dispatch.start + dispatch.took;
      });
      std::printf("    %.2f ms, %.2f ms of it on the processor, %ld waits, %ld times preempted%s\n", ms(dispatch.took),
                  ms(dispatch.cpu), dispatch.waits, dispatch.preempted, withList ? " (a list applied)" : "");
    }
    std::printf("  of which this meter, at most    %8.2f ms a list\n", ms(meter->own));
    std::printf("  main thread busy                %8.1f %%  (%.0f ms, %ld dispatches)\n", 100.0 * ms(busy) / ms(wall),
                ms(busy), dispatches);
    bench.stop();
  }
  return 0;
}
