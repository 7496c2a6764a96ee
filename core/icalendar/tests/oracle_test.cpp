// Recurrence expansion beside two other implementations: libical and python3-icalendar with
// recurring-ical-events, over a table of the shapes that real calendars send.

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <unicode/timezone.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using namespace icaltest;
using Span = std::pair<long long, long long>;  // start and end, seconds since 1970

// A row of the oracle table. The body goes through wrap, and the window from/to is half-open, as
// overlapsWindow applies it. A non-null reason switches off the comparison with that
// implementation; the reason itself is never printed, it is there for the reader.
struct Shape {
  const char* name;
  std::string body;  // the VEVENTs (and VTIMEZONEs) inside one VCALENDAR, LF line ends
  Instant from;
  Instant to;
  // Set where libical 3.0 is known to differ from RFC 5545 and from the other two.
  const char* libicalDiffers = nullptr;
  // Set where recurring-ical-events 2.0 differs from libical and from us.
  const char* pythonDiffers = nullptr;
};

// The body is pasted in as it stands, so it must end with its own line break; without one its last
// line would run into END:VCALENDAR.
std::string wrap(const std::string& body) {
  return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Oracle//EN\n" + body + "END:VCALENDAR\n");
}

// Our own expansion in the form the other two are brought to: sorted pairs of whole seconds. The
// UTC calendar goes with timeOf below, which also takes a time without a zone as UTC, so floating
// and all-day events can be compared.
std::vector<Span> ours(const std::string& ics, Instant from, Instant to) {
  std::vector<Span> out;
  // Text we can't parse gives the same empty list as a series with nothing in the window. Callers
  // that need to tell a failure from silence must check for emptiness themselves.
  auto object = CalendarObject::parse(ics, calendarIn("UTC"));
  if (!object) return out;
  for (const auto& o : object->occurrences(from, to, calendarIn("UTC"))) {
    out.emplace_back(static_cast<long long>(secondsOf(o.start)), static_cast<long long>(secondsOf(o.end)));
  }
  // An override can move an occurrence past its neighbours, so the lists are compared in sorted
  // order and not in the order of expansion.
  std::sort(out.begin(), out.end());
  return out;
}

// A floating or all-day time has no zone in libical and is read as UTC here. For example
// 20240101T090000 without a TZID becomes 1704099600, the same as with a trailing Z.
long long timeOf(icaltimetype t) {
  return static_cast<long long>(icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone()));
}

// The one overlap rule for libical and python, so that a difference at the window's edge isn't
// taken for a difference in expansion. With a window of 100 to 200, the span 50-100 is out, 50-101
// is in and 200-210 is out. A zero-length span at 100 has no end past the window's start, so it
// needs the second condition to get in.
bool overlapsWindow(const Span& s, Instant from, Instant to) {
  const double a = static_cast<double>(s.first), b = static_cast<double>(s.second);
  return a < secondsOf(to) && (b > secondsOf(from) || (a == b && a >= secondsOf(from)));
}

// libical expands each series (RRULE, RDATE, EXDATE); overrides are applied here by UID and
// RECURRENCE-ID, as every client of libical does.
std::vector<Span> libical(const std::string& ics, Instant from, Instant to) {
  // Works in two passes over the events: the first gathers the overrides and the starts they
  // replace, the second expands the series and leaves those starts out. One pass wouldn't do,
  // since an override may stand before its series in the text.
  std::vector<Span> out;
  icalcomponent* root = icalparser_parse_string(ics.c_str());
  if (!root) return out;
  // UID to the original starts that overrides have taken over. Two series in one calendar may
  // share a start, so the starts are kept apart by UID.
  std::map<std::string, std::set<long long>> replaced;
  std::vector<Span> overrides;
  for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
       e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
    if (icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY)) {
      icalproperty* rid = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
      icaltimetype t = icalproperty_get_recurrenceid(rid);
      // The value read from the property doesn't carry the zone named in its TZID, so it is
      // attached here. In the row that moves one occurrence, 20240115T100000 in Berlin is 09:00
      // UTC; taken as UTC it would be 10:00, match no start of the series, and the replaced
      // occurrence would stay in the list beside the moved one.
      if (icalparameter* tzid = icalproperty_get_first_parameter(rid, ICAL_TZID_PARAMETER)) {
        const char* name = icalparameter_get_tzid(tzid);
        icaltimezone* zone = icalcomponent_get_timezone(root, name);
        // The calendar's own VTIMEZONE comes first, because a name such as "Customized Time Zone"
        // means something only inside its file. The built-in table is for calendars that name a
        // zone without defining it.
        t.zone = zone ? zone : icaltimezone_get_builtin_timezone(name);
      }
      // RANGE isn't looked at, so an override with THISANDFUTURE replaces just the one start it
      // names and the later ones keep their times.
      replaced[icalcomponent_get_uid(e)].insert(timeOf(t));
      // The override's own new time is put aside and not yet added to the result: it must not go
      // through the filter on replaced starts below.
      overrides.emplace_back(timeOf(icalcomponent_get_dtstart(e)), timeOf(icalcomponent_get_dtend(e)));
    }
  }
  for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
       e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
    // Overrides were dealt with in the first pass; expanding them here as well would count them as
    // series of their own.
    if (icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY)) continue;
    // libical takes a plain function pointer, so the callback can't capture anything. The list to
    // fill reaches it through the void pointer, wrapped in this struct.
    struct Collect {
      std::vector<Span>* spans;
    } collect{&out};
    // For a UID without overrides the lookup makes an empty set, and then nothing is skipped.
    const std::set<long long>& skip = replaced[icalcomponent_get_uid(e)];
    std::vector<Span> series;
    // The callback is pointed at a list for this event alone, because its spans still have to be
    // checked against the replaced starts before they may enter the result.
    collect.spans = &series;
    // A wide window: the overlap rule is applied below, the same for everyone.
    icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(secondsOf(from)) - 400 * 86400, 0,
                                                       icaltimezone_get_utc_timezone());
    // One day beyond the window, so that what starts near its end is surely expanded;
    // overlapsWindow trims the surplus.
    icaltimetype end =
        icaltime_from_timet_with_zone(static_cast<time_t>(secondsOf(to)) + 86400, 0, icaltimezone_get_utc_timezone());
    // libical calls back once for each occurrence it finds between start and end, with RDATE and
    // EXDATE already applied. The call returns when the expansion is over, so the pointers to
    // local variables stay valid for as long as they are used.
    icalcomponent_foreach_recurrence(
        e, start, end,
        [](icalcomponent*, struct icaltime_span* span, void* data) {
          static_cast<Collect*>(data)->spans->emplace_back(span->start, span->end);
        },
        &collect);
    // The filter compares instants, not local times: both sides are seconds since 1970, whatever
    // zone the RECURRENCE-ID was written in.
    for (const Span& s : series) {
      if (!skip.contains(s.first)) out.push_back(s);
    }
  }
  // Added after the filter on purpose of order: an override that keeps its original start, say to
  // change the title alone, has a start equal to its own RECURRENCE-ID and would otherwise be
  // dropped.
  for (const Span& s : overrides) out.push_back(s);
  icalcomponent_free(root);
  // The window is applied after the merge, so an override counts by its new time. One moved out of
  // the window disappears and one moved into it shows up.
  std::erase_if(out, [&](const Span& s) { return !overlapsWindow(s, from, to); });
  std::sort(out.begin(), out.end());
  // An RDATE that repeats a start of the rule is one occurrence, not two. unique drops only
  // neighbours that are equal, so this has to follow the sort.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Without the environment variable the path is relative to the current directory, so the tests
