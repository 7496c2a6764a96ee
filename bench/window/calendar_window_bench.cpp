// The calendar screen's frames on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh).
//
//   calendar_window_bench [--repeats=N]
//
// A system calendar (the local backend in a temporary folder) holds 500 timed events in the week
// of 13 January 2025 and 1,500 more on the other days of January: 2,000 in the month. The clock
// stands in that week. The calendar screen is made as the main window makes it, in a window of
// 1024x768, and the program runs the GLib main loop by hand, timing every dispatch. It prints:
//   - switching between the week and the month view, and moving a week forward and back: from the
//     change in the state object to the first frame painted with the new range's events applied
//     (median, p90 and max of N), the longest dispatch meanwhile and the main thread's CPU time;
//   - frame figures (p50, p99) while the week's time grid scrolls from its top to its end and back,
//     one step a frame;
//   - how many lane layouts were worked out while scrolling (none: each day keeps its layout until
//     its events change).
// A frame's interval is from one painted frame to the next, its work the main thread's time from the
// frame's update to its paint done.

#include <adwaita.h>
#include <gtkmm.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "app/window/calendar/calendar_screen.hpp"
#include "app/window/calendar/time_grid.hpp"
#include "app/window/calendar/time_grid_layout.hpp"
#include "bench/timed_loop.hpp"
#include "bench/window/frame_meter.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/store/app_database.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::findWidget;
using kestovar::bench::FrameMeter;
using kestovar::bench::ms;
using kestovar::bench::percentile;
using kestovar::bench::TimedLoop;

constexpr double kBusyMonday = 1736726400;  // 2025-01-13T00:00:00Z
constexpr double kDay = 86400;

