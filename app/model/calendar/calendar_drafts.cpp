// The event editor's drafts: the events of one day, and saving a draft as a reminder, a new event
// or a change, followed by the invitation and cancellation mail it calls for.

#include <algorithm>

#include "app/model/calendar/calendar_model.hpp"
#include "app/model/lists/sort_orders.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::CalendarStore;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::Invitation;

namespace {

// Strips blanks from both ends and keeps inner ones: "  Lunch \n" has its first letter at 2 and
// its last at 6, so 6 - 2 + 1 = 5 characters remain. Text of blanks alone must leave early,
// because substr throws when given npos as its start.
std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

// An event belongs to the day when it overlaps the half-open span from dayStart up to, but not
// including, dayEnd, so an event lasting several days is returned for each day it touches.
std::vector<CalendarModel::Event> CalendarModel::eventsOn(Instant date) const {
  const auto& cal = services_.userCalendar;
  const Instant dayStart = cal.startOfDay(date);
  // If the calendar can't add a day, the span shrinks to nothing, and just the events that began
  // before dayStart and are still running pass the test below.
  const Instant dayEnd = cal.addingDays(dayStart, 1).value_or(dayStart);
  std::vector<Event> events;
  for (const auto& event : visibleEvents.get()) {
    // An event from 22:00 to 00:00 ends exactly at dayStart and so doesn't spill into the next
    // day. An event of no length at 00:00 has that same end, and the second half of the test is
    // what keeps it.
    const bool overlaps = event.end > dayStart || (event.end == event.start && event.start >= dayStart);
    if (event.start < dayEnd && overlaps) events.push_back(event);
  }
  // Events that dayEventPrecedes ranks as equal stay in the order of visibleEvents, so they don't
  // swap places between calls.
  std::stable_sort(events.begin(), events.end(), dayEventPrecedes);
  return events;
}

// Notes count as a link only when the whole trimmed text is one: a single blank inside, as in a
// sentence that mentions a link, makes them ordinary notes. newEvent relies on this to choose
// between the two fields.
std::optional<std::string> CalendarModel::webLink(std::string_view notes) {
  const std::string text = trimmed(notes);
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || text.find_first_of(" \t\n\r") != std::string::npos)
    return std::nullopt;
  // What stands before the "://" must be a scheme: a letter first, then letters, digits, plus,
  // minus or dot. A digit at position 0 fails, while the same digit at position 1 passes.
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool schemeCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!schemeCharacter) return std::nullopt;
  }
  // The prefix is compared with case, so a scheme in capitals stays in the notes. A scheme with
  // nothing after it is refused too: for "http" the colon is at 4, and 4 + 3 equals the size of 7.
  if (!text.starts_with("http") || colon + 3 == text.size()) return std::nullopt;
  return text;
}

// Turns the editor's fields into what both saveEvent and updateEvent take. The notes end up as the
// link or as the notes, never as both, and blank notes as neither.
CalendarModel::NewEvent CalendarModel::newEvent(const EventDraft& draft, const std::vector<EmailAddress>& invitees) {
  const std::string notes = trimmed(draft.notes);
  const auto link = webLink(notes);
  // An end before the start is raised to the start: 14:00 to 13:00 becomes an event of no length
  // at 14:00.
  NewEvent event(trimmed(draft.title), draft.start, std::max(draft.start, draft.end), draft.isAllDay,
                 draft.location.empty() ? std::nullopt : std::optional(draft.location),
                 notes.empty() || link ? std::nullopt : std::optional(notes), link, draft.calendarId, std::nullopt,
                 draft.alerts, draft.repeats);
  const bool editing = draft.editingId.has_value();
  // True only for an edit that leaves the repetition as it was. updateEvent then sends no
  // repetition to the system store.
  event.keepsRecurrence = editing && draft.originalRepeats && *draft.originalRepeats == draft.repeats;
  event.occurrenceStart = draft.occurrenceStart;
  // Sending takes the addresses typed in the draft. An edit without sending carries the existing
  // attendees on, since an empty list here would drop them from the event; a new event without
  // sending gets none.
  event.attendees = draft.sendInvitations ? invitees : editing ? draft.existingAttendees : std::vector<EmailAddress>{};
  // False only for an edit saved without sending. It stays true for a new event that isn't sent,
  // whose attendee list is empty.
  event.notifyAttendees = !(editing && !draft.sendInvitations);
  return event;
}

