// The calendar service's writes against Radicale: adding, changing with entity tags, moving,
// answering an invitation end to end, and deleting occurrences and whole events.

#include <gtest/gtest.h>

#include "core/caldav_client/calendar_service.hpp"
#include "core/caldav_client/dav_url.hpp"
#include "core/caldav_client/tests/service_fixture.hpp"
#include "testing/peers/peers.hpp"

namespace quenvale {
namespace {

using kestovar::testing::peers;
using testing::ServiceFixture;
using Delivery = CalDAVService::InvitationDelivery;
using WriteError = CalDAVService::WriteError;

// A linked account on the plain-HTTP Radicale with two fresh calendars "a" and "b".
struct Linked {
  // The member order matters: direct is initialised from user and base, so both must stay declared
  // above it.
  std::string user;  // testNN@example.test
  std::string authorization;
  std::string base = "http://127.0.0.1:" + std::to_string(peers().caldavPort) + "/";
  ServiceFixture f;
  Account account;
  std::int64_t calendarA = 0, calendarB = 0;
  CalDAVClient direct;

  // The pool is indexed from zero while the logins are numbered from one, so index 46 is test47.
  // The header passed in serves only the raw requests below; direct logs in by itself. Each
  // construction wipes and remakes the calendars "a" and "b" of its user, so two Linked on the
  // same index would delete each other's data.
  Linked(int poolIndex, const std::string& authorization)
      : user(peers().pool.at(poolIndex).user),
        authorization(authorization),
        direct(CalDAVClient::forServer(user, "testpw", nullptr, base)) {
    const std::string home = base + user.substr(0, user.find('@')) + "%40example.test/";
    direct.principal(base);  // Radicale makes the user's home on first use
    // The DELETE clears what an earlier run left behind, and its status is ignored because on a
    // fresh server there is nothing to delete. MKCALENDAR must then answer 201, since it cannot
    // create a collection that still exists. The same request object serves both, with only the
    // method changed.
    for (const char* name : {"a/", "b/"}) {
      HTTPRequest request;
      request.url = home + name;
      request.headers.emplace_back("Authorization", authorization);
      request.method = "DELETE";
      HTTPSession().send(request);
      request.method = "MKCALENDAR";
      EXPECT_EQ(HTTPSession().send(request).status, 201);
    }
    account = f.addAccount(user.substr(0, user.find('@')) + "@localhost", user, "");
    // The password is looked up by the login name followed by "@", not by the mail address given
    // to addAccount, which ends in localhost.
    f.secrets[user + "@"] = "testpw";
    f.db->saveCalDAV(*account.id, "Mine", {base, home, home, direct.calendars(home)});
    f.run(f.service->syncAll());
    // An href that does not end in "/a/" counts as calendar B, so this split relies on the home
    // holding just these two calendars.
    for (const auto& calendar : f.db->calDAVCalendars()) {
      (calendar.href.ends_with("/a/") ? calendarA : calendarB) = *calendar.id;
    }
  }

