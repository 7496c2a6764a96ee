// The message list on a large store, on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh,
// which draws with cairo; pin it to two cores with taskset).
//
//   message_list_bench [--messages=1000000] [--data=DIR] [--rows=10000] [--storm-rate=1000] [--no-preview]
//                      [--only-sidebar] [--only-down] [--clicks=6] [--sql] [--slow-frames=MS] [--layout-counts]
//                      [--one-by-one] [--mark-read=whenOpened|afterDelay|manually]
//
// The store is the read benchmarks' synthetic one (bench/store_reads/synthetic_store.hpp), built
// once into DIR/reads-N (default DIR: store_reads_data beside the program) and reused. The program
// starts the state object and the main window the way the application does, without network
// services, runs the GLib main loop by hand timing every dispatch, and drives the window with real
// input through XTest (the keyboard and the pointer of the X server), as a user would. It prints:
//   - resident memory once the unified inbox is listed (and what of it is the store's file and
//     SQLite's page caches);
//   - a key press on a row to the frame that shows the new selection (p50, p99, max), in its steps:
//     the rest of the frame the press was sent in and the event's way to the window, the key's
//     handling to the selection changed, the rest of the key's dispatch (the list's and the
//     model's reactions), the wait for the next frame, its layout and its paint; once for the
//     scroll's presses (sent from the frame clock, so each waits for the rest of its frame) and
//     once for presses sent by a thread at moments of their own, each a random time after the
//     one before was drawn, with the main thread's processor time a press;
//   - frames while the list scrolls through the rows by keyboard (Down, one press a frame) and by
//     page (Page Down), p50/p99 of the frame intervals and the longest dispatch;
//   - the same Down scroll of the list's control (bare_list.hpp: a bare GtkListView of two-line
//     rows beside a GtkPaned, in a window of the same size with as many rows), printed beside the
//     list's: frames, the main thread's and the slot's processor time a frame, the longest dispatch;
//     and its key presses to their selection drawn, timed as the list's are (from the frame clock,
//     then at moments of their own, the same series), printed beside the list's and the goal;
//   - the same page scroll while sync changes arrive at the storm rate, each after a store write
//     that flips a listed message's read state: rows that moved in the list (jumped: moved in the
//     view by another distance than the rows around them, or took another place in the list),
//     frames;
//   - a click on a sidebar row to the frame that shows its list, each click in its steps: the
//     sidebar's selection, the list's reload asked for, its read waiting for a background thread,
//     the read (its parts: removal versions, rows, recipients, own flags, counts), the result
//     back on the main thread, its removal versions checked there, applied, the list view's rows
//     replaced, the frame laid out, the frame painted.
// Dispatches that held the main thread over 8 ms are listed after each figure. --no-preview turns
// the reading pane off, so that the list's own cost is seen apart from the reader's.
// --only-sidebar skips the scrolling (the clicks then follow the start); --only-down runs the
// scroll by Down alone (for a profile of a key press); --clicks sets how many
// clicks (All Sent and All Inboxes in turn); --sql lists each click's store statements with
// their times and the query plans of the slowest. --layout-counts gives the Down scroll's layout a
// frame by widget type (measure and allocate calls and their own time, restyled widgets; see
// layout_counters.hpp), timings taken with the counters on. --one-by-one lists the messages one by
// one ("organizeByConversation" off), where the rows of the selected message's conversation are
// tinted. --mark-read sets when a message selected is marked read ("whenOpened" unless set), so
// that a press's cost is seen with and without the mark's writes and what follows them.

#include <adwaita.h>
#include <dlfcn.h>
#include <gtkmm.h>
#include <sqlite3.h>
#include <asio/thread_pool.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/model/start/factory.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/main_window/main_window.hpp"
#include "app/window/main_window/window_operations.hpp"
#include "app/window/message_list/message_list_view.hpp"
#include "app/window/message_list/message_row.hpp"
#include "app/window/message_list/message_rows_model.hpp"
#include "app/window/shell/store_seeders.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "bench/store_reads/synthetic_store.hpp"
#include "bench/sync_storm.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/bare_list.hpp"
#include "bench/window/frame_meter.hpp"
#include "bench/window/layout_counters.hpp"

// Xlib's names (None, Bool, True...) are macros: included after every other header.
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace {

using Steady = std::chrono::steady_clock;

// The time from `a` to `b` in ms, -1 when either is missing or they came the other way round.
double stepMs(const std::optional<Steady::time_point>& a, const std::optional<Steady::time_point>& b) {
  return a && b && *a <= *b ? kestovar::bench::ms(*b - *a) : -1.0;
}
using kestovar::bench::BareList;
using kestovar::bench::collectWidgets;
using kestovar::bench::findWidget;
using kestovar::bench::FrameMeter;
using kestovar::bench::LayoutCounters;
using kestovar::bench::ms;
using kestovar::bench::percentile;
using kestovar::bench::TimedLoop;

/// XTest through the library the X server's clients use (only its runtime is needed).
struct XTest {
  using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
  using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  Display* display = nullptr;
  FakeKey key = nullptr;
  FakeButton button = nullptr;
  FakeMotion motion = nullptr;

  bool open() {
    void* library = dlopen("libXtst.so.6", RTLD_NOW);
    if (!library) return false;
    key = reinterpret_cast<FakeKey>(dlsym(library, "XTestFakeKeyEvent"));
    button = reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
    motion = reinterpret_cast<FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
    auto* gdk = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk)) return false;
    display = gdk_x11_display_get_xdisplay(gdk);
    return key && button && motion && display;
  }
  void press(KeySym symbol) {
    const unsigned code = XKeysymToKeycode(display, symbol);
    key(display, code, True, 0);
    key(display, code, False, 0);
    XFlush(display);
  }
  void click(int x, int y) {
    motion(display, -1, x, y, 0);
    button(display, 1, True, 0);
    button(display, 1, False, 0);
    XFlush(display);
  }
  void moveTo(int x, int y) {
    motion(display, -1, x, y, 0);
    XFlush(display);
  }
};

/// Message content as if every body were already downloaded.
class BodiesAtHand final : public kestovar::MessageContentService {
 public:
  asio::awaitable<void> loadBody(std::int64_t) override { co_return; }
  asio::awaitable<void> ensureAttachments(std::int64_t) override { co_return; }
  asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t>) override { co_return 0; }
  asio::awaitable<std::optional<std::string>> rawSource(std::int64_t) override { co_return std::nullopt; }
};

struct Figures {
  std::vector<double> values;
  /// `goal`: the figure aimed at, printed beside them.
  void print(const char* what, const char* goal = nullptr) const {
    if (values.empty()) {
      std::printf("%s: none measured\n", what);
      return;
    }
    std::printf("%s: %zu  p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms%s%s%s\n", what, values.size(),
                percentile(values, 0.5), percentile(values, 0.99), *std::max_element(values.begin(), values.end()),
                goal ? "  (goal: " : "", goal ? goal : "", goal ? ")" : "");
  }
};

