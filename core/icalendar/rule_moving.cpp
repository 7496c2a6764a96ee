// Moving a repetition rule with its series by whole days (and to a new time of day), exactly or
// not at all.

#include <set>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

namespace {

// Shifts the text of a repetition rule by whole days and throws unmovableRule where it cannot
// rewrite the rule. movedRule splits the rule into ordered key and value pairs, changes the parts
// that name days in the way the frequency needs, and joins the pairs again. Entries that leave
// their week or month are noted in a set of flags, and mixed flags lead to a refusal when the
// interval is above 1. The order of this table matters, as index arithmetic modulo 7 steps through
// the week from Sunday at 0.
const char* const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

int codeIndex(std::string_view code) {
  for (int i = 0; i < 7; ++i) {
    if (code == kCodes[i]) return i;
  }
  return -1;
}

[[noreturn]] void refuse() { throw CalendarObject::EditError(CalendarObject::EditError::Kind::unmovableRule); }

using Parts = std::vector<std::pair<std::string, std::string>>;

// The first of duplicate keys wins. The pointer leads into the pairs, so it must not be used after
// setRuleValue has appended to them.
const std::string* ruleValue(const std::string& key, const Parts& parts) {
  for (const auto& [k, v] : parts) {
    if (k == key) return &v;
  }
  return nullptr;
}

void setRuleValue(const std::string& key, std::string value, Parts& parts) {
  for (auto& [k, v] : parts) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  parts.emplace_back(key, std::move(value));
}

// The remainder in C++ takes the sign of the dividend, so 7 is added before the second remainder:
// -1 stays -1 at first, then becomes 6, Saturday.
std::int64_t mod7(std::int64_t value) { return ((value % 7) + 7) % 7; }

// Ordinals have no 0, so a shift past the month's edge skips it: 1MO moved by -1 week gives 0,
// then -1MO, the last Monday of the month before. Ordinals beyond 4 either way are refused, as
// some months have no fifth such weekday.
std::string shiftedOrdinalWeekday(const std::string& entry, std::int64_t weeks, std::set<bool>& crossings) {
  const auto n = CalendarObject::integer(std::string_view(entry).substr(0, entry.size() - 2));
  if (!n || *n == 0 || *n > 4 || *n < -4) refuse();
  std::int64_t m = *n + weeks;
  bool crossed = false;
  if (*n > 0 && m < 1) {
    crossed = true;
    m -= 1;
  } else if (*n < 0 && m >= 0) {
    crossed = true;
    m += 1;
  }
  if (m == 0 || m > 4 || m < -4) refuse();
  crossings.insert(crossed);
  return std::to_string(m) + entry.substr(entry.size() - 2);
}

}  // namespace

std::string CalendarObject::shiftedWeekdays(const std::vector<std::string>& codes, std::int64_t days) {
  std::string out;
  for (const std::string& code : codes) {
    const int index = codeIndex(code);
    if (index < 0) continue;
    if (!out.empty()) out += ',';
    out += kCodes[mod7(index + days)];
  }
  return out;
}

