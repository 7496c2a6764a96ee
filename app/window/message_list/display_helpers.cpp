// Dates, names and initials as the list and the reading views show them (ICU).
#include "app/window/message_list/display_helpers.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace {

// -1: the desktop has not told its clock; 0: 12 hours; 1: 24 hours.
std::atomic<int> shownClockValue{-1};

// The place's own choice wins over the shared clock; none from either leaves it to the locale.
std::optional<bool> clockOf(const DatePlace& place) {
  return place.twentyFourHours ? place.twentyFourHours : shownClock();
}

// The place's locale, with its hour cycle where a clock is chosen (the pattern generator follows
// it; the fixed date and time styles do not, so a chosen clock takes skeletons instead).
icu::Locale localeOf(const DatePlace& place) {
  icu::Locale locale = place.locale.empty() ? icu::Locale::getDefault() : icu::Locale(place.locale.c_str());
  if (const auto clock = clockOf(place)) {
    UErrorCode status = U_ZERO_ERROR;
    // h23 counts hours from 0 to 23, h12 from 12 through 1 to 11, so midnight is 0 or 12.
    locale.setKeywordValue("hours", *clock ? "h23" : "h12", status);
  }
  return locale;
}

// The caller owns the result and must hand it to something that adopts it, as the formatters and
// the calendar do. ICU answers an unknown name with a zone that behaves as GMT, not with null.
icu::TimeZone* zoneOf(const DatePlace& place) {
  return place.timeZone.empty() ? icu::TimeZone::createDefault()
                                : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(place.timeZone));
}

UDate udateOf(quenvale::Date date) {
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Made formatters (of dates and numbers) and calendars are kept per thread, by what they were made for: making one
// reads the locale's data and costs far more than formatting a date (a list binds rows at scroll speed).
struct MadeForPlaces {
  // Skeleton and style formatters share this map; the first word of the key keeps them apart.
  std::unordered_map<std::string, std::unique_ptr<icu::DateFormat>> formats;
  std::unordered_map<std::string, std::unique_ptr<icu::Calendar>> calendars;
  std::unordered_map<std::string, bool> twelveHour;
  // By locale alone. A null entry marks a locale whose formatter could not be made.
  std::unordered_map<std::string, std::unique_ptr<icu::NumberFormat>> numbers;
};

// One set per thread needs no lock, though ICU formatters must not be used by two threads at once.
// Pointers taken from it belong to the calling thread and must not be passed to another.
MadeForPlaces& made() {
  thread_local MadeForPlaces kept;
  return kept;
}

// Holds the clock as resolved now, not as the place gave it: after `setShownClock` changes from 24
// to 12 hours, a place without its own choice gets a new key, and so a new formatter, with no
// clearing of the maps.
std::string placeKey(const DatePlace& place) {
  const auto clock = clockOf(place);
  return place.locale + "\n" + place.timeZone + "\n" + (clock ? (*clock ? "24" : "12") : "");
}

// A formatter for a skeleton of fields, in the locale's own pattern for them.
icu::DateFormat* skeletonFormat(const char* skeleton, const DatePlace& place) {
  auto& formats = made().formats;
  const std::string key = std::string("skeleton ") + skeleton + "\n" + placeKey(place);
  if (auto found = formats.find(key); found != formats.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = localeOf(place);
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  // Failures are not kept, so the next call tries again; `formatted` turns the null into an empty
  // text.
  if (U_FAILURE(status)) return nullptr;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  format->adoptTimeZone(zoneOf(place));
  // The map keeps ownership; callers only borrow the pointer.
  return (formats[key] = std::move(format)).get();
}

icu::DateFormat* styleFormat(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                             const DatePlace& place) {
  auto& formats = made().formats;
  const std::string key =
      "styles " + std::to_string(dateStyle) + " " + std::to_string(timeStyle) + "\n" + placeKey(place);
  if (auto found = formats.find(key); found != formats.end()) return found->second.get();
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, localeOf(place)));
  // This factory has no status argument and reports failure by null.
  if (!format) return nullptr;
  format->adoptTimeZone(zoneOf(place));
  return (formats[key] = std::move(format)).get();
}

std::string formatted(icu::DateFormat* format, quenvale::Date date) {
  if (!format) return {};
  icu::UnicodeString out;
  format->format(udateOf(date), out);
  return utf8(out);
}

std::string formattedWithSkeleton(quenvale::Date date, const char* skeleton, const DatePlace& place) {
  return formatted(skeletonFormat(skeleton, place), date);
}

std::string formattedWithStyles(quenvale::Date date, icu::DateFormat::EStyle dateStyle,
                                icu::DateFormat::EStyle timeStyle, const DatePlace& place) {
  return formatted(styleFormat(dateStyle, timeStyle, place), date);
}

// Keeps one calendar per place as a pattern and hands out clones. `relativeDateText` holds two for
// the same place at once, and setting the time on a shared one would turn both into the same day.
std::unique_ptr<icu::Calendar> calendarOf(quenvale::Date date, const DatePlace& place) {
  auto& calendars = made().calendars;
  const std::string key = placeKey(place);
  auto found = calendars.find(key);
  if (found == calendars.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zoneOf(place), localeOf(place), status));
    if (U_FAILURE(status) || !calendar) return nullptr;
    found = calendars.emplace(key, std::move(calendar)).first;
  }
  std::unique_ptr<icu::Calendar> calendar(found->second->clone());
  if (!calendar) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(udateOf(date), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

}  // namespace

void setShownClock(std::optional<bool> twentyFourHours) {
  // Stores 1, 0 or -1 in one atomic, so a reader on another thread sees the old or the new choice,
  // never a mixture.
  shownClockValue = twentyFourHours ? static_cast<int>(*twentyFourHours) : -1;
}

