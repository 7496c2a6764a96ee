// Recurrence expansion: the occurrences of a calendar object in a range, and the starts of one
// repetition rule.
//
// Supported: FREQ HOURLY, DAILY, WEEKLY, MONTHLY and YEARLY with INTERVAL, COUNT, UNTIL, WKST,
// BYDAY, BYMONTHDAY, BYMONTH and BYSETPOS as RFC 5545 combines them (BYMONTHDAY narrows a
// monthly BYDAY, BYMONTH narrows or, for YEARLY, expands, BYSETPOS picks from each period's set;
// a day that a month or year lacks, such as 29 February, is skipped). Other parts are ignored.
// The time of day stays fixed in the event's zone across daylight-saving changes; a time of day
// that a change skips moves forward by the length of the gap, as RFC 5545 says.
//
// The work is bounded by the caller: at most `limit` periods are examined per rule and at most
// `instanceLimit` candidate starts worked out (a yearly rule on every weekday has 365 in each
// period), and a rule whose BY lists are longer than any real rule needs is not expanded beyond
// its first start. A COUNT rule must be walked from its first start whatever the range, so a
// listing walks it once per object and zone and keeps the starts.

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

const char* const kWeekdayCodes[] = {"", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};

thread_local std::int64_t walkedOnThread = 0;

struct InstantHash {
  std::size_t operator()(Instant instant) const noexcept { return std::hash<double>()(secondsOf(instant)); }
};

enum class Freq { hourly, daily, weekly, monthly, yearly, other };

Freq freqOf(const std::string& text) {
  if (text == "HOURLY") return Freq::hourly;
  if (text == "DAILY") return Freq::daily;
  if (text == "WEEKLY") return Freq::weekly;
  if (text == "MONTHLY") return Freq::monthly;
  if (text == "YEARLY") return Freq::yearly;
  return Freq::other;
}

// One BYDAY entry read for MONTHLY and YEARLY: an ordinal (0 for "every") and a weekday number.
struct DayPick {
  std::int64_t ordinal = 0;
  int weekday = 0;  // 0: a code that is not a weekday
};

DayPick dayPickOf(const std::string& entry) {
  DayPick pick;
  if (entry.size() < 2) return pick;
  const std::string code = ical::upper(std::string_view(entry).substr(entry.size() - 2));
  const auto& numbers = CalendarObject::weekdayNumbers();
  auto found = numbers.find(code);
  if (found == numbers.end()) return pick;
  if (entry.size() == 2) {
    pick.weekday = found->second;
    return pick;
  }
  const std::string_view ordinalText = std::string_view(entry).substr(0, entry.size() - 2);
  const auto ordinal = CalendarObject::integer(ordinalText);
  pick.ordinal = ordinal.value_or(1);
  if (pick.ordinal == 0) return DayPick{};  // 0MO never matches
  pick.weekday = found->second;
  return pick;
}

