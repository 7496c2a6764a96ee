// Invitations, the messages built from them, answers in stored events and the block split.

#include <gtest/gtest.h>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/invitation.hpp"
#include "core/icalendar/tests/test_support.hpp"

namespace quenvale {
namespace {

using CO = CalendarObject;
using namespace icaltest;

// Follows an invitation from received text to the messages sent about it. Invitation::parse reads
// the first event, reply answers it, request builds a message from plain values and message builds
// one from stored text. The CalendarObject helpers under these are checked on their own: the split
// into blocks, the style of the start, the original start of an override and the user's answer.
// physicalLines splits at CRLF without unfolding, so it shows the lines as written; the text must
// end in CRLF, which adds no empty last element.
std::vector<std::string> physicalLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST(InvitationRead, DefaultsAndMethods) {
  auto invitation = Invitation::parse(
      "BEGIN:VCALENDAR\nMETHOD:CANCEL\nBEGIN:VEVENT\nUID:u\nDTSTART:20250602T090000Z\nEND:VEVENT\nEND:VCALENDAR\n",
      calendarIn("UTC"));
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->method, Invitation::Method::cancel);
  // Missing SEQUENCE and SUMMARY have plain defaults, while a missing organizer stays absent.
  EXPECT_EQ(invitation->sequence, 0);
  EXPECT_EQ(invitation->summary, "");
  // With neither DTEND nor DURATION, a timed event lasts one hour.
  EXPECT_EQ(invitation->end, utcAt(2025, 6, 2, 10));
  EXPECT_FALSE(invitation->organizer);
  EXPECT_TRUE(invitation->attendees.empty());

  struct Case {
    const char* text;
    Invitation::Method method;
    bool allDay;
    Instant end;
  };
  // The method is read in either case, a missing one counts as a request and an unlisted one such
  // as COUNTER as other. The unreadable DTEND gives way to DURATION, so 09:00 ends at 09:30. A
  // negative DURATION is ignored and the all-day default of one day applies. 30 March 2025 has
  // only 23 hours in Berlin, so that day must end at local midnight; adding 24 hours would give
  // 01:00.
  const Case cases[] = {
      {"METHOD:request\nBEGIN:VEVENT\nUID:u\nDTSTART;VALUE=DATE:20250330\n", Invitation::Method::request, true,
       localAt("Europe/Berlin", 2025, 3, 31)},
      {"METHOD:COUNTER\nBEGIN:VEVENT\nUID:u\nDTSTART;VALUE=DATE-TIME:20250330T090000\nDTEND:x\nDURATION:PT30M\n",
       Invitation::Method::other, false, localAt("Europe/Berlin", 2025, 3, 30, 9, 30)},
      {"BEGIN:VEVENT\nUID:u\nDTSTART;VALUE=date:20250330\nDURATION:-PT30M\n", Invitation::Method::request, true,
       localAt("Europe/Berlin", 2025, 3, 31)},
  };
  for (const Case& c : cases) {
    // The rows name no zone, so the calendar passed in decides which instant they mean.
    auto read = Invitation::parse(std::string(c.text) + "END:VEVENT\n", calendarIn("Europe/Berlin"));
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->method, c.method) << c.text;
    EXPECT_EQ(read->isAllDay, c.allDay) << c.text;
    EXPECT_EQ(read->end, c.end) << c.text;
  }
  EXPECT_FALSE(Invitation::parse("END:VEVENT\nBEGIN:VEVENT\nUID:u\nDTSTART:20250101\nEND:VEVENT\n", calendarIn("UTC")));
  EXPECT_FALSE(Invitation::parse("BEGIN:VEVENT\nDTSTART:20250101\nEND:VEVENT\n", calendarIn("UTC")));
  // An unreadable start leaves no invitation at all, unlike the unreadable DTEND above, which has
  // a fallback.
  EXPECT_FALSE(Invitation::parse("BEGIN:VEVENT\nUID:u\nDTSTART:garbage\nEND:VEVENT\n", calendarIn("UTC")));
}