std::string CalendarObject::movedRule(std::string_view rule, std::int64_t dayOffset, bool timeChanged,
                                      Instant seriesStart, const Calendar& calendar) {
  Parts parts;
  for (std::string_view piece : ical::splitNonEmpty(rule, ';')) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 >= piece.size()) continue;
    parts.emplace_back(ical::upper(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
  }
  const std::string freq = ruleValue("FREQ", parts) ? ical::upper(*ruleValue("FREQ", parts)) : std::string();
  std::int64_t interval = 1;
  if (auto text = ruleValue("INTERVAL", parts)) {
    if (auto read = integer(*text); read && *read >= 2) interval = *read;
  }
  const bool subDaily = freq == "HOURLY" || freq == "MINUTELY" || freq == "SECONDLY";
  auto has = [&](const char* key) { return ruleValue(key, parts) != nullptr; };
  // This stands before the return for a zero offset, because a new time of day alone already
  // conflicts with a rule that fixes its own hours, minutes or seconds.
  if (timeChanged && (subDaily || has("BYHOUR") || has("BYMINUTE") || has("BYSECOND"))) refuse();
  if (dayOffset == 0) return std::string(rule);
  static const std::set<std::string, std::less<>> kMovable{"FREQ", "INTERVAL", "COUNT",      "UNTIL",
                                                           "WKST", "BYDAY",    "BYMONTHDAY", "BYMONTH"};
  for (const auto& [key, value] : parts) {
    if (!kMovable.contains(key)) refuse();
  }
  if (subDaily) {
    for (const auto& [key, value] : parts) {
      if (key == "BYDAY" || key == "BYMONTHDAY" || key == "BYMONTH") refuse();
    }
    return std::string(rule);
  }

  std::vector<std::string> byDay;
  bool anyOrdinal = false;
  if (auto text = ruleValue("BYDAY", parts)) {
    for (std::string_view entry : ical::splitNonEmpty(*text, ',')) {
      std::string upper = ical::upper(entry);
      if (upper.size() < 2 || codeIndex(std::string_view(upper).substr(upper.size() - 2)) < 0) refuse();
      anyOrdinal = anyOrdinal || upper.size() > 2;
      byDay.push_back(std::move(upper));
    }
  }
  // Ordinals survive whole weeks only. In a month that starts on a Wednesday the second Tuesday is
  // the 14th, and one day later is the third Wednesday, not the second.
  if (anyOrdinal && (freq != "MONTHLY" || dayOffset % 7 != 0)) refuse();

  if (freq == "DAILY") {
    if (has("BYMONTHDAY") || has("BYMONTH")) refuse();
    if (has("BYDAY")) setRuleValue("BYDAY", shiftedWeekdays(byDay, dayOffset), parts);
  } else if (freq == "WEEKLY") {
    if (has("BYMONTHDAY") || has("BYMONTH")) refuse();
    if (has("BYDAY")) {
      int wkst = 1;
      if (auto text = ruleValue("WKST", parts)) {
        const int index = codeIndex(ical::upper(*text));
        if (index >= 0) wkst = index;
      }
      std::set<bool> crossings;
      for (const std::string& code : byDay) {
        const std::int64_t position = mod7(codeIndex(code) - wkst);
        crossings.insert(position + dayOffset < 0 || position + dayOffset > 6);
      }
      // With an interval above 1 some weeks are skipped, so days must not part company. For
      // INTERVAL=2 and weeks from Monday, MO,SU moved by 1 turns positions 0 and 6 into 1 and 7:
      // only Sunday leaves its week, and the rule is refused.
      if (interval > 1 && crossings.size() > 1) refuse();
      setRuleValue("BYDAY", shiftedWeekdays(byDay, dayOffset), parts);
    }
  } else if (freq == "MONTHLY" && anyOrdinal) {
    if (has("BYMONTHDAY")) refuse();
    std::set<bool> crossings;
    std::string shifted;
    for (const std::string& entry : byDay) {
      if (entry.size() <= 2) refuse();
      if (!shifted.empty()) shifted += ',';
      shifted += shiftedOrdinalWeekday(entry, dayOffset / 7, crossings);
    }
    if (interval > 1 && crossings.size() > 1) refuse();
    if (crossings.contains(true) && has("BYMONTH")) refuse();
    setRuleValue("BYDAY", shifted, parts);
  } else if (freq == "MONTHLY" && has("BYDAY")) {
    // A plain weekday in a monthly rule means every such weekday of the month. Without skipped
    // months or a month filter that is the same as weekly, so crossing a month's edge does no
    // harm.
    if (has("BYMONTHDAY") || has("BYMONTH") || interval > 1) refuse();
    setRuleValue("BYDAY", shiftedWeekdays(byDay, dayOffset), parts);
  } else if (freq == "MONTHLY") {
    std::vector<std::int64_t> days;
    if (auto text = ruleValue("BYMONTHDAY", parts)) {
      for (std::string_view entry : ical::splitNonEmpty(*text, ',')) {
        if (auto value = integer(entry)) days.push_back(*value);
      }
    } else {
      days.push_back(calendar.fields(seriesStart).day);
    }
    std::set<bool> crossings;
    std::vector<std::int64_t> shifted;
    for (std::int64_t x : days) {
      if (x == 0 || x > 28 || x < -28) refuse();
      if (dayOffset > 1000 || dayOffset < -1000) refuse();
      std::int64_t j = x + dayOffset;
      bool crossed = false;
      if (x > 0) {
        if (j > 28) refuse();
        // There is no day 0 either, so the count jumps from 1 to -1: day 3 moved by -5 gives -2,
        // then -3, counted from the end of the month before.
        if (j < 1) {
          crossed = true;
          j -= 1;
        }
      } else {
        if (j < -28) refuse();
        if (j >= 0) {
          crossed = true;
          j += 1;
        }
      }
      // A shift of more than four weeks can carry a day past the other side's bound too.
      if (j == 0 || j > 28 || j < -28) refuse();
      crossings.insert(crossed);
      shifted.push_back(j);
    }
    if (interval > 1 && crossings.size() > 1) refuse();
    if (crossings.contains(true) && has("BYMONTH")) refuse();
    std::string text;
    for (std::int64_t j : shifted) text += (text.empty() ? "" : ",") + std::to_string(j);
    const auto movedStart = calendar.addingDays(seriesStart, dayOffset);
    // A rule without BYMONTHDAY repeats on its start's day of the month, so a single shifted day
    // equal to the moved start's day need not be written. A day counted from the month's end, such
    // as -3, does need it.
    const bool implied =
        !has("BYMONTHDAY") && shifted.size() == 1 && movedStart && calendar.fields(*movedStart).day == shifted.front();
    if (!implied) setRuleValue("BYMONTHDAY", text, parts);
  } else if (freq == "YEARLY") {
    if (has("BYDAY") || has("BYMONTHDAY")) refuse();
    const LocalDateTime start = calendar.fields(seriesStart);
    if (auto month = ruleValue("BYMONTH", parts); month && *month != std::to_string(start.month)) refuse();
    if (start.month == 2 && start.day == 29) refuse();
    std::optional<std::pair<int, int>> moved;
    // One target date has to serve common and leap years, so one of each is tried: 1 March moved
    // by -1 is 28 February in 2027 but 29 February in 2028, and is refused.
    for (int year : {2027, 2028}) {
      const std::int64_t day = daysFromCivil(year, start.month, start.day) + dayOffset;
      const LocalDateTime f = civilFromDays(day);
      if (dayOffset > 4000000 || dayOffset < -4000000) refuse();
      if (moved && (moved->first != f.month || moved->second != f.day)) refuse();
      moved = std::make_pair(f.month, f.day);
    }
    if (has("BYMONTH")) setRuleValue("BYMONTH", std::to_string(moved->first), parts);
  } else {
    refuse();
  }
  std::string out;
  for (const auto& [key, value] : parts) {
    if (!out.empty()) out += ';';
    out += key + "=" + value;
  }
  return out;
}

}  // namespace quenvale