class RuleWalk {
 public:
  RuleWalk(const CalendarObject::Component& component, const std::map<std::string, std::string>& rule, Instant from,
           Instant to, Calendar calendar, int limit, std::int64_t instanceLimit)
      : c_(component), calendar_(std::move(calendar)), from_(from), limit_(limit), instanceLimit_(instanceLimit) {
    auto part = [&rule](const char* key) -> const std::string* {
      auto found = rule.find(key);
      return found == rule.end() ? nullptr : &found->second;
    };
    calendar_.firstWeekday = 2;
    if (auto wkst = part("WKST")) {
      const auto& numbers = CalendarObject::weekdayNumbers();
      if (auto found = numbers.find(ical::upper(*wkst)); found != numbers.end()) calendar_.firstWeekday = found->second;
    }
    freq_ = freqOf(part("FREQ") ? ical::upper(*part("FREQ")) : std::string());
    if (auto interval = part("INTERVAL")) {
      const auto read = CalendarObject::integer(*interval);
      if (read && *read >= 2) interval_ = *read;
    }
    if (auto count = part("COUNT")) count_ = CalendarObject::integer(*count);
    stop_ = to;
    if (auto until = part("UNTIL")) {
      if (auto read = CalendarObject::date(*until, {}, calendar_)) stop_ = std::min(*read, to);
    }
    if (auto byday = part("BYDAY")) {
      for (auto piece : ical::splitNonEmpty(*byday, ',')) byDay_.emplace_back(piece);
    }
    readIntegers(part("BYMONTHDAY"), byMonthDay_);
    readIntegers(part("BYMONTH"), byMonth_);
    readIntegers(part("BYSETPOS"), bySetPos_);
    for (std::int64_t& month : byMonth_) {
      if (month < 1 || month > 12) month = 0;
    }
    std::erase(byMonth_, 0);
    // Values no month or year can hold select nothing; repeated values select nothing new. What
    // is left is small whatever the rule text says (at most 62 month days, 12 months).
    rawValueCount_ = std::max({byDay_.size(), byMonthDay_.size(), byMonth_.size(), bySetPos_.size()});
    std::erase_if(byMonthDay_, [](std::int64_t d) { return d == 0 || d > 31 || d < -31; });
    std::erase_if(bySetPos_, [](std::int64_t p) { return p == 0 || p > 366 || p < -366; });
    uniqueInOrder(byDay_);
    uniqueInOrder(byMonthDay_);
    uniqueInOrder(byMonth_);
    uniqueInOrder(bySetPos_);
    for (const std::string& entry : byDay_) {
      const DayPick pick = dayPickOf(entry);
      const bool known = std::any_of(dayPicks_.begin(), dayPicks_.end(), [&](const DayPick& d) {
        return d.ordinal == pick.ordinal && d.weekday == pick.weekday;
      });
      if (pick.weekday != 0 && pick.ordinal <= 366 && pick.ordinal >= -366 && !known) dayPicks_.push_back(pick);
    }
    const auto startFields = calendar_.fields(c_.start);
    startYear_ = startFields.year;
    startMonth_ = startFields.month;
    startDay_ = startFields.day;
    if (c_.wallTime) {
      wall_ = *c_.wallTime;
    } else {
      wall_ = CalendarObject::WallTime{startFields.hour, startFields.minute, startFields.second};
    }
  }

  CalendarObject::RuleStarts run() {
    // DTSTART is always the first instance, whether or not the rule would make it, and it counts
    // toward COUNT (RFC 5545, 3.8.5.3). A walk that skips ahead starts past it.
    if (periodsToSkip() == 0 && !(c_.start > stop_) && (!count_ || *count_ >= 1)) result_.starts.push_back(c_.start);
    if (rawValueCount_ > CalendarObject::maxRuleValues) {
      result_.problem = CalendarObject::RuleProblem::tooManyValues;
      return result_;
    }
    switch (freq_) {
      case Freq::hourly:
        hourly();
        break;
      case Freq::daily:
        daily();
        break;
      case Freq::weekly:
        weekly();
        break;
      case Freq::monthly:
        monthly();
        break;
      case Freq::yearly:
        yearly();
        break;
      case Freq::other:
        break;
    }
    walkedOnThread += result_.walked;
    return std::move(result_);
  }

 private:
  template <typename T>
  static void uniqueInOrder(std::vector<T>& values) {
    std::vector<T> seen;
    std::erase_if(values, [&](const T& v) {
      if (std::find(seen.begin(), seen.end(), v) != seen.end()) return true;
      seen.push_back(v);
      return false;
    });
  }

  static void readIntegers(const std::string* text, std::vector<std::int64_t>& out) {
    if (!text) return;
    for (auto piece : ical::splitNonEmpty(*text, ',')) {
      if (auto value = CalendarObject::integer(piece)) out.push_back(*value);
    }
  }

