// The event clipboard, walking a series occurrence by occurrence, and the mail that belongs to an
// event. A cut is a move in two steps: its copy is saved first and its source removed after, and
// because the user may copy, cut or paste again while a paste waits on a server, every step looks
// again whether the cut it started with is still the current one.

#include <set>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/off_main.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::Instant;

namespace {

// Three years of 365 days: how far a series is searched for its next or previous occurrence.
constexpr std::chrono::seconds occurrenceHorizon{94'608'000};
constexpr std::chrono::seconds occurrenceGap{60};

// Of the loaded events, the nearest later (or earlier) occurrence of the event's own series.
std::optional<CalendarModel::Event> pickOccurrence(std::vector<CalendarModel::Event> events,
                                                   const CalendarModel::Event& event, bool next) {
  const std::string_view series = CalendarModel::seriesPart(event.id);
  std::vector<CalendarModel::Event> kept;
  for (auto& candidate : events) {
    if (candidate.isRecurring && CalendarModel::seriesPart(candidate.id) == series)
      kept.push_back(std::move(candidate));
  }
  if (next) {
    for (auto& candidate : kept) {
      if (candidate.start > event.start) return std::move(candidate);
    }
  } else {
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if (it->start < event.start) return std::move(*it);
    }
  }
  return std::nullopt;
}

}  // namespace

// MARK: Selected event and occurrences

std::optional<CalendarModel::Event> CalendarModel::selectedEvent() const {
  const auto& key = selectedEventKey.get();
  if (!key) return std::nullopt;
  for (const auto& event : visibleEvents.get()) {
    if (AppModel::occurrenceKey(event.id, event.start) == *key) return event;
  }
  return std::nullopt;
}

std::string_view CalendarModel::seriesPart(std::string_view eventId) {
  if (!CalDAVService::isCalDAV(eventId)) return eventId;
  // "caldav:<row>" is a single event; "caldav:<row>:<start>" one occurrence of a series.
  const auto last = eventId.rfind(':');
  if (last == CalDAVService::calendarPrefix.size() - 1) return eventId;
  return eventId.substr(0, last);
}

asio::awaitable<std::optional<CalendarModel::Event>> CalendarModel::occurrence(Event event, bool next) {
  auto keep = shared_from_this();
  const Instant from = next ? event.start + occurrenceGap : event.start - occurrenceHorizon;
  const Instant to = next ? event.start + occurrenceHorizon : event.start - occurrenceGap;
  std::optional<std::vector<std::string>> calendarIds(std::in_place, 1, event.calendarId);
  auto events = co_await loadEvents(from, to, std::move(calendarIds));
  co_return pickOccurrence(std::move(events), event, next);
}

asio::awaitable<void> CalendarModel::goToOccurrence(Event event, bool next) {
  auto keep = shared_from_this();
  auto found = co_await occurrence(std::move(event), next);
  if (!found) co_return;
  model().calendarDay =
      std::chrono::time_point_cast<quenvale::Date::duration>(services_.userCalendar.startOfDay(found->start));
  selectedEventKey = AppModel::occurrenceKey(found->id, found->start);
}

namespace {

std::vector<quenvale::MessageSummary> readRelatedMessages(const quenvale::AppDatabase& db, const std::string& title) {
  quenvale::SearchQuery query;
  query.subject.push_back(title);
  std::vector<quenvale::MessageSummary> rows;
  try {
    rows = db.messages(quenvale::MailboxScope::everywhere(), query, false, false, std::nullopt,
                       quenvale::MessageSort::date, false, {}, std::nullopt, 30);
  } catch (const std::exception&) {
    return {};
  }
  std::set<std::string> seen;
  std::vector<quenvale::MessageSummary> kept;
  for (auto& row : rows) {
    const std::string sender = row.fromName && !row.fromName->empty() ? *row.fromName : row.fromAddress;
    const std::string key =
        quenvale::unicode::lowercased(quenvale::Threading::normalizedSubject(row.subject)) + "|" + sender;
    if (!seen.insert(key).second) continue;
    kept.push_back(std::move(row));
    if (kept.size() == 3) break;
  }
  return kept;
}

}  // namespace

