/*
 * Drives the event editor's form without any widgets: a form is made for a new item or an existing
 * event, fed the edits a user would make, and asked what closing it would save. The draft holds
 * the values to be saved, while listed and typing hold the address field's state, from which the
 * draft's invitee text is rebuilt. Title, dates and addresses affect one another, so the order of
 * calls within a test matters. Hints, button titles and closing are all worked out from the form's
 * current state. A last test covers the parser for typed times on its own.
 */
#include "app/window/calendar/event_form.hpp"

#include "app/window/calendar/tests/calendar_test_support.hpp"

namespace kestovar::testing {
namespace {

using quenvale::EmailAddress;
using quenvale::Instant;
using Repeat = quenvale::CalendarStore::Repeat;

// Both instants lie on Monday, March 10, 2025. Relative words in a title are resolved against now,
// so "tomorrow" means March 11.
const Instant nine = at(2025, 3, 10, 9);
const Instant now = at(2025, 3, 10, 8, 12);

// Callers dereference the returned pointer within one expression, so the form they build must take
// what it needs from the store at once and not count on reading it later.
std::shared_ptr<Settings> settingsWith(std::vector<std::pair<std::string, SettingValue>> values) {
  auto settings = Settings::inMemory();
  for (auto& [key, value] : values) settings->set(key, value);
  return settings;
}

// A given end stands for a span the user dragged out; without one the form works out the length
// from the settings, here an empty store and so 30 minutes.
EventForm newEvent(std::optional<Instant> end = std::nullopt) {
  return EventForm::newItem(nine, end, false, *Settings::inMemory());
}

// Names, addresses and answers are chosen to differ: the organizer's address varies in case and is
// also an attendee, Ana's name is just her address, and Bo has a name but no answer. Names and
// addresses pair up by position.
quenvale::CalendarStore::Event meeting() {
  auto event = eventAt("e1", at(2025, 3, 12, 14), at(2025, 3, 12, 15, 30), "Review");
  event.organizerEmail = std::string("Boss@example.test");
  event.attendees = std::vector<std::string>{"Boss", "ana@example.test", "Bo Berg"};
  event.attendeeEmails = std::vector<std::string>{"boss@example.test", "ana@example.test", "bo@example.test"};
  event.attendeeStatuses = std::map<std::string, std::string>{{"ana@example.test", "ACCEPTED"}};
  event.alerts = std::vector<int>{20};
  return event;
}

TEST(EventForm, ANewItemTakesItsLengthAndAlertFromTheSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, SettingValue>> settings;
    double minutes;
    std::optional<std::vector<int>> alerts;
  };
  // A stored length of 0 or less gives the default 30 minutes. For alerts 0 is a real value, at
  // the start, and -1 gives an empty list rather than the default of 60.
  const std::vector<Case> cases = {
      {"nothing set", {}, 30, std::vector<int>{60}},
      {"90 minutes", {{"calendarEventLength", 90}}, 90, std::vector<int>{60}},
      {"0 minutes", {{"calendarEventLength", 0}}, 30, std::vector<int>{60}},
      {"negative length", {{"calendarEventLength", -5}}, 30, std::vector<int>{60}},
      {"alert at the start", {{"calendarDefaultAlert", 0}}, 30, std::vector<int>{0}},
      {"no alert", {{"calendarDefaultAlert", -1}}, 30, std::vector<int>{}},
  };
  for (const auto& c : cases) {
    const auto form = EventForm::newItem(nine, std::nullopt, false, *settingsWith(c.settings));
    EXPECT_EQ(form.draft.end - form.draft.start, std::chrono::duration<double>(c.minutes * 60)) << c.name;
    EXPECT_EQ(form.draft.alerts, c.alerts) << c.name;
    EXPECT_FALSE(form.datesEdited) << c.name;
  }
  const auto allDay = EventForm::newItem(nine, std::nullopt, true, *Settings::inMemory());
  // An all-day item ends on the day it starts, so the default length is not added.
  EXPECT_EQ(allDay.draft.end, allDay.draft.start);
  // An end passed in counts as dates already set by hand, which later keeps a title from moving
  // them.
  EXPECT_TRUE(newEvent(at(2025, 3, 10, 11)).datesEdited);
}

TEST(EventForm, ADateInTheTitleMovesTheDatesUntilTheyAreSetByHand) {
  const auto cal = berlin();
  auto form = newEvent();
  form.setTitle("Lunch tomorrow at 1pm", now, cal);
  EXPECT_EQ(form.draft.start, at(2025, 3, 11, 13));
  EXPECT_EQ(form.draft.end, at(2025, 3, 11, 14));  // raised to an hour
  // The phrase stays in the draft while the user types; it is cut only from the title that closing
  // hands over, as "Lunch" below shows.
  EXPECT_EQ(form.draft.title, "Lunch tomorrow at 1pm");
  auto closing = form.closing(now, cal);
  ASSERT_TRUE(closing.save);
  EXPECT_EQ(closing.save->title, "Lunch");

  auto phraseOnly = newEvent();
  phraseOnly.setTitle("tomorrow at 1pm", now, cal);
  // Cutting the phrase would leave no title at all, so the whole text is kept.
  EXPECT_EQ(phraseOnly.closing(now, cal).save->title, "tomorrow at 1pm");

  auto dragged = newEvent(at(2025, 3, 10, 10, 30));
  dragged.setTitle("Lunch tomorrow at 1pm", now, cal);
  // The dragged dates win over the title, and since the phrase moved nothing it is not cut from
  // the saved title either.
  EXPECT_EQ(dragged.draft.start, nine);
  EXPECT_EQ(dragged.closing(now, cal).save->title, "Lunch tomorrow at 1pm");

  auto setByHand = newEvent();
  // Writing a time marks the dates as set by hand, so the title typed afterwards leaves 11:00
  // alone.
  setByHand.writeStartTime(at(2025, 3, 10, 11));
  setByHand.setTitle("Lunch tomorrow at 1pm", now, cal);
  EXPECT_EQ(setByHand.draft.start, at(2025, 3, 10, 11));
}

TEST(EventForm, ANewEventsStartKeepsTheDefaultLengthAnExistingOneItsOwn) {
  const auto cal = berlin();
  auto fresh = newEvent();
  fresh.writeEnd(at(2025, 3, 10, 12));
  fresh.writeStartTime(at(2025, 3, 10, 10));
  // The end is the new start plus the default 30 minutes; the 12:00 written before is not kept as
  // a length of its own.
  EXPECT_EQ(fresh.draft.end, at(2025, 3, 10, 10, 30));

  auto existing = EventForm::editing(meeting(), *Settings::inMemory());
  existing.writeStartTime(at(2025, 3, 12, 16));
  // The meeting ran from 14:00 to 15:30, so its 90 minutes carry over and a start at 16:00 ends at
  // 17:30.
  EXPECT_EQ(existing.draft.end, at(2025, 3, 12, 17, 30));

  // A day picked in the chooser keeps the time of day and the length, and closes the chooser.
  auto chosen = newEvent();
  chosen.choosingDay = true;
  // Only the day of the argument counts; its 18:00 is dropped in favour of the draft's 09:00.
  chosen.chooseDay(at(2025, 3, 14, 18), cal);
  EXPECT_EQ(chosen.draft.start, at(2025, 3, 14, 9));
  EXPECT_EQ(chosen.draft.end, at(2025, 3, 14, 9, 30));
  EXPECT_FALSE(chosen.choosingDay);
  EXPECT_TRUE(chosen.datesEdited);
}

TEST(EventForm, AnExistingEventOpensWithItsInviteesAndAnswers) {
  const auto form = EventForm::editing(meeting(), *Settings::inMemory());
  EXPECT_EQ(form.draft.editingId, "e1");
  // The organizer's address is put in lower case, so it matches the attendee entry written
  // differently.
  EXPECT_EQ(form.organizer, "boss@example.test");
  EXPECT_EQ(form.statuses.at("ana@example.test"), "ACCEPTED");
  // An attendee with no recorded answer is given the status of one who has yet to reply.
  EXPECT_EQ(form.statuses.at("bo@example.test"), "NEEDS-ACTION");
  // A name that only repeats the address is not kept, which is why Ana's row below has none.
  EXPECT_FALSE(form.names.contains("ana@example.test"));
  EXPECT_EQ(form.names.at("bo@example.test"), "Bo Berg");
  // The organiser is never a row of the list.
  const auto rows = form.inviteeRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Invitee{std::nullopt, "ana@example.test", "ACCEPTED"}));
  EXPECT_EQ(rows[1], (Invitee{"Bo Berg", "bo@example.test", "NEEDS-ACTION"}));
  EXPECT_EQ(EventForm::alertLabel(form.draft.alerts->front()), "Alert 20 minutes before start");
}

