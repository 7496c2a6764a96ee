/*
 * Checks how an event's organiser, attendee lists and statuses become invitee rows, and how a
 * row's answer, help text and remove label read. The rows are built from separate lists matched by
 * position, with the status looked up by address.
 */
#include "app/window/calendar/invitee_list_rules.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

TEST(InviteeList, RowsOfAnEventsInvitees) {
  struct Case {
    const char* name;
    std::optional<std::string> organizer;
    std::vector<std::string> names, addresses;
    std::map<std::string, std::string> statuses;
    std::vector<Invitee> expected;
  };
  // Leaving out the organiser must drop the name and the address together, or later names would
  // move to the wrong person. A name identical to its address is no name and becomes nullopt. An
  // address without a status gets NEEDS-ACTION. With three names and two addresses, "C" has no
  // address and gets no row.
  const std::vector<Case> cases = {
      {"no attendees", "org@x.test", {}, {}, {}, {}},
      {"the organiser left out whatever its case",
       "ORG@x.test",
       {"Org", "ana@x.test"},
       {"org@X.test", "ana@x.test"},
       {{"ana@x.test", "ACCEPTED"}},
       {{std::nullopt, "ana@x.test", "ACCEPTED"}}},
      {"no organiser: everyone", std::nullopt, {"Org"}, {"org@x.test"}, {}, {{"Org", "org@x.test", "NEEDS-ACTION"}}},
      {"a name differing only in case is a name",
       std::nullopt,
       {"Ana@x.test"},
       {"ana@x.test"},
       {{"ana@x.test", "accepted"}},
       {{"Ana@x.test", "ana@x.test", "accepted"}}},
      {"lists of different lengths",
       std::nullopt,
       {"A", "B", "C"},
       {"a@x.test", "b@x.test"},
       {},
       {{"A", "a@x.test", "NEEDS-ACTION"}, {"B", "b@x.test", "NEEDS-ACTION"}}},
  };
  for (const auto& c : cases) {
    auto event = eventAt("e", at(2025, 3, 10, 9), at(2025, 3, 10, 10));
    event.organizerEmail = c.organizer;
    event.attendees = c.names;
    event.attendeeEmails = c.addresses;
    event.attendeeStatuses = c.statuses;
    EXPECT_EQ(inviteesOf(event), c.expected) << c.name;
  }
}

TEST(InviteeList, HowEachAnswerShows) {
  using Tint = InviteeStatusLook::Tint;
  struct Case {
    std::optional<std::string> status;
    Tint tint;
    const char* text;
  };
  // No status means the invitation is not sent yet, which differs from NEEDS-ACTION. Statuses
  // match by exact case, so "accepted" reads as no answer yet.
  const std::vector<Case> cases = {
      {std::nullopt, Tint::secondary, "Gets an invitation when you send"},
      {"ACCEPTED", Tint::green, "Accepted"},
      {"DECLINED", Tint::red, "Declined"},
      {"TENTATIVE", Tint::orange, "Maybe"},
      {"NEEDS-ACTION", Tint::secondary, "No answer yet"},
      {"accepted", Tint::secondary, "No answer yet"},
  };
  for (const auto& c : cases) {
    const auto look = inviteeStatusLook(c.status);
    EXPECT_EQ(look.tint, c.tint) << c.text;
    EXPECT_EQ(look.text, c.text);
  }
  const Invitee named{"Ana", "ana@x.test", "TENTATIVE"};
  const Invitee bare{std::nullopt, "bo@x.test", std::nullopt};
  // The address is added to the help where the row has a name; without one, the help is the status
  // alone.
  EXPECT_EQ(inviteeHelp(named), "ana@x.test \u00B7 Maybe");
  EXPECT_EQ(inviteeHelp(bare), "Gets an invitation when you send");
  EXPECT_EQ(inviteeRemoveLabel(named), "Remove Ana");
  EXPECT_EQ(inviteeRemoveLabel(bare), "Remove bo@x.test");
  // The id is the address in lower case, so two spellings of one address count as the same
  // invitee.
  EXPECT_EQ((Invitee{std::nullopt, "Bo@X.test", std::nullopt}.id()), "bo@x.test");
}

}  // namespace
}  // namespace kestovar::testing