/// A scroll's figures, for the list and its control side by side.
struct ScrollFigures {
  double p50 = 0, p99 = 0, mainCpu = 0, slotCpu = 0, longest = 0;
  long frames = 0;
  void print(const char* what) const {
    std::printf("  %-34s %6ld  %6.1f ms  %6.1f ms  %6.1f ms  %6.1f ms  %6.1f ms\n", what, frames, p50, p99, mainCpu,
                slotCpu, longest);
  }
};

void printOver(const TimedLoop& loop) {
  std::printf("  longest dispatch %.1f ms (processor %.1f ms), %ld dispatches\n", ms(loop.longest()),
              ms(loop.longestCpu()), loop.dispatches());
  int shown = 0;
  for (const auto& dispatch : loop.over()) {
    if (++shown > 8) break;
    std::printf("  over 8 ms: %6.1f ms (processor %.1f ms, %ld waits, %ld preemptions)\n", ms(dispatch.took),
                ms(dispatch.cpu), dispatch.waits, dispatch.preempted);
  }
}

/// The busy time of the processors this process may run on (the bench slot's two cores), which
/// takes in the display server's and the accessibility bus's work for the window as well: on a
/// shared machine a steadier figure than frame times.
struct SlotCpu {
  static Steady::duration busy() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return {};
    std::ifstream stat("/proc/stat");
    std::string line;
    long long ticks = 0;
    while (std::getline(stat, line)) {
      int cpu = -1;
      long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
      if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle,
                      &iowait, &irq, &softirq) != 8 ||
          cpu < 0 || !CPU_ISSET(cpu, &mask))
        continue;
      ticks += user + nice + system + irq + softirq;
    }
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))));
  }
};

Steady::duration threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

/// The store's statements while on, from every connection opened after `install`: each one's
/// text with its values, its time (SQLite's profile) and its thread.
struct StatementTrace {
  struct Statement {
    std::string sql;
    double ms = 0;
    std::thread::id thread;
  };
  static inline std::atomic<bool> on{false};
  static inline std::mutex mutex;
  static inline std::vector<Statement> seen;

  static void install() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&opened)); }
  static std::vector<Statement> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }

 private:
  static int opened(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &profiled, nullptr);
    return SQLITE_OK;
  }
  static int profiled(unsigned, void*, void* statement, void* nanoseconds) {
    if (!on.load()) return 0;
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    Statement made{text ? text : "", static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6,
                   std::this_thread::get_id()};
    sqlite3_free(text);
    std::lock_guard lock(mutex);
    seen.push_back(std::move(made));
    return 0;
  }
};

/// The query plan of one statement, read on a connection of its own.
std::string queryPlan(const std::filesystem::path& store, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        plan += "      " + std::to_string(sqlite3_column_int(statement, 0)) + "<" +
                std::to_string(sqlite3_column_int(statement, 1)) + " " + (detail ? detail : "") + "\n";
      }
    } else {
      plan = std::string("      (no plan: ") + sqlite3_errmsg(db) + ")\n";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return plan;
}