// then have to be started from the root of the source tree.
std::filesystem::path script(const char* name) {
  const char* source = std::getenv("KESTOVAR_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "core/icalendar/tests" / name;
}

// Runs the expansion script on a temporary copy of the text and reads one "start end" pair per
// line from its output. The name serves only to tell the temporary files apart.
std::vector<Span> python(const std::string& ics, Instant from, Instant to, const std::string& name) {
  const std::filesystem::path script = quenvale::script("expand_oracle.py");
  // The process id keeps test processes that run side by side from overwriting each other's files,
  // and the hash turns a free-form name with spaces into something fit for a path.
  const auto file = std::filesystem::temp_directory_path() / ("kestovar-oracle-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(std::hash<std::string>()(name)) + ".ics");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the script opens it. Binary mode leaves the CRLF line ends as they are.
  std::ofstream(file, std::ios::binary) << ics;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' " +
                              std::to_string(static_cast<long long>(secondsOf(from))) + " " +
                              std::to_string(static_cast<long long>(secondsOf(to)));
  // Stays empty if the script can't be started or prints no pairs. As the tests require our own
  // list to be non-empty, a missing Python package shows up as a mismatch and doesn't pass
  // unnoticed.
  std::vector<Span> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe) {
    long long a = 0, b = 0;
    while (std::fscanf(pipe, "%lld %lld", &a, &b) == 2) out.emplace_back(a, b);
    ::pclose(pipe);
  }
  // Must come after pclose, which waits for the script to end; until then it may still be reading
  // the file.
  std::filesystem::remove(file);
  std::erase_if(out, [&](const Span& s) { return !overlapsWindow(s, from, to); });
  std::sort(out.begin(), out.end());
  return out;
}

// Sets each end to its start, so describe prints "+0s" for both sides and the lengths drop out of
// the comparison. The list is taken by value, and the caller can go on to compare the full spans.
std::vector<Span> startsOnly(std::vector<Span> spans) {
  for (auto& span : spans) span.second = span.first;
  return spans;
}

// The tests compare this text instead of the numbers, so a failure shows readable dates. The span
// 1704099600 to 1704103200 becomes "2024-01-01T09:00:00Z+3600s ", in UTC whatever the zone of the
// event.
std::string describe(const std::vector<Span>& spans) {
  std::ostringstream out;
  for (const auto& [a, b] : spans) {
    const auto f = TimeZone::utc().local(instantFromSeconds(static_cast<double>(a)));
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ+%llds ", static_cast<long long>(f.year), f.month,
                  f.day, f.hour, f.minute, f.second, b - a);
    out << text;
  }
  return out.str();
}

// An Outlook-style zone block with a Windows zone name.
const char* kOutlookBerlin =
    "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\n"
    "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
    "DTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\n"
    "END:DAYLIGHT\nEND:VTIMEZONE\n";
// A Google-style block.
const char* kGoogleNewYork =
    "BEGIN:VTIMEZONE\nTZID:America/New_York\nX-LIC-LOCATION:America/New_York\nBEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\n"
    "TZOFFSETTO:-0400\nTZNAME:EDT\nDTSTART:19700308T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nTZNAME:EST\nDTSTART:19701101T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";