asio::awaitable<std::vector<quenvale::MessageSummary>> CalendarModel::relatedMessages(Event event) const {
  auto keep = shared_from_this();
  std::string title = quenvale::unicode::trimmedWhiteSpace(event.title.get());
  // Short titles ("1:1", "Gym") match too much mail to mean anything.
  if (quenvale::unicode::characterCount(title) < 4) co_return std::vector<quenvale::MessageSummary>{};
  std::function<std::vector<quenvale::MessageSummary>()> read = [db = model().db(), title = std::move(title)] {
    return readRelatedMessages(*db, title);
  };
  co_return co_await runOffMain<std::vector<quenvale::MessageSummary>>(model().environment().background,
                                                                       std::move(read));
}

// MARK: Clipboard

void CalendarModel::copyEvent(const Event& event) {
  copiedEvent = event;
  cut = std::nullopt;
}

void CalendarModel::cutEvent(const Event& event) {
  if (event.isRecurring) return;
  // Removing the source of a meeting would mail its invitees a cancellation.
  if (!event.attendeeEmails.get().empty()) {
    model().errorMessage = quenvale::localized(meetingCantBeCutText);
    return;
  }
  copiedEvent = event;
  cut = PendingCut{quenvale::randomUUIDString(), event, false, false};
}

void CalendarModel::pasteEvent(Instant day) {
  const auto& source = copiedEvent.peek();
  if (!source) return;
  const auto& cal = services_.userCalendar;
  const Instant start = cal.startOfDay(day) + (source->start - cal.startOfDay(source->start));
  const Instant end = start + (source->end - source->start);
  const auto writable = writableCalendars();
  if (writable.empty()) return;
  std::string calendarId = writable.front().id;
  for (const auto& calendar : writable) {
    if (calendar.id == source->calendarId) calendarId = calendar.id;
  }
  NewEvent copy = copyOf(*source, std::move(calendarId));
  copy.start = start;
  copy.end = end;
  std::optional<std::string> cutId;
  if (const auto& pending = cut.peek()) cutId = pending->id;
  std::weak_ptr<CalendarModel> weak = weak_from_this();
  model().spawn([weak, copy = std::move(copy), cutId]() -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->finishPaste(copy, cutId);
  });
}

asio::awaitable<void> CalendarModel::finishPaste(NewEvent copy, std::optional<std::string> cutId) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const auto matches = [this, &cutId] { return cutId && cut.peek() && cut.peek()->id == *cutId; };
  // The source may have become a meeting on another device since it was cut.
  if (matches() && eventHasInvitees(cut.peek()->event)) {
    cut = std::nullopt;
    m.errorMessage = CalDAVService::WriteError(CalDAVService::WriteError::Kind::meetingCantMove).userDescription();
    co_await reloadVisibleEventsNow();
    co_return;
  }
  if (!matches() || !cut.peek()->pasted) {
    std::optional<std::string> failure;
    try {
      co_await saveEvent(std::move(copy));
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
    if (failure) {
      m.errorMessage = *failure;
      co_await reloadVisibleEventsNow();
      co_return;
    }
    if (matches()) {
      auto pending = *cut.peek();
      pending.pasted = true;
      cut = std::move(pending);
    }
  }
  if (matches() && !cut.peek()->removing) {
    auto pending = *cut.peek();
    pending.removing = true;
    cut = pending;
    const auto scope =
        pending.event.isRecurring ? CalendarStore::DeleteScope::thisEvent : CalendarStore::DeleteScope::all;
    std::optional<std::string> failure;
    bool bothExist = false;
    try {
      co_await removeEvent(pending.event, scope, false, true);
    } catch (const std::exception& error) {
      failure = errorText(error);
      auto* write = dynamic_cast<const CalDAVService::WriteError*>(&error);
      bothExist = write && write->kind() == CalDAVService::WriteError::Kind::changedWhileMoving;
    }
    if (matches()) {
      if (!failure || bothExist) {
        cut = std::nullopt;
      } else {
        auto retry = *cut.peek();
        retry.removing = false;
        cut = std::move(retry);
      }
    }
    if (failure) m.errorMessage = *failure;
  }
  co_await reloadVisibleEventsNow();
}

}  // namespace kestovar
