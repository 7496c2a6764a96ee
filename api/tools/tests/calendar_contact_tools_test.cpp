// The calendar and contact tools called through the tool-call handler, over the local calendar
// store and a contact book in memory: answers, defaults and bounds, the server-side confirmation
// of deletions, repeating events changed one occurrence at a time, and a free-time search whose
// cost follows the span asked for.

#include <gtest/gtest.h>

#include <sstream>

#include "api/server/api_routes.hpp"
#include "api/service/tests/service_store.hpp"
#include "api/tools/mcp_tools.hpp"
#include "api/tools/panel_tools.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/calendars/system_calendar_store.hpp"
#include "core/contacts/memory_contact_book.hpp"
#include "core/support/regex.hpp"

namespace mailapi::testing {
namespace {

using nlohmann::json;
using quenvale::CalendarStore;
using quenvale::Instant;

// Fixture that runs each tool through the same handler an outside client reaches, over real stores
// it can also inspect directly. The members are initialised in the order they are declared, and
// the later ones use the earlier ones: `calendars` wraps `backend`, `tools` takes `calendars` and
// `book`, and `context` takes the tool set of `tools`. Moving one above what it uses would read an
// object not yet built. The ServiceStore base is built before them and brings the folder, the mail
// store and the engine.
class CalendarContactToolsTest : public ::testing::Test, public ServiceStore {
 protected:
  // The calendar database is a file in the fixture's own folder, so events of one test are not
  // seen by another.
  std::shared_ptr<quenvale::LocalCalendarBackend> backend =
      std::make_shared<quenvale::LocalCalendarBackend>(folder.path() / "calendars.sqlite");
  // The second calendar is added to the backend before the store is wrapped around it. Events
  // added without a calendar id land in "Personal", so a test that needs two calendars passes
  // "work".
  std::shared_ptr<quenvale::SystemCalendarStore> calendars = [this] {
    backend->addCalendar({"work", "Work", "local-stub", "", "#ff0000", true},
                         quenvale::CalendarBackend::ItemKind::events);
    return std::make_shared<quenvale::SystemCalendarStore>(backend);
  }();
  // Each card serves a filter case: 1 has a punctuated phone number, 2 a lower-case given name, 3
  // a capitalised name with a lower-case particle in the family name, 4 a lower-case part after a
  // hyphen and an upper-case address, and 5 no personal name. Changing a card shifts the totals
  // and ids expected by the list tests.
  std::shared_ptr<quenvale::MemoryContactBook> book = std::make_shared<quenvale::MemoryContactBook>(
      std::vector<ContactCard>{card("1", "Ann", "Lee", {"ann@x.org"}, {"+1 (555) 123-4567"}),
                               card("2", "vincent", "van Gogh", {}, {}), card("3", "Ludwig", "van Beethoven", {}, {}),
                               card("4", "Anna-maria", "Rossi", {"BOB@x.org"}, {}), card("5", "", "", {}, {})});
  // The service shares `calendars` and `book` with the fixture, which lets a test compare a tool's
  // answer with what the store really holds.
  MCPTools tools{MailService(store, engine, calendars, book)};
  ToolCallContext context{store, std::make_shared<const ToolSet>(tools.toolSet()),
                          std::make_shared<AuditRecorder>(store)};
  // The client has calendar and contact scopes and no others, and the correspondents tool, which
  // reads mail, has to answer under them too.
  quenvale::APIClient client =
      store
          ->createAPIClient("Organiser", {quenvale::APIScope::calendarRead, quenvale::APIScope::calendarWrite,
                                          quenvale::APIScope::calendarDelete, quenvale::APIScope::contactsRead,
                                          quenvale::APIScope::contactsWrite, quenvale::APIScope::contactsDelete})
          .client;

  // Gives emails the label "work" and phones "mobile". Card "5" gets a company here because it has
  // no other text to be known by.
  static ContactCard card(std::string id, std::string given, std::string family, std::vector<std::string> emails,
                          std::vector<std::string> phones) {
    ContactCard c;
    c.id = std::move(id);
    c.givenName = std::move(given);
    c.familyName = std::move(family);
    if (c.id == "5") c.organization = "Acme";
    for (auto& e : emails) c.emails.push_back({"work", std::move(e)});
    for (auto& p : phones) c.phones.push_back({"mobile", std::move(p)});
    return c;
  }