std::map<std::string, long> memoryStatus() {
  std::map<std::string, long> kib;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (name == "VmRSS" || name == "RssAnon" || name == "RssFile" || name == "RssShmem")
      kib[name] = std::stol(line.substr(colon + 1));
  }
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also from a run cut short
  // The allocator as the application sets it up.
  kestovar::keepFreesOffMainThread();
  kestovar::keepFrameBuffersInHeap();
  // SQLite's memory figures are read below: kept on, with SQLite started before the store opens.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
  sqlite3_initialize();
  std::filesystem::path dataFolder = std::filesystem::path(argv[0]).parent_path() / "store_reads_data";
  std::int64_t messages = 1'000'000;
  int rows = 10'000, stormRate = 1000;
  bool preview = true, onlySidebar = false, onlyDown = false, traceStatements = false;
  int clickCount = 6;
  double slowFrameMs = 0;
  bool layoutCounts = false, oneByOne = false;
  std::string markRead;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--messages=")) messages = std::stoll(arg.substr(11));
    if (arg.starts_with("--data=")) dataFolder = arg.substr(7);
    if (arg.starts_with("--rows=")) rows = std::stoi(arg.substr(7));
    if (arg.starts_with("--storm-rate=")) stormRate = std::stoi(arg.substr(13));
    if (arg == "--no-preview") preview = false;
    if (arg == "--only-sidebar") onlySidebar = true;
    if (arg == "--only-down") onlyDown = true;
    if (arg.starts_with("--clicks=")) clickCount = std::stoi(arg.substr(9));
    if (arg == "--sql") traceStatements = true;
    if (arg.starts_with("--slow-frames=")) slowFrameMs = std::stod(arg.substr(14));
    if (arg == "--layout-counts") layoutCounts = true;
    if (arg == "--one-by-one") oneByOne = true;
    if (arg.starts_with("--mark-read=")) markRead = arg.substr(12);
  }
  if (traceStatements) StatementTrace::install();
  const auto folder = dataFolder / ("reads-" + std::to_string(messages));
  benchstore::openOrBuild(dataFolder, messages).reset();  // built once, then opened as the application does

  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app = Gtk::Application::create("com.brennacott.kestovar.listbench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  std::unique_ptr<kestovar::MainWindow> window;
  kestovar::WindowOperations operations;
  FrameMeter frames;
  std::optional<Steady::time_point> paintedAt;
  std::function<void()> afterPaint;

  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    environment.clock = std::make_shared<kestovar::SystemClock>(*main);
    environment.settings = kestovar::Settings::inMemory();
    if (!preview) environment.settings->set("showPreviewPane", false);
    if (oneByOne) environment.settings->set("organizeByConversation", false);
    if (!markRead.empty()) environment.settings->set("markReadMode", markRead);
    environment.background = background->get_executor();
    kestovar::StoreOpeners openers;
    openers.disk = [folder] { return quenvale::AppDatabase::openShared(folder); };
    model = kestovar::makeAppModel(kestovar::LaunchOptions{}, std::move(environment), kestovar::windowStoreSeeders(),
                                   openers);
    // No servers here: a selected message's body counts as downloaded at once (the synthetic
    // store holds none), so selecting rows measures the list and not a failing download.
    kestovar::LaunchServices services;
    services.messageServices = [](const std::shared_ptr<kestovar::SyncService>&) {
      kestovar::LaunchServices::MessageServices made;
      made.content = std::make_shared<BodiesAtHand>();
      return made;
    };
    model->initialise(std::move(services));
    auto parent = [&]() -> Gtk::Window* { return window ? &window->window() : nullptr; };
    operations = kestovar::makeWindowOperations(model, *main, parent);
  });
  app->signal_activate().connect([&] {
    window = std::make_unique<kestovar::MainWindow>(app, model, operations);
    window->window().set_default_size(1180, 760);
    window->window().signal_realize().connect(
        [&] { frames.connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->window().gobj()))); });
    window->present();
  });
  frames.painted = [&] {
    paintedAt = Steady::now();
    if (afterPaint) afterPaint();
  };
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "message_list_bench: the application could not register\n");
    return 1;
  }
  app->activate();

  XTest input;
  if (!input.open()) {
    std::fprintf(stderr, "message_list_bench: no XTest on this display (run it under Xvfb)\n");
    return 1;
  }
  auto* view = findWidget<kestovar::MessageListView>(&window->window());
  if (!view) {
    std::fprintf(stderr, "message_list_bench: no message list in the window\n");
    return 1;
  }
  auto& list = view->list();
  auto& listed = view->rows();
  loop.runUntil([&] { return listed.size() > 0 && paintedAt; }, std::chrono::seconds(120));
  loop.runUntil([] { return false; }, std::chrono::seconds(3));  // the start's counts and reads settle
  std::printf("store %s: %lld messages; unified inbox: %zu rows listed of %lld\n", folder.c_str(),
              static_cast<long long>(messages), listed.listed(), static_cast<long long>(model->listTotal.peek()));

  // MARK: Memory with the unified inbox listed

  {
    const auto kib = memoryStatus();
    const double sqliteMiB = static_cast<double>(sqlite3_memory_used()) / (1024 * 1024);
    std::printf(
        "resident memory: %.1f MiB (anonymous %.1f MiB, of it SQLite's caches %.1f MiB; the store's file "
        "mapped %.1f MiB)\n  beside the store's caches and file: %.1f MiB\n",
        kib.at("VmRSS") / 1024.0, kib.at("RssAnon") / 1024.0, sqliteMiB, kib.at("RssFile") / 1024.0,
        kib.at("RssAnon") / 1024.0 - sqliteMiB);
  }

  // Where things are on the screen (the window at the display's origin, as Xvfb without a window
  // manager places it).
  auto centreOf = [&](Gtk::Widget& widget) {
    double x = 0, y = 0;
    widget.translate_coordinates(window->window(), widget.get_width() / 3.0, widget.get_height() / 2.0, x, y);
    return std::pair{static_cast<int>(x), static_cast<int>(y)};
  };
  // The rows under the list's items, found without a walk of every widget of every row: a list
  // item holds the cell, the cell a conversation's row or a message's (the walk of every widget,
  // each wrapped and cast, took a few milliseconds of every frame it measured).
  auto rowWidgets = [&] {
    std::vector<kestovar::MessageRow*> found;
    for (GtkWidget* item = gtk_widget_get_first_child(GTK_WIDGET(list.gobj())); item;
         item = gtk_widget_get_next_sibling(item))
      for (GtkWidget* cell = gtk_widget_get_first_child(item); cell; cell = gtk_widget_get_next_sibling(cell))
        for (GtkWidget* child = gtk_widget_get_first_child(cell); child; child = gtk_widget_get_next_sibling(child))
          if (auto* row = dynamic_cast<kestovar::MessageRow*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(child))))
            found.push_back(row);
    return found;
  };
  // A click on the topmost row shown puts the focus in the list (rows are reused: only mapped
  // ones are on the screen, and their place is read in the list's coordinates).
  {
    kestovar::MessageRow* top = nullptr;
    double topY = 0;
    for (auto* row : rowWidgets()) {
      double x = 0, y = 0;
      if (!row->get_mapped() || !row->translate_coordinates(list, 0, 0, x, y) || y < 0) continue;
      if (!top || y < topY) {
        top = row;
        topY = y;
      }
    }
    // No window manager gives the window the keyboard's focus under Xvfb: it takes it itself.
    if (auto surface = window->window().get_surface()) {
      XSetInputFocus(input.display, gdk_x11_surface_get_xid(surface->gobj()), RevertToParent, CurrentTime);
      XFlush(input.display);
    }
    if (top) {
      const auto [x, y] = centreOf(*top);
      input.click(x, y);
    }
    loop.runUntil([&] { return !model->selectedMessageIds.peek().empty(); }, std::chrono::seconds(10));
    if (model->selectedMessageIds.peek().empty()) {
      std::fprintf(stderr, "message_list_bench: a click on the first row selected nothing\n");
      std::fflush(stdout);
      std::_Exit(1);
    }
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
  }

  // MARK: Scrolling by keyboard and by page (one press a frame), with rows that move watched

  auto adjustment = list.get_vadjustment();
  struct Place {
    double y = 0;           // in the view
    double offset = 0;      // the scroll offset then
    std::size_t index = 0;  // in the list
  };
  std::map<std::int64_t, Place> lastPlace;
  std::set<std::int64_t> jumped, offsetOnly;
  std::vector<std::string> jumpsShown;
  long jumps = 0;
  // The watch's own time, apart from the frames it follows (it runs after each paint).
  Steady::duration watchTime{};
  long watches = 0;
  auto watchJumps = [&] {
    const auto watchStart = Steady::now();
    // Between two frames every row shown in both moves by the scroll, the same distance for all:
    // a row that moved by another distance than the others jumped. (Its place in the view plus
    // the scroll offset is no measure: the offset of a list whose rows are not all measured yet
    // is an estimate, which changes when pages of rows are appended at its end.)
    std::map<std::int64_t, Place> place;
    for (auto* row : rowWidgets()) {
      if (!row->get_mapped() || row->id() == 0) continue;
      double x = 0, y = 0;
      if (!row->translate_coordinates(list, 0, 0, x, y)) continue;
      place[row->id()] = Place{y, adjustment->get_value(), listed.position(row->id()).value_or(0)};
    }
    std::vector<double> moves;
    for (const auto& [id, now] : place)
      if (auto before = lastPlace.find(id); before != lastPlace.end()) moves.push_back(now.y - before->second.y);
    if (!moves.empty()) {
      std::vector<double> sorted = moves;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
      const double scrolled = sorted[sorted.size() / 2];
      for (const auto& [id, now] : place) {
        auto before = lastPlace.find(id);
        if (before == lastPlace.end()) continue;
        const double moved = now.y - before->second.y;
        if (std::abs(moved - scrolled) > 0.5 || now.index != before->second.index) {
          ++jumps;
          jumped.insert(id);
          if (jumpsShown.size() < 8) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "  jumped: row %lld at %zu (was %zu), %.1f px from the top of the view (was %.1f), moved "
                          "%.1f px, the rows around it %.1f px, %zu rows shown",
                          static_cast<long long>(id), now.index, before->second.index, now.y, before->second.y, moved,
                          scrolled, place.size());
            jumpsShown.push_back(line);
          }
        } else if (std::abs((now.y + now.offset) - (before->second.y + before->second.offset)) > 0.5) {
          offsetOnly.insert(id);
        }
      }
    }
    lastPlace = std::move(place);
    watchTime += Steady::now() - watchStart;
    ++watches;
  };
  auto positionOfSelection = [&]() -> std::size_t {
    const auto selected = model->selectedMessageId.peek();
    if (!selected) return 0;
    return listed.position(*selected).value_or(0);
  };

  Figures keyToSelection;
  // The steps of a timed press, each marked where it happens: the paint of the frame the press
  // was sent in, the key reaching the window (before any of its handlers), the selection changed
  // in the model, the end of the key's dispatch (a source of the highest priority, run next), the
  // next frame begun, laid out and painted. (The frame clock runs its frames at the priority just
  // below the events'; while frames come late, idle callbacks wait until they stop.)
  struct PressMarks {
    std::optional<Steady::time_point> sent, sentPainted, key, selected, reacted, begun, laidOut;
  };
  PressMarks marks;
  struct PressSteps {
    // Less than zero: not seen, or not in this order.
    double sentFrame = 0, toWindow = 0, handled = 0, reacted = 0, waited = 0, layout = 0, paint = 0;
  };
  // The steps of the press whose frame was painted at `painted`.
  auto stepsOf = [](const PressMarks& m, Steady::time_point painted) {
    return PressSteps{stepMs(m.sent, m.sentPainted), stepMs(m.sentPainted, m.key), stepMs(m.key, m.selected),
                      stepMs(m.selected, m.reacted), stepMs(m.reacted, m.begun),   stepMs(m.begun, m.laidOut),
                      stepMs(m.laidOut, painted)};
  };
  std::vector<PressSteps> pressSteps;
  // Called as a key reaches the window, before any of its handlers.
  std::function<void()> keyArrived;
  auto keySeen = [&] {
    if (keyArrived) keyArrived();
    if (marks.sent && !marks.key) marks.key = Steady::now();
  };
  auto selectionMoved = [&] {
    if (!marks.key || marks.selected) return;
    marks.selected = Steady::now();
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          auto* m = static_cast<PressMarks*>(data);
          if (m->selected && !m->reacted) m->reacted = Steady::now();
          return G_SOURCE_REMOVE;
        },
        &marks, nullptr);
  };
  // The marks of a press in `window` (the message list's or its control's): its keys seen before
  // any of its handlers, and its frame clock's frames.
  auto watchPresses = [&](GtkWindow* target) {
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) -> gboolean {
                       (*static_cast<decltype(keySeen)*>(data))();
                       return FALSE;
                     }),
                     &keySeen);
    gtk_widget_add_controller(GTK_WIDGET(target), keys);
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(target));
    auto begin = +[](GdkFrameClock*, gpointer data) {
      auto* m = static_cast<PressMarks*>(data);
      if (m->reacted && !m->begun) m->begun = Steady::now();
    };
    g_signal_connect(clock, "update", G_CALLBACK(begin), &marks);
    g_signal_connect(clock, "before-paint", G_CALLBACK(begin), &marks);
    // Connected after the window's own handler: the end of the frame's layout.
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       auto* m = static_cast<PressMarks*>(data);
                       if (m->begun && !m->laidOut) m->laidOut = Steady::now();
                     }),
                     &marks);
  };
  watchPresses(window->window().gobj());
  model->registrar().onEveryChange(model->selectedMessageIds.id(), selectionMoved);
  auto printPressSteps = [&](const std::vector<PressSteps>& steps) {
    if (steps.empty()) return;
    std::printf("  its steps (of the presses where both ends were seen in order):\n");
    auto line = [&](const char* name, double PressSteps::*field) {
      std::vector<double> values;
      for (const auto& step : steps)
        if (step.*field >= 0) values.push_back(step.*field);
      if (values.empty()) return;
      std::printf("  %-40s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms (%zu)\n", name, percentile(values, 0.5),
                  percentile(values, 0.99), *std::max_element(values.begin(), values.end()), values.size());
    };
    line("the rest of the frame it was sent in", &PressSteps::sentFrame);
    line("then to the window", &PressSteps::toWindow);
    line("handled to the selection changed", &PressSteps::handled);
    line("the rest of the key's dispatch", &PressSteps::reacted);
    line("the wait for the next frame", &PressSteps::waited);
    line("that frame laid out", &PressSteps::layout);
    line("painted", &PressSteps::paint);
  };
  // --slow-frames=MS: each frame of the Down scroll whose work (update to painted) took MS or more,
  // with what happened in it: its layout and paint, the rows the factory made and bound, the rows
  // added to the list, the widgets added under it, the key handled before it.
  struct FrameEvents {
    std::optional<Steady::time_point> begun, laidOut, painted, keyAt, keyDone;
    long setups = 0, binds = 0, added = 0;
  };
  struct SlowFrames {
    bool on = false;
    FrameEvents now;
    long widgets = 0;
    std::vector<std::string> lines;
    long frames = 0, slow = 0;
    std::map<std::string, std::pair<long, long>> seen;  // an event: frames with it, slow frames with it
  } slowFrames;
  auto widgetsUnder = [](GtkWidget* top) {
    long count = 0;
    std::vector<GtkWidget*> stack{top};
    while (!stack.empty()) {
      auto* widget = stack.back();
      stack.pop_back();
      ++count;
      for (auto* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        stack.push_back(child);
    }
    return count;
  };
  if (slowFrameMs > 0) {
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->window().gobj()));
    auto begin = +[](GdkFrameClock*, gpointer data) {
      auto& e = static_cast<SlowFrames*>(data)->now;
      if (!e.begun) e.begun = Steady::now();
    };
    g_signal_connect(clock, "update", G_CALLBACK(begin), &slowFrames);
    g_signal_connect(clock, "before-paint", G_CALLBACK(begin), &slowFrames);
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       static_cast<SlowFrames*>(data)->now.laidOut = Steady::now();
                     }),
                     &slowFrames);
    g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       static_cast<SlowFrames*>(data)->now.painted = Steady::now();
                     }),
                     &slowFrames);
    auto* factory = gtk_list_view_get_factory(list.gobj());
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GObject*, GObject*, gpointer data) {
                       ++static_cast<SlowFrames*>(data)->now.setups;
                     }),
                     &slowFrames);
    g_signal_connect(factory, "bind", G_CALLBACK(+[](GObject*, GObject*, gpointer data) {
                       ++static_cast<SlowFrames*>(data)->now.binds;
                     }),
                     &slowFrames);
    g_signal_connect(gtk_list_view_get_model(list.gobj()), "items-changed",
                     G_CALLBACK(+[](GListModel*, guint, guint, guint added, gpointer data) {
                       static_cast<SlowFrames*>(data)->now.added += added;
                     }),
                     &slowFrames);
    auto previous = keyArrived;
    keyArrived = [&, previous] {
      if (previous) previous();
      slowFrames.now.keyAt = Steady::now();
    };
    model->registrar().onEveryChange(model->selectedMessageIds.id(), [&] { slowFrames.now.keyDone = Steady::now(); });
  }
  // Called after each paint while the log is on.
  auto logFrame = [&] {
    const auto end = Steady::now();
    auto e = std::exchange(slowFrames.now, {});
    const long widgets = widgetsUnder(GTK_WIDGET(list.gobj()));
    const long made = widgets - std::exchange(slowFrames.widgets, widgets);
    if (!slowFrames.on || !e.begun) return;
    const double work = ms(end - *e.begun);
    const bool slow = work >= slowFrameMs;
    ++slowFrames.frames;
    slowFrames.slow += slow;
    auto count = [&](const char* event, bool happened) {
      if (!happened) return;
      auto& [all, slowOnes] = slowFrames.seen[event];
      ++all;
      slowOnes += slow;
    };
    count("rows made by the factory", e.setups > 0);
    count("rows bound", e.binds > 0);
    count("more than 2 rows bound", e.binds > 2);
    count("rows added to the list", e.added > 0);
    count("widgets added under the list", made > 0);
    count("a key handled before it", e.keyAt.has_value());
    std::int64_t conversation = 1;
    if (const auto selected = model->selectedMessageId.peek())
      if (const auto row = model->rowModel(*selected)) conversation = row->summary.peek().threadCount;
    count("a conversation selected", conversation >= 2);
    if (!slow) return;
    char line[320];
    std::snprintf(line, sizeof line,
                  "  frame at row %5zu: work %5.1f ms (layout %5.1f, paint %5.1f, after %4.1f); factory made %ld, "
                  "bound %ld; rows added %ld; widgets %+ld; key handled %.1f ms; conversation of %lld",
                  positionOfSelection(), work, stepMs(e.begun, e.laidOut), stepMs(e.laidOut, e.painted),
                  stepMs(e.painted, end), e.setups, e.binds, e.added, made, stepMs(e.keyAt, e.keyDone),
                  static_cast<long long>(conversation));
    slowFrames.lines.push_back(line);
  };
  auto printSlowFrames = [&] {
    if (slowFrameMs <= 0) return;
    std::printf("  frames of %.0f ms of work or more: %ld of %ld\n", slowFrameMs, slowFrames.slow, slowFrames.frames);
    for (const auto& line : slowFrames.lines) std::printf("%s\n", line.c_str());
    for (const auto& [event, counts] : slowFrames.seen)
      std::printf("  %-32s in %5ld frames, %4ld of them slow\n", event.c_str(), counts.first, counts.second);
    slowFrames.lines.clear();
    slowFrames.seen.clear();
    slowFrames.frames = slowFrames.slow = 0;
  };
  ScrollFigures lastScroll;
  auto scroll = [&](KeySym key, const char* what, bool timeKeys, std::function<void()> during) {
    // Back to the top, then one press each frame until the selection is `rows` rows down.
    input.press(XK_Home);
    loop.runUntil([&] { return positionOfSelection() == 0; }, std::chrono::seconds(10));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    loop.reset();
    lastPlace.clear();
    jumped.clear();
    offsetOnly.clear();
    jumpsShown.clear();
    jumps = 0;
    watchTime = {};
    watches = 0;
    bool waiting = false;
    std::optional<Steady::time_point> sent;
    std::optional<std::int64_t> sentSelection;
    auto presses = 0L;
    marks = {};
    pressSteps.clear();
    slowFrames.on = timeKeys && slowFrameMs > 0;
    afterPaint = [&] {
      if (slowFrameMs > 0) logFrame();
      const auto now = Steady::now();
      watchJumps();
      if (marks.sent && !marks.sentPainted) marks.sentPainted = now;
      if (timeKeys && sent && model->selectedMessageId.peek() != sentSelection) {
        keyToSelection.values.push_back(ms(now - *sent));
        sent.reset();
        pressSteps.push_back(stepsOf(marks, now));
        marks = {};
      }
      waiting = false;
    };
    frames.start();
    if (layoutCounts && timeKeys) {
      LayoutCounters::wrapUnder(GTK_WIDGET(window->window().gobj()));
      LayoutCounters::reset();
    }
    const auto cpuAtStart = threadCpuTime();
    const auto slotAtStart = SlotCpu::busy();
    const auto tick = list.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
      if (!waiting && positionOfSelection() < static_cast<std::size_t>(rows)) {
        if (timeKeys && !sent) {
          sent = Steady::now();
          sentSelection = model->selectedMessageId.peek();
          marks = {};
          marks.sent = sent;
        }
        input.press(key);
        ++presses;
        waiting = true;
      }
      return true;
    });
    // A scroll that stops moving (the focus left the list) ends after ten seconds and says so.
    std::size_t reached = positionOfSelection();
    auto movedAt = Steady::now();
    bool stalled = false;
    auto done = [&] {
      const auto now = positionOfSelection();
      if (now != reached) {
        reached = now;
        movedAt = Steady::now();
      }
      stalled = Steady::now() - movedAt > std::chrono::seconds(10);
      return now >= static_cast<std::size_t>(rows) || stalled;
    };
    if (during) during();
    loop.runUntil(done, std::chrono::seconds(900));
    list.remove_tick_callback(tick);
    frames.recording = false;
    afterPaint = {};
    slowFrames.on = false;
    frames.print(what);
    printSlowFrames();
    if (layoutCounts && timeKeys) LayoutCounters::print(static_cast<long>(frames.intervals.size()));
    lastScroll = {};
    if (!frames.intervals.empty()) {
      const double count = static_cast<double>(frames.intervals.size());
      lastScroll = ScrollFigures{percentile(frames.intervals, 0.5),
                                 percentile(frames.intervals, 0.99),
                                 ms(threadCpuTime() - cpuAtStart) / count,
                                 ms(SlotCpu::busy() - slotAtStart) / count,
                                 ms(loop.longest()),
                                 static_cast<long>(frames.intervals.size())};
      std::printf("  processor time a frame: main thread %.1f ms, the slot's cores %.1f ms\n", lastScroll.mainCpu,
                  lastScroll.slotCpu);
    }
    std::printf(
        "  %ld presses to row %zu; rows that moved in the list: %zu (%ld times); rows whose place plus the "
        "scroll offset changed with the others': %zu\n",
        presses, positionOfSelection(), jumped.size(), jumps, offsetOnly.size());
    for (const auto& line : jumpsShown) std::printf("%s\n", line.c_str());
    if (watches > 0)
      std::printf("  the watch of moved rows: %.2f ms a frame (after the paint)\n",
                  ms(watchTime) / static_cast<double>(watches));
    if (stalled) std::printf("  the selection stopped moving: the scroll ended early\n");
    printOver(loop);
  };

  // MARK: Key presses at moments of their own

  // A user's key press comes at any moment, not at the start of a frame as the scroll's presses
  // do (those wait for the rest of the frame they were sent in). These come from a thread of the
  // bench on a display connection of its own, each a random time after the one before was drawn
  // (0 to 100 ms, the same series in every run), and go on down the list from where the scroll
  // ended. A press sent while the main thread was busy waits for it, as a user's would: the step
  // "the rest of the frame it was sent in" is then the time to the end of the frame under way
  // (none: 0 ms), and "then to the window" the rest.
  // `what`: the window's name in the figures; `top`: the window; `meter`: its frames;
  // `selectedNow`: its selected row. --layout-counts gives their frames' layout by widget type.
  auto pressesOfTheirOwn = [&](const char* what, GtkWidget* top, FrameMeter& meter,
                               const std::function<std::int64_t()>& selectedNow) -> Figures {
    constexpr long count = 200;
    Display* own = XOpenDisplay(DisplayString(input.display));
    if (!own) {
      std::printf("key presses at moments of their own: no display connection of their own\n");
      return {};
    }
    const unsigned code = XKeysymToKeycode(own, XK_Down);
    std::mutex mutex;
    std::condition_variable wake;
    long drawn = 0;  // written by the main thread under the mutex
    std::atomic<bool> stop{false};
    std::atomic<Steady::rep> sentAt{0};  // the steady clock's count; 0: none on its way
    std::thread presser([&] {
      std::mt19937 random(20261220);
      std::uniform_int_distribution<int> pause(0, 100'000);  // microseconds
      for (long sent = 0; sent < count; ++sent) {
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return stop || drawn == sent; });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        if (stop) break;
        sentAt = Steady::now().time_since_epoch().count();
        input.key(own, code, True, 0);
        input.key(own, code, False, 0);
        XFlush(own);
      }
    });
    auto timeOf = [](Steady::rep count) { return Steady::time_point(Steady::duration(count)); };
    Figures figures;
    std::vector<PressSteps> steps;
    long duringFrames = 0;
    std::optional<Steady::time_point> paintAfterSend;
    auto selection = selectedNow();
    marks = {};
    keyArrived = [&] {
      const auto at = sentAt.load();
      if (!at || marks.sent) return;
      marks.sent = timeOf(at);
      marks.sentPainted = paintAfterSend.value_or(timeOf(at));
      if (paintAfterSend) ++duringFrames;
    };
    afterPaint = [&] {
      const auto now = Steady::now();
      const auto at = sentAt.load();
      if (at && !marks.sent) {
        if (!paintAfterSend && now >= timeOf(at)) paintAfterSend = now;
        return;
      }
      if (!marks.key || selectedNow() == selection) return;
      selection = selectedNow();
      figures.values.push_back(ms(now - *marks.sent));
      steps.push_back(stepsOf(marks, now));
      marks = {};
      paintAfterSend.reset();
      sentAt = 0;
      {
        std::lock_guard lock(mutex);
        ++drawn;
      }
      wake.notify_one();
    };
    loop.reset();
    meter.start();
    if (layoutCounts) {
      LayoutCounters::wrapUnder(top);
      LayoutCounters::reset();
    }
    const auto cpuAtStart = threadCpuTime();
    auto progressAt = Steady::now();
    long seen = 0;
    loop.runUntil(
        [&] {
          if (drawn != seen) {
            seen = drawn;
            progressAt = Steady::now();
          }
          return drawn >= count || Steady::now() - progressAt > std::chrono::seconds(10);
        },
        std::chrono::seconds(300));
    stop = true;
    {
      std::lock_guard lock(mutex);  // the presser is waiting or about to: it sees `stop` either way
    }
    wake.notify_one();
    presser.join();
    afterPaint = {};
    keyArrived = {};
    XCloseDisplay(own);
    meter.recording = false;
    std::printf("%s:\n", what);
    figures.print("key press at a moment of its own to its selection drawn");
    if (!figures.values.empty()) {
      const auto presses = static_cast<double>(figures.values.size());
      std::printf(
          "  %ld of them sent while the main thread was in a frame; a press: main thread's processor time %.1f ms, "
          "%.1f frames (their work p50 %.1f ms, p99 %.1f ms)\n",
          duringFrames, ms(threadCpuTime() - cpuAtStart) / presses, static_cast<double>(meter.work.size()) / presses,
          percentile(meter.work, 0.5), percentile(meter.work, 0.99));
    }
    if (drawn < count) std::printf("  the selection stopped moving after %ld presses\n", drawn);
    printPressSteps(steps);
    if (layoutCounts) LayoutCounters::print(static_cast<long>(meter.work.size()));
    printOver(loop);
    return figures;
  };

  // MARK: The control: a bare list view scrolled the same way

  // In a window of the same size, the main window hidden meanwhile, the same number of rows, one
  // Down a frame, its presses timed as the list's are; then the same presses at moments of their
  // own. Its figures are printed beside the message list's.
  struct ControlFigures {
    ScrollFigures scroll;
    Figures keys, ownKeys;
  };
  auto scrollBareList = [&]() -> ControlFigures {
    auto& main = window->window();
    // Rows enough for the scroll and the presses after it.
    BareList bare(rows + 1000, main.get_width(), main.get_height());
    FrameMeter bareFrames;
    bool painted = false, waiting = false;
    bareFrames.painted = [&] {
      painted = true;
      waiting = false;
      if (afterPaint) afterPaint();
    };
    main.set_visible(false);
    gtk_window_present(bare.window());
    bareFrames.connect(gtk_widget_get_frame_clock(GTK_WIDGET(bare.window())));
    watchPresses(bare.window());
    g_signal_connect_swapped(bare.selection(), "notify::selected",
                             G_CALLBACK(+[](decltype(selectionMoved)* moved) { (*moved)(); }), &selectionMoved);
    if (auto* surface = gtk_native_get_surface(GTK_NATIVE(bare.window()))) {
      XSetInputFocus(input.display, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
      XFlush(input.display);
    }
    loop.runUntil([&] { return painted; }, std::chrono::seconds(10));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    bare.focusFirst();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    const auto end = static_cast<guint>(rows);
    auto presses = 0L;
    ControlFigures result;
    std::vector<PressSteps> steps;
    std::optional<Steady::time_point> sent;
    guint sentSelection = 0;
    marks = {};
    afterPaint = [&] {
      const auto now = Steady::now();
      if (marks.sent && !marks.sentPainted) marks.sentPainted = now;
      if (sent && bare.selected() != sentSelection) {
        result.keys.values.push_back(ms(now - *sent));
        sent.reset();
        steps.push_back(stepsOf(marks, now));
        marks = {};
      }
    };
    loop.reset();
    bareFrames.start();
    const auto cpuAtStart = threadCpuTime();
    const auto slotAtStart = SlotCpu::busy();
    const auto tick = gtk_widget_add_tick_callback(
        bare.list(),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        new std::function<void()>([&] {
          if (waiting || bare.selected() >= end) return;
          if (!sent) {
            sent = Steady::now();
            sentSelection = bare.selected();
            marks = {};
            marks.sent = sent;
          }
          input.press(XK_Down);
          ++presses;
          waiting = true;
        }),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    guint reached = bare.selected();
    auto movedAt = Steady::now();
    loop.runUntil(
        [&] {
          if (bare.selected() != reached) {
            reached = bare.selected();
            movedAt = Steady::now();
          }
          return reached >= end || Steady::now() - movedAt > std::chrono::seconds(10);
        },
        std::chrono::seconds(900));
    gtk_widget_remove_tick_callback(bare.list(), tick);
    bareFrames.recording = false;
    afterPaint = {};
    auto& figures = result.scroll;
    if (!bareFrames.intervals.empty()) {
      const double count = static_cast<double>(bareFrames.intervals.size());
      figures = ScrollFigures{percentile(bareFrames.intervals, 0.5),
                              percentile(bareFrames.intervals, 0.99),
                              ms(threadCpuTime() - cpuAtStart) / count,
                              ms(SlotCpu::busy() - slotAtStart) / count,
                              ms(loop.longest()),
                              static_cast<long>(bareFrames.intervals.size())};
    }
    bareFrames.print("the control: a bare GtkListView of two-line rows beside a GtkPaned, scrolled by Down");
    std::printf("  processor time a frame: main thread %.1f ms, the slot's cores %.1f ms\n", figures.mainCpu,
                figures.slotCpu);
    std::printf("  %ld presses to row %u%s\n", presses, bare.selected(),
                bare.selected() < end ? " (the selection stopped moving: the scroll ended early)" : "");
    printOver(loop);
    result.keys.print("  key press to its selection drawn (sent from the frame clock, one a frame)");
    printPressSteps(steps);
    result.ownKeys = pressesOfTheirOwn("the control's key presses at moments of their own", GTK_WIDGET(bare.window()),
                                       bareFrames, [&] { return static_cast<std::int64_t>(bare.selected()); });
    gtk_widget_set_visible(GTK_WIDGET(bare.window()), FALSE);
    main.present();
    if (auto surface = main.get_surface()) {
      XSetInputFocus(input.display, gdk_x11_surface_get_xid(surface->gobj()), RevertToParent, CurrentTime);
      XFlush(input.display);
    }
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    return result;
  };

  if (!onlySidebar) {
    scroll(XK_Down, "scrolling by keyboard (Down)", true, {});
    const auto listDown = lastScroll;
    keyToSelection.print("key press to its selection drawn (sent from the frame clock, one a frame)");
    printPressSteps(pressSteps);
    const auto listOwnKeys =
        pressesOfTheirOwn("the message list's key presses at moments of their own", GTK_WIDGET(window->window().gobj()),
                          frames, [&] { return model->selectedMessageId.peek().value_or(0); });
    const auto [control, controlKeys, controlOwnKeys] = scrollBareList();
    std::printf(
        "the message list beside its control, scrolled by Down one press a frame (goal: p99 frame <= 16.7 ms, main "
        "thread's processor time a frame within 2x the control's)\n"
        "  %-34s %6s  %9s  %9s  %9s  %9s  %9s\n",
        "", "frames", "p50", "p99", "CPU main", "CPU slot", "longest");
    listDown.print("message list");
    control.print("bare GtkListView (the control)");
    if (control.mainCpu > 0)
      std::printf("  the list's main-thread processor time a frame: %.2fx the control's\n",
                  listDown.mainCpu / control.mainCpu);
    std::printf(
        "a key press to its selection drawn, the message list beside its control (goal: within a frame, 16.7 ms)\n"
        "  %-56s %7s  %9s  %9s  %9s\n",
        "", "presses", "p50", "p99", "max");
    auto keyLine = [](const char* what, const Figures& figures) {
      if (figures.values.empty()) return;
      std::printf("  %-56s %7zu  %6.1f ms  %6.1f ms  %6.1f ms\n", what, figures.values.size(),
                  percentile(figures.values, 0.5), percentile(figures.values, 0.99),
                  *std::max_element(figures.values.begin(), figures.values.end()));
    };
    keyLine("sent from the frame clock: message list", keyToSelection);
    keyLine("sent from the frame clock: bare GtkListView", controlKeys);
    keyLine("at moments of their own: message list", listOwnKeys);
    keyLine("at moments of their own: bare GtkListView", controlOwnKeys);
    if (onlyDown) {
      std::fflush(stdout);
      std::_Exit(0);
    }
    scroll(XK_Page_Down, "scrolling by page (Page Down)", false, {});
  }

  // The same page scroll while sync changes arrive, each after a store write that flips the read
  // state of a listed message (an even number of flips: the store ends as it began).
  if (!onlySidebar) {
    std::vector<std::int64_t> locations;
    for (const auto& row : model->messages.peek())
      if (locations.size() < 200) locations.push_back(row.id);
    auto db = model->db();
    auto onChange = model->syncChangeCallback();
    char title[160];
    std::snprintf(title, sizeof title, "scrolling by page during a sync storm of %d changes a second", stormRate);
    scroll(XK_Page_Down, title, false, [&] {
      kestovar::bench::runSyncStorm(loop, onChange, 12, stormRate, [&](long i) {
        if (!locations.empty())
          db->setSeen(i % 2 == 1, {locations[static_cast<std::size_t>(i / 2) % locations.size()]});
      });
    });
  }

  // MARK: A click in the sidebar to its list drawn

  {
    auto* sidebar = findWidget<kestovar::SidebarView>(&window->window());
    std::vector<Gtk::ListBoxRow*> sidebarRows;
    collectWidgets(sidebar, sidebarRows);
    auto rowNamed = [&](const std::string& name) -> Gtk::ListBoxRow* {
      for (auto* row : sidebarRows) {
        std::vector<Gtk::Label*> labels;
        collectWidgets(row, labels);
        for (auto* label : labels)
          if (label->get_text().raw() == name) return row;
      }
      return nullptr;
    };
    // The steps of a click, each seen where it happens: the sidebar's selection, the model's
    // list loads, the list view's rows replaced, the frame's phases.
    std::optional<Steady::time_point> selectedAt, swappedAt, layoutAt;
    std::vector<kestovar::ListLoadTimes> loads;
    if (auto* box = findWidget<Gtk::ListBox>(sidebar))
      box->signal_row_selected().connect([&](Gtk::ListBoxRow*) {
        if (!selectedAt) selectedAt = Steady::now();
      });
    model->listLoadTimed = [&](const kestovar::ListLoadTimes& times) { loads.push_back(times); };
    struct Swap {
      Steady::time_point at;
      guint added = 0;
    };
    std::vector<Swap> swaps;
    // A list taking the place of another (not rows appended at its end).
    auto onItemsChanged = +[](GListModel*, guint position, guint removed, guint added, gpointer data) {
      if (position == 0 || removed > 0) static_cast<std::vector<Swap>*>(data)->push_back(Swap{Steady::now(), added});
    };
    g_signal_connect(listed.listModel(), "items-changed", G_CALLBACK(onItemsChanged), &swaps);
    // Connected after the window's own handler, this one marks the end of a frame's layout.
    auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->window().gobj()));
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       *static_cast<std::optional<Steady::time_point>*>(data) = Steady::now();
                     }),
                     &layoutAt);

    struct Steps {
      double total = 0, selected = 0, asked = 0, queued = 0, read = 0, back = 0, check = 0, apply = 0, swap = 0,
             layout = 0, frame = 0;
      double removals = 0, rows = 0, recipients = 0, flags = 0, counts = 0;
      int loads = 0;
      bool shared = false, cached = false, ours = false;
    };
    std::vector<Steps> steps;
    Figures clicks;
    loop.reset();
    for (int round = 0; round < clickCount; ++round) {
      const bool sent = round % 2 == 0;
      auto* target = rowNamed(sent ? "All Sent" : "All Inboxes");
      if (!target) break;
      const auto [x, y] = centreOf(*target);
      const auto before = model->listEntries.peek();
      bool changed = false, shown = false;
      selectedAt.reset();
      loads.clear();
      swaps.clear();
      std::optional<kestovar::ListLoadTimes> applied;
      std::optional<Steady::time_point> frameLayout;
      StatementTrace::take();
      StatementTrace::on = traceStatements;
      const auto clickedAt = Steady::now();
      // The new list is drawn once the list view holds its rows: the model's list may change a
      // frame or more before the view takes it.
      afterPaint = [&] {
        const auto& entries = model->listEntries.peek();
        if (changed && !shown && listed.size() > 0 && !entries.empty() && listed.tagAt(0) == entries.front().id) {
          shown = true;
          frameLayout = layoutAt;
        }
      };
      input.click(x, y);
      loop.runUntil(
          [&] {
            if (!changed && model->listEntries.peek() != before && !model->listEntries.peek().empty()) {
              changed = true;
              if (!loads.empty()) applied = loads.back();
            }
            return shown;
          },
          std::chrono::seconds(30));
      afterPaint = {};
      StatementTrace::on = false;
      if (!shown) continue;
      clicks.values.push_back(ms(*paintedAt - clickedAt));
      Steps step;
      step.total = clicks.values.back();
      auto from = [](Steady::time_point a, Steady::time_point b) { return ms(b - a); };
      Steady::time_point last = clickedAt;
      if (selectedAt) {
        step.selected = from(last, *selectedAt);
        last = *selectedAt;
      }
      step.loads = static_cast<int>(loads.size());
      if (applied) {
        const auto& t = *applied;
        step.ours = true;
        step.cached = t.cached;
        step.shared = t.read.shared;
        step.asked = from(last, t.asked);
        if (!t.cached) {
          step.queued = from(t.asked, t.readBegun);
          step.read = from(t.readBegun, t.readEnded);
          step.back = from(t.readEnded, t.resumed);
          step.check = from(t.resumed, t.checked);
          step.removals = ms(t.read.removals);
          step.rows = ms(t.read.rows);
          step.recipients = ms(t.read.recipients);
          step.flags = ms(t.read.flags);
          step.counts = ms(t.read.counts);
        } else {
          step.check = from(t.asked, t.checked);
        }
        step.apply = from(t.checked, t.applied);
        last = t.applied;
      }
      for (const auto& swap : swaps)
        if (swap.at >= last && swap.added > 0) {
          step.swap = from(last, swap.at);
          last = swap.at;
          break;
        }
      if (frameLayout && *frameLayout >= last) {
        step.layout = from(last, *frameLayout);
        last = *frameLayout;
      }
      step.frame = from(last, *paintedAt);
      steps.push_back(step);
      std::printf(
          "  click %d (%s): %6.1f ms = selected %.1f, asked %.1f, queued %.1f, read %.1f (removals %.1f, rows %.1f, "
          "recipients %.1f, flags %.1f, counts %.1f)%s%s, back %.1f, check %.1f, apply %.1f, rows replaced %.1f, "
          "laid out %.1f, painted %.1f; %d loads%s\n",
          round + 1, sent ? "All Sent" : "All Inboxes", step.total, step.selected, step.asked, step.queued, step.read,
          step.removals, step.rows, step.recipients, step.flags, step.counts, step.shared ? " shared" : "",
          step.cached ? " from the cache" : "", step.back, step.check, step.apply, step.swap, step.layout, step.frame,
          step.loads, step.ours ? "" : " (the list came from another pass)");
      if (traceStatements) {
        auto statements = StatementTrace::take();
        double sum = 0;
        for (const auto& statement : statements) sum += statement.ms;
        std::printf("    %zu statements, %.1f ms in all\n", statements.size(), sum);
        std::stable_sort(statements.begin(), statements.end(),
                         [](const auto& a, const auto& b) { return a.ms > b.ms; });
        for (std::size_t i = 0; i < statements.size() && i < 6; ++i) {
          std::string text = statements[i].sql;
          std::replace(text.begin(), text.end(), '\n', ' ');
          if (text.size() > 400) text = text.substr(0, 400) + "...";
          std::printf("    %7.2f ms: %s\n", statements[i].ms, text.c_str());
          if (i < 3) std::printf("%s", queryPlan(folder / "kestovar.sqlite", statements[i].sql).c_str());
        }
      }
      loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    }
    model->listLoadTimed = {};
    clicks.print("a click in the sidebar to its list drawn (All Sent and All Inboxes in turn)", "p50 <= 100 ms");
    if (!steps.empty()) {
      auto line = [&](const char* name, double Steps::*field) {
        std::vector<double> values;
        for (const auto& step : steps) values.push_back(step.*field);
        std::printf("  %-16s p50 %6.1f ms  max %6.1f ms\n", name, percentile(values, 0.5),
                    *std::max_element(values.begin(), values.end()));
      };
      line("selected", &Steps::selected);
      line("asked", &Steps::asked);
      line("queued", &Steps::queued);
      line("read", &Steps::read);
      line("  removals", &Steps::removals);
      line("  rows", &Steps::rows);
      line("  recipients", &Steps::recipients);
      line("  flags", &Steps::flags);
      line("  counts", &Steps::counts);
      line("back", &Steps::back);
      line("check", &Steps::check);
      line("apply", &Steps::apply);
      line("rows replaced", &Steps::swap);
      line("laid out", &Steps::layout);
      line("painted", &Steps::frame);
    }
    printOver(loop);
  }

  std::fflush(stdout);
  std::_Exit(0);
}
