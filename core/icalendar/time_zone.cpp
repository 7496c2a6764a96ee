/*
 * Converts between instants and wall-clock fields in a zone, and builds Gregorian date arithmetic
 * on that. A zone takes one of three forms: no data for UTC, an ICU zone, or a sorted list of
 * offset changes, and the queries branch on which is present. Calendar steps mostly turn an
 * instant into local fields, shift those through day numbers or month counts, and let
 * `TimeZone::instant` turn them back, which settles skipped and repeated times. The cache in
 * `named` is shared between threads under a mutex.
 */
#include "core/icalendar/time_zone.hpp"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace quenvale {

struct TimeZone::Data {
  std::unique_ptr<icu::TimeZone> zone;  // null for a zone given by its changes
  // Points into `zone`, so it lives as long as this object. Null when the ICU zone is not a
  // `BasicTimeZone`; `nextTransition` then gives nothing and local times take a plainer lookup.
  const icu::BasicTimeZone* basic = nullptr;
  int initialOffset = 0;
  std::vector<TimeZone::Transition> transitions;

  // The change in force at `instant`, or null before the first.
  const TimeZone::Transition* inForce(Instant instant) const {
    // The search finds the first change later than `instant`, so a change exactly at `instant`
    // already counts as in force. Among changes at the same instant the last in the list wins.
    auto after = std::upper_bound(transitions.begin(), transitions.end(), instant,
                                  [](Instant i, const TimeZone::Transition& t) { return i < t.at; });
    return after == transitions.begin() ? nullptr : &*(after - 1);
  }
};

namespace {

constexpr std::int64_t kFirstYear = 1;
constexpr std::int64_t kLastYear = 9999;
// Misses of the zone cache are kept only up to this many, so hostile TZID texts cannot grow it.
constexpr std::size_t kMaxCachedZones = 2000;

// Rounds toward negative infinity, where plain division rounds toward zero: -1 by 86400 gives -1,
// not 0. Times before 1970 depend on this to land on the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

bool yearInRange(std::int64_t year) { return year >= kFirstYear && year <= kLastYear; }

// Fields are summed without range checks, so excess rolls over: 12:30:60 equals 12:31:00.
double localSecondsOf(const LocalDateTime& f) {
  return static_cast<double>(daysFromCivil(f.year, f.month, f.day)) * 86400.0 + f.hour * 3600.0 + f.minute * 60.0 +
         f.second;
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Months outside 1 to 12 carry into the year first: month 14 of 2023 becomes February 2024, and
  // month 0 becomes December of the year before.
  std::int64_t y = year + floorDiv(static_cast<std::int64_t>(month) - 1, 12);
  std::int64_t m = floorMod(static_cast<std::int64_t>(month) - 1, 12) + 1;
  // Years are counted from March, so January and February belong to the previous one and a leap
  // day falls at the very end, where it shifts no other month.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. For that date era is
  // 4 and doe 135080, so 584388 + 135080 - 719468 = 0. The day is added last, so day 0 gives the
  // last day of the previous month.
  return era * 146097 + doe - 719468 + (static_cast<std::int64_t>(day) - 1);
}

LocalDateTime civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out of the day count before dividing by 365. For day 0, doe is 135080 and
  // (135080 - 92 + 3 - 0) / 365 gives 369, which with era 4 and a January date makes 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  LocalDateTime out;
  out.year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  return out;
}

