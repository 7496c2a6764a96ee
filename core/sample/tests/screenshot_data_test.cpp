// The screenshot scene as the screens read it back from the store: accounts, mail and the
// invitation file, calendars and events, API clients and activity, contact cards, and the
// demo picture.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/icalendar/calendar_object.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/sample/screenshot_data.hpp"
#include "core/store/migrations.hpp"
#include "core/store/records.hpp"

namespace quenvale {
namespace {

namespace SD = ScreenshotData;

// Makes an empty folder for one run, named by purpose and process id. The mode is set to 0700
// explicitly, because what `create_directory` gives depends on the umask of the process.
std::filesystem::path freshFolder(const std::string& name) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("kestovar-sample-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}

// Reads in binary mode, so the bytes and their count are those on disk. A file that can't be
// opened gives an empty text.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Weeks start on Monday; the zone is the system's, as the all-day dates of event texts are.
const Calendar mondayCalendar{TimeZone::current(), 2};

/// 09:41 on Wednesday 21 October 2026.
Date wednesdayClock() {
  // Noon only selects the day; `screenshotClock` puts the time of day to 09:41 in the same
  // calendar.
  return SD::screenshotClock(Date(std::chrono::duration_cast<Date::duration>(
                                 mondayCalendar.date({2026, 10, 21, 12, 0, 0})->time_since_epoch())),
                             mondayCalendar);
}

// Builds the whole scene again for each test, into a new in-memory store, while the folder for
// written files is shared by the suite. The second and later builds therefore meet the invitation
// file of the one before and must cope with it. The tests read the scene back through the store's
// own queries.
class ScreenshotDataTest : public ::testing::Test {
 protected:
  // The folder is made once for the suite and held by a pointer, so that it is created and removed
  // at defined moments and not during static initialisation.
  static void SetUpTestSuite() { folder = new std::filesystem::path(freshFolder("scene")); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder);
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    db = AppDatabase::inMemory();
    // Rounded down to whole milliseconds, so that a creation time kept to the millisecond can't
    // seem earlier than `before`: at 5.0007 s, `before` is 5.000 s and a stored 5.000 s still
    // passes.
    before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    SD::build(*db, clock, *folder, mondayCalendar);
  }

  // Sorted by the uid of the location, and the uids run from 1 across all mailboxes, so index i is
  // uid i + 1. The join gives one row per location; a message stored in two mailboxes would appear
  // twice and break the count of 18.
  std::vector<Message> messagesByUid() const {
    return db->dbWriter().read([](Database& d) {
      return fetchRecords<Message>(
          d, "SELECT m.* FROM message m JOIN messageLocation l ON l.messageId = m.id ORDER BY l.uid");
    });
  }
  // Looks up by account name and path together, since several accounts have an "INBOX". After a
  // failed lookup the test goes on with -1 as the id.
  std::int64_t mailboxId(std::string_view accountName, std::string_view path) const {
    for (const Account& a : db->accounts())
      if (a.displayName == accountName)
        for (const Mailbox& m : db->mailboxes())
          if (m.accountId == *a.id && m.path == path) return *m.id;
    ADD_FAILURE() << accountName << " " << path;
    return -1;
  }

  static inline std::filesystem::path* folder = nullptr;
  std::shared_ptr<AppDatabase> db;
  Date clock = wednesdayClock();
  Date before;
};

TEST_F(ScreenshotDataTest, AccountsAndMailboxes) {
  const auto accounts = db->realAccounts();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].displayName, SD::companyName);
  EXPECT_EQ(accounts[1].displayName, "iCloud");
  EXPECT_EQ(accounts[2].displayName, "Gmail");
  // Both maps are filled through `[]`, which starts a new account at 0.
  std::map<std::int64_t, int> mailboxCount, withRole;
  for (const Mailbox& m : db->mailboxes()) {
    ++mailboxCount[m.accountId];
    if (m.role) ++withRole[m.accountId];
  }
  // Six standard mailboxes each, plus three, one and no custom folders in the order of the
  // accounts. Only the standard ones carry a role, hence the 6 below.
  const std::vector<int> expected = {9, 7, 6};
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(mailboxCount[*accounts[i].id], expected[i]);
    EXPECT_EQ(withRole[*accounts[i].id], 6);
    EXPECT_EQ(accounts[i].fullName, SD::userFullName);
    EXPECT_FALSE(accounts[i].isDemo);
    EXPECT_EQ(accounts[i].provider, MailProvider::generic);
    EXPECT_GE(accounts[i].createdAt, before);  // the real time, not the scene's clock
  }
  EXPECT_NE(accounts[0].syncId, accounts[1].syncId);
}

