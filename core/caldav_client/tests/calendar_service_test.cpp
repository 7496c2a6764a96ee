#include "core/caldav_client/calendar_service.hpp"

#include <gtest/gtest.h>

#include "core/caldav_client/tests/service_fixture.hpp"
#include "core/store/migrations.hpp"

namespace quenvale {
namespace {

using testing::ServiceFixture;

TEST(CalDAVServiceIdentifiers, PrefixesAndRowIds) {
  EXPECT_TRUE(CalDAVService::isCalDAV("caldav:1"));
  EXPECT_TRUE(CalDAVService::isCalDAV("caldav:1:0"));
  EXPECT_FALSE(CalDAVService::isCalDAV("CALDAV:1"));
  EXPECT_FALSE(CalDAVService::isCalDAV("caldav-account:1"));

  const std::pair<const char*, std::optional<std::int64_t>> calendars[] = {
      {"caldav:12", 12}, {"caldav:", std::nullopt}, {"caldav:abc", std::nullopt}, {"caldav:12x", std::nullopt},
      {"xxxxxxx7", 7},  // the first seven characters are dropped whatever they are
  };
  for (const auto& [id, row] : calendars) EXPECT_EQ(CalDAVService::calendarRowId(id), row) << id;

  struct Case {
    const char* id;
    std::optional<std::int64_t> row;
    std::optional<double> start;
  };
  const Case events[] = {
      {"caldav:40", 40, std::nullopt},
      {"caldav:40:1741600800", 40, 1741600800.0},
      {"caldav:40::1741600800", 40, 1741600800.0},
      {"caldav:40:soon", 40, std::nullopt},
      {"caldav:x:1", std::nullopt, std::nullopt},
      {"caldav:", std::nullopt, std::nullopt},
  };
  for (const Case& c : events) {
    const auto reference = CalDAVService::eventReference(c.id);
    EXPECT_EQ(reference.has_value(), c.row.has_value()) << c.id;
    if (reference) {
      EXPECT_EQ(reference->rowId, *c.row) << c.id;
      EXPECT_EQ(reference->occurrenceStart, c.start) << c.id;
    }
  }
}

TEST(CalDAVServiceIdentifiers, ServerMoved) {
  using Strings = std::vector<std::string>;
  EXPECT_FALSE(CalDAVService::serverMoved("https://dav.corp.test/", Strings{}));
  EXPECT_FALSE(CalDAVService::serverMoved("https://dav.corp.test/", Strings{"https://DAV.corp.test:8443/x"}));
  EXPECT_TRUE(CalDAVService::serverMoved("https://dav.corp.test/", Strings{"https://new.corp.test/"}));
  EXPECT_FALSE(CalDAVService::serverMoved("not a url", Strings{"https://new.corp.test/"}));
}

TEST(CalDAVServiceClients, CalendarPasswordThenMailPassword) {
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a@corp.test", "imap.corp.test");
  EXPECT_FALSE(f.service->client(account));
  f.secrets[account.credentialKey()] = "mail";
  ASSERT_TRUE(f.service->client(account));
  f.secrets[CalDAVService::calendarCredentialKey(account)] = "calendar";
  EXPECT_EQ(CalDAVService::calendarCredentialKey(account), "a@corp.test@imap.corp.test#calendar");

  CalDAVAccountRecord record{
      std::nullopt, *account.id, "https://dav.corp.test/", "https://dav.corp.test/p/", "https://dav.corp.test/home/",
      "A",          std::nullopt};
  auto backend = f.run(f.service->backend(record, account));
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->home, record.home);
  // Credentials go pre-emptively to the linked server's origin only.
  EXPECT_EQ(backend->client->credentialScope().origins, std::set<std::string>{"https://dav.corp.test:443"});
  EXPECT_TRUE(backend->client->credentialScope().preemptive);

