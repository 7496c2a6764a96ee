// The calendar records and the conversions the store applies to every backend's data.

#include <gtest/gtest.h>

#include "core/calendars/system_calendar_store.hpp"

namespace quenvale {
namespace {

using Store = SystemCalendarStore;

// Sets just the four fields that the invitation cases vary; the rest keep their defaults. `me`
// stands for the address the source itself marked as the user's, and is absent unless a case
// passes it.
CalendarStore::Event invitation(std::optional<std::string> organizer, std::vector<std::string> attendees,
                                std::map<std::string, std::string> statuses, std::optional<std::string> me = {}) {
  CalendarStore::Event e;
  e.organizerEmail = std::move(organizer);
  e.attendeeEmails = std::move(attendees);
  e.attendeeStatuses = std::move(statuses);
  e.myEmail = std::move(me);
  return e;
}

// `mine` is in lower case while the events write the same address in other cases, so a comparison
// by exact text would fail here.
TEST(CalendarRecords, InvitationsAndAnswers) {
  const std::set<std::string> mine{"ada@example.org"};
  // Organised by the user: no invitation, even when the user is also an attendee.
  EXPECT_FALSE(invitation("Ada@Example.org", {"ada@example.org"}, {}).isInvitation(mine));
  // No organizer: never an invitation.
  EXPECT_FALSE(invitation(std::nullopt, {"ada@example.org"}, {}).isInvitation(mine));
  // An attendee address in capitals matches.
  EXPECT_TRUE(invitation("bob@example.org", {"ADA@EXAMPLE.ORG"}, {}).isInvitation(mine));
  EXPECT_FALSE(invitation("bob@example.org", {"carol@example.org"}, {}).isInvitation(mine));
  // The source's own marker of the user counts with an empty set.
  const auto marked =
      invitation("bob@example.org", {"ada@example.org"}, {{"ada@example.org", "TENTATIVE"}}, "Ada@Example.ORG");
  EXPECT_TRUE(marked.isInvitation({}));
  EXPECT_EQ(marked.answer({}), "TENTATIVE");
  // A status alone does not say whose answer is asked for: with no set and no `myEmail` there is
  // none. The next line gives the same event the user's address and finds ACCEPTED, though the
  // attendee list is empty.
  EXPECT_EQ(invitation("bob@example.org", {}, {{"ada@example.org", "ACCEPTED"}}).answer({}), std::nullopt);
  EXPECT_EQ(invitation("bob@example.org", {}, {{"ada@example.org", "ACCEPTED"}}).answer(mine), "ACCEPTED");
}

// An event can be given one alert as `minutes` or several as `alerts`. The list wins when both are
// there, a single number becomes a list of one, and neither leaves `alerts` absent.
TEST(CalendarRecords, NewEventAlerts) {
  using NE = CalendarStore::NewEvent;
  const Instant t{};
  auto make = [&](std::optional<int> minutes, std::optional<std::vector<int>> alerts) {
    return NE("x", t, t, false, {}, {}, {}, {}, minutes, std::move(alerts), CalendarStore::Repeat::never);
  };
  // The 10 is dropped, not merged: the result is {5, 30}, not {5, 10, 30}.
  EXPECT_EQ(make(10, std::vector<int>{5, 30}).alerts, (std::vector<int>{5, 30}));
  EXPECT_EQ(make(10, std::nullopt).alerts, std::vector<int>{10});
  EXPECT_EQ(make(std::nullopt, std::nullopt).alerts, std::nullopt);
  // An empty list is a value of its own, different from an absent one, yet alertMinutes() gives
  // nothing for both. Setting absent minutes must therefore turn the empty list into an absent
  // one.
  NE e = make(std::nullopt, std::vector<int>{});
  EXPECT_EQ(e.alertMinutes(), std::nullopt);
  e.setAlertMinutes(std::nullopt);
  EXPECT_EQ(e.alerts, std::nullopt);
  e.setAlertMinutes(7);
  EXPECT_EQ(e.alerts, std::vector<int>{7});
  EXPECT_EQ(e.notifyAttendees, true);
  EXPECT_FALSE(e.keepsRecurrence || e.clientSchedules || e.occurrenceStart || e.organizer);
}

TEST(CalendarRecords, RepeatTextsAndEventEquality) {
  EXPECT_EQ(CalendarStore::repeatFromRaw("weekly"), CalendarStore::Repeat::weekly);
  EXPECT_EQ(CalendarStore::repeatFromRaw("Weekly"), std::nullopt);
  EXPECT_EQ(CalendarStore::repeatFromRaw(""), std::nullopt);
  CalendarStore::Event a;
  a.alerts = std::vector<int>{5, 10};
  // `b` is a copy, so the order of its alerts is the one difference; equality has to compare the
  // lists in order.
  CalendarStore::Event b = a;
  b.alerts = std::vector<int>{10, 5};
  EXPECT_NE(a, b);
}

TEST(CalendarRecords, ErrorTexts) {
  using E = CalendarStore::CalendarError;
  EXPECT_EQ(E::noAccess().userDescription(),
            "Pelwyn has no access to your calendars: neither the system calendar (Evolution Data Server) nor "
            "Pelwyn's own calendar store on this computer could be opened.");
  EXPECT_EQ(E::noWritableCalendar().userDescription(), "There is no calendar Pelwyn can add events to.");
  EXPECT_EQ(E::notFound().userDescription(), "The event no longer exists.");
}

TEST(CalendarConversions, Colours) {
  // A short colour doubles each digit, and a 16-bit channel keeps its high byte, so 7fff gives 7F.
  // "#12345" has a length no form uses and "#gg0000" has digits that are not hexadecimal; both
  // fall back to the default.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"#ff0000", "#FF0000"},    {"#f00", "#FF0000"}, {"#7fff7fff7fff", "#7F7F7F"}, {"#FFFFFFFFFFFF", "#FFFFFF"},
      {std::nullopt, "#3478F6"}, {"red", "#3478F6"},  {"#12345", "#3478F6"},        {"#gg0000", "#3478F6"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Store::colorHex(in), out) << in.value_or("(none)");
}

TEST(CalendarConversions, RulesAsTextAndAsSimpleChoices) {
  const TimeZone ny = *TimeZone::named("America/New_York");
  struct Case {
    std::map<std::string, std::string> rule;
    bool allDay;
    std::string text;
    std::optional<CalendarStore::Repeat> simple;
  };
  // The text and the simple choice are judged apart. A missing INTERVAL is written as 1, COUNT=0
  // is left out and HOURLY is written as DAILY, yet neither of those last two rules counts as a
  // simple daily repeat.
  const Case cases[] = {
      {{{"FREQ", "WEEKLY"}, {"BYDAY", "MO"}}, false, "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", CalendarStore::Repeat::weekly},
      {{{"FREQ", "WEEKLY"}, {"INTERVAL", "2"}}, false, "FREQ=WEEKLY;INTERVAL=2", std::nullopt},
      {{{"FREQ", "MONTHLY"}, {"BYDAY", "-1FR"}},
       false,
       "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR",
       CalendarStore::Repeat::monthly},
      {{{"FREQ", "YEARLY"}, {"BYMONTH", "3,9"}}, false, "FREQ=YEARLY;INTERVAL=1;BYMONTH=3,9", std::nullopt},
      {{{"FREQ", "DAILY"}, {"COUNT", "10"}}, false, "FREQ=DAILY;INTERVAL=1;COUNT=10", std::nullopt},
      {{{"FREQ", "DAILY"}, {"COUNT", "0"}}, false, "FREQ=DAILY;INTERVAL=1", std::nullopt},
      {{{"FREQ", "WEEKLY"}, {"INTERVAL", "2"}, {"BYDAY", "MO,WE"}, {"UNTIL", "20250131T170000Z"}},
       false,
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20250131T170000Z",
       std::nullopt},
      {{{"FREQ", "DAILY"}, {"UNTIL", "20250131"}}, true, "FREQ=DAILY;INTERVAL=1;UNTIL=20250131", std::nullopt},
      {{{"FREQ", "HOURLY"}}, false, "FREQ=DAILY;INTERVAL=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The map holds its parts alphabetically, BYDAY before FREQ, so the expected texts also check
    // that ruleText() puts them in its own order. Both zones are the same here.
    EXPECT_EQ(Store::ruleText(c.rule, c.allDay, ny, ny), c.text);
    EXPECT_EQ(Store::simpleRepeat(c.rule), c.simple);
  }
}

TEST(CalendarConversions, EventIdentifiersKeepColonsOfBothParts) {
  // "odd:id%3A" holds a colon and also text that looks like an escaped one. If only colons were
  // escaped, it would come back as "odd:id:". An empty calendar part must survive as well.
  for (const auto& [calendar, uid] : std::vector<std::pair<std::string, std::string>>{
           {"system-calendar", "urn:uuid:1"}, {"odd:id%3A", "x"}, {"", "y"}}) {
    EXPECT_EQ(Store::splitEventId(Store::eventId(calendar, uid)), std::make_pair(calendar, uid));
  }
  EXPECT_EQ(Store::splitEventId("no colon"), std::nullopt);
}

}  // namespace
}  // namespace quenvale