TEST(InvitationRead, PeopleTextsAndTheFirstEvent) {
  const std::string text =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:master\nDTSTART:20250602T090000Z\n"
      "SUMMARY:a\\, b\\nc \\\\n\nLOCATION:\nORGANIZER;CN=Boss:mailto:boss@x\n"
      "ATTENDEE;CN=\"Doe, Jane\";PARTSTAT=TENTATIVE:MAILTO:Jane.Doe@Example.COM\nATTENDEE:mailto:jane.doe@example.com\n"
      "BEGIN:VALARM\nACTION:EMAIL\nDESCRIPTION:Reminder text\nATTENDEE:mailto:alarm@x\nEND:VALARM\n"
      "END:VEVENT\nBEGIN:VEVENT\nUID:override\nRECURRENCE-ID:20250609T090000Z\nDTSTART:20250609T100000Z\n"
      "END:VEVENT\nEND:VCALENDAR\n";
  auto invitation = Invitation::parse(text, calendarIn("UTC"));
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->uid, "master");
  // Escapes are undone in one pass from the left. The tail is an escaped backslash followed by the
  // letter n; replacing line-break escapes first would turn it into a real line break.
  EXPECT_EQ(invitation->summary, "a, b\nc \\n");
  // A LOCATION line without a value counts as no location.
  EXPECT_EQ(invitation->location, std::nullopt);
  // An alarm's description and e-mail recipient are not the meeting's.
  EXPECT_EQ(invitation->description, std::nullopt);
  // The same address in different case is kept twice, and the alarm's recipient is not counted.
  ASSERT_EQ(invitation->attendees.size(), 2u);
  // The comma inside the quoted name does not end it. The mailto prefix is removed in either case,
  // but the address keeps its spelling.
  EXPECT_EQ(invitation->attendees[0], (Invitation::Person{"Doe, Jane", "Jane.Doe@Example.COM", "TENTATIVE"}));
  // Both entries match this address; the first wins, and with it the TENTATIVE answer.
  EXPECT_EQ(invitation->attendee({"jane.doe@example.com"}), invitation->attendees[0]);
  // Only the stored side is lower-cased, so callers must pass lower-case addresses.
  EXPECT_EQ(invitation->attendee({"Jane.Doe@Example.COM"}), std::nullopt);
  // The organizer is not found among the attendees.
  EXPECT_EQ(invitation->attendee({"boss@x"}), std::nullopt);

  // When the override comes first, it is the one read.
  auto overrideFirst = Invitation::parse(
      "BEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20250609T090000Z\nDTSTART:20250609T100000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:m\nDTSTART:20250602T090000Z\nEND:VEVENT\n",
      calendarIn("UTC"));
  // Position in the text decides, not whether the event is the main one.
  EXPECT_EQ(overrideFirst->uid, "o");
}

TEST(InvitationMessages, ReplyAndRequest) {
  auto invitation = *Invitation::parse(
      "BEGIN:VEVENT\nUID:u1\nSEQUENCE:2\nDTSTART;VALUE=DATE:20250602\nDTEND;VALUE=DATE:20250603\nSUMMARY:Offsite\n"
      "ORGANIZER;CN=Boss:mailto:boss@x\nATTENDEE:mailto:me@x\nEND:VEVENT\n",
      calendarIn("UTC"));
  // A reply carries the one person answering, with the event's UID, SEQUENCE and date form
  // unchanged, so the organizer can match it. The name contains a comma and is therefore quoted.
  // The lines are short enough not to be folded, so they can be compared as written.
  EXPECT_EQ(physicalLines(invitation.reply(Invitation::Response::tentative,
                                           EmailAddress(std::string("Me, Myself"), "me@x"), utcAt(2025, 5, 1, 8))),
            (std::vector<std::string>{
                "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Brennacott Works//Pelwyn//EN", "METHOD:REPLY",
                "BEGIN:VEVENT", "UID:u1", "SEQUENCE:2", "DTSTAMP:20250501T080000Z", "DTSTART;VALUE=DATE:20250602",
                "DTEND;VALUE=DATE:20250603", "SUMMARY:Offsite", "ORGANIZER;CN=Boss:mailto:boss@x",
                "ATTENDEE;CN=\"Me, Myself\";PARTSTAT=TENTATIVE:mailto:me@x", "END:VEVENT", "END:VCALENDAR"}));

  // The end given is an hour before the start and is raised to it, so DTEND equals DTSTART. The
  // empty last element comes from the final line end, which unfoldedLines keeps and physicalLines
  // does not.
  const auto request = CO::unfoldedLines(
      Invitation::request("r1", 0, "", utcAt(2025, 6, 2, 9), utcAt(2025, 6, 2, 8), false, std::string(), std::nullopt,
                          EmailAddress(std::nullopt, "me@x"), {EmailAddress(std::string("Ann"), "ann@x")},
                          utcAt(2025, 5, 1), calendarIn("UTC")));
  EXPECT_EQ(request, (std::vector<std::string>{
                         "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Brennacott Works//Pelwyn//EN", "METHOD:REQUEST",
                         "BEGIN:VEVENT", "UID:r1", "SEQUENCE:0", "DTSTAMP:20250501T000000Z", "DTSTART:20250602T090000Z",
                         "DTEND:20250602T090000Z", "SUMMARY:", "ORGANIZER:mailto:me@x",
                         "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:ann@x",
                         "END:VEVENT", "END:VCALENDAR", ""}));
}