  record.home = "no url";
  EXPECT_FALSE(f.run(f.service->backend(record, account)));
  record.home = migrations::googleCalendarServer;
  record.server = migrations::googleCalendarServer;
  EXPECT_FALSE(f.run(f.service->backend(record, account)));  // never tried as CalDAV

  const Account oauth =
      f.addAccount("o@yandex.test", "o@yandex.test", "imap.yandex.test", AuthType::oauth2, MailProvider::yandex);
  f.secrets[oauth.credentialKey()] = "token";
  EXPECT_FALSE(f.service->client(oauth));
  EXPECT_TRUE(CalDAVService::calendarScopes(oauth).empty());
}

TEST(CalDAVServiceLinking, ResultsThatStoreNothing) {
  ServiceFixture f;
  Account noId = Account::make(std::nullopt, "a@localhost", "a", "A", "", "", 993, ConnectionSecurity::tls, "", 465,
                               ConnectionSecurity::tls, AuthType::password, MailProvider::generic, Date{}, false);
  using Kind = CalDAVService::LinkResult::Kind;
  EXPECT_EQ(f.run(f.service->link(noId, nullptr)).kind, Kind::notFound);
  const Account yandex =
      f.addAccount("y@yandex.test", "y@yandex.test", "imap.yandex.test", AuthType::oauth2, MailProvider::yandex);
  EXPECT_EQ(f.run(f.service->link(yandex, nullptr)).kind, Kind::unsupported);
  const Account gmail =
      f.addAccount("g@gmail.test", "g@gmail.test", "imap.gmail.test", AuthType::oauth2, MailProvider::gmail);
  EXPECT_EQ(f.run(f.service->link(gmail, nullptr)).kind, Kind::needsAccess);
  const Account noPassword = f.addAccount("p@localhost", "p", "");
  EXPECT_EQ(f.run(f.service->link(noPassword, nullptr)).kind, Kind::notFound);
  EXPECT_TRUE(f.db->calDAVAccounts().empty());
  EXPECT_FALSE(f.service->isLinked(*gmail.id));
}

TEST(CalDAVServiceListing, CalendarAccountsForTheSidebar) {
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a", "imap.corp.test");
  const Account other = f.addAccount("b@corp.test", "b", "imap.corp.test");
  f.db->saveCalDAV(*account.id, "Work account",
                   {"https://dav.corp.test/",
                    "https://dav.corp.test/p/",
                    "https://dav.corp.test/h/",
                    {{"https://dav.corp.test/h/a/", "Alpha", "#112233", std::nullopt, true},
                     {"https://dav.corp.test/h/b/", "Beta", std::nullopt, std::nullopt, false}}});
  f.db->saveCalDAV(
      *other.id, "Apple",
      {"https://p01-caldav.icloud.com/", "https://p01-caldav.icloud.com/", "https://p01-caldav.icloud.com/", {}});
  const auto accounts = f.service->calendarAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].title, "Apple");
  EXPECT_EQ(accounts[0].icon, "icloud");
  EXPECT_EQ(accounts[0].detail, "p01-caldav.icloud.com \u00B7 b@corp.test");
  const auto& work = accounts[1];
  EXPECT_EQ(work.icon, "envelope");
  EXPECT_EQ(work.detail, "dav.corp.test \u00B7 a@corp.test");
  ASSERT_EQ(work.calendars.size(), 2u);
  EXPECT_EQ(work.calendars[0].title, "Alpha");
  EXPECT_EQ(work.calendars[0].colorHex, "#112233");
  EXPECT_EQ(work.calendars[0].sourceId, work.id);
  EXPECT_EQ(work.calendars[1].colorHex, "#3478F6");
  EXPECT_FALSE(work.calendars[1].isWritable);
}

}  // namespace
}  // namespace quenvale

