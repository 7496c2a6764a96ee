/*
 * Checks what the bar above a message shows for a calendar invitation, for an attendee's reply,
 * and for a meeting date found in ordinary mail. The method of the invitation picks the kind of
 * row; for a request, the stored answer and the flag for work under way then pick the control. The
 * tests start from one base invitation or message and change single fields.
 */
#include "app/window/calendar/invitation_bar_rules.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

using quenvale::Invitation;
using Control = InvitationRowLook::Control;

// The organiser has an address but no name, so the row has to fall back on the address. A person's
// fields are name, address and status, in that order.
Invitation invitationOf(Invitation::Method method) {
  Invitation invitation;
  invitation.method = method;
  invitation.uid = "uid-1";
  invitation.summary = "Review";
  invitation.start = at(2025, 3, 12, 14);
  invitation.end = at(2025, 3, 12, 15);
  invitation.organizer = Invitation::Person{std::nullopt, "boss@x.test", std::nullopt};
  return invitation;
}

TEST(InvitationBar, TheRowOfAnInvitation) {
  const auto cal = berlin();
  auto text = usText(HourCycle::h23);
  auto request = invitationOf(Invitation::Method::request);
  // The second argument is the answer already given, the third says that work is under way. With
  // neither, a request offers its buttons; with the flag set, it shows the working state instead.
  auto look = invitationRowLook(request, std::nullopt, false, std::nullopt, cal, text);
  EXPECT_EQ(look.tile, (DateTile{"MAR", "12", false}));
  EXPECT_EQ(look.title, "Review");
  EXPECT_EQ(look.dateLine, "Wednesday, March 12 \u00B7 14:00 \u2013 15:00");
  EXPECT_EQ(look.organizer, "Organizer: boss@x.test");
  EXPECT_EQ(look.control, Control::buttons);
  EXPECT_EQ(invitationRowLook(request, std::nullopt, true, std::nullopt, cal, text).control, Control::working);

  // A given answer replaces the buttons. A decline also sets its own flag, so the view need not
  // compare the translated text.
  auto answered = invitationRowLook(request, Invitation::Response::declined, false, std::nullopt, cal, text);
  EXPECT_EQ(answered.control, Control::answered);
  EXPECT_EQ(answered.answerText, "Declined");
  EXPECT_TRUE(answered.answerDeclined);
  EXPECT_EQ(invitationRowLook(request, Invitation::Response::tentative, false, std::nullopt, cal, text).answerText,
            "Maybe");

  // Changes a copy, with an empty summary and the all-day flag, to reach the fallback title and
  // the line without times.
  auto untitled = request;
  untitled.summary.clear();
  untitled.isAllDay = true;
  const auto allDay = invitationRowLook(untitled, std::nullopt, false, std::nullopt, cal, text);
  EXPECT_EQ(allDay.title, "Invitation");
  EXPECT_EQ(allDay.dateLine, "Wednesday, March 12 \u00B7 All day");

  // A cancelled meeting keeps its row with the date crossed out, while a published event has
  // nothing to answer and gets no control.
  const auto cancelled =
      invitationRowLook(invitationOf(Invitation::Method::cancel), std::nullopt, false, std::nullopt, cal, text);
  EXPECT_EQ(cancelled.control, Control::cancelled);
  EXPECT_TRUE(cancelled.tile.crossedOut);
  EXPECT_EQ(invitationRowLook(invitationOf(Invitation::Method::publish), std::nullopt, false, std::nullopt, cal, text)
                .control,
            Control::none);
}

TEST(InvitationBar, AnAttendeesAnswerInAReply) {
  auto reply = invitationOf(Invitation::Method::reply);
  struct Case {
    const char* name;
    std::vector<Invitation::Person> attendees;
    std::optional<std::string> sender;
    std::optional<std::pair<std::string, bool>> expected;
  };
  // The name comes from the attendee, then from the sender, then from the address, so "Ana" wins
  // over "Sender". The status is read whatever its case, and the flag is true for a decline. In
  // the last case A has no status and is skipped, then B's NEEDS-ACTION ends the search without a
  // result, although C accepted.
  const std::vector<Case> cases = {
      {"no status", {{std::nullopt, "a@x.test", std::nullopt}}, std::nullopt, std::nullopt},
      {"accepted by name",
       {{"Ana", "a@x.test", "ACCEPTED"}},
       "Sender",
       std::pair<std::string, bool>{"Ana accepted", false}},
      {"the sender's name",
       {{std::nullopt, "a@x.test", "tentative"}},
       "Ana A",
       std::pair<std::string, bool>{"Ana A might attend", false}},
      {"the address",
       {{std::nullopt, "a@x.test", "DECLINED"}},
       std::nullopt,
       std::pair<std::string, bool>{"a@x.test declined", true}},
      {"the first with a status decides",
       {{std::nullopt, "a@x.test", std::nullopt}, {"B", "b@x.test", "NEEDS-ACTION"}, {"C", "c@x.test", "ACCEPTED"}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    reply.attendees = c.attendees;
    EXPECT_EQ(attendeeAnswer(reply, c.sender), c.expected) << c.name;
  }
}

TEST(InvitationBar, TheOfferOfAMeetingDate) {
  const auto cal = berlin();
  auto text = usText(HourCycle::h23);
  quenvale::Message message;
  // Both reply and forward prefixes are removed for the title, while the notes keep the subject as
  // it came.
  message.subject = "Re: Fwd: Planning";
  message.fromAddress = "ana@x.test";
  const auto offer = meetingOffer(message, at(2025, 3, 14, 15), cal, text);
  EXPECT_EQ(offer.event.title, "Planning");
  // The mail gives just a start, so the offer lasts one hour: 15:00 to 16:00.
  EXPECT_EQ(offer.event.end - offer.event.start, std::chrono::duration<double>(3600));
  EXPECT_EQ(offer.event.notes, "From ana@x.test: Re: Fwd: Planning");
  EXPECT_FALSE(offer.event.alerts);
  EXPECT_EQ(offer.dateLine, "Friday, March 14 \u00B7 15:00 \u2013 16:00");
  EXPECT_EQ(offer.fromLine, "From ana@x.test");
  // Nothing is left of this subject once the prefix is gone. The event keeps an empty title, and
  // "Event" is merely what the bar shows.
  message.subject = "Re:";
  // Once the sender has a name, it takes the place of the address.
  message.fromName = std::string("Ana");
  const auto untitled = meetingOffer(message, at(2025, 3, 14, 15), cal, text);
  EXPECT_EQ(untitled.event.title, "");
  EXPECT_EQ(untitled.title, "Event");
  EXPECT_EQ(untitled.fromLine, "From Ana");
}

}  // namespace
}  // namespace kestovar::testing
