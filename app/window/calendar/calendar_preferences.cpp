/*
 * Turns stored calendar settings into checked values, writes dates and times through ICU, and
 * lists the choices of the settings form. The readers replace missing or unusable settings with a
 * default, so callers need no checks of their own. timeFormatLocale joins the chosen format with
 * the desktop's clock, and CalendarText takes the result at construction, turning skeletons into
 * patterns and patterns into formatters that it keeps for later calls. The choice lists use the
 * same values as the readers, such as 0 for the region's first weekday.
 */
#include "app/window/calendar/calendar_preferences.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::Instant;
using quenvale::localized;
using quenvale::localizedFormat;

// These words are what calendarTimeFormatFromRaw compares stored text with. If one is changed,
// settings stored under the old word read as system.
std::string_view rawValue(CalendarTimeFormat format) {
  switch (format) {
    case CalendarTimeFormat::twelveHour:
      return "twelveHour";
    case CalendarTimeFormat::twentyFourHour:
      return "twentyFourHour";
    case CalendarTimeFormat::system:
      break;
  }
  return "system";
}

// Searches through rawValue, so both directions share one set of words. The match is exact, and a
// new format must be added to this list as well as to the switch.
std::optional<CalendarTimeFormat> calendarTimeFormatFromRaw(std::string_view text) {
  for (auto format : {CalendarTimeFormat::system, CalendarTimeFormat::twelveHour, CalendarTimeFormat::twentyFourHour})
    if (rawValue(format) == text) return format;
  return std::nullopt;
}

CalendarTimeFormat calendarTimeFormatSetting(const Settings& settings) {
  const auto stored = settings.object("calendarTimeFormat");
  if (!stored || !stored->asText()) return CalendarTimeFormat::system;
  return calendarTimeFormatFromRaw(*stored->asText()).value_or(CalendarTimeFormat::system);
}

// Gives 1 for Sunday to 7 for Saturday, or 0 for the region's own first day. A stored 8 or a value
// that is no integer also gives 0.
int calendarFirstWeekdaySetting(const Settings& settings) {
  const auto stored = settings.object("calendarFirstWeekday");
  if (!stored || !stored->asInteger()) return 0;
  const std::int64_t day = *stored->asInteger();
  // The range is checked in 64 bits before the cast; a stored 4294967297 narrowed first would
  // become 1 and pass as Sunday.
  return day >= 1 && day <= 7 ? static_cast<int>(day) : 0;
}

// An empty text counts as no choice, which matches the empty id of the "System default" row in
// defaultCalendarChoices.
std::optional<std::string> calendarDefaultCalendarSetting(const Settings& settings) {
  const auto stored = settings.object("calendarDefaultCalendar");
  if (!stored || !stored->asText() || stored->asText()->empty()) return std::nullopt;
  return *stored->asText();
}

// Takes only the first of the default alerts. No alert is nullopt here, while the form's "None"
// row stands for it with -1.
std::optional<int> calendarDefaultAlertSetting(const Settings& settings) {
  const auto alerts = AppModel::defaultAlerts(settings);
  if (alerts.empty()) return std::nullopt;
  return alerts.front();
}

// Minutes from 1 to 100000 are kept; anything else, such as 0 or -15, becomes 30.
int calendarEventLength(const Settings& settings) {
  const std::int64_t minutes = settings.integer("calendarEventLength");
  return minutes < 1 || minutes > 100000 ? 30 : static_cast<int>(minutes);
}

// A text to compare for changes: the 12-hour clock with Monday first gives "twelveHour-2". The
// desktop's clock has no part in it, so a change there leaves the text the same.
std::string calendarStyle(const Settings& settings) {
  return std::string(rawValue(calendarTimeFormatSetting(settings))) + "-" +
         std::to_string(calendarFirstWeekdaySetting(settings));
}

std::string defaultLocaleName() { return icu::Locale::getDefault().getName(); }

// An explicit choice outranks the desktop's clock. Under system without a desktop clock the hour
// cycle stays empty, and patternFor then leaves the hour to the locale.
TimeLocale timeFormatLocale(CalendarTimeFormat format, std::optional<HourCycle> desktopClock, std::string locale) {
  switch (format) {
    case CalendarTimeFormat::twelveHour:
      return {std::move(locale), HourCycle::h12};
    case CalendarTimeFormat::twentyFourHour:
      return {std::move(locale), HourCycle::h23};
    case CalendarTimeFormat::system:
      break;
  }
  return {std::move(locale), desktopClock};
}

// MARK: Texts of dates and times

