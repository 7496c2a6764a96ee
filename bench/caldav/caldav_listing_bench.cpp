// Listing a month of events from a stored calendar of 10,000 events, 500 of them repeating, as the
// calendar views ask for it: the service's listing (each row parsed once per entity tag and text,
// rows outside the month passed over) on repeated calls and on its first call, beside the
// straightforward listing that parses and expands every row on every call. Counters report the
// events each found, which must agree. Two hostile calendars beside it: 100 events whose COUNT
// rules make every day since the year 1 a start, and one hourly event with a 1 MB description.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <random>
#include <string>
#include <vector>

#include "bench/calendar_events.hpp"
#include "core/caldav_client/calendar_service.hpp"

namespace {

using namespace quenvale;

constexpr double kMonthStart = 1735689600;  // 2025-01-01T00:00:00Z
constexpr double kMonthEnd = 1738368000;    // 2025-02-01T00:00:00Z

// The benchmark calendar, each event as a stored resource of its own.
std::vector<CalDAVObject> makeObjects() {
  std::vector<CalDAVObject> objects;
  int i = 0;
  for (const std::string& block : kestovar_bench::calendarEventBlocks()) {
    objects.push_back({"https://dav.example.com/c/" + std::to_string(i) + ".ics", "\"" + std::to_string(i) + "\"",
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n" + block + "END:VCALENDAR\r\n"});
    ++i;
  }
  return objects;
}

struct Store {
  std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
  Calendar calendar{*TimeZone::named("Europe/Berlin"), 2};
  explicit Store(std::vector<CalDAVObject> objects = makeObjects()) {
    const Account account = db->addAccount(Account::make(
        std::nullopt, "a@example.com", "a", "A", "", "imap.example.com", 993, ConnectionSecurity::tls,
        "smtp.example.com", 465, ConnectionSecurity::tls, AuthType::password, MailProvider::generic, Date{}, false));
    db->saveCalDAV(*account.id, "Work",
                   {"https://dav.example.com/",
                    "https://dav.example.com/p/",
                    "https://dav.example.com/h/",
                    {{"https://dav.example.com/c/", "Calendar", std::nullopt, std::nullopt, true}}});
    db->replaceCalDAVEvents(*db->calDAVCalendars().at(0).id, "1", std::move(objects));
  }
};

Store& store() {
  static Store instance;
  return instance;
}

struct Service {
  asio::io_context io;
  CalDAVService service;
  explicit Service(Store& s)
      : service(s.db, nullptr, std::make_shared<const HTTPSession>(), io.get_executor(),
                CalDAVService::Options{{}, s.calendar}) {}
  std::size_t listMonth() {
    auto result =
        asio::co_spawn(io, service.events(instantFromSeconds(kMonthStart), instantFromSeconds(kMonthEnd), std::nullopt),
                       asio::use_future);
    io.restart();
    io.run();
    return result.get().size();
  }
};

void BM_ListMonthRepeated(benchmark::State& state) {
  Service service(store());
  std::size_t events = service.listMonth();  // the first call reads every row once
  for (auto _ : state) events = service.listMonth();
  state.counters["events"] = static_cast<double>(events);
}

void BM_ListMonthFirstCall(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<Service>(store());
    state.ResumeTiming();
    events = service->listMonth();
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(events);
}

// Every row parsed and expanded on every call.
void BM_ListMonthStraightforward(benchmark::State& state) {
  Store& s = store();
  Service service(s);
  const auto info = service.service.calendarAccounts().at(0).calendars.at(0);
  std::size_t events = 0;
  for (auto _ : state) {
    std::vector<CalendarStore::Event> all;
    for (const auto& row : s.db->calDAVEvents(std::vector{*CalDAVService::calendarRowId(info.id)})) {
      const auto object = CalendarObject::parse(row.ics, s.calendar);
      if (!object) continue;
      auto made = CalDAVService::occurrenceEvents(row, *object, info, instantFromSeconds(kMonthStart),
                                                  instantFromSeconds(kMonthEnd), s.calendar);
      all.insert(all.end(), made.begin(), made.end());
    }
    CalDAVService::sortEvents(all);
    events = all.size();
  }
  state.counters["events"] = static_cast<double>(events);
}

// The floor of every listing: reading the calendar's rows from the store.
void BM_ReadRows(benchmark::State& state) {
  Store& s = store();
  const auto id = *s.db->calDAVCalendars().at(0).id;
  std::size_t rows = 0;
  for (auto _ : state) rows = s.db->calDAVEvents(std::vector{id}).size();
  state.counters["rows"] = static_cast<double>(rows);
}

std::string hostileText(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\n" + body +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

Store& countRuleStore() {
  static Store instance([] {
    std::vector<CalDAVObject> objects;
    for (int i = 0; i < 100; ++i) {
      objects.push_back({"https://dav.example.com/c/y" + std::to_string(i) + ".ics", "\"1\"",
                         hostileText("UID:y" + std::to_string(i) +
                                     "\r\nDTSTART:00010101T090000Z\r\n"
                                     "RRULE:FREQ=YEARLY;COUNT=1000000000;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\n")});
    }
    return objects;
  }());
  return instance;
}

Store& longDescriptionStore() {
  static Store instance(
      {{"https://dav.example.com/c/h.ics", "\"1\"",
        hostileText("UID:h\r\nDTSTART:20250101T000000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=HOURLY\r\n" +
                    CalendarObject::foldLines("DESCRIPTION:" + std::string(1024 * 1024, 'd')) + "\r\n")}});
  return instance;
}

// A month of the 100 COUNT rules from the year 1 on a fresh service (each rule walked once), then
// again on the same service.
void BM_HostileCountRulesFirstCall(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<Service>(countRuleStore());
    state.ResumeTiming();
    events = service->listMonth();
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(events);
}

void BM_HostileCountRulesRepeated(benchmark::State& state) {
  Service service(countRuleStore());
  std::size_t events = service.listMonth();
  for (auto _ : state) events = service.listMonth();
  state.counters["events"] = static_cast<double>(events);
}

// 744 occurrences of one event with a 1 MB description, on a fresh service each time.
void BM_HourlyLongDescriptionFirstCall(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<Service>(longDescriptionStore());
    state.ResumeTiming();
    events = service->listMonth();
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(events);
}

BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileCountRulesFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostileCountRulesRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyLongDescriptionFirstCall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListMonthRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMonthFirstCall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListMonthStraightforward)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