  // Runs one tool call to its end and returns the raw result. The client id travels in a request
  // header, so the client must already be stored and have an id.
  json call(const std::string& name, const json& arguments) {
    MCPHTTPRequest request;
    request.headers[clientIdHeader] = std::to_string(*client.id);
    return await(handleToolCall(context, name, arguments, request));
  }
  // Returns the text of a call that must succeed. A missing `isError` counts as success. The check
  // does not stop the test: the text is returned even when the call failed, and the caller's own
  // checks then fail on it.
  std::string answer(const std::string& name, const json& arguments) {
    const auto result = call(name, arguments);
    EXPECT_FALSE(result.value("isError", false)) << name << " " << arguments.dump() << ": " << result.dump();
    return result["content"][0]["text"];
  }
  // Counterpart of `answer` for calls that must fail: the result has to carry `isError` true, and
  // its text is the message the client reads.
  std::string error(const std::string& name, const json& arguments) {
    const auto result = call(name, arguments);
    EXPECT_EQ(result.value("isError", false), true) << name << " " << arguments.dump() << ": " << result.dump();
    return result["content"][0]["text"];
  }
  /// The JSON after the first line feed of a preview, or after "Added: " and the like.
  static json jsonAfter(const std::string& text, const std::string& lead) {
    // The check does not end the test on a wrong lead. The text is still cut by the length of
    // `lead`, and what remains must be valid JSON, or parse throws and the test fails there.
    EXPECT_TRUE(text.starts_with(lead)) << text;
    return json::parse(text.substr(lead.size()));
  }
  // Finds the 32 lower-case hex digits the server put into a preview. Without a match it records a
  // failure and returns an empty string, so the caller goes on rather than reading a group that
  // does not exist.
  static std::string confirmationIn(const std::string& text) {
    static const quenvale::Regex pattern("confirmation=\"([0-9a-f]{32})\"");
    const auto match = pattern.firstMatch(text);
    EXPECT_TRUE(match) << text;
    return match ? *match->groups[1] : std::string();
  }
  /// Deletes through the two calls a client makes: the preview, then the confirmed call.
  std::string confirmedDelete(const std::string& tool, const std::string& id) {
    // The value has to come from a preview of the same tool and id, so it is read out of the first
    // answer rather than made up here.
    const auto preview = answer(tool, {{"id", id}});
    return answer(tool, {{"id", id}, {"confirm", true}, {"confirmation", confirmationIn(preview)}});
  }

  // Writes straight to the store, past the tools, so that a test of reading or deleting does not
  // rest on create_event working. The fifth argument of NewEvent, the location, stays empty.
  CalendarStore::Event addEvent(const std::string& title, Instant start, Instant end, bool allDay = false,
                                CalendarStore::Repeat repeats = CalendarStore::Repeat::never,
                                std::optional<std::string> calendarId = std::nullopt,
                                std::optional<std::string> notes = std::nullopt) {
    return calendars->add(CalendarStore::NewEvent(title, start, end, allDay, std::nullopt, std::move(notes),
                                                  std::nullopt, std::move(calendarId), std::nullopt, std::nullopt,
                                                  repeats));
  }
  json listEvents(const std::string& from, const std::string& to) {
    return json::parse(answer("list_events", {{"from", from}, {"to", to}}));
  }
};

// Adds hours and minutes to midnight UTC as seconds since 1970. For example, 15:15 is midnight
// plus 54,900 seconds, a whole number that a double holds exactly.
Instant utcInstant(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  const std::chrono::sys_days days{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  return Instant(
      std::chrono::duration<double>(days.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(minute)));
}

/// A local wall-clock time of the zone the process runs in, so that the tests hold in any zone.
Instant localInstant(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  // The day is looked up from 12:00 UTC and not from midnight, because midnight UTC is still the
  // previous date in zones west of Greenwich. The wall-clock time is then set on the start of that
  // local day.
  const auto calendar = quenvale::Calendar::current();
  const Instant noon = calendar.startOfDay(utcInstant(year, month, day, 12));
  return *calendar.settingTime(noon, hour, minute, 0);
}

// Rounds down to whole seconds before the conversion, so that a fraction left in the double cannot
// reach the text compared with a tool's answer.
std::string iso(Instant instant) {
  return isoDateText(Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch())));
}

// The events are added out of order on purpose: "Zeta" comes first but must be listed last, behind
// "Alpha", which has the same start. "Early" wins by its start, and "Later" lies outside the
// window.
TEST_F(CalendarContactToolsTest, EventsOfAllCalendarsByStartThenTitle) {
  const std::string longNotes(501, 'n');
  addEvent("Zeta", utcInstant(2026, 11, 2, 9), utcInstant(2026, 11, 2, 10), false, CalendarStore::Repeat::never, "work",
           longNotes);
  addEvent("Alpha", utcInstant(2026, 11, 2, 9), utcInstant(2026, 11, 2, 10));
  addEvent("Early", utcInstant(2026, 11, 2, 8), utcInstant(2026, 11, 2, 9));
  addEvent("Later", utcInstant(2026, 11, 20, 8), utcInstant(2026, 11, 20, 9));
  const auto events = listEvents("2026-11-02T00:00:00Z", "2026-11-03T00:00:00Z");
  ASSERT_EQ(events.size(), 3u) << events.dump();
  EXPECT_EQ(events[0]["title"], "Early");
  EXPECT_EQ(events[1]["title"], "Alpha");
  EXPECT_EQ(events[1]["calendar"], "Personal");
  EXPECT_FALSE(events[1].contains("notes"));
  EXPECT_EQ(events[2]["title"], "Zeta");
  EXPECT_EQ(events[2]["calendar"], "Work");
  // The stored notes have 501 characters, one over the limit, so this catches a cut that is off by
  // one.
  EXPECT_EQ(events[2]["notes"], std::string(500, 'n'));
  EXPECT_EQ(events[2]["start"], "2026-11-02T09:00:00Z");
  EXPECT_EQ(events[2]["attendees"], json::array());

  // With only "from" the window is the 8 days from there.
  EXPECT_EQ(json::parse(answer("list_events", {{"from", "2026-11-13T00:00:00Z"}})).size(), 1u);
  // From 11 November the 8 days end on the 19th, a day before "Later". From the 13th they end on
  // the 21st and include it.
  EXPECT_EQ(json::parse(answer("list_events", {{"from", "2026-11-11T00:00:00Z"}})).size(), 0u);
  // Without arguments: from the start of today, 8 days on.
  const auto now = Instant(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()));
  const Instant today = quenvale::Calendar::current().startOfDay(now);
  // "Soon" starts 7 days after the start of today, inside the window. "Too late" starts 2 hours
  // past the eighth day, which keeps it outside even if a clock change makes the eight local days
  // an hour longer than 192 hours.
  addEvent("Soon", today + std::chrono::hours(24 * 7), today + std::chrono::hours(24 * 7 + 1));
  addEvent("Too late", today + std::chrono::hours(24 * 8 + 2), today + std::chrono::hours(24 * 8 + 3));
  const auto upcoming = json::parse(answer("list_events", json::object()));
  ASSERT_EQ(upcoming.size(), 1u) << upcoming.dump();
  EXPECT_EQ(upcoming[0]["title"], "Soon");
}

