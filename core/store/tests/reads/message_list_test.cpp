// The message list: heads, ranked and flat statements, sorts, categories, kept locations and
// limits, on the shared fixture.

#include <gtest/gtest.h>

#include "core/store/tests/reads/reads_fixture.hpp"

namespace quenvale::testing {
namespace {

struct List {
  MailboxScope scope = MailboxScope::role(MailboxRole::inbox);
  std::optional<SearchQuery> matching;
  bool threaded = true;
  bool unreadFirst = false;
  std::optional<MailCategory> category;
  MessageSort sort = MessageSort::date;
  bool ascending = false;
  std::set<MailboxRole> including;
  std::optional<std::set<std::int64_t>> unreadOrKept;
  std::int64_t limit = 100;

  std::vector<MessageSummary> rows(const ReadsStore& s) const {
    return s.db().messages(scope, matching, threaded, unreadFirst, category, sort, ascending, including, unreadOrKept,
                           limit);
  }
  std::vector<std::int64_t> messageIds(const ReadsStore& s) const {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows(s)) ids.push_back(row.messageId);
    return ids;
  }
  /// The same list through the ranked statement: an inclusion of trash changes nothing for a
  /// scope other than everywhere, but rules out the heads statement.
  List ranked() const {
    List copy = *this;
    copy.including = {MailboxRole::trash};
    return copy;
  }
};

TEST(ReadsMessageList, ThreadedInboxRows) {
  ReadsStore s;
  List inbox;
  auto rows = inbox.rows(s);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(inbox.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[4], s.m[2], s.m[8]}));

  // The conversation of m1 and m2: the reply in Sent is outside the scope.
  const MessageSummary& project = rows[2];
  EXPECT_EQ(project.id, s.loc(s.inboxA, s.m[2]));
  EXPECT_EQ(project.mailboxId, s.inboxA);
  EXPECT_EQ(project.subject, "Re: Project plan");
  EXPECT_EQ(project.threadId, s.thread(s.m[1]));
  EXPECT_EQ(project.threadCount, 2);
  EXPECT_EQ(project.participants, std::string("Bob\x1f"
                                              "Ann"));
  EXPECT_FALSE(project.isSeen);  // m1 is unread
  EXPECT_TRUE(project.isFlagged);
  EXPECT_EQ(project.flagColor, 4);
  EXPECT_FALSE(project.recipients);
  EXPECT_TRUE(rows[1].hasAttachments);
  EXPECT_EQ(rows[0].threadCount, 1);
  EXPECT_EQ(rows[0].participants, "Deals");

  // For the plain list both threaded statements agree row for row.
  EXPECT_EQ(inbox.ranked().rows(s), rows);
  // A search that is the empty query is no search.
  List emptySearch;
  emptySearch.matching = SearchQuery{};
  EXPECT_EQ(emptySearch.rows(s), rows);
}

TEST(ReadsMessageList, EverywhereConversationsAndRoleInclusion) {
  ReadsStore s;
  List everywhere;
  everywhere.scope = MailboxScope::everywhere();
  auto rows = everywhere.rows(s);
  EXPECT_EQ(everywhere.messageIds(s),
            (std::vector<std::int64_t>{s.m[12], s.m[10], s.m[5], s.m[4], s.m[3], s.m[8], s.m[11]}));
  // Same date: the greater location id heads the conversation.
  EXPECT_EQ(rows[1].id, s.loc(s.workA, s.m[10]));
  EXPECT_EQ(rows[1].threadCount, 2);
  // The head lies in Sent: its recipients are listed; m1 counts once for its two locations.
  EXPECT_EQ(rows[4].threadCount, 3);
  EXPECT_EQ(rows[4].participants, std::string("Me\x1f"
                                              "Bob\x1f"
                                              "Ann"));
  ASSERT_TRUE(rows[4].recipients);
  EXPECT_NE(rows[4].recipients->find("bob@x.org"), std::string::npos);
  // A message without a thread id is its own conversation.
  EXPECT_EQ(rows[6].threadId, s.m[11]);
  EXPECT_TRUE(rows[6].recipients);

  EXPECT_EQ(everywhere.ranked().rows(s).size(), 8u);  // with trash
  List both = everywhere;
  both.including = {MailboxRole::trash, MailboxRole::junk};
  EXPECT_EQ(both.rows(s).size(), 9u);
  List flat = everywhere;
  flat.threaded = false;
  EXPECT_EQ(flat.rows(s).size(), 11u);  // locations, m1 twice
  EXPECT_FALSE(flat.rows(s)[0].participants);
}

