// Figures of the calendar side of the state object, printed as plain lines:
// - the month view's reload over 10,000 stored events (500 repeating) split across a local system
//   calendar and two calendar-service accounts: from the call to the events applied on the main
//   thread, first call and repeated calls, with the longest single main-loop dispatch meanwhile
//   (the main thread's longest stall; the calendar service's reading runs on its own thread);
// - reading an invitation for the message's bar: its calendar text parsed and the check whether
//   the meeting is in a calendar already.
#include <glib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/clock.hpp"
#include "app/model/main_context.hpp"
#include "app/model/start/settings.hpp"
#include "bench/calendar_events.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/icalendar/calendar_object.hpp"

namespace {

using namespace quenvale;
using kestovar::AppModel;
using kestovar::CalendarModel;
using Clock = std::chrono::steady_clock;

constexpr double kMidJanuary = 1736931600;  // 2025-01-15T09:00:00Z

std::string wrapped(const std::string& block) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n" + block + "END:VCALENDAR\r\n";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double total = 0;
  double longestDispatch = 0;
};

// Runs the main context until `done`, dispatching without blocking so that each dispatch can be
// timed on its own; waiting for the service thread is not a dispatch.
template <class Done>
double pumpUntil(GMainContext* glib, Done done) {
  double longest = 0;
  while (!done()) {
    const auto start = Clock::now();
    if (g_main_context_iteration(glib, FALSE))
      longest = std::max(longest, ms(Clock::now() - start));
    else
      std::this_thread::yield();
  }
  return longest;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  GMainContext* glib = g_main_context_new();
  g_main_context_push_thread_default(glib);
  {
    kestovar::MainContext main(glib);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pelwyn-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    // A third of the events in the system calendar, a third in each calendar-service account.
    auto backend = std::make_shared<LocalCalendarBackend>(folder / "calendars.sqlite");
    backend->addSource({"local", "On this computer", CalendarBackend::SourceKind::local});
    backend->addCalendar({"home", "Home", "local", "On this computer", "#ff0000", true},
                         CalendarBackend::ItemKind::events);
    auto db = AppDatabase::inMemory();
    std::vector<std::int64_t> remoteCalendars;
    for (const char* name : {"a", "b"}) {
      const Account account = db->addAccount(Account::make(std::nullopt, std::string(name) + "@example.com", name, name,
                                                           "", "imap.example.com", 993, ConnectionSecurity::tls,
                                                           "smtp.example.com", 465, ConnectionSecurity::tls,
                                                           AuthType::password, MailProvider::generic, Date{}, false));
      const std::string base = "https://dav.example.com/" + std::string(name) + "/";
      db->saveCalDAV(*account.id, name, {base, base + "p/", base + "h/", {{base + "c/", "Work", {}, {}, true}}});
    }
    for (const auto& row : db->calDAVCalendars()) remoteCalendars.push_back(*row.id);
    std::vector<std::vector<CalDAVObject>> remote(2);
    int i = 0;
    for (const std::string& block : kestovar_bench::calendarEventBlocks()) {
      if (i % 3 == 0) {
        backend->create("home", wrapped(block));
      } else {
        remote[i % 3 - 1].push_back({"https://dav.example.com/" + std::to_string(i) + ".ics", "\"1\"", wrapped(block)});
      }
      ++i;
    }
    for (std::size_t k = 0; k < 2; ++k) db->replaceCalDAVEvents(remoteCalendars[k], "1", std::move(remote[k]));

    asio::io_context serviceIO;
    auto guard = asio::make_work_guard(serviceIO);
    std::thread serviceThread([&] { serviceIO.run(); });
    const Calendar userCalendar{*TimeZone::named("Europe/Berlin"), 2};
    auto service = std::make_shared<CalDAVService>(db, nullptr, std::make_shared<const HTTPSession>(),
                                                   serviceIO.get_executor(), CalDAVService::Options{{}, userCalendar});

    // The state object's background executor: store reads that must not hold up the main loop.
    asio::thread_pool background(1);
    AppModel::Environment env;
    env.main = &main;
    env.background = background.get_executor();
    // The user looks at the current month: the clock stands in the middle of it.
    env.clock = std::make_shared<kestovar::FakeClock>(
        main, std::chrono::time_point_cast<Date::duration>(instantFromSeconds(kMidJanuary)));
    env.settings = kestovar::Settings::inMemory();
    auto model = AppModel::create(db, env);
    CalendarModel::Services services;
    services.calendar = std::make_shared<SystemCalendarStore>(backend);
    services.calDAV = service;
    services.userCalendar = userCalendar;
    services.send = [](OutgoingMessage) -> asio::awaitable<void> { co_return; };
    auto calendar = CalendarModel::attach(model, services);
    model->calendarMode = kestovar::CalendarMode::month;
    model->calendarDay = std::chrono::time_point_cast<Date::duration>(instantFromSeconds(kMidJanuary));
    pumpUntil(glib, [&] { return calendar->reloadsApplied() > 0; });  // the day's own reload

    std::vector<Figures> runs;
    for (int run = 0; run < 21; ++run) {
      const auto applied = calendar->reloadsApplied();
      const auto start = Clock::now();
      calendar->reloadVisibleEvents();
      const double longest = pumpUntil(glib, [&] { return calendar->reloadsApplied() > applied; });
      runs.push_back({ms(Clock::now() - start), longest});
    }
    std::vector<double> totals, dispatches;
    for (std::size_t k = 1; k < runs.size(); ++k) {
      totals.push_back(runs[k].total);
      dispatches.push_back(runs[k].longestDispatch);
    }
    std::printf("month view events shown: %zu\n", calendar->visibleEvents.peek().size());
    std::printf("month view reload, call to applied: first %.2f ms, repeated median %.2f ms, max %.2f ms\n",
                runs[0].total, median(totals), *std::max_element(totals.begin(), totals.end()));
    std::printf("longest main-loop dispatch during a reload: first %.2f ms, repeated median %.2f ms, max %.2f ms\n",
                runs[0].longestDispatch, median(dispatches), *std::max_element(dispatches.begin(), dispatches.end()));

    // The two halves of a reload on their own: the system store read (on the background executor
    // in a reload) and the calendar service's listing on its thread.
    const auto range = calendar->visibleRange.peek();
    std::vector<double> local, remoteReads;
    for (int run = 0; run < 11; ++run) {
      auto start = Clock::now();
      const auto events = services.calendar->events(range.start, range.end);
      local.push_back(ms(Clock::now() - start));
      start = Clock::now();
      auto listed = asio::co_spawn(serviceIO, service->events(range.start, range.end, std::nullopt), asio::use_future);
      listed.get();
      remoteReads.push_back(ms(Clock::now() - start));
    }
    std::printf("of which: system calendar read (background) median %.2f ms; calendar service listing median %.2f ms\n",
                median(local), median(remoteReads));
    // The same read by a store that keeps nothing parsed: every object's text parsed again.
    SystemCalendarStore parsingEveryRead(backend, 0);
    std::vector<double> uncached;
    for (int run = 0; run < 11; ++run) {
      const auto start = Clock::now();
      const auto events = parsingEveryRead.events(range.start, range.end);
      uncached.push_back(ms(Clock::now() - start));
    }
    std::printf("system calendar read parsing every object: median %.2f ms\n", median(uncached));

    // An invitation as it arrives: a weekly meeting with two attendees, METHOD:REQUEST.
    std::string ics = CalendarObject::ics("bench-invitation", "Quarterly review", instantFromSeconds(kMidJanuary),
                                          instantFromSeconds(kMidJanuary + 3600), false, std::string("Room 7"),
                                          std::string("Agenda"), std::nullopt, std::nullopt, std::nullopt,
                                          CalendarStore::Repeat::weekly, EmailAddress("Olga", "olga@example.com"),
                                          {EmailAddress("a@example.com"), EmailAddress("b@example.com")}, {}, 0, false,
                                          std::nullopt, userCalendar.timeZone, instantFromSeconds(kMidJanuary - 86400));
    ics.insert(ics.find("BEGIN:VEVENT"), "METHOD:REQUEST\r\n");
    std::vector<double> reads;
    for (int run = 0; run < 51; ++run) {
      const auto start = Clock::now();
      const auto invitation = Invitation::parse(ics, userCalendar);
      bool present = false, done = false;
      asio::co_spawn(asio::any_io_executor(main.executor()), calendar->isInCalendar(*invitation),
                     [&](std::exception_ptr, bool found) {
                       present = found;
                       done = true;
                     });
      pumpUntil(glib, [&] { return done; });
      reads.push_back(ms(Clock::now() - start));
      if (present) std::printf("unexpected: the invitation is in a calendar\n");
    }
    std::printf("invitation read for the bar (parse and in-calendar check): median %.3f ms, max %.3f ms\n",
                median(reads), *std::max_element(reads.begin(), reads.end()));

    calendar.reset();
    model.reset();
    while (g_main_context_iteration(glib, FALSE)) {
    }
    guard.reset();
    serviceThread.join();
    background.join();
    std::filesystem::remove_all(folder);
  }
  g_main_context_pop_thread_default(glib);
  g_main_context_unref(glib);
  return 0;
}