namespace {

std::string utf8Of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// UDate counts in milliseconds, hence the factor.
UDate udateOf(Instant instant) { return quenvale::secondsOf(instant) * 1000.0; }

// time() also casts the result to UDateFormatStyle, which works because ICU gives full, long,
// medium and short the same numbers in both enums.
icu::DateFormat::EStyle icuStyle(DateStyle style) {
  switch (style) {
    case DateStyle::numeric:
      return icu::DateFormat::kShort;
    case DateStyle::abbreviated:
      return icu::DateFormat::kMedium;
    case DateStyle::wide:
      return icu::DateFormat::kLong;
    case DateStyle::complete:
      return icu::DateFormat::kFull;
    case DateStyle::omitted:
      break;
  }
  return icu::DateFormat::kNone;
}

// Hour fields of a pattern outside quoted text.
bool patternHasHourOf(const std::string& pattern, std::string_view letters) {
  // A quote mark switches literal text on or off, so the H in "h 'Hour'" is not taken for an hour
  // field. A doubled quote switches twice and changes nothing.
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && letters.find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// What ICU needs, with two caches: patterns by skeleton and formatters by key. Entries are never
// dropped, which is right only while locale, clock and zone stay as constructed; another clock
// needs another CalendarText.
struct CalendarText::Formats {
  icu::Locale locale;
  std::unique_ptr<icu::DateTimePatternGenerator> generator;
  std::unique_ptr<icu::TimeZone> zone;
  std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> byKey;
  std::map<std::string, std::string, std::less<>> patterns;
};

CalendarText::CalendarText(TimeLocale locale, quenvale::TimeZone zone)
    : locale_(std::move(locale)), zone_(std::move(zone)), formats_(std::make_unique<Formats>()) {
  // Reads locale_, not the parameter, which has been moved from by now.
  formats_->locale = icu::Locale(locale_.locale.c_str());
  UErrorCode status = U_ZERO_ERROR;
  formats_->generator.reset(icu::DateTimePatternGenerator::createInstance(formats_->locale, status));
  // A null generator is a valid state: the methods that use it test for it and fall back to fixed
  // patterns.
  if (U_FAILURE(status)) formats_->generator.reset();
  formats_->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone_.identifier())));
}

CalendarText::~CalendarText() = default;

// Under a chosen 24-hour clock "jmm" becomes "Hmm", which English resolves to "HH:mm"; under a
// 12-hour one it becomes "hmm". The cache is searched after this replacement, so skeletons that
// differ only in the hour letter share an entry.
std::string CalendarText::patternFor(std::string_view skeleton) {
  std::string wanted(skeleton);
  // "j" is the locale's own hour; a chosen clock replaces it.
  if (locale_.hourCycle) {
    for (char& c : wanted) {
      if (c == 'j' || c == 'h' || c == 'H') c = *locale_.hourCycle == HourCycle::h12 ? 'h' : 'H';
    }
  }
  if (auto known = formats_->patterns.find(wanted); known != formats_->patterns.end()) return known->second;
  std::string pattern = "HH:mm";
  if (formats_->generator) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString best = formats_->generator->getBestPattern(icu::UnicodeString::fromUTF8(wanted), status);
    if (U_SUCCESS(status)) pattern = utf8Of(best);
  }
  formats_->patterns.emplace(wanted, pattern);
  return pattern;
}

// The pattern counts only the first time a key is seen; later calls may pass an empty one. A key
// must therefore stand for one pattern alone. If ICU refuses the pattern, the result is empty and
// nothing is cached.
std::string CalendarText::format(const std::string& key, Instant date, const std::string& pattern) {
  auto found = formats_->byKey.find(key);
  if (found == formats_->byKey.end()) {
    UErrorCode status = U_ZERO_ERROR;
    auto made =
        std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), formats_->locale, status);
    if (U_FAILURE(status)) return {};
    if (formats_->zone) made->setTimeZone(*formats_->zone);
    found = formats_->byKey.emplace(key, std::move(made)).first;
  }
  icu::UnicodeString out;
  found->second->format(udateOf(date), out);
  return utf8Of(out);
}