TEST_F(ScreenshotDataTest, MailAndItsPlaces) {
  const auto messages = messagesByUid();
  ASSERT_EQ(messages.size(), 18u);
  EXPECT_EQ(db->dbWriter().read([](Database& d) { return *d.fetchInt64("SELECT count(*) FROM attachment"); }), 5);

  using TU = AppDatabase::TotalAndUnread;
  const auto totals = [&](std::string_view account, std::string_view path) {
    return db->totalAndUnread(MailboxScope::mailbox(mailboxId(account, path)));
  };
  // Total, then unread. The totals add up to the 18 messages: 12 + 1 + 1 + 2 + 1 + 1.
  EXPECT_EQ(totals(SD::companyName, "INBOX"), (TU{12, 3}));
  EXPECT_EQ(totals(SD::companyName, "Sent"), (TU{1, 0}));
  EXPECT_EQ(totals(SD::companyName, "Drafts"), (TU{1, 0}));
  EXPECT_EQ(totals("iCloud", "INBOX"), (TU{2, 1}));
  EXPECT_EQ(totals("iCloud", "Junk"), (TU{1, 1}));
  EXPECT_EQ(totals("Gmail", "INBOX"), (TU{1, 0}));

  // Newest first: the invitation, then the partner's reply, then the draft; the oldest is uid 13.
  std::vector<std::size_t> order(messages.size());
  // Sorts indices and not the messages, so `messages` stays in uid order for the checks that
  // follow. The expected indices 0, 3, 16 and 12 are uids 1, 4, 17 and 13.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return messages[a].date > messages[b].date; });
  EXPECT_EQ((std::vector<std::size_t>{order[0], order[1], order[2], order.back()}),
            (std::vector<std::size_t>{0, 3, 16, 12}));
  // Nine minutes before the clock, so the invitation arrived at 09:32.
  EXPECT_EQ(clock - messages[0].date, std::chrono::seconds(540));
  // A fractional number of hours has to come out as whole seconds: 1.1 × 3600 = 3960, with no loss
  // from rounding.
  EXPECT_EQ(clock - messages[4].date, std::chrono::seconds(3960));  // 1.1 hours

  // The uids are gathered in sets and compared once after the loop. That catches a mark on a wrong
  // message as well as a missing one, and a failure prints the whole set.
  std::set<std::int64_t> unseen, newsletters;
  std::map<std::int64_t, std::int64_t> flagColors;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    const std::int64_t uid = static_cast<std::int64_t>(i) + 1;
    SCOPED_TRACE("uid " + std::to_string(uid));
    const auto location = db->locations(*m.id).at(0);
    EXPECT_EQ(location.uid, uid);
    if (!location.isSeen) unseen.insert(uid);
    // Only flagged messages enter the map. Uid 4 is in it with colour 0, so 0 is a valid colour of
    // a flagged message and doesn't by itself mean "not flagged".
    if (location.isFlagged) flagColors[uid] = location.flagColor;
    if (!location.isFlagged) {
      EXPECT_EQ(location.flagColor, 0);
    }
    if (m.isNewsletter) newsletters.insert(uid);
    // The invitation, uid 1, has a header and a size of its own; `InvitationFileAndMessage` checks
    // them.
    if (uid > 1) {
      EXPECT_EQ(m.messageIdHeader, "<shot-" + std::to_string(uid) + "@" + std::string(SD::workDomain) + ">");
      EXPECT_EQ(m.size, static_cast<std::int64_t>(m.bodyText->size()));
    }
    // The flag on the message and the attachment rows are stored separately, so they are checked
    // against each other.
    EXPECT_EQ(m.hasAttachments, !db->attachments(*m.id).empty());
    // A List-Unsubscribe text brings the one-click marker; without one the text is empty.
    ASSERT_TRUE(m.listUnsubscribe.has_value());
    EXPECT_EQ(m.listUnsubscribePost.has_value(), !m.listUnsubscribe->empty());
    if (m.listUnsubscribePost) {
      EXPECT_EQ(*m.listUnsubscribePost, "List-Unsubscribe=One-Click");
    }
    // A message that starts a conversation has its own id as thread id. Uids 3 and 4 are left out
    // here; uid 3 carries the id of uid 2, as checked below.
    if (uid != 3 && uid != 4) {
      EXPECT_EQ(m.threadId, m.id);
    }
  }
  EXPECT_EQ(unseen, (std::set<std::int64_t>{1, 4, 5, 14, 16}));
  EXPECT_EQ(flagColors, (std::map<std::int64_t, std::int64_t>{{4, 0}, {6, 1}, {9, 3}}));
  EXPECT_EQ(newsletters, (std::set<std::int64_t>{8, 10, 11, 13}));
  // Indices 9 and 12 are uids 10 and 13, both in the newsletter set above.
  EXPECT_FALSE(messages[9].listUnsubscribe->empty());
  EXPECT_FALSE(messages[12].listUnsubscribe->empty());

  // The plan thread: three messages in the inbox and Sent; the draft answer is not joined to uid 12.
  const auto plan = db->threadMessages(*messages[1].id);
  // The lookup goes by the id of uid 2, which is also its thread id, and crosses mailboxes.
  EXPECT_EQ(plan.size(), 3u);
  EXPECT_EQ(messages[2].threadId, messages[1].id);
  EXPECT_NE(messages[16].threadId, messages[11].threadId);
  // The iCloud account's mail is addressed to the work address.
  EXPECT_EQ(messages[13].toAddresses,
            (std::vector<EmailAddress>{{std::string(SD::userFullName), std::string(SD::workAddress)}}));
}