  // Calendars and events share this form of identifier, the prefix and a row number. Only the
  // argument position tells them apart, so a calendar's number must not be passed where an event's
  // is expected.
  std::string calendarId(std::int64_t row) const { return "caldav:" + std::to_string(row); }
  // Reads the local database, not the server. Checks of what the server holds go through direct
  // instead.
  std::vector<CalDAVEventRecord> rows(std::int64_t calendar) const { return f.db->calDAVEvents(std::vector{calendar}); }
  std::string userAddress() const { return user.substr(0, user.find('@')) + "@localhost"; }
};

Instant at(double seconds) { return instantFromSeconds(seconds); }
constexpr double march10 = 1773133200;  // 2026-03-10 09:00 UTC

// The event lasts one hour, from 1773133200 to 1773136800. It has no attendees, which makes it a
// plain event; a test that needs a meeting fills them in on the returned value.
CalendarStore::NewEvent newEvent(const std::string& title,
                                 CalendarStore::Repeat repeats = CalendarStore::Repeat::never) {
  return CalendarStore::NewEvent(title, at(march10), at(march10 + 3600), false, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, repeats);
}

// Returns the kind of a WriteError, or nullopt when f throws nothing, so a comparison with an
// expected kind also fails if the call succeeds. Other exceptions, CalDAVError among them, pass
// through and fail the test.
template <class F>
std::optional<WriteError::Kind> writeErrorOf(F&& f) {
  try {
    f();
  } catch (const WriteError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(CalDAVServiceWrites, AddChangeAndMoveWithEntityTags) {
  Linked l(46, "Basic dGVzdDQ3QGV4YW1wbGUudGVzdDp0ZXN0cHc=");  // test47@example.test:testpw
  // The Authorization header above is written out for one login. If the pool were ordered
  // differently, the setup would have made its calendars with another user's credentials, so the
  // test stops here.
  ASSERT_EQ(l.user, "test47@example.test");

  // A meeting without organizer: the account is the organizer; Radicale sends no invitations.
  auto meeting = newEvent("Planning");
  meeting.attendees = {EmailAddress("Bo", "Bo@Corp.test"), EmailAddress("cy@corp.test")};
  const Delivery added = l.f.run(l.f.service->add(meeting, l.calendarId(l.calendarA)));
  EXPECT_EQ(added.kind, Delivery::Kind::mail);
  EXPECT_EQ(added.accountId, *l.account.id);
  EXPECT_TRUE(added.removed.empty());
  ASSERT_TRUE(added.ics);
  EXPECT_NE(added.ics->find("ORGANIZER;CN=Full Name:mailto:test47@localhost"), std::string::npos) << *added.ics;
  auto rows = l.rows(l.calendarA);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].etag);
  // The text to be mailed is the very text that was stored, and the row has the entity tag that a
  // later conditional write needs.
  EXPECT_EQ(rows[0].ics, *added.ics);
  const std::string eventId = "caldav:" + std::to_string(*rows[0].id);

  // Dropping an attendee reports the address as stored; a change of letter case is no removal.
  auto edited = meeting;
  edited.title = "Planning (moved)";
  edited.attendees = {EmailAddress("CY@corp.test")};
  const Delivery changed = l.f.run(l.f.service->update(eventId, edited));
  EXPECT_EQ(changed.kind, Delivery::Kind::mail);
  EXPECT_EQ(changed.removed, std::vector<EmailAddress>{EmailAddress("Bo@Corp.test")});
  // rows is a copy, so it must be read again after the update to hold the new text and the new
  // entity tag used below.
  rows = l.rows(l.calendarA);
  EXPECT_NE(rows[0].ics.find("SUMMARY:Planning (moved)"), std::string::npos);
  EXPECT_NE(rows[0].ics.find("SEQUENCE:1"), std::string::npos);

  // Someone else changes the event on the server: our stale copy must not overwrite it.
  const std::string theirs = rows[0].ics.substr(0, rows[0].ics.find("SUMMARY:")) + "SUMMARY:Theirs\r\n" +
                             rows[0].ics.substr(rows[0].ics.find("\r\n", rows[0].ics.find("SUMMARY:")) + 2);
  // This write goes past the service: it carries the current tag and is accepted, but the database
  // is not told. From here on the row's tag is out of date, which is the state the next update has
  // to meet.
  l.direct.put(theirs, rows[0].href, rows[0].etag, false);
  edited.title = "Ours";
  // The error's value matters, not just its type: 412 is HTTP's answer when a precondition such as
  // a matching entity tag does not hold. A refused login or a network failure must not pass for
  // it.
  try {
    l.f.run(l.f.service->update(eventId, edited));
    ADD_FAILURE() << "a stale entity tag overwrote the server's event";
  } catch (const CalDAVError& error) {
    EXPECT_EQ(error, CalDAVError::http(412));
  }
  EXPECT_EQ(l.rows(l.calendarA)[0].ics, rows[0].ics);  // the row keeps what we last knew
  // The window opens 810000 seconds, a little over nine days, before march10 and lasts 31 days, so
  // the meeting lies inside it. The query needs the collection, which is the object's href cut
  // just after its last slash.
  const Date from = Date{} + std::chrono::seconds(1772323200);
  const auto onServer =
      l.direct.objects(rows[0].href.substr(0, rows[0].href.rfind('/') + 1), from, from + std::chrono::hours(24 * 31));
  ASSERT_EQ(onServer.size(), 1u);
  EXPECT_NE(onServer[0].ics.find("SUMMARY:Theirs"), std::string::npos);

  // A plain event moves on the server into the other calendar of the account.
  const Delivery plain = l.f.run(l.f.service->add(newEvent("Lunch"), l.calendarId(l.calendarA)));
  EXPECT_EQ(plain.kind, Delivery::Kind::none);
  // Calendar A now holds the meeting and the lunch, so the row is searched by its summary. If none
  // matches, lunch keeps an empty id and the assertion below stops the test before the id is
  // dereferenced.
  CalDAVEventRecord lunch;
  for (const auto& row : l.rows(l.calendarA)) {
    if (row.ics.find("SUMMARY:Lunch") != std::string::npos) lunch = row;
  }
  ASSERT_TRUE(lunch.id);
  EXPECT_TRUE(l.f.run(l.f.service->move("caldav:" + std::to_string(*lunch.id), l.calendarId(l.calendarB), {})));
  const auto moved = l.rows(l.calendarB);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(davurl::lastPathComponent(moved[0].href), davurl::lastPathComponent(lunch.href));
  EXPECT_EQ(l.rows(l.calendarA).size(), 1u);

  // The meeting cannot move between calendars by copy; into its own calendar neither.
  EXPECT_EQ(writeErrorOf([&] { l.f.run(l.f.service->move(eventId, l.calendarId(l.calendarA), {})); }),
            WriteError::Kind::meetingCantMove);
  // A target outside the stored calendar accounts is no error: move returns false, whereas the
  // refused meeting above throws.
  EXPECT_FALSE(l.f.run(l.f.service->move("caldav:" + std::to_string(*moved[0].id), "system:1", {})));
}

TEST(CalDAVServiceWrites, InvitationAnsweredEndToEndAndDeletions) {
  // Organizer and guest each have their own database and service and share nothing but the server.
  // What passes between them as mail is handed over by the test itself.
  Linked organizer(42, "Basic dGVzdDQzQGV4YW1wbGUudGVzdDp0ZXN0cHc=");  // test43@example.test:testpw
  ASSERT_EQ(organizer.user, "test43@example.test");
  Linked guest(47, "Basic dGVzdDQ4QGV4YW1wbGUudGVzdDp0ZXN0cHc=");  // test48@example.test:testpw
  ASSERT_EQ(guest.user, "test48@example.test");
  const Calendar calendar = ServiceFixture::makeOptions().calendar;

  // The organizer adds a weekly meeting; the server does not deliver it, so the application mails it.
  auto meeting = newEvent("Weekly sync", CalendarStore::Repeat::weekly);
  meeting.attendees = {EmailAddress(guest.userAddress()), EmailAddress("dee@corp.test")};
  const Delivery delivery =
      organizer.f.run(organizer.f.service->add(meeting, organizer.calendarId(organizer.calendarA)));
  ASSERT_EQ(delivery.kind, Delivery::Kind::mail);
  const auto mailed = Invitation::message(*delivery.ics, Invitation::Method::request, std::nullopt, std::nullopt,
                                          Invitation::CancelKind::event(), at(march10 - 86400), calendar);
  ASSERT_TRUE(mailed);

  // The guest's side: the invitation read from the mail, stored on the guest's calendar, answered.
  const auto invitation = Invitation::parse(*mailed, calendar);
  ASSERT_TRUE(invitation);
  ASSERT_TRUE(invitation->attendee({guest.userAddress()}));
  const std::string stored =
      *davurl::appendingPathComponent(guest.f.db->calDAVCalendar(guest.calendarA)->href, invitation->uid + ".ics");
  // The guest's copy is put straight on the server, under a file name made from the meeting's UID.
  // The sync that follows is needed because respond takes a row number, and the row exists only
  // once the object has been fetched.
  guest.direct.put(*mailed, stored, std::nullopt, true);
  guest.f.run(guest.f.service->syncAll());
  const auto guestRows = guest.rows(guest.calendarA);
  ASSERT_EQ(guestRows.size(), 1u);
  const std::string guestEvent = "caldav:" + std::to_string(*guestRows[0].id);
  // The same event identifier is accepted by the next call, so notFound here is about the address,
  // which is not among the attendees, and not about the event.
  EXPECT_EQ(writeErrorOf([&] {
              guest.f.run(guest.f.service->respond(guestEvent, Invitation::Response::accepted, {"nobody@corp.test"}));
            }),
            WriteError::Kind::notFound);
  EXPECT_FALSE(guest.f.run(guest.f.service->respond(guestEvent, Invitation::Response::accepted,
                                                    {guest.userAddress()})));  // the application mails the reply
  const auto answered = guest.rows(guest.calendarA)[0];
  // Although respond returned false, the answer was written to the server: the row has a new
  // entity tag, and its text shows the guest as accepted.
  EXPECT_NE(answered.etag, guestRows[0].etag);
  const auto parsedAnswer = CalendarObject::parse(answered.ics, calendar);
  ASSERT_TRUE(parsedAnswer);
  EXPECT_EQ(parsedAnswer->components[0]->attendeeStatuses.at(guest.userAddress()), "ACCEPTED");
  // The reply is built from the invitation as it was read from the mail, not from the answered
  // row, and parsed again to show that the organizer's side can read the guest's status from it.
  const std::string reply =
      invitation->reply(Invitation::Response::accepted, EmailAddress(guest.userAddress()), at(march10 - 3600));
  const auto replyRead = Invitation::parse(reply, calendar);
  ASSERT_TRUE(replyRead);
  EXPECT_EQ(replyRead->method, Invitation::Method::reply);
  ASSERT_TRUE(replyRead->attendee({guest.userAddress()}));
  EXPECT_EQ(replyRead->attendee({guest.userAddress()})->status, "ACCEPTED");

  // The organizer deletes the second occurrence: the series is shortened, the attendees told.
  const auto rows = organizer.rows(organizer.calendarA);
  ASSERT_EQ(rows.size(), 1u);
  const std::string series = "caldav:" + std::to_string(*rows[0].id);
  const std::set<std::string> mine = {organizer.userAddress()};
  // The bare identifier names the whole series. Deleting a single occurrence needs its start time
  // as well, so the call is refused and the series stays as it was.
  EXPECT_EQ(writeErrorOf([&] {
              organizer.f.run(
                  organizer.f.service->deleteEvent(series, CalendarStore::DeleteScope::thisEvent, true, mine, false));
            }),
            WriteError::Kind::occurrenceNotFound);
  // One week later is 1773133200 + 604800 = 1773738000, and the occurrence's identifier is the
  // series' with ":1773738000" added. The cast to an integer is needed because std::to_string of a
  // double would append ".000000".
  const double second = march10 + 7 * 86400;
  const auto one =
      organizer.f.run(organizer.f.service->deleteEvent(series + ":" + std::to_string(static_cast<std::int64_t>(second)),
                                                       CalendarStore::DeleteScope::thisEvent, true, mine, false));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind, Invitation::CancelKind::occurrence(at(second), false));
  EXPECT_EQ(one->attendees,
            (std::vector<EmailAddress>{EmailAddress(guest.userAddress()), EmailAddress("dee@corp.test")}));
  const auto shortened = organizer.rows(organizer.calendarA);
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_NE(shortened[0].ics.find("EXDATE"), std::string::npos);
  // For one occurrence the cancellation carries the text after the change, with the EXDATE already
  // in it. Deleting the whole event below is the opposite case.
  EXPECT_EQ(one->ics, shortened[0].ics);