// An id that matches no account gives an empty result instead of an error, and the calendar text
// is then built without an organiser.
std::optional<EmailAddress> CalendarModel::organizerOf(std::int64_t accountId) const {
  for (const auto& account : model().accounts.peek()) {
    if (account.id == accountId) return EmailAddress(account.senderName(), account.email);
  }
  return std::nullopt;
}

bool CalendarModel::asksEditScope(const EventDraft& draft) {
  if (draft.kind != EventDraft::Kind::event || !draft.editingId || !draft.occurrenceStart) return false;
  // A change of the repetition itself is one of the whole series.
  if (!draft.originalRepeats || *draft.originalRepeats != draft.repeats) return false;
  // A rule can exist while the simple choice reads "never", so the rule is checked as well; such
  // an event is still a series and needs the question.
  return *draft.originalRepeats != CalendarStore::Repeat::never || draft.repeatRule.has_value();
}

// The id decides the route. A CalDAV event is changed by its service, whose Delivery is passed on
// as it is; for the system store the invitation text is built here. Errors are thrown to
// saveEventDraft, which shows them.
asio::awaitable<CalendarModel::Delivery> CalendarModel::updateEvent(std::string id, NewEvent event, EditScope scope) {
  // Holds this object until the coroutine ends, since its members are used again after each
  // suspension.
  auto keep = shared_from_this();
  // Without an occurrence start the change falls back to the whole series, so the dereference of
  // occurrenceStart further down always has a value.
  const bool oneOccurrence = scope == EditScope::thisEvent && event.occurrenceStart;
  if (CalDAVService::isCalDAV(id)) {
    if (!services_.calDAV) throw CalDAVService::WriteError(CalDAVService::WriteError::Kind::notFound);
    if (oneOccurrence) co_return co_await onService(services_.calDAV->updateOccurrence(id, event));
    co_return co_await onService(services_.calDAV->update(id, event));
  }
  if (!services_.calendar) throw CalendarStore::CalendarError::noAccess();
  // The store's own invitation text is that of a whole series: a change of one occurrence of it
  // is not mailed from here.
  const bool mailing = !oneOccurrence && !event.attendees.empty() && event.notifyAttendees;
  std::int64_t sender = 0;
  // The sending account is settled before the store is written, so an error thrown here would
  // leave the event unchanged.
  if (mailing) sender = invitationSender(event.calendarId);
  quenvale::SystemCalendarStore::Changes changes;
  changes.title = event.title;
  changes.start = event.start;
  changes.end = event.end;
  changes.isAllDay = event.isAllDay;
  changes.location = event.location.value_or("");
  // The store keeps no link of its own: a link is written back as the notes.
  changes.notes = event.notes ? *event.notes : event.url.value_or("");
  changes.occurrence = event.occurrenceStart;
  // Left unset when the repetition is kept, so that an unrelated change, such as a new title,
  // doesn't pass the editor's choice on as a new repetition.
  if (!event.keepsRecurrence) changes.repeats = event.repeats;
  changes.alerts = event.alerts;
  const Event updated = oneOccurrence ? services_.calendar->updateOccurrence(id, *event.occurrenceStart, changes)
                                      : services_.calendar->update(id, changes);
  if (!mailing) co_return Delivery{};
  AppModel& m = model();
  // Recipients' calendars match an update to their meeting by UID, so the stored one is used
  // whenever there is one.
  const std::string uid = updated.externalId.value_or(quenvale::randomUUIDString());
  const std::int64_t sequence = AppModel::nextInvitationSequence(m.settings(), updated.externalId);
  Delivery delivery;
  delivery.kind = Delivery::Kind::mail;
  delivery.accountId = sender;
  // Times, repeat rule and time zone come from the event as the store returned it, the wording and
  // attendees from the request.
  delivery.ics = quenvale::CalendarObject::ics(
      uid, event.title, updated.start, std::max(updated.start, updated.end), event.isAllDay, event.location,
      event.notes, event.url, std::nullopt, std::nullopt, event.repeats, organizerOf(sender), event.attendees, {},
      sequence, false, updated.repeatRule, updated.timeZone.value_or(services_.userCalendar.timeZone),
      Instant(m.clock().now()));
  co_return delivery;
}