TEST_F(ScreenshotDataTest, InvitationFileAndMessage) {
  const Message invite = messagesByUid().at(0);
  EXPECT_EQ(invite.messageIdHeader, "<shot-invite@" + std::string(SD::partnerDomain) + ">");
  // A fixed size, unlike the other messages, whose size is the byte count of their body.
  EXPECT_EQ(invite.size, 2000);
  EXPECT_EQ(invite.toAddresses.size(), 2u);
  // `rfind` with position 0 can match only at the start, so it serves as a starts-with test. It
  // has to hold before the text after the prefix is cut out.
  const std::string prefix = "Invitation: " + std::string(SD::launchMeetingTitle) + " @ ";
  ASSERT_EQ(invite.subject.rfind(prefix, 0), 0u);
  // The start as the locale writes it: the day and the hour are in it.
  const std::string when = invite.subject.substr(prefix.size());
  EXPECT_NE(when.find("22"), std::string::npos) << when;
  EXPECT_NE(when.find("10"), std::string::npos) << when;
  const auto attachments = db->attachments(*invite.id);
  ASSERT_EQ(attachments.size(), 1u);
  // Asserted before the path is dereferenced on the next line.
  ASSERT_TRUE(attachments[0].localPath.has_value());
  const std::filesystem::path file = *attachments[0].localPath;
  EXPECT_EQ(file, *folder / SD::invitationFileName);
  struct stat info {};
  // `lstat` doesn't follow links, so a link at the file's name would fail the regular-file check
  // below.
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string ics = readFile(file);
  // The attachment row must state the size of the file really on disk, so it is compared with the
  // bytes read.
  EXPECT_EQ(attachments[0].size, static_cast<std::int64_t>(ics.size()));
  const auto parsed = Invitation::parse(ics, mondayCalendar);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->uid, SD::launchMeetingUID);
  // Thursday 22 October at 10:00, the first Thursday after the scene's Wednesday.
  EXPECT_EQ(parsed->start, *mondayCalendar.date({2026, 10, 22, 10, 0, 0}));
  EXPECT_EQ(parsed->end - parsed->start, std::chrono::duration<double>(3600));
  ASSERT_EQ(parsed->attendees.size(), 2u);
  EXPECT_EQ(parsed->attendees[0].email, SD::workAddress);
  EXPECT_EQ(parsed->organizer->email, SD::partnerAddress);
}

