// The message list of the state object on the synthetic store of the read benchmarks: changing
// the shown scope (until the list and the counts are applied on the main thread), a quick filter
// that grows its pages, Select All on a list of 64,000 rows, and expanding and collapsing a
// conversation of 300 messages. Prints the time of each step and the longest single dispatch of
// the main loop during it (the longest time the interface could not draw).
//
//   model_lists_bench --messages=1000000 [--data=DIR]
#include <gio/gio.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "app/model/app_model.hpp"
#include "bench/store_reads/synthetic_store.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using quenvale::MailboxRole;
using quenvale::MailboxScope;

struct Figures {
  double total = 0;    // ms
  double longest = 0;  // ms
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the main loop until `done`, timing every dispatch.
Figures runUntil(GMainContext* context, Steady::time_point started, const std::function<bool()>& done) {
  Figures figures;
  while (!done()) {
    const auto before = Steady::now();
    if (g_main_context_iteration(context, FALSE)) {
      figures.longest = std::max(figures.longest, ms(Steady::now() - before));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  figures.total = ms(Steady::now() - started);
  return figures;
}

// Runs the main loop until it has had nothing to do for 300 ms; the longest dispatch meanwhile.
double settle(GMainContext* context) {
  double longest = 0;
  auto idleSince = Steady::now();
  while (Steady::now() - idleSince < std::chrono::milliseconds(300)) {
    const auto before = Steady::now();
    if (g_main_context_iteration(context, FALSE)) {
      longest = std::max(longest, ms(Steady::now() - before));
      idleSince = Steady::now();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return longest;
}

/// The rows of the long list that Select All takes.
constexpr std::int64_t selectAllRows = 64'000;

void print(const char* what, const Figures& f) {
  std::printf("%-44s %9.1f ms   longest dispatch %7.2f ms\n", what, f.total, f.longest);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t messages = 100'000;
  std::filesystem::path data = std::filesystem::path(argv[0]).parent_path() / "model_lists_data";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--messages=", 0) == 0) messages = std::stoll(arg.substr(11));
    if (arg.rfind("--data=", 0) == 0) data = arg.substr(7);
  }
  auto db = benchstore::openOrBuild(data, messages);
  const auto layout = benchstore::lookUp(*db);
  // One smart mailbox however often the store is used: each saved copy would be counted too.
  std::optional<quenvale::SmartMailbox> smart;
  for (auto& box : db->smartMailboxes()) {
    if (box.name == "Unread meetings") smart = box;
  }
  if (!smart)
    smart = db->saveSmartMailbox(quenvale::SmartMailbox::make(
        std::nullopt, "Unread meetings", true,
        {quenvale::SmartCondition::make(quenvale::SmartCondition::Field::isUnread,
                                        quenvale::SmartCondition::Operator::contains, ""),
         quenvale::SmartCondition::make(quenvale::SmartCondition::Field::subject,
                                        quenvale::SmartCondition::Operator::contains, benchstore::commonWord)},
        0));

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  kestovar::MainContext main(context);
  asio::thread_pool readers(4);
  kestovar::AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<kestovar::SystemClock>(main);
  env.settings = kestovar::Settings::inMemory();
  env.background = readers.get_executor();
  auto model = kestovar::AppModel::create(db, env);
  model->reloadAccounts();

  // Shows `scope` with `search`, and waits for the list and the counts of the new state; the
  // list's own time is printed beside the whole.
  auto show = [&](const char* what, std::optional<MailboxScope> scope, std::string search) {
    const auto started = Steady::now();
    const std::int64_t changes = model->mailChanges.peek();
    std::optional<Steady::time_point> listedAt;
    model->selectedScope = scope;
    model->searchText = search;
    model->refreshCountsAndList();
    model->reloadList(false, [&] { listedAt = Steady::now(); });
    auto figures = runUntil(context, started, [&] {
      return listedAt && model->mailChanges.peek() > changes && !model->isLoadingList.peek();
    });
    print(what, figures);
    std::printf("%-44s %9.1f ms\n", "  of which the list", ms(*listedAt - started));
  };
  show("first load (unified inbox)", MailboxScope::role(MailboxRole::inbox), "");
  show("one mailbox (first account's inbox)", MailboxScope::mailbox(layout.accounts.front().inbox), "");
  show("smart mailbox", MailboxScope::smart(*smart->id), "");
  show("search, common word", MailboxScope::role(MailboxRole::inbox), benchstore::commonWord);
  show("search, rare word", MailboxScope::role(MailboxRole::inbox), benchstore::rareWord);
  show("back to the unified inbox", MailboxScope::role(MailboxRole::inbox), "");

  // A quick filter that few rows pass: its pages grow from 1,000 towards 64,000 rows.
  {
    const auto started = Steady::now();
    bool listed = false;
    model->listFilter.criteria = {"flagged", "attachments"};
    model->filterUnread = true;  // the quick filter is on only with this
    model->reloadList(false, [&] { listed = true; });
    auto figures = runUntil(context, started, [&] { return listed && !model->isLoadingList.peek(); });
    print("quick filter flagged + attachments", figures);
    std::printf("%-44s %9zu rows\n", "  rows listed", model->messages.peek().size());
    model->listFilter.criteria.clear();
    model->filterUnread = false;
  }

  // Select All over a long list of 64,000 rows (conversations of the inboxes, as many as a long
  // scroll shows): the list view selects the rows it shows, and the model widens that to the whole
  // list. Timed from the command's dispatch until the selection holds every row and the loop is idle.
  {
    model->selectedScope = MailboxScope::role(MailboxRole::inbox);
    model->reloadList(false);
    settle(context);
    auto rows = db->messages(MailboxScope::role(MailboxRole::inbox), std::nullopt, model->organizeByConversation.peek(),
                             false, std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, selectAllRows);
    model->messages = std::move(rows);
    settle(context);
    const auto& entries = model->listEntries.peek();
    const auto started = Steady::now();
    // One dispatch, as the command runs in the application.
    main.post([&model] {
      const auto& shownEntries = model->listEntries.peek();
      const auto shown = std::min<std::int64_t>(model->listRowsShown.peek(), shownEntries.size());
      std::set<std::int64_t> visible;
      for (std::int64_t i = 0; i < shown; ++i) visible.insert(shownEntries[i].id);
      model->selectAllSent = true;
      model->selectedMessageIds = std::move(visible);
      model->selectAllSent = false;
    });
    auto figures =
        runUntil(context, started, [&] { return model->selectedMessageIds.peek().size() == entries.size(); });
    figures.longest = std::max(figures.longest, settle(context));
    print("select all", figures);
    std::printf("%-44s %9zu of %zu rows\n", "  rows selected", model->selectedMessageIds.peek().size(), entries.size());
    model->selectedMessageIds = {};
  }

  // Expanding and collapsing the 300-message conversation in the first account's inbox: from the
  // call until its member rows are applied (and the loop is idle).
  if (const auto thread = benchstore::longConversationThread(*db)) {
    const auto inbox = MailboxScope::mailbox(layout.accounts.front().inbox);
    model->selectedScope = inbox;
    model->reloadList(false);
    settle(context);
    auto members = db->threadSummaries(*thread, layout.accounts.front().inbox, false, inbox);
    if (!members.empty()) {
      quenvale::MessageSummary head = members.front();
      head.threadCount = static_cast<std::int64_t>(members.size());
      auto toggle = [&](const char* what, bool expanded) {
        const auto started = Steady::now();
        main.post([&model, &head] { model->toggleThread(head); });
        auto figures =
            runUntil(context, started, [&] { return model->threadRows.peek().contains(*thread) == expanded; });
        figures.longest = std::max(figures.longest, settle(context));
        print(what, figures);
      };
      toggle("expand a conversation", true);
      std::printf(
          "%-44s %9zu rows\n", "  member rows",
          model->threadRows.peek().count(*thread) ? model->threadRows.peek().at(*thread).size() : std::size_t{0});
      toggle("collapse it", false);
    }
  }

  model.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  readers.join();
  return 0;
}