TEST(ReadsMessageList, SortsUnreadFirstAndCategories) {
  ReadsStore s;
  struct Case {
    const char* name;
    bool threaded;
    MessageSort sort;
    bool ascending;
    bool unreadFirst;
    std::vector<int> expected;  // fixture message numbers
  };
  const std::vector<Case> cases = {
      {"flat date ascending", false, MessageSort::date, true, false, {1, 2, 4, 5}},
      // An empty name falls back to the address; letter case is ignored.
      {"flat from ascending", false, MessageSort::from, true, false, {1, 2, 4, 5}},
      {"flat from descending", false, MessageSort::from, false, false, {5, 4, 2, 1}},
      {"flat subject ascending", false, MessageSort::subject, true, false, {5, 4, 1, 2}},
      {"flat unread first", false, MessageSort::date, false, true, {5, 1, 4, 2}},
      {"threaded from ascending", true, MessageSort::from, true, false, {2, 4, 5}},
      {"threaded subject descending", true, MessageSort::subject, false, false, {2, 4, 5}},
      {"threaded unread first", true, MessageSort::date, false, true, {5, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list;
    list.scope = MailboxScope::mailbox(s.inboxA);
    list.threaded = c.threaded;
    list.sort = c.sort;
    list.ascending = c.ascending;
    list.unreadFirst = c.unreadFirst;
    std::vector<std::int64_t> expected;
    for (int n : c.expected) expected.push_back(s.m[n]);
    EXPECT_EQ(list.messageIds(s), expected);
  }

  List promotions;
  promotions.category = MailCategory::promotions;
  EXPECT_EQ(promotions.messageIds(s), std::vector<std::int64_t>{s.m[5]});
  List primary;
  primary.category = MailCategory::primary;
  EXPECT_EQ(primary.messageIds(s), (std::vector<std::int64_t>{s.m[4], s.m[2]}));
  List updates = primary.ranked();
  updates.category = MailCategory::updates;
  EXPECT_EQ(updates.messageIds(s), std::vector<std::int64_t>{s.m[8]});
}

TEST(ReadsMessageList, UnreadOrKeptAndLimits) {
  ReadsStore s;
  List inbox;
  inbox.unreadOrKept = std::set<std::int64_t>{};
  EXPECT_EQ(inbox.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[2], s.m[8]}));
  EXPECT_EQ(inbox.ranked().messageIds(s), inbox.messageIds(s));
  inbox.unreadOrKept = std::set<std::int64_t>{s.loc(s.inboxA, s.m[4])};
  EXPECT_EQ(inbox.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[4], s.m[2], s.m[8]}));

  List flat;
  flat.scope = MailboxScope::mailbox(s.inboxA);
  flat.threaded = false;
  flat.unreadOrKept = std::set<std::int64_t>{};
  EXPECT_EQ(flat.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[1]}));
  flat.unreadOrKept = std::set<std::int64_t>{s.loc(s.inboxA, s.m[2])};
  EXPECT_EQ(flat.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[2], s.m[1]}));

  // A read conversation kept by a location that is not its head: the heads statement keeps
  // it, the ranked one only when the head itself is kept.
  s.store->setSeen(true, {s.loc(s.workA, s.m[9])});
  List work;
  work.scope = MailboxScope::mailbox(s.workA);
  work.unreadOrKept = std::set<std::int64_t>{s.loc(s.workA, s.m[9])};
  EXPECT_EQ(work.messageIds(s), std::vector<std::int64_t>{s.m[10]});
  EXPECT_TRUE(work.ranked().messageIds(s).empty());
  work.unreadOrKept = std::set<std::int64_t>{s.loc(s.workA, s.m[10])};
  EXPECT_EQ(work.ranked().messageIds(s), std::vector<std::int64_t>{s.m[10]});

  struct Limit {
    std::int64_t limit;
    std::size_t heads;
    std::size_t flat;
  };
  for (const Limit& l : std::vector<Limit>{{2, 2, 2}, {0, 0, 0}, {-1, 4, 5}, {100, 4, 5}}) {
    SCOPED_TRACE(l.limit);
    List threaded;
    threaded.limit = l.limit;
    EXPECT_EQ(threaded.rows(s).size(), l.heads);
    EXPECT_EQ(threaded.ranked().rows(s).size(), l.heads);
    List flatList = threaded;
    flatList.threaded = false;
    EXPECT_EQ(flatList.rows(s).size(), l.flat);
  }
  List two;
  two.limit = 2;
  EXPECT_EQ(two.messageIds(s), (std::vector<std::int64_t>{s.m[5], s.m[4]}));
  // No mail in a calendar view.
  List calendar;
  calendar.scope = MailboxScope::calendar();
  EXPECT_TRUE(calendar.rows(s).empty());
}

}  // namespace
}  // namespace quenvale::testing