namespace quenvale {
namespace {

template <class F>
std::optional<CalDAVService::WriteError::Kind> writeErrorOf(F&& f) {
  try {
    f();
  } catch (const CalDAVService::WriteError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// Refusals that come before any request (the server address below is never contacted).
TEST(CalDAVServiceWrites, RefusalsBeforeAnyRequest) {
  using Kind = CalDAVService::WriteError::Kind;
  ServiceFixture f;
  const Account account = f.addAccount("a@corp.test", "a", "imap.corp.test");
  f.secrets[account.credentialKey()] = "pw";
  f.db->saveCalDAV(*account.id, "Work",
                   {"http://127.0.0.1:9/",
                    "http://127.0.0.1:9/p/",
                    "http://127.0.0.1:9/h/",
                    {{"http://127.0.0.1:9/h/ro/", "Read only", std::nullopt, std::nullopt, false}}});
  const auto calendar = f.db->calDAVCalendars().at(0);
  const std::string meeting =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:m\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\n"
      "ORGANIZER:mailto:a@corp.test\r\nATTENDEE:mailto:b@corp.test\r\nSUMMARY:M\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  f.db->replaceCalDAVEvents(*calendar.id, "1", {{"http://127.0.0.1:9/h/ro/m.ics", "\"1\"", meeting}});
  const std::string event = "caldav:" + std::to_string(*f.db->calDAVEvents(std::nullopt).at(0).id);

  CalendarStore::NewEvent plain;
  plain.title = "x";
  const std::pair<const char*, Kind> missing[] = {{"caldav:", Kind::notFound},
                                                  {"caldav:abc", Kind::notFound},
                                                  {"caldav:12x", Kind::notFound},
                                                  {"caldav:999", Kind::notFound}};
  for (const auto& [id, kind] : missing) {
    EXPECT_EQ(writeErrorOf([&] { f.run(f.service->add(plain, id)); }), kind) << id;
  }
  EXPECT_EQ(writeErrorOf([&] { f.run(f.service->add(plain, "caldav:" + std::to_string(*calendar.id))); }),
            Kind::readOnly);
  EXPECT_EQ(writeErrorOf([&] { f.run(f.service->update(event, plain)); }), Kind::readOnly);
  EXPECT_EQ(writeErrorOf([&] { f.run(f.service->respond(event, Invitation::Response::accepted, {})); }),
            Kind::readOnly);
  EXPECT_EQ(
      writeErrorOf([&] { f.run(f.service->deleteEvent(event, CalendarStore::DeleteScope::all, true, {}, false)); }),
      Kind::readOnly);
  EXPECT_EQ(writeErrorOf([&] { f.run(f.service->update("caldav:x", plain)); }), Kind::notFound);

  EXPECT_TRUE(f.service->hasInvitees(event));
  EXPECT_EQ(f.service->ics(event), meeting);
  EXPECT_FALSE(f.service->ics("caldav:abc"));
  EXPECT_EQ(f.service->accountId("caldav:" + std::to_string(*calendar.id)), *account.id);
  EXPECT_EQ(CalDAVService::WriteError(Kind::readOnly).userDescription(), "This calendar can't be changed.");
}

/// Olga's linked account with one writable calendar on a server nothing listens at (writes that
/// reach it fail); the calendar's row id.
std::int64_t olgasCalendar(ServiceFixture& f) {
  const Account account = f.addAccount("olga@corp.test", "olga", "imap.corp.test");
  f.db->saveCalDAV(*account.id, "Corp",
                   {"http://127.0.0.1:9/", "/p/", "/h/", {{"http://127.0.0.1:9/h/work/", "Work", {}, {}, true}}});
  return *f.db->calDAVCalendars().at(0).id;
}

TEST(CalDAVServiceReplies, AReplyChangesOnlyAnOwnMeetingForOneOfItsAttendeesWithAKnownAnswer) {
  ServiceFixture f;
  const std::int64_t calendar = olgasCalendar(f);
  const auto meeting = [](std::string_view organizer) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:meet-7\r\nSEQUENCE:2\r\n"
           "DTSTAMP:20270101T000000Z\r\nDTSTART:20270112T090000Z\r\nDTEND:20270112T100000Z\r\nSUMMARY:Plan\r\n"
           "ORGANIZER:mailto:" +
           std::string(organizer) +
           "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:ivo@else.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  const std::string own = meeting("olga@corp.test");
  const auto row =
      f.db->insertCalDAVEvent({std::nullopt, calendar, "http://127.0.0.1:9/h/work/meet-7.ics", "\"1\"", own});
  const auto reply = [](std::string_view method, std::string_view sequence, std::string_view status,
                        std::string_view from) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nMETHOD:" + std::string(method) +
           "\r\nBEGIN:VEVENT\r\nUID:meet-7\r\nSEQUENCE:" + std::string(sequence) +
           "\r\nDTSTAMP:20270102T000000Z\r\nDTSTART:20270112T090000Z\r\nORGANIZER:mailto:olga@corp.test\r\n"
           "ATTENDEE;PARTSTAT=" +
           std::string(status) + ":mailto:" + std::string(from) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  struct Case {
    const char* why;
    std::string text;
    std::set<std::string> addresses;
  } cases[] = {
      {"not a reply", reply("REQUEST", "2", "ACCEPTED", "ivo@else.test"), {"olga@corp.test"}},
      {"an answer to an older version", reply("REPLY", "1", "ACCEPTED", "ivo@else.test"), {"olga@corp.test"}},
      {"no answer it knows", reply("REPLY", "2", "X-MAYBE-LATER", "ivo@else.test"), {"olga@corp.test"}},
      {"from someone not invited", reply("REPLY", "2", "ACCEPTED", "mallory@else.test"), {"olga@corp.test"}},
      {"to a meeting the user does not organise", reply("REPLY", "2", "ACCEPTED", "ivo@else.test"), {"ana@corp.test"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_FALSE(f.run(f.service->applyReply(k.text, k.addresses)));
    EXPECT_EQ(f.db->calDAVEvent(*row.id)->ics, own);
  }
}

TEST(CalDAVServiceOccurrences, OnlyAnOccurrenceOfATimedSeriesCanBeMovedOnItsOwn) {
  ServiceFixture f;
  const std::int64_t calendar = olgasCalendar(f);
  const auto store = [&](std::string_view uid, std::string_view start, std::string_view rule) {
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
        "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART" + std::string(start) + "\r\nSUMMARY:Plan\r\n" + std::string(rule) +
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return f.db->insertCalDAVEvent(
        {std::nullopt, calendar, "http://127.0.0.1:9/h/work/" + std::string(uid) + ".ics", "\"1\"", text});
  };
  const auto single = store("single", ":20270112T090000Z", "");
  const auto allDay = store("all-day", ";VALUE=DATE:20270112", "RRULE:FREQ=WEEKLY\r\n");
  const Instant at = instantFromSeconds(1799744400), later = at + std::chrono::hours(2);
  using Kind = CalDAVService::WriteError::Kind;
  struct Case {
    const char* why;
    std::string id;
    Kind kind;
  } cases[] = {
      {"a single event", "caldav:" + std::to_string(*single.id) + ":1799744400", Kind::occurrenceNotFound},
      {"a whole event", "caldav:" + std::to_string(*single.id), Kind::occurrenceNotFound},
      {"an all-day series", "caldav:" + std::to_string(*allDay.id) + ":1799712000", Kind::occurrenceNotFound},
      {"an event that is gone", "caldav:999:1799744400", Kind::notFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    try {
      f.run(f.service->moveOccurrence(k.id, later, later + std::chrono::hours(1)));
      ADD_FAILURE() << "moved";
    } catch (const CalDAVService::WriteError& error) {
      EXPECT_EQ(error.kind(), k.kind);
    }
  }
  EXPECT_EQ(f.db->calDAVEvent(*single.id)->ics, single.ics);
}

}  // namespace
}  // namespace quenvale
