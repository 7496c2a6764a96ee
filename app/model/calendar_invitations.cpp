// Answering an invitation that arrived by mail, as the invitation bar of a message does: an
// accepted meeting goes into the user's calendar, the answer goes to the organiser as an iTIP
// REPLY (RFC 5546 3.2.3) and is remembered per invitation UID across launches.

#include "app/model/calendar_model.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::CalDAVService;
using quenvale::EmailAddress;
using quenvale::Instant;
using quenvale::Invitation;

namespace {

// loadInvitationAnswers reads this entry and replyToInvitation rewrites it, so another name would
// lose the answers already stored.
constexpr const char* answersKey = "invitationAnswers";

// The invitation's own text as a stored event: the iTIP method belongs to the message, not to a
// calendar (RFC 5546 1.4).
std::string withoutMethod(std::string ics) {
  // A match counts only at the start of a line; one inside a line, as in "X-METHOD:", is stepped
  // over by one character. After a removal the search goes on at the same position, because the
  // following line has moved there.
  for (std::size_t at = ics.find("METHOD:"); at != std::string::npos; at = ics.find("METHOD:", at)) {
    if (at != 0 && ics[at - 1] != '\n') {
      ++at;
      continue;
    }
    const std::size_t end = ics.find('\n', at);
    ics.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return ics;
}

}  // namespace

// An entry that is not text or matches no known raw value is left out, so one bad entry does not
// cost the others.
std::map<std::string, Invitation::Response> CalendarModel::loadInvitationAnswers(const Settings& settings) {
  std::map<std::string, Invitation::Response> answers;
  const auto stored = settings.dictionary(answersKey);
  if (!stored) return answers;
  for (const auto& [uid, value] : *stored) {
    const std::string* raw = value.asText();
    if (!raw) continue;
    // Exact raw values only: "accepted" is not an answer this application wrote.
    for (const auto response : Invitation::allResponses) {
      if (*raw == Invitation::rawValue(response)) answers[uid] = response;
    }
  }
  return answers;
}

// Looks up the UID in the store when access is granted, then searches the events around the
// meeting. There an equal title with a start less than 60 seconds away also counts, because
// replyToInvitation can add an event without passing on the UID. For a meeting at 10:00:00, one at
// 10:00:59 matches and one at 10:01:00 does not.
asio::awaitable<bool> CalendarModel::isInCalendar(Invitation invitation) {
  auto keep = shared_from_this();
  if (services_.calendar && calendarAccess.peek() == Access::granted &&
      services_.calendar->eventWithUID(invitation.uid))
    co_return true;
  const auto margin = std::chrono::seconds(60);
  const Instant from = invitation.start - margin;
  const Instant to = invitation.end + margin;
  const auto events = co_await loadEvents(from, to, std::nullopt);
  for (const auto& event : events) {
    if (event.externalId == invitation.uid) co_return true;
    const auto apart = event.start > invitation.start ? event.start - invitation.start : invitation.start - event.start;
    if (event.title.get() == invitation.summary && apart < margin) co_return true;
  }
  co_return false;
}

// The calendar comes first, then the mail, then the record of the answer. A calendar error is kept
// for the final text and does not stop the mail, while a mail error ends the call before the
// answer is recorded. An empty result means there is nothing to tell, or that the model went away
// during a wait.
asio::awaitable<std::optional<std::string>> CalendarModel::replyToInvitation(Invitation invitation, std::string ics,
                                                                             Invitation::Response response,
                                                                             std::int64_t accountId) {
  auto keep = shared_from_this();
  AppModel& m = model();
  const quenvale::Account* found = nullptr;
  for (const auto& account : m.accounts.peek()) {
    if (account.id == accountId) found = &account;
  }
  if (!invitation.organizer || !found) co_return quenvale::localized("The invitation has no organizer to answer.");
  // Copied before the first wait, because found points into the model's account list, which may
  // change while this coroutine is suspended.
  const quenvale::Account account = *found;
  const auto attendee = invitation.attendee(m.ownAddresses());
  const std::string address = attendee ? attendee->email : account.email;

  std::optional<std::string> calendarError;
  bool added = false;
  if (response != Invitation::Response::declined) {
    const bool present = co_await isInCalendar(invitation);
    if (model_.expired()) co_return std::nullopt;
    if (!present) {
      try {
        const auto calendarId = defaultCalendarId();
        if (calendarId && !CalDAVService::isCalDAV(*calendarId) && services_.calendar &&
            services_.calendar->backend()) {
          // The meeting's own text keeps its UID and repetition, so that the organiser's later
          // updates and cancellations find it.
          services_.calendar->backend()->create(*calendarId, withoutMethod(ics));
        } else {
          // Reached with no default calendar, a CalDAV one, or no store backend: the event is
          // built from the invitation's fields, with its description and the organiser's name or
          // address as notes, a blank line apart.
          std::vector<std::string> notes;
          if (invitation.description) notes.push_back(*invitation.description);
          notes.push_back(quenvale::localized("Invitation from ") +
                          invitation.organizer->name.value_or(invitation.organizer->email));
          std::string joined;
          for (const auto& part : notes) joined += (joined.empty() ? "" : "\n\n") + part;
          NewEvent event(invitation.summary, invitation.start, invitation.end, invitation.isAllDay, invitation.location,
                         joined, std::nullopt, std::nullopt, std::nullopt, std::nullopt, CalendarStore::Repeat::never);
          event.notifyAttendees = false;
          co_await saveEvent(std::move(event));
        }
        added = true;
      } catch (const std::exception& error) {
        calendarError = errorText(error);
      }
      if (model_.expired()) co_return std::nullopt;
      co_await reloadVisibleEventsNow();
    }
  }

  auto message = replyMessage(
      account, EmailAddress(invitation.organizer->name, invitation.organizer->email), invitation.summary, response,
      invitation.reply(response, EmailAddress(account.senderName(), address), Instant(model().clock().now())), address);
  std::optional<std::string> failure;
  try {
    co_await services_.send(std::move(message));
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  // An event added above stays; when the user answers again, isInCalendar can find it and so
  // prevent a second copy.
  if (failure) co_return quenvale::localized("The answer could not be sent: ") + *failure;
  if (model_.expired()) co_return std::nullopt;

  // An answer for the same UID replaces the earlier one. The whole map is written back as raw
  // values, the form loadInvitationAnswers accepts.
  auto answers = invitationAnswers.peek();
  answers[invitation.uid] = response;
  invitationAnswers = answers;
  SettingDictionary stored;
  for (const auto& [uid, answer] : answers) stored[uid] = SettingValue(Invitation::rawValue(answer));
  model().settings().set(answersKey, SettingValue(std::move(stored)));

  if (calendarError)
    co_return quenvale::localized("Answer sent, but the event couldn't be added to your calendar: ") + *calendarError;
  if (added) co_return quenvale::localized("Added to your calendar.");
  co_return std::nullopt;
}

}  // namespace kestovar
