// The contacts window on 10,000 contacts, on a display (run it under Xvfb:
// app/window/tests/ui/run-gtk.sh).
//
//   contacts_window_bench [--contacts=10000] [--repeats=N]
//
// A contact book in memory holds the contacts (given and family names from short lists, an address
// each, some with a company). The contacts view is made as the sidebar's contacts popover makes
// it, in a window of its own, and the program runs the GLib main loop by hand, timing every
// dispatch. It prints:
//   - the open: from the view's making to the first frame painted with its rows (the book read
//     away from the main thread), N times with a fresh view and a fresh list each time;
//   - typing a search of a few letters and erasing it, a keystroke at a time: from each change of the
//     text to the frame painted with the filtered rows (the field's own search delay set to none,
//     so what is timed is the filter's work and the wait for the frame), p50, p99 and max, in its
//     steps (the filter, the wait for the frame, its layout, its paint), and the longest dispatch
//     of each keystroke (the filter's work itself). Twice: as a user types, the window idle
//     between keystrokes (its frame clock asleep until a change asks for a frame), each keystroke
//     50 to 150 ms after the frame of the one before (the same series in every run), with the
//     goal beside it; and in a window that draws every frame, each keystroke sent just after a
//     frame, so that it waits up to a frame interval for the next one as well.

#include <adwaita.h>
#include <gtkmm.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/contacts/contacts_view.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/frame_meter.hpp"
#include "core/contacts/memory_contact_book.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::collectWidgets;
using kestovar::bench::findWidget;
using kestovar::bench::FrameMeter;
using kestovar::bench::ms;
using kestovar::bench::percentile;
using kestovar::bench::TimedLoop;

std::vector<quenvale::ContactCard> contacts(int count) {
  static const char* const given[] = {"Ada",   "Bram",  "Chiara", "Dmitri", "Elif",   "Farah", "Goran", "Hana",
                                      "Ivo",   "Jonas", "Keiko",  "Lena",   "Mateo",  "Nora",  "Omar",  "Priya",
                                      "Quinn", "Rosa",  "Sami",   "Tariq",  "Ursula", "Vera",  "Wim",   "Yusuf"};
  static const char* const family[] = {"Andersen", "Baptiste", "Costa",  "Demir",    "Eriksen", "Fischer", "García",
                                       "Horvat",   "Ito",      "Jensen", "Kowalski", "Larsen",  "Moreau",  "Novak",
                                       "Okafor",   "Petrov",   "Quist",  "Rossi",    "Silva",   "Tanaka",  "Umar",
                                       "Vargas",   "Weber",    "Yilmaz", "Zhang"};
  static const char* const companies[] = {"Brennacott", "Northwind", "Harbour & Sons", "Lumen Labs", "Tessellate"};
  std::vector<quenvale::ContactCard> cards;
  cards.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    quenvale::ContactCard card;
    card.id = "bench-" + std::to_string(i);
    card.givenName = given[i % 24];
    card.familyName = std::string(family[(i / 24) % 25]) + (i >= 600 ? " " + std::to_string(i / 600) : "");
    if (i % 3 == 0) card.organization = companies[i % 5];
    std::string local = card.givenName + "." + std::to_string(i);
    std::transform(local.begin(), local.end(), local.begin(), [](unsigned char c) { return std::tolower(c); });
    card.emails.push_back({std::string("work"), local + "@example.org"});
    cards.push_back(std::move(card));
  }
  return cards;
}