TEST(ScreenshotMeetingDay, FirstThursdayAfterTheClocksDay) {
  // One table row: the day of the clock and the day on which the meeting has to fall. Days past
  // the end of October go on counting, so one number covers both months: 36 is 36 - 31 = 5
  // November, also a Thursday.
  struct Case {
    int day;         // of October 2026
    int meetingDay;  // of October or, above 31, of November (+31)
  };
  // 22 October 2026 is a Thursday.
  for (const Case& c : {Case{21, 22}, Case{22, 29}, Case{23, 29}, Case{26, 29}, Case{28, 29}, Case{31, 36}}) {
    SCOPED_TRACE(c.day);
    const Date clock(std::chrono::duration_cast<Date::duration>(
        mondayCalendar.date({2026, 10, c.day, 9, 41, 0})->time_since_epoch()));
    // Turns the running day number back into a real date. The case 22 to 29 shows that a clock
    // already on a Thursday moves a full week on, while 28 to 29 is just the next day.
    const LocalDateTime expected = c.meetingDay > 31 ? LocalDateTime{2026, 11, c.meetingDay - 31, 10, 0, 0}
                                                     : LocalDateTime{2026, 10, c.meetingDay, 10, 0, 0};
    EXPECT_EQ(SD::launchMeetingStart(clock, mondayCalendar), *mondayCalendar.date(expected));
  }
}

