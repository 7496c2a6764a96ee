// A month of events, every occurrence expanded, read from a calendar of 10,000 events of which 500
// repeat: through the system calendar store over Evolution Data Server and over the local store,
// beside libecal expanding the same month itself (e_cal_client_generate_instances_sync). Prints
// the median of 20 reads in milliseconds and the occurrences each read found.
//
// Run under testing/eds/with-eds.sh for the EDS figures; without EDS only the local store is read.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/calendar_events.hpp"
#include "core/calendars/eds_calendar_backend.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"

namespace {

using namespace quenvale;

constexpr int kRuns = 20;
constexpr double kMonthStart = 1735689600;  // 2025-01-01T00:00:00Z
constexpr double kMonthEnd = 1738368000;    // 2025-02-01T00:00:00Z
// The zones that calendarEventBlocks writes as TZID. UTC is not among them because those events
// write their times with a Z. A zone added there belongs here too.
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Europe/Istanbul"};

// Only the call to `read` lies between the two clock readings. `found` is overwritten in each run
// and ends as the count of the last one.
double medianMs(const std::function<std::size_t()>& read, std::size_t& found) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    found = read();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even number of runs the median is the mean of the two middle times, here those at
  // index 9 and 10. An odd kRuns would need the middle one alone.
  return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

void report(const char* name, double ms, std::size_t found) {
  std::printf("%-46s %9.2f ms   %6zu occurrences\n", name, ms, found);
}

// Both store reads use these two bounds; the libecal read takes the same constants as time_t.
const Instant from = instantFromSeconds(kMonthStart);
const Instant to = instantFromSeconds(kMonthEnd);

void benchLocal(const std::vector<std::string>& events) {
  // The process id keeps two runs at the same time from filling one database.
  const auto folder = std::filesystem::temp_directory_path() / ("kestovar-calendar-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner block ends the life of the store and its backend before the folder under them is
    // removed. Filling happens here too, outside the timing.
    auto backend = std::make_shared<LocalCalendarBackend>(folder / "calendars.sqlite");
    for (const std::string& event : events)
      backend->create("system-calendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + event + "END:VCALENDAR\r\n");
    const SystemCalendarStore store(backend);
    std::size_t found = 0;
    const double ms = medianMs([&] { return store.events(from, to).size(); }, found);
    report("local store: SystemCalendarStore::events", ms, found);
  }
  std::filesystem::remove_all(folder);
}

void benchEds(const std::vector<std::string>& events) {
  // With no backend the figures are skipped, and main still returns 0.
  auto backend = std::shared_ptr<EdsCalendarBackend>(EdsCalendarBackend::connect());
  if (!backend) {
    std::printf("Evolution Data Server does not answer: run under testing/eds/with-eds.sh for its figures\n");
    return;
  }
  // Registers a calendar of its own for the benchmark. The source must be in the registry before
  // the client below can open it.
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
  ESource* source = e_source_new_with_uid("kestovar-bench", nullptr, nullptr);
  e_source_set_display_name(source, "Bench");
  e_source_set_parent(source, "local-stub");
  e_source_backend_set_backend_name(
      static_cast<ESourceBackend*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)), "local");
  GList* list = g_list_append(nullptr, source);
  e_source_registry_create_sources_sync(registry, list, nullptr, nullptr);
  // Frees the list cells only; the source is used again for the connection and released at the
  // end.
  g_list_free(list);
  GError* error = nullptr;
  // The -1 asks not to wait for the backend to reach a connected state.
  ECalClient* client = E_CAL_CLIENT(
      e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &error));
  // The event blocks name their zones but bring no definitions, so the calendar gets these before
  // the first event.
  for (const char* zone : kZones)
    e_cal_client_add_timezone_sync(client, i_cal_timezone_get_builtin_timezone(zone), nullptr, nullptr);
  // 10,000 events go in as 20 calls of 500. Prepending reverses each batch, which does not matter
  // to a read that counts occurrences.
  for (std::size_t at = 0; at < events.size(); at += 500) {
    GSList* batch = nullptr;
    for (std::size_t i = at; i < std::min(events.size(), at + 500); ++i)
      batch = g_slist_prepend(batch, i_cal_component_new_from_string(events[i].c_str()));
    GSList* uids = nullptr;
    if (!e_cal_client_create_objects_sync(client, batch, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr, &error)) {
      std::printf("filling the calendar failed: %s\n", error->message);
      return;
    }
    // The new ids are strings the caller owns, the components are objects: each list needs its own
    // free function.
    g_slist_free_full(uids, g_free);
    g_slist_free_full(batch, g_object_unref);
  }

  const SystemCalendarStore store(backend);
  std::size_t found = 0;
  // Limited to the benchmark's own calendar by its uid, so other calendars in the session add
  // neither time nor occurrences.
  double ms =
      medianMs([&] { return store.events(from, to, std::vector<std::string>{"kestovar-bench"}).size(); }, found);
  report("EDS: SystemCalendarStore::events", ms, found);

  ms = medianMs(
      [&] {
        // Starts at zero in each run; a counter outside the lambda would add up over all 20 reads.
        std::size_t count = 0;
        e_cal_client_generate_instances_sync(
            client, static_cast<time_t>(kMonthStart), static_cast<time_t>(kMonthEnd), nullptr,
            [](ICalComponent*, ICalTime*, ICalTime*, gpointer data, GCancellable*, GError**) -> gboolean {
              // Counts without looking at the instance, so the time is libecal's own expansion.
              // Returning TRUE asks for the next instance; FALSE would stop early.
              ++*static_cast<std::size_t*>(data);
              return TRUE;
            },
            &count);
        return count;
      },
      found);
  report("EDS: libecal generate_instances (direct)", ms, found);
  g_object_unref(client);
  g_object_unref(source);
  g_object_unref(registry);
}

}  // namespace

int main() {
  // Built once, so both stores hold the same events and their occurrence counts can be compared.
  const auto events = kestovar_bench::calendarEventBlocks();
  benchLocal(events);
  benchEds(events);
  return 0;
}