// Checks the length an event gets when no end is given, then what creation refuses.
TEST_F(CalendarContactToolsTest, CreateEventDefaults) {
  struct Case {
    const char* name;
    json arguments;
    bool allDay;
    std::int64_t seconds;
  };
  // The default length follows whether the event is all-day, not how the date is written: a bare
  // date alone gives 86,400 seconds, but with `all_day` false the same date gives 3,600. A given
  // end wins over both: 14:00 to 16:30 is 9,000 seconds.
  const Case cases[] = {
      {"a bare date is a day", {{"title", "Trip"}, {"start", "2026-11-04"}}, true, 86400},
      {"a time is an hour", {{"title", "Call"}, {"start", "2026-11-04T14:00:00Z"}}, false, 3600},
      {"all_day false with a bare date", {{"title", "Call"}, {"start", "2026-11-04"}, {"all_day", false}}, false, 3600},
      {"an end is kept",
       {{"title", "Long"}, {"start", "2026-11-04T14:00:00Z"}, {"end", "2026-11-04T16:30:00Z"}},
       false,
       9000},
  };
  for (const auto& c : cases) {
    const auto added = jsonAfter(answer("create_event", c.arguments), "Added: ");
    EXPECT_EQ(added["allDay"], c.allDay) << c.name;
    EXPECT_EQ(added["attendees"], json::array()) << c.name;
    EXPECT_EQ(added["calendar"], "Personal") << c.name;
    // Reads the event back from the store by the id in the answer, so the length is checked on
    // what was saved and not on what the tool reported.
    const auto stored = calendars->event(added["id"].get<std::string>());
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(stored->end - stored->start).count(), c.seconds)
        << c.name;
  }
  // The notes come back whole from a creation, and cut when read.
  const std::string notes(600, 'x');
  const auto added = jsonAfter(
      answer("create_event", {{"title", "Notes"}, {"start", "2026-11-05T09:00:00Z"}, {"notes", notes}}), "Added: ");
  EXPECT_EQ(added["notes"], notes);
  const auto preview = answer("delete_event", {{"id", added["id"]}});
  // The JSON of a preview starts after its first line feed. If there were none, npos + 1 would
  // wrap to 0 and the whole text would go to parse, which throws on the leading words.
  EXPECT_EQ(json::parse(preview.substr(preview.find('\n') + 1))["notes"], std::string(500, 'x'));

  // An argument that is absent is reported by its own name. The empty strings below get a
  // different message, naming both arguments.
  EXPECT_EQ(error("create_event", {{"start", "2026-11-04"}}), "`title` is required.");
  EXPECT_EQ(error("create_event", {{"title", "No start"}}), "`start` is required.");
  for (const json& arguments :
       {json{{"title", ""}, {"start", "2026-11-04"}}, json{{"title", "Empty start"}, {"start", ""}}})
    EXPECT_EQ(error("create_event", arguments), "`title` and `start` are required.") << arguments.dump();
  EXPECT_TRUE(error("create_event", {{"title", "Bad"}, {"start", "tomorrow"}}).starts_with("Couldn\u2019t read"));
}

