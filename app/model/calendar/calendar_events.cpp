// Deleting, moving and duplicating events, and the one removal they share. Attendees are never
// told that a meeting was cancelled merely because it moved.

#include "app/model/calendar/calendar_model.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::Invitation;

// The copy stands alone: it takes the times of the one occurrence given, doesn't repeat, and is
// given no alerts or attendees.
CalendarModel::NewEvent CalendarModel::copyOf(const Event& event, std::string calendarId) {
  return NewEvent(event.title, event.start, event.end, event.isAllDay, event.location.get(), event.notes.get(),
                  event.url.get(), std::move(calendarId), std::nullopt, std::nullopt,
                  quenvale::CalendarStore::Repeat::never);
}

// A CalDAV event is looked up by its service. For the system store the event is read again,
// because the caller's copy may be older than the stored one; that copy decides only when the
// store returns nothing.
bool CalendarModel::eventHasInvitees(const Event& event) const {
  if (CalDAVService::isCalDAV(event.id)) return services_.calDAV && services_.calDAV->hasInvitees(event.id);
  std::optional<Event> fresh;
  if (services_.calendar) fresh = services_.calendar->event(event.id);
  return !(fresh ? *fresh : event).attendeeEmails.get().empty();
}

asio::awaitable<void> CalendarModel::mailCancellation(CalDAVService::Cancellation cancellation, Event event) {
  auto keep = shared_from_this();
  EventDraft draft = EventDraft::fromEvent(event);
  // The event is already deleted when removeEvent calls this, so the draft must not refer to it as
  // one being edited.
  draft.editingId.reset();
  co_await sendInvitationMail(Invitation::Method::cancel, cancellation.ics, event.title, draft, cancellation.attendees,
                              cancellation.accountId, cancellation.kind);
  postDeliveryNotice(false, cancellation.accountId);
}

// Shows no errors itself but throws them, so that deleteEvent and moveEvent each report them in
// their own way.
asio::awaitable<void> CalendarModel::removeEvent(Event event, CalendarStore::DeleteScope scope, bool notify,
                                                 bool keepingMeetings) {
  auto keep = shared_from_this();
  const bool remote = CalDAVService::isCalDAV(event.id);
  // Checks again just before removal, for a move must not delete an event that has gained invitees
  // since moveEvent looked. For a CalDAV event the flag is handed to the service instead.
  if (keepingMeetings && !remote && eventHasInvitees(event))
    throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::changedWhileMoving);
  if (remote) {
    if (!services_.calDAV) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
    auto cancellation = co_await onService(
        services_.calDAV->deleteEvent(event.id, scope, notify, model().ownAddresses(), keepingMeetings));
    if (cancellation) co_await mailCancellation(std::move(*cancellation), event);
    co_return;
  }
  if (!services_.calendar) throw CalendarStore::CalendarError::noAccess();
  // The start tells the store which occurrence is meant when the scope is narrower than the whole
  // series.
  services_.calendar->remove(event.id, event.start, scope);
}

asio::awaitable<void> CalendarModel::deleteEvent(Event event, std::optional<CalendarStore::DeleteScope> scope) {
  auto keep = shared_from_this();
  try {
    co_await removeEvent(event, scope.value_or(CalendarStore::DeleteScope::all), true, false);
  } catch (const std::exception& error) {
    model().errorMessage = errorText(error);
  }
  // Reloads after a failure as well, so the view shows what the calendars really hold.
  co_await reloadVisibleEventsNow();
}

// Tries the CalDAV service's own move first. If that reports false, or the event is in the system
// store and has no invitees, the event is copied to the new calendar and the original removed.
asio::awaitable<void> CalendarModel::moveEvent(Event event, std::string calendarId) {
  auto keep = shared_from_this();
  std::optional<std::string> failure;
  bool copy = true;
  try {
    if (CalDAVService::isCalDAV(event.id)) {
      if (!services_.calDAV) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
      const bool moved = co_await onService(services_.calDAV->move(event.id, calendarId, model().ownAddresses()));
      copy = !moved;
    } else if (eventHasInvitees(event)) {
      throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::meetingCantMove);
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
    // An error must also rule out the copy; otherwise a refused meeting would still be duplicated
    // and its original deleted.
    copy = false;
  }
  if (copy) {
    try {
      // The copy is saved before the original is removed: if saving fails the original is
      // untouched, and if removal fails there are two events rather than none.
      co_await saveEvent(copyOf(event, calendarId));
      // The copy holds a single occurrence, so only that one leaves the series; deleting all would
      // lose the others.
      const auto scope = event.isRecurring ? CalendarStore::DeleteScope::thisEvent : CalendarStore::DeleteScope::all;
      // No notice goes out, and an event that turns out to be a meeting is to be kept.
      co_await removeEvent(event, scope, false, true);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
  }
  if (failure) model().errorMessage = *failure;
  co_await reloadVisibleEventsNow();
}

// Works only for CalDAV events; any other id ends in the occurrenceNotFound message. The service
// makes the change, and the new times are mailed from here only if it returns a text for that.
asio::awaitable<void> CalendarModel::moveOccurrence(Event occurrence, quenvale::Instant start, quenvale::Instant end) {
  auto keep = shared_from_this();
  std::optional<std::string> failure;
  try {
    if (!services_.calDAV || !CalDAVService::isCalDAV(occurrence.id))
      throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::occurrenceNotFound);
    const auto delivery = co_await onService(services_.calDAV->moveOccurrence(occurrence.id, start, end));
    if (delivery.kind == Delivery::Kind::mail && delivery.ics) {
      std::vector<quenvale::EmailAddress> invitees;
      for (const auto& email : occurrence.attendeeEmails.get()) invitees.emplace_back(email);
      EventDraft draft = EventDraft::fromEvent(occurrence);
      draft.editingId.reset();
      // The occurrence still carries its old times, so the draft is given the new ones before it
      // goes to the mail.
      draft.start = start;
      draft.end = end;
      co_await sendInvitationMail(Invitation::Method::request, *delivery.ics, occurrence.title, draft, invitees,
                                  delivery.accountId, Invitation::CancelKind::event());
      postDeliveryNotice(true, delivery.accountId);
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  // The model may have gone away during the awaits above, so this is checked before model() is
  // used again.
  if (model_.expired()) co_return;
  if (failure) model().errorMessage = *failure;
  co_await reloadVisibleEventsNow();
}

// Duplicating an occurrence of a series gives one single event in the same calendar, since copyOf
// drops the repetition.
asio::awaitable<void> CalendarModel::duplicateEvent(Event event) {
  auto keep = shared_from_this();
  try {
    co_await saveEvent(copyOf(event, event.calendarId));
  } catch (const std::exception& error) {
    model().errorMessage = errorText(error);
  }
  co_await reloadVisibleEventsNow();
}

}  // namespace kestovar