// Day 0 was a Thursday, so 0 + 4 gives 5 after the final 1 is added. The floored remainder keeps
// days before 1970 in 1 to 7: day -5 gives 7, Saturday.
int weekdayOfDays(std::int64_t days) { return static_cast<int>(floorMod(days + 4, 7)) + 1; }

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps a month outside 1 to 12 from indexing past the table.
  if (month < 1 || month > 12) return 31;
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// --- TimeZone ---

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  // Just this exact spelling yields the zone without data that `isUTC` recognises; an alias such
  // as "Etc/UTC" goes through ICU and is not reported as UTC.
  if (identifier == "UTC") return utc();
  static std::mutex mutex;
  static std::map<std::string, std::optional<TimeZone>, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    // A hit may hold an empty value, which means the identifier was looked up before and is
    // unknown.
    if (auto found = cache.find(identifier); found != cache.end()) return found->second;
  }
  std::optional<TimeZone> result;
  if (!identifier.empty()) {
    auto icuId = icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), identifier.size()));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icuId));
    icu::UnicodeString resolved;
    zone->getID(resolved);
    // ICU answers an unknown identifier with a placeholder zone rather than an error, so the
    // placeholder's ID is what marks a miss.
    if (zone && resolved != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
      auto data = std::make_shared<Data>();
      data->basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
      data->zone = std::move(zone);
      // The identifier is kept as the caller spelled it, and zones compare by identifier, so two
      // aliases of one zone are unequal.
      result = TimeZone(std::move(data), std::string(identifier));
    }
  }
  // The lock is not held while ICU builds the zone, so two threads may build the same one.
  // `emplace` then keeps the first entry, and both callers still get a usable zone.
  std::lock_guard lock(mutex);
  if (result || cache.size() < kMaxCachedZones) cache.emplace(std::string(identifier), result);
  return result;
}

const TimeZone& TimeZone::utc() {
  static const TimeZone zone(nullptr, "UTC");
  return zone;
}

TimeZone TimeZone::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  // Going through `named` shares the cached zone; the ICU default is wrapped directly when its ID
  // is not found there.
  if (auto named = TimeZone::named(toUTF8(id))) return *named;
  auto data = std::make_shared<Data>();
  data->basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
  data->zone = std::move(zone);
  return TimeZone(std::move(data), toUTF8(id));
}

