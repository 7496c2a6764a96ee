// The list selection's operations on a large store (a copy of a bench store on disk: the
// benchmark writes to it), with two background threads as the application has. Printed for each, with the list showing
// the inboxes of every account:
//   1. Select All on R rows, then delete (a move to Trash): ms until the list shows the change,
//      ms until the store moved them and the queue holds the server actions, and the longest
//      single dispatch of the main loop meanwhile (and how many took over 8 ms);
//   2. mark as read M rows: the same three figures;
//   3. move M selected rows to Archive (the toolbar's Archive): the same three figures;
//   4. one message moved to Archive, and one message in Trash erased, each by its id (a message
//      window's commands) while the list shows R rows: ms until its row left the list, ms until
//      the store and queue are done, the longest dispatch until then, and the longest dispatch of
//      the refresh that follows (until the main loop has been idle for half a second). The list
//      is set here directly, so that refresh replaces its R rows with the store's first page.
//   5. a refresh of a list of R rows set directly, and of the list of a quick filter that few
//      rows pass: ms until it was applied and the longest dispatch until the loop is idle.
//
//   message_ops_bench --store=FOLDER (holding kestovar.sqlite; written to) [--rows=R (64000)]
//                     [--marked=M (10000)] [--every=K (1)]
//
// With --every=K the first figures are of a delete of every K-th of the R rows instead of all.
#include <gio/gio.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/model/app_model.hpp"
#include "app/model/messages/message_ops.hpp"
#include "bench/model/bench_model.hpp"

