// The main window's start and its frames, on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh).
//
//   window_bench --data=FOLDER [--folders=N] [--watch-seconds=5] [--storm-seconds=10] [--storm-rate=1000]
//
// run-gtk.sh draws with cairo (it turns GL off). Under the GL renderer the start also holds GL's
// set-up and its shader compiles on the main thread: slow on Xvfb's software GL while Mesa's shader
// cache ($XDG_CACHE_HOME/mesa_shader_cache) is empty, as in every run with a fresh cache folder.
//
// FOLDER holds a store ("kestovar.sqlite"), opened and migrated like the application's own, so give
// it a copy; an empty folder gets the demo store. --folders=N first adds N folders to the store's
// first account (they stay). The program starts the state object and the main window the way the
// application does, without network services, and runs the GLib main loop by hand, timing every
// dispatch. It prints:
//   - the cold start: from the process's start to the first frame painted with the sidebar counts
//     in, the steps on the way (model, window, the renderer that drew), and the dispatches in the
//     first seconds that held the main thread over 8 ms (the frames among them marked);
//   - frame figures (p50, p99) while the sidebar scrolls from its top to its end and back;
//   - frame figures while sync changes arrive from another thread at the rate, each one after a
//     store write that changes a count (a message read or unread again).
// A frame's interval is from one painted frame to the next (what the eye sees; a frame clock
// without a stall paints every 16.7 ms), its work the main thread's time from the frame's update to
// its paint done.

#include <adwaita.h>
#include <gtkmm.h>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/factory.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/main_window/window_operations.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "bench/sync_storm.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/frame_meter.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::collectWidgets;
using kestovar::bench::findWidget;
using kestovar::bench::FrameMeter;
using kestovar::bench::ms;
using kestovar::bench::percentile;
using kestovar::bench::TimedLoop;

const auto processStart = Steady::now();

