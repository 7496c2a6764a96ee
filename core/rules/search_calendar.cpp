/*
 * Does date arithmetic by cloning one prepared ICU calendar for each call, changing the clone's
 * fields and reading the time back. Both factories go through `makeImpl`, which fixes the zone and
 * the first weekday; after that the shared prototype is only read. Results pass through `timeOf`,
 * which turns away times the clock type cannot hold, so callers must expect an empty result even
 * for plausible input.
 */
#include "core/rules/search_calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>

namespace quenvale {

struct SearchCalendar::Impl {
  std::unique_ptr<icu::Calendar> prototype;
  int firstWeekday = 2;

  std::unique_ptr<icu::Calendar> at(Date date) const {
    std::unique_ptr<icu::Calendar> cal(prototype->clone());
    UErrorCode status = U_ZERO_ERROR;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    cal->setTime(static_cast<UDate>(ms), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
  }
};

namespace {

using Date = SearchCalendar::Date;

/// A date the system clock cannot hold (its nanoseconds reach about 292 years either side of
/// 1970) is no date.
std::optional<Date> timeOf(const icu::Calendar& cal) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate ms = cal.getTime(status);
  // A NaN would pass both range comparisons below, so it is caught here.
  if (U_FAILURE(status) || !std::isfinite(ms)) return std::nullopt;
  // The bound stays 1,000 seconds inside the clock's range, so the conversion to its finer ticks
  // cannot overflow.
  static const double limit =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(Date::duration::max()).count()) - 1e6;
  if (ms > limit || ms < -limit) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

void clearTimeOfDay(icu::Calendar& cal) {
  cal.set(UCAL_HOUR_OF_DAY, 0);
  cal.set(UCAL_MINUTE, 0);
  cal.set(UCAL_SECOND, 0);
  cal.set(UCAL_MILLISECOND, 0);
}

std::shared_ptr<const SearchCalendar::Impl> makeImpl(icu::TimeZone* zone, int firstWeekday);

}  // namespace

SearchCalendar::SearchCalendar(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

int SearchCalendar::firstWeekday() const { return impl_->firstWeekday; }

namespace {

std::shared_ptr<const SearchCalendar::Impl> makeImpl(icu::TimeZone* zone, int firstWeekday) {
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_shared<SearchCalendar::Impl>();
  impl->prototype = std::make_unique<icu::GregorianCalendar>(zone, status);  // takes the zone
  if (U_FAILURE(status)) {
    // The failed status must be reset, because ICU calls do nothing when handed an error. The GMT
    // zone is a shared constant, so the calendar, which owns its zone, gets a clone.
    status = U_ZERO_ERROR;
    impl->prototype = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), status);
  }
  if (firstWeekday < 1 || firstWeekday > 7) firstWeekday = 2;
  impl->prototype->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(firstWeekday));
  impl->firstWeekday = firstWeekday;
  return impl;
}

}  // namespace

SearchCalendar SearchCalendar::current() {
  UErrorCode status = U_ZERO_ERROR;
  // Only the first weekday is taken from the locale's calendar. That calendar may be of another
  // kind, such as the Buddhist one, while the arithmetic here stays Gregorian.
  std::unique_ptr<icu::Calendar> local(icu::Calendar::createInstance(status));
  const int first = U_SUCCESS(status) ? static_cast<int>(local->getFirstDayOfWeek()) : 2;
  return SearchCalendar(makeImpl(icu::TimeZone::createDefault(), first));
}

SearchCalendar SearchCalendar::gregorian(const std::string& timeZone, int firstWeekday) {
  return SearchCalendar(makeImpl(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)), firstWeekday));
}

std::optional<Date> SearchCalendar::date(std::int64_t year, std::int64_t month, std::int64_t day) const {
  // ICU fields are 32-bit; years beyond a few hundred thousand give no date here.
  constexpr std::int64_t limit = 200'000;
  if (year < -limit || year > limit || month < -limit * 12 || month > limit * 12 || day < -limit * 366 ||
      day > limit * 366) {
    return std::nullopt;
  }
  std::unique_ptr<icu::Calendar> cal(impl_->prototype->clone());
  cal->clear();
  // The extended year runs through zero into negative numbers without an era field, and
  // `components` reads the same field back.
  cal->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
  cal->set(UCAL_MONTH, 0);
  cal->set(UCAL_DATE, 1);
  clearTimeOfDay(*cal);
  UErrorCode status = U_ZERO_ERROR;
  // Starting from 1 January and adding months before days lets values run over: 2024, 2, 31 goes
  // to 1 February, then 30 days on to 2 March. Month 0 is December of the year before.
  cal->add(UCAL_MONTH, static_cast<int32_t>(month - 1), status);
  cal->add(UCAL_DATE, static_cast<int32_t>(day - 1), status);
  if (U_FAILURE(status)) return std::nullopt;
  return timeOf(*cal);
}

std::optional<SearchCalendar::YearMonthDay> SearchCalendar::components(Date date) const {
  auto cal = impl_->at(date);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  YearMonthDay out;
  out.year = cal->get(UCAL_EXTENDED_YEAR, status);
  // ICU counts months from 0. One status check after the three reads is enough, since a failure
  // stays in `status`.
  out.month = cal->get(UCAL_MONTH, status) + 1;
  out.day = cal->get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<Date> SearchCalendar::startOf(Unit unit, Date date) const {
  auto cal = impl_->at(date);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  clearTimeOfDay(*cal);
  switch (unit) {
    case Unit::day:
      break;
    case Unit::week: {
      const int weekday = cal->get(UCAL_DAY_OF_WEEK, status);
      // Days since the week began; adding 7 keeps the remainder from going negative. With weeks
      // starting on Monday (2), a Sunday (1) gives (1 - 2 + 7) % 7 = 6 and a Wednesday (4) gives
      // 2.
      const int back = (weekday - impl_->firstWeekday + 7) % 7;
      cal->add(UCAL_DATE, -back, status);
      // Where a clock change skips midnight on the starting day, the cleared time lands later than
      // 00:00, so the day reached is cleared again.
      clearTimeOfDay(*cal);
      break;
    }
    case Unit::month:
      cal->set(UCAL_DATE, 1);
      break;
    case Unit::year:
      // ICU resolves a date from the fields set last, so this overrides the month and day already
      // in the calendar.
      cal->set(UCAL_DAY_OF_YEAR, 1);
      break;
  }
  if (U_FAILURE(status)) return std::nullopt;
  return timeOf(*cal);
}

std::optional<Date> SearchCalendar::adding(Unit unit, std::int64_t count, Date date) const {
  // Keeps the count within the 32-bit amount that ICU takes.
  constexpr std::int64_t limit = 100'000'000;
  if (count < -limit || count > limit) return std::nullopt;
  auto cal = impl_->at(date);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const auto amount = static_cast<int32_t>(count);
  switch (unit) {
    case Unit::day:
      cal->add(UCAL_DATE, amount, status);
      break;
    case Unit::week:
      cal->add(UCAL_WEEK_OF_YEAR, amount, status);
      break;
    case Unit::month:
      // ICU pins the day to the length of the month reached: 31 January 2024 plus one month is 29
      // February. Moving back again therefore need not return to the starting date.
      cal->add(UCAL_MONTH, amount, status);
      break;
    case Unit::year:
      cal->add(UCAL_YEAR, amount, status);
      break;
  }
  if (U_FAILURE(status)) return std::nullopt;
  return timeOf(*cal);
}

}  // namespace quenvale