TEST(EventForm, TypedAddressesBecomeInvitees) {
  // The texts are passed to setTyping one after another on the same form, as a field reports its
  // whole content after each change.
  struct Case {
    const char* name;
    std::vector<std::string> typed;  ///< successive texts of the field
    std::vector<std::string> listed;
    std::string typing;
    std::string invitees;
  };
  const std::vector<Case> cases = {
      {"an address without a separator", {"ana@x.test "}, {}, "ana@x.test ", "ana@x.test"},
      {"an address and a comma", {"ana@x.test,"}, {"ana@x.test"}, "", "ana@x.test"},
      {"two and a third being typed",
       {"a@x.test; b@x.test; c@x"},
       {"a@x.test", "b@x.test"},
       "c@x",
       "a@x.test, b@x.test, c@x"},
      {"not an address, then a comma", {"team-lead,"}, {}, "team-lead, ", "team-lead,"},
      {"not an address before an address",
       {"team-lead, bo@x.test,"},
       {"bo@x.test"},
       "team-lead, ",
       "bo@x.test, team-lead,"},
      {"a name with its address", {"\"Ana A\" <ana@x.test>,"}, {"ana@x.test"}, "", "Ana A <ana@x.test>"},
      {"again in capitals", {"ana@x.test,", "ANA@X.TEST,"}, {"ana@x.test"}, "", "ana@x.test"},
  };
  for (const auto& c : cases) {
    auto form = newEvent();
    for (const auto& text : c.typed) form.setTyping(text);
    std::vector<std::string> listed;
    for (const auto& entry : form.listed) listed.push_back(entry.address);
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(form.typing, c.typing) << c.name;
    EXPECT_EQ(form.draft.invitees, c.invitees) << c.name;
  }
}