// The steps build on each other: each update starts from the state the one before it left.
TEST_F(CalendarContactToolsTest, UpdateEventChangesOnlyWhatIsGiven) {
  const auto stored =
      calendars->add(CalendarStore::NewEvent("Review", utcInstant(2026, 11, 6, 9), utcInstant(2026, 11, 6, 10), false,
                                             std::string("Room 4"), std::string("Bring slides"), std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, CalendarStore::Repeat::never));
  // The start is unreadable as well, but the empty id is what gets reported, so the id is checked
  // before the dates are read.
  EXPECT_EQ(error("update_event", {{"id", ""}, {"start", "not a date"}}), "`id` is required.");
  EXPECT_EQ(error("update_event", {{"id", stored.id}}), "Nothing to change.");
  EXPECT_EQ(error("update_event", {{"id", "system-calendar:missing"}, {"title", "X"}}), "The event no longer exists.");

  // An empty string clears the field, whereas an argument left out keeps it. The notes are not
  // mentioned here and so must survive.
  auto changed = jsonAfter(answer("update_event", {{"id", stored.id}, {"location", ""}}), "Changed: ");
  EXPECT_FALSE(changed.contains("location")) << changed.dump();
  EXPECT_EQ(changed["notes"], "Bring slides");

  // Moving only the start keeps the length: 09:00 to 10:00 becomes 13:00 to 14:00.
  changed = jsonAfter(answer("update_event", {{"id", stored.id}, {"start", "2026-11-06T13:00:00Z"}}), "Changed: ");
  EXPECT_EQ(changed["start"], "2026-11-06T13:00:00Z");
  EXPECT_EQ(changed["end"], "2026-11-06T14:00:00Z");

  // An end before the start is raised to the start. 12:00 is earlier than 13:00, so the event
  // becomes zero minutes long instead of running backwards.
  changed = jsonAfter(answer("update_event", {{"id", stored.id}, {"end", "2026-11-06T12:00:00Z"}}), "Changed: ");
  EXPECT_EQ(changed["start"], "2026-11-06T13:00:00Z");
  EXPECT_EQ(changed["end"], "2026-11-06T13:00:00Z");
  EXPECT_EQ(changed["title"], "Review");
}

// The tools promise that changing or deleting an occurrence of a repeating event touches that
// occurrence only: every occurrence is listed with its own id, and the series keeps the others.
TEST_F(CalendarContactToolsTest, RepeatingEventsChangeOneOccurrenceAtATime) {
  // The series has no end date, so the number of occurrences depends on the window: from the 9th
  // up to midnight of the 13th there are four, on the 9th, 10th, 11th and 12th.
  const auto series = addEvent("Stand-up", utcInstant(2026, 11, 9, 15), utcInstant(2026, 11, 9, 15, 15), false,
                               CalendarStore::Repeat::daily);
  auto events = listEvents("2026-11-09T00:00:00Z", "2026-11-13T00:00:00Z");
  ASSERT_EQ(events.size(), 4u) << events.dump();
  std::set<std::string> ids;
  for (const auto& e : events) {
    ids.insert(e["id"].get<std::string>());
    // An occurrence id is the series id, a "#" and something that tells the occurrences apart. The
    // set shows that the four ids differ.
    EXPECT_TRUE(e["id"].get<std::string>().starts_with(series.id + "#")) << e.dump();
  }
  EXPECT_EQ(ids.size(), 4u);

  // Removes the occurrence of the 10th. The ids listed before stay usable afterwards: `events[2]`
  // from the same list is updated next.
  EXPECT_EQ(confirmedDelete("delete_event", events[1]["id"].get<std::string>()),
            "Deleted the event \u201cStand-up\u201d.");
  // Only the title and start are given, so the end follows from the occurrence's own 15 minutes:
  // 17:00 to 17:15.
  const auto moved = jsonAfter(
      answer("update_event", {{"id", events[2]["id"]}, {"title", "Planning"}, {"start", "2026-11-11T17:00:00Z"}}),
      "Changed: ");
  EXPECT_EQ(moved["title"], "Planning");
  EXPECT_EQ(moved["start"], "2026-11-11T17:00:00Z");
  EXPECT_EQ(moved["end"], "2026-11-11T17:15:00Z");

  // The 10th is gone, the 11th shows its new time and title, and the 9th and 12th are as the
  // series made them. A change that reached the whole series would show in those two.
  events = listEvents("2026-11-09T00:00:00Z", "2026-11-13T00:00:00Z");
  ASSERT_EQ(events.size(), 3u) << events.dump();
  EXPECT_EQ(events[0]["start"], "2026-11-09T15:00:00Z");
  EXPECT_EQ(events[0]["title"], "Stand-up");
  EXPECT_EQ(events[1]["start"], "2026-11-11T17:00:00Z");
  EXPECT_EQ(events[1]["title"], "Planning");
  EXPECT_EQ(events[2]["start"], "2026-11-12T15:00:00Z");
  EXPECT_EQ(events[2]["title"], "Stand-up");

  // The changed occurrence is changed again in place, and read by its new id.
  const auto again = jsonAfter(answer("update_event", {{"id", events[1]["id"]}, {"location", "Room 2"}}), "Changed: ");
  EXPECT_EQ(again["location"], "Room 2");
  // Still three: the second change neither added a copy nor brought back the 15:00 occurrence it
  // had replaced.
  EXPECT_EQ(listEvents("2026-11-09T00:00:00Z", "2026-11-13T00:00:00Z").size(), 3u);

  // An occurrence id for a start the series does not have names nothing.
  EXPECT_EQ(error("delete_event", {{"id", series.id + "#20261110T150000Z"}}), "The event no longer exists.");
}