// Runs once the event is stored. Either the server has already mailed and only a notice is due, or
// the mail goes out from here, or a new event whose invitees weren't written to gets a hint.
asio::awaitable<void> CalendarModel::deliverInvitations(const EventDraft& draft, const NewEvent& event,
                                                        Delivery delivery, const std::vector<EmailAddress>& invitees) {
  AppModel& m = model();
  if (event.notifyAttendees && delivery.kind == Delivery::Kind::server) {
    const std::string who = invitees.size() == 1
                                ? invitees.front().address
                                : quenvale::localizedFormat("%1$s people", {std::to_string(invitees.size())});
    m.notice = Notice::make(Notice::Kind::success, quenvale::localized("Invitations sent"),
                            quenvale::localizedFormat("Your calendar\u2019s server emailed %1$s.", {who}));
    co_return;
  }
  if (event.notifyAttendees && delivery.kind == Delivery::Kind::mail) {
    std::string ics;
    // updateEvent supplies a text with the event's own UID. Without one, the text is made as a
    // first invitation, with a fresh UID and sequence 0.
    if (delivery.ics) {
      ics = *delivery.ics;
    } else {
      ics = quenvale::CalendarObject::ics(quenvale::randomUUIDString(), event.title, event.start,
                                          std::max(event.start, event.end), event.isAllDay, event.location, event.notes,
                                          event.url, std::nullopt, std::nullopt, event.repeats,
                                          organizerOf(delivery.accountId), event.attendees, {}, 0, false, std::nullopt,
                                          services_.userCalendar.timeZone, Instant(m.clock().now()));
    }
    if (!invitees.empty()) {
      co_await sendInvitationMail(Invitation::Method::request, ics, event.title, draft, invitees, delivery.accountId,
                                  Invitation::CancelKind::event());
    }
    // Removed attendees get the same text as a cancellation, so its UID names the meeting they
    // were invited to.
    if (!delivery.removed.empty()) {
      co_await sendInvitationMail(Invitation::Method::cancel, ics, event.title, draft, delivery.removed,
                                  delivery.accountId, Invitation::CancelKind::attendees());
    }
    if (!invitees.empty() || !delivery.removed.empty()) postDeliveryNotice(!invitees.empty(), delivery.accountId);
    co_return;
  }
  if (!invitees.empty() && !draft.sendInvitations && !draft.editingId) {
    m.notice = Notice::make(
        Notice::Kind::info, quenvale::localized("Invitations not sent"),
        quenvale::localizedFormat(
            "\u201C%1$s\u201D is saved. To invite people, open the event, choose Edit and press Send.", {event.title}));
  }
}

// Returns true only when everything went through. False means an empty title, an error left in
// errorMessage, or a question about the scope that is still open.
asio::awaitable<bool> CalendarModel::saveEventDraft(EventDraft draft, std::optional<EditScope> scope) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const std::string title = trimmed(draft.title);
  if (title.empty()) co_return false;
  if (draft.kind == EventDraft::Kind::reminder) {
    try {
      if (!services_.calendar || !services_.calendar->requestReminderAccess())
        throw CalendarStore::CalendarError::noAccess();
      const std::string notes = trimmed(draft.notes);
      services_.calendar->addReminder(title, draft.hasDueDate ? std::optional(draft.start) : std::nullopt,
                                      draft.isAllDay, notes.empty() ? std::nullopt : std::optional(notes),
                                      draft.reminderListId);
    } catch (const std::exception& error) {
      m.errorMessage = errorText(error);
      co_return false;
    }
    co_await reloadVisibleEventsNow();
    co_return true;
  }
  // The first call parks the draft and stops before anything is written; a second call with the
  // chosen scope passes this test and saves.
  if (!scope && asksEditScope(draft)) {
    // The calendar window asks, as it does before deleting such an event; the answer saves.
    editScopeDraft = std::move(draft);
    co_return false;
  }
  const auto invitees = quenvale::OutgoingMessage::addresses(draft.invitees);
  const NewEvent event = newEvent(draft, invitees);
  Delivery delivery;
  try {
    // Two statements: GCC 12 miscompiles co_await inside a conditional expression.
    if (draft.editingId) {
      // A missing scope means that asksEditScope found nothing to ask, so the change applies to
      // the whole event.
      delivery = co_await updateEvent(*draft.editingId, event, scope.value_or(EditScope::all));
    } else {
      delivery = co_await saveEvent(event);
    }
  } catch (const std::exception& error) {
    m.errorMessage = errorText(error);
    co_return false;
  }
  // Kept apart from the save above: the event is already stored here, and a failed mail doesn't
  // undo it.
  try {
    co_await deliverInvitations(draft, event, std::move(delivery), invitees);
  } catch (const std::exception& error) {
    m.errorMessage = errorText(error);
    co_return false;
  }
  co_await reloadVisibleEventsNow();
  co_return true;
}

}  // namespace kestovar
