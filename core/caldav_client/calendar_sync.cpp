// The calendar service's sync of stored calendar accounts and the listing of stored events.

#include <asio/dispatch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/calendar_service_detail.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/store/caldav_spans.hpp"
#include "core/store/migrations.hpp"
#include "core/support/localized.hpp"

namespace quenvale {

namespace {

constexpr const char* defaultColor = "#3478F6";

std::string accountIdentifier(const CalDAVAccountRecord& row) {
  return std::string(CalDAVService::accountPrefix) + std::to_string(row.id.value_or(0));
}

std::string calendarIdentifier(std::int64_t rowId) {
  return std::string(CalDAVService::calendarPrefix) + std::to_string(rowId);
}

CalendarStore::CalendarAccount calendarAccount(const CalDAVAccountRecord& row, const std::vector<Account>& accounts,
                                               const std::vector<CalDAVCalendarRecord>& calendars) {
  CalendarStore::CalendarAccount result;
  result.id = accountIdentifier(row);
  result.title = row.title;
  result.systemTitle = row.title;
  if (row.id) {
    for (const auto& calendar : calendars) {
      if (calendar.calDAVAccountId != *row.id || !calendar.id) continue;
      result.calendars.push_back({calendarIdentifier(*calendar.id), calendar.title, row.title, result.id,
                                  calendar.colorHex.value_or(defaultColor), calendar.isWritable});
    }
  }
  std::string label;
  if (row.server == migrations::googleCalendarServer) {
    label = localized("Google Calendar");
    result.icon = "g.circle";
  } else if (row.server == migrations::microsoftGraphServer) {
    label = localized("Outlook Calendar");
    result.icon = "building.2";
  } else {
    const auto parts = davurl::parse(row.server);
    label = parts ? parts->host : "CalDAV";
    result.icon = row.server.find("icloud.com") != std::string::npos ? "icloud" : "envelope";
  }
  result.detail = label;
  for (const auto& account : accounts) {
    if (account.id == row.accountId) {
      result.detail += " \u00B7 " + account.email;
      break;
    }
  }
  return result;
}

}  // namespace

// Reads a row once: the parsed object and the bounds of its occurrences. A rule with an UNTIL
// ends there (its last occurrence lasts as long as the event); a rule counted by COUNT alone is
// taken as open, since how far its occurrences reach is known only by walking them.
std::shared_ptr<CalDAVService::ParsedEvent> CalDAVService::parseRow(const CalDAVEventRecord& row,
                                                                    const Calendar& calendar) {
  auto parsed = std::make_shared<ParsedEvent>();
  parsed->row = row;
  parsed->object = CalendarObject::parse(row.ics, calendar);
  if (!parsed->object) return parsed;
  constexpr double infinity = std::numeric_limits<double>::infinity();
  double earliest = infinity, latest = -infinity;
  for (const auto& each : parsed->object->components) {
    const auto& component = *each;
    const double start = secondsOf(component.start), length = secondsOf(component.end) - start;
    earliest = std::min(earliest, start);
    latest = std::max(latest, start + length);
    for (const Instant date : component.rdates) {
      earliest = std::min(earliest, secondsOf(date));
      auto period = component.rdateLengths.find(date);
      latest = std::max(
          latest, secondsOf(date) + std::max(length, period == component.rdateLengths.end() ? 0.0 : period->second));
    }
    if (!component.rrule) continue;
    auto until = component.rrule->find("UNTIL");
    const auto end = until == component.rrule->end() ? std::nullopt : CalendarObject::date(until->second, {}, calendar);
    latest = end ? std::max(latest, secondsOf(*end) + length) : infinity;
  }
  parsed->earliest = instantFromSeconds(earliest);
  parsed->latest = instantFromSeconds(latest);
  return parsed;
}

std::vector<CalendarStore::Event> CalDAVService::occurrenceEvents(const CalDAVEventRecord& row,
                                                                  const CalendarObject& object,
                                                                  const CalendarStore::CalendarInfo& calendar,
                                                                  Instant from, Instant to,
                                                                  const Calendar& userCalendar) {
  const std::string& text = row.ics;
  const bool isRecurring = text.find("RRULE:") != std::string::npos || text.find("RDATE") != std::string::npos ||
                           text.find("RECURRENCE-ID") != std::string::npos ||
                           CalendarObject::seriesMarker(text).has_value();
  const auto* master = detail::master(object);
  // The texts of the event and of its calendar are shared by every occurrence, never copied per
  // occurrence: an hourly event with a long description would otherwise cost its size hundreds
  // of times over.
  const SharedValue<std::string> calendarTitle(calendar.title);
  const SharedValue<std::string> colorHex(calendar.colorHex);
  std::vector<CalendarStore::Event> events;
  for (const auto& occurrence : object.occurrences(from, to, userCalendar)) {
    const auto& component = *occurrence.event;
    auto shared = [&occurrence]<class T>(const T& field) {
      return SharedValue<T>(std::shared_ptr<const T>(occurrence.event, &field));
    };
    CalendarStore::Event event;
    event.id = std::string(calendarPrefix) + std::to_string(row.id.value_or(0)) + ":" +
               std::to_string(static_cast<std::int64_t>(secondsOf(occurrence.start)));
    event.title = shared(component.summary);
    event.start = occurrence.start;
    event.end = occurrence.end;
    event.isAllDay = component.isAllDay;
    event.location = shared(component.location);
    event.notes = shared(component.notes);
    event.url = shared(component.url);
    event.calendarId = calendar.id;
    event.calendarTitle = calendarTitle;
    event.colorHex = colorHex;
    event.organizer = shared(component.organizer);
    event.attendees = shared(component.attendees);
    event.attendeeEmails = shared(component.attendeeEmails);
    event.organizerEmail = shared(component.organizerEmail);
    event.attendeeStatuses = shared(component.attendeeStatuses);
    event.isRecurring = isRecurring;
    event.repeats = master ? master->simpleRepeat() : std::nullopt;
    event.canEndSeries = master && (master->rrule.has_value() || !master->rdates.empty());
    events.push_back(std::move(event));
  }
  return events;
}

void CalDAVService::sortEvents(std::vector<CalendarStore::Event>& events) {
  // The order is worked out on small keys and each event moved once: an event is large, and a
  // month's listing holds thousands.
  struct Key {
    Instant start;
    const std::string* title;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) keys.push_back({events[i].start, &*events[i].title, i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.start != b.start) return a.start < b.start;
    return *a.title < *b.title;
  });
  std::vector<CalendarStore::Event> sorted;
  sorted.reserve(events.size());
  for (const Key& key : keys) sorted.push_back(std::move(events[key.index]));
  events = std::move(sorted);
}