  // Completing a move by copy never deletes a meeting.
  EXPECT_EQ(
      writeErrorOf([&] {
        // The last argument marks the deletion as the end of a move by copy. The refusal leaves
        // the row in place, which is why the next call, with false there, still finds the meeting.
        organizer.f.run(organizer.f.service->deleteEvent(series, CalendarStore::DeleteScope::all, false, mine, true));
      }),
      WriteError::Kind::changedWhileMoving);

  // The whole meeting: the cancellation carries the text from before the deletion.
  const auto all =
      organizer.f.run(organizer.f.service->deleteEvent(series, CalendarStore::DeleteScope::all, true, mine, false));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->kind, Invitation::CancelKind::event());
  EXPECT_EQ(all->ics, shortened[0].ics);
  EXPECT_TRUE(organizer.rows(organizer.calendarA).empty());
  // The row being gone does not prove that the server's object is gone, so the server is asked
  // too. The weekly series has no end, and 60 days would show several of its occurrences if it
  // were still there.
  const Date from = Date{} + std::chrono::seconds(1772323200);
  EXPECT_TRUE(
      organizer.direct
          .objects(organizer.f.db->calDAVCalendar(organizer.calendarA)->href, from, from + std::chrono::hours(24 * 60))
          .empty());
  // Gone already: the identifier names nothing.
  EXPECT_EQ(
      writeErrorOf([&] {
        organizer.f.run(organizer.f.service->deleteEvent(series, CalendarStore::DeleteScope::all, true, mine, false));
      }),
      WriteError::Kind::notFound);
}

}  // namespace
}  // namespace quenvale