// Builds the date and time patterns apart and joins them, so that the time part follows the chosen
// clock while the date part follows the locale. Leaving out both gives an empty text.
std::string CalendarText::time(Instant date, DateStyle dateStyle, TimeStyle timeStyle) {
  if (dateStyle == DateStyle::omitted && timeStyle == TimeStyle::omitted) return {};
  const std::string key =
      "t" + std::to_string(static_cast<int>(dateStyle)) + std::to_string(static_cast<int>(timeStyle));
  if (formats_->byKey.contains(key)) return format(key, date, {});
  std::string timePattern = timeStyle == TimeStyle::shortened ? patternFor("jmm") : std::string();
  std::string datePattern;
  if (dateStyle != DateStyle::omitted) {
    std::unique_ptr<icu::DateFormat> dateFormat(
        icu::DateFormat::createDateInstance(icuStyle(dateStyle), formats_->locale));
    // Only a SimpleDateFormat can give its pattern. Otherwise datePattern stays empty and the time
    // pattern is used alone.
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(dateFormat.get())) {
      icu::UnicodeString pattern;
      simple->toPattern(pattern);
      datePattern = utf8Of(pattern);
    }
  }
  std::string pattern = datePattern.empty() ? timePattern : datePattern;
  if (!datePattern.empty() && !timePattern.empty()) {
    // The glue of the date's own style ("{1} 'at' {0}" for a whole date in English).
    std::string glue = "{1}, {0}";
    if (formats_->generator) {
      UErrorCode status = U_ZERO_ERROR;
      const auto& styled =
          formats_->generator->getDateTimeFormat(static_cast<UDateFormatStyle>(icuStyle(dateStyle)), status);
      glue = utf8Of(U_SUCCESS(status) ? styled : formats_->generator->getDateTimeFormat());
    }
    pattern.clear();
    // One pass from left to right, so inserted patterns are not searched for placeholders. "{1},
    // {0}" with "MMM d, y" and "HH:mm" gives "MMM d, y, HH:mm". Quoted words of the glue are
    // copied with their quotes, which keeps their letters from being read as fields.
    for (std::size_t i = 0; i < glue.size(); ++i) {
      if (glue.compare(i, 3, "{1}") == 0) {
        pattern += datePattern;
        // With the loop's own step this passes the three characters of the placeholder.
        i += 2;
      } else if (glue.compare(i, 3, "{0}") == 0) {
        pattern += timePattern;
        i += 2;
      } else {
        pattern += glue[i];
      }
    }
  }
  return format(key, date, pattern);
}

// H counts hours from 0 to 23 and k from 1 to 24; h and K belong to 12-hour clocks.
bool CalendarText::usesTwentyFourHours() { return patternHasHourOf(patternFor("jmm"), "Hk"); }

std::string CalendarText::hour(Instant date, const quenvale::Calendar& calendar) {
  // One in the afternoon tells the clocks apart: it reads "13:00" or "1:00 PM", whereas nine in
  // the morning has a 9 in both. With "13" found, 9:00 is written in full, as "09:00"; otherwise
  // as "9 AM".
  const Instant probe = calendar.settingTime(calendar.startOfDay(date), 13, 0, 0).value_or(date);
  if (time(probe, DateStyle::omitted, TimeStyle::shortened).find("13") != std::string::npos)
    return time(date, DateStyle::omitted, TimeStyle::shortened);
  // The hour alone with its day period ("9 AM"), under the same clock.
  const std::string key = "hour";
  if (!formats_->byKey.contains(key)) {
    std::string pattern = "h a";
    if (formats_->generator) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::UnicodeString best = formats_->generator->getBestPattern(icu::UnicodeString("ha"), status);
      if (U_SUCCESS(status)) pattern = utf8Of(best);
    }
    return format(key, date, pattern);
  }
  return format(key, date, {});
}

std::string CalendarText::skeleton(Instant date, std::string_view skeleton) {
  // The "s" keeps these keys apart from those of time(), which begin with "t", and from "hour".
  const std::string key = "s" + std::string(skeleton);
  if (formats_->byKey.contains(key)) return format(key, date, {});
  return format(key, date, patternFor(skeleton));
}

// Names run from Sunday at index 0 to Saturday at index 6. Should ICU have no symbols, short
// English names are returned whatever the width.
std::vector<std::string> CalendarText::weekdayNames(NameWidth width) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(formats_->locale, status);
  std::vector<std::string> names;
  if (U_FAILURE(status)) return {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const auto icuWidth = width == NameWidth::wide       ? icu::DateFormatSymbols::WIDE
                        : width == NameWidth::shortest ? icu::DateFormatSymbols::SHORT
                                                       : icu::DateFormatSymbols::ABBREVIATED;
  int32_t count = 0;
  const icu::UnicodeString* days = symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icuWidth);
  // ICU's list is indexed by UCAL_SUNDAY (1) ... UCAL_SATURDAY (7).
  for (int32_t i = 1; i < count && names.size() < 7; ++i) names.push_back(utf8Of(days[i]));
  while (names.size() < 7) names.emplace_back();
  // There are seven names by now, padded with empty ones if need be, because firstWeekdayChoices
  // reads up to names[6] without a check.
  return names;
}

