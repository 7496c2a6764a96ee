/*
 * Turns events, calendars, addresses and links into the strings and flags the event views show,
 * keeping no state between calls. Dates are formatted through the text object passed in, and
 * labels go through the localization helpers. The menu's flags and its participant links both rest
 * on the same participant list, so the mailing rows appear just when somebody besides the user is
 * left to write to.
 */
#include "app/window/calendar/event_menu_rules.hpp"

#include <algorithm>

#include "app/window/calendar/event_form.hpp"
#include "app/window/calendar/event_links.hpp"
#include "core/accounts/url_text.hpp"
#include "core/caldav_client/calendar_service.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/localized_format.hpp"

namespace kestovar {

using quenvale::CalendarStore;
using quenvale::Instant;
using quenvale::localized;
using quenvale::localizedFormat;

// MARK: Event details

std::string eventTimeText(const CalendarStore::Event& event, const quenvale::Calendar& calendar, CalendarText& text) {
  const std::string dot = " \u00B7 ", dash = " \u2013 ";
  // All-day events are settled first, from the start date alone, so the end is never compared or
  // shown for them.
  if (event.isAllDay) return text.skeleton(event.start, "yMMMMEEEEd") + dot + localized("All day");
  if (calendar.isSameDay(event.start, event.end))
    return text.skeleton(event.start, "MMMMEEEEd") + dot +
           text.time(event.start, DateStyle::omitted, TimeStyle::shortened) + dash +
           text.time(event.end, DateStyle::omitted, TimeStyle::shortened);
  // Reached when start and end fall on different days: 23:30 to 00:30 shows both dates, though it
  // lasts one hour.
  return text.time(event.start, DateStyle::abbreviated, TimeStyle::shortened) + dash +
         text.time(event.end, DateStyle::abbreviated, TimeStyle::shortened);
}

std::string deleteEventQuestion(const CalendarStore::Event& event) {
  return localizedFormat("Delete \u201C%1$s\u201D?", {event.title.get()});
}

std::string shownEventTitle(const CalendarStore::Event& event) {
  return event.title.get().empty() ? localized("New Event") : event.title.get();
}

std::string relatedMailLine(const std::string& sender, const std::string& date) {
  return localizedFormat("%1$s \u00B7 %2$s", {sender, date});
}

std::string relativeDateText(Instant date, Instant now, const quenvale::Calendar& calendar, CalendarText& text) {
  // Positive for past dates. Six days back still gives a weekday name; seven would repeat today's
  // weekday, so it gets the numeric date, as does a date in the future (a negative count).
  const std::int64_t days = calendar.daysBetween(date, now);
  if (days == 0) return text.time(date, DateStyle::omitted, TimeStyle::shortened);
  if (days == 1) return localized("Yesterday");
  if (days > 1 && days <= 6) return text.skeleton(date, "EEEE");
  return text.time(date, DateStyle::numeric, TimeStyle::omitted);
}

std::string copyLinkTitle(const std::string& url) {
  return localizedFormat("Copy Link (%1$s)", {linkHost(url).value_or(url)});
}

std::string linkRowLabel(const std::string& url) { return linkHost(url).value_or(url); }

// MARK: Event menu

std::vector<std::string> eventParticipants(const CalendarStore::Event& event,
                                           const std::set<std::string>& ownAddresses) {
  // The organizer goes in first, so when the same address is also an attendee, the organizer's
  // spelling is the one kept.
  std::vector<std::string> all;
  if (const auto& organizer = event.organizerEmail.get()) all.push_back(*organizer);
  for (const auto& address : event.attendeeEmails.get()) all.push_back(address);
  std::vector<std::string> taken;
  std::set<std::string> seen;
  for (const auto& address : all) {
    // Comparison uses the lower-cased form, so `ownAddresses` must hold lower-case entries. "Ann@"
    // and "ann@" forms of one address count as a repeat, and the first is returned as written.
    const std::string key = quenvale::unicode::lowercased(address);
    if (ownAddresses.contains(key) || !seen.insert(key).second) continue;
    taken.push_back(address);
  }
  return taken;
}

EventMenuItems eventMenuItems(const CalendarStore::Event& event,
                              const std::vector<CalendarStore::CalendarInfo>& writable,
                              const std::set<std::string>& ownAddresses, bool hasCopiedEvent) {
  // An event can be edited when its calendar is among the writable ones; an empty list makes this
  // false.
  const bool canEdit = std::any_of(writable.begin(), writable.end(),
                                   [&](const CalendarStore::CalendarInfo& c) { return c.id == event.calendarId; });
  EventMenuItems items;
  items.calendar = canEdit;
  items.answers = event.isInvitation(ownAddresses);
  items.deleteItem = canEdit;
  // Cut is withheld from repeating events, while Delete stays because it can ask which part of the
  // series is meant.
  items.cut = canEdit && !event.isRecurring;
  // Paste needs some writable calendar, not necessarily the one this event is in.
  items.pasteEnabled = hasCopiedEvent && !writable.empty();
  items.duplicate = canEdit;
  items.occurrences = event.isRecurring;
  // The series file is made from the CalDAV service's text, so a repeating event from another
  // source gets no such row.
  items.emailSeries = event.isRecurring && quenvale::CalDAVService::isCalDAV(event.id);
  items.participants = !eventParticipants(event, ownAddresses).empty();
  return items;
}

std::string eventPlainText(const CalendarStore::Event& event, CalendarText& text) {
  std::vector<std::string> lines;
  lines.push_back(event.title.get());
  if (event.isAllDay) {
    lines.push_back(text.time(event.start, DateStyle::complete, TimeStyle::omitted));
  } else {
    // The date stands only before the start time; the end adds just its time.
    lines.push_back(text.time(event.start, DateStyle::complete, TimeStyle::shortened) + " \u2013 " +
                    text.time(event.end, DateStyle::omitted, TimeStyle::shortened));
  }
  lines.push_back(event.location.get().value_or(""));
  lines.push_back(event.notes.get().value_or(""));
  std::string joined;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    // The break goes before a line and only once there is text, so an empty title or missing
    // location leaves no blank line at either end.
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

std::string seriesFileName(const std::string& title) {
  std::string name = title;
  // A slash would be read as a folder separator in the path. "Q1/Q2" becomes "Q1-Q2 (series).ics".
  std::replace(name.begin(), name.end(), '/', '-');
  name = trimmedBlanks(name);
  // Tested after trimming, so a title of blanks alone also becomes "Event (series).ics".
  if (name.empty()) name = "Event";
  return name + " (series).ics";
}

std::string participantsMessageLink(const std::vector<std::string>& participants) {
  // The addresses come from invitations: each is percent-encoded whole (only the unreserved
  // characters of RFC 3986 and "@" stay), so that no ",", "&", "?", "#", "+" or "%" inside one can
  // add a recipient, start another query item or cut the link.
  std::string link = "sms:/open?addresses=";
  // Only the commas added here separate recipients. For participants "a&b" and "c" the link ends
  // in "a%26b,c".
  for (std::size_t i = 0; i < participants.size(); ++i) {
    if (i) link += ',';
    link += quenvale::urltext::percentEncoded(participants[i], "-._~@");
  }
  return link;
}

std::string calendarRowTitle(const CalendarStore::CalendarInfo& calendar, const std::string& eventCalendar) {
  return calendar.id == eventCalendar ? "\u2713 " + calendar.title : calendar.title;
}

bool answerToggleOn(const std::optional<std::string>& answer, const char* status) {
  // Without a stored answer the result is false for any status; otherwise the words must match
  // exactly, case included.
  return answer && *answer == status;
}

// MARK: Calendar picker

CalendarMenuLabel calendarMenuLabel(const std::string& chosenId, const std::vector<CalendarGroup>& groups) {
  // The label stays empty when the chosen id is unknown or its calendar is read-only. The account
  // title is added only from two groups up, counting groups without a writable calendar too.
  CalendarMenuLabel label;
  for (const auto& group : groups) {
    for (const auto& calendar : group.calendars) {
      if (calendar.id != chosenId || !calendar.isWritable) continue;
      label.calendar = calendar;
      if (groups.size() >= 2) label.account = group.title;
      return label;
    }
  }
  return label;
}

// An empty list isn't flat either.
bool calendarMenuIsFlat(const std::vector<CalendarGroup>& groups) { return groups.size() == 1; }

// MARK: Invitation answer

InvitationAnswerLook invitationAnswerLook(const std::optional<std::string>& answer) {
  // Caption and emphasis are decided separately. No answer or "NEEDS-ACTION" gives "Going?" with
  // no prominent button, "ACCEPTED" gives "Your answer" with its button prominent, and another
  // word such as "DELEGATED" gives "Your answer" with none.
  InvitationAnswerLook look;
  look.caption = localized(answer && *answer != "NEEDS-ACTION" ? "Your answer" : "Going?");
  if (answer && (*answer == "ACCEPTED" || *answer == "TENTATIVE" || *answer == "DECLINED")) look.emphasis = *answer;
  return look;
}

}  // namespace kestovar