/// Adds `count` folders beside the first account's own (the demo accounts first when the store has none).
void addFolders(const std::filesystem::path& data, int count) {
  auto db = quenvale::AppDatabase::openShared(data);
  if (db->accounts().empty()) kestovar::windowStoreSeeders().sample(*db, std::chrono::system_clock::now());
  const auto accountId = *db->accounts().front().id;
  std::vector<quenvale::Mailbox> folders;
  for (const auto& mailbox : db->mailboxes())
    if (mailbox.accountId == accountId) folders.push_back(mailbox);
  for (int i = 0; i < count; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Bench %03d", i + 1);
    folders.push_back(quenvale::Mailbox::make(std::nullopt, accountId, path, std::nullopt, "/"));
  }
  db->dbWriter().write([&](quenvale::Database& d) { quenvale::AppDatabase::saveMailboxes(d, folders, accountId); });
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data;
  int folders = 0, watchSeconds = 5, stormSeconds = 10, stormRate = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--data=")) data = arg.substr(7);
    if (arg.starts_with("--folders=")) folders = std::stoi(arg.substr(10));
    if (arg.starts_with("--watch-seconds=")) watchSeconds = std::stoi(arg.substr(16));
    if (arg.starts_with("--storm-seconds=")) stormSeconds = std::stoi(arg.substr(16));
    if (arg.starts_with("--storm-rate=")) stormRate = std::stoi(arg.substr(13));
  }
  if (data.empty() || stormRate <= 0) {
    std::fprintf(stderr, "usage: window_bench --data=FOLDER [--folders=N] [--storm-seconds=S] [--storm-rate=R]\n");
    return 2;
  }
  std::filesystem::create_directories(data);
  auto start = processStart;
  if (folders > 0) {
    addFolders(data, folders);
    start = Steady::now();  // the folders are no part of the start
  }

  // MARK: The start, as the application makes it

  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app = Gtk::Application::create("com.brennacott.kestovar.windowbench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  std::unique_ptr<kestovar::MainWindow> window;
  kestovar::WindowOperations operations;
  FrameMeter frames;
  std::optional<Steady::time_point> countsAt, firstFrameAt, countedFrameAt, modelAt, windowAt;
  std::vector<Steady::time_point> paintedAt;

  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    environment.clock = std::make_shared<kestovar::SystemClock>(*main);
    environment.settings = kestovar::Settings::inMemory();
    environment.background = background->get_executor();
    kestovar::StoreOpeners openers;
    openers.disk = [data] { return quenvale::AppDatabase::openShared(data); };
    model = kestovar::makeAppModel(kestovar::LaunchOptions{}, std::move(environment), kestovar::windowStoreSeeders(),
                                   openers);
    model->registrar().onEveryChange(model->smartCounts.id(), [&] {
      if (!countsAt) countsAt = Steady::now();
      // Counts that arrive after the last frame ask for one more, as the application's do.
      if (window) window->window().queue_draw();
    });
    // No services: the start loads the store's accounts, counts and list and starts no network work.
    model->initialise(kestovar::LaunchServices{});
    modelAt = Steady::now();
    auto parent = [&]() -> Gtk::Window* { return window ? &window->window() : nullptr; };
    operations = kestovar::makeWindowOperations(model, *main, parent);
  });
  app->signal_activate().connect([&] {
    window = std::make_unique<kestovar::MainWindow>(app, model, operations);
    windowAt = Steady::now();
    window->window().signal_realize().connect(
        [&] { frames.connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->window().gobj()))); });
    window->present();
  });
  frames.painted = [&] {
    if (paintedAt.size() < 1000) paintedAt.push_back(Steady::now());
    if (!firstFrameAt) firstFrameAt = Steady::now();
    if (countsAt && !countedFrameAt) countedFrameAt = Steady::now();
  };
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "window_bench: the application could not register\n");
    return 1;
  }
  app->activate();
  const auto blockDone = Steady::now();
  loop.runUntil([&] { return countedFrameAt.has_value(); }, std::chrono::seconds(60));
  loop.runUntil([] { return false; }, start + std::chrono::seconds(watchSeconds) - Steady::now());

  std::printf("start over %s (%zu accounts, %zu mailboxes)%s\n", data.c_str(), model->accounts.peek().size(),
              model->mailboxes.peek().size(), folders > 0 ? ", timed after the folders were added" : "");
  if (modelAt) std::printf("  model made and initialised           %8.1f ms\n", ms(*modelAt - start));
  if (windowAt) std::printf("  window made                          %8.1f ms\n", ms(*windowAt - start));
  std::printf("  start block (model and window made)  %8.1f ms\n", ms(blockDone - start));
  if (firstFrameAt) std::printf("  first frame painted                  %8.1f ms\n", ms(*firstFrameAt - start));
  if (countsAt) std::printf("  counts in                            %8.1f ms\n", ms(*countsAt - start));
  if (countedFrameAt)
    std::printf("  first frame with the counts          %8.1f ms\n", ms(*countedFrameAt - start));
  else
    std::printf("  no frame with the counts within 60 s\n");
  std::printf("  longest dispatch in the first %d s    %8.1f ms  (%ld dispatches)\n", watchSeconds, ms(loop.longest()),
              loop.dispatches());
  std::printf("  drawn by %s\n", G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window->window().gobj()))));
  for (const auto& dispatch : loop.over()) {
    const bool painted = std::any_of(paintedAt.begin(), paintedAt.end(), [&](Steady::time_point at) {
      return at >= dispatch.start && at <= dispatch.start + dispatch.took;
    });
    std::printf("  over 8 ms: %6.1f ms from %6.1f ms%s\n", ms(dispatch.took), ms(dispatch.start - start),
                painted ? " (painted a frame)" : "");
  }

  // MARK: Scrolling the sidebar

  auto* sidebar = findWidget<kestovar::SidebarView>(&window->window());
  auto* scroller = sidebar ? findWidget<Gtk::ScrolledWindow>(sidebar) : nullptr;
  if (scroller) {
    auto adjustment = scroller->get_vadjustment();
    // Account sections start closed: open them one at a time, as a click on a section's title
    // would, until one shows the folders (only one account section is open at once).
    for (std::size_t i = 0; adjustment->get_upper() < 10 * adjustment->get_page_size(); ++i) {
      std::vector<Gtk::Button*> buttons, titles;
      collectWidgets(sidebar, buttons);
      for (auto* button : buttons) {
        std::vector<Gtk::Label*> labels;
        collectWidgets(button, labels);
        if (!labels.empty() && labels.front()->has_css_class("heading")) titles.push_back(button);
      }
      if (i >= titles.size()) break;
      titles[i]->activate();
      loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    const double end = adjustment->get_upper() - adjustment->get_page_size();
    std::printf("sidebar: %.0f px of rows, %.0f px shown\n", adjustment->get_upper(), adjustment->get_page_size());
    if (end > 0) {
      // One line-height step a frame, down to the end and back up.
      const double step = 48;
      int direction = 1;
      double position = 0;
      bool done = false;
      frames.start();
      const auto tick = scroller->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        position = std::clamp(position + direction * step, 0.0, end);
        adjustment->set_value(position);
        if (position >= end) direction = -1;
        if (position <= 0 && direction < 0) done = true;
        return !done;
      });
      loop.runUntil([&] { return done; }, std::chrono::seconds(120));
      frames.recording = false;
      if (!done) scroller->remove_tick_callback(tick);
      frames.print("scrolling the sidebar to its end and back");
    }
  } else {
    std::printf("sidebar: no scrolled list found\n");
  }

  // MARK: The storm

  std::vector<std::int64_t> locations;
  for (const auto& row : model->messages.peek())
    if (locations.size() < 200) locations.push_back(row.id);
  auto db = model->db();
  auto onChange = model->syncChangeCallback();
  // A tick keeps the frame clock painting, so the intervals show every stall of the main thread.
  bool storming = true;
  const auto keepTicking =
      window->window().add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return storming; });
  loop.reset();
  frames.start();
  const auto stormWall = kestovar::bench::runSyncStorm(loop, onChange, stormSeconds, stormRate, [&](long i) {
    if (!locations.empty()) db->setSeen(i % 2 == 1, {locations[static_cast<std::size_t>(i / 2) % locations.size()]});
  });
  storming = false;
  frames.recording = false;
  (void)keepTicking;
  char title[160];
  std::snprintf(title, sizeof title, "sync storm, %d changes a second for %d s (each a store write)", stormRate,
                stormSeconds);
  frames.print(title);
  std::printf("  main thread busy %.1f %%, longest dispatch %.1f ms (%ld dispatches)\n",
              100.0 * ms(loop.busy()) / ms(stormWall), ms(loop.longest()), loop.dispatches());
  std::printf("  sidebar rows rebuilt/updated since start: %zu\n", sidebar ? sidebar->rebuilds() : 0);

  // The figures are out; what the window and services still hold is the system's to free.
  std::fflush(stdout);
  std::_Exit(0);
}
