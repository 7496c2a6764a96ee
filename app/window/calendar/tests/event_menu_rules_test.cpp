/*
 * Pins the texts and choices shown for an event: its time line, dates of related mail, menu items,
 * participants, exported text and file name, calendar label and invitation answer. The functions
 * get all they need as arguments, including the current time and the user's own addresses, so the
 * cases use fixed values. Strings are compared exactly, so a changed dash, separator or date style
 * fails a test.
 */
#include "app/window/calendar/event_menu_rules.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

using quenvale::CalendarStore;

// Sets the id, title and writable flag; the other fields keep their defaults.
CalendarStore::CalendarInfo calendarInfo(std::string id, std::string title, bool writable = true) {
  CalendarStore::CalendarInfo info;
  info.id = std::move(id);
  info.title = std::move(title);
  info.isWritable = writable;
  return info;
}

TEST(EventDetails, TheTimeLine) {
  const auto cal = berlin();
  auto text = usText(HourCycle::h23);
  // The event runs from March 15 to March 17, yet the line names just the day it starts.
  auto allDay = eventAt("e", at(2025, 3, 15), at(2025, 3, 17), "Trip", true);
  EXPECT_EQ(eventTimeText(allDay, cal, text), "Saturday, March 15, 2025 \u00B7 All day");
  // An event within one day gives its date once and without the year. One that crosses midnight,
  // though just two hours long, gives date, year and time at both ends.
  auto oneDay = eventAt("e", at(2025, 3, 3, 9), at(2025, 3, 3, 10));
  EXPECT_EQ(eventTimeText(oneDay, cal, text), "Monday, March 3 \u00B7 09:00 \u2013 10:00");
  auto overnight = eventAt("e", at(2025, 3, 3, 23), at(2025, 3, 4, 1));
  EXPECT_EQ(eventTimeText(overnight, cal, text), "Mar 3, 2025, 23:00 \u2013 Mar 4, 2025, 01:00");

  auto untitled = eventAt("e", at(2025, 3, 3, 9), at(2025, 3, 3, 10), "");
  EXPECT_EQ(shownEventTitle(untitled), "New Event");
  EXPECT_EQ(deleteEventQuestion(untitled), "Delete \u201C\u201D?");
  EXPECT_EQ(copyLinkTitle("https://zoom.us/j/1"), "Copy Link (zoom.us)");
  // A urn has no host to show, so the label falls back on the whole address.
  EXPECT_EQ(linkRowLabel("urn:isbn:1"), "urn:isbn:1");
}

TEST(EventDetails, RelatedMailDates) {
  const auto cal = berlin();
  auto text = usText(HourCycle::h23);
  // Now is Wednesday, March 12. Calendar days count, not hours: 23:00 the evening before is 16
  // hours ago and already "Yesterday". March 7, five days back, still gets its weekday, but March
  // 5, seven days back, gets a date, since "Wednesday" could be taken for today.
  const auto now = at(2025, 3, 12, 15);
  EXPECT_EQ(relativeDateText(at(2025, 3, 12, 9, 5), now, cal, text), "09:05");
  EXPECT_EQ(relativeDateText(at(2025, 3, 11, 23), now, cal, text), "Yesterday");
  EXPECT_EQ(relativeDateText(at(2025, 3, 7, 8), now, cal, text), "Friday");
  EXPECT_EQ(relativeDateText(at(2025, 3, 5, 8), now, cal, text), "3/5/25");
  EXPECT_EQ(relatedMailLine("Ana", "Friday"), "Ana \u00B7 Friday");
}