// Daily at 09:00 in Berlin from 2 June, with 3 June removed and 5 June moved to 11:00. It has no
// ORGANIZER, a METHOD of its own, a SCHEDULE-STATUS on the attendee and two alarms in a row; the
// messages below must add, replace or drop these.
const char* kStoredSeries =
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//App//EN\nMETHOD:publish\nBEGIN:VEVENT\nUID:s1\nSEQUENCE:3\n"
    "DTSTAMP:20250101T000000Z\nDTSTART;TZID=Europe/Berlin:20250602T090000\nDTEND;TZID=Europe/Berlin:20250602T100000\n"
    "RRULE:FREQ=DAILY\nEXDATE;TZID=Europe/Berlin:20250603T090000\nSUMMARY:Standup\n"
    "ATTENDEE;SCHEDULE-STATUS=2.0;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@x\nX-CUSTOM:keep me\n"
    "BEGIN:VALARM\nTRIGGER:-PT5M\nACTION:DISPLAY\nDESCRIPTION:x\nEND:VALARM\nBEGIN:VALARM\nTRIGGER:-PT1M\n"
    "ACTION:DISPLAY\nDESCRIPTION:y\nEND:VALARM\nEND:VEVENT\nBEGIN:VEVENT\nUID:s1\n"
    "RECURRENCE-ID;TZID=Europe/Berlin:20250605T090000\nDTSTART;TZID=Europe/Berlin:20250605T110000\n"
    "DTEND;TZID=Europe/Berlin:20250605T120000\nSUMMARY:Standup (late)\nEND:VEVENT\nEND:VCALENDAR\n";