// MARK: Sync

asio::awaitable<bool> CalDAVService::sync(CalDAVAccountRecord record) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  std::optional<Account> account;
  try {
    for (auto& candidate : db_->accounts()) {
      if (candidate.id == record.accountId) {
        account = std::move(candidate);
        break;
      }
    }
  } catch (const std::exception&) {
    co_return false;
  }
  if (!account) co_return false;
  bool relinked = false;
  if (auto moved = co_await relinkIfMoved(record, *account)) {
    record = std::move(*moved);
    relinked = true;
  }
  if (!record.id) co_return false;

  try {
    const auto backend = co_await this->backend(record, *account);
    if (!backend) co_return false;
    auto list = [backend = *backend] { return backend.calendars(); };
    const auto fetched = co_await blocking(std::move(list));

    db_->updateCalDAVCalendars(*record.id, fetched);
    std::vector<CalDAVCalendarRecord> rows;
    for (auto& row : db_->calDAVCalendars()) {
      if (row.calDAVAccountId == *record.id) rows.push_back(std::move(row));
    }

    const auto window = syncWindow(
        instantFromSeconds(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()),
        options_.calendar);
    const Instant from = window.first;
    const Instant to = window.second;
    bool stored = false;
    for (const CalDAVCalendar& calendar : fetched) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.href == calendar.href; });
      if (row == rows.end() || !row->id) continue;
      if (calendar.ctag && row->ctag && *calendar.ctag == *row->ctag) continue;
      const std::string href = calendar.href;
      auto read = [backend = *backend, href, from, to] { return backend.objects(href, from, to); };
      const auto objects = co_await blocking(std::move(read));
      db_->replaceCalDAVEvents(*row->id, calendar.ctag, objects);
      stored = true;
    }
    co_return stored || relinked;
  } catch (const std::exception& error) {
    detail::log().error("calendar sync failed: {}", {pub(error.what())});
    noteFailure(std::current_exception(), *account);
    co_return false;
  }
}

asio::awaitable<bool> CalDAVService::syncAll() {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  if (syncing_) co_return false;
  syncing_ = true;
  std::vector<CalDAVAccountRecord> rows;
  try {
    rows = db_->calDAVAccounts();
  } catch (const std::exception&) {
  }
  bool changed = false;
  for (const auto& row : rows) {
    if (co_await sync(row)) changed = true;
  }
  syncing_ = false;
  co_return changed;
}

// MARK: Listing

std::vector<CalendarStore::CalendarAccount> CalDAVService::calendarAccounts() const {
  auto readOrEmpty = [](auto read) {
    try {
      return read();
    } catch (const std::exception&) {
      return decltype(read()){};
    }
  };
  const auto calendars = readOrEmpty([this] { return db_->calDAVCalendars(); });
  const auto accounts = readOrEmpty([this] { return db_->accounts(); });
  const auto rows = readOrEmpty([this] { return db_->calDAVAccounts(); });
  std::vector<CalendarStore::CalendarAccount> result;
  for (const auto& row : rows) result.push_back(calendarAccount(row, accounts, calendars));
  return result;
}

