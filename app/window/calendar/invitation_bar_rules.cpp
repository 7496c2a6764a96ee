/*
 * Turns an invitation, or a message that proposes a date, into the strings and flags of a row,
 * without touching a widget or keeping state between calls. invitationRowLook and meetingOffer do
 * the assembling; both take the tile from dateTile and the date text from invitationDateLine, so
 * the two kinds of row read alike. For a reply, attendeeAnswer also decides whether the row gets a
 * control at all.
 */
#include "app/window/calendar/invitation_bar_rules.hpp"

#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"
#include "core/text/content_hash.hpp"

namespace kestovar {

using quenvale::Instant;
using quenvale::Invitation;
using quenvale::localized;
using quenvale::localizedFormat;

DateTile dateTile(Instant date, bool crossedOut, CalendarText& text) {
  return {quenvale::unicode::uppercased(text.skeleton(date, "MMM")), text.skeleton(date, "d"), crossedOut};
}

// The date comes from the start alone. The end adds just its time, and an all-day event returns
// before the end is read.
std::string invitationDateLine(Instant start, Instant end, bool isAllDay, CalendarText& text) {
  std::string line = text.skeleton(start, "MMMMEEEEd") + " \u00B7 ";
  if (isAllDay) return line + localized("All day");
  return line + text.time(start, DateStyle::omitted, TimeStyle::shortened) + " \u2013 " +
         text.time(end, DateStyle::omitted, TimeStyle::shortened);
}

std::optional<std::pair<std::string, bool>> attendeeAnswer(const Invitation& invitation,
                                                           const std::optional<std::string>& senderName) {
  const Invitation::Person* answering = nullptr;
  for (const auto& attendee : invitation.attendees) {
    // The search stops at the first status present, whatever it says: with NEEDS-ACTION first and
    // ACCEPTED second, the result is empty.
    if (attendee.status) {
      answering = &attendee;
      break;
    }
  }
  if (!answering) return std::nullopt;
  // Upper case lets "accepted" or "Accepted" match the literals below.
  const std::string status = quenvale::unicode::uppercased(*answering->status);
  // An empty name counts as missing: the sender's name stands in next, the attendee's address
  // last.
  const std::string person = answering->name && !answering->name->empty() ? *answering->name
                             : senderName && !senderName->empty()         ? *senderName
                                                                          : answering->email;
  if (status == "ACCEPTED") return std::pair(localizedFormat("%1$s accepted", {person}), false);
  if (status == "TENTATIVE") return std::pair(localizedFormat("%1$s might attend", {person}), false);
  if (status == "DECLINED") return std::pair(localizedFormat("%1$s declined", {person}), true);
  return std::nullopt;
}

// The control starts as none and the switch changes it only where the method calls for one.
// Publish, other and a reply without a usable answer therefore keep their tile, title and date but
// get no control.
InvitationRowLook invitationRowLook(const Invitation& invitation, std::optional<Invitation::Response> remembered,
                                    bool working, const std::optional<std::string>& senderName,
                                    const quenvale::Calendar&, CalendarText& text) {
  using Control = InvitationRowLook::Control;
  const bool cancel = invitation.method == Invitation::Method::cancel;
  InvitationRowLook look;
  look.tile = dateTile(invitation.start, cancel, text);
  look.title = invitation.summary.empty() ? localized("Invitation") : invitation.summary;
  look.dateLine = invitationDateLine(invitation.start, invitation.end, invitation.isAllDay, text);
  // An empty location is left out like a missing one, so a value that is present holds text.
  if (invitation.location && !invitation.location->empty()) look.location = invitation.location;
  if (const auto& organizer = invitation.organizer) {
    const std::string who = organizer->name && !organizer->name->empty() ? *organizer->name : organizer->email;
    look.organizer = localizedFormat("Organizer: %1$s", {who});
  }
  switch (invitation.method) {
    case Invitation::Method::cancel:
      look.control = Control::cancelled;
      break;
    case Invitation::Method::request:
      // A remembered answer wins over one being sent: with both given, the row shows the answer.
      // The buttons need both to be absent.
      if (remembered) {
        look.control = Control::answered;
        look.answerDeclined = *remembered == Invitation::Response::declined;
        look.answerText = localized(*remembered == Invitation::Response::accepted    ? "Accepted"
                                    : *remembered == Invitation::Response::tentative ? "Maybe"
                                                                                     : "Declined");
      } else {
        look.control = working ? Control::working : Control::buttons;
      }
      break;
    case Invitation::Method::reply:
      if (auto answer = attendeeAnswer(invitation, senderName)) {
        look.control = Control::replyAnswer;
        look.answerText = answer->first;
        look.answerDeclined = answer->second;
      }
      break;
    case Invitation::Method::publish:
    case Invitation::Method::other:
      break;
  }
  return look;
}

MeetingOffer meetingOffer(const quenvale::Message& message, Instant date, const quenvale::Calendar&,
                          CalendarText& text) {
  const std::string sender = message.fromName && !message.fromName->empty() ? *message.fromName : message.fromAddress;
  // Only a start is known, so the event gets a fixed length of 3600 seconds: a proposal for 14:00
  // runs to 15:00.
  const Instant end = date + std::chrono::duration<double>(3600.0);
  MeetingOffer offer;
  // The arguments go by position, and several neighbours are empty optionals, so a shifted one may
  // still compile. The title is the normalized subject; the "From" text keeps the subject as the
  // message has it.
  offer.event = quenvale::CalendarStore::NewEvent(
      quenvale::Threading::normalizedSubject(message.subject), date, end, false, std::nullopt,
      localizedFormat("From %1$s: %2$s", {sender, message.subject}), std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, quenvale::CalendarStore::Repeat::never);
  offer.tile = dateTile(date, false, text);
  // The fallback goes into the shown title only; event.title stays empty in that case.
  offer.title = offer.event.title.empty() ? localized("Event") : offer.event.title;
  offer.dateLine = invitationDateLine(date, end, false, text);
  offer.fromLine = localizedFormat("From %1$s", {sender});
  return offer;
}

}  // namespace kestovar