TEST(EventForm, ReturnInTheAddressField) {
  auto form = newEvent();
  form.setTyping("  ");
  // With nothing but blanks there is nothing to commit, and the result is false.
  EXPECT_FALSE(form.commitTyped());
  form.setTyping("ana@x.test");
  EXPECT_TRUE(form.commitTyped());
  EXPECT_EQ(form.listed.size(), 1u);
  EXPECT_EQ(form.typing, "");
  form.setTyping("team-lead");
  // The result is true although the text is no address: the key was dealt with, but the text stays
  // in the field, followed by a separator, and is reported as invalid.
  EXPECT_TRUE(form.commitTyped());
  EXPECT_EQ(form.typing, "team-lead, ");
  EXPECT_EQ(form.invalidInvitee(), "team-lead");
}

TEST(EventForm, RemovingAndCleaningInvitees) {
  auto form = newEvent();
  // A comma in a name would split the entry when the text is read as a list, so "'Ana, A.'" is
  // written as "Ana A.". A name made up only of quotes and angle brackets cleans to nothing and
  // leaves the bare address.
  form.listed = {EmailAddress("'Ana, A.'", "ana@x.test"), EmailAddress(std::nullopt, "bo@x.test"),
                 EmailAddress(std::string("\"<>"), "cy@x.test"), EmailAddress(std::nullopt, "ANA@x.test")};
  // The list was assigned directly, past setTyping, so the draft's text has to be rebuilt by hand.
  form.updateInviteeText();
  EXPECT_EQ(form.draft.invitees, "Ana A. <ana@x.test>, bo@x.test, cy@x.test, ANA@x.test");
  form.removeInvitee(Invitee{std::nullopt, "Ana@X.test", std::nullopt});
  EXPECT_EQ(form.draft.invitees, "bo@x.test, cy@x.test");

  // The organiser alone is left out of the text; with someone else it is part of it again.
  auto edited = EventForm::editing(meeting(), *Settings::inMemory());
  edited.listed = {EmailAddress(std::nullopt, "boss@example.test")};
  edited.setTyping("dee@x");
  // An unfinished address does not yet count as someone else, so the organizer is still left out;
  // the comma further down completes it and brings the organizer back.
  EXPECT_EQ(edited.draft.invitees, "dee@x");
  EXPECT_TRUE(edited.inviteeRows().empty());
  edited.setTyping("dee@x.test,");
  EXPECT_EQ(edited.draft.invitees, "boss@example.test, dee@x.test");
}