asio::awaitable<std::vector<CalendarStore::Event>> CalDAVService::events(
    Instant from, Instant to, std::optional<std::vector<std::string>> calendarIds) {
  co_await asio::dispatch(strand_, asio::use_awaitable);
  std::map<std::string, CalendarStore::CalendarInfo> kept;
  for (const auto& account : calendarAccounts()) {
    for (const auto& calendar : account.calendars) {
      if (calendarIds && std::find(calendarIds->begin(), calendarIds->end(), calendar.id) == calendarIds->end()) {
        continue;
      }
      kept.emplace(calendar.id, calendar);
    }
  }
  // The calendars by row id: every stored row names its calendar so, and is looked up by it.
  std::map<std::int64_t, const CalendarStore::CalendarInfo*> calendarsByRow;
  for (const auto& [id, calendar] : kept) {
    if (auto rowId = calendarRowId(id)) calendarsByRow.emplace(*rowId, &calendar);
  }
  std::vector<std::int64_t> rowIds;
  for (const auto& [rowId, calendar] : calendarsByRow) rowIds.push_back(rowId);
  std::vector<CalendarStore::Event> events;
  if (rowIds.empty()) co_return events;
  // Only the rows whose span meets the range are read, and the text only of those not parsed
  // since their last write. Spans are kept in the user's time zone of the moment they were worked
  // out: all-day and floating events move with the zone, so the bounds are widened by two days
  // (more than any two zones differ), here and when the parsed rows are checked below.
  constexpr double marginSeconds = 2 * 86400.0;
  constexpr std::chrono::duration<double> margin(marginSeconds);
  auto needsParsing = [this](const CalDAVEventStamp& stamp) {
    auto found = parsed_.find(stamp.id);
    return found == parsed_.end() || !found->second || found->second->changeStamp != stamp.changeStamp;
  };
  std::vector<CalDAVListedEvent> listed;
  try {
    listed =
        calDAVEventsMeeting(*db_, rowIds, secondsOf(from) - marginSeconds, secondsOf(to) + marginSeconds, needsParsing);
  } catch (const std::exception&) {
    co_return events;
  }

  std::vector<std::int64_t> seen;
  seen.reserve(listed.size());
  std::vector<CalDAVEventSpan> spans;
  // The rows come in ascending id order, so the cache is walked alongside instead of searched
  // from its root for every row.
  auto hint = parsed_.begin();
  for (const auto& [stamp, row] : listed) {
    auto calendar = calendarsByRow.find(stamp.calDAVCalendarId);
    if (calendar == calendarsByRow.end()) continue;
    seen.push_back(stamp.id);
    if (hint != parsed_.end() && hint->first < stamp.id) hint = parsed_.lower_bound(stamp.id);
    hint = parsed_.try_emplace(hint, stamp.id);
    auto& cached = hint->second;
    ++hint;
    if (row) {
      cached = parseRow(*row, options_.calendar);
      cached->changeStamp = stamp.changeStamp;
    }
    if (!cached || cached->changeStamp != stamp.changeStamp || !cached->object) continue;
    if (!stamp.hasSpan) {
      const double last = secondsOf(cached->latest);
      spans.push_back({stamp.id, stamp.changeStamp, secondsOf(cached->earliest),
                       std::isinf(last) ? std::nullopt : std::optional<double>(last)});
    }
    if (cached->latest + margin < from || cached->earliest - margin >= to) continue;
    const std::pair<Instant, Instant> range{from, to};
    const CalendarStore::CalendarInfo& info = *calendar->second;
    if (cached->listedRange != range || cached->listedCalendar != info) {
      cached->listedEvents = occurrenceEvents(cached->row, *cached->object, info, from, to, options_.calendar);
      cached->listedRange = range;
      cached->listedCalendar = info;
    }
    events.insert(events.end(), cached->listedEvents.begin(), cached->listedEvents.end());
  }
  // A failed write of the spans only means they are worked out again next time.
  try {
    setCalDAVEventSpans(*db_, spans);
  } catch (const std::exception&) {
  }
  // Rows that are gone leave the cache when a listing covers every calendar: a kept row whose
  // span meets this range and that the store no longer listed has been deleted (ids are never
  // given again). Kept rows of other ranges wait for a listing of theirs.
  if (!calendarIds) {
    std::sort(seen.begin(), seen.end());
    std::erase_if(parsed_, [&](const auto& entry) {
      const auto& cached = entry.second;
      const bool meets =
          !cached || !cached->object || (cached->latest + margin >= from && cached->earliest - margin < to);
      return meets && !std::binary_search(seen.begin(), seen.end(), entry.first);
    });
  }
  sortEvents(events);
  co_return events;
}

}  // namespace quenvale