/// The calling thread's CPU time: the machine is shared, and wall-clock figures wait for other
/// processes too.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000, repeats = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--contacts=")) count = std::max(1, std::stoi(arg.substr(11)));
    if (arg.starts_with("--repeats=")) repeats = std::max(1, std::stoi(arg.substr(10)));
  }
  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app = Gtk::Application::create("com.brennacott.kestovar.contactsbench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  auto book = std::make_shared<quenvale::MemoryContactBook>(contacts(count));
  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    environment.clock = std::make_shared<kestovar::SystemClock>(*main);
    environment.settings = kestovar::Settings::inMemory();
    environment.background = background->get_executor();
    model = kestovar::AppModel::create(quenvale::AppDatabase::inMemory(), std::move(environment));
  });
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "contacts_window_bench: the application could not register\n");
    return 1;
  }
  Gtk::Window window;
  window.set_default_size(900, 700);
  app->add_window(window);
  FrameMeter frames;
  std::optional<Steady::time_point> lastPaint;
  window.signal_realize().connect([&] { frames.connect(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))); });
  frames.painted = [&] { lastPaint = Steady::now(); };
  window.set_child(*Gtk::make_managed<Gtk::Label>("…"));
  window.present();
  loop.runUntil([&] { return lastPaint.has_value(); }, std::chrono::seconds(30));
  bool ticking = true;
  window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ticking; });

  // MARK: Opening

  auto rowsShown = [&](Gtk::Widget* view) {
    std::vector<Gtk::ListView*> lists;
    collectWidgets(view, lists);
    if (lists.empty()) return false;
    auto items = lists.front()->get_model();
    return items && g_list_model_get_n_items(G_LIST_MODEL(items->gobj())) >= static_cast<guint>(count);
  };
  std::vector<double> opens, openDispatches, openCpu;
  kestovar::ContactsView* view = nullptr;
  for (int run = 0; run < repeats; ++run) {
    // A fresh list each time: the view reads the book when it comes on screen with none loaded.
    auto ops = kestovar::ContactOps::make(model, book);
    loop.reset();
    const auto start = Steady::now();
    const double cpuStart = threadCpuMs();
    view = Gtk::make_managed<kestovar::ContactsView>(model, ops, [] {});
    window.set_child(*view);
    std::optional<Steady::time_point> shownAt;
    loop.runUntil(
        [&] {
          if (!shownAt && rowsShown(view)) shownAt = Steady::now();
          return shownAt && lastPaint && *lastPaint > *shownAt;
        },
        std::chrono::seconds(30));
    opens.push_back(lastPaint ? ms(*lastPaint - start) : 0);
    openCpu.push_back(threadCpuMs() - cpuStart);
    openDispatches.push_back(ms(loop.longest()));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
  }
  std::printf("contacts window on %d contacts: open to the first frame with its rows (%d runs)\n", count, repeats);
  std::printf("  open                    median %6.1f ms  max %6.1f ms  (first %6.1f ms)\n", percentile(opens, 0.5),
              *std::max_element(opens.begin(), opens.end()), opens.front());
  std::printf("  longest dispatch        median %6.1f ms  max %6.1f ms\n", percentile(openDispatches, 0.5),
              *std::max_element(openDispatches.begin(), openDispatches.end()));
  std::printf("  main thread CPU         median %6.1f ms  max %6.1f ms\n", percentile(openCpu, 0.5),
              *std::max_element(openCpu.begin(), openCpu.end()));

  // MARK: Typing a search

  auto* search = findWidget<Gtk::SearchEntry>(view);
  if (!search) {
    std::printf("no search field found\n");
    return 1;
  }
  g_object_set(search->gobj(), "search-delay", 0u, nullptr);
  std::optional<Steady::time_point> filtered, frameBegun, laidOut;
  search->signal_search_changed().connect([&] { filtered = Steady::now(); });
  // Connected after the window's own handlers: the start of a frame and the end of its layout.
  auto* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     auto& at = *static_cast<std::optional<Steady::time_point>*>(data);
                     if (!at) at = Steady::now();
                   }),
                   &frameBegun);
  g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     *static_cast<std::optional<Steady::time_point>*>(data) = Steady::now();
                   }),
                   &laidOut);
  const std::vector<std::string> queries = {"ada", "tanaka", "north", "zh", "example.org", "vera m"};
  // Each query typed a letter at a time and erased again, `repeats` times over.
  auto typeSearches = [&](bool everyFrame, const char* what) {
    ticking = everyFrame;
    if (everyFrame) window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ticking; });
    std::mt19937 random(20261229);
    std::uniform_int_distribution<int> pause(50, 150);  // ms after the frame of the keystroke before
    std::vector<double> keystrokes, work, cpu, filtering, waiting, layout, paint;
    for (int run = 0; run < repeats; ++run) {
      for (const auto& query : queries) {
        std::vector<std::string> steps;
        for (std::size_t n = 1; n <= query.size(); ++n) steps.push_back(query.substr(0, n));
        for (std::size_t n = query.size(); n-- > 0;) steps.push_back(query.substr(0, n));
        for (const auto& text : steps) {
          if (!everyFrame) loop.runUntil([] { return false; }, std::chrono::milliseconds(pause(random)));
          loop.reset();
          filtered.reset();
          frameBegun.reset();
          laidOut.reset();
          const auto start = Steady::now();
          const double cpuStart = threadCpuMs();
          search->set_text(text);
          // The view filters on the field's "search-changed" (its handler runs before ours); timed to
          // the first frame painted after that.
          loop.runUntil([&] { return filtered && lastPaint && *lastPaint > *filtered; }, std::chrono::seconds(10));
          const auto painted = lastPaint.value_or(start);
          keystrokes.push_back(ms(painted - start));
          cpu.push_back(threadCpuMs() - cpuStart);
          work.push_back(ms(loop.longest()));
          // The frame that shows the change is the last one begun before its paint.
          const auto filteredAt = filtered.value_or(start);
          const auto begun = frameBegun && *frameBegun >= filteredAt ? *frameBegun : filteredAt;
          const auto layoutEnd = laidOut && *laidOut >= begun ? *laidOut : begun;
          filtering.push_back(ms(filteredAt - start));
          waiting.push_back(ms(begun - filteredAt));
          layout.push_back(ms(layoutEnd - begun));
          paint.push_back(ms(painted - layoutEnd));
        }
      }
    }
    ticking = false;
    auto line = [](const char* name, const std::vector<double>& values, const char* note) {
      std::printf("  %-22s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms%s\n", name, percentile(values, 0.5),
                  percentile(values, 0.99), *std::max_element(values.begin(), values.end()), note);
    };
    std::printf("typing searches a keystroke at a time, %s (%zu keystrokes)\n", what, keystrokes.size());
    line("keystroke to frame", keystrokes, everyFrame ? "" : "  (goal: p99 <= 16 ms)");
    line("  the filter", filtering, "");
    line("  wait for the frame", waiting, "");
    line("  layout", layout, "");
    line("  paint", paint, "");
    line("longest dispatch", work, "  (the filter's work)");
    line("main thread CPU", cpu, "  (keystroke to frame)");
  };
  // As a user types: the window draws only when something changed, each keystroke a typist's pause
  // after the frame of the one before.
  typeSearches(false, "as typed (the window idle between keystrokes)");
  // In a window that draws every frame (an animation elsewhere in it): each keystroke, sent just
  // after a frame, also waits for the next one, up to a frame interval.
  typeSearches(true, "in a window drawing every frame");

  ticking = false;
  window.hide();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
  app->release();
  return 0;
}