// The rows to compare. Rules without COUNT or UNTIL never end, so their window is what bounds
// them. A new row needs at least one occurrence in its window, because the test rejects an empty
// result, and a UID on each event, because libical() sorts overrides by it.
std::vector<Shape> shapes() {
  // Some rows worked out: Friday the thirteenth gives 13 September and 13 December 2024, 13 June
  // 2025, then 13 February, 13 March and 13 November 2026. The monthly rule on the 31st with
  // COUNT=6 gives January, March, May, July, August and October 2024, since a month without a 31st
  // is skipped and uses up no count.
  return {
      {"Berlin daily across both changes with an exception date",
       "BEGIN:VEVENT\nUID:b1\nDTSTART;TZID=Europe/Berlin:20240320T090000\nDTEND;TZID=Europe/Berlin:20240320T093000\n"
       "RRULE:FREQ=DAILY\nEXDATE;TZID=Europe/Berlin:20240401T090000\nEND:VEVENT\n",
       utcAt(2024, 3, 25), utcAt(2024, 4, 5)},
      {"Berlin daily at 02:30 over the skipped hour",
       "BEGIN:VEVENT\nUID:b2\nDTSTART;TZID=Europe/Berlin:20240329T023000\nDURATION:PT30M\nRRULE:FREQ=DAILY;COUNT=5\n"
       "END:VEVENT\n",
       utcAt(2024, 3, 1), utcAt(2024, 5, 1),
       "libical keeps the moved time of day (03:30) on the days after the change"},
      {"New York Monday-Wednesday-Friday over the November change",
       "BEGIN:VEVENT\nUID:n1\nDTSTART;TZID=America/New_York:20241028T083000\n"
       "DTEND;TZID=America/New_York:20241028T090000\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=9\nEND:VEVENT\n",
       utcAt(2024, 10, 1), utcAt(2024, 12, 1)},
      {"Istanbul daily while Turkey stayed on summer time in 2016",
       "BEGIN:VEVENT\nUID:i1\nDTSTART;TZID=Europe/Istanbul:20161020T100000\n"
       "DTEND;TZID=Europe/Istanbul:20161020T110000\nRRULE:FREQ=DAILY;UNTIL=20161105T070000Z\nEND:VEVENT\n",
       utcAt(2016, 10, 1), utcAt(2016, 12, 1)},
      {"Istanbul weekly in 2015 over the November change",
       "BEGIN:VEVENT\nUID:i2\nDTSTART;TZID=Europe/Istanbul:20151020T100000\n"
       "DTEND;TZID=Europe/Istanbul:20151020T110000\nRRULE:FREQ=WEEKLY;COUNT=5\nEND:VEVENT\n",
       utcAt(2015, 10, 1), utcAt(2015, 12, 31)},
      {"All-day yearly on a leap day",
       "BEGIN:VEVENT\nUID:l1\nDTSTART;VALUE=DATE:20200229\nDTEND;VALUE=DATE:20200301\nRRULE:FREQ=YEARLY\nEND:VEVENT\n",
       utcAt(2020, 1, 1), utcAt(2029, 1, 1)},
      {"All-day weekly until a date",
       "BEGIN:VEVENT\nUID:a1\nDTSTART;VALUE=DATE:20240102\nDTEND;VALUE=DATE:20240103\n"
       "RRULE:FREQ=WEEKLY;UNTIL=20240130\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 3, 1)},
      {"Monthly on the last weekday (BYSETPOS)",
       "BEGIN:VEVENT\nUID:m1\nDTSTART:20240131T160000Z\nDTEND:20240131T170000Z\n"
       "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=8\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2025, 1, 1)},
      {"Monthly on the second and last Thursday",
       "BEGIN:VEVENT\nUID:m2\nDTSTART:20240111T120000Z\nDTEND:20240111T130000Z\n"
       "RRULE:FREQ=MONTHLY;BYDAY=2TH,-1TH\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 7, 1)},
      {"Friday the thirteenth",
       "BEGIN:VEVENT\nUID:m3\nDTSTART:20240913T180000Z\nDTEND:20240913T200000Z\n"
       "RRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13\nEND:VEVENT\n",
       utcAt(2024, 9, 1), utcAt(2026, 12, 31)},
      {"Monthly on the 31st skips short months",
       "BEGIN:VEVENT\nUID:m4\nDTSTART:20240131T090000Z\nDTEND:20240131T100000Z\nRRULE:FREQ=MONTHLY;COUNT=6\n"
       "END:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2025, 6, 1)},
      {"Yearly on the last Sunday of March",
       "BEGIN:VEVENT\nUID:y1\nDTSTART:20240331T010000Z\nDTEND:20240331T020000Z\n"
       "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2030, 1, 1)},
      {"Yearly in two months with INTERVAL",
       "BEGIN:VEVENT\nUID:y2\nDTSTART:20240115T090000Z\nDTEND:20240115T100000Z\n"
       "RRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=1,7;BYMONTHDAY=15\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2031, 1, 1)},
      {"Floating daily until a floating time",
       "BEGIN:VEVENT\nUID:f1\nDTSTART:20240101T090000\nDTEND:20240101T100000\n"
       "RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20240115T090000\nEND:VEVENT\n",
       utcAt(2023, 12, 1), utcAt(2024, 2, 1)},
      {"Extra and exception dates",
       "BEGIN:VEVENT\nUID:r1\nDTSTART:20240101T090000Z\nDTEND:20240101T100000Z\nRRULE:FREQ=WEEKLY;COUNT=4\n"
       "RDATE:20240103T150000Z,20240110T150000Z\nEXDATE:20240108T090000Z\nEXDATE:20240110T150000Z\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 3, 1)},
      {"An override moves one occurrence",
       "BEGIN:VEVENT\nUID:o1\nDTSTART;TZID=Europe/Berlin:20240108T100000\nDTEND;TZID=Europe/Berlin:20240108T110000\n"
       "RRULE:FREQ=WEEKLY;COUNT=4\nEND:VEVENT\nBEGIN:VEVENT\nUID:o1\n"
       "RECURRENCE-ID;TZID=Europe/Berlin:20240115T100000\nDTSTART;TZID=Europe/Berlin:20240116T140000\n"
       "DTEND;TZID=Europe/Berlin:20240116T150000\nSUMMARY:moved\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 3, 1)},
      {"An override with THISANDFUTURE",
       "BEGIN:VEVENT\nUID:o2\nDTSTART:20240108T100000Z\nDTEND:20240108T110000Z\nRRULE:FREQ=DAILY;COUNT=6\n"
       "END:VEVENT\nBEGIN:VEVENT\nUID:o2\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240110T100000Z\n"
       "DTSTART:20240110T120000Z\nDTEND:20240110T130000Z\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 2, 1)},
      {"Outlook zone block with a Windows zone name",
       std::string(kOutlookBerlin) +
           "BEGIN:VEVENT\nUID:w1\nDTSTART;TZID=W. Europe Standard Time:20241021T090000\n"
           "DTEND;TZID=W. Europe Standard Time:20241021T100000\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=4\nEND:VEVENT\n",
       utcAt(2024, 10, 1), utcAt(2024, 12, 1)},
      {"Google zone block for New York",
       std::string(kGoogleNewYork) +
           "BEGIN:VEVENT\nUID:g1\nDTSTART;TZID=America/New_York:20250305T170000\n"
           "DTEND;TZID=America/New_York:20250305T173000\nRRULE:FREQ=DAILY;COUNT=7\nEND:VEVENT\n",
       utcAt(2025, 3, 1), utcAt(2025, 4, 1)},
      {"A start on a day the rule does not name",
       "BEGIN:VEVENT\nUID:s1\nDTSTART:20240323T090000Z\nDTEND:20240323T100000Z\n"
       "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=3\nEND:VEVENT\n",
       utcAt(2024, 3, 1), utcAt(2024, 4, 1),
       "libical 3.0 leaves out a start the rule does not make; RFC 5545 (3.8.5.3) counts DTSTART as the first "
       "instance",
       "recurring-ical-events adds the start outside the count; RFC 5545 counts DTSTART toward COUNT"},
      {"A start on a day the rule does not name, without a count",
       "BEGIN:VEVENT\nUID:s2\nDTSTART;TZID=Europe/Berlin:20240323T090000\nDTEND;TZID=Europe/Berlin:20240323T100000\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20240415T000000Z\nEND:VEVENT\n",
       utcAt(2024, 3, 1), utcAt(2024, 5, 1),
       "libical 3.0 leaves out a start the rule does not make; RFC 5545 (3.8.5.3) counts DTSTART as the first "
       "instance"},
      {"Outlook customized zone known only from its block",
       "BEGIN:VTIMEZONE\nTZID:Customized Time Zone\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\n"
       "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
       "DTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH="
       "3\n"
       "END:DAYLIGHT\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:c1\nDTSTART;TZID=Customized Time Zone:20250320T090000\n"
       "DTEND;TZID=Customized Time Zone:20250320T100000\nRRULE:FREQ=WEEKLY;COUNT=4\nEND:VEVENT\n",
       utcAt(2025, 3, 1), utcAt(2025, 5, 1)},
      {"Lotus Notes descriptive zone name",
       "BEGIN:VTIMEZONE\nTZID:(GMT-05:00) Eastern Time (US & Canada)\nBEGIN:STANDARD\nDTSTART:19501105T020000\n"
       "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
       "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19500312T020000\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"
       "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
       "BEGIN:VEVENT\nUID:n2\nDTSTART;TZID=\"(GMT-05:00) Eastern Time (US & Canada)\":20251030T140000\n"
       "DTEND;TZID=\"(GMT-05:00) Eastern Time (US & Canada)\":20251030T150000\nRRULE:FREQ=DAILY;COUNT=6\nEND:VEVENT\n",
       utcAt(2025, 10, 1), utcAt(2025, 12, 1)},
      {"Every two weeks on Tuesday and Sunday, weeks from Sunday",
       "BEGIN:VEVENT\nUID:k1\nDTSTART:20240102T070000Z\nDTEND:20240102T080000Z\n"
       "RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,SU;COUNT=6\nEND:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 3, 1)},
      {"Hourly every five hours",
       "BEGIN:VEVENT\nUID:h1\nDTSTART:20240101T220000Z\nDTEND:20240101T221500Z\nRRULE:FREQ=HOURLY;INTERVAL=5;COUNT=7\n"
       "END:VEVENT\n",
       utcAt(2024, 1, 1), utcAt(2024, 1, 5)},
      {"A long-running daily series listed years later",
       "BEGIN:VEVENT\nUID:d1\nDTSTART;TZID=America/New_York:20100104T090000\n"
       "DTEND;TZID=America/New_York:20100104T091500\nRRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR\nEND:VEVENT\n",
       utcAt(2025, 3, 3), utcAt(2025, 3, 17)},
  };
}

// Each row is expanded by us and held against the other two. Where a row gives reasons for both of
// them to differ, only the check for a non-empty result is left.
TEST(RecurrenceOracles, AgreeOnRealWorldShapes) {
  for (const Shape& shape : shapes()) {
    const std::string ics = wrap(shape.body);
    const auto mine = ours(ics, shape.from, shape.to);
    // Guards the comparisons below: two empty lists are equal, so a text that nobody could parse
    // would otherwise count as agreement.
    EXPECT_FALSE(mine.empty()) << shape.name;
    // libical reports the end of an all-day span as the last second of its last day: starts only.
    if (!shape.libicalDiffers) {
      EXPECT_EQ(describe(startsOnly(mine)), describe(startsOnly(libical(ics, shape.from, shape.to))))
          << shape.name << " (libical)";
    }
    if (!shape.pythonDiffers) {
      // Unlike the comparison with libical this one includes the lengths, so a wrong DTEND or
      // DURATION is caught here.
      EXPECT_EQ(describe(mine), describe(python(ics, shape.from, shape.to, shape.name)))
          << shape.name << " (python3-icalendar)";
    }
  }
}

// --- What we write reads the same in libical and python3-icalendar ---

struct ReadEvent {
  // The common form that the three readers below bring an event to. Equality is member by member,
  // so the order of the attendees counts too. A missing text is "" in all three, which makes an
  // absent property equal to an empty one.
  std::string summary, description, location;
  long long start = 0;
  std::vector<std::vector<std::string>> attendees;  // CN, value, PARTSTAT
  bool operator==(const ReadEvent&) const = default;
};

// GoogleTest prints the events of a failed comparison with this. It indexes three strings per
// attendee, so a reader must push exactly three, with "" for what is missing.
std::ostream& operator<<(std::ostream& out, const ReadEvent& e) {
  out << "{" << e.summary << " | " << e.description << " | " << e.location << " | " << e.start << " |";
  for (const auto& a : e.attendees) out << " [" << a[0] << "," << a[1] << "," << a[2] << "]";
  return out << "}";
}

// The script prints one JSON object per line, one for each event. The file name is made from a
// hash of the text itself, as there is no name to go by.
std::vector<ReadEvent> readWithPython(const std::string& ics) {
  const auto file = std::filesystem::temp_directory_path() / ("kestovar-read-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(std::hash<std::string>()(ics)));
  std::ofstream(file, std::ios::binary) << ics;
  std::vector<ReadEvent> out;
  FILE* pipe =
      ::popen(("/usr/bin/python3 '" + script("read_oracle.py").string() + "' '" + file.string() + "'").c_str(), "r");
  // The output is gathered whole before it is split, since fgets cuts a line longer than the
  // buffer into pieces that would not parse as JSON on their own.
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) ::pclose(pipe);
  std::filesystem::remove(file);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Throws on a line that isn't JSON, so stray output of the script ends the test instead of
    // being skipped.
    const auto json = nlohmann::json::parse(line);
    // The values are listed in the order of ReadEvent's members. The object is const, where a
    // missing key can't be looked up, so the script has to print all five keys even when a
    // property is absent.
    ReadEvent e{json["summary"], json["description"], json["location"], json["start"], {}};
    for (const auto& a : json["attendees"]) e.attendees.push_back({a[0], a[1], a[2]});
    out.push_back(std::move(e));
  }
  return out;
}

// Reads the events and also appends to errors what libical objected to. Errors are added to what
// the vector already holds, so callers pass a fresh one for each text.
std::vector<ReadEvent> readWithLibical(const std::string& ics, std::vector<std::string>& errors) {
  std::vector<ReadEvent> out;
  icalcomponent* root = icalparser_parse_string(ics.c_str());
  if (!root) {
    errors.push_back("no component");
    return out;
  }
  // libical keeps parsing after a bad line and leaves an X-LIC-ERROR property in the component
  // where it occurred. That may be deep down, such as in the STANDARD part of a zone block, so the
  // whole tree is walked and not just the events.
  std::vector<icalcomponent*> stack{root};
  while (!stack.empty()) {
    icalcomponent* c = stack.back();
    stack.pop_back();
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
      errors.emplace_back(icalproperty_get_xlicerror(p));
    }
    for (icalcomponent* child = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
      stack.push_back(child);
    }
  }
  for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
       e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
    ReadEvent read;
    // libical returns null for a property that isn't there, and a std::string can't be built from
    // null. The empty string matches value_or("") in readWithUs.
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    read.summary = text(icalcomponent_get_summary(e));
    read.description = text(icalcomponent_get_description(e));
    read.location = text(icalcomponent_get_location(e));
    read.start = timeOf(icalcomponent_get_dtstart(e));
    for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(e, ICAL_ATTENDEE_PROPERTY)) {
      icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
      icalparameter* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
      // The address is kept as the whole property value, scheme included, because readWithUs takes
      // the raw value as well. PARTSTAT goes from enum back to text to compare with the word in
      // our reading.
      read.attendees.push_back({text(cn ? icalparameter_get_cn(cn) : nullptr), text(icalproperty_get_attendee(p)),
                                status ? text(icalparameter_enum_to_string(icalparameter_get_partstat(status))) : ""});
    }
    out.push_back(std::move(read));
  }
  // Comes last because the events and the strings libical returned belong to this tree; by now
  // they have been copied into the results.
  icalcomponent_free(root);
  return out;
}

// What our own reader makes of the same text.
std::vector<ReadEvent> readWithUs(const std::string& ics) {
  std::vector<ReadEvent> out;
  auto object = CalendarObject::parse(ics, calendarIn("UTC"));
  if (!object) return out;
  for (const auto& each : object->components) {
    const auto& c = *each;
    // Parsed with a UTC calendar, so the start of an all-day event is midnight UTC, as timeOf
    // gives it for libical.
    ReadEvent e{
        c.summary, c.notes.value_or(""), c.location.value_or(""), static_cast<long long>(secondsOf(c.start)), {}};
    // The attendees come from the lines of the whole text and not from one component, so each
    // event is given all of them. That fits text with a single event, which is what this reader is
    // for.
    for (const std::string& line : CalendarObject::unfoldedLines(ics)) {
      auto content = CalendarObject::contentLine(line);
      // Lines that can't be split into name, parameters and value are passed over along with the
      // other properties. Folded lines are already joined at this point, so a long name arrives in
      // one piece.
      if (!content || content->name != "ATTENDEE") continue;
      const auto person = CalendarObject::person(content->params, content->value);
      e.attendees.push_back({person.name.value_or(""), content->value, person.status.value_or("")});
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Writes texts with awkward content and checks that libical, python and our own reader see the
// same events in them, then does the same for texts derived from the first one.
TEST(WrittenTextOracles, ParsesTheSameInLibicalAndPython) {
  // createDefault returns a copy that belongs to us. It is handed back at the end, because the
  // default zone is shared by the whole process and later tests would run in Berlin otherwise.
  icu::TimeZone* saved = icu::TimeZone::createDefault();
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
  // Semicolon, comma, backslash and line break need escaping in a text value, while quotes and the
  // ampersand must pass unchanged. The sixty x make the line longer than 75 bytes, so it has to be
  // folded, and the umlauts and the four-byte character at the end must survive that.
  const std::string title = "Q3 planning; budget, \"hiring\" & Ümläuts\nsecond line \\ with a backslash " +
                            std::string(60, 'x') + " \xF0\x9F\x93\x85";
  // Comma, semicolon and colon are allowed in a CN parameter only inside quotes, and a quoted
  // value can't hold a double quote, which the second name has. The third has no name and reads as
  // "". For names the test asks that the readers agree, not that the name comes back unchanged.
  const std::vector<EmailAddress> people{EmailAddress(std::string("Doe, Jane"), "jane@example.com"),
                                         EmailAddress(std::string("O'Neil \"Bob\"; Jr:"), "bob@example.com"),
                                         EmailAddress(std::nullopt, "carol@example.com")};
  struct Written {
    const char* name;
    std::string text;
  };
  // The first entry is used again after the loop, for the expansion and as the source of the
  // reply, the cancellation and the answer, so it has to stay the weekly series.
  const std::vector<Written> texts{
      {"weekly in Berlin with a zone block",
       CalendarObject::ics("w1", title, localAt("Europe/Berlin", 2025, 3, 24, 9),
                           localAt("Europe/Berlin", 2025, 3, 24, 10), false, std::string("Room 1; Floor 2, East"),
                           std::string("Agenda:\n1. a\n2. b"), std::nullopt, 15, std::nullopt,
                           CalendarStore::Repeat::weekly, EmailAddress(std::string("Me"), "me@example.com"), people,
                           {{"jane@example.com", "ACCEPTED"}}, 2, false, std::nullopt,
                           *TimeZone::named("Europe/Berlin"), utcAt(2025, 3, 1))},
      {"all-day",
       CalendarObject::ics("a1", title, localAt("Europe/Berlin", 2025, 6, 2), localAt("Europe/Berlin", 2025, 6, 3),
                           true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           CalendarStore::Repeat::yearly, std::nullopt, {}, {}, 0, false, std::nullopt,
                           *TimeZone::named("Europe/Berlin"), utcAt(2025, 3, 1))},
      {"notes with Windows line breaks",
       CalendarObject::ics("n1", title, utcAt(2025, 6, 2, 9), utcAt(2025, 6, 2, 10), false, std::nullopt,
                           std::string("line one\r\nline two\rline three"), std::nullopt, std::nullopt, std::nullopt,
                           CalendarStore::Repeat::never, std::nullopt, {}, {}, 0, false, std::nullopt, TimeZone::utc(),
                           utcAt(2025, 3, 1))},
      {"request", Invitation::request("r1", 1, title, utcAt(2025, 6, 2, 9), utcAt(2025, 6, 2, 10), false, title, title,
                                      EmailAddress(std::string("Me, Myself"), "me@example.com"), people,
                                      utcAt(2025, 3, 1), calendarIn("Europe/Berlin"))},
  };
  for (const Written& w : texts) {
    std::vector<std::string> errors;
    const auto mine = readWithUs(w.text);
    ASSERT_FALSE(mine.empty()) << w.name;
    // Ties our reading to the title that went in. Without this the three readers could agree on a
    // title that was escaped wrongly and the test would still pass.
    EXPECT_EQ(mine.front().summary, title) << w.name;
    // Has to run before the next check, since it is this call that fills errors.
    EXPECT_EQ(readWithLibical(w.text, errors), mine) << w.name;
    EXPECT_TRUE(errors.empty()) << w.name << ": " << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(readWithPython(w.text), mine) << w.name;
  }
  // The zone block we write gives the same occurrences to libical and python as the database
  // gives us, across both changes of the year.
  const std::string& weekly = texts[0].text;
  // The year holds both clock changes. The series starts on Monday 24 March at 9:00, which is
  // 08:00 UTC; on 31 March 9:00 is 07:00 UTC, and from 27 October it is 08:00 UTC again. A zone
  // block with a wrong rule would show as an hour's difference.
  const auto from = utcAt(2025, 1, 1), to = utcAt(2026, 1, 1);
  EXPECT_EQ(describe(ours(weekly, from, to)), describe(python(weekly, from, to, "weekly")));
  EXPECT_EQ(describe(startsOnly(ours(weekly, from, to))), describe(startsOnly(libical(weekly, from, to))));

  // A reply, a cancellation and an answer written into stored text read back too.
  const auto invitation = *Invitation::parse(texts[0].text, calendarIn("Europe/Berlin"));
  // The reply comes from the attendee with the quotes in the name, so that name is written a
  // second time by other code. 7 April 2025 at 9:00 is the third Monday of the series, a start
  // that the cancellation can refer to.
  const std::vector<std::string> more{
      invitation.reply(Invitation::Response::declined, people[1], utcAt(2025, 3, 2)),
      *Invitation::message(texts[0].text, Invitation::Method::cancel, std::nullopt, std::nullopt,
                           Invitation::CancelKind::occurrence(localAt("Europe/Berlin", 2025, 4, 7, 9), false),
                           utcAt(2025, 3, 2), calendarIn("Europe/Berlin")),
      *CalendarObject::settingAnswer(texts[0].text, "TENTATIVE", {"carol@example.com"}),
  };
  // The summary isn't compared with the title here; the check is that we find an event and that
  // the other two read it as we do, without errors.
  for (const std::string& text : more) {
    std::vector<std::string> errors;
    const auto mine = readWithUs(text);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(readWithLibical(text, errors), mine) << text;
    EXPECT_TRUE(errors.empty()) << text;
    EXPECT_EQ(readWithPython(text), mine) << text;
  }
  // ICU takes ownership of the saved zone again, so it must not be deleted here.
  icu::TimeZone::adoptDefault(saved);
}

// A one-day all-day event written on a day a clock change shortens is one day long to libical.
TEST(WrittenTextOracles, AllDayOnAClockChangeDayIsOneDayInLibical) {
  icu::TimeZone* saved = icu::TimeZone::createDefault();
  for (const char* zoneName : {"Europe/Berlin", "America/New_York"}) {
    // ICU deletes the default it held before. The saved zone is a separate copy and isn't touched
    // by the change on each pass.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zoneName));
    const TimeZone zone = *TimeZone::named(zoneName);
    // The day on which each zone goes over to summer time in 2025. It has 23 hours there, so 24
    // hours after its midnight is 01:00 on the following day and not midnight.
    const Instant start =
        std::string(zoneName) == "Europe/Berlin" ? localAt(zoneName, 2025, 3, 30) : localAt(zoneName, 2025, 3, 9);
    // The end is given as 86400 seconds after the start, so it is the 31st at 01:00 for Berlin.
    // The DTEND written from it must still be the plain date of the 31st, which is exclusive and
    // makes the event one day long.
    const std::string text =
        CalendarObject::ics("d1", "Day out", start, start + std::chrono::duration<double>(86400), true, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, CalendarStore::Repeat::never,
                            std::nullopt, {}, {}, 0, false, std::nullopt, zone, utcAt(2025, 3, 1));
    icalcomponent* root = icalparser_parse_string(text.c_str());
    ASSERT_TRUE(root) << zoneName;
    // A pointer into the tree under root, freed together with it.
    icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    ASSERT_TRUE(event) << zoneName;
    const icaltimetype dtstart = icalcomponent_get_dtstart(event), dtend = icalcomponent_get_dtend(event);
    EXPECT_TRUE(dtstart.is_date && dtend.is_date) << zoneName;
    // Both values are dates without a zone and are counted as UTC, where a day has 86400 seconds.
    // The difference therefore measures calendar days, free of the clock change.
    EXPECT_EQ(icaltime_as_timet(dtend) - icaltime_as_timet(dtstart), 86400) << zoneName << "\n" << text;
    icalcomponent_free(root);
  }
  icu::TimeZone::adoptDefault(saved);
}

// --- Edited stored text expands the same everywhere, and as the edit meant ---

TEST(EditedTextOracles, RemovalsAndMovesExpandAlike) {
  // One series to edit. The edits find their occurrence by its start, so cut has to be the exact
  // instant of one, such as Thursday 3 April 2025 for the rule on Mondays and Thursdays. For a
  // series with an override it is the original start, not the moved one.
  struct Series {
    const char* name;
    std::string body;
    Instant cut;  // an occurrence start of the series
  };
  const std::vector<Series> series{
      {"weekly in Berlin",
       "BEGIN:VEVENT\nUID:e1\nDTSTART;TZID=Europe/Berlin:20250303T090000\nDTEND;TZID=Europe/Berlin:20250303T100000\n"
       "RRULE:FREQ=WEEKLY;BYDAY=MO,TH\nEND:VEVENT\n",
       localAt("Europe/Berlin", 2025, 4, 3, 9)},
      {"all-day weekly",
       "BEGIN:VEVENT\nUID:e2\nDTSTART;VALUE=DATE:20250304\nDTEND;VALUE=DATE:20250305\nRRULE:FREQ=WEEKLY\nEND:VEVENT\n",
       utcAt(2025, 4, 1)},
      {"floating daily with COUNT",
       "BEGIN:VEVENT\nUID:e3\nDTSTART:20250301T180000\nDTEND:20250301T190000\nRRULE:FREQ=DAILY;COUNT=40\nEND:VEVENT\n",
       utcAt(2025, 3, 20, 18)},
      {"monthly in New York with an override",
       "BEGIN:VEVENT\nUID:e4\nDTSTART;TZID=America/New_York:20250110T083000\nDTEND;TZID=America/"
       "New_York:20250110T090000\n"
       "RRULE:FREQ=MONTHLY;BYDAY=2FR\nEND:VEVENT\nBEGIN:VEVENT\nUID:e4\n"
       "RECURRENCE-ID;TZID=America/New_York:20250314T083000\nDTSTART;TZID=America/New_York:20250314T100000\n"
       "DTEND;TZID=America/New_York:20250314T103000\nEND:VEVENT\n",
       localAt("America/New_York", 2025, 3, 14, 8, 30)},
  };
  const Calendar utc = calendarIn("UTC");
  const Instant from = utcAt(2025, 1, 1), to = utcAt(2026, 1, 1);
  // Each series is edited three times, always from the original text: one occurrence removed, all
  // from the cut on removed, and the series moved.
  for (const Series& s : series) {
    const std::string original = wrap(s.body);
    // The list before the edit is the basis for what is expected after it, so the expectation
    // doesn't depend on the code that edits.
    const auto before = ours(original, from, to);
    for (const bool onlyThis : {true, false}) {
      const std::string edited =
          *CalendarObject::removingOccurrences(original, s.cut, onlyThis, utcAt(2025, 2, 1), utc);
      const auto after = ours(edited, from, to);
      // Exactly the removed ones are gone.
      std::vector<Span> expected;
      const long long cut = static_cast<long long>(secondsOf(s.cut));
      for (const Span& span : before) {
        // With the daily series of 40 from 1 March and the cut on 20 March, removing one leaves 39
        // spans and removing from there on leaves the 19 from 1 to 19 March.
        if (onlyThis ? span.first != cut : span.first < cut) expected.push_back(span);
      }
      // (An override keeps its own start; it goes with its RECURRENCE-ID, which is the cut here.)
      if (s.name == std::string("monthly in New York with an override")) {
        // The override starts at 10:00 instead of 8:30, and 5400 seconds are those 90 minutes. Its
        // start differs from the cut, so the filter above kept it when one occurrence was removed;
        // in the other case it is already gone and this changes nothing.
        std::erase_if(expected, [&](const Span& span) { return span.first == cut + 5400; });
      }
      // The edit is first checked against what it should mean. The two comparisons after it show
      // that the edited text says the same to other readers.
      EXPECT_EQ(describe(after), describe(expected)) << s.name << (onlyThis ? " (one)" : " (from one on)");
      EXPECT_EQ(describe(after), describe(python(edited, from, to, s.name))) << s.name << " python\n" << edited;
      EXPECT_EQ(describe(startsOnly(after)), describe(startsOnly(libical(edited, from, to)))) << s.name << " libical";
    }
    // The whole series dragged a week later from the cut occurrence: the others agree on it too.
    const auto object = CalendarObject::parse(original, utc);
    // The drag as the calendar would store it: start holds the new time and occurrenceStart the
    // old one, which together give the shift of seven days.
    CalendarStore::NewEvent drag;
    drag.title = "moved";
    // Counted in seconds, which keeps the time of day only if no clock change lies in between.
    // That holds for these cuts: Berlin changes on 30 March, before 3 April, and New York on 9
    // March, before 14 March.
    drag.start = s.cut + std::chrono::duration<double>(7 * 86400);
    // The length comes from the first component, which in these bodies is the series itself and
    // not its override.
    drag.end = drag.start + std::chrono::duration<double>(secondsOf(object->components[0]->end) -
                                                          secondsOf(object->components[0]->start));
    drag.isAllDay = object->components[0]->isAllDay;
    drag.keepsRecurrence = true;
    drag.occurrenceStart = s.cut;
    const std::string moved = *CalendarObject::updating(original, drag, 1, false, utcAt(2025, 2, 1), utc);
    const auto after = ours(moved, from, to);
    // There is no list worked out in advance for the move, so this check and the agreement with
    // the other two carry the test; equal empty lists would prove nothing.
    EXPECT_FALSE(after.empty()) << s.name;
    EXPECT_EQ(describe(after), describe(python(moved, from, to, s.name))) << s.name << " moved, python\n" << moved;
    EXPECT_EQ(describe(startsOnly(after)), describe(startsOnly(libical(moved, from, to))))
        << s.name << " moved, libical";
  }
}

}  // namespace
}  // namespace quenvale