// A deletion takes two calls, and the second must carry the value the server gave out in the
// first. `confirm` alone proves nothing about the user having been asked.
TEST_F(CalendarContactToolsTest, DeletionsActOnlyOnTheServersConfirmation) {
  const auto stored = addEvent("Dentist", utcInstant(2026, 11, 6, 9), utcInstant(2026, 11, 6, 10));
  const auto preview = answer("delete_event", {{"id", stored.id}});
  EXPECT_TRUE(
      preview.starts_with("Preview: this event would be deleted. Ask the user, then call again with "
                          "confirm=true. Pass confirmation=\""))
      << preview;
  EXPECT_EQ(json::parse(preview.substr(preview.find('\n') + 1))["title"], "Dentist");
  // confirm=true alone, or with another call's value, only previews again.
  answer("delete_event", {{"id", stored.id}, {"confirm", true}});
  // This value has the right form, 32 hex digits, so it must be turned down for not being the one
  // issued, not for its shape. `answer` also checks that the call counts as a preview and not as
  // an error.
  answer("delete_event", {{"id", stored.id}, {"confirm", true}, {"confirmation", "0123456789abcdef0123456789abcdef"}});
  EXPECT_TRUE(calendars->event(stored.id));
  EXPECT_EQ(confirmedDelete("delete_event", stored.id), "Deleted the event \u201cDentist\u201d.");
  EXPECT_FALSE(calendars->event(stored.id));
  // A missing event is reported before confirmation is considered, so the message is the same with
  // `confirm` and without it.
  EXPECT_EQ(error("delete_event", {{"id", stored.id}}), "The event no longer exists.");
  EXPECT_EQ(error("delete_event", {{"id", stored.id}, {"confirm", true}}), "The event no longer exists.");

  // Contacts follow the same two-step rule: `confirm` without the server's value leaves the card
  // in the book.
  answer("delete_contact", {{"id", "1"}, {"confirm", true}});
  EXPECT_TRUE(book->contact("1"));
  EXPECT_EQ(confirmedDelete("delete_contact", "1"), "Deleted the contact Ann Lee.");
  EXPECT_FALSE(book->contact("1"));
  EXPECT_EQ(error("delete_contact", {{"id", "1"}}), "There is no contact with id 1.");
  // A number is refused for its type and not turned into the text "1". The contact is already gone
  // by now, so the message also shows that the type is checked before the lookup.
  EXPECT_EQ(error("delete_contact", {{"id", 1}}), "`id` must be a string.");
}

TEST_F(CalendarContactToolsTest, AnApprovalCardNamesTheEventAndTheEmailsACallActsOn) {
  // The assistant's card shows what the ids name, not the ids: a hostile message the assistant
  // read may have chosen them.
  addEvent("Board meeting", utcInstant(2026, 10, 30, 11), utcInstant(2026, 10, 30, 12));
  const auto listed = listEvents("2026-10-30T00:00:00Z", "2026-10-31T00:00:00Z");
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];
  // The panel gets the same tools and mail store as the client calls above, so the id listed there
  // names the same event here.
  PanelTools panel(tools, store);
  const auto event = await(panel.targets("delete_event", json{{"id", id}}.dump()));
  ASSERT_EQ(event.size(), 1u);
  EXPECT_EQ(event[0].key, "id");
  EXPECT_EQ(event[0].label, "Event");
  // The expected text is built with localTimes and the current zone, since the card shows local
  // times and the test must pass wherever it runs.
  EXPECT_EQ(event[0].value,
            "\u201cBoard meeting\u201d \u2014 " +
                PanelTools::localTimes("2026-10-30T11:00:00Z", quenvale::TimeZone::current()) + " \u2013 " +
                PanelTools::localTimes("2026-10-30T12:00:00Z", quenvale::TimeZone::current()) + " (Personal)");
  // An id that names nothing still produces a target, so the card tells the user instead of
  // staying blank.
  EXPECT_EQ(await(panel.targets("update_event", json{{"id", "no-such-event"}}.dump()))[0].value,
            "(no event with this id)");

  // Emails: each by sender, subject and date; an id of nothing says so; a long list is cut
  // with the count of the rest.
  json ids = json::array({plan, 999999, "x"});
  // The list now holds 63 entries: one real id, one unknown number, one text, and 60 repeats of
  // the real id. Repeats are not merged, and the header counts the two bad entries as well.
  for (int i = 0; i < 60; ++i) ids.push_back(plan);
  const auto emails = await(panel.targets("trash_emails", json{{"ids", ids}}.dump()));
  ASSERT_EQ(emails.size(), 1u);
  EXPECT_EQ(emails[0].key, "ids");
  std::vector<std::string> lines;
  std::istringstream text(emails[0].value);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // One header, 50 emails and one closing line make 52. The cut is at `maxTargets`, so 63 - 50
  // leaves the 13 in the last line.
  ASSERT_EQ(lines.size(), 2u + PanelTools::maxTargets);
  EXPECT_EQ(lines[0], "63 emails:");
  EXPECT_TRUE(lines[1].starts_with("Ann <ann@x.org> \u2014 \u201cProject plan\u201d \u2014 ")) << lines[1];
  EXPECT_EQ(lines[2], "(no such email) 999999");
  // The text "x" is not repeated on the card, unlike the unknown number in the line before.
  EXPECT_EQ(lines[3], "(not an email id)");
  EXPECT_EQ(lines.back(), "\u2026and 13 more");
  const auto reply = await(panel.targets("create_draft", json{{"reply_to_id", plan}}.dump()));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].label, "Replying to");
  // A call that only reads needs no approval card, so it yields no targets.
  EXPECT_TRUE(await(panel.targets("list_events", "{}")).empty());
}

