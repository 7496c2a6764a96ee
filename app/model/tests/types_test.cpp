/*
 * Pins down how the model's small value types behave: raw text read into enum cases, the values a
 * new event draft starts with, a draft filled from a stored event, error wording, and equality of
 * attachment records. Each test builds its own values, so none depends on another having run.
 * Inside the first test the order does count, because it overwrites one settings key several times
 * and reads the result after each change.
 */
#include <unordered_set>

#include "app/model/tests/model_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::CalendarStore;
using quenvale::instantFromSeconds;

TEST(ModelTypes, EventDraftKindsAndDefaults) {
  EXPECT_EQ(EventDraft::kindFromRaw("reminder"), EventDraft::Kind::reminder);
  EXPECT_FALSE(EventDraft::kindFromRaw("Reminder"));
  EXPECT_FALSE(EventDraft::kindFromRaw("task"));
  EXPECT_EQ(EventDraft::rawValue(EventDraft::Kind::event), "event");

  auto s = Settings::inMemory();
  // With nothing stored the result is one alert at 60. A stored -1 turns alerts off and gives an
  // empty list, while 15 gives a list holding just 15.
  EXPECT_EQ(AppModel::defaultAlerts(*s), std::vector<int>{60});
  s->set("calendarDefaultAlert", -1);
  EXPECT_TRUE(AppModel::defaultAlerts(*s).empty());
  s->set("calendarDefaultAlert", 15);
  EXPECT_EQ(AppModel::defaultAlerts(*s), std::vector<int>{15});
  // Digits stored as text do not count as a number, so the result falls back to 60 and does not
  // keep the 15 set just before.
  s->set("calendarDefaultAlert", "15");
  EXPECT_EQ(AppModel::defaultAlerts(*s), std::vector<int>{60});

  s->set("calendarDefaultAlert", -1);
  EventDraft fresh =
      EventDraft::newDraft(instantFromSeconds(0), instantFromSeconds(1800), false, AppModel::defaultAlerts(*s));
  ASSERT_TRUE(fresh.alerts);  // an empty list, not an absent one
  EXPECT_TRUE(fresh.alerts->empty());
  EXPECT_EQ(fresh.kind, EventDraft::Kind::event);
  EXPECT_TRUE(fresh.hasDueDate);
  EXPECT_FALSE(fresh.sendInvitations);
  EXPECT_FALSE(fresh.editingId || fresh.originalRepeats || fresh.occurrenceStart || fresh.repeatRule);
}

TEST(ModelTypes, DraftFromAnEventAndTheChangeCheck) {
  CalendarStore::Event event;
  event.id = "ev-1";
  event.title = std::string("Planning");
  event.start = instantFromSeconds(100);
  event.end = instantFromSeconds(200);
  event.calendarId = "cal";
  event.url = std::optional<std::string>("https://example.org/m");
  event.attendeeEmails = std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org"};
  EventDraft draft = EventDraft::fromEvent(event);
  EXPECT_EQ(draft.invitees, "a@example.org, b@example.org, c@example.org");
  // Stops the test here when the count is wrong, so the index below cannot read past the end.
  ASSERT_EQ(draft.existingAttendees.size(), 3u);
  EXPECT_FALSE(draft.existingAttendees[0].name);
  EXPECT_EQ(draft.notes, "https://example.org/m");
  EXPECT_EQ(draft.repeats, CalendarStore::Repeat::never);
  EXPECT_EQ(draft.originalRepeats, CalendarStore::Repeat::never);
  EXPECT_EQ(draft.editingId, "ev-1");
  EXPECT_EQ(draft.occurrenceStart, event.start);

  // Sending invitations, the kind and the due-date flag are not part of the compared content:
  // changing all three still leaves the drafts equal.
  EventDraft other = draft;
  other.sendInvitations = true;
  other.kind = EventDraft::Kind::reminder;
  other.hasDueDate = false;
  EXPECT_TRUE(draft.sameContent(other));
  other.alerts = std::vector<int>{};
  EXPECT_FALSE(draft.sameContent(other));  // absent equals only absent
}

TEST(ModelTypes, ErrorsDescribeThemselves) {
  // An empty address leaves nothing before the sentence, hence the leading space in the expected
  // text.
  EXPECT_TRUE(std::string(AccountAlreadyAdded("").what()).starts_with(" is already in Pelwyn."));
  EXPECT_EQ(AccountAlreadyAdded("ann@example.org").email, "ann@example.org");
  EXPECT_TRUE(std::string(InvitationSenderError().what()).starts_with("Pelwyn can’t tell which account"));
}

TEST(ModelTypes, OriginalAttachmentsCompareInOrder) {
  OriginalAttachments a{.messageId = 1, .files = {"/a", "/b"}, .failed = {-1}, .failedNames = {"x.pdf"}};
  OriginalAttachments b = a;
  // Swapping two files is enough to make the records differ, although both hold the same set.
  std::swap(b.files[0], b.files[1]);
  EXPECT_NE(a, b);
  std::unordered_set<OriginalAttachments> set{a, a};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ModelTypes, CalendarModeTexts) {
  EXPECT_EQ(calendarModeFromRaw("week"), CalendarMode::week);
  // Raw texts match by exact case, as with the draft kinds above.
  EXPECT_FALSE(calendarModeFromRaw("Week"));
  EXPECT_EQ(rawValue(CalendarMode::day), "day");
}

}  // namespace
}  // namespace kestovar::testing