std::string utc(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

std::string event(int i, double start, double minutes) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:window-" + std::to_string(i) +
         "@bench\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:" + utc(start) + "\r\nDTEND:" + utc(start + minutes * 60) +
         "\r\nSUMMARY:Meeting " + std::to_string(i) + "\r\nLOCATION:Room " + std::to_string(i % 40) +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

/// 500 timed events in the busy week (Monday to Sunday), 1,500 on January's other days; starts on
/// quarter hours between 07:00 and 19:00 UTC, 15 to 120 minutes long, so that many overlap.
void fill(quenvale::LocalCalendarBackend& backend) {
  std::mt19937 rng(46);
  auto at = [&](double day) {
    const int quarter = static_cast<int>(rng() % 48);  // 07:00 .. 18:45
    return day + 7 * 3600 + quarter * 900;
  };
  auto minutes = [&] { return 15.0 * (1 + static_cast<int>(rng() % 8)); };
  int i = 0;
  for (; i < 500; ++i) backend.create("home", event(i, at(kBusyMonday + (i % 7) * kDay), minutes()));
  std::vector<double> otherDays;
  for (int day = 1; day <= 31; ++day) {
    const double start = kBusyMonday + (day - 13) * kDay;
    if (day < 13 || day > 19) otherDays.push_back(start);
  }
  for (int k = 0; k < 1500; ++k, ++i)
    backend.create("home", event(i, at(otherDays[static_cast<std::size_t>(k) % otherDays.size()]), minutes()));
}

struct Timing {
  double toFrame = 0;
  double longestDispatch = 0;
  /// The main thread's CPU time from the change to the frame (the machine is shared: wall-clock
  /// figures wait for other processes too).
  double mainCpu = 0;
};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

void printTimings(const char* what, const std::vector<Timing>& runs) {
  std::vector<double> frames, dispatches, cpu;
  for (const auto& run : runs) {
    frames.push_back(run.toFrame);
    dispatches.push_back(run.longestDispatch);
    cpu.push_back(run.mainCpu);
  }
  std::printf("%s (%zu runs)\n", what, runs.size());
  std::printf("  change to frame drawn   median %6.1f ms  p90 %6.1f ms  max %6.1f ms\n", percentile(frames, 0.5),
              percentile(frames, 0.9), *std::max_element(frames.begin(), frames.end()));
  std::printf("  longest dispatch        median %6.1f ms  p90 %6.1f ms  max %6.1f ms\n", percentile(dispatches, 0.5),
              percentile(dispatches, 0.9), *std::max_element(dispatches.begin(), dispatches.end()));
  std::printf("  main thread CPU         median %6.1f ms  p90 %6.1f ms  max %6.1f ms\n", percentile(cpu, 0.5),
              percentile(cpu, 0.9), *std::max_element(cpu.begin(), cpu.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--repeats=")) repeats = std::max(1, std::stoi(arg.substr(10)));
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pelwyn-calendar-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto backend = std::make_shared<quenvale::LocalCalendarBackend>(folder / "calendars.sqlite");
  backend->addSource({"local", "On this computer", quenvale::CalendarBackend::SourceKind::local});
  backend->addCalendar({"home", "Home", "local", "On this computer", "#3584e4", true},
                       quenvale::CalendarBackend::ItemKind::events);
  fill(*backend);

  GMainContext* glib = g_main_context_default();
  TimedLoop loop(glib);
  auto app = Gtk::Application::create("com.brennacott.kestovar.calendarbench", Gio::Application::Flags::NON_UNIQUE);
  std::unique_ptr<kestovar::MainContext> main;
  std::unique_ptr<asio::thread_pool> background;
  std::shared_ptr<kestovar::AppModel> model;
  std::shared_ptr<kestovar::CalendarModel> calendar;
  std::unique_ptr<Gtk::Window> window;
  FrameMeter frames;
  std::optional<Steady::time_point> lastPaint;
  long paints = 0;

  app->signal_startup().connect([&] {
    adw_init();
    main = std::make_unique<kestovar::MainContext>(glib);
    background = std::make_unique<asio::thread_pool>(2);
    kestovar::AppModel::Environment environment;
    environment.main = main.get();
    // Wednesday of the busy week, 10:00 UTC: the week shown first is the busy one.
    environment.clock = std::make_shared<kestovar::FakeClock>(
        *main, std::chrono::time_point_cast<quenvale::Date::duration>(
                   quenvale::instantFromSeconds(kBusyMonday + 2 * kDay + 10 * 3600)));
    environment.settings = kestovar::Settings::inMemory();
    environment.background = background->get_executor();
    model = kestovar::AppModel::create(quenvale::AppDatabase::inMemory(), std::move(environment));
    kestovar::CalendarModel::Services services;
    services.calendar = std::make_shared<quenvale::SystemCalendarStore>(backend);
    services.userCalendar = quenvale::Calendar{*quenvale::TimeZone::named("Europe/Berlin"), 2};
    services.send = [](quenvale::OutgoingMessage) -> asio::awaitable<void> { co_return; };
    calendar = kestovar::CalendarModel::attach(model, services);
    model->calendarMode = kestovar::CalendarMode::week;
    model->calendarDay =
        std::chrono::time_point_cast<quenvale::Date::duration>(quenvale::instantFromSeconds(kBusyMonday + 2 * kDay));
  });
  app->hold();
  if (!app->register_application()) {
    std::fprintf(stderr, "calendar_window_bench: the application could not register\n");
    return 1;
  }
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(1024, 768);
  auto* screen = Gtk::make_managed<kestovar::CalendarScreen>(model, nullptr);
  window->set_child(*screen);
  app->add_window(*window);
  window->signal_realize().connect([&] { frames.connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()))); });
  frames.painted = [&] {
    lastPaint = Steady::now();
    ++paints;
  };
  window->present();

  // The first week shown, with its events.
  loop.runUntil([&] { return calendar->reloadsApplied() > 0 && paints > 2; }, std::chrono::seconds(60));
  loop.runUntil([] { return false; }, std::chrono::seconds(1));
  std::printf("calendar: %zu events in the shown week; drawn by %s\n", calendar->visibleEvents.peek().size(),
              G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window->gobj()))));

  // A tick keeps the frame clock painting, so that "the next frame" comes as soon as there is work.
  bool ticking = true;
  window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ticking; });

  // One change, timed from the change to the first frame painted after its events were applied.
  auto timed = [&](const std::function<void()>& change) {
    const auto applied = calendar->reloadsApplied();
    loop.reset();
    const auto start = Steady::now();
    const double cpuStart = threadCpuMs();
    change();
    std::optional<Steady::time_point> appliedAt;
    loop.runUntil(
        [&] {
          if (!appliedAt && calendar->reloadsApplied() > applied) appliedAt = Steady::now();
          return appliedAt && lastPaint && *lastPaint > *appliedAt;
        },
        std::chrono::seconds(30));
    Timing timing{lastPaint ? ms(*lastPaint - start) : 0, ms(loop.longest()), threadCpuMs() - cpuStart};
    // Settle before the next change.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(150));
    return timing;
  };

  std::vector<Timing> toMonth, toWeek, forward, back;
  for (int run = 0; run < repeats; ++run) {
    toMonth.push_back(timed([&] { model->calendarMode = kestovar::CalendarMode::month; }));
    const auto monthEvents = calendar->visibleEvents.peek().size();
    if (run == 0) std::printf("month view: %zu events in the shown range\n", monthEvents);
    toWeek.push_back(timed([&] { model->calendarMode = kestovar::CalendarMode::week; }));
  }
  printTimings("week view (500 events) to month view (2,000 events)", toMonth);
  printTimings("month view to week view", toWeek);
  for (int run = 0; run < repeats; ++run) {
    forward.push_back(timed([&] { calendar->moveCalendar(1); }));
    back.push_back(timed([&] { calendar->moveCalendar(-1); }));
  }
  printTimings("week moved forward (from the busy week)", forward);
  printTimings("week moved back (to the busy week)", back);

  // MARK: Scrolling the time grid

  auto* grid = findWidget<kestovar::TimeGrid>(screen);
  auto* scroller = grid ? findWidget<Gtk::ScrolledWindow>(grid) : nullptr;
  if (scroller) {
    auto adjustment = scroller->get_vadjustment();
    const double end = adjustment->get_upper() - adjustment->get_page_size();
    std::printf("time grid: %.0f px of hours, %.0f px shown\n", adjustment->get_upper(), adjustment->get_page_size());
    const auto layoutsBefore = kestovar::laneLayoutsWorkedOut();
    // Each layout of the window asks the X server for the monitor's work area, waiting for its answers.
    long sizings = 0;
    const auto sizing = g_signal_connect(
        window->get_surface()->gobj(), "compute-size",
        G_CALLBACK(+[](GdkToplevel*, GdkToplevelSize*, gpointer count) { ++*static_cast<long*>(count); }), &sizings);
    for (int pass = 0; pass < 3 && end > 0; ++pass) {
      const double step = 24;
      int direction = 1;
      double position = 0;
      bool done = false;
      adjustment->set_value(0);
      loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
      frames.start();
      loop.reset();
      sizings = 0;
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
      char title[96];
      std::snprintf(title, sizeof title, "scrolling the busy week's time grid to its end and back, pass %d", pass + 1);
      frames.print(title);
      std::printf(
          "  goal: p99 interval <= 16.7 ms; p50 %.1f ms, p99 %.1f ms, longest dispatch %.1f ms (%.1f ms on the "
          "processor), the window sized %ld times\n",
          percentile(frames.intervals, 0.5), percentile(frames.intervals, 0.99), ms(loop.longest()),
          ms(loop.longestCpu()), sizings);
    }
    g_signal_handler_disconnect(window->get_surface()->gobj(), sizing);
    std::printf("lane layouts worked out while scrolling: %ld\n",
                static_cast<long>(kestovar::laneLayoutsWorkedOut() - layoutsBefore));
  } else {
    std::printf("time grid: no scrolled grid found\n");
  }
  ticking = false;

  window->hide();
  window.reset();
  calendar.reset();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
  app->release();
  std::filesystem::remove_all(folder);
  return 0;
}