TEST(EventForm, TheHintAndTheDefaultButton) {
  struct Case {
    const char* name;
    bool editing;
    EventDraft::Kind kind;
    std::string title, typing;
    EventForm::Hint::Kind hint;
    std::string button;
    bool enabled;
  };
  using K = EventForm::Hint::Kind;
  // An invitee turns both Add and Done into Send. A blank title disables the button without an
  // error hint, so it does not block closing, whereas an unfinished address does both. For a
  // reminder the same letters raise no hint at all.
  const std::vector<Case> cases = {
      {"new event", false, EventDraft::Kind::event, "Plan", "", K::none, "Add", true},
      {"blank title", false, EventDraft::Kind::event, " \t", "", K::none, "Add", false},
      {"existing event", true, EventDraft::Kind::event, "Plan", "", K::none, "Done", true},
      {"with an invitee", false, EventDraft::Kind::event, "Plan", "ana@x.test", K::info, "Send", true},
      {"existing with an invitee", true, EventDraft::Kind::event, "Plan", "ana@x.test", K::info, "Send", true},
      {"first letters of an address", false, EventDraft::Kind::event, "Plan", "an", K::error, "Add", false},
      {"a reminder never checks addresses", false, EventDraft::Kind::reminder, "Plan", "an", K::none, "Add", true},
  };
  for (const auto& c : cases) {
    auto form = c.editing ? EventForm::editing(eventAt("e1", nine, nine), *Settings::inMemory()) : newEvent();
    form.draft.kind = c.kind;
    // The title is written straight to the draft, so no date is looked for in it.
    form.draft.title = c.title;
    form.setTyping(c.typing);
    EXPECT_EQ(form.hint().kind, c.hint) << c.name;
    EXPECT_EQ(form.defaultButtonTitle(), c.button) << c.name;
    EXPECT_EQ(form.defaultButtonEnabled(), c.enabled) << c.name;
    EXPECT_EQ(form.closeBlocked(), c.hint == K::error) << c.name;
  }
  auto form = newEvent();
  form.setTyping("team-lead");
  EXPECT_EQ(form.hint().text, "\u201Cteam-lead\u201D isn\u2019t an email address.");
  // Return in the title field is refused while the address error stands.
  EXPECT_FALSE(form.submitTitle());
}

TEST(EventForm, WhatClosingSaves) {
  const auto cal = berlin();
  auto cancelled = newEvent();
  cancelled.draft.title = "Plan";
  // Escape discards the item even though it has a title that could be saved.
  cancelled.escape();
  EXPECT_FALSE(cancelled.closing(now, cal).save);

  // Closed by a click elsewhere, a new event with invitees is saved without inviting them;
  // the Send button asks for the invitations.
  auto invited = newEvent();
  invited.draft.title = "Plan";
  invited.setTyping("ana@x.test,");
  // Asking for the result does not use the form up; the same form is pressed and asked again
  // below.
  EXPECT_FALSE(invited.closing(now, cal).save->sendInvitations);
  invited.pressDefault();
  EXPECT_TRUE(invited.closing(now, cal).save->sendInvitations);

  // An existing event closed unchanged saves nothing, unless Send was pressed.
  auto unchanged = EventForm::editing(meeting(), *Settings::inMemory());
  EXPECT_FALSE(unchanged.closing(now, cal).save);
  // Each variant is a copy of the untouched form, so it differs from the original event in exactly
  // one field.
  auto allDay = unchanged;
  allDay.draft.isAllDay = true;
  EXPECT_TRUE(allDay.closing(now, cal).save);
  auto repeats = unchanged;
  repeats.draft.repeats = Repeat::weekly;
  EXPECT_TRUE(repeats.closing(now, cal).save);
  // The meeting has invitees, so the default button is Send, and pressing it saves even without a
  // change.
  unchanged.pressDefault();
  EXPECT_TRUE(unchanged.closing(now, cal).save);

  // A stray entry is dropped from the saved event and named in a warning afterwards.
  auto stray = newEvent();
  stray.draft.title = "Team sync";
  stray.setTyping("team-lead");
  // Closing is asked directly here, although closeBlocked would be true: the result must still be
  // complete, with both the event and the warning.
  const auto closing = stray.closing(now, cal);
  ASSERT_TRUE(closing.save && closing.notice);
  EXPECT_EQ(closing.notice->kind, Notice::Kind::warning);
  EXPECT_EQ(closing.notice->title, "\u201Cteam-lead\u201D wasn\u2019t invited");
  EXPECT_EQ(*closing.notice->message,
            "It isn\u2019t an email address. \u201CTeam sync\u201D was saved without it; open the event to add the "
            "right address.");
  EXPECT_FALSE(closing.save->sendInvitations);
  // A reminder invites nobody, so the leftover text is no reason for a warning.
  stray.draft.kind = EventDraft::Kind::reminder;
  EXPECT_FALSE(stray.closing(now, cal).notice);
}