  // The first period to examine: one before the period that holds the range start, except for
  // COUNT rules, whose count begins at DTSTART whatever the range.
  std::int64_t periodsToSkip() const {
    if (count_ || !(from_ > c_.start)) return 0;
    std::int64_t units = 0;
    const auto a = calendar_.fields(c_.start), b = calendar_.fields(from_);
    const std::int64_t days = daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
    const bool earlierTime = std::tie(b.hour, b.minute, b.second) < std::tie(a.hour, a.minute, a.second);
    const std::int64_t months =
        (b.year - a.year) * 12 + (b.month - a.month) -
        (std::tie(b.day, b.hour, b.minute, b.second) < std::tie(a.day, a.hour, a.minute, a.second));
    switch (freq_) {
      case Freq::hourly:
        units = static_cast<std::int64_t>((secondsOf(from_) - secondsOf(c_.start)) / 3600);
        break;
      case Freq::daily:
        units = days - earlierTime;
        break;
      case Freq::weekly:
        units = (days - earlierTime) / 7;
        break;
      case Freq::monthly:
        units = months;
        break;
      case Freq::yearly:
        units = months / 12;
        break;
      case Freq::other:
        break;
    }
    return std::max<std::int64_t>(0, units / interval_ - 1);
  }

  // Steps of `i` periods of `unit` each; absent when the product leaves the 64-bit range.
  std::optional<std::int64_t> steps(std::int64_t i, std::int64_t unit = 1) const {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(i, interval_, &out) || __builtin_mul_overflow(out, unit, &out)) return std::nullopt;
    return out;
  }

  // Returns false when the walk ends.
  bool accept(Instant candidate) {
    // Before DTSTART nothing happens; DTSTART itself was taken first.
    if (!(candidate > c_.start)) return true;
    if ((count_ && static_cast<std::int64_t>(result_.starts.size()) >= *count_) || candidate > stop_) {
      result_.reachedEnd = true;
      return false;
    }
    result_.starts.push_back(candidate);
    return true;
  }

  bool endIfPastStop(Instant date) {
    if (date > stop_) {
      result_.reachedEnd = true;
      return true;
    }
    return false;
  }

  // Checked before each period: a period adds at most one year of days beyond the bound.
  bool outOfInstances() {
    if (result_.walked < instanceLimit_) return false;
    result_.problem = CalendarObject::RuleProblem::tooManyInstances;
    return true;
  }

  // The start on a civil day: the series' own start on its first day, else the wall time of day
  // (a skipped time moves forward), or midnight for all-day events.
  std::optional<Instant> startOnDay(std::int64_t year, int month, int day) {
    ++result_.walked;
    if (c_.isAllDay) return calendar_.date(LocalDateTime{year, month, day, 0, 0, 0});
    if (year == startYear_ && month == startMonth_ && day == startDay_) return c_.start;
    return calendar_.date(LocalDateTime{year, month, day, wall_.hour, wall_.minute, wall_.second});
  }

  bool monthAllowed(int month) const {
    return byMonth_.empty() || std::find(byMonth_.begin(), byMonth_.end(), month) != byMonth_.end();
  }

  static bool monthDayMatches(const std::vector<std::int64_t>& days, std::int64_t year, int month, int day) {
    const int length = daysInMonth(year, month);
    for (std::int64_t d : days) {
      if (d == day || (d < 0 && d + length + 1 == day)) return true;
    }
    return false;
  }

  // BYSETPOS picks from the period's sorted set; nothing to pick when absent.
  std::vector<Instant> picked(std::vector<Instant> set) const {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (bySetPos_.empty()) return set;
    std::vector<Instant> out;
    const auto n = static_cast<std::int64_t>(set.size());
    for (std::int64_t pos : bySetPos_) {
      const std::int64_t index = pos > 0 ? pos - 1 : n + pos;
      if (pos != 0 && index >= 0 && index < n) out.push_back(set[static_cast<std::size_t>(index)]);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  bool acceptAll(const std::vector<Instant>& candidates) {
    for (Instant candidate : candidates) {
      if (!accept(candidate)) return false;
    }
    return true;
  }

  void hourly() {
    // Steps in wall-clock hours of the event's zone.
    const auto f = calendar_.fields(c_.start);
    const Instant base =
        TimeZone::utc().instant(LocalDateTime{f.year, f.month, f.day, wall_.hour, wall_.minute, wall_.second});
    std::optional<Instant> previous;
    const std::int64_t first = periodsToSkip();
    for (std::int64_t i = first; i < first + limit_; ++i) {
      if (outOfInstances()) return;
      const auto offset = steps(i, 3600);
      if (!offset) return;
      ++result_.walked;
      const LocalDateTime wall = TimeZone::utc().local(base + std::chrono::duration<double>(*offset));
      const auto candidate = calendar_.date(wall);
      if (!candidate) return;
      if (!(*candidate == c_.start || calendar_.fields(*candidate) == wall)) {
        if (endIfPastStop(*candidate)) return;
        continue;
      }
      if (previous && !(*candidate > *previous)) continue;
      previous = candidate;
      if (!monthAllowed(wall.month)) {
        if (endIfPastStop(*candidate)) return;
        continue;
      }
      if (!accept(*candidate)) return;
    }
  }

  void daily() {
    const std::int64_t firstDay = daysFromCivil(startYear_, startMonth_, startDay_);
    const std::int64_t first = periodsToSkip();
    for (std::int64_t i = first; i < first + limit_; ++i) {
      if (outOfInstances()) return;
      const auto offset = steps(i);
      if (!offset || *offset > 4000000) return;
      const LocalDateTime day = civilFromDays(firstDay + *offset);
      const auto candidate = startOnDay(day.year, day.month, day.day);
      if (!candidate) return;
      bool matches = monthAllowed(day.month);
      if (matches && !byDay_.empty()) {
        const char* code = kWeekdayCodes[weekdayOfDays(firstDay + *offset)];
        matches = std::find(byDay_.begin(), byDay_.end(), code) != byDay_.end();
      }
      if (matches && !byMonthDay_.empty()) matches = monthDayMatches(byMonthDay_, day.year, day.month, day.day);
      if (!matches) {
        if (endIfPastStop(*candidate)) return;
        continue;
      }
      if (!accept(*candidate)) return;
    }
  }

  void weekly() {
    std::vector<int> weekdays;
    for (const std::string& entry : byDay_) {
      if (entry.size() < 2) continue;
      const auto& numbers = CalendarObject::weekdayNumbers();
      if (auto found = numbers.find(std::string_view(entry).substr(entry.size() - 2)); found != numbers.end()) {
        weekdays.push_back(found->second);
      }
    }
    const std::int64_t startDayNumber = daysFromCivil(startYear_, startMonth_, startDay_);
    if (weekdays.empty()) weekdays.push_back(weekdayOfDays(startDayNumber));
    const std::int64_t firstWeek = startDayNumber - (weekdayOfDays(startDayNumber) - calendar_.firstWeekday + 14) % 7;
    const std::int64_t first = periodsToSkip();
    for (std::int64_t i = first; i < first + limit_; ++i) {
      if (outOfInstances()) return;
      const auto offset = steps(i, 7);
      if (!offset || *offset > 4000000) return;
      const std::int64_t weekStart = firstWeek + *offset;
      const LocalDateTime weekFields = civilFromDays(weekStart);
      const auto weekInstant = calendar_.date(weekFields);
      if (!weekInstant) return;
      if (endIfPastStop(*weekInstant)) return;
      std::vector<Instant> candidates;
      for (int k = 0; k < 7; ++k) {
        if (std::find(weekdays.begin(), weekdays.end(), weekdayOfDays(weekStart + k)) == weekdays.end()) continue;
        const LocalDateTime day = civilFromDays(weekStart + k);
        if (!monthAllowed(day.month)) continue;
        if (auto candidate = startOnDay(day.year, day.month, day.day)) candidates.push_back(*candidate);
      }
      if (!acceptAll(picked(std::move(candidates)))) return;
    }
  }

  // The days of one month that the BYDAY and BYMONTHDAY parts give (no BYSETPOS yet).
  // The days of a scope (a month or a year, as day numbers) that the BYDAY entries pick: each
  // weekday's days are listed once, so the cost does not grow with the length of BYDAY.
  void pickDays(std::int64_t first, int length, std::vector<std::int64_t>& out) const {
    std::array<std::vector<std::int64_t>, 8> byWeekday;
    for (int d = 0; d < length; ++d) byWeekday[static_cast<std::size_t>(weekdayOfDays(first + d))].push_back(first + d);
    for (const DayPick& pick : dayPicks_) {
      const auto& matching = byWeekday[static_cast<std::size_t>(pick.weekday)];
      const auto n = static_cast<std::int64_t>(matching.size());
      if (pick.ordinal == 0) {
        out.insert(out.end(), matching.begin(), matching.end());
      } else if (pick.ordinal > 0 && pick.ordinal <= n) {
        out.push_back(matching[static_cast<std::size_t>(pick.ordinal - 1)]);
      } else if (pick.ordinal < 0 && -pick.ordinal <= n) {
        out.push_back(matching[static_cast<std::size_t>(n + pick.ordinal)]);
      }
    }
  }

  void monthDays(std::int64_t year, int month, std::vector<int>& days) const {
    const int length = daysInMonth(year, month);
    if (!byDay_.empty()) {
      const std::int64_t firstOfMonth = daysFromCivil(year, month, 1);
      std::vector<std::int64_t> picked;
      pickDays(firstOfMonth, length, picked);
      for (std::int64_t dayNumber : picked) days.push_back(static_cast<int>(dayNumber - firstOfMonth + 1));
      if (!byMonthDay_.empty()) {
        std::erase_if(days, [&](int d) { return !monthDayMatches(byMonthDay_, year, month, d); });
      }
      return;
    }
    if (byMonthDay_.empty()) {
      if (startDay_ <= length) days.push_back(startDay_);
      return;
    }
    for (std::int64_t d : byMonthDay_) {
      const std::int64_t day = d < 1 ? d + length + 1 : d;
      if (day >= 1 && day <= length) days.push_back(static_cast<int>(day));
    }
  }

  void monthly() {
    const std::int64_t firstMonth = startYear_ * 12 + (startMonth_ - 1);
    const std::int64_t first = periodsToSkip();
    for (std::int64_t i = first; i < first + limit_; ++i) {
      if (outOfInstances()) return;
      const auto offset = steps(i);
      if (!offset || *offset > 200000) return;
      const std::int64_t year = (firstMonth + *offset) / 12;
      const int month = static_cast<int>((firstMonth + *offset) % 12) + 1;
      const auto monthStart = calendar_.date(LocalDateTime{year, month, 1, 0, 0, 0});
      if (!monthStart) return;
      if (endIfPastStop(*monthStart)) return;
      if (!monthAllowed(month)) continue;
      std::vector<int> days;
      monthDays(year, month, days);
      std::vector<Instant> candidates;
      for (int day : days) {
        if (auto candidate = startOnDay(year, month, day)) candidates.push_back(*candidate);
      }
      if (!acceptAll(picked(std::move(candidates)))) return;
    }
  }

  void yearly() {
    const std::int64_t first = periodsToSkip();
    for (std::int64_t i = first; i < first + limit_; ++i) {
      if (outOfInstances()) return;
      const auto offset = steps(i);
      if (!offset || *offset > 10000) return;
      const std::int64_t year = startYear_ + *offset;
      const auto yearStart = calendar_.date(LocalDateTime{year, 1, 1, 0, 0, 0});
      if (!yearStart) return;
      if (endIfPastStop(*yearStart)) return;
      std::vector<Instant> candidates;
      auto add = [&](int month, int day) {
        if (auto candidate = startOnDay(year, month, day)) candidates.push_back(*candidate);
      };
      if (!byDay_.empty() && byMonth_.empty() && byMonthDay_.empty()) {
        // Weekdays of the whole year; ordinals count within the year.
        const std::int64_t firstOfYear = daysFromCivil(year, 1, 1);
        std::vector<std::int64_t> picked;
        pickDays(firstOfYear, isLeapYear(year) ? 366 : 365, picked);
        for (std::int64_t dayNumber : picked) {
          const LocalDateTime day = civilFromDays(dayNumber);
          add(day.month, day.day);
        }
      } else {
        std::vector<int> months;
        if (byMonth_.empty()) {
          months.push_back(startMonth_);
        } else {
          for (std::int64_t m : byMonth_) months.push_back(static_cast<int>(m));
        }
        for (int month : months) {
          std::vector<int> days;
          monthDays(year, month, days);
          for (int day : days) add(month, day);
        }
      }
      if (!acceptAll(picked(std::move(candidates)))) return;
    }
  }

  const CalendarObject::Component& c_;
  Calendar calendar_;
  Instant from_;
  int limit_;
  std::int64_t instanceLimit_;
  Freq freq_ = Freq::other;
  std::int64_t interval_ = 1;
  std::optional<std::int64_t> count_;
  Instant stop_{};
  std::vector<std::string> byDay_;
  std::vector<std::int64_t> byMonthDay_;
  std::vector<std::int64_t> byMonth_;
  std::vector<std::int64_t> bySetPos_;
  std::size_t rawValueCount_ = 0;
  std::vector<DayPick> dayPicks_;  // BYDAY as MONTHLY and YEARLY read it
  std::int64_t startYear_ = 1970;
  int startMonth_ = 1;
  int startDay_ = 1;
  CalendarObject::WallTime wall_;
  CalendarObject::RuleStarts result_;
};

bool overlaps(Instant start, Instant end, Instant from, Instant to) {
  return start < to && (end > from || (end == start && start >= from));
}

}  // namespace

