// Dates, time zones, durations and integers of iCalendar values.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

// Turns the text of iCalendar dates, zones, durations and integers into values, and writes dates
// back as text. A zone name is tried with TimeZone::named, then through the Windows name table
// here, then among the zones that the current TextZoneScope read from the text's own VTIMEZONE
// blocks. That scope must be alive on the same thread while dates are read, because a thread-local
// pointer is the link between it and timeZone. Reading ends in dateDigits and writing in
// digitsText, so both sides share the same fixed-width forms. Zones worked out from blocks are
// also kept in a cache shared by all threads under a mutex.
const std::map<std::string, std::string, std::less<>>& CalendarObject::windowsZones() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"AUS Central Standard Time", "Australia/Darwin"},
      {"AUS Eastern Standard Time", "Australia/Sydney"},
      {"Afghanistan Standard Time", "Asia/Kabul"},
      {"Alaskan Standard Time", "America/Anchorage"},
      {"Aleutian Standard Time", "America/Adak"},
      {"Altai Standard Time", "Asia/Barnaul"},
      {"Arab Standard Time", "Asia/Riyadh"},
      {"Arabian Standard Time", "Asia/Dubai"},
      {"Arabic Standard Time", "Asia/Baghdad"},
      {"Argentina Standard Time", "America/Buenos_Aires"},
      {"Astrakhan Standard Time", "Europe/Astrakhan"},
      {"Atlantic Standard Time", "America/Halifax"},
      {"Aus Central W. Standard Time", "Australia/Eucla"},
      {"Azerbaijan Standard Time", "Asia/Baku"},
      {"Azores Standard Time", "Atlantic/Azores"},
      {"Bahia Standard Time", "America/Bahia"},
      {"Bangladesh Standard Time", "Asia/Dhaka"},
      {"Belarus Standard Time", "Europe/Minsk"},
      {"Bougainville Standard Time", "Pacific/Bougainville"},
      {"Canada Central Standard Time", "America/Regina"},
      {"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
      {"Caucasus Standard Time", "Asia/Yerevan"},
      {"Cen. Australia Standard Time", "Australia/Adelaide"},
      {"Central America Standard Time", "America/Guatemala"},
      {"Central Asia Standard Time", "Asia/Almaty"},
      {"Central Brazilian Standard Time", "America/Cuiaba"},
      {"Central Europe Standard Time", "Europe/Budapest"},
      {"Central European Standard Time", "Europe/Warsaw"},
      {"Central Pacific Standard Time", "Pacific/Guadalcanal"},
      {"Central Standard Time", "America/Chicago"},
      {"Central Standard Time (Mexico)", "America/Mexico_City"},
      {"Chatham Islands Standard Time", "Pacific/Chatham"},
      {"China Standard Time", "Asia/Shanghai"},
      {"Coordinated Universal Time", "Etc/UTC"},
      {"Cuba Standard Time", "America/Havana"},
      {"Dateline Standard Time", "Etc/GMT+12"},
      {"E. Africa Standard Time", "Africa/Nairobi"},
      {"E. Australia Standard Time", "Australia/Brisbane"},
      {"E. Europe Standard Time", "Europe/Chisinau"},
      {"E. South America Standard Time", "America/Sao_Paulo"},
      {"Easter Island Standard Time", "Pacific/Easter"},
      {"Eastern Standard Time", "America/New_York"},
      {"Eastern Standard Time (Mexico)", "America/Cancun"},
      {"Egypt Standard Time", "Africa/Cairo"},
      {"Ekaterinburg Standard Time", "Asia/Yekaterinburg"},
      {"FLE Standard Time", "Europe/Kiev"},
      {"Fiji Standard Time", "Pacific/Fiji"},
      {"GMT Standard Time", "Europe/London"},
      {"GTB Standard Time", "Europe/Bucharest"},
      {"Georgian Standard Time", "Asia/Tbilisi"},
      {"Greenland Standard Time", "America/Godthab"},
      {"Greenwich Standard Time", "Atlantic/Reykjavik"},
      {"Haiti Standard Time", "America/Port-au-Prince"},
      {"Hawaiian Standard Time", "Pacific/Honolulu"},
      {"India Standard Time", "Asia/Calcutta"},
      {"Iran Standard Time", "Asia/Tehran"},
      {"Israel Standard Time", "Asia/Jerusalem"},
      {"Jordan Standard Time", "Asia/Amman"},
      {"Kaliningrad Standard Time", "Europe/Kaliningrad"},
      {"Korea Standard Time", "Asia/Seoul"},
      {"Libya Standard Time", "Africa/Tripoli"},
      {"Line Islands Standard Time", "Pacific/Kiritimati"},
      {"Lord Howe Standard Time", "Australia/Lord_Howe"},
      {"Magadan Standard Time", "Asia/Magadan"},
      {"Magallanes Standard Time", "America/Punta_Arenas"},
      {"Marquesas Standard Time", "Pacific/Marquesas"},
      {"Mauritius Standard Time", "Indian/Mauritius"},
      {"Mid-Atlantic Standard Time", "Etc/GMT+2"},
      {"Middle East Standard Time", "Asia/Beirut"},
      {"Montevideo Standard Time", "America/Montevideo"},
      {"Morocco Standard Time", "Africa/Casablanca"},
      {"Mountain Standard Time", "America/Denver"},
      {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
      {"Myanmar Standard Time", "Asia/Rangoon"},
      {"N. Central Asia Standard Time", "Asia/Novosibirsk"},
      {"Namibia Standard Time", "Africa/Windhoek"},
      {"Nepal Standard Time", "Asia/Katmandu"},
      {"New Zealand Standard Time", "Pacific/Auckland"},
      {"Newfoundland Standard Time", "America/St_Johns"},
      {"Norfolk Standard Time", "Pacific/Norfolk"},
      {"North Asia East Standard Time", "Asia/Irkutsk"},
      {"North Asia Standard Time", "Asia/Krasnoyarsk"},
      {"North Korea Standard Time", "Asia/Pyongyang"},
      {"Omsk Standard Time", "Asia/Omsk"},
      {"Pacific SA Standard Time", "America/Santiago"},
      {"Pacific Standard Time", "America/Los_Angeles"},
      {"Pacific Standard Time (Mexico)", "America/Tijuana"},
      {"Pakistan Standard Time", "Asia/Karachi"},
      {"Paraguay Standard Time", "America/Asuncion"},
      {"Qyzylorda Standard Time", "Asia/Qyzylorda"},
      {"Romance Standard Time", "Europe/Paris"},
      {"Russia Time Zone 10", "Asia/Srednekolymsk"},
      {"Russia Time Zone 11", "Asia/Kamchatka"},
      {"Russia Time Zone 3", "Europe/Samara"},
      {"Russian Standard Time", "Europe/Moscow"},
      {"SA Eastern Standard Time", "America/Cayenne"},
      {"SA Pacific Standard Time", "America/Bogota"},
      {"SA Western Standard Time", "America/La_Paz"},
      {"SE Asia Standard Time", "Asia/Bangkok"},
      {"Saint Pierre Standard Time", "America/Miquelon"},
      {"Sakhalin Standard Time", "Asia/Sakhalin"},
      {"Samoa Standard Time", "Pacific/Apia"},
      {"Sao Tome Standard Time", "Africa/Sao_Tome"},
      {"Saratov Standard Time", "Europe/Saratov"},
      {"Singapore Standard Time", "Asia/Singapore"},
      {"South Africa Standard Time", "Africa/Johannesburg"},
      {"South Sudan Standard Time", "Africa/Juba"},
      {"Sri Lanka Standard Time", "Asia/Colombo"},
      {"Sudan Standard Time", "Africa/Khartoum"},
      {"Syria Standard Time", "Asia/Damascus"},
      {"Taipei Standard Time", "Asia/Taipei"},
      {"Tasmania Standard Time", "Australia/Hobart"},
      {"Tocantins Standard Time", "America/Araguaina"},
      {"Tokyo Standard Time", "Asia/Tokyo"},
      {"Tomsk Standard Time", "Asia/Tomsk"},
      {"Tonga Standard Time", "Pacific/Tongatapu"},
      {"Transbaikal Standard Time", "Asia/Chita"},
      {"Turkey Standard Time", "Europe/Istanbul"},
      {"Turks And Caicos Standard Time", "America/Grand_Turk"},
      {"US Eastern Standard Time", "America/Indianapolis"},
      {"US Mountain Standard Time", "America/Phoenix"},
      {"UTC", "Etc/UTC"},
      {"UTC+12", "Etc/GMT-12"},
      {"UTC+13", "Etc/GMT-13"},
      {"UTC-02", "Etc/GMT+2"},
      {"UTC-08", "Etc/GMT+8"},
      {"UTC-09", "Etc/GMT+9"},
      {"UTC-11", "Etc/GMT+11"},
      {"Ulaanbaatar Standard Time", "Asia/Ulaanbaatar"},
      {"Venezuela Standard Time", "America/Caracas"},
      {"Vladivostok Standard Time", "Asia/Vladivostok"},
      {"Volgograd Standard Time", "Europe/Volgograd"},
      {"W. Australia Standard Time", "Australia/Perth"},
      {"W. Central Africa Standard Time", "Africa/Lagos"},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"W. Mongolia Standard Time", "Asia/Hovd"},
      {"West Asia Standard Time", "Asia/Tashkent"},
      {"West Bank Standard Time", "Asia/Hebron"},
      {"West Pacific Standard Time", "Pacific/Port_Moresby"},
      {"Yakutsk Standard Time", "Asia/Yakutsk"},
      {"Yukon Standard Time", "America/Whitehorse"},
  };
  return table;
}