TEST(EventForm, TheAlertsEditor) {
  auto form = newEvent();
  form.draft.alerts = std::nullopt;
  // Replaces the whole list with this one alert, and works from a draft that has no list yet.
  form.setAlerts(1440);
  EXPECT_EQ(form.draft.alerts, std::vector<int>{1440});
  EXPECT_EQ(EventForm::alertLabel(1440), "Alert 1 day before");
  form.addAlert(60);
  EXPECT_EQ(form.draft.alerts, (std::vector<int>{1440, 60}));
  // An alert already in the list is not added again.
  form.addAlert(60);
  EXPECT_EQ(form.draft.alerts, (std::vector<int>{1440, 60}));
  // A replacement keeps its place, giving 5 before 60; the next added alert sorts the list from
  // the earliest warning to the latest, giving 10080, 60, 5.
  form.replaceAlert(0, 5);
  EXPECT_EQ(form.draft.alerts, (std::vector<int>{5, 60}));
  EXPECT_EQ(EventForm::alertLabel(5), "Alert 5 minutes before start");
  EXPECT_EQ(EventForm::alertLabel(60), "Alert 1 hour before start");
  form.addAlert(10080);
  EXPECT_EQ(form.draft.alerts, (std::vector<int>{10080, 60, 5}));
  // The later entries move up after each removal, so index 0 empties the list in three steps. What
  // remains is an empty list, which means no alerts, not nullopt.
  for (int i = 0; i < 3; ++i) form.removeAlert(0);
  EXPECT_EQ(form.draft.alerts, std::vector<int>{});
  EXPECT_EQ(form.addAlertTitle(), "Add Alert");
  form.clearAlerts();
  EXPECT_EQ(form.draft.alerts, std::vector<int>{});
  EXPECT_EQ(EventForm::alertChoices().size(), 10u);

  struct Case {
    std::vector<std::pair<std::string, SettingValue>> settings;
    std::vector<int> alerts;
    bool marker;
  };
  // The marker shows only when the list is exactly the one default alert: a second alert hides it,
  // and so does a default of none. A default of 0 counts like any other.
  const std::vector<Case> cases = {{{}, {60}, true},
                                   {{}, {60, 0}, false},
                                   {{{"calendarDefaultAlert", -1}}, {60}, false},
                                   {{{"calendarDefaultAlert", 0}}, {0}, true}};
  for (const auto& c : cases) {
    auto marked = EventForm::newItem(nine, std::nullopt, false, *settingsWith(c.settings));
    // The alerts are set once the settings passed to newItem are out of reach, so the form has to
    // remember the default itself.
    marked.draft.alerts = c.alerts;
    EXPECT_EQ(marked.showsDefaultMarker(), c.marker);
  }
}

TEST(EventForm, TheRepeatMenuSummary) {
  auto form = newEvent();
  EXPECT_EQ(form.repeatSummary(), "Add Repeat");
  form.draft.repeats = Repeat::weekly;
  EXPECT_EQ(form.repeatSummary(), "Repeats every week");
  // The menu's choice has its own wording, separate from the summary of the rule in force.
  EXPECT_EQ(EventForm::repeatChoiceTitle(Repeat::weekly), "Every Week");
  // A rule the choices cannot express stays while the choice is the one the event came with.
  auto edited = EventForm::editing(meeting(), *Settings::inMemory());
  // The meeting has no repeat rule, so never is remembered as the choice it came with.
  EXPECT_EQ(edited.draft.originalRepeats, Repeat::never);
}

TEST(EventForm, TheDayButton) {
  auto text = usText();
  EXPECT_EQ(EventForm::dayButtonLabel(nine, text), "Mar 10, 2025");
  // The button shows the short date, while assistive technology gets the full one with its
  // weekday.
  EXPECT_EQ(EventForm::dayButtonAccessibleLabel(nine, text), "Day, Monday, March 10, 2025");
}

}  // namespace
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace {

TEST(EventForm, TimesTypedIntoATimeField) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> expected;
  };
  // 12 am is hour 0 and 12 pm stays 12, while a bare "9" is 09:00. Four digits split in pairs, so
  // "0915" is 9:15. The narrow no-break space is accepted because formatted times contain it, so a
  // text the field shows can be read back. Hour 24, an hour above 12 with pm, one-digit minutes,
  // words and empty text give nullopt.
  const std::vector<Case> cases = {
      {"14:30", std::pair(14, 30)}, {"2:30 pm", std::pair(14, 30)}, {"2:30\u202FPM", std::pair(14, 30)},
      {"12 am", std::pair(0, 0)},   {"12pm", std::pair(12, 0)},     {"9", std::pair(9, 0)},
      {"0915", std::pair(9, 15)},   {"21.15", std::pair(21, 15)},   {"24:00", std::nullopt},
      {"13 pm", std::nullopt},      {"9:5", std::nullopt},          {"noon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTimeOfDay(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestovar::testing