// The day runs from 9:00 to 18:00 local time. The meeting from 10:00 to 11:00 splits it into 60
// and 420 minutes, which the cases rely on.
TEST_F(CalendarContactToolsTest, FreeSlotsWithinWorkingHours) {
  addEvent("Meeting", localInstant(2026, 11, 10, 10), localInstant(2026, 11, 10, 11));
  addEvent("Holiday", localInstant(2026, 11, 11, 0), localInstant(2026, 11, 12, 0), true);
  // Local midnights written as UTC times, so the span covers exactly one local day in the zone of
  // the test.
  const std::string from = iso(localInstant(2026, 11, 10, 0)), to = iso(localInstant(2026, 11, 11, 0));
  struct Case {
    const char* name;
    json arguments;
    std::vector<std::int64_t> minutes;
  };
  // A gap as long as the requested minutes counts, and one minute more drops it: 60 keeps the
  // first slot, 61 does not. 1,440 minutes exceed the 540 of a working day and give an empty list,
  // not an error. The all-day event leaves its day whole, at 540.
  const Case cases[] = {
      {"30 minutes", {{"from", from}, {"to", to}}, {60, 420}},
      {"90 minutes", {{"from", from}, {"to", to}, {"minutes", 90}}, {420}},
      {"exactly the gap", {{"from", from}, {"to", to}, {"minutes", 60}}, {60, 420}},
      {"a minute more than the gap", {{"from", from}, {"to", to}, {"minutes", 61}}, {420}},
      {"a whole day's length", {{"from", from}, {"to", to}, {"minutes", 1440}}, {}},
      {"the all-day event blocks nothing",
       {{"from", iso(localInstant(2026, 11, 11, 0))}, {"to", iso(localInstant(2026, 11, 12, 0))}},
       {540}},
  };
  for (const auto& c : cases) {
    const auto slots = json::parse(answer("find_free_slots", c.arguments));
    std::vector<std::int64_t> minutes;
    for (const auto& slot : slots) minutes.push_back(slot["minutes"]);
    EXPECT_EQ(minutes, c.minutes) << c.name << ": " << slots.dump();
  }
  const auto slots = json::parse(answer("find_free_slots", {{"from", from}, {"to", to}}));
  EXPECT_EQ(slots[0]["start"], iso(localInstant(2026, 11, 10, 9)));
  EXPECT_EQ(slots[0]["end"], iso(localInstant(2026, 11, 10, 10)));
  EXPECT_EQ(slots[1]["start"], iso(localInstant(2026, 11, 10, 11)));
  EXPECT_EQ(slots[1]["end"], iso(localInstant(2026, 11, 10, 18)));
}

// A repeating event makes one busy period per day of the span, so the span bounds the cost: a
// span of centuries is refused before the store is read, and the longest span allowed costs one
// occurrence a day.
TEST_F(CalendarContactToolsTest, AHostileSpanIsRefusedBeforeAnythingIsRead) {
  addEvent("Daily", utcInstant(2000, 1, 3, 15), utcInstant(2000, 1, 3, 16), false, CalendarStore::Repeat::daily);
  // The counters add up over the life of the thread, so the checks compare differences. The
  // starting values are taken after the event is added, to leave its cost out.
  const auto before = quenvale::SystemCalendarStore::readCostOnThisThread();
  for (const char* tool : {"find_free_slots", "list_events"}) {
    // Both dates can be read, so it is the length of the span that gets refused, and both tools
    // give the same message.
    EXPECT_EQ(error(tool, {{"from", "1700-01-01T00:00:00Z"}, {"to", "2200-12-31T00:00:00Z"}}),
              "A calendar search covers at most 366 days. Ask for a shorter span.")
        << tool;
  }
  // Dates the clock cannot hold are not dates.
  EXPECT_TRUE(error("list_events", {{"from", "0001-01-01T00:00:00Z"}}).starts_with("Couldn\u2019t read the date"));
  EXPECT_TRUE(error("find_free_slots", {{"to", "9999-12-31"}}).starts_with("Couldn\u2019t read the date"));
  // Unchanged counters show that the refusals came before any read, not after a search whose
  // result was dropped.
  EXPECT_EQ(quenvale::SystemCalendarStore::readCostOnThisThread().occurrences, before.occurrences);
  EXPECT_EQ(quenvale::SystemCalendarStore::readCostOnThisThread().itemsRead, before.itemsRead);

  // 1 January 2030 to 1 January 2031 is 365 days, just within the limit of 366. The series began
  // in 2000, so walking it from its start would exceed the bound below.
  const auto slots =
      json::parse(answer("find_free_slots", {{"from", "2030-01-01T00:00:00Z"}, {"to", "2031-01-01T00:00:00Z"}}));
  const auto after = quenvale::SystemCalendarStore::readCostOnThisThread();
  EXPECT_LE(after.occurrences - before.occurrences, 366);
  EXPECT_LE(after.busyIntervalsVisited - before.busyIntervalsVisited, 2 * 366);
  // One meeting a day leaves at most two free slots, one before it and one after it.
  EXPECT_LE(slots.size(), 2u * 366u);
}

