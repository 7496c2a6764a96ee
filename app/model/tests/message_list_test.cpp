// The message list's values and lookups: requests and their keys, the list cache, the shown-row
// window, the row holders, the selection rules, the list query and the counts.
#include <gtest/gtest.h>

#include "app/model/tests/list_fixture.hpp"

namespace kestovar::testing {
namespace {

using quenvale::MailboxRole;
using quenvale::MailboxScope;
using quenvale::MessageSummary;

// A thread of 0 makes the row a conversation of its own: row(5) gets thread 5 and count 1, while
// row(7, 70, 3) stands for conversation 70 with three messages.
MessageSummary row(std::int64_t id, std::int64_t thread = 0, std::int64_t count = 1) {
  MessageSummary summary = rowWith(id);
  summary.threadId = thread ? thread : id;
  summary.threadCount = count;
  return summary;
}

// The ids run from 1 upwards in list order, so id n sits at index n - 1. Several tests below count
// on this to tell a row's position from its id.
std::vector<MessageSummary> rows(std::int64_t count) {
  std::vector<MessageSummary> list;
  for (std::int64_t i = 1; i <= count; ++i) list.push_back(row(i));
  return list;
}

using MessageListTest = ListTest;

// Storing lists 1 to 6 and then 1 again leaves the order 2, 3, 4, 5, 6, 1. Storing 7 goes over the
// limit of six and pushes out 2, the one stored longest ago, which leaves 3, 4, 5, 6, 1, 7.
TEST(ListCache, HoldsTheSixListsStoredMostRecentlyAndEvictsTheOldest) {
  ListCache cache;
  auto key = [](std::int64_t mailbox) { return ListKey{MailboxScope::mailbox(mailbox)}; };
  for (std::int64_t i = 1; i <= 6; ++i) cache.store(key(i), ListContent{.total = i});
  cache.store(key(1), ListContent{.total = 10});  // shown again: now the most recent
  cache.store(key(7), ListContent{.total = 7});
  EXPECT_EQ(cache.order().size(), 6u);
  EXPECT_EQ(cache.find(key(2)), nullptr);
  ASSERT_NE(cache.find(key(1)), nullptr);
  // Storing under a key already held replaces the content as well as renewing its place; the first
  // total for this key was 1.
  EXPECT_EQ(cache.find(key(1))->total, 10);
  EXPECT_EQ(cache.order().front(), key(3));
  EXPECT_EQ(cache.order().back(), key(7));
}

// A key stands for the whole list of a scope. A filter or a search narrows the rows without
// changing the scope, so caching such a list would later show it as the complete one.
TEST_F(MessageListTest, SearchesAndFilteredListsHaveNoCacheKey) {
  AppModel& m = loaded();
  m.mailScope = MailboxScope::mailbox(work);
  EXPECT_TRUE(AppModel::listKey(m.makeListRequest()));
  m.filterUnread = true;
  EXPECT_FALSE(AppModel::listKey(m.makeListRequest()));
  m.filterUnread = false;
  m.searchText = "invoice";
  const auto request = m.makeListRequest();
  EXPECT_TRUE(request.search);
  EXPECT_FALSE(AppModel::listKey(request));
  EXPECT_EQ(AppModel::listPlace(request), "search");
}

// Two requests share a context when they ask for the same list. New VIP addresses or a new account
// may change which rows match, but not what was asked, so the context has to stay equal.
TEST_F(MessageListTest, TheContextFollowsWhatIsListedAndNotWhoIsVIP) {
  AppModel& m = loaded();
  m.filterUnread = true;
  m.listFilter.criteria = {"vip"};
  const auto before = AppModel::listContext(m.makeListRequest());
  m.vipAddresses = {"boss@example.org"};
  m.accounts.modify([](auto& list) { list.push_back(accountWith(99, "other@example.org")); });
  EXPECT_EQ(AppModel::listContext(m.makeListRequest()), before);
  m.listFilter.criteria = {"vip", "today"};
  EXPECT_NE(AppModel::listContext(m.makeListRequest()), before);
  m.mailScope = MailboxScope::mailbox(work);
  const auto work1 = AppModel::listContext(m.makeListRequest());
  // The calendar item gets the mailbox's own number as its text, so the two contexts differ just
  // by the kind of scope. A context built from the bare number would mix them up.
  m.mailScope = MailboxScope::calendarItem(std::to_string(work));
  EXPECT_NE(AppModel::listContext(m.makeListRequest()), work1);
}

// Grouping by conversation is on throughout, so the unthreaded answers come from the scope alone,
// whether drafts are reached through their mailbox or through their role.
TEST_F(MessageListTest, DraftsAreListedFlatAndExcludedAccountsSpareAChosenMailbox) {
  AppModel& m = loaded();
  m.organizeByConversation = true;
  m.mailScope = MailboxScope::mailbox(drafts);
  EXPECT_FALSE(m.makeListRequest().threaded);
  m.mailScope = MailboxScope::role(MailboxRole::drafts);
  EXPECT_FALSE(m.makeListRequest().threaded);
  m.mailScope = std::nullopt;
  EXPECT_TRUE(m.makeListRequest().threaded);

  // The same exclusion is asked about twice. A mailbox the user chose is listed even if its
  // account is excluded; the scope that spans accounts leaves out each of the account's four
  // mailboxes, not just its inbox.
  m.filterUnread = true;
  m.listFilter.excludedAccounts = {account};
  m.mailScope = MailboxScope::mailbox(work);
  EXPECT_TRUE(m.makeListRequest().excludedMailboxes.empty());
  m.mailScope = MailboxScope::role(MailboxRole::inbox);
  EXPECT_EQ(m.makeListRequest().excludedMailboxes, (std::set<std::int64_t>{inbox, work, drafts, trash}));
}

// A negative selection names a member row inside an expanded conversation: -9 is message 9 of
// conversation 70. That row is not in the list itself, so the request keeps row 7, which stands
// for the conversation there.
TEST_F(MessageListTest, ASelectedMemberRowKeepsItsConversationsListedRow) {
  AppModel& m = loaded();
  m.messages = {row(5), row(7, 70, 3)};
  m.threadRows = {{70, {row(8, 70), row(9, 70)}}};
  m.selectedMessageId = -9;
  EXPECT_EQ(m.makeListRequest().keepId, 7);
  m.selectedMessageId = 5;
  EXPECT_EQ(m.makeListRequest().keepId, 5);
}

// Message 8 is both a top-level row and a member, while 9 is a member alone. The sign decides
// where a lookup searches: 9 finds nothing among the top-level rows, and -9 finds the member.
TEST_F(MessageListTest, RowLookupsTellMemberRowsFromTopLevelRows) {
  AppModel& m = model();
  m.messages = {row(5), row(7, 70, 3), row(8, 70)};
  m.threadRows = {{70, {row(8, 70), row(9, 70)}}};
  EXPECT_EQ(m.summary(-9)->id, 9);
  EXPECT_FALSE(m.summary(9));  // listed only as a member
  EXPECT_EQ(m.summary(8)->id, 8);
  EXPECT_EQ(m.threadId(-9), 70);
  EXPECT_EQ(m.threadId(7), 70);
  EXPECT_FALSE(m.threadId(42));
  EXPECT_FALSE(m.summary(42));
  // The smallest value has no positive counterpart, so turning its sign to look for a member would
  // overflow. The lookup has to answer it with nothing.
  EXPECT_FALSE(m.summary(std::numeric_limits<std::int64_t>::min()));
}

// The window is the smallest multiple of 200 that reaches the row to keep: row 200 fits in 200,
// row 201 needs 400 and row 450 needs 600, past the end of the list. With no row to keep, or one
// that is not listed, it falls back to 200.
TEST_F(MessageListTest, TheShownRowWindowGrowsInStepsOf200) {
  AppModel& m = model();
  m.messages = rows(450);
  struct Case {
    std::optional<std::int64_t> keeping;
    std::int64_t shown;
  };
  for (const Case& c :
       {Case{1, 200}, Case{200, 200}, Case{201, 400}, Case{std::nullopt, 200}, Case{9999, 200}, Case{450, 600}}) {
    // Each case starts from a wide window, so the cases that expect 200 or 400 show that a reset
    // also shrinks it.
    m.listRowsShown = 600;
    m.resetListRowsShown(c.keeping);
    EXPECT_EQ(m.listRowsShown.peek(), c.shown) << (c.keeping ? *c.keeping : -1);
  }
  m.listRowsShown = 400;
  m.showMoreRows();
  EXPECT_EQ(m.listRowsShown.peek(), 600);
  // A window of 600 already covers the 450 rows, so asking for more must not let it grow without
  // end.
  m.showMoreRows();  // all shown already
  EXPECT_EQ(m.listRowsShown.peek(), 600);
}

// Message 777 is not among the 500 listed ids, so its place has to come from its conversation. The
// row of thread 9000 is the 438th, which takes three steps of 200.
TEST_F(MessageListTest, RevealingAMemberRowShowsItsConversationsHeadRow) {
  AppModel& m = model();
  auto list = rows(500);
  list[437] = row(438, 9000, 2);
  m.messages = list;
  m.threadRows = {{9000, {row(777, 9000)}}};
  m.listRowsShown = 200;
  m.revealRow(-777);
  EXPECT_EQ(m.listRowsShown.peek(), 600);
}

TEST_F(MessageListTest, SearchTextAndDraftsScopes) {
  AppModel& m = loaded();
  // Spaces and tabs alone do not count as a search, but a line break does, so the blank check
  // covers less than all white space.
  for (const auto& [text, searching] :
       std::vector<std::pair<std::string, bool>>{{"", false}, {" \t ", false}, {"\n", true}, {" a ", true}}) {
    m.searchText = text;
    EXPECT_EQ(m.isSearching(), searching) << "'" << text << "'";
  }
  m.searchText = "from:ann budget";
  EXPECT_EQ(m.searchQuery().from, std::vector<std::string>{"ann"});
  EXPECT_TRUE(m.isDraftsScope(MailboxScope::mailbox(drafts)));
  // A mailbox id the model does not know must give a plain no rather than fail.
  EXPECT_FALSE(m.isDraftsScope(MailboxScope::mailbox(12345)));
  EXPECT_FALSE(m.isDraftsScope(MailboxScope::mailbox(work)));
}

// The view redraws on announcements, so this test counts them: the entry list may announce a
// change of membership or order, and a row's holder a change of that row's content. Mixing the two
// would redraw the whole list for one read mark.
TEST_F(MessageListTest, RowHoldersAreNotifiedOnlyForTheirOwnRow) {
  AppModel& m = model();
  m.messages = rows(3);
  auto first = m.rowModel(1);
  auto second = m.rowModel(2);
  // The counters keep running over the life of the model, so later checks compare with these
  // starting values rather than with zero.
  const auto entriesChanges = m.registrar().changeCount(m.listEntries.id());
  const auto secondChanges = m.registrar().changeCount(second->summary.id());

  m.messages = rows(3);  // the same rows again
  EXPECT_EQ(m.registrar().changeCount(m.listEntries.id()), entriesChanges);
  EXPECT_EQ(m.rowModel(1), first);

  // Marking row 1 as read reaches the view through its existing holder. The entries and the holder
  // of row 2 stay silent.
  auto read = rows(3);
  read[0].isSeen = true;
  m.messages = read;
  EXPECT_EQ(m.registrar().changeCount(m.listEntries.id()), entriesChanges);
  EXPECT_TRUE(first->summary.peek().isSeen);
  EXPECT_EQ(m.registrar().changeCount(second->summary.id()), secondChanges);

  // The list is now 2, 1, 3. Moving a row changes the entries once, yet the holder follows its id
  // and not its position.
  std::swap(read[0], read[1]);  // a row moves
  m.messages = read;
  EXPECT_EQ(m.registrar().changeCount(m.listEntries.id()), entriesChanges + 1);
  EXPECT_EQ(m.rowModel(1), first);

  // After the swap the first element is row 2, so this assignment takes rows 1 and 3 off the list.
  m.messages = {read[0]};  // row 1 leaves, then comes back with a new holder
  EXPECT_FALSE(m.rowModel(1));
  m.messages = read;
  // The test still owns the old holder through its shared pointer, so its address cannot be used
  // again and the comparison really tells two objects apart.
  EXPECT_NE(m.rowModel(1), first);
  m.messages = {};
  EXPECT_TRUE(m.rowModels.empty());
  EXPECT_TRUE(m.listEntries.peek().empty());
}

// A refreshed list is swapped in rather than assigned: the rows, entries, holders (kept or made)
// and what is announced are those of an assignment, for lists that shrink, grow, change or repeat.
TEST_F(MessageListTest, ASwappedListEndsAsAnAssignedOne) {
  AppModel& m = model();
  auto seen = [](std::vector<MessageSummary> list, std::size_t at) {
    list[at].isSeen = true;
    return list;
  };
  auto reversed = [](std::vector<MessageSummary> list) {
    std::reverse(list.begin(), list.end());
    return list;
  };
  // This row has the same id as row(1) but other content. In a list with both, the holder for id 1
  // must end with the later one, marked as seen.
  MessageSummary readAgain = row(1);
  readAgain.isSeen = true;
  const std::vector<MessageSummary> repeated = {row(1), row(40), readAgain};
  struct Case {
    const char* name;
    std::vector<MessageSummary> before;
    std::vector<MessageSummary> after;
  };
  const std::vector<Case> cases = {
      {"shrinks to a page", rows(3000), rows(5)},
      {"grows", rows(5), rows(300)},
      {"one row changes", rows(3), seen(rows(3), 1)},
      {"order turns", rows(4), reversed(rows(4))},
      {"empties", rows(30), {}},
      {"fills", {}, rows(3)},
      {"other rows", rows(3), {row(7), row(8)}},
      {"a row twice", rows(2), repeated},
      {"a new row twice", {row(2)}, repeated},
  };
  // Everything a view could notice about a change of list is gathered here, so that one comparison
  // covers content, the identity of holders and the number of announcements.
  struct Outcome {
    std::vector<MessageSummary> messages;
    std::vector<ListEntry> entries;
    std::map<std::int64_t, std::pair<MessageSummary, bool>> holders;  // summary, kept from before
    std::int64_t messagesChanged = 0;
    std::int64_t entriesChanged = 0;
    std::map<std::int64_t, std::int64_t> keptHolderChanges;
    bool operator==(const Outcome&) const = default;
  };
  // Runs one case from a clean start, either by swapping or by assigning, and reports what the
  // model looks like afterwards and how much it announced on the way.
  auto outcome = [&](const Case& c, bool swap) {
    // Emptying the list first lets go of the holders of the run before. Without it the second run
    // could find holders made by the first and the two outcomes would not be comparable.
    m.messages = {};
    m.messages = c.before;
    // Keeping the shared pointers holds the old objects alive through the change, so equal
    // pointers below mean the same holder and not a new one at a reused address.
    std::map<std::int64_t, std::pair<std::shared_ptr<RowModel>, std::int64_t>> before;
    for (const auto& [id, holder] : m.rowModels) {
      before[id] = {holder, m.registrar().changeCount(holder->summary.id())};
    }
    // Taken after the setup, so filling the list is not counted as part of the change under test.
    const auto messagesAt = m.registrar().changeCount(m.messages.id());
    const auto entriesAt = m.registrar().changeCount(m.listEntries.id());
    if (swap) {
      m.replaceListRows(c.after);
    } else {
      m.messages = c.after;
    }
    Outcome result;
    result.messages = m.messages.peek();
    result.entries = m.listEntries.peek();
    result.messagesChanged = m.registrar().changeCount(m.messages.id()) - messagesAt;
    result.entriesChanged = m.registrar().changeCount(m.listEntries.id()) - entriesAt;
    for (const auto& [id, holder] : m.rowModels) {
      const auto held = before.find(id);
      const bool kept = held != before.end() && held->second.first == holder;
      result.holders[id] = {holder->summary.peek(), kept};
      // Announcements are counted for kept holders alone, because a new holder has no count from
      // before to compare with.
      if (kept) result.keptHolderChanges[id] = m.registrar().changeCount(holder->summary.id()) - held->second.second;
    }
    return result;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome assigned = outcome(c, false);
    const Outcome swapped = outcome(c, true);
    EXPECT_EQ(swapped.messages, c.after);
    // One holder for each listed id, holding its last row; a holder stays with an id listed before.
    std::map<std::int64_t, std::pair<MessageSummary, bool>> holders;
    // A later row with the same id overwrites the earlier one. For "a row twice" this gives id 1
    // the seen row and marks it as kept, while id 40 is new.
    for (const auto& listed : c.after) {
      const bool before = std::any_of(c.before.begin(), c.before.end(), [&](auto& r) { return r.id == listed.id; });
      holders[listed.id] = {listed, before};
    }
    // Checked against an expectation worked out here, because comparing the swap with the
    // assignment alone would pass if both went wrong in the same way.
    EXPECT_EQ(swapped.holders, holders);
    EXPECT_TRUE(swapped == assigned);
  }
}

// The selection holds 3,003 ids, among them two member rows and an id that was not listed. Member
// -9000 survives because its conversation's row 2 is still listed and its member rows are loaded;
// -9001 belongs to no loaded conversation. Row 4000 is newly listed but was not selected, so it
// stays out.
TEST_F(MessageListTest, ALargeSelectionOverAShrunkListKeepsOnlyWhatIsStillListed) {
  AppModel& m = model();
  m.messages = rows(3000);
  m.threadRows = std::map<std::int64_t, std::vector<MessageSummary>>{{2, {row(9000, 2)}}};
  std::set<std::int64_t> all = {-9000, -9001, 5000};
  for (std::int64_t id = 1; id <= 3000; ++id) all.insert(id);
  m.selectedMessageIds = all;
  m.replaceListRows({row(2), row(2999), row(4000)});
  m.repairMultiSelection();
  EXPECT_EQ(m.selectedMessageIds.peek(), (std::set<std::int64_t>{-9000, 2, 2999}));
  // The second repair finds nothing to remove and must not write the selection again, or
  // everything that watches it would react for no reason.
  const auto changes = m.registrar().changeCount(m.selectedMessageIds.id());
  m.repairMultiSelection();  // nothing left the list since: nothing is announced
  EXPECT_EQ(m.registrar().changeCount(m.selectedMessageIds.id()), changes);
}

// A view can select just the rows it shows, so a Select All arrives as the same 200 ids that a
// shift-click over the window would send. The flag set around the assignment is what tells the two
// apart.
TEST_F(MessageListTest, SelectAllCoversTheWholeListButAShiftClickDoesNot) {
  AppModel& m = model();
  m.messages = rows(450);
  m.listRowsShown = 200;
  std::set<std::int64_t> shown;
  for (std::int64_t i = 1; i <= 200; ++i) shown.insert(i);

  m.selectedMessageIds = shown;  // not the Select All command
  EXPECT_EQ(m.selectedMessageIds.peek().size(), 200u);
  EXPECT_EQ(m.listRowsShown.peek(), 200);

  m.selectedMessageIds = {};
  // The flag has to be up while the selection is assigned, because the model widens the selection
  // during that assignment. It is lowered right after, so that later selections count as ordinary
  // ones.
  m.selectAllSent = true;
  m.selectedMessageIds = shown;
  m.selectAllSent = false;
  EXPECT_EQ(m.selectedMessageIds.peek().size(), 450u);
  // The window opens to exactly the 450 rows, not to the next step of 200, so each selected row is
  // also shown.
  EXPECT_EQ(m.listRowsShown.peek(), 450);
  EXPECT_FALSE(m.selectedMessageId.peek());
}

// The ids fall down the list, and the swap puts 50 among the first rows and 690 far below. A
// shortcut that took the shown ids for a rising or unbroken range would lose or repeat rows here.
TEST_F(MessageListTest, SelectAllKeepsWhatTheViewSelectedBesideTheListInAnyOrder) {
  AppModel& m = model();
  auto list = rows(700);
  std::reverse(list.begin(), list.end());  // newest first: ids falling down the list
  std::swap(list[10], list[650]);
  m.messages = list;
  m.listRowsShown = 200;
  std::set<std::int64_t> shown{-4};  // a member row of an expanded conversation
  for (std::size_t i = 0; i < 200; ++i) shown.insert(list[i].id);
  const auto before = m.registrar().changeCount(m.selectedMessageIds.id());

  m.selectAllSent = true;
  m.selectedMessageIds = shown;
  m.selectAllSent = false;

  // The member row -4 is not part of the list, so widening the selection must add the list's ids
  // to what the view sent and not replace it.
  std::set<std::int64_t> expected{-4};
  for (std::int64_t i = 1; i <= 700; ++i) expected.insert(i);
  EXPECT_EQ(m.selectedMessageIds.peek(), expected);
  EXPECT_EQ(m.listRowsShown.peek(), 700);
  EXPECT_EQ(m.registrar().changeCount(m.selectedMessageIds.id()), before + 2);  // the view's, then the whole list
}

// The single selection and the set mirror each other in both directions. With two rows selected
// there is no single message to open, so the single value is empty although the set is not.
TEST_F(MessageListTest, OneSelectedRowIsTheSelectedMessageAndTwoAreNone) {
  AppModel& m = model();
  m.messages = rows(3);
  m.selectedMessageId = 2;
  EXPECT_EQ(m.selectedMessageIds.peek(), std::set<std::int64_t>{2});
  m.selectedMessageIds = {2, 3};
  EXPECT_FALSE(m.selectedMessageId.peek());
  m.selectedMessageIds = {3};
  EXPECT_EQ(m.selectedMessageId.peek(), 3);
  m.selectedMessageId = std::nullopt;
  EXPECT_TRUE(m.selectedMessageIds.peek().empty());
}

// MARK: The list query

TEST_F(MessageListTest, QuickFilterCriteriaAreAlternatives) {
  // Each message meets a different part of the filter: the old flagged one passes by its flag,
  // today's by its date, and the third by neither. Requiring both criteria at once would list
  // nothing.
  const auto flaggedOld = add(work, {.uid = 1, .ageSeconds = 90 * 86400, .seen = true, .flagged = true});
  const auto plainToday = add(work, {.uid = 2, .seen = true});
  const auto plainOld = add(work, {.uid = 3, .ageSeconds = 90 * 86400, .seen = true});
  ListRequest request;
  request.scope = MailboxScope::mailbox(work);
  request.filterUnread = true;
  request.filterCriteria = {"flagged", "today"};
  auto content = list_query::load(*db_, request, base);
  std::set<std::int64_t> ids;
  for (const auto& r : content.messages) ids.insert(r.id);
  EXPECT_EQ(ids, (std::set<std::int64_t>{flaggedOld, plainToday}));
  // The totals are those of the whole mailbox, not of the filtered rows.
  EXPECT_EQ(content.total, 3);

  // With no criterion chosen, none of these messages passes, as they are all read. The one row
  // left is there because the request asks to keep it.
  request.filterCriteria = {};
  request.keepId = plainOld;
  content = list_query::load(*db_, request, base);
  ASSERT_EQ(content.messages.size(), 1u);
  EXPECT_EQ(content.messages[0].id, plainOld);

  // The unknown criterion must not make the load fail or let rows through. Excluding the mailbox
  // removes even the flagged message, while a row named in keepIds stays listed in spite of both
  // the filter and the exclusion.
  request.filterCriteria = {"flagged", "no such criterion"};
  request.keepId.reset();
  request.excludedMailboxes = {work};
  request.keepIds = {plainToday};
  content = list_query::load(*db_, request, base);
  ASSERT_EQ(content.messages.size(), 1u);
  EXPECT_EQ(content.messages[0].id, plainToday);
}

// A row is marked 1 when the user is in To and 2 when in Cc alone, and To wins if both hold. The
// second message writes the address in capitals, so letter case must not matter.
TEST_F(MessageListTest, RowsAddressedToTheUserAreMarked) {
  const auto toAndCc = add(inbox, {.uid = 1, .to = "me@example.org", .cc = "me@example.org"});
  const auto ccOnly = add(inbox, {.uid = 2, .ageSeconds = 10, .to = "x@example.org", .cc = "ME@example.org"});
  const auto neither = add(inbox, {.uid = 3, .ageSeconds = 20, .to = "x@example.org"});
  ListRequest request;
  request.scope = MailboxScope::mailbox(inbox);
  request.ownAddresses = {"me@example.org"};
  auto content = list_query::load(*db_, request, base);
  std::map<std::int64_t, std::optional<std::int64_t>> marks;
  for (const auto& r : content.messages) marks[r.id] = r.addressedToMe;
  EXPECT_EQ(marks[toAndCc], 1);
  EXPECT_EQ(marks[ccOnly], 2);
  EXPECT_EQ(marks[neither], std::nullopt);

  // The filter looks at the Cc field itself and not at the mark. Going by the mark 2 would miss
  // the first message, which is marked 1.
  request.filterUnread = true;
  request.filterCriteria = {"ccMe"};
  content = list_query::load(*db_, request, base);
  ASSERT_EQ(content.messages.size(), 2u);  // the To row also names the user in Cc
}

// The request names the work mailbox, yet the match in the inbox is counted too, so a search is
// not narrowed by the scope.
TEST_F(MessageListTest, ASearchCountsItsRowsAndRecordsRemovalVersions) {
  add(inbox, {.uid = 1, .subject = "invoice march"});
  add(work, {.uid = 1, .subject = "invoice april", .seen = true});
  add(work, {.uid = 2, .subject = "lunch"});
  db_->dbWriter().write([&](quenvale::Database& d) {
    d.execute("INSERT INTO mailboxRemovals (mailboxId, version) VALUES (?, 4)", {work});
  });
  ListRequest request;
  request.search = quenvale::SearchQuery::parsing("invoice", quenvale::SearchCalendar::current());
  request.scope = MailboxScope::mailbox(work);
  auto content = list_query::load(*db_, request, base);
  EXPECT_EQ(content.total, 2);
  EXPECT_EQ(content.unread, 1);
  // The inbox has no removal record and is reported as version 0 rather than left out, which gives
  // a later comparison a value for both mailboxes with matches.
  EXPECT_EQ(content.removals, (std::map<std::int64_t, std::int64_t>{{inbox, 0}, {work, 4}}));
}

TEST_F(MessageListTest, AGrowingFilterPageFiltersOnlyTheRowsItHasNotSeen) {
  // 1,500 rows of which none passes: the 1,000-row page is full, so a 4,000-row page is read,
  // which the store answers with all 1,500.
  addMany(work, 1, 1500, /*seen=*/true);
  ListRequest request;
  request.scope = MailboxScope::mailbox(work);
  request.filterUnread = true;
  request.filterCriteria = {"flagged", "toMe"};
  request.ownAddresses = {"nobody@example.org"};
  list_query::Reads reads;
  auto content = list_query::load(*db_, request, base, &reads);
  EXPECT_TRUE(content.messages.empty());
  EXPECT_EQ(reads.pages, 2);
  // The second page repeats the 1,000 rows of the first. Filtering 1,000 and then the 500 new ones
  // makes 1,500; starting over would make 2,500.
  EXPECT_EQ(reads.rowsFiltered, 1500);

  // With enough passing rows in the first page, no second page is read.
  request.filterCriteria = {"toMe"};
  request.ownAddresses = {"me@example.org"};
  reads = {};
  content = list_query::load(*db_, request, base, &reads);
  // Here all the rows pass, so the full first page is the answer, although 500 more would match.
  EXPECT_EQ(content.messages.size(), 1000u);
  EXPECT_EQ(reads.pages, 1);
}

// The read counter shows whether a load was answered from an earlier read. Sharing is right just
// as long as the request is equal in every field and the store has not been written since.
TEST_F(MessageListTest, LoadsOfTheSameListShareOneReadUntilTheStoreIsWritten) {
  const auto older = add(work, {.uid = 1, .ageSeconds = 10});
  add(work, {.uid = 2});
  list_query::SharedReads shared;
  ListRequest request;
  request.scope = MailboxScope::mailbox(work);
  const ListContent first = shared.load(*db_, request, base);
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(shared.load(*db_, request, base), first);
  EXPECT_EQ(shared.readsMade(), 1);

  // Another list, or the same list with anything else asked, is read on its own.
  ListRequest other = request;
  other.scope = MailboxScope::mailbox(inbox);
  shared.load(*db_, other, base);
  // Starting again from the first request, this one differs in the filter alone and still needs a
  // read of its own: one shared read and two separate ones make three.
  other = request;
  other.filterUnread = true;
  other.filterCriteria = {"flagged"};
  shared.load(*db_, other, base);
  EXPECT_EQ(shared.readsMade(), 3);

  // After a write the list is read again, and shows the write.
  db_->setSeen(true, {older});
  const ListContent written = shared.load(*db_, request, base);
  EXPECT_EQ(shared.readsMade(), 4);
  EXPECT_EQ(written.unread, 1);
  EXPECT_NE(written, first);
}

// Drafts are counted whole, since a draft is normally read already, while the inbox counts its one
// unread message and leaves out the read, flagged one.
TEST_F(MessageListTest, CountsCoverEveryScopeAndColour) {
  add(drafts, {.uid = 1, .seen = true});
  add(inbox, {.uid = 1});
  add(inbox, {.uid = 2, .ageSeconds = 5, .seen = true, .flagged = true});
  add(work, {.uid = 1, .seen = true});
  CountsRequest request;
  request.accountIds = {account};
  request.inboxIds = {inbox};
  request.primaryOnly = true;
  const Counts counts = AppModel::loadCounts(*db_, request);
  EXPECT_EQ(counts.smart.at(MailboxScope::role(MailboxRole::drafts)), 1);  // read drafts count
  EXPECT_EQ(counts.smart.at(MailboxScope::role(MailboxRole::inbox)), 1);
  EXPECT_EQ(counts.smart.at(MailboxScope::flagged()), 1);
  EXPECT_EQ(counts.smart.at(MailboxScope::accountFlagged(account)), 1);
  // Each colour has an entry even when no message carries it, so a lookup by colour finds a
  // number. The unread counts differ: a mailbox without unread mail, such as work here, has no
  // entry at all.
  for (auto color : quenvale::allFlagColors) EXPECT_TRUE(counts.smart.contains(MailboxScope::flagColor(color)));
  EXPECT_EQ(counts.unread.at(inbox), 1);
  EXPECT_FALSE(counts.unread.contains(work));
  // The flagged message was added without naming a colour and is counted as red.
  EXPECT_EQ(counts.flagColors, std::vector<quenvale::FlagColor>{quenvale::FlagColor::red});
}

}  // namespace
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace {

using quenvale::MailboxScope;

class ListStateTest : public ListTest {
 protected:
  /// Folders of the account by path (created through the store's folder list).
  std::map<std::string, std::int64_t> folders(const std::vector<std::string>& paths) {
    std::map<std::string, std::int64_t> ids;
    db_->dbWriter().write([&](quenvale::Database& d) {
      std::vector<quenvale::Mailbox> list;
      // The fixture's own folders are saved again together with the new ones. The tests compare
      // with the fixture's ids for inbox, drafts and trash, so saving them again must keep those
      // ids. The paths are plain character pointers here, and comparing them without std::string
      // would compare addresses.
      for (const auto& path : {"INBOX", "Work", "Drafts", "Trash"}) {
        list.push_back(
            quenvale::Mailbox::make(std::nullopt, account, path, std::nullopt, "/",
                                    std::string(path) == "INBOX"    ? std::optional(quenvale::MailboxRole::inbox)
                                    : std::string(path) == "Drafts" ? std::optional(quenvale::MailboxRole::drafts)
                                    : std::string(path) == "Trash"  ? std::optional(quenvale::MailboxRole::trash)
                                                                    : std::nullopt));
      }
      for (const auto& path : paths)
        list.push_back(quenvale::Mailbox::make(std::nullopt, account, path, std::nullopt, "/"));
      for (const auto& box : quenvale::AppDatabase::saveMailboxes(d, list, account)) ids[box.path] = *box.id;
    });
    return ids;
  }
  // Asks the model afresh on each call, so it gives the order as it stands after the latest move.
  std::vector<std::string> ordered() {
    std::vector<std::string> paths;
    for (const auto& box : model().orderedMailboxes(account)) paths.push_back(box.path);
    return paths;
  }
};

// A folder takes the place of the one it is dropped on, and the rest close up. Moving down, A
// lands after C: B, C, A, D. Moving up, D lands before B: D, B, C, A. The direction is 1 for down
// and -1 for up, which tells a view on which side the folder will land.
TEST_F(ListStateTest, AFolderDroppedOnASiblingTakesItsPlace) {
  auto ids = folders({"A", "B", "C", "D", "Work/Sub"});
  AppModel& m = loaded();
  EXPECT_FALSE(m.moveFolder(ids["A"], ids["A"]));
  EXPECT_FALSE(m.moveFolder(ids["A"], ids["Work/Sub"]));  // another parent
  // Refused moves must leave no trace: an order stored for them would pin the folders although
  // nothing had moved.
  EXPECT_TRUE(m.folderOrder.peek().empty());
  EXPECT_EQ(m.folderMoveDirection(ids["A"], ids["C"]), 1);
  ASSERT_TRUE(m.moveFolder(ids["A"], ids["C"]));
  // Orders are kept per account and parent path. The parent of a top-level folder is empty, so
  // nothing follows the bar.
  const std::string key = std::to_string(account) + "|";
  EXPECT_EQ(m.folderOrder.peek().at(key),
            (std::vector<std::int64_t>{inbox, drafts, trash, ids["B"], ids["C"], ids["A"], ids["D"], ids["Work"]}));
  ASSERT_TRUE(m.moveFolder(ids["D"], ids["B"]));
  EXPECT_EQ(m.folderOrder.peek().at(key),
            (std::vector<std::int64_t>{inbox, drafts, trash, ids["D"], ids["B"], ids["C"], ids["A"], ids["Work"]}));
  EXPECT_EQ(m.folderMoveDirection(ids["A"], ids["D"]), -1);
  // The order is stored whole (role folders are top-level siblings too).
  auto stored = settings_->dictionary("folderOrder");
  ASSERT_TRUE(stored);
  // Eight top-level folders are stored; "Work/Sub" has another parent and is not among them.
  EXPECT_EQ(stored->at(key).asList()->size(), 8u);
}

TEST_F(ListStateTest, FoldersWhoseParentIsNotStoredCanBeReordered) {
  // "Lost/X" and "Lost/Y" are listed at the top level: no folder "Lost" is stored.
  auto ids = folders({"Lost/X", "Lost/Y"});
  AppModel& m = loaded();
  ASSERT_EQ(ordered(), (std::vector<std::string>{"INBOX", "Drafts", "Trash", "Lost/X", "Lost/Y", "Work"}));
  ASSERT_TRUE(m.moveFolder(ids["Lost/Y"], ids["Lost/X"]));
  EXPECT_EQ(ordered(), (std::vector<std::string>{"INBOX", "Drafts", "Trash", "Lost/Y", "Lost/X", "Work"}));
  // Work has no parent and "Lost/Y" has one that is not stored, yet both are shown at the top
  // level and must count as siblings.
  ASSERT_TRUE(m.moveFolder(ids["Work"], ids["Lost/Y"]));
  EXPECT_EQ(ordered(), (std::vector<std::string>{"INBOX", "Drafts", "Trash", "Work", "Lost/Y", "Lost/X"}));
}

// Both drafts are read, so an unread count would show 0 for them, and neither map assigned here
// mentions the drafts mailbox. Mailbox 777 is not one of the account's folders but its count is
// still given, and a scope without a count gives 0.
TEST_F(ListStateTest, TheSidebarCountsDraftsWholeAndOtherMailboxesByUnread) {
  add(drafts, {.uid = 1, .seen = true});
  add(drafts, {.uid = 2, .seen = true});
  AppModel& m = loaded();
  m.unreadCounts = {{work, 4}, {777, 2}};
  m.smartCounts = {{MailboxScope::flagged(), 3}};
  EXPECT_EQ(m.messageCount(MailboxScope::mailbox(drafts)), 2);
  EXPECT_EQ(m.messageCount(MailboxScope::mailbox(work)), 4);
  EXPECT_EQ(m.messageCount(MailboxScope::mailbox(777)), 2);
  EXPECT_EQ(m.messageCount(MailboxScope::mailbox(inbox)), 0);
  EXPECT_EQ(m.messageCount(MailboxScope::flagged()), 3);
  EXPECT_EQ(m.messageCount(MailboxScope::unread()), 0);
}

TEST_F(ListStateTest, TheMailboxOfARoleIsTheFirstByPathInNaturalOrder) {
  AppModel& m = loaded();
  auto mailboxes = m.mailboxes.peek();
  // The expected folder is added in the middle, so taking the first or last one added would fail.
  // Plain text order would put "Spam 10" first, as capitals sort before small letters and 1 before
  // 9.
  for (const auto* path : {"Spam 10", "spam 9", "Spam 11"})
    mailboxes.push_back(mailboxWith(std::nullopt, account, path, "/", MailboxRole::junk));
  m.mailboxes = mailboxes;
  const auto junk = m.mailbox(MailboxRole::junk, account);
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->path, "spam 9") << "numbers by their value, letter case aside";
  EXPECT_EQ(m.mailbox(MailboxRole::junk, account + 1), std::nullopt);
  EXPECT_EQ(m.mailbox(MailboxRole::inbox, account)->id, std::optional(inbox));
}

// The two messages form one conversation through the reply header and are listed as one row.
// Expanding it loads both messages as members, the head included.
TEST_F(ListStateTest, ConversationsExpandAndCollapseInPlace) {
  const auto head = add(inbox, {.uid = 1, .messageId = "<a@x>"});
  const auto member = add(inbox, {.uid = 2, .ageSeconds = 10, .inReplyTo = "<a@x>", .messageId = "<b@x>"});
  AppModel& m = loaded();
  m.reloadList(false);
  runUntilIdle();
  ASSERT_EQ(m.messages.peek().size(), 1u);
  const auto row = m.messages.peek()[0];
  m.toggleThread(row);
  EXPECT_EQ(m.threadRows.peek().at(row.threadId).size(), 2u);
  // Collapsing removes the member rows, so a selection on one of them would point at nothing
  // shown. It moves to the conversation's own row instead.
  m.selectedMessageId = -member;
  m.toggleThread(row);
  EXPECT_TRUE(m.expandedThreads.peek().empty());
  EXPECT_TRUE(m.threadRows.peek().empty());
  EXPECT_EQ(m.selectedMessageId.peek(), row.id);
  EXPECT_EQ(row.id, head);
}

TEST_F(ListStateTest, ChoosingTheSameSortAgainStoresItAndReloads) {
  AppModel& m = loaded();
  // Lets the loads caused by the setup finish, so that the query count taken next is a firm
  // starting point.
  runUntilIdle();
  const auto queries = m.listQueries;
  m.sortBy = quenvale::MessageSort::date;
  runUntilIdle();
  EXPECT_EQ(settings_->text("sortBy"), "date");
  EXPECT_EQ(m.listQueries, queries + 1);
  // Both settings change before the loop runs again, so their reloads are still waiting and can be
  // folded into one query.
  m.sortAscending = true;
  m.filterUnread = true;
  runUntilIdle();
  EXPECT_TRUE(*settings_->object("sortAscending")->asBool());
  EXPECT_EQ(m.listQueries, queries + 2);  // two reloads folded into one query
}

class FolderOrderPruningTest : public ModelTest {
 protected:
  using Order = std::map<std::string, std::vector<std::int64_t>>;
  /// Accounts 1 and 2 with an order each, and the folders of account 1 after some were deleted.
  void pruneAfterDeletions() {
    AppModel& m = model();
    m.accounts = {accountWith(1), accountWith(2)};
    // Each entry is a different case: one folder gone, one of two folders gone, an account whose
    // folders are not known yet, an account that no longer exists, and a key whose account part is
    // not a number.
    m.folderOrder =
        Order{{"1|", {10, 11, 12}}, {"1|Sub", {13, 14}}, {"2|", {20, 21}}, {"3|", {30, 31}}, {"x|", {1, 2}}};
    // The folders are set last, when the accounts and orders are already in place. Folders 11 and
    // 14 are missing from them and so count as deleted.
    m.mailboxes = {mailboxWith(10, 1, "A"), mailboxWith(12, 1, "C"), mailboxWith(13, 1, "Sub/x")};
  }
};

TEST_F(FolderOrderPruningTest, OrdersOfVanishedAccountsAndFoldersArePruned) {
  // Only a store on disk holds the user's accounts.
  TemporaryFolder folder;
  // The store is replaced before this test first asks for the model, so the model is working with
  // the one on disk when the orders are set.
  db_ = quenvale::AppDatabase::openShared(folder.path);
  pruneAfterDeletions();
  // Account 2 has no folders yet: its order stays. An order of one folder is no order.
  EXPECT_EQ(model().folderOrder.peek(), (Order{{"1|", {10, 12}}, {"2|", {20, 21}}}));
  const auto changes = model().registrar().changeCount(model().folderOrder.id());
  // Setting the same folders again finds nothing left to prune and must not announce or store the
  // order once more.
  model().mailboxes = model().mailboxes.peek();
  EXPECT_EQ(model().registrar().changeCount(model().folderOrder.id()), changes);
  EXPECT_EQ(settings_->dictionary("folderOrder")->size(), 2u);
}

// The same data on a store in memory must lose nothing. The settings may hold the order of the
// user's real folders, which are missing from a sample store and would all look deleted.
TEST_F(FolderOrderPruningTest, TheSampleStoreInMemoryLeavesTheUsersOrderAlone) {
  pruneAfterDeletions();
  EXPECT_EQ(model().folderOrder.peek().size(), 5u);
}

}  // namespace
}  // namespace kestovar::testing