std::optional<bool> shownClock() {
  // Read once, so both tests below judge the same value even if it is set meanwhile.
  const int value = shownClockValue;
  if (value < 0) return std::nullopt;
  return value == 1;
}

std::string roleDisplayName(quenvale::MailboxRole role) { return AppModel::roleName(role); }

std::string initials(const std::optional<std::string>& name, const std::string& fallback) {
  // Only an absent or empty name gives way to the fallback; a name of spaces alone is used and
  // ends as "?".
  const std::string& text = name && !name->empty() ? *name : fallback;
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < 2) {
    const auto end = text.find(' ', at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Repeated spaces yield empty words, which are skipped and do not count towards the two: "Ada
    // King Lovelace" gives "AK".
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string out;
  for (const auto& word : words) out += quenvale::unicode::uppercased(quenvale::unicode::prefixCharacters(word, 1));
  return out.empty() ? "?" : out;
}

std::string longDateText(quenvale::Date date, const DatePlace& place) {
  // In a skeleton, j stands for the hour in the cycle the locale prefers, so one skeleton serves
  // both clocks.
  return formattedWithSkeleton(date, "dMMMMyjm", place);
}

bool usesTwelveHourClock(const DatePlace& place) {
  auto& kept = made().twelveHour;
  const std::string key = placeKey(place);
  if (auto found = kept.find(key); found != kept.end()) return found->second;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(localeOf(place), status));
  // Without a generator the answer is false and is not kept, so a later call tries again.
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("j"), status);
  // The letter a in a pattern is the AM/PM field: "h a" gives true, "HH" false.
  return kept[key] = U_SUCCESS(status) && pattern.indexOf(u'a') >= 0;
}

std::string relativeDateText(quenvale::Date date, quenvale::Date now, const DatePlace& place) {
  auto today = calendarOf(now, place);
  auto day = calendarOf(date, place);
  if (!today || !day) return {};
  UErrorCode status = U_ZERO_ERROR;
  auto sameDay = [&](icu::Calendar& a, icu::Calendar& b) {
    // The era is compared too, because some calendars, such as the Japanese one, start their years
    // again with each era.
    return a.get(UCAL_ERA, status) == b.get(UCAL_ERA, status) && a.get(UCAL_YEAR, status) == b.get(UCAL_YEAR, status) &&
           a.get(UCAL_DAY_OF_YEAR, status) == b.get(UCAL_DAY_OF_YEAR, status);
  };
  if (sameDay(*day, *today)) {
    // A chosen clock comes first, since the short style further down would ignore it.
    if (clockOf(place)) return formattedWithSkeleton(date, "jmm", place);
    if (usesTwelveHourClock(place))
      return formattedWithStyles(date, icu::DateFormat::kNone, icu::DateFormat::kShort, place);
    return formattedWithSkeleton(date, "HHmm", place);
  }
  std::unique_ptr<icu::Calendar> yesterday(today->clone());
  // Steps back one calendar day, not 24 hours, so month ends and days of 23 or 25 hours come out
  // right. At 00:30, a message from 23:50 is forty minutes old and still "Yesterday".
  yesterday->add(UCAL_DATE, -1, status);
  if (U_SUCCESS(status) && sameDay(*day, *yesterday)) return quenvale::localized("Yesterday");
  // Whole days from the date to now, as the calendar counts them.
  std::unique_ptr<icu::Calendar> from(day->clone());
  // ICU calls do nothing when handed a failed status, so an error from above must not carry over.
  status = U_ZERO_ERROR;
  // Only full days count, and the call moves `from` forward, hence the clone. From Monday 10:00 to
  // the next Monday 09:00 it is 6, which gives the weekday; at 10:00 it is 7, which gives the
  // short date. A later date gives 0 or less and so also reads as a weekday.
  const int32_t days = from->fieldDifference(udateOf(now), UCAL_DATE, status);
  if (U_SUCCESS(status) && days < 7) return formattedWithSkeleton(date, "EEEE", place);
  return formattedWithStyles(date, icu::DateFormat::kShort, icu::DateFormat::kNone, place);
}

std::string shortDateTimeText(quenvale::Date date, const DatePlace& place) {
  // The fixed styles do not follow a chosen clock, so the skeleton names the medium date's fields
  // and the time itself.
  if (clockOf(place)) return formattedWithSkeleton(date, "yMMMdjmm", place);
  return formattedWithStyles(date, icu::DateFormat::kMedium, icu::DateFormat::kShort, place);
}

std::string dayMonthYearText(quenvale::Date date, const DatePlace& place) {
  // The order of the letters does not matter; the locale's pattern arranges the fields.
  return formattedWithSkeleton(date, "dMMMy", place);
}

std::string abbreviatedDateText(quenvale::Date date, const DatePlace& place) {
  return formattedWithStyles(date, icu::DateFormat::kMedium, icu::DateFormat::kNone, place);
}

std::string groupedNumber(long long value, const DatePlace& place) {
  auto& numbers = made().numbers;
  // Zone and clock do not change how a number is written, so the locale is key enough.
  auto found = numbers.find(place.locale);
  if (found == numbers.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> kept(icu::NumberFormat::createInstance(localeOf(place), status));
    if (U_FAILURE(status)) kept.reset();
    // A failure is kept as null, so it is not tried again on this thread; such a locale gets plain
    // digits, "1234" instead of "1,234".
    found = numbers.emplace(place.locale, std::move(kept)).first;
  }
  const icu::NumberFormat* format = found->second.get();
  if (!format) return std::to_string(value);
  icu::UnicodeString out;
  // The cast picks ICU's 64-bit overload; where int64_t is long, a long long would match several
  // equally well.
  format->format(static_cast<int64_t>(value), out);
  return utf8(out);
}

}  // namespace kestovar