TEST_F(CalendarContactToolsTest, ListContactsFiltersAndPages) {
  struct Case {
    const char* name;
    json arguments;
    std::int64_t total;
    std::int64_t offset;
    std::vector<std::string> ids;
  };
  // `total` counts the matches before paging, so an offset past the end gives no ids but still 5.
  // "12" finds nothing although the phone number contains it, while "551 23" is reduced to 55123
  // and found inside 15551234567. The lower-case filter takes "vincent" and "Anna-maria" but
  // passes over the "van" in card 3.
  const Case cases[] = {
      {"everything", json::object(), 5, 0, {"1", "2", "3", "4", "5"}},
      {"a query of spaces", {{"query", "   "}}, 5, 0, {"1", "2", "3", "4", "5"}},
      {"a name", {{"query", "ann"}}, 2, 0, {"1", "4"}},
      {"two digits match only text", {{"query", "12"}}, 0, 0, {}},
      {"five digits across separators", {{"query", "551 23"}}, 1, 0, {"1"}},
      {"lower-case names", {{"lowercase_names_only", true}}, 2, 0, {"2", "4"}},
      {"offset 0 limit 1", {{"offset", 0}, {"limit", 1}}, 5, 0, {"1"}},
      {"offset 1 limit 2", {{"offset", 1}, {"limit", 2}}, 5, 1, {"2", "3"}},
      {"offset past the end", {{"offset", 9}}, 5, 9, {}},
  };
  for (const auto& c : cases) {
    const auto page = json::parse(answer("list_contacts", c.arguments));
    EXPECT_EQ(page["total"], c.total) << c.name;
    EXPECT_EQ(page["offset"], c.offset) << c.name;
    std::vector<std::string> ids;
    for (const auto& card : page["contacts"]) ids.push_back(card["id"]);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  EXPECT_EQ(json::parse(answer("get_contact", {{"id", "1"}}))["emails"],
            json::parse(R"([{"label":"work","value":"ann@x.org"}])"));
  // An absent, an empty, a non-text and an unknown id each have a message of their own.
  EXPECT_EQ(error("get_contact", json::object()), "`id` is required.");
  EXPECT_EQ(error("get_contact", {{"id", ""}}), "`id` (a contact id) is required.");
  EXPECT_EQ(error("get_contact", {{"id", 1}}), "`id` must be a string.");
  EXPECT_EQ(error("get_contact", {{"id", "nobody"}}), "There is no contact with id nobody.");
}

TEST_F(CalendarContactToolsTest, CreateAndUpdateContacts) {
  // An email may be a plain string or an object with a label. The string comes back without a
  // label, and the spaces around the second address are trimmed. An address alone is enough, and
  // the missing names come back as empty strings.
  const auto added = jsonAfter(
      answer("create_contact", {{"emails", {"zoe@y.org", {{"label", "home"}, {"value", " z@y.org "}}}}}), "Added: ");
  EXPECT_EQ(added["givenName"], "");
  EXPECT_EQ(added["familyName"], "");
  EXPECT_EQ(added["emails"], json::parse(R"([{"value":"zoe@y.org"},{"label":"home","value":"z@y.org"}])"));
  EXPECT_FALSE(added["id"].get<std::string>().empty());

  // A nickname does not count as something to know a contact by.
  EXPECT_EQ(error("create_contact", {{"nickname", "Zed"}}), "A contact needs a name, a company or an email address.");
  // The name would be enough for a contact, yet one bad address refuses the whole call.
  EXPECT_EQ(error("create_contact", {{"given_name", "Al"}, {"emails", {"al at y.org"}}}),
            "\u201cal at y.org\u201d is not an email address.");

  EXPECT_EQ(error("update_contact", {{"given_name", "Ann"}}), "`id` is required.");
  EXPECT_EQ(error("update_contact", {{"id", "1"}}), "Nothing to change.");
  // A list given as a text removes nothing and changes nothing else.
  EXPECT_EQ(error("update_contact", {{"id", "1"}, {"remove_emails", "ann@x.org"}, {"job_title", "CTO"}}),
            "`remove_emails` must be an array.");
  // The address is still there, so the refused call before this one removed nothing.
  auto updated = jsonAfter(answer("update_contact", {{"id", "1"}, {"job_title", "CTO"}}), "Updated: ");
  EXPECT_EQ(updated["emails"].size(), 1u);
  EXPECT_EQ(updated["jobTitle"], "CTO");
  updated = jsonAfter(answer("update_contact", {{"id", "1"},
                                                {"remove_emails", {"ANN@x.org"}},
                                                {"add_phones", {{{"label", "home"}, {"value", "+1 555 123 4567"}}}}}),
                      "Updated: ");
  EXPECT_EQ(updated["emails"], json::array());
  EXPECT_EQ(updated["phones"], json::parse(R"([{"label":"home","value":"+1 (555) 123-4567"}])"));
  EXPECT_EQ(error("update_contact", {{"id", "gone"}, {"given_name", "X"}}), "There is no contact with id gone.");
}

TEST_F(CalendarContactToolsTest, CorrespondentsWithTheirContacts) {
  // Three senders around the rule for automated mail: "noreply" with a plus tag and "info"
  // followed by a dot count as automated, while "infoman", which merely begins with the same
  // letters, does not.
  auto noreply =
      ServiceStore::header(20, "<n1@shop>", EmailAddress("Shop", "noreply+orders@shop.org"), "Order", 700, true);
  auto info = ServiceStore::header(21, "<n2@x>", EmailAddress("", "info.desk@x.org"), "Hello", 710, true);
  auto person = ServiceStore::header(22, "<n3@x>", EmailAddress("", "infoman@x.org"), "Hi", 720, true);
  store->saveHeaders({noreply, info, person}, accountA, inbox);

  auto addresses = [&](const json& arguments) {
    std::vector<std::string> out;
    for (const auto& c : json::parse(answer("list_mail_correspondents", arguments))) out.push_back(c["address"]);
    // Sorted so that the result does not depend on the order in which the tool lists the
    // addresses.
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto all = addresses(json::object());
  EXPECT_EQ(std::count(all.begin(), all.end(), "a@example.org"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "zed@demo.org"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "noreply+orders@shop.org"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "info.desk@x.org"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "infoman@x.org"), 1);
  const auto automated = addresses({{"include_automated", true}});
  EXPECT_EQ(std::count(automated.begin(), automated.end(), "noreply+orders@shop.org"), 1);
  // Exactly the two automated senders come back, and nothing else was being held back by that
  // filter.
  EXPECT_EQ(automated.size(), all.size() + 2);

  const auto bob = json::parse(answer("list_mail_correspondents", {{"query", "bob"}}));
  // Stops the test here on a wrong count, because the lines below index the first entry.
  ASSERT_EQ(bob.size(), 1u) << bob.dump();
  EXPECT_EQ(bob[0]["contactId"], "4");
  EXPECT_EQ(bob[0]["contactName"], "Anna-maria Rossi");
  EXPECT_EQ(bob[0]["name"], "Bob, Jr.");
  const auto unmatched = addresses({{"unmatched_only", true}});
  EXPECT_EQ(std::count(unmatched.begin(), unmatched.end(), "bob@x.org"), 0);
  EXPECT_EQ(std::count(unmatched.begin(), unmatched.end(), "ann@x.org"), 0);
  EXPECT_EQ(unmatched.size(), all.size() - 2);
  EXPECT_EQ(json::parse(answer("list_mail_correspondents", {{"limit", 1}})).size(), 1u);
}

TEST_F(CalendarContactToolsTest, WithoutStoresTheToolsSayWhy) {
  // A service built without a calendar store and a contact book. The tools are still offered and
  // callable, and must explain themselves in an error.
  MCPTools bare{MailService(store, engine)};
  ToolCallContext bareContext{store, std::make_shared<const ToolSet>(bare.toolSet()),
                              std::make_shared<AuditRecorder>(store)};
  // The fixture's `error` would go through its own context, which has both stores, so these calls
  // need a helper bound to `bareContext`. The client is the same, so its scopes are not what stops
  // the calls.
  auto bareCall = [&](const std::string& name, const json& arguments) {
    MCPHTTPRequest request;
    request.headers[clientIdHeader] = std::to_string(*client.id);
    const auto result = await(handleToolCall(bareContext, name, arguments, request));
    EXPECT_EQ(result.value("isError", false), true) << name;
    return result["content"][0]["text"].get<std::string>();
  };
  // The expected messages are taken from the errors themselves, so rewording them does not break
  // this test.
  const std::string noCalendars = CalendarStore::CalendarError::noAccess().what();
  const std::string noContacts = quenvale::ContactBookError::noAccess().what();
  EXPECT_EQ(bareCall("list_events", json::object()), noCalendars);
  EXPECT_EQ(bareCall("find_free_slots", json::object()), noCalendars);
  EXPECT_EQ(bareCall("update_event", {{"id", "x"}}), noCalendars);
  EXPECT_EQ(bareCall("list_contacts", json::object()), noContacts);
  // The order of checks differs between the two updates: an event update without changes reports
  // the missing store, while a contact update first notices that there is nothing to change.
  EXPECT_EQ(bareCall("update_contact", {{"id", "1"}}), "Nothing to change.");
  EXPECT_EQ(bareCall("update_contact", {{"id", "1"}, {"nickname", "A"}}), noContacts);
}

}  // namespace
}  // namespace mailapi::testing