CalendarObject::RuleStarts CalendarObject::ruleStarts(const Component& component,
                                                      const std::map<std::string, std::string>& rule, Instant from,
                                                      Instant to, const Calendar& calendar, int limit,
                                                      std::int64_t instanceLimit) {
  return RuleWalk(component, rule, from, to, calendar, limit, instanceLimit).run();
}

std::int64_t CalendarObject::instancesWalkedOnThisThread() { return walkedOnThread; }

std::string CalendarObject::describe(RuleProblem problem) {
  switch (problem) {
    case RuleProblem::none:
      return {};
    case RuleProblem::tooManyValues:
      return localized("This repeating event lists too many days or months; only its first occurrence is shown.");
    case RuleProblem::tooManyInstances:
      return localized("This repeating event has too many occurrences; only its first ones are shown.");
  }
  return {};
}

struct CalendarObject::CountedStarts {
  struct Entry {
    std::shared_ptr<const Component> component;  // keeps the key's address from being reused
    std::string zone;
    std::vector<Instant> starts;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

CalendarObject::CalendarObject() : countedStarts_(std::make_shared<CountedStarts>()) {}

bool CalendarObject::operator==(const CalendarObject& other) const {
  return std::equal(components.begin(), components.end(), other.components.begin(), other.components.end(),
                    [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); });
}

bool CalendarObject::Occurrence::operator==(const Occurrence& other) const {
  return start == other.start && end == other.end &&
         (event == other.event || (event && other.event && *event == *other.event));
}

std::vector<CalendarObject::Occurrence> CalendarObject::occurrences(Instant from, Instant to,
                                                                    const Calendar& calendar) const {
  std::vector<Occurrence> out;
  std::vector<const std::shared_ptr<const Component>*> overrides;
  std::map<std::string, std::unordered_set<Instant, InstantHash>> replaced;
  for (const auto& c : components) {
    if (c->recurrenceId) {
      overrides.push_back(&c);
      replaced[c->uid].insert(*c->recurrenceId);
    }
  }
  // A COUNT rule's starts do not depend on the range: walked once to the end of the count (or of
  // the bounds), then only read.
  auto countedStarts = [&](const std::shared_ptr<const Component>& c, const Calendar& expansion) {
    auto walk = [&] {
      return ruleStarts(*c, *c->rrule, c->start, instantFromSeconds(std::numeric_limits<double>::infinity()), expansion,
                        listingPeriodLimit, listingInstanceLimit);
    };
    if (!countedStarts_) return walk().starts;  // an object moved from
    std::lock_guard lock(countedStarts_->mutex);
    auto& entries = countedStarts_->entries;
    for (const auto& entry : entries) {
      if (entry.component == c && entry.zone == expansion.timeZone.identifier()) return entry.starts;
    }
    auto walked = walk();
    // One entry per event and zone; a caller that lists in ever new zones drops the oldest.
    if (entries.size() >= 2 * components.size() + 8) entries.erase(entries.begin());
    entries.push_back({c, expansion.timeZone.identifier(), std::move(walked.starts)});
    return entries.back().starts;
  };
  for (const auto& shared : components) {
    const Component& c = *shared;
    if (c.recurrenceId) continue;
    const double length = secondsOf(c.end) - secondsOf(c.start);
    const Calendar expansion = c.timeZone ? calendar.withTimeZone(*c.timeZone) : calendar;
    const bool wholeDays =
        c.isAllDay && expansion.startOfDay(c.start) == c.start && expansion.startOfDay(c.end) == c.end;
    const std::int64_t allDayDays = wholeDays ? expansion.daysBetween(c.start, c.end) : 0;
    std::vector<Instant> candidates;
    if (c.rrule) {
      const auto count = c.rrule->find("COUNT");
      if (count != c.rrule->end() && integer(count->second)) {
        // Only the starts that can reach the range; an all-day occurrence may run an hour longer
        // than the series' length over a daylight-saving change.
        const Instant earliest = from - std::chrono::duration<double>(std::max(length, 0.0) + 86400);
        for (Instant s : countedStarts(shared, expansion)) {
          if (s >= earliest && s < to) candidates.push_back(s);
        }
      } else {
        candidates = ruleStarts(c, *c.rrule, from - std::chrono::duration<double>(length), to, expansion,
                                listingPeriodLimit, listingInstanceLimit)
                         .starts;
      }
    } else {
      candidates.push_back(c.start);
    }
    candidates.insert(candidates.end(), c.rdates.begin(), c.rdates.end());  // a set: already sorted
    std::unordered_set<Instant, InstantHash> seen;
    const auto overridden = replaced.find(c.uid);
    for (Instant s : candidates) {
      if (!seen.insert(s).second) continue;
      if (c.exdates.contains(s)) continue;
      if (overridden != replaced.end() && overridden->second.contains(s)) continue;
      auto periodLength = c.rdateLengths.find(s);
      Instant e =
          s + std::chrono::duration<double>(periodLength != c.rdateLengths.end() ? periodLength->second : length);
      // An all-day occurrence lasts as many calendar days as the series, also over a day of 23
      // or 25 hours, so that it never spills into the next day.
      if (c.isAllDay && periodLength == c.rdateLengths.end() && allDayDays > 0) {
        e = expansion.addingDays(s, allDayDays).value_or(e);
      }
      if (!c.isCancelled && overlaps(s, e, from, to)) out.push_back(Occurrence{shared, s, e});
    }
  }
  for (const auto* o : overrides) {
    const Component& c = **o;
    if (!c.isCancelled && overlaps(c.start, c.end, from, to)) out.push_back(Occurrence{*o, c.start, c.end});
  }
  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
  return out;
}

}  // namespace quenvale