// The sign is printed apart from the magnitude: -19800 gives "GMT-05:30". An offset of 0 gives
// "GMT+00:00", which is not the UTC zone as `isUTC` sees it.
TimeZone TimeZone::fixed(int offsetSeconds) {
  const int magnitude = std::abs(offsetSeconds);
  char name[32];
  std::snprintf(name, sizeof name, "GMT%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                (magnitude / 60) % 60);
  auto data = std::make_shared<Data>();
  auto zone = std::make_unique<icu::SimpleTimeZone>(offsetSeconds * 1000, icu::UnicodeString::fromUTF8(name));
  data->basic = zone.get();
  data->zone = std::move(zone);
  return TimeZone(std::move(data), name);
}

TimeZone TimeZone::fromTransitions(std::string identifier, int initialOffset, std::vector<Transition> transitions) {
  auto data = std::make_shared<Data>();
  data->initialOffset = initialOffset;
  // `inForce`, `nextTransition` and `instantFromLocalSeconds` rely on this order. A stable sort
  // keeps changes at the same instant in the order given, so the later one takes effect.
  std::stable_sort(transitions.begin(), transitions.end(),
                   [](const Transition& a, const Transition& b) { return a.at < b.at; });
  data->transitions = std::move(transitions);
  return TimeZone(std::move(data), std::move(identifier));
}

int TimeZone::offset(Instant instant) const {
  if (!zone_) return 0;
  if (!zone_->zone) {
    const Transition* t = zone_->inForce(instant);
    return t ? t->offset : zone_->initialOffset;
  }
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // ICU counts in milliseconds; `false` says the time is UTC, not local.
  zone_->zone->getOffset(secondsOf(instant) * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(Instant instant) const {
  if (!zone_) return false;
  if (!zone_->zone) {
    const Transition* t = zone_->inForce(instant);
    return t && t->isDaylightSavingTime;
  }
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone_->zone->getOffset(secondsOf(instant) * 1000.0, false, raw, dst, status);
  return U_SUCCESS(status) && dst != 0;
}

std::optional<Instant> TimeZone::nextTransition(Instant instant) const {
  if (zone_ && !zone_->zone) {
    const auto& list = zone_->transitions;
    auto after =
        std::upper_bound(list.begin(), list.end(), instant, [](Instant i, const Transition& t) { return i < t.at; });
    if (after == list.end()) return std::nullopt;
    return after->at;
  }
  if (!zone_ || !zone_->basic) return std::nullopt;
  icu::TimeZoneTransition transition;
  // `false` excludes a change exactly at `instant`, matching the `upper_bound` search above, so a
  // caller that feeds each result back in moves forward.
  if (!zone_->basic->getNextTransition(secondsOf(instant) * 1000.0, false, transition)) return std::nullopt;
  return instantFromSeconds(transition.getTime() / 1000.0);
}

LocalDateTime TimeZone::local(Instant instant) const {
  // Rounding down before the cast matters before 1970: -0.5 becomes -1, which is 23:59:59 on
  // 1969-12-31 in UTC, while a bare cast would give 0.
  const double local = std::floor(secondsOf(instant)) + offset(instant);
  const auto whole = static_cast<std::int64_t>(local);
  const std::int64_t days = floorDiv(whole, 86400);
  const std::int64_t rest = whole - days * 86400;
  LocalDateTime f = civilFromDays(days);
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>((rest / 60) % 60);
  f.second = static_cast<int>(rest % 60);
  return f;
}

Instant TimeZone::instant(const LocalDateTime& fields) const { return instantFromLocalSeconds(localSecondsOf(fields)); }

Instant TimeZone::instantFromLocalSeconds(double localSeconds) const {
  if (!zone_) return instantFromSeconds(localSeconds);
  if (!zone_->zone) {
    // The offset before the first change whose gap or overlap has not yet ended at this wall
    // time: a skipped time is read with the offset before the change, a repeated time as the
    // earlier instant, as for database zones.
    int before = zone_->initialOffset;
    for (const Transition& t : zone_->transitions) {
      // A gap or overlap ends, in wall time, at the change plus the larger offset. With a change
      // at 3600 from offset 3600 to 7200, local 9000 is skipped; 9000 < 10800 stops the loop and
      // gives instant 5400, shown as 12600. With the offsets swapped, 9000 occurs twice and gives
      // 1800, the earlier instant.
      if (localSeconds < secondsOf(t.at) + std::max(before, t.offset)) break;
      before = t.offset;
    }
    return instantFromSeconds(localSeconds - before);
  }
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (zone_->basic) {
    // The two FORMER options select the offset before the change, for skipped and for repeated
    // times.
    zone_->basic->getOffsetFromLocal(localSeconds * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst,
                                     status);
  } else {
    zone_->zone->getOffset(localSeconds * 1000.0, true, raw, dst, status);
  }
  if (U_FAILURE(status)) raw = dst = 0;
  return instantFromSeconds(localSeconds - (raw + dst) / 1000.0);
}

// --- Calendar ---

Calendar Calendar::current() {
  // The first weekday of the user's locale (Monday in most of Europe, Sunday in the US).
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  // ICU numbers weekdays from Sunday as 1, as `firstWeekday` does. The call can fail too, so the
  // status is tested again below, with Sunday as the fallback.
  const int firstWeekday = U_SUCCESS(status) ? static_cast<int>(calendar->getFirstDayOfWeek(status)) : 1;
  return Calendar{TimeZone::current(), U_SUCCESS(status) && firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 1};
}

std::optional<Instant> Calendar::date(const LocalDateTime& f) const {
  // The month is tested before `daysInMonth` uses it. Second 60 is let through for leap seconds
  // and becomes the first second of the next minute.
  if (!yearInRange(f.year) || f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) ||
      f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 60) {
    return std::nullopt;
  }
  return timeZone.instant(f);
}

Instant Calendar::startOfDay(Instant instant) const {
  LocalDateTime f = fields(instant);
  f.hour = f.minute = f.second = 0;
  // Where clocks jump from 00:00 to 01:00, midnight is read with the offset before the change, so
  // the day starts at 01:00.
  return timeZone.instant(f);
}

std::optional<Instant> Calendar::addingDays(Instant instant, std::int64_t days) const {
  // The bound exceeds the span of years 1 to 9999, about 3.65 million days, and keeps the sum
  // below from overflowing.
  if (days > 4000000 || days < -4000000) return std::nullopt;
  const LocalDateTime f = fields(instant);
  // `fields` drops fractions of a second, so the fraction is saved here and added back at the end.
  const double fraction = secondsOf(instant) - std::floor(secondsOf(instant));
  LocalDateTime moved = civilFromDays(daysFromCivil(f.year, f.month, f.day) + days);
  if (!yearInRange(moved.year)) return std::nullopt;
  moved.hour = f.hour;
  moved.minute = f.minute;
  moved.second = f.second;
  return timeZone.instant(moved) + std::chrono::duration<double>(fraction);
}

std::optional<Instant> Calendar::addingMonths(Instant instant, std::int64_t months) const {
  if (months > 200000 || months < -200000) return std::nullopt;
  const LocalDateTime f = fields(instant);
  const double fraction = secondsOf(instant) - std::floor(secondsOf(instant));
  // Months are counted from year 0 so that the year carries by itself. 2024-01-31 plus one month
  // gives 24289, which is month 2 of 2024, and the day is cut from 31 to 29.
  const std::int64_t total = f.year * 12 + (f.month - 1) + months;
  LocalDateTime moved = f;
  moved.year = floorDiv(total, 12);
  moved.month = static_cast<int>(floorMod(total, 12)) + 1;
  if (!yearInRange(moved.year)) return std::nullopt;
  moved.day = std::min(f.day, daysInMonth(moved.year, moved.month));
  return timeZone.instant(moved) + std::chrono::duration<double>(fraction);
}

std::optional<Instant> Calendar::addingYears(Instant instant, std::int64_t years) const {
  if (years > 20000 || years < -20000) return std::nullopt;
  // `addingMonths` applies its own limit of 200000 months, so steps beyond 16666 years are refused
  // there.
  return addingMonths(instant, years * 12);
}

int Calendar::weekday(Instant instant) const {
  const LocalDateTime f = fields(instant);
  return weekdayOfDays(daysFromCivil(f.year, f.month, f.day));
}

bool Calendar::isSameDay(Instant a, Instant b) const {
  const LocalDateTime fa = fields(a), fb = fields(b);
  return fa.year == fb.year && fa.month == fb.month && fa.day == fb.day;
}

std::int64_t Calendar::daysBetween(Instant from, Instant to) const {
  const LocalDateTime a = fields(from), b = fields(to);
  // Counts changes of date, not spans of 24 hours: 23:59 to 00:01 the next day is 1.
  return daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
}

std::optional<Instant> Calendar::startOfWeek(Instant instant) const {
  const LocalDateTime f = fields(instant);
  const std::int64_t day = daysFromCivil(f.year, f.month, f.day);
  // Adding 14 keeps the difference positive before the remainder. For a Sunday with weeks from
  // Monday, (1 - 2 + 14) % 7 goes back 6 days.
  const int back = (weekdayOfDays(day) - firstWeekday + 14) % 7;
  LocalDateTime start = civilFromDays(day - back);
  // The week's first day can fall before year 1: 0001-01-01 is a Monday, so weeks from Sunday
  // would start in year 0.
  if (!yearInRange(start.year)) return std::nullopt;
  return timeZone.instant(start);
}

std::optional<Instant> Calendar::startOfMonth(Instant instant) const {
  LocalDateTime f = fields(instant);
  f.day = 1;
  f.hour = f.minute = f.second = 0;
  return timeZone.instant(f);
}

std::optional<Instant> Calendar::settingTime(Instant day, int hour, int minute, int second) const {
  LocalDateTime f = fields(day);
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  // `date` checks the ranges, so hour 24 gives no instant instead of rolling into the next day.
  return date(f);
}

}  // namespace quenvale
