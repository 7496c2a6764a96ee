// The calendar operations of the mail service: listing events, finding free time, and creating,
// reading, changing and deleting one event over the system calendar store.
//
// The store names an event by its calendar and UID, the same for every occurrence of a series.
// The tools promise that changing or deleting an occurrence of a repeating event touches that
// occurrence only, so each listed occurrence carries an id of its own: the store's id, "#" and
// the occurrence's start in UTC ("20261030T140000Z").

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "api/service/mail_service.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

using quenvale::CalendarStore;
using quenvale::Instant;
using quenvale::SystemCalendarStore;

namespace {

constexpr std::size_t notesLimit = 500;
constexpr std::size_t stampLength = 16;  // "20261030T140000Z"

Instant instantOf(Date date) { return Instant(std::chrono::duration<double>(date.time_since_epoch())); }

Date dateOf(Instant instant) {
  return Date(
      std::chrono::duration_cast<Date::duration>(std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch()));
}

std::string stampText(Instant instant) {
  const auto seconds = static_cast<std::time_t>(std::floor(quenvale::secondsOf(instant)));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<Instant> stampInstant(std::string_view text) {
  if (text.size() != stampLength || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  int values[6];
  const std::size_t at[6] = {0, 4, 6, 9, 11, 13}, width[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    values[i] = 0;
    for (std::size_t k = at[i]; k < at[i] + width[i]; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      values[i] = values[i] * 10 + (text[k] - '0');
    }
  }
  const std::chrono::year_month_day day{std::chrono::year(values[0]), std::chrono::month(values[1]),
                                        std::chrono::day(values[2])};
  if (!day.ok() || values[3] > 23 || values[4] > 59 || values[5] > 59) return std::nullopt;
  const auto seconds = std::chrono::sys_days(day).time_since_epoch() + std::chrono::hours(values[3]) +
                       std::chrono::minutes(values[4]) + std::chrono::seconds(values[5]);
  return Instant(std::chrono::duration<double>(seconds));
}

/// A tool's event id taken apart: the store's id and, for one occurrence, its start.
struct EventRef {
  std::string storeId;
  std::optional<Instant> occurrence;
};

EventInfo eventInfo(const CalendarStore::Event& e, std::string id, bool cutNotes, bool withAttendees) {
  EventInfo info;
  info.id = std::move(id);
  info.title = e.title.get();
  info.start = dateOf(e.start);
  info.end = dateOf(e.end);
  info.allDay = e.isAllDay;
  info.location = e.location.get();
  info.calendar = e.calendarTitle.get();
  info.notes = e.notes.get();
  if (info.notes && cutNotes) *info.notes = quenvale::unicode::prefixCharacters(*info.notes, notesLimit);
  if (withAttendees) info.attendees = e.attendees.get();
  return info;
}

std::string listedId(const CalendarStore::Event& e) { return e.isRecurring ? e.id + "#" + stampText(e.start) : e.id; }

void checkSpan(Date from, Date to) {
  // In seconds: the difference of two far-apart dates does not fit the clock's nanoseconds.
  const auto seconds = [](Date date) { return std::chrono::floor<std::chrono::seconds>(date).time_since_epoch(); };
  if (seconds(to) - seconds(from) > std::chrono::hours(24) * MailService::maxCalendarSpanDays)
    throw ServiceError::invalid("A calendar search covers at most " + std::to_string(MailService::maxCalendarSpanDays) +
                                " days. Ask for a shorter span.");
}

int hourValue(std::int64_t hour) {
  // Hours outside a day are handed on as given, so the store finds that day cannot be formed.
  return static_cast<int>(
      std::clamp<std::int64_t>(hour, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

namespace {

const SystemCalendarStore& calendarStore(const std::shared_ptr<SystemCalendarStore>& store) {
  // The question is put on every call: access given or taken back meanwhile counts at once.
  if (!store || !store->requestAccess()) throw CalendarStore::CalendarError::noAccess();
  return *store;
}

/// The store's id and the occurrence an id names. The plain id of a repeating event names its
/// first occurrence; an id with an occurrence part names that occurrence when the event repeats.
/// Throws CalendarError::notFound when no such event is stored.
std::pair<EventRef, CalendarStore::Event> resolve(const SystemCalendarStore& store, const std::string& id) {
  if (id.size() > stampLength + 1 && id[id.size() - stampLength - 1] == '#') {
    const std::string storeId = id.substr(0, id.size() - stampLength - 1);
    if (const auto at = stampInstant(std::string_view(id).substr(id.size() - stampLength))) {
      if (const auto series = store.event(storeId); series && series->isRecurring) {
        for (auto& e : store.events(*at, *at + std::chrono::duration<double>(1)))
          if (e.id == storeId && e.start == *at) return {EventRef{storeId, *at}, std::move(e)};
        throw CalendarStore::CalendarError::notFound();
      }
    }
  }
  auto e = store.event(id);
  if (!e) throw CalendarStore::CalendarError::notFound();
  std::optional<Instant> occurrence;
  if (e->isRecurring) occurrence = e->start;
  return {EventRef{id, occurrence}, std::move(*e)};
}

}  // namespace

std::vector<EventInfo> MailService::events(Date from, Date to) const {
  const auto& store = calendarStore(calendars_);
  checkSpan(from, to);
  std::vector<EventInfo> out;
  for (const auto& e : store.events(instantOf(from), instantOf(to)))
    out.push_back(eventInfo(e, listedId(e), true, true));
  return out;
}

std::vector<Slot> MailService::freeSlots(Date from, Date to, std::int64_t minutes, std::int64_t dayStart,
                                         std::int64_t dayEnd) const {
  const auto& store = calendarStore(calendars_);
  checkSpan(from, to);
  // A length no span can hold (minutes × 60 past 64 bits included) leaves nothing to find.
  if (minutes > maxCalendarSpanDays * 24 * 60) return {};
  const double seconds = static_cast<double>(std::max<std::int64_t>(minutes, 0) * 60);
  std::vector<Slot> slots;
  for (const auto& [start, end] : store.freeSlots(instantOf(from), instantOf(to), seconds, hourValue(dayStart),
                                                  hourValue(dayEnd), quenvale::Calendar::current())) {
    const auto length = std::chrono::duration_cast<std::chrono::minutes>(end - start).count();
    slots.push_back(Slot{dateOf(start), dateOf(end), std::max<std::int64_t>(length, 0)});
  }
  return slots;
}

EventInfo MailService::createEvent(const CalendarStore::NewEvent& event) const {
  const auto& store = calendarStore(calendars_);
  const auto stored = store.add(event);
  auto info = eventInfo(stored, listedId(stored), false, false);
  return info;
}

EventInfo MailService::updateEvent(const std::string& id, const EventChanges& changes) const {
  const auto& store = calendarStore(calendars_);
  if (!changes.title && !changes.start && !changes.end && !changes.allDay && !changes.location && !changes.notes)
    throw ServiceError::invalid("Nothing to change.");
  const auto [ref, current] = resolve(store, id);
  SystemCalendarStore::Changes storeChanges;
  storeChanges.title = changes.title;
  if (changes.start) storeChanges.start = instantOf(*changes.start);
  if (changes.end) storeChanges.end = instantOf(*changes.end);
  storeChanges.isAllDay = changes.allDay;
  storeChanges.location = changes.location;
  storeChanges.notes = changes.notes;
  if (!ref.occurrence) {
    const auto changed = store.update(ref.storeId, storeChanges);
    return eventInfo(changed, listedId(changed), false, true);
  }
  const auto changed = store.updateOccurrence(ref.storeId, *ref.occurrence, storeChanges);
  return eventInfo(changed, listedId(changed), false, true);
}

EventInfo MailService::event(const std::string& id) const {
  const auto& store = calendarStore(calendars_);
  const auto [ref, e] = resolve(store, id);
  return eventInfo(e, ref.occurrence ? listedId(e) : id, true, true);
}

void MailService::deleteEvent(const std::string& id) const {
  const auto& store = calendarStore(calendars_);
  const auto [ref, e] = resolve(store, id);
  if (ref.occurrence) {
    store.remove(ref.storeId, ref.occurrence, CalendarStore::DeleteScope::thisEvent);
  } else {
    store.remove(ref.storeId, std::nullopt, CalendarStore::DeleteScope::all);
  }
}

}  // namespace mailapi
