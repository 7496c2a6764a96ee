#pragma once
// What the event views decide without a display: the details popover's time line and its parts,
// the event menu's items, participants, plain-text summary and series file name, the calendar
// picker's label and layout, and the invitation answer control's caption and emphasis.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/model_types.hpp"
#include "app/window/calendar/calendar_preferences.hpp"
#include "core/icalendar/calendar_store.hpp"

namespace kestovar {

// MARK: Event details

/// The details' time line: "Saturday, 15 March 2025 · All day"; "Monday, 3 March · 09:00 –
/// 10:00" within one day; both dates with their times across days.
std::string eventTimeText(const quenvale::CalendarStore::Event& event, const quenvale::Calendar& calendar,
                          CalendarText& text);
/// "Delete “Title”?" (the title as stored, empty included).
std::string deleteEventQuestion(const quenvale::CalendarStore::Event& event);
/// The title shown for an event: its own, or "New Event" when empty.
std::string shownEventTitle(const quenvale::CalendarStore::Event& event);
/// The related message's second line: the sender (name, else address) and its date.
std::string relatedMailLine(const std::string& sender, const std::string& date);
/// The short date of a related message: the time today, "Yesterday", the weekday within six
/// days back, else the numeric date.
std::string relativeDateText(quenvale::Instant date, quenvale::Instant now, const quenvale::Calendar& calendar,
                             CalendarText& text);
/// "Copy Link (host)" of a link of the notes (its whole address without a host).
std::string copyLinkTitle(const std::string& url);
/// The label of the link row: the host, else the whole address.
std::string linkRowLabel(const std::string& url);

// MARK: Event menu

struct EventMenuItems {
  bool calendar = false;  ///< the "Calendar" submenu (a writable calendar)
  bool answers = false;   ///< "Accept", "Maybe", "Decline" (an invitation to the user)
  bool deleteItem = false;
  bool cut = false;
  bool pasteEnabled = false;
  bool duplicate = false;
  bool occurrences = false;  ///< "Go to Next/Previous Occurrence"
  bool emailSeries = false;
  bool participants = false;  ///< "Email All Participants", "Message All Participants"
  bool operator==(const EventMenuItems&) const = default;
};
EventMenuItems eventMenuItems(const quenvale::CalendarStore::Event& event,
                              const std::vector<quenvale::CalendarStore::CalendarInfo>& writable,
                              const std::set<std::string>& ownAddresses, bool hasCopiedEvent);
/// The organiser and the attendees, the user's own addresses and repeats left out, case kept.
std::vector<std::string> eventParticipants(const quenvale::CalendarStore::Event& event,
                                           const std::set<std::string>& ownAddresses);
/// Title, time line, location and notes, the empty ones left out, one a line.
std::string eventPlainText(const quenvale::CalendarStore::Event& event, CalendarText& text);
/// "<title> (series).ics" ("/" as "-", blanks trimmed, "Event" when empty).
std::string seriesFileName(const std::string& title);
/// "sms:/open?addresses=a,b", each address percent-encoded (letters, digits, "-._~@" kept).
std::string participantsMessageLink(const std::vector<std::string>& participants);
/// The calendar submenu's row title: "✓ " before the event's own calendar.
std::string calendarRowTitle(const quenvale::CalendarStore::CalendarInfo& calendar, const std::string& eventCalendar);
/// Which answer toggle is on for the user's stored answer (exact status words).
bool answerToggleOn(const std::optional<std::string>& answer, const char* status);

// MARK: Calendar picker

struct CalendarMenuLabel {
  std::optional<quenvale::CalendarStore::CalendarInfo> calendar;  ///< none: "Choose a Calendar"
  std::optional<std::string> account;                             ///< shown dimmed when there are two accounts or more
};
CalendarMenuLabel calendarMenuLabel(const std::string& chosenId, const std::vector<CalendarGroup>& groups);
/// One group's calendars stand in the menu directly; otherwise one submenu per group.
bool calendarMenuIsFlat(const std::vector<CalendarGroup>& groups);

// MARK: Invitation answer

struct InvitationAnswerLook {
  std::string caption;                  ///< "Going?" or "Your answer"
  std::optional<std::string> emphasis;  ///< the status word whose button is prominent
  bool operator==(const InvitationAnswerLook&) const = default;
};
InvitationAnswerLook invitationAnswerLook(const std::optional<std::string>& answer);

}  // namespace kestovar