TEST_F(ScreenshotDataTest, CalendarsAndEvents) {
  const auto accounts = db->calDAVAccounts();
  ASSERT_EQ(accounts.size(), 3u);
  std::set<std::string> servers;
  for (const auto& a : accounts) servers.insert(a.server);
  // These two accounts are recognised by the server text alone, so the scene has to use the same
  // constants as the migrations.
  EXPECT_TRUE(servers.contains(migrations::microsoftGraphServer));
  EXPECT_TRUE(servers.contains(migrations::googleCalendarServer));
  const auto calendars = db->calDAVCalendars();
  ASSERT_EQ(calendars.size(), 5u);
  for (const auto& c : calendars) {
    EXPECT_FALSE(c.ctag.has_value());
    // The holiday calendar is the only one that must be read-only; the comparison requires all the
    // others to be writable.
    EXPECT_EQ(c.isWritable, c.title != "Holidays in United Kingdom");
    EXPECT_TRUE(c.href.ends_with("/"));
  }

  const auto events = db->calDAVEvents(std::nullopt);
  ASSERT_EQ(events.size(), 16u);
  // Events are looked up by the uid inside their iCalendar text, so the checks don't depend on the
  // order the store returns. The raw text is kept beside the parsed form because some checks
  // concern the exact spelling of a property.
  std::map<std::string, CalendarObject::Component> byUID;
  std::map<std::string, std::string> textByUID;
  for (const auto& e : events) {
    const auto object = CalendarObject::parse(e.ics, mondayCalendar);
    ASSERT_TRUE(object.has_value());
    byUID.emplace(object->components.at(0)->uid, *object->components.at(0));
    textByUID[object->components.at(0)->uid] = e.ics;
  }
  // Day 0 is Monday the 19th and day 6 is Sunday the 25th.
  const auto at = [&](int day, int hour, int minute) {
    return *mondayCalendar.date({2026, 10, 19 + day, hour, minute, 0});
  };
  // Week days count from Monday 19 October, the first day of the week of Wednesday the 21st.
  EXPECT_EQ(byUID.at("shot-0").start, at(0, 9, 30));
  // The same start as in the invitation file, so the calendar and the mail show one meeting.
  EXPECT_EQ(byUID.at("shot-5").start, at(3, 10, 0));
  EXPECT_EQ(byUID.at("shot-5").summary, SD::launchMeetingTitle);
  EXPECT_EQ(byUID.at("shot-12").start, at(6, 19, 0));  // Sunday
  EXPECT_TRUE(byUID.at("shot-13").isAllDay);
  // The search includes the line end, so nothing may follow the date, such as a time of day.
  EXPECT_NE(textByUID.at("shot-13").find("DTSTART;VALUE=DATE:20261025\r\n"), std::string::npos);
  EXPECT_NE(textByUID.at("shot-13").find("DTEND;VALUE=DATE:20261026\r\n"), std::string::npos);
  // The end date of an all-day event is exclusive: 30 October to 1 November covers the 30th and
  // 31st, and the 25th to the 26th above is a single day.
  EXPECT_NE(textByUID.at("shot-15").find("DTSTART;VALUE=DATE:20261030\r\n"), std::string::npos);
  EXPECT_NE(textByUID.at("shot-15").find("DTEND;VALUE=DATE:20261101\r\n"), std::string::npos);
  // The start ends in "Z", which marks UTC, and the end follows on the very next line.
  EXPECT_NE(textByUID.at("shot-0").find("Z\r\nDTEND:"), std::string::npos);
  // An event without a place must leave the property out altogether, not write an empty one.
  for (const char* uid : {"shot-6", "shot-8", "shot-9", "shot-13", "shot-14"})
    EXPECT_EQ(textByUID.at(uid).find("LOCATION:"), std::string::npos) << uid;
  EXPECT_NE(textByUID.at("shot-1").find("LOCATION:"), std::string::npos);
}

TEST_F(ScreenshotDataTest, APIClientsAndActivity) {
  const auto clients = db->apiClients();
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0].name, "Claude");
  EXPECT_EQ(clients[0].scopes.size(), 7u);
  EXPECT_EQ(clients[2].name, "Perplexity");
  EXPECT_EQ(clients[2].scopes, (std::vector<APIScope>{APIScope::read, APIScope::contactsRead}));
  for (const auto& c : clients) {
    EXPECT_EQ(c.tokenPrefix.size(), 7u);
    EXPECT_EQ(c.tokenHash.size(), 64u);
  }
  // The limit of 200 is well above the seven entries, so the whole log comes back, newest first.
  const auto log = db->auditLog(200);
  ASSERT_EQ(log.size(), 7u);
  // The scene doesn't expose its time base, so it is worked out from the newest entry, which lies
  // three minutes before it.
  const Date newest = log[0].at + std::chrono::minutes(3);  // the time base
  // Minutes before the time base, in the order of the log: 7.2 is 432 seconds and 150 is two and a
  // half hours.
  const std::vector<double> minutes = {3, 6, 7.2, 9, 10.2, 72, 150};
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The tolerance of 2 ms leaves room for times rounded when stored. The first entry matches by
    // construction; the others check the distances between entries.
    EXPECT_NEAR(std::chrono::duration<double>(newest - log[i].at).count(), minutes[i] * 60, 0.002) << i;
    EXPECT_TRUE(log[i].succeeded);
  }
  EXPECT_EQ(log[0].action, "create_draft");
  EXPECT_EQ(log[6].clientName, "Perplexity");
  // Each client was last used at its newest entry.
  for (const auto& c : clients) {
    // The log runs from newest to oldest, so the first match is the client's latest entry.
    const auto entry = std::find_if(log.begin(), log.end(), [&](const AuditEntry& e) { return e.clientId == c.id; });
    ASSERT_NE(entry, log.end());
    EXPECT_EQ(c.lastUsedAt, entry->at) << c.name;
    // Made after the time base was taken: the creation time, not the time base.
    EXPECT_GE(c.createdAt + std::chrono::milliseconds(1), newest);
  }
}