TEST(EventMenu, ItemsFollowTheEventAndItsCalendar) {
  const std::vector<CalendarStore::CalendarInfo> writable = {calendarInfo("cal", "Home")};
  const std::set<std::string> own = {"me@x.test"};
  // The other events are copies of this one with a trait or two changed, so a differing flag in
  // the table can be traced to that trait.
  auto plain = eventAt("e", at(2025, 3, 3, 9), at(2025, 3, 3, 10));
  auto series = plain;
  series.isRecurring = true;
  auto caldavSeries = series;
  // The prefix of the id is the sole difference from the plain series, and it turns on the eighth
  // flag.
  caldavSeries.id = "caldav:7:uid";
  auto readOnly = plain;
  // The event counts as read-only because its calendar is not in the writable list passed in.
  readOnly.calendarId = "holidays";
  auto invitation = plain;
  invitation.organizerEmail = std::string("boss@x.test");
  // The capitals check that the user's own address is recognised whatever its case.
  invitation.attendeeEmails = std::vector<std::string>{"ME@x.test"};
  struct Case {
    const char* name;
    CalendarStore::Event event;
    bool copied;
    std::vector<CalendarStore::CalendarInfo> writable;
    EventMenuItems expected;
  };
  // The flags follow the member order of EventMenuItems, so reordering its members changes what
  // these rows mean. The fifth needs both a waiting copy and a writable calendar: it stays on for
  // a read-only event, but goes off when the list is empty. A series loses the fourth and gains
  // the seventh; an invitation gains the second and the ninth.
  const std::vector<Case> cases = {
      {"plain", plain, false, writable, {true, false, true, true, false, true, false, false, false}},
      {"a copy waiting", plain, true, writable, {true, false, true, true, true, true, false, false, false}},
      {"no writable calendar", readOnly, true, {}, {false, false, false, false, false, false, false, false, false}},
      {"read-only", readOnly, true, writable, {false, false, false, false, true, false, false, false, false}},
      {"series", series, false, writable, {true, false, true, false, false, true, true, false, false}},
      {"series on a server", caldavSeries, false, writable, {true, false, true, false, false, true, true, true, false}},
      {"invitation", invitation, false, writable, {true, true, true, true, false, true, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(eventMenuItems(c.event, c.writable, own, c.copied), c.expected) << c.name;
}

TEST(EventMenu, ParticipantsTextAndFiles) {
  auto event = eventAt("e", at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Plan");
  event.organizerEmail = std::string("Boss@X.test");
  event.attendeeEmails = std::vector<std::string>{"boss@x.test", "me@x.test", "ana@x.test"};
  const auto participants = eventParticipants(event, {"me@x.test"});
  EXPECT_EQ(participants, (std::vector<std::string>{"Boss@X.test", "ana@x.test"}));
  EXPECT_EQ(participantsMessageLink(participants), "sms:/open?addresses=Boss@X.test,ana@x.test");
  // Addresses from an invitation cannot add recipients, start query items or end the link.
  EXPECT_EQ(participantsMessageLink({"a,b@x.test", "c?body=hi&d=1@x.test", "e#f g@x.test", "+%41@x.test",
                                     "zo\xc3\xab@x.test"}),
            "sms:/open?addresses=a%2Cb@x.test,c%3Fbody%3Dhi%26d%3D1@x.test,e%23f%20g@x.test,%2B%2541@x.test,"
            "zo%C3%AB@x.test");
  // With the user as organiser and sole attendee nobody is left to write to.
  auto mine = event;
  mine.organizerEmail = std::string("me@x.test");
  mine.attendeeEmails = std::vector<std::string>{"ME@x.test"};
  EXPECT_TRUE(eventParticipants(mine, {"me@x.test"}).empty());

  auto text = usText(HourCycle::h23);
  event.location = std::string("Room 4");
  // Notes that are present but empty must not add a line to the text.
  event.notes = std::string("");
  EXPECT_EQ(eventPlainText(event, text), "Plan\nMonday, March 3, 2025 at 09:00 \u2013 10:00\nRoom 4");
  // Without a title the text starts with the date, not with an empty line.
  auto allDay = eventAt("e", at(2025, 3, 3), at(2025, 3, 4), "", true);
  EXPECT_EQ(eventPlainText(allDay, text), "Monday, March 3, 2025");

  // A slash would separate directories in a path, so it becomes a hyphen. Outer spaces are
  // trimmed, and a title of nothing but spaces falls back to "Event".
  EXPECT_EQ(seriesFileName("Q1/Q2 review "), "Q1-Q2 review (series).ics");
  EXPECT_EQ(seriesFileName("   "), "Event (series).ics");
  EXPECT_EQ(calendarRowTitle(calendarInfo("cal", "Home"), "cal"), "\u2713 Home");
  EXPECT_EQ(calendarRowTitle(calendarInfo("w", "Work"), "cal"), "Work");
  EXPECT_TRUE(answerToggleOn(std::string("ACCEPTED"), "ACCEPTED"));
  // The comparison is exact, so an answer in lower case leaves the toggle off.
  EXPECT_FALSE(answerToggleOn(std::string("accepted"), "ACCEPTED"));
}

TEST(CalendarMenu, TheLabelNamesTheAccountOnlyAmongSeveral) {
  // Both accounts have a calendar titled "Home", which is why the label needs the account's name
  // once there are several.
  const CalendarGroup personal{"p", "Personal", "", {calendarInfo("a", "Home"), calendarInfo("b", "Work")}};
  const CalendarGroup server{"s", "Radicale", "", {calendarInfo("c", "Home")}};
  auto one = calendarMenuLabel("b", {personal});
  EXPECT_EQ(one.calendar->title, "Work");
  EXPECT_FALSE(one.account);
  EXPECT_TRUE(calendarMenuIsFlat({personal}));
  auto two = calendarMenuLabel("c", {personal, server});
  EXPECT_EQ(two.account, "Radicale");
  EXPECT_FALSE(calendarMenuIsFlat({personal, server}));
  // Flat means exactly one account; an empty list does not count as flat.
  EXPECT_FALSE(calendarMenuIsFlat({}));
  // An id found in no group, or an empty one, gives a label without a calendar, so callers have to
  // check before using it.
  EXPECT_FALSE(calendarMenuLabel("gone", {personal, server}).calendar);
  EXPECT_FALSE(calendarMenuLabel("", {personal}).calendar);
}

TEST(InvitationAnswer, CaptionAndEmphasis) {
  struct Case {
    std::optional<std::string> answer;
    const char* caption;
    std::optional<std::string> emphasis;
  };
  // No answer and NEEDS-ACTION both leave the question open. Lower-case "accepted" still counts as
  // an answer for the caption, but matches no button to emphasise.
  const std::vector<Case> cases = {
      {std::nullopt, "Going?", std::nullopt},    {"NEEDS-ACTION", "Going?", std::nullopt},
      {"ACCEPTED", "Your answer", "ACCEPTED"},   {"TENTATIVE", "Your answer", "TENTATIVE"},
      {"accepted", "Your answer", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invitationAnswerLook(c.answer), (InvitationAnswerLook{c.caption, c.emphasis}))
        << c.answer.value_or("none");
}

}  // namespace
}  // namespace kestovar::testing