TEST(InvitationMessages, FromStoredText) {
  const Calendar calendar = calendarIn("UTC");
  // No attendee list is passed, so the stored attendees stay. The organizer is passed because the
  // stored text has none.
  auto request = Invitation::message(kStoredSeries, Invitation::Method::request, std::nullopt,
                                     EmailAddress(std::string("Me"), "me@x"), Invitation::CancelKind::event(),
                                     utcAt(2025, 5, 1), calendar);
  ASSERT_TRUE(request);
  auto lines = CO::unfoldedLines(*request);
  // The new METHOD comes right after the opening line, and the stored "publish" is gone; a message
  // has only one method.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"BEGIN:VCALENDAR", "METHOD:REQUEST", "VERSION:2.0", "PRODID:-//Other//App//EN",
                                      "BEGIN:VEVENT"}));
  EXPECT_EQ(lines[5], "UID:s1");
  // A request sends the stored number as it is; only the cancellation of the whole event below
  // raises it.
  EXPECT_EQ(lines[6], "SEQUENCE:3");
  EXPECT_EQ(lines[7], "DTSTAMP:20250501T000000Z");
  EXPECT_EQ(lines[8], "ORGANIZER;CN=Me:mailto:me@x");
  // SCHEDULE-STATUS is dropped from the attendee, while unknown properties such as X-CUSTOM are
  // passed on.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@x"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-CUSTOM:keep me"), lines.end());
  // Alarms are the sender's own; both must go, not just the first.
  EXPECT_EQ(request->find("VALARM"), std::string::npos);
  EXPECT_NE(request->find("Standup (late)"), std::string::npos);  // overrides go with a request

  auto cancel = Invitation::message(kStoredSeries, Invitation::Method::cancel, std::nullopt, std::nullopt,
                                    Invitation::CancelKind::event(), utcAt(2025, 5, 1), calendar);
  lines = CO::unfoldedLines(*cancel);
  // Raised from 3 to 4, so that receivers take the cancellation as newer than the event they hold.
  EXPECT_EQ(lines[6], "SEQUENCE:4");
  EXPECT_EQ(lines[8], "STATUS:CANCELLED");
  // Cancelling the main event covers the whole series, so the override is left out.
  EXPECT_EQ(cancel->find("Standup (late)"), std::string::npos);

  // Takes only these people off the meeting, which goes on for the others. So the sequence stays
  // at 3, no STATUS is written, and Ann, who remains, is not named.
  cancel = Invitation::message(
      kStoredSeries, Invitation::Method::cancel,
      std::vector<EmailAddress>{EmailAddress(std::nullopt, "gone@x"), EmailAddress(std::string("Also"), "also@x")},
      std::nullopt, Invitation::CancelKind::attendees(), utcAt(2025, 5, 1), calendar);
  lines = CO::unfoldedLines(*cancel);
  EXPECT_EQ(lines[6], "SEQUENCE:3");
  EXPECT_EQ(cancel->find("STATUS"), std::string::npos);
  EXPECT_EQ(cancel->find("ann@x"), std::string::npos);
  // A person without a name gets no CN parameter.
  EXPECT_NE(cancel->find("ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:gone@x\r\nATTENDEE;CN=Also;"),
            std::string::npos);

  cancel = Invitation::message(kStoredSeries, Invitation::Method::cancel, std::nullopt, std::nullopt,
                               Invitation::CancelKind::occurrence(localAt("Europe/Berlin", 2025, 6, 10, 9), true),
                               utcAt(2025, 5, 1), calendar);
  lines = CO::unfoldedLines(*cancel);
  // The true flag adds RANGE, which extends the cancellation from 10 June to everything after it.
  EXPECT_EQ(lines[9], "RECURRENCE-ID;TZID=Europe/Berlin;RANGE=THISANDFUTURE:20250610T090000");
  // The start becomes that of the occurrence, 10 June, not the series start of 2 June.
  EXPECT_EQ(lines[10], "DTSTART;TZID=Europe/Berlin:20250610T090000");
  // The stored DTEND belongs to 2 June and would lie before the new start. RRULE and EXDATE
  // describe the series, not one occurrence of it.
  for (const char* gone : {"RRULE", "EXDATE", "DTEND"}) EXPECT_EQ(cancel->find(gone), std::string::npos) << gone;

  // Without a main event there is nothing to build a message from.
  EXPECT_FALSE(
      Invitation::message("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20250101T000000Z\n"
                          "DTSTART:20250101T000000Z\nEND:VEVENT\nEND:VCALENDAR\n",
                          Invitation::Method::cancel, std::nullopt, std::nullopt, Invitation::CancelKind::event(),
                          utcAt(2025, 5, 1), calendar));
}