namespace {

using namespace quenvale;
namespace fs = std::filesystem;
using benchmodel::Clock;
using benchmodel::msSince;

std::string textArgument(int argc, char** argv, const char* name, const std::string& fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  return fallback;
}

std::int64_t argument(int argc, char** argv, const char* name, std::int64_t fallback) {
  const auto text = textArgument(argc, argv, name, "");
  return text.empty() ? fallback : std::stoll(text);
}

struct Figures {
  double listChanged = -1;
  double done = 0;
  double longestDispatch = 0;
  /// The processor time the longest dispatch used: on a busy machine (or with the background
  /// threads pinned beside the main thread) a dispatch can last longer than its work.
  double longestDispatchCpu = 0;
  /// Dispatches longer than a frame's budget of 8 ms.
  int overBudget = 0;
};

/// Starts `operation` on the main context and dispatches it until it ends; the list change is
/// the first dispatch after which the shown rows announced a change (looked up between
/// dispatches without comparing the rows: that would cost the loop more than an operation that
/// leaves the list as it was for a few dispatches).
/// The processor time this thread has used, in ms.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Figures measure(GMainContext* glib, kestovar::AppModel& model,
                const std::function<asio::awaitable<void>()>& operation) {
  Figures figures;
  auto& registrar = model.registrar();
  const auto before = registrar.changeCount(model.messages.id());
  bool done = false;
  const auto start = Clock::now();
  asio::co_spawn(
      asio::any_io_executor(model.executor()),
      [&]() -> asio::awaitable<void> {
        co_await operation();
        done = true;
      },
      asio::detached);
  while (!done) {
    const auto dispatch = Clock::now();
    const double cpuBefore = threadCpuMs();
    const bool dispatched = g_main_context_iteration(glib, FALSE);
    if (dispatched) {
      const double took = msSince(dispatch);
      if (took > figures.longestDispatch) figures.longestDispatchCpu = threadCpuMs() - cpuBefore;
      figures.longestDispatch = std::max(figures.longestDispatch, took);
      if (took > 8) ++figures.overBudget;
    }
    if (figures.listChanged < 0 && registrar.changeCount(model.messages.id()) != before)
      figures.listChanged = msSince(start);
    if (!dispatched) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  figures.done = msSince(start);
  return figures;
}

void print(const char* what, std::size_t rows, const Figures& figures, std::size_t queued) {
  std::printf(
      "%s of %zu rows: list changed in %.1f ms, store and queue in %.1f ms (%zu queued action(s)), "
      "longest dispatch %.2f ms (%.2f ms of processor time; %d over 8 ms)\n",
      what, rows, figures.listChanged, figures.done, queued, figures.longestDispatch, figures.longestDispatchCpu,
      figures.overBudget);
}

/// Dispatches the main context until it has had nothing to do for half a second: the reloads an
/// operation started have ended, so the next one starts on an idle store. The longest dispatch
/// meanwhile, ms.
double settle(GMainContext* glib) {
  double longest = 0;
  auto idleSince = Clock::now();
  while (msSince(idleSince) < 500) {
    const auto dispatch = Clock::now();
    if (g_main_context_iteration(glib, FALSE)) {
      longest = std::max(longest, msSince(dispatch));
      idleSince = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return longest;
}

/// The permanent deletion's question, answered "Delete" at once.
class AlwaysDelete final : public kestovar::MessagePrompts {
 public:
  asio::awaitable<bool> confirmPermanentDelete(std::int64_t) override { co_return true; }
};

void printOne(const char* what, std::size_t rows, const Figures& figures, bool done, double refresh) {
  std::printf(
      "%s (list of %zu rows): %s; row left the list in %.1f ms, store and queue in %.1f ms, "
      "longest dispatch %.2f ms, then %.2f ms in the refresh that follows\n",
      what, rows, done ? "done" : "NOT DONE", figures.listChanged, figures.done, figures.longestDispatch, refresh);
}

/// Shows `rows` as the list with every `every`-th row selected (1: every row).
void showSelected(kestovar::AppModel& model, const std::vector<MessageSummary>& rows, std::int64_t every = 1) {
  std::set<std::int64_t> selection;
  std::int64_t n = 0;
  for (const auto& row : rows)
    if (n++ % every == 0) selection.insert(row.id);
  model.messages = rows;
  model.selectedMessageIds = selection;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = textArgument(argc, argv, "store", "");
  const std::int64_t rowCount = argument(argc, argv, "rows", 64'000);
  const std::int64_t marked = argument(argc, argv, "marked", 10'000);
  const std::int64_t every = std::max<std::int64_t>(1, argument(argc, argv, "every", 1));
  if (folder.empty() || !fs::exists(folder / "kestovar.sqlite")) {
    std::fprintf(stderr, "usage: message_ops_bench --store=FOLDER (a copy: it is written to)\n");
    return 2;
  }
  auto db = AppDatabase::openShared(folder);
  const auto inboxes = MailboxScope::role(MailboxRole::inbox);
  auto listed = [&](std::int64_t limit) {
    return db->messages(inboxes, std::nullopt, false, false, std::nullopt, MessageSort::date, false, {}, std::nullopt,
                        limit);
  };

  {
    // Two background threads, as the application has.
    benchmodel::BenchModel bench(db, 2);
    GMainContext* glib = bench.glib();
    auto& model = bench.model;
    model->organizeByConversation = false;
    while (g_main_context_iteration(glib, FALSE)) {
    }
    auto ops = kestovar::MessageOps::make(model, nullptr, std::make_shared<AlwaysDelete>());
    auto queued = [&] { return db->pendingOps().size(); };

    settle(glib);
    auto rows = listed(rowCount);
    showSelected(*model, rows, every);
    auto figures = measure(glib, *model, [&]() -> asio::awaitable<void> { co_await ops->deleteSelectedRows(); });
    const std::string what =
        every == 1 ? "Select All and delete" : "Select 1 row in " + std::to_string(every) + " and delete";
    print(what.c_str(), rows.size(), figures, queued());

    settle(glib);
    rows = listed(marked);
    showSelected(*model, rows);
    figures = measure(glib, *model, [&]() -> asio::awaitable<void> { co_await ops->toggleSeenOfSelection(); });
    print("mark as read", rows.size(), figures, queued());

    settle(glib);
    rows = listed(marked);
    showSelected(*model, rows);
    figures =
        measure(glib, *model, [&]() -> asio::awaitable<void> { co_await ops->moveSelectedRows(MailboxRole::archive); });
    print("move to Archive", rows.size(), figures, queued());

    // One message by its id, its row in the middle of a long list.
    settle(glib);
    rows = listed(rowCount);
    if (!rows.empty()) {
      const auto middle = rows[rows.size() / 2];
      showSelected(*model, rows, static_cast<std::int64_t>(rows.size()) + 1);
      bool moved = false;
      figures = measure(glib, *model, [&]() -> asio::awaitable<void> {
        moved = co_await ops->moveMessage(middle.messageId, MailboxRole::archive);
      });
      printOne("move one message to Archive", rows.size(), figures, moved, settle(glib));
    }

    // One message erased from Trash: one with a UID on the server, shown in the middle of the
    // long list. The bench store keeps no UIDVALIDITY: its Trash mailbox gets one (on the copy),
    // as a synced store has.
    auto trash = db->messages(MailboxScope::role(MailboxRole::trash), std::nullopt, false, false, std::nullopt,
                              MessageSort::date, true, {}, std::nullopt, 5'000);
    std::optional<MessageSummary> erasable;
    for (const auto& row : trash) {
      const auto movable = db->movableLocationIds(row.messageId);
      if (movable.size() == 1 && !db->serverLocations(movable).empty()) {
        erasable = row;
        break;
      }
    }
    if (erasable) {
      const auto mailbox = db->mailbox(erasable->mailboxId);
      if (mailbox && !mailbox->uidValidity)
        db->dbWriter().write([&](Database& d) {
          AppDatabase::saveMailboxState(d, erasable->mailboxId, {1, 1'000'000'000, std::nullopt});
        });
    }
    rows = listed(rowCount);
    if (erasable && !rows.empty()) {
      rows[rows.size() / 2] = *erasable;
      showSelected(*model, rows, static_cast<std::int64_t>(rows.size()) + 1);
      bool erased = false;
      figures = measure(glib, *model,
                        [&]() -> asio::awaitable<void> { erased = co_await ops->deleteMessage(erasable->messageId); });
      printOne("erase one message from Trash", rows.size(), figures, erased, settle(glib));
    } else {
      std::printf("erase one message from Trash: no message in Trash with a known server place\n");
    }

    // A refresh of a long list: the list is read again and applied on the main thread. First the
    // long list set directly (the refresh replaces it with the store's first page), then the
    // list of a quick filter that few rows pass (its pages grow from 1,000 towards 64,000 rows).
    settle(glib);
    rows = listed(rowCount);
    showSelected(*model, rows, static_cast<std::int64_t>(rows.size()) + 1);
    settle(glib);
    bool refreshed = false;
    auto started = Clock::now();
    model->reloadList(true, [&] { refreshed = true; });
    double longest = bench.runUntil(refreshed);
    std::printf("refresh of a list of %zu rows set directly: applied in %.1f ms (%zu rows), longest dispatch %.2f ms\n",
                rows.size(), msSince(started), model->messages.peek().size(), std::max(longest, settle(glib)));

    model->listFilter.criteria = {"flagged", "attachments"};
    refreshed = false;
    started = Clock::now();
    model->filterUnread = true;  // the quick filter is on only with this; it reloads the list
    model->reloadList(false, [&] { refreshed = true; });
    longest = bench.runUntil(refreshed);
    std::printf("quick filter flagged + attachments: %zu rows in %.1f ms, longest dispatch %.2f ms\n",
                model->messages.peek().size(), msSince(started), std::max(longest, settle(glib)));
    refreshed = false;
    started = Clock::now();
    model->reloadList(true, [&] { refreshed = true; });
    longest = bench.runUntil(refreshed);
    std::printf("refresh of the quick filter's list: applied in %.1f ms (%zu rows), longest dispatch %.2f ms\n",
                msSince(started), model->messages.peek().size(), std::max(longest, settle(glib)));
    model->filterUnread = false;
    settle(glib);

    bench.stop();
  }
  return 0;
}