// MARK: The form's choices

std::vector<TimeFormatChoice> timeFormatChoices(Instant now, const quenvale::Calendar& calendar,
                                                std::optional<HourCycle> desktopClock, const std::string& locale) {
  // An afternoon hour makes the rows differ: "12-hour (1:00 PM)" beside "24-hour (13:00)" in
  // American English.
  const Instant example = calendar.settingTime(calendar.startOfDay(now), 13, 0, 0).value_or(now);
  std::vector<TimeFormatChoice> choices;
  const std::pair<CalendarTimeFormat, const char*> rows[] = {
      {CalendarTimeFormat::system, "System setting (%1$s)"},
      {CalendarTimeFormat::twelveHour, "12-hour (%1$s)"},
      {CalendarTimeFormat::twentyFourHour, "24-hour (%1$s)"},
  };
  for (const auto& [format, label] : rows) {
    // Each row needs its own CalendarText, as the clock is fixed at construction. It gets the
    // calendar's zone, in which the example was set to 13:00; another zone would show a shifted
    // hour.
    CalendarText text(timeFormatLocale(format, desktopClock, locale), calendar.timeZone);
    choices.push_back({localizedFormat(label, {text.time(example, DateStyle::omitted, TimeStyle::shortened)}), format});
  }
  return choices;
}

// A region's first day of 2 gives "Region setting (Monday)" with value 0, then Sunday as 1 to
// Saturday as 7. A region value outside 1 to 7 counts as Sunday. The zone has no effect, since
// only weekday names are asked for.
std::vector<NumberChoice> firstWeekdayChoices(int regionFirstWeekday, const std::string& locale) {
  CalendarText text(TimeLocale{locale, std::nullopt}, quenvale::TimeZone::utc());
  const auto names = text.weekdayNames(CalendarText::NameWidth::wide);
  const int region = regionFirstWeekday >= 1 && regionFirstWeekday <= 7 ? regionFirstWeekday : 1;
  std::vector<NumberChoice> choices{{localizedFormat("Region setting (%1$s)", {names[region - 1]}), 0}};
  for (int day = 1; day <= 7; ++day) choices.push_back({names[day - 1], day});
  return choices;
}

// Values are minutes before the start, so 1 day is 1440. Zero is a real alert at the start, which
// is why "None" needs -1.
std::vector<NumberChoice> defaultAlertChoices() {
  std::vector<NumberChoice> choices{{localized("None"), -1}, {localized("At time of event"), 0}};
  for (int minutes : {5, 10, 15, 30})
    choices.push_back({localizedFormat("%1$s minutes before", {std::to_string(minutes)}), minutes});
  choices.push_back({localized("1 hour before"), 60});
  choices.push_back({localized("2 hours before"), 120});
  choices.push_back({localized("1 day before"), 1440});
  return choices;
}

// Values are minutes, each within the range that calendarEventLength accepts, so a choice reads
// back unchanged.
std::vector<NumberChoice> eventLengthChoices() {
  std::vector<NumberChoice> choices;
  for (int minutes : {15, 30, 45})
    choices.push_back({localizedFormat("%1$s minutes", {std::to_string(minutes)}), minutes});
  choices.push_back({localized("1 hour"), 60});
  choices.push_back({localized("1\u00BD hours"), 90});
  choices.push_back({localized("2 hours"), 120});
  return choices;
}

// Headings carry an empty id just like "System default", so the kind, not the id, tells whether a
// row can be chosen.
std::vector<CalendarChoice> defaultCalendarChoices(const std::vector<CalendarChoiceGroup>& groups,
                                                   const std::string& stored) {
  std::vector<CalendarChoice> choices{{CalendarChoice::Kind::choice, localized("System default"), ""}};
  bool found = stored.empty();
  for (const auto& group : groups) {
    choices.push_back({CalendarChoice::Kind::heading, group.title, ""});
    for (const auto& [id, title] : group.calendars) {
      choices.push_back({CalendarChoice::Kind::choice, title, id});
      if (id == stored) found = true;
    }
  }
  // A stored id that no group lists gets a row of its own, so the form can still show the setting.
  // With "b" stored and only "a" listed, the last row carries "b".
  if (!found) choices.push_back({CalendarChoice::Kind::choice, localized("Unavailable calendar"), stored});
  return choices;
}

}  // namespace kestovar
