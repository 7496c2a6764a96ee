// What the message list keeps besides the rows: reminders, the quick filter's stored choices,
// the VIP senders with their smart mailbox, muted and notified conversations, and lists read
// further than their first page.
#include <gtest/gtest.h>

#include "app/model/lists/list_filter.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/model/tests/list_fixture.hpp"
#include "core/rules/search_calendar.hpp"

namespace kestovar::testing {
namespace {

using namespace std::chrono_literals;
using quenvale::Date;
using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;

// The three ids are kept apart because reminders are looked up by message or conversation, not by
// row id: rowOf(1, 12, 100) finds the reminder set for message 11 through conversation 100 alone.
MessageSummary rowOf(std::int64_t id, std::int64_t messageId, std::int64_t threadId) {
  MessageSummary row = rowWith(id);
  row.messageId = messageId;
  row.threadId = threadId;
  return row;
}

// A moment given as wall-clock time in a zone.
Date at(const char* zone, std::int64_t year, int month, int day, int hour, int minute, int second = 0) {
  const auto calendar = quenvale::SearchCalendar::gregorian(zone);
  // Hours and minutes are added as elapsed time to the start of the day, so on a day when the
  // clocks change the hour to pass is the time since midnight: 7 on 29 March 2026 in Berlin means
  // 08:00 on the clock there. The date must exist, because the optional is dereferenced unchecked.
  return *calendar.date(year, month, day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

class RemindersTest : public ListTest {
 protected:
  // Every call builds a new MailReminders over the same settings_, which is how a test plays a
  // restart: what the previous one saved is read back. The assignment destroys the previous
  // object, so a reference from an earlier call must not be used after the next. The callbacks are
  // attached once construction is done and record into the fixture.
  MailReminders& store(Date now) {
    reminders = std::make_unique<MailReminders>(settings_, model().registrar(), now);
    reminders->withdrawNotification = [this](const std::string& id) { withdrawn.push_back(id); };
    reminders->announce = [this](const MailReminder& r) { announced.push_back(r.messageId); };
    return *reminders;
  }
  std::unique_ptr<MailReminders> reminders;
  std::vector<std::string> withdrawn;
  // Both records outlive the store that filled them, so a test that restarts clears this one
  // before it checks what the new store announces.
  std::vector<std::int64_t> announced;
};

TEST_F(RemindersTest, OneReminderPerMessageAndConversationAndTheNewOneReplacesTheOld) {
  const Date now = base;
  MailReminders& r = store(now);
  r.schedule(now + 1h, 10, 100);
  r.schedule(now + 2h, 11, 100);  // another message of the same conversation
  ASSERT_EQ(r.reminders().size(), 1u);
  // Message 11 shares conversation 100 with message 10, so its reminder takes the place of the
  // earlier one, whose notification is withdrawn under its message id.
  EXPECT_EQ(r.reminders()[0].messageId, 11);
  EXPECT_EQ(withdrawn, std::vector<std::string>{"remind-10"});
  // Found for every message of the conversation.
  EXPECT_EQ(r.reminder(rowOf(1, 12, 100))->messageId, 11);
  EXPECT_FALSE(r.reminder(rowOf(2, 13, 200)));
  r.schedule(now + 3h, 11, 100);
  EXPECT_EQ(r.reminders().size(), 1u) << "set again for the same message";
}

TEST_F(RemindersTest, DueRowsLeadLatestReminderFirstAndTheRestKeepTheirOrder) {
  const Date now = base;
  MailReminders& r = store(now);
  const std::vector<MessageSummary> rows = {rowOf(1, 1, 1), rowOf(2, 2, 2), rowOf(3, 3, 3), rowOf(4, 4, 4)};
  auto ids = [](const std::vector<MessageSummary>& list) {
    std::vector<std::int64_t> out;
    for (const auto& row : list) out.push_back(row.id);
    return out;
  };
  r.schedule(now + 1h, 4, 4);
  EXPECT_EQ(ids(r.dueFirst(rows)), (std::vector<std::int64_t>{1, 2, 3, 4})) << "nothing due";
  r.schedule(now - 2h, 2, 2);  // due at 09:00 say
  r.schedule(now - 1h, 3, 3);  // due at 10:00
  r.schedule(now, 1, 1);       // due exactly now
  // The due times are now for row 1, an hour ago for row 3 and two hours ago for row 2, so latest
  // first gives 1, 3, 2. Row 4 is due only in an hour and follows in its old place.
  EXPECT_EQ(ids(r.dueFirst(rows)), (std::vector<std::int64_t>{1, 3, 2, 4}));
  EXPECT_TRUE(r.isDue(rows[0])) << "a date equal to the store's clock is due";
  EXPECT_FALSE(r.isDue(rows[3]));
  EXPECT_EQ(r.dueList().size(), 3u);

  r.clearIfDue(rows[3]);
  EXPECT_EQ(r.reminders().size(), 4u) << "not due yet: kept";
  // Row 2 goes by its message id. The next call names message 99, which has no reminder, so
  // conversation 3 is what matches. Rows 1 and 4 keep theirs, hence two left.
  r.clearIfDue(rows[1]);
  r.clearDue(99, 3);  // by conversation
  EXPECT_EQ(r.reminders().size(), 2u);
}

TEST_F(RemindersTest, AReminderDueWhileClosedIsAnnouncedAtTheNextStartOnceAndStaysUntilSeen) {
  {
    // The block ends the life of this reference before store() below destroys the object behind
    // it.
    MailReminders& r = store(base);
    r.schedule(base + 1min, 7, 70);
    r.renew(base + 30s);
    EXPECT_TRUE(announced.empty());
  }
  // Pelwyn was closed when the time came; the next start reads the reminder back.
  announced.clear();
  MailReminders& later = store(base + 3h);
  // No renew has run on this store yet: the time given to the constructor is enough to make the
  // reminder due, while the announcement waits for renew.
  EXPECT_TRUE(later.isDue(rowOf(1, 7, 70))) << "due at once";
  later.renew(base + 3h);
  EXPECT_EQ(announced, std::vector<std::int64_t>{7});
  later.renew(base + 3h + 30s);
  EXPECT_EQ(announced.size(), 1u) << "announced once";
  // Another start does not announce it again, but it stays due until its message is seen.
  announced.clear();
  MailReminders& third = store(base + 4h);
  third.renew(base + 4h);
  // That the reminder was announced is kept in the settings along with it. Without that, every
  // start would announce it again for as long as it stays due.
  EXPECT_TRUE(announced.empty());
  ASSERT_EQ(third.dueList().size(), 1u);
}

TEST_F(RemindersTest, WhenTheTimeComesTheRowIsDueWithinThirtySecondsAndLeadsTheInbox) {
  add(inbox, {.uid = 1, .subject = "Older", .ageSeconds = 100});
  add(inbox, {.uid = 2, .subject = "Newer"});
  AppModel& m = loaded();
  m.mailScope = MailboxScope::mailbox(inbox);
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(m.messages.peek().size(), 2u);
  // Rows come newest first, so index 1 is the older message. It is copied, since the reloads below
  // may replace the rows.
  const auto older = m.messages.peek()[1];
  std::vector<std::int64_t> shown;
  m.reminders->announce = [&](const MailReminder& r) { shown.push_back(r.messageId); };
  m.reminders->schedule(clock_->now() + 10s, older.messageId, older.threadId);
  // The renewal loop runs detached and holds the model only weakly. Its first pass comes before
  // the reminder's time, so the checks that follow find nothing due or announced.
  asio::co_spawn(asio::any_io_executor(m.executor()), AppModel::renewReminders(m.weak_from_this()), asio::detached);
  runUntilIdle();
  EXPECT_FALSE(m.reminders->isDue(older));
  EXPECT_TRUE(shown.empty());
  // The reminder falls due after 10 seconds, but isDue takes no time of its own and answers by the
  // store's clock, which the loop moves on when it wakes. Advancing by the full 30 seconds covers
  // the longest wait.
  clock_->advance(30s);
  runUntilIdle();
  EXPECT_TRUE(m.reminders->isDue(older));
  EXPECT_EQ(shown, std::vector<std::int64_t>{older.messageId});
  // The list is read again before its order is checked. By date alone the newer message would
  // lead.
  m.reloadList(true);
  runUntilIdle();
  EXPECT_EQ(m.messages.peek().front().id, older.id) << "the due message leads the inbox";
}

TEST_F(RemindersTest, StoredDataThatCannotBeReadStartsEmptyAndIsReplacedByTheFirstReminder) {
  settings_->set("mailReminders", "not a list");
  MailReminders& r = store(base);
  EXPECT_TRUE(r.reminders().empty());
  r.schedule(base + 1h, 1, 1);
  // A second store over the same settings finds the reminder, so schedule has overwritten the
  // unreadable value and not just changed the list in memory.
  EXPECT_EQ(MailReminders(settings_, model().registrar(), base).reminders().size(), 1u);
}

TEST(ReminderTimes, TonightIsNineOClockUntilEightAndTomorrowMorningIsEightOClockTheNextDay) {
  const char* zone = "Europe/Berlin";
  struct Case {
    const char* name;
    Date now;
    std::optional<Date> tonight;
    Date tomorrow;
  };
  // The limit for tonight is exact: 19:59 still offers 21:00 the same day, 20:00 offers nothing.
  // The month and year ends check that tomorrow is reckoned by the calendar.
  const Case cases[] = {
      {"19:59", at(zone, 2026, 3, 10, 19, 59), at(zone, 2026, 3, 10, 21, 0), at(zone, 2026, 3, 11, 8, 0)},
      {"20:00", at(zone, 2026, 3, 10, 20, 0), std::nullopt, at(zone, 2026, 3, 11, 8, 0)},
      {"23:59 on the last day of a month", at(zone, 2026, 1, 31, 23, 59), std::nullopt, at(zone, 2026, 2, 1, 8, 0)},
      {"23:59 on 31 December", at(zone, 2026, 12, 31, 23, 59), std::nullopt, at(zone, 2027, 1, 1, 8, 0)},
      // Clocks go forward at 02:00 that night: 08:00 is seven hours after its midnight.
      {"the night the clocks go forward", at(zone, 2026, 3, 28, 22, 0), std::nullopt, at(zone, 2026, 3, 29, 7, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MailReminders::tonight(c.now, zone), c.tonight) << c.name;
    EXPECT_EQ(MailReminders::tomorrowMorning(c.now, zone), c.tomorrow) << c.name;
  }
}

// MARK: Quick filter

using QuickFilterTest = ModelTest;

TEST_F(QuickFilterTest, StoredChoicesAreReadBackAndUnknownOrBrokenValuesFallBack) {
  struct Case {
    const char* name;
    std::optional<SettingValue> criteria;
    std::optional<SettingValue> excluded;
    std::set<ListFilterCriterion> wantCriteria;
    std::set<std::int64_t> wantExcluded;
  };
  // The two lists treat bad entries differently. An unknown criterion is dropped by itself, and
  // unread is put in only when none remain. One excluded account that is not a number voids the
  // whole list, so {4, "x"} gives an empty set and not {4}.
  const Case cases[] = {
      {"first launch", std::nullopt, std::nullopt, {ListFilterCriterion::unread}, {}},
      {"an unknown name is dropped",
       textListValue({"flagged", "someday"}),
       SettingList{std::int64_t{4}},
       {ListFilterCriterion::flagged},
       {4}},
      {"only unknown names",
       textListValue({"someday"}),
       SettingList{std::int64_t{4}, std::string("x")},
       {ListFilterCriterion::unread},
       {}},
  };
  for (const auto& c : cases) {
    // Fresh settings for each case, so that a missing value really is missing and nothing carries
    // over from the case before.
    auto settings = Settings::inMemory();
    if (c.criteria) settings->set("listFilterCriteria", *c.criteria);
    if (c.excluded) settings->set("listFilterExcludedAccountIds", *c.excluded);
    Registrar registrar;
    ListFilter filter(settings, registrar);
    EXPECT_EQ(filter.criteria.peek(), c.wantCriteria) << c.name;
    EXPECT_EQ(filter.excludedAccounts.peek(), c.wantExcluded) << c.name;
    EXPECT_FALSE(filter.isOn.peek()) << c.name;
  }
}

TEST_F(QuickFilterTest, TheLastCriterionStaysAndEveryChangeIsSavedAndRequested) {
  AppModel& m = model();
  ListFilter& filter = *m.quickFilter;
  EXPECT_FALSE(filter.toggle(ListFilterCriterion::unread)) << "the only criterion cannot go";
  EXPECT_FALSE(settings_->has("listFilterCriteria")) << "nothing saved";
  EXPECT_TRUE(filter.toggle(ListFilterCriterion::flagged));
  EXPECT_EQ(m.listFilter.criteria, (std::set<std::string>{"unread", "flagged"}));
  // This second toggle takes flagged out again, which is allowed because unread remains. The saved
  // list is then back to unread alone.
  EXPECT_TRUE(filter.toggle(ListFilterCriterion::flagged));
  EXPECT_EQ(settings_->textList("listFilterCriteria"), std::vector<std::string>{"unread"});
  // Assigned directly, without a method of the filter, and still passed on to the model's request
  // and saved: both follow the value itself, not the call that changed it.
  filter.excludedAccounts = {3};
  EXPECT_EQ(m.listFilter.excludedAccounts, std::set<std::int64_t>{3});
  Registrar registrar;
  EXPECT_EQ(ListFilter(settings_, registrar).excludedAccounts.peek(), std::set<std::int64_t>{3});
}

// MARK: VIP senders

using VIPTest = ListTest;

TEST_F(VIPTest, AddressesAreStoredLowerCasedAndTrimmedSortedByNameAndKeptOnce) {
  AppModel& m = loaded();
  VIPList& vips = *m.vipList;
  vips.add("  Zoe@Example.org\t", std::string("Zoë"), m);
  vips.add("ann@example.org", std::nullopt, m);
  vips.add("bob@example.org", std::string("bob"), m);
  // Once trimmed and lower-cased this equals the first address, so it is not added and the name
  // Zoë stays. The entry without an at sign is refused.
  vips.add("ZOE@example.org", std::string("Other"), m);  // listed already
  vips.add("no-at-sign", std::nullopt, m);
  vips.add("line@example.org\n", std::nullopt, m);  // a line break is not trimmed
  std::vector<std::string> order;
  for (const auto& sender : vips.senders.peek()) order.push_back(sender.address);
  // Senders without a name sort by their address. Comparing raw bytes would put Zoë, with a
  // capital Z, before ann and bob, but the expected order has that sender last.
  EXPECT_EQ(order,
            (std::vector<std::string>{"ann@example.org", "bob@example.org", "line@example.org\n", "zoe@example.org"}));
  EXPECT_EQ(vips.senders.peek().back().name, std::optional<std::string>("Zoë"));
  EXPECT_TRUE(m.vipAddresses.contains("zoe@example.org")) << "the quick filter's VIP set";
  Registrar registrar;
  EXPECT_EQ(VIPList(settings_, registrar).senders.peek(), vips.senders.peek()) << "read back";
}

TEST_F(VIPTest, TheSmartMailboxFollowsTheListAndGoesWithTheLastVIP) {
  const auto from = add(inbox, {.uid = 1, .from = "boss@example.org"});
  AppModel& m = loaded();
  VIPList& vips = *m.vipList;
  vips.add("boss@example.org", std::string("Boss"), m);
  runUntilIdle();
  auto box = vips.findSmartMailbox(m);
  ASSERT_TRUE(box && box->id);
  EXPECT_EQ(box->name, "VIP");
  // The conditions are one sender each, so any one of them must be enough. Requiring all would
  // leave a mailbox of two VIPs empty for mail with a single sender.
  EXPECT_FALSE(box->matchAll);
  ASSERT_EQ(box->conditions.size(), 1u);
  EXPECT_EQ(box->conditions[0].value, "boss@example.org");

  // A renamed mailbox keeps its name, and its conditions follow the list.
  box->name = "Important people";
  box->matchAll = true;
  // Saved past the model, as an edit made elsewhere would be. The reload brings it into the model
  // before the next VIP is added, and that addition sets matchAll back to false but leaves the
  // name alone.
  db_->saveSmartMailbox(*box);
  m.reloadAccounts();
  vips.add("chief@example.org", std::nullopt, m);
  runUntilIdle();
  box = vips.findSmartMailbox(m);
  EXPECT_EQ(box->name, "Important people");
  EXPECT_FALSE(box->matchAll);
  EXPECT_EQ(box->conditions.size(), 2u);

  // add() returns a location id, whereas isVIP expects the id of the message, so it is looked up
  // here.
  const auto messageId = *db_->dbWriter().read([&](quenvale::Database& d) {
    return d.fetchInt64("SELECT messageId FROM messageLocation WHERE id = ?", {from});
  });
  EXPECT_EQ(VIPList::isVIP(vips.addresses.peek(), *db_, messageId), std::optional<bool>(true));
  EXPECT_EQ(VIPList::isVIP(vips.addresses.peek(), *db_, messageId + 1000), std::nullopt);
  // With no VIPs the answer is nullopt even for a message that exists, the same as for one that
  // cannot be read. It is not false.
  EXPECT_EQ(VIPList::isVIP({}, *db_, messageId), std::nullopt);

  // The VIP mailbox is selected on purpose: removing the last sender, whose address matches
  // whatever its case, deletes the mailbox, and the selection must fall back to the inbox.
  m.selectedScope = MailboxScope::smart(*box->id);
  vips.remove("chief@example.org", m);
  vips.remove("BOSS@example.org", m);
  runUntilIdle();
  EXPECT_FALSE(vips.findSmartMailbox(m));
  EXPECT_EQ(m.selectedScope.peek(), MailboxScope::role(MailboxRole::inbox));

  // Kept present while there are VIPs, e.g. after the store was emptied.
  vips.senders = {{"x@example.org", std::nullopt}};
  vips.syncSmartMailbox(m);
  runUntilIdle();
  EXPECT_TRUE(vips.findSmartMailbox(m));
}

TEST_F(VIPTest, TheSmartMailboxIsWrittenOffTheMainThreadOneChangeAfterAnother) {
  AppModel& m = steppedModel();
  VIPList& vips = *m.vipList;
  // Reads the store directly, so the test can tell what has been written from what the model
  // already shows.
  auto stored = [&] {
    std::vector<quenvale::SmartMailbox> found;
    for (const auto& box : db_->smartMailboxes())
      if (box.syncId == VIPList::smartMailboxSyncId) found.push_back(box);
    return found;
  };
  // The background executor held: the list and its addresses change at once, the store not yet.
  vips.add("boss@example.org", std::nullopt, m);
  runUntilIdle();
  vips.add("chief@example.org", std::nullopt, m);
  runUntilIdle();
  EXPECT_TRUE(m.vipAddresses.contains("chief@example.org"));
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(vips.findSmartMailbox(m));
  // Once free, one mailbox with both senders, in the model too.
  settle();
  const auto boxes = stored();
  // Had both changes looked for the mailbox before either saved one, each could have created its
  // own. A single mailbox with two conditions shows that the second change built on the first.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].conditions.size(), 2u);
  const auto shown = vips.findSmartMailbox(m);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->conditions.size(), 2u);
}

// MARK: Conversations

using ConversationAlertsTest = ListTest;

TEST_F(ConversationAlertsTest, MutingEndsNotifyingAndUndoingTouchesOnlyItsOwnSet) {
  const auto location = add(inbox, {.uid = 1});
  const auto row = *db_->dbWriter().read([&](quenvale::Database& d) {
    return d.fetchInt64("SELECT messageId FROM messageLocation WHERE id = ?", {location});
  });
  const auto message = *db_->message(row);
  // A message without a conversation is keyed by its own id.
  const std::int64_t key = message.threadId.value_or(row);
  AppModel& m = loaded();
  ConversationAlerts& alerts = *m.conversationAlerts;
  // The answer has three values: nullopt when nothing was chosen for the conversation, true for
  // notify, false for muted.
  EXPECT_EQ(ConversationAlerts::alert(alerts.muted.peek(), alerts.notify.peek(), *db_, row), std::nullopt);
  alerts.setNotify(true, key);
  EXPECT_EQ(ConversationAlerts::alert(alerts.muted.peek(), alerts.notify.peek(), *db_, row), true);
  alerts.setMuted(true, key);
  EXPECT_TRUE(alerts.notify.peek().empty());
  EXPECT_EQ(ConversationAlerts::alert(alerts.muted.peek(), alerts.notify.peek(), *db_, row), false);
  EXPECT_EQ(ConversationAlerts::alert(alerts.muted.peek(), alerts.notify.peek(), *db_, row + 999), std::nullopt)
      << "a message that cannot be read";
  // Notify was already cleared by muting, so this must change nothing. It would be wrong for it to
  // lift the mute.
  alerts.setNotify(false, key);
  EXPECT_EQ(alerts.muted.peek(), std::set<std::int64_t>{key});
  // Only one of the two stored sets is broken. The other must still be read back.
  settings_->set("notifyConversations", "broken");
  Registrar registrar;
  ConversationAlerts read(registrar, settings_);
  EXPECT_EQ(read.muted.peek(), std::set<std::int64_t>{key});
  EXPECT_TRUE(read.notify.peek().empty());
}

// MARK: Lists longer than a page

struct LongListTest : ListTest {
  /// The inbox of 2,500 messages listed one row a message, its first page read.
  AppModel& longInbox() {
    addMany(inbox, 1, 2500, true);
    AppModel& m = loaded();
    // With conversations off each message is a row, so the row counts below can be compared with
    // the 2,500 messages stored.
    m.organizeByConversation = false;
    m.mailScope = MailboxScope::mailbox(inbox);
    m.reloadList(false);
    runUntilIdle();
    return m;
  }
};

TEST_F(LongListTest, ScrollingToTheEndReadsTheListFurtherAndAnotherListStartsWithOnePage) {
  AppModel& m = longInbox();
  EXPECT_EQ(m.messages.peek().size(), 1000u);
  EXPECT_TRUE(m.listHasMore.peek());
  // Each call shows 200 more rows: four take the list from 200 to 1,000, the end of the first
  // page, and that starts the read of the next. The five calls further down go from 1,000 to 2,000
  // in the same way.
  for (int i = 0; i < 4; ++i) m.showMoreRows();
  EXPECT_EQ(m.listRowsShown.peek(), 1000);
  EXPECT_TRUE(m.readingMore.peek()) << "the end of the rows read asks for more";
  runUntilIdle();
  EXPECT_FALSE(m.readingMore.peek());
  EXPECT_EQ(m.messages.peek().size(), 2000u);
  for (int i = 0; i < 5; ++i) m.showMoreRows();
  runUntilIdle();
  EXPECT_EQ(m.messages.peek().size(), 2500u);
  EXPECT_FALSE(m.listHasMore.peek());
  m.showMoreRows();
  m.showMoreRows();
  m.showMoreRows();
  EXPECT_FALSE(m.readingMore.peek()) << "the list has ended";

  m.mailScope = MailboxScope::mailbox(work);
  m.reloadList(false);
  runUntilIdle();
  // Scrolling had extended the reach of the inbox. It must not carry over, or the next list would
  // be read further than its first page from the start.
  EXPECT_EQ(m.listReach, list_query::firstPage);
}

TEST_F(LongListTest, RowsAskedForWhileTheLongerReadRunsAreShownWhenItArrives) {
  // The view asks once for each row that comes into view near the end. Its last rows are all in
  // view when the longer read starts, so nothing asks again when it lands: the rows asked for
  // meanwhile come with it, or the list would stop there.
  AppModel& m = longInbox();
  for (int i = 0; i < 4; ++i) m.showMoreRows();
  ASSERT_TRUE(m.readingMore.peek());
  runUntilIdle();
  EXPECT_EQ(m.listRowsShown.peek(), 1000) << "the rows were not waited for: none more are shown";

  for (int i = 0; i < 5; ++i) m.showMoreRows();
  ASSERT_TRUE(m.readingMore.peek());
  m.showMoreRows();  // the end reached while the read runs
  m.showMoreRows();
  EXPECT_EQ(m.listRowsShown.peek(), 2000);
  runUntilIdle();
  EXPECT_EQ(m.messages.peek().size(), 2500u);
  // Two calls came during the read, yet the count rises by one step of 200, from 2,000 to 2,200.
  EXPECT_EQ(m.listRowsShown.peek(), 2200) << "one step for what was asked, however often";
}

TEST_F(LongListTest, TheQuickFilterReadsOnUntilItsMatchesFillTheRowsShownOrTheListEnds) {
  addMany(inbox, 1, 2999, true);
  // 100,000 seconds old against at most 2,999 for the others, so the only flagged message sorts
  // last of 3,000 and lies beyond the first rows scanned.
  add(inbox, {.uid = 9000, .ageSeconds = 100000, .seen = true, .flagged = true});  // the oldest
  AppModel& m = loaded();
  m.organizeByConversation = false;
  m.mailScope = MailboxScope::mailbox(inbox);
  m.quickFilter->criteria = {ListFilterCriterion::flagged};
  std::vector<bool> reading;
  m.registrar().onEveryChange(m.readingMore.id(), [&] { reading.push_back(m.readingMore.peek()); });
  // Switches the whole quick filter on, not just the unread criterion: the match expected below is
  // flagged and already read.
  m.filterUnread = true;
  m.filterScan = 1000;  // before the load runs: as if the store were read a page at a time
  runUntilIdle();
  ASSERT_EQ(m.messages.peek().size(), 1u) << "the match past the first rows read is found";
  EXPECT_TRUE(m.messages.peek()[0].isFlagged);
  // One change to true and one to false: the flag stays up until the search is over and does not
  // flicker between reads.
  EXPECT_EQ(reading, (std::vector<bool>{true, false})) << "and the list said it was reading on";
  EXPECT_FALSE(m.listHasMore.peek());
}

}  // namespace
}  // namespace kestovar::testing