// Numbers run from 1 for Sunday to 7 for Saturday. The lookup is case sensitive, so a code in
// lower case is not found.
const std::map<std::string, int, std::less<>>& CalendarObject::weekdayNumbers() {
  static const std::map<std::string, int, std::less<>> table{{"SU", 1}, {"MO", 2}, {"TU", 3}, {"WE", 4},
                                                             {"TH", 5}, {"FR", 6}, {"SA", 7}};
  return table;
}

namespace {

// Tries the name as given, then its Windows translation: "Romance Standard Time" is looked up
// again as "Europe/Paris". Zones from the text are left out on purpose of this step, since the
// scope constructor uses it to decide whether a block needs reading at all.
std::optional<TimeZone> knownZone(std::string_view tzid) {
  if (auto zone = TimeZone::named(tzid)) return zone;
  const auto& table = CalendarObject::windowsZones();
  if (auto found = table.find(tzid); found != table.end()) return TimeZone::named(found->second);
  return std::nullopt;
}

// The VTIMEZONE blocks read per text are bounded: a text with more or larger ones than any
// calendar program writes has the rest ignored.
constexpr std::size_t kMaxTextZones = 32;
constexpr std::size_t kMaxZoneBlockBytes = 64 * 1024;

// The innermost living scope of this thread. Scopes form a chain through previous_, so they must
// end in the reverse order of their creation, on the thread that created them.
thread_local ical::TextZoneScope* currentScope = nullptr;

// Reads "+HHMM" or "+HHMMSS" with a required sign, giving seconds east of UTC: "-0530" becomes -(5
// * 3600 + 30 * 60) = -19800.
std::optional<int> offsetSeconds(std::string_view value) {
  if (value.size() != 5 && value.size() != 7) return std::nullopt;
  if (value[0] != '+' && value[0] != '-') return std::nullopt;
  // After this test the digits lambda can subtract '0' without checking, and the length test above
  // keeps its indexes inside the value.
  if (value.find_first_not_of("0123456789", 1) != std::string_view::npos) return std::nullopt;
  auto digits = [&](std::size_t at) { return (value[at] - '0') * 10 + (value[at + 1] - '0'); };
  const int seconds = digits(1) * 3600 + digits(3) * 60 + (value.size() == 7 ? digits(5) : 0);
  if (seconds > 24 * 3600) return std::nullopt;
  return value[0] == '-' ? -seconds : seconds;
}

// Changes per observance and per zone, and the years they are worked out for: enough for any
// calendar, bounded whatever a block says.
constexpr int kMaxRulePeriods = 400;
constexpr std::size_t kMaxTransitions = ical::zoneBlockChangeLimit;

// The zone a VTIMEZONE block describes: each STANDARD or DAYLIGHT observance starts at its
// DTSTART and repeats by its RRULE and RDATEs, all in the local time before the change.
// Absent unless every observance has a readable local DTSTART and both offsets.
std::optional<TimeZone> zoneOfBlock(const std::vector<std::string>& block, const std::string& tzid) {
  // The offsets are optional so that END can tell an absent or unreadable line from a real offset
  // of 0.
  struct Observance {
    std::optional<std::string> start;
    std::optional<int> from, to;
    std::optional<std::string> rule;
    std::vector<std::string> rdates;
    bool daylight = false;
  };
  std::vector<Observance> observances;
  // Holds the observance being read and is empty between observances, which is how a nested BEGIN
  // or an END without its BEGIN is noticed. Either one rejects the whole block.
  std::optional<Observance> open;
  for (const std::string& line : block) {
    auto content = CalendarObject::contentLine(line);
    if (!content) continue;
    const std::string value = ical::upper(content->value);
    if (content->name == "BEGIN" && (value == "STANDARD" || value == "DAYLIGHT")) {
      if (open) return std::nullopt;
      open = Observance{};
      open->daylight = value == "DAYLIGHT";
    } else if (content->name == "END" && (value == "STANDARD" || value == "DAYLIGHT")) {
      if (!open || !open->start || !open->from || !open->to) return std::nullopt;
      observances.push_back(std::move(*open));
      open.reset();
    } else if (open && content->name == "DTSTART") {
      open->start = content->value;
    } else if (open && content->name == "TZOFFSETFROM") {
      open->from = offsetSeconds(content->value);
    } else if (open && content->name == "TZOFFSETTO") {
      open->to = offsetSeconds(content->value);
    } else if (open && content->name == "RRULE" && !open->rule) {
      open->rule = content->value;
    } else if (open && content->name == "RDATE") {
      for (std::string_view entry : ical::splitNonEmpty(content->value, ',')) {
        // An RDATE may be a period, "start/end"; the start alone matters for a change of offset.
        // Without a slash, find gives npos and the whole entry is kept.
        open->rdates.emplace_back(entry.substr(0, entry.find('/')));
      }
    }
  }
  // An observance still open here had no END, so the block was cut short and is refused.
  if (observances.empty() || open) return std::nullopt;
  std::vector<TimeZone::Transition> transitions;
  // Rules without an end would go on forever; changes are worked out up to this date.
  const Instant end = TimeZone::utc().instant(LocalDateTime{2200, 1, 1, 0, 0, 0});
  for (const Observance& o : observances) {
    // Local times in the block are read with the offset in force before the change. A DTSTART of
    // 20070311T020000 with TZOFFSETFROM -0500 is therefore 07:00 UTC, whatever TZOFFSETTO says.
    const TimeZone before = TimeZone::fixed(*o.from);
    const auto start = CalendarObject::dateDigits(*o.start, before);
    // Fifteen characters is the local form with a time. This refuses both a bare date of 8 and a
    // UTC value of 16 that ends in Z.
    if (!start || o.start->size() != 15) return std::nullopt;
    const Calendar calendar{before, 2};
    std::vector<Instant> starts{*start};
    // The cap on changes bounds the walk itself: a rule of every day of the year would otherwise
    // work out three centuries of days before the cap dropped all but the first of them.
    const auto budget = static_cast<std::int64_t>(kMaxTransitions - std::min(transitions.size(), kMaxTransitions));
    if (o.rule && budget > 0) {
      // A stand-alone component with just the start, end and wall time filled in lets the event
      // rule code work out the offset changes too.
      CalendarObject::Component c;
      c.start = c.end = *start;
      const LocalDateTime wall = before.local(*start);
      c.wallTime = CalendarObject::WallTime{wall.hour, wall.minute, wall.second};
      std::map<std::string, std::string> rule;
      for (std::string_view piece : ical::splitNonEmpty(*o.rule, ';')) {
        const std::size_t equals = piece.find('=');
        // Pieces without a name or an equals sign are skipped. Names are put in upper case for
        // lookup, values stay as written, and a repeated name keeps its last value.
        if (equals == std::string_view::npos || equals == 0) continue;
        rule[ical::upper(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
      }
      // Blocks often start in 1601 or 1970; the changes that matter begin around 1900.
      const Instant from = std::max(*start, TimeZone::utc().instant(LocalDateTime{1900, 1, 1, 0, 0, 0}));
      starts = CalendarObject::ruleStarts(c, rule, from, end, calendar, kMaxRulePeriods, budget).starts;
      // DTSTART is a change even when the rule does not yield it. It also has to be put back when
      // it lies before 1900: a start in 1601 is outside the range given to ruleStarts, yet it is
      // the first change of the zone.
      if (starts.empty() || starts.front() != *start) starts.insert(starts.begin(), *start);
    }
    for (const std::string& rdate : o.rdates) {
      // An unreadable RDATE is skipped by itself, unlike an unreadable DTSTART, which rejects the
      // zone.
      if (auto at = CalendarObject::dateDigits(rdate, before)) starts.push_back(*at);
    }
    for (Instant at : starts) {
      if (transitions.size() >= kMaxTransitions) break;
      transitions.push_back(TimeZone::Transition{at, *o.to, o.daylight});
    }
  }
  // Observances were expanded one after the other, so standard and daylight changes must be merged
  // by time. The stable sort keeps the block's order for changes at the same instant.
  std::stable_sort(transitions.begin(), transitions.end(),
                   [](const TimeZone::Transition& a, const TimeZone::Transition& b) { return a.at < b.at; });
  // Before the first change the zone keeps the offset that change starts from.
  int initial = observances.front().from.value_or(0);
  if (!transitions.empty()) {
    for (const Observance& o : observances) {
      // Finds the observance behind the first change by its target offset. If that change goes to
      // -14400 and its observance has TZOFFSETFROM -0500, the zone begins at -18000. When several
      // observances share the target, the last one in the block decides.
      if (o.to == transitions.front().offset) initial = *o.from;
    }
  }
  return TimeZone::fromTransitions(tzid, initial, std::move(transitions));
}

// The same stored event is read again and again (every listing, every edit): zones read from
// blocks are kept by the block's text, a bounded number of them; the one used longest ago makes
// room for a new one.
std::optional<TimeZone> cachedZoneOfBlock(const std::vector<std::string>& block, const std::string& tzid) {
  struct Entry {
    std::string key;
    // An empty zone is stored as well, so a block that could not be read is not worked through
    // again on the next read.
    std::optional<TimeZone> zone;
  };
  static std::mutex mutex;
  static std::list<Entry> recent;  // most recently used first
  // The keys are views of the strings inside the list entries. List nodes keep their address when
  // spliced, so views and iterators stay valid until the entry itself is removed.
  static std::unordered_map<std::string_view, std::list<Entry>::iterator> byKey;
  std::string key;
  // The block contains its own TZID line, so the key covers tzid as well. The line breaks keep
  // lines from running together into the text of another block.
  for (const std::string& line : block) key += line + "\n";
  {
    std::lock_guard lock(mutex);
    if (auto found = byKey.find(key); found != byKey.end()) {
      // Moves the entry to the front without copying it; the iterator held in byKey still points
      // to it.
      recent.splice(recent.begin(), recent, found->second);
      return found->second->zone;
    }
  }
  // Runs without the lock, so that a long expansion does not hold up other threads. That is why
  // the key is looked up a second time below.
  auto zone = zoneOfBlock(block, tzid);
  std::lock_guard lock(mutex);
  if (byKey.contains(key)) return zone;  // worked out meanwhile on another thread
  if (recent.size() >= ical::zoneBlockCacheCapacity) {
    // The index entry must go first: its key is a view of the string that pop_back destroys.
    byKey.erase(recent.back().key);
    recent.pop_back();
  }
  recent.push_front(Entry{std::move(key), zone});
  // The view has to be taken from the stored entry, as the local key was moved from and ends with
  // this call.
  byKey.emplace(recent.front().key, recent.begin());
  return zone;
}

}  // namespace

// Owns the zones of one text. Pointers handed out by lookup point into this map, so they end with
// the scope.
struct ical::TextZoneScope::Zones {
  std::map<std::string, TimeZone, std::less<>> byTZID;
};

// Registers itself before looking at the text, so even a text without blocks hides the zones of an
// outer scope: lookup consults the innermost scope and does not go on to previous_.
ical::TextZoneScope::TextZoneScope(std::string_view text) : previous_(currentScope) {
  currentScope = this;
  // Cheap test first: most texts carry no block, or only blocks of known zones.
  bool mentionsBlock = false;
  // Stops at each v of either case and compares just there, which avoids making an upper-case copy
  // of the whole text.
  for (std::size_t at = text.find_first_of("Vv"); at != std::string_view::npos && !mentionsBlock;
       at = text.find_first_of("Vv", at + 1)) {
    mentionsBlock = ical::startsWithUpper(text.substr(at), "VTIMEZONE");
  }
  if (!mentionsBlock) return;
  std::vector<std::string> block;
  std::string tzid;
  bool inBlock = false;
  std::size_t bytes = 0;
  for (std::string& line : CalendarObject::unfoldedLines(text)) {
    const std::string upper = ical::upper(line);
    if (!inBlock) {
      if (upper == "BEGIN:VTIMEZONE") {
        inBlock = true;
        // Replaces the lines of an earlier block, so that nothing of it enters this one's cache
        // key.
        block.assign(1, "BEGIN:VTIMEZONE");
        tzid.clear();
        bytes = 0;
      }
      continue;
    }
    // Adds two for the line break that unfolding took away. The opening BEGIN line is not counted.
    bytes += line.size() + 2;
    if (bytes > kMaxZoneBlockBytes) {
      // Leaving the block here makes the loop skip the rest of an oversized one until the next
      // BEGIN:VTIMEZONE; none of its lines are used.
      inBlock = false;
      continue;
    }
    // The prefix test saves parsing each line, and contentLine then confirms that the name is
    // exactly TZID. The first value that is not empty is kept.
    if (upper.starts_with("TZID") && tzid.empty()) {
      if (auto content = CalendarObject::contentLine(line); content && content->name == "TZID") tzid = content->value;
    }
    // The line is moved away here, so the END test below has to use the upper-case copy made
    // earlier.
    block.push_back(std::move(line));
    if (upper == "END:VTIMEZONE") {
      inBlock = false;
      // A name that is already known wins over the block: a VTIMEZONE for "Europe/Berlin" is
      // ignored when TimeZone::named finds that zone.
      if (tzid.empty() || knownZone(tzid)) continue;
      if (!zones_) zones_ = std::make_unique<Zones>();
      // The first readable block for a TZID counts, and later ones with the same name are passed
      // over.
      if (zones_->byTZID.size() >= kMaxTextZones || zones_->byTZID.contains(tzid)) continue;
      if (auto zone = cachedZoneOfBlock(block, tzid)) zones_->byTZID.emplace(tzid, std::move(*zone));
    }
  }
}

ical::TextZoneScope::~TextZoneScope() { currentScope = previous_; }

// Returns a pointer into the current scope's map, or null when there is no scope, no zone was read
// or the name differs, even just in case. It must not be kept beyond the scope; timeZone copies
// the zone for that reason.
const TimeZone* ical::TextZoneScope::lookup(std::string_view tzid) {
  if (!currentScope || !currentScope->zones_) return nullptr;
  auto found = currentScope->zones_->byTZID.find(tzid);
  return found == currentScope->zones_->byTZID.end() ? nullptr : &found->second;
}

// The answer depends on the thread's current scope. Without one, a name defined solely by a
// VTIMEZONE block is not found, so callers that read stored text open a TextZoneScope first.
std::optional<TimeZone> CalendarObject::timeZone(std::string_view tzid) {
  if (auto zone = knownZone(tzid)) return zone;
  if (const TimeZone* zone = ical::TextZoneScope::lookup(tzid)) return *zone;
  return std::nullopt;
}

namespace {

// The caller must make sure that at + count lies within the text, as dateDigits does by checking
// the length first. On failure out keeps its old value.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// The utc flag just adds the Z and converts nothing, so the fields must already be in UTC when it
// is set. Years are padded to four digits, 987 becoming "0987", to keep the width that dateDigits
// expects.
std::string digitsText(const LocalDateTime& f, bool withTime, bool utc) {
  char buffer[48];
  if (!withTime) {
    std::snprintf(buffer, sizeof buffer, "%04lld%02d%02d", static_cast<long long>(f.year), f.month, f.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld%02d%02dT%02d%02d%02d%s", static_cast<long long>(f.year), f.month,
                  f.day, f.hour, f.minute, f.second, utc ? "Z" : "");
  }
  return buffer;
}

}  // namespace

// Takes 8 characters as midnight in the zone, 15 as a local time and 16 as a time ending in Z. The
// Z is checked here but does not choose the zone: a caller with a UTC value has to pass UTC, as
// date does.
std::optional<Instant> CalendarObject::dateDigits(std::string_view value, const TimeZone& zone) {
  const std::size_t n = value.size();
  if (n != 8 && n != 15 && n != 16) return std::nullopt;
  if (n == 16 && value[15] != 'Z') return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(value, 0, 4, year) || !readDigits(value, 4, 2, month) || !readDigits(value, 6, 2, day)) {
    return std::nullopt;
  }
  // The month must be known to lie in 1 to 12 before daysInMonth is asked about it below.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (n > 8) {
    if (value[8] != 'T') return std::nullopt;
    if (!readDigits(value, 9, 2, hour) || !readDigits(value, 11, 2, minute) || !readDigits(value, 13, 2, second)) {
      return std::nullopt;
    }
    // Second 60 is let through because iCalendar allows it for leap seconds.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  }
  // Year 0 is no Gregorian year; 31 February is refused, not rolled over into March.
  if (year < 1 || day > daysInMonth(year, month)) return std::nullopt;
  return zone.instant(LocalDateTime{year, month, day, hour, minute, second});
}

// The form of the value decides before the parameters do. Eight digits are a day in the calendar's
// zone, a final Z means UTC even beside a TZID, and then a TZID that can be resolved applies. With
// an unknown TZID the value is read in the calendar's zone.
std::optional<Instant> CalendarObject::date(std::string_view value, const std::map<std::string, std::string>& params,
                                            const Calendar& calendar) {
  if (value.size() == 8) return dateDigits(value, calendar.timeZone);
  if (!value.empty() && value.back() == 'Z') return dateDigits(value, TimeZone::utc());
  if (auto tzid = params.find("TZID"); tzid != params.end()) {
    if (auto zone = timeZone(tzid->second)) return dateDigits(value, *zone);
  }
  // The fixed-width reader accepts every form of the three patterns "yyyyMMdd",
  // "yyyyMMdd'T'HHmmss" and "yyyyMMdd'T'HHmmss'Z'" within the years 1 to 9999; what it refuses
  // is no date.
  return dateDigits(value, calendar.timeZone);
}

// Follows the same precedence as date, so that a date written in this style is read back in the
// same zone. An unresolved TZID leaves the style floating in the calendar's zone, matching how
// date reads such a value.
CalendarObject::DateStyle::DateStyle(const std::map<std::string, std::string>& params, std::string_view value,
                                     const Calendar& calendar)
    : kind(Kind::floating()), timeZone(calendar.timeZone) {
  auto valueParam = params.find("VALUE");
  if ((valueParam != params.end() && valueParam->second == "DATE") || value.size() == 8) {
    kind = Kind::day();
    return;
  }
  if (!value.empty() && value.back() == 'Z') {
    kind = Kind::utc();
    timeZone = TimeZone::utc();
    return;
  }
  if (auto tzid = params.find("TZID"); tzid != params.end()) {
    if (auto zone = CalendarObject::timeZone(tzid->second)) {
      // Keeps the TZID as the text wrote it, not the name it was resolved to, so a Windows zone
      // name goes back out unchanged.
      kind = Kind::zone(tzid->second);
      timeZone = *zone;
    }
  }
}

// The same instant gives different text by style: noon on 1 July 2024 in New York is
// 20240701T120000 in a zone style and 20240701T160000Z in UTC. The default case serves both zone
// and floating styles, which differ just in the TZID that dateProperty adds.
std::string CalendarObject::DateStyle::text(Instant date) const {
  switch (kind.tag) {
    case Kind::Case::day:
      return digitsText(timeZone.local(date), false, false);
    case Kind::Case::utc:
      return digitsText(TimeZone::utc().local(date), true, true);
    default:
      return digitsText(timeZone.local(date), true, false);
  }
}

// Gives a line such as "DTSTART;TZID=Europe/Paris:20240701T090000". The extra parameters are
// appended as they are, so they must bring their own leading semicolon. UTC and floating styles
// add no parameter.
std::string CalendarObject::dateProperty(std::string_view name, Instant date, std::string_view extraParameters,
                                         const DateStyle& style) {
  std::string line(name);
  if (style.kind.tag == DateStyle::Kind::Case::day) {
    line += ";VALUE=DATE";
  } else if (style.kind.tag == DateStyle::Kind::Case::zone) {
    line += ";TZID=";
    line += style.kind.zoneText;
  }
  line += extraParameters;
  line += ':';
  line += style.text(date);
  return line;
}

// Collects characters until a unit letter uses them up: "P1DT2H30M" gives 86400 + 7200 + 1800 =
// 95400 seconds. A minus sign anywhere refuses the value, and digits without a unit after them add
// nothing.
std::optional<double> CalendarObject::duration(std::string_view value) {
  double total = 0;
  std::string number;
  bool inTime = false;
  // Plain decimal numbers only ("1", "1.5"); anything else counts as 0.
  auto take = [&number]() {
    double read = 0;
    // from_chars would also take exponents and words such as "inf", so the characters are checked
    // before it is called.
    const bool plain = !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
    if (plain) {
      auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), read);
      if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(read)) read = 0;
    }
    // Clearing after a bad number too keeps its characters from spoiling the next unit.
    number.clear();
    return read;
  };
  for (char raw : value) {
    const char c = ical::upperChar(raw);
    if (c == 'P' || c == '+') continue;
    if (c == '-') return std::nullopt;
    if (c == 'T') {
      // H, M and S are units just after the T. In "P1M" the M joins the number instead, the total
      // stays 0 and the result is absent.
      inTime = true;
    } else if (c == 'W') {
      total += take() * 604800;
    } else if (c == 'D') {
      total += take() * 86400;
    } else if (inTime && c == 'H') {
      total += take() * 3600;
    } else if (inTime && c == 'M') {
      total += take() * 60;
    } else if (inTime && c == 'S') {
      total += take();
    } else {
      number.push_back(c);
    }
  }
  // Written as a negation so that NaN is refused along with zero; "PT0S" therefore gives no
  // duration.
  if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
  return total;
}

// Takes an optional sign followed by digits alone. An empty value, a lone sign, spaces or a number
// beyond 64 bits give no result.
std::optional<std::int64_t> CalendarObject::integer(std::string_view value) {
  std::size_t at = 0;
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    at = 1;
  }
  if (at >= value.size()) return std::nullopt;
  for (std::size_t i = at; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
  }
  // The text is rebuilt because from_chars does not accept a plus sign. The minus stays in it so
  // that the lowest 64-bit value can be read, which negating a positive number afterwards could
  // not do.
  std::string digits(negative ? "-" : "");
  digits.append(value.substr(at));
  std::int64_t out = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

}  // namespace quenvale
