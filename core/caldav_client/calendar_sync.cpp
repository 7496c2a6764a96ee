// The calendar service's sync of stored calendar accounts and the listing of stored events.

#include <asio/dispatch.hpp>

#include <algorithm>
#include <limits>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/calendar_service_detail.hpp"
#include "core/caldav_client/dav_url.hpp"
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

// Reads a row once: the parsed object and the bounds of its occurrences.
std::shared_ptr<CalDAVService::ParsedEvent> CalDAVService::parseRow(const CalDAVEventRecord& row,
                                                                    const Calendar& calendar) {
  auto parsed = std::make_shared<ParsedEvent>();
  parsed->etag = row.etag;
  parsed->ics = row.ics;
  parsed->object = CalendarObject::parse(row.ics, calendar);
  if (!parsed->object) return parsed;
  constexpr double infinity = std::numeric_limits<double>::infinity();
  double earliest = infinity, latest = -infinity;
  for (const auto& each : parsed->object->components) {
    const auto& component = *each;
    earliest = std::min(earliest, secondsOf(component.start));
    latest = std::max(latest, secondsOf(component.end));
    if (component.rrule || !component.rdates.empty()) latest = infinity;
    if (!component.rdates.empty()) earliest = std::min(earliest, secondsOf(*component.rdates.begin()));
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
  std::stable_sort(events.begin(), events.end(), [](const CalendarStore::Event& a, const CalendarStore::Event& b) {
    if (a.start != b.start) return a.start < b.start;
    return *a.title < *b.title;
  });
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
  std::vector<CalDAVEventRecord> rows;
  try {
    rows = db_->calDAVEvents(rowIds);
  } catch (const std::exception&) {
    co_return events;
  }

  // Each row is parsed once and reused while its entity tag and text stay the same; a row whose
  // occurrences all lie outside the range is not expanded at all. The bounds are widened by two
  // days so that only rows that certainly miss the range are passed over.
  constexpr std::chrono::duration<double> margin(2 * 86400.0);
  std::vector<std::int64_t> seen;
  seen.reserve(rows.size());
  // The store gives a calendar's rows in ascending id order, so the cache is walked alongside
  // instead of searched from its root for every row.
  auto hint = parsed_.begin();
  for (const auto& row : rows) {
    if (!row.id) continue;
    auto calendar = calendarsByRow.find(row.calDAVCalendarId);
    if (calendar == calendarsByRow.end()) continue;
    seen.push_back(*row.id);
    if (hint != parsed_.end() && hint->first < *row.id) hint = parsed_.lower_bound(*row.id);
    hint = parsed_.try_emplace(hint, *row.id);
    auto& cached = hint->second;
    ++hint;
    if (!cached || cached->etag != row.etag || cached->ics != row.ics) cached = parseRow(row, options_.calendar);
    if (!cached->object) continue;
    if (cached->latest + margin < from || cached->earliest - margin >= to) continue;
    const std::pair<Instant, Instant> range{from, to};
    const CalendarStore::CalendarInfo& info = *calendar->second;
    if (cached->listedRange != range || cached->listedCalendar != info) {
      cached->listedEvents = occurrenceEvents(row, *cached->object, info, from, to, options_.calendar);
      cached->listedRange = range;
      cached->listedCalendar = info;
    }
    events.insert(events.end(), cached->listedEvents.begin(), cached->listedEvents.end());
  }
  // Rows that are gone leave the cache when a listing covers every calendar. Every row seen is in
  // the cache, so a cache of the same size holds nothing else.
  if (!calendarIds && seen.size() != parsed_.size()) {
    std::sort(seen.begin(), seen.end());
    std::erase_if(parsed_,
                  [&](const auto& entry) { return !std::binary_search(seen.begin(), seen.end(), entry.first); });
  }
  sortEvents(events);
  co_return events;
}

}  // namespace quenvale