TEST(ScreenshotContacts, EightFixedCards) {
  const auto cards = SD::contacts();
  ASSERT_EQ(cards.size(), 8u);
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i].id, "demo-" + std::to_string(i + 1));
  EXPECT_EQ(cards, SD::contacts());
  // Cards 6 and 7 have neither an address nor a number, so the list also shows cards with nothing
  // but a name.
  for (int i : {5, 6}) EXPECT_TRUE(cards[i].emails.empty() && cards[i].phones.empty());
  // Only the ASCII capitals A to Z count against a name, and an empty name isn't accepted as lower
  // case.
  const auto isLower = [](const std::string& s) {
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  EXPECT_TRUE(isLower(cards[1].givenName) && isLower(cards[1].familyName));
  EXPECT_TRUE(isLower(cards[4].givenName));
  EXPECT_TRUE(isLower(cards[5].familyName));
  // Only the first word of this family name is tested. If it had no space, `find` would give npos
  // and the whole name would be taken.
  EXPECT_TRUE(isLower(cards[6].familyName.substr(0, cards[6].familyName.find(' '))));
  // The people of the mail carry the addresses they write from.
  EXPECT_EQ(cards[0].emails.at(0).value, SD::partnerAddress);
  EXPECT_EQ(cards[2].emails.at(0).value, SD::familyAddress);
  for (const auto& card : cards)
    for (const auto& phone : card.phones) EXPECT_EQ(phone.value.rfind("+44 7700 900", 0), 0u);
}

// Writes the picture, decodes it with GdkPixbuf and samples four points, so both the file format
// and the drawing are checked. A second write at the end has to give the same path and the same
// bytes.
TEST(ScreenshotDemoImage, DecodesAsTheLandscape) {
  const auto folder = freshFolder("image");
  const auto path = SD::writeDemoImage(folder);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "Lake Como.jpg");
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path->c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(image), 1600);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 1200);
  // Takes y from the bottom edge, while the pixel buffer starts with the top row: yUp 0 is row
  // 1199 and yUp 1199 is row 0. The step between rows is the rowstride, since rows may be padded.
  // The result is packed as 0xRRGGBB.
  const auto pixel = [&](int x, int yUp) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + (1199 - yUp) * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  };
  // JPEG is lossy, so colours are compared channel by channel with a tolerance of 6: 0x3F against
  // 0x45 passes, against 0x46 it doesn't.
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {16, 8, 0})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
    return true;
  };
  EXPECT_TRUE(near(pixel(800, 0), 0x3F7D4E)) << std::hex << pixel(800, 0);
  EXPECT_TRUE(near(pixel(800, 200), 0x5EA3D6)) << std::hex << pixel(800, 200);
  EXPECT_TRUE(near(pixel(1190, 870), 0xFFF1C9)) << std::hex << pixel(1190, 870);
  EXPECT_TRUE(near(pixel(800, 1199), 0x8EC5FF)) << std::hex << pixel(800, 1199);
  g_object_unref(image);
  // Read before the second write, which puts its file at the same path.
  const std::string first = readFile(*path);
  EXPECT_EQ(SD::writeDemoImage(folder), path);
  EXPECT_EQ(readFile(*path), first);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quenvale
