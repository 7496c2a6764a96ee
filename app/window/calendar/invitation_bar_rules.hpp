#pragma once
// What the invitation bar inside a message shows: for an invitation, its date tile, title, date
// line, place and organiser, and the control its method and the remembered answer call for; for
// an ordinary message that proposes a meeting date, the event it offers to add.

#include <optional>
#include <string>

#include "app/window/calendar/calendar_preferences.hpp"
#include "core/icalendar/calendar_store.hpp"
#include "core/icalendar/invitation.hpp"
#include "core/model/message.hpp"

namespace kestovar {

/// The tile of a date: the abbreviated month in capitals over the day of the month.
struct DateTile {
  std::string month;
  std::string day;
  bool crossedOut = false;
  bool operator==(const DateTile&) const = default;
};
DateTile dateTile(quenvale::Instant date, bool crossedOut, CalendarText& text);

struct InvitationRowLook {
  enum class Control {
    cancelled,    ///< "Cancelled" in red
    answered,     ///< the remembered answer of a request
    working,      ///< an answer is being sent
    buttons,      ///< Accept, Maybe, Decline
    replyAnswer,  ///< an attendee's answer in a reply
    none,
  };
  DateTile tile;
  std::string title;
  std::string dateLine;
  std::optional<std::string> location;
  std::optional<std::string> organizer;  ///< "Organizer: …"
  Control control = Control::none;
  std::string answerText;  ///< answered, replyAnswer
  bool answerDeclined = false;
};
/// `remembered`: the answer kept for the invitation's UID; `working`: an answer runs now;
/// `senderName`: the message's sender name, for a reply whose attendee has none.
InvitationRowLook invitationRowLook(const quenvale::Invitation& invitation,
                                    std::optional<quenvale::Invitation::Response> remembered, bool working,
                                    const std::optional<std::string>& senderName, const quenvale::Calendar& calendar,
                                    CalendarText& text);

/// An attendee's answer in a reply ("Ana accepted"), and whether it declines; none when the
/// first attendee with a status has no answer of the three.
std::optional<std::pair<std::string, bool>> attendeeAnswer(const quenvale::Invitation& invitation,
                                                           const std::optional<std::string>& senderName);

/// The event an ordinary message offers at a date it proposes, and how the offer reads.
struct MeetingOffer {
  quenvale::CalendarStore::NewEvent event;
  DateTile tile;
  std::string title;     ///< the event's title, or "Event"
  std::string dateLine;  ///< weekday, day, month · start – end
  std::string fromLine;  ///< "From " and the sender
};
MeetingOffer meetingOffer(const quenvale::Message& message, quenvale::Instant date, const quenvale::Calendar& calendar,
                          CalendarText& text);

/// "All day", or the start and end times, after the wide date and " · ".
std::string invitationDateLine(quenvale::Instant start, quenvale::Instant end, bool isAllDay, CalendarText& text);

}  // namespace kestovar
