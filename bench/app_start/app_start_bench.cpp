// The application's start over a large store, and its answer to a storm of sync changes.
//
//   app_start_bench --data=FOLDER [--storm-seconds=10] [--storm-rate=1000]
//
// FOLDER holds a store ("kestovar.sqlite") the store benchmarks built; it is opened and migrated
// like the application's own, so give it a copy. The program starts the state object the way the
// window does (factory, sidebar counts, initialiser without network services) on a GLib main loop
// it runs by hand, timing every dispatch, and prints:
//   - the time to the store opened (off the main loop), the start block (the dispatch that makes
//     the state object and runs the initialiser), and the times from the start to accounts and
//     mailboxes, to the counts, to the first list and to the count of a smart mailbox the unread
//     copies cannot answer ("Flagged with attachments", added to the store when missing);
//   - the longest single dispatch of the start, the start block included;
//   - under the storm (sync change callbacks at the rate, from another thread): the reloads
//     done and the main thread's busy share.

#include <glib.h>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/start/factory.hpp"
#include "app/model/main_context.hpp"
#include "app/model/lists/message_list.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "bench/sync_storm.hpp"
#include "bench/timed_loop.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using kestovar::bench::TimedLoop;

void list_query_probe(const quenvale::AppDatabase& db, const kestovar::ListRequest& request) {
  kestovar::list_query::load(db, request, std::chrono::system_clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  int stormSeconds = 10;
  int stormRate = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--data=")) data = arg.substr(7);
    if (arg.starts_with("--storm-seconds=")) stormSeconds = std::stoi(arg.substr(16));
    if (arg.starts_with("--storm-rate=")) stormRate = std::stoi(arg.substr(13));
  }
  if (data.empty() || !std::filesystem::exists(data / quenvale::AppDatabase::fileName)) {
    std::fprintf(stderr, "usage: app_start_bench --data=FOLDER (a folder holding %s)\n",
                 quenvale::AppDatabase::fileName);
    return 2;
  }

  // A smart mailbox counted location by location (flags and attachments are not in the unread
  // copies), added before the clock starts.
  constexpr const char* slowSmartName = "Flagged with attachments";
  {
    auto db = quenvale::AppDatabase::openShared(data);
    bool present = false;
    for (const auto& smart : db->smartMailboxes()) present = present || smart.name == slowSmartName;
    if (!present) {
      using Field = quenvale::SmartCondition::Field;
      using Op = quenvale::SmartCondition::Operator;
      db->saveSmartMailbox(
          quenvale::SmartMailbox::make(std::nullopt, slowSmartName, true,
                                       {quenvale::SmartCondition::make(Field::isFlagged, Op::contains, ""),
                                        quenvale::SmartCondition::make(Field::hasAttachment, Op::contains, "")},
                                       100));
    }
  }

  GMainContext* glib = g_main_context_new();
  g_main_context_push_thread_default(glib);
  auto main = std::make_unique<kestovar::MainContext>(glib);
  auto background = std::make_unique<asio::thread_pool>(2);
  TimedLoop loop(glib);

  // MARK: The start

  const auto start = Steady::now();
  std::optional<Steady::time_point> accountsAt;
  kestovar::AppModel::Environment environment;
  environment.main = main.get();
  environment.clock = std::make_shared<kestovar::SystemClock>(*main);
  environment.settings = kestovar::Settings::inMemory();
  environment.background = background->get_executor();
  kestovar::StoreOpeners openers;
  openers.disk = [data] { return quenvale::AppDatabase::openShared(data); };
  // The store is opened off the main thread; the state object is made and initialised in the
  // dispatch that receives it, as the application does.
  std::shared_ptr<kestovar::AppModel> model;
  std::optional<Steady::time_point> openedAt, startedAt, countsAt, listAt, slowAt;
  std::optional<quenvale::MailboxScope> slowScope;
  std::function<void(std::shared_ptr<kestovar::AppModel>)> ready = [&](std::shared_ptr<kestovar::AppModel> made) {
    openedAt = Steady::now();
    model = std::move(made);
    model->registrar().onEveryChange(model->smartCounts.id(), [&] {
      if (!countsAt) countsAt = Steady::now();
      if (!slowAt && slowScope && model->smartCounts.peek().contains(*slowScope)) slowAt = Steady::now();
    });
    // No services: the start loads the store's accounts, counts and list and starts no network work.
    model->initialise(kestovar::LaunchServices{});
    startedAt = Steady::now();
  };
  kestovar::makeAppModelOffMain(kestovar::LaunchOptions{}, std::move(environment), kestovar::windowStoreSeeders(),
                                openers, ready);
  loop.runUntil([&] { return startedAt.has_value(); }, std::chrono::seconds(60));
  if (!model) {
    std::fprintf(stderr, "app_start_bench: the store did not open\n");
    return 1;
  }
  for (const auto& smart : model->smartMailboxes.peek()) {
    if (smart.name == slowSmartName && smart.id) slowScope = quenvale::MailboxScope::smart(*smart.id);
  }
  loop.runUntil(
      [&] {
        if (!listAt && !model->isLoadingList.peek() && !model->messages.peek().empty()) listAt = Steady::now();
        if (!accountsAt && !model->mailboxes.peek().empty()) accountsAt = Steady::now();
        return countsAt && listAt && slowAt && accountsAt;
      },
      std::chrono::seconds(60));
  std::printf("start over %s\n", data.c_str());
  std::printf("  store opened (off the main loop)%8.1f ms\n", ms(*openedAt - start));
  std::printf("  start block (one dispatch)      %8.1f ms\n", ms(*startedAt - *openedAt));
  if (accountsAt)
    std::printf("  accounts and mailboxes loaded   %8.1f ms  (%zu accounts, %zu mailboxes)\n", ms(*accountsAt - start),
                model->accounts.peek().size(), model->mailboxes.peek().size());
  if (countsAt) std::printf("  counts shown                    %8.1f ms\n", ms(*countsAt - start));
  if (listAt)
    std::printf("  first list shown                %8.1f ms  (%zu rows)\n", ms(*listAt - start),
                model->messages.peek().size());
  if (slowAt) std::printf("  \"%s\" counted %8.1f ms\n", slowSmartName, ms(*slowAt - start));
  std::printf("  longest dispatch of the start   %8.1f ms  (%ld dispatches, %zu over 8 ms)\n", ms(loop.longest()),
              loop.dispatches(), loop.over().size());

  // The two reads of the start again, one after the other on this thread (the store is warm now).
  {
    const auto& db = *model->db();
    const auto countsStart = Steady::now();
    kestovar::AppModel::loadCounts(db, model->countsRequest());
    const auto countsEnd = Steady::now();
    list_query_probe(db, model->makeListRequest());
    const auto listEnd = Steady::now();
    std::printf("  again, warm: counts read %.1f ms, list read %.1f ms\n", ms(countsEnd - countsStart),
                ms(listEnd - countsEnd));
  }

  // MARK: The storm

  int reloads = 0;
  model->registrar().onEveryChange(model->mailChanges.id(), [&reloads] { ++reloads; });
  loop.runUntil([] { return false; }, std::chrono::milliseconds(1500));  // let the start settle
  reloads = 0;
  loop.reset();
  auto onChange = model->syncChangeCallback();
  const auto stormWall = kestovar::bench::runSyncStorm(loop, onChange, stormSeconds, stormRate);
  std::printf("storm of %d changes a second for %d s\n", stormRate, stormSeconds);
  std::printf("  reloads done                    %8d\n", reloads);
  std::printf("  main thread busy                %8.1f %%  (%.0f ms of %.0f ms, %ld dispatches)\n",
              100.0 * ms(loop.busy()) / ms(stormWall), ms(loop.busy()), ms(stormWall), loop.dispatches());
  std::printf("  longest dispatch                %8.1f ms\n", ms(loop.longest()));

  // The figures are out; what the services still hold is the system's to free.
  std::fflush(stdout);
  std::_Exit(0);
}