TEST(StoredText, BlocksStylesAndHelpers) {
  // Blank lines are skipped, and the last event, which is never closed, is dropped. That leaves
  // the opening line, two events and the closing line.
  const auto blocks = CO::blocks(
      "BEGIN:VCALENDAR\n\nBEGIN:VEVENT\nUID:a\nBEGIN:VALARM\nRECURRENCE-ID:x\nEND:VALARM\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:b\nRECURRENCE-ID:20250101T000000Z\nEND:VEVENT\nEND:VCALENDAR\nBEGIN:VEVENT\nUID:open\n");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(std::get<CO::OtherLine>(blocks[0]).line, "BEGIN:VCALENDAR");
  // The block includes its own BEGIN and END and the nested alarm's three lines.
  EXPECT_EQ(std::get<CO::EventBlock>(blocks[1]).lines.size(), 6u);
  // A RECURRENCE-ID inside an alarm does not make the event an override; only one at the event's
  // own level does.
  EXPECT_FALSE(std::get<CO::EventBlock>(blocks[1]).isOverride);
  EXPECT_TRUE(std::get<CO::EventBlock>(blocks[2]).isOverride);
  EXPECT_EQ(std::get<CO::OtherLine>(blocks[3]).line, "END:VCALENDAR");

  // The override comes first and is in UTC, yet the style is that of the main event.
  const auto style = CO::startStyle(
      "BEGIN:VEVENT\nRECURRENCE-ID:20250101T000000Z\nDTSTART:20250101T000000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nDTSTART;TZID=Europe/Berlin:20250101T090000\nDURATION:PT1H\nEND:VEVENT\n",
      calendarIn("UTC"));
  ASSERT_TRUE(style);
  EXPECT_EQ(style->first.kind, CO::DateStyle::Kind::zone("Europe/Berlin"));
  // True here, where the main event stores its length as DURATION.
  EXPECT_TRUE(style->second);
  EXPECT_FALSE(CO::startStyle("BEGIN:VEVENT\nDTSTART:20250101T000000Z\n", calendarIn("UTC")));

  EXPECT_EQ(CO::seriesMarker("BEGIN:VEVENT\nX-PELWYN-SERIES:https://api.example/series/1\nEND:VEVENT\n"),
            "https://api.example/series/1");
  EXPECT_FALSE(CO::seriesMarker("x-pelwyn-series:https://api.example/series/1\n"));
  // The override is shown at 11:00, but its RECURRENCE-ID says 09:00. The original time is what
  // identifies the occurrence in the series.
  EXPECT_EQ(CO::originalStart(kStoredSeries, localAt("Europe/Berlin", 2025, 6, 5, 11), calendarIn("UTC")),
            localAt("Europe/Berlin", 2025, 6, 5, 9));
  // A start that belongs to no override comes back unchanged.
  EXPECT_EQ(CO::originalStart(kStoredSeries, utcAt(2025, 1, 1), calendarIn("UTC")), utcAt(2025, 1, 1));

  EXPECT_EQ(CO::EditError(CO::EditError::Kind::uncountableRule).errorDescription(),
            "Pelwyn can't shorten this repeating event exactly. Delete only this event, or change it in the app it was "
            "made in.");
}

TEST(StoredText, SettingTheUsersAnswer) {
  // The user appears three times as attendee, in different spellings and with different
  // parameters, and once as organizer.
  const std::string stored =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nORGANIZER:mailto:me@x\r\n"
      "attendee;RSVP=TRUE;PARTSTAT=NEEDS-ACTION;CN=Ann;ROLE=REQ-PARTICIPANT:MAILTO:Me@X\r\n"
      "ATTENDEE;CN=\"Doe, Jane\";X-Q=\"plain\":mailto:jane@x\r\nATTENDEE:mailto:me@x\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:u\r\nRECURRENCE-ID:20250101T000000Z\r\nATTENDEE;CN=\"Doe, Jane\":mailto:me@x\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  auto answered = CO::settingAnswer(stored, "ACCEPTED", {"me@x"});
  ASSERT_TRUE(answered);
  const auto lines = physicalLines(*answered);
  // The line is rewritten with its name in upper case and without RSVP, since the question has
  // been answered. The address keeps its spelling although it was matched without regard to case.
  EXPECT_EQ(lines[4], "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:MAILTO:Me@X");
  EXPECT_EQ(lines[5], "ATTENDEE;CN=\"Doe, Jane\";X-Q=\"plain\":mailto:jane@x");  // not ours: unchanged
  // With no PARTSTAT to replace, one is added; a second entry for the same person is answered too.
  EXPECT_EQ(lines[6], "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@x");
  EXPECT_EQ(lines[11], "ATTENDEE;CN=\"Doe, Jane\";PARTSTAT=ACCEPTED:mailto:me@x");  // the override too
  // No empty line is written, even though the stored text ended with a line end.
  EXPECT_TRUE(answered->ends_with("END:VCALENDAR\r\n"));
  EXPECT_EQ(answered->find("\r\n\r\n"), std::string::npos);

  // Being the organizer is not enough: with no attendee line to change, the result is empty rather
  // than the same text.
  EXPECT_FALSE(CO::settingAnswer("BEGIN:VEVENT\nORGANIZER:mailto:me@x\nEND:VEVENT\n", "ACCEPTED", {"me@x"}));
}

}  // namespace
}  // namespace quenvale
